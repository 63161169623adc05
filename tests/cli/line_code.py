"""The line arithmetic of the encoded form, written independently of the program, for tests
that build lines by hand or check what the program wrote."""

CODE = bytes([*range(0x21, 0x2A), *range(0x2B, 0x7F), *range(0x80, 0x91), 0x92,
              *range(0x94, 0xFD)])
assert len(CODE) == 216
DIGIT = {b: d for d, b in enumerate(CODE)}

_GENERATORS = [0x9188, 0x48C4, 0x2462, 0x1231, 0x8108, 0x4084, 0x2042, 0x1021]
CRC_TABLE = [0] * 256
for _i in range(256):
    for _j in range(8):
        if _i & (0x80 >> _j):
            CRC_TABLE[_i] ^= _GENERATORS[_j]


def crc(data):
    value = 0
    for byte in data:
        value = ((((value & 0xFF) << 8) | byte) ^ CRC_TABLE[value >> 8]) & 0xFFFF
    return value


def digit(byte):
    return DIGIT.get(byte, 255)


def with_line_crc(line67):
    value = crc(reversed(line67[:67])) & 0x7FFF
    return bytes(line67[:67]) + bytes([CODE[value % 216], CODE[value // 216]])


def framing_line(text):
    """A header, footer or extended-name line from its text: the check digit after the mark
    pair, then the line CRC."""
    mark = text.find(b"\xb0\xb1")
    line = bytes(text[:mark + 4]) + bytes([CODE[crc(text[:mark + 4]) % 216]])
    return with_line_crc(line + bytes(text[mark + 5:67]).ljust(67 - len(line), b" "))


def data_line(source62, number):
    out = bytearray()
    for group in (source62[:31], source62[31:]):
        big = int.from_bytes(group, "big")
        for k in range(8):
            word = (big >> (31 * (7 - k))) & 0x7FFFFFFF
            for _ in range(4):
                out.append(CODE[word % 216])
                word //= 216
    v = ((number & 0x1FF) << 14) | (crc(out) & 0x3FFF)
    out += bytes([CODE[v % 216], CODE[v // 216 % 216], CODE[v // 46656]])
    return with_line_crc(out)
