#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 bundle into ~/.vst3 (and its factory
# presets into ~/.vst3/presets), the LV2 bundle into ~/.lv2 and the standalone app
# into ~/.local/bin (with a desktop entry), and
# renders the built-in demo through the installed VST3: out/demo.wav and its
# picture out/demo.png.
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

# Only what the product needs: no test tools, no tests, benchmarks or validator.
source "$root/scripts/env.sh"
"$root/scripts/setup.sh" --product
(cd "$root" && cmake --preset product > /dev/null && cmake --build --preset product -j "$jobs")

artefacts="$root/build/ZarvaRedo_artefacts/Release"

# Replaces a bundle folder with a fresh copy.
install_bundle() {
  mkdir -p "$2"
  rm -rf "$2/$(basename "$1")"
  cp -R "$1" "$2/"
  echo "installed $2/$(basename "$1")"
}

install_bundle "$artefacts/VST3/Zarva Redo.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Zarva Redo.lv2" "$HOME/.lv2"

# The factory bank, where VST3 hosts look for the plug-in's presets. A file there
# that the last install did not write (the user's own, under a factory name) is
# kept; the checksums of the installed files are kept beside them to tell.
install_presets() {
  local from="$1" to="$2" written="$2/.factory-presets.sha256"
  mkdir -p "$to"
  local old_sums=""
  [ -f "$written" ] && old_sums=$(cat "$written")
  : > "$written.new"
  for preset in "$from"/*.vstpreset; do
    local name target
    name=$(basename "$preset")
    target="$to/$name"
    if [ -e "$target" ] && ! cmp -s "$preset" "$target" &&
       ! grep -qxF "$(sha256sum < "$target" | cut -d' ' -f1)  $name" <<< "$old_sums"; then
      echo "kept $target: it is not the factory preset (yours?)" >&2
      continue
    fi
    cp "$preset" "$target.tmp" && mv "$target.tmp" "$target"
    echo "$(sha256sum < "$target" | cut -d' ' -f1)  $name" >> "$written.new"
  done
  mv "$written.new" "$written"
  echo "installed the factory presets into $to"
}
install_presets "$root/build/presets/vst3" "$HOME/.vst3/presets/Quintor Lab/Zarva Redo"

app="$HOME/.local/bin/zarva-redo"
mkdir -p "$HOME/.local/bin" "$HOME/.local/share/applications"
install -m 755 "$artefacts/Standalone/Zarva Redo" "$app"
cat > "$HOME/.local/share/applications/zarva-redo.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Zarva Redo
Comment=Stereo reverb by Quintor Lab
Exec=$app
Terminal=false
Categories=AudioVideo;Audio;
DESKTOP
echo "installed $app (start it with: zarva-redo, or from the desktop's menu)"

installed="$HOME/.vst3/Zarva Redo.vst3"

cd "$root"
mkdir -p out
build/tools/zarva-render --plugin "$installed" -o out/demo.wav --png out/demo.png \
    --set size=0.9 --set time=0.85 --set wet=0.6 --set predelay=30

if $docs; then
  cp out/demo.png docs/demo.png
  echo "wrote docs/demo.png"
fi
