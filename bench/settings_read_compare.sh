#!/usr/bin/env bash
# Our full settings read (settings_read_bench's SettingsRead/Full) against
# Python's plistlib merely parsing the same three files, the archived
# settings left undecoded, per job count.
# Usage: bench/settings_read_compare.sh [build dir]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${1:-$source_dir/build-bench}"
python=/usr/bin/python3

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_WERROR=ON
fi
cmake --build "$build_dir" -j2 --target settings_read_bench
bench="$build_dir/bench/settings_read_bench"

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

"$bench" --write-settings-to="$work" >/dev/null
"$bench" --benchmark_filter='^SettingsRead/Full/' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json"

"$python" - "$work" "$(dirname "$0")" <<'PY'
import json
import os
import plistlib
import sys

work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from plistlib_load import per_call_us  # noqa: E402

ours = {}
for run in json.load(open(os.path.join(work, "ours.json")))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        jobs = int(run["run_name"].rsplit("/", 1)[1])
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        ours[jobs] = run["real_time"] * scale

print(f"{'jobs':>5} {'file bytes':>10} {'ours: full read':>16} {'plistlib.load':>14} "
      f"{'plistlib.loads':>15} {'ours / load':>12}")
for jobs in (4, 20, 200):
    path = os.path.join(work, f"jobs-{jobs}.plist")
    data = open(path, "rb").read()
    if not isinstance(plistlib.loads(data).get("ZK_AppSetting"), bytes):
        sys.exit(f"{path}: no archived settings")

    def load():
        with open(path, "rb") as f:
            plistlib.load(f)

    load_us = per_call_us(load, 0.5)
    loads_us = per_call_us(lambda: plistlib.loads(data), 0.5)
    print(f"{jobs:>5} {len(data):>10} {ours[jobs]:>13.1f} us {load_us:>11.1f} us "
          f"{loads_us:>12.1f} us {ours[jobs] / load_us:>11.2f}x")
print("ours: find the path, read, parse, decode the archive, apply the flags (real time, median of 3)")
print("plistlib.load: open, read and parse the file; plistlib.loads: parse bytes already in memory")
PY
