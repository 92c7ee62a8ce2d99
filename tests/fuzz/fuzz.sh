#!/usr/bin/env bash
# Fuzzes exe2zorm, and fails if anything crashes or hangs:
#   - AFL++ on the input file of the real binary, built with ASan and UBSan;
#   - libFuzzer on the command line (argument parsing and host names), ASan and UBSan.
#   - then AFL++ on zorminfo's files (a program and a ZORM file, verified against the
#     example), beside libFuzzer on the library of the format's rules (src/zorm).
# Usage: tests/fuzz/fuzz.sh [FILE-SECONDS [CMDLINE-SECONDS [ZORMINFO-SECONDS]]]
# (defaults: 180, 120 and 120). Each pair runs side by side, one on each core.
# Needs clang and afl++ (Debian packages clang, afl++). Work files go to build-fuzz/work.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
file_seconds=${1:-180}
cmdline_seconds=${2:-120}
zorminfo_seconds=${3:-120}
afl_build=$root/build-afl
fuzz_build=$root/build-fuzz
work=$fuzz_build/work

echo "== building"
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 CC=afl-clang-fast CXX=afl-clang-fast++ \
  cmake -S "$root" -B "$afl_build" -DEXE2ZORM_TESTS=OFF -DEXE2ZORM_STATIC=OFF >/dev/null
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build "$afl_build" -j2 --target exe2zorm zorminfo >/dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -DEXE2ZORM_TESTS=OFF -DEXE2ZORM_FUZZ=ON \
  -DEXE2ZORM_SANITIZE=ON >/dev/null
cmake --build "$fuzz_build" -j2 --target cmdline_fuzz zorm_fuzz make_fuzz_seeds >/dev/null

rm -rf "$work"
mkdir -p "$work/seeds" "$work/cmdline" "$work/run"
"$fuzz_build/tests/fuzz/make_fuzz_seeds" "$work/seeds" "$work/cmdline"
cp "$root/examples/hello.exe" "$work/seeds/"

echo "== AFL++ on the input file for $file_seconds s, libFuzzer on the command line for $cmdline_seconds s"
"$fuzz_build/tests/fuzz/cmdline_fuzz" -max_total_time="$cmdline_seconds" -max_len=12000 \
  -timeout=5 -dict="$root/tests/fuzz/cmdline.dict" -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/cmdline" >"$work/cmdline.log" 2>&1 &
cmdline_pid=$!

# The target runs in a scratch directory and writes only its named output there.
(cd "$work/run" &&
  AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
    afl-fuzz -V "$file_seconds" -t 1000 -m none -i "$work/seeds" -o "$work/afl" \
    -- "$afl_build/exe2zorm" @@ "$work/run/out.zrm" >"$work/afl.log" 2>&1) || {
  tail -30 "$work/afl.log"
  kill "$cmdline_pid" 2>/dev/null
  exit 1
}
stats=$work/afl/default/fuzzer_stats
field() { awk -F': *' -v k="$1" '$1 ~ "^"k" *$" {print $2}' "$stats"; }
echo "file: $(field execs_done) executions in $(field run_time) s, corpus $(field corpus_count)," \
  "edges $(field edges_found) of $(field total_edges) in the whole binary"
crashes=$(find "$work/afl/default/crashes" "$work/afl/default/hangs" -type f ! -name README.txt | wc -l)

status=0
wait "$cmdline_pid" || status=$?
grep -m1 -E '^#[0-9]+[[:space:]]+DONE' "$work/cmdline.log" | sed 's/^/command line: /' || true

if [ "$crashes" -ne 0 ] || [ "$status" -ne 0 ]; then
  echo "FUZZING FOUND A FAULT: $crashes AFL++ crash/hang inputs, libFuzzer status $status"
  find "$work/afl/default/crashes" "$work/afl/default/hangs" -type f ! -name README.txt
  [ "$status" -eq 0 ] || tail -40 "$work/cmdline.log"
  exit 1
fi

echo "== AFL++ on zorminfo's files for $zorminfo_seconds s, libFuzzer on the library beside it"
mkdir -p "$work/zorminfo-seeds" "$work/library"
cp "$work/seeds"/* "$work/zorminfo-seeds/"
"$afl_build/exe2zorm" "$root/examples/hello.exe" "$work/zorminfo-seeds/hello.zorm" >/dev/null
cp "$work/zorminfo-seeds"/* "$work/library/"
"$fuzz_build/tests/fuzz/zorm_fuzz" -max_total_time="$zorminfo_seconds" -max_len=4096 -timeout=5 \
  -print_final_stats=1 -artifact_prefix="$work/library-" "$work/library" >"$work/library.log" 2>&1 &
library_pid=$!
# Each input as a FILE and as standard input, verified against the example.
AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
  afl-fuzz -V "$zorminfo_seconds" -t 1000 -m none -i "$work/zorminfo-seeds" -o "$work/afl-zorminfo" \
  -- "$afl_build/zorminfo" --json --verify "$root/examples/hello.exe" @@ - >"$work/afl-zorminfo.log" 2>&1 || {
  tail -30 "$work/afl-zorminfo.log"
  kill "$library_pid" 2>/dev/null
  exit 1
}
stats=$work/afl-zorminfo/default/fuzzer_stats
echo "zorminfo: $(field execs_done) executions in $(field run_time) s, corpus $(field corpus_count)"
crashes=$(find "$work/afl-zorminfo/default/crashes" "$work/afl-zorminfo/default/hangs" -type f \
  ! -name README.txt | wc -l)
status=0
wait "$library_pid" || status=$?
grep -m1 -E '^#[0-9]+[[:space:]]+DONE' "$work/library.log" | sed 's/^/library: /' || true
if [ "$crashes" -ne 0 ] || [ "$status" -ne 0 ]; then
  echo "FUZZING FOUND A FAULT: $crashes AFL++ crash/hang inputs of zorminfo, libFuzzer status $status"
  find "$work/afl-zorminfo/default/crashes" "$work/afl-zorminfo/default/hangs" -type f ! -name README.txt
  [ "$status" -eq 0 ] || tail -40 "$work/library.log"
  exit 1
fi
echo "no crash or hang found"
