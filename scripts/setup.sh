#!/usr/bin/env bash
# Installs what the build needs on Debian bookworm and unpacks JUCE from
# Debian's source package into third_party/ (git-ignored). Idempotent.
#   scripts/setup.sh             everything: the product, the tests, the sanitizers
#   scripts/setup.sh --product   only what building and running the product needs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/third_party"
juce_version="8.0.6+ds-2"
juce_dir="$deps/juce-8.0.6"
vst3sdk_version="3.7.10.14+~4.13.3-4"
vst3sdk_dir="$deps/vst3sdk"
pugixml_version="1.13-0.2"
pugixml_dir="$deps/pugixml-1.13"

# The product: the formats, the render tool and the presets (the app's JACK support
# compiles against JACK's headers and loads the library at run time).
packages=(
  build-essential g++ cmake ninja-build ccache pkg-config dpkg-dev patch
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxcomposite-dev libxrender-dev
  libjpeg-dev libpng-dev zlib1g-dev
  libflac-dev libogg-dev libvorbis-dev
  libsoxr-dev libebur128-dev libpugixml-dev libsndfile1-dev
  fonts-liberation libjack-jackd2-dev
)
# The tests, benchmarks and sanitizer builds, the hosts and decoders the tests start,
# and the checkers of the Debian package, its manual pages, completion and desktop files.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev python3
  xvfb xauth xdotool x11-apps
  lv2-dev liblilv-dev lilv-utils jalv jackd2
  sox libsox-fmt-mp3 ffmpeg gdb
  lintian man-db bash-completion desktop-file-utils appstream
)
product_only=false
case "${1:-}" in
  "") packages+=("${test_packages[@]}") ;;
  --product) product_only=true ;;
  *) echo "usage: scripts/setup.sh [--product]" >&2; exit 2 ;;
esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The archive URI that the system's own apt sources already use.
archive_uri() {
  local uri
  uri=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(grep -hE '^deb(-src)?\s' /etc/apt/sources.list \
          | sed -E 's/\[[^]]*\]//' | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
  fi
  [ -n "$uri" ] || { echo "setup: no Debian archive URI found in the apt sources" >&2; exit 1; }
  echo "$uri"
}

# A private apt configuration that adds source indexes (trixie's, for JUCE 8, and
# bookworm's) without touching the system's. A changed list is fetched again.
private_apt() {
  local apt="$deps/apt"
  mkdir -p "$apt/lists/partial" "$apt/etc"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local sources
  sources=$(for suite in trixie bookworm; do echo "deb-src [signed-by=$keyring] $(archive_uri) $suite main"; done)
  if [ "$(cat "$apt/etc/sources.list" 2>/dev/null)" != "$sources" ]; then
    echo "$sources" > "$apt/etc/sources.list"
    rm -rf "$apt/lists" && mkdir -p "$apt/lists/partial"
  fi
  cat > "$apt/etc/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/etc/sources.list";
Dir::Etc::SourceParts "-";
Dir::State::Lists "$apt/lists";
CONF
  export APT_CONFIG="$apt/etc/apt.conf"
  [ -n "$(ls "$apt/lists" 2>/dev/null | grep Sources || true)" ] || apt-get update -qq
}

# Unpacks a Debian source package into `target` (apt checks its files against the
# signed source index).
fetch_source() {
  local package="$1" version="$2" target="$3"
  echo "setup: fetching $package $version"
  private_apt
  local work="$deps/src-$package"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source --download-only "$package=$version" >/dev/null &&
     dpkg-source -x "${package}"_*.dsc tree >/dev/null)
  rm -rf "$target"
  mv "$work/tree" "$target"
  rm -rf "$work"
}

fetch_juce() {
  [ -f "$juce_dir/CMakeLists.txt" ] || fetch_source juce "$juce_version" "$juce_dir"
}

# The SDK's validator, from Debian's vst3sdk source package. The archive serves its
# upstream tarballs but not its .dsc, so each tarball is checked against the SHA-256
# sum from the signed Sources index and laid out as dpkg-source would.
fetch_vst3sdk() {
  [ -f "$vst3sdk_dir/CMakeLists.txt" ] && return 0
  echo "setup: fetching vst3sdk $vst3sdk_version"
  private_apt
  local work="$deps/src-vst3sdk"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source --download-only "vst3sdk=$vst3sdk_version" >/dev/null 2>&1 || true)

  local sums
  sums=$(apt-cache showsrc vst3sdk | awk -v want="$vst3sdk_version" '
           /^Package:/ {version=""} /^Version:/ {version=$2}
           /^Checksums-Sha256:/ {on=(version==want); next} /^[^ ]/ {on=0}
           on && /orig/ {print $1"  "$3}')
  [ -n "$sums" ] || { echo "setup: no checksums for vst3sdk $vst3sdk_version" >&2; exit 1; }
  (cd "$work" && echo "$sums" | sha256sum --check --strict --quiet) \
    || { echo "setup: vst3sdk tarballs do not match the signed index" >&2; exit 1; }

  local top="$work/tree"
  mkdir -p "$top"
  tar xzf "$work"/vst3sdk_*.orig.tar.gz --strip-components=1 -C "$top"
  for component in base cmake pluginterfaces public-sdk vstgui4; do
    mkdir -p "$top/$component"
    tar xzf "$work"/vst3sdk_*.orig-"$component".tar.gz --strip-components=1 -C "$top/$component"
  done
  ln -s public-sdk "$top/public.sdk"
  rm -rf "$vst3sdk_dir"
  mv "$top" "$vst3sdk_dir"
  rm -rf "$work"
}

# Our own fixes to the framework, each a small patch in scripts/juce-patches/,
# applied once (a patch that is already in place is left alone).
patch_juce() {
  local p
  for p in "$root"/scripts/juce-patches/*.patch; do
    [ -e "$p" ] || continue
    if patch -d "$juce_dir" -p1 -R --dry-run -s -f < "$p" >/dev/null 2>&1; then
      continue
    fi
    echo "setup: applying $(basename "$p") to JUCE"
    patch -d "$juce_dir" -p1 -s -f < "$p"
  done
}

# pugixml's own source, the release Debian's library is built from, for the
# sanitizer builds to compile with their instrumentation.
fetch_pugixml() {
  [ -f "$pugixml_dir/src/pugixml.cpp" ] || fetch_source pugixml "$pugixml_version" "$pugixml_dir"
}

install_packages
fetch_juce
patch_juce
fetch_vst3sdk
$product_only || fetch_pugixml
echo "setup: ready (JUCE in $juce_dir, VST3 SDK in $vst3sdk_dir)"
