#!/usr/bin/env python3
"""The console program on a computer that runs on its battery: python3-dbusmock's UPower template on
the private system bus of with-private-logind.sh says so. `update` refuses, in a terminal of 60
columns as a user meets it, unless --allow-battery; in JSON the result says why.

Run by CTest (cli.power.*) under with-own-home.sh and with-private-logind.sh, with the paths of
programs_test.py in the environment.
"""
import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
import unittest

import skip_aware_main
from programs_test import CLI, EXIT_SUCCESS, EXIT_USAGE_OR_IMAGE, WithSimulator, without_display

COLUMNS = 60


def owned(name):
    reply = subprocess.run(["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                           capture_output=True, text=True)
    return "true" in reply.stdout


class OnBattery(WithSimulator):
    def setUp(self):
        if "DBUS_SYSTEM_BUS_ADDRESS" not in os.environ:
            raise AssertionError("runs on the private system bus of with-private-logind.sh")
        super().setUp()
        # The Debian interpreter, for which python3-dbusmock is installed.
        self.upower = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "upower", "--system",
                                        "--parameters", '{"OnBattery": true}'],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.upower.wait)
        self.addCleanup(self.upower.terminate)
        deadline = time.monotonic() + 10
        while not owned("org.freedesktop.UPower"):
            if self.upower.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the UPower mock did not start")
            time.sleep(0.05)

    def in_terminal(self, *args):
        """Runs the console program with its three streams on a terminal of COLUMNS columns;
        returns its exit status and all it wrote there."""
        main, side = pty.openpty()
        fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
        env = without_display(self.sim.env)
        env["COLUMNS"] = str(COLUMNS)
        tool = subprocess.Popen([CLI, *args], env=env, stdin=side, stdout=side, stderr=side, close_fds=True)
        os.close(side)
        written = b""
        try:
            while True:
                ready, _, _ = select.select([main], [], [], 60)
                if not ready:
                    raise AssertionError("the program said nothing for a minute: " + written.decode())
                try:
                    chunk = os.read(main, 4096)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                written += chunk
        finally:
            os.close(main)
            if tool.poll() is None:
                tool.kill()
            tool.wait(timeout=20)
        return tool.returncode, written.decode()

    def test_update_refuses_and_says_how_to_go_on(self):
        status, written = self.in_terminal("update", "--yes")
        self.assertEqual(status, EXIT_USAGE_OR_IMAGE, written)
        said = " ".join(written.split())
        self.assertIn("ERROR: This computer is running on battery power. If the battery runs out during the "
                      "update, the instrument is left without a working OS until the next update.", said)
        self.assertIn("Hint: Connect the computer's power supply and run the command again, or add "
                      "--allow-battery to update on battery all the same.", said)
        self.assertNotIn("Install OS", said, "nothing is asked of an instrument")
        self.assertNotRegex(self.sim.stop(), r"event=request ")

    def test_allow_battery_updates(self):
        status, written = self.in_terminal("update", "--yes", "--allow-battery")
        self.assertEqual(status, EXIT_SUCCESS, written)
        self.assertIn("now runs OS", written)

    def test_the_json_result_says_on_battery(self):
        done = self.cli("update", "--yes", "--json")
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        result = json.loads(done.stdout.splitlines()[-1])
        self.assertEqual((result["event"], result["result"], result["exit_code"]), ("result", "on-battery", 1))
        self.assertIn("--allow-battery", result["hint"])


if __name__ == "__main__":
    skip_aware_main.main()
