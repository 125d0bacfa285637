#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]  (20 seconds each, every target)
# Each target starts from its seeds in fuzz/corpus/NAME and keeps what it
# finds in build-fuzz/corpus/NAME, so later runs go on from there. A failing
# input is kept in build-fuzz/findings/; the script then fails. Each target
# runs in an empty scratch directory of its own, removed afterwards, so that
# no file of the tree can reach it by a relative name.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
shift || true
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVRA_FUZZ=ON \
  -DZIVRA_WERROR=ON -DZIVRA_TESTS=OFF -DZIVRA_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "${ZIVRA_JOBS:-$(nproc)}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
mkdir -p build-fuzz/findings build-fuzz/logs
failed=()
for name in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/logs/$name.log"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zivra-fuzz-run.XXXXXX")
  # -timeout: one input that takes longer than this is a hang, a fault. The
  # target's own scratch files go under the scratch directory too (TMPDIR),
  # so that a crash leaves none behind.
  if (cd "$scratch" && TMPDIR="$scratch" "$root/build-fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/findings/$name-" \
    "$root/build-fuzz/corpus/$name" "$root/fuzz/corpus/$name") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: no fault in ${runs:-?} inputs (${seconds} s)"
  else
    echo "fuzz $name: FAULT; the log ends:" >&2
    tail -n 40 "$log" >&2
    echo "fuzz $name: the input is in build-fuzz/findings/; rerun it with" \
      "build-fuzz/fuzz_$name FILE" >&2
    failed+=("$name")
  fi
  rm -rf "$scratch"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
