#!/usr/bin/env bash
# Installs the dependencies, builds, and runs a short tav session: two clips
# saved, listed, and one review shown. Unless TAVEXT_ROOT is set, it runs on a
# fresh instance root (its own settings, data directory and shared region).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
if [ -z "${TAVEXT_ROOT:-}" ]; then
  # The programs use the root in its canonical form (absolute, links
  # resolved), and so does the name of its shared-memory objects.
  export TAVEXT_ROOT="$(realpath "$(mktemp -d)")"
  # The region and its locks are shared-memory objects named after the root
  # (its SHA-256, first 16 hex digits); they go when the session is over.
  suffix="-r$(printf %s "$TAVEXT_ROOT" | sha256sum | cut -c1-16)"
  trap 'rm -f /dev/shm/*"$suffix"' EXIT
fi
echo "instance root: $TAVEXT_ROOT"
tav() {
  printf '$ tav'; printf ' %q' "$@"; printf '\n'
  build/bin/tav "$@"
  echo
}
tav save https://www.debian.org/ --keyword "debian linux" --points 7 \
  --title "Debian -- The Universal Operating System" --review "Where the packages come from"
tav save https://en.cppreference.com/w/cpp/20 --keyword "c++ reference" --points 9 \
  --title "C++20" --review "Every C++20 feature, with examples, in one place"
tav list
tav list --keyword reference --sort points
tav review 2
