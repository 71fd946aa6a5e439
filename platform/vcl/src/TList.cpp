#include <vcl/SysUtils.h>
#include <vcl/TList.h>

#include <algorithm>

int TList::Add(TObject *Item) {
  items_.push_back(Item);
  return Count() - 1;
}

void TList::Delete(int Index) {
  CheckIndex(Index);
  items_.erase(items_.begin() + Index);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count() || NewCapacity > MaxListSize)
    throw Exception("List capacity out of bounds (" + IntToStr(NewCapacity) + ")");
  const auto wanted = static_cast<std::size_t>(NewCapacity);
  if (wanted > items_.capacity()) {
    items_.reserve(wanted);
  } else if (wanted < items_.capacity()) {
    // A vector gives back storage only by moving to one of the size asked for.
    std::vector<TObject *> smaller;
    smaller.reserve(wanted);
    smaller.assign(items_.begin(), items_.end());
    items_.swap(smaller);
  }
}

void TList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count())
    throw Exception("List index out of bounds (" + IntToStr(Index) + ")");
}

int TList::IndexOf(const TObject *Item) const {
  auto found = std::find(items_.begin(), items_.end(), Item);
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

int TList::Remove(const TObject *Item) {
  int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}
