#include <vcl/TStrings.h>

void TStrings::Add(const String &Line) {
  apply_([this, Line] {
    lines_.push_back(Line);
    listener_.Added(Count() - 1);
  });
}

void TStrings::Clear() {
  apply_([this] {
    lines_.clear();
    listener_.Cleared();
  });
}

const String &TStrings::Strings(int Index) const {
  if (Index < 0 || Index >= Count())
    throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
  return lines_[static_cast<std::size_t>(Index)];
}

String TStrings::Text() const {
  String text;
  for (const String &line : lines_)
    text += line + "\n";
  return text;
}
