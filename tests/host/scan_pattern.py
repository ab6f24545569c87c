"""The SANE test backend's page (tools/sane-test-backend/scan_pattern.h):
4 x 3 solid cells, the colours shifted by one cell on every page."""

COLOURS = [(230, 30, 30), (30, 200, 40), (40, 60, 220), (240, 240, 240), (20, 20, 20), (240, 200, 30),
           (30, 200, 210), (200, 40, 200), (128, 128, 128), (120, 60, 20), (250, 150, 150), (20, 100, 60)]


def colour(column, row, page):
    return COLOURS[(row * 4 + column + page) % 12]


def grey(rgb):
    return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) // 1000


def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM (P6) or PGM (P5), 8 bits."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    kind, width, height, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if kind not in (b"P5", b"P6") or top != 255:
        raise ValueError("not an 8-bit PPM/PGM: %r" % fields)
    pixels = data[at + 1:]
    if kind == b"P5":
        pixels = bytes(b for v in pixels for b in (v, v, v))
    return width, height, pixels


def mismatches(width, height, stride, rgb, page, is_grey, tolerance):
    """Cells whose centre differs from the pattern by more than the tolerance
    in a channel: a list of (column, row, seen, wanted). The page may be
    wider than the pattern (`stride` pixels a row); the pattern is at its
    top left."""
    bad = []
    for row in range(3):
        for column in range(4):
            x = (2 * column + 1) * width // 8
            y = (2 * row + 1) * height // 6
            i = (y * stride + x) * 3
            seen = tuple(rgb[i:i + 3])
            wanted = colour(column, row, page)
            if is_grey:
                wanted = (grey(wanted),) * 3
            if any(abs(a - b) > tolerance for a, b in zip(seen, wanted)):
                bad.append((column, row, seen, wanted))
    return bad
