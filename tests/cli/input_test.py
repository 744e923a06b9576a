#!/usr/bin/env python3
"""What reaches the programs from outside stays harmless: the instrument's own texts, files named
on the command line, the log folder, signals, and a USB layer that cannot start.

The environment is that of programs_test.py (HX_CLI_TOOL, HX_SIM, HX_IMAGE...).
"""
import ctypes
import json
import os
import re
import resource
import select
import signal
import socket
import subprocess
import shutil
import tempfile
import time
import unittest

import skip_aware_main
from programs_test import (CLI, EXIT_NO_INSTRUMENT, EXIT_SUCCESS, EXIT_USAGE_OR_IMAGE, IMAGE, IMAGE_VERSION, SIM,
                           WINDOW, Simulator, WithSimulator, ended, lines_until, need, read, without_display)

# A serial number that would change the terminal's colours and title, ring its bell and forge a
# line in the log. The simulator takes it in the form the programs show it in: \xHH for a byte.
SERIAL = r'SN\x1b[31m\x1b]0;owned\x07\x0aforged \x22line'
RAW_BYTES = ("\x1b", "\x07", '"line', "\nforged")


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
        need(WINDOW)
        test.assertTrue(os.environ.get("DISPLAY"), "no display: CTest runs these under with-own-home.sh --xvfb")
        self.process = subprocess.Popen([WINDOW, "--verbose", *args], env=dict(os.environ, **env),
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
            # Unbuffered: what select saw is what is read.
            chunk = os.read(self.process.stderr.fileno(), 65536)
            if not chunk:
                return False
            self.log += chunk.decode(errors="replace")
        return True

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()


class UsbLayerThatCannotStart(PrivateHome):
    def test_list_and_update_say_so_and_exit_2_whatever_the_descriptor_limit(self):
        need(CLI)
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
        need(CLI)
        for kind, path in self.paths().items():
            with self.subTest(kind=kind):
                done = subprocess.run([CLI, "update", "--yes", "--image", path], env=without_display(self.env),
                                      capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                self.assertIn("ERROR: Cannot read the OS image file %s: " % path, done.stderr)

    def test_window_refuses_a_fifo_without_waiting(self):
        fifo = self.paths()["FIFO"]
        window = Window(self, "--image", fifo, env=self.env)
        self.assertTrue(window.wait_for("ERROR: Cannot read the OS image file %s: it is not a regular file." % fifo),
                        window.log)


def opens_of(path):
    """Watches `path` for being opened (inotify); returns a function that tells whether it was,
    from the events queued meanwhile."""
    libc = ctypes.CDLL(None, use_errno=True)
    in_open, in_nonblock, in_cloexec = 0x20, os.O_NONBLOCK, os.O_CLOEXEC
    watch = libc.inotify_init1(in_nonblock | in_cloexec)
    if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(path), in_open) < 0:
        raise OSError(ctypes.get_errno(), "inotify")

    def opened():
        try:
            return len(os.read(watch, 4096)) > 0
        except BlockingIOError:
            return False
        finally:
            os.close(watch)
    return opened


class RecordingFile(WithSimulator):
    """--record replaces an earlier recording, and only once the run is worth keeping; it never
    writes into another file, never through a symbolic link, never opens a FIFO or a device."""

    def folder(self):
        work = tempfile.mkdtemp(prefix="hx-input-test-")
        self.addCleanup(shutil.rmtree, work)
        return work

    def test_a_file_that_is_not_a_recording_is_refused_and_left_as_it_was(self):
        need(IMAGE)
        work = self.folder()
        image = os.path.join(work, "image.bin")
        shutil.copyfile(IMAGE, image)
        earlier = os.path.join(work, "earlier.jsonl")
        self.assertEqual(self.cli("list", "--record", earlier).returncode, EXIT_SUCCESS)
        fifo = os.path.join(work, "record.fifo")
        os.mkfifo(fifo)
        cases = (("the image", image, image, "the file holds something else"),
                 ("a FIFO", fifo, fifo, "it is not a regular file"),
                 ("a link to an earlier recording", earlier, os.path.join(work, "link.jsonl"),
                  "it is a symbolic link"),
                 ("a link to no file", os.path.join(work, "new.jsonl"), os.path.join(work, "dangling.jsonl"),
                  "it is a symbolic link"))
        before = {target: read(target, "rb") for _, target, _, _ in cases if os.path.isfile(target)}
        for what, target, path, reason in cases:
            with self.subTest(path=what):
                if path != target:
                    os.symlink(target, path)
                opened = opens_of(path) if path == fifo else lambda: False
                done = self.cli("update", "--yes", "--image", image, "--record", path, timeout=20)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                self.assertIn("ERROR: The recording cannot be written to %s: %s" % (path, reason), done.stderr)
                self.assertFalse(opened(), "a FIFO is never opened: a reader on it would take the recording")
        self.assertEqual({target: read(target, "rb") for target in before}, before)
        self.assertFalse(os.path.lexists(os.path.join(work, "new.jsonl")))
        self.assertEqual(sorted(os.listdir(work)),
                         ["dangling.jsonl", "earlier.jsonl", "image.bin", "link.jsonl", "record.fifo"])
        self.assertNotRegex(self.sim.stop(), r"(?m)^event=(reboot|erase)")

    def test_an_earlier_recording_stays_until_an_update_starts(self):
        work = self.folder()
        path = os.path.join(work, "run.jsonl")
        self.assertEqual(self.cli("list", "--record", path).returncode, EXIT_SUCCESS)
        earlier = read(path)
        for answer in ("n\n", ""):  # no, and no terminal to answer on
            with self.subTest(answer=answer):
                done = self.cli("update", "--record", path, stdin_text=answer)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                self.assertEqual(read(path), earlier)
                self.assertIn("Nothing was changed.", done.stdout)
                self.assertIn("Nothing was recorded; %s was left as it was." % path, done.stderr)
                self.assertEqual(os.listdir(work), ["run.jsonl"], "nothing is left beside it")
        done = self.cli("update", "--record", path, stdin_text="y\n")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("The recording of this run is %s" % path, done.stderr)
        lines = read(path).splitlines()
        self.assertEqual(sum('"format":"hx-os-update-recording"' in line for line in lines), 1, lines)
        self.assertEqual(json.loads(lines[-1])["text"], "success (exit status 0)")
        self.assertEqual(os.listdir(work), ["run.jsonl"])

    def test_an_update_killed_midway_leaves_its_recording_in_place_of_the_earlier_one(self):
        work = self.folder()
        path = os.path.join(work, "run.jsonl")
        self.assertEqual(self.cli("list", "--record", path).returncode, EXIT_SUCCESS)
        with ended(subprocess.Popen([CLI, "update", "--yes", "--record", path], env=without_display(self.sim.env),
                                    text=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)) as tool:
            lines_until(tool.stdout, "Sending update...")
            tool.kill()
            tool.wait(timeout=20)
        # The last line may have been cut short by the kill.
        records = [json.loads(line) for line in read(path).splitlines()[:-1]]
        self.assertEqual(records[0]["tool"], "hx-os-update-cli 1.0")
        self.assertIn("IT CReqErase", [record.get("name") for record in records])
        self.assertEqual(os.listdir(work), ["run.jsonl"])

    def test_the_window_leaves_an_earlier_recording_as_it_was_while_it_runs(self):
        work = self.folder()
        path = os.path.join(work, "run.jsonl")
        self.assertEqual(self.cli("list", "--record", path).returncode, EXIT_SUCCESS)
        earlier = read(path)
        window = Window(self, "--record", path, env=self.sim.env)
        self.assertTrue(window.wait_for("Your current OS is v1.00."), window.log)
        self.assertEqual(read(path), earlier)
        # What the window saw until it closed is the recording then.
        window.process.send_signal(signal.SIGTERM)
        self.assertEqual(window.process.wait(timeout=20), 143)
        self.assertTrue(window.wait_for("The recording of this run is %s" % path), window.log)
        self.assertEqual(json.loads(read(path).splitlines()[0])["tool"], "hx-os-update 1.0")
        self.assertEqual(os.listdir(work), ["run.jsonl"])


class HostileSerialNumber(WithSimulator):
    sim_args = ("--serial", SERIAL, "--product", r"K\xc3\xb6ln\x9b1m HX")

    def assertNoRawBytes(self, text):
        for raw in RAW_BYTES + ("\x9b",):
            self.assertNotIn(raw, text)

    def test_list_shows_it_escaped(self):
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Köln\\x9b1m HX, serial number %s, USB port 1-1: runs its OS; OS v1.00\n" % SERIAL)
        self.assertNoRawBytes(done.stdout + done.stderr)

    def test_list_as_json_gives_what_update_serial_takes(self):
        done = self.cli("list", "--json")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertNoRawBytes(done.stdout)
        instrument = json.loads(done.stdout.splitlines()[0])
        self.assertEqual((instrument["name"], instrument["serial"]), ("Köln\\x9b1m HX", SERIAL))
        self.assertEqual(self.cli("list", "--serial", instrument["serial"]).returncode, EXIT_SUCCESS)

    def test_the_question_and_the_log_of_an_update_show_it_escaped(self):
        done = self.cli("update", "--serial", SERIAL, stdin_text="y\n")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        # Asked on stderr: stdout is not a terminal here.
        self.assertIn("Install OS ", done.stderr)
        self.assertIn(" on Köln\\x9b1m HX %s? Keep it connected" % SERIAL, done.stderr)
        self.assertNoRawBytes(done.stdout + done.stderr)
        log = read(self.sim.logs()[-1])
        self.assertNoRawBytes(log)
        self.assertIn('Connected: Köln\\x9b1m HX, vendor id', log)
        self.assertIn('serial number "%s", path' % SERIAL, log)
        self.assertTrue(all(re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ", line)
                            for line in log.splitlines()[1:]), log)


class InvisibleSerialNumber(WithSimulator):
    # Shown raw, the right-to-left override would make "SIM-1000" read as "SIM-0001".
    sim_args = ("--serial", r"SIM-\xe2\x80\xae1000\xe2\x80\x8b")

    def test_it_is_shown_escaped_and_serial_takes_that_form(self):
        shown = r"SIM-\u{202e}1000\u{200b}"
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Vell Karsto HX, serial number %s, USB port 1-1: runs its OS; OS v1.00\n" % shown)
        done = self.cli("list", "--json", "--serial", shown)
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(json.loads(done.stdout.splitlines()[0])["serial"], shown)


# A file name that would set the terminal's title and colour and forge lines of the log.
HOSTILE_NAME = "\x1b]0;owned\x07\x1b[31m\ninfo Result: success\n"
HOSTILE_SHOWN = r"\x1b]0;owned\x07\x1b[31m\x0ainfo Result: success\x0a"


class HostileFileNames(WithSimulator):
    def assertLogLinesAreWhole(self, log):
        self.assertNotIn("\x1b", log)
        self.assertTrue(all(re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \w+ ", line)
                            for line in log.splitlines()[1:]), log)

    def test_the_console_shows_and_logs_image_and_recording_names_escaped(self):
        need(IMAGE)
        work = tempfile.mkdtemp(prefix="hx-input-test-")
        self.addCleanup(shutil.rmtree, work)
        image = os.path.join(work, "image%s.bin" % HOSTILE_NAME)
        shutil.copyfile(IMAGE, image)
        record = os.path.join(work, "run%s.jsonl" % HOSTILE_NAME)
        done = self.cli("update", "--yes", "--image", image, "--record", record)
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        for raw in ("\x1b", "\x07", "\ninfo Result"):
            self.assertNotIn(raw, done.stdout + done.stderr)
        self.assertIn("OS image: %s (%s/image%s.bin)" % (IMAGE_VERSION, work, HOSTILE_SHOWN), done.stdout)
        self.assertIn("The recording of this run is %s/run%s.jsonl" % (work, HOSTILE_SHOWN), done.stderr)
        self.assertTrue(os.path.isfile(record))
        log = read(self.sim.logs()[-1])
        self.assertLogLinesAreWhole(log)
        self.assertIn("info OS image: %s/image%s.bin, " % (work, HOSTILE_SHOWN), log)
        self.assertIn("info Recording the exchange with the instrument into %s/run%s.jsonl" % (work, HOSTILE_SHOWN),
                      log)

    def test_the_window_logs_an_image_name_escaped(self):
        image = os.path.join(self.sim.work.name, "image%s.bin" % HOSTILE_NAME)
        window = Window(self, "--image", image, env=self.sim.env)
        self.assertTrue(window.wait_for("ERROR: Cannot read the OS image file %s/image%s.bin: No such file or "
                                        "directory." % (self.sim.work.name, HOSTILE_SHOWN)), window.log)
        self.assertNotIn("\x1b", window.log)


class JsonOfOtherTexts(PrivateHome):
    def test_del_and_c1_controls_are_escaped(self):
        need(CLI)
        path = os.path.join(self.home, "image\x7f\u009b31m.bin")
        done = subprocess.run([CLI, "update", "--yes", "--json", "--image", path], env=without_display(self.env),
                              capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stderr)
        self.assertNotIn(b"\x7f", done.stdout)
        self.assertNotIn("\u009b".encode(), done.stdout)
        # The name as every text shows it (\xHH), JSON-quoted.
        self.assertIn(rb"image\\x7f\\x9b31m.bin", done.stdout)
        self.assertEqual(json.loads(done.stdout.splitlines()[-1])["result"], "usage-or-image-error")


class LogFolder(WithSimulator):
    def folder(self):
        return os.path.join(self.sim.env["XDG_STATE_HOME"], "hx-os-update")

    def update(self, env_changes=(), limits=None):
        """An update with --yes; env_changes maps names to values (None: removed)."""
        env = without_display(self.sim.env)
        for name, value in dict(env_changes).items():
            env.pop(name, None) if value is None else env.__setitem__(name, value)

        def limit():
            os.umask(0o022)  # the usual one, under which a folder made 0755 would show as such
            if limits:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
                resource.setrlimit(resource.RLIMIT_FSIZE, (limits, limits))
        return subprocess.run([CLI, "update", "--yes"], env=env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL, preexec_fn=limit)

    def test_only_its_own_oldest_files_are_pruned_never_the_new_one(self):
        folder = self.folder()
        os.makedirs(folder, mode=0o755)
        now = time.time()
        # Names of a later date than today's, and modification times that say which are older.
        own = ["update-2099-01-01_00-00-%02d-%d.log" % (i, 100 + i) for i in range(25)]
        foreign = ["update-notes.log", "update-2099.log", "notes.txt"]
        for age, name in enumerate(own + foreign):  # own[0] the newest, the foreign files the oldest
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write("2099-01-01 00:00:00.000 info Result: success (exit status 0)\n")
            os.utime(path, (now - 1000 - age, now - 1000 - age))
        done = self.update()
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        new = sorted(name for name in os.listdir(folder) if name not in own + foreign)
        self.assertEqual(len(new), 2, os.listdir(folder))  # the update's log and its recording
        self.assertEqual(sorted(os.listdir(folder)), sorted(own[:19] + foreign + new))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, "an existing folder is made private")
        self.assertTrue(read(os.path.join(folder, new[0])).rstrip().endswith("Result: success (exit status 0)"))

    def test_a_folder_it_may_not_use_is_left_alone_and_the_update_goes_on(self):
        logs = ["update-2020-01-01_00-00-%02d-1.log" % i for i in range(25)]

        def folder_with_logs(path):
            os.makedirs(path, mode=0o755)
            for name in logs:
                open(os.path.join(path, name), "w").close()
            return path

        elsewhere = folder_with_logs(os.path.join(self.sim.work.name, "elsewhere"))
        os.makedirs(os.path.dirname(self.folder()))
        cases = [("a symbolic link", lambda: os.symlink(elsewhere, self.folder()) or elsewhere, {},
                  "is a symbolic link"),
                 ("no HOME or XDG_STATE_HOME", lambda: elsewhere, {"HOME": None, "XDG_STATE_HOME": None},
                  "neither XDG_STATE_HOME nor HOME names a folder")]
        if os.geteuid() == 0:  # only root can give a folder to another user
            cases.append(("another user's", lambda: os.chown(folder_with_logs(self.folder()), 65534, 65534) or
                          self.folder(), {}, "belongs to another user"))
        for what, make, env_changes, reason in cases:
            with self.subTest(folder=what):
                if os.path.islink(self.folder()):
                    os.unlink(self.folder())
                watched = make()
                done = self.update(env_changes)
                self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
                self.assertIn("WARNING: The update's log cannot be written (", done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(sorted(os.listdir(watched)), logs)
                self.assertEqual(os.stat(watched).st_mode & 0o777, 0o755)

    def test_every_folder_it_creates_on_the_way_is_private(self):
        top = os.path.join(self.sim.work.name, "new")
        done = self.update({"XDG_STATE_HOME": os.path.join(top, "state")})
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        for folder in (top, os.path.join(top, "state"), os.path.join(top, "state", "hx-os-update")):
            self.assertEqual(oct(os.stat(folder).st_mode & 0o777), oct(0o700), folder)

    def test_a_full_disk_is_warned_about_once_and_the_result_says_the_log_is_incomplete(self):
        done = self.update(limits=1500)
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertEqual(done.stderr.count("WARNING: The update's log cannot be written"), 1, done.stderr)
        self.assertRegex(done.stderr, r"The log of this update is \S+\.log; it is incomplete \(File too large\)\n")
        self.assertLessEqual(os.path.getsize(self.sim.logs()[-1]), 1500)


class SignalsDuringAnUpdate(unittest.TestCase):
    def test_sighup_and_sigterm_end_it_in_order(self):
        need(CLI, SIM)
        for name, status in (("SIGHUP", 129), ("SIGTERM", 143)):
            with self.subTest(signal=name):
                # Slow answers keep the transfer going for a few seconds; the tool detaches a
                # kernel driver from the instrument.
                sim = Simulator("--latency", "40", "--kernel-driver", "detachable")
                self.addCleanup(sim.close)
                tool = subprocess.Popen([CLI, "update", "--yes"], env=without_display(sim.env), text=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    for line in tool.stdout:
                        if line.strip() == "Freeing space for update...":
                            break
                    tool.send_signal(getattr(signal, name))
                    self.assertEqual(tool.wait(timeout=30), status)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                    tool.stdout.close()
                    tool.stderr.close()
                log = read(sim.logs()[-1]).splitlines()
                self.assertTrue(log[-1].endswith(" info Result: interrupted (exit status %d)" % status), log[-1])
                driver = re.findall(r"^event=kernel-driver action=(\w+)", sim.stop(), re.M)
                self.assertEqual(driver[-1:], ["attach"], "the kernel driver is given back")


class WindowSignals(PrivateHome):
    def test_sighup_and_sigterm_end_it_with_their_status_and_ctrl_c_closes_it(self):
        for name, status in (("SIGHUP", 129), ("SIGTERM", 143), ("SIGINT", 0)):
            with self.subTest(signal=name):
                window = Window(self, env=self.env)
                self.assertTrue(window.wait_for("Please connect your Vell Karsto HX to the USB port."), window.log)
                window.process.send_signal(getattr(signal, name))
                self.assertEqual(window.process.wait(timeout=20), status)


if __name__ == "__main__":
    skip_aware_main.main()
