#pragma once

#include <vcl/Export.h>
#include <vcl/TObject.h>

#include <vector>

// A list of object references. It owns nothing: whoever put an object in frees it.
class VCL_API TList : public TObject {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Out-of-range indexes raise Exception("List index out of bounds (N)").
  TObject *Items(int Index) const {
    CheckIndex(Index);
    return items_[static_cast<std::size_t>(Index)];
  }
  TObject *operator[](int Index) const { return Items(Index); }

  // Returns the index of the new item.
  int Add(TObject *Item);
  void Delete(int Index);
  int IndexOf(const TObject *Item) const;
  // Removes the first reference to Item; returns its former index or -1.
  int Remove(const TObject *Item);
  // Empties the list; the storage it had stays for what is added next.
  void Clear() { items_.clear(); }

  // How many items the list holds room for before it grows again. Setting it makes room for
  // at least that many at once, so that filling a list of known length allocates once; a
  // capacity below Count or above MaxListSize raises
  // Exception("List capacity out of bounds (N)"). A smaller capacity gives back storage.
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int NewCapacity);
  static constexpr int MaxListSize = 0x7ffffff;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  void CheckIndex(int Index) const;

  std::vector<TObject *> items_;
};
