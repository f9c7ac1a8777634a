#!/usr/bin/env bash
# Measures OpenSSL's AES-128-CBC on this machine twice: with AES-NI (encrypt and
# decrypt), and with AES-NI and PCLMULQDQ masked (OPENSSL_ia32cap clears bits 57
# and 33; SSSE3 stays, so OpenSSL runs its SSSE3 vector-permutation AES), and
# MD5; then runs bench_cipher.exe under Wine with those figures.
# Usage: bench/cipher/run.sh [build dir]   (bench_cipher must be built there)
# Benchmarks are not run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
speed() {  # bytes per second of one openssl speed run
  "$@" 2>/dev/null | awk -F: '/^\+F:/ {print $4}'
}
args=()
for n in 64 1024 16384; do
  args+=("--openssl-aes-128-cbc-sw-$n=$(OPENSSL_ia32cap='~0x200000200000000' speed openssl speed -mr -seconds 2 -bytes "$n" -evp aes-128-cbc)")
  args+=("--openssl-aes-128-cbc-ni-$n=$(speed openssl speed -mr -seconds 2 -bytes "$n" -evp aes-128-cbc)")
  args+=("--openssl-aes-128-cbc-ni-decrypt-$n=$(speed openssl speed -mr -seconds 2 -bytes "$n" -decrypt -evp aes-128-cbc)")
  args+=("--openssl-md5-$n=$(speed openssl speed -mr -seconds 2 -bytes "$n" md5)")
done
. "$root/scripts/wine-env.sh" "$build"
set +e  # the start-up steps may fail harmlessly (a server already running)
lw_wine_start
set -e
trap lw_wine_stop EXIT
cd "$build/bin"
wine ./bench_cipher.exe "${args[@]}"
