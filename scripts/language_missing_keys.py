#!/usr/bin/env python3
"""Lists, per built-in language, the lines of the English text (160.lng) that
a translation lacks, so that texts added to English later are quick to
translate.  Reads UTF-8 texts and UTF-16LE texts that begin with FF FE.

usage: scripts/language_missing_keys.py [resources/languages]
Exits 1 when any translation lacks a line, 0 otherwise."""
import os
import re
import sys

ASSIGNMENT = re.compile(r"^\s*([A-Za-z0-9_.]+)\s*=\s*(.*)$")


def read_text(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le")
    return data.decode("utf-8")


def lines_by_path(text):
    """Maps "Section.Component.Property" to the English line's value."""
    found, sections = {}, []
    for line in text.split("\r"):
        line = line.lstrip("\n").strip(" \t")
        if not line or line.startswith(";"):
            continue
        if line.startswith(":+"):
            sections.append(line[2:].split()[0].split(";")[0])
        elif line.startswith(":-"):
            sections.pop()
        else:
            match = ASSIGNMENT.match(line)
            if match:
                found[".".join(sections + [match.group(1)])] = match.group(2)
    return found


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "languages")
    english = lines_by_path(read_text(os.path.join(folder, "160.lng")))
    missing_any = False
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".lng") or name == "160.lng":
            continue
        own = lines_by_path(read_text(os.path.join(folder, name)))
        missing = [path for path in english if path not in own]
        extra = [path for path in own if path not in english]
        if not missing and not extra:
            continue
        missing_any = True
        print(name)
        for path in missing:
            print("  missing  %s = %s" % (path, english[path]))
        for path in extra:
            print("  not in English  %s" % path)
    return 1 if missing_any else 0


if __name__ == "__main__":
    sys.exit(main())
