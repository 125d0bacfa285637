#!/usr/bin/env bash
# Builds ZIVRA in its two configurations (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), warnings as errors, and runs the whole suite in
# each, after a check that the tree is formatted as .clang-format says.
# Installs the few tools the tests drive when the machine lacks them.
# ZIVRA_JOBS caps the parallel compiles and tests (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
jobs=${ZIVRA_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVRA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZIVRA_SANITIZE=ON -DZIVRA_WERROR=ON -DZIVRA_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
scripts/fuzz.sh 15
