#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 bundle into ~/.vst3 and renders the
# built-in demo through the installed bundle: out/demo.wav and its picture
# out/demo.png.
#   scripts/run.sh           build, install, render
#   scripts/run.sh --docs    the same, then copy the picture to docs/demo.png (the README's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

docs=false
case "${1:-}" in
  "") ;;
  --docs) docs=true ;;
  *) echo "usage: scripts/run.sh [--docs]" >&2; exit 2 ;;
esac

"$root/scripts/build.sh"

bundle="$root/build/ZarvaRedo_artefacts/Release/VST3/Zarva Redo.vst3"
installed="$HOME/.vst3/Zarva Redo.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -R "$bundle" "$HOME/.vst3/"
echo "installed $installed"

cd "$root"
mkdir -p out
build/tools/zarva-render --plugin "$installed" -o out/demo.wav --png out/demo.png \
    --set size=0.9 --set time=0.85 --set wet=0.6 --set predelay=30

if $docs; then
  cp out/demo.png docs/demo.png
  echo "wrote docs/demo.png"
fi
