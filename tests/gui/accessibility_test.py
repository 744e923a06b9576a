"""The window as a screen reader and a keyboard user meet it: the real hx-os-update on
instrument-sim, read through AT-SPI and driven by key presses only.

Run by CTest (gui.accessibility) under with-own-home.sh --xvfb, dbus-run-session and with-private-logind.sh:
    accessibility_test.py --build-dir BUILD --artifacts DIR
"""
import subprocess
import unittest

import pyatspi

import tool_session
from tool_session import Instrument, Tool, has_state, wait_until


def press_space():
    # Goes to the window that has the keyboard focus, and there to its focused control.
    subprocess.run(["xdotool", "key", "space"], check=True)


class WindowAccessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instrument = Instrument()
        cls.addClassCleanup(cls.instrument.__exit__)
        cls.tool = Tool(cls.instrument, "tool.log")
        cls.addClassCleanup(cls.tool.__exit__)

    def test_1_ControlsWithoutText_HaveNamesAScreenReaderCanRead(self):
        logo = self.tool.find(pyatspi.ROLE_ICON)
        self.assertEqual(logo.name, "Tamsel logo")
        bar = self.tool.find(pyatspi.ROLE_PROGRESS_BAR)
        self.assertEqual(bar.name, "Update progress")
        self.assertEqual(bar.queryValue().maximumValue, 1.0)  # GTK reports a fraction
        version = self.tool.find(pyatspi.ROLE_LABEL, "OS version carried by this tool: v2.05, build 1234")
        self.assertEqual(version.queryText().getText(0, -1), "v2.05, build 1234")
        status = self.tool.status()
        self.assertNotIn("\n", status.queryText().getText(0, -1), "the status line is one sentence")

    def test_2_AKeyboardAlone_RunsTheUpdateFromTheOfferToDone(self):
        button = self.tool.find(pyatspi.ROLE_PUSH_BUTTON)
        status = self.tool.status()
        wait_until("the instrument's version", lambda: status.name == "Your current OS is v1.00.")
        wait_until("the offered button", lambda: has_state(button, pyatspi.STATE_SENSITIVE))
        self.assertEqual(button.name, "Update")
        wait_until("the focus on the offered Update button", lambda: has_state(button, pyatspi.STATE_FOCUSED), 5)

        press_space()
        wait_until("the end of the update", lambda: button.name == "Done", 120)
        self.assertEqual(status.name, "Update completed successfully.")
        self.assertEqual(self.tool.find(pyatspi.ROLE_PROGRESS_BAR).queryValue().currentValue, 1.0)
        self.assertTrue(has_state(button, pyatspi.STATE_SENSITIVE))
        wait_until("the focus on Done", lambda: has_state(button, pyatspi.STATE_FOCUSED), 5)

        press_space()  # Done closes the tool
        self.assertEqual(self.tool.process.wait(timeout=20), 0)


if __name__ == "__main__":
    tool_session.main()
