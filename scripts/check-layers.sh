#!/usr/bin/env bash
# Checks that the program's folders call one way only: platform at the
# bottom, then the run-wide records, console, storage, engine and driver. A
# unit may include the headers of its own folder and of the folders below it;
# above it only the few includes listed in ALLOWED with the reason they are
# needed. Tests and test helpers are not checked: their fixtures reach where
# they must. Prints every include that breaks the rule and fails when there
# is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Rank of each folder, lowest first; a folder inside one (engine/clean), at
# any depth, takes the rank of the folder it is in.
declare -A rank=([platform]=0 [records]=1 [console]=2 [storage]=3 [engine]=4 [driver]=5)

# "unit include" pairs that reach up, each for a reason the design gives.
ALLOWED=(
  # fatal_exit ends the run from any depth: the run's end steps, release_run.
  "console/messages.cpp driver/run.h"
)

faults=0
for top in platform records console storage engine driver; do
  [[ -d $top ]] || continue
  while IFS= read -r file; do
    [[ $file == *_test.cpp || $file == *_test_helper.h ]] && continue
    while IFS= read -r included; do
      target=${included%%/*}
      [[ -n ${rank[$target]+set} ]] || continue
      (( rank[$target] <= rank[$top] )) && continue
      allowed=0
      for pair in "${ALLOWED[@]}"; do
        [[ $pair == "$file $included" ]] && allowed=1
      done
      (( allowed )) && continue
      echo "$file includes $included: $top/ may not call up into $target/"
      faults=$((faults + 1))
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$top" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done
if (( faults > 0 )); then
  echo "$faults include(s) against the direction of the layers"
  exit 1
fi
echo "layers: every include runs down"
