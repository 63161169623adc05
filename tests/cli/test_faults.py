"""Write failures injected at every writing site of every operation (a file size limit with
SIGXFSZ ignored, swept over the bytes each operation writes), and the other faults a user
meets: a read-only directory, a rename across file systems, a missing source directory."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from tamix_cli import posix_only, snapshot, TAMIX, TamixTestCase

SOURCE = bytes((i * 7 + i // 251) % 256 for i in range(9000))
SUCCESS_WORDS = (b"successful!", b"has been joined", b"Compiled correction", b"All done!",
                 b"has been recreated")


def limited(limit):
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


def run_limited(args, cwd, limit):
    proc = subprocess.run([TAMIX, *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          preexec_fn=limited(limit), env=dict(os.environ, TZ="UTC"), timeout=60)
    return proc.returncode, proc.stdout


class WriteFailures(TamixTestCase):
    """Each operation runs again and again in a fresh copy of its directory, with the file
    size limit at every step of the bytes it writes when nothing fails."""

    def setUp(self):
        super().setUp()
        self.tx = self.path("tx")
        self.rx = self.path("rx")
        os.mkdir(self.tx)
        os.mkdir(self.rx)
        self.write("tx/data.bin", SOURCE)
        os.utime(self.path("tx", "data.bin"), (740_000_000, 740_000_000))
        self.assertEqual(self.tamix("data.bin", "-sp", "3", cwd=self.tx).code, 0)
        for part in ("data.p01", "data.p02", "data.p03"):
            with open(self.path("tx", part), "rb") as f:
                lines = f.read().split(b"\r\n")
            if part == "data.p02":
                del lines[5:8]  # three lines lost in the mailbox
            self.write("rx/" + part, b"\r\n".join(lines))

    def sweep(self, args, cwd, check, limits=None):
        """Runs args with each limit in a fresh copy of cwd; check(code, out, directory)."""
        base = snapshot(cwd)
        written = sum(len(v) for v in base.values()) + 4096
        limits = limits or sorted(set([0, 1, 10, 100] + list(range(0, written, 509))))
        for limit in limits:
            with self.subTest(limit=limit), tempfile.TemporaryDirectory() as work:
                for name, data in base.items():
                    with open(os.path.join(work, name), "wb") as f:
                        f.write(data)
                code, out = run_limited(args, work, limit)
                self.assertGreaterEqual(code, 0, out)  # never ended by a signal
                if code == 1:
                    self.assertRegex(out, rb"Write error|Can't write|Fatal error", out)
                    for word in SUCCESS_WORDS:
                        self.assertNotIn(word, out)
                check(code, out, work)

    def test_encoding(self):
        def check(code, out, work):
            self.assertIn(code, (0, 1), out)
            self.assertEqual(open(os.path.join(work, "data.bin"), "rb").read(), SOURCE)
            if code == 0:
                self.assertEqual(len(os.listdir(work)), 4)
        self.sweep(["data.bin", "-sp", "3"], self.tx, check)

    def test_encoding_with_recovery_files(self):
        whole = {}
        with tempfile.TemporaryDirectory() as ref:
            with open(os.path.join(ref, "data.bin"), "wb") as f:
                f.write(SOURCE)
            os.utime(os.path.join(ref, "data.bin"), (740_000_000, 740_000_000))
            self.assertEqual(run_limited(["data.bin", "-sp", "3", "-fec", "10"], ref,
                                         resource.RLIM_INFINITY)[0], 0)
            whole = snapshot(ref)

        def lines(data):
            # The time stamp (of the copy the sweep runs on) is in the footers and the
            # recovery headers alone; the rest of a whole file is known.
            return [line for line in data.split(b"\r\n")
                    if not line.startswith((b" stop_", b" go_rec."))]

        def check(code, out, work):
            self.assertIn(code, (0, 1), out)
            # Every part and recovery file there is whole, whatever write failed.
            for name, data in snapshot(work).items():
                self.assertEqual(lines(data), lines(whole[name]), name)
                self.assertTrue(name == "data.bin" or data.split(b"\r\n")[-2].startswith(
                    b" stop_"), name)
            if code == 0:
                self.assertEqual(len(os.listdir(work)), 7)
        self.sweep(["data.bin", "-sp", "3", "-fec", "10"], self.tx, check)

    def test_decoding_leaves_no_metafile_without_index_info(self):
        def check(code, out, work):
            self.assertIn(code, (1, 11), out)
            if os.path.exists(os.path.join(work, "data.tmf")):
                code2, out2 = run_limited(["data.tmf"], work, resource.RLIM_INFINITY)
                self.assertEqual(code2, 0, out2)  # its index info reads back
            self.assertFalse(os.path.exists(os.path.join(work, "data.bin")))
        self.sweep(["data"], self.rx, check)

    def test_correction_file_creation_and_applying(self):
        self.assertEqual(self.tamix("data", cwd=self.rx).code, 11)
        shutil.copy(self.path("rx", "data.err"), self.path("tx", "data.err"))
        report = self.read("tx/data.err")

        def check_create(code, out, work):
            self.assertIn(code, (0, 1), out)
            self.assertEqual(open(os.path.join(work, "data.err"), "rb").read(), report)
            self.assertEqual(open(os.path.join(work, "data.bin"), "rb").read(), SOURCE)
            if code == 1:
                self.assertFalse(os.path.exists(os.path.join(work, "data.cor")), out)
        self.sweep(["data.err"], self.tx, check_create)

        self.assertEqual(self.tamix("data.err", cwd=self.tx).code, 0)
        shutil.copy(self.path("tx", "data.cor"), self.path("rx", "data.cor"))

        def check_apply(code, out, work):
            self.assertIn(code, (0, 1), out)
            done = os.path.join(work, "data.bin")
            if code == 0:
                self.assertEqual(open(done, "rb").read(), SOURCE)
                return
            if os.path.exists(done):
                self.assertEqual(open(done, "rb").read(), SOURCE)
            else:  # the metafile still knows what is missing, so a second run completes it
                code2, out2 = run_limited(["data.cor"], work, resource.RLIM_INFINITY)
                self.assertEqual(code2, 0, out2)
                self.assertEqual(open(done, "rb").read(), SOURCE)
        self.sweep(["data.cor"], self.rx, check_apply)

    def test_joining_never_harms_the_first_report(self):
        self.assertEqual(self.tamix("data", cwd=self.rx).code, 11)
        first = self.read("rx/data.err")
        shutil.copy(self.path("rx", "data.err"), self.path("rx", "other.err"))

        def check(code, out, work):
            self.assertIn(code, (0, 1), out)
            joined = open(os.path.join(work, "data.err"), "rb").read()
            if code == 1:
                self.assertEqual(joined, first)
                self.assertFalse(os.path.exists(os.path.join(work, "tamix.tmp")))
            # The first report can still be joined (an automatic join with nothing beside it
            # says so and exits with 2).
            self.assertEqual(run_limited(["data.err", "other.err", "-j"], work,
                                         resource.RLIM_INFINITY)[0], 0)
        self.sweep(["data.err", "other.err", "-j"], self.rx, check)

    def test_extracting(self):
        log = b"noise\r\n" + b"".join(self.read("tx/" + p) for p in ("data.p01", "data.p02"))
        self.write("rx/log.txt", log)
        for part in ("data.p01", "data.p02", "data.p03"):
            os.remove(self.path("rx", part))

        def check(code, out, work):
            self.assertIn(code, (0, 1), out)
            self.assertEqual(open(os.path.join(work, "log.txt"), "rb").read(), log)
        self.sweep(["log.txt", "-x"], self.rx, check)


class OtherFaults(TamixTestCase):
    def test_missing_directory_in_the_second_file_name(self):
        self.write("data.err", b" go_text. DATA.ERR\r\nTAMIX error report: DATA.BIN 08A 9000\r\n"
                               b"01\r\n000 FFF\r\n[0]\r\n00\r\n________\r\n stop_text.\r\n")
        r = self.tamix("data.err", "no-such-dir/")
        self.assertEqual(r.code, 2, r.text)
        self.assertIn(b"'no-such-dir/data.bin' not found. Break.", r.out)
        self.assertEqual(self.files(), ["data.err"])

    @unittest.skipUnless(os.path.isdir("/dev/shm"), "no second file system")
    def test_joined_report_replaces_one_on_another_file_system(self):
        if os.stat("/dev/shm").st_dev == os.stat(self.dir).st_dev:
            self.skipTest("/dev/shm is on the same file system")
        other = tempfile.mkdtemp(dir="/dev/shm")
        self.addCleanup(shutil.rmtree, other, True)
        report = (b" go_text. DATA.ERR\r\nTAMIX error report: DATA.BIN 08A 9000\r\n"
                  b"01\r\n%s FFF\r\n[0]\r\n00\r\n________\r\n stop_text.\r\n")
        with open(os.path.join(other, "data.err"), "wb") as f:
            f.write(report % b"005")
        self.write("b.err", report % b"007")
        r = self.tamix(os.path.join(other, "data.err"), "b.err", "-j")
        self.assertEqual(r.code, 0, r.text)
        joined = open(os.path.join(other, "data.err"), "rb").read()
        self.assertIn(b"01\r\n005 007 FFF\r\n", joined)
        self.assertEqual(self.files(), ["b.err"])

    @posix_only("resource limits (RLIMIT_NOFILE)")
    def test_a_low_limit_of_open_files(self):
        # Finished part files wait for their commit with their files open; a low limit makes
        # them go in smaller batches, never fail.
        self.write("data.bin", SOURCE)

        def preexec():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))
        proc = subprocess.run([TAMIX, "data.bin", "-s", "1"], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, preexec_fn=preexec,
                              env=dict(os.environ, TZ="UTC"), timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(len(self.files()), 1 + 146)  # one part per line
        self.assertEqual(self.tamix("data").code, 0)

    @posix_only("resource limits (RLIMIT_NOFILE)")
    def test_a_low_limit_of_open_files_with_recovery_files(self):
        self.write("data.bin", SOURCE)

        def preexec():
            resource.setrlimit(resource.RLIMIT_NOFILE, (34, 34))
        proc = subprocess.run([TAMIX, "data.bin", "-s", "1", "-fec", "100"], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              preexec_fn=preexec, env=dict(os.environ, TZ="UTC"), timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(len(self.files()), 1 + 2 * 146)  # a part and a recovery file per line

    @posix_only("mode bits")
    def test_read_only_directory(self):
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            os.chmod(self.dir, 0o555)
            self.addCleanup(os.chmod, self.dir, 0o755)
            prefix = []
        else:  # root writes anywhere: run as nobody in a directory only root may write
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is not installed")
            os.chmod(self.dir, 0o755)
        self.write("data.bin", SOURCE)
        os.chmod(self.path("data.bin"), 0o644)
        proc = subprocess.run([*prefix, TAMIX, "data.bin"], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=dict(os.environ, TZ="UTC"))
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertIn(b"Write error", proc.stdout)
        self.assertNotIn(b"successful", proc.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["data.bin"])


if __name__ == "__main__":
    unittest.main()
