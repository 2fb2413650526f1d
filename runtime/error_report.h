// The run-time error report: the message catalogue and the one line that
// names an error and the place in the patch driver where it struck.
// Writing it and ending the run belong to the program's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tastpatch::runtime {

// Error codes: the class in the high byte, the number in the low byte.
inline constexpr std::uint16_t kNumberedClass = 0x10;  // where class 0 numbers are filed
inline constexpr std::uint16_t kMessageClass = 0x80;   // fragments and prompts
inline constexpr std::uint16_t kBreakCode = 0x800D;    // the reason of the break end
inline constexpr std::uint16_t kStringSpaceCorrupt = 0x9000;
inline constexpr std::uint16_t kRedoFromStartCode = 0x8001;
inline constexpr std::uint16_t kHitAnyKeyCode = 0x800E;

inline constexpr std::uint8_t kErrorExitCode = 255;
inline constexpr std::string_view kModuleName = "TORNAVEL";

// A place in the patch driver's code: one segment for the whole program, an
// offset for each call the driver makes.
struct CodePosition {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CodePosition&, const CodePosition&) = default;
};

// The catalogue text of `code`, a class-0 code being read as class 0x10;
// nothing when no row matches.
[[nodiscard]] std::optional<std::string_view> message_text(std::uint16_t code);

// The report line, built in place: it is written when memory may have run out.
class ReportText {
 public:
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }
  void append(std::string_view text);

 private:
  std::array<char, 96> bytes_{};  // the longest report is 73 bytes
  std::size_t size_ = 0;
};

// The report: CR LF, the text (or "Unprintable error"), " in module TORNAVEL
// at address SSSS:OOOO", CR LF.
[[nodiscard]] ReportText report_text(std::uint16_t code, CodePosition position);

}  // namespace tastpatch::runtime
