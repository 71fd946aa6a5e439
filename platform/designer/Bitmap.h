// Reading of uncompressed Windows BMP files with a colour table (1, 4 or 8 bits per pixel),
// as palette pictures are stored, and the RGB images that the designer draws and writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

struct Rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::vector<Rgb> colours;         // the colour table
  std::vector<std::uint8_t> pixels; // colour indexes, row by row from the top
  Rgb at(int x, int y) const {
    return colours[pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)]];
  }
};

// Raises std::runtime_error, naming what is wrong, for anything else.
Bitmap ReadBitmap(std::span<const unsigned char> bytes);

// A BMP file made of a packed bitmap as a module's resource section keeps it (the info header,
// the colour table and the pixels, without the file header). Raises std::runtime_error when
// the bytes cannot be one.
std::vector<unsigned char> BitmapFile(std::span<const unsigned char> packed);

struct Image {
  Image() = default;
  Image(int width, int height, Rgb fill);
  explicit Image(const Bitmap &bitmap);

  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels; // row by row from the top

  Rgb &at(int x, int y) { return pixels[index(x, y)]; }
  const Rgb &at(int x, int y) const { return pixels[index(x, y)]; }

private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
};

} // namespace picture
