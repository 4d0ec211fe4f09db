#!/usr/bin/env bash
# Makes the Debian package of the build and checks that it installs what a desktop needs to list
# the program: the program, its entry and its icons under /usr, with the libraries it needs as
# dependencies.
#   package_test.sh BUILD_DIR APP_IDENTIFIER
set -euo pipefail
build=$1
app_id=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  fail "cpack made no package"
fi
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
has() { grep -qx "$1" <<<"$contents" || fail "the package lacks $1"; }
has ./usr/bin/ombrelin
has "./usr/share/applications/$app_id.desktop"
for size in 16 24 32 48 64 128 256 512; do
  has "./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
has "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
if grep -v '^\./usr/' <<<"$contents" | grep -qvx '\./'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | tr '\n' ' ')"
fi

[ "$(dpkg-deb -f "$deb" Package)" = ombrelin ] || fail "the package has another name"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3 libwebkit2gtk-4.1 libssl libsqlite3 fonts-noto-cjk; do
  grep -q "$library" <<<"$depends" || fail "no dependency on $library: $depends"
done
echo "packaged: program, entry, icons and dependencies"
