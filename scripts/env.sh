# Sourced by the build and test commands.
# ccache hashes paths relative to this tree, so every clone shares one cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=${ZARVA_JOBS:-$(nproc)}
