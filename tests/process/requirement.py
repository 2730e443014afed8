"""Tests that need a service or program the machine may lack: skipped on a developer's
machine, failed in CI (CI=true), so a passing CI run has been through every path."""
import functools
import os
import unittest

CI = os.environ.get("CI") == "true"


def needs(available, reason):
    """Decorates a test class or method that runs only where `available` holds."""
    if available:
        return lambda obj: obj
    if not CI:
        return unittest.skip(reason)

    def fail(obj):
        if isinstance(obj, type):
            def setUp(self):
                self.fail("unmet requirement in CI: " + reason)
            obj.setUp = setUp
            return obj

        @functools.wraps(obj)
        def test(self, *args, **kwargs):
            self.fail("unmet requirement in CI: " + reason)
        return test
    return fail
