#include "runtime/error_report.h"

#include <algorithm>

namespace tastpatch::runtime {
namespace {

template <typename Out>
constexpr void append_hex4(Out& out, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.append(kDigits.substr((value >> shift) & 0xF, 1));
  }
}

// The report of `code` at `position`, piece by piece into `out`: the one layout that both
// the report and the check of its room below read.
template <typename Out>
constexpr void write_report(Out& out, std::uint16_t code, CodePosition position) {
  out.append("\r\n");
  out.append(message_text(code).value_or(error_text(ErrorNumber::kUnprintableError)));
  out.append(*message_text(kInFragment));
  out.append(*message_text(kModuleFragment));
  out.append(kModuleName);
  out.append(*message_text(kAtAddressFragment));
  append_hex4(out, position.segment);
  out.append(":");
  append_hex4(out, position.offset);
  out.append("\r\n");
}

// Counts what a report would hold.
struct ReportLength {
  std::size_t size = 0;
  constexpr void append(std::string_view text) { size += text.size(); }
};

// The longest report that any code gives: every code either has a row or is reported
// with the text of a row.
consteval std::size_t longest_report() {
  std::size_t longest = 0;
  for (const ErrorTableRow& row : kErrorTable) {
    ReportLength length;
    write_report(length, row.code, {0xFFFF, 0xFFFF});
    longest = std::max(longest, length.size);
  }
  return longest;
}
static_assert(longest_report() <= kReportRoom, "a report is longer than kReportRoom");

}  // namespace

void ReportText::append(std::string_view text) {
  // Cannot wrap below zero, because the count added to size_ is never more than the room left.
  const std::size_t room = bytes_.size() - size_;
  const std::size_t count = std::min(text.size(), room);
  std::copy_n(text.data(), count, bytes_.data() + size_);
  size_ += count;
}

ReportText report_text(std::uint16_t code, CodePosition position) {
  ReportText out;
  write_report(out, code, position);
  return out;
}

}  // namespace tastpatch::runtime
