#!/usr/bin/env python3
"""The console program under wine against the simulated instrument behind the stand-in kernel
driver (sim/windriver): an update from start to verified end, with both restarts seen as the
instrument leaving and coming back, and the faults that end an update with the same texts and
hints as on Linux.

CTest installs the driver into the run's wine prefix first (fixture windriver) and gives the
paths: HX_WINE_RUN (scripts/wine-run.sh), HX_CLI_TOOL (hx-os-update-cli.exe), HX_SIM
(instrument-sim.exe), HX_IMAGE_VERSION (the carried OS's version as the tools show it). The
driver serves one instrument, so the cases run one after another.
"""
import os
import re
import subprocess
import tempfile
import time
import unittest

import skip_aware_main
from programs_test import (EXIT_CONTACT_LOST, EXIT_STEP_FAILED, EXIT_SUCCESS, EXIT_UNUSABLE, HINTS,
                           IMAGE_VERSION)

WINE_RUN = os.environ.get("HX_WINE_RUN", "")
CLI = os.environ.get("HX_CLI_TOOL", "")
SIM = os.environ.get("HX_SIM", "")


def need(*paths):
    for path in paths:
        if not (path and os.path.exists(path)):
            raise AssertionError(f"{path or 'a path'} is missing: CTest gives HX_WINE_RUN, HX_CLI_TOOL, HX_SIM")


def without_display():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


class WineSimulator:
    """instrument-sim.exe under wine, steered through its standard input."""

    def __init__(self, *args):
        need(WINE_RUN, SIM)
        self.work = tempfile.TemporaryDirectory(prefix="hx-wine-sim-")
        self.report_path = os.path.join(self.work.name, "instrument.log")
        self.report = open(self.report_path, "w")
        # Quick reboots keep the tests short.
        self.process = subprocess.Popen([WINE_RUN, SIM, "--reboot-time", "50", "--timeout", "300", *args],
                                        stdin=subprocess.PIPE, stdout=self.report, stderr=subprocess.STDOUT,
                                        env=without_display())
        deadline = time.monotonic() + 60
        while "event=plug " not in self.read():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("instrument-sim.exe did not attach: " + self.stop())
            time.sleep(0.1)

    def read(self):
        with open(self.report_path) as report:
            return report.read()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(timeout=30)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.report.close()
        return self.read()

    def close(self):
        self.stop()
        self.work.cleanup()


def cli(*args, timeout=180):
    need(WINE_RUN, CLI)
    done = subprocess.run([WINE_RUN, CLI, *args], env=without_display(), capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)
    return subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode("utf-8"),
                                       done.stderr.decode("utf-8"))


class Update(unittest.TestCase):
    def test_from_start_to_verified_end_through_both_restarts(self):
        sim = WineSimulator()
        self.addCleanup(sim.close)
        done = cli("update", "--yes")
        report = sim.stop()
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        for step in ("Your current OS is v1.00.", "Rebooting to update mode...", "Freeing space for update...",
                     "Sending update...", "Restarting...", "Update completed successfully."):
            self.assertEqual(lines.count(step), 1, done.stdout)
        self.assertEqual(lines[-1], "Vell Karsto HX SIM-0001 now runs OS %s." % IMAGE_VERSION)
        # Into the update program and back: the instrument left and came back twice, and the
        # program found it again each time.
        self.assertEqual(report.count("event=unplug "), 3, report)  # the last one: the simulator's end
        self.assertEqual(report.count("event=plug "), 3, report)
        self.assertIn("event=final mode=0 ", report)
        self.assertRegex(report, r"event=boot mode=0 requested=0 image=valid")


class Faults(unittest.TestCase):
    """Each ends the update with its exit status, its text and its hint, as on Linux."""

    LOST = "ERROR: Lost contact with instrument"
    cases = (
        ("UnplugMidTransfer", ("--block-size", "32768", "--unplug-on", "it:4:2"), EXIT_CONTACT_LOST, LOST,
         "unplugged"),
        ("RefusedErase", ("--block-size", "32768", "--refuse-erase", "1"), EXIT_STEP_FAILED,
         "ERROR: The instrument refused to erase block 1 (status 1).", "refused"),
    )

    def test_each_fault_ends_with_its_status_text_and_hint(self):
        for name, sim_args, status, text, hint in self.cases:
            with self.subTest(fault=name):
                sim = WineSimulator(*sim_args)
                try:
                    done = cli("update", "--yes")
                finally:
                    sim.close()
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                # The error, its hint and the log's path together on stderr, as on Linux.
                errors = done.stderr.splitlines()
                self.assertEqual(errors[-3], text, errors)
                self.assertTrue(errors[-2].startswith("Hint: " + HINTS[hint]), errors)
                self.assertTrue(errors[-1].startswith("The log of this update is "), errors)

    def test_a_held_instrument_is_said_with_its_hint_and_exit_6(self):
        text = ("ERROR: Device already opened by another application. Close the other program that uses your Vell "
                "Karsto HX, then disconnect the instrument and connect it again.")
        for command in ("list", "update"):
            with self.subTest(command=command):
                sim = WineSimulator("--held")
                try:
                    done = cli(command, "--yes") if command == "update" else cli(command)
                finally:
                    sim.close()
                self.assertEqual(done.returncode, EXIT_UNUSABLE, done.stdout + done.stderr)
                errors = done.stderr.splitlines()
                self.assertEqual(len(errors), 2, done.stderr)
                self.assertTrue(errors[0].startswith(text), errors[0])
                self.assertTrue(errors[1].startswith("Hint: "), errors[1])
                self.assertIn(HINTS["held"], errors[1])


if __name__ == "__main__":
    skip_aware_main.main()
