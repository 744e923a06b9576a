#!/usr/bin/env python3
"""The recordings of this folder replayed: instrument-sim --replay plays each back and the
console program, run as when the recording was made, must show the texts its header names, in
order, and end with its exit status. Also: a recording edited to diverge is reported where it
parts from the tool, an interrupt record in a recording reaches the tool, and a recording of a
whole update of the carried image (about 2 MB) is small at any message size and holds none of
the image.

Paths from the environment as in tests/cli/programs_test.py (HX_CLI_TOOL, HX_SIM, HX_IMAGE);
a program or the image not given fails the test that needs it.
"""
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import recordings
from recordings import programs_test

CLI, SIM, IMAGE = programs_test.CLI, programs_test.SIM, programs_test.IMAGE


class Needs(unittest.TestCase):
    def setUp(self):
        if not (CLI and SIM):
            self.fail("hx-os-update-cli or instrument-sim not given (HX_CLI_TOOL, HX_SIM)")


# The other text that ends an update when the instrument leaves while a read waits: the read's
# failure and the departure reach the tool in either order.
LEFT_DURING_A_READ = {
    "unplugged-in-the-middle": "CITProtocol::OnError 19 (Bulk pipe read failed: The device is no longer attached)",
}


def expected_texts(name, header):
    """The texts the replay may show: those the header names, or with the other ending."""
    texts = header["expect_texts"].split("\n")
    accepted = [texts]
    if name in LEFT_DURING_A_READ:
        accepted.append([LEFT_DURING_A_READ[name] if text == header["expect_text"] else text for text in texts])
    return accepted


# A port that closes while a read waits sends a version query, whose answer completes the read.
# Whether a read waits then is a race: a recording may lack the query that a replay sends (or
# the other way round), as its last request.
CLOSING_QUERY = 'received="Ctrl CQryVersion length=18 crc=0x47D3"'


def replay_summary(report):
    match = re.search(r"^event=replay-summary matched=(\d+) of=(\d+) stopped=(\w+)$", report, re.M)
    return match.groups() if match else None


def whole_update_lines():
    with open(recordings.path_of("whole-update")) as file:
        return file.read().splitlines()


def write_recording(folder, lines, end="\n"):
    """The lines as a recording in folder; its path."""
    path = os.path.join(folder, "edited.jsonl")
    with open(path, "w") as file:
        file.write("\n".join(lines) + end)
    return path


def replay_until(path, event):
    """The console program's update against the recording at path, ended once the replay has
    logged event (the tool would only wait on for answers); the replay's report."""
    sim = recordings.replayer(path)
    try:
        tool = subprocess.Popen([CLI, "update", "--yes"], env=programs_test.without_display(sim.env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while event not in programs_test.read(sim.report_path) and time.monotonic() < deadline:
            time.sleep(0.1)
        tool.send_signal(signal.SIGTERM)
        try:
            tool.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            tool.kill()
            tool.communicate()
    finally:
        report = sim.stop()
        sim.close()
    return report


class ReplayedRecordings(Needs):
    def test_each_recording_replays_to_the_result_its_header_names(self):
        for name in recordings.CASES:
            with self.subTest(recording=name):
                path = recordings.path_of(name)
                expected = recordings.header(path)
                if IMAGE:
                    self.assertEqual(os.path.getsize(IMAGE), expected["image_size"],
                                     "the recordings were made with another image: make them again "
                                     "(tests/recordings/make_recordings.py)")
                sim = recordings.replayer(path)
                try:
                    status, result, output = recordings.update(sim, name)
                finally:
                    report = sim.stop()
                    sim.close()
                self.assertNotIn("event=replay-diverged", report, report)
                ended = [line for line in report.splitlines() if line.startswith("event=replay-ended")]
                self.assertTrue(all(line.endswith(CLOSING_QUERY) for line in ended),
                                "the recording ended before the tool did:\n" + report)
                # The replay's summary is there; the last request or two may be left over when
                # the tool ends first (it ends without waiting for their answers).
                self.assertIsNotNone(replay_summary(report), report)
                self.assertEqual(status, expected["expect_exit"], output)
                # Every text, in order, the result's last.
                self.assertIn(recordings.texts(output), expected_texts(name, expected), output)


class Divergence(Needs):
    def test_a_recording_edited_to_diverge_names_the_line_and_both_messages(self):
        lines = whole_update_lines()
        # The first version query becomes a protocol query: the tool's query is then not what
        # the recording expects.
        index = next(i for i, line in enumerate(lines) if '"name":"Ctrl CQryVersion"' in line)
        step = json.loads(lines[index])
        step["message"], step["name"] = 2, "Ctrl CQryProtocol"
        lines[index] = json.dumps(step, separators=(",", ":"))
        with tempfile.TemporaryDirectory(prefix="hx-replay-test-") as work:
            report = replay_until(write_recording(work, lines), "event=replay-diverged")
        diverged = [line for line in report.splitlines() if line.startswith("event=replay-diverged")]
        self.assertEqual(len(diverged), 1, report)
        self.assertRegex(diverged[0], r'^event=replay-diverged position=%d expected="Ctrl CQryProtocol length=18 '
                                      r'crc=0x[0-9A-F]{4}" received="Ctrl CQryVersion length=18 crc=0x[0-9A-F]{4}"$'
                         % (index + 1))


class CutShort(Needs):
    def test_a_recording_whose_run_ended_abruptly_replays_up_to_its_cut_and_says_so(self):
        lines = whole_update_lines()
        # As a power cut leaves it: the first data message's line half written, no newline.
        index = next(i for i, line in enumerate(lines) if '"data_length"' in line)
        with tempfile.TemporaryDirectory(prefix="hx-replay-test-") as work:
            cut = write_recording(work, lines[:index] + [lines[index][:len(lines[index]) // 2]], end="")
            report = replay_until(cut, "event=replay-ended")
        self.assertRegex(report, r'(?m)^event=replay-start steps=\d+ tool="[^"]*" cut-line=%d$' % (index + 1))
        self.assertRegex(report, r'(?m)^event=replay-ended position=%d received="IT CReqXfrData ' % (index + 1))
        self.assertNotIn("event=replay-diverged", report)


class InterruptRecords(Needs):
    def test_an_interrupt_record_of_a_recording_reaches_the_tool(self):
        lines = whole_update_lines()
        # After the first answer on the handle that transfers: its interrupt read waits then.
        index = next(i for i, line in enumerate(lines) if '"t":"receive"' in line)
        answer = json.loads(lines[index])
        record = "00112233445566778899aabbccddeeff"
        lines.insert(index + 1, json.dumps({"t": "interrupt", "ms": answer["ms"], "path": answer["path"],
                                            "data": record}, separators=(",", ":")))
        with tempfile.TemporaryDirectory(prefix="hx-replay-test-") as work:
            again = os.path.join(work, "again.jsonl")
            sim = recordings.replayer(write_recording(work, lines))
            try:
                status, _, output = recordings.update(sim, "whole-update", "--record", again)
            finally:
                report = sim.stop()
                sim.close()
            recorded = [json.loads(line) for line in programs_test.read(again).splitlines()]
        self.assertEqual(status, 0, output + report)
        self.assertIn("event=interrupt length=16", report)
        self.assertEqual([line["data"] for line in recorded if line.get("t") == "interrupt"], [record], report)


class RecordingOfAWholeUpdate(Needs):
    def test_is_small_and_holds_no_run_of_the_image_longer_than_16_bytes(self):
        if not IMAGE:
            self.fail("the carried image (HX_IMAGE) not given")
        image = programs_test.read(IMAGE, "rb")
        self.assertGreater(len(image), 2_000_000)
        # The simulator's own message size, one of an instrument written apart from the tool,
        # and a small one: 2000 data messages.
        for message_size in ("49152", "4025", "1024"):
            with self.subTest(message_size=message_size):
                self.check_one_update(image, message_size)

    def check_one_update(self, image, message_size):
        sim = programs_test.Simulator("--message-size", message_size)
        try:
            with tempfile.TemporaryDirectory(prefix="hx-replay-test-") as work:
                path = os.path.join(work, "update.jsonl")
                status, result, output = recordings.update(sim, "whole-update", "--record", path)
                self.assertEqual(status, 0, output)
                recording = programs_test.read(path, "rb")
                log = programs_test.read(result["log"])
        finally:
            sim.close()
        # The log and the recording name each other; the recording names no folder of the
        # computer, nor the computer.
        self.assertEqual(result["recording"], path)
        self.assertIn("Recording the exchange with the instrument into %s\n" % path, log)
        self.assertIn(b'"t":"log"', recording)
        self.assertIn(b'"file":"%s"' % os.path.basename(result["log"]).encode(), recording)
        host = socket.gethostname()
        for private in (work, os.path.dirname(result["log"])) + ((host,) if len(host) >= 4 else ()):
            self.assertNotIn(private.encode(), recording)
        self.assertLess(len(recording), 200_000)
        # The recording as it is, and every hex field decoded: no 17 bytes in a row of the image.
        pieces = [recording]
        for line in recording.decode().splitlines():
            for value in json.loads(line).values():
                if isinstance(value, str) and re.fullmatch(r"(?:[0-9a-f]{2})+", value):
                    pieces.append(bytes.fromhex(value))
        windows = {piece[i:i + 17] for piece in pieces for i in range(len(piece) - 16)}
        found = next((i for i in range(len(image) - 16) if image[i:i + 17] in windows), None)
        self.assertIsNone(found, "the recording holds the image's bytes at offset %s" % found)


if __name__ == "__main__":
    import skip_aware_main
    skip_aware_main.main()
