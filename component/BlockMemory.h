// Where the blocks that a list's TUserData objects live in come from.
#pragma once

#include <cstddef>

namespace userblocks {

// A block's memory and the heap it goes back to: a block made by one module may be freed by
// another's code, so each block carries its heap rather than each module keeping one.
struct BlockMemory {
  void *memory = nullptr;
  void *heap = nullptr; // null where blocks come from operator new
};

// size bytes at the default alignment of new; throws std::bad_alloc.
BlockMemory AllocateBlock(std::size_t size);
void FreeBlock(const BlockMemory &block) noexcept;

} // namespace userblocks
