#!/usr/bin/env bash
# Builds ZIVRA (installing what the build needs when the machine lacks it)
# and cleans a copy of the sample samples/MEMO.TXT, showing the text before
# and after with '|' marking where each line ends.
# Environment: ZIVRA_BUILD_DIR (default build), ZIVRA_DEMO_DIR (default a
# new temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${ZIVRA_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zivra
[ -e samples/MEMO.TXT ] || scripts/make-sample.sh
demo=${ZIVRA_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zivra-demo-XXXXXX")}
mkdir -p "$demo"
cp samples/MEMO.TXT "$demo/MEMO.TXT"

show() {  # the Shift-JIS file as UTF-8, line ends marked
  if iconv -f CP932 -t UTF-8 "$1" >/dev/null 2>&1; then
    iconv -f CP932 -t UTF-8 "$1" | tr -d '\r' | sed 's/$/|/'
  else
    tr -d '\r' <"$1" | sed 's/$/|/'
  fi
  echo
}
echo "== $demo/MEMO.TXT before ($(wc -c <"$demo/MEMO.TXT") bytes)"
show "$demo/MEMO.TXT"
echo "== zivra MEMO.TXT"
zivra=$(cd "$build" && pwd)/zivra
(cd "$demo" && "$zivra" MEMO.TXT </dev/null)
echo "== $demo/MEMO.TXT after ($(wc -c <"$demo/MEMO.TXT") bytes)"
show "$demo/MEMO.TXT"
