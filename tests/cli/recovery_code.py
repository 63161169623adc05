"""Recovery files written from the line format and the row code, independently of the
program: GF(2^16) modulo 0x1100B, row j of a part the sum over its lines i of
1 / ((512 + j) XOR i) times the line's 31 big-endian 16-bit symbols."""

import zlib

from line_code import data_line, framing_line

_EXP = [0] * (2 * 65535)
_LOG = [0] * 65536
_value = 1
for _k in range(65535):
    _EXP[_k] = _EXP[_k + 65535] = _value
    _LOG[_value] = _k
    _value <<= 1
    if _value & 0x10000:
        _value ^= 0x1100B


def _symbols(line62):
    return [line62[2 * s] << 8 | line62[2 * s + 1] for s in range(31)]


def recovery_rows(lines, count, first=0):
    """Rows first .. first + count - 1 of the part whose data lines (62 bytes each, the short
    last one zero-padded) are lines."""
    logs = [[_LOG[v] if v else None for v in _symbols(line)] for line in lines]
    rows = []
    for j in range(first, first + count):
        acc = [0] * 31
        for i, line_logs in enumerate(logs):
            c = 65535 - _LOG[(512 + j) ^ i]
            for s, lv in enumerate(line_logs):
                if lv is not None:
                    acc[s] ^= _EXP[lv + c]
        rows.append(b"".join(v.to_bytes(2, "big") for v in acc))
    return rows


def row_count(lines, percent):
    return (lines * percent + 99) // 100


def part_lines(data, lines_per_part, part):
    block = lines_per_part * 62
    chunk = data[(part - 1) * block:part * block]
    return [chunk[n:n + 62].ljust(62, b"\0") for n in range(0, len(chunk), 62)]


def header_line(part, name, length, lines_per_part, rows, check, stamp):
    text = b" go_rec. %03d %-12s %07d %03X %03X %08X %08X" % (
        part, name.upper().encode(), length, lines_per_part, rows, check, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def footer_line(stem, part, count, stamp):
    text = b" stop_rec. (%s.R%02X/%02X) [%X]" % (stem.upper().encode(), part, count, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def recovery_file(data, name, lines_per_part, part, percent, stamp, sep=b"\r\n", rows=None,
                  check=None):
    """The recovery file of one part; rows (a list of (number, 62 bytes)) and check replace
    the computed ones where given."""
    lines = part_lines(data, lines_per_part, part)
    count = row_count(len(lines), percent)
    if rows is None:
        rows = list(enumerate(recovery_rows(lines, count)))
    if check is None:
        check = zlib.crc32(b"".join(lines))
    parts = (len(data) + lines_per_part * 62 - 1) // (lines_per_part * 62)
    out = [header_line(part, name, len(data), lines_per_part, count, check, stamp), sep]
    for number, row in rows:
        out += [data_line(row, number), sep]
    out += [footer_line(name.split(".")[0], part, parts, stamp), sep]
    return b"".join(out)
