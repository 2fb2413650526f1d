#include "platform/posix/memory_reserve.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tastpatch::platform::posix {
namespace {

// Enough for the exception object and what the unwinding may ask for.
constexpr std::size_t kReserveBytes = std::size_t{64} * 1024;

// Process-wide as the new-handler that gives it back is.
void* g_reserve = nullptr;

// Called by operator new when it finds no memory: frees the reserve once and fails
// the allocation, so that the throw finds room; afterwards allocations fail plainly.
void give_back_reserve() {
  std::set_new_handler(nullptr);
  std::free(g_reserve);
  g_reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() {
  if (g_reserve != nullptr) return;
  g_reserve = std::malloc(kReserveBytes);
  if (g_reserve != nullptr) std::set_new_handler(give_back_reserve);
}

MemoryReserve::~MemoryReserve() {
  if (std::get_new_handler() == give_back_reserve) std::set_new_handler(nullptr);
  std::free(g_reserve);
  g_reserve = nullptr;
}

bool MemoryReserve::held() const { return g_reserve != nullptr; }

}  // namespace tastpatch::platform::posix
