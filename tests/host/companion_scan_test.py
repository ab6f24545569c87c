"""The companion's jobs on the SANE test backend, on a private desktop
(scripts/desktop-session.sh): a Scan event or a button press through the
agent scans, writes the document and hands it on; cancel and failures leave
no file behind and the companion answering.

    companion_scan_test.py CHECK BUNDLES_DIR BIN_DIR

SANE_CONFIG_DIR and LD_LIBRARY_PATH come from the test's environment: a SANE
configuration that lists only the test backend.
"""

import fcntl
import os
import signal
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import agent_sane_test as ast  # noqa: E402
import desktop_checks as dc  # noqa: E402
import event_wire as wire  # noqa: E402
import scan_pattern  # noqa: E402

require = adt.require
COMPANION_NAME = "org.vantle.scan"
DEVICE = ast.DEVICE
DPI = 300
WIDTH, HEIGHT = 120, 90  # the test backend's page, in pixels
# JPEG and the PDF's own image compression may shift a solid cell a little.
TOLERANCE = 24


class ScanWorld(ast.SaneAgentWorld):
    def __init__(self, bundles, bin_dir, name):
        super().__init__(bundles, bin_dir, name)
        self.scans = os.path.join(self.env["HOME"], "Pictures", "Scans")

    def start_companion(self):
        program = self.start(self.companion_exe)
        self.wait_for_event("the status query", lambda e: e.get("id") == "CkSt", direction="sent")
        return program

    def send(self, event_id, params=()):
        return wire.Sender(COMPANION_NAME).call(wire.event("mwZK", event_id, params))

    def scan(self, job):
        self.send("Scan", [("Parm", wire.long_param(job))])

    def job_end(self, after=0, timeout=20):
        """The log line of the next job that ended after `after` ended ones."""
        def ended():
            done = [e for e in self.events("job") if e.get("stage") in ("saved", "failed", "cancelled")]
            return done[after] if len(done) > after else None
        return dc.wait_until(ended, timeout, "a job's end in the companion's log")

    def files(self, folder=None):
        folder = folder or self.scans
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def device_free(self):
        lock = os.open(self.env["VANTLE_SANE_TEST_STATE"] + "." + DEVICE + ".lock", os.O_RDWR | os.O_CREAT)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(lock)

    def device_held(self):
        """Whether a process holds the device's lock, seen in /proc/locks:
        looking must not take the lock, or a scan starting meanwhile would
        find the device busy."""
        try:
            st = os.stat(self.env["VANTLE_SANE_TEST_STATE"] + "." + DEVICE + ".lock")
        except FileNotFoundError:
            return False
        wanted = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
        with open("/proc/locks") as f:
            return any(line.split()[1] == "FLOCK" and wanted in line.split() for line in f)

    def data_answer_time(self):
        start = time.monotonic()
        reply = self.send("Data")
        require(reply.startswith(b"VAED"), "Data is answered: %r" % reply[:16])
        return time.monotonic() - start


def pixels_of(path, page=1, dpi=DPI):
    if path.endswith(".pdf"):
        data = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), path],
                              capture_output=True, check=True, timeout=30).stdout
    else:
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                              timeout=30).stdout
    return scan_pattern.read_ppm(data)


def require_pattern(path, page=1, is_grey=False, pattern_page=None, size=(WIDTH, HEIGHT), dpi=DPI):
    width, height, rgb = pixels_of(path, page, dpi)
    require((width, height) == size,
            "%s page %d is the scanned size %dx%d: %dx%d" % (path, page, size[0], size[1], width, height))
    bad = scan_pattern.mismatches(size[0], size[1], width, rgb, page - 1 if pattern_page is None else pattern_page,
                                  is_grey, TOLERANCE)
    require(not bad, "%s page %d shows the test pattern: cells off %r" % (path, page, bad))


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True, timeout=30).stdout
    return int(next(line.split()[1] for line in info.splitlines() if line.startswith("Pages:")))


def stored_images(path):
    """Per image of the PDF: (encoding, colour, bits) as pdfimages lists them,
    and its pixels as stored (width, height, rgb)."""
    listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, check=True,
                             timeout=30).stdout.splitlines()[2:]
    kinds = [(f[8], f[5], int(f[7])) for f in (line.split() for line in listing)]
    prefix = path + ".image"
    subprocess.run(["pdfimages", "-png", path, prefix], check=True, timeout=30)
    images = []
    for index in range(len(kinds)):
        png = "%s-%03d.png" % (prefix, index)
        data = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                              timeout=30).stdout
        os.unlink(png)
        images.append(scan_pattern.read_ppm(data))
    return kinds, images


def pdf_stores_what_the_backend_sent(world):
    """Each PDF page is stored as what was scanned, with the backend's pixels:
    line art 1-bit and grey 8-bit exactly, colour exactly when lossless and
    close as JPEG; the page is the scanned area in points, not rounded."""
    world.sane("scanner", DEVICE)
    for key, value in (("compression", "zip"), ("quality", "0"), ("quality", "101"), ("ocr", "yes")):
        refused = subprocess.run([world.companion_exe, "--set-scan", key, value], env=world.env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        require(refused.returncode == 2, "--set-scan %s %s is refused: %r" % (key, value, refused))
    world.companion_command("--set-scan", "quality", "90")
    shown = world.companion_command("--settings")
    require('compression "" quality 90 ocr ""' in shown, "only the valid setting kept: %s" % shown)
    world.start_companion()
    world.companion_command("--set-scan", "format", "pdf")
    # (mode, depth, compression, encodings allowed, colour, bits, mean difference of a sample: 0 exact)
    cases = [("Gray", "depth=1", "jpeg", ("ccitt", "image"), "gray", 1, 0),
             ("Gray", "depth=8", "lossless", ("image",), "gray", 8, 0),
             ("Gray", "depth=16", "lossless", ("image",), "gray", 8, 0),
             ("Color", "depth=8", "lossless", ("image",), "rgb", 8, 0),
             ("Color", "depth=8", "jpeg", ("jpeg",), "rgb", 8, 4)]
    for number, (mode, depth, compression, encodings, colour, bits, bound) in enumerate(cases):
        world.companion_command("--set-scan", "mode", mode)
        world.companion_command("--set-scan", "compression", compression)
        world.sane("set", DEVICE, depth)
        world.scan(1)
        end = world.job_end(number)
        require(end["stage"] == "saved", "%s %s saved: %r" % (mode, depth, end))
        (kind,), ((width, height, rgb),) = stored_images(end["path"])
        require(kind[0] in encodings and kind[1:] == (colour, bits),
                "%s %s %s stored as %r" % (mode, depth, compression, kind))
        require((width, height) == (WIDTH, HEIGHT), "the image is the page sent: %dx%d" % (width, height))
        largest, total = 0, 0
        for y in range(HEIGHT):
            for x in range(WIDTH):
                wanted = scan_pattern.colour(x * 4 // WIDTH, y * 3 // HEIGHT, 0)
                if mode == "Gray":
                    wanted = (scan_pattern.grey(wanted),) * 3
                if depth == "depth=1":
                    wanted = (0,) * 3 if wanted[0] < 128 else (255,) * 3
                i = (y * WIDTH + x) * 3
                off = [abs(a - b) for a, b in zip(rgb[i:i + 3], wanted)]
                largest, total = max(largest, max(off)), total + sum(off)
        mean = total / (3.0 * WIDTH * HEIGHT)
        if bound == 0:
            require(largest == 0, "%s %s %s: a sample off by %d" % (mode, depth, compression, largest))
        else:  # JPEG blurs the cells' edges, not their colour
            require(mean <= bound, "%s %s %s: samples off by %.1f on average" % (mode, depth, compression, mean))
        info = subprocess.run(["pdfinfo", end["path"]], capture_output=True, text=True, check=True,
                              timeout=30).stdout
        require("Page size:       28.8 x 21.6 pts" in info, "120 x 90 pixels at 300 dpi in points: %s" % info)


def searchable_text_after_saving(world):
    """With OCR on, the PDF is saved first (the log says so while the text is
    read) and then stays where it is, its image as stored; a language pack
    that is not installed is said by name, and the document is saved all the same."""
    world.sane("scanner", DEVICE)
    world.start_companion()
    for key, value in (("format", "pdf"), ("mode", "Gray"), ("compression", "lossless"), ("ocr", "on")):
        world.companion_command("--set-scan", key, value)
    for number, (language, said) in enumerate((("eng", "searchable"), ("zzz", "tesseract-ocr-zzz"))):
        world.companion_command("--set-scan", "language", language)
        world.scan(1)
        end = world.job_end(number)
        require(end["stage"] == "saved" and said in end.get("message", ""), "%s: %r" % (language, end))
        reading = [e for e in world.events("job") if e.get("stage") == "recognising"]
        require(len(reading) == number + 1 and reading[-1]["path"] == end["path"],
                "the document was there before its text was read: %r" % reading)
        (kind,), _ = stored_images(end["path"])
        require(kind == ("image", "gray", 8), "the page's image is kept as stored: %r" % (kind,))
        require(world.files() == sorted(os.path.basename(e["path"]) for e in
                                        [x for x in world.events("job") if x.get("stage") == "saved"]),
                "nothing temporary stays: %r" % world.files())


def scan_event_saves_each_format(world):
    """Scan with a job number saves the document: a PDF, then a grey PNG and a
    JPEG, each showing the pattern; a second document never replaces the
    first; nothing temporary stays and the device is free afterwards."""
    world.sane("scanner", DEVICE)
    world.start_companion()
    # The last case's device does not know the page's height beforehand.
    cases = [("pdf", "Color", ".pdf", False, "lines=known"), ("png", "Gray", ".png", True, "lines=known"),
             ("jpeg", "Color", ".jpg", False, "lines=known"), ("pdf", "Color", ".pdf", False, "lines=unknown")]
    for number, (fmt, mode, extension, is_grey, lines) in enumerate(cases):
        world.companion_command("--set-scan", "format", fmt)
        world.companion_command("--set-scan", "mode", mode)
        world.sane("set", DEVICE, lines)
        before = set(world.files())
        world.scan(1)
        end = world.job_end(number)
        require(end["stage"] == "saved" and end["job"] == 1, "job 1 saved its document: %r" % end)
        path = end["path"]
        require(os.path.dirname(path) == world.scans and path.endswith(extension),
                "saved into ~/Pictures/Scans as %s: %s" % (extension, path))
        require(set(world.files()) == before | {os.path.basename(path)},
                "one new file, nothing temporary: %r" % world.files())
        require_pattern(path, is_grey=is_grey)
        require(world.device_free(), "the device is free once the job ended")
    pdfs = [f for f in world.files() if f.endswith(".pdf")]
    require(len(pdfs) == 2, "the second PDF got a name of its own: %r" % pdfs)
    # A device with a scan area scans the page size asked for, at the
    # resolution asked for: A5 at 50 dpi.
    world.sane("area", DEVICE)
    for key, value in (("page", "A5"), ("resolution", "50"), ("format", "pdf")):
        world.companion_command("--set-scan", key, value)
    world.scan(1)
    end = world.job_end(len(cases))
    require(end["stage"] == "saved", "the A5 page saved: %r" % end)
    require_pattern(end["path"], size=(291, 413), dpi=50)
    # A three-pass scanner's page is put together from its red, green and blue frames.
    world.sane("add", DEVICE, "frames=three", "pad=2")
    for key, value in (("page", ""), ("resolution", "0")):
        world.companion_command("--set-scan", key, value)
    world.sane("option", DEVICE, "mode", "string", "Color", "settable")
    world.scan(1)
    end = world.job_end(len(cases) + 1)
    require(end["stage"] == "saved", "the three-pass page saved: %r" % end)
    require_pattern(end["path"])


def feeder_pages_into_one_pdf(world):
    world.sane("scanner", DEVICE)
    world.sane("set", DEVICE, "pages=3")
    world.companion_command("--set-scan", "source", "ADF")
    world.start_companion()
    world.scan(1)
    end = world.job_end()
    require(end["stage"] == "saved", "the feeder's pages were saved: %r" % end)
    require(pdf_pages(end["path"]) == 3, "all three pages in one PDF")
    for page in (1, 2, 3):
        require_pattern(end["path"], page)
    # An empty feeder is out of paper.
    world.sane("set", DEVICE, "pages=0")
    world.scan(1)
    end = world.job_end(1)
    require(end["stage"] == "failed" and "Out of paper" in end["message"], "an empty feeder: %r" % end)
    # A jam on page 2: page 1 is saved, and the words say which page failed and why.
    world.sane("set", DEVICE, "pages=3", "jampage=2")
    world.scan(1)
    end = world.job_end(2)
    require(end["stage"] == "saved" and "Page 2 failed" in end["message"] and "jammed" in end["message"],
            "the page before the jam saved: %r" % end)
    require(pdf_pages(end["path"]) == 1, "the one page scanned before the jam")
    require_pattern(end["path"], 1)


def feeder_decided_from_the_device(world):
    """With no source in the settings, a sheet-fed scanner's sheets are all
    scanned; a feeder configured by a name the device does not use is its
    feeder; a source it does not offer is refused, naming what it offers."""
    world.sane("add", DEVICE, "kind=sheetfed", "pages=3")
    world.sane("option", DEVICE, "mode", "string", "Color", "settable")
    world.start_companion()
    world.scan(1)
    end = world.job_end()
    require(end["stage"] == "saved" and pdf_pages(end["path"]) == 3, "all three sheets: %r" % end)
    world.sane("option", DEVICE, "source", "string", "Flatbed", "settable", "choices=Flatbed,ADF")
    cases = [("ADF Front", "saved", 3), ("Flatbed", "saved", 1), ("Transparency", "failed", 0)]
    for number, (source, stage, pages) in enumerate(cases):
        world.companion_command("--set-scan", "source", source)
        world.scan(1)
        end = world.job_end(number + 1)
        require(end["stage"] == stage, "source %s: %r" % (source, end))
        if pages:
            require(pdf_pages(end["path"]) == pages, "source %s: %d page(s)" % (source, pages))
            for page in range(1, pages + 1):
                require_pattern(end["path"], page)
        else:
            require('"Flatbed" and "ADF"' in end["message"], "names what the device offers: %r" % end)


def cancel_mid_scan(world):
    """While the scanner stops half-way, Data is answered at once; Escape in
    the window cancels: no file, the device free, the window says so."""
    world.sane("scanner", DEVICE)
    world.sane("set", DEVICE, "scan=hold")
    companion = world.start_companion()
    require(not world.device_held(), "nobody holds the device before the scan")
    world.scan(1)
    dc.wait_until(world.device_held, 10, "the scan holding the device")
    took = max(world.data_answer_time() for _ in range(5))
    print("Data answered within %.1f ms while scanning" % (took * 1000))
    require(took < 0.5, "Data answered at once while scanning: %.3f s" % took)
    window = dc.wait_until(lambda: dc.visible_windows("VantleScan"), 10, "the companion's window")[0]
    subprocess.run([dc.XDOTOOL, "windowactivate", "--sync", str(window["id"])], check=False, timeout=10)
    dc.key("Escape")
    end = world.job_end()
    require(end["stage"] == "cancelled" and "cancelled" in end["message"], "the job was cancelled: %r" % end)
    require(world.files() == [], "no file after a cancel: %r" % world.files())
    require(world.device_free(), "the device is free after the cancel")
    require(companion.process.poll() is None and world.data_answer_time() < 5, "the companion still answers")


def quit_keeps_the_pages_scanned(world):
    """The agent's quit, or logout's SIGTERM, while the feeder's third sheet
    is scanned: the two sheets scanned are written before the companion
    exits, and the log says so."""
    world.sane("add", DEVICE, "kind=sheetfed", "pages=3")
    for how in ("quit", "SIGTERM"):
        world.sane("set", DEVICE, "holdpage=3")
        companion = world.start_companion()
        world.scan(1)
        dc.wait_until(world.device_held, 10, "the scan holding the device")
        spool = os.path.join(world.env["XDG_CACHE_HOME"], "vantle", "pages")
        dc.wait_until(lambda: sum(len(files) for _, _, files in os.walk(spool)) >= 2, 20, "two pages kept")
        if how == "quit":
            sender = wire.Sender(COMPANION_NAME)
            sender.post(wire.event("aevt", "quit"))
            sender.flush()
        else:
            companion.process.send_signal(signal.SIGTERM)
        dc.wait_until(lambda: companion.process.poll() is not None, 30, "the companion's end (%s)" % how)
        require(companion.process.returncode == 0, "%s: exit status 0: %r" % (how, companion.process.returncode))
        end = world.job_end()
        require(end["stage"] == "saved" and pdf_pages(end["path"]) == 2, "%s: the two pages saved: %r" % (how, end))
        require_pattern(end["path"], 2)
        require(world.device_free(), "%s: the device is free" % how)
        os.remove(os.path.join(world.env["XDG_STATE_HOME"], "vantle", "companion-events.jsonl"))


def quit_during_a_scan(world):
    """The agent's quit ends the companion mid-scan (no file, the device
    free), also while the backend hangs in a call that cancel cannot reach."""
    world.sane("scanner", DEVICE)
    for state in ("scan=hold", "open=hang"):
        world.sane("set", DEVICE, state)
        companion = world.start_companion()
        world.scan(1)
        world.wait_for_event("the job's start", lambda e: e.get("stage") == "started", direction="job")
        if state == "scan=hold":
            dc.wait_until(world.device_held, 10, "the scan holding the device")
        sender = wire.Sender(COMPANION_NAME)
        sender.post(wire.event("aevt", "quit"))
        sender.flush()
        dc.wait_until(lambda: companion.process.poll() is not None, 10, "the companion's end (%s)" % state)
        require(world.files() == [], "%s: no file after quitting: %r" % (state, world.files()))
        world.sane("set", DEVICE, "scan=ok", "open=ok")
        require(world.device_free(), "%s: the device is free" % state)
        os.remove(os.path.join(world.env["XDG_STATE_HOME"], "vantle", "companion-events.jsonl"))


def failures_leave_no_file(world):
    world.sane("scanner", DEVICE)
    companion = world.start_companion()
    blocker = os.path.join(world.root, "a-file")
    open(blocker, "w").close()
    cases = [
        ("scan=jam", None, "jammed"),
        ("scan=io", None, "I/O error"),
        ("scan=cover", None, "cover is open"),
        ("scan=ok", "hold", "busy"),
    ]
    for number, (state, extra, words) in enumerate(cases):
        world.sane("set", DEVICE, state)
        holder = world.hold() if extra == "hold" else None
        if extra and extra != "hold":
            world.companion_command("--set-scan", "folder", extra)
        world.scan(1)
        end = world.job_end(number)
        if holder:
            world.let_go(holder)
        require(end["stage"] == "failed" and words in end["message"], "%s: says %r: %r" % (state, words, end))
        require(world.files() == [], "%s: no file: %r" % (state, world.files()))
        require(companion.process.poll() is None and world.data_answer_time() < 5,
                "%s: the companion still answers" % state)


def unwritable_folder_keeps_the_pages(world):
    """A folder that cannot be written: the document goes to the default
    folder and the log says where and why; when that cannot be written
    either, to the user's data folder. A full disk likewise."""
    world.sane("scanner", DEVICE)
    companion = world.start_companion()
    blocker = os.path.join(world.root, "a-file")
    open(blocker, "w").close()
    world.companion_command("--set-scan", "folder", os.path.join(blocker, "Scans"))
    world.scan(1)
    end = world.job_end()
    require(end["stage"] == "saved" and os.path.dirname(end["path"]) == world.scans, "saved by default: %r" % end)
    require("cannot take the document" in end["message"] and blocker in end["message"], "says where: %r" % end)
    require_pattern(end["path"])
    # The pictures folder cannot be made either.
    shutil.rmtree(os.path.join(world.env["HOME"], "Pictures"))
    open(os.path.join(world.env["HOME"], "Pictures"), "w").close()
    world.scan(1)
    end = world.job_end(1)
    unsaved = os.path.join(world.env["XDG_DATA_HOME"], "vantle", "Unsaved scans")
    require(end["stage"] == "saved" and os.path.dirname(end["path"]) == unsaved, "saved in the data folder: %r" % end)
    require_pattern(end["path"])
    require(companion.process.poll() is None, "the companion runs on")
    disk_full(world, 2)


def pages_kept_when_nothing_takes_them(world):
    """No folder can take the document: the pages stay on disk, the log says
    where, and the window's Save elsewhere writes them into the folder a
    person chooses."""
    world.sane("scanner", DEVICE)
    companion = world.start_companion()
    blocker = os.path.join(world.root, "a-file")
    open(blocker, "w").close()
    world.companion_command("--set-scan", "folder", os.path.join(blocker, "Scans"))
    # Nothing can take it: the pictures folder and the data folder are files.
    open(os.path.join(world.env["HOME"], "Pictures"), "w").close()
    open(os.path.join(world.env["XDG_DATA_HOME"], "vantle"), "w").close()
    world.scan(1)
    end = world.job_end()
    require(end["stage"] == "failed" and "kept in" in end["message"], "the pages kept: %r" % end)
    require(companion.process.poll() is None, "the companion runs on")
    # The window offers to save them: Alt+S, then a folder typed into the dialog.
    chosen = os.path.join(world.root, "chosen")
    os.mkdir(chosen)
    window = dc.wait_until(lambda: dc.visible_windows("VantleScan"), 10, "the companion's window")[0]
    subprocess.run([dc.XDOTOOL, "windowactivate", "--sync", str(window["id"])], check=False, timeout=10)
    dc.key("alt+s")
    dc.wait_until(lambda: len(dc.visible_windows("VantleScan")) > 1, 10, "the folder dialog")
    time.sleep(0.5)
    subprocess.run([dc.XDOTOOL, "type", "--delay", "20", chosen], check=True, timeout=30)
    dc.key("Return")
    end = world.job_end(1)
    require(end["stage"] == "saved" and os.path.dirname(end["path"]) == chosen, "saved where chosen: %r" % end)
    require_pattern(end["path"])


def disk_full(world, ended):
    """A full disk: the words say so, no piece of the document stays there,
    and the document is saved in the default folder. A tiny file system of
    our own is mounted for it (root only, else left out)."""
    full = os.path.join(world.root, "full")
    os.mkdir(full)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=64", "vantle-full",
                                            full], capture_output=True).returncode != 0:
        print("disk full: left out (no tmpfs of our own can be mounted here)")
        return
    try:
        try:
            with open(os.path.join(full, "filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 1024)
                    f.flush()
        except OSError:
            pass
        world.companion_command("--set-scan", "folder", full)
        world.scan(1)
        end = world.job_end(ended)
        require(end["stage"] == "saved" and "disk is full" in end["message"], "a full disk: %r" % end)
        require(world.files(full) == ["filler"], "no piece of the document: %r" % world.files(full))
        require_pattern(end["path"])
    finally:
        subprocess.run(["umount", full], check=False)


def _recorder(world, name, mime):
    """A desktop entry whose program records its arguments in a file."""
    record = os.path.join(world.root, name + ".args")
    script = os.path.join(world.root, name + ".py")
    with open(script, "w") as f:
        # Appended: a program that takes one file a start is started once for each.
        f.write("import sys\nopen(%r, 'a').write('\\n'.join(sys.argv[1:]) + '\\n')\n" % record)
    apps = os.path.join(world.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    entry = os.path.join(apps, name + ".desktop")
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=/usr/bin/python3 %s %s\nMimeType=%s;\n"
                % (name, script, "%u" if mime.startswith("x-scheme") else "%f", mime))
    with open(os.path.join(world.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
        f.write("[Default Applications]\n%s=%s.desktop\n" % (mime, name))
    return entry, record


def jobs_hand_the_document_on(world):
    """E-mail (1), open with the job's application (3), open with the default
    application (4): each saves, then the program gets the document."""
    world.sane("scanner", DEVICE)
    mail, mail_record = _recorder(world, "vantle-test-mail", "x-scheme-handler/mailto")
    app, app_record = _recorder(world, "vantle-test-app", "image/png")
    viewer, viewer_record = _recorder(world, "vantle-test-viewer", "application/pdf")
    world.companion_command("--clear-jobs")
    world.companion_command("--add-job", "Mail", "1", "-1", "1")
    world.companion_command("--add-job", "Open with", "2", "-1", "3", app)
    world.companion_command("--add-job", "Open", "3", "-1", "4")
    world.start_companion()
    for number, record in enumerate((mail_record, app_record, viewer_record)):
        world.scan(number + 1)
        end = world.job_end(number)
        require(end["stage"] == "saved" and end["message"] == "", "job %d saved and handed on: %r"
                % (number + 1, end))
        args = dc.wait_until(lambda: os.path.exists(record) and open(record).read(), 10,
                             "job %d's program started" % (number + 1))
        # The composer gets mailto:?attach=PATH, its path %-escaped.
        require(end["path"] in urllib.parse.unquote(args) and (number != 0 or "attach=" in args),
                "job %d's program got the document %s: %r" % (number + 1, end["path"], args))
    # A document of one file per page hands on every file.
    world.companion_command("--set-scan", "format", "png")
    world.companion_command("--set-scan", "source", "ADF")
    world.sane("set", DEVICE, "pages=2")
    for number, record in ((1, mail_record), (2, app_record)):
        os.remove(record)
        world.scan(number)
        end = world.job_end(2 + number)
        require(end["stage"] == "saved", "job %d saved: %r" % (number, end))
        pages = [end["path"], end["path"].replace(" page 1.png", " page 2.png")]
        handed = lambda: os.path.exists(record) and urllib.parse.unquote(open(record).read())  # noqa: E731
        dc.wait_until(lambda: handed() and all(page in handed() for page in pages), 10,
                      "job %d's program getting both pages %r" % (number, pages))
    world.companion_command("--set-scan", "format", "pdf")
    world.companion_command("--set-scan", "source", "")
    # With no e-mail application the document is saved and the window says so.
    os.remove(os.path.join(world.env["XDG_CONFIG_HOME"], "mimeapps.list"))
    os.remove(mail)
    world.scan(1)
    end = world.job_end(5)
    require(end["stage"] == "saved" and "No e-mail application" in end["message"], "no composer: %r" % end)


CUPSD = "/usr/sbin/cupsd"
# A CUPS backend: writes each job into the file its device URI names.
BACKEND = """#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct vantletest "Unknown" "Vantle test printer"'; exit 0; fi
exec cat "${6:-/dev/stdin}" > "${DEVICE_URI#vantletest:}"
"""


def start_private_cupsd(world):
    """A CUPS scheduler of the check's own: its configuration, spool and
    socket in the check's folder, no network listener, printers whose
    backend writes each job to a file. Returns the socket's path."""
    cups = os.path.join(world.root, "cups")
    for folder in ("spool", "tmp", "cache", "state", "out", "bin/backend"):
        os.makedirs(os.path.join(cups, folder))
    for entry in os.listdir("/usr/lib/cups"):
        if entry != "backend":
            os.symlink(os.path.join("/usr/lib/cups", entry), os.path.join(cups, "bin", entry))
    backend = os.path.join(cups, "bin/backend/vantletest")
    with open(backend, "w") as f:
        f.write(BACKEND)
    os.chmod(backend, 0o700)  # run as the scheduler's own user, who may write into the check's folder
    socket = os.path.join(cups, "cups.sock")
    with open(os.path.join(cups, "cupsd.conf"), "w") as f:
        f.write("Listen %s\nLogLevel warn\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
                "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" % socket)
    with open(os.path.join(cups, "cups-files.conf"), "w") as f:
        f.write("".join("%s %s\n" % pair for pair in (
            ("ServerRoot", cups), ("RequestRoot", cups + "/spool"), ("TempDir", cups + "/tmp"),
            ("CacheDir", cups + "/cache"), ("StateDir", cups + "/state"), ("ServerBin", cups + "/bin"),
            ("ErrorLog", cups + "/error_log"), ("AccessLog", cups + "/access_log"),
            ("PageLog", cups + "/page_log"), ("SystemGroup", "root"))))
    cupsd = dc.Program([CUPSD, "-f", "-c", cups + "/cupsd.conf", "-s", cups + "/cups-files.conf"], env=world.env)
    world.programs.append(cupsd)
    dc.wait_until(lambda: os.path.exists(socket), 10, "the private CUPS scheduler's socket")
    for printer in ("first", "second"):
        subprocess.run(["lpadmin", "-h", socket, "-p", printer, "-E", "-v",
                        "vantletest:%s/out/%s.prn" % (cups, printer), "-m", "raw"],
                       env=world.env, capture_output=True, check=True, timeout=30)
    subprocess.run(["lpadmin", "-h", socket, "-d", "first"], env=world.env, capture_output=True, check=True,
                   timeout=30)
    return cupsd, socket


def print_to_private_cups(world):
    """Print (2): the printer the job names gets the saved document; a job
    naming no printer prints on the default one; with no print service the
    document is saved and the window says there is no printer."""
    if os.geteuid() != 0 or not os.access(CUPSD, os.X_OK):
        print("skipped: a private CUPS scheduler needs cupsd and root here")
        sys.exit(77)
    world.sane("scanner", DEVICE)
    cupsd, socket = start_private_cupsd(world)
    world.env["CUPS_SERVER"] = socket
    out = os.path.join(os.path.dirname(socket), "out")
    world.companion_command("--clear-jobs")
    world.companion_command("--add-job", "Print on second", "1", "-1", "2", "second")
    world.companion_command("--add-job", "Print", "2", "-1", "2", "Printer")
    world.start_companion()
    for number, printer in enumerate(("second", "first")):
        world.scan(number + 1)
        end = world.job_end(number)
        require(end["stage"] == "saved" and end["message"] == "", "job %d saved and printed: %r" % (number + 1, end))
        printed = os.path.join(out, printer + ".prn")
        with open(end["path"], "rb") as f:
            document = f.read()
        dc.wait_until(lambda: os.path.exists(printed) and open(printed, "rb").read() == document, 10,
                      "printer %s printing the saved document" % printer)
    cupsd.stop()
    world.scan(1)
    end = world.job_end(2)
    require(end["stage"] == "saved" and "No printer" in end["message"], "no print service: %r" % end)


def button_press_through_agent(world):
    """A press of the scanner's button launches the companion through the
    agent; the job of that button (the first-scan job) saves the document."""
    world.sane("scanner", DEVICE)
    world.start_sane_agent()
    world.sane("press", DEVICE, "scan")
    world.wait_for_companion()
    end = world.job_end()
    require(end["stage"] == "saved" and end["job"] == -1, "the first-scan job ran for button 1: %r" % end)
    require_pattern(end["path"])
    # Once released, a new press reaches the running companion as a Cnct and
    # runs the job again.
    world.sane("release", DEVICE, "scan")
    adt._connect_event(world, "Cnct after the release", 0, 0)
    world.sane("press", DEVICE, "scan")
    end = world.job_end(1)
    require(end["stage"] == "saved" and end["job"] == -1, "the press while running ran the job: %r" % end)
    require(len(world.companions()) == 1, "one companion")


def saves_on_a_fuse_mount(world):
    """A home on a FUSE mount (bindfs), where rename's no-replace flag is
    refused: the document is saved, and a second one never replaces it."""
    if os.geteuid() != 0 or not shutil.which("bindfs") or not os.path.exists("/dev/fuse"):
        print("skipped: a FUSE mount of our own needs bindfs, /dev/fuse and root here")
        sys.exit(77)
    under, mount = os.path.join(world.root, "under"), os.path.join(world.root, "fuse")
    os.mkdir(under)
    os.mkdir(mount)
    subprocess.run(["bindfs", under, mount], check=True, timeout=30)
    try:
        world.sane("scanner", DEVICE)
        world.companion_command("--set-scan", "folder", mount)
        world.start_companion()
        for number, fmt in enumerate(("pdf", "pdf", "png")):
            world.companion_command("--set-scan", "format", fmt)
            world.scan(1)
            end = world.job_end(number)
            require(end["stage"] == "saved" and os.path.dirname(end["path"]) == mount,
                    "saved on the FUSE mount: %r" % end)
            require_pattern(end["path"])
        files = world.files(mount)
        require(len(files) == 3 and not any(f.startswith(".") for f in files),
                "three documents, nothing temporary: %r" % files)
    finally:
        for program in world.programs:
            program.stop()
        subprocess.run(["fusermount", "-u", mount], check=False, timeout=30)


CHECKS = {f.__name__: f for f in (scan_event_saves_each_format, pdf_stores_what_the_backend_sent,
                                  searchable_text_after_saving,
                                  feeder_pages_into_one_pdf,
                                  feeder_decided_from_the_device, cancel_mid_scan, quit_during_a_scan,
                                  quit_keeps_the_pages_scanned, failures_leave_no_file,
                                  unwritable_folder_keeps_the_pages, pages_kept_when_nothing_takes_them,
                                  saves_on_a_fuse_mount,
                                  jobs_hand_the_document_on, print_to_private_cups, button_press_through_agent)}


if __name__ == "__main__":
    adt.run(CHECKS, ScanWorld)
