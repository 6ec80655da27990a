#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
exec build/bin/tavdemo "$@"
