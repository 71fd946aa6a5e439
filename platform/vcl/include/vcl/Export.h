// Marks what the framework's run-time library exports. CMake defines VCL_BUILDING while it
// builds the library itself.
#pragma once

#if defined(_WIN32)
#if defined(VCL_BUILDING)
#define VCL_API __declspec(dllexport)
#else
#define VCL_API __declspec(dllimport)
#endif
#else
#define VCL_API __attribute__((visibility("default")))
#endif
