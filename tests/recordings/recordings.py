"""The recordings of this folder: how each is made, and how one is played back.

Shared by make_recordings.py (makes them from instrument-sim) and replay_test.py (replays
them). The programs' paths and the simulator helper are those of tests/cli/programs_test.py.
"""
import json
import os
import signal
import subprocess
import sys

for folder in ("cli", "support"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
import programs_test  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# name: the simulator's options for the run that makes it.
CASES = {
    "whole-update": (),
    "refused-erase": ("--refuse-erase", "3"),
    "bad-crc": ("--bad-crc", "it:4:2"),
    "stays-in-os": ("--stay-in-os",),
    "wrong-version": ("--wrong-version",),
    # A stall on the bus: the second data message's write is refused with a halt.
    "stalled-write": ("--stall-out", "it:4:2"),
    # The tool waits for as long as it takes; the user ends it with Ctrl-C twice (INTERRUPTED).
    "does-not-return": ("--no-return", "2"),
    # Another program holds the instrument: the tool's claim of its interface is refused.
    "held": ("--held",),
    "unplugged-in-the-middle": ("--unplug-on", "it:4:3"),
    # The instrument as the unplug leaves it: in its update program, its OS erased.
    "recovery-update": ("--blank-flash",),
}

# Runs the user ends with Ctrl-C twice, once the tool shows this text.
INTERRUPTED = {"does-not-return": "Waiting for reboot to complete..."}

# The recorded delays are short already (the simulator answers at once and reboots in 50 ms);
# the tool's own time-outs are the same in a replay.
SPEED = "4"


def path_of(name):
    return os.path.join(HERE, name + ".jsonl")


def header(path):
    with open(path) as file:
        return json.loads(file.readline())


def texts(output):
    """The texts the console program showed with --json, in order (the result's last)."""
    events = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    return [event["text"] for event in events if "text" in event]


def update(sim, name, *extra):
    """The console program's update with --json against sim, as the case `name` runs it;
    (exit status, final result object, output)."""
    command = [programs_test.CLI, "update", "--yes", "--json", *extra]
    tool = subprocess.Popen(command, env=programs_test.without_display(sim.env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if name in INTERRUPTED:
            # The first Ctrl-C once the tool says that it waits; the second once the first has
            # been answered, so that the two are never one.
            said = "".join(programs_test.lines_until(tool.stdout, json.dumps(INTERRUPTED[name])))
            tool.send_signal(signal.SIGINT)
            said += "".join(programs_test.lines_until(tool.stdout, "Press Ctrl-C again to quit."))
            tool.send_signal(signal.SIGINT)
            # What the pipes' readers hold already would be lost to communicate().
            out, err = said + tool.stdout.read(), tool.stderr.read()
            tool.wait(timeout=120)
        else:
            out, err = tool.communicate(timeout=120)
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.communicate()
    lines = out.splitlines()
    return tool.returncode, (json.loads(lines[-1]) if lines else {}), out + err


def replayer(path, speed=SPEED):
    """instrument-sim playing the recording back (stop() returns its report)."""
    return programs_test.Simulator("--replay", path, "--replay-speed", speed)
