"""What a new user meets in the first hour: mistyped options, received files given as a
source, the next step after an incomplete decode, colliding short names, messages that name
what happened, the terminal, old files of an earlier split, a log on standard input, and
small faults found on the way."""

import os
import re
import subprocess
import unittest

from tamix_cli import TAMIX, PtyRun, TamixTestCase

PLAIN_BANNER = b"\n[tm v2.10 (930427)]\n"


def data(size, seed=1):
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


class MistypedOptions(TamixTestCase):
    def test_each_unknown_dash_argument_gets_one_line_and_the_run_goes_on(self):
        cases = [
            (["-fec10"], [b"-fec10"]),
            (["--fec", "10"], [b"--fec"]),
            (["-sp3"], [b"-sp3"]),
            (["-s=30"], [b"-s=30"]),
            (["-ky"], [b"-ky"]),
            (["-ky", "-sp3", "-s", "30"], [b"-ky", b"-sp3"]),
            # Values are consumed whatever they hold and are no mistyped options.
            (["-t", "-zz"], []),
            (["-s", "-5"], []),
            (["-K", "-y", "-#", "-P"], []),
        ]
        for extra, named in cases:
            with self.subTest(extra=extra):
                self.write("data.bin", data(3000))
                r = self.tamix("data.bin", *extra)
                self.assertEqual(r.code, 0, r.text)
                lines = [m for m in r.out.split(b"\n") if m.endswith(b"no such option, ignored.")]
                self.assertEqual(lines, [b"'%s': no such option, ignored." % n for n in named])
                # The lines come right after the banner, before the run.
                if named:
                    self.assertTrue(r.out.startswith(PLAIN_BANNER + lines[0] + b"\n"))
                self.assertIn(b"Encoding successful!", r.out)

    def test_version_alone_and_help_with_a_file_name(self):
        r = self.tamix("--version")
        self.assertEqual((r.code, r.out), (0, b"tamix version 2.10 (930427)\n"))
        r = self.tamix("data.bin", "--VERSION", "-k")
        self.assertEqual((r.code, r.out), (0, b"tamix version 2.10 (930427)\n"))
        self.write("data.bin", data(100))
        for flag in ("--help", "-h", "-H"):
            with self.subTest(flag=flag):
                r = self.tamix("data.bin", flag)
                self.assertEqual(r.code, 0)
                self.assertTrue(r.out.startswith(PLAIN_BANNER + b"\nCommands (more exact"))
                self.assertTrue(r.out.endswith(b"READ THE MANUAL, PLEASE! 73s.\n\n"))
                self.assertNotIn(b"no such option", r.out)
                self.assertEqual(self.files(), ["data.bin"])


class PlainInstall(TamixTestCase):
    def test_configure_without_tests_needs_no_googletest(self):
        root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
        with open(os.path.join(root, "CMakeLists.txt")) as f:
            cmake = f.read()
        self.assertIn('option(TAMIX_TESTS "Build the tests', cmake)
        self.assertRegex(cmake, r'option\(TAMIX_TESTS "[^"]*" OFF\)')
        # GoogleTest is looked for only inside the tests' block.
        before, _, _ = cmake.partition("if(TAMIX_TESTS)")
        self.assertNotIn("GTest", before)
        with open(os.path.join(root, "scripts", "test")) as f:
            self.assertIn("-DTAMIX_TESTS=ON", f.read())


if __name__ == "__main__":
    unittest.main()
