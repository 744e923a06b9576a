"""Quitting a running update in the real window: hx-os-update on instrument-sim, its close button
pressed during the update, and the question it asks answered as a user (or the system) answers it.

Escape, the question's own close button, Enter and No keep the update running; Yes, SIGTERM and
SIGHUP end the tool in order: the update's log ends with the hint and the result, the recording
with the result, and the instrument gets its kernel driver back. The question is an alert for a
screen reader, with No as its default.

Run by CTest (gui.quit) under with-own-home.sh (an X server of its own, XDG_STATE_HOME in the
artifacts folder), dbus-run-session and with-private-logind.sh:
    quit_test.py --build-dir BUILD --artifacts DIR
"""
import contextlib
import json
import os
import re
import signal
import subprocess
import unittest

import pyatspi

import tool_session
from tool_session import Instrument, Tool, artifact, has_state, press_close_button, wait_until
from tool_session import dialog_button as button

QUESTION_TITLE = "Vell Update Tool"
QUESTION = "Update is in progress. Are you sure you want to quit?"
# What quitting leaves once the instrument erases: the update is quit while it does.
CONSEQUENCE = "If you quit now, the instrument is left without a working OS until the next update."
HINT = "The update was stopped before it ended: the instrument is left without a working OS"


def key(name):
    # Goes to the window that has the keyboard focus, and there to its focused control.
    subprocess.run(["xdotool", "key", name], check=True)


def click(tool, name):
    """Presses the question's button `name` as a screen reader user does (its AT-SPI action)."""
    button(tool.top_level(QUESTION_TITLE), name).queryAction().doAction(0)


# How the question is answered: the user's keys and buttons, or a signal from the system.
KEEPING = (
    ("escape", lambda tool: key("Escape")),
    ("its-close-button", lambda tool: press_close_button(QUESTION_TITLE, tool.process.pid)),
    ("enter", lambda tool: key("Return")),
    ("no", lambda tool: click(tool, "No")),
)
ENDING = (
    # name, answer, exit status, the log's result
    ("yes", lambda tool: click(tool, "Yes"), 0, "interrupted: the window was closed during the update"),
    ("sigterm", lambda tool: tool.process.send_signal(signal.SIGTERM), 143, "interrupted by SIGTERM (exit status 143)"),
    ("sighup", lambda tool: tool.process.send_signal(signal.SIGHUP), 129, "interrupted by SIGHUP (exit status 129)"),
)


class QuitQuestion(unittest.TestCase):
    def update_asking(self, name, stack):
        """The tool erasing the simulated instrument (slowly) with its quit question shown, both
        ended when `stack` closes; returns the instrument, the tool, the question, the update's
        log and the recording."""
        state = os.path.join(os.environ["XDG_STATE_HOME"], "hx-os-update")
        logs_before = set(os.listdir(state)) if os.path.isdir(state) else set()
        recording = artifact(f"{name}.jsonl")
        # Small messages answered slowly keep the update going for minutes, longer than the test
        # looks at it; the tool detaches the instrument's kernel driver.
        instrument = stack.enter_context(Instrument("--message-size", "4096", "--latency", "150",
                                                    "--kernel-driver", "detachable", log_name=f"instrument-{name}.log"))
        tool = stack.enter_context(Tool(instrument, f"tool-{name}.log", args=("--record", recording)))
        button = tool.find(pyatspi.ROLE_PUSH_BUTTON)
        status = tool.status()
        wait_until("the instrument's version", lambda: status.name == "Your current OS is v1.00.")
        wait_until("the focus on the offered Update button", lambda: has_state(button, pyatspi.STATE_FOCUSED))
        key("space")
        wait_until("the erase", lambda: status.name == "Freeing space for update...", 30)
        logs = wait_until("the update's log", lambda: set(os.listdir(state)) - logs_before)
        self.assertEqual(len(logs), 1, logs)

        press_close_button(tool_session.TITLE, tool.process.pid)
        question = wait_until("the quit question", lambda: tool.top_level(QUESTION_TITLE))
        return instrument, tool, question, os.path.join(state, logs.pop()), recording

    def test_1_the_question_is_an_alert_with_no_as_its_default(self):
        with contextlib.ExitStack() as stack:
            _, _, question, _, _ = self.update_asking("alert", stack)
            self.assertIn(question.getRole(), (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG),
                          "a screen reader announces the question as such")
            labels = [o.name for o in pyatspi.findAllDescendants(question, lambda o: o.getRole() == pyatspi.ROLE_LABEL)]
            self.assertIn(QUESTION, labels)
            self.assertIn(CONSEQUENCE, labels)
            # What Enter presses, and what a screen reader announces as the default.
            self.assertTrue(has_state(button(question, "No"), pyatspi.STATE_IS_DEFAULT))
            self.assertFalse(has_state(button(question, "Yes"), pyatspi.STATE_IS_DEFAULT))

    def test_2_escape_its_close_button_enter_and_no_keep_the_update_running(self):
        for name, answer in KEEPING:
            with self.subTest(answer=name), contextlib.ExitStack() as stack:
                instrument, tool, _, log, _ = self.update_asking(name, stack)
                answer(tool)
                wait_until("the question gone", lambda: tool.top_level(QUESTION_TITLE) is None, 5)
                # The update goes on: the instrument is asked for more.
                asked = requests(instrument)
                wait_until("the update going on", lambda: tool.alive() and requests(instrument) > asked + 3, 10)
                self.assertIsNone(tool.process.poll(), "the tool quit")
                with open(log) as file:
                    self.assertNotIn(" Result: ", file.read())

    def test_3_yes_and_signals_end_it_in_order(self):
        for name, answer, exit_status, result in ENDING:
            with self.subTest(answer=name), contextlib.ExitStack() as stack:
                instrument, tool, _, log, recording = self.update_asking(name, stack)
                answer(tool)
                self.assertEqual(tool.process.wait(timeout=30), exit_status)
                with open(tool.log_path) as output:
                    self.assertNotIn("free()", output.read())
                with open(log) as file:
                    logged = file.read().splitlines()
                self.assertTrue(logged[-1].endswith(" info Result: " + result), logged[-1])
                self.assertIn(" info Hint: " + HINT, logged[-2])
                with open(recording) as file:
                    last = json.loads(file.read().splitlines()[-1])
                self.assertEqual((last["t"], last["text"]), ("result", result))
                instrument.__exit__()
                with open(instrument.log_path) as report:
                    driver = re.findall(r"^event=kernel-driver action=(\w+)", report.read(), re.M)
                self.assertEqual(driver[-1:], ["attach"], "the kernel driver is given back")


def requests(instrument):
    """How many requests the simulated instrument has had."""
    with open(instrument.log_path) as report:
        return report.read().count("event=request")


if __name__ == "__main__":
    tool_session.main()
