/*
 * Hands out memory from one region through a single free list. heap_init makes the region one free
 * block and must come before the first allocation, which would otherwise find the list empty.
 * heap_allocate cuts blocks from the list, and heap_free learns their length from the size stored
 * just before the pointer.
 */
#include "platform/dos/heap.h"

#include <cstdint>

namespace tastpatch::platform::dos {
namespace {

// Every block starts with its size, header included; a free one also links to the next.
struct Block {
  std::size_t size;
  // Lies in the bytes the caller gets, so it is valid only while the block is free; no block may
  // therefore be smaller than kSmallest.
  Block* next;
};

constexpr std::size_t kAlignment = 4;
constexpr std::size_t kHeader = sizeof(std::size_t);
constexpr std::size_t kSmallest = sizeof(Block);

Block* free_list = nullptr;

std::size_t round_up(std::size_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }

char* end_of(Block* block) { return reinterpret_cast<char*>(block) + block->size; }

}  // namespace

void heap_init(void* begin, void* end) {
  const auto first = round_up(reinterpret_cast<std::uintptr_t>(begin));
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kAlignment - 1);
  free_list = nullptr;
  if (last <= first || last - first < kSmallest) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the heap's start, rounded up to a block
  free_list = reinterpret_cast<Block*>(first);
  free_list->size = last - first;
  free_list->next = nullptr;
}

void* heap_allocate(std::size_t size) {
  // Keeps the added header and the rounding from wrapping round to a small size.
  if (size > SIZE_MAX / 2) return nullptr;
  std::size_t needed = round_up(size + kHeader);
  if (needed < kSmallest) needed = kSmallest;
  for (Block** link = &free_list; *link != nullptr; link = &(*link)->next) {
    Block* block = *link;
    if (block->size < needed) continue;
    // With 4-byte sizes and pointers, a request for 10 needs 16. From a free block of 20 the 4
    // left could not hold a Block, so all 20 go out and the stored size stays 20.
    if (block->size - needed >= kSmallest) {
      // Split: the rest stays on the list in the block's place.
      auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + needed);
      rest->size = block->size - needed;
      rest->next = block->next;
      *link = rest;
      block->size = needed;
    } else {
      *link = block->next;
    }
    return reinterpret_cast<char*>(block) + kHeader;
  }
  return nullptr;
}

void heap_free(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = reinterpret_cast<Block*>(static_cast<char*>(pointer) - kHeader);
  Block* before = nullptr;
  Block* after = free_list;
  while (after != nullptr && after < block) {
    before = after;
    after = after->next;
  }
  block->next = after;
  // Joined with its successor first, the block then passes its combined size and link to the one
  // before, so a filled gap ends as one block.
  if (after != nullptr && end_of(block) == reinterpret_cast<char*>(after)) {
    block->size += after->size;
    block->next = after->next;
  }
  if (before == nullptr) {
    free_list = block;
  } else if (end_of(before) == reinterpret_cast<char*>(block)) {
    before->size += block->size;
    before->next = block->next;
  } else {
    before->next = block;
  }
}

HeapState heap_state() {
  HeapState state;
  for (Block* block = free_list; block != nullptr; block = block->next) {
    state.free_bytes += block->size;
    if (block->size > state.largest_free) state.largest_free = block->size;
    ++state.free_blocks;
  }
  return state;
}

}  // namespace tastpatch::platform::dos
