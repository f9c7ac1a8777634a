#!/usr/bin/env bash
# Sets up, builds and runs every test under Wine.  Extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LW_BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh" "$build"
. "$here/scripts/wine-env.sh" "$build"
# real HTTP and SOCKS5 proxies for the tunnel tests, on fixed loopback ports
. "$here/scripts/proxies.sh" "$build"
trap 'lw_proxies_stop; lw_wine_stop' EXIT
lw_wine_start
lw_proxies_start
cd "$build"
ctest --output-on-failure -j"${LW_JOBS:-$(nproc)}" "$@"
