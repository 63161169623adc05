"""A batch of finished files goes to disk together: the syncs of its files run from several
threads, every one of them returns before the first file takes its name, and where no thread
can start the run syncs them all itself. A large file is synced behind its writer while it is
written, and synced once more before it takes its name. Watched with strace following every
thread."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tamix_cli import TAMIX, TamixTestCase, posix_only

STRACE = shutil.which("strace")
SOURCE = bytes((i * 11 + i // 253) % 256 for i in range(30_000))  # 484 lines
# LeakSanitizer cannot work under a tracer; a sanitizer build checks for leaks elsewhere.
ENV = dict(os.environ, TZ="UTC",
           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
CALLS = "openat,fsync,fdatasync,renameat,renameat2,rename,clone,clone3"


def traced(args, cwd, *strace_options):
    """Runs tamix under strace -f; returns (exit code, output, trace lines)."""
    with tempfile.NamedTemporaryFile("r") as trace:
        proc = subprocess.run([STRACE, "-f", "-qq", "-o", trace.name, "-e", "trace=" + CALLS,
                               *strace_options, TAMIX, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
                              timeout=120)
        return proc.returncode, proc.stdout, trace.read().splitlines()


def events(lines):
    """The fresh files made, their syncs and renames, in the order they happened: (kind,
    thread, name or descriptor, result). An unfinished call counts where it returns."""
    pending = {}
    out = []
    for line in lines:
        match = re.match(r"(\d+)\s+(.*)", line)
        if not match:
            continue
        thread, rest = match.groups()
        resumed = re.match(r"<\.\.\. (\w+) resumed>.*= (-?\d+)", rest)
        if resumed:
            call, result = resumed.groups()
            rest = pending.pop((thread, call)) + " = " + result
        elif rest.endswith("<unfinished ...>"):
            call = rest.split("(", 1)[0]
            pending[thread, call] = rest
            continue
        created = re.match(r'openat\(AT_FDCWD, "([^"]+\.unfinished)", .*O_CREAT.*\) = (\d+)', rest)
        synced = re.match(r"(f|fdata)sync\((\d+)[^=]*= (-?\d+)", rest)
        renamed = re.match(r'renameat2?\(AT_FDCWD, "([^"]+)", AT_FDCWD, "([^"]+)".* = (-?\d+)',
                           rest)
        if created and created.group(1).endswith(".lock.unfinished"):
            continue  # the stem's lock file, no output
        if created:
            out.append(("create", thread, created.group(1), int(created.group(2))))
        elif synced:
            kind = "sync" if synced.group(1) == "f" else "datasync"
            out.append((kind, thread, int(synced.group(2)), int(synced.group(3))))
        elif renamed:
            out.append(("rename", thread, renamed.group(1), int(renamed.group(3))))
    return out


@posix_only("strace")
@unittest.skipUnless(STRACE, "strace is not installed")
class BatchSync(TamixTestCase):
    def setUp(self):
        super().setUp()
        self.write("data.bin", SOURCE)

    def check_batch(self, trace, parts):
        """Every fresh file is synced before the first rename; returns the syncing threads."""
        found = events(trace)
        fd_of = {name: fd for kind, _, name, fd in found if kind == "create"}
        self.assertEqual(len(fd_of), parts)
        first_rename = next(i for i, e in enumerate(found) if e[0] == "rename")
        synced = {(e[2], e[1]) for e in found[:first_rename] if e[0] == "sync" and e[3] == 0}
        threads = set()
        for name, fd in fd_of.items():
            by = [thread for d, thread in synced if d == fd]
            self.assertEqual(len(by), 1, f"{name}: not synced once before the first rename")
            threads.add(by[0])
        renamed = [e[2] for e in found if e[0] == "rename" and e[3] == 0]
        self.assertEqual(sorted(renamed), sorted(fd_of))
        return threads

    def test_the_syncs_of_a_batch_run_together_before_any_rename(self):
        code, out, trace = traced(["data.bin", "-sp", "8"], self.dir)
        self.assertEqual(code, 0, out)
        threads = self.check_batch(trace, 8)
        self.assertGreater(len(threads), 1, "the batch was synced by one thread")
        os.remove(self.path("data.bin"))
        r = self.tamix("data")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("data.bin"), SOURCE)

    def test_recovery_files_go_in_the_batch_of_their_parts(self):
        code, out, trace = traced(["data.bin", "-sp", "8", "-fec", "10"], self.dir)
        self.assertEqual(code, 0, out)
        self.check_batch(trace, 16)

    def test_where_no_thread_can_start_the_run_syncs_every_file_itself(self):
        code, out, trace = traced(["data.bin", "-sp", "8"], self.dir,
                                  "-e", "inject=clone,clone3:error=EAGAIN")
        self.assertEqual(code, 0, out)
        self.assertTrue(any(re.search(r"clone3?\(.*EAGAIN", line) for line in trace))
        threads = self.check_batch(trace, 8)
        self.assertEqual(len(threads), 1)
        os.remove(self.path("data.bin"))
        r = self.tamix("data")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("data.bin"), SOURCE)

    def test_parts_encoded_on_helper_threads_are_those_the_run_writes_alone(self):
        # The parts are encoded (and added to the rows) on helper threads; refused every
        # thread start, the run does it all itself, and writes the very same bytes.
        for options in (["-sp", "8"], ["-sp", "8", "-fec", "10"], ["-sp", "4", "-J"],
                        ["-sp", "8", "-P", "-fec", "5"]):
            with self.subTest(options=options):
                written = []
                for inject in ((), ("-e", "inject=clone,clone3:error=EAGAIN")):
                    work = tempfile.mkdtemp(dir=self.dir)
                    with open(os.path.join(work, "data.bin"), "wb") as f:
                        f.write(SOURCE)
                    os.utime(os.path.join(work, "data.bin"), (740_000_000, 740_000_000))
                    code, out, _ = traced(["data.bin", *options], work, *inject)
                    self.assertEqual(code, 0, out)
                    files = {}
                    for name in sorted(os.listdir(work)):
                        with open(os.path.join(work, name), "rb") as f:
                            files[name] = f.read()
                    written.append(files)
                self.assertGreater(len(written[0]), 1)  # the source and what was written
                self.assertEqual(written[0], written[1])

    def test_a_break_while_the_batch_takes_its_names_leaves_all_of_it(self):
        # An earlier encoding into 8 parts; the new one's renames are slowed down, and Ctrl-C
        # comes once the first new file has its name: the whole new batch stands, no old file
        # of the earlier encoding among it.
        self.assertEqual(self.tamix("data.bin", "-sp", "8", "-fec", "10").code, 0)
        old = {n: self.read(n) for n in self.files() if n != "data.bin"}
        self.write("data.bin", SOURCE[::-1])
        proc = subprocess.Popen([STRACE, "-f", "-qq", "-o", "/dev/null", "-e",
                                 "trace=renameat,renameat2,rename", "-e",
                                 "inject=renameat,renameat2,rename:delay_exit=150000",
                                 TAMIX, "data.bin", "-sp", "8", "-fec", "10"], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=ENV)
        try:
            deadline = time.time() + 60
            while time.time() < deadline and all(self.read(n) == d for n, d in old.items()):
                time.sleep(0.01)
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                tamix = int(f.read().split()[0])
            os.kill(tamix, signal.SIGINT)
        finally:
            proc.wait(timeout=60)
        self.assertEqual(sorted(old), [n for n in self.files() if n != "data.bin"])
        kept = [n for n, d in old.items() if self.read(n) == d]
        self.assertEqual(kept, [], "files of the earlier encoding among the new ones")


LARGE = bytes((i * 7 + i // 251 + i // 65_521) % 256 for i in range(3_000_000))  # 95 parts


@posix_only("strace")
@unittest.skipUnless(STRACE, "strace is not installed")
class SyncBehindTheWriter(TamixTestCase):
    def setUp(self):
        super().setUp()
        self.write("large.bin", LARGE)
        self.assertEqual(self.tamix("large.bin", "-S", "512").code, 0)
        os.remove(self.path("large.bin"))

    def syncs(self, trace):
        """The syncs of the first fresh file made, in order: (kind, thread, result), "sync"
        or "datasync"; its rename last."""
        found = events(trace)
        name, fd = next((e[2], e[3]) for e in found if e[0] == "create")
        return [(kind, thread, result) for kind, thread, what, result in found
                if (kind != "rename" and what == fd) or (kind == "rename" and what == name)]

    def test_a_large_result_is_synced_behind_its_writer_then_once_more(self):
        # The decoded file and a joined encoding, each over a MiB: a helper syncs each while
        # it is written, and the thread that writes it syncs it once more before the rename.
        for args, name, cwd in ((["large.p01"], "large.bin", "."),
                                (["../large.bin", "-J", "-S", "512"], "large.upl", "join")):
            with self.subTest(name):
                os.makedirs(self.path(cwd), exist_ok=True)
                code, out, trace = traced(args, self.path(cwd))
                self.assertEqual(code, 0, out)
                syncs = self.syncs(trace)
                owner = syncs[-1][1]
                behind = syncs[:-2]
                self.assertGreaterEqual(len(behind), 2, syncs)
                self.assertTrue(all(s[0] == "datasync" and s[1] != owner and s[2] == 0
                                    for s in behind), syncs)
                self.assertEqual(syncs[-2:], [("sync", owner, 0), ("rename", owner, 0)])
        self.assertEqual(self.read("large.bin"), LARGE)

    def test_a_failed_sync_fails_the_result_for_good(self):
        # The file system reports a failure once: to the helper syncing behind, or to the
        # first sync before the rename. A later sync that succeeds does not bring back what was
        # lost, so the result is not kept under any name, and the part files stay for a rerun.
        for inject in ("fdatasync:error=EIO:when=2", "fsync:error=EIO:when=1"):
            with self.subTest(inject):
                code, out, _ = traced(["large.p01"], self.dir, "-e", "inject=" + inject)
                self.assertNotEqual(code, 0, out)
                self.assertIn(b"Input/output error", out)
                self.assertNotIn(b"successful", out)
                self.assertNotIn(b"kept whole", out)
                self.assertEqual([n for n in self.files() if not re.search(r"\.p[0-9a-f]{2}$", n)],
                                 [])
        r = self.tamix("large.p01")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("large.bin"), LARGE)

    def test_where_no_helper_can_start_the_result_is_synced_at_the_end(self):
        code, out, trace = traced(["large.p01"], self.dir, "-e", "inject=clone,clone3:error=EAGAIN")
        self.assertEqual(code, 0, out)
        owner = trace[0].split()[0]
        self.assertEqual(self.syncs(trace), [("sync", owner, 0), ("rename", owner, 0)])
        self.assertEqual(self.read("large.bin"), LARGE)


if __name__ == "__main__":
    unittest.main()
