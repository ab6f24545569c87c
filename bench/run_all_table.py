"""Turns the raw figures run-all.sh collected ("KEY VALUE" per round, in
run order) into one Markdown table: figure, ours, peer, ratio, goal, met.
Medians with their ranges over the rounds; a ratio is the median (and range)
of the per-round ratios of rounds that ran side by side.

    run_all_table.py RAW_FILE
"""

import collections
import statistics
import sys

# figure, ours key, peer key, unit, goal: ("ratio", op, limit) on ours/peer,
# ("value", op, limit) on ours alone, or None for a row shown for comparison.
ROWS = [
    ("settings read, 4 jobs, XML / plistlib.load", "settings.ours.xml.4", "settings.peer.xml.4", "µs",
     ("ratio", "<=", 0.5)),
    ("settings read, 20 jobs, XML / plistlib.load", "settings.ours.xml.20", "settings.peer.xml.20", "µs",
     ("ratio", "<=", 0.5)),
    ("settings read, 200 jobs, XML / plistlib.load", "settings.ours.xml.200", "settings.peer.xml.200", "µs",
     ("ratio", "<=", 0.5)),
    ("settings read, 4 jobs, binary / plistlib.load", "settings.ours.binary.4", "settings.peer.binary.4", "µs",
     ("ratio", "<=", 0.5)),
    ("settings read, 20 jobs, binary / plistlib.load", "settings.ours.binary.20", "settings.peer.binary.20", "µs",
     ("ratio", "<=", 0.5)),
    ("settings read, 200 jobs, binary / plistlib.load", "settings.ours.binary.200", "settings.peer.binary.200",
     "µs", ("ratio", "<=", 0.5)),
    ("(settings read, 20 jobs, XML / plistlib.load: instructions, callgrind)", "settings.count.ours.xml.20",
     "settings.count.peer.xml.20", "instr", None),
    ("(settings read, 200 jobs, XML / plistlib.load: instructions, callgrind)", "settings.count.ours.xml.200",
     "settings.count.peer.xml.200", "instr", None),
    ("(settings read, 20 jobs, binary / plistlib.load: instructions, callgrind)", "settings.count.ours.binary.20",
     "settings.count.peer.binary.20", "instr", None),
    ("(settings read, 200 jobs, binary / plistlib.load: instructions, callgrind)", "settings.count.ours.binary.200",
     "settings.count.peer.binary.200", "instr", None),
    ("typedstream decode throughput, valid samples / node-typedstream (the ones it decodes)", "ts.ours", "ts.peer",
     "MB/s", ("ratio", ">=", 30)),
    ("typedstream decode throughput, only the samples both decode / node-typedstream", "ts.ours_common",
     "ts.peer", "MB/s", ("ratio", ">=", 30)),
    ("waiting event round trip / sd-bus call, same peer", "event.ours", "event.peer", "µs", ("ratio", "<=", 1.3)),
    ("(plain QtDBus call / sd-bus call, same peer)", "event.qtdbus", "event.peer", "µs", None),
    ("(sd-bus call to an sd-bus echo peer / sd-bus call to our peer)", "event.sdbare", "event.peer", "µs", None),
    ("idle CPU per minute, agent / bare 2 s timerfd loop", "idle.ours", "idle.peer", "ms/min", ("ratio", "<=", 3)),
    ("(idle CPU, agent / timerfd loop + plug-in read)", "idle.ours", "idle.plugin", "ms/min", None),
    ("(idle CPU, agent / empty Qt loop woken the same way)", "idle.ours", "idle.qt", "ms/min", None),
    ("heap allocations per unchanged tick, real host agent, all threads", "tick.allocs", None, "allocs",
     ("value", "<=", 0)),
    ("(the same, main thread only)", "tick.allocs_main", None, "allocs", None),
    ("exec to tray icon docked / minimal Qt tray app", "dock.ours.alone", "dock.peer.alone", "ms",
     ("ratio", "<=", 1.1)),
    ("exec to tray icon docked, 1,000 sleeping processes / minimal Qt tray app", "dock.ours.crowd",
     "dock.peer.crowd", "ms", ("ratio", "<=", 1.1)),
    ("RSS after docking / minimal Qt tray app", "mem.ours.rss", "mem.peer.rss", "KiB", ("ratio", "<=", 1.0)),
    ("PSS after docking / minimal Qt tray app", "mem.ours.pss", "mem.peer.pss", "KiB", ("ratio", "<=", 1.0)),
    ("RSS of the idle agent after the soak / before", "soak.after", "soak.before", "KiB", ("ratio", "<=", 1.02)),
    ("(RSS after the soak / after its first tenth)", "soak.after", "soak.warm", "KiB", None),
    ("companion peak RSS, long feeder run / 5 pages (scanned and written as one PDF)", "companion.peak.long",
     "companion.peak.short", "KiB", ("ratio", "<=", 1.25)),
    ("companion PDF bytes per page, line art (A4 text, 300 dpi) / img2pdf lossless", "doc.lineart.bytes",
     "doc.lineart.img2pdf", "B", ("ratio", "<=", 1.0)),
    ("companion PDF bytes per page, grey text / img2pdf lossless", "doc.grey.bytes", "doc.grey.img2pdf", "B",
     ("ratio", "<=", 1.0)),
    ("companion PDF bytes per page, colour photo, auto / smaller of img2pdf lossless and of a JPEG",
     "doc.photo.bytes", "doc.photo.smaller", "B", ("ratio", "<=", 1.0)),
    ("(companion PDF bytes per page, colour photo / img2pdf lossless)", "doc.photo.bytes", "doc.photo.img2pdf",
     "B", None),
    ("companion PDF page writing, line art / img2pdf", "doc.lineart.ms", "doc.lineart.img2pdf_ms", "ms",
     ("ratio", "<=", 1.0)),
    ("companion PDF page writing, grey text / img2pdf", "doc.grey.ms", "doc.grey.img2pdf_ms", "ms",
     ("ratio", "<=", 1.0)),
    ("companion PDF page writing, colour photo / img2pdf", "doc.photo.ms", "doc.photo.img2pdf_ms", "ms",
     ("ratio", "<=", 1.0)),
    ("companion OCR seconds per page / tesseract command", "ocr.ms", "ocr.tesseract_ms", "ms", ("ratio", "<=", 1.0)),
    ("companion OCR words recognised / tesseract command", "ocr.words", "ocr.tesseract_words", "words",
     ("ratio", ">=", 1.0)),
    ("menu opening, 20 jobs", "menu.ours", None, "ms", ("value", "<=", 1.0)),
    ("menu opening, 20 jobs, dbusmenu (AboutToShow to the GetLayout answer) / XEmbed menu built",
     "menu.dbusmenu", "menu.xembed", "ms", ("ratio", "<=", 1.2)),
    ("menu opening, 20 jobs, dbusmenu (AboutToShow to the GetLayout answer)", "menu.dbusmenu", None, "ms",
     ("value", "<=", 1.0)),
    ("status item: a host's calls answered while the companion is stopped, the slowest of a round", "stopped.worst",
     None, "ms", ("value", "<", 10)),
    ("(the same, median)", "stopped.median", None, "ms", None),
    ("poll tick instructions, agent / bare plug-in call (callgrind, per tick)", "poll.ours", "poll.peer", "instr",
     ("ratio", "<=", 1.165)),
    ("heap allocations per unchanged tick, model agent", "poll.allocs", None, "allocs", ("value", "<=", 0)),
    ("SANE data source: exported call instructions / simulated scanner's (callgrind, per call)", "sane.call.sane",
     "sane.call.simulated", "instr", ("ratio", "<=", 1)),
    ("SANE data source: heap allocations per exported call", "sane.allocs.sane", None, "allocs",
     ("value", "<=", 0)),
    ("(simulated scanner: heap allocations per exported call)", "sane.allocs.simulated", None, "allocs", None),
    ("(SANE data source: idle CPU per minute, agent / device kept open, read every 500 ms)", "sane.idle.ours",
     "sane.idle.keepopen", "ms/min", None),
    ("SANE data source: idle CPU per minute, agent / open, read, close every 500 ms (the same work)",
     "sane.idle.ours", "sane.idle.reopen", "ms/min", ("ratio", "<=", 1)),
    ("SANE data source: press to the agent's Cnct, median over the presses", "sane.latency", None, "ms",
     ("value", "<=", 2550)),
    ("SANE data source: press to the agent's Cnct, worst (goal: the 2 s poll, the 0.5 s read interval, a read)",
     "sane.latency.worst", None, "ms", ("value", "<=", 2550)),
    ("SANE data source: 1 s presses at random moments delivered, button not latched, calls every 2 s",
     "sane.presses.long", None, "%", ("value", ">=", 100)),
    ("SANE data source: 0.3 s presses at random moments delivered (goal: 0.3 s of the 0.5 s read interval)",
     "sane.presses.short", None, "%", ("value", ">=", 60)),
]


def number(value):
    if value == 0:
        return "0"
    magnitude = abs(value)
    if magnitude >= 100:
        return "%.0f" % value
    if magnitude >= 10:
        return "%.1f" % value
    if magnitude >= 1:
        return "%.2f" % value
    return "%.3f" % value


def summary(values, unit=""):
    if not values:
        return "—"
    text = number(statistics.median(values))
    if len(values) > 1 and min(values) != max(values):
        text += " (%s–%s)" % (number(min(values)), number(max(values)))
    return text + (" " + unit if unit else "")


def met(goal, ours, ratios):
    if goal is None:
        return ""
    kind, op, limit = goal
    values = ratios if kind == "ratio" else ours
    if not values:
        return "not measured"
    value = statistics.median(values)
    ok = {"<=": value <= limit, "<": value < limit, ">=": value >= limit}[op]
    return "yes" if ok else "**no**"


def main():
    figures = collections.defaultdict(list)
    notes = []
    with open(sys.argv[1]) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "note":
                notes.append(value)
            elif key:
                figures[key].append(float(value))

    print("| figure | ours | peer | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for figure, ours_key, peer_key, unit, goal in ROWS:
        ours = figures.get(ours_key, [])
        peer = figures.get(peer_key, []) if peer_key else []
        ratios = [o / p for o, p in zip(ours, peer) if p]
        goal_text = "" if goal is None else "%s %g%s" % ({"<=": "≤", "<": "<", ">=": "≥"}[goal[1]], goal[2],
                                                         "" if goal[0] == "ratio" else " " + unit)
        print("| %s | %s | %s | %s | %s | %s |" % (
            figure, summary(ours, unit), summary(peer, unit) if peer_key else "—",
            summary(ratios) if peer_key else "—", goal_text, met(goal, ours, ratios)))
    for note in notes:
        print("\n- " + note, end="")
    print()


if __name__ == "__main__":
    main()
