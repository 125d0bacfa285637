#!/usr/bin/env python3
"""What option j1's decision adds to a whole run of the program.

    decision_runs.py --zivra PATH [--runs N] FILE:LETTER...

For each FILE, runs in check mode (`zivra -jLETTER -k1 FILE`, the encoding
given, nothing written) and `zivra -j1 -k1 FILE` (the encoding decided from
the whole text first), the two taking turns, N times (21 unless told), and
prints per file the median wall time of each with the spread (p25-p75),
and the median of the per-pair differences: the decision's cost, also as a
share of the run with the encoding given. LETTER is S, E or U. The files
are read once before, so that every run finds them in the page cache.
"""

import argparse
import statistics
import subprocess
import time


def run_once(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def quartiles(values):
    ordered = sorted(values)
    at = lambda share: ordered[round(share * (len(ordered) - 1))]
    return at(0.25), statistics.median(ordered), at(0.75)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zivra", required=True)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("files", nargs="+", metavar="FILE:LETTER")
    args = parser.parse_args()
    print(f"{'file':<24} {'-j given: median (p25-p75) s':>30} {'-j1: median (p25-p75) s':>30}"
          f" {'decision s':>11} {'share':>7}")
    for item in args.files:
        path, _, letter = item.rpartition(":")
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
        given, decided, differences = [], [], []
        for _ in range(args.runs):
            a = run_once([args.zivra, f"-j{letter}", "-k1", path])
            b = run_once([args.zivra, "-j1", "-k1", path])
            given.append(a)
            decided.append(b)
            differences.append(b - a)
        g25, g50, g75 = quartiles(given)
        d25, d50, d75 = quartiles(decided)
        cost = statistics.median(differences)
        print(f"{path:<24} {g50:>10.4f} ({g25:.4f}-{g75:.4f}) {d50:>10.4f} ({d25:.4f}-{d75:.4f})"
              f" {cost:>11.4f} {100 * cost / g50:>6.1f}%")


if __name__ == "__main__":
    main()
