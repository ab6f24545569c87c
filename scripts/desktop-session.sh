#!/usr/bin/env bash
# Runs a command on a private desktop of its own:
#   scripts/desktop-session.sh [--keep-display] [--skip-beside-agent] -- COMMAND [ARG...]
#
# The session runs in a PID namespace of its own (as root, or in a user
# namespace where the kernel allows unprivileged ones): the agent looks for
# copies of itself and of its companion among all of the user's processes,
# and there it meets only what the session started, never a person's running
# agent or another checkout's tests. A session started inside another stays
# in that one's namespace. Where no namespace can be made, it says so, and
# with --skip-beside-agent the command is skipped (exit status 77) when a
# copy of the agent or its companion runs, naming that copy.
#
# The command gets its own XDG_RUNTIME_DIR (0700, temporary), its own session
# bus (DBUS_SESSION_BUS_ADDRESS) and, unless --keep-display is given while a
# DISPLAY is set, its own X server (Xvfb, 800x480x24) with a window manager
# (openbox: windows are placed, framed, raised and focused as on a user's
# desktop) and a system tray (tint2, a panel 30 pixels high along the top
# holding only the tray, kept clear of windows).
# DESKTOP_SESSION_PIDS tells the command the pids of those helpers.
# The exit status is the command's. Everything started here is ended by its
# pid when the script ends, whichever way it ends.
set -uo pipefail

readonly SCREEN_WIDTH=800
readonly SCREEN_HEIGHT=480
readonly PANEL_HEIGHT=30
readonly STARTUP_TIMEOUT_TENTHS=100 # 10 s for each helper to come up

readonly SKIPPED=77

usage() {
    echo "usage: $0 [--keep-display] [--skip-beside-agent] -- COMMAND [ARG...]"
}

arguments=("$@")
keep_display=0
skip_beside_agent=0
while (($#)); do
    case "$1" in
        --keep-display) keep_display=1 ;;
        --skip-beside-agent) skip_beside_agent=1 ;;
        --) shift; break ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done
if (($# == 0)); then
    usage >&2
    exit 2
fi

# Processes that run a bundle of the agent or of its companion: "pid N (path)".
running_copies() {
    local link exe pid
    for link in /proc/[0-9]*/exe; do
        exe=$(readlink "$link" 2>/dev/null) || continue
        case "$exe" in */*.app/Contents/MacOS/*) ;; *) continue ;; esac
        grep -Eqs '<string>org\.vantle\.(agent|scan)</string>' "${exe%/Contents/MacOS/*}/Contents/Info.plist" ||
            continue
        pid=${link#/proc/}
        echo "pid ${pid%/exe} ($exe)"
    done
}

started_pids=() # in start order; ended in reverse
command_pid=""
workdir=""

# Alive and not merely a zombie waiting for its parent to reap it.
alive() {
    local state
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [ "$state" != Z ]
}

end_pid() {
    local pid=$1 tenths
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((tenths = 0; tenths < 30; tenths++)); do
        alive "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    return 0
}

cleanup() {
    local i
    [ -n "$command_pid" ] && end_pid "$command_pid"
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        end_pid "${started_pids[i]}"
    done
    # Our own children are reaped here so none is left a zombie.
    wait 2>/dev/null
    [ -n "$workdir" ] && rm -rf -- "$workdir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "desktop-session: $*" >&2
    [ -n "$workdir" ] && for log in "$workdir"/*.log; do
        [ -s "$log" ] && { echo "--- ${log##*/}" >&2; tail -n 20 "$log" >&2; }
    done
    exit 125
}

# Waits until `test_command` succeeds, while `pid` (when given) still lives.
wait_for() {
    local what=$1 pid=$2 tenths
    shift 2
    for ((tenths = 0; tenths < STARTUP_TIMEOUT_TENTHS; tenths++)); do
        "$@" && return 0
        if [ -n "$pid" ] && ! alive "$pid"; then
            fail "$what ended while starting"
        fi
        sleep 0.1
    done
    fail "$what did not start in time"
}

# --- a PID namespace of its own
# The session again, as the first process of a new namespace. unshare holds
# back TERM and INT while it waits: signals go to the session inside it.
run_isolated() {
    local pid status sig
    if { true <&0; } 2>/dev/null; then
        unshare "${isolate[@]}" --kill-child=TERM -- "$0" "${arguments[@]}" <&0 &
    else
        unshare "${isolate[@]}" --kill-child=TERM -- "$0" "${arguments[@]}" &
    fi
    pid=$!
    for sig in TERM INT HUP; do
        # shellcheck disable=SC2064 # the pid is meant to be expanded now
        trap "forward_signal $sig $pid" "$sig"
    done
    trap - EXIT
    status=0
    while kill -0 "$pid" 2>/dev/null; do
        wait "$pid"
        status=$?
    done
    exit "$status"
}

forward_signal() {
    local inner
    inner=$(cat "/proc/$2/task/$2/children" 2>/dev/null)
    inner=${inner%% *} # unshare's one child
    if [ -n "$inner" ]; then
        kill -s "$1" "$inner" 2>/dev/null
    else
        kill -KILL "$2" 2>/dev/null # not started yet: unshare's end sends TERM on
    fi
}

namespace=$(readlink /proc/self/ns/pid 2>/dev/null)
if [ "${DESKTOP_SESSION_PIDNS:-}" != "$namespace" ]; then
    if (($$ == 1)); then
        # The first process of a new namespace: this one.
        export DESKTOP_SESSION_PIDNS=$namespace
    else
        isolate=(--pid --fork --mount-proc)
        ((EUID == 0)) || isolate=(--user --map-current-user "${isolate[@]}")
        if command -v unshare >/dev/null && unshare "${isolate[@]}" true 2>/dev/null; then
            run_isolated
        fi
        copies=$(running_copies)
        if [ -n "$copies" ] && ((skip_beside_agent)); then
            echo "desktop-session: skipped: no PID namespace can be made to keep this session apart from the" \
                "running copy of the agent or its companion: ${copies//$'\n'/, }" >&2
            exit "$SKIPPED"
        fi
        echo "desktop-session: no PID namespace could be made: copies of the agent started outside this session" \
            "are seen by the agents inside it${copies:+ (now: ${copies//$'\n'/, })}" >&2
    fi
fi

for tool in dbus-daemon; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

workdir=$(mktemp -d "${TMPDIR:-/tmp}/desktop-session.XXXXXX") || fail "no temporary folder"
chmod 0700 "$workdir"

# --- runtime folder
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR" || fail "cannot make $XDG_RUNTIME_DIR"

# --- session bus
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    --address="unix:dir=$XDG_RUNTIME_DIR" >"$workdir/dbus.out" 2>"$workdir/dbus.log" </dev/null ||
    fail "dbus-daemon did not start"
{
    read -r bus_address
    read -r bus_pid
} <"$workdir/dbus.out"
[[ "${bus_pid:-}" =~ ^[0-9]+$ ]] || fail "dbus-daemon told no pid"
started_pids+=("$bus_pid")
[ -n "${bus_address:-}" ] || fail "dbus-daemon told no address"
export DBUS_SESSION_BUS_ADDRESS="$bus_address"

# --- X server and tray
if [ -z "${DISPLAY:-}" ] || ((keep_display == 0)); then
    for tool in Xvfb xprop openbox tint2; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
    # -displayfd: the server picks a free display and names it once it listens.
    Xvfb -displayfd 3 -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" -nolisten tcp -noreset \
        3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 </dev/null &
    xvfb_pid=$!
    started_pids+=("$xvfb_pid")
    display_told() { grep -Eq '^[0-9]+$' "$workdir/display" 2>/dev/null; }
    wait_for Xvfb "$xvfb_pid" display_told
    export DISPLAY=":$(head -n 1 "$workdir/display")"
    unset WAYLAND_DISPLAY

    # The window manager; tint2 waits for one. One desktop, new windows
    # focused, placed clear of each other.
    cat >"$workdir/openbox.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <theme><name>Clearlooks</name></theme>
</openbox_config>
EOF
    openbox --sm-disable --config-file "$workdir/openbox.xml" >"$workdir/openbox.log" 2>&1 </dev/null &
    openbox_pid=$!
    started_pids+=("$openbox_pid")
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    wait_for openbox "$openbox_pid" wm_running

    cat >"$workdir/tint2rc" <<EOF
# Background 1: the panel, one flat colour so tray icons stand out.
rounded = 0
border_width = 0
background_color = #202020 100
border_color = #202020 100

panel_items = S
panel_size = 100% $PANEL_HEIGHT
panel_margin = 0 0
panel_padding = 2 0 2
panel_background_id = 1
panel_position = top right horizontal
panel_layer = top
panel_dock = 0
wm_menu = 0
strut_policy = follow_size
autohide = 0

systray_padding = 4 4 4
systray_background_id = 0
systray_sort = left2right
systray_icon_size = 22
systray_icon_asb = 100 0 0
systray_monitor = 1
EOF
    tint2 -c "$workdir/tint2rc" >"$workdir/tint2.log" 2>&1 </dev/null &
    tint2_pid=$!
    started_pids+=("$tint2_pid")
    tray_started() { grep -q "systray started" "$workdir/tint2.log" 2>/dev/null; }
    wait_for tint2 "$tint2_pid" tray_started
fi

# --- the command; its standard input is ours when we have one
export DESKTOP_SESSION_PIDS="${started_pids[*]}"
if { true <&0; } 2>/dev/null; then
    "$@" <&0 &
else
    "$@" &
fi
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
