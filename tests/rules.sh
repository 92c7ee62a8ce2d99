#!/usr/bin/env bash
# Runs the build rules of examples/ (make, ninja, and the batch file for cmd under wine)
# against a good input, a rejected input and a mistyped option, make's with and without -B,
# each in a directory of the usual file system and of one with one-second time stamps (an
# ext2 image with 128-byte inodes, which root mounts; skipped, with a message, where that
# cannot be done). A rule must pass exactly when the output was converted, and a failed
# run must leave the old output as it was; the make and ninja rules are quiet: only a
# failure shows what the tool wrote.
# The tool comes from build/ (made here if it is not there yet); the cmd rule uses
# build-win/exe2zorm.exe, made here as tests/windows.sh makes it if it is not there yet.
# Needs the Debian packages make, ninja-build, e2fsprogs, and for cmd wine and
# g++-mingw-w64-x86-64 (without wine the cmd rule is skipped, with a message).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/exe2zorm
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target exe2zorm >/dev/null
fi

scratch=$(mktemp -d)
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted"; fi
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The inputs: the example, one cut short, and the example's conversion.
cp "$root/examples/hello.exe" "$scratch/good.exe"
head -c 27 "$scratch/good.exe" >"$scratch/bad.exe"
"$tool" "$scratch/good.exe" "$scratch/expected" >/dev/null
# The tool, then three seconds more before the rule ends.
printf '#!/bin/sh\n"%s" "$@"; status=$?; sleep 3; exit $status\n' "$tool" >"$scratch/slow"
chmod +x "$scratch/slow"

failures=0
# expect pass|fail DESCRIPTION COMMAND...: runs the rule, which must pass or fail as said,
# and then the output must be the conversion (pass) or the old output as it was (fail).
# Where quiet=yes (the make and ninja rules), the log of a conversion must not show the
# banner, and that of a failure must show all the tool wrote: the banner and the line on
# standard error.
quiet=
expect() {
  local want=$1 what=$2 got log
  shift 2
  log=$("$@" 2>&1) && got=pass || got=fail
  if [ "$got" = "$want" ]; then
    if [ "$want" = pass ] && ! cmp -s hello "$scratch/expected"; then
      got="pass, but the output is not the conversion"
    elif [ "$want" = fail ] && [ "$(cat hello)" != "old output" ]; then
      got="fail, but the old output changed"
    elif [ "$quiet" = yes ] && [ "$want" = pass ] && echo "$log" | grep -q "EXE2ZORM Version"; then
      got="pass, but the banner is in the log"
    elif [ "$quiet" = yes ] && [ "$want" = fail ] &&
      ! { echo "$log" | grep -q "EXE2ZORM Version" && echo "$log" | grep -q "^exe2zorm: "; }; then
      got="fail, but the log does not show the banner and the reason"
    fi
  fi
  if [ "$got" = "$want" ]; then
    echo "  ok: $what: $want"
  else
    echo "  FAILED: $what: wanted $want, got $got"
    echo "$log" | sed 's/^/    | /'
    failures=$((failures + 1))
  fi
}

# A fresh input, written just now, as a linker leaves it.
input() { rm -f hello.exe; cp "$scratch/$1.exe" hello.exe; }
# An old output, older than the input, so that make and ninja run the rule.
old_output() { echo "old output" >hello; touch -d "@$(($(date +%s) - 100))" hello; }
# An old output newer than the input: only make -B runs the rule.
old_output_newer() { echo "old output" >hello; touch -d "@$(($(date +%s) + 100))" hello; }

make_rule() {
  make -f "$root/examples/Makefile" EXE2ZORM="$tool" "$@" hello
}
test_make() {
  echo "make ($1)"
  rm -f hello
  input good
  expect pass "a good input" make_rule
  expect pass "a good input, -B" make_rule -B
  input bad; old_output
  expect fail "a rejected input" make_rule
  expect fail "a rejected input, again" make_rule
  input bad; old_output_newer
  expect fail "a rejected input, -B" make_rule -B
  input good; old_output
  expect fail "a mistyped option" make_rule EXE2ZORMFLAGS=-x
  old_output_newer
  expect fail "a mistyped option, -B" make_rule -B EXE2ZORMFLAGS=-x
  old_output
  expect pass "a good input after the failures" make_rule
  # Ctrl-C (SIGINT to make and the rule) after the conversion, while the rule still runs:
  # make must not remove the converted output.
  input good; old_output
  expect pass "Ctrl-C after the conversion" make_interrupted
}
make_interrupted() {
  ! timeout -s INT 1 make -f "$root/examples/Makefile" EXE2ZORM="$scratch/slow" hello
}

ninja_rule() {
  sed -e "s|^exe2zorm = .*|exe2zorm = $tool|" -e "s|^flags =.*|flags = ${1:-}|" \
    "$root/examples/build.ninja" >build.ninja
  ninja
}
test_ninja() {
  echo "ninja ($1)"
  rm -f hello .ninja_log .ninja_deps
  input good
  expect pass "a good input" ninja_rule
  input bad; old_output
  expect fail "a rejected input" ninja_rule
  expect fail "a rejected input, again" ninja_rule
  input good; old_output
  expect fail "a mistyped option" ninja_rule -x
  expect pass "a good input after the failures" ninja_rule
}

cmd_rule() {
  timeout 120 wine cmd /c convert.bat hello.exe "${output:-hello}" "$@"
}
test_cmd() {
  echo "cmd under wine ($1)"
  cp "$root/examples/convert.bat" "$windows_tool" .
  rm -f hello
  input good
  expect pass "a good input" cmd_rule
  input bad; old_output
  expect fail "a rejected input" cmd_rule
  input good; old_output
  expect fail "a mistyped option" cmd_rule -x
  # Checks that write nothing: what stands in hello is the last conversion's.
  input good; cp "$scratch/expected" hello
  output=NUL expect pass "a check with the null device as output" cmd_rule
  input bad; old_output
  output=NUL expect fail "a check of a rejected input" cmd_rule
  cmd_at_once
  if [ -n "$(find "$WINEPREFIX/drive_c" -name 'exe2zorm-*')" ]; then
    echo "  FAILED: the batch file left its directory or file in %TEMP%"
    failures=$((failures + 1))
  fi
}
# Six runs started at the same moment, as make -j or nmake /J starts them, good and rejected
# inputs in turn: each must pass exactly when its own output is the conversion. (Runs that
# shared one file for standard error once passed without running exe2zorm.)
cmd_at_once() {
  local i pids=() got want
  cp "$scratch/good.exe" good.exe
  cp "$scratch/bad.exe" bad.exe
  rm -f at-once-*
  for i in 1 2 3 4 5 6; do
    if ((i % 2)); then want=good; else want=bad; fi
    timeout 120 wine cmd /c convert.bat $want.exe at-once-$i >at-once-$i.log 2>&1 &
    pids+=($!)
  done
  for i in 1 2 3 4 5 6; do
    wait "${pids[i - 1]}" && got=pass || got=fail
    if ((i % 2)); then want=pass; else want=fail; fi
    if [ "$got" = "$want" ] && [ "$want" = pass ] && ! cmp -s at-once-$i "$scratch/expected"; then
      got="pass, but the output is not the conversion"
    elif [ "$got" = "$want" ] && [ "$want" = fail ] && [ -e at-once-$i ]; then
      got="fail, but an output was written"
    fi
    if [ "$got" = "$want" ]; then
      echo "  ok: run $i of six at once: $want"
    else
      echo "  FAILED: run $i of six at once: wanted $want, got $got"
      sed 's/^/    | /' at-once-$i.log
      failures=$((failures + 1))
    fi
  done
}

# Every rule in DIR. Each runs in a subshell of its own directory, which hands its count
# of failures back as its exit status.
test_rules() {
  local dir=$1 where=$2 n=0
  mkdir -p "$dir"/make "$dir"/ninja "$dir"/cmd
  (cd "$dir/make" && quiet=yes && test_make "$where" && exit "$failures") || n=$((n + $?))
  (cd "$dir/ninja" && quiet=yes && test_ninja "$where" && exit "$failures") || n=$((n + $?))
  if [ -n "$windows_tool" ]; then
    (cd "$dir/cmd" && test_cmd "$where" && exit "$failures") || n=$((n + $?))
  fi
  failures=$((failures + n))
}

windows_tool=
if command -v wine >/dev/null; then
  windows_tool=$root/build-win/exe2zorm.exe
  if [ ! -f "$windows_tool" ]; then
    cmake -S "$root" -B "$root/build-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DEXE2ZORM_TESTS=OFF -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
    cmake --build "$root/build-win" -j2 >/dev/null
  fi
  # Quiet wine: its own messages on standard error would fail the rule, as they should.
  export WINEPREFIX=$root/build-win/wineprefix WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -p
  timeout 300 wineboot --init >/dev/null 2>&1 || true
else
  echo "cmd rule skipped: no wine"
fi

test_rules "$scratch/here" "$(stat -f -c %T "$scratch")"

# One-second time stamps: a conversion right after linking leaves input and output with
# the same time stamp.
image=$scratch/ext2.img
mkdir -p "$scratch/ext2"
if truncate -s 16M "$image" && mkfs.ext2 -q -F -I 128 "$image" >/dev/null 2>&1 &&
  mount -o loop "$image" "$scratch/ext2" 2>/dev/null; then
  mounted=$scratch/ext2
  touch "$mounted/stamp"
  case $(stat -c %y "$mounted/stamp") in
    *.000000000*) ;;
    *) echo "the ext2 image keeps fractions of a second"; exit 1 ;;
  esac
  test_rules "$mounted" "ext2, one-second time stamps"
else
  echo "one-second time stamps skipped: an ext2 image cannot be made and mounted here (root only)"
fi

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every rule passes exactly when the conversion did"
