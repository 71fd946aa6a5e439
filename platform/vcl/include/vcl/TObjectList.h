#pragma once

#include <vcl/TList.h>

// A list that owns its items: it deletes each one it holds when it is cleared, when Delete
// takes it out, and when the list itself is destroyed. It is a TList, so it can be passed
// where one is expected (the component's GetOnlineListDetails appends to it), and what it
// holds is freed with it. Through a TList & it behaves as a TList: an item that code takes out
// there (TList::Delete, TList::Remove, TList::Clear) is that code's to delete.
class TObjectList : public TList {
public:
  TObjectList() = default;
  TObjectList(const TObjectList &) = delete;
  TObjectList &operator=(const TObjectList &) = delete;
  ~TObjectList() override { Clear(); }

  // Deletes every item, then empties the list.
  void Clear() {
    for (TObject *item : *this)
      delete item;
    TList::Clear();
  }
  // Takes the item at index out of the list and deletes it.
  void Delete(int index) {
    TObject *item = Items(index);
    TList::Delete(index);
    delete item;
  }
  // Takes the item at index out of the list without deleting it: the caller owns it then.
  TObject *Extract(int index) {
    TObject *item = Items(index);
    TList::Delete(index);
    return item;
  }
};
