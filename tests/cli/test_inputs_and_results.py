"""No run writes over a file it reads in that run, and none deletes or loses what it has just
made: outputs whose names (or other names, through links) are the source, a format file, a
report, a part file, a correction file or the log; the kill switch beside results that fall
into the families it deletes."""

import os
import random
import unittest

from tamix_cli import TamixTestCase
from test_join import report


def clash(output, role, name):
    return (f"\a'{output}' would be written over the {role} '{name}' that this run reads. "
            "Break.\n")


class EncoderClashes(TamixTestCase):
    """The run ends before anything is written, exit 1, and every file stays as it was."""

    def snapshot(self):
        return {name: self.read(name) for name in self.files()}

    def test_outputs_that_are_the_source_or_the_format_file(self):
        data = random.Random(3).randbytes(20000)  # 3 parts of 138, 138 and 47 lines

        def plain(name):
            self.write(name, data)

        def hard_link():
            self.write("data.bin", data)
            os.link(self.path("data.bin"), self.path("data.p02"))

        def symbolic_link():
            self.write("data.bin", data)
            os.symlink("data.bin", self.path("data.p03"))

        def format_file():
            self.write("data.bin", data)
            self.write("data.p01", b"@@TOP\r\nhead\r\n@@BOTTOM\r\nfoot\r\n")

        cases = [
            ("a part file", lambda: plain("data.p02"), ["data.p02"],
             clash("data.p02", "source file", "data.p02")),
            ("the one part asked for", lambda: plain("data.p02"), ["data.p02", "-r", "2"],
             clash("data.p02", "source file", "data.p02")),
            ("the joined file", lambda: plain("data.upl"), ["data.upl", "-j"],
             clash("data.upl", "source file", "data.upl")),
            ("the file list", lambda: plain("tamix.fls"), ["tamix.fls", "-#"],
             clash("tamix.fls", "source file", "tamix.fls")),
            ("a second name of the source", hard_link, ["data.bin"],
             clash("data.p02", "source file", "data.bin")),
            ("a link to the source", symbolic_link, ["data.bin"],
             clash("data.p03", "source file", "data.bin")),
            ("the format file", format_file, ["data.bin", "-tb", "data.p01"],
             clash("data.p01", "format file", "data.p01")),
        ]
        for what, setup, args, message in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                setup()
                before = self.snapshot()
                result = self.tamix(*args)
                self.assertEqual(result.code, 1, result.text)
                self.assertIn(message, result.text)
                self.assertNotIn("successful", result.text)
                self.assertEqual(self.snapshot(), before)

    def test_a_part_that_is_not_written_is_no_clash(self):
        data = random.Random(3).randbytes(20000)
        self.write("data.p02", data)
        result = self.tamix("data.p02", "-r", "1")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.files(), ["data.p01", "data.p02"])
        self.assertEqual(self.read("data.p02"), data)


class CorrectionFileClashes(TamixTestCase):
    def test_the_series_never_replaces_the_source_or_the_report(self):
        data = random.Random(4).randbytes(20000)

        def source_named_like_the_series():
            self.write("data.cor", data)
            self.write("data.err", report("DATA.COR 08A 20000", "01\n005 FFF\n"))

        def report_linked_to_a_continuation():
            self.write("data.bin", data)
            self.write("data.err", report("DATA.BIN 08A 20000", "01\n005 FFF\n02\n001 FFF\n"))
            os.link(self.path("data.err"), self.path("data.c01"))

        cases = [
            ("source", source_named_like_the_series, ["data.err"],
             clash("data.cor", "source file", "data.cor")),
            ("report", report_linked_to_a_continuation, ["data.err", "-s", "0"],
             clash("data.c01", "error report", "data.err")),
        ]
        for what, setup, args, message in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                setup()
                before = {name: self.read(name) for name in self.files()}
                result = self.tamix(*args)
                self.assertEqual(result.code, 1, result.text)
                self.assertIn(message, result.text)
                self.assertEqual({name: self.read(name) for name in self.files()}, before)


if __name__ == "__main__":
    unittest.main()
