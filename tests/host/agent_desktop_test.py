"""End-to-end checks of the built agent with the companion stand-in and the
simulated scanner, on a private desktop (scripts/desktop-session.sh):

    agent_desktop_test.py CHECK BUNDLES_DIR BIN_DIR

CHECK is one of the functions below. Every check gets its own home and XDG
folders; whatever it starts is ended by its pid. Screenshots are left in
$VANTLE_SCREENSHOTS when it is set.
"""

import collections
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_checks as dc  # noqa: E402
import png_image  # noqa: E402

AGENT_CLASS = "VantleAgent"
AGENT_APP = "Vantle Agent.app"
COMPANION_APP = "Vantle Scan.app"
DATA_SOURCE = "Vantle Simulated Scanner.ds"
COMPANION_CLASS = "mwZK"

# One poll of the scanner (2 s) plus room for drawing on a busy machine.
ONE_POLL = 4
# A process the agent launches, or a copy that refuses to run, takes this long at most
# (generous: the checks run two at a time beside a sanitizer build).
START_OR_REFUSE = 20


def require(condition, message):
    if not condition:
        raise dc.CheckFailed(message)


def alive(pid):
    """Running and not merely a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


# --- the artwork ------------------------------------------------------------

def _opaque_colours(path):
    _, _, pixels = png_image.read_rgba(path)
    return collections.Counter(p[:3] for p in pixels if p[3] == 255)


def _near(a, b, tolerance):
    return all(abs(a[c] - b[c]) <= tolerance for c in range(3))


class Artwork:
    """The colours that tell the two status images apart: those of one image
    (a few pixels at least) that the other has nowhere."""

    def __init__(self, resources):
        ready = _opaque_colours(os.path.join(resources, "kiv_osx.png"))
        disabled = _opaque_colours(os.path.join(resources, "kiv_osx_disable.png"))
        self.own = {"ready": self._only_in(ready, disabled), "disabled": self._only_in(disabled, ready)}
        for name, colours in self.own.items():
            require(colours, "the %s image has colours of its own" % name)

    @staticmethod
    def _only_in(image, other, tolerance=40, least=4):
        return [(colour, count) for colour, count in image.most_common()
                if count >= least and not any(_near(colour, o, tolerance) for o in other)]

    def shown(self, shot, icon, tolerance=12):
        """'ready' or 'disabled' when the icon's area on the screen shows that
        image's own colours (at least half as many pixels as the image has)
        and hardly any of the other's; None otherwise."""
        area = (icon["x"], icon["y"], icon["w"], icon["h"])

        def count(colour):
            x0, y0, w, h = area
            return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                       if 0 <= x < shot.width and 0 <= y < shot.height and _near(shot.pixel(x, y), colour, tolerance))

        found = {name: [(colour, n, count(colour)) for colour, n in colours] for name, colours in self.own.items()}
        for name, other in (("ready", "disabled"), ("disabled", "ready")):
            if all(seen * 2 >= n for _, n, seen in found[name]) and all(seen * 4 < n for _, n, seen in found[other]):
                return name
        return None

    def describe(self, shot, icon):
        area = (icon["x"], icon["y"], icon["w"], icon["h"])
        return "; ".join("%s #%02x%02x%02x at %r" % ((name,) + colour + (shot.matching(colour, area, 12),))
                         for name, colours in self.own.items() for colour, _ in colours)


# --- one check's world ------------------------------------------------------

class World:
    """Fresh home and XDG folders, the built bundles and tools, and every
    process started for the check (ended by pid at the end)."""

    def __init__(self, bundles, bin_dir, name):
        self.name = name
        self.bundles = os.path.abspath(bundles)
        self.bin = os.path.abspath(bin_dir)
        self.root = tempfile.mkdtemp(prefix="agent-e2e-")
        self.env = dict(os.environ)
        for var, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                            ("XDG_STATE_HOME", "state"), ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(self.root, folder)
            os.mkdir(path, 0o700)
            self.env[var] = path
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # The companion scans when a button launches it: SANE must find no
        # backend at all here (its stock configuration probes the network),
        # unless the check brings its own configuration.
        if not self.env.get("SANE_CONFIG_DIR"):
            config = os.path.join(self.root, "sane-config")
            os.mkdir(config)
            open(os.path.join(config, "dll.conf"), "w").close()
            self.env["SANE_CONFIG_DIR"] = config
        require(self.env.get("XDG_RUNTIME_DIR") and self.env.get("DBUS_SESSION_BUS_ADDRESS"),
                "runs inside scripts/desktop-session.sh (a private runtime folder and bus)")
        self.agent_app = os.path.join(self.bundles, AGENT_APP)
        self.companion_app = os.path.join(self.bundles, COMPANION_APP)
        self.agent_exe = os.path.join(self.agent_app, "Contents/MacOS/VantleAgent")
        self.companion_exe = os.path.join(self.companion_app, "Contents/MacOS/VantleScan")
        self.artwork = Artwork(os.path.join(self.agent_app, "Contents/Resources"))
        self.programs = []
        self.companion_exes = {os.path.realpath(self.companion_exe)}
        self.shots = 0

    # tools
    def scanner(self, *args):
        result = subprocess.run([os.path.join(self.bin, "vantle-scanner")] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        require(result.returncode == 0, "vantle-scanner %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def companion_command(self, *args):
        result = subprocess.run([self.companion_exe] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        require(result.returncode == 0, "VantleScan %s failed (%d): %s"
                % (" ".join(args), result.returncode, result.stderr.strip()))
        return result.stdout

    # processes
    def start(self, executable, with_stderr=False):
        program = dc.Program([executable], env=self.env, with_stderr=with_stderr)
        self.programs.append(program)
        return program

    def start_agent(self, executable=None, with_stderr=False):
        return self.start(executable or self.agent_exe, with_stderr)

    def companions(self):
        """Pids of companion processes of this check (any known copy, with
        this check's home), wherever they were started from."""
        home = ("HOME=" + self.env["HOME"]).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            try:
                exe = os.readlink("/proc/%d/exe" % pid)
                with open("/proc/%d/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if exe in self.companion_exes and home in environ and alive(pid):
                pids.append(pid)
        return pids

    def wait_for_companion(self, timeout=START_OR_REFUSE):
        return dc.wait_until(self.companions, timeout, "a companion process (VantleScan)")

    def close(self):
        for program in reversed(self.programs):
            program.stop()
        for pid in self.companions():
            os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 3
        while any(alive(pid) for pid in self.companions()) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self.companions():
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)

    # what the companion logged
    def events(self, direction=None, event_id=None):
        """The companion's event log: dicts with direction, class, id and
        params (key -> value), oldest first. Every whole line must be a JSON
        object in UTF-8; a last line still being written is left for later."""
        path = os.path.join(self.env["XDG_STATE_HOME"], "vantle", "companion-events.jsonl")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        result = []
        for number, raw in enumerate(data.split(b"\n")[:-1], 1):
            try:
                event = json.loads(raw.decode("utf-8"))
            except ValueError as error:
                raise dc.CheckFailed("line %d of the companion's event log is no JSON (%s): %r"
                                     % (number, error, raw)) from None
            require(isinstance(event, dict), "line %d of the event log is an object: %r" % (number, raw))
            event["params"] = {p.get("key"): p.get("value") for p in event.get("params", [])}
            if (direction is None or event.get("direction") == direction) and \
                    (event_id is None or event.get("id") == event_id):
                result.append(event)
        return result

    def wait_for_event(self, what, match, timeout=START_OR_REFUSE, direction="received", event_id=None):
        def found():
            return next((e for e in self.events(direction, event_id) if match(e)), None)
        try:
            return dc.wait_until(found, timeout, what)
        except dc.CheckFailed as failure:
            raise dc.CheckFailed("%s; the companion logged %r" % (failure, self.events())) from None

    # the screen
    def save_shot(self, step):
        folder = dc.screenshot_folder()
        if folder:
            self.shots += 1
            dc.screenshot(os.path.join(folder, "agent-%s-%d-%s.png" % (self.name, self.shots, step)))

    def docked_icon(self, agent):
        """The agent's icon once docked; fails at once when the agent ended
        instead (e.g. it took a process of another check for a copy of it)."""
        def docked_or_ended():
            if agent.process.poll() is not None:
                raise dc.CheckFailed("the agent ended (status %s) before its icon docked"
                                     % agent.process.returncode)
            return next(iter(agent_icons()), None)

        icon = dc.wait_until(docked_or_ended, 10, "a tray icon of class " + AGENT_CLASS)
        require(icon["y"] + icon["h"] <= dc.PANEL_HEIGHT, "the icon lies in the tray panel: %r" % icon)
        return icon

    def wait_for_image(self, icon, image, timeout):
        """Waits until the icon shows the image on the screen; the seconds it took."""
        start = time.monotonic()

        def showing():
            return self.artwork.shown(dc.screenshot(), icon) == image

        try:
            dc.wait_until(showing, timeout, "the %s image in the tray" % image)
        except dc.CheckFailed as failure:
            shot = dc.screenshot()
            raise dc.CheckFailed("%s; the icon %r shows %s" % (failure, icon, self.artwork.describe(shot, icon))) \
                from None
        return time.monotonic() - start


def agent_icons():
    """The agent's icons in the tray. A window that goes away while the tree
    is read makes xwininfo fail; that reading is simply taken again."""
    for attempt in range(5):
        try:
            return dc.tray_icons(AGENT_CLASS)
        except dc.CheckFailed:
            if attempt == 4:
                raise
            time.sleep(0.05)
    return []


def agent_copy_elsewhere(world):
    """The whole agent bundle copied to another folder, its companion link
    pointing at the original companion bundle."""
    folder = os.path.join(world.root, "elsewhere")
    os.mkdir(folder)
    copy = os.path.join(folder, AGENT_APP)
    shutil.copytree(world.agent_app, copy, symlinks=True)
    link = os.path.join(copy, "Contents/SharedSupport/Vantle Scan")
    os.remove(link)
    os.symlink(world.companion_app, link)
    require(os.path.isfile(os.path.join(link, "Contents/MacOS/VantleScan")), "the copy's companion link works")
    return os.path.join(copy, "Contents/MacOS/VantleAgent")


def companion_copy_elsewhere(world):
    folder = os.path.join(world.root, "elsewhere-scan")
    os.mkdir(folder)
    copy = os.path.join(folder, COMPANION_APP)
    shutil.copytree(world.companion_app, copy, symlinks=True)
    executable = os.path.join(copy, "Contents/MacOS/VantleScan")
    world.companion_exes.add(os.path.realpath(executable))
    return executable


def quit_by_sigterm(program, what):
    program.process.send_signal(signal.SIGTERM)
    status = program.wait(timeout=5)
    require(status == 0, "%s ends with status 0 on SIGTERM, not %s" % (what, status))


def refused(program, what, icons_before):
    """The program ends on its own with status 0, and the tray never holds
    more of the agent's icons than before it started."""
    most = icons_before
    deadline = time.monotonic() + START_OR_REFUSE
    while program.process.poll() is None:
        require(time.monotonic() < deadline, "%s still runs after %d s" % (what, START_OR_REFUSE))
        most = max(most, len(agent_icons()))
        time.sleep(0.05)
    status = program.wait(timeout=1)
    require(status == 0, "%s ends with status 0, not %s" % (what, status))
    require(most == icons_before, "%s docked no icon of its own (%d icons seen, %d before)"
            % (what, most, icons_before))


# --- the checks -------------------------------------------------------------

def start_with_scanner_plugged(world):
    """The agent with the simulated scanner installed and plugged in, its icon
    docked and ready: (agent, icon, seconds until the ready image showed)."""
    world.scanner("install")
    world.scanner("plug")
    agent = world.start_agent()
    icon = world.docked_icon(agent)
    return agent, icon, world.wait_for_image(icon, "ready", 10)


def icon_follows_scanner(world):
    agent, icon, took = start_with_scanner_plugged(world)
    world.save_shot("ready")
    print("docked at %r, ready image after %.1f s" % ((icon["x"], icon["y"], icon["w"], icon["h"]), took))

    world.scanner("unplug")
    took = world.wait_for_image(icon, "disabled", ONE_POLL)
    world.save_shot("unplugged")
    print("unplugged: disabled image after %.1f s" % took)

    world.scanner("plug")
    took = world.wait_for_image(icon, "ready", ONE_POLL)
    print("plugged: ready image after %.1f s" % took)
    require(len(agent_icons()) == 1, "one icon of the agent in the tray")
    quit_by_sigterm(agent, "the agent")


def menu_opens_on_click(world):
    agent, icon, _ = start_with_scanner_plugged(world)

    dc.click_centre(icon)
    menu = dc.wait_for_popup(AGENT_CLASS)
    require(menu["y"] >= icon["y"] and abs(menu["x"] - (icon["x"] + icon["w"] // 2)) < 40,
            "the menu opens at the icon: %r" % menu)
    shot = dc.wait_for_menu_drawn(menu)
    world.save_shot("menu")
    rows = dc.menu_rows(shot, menu)
    items, separators = dc.item_and_separator_rows(shot, menu)
    print("menu at %r: rows %r" % ((menu["x"], menu["y"], menu["w"], menu["h"]), rows))
    # With no settings file: the three fixed items, then the four default jobs.
    order = ["item" if row in items else "separator" for row in rows]
    require(order == ["item", "separator", "item", "item", "separator", "item", "separator", "item", "item", "item"],
            "the fixed items and the default jobs come in order: %r" % order)

    dc.key("Escape")
    dc.wait_for_no_popup(AGENT_CLASS)


def _write_solid_png(path, rgb, side=16):
    """A PNG of one opaque colour."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(rgb) * side for _ in range(side))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return path


def _open_menu(world, icon):
    dc.click_centre(icon)
    menu = dc.wait_for_popup(AGENT_CLASS)
    shot = dc.wait_for_menu_drawn(menu)
    return menu, shot


def _choose(menu, row):
    top, height = row
    dc.click(menu["x"] + menu["w"] // 2, top + height // 2)
    dc.wait_for_no_popup(AGENT_CLASS)


def _block(shot, menu, rgb):
    """Where a 16 x 16 block of exactly that colour lies in the menu."""
    box = shot.matching(rgb, area=(menu["x"], menu["y"], menu["w"], menu["h"]), tolerance=6)
    require(box is not None and box[2:] == (16, 16), "a 16 x 16 block of %r in the menu, not %r" % (rgb, box))
    return box


def menu_jobs_and_commands(world):
    art = os.path.join(world.root, "art")
    os.mkdir(art)
    red = _write_solid_png(os.path.join(art, "red.png"), (255, 0, 0))
    blue = _write_solid_png(os.path.join(art, "blue.png"), (0, 0, 255))
    world.companion_command("--clear-jobs")
    world.companion_command("--add-job", "Red job", "5", "1", "4", red)
    world.companion_command("--add-job", "Blue job", "7", "2", "4", blue)
    agent, icon, _ = start_with_scanner_plugged(world)

    menu, shot = _open_menu(world, icon)
    world.save_shot("jobs")
    rows = dc.menu_rows(shot, menu)
    items, _ = dc.item_and_separator_rows(shot, menu)
    order = ["item" if row in items else "separator" for row in rows]
    require(order == ["item", "separator", "item", "item", "separator", "item", "separator", "item"],
            "the fixed items, then the two jobs with a separator between them: %r" % order)

    # Each job's 37 x 16 image at its true size: the job's own image 21 points
    # right of the badge's place, the badge only for button 1.
    red_box, blue_box = _block(shot, menu, (255, 0, 0)), _block(shot, menu, (0, 0, 255))
    require(blue_box[0] == red_box[0] and blue_box[1] > red_box[1], "the two images line up: %r %r"
            % (red_box, blue_box))
    badge = png_image.read_rgba(os.path.join(world.agent_app, "Contents/Resources/16pix_device_button_white.png"))
    width, _, pixels = badge
    compared = 0
    for y in range(16):
        for x in range(16):
            r, g, b, a = pixels[y * width + x]
            if a == 255:
                on_screen = shot.pixel(red_box[0] - 21 + x, red_box[1] + y)
                require(all(abs(on_screen[c] - (r, g, b)[c]) <= 6 for c in range(3)),
                        "the badge's pixel %d,%d on the screen: %r, not %r" % (x, y, on_screen, (r, g, b)))
                compared += 1
    require(compared > 50, "the badge has opaque pixels to compare (%d)" % compared)
    background = shot.pixel(menu["x"] + 3, blue_box[1] + 8)
    require(shot.share_unlike(background, (blue_box[0] - 21, blue_box[1], 16, 16)) == 0,
            "no badge left of the button-2 job")

    def row_of(box):
        return next(r for r in rows if r[0] <= box[1] + 8 < r[0] + r[1])

    # Not running: the job is remembered and the companion launched with it.
    _choose(menu, row_of(red_box))
    world.wait_for_companion()
    _status_reply(world, "the status reply with launch type 1 (a job) and job 5", 1, 5)
    world.save_shot("launched-for-job")
    # Its window may open over the tray (where a desktop has no window manager).
    subprocess.run([dc.XDOTOOL, "search", "--sync", "--onlyvisible", "--class", "VantleScan", "windowmove", "%@",
                    "300", "150"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

    # Running: the job, the window and the version go to it as events.
    for row, event_id, parm in ((row_of(blue_box), "Scan", 7), (rows[3], "actW", 1), (rows[2], "verI", 1)):
        seen = len(world.events("received", event_id))
        menu, shot = _open_menu(world, icon)
        _choose(menu, row)
        world.wait_for_event("%s with Parm %d" % (event_id, parm),
                             lambda e, s=seen, i=event_id, p=parm: e.get("id") == i and e["params"].get("Parm") == p
                             and len(world.events("received", i)) > s, event_id=event_id)
    require(len(world.companions()) == 1, "still the one companion: %r" % world.companions())

    menu, shot = _open_menu(world, icon)
    _choose(menu, rows[0])
    status = agent.wait(timeout=10)
    require(status == 0, "the quit item ends the agent with status 0, not %s" % status)


def other_copies_refused(world):
    world.scanner("install")
    world.scanner("plug")
    first = world.start_agent()
    world.docked_icon(first)

    # Another copy of the agent, from another folder, gives way at once.
    second = world.start_agent(agent_copy_elsewhere(world))
    refused(second, "the agent's copy from another folder", 1)
    require(first.process.poll() is None, "the first agent still runs")
    require(len(agent_icons()) == 1, "still one icon of the agent in the tray: %r"
            % agent_icons())
    world.save_shot("copy-refused")
    quit_by_sigterm(first, "the first agent")
    dc.wait_until(lambda: not agent_icons(), 5, "the icon to leave the tray")

    # A companion running from another folder stops a new agent the same way.
    companion = world.start(companion_copy_elsewhere(world))
    world.wait_for_event("the companion copy to announce itself", lambda e: e.get("id") == "CkSt",
                         direction="sent")
    agent = world.start_agent()
    refused(agent, "an agent while a companion copy from another folder runs", 0)
    require(not agent_icons(), "no icon of the agent in the tray: %r" % agent_icons())
    require(companion.process.poll() is None, "the companion copy still runs")
    world.save_shot("companion-copy")


def copies_started_together(world):
    """Two copies started at the same moment: the later one gives way, never
    two icons in the tray (the earlier one may give way too, having seen the
    later one still running)."""
    world.scanner("install")
    world.scanner("plug")
    copy = agent_copy_elsewhere(world)
    first = world.start_agent()
    second = world.start_agent(copy)
    most = 0
    deadline = time.monotonic() + START_OR_REFUSE
    while second.process.poll() is None:
        require(time.monotonic() < deadline, "the later copy still runs after %d s" % START_OR_REFUSE)
        most = max(most, len(agent_icons()))
        time.sleep(0.02)
    status = second.wait(timeout=1)
    require(status == 0, "the later copy ends with status 0, not %s" % status)
    # The earlier copy docks, or ends having seen the later one.
    dc.wait_until(lambda: first.process.poll() is not None or agent_icons(), START_OR_REFUSE,
                  "the earlier copy to dock or to give way")
    most = max(most, len(agent_icons()))
    require(most <= 1, "never two icons of the agent in the tray (%d seen)" % most)
    if first.process.poll() is None:
        quit_by_sigterm(first, "the earlier copy")
    else:
        require(first.wait(timeout=1) == 0, "the earlier copy, giving way too, ends with status 0")


def second_start_hands_over(world):
    """The same agent started again in its session (its menu entry chosen
    while it runs, or the login item and the menu at once): the new process
    asks the running one to come forward and ends with status 0; one icon
    all along, and the running agent says it was opened again."""
    world.scanner("install")
    world.scanner("plug")
    first = world.start_agent(with_stderr=True)
    world.docked_icon(first)
    for attempt in (1, 2):
        second = world.start_agent(with_stderr=True)
        refused(second, "start %d of the agent while it runs" % (attempt + 1), 1)
        require(second.saw(r"VantleAgent: runs already in this session \(pid %d\).*" % first.process.pid),
                "the second start names the running agent: %r" % second.lines)
        first.expect(r"VantleAgent: opened again while running.*", timeout=START_OR_REFUSE)
        require(first.process.poll() is None, "the running agent still runs")
    require(len(agent_icons()) == 1, "one icon of the agent in the tray: %r" % agent_icons())

    # Its version and usage are answered without a second agent, and without a display.
    env = dict(world.env)
    env.pop("DISPLAY", None)
    for option, expected in (("--version", "VantleAgent "), ("--help", "usage: VantleAgent")):
        answer = subprocess.run([world.agent_exe, option], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=10, check=False)
        require(answer.returncode == 0 and answer.stdout.startswith(expected) and not answer.stderr,
                "%s answers on standard output: %r" % (option, answer))
    require(len(agent_icons()) == 1, "still one icon after --version and --help: %r" % agent_icons())
    quit_by_sigterm(first, "the agent")


def same_agent_started_together(world):
    """The login item and the menu entry at the same moment: one of the two
    hands over to the other, whichever holds the agent's bus name; one agent
    runs and one icon docks."""
    world.scanner("install")
    world.scanner("plug")
    pair = [world.start_agent(), world.start_agent()]
    deadline = time.monotonic() + 2 * START_OR_REFUSE
    most = 0
    while all(agent.process.poll() is None for agent in pair):
        require(time.monotonic() < deadline, "both agents still run after %d s" % (2 * START_OR_REFUSE))
        most = max(most, len(agent_icons()))
        time.sleep(0.05)
    ended = next(agent for agent in pair if agent.process.poll() is not None)
    running = next(agent for agent in pair if agent is not ended)
    require(ended.wait(timeout=1) == 0, "the one that handed over ends with status 0")
    world.docked_icon(running)
    most = max(most, len(agent_icons()))
    require(most == 1, "never two icons of the agent in the tray (%d seen)" % most)
    quit_by_sigterm(running, "the agent that stayed")


def _status_reply(world, what, launch_type, data):
    def matches(event):
        text = event["params"].get("Rtrn")
        if not isinstance(text, str):
            return False
        try:
            answer = plistlib.loads(text.encode("utf-8"))
        except Exception:  # noqa: BLE001 -- any unreadable answer is simply not the one awaited
            return False
        return answer.get("KIVCom_LaunchType") == launch_type and answer.get("KIVCom_DataForScan") == data

    return world.wait_for_event(what, matches, direction="reply")


def _connect_event(world, what, parm, button, launched=None, after=0):
    def matches(event):
        p = event["params"]
        return (event.get("class") == COMPANION_CLASS and p.get("Parm") == parm and p.get("PmSt") == button
                and (launched is None or p.get("PmLa") == launched))

    def found():
        return next((e for e in world.events("received", "Cnct")[after:] if matches(e)), None)

    try:
        return dc.wait_until(found, START_OR_REFUSE, what)
    except dc.CheckFailed as failure:
        raise dc.CheckFailed("%s; the companion logged %r" % (failure, world.events())) from None


def button_launches_companion(world):
    agent, icon, _ = start_with_scanner_plugged(world)
    require(not world.companions(), "no companion runs before the button")

    world.scanner("press", "1")
    pids = world.wait_for_companion()
    require(len(pids) == 1, "one companion launched, not %r" % pids)
    _status_reply(world, "the status reply with launch type 2 and data 1", 2, 1)
    world.save_shot("companion-launched")

    seen = len(world.events("received", "Cnct"))
    world.scanner("release")
    _connect_event(world, "Cnct with Parm 0, PmSt 0, PmLa 1 after the release", 0, 0, 1, after=seen)

    seen = len(world.events("received", "Cnct"))
    world.companion_command("--send-button", "4")
    _connect_event(world, "Cnct with PmSt 4 back from the agent", 0, 4, after=seen)
    world.save_shot("button-4-back")
    require(world.companions() == pids, "still the one companion: %r" % world.companions())


def plug_launches_companion(world):
    world.companion_command("--set", "start-on-connect", "1")
    require("start-on-connect 1" in world.companion_command("--settings").splitlines(),
            "the companion keeps the flag in its settings file")
    world.scanner("install")
    world.scanner("unplug")
    agent = world.start_agent()
    icon = world.docked_icon(agent)
    world.wait_for_image(icon, "disabled", 10)
    require(not world.companions(), "no companion runs while unplugged")

    world.scanner("plug")
    world.wait_for_companion()
    world.wait_for_event("the companion's status query", lambda e: e.get("id") == "CkSt", direction="sent")
    world.save_shot("plugged")


def plugin_installed_while_running(world):
    world.scanner("plug")
    agent = world.start_agent()
    icon = world.docked_icon(agent)
    world.wait_for_image(icon, "disabled", 10)
    world.save_shot("no-plugin")

    world.scanner("install")
    took = world.wait_for_image(icon, "ready", ONE_POLL)
    world.save_shot("plugin-installed")
    print("plug-in installed: ready image after %.1f s" % took)


# --- login items ------------------------------------------------------------

SYSTEM_EVENTS_APP = "System Events.app"


def install_system_events(world):
    """The stand-in copied where the agent looks for applications; not running."""
    folder = os.path.join(world.env["XDG_DATA_HOME"], "vantle", "Applications")
    os.makedirs(folder, exist_ok=True)
    installed = os.path.join(folder, SYSTEM_EVENTS_APP)
    shutil.copytree(os.path.join(world.bundles, SYSTEM_EVENTS_APP), installed, symlinks=True)
    return os.path.join(installed, "Contents/MacOS/SystemEvents")


def pids_of(world, executable):
    """Live processes of this check (by its home) running `executable`."""
    home = ("HOME=" + world.env["HOME"]).encode()
    wanted = os.path.realpath(executable)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if exe == wanted and home in environ and alive(int(entry)):
            pids.append(int(entry))
    return pids


def autostart_folder(world):
    return os.path.join(world.env["XDG_CONFIG_HOME"], "autostart")


def autostart_entries(world):
    """File name -> contents of the user's autostart entries."""
    folder = autostart_folder(world)
    entries = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), "rb") as f:
            entries[name] = f.read()
    return entries


def login_entry_of(world, bundle):
    """The name of the entry whose item is `bundle`, or None."""
    key = ("X-Vantle-Login-Path=" + bundle + "\n").encode()
    return next((name for name, text in autostart_entries(world).items() if key in text), None)


def write_foreign_entries(world, old_copy):
    """An entry of another program, and a login item of a gone copy of the agent."""
    folder = autostart_folder(world)
    os.makedirs(folder, exist_ok=True)
    foreign = os.path.join(folder, "foreign.desktop")
    with open(foreign, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Foreign\nExec=/bin/true --from-autostart\n"
                "# kept byte for byte\n")
    with open(os.path.join(folder, "vantle-login-item-7.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vantle Agent\nExec=/bin/true\n"
                "X-Vantle-Login-Path=%s\nX-Vantle-Login-Hidden=false\nX-Vantle-Login-Order=7\n" % old_copy)
    with open(foreign, "rb") as f:
        return foreign, f.read()


def list_login_items(world, system_events_exe):
    result = subprocess.run([system_events_exe, "--list"], env=world.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)
    require(result.returncode == 0, "SystemEvents --list failed: %s" % result.stderr.strip())
    return result.stdout


def login_item_in_autostart(world):
    system_events = install_system_events(world)
    old_copy = os.path.join(world.root, "old", AGENT_APP)
    foreign, foreign_bytes = write_foreign_entries(world, old_copy)
    require(not pids_of(world, system_events), "System Events does not run yet")

    agent, _, _ = start_with_scanner_plugged(world)
    entry = dc.wait_until(lambda: login_entry_of(world, world.agent_app), START_OR_REFUSE,
                          "the agent's autostart entry")
    require(pids_of(world, system_events), "the agent launched System Events")
    require(login_entry_of(world, old_copy) is None, "the old copy's login item is gone as junk")
    listing = list_login_items(world, system_events)
    print(listing)
    require(world.agent_app in listing and "/bin/true" in listing, "the listing shows the agent and the foreign item")
    entry_file = os.path.join(autostart_folder(world), entry)
    check = subprocess.run(["desktop-file-validate", entry_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    require(check.returncode == 0 and not check.stdout.strip(), "the entry is valid: %s" % check.stdout)

    # The autostart runner starts the agent from its entry, as at login.
    dry = subprocess.run(["dex", "-a", "-d", "-s", autostart_folder(world)], env=world.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=20)
    require(world.agent_exe in dry.stdout, "dex would start the agent: %s" % dry.stdout)
    quit_by_sigterm(agent, "the agent")
    require(login_entry_of(world, world.agent_app), "the entry stays when the agent quits")
    dex = subprocess.Popen(["dex", "-a", "-s", autostart_folder(world)], env=world.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dex.wait(timeout=20)
    started = dc.wait_until(lambda: pids_of(world, world.agent_exe), START_OR_REFUSE, "the agent started by dex")
    icon = dc.wait_until(lambda: next(iter(agent_icons()), None), 10, "the icon of the agent dex started")

    # Turned off in the settings: the next settings read (the next opening of
    # the menu) removes the entry and nothing else.
    world.companion_command("--set", "login", "0")
    dc.click_centre(icon)
    dc.wait_for_popup(AGENT_CLASS)
    dc.wait_until(lambda: login_entry_of(world, world.agent_app) is None, START_OR_REFUSE,
                  "the entry removed after the settings turned it off")
    dc.key("Escape")
    dc.wait_for_no_popup(AGENT_CLASS)
    for pid in started:
        os.kill(pid, signal.SIGTERM)
    with open(foreign, "rb") as f:
        require(f.read() == foreign_bytes, "the foreign entry is unchanged")
    require(sorted(autostart_entries(world)) == ["foreign.desktop"], "nothing else is left: %r"
            % sorted(autostart_entries(world)))
    for pid in pids_of(world, system_events):
        os.kill(pid, signal.SIGTERM)


def system_events_killed_mid_conversation(world):
    system_events = install_system_events(world)
    foreign, foreign_bytes = write_foreign_entries(world, os.path.join(world.root, "old", AGENT_APP))
    agent, _, _ = start_with_scanner_plugged(world)
    dc.wait_until(lambda: login_entry_of(world, world.agent_app), START_OR_REFUSE, "the agent's autostart entry")
    server = dc.wait_until(lambda: pids_of(world, system_events), START_OR_REFUSE, "System Events")[0]
    quit_by_sigterm(agent, "the agent")
    before = autostart_entries(world)

    # System Events hangs; the next agent asks it for the login items as it
    # starts, and System Events dies while the agent waits.
    os.kill(server, signal.SIGSTOP)
    try:
        agent = world.start_agent()
        time.sleep(2)
        require(agent.process.poll() is None, "the agent waits")
    finally:
        os.kill(server, signal.SIGKILL)
    # The wait ends at once: the agent goes on and launches a new System Events.
    dc.wait_until(lambda: [pid for pid in pids_of(world, system_events) if pid != server], START_OR_REFUSE,
                  "a new System Events")
    world.docked_icon(agent)
    require(agent.process.poll() is None, "the agent keeps running")
    require(autostart_entries(world) == before, "every entry is intact")
    with open(foreign, "rb") as f:
        require(f.read() == foreign_bytes, "the foreign entry is unchanged")
    quit_by_sigterm(agent, "the agent")
    for pid in pids_of(world, system_events):
        os.kill(pid, signal.SIGTERM)

# --- another login of the same user ----------------------------------------

class AnotherSession:
    """A second login of the same user beside the check's: its own session
    bus, runtime folder, home and XDG folders; no display of its own (its
    programs draw offscreen). What it starts is ended with the check."""

    def __init__(self, world):
        self.world = world
        root = os.path.join(world.root, "another-session")
        os.mkdir(root, 0o700)
        self.env = dict(world.env)
        for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                    "XDG_RUNTIME_DIR"):
            path = os.path.join(root, var.lower())
            os.mkdir(path, 0o700)
            self.env[var] = path
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        bus = dc.Program(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:dir=" + self.env["XDG_RUNTIME_DIR"]], env=self.env)
        world.programs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.expect(r"unix:.*")
        require(self.env["DBUS_SESSION_BUS_ADDRESS"] != world.env["DBUS_SESSION_BUS_ADDRESS"], "a bus of its own")

    def start(self, executable):
        program = dc.Program([executable], env=self.env)
        self.world.programs.append(program)
        return program

    def events(self):
        path = os.path.join(self.env["XDG_STATE_HOME"], "vantle", "companion-events.jsonl")
        try:
            with open(path, "rb") as f:
                return [json.loads(line) for line in f.read().split(b"\n")[:-1]]
        except FileNotFoundError:
            return []


def companion_in_another_session(world):
    """The same user logged in twice. The other session runs, from the very
    bundles this check uses, the companion and System Events, and a copy of
    the agent from another folder. This session's agent counts none of them:
    it starts (no other copy of it runs here), it keeps its login item
    through a System Events of its own, and a button press launches a
    companion of its own."""
    system_events = install_system_events(world)
    other = AnotherSession(world)
    other_companion = other.start(world.companion_exe)
    other.start(system_events)
    dc.wait_until(lambda: [e for e in other.events() if e.get("id") == "CkSt"], START_OR_REFUSE,
                  "the other session's companion to announce itself")
    other_agent = other.start(agent_copy_elsewhere(world))
    require(not world.companions(), "no companion runs in this session")

    agent, _, _ = start_with_scanner_plugged(world)
    dc.wait_until(lambda: login_entry_of(world, world.agent_app), START_OR_REFUSE,
                  "the agent's autostart entry, through a System Events of this session")
    require(pids_of(world, system_events), "a System Events of this session runs")

    world.scanner("press", "1")
    pids = world.wait_for_companion()
    require(len(pids) == 1, "one companion launched in this session, not %r" % pids)
    _status_reply(world, "the status reply with launch type 2 and data 1", 2, 1)
    world.scanner("release")

    quit_by_sigterm(agent, "the agent")
    for program, what in ((other_companion, "companion"), (other_agent, "agent")):
        require(program.process.poll() is None, "the other session's %s still runs" % what)
    for pid in pids_of(world, system_events):
        os.kill(pid, signal.SIGTERM)


CHECKS = {f.__name__: f for f in (icon_follows_scanner, menu_opens_on_click, menu_jobs_and_commands,
                                  other_copies_refused, copies_started_together, second_start_hands_over,
                                  same_agent_started_together,
                                  companion_in_another_session,
                                  button_launches_companion, plug_launches_companion,
                                  plugin_installed_while_running, login_item_in_autostart,
                                  system_events_killed_mid_conversation)}

def run(checks, world_class=None):
    """Runs the check named on the command line in a world of its own."""
    if len(sys.argv) != 4 or sys.argv[1] not in checks:
        sys.exit("usage: %s {%s} BUNDLES_DIR BIN_DIR" % (sys.argv[0], "|".join(checks)))
    world = (world_class or World)(sys.argv[2], sys.argv[3], sys.argv[1])
    try:
        checks[sys.argv[1]](world)
    except dc.CheckFailed as failure:
        world.save_shot("failed")
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    finally:
        world.close()
    print("passed")


if __name__ == "__main__":
    run(CHECKS)
