#pragma once

#include <vcl/Export.h>
#include <vcl/TObject.h>

#include <vector>

// A list of object references. It owns nothing: whoever put an object in frees it.
class VCL_API TList : public TObject {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Out-of-range indexes raise Exception("List index out of bounds (N)").
  TObject *Items(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)];
  }
  TObject *operator[](int index) const { return Items(index); }

  // Returns the index of the new item.
  int Add(TObject *item);
  void Delete(int index);
  int IndexOf(const TObject *item) const;
  // Removes the first reference to item; returns its former index or -1.
  int Remove(const TObject *item);
  // Empties the list; the storage it had stays for what is added next.
  void Clear() { items_.clear(); }

  // How many items the list holds room for before it grows again. Setting it makes room for
  // at least that many at once, so that filling a list of known length allocates once; a
  // capacity below Count or above MaxListSize raises
  // Exception("List capacity out of bounds (N)"). A smaller capacity gives back storage.
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int capacity);
  static constexpr int MaxListSize = 0x7ffffff;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  void CheckIndex(int index) const;

  std::vector<TObject *> items_;
};
