// Every test's GTEST_SKIP, made a failure where CI=true: there every tool a test needs is
// installed, so a test that skips itself hides a fault. Included before each test source
// (CMakeLists.txt), after gtest.h, whose macro it replaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tastpatch_skip_in_ci {

[[nodiscard]] inline bool in_ci() {
  const char* const ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

[[nodiscard]] inline ::testing::TestPartResult::Type skip_result() {
  return in_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

[[nodiscard]] inline const char* skip_note() {
  return in_ci() ? "skipped, which under CI=true is a failure: " : "";
}

}  // namespace tastpatch_skip_in_ci

#undef GTEST_SKIP
#define GTEST_SKIP() \
  return GTEST_MESSAGE_(::tastpatch_skip_in_ci::skip_note(), ::tastpatch_skip_in_ci::skip_result())
