#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""zarva-render's manual page, bash completion and documentation against the tool
itself: every option --help lists is in the manual page and the completion, the
pages render without a groff warning, and the completion offers what the tool
says (options, the plug-in's parameter IDs and choices, preset identifiers) when
run on the build tree's tool. Every zarva-render command line in the README and
the pages in docs/ (in sh code blocks and in inline code) uses only options that
--help lists, parameter IDs that --list shows, and presets of the factory bank.

usage: check_cli_docs.py RENDER_TOOL PACKAGING_DIR SOURCE_DIR"""
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail  # noqa: E402
from documentation import FENCE, documentation_pages, listed_parameters  # noqa: E402

RENDER, PACKAGING, SOURCE = (pathlib.Path(a) for a in sys.argv[1:4])
COMPLETION = PACKAGING / "zarva-render.bash-completion"
INTERNAL = {"--batch-item"}


def help_options():
    text = subprocess.run([str(RENDER), "--help"], capture_output=True, text=True, check=True).stdout
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", text)) - INTERNAL)


def check_manual_page(options):
    for page in ("zarva-render.1", "zarva-redo.1"):
        source = PACKAGING / page
        warnings = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", str(source)],
                                  capture_output=True, text=True).stderr
        if warnings.strip():
            fail(f"{page} renders with warnings:\n{warnings}")
    rendered = subprocess.run(["man", "-l", "-Tutf8", str(PACKAGING / "zarva-render.1")], capture_output=True,
                              text=True, env=dict(os.environ, MANWIDTH="200")).stdout
    plain = re.sub(r".\x08", "", rendered).replace("\u2010", "-")
    missing = [o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", plain)]
    if missing:
        fail(f"zarva-render(1) does not describe {missing}")


def complete(words, home):
    """What the completion offers at the end of the line `words`, split into COMP_WORDS
    as bash splits it (at '=' too, which readline counts as a word break)."""
    script = f"""
source /usr/share/bash-completion/bash_completion
source "{COMPLETION}"
COMP_LINE=$1; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_POINT=${{#COMP_LINE}}
_zarva_render
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    split = [w for part in words for w in re.split(r"(=)", part) if w]
    line = " ".join([str(RENDER), *words])
    done = subprocess.run(["bash", "-c", script, "-", line, str(RENDER), *split], capture_output=True, text=True,
                          env=dict(os.environ, HOME=str(home), DISPLAY=":65535"))
    if done.returncode != 0:
        fail(f"completing {words} failed:\n{done.stderr}")
    return done.stdout.splitlines()


def check_completion(options):
    source = COMPLETION.read_text()
    missing = [o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", source)]
    if missing:
        fail(f"the bash completion does not offer {missing}")

    with tempfile.TemporaryDirectory() as home:
        cases = [
            ("an option by its start", ["--list-p"], ["--list-presets"]),
            ("a parameter ID after --set", ["--set", "pre"], ["predelay=", "pregain="]),
            ("a choice of a discrete parameter", ["--set", "quality=s"], ["Sunny\\ Tape", "Scorched\\ Cassette"]),
            ("a switch", ["--set", "freeze=o"], ["on", "off"]),
            ("a preset identifier", ["--preset", "dark"], ["dark-plate"]),
            ("a sample format", ["--bits", "3"], ["32f"]),
        ]
        for rule, words, wanted in cases:
            offered = [o for o in complete(words, home) if o]
            if sorted(offered) != sorted(wanted):
                fail(f"{rule}: completing {' '.join(words)} offers {offered}, not {wanted}")


SHELL_FENCE = re.compile(r"^\s*```\s*(sh|bash|shell)\s*$")
SHELL_OPERATORS = {"|", "||", "&", "&&", ";", ">", ">>", "<", "<<", "2>", "(", ")"}
PLACEHOLDER = re.compile(r"^[A-Z][A-Z0-9_.|]*$")  # ID, NAME, NAME|FILE as the manual writes them


def shell_texts(page):
    """(line number, text) of each shell command line in a page: the lines of sh code
    blocks (joined where they end in a backslash) and every inline code span (which
    may run over a line break)."""
    fenced, shell, pending, start = False, False, "", 0
    prose, prose_start = [], 1

    def spans():
        text = "\n".join(prose)
        for span in re.finditer(r"`([^`]+)`", text):
            yield prose_start + text.count("\n", 0, span.start()), span.group(1).replace("\n", " ")

    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            if not fenced:
                yield from spans()
            fenced, shell = not fenced, bool(SHELL_FENCE.match(line)) and not fenced
            prose, prose_start = [], number + 1
            continue
        if not fenced:
            prose.append(line)
        elif shell:
            pending, start = (pending + " " + line.rstrip(), start) if pending else (line.rstrip(), number)
            if pending.endswith("\\"):
                pending = pending[:-1]
            else:
                yield start, pending
                pending = ""
    yield from spans()


def invocations(text):
    """The argument lists of every zarva-render in a command line (a path ending in
    zarva-render counts), each up to the next pipe, redirection or list operator."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    tokens = list(lexer)
    found = []
    for i, token in enumerate(tokens):
        if token.rsplit("/", 1)[-1] == "zarva-render":
            arguments = []
            for argument in tokens[i + 1:]:
                if argument in SHELL_OPERATORS or re.fullmatch(r"[0-9]*[<>&|;()]+", argument):
                    break
                arguments.append(argument)
            found.append(arguments)
    return found


def tool_parameter_ids():
    return set(listed_parameters(RENDER)) | {"bypass"}


def tool_preset_names(home):
    """Each preset's name (in any case) and identifier, as --list-presets shows them."""
    listing = subprocess.run([str(RENDER), "--list-presets"], capture_output=True, text=True, check=True,
                             env=dict(os.environ, HOME=str(home))).stdout
    names = set()
    for line in listing.split("\n\n", 1)[-1].splitlines():
        columns = re.split(r"\s{2,}", line.strip())
        if len(columns) >= 2:
            names |= {columns[0].casefold(), columns[1], "urn:quintor-lab:zarva-redo:preset:" + columns[1]}
    return names


def check_documented_commands(options):
    """Every zarva-render command line of the README and docs/ against the tool."""
    with tempfile.TemporaryDirectory() as home:
        presets = tool_preset_names(home)
    ids = tool_parameter_ids()
    if len(presets) < 3 or len(ids) < 3:
        fail(f"the tool lists too little to check against: presets {sorted(presets)}, IDs {sorted(ids)}")
    problems, commands, per_page = [], 0, {}
    for page in documentation_pages(SOURCE):
        name = page.relative_to(SOURCE)
        for number, text in shell_texts(page):
            try:
                found = invocations(text)
            except ValueError as error:
                if "zarva-render" in text:
                    problems.append(f"{name}:{number}: cannot split `{text}`: {error}")
                continue
            for arguments in found:
                commands += 1
                per_page[name] = per_page.get(name, 0) + 1
                for i, argument in enumerate(arguments):
                    value = arguments[i + 1] if i + 1 < len(arguments) else ""
                    if re.match(r"^--?[A-Za-z]", argument) and argument.split("=", 1)[0] not in options:
                        problems.append(f"{name}:{number}: {argument.split('=', 1)[0]} is not an option of "
                                        f"zarva-render --help (in `{text.strip()}`)")
                    elif not value:
                        continue  # an option named in passing, as in `zarva-render --set`
                    elif argument == "--set" and not PLACEHOLDER.match(value.split("=", 1)[0]):
                        if value.split("=", 1)[0] not in ids:
                            problems.append(f"{name}:{number}: --set {value}: no parameter "
                                            f"'{value.split('=', 1)[0]}' in zarva-render --list")
                    elif argument == "--preset" and not PLACEHOLDER.match(value) and "/" not in value \
                            and not value.endswith(".vstpreset") and value.casefold() not in presets:
                        problems.append(f"{name}:{number}: --preset {value}: no such preset in --list-presets")
    if problems:
        fail("command lines in the documentation that the tool would refuse:\n  " + "\n  ".join(problems))
    for page in (pathlib.Path("README.md"), pathlib.Path("docs/render.md")):
        if not per_page.get(page):
            fail(f"found no zarva-render command line in {page}; the search is broken or the examples are gone")
    return commands, len(per_page)


def main():
    options = help_options()
    if "--list-presets" not in options or "--set" not in options:
        fail(f"--help lists no options the check knows: {options}")
    check_manual_page(options)
    check_completion(options)
    commands, pages = check_documented_commands(options)
    print(f"zarva-render(1) and its bash completion cover the {len(options)} options of --help; "
          "the completion offers the tool's IDs, choices and presets; "
          f"the {commands} zarva-render command lines in {pages} documentation pages use only those")


if __name__ == "__main__":
    main()
