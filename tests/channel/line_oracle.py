"""An independent check of single-character repair: every line that a damaged data line could
have been, by one lost, changed or added character, that passes both the data CRC and the
line CRC. A repair is sound only when exactly one line fits."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from line_code import CODE as DIGIT_BYTES, crc, digit  # noqa: E402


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
