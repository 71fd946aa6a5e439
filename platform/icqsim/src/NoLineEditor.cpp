// The console without a line editor, where the build has no libedit (Windows, the -m32 build):
// it reads plain lines, after a prompt of its own (main.cpp).
#include "LineEditor.h"

namespace icqsim {

struct LineEditor::Impl {};

bool LineEditor::Available() {
  return false;
}

LineEditor::LineEditor() = default;
LineEditor::~LineEditor() = default;

bool LineEditor::Start(const std::string &) {
  return false;
}

void LineEditor::Stop() {}

} // namespace icqsim
