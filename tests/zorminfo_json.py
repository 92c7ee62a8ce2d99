#!/usr/bin/env python3
"""Reads documents of zorminfo --json from the files named, checks it with Python's own
parser and the keys zorminfo(1) documents, and prints one line per FILE for the tests to
compare with exe2zorm: name, kind, the first misfit's message and reason, the layout as
exe2zorm's table, and the first difference of a verification, separated by tabs."""
import json
import sys

KINDS = {"program", "zorm", "other", "unreadable"}


def need(cond, what):
    if not cond:
        sys.exit("zorminfo_json.py: " + what)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def table(layout):
    rows = [" " * 20 + "Segment   Start(image offset)  Lenght",
            " " * 19 + "-" * 38]
    for name, key in (("CODE       ", "code"), ("DATA       ", "data"), ("BSS        ", "bss")):
        rows.append(" " * 20 + name + "%8d            %5d" % (layout[key]["start"], layout[key]["length"]))
    rows.append(" " * 20 + "STACK + GAP    ----            %5d" % layout["stack"]["length"])
    return "|".join(rows)


def files():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
        need(doc.get("zorminfo") == 1 and isinstance(doc.get("files"), list), "no zorminfo or files")
        yield from doc["files"]


for entry in files():
    need(isinstance(entry.get("name"), str) and entry.get("kind") in KINDS, "name or kind")
    kind = entry["kind"]
    message = reason = shown = difference = ""
    if kind == "program":
        need(isinstance(entry["fits"], bool) and is_int(entry["stack"]), "fits or stack")
        misfits = entry["misfits"]
        need(isinstance(misfits, list) and entry["fits"] == (not misfits), "misfits")
        for m in misfits:
            need(isinstance(m["message"], str) and isinstance(m["reason"], str), "a misfit")
        if misfits:
            message, reason = misfits[0]["message"], misfits[0]["reason"]
        for part in entry["budget"].values():
            need(is_int(part["used"]) and is_int(part["limit"]), "a budget")
        if "layout" in entry:
            need(set(entry["layout"]) == {"code", "data", "bss", "stack"}, "layout keys")
            need(set(entry["budget"]) == {"code", "memory"} or not entry["fits"], "budget keys")
            shown = table(entry["layout"])
    elif kind == "zorm":
        need(isinstance(entry["consistent"], bool) and is_int(entry["stack"]), "consistent or stack")
        need(all(is_int(entry["header"][k]) for k in ("code", "data", "bss", "memory")), "header")
        need(isinstance(entry["problems"], list) and entry["consistent"] == (not entry["problems"]),
             "problems")
        message = "|".join(entry["problems"])
    elif kind == "unreadable":
        need(isinstance(entry["error"], str), "error")
        reason = entry["error"]
    else:
        need(isinstance(entry["begins"], str), "begins")
        reason = entry["begins"]
    if "verified" in entry:
        need(isinstance(entry["differences"], list), "differences")
        need(entry["verified"] == (not entry["differences"]), "verified")
        difference = "verified" if entry["verified"] else entry["differences"][0]
    print("\t".join([entry["name"], kind, message, reason, shown, difference]))
