#!/usr/bin/env bash
# Runs inside the sandbox's private desktop: installs the simulated scanner
# and the System Events stand-in, starts the agent, and hands over to a shell
# (or waits when there is none).
set -euo pipefail
build=${VANTLE_BUILD_DIR:?}
root=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$build/bin:$build/bundles/Vantle Scan.app/Contents/MacOS:$root/scripts/sandbox-bin:$PATH"

vantle-scanner install >/dev/null
vantle-scanner plug

# System Events goes where the agent looks for applications; the agent
# launches it when it first touches its login items.
apps="$XDG_DATA_HOME/vantle/Applications"
mkdir -p "$apps"
rm -rf "$apps/System Events.app"
cp -R "$build/bundles/System Events.app" "$apps/"
export PATH="$apps/System Events.app/Contents/MacOS:$PATH"

agent="$build/bundles/Vantle Agent.app/Contents/MacOS/VantleAgent"
"$agent" >"$XDG_STATE_HOME/agent.log" 2>&1 &
agent_pid=$!
trap 'kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null' EXIT

cat <<TEXT
The agent runs (pid $agent_pid) on display $DISPLAY, with the simulated scanner plugged in.

  vantle-scanner unplug | plug | press N | release | status C | show
  VantleScan --settings | --set modal|state|start-on-connect|login V | --add-job TITLE NUM BUTTON TYPE [PATH]
  VantleScan --send-button N [--launch]      (the button action event, to the agent)
  SystemEvents --list                       (the login items; the agent's own is in $XDG_CONFIG_HOME/autostart)
  screenshot FILE.png                       (the private screen; the tray is the strip along the top)
  tail -f "$XDG_STATE_HOME/vantle/companion-events.jsonl"   (what the companion receives)

Leave the shell to stop everything. The sandbox's files stay in ${HOME%/home}.
TEXT

if [ -t 0 ]; then
    PS1='[vantle sandbox] \w\$ ' bash --norc -i || true
else
    wait "$agent_pid"
fi
