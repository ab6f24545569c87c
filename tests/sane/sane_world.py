"""A private SANE world for one check: the test backend's state file, the
data source's settings and a SANE configuration listing only the test
backend (SANE_CONFIG_DIR and LD_LIBRARY_PATH come from the test's
environment, set before the process started: the loader and SANE read them
once)."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import tempfile
import time


class CheckFailed(AssertionError):
    pass


def require(condition, message):
    if not condition:
        raise CheckFailed(message)


def wait_until(condition, timeout, what, pause=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CheckFailed("timed out waiting for " + what)
        time.sleep(pause)


def private_sane_configuration():
    """SANE_CONFIG_DIR names one folder (a trailing ':' adds SANE's stock ones,
    which probe the network) whose dll.conf lists the test backend alone."""
    config_dir = os.environ.get("SANE_CONFIG_DIR", "")
    if not config_dir or config_dir.endswith(":"):
        return False
    try:
        with open(os.path.join(config_dir, "dll.conf")) as f:
            backends = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    except OSError:
        return False
    return backends == ["vantletest"]


def load_tool(bin_dir):
    """vantle-sane-test (a script without a .py name) as a module."""
    loader = importlib.machinery.SourceFileLoader("vantle_sane_test", os.path.join(bin_dir, "vantle-sane-test"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class SaneWorld:
    def __init__(self, bin_dir, read_ms=100, discovery_ms=200, device=None, settings=""):
        require(private_sane_configuration(), "a private SANE configuration that lists only the test backend")
        self.bin = os.path.abspath(bin_dir)
        self.root = tempfile.mkdtemp(prefix="sane-source-")
        self.state = os.path.join(self.root, "state")
        os.environ["VANTLE_SANE_TEST_STATE"] = self.state
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        os.makedirs(os.path.join(self.root, "config", "vantle"))
        with open(os.path.join(self.root, "config", "vantle", "sane-buttons.conf"), "w") as f:
            f.write("# the test's own\ninterval = %d\ndiscovery-interval-ms = %d\n" % (read_ms, discovery_ms))
            if device:
                f.write("device = %s\n" % device)
            f.write(settings)
        open(self.state, "w").close()
        self.holders = []
        self._tool = None

    def tool(self, *args):
        """vantle-sane-test's command, run in this process (no start-up of its own)."""
        if self._tool is None:
            self._tool = load_tool(self.bin)
        try:
            self._tool.main(list(args))
        except SystemExit as failure:
            raise CheckFailed("vantle-sane-test %s: %s" % (" ".join(args), failure)) from None

    def hold(self, device):
        """Another process holds the device, as a scanning application would."""
        holder = subprocess.Popen([os.path.join(self.bin, "vantle-sane-test"), "hold", device],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        require(holder.stdout.readline().startswith("holding"), "the holder took the device")
        self.holders.append(holder)
        return holder

    def release_hold(self, holder):
        holder.terminate()
        holder.wait(timeout=5)
        self.holders.remove(holder)

    def close(self):
        for holder in list(self.holders):
            self.release_hold(holder)
        # A reader still running may create a lock file while the folder goes.
        for _ in range(5):
            shutil.rmtree(self.root, ignore_errors=True)
            if not os.path.exists(self.root):
                break
            time.sleep(0.1)
