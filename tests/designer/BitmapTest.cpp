// The designer's picture library: the reader of palette pictures, on the component's own
// picture and on copies of it with one field spoilt (every bound must hold where size_t is 32
// bits, too), the packed form that a Windows resource section keeps, the PNG writer and the
// drawing of a palette page.
#include "Bitmap.h"
#include "PalettePicture.h"
#include "Png.h"
#include "PngFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace picture;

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
  const Bitmap bitmap = ReadBitmap(PalettePicture());
  EXPECT_EQ(bitmap.width, 28);
  EXPECT_EQ(bitmap.height, 28);
  EXPECT_EQ(bitmap.bitsPerPixel, 4);
  EXPECT_EQ(bitmap.colours.size(), 16u);
  EXPECT_EQ(bitmap.pixels.size(), 28u * 28u);
  // The background, silver, shows in the corners; the card's border is navy.
  EXPECT_EQ(bitmap.at(0, 27), (Rgb{0xC0, 0xC0, 0xC0}));
  EXPECT_EQ(bitmap.at(2, 3), (Rgb{0x00, 0x00, 0x80}));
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

// A resource section keeps the file less its 14-byte header; the file made of it again is the
// original, whose pixels start after the header and the colour table.
TEST(Bitmap, MakesTheFileOfAPackedBitmap) {
  const std::vector<unsigned char> file = PalettePicture();
  const std::vector<unsigned char> packed(file.begin() + 14, file.end());
  EXPECT_EQ(BitmapFile(packed), file);

  std::vector<unsigned char> eightColours = packed;
  PutU32(eightColours, 32, 8); // a table of 8 colours moves the pixels 32 bytes nearer
  const std::vector<unsigned char> made = BitmapFile(eightColours);
  EXPECT_EQ(made[10] | made[11] << 8, 14 + 40 + 8 * 4);

  for (std::size_t keep : {0u, 39u}) {
    SCOPED_TRACE(keep);
    EXPECT_THROW(BitmapFile({packed.data(), keep}), std::runtime_error);
  }
  std::vector<unsigned char> wrongSize = packed;
  PutU32(wrongSize, 0, 0xFFFFFFF0u);
  EXPECT_THROW(BitmapFile(wrongSize), std::runtime_error);
  std::vector<unsigned char> hugeTable = packed;
  PutU32(hugeTable, 32, 0x40000000u);
  EXPECT_THROW(BitmapFile(hugeTable), std::runtime_error);
}

TEST(Png, HoldsTheImagesPixelsRowByRow) {
  Image image(3, 2, {1, 2, 3});
  image.at(2, 0) = {200, 100, 50};
  image.at(0, 1) = {9, 8, 7};
  int width = 0, height = 0;
  EXPECT_EQ(pngfile::Pixels(EncodePng(image), width, height), image.pixels);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
}

// Larger than a deflate block of stored bytes (65,535), and deflated: a palette page, mostly
// of one colour, takes a small part of the bytes of its rows.
TEST(Png, LargeImageComesWholeAndDeflated) {
  Image image(200, 120, {0, 0, 0}); // 72,120 bytes of rows
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.at(x, y) = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
  int width = 0, height = 0;
  EXPECT_EQ(pngfile::Pixels(EncodePng(image), width, height), image.pixels);
  const Image plain(200, 82, {212, 208, 200});
  const std::vector<unsigned char> png = EncodePng(plain);
  EXPECT_EQ(pngfile::Pixels(png, width, height), plain.pixels);
  EXPECT_LT(png.size(), (1 + 3 * 200) * 82 / 20) << "the rows were not compressed";
}

class PalettePage : public ::testing::Test {
protected:
  const Bitmap icon = ReadBitmap(PalettePicture());
};

// The icon sits at its place at full size; where it has the colour of its bottom-left pixel,
// the button's face shows.
TEST_F(PalettePage, DrawsEachIconAtItsPlace) {
  const Image image = DrawPalette({"Lumenfold", "Other"}, 0, {{&icon, "Talvane"}, {&icon, "Two"}});
  for (std::size_t button = 0; button < 2; ++button) {
    SCOPED_TRACE(button);
    const Point origin = IconOrigin(button);
    ASSERT_LE(origin.x + icon.width, image.width);
    ASSERT_LE(origin.y + icon.height, image.height);
    const Rgb transparent = icon.at(0, icon.height - 1);
    int differences = 0;
    for (int y = 0; y < icon.height; ++y)
      for (int x = 0; x < icon.width; ++x) {
        const Rgb expected = icon.at(x, y) == transparent ? ButtonFace : icon.at(x, y);
        differences += !(image.at(origin.x + x, origin.y + y) == expected);
      }
    EXPECT_EQ(differences, 0);
  }
  // The second button starts where the first ends.
  EXPECT_GE(IconOrigin(1).x, IconOrigin(0).x + icon.width);
}

bool HasColourIn(const Image &image, Rgb colour, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (image.at(x, y) == colour) return true;
  return false;
}

// The tab names and the hint are text: a longer name makes a wider tab, and the hint's box
// holds dark pixels of its text.
TEST_F(PalettePage, SizesTabsAndHintToTheirText) {
  const Image shortName = DrawPalette({"Ab"}, 0, {{&icon, "T"}});
  const std::string longName(60, 'W');
  const Image longTab = DrawPalette({longName}, 0, {{&icon, "T"}});
  const Image longHint = DrawPalette({"Ab"}, 0, {{&icon, longName}});
  EXPECT_EQ(shortName.height, longTab.height);
  EXPECT_GT(longTab.width, shortName.width);
  EXPECT_GE(longTab.width, 60 * 5);
  EXPECT_GT(longHint.width, shortName.width);

  const Point origin = IconOrigin(0);
  EXPECT_TRUE(HasColourIn(longHint, HintBackground, origin.x, origin.y + icon.height,
                          longHint.width, longHint.height));
  EXPECT_TRUE(HasColourIn(longHint, Text, origin.x + icon.width, origin.y + icon.height,
                          longHint.width, longHint.height));
  // The tab row above the page holds the name's text.
  EXPECT_TRUE(HasColourIn(shortName, Text, 0, 0, shortName.width, origin.y - 8));
}

TEST_F(PalettePage, DrawsAPlaceholderForAClassWithoutAPicture) {
  const Image image = DrawPalette({"Page"}, 0, {{nullptr, "Bare"}});
  const Point origin = IconOrigin(0);
  EXPECT_TRUE(HasColourIn(image, ButtonHighlight, origin.x + 6, origin.y + 6, origin.x + 22,
                          origin.y + 22));
}

TEST_F(PalettePage, CutsALargePictureToTheButton) {
  Bitmap large;
  large.width = large.height = 300;
  large.bitsPerPixel = 8;
  large.colours = {{0, 0, 0}, {255, 0, 0}};
  large.pixels.assign(300 * 300, 1);
  large.pixels[299 * 300] = 0; // the transparent colour, in the bottom-left corner
  const Image image = DrawPalette({"Page"}, 0, {{&large, "Large"}, {&icon, "Next"}});
  const Point second = IconOrigin(1);
  EXPECT_EQ(image.at(second.x + 5, second.y + 5), icon.at(5, 5));
  EXPECT_LT(image.height, 120);
}

} // namespace
