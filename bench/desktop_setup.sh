# Sourced by the benchmark scripts that run the real agent.
#
# new_home ROOT: a home of its own under ROOT (HOME and the XDG folders,
# exported) with the scanner installed and plugged in, and 20 jobs (no flag
# that launches the companion by itself); sets settings_file. Needs build_dir
# (a tree with the bundles and bin/vantle-scanner) and companion_exe.
new_home() {
  local root="$1" i
  export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" QT_QPA_PLATFORM=xcb
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  "$build_dir/bin/vantle-scanner" install >/dev/null
  "$build_dir/bin/vantle-scanner" plug >/dev/null
  "$companion_exe" --clear-jobs >/dev/null
  for ((i = 0; i < 20; i++)); do
    "$companion_exe" --add-job "Job $((i + 1))" "$i" $((i % 9 - 1)) $((i % 3)) >/dev/null
  done
  settings_file="$("$companion_exe" --settings | sed -n 's/^file //p')"
}

# start_sleepers COUNT PIDFILE: COUNT processes of the user that sleep, their
# pids appended to PIDFILE (kill them by those); returns once all run. They
# are children of one subshell, whose pid is in crowd_shell and whose job
# reports go nowhere.
start_sleepers() {
  local count="$1" pids="$2"
  touch "$pids"
  (
    for ((i = 0; i < count; i++)); do
      sleep 100000 &
      echo $! >>"$pids"
    done
    wait
  ) 2>/dev/null &
  crowd_shell=$!
  while [ "$(wc -l <"$pids")" -lt "$count" ]; do sleep 0.2; done
}
