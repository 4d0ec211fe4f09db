# Fails when the built pages in PAGES name another maker's site than SITE, the program's own: such
# pages would offer links (agreement, privacy) that the program cannot open.
#   cmake -DPAGES=<dir> -DSITE=<address> -P check_pages_site.cmake
set(site_file "${PAGES}/maker-site.txt")
if(NOT EXISTS "${site_file}")
  message(FATAL_ERROR "${PAGES}: the pages name no maker's site (no maker-site.txt); build them again")
endif()
file(READ "${site_file}" pages_site)
if(NOT pages_site STREQUAL "${SITE}")
  message(FATAL_ERROR
    "${PAGES}: the pages were built for the site \"${pages_site}\", the program for \"${SITE}\"")
endif()
