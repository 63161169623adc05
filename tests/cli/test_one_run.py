"""Two runs on the files of one stem: one waits for the other, and together they leave what
the two leave one after the other. Leftovers of killed runs are cleaned by the next run on
the stem, a repeated command on a complete file says so, read-only inputs are read, and a
report that cannot be written gets an exit code of its own.

TAMIX_TRIALS sets how often each pair is started together (default 10)."""

import fcntl
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from tamix_cli import TAMIX, Result, TamixTestCase, lay_out, lose_lines, posix_only, run, snapshot

TRIALS = int(os.environ.get("TAMIX_TRIALS", "10"))
SOURCE = bytes((i * 131 + i // 7) % 256 for i in range(400_000))  # 6452 lines, 47 parts
ENV = dict(os.environ, TZ="UTC")
BUSY = 20
REPORT_NOT_WRITTEN = 21
NOBODY = 65534
STAMP = 740_000_000  # an even second, which the packed time stamp keeps


def start(args, cwd):
    return subprocess.Popen([TAMIX, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)


class World:
    """A sender's parts, a receiver that lost lines of parts 3 and 40, the report of another
    receiver that lost only those of part 3 (its correction file brings them), and part 40
    sent again whole."""

    def __init__(self, work):
        tx = os.path.join(work, "tx")
        os.mkdir(tx)
        lay_out(tx, {"data.bin": SOURCE})
        assert run(["data.bin"], tx).code == 0
        self.parts = {n: d for n, d in snapshot(tx).items() if n.startswith("data.p")}
        lossy = lose_lines(self.parts, {"data.p03": range(5, 60), "data.p28": range(10, 100)})
        self.received = self.decoded(work, "rx", lossy)
        only_p03 = self.decoded(work, "rx2", lose_lines(self.parts, {"data.p03": range(5, 60)}))
        cx = os.path.join(work, "cx")
        os.mkdir(cx)
        lay_out(cx, {"data.bin": SOURCE, "data.err": only_p03["data.err"]})
        os.utime(os.path.join(cx, "data.bin"), (os.path.getmtime(os.path.join(tx, "data.bin")),) * 2)
        assert run(["data.err"], cx).code == 0
        self.correction = {"data.cor": snapshot(cx)["data.cor"]}
        self.resent = {"data.p28": self.parts["data.p28"]}

    @staticmethod
    def decoded(work, name, parts):
        directory = os.path.join(work, name)
        os.mkdir(directory)
        lay_out(directory, parts)
        assert run(["data"], directory).code == 11
        return snapshot(directory)


class OneRunPerStem(TamixTestCase):
    world = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tamix-one-run-")
        cls.world = World(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def fresh(self, state):
        directory = tempfile.mkdtemp(dir=self.dir)
        lay_out(directory, state)
        return directory

    def serial(self, state, first, second):
        directory = self.fresh(state)
        for args in (first, second):
            run(args, directory)
        return snapshot(directory)

    def together(self, state, a, b):
        """Starts a and b at once, TRIALS times; each time the files must be those of a then
        b or of b then a, and neither run may have given up or failed to open a file."""
        outcomes = [self.serial(state, a, b), self.serial(state, b, a)]
        for trial in range(TRIALS):
            directory = self.fresh(state)
            procs = [start(args, directory) for args in (a, b)]
            outs = [p.communicate(timeout=120)[0] for p in procs]
            with self.subTest(trial=trial, runs=(a, b)):
                for proc, out in zip(procs, outs):
                    self.assertNotIn(proc.returncode, (BUSY, 2), out.decode("latin-1"))
                    self.assertNotIn(b"Can't open", out)
                after = snapshot(directory)
                self.assertIn(after, outcomes, "the files differ from both serial orders")
            shutil.rmtree(directory, True)

    def received(self, *extra):
        state = dict(self.world.received)
        for files in extra:
            state.update(files)
        return state

    def test_decode_and_correction(self):
        self.together(self.received(self.world.correction, self.world.resent), ["data"],
                      ["data.cor"])

    def test_correction_and_part_files(self):
        self.together(self.received(self.world.correction, self.world.resent), ["data.cor"],
                      ["data.tmf", "-c"])

    def test_correction_with_kill_switch_and_part_files(self):
        self.together(self.received(self.world.correction, self.world.resent),
                      ["data.cor", "-k"], ["data.tmf", "-c"])

    def test_different_stems_never_wait(self):
        directory = self.fresh(self.received())
        lock = os.open(os.path.join(directory, "other.lock.unfinished"), os.O_RDONLY | os.O_CREAT)
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            r = run(["data.tmf"], directory)
        finally:
            os.close(lock)
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn(b"Waiting", r.out)

    @posix_only("a lock taken by a POSIX process, which wine's locks do not see")
    def test_a_run_that_does_not_end_in_time(self):
        # Held from outside for longer than a run waits: the second run stops, touching nothing.
        state = self.received(self.world.correction)
        directory = self.fresh(state)
        lock = os.open(os.path.join(directory, "data.lock.unfinished"), os.O_RDONLY | os.O_CREAT)
        fcntl.flock(lock, fcntl.LOCK_EX)
        began = time.monotonic()
        try:
            r = run(["data.cor", "-k"], directory)
        finally:
            os.close(lock)
        self.assertGreater(time.monotonic() - began, 5)
        self.assertEqual(r.code, BUSY, r.text)
        self.assertIn(b"'data': another TAMIX run is working on these files. Waiting...\n", r.out)
        self.assertIn(b"\a'data': still in use by another TAMIX run. Its files are left as they "
                      b"are; try again when it has ended. Break.\n", r.out)
        after = snapshot(directory)
        after.pop("data.lock.unfinished")
        self.assertEqual(after, state)

    def test_the_lock_of_a_killed_run_is_taken_over(self):
        directory = self.fresh(self.received(self.world.correction))
        proc = subprocess.Popen(["python3", "-c", "import fcntl, os, time\n"
                                 "fd = os.open('data.lock.unfinished', os.O_RDONLY | os.O_CREAT)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX)\nprint(flush=True)\n"
                                 "time.sleep(60)"], cwd=directory, stdout=subprocess.PIPE)
        proc.stdout.readline()
        proc.kill()
        proc.wait()
        proc.stdout.close()
        r = run(["data.cor"], directory)
        self.assertEqual(r.code, 16, r.text)
        self.assertNotIn(b"Waiting", r.out)
        self.assertNotIn("data.lock.unfinished", os.listdir(directory))


class Leftovers(TamixTestCase):
    def test_the_next_run_on_the_stem_removes_its_leftovers_only(self):
        self.write("data.bin", SOURCE[:20000])
        names = {
            "data.tmf.Ab3kQ9.unfinished": True,     # the stem's names, in the exact form
            "data.p01.zzzzzz.unfinished": True,
            "data.err.000000.unfinished": True,
            "DATA.COR.AAAAAA.unfinished": True,     # letter case of the name ignored
            "data.tmf.Ab3kQ.unfinished": False,     # five characters
            "data.tmf.Ab3kQ99.unfinished": False,   # seven
            "data.tmf.Ab-kQ9.unfinished": False,    # no letter or digit
            "data.tmf.Ab3kQ9.unfinishe": False,
            "data.xyz.Ab3kQ9.unfinished": False,    # no name of a kind
            "data.Ab3kQ9.unfinished": False,        # no extension
            "other.tmf.Ab3kQ9.unfinished": False,   # another stem
            "mydata.p01.Ab3kQ9.unfinished": False,
            "data.bin.Ab3kQ9.unfinished": False,
        }
        for name in names:
            self.write(name, b"left")
        r = self.tamix("data.bin")
        self.assertEqual(r.code, 0, r.text)
        for name, removed in names.items():
            with self.subTest(name=name):
                self.assertEqual(not os.path.exists(self.path(name)), removed)
                line = f"Removed '{name}', left unfinished by a run that did not end.\n"
                self.assertEqual(line.encode() in r.out, removed)

    def test_an_encoding_under_another_short_name_holds_that_stem(self):
        # -name writes the files of its stem: that stem is locked and cleaned, not the source's.
        self.write("data.bin", SOURCE[:20000])
        for name in ("yy.p01.Ab3kQ9.unfinished", "data.p01.Ab3kQ9.unfinished"):
            self.write(name, b"left")
        r = self.tamix("data.bin", "-name", "yy.bin")
        self.assertEqual(r.code, 0, r.text)
        self.assertFalse(os.path.exists(self.path("yy.p01.Ab3kQ9.unfinished")), r.text)
        self.assertTrue(os.path.exists(self.path("data.p01.Ab3kQ9.unfinished")), r.text)
        self.assertTrue(os.path.exists(self.path("yy.p01")))
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".lock.unfinished")])

    def receive_with_lines_lost(self):
        """The source encoded here, received in rx with two lines of data.p02 lost: rx holds
        the metafile and the report."""
        self.write("data.bin", SOURCE[:20000])
        os.mkdir(self.path("rx"))
        self.assertEqual(self.tamix("data.bin").code, 0)
        parts = {n: self.read(n) for n in os.listdir(self.dir) if n.startswith("data.p")}
        lay_out(self.path("rx"), lose_lines(parts, {"data.p02": (3, 4)}))
        self.assertEqual(self.tamix("data", cwd=self.path("rx")).code, 11)

    def test_a_report_kept_under_another_name_holds_the_stem_it_writes(self):
        # rx1.err names data.bin: its correction file is data.cor, so the run holds the lock
        # of data (and cleans its leftovers), not only that of rx1.
        self.receive_with_lines_lost()
        shutil.copy(self.path("rx", "data.err"), self.path("rx1.err"))
        self.write("data.cor.Ab3kQ9.unfinished", b"left")
        r = self.tamix("rx1.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertTrue(os.path.exists(self.path("data.cor")), r.text)
        self.assertFalse(os.path.exists(self.path("data.cor.Ab3kQ9.unfinished")), r.text)
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".lock.unfinished")])

    def test_a_repeated_correction_of_a_complete_file_says_so(self):
        self.receive_with_lines_lost()
        shutil.copy(self.path("rx", "data.err"), self.dir)
        self.assertEqual(self.tamix("data.err").code, 0)
        shutil.copy(self.path("data.cor"), self.path("rx", "data.cor"))
        self.assertEqual(self.tamix("data.cor", cwd=self.path("rx")).code, 0)
        # A kill after the metafile went, before the correction file did (-k): run again.
        shutil.copy(self.path("data.cor"), self.path("rx", "data.cor"))
        for args in (["data.cor"], ["data.cor", "-k"], ["data.tmf", "-c"]):
            with self.subTest(args=args):
                r = self.tamix(*args, cwd=self.path("rx"))
                self.assertEqual(r.code, 0, r.text)
                self.assertIn(b"'data.bin' is complete already: the run that completed it "
                              b"removed the metafile 'data.tmf'. Nothing to do.\n", r.out)
                self.assertEqual(self.read("rx/data.bin"), SOURCE[:20000])


class ReadOnlyInputs(TamixTestCase):
    """Every reading operation on inputs of mode 444."""

    def setUp(self):
        super().setUp()
        self.write("data.bin", SOURCE[:30000])
        os.utime(self.path("data.bin"), (STAMP, STAMP))
        self.tamix("data.bin", "-fec", "10")
        self.parts = {n: self.read(n) for n in os.listdir(self.dir) if n.startswith("data.")}
        self.parts.pop("data.bin")

    def case(self, name, files, args, code, result=None):
        """Runs args on files of mode 444. Root may write any file, so as root the run is made
        by another user, in a directory it may write: the files stay root's, read-only."""
        directory = os.path.join(self.dir, name)
        os.mkdir(directory)
        lay_out(directory, files)
        if "data.bin" in files:  # the source of the parts, with their time stamp
            os.utime(os.path.join(directory, "data.bin"), (STAMP, STAMP))
        for f in files:
            os.chmod(os.path.join(directory, f), 0o444)
        user = {}
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o755)
            os.chmod(directory, 0o777)
            user = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
        proc = subprocess.run([TAMIX, *args], cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
                              timeout=120, **user)
        r = Result(proc.returncode, proc.stdout)
        self.assertEqual(r.code, code, r.text)
        self.assertNotIn(b"Can't open", r.out)
        if result:
            with open(os.path.join(directory, result[0]), "rb") as f:
                self.assertEqual(f.read(), result[1])
        return directory

    @posix_only("mode bits and another user")
    def test_every_reading_operation(self):
        source = SOURCE[:30000]
        lossy = lose_lines({n: d for n, d in self.parts.items() if n.startswith("data.p")},
                     {"data.p02": range(3, 60)})
        rx = self.case("decode", lossy, ["data"], 11)
        received = snapshot(rx)
        cases = [
            ("encode", {"data.bin": source}, ["data.bin"], 0, None),
            ("encode_format", {"data.bin": source, "format.def": b"@@TOP\r\nhead %o\r\n"},
             ["data.bin", "-tb", "format.def"], 0, None),
            ("decode_rows", self.parts, ["data"], 0, ("data.bin", source)),
            ("recreate", {"data.tmf": received["data.tmf"]}, ["data.tmf"], 0, None),
            ("correction_file", {"data.bin": source, "data.err": received["data.err"]},
             ["data.err"], 0, None),
            ("join", {"data.err": received["data.err"], "data.e01": received["data.err"]},
             ["data.e01", "data.err", "-j"], 0, None),
            ("extract", {"log": self.parts["data.p01"]}, ["log", "-x"], 0, None),
            ("parts_as_corrections", dict(received, **{"data.p02": self.parts["data.p02"]}),
             ["data.tmf", "-c"], 0, ("data.bin", source)),
        ]
        for name, files, args, code, result in cases:
            with self.subTest(case=name):
                self.case(name, files, args, code, result)
        cx = self.case("make_cor", {"data.bin": source, "data.err": received["data.err"]},
                       ["data.err"], 0)
        with open(os.path.join(cx, "data.cor"), "rb") as f:
            correction = f.read()
        with self.subTest(case="apply_correction"):
            self.case("apply", dict(received, **{"data.cor": correction}), ["data.cor"], 0,
                      ("data.bin", source))


class ReportNotWritten(TamixTestCase):
    def test_exit_code_when_the_report_cannot_be_written(self):
        self.write("data.bin", SOURCE[:30000])
        self.tamix("data.bin")
        os.remove(self.path("data.bin"))
        parts = {n: self.read(n) for n in os.listdir(self.dir)}
        lay_out(self.dir, lose_lines(parts, {"data.p02": (3, 4)}))
        os.mkdir(self.path("data.err"))
        r = self.tamix("data")
        self.assertEqual(r.code, REPORT_NOT_WRITTEN, r.text)
        self.assertIn(b"No error report was written; the metafile 'data.tmf' keeps every "
                      b"line.\n'tamix data.tmf' writes the report again.\n", r.out)
        self.assertTrue(os.path.isfile(self.path("data.tmf")))
        # The corrector: the same code while the report cannot be written, 16 once it can.
        lay_out(self.dir, {"data.p03": parts["data.p03"]})
        r = self.tamix("data.tmf", "-c")
        self.assertEqual(r.code, REPORT_NOT_WRITTEN, r.text)
        os.rmdir(self.path("data.err"))
        r = self.tamix("data.tmf")
        self.assertEqual(r.code, 0, r.text)
        self.assertTrue(os.path.isfile(self.path("data.err")))


if __name__ == "__main__":
    unittest.main()
