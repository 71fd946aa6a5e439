// Writing of a bitmap as a PNG file (8-bit RGB), so that a person can look at a palette
// picture with any viewer.
#pragma once

#include "Bitmap.h"

#include <vector>

std::vector<unsigned char> EncodePng(const TBitmap &bitmap);
