"""The banner, the help text and its pager, run through the real binary."""

import re
import unittest

from tamix_cli import PtyRun, TamixTestCase

HELP_TAIL = (b"-y    Assume YES on all queries.\n"
             b"-fec 5  Add 5 recovery lines per 100 data lines of the file, in 'file.r01'\n"
             b"      ...: the receiver rebuilds as many lost lines (a lost part too) at once.\n\n"
             b"Names: a file travels under its short name (8.3, lower case) and, if that\n"
             b"  differs, with its whole name in part 1: 'Field Day log 2026.tar.gz' becomes\n"
             b"  field_da.p01 ... and is decoded as 'Field Day log 2026.tar.gz' again.\n"
             b"  Metafile, error report and correction files keep the short name\n"
             b"  (field_da.tmf, field_da.err, field_da.cor). Names over 60 chars are cut.\n\n"
             b"And do me a great favor: READ THE MANUAL, PLEASE! 73s.\n\n")
PLAIN_BANNER = b"\n[tm v2.10 (930427)]\n"
PAUSE = b"Press RETURN to continue....\r"


class HelpThroughPipe(TamixTestCase):
    def test_no_file_name_prints_plain_banner_and_help(self):
        for args in ([], ["-k"], ["-x"], ["-S", "30", "-ky"]):
            with self.subTest(args=args):
                r = self.tamix(*args)
                self.assertEqual(r.code, 0)
                # A mistyped option is named on a line of its own after the banner.
                named = b"'-ky': no such option, ignored.\n" if "-ky" in args else b""
                self.assertTrue(r.out.startswith(PLAIN_BANNER + named + b"\nCommands (more exact"))
                self.assertTrue(r.out.endswith(HELP_TAIL))
                self.assertNotIn(b"\x1b", r.out)
                self.assertNotIn(PAUSE, r.out)
                # 56 entries, one of which holds two lines; the banner adds two.
                self.assertEqual(r.out.count(b"\n"), 57 + 2 + named.count(b"\n"))
                self.assertEqual(self.files(), [])

    def test_help_entries_exactly(self):
        r = self.tamix()
        text = r.out[len(PLAIN_BANNER):].decode()
        self.assertIn("tamix file.err c:\\pr\\\n  Create correction file.", text)
        self.assertIn("  etc and add their contents to 'file.err' (automatic multiple join).\n"
                      "  Joining of err-files is necessary for producing collective cor-files.\n",
                      text)
        self.assertIn("  -sb 3000   Parts of roughly 3000 bytes (max 36000).\n", text)


class HelpInTerminal(TamixTestCase):
    def screen_after(self, args, rows, keys=2, env=None):
        p = PtyRun(args, self.dir, rows=rows, env=env)
        for _ in range(keys):
            p.expect(PAUSE)
            before = p.out.count(PAUSE)
            p.send(b" ")
            while p.out.count(PAUSE) == before and b"73s." not in p.out:
                p._read(1)
        self.assertEqual(p.wait(), 0)
        return p.out.replace(b"\r\n", b"\n")

    def test_box_banner_and_two_pauses_at_25_rows(self):
        out = self.screen_after([], rows=25, env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.assertTrue(out.startswith(b"\n\x1b[44;36;1m\xe2\x95\x94" + b"\xe2\x95\x90" * 52))
        self.assertIn(b"\x1b[44;37;1m     TAMIX - file converter for store & forward     ", out)
        self.assertTrue(out.endswith(b"\x1b[0m"))
        self.assertEqual(out.count(PAUSE), 2)
        first, second, rest = out.split(PAUSE)
        # The first pause follows entries 0 to 18, the second entries 19 to 42.
        self.assertTrue(first.endswith(b"(BBS file termination).\n"))
        self.assertTrue(second.startswith(b" " * 28 + b"\r  -j         Join"))
        self.assertTrue(second.endswith(b"-p    Use Packet line separator CR for encoded files. "
                                        b"Should be used,\n"))
        self.assertTrue(rest.startswith(b" " * 28 + b"\r      when uploading"))

    def test_ascii_box_outside_utf8_and_no_colour(self):
        # Code page 437 bytes would show as garbage on a terminal of any other locale.
        for env in ({"LANG": "C", "LC_ALL": "C", "NO_COLOR": "1"},
                    {"LANG": "C.UTF-8", "LC_ALL": "C", "TERM": "dumb"},
                    {"LANG": "en_US.ISO-8859-1", "LC_ALL": "", "NO_COLOR": "1"}):
            with self.subTest(env=env):
                out = self.screen_after([], rows=25, env=env)
                self.assertTrue(out.startswith(b"\n+" + b"=" * 52 + b"+\n|     TAMIX"), out[:80])
                self.assertIn(b"\n+" + b"=" * 52 + b"+\n", out[60:])
                self.assertNotIn(b"\x1b", out)
                self.assertFalse(any(b >= 0x80 for b in out))

    def test_assume_yes_never_pauses(self):
        p = PtyRun(["-y"], self.dir, rows=25)
        self.assertEqual(p.wait(), 0)
        self.assertNotIn(PAUSE, p.out)
        self.assertIn(b"73s.", p.out)

    def test_small_screen_never_pauses(self):
        p = PtyRun([], self.dir, rows=5)
        self.assertEqual(p.wait(), 0)
        self.assertNotIn(PAUSE, p.out)

    def test_end_of_input_at_a_pause_goes_on(self):
        p = PtyRun([], self.dir, rows=25)
        p.expect(PAUSE)
        p.close_input()
        p.expect(PAUSE + b" " * 28)
        p.close_input()
        self.assertEqual(p.wait(), 0)


class Dispatch(TamixTestCase):
    def test_headings_show_the_operation(self):
        self.write("exists", b"some data\n")
        cases = [
            (["exists"], b"Encoding..."),
            (["nothing"], b"'nothing.tmx or nothing.p01': Can't open."),
            (["nothing.p01"], b"'nothing.tmx or nothing.p01': Can't open."),
            (["nothing.tmf"], b"Recreating error report"),
            (["log.x"], b"TAMIX file extractor"),
            # The file named is the one missing, not the metafile it would go into.
            (["nothing.cor"], b"'nothing.cor': Can't open."),
            (["nothing.p03", "-c"], b"'nothing.p03': Can't open."),
            (["nothing.err", "other.err", "-j"], b"'nothing.err': Can't open."),
            (["nothing.err"], b"'nothing.err': Can't open."),
        ]
        for args, heading in cases:
            with self.subTest(args=args):
                r = self.tamix(*args)
                self.assertIn(heading, r.out)


if __name__ == "__main__":
    unittest.main()
