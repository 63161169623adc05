"""What a new user meets in the first hour: mistyped options, received files given as a
source, the next step after an incomplete decode, colliding short names, messages that name
what happened, the terminal, old files of an earlier split, a log on standard input, and
small faults found on the way."""

import base64
import os
import re
import subprocess
import unittest

from tamix_cli import TAMIX, PtyRun, TamixTestCase, shown_path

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


class NextStep(TamixTestCase):
    def encode_and_lose(self, lose_part):
        self.write("data.bin", data(20000))
        self.assertEqual(self.tamix("data.bin").code, 0)
        os.rename(self.path("data.bin"), self.path("sent.bin"))
        os.remove(self.path("data.p%02d" % lose_part))

    def next_line(self):
        report = shown_path(os.path.join(os.path.realpath(self.dir), "data.err"))
        return ("\nNext: send the error report '%s' back to the sender;\n"
                "'tamix data.err' there makes the correction file.\n" % report).encode()

    def test_incomplete_decode_and_correction_name_the_report_to_send_back(self):
        self.encode_and_lose(2)
        r = self.tamix("data", cwd=os.path.realpath(self.dir))
        self.assertEqual(r.code, 2)
        self.assertIn(b"You must have all parts to be able to decode!\n              ===\n"
                      b"Get the missing files and try again.\n"
                      b"Or decode the parts that are there with 'tamix data -sysop';\n"
                      b"its error report then asks for the missing parts.\n", r.out)
        self.assertNotIn(b"Next:", r.out)
        for args, code, done in ((["data", "-sysop"], 11, b"Decoding of 'data.bin' not successful."),
                                 (["data.tmf", "-c"], 16, b"Correction of 'data.bin' not successful.")):
            with self.subTest(args=args):
                r = self.tamix(*args, cwd=os.path.realpath(self.dir))
                self.assertEqual(r.code, code, r.text)
                self.assertIn(done, r.out)
                self.assertTrue(r.out.endswith(self.next_line()), r.text)
                self.assertTrue(os.path.exists(self.path("data.err")))


class MessagesNameWhatHappened(TamixTestCase):
    def test_table(self):
        # (files made first, arguments, exit code, a line the output holds, files afterwards)
        cases = [
            ({"data.bin": data(20000)}, ["data.bin", "-r", "2"], 0, b"\nEncoded 'data.p02'.\n",
             ["data.bin", "data.p02"]),
            ({"data.bin": data(20000)}, ["data.bin", "-j"], 0,
             b"\nEncoded parts 1 through 3 into 'data.upl'.\n", ["data.bin", "data.upl"]),
            ({"data.bin": data(20000)}, ["data.bin", "-j", "-r", "3"], 0,
             b"\nEncoded part 3 of 3 into 'data.upl'.\n", ["data.bin", "data.upl"]),
            ({"data.bin": data(2000)}, ["data.bin", "-j"], 0, b"\nEncoded into 'data.upl'.\n",
             ["data.bin", "data.upl"]),
            ({"over.bin": bytes(8094721)}, ["over.bin", "-s", "512"], 8,
             b"\aNot more than 255 parts allowed.\nNo block size can work: the largest file is "
             b"8,094,720 bytes (255 parts of 512 lines). Break.\n", ["over.bin"]),
            ({"over.bin": bytes(2181781)}, ["over.bin"], 8,
             b"\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n",
             ["over.bin"]),
            ({}, ["nothing.err", "-j"], 2, b"\a\n'nothing.err': Can't open. Break.\n", []),
            ({"data.err": b"x\n"}, ["data.err", "-j"], 2,
             b"\a\nNo 'data.e01' found beside 'data.err': nothing joined. Break.\n", ["data.err"]),
            ({"data.err": b"x\n"}, ["data.err", "missing.err", "-j"], 2,
             b"\a\n'missing.err': Can't open. Break.\n", ["data.err"]),
            ({"adir/": None}, ["adir"], 2, b"\a\n'adir': Can't open, not a regular file. Break.\n",
             ["adir"]),
            ({"adir/": None}, ["adir/"], 2,
             b"\a\n'adir/': Can't open, not a regular file. Break.\n", ["adir"]),
            ({"in/": None}, ["in/data"], 2,
             b"\a\n'in/data.tmx or in/data.p01': Can't open. Break.\n", ["in"]),
            ({}, ["nothing.cor"], 2, b"\a\n'nothing.cor': Can't open. Break.\n", []),
            ({}, ["-"], 2, b"\a\n'-' (standard input) is read by -x only: 'tamix - -x'. Break.\n",
             []),
        ]
        for files, args, code, line, after in cases:
            with self.subTest(args=args):
                for name in self.files():
                    path = self.path(name)
                    os.rmdir(path) if os.path.isdir(path) else os.remove(path)
                for name, content in files.items():
                    if content is None:
                        os.mkdir(self.path(name))
                    else:
                        self.write(name, content)
                r = self.tamix(*args)
                self.assertEqual(r.code, code, r.text)
                self.assertIn(line, r.out)
                self.assertEqual(self.files(), after)


class ReceivedFilesGivenAsSource(TamixTestCase):
    CUT = (b"' holds TAMIX files: they are cut out and decoded (-encode encodes the file "
           b"itself).\n")

    def sender_parts(self, *options):
        self.write("qsl.zip", data(12000, seed=5))
        self.assertEqual(self.tamix("qsl.zip", "-sp", "2", *options).code, 0)
        os.rename(self.path("qsl.zip"), self.path("sent.zip"))

    def test_a_joined_upload_and_a_saved_message_are_decoded(self):
        self.sender_parts()
        self.sender_parts("-j")
        before = {n: self.read(n) for n in ("qsl.p01", "qsl.p02")}
        r = self.tamix("qsl.upl")
        self.assertEqual(r.code, 0, r.text)
        self.assertTrue(r.out.startswith(PLAIN_BANNER + b"'qsl.upl" + self.CUT), r.text)
        self.assertIn(b"Decoding successful! 'qsl.zip', 12000 bytes.", r.out)
        self.assertEqual(self.read("qsl.zip"), self.read("sent.zip"))
        self.assertEqual({n: self.read(n) for n in before}, before)

        # A part saved whole under its message number, in a mail as a base64 body.
        os.remove(self.path("qsl.zip"))
        mail = (b"From: dl0tmx@db0xyz\nSubject: qsl\nMIME-Version: 1.0\n"
                b"Content-Transfer-Encoding: base64\n\n")
        mail += base64.encodebytes(self.read("qsl.p01"))
        self.write("msg1234.txt", mail)
        os.remove(self.path("qsl.p01"))
        r = self.tamix("msg1234.txt")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(b"'msg1234.txt" + self.CUT, r.out)
        self.assertEqual(self.read("qsl.zip"), self.read("sent.zip"))
        self.assertNotIn("msg1234.tmx", self.files())

    def test_a_received_file_under_the_name_of_the_file_it_holds_is_kept(self):
        # The message saved as qsl.zip: its parts are cut out and decoded, but the decoded
        # file never replaces the received file the run reads; its data stays in the metafile.
        self.sender_parts()
        message = b"From: dl0tmx@db0xyz\n\n" + self.read("qsl.p01") + self.read("qsl.p02")
        os.remove(self.path("qsl.p01"))
        os.remove(self.path("qsl.p02"))
        self.write("qsl.zip", message)
        r = self.tamix("qsl.zip", "-k")
        self.assertEqual(r.code, 1, r.text)
        self.assertIn(b"'qsl.zip' would be written over the received file 'qsl.zip' that this "
                      b"run reads.\n", r.out)
        self.assertEqual(self.read("qsl.zip"), message)
        self.assertIn("qsl.p01", self.files())
        os.rename(self.path("qsl.zip"), self.path("message.txt"))
        r = self.tamix("qsl.tmf", "-c")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("qsl.zip"), self.read("sent.zip"))

    def test_what_holds_no_intact_header_is_encoded_and_encode_forces_it(self):
        self.sender_parts()
        part = self.read("qsl.p01")
        header = part.split(b"\r\n")[0]
        damaged = header[:30] + bytes([header[30] ^ 1]) + header[31:]
        cases = [
            ("text.txt", b"the line ' go_tm. 001 of 002' is the start of a part\n" * 3, []),
            ("damaged.txt", part.replace(header, damaged), []),
            ("forced.txt", part, ["-encode"]),
            ("FORCED2.TXT", part, ["-ENCODE"]),
        ]
        for name, content, options in cases:
            with self.subTest(name=name):
                self.write(name, content)
                r = self.tamix(name, *options)
                self.assertEqual(r.code, 0, r.text)
                self.assertNotIn(b"holds TAMIX files", r.out)
                self.assertIn(b"Encoding successful!", r.out)
                self.assertEqual(self.read("qsl.p01"), part)


class CollidingShortNames(TamixTestCase):
    def test_an_overwritten_part_of_another_file_is_named(self):
        held = (b"'report20.tmx' holds a part of another file, 'report2026a.txt' (3000 bytes);\n"
                b"'-name' gives this one another short name.\n"
                b"\a\nExisting 'report20.tmx' overwritten with new file.\n")
        # (second source, its length, what the output shows before the overwrite notice)
        cases = [
            ("report2026b.txt", 4000, held),
            ("report2026a.txt", 4000, held),  # the same name, another length
            ("report2026a.txt", 3000, b"\a\nExisting 'report20.tmx' overwritten"),
        ]
        for second, size, shown in cases:
            with self.subTest(second=second, size=size):
                self.write("report2026a.txt", data(3000, seed=2))
                self.assertEqual(self.tamix("report2026a.txt").code, 0)
                self.write(second, data(size, seed=2) if second.endswith("a.txt") else data(size))
                r = self.tamix(second)
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(b"-----------\n\n" + shown, r.out)
                if shown is not held:
                    self.assertNotIn(b"holds a part of another file", r.out)
                for name in self.files():
                    os.remove(self.path(name))

    def test_name_chooses_the_short_name_and_the_long_name_travels(self):
        self.write("report2026a.txt", data(3000, seed=2))
        self.write("report2026b.txt", data(4000))
        self.assertEqual(self.tamix("report2026a.txt").code, 0)
        first = self.read("report20.tmx")
        r = self.tamix("report2026b.txt", "-NAME", "rep26b.txt")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(b"Encoded 'rep26b.tmx'.", r.out)
        self.assertEqual(self.read("report20.tmx"), first)
        os.mkdir(self.path("rx"))
        os.rename(self.path("rep26b.tmx"), self.path("rx", "rep26b.tmx"))
        r = self.tamix("rep26b", cwd=self.path("rx"))
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/report2026b.txt"), data(4000))
        r = self.tamix("report2026b.txt", "-name")
        self.assertEqual((r.code, r.out.split(b"\n")[-2]),
                         (1, b"\a-name: give the short name the file travels under (8.3). Break."))


class EarlierSplit(TamixTestCase):
    def test_old_files_are_named_in_one_line_and_deleted_with_k(self):
        self.write("data.bin", data(20000))
        self.assertEqual(self.tamix("data.bin", "-sp", "6", "-fec", "5").code, 0)
        for name in ("data.cor", "data.c01", "data.c02"):
            self.write(name, b"an old correction file\n")
        r = self.tamix("data.bin", "-sp", "2")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(b"\nEncoded 'data.p01' through 'data.p02'.\n\nFiles of an earlier split of "
                      b"the file lie beside the new ones: 'data.p03' through 'data.p06', "
                      b"'data.r01' through 'data.r06', 'data.cor', 'data.c01' through 'data.c02' "
                      b"(-k deletes them).\n\n\nEncoding successful!\n", r.out)
        self.assertEqual(len(self.files()), 16)
        r = self.tamix("data.bin", "-sp", "2", "-k")
        self.assertEqual(r.code, 0, r.text)
        deleted = [l for l in r.out.split(b"\n") if l.startswith(b"Deleted: ")]
        # Recovery files that this run (without -fec) did not write are of the earlier split.
        self.assertEqual(len(deleted), 13)
        self.assertEqual(self.files(), ["data.bin", "data.p01", "data.p02"])
        # The same split again, or one part asked for, finds nothing to name.
        for args in (["-sp", "2"], ["-sp", "2", "-r", "1"]):
            r = self.tamix("data.bin", *args)
            self.assertNotIn(b"earlier split", r.out)
        # One part now: every numbered part is of the earlier split; the source stays.
        self.write("data.p07", b"source named like a part\n")
        r = self.tamix("data.p07", "-s", "0", "-k")
        self.assertIn(b"Encoded 'data.tmx'.", r.out)
        self.assertEqual(self.files(), ["data.bin", "data.p07", "data.tmx"])


class KillSwitchScan(TamixTestCase):
    def test_misses_carry_from_one_family_to_the_next(self):
        # After the error report's miss the numbered reports start with one miss: the scan
        # stops at data.e05, and data.e06 (of something else) stays.
        self.write("data.bin", data(20000))
        self.assertEqual(self.tamix("data.bin").code, 0)
        os.rename(self.path("data.bin"), self.path("sent.bin"))
        self.write("data.e06", b"another report\n")
        r = self.tamix("data", "-k")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.files(), ["data.bin", "data.e06", "sent.bin"])


class LogOnStandardInput(TamixTestCase):
    def parts(self):
        os.mkdir(self.path("tx"))
        self.write("tx/qsl.zip", data(12000, seed=9))
        self.assertEqual(self.tamix("qsl.zip", cwd=self.path("tx")).code, 0)
        return b"From dl0tmx\nSubject: qsl\n\n" + self.read("tx/qsl.p01") + self.read("tx/qsl.p02")

    def test_dash_reads_the_log_from_a_pipe(self):
        mail = self.parts()
        r = self.tamix("-", "-x", stdin=mail)
        self.assertEqual(r.code, 0, r.text)
        self.assertIn(b"\nScanning standard input for TAMIX-files.\n", r.out)
        self.assertNotIn(b"no such option", r.out)
        self.assertEqual(self.read("qsl.p01"), self.read("tx/qsl.p01"))
        self.assertEqual(self.tamix("qsl").code, 0)
        self.assertEqual(self.read("qsl.zip"), self.read("tx/qsl.zip"))
        # With a filter, as with a named log.
        os.remove(self.path("qsl.p01"))
        r = self.tamix("-", "-x", "p01", stdin=mail)
        self.assertIn(b"qsl.p02      ------ -----", r.out)

    def test_a_terminal_with_the_log_piped_in_never_waits_for_an_answer(self):
        mail = self.parts()
        self.write("inbox", mail)
        self.write("qsl.p01", b"an older copy\n")
        p = PtyRun([], self.dir, argv=["/bin/sh", "-c", "cat inbox | %s - -x" % TAMIX])
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertIn(b"Existing 'qsl.p01' overwritten with new file.", p.out)
        self.assertEqual(self.read("qsl.p01"), self.read("tx/qsl.p01"))


class HelpPager(TamixTestCase):
    PAUSE = b"Press RETURN to continue....\r"

    def test_no_page_runs_off_the_screen_at_the_fec_entry(self):
        for rows in (10, 14, 20, 25, 40, 57):
            with self.subTest(rows=rows):
                p = PtyRun([], self.dir, rows=rows)
                while b"73s." not in p.out:
                    before = p.out.count(self.PAUSE)
                    while p.out.count(self.PAUSE) == before and b"73s." not in p.out:
                        if p._read(5) is None:
                            break
                    if p.out.count(self.PAUSE) > before:
                        p.send(b" ", settle=0.05)
                self.assertEqual(p.wait(), 0)
                out = p.out.replace(b"\r\n", b"\n")
                for page in out.split(self.PAUSE)[1:]:
                    # The page and the prompt below it fill the screen; entry 30 holds two
                    # lines and counts as one, as it always has.
                    budget = rows - 1 + (b"Joining of err-files" in page)
                    if b"-fec 5" in page:
                        self.assertLessEqual(page.count(b"\n"), budget, page)


class InfoFilesOfOneName(TamixTestCase):
    def test_each_info_file_of_a_log_keeps_its_own_file(self):
        block = b" go_info. readme\n%s\n stop_info.\n"
        self.write("log.txt", b"noise\n" + block % b"first" + b"prompt>\n" + block % b"second"
                   + block % b"third")
        r = self.tamix("log.txt", "-x")
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn(b"overwritten", r.out)
        self.assertEqual([self.read(n) for n in ("readme", "readme_2", "readme_3")],
                         [b"first\r\n", b"second\r\n", b"third\r\n"])


class DemoMailboxSummary(unittest.TestCase):
    def test_a_converted_line_is_no_lost_line(self):
        import runpy
        import sys
        where = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "channel")
        if where not in sys.path:
            sys.path.append(where)
        # Run from its path: the name "mailbox" is also the standard library's.
        channel = runpy.run_path(os.path.join(where, "mailbox.py"))
        import random
        lines = [bytes(range(0xB0, 0xDB)) + b"data line %d" % n for n in range(20)]
        for seed in range(40):
            for eol in (b"\r\n", b"\n", b"\r", b"\r\r\n"):
                received = channel["finish_file"](random.Random(seed), lines[2:],
                                                  channel["Faults"](pad=0.5, convert=0.8), eol)
                got = channel["arrived_lines"](received)
                self.assertEqual([line in got for line in lines], [False] * 2 + [True] * 18)


class LinesCutAtAFixedWidth(TamixTestCase):
    def fold(self, width, name, into):
        with open(self.path(into, name), "wb") as out:
            subprocess.run(["fold", "-w", str(width), self.path("tx", name)], stdout=out,
                           check=True)

    def test_fold_cut_lines_are_joined_on_the_whole_road(self):
        os.mkdir(self.path("tx"))
        self.write("tx/data.bin", data(20000, seed=4))
        self.assertEqual(self.tamix("data.bin", cwd=self.path("tx")).code, 0)
        parts = ["data.p01", "data.p02", "data.p03"]
        for width in (64, 40, 30, 68):
            with self.subTest(width=width):
                rx = "rx%d" % width
                os.mkdir(self.path(rx))
                for part in parts:
                    self.fold(width, part, rx)
                r = self.tamix("data", cwd=self.path(rx))
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(b"Decoding successful! 'data.bin', 20000 bytes.", r.out)
                self.assertEqual(self.read(rx + "/data.bin"), self.read("tx/data.bin"))

    def test_a_join_that_fails_its_checks_is_no_line_and_the_road_goes_on(self):
        os.mkdir(self.path("tx"))
        os.mkdir(self.path("rx"))
        self.write("tx/data.bin", data(20000, seed=4))
        self.assertEqual(self.tamix("data.bin", cwd=self.path("tx")).code, 0)
        for part in ("data.p01", "data.p02", "data.p03"):
            self.fold(64, part, "rx")
        # In part 2 a cut line loses its second piece, and another one a character.
        with open(self.path("rx", "data.p02"), "rb") as f:
            lines = f.read().split(b"\n")
        cut = [i for i, line in enumerate(lines) if len(line) == 64]
        del lines[cut[5] + 1]
        at = cut[10] - 1
        lines[at] = lines[at][:10] + bytes([lines[at][10] ^ 0x01]) + lines[at][11:]
        self.write("rx/data.p02", b"\n".join(lines))
        r = self.tamix("data", cwd=self.path("rx"))
        self.assertEqual(r.code, 11, r.text)
        self.assertIn(b"\n2 lines corrupted, 0 lines rebuilt.\n", r.out)
        # The report and the correction file travel folded too.
        for where, name in (("rx", "data.err"),):
            os.rename(self.path(where, name), self.path("tx", "sent.err"))
            with open(self.path("tx", name), "wb") as out:
                subprocess.run(["fold", "-w", "40", self.path("tx", "sent.err")], stdout=out,
                               check=True)
        self.assertEqual(self.tamix("data.err", cwd=self.path("tx")).code, 0)
        self.fold(64, "data.cor", "rx")
        r = self.tamix("data.cor", cwd=self.path("rx"))
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), self.read("tx/data.bin"))


class TerminalBanner(TamixTestCase):
    def test_dumb_terminal_gets_no_escapes_and_other_locales_an_ascii_box(self):
        utf8_top = "\u2554".encode() + "\u2550".encode() * 52 + "\u2557".encode()
        cases = [
            ({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "dumb"}, utf8_top, False),
            ({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm"}, utf8_top, True),
            ({"LANG": "C", "LC_ALL": "C", "TERM": "xterm"}, b"+" + b"=" * 52 + b"+", True),
            ({"LANG": "C", "LC_ALL": "C", "TERM": "dumb"}, b"+" + b"=" * 52 + b"+", False),
        ]
        for env, top, colour in cases:
            with self.subTest(env=env):
                p = PtyRun(["nothing"], self.dir, env=env)
                self.assertEqual(p.wait(), 2)
                self.assertIn(top, p.out)
                self.assertEqual(b"\x1b[" in p.out, colour)


if __name__ == "__main__":
    unittest.main()
