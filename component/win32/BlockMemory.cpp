// The blocks come from a heap of their own, made with its first MiB committed, which Wine's
// heap never gives back (the system's heap has thresholds of its own). The CRT heap gives its
// pages back as soon as the block at its end is freed, so a list of a thousand users, made
// and freed again and again, made the system zero some 45 fresh pages for each: about a third
// of the list's conversion under Wine. Here the blocks of a list of up to some 2,500 users
// reuse the same pages; what a longer list takes past them is given back as before. The heap
// lasts as long as the process, since an object may be freed at any time, by any module.
#include "../BlockMemory.h"

#include <windows.h>

#include <new>

namespace userblocks {

namespace {

constexpr SIZE_T kKeptCommitted = 1u << 20;

HANDLE BlockHeap() {
  static const HANDLE heap = [] {
    const HANDLE own = HeapCreate(0, kKeptCommitted, 0);
    return own ? own : GetProcessHeap();
  }();
  return heap;
}

} // namespace

BlockMemory AllocateBlock(std::size_t size) {
  const HANDLE heap = BlockHeap();
  void *memory = HeapAlloc(heap, 0, size);
  if (!memory) throw std::bad_alloc();
  return {memory, heap};
}

void FreeBlock(const BlockMemory &block) noexcept {
  HeapFree(block.heap, 0, block.memory);
}

} // namespace userblocks
