#!/usr/bin/env bash
# Regenerates docs/editor.png: the editor at its default settings, rendered 1:1 by
# its own painting code without a window (the render test writes the picture next
# to the test binary).
#   scripts/screenshot.sh [build-dir]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target zarva_plugin_tests -j2

"$build/tests/zarva_plugin_tests" --gtest_brief=1 \
    --gtest_filter='EditorRender.PanelStandsOutByItsShadowBandAndFrameOnly'

mkdir -p "$root/docs"
cp "$build/tests/editor.png" "$root/docs/editor.png"
echo "screenshot: wrote docs/editor.png"
