#!/usr/bin/env bash
# Configures and builds the project in build/ (the release preset). Extra arguments go to the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

"$root/scripts/setup.sh"
cd "$root"
cmake --preset release
cmake --build --preset release -j "$jobs" "$@"
