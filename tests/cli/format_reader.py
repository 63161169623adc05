"""A second, minimal reader of part files, written from the line format alone: its own code
table and CRC, the header line, the data lines placed by their line numbers, the footer's
time stamp. It knows part files only (stem.tmx, stem.p01 ...) and opens nothing else."""

import os
import re

# The 216 digits: "!" to ")", "+" to "~", 0x80 to 0x90, 0x92, 0x94 to 0xFC.
DIGITS = (list(range(0x21, 0x2A)) + list(range(0x2B, 0x7F)) + list(range(0x80, 0x91))
          + [0x92] + list(range(0x94, 0xFD)))
VALUE = {byte: value for value, byte in enumerate(DIGITS)}


def crc16(data):
    """The CRC of the format: each byte shifted in at the low end, the table indexed by the
    high byte that falls out (CCITT polynomial 0x1021, most significant bit first)."""
    value = 0
    for byte in data:
        top = value >> 8
        table = 0
        for bit in range(8):
            if top & (0x80 >> bit):
                table ^= (0x9188 >> bit) if bit < 4 else (0x8108 >> (bit - 4))
        value = (((value & 0xFF) << 8) | byte) ^ table
    return value & 0xFFFF


def line_crc_ok(line):
    if len(line) != 69 or any(b not in VALUE for b in line[67:69]):
        return False
    stored = VALUE[line[68]] * 216 + VALUE[line[67]]
    return stored == crc16(bytes(reversed(line[:67]))) & 0x7FFF


def data_line(line):
    """(line number, 62 bytes) of an intact data line, or None."""
    if not line_crc_ok(line) or any(b not in VALUE for b in line[:67]):
        return None
    field = VALUE[line[66]] * 46656 + VALUE[line[65]] * 216 + VALUE[line[64]]
    if field & 0x3FFF != crc16(line[:64]) & 0x3FFF:
        return None
    out = b""
    for half in (line[:32], line[32:64]):
        big = 0
        for k in range(8):
            d = half[4 * k:4 * k + 4]
            word = VALUE[d[0]] + VALUE[d[1]] * 216 + VALUE[d[2]] * 216 ** 2 + VALUE[d[3]] * 216 ** 3
            if word > 0x7FFFFFFF:
                return None
            big = big << 31 | word
        out += big.to_bytes(31, "big")
    return field >> 14, out


HEADER = re.compile(rb" go_tm\. (\d{3}) of (\d{3}) (\S+) +(\d{7}) [0-9A-F]{4} ([0-9A-F]{3}) ")


def header(line):
    """(part, count, name, size, lines per part) of an intact header line, or None."""
    if not line_crc_ok(line) or line[62:65] != b"\xb0\xb1\xb2":
        return None
    if line[66] != DIGITS[crc16(line[:66]) % 216]:
        return None
    m = HEADER.match(line)
    if not m:
        return None
    return int(m[1]), int(m[2]), m[3].decode("latin-1"), int(m[4]), int(m[5], 16)


def lines_of(path):
    with open(path, "rb") as f:
        text = f.read().split(b"\x1a")[0]
    return text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")


def read_part(path):
    """The header fields and the data lines of one part file: {line number: bytes}."""
    fields = None
    lines = {}
    for line in lines_of(path):
        if fields is None:
            fields = header(line)
            continue
        if line.startswith(b" stop_tm."):
            break
        got = data_line(line)
        if got is not None and got[0] not in lines:
            lines[got[0]] = got[1]
    return fields, lines


def part_names(directory, stem):
    """The part files of stem, by the format's names alone."""
    single = os.path.join(directory, stem + ".tmx")
    if os.path.exists(single):
        return [single]
    names = []
    for n in range(1, 256):
        path = os.path.join(directory, "%s.p%02x" % (stem, n))
        if os.path.exists(path):
            names.append(path)
    return names


def decode(directory, stem):
    """The file, and the set of line indexes still missing."""
    size = lines_per_part = None
    placed = {}
    for path in part_names(directory, stem):
        fields, lines = read_part(path)
        part, _, _, size, lines_per_part = fields
        for number, data in lines.items():
            placed[(part - 1) * lines_per_part + number] = data
    total = -(-size // 62)
    out = b"".join(placed.get(i, b"\0" * 62) for i in range(total))[:size]
    return out, {i for i in range(total) if i not in placed}


def correct_from_part(path, missing):
    """The corrector's pass over one part file: every intact data line whose line index
    (part - 1) x lines per part + line number is missing is taken. {index: bytes}."""
    fields, lines = read_part(path)
    part, _, _, _, lines_per_part = fields
    taken = {}
    for number, data in lines.items():
        index = (part - 1) * lines_per_part + number
        if index in missing:
            taken[index] = data
    return taken
