"""Time bounds and seeds shared by the process tests.

KV_TEST_TIME_SCALE (a factor, at least 1; scripts/test-all sets it from the number of cores)
stretches every guard against a hang and every bound a test puts around the agent's timing.
The agent's own constants are never stretched: a test of one scales the waiting around it.
KV_TEST_SEED repeats a randomised run; every such test prints the seed it used."""
import os
import sys
import time

SCALE = max(1.0, float(os.environ.get("KV_TEST_TIME_SCALE") or 1))


def scaled(seconds):
    """seconds, stretched by the machine's load factor."""
    return seconds * SCALE


def seed(test, default=None):
    """The seed of a randomised test: KV_TEST_SEED, else default, else a fresh one; printed so
    that a failed run can be repeated."""
    value = os.environ.get("KV_TEST_SEED")
    if value:
        s = int(value)
    elif default is not None:
        s = default
    else:
        s = time.time_ns() % (1 << 32)
    print(f"{test}: seed {s} (repeat with KV_TEST_SEED={s})", file=sys.stderr, flush=True)
    return s
