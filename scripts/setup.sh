#!/usr/bin/env bash
# Installs what the build needs on Debian bookworm and unpacks JUCE from
# Debian's source package into third_party/ (git-ignored). Idempotent.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/third_party"
juce_version="8.0.6+ds-2"
juce_dir="$deps/juce-8.0.6"

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxcomposite-dev libxrender-dev
  libjpeg-dev libpng-dev zlib1g-dev
  libflac-dev libogg-dev libvorbis-dev
  fonts-liberation
  clang libclang-rt-14-dev python3
)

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

# A private apt configuration that adds trixie's source index without touching the system's.
private_apt() {
  local apt="$deps/apt"
  mkdir -p "$apt/lists/partial" "$apt/etc"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "deb-src [signed-by=$keyring] $(archive_uri) trixie main" > "$apt/etc/sources.list"
  cat > "$apt/etc/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/etc/sources.list";
Dir::Etc::SourceParts "-";
Dir::State::Lists "$apt/lists";
CONF
  export APT_CONFIG="$apt/etc/apt.conf"
  [ -n "$(ls "$apt/lists" 2>/dev/null | grep Sources || true)" ] || apt-get update -qq
}

fetch_juce() {
  [ -f "$juce_dir/CMakeLists.txt" ] && return 0
  echo "setup: fetching JUCE $juce_version"
  private_apt
  local work="$deps/src"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source --download-only "juce=$juce_version" && dpkg-source -x juce_*.dsc juce)
  rm -rf "$juce_dir"
  mv "$work/juce" "$juce_dir"
  rm -rf "$work"
}

install_packages
fetch_juce
echo "setup: ready (JUCE in $juce_dir)"
