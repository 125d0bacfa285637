#!/usr/bin/env bash
# Writes samples/MEMO.TXT, the sample text that ZIVRA's demo cleans: a short
# memo in Shift-JIS with CR LF line ends, trailing spaces, tabs and full-width
# spaces, a run of empty lines and a last line without a terminator.
# Usage: scripts/make-sample.sh [output file]   (default: samples/MEMO.TXT)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-samples/MEMO.TXT}
fw=$'\u3000'   # the full-width space, 0x81 0x40 in Shift-JIS
{
  printf 'ZIVRA サンプルメモ   \r\n'
  printf '\r\n'
  # A full-width space inside the line (it becomes two spaces) and two at
  # its end; 十 ends in the byte 0x5C, which is not a backslash here.
  printf '会議：来週の月曜日%s午前十時%s%s\r\n' "$fw" "$fw" "$fw"
  printf '場所：第二会議室 \t \r\n'
  printf '   \r\n'
  printf '\t\r\n'
  printf '%s\r\n' "$fw"
  printf '持ち物：%s資料、ノート、表示用のソフト\t\r\n' "$fw"
  # メ is 0x83 0x81: the 0x81 0x40 that follows is not a full-width space.
  printf '記号の例：メ@\r\n'
  printf '以上です。 %s ' "$fw"
} | iconv -f UTF-8 -t CP932 >"$out.new"
mv "$out.new" "$out"
