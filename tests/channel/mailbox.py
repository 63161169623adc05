#!/usr/bin/env python3
"""A seeded simulation of a packet-radio mailbox between a TAMIX sender and its receivers.

Part files pass a channel that loses, duplicates and reorders lines, damages one or two
characters (anywhere, the line CRC characters included), splits and joins lines, inserts noise
and other messages, cuts parts off, converts line ends (CR CR LF of a terminal log among them),
pads lines with blanks and tabs, converts the character set (Latin-1 or code page 437 to UTF-8,
quoted-printable) and may clear the eighth bit. A transfer then runs the whole road with the
real binary: decode, error report back to the sender, correction files, applying, until the
file is complete; the report and the correction files pass the same channel. With --fec N the
sender also writes recovery files, which pass the channel as part files do (a channel of their
own, so that the part files meet the same faults with and without them). Run it as a script
for figures: mailbox.py --transfers 1000 --seed 1 (--channel plain: only the faults that a
program without padding, terminal-log and character set handling copes with; --no-cut: no
part file is cut off at a random point, a loss that recovery lines of a few per cent of a part
cannot mend).
"""

import argparse
import concurrent.futures
import dataclasses
import os
import quopri
import random
import re
import shutil
import subprocess
import sys
import tempfile

import line_oracle  # puts tests/cli on the path

import file_kinds
import format_reader

LINE_END = re.compile(rb"\r\n|\r|\n")
NOISE_WORDS = [b"de", b"DL1ABC", b"73", b"QSL", b"BBS", b">", b"Msg#", b"***", b"go", b"stop"]


@dataclasses.dataclass
class Faults:
    lose: float = 0.01
    duplicate: float = 0.01
    swap: float = 0.005
    change: float = 0.02
    drop_char: float = 0.02
    add_char: float = 0.02
    double: float = 0.005
    split: float = 0.002
    join: float = 0.002
    noise: float = 0.005
    cut_part: float = 0.05
    framing_damage: float = 0.2
    move: float = 0.005       # a line arrives a few lines later
    pad: float = 0.1          # a file whose lines get blanks and tabs after their end
    convert: float = 0.1      # a file whose character set is converted
    terminal_log: float = 0.2  # a file whose CR LF line ends become CR CR LF


# The channel of a program that knows nothing of padding, terminal logs and converted
# character sets: for figures before and after, the faults both can meet.
PLAIN = dict(pad=0.0, convert=0.0, terminal_log=0.0)


@dataclasses.dataclass
class Stats:
    transfers: int = 0
    bytes_compared: int = 0
    damaged_single: int = 0
    repaired: int = 0
    ambiguous: int = 0
    rerequested: int = 0
    rounds: int = 0
    max_rounds: int = 0
    stripped: int = 0
    missed: int = 0           # single damage asked for again although one repair fits
    without_round: int = 0    # transfers complete after the decode alone
    long_named: int = 0  # transfers of a file whose name is not its own short name
    long_name_kept: int = 0  # of those, rebuilt under the long name
    fetched_again: int = 0  # part files fetched again after their header was refused
    channel_bytes: int = 0  # part, recovery and correction files sent, of complete transfers
    recovery_files: int = 0  # recovery files passed to the receiver
    # Transfers that needed a round although they lost no more lines than rows arrived.
    round_within_rows: int = 0
    failures: list = dataclasses.field(default_factory=list)

    def add(self, other):
        for f in ("transfers", "bytes_compared", "damaged_single", "repaired", "ambiguous",
                  "rerequested", "rounds", "stripped", "missed", "without_round",
                  "long_named", "long_name_kept", "fetched_again", "channel_bytes",
                  "recovery_files", "round_within_rows"):
            setattr(self, f, getattr(self, f) + getattr(other, f))
        self.max_rounds = max(self.max_rounds, other.max_rounds)
        self.failures += other.failures


def split_lines(data):
    """The lines of a file without their line ends (a last line without end included)."""
    lines = LINE_END.split(data)
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def noise_line(rng):
    words = [rng.choice(NOISE_WORDS) for _ in range(rng.randint(1, 8))]
    return b" ".join(words)


def damage_one(rng, line, lo=0):
    """One character changed, lost or added (never a line end) at a position from lo on: the
    line CRC characters included, and an added one after the line's last."""
    kind = rng.choice(("change", "drop", "add"))
    pos = rng.randrange(lo, len(line) + (kind == "add"))
    if kind == "change":
        old = line[pos]
        new = rng.choice([b for b in range(256) if b not in (old, 10, 13)])
        return line[:pos] + bytes([new]) + line[pos + 1:]
    if kind == "drop":
        return line[:pos] + line[pos + 1:]
    new = rng.choice([b for b in range(256) if b not in (10, 13)])
    return line[:pos] + bytes([new]) + line[pos:]


def damage_two(rng, line):
    a, b = rng.sample(range(len(line)), 2)
    out = bytearray(line)
    for pos in (a, b):
        out[pos] = rng.choice([c for c in range(33, 127) if c != out[pos]])
    return bytes(out)


def pad_lines(rng, lines):
    """Blanks and tabs after the end of some lines, as a padding terminal or mailbox adds."""
    pads = (b" ", b"  ", b"\t", b" \t", b"        ")
    return [line + rng.choice(pads) if rng.random() < 0.7 else line for line in lines]


def convert_charset(rng, lines, eol):
    """The lines as a gateway, an editor or a converter leaves them: 8-bit characters read as
    Latin-1 or code page 437 and written as UTF-8, or quoted-printable (of either)."""
    how = rng.choice(("latin-1", "cp437", "quoted", "latin-1 quoted"))
    if how.startswith("latin-1"):
        lines = [line.decode("latin-1").encode("utf-8") for line in lines]
    elif how == "cp437":
        lines = [line.decode("cp437").encode("utf-8") for line in lines]
    if how.endswith("quoted"):
        lines = [quopri.encodestring(line).replace(b"=\n", b"=" + eol) for line in lines]
    return lines


def finish_file(rng, lines, faults, eol):
    """The received lines of a file joined: padding, a character set conversion and the line
    ends of the receiving end."""
    if rng.random() < faults.pad:
        lines = pad_lines(rng, lines)
    if rng.random() < faults.convert:
        lines = convert_charset(rng, lines, eol)
    return eol.join(lines) + eol


def choose_eol(rng, faults):
    if rng.random() < faults.terminal_log:
        return b"\r\r\n"
    return rng.choice((b"\r\n", b"\n", b"\r"))


def move_lines(rng, out, start, faults):
    """Some data lines (from index start of out on) arrive a few lines later."""
    i = start
    while i < len(out) - 1:
        if rng.random() < faults.move:
            line = out.pop(i)
            out.insert(min(len(out), i + rng.randint(2, 6)), line)
        i += 1


def pass_part(rng, data, faults, eol, part_index):
    """Passes one part file. Returns (bytes received, line numbers that got exactly one
    damaged character and nothing else, whether the footer line was lost, and what became of
    the long-name line after a header marked "*": None without one, else "intact", "damaged",
    "lost", or "unannounced" when the header lost its "*")."""
    lines = split_lines(data)
    named = lines[0][65:66] == b"*"
    header, body = 0, lines[2 if named else 1:-1]
    out = [noise_line(rng) for _ in range(rng.randint(0, 3))]
    single, disturbed = {}, set()
    head = lines[header]
    unannounced = False
    if rng.random() < faults.framing_damage:
        damaged = damage_one(rng, head, lo=len(b" go_tm."))
        # The header mark "*" changed or lost: no repair writes a "*" (it is no digit), so the
        # header announces no name line any more.
        unannounced = named and damaged[:65] == head[:65] and b"*" not in damaged[65:67]
        head = damaged
    out.append(head)
    name_state = None
    if named:
        r = rng.random()
        if r < faults.lose:
            name_state = "lost"
        elif r < faults.lose + faults.framing_damage:
            name_state = "damaged"
            out.append(damage_one(rng, lines[1]))
        else:
            name_state = "intact"
            out.append(lines[1])
    first_data = len(out)
    after_name = name_state
    cut_at = len(body) + 1
    if rng.random() < faults.cut_part:
        cut_at = rng.randint(0, len(body))
    i = 0
    while i < min(cut_at, len(body)):
        line, n = body[i], i
        r = rng.random()
        if r < faults.lose:
            disturbed.add(n)
        elif r < faults.lose + faults.swap and i + 1 < min(cut_at, len(body)):
            # The line that comes late fills its place.
            out += [body[i + 1], line]
            i += 2
            continue
        elif r < faults.lose + faults.swap + faults.join and i + 1 < min(cut_at, len(body)):
            out.append(line + body[i + 1])
            disturbed.update((n, n + 1))
            i += 2
            continue
        else:
            r = rng.random()
            single_p = faults.change + faults.drop_char + faults.add_char
            if r < single_p:
                line = damage_one(rng, line)
                single[n] = line
            elif r < single_p + faults.double:
                line = damage_two(rng, line)
                disturbed.add(n)
            elif r < single_p + faults.double + faults.split:
                cut = rng.randint(1, len(line) - 1)
                out.append(line[:cut])
                line = line[cut:]
                disturbed.add(n)
            out.append(line)
            if rng.random() < faults.duplicate:
                out.append(line)
        if rng.random() < faults.noise:
            out.append(noise_line(rng))
        i += 1
    move_lines(rng, out, first_data, faults)
    for n in range(cut_at, len(body)):
        disturbed.add(n)
    if cut_at > len(body):
        foot = lines[-1]
        if rng.random() < faults.framing_damage:
            # Behind the footer text, so the footer is still found and its time stamp read.
            foot = damage_one(rng, foot, lo=foot.index(b"]") + 1)
        out.append(foot)
    out += [noise_line(rng) for _ in range(rng.randint(0, 2))]
    if name_state == "lost" and 0 in single and (single[0].startswith(b"/") or
                                                  b"\xb0\xb1" in single[0]):
        disturbed.add(0)  # it stands where the name line should and looks like a damaged one
    single = {n: line for n, line in single.items() if n not in disturbed}
    footer_lost = cut_at <= len(body)
    if unannounced and after_name != "lost":
        name_state = "unannounced"
    return finish_file(rng, out, faults, eol), single, footer_lost, name_state


def pass_text(rng, data, faults):
    """A report or correction file through the same channel: its line ends, padding and
    character set."""
    return finish_file(rng, split_lines(data), faults, choose_eol(rng, faults))


def run(tamix, args, cwd):
    proc = subprocess.run([tamix, *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300,
                          env=dict(os.environ, TZ="UTC"))
    if proc.returncode < 0:
        raise RuntimeError(f"tamix {args} ended by signal {-proc.returncode}:\n"
                           + proc.stdout.decode("latin-1"))
    return proc.returncode, proc.stdout.decode("latin-1")


def report_lines(text):
    """(part, line) pairs that an error report lists."""
    lines = split_lines(text)
    title = next(i for i, l in enumerate(lines) if l.startswith(b"TAMIX error report:"))
    tokens = b" ".join(lines[title + 1:]).split()
    pairs, part, i = set(), None, 0
    while i < len(tokens):
        tok = tokens[i]
        if tok.startswith(b"["):
            break
        value = int(tok, 16)
        if part is None:
            if value == 0:
                break
            part = value
        elif value == 0xFFF:
            part = None
        else:
            pairs.add((part, value))
        i += 1
    return pairs


def choose_encoding(rng):
    size = rng.choice((rng.randint(1, 200), rng.randint(200, 30000), rng.randint(30000, 120000)))
    if rng.random() < 0.1:
        size = max(62, size // 62 * 62)
    options = rng.choice(([], ["-S", str(rng.randint(1, 512))], ["-SP", str(rng.randint(1, 12))],
                          ["-SB", str(rng.randint(500, 9000))], ["-S", "0"]))
    if rng.random() < 0.2:
        options.append("-P")
    return size, options


def transfer(tamix, seed, faults=None, strip_bit=False, strict=True, fec=0):
    """One file over the channel and back until complete. Returns Stats. strict: a single
    damage asked for again although one repair fits is a failure, not only counted. fec: the
    sender's -fec percentage (0: no recovery files)."""
    rng = random.Random(seed)
    faults = faults or Faults()
    stats = Stats(transfers=1)
    root = tempfile.mkdtemp(prefix="tamix-mailbox-")
    try:
        sender, receiver = os.path.join(root, "tx"), os.path.join(root, "rx")
        os.mkdir(sender)
        os.mkdir(receiver)
        # One file in four travels under a long name, which part 1 carries.
        long_named = seed % 4 == 1
        stem = "field_re" if long_named else f"f{seed % 100000}"
        name = f"Field report {seed % 100000} (QRP, portable).dat" if long_named else stem + ".dat"
        short_name = stem + ".dat"
        stats.long_named = int(long_named)
        size, options = choose_encoding(rng)
        source = rng.randbytes(size)
        with open(os.path.join(sender, name), "wb") as f:
            f.write(source)
        os.utime(os.path.join(sender, name), (1_600_000_000, 1_600_000_000 + 2 * seed % 86400))
        with_fec = ["-fec", str(fec)] if fec else []
        code, out = run(tamix, [name, *options, *with_fec], sender)
        if code == 8:  # more than 255 parts: the sender picks the default split instead
            options = []
            code, out = run(tamix, [name, *with_fec], sender)
        if code != 0:
            raise RuntimeError(f"seed {seed}: encoding {options} gave {code}:\n{out}")
        is_recovery = re.compile(re.escape(stem) + r"\.r[0-9a-f]{2}").fullmatch
        recovery = sorted(p for p in os.listdir(sender) if is_recovery(p))
        parts = sorted(p for p in os.listdir(sender) if p != name and not is_recovery(p))
        channel_bytes = sum(os.path.getsize(os.path.join(sender, p)) for p in parts + recovery)
        passed = {}  # part file: (single damage, footer lost, long-name line) as received

        def fetch(part):
            index = parts.index(part)
            with open(os.path.join(sender, part), "rb") as f:
                data = f.read()
            if strip_bit:
                received = bytes(b & 0x7F for b in data)
            else:
                eol = choose_eol(rng, faults)
                received, single, footer_lost, state = pass_part(rng, data, faults, eol, index)
                passed[part] = (single, footer_lost, state)
            with open(os.path.join(receiver, part), "wb") as f:
                f.write(received)

        for part in parts:
            fetch(part)
        # Recovery files meet the part files' faults, drawn from a channel of their own.
        recovery_rng = random.Random(seed * 7919 + 1)
        stats.recovery_files = len(recovery)
        for index, rec in enumerate(recovery):
            with open(os.path.join(sender, rec), "rb") as f:
                data = f.read()
            if strip_bit:
                received = bytes(b & 0x7F for b in data)
            else:
                eol = choose_eol(recovery_rng, faults)
                received = pass_part(recovery_rng, data, faults, eol, index)[0]
            with open(os.path.join(receiver, rec), "wb") as f:
                f.write(received)
        code, out = run(tamix, [stem], receiver)
        if strip_bit:
            stats.stripped = 1
            if code != 9:
                raise RuntimeError(f"seed {seed}: stripped eighth bit gave {code}:\n{out}")
            return stats
        # A header damaged beyond repair with no intact one to stand in for it (a single part,
        # or every header damaged) names its part file: the receiver fetches it again.
        while code == 5 and stats.fetched_again < 10:
            refused = re.search(r"'([^']+)': Header is corrupted", out)
            if not refused or refused.group(1) not in parts:
                break
            fetch(refused.group(1))
            stats.fetched_again += 1
            code, out = run(tamix, [stem], receiver)
        expected_single, footers_lost, name_state = {}, 0, None
        for part, (single, footer_lost, state) in passed.items():
            number = 1 if part.endswith(".tmx") else int(part[-2:], 16)
            expected_single.update({(number, n): line for n, line in single.items()})
            footers_lost += footer_lost
            name_state = state or name_state
        stats.damaged_single = len(expected_single)
        if code == 11 and recovery:
            with open(os.path.join(receiver, stem + ".tmf"), "rb") as f:
                info = file_kinds.index_info(f.read())
            if info is not None and len(info[1]) <= rows_arrived(receiver, recovery):
                stats.round_within_rows = 1
        rounds = 0
        while code != 0:
            if code not in (11, 16, 7) or rounds >= 10:
                raise RuntimeError(f"seed {seed}: round {rounds} gave {code}:\n{out}")
            if code == 7:
                # A correction file arrived damaged: write the report again from the metafile.
                code, out = run(tamix, [stem + ".tmf"], receiver)
                if code != 0:
                    raise RuntimeError(f"seed {seed}: recreating gave {code}:\n{out}")
            with open(os.path.join(receiver, stem + ".err"), "rb") as f:
                report = f.read()
            wanted = report_lines(report)
            if rounds == 0:
                # Single-character damage is repaired, unless two different lines fit it:
                # then the line is asked for again rather than guessed. The program sees the
                # line without the padding after its last character.
                asked = [key for key in wanted if key in expected_single]
                wrongly = [key for key in asked if len(line_oracle.fitting_lines(
                    expected_single[key].rstrip(b" \t"))) < 2]
                if wrongly and strict:
                    raise RuntimeError(f"seed {seed}: single-character damage re-requested: "
                                       f"{sorted(wrongly)[:10]}")
                stats.missed += len(wrongly)
                stats.ambiguous += len(asked) - len(wrongly)
                stats.rerequested = len(wanted)
            rounds += 1
            with open(os.path.join(sender, stem + ".err"), "wb") as f:
                f.write(pass_text(rng, report, faults))
            for old in os.listdir(sender):
                if re.fullmatch(re.escape(stem) + r"\.c(or|[0-9a-f]{2})", old):
                    os.remove(os.path.join(sender, old))
            code, out = run(tamix, [stem + ".err"], sender)
            if code != 0:
                raise RuntimeError(f"seed {seed}: correction file gave {code}:\n{out}")
            for old in os.listdir(receiver):
                if re.fullmatch(re.escape(stem) + r"\.c(or|[0-9a-f]{2})", old):
                    os.remove(os.path.join(receiver, old))
            series = sorted(p for p in os.listdir(sender) if p.startswith(stem + ".c"))
            channel_bytes += sum(os.path.getsize(os.path.join(sender, p)) for p in series)
            damaged = rng.choice(series) if rng.random() < 0.2 else None
            for cor in series:
                with open(os.path.join(sender, cor), "rb") as f:
                    data = pass_text(rng, f.read(), faults)
                if cor == damaged:
                    lines = split_lines(data)
                    target = rng.randrange(2, len(lines) - 3)
                    lines[target] = damage_two(rng, lines[target]) if lines[target] else b"x"
                    data = b"\r\n".join(lines) + b"\r\n"
                with open(os.path.join(receiver, cor), "wb") as f:
                    f.write(data)
            code, out = run(tamix, [stem + ".cor"], receiver)
        # The long name arrives with an intact name line, and may with a repaired one.
        result = name
        if name_state in ("lost", "unannounced") or (
                name_state == "damaged" and not os.path.exists(os.path.join(receiver, name))):
            result = short_name
        if long_named and result != name and os.path.exists(os.path.join(receiver, name)):
            raise RuntimeError(f"seed {seed}: long name taken from a lost name line")
        stats.long_name_kept = int(long_named and result == name)
        with open(os.path.join(receiver, result), "rb") as f:
            decoded = f.read()
        if decoded != source:
            raise RuntimeError(f"seed {seed}: decoded file differs from the source")
        # The time stamp travels in the footer lines; it is lost only with all of them.
        if footers_lost < len(parts) and \
                int(os.stat(os.path.join(receiver, result)).st_mtime) // 2 != \
                int(os.stat(os.path.join(sender, name)).st_mtime) // 2:
            raise RuntimeError(f"seed {seed}: time stamp not carried over")
        stats.bytes_compared = len(source)
        stats.channel_bytes = channel_bytes
        stats.repaired = len(expected_single) - stats.ambiguous - stats.missed
        stats.without_round = rounds == 0
        stats.rounds = rounds
        stats.max_rounds = rounds
        return stats
    finally:
        shutil.rmtree(root, ignore_errors=True)


def rows_arrived(receiver, recovery):
    """The rows of the recovery files as received that the program can take: intact, or with
    one repair that fits."""
    rows = set()
    for rec in recovery:
        with open(os.path.join(receiver, rec), "rb") as f:
            lines = LINE_END.split(f.read())
        for line in lines:
            line = line.rstrip(b" \t")
            if len(line) < 67 or line.startswith(b" "):
                continue
            row = format_reader.data_line(line)
            if row is None:
                fitting = line_oracle.fitting_lines(line)
                row = format_reader.data_line(next(iter(fitting))) if len(fitting) == 1 else None
            if row is not None:
                rows.add((rec, row[0]))
    return len(rows)


def run_transfers(tamix, count, seed, strip_every=50, workers=None, faults=None, strict=True,
                  fec=0):
    total = Stats()
    seeds = [seed * 1_000_003 + i for i in range(count)]
    workers = workers or os.cpu_count() or 2

    def one(s):
        try:
            return transfer(tamix, s, faults=faults, strip_bit=(s % strip_every == 0),
                            strict=strict, fec=fec)
        except Exception as e:  # gathered so that every failing seed is reported
            failed = Stats(transfers=1)
            failed.failures.append(str(e))
            return failed

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for result in pool.map(one, seeds):
            total.add(result)
    return total


def arrived_lines(received):
    """The lines of a received file as they were sent where only the channel's padding and
    character set conversion changed them: a converted line is no lost line."""
    texts = [received]
    if b"=" in received:
        # In quoted-printable "=" before a line end is always a soft line break.
        soft = re.sub(rb"=(?:\r*\n|\r+)", b"=\n", received)
        texts.append(quopri.decodestring(soft))
    got = set()
    for text in texts:
        for line in split_lines(text):
            line = line.rstrip(b" \t")
            got.add(line)
            for table in ("latin-1", "cp437"):
                try:
                    got.add(line.decode("utf-8").encode(table))
                except (UnicodeDecodeError, UnicodeEncodeError):
                    pass
    return got


def pass_files(files, directory, seed):
    """The demonstration channel: a few lost lines and damaged characters, LF line ends."""
    rng = random.Random(seed)
    faults = Faults(lose=0.02, duplicate=0.01, swap=0, change=0.02, drop_char=0.01,
                    add_char=0.01, double=0, split=0, join=0, noise=0.01, cut_part=0,
                    framing_damage=0)
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        received, single, _, _ = pass_part(rng, data, faults, b"\n", 0)
        with open(os.path.join(directory, os.path.basename(path)), "wb") as f:
            f.write(received)
        sent, got = split_lines(data)[1:-1], arrived_lines(received)
        lost = sum(1 for line in sent if line not in got) - len(single)
        print(f"{os.path.basename(path)}: {lost} of {len(sent)} data lines lost, "
              f"{len(single)} with one damaged character, line ends LF")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tamix", default=os.environ.get("TAMIX", "build/test/tamix"))
    parser.add_argument("--transfers", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--channel", choices=("full", "plain"), default="full",
                        help="plain: without padding, terminal logs and character set "
                             "conversions, for a program that has none of them")
    parser.add_argument("--pass-to", metavar="DIR",
                        help="only pass the given part files into DIR, with a few losses and "
                             "damaged characters, and say what happened to them")
    parser.add_argument("--no-cut", action="store_true",
                        help="no file is cut off on the way: the faults that recovery lines "
                             "of a few per cent can mend")
    parser.add_argument("--fec", type=int, default=0, metavar="N",
                        help="the sender encodes with -fec N: recovery files pass the channel "
                             "as part files do")
    parser.add_argument("--workers", type=int, default=None,
                        help="transfers run at once (default: one per processor)")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.pass_to:
        return pass_files(args.files, args.pass_to, args.seed)
    faults = Faults(**PLAIN) if args.channel == "plain" else Faults()
    if args.no_cut:
        faults.cut_part = 0.0
    s = run_transfers(os.path.abspath(args.tamix), args.transfers, args.seed, faults=faults,
                      strict=False, fec=args.fec, workers=args.workers)
    damaged = s.repaired + s.ambiguous + s.missed
    share = 100.0 * s.repaired / damaged if damaged else 100.0
    print(f"transfers {s.transfers}, bytes compared {s.bytes_compared}, "
          f"single-character damage {damaged}: repaired without a round trip {s.repaired} "
          f"({share:.2f}%), re-requested because two repairs fit {s.ambiguous}, "
          f"re-requested although one fits {s.missed}; lines re-requested {s.rerequested}, "
          f"transfers complete without a correction round {s.without_round}, "
          f"correction rounds {s.rounds} (at most {s.max_rounds} for one file, "
          f"{s.rounds / max(1, s.transfers - s.stripped):.3f} per transfer), "
          f"bytes on the channel per source byte "
          f"{s.channel_bytes / max(1, s.bytes_compared):.3f} (-fec {args.fec}), "
          f"stripped-bit transfers refused {s.stripped}, long-named files {s.long_named} "
          f"(rebuilt under the long name {s.long_name_kept}), part files fetched again after "
          f"a refused header {s.fetched_again}, transfers with a round although they lost no "
          f"more lines than rows arrived {s.round_within_rows}, failures {len(s.failures)}")
    for f in s.failures[:20]:
        print(f)
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
