#!/usr/bin/env python3
"""The console program on a terminal, as a user sees it: run in a pseudo-terminal of a given
width (60 columns unless said), its output drawn by a small terminal of the test's own, so that
what stays on the screen is what is checked: one line per step, nothing wrapped, a hint said
once, a resize followed; errors, hints and the log's path on stderr, beside the terminal.

The environment is that of programs_test.py (HX_CLI_TOOL, HX_SIM...).
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

import skip_aware_main
from programs_test import (CLI, EXIT_CONTACT_LOST, EXIT_SUCCESS, SIM, Simulator, need, without_display)

STEPS = ("Your current OS is v1.00.", "Rebooting to update mode...", "Freeing space for update...",
         "Sending update...", "Restarting...", "Waiting for reboot to complete...", "Update completed successfully.")
WAITING = "Waiting for the instrument to answer (up to 20 s)."
NOT_BACK = "The instrument has not come back after 60 seconds."
CLEAR_LINE = "\r\033[K"


class Screen:
    """What a terminal of `columns` shows of the output: \\r, \\n, erase to the end of the line
    (ESC [ K) and the wrap at the last column, as xterm does them. Any other control sequence is
    an error: the program sends no other."""

    def __init__(self, columns):
        self.columns = columns
        self.lines = [""]
        self.column = 0
        self.wrap_pending = False

    def feed(self, text):
        i = 0
        while i < len(text):
            if text.startswith("\033[K", i):
                self.lines[-1] = self.lines[-1][:self.column]
                i += 3
                continue
            c = text[i]
            i += 1
            if c == "\r":
                self.column, self.wrap_pending = 0, False
            elif c == "\n":
                self.lines.append("")
                self.column, self.wrap_pending = 0, False
            elif c < " " or c == "\x7f":
                raise AssertionError("unexpected control character %r in %r" % (c, text))
            else:
                if self.wrap_pending:
                    self.lines.append("")
                    self.column, self.wrap_pending = 0, False
                line = self.lines[-1].ljust(self.column)
                self.lines[-1] = line[:self.column] + c + line[self.column + 1:]
                if self.column == self.columns - 1:
                    self.wrap_pending = True
                else:
                    self.column += 1

    def count(self, text):
        """On how many lines of the screen the text is."""
        return sum(text in line for line in self.lines)


def set_size(fd, columns, rows=24):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class InATerminal(unittest.TestCase):
    def setUp(self):
        need(CLI, SIM)

    def run_in_terminal(self, sim_args, *args, columns=60, meanwhile=None):
        """Runs the console program with `args` against a simulator with `sim_args`, its stdin and
        stdout a pseudo-terminal of `columns`, its stderr a pipe. meanwhile(output so far, tool,
        terminal) is called after each read. Returns (exit status, [(seconds, text) read], errors)."""
        sim = Simulator(*sim_args)
        self.addCleanup(sim.close)
        terminal, other_end = pty.openpty()
        set_size(other_end, columns)
        tool = subprocess.Popen([CLI, *args], env=without_display(sim.env), stdin=other_end, stdout=other_end,
                                stderr=subprocess.PIPE)
        os.close(other_end)
        self.start = start = time.monotonic()
        chunks = []
        try:
            while time.monotonic() - start < 100:
                if not select.select([terminal], [], [], 1)[0]:
                    continue
                try:
                    data = os.read(terminal, 65536)
                except OSError:  # EIO: the program closed its end
                    break
                if not data:
                    break
                chunks.append((time.monotonic() - start, data.decode()))
                if meanwhile:
                    meanwhile("".join(text for _, text in chunks), tool, terminal)
            status = tool.wait(timeout=30)
            errors = tool.stderr.read().decode()
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
            tool.stderr.close()
            os.close(terminal)
        return status, chunks, errors

    def screen(self, chunks, columns=60):
        screen = Screen(columns)
        screen.feed("".join(text for _, text in chunks))
        return screen

    def test_each_step_stays_as_one_line_that_fits(self):
        status, chunks, errors = self.run_in_terminal((), "update", "--yes")
        self.assertEqual(status, EXIT_SUCCESS, errors)
        screen = self.screen(chunks)
        shown = "\n".join(screen.lines)
        for step in STEPS:
            # Once, whole: its line ends with the time.
            self.assertEqual(screen.count(step), 1, shown)
            self.assertRegex(next(line for line in screen.lines if step in line), r"  0:\d\d$", shown)
        sending = next(line for line in screen.lines if line.startswith("Sending update..."))
        self.assertRegex(sending, r"\[#+\] 100%  0:\d\d$")
        self.assertEqual(errors, "")

    def test_a_resize_is_followed_at_once(self):
        resized = []

        def narrow_while_sending(output, tool, terminal):
            if not resized and re.search(r"Sending update\.\.\. +\[", output):
                set_size(terminal, 40)
                tool.send_signal(signal.SIGWINCH)
                resized.append(time.monotonic())

        # Slow answers keep the transfer going a few seconds after the resize.
        status, chunks, errors = self.run_in_terminal(("--latency", "60"), "update", "--yes",
                                                      meanwhile=narrow_while_sending)
        self.assertEqual(status, EXIT_SUCCESS, errors)
        self.assertTrue(resized, "the transfer was never shown")
        # What was drawn half a second after the resize: every draw fits 40 columns.
        after = "".join(text for seconds, text in chunks if seconds >= resized[0] - self.start + 0.5)
        draws = [draw.split("\r\n")[0] for draw in after.split(CLEAR_LINE)[1:]]
        sending = [draw for draw in draws if draw.startswith("Sending update...")]
        self.assertTrue(sending, "no draw of the transfer after the resize: " + repr(after))
        for draw in draws:
            self.assertLessEqual(len(draw), 39, draw)
        self.assertRegex(sending[-1], r"^Sending update\.\.\. .*100%  0:\d\d$")

    def test_a_hint_that_does_not_fit_beside_the_step_is_said_once(self):
        # No answer to the first erase: the reply is awaited 20 s, the hint shown after 3.
        for columns in (60, 120):
            with self.subTest(columns=columns):
                status, chunks, errors = self.run_in_terminal(("--no-answer", "it:8"), "update", "--yes",
                                                              columns=columns)
                self.assertEqual(status, EXIT_CONTACT_LOST, errors)
                screen = self.screen(chunks, columns)
                shown = "\n".join(screen.lines)
                self.assertEqual(screen.count(WAITING), 1, shown)
                self.assertEqual(screen.count("Freeing space for update..."), 1, shown)
                # The error, what to do and the log, together on stderr; none of them on the terminal.
                lines = errors.splitlines()
                self.assertEqual(lines[-3], "ERROR: Timeout: No reply from synth")
                self.assertTrue(lines[-2].startswith("Hint: The instrument stopped answering"), lines)
                self.assertTrue(lines[-1].startswith("The log of this update is "), lines)
                self.assertNotRegex(shown, r"ERROR|Hint:|The log of")

    def test_the_long_text_of_a_restart_that_takes_long_is_said_once(self):
        def stop_once_said(output, tool, _):
            if NOT_BACK in output and tool.poll() is None:
                time.sleep(2.5)  # a few redraws of the live line below it
                tool.send_signal(signal.SIGTERM)

        status, chunks, errors = self.run_in_terminal(("--no-return", "1"), "update", "--yes",
                                                      meanwhile=stop_once_said)
        self.assertEqual(status, 143, errors)
        screen = self.screen(chunks)
        shown = "\n".join(screen.lines)
        self.assertEqual(screen.count(NOT_BACK.split(" after")[0]), 1, shown)
        self.assertIn("the update goes on when it returns.", shown.replace("\n", ""))


if __name__ == "__main__":
    skip_aware_main.main()
