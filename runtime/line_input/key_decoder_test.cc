#include "runtime/line_input/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastpatch::runtime {
namespace {

constexpr unsigned char kDel = 0x7F;

const Key kBeep{KeyKind::kBeep};
const Key kFunction{KeyKind::kFunction};
// The Esc key has no kind of its own name: it is kClear, and it comes only from timeout, since
// until then the byte may begin a sequence.
const Key kEsc{KeyKind::kClear};

Key store(unsigned char byte) { return {KeyKind::kStore, byte}; }
Key key(KeyKind kind) { return {kind}; }

// Readable names, so that a failing comparison shows which keys came.
std::string name(const TerminalEvent& event) {
  // get_if gives null when the event is not a report. The variant has just two alternatives, so
  // the std::get below then finds a Key.
  if (const auto* report = std::get_if<CursorReport>(&event)) {
    return "report " + std::to_string(report->row) + ";" + std::to_string(report->column);
  }
  const Key& k = std::get<Key>(event);
  // The widest int takes 11 characters, so with two hex digits for the byte the text needs 26 and
  // its ending zero, within the 32.
  char text[32];
  std::snprintf(text, sizeof text, "kind %d byte 0x%02X", static_cast<int>(k.kind), k.byte);
  return text;
}

// A plain key converts to an event, so expectations can be written as names({key}). An empty list
// gives an empty vector, which matches only when nothing came out.
std::vector<std::string> names(const std::vector<TerminalEvent>& events) {
  std::vector<std::string> out;
  out.reserve(events.size());
  for (const TerminalEvent& event : events) out.push_back(name(event));
  return out;
}

std::vector<TerminalEvent> feed_all(KeyDecoder& decoder, std::string_view bytes) {
  std::vector<TerminalEvent> out;
  for (const char c : bytes) {
    // Where char is signed, '\xc3' is -61, and the cast makes it the byte 0xC3 again. The loop
    // keeps the returned temporary alive while it walks its events.
    for (const TerminalEvent& event : decoder.feed(static_cast<unsigned char>(c))) {
      out.push_back(event);
    }
  }
  return out;
}

// Feeds `bytes` one at a time and checks that nothing comes out, and the decoder waits,
// until the last one; returns what the last byte completed.
std::vector<TerminalEvent> feed_sequence(KeyDecoder& decoder, std::string_view bytes) {
  // Writing i + 1 < size() keeps the last byte out of the loop without subtracting from an
  // unsigned size. A sequence of one byte skips the loop.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const TerminalEvents early = decoder.feed(static_cast<unsigned char>(bytes[i]));
    EXPECT_TRUE(early.empty()) << "after byte " << i;
    EXPECT_TRUE(decoder.waiting()) << "after byte " << i;
  }
  // `bytes` must not be empty, as back() needs a last byte.
  const TerminalEvents last = decoder.feed(static_cast<unsigned char>(bytes.back()));
  // Copies the events into a vector, because `last` ends with this call.
  return {last.begin(), last.end()};
}

// The views point at string literals, which outlive every test. A view made from a plain literal
// stops at the first zero byte, so a case that needs one must give its length.
struct SequenceCase {
  const char* terminal;
  std::string_view bytes;
  Key key;
};

// --- Escape sequences ----------------------------------------------------------------------------

TEST(KeyDecoderTest, SequencesOfEachTerminalGiveOneKeyAtTheirLastByte) {
  // The modifier parameter less 1 gives the bits Shift 1, Alt 2 and Ctrl 4. In 1;5D, 5 gives 4,
  // Ctrl, hence a word left; in 1;6C, 6 gives 5, Ctrl with Shift, still a word right; in 1;3D, 3
  // gives 2, Alt, hence a beep. Function keys are settled before the modifiers are looked at, so
  // Alt-F12 stays a function key. Older xterms send the modifier as the sole parameter, as in O5C.
  const std::vector<SequenceCase> cases = {
      {"xterm Up", "\x1b[A", kBeep},
      {"xterm Down", "\x1b[B", kBeep},
      {"xterm Right", "\x1b[C", key(KeyKind::kRight)},
      {"xterm Left", "\x1b[D", key(KeyKind::kLeft)},
      {"xterm Home", "\x1b[H", key(KeyKind::kHome)},
      {"xterm End", "\x1b[F", key(KeyKind::kEnd)},
      {"xterm Ins", "\x1b[2~", key(KeyKind::kInsert)},
      {"xterm Del", "\x1b[3~", key(KeyKind::kDelete)},
      {"xterm PgUp", "\x1b[5~", kBeep},
      {"xterm PgDn", "\x1b[6~", kBeep},
      {"xterm and tmux Ctrl-Left", "\x1b[1;5D", key(KeyKind::kWordLeft)},
      {"xterm Ctrl-Right", "\x1b[1;5C", key(KeyKind::kWordRight)},
      {"xterm Ctrl-Home", "\x1b[1;5H", kBeep},
      {"xterm Ctrl-End", "\x1b[1;5F", key(KeyKind::kClearToEnd)},
      {"xterm Ctrl-PgDn", "\x1b[6;5~", kBeep},
      {"xterm Ctrl-Del", "\x1b[3;5~", kBeep},
      {"xterm Shift-Left", "\x1b[1;2D", key(KeyKind::kLeft)},
      {"xterm Shift-End", "\x1b[1;2F", key(KeyKind::kEnd)},
      {"xterm Shift-Del", "\x1b[3;2~", key(KeyKind::kDelete)},
      {"xterm Ctrl-Shift-Right", "\x1b[1;6C", key(KeyKind::kWordRight)},
      {"xterm Alt-Left", "\x1b[1;3D", kBeep},
      {"xterm Ctrl-Alt-Right", "\x1b[1;7C", kBeep},
      {"xterm Meta-Home", "\x1b[1;9H", kBeep},
      {"xterm cursor keys mode Up", "\x1bOA", kBeep},
      {"xterm cursor keys mode Right", "\x1bOC", key(KeyKind::kRight)},
      {"xterm cursor keys mode Left", "\x1bOD", key(KeyKind::kLeft)},
      {"xterm cursor keys mode Home", "\x1bOH", key(KeyKind::kHome)},
      {"xterm cursor keys mode End", "\x1bOF", key(KeyKind::kEnd)},
      {"xterm F1", "\x1bOP", kFunction},
      {"xterm F4", "\x1bOS", kFunction},
      {"xterm F5", "\x1b[15~", kFunction},
      {"xterm F6", "\x1b[17~", kFunction},
      {"xterm F10", "\x1b[21~", kFunction},
      {"xterm F11", "\x1b[23~", kFunction},
      {"xterm F12", "\x1b[24~", kFunction},
      {"xterm Shift-F1", "\x1b[1;2P", kFunction},
      {"xterm Ctrl-F5", "\x1b[15;5~", kFunction},
      {"xterm Alt-F12", "\x1b[24;3~", kFunction},
      {"older xterm Ctrl-Right", "\x1bO5C", key(KeyKind::kWordRight)},
      {"older xterm Ctrl-End", "\x1b[5F", key(KeyKind::kClearToEnd)},
      {"older xterm Shift-F2", "\x1bO2Q", kFunction},
      {"keypad Enter", "\x1bOM", key(KeyKind::kEnter)},
      {"keypad 7", "\x1bOw", store('7')},
      {"keypad minus", "\x1bOm", store('-')},
      {"Linux console, screen and tmux Home", "\x1b[1~", key(KeyKind::kHome)},
      {"Linux console, screen and tmux End", "\x1b[4~", key(KeyKind::kEnd)},
      {"Linux console F1", "\x1b[[A", kFunction},
      {"Linux console F5", "\x1b[[E", kFunction},
      {"Linux console Shift-F3", "\x1b[25~", kFunction},
      {"Linux console Shift-F8", "\x1b[34~", kFunction},
      {"rxvt Home", "\x1b[7~", key(KeyKind::kHome)},
      {"rxvt End", "\x1b[8~", key(KeyKind::kEnd)},
      {"rxvt F1", "\x1b[11~", kFunction},
      {"rxvt F4", "\x1b[14~", kFunction},
      {"rxvt Ctrl-Right", "\x1bOc", key(KeyKind::kWordRight)},
      {"rxvt Ctrl-Left", "\x1bOd", key(KeyKind::kWordLeft)},
      {"rxvt Ctrl-Up", "\x1bOa", kBeep},
      {"rxvt Shift-Right", "\x1b[c", key(KeyKind::kRight)},
      {"rxvt Shift-Left", "\x1b[d", key(KeyKind::kLeft)},
      {"rxvt Ctrl-Home", "\x1b[7^", kBeep},
      {"rxvt Ctrl-End", "\x1b[8^", key(KeyKind::kClearToEnd)},
      {"rxvt Ctrl-PgDn", "\x1b[6^", kBeep},
      {"rxvt Shift-Ins", "\x1b[2$", key(KeyKind::kInsert)},
      {"rxvt Shift-End", "\x1b[8$", key(KeyKind::kEnd)},
      {"rxvt Ctrl-Shift-End", "\x1b[8@", key(KeyKind::kClearToEnd)},
      {"rxvt Shift-F11", "\x1b[23$", kFunction},
      {"rxvt Ctrl-F1", "\x1b[11^", kFunction},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.terminal);
    // These sequences hold only bytes below 0x80, so the character set must make no difference to
    // them.
    for (const bool utf8 : {true, false}) {
      KeyDecoder decoder(utf8);
      EXPECT_EQ(names(feed_sequence(decoder, c.bytes)), names({c.key}));
      EXPECT_FALSE(decoder.waiting());
      // The sequence ended at its final byte: the next byte is a key of its own.
      EXPECT_EQ(names(feed_all(decoder, "a")), names({store('a')}));
    }
  }
}

TEST(KeyDecoderTest, UnknownSequencesAreOneBeepAndLeakNothing) {
  // Each row fails in its own way, but the decoder reads on to the final byte before it beeps. The
  // huge number passes 65535 at its fifth digit and is only marked malformed there, so the
  // remaining digits are swallowed too. A third parameter, a colon or a blank marks the sequence
  // in the same way, while 200~ and 16~ are well formed and merely have no row.
  const std::vector<SequenceCase> cases = {
      {"Shift-Tab", "\x1b[Z", kBeep},
      {"bracketed paste start", "\x1b[200~", kBeep},
      {"unused key number", "\x1b[16~", kBeep},
      {"tilde without a number", "\x1b[~", kBeep},
      {"device attributes answer", "\x1b[?1;2c", kBeep},
      {"modifyOtherKeys", "\x1b[27;5;13~", kBeep},
      {"intermediate byte", "\x1b[3 ~", kBeep},
      {"sub-parameter", "\x1b[1:5C", kBeep},
      {"letter after a key number", "\x1b[3;5C", kBeep},
      {"rxvt final with a modifier", "\x1b[7;5^", kBeep},
      {"dollar without parameters", "\x1b[$", kBeep},
      {"huge number", "\x1b[99999999999~", kBeep},
      {"Linux console unknown", "\x1b[[Z", kBeep},
      {"bracket after parameters", "\x1b[1[", kBeep},
      {"unknown SS3", "\x1bOz", kBeep},
      {"SS3 with a blank", "\x1bO ", kBeep},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.terminal);
    KeyDecoder decoder(true);
    EXPECT_EQ(names(feed_sequence(decoder, c.bytes)), names({c.key}));
    EXPECT_FALSE(decoder.waiting());
    EXPECT_EQ(names(feed_all(decoder, "x")), names({store('x')}));
  }
}

TEST(KeyDecoderTest, ByteThatBreaksASequenceEndsItAsOneBeepAndCountsItself) {
  struct Case {
    std::string_view bytes;
    std::vector<TerminalEvent> events;  // of the last byte
  };
  // The breaking byte is handled twice over: the sequence ends in a beep, then the byte is read
  // afresh from the ground state. That makes two events for one byte, the full capacity of
  // TerminalEvents. The literal before "a" is split because a hex escape takes in every hex digit
  // that follows it, and "\x82a" would be one escape.
  const std::vector<Case> cases = {
      {"\x1b[1\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\x1b[\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\x1b[1;5\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\x1bO\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\x1b[[\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\x1b[1\r", {kBeep, key(KeyKind::kEnter)}},
      {"\x1b[1\x7f", {kBeep, key(KeyKind::kBackspace)}},
      {"\x1b[1\xc3", {kBeep}},   // and a UTF-8 character begins
      {"\x1b[1;\x1b", {kBeep}},  // and a new sequence begins
      {"\xc3\x03", {kBeep, key(KeyKind::kBreak)}},
      {"\xe2\x82"
       "a",
       {kBeep, store('a')}},
      {"\xc3\x1b", {kBeep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder(true);
    EXPECT_EQ(names(feed_sequence(decoder, c.bytes)), names(c.events));
  }
  // What the breaking byte began goes on normally.
  KeyDecoder decoder(true);
  EXPECT_EQ(names(feed_all(decoder, "\x1b[1;\x1b[D")), names({kBeep, key(KeyKind::kLeft)}));
  // The 0xC3 that breaks the sequence also begins a character: its low bits 3, shifted by 6 and
  // joined with 0x3C, make 0xFC, the u umlaut, stored as 0x81.
  EXPECT_EQ(names(feed_all(decoder, "\x1b[1\xc3\xbc")), names({kBeep, store(0x81)}));
  EXPECT_FALSE(decoder.waiting());
}

// --- Esc and the end of a wait -------------------------------------------------------------------

// Alt with a key comes as Esc and the key at once: one key, which only beeps. Typed as
// Alt-j by mistake after an n, it must not empty the reply and answer yes.
TEST(KeyDecoderTest, EscFollowedByAnotherByteIsOneAltKeyThatBeeps) {
  struct Case {
    std::string_view bytes;
    std::vector<TerminalEvent> events;  // of the last byte
    bool waiting;
  };
  // After an Esc the decoder remembers Alt and reads the next byte from the ground state, so
  // whatever key comes of it is replaced by a beep. Ctrl-C is exempt. A second Esc or a UTF-8 lead
  // byte completes no key yet, so the decoder goes on waiting with Alt still set.
  const std::vector<Case> cases = {
      {"\x1b"
       "j",
       {kBeep},
       false},
      {"\x1b"
       "1",
       {kBeep},
       false},
      {"\x1b\r", {kBeep}, false},
      {"\x1b\x7f", {kBeep}, false},
      {"\x1b\x15", {kBeep}, false},
      // A break is never lost to an Alt.
      {"\x1b\x03", {key(KeyKind::kBreak)}, false},
      {"\x1b\x1b", {}, true},
      {"\x1b\xc3", {}, true},
      {"\x1b\xc3\xbc", {kBeep}, false},
      {"\x1b\x1b[A", {kBeep}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder(true);
    EXPECT_EQ(names(feed_sequence(decoder, c.bytes)), names(c.events));
    EXPECT_EQ(decoder.waiting(), c.waiting);
    // Ends what is still begun, since otherwise the n below would become the Alt key of the second
    // Esc, or break off the unfinished character with a beep.
    if (c.waiting) (void)decoder.timeout();
    // The Alt goes with its key: the next key is a key of its own.
    EXPECT_EQ(names(feed_all(decoder, "n")), names({store('n')}));
  }
  // Alt with Esc itself, when the wait runs out: still one beep, not the Esc key.
  KeyDecoder decoder(true);
  EXPECT_TRUE(feed_all(decoder, "\x1b\x1b").empty());
  const TerminalEvents events = decoder.timeout();
  EXPECT_EQ(names({events.begin(), events.end()}), names({kBeep}));
}

TEST(KeyDecoderTest, TimeoutEndsWhatWasBegun) {
  struct Case {
    std::string_view bytes;
    Key key;
  };
  // Only the lone Esc becomes a key of its own; a begun sequence or character gives a single beep,
  // however many bytes it had.
  const std::vector<Case> cases = {
      {"\x1b", kEsc},   {"\x1b[", kBeep},    {"\x1b[1;5", kBeep},
      {"\x1bO", kBeep}, {"\x1b[[", kBeep},   {"\x1b[?1;2", kBeep},
      {"\xc3", kBeep},  {"\xe2\x82", kBeep}, {"\xf0\x9f\x98", kBeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder(true);
    EXPECT_TRUE(feed_all(decoder, c.bytes).empty());
    // Stops the test here if the decoder is idle, as timeout would then give no event to compare.
    ASSERT_TRUE(decoder.waiting());
    const TerminalEvents events = decoder.timeout();
    EXPECT_EQ(names({events.begin(), events.end()}), names({c.key}));
    EXPECT_FALSE(decoder.waiting());
    // Had the wait left the Esc state in place, these two bytes would be read as the Up key
    // instead of as text.
    EXPECT_EQ(names(feed_all(decoder, "[A")), names({store('['), store('A')}));
  }
  // With nothing begun, an ended wait must not invent a key.
  KeyDecoder idle(true);
  EXPECT_TRUE(idle.timeout().empty());
}

// --- Cursor reports ------------------------------------------------------------------------------

TEST(KeyDecoderTest, CursorReportsAreDecodedWhetherAskedForOrNot) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::vector<TerminalEvent> events;
  };
  // A left-out column is held as 0 and raised to 1, so 7R gives 7;1. Without parameters R is F3,
  // not a report. The row 100000 exceeds 65535 and a third parameter is one too many, so both
  // sequences are malformed and beep. A report drops a pending Alt and is put out directly, so the
  // Esc before it does not turn it into a beep.
  const std::vector<Case> cases = {
      {"report", "\x1b[24;80R", {CursorReport{24, 80}}},
      // xterm's Ctrl-F3 reads as one: a function key does nothing either way.
      {"report of row 1 column 5", "\x1b[1;5R", {CursorReport{1, 5}}},
      {"report of a row alone", "\x1b[7R", {CursorReport{7, 1}}},
      {"F3 of CSI without parameters", "\x1b[R", {kFunction}},
      {"SS3 R", "\x1bOR", {kFunction}},
      {"malformed report", "\x1b[24;80;1R", {kBeep}},
      {"report beyond any screen", "\x1b[100000;5R", {kBeep}},
      {"report after an Esc", "\x1b\x1b[3;4R", {CursorReport{3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder(true);
    EXPECT_EQ(names(feed_all(decoder, c.bytes)), names(c.events));
    EXPECT_FALSE(decoder.waiting());
  }
  // Keys typed before the answer stay keys.
  KeyDecoder decoder(true);
  // One decoder takes keys and a report in a single stream, and the events must keep the order of
  // the bytes.
  EXPECT_EQ(names(feed_all(decoder, "j\x1b[C\x1b[12;40Rk")),
            names({store('j'), key(KeyKind::kRight), CursorReport{12, 40}, store('k')}));
}

// The answers to ESC [ > c are no key: the first number, which names the terminal, is kept.
TEST(KeyDecoderTest, TheTerminalsKindIsKeptFromItsAnswer) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::vector<TerminalEvent> events;
    std::optional<int> kind;
  };
  const std::vector<Case> cases = {
      {"xterm's kind", "\x1b[>41;379;0c", {}, 41},
      {"VTE's kind, then its cursor", "\x1b[>65;7006;1c\x1b[3;4R", {CursorReport{3, 4}}, 65},
      {"a kind without a number", "\x1b[>c", {}, 0},
      {"primary attributes are no kind", "\x1b[?1;2c", {kBeep}, std::nullopt},
      {"no answer", "j", {store('j')}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder(true);
    EXPECT_EQ(names(feed_all(decoder, c.bytes)), names(c.events));
    EXPECT_EQ(decoder.terminal_kind(), c.kind);
  }
}

// Reports a terminal sends because an earlier program left its modes on: taken whole,
// never a key and never text.
TEST(KeyDecoderTest, MouseAndFocusReportsAreDroppedWhole) {
  struct Case {
    const char* what;
    std::string_view bytes;
  };
  // After CSI M exactly three bytes are counted off unread, so 0x03, 0x1B and CR in them are no
  // break, Esc or Enter. SGR reports are ordinary CSI sequences, known by their '<' and a final M
  // or m, and their coordinates may have several digits.
  const std::vector<Case> cases = {
      {"X10 mouse press", "\x1b[M !!"},
      {"X10 mouse release at the far corner", "\x1b[M#\xff\xff"},
      {"X10 mouse with a control byte", "\x1b[M\x03\x1b\r"},
      {"SGR mouse press", "\x1b[<0;10;5M"},
      {"SGR mouse release", "\x1b[<0;10;5m"},
      {"SGR mouse wheel with big coordinates", "\x1b[<65;300;120M"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"eight-bit X10 mouse", "\x9bM !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 0x9B introduces a sequence only without UTF-8; with it, the byte would be a stray
    // continuation byte and beep.
    KeyDecoder decoder(c.bytes[0] != '\x9b');
    // The added "a" catches a miscount: one byte too many swallowed would lose it, one too few
    // would let report bytes out as keys.
    EXPECT_EQ(names(feed_all(decoder, std::string(c.bytes) + "a")), names({store('a')}));
    EXPECT_FALSE(decoder.waiting());
  }
  // Cut short by the wait, a mouse report is still nothing.
  KeyDecoder decoder(true);
  // Only one of the three mouse bytes has come, so two are still owed when the wait ends.
  EXPECT_TRUE(feed_all(decoder, "\x1b[M ").empty());
  EXPECT_TRUE(decoder.waiting());
  EXPECT_TRUE(decoder.timeout().empty());
}

// --- Typed characters ----------------------------------------------------------------------------

TEST(KeyDecoderTest, Utf8CharactersAreStoredAsTheirCodePage437Byte) {
  struct Case {
    const char* what;
    std::string_view bytes;
    Key key;
  };
  // An overlong form decodes to a code point that a shorter form could hold: C1 81 gives 0x41,
  // below the 0x80 that two bytes need, and E0 83 BC gives 0xFC, below 0x800. Without that test
  // they would be stored as A and u umlaut. F4 90 80 80 gives 0x110000, which has no place on the
  // page.
  const std::vector<Case> cases = {
      {"u umlaut", "\xc3\xbc", store(0x81)},
      {"U umlaut", "\xc3\x9c", store(0x9A)},
      {"sharp s", "\xc3\x9f", store(0xE1)},
      {"e acute", "\xc3\xa9", store(0x82)},
      {"light shade", "\xe2\x96\x91", store(0xB0)},
      {"euro sign, not on the page", "\xe2\x82\xac", kBeep},
      {"A grave, not on the page", "\xc3\x80", kBeep},
      {"emoji", "\xf0\x9f\x98\x80", kBeep},
      {"overlong A", "\xc1\x81", kBeep},
      {"overlong slash in three bytes", "\xe0\x80\xaf", kBeep},
      {"overlong u umlaut in three bytes", "\xe0\x83\xbc", kBeep},
      {"surrogate", "\xed\xa0\x80", kBeep},
      {"beyond Unicode", "\xf4\x90\x80\x80", kBeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder(true);
    // Even a character that will be refused is read to its last byte, so it makes one beep and not
    // one for each byte.
    EXPECT_EQ(names(feed_sequence(decoder, c.bytes)), names({c.key}));
    EXPECT_FALSE(decoder.waiting());
  }
}

TEST(KeyDecoderTest, BytesThatBeginNoUtf8CharacterBeepAtOnce) {
  // The values cover both ranges that cannot lead a character: 0x80 to 0xBF, which only continue
  // one, and 0xF8 upwards.
  for (const unsigned char byte : {0x80, 0xBC, 0xBF, 0xF8, 0xFE, 0xFF}) {
    // As an int the byte is traced as a number, not as an unprintable character.
    SCOPED_TRACE(int{byte});
    KeyDecoder decoder(true);
    const TerminalEvents events = decoder.feed(byte);
    EXPECT_EQ(names({events.begin(), events.end()}), names({kBeep}));
    EXPECT_FALSE(decoder.waiting());
  }
}

TEST(KeyDecoderTest, WithoutUtf8HighBytesBeepButEightBitCsiIsASequence) {
  KeyDecoder decoder(false);
  // The first two bytes would be one u umlaut in UTF-8; here each high byte is a beep of its own.
  EXPECT_EQ(names(feed_all(decoder, "\xc3\xbc\x81")), names({kBeep, kBeep, kBeep}));
  EXPECT_FALSE(decoder.waiting());
  // 0x9B stands for Esc [ and 0x8F for Esc O. The literals are split because D, 3 and F are hex
  // digits and would be drawn into the escape before them.
  EXPECT_EQ(names(feed_all(decoder,
                           "\x9b"
                           "D\x9b"
                           "3~\x8f"
                           "F")),
            names({key(KeyKind::kLeft), key(KeyKind::kDelete), key(KeyKind::kEnd)}));
}

// --- Single bytes --------------------------------------------------------------------------------

// 0x7F and 0x08 are both Backspace, whatever erase character the user's stty set.
TEST(KeyDecoderTest, DelAndCtrlHAreBackspaceAndOtherBytesKeepTheirMeaning) {
  KeyDecoder decoder(true);
  for (int byte = 0; byte < 0x80; ++byte) {
    // Esc gives no event by itself and would make the next byte an Alt key.
    if (byte == 0x1B) continue;
    const auto b = static_cast<unsigned char>(byte);
    // For the other bytes the expectation is key_from_byte itself, so this checks that the decoder
    // passes its answer on unchanged, not what that answer is.
    const Key expected = b == kDel || b == 0x08 ? key(KeyKind::kBackspace) : key_from_byte(b);
    const TerminalEvents events = decoder.feed(b);
    EXPECT_EQ(names({events.begin(), events.end()}), names({expected})) << "byte " << byte;
  }
  EXPECT_FALSE(decoder.waiting());
}

}  // namespace
}  // namespace tastpatch::runtime
