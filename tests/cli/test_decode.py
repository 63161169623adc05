"""Decoding runs of the real binary on part files made by the real encoder: round trips,
single-character repairs, missing and misplaced lines with the exact metafile and report,
sysop mode, every refusal, and headers that no encoder writes."""

import calendar
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import unittest

from tamix_cli import TAMIX, PtyRun, TamixTestCase

# --- line arithmetic, only to seal hand-made header lines and to check reports ------------------

from line_code import CODE, crc, framing_line  # noqa: E402,F401


def header_line(part, count, name, size, lines, lines_per_part, mark=b"\xdb"):
    """A header line sealed with a correct check digit and line CRC, whatever its values."""
    return framing_line(b" go_tm. %03d of %03d %-12s %07d %04X %03X (TAMIX v2.1) \xb0\xb1\xb2%s"
                        % (part, count, name, size, lines * 64, lines_per_part, mark))


def extended_name_line(long_name):
    text = bytearray(b"/" * 62 + b"\xb0\xb1\xb2*")
    text[1:1 + len(long_name)] = long_name
    return framing_line(bytes(text))


STAMP = calendar.timegm((1993, 4, 27, 12, 34, 56))  # packs to 1A9B645C


def sealed_report(lines):
    """The report's lines as on disk (CR LF), with the checksum over "TA..." through "00"."""
    first = next(i for i, line in enumerate(lines) if line.startswith("TA"))
    last = lines.index("00")
    value = crc(b"".join(line.encode("latin-1") + b"\n" for line in lines[first:last + 1]))
    lines = [f"CRC {value:04X}" if line == "________" else line for line in lines]
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def trailer(short, long, stamp, lines_per_part, runs, length):
    missing = sum(end - start for start, end in runs)
    out = b"TAMIX-index\n" + short + b"\n" + long + b"\n"
    out += struct.pack("<IHI", stamp, lines_per_part, missing)
    for start, end in runs:
        out += struct.pack("<II", start, end)
    return out + struct.pack("<II", 0xFFFFFFFF, length)


class DecodeCase(TamixTestCase):
    """Encodes data.bin with the real encoder, keeps the source bytes and removes the file."""

    def encode(self, size, *options, seed=1):
        self.source = random.Random(seed).randbytes(size)
        path = self.write("data.bin", self.source)
        os.utime(path, (STAMP, STAMP))
        result = self.tamix(*options, "data.bin")
        self.assertEqual(result.code, 0, result.text)
        os.remove(path)

    def lines(self, name):
        return self.read(name).split(b"\r\n")[:-1]

    def put_lines(self, name, lines, end=b"\r\n"):
        self.write(name, b"".join(line + end for line in lines))

    def edit_header(self, part_file, **fields):
        lines = self.lines(part_file)
        old = lines[0][8:].split()
        values = dict(part=int(old[0]), count=int(old[2]), name=old[3], size=int(old[4]),
                      lines=int(old[5], 16) // 64, lines_per_part=int(old[6], 16))
        values.update(fields)
        lines[0] = header_line(**values)
        self.put_lines(part_file, lines)

    def assert_decoded(self, result, name="data.bin"):
        self.assertEqual(result.code, 0, result.text)
        self.assertIn(f"\nDecoding successful! '{name}', {len(self.source)} bytes.\n", result.text)
        self.assertEqual(self.read(name), self.source)
        self.assertEqual(int(os.stat(self.path(name)).st_mtime), STAMP)
        self.assertNotIn("data.tmf", self.files())


class RoundTrips(DecodeCase):
    def test_encoder_outputs_decode_to_the_source(self):
        fmt = b"@@TOP\r\nSubject %o part %p of %q\r\n@@BOTTOM\r\n/EX\r\n"
        cases = [
            ("single part", 5000, [], None),
            ("three parts", 20000, [], None),
            ("125 bytes: lines of 62, 62 and 1", 125, ["-S", "1"], None),
            ("last part full", 31000, ["-S", "100"], None),
            ("-P", 20000, ["-P"], None),
            ("-T", 20000, ["-T", "/ex"], None),
            ("-TB", 20000, ["-TB", "fmt.def"], None),
            ("CR LF made LF", 20000, [], b"\n"),
            ("CR LF made CR", 20000, ["-T", "/ex"], b"\r"),
            ("CR LF made CR CR LF, as a terminal logger writes it", 20000, [], b"\r\r\n"),
            ("blanks and a tab before the line end", 20000, [], b" \t  \r\n"),
            ("padding beyond 80 characters", 20000, ["-T", "/ex"], b" " * 30 + b"\r\n"),
        ]
        for what, size, options, line_end in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                self.write("fmt.def", fmt)
                self.encode(size, *options)
                if line_end is not None:
                    for name in self.files():
                        if name.startswith("data."):
                            self.write(name, self.read(name).replace(b"\r\n", line_end))
                self.assert_decoded(self.tamix("data"))

    def test_plain_output_of_a_complete_run(self):
        self.encode(20000)
        result = self.tamix("data.p01")
        self.assert_decoded(result)
        self.assertTrue(result.text.endswith(
            "\n-----------\nDecoding...\n-----------\n\n"
            "\n\nDecoding successful! 'data.bin', 20000 bytes.\n"), result.text)

    def test_kill_switch_deletes_the_part_files(self):
        self.encode(20000)
        self.write("data.err", b"old report")
        self.write("data.c01", b"old correction")
        self.assert_decoded(self.tamix("-K", "data"))
        self.assertEqual(self.files(), ["data.bin"])

    def test_status_table_on_a_terminal(self):
        self.encode(20000)
        run = PtyRun(["data"], self.dir)
        run.expect(b"Decoding successful!")
        self.assertEqual(run.wait(), 0)
        self.assertIn("File         Pt# of# Errors Rebuilt   Status", run.text)
        for part in (1, 2, 3):
            row = "%-12s %3d %3d %6d  %6d   %-30s\r" % (f"data.p0{part}", part, 3, 0, 0,
                                                       "decoding...")
            self.assertIn(row, run.text)
        self.assertIn("%-12s %3d %3d %6d  %6d   %-30s\r" % ("data.p03", 3, 3, 0, 0, "done..."),
                      run.text)
        self.assertEqual(self.read("data.bin"), self.source)


class Repairs(DecodeCase):
    def damage(self, name, index, how, position):
        lines = self.lines(name)
        line = lines[index]
        if how == "changed":
            other = next(c for c in line if c != line[position])
            line = line[:position] + bytes([other]) + line[position + 1:]
        elif how == "lost":
            line = line[:position] + line[position + 1:]
        else:
            line = line[:position] + line[position:position + 1] + line[position:]
        lines[index] = line
        self.put_lines(name, lines)

    def test_one_damaged_character_is_repaired(self):
        cases = [
            ("data line, changed", 5, "changed", 10),
            ("data line, lost", 60, "lost", 30),
            ("data line, added", 138, "added", 67),
            ("line number field, changed", 7, "changed", 65),
            ("header line, part number changed", 0, "changed", 10),
            ("header line, blank lost", 0, "lost", 18),
            ("header line, letter added", 0, "added", 20),
        ]
        for what, index, how, position in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                self.encode(20000)
                self.damage("data.p02", index, how, position)
                self.assert_decoded(self.tamix("data"))

    def test_rebuilt_lines_are_counted(self):
        self.encode(20000)
        self.damage("data.p01", 3, "changed", 40)
        self.damage("data.p02", 9, "lost", 0)
        self.damage("data.p03", 20, "added", 5)
        lines = self.lines("data.p03")
        lines[30] = lines[30][:20] + b"\xfd\xfd" + lines[30][22:]  # two characters: lost
        self.put_lines("data.p03", lines)
        result = self.tamix("data")
        self.assertEqual(result.code, 11, result.text)
        self.assertIn("\n1 line corrupted, 3 lines rebuilt.\n", result.text)


    def test_line_crc_damage_and_the_form_without_it(self):
        """Damage in the two line CRC characters is repaired from the data, which carries its
        data CRC; a line of 67 characters, without line CRC, is taken when its data CRC matches.
        One more line is lost, so that the run shows its counts."""
        cases = [
            ("first line CRC character changed", lambda l: l[:67] + b"!" + l[68:], 1),
            ("second line CRC character changed", lambda l: l[:68] + b"!", 1),
            ("first line CRC character lost", lambda l: l[:67] + l[68:], 1),
            ("second line CRC character lost", lambda l: l[:68], 1),
            ("a character added between them", lambda l: l[:68] + b"x" + l[68:], 1),
            ("a character added after them", lambda l: l + b"x", 1),
            ("no line CRC: the form of 67 characters", lambda l: l[:67], 0),
        ]
        for what, damage, rebuilt in cases:
            with self.subTest(what):
                for name in self.files():
                    os.remove(self.path(name))
                self.encode(20000)
                lines = self.lines("data.p02")
                if damage(lines[11]) == lines[11]:
                    continue  # the changed character happened to be the one there
                lines[11] = damage(lines[11])
                del lines[40]
                self.put_lines("data.p02", lines)
                result = self.tamix("data")
                self.assertEqual(result.code, 11, result.text)
                self.assertIn("\n1 line corrupted, %d line%s rebuilt.\n"
                              % (rebuilt, "" if rebuilt == 1 else "s"), result.text)
                index = self.lines_per_part() + 10
                self.assertEqual(self.read("data.tmf")[index * 62:index * 62 + 62],
                                 self.source[index * 62:index * 62 + 62])

    def lines_per_part(self):
        return int(self.read("data.p01").split(b"\r\n")[0][8:].split()[6], 16)


class MissingLines(DecodeCase):
    def test_missing_misplaced_and_stray_lines(self):
        self.encode(30000)  # 484 lines: parts of 138, 138, 138 and 70
        p1, p2, p3, p4 = (self.lines(f"data.p0{n}") for n in (1, 2, 3, 4))
        stray = p1[101]  # line 100 of part 1
        # Part 1: a repeated line and an earlier line after later ones change nothing.
        p1 = p1[:12] + [p1[11]] + p1[12:22] + [p1[4]] + p1[22:]
        # Part 2: line 5 lost; line 7 comes after line 12 and still fills its place.
        p2 = p2[:6] + p2[7:8] + p2[9:14] + p2[8:9] + p2[14:]
        # Part 3: cut off after line 50, without footer.
        p3 = p3[:52]
        # Part 4 (70 lines): after its line 30 comes a line numbered 100, beyond the part; the
        # lines after it come late and fill their places.
        p4 = p4[:32] + [stray] + p4[32:]
        for n, lines in enumerate((p1, p2, p3, p4), 1):
            self.put_lines(f"data.p0{n}", lines)

        result = self.tamix("data")
        self.assertEqual(result.code, 11, result.text)
        self.assertIn("\nDecoding of 'data.bin' not successful.\n", result.text)
        self.assertIn("\n88 lines corrupted, 0 lines rebuilt.\n", result.text)
        self.assertIn("More than 10% of all lines are corrupted!", result.text)

        runs = [(143, 144), (327, 414)]
        data = bytearray(self.source)
        for start, end in runs:
            data[start * 62:end * 62] = bytes(len(data[start * 62:end * 62]))
        self.assertEqual(self.read("data.tmf"),
                         bytes(data) + trailer(b"data.bin", b"data.bin", 0x1A9B645C, 138, runs,
                                               30000))

        numbers = ["%03X" % n for n in range(51, 138)]
        report = sealed_report([
            " go_text. DATA.ERR", "TAMIX error report: DATA.BIN 08A 30000",
            "02", "005 FFF",
            "03", *(" ".join(numbers[i:i + 18]) for i in range(0, 72, 18)),
            " ".join(numbers[72:]) + " FFF",
            "[1A9B645C]", "00", "________", " stop_text."])
        self.assertEqual(self.read("data.err"), report)

        # The report written again from the metafile is the same.
        os.remove(self.path("data.err"))
        result = self.tamix("data.tmf")
        self.assertEqual(result.code, 0, result.text)
        self.assertIn("Error report has been recreated from 'data.tmf'.", result.text)
        self.assertEqual(self.read("data.err"), report)

    def test_sysop_mode_with_only_part_3_of_5(self):
        for name in ("data", "data.p03"):
            with self.subTest(name):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(31000, "-S", "100")  # five full parts of 100 lines
                for n in (1, 2, 4, 5):
                    os.remove(self.path(f"data.p0{n}"))
                result = self.tamix("-sysop", name)
                self.assertEqual(result.code, 11, result.text)
                self.assertIn("\n400 lines corrupted, 0 lines rebuilt.\n", result.text)
                self.assertNotIn("WARNING", result.text)
                data = bytes(12400) + self.source[12400:18600] + bytes(12400)
                self.assertEqual(self.read("data.tmf"),
                                 data + trailer(b"data.bin", b"data.bin", 0x1A9B645C, 100,
                                                [(0, 200), (300, 500)], 31000))

    def test_sysop_mode_fills_absent_later_parts(self):
        self.encode(31000, "-S", "100")
        os.remove(self.path("data.p04"))
        result = self.tamix("-sysop", "data")
        self.assertEqual(result.code, 11, result.text)
        meta = self.read("data.tmf")
        self.assertEqual(meta[:31000], self.source[:18600] + bytes(6200) + self.source[24800:])
        self.assertEqual(meta[31000:], trailer(b"data.bin", b"data.bin", 0x1A9B645C, 100,
                                               [(300, 400)], 31000))


class Driver(DecodeCase):
    """A receiver in rx/ lacking line 5 of part 2; the sender's correction file from its report."""

    def setUp(self):
        super().setUp()
        self.encode(20000)
        os.mkdir(self.path("rx"))
        for n in (1, 2, 3):
            shutil.copy(self.path(f"data.p0{n}"), self.path("rx", f"data.p0{n}"))
        lines = self.lines("rx/data.p02")
        del lines[6]
        self.put_lines("rx/data.p02", lines)

    def receive(self, *args):
        return self.tamix(*args, cwd=self.path("rx"))

    def make_corrections(self):
        shutil.copy(self.path("rx", "data.err"), self.path("data.err"))
        self.write("data.bin", self.source)
        os.utime(self.path("data.bin"), (STAMP, STAMP))
        self.assertEqual(self.tamix("data.err").code, 0)
        shutil.copy(self.path("data.cor"), self.path("rx", "data.cor"))

    def assert_complete(self, result):
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)
        self.assertNotIn("data.tmf", os.listdir(self.path("rx")))

    def test_waiting_correction_completes_a_fresh_decode(self):
        self.assertEqual(self.receive("data").code, 11)
        self.make_corrections()
        os.remove(self.path("rx", "data.tmf"))
        os.remove(self.path("rx", "data.err"))
        result = self.receive("data")
        self.assertIn("\nDecoding of 'data.bin' not successful.\n", result.text)
        self.assert_complete(result)

    def test_metafile_takes_part_files_then_the_correction(self):
        self.assertEqual(self.receive("data").code, 11)
        self.make_corrections()
        result = self.receive("data")
        self.assertNotIn("Decoding...", result.text)
        self.assert_complete(result)

    def test_metafile_completed_from_part_files(self):
        self.assertEqual(self.receive("data").code, 11)
        shutil.copy(self.path("data.p02"), self.path("rx", "data.p02"))
        self.assert_complete(self.receive("data"))

    def test_metafile_still_incomplete(self):
        self.assertEqual(self.receive("data").code, 11)
        result = self.receive("data")
        self.assertEqual(result.code, 11, result.text)
        self.assertIn("data.tmf", os.listdir(self.path("rx")))


class ExtendedName(DecodeCase):
    def test_long_name_goes_into_the_report_only(self):
        cases = [("intact", True, b"Long File Name.txt"), ("damaged", False, b"data.bin")]
        for what, intact, long_name in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(5000)
                self.edit_header("data.tmx", mark=b"*")
                lines = self.lines("data.tmx")
                ext = extended_name_line(b"Long File Name.txt")
                if not intact:
                    ext = ext[:10] + b"\xfd\xfd" + ext[12:]
                lines[1:1] = [ext]
                del lines[5]  # data line 3
                self.put_lines("data.tmx", lines)
                result = self.tamix("data")
                self.assertEqual(result.code, 11, result.text)
                self.assertEqual(
                    "\nExtended Filename corrupted. Using filename from header.\n" in result.text,
                    not intact)
                title = "TAMIX error report: DATA.BIN 051 5000"
                if intact:
                    title = "TAMIX error report: DATA.BIN 051 /Long File Name.txt/ 5000"
                self.assertEqual(self.read("data.err"), sealed_report([
                    " go_text. DATA.ERR", title, "01", "003 FFF", "[1A9B645C]", "00",
                    "________", " stop_text."]))
                self.assertTrue(self.read("data.tmf").endswith(
                    trailer(b"data.bin", long_name, 0x1A9B645C, 0x51, [(3, 4)], 5000)))


def damaged(line, changes):
    """The line with the characters at the given positions replaced: two are beyond any
    single-character repair."""
    out = bytearray(line)
    for position, byte in changes.items():
        out[position:position + 1] = byte
    return bytes(out)


# Two changed characters each, every one of them beyond repair. Header positions: 8 to 10 the
# part number, 32 to 38 the size, 48 to 61 " (TAMIX v2.1) ".
SIZE_3000_AS_2900 = {35: b"2", 36: b"9"}
SIZE_20000_AS_19000 = {34: b"1", 35: b"9"}
TEXT_DAMAGED = {50: b"Q", 52: b"Q"}


class DamagedHeaders(DecodeCase):
    """Headers that fail their checks and that no repair fits, and headers that lost their
    leading blank."""

    def test_a_damaged_header_is_never_the_reference(self):
        three = ("data.p01", "data.p02", "data.p03")
        cases = [
            # what, size, {file: changes}, exit code, message
            ("single part, size 3000 read as 2900", 3000, {"data.tmx": SIZE_3000_AS_2900}, 5,
             "'data.tmx': Header is corrupted. Can't continue.\n"),
            ("part 1 of 3, size damaged", 20000, {"data.p01": SIZE_20000_AS_19000}, 0, None),
            ("part 1 of 3, text damaged", 20000, {"data.p01": TEXT_DAMAGED}, 0, None),
            ("part 2 of 3, size damaged", 20000, {"data.p02": SIZE_20000_AS_19000}, 0, None),
            ("parts 1 and 3 damaged", 20000,
             {"data.p01": SIZE_20000_AS_19000, "data.p03": TEXT_DAMAGED}, 0, None),
            ("every header damaged", 20000, {n: SIZE_20000_AS_19000 for n in three}, 5,
             "'data.p01': Header is corrupted. Can't continue.\n"),
            ("part 1 names part 2", 20000, {"data.p01": {10: b"2", 50: b"Q"}}, 5,
             "'data.p01': Header is corrupted. Can't continue.\n"),
            ("part 3 names part 9", 20000, {"data.p03": {10: b"9", 50: b"Q"}}, 5,
             "'data.p03': Header is corrupted. Can't continue.\n"),
        ]
        for what, size, damage, code, message in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(size)
                for name, changes in damage.items():
                    lines = self.lines(name)
                    lines[0] = damaged(lines[0], changes)
                    self.put_lines(name, lines)
                before = self.files()
                result = self.tamix("data")
                self.assertEqual(result.code, code, result.text)
                if code == 0:
                    self.assert_decoded(result)
                else:
                    self.assertIn(message, result.text)
                    self.assertNotIn("successful!", result.text)
                    self.assertEqual(self.files(), before)

    def test_missing_lines_after_a_damaged_first_header(self):
        self.encode(20000)
        lines = self.lines("data.p01")
        lines[0] = damaged(lines[0], SIZE_20000_AS_19000)
        del lines[8]  # data line 7
        self.put_lines("data.p01", lines)
        result = self.tamix("data")
        self.assertEqual(result.code, 11, result.text)
        self.assertIn("TAMIX error report: DATA.BIN 08A 20000\r\n01\r\n007 FFF",
                      self.read("data.err").decode("latin-1"))
        meta = self.read("data.tmf")
        self.assertEqual(meta[:20000], self.source[:434] + bytes(62) + self.source[496:])

    def test_header_that_lost_its_leading_blank(self):
        cases = [
            ("single part", 3000, "data.tmx", None),
            ("part 1 of 3", 20000, "data.p01", None),
            ("part 2 of 3", 20000, "data.p02", None),
            ("and one character changed", 20000, "data.p01", 40),
        ]
        for what, size, name, changed in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(size)
                lines = self.lines(name)
                header = lines[0][1:]
                if changed is not None:
                    header = header[:changed] + b"Q" + header[changed + 1:]
                lines[0] = header
                self.put_lines(name, lines)
                self.assert_decoded(self.tamix("data"))

    def test_impossible_footer_dates_are_treated_alike(self):
        def footer(part, count, stamp):
            return framing_line((b" stop_tm. (DATA.P%02X/%02X) [%X]" % (part, count, stamp))
                                .ljust(62) + b"\xb0\xb1\xb2\xdb")

        def packed(year, month, day, hour, minute, second):
            return ((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5
                    | second // 2)

        cases = [
            ("month 13", packed(1993, 13, 1, 12, 0, 0), "??? ??? 01 12:00:00 1993"),
            ("month 0", packed(1993, 0, 1, 12, 0, 0), "??? ??? 01 12:00:00 1993"),
            ("30 February", packed(1993, 2, 30, 12, 0, 0), "??? Feb 30 12:00:00 1993"),
            ("31 April", packed(1993, 4, 31, 12, 0, 0), "??? Apr 31 12:00:00 1993"),
            ("day 0", packed(1993, 4, 0, 12, 0, 0), "??? Apr 00 12:00:00 1993"),
            ("hour 24", packed(1993, 4, 27, 24, 0, 0), "??? Apr 27 24:00:00 1993"),
            ("minute 60", packed(1993, 4, 27, 12, 60, 0), "??? Apr 27 12:60:00 1993"),
            ("second 60", packed(1993, 4, 27, 12, 0, 60), "??? Apr 27 12:00:60 1993"),
            ("29 February 1996", packed(1996, 2, 29, 12, 0, 0), None),
        ]
        for what, stamp, shown in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(20000)
                for n in (1, 2, 3):
                    lines = self.lines(f"data.p0{n}")
                    lines[-1] = footer(n, 3, stamp)
                    self.put_lines(f"data.p0{n}", lines)
                result = self.tamix("data")
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(self.read("data.bin"), self.source)
                mtime = os.stat(self.path("data.bin")).st_mtime
                if shown is None:
                    self.assertEqual(int(mtime), calendar.timegm((1996, 2, 29, 12, 0, 0)))
                    self.assertNotIn("Can't set", result.text)
                else:
                    self.assertIn(f"\a\nCan't set file's timestamp to: {shown}\n", result.text)
                    self.assertGreater(mtime, calendar.timegm((2020, 1, 1, 0, 0, 0)))


class Refusals(DecodeCase):
    def test_each_failure_ends_without_a_metafile(self):
        def drop_part_2():
            os.remove(self.path("data.p02"))

        def drop_header_of_part_2():
            self.put_lines("data.p02", self.lines("data.p02")[1:])

        def part_3_as_part_2():
            shutil.copy(self.path("data.p03"), self.path("data.p02"))

        def part_2_as_part_1():
            shutil.copy(self.path("data.p02"), self.path("data.p01"))

        def part_of_another_file():
            self.write("other.bin", bytes(19000))
            self.assertEqual(self.tamix("other.bin").code, 0)
            os.replace(self.path("other.p02"), self.path("data.p02"))
            for name in self.files():
                if name.startswith("other."):
                    os.remove(self.path(name))

        def eighth_bit_stripped():
            self.write("data.p01", bytes(b & 0x7F for b in self.read("data.p01")))

        cases = [
            ("no part file", None, "nothing", 2,
             "\a\n'nothing.tmx or nothing.p01': Can't open. Break.\n"),
            ("a later part absent", drop_part_2, "data", 2,
             "\a\n'data.p02': Not found. Break.\n\nYou must have all parts to be able to "
             "decode!\n              ===\nGet the missing files and try again.\n"),
            ("no header line", drop_header_of_part_2, "data", 3,
             "\a'data.p02': TAMIX-startline not found. Break.\n"),
            ("another part", part_3_as_part_2, "data", 4,
             "\a'data.p02': File does not contain part 002. Break.\n"),
            ("part 2 first", part_2_as_part_1, "data", 5,
             "'data.p01': Header is corrupted. Can't continue.\n"),
            ("a part of another file", part_of_another_file, "data", 5,
             "'data.p02': Header is corrupted. Can't continue.\n"),
            ("eighth bit stripped", eighth_bit_stripped, "data", 9,
             "\a\n'data.p01':\nBit 8 has been stripped! Can't decode.\nPlease check all "
             "settings of your terminal and tnc regarding 8 bit transfer.\nYou will have to "
             "re-read 'data.p01' from the mailbox\nafter having corrected the settings.\n"),
        ]
        for what, setup, name, code, message in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(20000)
                if setup:
                    setup()
                before = self.files()
                result = self.tamix(name)
                self.assertEqual(result.code, code, result.text)
                self.assertIn(message, result.text)
                self.assertEqual(self.files(), before)

    def test_failed_metafile_write_leaves_no_metafile(self):
        def limit(size):
            def apply():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
            return apply

        self.encode(20000)
        lines = self.lines("data.p02")
        del lines[6]
        self.put_lines("data.p02", lines)
        # In the data, and in the index info behind data of exactly the limit.
        for size in (10000, 20000):
            with self.subTest(size):
                before = self.files()
                proc = subprocess.run([TAMIX, "data"], cwd=self.dir, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, preexec_fn=limit(size),
                                      timeout=60)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertTrue(proc.stdout.endswith(b"\a\nWrite error! Can't continue.\n"),
                                proc.stdout)
                self.assertEqual(self.files(), before)

    def test_existing_metafile_is_not_decoded_over(self):
        self.encode(20000)
        self.write("data.tmf", b"an earlier run's metafile")
        result = self.tamix("data")
        self.assertNotIn("Decoding...", result.text)
        self.assertEqual(result.code, 7, result.text)
        self.assertIn("\aNo index info found.\n\aInvalid index info.\n", result.text)
        self.assertEqual(self.read("data.tmf"), b"an earlier run's metafile")
        self.assertNotIn("data.bin", self.files())

    def test_a_metafile_without_index_info_is_no_dead_end(self):
        # As an older build could leave it: the data without its index info.
        self.encode(20000)
        source = self.source
        self.write("data.tmf", source)
        self.write("data.cor", b" go_text. DATA.COR\r\n")
        way_out = ("\aNo index info found.\n\aInvalid index info.\n'data.tmf' does not say which "
                   "lines are missing, so no run can complete it.\nRemove it and decode the part "
                   "files again, or rename it to keep its data as it is.\n")
        for args in (["data"], ["data.tmf"], ["data.cor", "-f"], ["data.tmf", "-c"]):
            with self.subTest(args=args):
                result = self.tamix(*args)
                self.assertEqual(result.code, 7, result.text)
                self.assertIn(way_out, result.text)
                self.assertEqual(self.read("data.tmf"), source)
        os.remove(self.path("data.tmf"))
        os.remove(self.path("data.cor"))
        self.assertEqual(self.tamix("data").code, 0)
        self.assertEqual(self.read("data.bin"), source)


class HostileHeaders(DecodeCase):
    def test_names_from_headers_stay_in_the_directory(self):
        cases = [(b"../EVIL.SH", "___evil.sh"), (b"/TMP/X", "_tmp_x"), (b"..", "_"),
                 (b"A\\B:C*.TXT", "a_b_c_.txt")]
        os.mkdir(self.path("rx"))
        for header_name, decoded in cases:
            with self.subTest(header_name):
                rx = self.path("rx")
                shutil.rmtree(rx)
                os.mkdir(rx)
                self.encode(5000)
                os.replace(self.path("data.tmx"), self.path("rx", "data.tmx"))
                outside = sorted(os.listdir(self.dir))
                self.edit_header(os.path.join("rx", "data.tmx"), name=header_name)
                result = self.tamix("data", cwd=rx)
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(sorted(os.listdir(rx)), sorted(["data.tmx", decoded]))
                with open(os.path.join(rx, decoded), "rb") as f:
                    self.assertEqual(f.read(), self.source)
                self.assertEqual(sorted(os.listdir(self.dir)), outside)

    def test_impossible_values_are_a_corrupted_header(self):
        # 5000 bytes: one part of 81 (hexadecimal 51) lines.
        cases = [
            ("name of 13 characters", dict(name=b"ABCDEFGHI.JKL")),
            ("part count 0", dict(count=0)),
            ("part count 256", dict(count=256)),
            ("part count 999", dict(count=999)),
            ("part 0", dict(part=0)),
            ("part 2 of 1", dict(part=2)),
            ("lines per part 0", dict(lines_per_part=0)),
            ("lines per part 513", dict(lines_per_part=513)),
            ("lines per part FFF", dict(lines_per_part=0xFFF)),
            ("length 9999999", dict(size=9999999)),
            ("length 0", dict(size=0)),
            ("more lines than the parts hold", dict(size=5100)),
            ("an empty last part", dict(count=2, part=1)),
        ]
        for what, fields in cases:
            with self.subTest(what):
                for old in self.files():
                    os.remove(self.path(old))
                self.encode(5000)
                self.edit_header("data.tmx", **fields)
                before = self.files()
                result = self.tamix("data.tmx")
                self.assertEqual(result.code, 5, result.text)
                self.assertIn("'data.tmx': Header is corrupted. Can't continue.\n", result.text)
                self.assertEqual(self.files(), before)


if __name__ == "__main__":
    unittest.main()
