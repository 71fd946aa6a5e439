// Reading of uncompressed Windows BMP files with a colour table (1, 4 or 8 bits per pixel),
// as palette pictures are stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TRgb {
  std::uint8_t Red, Green, Blue;
  friend bool operator==(const TRgb &, const TRgb &) = default;
};

struct TBitmap {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;
  std::vector<TRgb> Colours;        // the colour table
  std::vector<std::uint8_t> Pixels; // colour indexes, row by row from the top
  TRgb At(int x, int y) const { return Colours[Pixels[static_cast<std::size_t>(y * Width + x)]]; }
};

// Raises std::runtime_error, naming what is wrong, for anything else.
TBitmap ReadBitmap(std::span<const unsigned char> bytes);
