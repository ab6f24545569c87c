#!/usr/bin/env bash
# Instructions of 1,000 unchanged poll ticks through the agent against 1,000
# bare calls of the simulated scanner plug-in's status function, counted by
# callgrind between the driver's instrumentation marks.
# Usage: bench/poll_tick_callgrind.sh [build dir] [ticks]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${1:-$source_dir/build-bench}"
ticks="${2:-1000}"
[[ "$ticks" =~ ^[1-9][0-9]*$ ]] || { echo "ticks must be a positive number" >&2; exit 2; }

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_WERROR=ON
fi
cmake --build "$build_dir" -j2 --target poll_tick_bench
driver="$build_dir/bench/poll_tick_bench"

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

# Prints the instruction count of one run; fails when the run allocated.
instructions() {
  local what="$1" out="$work/callgrind.$1"
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
    "$driver" --callgrind-ticks="$ticks" --callgrind-what="$what" >"$work/$what.log" 2>&1 || {
    cat "$work/$what.log" >&2
    return 1
  }
  if callgrind_annotate "$out" 2>/dev/null | grep -qE '\b(malloc|calloc|realloc|operator new)\b'; then
    echo "warning: the $what run reached the allocator:" >&2
    callgrind_annotate "$out" | grep -E '\b(malloc|calloc|realloc|operator new)\b' >&2
  fi
  # "summary" stays 0 when instrumentation starts late; "totals" has the count.
  awk '/^totals:/ { print $2; exit }' "$out"
}

agent="$(instructions agent)"
bare="$(instructions bare)"
awk -v a="$agent" -v b="$bare" -v n="$ticks" 'BEGIN {
  printf "%-32s %12s %12s\n", "", "instructions", "per tick"
  printf "%-32s %12d %12.1f\n", n " ticks through the agent", a, a / n
  printf "%-32s %12d %12.1f\n", n " bare calls of the plug-in", b, b / n
  printf "ratio agent / bare: %.3f (the agent adds %.1f instructions per tick)\n", a / b, (a - b) / n
}'
