#!/usr/bin/env python3
"""Runs the CLI tests against the Windows tamix.exe under wine, one module per process, some
at once, and sums them up: tests run, passed, failed, skipped, and why they were skipped.

    tests/windows/run_cli.py [--jobs N] [MODULE ...]

TAMIX_EXE names the exe (default build/windows/tamix.exe). Exits 1 when any test failed.
"""

import argparse
import collections
import concurrent.futures
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.path.join(os.path.dirname(HERE), "cli")
RAN = re.compile(r"^Ran (\d+) tests? in", re.M)
SKIP = re.compile(r"skipped (?:'([^']*)'|\"([^\"]*)\")")
COUNTS = re.compile(r"(failures|errors|skipped)=(\d+)")
SELF_PARALLEL = {"test_channel"}


def run_module(name):
    env = dict(os.environ, TAMIX=os.path.join(HERE, "tamix-wine"), TAMIX_PLATFORM="windows",
               PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run([sys.executable, "-m", "unittest", "-v", name], cwd=CLI, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=3000)
    return name, proc.returncode, proc.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("modules", nargs="*")
    args = parser.parse_args()
    modules = args.modules or sorted(
        os.path.basename(p)[:-3] for p in glob.glob(os.path.join(CLI, "test_*.py")))
    totals = collections.Counter()
    reasons = collections.Counter()
    failed_modules = []
    # The channel test starts a wine process per core by itself: it runs alone, first.
    alone = [m for m in modules if m in SELF_PARALLEL]
    rest = [m for m in modules if m not in SELF_PARALLEL]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = [run_module(m) for m in alone]
        results += list(pool.map(run_module, rest))
        for name, code, out in results:
            ran = RAN.search(out)
            tail = out[ran.end():] if ran else ""
            counts = {k: int(v) for k, v in COUNTS.findall(tail)}
            totals["run"] += int(ran.group(1)) if ran else 0
            for key in ("failures", "errors", "skipped"):
                totals[key] += counts.get(key, 0)
            reasons.update(single or double for single, double in SKIP.findall(out))
            status = "ok" if code == 0 else "FAILED"
            print(f"{name}: {ran.group(1) if ran else 0} run, {counts.get('skipped', 0)} "
                  f"skipped: {status}", flush=True)
            if code != 0:
                failed_modules.append(name)
                sys.stdout.write(out[-6000:])
    failed = totals["failures"] + totals["errors"]
    # A test with failing subtests counts once among those run and may count more than once
    # among the failures; the passed ones are those neither failed nor skipped.
    passed = max(0, totals["run"] - totals["skipped"] - failed)
    print("\nSkipped on Windows, by reason:")
    for reason, count in sorted(reasons.items(), key=lambda r: -r[1]):
        print(f"  {count:4d}  {reason}")
    print(f"\nCLI tests under wine: {totals['run']} run, {passed} passed, {failed} failed, "
          f"{totals['skipped']} skipped")
    if failed_modules:
        print("Failed modules: " + " ".join(failed_modules))
    print(f"{passed} passed, {failed} failed, {totals['skipped']} skipped")
    return 1 if failed_modules else 0


if __name__ == "__main__":
    sys.exit(main())
