"""Signals in a real pseudo-terminal: Ctrl-C at the encoder's and the decoder's overwrite
question and at the help pager, SIGTERM and SIGHUP in the middle of decoding the largest
file, and a reader of standard output that has gone while the corrector writes. Each ends
the run as a break does (terminal mode restored, unfinished outputs removed,
nothing in the way of the next run), and the run ends by the signal itself."""

import glob
import os
import signal
import termios
import time
import unittest

from tamix_cli import ON_WINDOWS, posix_only, PtyRun, TAMIX, TamixTestCase

QUESTION = b"overwrite? [y/n/a] "
LARGEST = 8_094_720  # 255 parts of 512 lines of 62 bytes


def fresh_terminal_mode():
    """The mode of a pseudo-terminal nobody has touched."""
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def local_flags(mode):
    return mode[3] & (termios.ECHO | termios.ICANON)


class CtrlC(TamixTestCase):
    def setUp(self):
        super().setUp()
        self.data = os.urandom(20000)
        self.write("file.txt", self.data)

    def interrupt_at(self, args, prompt):
        run = PtyRun(args, self.dir)
        run.expect(prompt)
        time.sleep(0.2)
        self.assertEqual(local_flags(termios.tcgetattr(run.fd)), 0, "no key is being read")
        run.send(b"\x03")
        self.assertEqual(run.wait(), -signal.SIGINT, run.text)
        self.assertEqual(termios.tcgetattr(run.fd), fresh_terminal_mode())
        self.assertEqual(glob.glob(self.path("*.unfinished")), [])
        return run

    def test_at_the_encoders_question(self):
        self.write("file.p02", b"old part")
        self.interrupt_at(["file.txt"], QUESTION)
        # Part 1 was finished but not yet in place: it goes like the unfinished one.
        self.assertEqual(self.files(), ["file.p02", "file.txt"])
        self.assertEqual(self.read("file.p02"), b"old part")
        self.assertEqual(self.tamix("file.txt").code, 0)
        self.assertEqual(self.files(), ["file.p01", "file.p02", "file.p03", "file.txt"])

    def test_at_the_decoders_question(self):
        self.assertEqual(self.tamix("file.txt", "-sp", "2").code, 0)
        self.write("file.txt", b"keep me")
        self.interrupt_at(["file"], QUESTION)
        self.assertEqual(self.files(), ["file.p01", "file.p02", "file.txt"])
        self.assertEqual(self.read("file.txt"), b"keep me")
        self.assertEqual(self.tamix("file").code, 0)
        self.assertEqual(self.read("file.txt"), self.data)

    def test_at_the_pager(self):
        self.interrupt_at([], b"Press RETURN to continue....")

    def test_a_shell_sees_the_signal_and_a_sane_terminal(self):
        self.write("file.p01", b"old part")
        script = f'trap : INT; "{TAMIX}" file.txt; echo "status=$?"; stty -a'
        run = PtyRun([], self.dir, argv=["/bin/sh", "-c", script])
        run.expect(QUESTION)
        run.send(b"\x03")
        run.wait()
        self.assertIn(b"status=130", run.out)
        stty = run.out[run.out.index(b"status=130"):]
        self.assertRegex(stty, rb"[\s;]icanon[\s;]")
        self.assertRegex(stty, rb"[\s;]echo[\s;]")
        self.assertEqual(self.read("file.p01"), b"old part")


class TerminatedMidDecode(TamixTestCase):
    """The largest file, with one character changed in many lines so that the status table
    fills the terminal: the run stops in write() once nobody reads the terminal, in the
    middle of its metafile, and is signalled there."""

    @classmethod
    def setUpClass(cls):
        import random
        import shutil
        import tempfile
        from tamix_cli import run
        cls.work = tempfile.mkdtemp(prefix="tamix-signal-")
        cls.source = random.Random(13).randbytes(LARGEST)
        with open(os.path.join(cls.work, "big.bin"), "wb") as f:
            f.write(cls.source)
        assert run(["big.bin", "-s", "512"], cls.work).code == 0
        cls.parts = {}
        for n in range(1, 256):
            name = f"big.p{n:02x}"
            with open(os.path.join(cls.work, name), "rb") as f:
                lines = f.read().split(b"\r\n")
            for i in range(1, len(lines) - 2, 40):  # data lines only
                line = bytearray(lines[i])
                line[10] = 0x21 if line[10] != 0x21 else 0x22
                lines[i] = bytes(line)
            cls.parts[name] = b"\r\n".join(lines)
        shutil.rmtree(cls.work, True)

    def signal_mid_decode(self, sig):
        for name, data in self.parts.items():
            self.write(name, data)
        run = PtyRun(["big"], self.dir)
        temp = self.wait_until_stuck(run.pid)
        size = os.path.getsize(temp)
        self.assertTrue(0 < size < LARGEST, size)
        os.kill(run.pid, sig)
        self.assertEqual(run.wait(), -sig)
        self.assertEqual(termios.tcgetattr(run.fd), fresh_terminal_mode())
        self.assertEqual(sorted(self.parts), self.files())  # no metafile, nothing unfinished
        result = self.tamix("big")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.read("big.bin"), self.source)

    def wait_until_stuck(self, pid):
        """The unfinished metafile once the run sleeps with it for a while."""
        deadline = time.time() + 120
        last = None
        while time.time() < deadline:
            temps = glob.glob(self.path("big.tmf.*.unfinished"))
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            now = (temps, os.path.getsize(temps[0]) if temps else 0)
            if temps and state == "S" and now == last:
                return temps[0]
            last = now if state == "S" else None
            time.sleep(0.3)
        self.fail("the decoder never got stuck")

    def test_sigterm(self):
        self.signal_mid_decode(signal.SIGTERM)

    def test_sighup(self):
        self.signal_mid_decode(signal.SIGHUP)


@posix_only("SIGPIPE: Windows has no signal for a reader gone")
class ReaderGone(TamixTestCase):
    """The corrector flushes standard output after every line it takes: with the pipe's
    reader gone it gets SIGPIPE while its copy of the metafile is unfinished."""

    def test_sigpipe_while_applying(self):
        import subprocess
        source = os.urandom(100000)
        self.write("f.bin", source)
        self.assertEqual(self.tamix("f.bin", "-sp", "3").code, 0)
        os.remove(self.path("f.bin"))
        whole = self.read("f.p02")
        lines = whole.split(b"\r\n")
        self.write("f.p02", b"\r\n".join(lines[:5] + lines[40:]))
        self.assertEqual(self.tamix("f").code, 11)
        self.write("f.p02", whole)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            proc = subprocess.run([TAMIX, "-c", "f.tmf"], cwd=self.dir, stdout=writer,
                                  stderr=subprocess.DEVNULL, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(proc.returncode, -signal.SIGPIPE)
        self.assertEqual(glob.glob(self.path("*.unfinished")), [])
        result = self.tamix("-c", "f.tmf")
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(self.read("f.bin"), source)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(ON_WINDOWS, "the console's Ctrl-C of Windows (wine makes one of SIGINT)")
class CtrlCOnWindows(TamixTestCase):
    """Ctrl-C arrives on a thread of its own: while the encoder writes 255 part files (one
    batch) it cleans up under the lock and ends the run with STATUS_CONTROL_C_EXIT."""

    def test_ctrl_c_while_encoding_leaves_only_whole_files(self):
        import random
        import subprocess
        source = random.Random(5).randbytes(LARGEST // 2)
        self.write("big.bin", source)
        proc = subprocess.Popen([TAMIX, "big.bin", "-sp", "255", "-y"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while not glob.glob(self.path("big.p0*")) and time.time() < deadline:
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0xC000013A & 0xFF, out)  # the low byte under wine
        self.assertNotIn(b"Encoding successful", out)
        # wine takes a file away that was removed while open once its handle is closed.
        deadline = time.time() + 10
        while glob.glob(self.path("*.unfinished")) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(glob.glob(self.path("*.unfinished")), [])
        self.assertEqual(self.read("big.bin"), source)
        parts = sorted(glob.glob(self.path("big.p*")))
        self.assertLess(len(parts), 255)
        for part in parts:
            with open(part, "rb") as f:
                data = f.read()
            self.assertTrue(data.rstrip(b"\r\n").split(b"\r\n")[-1].startswith(b" stop_tm"),
                            part)

