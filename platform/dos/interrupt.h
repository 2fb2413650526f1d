// The one asm statement that raises a software interrupt with the registers of a call, and the
// packing of their bytes: what the typed calls are written with, in dos_calls.cc and in the test
// programs' tests/dos/test_calls.cc. Only those two include it.
#pragma once

#include <cstdint>

#include "platform/dos/dos_calls.h"

namespace tastpatch::platform::dos::calls {
// Each file's own, as its helpers in an unnamed namespace of its own would be: the compiler is
// then free in how it calls them. With outside linkage TASTPATC.EXE grew by 36 bytes.
namespace {

enum class Flag { kCarry, kZero };

// One software interrupt with every general register in and out; the result is the flag
// asked for (one only: each takes a register). BP is kept around the call because some
// BIOSes change it; segment registers are the caller's business.
template <std::uint8_t kVector, Flag kFlag = Flag::kCarry>
bool interrupt(Registers& r) {
  bool flag = false;
  if constexpr (kFlag == Flag::kCarry) {
    asm volatile("pushw %%bp\n\tint %[vector]\n\tpopw %%bp"
                 : "=@ccc"(flag), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 : [vector] "i"(kVector)
                 : "memory");
  } else {
    asm volatile("pushw %%bp\n\tint %[vector]\n\tpopw %%bp"
                 : "=@ccz"(flag), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 : [vector] "i"(kVector)
                 : "memory");
  }
  return flag;
}

// INT 21h; a set carry flag leaves the error code in AX.
DosError dos_call(Registers& r) {
  return interrupt<0x21>(r) ? static_cast<DosError>(r.ax) : DosError::kNone;
}

Registers dos_call_with_ah(std::uint8_t ah, std::uint8_t al = 0) {
  Registers r{.ax = static_cast<std::uint16_t>(ah << 8 | al)};
  (void)dos_call(r);
  return r;
}

std::uint16_t offset_of(const void* p) {
  // The small model keeps every object of the program below 64 KiB in DS.
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <typename T>
RawResult<T> value_or_error(DosError error, T value) {
  return error == DosError::kNone ? RawResult<T>::success(value) : RawResult<T>::failure(error);
}

Registers bios_video(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
  Registers r{.ax = ax, .bx = bx, .cx = cx, .dx = dx};
  (void)interrupt<0x10>(r);
  return r;
}

std::uint16_t word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high << 8 | low);
}
std::uint8_t high_byte(std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); }
std::uint8_t low_byte(std::uint16_t w) { return static_cast<std::uint8_t>(w & 0xFF); }

}  // namespace
}  // namespace tastpatch::platform::dos::calls
