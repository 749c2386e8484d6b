# SPDX-License-Identifier: AGPL-3.0-or-later
"""What the documentation checks share: the pages, fenced code, and the parameter
table zarva-render --list prints."""
import re
import subprocess

FENCE = re.compile(r"^\s*(```|~~~)")


def documentation_pages(source, with_changes=False):
    """The README, CHANGES.md when asked, and the pages in docs/."""
    return [source / "README.md", *([source / "CHANGES.md"] if with_changes else []),
            *sorted((source / "docs").glob("*.md"))]


def listed_parameters(render):
    """ID -> (values, default) as zarva-render --list prints them."""
    listing = subprocess.run([str(render), "--list"], capture_output=True, text=True, check=True).stdout.splitlines()
    header = listing[0]
    values_at, default_at = header.index("VALUES"), header.index("DEFAULT")
    return {line.split()[0]: (line[values_at:default_at].strip(), line[default_at:].strip())
            for line in listing[1:] if line.strip()}
