// Space Grotesk (300-700) and Noto Sans SC (400, 500, 700), shipped with the pages.
import '@fontsource-variable/space-grotesk/wght.css'
import '@fontsource-variable/noto-sans-sc/wght.css'
