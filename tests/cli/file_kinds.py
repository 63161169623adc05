"""What a file of TAMIX's own kinds must hold to be whole, read independently of the program:
the checksum trailer of reports and correction files, and the metafile's index info."""

import struct

from line_code import CRC_TABLE

MAGIC = b"TAMIX-index\n"
PIECE = 80


def pieces(data):
    """The pieces read_text_line gives: at most 80 characters, any line end as one LF."""
    out, piece, i = [], bytearray(), 0
    while i < len(data):
        byte = data[i]
        i += 1
        if byte == 0x0D:
            if i < len(data) and data[i] == 0x0A:
                i += 1
            byte = 0x0A
        piece.append(byte)
        if byte == 0x0A or len(piece) == PIECE:
            out.append(bytes(piece))
            piece = bytearray()
    if piece:
        out.append(bytes(piece))
    return out


def parse_hex(text):
    text = text.lstrip(b"0").lstrip()
    digits = b""
    for byte in text:
        if chr(byte) not in "0123456789abcdefABCDEF":
            break
        digits += bytes([byte])
    return int(digits, 16) if digits else 0


def crc_step(value, byte):
    return ((((value & 0xFF) << 8) | byte) ^ CRC_TABLE[value >> 8]) & 0xFFFF


def sealed(data, start, end):
    """True when the "CRC %04X" line after the region from start to end matches it."""
    items = pieces(data)
    first = next((i for i, p in enumerate(items) if p.startswith(start)), None)
    if first is None:
        return False
    value = 0
    for i in range(first, len(items)):
        for byte in items[i][:-1]:
            value = crc_step(value, byte)
        value = crc_step(value, 0x0A)
        if items[i].startswith(end):
            following = items[i + 1] if i + 1 < len(items) else b""
            return following.startswith(b"CRC ") and parse_hex(following[4:]) == value
    return False


def report_whole(data):
    return sealed(data, b"TAMIX error", b"00\n")


def correction_whole(data):
    return sealed(data, b"TAMIX corr", b" P00:\n")


def skip_kept_rows(data, at):
    """The offset past the optional section of the recovery set and its kept rows that may
    follow the runs ("ROWS", a flag byte, the check value, rows per group, the number of
    groups, and per group its number, its row count and the rows of 2 + 62 bytes), or None
    when it is cut off."""
    if len(data) - at <= 4:
        return at
    if data[at:at + 4] != b"ROWS" or at + 13 > len(data):
        return None
    count = struct.unpack_from("<H", data, at + 11)[0]
    at += 13
    for _ in range(count):
        if at + 4 > len(data):
            return None
        stored = struct.unpack_from("<H", data, at + 2)[0]
        at += 4 + stored * 64
    return at if at <= len(data) else None


def index_info(data):
    """(file length, set of missing line indexes) from the metafile's trailer, or None when
    it has no readable index info."""
    if len(data) < 4:
        return None
    offset = struct.unpack_from("<I", data, len(data) - 4)[0]
    if offset > len(data) - 4 or not data[offset:].startswith(MAGIC):
        return None
    at = offset + len(MAGIC)
    for _ in range(2):  # short and long name lines
        end = data.find(b"\n", at)
        if end < 0:
            return None
        at = end + 1
    if at + 10 > len(data):
        return None
    _stamp, _lines_per_part, count = struct.unpack_from("<IHI", data, at)
    at += 10
    missing = set()
    while True:
        if at + 4 > len(data):
            return None
        start = struct.unpack_from("<I", data, at)[0]
        at += 4
        if start == 0xFFFFFFFF:
            break
        end = struct.unpack_from("<I", data, at)[0]
        at += 4
        if end < start:
            return None
        missing.update(range(start, end))
    at = skip_kept_rows(data, at)
    if at is None or at + 4 != len(data) or struct.unpack_from("<I", data, at)[0] != offset:
        return None
    if count != len(missing):
        return None
    return offset, missing


def lines_kept(metafile, source, missing_before):
    """True when the metafile has readable index info, misses no line that was in before
    (missing_before: the set of line indexes missing then) and holds every other line as the
    source has it."""
    info = index_info(metafile)
    if info is None:
        return False
    length, missing = info
    if length != len(source) or not missing <= missing_before:
        return False
    for k in range((length + 61) // 62):
        if k not in missing and metafile[k * 62:min(k * 62 + 62, length)] != source[k * 62:k * 62 + 62]:
            return False
    return True
