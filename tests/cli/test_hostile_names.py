"""Names taken from received files (part-file headers, error reports, correction files, index
info, logs) never create, open or delete a file outside the current directory."""

import os
import shutil
import tempfile
import unittest

from line_code import framing_line
from tamix_cli import TamixTestCase

ESCAPE = f"/tmp/tamix-escape-{os.getpid()}"
HOSTILE = ["../up.bin", "../../x", ESCAPE[:12], "a\x01\x1b[2J.b", ".hidden", "AUX/..",
           "\xff\xfe.\x7f"]


class HostileNames(TamixTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.path("work")
        os.mkdir(self.work)
        self.addCleanup(lambda: os.path.exists(ESCAPE) and os.remove(ESCAPE))

    def assert_contained(self):
        self.assertEqual(os.listdir(self.dir), ["work"])
        self.assertFalse(os.path.exists(ESCAPE))
        for name in os.listdir(self.work):
            self.assertFalse(name.startswith("."), name)
            self.assertTrue(all(0x20 < ord(c) < 0x7F for c in name), repr(name))

    def encoded(self, size=3000):
        self.write("work/x.bin", bytes(range(256)) * (size // 256) + b"tail")
        self.assertEqual(self.tamix("x.bin", cwd=self.work).code, 0)
        os.remove(self.path("work", "x.bin"))
        return self.read("work/x.tmx").split(b"\r\n")

    def test_part_file_headers(self):
        lines = self.encoded()
        for name in HOSTILE + ["n" * 40]:
            with self.subTest(name=name):
                field = name.encode("latin-1")
                text = lines[0][:19] + field.ljust(12) + lines[0][31:66]
                if len(field) > 12:
                    text = lines[0][:19] + field + lines[0][31:66]
                header = framing_line(text) if len(field) <= 12 else text + b"!!!"
                self.write("work/x.tmx", b"\r\n".join([header] + lines[1:]))
                r = self.tamix("x", cwd=self.work)
                self.assertIn(r.code, (0, 5, 9), r.text)
                self.assert_contained()
                for f in os.listdir(self.work):
                    if f != "x.tmx":
                        os.remove(os.path.join(self.work, f))

    def report(self, name, lines_per_part="03D"):
        return (f" go_text. X.ERR\r\nTAMIX error report: {name} {lines_per_part} 3076\r\n"
                f"01\r\n002 FFF\r\n[0]\r\n00\r\n________\r\n stop_text.\r\n").encode("latin-1")

    def test_error_reports_name_no_file_outside(self):
        outside = tempfile.mkdtemp(prefix="tamix-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        with open(os.path.join(outside, "secret.bin"), "wb") as f:
            f.write(b"s" * 3076)
        for name in HOSTILE + [f"{outside}/secret.bin"[:12], "../secret.bin"]:
            with self.subTest(name=name):
                self.write("work/x.err", self.report(name))
                r = self.tamix("x.err", cwd=self.work)
                self.assertNotEqual(r.code, 0, r.text)  # no such file inside: nothing sent
                self.assertNotIn(b"Compiled correction", r.out)
                self.assertEqual(sorted(os.listdir(self.work)), ["x.err"])
                self.assert_contained()

    def test_correction_files_and_index_info(self):
        lines = self.encoded()
        del lines[3]
        self.write("work/x.tmx", b"\r\n".join(lines))
        self.assertEqual(self.tamix("x", cwd=self.work).code, 11)
        meta = self.read("work/x.tmf")
        for name in HOSTILE:
            with self.subTest(name=name):
                # The trailer's short name as a foreign metafile would carry it.
                length = int.from_bytes(meta[-4:], "little")
                tail = meta[length:]
                rest = tail[tail.index(b"\n", 12) + 1:]
                forged = meta[:length] + b"TAMIX-index\n" + name.encode("latin-1") + b"\n" + rest
                self.write("work/y.tmf", forged)
                r = self.tamix("y.tmf", cwd=self.work)
                self.assertIn(r.code, (0, 7), r.text)
                self.assert_contained()
                for f in os.listdir(self.work):
                    if f.endswith(".err") and f != "x.err":
                        os.remove(os.path.join(self.work, f))

    def test_logs(self):
        lines = self.encoded()
        log = b""
        for name in HOSTILE + ["z" * 200]:
            field = name.encode("latin-1")
            log += b" go_tm. 001 of 001 " + field + b" 0003076\r\n" + b"\r\n".join(lines[1:3])
            log += b"\r\n go_text. " + field + b".ERR\r\nTAMIX error report\r\n stop_text.\r\n"
            log += b" go_info. " + field + b"\r\nhello\r\n stop_info.\r\n"
        self.write("work/log.txt", log)
        os.remove(self.path("work", "x.tmx"))
        r = self.tamix("log.txt", "-x", cwd=self.work)
        self.assertEqual(r.code, 0, r.text)
        self.assert_contained()


if __name__ == "__main__":
    unittest.main()
