#!/usr/bin/env bash
# Converts a 4 KiB JPEG to BMP: djpeg -bmp on this machine, then bench_picture.exe
# under Wine.  djpeg's figures have its process start taken off: the decode alone
# is the time beyond the same command on a 1 x 1 JPEG (start, file write), the whole
# conversion with its file is the time beyond `djpeg -version`.
# Usage: bench/picture/run.sh [build dir]   (bench_picture must be built there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-bench-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT
# a 4 KiB JPEG: a 160 x 120 gradient with a pattern
perl -e 'my ($w,$h)=(160,120); binmode STDOUT; print "P6\n$w $h\n255\n";
  for my $y (0..$h-1) { for my $x (0..$w-1) {
    print chr($x*255/($w-1)).chr($y*255/($h-1)).chr(($x*7+$y*13)%256) } }' > "$work/in.ppm"
cjpeg -quality 70 -outfile "$work/in.jpg" "$work/in.ppm"
printf 'P6\n1 1\n255\n\x80\x80\x80' > "$work/one.ppm"
cjpeg -outfile "$work/one.jpg" "$work/one.ppm"
echo "picture: input $(stat -c %s "$work/in.jpg") bytes, 160 x 120"
runs=300
ns() { date +%s%N; }
t0=$(ns); for ((i = 0; i < runs; i++)); do djpeg -version >/dev/null 2>&1; done
t1=$(ns); for ((i = 0; i < runs; i++)); do djpeg -bmp -outfile "$work/out.bmp" "$work/one.jpg"; done
t2=$(ns); for ((i = 0; i < runs; i++)); do djpeg -bmp -outfile "$work/out.bmp" "$work/in.jpg"; done
t3=$(ns)
decode_us=$(( ((t3 - t2) - (t2 - t1)) / runs / 1000 ))
whole_us=$(( ((t3 - t2) - (t1 - t0)) / runs / 1000 ))
[ "$decode_us" -gt 0 ] || decode_us=1
[ "$whole_us" -gt 0 ] || whole_us=1
. "$root/scripts/wine-env.sh" "$build"
set +e
lw_wine_start
set -e
trap 'lw_wine_stop; rm -rf "$work"' EXIT
cd "$build/bin"
cp "$work/in.jpg" bench-picture.jpg
wine ./bench_picture.exe bench-picture.jpg "--djpeg-decode-us=$decode_us" "--djpeg-file-us=$whole_us"
rm -f bench-picture.jpg
