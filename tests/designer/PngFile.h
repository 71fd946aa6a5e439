// A reader of the PNG files that the designer writes (8-bit RGB, no filter, deflated), for the
// tests: it checks every chunk's CRC, inflates the image data with zlib (which checks its
// Adler-32) and every length against the file, so that a wrong file fails a test rather than
// crash it.
#pragma once

#include "Bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pngfile {

inline std::uint32_t BigEndian(const std::vector<unsigned char> &bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Bit by bit, apart from the designer's table-driven one.
inline std::uint32_t Crc32(const unsigned char *data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The pixels row by row from the top, with the size; nothing when the file is not one.
inline std::vector<picture::Rgb> Pixels(const std::vector<unsigned char> &png, int &width,
                                        int &height) {
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) return {};
  std::vector<unsigned char> zlib;
  bool ended = false;
  std::size_t at = 8;
  while (!ended && at + 12 <= png.size()) {
    const std::uint32_t length = BigEndian(png, at);
    if (length > png.size() - at - 12) return {};
    if (Crc32(png.data() + at + 4, length + 4) != BigEndian(png, at + 8 + length)) return {};
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    if (type == "IHDR" && length == 13) {
      width = static_cast<int>(BigEndian(png, at + 8));
      height = static_cast<int>(BigEndian(png, at + 12));
      // 8 bits, RGB, deflate, no filter method beyond the default, no interlace.
      if (!std::equal(data + 8, data + 13, std::vector<unsigned char>{8, 2, 0, 0, 0}.begin()))
        return {};
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (!ended || zlib.size() < 6) return {};

  const std::size_t row = 1 + 3 * static_cast<std::size_t>(width);
  if (width <= 0 || height <= 0) return {};
  std::vector<unsigned char> raw(row * static_cast<std::size_t>(height) + 1);
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, zlib.data(), static_cast<uLong>(zlib.size())) != Z_OK)
    return {};
  raw.resize(size);
  if (raw.size() != row * static_cast<std::size_t>(height)) return {};
  std::vector<picture::Rgb> pixels;
  for (int y = 0; y < height; ++y) {
    const std::size_t start = static_cast<std::size_t>(y) * row;
    if (raw[start] != 0) return {}; // no filter
    for (int x = 0; x < width; ++x) {
      const std::size_t p = start + 1 + 3 * static_cast<std::size_t>(x);
      pixels.push_back({raw[p], raw[p + 1], raw[p + 2]});
    }
  }
  return pixels;
}

} // namespace pngfile
