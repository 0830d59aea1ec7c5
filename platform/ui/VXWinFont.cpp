#include "platform/ui/VXWinFont.h"

#include <array>
#include <cstddef>

namespace Vantrel::win::detail {

namespace {
#include "platform/ui/VXWinFontTable.inc"

static_assert(kFontHeight == kFontLineHeight && kFontAscent == kFontLineAscent,
              "the font table and its header disagree; regenerate both together");

const std::array<int, 256>& glyphIndex() {
  static const std::array<int, 256> index = [] {
    std::array<int, 256> a;
    a.fill(-1);
    for (int i = 0; i < static_cast<int>(sizeof kFontGlyphs / sizeof kFontGlyphs[0]); ++i) {
      a[static_cast<size_t>(kFontGlyphs[i].code)] = i;
    }
    return a;
  }();
  return index;
}
}  // namespace

const FontGlyph& fontGlyph(unsigned char ch) {
  int i = glyphIndex()[ch];
  if (i < 0) i = glyphIndex()['?'];
  return kFontGlyphs[i];
}

const uint32_t* fontRows() { return kFontRows; }

int fontTextWidth(const char* text, int length) {
  int w = 0;
  for (int i = 0; i < length; ++i) w += fontGlyph(static_cast<unsigned char>(text[i])).advance;
  return w;
}

}  // namespace Vantrel::win::detail
