"""End-to-end checks of the built agent's shutdown, of what it hears from the
session (the companion ending, logind's sleep and power-off) and of its
version panel, on a private desktop (scripts/desktop-session.sh):

    agent_session_test.py CHECK BUNDLES_DIR BIN_DIR

CHECK is one of the functions below.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402

require = adt.require
PYTHON = "/usr/bin/python3"  # the one with dbus and dbusmock
LOGIND = "org.freedesktop.login1"
LOGIND_PATH = "/org/freedesktop/login1"
LOGIND_MANAGER = "org.freedesktop.login1.Manager"
# The agent notices a companion's end at once; this is room for a busy machine.
NOTICE = 1.5


def received(world, event_id):
    return world.events("received", event_id)


def launch_companion_by_button(world, button="1"):
    """A button press launches the companion; it has announced itself once
    this returns. Its pid."""
    before = set(world.companions())
    world.scanner("press", button)
    pids = dc.wait_until(lambda: [p for p in world.companions() if p not in before], adt.START_OR_REFUSE,
                         "a companion launched by button " + button)
    adt._status_reply(world, "the status reply to button " + button, 2, int(button))
    world.scanner("release")
    return pids[0]


def wait_gone(pid, timeout, what):
    dc.wait_until(lambda: not adt.alive(pid), timeout, what)


# --- a private system bus with python3-dbusmock's logind ---------------------

class FakeLogind:
    def __init__(self, root):
        import dbus  # noqa: PLC0415 -- only the logind check needs it
        self.folder = os.path.join(root, "system-bus")
        os.mkdir(self.folder, 0o700)
        config = os.path.join(self.folder, "system.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""" % self.folder)
        out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--nopidfile",
                              "--print-address=1", "--print-pid=1"], stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, text=True, timeout=10, check=True).stdout.split()
        self.address, self.bus_pid = out[0], int(out[1])
        self.bus = dbus.bus.BusConnection(self.address)
        self.mock = None
        self.start()

    def start(self):
        """dbusmock's logind on the bus (a new one after stop())."""
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen([PYTHON, "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        dc.wait_until(lambda: self.bus.name_has_owner(LOGIND), 10, "dbusmock's logind on the system bus")
        self.object = self.bus.get_object(LOGIND, LOGIND_PATH)

    def stop(self):
        if self.mock.poll() is None:
            self.mock.terminate()
            self.mock.wait(timeout=5)
        dc.wait_until(lambda: not self.bus.name_has_owner(LOGIND), 5, "logind gone from the system bus")

    def refuse_locks(self, times):
        """The next `times` Inhibit calls are refused; later ones are the template's."""
        code = ("import dbusmock.templates.logind as t\n"
                "self.refusals = getattr(self, 'refusals', 0) + 1\n"
                "if self.refusals <= %d:\n"
                "    raise dbus.exceptions.DBusException('not now', name='org.freedesktop.DBus.Error.AccessDenied')\n"
                "ret = t.Inhibit(self, *args)\n" % times)
        self.object.AddMethod(LOGIND_MANAGER, "Inhibit", "ssss", "h", code, dbus_interface="org.freedesktop.DBus.Mock")

    def lock_requests(self):
        return sum(1 for _, method, _ in self.object.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
                   if method == "Inhibit")

    def emit(self, member, value):
        self.object.EmitSignal(LOGIND_MANAGER, member, "b", [value], dbus_interface="org.freedesktop.DBus.Mock")

    def delay_locks(self, who):
        return [(str(what), str(mode)) for what, w, _, mode, _, _ in
                self.object.ListInhibitors(dbus_interface=LOGIND_MANAGER) if str(w) == who]

    def close(self):
        if self.mock and self.mock.poll() is None:
            self.mock.terminate()
            self.mock.wait(timeout=5)
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


# --- the checks -------------------------------------------------------------

def sigterm_asks_the_companion_to_quit(world):
    agent, _, _ = adt.start_with_scanner_plugged(world)
    companion = launch_companion_by_button(world)

    adt.quit_by_sigterm(agent, "the agent")
    wait_gone(companion, 5, "the companion to quit")
    quits = received(world, "quit")
    require(len(quits) == 1 and quits[0].get("class") == "aevt",
            "one quit request reached the companion: %r" % quits)
    require(not adt.agent_icons(), "the agent's icon left the tray")


def companion_end_noticed(world):
    agent, _, _ = adt.start_with_scanner_plugged(world)

    # Launched by the agent, then killed: the agent forgets it and launches
    # a new one for the next button.
    first = launch_companion_by_button(world)
    os.kill(first, signal.SIGKILL)
    wait_gone(first, 2, "the killed companion")
    time.sleep(NOTICE)
    second = launch_companion_by_button(world, "2")
    require(second != first, "a new companion for the next button")
    require(agent.process.poll() is None, "the agent stays while the settings keep it at login")

    # Started by hand (the agent learns of it from its status query), with
    # the settings now saying the agent goes with the companion.
    os.kill(second, signal.SIGKILL)
    wait_gone(second, 2, "the second companion")
    time.sleep(NOTICE)
    world.companion_command("--set", "login", "0")
    answers = len(world.events("reply"))
    third = world.start(world.companion_exe)
    dc.wait_until(lambda: len(world.events("reply")) > answers, adt.START_OR_REFUSE,
                  "the agent's answer to the hand-started companion's status query")
    killed = time.monotonic()
    os.kill(third.process.pid, signal.SIGKILL)
    status = agent.wait(timeout=5)
    took = time.monotonic() - killed
    require(status == 0, "the agent ends with status 0, not %s" % status)
    require(took < NOTICE, "the agent followed the companion out within %.1f s (took %.2f s)" % (NOTICE, took))
    print("the agent followed the companion out %.2f s after its end" % took)
    require(not received(world, "quit"), "no quit request to a companion that is gone: %r" % received(world, "quit"))


def display_lost(world):
    """The X server dies under the agent: the agent ends, and on its way out
    it asks the companion (which does not need that display) to quit and
    settles its login item, which was taken away behind its back."""
    adt.install_system_events(world)
    agent, _, _ = adt.start_with_scanner_plugged(world)
    entry = dc.wait_until(lambda: adt.login_entry_of(world, world.agent_app), adt.START_OR_REFUSE,
                          "the agent's autostart entry")
    answers = len(world.events("reply"))
    companion = dc.Program([world.companion_exe], env=dict(world.env, QT_QPA_PLATFORM="offscreen"))
    world.programs.append(companion)
    dc.wait_until(lambda: len(world.events("reply")) > answers, adt.START_OR_REFUSE,
                  "the agent's answer to the companion's status query")
    os.remove(os.path.join(adt.autostart_folder(world), entry))

    xvfb = int(os.environ["DESKTOP_SESSION_PIDS"].split()[1])
    require(os.readlink("/proc/%d/exe" % xvfb).endswith("/Xvfb"), "pid %d is the X server" % xvfb)
    os.kill(xvfb, signal.SIGKILL)
    status = agent.wait(timeout=10)
    print("the agent ended with status %s after its display went" % status)
    quits = received(world, "quit")
    require(len(quits) == 1 and quits[0].get("class") == "aevt", "one quit request reached the companion: %r" % quits)
    wait_gone(companion.process.pid, 5, "the companion to quit")
    require(adt.login_entry_of(world, world.agent_app), "the agent's login item was settled on the way out")


def companion_end_noticed_without_pidfd(world):
    """Where pidfds are refused (a seccomp filter here, as in a sandbox or on
    an old kernel), the agent still sees the companion end and follows it
    out; it says once that it watches without pidfds."""
    agent = dc.Program([os.environ["VANTLE_REFUSE_SYSCALLS"], "pidfd_open", world.agent_exe], env=world.env,
                       with_stderr=True)
    world.programs.append(agent)
    world.scanner("install")
    world.scanner("plug")
    icon = world.docked_icon(agent)
    world.wait_for_image(icon, "ready", 10)

    companion = launch_companion_by_button(world)
    world.companion_command("--set", "login", "0")
    killed = time.monotonic()
    os.kill(companion, signal.SIGKILL)
    status = agent.process.wait(timeout=5)
    took = time.monotonic() - killed
    agent.wait()  # its last lines
    require(status == 0, "the agent ends with status 0, not %s" % status)
    require(took < NOTICE, "the agent followed the companion out within %.1f s (took %.2f s)" % (NOTICE, took))
    print("without pidfds the agent followed the companion out %.2f s after its end" % took)
    told = [line for line in agent.lines if line.startswith("VantleAgent: no pidfd")]
    require(len(told) == 1, "the agent said once that it has no pidfds: %r" % agent.lines)


def logind_sleep_wake_power_off(world):
    logind = FakeLogind(world.root)
    try:
        world.env["DBUS_SYSTEM_BUS_ADDRESS"] = logind.address
        agent, icon, _ = adt.start_with_scanner_plugged(world)
        who = "Vantle scanner monitor"
        dc.wait_until(lambda: logind.delay_locks(who), 5, "the agent's delay lock")
        require(logind.delay_locks(who) == [("sleep:shutdown", "delay")],
                "one delay lock for sleep and shutdown: %r" % logind.delay_locks(who))

        logind.emit("PrepareForSleep", True)
        dc.wait_until(lambda: not logind.delay_locks(who), 5, "the lock given back once the agent is ready")
        world.scanner("unplug")
        time.sleep(adt.ONE_POLL)
        require(world.artwork.shown(dc.screenshot(), icon) == "ready", "no poll while asleep: the icon stays")

        logind.emit("PrepareForSleep", False)
        took = world.wait_for_image(icon, "disabled", adt.ONE_POLL)
        print("awake: polling again, disabled image after %.1f s" % took)
        dc.wait_until(lambda: logind.delay_locks(who), 5, "the delay lock taken again after the wake")

        world.scanner("plug")
        world.wait_for_image(icon, "ready", adt.ONE_POLL)
        companion = launch_companion_by_button(world)
        logind.emit("PrepareForShutdown", True)
        status = agent.wait(timeout=5)
        require(status == 0, "the agent ends at power-off with status 0, not %s" % status)
        require(len(received(world, "quit")) == 1, "the companion was asked to quit: %r" % received(world, "quit"))
        wait_gone(companion, 5, "the companion to quit")
        require(not logind.delay_locks(who), "no lock left behind")
    finally:
        logind.close()


def logind_refuses_the_lock_once(world):
    """A delay lock logind refused is asked for again without waiting for a
    wake; a logind that comes back is asked for one at once."""
    logind = FakeLogind(world.root)
    try:
        world.env["DBUS_SYSTEM_BUS_ADDRESS"] = logind.address
        logind.refuse_locks(1)
        who = "Vantle scanner monitor"
        start = time.monotonic()
        agent = world.start_agent()
        world.docked_icon(agent)
        dc.wait_until(lambda: logind.delay_locks(who), 10, "the delay lock asked for again after a refusal")
        print("delay lock held %.1f s after start, after %d requests" % (time.monotonic() - start,
                                                                         logind.lock_requests()))
        require(logind.lock_requests() == 2, "one refusal, one lock: %d requests" % logind.lock_requests())

        logind.stop()
        logind.start()
        dc.wait_until(lambda: logind.delay_locks(who), 5, "the delay lock from the logind that came back")
        require(logind.delay_locks(who) == [("sleep:shutdown", "delay")],
                "one delay lock for sleep and shutdown: %r" % logind.delay_locks(who))
        require(agent.process.poll() is None, "the agent still runs")
    finally:
        logind.close()


def _panel(world, size=(280, 200)):
    """The version panel's window when it is on the screen."""
    icons = {w["id"] for w in adt.agent_icons()}
    for w in dc.visible_windows(adt.AGENT_CLASS):
        if w["id"] not in icons and (w["w"], w["h"]) == size:
            return w
    return None


def _root_window_ids(prop):
    out = subprocess.run(["/usr/bin/xprop", "-root", prop], stdout=subprocess.PIPE, text=True, check=True).stdout
    return [int(v, 16) for v in out.split("#", 1)[-1].replace(",", " ").split() if v.startswith("0x")]


def _dark_pixels(shot, area):
    x0, y0, w, h = area
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if sum(shot.pixel(x, y)) < 3 * 110)


def _open_panel_from_menu(world, icon):
    """The version item of the agent's menu (the companion not running)."""
    menu, shot = adt._open_menu(world, icon)
    top, height = dc.menu_rows(shot, menu)[2]  # the quit item, a separator, the version item
    dc.click(menu["x"] + menu["w"] // 2, top + height // 2)
    panel = dc.wait_until(lambda: _panel(world), 5, "the version panel on the screen")
    dc.wait_until(lambda: all(w["id"] == panel["id"] for w in dc.popup_menus(adt.AGENT_CLASS)), 5,
                  "the menu to close")
    return panel


def panel_in_front(world):
    agent, icon, _ = adt.start_with_scanner_plugged(world)

    # Another program's window in front, focused.
    world.programs.append(dc.Program(["/usr/bin/xmessage", "-center", "A window in the way"], env=world.env))
    other = dc.wait_until(lambda: dc.visible_windows("Xmessage"), 5, "a window of another program")[0]
    dc.wait_until(lambda: _root_window_ids("_NET_ACTIVE_WINDOW")[:1] == [other["id"]], 5,
                  "the other program's window to have the focus")
    panel = _open_panel_from_menu(world, icon)
    time.sleep(0.5)
    world.save_shot("panel")
    shot = dc.screenshot()

    active = dc.wait_until(lambda: _root_window_ids("_NET_ACTIVE_WINDOW"), 3, "an active window")
    require(active[0] == panel["id"], "the panel is the active (key) window: %#x, not %#x" % (panel["id"], active[0]))
    stacking = _root_window_ids("_NET_CLIENT_LIST_STACKING")  # bottom to top
    require(panel["id"] in stacking and other["id"] in stacking
            and stacking.index(panel["id"]) > stacking.index(other["id"]),
            "the panel is in front of the other window: %r" % stacking)
    centre_x = panel["x"] + panel["w"] / 2
    require(abs(centre_x - 400) <= 12, "the panel is centred across the screen: %r" % panel)
    require(dc.PANEL_HEIGHT <= panel["y"] and panel["y"] + panel["h"] / 2 <= 480 / 2 + 30,
            "the panel is below the tray, at or a little above the middle: %r" % panel)

    # Name, version and notice rows hold text; the icon is the agent's own.
    for what, top, height in (("name", 90, 22), ("version", 120, 18), ("notice", 146, 40)):
        dark = _dark_pixels(shot, (panel["x"] + 10, panel["y"] + top, 260, height))
        require(dark >= 20, "the %s row shows text (%d dark pixels)" % (what, dark))
    tile = shot.matching((0x2c, 0x56, 0x90), (panel["x"] + 108, panel["y"] + 16, 64, 64), 40)
    require(tile and tile[2] >= 48 and tile[3] >= 32,
            "the icon is the agent's application icon, scaled to its view (its blue tile spans %r)" % (tile,))

    dc.key("ctrl+w")
    dc.wait_until(lambda: not _panel(world), 3, "Ctrl+W to close the panel")

    # Open again; the companion's status query puts it away.
    _open_panel_from_menu(world, icon)
    world.start(world.companion_exe)
    dc.wait_until(lambda: not _panel(world), adt.START_OR_REFUSE, "the companion's arrival to put the panel away")
    require(agent.process.poll() is None, "the agent still runs")


def panel_keeps_its_place(world):
    """A panel the user moved stays there when the about item is chosen again
    while it is on the screen; put away and opened again, it is centred."""
    _, icon, _ = adt.start_with_scanner_plugged(world)
    world.programs.append(dc.Program(["/usr/bin/xmessage", "-geometry", "+560+40", "Another window"], env=world.env))
    other = dc.wait_until(lambda: dc.visible_windows("Xmessage"), 5, "a window of another program")[0]
    centred = _open_panel_from_menu(world, icon)

    # The window system moves it, as a drag of its title bar would.
    dc.move_window(centred, 20, 260)
    moved = dc.wait_until(lambda: (p := _panel(world)) and abs(p["x"] - centred["x"]) > 100 and p, 5,
                          "the panel to move")

    # Another window takes the focus; choosing the item activates the panel
    # again, after anything the agent asked of its place.
    dc.activate_window(other)
    dc.wait_until(lambda: _root_window_ids("_NET_ACTIVE_WINDOW")[:1] == [other["id"]], 5,
                  "the other program's window to have the focus")
    _open_panel_from_menu(world, icon)
    dc.wait_until(lambda: _root_window_ids("_NET_ACTIVE_WINDOW")[:1] == [moved["id"]], 5,
                  "the panel to have the focus again")
    again = _panel(world)
    require(again and (again["x"], again["y"]) == (moved["x"], moved["y"]),
            "the panel stays where it was moved to: %r, not %r" % (moved, again))

    dc.key("ctrl+w")
    dc.wait_until(lambda: not _panel(world), 3, "Ctrl+W to close the panel")
    reopened = _open_panel_from_menu(world, icon)
    require((reopened["x"], reopened["y"]) == (centred["x"], centred["y"]),
            "a panel opened anew is centred: %r, not %r" % (centred, reopened))


def sigterm_ends_a_wait_without_limit(world):
    """The companion holds its name but never answers the agent's Data (sent
    as the menu opens, with no time limit): SIGTERM still ends the agent."""
    import event_wire as wire  # noqa: PLC0415
    agent, icon, _ = adt.start_with_scanner_plugged(world)
    env = dict(world.env, VANTLE_TEST_PEER_HANG="mwZKData")
    peer = dc.Program([os.environ["VANTLE_HOST_EVENT_PEER"], "org.vantle.scan"], env=env)
    world.programs.append(peer)
    peer.expect("ready")
    wire.Sender("org.vantle.agent").call(wire.event("rbJX", "CkSt"))  # the peer announces itself
    dc.click_centre(icon)
    time.sleep(1)  # the agent now waits for the answer to Data
    require(agent.process.poll() is None, "the agent still runs")
    start = time.monotonic()
    agent.process.send_signal(signal.SIGTERM)
    status = agent.wait(timeout=5)
    require(status == 0, "the agent ends with status 0, not %s" % status)
    print("the agent ended %.2f s after SIGTERM" % (time.monotonic() - start))


# --- events while the error alert is up ---------------------------------------

def _launch_asked():
    import event_wire as wire  # noqa: PLC0415
    return wire.event("mwZK", "Cnct", [("PmSt", wire.long_param(1)), ("PmLa", wire.long_param(1))])


def _status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def agent_without_companion(world):
    """A copy of the agent whose companion link leads nowhere, so every launch
    it is asked for ends in its error alert; started with the scanner plugged.
    (agent, icon)."""
    folder = os.path.join(world.root, "lost")
    os.mkdir(folder)
    copy = os.path.join(folder, adt.AGENT_APP)
    shutil.copytree(world.agent_app, copy, symlinks=True)
    link = os.path.join(copy, "Contents/SharedSupport/Vantle Scan")
    os.remove(link)
    os.symlink(os.path.join(folder, "gone", adt.COMPANION_APP), link)
    world.scanner("install")
    world.scanner("plug")
    agent = world.start_agent(os.path.join(copy, "Contents/MacOS/VantleAgent"))
    icon = world.docked_icon(agent)
    world.wait_for_image(icon, "ready", 10)
    return agent, icon


def alerts():
    """The agent's alert windows on the screen (no menu is open meanwhile).
    The tray is read the way that bears windows going away meanwhile."""
    icons = {w["id"] for w in adt.agent_icons()}
    return [w for w in dc.visible_windows(adt.AGENT_CLASS) if w["id"] not in icons and w["w"] >= 30 and w["h"] >= 15]


def dismiss(alert):
    dc.key("Return")
    dc.wait_until(lambda: all(w["id"] != alert["id"] for w in alerts()), 5, "the alert to go")


def _agent_with_alert_up(world):
    """The agent without a companion, its error alert on the screen after one
    launch asked for: the agent, its icon and a sender to it."""
    import event_wire as wire  # noqa: PLC0415
    agent, icon = agent_without_companion(world)
    sender = wire.Sender("org.vantle.agent")
    sender.post(_launch_asked())
    sender.flush()
    dc.wait_until(alerts, 5, "the error alert")
    return agent, icon, sender


def alerts_one_at_a_time(world):
    """Launches asked for while the error alert is up wait for it: the alerts
    come one after another, never one inside another, and the events are
    handled in the order they came."""
    agent, _, sender = _agent_with_alert_up(world)
    pid = agent.process.pid
    stack = _status_kib(pid, "VmStk")

    burst = 12
    for _ in range(burst):
        sender.post(_launch_asked())
    sender.flush()
    # A status query behind the burst: answered only once every alert before it is gone.
    query = dc.Program([PYTHON, "-c", "import sys; sys.path.insert(0, %r); import event_wire as w; "
                        "w.Sender('org.vantle.agent').call(w.event('rbJX', 'CkSt'), timeout=120)"
                        % os.path.dirname(os.path.abspath(__file__))], env=world.env)
    world.programs.append(query)
    time.sleep(1)  # room for the burst to arrive, and to nest were it let in
    for number in range(1, burst + 2):
        shown = dc.wait_until(alerts, 5, "alert %d" % number)
        require(len(shown) == 1, "alert %d is alone on the screen: %r" % (number, shown))
        require(query.process.poll() is None, "the status query is still waiting behind alert %d" % number)
        dismiss(shown[0])
    require(query.wait(timeout=5) == 0, "the status query was answered after the last alert")
    time.sleep(0.5)
    require(not alerts(), "no alert after the burst's last: %r" % alerts())
    grown = _status_kib(pid, "VmStk") - stack
    require(grown < 64, "the agent's stack stays flat: %d KiB more" % grown)
    require(agent.process.poll() is None, "the agent still runs")


def flood_of_events(world):
    """Thousands of events, some malformed, some nobody handles, and late in
    the flood launches asked for, all while the error alert is up: the agent's
    memory stays flat, nothing gets inside the alert, and once it is dismissed
    the agent keeps polling."""
    import dbus  # noqa: PLC0415
    import event_wire as wire  # noqa: PLC0415

    agent, icon, sender = _agent_with_alert_up(world)
    pid = agent.process.pid
    before = _status_kib(pid, "VmRSS")

    ignored = wire.event("mwZK", "Cnct", [("PmSt", wire.long_param(0)), ("PmLa", wire.long_param(0))])
    kinds = [ignored, wire.event("mwZK", "Zzzz"), b"VAED\x01junk", b"\xff" * 4000, wire.event("rbJX", "CkSt")[:-3]]
    for i in range(6000):
        sender.post(_launch_asked() if i >= 5000 and i % 5 == 0 else kinds[i % len(kinds)])
    sender.flush()
    try:
        sender.call(ignored)  # all before it were taken in
    except dbus.DBusException:
        pass  # refused while the alert is up: as good a sign they were
    after = _status_kib(pid, "VmRSS")
    print("agent RSS %d KiB with the alert up, %d KiB after 6000 events" % (before, after))
    require(len(alerts()) == 1, "one alert on the screen, none inside it: %d" % len(alerts()))
    require(after - before < 4096, "the agent's memory stays flat: %d -> %d KiB" % (before, after))

    dismiss(alerts()[0])
    world.scanner("unplug")
    world.wait_for_image(icon, "disabled", adt.ONE_POLL)
    require(not alerts(), "no alert for the launches refused: %r" % alerts())
    require(agent.process.poll() is None, "the agent still runs")


CHECKS = {f.__name__: f for f in (sigterm_asks_the_companion_to_quit, companion_end_noticed,
                                  companion_end_noticed_without_pidfd, display_lost, logind_sleep_wake_power_off,
                                  logind_refuses_the_lock_once, panel_in_front, panel_keeps_its_place,
                                  sigterm_ends_a_wait_without_limit,
                                  alerts_one_at_a_time, flood_of_events)}

if __name__ == "__main__":
    adt.run(CHECKS)
