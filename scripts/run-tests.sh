#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the format and
# platform tests, the agent against the model backend, and the desktop tests
# on a private X server with a tray and a private session bus. Then the
# model-side tests again under the address and undefined-behaviour
# sanitizers (VANTLE_SKIP_SANITIZERS=1 leaves that out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${VANTLE_BUILD_DIR:-$root/build}
(cd "$build" && "$root/scripts/desktop-session.sh" -- ctest --output-on-failure -j2 --timeout 300)

if [ "${VANTLE_SKIP_SANITIZERS:-0}" != 1 ]; then
  sanitized=${VANTLE_SANITIZE_BUILD_DIR:-$root/build-sanitize}
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  [ -f "$sanitized/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$sanitized" "${generator[@]}" -DVANTLE_SANITIZE=ON -DVANTLE_WERROR=ON -DVANTLE_BENCH=OFF
  cmake --build "$sanitized" -j"$(nproc)" --target foundation_tests agent_model_tests sane_source_tests sane_source_world_tests companion_tests \
    companion_sane_tests
  (cd "$sanitized" && ctest --output-on-failure -j2 --timeout 300 -E '^(host|install)\.')
fi
