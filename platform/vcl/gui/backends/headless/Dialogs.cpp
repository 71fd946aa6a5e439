/*
 * Keeps the message boxes in one list, made on first use and shared by reader and clearer.
 */
#include "Widget.h"

namespace headless {

std::vector<TMessageBox> &MessageBoxRecord() {
  static std::vector<TMessageBox> record;
  return record;
}

const std::vector<TMessageBox> &MessageBoxes() {
  return MessageBoxRecord();
}

void ClearMessageBoxes() {
  MessageBoxRecord().clear();
}

} // namespace headless
