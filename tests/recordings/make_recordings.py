#!/usr/bin/env python3
"""Makes the recordings of this folder from instrument-sim, one per case of recordings.CASES:
the console program updates the simulated instrument with --record, and the header gains the
result the replay must give: the exit status, the final text and every text shown in order
(expect_exit, expect_text, expect_texts: one text per line).

Run from a build folder's environment, as CTest sets it (HX_CLI_TOOL, HX_SIM), e.g.:
  HX_CLI_TOOL=build/src/cli/hx-os-update-cli HX_SIM=build/sim/instrument-sim \
      python3 tests/recordings/make_recordings.py [NAME...]
A recording replays only against a tool that sends the same image: make them again when the
carried image changes.
"""
import json
import sys
import time

import recordings


def make(name, sim_args):
    path = recordings.path_of(name)
    sim = recordings.programs_test.Simulator(*sim_args)
    try:
        started = time.monotonic()
        status, result, output = recordings.update(sim, name, "--record", path)
        took = time.monotonic() - started
    finally:
        sim.close()
    with open(path) as file:
        lines = file.read().splitlines()
    first = json.loads(lines[0])
    first["expect_exit"] = status
    first["expect_text"] = result.get("text", "")
    first["expect_texts"] = "\n".join(recordings.texts(output))
    lines[0] = json.dumps(first, separators=(",", ":"))
    with open(path, "w") as file:
        file.write("\n".join(lines) + "\n")
    print("%s: exit %d, %r, %d lines, %.1f s" % (name, status, first["expect_text"], len(lines), took))


def main(names):
    for name in names or recordings.CASES:
        make(name, recordings.CASES[name])


if __name__ == "__main__":
    main(sys.argv[1:])
