#!/usr/bin/env bash
# Checks that every C++ source of the tree is formatted as .clang-format says,
# with the clang-format of the major version pinned below (the one Debian 12
# ships); other versions format some constructs differently. Lists the files
# that differ and fails; `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
major=14
tool=""
for candidate in "clang-format-$major" clang-format; do
  if command -v "$candidate" >/dev/null &&
     "$candidate" --version | grep -q "version $major\."; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "check-format: clang-format $major is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${sources[@]}"
  exit 0
fi
bad=()
for f in "${sources[@]}"; do
  "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted as .clang-format says (scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
