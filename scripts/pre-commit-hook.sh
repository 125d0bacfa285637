#!/usr/bin/env bash
# The entry of the pre-commit hooks in .pre-commit-hooks.yaml: runs zivra on
# the staged files that pre-commit names, in batches that fit zivra's
# command line. pre-commit hands a hook up to about 128 KB of names at once,
# and zivra's expanded command line (the ZIVRA variable, the options and the
# names) holds at most 65,535 bytes, so a large commit or --all-files is
# checked whole only in batches.
#
#   pre-commit-hook.sh OPTION... -- NAME...
#
# Each batch runs "zivra OPTION... -- NAME..." (after --, a staged @x.txt or
# -x.txt is a name). A name holding a blank or a tab cannot reach zivra whole
# (zivra would take it for two names and refuses the run): it is listed as
# not checked, every other name is still checked, and the hook fails. The
# exit status is that of the first batch that did not end with 0, else 4
# when a name was left out, else 0. ZIVRA_PROGRAM names the program to run
# (default: zivra, found on PATH).
set -u
zivra=${ZIVRA_PROGRAM:-zivra}
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift

# Lengths are counted in bytes: the locale is C here, and zivra gets the
# caller's own back.
if [ -n "${LC_ALL+set}" ]; then
  caller_locale=(env "LC_ALL=$LC_ALL")
else
  caller_locale=(env -u LC_ALL)
fi
export LC_ALL=C

# Bytes of names per batch: the line's 65,535 less the ZIVRA variable, the
# options, the "--" and a margin.
variable=${ZIVRA-}
room=$((65535 - ${#variable} - 1024))
for option in "${options[@]}"; do room=$((room - ${#option} - 1)); done

status=0
run_batch() {
  [ ${#batch[@]} -eq 0 ] && return
  "${caller_locale[@]}" "$zivra" "${options[@]}" -- "${batch[@]}"
  local code=$?
  [ "$status" -eq 0 ] && status=$code
  batch=()
  used=0
}

batch=()
used=0
left_out=0
for name in "$@"; do
  case $name in
    *[[:blank:]]*)
      echo "zivra hook: \"$name\" was not checked: a name holding a blank or a tab cannot be given to zivra" >&2
      left_out=1
      continue
      ;;
  esac
  if [ $((used + ${#name} + 1)) -gt "$room" ]; then run_batch; fi
  batch+=("$name")
  used=$((used + ${#name} + 1))
done
run_batch
if [ "$status" -eq 0 ] && [ "$left_out" -ne 0 ]; then status=4; fi
exit "$status"
