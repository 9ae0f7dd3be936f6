#pragma once

#include "cameralibrary/platform/Internal.h"

namespace CameraLibrary {

// A built-in bitmap font. Glyphs are stored as text, one character per pixel
// cell, row by row from the top and each row left to right, the glyphs one
// after another in character-code order. Cell codes: '0' leaves the pixel
// unchanged, '1' paints the outline (black), '2' paints the foreground.
struct sFont {
  int CellWidth;
  int CellHeight;
  int Advance;      // pen advance per character
  int FirstStored;  // character code of the first stored glyph
  int StoredCount;  // glyphs stored
  int FirstDrawn;   // characters drawn: FirstDrawn .. LastDrawn
  int LastDrawn;
  bool FoldCase;  // 'a'..'z' drawn as 'A'..'Z'
  const char* Cells;
};

// 7 x 8 cells, advance 6 (the outline column overlaps the next character),
// glyphs '!' to '`', outlined, upper case only.
extern const sFont kFont6;
// 8 x 12 cells, advance 8, glyphs ' ' to code 128, no outline, both cases.
extern const sFont kFont8;
// 10 x 15 cells, advance 10, glyphs ' ' to '_', outlined, upper case only.
extern const sFont kFont10;

}  // namespace CameraLibrary
