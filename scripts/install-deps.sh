#!/usr/bin/env bash
# Installs every Debian package the program and its tests need. Quiet when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libssl-dev nlohmann-json3-dev libasio-dev libbrotli-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  libsystemd-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libcanberra-dev
  libgdk-pixbuf-2.0-dev desktop-file-utils dpkg-dev
  fonts-noto-cjk
  xvfb xauth openbox trayer xdotool x11-utils imagemagick
  iproute2 curl
  chromium
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

# npm packages from the committed locks: the front end's build and test tools, and
# playwright-core, through which the browser tests drive Debian's chromium. A folder is installed
# again when its lock is newer than what npm last installed there.
install_npm_folder() {
  local folder=$1
  [ -f "$folder/package-lock.json" ] || return 0
  [ "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ] ||
    (cd "$folder" && npm ci --silent --no-audit --no-fund >/dev/null)
}
install_npm_packages() {
  install_npm_folder web
  install_npm_folder tests/browser
}
cd "$(dirname "$0")/.."

if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
install_npm_packages
