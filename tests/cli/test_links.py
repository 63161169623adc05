"""Outputs whose names are symbolic links (to a file outside the directory, dangling, to a
directory) are replaced like any existing file, and nothing outside changes; a replaced
file keeps its permission bits, a new one gets 0666 less the umask; two joins at once in one
directory never harm each other's reports."""

import os
import shutil
import stat
import subprocess

from tamix_cli import posix_only, TAMIX, TamixTestCase

SOURCE = bytes((i * 11 + i // 97) % 256 for i in range(9000))
ENV = dict(os.environ, TZ="UTC")


def tree(top):
    """Every path below top with what it is and holds."""
    found = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = ("dir",)
            else:
                with open(path, "rb") as f:
                    found[path] = ("file", f.read(), stat.S_IMODE(os.stat(path).st_mode))
    return found


class Road(TamixTestCase):
    """tx/ holds the source, rx/ the receiver; outside/ is where links point."""

    def setUp(self):
        super().setUp()
        for d in ("tx", "rx", "outside", "outside/dir"):
            os.mkdir(self.path(d))
        self.write("outside/file", b"outside, not to be touched")
        self.write("tx/data.bin", SOURCE)
        self.run_ok(["data.bin", "-sp", "3"], "tx")
        for part in ("data.p01", "data.p02", "data.p03"):
            shutil.copy(self.path("tx", part), self.path("rx", part))

    def run_ok(self, args, where, codes=(0,), umask=None):
        proc = subprocess.run([TAMIX, *args], cwd=self.path(where), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        self.assertIn(proc.returncode, codes, proc.stdout.decode("latin-1"))
        return proc.stdout

    def lose_lines(self):
        with open(self.path("rx", "data.p02"), "rb") as f:
            lines = f.read().split(b"\r\n")
        del lines[5:8]
        self.write("rx/data.p02", b"\r\n".join(lines))

    def report_to_sender(self):
        self.lose_lines()
        self.run_ok(["data"], "rx", codes=(11,))
        shutil.copy(self.path("rx", "data.err"), self.path("tx", "data.err"))


@posix_only("symbolic links")
class Links(Road):
    TARGETS = {"to a file outside": "../outside/file", "dangling": "../outside/none",
               "to a directory": "../outside/dir"}

    def check(self, where, name, make, expected=None):
        """Runs make() with where/name a link of each kind; name must then be a regular
        file (equal to expected() when given) and outside/ unchanged."""
        for kind, target in self.TARGETS.items():
            with self.subTest(output=name, link=kind):
                link = self.path(where, name)
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(target, link)
                outside = tree(self.path("outside"))
                make()
                self.assertFalse(os.path.islink(link))
                self.assertTrue(os.path.isfile(link))
                if expected:
                    self.assertEqual(self.read(os.path.join(where, name)), expected())
                self.assertEqual(tree(self.path("outside")), outside)
                self.assertEqual([n for n in os.listdir(self.path(where))
                                  if n.endswith(".unfinished")], [])

    def test_encoder_outputs(self):
        parts = {n: self.read("tx/" + n) for n in ("data.p01", "data.p02", "data.p03")}
        self.check("tx", "data.p02", lambda: self.run_ok(["data.bin", "-sp", "3"], "tx"),
                   lambda: parts["data.p02"])
        self.check("tx", "data.upl", lambda: self.run_ok(["data.bin", "-sp", "3", "-j"], "tx"),
                   lambda: b"".join(parts.values()))
        self.check("tx", "tamix.fls", lambda: self.run_ok(["data.bin", "-sp", "3", "-#"], "tx"),
                   lambda: b"3 DATA\r\n")

    def test_decoded_file(self):
        self.check("rx", "data.bin", lambda: self.run_ok(["data"], "rx"), lambda: SOURCE)

    def test_error_report(self):
        self.lose_lines()

        def decode():
            if os.path.exists(self.path("rx", "data.tmf")):
                os.remove(self.path("rx", "data.tmf"))
            self.run_ok(["data"], "rx", codes=(11,))
        self.check("rx", "data.err", decode)

    def test_a_dangling_metafile_link(self):
        # A metafile is read through a link to it; a dangling one names none, and the
        # decoder puts its metafile in the link's place.
        self.lose_lines()
        link = self.path("rx", "data.tmf")
        os.symlink("../outside/none", link)
        outside = tree(self.path("outside"))
        self.run_ok(["data"], "rx", codes=(11,))
        self.assertFalse(os.path.islink(link))
        self.assertIn(b"recreated", self.run_ok(["data.tmf"], "rx"))
        self.assertEqual(tree(self.path("outside")), outside)

    def test_correction_files_and_the_corrected_file(self):
        self.report_to_sender()
        self.check("tx", "data.cor", lambda: self.run_ok(["data.err"], "tx"))
        shutil.copy(self.path("tx", "data.cor"), self.path("rx", "data.cor"))
        metafile = self.read("rx/data.tmf")

        def correct():
            self.write("rx/data.tmf", metafile)
            self.run_ok(["data.cor"], "rx")
        self.check("rx", "data.bin", correct, lambda: SOURCE)

    def test_joined_report(self):
        self.report_to_sender()
        report = self.read("rx/data.err")
        self.write("rx/other.err", report)
        # The first report is read through a link to it and replaced by the joined one.
        self.write("outside/first.err", report)
        os.remove(self.path("rx", "data.err"))
        os.symlink("../outside/first.err", self.path("rx", "data.err"))
        outside = tree(self.path("outside"))
        self.run_ok(["data.err", "other.err", "-j"], "rx")
        self.assertFalse(os.path.islink(self.path("rx", "data.err")))
        self.assertEqual(self.read("rx/data.err"), report)
        self.assertEqual(tree(self.path("outside")), outside)

    def test_extracted_file(self):
        self.write("rx/log.txt", b"noise\r\n" + self.read("tx/data.p01"))
        self.check("rx", "data.p01", lambda: self.run_ok(["log.txt", "-x"], "rx"),
                   lambda: self.read("tx/data.p01"))

    def test_inputs_may_be_links(self):
        os.replace(self.path("tx", "data.bin"), self.path("outside", "data.bin"))
        os.symlink("../outside/data.bin", self.path("tx", "data.bin"))
        self.run_ok(["data.bin", "-sp", "3"], "tx")
        self.assertTrue(os.path.islink(self.path("tx", "data.bin")))
        self.assertEqual(self.read("outside/data.bin"), SOURCE)

    def test_the_kill_switch_deletes_links_not_their_targets(self):
        self.write("outside/part", self.read("rx/data.p01"))
        os.remove(self.path("rx", "data.p01"))
        os.symlink("../outside/part", self.path("rx", "data.p01"))
        self.run_ok(["data", "-k"], "rx")
        self.assertFalse(os.path.lexists(self.path("rx", "data.p01")))
        self.assertEqual(self.read("outside/part"), self.read("tx/data.p01"))


@posix_only("mode bits")
class Permissions(Road):
    def test_replaced_files_keep_their_bits_new_ones_follow_the_umask(self):
        self.report_to_sender()
        os.remove(self.path("rx", "data.err"))
        cases = [  # where, name, command, codes
            ("tx", "data.p01", ["data.bin", "-sp", "3"], (0,)),
            ("tx", "data.cor", ["data.err"], (0,)),
            ("rx", "data.err", ["data.tmf"], (0,)),
        ]
        for where, name, args, codes in cases:
            with self.subTest(output=name):
                path = self.path(where, name)
                if os.path.exists(path):
                    os.remove(path)
                self.run_ok(args, where, codes, umask=0o027)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
                os.chmod(path, 0o600)
                self.run_ok(args, where, codes, umask=0o022)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_a_decoded_file_keeps_the_bits_of_the_file_it_replaces(self):
        self.write("rx/data.bin", b"old")
        os.chmod(self.path("rx", "data.bin"), 0o600)
        self.run_ok(["data"], "rx")
        self.assertEqual(self.read("rx/data.bin"), SOURCE)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("rx", "data.bin")).st_mode), 0o600)


@posix_only("wine renames nothing over a file that another run holds open")
class ConcurrentJoins(Road):
    """Two joins at once in one directory, 50 times each way: each report is either its old
    self or the correct join, and nothing is left behind."""

    def reports(self):
        """Four reports of one file that each lack another line of part 1, unsealed."""
        return {name: b" go_text. DATA.ERR\r\nTAMIX error report: DATA.BIN 031 9000\r\n01\r\n"
                      b"%03X FFF\r\n[0]\r\n00\r\n________\r\n stop_text.\r\n" % (10 + i)
                for i, name in enumerate(("a.err", "b.err", "c.err", "d.err"))}

    def joined(self, first, second):
        with open(self.path("rx", "j1.err"), "wb") as f:
            f.write(first)
        with open(self.path("rx", "j2.err"), "wb") as f:
            f.write(second)
        self.run_ok(["j1.err", "j2.err", "-j"], "rx")
        result = self.read("rx/j1.err")
        os.remove(self.path("rx", "j1.err"))
        os.remove(self.path("rx", "j2.err"))
        return result

    def test_two_joins_at_once(self):
        old = self.reports()
        for name, data in old.items():
            self.write("rx/" + name, data)
            # A report joined to itself comes out sealed.
            self.assertEqual(self.run_ok([name, name, "-j"], "rx").count(b"joined"), 1)
        old = {name: self.read("rx/" + name) for name in old}
        ab = self.joined(old["a.err"], old["b.err"])
        cd = self.joined(old["c.err"], old["d.err"])
        ba = self.joined(old["b.err"], old["a.err"])
        ways = {  # the two command lines, and what each report may hold afterwards
            "different reports": ((["a.err", "b.err", "-j"], ["c.err", "d.err", "-j"]),
                                  {"a.err": {ab}, "c.err": {cd}}),
            "each other's reports": ((["a.err", "b.err", "-j"], ["b.err", "a.err", "-j"]),
                                     {"a.err": {ab}, "b.err": {ba}}),
        }
        for way, (commands, outcomes) in ways.items():
            for trial in range(50):
                with self.subTest(way=way, trial=trial):
                    for name, data in old.items():
                        self.write("rx/" + name, data)
                    procs = [subprocess.Popen([TAMIX, *args], cwd=self.path("rx"), env=ENV,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.STDOUT) for args in commands]
                    outputs = [p.communicate(timeout=60)[0] for p in procs]
                    self.assertEqual([p.returncode for p in procs], [0, 0], outputs)
                    for name, data in old.items():
                        self.assertIn(self.read("rx/" + name), outcomes.get(name, {data}), name)
                    self.assertEqual(sorted(n for n in os.listdir(self.path("rx"))
                                            if n.endswith(".err")), sorted(old))
                    self.assertEqual([n for n in os.listdir(self.path("rx"))
                                      if n.endswith(".unfinished")], [])


if __name__ == "__main__":
    import unittest
    unittest.main()
