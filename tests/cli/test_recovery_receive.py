"""Recovery lines at the receiver: lost data lines rebuilt from the rows of the recovery files
with no round trip, wherever they were lost (a part that never arrived, a part cut off, losses
in one part or spread at random); never a wrong line when the rows are damaged, hostile or too
few; the rows of an incomplete file kept in the metafile and used by the corrector. The
recovery files are made by the sender (-fec); the damaged and hostile ones by a writer built
from the format (recovery_code.py)."""

import calendar
import os
import random
import re
import shutil
import unittest
import zlib

from file_kinds import index_info, lines_kept
from line_code import data_line
from recovery_code import file_rows, layout, recovery_file
from tamix_cli import PtyRun, TamixTestCase

STAMP = calendar.timegm((1993, 4, 27, 12, 34, 56))
PACKED = 0x1A9B645C  # the same moment, packed as the footers carry it


class RecoveryCase(TamixTestCase):
    """src/ holds the source, its part files and recovery files; rx/ is the receiver."""

    def encode(self, size, lines_per_part, percent, seed=7, name="data.bin"):
        os.makedirs(self.path("src"), exist_ok=True)
        os.makedirs(self.path("rx"), exist_ok=True)
        self.name = name
        self.source = random.Random(seed).randbytes(size)
        path = self.write("src/" + name, self.source)
        os.utime(path, (STAMP, STAMP))
        r = self.tamix(name, "-s", str(lines_per_part), "-fec", str(percent),
                       cwd=self.path("src"))
        self.assertEqual(r.code, 0, r.text)
        # Lines per part as the part header gives it: a single part gives its own lines.
        first = "data.tmx" if os.path.exists(self.path("src", "data.tmx")) else "data.p01"
        fields = self.read("src/" + first).split(b"\r\n")[0].split()
        self.count = int(fields[3])
        lines_per_part = self.lpp = int(fields[7], 16)
        self.percent = percent

    def part_name(self, p):
        return "data.tmx" if self.count == 1 else f"data.p{p:02x}"

    def lines_of(self, p):
        lines = -(-len(self.source) // 62)
        return min(self.lpp, lines - (p - 1) * self.lpp)

    def layout(self):
        """(lines, groups, rows per group, recovery files) of the encoding."""
        return layout(len(self.source), self.lpp, self.percent)

    def rows_in(self, q):
        return len(file_rows(len(self.source), self.lpp, self.percent, q))

    def send(self, cuts=None, recovery=True, damage=None, absent=()):
        """Part files (and recovery files) to rx/; cuts maps a part to its data lines lost on
        the way, damage to (line, position, byte) changes of its data lines; absent parts
        never arrive. recovery: True for every recovery file, or the numbers of those sent."""
        cuts, damage = cuts or {}, damage or {}
        files = range(1, self.layout()[3] + 1) if recovery is True else recovery or ()
        for q in files:
            shutil.copy(self.path("src", f"data.r{q:02x}"), self.path("rx", f"data.r{q:02x}"))
        for p in range(1, self.count + 1):
            if p in absent:
                continue
            lines = self.read("src/" + self.part_name(p)).split(b"\r\n")
            for line, pos, byte in damage.get(p, []):
                lines[line + 1] = lines[line + 1][:pos] + bytes([byte]) + lines[line + 1][pos + 1:]
            for line in sorted(cuts.get(p, []), reverse=True):
                del lines[line + 1]
            self.write("rx/" + self.part_name(p), b"\r\n".join(lines))

    def rx(self, *args):
        return self.tamix(*args, cwd=self.path("rx"))

    def assert_decoded(self, r, rebuilt):
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/" + self.name), self.source)
        self.assertEqual(int(os.stat(self.path("rx", self.name)).st_mtime), STAMP)
        self.assertNotIn("data.err", os.listdir(self.path("rx")))
        self.assertNotIn("data.tmf", os.listdir(self.path("rx")))
        if rebuilt:
            self.assertIn(f"\n{rebuilt} line{'s' if rebuilt != 1 else ''} rebuilt from "
                          "recovery lines.\n", r.text)
        else:
            self.assertNotIn("rebuilt from recovery", r.text)

    def assert_nothing_wrong(self, missing_at_least):
        """The metafile holds every line it does not list as missing as the source has it."""
        meta = self.read("rx/data.tmf")
        info = index_info(meta)
        self.assertIsNotNone(info)
        self.assertTrue(missing_at_least <= info[1], (missing_at_least, info[1]))
        self.assertTrue(lines_kept(meta, self.source, info[1]))
        return info[1]

    def report_lines(self):
        return self.read("rx/data.err").decode("latin-1").split("\r\n")

    def answer_report(self, change=None):
        """The sender makes the correction file from the receiver's report (change may alter
        its lines on the way back); the receiver applies it."""
        os.makedirs(self.path("out"), exist_ok=True)
        shutil.copy(self.path("rx", "data.err"), self.path("out", "data.err"))
        r = self.tamix("data.err", "../src/", cwd=self.path("out"))
        self.assertEqual(r.code, 0, r.text)
        cor = self.read("out/data.cor")
        if change:
            cor = re.sub(rb"CRC [0-9A-F]{4}", b"________",
                         b"\r\n".join(change(cor.split(b"\r\n"))))
        self.write("rx/data.cor", cor)
        return self.rx("data.cor", "-F")

    def recovery_lines(self, q):
        return self.read(f"src/data.r{q:02x}").split(b"\r\n")

    def group_losses(self, rng, per_group):
        """cuts with per_group lines lost in every group, anywhere in the file."""
        lines, groups, _, _ = self.layout()
        cuts = {}
        for g in range(groups):
            for k in rng.sample(range(g, lines, groups), per_group):
                cuts.setdefault(k // self.lpp + 1, []).append(k % self.lpp)
        return cuts


class Rebuilt(RecoveryCase):
    def test_as_many_losses_as_rows_anywhere(self):
        # (bytes, lines per part, percent): one group, two groups, a short last part, one
        # part alone; every group loses as many lines as it has rows, wherever they lie.
        cases = [(20000, 60, 10), (40000, 512, 5), (9000, 30, 20), (3000, 512, 10),
                 (700, 7, 100), (70000, 100, 10)]
        for size, lpp, percent in cases:
            with self.subTest(size=size, lpp=lpp, percent=percent):
                self.setUp()
                self.encode(size, lpp, percent, seed=size)
                cuts = self.group_losses(random.Random(size), self.layout()[2])
                self.send(cuts)
                r = self.rx("data")
                self.assert_decoded(r, sum(len(c) for c in cuts.values()))

    def test_a_part_never_arrived_or_cut_off_or_losses_in_one_part(self):
        # 70000 bytes: 1130 lines in 12 parts of 100, three groups of 38 rows at -fec 10.
        rng = random.Random(12)
        cases = [
            ("the first part never arrived", {}, (1,)),
            ("a middle part never arrived", {}, (6,)),
            ("the last part never arrived", {}, (12,)),
            ("a part cut off halfway", {5: list(range(50, 100))}, ()),
            ("the end of the last part cut off", {12: list(range(10, 30))}, ()),
            ("90 lines lost, all in one part", {3: list(range(5, 95))}, ()),
            ("losses spread at random", {p: rng.sample(range(100), 9) for p in range(1, 12)},
             ()),
            ("a part never arrived and another cut", {8: list(range(80, 90))}, (2,)),
        ]
        for what, cuts, absent in cases:
            with self.subTest(what):
                self.setUp()
                self.encode(70000, 100, 10)
                self.send(cuts, absent=absent)
                lost = sum(len(c) for c in cuts.values()) + sum(self.lines_of(p) for p in absent)
                self.assert_decoded(self.rx("data"), lost)

    def test_a_part_beyond_the_rows_stops_as_before_and_says_what_would_help(self):
        self.encode(70000, 100, 5)  # 21 rows a group: 63 in all
        self.send(absent=(4,), recovery=(1, 2, 3))
        r = self.rx("data")
        self.assertEqual(r.code, 2, r.text)
        self.assertIn("'data.p04': Not found. Break.\n\nYou must have all parts to be able to "
                      "decode!\n", r.text)
        self.assertIn("Too few recovery lines to rebuild it: more recovery files or the part "
                      "would help.\n", r.text)
        self.assertNotIn("data.tmf", os.listdir(self.path("rx")))
        self.assertNotIn("data.err", os.listdir(self.path("rx")))
        # The usual road: the part is fetched again.
        shutil.copy(self.path("src", "data.p04"), self.path("rx", "data.p04"))
        self.assert_decoded(self.rx("data"), 0)

    def test_a_cut_beyond_the_rows_takes_the_usual_road(self):
        self.encode(70000, 100, 5)
        self.send({5: list(range(0, 100))}, recovery=(1, 2))  # 100 lost, 20 rows
        r = self.rx("data")
        self.assertEqual(r.code, 11, r.text)
        self.assertEqual(self.assert_nothing_wrong(set(range(400, 500))), set(range(400, 500)))
        r = self.answer_report()
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)
        self.assertEqual(int(os.stat(self.path("rx", "data.bin")).st_mtime), STAMP)

    def test_the_forms_the_sender_writes(self):
        # CR line ends, format-file head and foot lines with a termination string, and one
        # joined file cut apart by the extractor; every part loses as many lines as it has rows.
        fmt = b"@@TOP\r\nSP ALL @ WW < ME $%N\r\n@@BOTTOM\r\n/EX\r\n"
        for options in (["-p"], ["-tb", "format.def", "-t", "/ex"], ["-j"]):
            with self.subTest(options=options):
                for d in ("src", "rx"):
                    shutil.rmtree(self.path(d), ignore_errors=True)
                    os.makedirs(self.path(d))
                self.write("src/format.def", fmt)
                self.source = random.Random(4).randbytes(9900)  # 160 lines, four parts
                self.write("src/data.bin", self.source)
                os.utime(self.path("src", "data.bin"), (STAMP, STAMP))
                r = self.tamix("data.bin", "-s", "40", "-fec", "10", *options,
                               cwd=self.path("src"))
                self.assertEqual(r.code, 0, r.text)
                sent = [n for n in os.listdir(self.path("src")) if n.startswith("data.")
                        and n != "data.bin"]
                for n in sent:
                    lines = re.split(rb"\r\n|\r", self.read("src/" + n))
                    keep, in_part, dropped = [], False, 0
                    for line in lines:
                        if line.startswith(b" go_"):
                            in_part, dropped = line.startswith(b" go_tm."), 0
                        elif in_part and len(line) == 69 and dropped < 4:
                            dropped += 1  # four of forty lines, four rows a part
                            continue
                        keep.append(line)
                    self.write("rx/" + n, (b"\r" if "-p" in options else b"\r\n").join(keep))
                if "-j" in options:
                    r = self.rx("data.upl", "-x")
                    self.assertEqual(r.code, 0, r.text)
                r = self.rx("data")
                self.assertEqual(r.code, 0, r.text)
                self.assertIn("\n16 lines rebuilt from recovery lines.\n", r.text)
                self.assertEqual(self.read("rx/data.bin"), self.source)
                self.assertEqual(int(os.stat(self.path("rx", "data.bin")).st_mtime), STAMP)

    def test_kill_switch_takes_the_recovery_files_with_the_part_files(self):
        self.encode(9000, 40, 10)
        self.send({1: [0, 5], 2: [39]})
        r = self.rx("data", "-k")
        self.assert_decoded(r, 3)
        self.assertEqual(sorted(os.listdir(self.path("rx"))), ["data.bin"])

    def test_plain_statistics_and_the_terminal_table(self):
        self.encode(9000, 40, 10)
        self.send({1: [3]})
        r = self.rx("data")
        self.assertTrue(r.text.endswith("\n1 line rebuilt from recovery lines.\n\nDecoding "
                                        "successful! 'data.bin', 9000 bytes.\n"), r.text)
        os.unlink(self.path("rx", "data.bin"))
        term = PtyRun(["data"], self.path("rx"))
        term.expect(b"Decoding successful!")
        self.assertEqual(term.wait(), 0)
        self.assertIn(b"+++ rebuilding lines +++", term.out)
        self.assertIn(b"1 line rebuilt from recovery lines.", term.out)

    def test_recovery_file_named_on_the_command_line_decodes_its_stem(self):
        self.encode(9000, 40, 10)
        self.send({2: [7]})
        self.assert_decoded(self.rx("data.r02"), 1)
        # Part 1 never arrived: the recovery file named still stands for its encoding.
        shutil.rmtree(self.path("rx"))
        os.makedirs(self.path("rx"))
        self.encode(9000, 40, 40)
        self.send(absent=(1,))
        self.assert_decoded(self.rx("data.r02"), 40)


class DamagedPartHeaders(RecoveryCase):
    """A single part has no other header to stand in for its damaged one; its recovery file's
    intact header does."""

    def damaged_single_part(self, change):
        self.encode(3000, 512, 10)  # one part of 49 lines: data.tmx, data.r01
        lines = self.read("src/data.tmx").split(b"\r\n")
        lines[0] = change(lines[0])
        lines.pop(5)  # and a data line lost
        self.write("src/data.tmx", b"\r\n".join(lines))
        self.send()
        return self.rx("data")

    def test_a_header_damaged_in_its_line_crc_characters(self):
        for pos in (67, 68):
            with self.subTest(pos=pos):
                r = self.damaged_single_part(lambda h: h[:pos] + h[pos + 1:])
                self.assert_decoded(r, 1)
                # Without the recovery file it stays what it was: corrupted.
                os.unlink(self.path("rx", "data.bin"))
                os.unlink(self.path("rx", "data.r01"))
                self.assertEqual(self.rx("data").code, 5)

    def test_two_repairs_fit_and_the_recovery_header_tells_the_right_one(self):
        # A changed letter of the name: the first repair in trial order keeps it and changes
        # another character, the second puts it right.
        r = self.damaged_single_part(lambda h: h[:21] + b"\xa4" + h[22:])
        self.assert_decoded(r, 1)


class DamagedRecoveryLines(RecoveryCase):
    def test_rows_damaged_lost_repeated_out_of_order_and_cut(self):
        rng = random.Random(3)

        def damaged(lines):  # one character of a row line changed: repaired
            out = list(lines)
            out[4] = out[4][:20] + bytes([0x21 if out[4][20] != 0x21 else 0x22]) + out[4][21:]
            return out

        def lost_rows(lines):  # two rows lost on the way: two lines fewer can be rebuilt
            return lines[:3] + lines[5:]

        def shuffled(lines):
            rows = lines[1:-2]
            rng.shuffle(rows)
            return lines[:1] + rows + rows[:4] + lines[-2:]  # four rows come twice

        def cut(lines):  # the file ends in the middle of its sixth row
            return lines[:6] + [lines[6][:30]]

        def header_damaged(lines):  # the header line loses a character: mended
            return [lines[0][:30] + lines[0][31:]] + lines[1:]

        # 404 lines in five parts, one group of 41 rows: 8 in the first four files, 9 in the last.
        self.encode(25000, 100, 10)
        self.assertEqual((self.count, self.layout()[2:]), (5, (41, 5)))
        changes = {1: (damaged, 8), 2: (lost_rows, 6), 3: (shuffled, 8), 4: (cut, 5),
                   5: (header_damaged, 9)}
        arrived = 0
        for q, (change, rows) in changes.items():
            self.write(f"src/data.r{q:02x}", b"\r\n".join(change(self.recovery_lines(q))))
            arrived += rows
        # As many lines lost as rows arrived, anywhere in the file.
        cuts = {}
        for k in rng.sample(range(404), arrived):
            cuts.setdefault(k // 100 + 1, []).append(k % 100)
        self.send(cuts)
        self.assert_decoded(self.rx("data"), sum(len(c) for c in cuts.values()))

    def test_a_header_with_one_character_changed_lost_or_added_anywhere(self):
        # In its start, its fields, its marks, its check digit and its line CRC characters.
        # 97 lines, 10 rows: 3 in file 1, lost lines as many as all rows, so each one counts.
        self.encode(6000, 40, 10)
        header, rest = self.recovery_lines(1)[0], self.recovery_lines(1)[1:]
        for pos in (0, 1, 4, 7, 30, 62, 65, 66, 67, 68):
            for kind in ("change", "drop", "add"):
                with self.subTest(pos=pos, kind=kind):
                    if kind == "change":
                        other = 0x21 if header[pos] != 0x21 else 0x22
                        line = header[:pos] + bytes([other]) + header[pos + 1:]
                    elif kind == "drop":
                        line = header[:pos] + header[pos + 1:]
                    else:
                        line = header[:pos] + b"\xe0" + header[pos:]
                    self.write("src/data.r01", b"\r\n".join([line] + rest))
                    shutil.rmtree(self.path("rx"))
                    os.makedirs(self.path("rx"))
                    self.send({1: [8, 9, 10], 2: [0, 1, 2, 3, 4, 5, 6]})
                    self.assert_decoded(self.rx("data"), 10)

    def test_too_few_rows_leave_the_road_as_it_was(self):
        self.encode(20000, 60, 10)  # 323 lines in six parts, one group of 33 rows
        cuts = {1: list(range(1, 31)), 3: [10, 11, 12, 13]}
        self.send(cuts)
        r = self.rx("data")
        self.assertEqual(r.code, 11, r.text)
        self.assertNotIn("rebuilt from recovery", r.text)
        self.assertIn("\n1 recovery line too few: more recovery files, or the lines asked for, "
                      "would help.\n", r.text)
        lost = set(range(1, 31)) | {130, 131, 132, 133}
        self.assertEqual(self.assert_nothing_wrong(lost), lost)
        # 34 lines lost and 33 rows kept: the report asks for one line, the rows rebuild the
        # other 33 once it has come.
        self.assertEqual(self.report_lines()[2:5], ["01", "001 FFF", f"[{PACKED:X}]"])
        r = self.answer_report()
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("\n33 lines rebuilt from recovery lines.\n", r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)


class HostileRecoveryLines(RecoveryCase):
    """9000 bytes in parts of 40: 146 lines in four parts, one group of 15 rows at -fec 10,
    4 rows in each of the recovery files 1 to 3 and 3 in file 4."""

    def refused(self, recovery, message, lost=(2, 4)):
        """Only the hostile recovery file arrives beside part files that lost lines."""
        self.write("src/data.r01", recovery)
        self.send({1: list(lost)}, recovery=(1,))
        r = self.rx("data")
        self.assertEqual(r.code, 11, r.text)
        if message:
            self.assertIn(message, r.text)
        self.assertNotIn("rebuilt from recovery", r.text)
        self.assertEqual(self.assert_nothing_wrong(set(lost)), set(lost))
        return r

    def test_another_encoding_of_the_same_name(self):
        self.encode(9000, 40, 10)
        other = random.Random(99).randbytes(9000)
        cases = [
            ("another stamp", recovery_file(other, "data.bin", 40, 1, 10, PACKED + 2),
             "'data.r01': recovery lines not used, it belongs to another encoding."),
            ("another length", recovery_file(other[:8999], "data.bin", 40, 1, 10, PACKED),
             "it belongs to another encoding"),
            ("other lines per part", recovery_file(other, "data.bin", 41, 1, 10, PACKED),
             "it belongs to another encoding"),
            ("another name", recovery_file(other, "other.bin", 40, 1, 10, PACKED),
             "it belongs to another encoding"),
            ("the same stamp and length, other data",
             recovery_file(other, "data.bin", 40, 1, 10, PACKED),
             "'data.r01': recovery lines not used, they disagree with the lines received."),
        ]
        for what, recovery, message in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                self.refused(recovery, message)
                # The road completes as it would without the file.
                r = self.answer_report()
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(self.read("rx/" + self.name), self.source)

    def test_rows_with_valid_line_checks_but_garbage_bytes(self):
        self.encode(9000, 40, 25)  # 37 rows, ten in file 1: rows to spare, none of them right
        rng = random.Random(5)
        garbage = [(j, rng.randbytes(62)) for j in range(10)]
        self.refused(recovery_file(self.source, "data.bin", 40, 1, 25, PACKED, rows=garbage),
                     None)

    def test_exactly_as_many_garbage_rows_as_lost_lines(self):
        # Nothing to spare, so only the check value can tell, and it does.
        self.encode(9000, 40, 10)
        rng = random.Random(6)
        rows = [(j, rng.randbytes(62)) for j in range(2)]
        self.refused(recovery_file(self.source, "data.bin", 40, 1, 10, PACKED, rows=rows),
                     "the lines they rebuild do not match their check value")

    def test_a_forged_row_among_surplus_rows_is_passed_over(self):
        # Five lines lost, twelve genuine rows and a forged one before them: the forged row
        # is found by trying the others, and nothing is asked for.
        self.encode(9000, 40, 10)
        # A forged first row of file 1 with valid line checks, the file's genuine rows after it.
        lines = self.recovery_lines(1)
        lines.insert(1, data_line(random.Random(3).randbytes(62), 0))
        self.write("src/data.r01", b"\r\n".join(lines))
        self.send({1: [3, 4, 5], 2: [10, 11]}, recovery=(1, 2, 3))
        self.assert_decoded(self.rx("data"), 5)

    def test_a_line_that_line_repair_takes_wrongly_is_caught(self):
        # Line 7 of part 1, two characters changed: exactly one single-character repair fits
        # both its checks, and it is a wrong line. The file's check value finds it out.
        wrong_src = bytes.fromhex(
            "1463f1bba310a41141986dff0f3dc1351ab95923df0dfda8e77d2673746d0337231fe4d1c330d3"
            "903aa63ee4335d00ab41ef2d9c97097ba1a2ec2373838b")
        size = 40 * 62
        data = bytearray(random.Random(1).randbytes(size))
        data[7 * 62:8 * 62] = wrong_src
        os.makedirs(self.path("src"))
        os.makedirs(self.path("rx"))
        self.write("src/data.bin", bytes(data))
        os.utime(self.path("src", "data.bin"), (STAMP, STAMP))
        self.assertEqual(self.tamix("data.bin", "-s", "20", cwd=self.path("src")).code, 0)
        self.source, self.name, self.lpp, self.count, self.percent = bytes(data), "data.bin", 20, 2, 5
        damage = {1: [(7, 37, 0x61), (7, 38, 0xE2)]}
        # Two rows in all, one a file: with either the wrong line is rebuilt; with none of
        # them the file is taken as it came (as without -fec).
        for what, files, code in (("with a row to rebuild it", (2,), 0), ("without one", (), 0)):
            with self.subTest(what):
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                for q in (1, 2):
                    self.write(f"src/data.r{q:02x}", recovery_file(
                        self.source, "data.bin", 20, q, 5, PACKED, rows=[] if q not in files
                        else None))
                self.send(damage=damage)
                r = self.rx("data")
                self.assertEqual(r.code, code, r.text)
                if files:
                    self.assert_decoded(r, 1)
                else:
                    self.assertNotEqual(self.read("rx/data.bin"), self.source)

    def test_intact_parts_never_fail_because_of_recovery_data(self):
        # A recovery file of another encoding with the same name, length and time stamp, or
        # the file's own with one bit of its check value changed: intact parts decode as they
        # came, and the foreign rows are never asked to confirm them.
        self.encode(9000, 40, 10)
        other = random.Random(99).randbytes(9000)
        for what, recovery in (
                ("another encoding", recovery_file(other, "data.bin", 40, 1, 10, PACKED)),
                ("one bit of the check value", recovery_file(
                    self.source, "data.bin", 40, 1, 10, PACKED,
                    check=zlib.crc32(len(self.source).to_bytes(4, "little"), zlib.crc32(
                        self.source + bytes(-len(self.source) % 62))) ^ 0x100))):
            with self.subTest(what):
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                self.write("src/data.r01", recovery)
                self.send(recovery=(1,))
                self.assert_decoded(self.rx("data"), 0)
                # With lines lost the rows are refused once and never trusted again: the
                # correction round completes, also with -f and the file still there.
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                self.send({2: [1, 2, 3]}, recovery=(1,))
                r = self.rx("data")
                self.assertEqual(r.code, 11, r.text)
                self.assertIn("'data.r01': recovery lines not used", r.text)
                self.assertEqual(self.assert_nothing_wrong({41, 42, 43}), {41, 42, 43})
                r = self.answer_report()
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_a_damaged_single_header_beside_rows_of_a_longer_file(self):
        # data.tmx with its header damaged beyond repair, beside the recovery file of the same
        # data padded with zero bytes: no longer file comes out, whatever the rows say.
        # Two characters of the header's closing text changed: its fields still read, no
        # single repair fits. The file's own recovery file stands in for it.
        self.encode(1000, 512, 10)
        for pad in (0, 1, 54):
            with self.subTest(pad=pad):
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                padded = self.source + bytes(pad)
                self.write("rx/data.r01", recovery_file(padded, "data.bin", 17, 1, 10, PACKED))
                lines = self.read("src/data.tmx").split(b"\r\n")
                lines[0] = lines[0][:51] + b"#" + lines[0][52:54] + b"#" + lines[0][55:]
                self.write("rx/data.tmx", b"\r\n".join(lines))
                r = self.rx("data")
                if pad == 0:
                    self.assert_decoded(r, 0)
                    continue
                self.assertEqual(r.code, 5, r.text)
                self.assertIn("'data.tmx': Header is corrupted.", r.text)
                self.assertNotIn("data.bin", os.listdir(self.path("rx")))


class KeptRows(RecoveryCase):
    """20000 bytes in parts of 60: 323 lines in six parts, one group of 33 rows at -fec 10,
    five or six rows in each recovery file."""

    def test_rows_of_an_incomplete_decode_serve_the_part_files_read_again(self):
        self.encode(20000, 60, 10)
        self.send({2: list(range(10, 50))})  # forty lost: seven too many
        r = self.rx("data", "-k")
        self.assertEqual(r.code, 11, r.text)
        self.assertEqual(self.assert_nothing_wrong(set(range(70, 110))), set(range(70, 110)))
        self.assertEqual(sorted(os.listdir(self.path("rx"))), ["data.err", "data.tmf"])
        # The part file read again misses other lines, five of them lost before as well:
        # the kept rows rebuild those; no recovery file is there any more.
        self.send({2: [16, 17, 18, 45, 46, 55, 56]}, recovery=False)
        r = self.rx("data")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("\n5 lines rebuilt from recovery lines.\n", r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_a_recovery_file_that_comes_later_completes_the_metafile(self):
        self.encode(20000, 60, 10)
        for command in (["data.tmf", "-c"], ["data.r03", "-c"], ["data"], ["data.r03"]):
            with self.subTest(command=command):
                shutil.rmtree(self.path("rx"))
                os.makedirs(self.path("rx"))
                self.send({3: [0, 1, 59]}, recovery=False)
                self.assertEqual(self.rx("data").code, 11)
                shutil.copy(self.path("src", "data.r03"), self.path("rx", "data.r03"))
                r = self.rx(*command)
                self.assertEqual(r.code, 0, r.text)
                self.assertIn("\n3 lines rebuilt from recovery lines.\n", r.text)
                self.assertNotIn("invalid", r.text)
                self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_a_correction_file_and_a_late_recovery_file_complete_it_together(self):
        self.encode(20000, 60, 10)
        self.send({2: list(range(10, 19))}, recovery=False)
        self.assertEqual(self.rx("data").code, 11)
        shutil.copy(self.path("src", "data.r02"), self.path("rx", "data.r02"))

        def lose_five(cor):  # lines 10 to 14 lost on the way back
            drop = [i for i, l in enumerate(cor) if re.fullmatch(rb" L00[A-E]:", l)]
            return [l for i, l in enumerate(cor) if i not in drop and i - 1 not in drop]

        r = self.answer_report(lose_five)
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("\n5 lines rebuilt from recovery lines.\n", r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_the_report_asks_only_for_what_the_kept_rows_cannot_rebuild(self):
        self.encode(20000, 60, 10)
        self.send({4: list(range(0, 40))})  # forty lost, 33 rows
        self.assertEqual(self.rx("data").code, 11)
        self.assertIn(b"ROWS", self.read("rx/data.tmf")[-5000:])
        self.assertEqual(self.report_lines()[2:4],
                         ["04", " ".join(f"{n:03X}" for n in range(7)) + " FFF"])
        # The report recreated from the metafile asks for the same.
        report = self.read("rx/data.err")
        os.unlink(self.path("rx", "data.err"))
        self.assertEqual(self.rx("data.tmf").code, 0)
        self.assertEqual(self.read("rx/data.err"), report)

        # Five of the seven lost again on the way back: the rows cannot help yet.
        def lose_five(cor):
            drop = [i for i, l in enumerate(cor) if re.fullmatch(rb" L00[0-4]:", l)]
            return [l for i, l in enumerate(cor) if i not in drop and i - 1 not in drop]

        r = self.answer_report(lose_five)
        self.assertEqual(r.code, 16, r.text)
        self.assertEqual(self.report_lines()[2:4], ["04", "000 001 002 003 004 FFF"])
        r = self.answer_report()
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("\n33 lines rebuilt from recovery lines.\n", r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)

    def test_garbage_rows_cost_a_round_and_nothing_else(self):
        self.encode(20000, 60, 10)
        rng = random.Random(8)
        self.write("src/data.r04", recovery_file(self.source, "data.bin", 60, 4, 10, PACKED,
                                                 rows=[(j, rng.randbytes(62)) for j in range(6)]))
        self.send({4: list(range(0, 40))})
        self.assertEqual(self.rx("data").code, 11)
        # The correction file brings seven; 33 rows with six garbage rebuild a wrong file,
        # which the check value finds: the rows are refused and the rest asked for.
        r = self.answer_report()
        self.assertEqual(r.code, 16, r.text)
        self.assertIn("recovery lines not used, the lines they rebuild do not match their "
                      "check value.", r.text)
        self.assertNotIn("rebuilt from recovery", r.text)
        self.assertEqual(self.assert_nothing_wrong(set(range(187, 220))), set(range(187, 220)))
        r = self.answer_report()
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), self.source)


if __name__ == "__main__":
    unittest.main()
