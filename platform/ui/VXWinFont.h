#pragma once

// The window system's one bitmap font (DejaVu Sans, 11 px, rendered once by
// tools/fontgen/make_font_table.py). Bytes are Latin-1; a byte without a
// glyph draws as '?'. Internal to the window system.

#include <cstdint>

namespace Vantrel::win::detail {

struct FontGlyph {
  int code;
  int advance;
  int left;  // ink offset from the pen position
  int top;   // ink offset from the top of the line
  int width;
  int height;
  int offset;  // first row in the row table; bit x of a row is column x
};

constexpr int kFontLineHeight = 14;
constexpr int kFontLineAscent = 11;

const FontGlyph& fontGlyph(unsigned char ch);
const uint32_t* fontRows();

int fontTextWidth(const char* text, int length);

// Calls plot(x, y) for every inked pixel of the text drawn with its line
// top-left at (x, y).
template <typename Plot>
void fontDraw(const char* text, int length, int x, int y, Plot&& plot) {
  const uint32_t* rows = fontRows();
  for (int i = 0; i < length; ++i) {
    const FontGlyph& g = fontGlyph(static_cast<unsigned char>(text[i]));
    for (int r = 0; r < g.height; ++r) {
      const uint32_t bits = rows[g.offset + r];
      for (int c = 0; c < g.width; ++c) {
        if (bits & (1u << c)) plot(x + g.left + c, y + g.top + r);
      }
    }
    x += g.advance;
  }
}

}  // namespace Vantrel::win::detail
