#!/usr/bin/env bash
# Installs the Debian 12 packages TavExt builds and tests with.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 zlib1g-dev libssl-dev libcurl4-openssl-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  libxcb1-dev
  python3
  chromium xvfb xauth
  firefox-esr buku
)
# The panel pages' tests run in Node's test runner; a machine that already has
# a node of its own (18 or newer) keeps it.
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The extension's end-to-end tests drive the browsers with puppeteer-core,
# at the version locked in firefox/e2e/package-lock.json.
if command -v npm >/dev/null 2>&1; then
  (cd "$(dirname "$0")/../firefox/e2e" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
else
  echo "npm is missing: the xpclink.e2e.* tests will fail" >&2
fi
