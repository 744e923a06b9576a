#!/usr/bin/env python3
"""What reaches the programs from outside stays harmless: the instrument's own texts, files named
on the command line, the log folder, signals, and a USB layer that cannot start.

The environment is that of programs_test.py (HX_CLI_TOOL, HX_SIM, HX_IMAGE...).
"""
import os
import resource
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from programs_test import CLI, EXIT_NO_INSTRUMENT, EXIT_USAGE_OR_IMAGE, WINDOW, without_display


class PrivateHome(unittest.TestCase):
    """Each program runs with a HOME and XDG_STATE_HOME of its own, in `self.home`."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="hx-input-test-")
        self.addCleanup(folder.cleanup)
        self.home = folder.name
        self.env = {"HOME": self.home, "XDG_STATE_HOME": os.path.join(self.home, "state")}


class Window:
    """hx-os-update on the test's display with its log on stderr, ended when the test ends."""

    def __init__(self, test, *args, env):
        if not (WINDOW and os.environ.get("DISPLAY")):
            test.skipTest("hx-os-update or a display not given")
        self.process = subprocess.Popen([WINDOW, "--verbose", *args], env=dict(os.environ, **env), text=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.log = ""
        test.addCleanup(self.close)

    def wait_for(self, text, seconds=20):
        """Reads the log on stderr until it holds `text`; false if it does not in time."""
        end = time.monotonic() + seconds
        while text not in self.log:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stderr], [], [], left)[0]:
                return False
            line = self.process.stderr.readline()
            if not line:
                return False
            self.log += line
        return True

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()


class UsbLayerThatCannotStart(PrivateHome):
    def test_list_and_update_say_so_and_exit_2_whatever_the_descriptor_limit(self):
        if not CLI:
            self.skipTest("hx-os-update-cli not given")
        # Few descriptors keep libusb from starting; where exactly depends on the build, so a
        # range of limits is tried: none may abort, and some must reach the USB layer's start.
        said = []
        env = without_display(self.env)
        for limit in range(4, 17):
            for command in ("list", "update"):
                def limited(limit=limit):
                    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
                    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                done = subprocess.run([CLI, command, "--yes"], env=env, capture_output=True, text=True, timeout=60,
                                      stdin=subprocess.DEVNULL, preexec_fn=limited)
                with self.subTest(command=command, limit=limit):
                    self.assertNotIn("terminate called", done.stderr)
                    if "ERROR: The USB system cannot be used" in done.stderr:
                        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stderr)
                        said.append(command)
        self.assertEqual(set(said), {"list", "update"})


class FilesThatAreNotRegular(PrivateHome):
    def paths(self):
        fifo = os.path.join(self.home, "image.fifo")
        os.mkfifo(fifo)
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        unix_socket = os.path.join(self.home, "image.socket")
        listening.bind(unix_socket)
        return {"FIFO": fifo, "device node": "/dev/zero", "socket": unix_socket, "folder": self.home}

    def test_console_refuses_each_without_waiting(self):
        if not CLI:
            self.skipTest("hx-os-update-cli not given")
        for kind, path in self.paths().items():
            with self.subTest(kind=kind):
                done = subprocess.run([CLI, "update", "--yes", "--image", path], env=without_display(self.env),
                                      capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                self.assertIn("ERROR: Cannot read the OS image file %s: " % path, done.stdout)

    def test_window_refuses_a_fifo_without_waiting(self):
        fifo = self.paths()["FIFO"]
        window = Window(self, "--image", fifo, env=self.env)
        self.assertTrue(window.wait_for("ERROR: Cannot read the OS image file %s: it is not a regular file." % fifo),
                        window.log)


if __name__ == "__main__":
    unittest.main()
