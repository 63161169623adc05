"""No run writes over a file it reads in that run, and none deletes or loses what it has just
made: outputs whose names (or other names, through links) are the source, a format file, a
report, a part file, a correction file or the log; the kill switch beside results that fall
into the families it deletes."""

import os
import random
import re
import shutil
import unittest

from tamix_cli import PtyRun, TamixTestCase
from test_decode import STAMP, header_line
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


class JoinOfOneFile(TamixTestCase):
    def test_a_report_joined_to_itself_loses_nothing(self):
        # Both reports are read whole before the first is replaced, so the second survives
        # whatever name it shares with the first; the first comes out sealed.
        text = report("DATA.BIN 08A 20000", "01\n005 FFF\n").replace(b"CRC ", b"XRC ")
        sealed = report("DATA.BIN 08A 20000", "01\n005 FFF\n")
        cases = [("one name twice", "data.err", sealed), ("a second name", "other.err", text),
                 ("a link", "link.err", sealed)]
        for what, second, second_after in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                self.write("data.err", text)
                if second == "other.err":
                    os.link(self.path("data.err"), self.path("other.err"))
                if second == "link.err":
                    os.symlink("data.err", self.path("link.err"))
                r = self.tamix("data.err", second, "-j")
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(self.read("data.err"), sealed)
                self.assertEqual(self.read(second), second_after)
                self.assertEqual(self.files(), sorted({"data.err", second}))


class Road(TamixTestCase):
    """A source of 20000 bytes in three parts whose headers name it `result`, so that the
    decoded file is called like one of the files the kill switch deletes."""

    def make_parts(self, result, where="."):
        self.source = random.Random(5).randbytes(20000)
        os.makedirs(self.path(where), exist_ok=True)
        os.utime(self.write(os.path.join(where, "data.bin"), self.source), (STAMP, STAMP))
        self.assertEqual(self.tamix("data.bin", cwd=self.path(where)).code, 0)
        os.remove(self.path(where, "data.bin"))
        for n in (1, 2, 3):
            name = os.path.join(where, f"data.p0{n}")
            lines = self.read(name).split(b"\r\n")
            f = lines[0][8:].split()
            lines[0] = header_line(int(f[0]), int(f[2]), result.upper().encode(), int(f[4]),
                                   int(f[5], 16) // 64, int(f[6], 16))
            self.write(name, b"\r\n".join(lines))

    def deleted(self, text):
        return re.findall(r"Deleted: '([^']*)'", text)


class KillSwitch(Road):
    def test_the_decoded_file_stays_whatever_its_name(self):
        for result in ("data.e01", "data.err", "data.cor", "data.c05", "data.e0f"):
            with self.subTest(result):
                for name in self.files():
                    os.remove(self.path(name))
                self.make_parts(result)
                self.write("data.c01", b"an old correction file")
                r = self.tamix("data", "-k")
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(f"\nDecoding successful! '{result}', 20000 bytes.\n", r.text)
                self.assertEqual(self.files(), [result])
                self.assertEqual(self.read(result), self.source)
                self.assertEqual(self.deleted(r.text),
                                 ["data.p01", "data.p02", "data.p03", "data.c01"])

    def test_the_corrected_file_stays_whatever_its_name(self):
        for result in ("data.e01", "data.err", "data.c05", "data.p02", "data.tmx"):
            with self.subTest(result):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.make_parts(result, "tx")
                os.mkdir(self.path("rx"))
                for n in (1, 2, 3):
                    lines = self.read(f"tx/data.p0{n}").split(b"\r\n")
                    if n == 2:
                        del lines[5]
                    self.write(f"rx/data.p0{n}", b"\r\n".join(lines))
                rx = self.path("rx")
                self.assertEqual(self.tamix("data", cwd=rx).code, 11)
                # The sender answers the report from the source of that name.
                shutil.copy(self.path("rx", "data.err"), self.path("tx", "data.err"))
                os.mkdir(self.path("tx", "orig"))
                os.utime(self.write(os.path.join("tx", "orig", result), self.source),
                         (STAMP, STAMP))
                r = self.tamix("data.err", "orig/", cwd=self.path("tx"))
                self.assertEqual(r.code, 0, r.text)
                shutil.copy(self.path("tx", "data.cor"), self.path("rx", "data.cor"))
                r = self.tamix("data.cor", "-k", cwd=rx)
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(f"\nCorrection successful! '{result}', 20000 bytes.\n", r.text)
                self.assertEqual(sorted(os.listdir(rx)), [result])
                self.assertEqual(self.read(os.path.join("rx", result)), self.source)
                expected = ["data.p01", "data.p02", "data.p03", "data.cor", "data.err"]
                self.assertEqual(self.deleted(r.text),
                                 [n for n in expected if n != result])

    def test_deleted_lines_name_the_files_deleted_with_their_directory(self):
        self.make_parts("data.bin", "in")
        lines = self.read("in/data.p02").split(b"\r\n")
        self.write("in/data.p02", b"\r\n".join(lines[:5] + lines[6:]))
        self.assertEqual(self.tamix("in/data").code, 11)  # data.tmf and data.err here
        shutil.copy(self.path("in", "data.p03"), self.path("in", "data.p02"))
        self.make_parts("data.bin", "in")  # part 2 arrives again, whole
        r = self.tamix("-c", "in/data.tmf", "-k")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(sorted(self.deleted(r.text)),
                         ["in/data.p01", "in/data.p02", "in/data.p03"])
        self.assertEqual(sorted(self.files()), ["data.bin", "data.err", "in"])
        self.assertEqual(os.listdir(self.path("in")), [])


KEPT = ("\nThe file is complete; its data is kept whole in the metafile 'data.tmf'.\n"
        "'tamix data.tmf -c' writes it once its name can be written.\n")
NEW_NAME = b"Enter new name (max 12 chars)\r\nor simply press ENTER to break : "


class UnwritableNames(Road):
    """The complete data is never lost: a name that cannot be written is asked for again on a
    terminal; where nobody can answer, the data stays whole in the metafile."""

    def receive(self, result="data.bin", lost=False):
        """rx/ gets the three part files (part 2 without line 4 when lost); a decode there."""
        self.make_parts(result, "tx")
        os.makedirs(self.path("rx"), exist_ok=True)
        for n in (1, 2, 3):
            lines = self.read(f"tx/data.p0{n}").split(b"\r\n")
            if lost and n == 2:
                del lines[5]
            self.write(f"rx/data.p0{n}", b"\r\n".join(lines))

    def correction(self, result="data.bin"):
        """The sender's correction file for the receiver's report, delivered to rx/."""
        shutil.copy(self.path("rx", "data.err"), self.path("tx", "data.err"))
        os.makedirs(self.path("tx", "orig"), exist_ok=True)
        os.utime(self.write(os.path.join("tx", "orig", result), self.source), (STAMP, STAMP))
        r = self.tamix("data.err", "orig/", cwd=self.path("tx"))
        self.assertEqual(r.code, 0, r.text)
        shutil.copy(self.path("tx", "data.cor"), self.path("rx", "data.cor"))

    def rx(self, *args):
        return self.tamix(*args, cwd=self.path("rx"))

    def assert_kept_then_completed(self, r, result="data.bin", clear=None):
        self.assertEqual(r.code, 1, r.text)
        self.assertIn(KEPT, r.text)
        self.assertNotIn("successful!", r.text)
        if clear:
            clear()
        r = self.rx("data.tmf", "-c")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(f"successful! '{result}', 20000 bytes.", r.text)
        self.assertEqual(self.read(os.path.join("rx", result)), self.source)
        self.assertEqual(int(os.stat(self.path("rx", result)).st_mtime), STAMP)
        self.assertNotIn("data.tmf", os.listdir(self.path("rx")))

    def test_nobody_to_ask_keeps_the_data_in_the_metafile(self):
        cases = [
            # what, result name, lost a line (the corrector finishes), what is in the way
            ("decoded file is a directory", "data.bin", False, "directory"),
            ("corrected file is a directory", "data.bin", True, "directory"),
            ("decoded file is a part file read", "data.p02", False,
             clash("data.p02", "part file", "data.p02")),
            ("corrected file is the correction file read", "data.cor", True,
             clash("data.cor", "correction file", "data.cor")),
        ]
        for what, result, lost, in_the_way in cases:
            with self.subTest(what):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.receive(result, lost)
                if in_the_way == "directory":
                    os.mkdir(self.path("rx", result))
                if lost:
                    self.assertEqual(self.rx("data").code, 11)
                    self.correction(result)
                    r = self.rx("data.cor")
                else:
                    r = self.rx("data")
                if in_the_way == "directory":
                    self.assertIn(f"\a\n'{result}': Is a directory.\n", r.text)
                    self.assert_kept_then_completed(
                        r, result, lambda: os.rmdir(self.path("rx", result)))
                else:
                    self.assertIn(in_the_way.replace(" Break.\n", "\n"), r.text)
                    self.assert_kept_then_completed(r, result)

    def test_a_name_that_cannot_be_written_is_asked_for_again(self):
        for lost in (False, True):
            with self.subTest("corrector" if lost else "decoder"):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.receive(lost=lost)
                if lost:
                    self.assertEqual(self.rx("data").code, 11)
                    self.correction()
                os.mkdir(self.path("rx", "data.bin"))
                os.mkdir(self.path("rx", "sub"))
                self.write("rx/other.txt", b"keep me")
                run = PtyRun(["data.cor" if lost else "data"], self.path("rx"))
                run.expect(b"'data.bin': Is a directory.")
                run.expect(NEW_NAME)
                run.send(b"sub\r")
                run.expect(b"'sub': Is a directory.")
                run.expect(NEW_NAME)
                run.send(b"nodir/x\r")
                run.expect(b"'nodir/x': No such file or directory.")
                run.expect(NEW_NAME)
                if not lost:  # a part file that the decoder read is never written over
                    run.send(b"data.p01\r")
                    run.expect(b"'data.p01' would be written over the part file 'data.p01' "
                               b"that this run reads.")
                    run.expect(NEW_NAME)
                run.send(b"other.txt\r")  # asked about like any existing file
                run.expect(b"Outputfile 'other.txt' already exists, overwrite? [y/n/a] ")
                run.send(b"n")
                run.expect(NEW_NAME)
                run.send(b"good.bin\r")
                self.assertEqual(run.wait(), 0, run.text)
                self.assertEqual(self.read("rx/good.bin"), self.source)
                self.assertEqual(self.read("rx/other.txt"), b"keep me")
                self.assertNotIn("data.tmf", os.listdir(self.path("rx")))

    def test_a_break_after_a_refused_name_keeps_the_data(self):
        self.receive()
        os.mkdir(self.path("rx", "data.bin"))
        run = PtyRun(["data"], self.path("rx"))
        run.expect(NEW_NAME)
        run.send(b"\r")
        self.assertEqual(run.wait(), 10, run.text)
        self.assertIn(b"Break.", run.out)
        self.assertIn(KEPT.replace("\n", "\r\n").encode(), run.out)
        os.rmdir(self.path("rx", "data.bin"))
        r = self.rx("data")  # the metafile is found and completed
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn("Decoding...", r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)
        self.assertEqual(int(os.stat(self.path("rx", "data.bin")).st_mtime), STAMP)

    def test_a_recreated_report_is_never_written_over_the_metafile(self):
        self.receive(lost=True)
        self.assertEqual(self.rx("data").code, 11)
        meta = self.read("rx/data.tmf")
        os.remove(self.path("rx", "data.err"))
        os.link(self.path("rx", "data.tmf"), self.path("rx", "data.err"))
        r = self.rx("data.tmf")
        self.assertEqual(r.code, 1, r.text)
        self.assertIn(clash("data.err", "metafile", "data.tmf").replace(
            " Break.\n", "\nThe error report is not written.\n"), r.text)
        self.assertEqual(self.read("rx/data.tmf"), meta)

    def test_the_report_is_never_written_over_a_file_read(self):
        self.receive(lost=True)
        self.assertEqual(self.rx("data").code, 11)
        report = self.read("rx/data.err")
        r = self.rx("-c", "data.err")  # the report named as a part file
        self.assertEqual(r.code, 21, r.text)  # lines missing, and no report written
        self.assertIn(clash("data.err", "part file", "data.err").replace(
            " Break.\n", "\nThe error report is not written.\n"), r.text)
        self.assertEqual(self.read("rx/data.err"), report)


if __name__ == "__main__":
    unittest.main()
