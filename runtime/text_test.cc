/*
 * Checks the texts together with the count their store keeps, since a wrong count would show only
 * later as a false shortage or a false fit. text_of builds the inputs and expect_error checks the
 * code of a raised error. Small stores with exact capacities put the cases right at the limit, and
 * the tests look at the variable again after a refusal to see that it kept its value.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "tests/support/throwing_ends.h"

namespace tastpatch::runtime {
namespace {

using namespace std::string_view_literals;

// Plain numbers, so the tests pin the codes themselves and not just the names in ErrorNumber.
constexpr std::uint16_t kIllegalFunctionCall = 5;
constexpr std::uint16_t kOutOfStringSpace = 14;

template <typename Operation>
void expect_error(std::uint16_t code, Operation operation) {
  // Must be alive while the operation runs: with it in place a raised error arrives here as a
  // RuntimeError that can be caught.
  const ThrowingEnds ends;
  try {
    operation();
    ADD_FAILURE() << "no RuntimeError " << code;
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code(), code);
  }
}

// The result is counted once in `store`, which must outlive it; bytes that do not fit raise error
// 14.
Text text_of(TextStore& store, std::string_view bytes) {
  Text text(store);
  assign_text(text, bytes);
  return text;
}

// Turns an order into a word, so that a failed comparison prints something readable.
std::string order_name(std::strong_ordering order) {
  if (order == std::strong_ordering::less) return "less";
  if (order == std::strong_ordering::greater) return "greater";
  return "equal";
}

// --- Comparison ----------------------------------------------------------------------------------

TEST(CompareTextTest, OrdersByUnsignedBytesThenByLength) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::strong_ordering want;
  };
  // The sv suffix keeps zero bytes: "\0" taken as a plain C string would be an empty view and
  // equal to "".
  const std::vector<Case> cases = {
      {"j", "j", std::strong_ordering::equal},
      {"j", "j ", std::strong_ordering::less},
      {"j ", "j", std::strong_ordering::greater},
      {"", "", std::strong_ordering::equal},
      {"", "\0"sv, std::strong_ordering::less},
      {"ab", "b", std::strong_ordering::less},  // the first difference beats the length
      {"b", "ab", std::strong_ordering::greater},
      {"\x81", "a", std::strong_ordering::greater},  // 0x81 is above 0x61, not negative
      {"a\0b"sv, "a\0c"sv, std::strong_ordering::less},
      {"J", "j", std::strong_ordering::less},
  };
  TextStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + std::string(c.a) + "\" against \"" + std::string(c.b) + "\"");
    EXPECT_EQ(order_name(compare_text(c.a, c.b)), order_name(c.want));
    const Text a = text_of(store, c.a);
    const Text b = text_of(store, c.b);
    EXPECT_EQ(order_name(compare_text(a, b)), order_name(c.want));
    EXPECT_EQ(order_name(compare_text(a, c.b)), order_name(c.want));
  }
}

// --- New texts -----------------------------------------------------------------------------------

TEST(LowerTextTest, LowersOnlyAToZ) {
  TextStore store;
  const Text source = text_of(store, "JA\x8E\x99\x9A");
  const Text lowered = lower_text(store, source);
  EXPECT_EQ(lowered.view(), "ja\x8E\x99\x9A");
  EXPECT_EQ(source.view(), "JA\x8E\x99\x9A");

  std::string every_byte;
  std::string want;
  for (int byte = 0; byte < 256; ++byte) {
    every_byte.push_back(static_cast<char>(byte));
    // 0x20 is the distance between the cases: 'A' is 0x41 and 'a' is 0x61.
    want.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
  }
  EXPECT_EQ(lower_text(store, every_byte).view(), want);
}

TEST(BlankTextTest, MakesCountBlanks) {
  struct Case {
    std::int16_t count;
    std::size_t want;
  };
  // 32767 is both the largest count the parameter can carry and the longest text allowed.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {1000, 1000}, {32767, 32767}};
  TextStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    const Text blanks = blank_text(store, c.count);
    EXPECT_EQ(blanks.view(), std::string(c.want, ' '));
    // The count does not add up over the rounds, because `blanks` is destroyed at the end of its
    // round.
    EXPECT_EQ(store.used(), c.want);
  }
}

TEST(BlankTextTest, RefusesANegativeCount) {
  // With room for 10 bytes, a negative count taken as a size would raise error 14; getting 5 shows
  // that the sign is tested first.
  TextStore store(10);
  for (const std::int16_t count : {std::int16_t{-1}, std::int16_t{-32768}}) {
    SCOPED_TRACE("count " + std::to_string(count));
    expect_error(kIllegalFunctionCall, [&] { (void)blank_text(store, count); });
  }
  EXPECT_EQ(store.used(), 0u);
}

// The backup's piece: filled again and again in the bytes it has, smaller or the same size.
// The new bytes are counted beside the old ones, as for any new value.
TEST(BlankTextTest, AVariableIsFilledInTheBytesItHolds) {
  // Just enough for the first refill: 1000 bytes held and 1000 new ones counted beside them.
  TextStore store(2000);
  Text piece(store);
  blank_text(piece, 1000);
  const char* const held = piece.view().data();
  for (const std::int16_t count : {std::int16_t{1000}, std::int16_t{999}, std::int16_t{1}}) {
    SCOPED_TRACE("count " + std::to_string(count));
    // Leaves a mark that the next fill must overwrite, as the blanks already there would hide a
    // fill that did nothing.
    piece.bytes()[0] = std::byte{'x'};
    blank_text(piece, count);
    EXPECT_EQ(piece.view(), std::string(static_cast<std::size_t>(count), ' '));
    // The same address means that the string kept its buffer, which assigning no more than its
    // capacity allows.
    EXPECT_EQ(piece.view().data(), held);
    EXPECT_EQ(store.used(), static_cast<std::size_t>(count));
  }
  expect_error(kIllegalFunctionCall, [&] { blank_text(piece, -1); });
  EXPECT_EQ(piece.view(), " ");
}

// --- Variables -----------------------------------------------------------------------------------

TEST(TextTest, StartsEmptyAndKeepsItsOwnCopy) {
  TextStore store;
  Text variable(store);
  EXPECT_TRUE(variable.empty());
  EXPECT_EQ(store.used(), 0u);

  Text source = text_of(store, "QBX.BAK");
  assign_text(variable, source);
  source.bytes()[0] = std::byte{'X'};
  EXPECT_EQ(variable.view(), "QBX.BAK");
  // Two separate copies of 7 bytes; after the next assignment it is 7 for `source` and 1 for
  // `variable`.
  EXPECT_EQ(store.used(), 14u);

  assign_text(variable, "j");
  EXPECT_EQ(variable.view(), "j");
  EXPECT_EQ(store.used(), 8u);

  // The source view points into the very bytes being replaced, and the count must not grow.
  assign_text(variable, variable);
  EXPECT_EQ(variable.view(), "j");
  EXPECT_EQ(store.used(), 8u);
}

TEST(TextTest, BytesCanBeWrittenInPlace) {
  TextStore store;
  Text piece = blank_text(store, 4);
  // Writing through the span bypasses the store, which is right as long as the length stays the
  // same.
  const auto bytes = piece.bytes();
  ASSERT_EQ(bytes.size(), 4u);
  bytes[0] = std::byte{0x00};
  bytes[3] = std::byte{0xFF};
  EXPECT_EQ(piece.view(), "\0  \xFF"sv);
  const Text& constant = piece;
  EXPECT_EQ(constant.bytes().data(), bytes.data());
  EXPECT_EQ(store.used(), 4u);
}

TEST(TextTest, GivesItsBytesBack) {
  TextStore store(1000);
  Text piece = blank_text(store, 1000);
  EXPECT_EQ(store.available(), 0u);
  release_text(piece);
  EXPECT_TRUE(piece.empty());
  EXPECT_EQ(store.available(), 1000u);

  // The temporary's 600 bytes change owner and stay counted once. A second copy would need 1200 of
  // the 1000.
  piece = blank_text(store, 600);  // taken over without a copy
  EXPECT_EQ(store.used(), 600u);
  Text moved = std::move(piece);
  // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the point here
  EXPECT_TRUE(piece.empty());  // a moved-from Text is empty and usable
  EXPECT_EQ(store.used(), 600u);
  { const Text inner = std::move(moved); }
  // `inner` gave the 600 bytes back at the end of its block; the two emptied texts have nothing
  // left to return.
  EXPECT_EQ(store.used(), 0u);
}

// --- A full store --------------------------------------------------------------------------------

TEST(TextStoreTest, RefusesWhatDoesNotFit) {
  TextStore store(10);
  Text answer = text_of(store, "JJJJJJ");
  // 6 of 10 bytes are held, so 4 are free: 5 blanks are refused, and so is a lowered copy of 6.
  expect_error(kOutOfStringSpace, [&] { (void)blank_text(store, 5); });
  expect_error(kOutOfStringSpace, [&] { (void)lower_text(store, answer); });
  EXPECT_EQ(store.used(), 6u);

  // The new value must fit beside the old one, so a failed assignment keeps it.
  expect_error(kOutOfStringSpace, [&] { assign_text(answer, "nnnnn"); });
  EXPECT_EQ(answer.view(), "JJJJJJ");
  EXPECT_EQ(store.used(), 6u);

  // The line input's form answers instead of raising.
  EXPECT_FALSE(try_assign_text(answer, "nnnnn"));
  EXPECT_EQ(answer.view(), "JJJJJJ");
  EXPECT_EQ(store.used(), 6u);
  // Exactly the 4 free bytes. Afterwards the old 6 are given back, which leaves 4 held and 6 free
  // for the next steps.
  EXPECT_TRUE(try_assign_text(answer, "nnnn"));
  EXPECT_EQ(answer.view(), "nnnn");
  expect_error(kOutOfStringSpace, [&] { blank_text(answer, 7); });
  EXPECT_EQ(answer.view(), "nnnn");
  const Text rest = blank_text(store, 6);
  EXPECT_EQ(store.available(), 0u);
  expect_error(kOutOfStringSpace, [&] { (void)blank_text(store, 1); });
  // Zero bytes fit even into a full store.
  EXPECT_TRUE(blank_text(store, 0).empty());
}

TEST(TextStoreTest, RefusesTextsLongerThan32767Bytes) {
  // Room for 65536 bytes, so the refusal of 32768 comes from the length limit and not from the
  // store.
  TextStore store(0x10000);
  Text text(store);
  expect_error(kOutOfStringSpace, [&] { assign_text(text, std::string(32768, 'a')); });
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(store.used(), 0u);
}

}  // namespace
}  // namespace tastpatch::runtime
