// Writing of an image as a PNG file (8-bit RGB), so that a person can look at a palette
// picture with any viewer.
#pragma once

#include "Bitmap.h"

#include <vector>

namespace picture {

std::vector<unsigned char> EncodePng(const Image &image);

} // namespace picture
