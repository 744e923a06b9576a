#!/usr/bin/env python3
"""The two programs as a user runs them: options, output, exit status, logs.

The paths come from the environment (CTest sets them): HX_WINDOW_TOOL (hx-os-update),
HX_CLI_TOOL (hx-os-update-cli), HX_SIM (instrument-sim) and HX_IMAGE (the carried OS image
file, version 2.05 build 1234 unless the build says otherwise in HX_IMAGE_VERSION); a path that is
missing fails the tests that need it.
"""
import concurrent.futures
import contextlib
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import skip_aware_main

WINDOW = os.environ.get("HX_WINDOW_TOOL", "")
CLI = os.environ.get("HX_CLI_TOOL", "")
SIM = os.environ.get("HX_SIM", "")
IMAGE = os.environ.get("HX_IMAGE", "")
IMAGE_VERSION = os.environ.get("HX_IMAGE_VERSION", "v2.05, build 1234")

EXIT_SUCCESS, EXIT_USAGE_OR_IMAGE, EXIT_NO_INSTRUMENT = 0, 1, 2
EXIT_STEP_FAILED, EXIT_CONTACT_LOST, EXIT_VERSION_MISMATCH, EXIT_UNUSABLE = 3, 4, 5, 6

# Words of each hint (the table of hints in src/app), by cause.
HINTS = {
    "damaged-image": "The OS image is damaged, so nothing was sent",
    "unreadable-image": "Check the file's name and that you may read it, then run the command again.",
    "held": "Only one program at a time can use the instrument",
    "no-permission": "a udev rule allows it",
    "kernel-driver": "modprobe -r",
    "silent": "The instrument is on the USB but answers no request.",
    "no-instrument": "Connect the instrument with a USB cable that carries data",
    "no-reply": "The instrument stopped answering",
    "damaged-message": "A message from the instrument arrived damaged",
    "link-failed": "The USB connection to the instrument failed.",
    "refused": "The instrument refused a step of the update",
    "unplugged": "The instrument left the USB",
    "still-in-os": "The instrument did not start its update program when asked",
    "wrong-version": "The instrument restarted with another OS version than the one sent",
}

# The causes whose hint says, when nothing was erased yet, that the instrument's OS is unchanged.
UNCHANGED = {"refused", "no-reply", "unplugged"}


def need(*paths):
    """Fails the test unless every path is given and exists: a test that runs nothing must not pass."""
    for path in paths:
        if not (path and os.path.exists(path)):
            raise AssertionError(f"{path or 'a path'} is missing: CTest gives HX_WINDOW_TOOL, HX_CLI_TOOL, "
                                 "HX_SIM and HX_IMAGE")


def read(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


def without_display(extra=None):
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    environment.update(extra or {})
    return environment


def quit_warning(consequence):
    """What the first Ctrl-C during an update says, with what quitting at that moment leaves."""
    return f"Update is in progress. Are you sure you want to quit? {consequence} Press Ctrl-C again to quit."


QUIT_WARNING = quit_warning("If you quit now, the instrument is left without a working OS until the next update.")


def lines_until(pipe, text):
    """Reads the pipe line by line up to the first line that holds text, or to its end; returns
    the lines read. Lets a test act on what the program has said instead of on a timer."""
    lines = []
    for line in pipe:
        lines.append(line)
        if text in line:
            break
    return lines


@contextlib.contextmanager
def ended(tool):
    """The running program for the block; killed if the block leaves it running, its pipes closed."""
    try:
        yield tool
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
        for pipe in (tool.stdout, tool.stderr):
            if pipe is not None:
                pipe.close()


def run(program, *args, env=None, timeout=60, stdin_text=None):
    """Runs a program without a display; returns the completed process (text output)."""
    return subprocess.run([program, *args], env=without_display(env), capture_output=True, text=True,
                          timeout=timeout, input=stdin_text,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL)


def run_in_terminal(program, *args, env=None, columns=60, timeout=120):
    """Runs a program without a display on a pseudo-terminal `columns` wide (its stdin, stdout and
    stderr), as a user at a narrow terminal runs it; returns (exit status, what it wrote)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    tool = subprocess.Popen([program, *args], env=without_display(env), stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True)
    os.close(slave)
    written = b""
    deadline = time.monotonic() + timeout
    try:
        while select.select([master], [], [], max(0.0, deadline - time.monotonic()))[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the program has closed the terminal's last descriptor
                break
            if not chunk:
                break
            written += chunk
    finally:
        if tool.poll() is None and time.monotonic() >= deadline:
            tool.kill()
        tool.wait(timeout=20)
        os.close(master)
    return tool.returncode, written.decode(errors="replace")


class Simulator:
    """instrument-sim in the background; `env` is what a client needs to see it."""

    def __init__(self, *args):
        self.work = tempfile.TemporaryDirectory(prefix="hx-cli-test-")
        self.report_path = os.path.join(self.work.name, "instrument.log")
        env_file = os.path.join(self.work.name, "sim-env.sh")
        self.report = open(self.report_path, "w")
        # Quick reboots keep the tests short.
        self.process = subprocess.Popen([SIM, "--reboot-time", "50", "--timeout", "120", "--env-file", env_file,
                                         *args], stdout=self.report, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not (os.path.exists(env_file) and os.path.getsize(env_file) > 0):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("instrument-sim did not start: " + self.stop())
            time.sleep(0.05)
        self.env = {"XDG_STATE_HOME": os.path.join(self.work.name, "state")}
        with open(env_file) as exports:
            for line in exports:
                match = re.match(r"export (\w+)='(.*)'$", line.strip())
                if match:
                    self.env[match.group(1)] = match.group(2)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.report.close()
        with open(self.report_path) as report:
            return report.read()

    def files(self, suffix):
        folder = os.path.join(self.env["XDG_STATE_HOME"], "hx-os-update")
        names = os.listdir(folder) if os.path.isdir(folder) else []
        return sorted(os.path.join(folder, name) for name in names if name.endswith(suffix))

    def logs(self):
        return self.files(".log")

    def recordings(self):
        """The recordings each update left beside its log."""
        return self.files(".recording.jsonl")

    def close(self):
        self.stop()
        self.work.cleanup()


class WithSimulator(unittest.TestCase):
    sim_args = ()

    def setUp(self):
        need(CLI, SIM)
        self.sim = Simulator(*self.sim_args)
        self.addCleanup(self.sim.close)

    def cli(self, *args, extra_env=None, **kwargs):
        env = dict(self.sim.env)
        env.update(extra_env or {})
        return run(CLI, *args, env=env, **kwargs)

    def cli_while(self, meanwhile, *args):
        """Runs the console program with `args`, calling meanwhile(tool) while it runs; returns its
        exit status, output and errors once it has ended."""
        tool = subprocess.Popen([CLI, *args], env=without_display(self.sim.env), text=True,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            meanwhile(tool)
            output, errors = tool.communicate(timeout=60)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.communicate()
        return tool.returncode, output, errors

    def booted(self):
        """The last boot the instrument reported: (mode, version)."""
        boots = re.findall(r"^event=boot mode=(\d) .*?(?:version=(\d+))?(?: |$)", self.sim.stop(), re.M)
        return boots[-1] if boots else None


class HelpAndVersionWithoutDisplay(unittest.TestCase):
    def programs(self):
        need(WINDOW, CLI)
        return (("hx-os-update", WINDOW), ("hx-os-update-cli", CLI))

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
        need(WINDOW)

    def test_says_once_that_there_is_no_display(self):
        done = run(WINDOW)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stderr.count("ERROR: No display"), 1, done.stderr)
        self.assertNotIn("GTK", done.stderr)


class CommandLineUsage(unittest.TestCase):
    def setUp(self):
        need(CLI)

    def test_bad_command_lines_say_why_in_one_line_and_exit_1(self):
        cases = (
            ((), "ERROR: Name a command: list or update."),
            (("--bogus", "list"), "ERROR: Unknown long option 'bogus'."),
            (("frobnicate",), 'ERROR: Unknown command "frobnicate"; the commands are list and update.'),
            (("list", "update"), "ERROR: Unexpected parameter 'update'."),
        )
        for args, error in cases:
            with self.subTest(args=args):
                done = run(CLI, *args)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stderr)
                self.assertEqual(done.stderr.splitlines(), [error, "Try --help."])
                self.assertEqual(done.stdout, "")


class Update(WithSimulator):
    def test_whole_update_not_on_a_terminal_prints_one_plain_line_per_step(self):
        done = self.cli("update", "--yes")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertNotIn("\r", done.stdout)
        self.assertNotIn("\033", done.stdout)
        for step in ("Your current OS is v1.00.", "Rebooting to update mode...", "Freeing space for update...",
                     "Sending update...", "Restarting...", "Update completed successfully."):
            self.assertEqual(lines.count(step), 1, done.stdout)
        self.assertIn("OS image: %s (carried by the tool)" % IMAGE_VERSION, lines)
        self.assertEqual(lines[-1], "Vell Karsto HX SIM-0001 now runs OS %s." % IMAGE_VERSION)
        # Progress as a line at each 10%, in order, each once.
        for step in ("Freeing space for update...", "Sending update..."):
            shares = [line[len(step) + 1:] for line in lines if line.startswith(step + " ")]
            self.assertEqual(shares, ["%d%%" % share for share in range(10, 101, 10)], done.stdout)
        self.assertEqual(done.stderr, "")
        self.assertEqual(self.booted()[0], "0")

    def test_json_gives_one_object_per_line_and_a_final_result(self):
        done = self.cli("update", "--yes", "--json")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        events = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(events[-1]["event"], "result")
        self.assertEqual(events[-1]["exit_code"], 0)
        self.assertEqual(events[-1]["result"], "success")
        self.assertEqual(events[-1]["text"], "Vell Karsto HX SIM-0001 now runs OS %s." % IMAGE_VERSION)
        self.assertTrue(os.path.isfile(events[-1]["log"]))
        kinds = {event["event"] for event in events}
        self.assertTrue({"image", "instrument", "text", "progress"} <= kinds, kinds)
        instrument = next(event for event in events if event["event"] == "instrument")
        self.assertEqual((instrument["serial"], instrument["runs"], instrument["version"]), ("SIM-0001", "OS", 100))
        percents = [event["percent"] for event in events if event["event"] == "progress"]
        self.assertEqual(percents[-1], 100)
        steps = {(event["step"], event["step_name"]) for event in events if event["event"] == "progress"}
        self.assertEqual(steps, {("Freeing space for update...", "erasing"), ("Sending update...", "sending")})
        self.assertIn({"event": "text", "text": "Update completed successfully.", "step_name": "completed"},
                      [{k: v for k, v in event.items() if k != "elapsed"} for event in events])
        # A key has one type in every event; the times never go back, across the question too.
        image = next(event for event in events if event["event"] == "image")
        self.assertEqual(image["os"], IMAGE_VERSION)
        for key in ("version", "build", "percent", "exit_code", "elapsed"):
            with self.subTest(key=key):
                self.assertEqual(len({type(event[key]) for event in events if key in event}), 1, key)
        elapsed = [event["elapsed"] for event in events]
        self.assertEqual(elapsed, sorted(elapsed))

    def test_without_yes_a_refused_question_changes_nothing_and_says_why(self):
        cases = (
            ("n\n", "Nothing was changed.\n"),  # the answer read is the reason
            ("", "Nothing was changed. The input ended before an answer came; to update without the question, "
                 "add --yes.\n"),
        )
        for answer, said in cases:
            with self.subTest(answer=answer):
                done = self.cli("update", stdin_text=answer)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                # With stdout redirected, the question goes where the user sees it.
                self.assertIn("[y/N]", done.stderr)
                self.assertNotIn("[y/N]", done.stdout)
                self.assertTrue(done.stdout.endswith("\n" + said), done.stdout)
        self.assertNotRegex(self.sim.stop(), r"event=reboot")

    def test_an_unconfirmed_update_is_not_confirmed_in_json(self):
        done = self.cli("update", "--json", stdin_text="n\n")
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertEqual(json.loads(done.stdout.splitlines()[-1])["result"], "not-confirmed")

    def test_without_yes_the_answer_y_updates(self):
        done = self.cli("update", stdin_text="y\n")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)

    def test_a_serial_that_matches_none_exits_2(self):
        for command in ("list", "update"):
            with self.subTest(command=command):
                done = self.cli(command, "--yes", "--serial", "NOPE-9")
                self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
                self.assertIn("ERROR: No Vell Karsto HX with serial number NOPE-9 connected.", done.stderr)

    def test_an_unwritable_log_folder_warns_and_the_update_still_runs(self):
        blocker = os.path.join(self.sim.work.name, "not-a-folder")
        open(blocker, "w").close()
        done = self.cli("update", "--yes", extra_env={"XDG_STATE_HOME": blocker})
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("WARNING: The update's log cannot be written", done.stderr)

    def test_the_newest_20_logs_of_successful_updates_are_kept(self):
        folder = os.path.join(self.sim.env["XDG_STATE_HOME"], "hx-os-update")
        os.makedirs(folder)
        older = ["update-2020-01-01_00-00-%02d-1.log" % second for second in range(25)]
        for name in older:
            with open(os.path.join(folder, name), "w") as log:
                log.write("2020-01-01 00:00:00.000 info Result: success (exit status 0)\n")
        open(os.path.join(folder, "notes.txt"), "w").close()
        done = self.cli("update", "--yes", "--json")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        result = json.loads(done.stdout.splitlines()[-1])
        newest = [os.path.basename(result[key]) for key in ("log", "recording")]
        self.assertEqual(sorted(os.listdir(folder)), sorted(older[6:] + newest + ["notes.txt"]))

    def test_verbose_sends_the_log_to_stderr_with_one_line_per_frame(self):
        done = self.cli("update", "--yes", "--verbose")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertRegex(done.stderr, r"verbose sent Ctrl CQryVersion, 18 bytes")
        self.assertRegex(done.stderr, r"verbose received Ctrl CRpyVersion, \d+ bytes")
        self.assertRegex(done.stderr, r"verbose sent IT CReqXfrData, \d+ bytes")
        self.assertRegex(done.stderr, r'info Connected: Vell Karsto HX, vendor id 0x[0-9A-F]{4}, product id 11, '
                                      r'serial number "SIM-0001", path \S+, .*message size 49152 bytes')
        log = read(self.sim.logs()[-1])
        self.assertIn("verbose sent IT CReqXfrEnd", log)


class RecordingBesideTheLog(WithSimulator):
    """Every update leaves the recording of its exchange beside its log, without --record."""
    # The whole image is sent before the instrument refuses the transfer's end: a recording that
    # held any of the image would hold it here.
    sim_args = ("--refuse-end",)

    def test_a_failed_update_names_its_recording_which_holds_no_image_and_no_folder_and_replays(self):
        need(IMAGE)
        private = os.path.join(self.sim.work.name, "Private Projects")
        os.makedirs(private)
        image = os.path.join(private, "karsto-os-final.bin")
        shutil.copyfile(IMAGE, image)
        status, said = run_in_terminal(CLI, "update", "--yes", "--image", image, env=self.sim.env)
        self.assertEqual(status, EXIT_STEP_FAILED, said)
        logs, recordings = self.sim.logs(), self.sim.recordings()
        self.assertEqual(len(logs), 1, logs)
        recording = logs[0][:-len(".log")] + ".recording.jsonl"
        self.assertEqual(recordings, [recording])
        # Named with its log, however the terminal folds the line.
        self.assertIn("".join(("The log of this update is %s. Its recording is %s" % (logs[0], recording)).split()),
                      "".join(said.split()), said)
        # The log folder's rules: private to the user, nothing half made left beside it.
        folder = os.path.dirname(recording)
        self.assertEqual(os.stat(recording).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(path) for path in logs + recordings))

        text = read(recording)
        lines = [json.loads(line) for line in text.splitlines()]
        self.assertEqual((lines[0]["tool"], lines[0]["image_version"], lines[0]["image_size"]),
                         ("hx-os-update-cli 1.0", IMAGE_VERSION, os.path.getsize(image)))
        self.assertEqual([line["file"] for line in lines if line.get("t") == "log"], [os.path.basename(logs[0])])
        self.assertEqual(lines[-1]["t"], "result")
        self.assertTrue(lines[-1]["text"].startswith("step-failed"), lines[-1])
        # Neither the image's file nor a folder of the computer, nor any of the image's bytes.
        for secret in ("karsto-os-final", "Private Projects", self.sim.work.name, os.environ.get("HOME") or "//"):
            self.assertNotIn(secret, text)
        self.assertTrue(any(line.get("t") == "data" for line in lines), "the data messages are summed up")
        data = read(image, "rb")
        for offset in range(1024, len(data) - 32, len(data) // 64):
            self.assertNotIn(data[offset:offset + 32].hex(), text, "the image's bytes at %d" % offset)
        self.assertLess(len(text), 200 * 1024)

        # Played back, it gives the tool the same exchange and the same end.
        replay = Simulator("--replay", recording, "--replay-speed", "4")
        try:
            again = run(CLI, "update", "--yes", "--image", image, env=replay.env, timeout=120)
        finally:
            report = replay.stop()
            replay.close()
        self.assertEqual(again.returncode, EXIT_STEP_FAILED, again.stdout + again.stderr + report)
        self.assertNotIn("event=replay-diverged", report, report)
        # The last request or two may be left over: the tool ends without waiting for their answers.
        summary = re.search(r"(?m)^event=replay-summary matched=(\d+) of=(\d+) ", report)
        self.assertIsNotNone(summary, report)
        self.assertLessEqual(int(summary.group(2)) - int(summary.group(1)), 2, report)

    def test_no_record_keeps_none_and_record_file_keeps_it_there_instead(self):
        named = os.path.join(self.sim.work.name, "mine.jsonl")
        for args, beside_log, in_file in ((("--no-record",), False, False), ((), True, False),
                                          (("--record", named), False, True)):
            with self.subTest(args=args):
                before = set(self.sim.recordings())
                done = self.cli("update", "--yes", "--json", *args)
                self.assertEqual(done.returncode, EXIT_STEP_FAILED, done.stdout + done.stderr)
                result = json.loads(done.stdout.splitlines()[-1])
                new = sorted(set(self.sim.recordings()) - before)
                self.assertEqual(len(new), 1 if beside_log else 0, new)
                self.assertEqual(os.path.exists(named), in_file)
                self.assertEqual(result["recording"], new[0] if beside_log else named if in_file else None)


class SameVersion(WithSimulator):
    sim_args = ("--os-version", "205", "--os-build", "1234")

    def test_installing_the_version_it_runs_asks_first_or_says_so(self):
        already = "Vell Karsto HX SIM-0001 runs OS %s already." % IMAGE_VERSION
        refused = self.cli("update", stdin_text="n\n")
        self.assertEqual(refused.returncode, EXIT_USAGE_OR_IMAGE, refused.stdout + refused.stderr)
        self.assertIn(already + " Install it again?", refused.stderr)
        confirmed = self.cli("update", "--yes")
        self.assertEqual(confirmed.returncode, EXIT_SUCCESS, confirmed.stdout + confirmed.stderr)
        self.assertIn(already + " It is installed again.", confirmed.stdout.splitlines())


class NewerVersion(WithSimulator):
    sim_args = ("--os-version", "310")

    def test_installing_an_older_os_asks_first_or_says_so(self):
        newer = "Vell Karsto HX SIM-0001 runs OS v3.10, which is newer than OS %s of this tool." % IMAGE_VERSION
        refused = self.cli("update", stdin_text="\n")  # Enter alone: the default is no
        self.assertEqual(refused.returncode, EXIT_USAGE_OR_IMAGE, refused.stdout + refused.stderr)
        self.assertIn(newer + " Install the older OS %s instead?" % IMAGE_VERSION, refused.stderr)
        with open(self.sim.report_path) as report:
            self.assertNotIn("event=erase", report.read(), "nothing erased")
        confirmed = self.cli("update", "--yes")
        self.assertEqual(confirmed.returncode, EXIT_SUCCESS, confirmed.stdout + confirmed.stderr)
        self.assertIn(newer + " The older OS is installed all the same.", confirmed.stdout.splitlines())


class List(WithSimulator):
    sim_args = ("--serial", "TECH-42", "--os-version", "313", "--os-build", "45")

    def test_list_names_each_instrument(self):
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Vell Karsto HX, serial number TECH-42, USB port 1-1: runs its OS; OS v3.13, build 45\n")
        self.assertEqual(self.sim.logs(), [], "list writes no update log")


class WithoutARunningOs(WithSimulator):
    """An instrument whose flash holds no OS starts its update program."""
    sim_args = ("--blank-flash",)

    def test_list_says_the_os_is_not_running_and_names_no_version(self):
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Vell Karsto HX, serial number SIM-0001, USB port 1-1: runs its update program: "
                                      "the OS is not running; update it\n")

    def test_update_says_that_it_installs_an_os_and_installs_it(self):
        done = self.cli("update", "--yes")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("The instrument has no working OS at the moment; the update installs one.\n", done.stdout)
        self.assertEqual(self.booted()[0], "0", "the OS it installed runs")


class InItsUpdateProgram(WithSimulator):
    """An instrument whose update was cut short: its update program runs, an OS is in its flash."""
    sim_args = ("--mode", "update")

    def test_update_says_that_it_installs_the_os_and_installs_it(self):
        done = self.cli("update", "--yes")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("runs its update program: the OS is not running; update it\n", done.stdout)
        self.assertIn("The instrument has no working OS at the moment; the update installs one.\n", done.stdout)
        self.assertEqual(self.booted()[0], "0", "the OS it installed runs")


class WithTwoInstruments(WithSimulator):
    """Two instruments on one bus, at USB ports 1-1 and 1-2; the simulator's lines say whose they are."""

    def ends(self):
        """What each instrument reported at the end: {instrument: (flash checksum, booted version)}."""
        report = self.sim.stop()
        flash = {number: checksum for checksum, number in re.findall(
            r"^event=flash checksum=(\S+) instrument=(\d)$", report, re.M)}
        booted = {number: version for version, number in re.findall(
            r"^event=final mode=\d version=(\d+) build=\d+ instrument=(\d)$", report, re.M)}
        return {number: (flash.get(number), booted.get(number)) for number in ("1", "2")}, report

    def untouched_flash(self):
        """The flash checksum of an instrument nobody has updated."""
        report = subprocess.run([SIM, "--timeout", "1"], capture_output=True, text=True, timeout=30).stdout
        return re.search(r"^event=flash checksum=(\S+)$", report, re.M).group(1)

    def wait_for(self, pattern):
        """Waits until the simulator has reported a line that matches."""
        deadline = time.monotonic() + 30
        while not re.search(pattern, read(self.sim.report_path), re.M):
            self.assertLess(time.monotonic(), deadline, "the simulator never reported " + pattern)
            time.sleep(0.005)

    def update_second(self, meanwhile, *choice):
        """Updates the second instrument, named by the options `choice`, calling meanwhile() while
        the program runs; returns its output."""
        status, output, errors = self.cli_while(lambda tool: meanwhile(), "update", "--yes", *choice)
        self.assertEqual(status, EXIT_SUCCESS, output + errors)
        return output

    def plugged_back_while_the_second_restarts_is_not_taken(self, *choice):
        """The first leaves the bus, and comes back while the second, named by `choice`, restarts
        into its update program: the update goes on with the second."""
        self.sim.process.send_signal(signal.SIGUSR1)  # the first leaves the bus ...
        self.wait_for(r"^event=unplug .*instrument=1$")
        def plug_the_first_back():
            self.wait_for(r"^event=reboot mode=4 .*instrument=2$")
            self.sim.process.send_signal(signal.SIGUSR1)  # ... and comes back while the second restarts
        self.update_second(plug_the_first_back, *choice)
        ends, report = self.ends()
        self.assertEqual(ends["2"][1], "205")
        self.assertEqual(ends["1"], (self.untouched_flash(), "100"))
        self.assertNotRegex(report, r"(?m)^event=request .*instrument=1$")


class TwoInstruments(WithTwoInstruments):
    """SIM-0001 and SIM-0002."""
    # Slow answers keep an update going while the first instrument is taken away.
    sim_args = ("--second-serial", "SIM-0002", "--latency", "20")

    def test_list_shows_both(self):
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Vell Karsto HX, serial number SIM-0001, USB port 1-1: runs its OS; OS v1.00\n"
                                      "Vell Karsto HX, serial number SIM-0002, USB port 1-2: runs its OS; OS v1.00\n")

    def test_without_serial_update_refuses_and_changes_nothing(self):
        done = self.cli("update", "--yes")
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertIn('ERROR: 2 instruments are connected. Name the one to update with --serial; '
                      '"hx-os-update-cli list" shows their serial numbers.', done.stderr)
        ends, report = self.ends()
        self.assertNotIn("event=request", report)
        self.assertEqual(ends["1"], ends["2"])

    def test_serial_updates_the_one_named_and_leaves_the_other_untouched(self):
        done = self.cli("update", "--yes", "--serial", "SIM-0002")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("Vell Karsto HX SIM-0002 now runs OS v2.05, build 1234.", done.stdout)
        ends, report = self.ends()
        self.assertEqual(ends["2"][1], "205")
        self.assertEqual(ends["1"], (self.untouched_flash(), "100"))
        self.assertNotRegex(report, r"(?m)^event=request .*instrument=1$")

    def test_the_first_unplugged_while_the_tool_runs_leaves_the_second_usable(self):
        def unplug_the_first():
            self.wait_for(r"^event=erase .*instrument=2$")
            self.sim.process.send_signal(signal.SIGUSR1)
        self.update_second(unplug_the_first, "--serial", "SIM-0002")
        listed = self.cli("list")
        self.assertEqual(listed.stdout,
                         "Vell Karsto HX, serial number SIM-0002, USB port 1-2: runs its OS; OS v2.05, build 1234\n")
        ends, report = self.ends()
        self.assertEqual(ends["2"][1], "205")
        self.assertLess(report.index("event=unplug devnode=/dev/bus/usb/001/002 instrument=1"),
                        report.index("version=205 build=1234 instrument=2"))

    def test_an_instrument_plugged_in_while_the_named_one_restarts_is_not_taken_in_its_place(self):
        self.plugged_back_while_the_second_restarts_is_not_taken("--serial", "SIM-0002")


class TwoInstrumentsOfOneSerialNumber(WithTwoInstruments):
    """Both report SIM-0001: only their USB ports tell them apart."""
    sim_args = ("--second-serial", "SIM-0001", "--latency", "20")

    def test_list_shows_where_each_sits(self):
        done = self.cli("list")
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stderr)
        self.assertEqual(done.stdout, "Vell Karsto HX, serial number SIM-0001, USB port 1-1: runs its OS; OS v1.00\n"
                                      "Vell Karsto HX, serial number SIM-0001, USB port 1-2: runs its OS; OS v1.00\n")
        listed = self.cli("list", "--json", "--port", "1-2")
        instruments = [json.loads(line) for line in listed.stdout.splitlines()]
        self.assertEqual([(i["serial"], i["port"]) for i in instruments if i["event"] == "instrument"],
                         [("SIM-0001", "1-2")])

    def test_update_by_serial_alone_refuses_and_changes_nothing(self):
        done = self.cli("update", "--yes", "--serial", "SIM-0001")
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertIn("ERROR: 2 instruments are connected, and their serial numbers do not tell them apart. Name "
                      'the one to update with --port; "hx-os-update-cli list" shows their USB ports.', done.stderr)
        ends, report = self.ends()
        self.assertNotIn("event=request", report)

    def test_an_instrument_plugged_in_while_the_one_at_the_port_restarts_is_not_taken_in_its_place(self):
        self.plugged_back_while_the_second_restarts_is_not_taken("--port", "1-2")

    def test_a_port_with_no_instrument_or_that_names_no_port(self):
        done = self.cli("update", "--yes", "--port", "1-3")
        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
        self.assertIn("ERROR: No Vell Karsto HX connected at USB port 1-3.", done.stderr)
        for wrong in ("1.2", "1-", "1-2..3", "usb:001:2", "1-2\x1b[31m"):
            with self.subTest(port=wrong):
                done = self.cli("update", "--yes", "--port", wrong)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                self.assertIn('ERROR: --port takes a USB port as "hx-os-update-cli list" shows it, such as 1-1.4.',
                              done.stderr)
                self.assertNotIn("\x1b", done.stdout + done.stderr)
        self.assertNotIn("event=request", self.sim.stop())


class Waiting(WithSimulator):
    # Off the bus until the test has seen the tool wait.
    sim_args = ("--plug-on-signal",)

    def test_wait_waits_for_the_instrument(self):
        def plug_once_it_waits(tool):
            first = tool.stdout.readline()
            self.assertEqual(json.loads(first)["event"], "note", first)
            self.sim.process.send_signal(signal.SIGUSR1)
            lines.append(first)
        lines = []
        status, rest, errors = self.cli_while(plug_once_it_waits, "list", "--wait", "--json")
        self.assertEqual(status, EXIT_SUCCESS, rest + errors)
        events = [json.loads(line) for line in (lines[0] + rest).splitlines()]
        self.assertEqual([event["event"] for event in events], ["note", "instrument", "result"])

    def test_without_wait_no_instrument_exits_2(self):
        done = self.cli("update", "--yes")
        self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stdout + done.stderr)
        errors = done.stderr.splitlines()
        self.assertEqual(errors[0], "ERROR: No Vell Karsto HX connected.")
        self.assertTrue(errors[1].startswith("Hint: " + HINTS["no-instrument"]), errors)


class UnusableInstrument(unittest.TestCase):
    """An instrument on the bus that cannot be used: why, what to do, and no word of a missing one."""

    # Without root's file access override, as a user without the udev rule runs the program.
    AS_USER = ("setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--")
    cases = (
        ("held", ("--held",), (), "ERROR: Device already opened by another application. Close the other program "
                                  "that uses your Vell Karsto HX, then disconnect the instrument and connect it "
                                  "again."),
        ("no-permission", ("--no-permission",), AS_USER, "ERROR: You have no permission to use the Vell Karsto HX."),
        ("kernel-driver", ("--kernel-driver", "stuck"), (), "ERROR: A driver of the system holds your Vell Karsto HX"),
        ("silent", ("--silent-control",), (), "ERROR: A Vell Karsto HX was found, but it does not answer: switch "
                                              "it off and on."),
    )

    def setUp(self):
        need(CLI, SIM)

    def test_each_reason_is_said_with_its_hint_and_exit_6(self):
        for cause, sim_args, prefix, text in self.cases:
            for command in ("list", "update"):
                with self.subTest(cause=cause, command=command):
                    sim = Simulator(*sim_args)
                    try:
                        done = subprocess.run([*prefix, CLI, command, "--yes"], env=without_display(sim.env),
                                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                    finally:
                        sim.close()
                    self.assertEqual(done.returncode, EXIT_UNUSABLE, done.stdout + done.stderr)
                    errors = done.stderr.splitlines()
                    self.assertEqual(len(errors), 2, done.stderr)
                    self.assertTrue(errors[0].startswith(text), errors[0])
                    self.assertTrue(errors[1].startswith("Hint: "), errors[1])
                    self.assertIn(HINTS[cause], errors[1])
                    self.assertIn("run the command again", errors[1])
                    self.assertNotIn("connected.", done.stderr)

    def test_wait_ends_when_one_is_there_or_arrives_that_cannot_be_used(self):
        held = self.cases[0][3]
        sim = Simulator("--held")
        try:
            done = run(CLI, "update", "--yes", "--wait", env=sim.env, timeout=30)
        finally:
            sim.close()
        self.assertEqual(done.returncode, EXIT_UNUSABLE, done.stdout + done.stderr)
        self.assertNotIn("Please connect", done.stdout)
        self.assertTrue(done.stderr.startswith(held), done.stderr)

        sim = Simulator("--held", "--plug-on-signal")
        try:
            with ended(subprocess.Popen([CLI, "list", "--wait"], env=without_display(sim.env), text=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)) as tool:
                waiting = tool.stdout.readline()
                sim.process.send_signal(signal.SIGUSR1)
                status = tool.wait(timeout=30)
                errors = tool.stderr.read()
        finally:
            sim.close()
        self.assertEqual(waiting, "Please connect your Vell Karsto HX to the USB port.\n")
        self.assertEqual(status, EXIT_UNUSABLE, errors)
        self.assertTrue(errors.startswith(held), errors)


class Failures(unittest.TestCase):
    """Each fault of the instrument that ends an update (the faults of the tool's end-to-end tests):
    its exit status, the update's last text, the hint and the log; the log names the failing step."""

    TIMEOUT = "ERROR: Timeout: No reply from synth"
    CRC = "CtrlProtocol::OnError 2 (Message CRC error)"
    LOST = "ERROR: Lost contact with instrument"
    cases = (
        ("NoAnswerToVersion", ("--no-answer", "ctrl:0"), EXIT_CONTACT_LOST, TIMEOUT, "no-reply"),
        ("NoAnswerToProtocol", ("--no-answer", "ctrl:2"), EXIT_CONTACT_LOST, TIMEOUT, "no-reply"),
        ("NoAnswerToErase", ("--no-answer", "it:8"), EXIT_CONTACT_LOST, TIMEOUT, "no-reply"),
        ("NoAnswerToData", ("--no-answer", "it:4:2"), EXIT_CONTACT_LOST, TIMEOUT, "no-reply"),
        ("BadCrcOnVersion", ("--bad-crc", "ctrl:0"), EXIT_CONTACT_LOST, CRC, "damaged-message"),
        ("BadCrcOnData", ("--bad-crc", "it:4"), EXIT_CONTACT_LOST, CRC, "damaged-message"),
        ("EmptyLayout", ("--empty-layout",), EXIT_STEP_FAILED,
         "ERROR: The instrument reports no memory to receive the update.", "refused"),
        ("RefusedMiddleErase", ("--refuse-erase", "1"), EXIT_STEP_FAILED,
         "ERROR: The instrument refused to erase block 1 (status 1).", "refused"),
        ("RefusedBegin", ("--refuse-begin",), EXIT_STEP_FAILED, "ERROR: Unable to initiate data transfer.",
         "refused"),
        ("RefusedData", ("--refuse-data", "1"), EXIT_STEP_FAILED,
         "ERROR: The instrument refused the update's data at byte 49130 (status 1).", "refused"),
        ("RefusedEnd", ("--refuse-end",), EXIT_STEP_FAILED,
         "ERROR: The instrument refused to end the transfer (status 1).", "refused"),
        ("StalledDataWrite", ("--stall-out", "it:4:2"), EXIT_CONTACT_LOST,
         "CtrlProtocol::OnError 20 (Bulk pipe write failed: Broken pipe)", "link-failed"),
        ("StalledEraseAnswer", ("--stall-in", "it:8"), EXIT_CONTACT_LOST, TIMEOUT, "no-reply"),
        ("UnplugAwaitingVersion", ("--unplug-on", "ctrl:0"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("UnplugAwaitingProtocol", ("--unplug-on", "ctrl:2"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("UnplugAwaitingTargetInfo", ("--unplug-on", "it:0"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("UnplugAwaitingEraseAck", ("--unplug-on", "it:8"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("UnplugAwaitingDataAck", ("--unplug-on", "it:4"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("UnplugAwaitingEndAck", ("--unplug-on", "it:6"), EXIT_CONTACT_LOST, LOST, "unplugged"),
        ("StillInOsAfterReboot", ("--stay-in-os",), EXIT_STEP_FAILED,
         "ERROR: Synth is still not in update mode after reboot.", "still-in-os"),
        ("WrongVersionAfterRestart", ("--wrong-version",), EXIT_VERSION_MISMATCH,
         "ERROR: Update seems to have failed. Vell Karsto HX has version 206, build 1234", "wrong-version"),
    )

    def setUp(self):
        need(CLI, SIM, IMAGE)
        # The image of the end-to-end tests' fault cases: three data chunks, four erase blocks.
        self.work = tempfile.TemporaryDirectory(prefix="hx-cli-faults-")
        self.addCleanup(self.work.cleanup)

    def fault_run(self, sim_args, *args):
        """Runs the update against an instrument with the fault: (completed process, the logs as
        (path, text) pairs)."""
        sim = Simulator("--block-size", "32768", *sim_args)
        try:
            done = run(CLI, "update", "--yes", *args, env=sim.env, timeout=120)
            return done, [(path, read(path)) for path in sim.logs()]
        finally:
            sim.close()

    def test_each_fault_gives_its_status_text_hint_and_log(self):
        # The time-outs take 20 s each: the faults run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            runs = {case: pool.submit(self.fault_run, case[1]) for case in self.cases}
        for (name, _, status, text, hint), future in runs.items():
            with self.subTest(fault=name):
                done, logs = future.result()
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                # The error, its hint and the log's path together on stderr.
                errors = done.stderr.splitlines()
                self.assertEqual(errors[-3], text)
                self.assertNotIn(text, done.stdout)
                self.assertEqual(len(logs), 1)
                recording = logs[0][0][:-len(".log")] + ".recording.jsonl"
                self.assertEqual(errors[-1], "The log of this update is %s. Its recording is %s" % (logs[0][0], recording))
                self.assertTrue(errors[-2].startswith("Hint: " + HINTS[hint]), errors)
                self.assertIn("run the command again", errors[-2])
                # Until the tool has begun to erase (it shows the step), the OS is said to be unchanged.
                erasing = "Freeing space for update..." in done.stdout
                self.assertEqual("before anything was erased" in errors[-2], not erasing and hint in UNCHANGED, errors)
                # The log holds the hint too, before its result.
                logged = logs[0][1].splitlines()
                self.assertTrue(logged[-2].endswith(" " + errors[-2]), logged[-3:])
                self.assertIn(" Result: ", logged[-1])

    def test_an_instrument_that_does_not_come_back_is_waited_for_and_ctrl_c_says_what_is_left(self):
        cases = (
            # the restart it does not come back from, what the program says meanwhile, what Ctrl-C
            # warns of, the hint after the second
            ("1", "Rebooting to update mode... The instrument has not come back after 60 seconds. Switch it off "
                  "and on, or unplug it and plug it in again at the same USB port; the update goes on when it returns.",
             "Nothing has been erased yet: if you quit now, the instrument keeps its OS (switch it off and on if it "
             "stays in its update program).",
             ("Hint: The update was stopped before anything was erased", "To update it, run the command again.")),
            ("2", "Waiting for reboot to complete...",
             "The new OS is written and only the restart is left: if you quit now, switch the instrument off and on "
             "to start it; its version then goes unchecked.",
             ("Hint: The update was stopped after the new OS was written",
              "if it starts only its update program, run the command again.")),
        )
        for restart, waiting, consequence, (hint_start, hint_end) in cases:
            with self.subTest(no_return_after=restart):
                sim = Simulator("--no-return", restart)
                self.addCleanup(sim.close)
                with ended(subprocess.Popen([CLI, "update", "--yes"], env=without_display(sim.env), text=True,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)) as tool:
                    lines_until(tool.stdout, waiting)
                    self.assertIsNone(tool.poll(), "the wait goes on")
                    tool.send_signal(signal.SIGINT)
                    warned = lines_until(tool.stderr, "Press Ctrl-C again to quit.")
                    self.assertEqual(warned[-1].rstrip("\n"), quit_warning(consequence))
                    self.assertIsNone(tool.poll(), "one Ctrl-C must not end the wait")
                    tool.send_signal(signal.SIGINT)
                    self.assertEqual(tool.wait(timeout=30), 130)
                    errors = "".join(warned + tool.stderr.readlines()).splitlines()
                self.assertTrue(any(line.startswith(hint_start) and line.endswith(hint_end) for line in errors), errors)

    def test_json_result_carries_the_hint(self):
        done, _ = self.fault_run(("--bad-crc", "it:4"), "--json")
        self.assertEqual(done.returncode, EXIT_CONTACT_LOST, done.stdout + done.stderr)
        result = json.loads(done.stdout.splitlines()[-1])
        self.assertEqual(result["text"], self.CRC)
        self.assertTrue(result["hint"].startswith(HINTS["damaged-message"]), result)

    def test_an_image_larger_than_the_os_area_is_refused_before_anything_is_erased(self):
        sim = Simulator("--flash-size", str(1024 * 1024))
        try:
            done = run(CLI, "update", "--yes", env=sim.env)
        finally:
            report = sim.stop()
            sim.close()
        self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
        self.assertRegex(done.stderr, r"ERROR: The OS image is \d+ bytes, but the instrument has room for only "
                                      r"1048576 bytes; the instrument was not changed\.")
        self.assertNotRegex(report, r"(?m)^event=(erase|xfr-)")

    def test_the_log_of_a_failed_update_names_the_failing_step(self):
        sim = Simulator("--refuse-begin")
        try:
            done = run(CLI, "update", "--yes", "--json", env=sim.env)
            self.assertEqual(done.returncode, EXIT_STEP_FAILED)
            result = json.loads(done.stdout.splitlines()[-1])
            self.assertEqual((result["result"], result["text"]), ("step-failed", "ERROR: Unable to initiate data transfer."))
            log = read(result["log"]).splitlines()
        finally:
            sim.close()
        self.assertRegex(log[0], r"^hx-os-update-cli \d+\.\d+, log of an update started ")
        stamp = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
        self.assertTrue(all(re.match(stamp, line) for line in log[1:]), log)
        steps = [line.split(" ", 3)[3] for line in log[1:]]
        failing = steps.index("ERROR: Unable to initiate data transfer.")
        self.assertEqual(log[1 + failing].split(" ")[2], "error")
        self.assertLess(steps.index("Sending update..."), failing)
        self.assertTrue(any(step.startswith("Connected: Vell Karsto HX") for step in steps[:failing]))
        self.assertEqual(steps[-1], "Result: step-failed (exit status 3)")


class Interrupt(WithSimulator):
    # Slow answers keep the transfer going for a few seconds.
    sim_args = ("--latency", "40")

    def test_first_ctrl_c_warns_and_the_second_quits_with_130(self):
        with ended(subprocess.Popen([CLI, "update", "--yes"], env=without_display(self.sim.env), text=True,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)) as tool:
            lines_until(tool.stdout, "Freeing space for update...")
            tool.send_signal(signal.SIGINT)
            warned = lines_until(tool.stderr, QUIT_WARNING)
            # The update goes on: its next step is still reported.
            self.assertTrue(tool.stdout.readline(), "one Ctrl-C must not end a running update")
            self.assertIsNone(tool.poll(), "one Ctrl-C must not end a running update")
            tool.send_signal(signal.SIGINT)
            self.assertEqual(tool.wait(timeout=30), 130)
            errors = "".join(warned + tool.stderr.readlines())
        self.assertEqual(errors.count(QUIT_WARNING), 1, errors)


class ImageFile(WithSimulator):
    def setUp(self):
        need(IMAGE)
        super().setUp()

    def test_a_good_file_is_installed_and_left_unchanged(self):
        before = os.stat(IMAGE)
        done = self.cli("update", "--yes", "--image", IMAGE)
        self.assertEqual(done.returncode, EXIT_SUCCESS, done.stdout + done.stderr)
        self.assertIn("OS image: %s (%s)" % (IMAGE_VERSION, IMAGE), done.stdout)
        after = os.stat(IMAGE)
        self.assertEqual((before.st_mtime_ns, before.st_size), (after.st_mtime_ns, after.st_size))

    def test_bad_files_get_the_check_text_and_exit_1_before_anything_is_sent(self):
        damaged = os.path.join(self.sim.work.name, "damaged.bin")
        data = bytearray(read(IMAGE, "rb"))
        data[len(data) // 2] ^= 0xFF
        with open(damaged, "wb") as file:
            file.write(data)
        cases = (
            (damaged, "ERROR: OS BinFile seems broken. Checksum does not match."),
            (os.path.join(self.sim.work.name, "missing.bin"), "ERROR: Cannot read the OS image file"),
            (self.sim.work.name, "ERROR: Cannot read the OS image file"),
        )
        for path, text in cases:
            with self.subTest(path=os.path.basename(path)):
                done = self.cli("update", "--yes", "--image", path)
                self.assertEqual(done.returncode, EXIT_USAGE_OR_IMAGE, done.stdout + done.stderr)
                # Said once, on stderr, with what to do.
                errors = done.stderr.splitlines()
                self.assertEqual(len(errors), 2, done.stderr)
                self.assertTrue(errors[0].startswith(text), errors[0])
                hint = "damaged-image" if path == damaged else "unreadable-image"
                self.assertTrue(errors[1].startswith("Hint: " + HINTS[hint]), errors[1])
                self.assertNotIn("ERROR", done.stdout)
        self.assertNotRegex(self.sim.stop(), r"event=request protocol=7 message=(0|4) ")


if __name__ == "__main__":
    skip_aware_main.main()
