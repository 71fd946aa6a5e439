// A picture of a component palette page as a designer shows it: a row of tabs with the pages'
// names, the selected page's component buttons with their pictures, and the hint of the first
// button as the pointer resting on it shows it.
#pragma once

#include "Bitmap.h"

#include <string>
#include <vector>

namespace picture {

struct PaletteButton {
  const Bitmap *icon = nullptr; // drawn as a plain placeholder when null
  std::string hint;
};

struct Point {
  int x, y;
};

// The colours of the picture: the system's 3D colours and the hint's.
inline constexpr Rgb ButtonFace = {0xC0, 0xC0, 0xC0};
inline constexpr Rgb ButtonHighlight = {0xFF, 0xFF, 0xFF};
inline constexpr Rgb ButtonShadow = {0x80, 0x80, 0x80};
inline constexpr Rgb DarkShadow = {0x00, 0x00, 0x00};
inline constexpr Rgb HintBackground = {0xFF, 0xFF, 0xE1};
inline constexpr Rgb Text = {0x00, 0x00, 0x00};

// Where the picture of the button at `index` begins: icons are placed at their full size,
// without scaling.
Point IconOrigin(std::size_t index);

// The pixels of an icon equal to its bottom-left pixel show the button face through them.
// `selected` indexes `pages`; `buttons` are the selected page's.
Image DrawPalette(const std::vector<std::string> &pages, std::size_t selected,
                  const std::vector<PaletteButton> &buttons);

} // namespace picture
