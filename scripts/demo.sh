#!/usr/bin/env bash
# Sets up, builds and runs the demo host under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LW_BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh" "$build" >/dev/null
. "$here/scripts/wine-env.sh" "$build"
trap lw_wine_stop EXIT
lw_wine_start
cd "$build/bin"
wine demo_host.exe "$@"
