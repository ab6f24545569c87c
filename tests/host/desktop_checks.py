"""Checks of what a person sees on a private desktop (scripts/desktop-session.sh).

Reusable by any screen test: run a program and follow its output, find a
tray icon docked in the tray, click it, find the menu it opens, take
screenshots and read their pixels. Everything runs the X tools in /usr/bin
directly (no shell) and waits on conditions with time-outs.
"""

import os
import queue
import re
import subprocess
import threading
import time

IMPORT = "/usr/bin/import"
XDOTOOL = "/usr/bin/xdotool"
XWININFO = "/usr/bin/xwininfo"

# The tray panel of scripts/desktop-session.sh: a flat colour along the top.
PANEL_HEIGHT = 30
PANEL_COLOUR = (0x20, 0x20, 0x20)


class CheckFailed(AssertionError):
    pass


def wait_until(condition, timeout, what):
    """The first true value of condition(), polled until timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CheckFailed("timed out waiting for " + what)
        time.sleep(0.05)


def _run(args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, check=False, text=True)
    if check and result.returncode != 0:
        raise CheckFailed("%s failed: %s" % (args[0], result.stderr.strip()))
    return result.stdout


# --- programs under test ----------------------------------------------------

class Program:
    """A program whose stdout lines are collected as they come."""

    def __init__(self, args, env=None, with_stderr=False):
        """with_stderr: the program's standard error (its log) is read along with its output."""
        self.lines = []
        self._queue = queue.Queue()
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT if with_stderr else None,
                                        env=env, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def expect(self, pattern, timeout=10):
        """The next unread line matching the regular expression; the lines
        read on the way are kept in self.lines."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CheckFailed("no line like %r; got %r" % (pattern, self.lines))
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise CheckFailed("program ended (status %s) before %r; got %r"
                                  % (self.process.wait(), pattern, self.lines))
            self.lines.append(line)
            if re.fullmatch(pattern, line):
                return line

    def saw(self, pattern):
        """Whether a line already read matches."""
        return any(re.fullmatch(pattern, line) for line in self.lines)

    def wait(self, timeout=10):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired as error:
            raise CheckFailed("program did not end in time") from error
        self._reader.join(timeout=2)
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        return status

    def stop(self):
        """Ends the program if it still runs (by its pid)."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# --- windows ----------------------------------------------------------------

_TREE_LINE = re.compile(
    r'^(?P<indent>\s*)(?P<id>0x[0-9a-f]+) (?:"(?P<name>[^"]*)"|\(has no name\)): '
    r'\((?P<cls>[^)]*)\)\s+(?P<w>\d+)x(?P<h>\d+)[+-]-?\d+[+-]-?\d+\s+\+(?P<x>-?\d+)\+(?P<y>-?\d+)')


def _tree_text():
    """xwininfo's tree. A window that goes away while the tree is read makes
    xwininfo fail; the reading is simply taken again."""
    for attempt in range(5):
        result = subprocess.run([XWININFO, "-root", "-tree"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, check=False, text=True)
        if result.returncode == 0:
            return result.stdout
        if attempt == 4:
            raise CheckFailed("%s failed: %s" % (XWININFO, result.stderr.strip()))
        time.sleep(0.05)
    return ""


def window_tree():
    """Every window below the root: dicts with id, name, classes, x, y, w, h
    (absolute), depth and the ids of its ancestors."""
    windows = []
    stack = []  # (indent, id)
    for line in _tree_text().splitlines():
        match = _TREE_LINE.match(line)
        if not match:
            continue
        indent = len(match.group("indent"))
        while stack and stack[-1][0] >= indent:
            stack.pop()
        windows.append({
            "id": int(match.group("id"), 16),
            "name": match.group("name") or "",
            "classes": re.findall(r'"([^"]*)"', match.group("cls")),
            "x": int(match.group("x")), "y": int(match.group("y")),
            "w": int(match.group("w")), "h": int(match.group("h")),
            "depth": len(stack),
            "ancestors": [wid for _, wid in stack],
        })
        stack.append((indent, int(match.group("id"), 16)))
    return windows


def tray_icons(wm_class=None):
    """Icon windows docked in the tray (embedded below the tint2 panel),
    optionally only those of one WM_CLASS."""
    windows = window_tree()
    panels = {w["id"] for w in windows if "tint2" in w["classes"] or w["name"] == "tint2"}
    icons = []
    for w in windows:
        if not panels.intersection(w["ancestors"]) or not w["classes"]:
            continue
        if wm_class is None or wm_class in w["classes"]:
            icons.append(w)
    return icons


def wait_for_tray_icon(wm_class, timeout=10):
    return wait_until(lambda: next(iter(tray_icons(wm_class)), None), timeout,
                      "a tray icon of class " + wm_class)


def visible_windows(wm_class):
    """Mapped windows of a WM_CLASS, with their geometry (xdotool)."""
    out = _run([XDOTOOL, "search", "--onlyvisible", "--class", wm_class], check=False)
    result = []
    for wid in out.split():
        geometry = _run([XDOTOOL, "getwindowgeometry", "--shell", wid], check=False)
        values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
        try:
            result.append({"id": int(wid), "x": int(values["X"]), "y": int(values["Y"]),
                           "w": int(values["WIDTH"]), "h": int(values["HEIGHT"])})
        except (KeyError, ValueError):
            continue
    return result


def popup_menus(wm_class, min_size=30):
    """Visible windows of the class outside the tray that are big enough to
    be a menu (the tray icon itself and 1x1 helper windows are left out)."""
    docked = {w["id"] for w in tray_icons(wm_class)}
    return [w for w in visible_windows(wm_class)
            if w["id"] not in docked and w["w"] >= min_size and w["h"] >= min_size / 2]


def wait_for_popup(wm_class, timeout=10):
    return wait_until(lambda: next(iter(popup_menus(wm_class)), None), timeout,
                      "a menu of class " + wm_class)


def wait_for_no_popup(wm_class, timeout=10):
    wait_until(lambda: not popup_menus(wm_class), timeout, "the menu to close")


# --- input ------------------------------------------------------------------

def click(x, y, button=1):
    # One request stream keeps the order; --sync would wait for a motion that
    # never comes when the pointer is there already.
    _run([XDOTOOL, "mousemove", str(x), str(y), "click", str(button)])


def click_centre(window, button=1):
    click(window["x"] + window["w"] // 2, window["y"] + window["h"] // 2, button)


def key(*names):
    _run([XDOTOOL, "key"] + list(names))


def move_window(window, x, y):
    """Asks the window manager to move the window, as a pager or a drag does."""
    _run([XDOTOOL, "windowmove", str(window["id"]), str(x), str(y)])


def activate_window(window):
    _run([XDOTOOL, "windowactivate", str(window["id"])])


# --- screenshots ------------------------------------------------------------

class Screenshot:
    def __init__(self, width, height, rgb):
        self.width, self.height, self._rgb = width, height, rgb

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise CheckFailed("pixel %d,%d lies off the screen" % (x, y))
        i = (y * self.width + x) * 3
        return tuple(self._rgb[i:i + 3])

    def matching(self, colour, area=None, tolerance=40):
        """The bounding box (x, y, w, h) of pixels within tolerance of colour,
        in area (x, y, w, h) or the whole screen; None when there are none."""
        x0, y0, w, h = area or (0, 0, self.width, self.height)
        x0, y0 = max(x0, 0), max(y0, 0)
        x1, y1 = min(x0 + w, self.width), min(y0 + h, self.height)
        found = None
        for y in range(y0, y1):
            for x in range(x0, x1):
                p = self.pixel(x, y)
                if all(abs(p[c] - colour[c]) <= tolerance for c in range(3)):
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
        if found is None:
            return None
        return (found[0], found[1], found[2] - found[0] + 1, found[3] - found[1] + 1)

    def share_unlike(self, colour, area, tolerance=8):
        """The share of pixels in area that differ from colour."""
        x0, y0, w, h = area
        total = differing = 0
        for y in range(max(y0, 0), min(y0 + h, self.height)):
            for x in range(max(x0, 0), min(x0 + w, self.width)):
                total += 1
                p = self.pixel(x, y)
                if any(abs(p[c] - colour[c]) > tolerance for c in range(3)):
                    differing += 1
        return differing / total if total else 0.0


def menu_rows(shot, menu, inset=3, tolerance=24):
    """The horizontal bands inside a menu window that hold something other
    than its background: a list of (top, height), top first. Text rows are a
    few pixels high, a separator line one or two. Only the one-pixel border is
    left out at the top and bottom: a last separator sits right above it."""
    x0, x1 = menu["x"] + inset, menu["x"] + menu["w"] - inset
    background = shot.pixel(x0, menu["y"] + inset)
    bands, start = [], None
    for y in range(menu["y"] + 1, menu["y"] + menu["h"] - 1):
        busy = any(any(abs(p - b) > tolerance for p, b in zip(shot.pixel(x, y), background))
                   for x in range(x0, x1))
        if busy and start is None:
            start = y
        elif not busy and start is not None:
            bands.append((start, y - start))
            start = None
    if start is not None:
        bands.append((start, menu["y"] + menu["h"] - 1 - start))
    return bands


def wait_for_menu_drawn(menu, timeout=5):
    """A screenshot once the menu window shows more than its background."""
    area = (menu["x"], menu["y"], menu["w"], menu["h"])

    def drawn():
        shot = screenshot()
        background = shot.pixel(menu["x"] + 3, menu["y"] + 3)
        return shot if shot.share_unlike(background, area) > 0.02 else None

    return wait_until(drawn, timeout, "the menu's items to be drawn")


def item_and_separator_rows(shot, menu):
    """(item rows, separator rows) of a menu, told apart by their height."""
    rows = menu_rows(shot, menu)
    return [r for r in rows if r[1] > 2], [r for r in rows if r[1] <= 2]


def screenshot(save_as=None):
    """The whole screen; also written to save_as (any format import knows)."""
    data = subprocess.run([IMPORT, "-window", "root", "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, check=False).stdout
    fields = []
    pos = 0
    while len(fields) < 4:  # P6, width, height, maxval; comments may come between
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise CheckFailed("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    shot = Screenshot(width, height, data[pos:pos + width * height * 3])
    if save_as:
        subprocess.run([IMPORT, "-window", "root", save_as], stdin=subprocess.DEVNULL, check=False)
    return shot


def screenshot_folder():
    """Where tests leave their screenshots for people: $VANTLE_SCREENSHOTS, if set."""
    folder = os.environ.get("VANTLE_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
    return folder


def icon_on_screen(icon, shot=None, background=PANEL_COLOUR):
    """The share of the icon window's pixels that are not the tray's background."""
    shot = shot or screenshot()
    return shot.share_unlike(background, (icon["x"], icon["y"], icon["w"], icon["h"]))
