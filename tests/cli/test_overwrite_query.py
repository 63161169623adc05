"""The overwrite query of the real binary in a pseudo-terminal: the answers y, n and a, ignored
keys, new names, the end of input, and the notice when nobody can be asked."""

import os
import pty
import subprocess

from tamix_cli import posix_only, PtyRun, TAMIX, TamixTestCase

QUESTION = b"Outputfile '%s' already exists, overwrite? [y/n/a] "
NOTICE = b"\a\nExisting '%s' overwritten with new file.\n"
NEW_NAME = b"no\r\nEnter new name (max 12 chars)\r\nor simply press ENTER to break : "


class OverwriteQuery(TamixTestCase):
    def setUp(self):
        super().setUp()
        self.data = os.urandom(20000)
        self.write("file.txt", self.data)

    def encoded(self, *args):
        result = self.tamix("file.txt", *args)
        self.assertEqual(result.code, 0, result.text)
        parts = {name: self.read(name) for name in self.files() if name.startswith("file.p")}
        for name in parts:
            os.remove(self.path(name))
        return parts

    def only_old(self, name):
        """Leaves file.txt and one old file called name."""
        for other in self.files():
            if other != "file.txt":
                os.remove(self.path(other))
        self.write(name, b"old part")

    def test_yes_in_either_case_and_ignored_keys(self):
        expected = self.encoded()
        for keys in (b"y", b"Y", b"q7 \x1by"):
            with self.subTest(keys=keys):
                self.only_old("file.p02")
                run = PtyRun(["file.txt"], self.dir)
                run.expect(QUESTION % b"file.p02")
                for key in keys:
                    run.send(bytes([key]), settle=0.1)
                self.assertEqual(run.wait(), 0, run.text)
                self.assertEqual(run.out.count(b"overwrite?"), 1)
                self.assertIn(QUESTION % b"file.p02" + b"yes\r\n", run.out)
                self.assertEqual(self.read("file.p02"), expected["file.p02"])

    def test_no_breaks_and_leaves_the_file(self):
        for key in (b"n", b"N"):
            with self.subTest(key=key):
                self.only_old("file.p02")
                run = PtyRun(["file.txt", "-#"], self.dir)
                run.expect(QUESTION % b"file.p02")
                run.send(key)
                self.assertEqual(run.wait(), 10)
                self.assertTrue(run.out.replace(b"\x1b[0m", b"").endswith(
                    QUESTION % b"file.p02" + b"no\r\nBreak.\r\n"), run.out)
                self.assertEqual(self.read("file.p02"), b"old part")
                self.assertNotIn("file.p03", self.files())
                self.assertNotIn("tamix.fls", self.files())

    def test_always_asks_no_more(self):
        expected = self.encoded()
        for name in expected:
            self.write(name, b"old")
        run = PtyRun(["file.txt"], self.dir)
        run.expect(QUESTION % b"file.p01")
        run.send(b"a")
        self.assertEqual(run.wait(), 0, run.text)
        self.assertEqual(run.out.count(b"overwrite?"), 1)
        self.assertIn(b"[y/n/a] always\r\n", run.out)
        for name in ("file.p02", "file.p03"):
            self.assertIn((NOTICE % name.encode()).replace(b"\n", b"\r\n"), run.out)
        for name, data in expected.items():
            self.assertEqual(self.read(name), data)

    @posix_only("pseudo-terminals")
    def test_end_of_input_is_a_break(self):
        self.write("file.p01", b"old part")
        master, slave = pty.openpty()
        proc = subprocess.Popen([TAMIX, "file.txt"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=slave)
        os.close(slave)
        out = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            out += data
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), 10)
        self.assertIn(QUESTION % b"file.p01" + b"\r\nBreak.\r\n", out)
        self.assertEqual(self.read("file.p01"), b"old part")

    def test_nobody_to_ask(self):
        self.write("file.p01", b"old part")
        result = self.tamix("file.txt")
        self.assertEqual(result.code, 0, result.text)
        self.assertIn(NOTICE % b"file.p01", result.out)
        self.assertNotIn(b"overwrite?", result.out)

        self.write("file.p01", b"old part")
        run = PtyRun(["file.txt", "-Y"], self.dir)
        self.assertEqual(run.wait(), 0)
        self.assertIn((NOTICE % b"file.p01").replace(b"\n", b"\r\n"), run.out)
        self.assertNotIn(b"overwrite?", run.out)


class NewNames(TamixTestCase):
    """The decoder offers a new name for a decoded file that exists."""

    def setUp(self):
        super().setUp()
        self.data = os.urandom(5000)
        self.write("file.txt", self.data)
        self.assertEqual(self.tamix("file.txt").code, 0)
        self.write("file.txt", b"keep me")

    def test_a_new_name(self):
        run = PtyRun(["file.tmx"], self.dir)
        run.expect(QUESTION % b"file.txt")
        run.send(b"n")
        run.expect(NEW_NAME)
        run.send(b"decoded.bin\r")
        self.assertEqual(run.wait(), 0, run.text)
        self.assertEqual(self.read("decoded.bin"), self.data)
        self.assertEqual(self.read("file.txt"), b"keep me")

    def test_a_new_name_that_exists_is_asked_about_again(self):
        self.write("other.txt", b"me too")
        run = PtyRun(["file.tmx"], self.dir)
        run.expect(QUESTION % b"file.txt")
        run.send(b"n")
        run.expect(NEW_NAME)
        run.send(b"other.txt\r")
        run.expect(QUESTION % b"other.txt")
        run.send(b"y")
        self.assertEqual(run.wait(), 0, run.text)
        self.assertEqual(self.read("other.txt"), self.data)
        self.assertEqual(self.read("file.txt"), b"keep me")

    def test_enter_alone_breaks(self):
        run = PtyRun(["file.tmx"], self.dir)
        run.expect(QUESTION % b"file.txt")
        run.send(b"n")
        run.expect(NEW_NAME)
        run.send(b"\r")
        self.assertEqual(run.wait(), 10)
        self.assertIn(NEW_NAME + b"\r\nBreak.\r\n", run.out)
        self.assertEqual(self.read("file.txt"), b"keep me")


if __name__ == "__main__":
    import unittest
    unittest.main()
