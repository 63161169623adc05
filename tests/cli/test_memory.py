"""An address-space limit (RLIMIT_AS) swept over start-up and each operation: every run ends
with the not-enough-memory message and exit code 12, or as it ends without the limit; never
by a signal, and never with an unfinished file left behind. (A limit too small for the
dynamic loader to map the libraries ends the process before the program starts; the loader
then says so itself.)

The sanitizer build reserves far more address space than any limit here, so this runs in
the normal build only."""

import concurrent.futures
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from tamix_cli import posix_only, snapshot, TAMIX, TamixTestCase

SOURCE = bytes((i * 7 + i // 251) % 256 for i in range(20000))
STEP = 8 * 1024
MESSAGE = b"\aArgh error: Not enough memory present! Can't continue.....\n"
LOADER = (b"error while loading shared libraries", b"out of memory")
WORKERS = min(8, os.cpu_count() or 2)


def run_limited(args, cwd, limit):
    def preexec():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    proc = subprocess.run([TAMIX, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=preexec,
                          env=dict(os.environ, TZ="UTC"), timeout=60)
    return proc.returncode, proc.stdout


@unittest.skipIf(os.environ.get("TAMIX_SANITIZED") == "1", "the sanitizers need the address space")
@posix_only("resource limits (RLIMIT_AS)")
class AddressSpaceLimit(TamixTestCase):
    def setUp(self):
        super().setUp()
        tx = self.path("tx")
        os.mkdir(tx)
        self.write("tx/data.bin", SOURCE)
        self.assertEqual(self.tamix("data.bin", "-sp", "3", cwd=tx).code, 0)
        self.parts = {n: self.read("tx/" + n) for n in ("data.p01", "data.p02", "data.p03")}
        lines = self.parts["data.p02"].split(b"\r\n")
        del lines[5:8]
        self.lossy = dict(self.parts, **{"data.p02": b"\r\n".join(lines)})
        rx = self.path("rx")
        os.mkdir(rx)
        for name, data in self.lossy.items():
            self.write("rx/" + name, data)
        self.assertEqual(self.tamix("data", cwd=rx).code, 11)
        self.received = snapshot(rx)
        self.write("tx/data.err", self.received["data.err"])
        self.assertEqual(self.tamix("data.err", cwd=tx).code, 0)
        self.correction = self.read("tx/data.cor")

    def sweep(self, before, args, codes):
        """Runs args in before under every limit from where the loader gives up to where the
        run succeeds, and a little beyond."""
        def attempt(limit):
            with tempfile.TemporaryDirectory(dir=self.dir) as work:
                for name, data in before.items():
                    with open(os.path.join(work, name), "wb") as f:
                        f.write(data)
                code, out = run_limited(args, work, limit)
                left = [n for n in os.listdir(work) if n.endswith(".unfinished")]
                return limit, code, out, left

        limit = self.start_of_program(before, args)
        limits = []
        while True:
            batch = [limit + i * STEP for i in range(WORKERS * 4)]
            with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                results = list(pool.map(attempt, batch))
            for limit_used, code, out, left in results:
                limits.append(limit_used)
                with self.subTest(args=args, limit=limit_used):
                    self.assertGreaterEqual(code, 0, out)  # never a signal
                    self.assertEqual(left, [], out)
                    if code == 12:
                        self.assertTrue(out.endswith(MESSAGE), out)
                    elif code == 127 and any(word in out for word in LOADER):
                        pass  # the loader could not map the program's libraries
                    else:
                        self.assertIn(code, codes, out)
            if any(code in codes for _, code, _, _ in results[-8:]) and len(limits) > 8:
                break
            limit = batch[-1] + STEP
            self.assertLess(limit, 64 << 20, "the run never succeeded")

    def start_of_program(self, before, args):
        """A limit a little below the smallest one under which the program starts."""
        low, high = 1 << 20, 64 << 20
        while high - low > STEP:
            mid = (low + high) // 2
            with tempfile.TemporaryDirectory(dir=self.dir) as work:
                code, out = run_limited(["-?"], work, mid)
            if code == 0:
                high = mid
            else:
                low = mid
        return max(low - 8 * STEP, STEP)

    def test_start_up_and_help(self):
        self.sweep({}, [], {0})

    def test_encoding(self):
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3"], {0})
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3", "-j", "-#"], {0})

    def test_decoding(self):
        self.sweep(self.parts, ["data"], {0})
        self.sweep(self.lossy, ["data"], {11})

    def test_correcting(self):
        self.sweep({"data.bin": SOURCE, "data.err": self.received["data.err"]}, ["data.err"], {0})
        self.sweep(dict(self.received, **{"data.cor": self.correction}), ["data.cor"], {0})
        self.sweep(dict(self.received, **{"data.p02": self.parts["data.p02"]}),
                   ["data.tmf", "-c"], {0})
        self.sweep(self.received, ["data.tmf"], {0})

    def test_joining_and_extracting(self):
        report = self.received["data.err"]
        self.sweep({"data.err": report, "other.err": report}, ["data.err", "other.err", "-j"],
                   {0})
        self.sweep({"log.txt": b"noise\r\n" + self.parts["data.p01"] + report}, ["log.txt", "-x"],
                   {0})


if __name__ == "__main__":
    unittest.main()
