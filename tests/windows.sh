#!/usr/bin/env bash
# Cross-compiles exe2zorm.exe with mingw-w64 (warnings are errors) and runs the end-to-end
# tests against it under wine. The test binary comes from the Linux build in build/, which
# the README's test command makes, and which is made here if it is not there yet. Tests of what only POSIX hosts have (PosixHost.*,
# PosixOutput.*) and the in-process tests of the Linux build are left out; WindowsHost.*
# tests the Windows host itself, with tests/windows/wintool.cpp built here for the Windows
# side (about a minute in all; each run is bounded by the timeout below). Then makes the
# Windows zip, unpacks it and converts the example with the exe2zorm.exe inside, which
# must write the same bytes as the Linux build.
# Needs the Debian packages g++-mingw-w64-x86-64, wine, wine64, mandoc and strace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win

if [ ! -x "$root/build/tests/exe2zorm_tests" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DEXE2ZORM_TESTS=OFF -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$build" -j2

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# One wine server for every run: a server that is shutting down after one run refuses the
# next ("recvmsg: Connection reset by peer").
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 300 wineboot --init >/dev/null 2>&1 || true  # makes the prefix once, quietly
# Dot files as any others: a temporary's hidden attribute is then the one the tool gave it.
timeout 60 wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1 || true
# The Windows side of the Windows host's tests: holds files open, sets attributes.
x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -municode \
  -o "$build/wintool.exe" "$root/tests/windows/wintool.cpp"
# UTF-8 arguments: wine reads the command line in the locale's character set.
cmake --build "$root/build" -j2 --target exe2zorm_tests >/dev/null
LC_ALL=C.UTF-8 EXE2ZORM_BIN=$build/exe2zorm.exe EXE2ZORM_RUNNER=wine \
  EXE2ZORM_WINTOOL=$build/wintool.exe timeout 900 \
  "$root/build/tests/exe2zorm_tests" \
  --gtest_filter='CommandLineEndToEnd.*:Analysis.*:Convert.*:HostFiles.*:Output.*:WindowsHost.*:Zorm*'

echo "== Windows zip"
rm -f "$build"/exe2zorm-*-win64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(echo "$build"/exe2zorm-*-win64.zip)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"; wineserver -k 2>/dev/null || true' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
(cd "$unpacked" && find . -type f | sort)
files="exe2zorm.exe zorminfo.exe include/zorm.h include/zorm_version.h lib/libzorm.a README.md LICENSE CHANGELOG.md"
if command -v mandoc >/dev/null; then files="$files exe2zorm.html zorminfo.html zorm.html"; fi  # the manual pages
for file in $files; do
  test -f "$unpacked/$top/$file" || { echo "missing from the zip: $file"; exit 1; }
done
cp "$root/examples/hello.exe" "$unpacked/"
(cd "$unpacked" && timeout 300 wine "$top/exe2zorm.exe" hello.exe hello >/dev/null)
"$root/build/exe2zorm" "$root/examples/hello.exe" "$unpacked/expected" >/dev/null
cmp "$unpacked/hello" "$unpacked/expected"
echo "$top.zip: the example converts byte for byte as on Linux"
# zorminfo.exe from the zip: the same report and JSON as on Linux, apart from line ends.
for options in "" "--json" "--verify hello.exe"; do
  # shellcheck disable=SC2086  # the options are words
  (cd "$unpacked" && { timeout 300 wine "$top/zorminfo.exe" $options hello.exe hello || true; } |
    tr -d '\r' >windows.txt)
  # shellcheck disable=SC2086
  (cd "$unpacked" && "$root/build/zorminfo" $options hello.exe hello >linux.txt || true)
  cmp "$unpacked/windows.txt" "$unpacked/linux.txt"
done
(cd "$unpacked" && timeout 300 wine "$top/zorminfo.exe" --verify hello.exe hello >/dev/null)
if (cd "$unpacked" && timeout 300 wine "$top/zorminfo.exe" missing.exe >/dev/null 2>&1); then
  echo "zorminfo.exe: status 0 for a missing file"; exit 1
fi
echo "$top.zip: zorminfo.exe reports the example and its conversion as on Linux"
# Names outside the ANSI code page (Cyrillic, CJK) reach zorminfo.exe whole, are opened by
# their UTF-16 names and shown as given: the same report as on Linux.
cp "$unpacked/hello.exe" "$unpacked/你好.exe"
cp "$unpacked/hello" "$unpacked/Привет"
for options in "" "--json" "--verify 你好.exe"; do
  # shellcheck disable=SC2086  # the options are words
  (cd "$unpacked" && { LC_ALL=C.UTF-8 timeout 300 wine "$top/zorminfo.exe" $options 你好.exe Привет || true; } |
    tr -d '\r' >windows.txt)
  # shellcheck disable=SC2086
  (cd "$unpacked" && "$root/build/zorminfo" $options 你好.exe Привет >linux.txt || true)
  grep -q "Привет" "$unpacked/windows.txt" || { echo "zorminfo.exe $options: no Привет"; exit 1; }
  cmp "$unpacked/windows.txt" "$unpacked/linux.txt"
done
(cd "$unpacked" && LC_ALL=C.UTF-8 timeout 300 wine "$top/zorminfo.exe" --verify 你好.exe Привет >/dev/null)
# A lone UTF-16 surrogate, which no UTF-8 holds, is refused with status 2; the file named
# with U+FFFD in its place is not read instead.
cp "$unpacked/hello.exe" "$unpacked/a"$'\xEF\xBF\xBD'"b"
status=0
(cd "$unpacked" && timeout 300 wine "$build/wintool.exe" run "$top/zorminfo.exe" 'a%D800b' >out.txt 2>err.txt) ||
  status=$?
if [ "$status" -ne 2 ] || [ -s "$unpacked/out.txt" ] ||
   ! grep -q ': not a valid Unicode name (a lone UTF-16 surrogate)' "$unpacked/err.txt"; then
  echo "zorminfo.exe with a lone surrogate: status $status"; cat "$unpacked/out.txt" "$unpacked/err.txt"; exit 1
fi
echo "$top.zip: zorminfo.exe opens names outside the code page and refuses a lone surrogate"
