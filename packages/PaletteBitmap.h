// The palette picture of TTalvane (TTALVANE.bmp), compiled into each package.
#pragma once

#include <cstddef>

extern const unsigned char PaletteBitmap[];
extern const std::size_t PaletteBitmapSize;
