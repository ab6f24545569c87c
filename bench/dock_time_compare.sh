#!/usr/bin/env bash
# Exec to a docked tray icon, the agent against minimal_tray_app, alone and
# beside 1,000 sleeping processes of the user, in interleaved rounds.
#
# Usage: unshare -pf --mount-proc scripts/desktop-session.sh -- \
#          bench/dock_time_compare.sh BUILD_DIR [ROUNDS] [NAME=AGENT_EXE...]
#
# BUILD_DIR is a Release tree with VantleAgent, VantleScan, the simulated
# scanner, minimal_tray_app and tray_dock_time built. Each NAME=AGENT_EXE is
# another build of the agent (a copy of its bundle beside a copy of the
# companion's) timed in the same rounds, e.g. before=/tmp/old/Vantle\ Agent.app/...
# Prints each time, then the medians and the ratios to minimal_tray_app.
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
rounds="${2:-5}"
bench="$build_dir/bench"
declare -A agents=([ours]="$build_dir/bundles/Vantle Agent.app/Contents/MacOS/VantleAgent")
names=(ours)
for extra in "${@:3}"; do
  agents[${extra%%=*}]="${extra#*=}"
  names+=("${extra%%=*}")
done
companion_exe="$build_dir/bundles/Vantle Scan.app/Contents/MacOS/VantleScan"
crowd=1000

work="$(mktemp -d)"
crowd_shell=""
touch "$work/crowd.pids"
cleanup() {
  while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$work/crowd.pids"
  [ -n "$crowd_shell" ] && wait "$crowd_shell" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/desktop_setup.sh"
new_home "$work"

dock() { # what key
  local exe line ms
  if [ "$1" = peer ]; then exe="$bench/minimal_tray_app"; else exe="${agents[$1]}"; fi
  line="$("$bench/tray_dock_time" -- "$exe" 2>&1)" || { echo "$1: $line" >&2; return; }
  ms="$(sed -n 's/.*dock_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
  echo "$1.$2 $ms" | tee -a "$work/raw"
}
rounds_of() { # key
  local round name order
  for ((round = 1; round <= rounds; round++)); do
    order=("${names[@]}" peer)
    if ((round % 2 == 0)); then order=(peer "${names[@]}"); fi
    for name in "${order[@]}"; do dock "$name" "$1"; done
  done
}

rounds_of alone
start_sleepers "$crowd" "$work/crowd.pids"
rounds_of crowd
echo "processes: $(ls -d /proc/[0-9]* | wc -l), load: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/raw" "${names[@]}" <<'PY'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    key, ms = line.split()
    values.setdefault(key, []).append(float(ms))
for key in ("alone", "crowd"):
    peer = values.get("peer." + key, [])
    for name in sys.argv[2:]:
        ours = values.get(name + "." + key, [])
        if not ours or not peer:
            continue
        ratios = [o / p for o, p in zip(ours, peer)]
        print("%-6s %-8s %6.1f ms (%.1f-%.1f)  peer %6.1f ms (%.1f-%.1f)  ratio %.2f (%.2f-%.2f)" % (
            key, name, statistics.median(ours), min(ours), max(ours), statistics.median(peer), min(peer),
            max(peer), statistics.median(ratios), min(ratios), max(ratios)))
PY
