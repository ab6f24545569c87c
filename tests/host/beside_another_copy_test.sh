#!/usr/bin/env bash
# With another copy of the agent running on the machine (a person's agent, or
# another checkout's tests), the agent's desktop checks still pass: each
# session keeps to a PID namespace of its own. Where none can be made, a
# session that must be alone is skipped and names the copy.
#   beside_another_copy_test.sh SESSION BUNDLES_DIR BIN_DIR REFUSE_SYSCALLS
set -uo pipefail
if (($# != 4)); then
    echo "usage: $0 SESSION BUNDLES_DIR BIN_DIR REFUSE_SYSCALLS" >&2
    exit 2
fi
session=$1 bundles=$2 bin=$3 refuse=$4
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d) || exit 1
session_pid=""
cleanup() {
    if [ -n "$session_pid" ]; then
        kill -TERM "$session_pid" 2>/dev/null
        wait "$session_pid" 2>/dev/null
    fi
    rm -rf -- "$scratch"
}
trap cleanup EXIT

# The pid of a process running the built agent, as seen from here.
copy_pid() {
    local link
    for link in /proc/[0-9]*/exe; do
        [ "$(readlink "$link" 2>/dev/null)" = "$agent" ] || continue
        link=${link#/proc/}
        echo "${link%/exe}"
        return 0
    done
    return 1
}

# The copy: the built agent installed elsewhere (a copy only counts from
# another path), on a desktop of its own, with folders of its own. Its
# session is one this script sees into (this namespace, or one below it).
for folder in home config data state cache copy; do mkdir -m 0700 "$scratch/$folder"; done
cp -a "$bundles/Vantle Agent.app" "$scratch/copy/" || exit 1
agent=$(realpath "$scratch/copy/Vantle Agent.app/Contents/MacOS/VantleAgent")
HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state \
    XDG_CACHE_HOME=$scratch/cache QT_QPA_PLATFORM=xcb "$session" -- "$agent" </dev/null >"$scratch/copy.log" 2>&1 &
session_pid=$!
copy=""
for ((tenths = 0; tenths < 100; tenths++)); do
    copy=$(copy_pid) && break
    sleep 0.1
done
[ -n "$copy" ] || { cat "$scratch/copy.log" >&2; fail "the copy of the agent did not start"; exit 1; }

# 1. An agent check beside it, as a second checkout's test run would be.
env -u DESKTOP_SESSION_PIDNS "$session" -- /usr/bin/python3 "$here/agent_desktop_test.py" icon_follows_scanner \
    "$bundles" "$bin" </dev/null || fail "the agent's check failed beside a running copy"
kill -0 "$copy" 2>/dev/null || fail "the copy did not run all along: $(cat "$scratch/copy.log")"

# 2. No namespace to be had (unshare refused, as in a sandbox): skipped,
# naming the copy; without --skip-beside-agent the command runs, warned.
said=$(env -u DESKTOP_SESSION_PIDNS "$refuse" unshare "$session" --skip-beside-agent -- /bin/true 2>&1 </dev/null)
status=$?
[ "$status" = 77 ] || fail "no namespace beside a copy: status $status, not 77 (skipped): $said"
case "$said" in
    *"pid $copy ($agent)"*) ;;
    *) fail "the skip does not name the copy (pid $copy, $agent): $said" ;;
esac
said=$(env -u DESKTOP_SESSION_PIDNS "$refuse" unshare "$session" -- /bin/sh -c 'exit 5' 2>&1 </dev/null)
status=$?
[ "$status" = 5 ] || fail "no namespace, no --skip-beside-agent: status $status, not the command's 5: $said"
case "$said" in
    *"no PID namespace"*"pid $copy ($agent)"*) ;;
    *) fail "no warning naming the copy: $said" ;;
esac

((failures == 0)) && echo "passed"
exit $((failures > 0))
