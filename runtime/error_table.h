// The error table: each run-time error's name, number and text, and the other texts of the
// report and the run, each written once; the enum, the codes and the lookup are made from it.
// It fails to compile when two rows share a code or a row is out of order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tastpatch::runtime {

// A row is NUMBERED(name, number, text), in the order of the numbers. A class-0 error code
// (class in the high byte, number in the low) is looked up as class 0x10.
// clang-format off
#define TASTPATCH_NUMBERED_ERRORS(NUMBERED)                                    \
  NUMBERED(kSyntaxError,                   2, "Syntax error")                  \
  NUMBERED(kReturnWithoutGosub,            3, "RETURN without GOSUB")          \
  NUMBERED(kOutOfData,                     4, "Out of DATA")                   \
  NUMBERED(kIllegalFunctionCall,           5, "Illegal function call")         \
  NUMBERED(kOverflow,                      6, "Overflow")                      \
  NUMBERED(kOutOfMemory,                   7, "Out of memory")                 \
  NUMBERED(kSubscriptOutOfRange,           9, "Subscript out of range")        \
  NUMBERED(kDuplicateDefinition,          10, "Duplicate definition")          \
  NUMBERED(kDivisionByZero,               11, "Division by zero")              \
  NUMBERED(kTypeMismatch,                 13, "Type mismatch")                 \
  NUMBERED(kOutOfStringSpace,             14, "Out of string space")           \
  NUMBERED(kStringFormulaTooComplex,      16, "String formula too complex")    \
  NUMBERED(kNoResume,                     19, "No RESUME")                     \
  NUMBERED(kResumeWithoutError,           20, "RESUME without error")          \
  NUMBERED(kDeviceTimeout,                24, "Device timeout")                \
  NUMBERED(kDeviceFault,                  25, "Device fault")                  \
  NUMBERED(kOutOfPaper,                   27, "Out of paper")                  \
  NUMBERED(kVariableRequired,             40, "Variable required")             \
  NUMBERED(kFieldOverflow,                50, "FIELD overflow")                \
  NUMBERED(kInternalError,                51, "Internal error")                \
  NUMBERED(kBadFileNameOrNumber,          52, "Bad file name or number")       \
  NUMBERED(kFileNotFound,                 53, "File not found")                \
  NUMBERED(kBadFileMode,                  54, "Bad file mode")                 \
  NUMBERED(kFileAlreadyOpen,              55, "File already open")             \
  NUMBERED(kFieldStatementActive,         56, "FIELD statement active")        \
  NUMBERED(kDeviceIoError,                57, "Device I/O error")              \
  NUMBERED(kFileAlreadyExists,            58, "File already exists")           \
  NUMBERED(kBadRecordLength,              59, "Bad record length")             \
  NUMBERED(kDiskFull,                     61, "Disk full")                     \
  NUMBERED(kInputPastEndOfFile,           62, "Input past end of file")        \
  NUMBERED(kBadRecordNumber,              63, "Bad record number")             \
  NUMBERED(kBadFileName,                  64, "Bad file name")                 \
  NUMBERED(kTooManyFiles,                 67, "Too many files")                \
  NUMBERED(kDeviceUnavailable,            68, "Device unavailable")            \
  NUMBERED(kCommunicationBufferOverflow,  69, "Communication-buffer overflow") \
  NUMBERED(kPermissionDenied,             70, "Permission denied")             \
  NUMBERED(kDiskNotReady,                 71, "Disk not ready")                \
  NUMBERED(kDiskMediaError,               72, "Disk-media error")              \
  NUMBERED(kFeatureUnavailable,           73, "Feature unavailable")           \
  NUMBERED(kRenameAcrossDisks,            74, "Rename across disks")           \
  NUMBERED(kPathFileAccessError,          75, "Path/File access error")        \
  NUMBERED(kPathNotFound,                 76, "Path not found")                \
  NUMBERED(kFeatureRemoved,               80, "Feature removed")               \
  NUMBERED(kUnprintableError,            255, "Unprintable error")

// A row is MESSAGE(name, code, text), in the order of the codes, after the numbered rows:
// the report's fragments and the run's prompts (class 0x80), the text store's own failure.
#define TASTPATCH_MESSAGES(MESSAGE)                                            \
  MESSAGE(kRedoFromStartCode,  0x8001, "Redo from start")                      \
  MESSAGE(kInFragment,         0x8008, " in ")                                 \
  MESSAGE(kModuleFragment,     0x800B, "module ")                              \
  MESSAGE(kAtAddressFragment,  0x800C, " at address ")                         \
  MESSAGE(kBreakCode,          0x800D, "*Break*")                              \
  MESSAGE(kHitAnyKeyCode,      0x800E, "Hit any key to return to system")      \
  MESSAGE(kStringSpaceCorrupt, 0x9000, "String space corrupt")
// clang-format on

inline constexpr std::uint16_t kNumberedClass = 0x10;  // where class 0 numbers are filed

// The numbered errors; the services raise some of them.
enum class ErrorNumber : std::uint8_t {
#define TASTPATCH_ENUMERATOR(name, number, text) name = (number),
  TASTPATCH_NUMBERED_ERRORS(TASTPATCH_ENUMERATOR)
#undef TASTPATCH_ENUMERATOR
};

// The codes of the other rows.
#define TASTPATCH_MESSAGE_CODE(name, code, text) inline constexpr std::uint16_t name = (code);
TASTPATCH_MESSAGES(TASTPATCH_MESSAGE_CODE)
#undef TASTPATCH_MESSAGE_CODE

// The class-0 code that raising `number` gives.
[[nodiscard]] constexpr std::uint16_t error_code(ErrorNumber number) {
  return static_cast<std::uint16_t>(number);
}

struct ErrorTableRow {
  std::uint16_t code;
  std::string_view text;
};

inline constexpr auto kErrorTable = std::to_array<ErrorTableRow>({
#define TASTPATCH_NUMBERED_ROW(name, number, text) \
  {static_cast<std::uint16_t>((kNumberedClass << 8) | error_code(ErrorNumber::name)), (text)},
#define TASTPATCH_MESSAGE_ROW(name, code, text) {(code), (text)},
    TASTPATCH_NUMBERED_ERRORS(TASTPATCH_NUMBERED_ROW) TASTPATCH_MESSAGES(TASTPATCH_MESSAGE_ROW)
#undef TASTPATCH_NUMBERED_ROW
#undef TASTPATCH_MESSAGE_ROW
});

#undef TASTPATCH_NUMBERED_ERRORS
#undef TASTPATCH_MESSAGES

namespace detail {
[[nodiscard]] consteval bool each_code_has_one_row() {
  for (std::size_t i = 0; i < kErrorTable.size(); ++i) {
    for (std::size_t j = i + 1; j < kErrorTable.size(); ++j) {
      if (kErrorTable[i].code == kErrorTable[j].code) return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::each_code_has_one_row(), "two rows of the error table share a code");
// The lookup halves the table.
static_assert(std::ranges::is_sorted(kErrorTable, {}, &ErrorTableRow::code),
              "the error table's rows are out of the order of their codes");

// The table's text of `code`, a class-0 code being read as class 0x10; nothing when no row
// matches.
[[nodiscard]] constexpr std::optional<std::string_view> message_text(std::uint16_t code) {
  if ((code >> 8) == 0) code = static_cast<std::uint16_t>((kNumberedClass << 8) | code);
  const auto* row = std::ranges::lower_bound(kErrorTable, code, {}, &ErrorTableRow::code);
  if (row == kErrorTable.end() || row->code != code) return std::nullopt;
  return row->text;
}

// The text of `number`, which every number has: its row is made with it.
[[nodiscard]] consteval std::string_view error_text(ErrorNumber number) {
  return *message_text(error_code(number));
}

}  // namespace tastpatch::runtime
