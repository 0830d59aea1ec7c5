#!/usr/bin/env bash
# The small face's checked-in table is what tools/fontgen makes from the
# misc-fixed bitmap font and the glyphs redrawn over it: a glyph drawn in
# small-face-glyphs.txt and not regenerated fails here. The bitmap source
# renders the same everywhere, unlike a TrueType one.
# Fails (never skips) when the font or Pillow is missing.
#   small_face_table.sh SOURCE_DIR
set -euo pipefail
top=$1
font=/usr/share/fonts/X11/misc/5x8-ISO8859-1.pcf.gz
[ -r "$font" ] || { echo "small face: $font is missing (xfonts-base; scripts/setup installs it)"; exit 1; }
made=$(mktemp)
trap 'rm -f "$made"' EXIT
/usr/bin/python3 "$top/tools/fontgen/make_font_table.py" "$font" 8 kSmallFont \
  "$top/tools/fontgen/small-face-glyphs.txt" >"$made"
diff -u "$top/platform/ui/VXWinFontTableSmall.inc" "$made" ||
  { echo "small face: platform/ui/VXWinFontTableSmall.inc is not what tools/fontgen makes"; exit 1; }
echo "small face table is current"
