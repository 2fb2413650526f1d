// Room kept for the report of an allocation that fails: held from the start of the
// run and given back the first time memory runs out, so that the std::bad_alloc thrown
// then, and the unwinding to the report, still find what they need.
#pragma once

namespace tastpatch::platform::posix {

class MemoryReserve {
 public:
  MemoryReserve();
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  // False when not even the reserve could be had: nothing may be allocated then.
  [[nodiscard]] bool held() const;
};

}  // namespace tastpatch::platform::posix
