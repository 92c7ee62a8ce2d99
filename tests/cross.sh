#!/usr/bin/env bash
# Builds exe2zorm for another architecture with its toolchain file under cmake/ and runs it
# under qemu-user: the bundled example must convert to the same bytes and print the same
# text as the native build in build/ (the README's test command makes it, and so does this
# script if it is not there yet), and the native test suite must pass against the cross
# binary, which a small wrapper runs under qemu. Then the Debian package and the tarball
# must carry the architecture in their names, the package in its control file too; the
# package must pass lintian, and the program unpacked from it must convert the example.
# Usage: tests/cross.sh i686|aarch64|armhf|ppc64le|riscv64|s390x
# Needs the Debian packages qemu-user, lintian and g++-TRIPLET.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
# Each architecture's emulator, GNU triplet (which names its toolchain file and the cross
# compiler's sysroot) and Debian architecture.
case $arch in
  i686)    qemu=qemu-i386    triplet=i686-linux-gnu        debian=i386 ;;
  aarch64) qemu=qemu-aarch64 triplet=aarch64-linux-gnu     debian=arm64 ;;
  armhf)   qemu=qemu-arm     triplet=arm-linux-gnueabihf   debian=armhf ;;
  ppc64le) qemu=qemu-ppc64le triplet=powerpc64le-linux-gnu debian=ppc64el ;;
  riscv64) qemu=qemu-riscv64 triplet=riscv64-linux-gnu     debian=riscv64 ;;
  s390x)   qemu=qemu-s390x   triplet=s390x-linux-gnu       debian=s390x ;;
  *) echo "usage: tests/cross.sh i686|aarch64|armhf|ppc64le|riscv64|s390x" >&2; exit 2 ;;
esac
build=$root/build-$arch
sysroot=/usr/$triplet

if [ ! -x "$root/build/exe2zorm" ] || [ ! -x "$root/build/tests/exe2zorm_tests" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake" \
  -DEXE2ZORM_TESTS=OFF -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror | grep "exe2zorm:"
cmake --build "$build" -j2 >/dev/null
file "$build/exe2zorm" | sed "s|$build/||"
# qemu's -L would map every absolute name the tool opens into the sysroot, "/" among them,
# where the walk of an output's path begins: a dynamic binary is started through its
# loader from the sysroot instead, and a static one needs nothing.
dynamic=false
if file "$build/exe2zorm" | grep -q "dynamically linked"; then
  dynamic=true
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
# Writes a script that runs the target's binary $1 under qemu to $2.
write_wrapper() {
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$qemu" "$1" >"$2"
  chmod 755 "$2"
}
cp "$build/exe2zorm" "$tmp/exe2zorm"
wrapper=$tmp/exe2zorm-qemu
write_wrapper "$tmp/exe2zorm" "$wrapper"

cp "$root/examples/hello.exe" "$scratch/"
(cd "$scratch" && "$root/build/exe2zorm" hello.exe native >native.txt)
(cd "$scratch" && "$wrapper" hello.exe cross >cross.txt)
cmp "$scratch/native" "$scratch/cross"
cmp "$scratch/native.txt" "$scratch/cross.txt"
echo "$arch: the example converts to the same bytes and text as the native build"
# zorminfo: the same report of the example and its conversion, the same JSON, and its tests.
cp "$build/zorminfo" "$tmp/zorminfo"
write_wrapper "$tmp/zorminfo" "$tmp/zorminfo-qemu"
for options in "" "--json" "--verify hello.exe"; do
  # shellcheck disable=SC2086  # the options are words
  (cd "$scratch" && "$root/build/zorminfo" $options hello.exe native >zorminfo-native.txt || true)
  # shellcheck disable=SC2086
  (cd "$scratch" && "$tmp/zorminfo-qemu" $options hello.exe native >zorminfo-cross.txt || true)
  cmp "$scratch/zorminfo-native.txt" "$scratch/zorminfo-cross.txt"
done
if [ -x "$root/build/tests/zorminfo_tests" ]; then
  TMPDIR=$tmp EXE2ZORM_BIN=$wrapper ZORMINFO_BIN=$tmp/zorminfo-qemu \
    "$root/build/tests/zorminfo_tests" >"$scratch/zorminfo-tests.txt" ||
    { grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' "$scratch/zorminfo-tests.txt"; exit 1; }
  tail -1 "$scratch/zorminfo-tests.txt"
fi
echo "$arch: zorminfo reports the example and its conversion as the native build does"

# On a failure, everything but the tests that passed.
TMPDIR=$tmp EXE2ZORM_BIN=$wrapper EXE2ZORM_EMULATED=1 "$root/build/tests/exe2zorm_tests" \
  --gtest_filter='-Helpers.*:ReadNumber.*:CommandLine.*:HostName.*' >"$scratch/tests.txt" ||
  { grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' "$scratch/tests.txt"; exit 1; }
tail -3 "$scratch/tests.txt"

# The packages: made afresh, so that only this build's can match.
rm -f "$build"/exe2zorm_*.deb "$build"/exe2zorm-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
deb=$(echo "$build"/exe2zorm_*_"$debian".deb)
tarball=$(echo "$build"/exe2zorm-*-Linux-"$debian".tar.gz)
[ -f "$deb" ] && [ -f "$tarball" ] || { ls "$build"; echo "$arch: no packages named $debian"; exit 1; }
[ "$(dpkg-deb -f "$deb" Architecture)" = "$debian" ] ||
  { dpkg-deb -I "$deb"; echo "$arch: the package is not for $debian"; exit 1; }
# A dynamic program depends on the target's own libc6, not on the cross packages that the
# build machine has in its place.
depends=$(dpkg-deb -f "$deb" Depends)
if $dynamic; then
  echo "$depends" | grep -q '^libc6 ' && ! echo "$depends" | grep -q -e '-cross' -e ':' ||
    { echo "$arch: the package depends on \"$depends\""; exit 1; }
elif [ -n "$depends" ]; then
  echo "$arch: a static program that depends on \"$depends\""; exit 1
fi
lintian --fail-on error,warning "$deb"
dpkg-deb -x "$deb" "$tmp/package"
write_wrapper "$tmp/package/usr/bin/exe2zorm" "$tmp/package-qemu"
(cd "$scratch" && "$tmp/package-qemu" hello.exe packaged >packaged.txt)
cmp "$scratch/native" "$scratch/packaged"
cmp "$scratch/native.txt" "$scratch/packaged.txt"
write_wrapper "$tmp/package/usr/bin/zorminfo" "$tmp/package-zorminfo-qemu"
(cd "$scratch" && "$tmp/package-zorminfo-qemu" --verify hello.exe packaged >/dev/null)
echo "$arch: $(basename "$deb") (Depends: ${depends:-none}) and $(basename "$tarball");" \
  "the packaged program converts the example; $SECONDS s in all"
