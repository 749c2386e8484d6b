#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""zarva-render's manual page and bash completion against the tool itself: every
option --help lists is in both, the pages render without a groff warning, and the
completion offers what the tool says (options, the plug-in's parameter IDs and
choices, preset identifiers) when run on the build tree's tool.

usage: check_cli_docs.py RENDER_TOOL PACKAGING_DIR"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "common"))
from hosting import fail  # noqa: E402

RENDER, PACKAGING = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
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


def main():
    options = help_options()
    if "--list-presets" not in options or "--set" not in options:
        fail(f"--help lists no options the check knows: {options}")
    check_manual_page(options)
    check_completion(options)
    print(f"zarva-render(1) and its bash completion cover the {len(options)} options of --help; "
          "the completion offers the tool's IDs, choices and presets")


if __name__ == "__main__":
    main()
