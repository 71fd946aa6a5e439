/*
 * Blocks come from global operator new, so their heap handle stays null.
 */
#include "../BlockMemory.h"

#include <new>

namespace userblocks {

BlockMemory AllocateBlock(std::size_t size) {
  return {::operator new(size), nullptr};
}

void FreeBlock(const BlockMemory &block) noexcept {
  ::operator delete(block.memory);
}

} // namespace userblocks
