#!/usr/bin/env python3
"""Adds (or replaces) lines in the built-in language texts, one language file
per language id, so that a new English line and its fifteen translations land
together.

usage: scripts/language_add_keys.py INPUT.json [resources/languages]

INPUT.json maps a path "Section.Component.Property" (the first identifier is
the window's top-level section, the rest is the path written in it) to the
line's value per language id:

    {
      "ISOSaveForm.Label1.Caption": {"160": "Destination:", "161": "...", ...},
      "ISOSaveForm.Label1.Width":   {"160": 120, "161": 140, ...},
      "Strings.86":                 {"160": "Saved %d files", ...}
    }

A value is written as given when it is a number or already a quoted text
('...' or "..."); any other text is quoted (double quotes in "Strings",
single quotes elsewhere, the other kind when the text holds that one).

Each file keeps its encoding (161, 162 and 174 are UTF-16LE after FF FE, the
others UTF-8), its CR LF line ends and its sections: a line whose path the file
already holds gets the new value in place; a new line goes at the end of its
section's last block, indented like its neighbours; a section the file lacks
is opened where English has it (before the section that follows it there,
"Strings" last).

Nothing is written when any file is refused.  A file is refused when, after
the edit, it would hold a path that English lacks, or it would lack a path
that this input gives English; a text whose printf conversions differ from
the English line's is refused too.  Gaps a file already had before are only
listed (scripts/language_missing_keys.py lists them as well).
Exits 0 when every file was written, 1 when nothing was written."""
import json
import os
import re
import sys

ASSIGNMENT = re.compile(r"^(\s*)([A-Za-z0-9_.]+)(\s*=\s*)(.*)$")
CONVERSION = re.compile(r"%%|%[-+ #0]*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]")
ENGLISH = "160"


class LanguageFile:
    """One language text as lines, keeping what it was stored as."""

    def __init__(self, path):
        data = open(path, "rb").read()
        self.path = path
        self.utf16 = data.startswith(b"\xff\xfe")
        text = data[2:].decode("utf-16-le") if self.utf16 else data.decode("utf-8")
        self.ends_with_newline = text.endswith("\r\n")
        self.lines = text.split("\r\n")
        if self.ends_with_newline:
            self.lines.pop()

    def encoded(self):
        text = "\r\n".join(self.lines) + ("\r\n" if self.ends_with_newline else "")
        return b"\xff\xfe" + text.encode("utf-16-le") if self.utf16 else text.encode("utf-8")

    def walk(self):
        """Yields (line index, kind, top-level section, flat path) per line;
        kind is "open", "close", "set" or None."""
        stack = []
        for index, line in enumerate(self.lines):
            bare = line.strip(" \t")
            if bare.startswith(":+"):
                stack.append(re.split(r"[ \t;]", bare[2:].strip(" \t"))[0])
                yield index, "open", stack[0], ".".join(stack)
            elif bare.startswith(":-"):
                top = stack[0] if stack else None
                if stack:
                    stack.pop()
                yield index, "close", top, ".".join(stack)
            else:
                match = ASSIGNMENT.match(line)
                if match and not bare.startswith(";"):
                    yield index, "set", stack[0] if stack else None, ".".join(stack + [match.group(2)])
                else:
                    yield index, None, stack[0] if stack else None, None

    def paths(self):
        return {path: index for index, kind, _, path in self.walk() if kind == "set"}

    def sections(self):
        """Top-level section name -> line index of its last block's close."""
        closes, depth = {}, 0
        for index, kind, top, _ in self.walk():
            if kind == "open":
                depth += 1
            elif kind == "close" and depth > 0:
                depth -= 1
                if depth == 0:
                    closes[top] = index
        return closes

    def set(self, path, value, english_order):
        existing = self.paths()
        if path in existing:
            index = existing[path]
            match = ASSIGNMENT.match(self.lines[index])
            self.lines[index] = match.group(1) + match.group(2) + match.group(3) + value
            return
        section, rest = path.split(".", 1)
        closes = self.sections()
        if section not in closes:
            self.open_section(section, english_order)
            closes = self.sections()
        close = closes[section]
        indent = "  "
        previous = ASSIGNMENT.match(self.lines[close - 1])
        if previous and not self.lines[close - 1].strip().startswith(";"):
            indent = previous.group(1)
        self.lines.insert(close, "%s%s = %s" % (indent, rest, value))

    def open_section(self, section, english_order):
        """Opens section before the first section that follows it in English."""
        opens = {}
        depth = 0
        for index, kind, top, _ in self.walk():
            if kind == "open":
                if depth == 0 and top not in opens:
                    opens[top] = index
                depth += 1
            elif kind == "close" and depth > 0:
                depth -= 1
        at = len(self.lines)
        later = english_order[english_order.index(section) + 1:] if section in english_order else ["Strings"]
        for name in later:
            if name in opens:
                at = opens[name]
                break
        self.lines[at:at] = [":+" + section, ":-"]


def quoted(path, value):
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise ValueError("%s: a value is a text or a whole number" % path)
    if isinstance(value, int):
        if value < 0:
            raise ValueError("%s: numbers have no sign" % path)
        return str(value)
    if re.fullmatch(r"\d+", value) or (len(value) >= 2 and value[0] in "'\"" and value[-1] == value[0]):
        return value
    quote = '"' if path.startswith("Strings.") else "'"
    if quote in value:
        quote = "'" if quote == '"' else '"'
    if quote in value:
        raise ValueError("%s: a text cannot hold both quote characters" % path)
    return quote + value + quote


def conversions(value):
    return [m.group(0) for m in CONVERSION.finditer(value) if m.group(0) != "%%"]


def check_input(edits):
    problems = []
    path_form = re.compile(r"^[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)+$")
    for path, values in edits.items():
        if not path_form.match(path):
            problems.append("%s: a path is Section.Name[.Name...]" % path)
        elif not isinstance(values, dict) or not all(re.fullmatch(r"1(6\d|7[0-5])", k) for k in values):
            problems.append("%s: values are keyed by language ids 160-175" % path)
    return problems


def apply(folder, edits):
    """Returns (files to write, problems, notes)."""
    files = {}
    for name in sorted(os.listdir(folder)):
        if re.fullmatch(r"1(6\d|7[0-5])\.lng", name):
            files[name[:3]] = LanguageFile(os.path.join(folder, name))
    if ENGLISH not in files:
        return {}, ["%s: no 160.lng" % folder], []
    english = files[ENGLISH]
    english_order = list(english.sections().keys())
    before = {lang: set(f.paths()) for lang, f in files.items()}
    problems, notes = [], []
    for path, values in edits.items():
        english_value = values.get(ENGLISH)
        if english_value is None and path not in before[ENGLISH]:
            problems.append("%s: English gives no line for it" % path)
            continue
        if isinstance(english_value, str):
            wanted = conversions(english_value)
        else:
            wanted = None
        for lang, value in sorted(values.items()):
            if lang not in files:
                problems.append("%s: no %s.lng" % (path, lang))
                continue
            try:
                text = quoted(path, value)
            except ValueError as error:
                problems.append("%s.lng: %s" % (lang, error))
                continue
            if wanted is not None and isinstance(value, str) and conversions(value) != wanted:
                problems.append("%s.lng: %s: conversions %s, English has %s"
                                % (lang, path, conversions(value), wanted))
                continue
            files[lang].set(path, text, english_order)
            if path.split(".", 1)[0] not in english_order and lang == ENGLISH:
                english_order = list(english.sections().keys())
    english_paths = set(english.paths())
    for lang, language in files.items():
        if lang == ENGLISH:
            continue
        paths = set(language.paths())
        extra = sorted(paths - english_paths)
        lacking = sorted(p for p in english_paths - paths if p in edits)
        for path in extra:
            problems.append("%s.lng: %s is not in English" % (lang, path))
        for path in lacking:
            problems.append("%s.lng: lacks %s, which this input adds to English" % (lang, path))
        for path in sorted(english_paths - paths - set(edits)):
            notes.append("%s.lng: still lacks %s (missing before)" % (lang, path))
    return files, problems, notes


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(argv) >= 2 else 1
    folder = argv[2] if len(argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "languages")
    try:
        edits = json.load(open(argv[1], encoding="utf-8"))
    except (OSError, ValueError) as error:
        print("%s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    if not isinstance(edits, dict):
        print("%s: the input is one JSON object" % argv[1], file=sys.stderr)
        return 1
    problems = check_input(edits)
    files, more, notes = apply(folder, edits) if not problems else ({}, [], [])
    problems += more
    for note in notes:
        print(note)
    if problems:
        for problem in problems:
            print("refused: " + problem, file=sys.stderr)
        print("nothing written", file=sys.stderr)
        return 1
    for language in files.values():
        data = language.encoded()
        if data != open(language.path, "rb").read():
            with open(language.path, "wb") as out:
                out.write(data)
    print("%d paths written to %d language texts" % (len(edits), len(files)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
