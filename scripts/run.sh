#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 bundle into ~/.vst3 and renders a demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/build.sh"

bundle="$root/build/ZarvaRedo_artefacts/Release/VST3/Zarva Redo.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Zarva Redo.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "installed $HOME/.vst3/Zarva Redo.vst3"

cd "$root"
"$root/build/tools/zarva-render-demo" out/demo.wav
