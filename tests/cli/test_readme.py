"""The README's transcripts, run: every "$ " command of its text blocks runs in the story's
directory, and what it prints must be what the README shows, with time stamps, CRC values and
the story's directories masked. A line "..." in the README stands for any lines."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tamix_cli import TAMIX, TamixTestCase, shown_path

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(ROOT, "README.md")

FORMAT_FILE = b"@@TOP\nSB ALL @ WW < DL0TMX $%o.%p\nTitle: %o part %p of %q\n@@BOTTOM\n/EX\n"
STAMP = 1570213800  # 2019-10-04 18:30:00 UTC, the sender's qsl.zip


def data(size, seed):
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def transcripts(text):
    """The commands of the README's text blocks with the output shown after each, in order."""
    steps = []
    for block in re.findall(r"```text\n(.*?)```", text, re.S):
        lines = block.split("\n")
        if not any(line.startswith("$ ") for line in lines):
            continue
        current = None
        for line in lines:
            if line.startswith("$ "):
                current = [line[2:], []]
                steps.append(current)
            elif line.startswith("(") and line.endswith(")"):
                current = None  # a note between commands: who runs the next one
            elif current is not None:
                current[1].append(line)
    return [(command, trimmed(shown)) for command, shown in steps]


def trimmed(lines):
    lines = [line.rstrip() for line in lines]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def matches(shown, printed):
    """True when printed equals shown, a line "..." in shown matching any run of lines."""
    if not shown:
        return not printed
    if shown[0] == "...":
        return any(matches(shown[1:], printed[i:]) for i in range(len(printed) + 1))
    return bool(printed) and shown[0] == printed[0] and matches(shown[1:], printed[1:])


def crlf_lines(data_bytes):
    return data_bytes.replace(b"\r\n", b"\n").split(b"\n")


class ReadmeTranscripts(TamixTestCase):
    """The story of the README: a sender, Alice and Bob for the guided session, a second sender
    and receiver for the long name, and the sender once more for recovery files."""

    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        os.symlink(TAMIX, os.path.join(self.bin, "tamix"))
        for who in ("sender", "alice", "bob", "fieldday", "receiver", "fec"):
            os.mkdir(self.path(who))

    # --- the story around the commands ---------------------------------------------------

    def source(self, where, name, size, seed):
        self.write(os.path.join(where, name), data(size, seed))
        os.utime(self.path(where, name), (STAMP, STAMP))

    def capture(self, who, damage):
        """The session log of who: the uploaded file with LF line ends among mail headers and
        prompts, damaged by damage(part, lines)."""
        upload = crlf_lines(self.read("sender/qsl.upl"))
        parts, current = [], None
        for line in upload:
            if line.startswith(b" go_tm."):
                current = [line]
                parts.append(current)
            elif current is not None:
                current.append(line)
                if line.startswith(b" stop_tm."):
                    current = None
        for number, lines in enumerate(parts, 1):
            damage(number, lines)
        log = b"DB0XYZ> r 1234 1235\n"
        for number, lines in enumerate(parts, 1):
            log += (b"From: DL0TMX @ DB0XYZ\nTo: ALL @ WW\nSubject: qsl.zip part %d of 2\n\n"
                    % number + b"\n".join(lines) + b"\n/EX\nDB0XYZ>\n")
        self.write(os.path.join(who, "capture.log"), log)

    def alice_captures(self):
        def damage(part, lines):
            if part == 1:  # one character changed in data line 0x10
                line = bytearray(lines[17])
                line[20] = ord("!") if line[20] != ord("!") else ord("#")
                lines[17] = bytes(line)
            else:  # data line 0x14 lost
                del lines[1 + 0x14]
        self.capture("alice", damage)

    def bob_reports(self):
        def damage(part, lines):
            if part == 1:  # data lines 7 and 9 lost
                del lines[1 + 9]
                del lines[1 + 7]
        self.capture("bob", damage)
        for args in (["capture.log", "-x"], ["qsl"]):
            subprocess.run([TAMIX, *args], cwd=self.path("bob"), stdout=subprocess.DEVNULL,
                           env=dict(os.environ, TZ="UTC"))
        shutil.copy(self.path("bob", "qsl.err"), self.path("sender", "qsl.e01"))
        shutil.copy(self.path("alice", "qsl.err"), self.path("sender", "qsl.err"))

    def long_name_lost_line(self):
        for part in ("field_da.p01", "field_da.p02", "field_da.p03"):
            lines = crlf_lines(self.read("fieldday/" + part))
            if part.endswith("1"):
                del lines[2 + 5]  # header, long-name line, then data line 5
            self.write("receiver/" + part, b"\r\n".join(lines))

    def report_reaches_the_sender(self):
        """The sender keeps only "Field Day log 2026.tar.gz", and gets the report."""
        for name in os.listdir(self.path("fieldday")):
            if name.startswith("field_da"):
                os.remove(self.path("fieldday", name))
        shutil.copy(self.path("receiver", "field_da.err"), self.path("fieldday"))

    # Each command of the README, where it runs and what comes before it.
    def story(self):
        return [
            ("tamix qsl.zip -sp 2 -tb upload.fmt -j", "sender", lambda: (
                self.source("sender", "qsl.zip", 12000, 1993),
                self.write("sender/upload.fmt", FORMAT_FILE))),
            ("tamix capture.log -x", "alice", self.alice_captures),
            ("tamix qsl", "alice", None),
            ("cat qsl.err", "alice", None),
            ("tamix qsl.err -j", "sender", self.bob_reports),
            ("tamix qsl.err", "sender", None),
            ("tamix qsl.cor -k", "alice",
             lambda: shutil.copy(self.path("sender", "qsl.cor"), self.path("alice"))),
            ('tamix "Field Day log 2026.tar.gz" -sp 3', "fieldday",
             lambda: self.source("fieldday", "Field Day log 2026.tar.gz", 20000, 26)),
            ("tamix field_da", "receiver", self.long_name_lost_line),
            ("head -2 field_da.err", "receiver", None),
            ("tamix field_da.err", "fieldday", self.report_reaches_the_sender),
            ("tamix field_da.cor", "receiver",
             lambda: shutil.copy(self.path("fieldday", "field_da.cor"), self.path("receiver"))),
            ("tamix qsl.zip -fec 10", "fec", lambda: self.source("fec", "qsl.zip", 12000, 1993)),
        ]

    def masked(self, text):
        for who in ("sender", "alice", "bob", "fieldday", "receiver", "fec"):
            for where in (os.path.realpath(self.path(who)), self.path(who)):
                text = text.replace(shown_path(where + "/"), "/home/" + who + "/")
                text = text.replace(shown_path(where), "/home/" + who)
        text = re.sub(r"\[[0-9A-F]{1,8}\]", "[stamp]", text)
        return re.sub(r"CRC [0-9A-F]{4}\b", "CRC xxxx", text)

    def run_step(self, command, where):
        proc = subprocess.run(["/bin/sh", "-c", command], cwd=self.path(where),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, TZ="UTC", PATH=self.bin + ":" + os.environ[
                                  "PATH"]))
        return trimmed(self.masked(proc.stdout.decode("latin-1")).split("\n"))

    def test_every_transcript_is_what_the_commands_print(self):
        with open(README, encoding="utf-8") as f:
            steps = transcripts(f.read())
        story = self.story()
        self.assertEqual([command for command, _ in steps], [command for command, _, _ in story])
        for (command, shown), (_, where, before) in zip(steps, story):
            with self.subTest(command=command):
                if before:
                    before()
                printed = self.run_step(command, where)
                shown = trimmed([self.masked(line) for line in shown])
                if os.environ.get("TAMIX_README_SHOW"):
                    print("\n$ " + command + "\n" + "\n".join(printed))
                self.assertTrue(matches(shown, printed),
                                "README shows:\n%s\nprinted:\n%s" % ("\n".join(shown),
                                                                     "\n".join(printed)))
        # The story ends as the README says: both receivers have the file.
        self.assertEqual(self.read("alice/qsl.zip"), self.read("sender/qsl.zip"))
        self.assertEqual(self.read("receiver/Field Day log 2026.tar.gz"), data(20000, 26))


class TranscriptReader(unittest.TestCase):
    def test_commands_notes_and_wildcards(self):
        text = ("```text\n$ tamix a\n\nout 1\n\n$ tamix b\n(receiver)\n$ tamix c\nx\n```\n"
                "```text\nno command here\n```\n")
        self.assertEqual(transcripts(text), [("tamix a", ["", "out 1"]), ("tamix b", []),
                                             ("tamix c", ["x"])])
        self.assertTrue(matches(["a", "...", "d"], ["a", "b", "c", "d"]))
        self.assertTrue(matches(["...", "d"], ["d"]))
        self.assertFalse(matches(["a", "d"], ["a", "b", "d"]))
        self.assertFalse(matches(["a", "...", "e"], ["a", "b", "d"]))


if __name__ == "__main__":
    unittest.main()
