#!/usr/bin/env bash
# Makes the picture fixtures: small JPEG images encoded by libjpeg-turbo's cjpeg
# from generated pixels, and the BMP that libjpeg-turbo's own djpeg decodes from
# each, which the picture tests compare pixel for pixel.
#   make_pictures.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
ppm() {   # ppm W H GREY > file: a gradient with a pattern, so every pixel matters
  perl -e 'my ($w,$h,$g)=@ARGV; binmode STDOUT;
    print $g ? "P5\n$w $h\n255\n" : "P6\n$w $h\n255\n";
    for my $y (0..$h-1) { for my $x (0..$w-1) {
      my $r=($x*255/($w-1))&255; my $gg=($y*255/($h-1))&255; my $b=(($x*7+$y*13)%256);
      print $g ? chr(($r+$gg+$b)/3) : chr($r).chr($gg).chr($b) } }' "$@"
}
ppm 64 48 0 > "$out/colour.ppm"
ppm 37 19 0 > "$out/odd.ppm"
ppm 40 30 1 > "$out/grey.pgm"
cjpeg -quality 75 -outfile "$out/colour.jpg" "$out/colour.ppm"
cjpeg -quality 60 -progressive -outfile "$out/odd.jpg" "$out/odd.ppm"
cjpeg -quality 80 -grayscale -outfile "$out/grey.jpg" "$out/grey.pgm"
for n in colour odd grey; do
  djpeg -bmp -outfile "$out/$n.bmp" "$out/$n.jpg"
done
rm -f "$out"/*.ppm "$out"/*.pgm
