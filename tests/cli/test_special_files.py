"""A FIFO, a device (/dev/zero), a socket and a directory as each kind of input: source, part file,
report, correction file, format file, metafile and log. Each is refused at once with a
message naming it and exit code 2; nothing blocks in open(), nothing reads for ever, and
nothing is written."""

import os
import shutil
import socket
import subprocess

from tamix_cli import ON_WINDOWS, TAMIX, TamixTestCase

SOURCE = bytes(range(256)) * 40
HANG_GUARD = 2  # seconds; a refusal takes some milliseconds, even in the sanitizer build


def make_fifo(path):
    os.mkfifo(path)


def make_device(path):
    os.symlink("/dev/zero", path)


def make_directory(path):
    os.mkdir(path)


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)


KINDS = {"FIFO": make_fifo, "/dev/zero": make_device, "socket": make_socket,
         "directory": make_directory}


class SpecialFiles(TamixTestCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("tx"))
        self.write("tx/data.bin", SOURCE)
        self.assertEqual(self.tamix("data.bin", "-sp", "2", cwd=self.path("tx")).code, 0)
        self.parts = {n: self.read("tx/" + n) for n in ("data.p01", "data.p02")}
        lines = self.parts["data.p02"].split(b"\r\n")
        del lines[3]
        self.write("tx/lossy.p02", b"\r\n".join(lines))
        os.mkdir(self.path("rx"))
        for name in ("data.p01",):
            shutil.copy(self.path("tx", name), self.path("rx", name))
        shutil.copy(self.path("tx", "lossy.p02"), self.path("rx", "data.p02"))
        self.assertEqual(self.tamix("data", cwd=self.path("rx")).code, 11)
        self.report = self.read("rx/data.err")
        self.metafile = self.read("rx/data.tmf")
        shutil.copy(self.path("rx", "data.err"), self.path("tx", "data.err"))
        self.assertEqual(self.tamix("data.err", cwd=self.path("tx")).code, 0)
        self.correction = self.read("tx/data.cor")

    def case_dir(self, files):
        work = self.path("work")
        if os.path.lexists(work):
            shutil.rmtree(work)
        os.mkdir(work)
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        return work

    def refused(self, files, special, args, shown=None):
        """special is made of each kind in turn beside files; the run of args must end with
        exit code 2 and a message naming special (or shown, for a directory), and write
        nothing."""
        for kind, make in KINDS.items():
            with self.subTest(args=args, kind=kind):
                if ON_WINDOWS and kind == "socket":
                    self.skipTest("not on Windows: a Unix socket")
                work = self.case_dir(files)
                make(os.path.join(work, special))
                before = sorted(os.listdir(work))
                proc = subprocess.run([TAMIX, *args], cwd=work, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=HANG_GUARD, env=dict(os.environ, TZ="UTC"))
                self.assertEqual(proc.returncode, 2, proc.stdout)
                named = shown if shown and kind == "directory" else special
                self.assertIn(b"'" + named.encode(), proc.stdout)
                self.assertEqual(sorted(os.listdir(work)), before)

    def test_source(self):
        self.refused({}, "src.bin", ["src.bin"])
        # A directory is no file to encode: it is named as what it is.
        self.refused({}, "src", ["src"])
        self.refused({}, "src", ["src/"])
        self.refused({"data.err": self.report}, "data.bin", ["data.err"])

    def test_format_file(self):
        self.refused({"data.bin": SOURCE}, "format.def", ["data.bin", "-tb", "format.def"])

    def test_part_files(self):
        self.refused({}, "data.p01", ["data"], shown="data.tmx or data.p01")
        for kind, make in KINDS.items():
            if kind == "directory":
                continue  # a directory is no part file: "Not found"
            with self.subTest(kind=kind):
                if ON_WINDOWS and kind == "socket":
                    self.skipTest("not on Windows: a Unix socket")
                work = self.case_dir({"data.p01": self.parts["data.p01"]})
                make(os.path.join(work, "data.p02"))
                proc = subprocess.run([TAMIX, "data"], cwd=work, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=HANG_GUARD)
                self.assertEqual(proc.returncode, 2, proc.stdout)
                self.assertIn(b"'data.p02': Can't open, not a regular file.", proc.stdout)
                self.assertEqual(sorted(os.listdir(work)), ["data.p01", "data.p02"])
        self.refused({"data.tmf": self.metafile}, "data.p02", ["data.p02", "-c"])

    def test_metafile(self):
        self.refused({}, "data.tmf", ["data.tmf"])
        self.refused({"data.p01": self.parts["data.p01"]}, "data.tmf", ["data"])
        self.refused({"data.cor": self.correction}, "data.tmf", ["data.cor"])

    def test_reports_and_correction_files(self):
        self.refused({"data.bin": SOURCE}, "data.err", ["data.err"])
        self.refused({"data.err": self.report}, "other.err", ["data.err", "other.err", "-j"])
        self.refused({"other.err": self.report}, "data.err", ["data.err", "other.err", "-j"])
        self.refused({"data.tmf": self.metafile}, "data.cor", ["data.cor"])

    def test_log(self):
        self.refused({}, "capture.log", ["capture.log", "-x"])
        proc = subprocess.run([TAMIX, "/dev/zero", "-x"], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=HANG_GUARD)
        self.assertEqual(proc.returncode, 2, proc.stdout)
        self.assertIn(b"'/dev/zero': Can't open, not a regular file.", proc.stdout)


if __name__ == "__main__":
    import unittest
    unittest.main()
