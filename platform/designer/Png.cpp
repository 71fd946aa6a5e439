/*
 * Builds a PNG in memory: the signature, then the header, image data and end chunks. The rows are
 * gathered raw and deflated as one zlib stream before being framed.
 */
#include "Png.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace picture {

namespace {

// PNG integers are big-endian: the shifts 24, 16, 8 and 0 turn 320 into 00 00 01 40.
void PutU32(std::vector<unsigned char> &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

void Chunk(std::vector<unsigned char> &out, std::string_view type,
           const std::vector<unsigned char> &data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so its range starts here.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<std::uint32_t>(crc));
}

// The image data as a zlib stream, deflated at the best compression.
std::vector<unsigned char> Deflated(const std::vector<unsigned char> &raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> z(size);
  if (compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
      Z_OK)
    throw std::runtime_error("the picture could not be compressed");
  // compressBound gave only an upper limit; compress2 has set size to the bytes written, and the
  // unused tail must not reach the chunk.
  z.resize(size);
  return z;
}

} // namespace

std::vector<unsigned char> EncodePng(const Image &image) {
  // Each row takes 1 + 3 * width bytes, so 7 for a width of 2.
  std::vector<unsigned char> raw;
  for (int y = 0; y < image.height; ++y) {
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
  Chunk(png, "IDAT", Deflated(raw));
  Chunk(png, "IEND", {});
  return png;
}

} // namespace picture
