#!/usr/bin/env bash
# Builds exe2zorm for another architecture with cmake/ARCH-linux-gnu.cmake and runs it under
# qemu-user: the bundled example must convert to the same bytes and print the same text as
# the native build in build/ (the README's test command makes it, and so does this script
# if it is not there yet), and the native test suite must pass against the cross binary,
# which a small wrapper runs under qemu.
# Usage: tests/cross.sh i686|s390x
# Needs the Debian packages qemu-user and g++-ARCH-linux-gnu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=$1
build=$root/build-$arch
case $arch in
  i686) qemu=qemu-i386 ;;
  s390x) qemu=qemu-s390x ;;
  *) echo "usage: tests/cross.sh i686|s390x" >&2; exit 2 ;;
esac
sysroot=/usr/$arch-linux-gnu

if [ ! -x "$root/build/exe2zorm" ] || [ ! -x "$root/build/tests/exe2zorm_tests" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-linux-gnu.cmake" \
  -DEXE2ZORM_TESTS=OFF -DCMAKE_CXX_FLAGS=-Werror | grep "exe2zorm:"
cmake --build "$build" -j2 >/dev/null
file "$build/exe2zorm" | sed "s|$build/||"
# qemu's -L would map every absolute name the tool opens into the sysroot, "/" among them,
# where the walk of an output's path begins: a dynamic binary is started through its
# loader from the sysroot instead, and a static one needs nothing.
if file "$build/exe2zorm" | grep -q "dynamically linked"; then
  loader=$(readelf -l "$build/exe2zorm" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
  qemu="$qemu $sysroot$loader --library-path $sysroot/lib"
fi

# The binary and its wrapper where another user may run them too (the tests that act as
# nobody do): the build tree may lie in a directory of root's alone. The suite's files live
# on tmpfs as well: on a host file system with 64-bit directory cookies (ext4), a 32-bit
# guest's readdir under qemu-user fails with EOVERFLOW. That is qemu's doing: a real 32-bit
# kernel hands out 32-bit cookies.
tmp=$(mktemp -d -p /dev/shm)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$tmp"' EXIT
chmod 755 "$tmp"
cp "$build/exe2zorm" "$tmp/exe2zorm"
wrapper=$tmp/exe2zorm-qemu
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$qemu" "$tmp/exe2zorm" >"$wrapper"
chmod 755 "$wrapper"

cp "$root/examples/hello.exe" "$scratch/"
(cd "$scratch" && "$root/build/exe2zorm" hello.exe native >native.txt)
(cd "$scratch" && "$wrapper" hello.exe cross >cross.txt)
cmp "$scratch/native" "$scratch/cross"
cmp "$scratch/native.txt" "$scratch/cross.txt"
echo "$arch: the example converts to the same bytes and text as the native build"

TMPDIR=$tmp EXE2ZORM_BIN=$wrapper EXE2ZORM_EMULATED=1 "$root/build/tests/exe2zorm_tests" \
  --gtest_filter='-Helpers.*:ReadNumber.*:CommandLine.*:HostName.*' | tail -3
