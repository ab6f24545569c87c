#!/usr/bin/env bash
# Every performance figure of the agent beside its yardstick, in one run,
# printed as one Markdown table (figure, ours, peer, ratio, goal, met).
#
# Usage: bench/run-all.sh [--quick] [--build-dir DIR] [--node-module DIR]
#
#   --quick        fewer and shorter rounds (about a third of the time)
#   --build-dir    the Release tree to build in (default: build-bench)
#   --node-module  a folder where node-typedstream is installed already
#                  (npm --prefix DIR); otherwise it is installed from the npm
#                  registry into a temporary folder, the run's only download
#
# It builds what it needs, then runs everything on a private desktop of its
# own (scripts/desktop-session.sh: X server, window manager, tray, session
# bus) inside a PID namespace of its own, so the agent's single-instance
# guard sees only this run's processes. Ours and the peer take turns round
# by round; the table gives medians and ranges over the rounds. bench/README.md
# says what each row runs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"

quick=0
build_dir="$source_dir/build-bench"
node_module=""
inside=0
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --build-dir) build_dir="$2"; shift ;;
    --node-module) node_module="$2"; shift ;;
    --inside) inside=1 ;;
    -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "run-all: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

if ((!inside)); then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_WERROR=ON "${launcher[@]}"
  fi
  cmake --build "$build_dir" -j2 --target settings_read_bench typedstream_throughput event_round_trip_bench \
    host_event_peer sdbus_echo poll_tick_bench menu_opening_bench VantleAgent VantleScan VantleSimulatedScanner \
    vantle-scanner vantle_agent_images idle_timer_loop idle_qt_loop malloc_count_preload minimal_tray_app \
    tray_dock_time VantleSANEScanner vantle-buttons sane-vantletest sane_call_bench sane_poll_loop \
    companion_memory_bench companion_document_bench
  downloaded=""
  if [ -z "$node_module" ] && command -v npm >/dev/null; then
    downloaded="$(mktemp -d)"
    node_module="$downloaded"
    npm install --prefix "$node_module" --no-audit --no-fund --silent node-typedstream >/dev/null ||
      node_module=""
  fi
  status=0
  RUN_ALL_NODE_MODULE="$node_module" unshare -pf --mount-proc "$source_dir/scripts/desktop-session.sh" -- \
    "$0" --inside --build-dir "$build_dir" $( ((quick)) && echo --quick) || status=$?
  [ -n "$downloaded" ] && rm -rf -- "$downloaded"
  exit "$status"
fi

# --- inside the private desktop ---------------------------------------------

node_module="${RUN_ALL_NODE_MODULE:-}"
if ((quick)); then
  rounds=2 seconds=0.3 idle_windows=2 idle_window=10 soak_menus=100 soak_events=2000 crowd=1000
else
  rounds=5 seconds=0.5 idle_windows=4 idle_window=15 soak_menus=1000 soak_events=10000 crowd=1000
fi
bin="$build_dir/bench"
python=/usr/bin/python3
work="$(mktemp -d)"
raw="$work/raw"
: >"$raw"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT

record() { echo "$1 $2" >>"$raw"; }
note() { echo "note $*" >>"$raw"; }
started=$SECONDS
say() { echo "run-all: $((SECONDS - started)) s: $*" >&2; }
# Ours first in odd rounds, the peer first in even ones.
ours_first() { (($1 % 2 == 1)); }
# The value of key=value in a line of output.
field() { sed -n "s/.*\b$1=\([-0-9.]*\).*/\1/p" <<<"$2" | head -1; }

# Starts a program in the background, keeps its pid, waits for "ready".
start_ready() {
  local log="$1"
  shift
  "$@" >"$log" 2>&1 &
  pids+=($!)
  local tenths
  for ((tenths = 0; tenths < 100; tenths++)); do
    grep -q '^ready' "$log" && return 0
    sleep 0.1
  done
  say "$1 did not get ready: $(cat "$log")"
  return 1
}

stop_pid() {
  local pid=$1 tenths
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((tenths = 0; tenths < 30; tenths++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# --- settings read: ours (find, read, decode, apply) vs plistlib.load ---------
say "settings read"
mkdir "$work/settings"
"$bin/settings_read_bench" --write-settings-to="$work/settings" >/dev/null
settings_ours() {
  "$bin/settings_read_bench" --benchmark_filter='^SettingsRead/Full(Binary)?/' --benchmark_min_time="$seconds" \
    --benchmark_format=json 2>/dev/null | "$python" -c '
import json, sys
for run in json.load(sys.stdin)["benchmarks"]:
    if run.get("error_occurred"):
        sys.exit("settings_read_bench: %s: %s" % (run["name"], run.get("error_message")))
    name, jobs = run["run_name"].rsplit("/", 1)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
    print("settings.ours.%s.%s %.3f" % ("binary" if name.endswith("Binary") else "xml", jobs,
                                        run["real_time"] * scale))' >>"$raw"
}
settings_peer() {
  "$python" "$here/plistlib_load.py" "$seconds" "$work"/settings/*.plist | while read -r path us; do
    name="$(basename "$path" .plist)"
    jobs="${name#jobs-}"
    kind=xml
    [[ "$jobs" == *-binary ]] && kind=binary jobs="${jobs%-binary}"
    record "settings.peer.$kind.$jobs" "$us"
  done
}
for ((round = 1; round <= rounds; round++)); do
  if ours_first "$round"; then settings_ours; settings_peer; else settings_peer; settings_ours; fi
done

# The same reads counted by callgrind: user-space instructions only (the
# system calls, dear on this VM, are not in it), but the same in every run.
say "settings read, callgrind"
count_reads=20
counted_sizes=(20 200)
((quick)) && counted_sizes=(20)
instructions() { # callgrind's total of one run: out file, command...
  local out="$1"
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1 || return 1
  awk '/^totals:/ { print $2; exit }' "$out"
}
python_base="$(instructions "$work/cg.base" "$python" "$here/plistlib_load.py" --loads=0 "$work/settings/jobs-4.plist")"
for jobs in "${counted_sizes[@]}"; do
  for kind in xml binary; do
    suffix=""
    flag=()
    [ "$kind" = binary ] && suffix=-binary flag=(--callgrind-binary)
    ours="$(instructions "$work/cg.ours" --instr-atstart=no "$bin/settings_read_bench" \
      --callgrind-reads="$count_reads" --callgrind-jobs="$jobs" "${flag[@]}")" || { say "no count for ours"; continue; }
    peer="$(instructions "$work/cg.peer" "$python" "$here/plistlib_load.py" --loads="$count_reads" \
      "$work/settings/jobs-$jobs$suffix.plist")" || { say "no count for plistlib"; continue; }
    record "settings.count.ours.$kind.$jobs" $((ours / count_reads))
    record "settings.count.peer.$kind.$jobs" $(((peer - python_base) / count_reads))
  done
done

# --- typedstream decode throughput: ours vs node-typedstream -------------------
say "typedstream decode"
samples=/work/shared/samples/typedstream
valid=()
for file in "$samples"/*.typedstream; do
  # Damaged on purpose (the samples' README): a decoder must refuse it.
  [[ "$(basename "$file")" == *corrupt* ]] || valid+=("$file")
done
if [ -z "$node_module" ]; then
  note "node-typedstream: not installed (no npm, or the install failed); its rows are empty"
fi
for ((round = 1; round <= rounds; round++)); do
  ours="$("$bin/typedstream_throughput" --seconds=1 "${valid[@]}")"
  if ((round == 1)) && grep -q '^refused' <<<"$ours"; then
    note "ours refused valid samples: $(grep '^refused' <<<"$ours" | sed 's|^refused .*/||' | paste -sd,)"
  fi
  record ts.ours "$(field mb_per_s "$ours")"
  [ -n "$node_module" ] || continue
  peer="$(node "$here/typedstream_node.js" "$node_module" 1 "${valid[@]}")"
  record ts.peer "$(field mb_per_s "$peer")"
  refused="$(sed -n 's/^refused \([^:]*\):.*/\1/p' <<<"$peer")"
  common=()
  for file in "${valid[@]}"; do grep -qxF "$file" <<<"$refused" || common+=("$file"); done
  if ((round == 1)); then
    note "node-typedstream decodes $(field accepted "$peer") of the ${#valid[@]} valid samples; it refuses:" \
      "$(sed -n 's|^refused .*/\([^/]*\)$|\1|p' <<<"$peer" | sed 's/\.typedstream: */ (/; s/$/)/' | paste -sd,)"
  fi
  ((${#common[@]})) || continue
  record ts.ours_common "$(field mb_per_s "$("$bin/typedstream_throughput" --seconds=1 "${common[@]}")")"
done

# --- event round trip: ours vs sd-bus on the same bus --------------------------
say "event round trip"
start_ready "$work/peer.log" "$build_dir/tests/host/host_event_peer" org.vantle.bench.peer
start_ready "$work/sdpeer.log" "$bin/sdbus_echo" serve org.vantle.bench.sdpeer
payload="$("$bin/event_round_trip_bench" --print-payload-bytes)"
event_ours() {
  "$bin/event_round_trip_bench" --use-session-bus --benchmark_min_time="$seconds" \
    --benchmark_out="$work/event.json" --benchmark_out_format=json >/dev/null 2>&1
  "$python" -c '
import json, sys
keys = {"AppleEventRoundTrip/real_time": "event.ours", "PlainDBusCall/real_time": "event.qtdbus"}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run["name"] in keys and not run.get("error_occurred"):
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        print("%s %.3f" % (keys[run["name"]], run["real_time"] * scale))' "$work/event.json" >>"$raw"
}
event_peer() {
  record event.peer "$(field us_per_call "$("$bin/sdbus_echo" call org.vantle.bench.peer "$payload" "$seconds")")"
  record event.sdbare "$(field us_per_call "$("$bin/sdbus_echo" call org.vantle.bench.sdpeer "$payload" "$seconds")")"
}
for ((round = 1; round <= rounds; round++)); do
  if ours_first "$round"; then event_ours; event_peer; else event_peer; event_ours; fi
done
for pid in "${pids[@]}"; do stop_pid "$pid"; done
pids=()

# --- poll tick: callgrind counts and the model's allocations -------------------
say "poll tick"
callgrind="$("$here/poll_tick_callgrind.sh" "$build_dir" 1000 2>&1)"
record poll.ours "$(awk '/ticks through the agent/ { print $(NF) }' <<<"$callgrind")"
record poll.peer "$(awk '/bare calls of the plug-in/ { print $(NF) }' <<<"$callgrind")"
"$bin/poll_tick_bench" --benchmark_filter='^(AgentTick|RunLoopTick)/' --benchmark_min_time=0.1 \
  --benchmark_format=json 2>/dev/null | "$python" -c '
import json, sys
runs = json.load(sys.stdin)["benchmarks"]
bad = [r["name"] for r in runs if r.get("error_occurred")]
print("poll.allocs %g" % (max(r.get("allocs_per_tick", 0) for r in runs) if not bad else -1))' >>"$raw"

# --- menu opening with 20 jobs -------------------------------------------------
say "menu opening"
# (with each presentation's own share: the XEmbed menu built, the dbusmenu
# layout from AboutToShow to the GetLayout answer)
TMPDIR=/dev/shm "$bin/menu_opening_bench" \
  --benchmark_filter='^MenuOpening/(TwentyJobs|XEmbedTwentyJobs|DBusMenuTwentyJobs)$' \
  --benchmark_min_time="$seconds" --benchmark_repetitions="$rounds" --benchmark_format=json 2>/dev/null |
  "$python" -c '
import json, sys
keys = {"MenuOpening/TwentyJobs": "menu.ours", "MenuOpening/XEmbedTwentyJobs": "menu.xembed",
        "MenuOpening/DBusMenuTwentyJobs": "menu.dbusmenu"}
for run in json.load(sys.stdin)["benchmarks"]:
    if run.get("run_type") == "iteration" and not run.get("error_occurred"):
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[run["time_unit"]]
        print("%s %.4f" % (keys[run["run_name"]], run["real_time"] * scale))' >>"$raw"

say "host calls, companion stopped"
# Before the idle agent starts: one agent at a time in this desktop.
for ((round = 1; round <= rounds; round++)); do
  stopped="$("$python" "$here/stopped_companion_answers.py" "$build_dir/bundles" "$build_dir/bin" \
    "$(((quick)) && echo 1 || echo 3)" 2>&1 | tail -1)" || true
  if [ -n "$(field worst_ms "$stopped")" ]; then
    record stopped.worst "$(field worst_ms "$stopped")"
    record stopped.median "$(field median_ms "$stopped")"
  else
    note "host calls with the companion stopped: $stopped"
  fi
done

# --- the real agent: idle CPU, allocations per tick, memory soak ---------------
bundles="$build_dir/bundles"
agent_exe="$bundles/Vantle Agent.app/Contents/MacOS/VantleAgent"
companion_exe="$bundles/Vantle Scan.app/Contents/MacOS/VantleScan"
plugin="$bundles/Vantle Simulated Scanner.ds/Contents/MacOS/VantleSimulatedScanner"

# new_home ROOT: a fresh home with the scanner plugged and 20 jobs;
# start_sleepers COUNT PIDFILE: the crowd beside the agent.
source "$here/desktop_setup.sh"

# CPU nanoseconds of all of a process's threads.
cpu_ns() {
  local cpu=0 task run
  for task in /proc/"$1"/task/*; do
    read -r run _ <"$task/schedstat" 2>/dev/null || continue
    cpu=$((cpu + run))
  done
  echo "$cpu"
}
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }
# allocations, main-thread allocations, poll-file opens, settings-file opens
counts() { od -An -t u8 -N32 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //'; }

say "idle agent"
new_home "$work/idle"
counts_file="$work/agent.counts"
LD_PRELOAD="$bin/libmalloc_count_preload.so" VANTLE_ALLOC_COUNT_FILE="$counts_file" \
  VANTLE_ALLOC_POLL_NAME=state VANTLE_ALLOC_READ_NAME="$(basename "$settings_file")" \
  "$agent_exe" >"$work/agent.log" 2>&1 &
agent=$!
pids+=("$agent")
"$bin/idle_timer_loop" &
pids+=($!)
"$bin/idle_timer_loop" "$plugin" &
pids+=($!)
"$bin/idle_qt_loop" &
pids+=($!)
idle_keys=(idle.ours idle.peer idle.plugin idle.qt)
sleep 5
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || { say "an idle process ended early: $(cat "$work/agent.log")"; exit 1; }
done
for ((window = 1; window <= idle_windows; window++)); do
  before=()
  for pid in "${pids[@]}"; do before+=("$(cpu_ns "$pid")"); done
  read -r a0 m0 p0 _ <<<"$(counts "$counts_file")"
  sleep "$idle_window"
  read -r a1 m1 p1 _ <<<"$(counts "$counts_file")"
  for i in "${!pids[@]}"; do
    record "${idle_keys[$i]}" "$(awk -v d=$(($(cpu_ns "${pids[$i]}") - before[i])) -v s="$idle_window" \
      'BEGIN { printf "%.3f", d / 1e6 * 60 / s }')"
  done
  if ((p1 > p0)); then
    record tick.allocs "$(awk -v a=$((a1 - a0)) -v t=$((p1 - p0)) 'BEGIN { printf "%.3f", a / t }')"
    record tick.allocs_main "$(awk -v a=$((m1 - m0)) -v t=$((p1 - p0)) 'BEGIN { printf "%.3f", a / t }')"
  fi
done
for pid in "${pids[@]:1}"; do stop_pid "$pid"; done
pids=("$agent")

say "soak"
before_kib="$(rss_kib "$agent")"
# The first tenth warms the caches a first opening fills; what the rest adds
# tells a leak from a warm-up.
driven_warm="$("$python" "$here/soak_driver.py" "$counts_file" $((soak_menus / 10)) $((soak_events / 10)) 60 2>&1 |
  tail -1)" || true
warm_kib="$(rss_kib "$agent")"
driven="$("$python" "$here/soak_driver.py" "$counts_file" $((soak_menus - soak_menus / 10)) \
  $((soak_events - soak_events / 10)) 210 2>&1 | tail -1)" || true
read -r _ _ polls_done _ <<<"$(counts "$counts_file")"
sleep 5 # back to idle, a poll or two
after_kib="$(rss_kib "$agent")"
record soak.before "$before_kib"
record soak.warm "$warm_kib"
record soak.after "$after_kib"
kill -0 "$agent" 2>/dev/null || note "the agent ended during the soak"
note "soak: first tenth $driven_warm, the rest $driven (menu openings counted as settings reads);" \
  "$polls_done polls since the agent started, in real time; RSS $before_kib KiB before, $warm_kib KiB after" \
  "the first tenth, $after_kib KiB after all"
stop_pid "$agent"
pids=()

# --- start-up to a docked icon, and memory once docked --------------------------
say "exec to tray"
new_home "$work/dock"
dock() {
  local what="$1" key="$2" memory="$3" line
  if [ "$what" = ours ]; then
    line="$("$bin/tray_dock_time" $memory -- "$agent_exe" 2>&1)" || { say "agent: $line"; return; }
  else
    line="$("$bin/tray_dock_time" $memory -- "$bin/minimal_tray_app" 2>&1)" || { say "tray app: $line"; return; }
  fi
  record "dock.$what.$key" "$(field dock_ms "$line")"
  if [ -n "$memory" ]; then
    record "mem.$what.rss" "$(field rss_kib "$line")"
    record "mem.$what.pss" "$(field pss_kib "$line")"
  fi
}
for ((round = 1; round <= rounds; round++)); do
  if ours_first "$round"; then
    dock ours alone --memory-after=2; dock peer alone --memory-after=2
  else
    dock peer alone --memory-after=2; dock ours alone --memory-after=2
  fi
done
start_sleepers "$crowd" "$work/crowd.pids"
for ((round = 1; round <= rounds; round++)); do
  if ours_first "$round"; then dock ours crowd ""; dock peer crowd ""; else dock peer crowd ""; dock ours crowd ""; fi
done
note "processes in this run's PID namespace during the crowded rounds: $(ls -d /proc/[0-9]* | wc -l)"
while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$work/crowd.pids"
wait "$crowd_shell" 2>/dev/null || true

# --- the SANE scanner's data source, on the SANE test backend ------------------
# SANE's stock configuration probes the network: only the test backend here.
export SANE_CONFIG_DIR="$build_dir/sane-test/config"
export LD_LIBRARY_PATH="$build_dir/sane-test/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

say "companion: peak memory against pages"
# A short and a long feeder run, each in a fresh process: pages are spooled
# to disk, so the long run's peak stays near the short one's.
if ((quick)); then long_run=15; else long_run=40; fi
for pages in 5 "$long_run"; do
  rm -rf "$work/memory" && mkdir "$work/memory"
  out="$(QT_QPA_PLATFORM=offscreen "$bin/companion_memory_bench" "$pages" "$work/memory" 2>&1)" &&
    record "companion.peak.$([ "$pages" = 5 ] && echo short || echo long)" "$(field peak_kib "$out")" ||
    say "companion_memory_bench $pages: $out"
done
note "companion peak memory: the long run is $long_run pages of A4 colour at 150 dpi, the short one 5"
rm -rf "$work/memory"

say "companion: PDF pages and searchable text against img2pdf and tesseract"
# The same A4 pages at 300 dpi for every program: typed text as line art and
# as grey, and a photo-like colour page (also as a JPEG at our quality).
docs="$work/documents"
quality=85
wall_ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || return 1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
doc_bench() { QT_QPA_PLATFORM=offscreen "$bin/companion_document_bench" "$@" 2>/dev/null; }
if ! command -v img2pdf >/dev/null || ! doc_bench pages "$docs" "$quality"; then
  note "companion documents: img2pdf missing or the pages could not be made; their rows are empty"
else
  for ((round = 1; round <= rounds; round++)); do
    for kind in lineart grey photo; do
      if ours_first "$round"; then
        out="$(doc_bench write "$kind" auto "$quality" "$docs")"
        peer_ms="$(wall_ms img2pdf "$docs/$kind.png" -o "$docs/$kind-img2pdf.pdf")"
      else
        peer_ms="$(wall_ms img2pdf "$docs/$kind.png" -o "$docs/$kind-img2pdf.pdf")"
        out="$(doc_bench write "$kind" auto "$quality" "$docs")"
      fi
      record "doc.$kind.bytes" "$(field bytes "$out")"
      record "doc.$kind.img2pdf" "$(stat -c %s "$docs/$kind-img2pdf.pdf")"
      record "doc.$kind.ms" "$(field ms "$out")"
      record "doc.$kind.img2pdf_ms" "$peer_ms"
    done
    img2pdf "$docs/photo.jpg" -o "$docs/photo-jpeg.pdf"
    lossless="$(stat -c %s "$docs/photo-img2pdf.pdf")" jpeg="$(stat -c %s "$docs/photo-jpeg.pdf")"
    record doc.photo.smaller "$((lossless < jpeg ? lossless : jpeg))"
  done
  note "companion documents: ours is the writing in process (page read from the spool, encoded, written);" \
    "img2pdf's time is its command's wall time, Python's start-up included; the photo's yardstick is the" \
    "smaller of img2pdf's lossless PDF and img2pdf of a JPEG at quality $quality"
  # OCR is slow (tens of seconds a page): fewer rounds.
  if command -v tesseract >/dev/null; then
    for ((round = 1; round <= (quick ? 1 : 2); round++)); do
      out="$(doc_bench ocr grey eng "$docs")" || { note "companion OCR failed: $out"; break; }
      record ocr.ms "$(field ms "$out")"
      record ocr.words "$(pdftotext "${out#*path=}" - | wc -w)"
      rm -f -- "${out#*path=}"
      record ocr.tesseract_ms "$(wall_ms tesseract "$docs/grey.png" "$docs/tesseract" -l eng --dpi 300 pdf)"
      record ocr.tesseract_words "$(pdftotext "$docs/tesseract.pdf" - | wc -w)"
    done
    note "companion OCR: one grey A4 text page at 300 dpi, English; ours from the saved PDF to the searchable" \
      "one in its place; the tesseract command from the PNG to its own PDF"
  else
    note "tesseract is not installed: the OCR rows are empty"
  fi
fi
rm -rf "$docs"

say "SANE data source: the exported call"
for what in sane simulated; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.sane.$what" \
    "$bin/sane_call_bench" --callgrind-calls=1000 --callgrind-what="$what" >"$work/sane-call.$what.log" 2>&1 &&
    record "sane.call.$what" "$(awk '/^totals:/ { printf "%.1f", $2 / 1000; exit }' "$work/callgrind.sane.$what")" ||
    say "sane_call_bench $what: $(cat "$work/sane-call.$what.log")"
done
"$bin/sane_call_bench" --benchmark_min_time=0.1 --benchmark_format=json 2>/dev/null | "$python" -c '
import json, sys
runs = json.load(sys.stdin)["benchmarks"]
for run in runs:
    key = "sane.allocs.sane" if run["name"].startswith("Sane") else "sane.allocs.simulated"
    print("%s %g" % (key, -1 if run.get("error_occurred") else run.get("allocs_per_call", 0)))' >>"$raw"

# sane_home ROOT: a home with 20 jobs where a copy of the agent names the SANE
# data source, and the test backend's devices: dev1 for the agent, dev2 and
# dev3 for the yardsticks (one device each, so none finds another's busy).
sane_home() {
  new_home "$1"
  export VANTLE_SANE_TEST_STATE="$1/sane-state"
  local dev
  for dev in dev1 dev2 dev3; do "$build_dir/bin/vantle-sane-test" standard "$dev"; done
  sane_agent_app="$1/agent/Vantle Agent.app"
  mkdir -p "$1/agent"
  cp -R "$bundles/Vantle Agent.app" "$sane_agent_app"
  ln -sfn "$bundles/Vantle Scan.app" "$sane_agent_app/Contents/SharedSupport/Vantle Scan"
  "$build_dir/bin/vantle-buttons" install "$sane_agent_app" >/dev/null
}

say "SANE data source: idle CPU"
sane_home "$work/sane-idle"
"$sane_agent_app/Contents/MacOS/VantleAgent" >"$work/sane-agent.log" 2>&1 &
pids+=($!)
start_ready "$work/keep-open.log" "$bin/sane_poll_loop" keep-open 500 vantletest:dev2
start_ready "$work/reopen.log" "$bin/sane_poll_loop" reopen 500 vantletest:dev3
sane_keys=(sane.idle.ours sane.idle.keepopen sane.idle.reopen)
sleep 5
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || { say "a SANE idle process ended early: $(cat "$work/sane-agent.log")"; exit 1; }
done
for ((window = 1; window <= idle_windows; window++)); do
  before=()
  for pid in "${pids[@]}"; do before+=("$(cpu_ns "$pid")"); done
  sleep "$idle_window"
  for i in "${!pids[@]}"; do
    record "${sane_keys[$i]}" "$(awk -v d=$(($(cpu_ns "${pids[$i]}") - before[i])) -v s="$idle_window" \
      'BEGIN { printf "%.3f", d / 1e6 * 60 / s }')"
  done
done
for pid in "${pids[@]}"; do stop_pid "$pid"; done
pids=()

say "SANE data source: press to agent"
sane_home "$work/sane-latency"
latency="$("$python" "$here/sane_latency.py" "$build_dir/bin" "$sane_agent_app/Contents/MacOS/VantleAgent" \
  $((rounds * 4)) 2>&1)" || say "sane_latency: $latency"
while read -r value; do record sane.latency "$value"; done < <(sed -n 's/^latency_ms=//p' <<<"$latency")
record sane.latency.worst "$(field worst_ms "$latency")"
unset VANTLE_SANE_TEST_STATE

say "SANE data source: presses of 1 s and 0.3 s"
if ((quick)); then long_presses=5 short_presses=10; else long_presses=10 short_presses=20; fi
presses="$("$python" "$here/sane_presses.py" "$bundles" "$build_dir/bin" "$long_presses" "$short_presses" 2>&1)" ||
  say "sane_presses: $presses"
record sane.presses.long "$(field delivered_long "$presses")"
record sane.presses.short "$(field delivered_short "$presses")"
note "SANE presses: $long_presses of 1 s and $short_presses of 0.3 s, one series each"

note "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$rounds rounds$( ((quick)) && echo ' (--quick)')"
"$python" "$here/run_all_table.py" "$raw"
