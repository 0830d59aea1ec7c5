/*
 * Looks up glyphs for the window system's two bitmap faces. Each face's glyph list is indexed once
 * into a 256-entry table by byte value. A byte with no glyph falls back to the '?' glyph. Widths
 * are sums of glyph advances, and a font request picks whichever face's size is nearest.
 */
#include "platform/ui/VXWinFont.h"

#include <array>
#include <cstddef>
#include <cstdlib>

namespace Vantrel::win::detail {

namespace {
#include "platform/ui/VXWinFontTable.inc"
#include "platform/ui/VXWinFontTableSmall.inc"

// The header's line constants feed dialog units and control pitches, so they must equal the
// generated table's own values.
static_assert(kFontHeight == kFontLineHeight && kFontAscent == kFontLineAscent,
              "the font table and its header disagree; regenerate both together");

struct Face {
  const FontGlyph* glyphs;
  int count;
  const uint32_t* rows;
  int pixelSize;
  int ascent;
  int height;
};

constexpr Face kFaces[] = {
    {kFontGlyphs, static_cast<int>(std::size(kFontGlyphs)), kFontRows, kFontPixelSize, kFontAscent,
     kFontHeight},
    {kSmallFontGlyphs, static_cast<int>(std::size(kSmallFontGlyphs)), kSmallFontRows, kSmallFontPixelSize,
     kSmallFontAscent, kSmallFontHeight},
};

const Face& faceOf(FontFace face) { return kFaces[face == FontFace::kSmall ? 1 : 0]; }

using GlyphIndex = std::array<int, 256>;

// Bytes that no glyph claims keep -1, which fontGlyph turns into the '?' glyph; when two glyphs
// share a code, the later one wins.
GlyphIndex makeIndex(const Face& f) {
  GlyphIndex a;
  a.fill(-1);
  for (int i = 0; i < f.count; ++i) a[static_cast<size_t>(f.glyphs[i].code)] = i;
  return a;
}

// Each index is built on the first call for any face and then reused; function-local statics are
// initialised once even when threads race.
const GlyphIndex& glyphIndex(FontFace face) {
  static const GlyphIndex regular = makeIndex(kFaces[0]);
  static const GlyphIndex small = makeIndex(kFaces[1]);
  return face == FontFace::kSmall ? small : regular;
}
}  // namespace

const FontGlyph& fontGlyph(unsigned char ch, FontFace face) {
  const GlyphIndex& index = glyphIndex(face);
  int i = index[ch];
  if (i < 0) i = index['?'];
  return faceOf(face).glyphs[i];
}

const uint32_t* fontRows(FontFace face) { return faceOf(face).rows; }

int fontLineHeight(FontFace face) { return faceOf(face).height; }

int fontLineAscent(FontFace face) { return faceOf(face).ascent; }

// With the regular cell height of 14 (the static_assert ties it to kFontLineHeight), a request of
// 14 puts the regular face at distance 0, and the small face wins only when strictly closer, so
// the regular face is chosen.
FontFace fontFaceForHeight(int height) {
  if (height == 0) return FontFace::kRegular;
  // A negative height asks for the em size, a positive one for the whole
  // cell; a tie goes to the regular face.
  auto size = [height](const Face& f) { return height < 0 ? f.pixelSize : f.height; };
  const int want = std::abs(height);
  return std::abs(size(kFaces[1]) - want) < std::abs(size(kFaces[0]) - want) ? FontFace::kSmall
                                                                             : FontFace::kRegular;
}

int fontTextWidth(const char* text, int length, FontFace face) {
  int w = 0;
  for (int i = 0; i < length; ++i) w += fontGlyph(static_cast<unsigned char>(text[i]), face).advance;
  return w;
}

}  // namespace Vantrel::win::detail
