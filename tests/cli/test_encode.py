"""Encoding runs of the real binary: part files byte for byte against a reference encoder
written from the line format, splitting, single parts, joined output, file list, format files,
time stamps and every refusal."""

import calendar
import datetime
import os
import random
import resource
import signal
import subprocess
import unittest
import zoneinfo

from tamix_cli import ON_WINDOWS, posix_only, PtyRun, TAMIX, TamixTestCase

# --- reference encoder -------------------------------------------------------------------------

from line_code import CODE, crc, data_line, framing_line  # noqa: E402,F401


def header_line(part, count, name, size, lines, lines_per_part, mark=b"\xdb"):
    text = b" go_tm. %03d of %03d %-12s %07d %04X %03X (TAMIX v2.1) \xb0\xb1\xb2%s" % (
        part, count, name.encode(), size, lines * 64, lines_per_part, mark)
    return framing_line(text)


def extended_name_line(text):
    """The extended-name line carrying text (the name as it travels) between slashes."""
    line = bytearray(b"/" * 62 + b"\xb0\xb1\xb2*")
    line[1:1 + len(text)] = text
    return framing_line(bytes(line))


def footer_line(stem, part, count, stamp):
    if count == 1:
        text = b" stop_tm. (%s.TMX) [%X]" % (stem.encode(), stamp)
    else:
        text = b" stop_tm. (%s.P%02X/%02X) [%X]" % (stem.encode(), part, count, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def reference_parts(data, lines_per_part, name, stamp, sep=b"\r\n", head=b"", foot=b"",
                    term=None, long_name=None):
    """The part files of data split into parts of lines_per_part lines; with long_name (the
    bytes between the slashes) part 1 carries the extended-name line."""
    stem = name.split(".")[0]
    block = lines_per_part * 62
    count = (len(data) + block - 1) // block
    parts = []
    for p in range(1, count + 1):
        chunk = data[(p - 1) * block:p * block]
        lines = (len(chunk) + 61) // 62
        mark = b"*" if p == 1 and long_name is not None else b"\xdb"
        out = [head, header_line(p, count, name, len(data), lines, lines_per_part, mark), sep]
        if mark == b"*":
            out += [extended_name_line(long_name), sep]
        for n in range(lines):
            out += [data_line(chunk[n * 62:(n + 1) * 62].ljust(62, b"\0"), n), sep]
        out += [footer_line(stem, p, count, stamp), sep, foot]
        if term is not None:
            out += [term, sep]
        parts.append(b"".join(out))
    return parts


def pack_time(t):
    return ((t.year - 1980) << 25 | t.month << 21 | t.day << 16 | t.hour << 11 | t.minute << 5
            | t.second // 2)


STAMP_1993 = 0x1A9B645C  # 12:34:56 on 27 April 1993
BANNER = b"\n[tm v2.10 (930427)]\n"
ENCODING = b"\n-----------\nEncoding...\n-----------\n\n"
SUCCESS = b"\n\nEncoding successful!\n"


def random_bytes(size, seed=7):
    return random.Random(seed).randbytes(size)


class ReferenceEncoder(unittest.TestCase):
    def test_reference_matches_the_worked_line(self):
        line = data_line(b"abc".ljust(62, b"\0"), 0)
        self.assertEqual(line, b"!z/s" + b"!" * 60 + b"^X!S|")
        self.assertEqual(crc(b"abc"), 0x1EE4)


class EncodeCase(TamixTestCase):
    def source(self, data, name="file.txt", stamp_utc=(1993, 4, 27, 12, 34, 56)):
        path = self.write(name, data)
        when = calendar.timegm(stamp_utc)
        os.utime(path, (when, when))
        return name

    def encode(self, *args, **kw):
        return self.tamix(*args, env={"TZ": "UTC"}, **kw)

    def assert_parts(self, names, expected):
        self.assertEqual(len(names), len(expected))
        for name, data in zip(names, expected):
            self.assertEqual(self.read(name), data, name)

    def lines(self, name):
        return self.read(name).split(b"\r\n")[:-1]


class SplittingRuns(EncodeCase):
    def test_default_split_of_20000_bytes(self):
        data = random_bytes(20000)
        result = self.encode(self.source(data))
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.out, BANNER + ENCODING +
                         b"Encoded 'file.p01' through 'file.p03'.\n" + SUCCESS)
        self.assertEqual(self.files(), ["file.p01", "file.p02", "file.p03", "file.txt"])
        self.assert_parts(["file.p01", "file.p02", "file.p03"],
                          reference_parts(data, 138, "FILE.TXT", STAMP_1993))
        for name, lines, field in [("file.p01", 138, b"2280"), ("file.p02", 138, b"2280"),
                                   ("file.p03", 47, b"0BC0")]:
            header, *rest = self.lines(name)
            self.assertEqual(len(rest), lines + 1)
            self.assertEqual(header[40:48], field + b" 08A")
        self.assertTrue(self.lines("file.p03")[-1].startswith(b" stop_tm. (FILE.P03/03) [1A9B645C]"))

    def test_block_values(self):
        # (size, options, lines per part, expected part names, notice)
        cases = [
            (20000, ["-SP", "3"], 108, ["file.p01", "file.p02", "file.p03"], False),
            (1, [], 1, ["file.tmx"], False),
            (620, [], 10, ["file.tmx"], False),
            (8556 * 2, [], 138, ["file.p01", "file.p02"], False),
            (20000, ["-S", "0"], 323, ["file.tmx"], False),
            (40000, ["-S", "0"], 512, ["file.p01", "file.p02"], True),
            (40000, ["-S", "600"], 512, ["file.p01", "file.p02"], True),
            (744, ["-S", "1"], 1, ["file.p%02x" % p for p in range(1, 13)], False),
            (3000, ["-SB", "3000"], 40, ["file.p01", "file.p02"], False),
        ]
        for size, options, lines_per_part, names, notice in cases:
            with self.subTest(size=size, options=options):
                for name in self.files():
                    os.remove(self.path(name))
                data = random_bytes(size, seed=size)
                result = self.encode(self.source(data), *options)
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(b"Blocksize limited to 512 lines per file.\n" in result.out, notice)
                self.assertEqual(self.files(), sorted(names + ["file.txt"]))
                self.assert_parts(names, reference_parts(data, lines_per_part, "FILE.TXT",
                                                         STAMP_1993))

    def test_tenth_part_and_later_are_hexadecimal(self):
        self.encode(self.source(random_bytes(744)), "-S", "1")
        self.assertIn("file.p0a", self.files())
        self.assertIn("file.p0c", self.files())
        footer = self.lines("file.p0a")[-1]
        self.assertTrue(footer.startswith(b" stop_tm. (FILE.P0A/0C) [1A9B645C]"), footer)
        self.assertEqual(self.lines("file.p0a")[0][:19], b" go_tm. 010 of 012 ")

    def test_a_single_part(self):
        result = self.encode(self.source(b"X"))
        self.assertEqual(result.out, BANNER + ENCODING + b"Encoded 'file.tmx'.\n" + SUCCESS)
        header, line, footer = self.lines("file.tmx")
        self.assertEqual(header[40:48], b"0040 001")
        self.assertEqual(line, data_line(b"X".ljust(62, b"\0"), 0))
        self.assertTrue(footer.startswith(b" stop_tm. (FILE.TMX) [1A9B645C]"))

    def test_names_without_extension_and_unsafe_names(self):
        # A name that is not its own short name in lower case also travels whole.
        cases = [("README", "readme.tmx", "README", b"README"),
                 ("My File+Name.Data", "my_file_.tmx", "MY_FILE_.DAT", b"My File+Name.Data"),
                 ("dir.d/notes.txt", "notes.tmx", "NOTES.TXT", None)]
        os.mkdir(self.path("dir.d"))
        for given, part, header_name, long_name in cases:
            with self.subTest(given=given):
                data = random_bytes(100)
                self.source(data, given)
                result = self.encode(given)
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(self.read(part), reference_parts(
                    data, 2, header_name, STAMP_1993, long_name=long_name)[0])

    def test_the_255_part_limit(self):
        # Another block size helps the first; none can help the largest file and one byte.
        choose = b"Choose different blocksize. Break.\n"
        too_large = (b"No block size can work: the largest file is 8,094,720 bytes "
                     b"(255 parts of 512 lines). Break.\n")
        cases = [([], 2181780, "file.pff", choose), (["-S", "512"], 8094720, "file.pff", too_large)]
        for options, size, last, advice in cases:
            with self.subTest(options=options):
                data = random_bytes(size)
                self.source(data)
                result = self.encode("file.txt", *options)
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(len(self.files()), 256)
                self.assertTrue(self.lines(last)[-1].startswith(b" stop_tm. (FILE.PFF/FF) "))
                for name in self.files():
                    os.remove(self.path(name))

                self.source(data + b"!")
                result = self.encode("file.txt", *options)
                self.assertEqual(result.code, 8)
                self.assertTrue(result.out.endswith(
                    b"\aNot more than 255 parts allowed.\n" + advice))
                self.assertEqual(self.files(), ["file.txt"])
                os.remove(self.path("file.txt"))


class RequestedPartsAndJoining(EncodeCase):
    def test_one_requested_part_equals_that_of_a_full_run(self):
        data = random_bytes(20000)
        full = reference_parts(data, 138, "FILE.TXT", STAMP_1993)
        self.source(data)
        for part in (1, 2, 3):
            with self.subTest(part=part):
                result = self.encode("file.txt", "-R", str(part))
                self.assertEqual(result.code, 0, result.text)
                name = "file.p%02x" % part
                self.assertEqual(self.files(), [name, "file.txt"])
                self.assertEqual(self.read(name), full[part - 1])
                # Only the part written is named.
                self.assertIn(b"\nEncoded '%s'.\n" % name.encode(), result.out)
                os.remove(self.path(name))

    def test_requested_part_out_of_range(self):
        self.source(random_bytes(20000))
        for part in ("4", "-1"):
            with self.subTest(part=part):
                result = self.encode("file.txt", "-R", part)
                self.assertEqual(result.code, 1)
                self.assertEqual(result.out, BANNER + ENCODING + (
                    "\aCan't encode part %s of 3... You're pulling my leg!\n" % part).encode())
                self.assertEqual(self.files(), ["file.txt"])

    def test_joined_output_holds_every_part(self):
        data = random_bytes(20000)
        self.source(data)
        result = self.encode("file.txt", "-J", "-T", "/ex")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.files(), ["file.txt", "file.upl"])
        self.assertEqual(self.read("file.upl"),
                         b"".join(reference_parts(data, 138, "FILE.TXT", STAMP_1993, term=b"/ex")))
        self.assertIn(b"\n\nCombined output written to 'file.upl'\n" + SUCCESS, result.out)

    def test_joined_output_asks_once(self):
        self.source(random_bytes(20000))
        self.write("file.upl", b"old")
        run = PtyRun(["file.txt", "-J"], self.dir)
        run.expect(b"overwrite? [y/n/a] ")
        run.send(b"y")
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.out.count(b"overwrite?"), 1)
        self.assertEqual(self.files(), ["file.txt", "file.upl"])
        self.assertGreater(len(self.read("file.upl")), 20000)


class LongNames(EncodeCase):
    """Part 1 of a source whose name is not its own short name carries the whole name."""

    NAME = "Field Day log 2026.tar.gz"

    def test_part_one_carries_the_name_and_the_other_parts_are_unchanged(self):
        data = random_bytes(20000)
        self.source(data, self.NAME)
        result = self.encode(self.NAME)
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.out, BANNER + ENCODING +
                         b"Encoded 'field_da.p01' through 'field_da.p03'.\n" + SUCCESS)
        names = ["field_da.p01", "field_da.p02", "field_da.p03"]
        self.assertEqual(self.files(), [self.NAME] + names)
        long_parts = reference_parts(data, 138, "FIELD_DA.GZ", STAMP_1993,
                                     long_name=self.NAME.encode())
        short_parts = reference_parts(data, 138, "FIELD_DA.GZ", STAMP_1993)
        self.assert_parts(names, long_parts)
        self.assertEqual(long_parts[1:], short_parts[1:])
        # Byte for byte, independently of both encoders: the header's mark, then the line.
        header, name_line = self.lines("field_da.p01")[:2]
        self.assertEqual(header[62:66], b"\xb0\xb1\xb2*")
        self.assertEqual(name_line[:66],
                         b"/Field Day log 2026.tar.gz" + b"/" * 36 + b"\xb0\xb1\xb2*")
        self.assertEqual(name_line, framing_line(name_line[:66]))
        self.assertEqual(len(self.lines("field_da.p01")), 1 + 1 + 138 + 1)

        for part in (1, 2, 3):
            with self.subTest(requested=part):
                for name in self.files():
                    if name != self.NAME:
                        os.remove(self.path(name))
                result = self.encode(self.NAME, "-R", str(part))
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(self.read(names[part - 1]), long_parts[part - 1])

        for name in self.files():
            if name != self.NAME:
                os.remove(self.path(name))
        result = self.encode(self.NAME, "-J", "-T", "/ex")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.read("field_da.upl"), b"".join(reference_parts(
            data, 138, "FIELD_DA.GZ", STAMP_1993, term=b"/ex", long_name=self.NAME.encode())))

    def test_names_as_they_travel(self):
        # (file name, short name in the header, part file, text between the slashes or None)
        cases = [
            ("data.bin", "DATA.BIN", "data.tmx", None),
            ("noext", "NOEXT", "noext.tmx", None),
            ("DATA.BIN", "DATA.BIN", "data.tmx", b"DATA.BIN"),
            ("archive.tar.gz", "ARCHIVE_.GZ", "archive_.tmx", b"archive.tar.gz"),
            (".profile", "_.PRO", "_.tmx", b".profile"),
            ("a\x01b\x1b[2J\x7f.txt", "A_B__2J_.TXT", "a_b__2j_.tmx", b"a_b_[2J_.txt"),
            ("Gr\xf6\xdfe.txt", "GR____E.TXT", "gr____e.tmx", "Gr\xf6\xdfe.txt".encode()),
            # The check digit goes after the first 0xB0 0xB1 of the line: none in the name.
            ("x\udcb0\udcb1y.bin", "X__Y.BIN", "x__y.tmx", b"x_\xb1y.bin"),
            ("n" * 60 + ".bin", "NNNNNNNN.BIN", "nnnnnnnn.tmx", b"n" * 56 + b".bin"),
            ("n" * 70 + ".tar.gz", "NNNNNNNN.GZ", "nnnnnnnn.tmx", b"n" * 57 + b".gz"),
            ("m" * 61, "MMMMMMMM", "mmmmmmmm.tmx", b"m" * 60),
        ]
        for given, header_name, part, text in cases:
            with self.subTest(given=given):
                if ON_WINDOWS and (given.isascii() and not given.isprintable() or
                                   "\udcb0" in given):
                    self.skipTest("not on Windows: control characters or bytes that are no "
                                  "UTF-8 in a file name")
                for name in self.files():
                    os.remove(self.path(name))
                data = random_bytes(300)
                self.source(data, given)
                result = self.encode(given)
                self.assertEqual(result.code, 0, result.text)
                self.assertEqual(self.read(part), reference_parts(
                    data, 5, header_name, STAMP_1993, long_name=text)[0])

    def test_format_file_lines_stand_before_the_header(self):
        self.write("format.def", b"@@TOP\r\nSubject %o part %p of %q\r\n@@BOTTOM\r\n/EX\r\n")
        data = random_bytes(20000)
        self.source(data, self.NAME)
        result = self.encode(self.NAME, "-TB", "format.def")
        self.assertEqual(result.code, 0, result.text)
        expected = [reference_parts(data, 138, "FIELD_DA.GZ", STAMP_1993,
                                    head=b"Subject field_da.gz part %d of 3\r\n" % p,
                                    foot=b"/EX\r\n", long_name=self.NAME.encode())[p - 1]
                    for p in (1, 2, 3)]
        self.assert_parts(["field_da.p01", "field_da.p02", "field_da.p03"], expected)


class LineEndsListsAndFormats(EncodeCase):
    def test_packet_line_ends_and_termination_string(self):
        data = random_bytes(9000)
        self.source(data)
        result = self.encode("file.txt", "-P", "-T", "/EX")
        self.assertEqual(result.code, 0, result.text)
        parts = reference_parts(data, 138, "FILE.TXT", STAMP_1993, sep=b"\r", term=b"/EX")
        self.assert_parts(["file.p01", "file.p02"], parts)
        self.assertNotIn(b"\n", self.read("file.p01"))
        self.assertTrue(self.read("file.p02").endswith(b"\r/EX\r"))

    def test_file_list(self):
        self.write("tamix.fls", b"stale")
        self.source(random_bytes(20000))
        result = self.encode("file.txt", "-#")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.read("tamix.fls"), b"3 FILE\r\n")

        # A run that fails leaves no list behind.
        for options in (["-R", "9"], ["-TB", "missing.def"]):
            with self.subTest(options=options):
                result = self.encode("file.txt", "-#", *options)
                self.assertNotEqual(result.code, 0)
                self.assertNotIn("tamix.fls", self.files())
                self.write("tamix.fls", b"stale")

        # A list that cannot be created: the parts stand, the code says so, no message.
        os.remove(self.path("tamix.fls"))
        os.mkdir(self.path("tamix.fls"))
        result = self.encode("file.txt", "-#")
        self.assertEqual(result.code, 14)
        self.assertTrue(result.out.endswith(SUCCESS), result.out)

    def test_format_file_head_and_foot_lines(self):
        self.write("format.def", b"@@TOP\r\nSubject %o part %p of %q\r\n@@BOTTOM\r\n/EX\r\n")
        data = random_bytes(20000)
        self.source(data)
        result = self.encode("file.txt", "-TB", "format.def", "-T", "end")
        self.assertEqual(result.code, 0, result.text)
        expected = [reference_parts(data, 138, "FILE.TXT", STAMP_1993,
                                    head=b"Subject file.txt part %d of 3\r\n" % p, foot=b"/EX\r\n",
                                    term=b"end")[p - 1] for p in (1, 2, 3)]
        self.assert_parts(["file.p01", "file.p02", "file.p03"], expected)

    def test_format_file_with_packet_line_ends(self):
        self.write("format.def", b"@@TOP\nSB ALL @ WW < ME $%N\n@@BOTTOM\n/EX\n")
        data = random_bytes(50)
        self.source(data)
        self.encode("file.txt", "-TB", "-P")
        self.assertEqual(self.read("file.tmx"),
                         reference_parts(data, 1, "FILE.TXT", STAMP_1993, sep=b"\r",
                                         head=b"SB ALL @ WW < ME $FILE.P01\r", foot=b"/EX\r")[0])


class StampsAndRefusals(EncodeCase):
    def test_footer_carries_the_local_stamp(self):
        when = datetime.datetime(2021, 7, 15, 14, 30, 20, tzinfo=zoneinfo.ZoneInfo("Europe/Berlin"))
        path = self.write("file.txt", b"summer")
        os.utime(path, (when.timestamp(), when.timestamp()))
        result = self.tamix("file.txt", env={"TZ": "Europe/Berlin"})
        self.assertEqual(result.code, 0, result.text)
        footer = self.lines("file.tmx")[-1]
        self.assertTrue(footer.startswith(b" stop_tm. (FILE.TMX) [%X]" % pack_time(when)), footer)

    def test_refusals(self):
        self.write("empty.txt", b"")
        self.source(random_bytes(1000))
        self.write("tamix.fls", b"stale")
        cases = [
            (["empty.txt", "-#"], 2, b"\a'empty.txt' is empty. Nothing to encode. Break.\n"),
            (["missing.txt"], 2, b"\a'missing.txt' not found. Break.\n"),
            (["file.txt", "-TB", "nofmt.def"], 2, b"\a\n'nofmt.def': Can't open. Break.\n"),
            (["file.txt", "-SB", "100"], 1, b"\aPart size too small. Break.\n"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = self.encode(*args)
                self.assertEqual(result.code, code)
                self.assertEqual(result.out, BANNER + message)
                self.assertEqual(self.files(), ["empty.txt", "file.txt"])

    def run_limited(self, args, file_limit):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        proc = subprocess.run([TAMIX, *args], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, preexec_fn=limit, timeout=60)
        return proc.returncode, proc.stdout

    def test_write_failure_ends_the_run(self):
        self.source(random_bytes(20000))
        for args, limit in [(["file.txt"], 5000), (["file.txt", "-J"], 15000)]:
            with self.subTest(args=args):
                code, out = self.run_limited(args + ["-#"], limit)
                self.assertEqual(code, 1, out)
                self.assertTrue(out.endswith(b"\n\aWrite error. Break.\n"), out)
                self.assertNotIn(b"successful", out)
                self.assertEqual(self.files(), ["file.txt"])

    def test_output_that_cannot_be_created(self):
        self.source(random_bytes(20000))
        os.mkdir(self.path("file.p02"))
        result = self.encode("file.txt")
        self.assertEqual(result.code, 1)
        self.assertTrue(result.out.endswith(b"\n\aWrite error. Break.\n"), result.out)
        self.assertEqual(self.files(), ["file.p01", "file.p02", "file.txt"])

    @posix_only("mode bits and another user")
    def test_unwritable_current_directory(self):
        self.source(random_bytes(20000))
        os.chmod(self.dir, 0o555)
        self.addCleanup(os.chmod, self.dir, 0o755)
        # The superuser writes anywhere, so the run drops to an ordinary user.
        drop = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
        proc = subprocess.run([TAMIX, "file.txt", "-#"], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, preexec_fn=drop, timeout=60)
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertTrue(proc.stdout.endswith(b"\n\aWrite error. Break.\n"), proc.stdout)
        self.assertEqual(self.files(), ["file.txt"])


class TerminalOutput(EncodeCase):
    def test_progress_lines_on_a_terminal(self):
        self.source(random_bytes(20000))
        run = PtyRun(["file.txt"], self.dir)
        self.assertEqual(run.wait(), 0)
        out = run.out.replace(b"\r\n", b"\n")
        for part in (1, 2, 3):
            self.assertIn(b"'file.p%02d': Writing part %03d of 003.\r" % (part, part), out)
        # The last progress line is blanked and the files written take its place.
        self.assertIn(b"003.\r" + b" " * 36 + b"\rEncoded 'file.p01' through 'file.p03'.\n\n\n"
                      b"Encoding successful!\n", out)


if __name__ == "__main__":
    unittest.main()
