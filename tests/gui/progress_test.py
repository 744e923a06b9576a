"""What the window says of a running update, read as a screen reader reads it: the real
hx-os-update on a slow instrument-sim. The line under the bar names each step of the update
(the bar starts again for each), the time left while sending, and the restart, which leaves the
bar full; after a failure the hint, in plain words, is drawn larger and heavier than the status
line's text.

Run by CTest (gui.progress) under with-own-home.sh (an X server of its own, XDG_STATE_HOME in the
artifacts folder), dbus-run-session and with-private-logind.sh:
    progress_test.py --build-dir BUILD --artifacts DIR
"""
import re
import subprocess
import time
import unittest

import pyatspi

import tool_session
from tool_session import Instrument, Tool, artifact, has_state, screenshot, wait_until

STEPS = ["Step 1 of 4: preparing the instrument", "Step 2 of 4: erasing", "Step 3 of 4: sending",
         "Step 4 of 4: restarting the instrument"]


def step_line(tool):
    """The line under the bar while it is shown, else ''."""
    found = pyatspi.findAllDescendants(
        tool.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL and o.name.startswith("Step ")
        and has_state(o, pyatspi.STATE_SHOWING))
    return found[0].name if found else ""


def offered_and_pressed(tool):
    button = tool.find(pyatspi.ROLE_PUSH_BUTTON)
    wait_until("the offered Update button", lambda: has_state(button, pyatspi.STATE_FOCUSED), 20)
    subprocess.run(["xdotool", "key", "space"], check=True)
    return button


def attributes(label):
    """The text attributes of a label's first character, as a dictionary."""
    found, _, _ = label.queryText().getAttributeRun(0, True)
    return dict(item.split(":", 1) for item in found)


class Progress(unittest.TestCase):
    def test_the_line_under_the_bar_names_each_step_and_the_time_left(self):
        # Small erase blocks and messages, answered slowly: every step lasts long enough to be read.
        with Instrument("--message-size", "4096", "--block-size", "16384", "--latency", "15",
                        "--reboot-time", "4000") as instrument, Tool(instrument, "tool-steps.log") as tool:
            self.assertEqual(step_line(tool), "", "no update runs")
            button = offered_and_pressed(tool)
            bar = tool.find(pyatspi.ROLE_PROGRESS_BAR)
            seen = []
            time_left = []
            restart_bar = []

            def follow():
                line = step_line(tool)
                step = line.split(",")[0]
                if step and (not seen or seen[-1] != step):
                    seen.append(step)
                if line.startswith("Step 3 of 4: sending, "):
                    time_left.append(line)
                if step == STEPS[3]:
                    restart_bar.append(bar.queryValue().currentValue)
                return button.name == "Done"

            wait_until("the end of the update", follow, 180)
            self.assertEqual(seen, STEPS)
            self.assertTrue(time_left, "no time left was told while sending")
            self.assertRegex(time_left[-1], r"^Step 3 of 4: sending, (about \d+ (s|min) left|a few seconds left)$")
            self.assertTrue(restart_bar and min(restart_bar) == 1.0, "the bar stays full during the restart")
            self.assertEqual(step_line(tool), "", "the line goes with the update")

    def test_after_a_failure_the_hint_leads_and_the_status_is_its_detail(self):
        with Instrument("--reboot-time", "100", "--bad-crc", "it:4") as instrument, \
                Tool(instrument, "tool-hint.log") as tool:
            offered_and_pressed(tool)
            status = tool.status()
            wait_until("the failure", lambda: status.name == "CtrlProtocol::OnError 2 (Message CRC error)", 90)
            wait_until("the hint", tool.hint, 5)
            hint = pyatspi.findAllDescendants(tool.frame, lambda o: o.getRole() == pyatspi.ROLE_LABEL
                                              and o.name.startswith("Hint: "))[0]
            screenshot(artifact("hint-leads.png"))
            hint_text, status_text = attributes(hint), attributes(status)
            self.assertGreater(int(hint_text["weight"]), int(status_text["weight"]), (hint_text, status_text))
            self.assertGreater(float(hint_text["size"]), float(status_text["size"]), (hint_text, status_text))
            # The whole hint is laid out in its larger, heavier letters: its last line ends above the bar.
            text = hint.queryText()
            _, last_y, _, last_height = text.getCharacterExtents(text.characterCount - 1, pyatspi.DESKTOP_COORDS)
            bar = tool.find(pyatspi.ROLE_PROGRESS_BAR).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.assertLessEqual(last_y + last_height, bar.y)


if __name__ == "__main__":
    tool_session.main()
