"""The sender's side of recovery files (-fec): every byte of a recovery file against a
reference written from the code's definition, part files untouched by -fec under every option,
the option's values, progress and summary lines, cutting recovery files out of logs, and a
second reader written from the line format that decodes the part files alone."""

import calendar
import os
import random
import re
import shutil
import subprocess
import unittest
from unittest import mock

from tamix_cli import PtyRun, TamixTestCase
from test_encode import STAMP_1993, reference_parts
import format_reader
import line_code
import recovery_code
from recovery_code import reference_recovery_files

BANNER = b"\n[tm v2.10 (930427)]\n"
ENCODING = b"\n-----------\nEncoding...\n-----------\n\n"
SUCCESS = b"\n\nEncoding successful!\n"


def random_bytes(size, seed=11):
    return random.Random(seed).randbytes(size)


def cut_recovery_sections(joined):
    """A joined file without the recovery sections that follow its parts."""
    out = []
    keep = True
    for line in joined.splitlines(keepends=True):
        if line.startswith(b" go_rec."):
            keep = False
        if keep:
            out.append(line)
        if line.startswith(b" stop_rec."):
            keep = True
    return b"".join(out)


class RecoveryCase(TamixTestCase):
    def source(self, data, name="file.txt", where=""):
        path = self.write(os.path.join(where, name), data)
        when = calendar.timegm((1993, 4, 27, 12, 34, 56))
        os.utime(path, (when, when))
        return name

    def encode(self, *args, cwd=None):
        result = self.tamix(*args, cwd=cwd, env={"TZ": "UTC"})
        self.assertEqual(result.code, 0, result.text)
        return result

    def clear(self, keep=("file.txt",)):
        for name in self.files():
            if name not in keep:
                path = self.path(name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def recovery_names(self):
        return [n for n in self.files() if n.startswith("file.r")]


class RecoveryFileBytes(RecoveryCase):
    def test_every_byte_against_the_reference(self):
        fmt = b"@@TOP\r\nSB ALL < ME $%N %n (%o %p/%q)\r\n@@BOTTOM\r\n/EX %N\r\n"
        # (size, lines per part, options, percent, line separator, termination string)
        cases = [
            (20000, 138, [], 5, b"\r\n", None),
            (1, 1, [], 1, b"\r\n", None),  # one part, one row: file.tmx with file.r01
            (62 * 90, 30, ["-S", "30"], 100, b"\r\n", None),  # as many rows as lines
            (5000, 40, ["-S", "40", "-P", "-T", "/ex"], 10, b"\r", b"/ex"),
            (3000, 17, ["-S", "17", "-TB", "format.def"], 20, b"\r\n", None),
            (7000, 113, ["-S", "512"], 33, b"\r\n", None),  # one part of all the lines
            (8556 * 3, 83, ["-SP", "5"], 10, b"\r\n", None),
            (10000, 40, ["-SB", "3000"], 15, b"\r\n", None),
        ]
        for size, lines_per_part, options, percent, sep, term in cases:
            with self.subTest(size=size, options=options, percent=percent):
                self.clear(keep=())
                self.write("format.def", fmt)
                data = random_bytes(size, seed=size)
                self.source(data)
                self.encode("file.txt", "-fec", str(percent), *options)
                count = recovery_code.layout(size, lines_per_part, percent)[3]
                head = foot = lambda p: b""
                if "-TB" in options:
                    head = lambda p: b"SB ALL < ME $FILE.R%02X file.r%02x (file.txt %d/%d)\r\n" % (
                        p, p, p, count)
                    foot = lambda p: b"/EX FILE.R%02X\r\n" % p
                expected = reference_recovery_files(data, lines_per_part, "FILE.TXT",
                                                    STAMP_1993, percent, sep, head, foot, term)
                self.assertEqual(self.recovery_names(),
                                 ["file.r%02x" % p for p in range(1, count + 1)])
                for p, content in enumerate(expected, 1):
                    self.assertEqual(self.read("file.r%02x" % p), content, p)

    def test_the_rows_are_spread_over_the_files(self):
        # 20000 bytes: 323 lines in one group, parts of 138, 138 and 47 lines; 600000 bytes:
        # 9678 lines in 19 groups of 510 or 509 and 71 parts.
        for size, percent, per_group, rows in (
                (20000, 1, 4, [1, 1, 2]), (20000, 5, 17, [5, 6, 6]), (20000, 10, 33, [11] * 3),
                (20000, 100, 323, [107, 108, 108]), (600000, 10, 51, [13] * 25 + [14] * 46)):
            with self.subTest(size=size, percent=percent):
                self.clear(keep=())
                self.source(random_bytes(size))
                self.encode("file.txt", "-fec", str(percent))
                self.assertEqual(len(self.recovery_names()), len(rows))
                counts = []
                for p in range(1, len(rows) + 1):
                    header, *rest = self.read("file.r%02x" % p).split(b"\r\n")[:-1]
                    self.assertEqual(int(header[38:41], 16), per_group)
                    counts.append(len(rest) - 1)
                    self.assertEqual(counts[-1], len(recovery_code.file_rows(size, 138, percent, p)))
                    self.assertEqual(rest[-1][:24], b" stop_rec. (FILE.R%02X/%02X)" % (p, len(rows)))
                self.assertEqual(sorted(counts), rows)

    def test_the_reference_rows_rebuild_lost_lines(self):
        # The reference itself: any two lost lines of a part come back from two rows.
        lines = [random_bytes(62, seed=n) for n in range(9)]
        rows = recovery_code.recovery_rows(lines, 2)
        lost = (3, 7)
        # row_j = sum_i c_ji l_i: solve the 2 x 2 system for the lost lines, symbol by symbol.
        c = [[recovery_code.gf_inv((512 + j) ^ i) for i in lost] for j in range(2)]
        rest = []
        for j in range(2):
            acc = recovery_code.symbols(rows[j])
            for i, line in enumerate(lines):
                if i not in lost:
                    coeff = recovery_code.gf_inv((512 + j) ^ i)
                    acc = [a ^ recovery_code.gf_mul(coeff, v)
                           for a, v in zip(acc, recovery_code.symbols(line))]
            rest.append(acc)
        mul, inv = recovery_code.gf_mul, recovery_code.gf_inv
        det = mul(c[0][0], c[1][1]) ^ mul(c[0][1], c[1][0])
        first = [mul(inv(det), mul(c[1][1], a) ^ mul(c[0][1], b)) for a, b in zip(*rest)]
        second = [mul(inv(det), mul(c[0][0], b) ^ mul(c[1][0], a)) for a, b in zip(*rest)]
        self.assertEqual(b"".join(v.to_bytes(2, "big") for v in first), lines[3])
        self.assertEqual(b"".join(v.to_bytes(2, "big") for v in second), lines[7])


class PartFilesUntouched(RecoveryCase):
    def test_part_files_are_the_same_with_and_without_fec(self):
        self.write("fmt.def", b"@@TOP\r\nSubject %n of %q\r\n@@BOTTOM\r\n/EX\r\n")
        option_sets = [[], ["-S", "30"], ["-SP", "3"], ["-SB", "3000"], ["-P"],
                       ["-T", "/ex"], ["-TB", "fmt.def"], ["-S", "0"], ["-#"]]
        for size in (1, 62, 63, 8556, 20000, 70000):
            data = random_bytes(size, seed=size)
            for options in option_sets:
                with self.subTest(size=size, options=options):
                    self.clear(keep=("fmt.def",))
                    self.source(data)
                    plain = self.encode("file.txt", *options)
                    before = {n: self.read(n) for n in self.files()}
                    self.clear(keep=("fmt.def",))
                    self.source(data)
                    fec = self.encode("file.txt", *options, "-fec", "7")
                    after = {n: self.read(n) for n in self.files()}
                    recovery = {n for n in after if n not in before}
                    self.assertTrue(recovery)
                    self.assertTrue(all(n.startswith("file.r") for n in recovery), recovery)
                    self.assertEqual({n: after[n] for n in before}, before)
                    # The messages are those of today with the recovery files' line added.
                    self.assertEqual(re.sub(rb"Recovery files? [^\n]*\n", b"", fec.out),
                                     plain.out)

    def test_joined_output_holds_the_recovery_files_after_the_parts(self):
        self.write("fmt.def", b"@@TOP\r\nSubject %N\r\n@@BOTTOM\r\n/EX %n\r\n")
        self.source(random_bytes(20000))
        for options in ([], ["-TB", "fmt.def", "-T", "/end"], ["-P"]):
            with self.subTest(options=options):
                self.clear(keep=("file.txt", "fmt.def"))
                self.encode("file.txt", "-fec", "5", *options)
                single = [self.read("file.%s%02x" % (k, p)) for k in "pr" for p in (1, 2, 3)]
                self.clear(keep=("file.txt", "fmt.def"))
                self.encode("file.txt", *options, "-j")
                plain = self.read("file.upl")
                os.remove(self.path("file.upl"))
                r = self.encode("file.txt", "-fec", "5", *options, "-j")
                self.assertEqual(self.files(), ["file.txt", "file.upl", "fmt.def"])
                self.assertEqual(self.read("file.upl"), b"".join(single))
                if not options:  # the sections alone, without head and foot lines
                    self.assertEqual(cut_recovery_sections(self.read("file.upl")), plain)
                self.assertIn(b"Recovery files 'file.r01' through 'file.r03' in 'file.upl': "
                              b"17 recovery lines.\n", r.out)

    def test_one_part_again_with_its_recovery_file(self):
        data = random_bytes(20000)
        self.source(data)
        self.encode("file.txt", "-fec", "10")
        whole = {n: self.read(n) for n in self.files()}
        for part in (1, 2, 3):
            with self.subTest(part=part):
                self.clear()
                r = self.encode("file.txt", "-fec", "10", "-r", str(part))
                names = ["file.p%02x" % part, "file.r%02x" % part]
                self.assertEqual(self.files(), sorted(names + ["file.txt"]))
                for name in names:
                    self.assertEqual(self.read(name), whole[name], name)
                self.assertIn(b"Recovery file 'file.r%02x': 11 recovery lines.\n" % part, r.out)
                self.clear()
                self.encode("file.txt", "-fec", "10", "-r", str(part), "-j")
                self.assertEqual(self.read("file.upl"), b"".join(whole[n] for n in names))

    def test_the_file_list_stays_as_it_was(self):
        self.source(random_bytes(20000))
        self.encode("file.txt", "-fec", "5", "-#")
        self.assertEqual(self.read("tamix.fls"), b"3 FILE\r\n")

    def test_correction_files_ignore_fec(self):
        data = random_bytes(20000)
        os.mkdir(self.path("rx"))
        self.source(data)
        self.encode("file.txt")
        for n in (1, 2, 3):
            lines = self.read("file.p%02x" % n).split(b"\r\n")
            del lines[5]
            self.write("rx/file.p%02x" % n, b"\r\n".join(lines))
        r = self.tamix("file", cwd=self.path("rx"))
        self.assertEqual(r.code, 11, r.text)
        shutil.copy(self.path("rx", "file.err"), self.path("file.err"))
        plain = self.encode("file.err")
        cor = self.read("file.cor")
        os.remove(self.path("file.cor"))
        fec = self.encode("file.err", "-fec", "10")
        self.assertEqual(self.read("file.cor"), cor)
        self.assertEqual(fec.out, plain.out.replace(
            BANNER, BANNER + b"Correction files carry no recovery lines: -fec is ignored.\n"))
        self.assertEqual(self.recovery_names(), [])


class FecValues(RecoveryCase):
    def test_values_out_of_range_or_none_are_refused(self):
        self.source(random_bytes(1000))
        for value in (["101"], ["-1"], ["abc"], [], ["0x100"], ["99999999999999999999"]):
            with self.subTest(value=value):
                r = self.tamix("file.txt", "-fec", *value)
                self.assertEqual(r.code, 1, r.text)
                shown = value[0] if value else ""
                self.assertEqual(r.out, BANNER + b"\a-fec '%s': give the recovery lines per 100 "
                                 b"data lines, 0 to 100. Break.\n" % shown.encode())
                self.assertEqual(self.files(), ["file.txt"])
        # Refused before any operation, whichever it would be.
        r = self.tamix("file.tmx", "-fec", "200")
        self.assertEqual(r.code, 1)

    def test_values_taken(self):
        data = random_bytes(1000)
        self.source(data)
        # (arguments, recovery rows of the one part, 17 lines)
        cases = [(["-fec", "0"], None), (["-FEC", "1"], 1), (["-Fec", "0x0a"], 2),
                 (["-fec", "012"], 2), (["-fec", "100"], 17), (["-fec", "50%"], 9),
                 (["-fec", "5", "-fec", "0"], None)]
        for args, rows in cases:
            with self.subTest(args=args):
                self.clear()
                r = self.encode("file.txt", *args)
                if rows is None:
                    self.assertEqual(self.files(), ["file.tmx", "file.txt"])
                    self.assertEqual(r.out, BANNER + ENCODING + b"Encoded 'file.tmx'.\n" + SUCCESS)
                else:
                    self.assertEqual(self.recovery_names(), ["file.r01"])
                    self.assertEqual(len(self.read("file.r01").split(b"\r\n")), rows + 3)

    def test_an_option_after_fec_is_its_value(self):
        self.source(random_bytes(1000))
        r = self.tamix("file.txt", "-fec", "-y")
        self.assertEqual(r.code, 1)
        self.assertIn(b"-fec '-y'", r.out)


class RecoveryMessages(RecoveryCase):
    def test_progress_lines_in_a_terminal(self):
        self.source(random_bytes(20000))
        p = PtyRun(["file.txt", "-fec", "5"], self.dir, env={"TZ": "UTC"})
        self.assertEqual(p.wait(), 0)
        out = p.out.replace(b"\r\n", b"\n")
        self.assertIn(b"'file.p03': Writing part 003 of 003.\r'file.r01': Writing 5 recovery "
                      b"lines.\r'file.r02': Writing 6 recovery lines.\r'file.r03': Writing 6 "
                      b"recovery lines.\r", out)
        out = out.replace(b"\x1b[0m", b"")
        self.assertTrue(out.endswith(b"lines.\r" + b" " * 37 + b"\rEncoded 'file.p01' through "
                                     b"'file.p03'.\nRecovery files 'file.r01' through 'file.r03': "
                                     b"17 recovery lines.\n" + SUCCESS), out)

    def test_plain_summary(self):
        self.source(random_bytes(20000))
        r = self.encode("file.txt", "-fec", "5")
        self.assertEqual(r.out, BANNER + ENCODING + b"Encoded 'file.p01' through 'file.p03'.\n"
                         b"Recovery files 'file.r01' through 'file.r03': 17 recovery lines.\n"
                         + SUCCESS)

    def test_a_recovery_file_is_asked_about_like_a_part_file(self):
        self.source(random_bytes(1000))
        self.write("file.r01", b"old")
        p = PtyRun(["file.txt", "-fec", "5"], self.dir, env={"TZ": "UTC"})
        p.expect(b"file.r01")
        p.send(b"n")
        self.assertEqual(p.wait(), 10)
        self.assertEqual(self.read("file.r01"), b"old")
        self.assertEqual(self.files(), ["file.r01", "file.tmx", "file.txt"])

    def test_nothing_written_over_the_source(self):
        self.source(random_bytes(1000), name="x.r01")
        r = self.tamix("x.r01", "-fec", "5")
        self.assertEqual(r.code, 1, r.text)
        self.assertEqual(sorted(self.files()), ["x.r01"])
        self.assertEqual(len(self.read("x.r01")), 1000)


class CuttingRecoveryFiles(RecoveryCase):
    def sent_files(self, sub, name, data, *options):
        os.makedirs(self.path(sub), exist_ok=True)
        self.source(data, name, where=sub)
        self.encode(name, *options, cwd=self.path(sub))
        stem = name.split(".")[0]
        names = sorted(n for n in os.listdir(self.path(sub)) if n.startswith(stem + ".")
                       and n != name)
        return {n: self.read(os.path.join(sub, n)) for n in names}

    def extract(self, log, *args):
        os.makedirs(self.path("rx"), exist_ok=True)
        self.write("rx/log", log)
        r = self.tamix("-x", "log", *args, cwd=self.path("rx"))
        self.assertEqual(r.code, 0, r.text)
        return r.out.decode("latin-1")

    def test_parts_and_recovery_files_out_of_a_log(self):
        sent = self.sent_files("tx", "data.bin", random_bytes(20000), "-fec", "10")
        single = self.sent_files("tx1", "note.txt", b"a short note\r\n" * 20, "-fec", "5")
        order = ["data.p01", "data.r01", "data.p02", "data.p03", "data.r03", "data.r02"]
        for logger, end in (("as sent", b"\r\n"), ("terminal logger", b"\r\r\n")):
            with self.subTest(logger=logger):
                shutil.rmtree(self.path("rx"), ignore_errors=True)
                # The last recovery file's header lost its leading blank on the way.
                log = b"*** Connected\r\n" + b"".join(
                    (sent[n][1:] if n == "data.r02" else sent[n]) + b"=>\r\n" for n in order
                ) + single["note.tmx"] + single["note.r01"]
                out = self.extract(log.replace(b"\r\n", end))
                for name in order:
                    self.assertIn("%-12s %6d %5d\n" % (name, len(sent[name]),
                                                        sent[name].count(b"\r\n")), out)
                    self.assertEqual(self.read("rx/" + name), sent[name], name)
                self.assertIn("note.r01     %6d     3\n" % len(single["note.r01"]), out)
                self.assertEqual(self.read("rx/note.r01"), single["note.r01"])
                self.assertEqual(self.read("rx/note.tmx"), single["note.tmx"])

    @unittest.skipUnless(shutil.which("script"), "script is not installed")
    def test_through_a_real_terminal_logger(self):
        sent = self.sent_files("tx", "data.bin", random_bytes(12000), "-fec", "10", "-sp", "2")
        order = ["data.p01", "data.r01", "data.p02", "data.r02"]
        subprocess.run(["script", "-q", "-c", "cat " + " ".join(order), "capture.log"],
                       cwd=self.path("tx"), check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=60)
        log = self.read("tx/capture.log")
        self.assertIn(b"\r\r\n go_rec.", log)
        out = self.extract(log)
        for name in order:
            self.assertIn("%-12s %6d" % (name, len(sent[name])), out)
            self.assertEqual(self.read("rx/" + name), sent[name], name)

    def test_joined_output_and_filter(self):
        sent = self.sent_files("tx", "data.bin", random_bytes(9000), "-fec", "5", "-j")
        split = self.sent_files("tx2", "data.bin", random_bytes(9000), "-fec", "5")
        out = self.extract(sent["data.upl"], "r0")
        self.assertIn("data.p01     ------ -----\n", out)
        self.assertEqual(sorted(os.listdir(self.path("rx"))), ["data.r01", "data.r02", "log"])
        for name in ("data.r01", "data.r02"):
            self.assertEqual(self.read("rx/" + name), split[name])

    def test_two_sources_of_one_stem_keep_their_recovery_files(self):
        a = self.sent_files("ta", "data.bin", random_bytes(8000, 1), "-SB", "4000", "-fec", "5")
        b = self.sent_files("tb", "data.txt", random_bytes(8000, 2), "-SB", "4000", "-fec", "5")
        log = (a["data.p01"] + b["data.p01"] + b["data.r01"] + a["data.r01"] + a["data.p02"]
               + b["data.r02"])
        self.extract(log)
        self.assertEqual(self.read("rx/data.r01"), a["data.r01"])
        self.assertEqual(self.read("rx/data_2.r01"), b["data.r01"])
        self.assertEqual(self.read("rx/data_2.r02"), b["data.r02"])
        self.assertEqual(self.read("rx/data.p02"), a["data.p02"])


class SecondReader(RecoveryCase):
    """A reader that follows the line format and knows nothing of recovery files."""

    def test_decodes_the_part_files_of_a_fec_encoding(self):
        for size, options in ((1, []), (20000, []), (70000, ["-S", "512"]),
                              (8556 * 3, ["-SP", "5"]), (3000, ["-P"])):
            with self.subTest(size=size, options=options):
                self.clear(keep=())
                data = random_bytes(size, seed=size)
                self.source(data)
                self.encode("file.txt", "-fec", "10", *options)
                self.assertTrue(self.recovery_names())
                with mock.patch("builtins.open", wraps=open) as opened:
                    decoded, missing = format_reader.decode(self.dir, "file")
                self.assertEqual(missing, set())
                self.assertEqual(decoded, data)
                names = {os.path.basename(c.args[0]) for c in opened.call_args_list}
                self.assertTrue(names and all(n.startswith("file.p") or n == "file.tmx"
                                              for n in names), names)

    def test_the_rows_rebuild_a_lost_part_as_the_format_defines_them(self):
        # 146 lines in four parts of 40, one group of 73 rows: part 2 never arrives and the
        # second half of part 3 is cut off; the second reader rebuilds them from the rows.
        data = random_bytes(9000, seed=9)
        self.source(data)
        self.encode("file.txt", "-S", "40", "-fec", "50")
        os.remove(self.path("file.p02"))
        lines = self.read("file.p03").split(b"\r\n")
        self.write("file.p03", b"\r\n".join(lines[:21]))
        decoded, missing = format_reader.decode(self.dir, "file")
        self.assertEqual(missing, set(range(40, 80)) | set(range(100, 120)))
        self.assertEqual(recovery_code.rebuild(self.dir, "file", decoded, missing, 40), data)
        # With a row too few the check value is not reached: nothing is made.
        os.remove(self.path("file.r04"))
        self.assertIsNone(recovery_code.rebuild(self.dir, "file", decoded, missing, 40))

    def test_the_corrector_pass_takes_no_line_from_elsewhere(self):
        data = random_bytes(20000)
        self.source(data)
        self.encode("file.txt", "-fec", "100")
        # Every line of part 2 missing, and the first line of part 3.
        missing = set(range(138, 276)) | {276}
        taken = {}
        for name in format_reader.part_names(self.dir, "file"):
            taken.update(format_reader.correct_from_part(name, missing))
        self.assertEqual(set(taken), missing)
        for index, line in taken.items():
            self.assertEqual(line, data[index * 62:(index + 1) * 62].ljust(62, b"\0"))
        # Rows inside part 1, numbered on after its last data line, would be taken for part 2's
        # lines: that is why they travel in files of their own.
        part1 = self.read("file.p01").split(b"\r\n")
        rows = [format_reader.data_line(line)
                for line in self.read("file.r01").split(b"\r\n")[1:-2]]
        rows = [line_code.data_line(row, 138 + number) for number, row in rows]
        self.write("inside.p01", b"\r\n".join(part1[:-2] + rows + part1[-2:]))
        wrong = format_reader.correct_from_part(self.path("inside.p01"), missing)
        self.assertEqual(set(wrong), set(range(138, 138 + len(rows))))
        self.assertNotEqual(wrong[138], data[138 * 62:139 * 62])

    def test_the_reference_part_files_agree(self):
        data = random_bytes(20000)
        self.source(data)
        self.encode("file.txt", "-fec", "5")
        expected = reference_parts(data, 138, "FILE.TXT", STAMP_1993)
        for p, content in enumerate(expected, 1):
            self.assertEqual(self.read("file.p%02x" % p), content)
