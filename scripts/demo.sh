#!/usr/bin/env bash
# Builds the zivra program alone (a C++ compiler and CMake are all it needs:
# no tests, no benchmarks, nothing installed, no root) and cleans a copy of
# the sample samples/MEMO.TXT, showing the text before and after with '|'
# marking where each line ends. The copy lives in a temporary directory that
# is removed on every way out; only the build directory stays.
# Environment: ZIVRA_BUILD_DIR (default build-demo), ZIVRA_DEMO_DIR (a
# directory of your own to work in, kept afterwards; default a temporary one).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in cmake c++; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: $tool is missing; install a C++ compiler and CMake (e.g. apt-get install g++ cmake)" >&2
    exit 1
  fi
done
build=${ZIVRA_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIVRA_TESTS=OFF -DZIVRA_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zivra >/dev/null
zivra=$(cd "$build" && pwd)/zivra

if [ -n "${ZIVRA_DEMO_DIR:-}" ]; then
  demo=$ZIVRA_DEMO_DIR
  mkdir -p "$demo"
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/zivra-demo-XXXXXX")
  trap 'rm -rf -- "$demo"' EXIT
  trap 'exit 130' INT TERM HUP
fi
if [ -e samples/MEMO.TXT ]; then
  cp samples/MEMO.TXT "$demo/MEMO.TXT"
else
  scripts/make-sample.sh "$demo/MEMO.TXT"
fi

show() {  # the Shift-JIS file as UTF-8, line ends marked
  if iconv -f CP932 -t UTF-8 "$1" >/dev/null 2>&1; then
    iconv -f CP932 -t UTF-8 "$1" | tr -d '\r' | sed 's/$/|/'
  else
    tr -d '\r' <"$1" | sed 's/$/|/'
  fi
  echo
}
echo "== MEMO.TXT before ($(wc -c <"$demo/MEMO.TXT") bytes)"
show "$demo/MEMO.TXT"
echo "== zivra MEMO.TXT"
(cd "$demo" && env -u ZIVRA "$zivra" MEMO.TXT </dev/null)
echo "== MEMO.TXT after ($(wc -c <"$demo/MEMO.TXT") bytes)"
show "$demo/MEMO.TXT"
echo "== the program: $zivra (install it with: cmake --install $build --prefix ~/.local)"
