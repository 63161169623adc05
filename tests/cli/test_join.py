"""Joining error reports from the command line: single joins, the automatic join over the
numbered reports, refusals, and joined reports that the correction file creation accepts."""

import os
import re
import unittest

from tamix_cli import TamixTestCase


def _crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
        table.append(crc & 0xFFFF)
    return table


CRC_TABLE = _crc_table()


def crc_step(crc, byte):
    return (((crc & 0xFF) << 8) | byte) ^ CRC_TABLE[crc >> 8]


def seal(text):
    """Puts the checksum trailer over the placeholder of a report held as LF-ended text. A
    line is read in pieces of 80 characters: each full piece counts its first 79 and a line
    end, the last piece its text and a line end."""
    crc = 0
    inside = False
    for line in text.split("\n"):
        inside = inside or line.startswith("TA")
        if inside:
            rest = line
            while len(rest) >= 80:
                for byte in (rest[:79] + "\n").encode("latin-1"):
                    crc = crc_step(crc, byte)
                rest = rest[80:]
            for byte in (rest + "\n").encode("latin-1"):
                crc = crc_step(crc, byte)
            if line == "00":
                break
    return text.replace("________", "CRC %04X" % crc, 1)


def report(title, body, stamp=None, sep="\r\n"):
    """A sealed report as the report writer makes it; body holds LF-ended list lines."""
    stem = re.split(r"[. ]", title, maxsplit=1)[0]
    text = f" go_text. {stem}.ERR\nTAMIX error report: {title}\n{body}"
    if stamp is not None:
        text += f"[{stamp}]\n"
    text = seal(text + "00\n________\n stop_text.\n")
    return text.replace("\n", sep).encode("latin-1")


def after_banner(out):
    """The output without the one-line banner of a run whose output is no terminal."""
    head, _, rest = out.partition(b"]\n")
    assert head.startswith(b"\n[tm"), out
    return rest


class JoinTest(TamixTestCase):
    def join(self, *names):
        return self.tamix("-J", *names)

    def test_single_join(self):
        self.write("a.err", report("DATA.BIN 08A 20000", "01\n005 010 FFF\n"))
        second = self.write("b.err", report("DATA.BIN 08A", "01\n011 010 FFF\n02\n003 FFF\n",
                                            stamp="2A5B3C4D"))
        second_bytes = self.read("b.err")
        r = self.join("a.err", "b.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(after_banner(r.out), b"'b.err' has been joined to 'a.err'.\n")
        self.assertEqual(self.read("a.err"), report(
            "DATA.BIN 08A 20000", "01\n005 010 011 FFF\n02\n003 FFF\n", stamp="2A5B3C4D"))
        self.assertEqual(self.read(os.path.basename(second)), second_bytes)
        self.assertEqual(self.files(), ["a.err", "b.err"])

    def test_line_separator_cr(self):
        self.write("a.err", report("A.B 010 9", "01\n001 FFF\n"))
        self.write("b.err", report("A.B 010 9", "01\n002 FFF\n"))
        r = self.join("-P", "a.err", "b.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("a.err"), report("A.B 010 9", "01\n001 002 FFF\n", sep="\r"))

    def test_refusals_leave_the_first_report(self):
        different = b"\aThe two error reports do not refer to the same original file!\n"
        cases = [
            ("another file", "DATA.BIN 08A 20000", None, "data.bin 08A 20000", None,
             different + b"Break.\n"),
            ("time stamps", "DATA.BIN 08A 20000", "1234", "DATA.BIN 08A 20000", "1235",
             different + b"The timestamps contained are different!\nBreak.\n"),
        ]
        for what, first, first_stamp, second, second_stamp, message in cases:
            with self.subTest(what):
                self.write("a.err", report(first, "01\n001 FFF\n", first_stamp))
                self.write("b.err", report(second, "01\n002 FFF\n", second_stamp))
                before = self.read("a.err")
                r = self.join("a.err", "b.err")
                self.assertEqual(r.code, 13, r.text)
                self.assertEqual(after_banner(r.out), message)
                self.assertEqual(self.read("a.err"), before)
                self.assertEqual(self.files(), ["a.err", "b.err"])

    def test_lengths_are_compared_whatever_the_long_name(self):
        different = b"\aThe two error reports do not refer to the same original file!\nBreak.\n"
        for length in (1, 30, 31, 45, 60, 61, 120, 256):
            long_name = ("Long name " * 26)[:length]
            for where in ("first", "second", "both"):
                with self.subTest(length=length, where=where):
                    first = f"DATA.BIN 08A /{long_name}/ 20000" if where != "second" else \
                        "DATA.BIN 08A 20000"
                    second = f"DATA.BIN 08A /{long_name}/ 19000" if where != "first" else \
                        "DATA.BIN 08A 19000"
                    self.write("a.err", report(first, "01\n001 FFF\n"))
                    self.write("b.err", report(second, "01\n002 FFF\n"))
                    before = self.read("a.err")
                    r = self.join("a.err", "b.err")
                    self.assertEqual(r.code, 13, r.text)
                    self.assertEqual(after_banner(r.out), different)
                    self.assertEqual(self.read("a.err"), before)
                    self.assertEqual(self.files(), ["a.err", "b.err"])

                    self.write("b.err", report(second.replace("19000", "20000"),
                                               "01\n002 FFF\n"))
                    r = self.join("a.err", "b.err")
                    self.assertEqual(r.code, 0, r.text)
                    title = self.read("a.err").split(b"\r\n")[1]
                    self.assertTrue(title.endswith(b"/ 20000"), title)

    def test_a_title_longer_than_any_report_writer_makes_is_refused(self):
        # Read in part, its length would be lost behind the long name and never compared.
        self.write("a.err", report("DATA.BIN 08A 20000", "01\n001 FFF\n"))
        self.write("b.err", report(f"DATA.BIN 08A /{'x' * 2000}/ 19000", "01\n002 FFF\n"))
        before = self.read("a.err")
        r = self.join("a.err", "b.err")
        self.assertEqual(r.code, 7, r.text)
        self.assertEqual(after_banner(r.out), b"\aInvalid error report: 'b.err'\n")
        self.assertEqual(self.read("a.err"), before)

    def test_time_stamps_are_compared_when_a_report_lists_part_255(self):
        different = (b"\aThe two error reports do not refer to the same original file!\n"
                     b"The timestamps contained are different!\nBreak.\n")
        cases = [
            ("first lists part 255", "01\n001 FFF\nFF\n000 FFF\n", "01\n002 FFF\n"),
            ("second lists part 255", "01\n001 FFF\n", "FF\n000 001 FFF\n"),
            ("both list part 255", "FF\n001 FFF\n", "FE\n001 FFF\nFF\n002 FFF\n"),
        ]
        for what, first, second in cases:
            with self.subTest(what):
                self.write("a.err", report("DATA.BIN 001 255", first, stamp="1A9B645C"))
                self.write("b.err", report("DATA.BIN 001 255", second, stamp="1A9B645D"))
                before = self.read("a.err")
                r = self.join("a.err", "b.err")
                self.assertEqual(r.code, 13, r.text)
                self.assertEqual(after_banner(r.out), different)
                self.assertEqual(self.read("a.err"), before)
                self.assertEqual(self.files(), ["a.err", "b.err"])

                self.write("b.err", report("DATA.BIN 001 255", second, stamp="1A9B645C"))
                r = self.join("a.err", "b.err")
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(b"FFF\r\n[1A9B645C]\r\n00\r\n", self.read("a.err"))

    def test_corrupted_report(self):
        self.write("a.err", report("A.B 010 9", "01\n001 FFF\n"))
        self.write("b.err", report("A.B 010 9", "01\n002 FFF\n").replace(b"002", b"003"))
        before = self.read("a.err")
        r = self.join("a.err", "b.err")
        self.assertEqual(r.code, 7, r.text)
        self.assertEqual(after_banner(r.out), b"\a\n'b.err' is corrupted. Break.\n")
        self.assertEqual(self.read("a.err"), before)

    def test_automatic_join(self):
        cases = [
            ("gap of one", [1, 2, 4], "000 001 002 004"),
            ("gap of five", [1, 7], "000 001"),
        ]
        for what, present, joined in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                self.write("r.err", report("R.DAT 010 99", "01\n000 FFF\n"))
                for n in present:
                    self.write("r.e%02x" % n, report("R.DAT 010 99", "01\n%03X FFF\n" % n))
                r = self.join("r.err")
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(after_banner(r.out), b"".join(
                    b"'r.e%02x' has been joined to 'r.err'.\n" % n
                    for n in present if n < 7))
                self.assertEqual(self.read("r.err"), report("R.DAT 010 99", f"01\n{joined} FFF\n"))

    def test_automatic_join_with_nothing_to_join_says_so(self):
        self.write("r.err", report("R.DAT 010 99", "01\n000 FFF\n"))
        before = self.read("r.err")
        r = self.join("r.err")
        self.assertEqual(r.code, 2)
        self.assertEqual(after_banner(r.out),
                         b"\a\nNo 'r.e01' found beside 'r.err': nothing joined. Break.\n")
        self.assertEqual(self.read("r.err"), before)
        os.remove(self.path("r.err"))
        r = self.join("r.err")
        self.assertEqual((r.code, after_banner(r.out)), (2, b"\a\n'r.err': Can't open. Break.\n"))

    def test_automatic_join_stops_at_another_file(self):
        self.write("r.err", report("R.DAT 010 99", "01\n000 FFF\n"))
        self.write("r.e01", report("R.DAT 010 99", "02\n001 FFF\n"))
        self.write("r.e02", report("S.DAT 010 99", "03\n002 FFF\n"))
        self.write("r.e03", report("R.DAT 010 99", "04\n003 FFF\n"))
        r = self.join("r.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(after_banner(r.out),
                         b"'r.e01' has been joined to 'r.err'.\n"
                         b"\aThe two error reports do not refer to the same original file!\n"
                         b"Break.\n")
        self.assertEqual(self.read("r.err"),
                         report("R.DAT 010 99", "01\n000 FFF\n02\n001 FFF\n"))

    def test_joined_report_gives_a_correction_series(self):
        source = bytes((i * 7 + i // 251) & 0xFF for i in range(20000))
        self.write("data.bin", source)
        r = self.tamix("data.bin", "-SB", "4000")
        self.assertEqual(r.code, 0, r.text)
        head = self.read("data.p01").split(b"\r\n")[0].decode("latin-1")
        lines_per_part = head[45:48]
        stamp = re.search(rb"\[([0-9A-F]+)\]", self.read("data.p06")).group(1).decode()
        title = f"DATA.BIN {lines_per_part} 20000"
        self.write("data.err", report(title, "01\n003 FFF\n", stamp))
        self.write("data.e01", report(title, "01\n003 004 FFF\n06\n000 FFF\n", stamp))
        r = self.join("data.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("data.err"),
                         report(title, "01\n003 004 FFF\n06\n000 FFF\n", stamp))
        r = self.tamix("data.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("data.cor", self.files())

    def test_reports_of_two_receivers_give_one_correction_series(self):
        source = bytes((i * 131 + (i >> 7)) & 0xFF for i in range(20000))
        self.write("data.bin", source)
        r = self.tamix("data.bin", "-SB", "4000")
        self.assertEqual(r.code, 0, r.text)
        lost = {"rx1": {"data.p02": [5, 6, 7]}, "rx2": {"data.p02": [10], "data.p05": [3]}}
        for receiver, cuts in lost.items():
            os.mkdir(self.path(receiver))
            for n in range(1, 7):
                name = "data.p%02x" % n
                lines = self.read(name).split(b"\r\n")
                for index in sorted(cuts.get(name, []), reverse=True):
                    del lines[index]
                self.write(os.path.join(receiver, name), b"\r\n".join(lines))
            r = self.tamix("data", cwd=self.path(receiver))
            self.assertEqual(r.code, 11, r.text)
        self.write("data.err", self.read("rx1/data.err"))
        self.write("data.e01", self.read("rx2/data.err"))
        r = self.join("data.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(after_banner(r.out), b"'data.e01' has been joined to 'data.err'.\n")
        r = self.tamix("data.err")
        self.assertEqual(r.code, 0, r.text)
        corrections = [name for name in self.files() if re.fullmatch(r"data\.c(or|[0-9a-f]{2})", name)]
        self.assertTrue(corrections)
        for receiver in lost:
            for name in corrections:
                self.write(os.path.join(receiver, name), self.read(name))
            r = self.tamix("data.cor", cwd=self.path(receiver))
            self.assertEqual(r.code, 0, r.text)
            self.assertEqual(self.read(os.path.join(receiver, "data.bin")), source)


if __name__ == "__main__":
    unittest.main()
