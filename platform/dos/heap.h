// A first-fit heap over one fixed region, for operator new and delete of the DOS build:
// freed blocks go back on a free list kept in address order, and neighbours merge, so
// that allocating and freeing in a loop never runs out as a bump allocator would.
#pragma once

#include <cstddef>

namespace tastpatch::platform::dos {

// Takes [begin, end) as the heap; the start-up code calls it before any constructor.
void heap_init(void* begin, void* end);
// A block of at least size bytes, aligned to 4, or nullptr when no free block is as large.
[[nodiscard]] void* heap_allocate(std::size_t size);
// Gives back a block of heap_allocate; nullptr is ignored.
void heap_free(void* block);

// The free bytes, headers included, and the largest single free block.
struct HeapState {
  std::size_t free_bytes = 0;
  std::size_t largest_free = 0;
  std::size_t free_blocks = 0;
};
[[nodiscard]] HeapState heap_state();

}  // namespace tastpatch::platform::dos
