# Sourced by the build and test commands.
# ccache hashes paths relative to this tree, so every clone shares one cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=${ZARVA_JOBS:-$(nproc)}

# For the scripts that install or package the product: unless `build` names a build
# already there, installs what the product needs and builds it (the preset `product`,
# in build/); then reads that build's layout.sh. $1 names the caller in its message.
use_product_build() {
  if [ -z "$build" ]; then
    "$root/scripts/setup.sh" --product
    (cd "$root" && cmake --preset product > /dev/null && cmake --build --preset product -j "$jobs")
    build="$root/build"
  fi
  [ -f "$build/layout.sh" ] || { echo "$1: $build is not a configured build (no layout.sh)" >&2; exit 1; }
  source "$build/layout.sh"
}
