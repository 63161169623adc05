"""Every operation that writes, killed (SIGKILL: what a power loss or the out-of-memory killer
does to it) at each of its file-changing system calls in turn, then run again.

An unkilled run under strace names the calls; then each is made the point where the run dies
(strace -e inject=CALL:signal=KILL:when=N kills it as it enters the N-th call of that name).
After the kill no file of TAMIX's kinds stands half-written under its final name, and every
line the receiver had collected is still there; the second run then ends as an unkilled run
would."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import file_kinds
from tamix_cli import lay_out, lose_lines, posix_only, snapshot, TAMIX, TamixTestCase

STRACE = shutil.which("strace")
CHANGING = ("openat", "write", "pwrite64", "writev", "ftruncate", "fsync", "fdatasync",
            "sync_file_range", "rename", "renameat", "renameat2", "unlink", "unlinkat",
            "fchmod", "utimensat", "copy_file_range")
SOURCE = bytes((i * 7 + i // 251) % 256 for i in range(9000))  # 146 lines, 3 parts of 49
LARGE = bytes((i * 5 + i // 241) % 256 for i in range(1_300_000))  # over a MiB: 41 parts of 512
STAMP = 740_000_000  # an even second, so the packed stamp keeps it
STAMPS = {"data.bin": STAMP}  # the source laid out keeps its time stamp
LEFTOVER = ".unfinished"
ENV = dict(os.environ, TZ="UTC")
WORKERS = min(8, os.cpu_count() or 2)


def run(args, cwd, prefix=()):
    proc = subprocess.run([*prefix, TAMIX, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV, timeout=120)
    return proc.returncode, proc.stdout


def changes_files(call, args):
    if call == "openat":
        return re.search(r"O_CREAT|O_TRUNC|O_WRONLY|O_RDWR", args) is not None
    if call in ("write", "pwrite64", "writev"):
        return re.match(r"[012],", args) is None  # not the standard streams
    return True


def kill_points(args, cwd):
    """(call, n) for every file-changing call of an unkilled run, every thread followed, n
    counting each call of that name from 1 within its thread: strace counts the calls to
    inject into per thread, so the run dies at the first thread that makes its n-th call of
    that name (the threads that sync a batch split it the same way every run)."""
    with tempfile.NamedTemporaryFile("r") as trace:
        subprocess.run([STRACE, "-f", "-qq", "-o", trace.name, "-e", "trace=" + ",".join(CHANGING),
                        TAMIX, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=ENV, timeout=120, check=False)
        seen, points = {}, []
        for line in trace:
            match = re.match(r"(?:(\d+)\s+)?(\w+)\((.*)", line)
            if not match:
                continue
            thread, call, rest = match.groups()
            n = seen[thread, call] = seen.get((thread, call), 0) + 1
            if changes_files(call, rest) and (call, n) not in points:
                points.append((call, n))
        return points


def whole(name, data, source, missing_before):
    """True when data is a whole file of the kind its name says (for the states between
    the steps of one run)."""
    ext = name.rsplit(".", 1)[-1]
    if ext == "err" or re.fullmatch(r"e[0-9a-f]{2}", ext):
        return file_kinds.report_whole(data)
    if ext == "cor" or re.fullmatch(r"c[0-9a-f]{2}", ext):
        return file_kinds.correction_whole(data)
    if ext == "tmf":
        return file_kinds.lines_kept(data, source, missing_before)
    return False


class World:
    """The files of the road, made once: the source and its parts, what a receiver holds
    after lost lines, the reports and the correction series."""

    def __init__(self, work):
        tx = os.path.join(work, "tx")
        os.mkdir(tx)
        lay_out(tx, {"data.bin": SOURCE}, STAMPS)
        assert run(["data.bin", "-sp", "3"], tx)[0] == 0
        self.parts = {n: d for n, d in snapshot(tx).items() if n.startswith("data.p")}
        self.lossy = lose_lines(self.parts, {"data.p02": (5, 6, 7)})
        self.received = self.decoded(work, "rx", self.lossy)           # 3 lines missing
        self.report = self.received["data.err"]
        self.subset = self.decoded(work, "rx2",
                                   lose_lines(self.parts, {"data.p02": (5, 6)}))["data.err"]
        self.other = self.decoded(work, "rx3",
                                  lose_lines(self.parts, {"data.p01": (10, 11)}))["data.err"]
        self.series = self.corrections(work, "c1", self.report)        # .cor .c01 .c02
        self.partial = self.corrections(work, "c2", self.subset)       # .cor .c01
        self.missing = file_kinds.index_info(self.received["data.tmf"])[1]

    @staticmethod
    def decoded(work, name, parts):
        directory = os.path.join(work, name)
        os.mkdir(directory)
        lay_out(directory, parts, STAMPS)
        assert run(["data"], directory)[0] == 11
        state = snapshot(directory)
        return {n: state[n] for n in ("data.tmf", "data.err")}

    @staticmethod
    def corrections(work, name, report):
        directory = os.path.join(work, name)
        os.mkdir(directory)
        lay_out(directory, {"data.bin": SOURCE, "data.err": report}, STAMPS)
        assert run(["data.err", "-s", "2"], directory)[0] == 0
        return {n: d for n, d in snapshot(directory).items() if n.startswith("data.c")}


@unittest.skipUnless(STRACE, "strace is not installed")
@posix_only("strace")
class KillSweep(TamixTestCase):
    world = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tamix-sweep-")
        cls.world = World(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def sweep(self, before, args, codes, again=(), missing_before=None, numbered=False,
              source=SOURCE):
        """Kills the run of args in before at each point in turn. codes: exit codes of the
        unkilled run; again: further codes the run after a kill may end with; missing_before:
        the lines missing in the metafile of before; numbered: names of the run after a kill
        may be numbered copies of the same files (the extractor numbers what exists); source:
        the file the run receives."""
        with tempfile.TemporaryDirectory() as ref:
            lay_out(ref, before, STAMPS)
            code, out = run(args, ref)
            self.assertIn(code, codes, out)
            final = snapshot(ref)
            self.assertFalse([n for n in final if n.endswith(LEFTOVER)], out)
        points = kill_points(args, self.fresh(before))
        self.assertGreater(len(points), 0)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(lambda p: self.kill_at(before, args, p), points))
        if os.environ.get("TAMIX_SWEEP_REPORT"):
            calls = {}
            for call, _ in points:
                calls[call] = calls.get(call, 0) + 1
            print(f"\n{' '.join(args)}: {len(points)} kill points {calls}, second runs ended "
                  f"{sorted(set(r[3] for r in results))}", file=sys.stderr)
        for point, (killed, after_kill, out, second_code, second_out, after) in zip(points,
                                                                                  results):
            with self.subTest(point=point):
                self.assertEqual(killed, -9, out)
                self.check_after_kill(before, final, after_kill, missing_before, source)
                self.assertIn(second_code, set(codes) | set(again), second_out)
                self.check_second_run(before, final, after_kill, after, numbered, source)

    def fresh(self, before):
        directory = tempfile.mkdtemp(prefix="tamix-sweep-", dir=self.dir)
        lay_out(directory, before, STAMPS)
        return directory

    def kill_at(self, before, args, point):
        call, n = point
        directory = self.fresh(before)
        killed, out = run(args, directory, prefix=(STRACE, "-f", "-qq", "-o", os.devnull, "-e",
                                                   f"trace={call}", "-e",
                                                   f"inject={call}:signal=KILL:when={n}"))
        after_kill = snapshot(directory)
        second_code, second_out = run(args, directory)
        after = snapshot(directory)
        shutil.rmtree(directory, True)
        return killed, after_kill, out, second_code, second_out, after

    def check_after_kill(self, before, final, state, missing_before, source):
        for name, data in state.items():
            if name.endswith(LEFTOVER):
                continue
            self.assertTrue(data in (before.get(name), final.get(name)) or
                            whole(name, data, source, missing_before or set()),
                            f"{name} is half-written")
        if missing_before is not None:
            # Every line collected before is still there: in the metafile, or in the file.
            kept = state.get("data.bin") == source or file_kinds.lines_kept(
                state.get("data.tmf", b""), source, missing_before)
            self.assertTrue(kept, "collected lines lost: " + " ".join(sorted(state)))

    def check_second_run(self, before, final, after_kill, after, numbered, source):
        for name, data in final.items():
            self.assertEqual(after.get(name), data, f"{name} differs from an unkilled run")
        finals = set(final.values())
        for name, data in after.items():
            if name in final:
                continue
            if name.endswith(LEFTOVER):
                # The next run on the stem removes what the killed run left unfinished.
                self.fail(f"{name}: the second run left an unfinished file")
            elif numbered:
                self.assertIn(data, finals, f"{name} is no copy of an extracted file")
            else:
                # Only an obsolete file that the killed run had not yet deleted may stay.
                self.assertEqual(data, before.get(name), f"{name} should not be there")
        if "data.bin" in after:
            self.assertEqual(after["data.bin"], source)

    def received(self, *extra):
        state = dict(self.world.lossy)
        state.update(self.world.received)
        for files in extra:
            state.update(files)
        return state

    def test_encoding(self):
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3", "-#"], {0})
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3", "-j"], {0})
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3", "-r", "2"], {0})
        self.sweep({"data.bin": SOURCE}, ["data.bin", "-sp", "3", "-fec", "10"], {0})

    def test_decoding(self):
        self.sweep(self.world.parts, ["data"], {0})
        # With -k the part files go once the file is there; a kill among the deletions
        # leaves some of them, and the run after it finds no first part to decode.
        old = dict(self.world.parts, **{"data.err": self.world.report})
        self.sweep(old, ["data", "-k"], {0}, again={2})
        self.sweep(self.world.lossy, ["data"], {11})
        self.sweep(self.world.lossy, ["data", "-k"], {11})

    def test_decoding_a_large_file(self):
        # Over a MiB, the file and the metafile are synced by a helper while they are written.
        tx = self.fresh({"data.bin": LARGE})
        self.assertEqual(run(["data.bin", "-S", "512"], tx)[0], 0)
        parts = {n: d for n, d in snapshot(tx).items() if n != "data.bin"}
        self.sweep(parts, ["data"], {0}, source=LARGE)
        self.sweep(lose_lines(parts, {"data.p02": (5, 6, 7)}), ["data"], {11}, source=LARGE)

    def test_correction_file_creation(self):
        self.sweep({"data.bin": SOURCE, "data.err": self.world.report}, ["data.err", "-s", "2"],
                   {0})

    def test_applying_corrections(self):
        missing = self.world.missing
        self.sweep(self.received(self.world.partial), ["data.cor"], {16},
                   missing_before=missing)
        self.sweep(self.received(self.world.series), ["data.cor", "-k"], {0}, again={2},
                   missing_before=missing)
        # The driver: the part files first (they bring nothing new), then the series.
        self.sweep(self.received(self.world.series), ["data"], {0}, missing_before=missing)

    def test_applying_part_files(self):
        resent = {"data.p02": self.world.parts["data.p02"]}
        self.sweep(self.received(resent), ["data.tmf", "-c", "-k"], {0}, again={2},
                   missing_before=self.world.missing)

    def test_recovery_files_at_the_receiver(self):
        tx = self.fresh({"data.bin": SOURCE})
        # 15 rows over the whole file, five in each recovery file.
        self.assertEqual(run(["data.bin", "-sp", "3", "-fec", "10"], tx)[0], 0)
        sent = {n: d for n, d in snapshot(tx).items() if n != "data.bin"}

        # Every lost line rebuilt, the part and recovery files deleted after the file is there.
        self.sweep(lose_lines(sent, {"data.p01": (1, 2), "data.p02": (5, 6, 7, 8, 9)}),
                   ["data", "-k"], {0}, again={2})
        # Twenty lost and fifteen rows: the metafile keeps the rows, the report asks for five
        # lines; a part file read again brings those, the rows rebuild the rest.
        incomplete = lose_lines(sent, {"data.p02": range(10, 30)})
        rx = self.fresh(incomplete)
        self.assertEqual(run(["data", "-k"], rx)[0], 11)
        kept = snapshot(rx)
        missing = file_kinds.index_info(kept["data.tmf"])[1]
        resent = lose_lines(sent, {"data.p02": range(12, 20)})["data.p02"]
        self.sweep(dict(kept, **{"data.p02": resent}), ["data.tmf", "-c", "-k"], {0}, again={2},
                   missing_before=missing)
        # A part that never arrived, rebuilt from 59 rows.
        tx = self.fresh({"data.bin": SOURCE})
        self.assertEqual(run(["data.bin", "-sp", "3", "-fec", "40"], tx)[0], 0)
        sent = {n: d for n, d in snapshot(tx).items() if n not in ("data.bin", "data.p02")}
        self.sweep(sent, ["data"], {0})

    def test_joining(self):
        self.sweep({"data.err": self.world.report, "other.err": self.world.other},
                   ["data.err", "other.err", "-j"], {0})
        self.sweep({"data.err": self.world.report, "data.e01": self.world.other,
                    "data.e02": self.world.subset}, ["data.err", "-j"], {0})

    def test_extracting(self):
        parts = self.world.parts
        log = (b"noise\r\n" + parts["data.p01"] + parts["data.p02"] + self.world.report +
               b"more noise\r\n" + self.world.series["data.cor"] + parts["data.p03"])
        self.sweep({"log.txt": log}, ["log.txt", "-x"], {0}, numbered=True)

    def test_recreating_a_report(self):
        self.sweep({"data.tmf": self.world.received["data.tmf"]}, ["data.tmf"], {0},
                   missing_before=self.world.missing)


if __name__ == "__main__":
    unittest.main()
