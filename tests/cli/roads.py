"""The whole road of a file through a real channel: part files with lines lost go to the
receiver through the channel, the error report comes back through it, the correction file goes
through it again, and the receiver ends with the identical file and its time stamp. A channel
is a function that carries files into a directory and says whether they arrive as themselves
or inside a log (or mail) that the extractor cuts them out of."""

import os
import shutil
import subprocess
import tempfile

from tamix_cli import TamixTestCase

STAMP = 1_700_000_000  # an even second: packed time stamps keep seconds / 2
SOURCE_NAME = "qsl.bin"
STEM = "qsl"


def source_bytes():
    return bytes((i * 89 + (i >> 7) * 13) & 0xFF for i in range(16000))


def data_line_numbers(lines):
    """Indexes of a part file's data lines, between its header and footer lines."""
    head = next(i for i, line in enumerate(lines) if line.startswith(b" go_tm."))
    foot = next(i for i, line in enumerate(lines) if line.startswith(b" stop_tm"))
    return list(range(head + 1, foot))


def tool(argv, cwd, stdin=b"", env=None, timeout=60):
    """Runs a real tool with stdin as its input; returns its standard output, failing the
    test on an error."""
    full_env = dict(os.environ, TZ="UTC")
    full_env.update(env or {})
    proc = subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=full_env, timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError(f"{argv} gave {proc.returncode}: {proc.stderr.decode('latin-1')}")
    return proc.stdout


def filter_files(argv_of):
    """A channel that passes each file through a filter program: argv_of(name) is its command
    line, the file on its standard input, the result on its standard output."""
    def carry(files, dest):
        for name, data in files.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(tool(argv_of(name), dest, stdin=data))
        return None
    return carry


def in_place(argv_of):
    """A channel of a program that converts a file where it lies (dos2unix and the like)."""
    def carry(files, dest):
        for name, data in files.items():
            path = os.path.join(dest, name)
            with open(path, "wb") as f:
                f.write(data)
            tool(argv_of(name), dest)
        return None
    return carry


def in_python(convert):
    """A channel of a conversion made by Python's own codecs (what an editor or a mail
    client does): convert(bytes) -> bytes, file by file."""
    def carry(files, dest):
        for name, data in files.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(convert(data))
        return None
    return carry


class RoadCase(TamixTestCase):
    """A sender in tx and a receiver in rx, and the road between them."""

    def setUp(self):
        super().setUp()
        for sub in ("tx", "rx"):
            os.mkdir(self.path(sub))
        self.source = source_bytes()
        path = self.write(os.path.join("tx", SOURCE_NAME), self.source)
        os.utime(path, (STAMP, STAMP))
        r = self.at("tx", SOURCE_NAME, "-sp", "3")
        self.assertEqual(r.code, 0, r.text)
        self.parts = sorted(n for n in os.listdir(self.path("tx")) if n.startswith(STEM + ".p"))
        self.assertEqual(len(self.parts), 3)

    def at(self, sub, *args, **kw):
        return self.tamix(*args, cwd=self.path(sub), **kw)

    def stage(self):
        """A directory of its own for a channel's work, gone after the test."""
        work = tempfile.mkdtemp(prefix="tamix-road-")
        self.addCleanup(shutil.rmtree, work, True)
        return work

    def sent_parts(self):
        """The part files as they leave the sender, with two data lines of part 2 lost."""
        files = {}
        for name in self.parts:
            data = self.read(os.path.join("tx", name))
            if name.endswith(".p02"):
                lines = data.split(b"\r\n")
                numbers = data_line_numbers(lines)
                for index in reversed(numbers[5:7]):
                    del lines[index]
                data = b"\r\n".join(lines)
            files[name] = data
        return files

    def arrive(self, carry, files, sub):
        """Carries files to sub; cuts them out of the log when they arrive in one. Returns what
        the extractor and the channel printed."""
        log = carry(files, self.path(sub))
        if log is None:
            return ""
        r = self.at(sub, log, "-x")
        self.assertEqual(r.code, 0, r.text)
        for name, data in files.items():
            # Each file cut out of the log is the file as it was sent.
            self.assertEqual(self.read(os.path.join(sub, name)), data, name)
            lines = data.count(b"\r\n")
            self.assertRegex(r.text, r"%s +%d +%d\n" % (name.replace(".", r"\."), len(data), lines))
        return r.text

    def road(self, carry, note=None):
        """The whole road; note, when given, is what the receiver must say was undone."""
        sent = self.sent_parts()
        said = self.arrive(carry, sent, "rx")
        r = self.at("rx", STEM)
        self.assertEqual(r.code, 11, r.text)
        self.assertIn("\n2 lines corrupted, 0 lines rebuilt.\n", r.text)
        if note:
            self.assertIn(note, said + r.text)
        report = self.read("rx/qsl.err")

        said = self.arrive(carry, {"qsl.err": report}, "tx")
        r = self.at("tx", "qsl.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("Creating correction file", r.text)

        said = self.arrive(carry, {"qsl.cor": self.read("tx/qsl.cor")}, "rx")
        r = self.at("rx", "qsl.cor")
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("Correction successful! 'qsl.bin', 16000 bytes.", r.text)
        self.assertEqual(self.read(os.path.join("rx", SOURCE_NAME)), self.source)
        self.assertEqual(int(os.stat(self.path("rx", SOURCE_NAME)).st_mtime), STAMP)
