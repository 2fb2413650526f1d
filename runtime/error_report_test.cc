/*
 * Checks the message catalogue and the report line, comparing them with tables of expected text.
 * Lookups go through message_text, where a code without a row gives nullopt instead of a
 * substitute text. Whole reports go through report_text, which does substitute one, so the same
 * unknown number is expected to behave differently in the two.
 */
#include "runtime/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tastpatch::runtime {
namespace {

TEST(MessageText, GivesTheTextOfEveryNumberTheServicesRaise) {
  const std::vector<std::pair<int, std::string>> rows = {
      {5, "Illegal function call"},    {7, "Out of memory"},   {14, "Out of string space"},
      {24, "Device timeout"},          {25, "Device fault"},   {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"}, {55, "File already open"},
      {57, "Device I/O error"},        {61, "Disk full"},      {62, "Input past end of file"},
      {63, "Bad record number"},       {67, "Too many files"}, {68, "Device unavailable"},
      {70, "Permission denied"},       {71, "Disk not ready"}, {72, "Disk-media error"},
      {75, "Path/File access error"},  {76, "Path not found"}, {255, "Unprintable error"},
  };
  for (const auto& [number, text] : rows) {
    SCOPED_TRACE(number);
    EXPECT_EQ(message_text(static_cast<std::uint16_t>(number)), text);
    // Class 0 is filed under class 0x10.
    EXPECT_EQ(message_text(static_cast<std::uint16_t>(0x1000 | number)), text);
  }
}

TEST(MessageText, FindsNothingForCodesWithoutARow) {
  // 0x2005 has the low byte of "Illegal function call" but another class, so the class must count
  // in the match. 0x8000 and 0x9001 lie right beside codes that have rows.
  for (const std::uint16_t code :
       {0x0000, 0x0001, 0x0008, 0x0063, 0x00FE, 0x2005, 0x8000, 0x9001}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(message_text(code), std::nullopt);
  }
}

TEST(MessageText, HoldsTheFragmentsAndPromptsOfTheRun) {
  // The blanks belong to the fragments: " in ", "module ", the name and " at address " join with
  // nothing added between them.
  EXPECT_EQ(message_text(0x8008), " in ");
  EXPECT_EQ(message_text(0x800B), "module ");
  EXPECT_EQ(message_text(0x800C), " at address ");
  EXPECT_EQ(message_text(kBreakCode), "*Break*");
  EXPECT_EQ(message_text(kRedoFromStartCode), "Redo from start");
  EXPECT_EQ(message_text(kHitAnyKeyCode), "Hit any key to return to system");
  EXPECT_EQ(message_text(kStringSpaceCorrupt), "String space corrupt");
}

TEST(ReportText, IsOneLineBetweenTwoLineEnds) {
  struct Case {
    std::uint16_t code;
    CodePosition position;
    std::string expected;
  };
  // Both address halves are four upper-case hex digits with leading zeros, so offset 9 reads 0009.
  const std::vector<Case> cases = {
      {61, {0x1A4E, 0x00C3}, "\r\nDisk full in module TORNAVEL at address 1A4E:00C3\r\n"},
      {75,
       {0x0000, 0x0009},
       "\r\nPath/File access error in module TORNAVEL at address 0000:0009\r\n"},
      {0x9000,
       {0xFFFF, 0xABCD},
       "\r\nString space corrupt in module TORNAVEL at address FFFF:ABCD\r\n"},
      {1, {0x1A4E, 0x0115}, "\r\nUnprintable error in module TORNAVEL at address 1A4E:0115\r\n"},
      {99, {0x1A4E, 0x0115}, "\r\nUnprintable error in module TORNAVEL at address 1A4E:0115\r\n"},
      // The longest text of the catalogue still fits the report's fixed room.
      {69,
       {0xFFFF, 0xFFFF},
       "\r\nCommunication-buffer overflow in module TORNAVEL at address FFFF:FFFF\r\n"},
  };
  // The view points into the temporary ReportText, which lives only to the end of this full
  // expression.
  for (const Case& c : cases) EXPECT_EQ(report_text(c.code, c.position).view(), c.expected);
}

}  // namespace
}  // namespace tastpatch::runtime
