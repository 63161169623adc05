"""The whole road through real terminal loggers: script, tmux pipe-pane (40 and 80 columns, in a
UTF-8 and in the C locale) and screen -L record every CR LF the mailbox sends as CR CR LF. The
part files, the error report and the correction file are cut out of such logs, and a report
saved from the terminal is used without cutting it out."""

import os
import shutil
import subprocess
import time
import unittest

from roads import RoadCase, STEM, tool


def staged(case, files):
    """A directory holding the files to be shown on the terminal, in the order given."""
    work = case.stage()
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    return work


def wait_until_shown(path, last_line, timeout=20):
    """Waits until the log written by another process holds the last line shown."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as f:
                if last_line in f.read():
                    return
        time.sleep(0.1)


def wait_until_still(path, timeout=10):
    """Waits until a file written by another process stops growing."""
    deadline = time.time() + timeout
    size = -1
    while time.time() < deadline:
        now = os.path.getsize(path) if os.path.exists(path) else -1
        if now == size and now > 0:
            return
        size = now
        time.sleep(0.2)


def by_script(case):
    def carry(files, dest):
        work = staged(case, files)
        log = os.path.join(dest, "capture.log")
        tool(["script", "-q", "-c", "cat " + " ".join(files), log], work)
        return "capture.log"
    return carry


def by_tmux(case, columns, locale):
    def carry(files, dest):
        work = staged(case, files)
        socket = os.path.join(work, "tmux.socket")
        log = os.path.join(dest, "capture.log")
        env = {"LC_ALL": locale, "LANG": locale, "TERM": "xterm", "TMUX": ""}
        tmux = ["tmux", "-S", socket, "-f", os.devnull]
        try:
            tool(tmux + ["new-session", "-d", "-s", "bbs", "-x", str(columns), "-y", "20", "sh"],
                 work, env=env)
            tool(tmux + ["pipe-pane", "-t", "bbs", "cat > " + log], work, env=env)
            command = "cat %s; tmux -S %s wait-for -S shown" % (" ".join(files), socket)
            tool(tmux + ["send-keys", "-t", "bbs", command, "Enter"], work, env=env)
            tool(tmux + ["wait-for", "shown"], work, env=env, timeout=30)
            # The pane's output may still be on its way into the pipe.
            last = [line for line in list(files.values())[-1].split(b"\r\n") if line][-1]
            wait_until_shown(log, last)
        finally:
            subprocess.run(tmux + ["kill-server"], cwd=work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        wait_until_still(log)
        return "capture.log"
    return carry


def by_screen(case):
    def carry(files, dest):
        work = staged(case, files)
        log = os.path.join(dest, "capture.log")
        sockets = os.path.join(work, "screens")
        os.mkdir(sockets, 0o700)
        with open(os.path.join(work, "screenrc"), "w") as f:
            f.write("logfile %s\nlogfile flush 0\n" % log)
        tool(["screen", "-c", "screenrc", "-L", "-D", "-m", "-S", "bbs", "sh", "-c",
              "cat %s; sleep 0.3" % " ".join(files)], work,
             env={"SCREENDIR": sockets, "TERM": "xterm"})
        wait_until_still(log)
        return "capture.log"
    return carry


@unittest.skipUnless(shutil.which("script"), "script is not installed")
class Script(RoadCase):
    def test_road(self):
        self.road(by_script(self))

    def test_a_log_holds_cr_cr_lf(self):
        by_script(self)({"qsl.p01": self.read("tx/qsl.p01")}, self.path("rx"))
        log = self.read("rx/capture.log")
        self.assertIn(b"\r\r\n", log)
        self.assertNotIn(b"\r\r\r\n", log)

    def test_a_report_saved_from_the_terminal(self):
        """The log of the report shown on the terminal is the report itself: its seal and its
        lines read through the CR CR LF and the logger's own lines."""
        for name, data in self.sent_parts().items():
            self.write(os.path.join("rx", name), data)
        r = self.at("rx", STEM)
        self.assertEqual(r.code, 11, r.text)
        by_script(self)({"qsl.err": self.read("rx/qsl.err")}, self.path("tx"))
        os.rename(self.path("tx/capture.log"), self.path("tx/qsl.err"))
        r = self.at("tx", "qsl.err")
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn("no CRC found", r.text)
        # The correction file saved the same way is applied as it is.
        by_script(self)({"qsl.cor": self.read("tx/qsl.cor")}, self.path("rx"))
        os.rename(self.path("rx/capture.log"), self.path("rx/qsl.cor"))
        r = self.at("rx", "qsl.cor")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(self.read("rx/qsl.bin"), self.source)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class Tmux(RoadCase):
    def test_roads(self):
        for columns in (40, 80):
            for locale in ("C.UTF-8", "C"):
                with self.subTest(columns=columns, locale=locale):
                    self.setUp()
                    self.road(by_tmux(self, columns, locale))


@unittest.skipUnless(shutil.which("screen"), "screen is not installed")
class Screen(RoadCase):
    def test_road(self):
        self.road(by_screen(self))


if __name__ == "__main__":
    unittest.main()
