#!/usr/bin/env bash
# Runs inside the sandbox's private desktop: installs the simulated scanner
# (or, with VANTLE_SANDBOX_SOURCE=sane, the SANE data source with the SANE
# test backend) and the System Events stand-in, starts the agent, and hands
# over to a shell (or waits when there is none).
set -euo pipefail
build=${VANTLE_BUILD_DIR:?}
root=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$build/bin:$build/bundles/Vantle Scan.app/Contents/MacOS:$root/scripts/sandbox-bin:$PATH"

agent="$build/bundles/Vantle Agent.app/Contents/MacOS/VantleAgent"
# SANE's stock configuration probes the network: only the test backend here,
# whose device dev1 is what Vantle Scan scans in either mode.
export SANE_CONFIG_DIR="$build/sane-test/config"
export LD_LIBRARY_PATH="$build/sane-test/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export VANTLE_SANE_TEST_STATE="$XDG_STATE_HOME/sane-test-state"
if [ "${VANTLE_SANDBOX_SOURCE:-simulated}" = sane ]; then
    vantle-sane-test standard dev1
    # A copy of the agent names the SANE data source; the built one stays as it is.
    copy="$XDG_DATA_HOME/vantle-sandbox-agent/Vantle Agent.app"
    rm -rf "$copy"
    mkdir -p "$(dirname "$copy")"
    cp -R "$build/bundles/Vantle Agent.app" "$copy"
    ln -sfn "$build/bundles/Vantle Scan.app" "$copy/Contents/SharedSupport/Vantle Scan"
    vantle-buttons install "$copy" >/dev/null
    agent="$copy/Contents/MacOS/VantleAgent"
    scanner="the SANE data source, reading device dev1 of the SANE test backend"
    commands='  vantle-sane-test press dev1 scan | release dev1 scan     (button 1; email is 3, button+2 is 102)
  vantle-sane-test tap dev1 button-1       (a press shorter than one read: button 101)
  vantle-sane-test hold dev1               (another program holds the scanner: busy, until Ctrl+C)
  vantle-sane-test remove dev1 | standard dev1 | set dev1 open=denied|io|hang|ok | show
  vantle-buttons --list | --watch          (what the data source sees)'
else
    vantle-sane-test scanner dev1
    vantle-scanner install >/dev/null
    vantle-scanner plug
    scanner="the simulated scanner plugged in"
    commands='  vantle-scanner unplug | plug | press N | release | status C | show'
fi

# System Events goes where the agent looks for applications; the agent
# launches it when it first touches its login items.
apps="$XDG_DATA_HOME/vantle/Applications"
mkdir -p "$apps"
rm -rf "$apps/System Events.app"
cp -R "$build/bundles/System Events.app" "$apps/"
export PATH="$apps/System Events.app/Contents/MacOS:$PATH"

"$agent" >"$XDG_STATE_HOME/agent.log" 2>&1 &
agent_pid=$!
trap 'kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null' EXIT

cat <<TEXT
The agent runs (pid $agent_pid) on display $DISPLAY, with $scanner.

$commands
  VantleScan --settings | --set modal|state|start-on-connect|login V | --add-job TITLE NUM BUTTON TYPE [PATH]
  VantleScan --set-scan format pdf|png|jpeg | mode Color|Gray | source Flatbed|ADF | page A4|A5 | folder DIR
                                            (how jobs scan; documents go to ~/Pictures/Scans)
  vantle-sane-test set dev1 scan=jam|io|cover|nopaper|hold|ok | pages=N     (what the next scan meets)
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
