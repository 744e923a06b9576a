#!/usr/bin/env python3
"""The console program on a computer that runs on its battery: python3-dbusmock's UPower template on
the private system bus of with-private-logind.sh says so. `update` refuses, in a terminal of 60
columns as a user meets it (terminal_test.py's), unless --allow-battery; in JSON the result says
why.

Run by CTest (cli.OnBattery.*) under with-own-home.sh and with-private-logind.sh, with the paths of
programs_test.py in the environment.
"""
import json
import os
import subprocess
import time

import skip_aware_main
from programs_test import CLI, EXIT_SUCCESS, EXIT_USAGE_OR_IMAGE, Simulator, run
from terminal_test import InATerminal


def owned(name):
    reply = subprocess.run(["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                           capture_output=True, text=True)
    return "true" in reply.stdout


class OnBattery(InATerminal):
    def setUp(self):
        if "DBUS_SYSTEM_BUS_ADDRESS" not in os.environ:
            raise AssertionError("runs on the private system bus of with-private-logind.sh")
        super().setUp()
        # The Debian interpreter, for which python3-dbusmock is installed.
        upower = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "upower", "--system",
                                   "--parameters", '{"OnBattery": true}'],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(upower.wait)
        self.addCleanup(upower.terminate)
        deadline = time.monotonic() + 10
        while not owned("org.freedesktop.UPower"):
            if upower.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the UPower mock did not start")
            time.sleep(0.05)

    def test_update_refuses_and_says_how_to_go_on(self):
        status, chunks, errors = self.run_in_terminal((), "update", "--yes")
        self.assertEqual(status, EXIT_USAGE_OR_IMAGE, errors)
        said = " ".join(errors.split())
        self.assertIn("ERROR: This computer is running on battery power. If the battery runs out during the "
                      "update, the instrument is left without a working OS until the next update.", said)
        self.assertIn("Hint: Connect the computer's power supply and run the command again, or add "
                      "--allow-battery to update on battery all the same.", said)
        shown = "\n".join(self.screen(chunks).lines)
        self.assertNotIn("Your current OS", shown, "nothing is asked of an instrument")

    def test_allow_battery_updates(self):
        status, chunks, errors = self.run_in_terminal((), "update", "--yes", "--allow-battery")
        self.assertEqual(status, EXIT_SUCCESS, errors)
        self.assertIn("now runs OS", "\n".join(self.screen(chunks).lines))

    def test_the_json_result_says_on_battery(self):
        sim = Simulator()
        self.addCleanup(sim.close)
        done = run(CLI, "update", "--yes", "--json", env=sim.env)
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        result = json.loads(done.stdout.splitlines()[-1])
        self.assertEqual((result["event"], result["result"], result["exit_code"]), ("result", "on-battery", 1))
        self.assertIn("--allow-battery", result["hint"])


if __name__ == "__main__":
    skip_aware_main.main()
