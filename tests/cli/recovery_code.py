"""The recovery rows and the recovery file of one part, written independently of the program
from the code's definition: GF(2^16) modulo x^16 + x^12 + x^3 + x + 1, a line's 62 bytes as
31 big-endian symbols, row j's symbol s the sum over the part's lines i of 1 / (x_j + y_i)
times line i's symbol s, x_j = 512 + j, y_i = i; the part's check value the CRC-32 (as zlib
computes it) of its lines, the short last line zero-padded."""

import zlib

from line_code import data_line, framing_line

POLY = 0x1100B
EXP = [0] * (2 * 65535)
LOG = [0] * 65536
_x = 1
for _k in range(65535):
    EXP[_k] = EXP[_k + 65535] = _x
    LOG[_x] = _k
    _x <<= 1
    if _x & 0x10000:
        _x ^= POLY
assert _x == 1, "the polynomial must be primitive"


def gf_mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def gf_inv(a):
    return EXP[(65535 - LOG[a]) % 65535]


def symbols(line62):
    return [line62[2 * s] << 8 | line62[2 * s + 1] for s in range(31)]


def recovery_rows(lines, count):
    """The first count rows of a part whose data lines (62 bytes each) are lines."""
    columns = [symbols(line) for line in lines]
    rows = []
    for j in range(count):
        acc = [0] * 31
        for i, column in enumerate(columns):
            log_c = LOG[gf_inv((512 + j) ^ i)]
            for s, value in enumerate(column):
                if value:
                    acc[s] ^= EXP[log_c + LOG[value]]
        rows.append(b"".join(v.to_bytes(2, "big") for v in acc))
    return rows


def row_count(lines, percent):
    return -(-lines * percent // 100)


def recovery_header_line(part, name, size, lines_per_part, rows, check, stamp):
    text = b" go_rec. %03d %-12s %07d %03X %03X %08X %08X" % (
        part, name.encode(), size, lines_per_part, rows, check, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def recovery_footer_line(stem, part, count, stamp):
    text = b" stop_rec. (%s.R%02X/%02X) [%X]" % (stem.encode(), part, count, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def reference_recovery_files(data, lines_per_part, name, stamp, percent, sep=b"\r\n",
                             head=lambda p: b"", foot=lambda p: b"", term=None):
    """The recovery files of data split into parts of lines_per_part lines, in part order;
    head and foot give the format file's lines around the file of part p."""
    stem = name.split(".")[0]
    block = lines_per_part * 62
    count = (len(data) + block - 1) // block
    files = []
    for p in range(1, count + 1):
        chunk = data[(p - 1) * block:p * block]
        lines = [chunk[n:n + 62].ljust(62, b"\0") for n in range(0, len(chunk), 62)]
        rows = recovery_rows(lines, row_count(len(lines), percent))
        check = zlib.crc32(b"".join(lines))
        out = [head(p), recovery_header_line(p, name, len(data), lines_per_part, len(rows),
                                             check, stamp), sep]
        for j, row in enumerate(rows):
            out += [data_line(row, j), sep]
        out += [recovery_footer_line(stem, p, count, stamp), sep, foot(p)]
        if term is not None:
            out += [term, sep]
        files.append(b"".join(out))
    return files


def part_lines(data, lines_per_part, part):
    """The data lines of one part, 62 bytes each, the short last one zero-padded."""
    block = lines_per_part * 62
    chunk = data[(part - 1) * block:part * block]
    return [chunk[n:n + 62].ljust(62, b"\0") for n in range(0, len(chunk), 62)]


def recovery_file(data, name, lines_per_part, part, percent, stamp, sep=b"\r\n", rows=None,
                  check=None):
    """The recovery file of one part as the receiver may meet it: rows (a list of (number,
    62 bytes)) and check replace the genuine ones where given."""
    lines = part_lines(data, lines_per_part, part)
    count = row_count(len(lines), percent)
    if rows is None:
        rows = list(enumerate(recovery_rows(lines, count)))
    if check is None:
        check = zlib.crc32(b"".join(lines))
    parts = (len(data) + lines_per_part * 62 - 1) // (lines_per_part * 62)
    out = [recovery_header_line(part, name.upper(), len(data), lines_per_part, count, check,
                                stamp), sep]
    for number, row in rows:
        out += [data_line(row, number), sep]
    out += [recovery_footer_line(name.split(".")[0].upper(), part, parts, stamp), sep]
    return b"".join(out)
