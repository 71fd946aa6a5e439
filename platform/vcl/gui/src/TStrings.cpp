/*
 * Changes the lines and tells the listener in one step, run through apply_.
 */
#include <vcl/TStrings.h>

void TStrings::Add(const String &line) {
  // line is copied, as the change may run after the caller's string is gone.
  apply_([this, line] {
    lines_.push_back(line);
    listener_.Added(Count() - 1);
  });
}

void TStrings::Clear() {
  apply_([this] {
    lines_.clear();
    listener_.Cleared();
  });
}

const String &TStrings::Strings(int index) const {
  if (index < 0 || index >= Count())
    throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  return lines_[static_cast<std::size_t>(index)];
}

String TStrings::Text() const {
  String text;
  for (const String &line : lines_)
    text += line + "\n";
  return text;
}
