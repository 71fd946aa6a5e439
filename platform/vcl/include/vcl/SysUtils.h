// Strings, the base exception and the number conversions of the framework.
#pragma once

#include <vcl/Export.h>
#include <vcl/TObject.h>

#include <exception>
#include <string>

// The framework's 8-bit string.
using String = std::string;

class VCL_API Exception : public TObject, public std::exception {
public:
  explicit Exception(String Msg) : Message(std::move(Msg)) {}
  const char *what() const noexcept override { return Message.c_str(); }

  String Message;
};

VCL_API String IntToStr(int Value);

// Reads S as a 32-bit signed integer the way the framework's Val does: leading spaces are
// skipped, then an optional sign; a "$", "x" or "0x" prefix (either case of x) makes the
// digits hexadecimal, where the text denotes the 32-bit pattern ("$FFFFFFFF" is -1).
// Returns Default for an empty text, any other character (trailing blanks included) or a
// value out of range.
VCL_API int StrToIntDef(const String &S, int Default);
