"""Failures as the user meets them in the real window: hx-os-update on instrument-sim with a fault,
Update pressed from the keyboard. The status line keeps the tool's text, the line under it says
what to do next and where the update's log and its recording are. A screenshot of each ending
stays in the artifacts.

Run by CTest (gui.failures) under with-own-home.sh (an X server of its own, XDG_STATE_HOME in the
artifacts folder), dbus-run-session and with-private-logind.sh:
    failures_test.py --build-dir BUILD --artifacts DIR
"""
import json
import os
import re
import subprocess
import unittest

import pyatspi

import tool_session
from tool_session import Instrument, Tool, artifact, has_state, screenshot, wait_until

CASES = (
    # name, the simulator's fault, the status line, the start of the hint
    ("bad-crc", ("--bad-crc", "it:4"), "CtrlProtocol::OnError 2 (Message CRC error)",
     "A message from the instrument arrived damaged, which points to a poor USB connection."),
    ("refused-begin", ("--refuse-begin",), "ERROR: Unable to initiate data transfer.",
     "The instrument refused a step of the update, and its OS may now be incomplete"),
    ("wrong-version", ("--wrong-version",),
     "ERROR: Update seems to have failed. Vell Karsto HX has version 206, build 1234",
     "The instrument restarted with another OS version than the one sent, so the update did not take."),
)


class FailuresInTheWindow(unittest.TestCase):
    def test_each_failure_keeps_its_text_and_says_what_to_do_and_where_the_log_and_recording_are(self):
        for name, fault, status_text, hint_start in CASES:
            with self.subTest(fault=name), Instrument("--reboot-time", "100", *fault,
                                                      log_name=f"instrument-{name}.log") as instrument, \
                    Tool(instrument, f"tool-{name}.log") as tool:
                button = tool.find(pyatspi.ROLE_PUSH_BUTTON)
                status = tool.status()
                wait_until("the instrument's version", lambda: status.name == "Your current OS is v1.00.")
                wait_until("the focus on the offered Update button",
                           lambda: has_state(button, pyatspi.STATE_FOCUSED))
                self.assertEqual(tool.hint(), "")
                subprocess.run(["xdotool", "key", "space"], check=True)
                wait_until(f"the text of {name}", lambda: status.name == status_text, 90)
                hint = wait_until("the hint", tool.hint, 5)
                screenshot(artifact(f"{name}.png"))
                self.assertTrue(hint.startswith(hint_start), hint)
                self.assertNotIn("synth", hint)
                where = re.search(r" The log of this update is (.+?)\. Its recording is (.+)\.$", hint)
                self.assertIsNotNone(where, hint)
                log, recording = where.groups()
                self.assertTrue(os.path.isfile(log), log)
                with open(log) as file:
                    self.assertIn(" info Result: failed (", file.read())
                # The recording lies beside its log and names it; it ends with the same result.
                self.assertEqual(recording, log[:-len(".log")] + ".recording.jsonl")
                with open(recording) as file:
                    lines = [json.loads(line) for line in file]
                self.assertIn({"file": os.path.basename(log)}, [{"file": line.get("file")} for line in lines
                                                                 if line.get("t") == "log"])
                self.assertTrue(lines[-1]["text"].startswith("failed ("), lines[-1])
                self.assertFalse(has_state(button, pyatspi.STATE_SENSITIVE), "nothing left to press")

    def test_no_record_leaves_the_log_alone(self):
        with Instrument("--reboot-time", "100", "--refuse-begin", log_name="instrument-no-record.log") as instrument, \
                Tool(instrument, "tool-no-record.log", args=("--no-record",)) as tool:
            status = tool.status()
            wait_until("the instrument's version", lambda: status.name == "Your current OS is v1.00.")
            wait_until("the focus on the offered Update button",
                       lambda: has_state(tool.find(pyatspi.ROLE_PUSH_BUTTON), pyatspi.STATE_FOCUSED))
            subprocess.run(["xdotool", "key", "space"], check=True)
            hint = wait_until("the hint", lambda: "The log of this update is " in tool.hint() and tool.hint(), 90)
            self.assertNotIn("recording", hint)
            log = hint.split(" The log of this update is ", 1)[1].rstrip(".")
            self.assertTrue(os.path.isfile(log), log)
            self.assertFalse(os.path.exists(log[:-len(".log")] + ".recording.jsonl"))


if __name__ == "__main__":
    tool_session.main()
