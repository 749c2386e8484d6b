#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The documentation's examples work and its panel table is the panel.

1. The zarva-render lines of every sh code block that a page marks as run (an HTML
   comment naming the docs_examples test right above the block) are run in order,
   with the build tree's tool (which loads the bundle and the factory bank its
   build made), in an empty folder that is also HOME. Each must exit 0, print
   something, and write every file it names with -o. Among them there must be a
   render, a render with a preset and a list.
2. docs/panel.md's table holds every parameter once, each panel caption beside the
   ID the editor attaches it to (plugin/PluginEditor.cpp), and each range and
   default as the plug-in reports them to zarva-render --list.

usage: check_doc_examples.py RENDER_TOOL SOURCE_DIR"""
import math
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail  # noqa: E402
from documentation import documentation_pages, listed_parameters  # noqa: E402

RENDER, SOURCE = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
MARK = re.compile(r"<!--.*\bdocs_examples\b.*-->")


def marked_blocks(page):
    """(line number, command) of each line in the sh blocks marked as run."""
    lines = page.read_text(encoding="utf-8").splitlines()
    for i, line in enumerate(lines):
        if MARK.search(line) and i + 1 < len(lines) and re.match(r"^```\s*(sh|bash)\s*$", lines[i + 1]):
            for number in range(i + 2, len(lines)):
                if lines[number].startswith("```"):
                    break
                if lines[number].strip() and not lines[number].lstrip().startswith("#"):
                    yield number + 1, lines[number]


def run_examples():
    pages = documentation_pages(SOURCE)
    examples = [(page.relative_to(SOURCE), number, line) for page in pages for number, line in marked_blocks(page)]
    kinds = set()
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, HOME=folder)
        for page, number, line in examples:
            words = shlex.split(line, comments=True)
            where = f"{page}:{number}: {line.split('#')[0].strip()}"
            if not words or words[0] != "zarva-render":
                fail(f"{where}: a line run as an example must be a zarva-render command")
            done = subprocess.run([str(RENDER), *words[1:]], cwd=folder, env=env, capture_output=True, text=True,
                                  timeout=120)
            if done.returncode != 0:
                fail(f"{where}: exit {done.returncode}\n{done.stderr}")
            if not done.stdout.strip():
                fail(f"{where}: printed nothing")
            outputs = [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-o", "--out")]
            for output in outputs:
                written = pathlib.Path(folder, output)
                if not written.is_file() or written.stat().st_size < 1024:
                    fail(f"{where}: did not write {output}")
                if not done.stdout.startswith(output + ":"):
                    fail(f"{where}: the summary does not name {output}: {done.stdout.strip()}")
            if outputs:
                kinds.add("render")
            if "--preset" in words and outputs:
                kinds.add("preset")
            if "--list" in words or "--list-presets" in words:
                kinds.add("list")
    missing = {"render", "preset", "list"} - kinds
    if missing:
        fail(f"the examples run from the documentation lack {sorted(missing)} (found {len(examples)} lines)")
    return len(examples)


def editor_captions():
    """Panel caption -> parameter ID, from the editor's setupKnob calls and the ID table."""
    ids = dict(re.findall(r"inline constexpr const char\* (\w+) = dsp::parameterFor \(&ReverbSettings::(\w+)\)\.id",
                          (SOURCE / "plugin" / "ParameterIds.h").read_text()))
    fields = {field: parameter_id for parameter_id, field in
              re.findall(r'\{ "(\w+)", "[^"]*", ParameterKind::\w+,[^}]*?&ReverbSettings::(\w+) \}',
                         (SOURCE / "dsp" / "ParameterTable.h").read_text(), re.S)}
    captions = {}
    for caption, constant in re.findall(r'setupKnob \(\w+, "([^"]+)", id::(\w+)\)',
                                        (SOURCE / "plugin" / "PluginEditor.cpp").read_text()):
        captions[caption] = fields[ids[constant]]
    if len(captions) < 5:
        fail(f"found too few panel captions in the editor's code: {captions}")
    return captions


def numbers(text):
    return [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?", text)]


def units(text):
    return re.findall(r"\b(ms|Hz|kHz|dB|s)\b", text)


def words(text):
    return [w.strip().casefold() for w in re.split(r"[,|]", text) if w.strip()]


def same_values(documented, reported):
    """A range as "0 to 250 ms" against the tool's own text of both ends, or choices."""
    if " to " in reported:
        want, got = numbers(reported), numbers(documented)
        return len(want) == len(got) and all(math.isclose(a, b, abs_tol=1e-9) for a, b in zip(want, got)) \
            and units(reported) == units(documented)
    return words(reported) == words(documented)


def same_default(documented, reported):
    if numbers(reported):
        return len(numbers(documented)) == 1 and math.isclose(numbers(documented)[0], numbers(reported)[0],
                                                              abs_tol=1e-9) and units(reported) == units(documented)
    return words(reported) == words(documented)


def check_panel_table():
    rows = {}
    text = (SOURCE / "docs" / "panel.md").read_text(encoding="utf-8")
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 5 and re.fullmatch(r"`\w+`", cells[1]):
            parameter = cells[1].strip("`")
            if parameter in rows:
                fail(f"docs/panel.md lists {parameter} twice")
            rows[parameter] = cells
    listed = listed_parameters(RENDER)
    ours = set(listed) - {"bypass"}  # the host's bypass parameter has no place on the panel
    if set(rows) != ours:
        fail(f"docs/panel.md's table holds {sorted(rows)}, the plug-in has {sorted(ours)}")
    for caption, parameter in editor_captions().items():
        if rows[parameter][0] != caption:
            fail(f"docs/panel.md puts '{rows[parameter][0]}' beside {parameter}; the panel's caption is '{caption}'")
    for parameter, cells in rows.items():
        values, default = listed[parameter]
        if not same_values(cells[3], values):
            fail(f"docs/panel.md gives {parameter} the range '{cells[3]}'; the plug-in reports '{values}'")
        if not same_default(cells[4], default):
            fail(f"docs/panel.md gives {parameter} the default '{cells[4]}'; the plug-in reports '{default}'")
    return len(rows)


def main():
    examples = run_examples()
    parameters = check_panel_table()
    print(f"the documentation's {examples} marked examples ran; docs/panel.md's {parameters} rows match the "
          "panel's captions and the plug-in's ranges and defaults")


if __name__ == "__main__":
    main()
