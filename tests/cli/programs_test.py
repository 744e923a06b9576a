#!/usr/bin/env python3
"""The two programs as a user runs them: options, output, exit status.

The paths of the programs come from the environment (CTest sets them): HX_WINDOW_TOOL for
hx-os-update and HX_CLI_TOOL for hx-os-update-cli; a test whose program is not given is skipped.
"""
import os
import subprocess
import unittest

WINDOW = os.environ.get("HX_WINDOW_TOOL", "")
CLI = os.environ.get("HX_CLI_TOOL", "")


def run(program, *args, env=None, timeout=30):
    """Runs a program without a display; returns the completed process (text output)."""
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    environment.update(env or {})
    return subprocess.run([program, *args], env=environment, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class HelpAndVersionWithoutDisplay(unittest.TestCase):
    def programs(self):
        found = [(name, path) for name, path in (("hx-os-update", WINDOW), ("hx-os-update-cli", CLI)) if path]
        if not found:
            self.skipTest("no program given")
        return found

    def test_help_prints_usage_to_stdout_and_exits_0(self):
        for name, path in self.programs():
            for flag in ("--help", "-h"):
                with self.subTest(program=name, flag=flag):
                    done = run(path, flag)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("Usage: " + name, done.stdout)
                    self.assertIn("--image", done.stdout)
                    self.assertEqual(done.stderr, "")

    def test_version_prints_name_and_version_to_stdout_and_exits_0(self):
        for name, path in self.programs():
            with self.subTest(program=name):
                done = run(path, "--version")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout.splitlines()[0], r"^%s \d+\.\d+" % name)
                self.assertEqual(done.stderr, "")


class WindowWithoutDisplay(unittest.TestCase):
    def setUp(self):
        if not WINDOW:
            self.skipTest("hx-os-update not given")

    def test_says_once_that_there_is_no_display(self):
        done = run(WINDOW)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stderr.count("ERROR: No display"), 1, done.stderr)
        self.assertNotIn("GTK", done.stderr)


if __name__ == "__main__":
    unittest.main()
