// Applies the stored theme before the first paint, so a dark page never flashes light.
(function () {
  try {
    var mode = localStorage.getItem('theme-mode') || 'auto'
    var auto = mode === 'auto'
    var dark = mode === 'dark' || (auto && window.matchMedia('(prefers-color-scheme: dark)').matches)
    var root = document.documentElement
    if (dark) {
      root.classList.add('dark')
      root.style.backgroundColor = '#090b1a'
      root.style.colorScheme = auto ? 'light dark' : 'dark'
    } else {
      root.classList.remove('dark')
      root.style.backgroundColor = '#f8fafc'
      root.style.colorScheme = auto ? 'light dark' : 'light'
    }
  } catch (error) {
    console.error('[themeInit]', error)
  }
})()
