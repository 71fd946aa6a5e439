// Colours and fonts as the framework names them.
#pragma once

#include <vcl/Property.h>
#include <vcl/SysUtils.h>

#include <cstdint>

// An RGB value (0x00BBGGRR) or, with the top bit set, one of the system's colours.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005u);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);

// A font as a form designs it. Height is negative for a character height in pixels, as
// the designer stores it ("-11"), positive for a cell height.
class TFont {
public:
  TProperty<String> Name{"MS Sans Serif"};
  TProperty<int> Height{-11};
  TProperty<TColor> Color{clWindowText};

  // The character height in pixels, whichever way Height gives it.
  int PixelHeight() const { return Height() < 0 ? -Height() : Height(); }
};
