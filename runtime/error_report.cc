/*
 * Builds the report line for a run-time error from its code and the position in the code where it
 * arose. The message and the connecting words come from one table sorted by code, which
 * message_text searches by halving. report_text joins them with the module name and the address
 * into a ReportText, a buffer of fixed size that drops what no longer fits.
 */
#include "runtime/error_report.h"

#include <algorithm>
#include <array>

namespace tastpatch::runtime {
namespace {

// The text views a string literal, which lives as long as the program, so message_text can hand it
// out without a copy.
struct CatalogueRow {
  std::uint16_t code;
  std::string_view text;
};

constexpr std::uint16_t numbered(std::uint8_t number) { return (kNumberedClass << 8) | number; }
constexpr std::uint16_t message(std::uint8_t number) { return (kMessageClass << 8) | number; }

// The fragments carry their own spaces, so report_text adds none between the parts.
constexpr std::uint16_t kInFragment = message(8);
constexpr std::uint16_t kModuleFragment = message(11);
constexpr std::uint16_t kAtAddressFragment = message(12);

// The MessageCatalogue, ordered by code for the lookup.
constexpr auto kMessageCatalogue = std::to_array<CatalogueRow>({
    {numbered(2), "Syntax error"},
    {numbered(3), "RETURN without GOSUB"},
    {numbered(4), "Out of DATA"},
    {numbered(5), "Illegal function call"},
    {numbered(6), "Overflow"},
    {numbered(7), "Out of memory"},
    {numbered(9), "Subscript out of range"},
    {numbered(10), "Duplicate definition"},
    {numbered(11), "Division by zero"},
    {numbered(13), "Type mismatch"},
    {numbered(14), "Out of string space"},
    {numbered(16), "String formula too complex"},
    {numbered(19), "No RESUME"},
    {numbered(20), "RESUME without error"},
    {numbered(24), "Device timeout"},
    {numbered(25), "Device fault"},
    {numbered(27), "Out of paper"},
    {numbered(40), "Variable required"},
    {numbered(50), "FIELD overflow"},
    {numbered(51), "Internal error"},
    {numbered(52), "Bad file name or number"},
    {numbered(53), "File not found"},
    {numbered(54), "Bad file mode"},
    {numbered(55), "File already open"},
    {numbered(56), "FIELD statement active"},
    {numbered(57), "Device I/O error"},
    {numbered(58), "File already exists"},
    {numbered(59), "Bad record length"},
    {numbered(61), "Disk full"},
    {numbered(62), "Input past end of file"},
    {numbered(63), "Bad record number"},
    {numbered(64), "Bad file name"},
    {numbered(67), "Too many files"},
    {numbered(68), "Device unavailable"},
    {numbered(69), "Communication-buffer overflow"},
    {numbered(70), "Permission denied"},
    {numbered(71), "Disk not ready"},
    {numbered(72), "Disk-media error"},
    {numbered(73), "Feature unavailable"},
    {numbered(74), "Rename across disks"},
    {numbered(75), "Path/File access error"},
    {numbered(76), "Path not found"},
    {numbered(80), "Feature removed"},
    {numbered(255), "Unprintable error"},
    {kRedoFromStartCode, "Redo from start"},
    {kInFragment, " in "},
    {kModuleFragment, "module "},
    {kAtAddressFragment, " at address "},
    {kBreakCode, "*Break*"},
    {kHitAnyKeyCode, "Hit any key to return to system"},
    {kStringSpaceCorrupt, "String space corrupt"},
});

// The binary search depends on this order; a row put in the wrong place stops the build.
static_assert(std::ranges::is_sorted(kMessageCatalogue, {}, &CatalogueRow::code));

// Takes four bits at a time from the top and keeps leading zeros: 0x01AF gives 0, 1, A, F.
void append_hex4(ReportText& out, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.append(kDigits.substr((value >> shift) & 0xF, 1));
  }
}

}  // namespace

std::optional<std::string_view> message_text(std::uint16_t code) {
  // raise_error passes an ErrorNumber with an empty high byte, so 53 is moved into the numbered
  // class here and finds "File not found".
  if ((code >> 8) == 0) code = numbered(static_cast<std::uint8_t>(code));
  const auto* row = std::ranges::lower_bound(kMessageCatalogue, code, {}, &CatalogueRow::code);
  // For a code without a row the search stops at the next higher one, or at the end, which must be
  // ruled out before the row is read. Number 8, for example, stops at 9 and yields nothing.
  if (row == kMessageCatalogue.end() || row->code != code) return std::nullopt;
  return row->text;
}

void ReportText::append(std::string_view text) {
  // Cannot wrap below zero, because the count added to size_ is never more than the room left.
  const std::size_t room = bytes_.size() - size_;
  const std::size_t count = std::min(text.size(), room);
  std::copy_n(text.data(), count, bytes_.data() + size_);
  size_ += count;
}

ReportText report_text(std::uint16_t code, CodePosition position) {
  ReportText out;
  out.append("\r\n");
  // The fallback is evaluated even when the code has a row, so row 255 must stay in the table, as
  // must the three fragments read below without a check.
  out.append(message_text(code).value_or(*message_text(numbered(255))));
  out.append(*message_text(kInFragment));
  out.append(*message_text(kModuleFragment));
  out.append(kModuleName);
  out.append(*message_text(kAtAddressFragment));
  // Segment and offset appear as four digits each, for example 0012:01AF.
  append_hex4(out, position.segment);
  out.append(":");
  append_hex4(out, position.offset);
  out.append("\r\n");
  return out;
}

}  // namespace tastpatch::runtime
