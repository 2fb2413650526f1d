/*
 * Checks the error texts, the rows of the error table and the finished report against strings
 * written out here. The two lists serve both directions: the lookup tests go from each entry to
 * message_text, and the table test goes from the rows back to the entries, so a text missing on
 * either side fails. The report test then compares whole lines, which also covers the order of the
 * pieces and the form of the address.
 */
#include "runtime/error_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tastpatch::runtime {
namespace {

// The texts as the program must write them, byte for byte. They are written out here
// rather than read from the error table, so that a text changed there fails; the numbers
// and codes are the table's own names.
const std::vector<std::pair<ErrorNumber, std::string>> kNumberedTexts = {
    // clang-format off
    {ErrorNumber::kSyntaxError,                  "Syntax error"},
    {ErrorNumber::kReturnWithoutGosub,           "RETURN without GOSUB"},
    {ErrorNumber::kOutOfData,                    "Out of DATA"},
    {ErrorNumber::kIllegalFunctionCall,          "Illegal function call"},
    {ErrorNumber::kOverflow,                     "Overflow"},
    {ErrorNumber::kOutOfMemory,                  "Out of memory"},
    {ErrorNumber::kSubscriptOutOfRange,          "Subscript out of range"},
    {ErrorNumber::kDuplicateDefinition,          "Duplicate definition"},
    {ErrorNumber::kDivisionByZero,               "Division by zero"},
    {ErrorNumber::kTypeMismatch,                 "Type mismatch"},
    {ErrorNumber::kOutOfStringSpace,             "Out of string space"},
    {ErrorNumber::kStringFormulaTooComplex,      "String formula too complex"},
    {ErrorNumber::kNoResume,                     "No RESUME"},
    {ErrorNumber::kResumeWithoutError,           "RESUME without error"},
    {ErrorNumber::kDeviceTimeout,                "Device timeout"},
    {ErrorNumber::kDeviceFault,                  "Device fault"},
    {ErrorNumber::kOutOfPaper,                   "Out of paper"},
    {ErrorNumber::kVariableRequired,             "Variable required"},
    {ErrorNumber::kFieldOverflow,                "FIELD overflow"},
    {ErrorNumber::kInternalError,                "Internal error"},
    {ErrorNumber::kBadFileNameOrNumber,          "Bad file name or number"},
    {ErrorNumber::kFileNotFound,                 "File not found"},
    {ErrorNumber::kBadFileMode,                  "Bad file mode"},
    {ErrorNumber::kFileAlreadyOpen,              "File already open"},
    {ErrorNumber::kFieldStatementActive,         "FIELD statement active"},
    {ErrorNumber::kDeviceIoError,                "Device I/O error"},
    {ErrorNumber::kFileAlreadyExists,            "File already exists"},
    {ErrorNumber::kBadRecordLength,              "Bad record length"},
    {ErrorNumber::kDiskFull,                     "Disk full"},
    {ErrorNumber::kInputPastEndOfFile,           "Input past end of file"},
    {ErrorNumber::kBadRecordNumber,              "Bad record number"},
    {ErrorNumber::kBadFileName,                  "Bad file name"},
    {ErrorNumber::kTooManyFiles,                 "Too many files"},
    {ErrorNumber::kDeviceUnavailable,            "Device unavailable"},
    {ErrorNumber::kCommunicationBufferOverflow,  "Communication-buffer overflow"},
    {ErrorNumber::kPermissionDenied,             "Permission denied"},
    {ErrorNumber::kDiskNotReady,                 "Disk not ready"},
    {ErrorNumber::kDiskMediaError,               "Disk-media error"},
    {ErrorNumber::kFeatureUnavailable,           "Feature unavailable"},
    {ErrorNumber::kRenameAcrossDisks,            "Rename across disks"},
    {ErrorNumber::kPathFileAccessError,          "Path/File access error"},
    {ErrorNumber::kPathNotFound,                 "Path not found"},
    {ErrorNumber::kFeatureRemoved,               "Feature removed"},
    {ErrorNumber::kUnprintableError,             "Unprintable error"},
    // clang-format on
};

// The report's fragments and the run's prompts.
const std::vector<std::pair<std::uint16_t, std::string>> kMessageTexts = {
    {kInFragment, " in "},
    {kModuleFragment, "module "},
    {kAtAddressFragment, " at address "},
    {kBreakCode, "*Break*"},
    {kRedoFromStartCode, "Redo from start"},
    {kHitAnyKeyCode, "Hit any key to return to system"},
    {kStringSpaceCorrupt, "String space corrupt"},
};

TEST(MessageText, GivesTheTextOfEveryNumberedError) {
  // The lookup must accept both forms of a code: the bare number, and the same number with 0x10 in
  // its high byte. The OR leaves the low byte alone, so 0x0005 becomes 0x1005.
  for (const auto& [number, text] : kNumberedTexts) {
    // Names the entry in a failure message, which would otherwise not tell which round of the loop
    // failed.
    SCOPED_TRACE(text);
    EXPECT_EQ(message_text(error_code(number)), text);
    // Class 0 is filed under class 0x10.
    EXPECT_EQ(message_text(0x1000 | error_code(number)), text);
  }
}

TEST(MessageText, FindsNothingForCodesWithoutARow) {
  // 0x2005 has a class of its own in the high byte, so it is not a class 0 code and must not be
  // looked up under 0x10.
  for (const std::uint16_t code :
       {0x0000, 0x0001, 0x0008, 0x0063, 0x00FE, 0x2005, 0x8000, 0x9001}) {
    SCOPED_TRACE(code);
    // The empty optional matters, not just a missing text: report_text puts "Unprintable error" in
    // its place, which an empty string would prevent.
    EXPECT_EQ(message_text(code), std::nullopt);
  }
}

// The blanks around the fragments are part of their texts, because the report joins the pieces
// without adding any. It also dereferences the lookups of its three fragments untested, so those
// rows must exist.
TEST(MessageText, HoldsTheFragmentsAndPromptsOfTheRun) {
  for (const auto& [code, text] : kMessageTexts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_text(code), text);
  }
}

// A row added to the table fails here until its text is written out above.
TEST(ErrorTable, HasARowForEachTextAboveAndNoOther) {
  std::set<std::uint16_t> expected;
  // The table files numbered errors under class 0x10, so the class is added before comparing. The
  // codes of the second list carry their own class and go in unchanged.
  for (const auto& [number, text] : kNumberedTexts) expected.insert(0x1000 | error_code(number));
  for (const auto& [code, text] : kMessageTexts) expected.insert(code);
  std::set<std::uint16_t> rows;
  for (const ErrorTableRow& row : kErrorTable) rows.insert(row.code);
  EXPECT_EQ(rows, expected);
  // Sets drop duplicates, so a code with two rows would pass the comparison above; the plain
  // counts catch it.
  EXPECT_EQ(kErrorTable.size(), kNumberedTexts.size() + kMessageTexts.size());
}

TEST(ReportText, IsOneLineBetweenTwoLineEnds) {
  struct Case {
    std::uint16_t code;
    CodePosition position;
    std::string expected;
  };
  // Each half of the address has four upper-case hex digits with leading zeros: 0x00C3 gives 00C3
  // and 0x0009 gives 0009. For 1 and 99 the lookup finds nothing, so the report falls back to the
  // text of kUnprintableError. The longest numbered text has 29 characters; with 8 for the module
  // name, 23 for the fragments, 9 for the address and 4 for the two line ends the report takes 73
  // of the 96 bytes.
  const std::vector<Case> cases = {
      {error_code(ErrorNumber::kDiskFull),
       {0x1A4E, 0x00C3},
       "\r\nDisk full in module TORNAVEL at address 1A4E:00C3\r\n"},
      {error_code(ErrorNumber::kPathFileAccessError),
       {0x0000, 0x0009},
       "\r\nPath/File access error in module TORNAVEL at address 0000:0009\r\n"},
      {kStringSpaceCorrupt,
       {0xFFFF, 0xABCD},
       "\r\nString space corrupt in module TORNAVEL at address FFFF:ABCD\r\n"},
      // Numbers without a row.
      {1, {0x1A4E, 0x0115}, "\r\nUnprintable error in module TORNAVEL at address 1A4E:0115\r\n"},
      {99, {0x1A4E, 0x0115}, "\r\nUnprintable error in module TORNAVEL at address 1A4E:0115\r\n"},
      // The longest text of a numbered error fits the report's room.
      {error_code(ErrorNumber::kCommunicationBufferOverflow),
       {0xFFFF, 0xFFFF},
       "\r\nCommunication-buffer overflow in module TORNAVEL at address FFFF:FFFF\r\n"},
  };
  // ReportText::append cuts off what does not fit without a sign, so only comparing the full line
  // shows that nothing was lost. The view points into the temporary report, which lives until the
  // comparison is done; a view stored in a variable first would dangle.
  for (const Case& c : cases) EXPECT_EQ(report_text(c.code, c.position).view(), c.expected);
}

}  // namespace
}  // namespace tastpatch::runtime
