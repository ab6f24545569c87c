#!/usr/bin/env bash
# The idle agent's CPU time beside bare 2-second timerfd loops, in one run.
# Usage: bench/idle_cost.sh [build dir] [seconds]   (default: build-bench, 60)
#
# On a private desktop (scripts/desktop-session.sh: X server, window manager,
# tray, session bus) it starts, each with its own home and XDG folders:
#   - the agent, with the simulated scanner installed and plugged in and
#     nothing happening;
#   - idle_timer_loop: a timerfd that wakes every 2 s and does nothing else;
#   - idle_timer_loop with the simulated scanner's plug-in, called on each
#     wake-up as the agent's poll calls it;
#   - idle_qt_loop: an empty Qt widgets application woken the same way as
#     the agent's run loop (the toolkit's floor).
# After a few seconds to settle it reads each process's CPU time (the sum of
# its threads' /proc/PID/task/TID/schedstat run times, in ns) and its
# threads' context switches, waits, reads again and prints both per minute.
# It fails when the agent takes more than 3 times the bare loop's CPU time.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$(cd "${1:-$source_dir/build-bench}" 2>/dev/null && pwd || echo "${1:-$source_dir/build-bench}")"
seconds="${2:-60}"
settle=5
limit=3

if [ "${IDLE_COST_INSIDE:-}" != 1 ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_WERROR=ON
  fi
  cmake --build "$build_dir" -j2 --target VantleAgent VantleScan VantleSimulatedScanner vantle-scanner \
    idle_timer_loop idle_qt_loop vantle_agent_images
  IDLE_COST_INSIDE=1 exec "$source_dir/scripts/desktop-session.sh" -- "$0" "$build_dir" "$seconds"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
bundles="$build_dir/bundles"
plugin="$bundles/Vantle Simulated Scanner.ds/Contents/MacOS/VantleSimulatedScanner"
"$build_dir/bin/vantle-scanner" install >/dev/null
"$build_dir/bin/vantle-scanner" plug >/dev/null

"$bundles/Vantle Agent.app/Contents/MacOS/VantleAgent" >"$work/agent.log" 2>&1 &
pids+=($!)
"$build_dir/bench/idle_timer_loop" &
pids+=($!)
"$build_dir/bench/idle_timer_loop" "$plugin" &
pids+=($!)
"$build_dir/bench/idle_qt_loop" &
pids+=($!)
names=("agent" "timerfd loop" "timerfd loop + plug-in read" "empty Qt application")

# CPU nanoseconds and context switches of all of a process's threads.
usage() {
  local pid=$1 cpu=0 switches=0 task run v n
  for task in /proc/"$pid"/task/*; do
    read -r run _ <"$task/schedstat" || continue
    cpu=$((cpu + run))
    v=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$task/status")
    n=$(sed -n 's/^nonvoluntary_ctxt_switches:[[:space:]]*//p' "$task/status")
    switches=$((switches + ${v:-0} + ${n:-0}))
  done
  echo "$cpu $switches"
}

sleep "$settle"
before=()
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || { echo "idle_cost: a process ended early"; cat "$work/agent.log"; exit 1; }
  before+=("$(usage "$pid")")
done
sleep "$seconds"
after=()
for pid in "${pids[@]}"; do after+=("$(usage "$pid")"); done

printf '%-30s %16s %22s\n' "process (idle, ${seconds} s)" "CPU ms/minute" "context switches/min"
cpu_per_minute=()
for i in "${!pids[@]}"; do
  read -r cpu0 sw0 <<<"${before[$i]}"
  read -r cpu1 sw1 <<<"${after[$i]}"
  cpu=$(awk -v d=$((cpu1 - cpu0)) -v s="$seconds" 'BEGIN { printf "%.3f", d / 1e6 * 60 / s }')
  switches=$(awk -v d=$((sw1 - sw0)) -v s="$seconds" 'BEGIN { printf "%.0f", d * 60 / s }')
  cpu_per_minute+=("$cpu")
  printf '%-30s %16s %22s\n' "${names[$i]}" "$cpu" "$switches"
done
awk -v a="${cpu_per_minute[0]}" -v bare="${cpu_per_minute[1]}" -v read="${cpu_per_minute[2]}" \
  -v qt="${cpu_per_minute[3]}" -v limit="$limit" '
  BEGIN {
    printf "agent / timerfd loop: %.2fx (limit %dx)\n", a / bare, limit
    printf "agent / timerfd loop + plug-in read: %.2fx   agent / empty Qt application: %.2fx\n", a / read, a / qt
    exit (a <= limit * bare) ? 0 : 1
  }'
