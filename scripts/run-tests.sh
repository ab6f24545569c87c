#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the format and
# platform tests, the agent against the model backend, and the desktop tests
# on a private X server with a tray and a private session bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${VANTLE_BUILD_DIR:-$root/build}
cd "$build"
# The desktop tests get their own X server, tray and bus from desktop-session.sh.
"$root/scripts/desktop-session.sh" -- ctest --output-on-failure -j2 --timeout 300
