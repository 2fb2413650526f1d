/*
 * Checks the mapping from bytes to keys and then the reply editor, key by key, at word boundaries,
 * at the length limit and under a long random sequence. The editor is driven only through apply()
 * and reset(), and its state is read back through its getters. The helper editor_with() builds
 * each starting state out of ordinary keys, so a fault in storing, Home, Right or Insert shows up
 * in the setup of many tests at once. Tables hold the cases, and SCOPED_TRACE names the failing
 * row.
 */
#include "runtime/line_input/reply_editor.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_input/keys.h"

namespace tastpatch::runtime {
namespace {

Key stored(unsigned char byte) { return {KeyKind::kStore, byte}; }
Key key(KeyKind kind) { return {kind, 0}; }

// Each byte goes in as a kStore key without passing through key_from_byte(), so control values
// would be stored too instead of acting as editing keys. The results are dropped; callers check
// the state afterwards.
void type(ReplyEditor& editor, std::string_view bytes) {
  for (const char c : bytes) (void)editor.apply(stored(static_cast<unsigned char>(c)));
}

// An editor holding `reply` with the editing position and insert mode given.
ReplyEditor editor_with(std::string_view reply, std::size_t position, bool insert) {
  ReplyEditor editor;
  type(editor, reply);
  (void)editor.apply(key(KeyKind::kHome));
  // Starts from position 0 after Home. As long as `position` is within the reply, Right only
  // moves; a larger value would append blanks and fail the check on the reply below.
  for (std::size_t i = 0; i < position; ++i) (void)editor.apply(key(KeyKind::kRight));
  // Insert has to come last, because Home and Right switch insert mode off.
  if (insert) (void)editor.apply(key(KeyKind::kInsert));
  EXPECT_EQ(editor.reply(), reply);
  EXPECT_EQ(editor.position(), position);
  EXPECT_EQ(editor.insert_mode(), insert);
  return editor;
}

// Compares field by field, so a failure names the field that differs. The action is cast to int to
// be printed as a number.
void expect_result(const EditResult& got, const EditResult& want) {
  EXPECT_EQ(got.changed, want.changed);
  EXPECT_EQ(got.beep, want.beep);
  EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(want.action));
}

constexpr EditResult kChanged{true, false, EditAction::kContinue};
constexpr EditResult kSame{false, false, EditAction::kContinue};
constexpr EditResult kBeeped{false, true, EditAction::kContinue};

// --- The byte of every key -----------------------------------------------------------------------

TEST(KeyFromByteTest, GivesTheKeyOfEveryByte) {
  std::array<Key, 256> expected{};
  // From 0x20 up a byte stands for itself; the table below fills the 32 entries under it.
  for (int byte = 0x20; byte <= 0xFF; ++byte) expected[byte] = stored(byte);
  struct Row {
    unsigned char byte;
    KeyKind kind;
  };
  const std::vector<Row> controls = {
      {0x00, KeyKind::kBeep},      {0x01, KeyKind::kStore},    {0x02, KeyKind::kWordLeft},
      {0x03, KeyKind::kBreak},     {0x04, KeyKind::kStore},    {0x05, KeyKind::kClearToEnd},
      {0x06, KeyKind::kWordRight}, {0x07, KeyKind::kBeep},     {0x08, KeyKind::kBackspace},
      {0x09, KeyKind::kTab},       {0x0A, KeyKind::kLineFeed}, {0x0B, KeyKind::kHome},
      {0x0C, KeyKind::kBeep},      {0x0D, KeyKind::kEnter},    {0x0E, KeyKind::kEnd},
      {0x0F, KeyKind::kStore},     {0x10, KeyKind::kStore},    {0x11, KeyKind::kStore},
      {0x12, KeyKind::kInsert},    {0x13, KeyKind::kStore},    {0x14, KeyKind::kToggleLabels},
      {0x15, KeyKind::kClear},     {0x16, KeyKind::kStore},    {0x17, KeyKind::kStore},
      {0x18, KeyKind::kStore},     {0x19, KeyKind::kStore},    {0x1A, KeyKind::kStore},
      {0x1B, KeyKind::kClear},     {0x1C, KeyKind::kRight},    {0x1D, KeyKind::kLeft},
      {0x1E, KeyKind::kBeep},      {0x1F, KeyKind::kBeep},
  };
  // A forgotten row would leave a value-initialised key in `expected`, so the count is checked
  // before the table is used.
  ASSERT_EQ(controls.size(), 0x20u);
  for (const Row& row : controls) {
    // Only stored keys carry their byte. The others are expected with byte 0, so the loop below
    // also checks that key_from_byte() does not pass on the raw code, such as 0x08 for Backspace.
    expected[row.byte] = row.kind == KeyKind::kStore ? stored(row.byte) : key(row.kind);
  }
  for (int byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE("byte " + std::to_string(byte));
    const Key got = key_from_byte(static_cast<unsigned char>(byte));
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(expected[byte].kind));
    EXPECT_EQ(got.byte, expected[byte].byte);
  }
}

// --- One key at a time ---------------------------------------------------------------------------

TEST(ReplyEditorTest, StartsEmptyAtPositionZeroInOverwriteMode) {
  ReplyEditor editor;
  EXPECT_EQ(editor.reply(), "");
  EXPECT_EQ(editor.position(), 0u);
  EXPECT_FALSE(editor.insert_mode());

  // In this state the reply, position and insert mode all differ from their starting values, so a
  // reset() that forgot one of them would fail.
  editor = editor_with("abc", 1, true);
  editor.reset();
  EXPECT_EQ(editor.reply(), "");
  EXPECT_EQ(editor.position(), 0u);
  EXPECT_FALSE(editor.insert_mode());
}

TEST(ReplyEditorTest, AppliesEachKey) {
  struct Case {
    const char* name;
    std::string_view reply;
    std::size_t position;
    bool insert;
    Key key;
    std::string_view want_reply;
    std::size_t want_position;
    // Many rows start with insert mode on to show which keys end it. Moves, Enter, both clearing
    // keys and the line feed do; typing, deleting, Tab, Break, the label key, function keys and
    // beep keys leave it on.
    bool want_insert;
    // Holds what apply() returns, which is separate from the state: the two insert rows change the
    // mode and still expect kSame, since only reply and position count as a change.
    EditResult want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"store replaces", "ab cd", 1, false, stored('X'), "aX cd", 2, false, kChanged},
      {"store appends", "ab", 2, false, stored('X'), "abX", 3, false, kChanged},
      {"store inserts", "ab", 1, true, stored('X'), "aXb", 2, true, kChanged},
      {"store high byte", "", 0, false, stored(0x81), "\x81", 1, false, kChanged},
      {"enter", "ab", 1, true, key(KeyKind::kEnter), "ab", 1, false,
       {false, false, EditAction::kEnd}},
      {"backspace", "ja", 2, true, key(KeyKind::kBackspace), "j", 1, true, kChanged},
      {"backspace at 0", "ja", 0, false, key(KeyKind::kBackspace), "a", 0, false, kChanged},
      {"backspace empty", "", 0, true, key(KeyKind::kBackspace), "", 0, true, kSame},
      {"delete", "ja", 0, true, key(KeyKind::kDelete), "a", 0, true, kChanged},
      {"delete at end", "ja", 2, false, key(KeyKind::kDelete), "ja", 2, false, kSame},
      {"tab from 0", "", 0, false, key(KeyKind::kTab), "        ", 8, false, kChanged},
      {"tab overwrites", "abcdefghij", 3, false, key(KeyKind::kTab), "abc     ij", 8, false,
       kChanged},
      {"tab at a stop", "abcdefgh", 8, false, key(KeyKind::kTab), "abcdefgh        ", 16, false,
       kChanged},
      {"tab inserts", "abcd", 2, true, key(KeyKind::kTab), "ab      cd", 8, true, kChanged},
      {"insert on", "ab", 1, false, key(KeyKind::kInsert), "ab", 1, true, kSame},
      {"insert off", "ab", 1, true, key(KeyKind::kInsert), "ab", 1, false, kSame},
      {"left", "ab", 1, true, key(KeyKind::kLeft), "ab", 0, false, kChanged},
      {"left at 0", "ab", 0, true, key(KeyKind::kLeft), "ab", 0, false, kSame},
      {"right", "ab", 1, true, key(KeyKind::kRight), "ab", 2, false, kChanged},
      {"right at end", "ab", 2, true, key(KeyKind::kRight), "ab ", 3, false, kChanged},
      {"home", "ab", 2, true, key(KeyKind::kHome), "ab", 0, false, kChanged},
      {"end", "ab", 0, true, key(KeyKind::kEnd), "ab", 2, false, kChanged},
      {"clear to end", "abcd", 1, true, key(KeyKind::kClearToEnd), "a", 1, false, kChanged},
      {"clear", "abcd", 2, true, key(KeyKind::kClear), "", 0, false, kChanged},
      {"line feed", "ab", 1, true, key(KeyKind::kLineFeed), "ab", 1, false, kSame},
      {"break", "abcd", 1, true, key(KeyKind::kBreak), "abcd", 4, true,
       {true, false, EditAction::kBreak}},
      {"break at end", "ab", 2, false, key(KeyKind::kBreak), "ab", 2, false,
       {false, false, EditAction::kBreak}},
      {"labels", "ab", 1, true, key(KeyKind::kToggleLabels), "ab", 1, true,
       {false, false, EditAction::kToggleLabels}},
      {"function key", "ab", 1, true, key(KeyKind::kFunction), "ab", 1, true, kSame},
      {"beep key", "ab", 1, true, key(KeyKind::kBeep), "ab", 1, true, kBeeped},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh editor, so no case depends on the one before it.
    ReplyEditor editor = editor_with(c.reply, c.position, c.insert);
    expect_result(editor.apply(c.key), c.want);
    EXPECT_EQ(editor.reply(), c.want_reply);
    EXPECT_EQ(editor.position(), c.want_position);
    EXPECT_EQ(editor.insert_mode(), c.want_insert);
  }
}

// Only A-Z, a-z and 0-9 make words; 0x8E (a code page 437 letter) separates.
TEST(ReplyEditorTest, WordMovesStopAtTheStartsOfWords) {
  // The words start at 0, 5, 9, 11 and 13 and the length is 15. The byte 0x8E at 10 splits "x"
  // from "y", which makes 9 and 11 separate starts.
  constexpr std::string_view kReply = "one  two,x\x8Ey 42";
  struct Case {
    KeyKind kind;
    std::string_view reply;
    std::size_t from;
    std::size_t to;
  };
  // From 13, a move left skips the blank at 12 and then "y", ending at 11. Where no word is left
  // in the direction of the move, it runs on to 0 or to the length, as the rows with "  ab" and
  // "ab  " show.
  const std::vector<Case> cases = {
      {KeyKind::kWordLeft, kReply, 15, 13},  {KeyKind::kWordLeft, kReply, 13, 11},
      {KeyKind::kWordLeft, kReply, 11, 9},   {KeyKind::kWordLeft, kReply, 9, 5},
      {KeyKind::kWordLeft, kReply, 6, 5},    {KeyKind::kWordLeft, kReply, 5, 0},
      {KeyKind::kWordLeft, kReply, 0, 0},    {KeyKind::kWordLeft, "  ab", 2, 0},
      {KeyKind::kWordRight, kReply, 0, 5},   {KeyKind::kWordRight, kReply, 1, 5},
      {KeyKind::kWordRight, kReply, 5, 9},   {KeyKind::kWordRight, kReply, 9, 11},
      {KeyKind::kWordRight, kReply, 11, 13}, {KeyKind::kWordRight, kReply, 13, 15},
      {KeyKind::kWordRight, kReply, 15, 15}, {KeyKind::kWordRight, "  ab", 0, 2},
      {KeyKind::kWordRight, "ab  ", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.kind == KeyKind::kWordLeft ? "left from " : "right from ") +
                 std::to_string(c.from) + " in \"" + std::string(c.reply) + "\"");
    // Insert mode starts on, so the last check proves that a word move ends it even when the
    // position cannot change, as from 0 to the left.
    ReplyEditor editor = editor_with(c.reply, c.from, true);
    const EditResult result = editor.apply(key(c.kind));
    EXPECT_EQ(editor.position(), c.to);
    EXPECT_EQ(result.changed, c.from != c.to);
    EXPECT_EQ(editor.reply(), c.reply);
    EXPECT_FALSE(editor.insert_mode());
  }
}

// --- The length limit ----------------------------------------------------------------------------

TEST(ReplyEditorTest, RefusesEveryChangeBeyond255BytesAsAWhole) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t position;
    bool insert;
    Key key;
  };
  // In the last row the tab at 254 needs 2 blanks, since 254 is 6 past a multiple of 8. One would
  // still fit, but 256 bytes are too many, so neither is stored. At 250 a tab needs 6 blanks and
  // would also end at 256.
  const std::vector<Case> cases = {
      {"store at the end", 255, 255, false, stored('x')},
      {"store inserted", 255, 10, true, stored('x')},
      {"right at the end", 255, 255, true, key(KeyKind::kRight)},
      {"tab at the end", 255, 255, false, key(KeyKind::kTab)},
      {"tab crossing the end", 255, 250, false, key(KeyKind::kTab)},
      {"tab inserted", 255, 16, true, key(KeyKind::kTab)},
      {"tab one short", 254, 254, false, key(KeyKind::kTab)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full(c.length, 'a');
    ReplyEditor editor = editor_with(full, c.position, c.insert);
    expect_result(editor.apply(c.key), kBeeped);
    EXPECT_EQ(editor.reply(), full);
    EXPECT_EQ(editor.position(), c.position);
    // A refused Right must not end insert mode, although a successful one does.
    EXPECT_EQ(editor.insert_mode(), c.insert);
  }
}

TEST(ReplyEditorTest, FillsUpTo255Bytes) {
  // One byte below the limit: the next one brings the reply to exactly 255, which is still
  // allowed.
  ReplyEditor editor = editor_with(std::string(254, 'a'), 254, false);
  expect_result(editor.apply(stored('z')), kChanged);
  EXPECT_EQ(editor.reply(), std::string(254, 'a') + "z");

  // Overwriting inside a full reply does not lengthen it.
  editor = editor_with(std::string(255, 'a'), 10, false);
  expect_result(editor.apply(stored('z')), kChanged);
  EXPECT_EQ(editor.reply(), std::string(10, 'a') + "z" + std::string(244, 'a'));

  // 240 is a multiple of 8, so the tab overwrites 8 bytes and stops at 248. The 7 bytes after it
  // remain, and the length stays 240 + 8 + 7 = 255.
  editor = editor_with(std::string(255, 'a'), 240, false);
  expect_result(editor.apply(key(KeyKind::kTab)), kChanged);
  EXPECT_EQ(editor.reply(), std::string(240, 'a') + std::string(8, ' ') + std::string(7, 'a'));
  EXPECT_EQ(editor.position(), 248u);
}

// Whatever the keys, the reply stays within its limit, the position within
// the reply, and `changed` tells exactly when either moved.
TEST(ReplyEditorTest, KeepsItsLimitsUnderAnyKeys) {
  // The fixed seed gives the same generator sequence on every run, so a failure can be repeated.
  std::mt19937 random(437);
  // Kinds are drawn as numbers from 0 to kBeep. A kind with a value above kBeep would never be
  // tried here.
  std::uniform_int_distribution<int> kinds(0, static_cast<int>(KeyKind::kBeep));
  std::uniform_int_distribution<int> bytes(0, 255);
  ReplyEditor editor;
  std::size_t longest = 0;
  for (int i = 0; i < 50000; ++i) {
    // Half the keys store and Esc is left out, so the reply often reaches its limit.
    const Key k = i % 2 == 0 ? stored(static_cast<unsigned char>(bytes(random)))
                             : key(static_cast<KeyKind>(kinds(random)));
    if (k.kind == KeyKind::kClear) continue;
    // reply() is a view into the editor's own string, which apply() changes, so the old content
    // has to be copied.
    const std::string before(editor.reply());
    const std::size_t position_before = editor.position();
    const EditResult result = editor.apply(k);
    // ASSERT stops at the first broken rule; the key number tells how far the sequence got.
    ASSERT_LE(editor.reply().size(), kMaxReplyLength) << "key " << i;
    ASSERT_LE(editor.position(), editor.reply().size()) << "key " << i;
    ASSERT_EQ(result.changed, editor.reply() != before || editor.position() != position_before)
        << "key " << i;
    longest = std::max(longest, editor.reply().size());
  }
  // Proves that the limit was really reached. Without this the checks above could pass on replies
  // that never came near 255 bytes.
  EXPECT_EQ(longest, kMaxReplyLength);
}

}  // namespace
}  // namespace tastpatch::runtime
