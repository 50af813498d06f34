#!/usr/bin/env bash
# Makes the WOFF2 decoder's test inputs with Debian's woff2 tools: for a font file SRC,
# OUT/src/NAME.<ext> (a copy), OUT/src/NAME.woff2 (woff2_compress) and OUT/ref/NAME.ttf
# (woff2_decompress of that file, the reference decoding). With "pair" as SRC, the font is
# a collection of DejaVu Sans and DejaVu Sans Bold with shared tables, written by fontTools;
# with "hmtx" it is DejaVu Sans written by fontTools' WOFF2 writer with the hmtx transform
# (woff2_compress never transforms hmtx).
set -euo pipefail
src="$1" out="$2" name="$3"
mkdir -p "$out/src" "$out/ref"
if [ "$src" = hmtx ]; then
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$out/src/$name.ttf"
  /usr/bin/python3 - "$out/src/$name.ttf" "$out/src/$name.woff2" <<'PY'
import sys
from fontTools.ttLib.woff2 import compress
compress(sys.argv[1], sys.argv[2], transform_tables={"glyf", "loca", "hmtx"})
PY
  cp "$out/src/$name.woff2" "$out/ref/$name.woff2"
  woff2_decompress "$out/ref/$name.woff2" >/dev/null
  rm "$out/ref/$name.woff2"
  test -s "$out/ref/$name.ttf"
  exit 0
elif [ "$src" = pair ]; then
  /usr/bin/python3 - "$out/src/$name.ttc" <<'PY'
import sys
from fontTools.ttLib import TTFont, TTCollection
c = TTCollection()
c.fonts = [TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'),
           TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf')]
c.save(sys.argv[1], shareTables=True)
PY
  in="$out/src/$name.ttc"
else
  in="$out/src/$name.ttf"
  cp "$src" "$in"
fi
woff2_compress "$in" >/dev/null
cp "$out/src/$name.woff2" "$out/ref/$name.woff2"
woff2_decompress "$out/ref/$name.woff2" >/dev/null
rm "$out/ref/$name.woff2"
test -s "$out/ref/$name.ttf"
