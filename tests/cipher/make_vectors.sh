#!/usr/bin/env bash
# Regenerates md5_vectors.inc from the real tools on the Linux side:
# md5sum for the file digests.  Run from anywhere: bash tests/cipher/make_vectors.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# fixture files: byte i = (i * 131 + (i >> 8)) & 0xff, as md5_test.cpp writes them
{
  echo "// Made by make_vectors.sh with md5sum; do not edit."
  echo "// { size, md5sum of the pattern file of that size }"
  for n in 0 1 63 64 1023 1024 1025 100000; do
    python3 -c "import sys; sys.stdout.buffer.write(bytes((i*131 + (i>>8)) & 255 for i in range($n)))" >"$tmp/f"
    d=$(md5sum "$tmp/f" | cut -d' ' -f1)
    echo "{$n, \"$d\"},"
  done
} >"$here/md5_vectors.inc"

# cipher vectors: TEA from its definition, AES blocks from openssl
python3 "$here/make_vectors.py"
