"""The whole road with the real binary: a sender encodes, a receiver misses lines and sends its
error report back, the sender makes the correction series from the report with the source in
another directory, the receiver applies it. Also the driver, re-read part files, the kill
switch and the refusals of the corrector."""

import calendar
import os
import random
import re
import shutil
import unittest

from tamix_cli import PtyRun, TamixTestCase

STAMP = calendar.timegm((1993, 4, 27, 12, 34, 56))  # an even second: packed stamps keep it
SIZE = 40000  # 646 lines: parts of 138 lines, the fifth of 94


def unsealed(text):
    """A report or correction file whose trailer is taken off, as an older version writes it."""
    return re.sub(rb"CRC [0-9A-F]{4}", b"________", text)


class Road(TamixTestCase):
    """src/ holds the source and its part files, out/ is where the sender answers reports,
    rx/ is the receiver."""

    def setUp(self):
        super().setUp()
        for d in ("src", "out", "rx"):
            os.mkdir(self.path(d))
        self.source = random.Random(7).randbytes(SIZE)
        self.stamp_source()
        r = self.tamix("data.bin", cwd=self.path("src"))
        self.assertEqual(r.code, 0, r.text)
        self.parts = sorted(n for n in os.listdir(self.path("src")) if n.startswith("data.p"))
        self.assertEqual(len(self.parts), 5)

    def stamp_source(self, when=STAMP):
        path = self.write("src/data.bin", self.source)
        os.utime(path, (when, when))

    def send(self, cuts=None, damage=None, names=None):
        """Copies part files to rx/; cuts maps a part number to the data lines lost on the way,
        damage to the data lines that lose one character."""
        cuts, damage = cuts or {}, damage or {}
        for n, name in enumerate(self.parts, 1):
            if names is not None and n not in names:
                continue
            lines = self.read(os.path.join("src", name)).split(b"\r\n")
            for line in damage.get(n, []):
                lines[line + 1] = lines[line + 1][:30] + lines[line + 1][31:]
            for line in sorted(cuts.get(n, []), reverse=True):
                del lines[line + 1]
            self.write(os.path.join("rx", name), b"\r\n".join(lines))

    def report_back(self, *options):
        """The receiver's report goes to out/; the sender answers it from there."""
        shutil.copy(self.path("rx", "data.err"), self.path("out", "data.err"))
        return self.tamix("data.err", "../src/", *options, cwd=self.path("out"))

    def corrections(self, where="out"):
        return sorted(n for n in os.listdir(self.path(where))
                      if re.fullmatch(r"data\.c(or|[0-9a-f]{2})", n))

    def deliver(self, names=None):
        for name in names or self.corrections():
            shutil.copy(self.path("out", name), self.path("rx", name))

    def rx(self, *args):
        return self.tamix(*args, cwd=self.path("rx"))

    def assert_complete(self, result):
        self.assertEqual(result.code, 0, result.text)
        self.assertIn(f"\nCorrection successful! 'data.bin', {SIZE} bytes.\n", result.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)
        self.assertEqual(int(os.stat(self.path("rx", "data.bin")).st_mtime), STAMP)
        self.assertNotIn("data.tmf", os.listdir(self.path("rx")))

    def report_lines(self):
        text = self.read("rx/data.err").decode("latin-1")
        return text.split("\r\n")


class WholeRoad(Road):
    def test_lost_lines_come_back_through_a_correction_file(self):
        self.send(cuts={2: [9, 20], 4: [0]}, damage={3: [5]})
        r = self.rx("data")
        self.assertEqual(r.code, 11, r.text)
        lines = self.report_lines()
        self.assertEqual(lines[1], f"TAMIX error report: DATA.BIN 08A {SIZE}")
        self.assertEqual(lines[2:6], ["02", "009 014 FFF", "04", "000 FFF"])

        r = self.report_back()
        self.assertEqual(r.code, 0, r.text)
        self.assertTrue(r.text.endswith("\nCompiled correction file 'data.cor'.\n"), r.text)
        self.assertEqual(self.corrections(), ["data.cor"])
        cor = self.read("out/data.cor").split(b"\r\n")
        self.assertEqual(cor[:3], [b" go_text. DATA.COR", b"TAMIX correction: DATA.BIN 40000 08A "
                                   b"[1A9B645C]", b" P02:"])
        self.assertEqual([l for l in cor if l.startswith(b" P") or l.startswith(b" L")],
                         [b" P02:", b" L009:", b" L014:", b" P04:", b" L000:", b" P00:"])

        self.deliver()
        r = self.rx("data.cor")
        self.assert_complete(r)

    def test_source_directory_named_with_or_without_its_slash(self):
        self.send(cuts={2: [9]})
        self.assertEqual(self.rx("data").code, 11)
        shutil.copy(self.path("rx", "data.err"), self.path("out", "data.err"))
        cases = [("../nodir", 2, "\a'../nodir' not found. Break.\n"),
                 ("../src/other.bin", 2, "\a'../src/other.bin' not found. Break.\n"),
                 ("../src/", 0, None), ("../src/data.bin", 0, None), (self.path("src"), 0, None),
                 ("../src", 0, None)]
        for second, code, message in cases:
            with self.subTest(second):
                for name in self.corrections():
                    os.remove(self.path("out", name))
                r = self.tamix("data.err", second, cwd=self.path("out"))
                self.assertEqual(r.code, code, r.text)
                if message:
                    self.assertIn(message, r.text)
                    self.assertEqual(self.corrections(), [])
                else:
                    self.assertEqual(self.corrections(), ["data.cor"])
        self.deliver()
        self.assert_complete(self.rx("data.cor"))

    def test_series_with_a_gap_then_a_second_round(self):
        self.send(cuts={1: [1, 2, 3], 3: [7], 5: [93]})
        self.assertEqual(self.rx("data").code, 11)
        r = self.report_back("-S", "0")  # one line in each continuation file
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("Compiled correction file 'data.cor' through 'data.c05'.\n", r.text)
        self.deliver([n for n in self.corrections() if n != "data.c02"])

        r = self.rx("data.cor")
        self.assertEqual(r.code, 16, r.text)
        self.assertIn("\nCorrection of 'data.bin' not successful.\n", r.text)
        self.assertIn("\n1 corrupted line left.\n", r.text)
        self.assertEqual(self.report_lines()[2:4], ["01", "002 FFF"])  # the line of .c02

        for name in self.corrections():
            os.remove(self.path("out", name))
        r = self.report_back()
        self.assertEqual(r.code, 0, r.text)
        self.deliver()
        self.assert_complete(self.rx("data.cor"))

    def test_a_damaged_file_of_the_series_costs_only_its_own_lines(self):
        self.send(cuts={1: [1, 2, 3], 3: [7], 5: [93]})
        self.assertEqual(self.rx("data").code, 11)
        r = self.report_back("-S", "0")  # one line in each continuation file
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.corrections(), ["data.c01", "data.c02", "data.c03", "data.c04",
                                              "data.c05", "data.cor"])
        self.deliver()
        damaged = self.read("rx/data.c02").replace(b" L002:", b" L003:")
        self.write("rx/data.c02", damaged)  # line 2 of part 1, its seal no longer fits
        r = self.rx("data.cor")
        self.assertEqual(r.code, 16, r.text)
        self.assertIn("\a\n'data.c02' is corrupted. Break.\n", r.text)
        self.assertIn("\n1 corrupted line left.\n", r.text)
        self.assertEqual(self.report_lines()[2:5], ["01", "002 FFF", "[1A9B645C]"])
        self.assertEqual(self.rx("data.tmf").code, 0)  # the stored index info says the same
        self.assertEqual(self.report_lines()[2:5], ["01", "002 FFF", "[1A9B645C]"])

        for name in self.corrections():
            os.remove(self.path("out", name))
        self.assertEqual(self.report_back().code, 0)
        self.deliver(["data.cor"])
        self.assert_complete(self.rx("data.cor"))

    def test_another_time_stamp_stops_with_the_lines_taken_recorded(self):
        self.send(cuts={1: [1], 2: [2]})
        self.assertEqual(self.rx("data").code, 11)
        self.assertEqual(self.report_back("-S", "0").code, 0)
        self.deliver()
        # The last file of the series made again after the source was touched.
        self.stamp_source(STAMP + 3600)
        self.assertEqual(self.report_back("-S", "0").code, 0)
        self.deliver(["data.c02"])
        r = self.rx("data.cor")
        self.assertEqual(r.code, 18, r.text)
        self.assertIn("Processing 'data.c01'. Missing lines left: 1\n\aWARNING! The timestamps",
                      r.text)
        self.assertEqual(self.report_lines()[2:5], ["02", "002 FFF", "[1A9B645C]"])
        self.assert_complete(self.rx("-F", "data.c02"))

    def test_kill_switch_cleans_exactly_the_stated_families(self):
        self.send(cuts={2: [4]})
        self.assertEqual(self.rx("data").code, 11)
        self.assertEqual(self.report_back().code, 0)
        self.deliver()
        keep = ["data.txt", "data.c0g", "other.p01", "other.cor", "data.e01x"]
        for name in keep + ["data.c01", "data.c02", "data.tmx", "data.e01", "data.e03"]:
            self.write(os.path.join("rx", name), b"x")
        r = self.rx("-K", "data.cor")
        self.assert_complete(r)
        self.assertEqual(sorted(os.listdir(self.path("rx"))), sorted(keep + ["data.bin"]))

    def test_kill_switch_on_an_incomplete_run_drops_only_the_correction_series(self):
        self.send(cuts={2: [4], 3: [5]})
        self.assertEqual(self.rx("data").code, 11)
        self.assertEqual(self.report_back().code, 0)
        cor = self.read("out/data.cor").split(b"\r\n")
        at = cor.index(b" P03:")
        self.write("rx/data.cor", b"\r\n".join(cor[:at] + cor[at + 3:]))
        r = self.rx("-K", "-F", "data.cor")  # no longer sealed correctly: -F does not help
        self.assertEqual(r.code, 16, r.text)  # passed over, its lines still asked for
        self.assertIn("\a\n'data.cor' is corrupted. Break.\n", r.text)
        self.assertEqual(self.report_lines()[2:6], ["02", "004 FFF", "03", "005 FFF"])
        self.assertIn("data.cor", os.listdir(self.path("rx")))  # passed over: it stays
        self.write("rx/data.cor", unsealed(b"\r\n".join(cor[:at] + cor[at + 3:])))
        r = self.rx("-K", "data.cor")  # refused without -F, and kept for the run with it
        self.assertEqual(r.code, 16, r.text)
        self.assertIn("with the '-F' option (force usage).", r.text)
        self.assertIn("data.cor", os.listdir(self.path("rx")))
        r = self.rx("-K", "-F", "data.cor")
        self.assertEqual(r.code, 16, r.text)
        left = sorted(os.listdir(self.path("rx")))
        self.assertEqual(left, ["data.err", *self.parts, "data.tmf"])
        self.assertEqual(self.report_lines()[2:4], ["03", "005 FFF"])


class OnATerminal(Road):
    def test_progress_lines_and_the_question_before_overwriting(self):
        self.send(cuts={1: list(range(25)), 2: [0]})
        self.assertEqual(self.rx("data").code, 11)
        shutil.copy(self.path("rx", "data.err"), self.path("out", "data.err"))
        run = PtyRun(["data.err", "../src/", "-S", "20"], self.path("out"))  # 18 lines a file
        self.assertEqual(run.wait(), 0, run.text)
        self.assertIn("Compiling: 'data.cor'\r", run.text)
        self.assertIn("Compiling: 'data.c01'\r", run.text)
        self.assertNotIn("Compiled correction file", run.text)
        self.deliver()
        self.write("rx/data.bin", b"an older file of that name")
        run = PtyRun(["data.cor"], self.path("rx"))
        run.expect(b"Outputfile 'data.bin' already exists, overwrite? [y/n/a] ")
        run.send(b"y")
        self.assertEqual(run.wait(), 0, run.text)
        for left in (20, 10, 0):
            self.assertIn(f"Missing lines left: {left}      \r", run.text)
        self.assertIn("Processing 'data.c01'. Missing lines left: 8      \r", run.text)
        self.assertNotIn("corrupted line", run.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)


class Driver(Road):
    def test_bare_name_decodes_then_applies_the_waiting_correction_file(self):
        self.send(cuts={5: [10]})
        self.assertEqual(self.rx("data").code, 11)
        self.assertEqual(self.report_back().code, 0)
        for name in ("data.tmf", "data.err"):
            os.remove(self.path("rx", name))
        self.deliver()
        r = self.rx("data")
        self.assert_complete(r)
        self.assertLess(r.text.index("Decoding..."), r.text.index("Correcting..."))

    def test_a_name_typed_in_upper_case_finds_the_waiting_correction_file(self):
        for name in ("DATA", "Data", "DATA.P01"):
            for fresh in (True, False):
                with self.subTest(name=name, fresh=fresh):
                    shutil.rmtree(self.path("rx"))
                    os.mkdir(self.path("rx"))
                    self.send(cuts={2: [4]})
                    self.assertEqual(self.rx("data").code, 11)
                    self.assertEqual(self.report_back().code, 0)
                    self.deliver()
                    if fresh:
                        for left in ("data.tmf", "data.err"):
                            os.remove(self.path("rx", left))
                    r = self.rx(name)
                    self.assert_complete(r)
                    self.assertIn("Processing 'data.cor'", r.text)

    def test_with_a_metafile_the_part_files_come_first(self):
        self.send(cuts={2: [3], 4: [8]})
        self.assertEqual(self.rx("data").code, 11)
        self.assertEqual(self.report_back().code, 0)
        self.deliver()
        self.send(names=[2, 4])  # both parts arrive again, whole
        r = self.rx("data")
        self.assert_complete(r)
        self.assertNotIn("Processing 'data.cor'", r.text)
        self.assertNotIn("Decoding...", r.text)

        # Part 4 again without its line: the correction file supplies it after the part pass.
        shutil.rmtree(self.path("rx"))
        os.mkdir(self.path("rx"))
        self.send(cuts={2: [3], 4: [8]})
        self.assertEqual(self.rx("data").code, 11)
        self.send(names=[2])
        self.deliver()
        r = self.rx("data")
        self.assert_complete(r)
        self.assertLess(r.text.index("Processing 'data.p02'"), r.text.index("Processing 'data.cor'"))
        self.assertEqual(r.text.count("Correcting..."), 1)


class PartFilesAgain(Road):
    def test_metafile_mode_reads_only_parts_with_missing_lines(self):
        self.send(cuts={1: [0], 3: [1], 4: [2]})
        self.assertEqual(self.rx("data").code, 11)
        os.remove(self.path("rx", "data.p03"))  # part 3 is not there yet
        self.send(names=[1, 2, 4])
        r = self.rx("-C", "data.tmf")
        self.assertEqual(r.code, 16, r.text)
        opened = re.findall(r"Processing '(data\.p0\d)'", r.text)
        self.assertEqual(sorted(set(opened), key=opened.index), ["data.p01", "data.p04"])
        self.assertEqual(self.report_lines()[2:4], ["03", "001 FFF"])

        self.send(names=[3])
        r = self.rx("-C", "data.p03")
        self.assert_complete(r)

    def test_footer_stamp_is_read_only_within_the_last_72_bytes(self):
        self.send(cuts={3: [1]})
        self.assertEqual(self.rx("data").code, 11)
        # The sender touches the source and encodes again: the footers carry another stamp.
        self.stamp_source(STAMP + 3600)
        self.assertEqual(self.tamix("data.bin", cwd=self.path("src")).code, 0)
        self.send(names=[3])
        r = self.rx("-C", "data.p03")
        self.assertEqual(r.code, 18, r.text)
        self.assertIn("\aWARNING! The timestamps in the metafile and the correction file\n"
                      "'data.p03' differ!\n", r.text)
        # A termination string after the footer puts it out of reach: no stamp to compare.
        self.assertEqual(self.tamix("-T", "/ex", "data.bin", cwd=self.path("src")).code, 0)
        self.send(names=[3])
        self.assert_complete(self.rx("-C", "data.p03"))


    def header(self, name, changes=None, lose_blank=False):
        """Changes characters of the header line of rx/name, or takes away its leading blank."""
        lines = self.read(os.path.join("rx", name)).split(b"\r\n")
        header = bytearray(lines[0])
        for position, byte in (changes or {}).items():
            header[position:position + 1] = byte
        lines[0] = bytes(header[1:] if lose_blank else header)
        self.write(os.path.join("rx", name), b"\r\n".join(lines))

    def test_damaged_headers_are_passed_over_and_the_run_goes_on(self):
        self.send(cuts={1: [0], 3: [1], 4: [2]})
        self.assertEqual(self.rx("data").code, 11)
        # Two changed characters each: part 1's size, and part 4 naming part 3. Part 4's lines
        # must not fill part 3's gap.
        self.send(names=[1, 4])
        self.header("data.p01", {34: b"9", 35: b"9"})
        self.header("data.p04", {10: b"3", 50: b"Q"})
        r = self.rx("-C", "data.tmf")
        self.assertEqual(r.code, 16, r.text)
        self.assertIn("\a\n'data.p01': Header is corrupted. Break.\n", r.text)
        self.assertIn("\a\n'data.p04': Header is corrupted. Break.\n", r.text)
        self.assertEqual(self.report_lines()[2:8], ["01", "000 FFF", "03", "001 FFF", "04",
                                                    "002 FFF"])
        line = (2 * 138 + 1) * 62
        self.assertEqual(self.read("rx/data.tmf")[line:line + 62], bytes(62))

        # A header that lost its leading blank is found and read; so is one with a repairable
        # character besides.
        self.send(names=[1, 3, 4])
        self.header("data.p01", lose_blank=True)
        self.header("data.p03", {40: b"Q"}, lose_blank=True)
        self.assert_complete(self.rx("-C", "data.tmf"))


class Refusals(Road):
    def setUp(self):
        super().setUp()
        self.send(cuts={2: [7]})
        self.assertEqual(self.rx("data").code, 11)

    def test_another_time_stamp_needs_force(self):
        self.stamp_source(STAMP + 3600)
        shutil.copy(self.path("rx", "data.err"), self.path("out", "data.err"))
        r = self.tamix("data.err", "../src/data.bin", cwd=self.path("out"))
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("\aWarning: Timestamp in error report differs from the original file!\n",
                      r.text)
        self.deliver()
        r = self.rx("data.cor")
        self.assertEqual(r.code, 18, r.text)
        self.assertIn("If you still want to go ahead with the correction, call TAMIX again\n"
                      "with the addition of the '-f' option (force usage).", r.text)
        r = self.rx("-F", "data.cor")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_broken_and_foreign_correction_files(self):
        self.assertEqual(self.report_back().code, 0)
        good = self.read("out/data.cor")
        cases = [
            # A damaged correction file is passed over: its lines are asked for again.
            ("tampered", good.replace(b" L007:", b" L008:"), [], 16, "is corrupted. Break."),
            ("tampered, forced", good.replace(b" L007:", b" L008:"), ["-F"], 16, "is corrupted"),
            ("no trailer", unsealed(good), [], 16,
             "run TAMIX again\nwith the '-F' option (force usage)."),
            ("cut off", good[:good.index(b" P00:")], ["-F"], 16, "Can't calculate CRC"),
            ("another source", None, [], 16,
             "\a\nCorrection file 'data.cor' and metafile 'data.tmf' do not refer\n"
             "to the same original file!\n"),
        ]
        for what, data, opts, code, message in cases:
            with self.subTest(what):
                if data is None:
                    other = self.path("out", "other")
                    os.mkdir(other)
                    text = self.read("rx/data.err").replace(b"DATA.BIN 08A 40000",
                                                            b"DATA.BIN 08A 39999")
                    self.write("out/other/data.err", unsealed(text))
                    self.write("out/other/data.bin", self.source[:39999])
                    r = self.tamix("data.err", cwd=other)
                    self.assertEqual(r.code, 0, r.text)
                    data = self.read("out/other/data.cor")
                self.write("rx/data.cor", data)
                r = self.rx(*opts, "data.cor")
                self.assertEqual(r.code, code, r.text)
                self.assertIn(message, r.text)
                self.assertIn("data.tmf", os.listdir(self.path("rx")))
        self.write("rx/data.cor", good)
        self.assert_complete(self.rx("data.cor"))

    def test_report_that_names_a_file_outside_the_directory(self):
        text = self.read("rx/data.err").replace(b"DATA.BIN 08A", b"../DATA.BIN 08A")
        self.write("out/data.err", unsealed(text))
        self.write("data.bin", self.source)  # beside out/, where "../" would lead
        r = self.tamix("data.err", cwd=self.path("out"))
        self.assertEqual(r.code, 2, r.text)
        self.assertIn("\a'___data.bin' not found. Break.\n", r.text)
        self.assertEqual(os.listdir(self.path("out")), ["data.err"])


if __name__ == "__main__":
    unittest.main()
