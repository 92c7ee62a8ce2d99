#!/usr/bin/env python3
"""Reads documents of zorminfo --json from the files named, checks each with Python's own
parser and the keys zorminfo(1) documents for its kind, every one present, and prints one
line per FILE for the tests to compare with exe2zorm: name, kind, the first misfit's message
and reason, the layout as exe2zorm's table, and the first difference of a verification,
separated by tabs. A document with an error gives a line of its own: an empty name, the
kind "error", the error's id and its message.

With --manual PAGE first, every id the documents give must be listed in that manual page."""
import json
import re
import sys

COMMON = {"name", "kind", "verdict", "length", "verified", "differences"}
KEYS = {
    "program": COMMON | {"fits", "misfits", "code", "data", "bss", "stack", "budget", "mz", "info"},
    "zorm": COMMON | {"consistent", "problems", "code", "data", "bss", "stack", "header"},
    "other": COMMON | {"first_bytes"},
    "unreadable": COMMON | {"error"},
}
VERDICTS = {
    "program": {"fits", "misfit"},
    "zorm": {"consistent", "inconsistent"},
    "other": {"neither"},
    "unreadable": {"unreadable"},
}
MZ = {"signature", "last_page_bytes", "pages", "relocations", "header_paragraphs",
      "min_extra_paragraphs", "max_extra_paragraphs", "ss", "sp", "checksum", "entry",
      "relocation_table", "overlay", "header_size", "image_length", "relocation"}
RELOCATION = {"segment", "offset", "image_offset", "file_offset", "word"}
INFO = {"offset", "signature", "code_paragraphs", "data_length", "bss_end", "code_file_offset",
        "data_file_offset"}
BUDGET = {"used", "limit", "left", "over", "percent"}
HEADER = {"magic", "reserved", "code", "data", "bss", "memory"}

listed = None  # the ids of the manual page, with --manual


def need(cond, what):
    if not cond:
        sys.exit("zorminfo_json.py: " + what)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def int_or_null(v):
    return v is None or is_int(v)


def keys(obj, want, what):
    need(isinstance(obj, dict) and set(obj) == want,
         "%s: keys %s, documented %s" % (what, sorted(obj) if isinstance(obj, dict) else obj, sorted(want)))


def numbers(obj, what):
    for k, v in obj.items():
        need(int_or_null(v), "%s.%s: %r is no number" % (what, k, v))


def an_id(i, what):
    need(isinstance(i, str) and re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)*", i), what + ": id " + repr(i))
    need(listed is None or i in listed, what + ": id %s is not in the manual page" % i)


def findings(items, what):
    need(isinstance(items, list), what)
    for f in items:
        keys(f, {"id", "message", "reason"}, what)
        an_id(f["id"], what)
        need(isinstance(f["message"], str) and isinstance(f["reason"], str), what)


def part(p, what):
    keys(p, {"offset", "length"}, what)
    numbers(p, what)


def table(entry):
    rows = [" " * 20 + "Segment   Start(image offset)  Lenght",
            " " * 19 + "-" * 38]
    for name, key in (("CODE       ", "code"), ("DATA       ", "data"), ("BSS        ", "bss")):
        rows.append(" " * 20 + name + "%8d            %5d" % (entry[key]["offset"], entry[key]["length"]))
    rows.append(" " * 20 + "STACK + GAP    ----            %5d" % entry["stack"])
    return "|".join(rows)


def check(entry):
    need(isinstance(entry, dict) and entry.get("kind") in KEYS, "kind")
    kind = entry["kind"]
    keys(entry, KEYS[kind], kind)
    need(isinstance(entry["name"], str), "name")
    need(int_or_null(entry["length"]), "length")
    compared = entry["verified"] is not None
    need(entry["verdict"] in (({"match", "differs"} if compared else set()) | VERDICTS[kind]) and
         (not compared or entry["verdict"] in ("match", "differs") or kind == "unreadable"), "verdict")
    if compared:
        findings(entry["differences"], "differences")
        need(entry["verified"] == (not entry["differences"]), "verified")
    else:
        need(entry["differences"] is None, "differences without --verify")
    message = reason = shown = difference = ""
    if kind in ("program", "zorm"):
        for k in ("code", "data", "bss"):
            part(entry[k], k)
        need(int_or_null(entry["stack"]), "stack")
    if kind == "program":
        need(isinstance(entry["fits"], bool), "fits")
        findings(entry["misfits"], "misfits")
        need(entry["fits"] == (not entry["misfits"]), "misfits")
        if entry["misfits"]:
            message, reason = entry["misfits"][0]["message"], entry["misfits"][0]["reason"]
        keys(entry["budget"], {"code", "memory"}, "budget")
        for k, b in entry["budget"].items():
            keys(b, BUDGET, "budget")
            need(is_int(b["limit"]) and all(int_or_null(b[x]) for x in ("used", "left", "over")), "budget")
            need(b["percent"] is None or isinstance(b["percent"], float), "percent")
            need(b["left"] is None or b["left"] >= 0 and b["over"] >= 0, "budget: negative left or over")
        mz = entry["mz"]
        keys(mz, MZ, "mz")
        need(mz["signature"] == "MZ", "mz.signature")
        keys(mz["entry"], {"cs", "ip"}, "mz.entry")
        numbers(mz["entry"], "mz.entry")
        if mz["relocation"] is not None:
            keys(mz["relocation"], RELOCATION, "mz.relocation")
            numbers(mz["relocation"], "mz.relocation")
        numbers({k: v for k, v in mz.items() if k not in ("signature", "entry", "relocation")}, "mz")
        keys(entry["info"], INFO, "info")
        need(entry["info"]["signature"] is None or isinstance(entry["info"]["signature"], str), "info")
        numbers({k: v for k, v in entry["info"].items() if k != "signature"}, "info")
        if entry["code"]["length"] is not None:
            shown = table(entry)
    elif kind == "zorm":
        need(isinstance(entry["consistent"], bool), "consistent")
        findings(entry["problems"], "problems")
        need(entry["consistent"] == (not entry["problems"]), "problems")
        keys(entry["header"], HEADER, "header")
        numbers(entry["header"], "header")
        message = "|".join(p["reason"] for p in entry["problems"])
    elif kind == "unreadable":
        keys(entry["error"], {"id", "message"}, "error")
        an_id(entry["error"]["id"], "error")
        reason = entry["error"]["message"]
    else:
        first = entry["first_bytes"]
        need(isinstance(first, list) and len(first) <= 4 and all(is_int(b) and 0 <= b < 256 for b in first),
             "first_bytes")
        reason = " ".join("%02X" % b for b in first)
    if compared:
        difference = "verified" if entry["verified"] else entry["differences"][0]["reason"]
    return [entry["name"], kind, message, reason, shown, difference]


args = sys.argv[1:]
if args[:1] == ["--manual"]:
    with open(args[1], encoding="utf-8") as page:
        listed = set(re.findall(r"^\.B ([a-z0-9-]+)$", page.read(), re.M))
    args = args[2:]
for path in args:
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    doc = json.loads(text)
    need(text.endswith("}\n") and text.count("\n{") == 0, "one document, one line break at its end")
    keys(doc, {"zorminfo", "error", "files"} | ({"version"} if "version" in doc else set())
         | ({"help"} if "help" in doc else set()), "document")
    need(doc["zorminfo"] == 2 and isinstance(doc["files"], list), "zorminfo or files")
    need(isinstance(doc.get("help", ""), str), "help as a string")
    # What acts on a terminal is written escaped: C1 controls, separators, bidi controls.
    need(not any(0x80 <= ord(c) <= 0x9F or c in "\u2028\u2029\u200e\u200f\u061c"
                 or 0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069 for c in text),
         "a raw control")
    if doc["error"] is not None:
        keys(doc["error"], {"id", "message"}, "error")
        an_id(doc["error"]["id"], "error")
        need(doc["files"] == [], "files beside an error")
        print("\t".join(["", "error", doc["error"]["id"], doc["error"]["message"], "", ""]))
    for entry in doc["files"]:
        print("\t".join(check(entry)))
