"""The real hx-os-update attached to instrument-sim, seen through AT-SPI as a screen reader sees it.

The window's accessibility and contrast tests use this. They run with a home and an X server of
their own (with-own-home.sh --xvfb), their own session bus (dbus-run-session; the accessibility
bus starts on it when the tool asks for it) and a private system bus with logind's mock
(with-private-logind.sh), so they touch nothing of the machine's desktop or the user's folders. Both take --build-dir BUILD and --artifacts DIR.
"""
import argparse
import os
import re
import subprocess
import sys
import time

import pyatspi
import skip_aware_main
from Xlib import X, display as xdisplay, protocol

TITLE = "Vell Karsto HX OS Update"

# The command line of the running test: build_dir, artifacts (set by main()).
options = None


def main():
    """Runs the tests of the calling script with the options above."""
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    options, rest = parser.parse_known_args()
    os.makedirs(options.artifacts, exist_ok=True)
    # pyatspi warns of its own use of deprecated Atspi calls.
    skip_aware_main.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2, warnings="ignore")


def artifact(name):
    return os.path.join(options.artifacts, name)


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


class Child:
    """A program started with its output in a log file, ended (if still running) on exit.
    `ready` is polled until it returns something true, which the constructor returns in
    `self.ready`; a program that ends meanwhile, or never gets ready, fails the test."""

    def __init__(self, command, env, log_name, what, ready):
        self.name = os.path.basename(command[0])
        self.log_path = artifact(log_name)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.ready = wait_until(what, lambda: self.alive() and ready())
        except BaseException:
            self.__exit__()
            raise

    def alive(self):
        """True while the program runs; fails the test once it has ended."""
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended early; see {self.log_path}")
        return True

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.log.close()


class Instrument(Child):
    """instrument-sim, with `args` (its faults, say); `env` is what a client needs to see it."""

    def __init__(self, *args, log_name="instrument.log"):
        super().__init__([os.path.join(options.build_dir, "sim", "instrument-sim"), *args], None, log_name,
                         "the simulated instrument on the bus", self._exports)
        self.env = dict(os.environ)
        for line in self.ready:
            name, value = re.match(r"export (\w+)=(.*)", line).groups()
            self.env[name] = value.strip("'\"")

    def _exports(self):
        # Once the instrument is on the (emulated) bus, its testbed is complete.
        with open(self.log_path) as log:
            lines = log.read().splitlines()
        if not any(line.startswith("event=plug ") for line in lines):
            return None
        return [line for line in lines if line.startswith("export ")]


class Tool(Child):
    """hx-os-update on the simulated instrument, with `args` on its command line and `extra_env`
    (a GTK theme, a scale); `frame` is its window as AT-SPI shows it."""

    def __init__(self, instrument, log_name, extra_env=None, args=()):
        super().__init__([os.path.join(options.build_dir, "src", "gui", "hx-os-update"), *args],
                         dict(instrument.env, **(extra_env or {})), log_name,
                         "the window on the accessibility bus", self._frame)
        self.frame = self.ready

    def _frame(self):
        return self.top_level(TITLE, pyatspi.ROLE_FRAME)

    def top_level(self, name, role=None):
        """The tool's top-level window named `name` (of `role`, when given) as AT-SPI shows it, or None."""
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != self.process.pid:
                continue
            # The application's windows as they are now, not as a cache that missed a change.
            app.clear_cache()
            for child in app:
                if child is not None and child.name == name and (role is None or child.getRole() == role):
                    return child
        return None

    def find(self, role, name=None):
        """The one object of `role` in the window (with `name`, when given) among those shown."""
        found = pyatspi.findAllDescendants(
            self.frame, lambda o: o.getRole() == role and (name is None or o.name == name)
            and has_state(o, pyatspi.STATE_VISIBLE))
        if len(found) != 1:
            names = [o.name for o in pyatspi.findAllDescendants(self.frame, lambda o: o.getRole() == role)]
            raise AssertionError(f"expected one {pyatspi.Role(role)} named {name!r}, the window has {names}")
        return found[0]

    def status(self):
        """The status line: the label beside the button."""
        labels = pyatspi.findAllDescendants(self.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL)
        return [o for o in labels
                if not o.name.startswith(("OS version carried by this tool", "Hint: ", "The log of this update is"))][0]

    def log_line(self):
        """The line that names the update's log and its recording, or None while it is hidden."""
        labels = pyatspi.findAllDescendants(self.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL
                                            and o.name.startswith("The log of this update is")
                                            and has_state(o, pyatspi.STATE_SHOWING))
        return labels[0] if labels else None

    def hint(self):
        """The text of the line under the status line (what to do next); empty while it is hidden."""
        labels = pyatspi.findAllDescendants(
            self.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL and o.name.startswith("Hint: ")
            and has_state(o, pyatspi.STATE_SHOWING))
        return labels[0].queryText().getText(0, -1) if labels else ""


def press_close_button(title, pid):
    """Does what a window manager does when the close button in the title bar of the top-level
    window `title` of process `pid` is pressed: sends the window WM_DELETE_WINDOW. (Xvfb runs no
    window manager, so each top-level window is a child of the root.)"""
    screen = xdisplay.Display()
    try:
        pid_atom = screen.intern_atom("_NET_WM_PID")

        def of_the_tool(window):
            owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            return owner is not None and list(owner.value) == [pid]

        windows = [w for w in screen.screen().root.query_tree().children
                   if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable and of_the_tool(w)]
        if len(windows) != 1:
            raise AssertionError(f"expected one window {title!r} on the screen, found {len(windows)}")
        delete = protocol.event.ClientMessage(
            window=windows[0], client_type=screen.intern_atom("WM_PROTOCOLS"),
            data=(32, [screen.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        windows[0].send_event(delete, event_mask=X.NoEventMask)
        # A round trip: the server has sent the message on before this connection closes.
        screen.sync()
    finally:
        screen.close()


def screenshot(path):
    """The whole screen as a PNG file."""
    subprocess.run(["import", "-window", "root", path], check=True)


def dialog_button(dialog, name):
    """The push button `name` of a dialog as AT-SPI shows it (GTK shows its mnemonic as an underscore)."""
    found = pyatspi.findAllDescendants(dialog, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                       and o.name.replace("_", "") == name)
    if len(found) != 1:
        raise AssertionError(f"expected one button {name!r} in the dialog, found {len(found)}")
    return found[0]


def window_screenshot(tool, path):
    """The tool's window alone as a PNG file."""
    x, y, width, height = tool.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)


# The window's log line: the log's path on a line of its own, and the recording's on another when
# the update left one.
LOG_LINE = re.compile(r"The log of this update is\n([^\n]+?)(?:; it is incomplete \([^\n]*\))?"
                      r"(?:\. Its recording is\n([^\n]+))?\.")


def logged_files(text):
    """The log's and the recording's paths as the log line `text` shows them (the recording's is
    None without one), or None when `text` is no log line."""
    shown = LOG_LINE.fullmatch(text)
    return shown.groups() if shown else None


def has_state(accessible, state):
    return accessible.getState().contains(state)
