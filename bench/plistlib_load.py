"""The settings read's yardstick: Python's plistlib opening, reading and
parsing a property-list file, the archived settings left undecoded.

    /usr/bin/python3 plistlib_load.py SECONDS FILE...
    /usr/bin/python3 plistlib_load.py --loads=N FILE

Prints "FILE MICROSECONDS" per file: the median of five batches, each about
SECONDS/5 long. With --loads it only loads FILE N times (0 included), for
callgrind to count: the difference between N and 0 loads is the loads' own.
"""

import plistlib
import sys
import time


def per_call_us(function, seconds):
    n = 1
    while True:
        start = time.perf_counter()
        for _ in range(n):
            function()
        if time.perf_counter() - start > seconds / 5:
            break
        n *= 2
    batches = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(n):
            function()
        batches.append((time.perf_counter() - start) / n * 1e6)
    return sorted(batches)[2]


def main():
    if sys.argv[1].startswith("--loads="):
        for _ in range(int(sys.argv[1].split("=", 1)[1])):
            with open(sys.argv[2], "rb") as f:
                plistlib.load(f)
        return
    seconds = float(sys.argv[1])
    for path in sys.argv[2:]:
        def load():
            with open(path, "rb") as f:
                return plistlib.load(f)

        if not isinstance(load().get("ZK_AppSetting"), bytes):
            sys.exit("%s: no archived settings" % path)
        print("%s %.3f" % (path, per_call_us(load, seconds)))


if __name__ == "__main__":
    main()
