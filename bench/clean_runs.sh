#!/usr/bin/env bash
# Runs build/clean_bench again and again on one text, in one or two builds
# taking turns, and prints for each build the median, the spread (p25-p75,
# min-max) of the cleaning core's ratio to the plain pass (option z on) over
# the runs, and how many runs reached the goal of 1.5. One run's ratio is
# the median of its own 25 rounds; the ratio moves more between runs than
# within one on a shared machine, so the goal is judged over many runs.
# Each run is pinned to one CPU (taskset, when there is one).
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
  sed -n '9,11p' "$0" >&2
  exit 2
fi
text=$1
shift
builds=("$@")
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "clean_runs: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), $runs runs of each build, ${pin[*]:-unpinned}, text $text"
for ((i = 0; i < runs; i++)); do
  for build in "${builds[@]}"; do
    ratio=$("${pin[@]}" "$build/clean_bench" 64 "$text" |
      sed -n 's/^ *ratio ZIVRA (z on) \/ plain *: *\([0-9.]*\).*/\1/p')
    echo "$build $ratio" >>"$results"
  done
done
python3 - "$results" "${builds[@]}" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
for build in sys.argv[2:]:
    r = sorted(float(v) for b, v in rows if b == build)
    n = len(r)
    print("  %s: ratio median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f); %d of %d runs at least 1.5"
          % (build, statistics.median(r), r[n // 4], r[(3 * n) // 4], r[0], r[-1],
             sum(x >= 1.5 for x in r), n))
EOF
