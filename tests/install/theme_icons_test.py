#!/usr/bin/env python3
"""The application icon as the package installs it for the icon theme:
every usual hicolor size, each PNG exactly that many pixels a side and not
empty, and a scalable SVG that is well-formed with a 128 x 128 view box.

    theme_icons_test.py HICOLOR_FOLDER ICON_NAME
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("no PNG")
    return struct.unpack(">II", head[16:24])


def main():
    folder, name = sys.argv[1], sys.argv[2]
    failures = []
    for side in SIZES:
        path = os.path.join(folder, "%dx%d" % (side, side), "apps", name + ".png")
        try:
            size = png_size(path)
        except (OSError, ValueError) as error:
            failures.append("%s: %s" % (path, error))
            continue
        if size != (side, side):
            failures.append("%s is %dx%d" % (path, size[0], size[1]))
    svg = os.path.join(folder, "scalable", "apps", name + ".svg")
    try:
        root = ET.parse(svg).getroot()
        if root.tag != "{http://www.w3.org/2000/svg}svg" or root.get("viewBox") != "0 0 128 128" or len(root) < 5:
            failures.append("%s: not the icon's drawing: %s %r" % (svg, root.tag, root.attrib))
    except (OSError, ET.ParseError) as error:
        failures.append("%s: %s" % (svg, error))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
