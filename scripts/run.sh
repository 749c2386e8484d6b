#!/usr/bin/env bash
# Builds the plug-in and installs it for the current user: the VST3 bundle into
# ~/.vst3 (and its factory presets into ~/.vst3/presets), the LV2 bundle into
# ~/.lv2, the standalone app and the render tool into ~/.local/bin (with the app's
# desktop entry and icons, the tool's manual page under ~/.local/share/man and its
# bash completion), then renders the built-in demo through the installed VST3:
# out/demo.wav and its picture out/demo.png.
#   scripts/run.sh              build, install, render
#   scripts/run.sh --docs       the same, then copy the picture to docs/demo.png (the README's)
#   scripts/run.sh --uninstall  remove what this script installed, and nothing else
#   scripts/run.sh --prebuilt BUILD_DIR   install (and render) a build that is already there
# Every file it installs is listed, with its checksum, in
# ~/.local/share/zarva-redo/installed.sha256; --uninstall removes the files that
# are still as installed and keeps (and names) any that were changed since.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: scripts/run.sh [--docs] [--prebuilt BUILD_DIR] | --uninstall" >&2; exit 2; }
docs=false
uninstall=false
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --docs) docs=true; shift ;;
    --uninstall) uninstall=true; shift ;;
    --prebuilt) [ $# -ge 2 ] || usage; build=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done

manifest="$HOME/.local/share/zarva-redo/installed.sha256"
sum_of() { sha256sum < "$1" | cut -d' ' -f1; }

# Folders that outlive an uninstall (others may keep things there).
shared_folder() {
  case "$1" in
    "$HOME" | "$HOME/.vst3" | "$HOME/.vst3/presets" | "$HOME/.lv2" | "$HOME/.local" | "$HOME/.local/bin" | \
    "$HOME/.local/share" | "$HOME/.local/share/applications" | "$HOME/.local/share/icons" | \
    "$HOME/.local/share/icons/"* | "$HOME/.local/share/man" | "$HOME/.local/share/man/man1" | \
    "$HOME/.local/share/bash-completion" | "$HOME/.local/share/bash-completion/completions") return 0 ;;
  esac
  return 1
}

# Removes the files of the manifest that are as installed, then the folders they
# leave empty up to the shared ones.
uninstall_files() {
  [ -f "$manifest" ] || { echo "nothing to remove: no $manifest"; return 0; }
  local entries entry path folder kept=0
  mapfile -t entries < "$manifest"
  for entry in "${entries[@]}"; do
    path=${entry#*  }
    [ -e "$path" ] || continue
    if [ "$(sum_of "$path")" = "${entry%%  *}" ]; then
      rm -f "$path"
    else
      echo "kept $path: changed since scripts/run.sh installed it" >&2
      kept=$((kept + 1))
    fi
  done
  rm -f "$manifest"
  for entry in "${entries[@]}" "-  $manifest"; do
    folder=$(dirname "${entry#*  }")
    while ! shared_folder "$folder" && rmdir "$folder" 2> /dev/null; do folder=$(dirname "$folder"); done
  done
  echo "removed what scripts/run.sh installed ($kept changed file(s) kept)"
}

if $uninstall; then
  uninstall_files
  exit 0
fi

# Only what the product needs: no test tools, no tests, benchmarks or validator.
source "$root/scripts/env.sh"
use_product_build scripts/run.sh

mkdir -p "$(dirname "$manifest")"
presets="$HOME/.vst3/presets/$zarva_preset_subfolder"
old_sums=""
[ -f "$manifest" ] && old_sums=$(cat "$manifest")
# Earlier versions of this script listed the presets they wrote in a file of their own.
if [ -f "$presets/.factory-presets.sha256" ]; then
  old_sums+=$'\n'$(sed "s|  |  $presets/|" "$presets/.factory-presets.sha256")
  rm -f "$presets/.factory-presets.sha256"
fi
: > "$manifest.new"

# Copies a file into place and lists it. With `keep`, a file there that the last
# install did not write (the user's own, under the same name) is left alone.
install_file() {
  local from="$1" to="$2" mode="$3" policy="${4:-replace}"
  if [ "$policy" = keep ] && [ -e "$to" ] && ! cmp -s "$from" "$to" &&
     ! grep -qxF "$(sum_of "$to")  $to" <<< "$old_sums"; then
    echo "kept $to: it is not what scripts/run.sh installed (yours?)" >&2
    return 0
  fi
  mkdir -p "$(dirname "$to")"
  install -m "$mode" "$from" "$to.tmp" && mv "$to.tmp" "$to"
  echo "$(sum_of "$to")  $to" >> "$manifest.new"
}

# Replaces a bundle folder with a fresh copy.
install_bundle() {
  local from="$1" to="$2/$(basename "$1")" file
  rm -rf "$to"
  while IFS= read -r -d '' file; do
    install_file "$file" "$to/${file#"$from"/}" "$( [ -x "$file" ] && echo 755 || echo 644 )"
  done < <(find "$from" -type f -print0)
  echo "installed $to"
}

install_bundle "$zarva_vst3_bundle" "$HOME/.vst3"
install_bundle "$zarva_lv2_bundle" "$HOME/.lv2"

# The factory bank, where VST3 hosts look for the plug-in's presets.
for preset in "$zarva_presets_built"/*.vstpreset; do
  install_file "$preset" "$presets/$(basename "$preset")" 644 keep
done
echo "installed the factory presets into $presets"

# The app, its desktop entry (the package's, with the app's path) and its icons. The
# entry has the package's name, so where both are installed the menu shows this one.
app="$HOME/.local/bin/zarva-redo"
install_file "$zarva_app" "$app" 755
entry=$(mktemp)
sed "s|^Exec=.*|Exec=$app|" "$zarva_packaging/$zarva_app_id.desktop" > "$entry"
install_file "$entry" "$HOME/.local/share/applications/$zarva_app_id.desktop" 644
rm -f "$entry"
for icon in "$zarva_icons_built"/*/apps/"$zarva_app_id".png; do
  install_file "$icon" "$HOME/.local/share/icons/hicolor/${icon#"$zarva_icons_built"/}" 644
done
# Earlier versions of this script wrote the entry under another name.
old_entry="$HOME/.local/share/applications/zarva-redo.desktop"
grep -qxF "Exec=$app" "$old_entry" 2>/dev/null && rm -f "$old_entry"
echo "installed $app (start it with: zarva-redo, or from the desktop's menu)"

# The render tool, with its manual page (man finds ~/.local/share/man through
# ~/.local/bin on the PATH) and its completion, where bash-completion looks for a user's.
render="$HOME/.local/bin/zarva-render"
install_file "$zarva_render" "$render" 755
install_file "$zarva_packaging/zarva-render.1" "$HOME/.local/share/man/man1/zarva-render.1" 644
install_file "$zarva_packaging/zarva-render.bash-completion" \
    "$HOME/.local/share/bash-completion/completions/zarva-render" 644
mv "$manifest.new" "$manifest"
echo "installed $render (man zarva-render; with ~/.local/bin on the PATH)"

cd "$root"
mkdir -p out
"$zarva_render" --plugin "$HOME/.vst3/$(basename "$zarva_vst3_bundle")" -o out/demo.wav --png out/demo.png \
    --set size=0.9 --set time=0.85 --set wet=0.6 --set predelay=30

if $docs; then
  cp out/demo.png docs/demo.png
  echo "wrote docs/demo.png"
fi
