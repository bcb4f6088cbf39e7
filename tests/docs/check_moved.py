#!/usr/bin/env python3
"""Lists every sentence of the README as it stood before its detailed rules
moved to docs/ that is now in neither README.md nor a docs/*.md page.

    check_moved.py PROJECT_ROOT            exit 1 and one line per lost sentence
    check_moved.py PROJECT_ROOT --self-test  shows that a dropped sentence is caught

The README of that time is kept beside this script (readme-2.7.md), so the
check needs no git history. A sentence is compared with its line breaks,
list markers and runs of blanks made one space; headings are structure, not
sentences, and are not compared. A line of a code block and a table row count
as one sentence each.

A sentence rewritten on purpose (it had become wrong) is listed in
replaced.txt beside this script with the reason; an entry there that matches
no sentence of the old README is an error too, so the list cannot go stale.
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
OLD = HERE / "readme-2.7.md"
REPLACED = HERE / "replaced.txt"

FENCE = re.compile(r"^\s*(```|~~~)")
LIST_ITEM = re.compile(r"^\s*(?:[-*+]|\d+\.)\s+")
TABLE_SEPARATOR = re.compile(r"^\s*\|?[\s:|-]+\|[\s:|-]*$")
# A sentence ends at . ! or ? (with any closing quote, bracket, backtick or
# emphasis after it) before blank space and a capital, a digit or an opening
# mark; "e.g. a" and "name (2).ext" do not end one.
SENTENCE_END = re.compile(r"(?<=[.!?])([)\"'`*_\]]*)\s+(?=[A-Z0-9`\"'(*\[])")


def squeeze(text):
    return " ".join(text.split())


def units(markdown):
    """The sentences, code lines and table rows of a Markdown text, squeezed."""
    out = []
    paragraph = []
    in_code = False
    indented_code = False

    def flush():
        if paragraph:
            text = squeeze(" ".join(paragraph))
            paragraph.clear()
            for part in SENTENCE_END.sub(lambda m: m.group(1) + "\n", text).split("\n"):
                if part.strip():
                    out.append(part.strip())

    for line in markdown.splitlines():
        if FENCE.match(line):
            flush()
            in_code = not in_code
            continue
        if in_code:
            if line.strip():
                out.append(squeeze(line))
            continue
        if not line.strip():
            flush()
            indented_code = False
            continue
        # An indented block after a blank line (or inside a list item, after
        # a line ending in ":") is code: one unit per line.
        if line.startswith("    ") and (indented_code or not paragraph):
            flush()
            indented_code = True
            out.append(squeeze(line))
            continue
        if line.lstrip().startswith("#"):
            flush()
            continue
        if line.lstrip().startswith("|"):
            flush()
            if not TABLE_SEPARATOR.match(line):
                out.append(squeeze(line))
            continue
        if LIST_ITEM.match(line):
            flush()
            line = LIST_ITEM.sub("", line, count=1)
        paragraph.append(line.strip())
    flush()
    return out


def replaced_sentences():
    entries = {}
    if not REPLACED.exists():
        return entries
    current = None
    for line in REPLACED.read_text(encoding="utf-8").splitlines():
        if line.startswith("- "):
            current = squeeze(line[2:])
            entries[current] = ""
        elif line.startswith("  because: ") and current is not None:
            entries[current] = line[len("  because: "):].strip()
    return entries


def new_text(root):
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    return "\n".join("\n".join(units(p.read_text(encoding="utf-8"))) for p in pages if p.exists())


def lost(old_units, corpus, replaced):
    return [u for u in old_units if u not in corpus and u not in replaced]


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    old_units = units(OLD.read_text(encoding="utf-8"))
    replaced = replaced_sentences()
    corpus = new_text(root)

    if "--self-test" in argv[2:]:
        # Every moved sentence is found as it stands, and dropping any one
        # of a few from the pages makes exactly that one reported.
        kept = [u for u in old_units if u in corpus]
        probes = [kept[0], kept[len(kept) // 2], kept[-1]] if kept else []
        for probe in probes:
            thinned = corpus.replace(probe, "")
            if probe not in lost(old_units, thinned, replaced):
                print("self-test: a dropped sentence went unnoticed: " + probe)
                return 1
        if not probes:
            print("self-test: no sentence of the old README was found at all")
            return 1
        print("self-test: %d dropped sentences each reported" % len(probes))
        return 0

    status = 0
    for entry, reason in replaced.items():
        if entry not in old_units:
            print("replaced.txt names a sentence the old README does not have: " + entry)
            status = 1
        elif not reason:
            print("replaced.txt gives no reason for: " + entry)
            status = 1
    missing = lost(old_units, corpus, replaced)
    for sentence in missing:
        print("not moved: " + sentence)
    if missing:
        print("%d of %d sentences of the old README are in neither README.md nor docs/"
              % (len(missing), len(old_units)))
        status = 1
    else:
        print("all %d sentences of the old README are in README.md or docs/ (%d replaced on purpose)"
              % (len(old_units), len(replaced)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
