#!/usr/bin/env bash
# Tests of scripts/desktop-session.sh: what the command gets, its exit status,
# and that nothing started for it outlives the script, however it ends.
#   desktop_session_test.sh PATH/TO/desktop-session.sh
set -uo pipefail
session=${1:?usage: $0 PATH/TO/desktop-session.sh}
export CI=true

# Cases 1 to 4 read the helpers' pids from here: their sessions stay in this
# PID namespace, as a session inside a session does.
outside=$(readlink /proc/self/ns/pid)
export DESKTOP_SESSION_PIDNS=$outside

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf -- "$scratch"' EXIT

# Alive and not merely a zombie waiting to be reaped.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    [ "$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)" != Z ]
}

# Waits up to 5 s for every pid listed in the file to be gone.
expect_all_gone() {
    local file=$1 pid tenths
    [ -s "$file" ] || { fail "no pids were recorded in ${file##*/}"; return; }
    while read -r pid; do
        for ((tenths = 0; tenths < 50; tenths++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && fail "pid $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) outlived the session"
    done <"$file"
}

# The command's view of its desktop: checks, then the pids of the helpers
# (bus, X server, window manager, tray), one a line, into $1.
describe_desktop='
out=$1
[ -d "$XDG_RUNTIME_DIR" ] && [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || { echo "runtime folder not private"; exit 10; }
bus_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk "{print \$2}")
[ -n "$bus_pid" ] || { echo "no session bus"; exit 11; }
xdotool search --class tint2 >/dev/null || { echo "no tray"; exit 12; }
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || { echo "no window manager"; exit 15; }
set -- "$out" $DESKTOP_SESSION_PIDS
[ $# = 5 ] || { echo "not four helpers: $DESKTOP_SESSION_PIDS"; exit 13; }
case " $DESKTOP_SESSION_PIDS " in *" $bus_pid "*) ;; *) echo "bus pid $bus_pid not told"; exit 14 ;; esac
printf "%s\n" $DESKTOP_SESSION_PIDS >"$out"
echo "$DISPLAY $XDG_RUNTIME_DIR" >"$out.env"
'

# 1. A private desktop, the command's exit status, nothing left behind; no stdin at all.
"$session" -- bash -c "$describe_desktop"' exit 7' _ "$scratch/pids1" <&-
status=$?
[ "$status" = 7 ] || fail "exit status $status, not the command's 7"
expect_all_gone "$scratch/pids1"
read -r _ runtime <"$scratch/pids1.env" 2>/dev/null
[ -n "${runtime:-}" ] && [ -e "$runtime" ] && fail "runtime folder $runtime left behind"

# 2. Ended by a signal while the command runs: the command and the desktop go too.
"$session" -- bash -c "$describe_desktop"' echo $$ >>"$1"; exec sleep 60' _ "$scratch/pids2" </dev/null &
script_pid=$!
for ((tenths = 0; tenths < 100; tenths++)); do
    [ -f "$scratch/pids2" ] && [ "$(wc -l <"$scratch/pids2")" = 5 ] && break
    sleep 0.1
done
kill -TERM "$script_pid"
wait "$script_pid"
status=$?
[ "$status" = 143 ] || fail "status $status after TERM, not 143"
expect_all_gone "$scratch/pids2"

# 3. --keep-display keeps a display that is there; without it a new one is made.
"$session" -- bash -c '
    outer=$DISPLAY
    inner=$("$0" --keep-display -- bash -c "echo \$DISPLAY") || exit 20
    [ "$inner" = "$outer" ] || { echo "kept $inner, not $outer"; exit 21; }
    other=$("$0" -- bash -c "echo \$DISPLAY") || exit 22
    [ "$other" != "$outer" ] || { echo "no display of its own"; exit 23; }
' "$session" </dev/null
status=$?
[ "$status" = 0 ] || fail "--keep-display check ended with $status"

# 4. Misuse is refused.
"$session" </dev/null >/dev/null 2>&1
[ $? = 2 ] || fail "no command: not refused with status 2"
"$session" --bogus -- true </dev/null >/dev/null 2>&1
[ $? = 2 ] || fail "unknown option: not refused with status 2"

# 5. Otherwise a PID namespace of its own: nothing outside is seen, a session
# inside it stays in it, and a TERM still ends it all, cleaned up.
token="desktop-session-test-$$-$RANDOM"
bash -c 'exec -a "$0" sleep 60' "$token" &
marker=$!
env -u DESKTOP_SESSION_PIDNS "$session" -- bash -c '
    ns=$(readlink /proc/self/ns/pid)
    [ "$ns" != "$1" ] || { echo "no namespace of its own"; exit 30; }
    for cmdline in /proc/[0-9]*/cmdline; do
        read -r -d "" first <"$cmdline" 2>/dev/null
        [ "${first:-}" != "$2" ] || { echo "a process outside is seen"; exit 31; }
    done
    inner=$("$3" --keep-display -- readlink /proc/self/ns/pid) || exit 32
    [ "$inner" = "$ns" ] || { echo "a session inside made one more namespace"; exit 33; }
    echo "$XDG_RUNTIME_DIR" >"$4"
    exec sleep 60
' _ "$outside" "$token" "$session" "$scratch/runtime5" </dev/null &
script_pid=$!
for ((tenths = 0; tenths < 100; tenths++)); do
    [ -s "$scratch/runtime5" ] && break
    alive "$script_pid" || break
    sleep 0.1
done
[ -s "$scratch/runtime5" ] || fail "the isolated session did not come up"
kill -TERM "$script_pid"
wait "$script_pid"
status=$?
alive "$marker" || fail "the process outside ended early"
kill "$marker"
[ "$status" = 143 ] || fail "isolated session: status $status after TERM, not 143"
runtime=$(cat "$scratch/runtime5" 2>/dev/null)
[ -n "$runtime" ] && [ -e "$runtime" ] && fail "isolated session: runtime folder $runtime left behind"

((failures == 0)) && echo "passed"
exit $((failures > 0))
