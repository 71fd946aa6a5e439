// A small fixed-width font (6 by 8 pixels a character, printable ASCII) for the text in the
// designer's pictures, so that drawing needs no font library.
#pragma once

#include "Bitmap.h"

#include <string_view>

namespace picture {

inline constexpr int GlyphWidth = 6; // five columns and a space
inline constexpr int GlyphHeight = 8;

int TextWidth(std::string_view text);

// Draws the text with its top left corner at (left, top); what falls outside the image and
// characters outside printable ASCII (drawn as '?') are safe.
void DrawText(Image &image, int left, int top, std::string_view text, Rgb colour);

} // namespace picture
