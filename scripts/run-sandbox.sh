#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the agent with its stand-ins in a
# sandbox: its own HOME and XDG folders (kept in ./sandbox), its own session
# bus, and a private X server with a tray unless --keep-display is given on a
# desktop. Opens a shell inside the sandbox to drive the simulated scanner
# (or, with --sane, the SANE data source on the SANE test backend); leaving
# the shell ends everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

build=${VANTLE_BUILD_DIR:-$root/build}
sandbox=${VANTLE_SANDBOX:-$root/sandbox}
mkdir -p "$sandbox"/{home,config,data,state,cache}
export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export XDG_STATE_HOME="$sandbox/state" XDG_CACHE_HOME="$sandbox/cache"
export VANTLE_BUILD_DIR="$build"

# A default "mailto:" handler, so the e-mail job shows a real application's
# icon (it only answers; it sends nothing).
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/vantle-sandbox-mail.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Sandbox Mail
Comment=Stands in for the desktop's e-mail application
Exec=true %u
Icon=x-office-address-book
MimeType=x-scheme-handler/mailto;
NoDisplay=true
ENTRY
[ -f "$XDG_CONFIG_HOME/mimeapps.list" ] ||
    printf '[Default Applications]\nx-scheme-handler/mailto=vantle-sandbox-mail.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

session_args=()
export VANTLE_SANDBOX_SOURCE=simulated
for arg in "$@"; do
    case "$arg" in
        --keep-display) session_args+=(--keep-display) ;;
        --sane) VANTLE_SANDBOX_SOURCE=sane ;;
        *) echo "usage: $0 [--keep-display] [--sane]" >&2; exit 2 ;;
    esac
done
exec "$root/scripts/desktop-session.sh" "${session_args[@]}" -- "$root/scripts/sandbox-inside.sh"
