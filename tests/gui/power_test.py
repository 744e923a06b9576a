"""The window on a computer that runs on its battery, as a user and a screen reader meet it: the
real hx-os-update on instrument-sim, with python3-dbusmock's UPower template on the private system
bus saying that the computer runs on battery. Update asks first (an alert, waiting the default);
waiting starts the update once UPower tells of mains power; Update Now starts it at once; SIGTERM
while the question is shown ends the tool in order.

Run by CTest (gui.power) under with-own-home.sh (an X server of its own), dbus-run-session and
with-private-logind.sh:
    power_test.py --build-dir BUILD --artifacts DIR
"""
import contextlib
import signal
import subprocess
import time
import unittest

import pyatspi

import tool_session
from tool_session import TITLE, Instrument, Tool, has_state, wait_until
from tool_session import dialog_button as button

WARNING = ("This computer is running on battery power. If the battery runs out during the update, the "
           "instrument is left without a working OS until the next update.")
WAITING_HINT = "Waiting for mains power: connect the computer's power supply, and the update starts by itself."


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--system", *args], capture_output=True, text=True)


def upower_owned():
    return "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.UPower").stdout


def set_on_battery(on_battery):
    """What UPower says when the power supply is plugged out or in."""
    done = gdbus("--dest", "org.freedesktop.UPower", "--object-path", "/org/freedesktop/UPower",
                 "--method", "org.freedesktop.DBus.Properties.Set", "org.freedesktop.UPower", "OnBattery",
                 "<true>" if on_battery else "<false>")
    if done.returncode != 0:
        raise AssertionError("UPower's mock refused OnBattery: " + done.stderr)


@contextlib.contextmanager
def upower_on_battery():
    # The Debian interpreter, for which python3-dbusmock is installed.
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "upower", "--system",
                             "--parameters", '{"OnBattery": true}'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until("UPower's mock on the bus", upower_owned, 10)
        yield
    finally:
        mock.terminate()
        mock.wait(timeout=20)


class OnBattery(unittest.TestCase):
    def asked(self, stack, name):
        """The tool with its battery question shown after Update was pressed; returns the tool,
        its Update button and the question."""
        stack.enter_context(upower_on_battery())
        instrument = stack.enter_context(Instrument("--reboot-time", "100", log_name=f"instrument-{name}.log"))
        tool = stack.enter_context(Tool(instrument, f"tool-{name}.log"))
        update = tool.find(pyatspi.ROLE_PUSH_BUTTON)
        wait_until("the offered Update button", lambda: has_state(update, pyatspi.STATE_FOCUSED), 20)
        subprocess.run(["xdotool", "key", "space"], check=True)
        question = wait_until("the battery question", lambda: tool.top_level(TITLE, pyatspi.ROLE_ALERT))
        return tool, update, question

    def test_waiting_for_power_starts_the_update_once_the_computer_is_on_mains(self):
        with contextlib.ExitStack() as stack:
            tool, update, question = self.asked(stack, "wait")
            labels = [o.name for o in pyatspi.findAllDescendants(question, lambda o: o.getRole() == pyatspi.ROLE_LABEL)]
            self.assertIn(WARNING, labels)
            self.assertTrue(has_state(button(question, "Wait for Power"), pyatspi.STATE_IS_DEFAULT))
            subprocess.run(["xdotool", "key", "Return"], check=True)
            wait_until("the waiting hint", lambda: tool.hint() == WAITING_HINT, 5)
            status = tool.status()
            time.sleep(1.5)
            self.assertEqual(status.name, "Your current OS is v1.00.", "nothing starts on battery")

            set_on_battery(False)
            wait_until("the end of the update", lambda: update.name == "Done", 120)
            self.assertEqual(status.name, "Update completed successfully.")
            # The waiting hint has given way to the OS the instrument now runs.
            self.assertRegex(tool.hint(), r" now runs OS v2\.05, build 1234\.$")

    def test_update_now_starts_at_once(self):
        with contextlib.ExitStack() as stack:
            tool, update, question = self.asked(stack, "now")
            button(question, "Update Now").queryAction().doAction(0)
            wait_until("the end of the update", lambda: update.name == "Done", 120)

    def test_sigterm_while_asking_ends_the_tool_in_order(self):
        with contextlib.ExitStack() as stack:
            tool, _, _ = self.asked(stack, "sigterm")
            tool.process.send_signal(signal.SIGTERM)
            self.assertEqual(tool.process.wait(timeout=30), 143)
            with open(tool.log_path) as output:
                said = output.read()
            self.assertNotIn("free()", said)
            self.assertNotIn("Assert", said)


if __name__ == "__main__":
    tool_session.main()
