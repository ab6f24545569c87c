"""The built agent with the SANE scanner's data source, reading the SANE
test backend, on a private desktop (scripts/desktop-session.sh):

    agent_sane_test.py CHECK BUNDLES_DIR BIN_DIR

The agent is a copy whose information dictionary names the SANE data source
(vantle-buttons install), so the built bundle stays as it is. SANE_CONFIG_DIR
and LD_LIBRARY_PATH come from the test's environment: a SANE configuration
that lists only the test backend.
"""

import fcntl
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sane"))
from sane_world import private_sane_configuration  # noqa: E402

require = adt.require
DEVICE = "dev1"
# The data source's own read; the agent polls every 2 s on top of it.
READ_MS = 250


class SaneAgentWorld(adt.World):
    def __init__(self, bundles, bin_dir, name):
        super().__init__(bundles, bin_dir, name)
        # (World would make an empty one if none was set: the check needs the test backend's.)
        require(private_sane_configuration(), "a private SANE configuration that lists only the test backend")
        self.env["VANTLE_SANE_TEST_STATE"] = os.path.join(self.root, "sane-state")
        open(self.env["VANTLE_SANE_TEST_STATE"], "w").close()
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "vantle")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "sane-buttons.conf"), "w") as f:
            f.write("interval = %d\ndiscovery-interval-ms = 500\n" % READ_MS)
        self.holders = []

    def sane(self, *args):
        result = subprocess.run([os.path.join(self.bin, "vantle-sane-test")] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        require(result.returncode == 0, "vantle-sane-test %s: %s" % (" ".join(args), result.stderr.strip()))

    def hold(self):
        holder = subprocess.Popen([os.path.join(self.bin, "vantle-sane-test"), "hold", DEVICE], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        require(holder.stdout.readline().startswith("holding"), "another process holds the device")
        self.holders.append(holder)
        return holder

    def let_go(self, holder):
        holder.terminate()
        holder.wait(timeout=5)
        self.holders.remove(holder)

    def start_sane_agent(self):
        """A copy of the agent naming the SANE data source, installed where
        it looks; its icon docked and ready."""
        executable = adt.agent_copy_elsewhere(self)
        app = os.path.dirname(os.path.dirname(os.path.dirname(executable)))
        result = subprocess.run([os.path.join(self.bin, "vantle-buttons"), "install", app], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        require(result.returncode == 0, "vantle-buttons install: %s" % result.stderr.strip())
        agent = self.start_agent(executable)
        icon = self.docked_icon(agent)
        self.wait_for_image(icon, "ready", 10)
        return agent, icon

    def close(self):
        for holder in list(self.holders):
            self.let_go(holder)
        super().close()


def sane_button_launches_companion(world):
    world.sane("standard", DEVICE)
    agent, icon = world.start_sane_agent()
    require(not world.companions(), "no companion before the press")
    world.sane("press", DEVICE, "email")
    world.wait_for_companion()
    adt._status_reply(world, "the status reply with launch type 2 and button 3 (email)", 2, 3)
    seen = len(world.events("received", "Cnct"))
    world.sane("release", DEVICE, "email")
    adt._connect_event(world, "Cnct with Parm 0, PmSt 0 after the release", 0, 0, 1, after=seen)
    # Another process takes the device: the busy status reaches the companion,
    # whose jobs are then disabled.
    seen = len(world.events("received", "Cnct"))
    holder = world.hold()
    adt._connect_event(world, "Cnct with Parm 2 (busy) while another process holds the device", 2, 0, 1, after=seen)
    world.let_go(holder)
    adt._connect_event(world, "Cnct with Parm 0 once it let go", 0, 0, 1, after=seen)


def sane_unplug_greys_icon(world):
    world.sane("standard", DEVICE)
    agent, icon = world.start_sane_agent()
    world.sane("remove", DEVICE)
    took = world.wait_for_image(icon, "disabled", adt.ONE_POLL)
    print("unplugged: disabled image after %.1f s" % took)
    world.sane("standard", DEVICE)
    took = world.wait_for_image(icon, "ready", adt.ONE_POLL)
    print("plugged: ready image after %.1f s" % took)


def sane_busy_launches_nothing(world):
    """While another process holds the device, a press is not read: the icon
    stays ready and nothing is launched; once it lets go, the press is."""
    world.sane("standard", DEVICE)
    agent, icon = world.start_sane_agent()
    holder = world.hold()
    world.sane("press", DEVICE, "scan")
    deadline = time.monotonic() + 2 * 2 + READ_MS / 1000
    while time.monotonic() < deadline:  # two polls of the agent
        require(not world.companions(), "nothing launched while the device is busy")
        time.sleep(0.1)
    require(world.artwork.shown(dc.screenshot(), icon) == "ready", "busy keeps the ready image")
    world.let_go(holder)
    world.wait_for_companion()
    adt._status_reply(world, "the status reply with launch type 2 and button 1 after the busy time", 2, 1)


def sane_device_never_held(world):
    """Between the agent's reads a second process can always open the device."""
    world.sane("standard", DEVICE)
    agent, icon = world.start_sane_agent()
    lock = os.open(world.env["VANTLE_SANE_TEST_STATE"] + "." + DEVICE + ".lock", os.O_RDWR)
    try:
        end = time.monotonic() + 2 * 2
        tries = 0
        while time.monotonic() < end:
            def taken():
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return True
                except BlockingIOError:
                    return False
            dc.wait_until(taken, 1, "the device free for a second process")
            fcntl.flock(lock, fcntl.LOCK_UN)
            tries += 1
            time.sleep(0.05)
    finally:
        os.close(lock)
    require(agent.process.poll() is None, "the agent still runs")
    print("the device was free for each of %d tries" % tries)


CHECKS = {f.__name__: f for f in (sane_button_launches_companion, sane_unplug_greys_icon,
                                  sane_busy_launches_nothing, sane_device_never_held)}


if __name__ == "__main__":
    adt.run(CHECKS, SaneAgentWorld)
