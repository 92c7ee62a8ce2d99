#!/usr/bin/env bash
# Measures exe2zorm against the floor of starting a process (/bin/true), against cp of the
# same input, and against a static C program that only copies the same bytes (the floor of
# a conversion): wall time (hyperfine; paired runs for the floor, on tmpfs and on the disk
# of the work directory), peak memory (GNU time) and system calls (strace).
# Usage, after the README's build: bench/run.sh [BUILD-DIR]   (default: build)
# Needs the Debian packages time and strace, and hyperfine for the wall times (skipped
# without it; the paired timings use bench/paired.cpp alone), and the test build: the
# programs of bench/ are built with the tests, only where GoogleTest is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool=$build/exe2zorm
if [ ! -x "$build/bench/make_bench_inputs" ]; then
  echo "bench/run.sh: $build has no bench/make_bench_inputs: the benchmark's programs are" \
    "built with the tests, where GoogleTest is installed (Debian libgtest-dev)" >&2
  exit 1
fi
for program in /usr/bin/time strace; do
  if ! command -v "$program" >/dev/null; then
    echo "bench/run.sh: $program is missing: the Debian packages time and strace" \
      "bring what the benchmark needs (and hyperfine, for the wall times)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/make_bench_inputs" "$work"
cd "$work"
echo "inputs: small.exe $(stat -c %s small.exe) bytes, largest.exe $(stat -c %s largest.exe) bytes"

echo
if ! command -v hyperfine >/dev/null; then
  echo "== wall time: skipped, hyperfine is missing (Debian package hyperfine);" \
    "the paired timings below need only bench/paired.cpp"
else
echo "== wall time (hyperfine, 10 warm-up runs, 100 runs each, no shell)"
hyperfine -N --warmup 10 --runs 100 --export-csv times.csv \
  -n true "/bin/true" \
  -n small "$tool small.exe small.out" \
  -n cp-small "cp small.exe small.copy" \
  -n largest "$tool -s0 largest.exe largest.out" \
  -n cp-largest "cp largest.exe largest.copy" >/dev/null
# times.csv: command,mean,stddev,median,user,system,min,max (seconds)
awk -F, 'NR > 1 { median[$1] = $4 * 1e6; printf "%-12s median %7.0f us\n", $1, median[$1] }
  END {
    printf "largest / true  %.2f   largest / cp-largest  %.2f\n",
           median["largest"] / median["true"], median["largest"] / median["cp-largest"]
    printf "small / true    %.2f   small / cp-small      %.2f\n",
           median["small"] / median["true"], median["small"] / median["cp-small"]
  }' times.csv
fi

echo
echo "== against the floor: the same bytes copied by a static C program (1000 paired runs)"
# The code and data of largest.exe: 0xFFFF header paragraphs, then 65520 + 65535 bytes.
floor() {
  (cd "$1" && "$build/bench/paired" 1000 \
    "$build/bench/floor_copy" largest.exe floor.out 1048560 131055 -- \
    "$tool" -s0 largest.exe largest.out)
}
if [ -d /dev/shm ]; then
  shm=$(mktemp -d -p /dev/shm)
  cp largest.exe "$shm/"
  echo "tmpfs ($(stat -f -c %T "$shm")): $(floor "$shm")"
  rm -rf "$shm"
fi
echo "work directory ($(stat -f -c %T .)): $(floor .)"
echo "(A is the floor, B exe2zorm; the largest input should stay within 1.1 times the floor" \
  "on tmpfs, where no writeback to a disk swings the figure)"

echo
echo "== peak memory (maximum resident set size over 21 runs: min / median / max)"
peak() {
  for _ in $(seq 21); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done |
    sort -n | awk '{ v[NR] = $1 } END { printf "%s / %s / %s kB\n", v[1], v[11], v[21] }'
}
echo "exe2zorm small:   $(peak "$tool" small.exe small.out)"
echo "exe2zorm largest: $(peak "$tool" -s0 largest.exe largest.out)"
echo "/bin/true:        $(peak /bin/true)"

echo
echo "== system calls on the largest input"
strace -o all.txt -e trace=openat,lseek,read,write,close "$tool" -s0 largest.exe largest.out >/dev/null
# From the input's opening on: a dynamic loader reads the C library on the same descriptor before.
sed -n '/openat(.*largest\.exe"/,$p' all.txt >trace.txt
in=$(awk -F'[(,]' '/openat\(.*largest\.exe"/ { split($0, a, "= "); print a[2] }' trace.txt)
# The output is written to a temporary beside largest.out, renamed over it at the end.
out=$(awk -F'[(,]' '/openat\(.*\.exe2zorm-/ { split($0, a, "= "); print a[2] }' trace.txt)
echo "input reads $(grep -c "^read($in," trace.txt), seeks $(grep -c "^lseek($in," trace.txt);" \
  "output writes $(grep -c "^write($out," trace.txt)"
echo "(code 65520 and data 65535 bytes: the design allows 4 reads and 5 writes for each," \
  "plus 3 reads and 3 seeks for the header, the information block and the input's last byte," \
  "read before the output changes, and 1 write for the ZORM header)"
