#include "platform/posix/posix_terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace tastpatch::platform::posix {
namespace {

// Half a sequence written by a dying run would leave the terminal worse than none.
TEST(PosixTerminalTest, AScreenRepairThatDoesNotFitIsRefusedNotCut) {
  EXPECT_TRUE(terminal::set_screen_repair(std::string(kMaxScreenRepair, 'x')));
  EXPECT_FALSE(terminal::set_screen_repair(std::string(kMaxScreenRepair + 1, 'y')));
  EXPECT_TRUE(terminal::set_screen_repair(""));
}

}  // namespace
}  // namespace tastpatch::platform::posix
