// The designer's reader of palette pictures, on the component's own picture and on copies of
// it with one field spoilt. Every bound must hold where size_t is 32 bits, too.
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> PalettePicture() {
  std::ifstream file(PALETTE_BITMAP, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void PutU32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

std::string ErrorOf(const std::vector<unsigned char> &bytes) {
  try {
    ReadBitmap(bytes);
  } catch (const std::runtime_error &error) {
    return error.what();
  }
  return "(read)";
}

TEST(Bitmap, ReadsThePalettePicture) {
  const TBitmap bitmap = ReadBitmap(PalettePicture());
  EXPECT_EQ(bitmap.Width, 28);
  EXPECT_EQ(bitmap.Height, 28);
  EXPECT_EQ(bitmap.BitsPerPixel, 4);
  EXPECT_EQ(bitmap.Colours.size(), 16u);
  EXPECT_EQ(bitmap.Pixels.size(), 28u * 28u);
  // The background, silver, shows in the corners; the card's border is navy.
  EXPECT_EQ(bitmap.At(0, 27), (TRgb{0xC0, 0xC0, 0xC0}));
  EXPECT_EQ(bitmap.At(2, 3), (TRgb{0x00, 0x00, 0x80}));
}

struct TSpoilt {
  const char *What;
  std::size_t At; // where a 32-bit field is overwritten
  std::uint32_t Value;
  std::size_t Keep; // bytes kept of the file; 0 keeps all
  const char *Error;
};

const TSpoilt Cases[] = {
    {"not BM", 0, 0x00004142, 0, "no BMP header"},
    {"short of the headers", 0, 0x00004D42, 40, "no BMP header"},
    {"small info header", 14, 12, 0, "no BITMAPINFOHEADER"},
    {"info header past the end", 14, 4000, 0, "no BITMAPINFOHEADER"},
    {"info header wrapping round", 14, 0xFFFFFFF6u, 0, "no BITMAPINFOHEADER"},
    {"two planes", 26, 0x00040002, 0, "more than one plane"},
    {"24 bits", 28, 24, 0, "24 bits per pixel"},
    {"compressed", 30, 2, 0, "compressed"},
    {"no width", 18, 0, 0, "size out of range"},
    {"too tall", 22, 5000, 0, "size out of range"},
    {"too large a colour table", 46, 17, 0, "colour table too large"},
    {"colour table cut short", 0, 0x00004D42, 100, "colour table cut short"},
    {"pixels cut short", 0, 0x00004D42, 500, "pixels cut short"},
    {"pixels past the end", 10, 400, 0, "pixels cut short"},
    {"pixels wrapping round", 10, 0xFFFFFFF0u, 0, "pixels cut short"},
    {"pixel outside the colour table", 46, 2, 0, "pixel outside the colour table"},
};

TEST(Bitmap, RefusesWhatItCannotReadSafely) {
  for (const TSpoilt &spoilt : Cases) {
    SCOPED_TRACE(spoilt.What);
    std::vector<unsigned char> bytes = PalettePicture();
    ASSERT_EQ(bytes.size(), 566u);
    PutU32(bytes, spoilt.At, spoilt.Value);
    if (spoilt.Keep) bytes.resize(spoilt.Keep);
    EXPECT_EQ(ErrorOf(bytes), std::string("not a usable bitmap: ") + spoilt.Error);
  }
}

} // namespace
