#pragma once

// The window system's bitmap faces, made once by
// tools/fontgen/make_font_table.py: DejaVu Sans at 11 px, the system and
// dialog font, and the small face a status bar draws in, the misc-fixed
// 5x8 bitmap font drawn for that size with its look-alike glyphs redrawn
// (coordinates are read and copied from the bar). Bytes are Latin-1; a
// byte without a glyph draws as '?'.
// Internal to the window system.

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

enum class FontFace { kRegular, kSmall };

// The regular face's line; dialog units and the controls' fixed line
// pitches are made from it.
constexpr int kFontLineHeight = 14;
constexpr int kFontLineAscent = 11;

const FontGlyph& fontGlyph(unsigned char ch, FontFace face = FontFace::kRegular);
const uint32_t* fontRows(FontFace face = FontFace::kRegular);
int fontLineHeight(FontFace face);
int fontLineAscent(FontFace face);
// The face nearest to a font request's height (as CreateFont takes it:
// negative for the character height, positive for the cell height, 0 for
// the default face).
FontFace fontFaceForHeight(int height);

int fontTextWidth(const char* text, int length, FontFace face = FontFace::kRegular);

// Calls plot(x, y) for every inked pixel of the text drawn with its line
// top-left at (x, y).
template <typename Plot>
void fontDraw(const char* text, int length, int x, int y, Plot&& plot, FontFace face = FontFace::kRegular) {
  const uint32_t* rows = fontRows(face);
  for (int i = 0; i < length; ++i) {
    const FontGlyph& g = fontGlyph(static_cast<unsigned char>(text[i]), face);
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
