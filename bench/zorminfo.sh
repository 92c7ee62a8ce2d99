#!/usr/bin/env bash
# Measures zorminfo: one run over 1,000 ZORM files against cmp of each with a reference and
# against one run of file(1) over all of them; and --verify of the conversion of the largest
# program against cmp of that output and a copy. Wall time with hyperfine (-N, 3 warm-up
# runs, 30 runs each); the ratios are of the medians.
# Usage, after the README's build: bench/zorminfo.sh [BUILD-DIR]   (default: build)
# Needs the Debian packages hyperfine and file, and the test build (bench/make_bench_inputs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for program in hyperfine file cmp; do
  command -v "$program" >/dev/null || { echo "bench/zorminfo.sh: $program is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_bench_inputs" "$work"
cd "$work"
"$build/exe2zorm" small.exe small.zorm >/dev/null
"$build/exe2zorm" -s0 largest.exe largest.zorm >/dev/null
cp largest.zorm largest.copy
mkdir many
for i in $(seq -w 0 999); do cp small.zorm "many/z$i"; done
# One list of names for every command, so the shell's work is the same for each.
cat >cmp-each.sh <<'SCRIPT'
for f in many/*; do cmp -s "$f" small.zorm; done
SCRIPT

hyperfine -N --warmup 3 --runs 30 --export-csv times.csv \
  -n zorminfo-1000 "$build/zorminfo many/$(printf 'z%s ' $(seq -w 0 999) | sed 's/ $//; s/ / many\//g')" \
  -n file-1000 "file many/$(printf 'z%s ' $(seq -w 0 999) | sed 's/ $//; s/ / many\//g')" \
  -n cmp-1000 "sh cmp-each.sh" \
  -n verify-largest "$build/zorminfo -s0 --verify largest.exe largest.zorm" \
  -n cmp-largest "cmp largest.zorm largest.copy" >/dev/null
awk -F, 'NR > 1 { median[$1] = $4 * 1e6; printf "%-15s median %9.0f us\n", $1, median[$1] }
  END {
    printf "zorminfo / file over 1000 ZORM files       %.2f\n", median["zorminfo-1000"] / median["file-1000"]
    printf "zorminfo / cmp over 1000 ZORM files        %.3f\n", median["zorminfo-1000"] / median["cmp-1000"]
    printf "zorminfo --verify / cmp, largest program   %.2f\n", median["verify-largest"] / median["cmp-largest"]
  }' times.csv
# Reading a ZORM file's header does not read the whole file.
strace -f -e trace=read -o reads.txt "$build/zorminfo" largest.zorm >/dev/null
echo "reads of one ZORM file of $(stat -c %s largest.zorm) bytes: $(grep -c '^[0-9]* *read(3' reads.txt)" \
  "($(awk -F'= ' '/read\(3/ { n += $NF } END { print n + 0 }' reads.txt) bytes)"
