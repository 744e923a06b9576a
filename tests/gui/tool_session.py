"""The real hx-os-update attached to instrument-sim, seen through AT-SPI as a screen reader sees it.

The window's accessibility and contrast tests use this. They run under their own X server
(xvfb-run), their own session bus (dbus-run-session; the accessibility bus starts on it when the
tool asks for it) and a private system bus with logind's mock (with-private-logind.sh), so they
touch nothing of the machine's desktop.
"""
import os
import re
import subprocess
import time

import pyatspi

TITLE = "Vell Karsto HX OS Update"


def wait_until(what, done, seconds=20.0):
    """Polls `done` until it returns something true; raises with `what` when time runs out."""
    end = time.monotonic() + seconds
    while True:
        result = done()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {seconds:.0f} s waiting for {what}")
        time.sleep(0.05)


class Instrument:
    """instrument-sim as a context manager; `env` is what a client needs to see it."""

    def __init__(self, build_dir, log_path):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([os.path.join(build_dir, "sim", "instrument-sim")],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.env = dict(os.environ)
        try:
            # Once the instrument is on the (emulated) bus, its testbed is complete.
            lines = wait_until("the simulated instrument on the bus", self._exports)
        except BaseException:
            self.__exit__()
            raise
        for line in lines:
            name, value = re.match(r"export (\w+)=(.*)", line).groups()
            self.env[name] = value.strip("'\"")

    def _exports(self):
        if self.process.poll() is not None:
            raise AssertionError(f"instrument-sim ended early; see {self.log_path}")
        with open(self.log_path) as log:
            lines = [line.strip() for line in log if line.startswith("export ")]
            log.seek(0)
            plugged = any(line.startswith("event=plug ") for line in log)
        return lines if plugged else None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.log.close()


class Tool:
    """hx-os-update on the simulated instrument, with `extra_env` (a GTK theme, a scale)."""

    def __init__(self, build_dir, instrument, log_path, extra_env=None):
        env = dict(instrument.env, **(extra_env or {}))
        self.log = open(log_path, "w")
        self.log_path = log_path
        self.process = subprocess.Popen([os.path.join(build_dir, "src", "gui", "hx-os-update")], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.frame = wait_until("the window on the accessibility bus", self._frame)
        except BaseException:
            self.__exit__()
            raise

    def _frame(self):
        if self.process.poll() is not None:
            raise AssertionError(f"hx-os-update ended early; see {self.log_path}")
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != self.process.pid:
                continue
            for child in app:
                if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == TITLE:
                    return child
        return None

    def find(self, role, name=None):
        """The one object of `role` in the window (with `name`, when given)."""
        found = pyatspi.findAllDescendants(
            self.frame, lambda o: o.getRole() == role and (name is None or o.name == name))
        if len(found) != 1:
            names = [o.name for o in pyatspi.findAllDescendants(self.frame, lambda o: o.getRole() == role)]
            raise AssertionError(f"expected one {pyatspi.Role(role)} named {name!r}, the window has {names}")
        return found[0]

    def status(self):
        """The status line: the label beside the button."""
        labels = pyatspi.findAllDescendants(self.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL)
        return [o for o in labels if not o.name.startswith("OS version carried by this tool")][0]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.log.close()


def has_state(accessible, state):
    return accessible.getState().contains(state)
