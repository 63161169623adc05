"""Long file names through the whole road with the real binary: the sender's long-named file,
part files carrying the name, receivers that lose lines, reports that name it, the join, the
correction file made from the long-named source, and the file rebuilt under its own name.
Also received extended-name lines that are damaged, lost or hostile."""

import calendar
import os
import random
import shutil
import unittest

from line_code import crc, digit, framing_line
from tamix_cli import ON_WINDOWS, PtyRun, TamixTestCase

NAME = "Field Day log 2026.tar.gz"
STAMP = calendar.timegm((2026, 6, 27, 18, 0, 42))  # an even second: packed stamps keep it
SIZE = 20000  # three parts of 108 lines with -sp 3


def name_line(text):
    """An extended-name line carrying text between the slashes, sealed like the encoder's."""
    line = bytearray(b"/" * 62 + b"\xb0\xb1\xb2*")
    line[1:1 + len(text)] = text
    return framing_line(bytes(line[:66]))


def lines_of(data):
    return data.split(b"\r\n")


class Road(TamixTestCase):
    """tx/ is the sender with the long-named source; rx1/ and rx2/ are two receivers."""

    def setUp(self):
        super().setUp()
        for d in ("tx", "rx1", "rx2"):
            os.mkdir(self.path(d))
        self.source = random.Random(16).randbytes(SIZE)
        path = self.write(os.path.join("tx", NAME), self.source)
        os.utime(path, (STAMP, STAMP))
        r = self.tamix(NAME, "-sp", "3", cwd=self.path("tx"))
        self.assertEqual(r.code, 0, r.text)
        self.parts = ["field_da.p01", "field_da.p02", "field_da.p03"]
        self.assertEqual(sorted(os.listdir(self.path("tx"))), [NAME] + self.parts)

    def send(self, receiver, cuts):
        """Copies the part files to the receiver; cuts maps a part to the data lines lost
        (line 0 is the first data line, after the header and, in part 1, the name line)."""
        for p, name in enumerate(self.parts, 1):
            lines = lines_of(self.read(os.path.join("tx", name)))
            first = 2 if p == 1 else 1
            for n in sorted(cuts.get(p, []), reverse=True):
                del lines[first + n]
            self.write(os.path.join(receiver, name), b"\r\n".join(lines))

    def assert_rebuilt(self, receiver):
        path = self.path(receiver, NAME)
        self.assertEqual(self.read(os.path.join(receiver, NAME)), self.source)
        self.assertEqual(int(os.stat(path).st_mtime), STAMP)

    def title(self, where):
        return lines_of(self.read(where))[1]

    def test_two_receivers_one_joined_report_one_correction_file(self):
        self.send("rx1", {1: [5, 17], 3: [40]})
        self.send("rx2", {2: [0, 107]})
        for rx in ("rx1", "rx2"):
            r = self.tamix("field_da", cwd=self.path(rx))
            self.assertEqual(r.code, 11, r.text)
            self.assertIn(f"\nDecoding of '{NAME}' not successful.\n", r.text)
            self.assertEqual(self.title(os.path.join(rx, "field_da.err")),
                             f"TAMIX error report: FIELD_DA.GZ 06C /{NAME}/ {SIZE}".encode())
            self.assertIn("field_da.tmf", os.listdir(self.path(rx)))
        # A lost report written again from the metafile names the long name just as well.
        written = self.read("rx1/field_da.err")
        os.remove(self.path("rx1", "field_da.err"))
        r = self.tamix("field_da.tmf", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx1/field_da.err"), written)

        shutil.copy(self.path("rx1", "field_da.err"), self.path("tx", "field_da.err"))
        shutil.copy(self.path("rx2", "field_da.err"), self.path("tx", "field_da.e01"))
        r = self.tamix("field_da.err", "-j", cwd=self.path("tx"))
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("'field_da.e01' has been joined to 'field_da.err'.", r.text)
        joined = lines_of(self.read("tx/field_da.err"))
        self.assertEqual(joined[1], f"TAMIX error report: FIELD_DA.GZ 06C /{NAME}/ {SIZE}".encode())
        self.assertEqual(joined[2:10], [b"01", b"005 011 FFF", b"02", b"000 06B FFF", b"03",
                                        b"028 FFF", b"[5CDB9015]", b"00"])

        # The sender has the file only under its long name.
        r = self.tamix("field_da.err", cwd=self.path("tx"))
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("Compiled correction file 'field_da.cor'.", r.text)
        for rx in ("rx1", "rx2"):
            shutil.copy(self.path("tx", "field_da.cor"), self.path(rx, "field_da.cor"))
            r = self.tamix("field_da.cor", "-k", cwd=self.path(rx))
            self.assertEqual(r.code, 0, r.text)
            self.assertIn(f"\nCorrection successful! '{NAME}', {SIZE} bytes.\n", r.text)
            self.assert_rebuilt(rx)
            self.assertEqual(os.listdir(self.path(rx)), [NAME])

    def test_a_receiver_that_lost_the_name_line(self):
        self.send("rx1", {2: [4]})
        lines = lines_of(self.read("rx1/field_da.p01"))
        del lines[1]
        self.write("rx1/field_da.p01", b"\r\n".join(lines))
        r = self.tamix("field_da", cwd=self.path("rx1"))
        self.assertEqual(r.code, 11, r.text)
        self.assertEqual(self.title("rx1/field_da.err"),
                         f"TAMIX error report: FIELD_DA.GZ 06C {SIZE}".encode())
        # The sender finds the one file whose short name the report gives.
        shutil.copy(self.path("rx1", "field_da.err"), self.path("tx", "field_da.err"))
        r = self.tamix("field_da.err", cwd=self.path("tx"))
        self.assertEqual(r.code, 0, r.text)
        shutil.copy(self.path("tx", "field_da.cor"), self.path("rx1", "field_da.cor"))
        r = self.tamix("field_da.cor", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx1/field_da.gz"), self.source)

    def test_complete_decode_and_the_kill_switch(self):
        self.send("rx1", {})
        r = self.tamix("field_da", "-k", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(f"\nDecoding successful! '{NAME}', {SIZE} bytes.\n", r.text)
        self.assert_rebuilt("rx1")
        self.assertEqual(os.listdir(self.path("rx1")), [NAME])

    def test_parts_cut_out_of_a_log_keep_the_name(self):
        log = b"*** connected to DB0XYZ\r\n"
        for name in self.parts:
            log += b"=> read " + name.encode() + b"\r\n" + self.read(os.path.join("tx", name))
        self.write("rx1/capture.log", log + b"=> bye\r\n")
        r = self.tamix("capture.log", "-x", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        for name in self.parts:
            self.assertEqual(self.read(os.path.join("rx1", name)),
                             self.read(os.path.join("tx", name)))
        r = self.tamix("field_da", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        self.assert_rebuilt("rx1")

    def test_part_files_read_into_the_metafile_again(self):
        self.send("rx1", {1: [3], 2: [9]})
        self.assertEqual(self.tamix("field_da", cwd=self.path("rx1")).code, 11)
        for name in self.parts:
            shutil.copy(self.path("tx", name), self.path("rx1", name))
        r = self.tamix("field_da.tmf", "-c", cwd=self.path("rx1"))
        self.assertEqual(r.code, 0, r.text)
        self.assert_rebuilt("rx1")

    def test_the_question_before_overwriting_names_the_long_name(self):
        self.send("rx1", {})
        self.write(os.path.join("rx1", NAME), b"an older copy")
        run = PtyRun(["field_da"], self.path("rx1"))
        run.expect(f"Outputfile '{NAME}' already exists, overwrite? [y/n/a] ".encode())
        run.send(b"y")
        self.assertEqual(run.wait(), 0, run.text)
        self.assertIn(f"Decoding successful! '{NAME}', {SIZE} bytes.", run.text)
        self.assert_rebuilt("rx1")


class ReceivedNameLines(TamixTestCase):
    """Part files of x.bin whose header announces a name line that was damaged, lost or made
    by someone else."""

    def setUp(self):
        super().setUp()
        self.work = self.path("work")
        os.mkdir(self.work)
        self.source = random.Random(3).randbytes(3000)
        self.write("work/x.bin", self.source)
        self.assertEqual(self.tamix("x.bin", cwd=self.work).code, 0)
        os.remove(self.path("work", "x.bin"))
        lines = lines_of(self.read("work/x.tmx"))
        self.assertEqual(lines[0][65:66], b"\xdb")
        self.unmarked_header = lines[0]
        lines[0] = framing_line(lines[0][:65] + b"*")
        self.plain = lines

    def decode(self, name_lines):
        """Decodes with -k: the part file goes, exactly one plain file must be left here."""
        for f in os.listdir(self.work):
            os.remove(os.path.join(self.work, f))
        self.write("work/x.tmx", b"\r\n".join(self.plain[:1] + name_lines + self.plain[1:]))
        r = self.tamix("x", "-k", cwd=self.work)
        self.assertEqual(r.code, 0, r.text)
        made = os.listdir(self.work)
        self.assertEqual(len(made), 1, made)
        self.assertEqual(os.listdir(self.dir), ["work"])
        path = os.path.join(self.work, made[0])
        self.assertTrue(os.path.isfile(path) and not os.path.islink(path))
        self.assertEqual(self.read(os.path.join("work", made[0])), self.source)
        return os.fsencode(made[0]), r

    def test_hostile_names_give_one_plain_file_here_with_a_safe_name(self):
        cases = [
            (b"..", b"x.bin"),
            (b".", b"x.bin"),
            (b".profile", b"profile"),
            (b"..hidden.txt", b"hidden.txt"),
            (b"-rf", b"rf"),
            (b"   ", b"x.bin"),
            (b"\x1b[2J\x1b]0;owned\x07.txt", b"_[2J_]0;owned_.txt"),
            (b"a\x01\x7f\x1a\tz", b"a____z"),
            (b"\xc2\x9b2J\xc2\x9d0;owned\x07.txt", b"_2J_0;owned_.txt"),
            (b"etc/passwd", b"etc"),
            (b"../../x.bin", b"x.bin"),
            (b"\\..\\boot.ini", b"\\..\\boot.ini"),
            (b"x.p01", b"x.bin"),
            (b"X.TMF", b"x.bin"),
            (b"x.e0a", b"x.bin"),
            (b"n" * 60, b"n" * 60),
            (b"n" * 61, b"n" * 60),
            (b"caf\xc3\xa9 \xff.bin", b"caf\xc3\xa9 \xff.bin"),
        ]
        # Windows takes "\\" for a separator, and a name that is no UTF-8 in UTF-16 only with
        # U+FFFD in place of the bytes that are none.
        on_windows = {
            b"\\..\\boot.ini": b"_.._boot.ini",
            b"caf\xc3\xa9 \xff.bin": b"caf\xc3\xa9 \xef\xbf\xbd.bin",
        }
        for text, expected in cases:
            with self.subTest(text=text):
                made, r = self.decode([name_line(text)])
                self.assertEqual(made, on_windows.get(text, expected) if ON_WINDOWS else expected)
                self.assertNotIn(b"\x1b", r.out)
                self.assertNotIn(b"Extended Filename corrupted", r.out)

    def test_names_windows_cannot_give_a_file_are_made_safe_there(self):
        # On POSIX each is a plain name and stays; on Windows ":" would write an alternate
        # data stream, a device name would write to the device, trailing dots and blanks
        # would be dropped (another file's name), and <>"|?* name no file at all.
        cases = [
            (b"a:b.txt", b"a_b.txt"),
            (b"x.bin:hidden", b"x.bin_hidden"),
            (b"CON", b"_CON"),
            (b"nul.txt", b"_nul.txt"),
            (b"com1 .log", b"_com1 .log"),
            (b"report. . .", b"report"),
            (b'x<y>|z?*".bin', b"x_y__z___.bin"),
            (b"C:evil.bin", b"C_evil.bin"),
        ]
        for text, windows_name in cases:
            with self.subTest(text=text):
                made, r = self.decode([name_line(text)])
                self.assertEqual(made, windows_name if ON_WINDOWS else text)

    def test_a_name_line_that_passes_as_a_data_line_is_never_data(self):
        # Its line CRC matches, and for this name its data CRC too, as data line 37.
        line = name_line(b"Field Day log 23511.tar.gz")
        value = digit(line[66]) * 46656 + digit(line[65]) * 216 + digit(line[64])
        self.assertEqual((value >> 14, value & 0x3FFF), (37, crc(line[:64]) & 0x3FFF))
        for what, header in [("announced", self.plain[0]), ("not announced",
                                                             self.unmarked_header)]:
            with self.subTest(what):
                self.plain[0] = header
                made, r = self.decode([line])
                self.assertEqual(made, b"Field Day log 23511.tar.gz" if header[65] == 0x2A
                                 else b"x.bin")

    def test_a_damaged_or_lost_name_line_leaves_the_short_name(self):
        intact = name_line(b"Long File Name.txt")
        one_changed = intact[:5] + b"Q" + intact[6:]
        two_changed = intact[:5] + b"QQ" + intact[7:]
        original = list(self.plain)
        line0 = original[1]
        self.assertFalse(line0.startswith(b"/") or b"\xb0\xb1" in line0)
        damaged0 = line0[:10] + (b"A" if line0[10:11] != b"A" else b"B") + line0[11:]
        cases = [
            ("intact", [intact], b"Long File Name.txt", False),
            ("one character changed: repaired", [one_changed], b"Long File Name.txt", False),
            ("two characters changed", [two_changed], b"x.bin", True),
            # Line 0 stands where the name line should: it is taken as data, also damaged.
            ("lost", [], b"x.bin", True),
            ("lost, the first data line damaged", [damaged0], b"x.bin", True),
        ]
        for what, name_lines, expected, message in cases:
            with self.subTest(what):
                self.plain = original[:1] + original[2 if name_lines == [damaged0] else 1:]
                made, r = self.decode(name_lines)
                self.assertEqual(made, expected)
                self.assertEqual(
                    b"\nExtended Filename corrupted. Using filename from header.\n" in r.out,
                    message)


if __name__ == "__main__":
    unittest.main()
