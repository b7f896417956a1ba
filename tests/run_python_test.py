"""Runs one unittest module for ctest, as `python3 -m unittest -v MODULE`
does, and then names every skipped test with its reason. When every test of
the module was skipped, its last line is "All tests of MODULE skipped: ..."
with the reasons, which the suite's SKIP_REGULAR_EXPRESSION turns into a
skipped ctest test (qz_add_python_tests in tests/CMakeLists.txt), so the
reason is in the test's output rather than hidden behind a pass.

    run_python_test.py MODULE     (run in the module's folder)
"""

import os
import sys
import unittest


def is_test(case):
    """True for a test method; False for a class or module whose set-up
    raised SkipTest (unittest reports that as one stand-in entry)."""
    return isinstance(case, unittest.TestCase)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: run_python_test.py MODULE")
    module = argv[1]
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2).run(suite)
    for case, reason in result.skipped:
        print("Skipped %s: %s" % (case.id(), reason), file=sys.stderr)
    ran = result.testsRun - sum(1 for case, _ in result.skipped if is_test(case))
    if result.wasSuccessful() and result.skipped and ran == 0:
        reasons = sorted({reason for _, reason in result.skipped})
        print("All tests of %s skipped: %s" % (module, "; ".join(reasons)), file=sys.stderr)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
