#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs to list the program:
# the program, its entry (valid for desktop-file-validate) and its icons in the hicolor theme.
#   install_test.sh BUILD_DIR APP_IDENTIFIER
set -euo pipefail
build=$1
app_id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAILED: $*" >&2; exit 1; }

[ -x "$prefix/bin/ombrelin" ] || fail "no program at bin/ombrelin"
entry="$prefix/share/applications/$app_id.desktop"
[ -f "$entry" ] || fail "no entry at share/applications/$app_id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
grep -qx "Icon=$app_id" "$entry" || fail "the entry names another icon"
grep -qx "Exec=ombrelin %F" "$entry" || fail "the entry starts another program"
for size in 16 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
echo "installed: program, entry and icons"
