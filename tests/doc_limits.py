#!/usr/bin/env python3
"""Holds the documents to what a reader can take in, and to the build they describe.

  doc_limits.py ROOT

Checks, printing one line per fault and exiting 1 when there is any:
- lines: no line over 100 characters in the documents (README.md, docs/outputs.md,
  HACKING.md, examples/README.md) and in every manual page (docs/*.1, docs/*.3) as
  `man -l` renders it, code and tables included;
- sentences: no sentence over 40 words in the same. A sentence is prose: code blocks, table
  rows, headings and the examples of a manual page (.EX to .EE) are none; each item of a
  list is its own paragraph; inline code counts as one word;
- releases: in README.md, HACKING.md and bench/README.md, every release number (0.6.4, say)
  is a release that CHANGELOG.md has and none after the build's own, project(VERSION) in
  CMakeLists.txt; a package's or a manual page's name for the release (exe2zorm_0.6.6_amd64,
  "exe2zorm 0.6.6") is the build's own; CHANGELOG.md's newest entry and every manual page's
  footer name the build's release; bench/README.md says which release its figures are for;
- suites: every test suite of tests/*_test.cpp (TEST, TEST_F, TEST_P and the prefix of
  INSTANTIATE_TEST_SUITE_P) has a row of HACKING.md's suite table that names it and each
  file that holds it.
With --report, prints for each document its lines, words and sentences over 30 words.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

MAX_LINE = 100
MAX_WORDS = 40
DOCUMENTS = ["README.md", "docs/outputs.md", "HACKING.md", "examples/README.md"]
RELEASE_DOCUMENTS = ["README.md", "HACKING.md", "bench/README.md"]

faults = []


def fault(where, what):
    faults.append(f"{where}: {what}")


def words(text):
    return [w for w in text.split() if re.search(r"[0-9A-Za-z]", w)]


def sentences(paragraph):
    """The sentences of one paragraph of prose, inline code made one word."""
    text = re.sub(r"`[^`]*`", "CODE", paragraph)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return [s for s in re.split(r"(?<=[.!?])[)\"'*]*\s+", text) if words(s)]


def markdown_paragraphs(lines):
    """(first line number, text) of each paragraph of prose in a Markdown document."""
    paragraphs, current, start = [], [], 0
    fenced = False
    previous_blank = True

    def close():
        nonlocal current
        if current:
            paragraphs.append((start, " ".join(current)))
        current = []

    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("```"):
            close()
            fenced = not fenced
        elif fenced:
            pass
        elif not stripped:
            close()
        elif line.startswith("    ") and (previous_blank or not current):
            close()  # an indented code block
            previous_blank = False
            continue
        elif stripped.startswith("|") or stripped.startswith("#"):
            close()
        elif re.match(r"\s*([-*]|[0-9]+\.) ", line):
            close()
            start, current = number, [re.sub(r"^\s*([-*]|[0-9]+\.) ", "", line)]
        else:
            if not current:
                start = number
            current.append(stripped)
        previous_blank = not stripped
    close()
    return paragraphs


def render(page, without_examples):
    """The manual page as a reader sees it, 80 columns, without hyphenation."""
    with open(page, encoding="utf-8") as f:
        source = f.read()
    if without_examples:
        source = re.sub(r"^\.EX\n.*?^\.EE\n", ".PP\n", source, flags=re.S | re.M)
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    if shutil.which("mandoc"):
        command = ["mandoc", "-Tutf8", "-Owidth=80"]
    else:
        command = ["groff", "-man", "-Tutf8", "-rLL=80n", "-rHY=0", "-P-cbu"]
    out = subprocess.run(command, input=source.encode(), capture_output=True, env=env,
                         check=True).stdout.decode()
    return re.sub(r".\x08", "", out).splitlines()


def rendered_paragraphs(lines):
    """Paragraphs of a rendered page: a blank line or a change of indentation ends one."""
    paragraphs, current, start, indent = [], [], 0, None
    for number, line in enumerate(lines, 1):
        body = line.lstrip()
        text = re.sub(r"^[•·-]\s+", "", body)
        here = len(line) - len(text)
        if not body or here != indent:
            if current:
                paragraphs.append((start, " ".join(current)))
            current, start, indent = [], number, here if body else None
        if body:
            current.append(text)
    if current:
        paragraphs.append((start, " ".join(current)))
    return paragraphs


def measure(name, lines, paragraphs, report):
    long_sentences = 0
    for number, line in enumerate(lines, 1):
        if len(line) > MAX_LINE:
            fault(f"{name}:{number}", f"a line of {len(line)} characters (at most {MAX_LINE})")
    for number, paragraph in paragraphs:
        for sentence in sentences(paragraph):
            count = len(words(sentence))
            long_sentences += count > 30
            if count > MAX_WORDS:
                fault(f"{name}:{number}", f"a sentence of {count} words (at most {MAX_WORDS}): "
                      f"{sentence[:60]}...")
    if report:
        total = sum(len(words(line)) for line in lines)
        print(f"{name}: {len(lines)} lines, {total} words, {long_sentences} sentences over 30 words")


def release(text):
    return tuple(int(part) for part in text.split("."))


def check_releases(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*exe2zorm\s+VERSION\s+([0-9.]+)", f.read())
    version = found.group(1)
    with open(os.path.join(root, "CHANGELOG.md"), encoding="utf-8") as f:
        released = re.findall(r"^## ([0-9]+\.[0-9]+\.[0-9]+) ", f.read(), flags=re.M)
    if not released or released[0] != version:
        fault("CHANGELOG.md", f"the newest entry is not the build's release {version}")
    for page in sorted(glob.glob(os.path.join(root, "docs", "*.[13]"))):
        with open(page, encoding="utf-8") as f:
            footer = re.search(r'^\.TH .*"exe2zorm ([0-9.]+)"', f.read(), flags=re.M)
        if not footer or footer.group(1) != version:
            fault(os.path.relpath(page, root), f'the footer does not say "exe2zorm {version}"')
    for name in RELEASE_DOCUMENTS:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            for found in re.finditer(r"(?<![0-9.])([0-9]+\.[0-9]+\.[0-9]+)(?![0-9])", line):
                number_text = found.group(1)
                if release(number_text) > release(version):
                    fault(f"{name}:{number}", f"release {number_text} is after the build's {version}")
                elif number_text not in released:
                    fault(f"{name}:{number}", f"release {number_text} is not in CHANGELOG.md")
            for found in re.finditer(r"(?:exe2zorm[_-]|\"exe2zorm |zorminfo )([0-9]+\.[0-9.]+)",
                                     line):
                if found.group(1) != version:
                    fault(f"{name}:{number}", f"{found.group(0)} names a release that the build "
                          f"({version}) does not make: write <version>")
        if name == "bench/README.md":
            said = re.search(r"[Tt]hese figures are for ([0-9]+\.[0-9]+\.[0-9]+)", " ".join(lines))
            if not said:
                fault(name, 'no "These figures are for X.Y.Z": which release was measured')


def check_suites(root):
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as f:
        rows = [line for line in f.read().splitlines() if line.startswith("| `")]
    holders = {}
    for path in sorted(glob.glob(os.path.join(root, "tests", "*_test.cpp"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        suites = set(re.findall(r"^\s*TEST(?:_F|_P)?\(\s*(\w+)\s*,", text, flags=re.M))
        suites |= {f"{prefix}/{suite}" for prefix, suite in
                   re.findall(r"INSTANTIATE_TEST_SUITE_P\(\s*(\w+)\s*,\s*(\w+)", text)}
        for suite in suites:
            holders.setdefault(suite, []).append(os.path.relpath(path, root))
    for suite, files in sorted(holders.items()):
        named = [row for row in rows if re.search(r"`" + re.escape(suite) + r"[.`*/]", row)]
        if not named:
            fault("HACKING.md", f"no row of the suite table names the suite {suite}")
            continue
        for file in files:
            if not any(file in row for row in named):
                fault("HACKING.md", f"the suite {suite}'s row does not name {file}")


def main():
    report = "--report" in sys.argv[1:]
    root = [a for a in sys.argv[1:] if a != "--report"][0]
    for name in DOCUMENTS:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        measure(name, lines, markdown_paragraphs(lines), report)
    for page in sorted(glob.glob(os.path.join(root, "docs", "*.[13]"))):
        name = os.path.relpath(page, root) + " (rendered)"
        lines = render(page, False)
        prose = render(page, True)
        measure(name, lines, rendered_paragraphs(prose), report)
        # measure() counted the prose; its lines are those of the whole page.
    check_releases(root)
    check_suites(root)
    for line in faults:
        print("  FAILED: " + line)
    if faults:
        print(f"{len(faults)} fault(s) in the documents")
        return 1
    print("  ok: every line at most 100 characters, every sentence at most 40 words, "
          "every release the build's, every suite in HACKING.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
