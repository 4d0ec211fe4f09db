#!/usr/bin/env bash
# Installs every Debian package the program and its tests need. Quiet when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libssl-dev nlohmann-json3-dev libasio-dev libbrotli-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  libsystemd-dev
  iproute2 curl
  chromium
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

# The browser tests drive Debian's chromium through playwright-core from npm; the front end's
# packages come from web/package-lock.json.
install_browser_driver() {
  [ -d tests/browser/node_modules/playwright-core ] ||
    (cd tests/browser && npm ci --silent --no-audit --no-fund >/dev/null)
  [ web/node_modules/.package-lock.json -nt web/package-lock.json ] ||
    (cd web && npm ci --silent --no-audit --no-fund >/dev/null)
}
cd "$(dirname "$0")/.."

if [ ${#missing[@]} -eq 0 ]; then
  install_browser_driver
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
install_browser_driver
