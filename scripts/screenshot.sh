#!/usr/bin/env bash
# Regenerates docs/editor.png: the editor at its default settings, drawn 1:1 by its
# own painting code without a window (the editor_screenshot build target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"
cd "$root"
cmake --preset release
cmake --build --preset release -j "$jobs" --target editor_screenshot
