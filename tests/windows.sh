#!/usr/bin/env bash
# Cross-compiles exe2zorm.exe with mingw-w64 (warnings are errors) and runs the end-to-end
# tests against it under wine. The test binary comes from the Linux build in build/, which
# the README's test command makes. Tests of what only POSIX hosts have (PosixHost.*) and
# the in-process tests of the Linux build are left out.
# Needs the Debian packages g++-mingw-w64-x86-64, wine and wine64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DEXE2ZORM_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$build" -j2

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
timeout 300 wineboot --init >/dev/null 2>&1 || true  # makes the prefix once, quietly
EXE2ZORM_BIN=$build/exe2zorm.exe EXE2ZORM_RUNNER=wine timeout 900 \
  "$root/build/tests/exe2zorm_tests" \
  --gtest_filter='CommandLineEndToEnd.*:Analysis.*:Convert.*:HostFiles.*:Output.*'
