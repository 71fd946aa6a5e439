/*
 * Decodes small indexed BMP pictures into colour indexes and turns them into RGB images. A picture
 * from a resource section first goes through BitmapFile, which puts a file header before it, and
 * then through ReadBitmap, which does the full checking; Image expands the result to one colour
 * per pixel. Data that fails a check ends in Fail, so a Bitmap that ReadBitmap returns is
 * complete.
 */
#include "Bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace picture {

namespace {
constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t InfoHeaderSize = 40;

// Reads least significant byte first whatever the machine's own order. Each byte is widened before
// the shift, since shifting an int by 24 could reach the sign bit. The caller must have checked
// that four bytes follow at.
std::uint32_t U32(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void PutU32(std::vector<unsigned char> &b, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
[[noreturn]] void Fail(const std::string &why) {
  throw std::runtime_error("not a usable bitmap: " + why);
}
} // namespace

Bitmap ReadBitmap(std::span<const unsigned char> b) {
  if (b.size() < FileHeaderSize + InfoHeaderSize || b[0] != 'B' || b[1] != 'M')
    Fail("no BMP header");
  const std::uint32_t pixelOffset = U32(b, 10);
  const std::uint32_t infoSize = U32(b, 14);
  // Each bound is checked as a remainder of the size, which cannot wrap where size_t is 32 bits.
  if (infoSize < InfoHeaderSize || infoSize > b.size() - FileHeaderSize)
    Fail("no BITMAPINFOHEADER");
  const auto width = static_cast<std::int32_t>(U32(b, 18));
  // Read as signed because a negative height marks rows stored from the top down.
  const auto height = static_cast<std::int32_t>(U32(b, 22));
  const int bits = U16(b, 28);
  if (U16(b, 26) != 1) Fail("more than one plane");
  if (U32(b, 30) != 0) Fail("compressed");
  if (bits != 1 && bits != 4 && bits != 8) Fail(std::to_string(bits) + " bits per pixel");
  if (width <= 0 || height == 0 || width > 4096 || height > 4096 || height < -4096)
    Fail("size out of range");

  // The range check above comes before this negation, so the lowest 32-bit value, which has no
  // positive counterpart, cannot get here. With both sides at most 4096, the sizes computed below
  // also fit in 32 bits.
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height < 0 ? -height : height;
  bitmap.bitsPerPixel = bits;
  std::uint32_t colours = U32(b, 46);
  // Zero stands for a full table: 16 colours at 4 bits per pixel.
  if (colours == 0) colours = 1u << bits;
  if (colours > (1u << bits)) Fail("colour table too large");
  const std::size_t tableAt = FileHeaderSize + infoSize;
  if (std::size_t{4} * colours > b.size() - tableAt) Fail("colour table cut short");
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::size_t at = tableAt + std::size_t{4} * i;
    // The file stores blue, green, red and a fourth byte that is skipped.
    bitmap.colours.push_back({b[at + 2], b[at + 1], b[at]});
  }

  const auto columns = static_cast<std::size_t>(bitmap.width);
  const auto rows = static_cast<std::size_t>(bitmap.height);
  const auto pixelBits = static_cast<std::size_t>(bits);
  // Rows are padded to a multiple of four bytes: 25 pixels of 4 bits are 100 bits, and (100 + 31)
  // / 32 * 4 gives 16 bytes.
  const std::size_t rowBytes = (columns * pixelBits + 31) / 32 * 4;
  if (pixelOffset > b.size() || rowBytes * rows > b.size() - pixelOffset) Fail("pixels cut short");
  bitmap.pixels.resize(columns * rows);
  const unsigned mask = (1u << bits) - 1;
  for (std::size_t y = 0; y < rows; ++y) {
    // Rows are stored bottom-up unless the height is negative.
    const std::size_t stored = height < 0 ? y : rows - 1 - y;
    const std::size_t row = pixelOffset + rowBytes * stored;
    for (std::size_t x = 0; x < columns; ++x) {
      const std::size_t bit = x * pixelBits;
      const unsigned byte = b[row + bit / 8];
      // The leftmost pixel is in the highest bits. At 4 bits per pixel, x = 0 shifts by 4 and x =
      // 1 by 0.
      const unsigned index = (byte >> (8 - pixelBits - bit % 8)) & mask;
      // Bitmap::at looks colours up without a check and relies on this one.
      if (index >= colours) Fail("pixel outside the colour table");
      bitmap.pixels[y * columns + x] = static_cast<std::uint8_t>(index);
    }
  }
  return bitmap;
}

std::vector<unsigned char> BitmapFile(std::span<const unsigned char> packed) {
  if (packed.size() < InfoHeaderSize) Fail("no BITMAPINFOHEADER");
  const std::uint32_t infoSize = U32(packed, 0);
  if (infoSize < InfoHeaderSize || infoSize > packed.size()) Fail("no BITMAPINFOHEADER");
  const unsigned bits = U16(packed, 14);
  std::uint32_t colours = U32(packed, 32);
  // The limit on bits keeps the shift defined; deeper pictures are left for ReadBitmap to refuse.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  // Checked in full by ReadBitmap; here only so far that the offset cannot wrap.
  if (colours > 256) Fail("colour table too large");
  // A BMP file gives its size and the pixels' offset in 32 bits.
  if (packed.size() > UINT32_MAX - FileHeaderSize - std::size_t{4} * 256) Fail("too large");

  std::vector<unsigned char> file(FileHeaderSize + packed.size());
  file[0] = 'B';
  file[1] = 'M';
  PutU32(file, 2, static_cast<std::uint32_t>(file.size()));
  // A 40-byte header with 16 colours puts the pixels at 14 + 40 + 64 = 118.
  PutU32(file, 10,
         static_cast<std::uint32_t>(FileHeaderSize + infoSize + std::size_t{4} * colours));
  std::copy(packed.begin(), packed.end(), file.begin() + FileHeaderSize);
  return file;
}

Image::Image(int width, int height, Rgb fill)
    : width(width), height(height),
      pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

Image::Image(const Bitmap &bitmap) : Image(bitmap.width, bitmap.height, {0, 0, 0}) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      at(x, y) = bitmap.at(x, y);
}

} // namespace picture
