#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/ from real
encodings, reports and correction files made by the tamix binary given as the first argument.
Existing seeds of the same names are replaced; regression inputs (regress-*) are left alone."""

import base64
import os
import quopri
import subprocess
import sys
import tempfile

SEP = b"--8<--\n"
STAMP = 1614834368  # 2021-03-04 05:06:08 UTC, the stamp the fuzz targets expect
HERE = os.path.dirname(os.path.abspath(__file__))


def source_bytes():
    return bytes(((i * 131 + (i >> 7)) & 0xFF) for i in range(5000))


class Maker:
    def __init__(self, tamix, work):
        self.tamix = tamix
        self.work = work
        self.env = dict(os.environ, TZ="UTC")

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, *args):
        subprocess.run([self.tamix, *args], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def put(self, name, data, stamp=STAMP):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.utime(self.path(name), (stamp, stamp))

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def clear(self, keep=("src.bin",)):
        for name in os.listdir(self.work):
            if name not in keep:
                os.remove(self.path(name))

    def encode_source(self, *options):
        self.clear()
        self.put("src.bin", source_bytes())
        self.run("src.bin", *options)

    def decode_damaged(self, parts, damage):
        """Decodes the given part files after damage(name, lines) changed their lines; returns
        the report and the metafile."""
        self.clear(keep=("src.bin", *parts))
        os.rename(self.path("src.bin"), self.path("src.keep"))
        for name in parts:
            lines = self.get(name).split(b"\r\n")
            self.put(name, b"\r\n".join(damage(name, lines)))
        self.run("src")
        report, meta = self.get("src.err"), self.get("src.tmf")
        os.rename(self.path("src.keep"), self.path("src.bin"))
        return report, meta


# The code table and line CRC, only to seal a hand-made header and extended-name line (one
# carrying a name that no encoder writes).
CODE = bytes([*range(0x21, 0x2A), *range(0x2B, 0x7F), *range(0x80, 0x91), 0x92,
              *range(0x94, 0xFD)])
CRC_TABLE = [0] * 256
for _i in range(256):
    for _j, _g in enumerate([0x9188, 0x48C4, 0x2462, 0x1231, 0x8108, 0x4084, 0x2042, 0x1021]):
        if _i & (0x80 >> _j):
            CRC_TABLE[_i] ^= _g


def crc(data):
    value = 0
    for byte in data:
        value = ((((value & 0xFF) << 8) | byte) ^ CRC_TABLE[value >> 8]) & 0xFFFF
    return value


def framing_line(text):
    mark = text.find(b"\xb0\xb1")
    line = text + bytes([CODE[crc(text[:mark + 4]) % 216]])
    value = crc(reversed(line[:67])) & 0x7FFF
    return line + bytes([CODE[value % 216], CODE[value // 216]])


def with_long_name(part_file, long_name):
    """The first part file of a file without long name, with its header announcing an
    extended-name line, and that line."""
    lines = part_file.split(b"\r\n")
    header = lines[0]
    mark = header.find(b"\xb0\xb1")
    lines[0] = framing_line(header[:mark + 3] + b"*")
    text = bytearray(b"/" * 62 + b"\xb0\xb1\xb2*")
    text[1:1 + len(long_name)] = long_name
    lines.insert(1, framing_line(bytes(text)))
    return b"\r\n".join(lines)


def changed(line, pos, byte=b"#"):
    return line[:pos] + byte + line[pos + 1:]


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def rebuild_seed(lines, lost, rows, kernel=1, seed=7, damage=()):
    """An input of the lost-line rebuild target: the kernel bit, the line count, the data seed,
    the lost lines, damaged received lines (line, position, XOR value) and the rows, each a
    number with either (position, XOR value) on the genuine row or 62 bytes of its own."""
    out = bytearray([kernel]) + (lines - 1).to_bytes(2, "little") + seed.to_bytes(2, "little")
    bits = bytearray((lines + 7) // 8)
    for i in lost:
        bits[i // 8] |= 1 << (i % 8)
    out += bits + bytes([len(damage)])
    for line, pos, value in damage:
        out += line.to_bytes(2, "little") + bytes([pos, value])
    for number, change in rows:
        out += number.to_bytes(2, "little")
        out += bytes([0x3E]) + change if isinstance(change, bytes) else bytes(change)
    return bytes(out)


def rebuild_lost_lines_seeds():
    genuine = (0, 0)
    spread = [j * 512 // 26 for j in range(26)]
    return {
        "intact": rebuild_seed(512, [], [(0, genuine), (1, genuine)]),
        "full-part-26-lost": rebuild_seed(512, spread, [(j, genuine) for j in range(27)]),
        "default-part-7-lost-portable": rebuild_seed(138, [0, 20, 40, 60, 80, 100, 137],
                                                     [(j, genuine) for j in range(7)], kernel=0),
        "row-damaged": rebuild_seed(60, [3, 17, 18, 59], [(j, genuine) for j in range(5)] +
                                    [(5, (10, 0x40))]),
        "one-line": rebuild_seed(1, [0], [(0, genuine)]),
        "rows-beyond-512": rebuild_seed(100, [5, 6, 7], [(600, genuine), (601, genuine),
                                                         (602, genuine), (603, genuine),
                                                         (601, genuine)]),
        "line-damaged": rebuild_seed(40, [1, 2], [(j, genuine) for j in range(4)],
                                     damage=[(30, 7, 0x01)]),
        "row-of-its-own": rebuild_seed(20, [0], [(0, bytes(range(62))), (1, genuine)]),
        "row-number-out-of-range": rebuild_seed(20, [0], [(65024, genuine)]),
        "too-few-rows": rebuild_seed(20, [0, 1, 2], [(0, genuine), (1, genuine)]),
    }


def recovery_rows_seeds():
    """Recovery file 1 of the source (81 lines in parts of 30, one group), behind the masks of
    the lines lost and mended, and sections of kept rows."""
    sys.path.insert(0, os.path.join(HERE, "..", "cli"))
    from recovery_code import recovery_file  # noqa: E402

    def masks(lost, mended=()):
        return (sum(1 << j for j in lost).to_bytes(4, "little") +
                sum(1 << j for j in mended).to_bytes(4, "little"))

    data = source_bytes()
    tenth = recovery_file(data, "src.bin", 30, 1, 10, 0x526428C4)
    whole = recovery_file(data, "src.bin", 30, 1, 100, 0x526428C4, sep=b"\r")
    rows = tenth.split(b"\r\n")
    # Not refused, a check value, 9 rows a group, one group: group 0 with row 1.
    section = (b"\x00" + (0x12345678).to_bytes(4, "little") + (9).to_bytes(2, "little") +
               (1).to_bytes(2, "little") + (0).to_bytes(2, "little") + (1).to_bytes(2, "little") +
               (1).to_bytes(2, "little") + bytes(range(62)))
    return {
        "three-lost": masks([0, 9, 29]) + tenth,
        "mended-wrongly": masks([4], [5]) + tenth,
        "all-lost-cr": masks(range(30)) + whole,
        "rows-shuffled": masks([1, 2]) + b"\r\n".join([rows[0], rows[3], rows[1], rows[3],
                                                        rows[2]] + rows[4:]),
        "too-few": masks(range(4)) + tenth,
        "with-section": masks([7]) + tenth + SEP + section,
    }


def recovery_part_seeds(m):
    """Part files of a -fec 10 encoding, each followed by its recovery file, with lines lost
    that the rows rebuild, and with more lost than they can."""
    m.encode_source("-s", "30", "-fec", "10")
    names = ["src.p01", "src.r01", "src.p02", "src.r02", "src.p03", "src.r03"]
    files = {n: m.get(n) for n in names}

    def lose(name, lines):
        rows = files[name].split(b"\r\n")
        return b"\r\n".join(r for i, r in enumerate(rows) if i - 1 not in lines)

    def joined(changes):
        return SEP.join(changes.get(n, files[n]) for n in names)

    return {
        "fec-lines-rebuilt": joined({"src.p01": lose("src.p01", {2, 9, 20}),
                                     "src.p03": lose("src.p03", {0})}),
        "fec-too-many-lost": joined({"src.p02": lose("src.p02", set(range(4, 12)))}),
        "fec-rows-lost": joined({"src.p01": lose("src.p01", {5}), "src.r01": lose("src.r01",
                                                                                {0, 1, 2})}),
    }


def part_file_seeds(m):
    parts = ["src.p01", "src.p02", "src.p03"]
    m.encode_source("-s", "30")
    full = [m.get(p) for p in parts]

    def repairable(name, lines):
        if name == "src.p02":
            lines[3] = changed(lines[3], 10)            # one character changed
            lines[5] = lines[5][:20] + lines[5][21:]     # one lost
            lines[7] = lines[7][:30] + b"x" + lines[7][30:]  # one added
            lines[0] = changed(lines[0], 40, b"9")       # header damaged
        if name == "src.p03":
            del lines[4:6]                               # two lines lost
            lines[8] = changed(changed(lines[8], 3), 9)  # two characters damaged
        return lines

    report, meta = m.decode_damaged(parts, repairable)
    damaged = [m.get(p) for p in parts]

    m.clear()
    m.put("a_long_file_name.text", bytes(range(256)) + b"long name\n" * 6)
    m.run("a_long_file_name.text", "-s", "3")
    long_name = [m.get("a_long_f.p01"), m.get("a_long_f.p02")]

    m.clear()
    m.put("tiny.txt", b"hello world, this is a small text file\nwith two lines\n")
    m.put("fmt.def", b"@@TOP\nSP ALL @ WW < DL1ABC\n%n %p/%q  %O\n@@BOTTOM\n/EX\n")
    m.run("tiny.txt", "-tb", "fmt.def", "-t", "/ex")
    framed = m.get("tiny.tmx")
    m.run("tiny.txt", "-p", "-y")
    cr_only = m.get("tiny.tmx")

    def latin1_to_utf8(data):
        return data.decode("latin-1").encode("utf-8")

    def padded_crcrlf(data):
        return data.replace(b"\r\n", b"  \t\r\r\n")

    seeds = {
        "utf8-from-latin1": SEP.join(map(latin1_to_utf8, full)),
        "utf8-from-cp437": SEP.join(d.decode("cp437").encode("utf-8") for d in full),
        "quoted-printable": SEP.join(quopri.encodestring(d) for d in full),
        "padded-terminal-log": SEP.join(map(padded_crcrlf, full)),
        "three-parts": SEP.join(full),
        "three-parts-damaged": SEP.join(damaged),
        "long-name": SEP.join(long_name),
        "long-name-hostile": SEP.join([with_long_name(full[0], b"../\x1b[2J.profile"),
                                       *full[1:]]),
        "framed-tmx": framed,
        "cr-separator": cr_only,
        "lf-line-ends": SEP.join(full[:2]).replace(b"\r\n", b"\n"),
        "bit8-stripped": bytes(b & 0x7F for b in framed),
        "sysop-second-part": b"SYSOP\n" + full[1],
    }
    return seeds, full, damaged, report, meta


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py path/to/tamix")
    tamix = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        m = Maker(tamix, work)
        decode, full, damaged, report, meta = part_file_seeds(m)
        write_corpus("decode_parts", decode)
        write_corpus("decode_parts", recovery_part_seeds(m))

        # Lines of the first part file for the line repair.
        lines = full[0].split(b"\r\n")
        header, data, footer = lines[0], lines[1], lines[-2]
        write_corpus("rebuild_line", {
            "data-intact": b"0" + data + b"\n",
            "data-changed": b"0" + changed(data, 12) + b"\n",
            "data-lost": b"0" + data[:40] + data[41:] + b"\n",
            "data-added": b"0" + data[:5] + b"\xfe" + data[5:] + b"\n",
            "data-crc-changed": b"0" + changed(data, 68),
            "header-changed": b"1" + changed(header, 25, b"Q") + b"\n",
            "footer-lost": b"1" + footer[:9] + footer[10:] + b"\n",
            "footer-added": b"1" + footer + b" \n",
        })

        write_corpus("rebuild_lost_lines", rebuild_lost_lines_seeds())
        write_corpus("recovery_rows", recovery_rows_seeds())

        # A report of every line the apply target's metafile misses (all but every seventh).
        def keep_every_seventh(name, part_lines):
            part = int(name[-2:])
            body = part_lines[1:-2]
            kept = [l for j, l in enumerate(body) if ((part - 1) * 30 + j) % 7 == 3]
            return part_lines[:1] + kept + part_lines[-2:]

        m.encode_source("-s", "30")
        sparse_report, sparse_meta = m.decode_damaged(["src.p01", "src.p02", "src.p03"],
                                                      keep_every_seventh)
        m.clear()
        m.put("src.bin", source_bytes())
        m.run("src.bin")
        single = m.get("src.tmx")
        single_report, _ = m.decode_damaged(
            ["src.tmx"], lambda n, ls: ls[:10] + ls[12:40] + ls[41:])

        # The same source under a name that is not its own short name: the report carries it
        # between slashes (the long-named file is not there, so the short name is taken).
        m.clear(keep=())
        m.put("SRC.BIN", source_bytes())
        m.run("SRC.BIN")
        os.remove(m.path("SRC.BIN"))
        lines = m.get("src.tmx").split(b"\r\n")
        m.put("src.tmx", b"\r\n".join(lines[:8] + lines[9:]))
        m.run("src")
        long_report = m.get("src.err")

        write_corpus("correction_file", {
            "report": report,
            "report-sparse": sparse_report,
            "report-one-part": single_report,
            "report-cr": single_report.replace(b"\r\n", b"\r"),
            "report-no-trailer": report[:report.rfind(b"CRC ")],
            "report-long-name": long_report,
        })

        m.clear()
        m.put("src.err", report)
        m.put("two.err", sparse_report)
        m.run("src.err", "two.err", "-j")
        joined = m.get("src.err")
        write_corpus("join_reports", {
            "two-reports": report + SEP + sparse_report,
            "joined-and-one": joined + SEP + single_report,
            "series": report + SEP + sparse_report + SEP + joined,
            "one-report": single_report,
            "long-name-and-one": long_report + SEP + single_report,
        })

        def corrections(a_report, *options):
            m.clear()
            m.put("src.bin", source_bytes())
            m.put("src.err", a_report)
            m.run("src.err", *options)
            series = [m.get("src.cor")]
            for n in range(1, 3):
                if os.path.exists(m.path("src.c%02x" % n)):
                    series.append(m.get("src.c%02x" % n))
            return series

        complete = corrections(sparse_report)[0]
        write_corpus("apply_corrections", {
            "cor-complete": complete,
            "cor-partial": corrections(report)[0],
            "cor-series": SEP.join(corrections(sparse_report, "-s", "20")),
            "cor-no-trailer": complete[:complete.rfind(b"CRC ")],
            "cor-other-stamp": complete.replace(b"[526428C4]", b"[526428C6]"),
            "cor-cr-other-split": corrections(single_report, "-p")[0],
            "cor-utf8-from-cp437": complete.decode("cp437").encode("utf-8"),
            "cor-quoted-printable": quopri.encodestring(complete),
            "part-file": full[1],
            "part-files": SEP.join(damaged),
        })

        m.clear()
        m.put("a_long_file_name.text", bytes(range(200)))
        m.run("a_long_file_name.text", "-s", "2")
        first = m.get("a_long_f.p01").split(b"\r\n")
        m.put("a_long_f.p01", b"\r\n".join(first[:3] + first[4:]))
        m.run("a_long_f")
        write_corpus("index_info", {
            "metafile": meta,
            "metafile-sparse": sparse_meta,
            "metafile-long-name": m.get("a_long_f.tmf"),
        })

        write_corpus("format_file", {
            "top-bottom": b"@@TOP\nSP ALL @ WW < DL1ABC\n%n %p/%q  %O\n@@BOTTOM\n/EX\n",
            "all-placeholders": b"@@top\r\n%%%N%O%P%Q%n%o%p%q%x%\r\n@@bottom\r\n%q of %Q\r\n",
            "bottom-only": b"just text\n@@BOTTOM\nnnnn\n\x1ahidden\n",
            "long-section": b"@@TOP\n" + b"0123456789" * 40 + b"\n@@BOTTOM\n" + b"x\n" * 200,
        })

        # Two parts, each followed by its recovery file, as one joined file.
        m.encode_source("-sp", "2", "-fec", "10", "-j")
        with_recovery = m.get("src.upl")
        noise = b"*** connected to DB0XYZ\r\nDL1ABC de DB0XYZ> \r\n"
        info_block = b" go_info. read.me\r\nfree text\r\n stop_info.\r\n"
        write_corpus("extract_log", {
            "log-mixed": noise + full[0] + noise + single_report + b"\r\n" + noise +
                         complete + b"\r\n" + info_block + noise,
            "log-cr-only": (noise + single).replace(b"\r\n", b"\r"),
            "log-two-reports": noise + report + noise + report + noise,
            "log-no-blank": noise + decode["framed-tmx"].replace(b" go_tm.", b"go_tm.") + noise,
            "log-terminal": (noise + full[0] + single_report + complete).replace(b"\r\n",
                                                                                b"\r\r\n"),
            "mail-mbox-quoted": b"From dl1abc Mon Jan  1 00:00:00 2024\nFrom: a@b\nSubject: x\n"
                                b"Content-Transfer-Encoding: quoted-printable\n\n" +
                                quopri.encodestring(full[0]) + b"\nFrom dl1abc Mon Jan  1 "
                                b"00:00:01 2024\nFrom: a@b\n\n" + single_report,
            "mail-multipart-base64": b"From: a@b\nMIME-Version: 1.0\nContent-Type: multipart/"
                                     b"mixed; boundary=\"b1\"\n\npreamble\n--b1\nContent-Type: "
                                     b"text/plain\n\nhello\n--b1\nContent-Transfer-Encoding: "
                                     b"base64\n\n" + base64.encodebytes(full[1]) +
                                     b"--b1--\nepilogue\n",
            "log-utf8-from-latin1": (noise + full[2] + complete).decode("latin-1").encode("utf-8"),
            "log-recovery": (noise + with_recovery + noise).replace(b"\r\n", b"\r\r\n"),
        })

        write_corpus("command_line", {
            "encode": b"src.bin\0-s\x0030\0-t\0/ex\0-#",
            "join": b"src.err\0two.err\0-j",
            "extract": b"-x\0capture.log\0text",
            "format": b"-tb\0-sysop\0x.p05\0-sp\x003",
            "correct": b"src.cor\0-f\0-k\0-y\0-p",
            "bare": b"src\0-sb\x003000\0-r\x002",
            "numbered": b"src.e0a\0-J\0-c",
            "fec": b"src.bin\0-fec\0 10\0-j\0-FEC",
        })


if __name__ == "__main__":
    main()
