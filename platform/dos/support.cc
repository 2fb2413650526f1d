#include "platform/dos/support.h"

#include <bits/functexcept.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/dos/dos_calls.h"
#include "platform/dos/heap.h"
#include "platform/process.h"

namespace tastpatch::platform::dos {

void abort_process(const char* why) {
  (void)calls::write_text(calls::kStandardError, why);
  (void)calls::write_text(calls::kStandardError, "\r\n");
  calls::exit_process(255);
}

namespace {

// Nothing unwinds to the run's frame here, so the allocation that fails calls its end.
RunBody* framed_run = nullptr;

// The run's own end of error 7 when a run is framed: its files closed, the break and
// critical-error handling given back. An allocation that fails again inside that end
// comes back here, and the end goes on with its next step.
[[noreturn]] void out_of_memory() {
  if (framed_run != nullptr) framed_run->out_of_memory();
  abort_process("out of memory");
}

}  // namespace

void frame_run(RunBody* run) { framed_run = run; }

}  // namespace tastpatch::platform::dos

using tastpatch::platform::dos::abort_process;
using tastpatch::platform::dos::heap_allocate;
using tastpatch::platform::dos::heap_free;
using tastpatch::platform::dos::out_of_memory;

// ---- The C library's memory and string functions ----

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    for (std::size_t i = n; i > 0; --i) to[i - 1] = from[i - 1];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// glibc's header declares the C++ overloads of memchr; this is the C one.
void* tastpatch_dos_memchr(const void* bytes, int value, std::size_t n) __asm__("memchr");
void* tastpatch_dos_memchr(const void* bytes, int value, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, SIZE_MAX); }

int strncmp(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

void abort() { abort_process("abnormal program termination"); }

void __assert_fail(const char* assertion, const char*, unsigned int, const char*) {
  abort_process(assertion);
}

// Static objects are never destroyed: the process ends with 4Ch.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;

void __cxa_pure_virtual() { abort_process("pure virtual function called"); }

// ---- 64-bit division, which i386 code calls out for ----

namespace {
std::uint64_t divide_unsigned(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
  if (d == 0) abort_process("integer divide by 0");
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = rest << 1 | ((n >> bit) & 1);
    if (rest >= d) {
      rest -= d;
      quotient |= std::uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

std::int64_t with_sign(std::uint64_t v, bool negative) {
  return static_cast<std::int64_t>(negative ? ~v + 1 : v);
}
}  // namespace

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return divide_unsigned(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t rest = 0;
  (void)divide_unsigned(n, d, &rest);
  return rest;
}

// Truncating: the quotient's sign is the operands' product's, the remainder's is n's.
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  return with_sign(divide_unsigned(magnitude(n), magnitude(d), nullptr), (n < 0) != (d < 0));
}

std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::uint64_t rest = 0;
  (void)divide_unsigned(magnitude(n), magnitude(d), &rest);
  return with_sign(rest, n < 0);
}

}  // extern "C"

// ---- operator new and delete over the heap ----

const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size) {
  void* block = heap_allocate(size == 0 ? 1 : size);
  if (block == nullptr) out_of_memory();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heap_allocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { heap_free(block); }
void operator delete[](void* block) noexcept { heap_free(block); }
void operator delete(void* block, std::size_t) noexcept { heap_free(block); }
void operator delete[](void* block, std::size_t) noexcept { heap_free(block); }

// ---- The library's throw points: without exceptions, each ends the run ----

namespace std {
void __throw_bad_exception() { abort_process("bad_exception"); }
void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { abort_process("bad_array_new_length"); }
void __throw_bad_cast() { abort_process("bad_cast"); }
void __throw_bad_typeid() { abort_process("bad_typeid"); }
void __throw_logic_error(const char* what) { abort_process(what); }
void __throw_domain_error(const char* what) { abort_process(what); }
void __throw_invalid_argument(const char* what) { abort_process(what); }
void __throw_length_error(const char* what) { abort_process(what); }
void __throw_out_of_range(const char* what) { abort_process(what); }
void __throw_out_of_range_fmt(const char* what, ...) { abort_process(what); }
void __throw_runtime_error(const char* what) { abort_process(what); }
void __throw_range_error(const char* what) { abort_process(what); }
void __throw_overflow_error(const char* what) { abort_process(what); }
void __throw_underflow_error(const char* what) { abort_process(what); }
void __throw_system_error(int) { abort_process("system_error"); }
void __throw_bad_function_call() { abort_process("bad_function_call"); }
}  // namespace std
