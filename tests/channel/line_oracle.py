"""An independent check of single-character repair: every line that a damaged data line could
have been, by one lost, changed or added character, that passes both the data CRC and the
line CRC. A repair is sound only when exactly one line fits."""

GENERATORS = (0x9188, 0x48C4, 0x2462, 0x1231, 0x8108, 0x4084, 0x2042, 0x1021)
DIGIT_BYTES = [b for lo, hi in ((0x21, 0x29), (0x2B, 0x7E), (0x80, 0x90), (0x92, 0x92),
                                (0x94, 0xFC)) for b in range(lo, hi + 1)]
DIGIT = {b: d for d, b in enumerate(DIGIT_BYTES)}
CRC_TABLE = [0] * 256
for i in range(256):
    for j in range(8):
        if i & (0x80 >> j):
            CRC_TABLE[i] ^= GENERATORS[j]


def crc(data):
    value = 0
    for b in data:
        value = (((value & 0xFF) << 8) | b) ^ CRC_TABLE[value >> 8]
    return value


def digit(b):
    return DIGIT.get(b, 255)


def passes(line):
    """Both checks of a 69-character data line."""
    stored_line_crc = digit(line[67]) + 216 * digit(line[68])
    if crc(reversed(line[:67])) & 0x7FFF != stored_line_crc:
        return False
    field = digit(line[64]) + 216 * digit(line[65]) + 46656 * digit(line[66])
    return crc(line[:64]) & 0x3FFF == field & 0x3FFF


def fitting_lines(damaged):
    """Every distinct repaired line that fits the damaged line (without its line end)."""
    body, tail = damaged[:-2], damaged[-2:]
    trials = []
    if len(damaged) == 68:
        trials = [body[:p] + bytes([c]) + body[p:] + tail for p in range(67) for c in DIGIT_BYTES]
    elif len(damaged) == 69:
        trials = [body[:p] + bytes([c]) + body[p + 1:] + tail
                  for p in range(67) for c in DIGIT_BYTES]
    elif len(damaged) == 70:
        trials = [body[:p] + body[p + 1:] + tail for p in range(68)]
    return {t for t in trials if passes(t)}
