#pragma once

#include <vcl/Export.h>

// The root of the framework's classes: destroyed through a base pointer.
class VCL_API TObject {
public:
  TObject() = default;
  TObject(const TObject &) = default;
  TObject &operator=(const TObject &) = default;
  TObject(TObject &&) = default;
  TObject &operator=(TObject &&) = default;
  virtual ~TObject();
};
