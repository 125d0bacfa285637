#!/usr/bin/env bash
# Runs build/clean_bench again and again on one text, in one or two builds
# taking turns, and prints for each build the median, the spread (p25-p75,
# min-max) of the cleaning core's ratio to the plain pass (option z on) over
# the runs, and how many runs reached the goal of 1.5. One run's ratio is
# the median of its own 25 rounds; the ratio moves more between runs than
# within one on a shared machine, so the goal is judged over many runs.
# Each run is pinned to one CPU (taskset, when there is one).
# On a shared machine another guest on the same core can take part of its
# vector units for seconds at a time: the cleaning, bound by them, slows
# down, the plain pass, bound by memory, hardly does. clean_bench probes those
# units before and after each of its rounds (bench/vector_probe.h); the
# rounds of all runs whose two probes are both within 15% of the fastest
# probe of the whole set had the units to themselves, and their per-round
# ratios are printed apart from those of the others.
# Usage: bench/clean_runs.sh [--runs N] [--cpu K] TEXT BUILD [OTHER_BUILD]
#   TEXT: a Shift-JIS text, e.g. from ../shared/bench/gen_corpus.py
#         --size 67108864 --seed 1; N: runs of each build (20); K: the CPU (5).
set -euo pipefail
runs=20
cpu=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  sed -n '16,18p' "$0" >&2
  exit 2
fi
text=$1
shift
builds=("$@")
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
results=$(mktemp)
rounds=$(mktemp -d)
trap 'rm -rf "$results" "$rounds"' EXIT
echo "clean_runs: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), $runs runs of each build, ${pin[*]:-unpinned}, text $text"
for ((i = 0; i < runs; i++)); do
  for ((b = 0; b < ${#builds[@]}; b++)); do
    build=${builds[b]}
    ratio=$(CLEAN_BENCH_ROUNDS="$rounds/$b" "${pin[@]}" "$build/clean_bench" 64 "$text" |
      sed -n 's/^ *ratio ZIVRA (z on) \/ plain *: *\([0-9.]*\).*/\1/p')
    echo "$build $ratio" >>"$results"
  done
done
python3 - "$results" "$rounds" "${builds[@]}" <<'EOF'
import os, statistics, sys
def show(label, r, unit):
    r = sorted(r)
    n = len(r)
    if n == 0:
        print("  %s: no %s" % (label, unit))
        return
    print("  %s: ratio median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f); %d of %d %ss at least 1.5"
          % (label, statistics.median(r), r[n // 4], r[(3 * n) // 4], r[0], r[-1],
             sum(x >= 1.5 for x in r), n, unit))
runs = [line.split() for line in open(sys.argv[1])]
builds = sys.argv[3:]
# The rounds of each build; none from a build whose clean_bench does not
# record them.
def rounds_of(b):
    name = os.path.join(sys.argv[2], str(b))
    if not os.path.exists(name):
        return []
    return [[float(v) for v in line.split()] for line in open(name)]
rounds = [rounds_of(b) for b in range(len(builds))]
probes = [p for build in rounds for r in build for p in r[0:2] if p > 0]
fastest = min(probes) if probes else 0
if probes:
    print("  vector probe: fastest %.3f ns, slowest %.3f ns an iteration; a round had the units to "
          "itself when both its probes took at most %.3f ns" % (fastest, max(probes), 1.15 * fastest))
for b, build in enumerate(builds):
    show(build, [float(v) for name, v in runs if name == build], "run")
    if not probes:
        continue
    free = [r for r in rounds[b] if max(r[0], r[1]) <= 1.15 * fastest]
    shared = [r for r in rounds[b] if max(r[0], r[1]) > 1.15 * fastest]
    show("  its rounds with the vector units to itself", [r[2] / r[3] for r in free], "round")
    show("  its rounds with the vector units shared", [r[2] / r[3] for r in shared], "round")
EOF
