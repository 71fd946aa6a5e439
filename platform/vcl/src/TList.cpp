/*
 * A list of object pointers over a vector, with int indexes and an exception for an index or
 * capacity out of range. Removing an item drops the pointer and leaves the object alive.
 */
#include <vcl/SysUtils.h>
#include <vcl/TList.h>

#include <algorithm>

int TList::Add(TObject *item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TList::SetCapacity(int capacity) {
  // Count() is at least 0, so this also stops a negative capacity before the unsigned cast.
  if (capacity < Count() || capacity > MaxListSize)
    throw Exception("List capacity out of bounds (" + IntToStr(capacity) + ")");
  const auto wanted = static_cast<std::size_t>(capacity);
  if (wanted > items_.capacity()) {
    items_.reserve(wanted);
  } else if (wanted < items_.capacity()) {
    // A vector gives back storage only by moving to one of the size asked for.
    std::vector<TObject *> smaller;
    smaller.reserve(wanted);
    smaller.assign(items_.begin(), items_.end());
    // The larger storage is now in the local vector and is freed with it.
    items_.swap(smaller);
  }
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw Exception("List index out of bounds (" + IntToStr(index) + ")");
}

int TList::IndexOf(const TObject *item) const {
  auto found = std::find(items_.begin(), items_.end(), item);
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

// Drops the first match only and returns its former index, or -1.
int TList::Remove(const TObject *item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}
