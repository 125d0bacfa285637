#!/usr/bin/env bash
# Tests of check-layers.sh: each case builds a tree of one unit with one
# include in a scratch directory and runs the check on it. An include that
# reaches up must fail the check and be named; one that runs down or sideways,
# the allowed one, and the includes of tests must pass.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "expected unit include": fail cases first, then pass cases.
cases=(
  "fail platform/files.cpp records/run_settings.h"
  "fail records/current_file.h console/messages.h"
  "fail records/file_identity.h storage/dos_files.h"
  "fail console/messages.cpp engine/current_file.h"
  "fail console/messages.cpp driver/settings.h"
  "fail console/sjis.cpp driver/run.h"
  "fail storage/work_dir.cpp engine/pipeline.h"
  "fail engine/clean/line_clean.cpp driver/options.h"
  "fail engine/journal/format.h driver/run.h"
  "pass console/messages.cpp driver/run.h"
  "pass records/current_file.h records/file_identity.h"
  "pass records/run_values.cpp platform/system.h"
  "pass console/messages.cpp records/current_file.h"
  "pass storage/work_dir.cpp records/run_settings.h"
  "pass driver/run.cpp engine/file_release.h"
  "pass engine/clean/line_clean.cpp engine/pipeline.h"
  "pass engine/pipeline_test.cpp driver/run.h"
  "pass engine/journal_test_helper.h driver/run.h"
  "pass engine/pipeline.cpp tests/test_support.h"
)

failures=0
for entry in "${cases[@]}"; do
  read -r expected unit included <<<"$entry"
  tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$unit")"
  printf '// A unit of the fixture.\n#include <cstdint>\n\n#include "%s"  // why\n' \
    "$included" >"$tree/$unit"
  status=0
  output=$("$check" "$tree") || status=$?
  if [[ $expected == fail ]]; then
    if ((status == 0)) || [[ $output != *"$unit includes $included"* ]]; then
      echo "FAILED: $unit including $included should fail and be named; got $status: $output"
      failures=$((failures + 1))
    fi
  elif ((status != 0)); then
    echo "FAILED: $unit including $included should pass; got $status: $output"
    failures=$((failures + 1))
  fi
done
if ((failures > 0)); then
  echo "$failures case(s) of the layer check wrong"
  exit 1
fi
echo "check-layers: every case as expected"
