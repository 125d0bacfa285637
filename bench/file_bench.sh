#!/usr/bin/env bash
# File benchmarks of ZIVRA against its peers, all in one run on the same
# files, best of three runs each (the page cache warm for every contestant):
#   1. a large Shift-JIS file with trailing blanks cleaned in place, against
#      cp of the file (the I/O floor), the bytewise sed that keeps CR LF, and
#      the same sed in the ja_JP.WINDOWS-31J locale (Shift-JIS aware);
#   2. the same file already clean (no write at all) against cat > /dev/null,
#      clean but for blanks on its last line (only that line is written), and
#      clean but for its first line (the rest is stored as read, not cleaned);
#   3. 10,000 files of 4 KB in one directory, one wild card, against sed -i;
#   4. peak memory for the large file, with the default machine and with 1 MB
#      of conventional memory and EMS off (the text spills to the work file).
# Usage: bench/file_bench.sh [build directory]   (default: build)
# Environment: BENCH_MB (size of the large file, default 200), BENCH_DIR
# (scratch directory, default a new one under TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zivra=$(cd "$build" && pwd)/zivra
[ -x "$zivra" ] || { echo "file_bench: no zivra in $build; build it first" >&2; exit 1; }
mb=${BENCH_MB:-200}
dir=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zivra-bench-XXXXXX")}
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT
unset ZIVRA ZIVRA_MACHINE TMP TEMP
strip_expression='s/[ \t]*\(\r\?\)$/\1/'

# One block of Shift-JIS lines (CR LF), most of them ending in spaces, tabs or
# full-width spaces (0x81 0x40), repeated up to the size asked.
awk 'BEGIN {
  jp = "\223\372\226\173\214\352\202\314\203\145\203\114\203\130\203\147"  # 日本語のテキスト
  for (i = 0; i < 1500; i++) {
    tail = (i % 4 == 0) ? "   " : (i % 4 == 1) ? "\t" : (i % 4 == 2) ? "\201\100\201\100" : ""
    printf "%06d %s \201\100 sample line of a memo %s%s\r\n", i, jp, (i % 7 ? "" : "\201\100\226\173"), tail
  }
}' >"$dir/block.txt"
: >"$dir/base.txt"
while [ "$(stat -c %s "$dir/base.txt")" -lt $((mb * 1024 * 1024)) ]; do
  cat "$dir/block.txt" "$dir/block.txt" "$dir/block.txt" "$dir/block.txt" >>"$dir/base.txt"
done
size=$(stat -c %s "$dir/base.txt")

# nanoseconds COMMAND...: wall-clock time of one run.
nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  end=$(date +%s%N)
  echo $((end - start))
}
# best PREPARE COMMAND...: the best of three runs in seconds, PREPARE run
# (untimed) before each.
best() {
  local prepare=$1 best_ns="" t
  shift
  for _ in 1 2 3; do
    eval "$prepare"
    t=$(nanoseconds "$@")
    if [ -z "$best_ns" ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
  done
  awk -v t="$best_ns" 'BEGIN { printf "%.3f\n", t / 1e9 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
fresh='cp "$dir/base.txt" "$dir/work.txt"'

echo "== ZIVRA file benchmarks: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, file of $size bytes"
cd "$dir"
t_cp=$(best 'rm -f copy.txt' cp base.txt copy.txt)
t_zivra=$(best "$fresh" "$zivra" -n3 work.txt)
cp base.txt expected.txt
"$zivra" -n3 expected.txt </dev/null >/dev/null 2>&1
t_sed=$(best "$fresh" env LC_ALL=C sed -i "$strip_expression" work.txt)
echo "cleaned in place:        zivra $t_zivra s"
echo "  cp of the file:        $t_cp s      zivra / cp = $(ratio "$t_zivra" "$t_cp")  (goal at most 1.5)"
echo "  sed, bytewise (C):     $t_sed s      sed / zivra = $(ratio "$t_sed" "$t_zivra")  (goal at least 10)"
locale_name=ja_JP.WINDOWS-31J
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.windows31j$'; then
  localedef -f WINDOWS-31J -i ja_JP "$locale_name" >/dev/null 2>&1 || true
fi
if locale -a 2>/dev/null | grep -qi '^ja_JP\.windows31j$'; then
  t_sjis=$(best "$fresh" env LC_ALL=$locale_name sed -i "$strip_expression" work.txt)
  echo "  sed, Shift-JIS locale: $t_sjis s      sed / zivra = $(ratio "$t_sjis" "$t_zivra")  (goal at least 50)"
else
  echo "  sed, Shift-JIS locale: skipped (cannot make the locale $locale_name here)"
fi

# Already clean: zivra reads it and writes nothing.
cp expected.txt clean.txt
before=$(stat -c %Y.%y clean.txt)
t_clean=$(best ':' "$zivra" -n3 clean.txt)
t_cat=$(best ':' sh -c 'cat clean.txt >/dev/null')
[ "$(stat -c %Y.%y clean.txt)" = "$before" ] || echo "  WARNING: the clean file was written"
echo "already clean:           zivra $t_clean s"
echo "  cat > /dev/null:       $t_cat s      zivra / cat = $(ratio "$t_clean" "$t_cat")  (goal at most 1.2)"

# Clean but for blanks at the end of its last line: the file is read whole and
# cut after its unchanged start; only the last line is written.
last_fresh='cp expected.txt last.txt && printf "last line  \r\n" >>last.txt'
t_last=$(best "$last_fresh" "$zivra" -n3 last.txt)
printf 'last line\r\n' | cat expected.txt - | cmp -s - last.txt || echo "  WARNING: the last line was not cleaned"
echo "clean but the last line: zivra $t_last s      zivra / cat = $(ratio "$t_last" "$t_cat")"

# Clean but for blanks on its first line: every chunk after the first is
# found unchanged and stored as it was read; the whole file is rewritten.
first_fresh='printf "first line  \r\n" | cat - expected.txt >first.txt'
t_first=$(best "$first_fresh" "$zivra" -n3 first.txt)
printf 'first line\r\n' | cat - expected.txt | cmp -s - first.txt || echo "  WARNING: the first line was not cleaned"
echo "clean but the first line: zivra $t_first s     zivra / cp = $(ratio "$t_first" "$t_cp")"

# 10,000 files of 4 KB.
mkdir -p many.orig
head -c 4096 block.txt >one.txt
for i in $(seq -w 0 9999); do cp one.txt "many.orig/F$i.TXT"; done 2>/dev/null || true
reset_many='rm -rf many && cp -r many.orig many'
t_many=$(best "$reset_many" sh -c "cd many && '$zivra' -n3 '*.TXT'")
t_many_sed=$(best "$reset_many" sh -c "cd many && LC_ALL=C sed -i '$strip_expression' *.TXT")
echo "10,000 files of 4 KB:    zivra $t_many s"
echo "  sed -i over them:      $t_many_sed s      sed / zivra = $(ratio "$t_many_sed" "$t_many")  (goal at least 2)"

# Peak memory (maximum resident set size).
if [ ! -x /usr/bin/time ]; then
  echo "peak memory:             skipped (/usr/bin/time is not installed)"
  exit 0
fi
peak() {
  /usr/bin/time -o "$dir/peak.txt" -f %M "$@" >/dev/null 2>&1 </dev/null
  tail -1 "$dir/peak.txt"
}
eval "$fresh"
kb_default=$(peak "$zivra" -n3 work.txt)
cmp -s work.txt expected.txt || echo "  WARNING: the result differs from the first run"
eval "$fresh"
mkdir -p workdir
kb_small=$(ZIVRA_MACHINE=mem=1M,ems=off peak "$zivra" -n3 -wworkdir work.txt)
cmp -s work.txt expected.txt || echo "  WARNING: the spilled result differs"
echo "peak memory:             default machine $((kb_default / 1024)) MB for a file of $((size / 1048576)) MB (goal at most $((size / 1048576 + 4)) MB)"
echo "                         mem=1M,ems=off $((kb_small / 1024)) MB (goal at most 8 MB)"
