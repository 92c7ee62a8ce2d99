#!/usr/bin/env bash
# Runs every command that the README and the manual page's EXAMPLES show, and compares what
# it prints with what they show, so that the documents and the tool cannot drift apart:
# - in the README, each ```console block: the lines after "$ COMMAND" up to the next "$ "
#   are what COMMAND prints, standard output and standard error together;
# - in the README, each indented command line that begins with `exe2zorm ` (or `zorminfo `,
#   where the build has it) and has no "[": it must succeed, with nothing on standard error;
# - the Quick start: its conversion prints the block shown after it;
# - the test command, which .ci/run runs exactly as the README shows it;
# - the make and ninja rules shown, which must be those of examples/;
# - in the manual pages of exe2zorm and zorminfo, each .EX block of EXAMPLES with "$ " lines,
#   as a console block (a "$ " line with nothing after it must succeed with nothing on
#   standard error);
# - the documents' limits (tests/doc_limits.py): lines of at most 100 characters and
#   sentences of at most 40 words, in the documents and the rendered manual pages; release
#   numbers that the build gives; every test suite in HACKING.md's table.
# Each block runs in a directory of its own with the examples (examples/, hello.exe, and
# prog.exe, a copy of it), bad.exe (hello.exe cut short at 27 bytes), and build/exe2zorm,
# and with exe2zorm and zorminfo first on the PATH.
# The tools come from build/ (made here if they are not there yet).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/exe2zorm
if [ ! -x "$tool" ] || [ ! -x "$root/build/zorminfo" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null &&
    cmake --build "$root/build" -j2 --target exe2zorm zorminfo >/dev/null
fi
scratch=$(mktemp -d)
# The README with each command that goes on to the next line ("&&" or "\" at its end) joined
# into one line, as the shell reads it.
readme=$scratch/README.md
awk '{
  while (/(&&|\\)$/ && (getline next_line) > 0) {
    sub(/ *\\$/, "")
    sub(/^ +/, "", next_line)
    $0 = $0 " " next_line
  }
  print
}' "$root/README.md" >"$readme"
trap 'rm -rf "$scratch"' EXIT

failures=0
failed() {
  echo "  FAILED: $1"
  failures=$((failures + 1))
}

# A working directory as the documents assume it; its name goes to standard output.
fresh() {
  local dir
  dir=$(mktemp -d "$scratch/run.XXXXXX")
  mkdir "$dir/build" "$dir/bin"
  cp -r "$root/examples" "$dir/examples"
  cp "$root/examples/hello.exe" "$dir/hello.exe"
  cp "$root/examples/hello.exe" "$dir/prog.exe"
  head -c 27 "$root/examples/hello.exe" >"$dir/bad.exe"
  ln -s "$tool" "$dir/build/exe2zorm"
  ln -s "$tool" "$dir/bin/exe2zorm"
  if [ -x "$root/build/zorminfo" ]; then ln -s "$root/build/zorminfo" "$dir/bin/zorminfo"; fi
  echo "$dir"
}

# run DIR COMMAND: runs COMMAND in DIR with the tool on the PATH.
run() { (cd "$1" && PATH="$1/bin:$PATH" sh -c "$2"); }

# shows WHERE DIR COMMAND EXPECTED: COMMAND prints EXPECTED (standard output and error).
shows() {
  local got
  got=$(run "$2" "$3" 2>&1) || true
  if [ "$got" = "$4" ]; then
    echo "  ok: $1: $3"
  else
    failed "$1: $3"
    diff <(echo "$4") <(echo "$got") | sed 's/^/    | /' || true
  fi
}

# succeeds WHERE DIR COMMAND: COMMAND exits 0 with nothing on standard error.
succeeds() {
  local why status=0
  why=$(run "$2" "$3" 2>&1 >/dev/null) || status=$?
  if [ "$status" -eq 0 ] && [ -z "$why" ]; then
    echo "  ok: $1: $3"
  else
    failed "$1: $3: exit status $status, standard error: $why"
  fi
}

# Sessions, as "BLOCK", "CMD command" and "OUT line" records, run block by block.
sessions() {
  local where=$1 dir="" cmd="" out="" have=no line
  finish() {
    if [ -n "$cmd" ]; then
      if [ "$have" = yes ]; then shows "$where" "$dir" "$cmd" "$out"; else succeeds "$where" "$dir" "$cmd"; fi
    fi
    cmd="" out="" have=no
  }
  while IFS= read -r line; do
    case $line in
      BLOCK) finish; dir=$(fresh) ;;
      "CMD "*) finish; cmd=${line#CMD } ;;
      "OUT "*)
        if [ "$have" = yes ]; then out+=$'\n'; fi
        out+=${line#OUT }
        have=yes ;;
    esac
  done
  finish
}

echo "README: console sessions"
awk '
  /^```console$/ { inside = 1; print "BLOCK"; next }
  inside && /^```$/ { inside = 0; next }
  inside && /^\$ / { print "CMD " substr($0, 3); next }
  inside { print "OUT " $0 }
' "$readme" | sessions README

echo "README: commands"
while IFS= read -r cmd; do
  case $cmd in
    zorminfo*) if [ ! -x "$root/build/zorminfo" ]; then echo "  skipped (no zorminfo built): $cmd"; continue; fi ;;
  esac
  succeeds README "$(fresh)" "$cmd"
done < <(sed -n 's/^    \(\(exe2zorm\|zorminfo\) [^[]*\)$/\1/p' "$readme")

echo "README: the Quick start"
quick=$(grep '^    cmake -S . -B build && cmake --build build -j2 && ./build/exe2zorm ' "$readme" | head -1)
if [ -z "$quick" ]; then
  failed "no Quick start command"
else
  shown=$(awk '/^which ends with$/ { after = 1; next } after && /^```$/ { if (inside) exit; inside = 1; next } inside' "$readme")
  shows README "$(fresh)" "${quick#*-j2 && }" "$shown"
fi

echo "README: the test command is the one CI runs"
test_command='cmake -S . -B build && cmake --build build -j2 && ctest --test-dir build --output-on-failure --no-tests=error'
if grep -qxF "    $test_command" "$readme" && grep -qxF "$test_command" "$root/.ci/run"; then
  echo "  ok: $test_command"
else
  failed "the README and .ci/run do not both hold: $test_command"
fi

echo "README: the rules shown are those of examples/"
# block LANGUAGE: the README's block of that language.
block() { awk -v open='```'"$1" '$0 == open { inside = 1; next } inside && /^```$/ { exit } inside' "$root/README.md"; }
if [ "$(block make)" = "$(grep -v '^#' "$root/examples/Makefile")" ]; then echo "  ok: make"; else
  failed "the make rule shown is not examples/Makefile's"
fi
if [ "$(block ninja)" = "$(grep -v '^#' "$root/examples/build.ninja")" ]; then echo "  ok: ninja"; else
  failed "the ninja rule shown is not examples/build.ninja's"
fi

for page in exe2zorm zorminfo; do
  echo "manual page $page(1): EXAMPLES"
  awk '
    /^\.SH / { inside = ($0 == ".SH EXAMPLES"); next }
    !inside { next }
    /^\.EX/ { ex = 1; started = 0; next }
    /^\.EE/ { ex = 0; next }
    !ex || /^\./ { next }
    {
      gsub(/\\-/, "-"); gsub(/\\&/, ""); gsub(/\\e/, "\\")
      if (/^\$ /) {
        if (!started) { print "BLOCK"; started = 1 }
        print "CMD " substr($0, 3)
      } else if (started) print "OUT " $0
    }
  ' "$root/docs/$page.1" | sessions "$page(1)"
done

echo "the documents' limits, releases and suites"
if ! python3 "$root/tests/doc_limits.py" "$root"; then
  failed "the documents' limits, releases or suites"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every command shown prints what the documents show, and the documents keep their limits"
