"""The main of a Python test program run by CTest: a skipped test makes the whole program end
with status 77, which CTest reports as a skip (SKIP_RETURN_CODE 77), never as a pass."""
import sys
import unittest

SKIPPED = 77


def main(**options):
    """unittest.main(**options), then the exit status: 1 on a failure, 77 on a skip, else 0."""
    result = unittest.main(exit=False, **options).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print(f"SKIPPED: {test.id()}: {reason}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
