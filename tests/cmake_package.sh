#!/usr/bin/env bash
# Tests the installed CMake package with the project in tests/cmake_consumer/, under make
# and ninja: find_package(exe2zorm 0.6.5) from the tree, which is moved after installing
# (the package must find the tool from its own place); versions that it must and must not
# satisfy; the conversion, byte for byte, of a file, of a target and of a file named
# without its extension (which exe2zorm_convert reads as the command line does, with
# ".EXE", finding prog.exe), and of a file without extension that is there alone (read as
# earlier releases read it, with a warning that says what to write); none when the output
# is up to date, a new one when the input or the tool is newer; a failed build, with the old output as it was, on a rejected input;
# a failed build on a STACK that is no number (which exe2zorm answers with the usage text
# and status 0, and a line on standard error); and QUIET: no banner in the log of a
# conversion, everything the tool wrote in that of a failure.
# Then a program in C (tests/c_consumer/) builds against the library of the format's
# rules, exe2zorm::zorm, linked by the C driver, and checks the example and its conversion
# (verified, and written by the library byte for byte); exe2zorm::zorminfo verifies them.
# The example of zorm(3) builds with -lzorm and finds a changed byte.
# Usage: tests/cmake_package.sh [PREFIX]   (default: build/ installed into a scratch tree)
# A PREFIX given is a scratch tree too: its bin/exe2zorm gets a new time stamp.
# Needs the Debian packages cmake, make and ninja-build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$root/build/exe2zorm" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 >/dev/null
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ $# -ge 1 ]; then
  prefix=$(cd "$1" && pwd)
else
  cmake --install "$root/build" --prefix "$scratch/installed" >/dev/null
  mv "$scratch/installed" "$scratch/moved"
  prefix=$scratch/moved
fi

cp "$root/examples/hello.exe" "$scratch/good.exe"
head -c 27 "$scratch/good.exe" >"$scratch/bad.exe"
"$root/build/exe2zorm" -s0x2000 "$scratch/good.exe" "$scratch/expected" >/dev/null
"$root/build/exe2zorm" "$scratch/good.exe" "$scratch/expected-hello" >/dev/null
program=$scratch/program.exe
mkdir "$scratch/bare"
cp "$scratch/good.exe" "$scratch/bare/program"  # a target's file without extension

fail() { echo "FAILED: $*"; exit 1; }
# configure BUILD-DIR GENERATOR VERSION [-DVAR=VALUE...]
configure() {
  cmake -S "$root/tests/cmake_consumer" -B "$1" -G "$2" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVERSION="$3" -DPROGRAM="$program" -DPROGRAM_BARE="$scratch/bare/program" \
    -DPROGRAM_NOEXT="${program%.exe}" "${@:4}"
}

echo "== versions"
for version in 0.6.5 0.6.4 0.6.3 0.6 0.5; do
  configure "$scratch/version" Ninja "$version" >/dev/null || fail "find_package(exe2zorm $version)"
  rm -rf "$scratch/version"
done
for version in 0.6.6 0.7 1.0; do
  if configure "$scratch/version" Ninja "$version" >/dev/null 2>&1; then
    fail "find_package(exe2zorm $version) was satisfied"
  fi
  rm -rf "$scratch/version"
done
echo "0.6.5, 0.6.4, 0.6.3, 0.6 and 0.5 are satisfied; 0.6.6, 0.7 and 1.0 are not"

for generator in "Unix Makefiles" Ninja; do
  echo "== $generator"
  build=$scratch/build-${generator// /-}
  cp "$scratch/good.exe" "$program"
  configure "$build" "$generator" 0.6.5 -DSTACK=0x2000 -DBARE_FILE=ON >/dev/null 2>"$scratch/warnings"
  tr -s ' \n' '  ' <"$scratch/warnings" | grep -q "Write INPUT [^ ]*bare/program\. (with a final dot)" || {
    cat "$scratch/warnings"; fail "no warning for a file without extension read as earlier"; }
  cmake --build "$build" >"$scratch/log" || { cat "$scratch/log"; fail "a good input"; }
  cmp "$build/prog.zorm" "$scratch/expected" || fail "the conversion with STACK"
  cmp "$build/out/hello.zorm" "$scratch/expected-hello" || fail "the conversion of a target"
  cmp "$build/noext.zorm" "$scratch/expected-hello" || fail "the conversion of a name without extension"
  cmp "$build/bare.zorm" "$scratch/expected-hello" || fail "the conversion of a file without extension"
  grep -q "EXE2ZORM Version" "$scratch/log" || { cat "$scratch/log"; fail "no table in the log"; }
  echo "a good input converts, named with or without its extension, and shows its table"

  converts() { cmake --build "$build" | grep "Converting .* prog.zorm" >/dev/null; }
  if converts; then fail "an output up to date is converted again"; fi
  touch "$program"
  converts || fail "a newer input converts nothing"
  touch "$prefix/bin/exe2zorm"
  converts || fail "a newer tool converts nothing"
  echo "a newer input, a newer tool convert again"

  cp "$build/prog.zorm" "$scratch/old"
  cp "$scratch/bad.exe" "$program"
  if cmake --build "$build" >"$scratch/log" 2>&1; then fail "a rejected input builds"; fi
  grep -q "exe2zorm: .*program.exe: the file has 27 bytes" "$scratch/log" || {
    cat "$scratch/log"; fail "the reason is not shown"; }
  cmp "$build/prog.zorm" "$scratch/old" || fail "a rejected input changed the old output"
  echo "a rejected input fails the build and leaves the old output"

  # In a build of its own: the Makefile generator removes an output whose command changed.
  cp "$scratch/good.exe" "$program"
  configure "$build-stack" "$generator" 0.6.5 -DSTACK=0x2000z >/dev/null
  if cmake --build "$build-stack" >"$scratch/log" 2>&1; then fail "a STACK that is no number builds"; fi
  grep -q "exe2zorm: '-s0x2000z': not a number in C notation" "$scratch/log" || {
    cat "$scratch/log"; fail "the reason is not shown"; }
  [ ! -e "$build-stack/prog.zorm" ] || fail "a STACK that is no number left an output"
  echo "a STACK that is no number fails the build"

  configure "$build-quiet" "$generator" 0.6.5 -DQUIET=ON >/dev/null
  cmake --build "$build-quiet" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "QUIET: a good input"; }
  cmp "$build-quiet/noext.zorm" "$scratch/expected-hello" || fail "QUIET: the conversion"
  if grep -q "EXE2ZORM Version" "$scratch/log"; then cat "$scratch/log"; fail "QUIET: the table in the log"; fi
  cp "$scratch/bad.exe" "$program"
  if cmake --build "$build-quiet" >"$scratch/log" 2>&1; then fail "QUIET: a rejected input builds"; fi
  for shown in "EXE2ZORM Version 0.6" "Error: Can't read input file." \
    "exe2zorm: .*program.exe: the file has 27 bytes"; do
    grep -q "$shown" "$scratch/log" || { cat "$scratch/log"; fail "QUIET: '$shown' is not shown"; }
  done
  echo "QUIET: a conversion leaves no table in the log, a failure shows all"
done
echo "the installed CMake package converts, and fails the build when the conversion did"

echo "== the library of the format's rules from C, and zorminfo (exe2zorm::zorm, exe2zorm::zorminfo)"
cp "$scratch/expected-hello" "$scratch/planted"
printf '\001' | dd of="$scratch/planted" bs=1 seek=30 conv=notrunc 2>/dev/null  # a code byte
cmake -S "$root/tests/c_consumer" -B "$scratch/c" -DCMAKE_PREFIX_PATH="$prefix" \
  -DPROGRAM="$scratch/good.exe" -DZORM_FILE="$scratch/expected-hello" >/dev/null
cmake --build "$scratch/c" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "the C consumer builds"; }
"$scratch/c/check_zorm" "$scratch/good.exe" "$scratch/expected-hello" >"$scratch/log" ||
  { cat "$scratch/log"; fail "the C consumer checks the example"; }
if "$scratch/c/check_zorm" "$scratch/good.exe" "$scratch/planted" >/dev/null; then
  fail "the C consumer takes a changed code byte for the conversion"
fi
echo "a program in C checks the example and its conversion with the installed library"
# Linked by the C driver: the package declares the library's link language C, and needs
# nothing of C++.
grep -q 'IMPORTED_LINK_INTERFACE_LANGUAGES[A-Z_]* "C"' "$prefix"/lib/cmake/exe2zorm/exe2zorm-targets-*.cmake ||
  fail "the package does not declare the library's link language C"
c_compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$scratch/c/CMakeCache.txt")
link=$(cat "$scratch/c/CMakeFiles/check_zorm.dir/link.txt")
[ "${link%% *}" = "$c_compiler" ] || fail "the C consumer is linked by ${link%% *}, not $c_compiler"
if nm "$prefix"/lib/libzorm.a | grep -q " U .*\(_Z\|__cxa\|__gxx\)"; then
  fail "the library needs the C++ runtime"
fi
echo "it is linked by the C driver, and the library needs no C++ runtime"
# The manual page's example, built as it says: cc -o verify verify.c -lzorm.
sed -n '/^\.EX/,/^\.EE/p' "$root/docs/zorm.3" | sed -n '2,/^\.EE/p' | sed '$d' |
  sed -e 's/\\e/\\/g' -e 's/\\-/-/g' >"$scratch/verify.c"
cc -std=c99 -Wall -Wextra -Werror -I"$prefix/include" -o "$scratch/verify" "$scratch/verify.c" \
  -L"$prefix/lib" -lzorm >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "zorm(3)'s example builds"; }
"$scratch/verify" "$scratch/good.exe" "$scratch/expected-hello" >"$scratch/log" ||
  { cat "$scratch/log"; fail "zorm(3)'s example verifies the example's conversion"; }
if "$scratch/verify" "$scratch/good.exe" "$scratch/planted" >"$scratch/log"; then
  fail "zorm(3)'s example takes a changed code byte for the conversion"
fi
grep -q "^code-byte: " "$scratch/log" || { cat "$scratch/log"; fail "zorm(3)'s example names the difference"; }
echo "zorm(3)'s example builds with -lzorm and finds a changed code byte"
cmake --build "$scratch/c" --target verify >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "zorminfo --verify"; }
if "$prefix/bin/zorminfo" --verify "$scratch/good.exe" "$scratch/planted" >/dev/null; then
  fail "the installed zorminfo verifies a changed code byte"
fi
echo "the installed zorminfo verifies the conversion and finds a changed code byte"
