"""Screen tests of the host backend's tray icon and menu, with the tray probe
(tests/host/tray_probe.cpp). Run inside scripts/desktop-session.sh:

    tray_screen_test.py CHECK PROBE

CHECK is one of the functions below. Screenshots are left in
$VANTLE_SCREENSHOTS when it is set.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_checks as dc  # noqa: E402

PROBE_CLASS = "tray_probe"
MAGENTA = (255, 0, 255)
BLUE = (0, 0, 255)
RED = (255, 0, 0)


def shot_path(name):
    folder = dc.screenshot_folder()
    return os.path.join(folder, name + ".png") if folder else None


def require(condition, message):
    if not condition:
        raise dc.CheckFailed(message)


def docked_icon(probe):
    """The probe's icon once it is docked and drawn in the tray."""
    probe.expect("ready")
    icon = dc.wait_for_tray_icon(PROBE_CLASS)
    require(icon["y"] + icon["h"] <= dc.PANEL_HEIGHT, "the icon lies in the tray panel: %r" % icon)

    def drawn():
        shot = dc.screenshot()
        box = shot.matching(MAGENTA, (icon["x"], icon["y"], icon["w"], icon["h"]))
        return (shot, box) if box and box[2] >= 20 and box[3] >= 20 else None

    shot, box = dc.wait_until(drawn, 10, "the magenta icon on the screen")
    # Nowhere else on the screen: it is the docked icon that shows.
    require(shot.matching(MAGENTA, (0, dc.PANEL_HEIGHT, shot.width, shot.height - dc.PANEL_HEIGHT)) is None,
            "magenta below the panel")
    return icon, box


def tray_docks_and_menu_acts(probe_path):
    probe = dc.Program([probe_path])
    try:
        icon, box = docked_icon(probe)
        probe.expect("timer-fired")
        dc.screenshot(shot_path("tray-docked"))
        print("icon docked at %r, magenta %r" % ((icon["x"], icon["y"], icon["w"], icon["h"]), box))

        # A plain left click opens the menu, as on a menu bar.
        dc.click_centre(icon)
        probe.expect("menu-opened")
        menu = dc.wait_for_popup(PROBE_CLASS)
        require(menu["y"] >= icon["y"] and abs(menu["x"] - (icon["x"] + icon["w"] // 2)) < 40,
                "the menu opens at the icon: %r" % menu)
        dc.wait_for_menu_drawn(menu)
        shot = dc.screenshot(shot_path("menu-open"))
        items, separators = dc.item_and_separator_rows(shot, menu)
        print("menu at %r: item rows %r, separators %r" % ((menu["x"], menu["y"], menu["w"], menu["h"]), items,
                                                           separators))
        require(len(items) == 3 and len(separators) == 1, "three items and a separator")
        require(items[1][0] < separators[0][0] < items[2][0], "the separator lies between Beta and Gamma")

        # Choosing the first item ("Alpha") runs its action after the menu closed.
        dc.click(menu["x"] + menu["w"] // 2, items[0][0] + items[0][1] // 2)
        probe.expect("ticks-during-menu 0")
        probe.expect("chosen 1")
        probe.expect("will-terminate")
        status = probe.wait()
        require(status == 0, "the probe ends with status 0, not %s" % status)
        require(not probe.saw("chosen [23]"), "only the first item ran")
    finally:
        probe.stop()


def wide_menu_image(probe_path):
    probe = dc.Program([probe_path, "--wide-image"])
    try:
        icon, _ = docked_icon(probe)

        # A right click opens the same menu.
        dc.click_centre(icon, button=3)
        probe.expect("menu-opened")
        menu = dc.wait_for_popup(PROBE_CLASS)
        area = (menu["x"], menu["y"], menu["w"], menu["h"])

        def image_drawn():
            shot = dc.screenshot()
            blue, red = shot.matching(BLUE, area), shot.matching(RED, area)
            return (blue, red) if blue and red else None

        blue, red = dc.wait_until(image_drawn, 5, "the item's image in the menu")
        dc.screenshot(shot_path("menu-wide-image"))
        print("image drawn at blue %r red %r" % (blue, red))
        require(blue[2] + red[2] == 37 and blue[3] == 16 and red[3] == 16,
                "the 37x16 image is drawn at its real size: blue %r red %r" % (blue, red))

        # Dismissed without a choice: nothing runs; the next opening asks again.
        dc.key("Escape")
        dc.wait_for_no_popup(PROBE_CLASS)
        dc.click_centre(icon)
        probe.expect("menu-opened")
        dc.wait_for_popup(PROBE_CLASS)
        require(not probe.saw("chosen .*"), "nothing chosen by Escape")

        # The keyboard reaches the last item ("Gamma", past the separator).
        dc.key("Up")
        dc.key("Return")
        probe.expect("chosen 3")
        require(probe.wait() == 0, "the probe ends with status 0")
    finally:
        probe.stop()


CHECKS = {f.__name__: f for f in (tray_docks_and_menu_acts, wide_menu_image)}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKS:
        sys.exit("usage: %s {%s} PROBE" % (sys.argv[0], "|".join(CHECKS)))
    try:
        CHECKS[sys.argv[1]](sys.argv[2])
    except dc.CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    print("passed")
