#!/usr/bin/env bash
# Writes the eight page frames. Each carries its own Content-Security-Policy: "'self'" stands for
# the page's own origin (ombrelin://app or the headless page server, whose /shell/invoke,
# /shell/events and /shell/file it reaches), "ombrelin-file:" for local files under the desktop
# shell. Run after changing a frame's template here; the frames are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
files="ombrelin-file:"

csp_standard_fonts="default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: $files; media-src 'self' data: blob: $files; connect-src 'self'"
csp_standard="default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: $files; connect-src 'self'"
csp_open="default-src 'self' 'unsafe-inline' data: blob: $files; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: $files http: https:; media-src 'self' data: blob: $files http: https:; connect-src 'self' http: https: ws:"
csp_image="default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: file: $files; media-src 'self' $files http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:*"
# The editor's preview loads nothing from elsewhere: a remote image would tell its address that the
# text is being read. Local files the text names show through the shell.
csp_editor="default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: $files; media-src 'self' data: blob:; connect-src 'self'"

float_style='    <style>
      html,
      body,
      #app {
        width: 100%;
        height: 100%;
        margin: 0;
        padding: 0;
        overflow: hidden;
        background: transparent;
      }
    </style>
'

# page, title, csp, html lang, theme script (yes/no), extra head
write_page() {
  local page=$1 title=$2 csp=$3 lang=$4 theme=$5 extra=${6:-}
  {
    echo '<!doctype html>'
    if [ -n "$lang" ]; then echo "<html lang=\"$lang\">"; else echo '<html>'; fi
    echo '  <head>'
    echo '    <meta charset="UTF-8" />'
    echo '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />'
    echo "    <meta http-equiv=\"Content-Security-Policy\" content=\"$csp\" />"
    if [ "$theme" = yes ]; then echo '    <script src="./themeInit.js"></script>'; fi
    echo "    <title>$title</title>"
    echo '    <link rel="icon" href="data:," />'
    printf '%s' "$extra"
    echo '  </head>'
    echo '  <body>'
    echo '    <div id="app"></div>'
    echo "    <script type=\"module\" src=\"/src/pages/$page/main.ts\"></script>"
    echo '  </body>'
    echo '</html>'
  } >"$page.html"
}

write_page index Ombrelin "$csp_standard_fonts" "" yes
write_page chatPopup 聊天 "$csp_standard_fonts" "" yes
write_page chatSearch 搜索聊天记录 "$csp_standard_fonts" "" yes
write_page floatWidget "Ombrelin · 快速发送" "$csp_open" zh-CN no "$float_style"
write_page imagePreview 图片预览 "$csp_image" "" yes
write_page deviceDetails 设备详情 "$csp_open" zh-CN yes
write_page markdownEditor "Markdown 编辑器" "$csp_editor" "" yes
write_page about 关于 "$csp_standard" "" yes
