"""Extracting files from a terminal log: real part files, reports and correction files
cut out of noise with any line ends, then decoded and joined; the table, the filter, the
overwrite query, and logs that try to write elsewhere."""

import os
import random
import re
import shutil
import unittest

import line_code

from tamix_cli import PtyRun, TamixTestCase
from test_join import after_banner

HEAD = b"File         Length Lines\n------------ ------ -----\n"


def scanning(log):
    return (b"\n--------------------\nTAMIX file extractor\n--------------------\n"
            b"\nScanning '" + log.encode() + b"' for TAMIX-files.\n\n" + HEAD)


def row(name, data, terminated=True):
    """The table row of an extracted file with CR LF line ends; a line is counted once,
    however long it is."""
    *ended, last = data.split(b"\r\n")
    lines = len(ended) + (1 if last else 0)
    return b"%-12s %6d %5d%s\n" % (name.encode(), len(data), lines, b"" if terminated else b" -")


def total(*files):
    return b"------------ ====== -----\n      Total: %6d\n\nAll done!\n" % sum(map(len, files))


def with_ends(data, end):
    return data.replace(b"\r\n", end)


class ExtractTest(TamixTestCase):
    def setUp(self):
        super().setUp()
        for sub in ("tx", "rx", "rx1", "rx2"):
            os.mkdir(self.path(sub))

    def at(self, sub, *args, **kw):
        return self.tamix(*args, cwd=self.path(sub), **kw)

    def encode(self, name, data, *options):
        self.write(os.path.join("tx", name), data)
        r = self.at("tx", name, *options)
        self.assertEqual(r.code, 0, r.text)

    def sent(self, name):
        return self.read(os.path.join("tx", name))

    def extract(self, sub, log, *args):
        self.write(os.path.join(sub, "log"), log)
        r = self.at(sub, "-X", "log", *args)
        self.assertEqual(r.code, 0, r.text)
        return after_banner(r.out)

    def test_parts_out_of_noise_decode(self):
        source = bytes((i * 37 + (i >> 9)) & 0xFF for i in range(20000))
        self.encode("data.bin", source, "-SB", "4000")
        self.encode("note.txt", b"a short note\r\n" * 20)
        parts = [self.sent("data.p%02x" % n) for n in range(1, 7)]
        info = b"Files of this week:\r\n" + b"x" * 100 + b"\r\n"
        log = (b"*** Connected to DB0ABC\r\nMsg 4711 from DL1XYZ\r\n" + parts[0]
               + b"\r\n=>\r\n" + with_ends(parts[1], b"\n") + b"noise\n"
               + with_ends(parts[2], b"\r") + parts[3][1:]  # the header lost its blank
               + b" stop_ outside any file\r\n" + parts[4] + parts[5]
               + b" go_info. INDEX.TXT\r\n" + info + b" stop_info.\r\n"
               + b"\r\n" + self.sent("note.tmx") + b"*** Disconnected\r\n")
        out = self.extract("rx", log)
        names = ["data.p%02x" % n for n in range(1, 7)]
        self.assertEqual(out, scanning("log")
                         + b"".join(row(n, p) for n, p in zip(names, parts))
                         + row("index.txt", info) + row("note.tmx", self.sent("note.tmx"))
                         + total(*parts, info, self.sent("note.tmx")))
        for name, data in zip(names, parts):
            self.assertEqual(self.read(os.path.join("rx", name)), data, name)
        self.assertEqual(self.read("rx/index.txt"), info)
        r = self.at("rx", "data")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), source)
        r = self.at("rx", "note")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/note.txt"), b"a short note\r\n" * 20)

    def test_parts_with_cr_separator(self):
        self.encode("data.bin", bytes(range(256)) * 40, "-SB", "4000", "-P")
        names = sorted(n for n in os.listdir(self.path("tx")) if n.startswith("data.p"))
        self.assertGreater(len(names), 1)
        crlf = [self.sent(n).replace(b"\r", b"\r\n") for n in names]
        out = self.extract("rx", b"".join(self.sent(n) for n in names))
        self.assertEqual(out, scanning("log") + b"".join(map(row, names, crlf)) + total(*crlf))
        r = self.at("rx", "data")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), bytes(range(256)) * 40)

    def test_cut_off_and_open_files(self):
        self.encode("data.bin", bytes(9000), "-SB", "4000")
        p1, p2, p3 = (self.sent("data.p%02x" % n) for n in (1, 2, 3))
        cut1 = p1[:p1.rindex(b" stop_tm.")]  # no footer: the next header ends it
        cut3 = p3[:p3.rindex(b" stop_tm.")]  # still open at the end of the log
        out = self.extract("rx", cut1 + p2 + cut3)
        self.assertEqual(out, scanning("log") + row("data.p01", cut1, False) + row("data.p02", p2)
                         + row("data.p03", cut3, False) + total(cut1, p2, cut3))
        self.assertEqual(self.read("rx/data.p01"), cut1)
        self.assertEqual(self.read("rx/data.p03"), cut3)

    def lose_lines(self, sub, cuts):
        """Gives receiver sub the part files of tx with the named lines lost; decodes there."""
        for name in sorted(os.listdir(self.path("tx"))):
            if re.fullmatch(r"data\.p[0-9a-f]{2}", name):
                lines = self.sent(name).split(b"\r\n")
                for index in sorted(cuts.get(name, []), reverse=True):
                    del lines[index]
                self.write(os.path.join(sub, name), b"\r\n".join(lines))
        r = self.at(sub, "data")
        self.assertEqual(r.code, 11, r.text)
        return self.read(os.path.join(sub, "data.err"))

    def test_reports_and_corrections(self):
        source = bytes((i * 11) & 0xFF for i in range(12000))
        self.encode("data.bin", source, "-SB", "4000")
        first = self.lose_lines("rx1", {"data.p01": [4, 5]})
        second = self.lose_lines("rx2", {"data.p03": [9]})
        # The sender gets both reports in one log, joins them and sends the corrections.
        out = self.extract("tx", b"Msg 1\r\n" + first + b"Msg 2\n" + with_ends(second, b"\n"))
        self.assertEqual(out, scanning("log") + row("data.err", first) + row("data.e01", second)
                         + total(first, second))
        self.assertEqual(self.sent("data.e01"), second)
        r = self.at("tx", "-J", "data.err")
        self.assertEqual(r.code, 0, r.text)
        r = self.at("tx", "data.err")
        self.assertEqual(r.code, 0, r.text)
        correction = self.sent("data.cor")
        # A receiver with a report of its own on disk numbers the ones in the log.
        out = self.extract("rx1", first + correction + first + correction)
        self.assertEqual(out, scanning("log") + row("data.e01", first) + row("data.cor", correction)
                         + row("data.e02", first) + row("data.c01", correction)
                         + total(first, correction, first, correction))
        self.assertEqual(self.read("rx1/data.c01"), correction)
        r = self.at("rx1", "data.cor")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx1/data.bin"), source)

    def test_filter_and_dispatch_by_extension(self):
        self.encode("foo.txt", b"foo\r\n" * 10)
        self.encode("bar.txt", b"bar\r\n" * 10)
        foo, bar = self.sent("foo.tmx"), self.sent("bar.tmx")
        self.write("rx/session.x", bar + foo)
        r = self.at("rx", "session.x", "FOO")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(after_banner(r.out), scanning("session.x")
                         + b"bar.tmx      ------ -----\n" + row("foo.tmx", foo) + total(foo))
        self.assertEqual(sorted(os.listdir(self.path("rx"))), ["foo.tmx", "session.x"])
        out = self.extract("rx1", bar, "baz")
        self.assertEqual(out, scanning("log") + b"bar.tmx      ------ -----\n"
                         + b"No matching files found....\n")
        self.assertEqual(self.extract("rx2", b"nothing\r\n"),
                         scanning("log") + b"No files found....\n")

    def test_names_as_typed_and_never_two_in_one_file(self):
        def info(token, text):
            return b" go_info. " + token + b"\r\n" + text + b"\r\n stop_info.\r\n"

        cases = [
            ("no cut to 8.3", [(b"CHANGELOG1", b"one"), (b"CHANGELOG2", b"two"),
                               (b"MY.NOTES.TXT", b"three")],
             ["changelog1", "changelog2", "my_notes.txt"]),
            ("one name in two cases", [(b"README", b"one"), (b"readme", b"two"),
                                       (b"ReadMe", b"three")],
             ["readme", "readme_2", "readme_3"]),
            ("unsafe characters alike", [(b"A+B.TXT", b"one"), (b"A_B.TXT", b"two")],
             ["a_b.txt", "a_b_2.txt"]),
            # Two info files of one name are two files, as two reports would be.
            ("the same name twice", [(b"NOTE", b"one"), (b"NOTE", b"two")], ["note", "note_2"]),
        ]
        for what, files, names in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("rx"))
                os.mkdir(self.path("rx"))
                self.extract("rx", b"".join(info(token, text) for token, text in files))
                self.assertEqual(sorted(os.listdir(self.path("rx"))), sorted(names + ["log"]))
                if len(names) == len(files):
                    for name, (_, text) in zip(names, files):
                        self.assertEqual(self.read(os.path.join("rx", name)), text + b"\r\n")
                else:
                    self.assertEqual(self.read(os.path.join("rx", names[0])),
                                     files[-1][1] + b"\r\n")

    def test_two_sources_with_one_stem_in_one_log(self):
        bin_source = bytes((i * 7) & 0xFF for i in range(8000))
        txt_source = bytes((i * 13) & 0xFF for i in range(12000))
        self.encode("data.bin", bin_source, "-SB", "4000")  # 3 parts
        bin_parts = [self.sent("data.p%02x" % n) for n in (1, 2, 3)]
        for n in (1, 2, 3):
            os.remove(self.path("tx", "data.p%02x" % n))
        self.encode("data.txt", txt_source, "-SB", "4000")  # 4 parts
        txt_parts = [self.sent("data.p%02x" % n) for n in (1, 2, 3, 4)]
        # The parts of both files, interleaved as a mailbox may list them.
        log = (bin_parts[0] + txt_parts[0] + bin_parts[1] + txt_parts[1] + txt_parts[2]
               + bin_parts[2] + txt_parts[3])
        out = self.extract("rx", log)
        self.assertEqual(out, scanning("log") + row("data.p01", bin_parts[0])
                         + row("data_2.p01", txt_parts[0]) + row("data.p02", bin_parts[1])
                         + row("data_2.p02", txt_parts[1]) + row("data_2.p03", txt_parts[2])
                         + row("data.p03", bin_parts[2]) + row("data_2.p04", txt_parts[3])
                         + total(*bin_parts, *txt_parts))
        r = self.at("rx", "data")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.bin"), bin_source)
        r = self.at("rx", "data_2")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/data.txt"), txt_source)

    def test_hostile_logs_stay_in_the_directory(self):
        log = (b" go_text. ../../up.ERR\r\nx\r\n stop_text.\r\n"
               b" go_text. /tmp/abs.COR\r\nx\r\n"
               b" go_info. ../..\r\nx\r\n"
               b" go_info. .bashrc\r\nx\r\n"
               # A header must pass its checks to start a file; its name is still hostile.
               + line_code.framing_line(b" go_tm. 001 of 002 ../../../../etc/x 0000100 0040 008 "
                                        b"\xb0\xb1\xb2\xdb?") + b"\r\nx\r\n"
               b" go_tm. 001 of 002 ../../../../etc/y 0000100 0040 008\r\nx\r\n"
               b" go_tm. 1 of\r\n"
               b" go_info. \x1b[2J\x07\r\n"
               b" go_info. " + b"A" * 500 + b"\r\n")
        out = self.extract("rx", log)
        self.assertIn(b"All done!", out)
        self.assertEqual(sorted(os.listdir(self.path("rx"))),
                         ["_.bashrc", "__2j_", "____", "________.p01", "______up.err",
                          "_tmp_abs.cor", "aaaaaaaaaaaa", "log"])
        rng = random.Random(5)
        for _ in range(10):
            noise = bytes(rng.randrange(256) for _ in range(20000))
            noise = noise.replace(b"\x01", b"\r\n go_").replace(b"\x02", b"\n go_info. ../")
            self.extract("rx1", noise)
        self.assertEqual(sorted(os.listdir(self.dir)), ["rx", "rx1", "rx2", "tx"])

    def test_overwrite_query_in_a_terminal(self):
        self.encode("foo.txt", b"foo\r\n" * 10)
        foo = self.sent("foo.tmx")
        self.write("rx/log", foo + foo)
        self.write("rx/foo.tmx", b"keep me")
        run = PtyRun(["-X", "log"], self.path("rx"))
        run.expect(b"overwrite? [y/n/a] ")
        run.send(b"n")
        run.expect(b"press ENTER to break : ")
        run.send(b"other.tmx\r")
        run.expect(b"overwrite? [y/n/a] ")  # the second copy meets foo.tmx again
        run.send(b"n")
        run.expect(b"press ENTER to break : ")
        run.send(b"\r")
        self.assertEqual(run.wait(), 10)
        self.assertEqual(self.read("rx/foo.tmx"), b"keep me")
        self.assertEqual(self.read("rx/other.tmx"), foo)
        text = run.out.replace(b"\r\n", b"\n")
        self.assertIn(b"\n" + HEAD + row("other.tmx", foo), text)
        self.assertIn(b"or simply press ENTER to break : \nBreak.\n", text)


if __name__ == "__main__":
    unittest.main()
