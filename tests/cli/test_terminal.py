"""What a person sees: no carriage-return lines in plain output, and on a real terminal
screen the progress lines and the status table overwrite each other cleanly."""

import os
import shutil
import subprocess
import time
import unittest

from tamix_cli import posix_only, TAMIX, TamixTestCase


def damage(path, lost=(), changed=()):
    """Drops the data lines numbered in lost and changes one character of those in changed
    (line 0 is the header)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    for n in changed:
        line = bytearray(lines[n + 1])
        line[10] = 0x21 if line[10] != 0x21 else 0x22
        lines[n + 1] = bytes(line)
    lines = [l for i, l in enumerate(lines) if i - 1 not in lost]
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines))


class PlainOutput(TamixTestCase):
    def test_no_operation_prints_a_carriage_return_line(self):
        os.mkdir(self.path("tx"))
        os.mkdir(self.path("rx"))
        source = bytes(range(256)) * 80
        self.write("tx/file.bin", source)
        runs = [self.tamix("file.bin", "-sp", "3", "-#", cwd=self.path("tx"))]
        for part in ("file.p01", "file.p02", "file.p03"):
            shutil.copy(self.path("tx", part), self.path("rx", part))
        damage(self.path("rx", "file.p02"), lost=(3, 4), changed=(7,))
        runs.append(self.tamix("file", cwd=self.path("rx")))
        self.assertEqual(runs[-1].code, 11, runs[-1].text)
        runs.append(self.tamix("file.tmf", cwd=self.path("rx")))
        shutil.copy(self.path("rx", "file.err"), self.path("rx", "copy.err"))
        runs.append(self.tamix("file.err", "copy.err", "-j", cwd=self.path("rx")))
        shutil.copy(self.path("rx", "file.err"), self.path("tx", "file.err"))
        runs.append(self.tamix("file.err", cwd=self.path("tx")))
        shutil.copy(self.path("tx", "file.cor"), self.path("rx", "file.cor"))
        os.mkdir(self.path("ex"))
        self.write("ex/file.log", b"noise\r\n" + self.read("tx/file.cor"))
        runs.append(self.tamix("file.log", "-x", cwd=self.path("ex")))
        self.assertTrue(os.path.exists(self.path("ex", "file.cor")), runs[-1].text)
        runs.append(self.tamix("file.cor", "-k", cwd=self.path("rx")))
        self.assertEqual(runs[-1].code, 0, runs[-1].text)
        self.assertEqual(self.read("rx/file.bin"), source)
        for r in runs:
            self.assertNotIn(b"\r", r.out, r.text)
            self.assertNotIn(b"\x1b", r.out, r.text)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@posix_only("pseudo-terminals (tmux)")
class TerminalScreen(TamixTestCase):
    """Runs tamix in a tmux window of 80 x 30 and reads the screen as a person sees it."""

    def screen(self, args, cwd, env=None):
        session = f"tamix-test-{os.getpid()}-{time.monotonic_ns()}"
        command = " ".join(["env", "TZ=UTC", *[f"{k}={v}" for k, v in (env or {}).items()],
                            TAMIX, *args, ";", "echo", "EXIT=$?", ";", "sleep", "30"])
        subprocess.run(["tmux", "-f", "/dev/null", "new-session", "-d", "-s", session, "-x", "80",
                        "-y", "30", "-c", cwd, command], check=True)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session],
                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        text = ""
        while time.time() < deadline:
            text = subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                  stdout=subprocess.PIPE, check=True).stdout.decode("utf-8",
                                                                                     "replace")
            if "EXIT=" in text:
                return text
            time.sleep(0.1)
        self.fail("tamix did not finish:\n" + text)

    def test_encoding_progress_gives_way_to_the_files_written(self):
        self.write("file.bin", bytes(range(256)) * 100)
        cases = [
            (["file.bin", "-sp", "3"], ["Encoded 'file.p01' through 'file.p03'."]),
            # A progress line longer than the line that takes its place leaves nothing behind.
            (["file.bin", "-sp", "3", "-fec", "10", "-y"],
             ["Encoded 'file.p01' through 'file.p03'.",
              "Recovery files 'file.r01' through 'file.r03': 42 recovery lines."]),
            (["file.bin", "-s", "0", "-j", "-y"], ["Encoded into 'file.upl'."]),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                for name in self.files():
                    if name != "file.bin":
                        os.remove(self.path(name))
                text = self.screen(args, self.dir, env={"LANG": "C.UTF-8"})
                lines = [l.rstrip() for l in text.splitlines()]
                at = lines.index(shown[0])
                self.assertEqual(lines[at - 1:at + len(shown)], [""] + shown)
                self.assertNotIn("Writing", text)
                self.assertIn("Encoding successful!", lines)
                self.assertIn("EXIT=0", lines)
                self.assertIn("\u2554" + "\u2550" * 52 + "\u2557", lines)

    def test_kill_switch_shows_every_file_deleted(self):
        os.mkdir(self.path("tx"))
        self.write("tx/file.bin", bytes(range(256)) * 100)
        self.tamix("file.bin", "-sp", "3", cwd=self.path("tx"))
        for part in ("file.p01", "file.p02", "file.p03"):
            shutil.copy(self.path("tx", part), self.path(part))
        self.write("file.err", b"old report\n")
        text = self.screen(["file", "-k"], self.dir)
        lines = [l.rstrip() for l in text.splitlines()]
        self.assertIn("EXIT=0", lines)
        at = lines.index("Deleting: file.p01")
        self.assertEqual(lines[at:at + 4], ["Deleting: file.p01", "Deleting: file.p02",
                                            "Deleting: file.p03", "Deleting: file.err"])

    def test_decoding_status_table_keeps_its_last_row(self):
        os.mkdir(self.path("tx"))
        self.write("tx/file.bin", bytes(range(256)) * 100)
        self.tamix("file.bin", "-sp", "3", cwd=self.path("tx"))
        for part in ("file.p01", "file.p02", "file.p03"):
            shutil.copy(self.path("tx", part), self.path(part))
        damage(self.path("file.p02"), lost=(5,), changed=(9, 10))
        text = self.screen(["file"], self.dir)
        lines = [l.rstrip() for l in text.splitlines()]
        head = lines.index("File         Pt# of# Errors Rebuilt   Status")
        self.assertEqual(lines[head + 1], "file.p03       3   3      1       2   done...")
        self.assertIn("Decoding of 'file.bin' not successful.", lines)
        self.assertIn("EXIT=11", lines)


if __name__ == "__main__":
    unittest.main()
