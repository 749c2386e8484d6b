#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Every relative link and picture in the README, CHANGES.md and the pages in docs/
leads somewhere: the file exists, and a #fragment names a heading of the page it
points to (as the anchors of rendered Markdown are made from headings). Links to
other sites are left alone; links inside code are not links.

usage: check_doc_links.py SOURCE_DIR"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail  # noqa: E402
from documentation import FENCE, documentation_pages  # noqa: E402

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def prose_lines(text):
    """(line number, line) outside fenced code, with inline code blanked out."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of a page's headings (outside code), numbered as repeated headings are."""
    found, seen, fenced = set(), {}, False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        heading = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if heading:
            base = slug(heading.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def check(root):
    problems, checked = [], 0
    for page in documentation_pages(root, with_changes=True):
        if not page.exists():
            problems.append(f"{page.relative_to(root)}: missing")
            continue
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # another site, or mail
                checked += 1
                where = f"{page.relative_to(root)}:{number}: {target}"
                path_part, _, fragment = target.partition("#")
                linked = (page.parent / path_part).resolve() if path_part else page
                if not linked.exists():
                    problems.append(f"{where}: no such file")
                    continue
                if fragment:
                    if linked.suffix != ".md":
                        problems.append(f"{where}: an anchor into a file that is not a Markdown page")
                    elif fragment not in anchors(linked):
                        problems.append(f"{where}: {linked.relative_to(root)} has no heading with that anchor")
    return problems, checked


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    problems, checked = check(root)
    if problems:
        fail("broken links:\n  " + "\n  ".join(problems))
    if checked == 0:
        fail("found no relative links at all; the link search is broken")
    pages = len(documentation_pages(root, with_changes=True))
    print(f"{checked} relative links and pictures in {pages} pages lead where they say")


if __name__ == "__main__":
    main()
