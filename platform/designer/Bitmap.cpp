#include "Bitmap.h"

#include <stdexcept>

namespace {
std::uint32_t U32(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
[[noreturn]] void Fail(const std::string &why) {
  throw std::runtime_error("not a usable bitmap: " + why);
}
} // namespace

TBitmap ReadBitmap(std::span<const unsigned char> b) {
  constexpr std::size_t fileHeader = 14;
  if (b.size() < fileHeader + 40 || b[0] != 'B' || b[1] != 'M') Fail("no BMP header");
  const std::uint32_t pixelOffset = U32(b, 10);
  const std::uint32_t infoSize = U32(b, 14);
  // Each bound is checked as a remainder of the size, which cannot wrap where size_t is 32 bits.
  if (infoSize < 40 || infoSize > b.size() - fileHeader) Fail("no BITMAPINFOHEADER");
  const auto width = static_cast<std::int32_t>(U32(b, 18));
  const auto height = static_cast<std::int32_t>(U32(b, 22));
  const int bits = U16(b, 28);
  if (U16(b, 26) != 1) Fail("more than one plane");
  if (U32(b, 30) != 0) Fail("compressed");
  if (bits != 1 && bits != 4 && bits != 8) Fail(std::to_string(bits) + " bits per pixel");
  if (width <= 0 || height == 0 || width > 4096 || height > 4096 || height < -4096)
    Fail("size out of range");

  TBitmap bitmap;
  bitmap.Width = width;
  bitmap.Height = height < 0 ? -height : height;
  bitmap.BitsPerPixel = bits;
  std::uint32_t colours = U32(b, 46);
  if (colours == 0) colours = 1u << bits;
  if (colours > (1u << bits)) Fail("colour table too large");
  const std::size_t tableAt = fileHeader + infoSize;
  if (4 * colours > b.size() - tableAt) Fail("colour table cut short");
  for (std::uint32_t i = 0; i < colours; ++i) {
    std::size_t at = tableAt + 4 * i;
    bitmap.Colours.push_back({b[at + 2], b[at + 1], b[at]});
  }

  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  if (pixelOffset > b.size() || rowBytes * bitmap.Height > b.size() - pixelOffset)
    Fail("pixels cut short");
  bitmap.Pixels.resize(static_cast<std::size_t>(bitmap.Width) * bitmap.Height);
  for (int y = 0; y < bitmap.Height; ++y) {
    // Rows are stored bottom-up unless the height is negative.
    const int stored = height < 0 ? y : bitmap.Height - 1 - y;
    const std::size_t row = pixelOffset + rowBytes * static_cast<std::size_t>(stored);
    for (int x = 0; x < width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      const unsigned byte = b[row + bit / 8];
      const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      if (index >= colours) Fail("pixel outside the colour table");
      bitmap.Pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(index);
    }
  }
  return bitmap;
}
