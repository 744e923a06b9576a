"""The end of an update in the real window, as a keyboard and screen reader user meets it:
hx-os-update on instrument-sim, read and pressed through AT-SPI.

After a failure the button reads Try Again and starts afresh (the instrument found again), and
Close closes the tool; after success the hint line says which OS the instrument now runs. After
either, the paths of the log and of its recording are shown with the home as "~", Open Log
Folder hands the log's folder to the desktop's launcher (a script of the test stands in for
xdg-open) and Copy Details puts what happened on the clipboard. Update for an instrument that
runs the carried OS, or a newer one, asks first, and its default keeps the instrument as it is.

Run by CTest (gui.ending) under with-own-home.sh --xvfb, dbus-run-session and with-private-logind.sh:
    ending_test.py --build-dir BUILD --artifacts DIR
"""
import os
import stat
import subprocess
import time
import unittest

import pyatspi
from Xlib import X, display as xdisplay

import tool_session
from tool_session import Instrument, Tool, artifact, has_state, logged_files, screenshot, wait_until

LOG_TEXT = "The log of this update is\n~/.local/state/hx-os-update/update-"
NO_OS_HINT = "The instrument has no working OS at the moment; the update installs one."


def key(name):
    # Goes to the window that has the keyboard focus, and there to its focused control.
    subprocess.run(["xdotool", "key", name], check=True)


def press(button):
    """Presses `button` as a screen reader user does (its AT-SPI action)."""
    button.queryAction().doAction(0)


def launcher():
    """A folder with an xdg-open that writes what it was asked to open into a file beside it;
    returns the folder and that file's path."""
    folder = artifact("launcher")
    os.makedirs(folder, exist_ok=True)
    opened = os.path.join(folder, "opened")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as file:
        file.write('#!/bin/sh\nprintf "%s" "$*" > "$0.part" && mv "$0.part" "$(dirname "$0")/opened"\n')
    os.chmod(script, stat.S_IRWXU)
    if os.path.exists(opened):
        os.remove(opened)
    return folder, opened


def clipboard_text():
    """The text on the clipboard, asked of its owner as a program that pastes asks."""
    screen = xdisplay.Display()
    try:
        window = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        target = screen.intern_atom("PASTED")
        window.convert_selection(screen.intern_atom("CLIPBOARD"), screen.intern_atom("UTF8_STRING"), target,
                                 X.CurrentTime)
        screen.flush()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            while screen.pending_events():
                event = screen.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    data = window.get_full_property(target, X.AnyPropertyType)
                    return data.value.decode() if data is not None else None
            time.sleep(0.05)
        raise AssertionError("the clipboard's owner did not answer")
    finally:
        screen.close()


def buttons(tool):
    """The window's push buttons as shown, by name."""
    found = pyatspi.findAllDescendants(tool.frame, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                       and has_state(o, pyatspi.STATE_SHOWING))
    return {o.name: o for o in found}


def shown_lines(label):
    """The label's text as the toolkit lays it out, line by line."""
    text = label.queryText()
    lines, offset = [], 0
    while offset < text.characterCount:
        line, _, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        lines.append(line.strip())
        offset = max(end, offset + 1)
    return lines


def requests_of(instrument, kind):
    with open(instrument.log_path) as report:
        return report.read().count(kind)


class TheEndOfAnUpdate(unittest.TestCase):
    def offered(self, tool):
        """Waits for the Update button to be offered, with the focus on it; returns it."""
        wait_until("the offered Update button", lambda: "Update" in buttons(tool)
                   and has_state(buttons(tool)["Update"], pyatspi.STATE_SENSITIVE))
        button = buttons(tool)["Update"]
        wait_until("the focus on the offered Update button", lambda: has_state(button, pyatspi.STATE_FOCUSED), 5)
        return button

    def check_log_folder_and_details(self, tool, opened, expected):
        """The log line names the log and its recording, each path whole on a line of its own;
        Open Log Folder hands the log's folder to the launcher; Copy Details puts `expected` lines
        (and both paths) on the clipboard."""
        label = tool.log_line()
        shown = label.name
        self.assertTrue(shown.startswith(LOG_TEXT), shown)
        log_shown, recording_shown = logged_files(shown)
        self.assertIsNotNone(recording_shown, shown)
        lines = shown_lines(label)
        self.assertTrue(any(line.startswith(log_shown + ".") for line in lines), lines)
        self.assertIn(recording_shown + ".", lines, "the recording's path whole on a line of its own")
        log, recording = os.path.expanduser(log_shown), os.path.expanduser(recording_shown)
        self.assertTrue(os.path.isfile(log), log)
        self.assertTrue(os.path.isfile(recording), recording)
        press(buttons(tool)["Open Log Folder"])
        wait_until("the launcher", lambda: os.path.exists(opened), 10)
        with open(opened) as file:
            self.assertEqual(file.read(), os.path.dirname(log))
        press(buttons(tool)["Copy Details"])
        wait_until("the details copied", lambda: "Details Copied" in buttons(tool), 5)
        details = clipboard_text()
        for line in expected + ["Tool: hx-os-update 1.0", "Log: " + log, "Recording: " + recording]:
            self.assertIn(line + "\n", details)

    def test_a_failure_offers_try_again_which_finds_the_instrument_again_and_close(self):
        folder, opened = launcher()
        with Instrument("--reboot-time", "100", "--refuse-begin", log_name="instrument-failure.log") as instrument, \
                Tool(instrument, "tool-failure.log",
                     extra_env={"PATH": folder + os.pathsep + os.environ["PATH"]}) as tool:
            self.offered(tool)
            key("space")
            status = tool.status()
            wait_until("the failure", lambda: status.name == "ERROR: Unable to initiate data transfer.", 60)
            ended = ["Close", "Copy Details", "Open Log Folder", "Try Again"]
            wait_until("Try Again and what the end offers", lambda: sorted(buttons(tool)) == ended)
            screenshot(artifact("failure.png"))
            try_again = buttons(tool)["Try Again"]
            self.assertTrue(has_state(try_again, pyatspi.STATE_SENSITIVE))
            self.assertTrue(has_state(try_again, pyatspi.STATE_FOCUSED))
            hint = tool.hint()
            self.assertTrue(hint.endswith("Switch it off and on, then press Try Again."), hint)
            self.check_log_folder_and_details(tool, opened, [
                "Vell Karsto HX OS Update: the update failed", "ERROR: Unable to initiate data transfer.",
                "Hint: " + hint, "OS of the tool: v2.05, build 1234",
                "Instrument when the update started: Vell Karsto HX SIM-0001, OS v1.00"])

            # Try Again, from the keyboard: the window starts afresh and finds the instrument again,
            # left in its update program by the failure.
            self.assertTrue(has_state(try_again, pyatspi.STATE_FOCUSED), "the buttons' actions took the focus")
            key("space")
            self.offered(tool)
            self.assertEqual(sorted(buttons(tool)), ["Update"])
            self.assertEqual(tool.hint(), NO_OS_HINT)
            self.assertIsNone(tool.log_line())

            # The same failure again; Close closes the tool, asking nothing.
            key("space")
            wait_until("the second failure", lambda: sorted(buttons(tool)) == ended, 60)
            press(buttons(tool)["Close"])
            self.assertEqual(tool.process.wait(timeout=20), 0)

    def test_b_success_says_which_os_the_instrument_now_runs(self):
        folder, opened = launcher()
        with Instrument("--reboot-time", "100", log_name="instrument-success.log") as instrument, \
                Tool(instrument, "tool-success.log",
                     extra_env={"PATH": folder + os.pathsep + os.environ["PATH"]}) as tool:
            self.offered(tool)
            key("space")
            # The buttons the end offers show once the toolkit has laid the grown window out, which
            # may come after Done's label.
            ended = ["Copy Details", "Done", "Open Log Folder"]
            wait_until("Done and what the end offers", lambda: sorted(buttons(tool)) == ended, 120)
            self.assertEqual(tool.hint(), "Vell Karsto HX SIM-0001 now runs OS v2.05, build 1234.")
            self.check_log_folder_and_details(tool, opened, [
                "Vell Karsto HX OS Update: the update succeeded", "Update completed successfully.",
                "Instrument now: Vell Karsto HX SIM-0001, OS v2.05, build 1234"])
            press(buttons(tool)["Done"])
            self.assertEqual(tool.process.wait(timeout=20), 0)

    def test_c_the_same_or_a_newer_os_is_asked_about_and_no_is_the_default(self):
        cases = (
            ("same", ("--os-version", "205", "--os-build", "1234"),
             "Vell Karsto HX SIM-0001 runs OS v2.05, build 1234 already. Install it again?"),
            ("newer", ("--os-version", "310"),
             "Vell Karsto HX SIM-0001 runs OS v3.10, which is newer than OS v2.05, build 1234 of this tool. "
             "Install the older OS v2.05, build 1234 instead?"),
        )
        for name, version, question_text in cases:
            with self.subTest(os=name), Instrument(*version, log_name=f"instrument-{name}.log") as instrument, \
                    Tool(instrument, f"tool-{name}.log") as tool:
                self.offered(tool)
                key("space")
                question = wait_until("the question", lambda: tool.top_level(tool_session.TITLE, pyatspi.ROLE_ALERT))
                labels = [o.name for o in pyatspi.findAllDescendants(question,
                                                                     lambda o: o.getRole() == pyatspi.ROLE_LABEL)]
                self.assertIn(question_text, labels)
                default = [o.name.replace("_", "") for o in pyatspi.findAllDescendants(
                    question, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON
                    and has_state(o, pyatspi.STATE_IS_DEFAULT))]
                self.assertEqual(default, ["Do Not Install"])
                key("Return")
                wait_until("the question gone",
                           lambda: tool.top_level(tool_session.TITLE, pyatspi.ROLE_ALERT) is None, 5)
                # Nothing is asked of the instrument for an update; Update is offered again.
                self.offered(tool)
                time.sleep(0.5)
                self.assertEqual(requests_of(instrument, "event=reboot"), 0)
                self.assertEqual(requests_of(instrument, "event=erase"), 0)


if __name__ == "__main__":
    tool_session.main()
