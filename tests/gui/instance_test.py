"""One window of the tool at a time: the real hx-os-update on instrument-sim, started a second time
while its window is covered by another. The second start brings the first window to the front and
ends, and opens no window of its own; a start after the first was killed opens its window as
usual. The window offers no maximise (the hints a window manager reads).

Run by CTest (gui.instance) under with-own-home.sh (an X server and a runtime folder of its own),
dbus-run-session and with-private-logind.sh:
    instance_test.py --build-dir BUILD --artifacts DIR
"""
import os
import signal
import subprocess
import unittest

from Xlib import X, display as xdisplay

import tool_session
from tool_session import TITLE, Instrument, Tool, wait_until

# _MOTIF_WM_HINTS: flags, functions, decorations, ... (the Motif window manager's bits)
MWM_HINTS_FUNCTIONS = 1
MWM_HINTS_DECORATIONS = 2
MWM_FUNC_MAXIMIZE = 0x10
MWM_DECOR_MAXIMIZE = 0x40


def tool_windows(screen, pid):
    """The top-level X windows of process `pid` named as the tool's window, in stacking order
    (bottom first: Xvfb runs no window manager, so they are children of the root)."""
    pid_atom = screen.intern_atom("_NET_WM_PID")
    found = []
    for window in screen.screen().root.query_tree().children:
        owner = window.get_full_property(pid_atom, X.AnyPropertyType)
        if owner is not None and list(owner.value) == [pid] and window.get_wm_name() == TITLE \
                and window.get_attributes().map_state == X.IsViewable:
            found.append(window)
    return found


def stacking(screen):
    return [w.id for w in screen.screen().root.query_tree().children]


class OneWindowAtATime(unittest.TestCase):
    def setUp(self):
        self.screen = xdisplay.Display()
        self.addCleanup(self.screen.close)
        self.instrument = Instrument()
        self.addCleanup(self.instrument.__exit__)

    def second_start(self, log_name):
        with open(tool_session.artifact(log_name), "w") as log:
            return subprocess.run([os.path.join(tool_session.options.build_dir, "src", "gui", "hx-os-update")],
                                  env=self.instrument.env, stdout=log, stderr=subprocess.PIPE, text=True, timeout=30)

    def test_ASecondStart_BringsTheFirstWindowToTheFront_AndOpensNone(self):
        with Tool(self.instrument, "first.log") as first:
            window = wait_until("the first window on the screen", lambda: tool_windows(self.screen, first.process.pid))[0]
            cover = self.screen.screen().root.create_window(0, 0, 1280, 1024, 0, X.CopyFromParent)
            cover.map()
            cover.configure(stack_mode=X.Above)
            self.screen.sync()
            self.assertGreater(stacking(self.screen).index(cover.id), stacking(self.screen).index(window.id))

            second = self.second_start("second.log")
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stderr, "hx-os-update runs already; its window was brought to the front.\n")
            wait_until("the first window above the cover", lambda: stacking(self.screen).index(window.id)
                       > stacking(self.screen).index(cover.id))
            self.assertIsNone(first.process.poll(), "the first window stays")
            self.assertEqual(len(tool_windows(self.screen, first.process.pid)), 1)
            cover.destroy()

    def test_AStartAfterTheFirstWasKilled_OpensItsWindow(self):
        with Tool(self.instrument, "killed.log") as killed:
            killed.process.send_signal(signal.SIGKILL)
            killed.process.wait(timeout=20)
        # The dead process's lock and socket are left in the runtime folder.
        with Tool(self.instrument, "after.log") as after:
            self.assertIsNone(after.process.poll())

    def test_TheWindow_OffersNoMaximise(self):
        with Tool(self.instrument, "hints.log") as tool:
            window = wait_until("the window on the screen", lambda: tool_windows(self.screen, tool.process.pid))[0]
            hints = window.get_full_property(self.screen.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
            self.assertIsNotNone(hints)
            flags, functions, decorations = list(hints.value)[:3]
            self.assertTrue(flags & MWM_HINTS_FUNCTIONS and not functions & MWM_FUNC_MAXIMIZE, hex(functions))
            self.assertTrue(flags & MWM_HINTS_DECORATIONS and not decorations & MWM_DECOR_MAXIMIZE, hex(decorations))
            size = window.get_wm_normal_hints()
            self.assertEqual((size.min_width, size.min_height), (size.max_width, size.max_height),
                             "a window manager that offers maximise anyway finds nothing to grow")


if __name__ == "__main__":
    tool_session.main()
