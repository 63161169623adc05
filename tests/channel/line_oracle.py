"""An independent check of single-character repair: every line that a damaged data line could
have been, by one lost, changed or added character at any position 0 to 68, that passes both
the data CRC and the line CRC. A repair is sound only when exactly one line fits.

The free character of each trial is solved for through the CRC's linearity: the line CRC of a
line is the XOR of one weight per position and byte."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from line_code import CODE as DIGIT_BYTES, crc, digit  # noqa: E402

_DIGITS = set(DIGIT_BYTES)


def _weights():
    """WEIGHT[p][b]: the line CRC of byte b at position p (followed by p zero bytes), and
    SOLVE[p]: the low 15 bits of a weight -> the bytes that have it."""
    weight, solve = [], []
    for p in range(67):
        row = [crc(bytes([b]) + bytes(p)) for b in range(256)]
        table = {}
        for b, w in enumerate(row):
            table.setdefault(w & 0x7FFF, []).append(b)
        weight.append(row)
        solve.append(table)
    return weight, solve


WEIGHT, SOLVE = _weights()


def data_ok(line):
    field = digit(line[64]) + 216 * digit(line[65]) + 46656 * digit(line[66])
    return crc(line[:64]) & 0x3FFF == field & 0x3FFF


def stored_line_crc(line):
    return digit(line[67]) + 216 * digit(line[68])


def line_crc(line):
    return crc(reversed(line[:67])) & 0x7FFF


def passes(line):
    """Both checks of a 69-character data line."""
    return len(line) == 69 and data_ok(line) and line_crc(line) == stored_line_crc(line)


def intact(line):
    """Taken as it stands: both checks, or the data CRC of a line of 67 characters."""
    return passes(line) or (len(line) == 67 and data_ok(line))


def _crc_position_fit(damaged):
    """The line whose first 67 characters are those received, when only its line CRC
    characters were damaged (one changed, lost, or a character added after them)."""
    if len(damaged) < 67:
        return None
    body = damaged[:67]
    if not data_ok(body):
        return None
    value = line_crc(body)
    want = bytes([DIGIT_BYTES[value % 216], DIGIT_BYTES[value // 216]])
    tail = damaged[67:]
    if len(tail) == 2:
        fits = (tail[0] != want[0]) + (tail[1] != want[1]) == 1
    elif len(tail) == 1:
        fits = tail[0] in want
    elif len(tail) == 3:
        fits = any(tail[:k] + tail[k + 1:] == want for k in range(3))
    else:
        fits = False
    return body + want if fits else None


def fitting_lines(damaged):
    """Every distinct repaired line that fits the damaged line (without its line end)."""
    fits = set()
    n = len(damaged)
    if n == 69:
        stored, now = stored_line_crc(damaged), line_crc(damaged)
        for p in range(67):
            given = damaged[p]
            for c in SOLVE[p].get((stored ^ now ^ WEIGHT[p][given]) & 0x7FFF, ()):
                if c != given and c in _DIGITS:
                    trial = damaged[:p] + bytes([c]) + damaged[p + 1:]
                    if passes(trial):
                        fits.add(trial)
    elif n == 68:
        stored = digit(damaged[66]) + 216 * digit(damaged[67])
        below = [0] * 68
        for p in range(67):
            below[p + 1] = below[p] ^ WEIGHT[p][damaged[p]]
        above = [0] * 68
        for p in range(65, -1, -1):
            above[p] = above[p + 1] ^ WEIGHT[p + 1][damaged[p]]
        for p in range(67):
            for c in SOLVE[p].get((stored ^ below[p] ^ above[p]) & 0x7FFF, ()):
                if c in _DIGITS:
                    trial = damaged[:p] + bytes([c]) + damaged[p:]
                    if passes(trial):
                        fits.add(trial)
    elif n == 70:
        for p in range(68):
            trial = damaged[:p] + damaged[p + 1:]
            if passes(trial):
                fits.add(trial)
    if 68 <= n <= 70:
        fit = _crc_position_fit(damaged)
        if fit is not None:
            fits.add(fit)
    return fits
