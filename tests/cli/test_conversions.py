"""The whole road through real converters: iconv and recode from Latin-1 and from code page
437 to UTF-8, quoted-printable (Python's quopri, recode), dos2unix and unix2dos, expand,
fold -w 72, and a mailbox that pads lines with blanks and tabs (sed). Each part file, the
report and the correction file are converted on the way and read with the conversion undone.
Conversions that lose characters (iconv -c, //TRANSLIT, U+FFFD) and a cleared eighth bit are
named when the decoder refuses the file."""

import os
import quopri
import shutil
import unittest

from roads import RoadCase, STEM, filter_files, in_place, in_python, tool
from tamix_cli import TamixTestCase

UNDONE = "on the way; read with the conversion undone."


def quoted(data):
    return quopri.encodestring(data)


@unittest.skipUnless(shutil.which("iconv") and shutil.which("recode"), "iconv, recode needed")
class CharacterSets(RoadCase):
    def test_roads(self):
        channels = {
            "iconv from Latin-1": (filter_files(lambda n: ["iconv", "-f", "latin1", "-t",
                                                           "utf-8"]),
                                   "converted from Latin-1 to UTF-8 " + UNDONE),
            "iconv from code page 437": (filter_files(lambda n: ["iconv", "-f", "cp437", "-t",
                                                                 "utf-8"]),
                                         "converted from code page 437 to UTF-8 " + UNDONE),
            "recode from Latin-1": (filter_files(lambda n: ["recode", "latin1..utf8"]),
                                    "converted from Latin-1 to UTF-8 " + UNDONE),
            # recode's table for code page 437 differs from iconv's in 0xF9 and 0xFA.
            "recode from code page 437": (filter_files(lambda n: ["recode", "ibm437..utf8"]),
                                          "converted from code page 437 to UTF-8 " + UNDONE),
            "quoted-printable (quopri)": (in_python(quoted),
                                          "converted to quoted-printable " + UNDONE),
            "quoted-printable (recode)": (filter_files(lambda n: ["recode",
                                                                  "latin1..latin1/qp"]),
                                          "converted to quoted-printable " + UNDONE),
            "UTF-8 and quoted-printable (recode)": (
                filter_files(lambda n: ["recode", "latin1..utf8/qp"]),
                "converted from Latin-1 to UTF-8 and to quoted-printable " + UNDONE),
        }
        for what, (carry, note) in channels.items():
            with self.subTest(what):
                self.setUp()
                self.road(carry, note)

    def test_an_unconverted_file_gives_no_note(self):
        for name, data in self.sent_parts().items():
            self.write(os.path.join("rx", name), data)
        r = self.at("rx", STEM)
        self.assertEqual(r.code, 11, r.text)
        self.assertNotIn("converted", r.text)


@unittest.skipUnless(shutil.which("iconv"), "iconv needed")
class AFewAccents(TamixTestCase):
    """A report whose only 8-bit characters are the one accent of a long name: too few to
    show a conversion, so the report is read in the way its seal verifies. Correction file
    creation finds the source by the long name only when it was read back right."""

    NAME = "naïve.txt"

    def test_reports_converted_on_the_way(self):
        source = os.urandom(20000)
        for table in ("latin1", "cp437"):
            with self.subTest(table):
                tx, rx = self.path(table, "tx"), self.path(table, "rx")
                os.makedirs(tx)
                os.makedirs(rx)
                self.write(os.path.join(tx, self.NAME), source)
                self.assertEqual(self.tamix(self.NAME, "-sp", "2", cwd=tx).code, 0)
                shutil.copy(os.path.join(tx, "na__ve.p01"), rx)
                lines = self.read(os.path.join(tx, "na__ve.p02")).split(b"\r\n")
                self.write(os.path.join(rx, "na__ve.p02"), b"\r\n".join(lines[:7] + lines[8:]))
                r = self.tamix("na__ve", cwd=rx)
                self.assertEqual(r.code, 11, r.text)
                report = self.read(os.path.join(rx, "na__ve.err"))
                self.assertIn("/naïve.txt/".encode(), report)
                converted = tool(["iconv", "-f", table, "-t", "utf-8"], tx, stdin=report)
                self.assertNotEqual(converted, report)
                self.write(os.path.join(tx, "na__ve.err"), converted)
                self.write(os.path.join(tx, "na__ve.e01"), converted)  # a second receiver's
                r = self.tamix("na__ve.err", "-j", cwd=tx)
                self.assertEqual(r.code, 0, r.text)
                self.assertIn("/naïve.txt/".encode(), self.read(os.path.join(tx, "na__ve.err")))
                r = self.tamix("na__ve.err", cwd=tx)
                self.assertEqual(r.code, 0, r.text)
                self.assertIn("Compiled correction file 'na__ve.cor'", r.text)
                shutil.copy(os.path.join(tx, "na__ve.cor"), rx)
                r = self.tamix("na__ve.cor", cwd=rx)
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(self.read(os.path.join(rx, self.NAME)), source)


@unittest.skipUnless(shutil.which("dos2unix") and shutil.which("fold"), "dos2unix, fold needed")
class LineTools(RoadCase):
    def test_roads(self):
        channels = {
            "dos2unix": in_place(lambda n: ["dos2unix", "-q", n]),
            "dos2unix, then unix2dos": in_place(lambda n: ["sh", "-c",
                                                           "dos2unix -q %s && unix2dos -q %s"
                                                           % (n, n)]),
            "expand": filter_files(lambda n: ["expand"]),
            "fold -w 72": filter_files(lambda n: ["fold", "-w", "72"]),
            # A padding mailbox: blanks and a tab after each line's last character.
            "padding": filter_files(lambda n: ["sed", "-e", "s/\r$/  \t \r/"]),
            "padding, then expand": filter_files(lambda n: ["sh", "-c",
                                                            "sed -e 's/\r$/\t\r/' | expand"]),
        }
        for what, carry in channels.items():
            with self.subTest(what):
                self.setUp()
                self.road(carry)


class LostConversions(RoadCase):
    """A conversion that dropped or replaced the 8-bit characters cannot be undone: the decoder
    names it, with the exit code of a file damaged in transit."""

    def decode_converted(self, convert):
        for name, data in self.sent_parts().items():
            self.write(os.path.join("rx", name), convert(data))
        return self.at("rx", STEM)

    def test_each_lost_conversion_is_named(self):
        def iconv(*args):
            return lambda data: tool(["iconv", *args], self.path("rx"), stdin=data)
        cases = {
            "iconv -c": (iconv("-c", "-f", "utf-8", "-t", "latin1"),
                         "Its 8-bit characters were dropped"),
            "//TRANSLIT": (iconv("-f", "latin1", "-t", "ascii//TRANSLIT"),
                           "Its 8-bit characters were replaced by look-alikes or '?'"),
            "U+FFFD": (lambda data: data.decode("utf-8", "replace").encode("utf-8"),
                       "Its 8-bit characters were replaced by U+FFFD"),
        }
        for what, (convert, message) in cases.items():
            with self.subTest(what):
                self.setUp()
                r = self.decode_converted(convert)
                self.assertEqual(r.code, 9, r.text)
                self.assertIn("'qsl.p01':\nConverted on the way in a way that cannot be "
                              "undone! Can't decode.\n" + message, r.text)
                self.assertNotIn("Bit 8", r.text)
                self.assertFalse(os.path.exists(self.path("rx/qsl.tmf")))

    def test_a_cleared_eighth_bit_keeps_its_message(self):
        r = self.decode_converted(lambda data: bytes(b & 0x7F for b in data))
        self.assertEqual(r.code, 9, r.text)
        self.assertIn("'qsl.p01':\nBit 8 has been stripped! Can't decode.\n", r.text)
        self.assertNotIn("Converted on the way", r.text)


if __name__ == "__main__":
    unittest.main()
