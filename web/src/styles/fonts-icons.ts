// Material Symbols Outlined with its weight, fill, optical-size and grade axes, shipped with the
// pages.
import '@fontsource-variable/material-symbols-outlined/full.css'
