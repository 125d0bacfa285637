#!/usr/bin/env bash
# Installs what building and testing ZIVRA needs and a fresh machine may lack:
# the compiler tool chain and GoogleTest, clang-format 14 for the format
# check, tmux (the tests drive a real terminal with it), strace and libfiu
# (fault injection into chosen calls),
# and clang with its libFuzzer runtime for the fuzz targets (scripts/fuzz.sh);
# and pre-commit, whose real run tests the hooks of .pre-commit-hooks.yaml
# (a normal user without it is told so, and those tests skip).
# Needs root only to install: with everything present it does nothing.
set -euo pipefail
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -e /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
command -v tmux >/dev/null || missing+=(tmux)
# A test runs the CI problem matcher's regexp and reads the JSON Lines with it.
command -v python3 >/dev/null || missing+=(python3)
command -v strace >/dev/null || missing+=(strace)
command -v fiu-run >/dev/null || missing+=(fiu-utils)
# The format check is pinned to the clang-format that Debian 12 ships.
command -v clang-format-14 >/dev/null || missing+=(clang-format-14)
if ! command -v clang++ >/dev/null; then
  missing+=(clang libclang-rt-dev)
elif ! compgen -G "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; then
  # The runtime of the clang that is there (Debian 12: libclang-rt-14-dev).
  missing+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
fi
locale -a 2>/dev/null | grep -qi '^C\.utf-\?8$' || missing+=(locales)
# The sources of a Shift-JIS locale, which a console test makes with localedef.
[ -e /usr/share/i18n/locales/ja_JP ] && [ -e /usr/share/i18n/charmaps/SHIFT_JIS.gz ] || missing+=(locales)
# Wanted, not needed: the tests that use it skip without it for a normal user.
wanted=()
command -v pre-commit >/dev/null || wanted+=(pre-commit)
if [ ${#wanted[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: ${wanted[*]} is missing, so the tests of the pre-commit hooks skip;" \
    "as root, run: apt-get install ${wanted[*]}" >&2
elif [ ${#wanted[@]} -gt 0 ]; then
  missing+=("${wanted[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  # A normal user cannot install: name what is missing and how to get it.
  if [ "$(id -u)" -ne 0 ]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
fi
