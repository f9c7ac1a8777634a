#!/usr/bin/env bash
# Sets up (idempotent) and builds everything into BUILD_DIR (default: build).
# LW_JOBS sets how many compile jobs run at once (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bash "$here/scripts/setup.sh" "$build"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
# some build steps run the project's own tools under Wine
. "$here/scripts/wine-env.sh" "$build"
trap lw_wine_stop EXIT
lw_wine_start
cmake --build "$build" -j"${LW_JOBS:-$(nproc)}"
