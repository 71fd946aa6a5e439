/*
 * Builds a PNG file in memory. EncodePng lays the pixels out as rows of bytes, ZlibStored wraps
 * them in a zlib stream, and Chunk frames each part with its length and checksum. Numbers in the
 * PNG framing go out high byte first through PutU32, while the deflate block lengths are low byte
 * first.
 */
#include "Png.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace picture {

namespace {
std::uint32_t Crc32(const unsigned char *data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and exit lets a returned value be passed back in as `crc` to continue over
  // more data.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutU32(std::vector<unsigned char> &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

void Chunk(std::vector<unsigned char> &out, std::string_view type,
           const std::vector<unsigned char> &data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so it starts here.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks: palette pictures are tiny, and this
// needs no compression library.
std::vector<unsigned char> ZlibStored(const std::vector<unsigned char> &raw) {
  std::vector<unsigned char> z = {0x78, 0x01};
  std::size_t at = 0;
  // Testing at the end writes one final, empty block even for empty input. A block's length has 16
  // bits, so 70000 bytes become blocks of 65535 and 4465.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The length is followed by its complement: 4465 is 0x1171, written as 71 11 8E EE.
    z.push_back(static_cast<unsigned char>(n & 0xFF));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n & 0xFF));
    z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // The Adler-32 checksum that ends a zlib stream is taken over the raw bytes, not the block
  // headers.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutU32(z, b << 16 | a);
  return z;
}
} // namespace

std::vector<unsigned char> EncodePng(const Image &image) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < image.height; ++y) {
    // Each row starts with its own filter byte, so it takes 1 + 3 * width bytes.
    raw.push_back(0); // no filter
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = image.at(x, y);
      raw.insert(raw.end(), {c.red, c.green, c.blue});
    }
  }
  std::vector<unsigned char> header;
  PutU32(header, static_cast<std::uint32_t>(image.width));
  PutU32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", ZlibStored(raw));
  Chunk(png, "IEND", {});
  return png;
}

} // namespace picture
