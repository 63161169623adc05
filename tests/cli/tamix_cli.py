"""Helpers for the end-to-end tests: run the real tamix binary in a temporary directory,
with its output to a pipe or inside a real pseudo-terminal."""

import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import fcntl
import termios
import unittest

TAMIX = os.environ.get("TAMIX") or shutil.which("tamix") or os.path.abspath("../../build/tamix")

# The program under test is the Windows tamix.exe, run under wine (tests/windows/tamix-wine).
ON_WINDOWS = os.environ.get("TAMIX_PLATFORM") == "windows"


def shown_path(path):
    """A path of this machine as the program names it: under wine the same directory on drive
    Z:, with backslashes."""
    return "Z:" + path.replace("/", "\\") if ON_WINDOWS else path


def snapshot(directory):
    """Every file of the directory by name: its bytes."""
    state = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            state[name] = f.read()
    return state


def lay_out(directory, state, stamps=None):
    """Writes the files of a snapshot into the directory; stamps: name -> modification time."""
    for name, data in state.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        if stamps and name in stamps:
            os.utime(os.path.join(directory, name), (stamps[name], stamps[name]))


def lose_lines(files, losses):
    """A copy of files (name: bytes, CR LF lines) without the data lines given per name, each
    counted from the first line after the header."""
    files = dict(files)
    for name, lines in losses.items():
        rows = files[name].split(b"\r\n")
        for n in sorted(lines, reverse=True):
            del rows[n + 1]
        files[name] = b"\r\n".join(rows)
    return files


def posix_only(reason):
    """Marks a test that cannot mean anything for the Windows program: it is skipped there,
    with the reason."""
    return unittest.skipIf(ON_WINDOWS, f"not on Windows: {reason}")


class Result:
    def __init__(self, code, out):
        self.code = code
        self.out = out  # bytes

    @property
    def text(self):
        return self.out.decode("latin-1")


def run(args, cwd, env=None, stdin=b"", timeout=120):
    """Runs tamix with standard output to a pipe. Returns Result(exit code, stdout bytes)."""
    full_env = dict(os.environ)
    full_env.setdefault("TZ", "UTC")
    if env:
        full_env.update(env)
    proc = subprocess.run([TAMIX, *args], cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=full_env, timeout=timeout)
    return Result(proc.returncode, proc.stdout)


class PtyRun:
    """tamix inside a pseudo-terminal of the given size; send() types keys, expect() waits.
    With argv, that command line runs instead of tamix."""

    def __init__(self, args, cwd, rows=25, cols=80, env=None, argv=None):
        if ON_WINDOWS:
            raise unittest.SkipTest("not on Windows: a pseudo-terminal (the console is none)")
        full_env = dict(os.environ)
        full_env.setdefault("TZ", "UTC")
        full_env["TERM"] = "xterm"
        full_env.pop("LINES", None)
        if env:
            full_env.update(env)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            argv = argv or [TAMIX, *args]
            os.execve(argv[0], argv, full_env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.out = b""
        self.code = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return None
        if not data:
            return None
        self.out += data
        return True

    def expect(self, needle, timeout=20):
        """Waits until needle (bytes) has been printed; returns the output so far."""
        deadline = time.time() + timeout
        while needle not in self.out:
            left = deadline - time.time()
            if left <= 0 or self._read(left) is None:
                raise AssertionError(f"{needle!r} not seen in {self.out!r}")
        return self.out

    def send(self, data, settle=0.3):
        time.sleep(settle)
        os.write(self.fd, data)

    def close_input(self):
        """Sends end of input (Ctrl-D at the start of a line)."""
        self.send(b"\x04")

    def wait(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self._read(0.2) is None:
                break
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while self._read(0.1):
                    pass
                self.code = os.waitstatus_to_exitcode(status)
                return self.code
        pid, status = os.waitpid(self.pid, 0)
        self.code = os.waitstatus_to_exitcode(status)
        return self.code

    @property
    def text(self):
        return self.out.decode("latin-1")


class TamixTestCase(unittest.TestCase):
    """Gives every test a fresh temporary directory as self.dir."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tamix-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def tamix(self, *args, cwd=None, **kw):
        return run(list(args), cwd or self.dir, **kw)

    def files(self):
        return sorted(os.listdir(self.dir))
