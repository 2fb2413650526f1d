// The run-time error report: the one line that names an error from the error table and
// the place in the patch driver where it struck. Writing it and ending the run belong to
// the program's end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/error_table.h"

namespace tastpatch::runtime {

inline constexpr std::uint8_t kErrorExitCode = 255;
inline constexpr std::string_view kModuleName = "TORNAVEL";

// A place in the patch driver's code: one segment for the whole program, an
// offset for each call the driver makes.
struct CodePosition {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CodePosition&, const CodePosition&) = default;
};

// The bytes a report line has room for; error_report.cc fails to compile when the
// report of a row of the error table is longer.
inline constexpr std::size_t kReportRoom = 96;

// The report line, built in place: it is written when memory may have run out.
class ReportText {
 public:
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }
  void append(std::string_view text);

 private:
  std::array<char, kReportRoom> bytes_{};
  std::size_t size_ = 0;
};

// The report: CR LF, the text (or "Unprintable error"), " in module TORNAVEL
// at address SSSS:OOOO", CR LF.
[[nodiscard]] ReportText report_text(std::uint16_t code, CodePosition position);

}  // namespace tastpatch::runtime
