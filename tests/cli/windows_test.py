#!/usr/bin/env python3
"""The Windows programs under wine, as a user runs them in a console: options, output and exit
status, the same as on Linux. No instrument is there (wine offers no USB), so `list` and `update`
say so as they do on Linux.

CTest gives the paths: HX_WINE_RUN (scripts/wine-run.sh), HX_WINDOW_TOOL (hx-os-update.exe),
HX_CLI_TOOL (hx-os-update-cli.exe), HX_IMAGE (the carried OS image as a file).
"""
import json
import os
import subprocess
import unittest

import skip_aware_main

WINE_RUN = os.environ.get("HX_WINE_RUN", "")
WINDOW = os.environ.get("HX_WINDOW_TOOL", "")
CLI = os.environ.get("HX_CLI_TOOL", "")
IMAGE = os.environ.get("HX_IMAGE", "")

EXIT_SUCCESS, EXIT_USAGE_OR_IMAGE, EXIT_NO_INSTRUMENT = 0, 1, 2


def run(program, *args):
    """The program under wine, without a display; the completed process (text output)."""
    for path in (WINE_RUN, program):
        if not (path and os.path.exists(path)):
            raise AssertionError(f"{path or 'a path'} is missing: CTest gives HX_WINE_RUN, HX_WINDOW_TOOL, HX_CLI_TOOL")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    done = subprocess.run([WINE_RUN, program, *args], env=env, capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    # What the programs write is UTF-8 with "\n" line ends, on Windows too.
    return subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode("utf-8"),
                                       done.stderr.decode("utf-8"))


class Options(unittest.TestCase):
    def test_help_and_version_of_both_programs(self):
        for name, path in (("hx-os-update", WINDOW), ("hx-os-update-cli", CLI)):
            with self.subTest(program=name):
                done = run(path, "--version")
                self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
                self.assertRegex(done.stdout, r"^%s \d+\.\d+\n$" % name)
                done = run(path, "--help")
                self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
                self.assertIn("Usage: " + name, done.stdout)
                self.assertIn("--image", done.stdout)
                self.assertNotIn("\r", done.stdout)

    def test_an_unknown_option_is_a_usage_error(self):
        done = run(CLI, "--no-such-option")
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertTrue(done.stderr.startswith("ERROR: "), done.stderr)
        self.assertIn("Try --help.", done.stderr)


class WithoutInstrument(unittest.TestCase):
    def test_list_says_none_is_connected_and_exits_2(self):
        done = run(CLI, "list")
        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "")
        errors = done.stderr.splitlines()
        self.assertEqual(errors[0], "ERROR: No Vell Karsto HX connected.")
        self.assertTrue(errors[1].startswith("Hint: Connect the instrument with a USB cable that carries data"), errors)

    def test_list_json_is_one_result_object(self):
        done = run(CLI, "list", "--json")
        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
        events = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-1]["result"], "no-instrument")

    def test_update_with_an_image_file_finds_no_instrument(self):
        # The image file is read and checked (the Windows file reading) before the search.
        done = run(CLI, "update", "--yes", "--image", IMAGE)
        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
        self.assertIn("ERROR: No Vell Karsto HX connected.", done.stderr)

    def test_an_image_that_is_a_folder_is_refused(self):
        done = run(CLI, "update", "--yes", "--image", os.path.dirname(IMAGE))
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertIn("ERROR: Cannot read the OS image file", done.stderr)


if __name__ == "__main__":
    skip_aware_main.main()
