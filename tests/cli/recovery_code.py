"""The recovery rows and recovery files of an encoding, written independently of the program
from the format's definition: the file's N lines fall into G = ceil(N / 512) groups, line k
into group k mod G as its column k // G; each group gets r = ceil(ceil(N / G) x percent / 100)
rows; in GF(2^16) modulo x^16 + x^12 + x^3 + x + 1, a line's 62 bytes as 31 big-endian symbols,
row j's symbol s is the sum over the group's lines i of 1 / (x_j + y_i) times line i's symbol
s, x_j = 512 + j, y_i = i. Row t of the encoding is row t // G of group t mod G; of the
F = min(parts, G x r) recovery files, file q holds rows (q - 1) x G x r // F onward, each with
its place in the file as its line number. The check value is the CRC-32 (as zlib computes it)
of all lines, the short last line zero-padded, followed by the length as four bytes, least
significant first."""

import os
import re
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


def layout(size, lines_per_part, percent):
    """(lines, groups, rows per group, files) of a file of size bytes."""
    lines = -(-size // 62)
    groups = -(-lines // 512)
    group_lines = -(-lines // groups)
    per_group = -(-group_lines * percent // 100)
    parts = -(-lines // lines_per_part)
    return lines, groups, per_group, min(parts, groups * per_group)


def file_lines(data):
    return [data[n:n + 62].ljust(62, b"\0") for n in range(0, len(data), 62)]


def check_value(data):
    lines = b"".join(file_lines(data))
    return zlib.crc32(len(data).to_bytes(4, "little"), zlib.crc32(lines))


def all_rows(data, lines_per_part, percent):
    """Every row of the encoding, in the order t of the recovery files."""
    lines = file_lines(data)
    _, groups, per_group, _ = layout(len(data), lines_per_part, percent)
    group_rows = [recovery_rows(lines[g::groups], per_group) for g in range(groups)]
    return [group_rows[t % groups][t // groups] for t in range(groups * per_group)]


def file_rows(size, lines_per_part, percent, q):
    """The rows t of recovery file q."""
    _, groups, per_group, files = layout(size, lines_per_part, percent)
    total = groups * per_group
    return range((q - 1) * total // files, q * total // files)


def recovery_header_line(part, name, size, lines_per_part, rows, check, stamp):
    text = b" go_rec. %03d %-12s %07d %03X %03X %08X %08X" % (
        part, name.encode(), size, lines_per_part, rows, check, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def recovery_footer_line(stem, part, count, stamp):
    text = b" stop_rec. (%s.R%02X/%02X) [%X]" % (stem.encode(), part, count, stamp)
    return framing_line(text.ljust(62) + b"\xb0\xb1\xb2\xdb")


def reference_recovery_files(data, lines_per_part, name, stamp, percent, sep=b"\r\n",
                             head=lambda p: b"", foot=lambda p: b"", term=None):
    """The recovery files of data split into parts of lines_per_part lines, in order; head
    and foot give the format file's lines around recovery file q."""
    stem = name.split(".")[0]
    _, _, per_group, count = layout(len(data), lines_per_part, percent)
    rows = all_rows(data, lines_per_part, percent)
    check = check_value(data)
    files = []
    for q in range(1, count + 1):
        out = [head(q), recovery_header_line(q, name, len(data), lines_per_part, per_group,
                                             check, stamp), sep]
        span = file_rows(len(data), lines_per_part, percent, q)
        for t in span:
            out += [data_line(rows[t], t - span.start), sep]
        out += [recovery_footer_line(stem, q, count, stamp), sep, foot(q)]
        if term is not None:
            out += [term, sep]
        files.append(b"".join(out))
    return files


def recovery_file(data, name, lines_per_part, q, percent, stamp, sep=b"\r\n", rows=None,
                  check=None):
    """Recovery file q as the receiver may meet it: rows (a list of (number in the file,
    62 bytes)) and check replace the genuine ones where given."""
    _, _, per_group, count = layout(len(data), lines_per_part, percent)
    if rows is None:
        every = all_rows(data, lines_per_part, percent)
        span = file_rows(len(data), lines_per_part, percent, q)
        rows = [(t - span.start, every[t]) for t in span]
    if check is None:
        check = check_value(data)
    out = [recovery_header_line(q, name.upper(), len(data), lines_per_part, per_group, check,
                                stamp), sep]
    for number, row in rows:
        out += [data_line(row, number), sep]
    out += [recovery_footer_line(name.split(".")[0].upper(), q, count, stamp), sep]
    return b"".join(out)


REC_HEADER = re.compile(rb" go_rec\. (\d{3}) (\S+) +(\d{7}) ([0-9A-F]{3}) ([0-9A-F]{3}) "
                        rb"([0-9A-F]{8}) ([0-9A-F]{8})")


def read_recovery_rows(directory, stem, lines_per_part):
    """The rows of every recovery file stem.r01 ... whose header is intact: ({t: 62 bytes},
    rows per group, check value), or None when there is none."""
    import format_reader
    rows, per_group, check = {}, None, None
    for q in range(1, 256):
        path = os.path.join(directory, "%s.r%02x" % (stem, q))
        if not os.path.exists(path):
            continue
        fields = None
        for line in format_reader.lines_of(path):
            if fields is None:
                m = REC_HEADER.match(line)
                if m and format_reader.line_crc_ok(line) and int(m[1]) == q:
                    fields = int(m[3]), int(m[4], 16), int(m[5], 16), int(m[6], 16)
                continue
            if line.startswith(b" stop_rec."):
                break
            got = format_reader.data_line(line)
            if got is None:
                continue
            size, lpp, per_group, check = fields
            total_lines = -(-size // 62)
            groups = -(-total_lines // 512)
            files = min(-(-total_lines // lpp), groups * per_group)
            first = (q - 1) * groups * per_group // files
            rows.setdefault(first + got[0], got[1])
    return (rows, per_group, check) if per_group else None


def solve(matrix, right):
    """x with matrix x = right over GF(2^16): matrix e x e, right e lists of 31 symbols."""
    e = len(matrix)
    a = [row[:] + rhs[:] for row, rhs in zip(matrix, right)]
    for c in range(e):
        pivot = next(r for r in range(c, e) if a[r][c])
        a[c], a[pivot] = a[pivot], a[c]
        inv = gf_inv(a[c][c])
        a[c] = [gf_mul(inv, v) for v in a[c]]
        for r in range(e):
            if r != c and a[r][c]:
                f = a[r][c]
                a[r] = [v ^ gf_mul(f, w) for v, w in zip(a[r], a[c])]
    return [row[e:] for row in a]


def rebuild(directory, stem, decoded, missing, lines_per_part):
    """The lost lines rebuilt from the recovery files, group by group, as the format defines
    them: the file, or None when some group has fewer rows than lost lines."""
    read = read_recovery_rows(directory, stem, lines_per_part)
    if read is None:
        return None
    rows, per_group, check = read
    lines = file_lines(decoded)
    groups = -(-len(lines) // 512)
    for g in range(groups):
        lost = [k for k in range(g, len(lines), groups) if k in missing]
        if not lost:
            continue
        have = sorted(t // groups for t in rows if t % groups == g)[:len(lost)]
        if len(have) < len(lost):
            return None
        right, matrix = [], []
        for j in have:
            acc = symbols(rows[j * groups + g])
            for k in range(g, len(lines), groups):
                if k not in missing:
                    coeff = gf_inv((512 + j) ^ (k // groups))
                    acc = [a ^ gf_mul(coeff, v) for a, v in zip(acc, symbols(lines[k]))]
            right.append(acc)
            matrix.append([gf_inv((512 + j) ^ (k // groups)) for k in lost])
        for k, value in zip(lost, solve(matrix, right)):
            lines[k] = b"".join(v.to_bytes(2, "big") for v in value)
    out = b"".join(lines)[:len(decoded)]
    return out if check_value(out) == check else None
