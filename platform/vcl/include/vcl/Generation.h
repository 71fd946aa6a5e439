// The two generations of the framework's run time are built from the same sources; CMake
// sets VCL_GENERATION to 40 (the newer, vcl40) or 30 (the older, vcl30).
#pragma once

#include <vcl/WinTypes.h>

#include <cstdint>

#ifndef VCL_GENERATION
#error "VCL_GENERATION must be defined by the build (30 or 40)"
#endif

namespace vcl_generation_detail {
template <int Generation> struct WindowHandleParam {
  using type = HWND;
  static constexpr const char *name = "HWND";
  static type from(HWND h) { return h; }
};

// The older run time hands window handles to event handlers as a plain Integer holding the
// handle's 32-bit value.
template <> struct WindowHandleParam<30> {
  using type = int;
  static constexpr const char *name = "Integer";
  static type from(HWND h) {
    return static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)));
  }
};
} // namespace vcl_generation_detail

// The type of a window-handle parameter of an event, as this generation declares it.
using TEventWindowHandle = vcl_generation_detail::WindowHandleParam<VCL_GENERATION>::type;

// Its type name as a designer shows it.
inline constexpr const char *EventWindowHandleTypeName =
    vcl_generation_detail::WindowHandleParam<VCL_GENERATION>::name;

inline TEventWindowHandle ToEventWindowHandle(HWND h) {
  return vcl_generation_detail::WindowHandleParam<VCL_GENERATION>::from(h);
}
