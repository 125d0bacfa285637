#!/usr/bin/env bash
# Checks that the program's folders call one way only: platform at the
# bottom, then console, storage, engine and driver. A unit may include the
# headers of its own folder and of the folders below it; above it only the
# headers of the run-wide values that any unit may read, and the few
# includes listed in ALLOWED with the reason they are needed. Tests and
# test helpers are not checked: their fixtures reach where they must.
# Prints every include that breaks the rule and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Rank of each folder, lowest first; a folder inside one (engine/clean)
# takes the rank of the folder it is in.
declare -A rank=([platform]=0 [console]=1 [storage]=2 [engine]=3 [driver]=4)

# Run-wide values: readable from every folder.
values=" driver/settings.h driver/run_values.h "

# "unit include" pairs that reach up, each for a reason the design gives.
ALLOWED=(
  # fatal_exit ends the run from any depth: the run's end steps, release_run.
  "console/messages.cpp driver/run.h"
  # report_file_error names the file in hand: CurrentFile's display name, read only.
  "console/messages.cpp engine/current_file.h"
)

faults=0
for folder in platform console storage engine engine/clean driver; do
  top=${folder%%/*}
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [[ -e $file ]] || continue
    [[ $file == *_test.cpp || $file == *_test_helper.h ]] && continue
    while IFS= read -r included; do
      target=${included%%/*}
      [[ -n ${rank[$target]+set} ]] || continue
      (( rank[$target] <= rank[$top] )) && continue
      [[ $values == *" $included "* ]] && continue
      allowed=0
      for pair in "${ALLOWED[@]}"; do
        [[ $pair == "$file $included" ]] && allowed=1
      done
      (( allowed )) && continue
      echo "$file includes $included: $top/ may not call up into $target/"
      faults=$((faults + 1))
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done
if (( faults > 0 )); then
  echo "$faults include(s) against the direction of the layers"
  exit 1
fi
echo "layers: every include runs down"
