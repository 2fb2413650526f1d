/*
 * Exercises ChannelTable against a simulated file system and checks the error number raised, the
 * state of the channel and what is left on the disk. Most tests share the fixture's pair: a
 * failure is armed on `files`, the act goes through `channels`, and then both are inspected. A
 * failure has to be armed before the act, and its nth counts the calls of that kind from then on.
 * Loops whose cases would disturb one another build a disk and a table of their own in each round.
 */
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/sim/sim_file_system.h"
#include "runtime/error.h"
#include "tests/support/throwing_ends.h"

namespace tastpatch::runtime {
namespace {

using platform::Access;
using platform::DeviceReport;
using platform::ExtendedError;
using platform::Refusal;
using platform::SystemError;
using platform::sim::Call;
using platform::sim::SimFileSystem;

// 2147483647, the highest position a channel can stand at. Positions count from 1 and the one
// behind a transfer must fit as well, so the last byte that can be transferred is at kMaxPosition
// - 1.
constexpr std::int32_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

// The error number `action` raised, or 0 when it returned.
int raised(const std::function<void()>& action) {
  // Declared outside the try so that it lives from before the action until after the handler has
  // run.
  const ThrowingEnds ends;
  try {
    action();
  } catch (const RuntimeError& error) {
    // Another kind of exception is not caught here and fails the test. As 0 stands for a return
    // without error, a table of cases can hold success and failure in one int.
    return error.code();
  }
  return 0;
}

// Takes the characters without a terminating zero, so "XY" gives two bytes. A literal passed here
// ends at its first zero character; text with zeros inside needs a view of explicit length.
std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes;
  for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

// Keeps zero bytes, so a result that was filled past the end compares equal only to a string built
// with its length, such as std::string("GH\0\0", 4).
std::string text_of(std::span<const std::byte> bytes) {
  std::string text;
  for (const std::byte b : bytes) text.push_back(static_cast<char>(b));
  return text;
}

// A variable that shows which of its bytes a read left alone.
std::vector<std::byte> filled(std::size_t size) {
  // The filler must differ from 0: a read past the end has to store zeros itself, and with a
  // buffer of zeros the tests could not tell stored zeros from bytes left alone.
  return std::vector<std::byte>(size, std::byte{0xFF});
}

// GoogleTest makes a new object for each test, so no file, open channel or armed failure carries
// over from one test to the next.
class ChannelsTest : public ::testing::Test {
 protected:
  // Leaves links and sharing at their defaults, so a link is followed and the file is shared.
  // Tests of refused links or exclusive use call the table directly.
  void open(std::string_view name, int number) {
    channels.open_channel(name, number, kNoRecordLength, OpenMode::kBinary);
  }
  // The result has `size` characters however few bytes the file had left, because the tail comes
  // back as zeros. The channel's position moves as with any read_at.
  [[nodiscard]] std::string read(int number, std::int32_t position, std::size_t size) {
    auto variable = filled(size);
    channels.read_at(number, position, variable);
    return text_of(variable);
  }

  // Must stay declared before `channels`, which keeps a reference to it: members are built in this
  // order and destroyed in reverse, so the table goes first.
  SimFileSystem files;
  ChannelTable channels{files};
};

// Opening -----------------------------------------------------------------------------

// Each row opens OLD.BIN (which exists) or NEW.BIN (which does not).
struct OpenCase {
  // Becomes part of the test's name, where characters other than letters and digits turn into
  // underscores. Two descriptions must therefore differ in more than punctuation.
  std::string what;
  std::string name;
  std::function<void(SimFileSystem&)> setup;
  int error;        // 0: the open succeeds
  Access access;    // granted, when it succeeds
  bool file_after;  // the file exists afterwards
};

class OpenTest : public ChannelsTest, public ::testing::WithParamInterface<OpenCase> {};

// Each row runs on a fresh disk that holds OLD.BIN. A successful open must leave one handle, also
// after a create, whose own handle is closed before the file is opened again; a failed one must
// leave none.
TEST_P(OpenTest, OpensWithTheHighestAccessOrRaises) {
  const OpenCase& row = GetParam();
  files.add_file("OLD.BIN", "old", false);
  // Runs after OLD.BIN is added, because some rows change the attributes of that file.
  row.setup(files);
  EXPECT_EQ(raised([&] { open(row.name, 1); }), row.error);
  if (row.error == 0) {
    ASSERT_TRUE(channels.is_open(1));
    EXPECT_EQ(channels.find(1)->access, row.access);
    EXPECT_EQ(channels.get_position(1), 1);
    EXPECT_EQ(files.open_handles(), 1);
  } else {
    EXPECT_FALSE(channels.is_open(1));
    EXPECT_EQ(files.open_handles(), 0);
  }
  EXPECT_EQ(files.exists(row.name), row.file_after);
  // Checked for NEW.BIN rows and failures too: no path through the open may truncate or replace a
  // file that was already there.
  EXPECT_EQ(files.contents("OLD.BIN"), "old");
}

// A denial with no extended error and no device report. On an open it is the answer that makes the
// table try the next lower access.
const SystemError kDenied{Refusal::kAccessDenied};
using Setup = std::function<void(SimFileSystem&)>;
// Rows that need no setup pass this rather than an empty function, which would throw when the test
// calls it.
const Setup kNothing = [](SimFileSystem&) {};

// The closure copies its arguments, since it runs long after this function has returned. With nth
// 2 on Call::kOpen, for example, the first open goes through and the one that follows the create
// is refused.
Setup fail_call(Call call, SystemError error, int nth = 1) {
  return [=](SimFileSystem& files) { files.fail(call, error, nth); };
}

// Read-only OLD.BIN whose read-only open is refused with `error`.
Setup read_only_refused(SystemError error, bool extended_errors = true) {
  // The read-only mark already rules out read-write and write-only, so the refusal armed for
  // kReadOnly is the last answer the open gets and decides the error. With extended errors off,
  // the same sharing violation is expected to end as 75 instead of 70.
  return [=](SimFileSystem& files) {
    files.set_read_only("OLD.BIN", true);
    files.set_extended_errors(extended_errors);
    files.fail_open(Access::kReadOnly, error);
  };
}

// OLD.BIN must still exist whatever the outcome, hence the fixed true. The access is compared only
// in rows whose error is 0, so failing rows leave it out.
OpenCase existing(std::string what, Setup setup, int error, Access access = {}) {
  return {"existing_" + std::move(what), "OLD.BIN", std::move(setup), error, access, true};
}

// Here the caller says whether the file exists afterwards, because a failure behind the create,
// such as a refused close or second open, leaves the new empty file on the disk.
OpenCase missing(std::string what, Setup setup, int error, bool file_after, Access access = {}) {
  return {"missing_" + std::move(what), "NEW.BIN", std::move(setup), error, access, file_after};
}

// The rows follow the course of an open. Read-write is tried first, then write-only, then
// read-only, going down on a plain denial. A file that is not found is created, closed and opened
// again, which starts over at read-write. The same refusal can mean different errors by place:
// path not found gives 76 at the first open but 75 at the create or the second open, and no free
// handle gives 67 at the first but 75 later.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenTest,
    ::testing::Values(
        existing("read write", kNothing, 0, Access::kReadWrite),
        existing(
            "read-only mark", [](SimFileSystem& f) { f.set_read_only("OLD.BIN", true); }, 0,
            Access::kReadOnly),
        existing(
            "read-write refused",
            [](SimFileSystem& f) { f.fail_open(Access::kReadWrite, kDenied); }, 0,
            Access::kWriteOnly),
        existing("every access refused", read_only_refused(kDenied), 75),
        existing("sharing violation",
                 read_only_refused({Refusal::kAccessDenied, ExtendedError::kSharingViolation}), 70),
        existing("lock violation",
                 read_only_refused({Refusal::kAccessDenied, ExtendedError::kLockViolation}), 70),
        existing("sharing violation before MS-DOS 3.0",
                 read_only_refused({Refusal::kAccessDenied, ExtendedError::kSharingViolation},
                                   false),
                 75),
        existing(
            "no free handle", [](SimFileSystem& f) { f.set_handle_limit(0); }, 67),
        existing("other refusal", fail_call(Call::kOpen, {Refusal::kOther}), 75),
        existing("path not found", fail_call(Call::kOpen, {Refusal::kPathNotFound}), 76),
        existing("identity refused", fail_call(Call::kIdentify, {Refusal::kOther}), 75),
        existing("name refused", fail_call(Call::kFullPath, {Refusal::kOther}), 68),
        // Not found after a lowering, yet there: the create refuses a name that exists,
        // so nothing is truncated or made through it.
        existing(
            "not found at write only",
            [](SimFileSystem& f) {
              // Needed to bring the open down to write-only, where the next failure waits; without
              // it the read-write open would succeed at once.
              f.fail_open(Access::kReadWrite, kDenied);
              f.fail_open(Access::kWriteOnly, {Refusal::kFileNotFound});
            },
            75),
        missing("created", kNothing, 0, true, Access::kReadWrite),
        missing("create refused for want of a directory entry",
                fail_call(Call::kCreate,
                          {Refusal::kAccessDenied, ExtendedError::kNoDirectoryEntry}),
                67, false),
        missing(
            "create refused before MS-DOS 3.0",
            [](SimFileSystem& f) {
              // Without extended errors a bare denial of the create is taken for a full directory,
              // 67. The next row arms the same denial with extended errors on, and there it gives
              // 75.
              f.set_extended_errors(false);
              f.fail(Call::kCreate, kDenied);
            },
            67, false),
        missing("create denied otherwise", fail_call(Call::kCreate, kDenied), 75, false),
        missing("create not found", fail_call(Call::kCreate, {Refusal::kFileNotFound}), 53, false),
        missing("create path not found", fail_call(Call::kCreate, {Refusal::kPathNotFound}), 75,
                false),
        missing(
            "create without a free handle", [](SimFileSystem& f) { f.set_handle_limit(0); }, 75,
            false),
        missing("close after create refused", fail_call(Call::kClose, {Refusal::kOther}), 75, true),
        missing("second open not found", fail_call(Call::kOpen, {Refusal::kFileNotFound}, 2), 53,
                true),
        missing("second open without a free handle",
                fail_call(Call::kOpen, {Refusal::kNoFreeHandle}, 2), 75, true),
        missing("second open path not found", fail_call(Call::kOpen, {Refusal::kPathNotFound}, 2),
                75, true),
        missing(
            "second open denied lowers the access",
            [](SimFileSystem& f) { f.fail_open(Access::kReadWrite, kDenied, 2); }, 0, true,
            Access::kWriteOnly)),
    [](const ::testing::TestParamInfo<OpenCase>& info) {
      // GoogleTest accepts letters, digits and underscores in these names, so "existing_read-only
      // mark" becomes "existing_read_only_mark".
      std::string name;
      for (const char c : info.param.what) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      }
      return name;
    });

// The simulated disk tells data.bin and DATA.BIN apart, so both ways of finding a name can be
// seen: the exact spelling if there is one, else a variant in another case. The path kept in the
// channel is that of the file found, not the name as it was given.
TEST_F(ChannelsTest, OpeningResolvesTheNameAndRecordsPathAndIdentity) {
  files.add_file("QBX.EXE", "exe");
  files.add_file("data.bin", "lower");
  files.add_file("DATA.BIN", "upper");
  files.add_directory("SUB");

  open("qbx.exe", 1);   // the one case variant
  open("data.bin", 2);  // exact spelling wins over the variant
  EXPECT_EQ(channels.find(1)->path, "/sim/QBX.EXE");
  EXPECT_EQ(channels.find(2)->path, "/sim/data.bin");
  EXPECT_EQ(read(2, 1, 5), "lower");
  // The identity tells files apart independently of their names; deleting and scratch files rely
  // on it to recognize a file that is open on a channel.
  EXPECT_NE(channels.find(1)->id, channels.find(2)->id);

  EXPECT_EQ(raised([&] { open("sub", 3); }), 75);  // a directory
  EXPECT_EQ(raised([&] { open("NO/X.BIN", 3); }), 76);
  EXPECT_FALSE(files.exists("NO"));
}

// The position is 4 because two bytes were read at 2. The refused open must not reset it, nor
// touch the handle or the path.
TEST_F(ChannelsTest, OpeningAnOpenChannelRaises55AndLeavesItAlone) {
  files.add_file("A.BIN", "aaaa");
  open("A.BIN", 1);
  EXPECT_EQ(read(1, 2, 2), "aa");

  // B.BIN does not exist, so an open that checked the channel number too late would leave a new
  // file behind.
  EXPECT_EQ(raised([&] { open("B.BIN", 1); }), 55);
  EXPECT_EQ(channels.find(1)->path, "/sim/A.BIN");
  EXPECT_EQ(channels.get_position(1), 4);
  EXPECT_FALSE(files.exists("B.BIN"));
  EXPECT_EQ(files.open_handles(), 1);
}

// The table has room for kMostOpenChannels: one more finds no memory for its entry, after
// its file was made, and holds no handle; a closed channel makes room again.
TEST_F(ChannelsTest, AnOpenBeyondTheTablesRoomRaises7AndHoldsNoHandle) {
  const int room = static_cast<int>(kMostOpenChannels);
  for (int number = 1; number <= room; ++number) {
    // The numbers run from 185 (200 + 1 - 16) to 200 (200 + 16 - 16), beyond the count of entries,
    // so a channel number cannot serve as an index into the table. The files do not exist yet, and
    // each is created by its open.
    open("F" + std::to_string(number), 200 + number - room);
  }
  EXPECT_EQ(files.open_handles(), room);
  // Creating the files above has already cost closes, so what follows is measured as a difference.
  const int closes = files.count(Call::kClose);
  EXPECT_EQ(raised([&] { open("NEW.BIN", 1); }), 7);
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_TRUE(files.exists("NEW.BIN"));
  EXPECT_EQ(files.open_handles(), room);
  EXPECT_EQ(files.count(Call::kClose), closes + 2);  // the create's own close, then the refused

  // One freed entry is enough for the next open. NEW.BIN was made by the refused attempt and is
  // now opened as an existing file.
  channels.close_channels({200});
  open("NEW.BIN", 1);
  EXPECT_EQ(channels.find(1)->path, "/sim/NEW.BIN");
  channels.close_channels({});
  EXPECT_EQ(files.open_handles(), 0);
}

TEST_F(ChannelsTest, ACreatedFileIsEmptyAndStaysAfterClose) {
  open("NEW.BIN", 1);
  EXPECT_EQ(channels.channel_length(1), 0);
  // The empty list closes what is open. A file created by open_channel is no scratch file, so it
  // outlives the close, unlike one from create_channel.
  channels.close_channels({});
  EXPECT_EQ(files.contents("NEW.BIN"), "");
}

// 0, -1 and 256 lie just outside the valid numbers, 1 to 255. Number 7 is valid but not open, and
// gives the same error 52. An empty text moves nothing, yet its channel number is still checked.
TEST_F(ChannelsTest, ChannelNumbersOutsideTheRangeOrNotOpenRaise52) {
  files.add_file("A.BIN", "aaaa");
  std::array<std::byte, 4> variable{};
  const std::vector<std::pair<std::string, std::function<void(int)>>> operations = {
      {"open", [&](int n) { open("A.BIN", n); }},
      {"length", [&](int n) { (void)channels.channel_length(n); }},
      {"read_at", [&](int n) { channels.read_at(n, 1, variable); }},
      {"write_at", [&](int n) { channels.write_at(n, 1, variable); }},
      {"read_text", [&](int n) { channels.read_text(n, variable); }},
      {"write_text", [&](int n) { channels.write_text(n, variable); }},
      {"empty read_text", [&](int n) { channels.read_text(n, {}); }},
      {"set_position", [&](int n) { channels.set_position(n, 1); }},
      {"get_position", [&](int n) { (void)channels.get_position(n); }},
      {"close", [&](int n) { channels.close_channels({n}); }},
  };
  for (const auto& [what, action] : operations) {
    // The lambda below captures this plain reference, because some compilers do not let a lambda
    // capture a structured binding.
    const std::function<void(int)>& operation = action;
    for (const int number : {0, -1, 256}) {
      SCOPED_TRACE(what + " #" + std::to_string(number));
      EXPECT_EQ(raised([&] { operation(number); }), 52);
    }
    // These two do not raise for an unused number in range: opening it would succeed, and closing
    // it passes over it.
    if (what == "open" || what == "close") continue;
    SCOPED_TRACE(what + " on a channel not open");
    EXPECT_EQ(raised([&] { operation(7); }), 52);
  }
  EXPECT_EQ(files.open_handles(), 0);
  // The number must be rejected before a transfer or a seek reaches the system.
  EXPECT_EQ(files.count(Call::kRead) + files.count(Call::kWrite) + files.count(Call::kSeek), 0);
}

// Positioned and text transfers ----------------------------------------------------------

class TransferTest : public ChannelsTest {
 protected:
  // Eight bytes, so positions 1 to 8 hold data and 9 is the end. The log is cleared after the open
  // so that tests count their own requests only.
  void SetUp() override {
    files.add_file("DATA.BIN", "ABCDEFGH");
    open("DATA.BIN", 1);
    files.clear_log();
  }
};

// The position moves by the bytes that came from the file, not by the size asked for. Reading 4 at
// 7 finds G and H, fills two zeros and ends at 9; reading at 100 finds nothing and stays at 100.
TEST_F(TransferTest, ReadAtZeroFillsPastTheEndAndSetsThePosition) {
  struct Row {
    std::int32_t position;
    std::size_t size;
    std::string bytes;
    std::int32_t after;
  };
  const std::vector<Row> rows = {
      {1, 4, "ABCD", 5},
      {5, 4, "EFGH", 9},
      {7, 4, std::string("GH\0\0", 4), 9},  // L - 1
      {9, 4, std::string(4, '\0'), 9},      // L + 1
      {100, 4, std::string(4, '\0'), 100},  // far beyond
      {3, 0, "", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.position);
    EXPECT_EQ(read(1, row.position, row.size), row.bytes);
    EXPECT_EQ(channels.get_position(1), row.after);
  }
  EXPECT_EQ(files.contents("DATA.BIN"), "ABCDEFGH");
}

// The value's bytes 80 61 00 14 land on positions 3 to 6, which leaves the position at 7. They are
// taken from memory as they lie, so the expected text holds on a little-endian machine. The later
// write at 11 leaves a gap at 9 and 10, which reads as zeros, and ends at 11 + 2 = 13.
TEST_F(TransferTest, WriteAtStoresLeastSignificantByteFirstAndExtends) {
  const std::int32_t value = 0x14006180;
  const auto bytes = std::as_bytes(std::span{&value, 1});
  channels.write_at(1, 3, bytes);
  EXPECT_EQ(files.contents("DATA.BIN"), std::string("AB\x80\x61\x00\x14GH", 8));
  EXPECT_EQ(channels.get_position(1), 7);

  std::int32_t back = 0;
  channels.read_at(1, 3, std::as_writable_bytes(std::span{&back, 1}));
  EXPECT_EQ(back, value);

  channels.write_at(1, 11, bytes_of("XY"));
  EXPECT_EQ(files.contents("DATA.BIN"), std::string("AB\x80\x61\x00\x14GH\0\0XY", 12));
  EXPECT_EQ(channels.get_position(1), 13);
}

TEST_F(TransferTest, PositionBelowOneRaises63WithoutARequest) {
  // The lowest number is included because a file offset is one less than the position, and that
  // subtraction would overflow in 32 bits if it came before the check.
  for (const std::int32_t position : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(position);
    auto variable = filled(4);
    EXPECT_EQ(raised([&] { channels.read_at(1, position, variable); }), 63);
    EXPECT_EQ(raised([&] { channels.write_at(1, position, variable); }), 63);
    EXPECT_EQ(raised([&] { channels.set_position(1, position); }), 63);
  }
  EXPECT_TRUE(files.log().empty());
  EXPECT_EQ(channels.get_position(1), 1);
}

// The steps depend on their order, since each starts where the one before left the pointer. The
// reads go 1 to 5, to 7, to 9; the read at 2 needs a seek and ends at 4, where the write of one
// byte follows on and ends at 5. A seek too many would cost a system request in a loop over small
// pieces.
TEST_F(TransferTest, SeeksOnlyWhenThePointerIsElsewhereAndMovesEachTransferInOneRequest) {
  struct Step {
    std::string what;
    std::function<void()> act;
    int seeks;
  };
  std::vector<std::byte> text(3);
  const std::vector<Step> steps = {
      {"read at 1 right after open", [&] { (void)read(1, 1, 4); }, 0},
      {"read at 5 where the last ended", [&] { (void)read(1, 5, 2); }, 0},
      {"text read goes on there", [&] { channels.read_text(1, text); }, 0},
      {"read at 2", [&] { (void)read(1, 2, 2); }, 1},
      {"write at 4 where it ended", [&] { channels.write_at(1, 4, bytes_of("x")); }, 0},
      {"set_position to where it stands", [&] { channels.set_position(1, 5); }, 0},
      {"set_position elsewhere", [&] { channels.set_position(1, 1); }, 1},
      {"text write there", [&] { channels.write_text(1, bytes_of("yy")); }, 0},
      {"length", [&] { (void)channels.channel_length(1); }, 3},
      {"text read after length", [&] { channels.read_text(1, text); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared for each step, so the counts below belong to that step alone.
    files.clear_log();
    step.act();
    EXPECT_EQ(files.count(Call::kSeek), step.seeks);
    EXPECT_LE(files.count(Call::kRead) + files.count(Call::kWrite), 1);
  }
  EXPECT_EQ(files.contents("DATA.BIN"), "yyCxEFGH");
  // The text was written at 1 and 2, and the length put the pointer back behind it, so this read
  // starts at 3 without a seek: C, the x written at 4, then E.
  EXPECT_EQ(text_of(text), "CxE");
}

// The file has 8 bytes. The read asks for 1000 at once and pads 992 zeros, and the write stores
// them, so the file grows to 1000. The seek between them is needed because the read left the
// pointer at 8.
TEST_F(TransferTest, OneRequestCarriesTheWholeVariable) {
  auto variable = filled(1000);
  channels.read_at(1, 1, variable);
  channels.write_at(1, 1, variable);
  ASSERT_EQ(files.log().size(), 3U);  // read, seek back to 0, write
  EXPECT_EQ(files.log()[0].call, Call::kRead);
  EXPECT_EQ(files.log()[0].requested, 1000U);
  EXPECT_EQ(files.log()[2].call, Call::kWrite);
  EXPECT_EQ(files.log()[2].requested, 1000U);
  EXPECT_EQ(files.contents("DATA.BIN"), "ABCDEFGH" + std::string(992, '\0'));
}

// From 2 the read takes B, C and D and ends at 5; the two bytes written there end at 7; the next
// read gets G and H plus one zero and stops at 9.
TEST_F(TransferTest, TextTransfersGoOnFromThePositionAndAnEmptyTextDoesNothing) {
  std::vector<std::byte> text = filled(3);
  channels.set_position(1, 2);
  channels.read_text(1, text);
  EXPECT_EQ(text_of(text), "BCD");
  channels.write_text(1, bytes_of("12"));
  EXPECT_EQ(channels.get_position(1), 7);
  channels.read_text(1, text);  // two bytes left
  EXPECT_EQ(text_of(text), std::string("GH\0", 3));
  EXPECT_EQ(channels.get_position(1), 9);

  channels.set_position(1, 3);
  // Cleared after set_position, which may seek, so that the log shows whether the empty texts made
  // a request.
  files.clear_log();
  channels.read_text(1, {});
  channels.write_text(1, {});
  EXPECT_TRUE(files.log().empty());
  EXPECT_EQ(channels.get_position(1), 3);
  EXPECT_EQ(files.contents("DATA.BIN"), "ABCD12GH");
}

TEST_F(ChannelsTest, CopyLoopOverAFileOf2001BytesEndsAt2002) {
  std::string source;
  // 7 and 256 have no common factor, so the byte values repeat only after 256 bytes. As 1000 is no
  // multiple of 256, a piece that was repeated or put in the wrong place would show in the final
  // comparison.
  for (int i = 0; i < 2001; ++i) source.push_back(static_cast<char>(i * 7));
  files.add_file("QBX.EXE", source);
  open("QBX.EXE", 1);
  open("QBX.BAK", 2);
  const std::int32_t length = channels.channel_length(1);
  channels.set_position(1, 1);
  std::vector<std::size_t> pieces;
  while (channels.get_position(1) <= length) {
    // This is one less than the bytes still to copy, hence the + 1 below. For 2001 bytes it is
    // 2000, then 1000, which both give a full piece of 1000, then 0 at position 2001, which gives
    // the last piece of 1.
    const std::int32_t left = length - channels.get_position(1);
    std::vector<std::byte> text(left < 1000 ? static_cast<std::size_t>(left + 1) : 1000);
    channels.read_text(1, text);
    channels.write_text(2, text);
    pieces.push_back(text.size());
  }
  EXPECT_EQ(pieces, (std::vector<std::size_t>{1000, 1000, 1}));
  EXPECT_EQ(channels.get_position(1), 2002);
  EXPECT_EQ(files.contents("QBX.BAK"), source);
}

// Two of the four bytes fit. The caller passed no `replaced`, so w and x stay at 7 and 8 instead
// of being put back.
TEST_F(TransferTest, AShortWriteClosesTheChannelAndRaises61) {
  files.short_write(2);
  EXPECT_EQ(raised([&] { channels.write_at(1, 7, bytes_of("wxyz")); }), 61);
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_EQ(files.open_handles(), 0);
  EXPECT_EQ(files.contents("DATA.BIN"), "ABCDEFwx");
}

TEST_F(TransferTest, AShortWriteWhoseCloseIsRefusedStillRaises61) {
  files.short_write(0);
  // The short write closes the channel, and that close fails as well. The caller must still learn
  // of the first failure, 61, and the entry must be freed regardless.
  files.fail(Call::kClose, {Refusal::kOther});
  EXPECT_EQ(raised([&] { channels.write_text(1, bytes_of("w")); }), 61);
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_EQ(files.open_handles(), 0);
}

// Unlike a short write, a refused transfer keeps the channel. The move to 5 may already have been
// made when the refusal comes, yet the channel must still report 3.
TEST_F(TransferTest, ARefusedTransferLeavesTheChannelOpenWhereItWas) {
  struct Row {
    SystemError error;
    int number;
  };
  const std::vector<Row> rows = {
      {{Refusal::kAccessDenied}, 75},
      {{Refusal::kOther}, 75},
      {{Refusal::kOther, ExtendedError::kSharingViolation}, 70},
      {{Refusal::kAccessDenied, ExtendedError::kLockViolation}, 70},
  };
  for (const Call call : {Call::kRead, Call::kWrite}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " -> " << row.number);
      // Each round ends with a read that leaves the position at 7, so it is set back to 3 before
      // the next failure is armed.
      channels.set_position(1, 3);
      files.fail(call, row.error);
      auto variable = filled(2);
      const int number = raised([&] {
        if (call == Call::kRead) channels.read_at(1, 5, variable);
        if (call == Call::kWrite) channels.write_at(1, 5, variable);
      });
      EXPECT_EQ(number, row.number);
      ASSERT_TRUE(channels.is_open(1));
      EXPECT_EQ(channels.get_position(1), 3);
      EXPECT_EQ(files.contents("DATA.BIN"), "ABCDEFGH");
      // Shows that the table's record of the file pointer still agrees with the system after the
      // refusal; a wrong record would skip a needed seek and read other bytes.
      EXPECT_EQ(read(1, 5, 2), "EF");
    }
  }
}

// The open lowers its access silently, so a caller that intends to write finds out at the first
// write or by looking at the channel's access. The failed write leaves the position at 5, behind
// the four bytes read.
TEST_F(ChannelsTest, AReadOnlyFileReadsButRefusesTheFirstWrite) {
  files.add_file("RO.BIN", "1234", true);
  open("RO.BIN", 1);
  EXPECT_EQ(channels.find(1)->access, Access::kReadOnly);
  EXPECT_EQ(read(1, 1, 4), "1234");
  EXPECT_EQ(raised([&] { channels.write_at(1, 1, bytes_of("x")); }), 75);
  EXPECT_TRUE(channels.is_open(1));
  EXPECT_EQ(channels.get_position(1), 5);
  EXPECT_EQ(files.contents("RO.BIN"), "1234");
}

TEST_F(TransferTest, ARefusedMoveRaises63AndLeavesThePosition) {
  (void)read(1, 1, 2);
  // An armed failure is used up by one call, which is why it is armed again for set_position and
  // why the last read goes through.
  files.fail(Call::kSeek, {Refusal::kOther});
  EXPECT_EQ(raised([&] { (void)read(1, 6, 2); }), 63);
  EXPECT_EQ(channels.get_position(1), 3);
  files.fail(Call::kSeek, {Refusal::kOther});
  EXPECT_EQ(raised([&] { channels.set_position(1, 6); }), 63);
  EXPECT_EQ(channels.get_position(1), 3);
  // Just the read before the first failure: once the move is refused, nothing may be transferred
  // from the wrong place.
  EXPECT_EQ(files.count(Call::kRead), 1);
  EXPECT_EQ(read(1, 6, 2), "FG");
}

TEST_F(TransferTest, PositionsStayWithin32Bits) {
  auto one = filled(1);
  // Judged by the size asked for, not by what the file holds: one byte at kMaxPosition would end
  // at 2147483648. The two bytes at kMaxPosition - 1 in the next line would end there too.
  EXPECT_EQ(raised([&] { channels.read_at(1, kMaxPosition, one); }), 63);
  EXPECT_EQ(raised([&] { channels.write_at(1, kMaxPosition - 1, bytes_of("ab")); }), 63);
  EXPECT_EQ(files.count(Call::kRead) + files.count(Call::kWrite), 0);

  channels.read_at(1, kMaxPosition - 1, one);  // far beyond the end: nothing there
  EXPECT_EQ(text_of(one), std::string(1, '\0'));
  EXPECT_EQ(channels.get_position(1), kMaxPosition - 1);
  // The highest position may be stood on, but a transfer of even one byte from it is refused, and
  // the refusal leaves it as it is.
  channels.set_position(1, kMaxPosition);
  EXPECT_EQ(channels.get_position(1), kMaxPosition);
  EXPECT_EQ(raised([&] { channels.read_text(1, one); }), 63);
  EXPECT_EQ(channels.get_position(1), kMaxPosition);
}

// Length ---------------------------------------------------------------------------------

TEST_F(TransferTest, LengthLeavesPositionAndFilePointerAlone) {
  std::vector<std::byte> text(2);
  channels.read_text(1, text);
  EXPECT_EQ(channels.channel_length(1), 8);
  // The system's pointer counts from 0 and the channel's position from 1, so 2 here is position 3.
  EXPECT_EQ(files.pointer(channels.find(1)->file), 2);
  channels.read_text(1, text);
  EXPECT_EQ(text_of(text), "CD");
}

TEST_F(TransferTest, ARefusedMoveInLengthRaises63AndTheNextTransferStillLandsRight) {
  // Taking the length costs three seeks, and each is made to fail in turn. If a later one fails,
  // the pointer may be left at the end of the file, so the table must not trust its old value and
  // has to seek again before the next read.
  for (const int nth : {1, 2, 3}) {
    SCOPED_TRACE(nth);
    channels.set_position(1, 3);
    files.fail(Call::kSeek, {Refusal::kOther}, nth);
    EXPECT_EQ(raised([&] { (void)channels.channel_length(1); }), 63);
    EXPECT_EQ(channels.get_position(1), 3);
    std::vector<std::byte> text(2);
    channels.read_text(1, text);
    EXPECT_EQ(text_of(text), "CD");
  }
}

// The position after the last byte must be a 32-bit number too: a length that passes can
// be copied to its end.
TEST_F(ChannelsTest, ALengthWithoutAPositionAfterItRaises63) {
  files.add_file("BIG.BIN", "");
  files.set_length("BIG.BIN", kMaxPosition - 1);
  open("BIG.BIN", 1);
  EXPECT_EQ(channels.channel_length(1), kMaxPosition - 1);
  std::vector<std::byte> last(1);
  channels.read_at(1, kMaxPosition - 1, last);
  EXPECT_EQ(channels.get_position(1), kMaxPosition);
  // kMaxPosition itself fits in 32 bits, but the position after its last byte would not. The sums
  // are made in 64 bits because kMaxPosition + 1 overflows an int32.
  for (const std::int64_t length : {std::int64_t{kMaxPosition}, std::int64_t{kMaxPosition} + 1}) {
    files.set_length("BIG.BIN", length);
    EXPECT_EQ(raised([&] { (void)channels.channel_length(1); }), 63) << length;
    // The read above took the byte at offset kMaxPosition - 2 and left the pointer one further. A
    // length that is refused must put it back there as well.
    EXPECT_EQ(files.pointer(channels.find(1)->file), kMaxPosition - 1) << "the pointer moved";
    // The same check, told rather than raised.
    EXPECT_EQ(channels.length_if_fits(1), std::nullopt) << length;
    EXPECT_EQ(files.pointer(channels.find(1)->file), kMaxPosition - 1) << "the pointer moved";
  }
  files.set_length("BIG.BIN", kMaxPosition - 1);
  EXPECT_EQ(channels.length_if_fits(1), kMaxPosition - 1);
}

// Opening what exists only ------------------------------------------------------------

TEST_F(ChannelsTest, OpenExistingMakesNothingForAMissingFile) {
  // False means just that the file is missing. Other obstacles still raise, as the number already
  // in use does below with 55.
  EXPECT_FALSE(channels.open_existing("NONE.BAK", 2, platform::Links::kRefuse));
  EXPECT_FALSE(channels.is_open(2));
  EXPECT_FALSE(files.exists("NONE.BAK"));
  EXPECT_EQ(files.count(Call::kCreate), 0);
  files.add_file("OLD.BAK", "old", true);
  EXPECT_TRUE(channels.open_existing("old.bak", 2, platform::Links::kRefuse));
  EXPECT_EQ(channels.find(2)->access, Access::kReadOnly);
  EXPECT_EQ(channels.find(2)->path, "/sim/OLD.BAK");
  EXPECT_EQ(raised([&] { (void)channels.open_existing("OLD.BAK", 2, platform::Links::kRefuse); }),
            55);
}

// Asked for reading at most, a file that may be written opens for reading only, in one
// request, and a missing one is not made.
TEST_F(ChannelsTest, OpenExistingForReadingNeverAsksToWrite) {
  files.add_file("QBX.EXE", "MZ");
  EXPECT_TRUE(channels.open_existing("QBX.EXE", 1, platform::Links::kFollow,
                                     platform::Sharing::kExclusive, Access::kReadOnly));
  EXPECT_EQ(channels.find(1)->access, Access::kReadOnly);
  EXPECT_FALSE(channels.open_existing("QBX.BAK", 2, platform::Links::kRefuse,
                                      platform::Sharing::kShared, Access::kReadOnly));
  // The log shows the access of each open request. One entry per file means that neither tried
  // read-write first, and that the missing file was not asked for a second time.
  std::vector<Access> asked;
  for (const auto& call : files.log()) {
    if (call.call == Call::kOpen) asked.push_back(call.access);
  }
  EXPECT_EQ(asked, (std::vector<Access>{Access::kReadOnly, Access::kReadOnly}));
  EXPECT_EQ(files.count(Call::kCreate), 0);
}

// Held by another, the open is refused at once: a lower access that the holder lets in (a
// reader's lock) would only fail at the first write.
TEST_F(ChannelsTest, ASharingRefusalTriesNoLowerAccess) {
  files.add_file("QBX.EXE", "MZ");
  // Without the extended error this would be a plain denial, and the open would go on to
  // write-only and succeed.
  files.fail_open(Access::kReadWrite, {Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  EXPECT_EQ(raised([&] {
              channels.open_channel("QBX.EXE", 1, kNoRecordLength, OpenMode::kBinary,
                                    platform::Links::kFollow, platform::Sharing::kExclusive);
            }),
            70);
  EXPECT_EQ(files.count(Call::kOpen), 1);
  EXPECT_FALSE(channels.is_open(1));
}

// An exclusive open that another holds is a sharing violation at every access: 70.
TEST_F(ChannelsTest, AFileHeldExclusivelyElsewhereRaises70) {
  files.add_file("QBX.EXE", "MZ");
  // Opened past the table, this handle plays the part of the other run. It stays open, so it is
  // the one handle counted at the end.
  ASSERT_TRUE(files
                  .open("/sim/QBX.EXE", Access::kReadWrite, platform::Links::kFollow,
                        platform::Sharing::kExclusive)
                  .ok());
  EXPECT_EQ(raised([&] {
              channels.open_channel("QBX.EXE", 1, kNoRecordLength, OpenMode::kBinary,
                                    platform::Links::kFollow, platform::Sharing::kExclusive);
            }),
            70);
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_EQ(files.open_handles(), 1);
}

// Scratch files ------------------------------------------------------------------------

TEST_F(ChannelsTest, AScratchFileTakesItsPlaceOnlyThroughPutInPlace) {
  files.add_file("QBX.BAK", "old");
  channels.create_channel("COPY.TMP", 2);
  channels.write_text(2, bytes_of("new"));
  EXPECT_EQ(read(2, 1, 3), "new") << "the creating handle reads";
  // The name finds QBX.BAK in spite of its case, so the old file is replaced and no second one
  // appears beside it. The scratch name is gone because the file was renamed, not copied.
  channels.put_in_place(2, "qbx.bak");
  EXPECT_FALSE(channels.is_open(2));
  EXPECT_EQ(files.contents("QBX.BAK"), "new");
  EXPECT_FALSE(files.exists("COPY.TMP"));
  EXPECT_EQ(files.open_handles(), 0);

  // Any other close deletes it.
  channels.create_channel("COPY.TMP", 2);
  channels.write_text(2, bytes_of("part"));
  channels.close_channels({});
  EXPECT_FALSE(files.exists("COPY.TMP"));
  EXPECT_EQ(files.contents("QBX.BAK"), "new");
}

// A create refused because the name exists leads to a look at what stands there, its removal and a
// second create. Refusals with another cause keep their own error, and nothing may be left open
// after them.
TEST_F(ChannelsTest, ALeftoverScratchFileIsReplacedOrTheCreateRaises) {
  struct Case {
    const char* label;
    std::function<void(SimFileSystem&)> setup;
    int error;  // 0: made
  };
  const SystemError denied{Refusal::kAccessDenied};
  const std::vector<Case> cases = {
      {"a leftover", [](SimFileSystem& f) { f.add_file("COPY.TMP", "left"); }, 0},
      {"a read-only leftover", [](SimFileSystem& f) { f.add_file("COPY.TMP", "left", true); }, 0},
      {"a leftover another run holds",
       [](SimFileSystem& f) {
         f.add_file("COPY.TMP", "its copy");
         f.hold_elsewhere("COPY.TMP");
       },
       70},
      {"a directory of that name", [](SimFileSystem& f) { f.add_directory("COPY.TMP"); }, 75},
      {"a leftover that comes back",
       [&](SimFileSystem& f) {
         f.add_file("COPY.TMP", "left");
         // The first create is refused because of the leftover. This failure hits the one made
         // after the removal, so the test also shows that the table gives up then instead of
         // trying forever.
         f.fail(Call::kCreate, denied, 2);
       },
       75},
      {"no room for an entry",
       [](SimFileSystem& f) {
         f.fail(Call::kCreate, {Refusal::kAccessDenied, ExtendedError::kNoDirectoryEntry});
       },
       67},
      {"no free handle", [](SimFileSystem& f) { f.fail(Call::kCreate, {Refusal::kNoFreeHandle}); },
       75},
      {"a refusal with nothing there", [&](SimFileSystem& f) { f.fail(Call::kCreate, denied); },
       75},
      {"a write-protected disk",
       [](SimFileSystem& f) {
         // A write-protected disk also answers with access denied; the device report must win,
         // giving 70 and not 75.
         f.fail(Call::kCreate,
                {Refusal::kAccessDenied, ExtendedError::kNone, DeviceReport::kWriteProtected});
       },
       70},
      {"a device error",
       [](SimFileSystem& f) {
         f.fail(Call::kCreate, {Refusal::kOther, ExtendedError::kNone, DeviceReport::kWriteFault});
       },
       25},
      {"no identity", [](SimFileSystem& f) { f.fail(Call::kIdentify, {Refusal::kOther}); }, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh disk for each case, since an armed failure that was not reached would otherwise hit
    // a later one.
    SimFileSystem disk;
    ChannelTable table{disk};
    c.setup(disk);
    const int error = raised([&] { table.create_channel("COPY.TMP", 2); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(table.is_open(2), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(disk.contents("COPY.TMP"), "");
    } else if (std::string(c.label) == "a leftover another run holds") {
      // The labels select these extra checks, so a label changed in the table must be changed here
      // as well. They are compared as std::string because == on two const char* compares
      // addresses.
      EXPECT_EQ(disk.contents("COPY.TMP"), "its copy");
    } else if (std::string(c.label) == "no identity") {
      EXPECT_FALSE(disk.exists("COPY.TMP")) << "a scratch file left";
    }
    table.close_channels({});
    EXPECT_EQ(disk.open_handles(), 0);
  }
}

// The file that a channel has open is never taken for a leftover, by whatever name.
TEST_F(ChannelsTest, AFileOpenOnAChannelUnderTheScratchNameIsNoLeftover) {
  files.add_file("SOURCE.EXE", "source");
  // Gives the file of channel 1 a second name, so the path kept in the channel does not match and
  // the identity alone can reveal that it is open.
  files.add_link("SOURCE.EXE", "COPY.TMP");
  open("SOURCE.EXE", 1);
  EXPECT_EQ(raised([&] { channels.create_channel("COPY.TMP", 2); }), 55);
  EXPECT_FALSE(channels.is_open(2));
  EXPECT_EQ(files.contents("COPY.TMP"), "source");
  // The refusal must come before a delete is tried, not after one has failed.
  EXPECT_EQ(files.count(Call::kRemove), 0);
}

// Each step of putting the copy in place that fails raises; the old file stays unless the
// rename was made, and the copy is deleted unless it is complete under its own name.
TEST_F(ChannelsTest, AFailedStepOfPutInPlaceKeepsTheOldFile) {
  // The cases stand in the order in which put_in_place takes its steps: flush, check of the name,
  // close, rename, flush of the directory. Up to the close a failure deletes the copy; a refused
  // rename leaves it, because by then it is complete and on stable storage.
  struct Case {
    const char* label;
    std::function<void(SimFileSystem&)> fault;
    int error;
    const char* old_after;  // QBX.BAK
    bool copy_left;         // COPY.TMP
  };
  const SystemError device{Refusal::kOther, ExtendedError::kNone, DeviceReport::kOtherDeviceError};
  const std::vector<Case> cases = {
      {"the flush", [&](SimFileSystem& f) { f.fail(Call::kFlush, device); }, 57, "old", false},
      {"the look at its name", [&](SimFileSystem& f) { f.fail(Call::kSearch, device); }, 57, "old",
       false},
      {"another file under its name",
       [](SimFileSystem& f) {
         (void)f.remove("/sim/COPY.TMP");
         // The same name now leads to a file with another identity. It must be neither moved over
         // QBX.BAK nor deleted when the channel closes, since it is not the channel's own.
         f.add_file("COPY.TMP", "someone else's");
       },
       75, "old", true},
      {"the close", [&](SimFileSystem& f) { f.fail(Call::kClose, device); }, 57, "old", false},
      {"the rename", [](SimFileSystem& f) { f.fail(Call::kRename, {Refusal::kAccessDenied}); }, 75,
       "old", true},
      {"the rename, for no reason of access",
       [](SimFileSystem& f) { f.fail(Call::kRename, {Refusal::kOther}); }, 75, "old", true},
      {"the directory's flush", [&](SimFileSystem& f) { f.fail(Call::kFlushDirectory, device); },
       57, "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimFileSystem disk;
    ChannelTable table{disk};
    disk.add_file("QBX.BAK", "old");
    table.create_channel("COPY.TMP", 2);
    table.write_text(2, bytes_of("new"));
    c.fault(disk);
    EXPECT_EQ(raised([&] { table.put_in_place(2, "QBX.BAK"); }), c.error);
    // Closes the channel if the failed step left it open, which deletes a file that is still
    // scratch. What remains on the disk is final only after this.
    table.close_channels({});
    // In the last case this is "new" although 57 was raised: the rename had been made, and just
    // its durability is in doubt. An error therefore does not prove that the old file is still
    // there.
    EXPECT_EQ(disk.contents("QBX.BAK"), c.old_after);
    EXPECT_EQ(disk.exists("COPY.TMP"), c.copy_left);
    EXPECT_EQ(disk.open_handles(), 0);
  }
}

// Closing ------------------------------------------------------------------------------

class CloseTest : public ChannelsTest {
 protected:
  // 255 is the highest channel number, so closing is tested at the upper edge of the range as
  // well.
  void SetUp() override {
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) files.add_file(name, "x");
    open("A.BIN", 1);
    open("B.BIN", 2);
    open("C.BIN", 255);
  }
};

TEST_F(CloseTest, ClosesTheListedChannelsAndPassesOverOthers) {
  // 3 is not open, and by its second mention 2 is already closed. Both are passed over without
  // error.
  channels.close_channels({2, 3, 2});
  EXPECT_TRUE(channels.is_open(1));
  EXPECT_FALSE(channels.is_open(2));
  EXPECT_TRUE(channels.is_open(255));
  EXPECT_EQ(files.open_handles(), 2);

  channels.close_channels({});
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_FALSE(channels.is_open(255));
  EXPECT_EQ(files.open_handles(), 0);
  EXPECT_EQ(files.count(Call::kClose), 3);

  channels.close_channels({});
  channels.close_channels({1});
  // One close for channel 2 and two for the rest. Closing again with nothing open sends no
  // request.
  EXPECT_EQ(files.count(Call::kClose), 3);
}

TEST_F(CloseTest, ANumberOutOfRangeRaises52BeforeAnythingIsClosed) {
  // 1 is valid and stands first, so it would be closed if the numbers were checked one at a time;
  // the whole list is checked beforehand.
  EXPECT_EQ(raised([&] { channels.close_channels({1, 256}); }), 52);
  EXPECT_TRUE(channels.is_open(1));
  EXPECT_EQ(files.open_handles(), 3);
}

TEST_F(CloseTest, ARefusedCloseStillRemovesTheEntry) {
  struct Row {
    SystemError error;
    int number;
  };
  const std::vector<Row> rows = {
      {{Refusal::kOther}, 75},
      {{Refusal::kAccessDenied, ExtendedError::kSharingViolation}, 70},
      {{Refusal::kOther, ExtendedError::kNone, DeviceReport::kWriteFault}, 25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    // Each round closes channel 2 in spite of the refusal, so from the second round on it has to
    // be opened again. The number is free for that, as the entry was given up.
    if (!channels.is_open(2)) open("B.BIN", 2);
    files.fail(Call::kClose, row.error);
    EXPECT_EQ(raised([&] { channels.close_channels({2}); }), row.number);
    EXPECT_FALSE(channels.is_open(2));
    EXPECT_EQ(files.open_handles(), 2);
  }
}

// The first close succeeds, the second is refused with a lock violation (70) and the third plainly
// (75). The third is still attempted, and the error raised is that of the second.
TEST_F(CloseTest, ClosingAllClosesEveryOneThenRaisesTheFirstRefusal) {
  files.fail(Call::kClose, {Refusal::kOther, ExtendedError::kLockViolation}, 2);
  files.fail(Call::kClose, {Refusal::kOther}, 3);
  EXPECT_EQ(raised([&] { channels.close_channels({}); }), 70);
  EXPECT_FALSE(channels.is_open(1));
  EXPECT_FALSE(channels.is_open(2));
  EXPECT_FALSE(channels.is_open(255));
  EXPECT_EQ(files.open_handles(), 0);
}

// Deleting -----------------------------------------------------------------------------

// The simulated search returns the names in byte order: A.BAK, B.bak, C.BAK.
class DeleteTest : public ChannelsTest {
 protected:
  void SetUp() override { add_files(); }
  // Kept apart from SetUp so that a test can put the files back between its rows. E.BAK is a
  // directory whose name fits the patterns, to show that a match must also be a file.
  void add_files() {
    files.add_file("A.BAK", "a");
    files.add_file("B.bak", "b");
    files.add_file("C.BAK", "c");
    files.add_file("D.EXE", "d");
    files.add_directory("E.BAK");
  }
};

TEST_F(DeleteTest, DeletesTheMatchesOfANameOrPattern) {
  channels.delete_files("d.exe");
  EXPECT_FALSE(files.exists("D.EXE"));
  channels.delete_files("*.BA?");
  EXPECT_FALSE(files.exists("A.BAK"));
  EXPECT_FALSE(files.exists("B.bak"));
  EXPECT_FALSE(files.exists("C.BAK"));
  EXPECT_TRUE(files.exists("E.BAK"));  // directories are not matched
}

// A search that is refused counts as finding nothing, so path not found gives 53 here, while an
// open gives 76 for it. A name that cannot be resolved fails earlier, with 68.
TEST_F(DeleteTest, NoMatchOrARefusedSearchRaises53) {
  EXPECT_EQ(raised([&] { channels.delete_files("QBX.BAK"); }), 53);
  EXPECT_EQ(raised([&] { channels.delete_files("*.TXT"); }), 53);
  EXPECT_EQ(raised([&] { channels.delete_files("E.BAK"); }), 53);
  files.fail(Call::kSearch, {Refusal::kPathNotFound});
  EXPECT_EQ(raised([&] { channels.delete_files("A.BAK"); }), 53);
  files.fail(Call::kFullPath, {Refusal::kOther});
  EXPECT_EQ(raised([&] { channels.delete_files("A.BAK"); }), 68);
  EXPECT_TRUE(files.exists("A.BAK"));
}

TEST_F(DeleteTest, AFileOpenOnAChannelRaises55WhateverNameReachesIt) {
  files.add_link("C.BAK", "LINK.DAT");
  open("C.BAK", 2);
  // The pattern must come last, because it deletes A.BAK and B.bak before it reaches the open
  // file. LINK.DAT is another name of that file and is caught by identity.
  for (const char* name : {"C.BAK", "c.bak", "LINK.DAT", "?.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(raised([&] { channels.delete_files(name); }), 55);
    EXPECT_TRUE(files.exists("C.BAK"));
  }
  // The pattern got as far as the open file: the matches before it are gone.
  EXPECT_FALSE(files.exists("A.BAK"));
  EXPECT_FALSE(files.exists("B.bak"));
  EXPECT_TRUE(channels.is_open(2));
}

TEST_F(DeleteTest, ARefusedDeleteStopsThereAndKeepsTheEarlierOnesDeleted) {
  struct Row {
    std::string what;
    std::function<void(SimFileSystem&)> setup;
    int number;
  };
  const std::vector<Row> rows = {
      {"read-only", [](SimFileSystem& f) { f.set_read_only("B.bak", true); }, 75},
      {"denied", [](SimFileSystem& f) { f.fail(Call::kRemove, kDenied, 2); }, 75},
      {"other", [](SimFileSystem& f) { f.fail(Call::kRemove, {Refusal::kOther}, 2); }, 53},
      {"not found", [](SimFileSystem& f) { f.fail(Call::kRemove, {Refusal::kFileNotFound}, 2); },
       53},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    add_files();
    // Must follow add_files, which restores what the previous row deleted. The matches come as
    // A.BAK, B.bak, C.BAK, so a failure on the second removal hits B.bak.
    row.setup(files);
    EXPECT_EQ(raised([&] { channels.delete_files("*.bak"); }), row.number);
    EXPECT_FALSE(files.exists("A.BAK"));
    EXPECT_TRUE(files.exists("B.bak"));
    // The matches behind the refused one are not tried.
    EXPECT_TRUE(files.exists("C.BAK"));
  }
}

// Critical device reports --------------------------------------------------------------

TEST_F(ChannelsTest, DeviceReportsWinOverTheRefusalCodeInEveryKindOfCall) {
  struct Report {
    DeviceReport device;
    ExtendedError extended;
    int number;
  };
  // The first two rows set the order of precedence: a sharing or lock violation gives 70 even
  // beside a device report, so kDiskNotReady is 70 there but 71 without the violation. Next comes
  // the device report, and the plain refusal code counts when neither is present.
  const std::vector<Report> reports = {
      {DeviceReport::kDiskNotReady, ExtendedError::kSharingViolation, 70},
      {DeviceReport::kOtherDeviceError, ExtendedError::kLockViolation, 70},
      {DeviceReport::kWriteProtected, ExtendedError::kNone, 70},
      {DeviceReport::kUnknownUnit, ExtendedError::kNone, 68},
      {DeviceReport::kPrinterOutOfPaper, ExtendedError::kNone, 27},
      {DeviceReport::kWriteFault, ExtendedError::kNone, 25},
      {DeviceReport::kDiskNotReady, ExtendedError::kNone, 71},
      {DeviceReport::kUnknownMedium, ExtendedError::kNone, 72},
      {DeviceReport::kDeviceNotReady, ExtendedError::kNone, 24},
      {DeviceReport::kOtherDeviceError, ExtendedError::kNone, 57},
  };
  // One way to reach each kind of system call. kSeek appears twice because set_position and
  // channel_length make their moves for different ends and must both pass the report on.
  struct Kind {
    Call call;
    bool opened;  // channel 1 open on OLD.BIN first
    std::function<void(ChannelTable&)> act;
  };
  const auto open_old = [](ChannelTable& c) {
    c.open_channel("OLD.BIN", 1, kNoRecordLength, OpenMode::kBinary);
  };
  const std::vector<Kind> kinds = {
      {Call::kFullPath, false, open_old},
      {Call::kOpen, false, open_old},
      {Call::kCreate, false,
       [](ChannelTable& c) { c.open_channel("NEW.BIN", 1, kNoRecordLength, OpenMode::kBinary); }},
      {Call::kIdentify, false, open_old},
      {Call::kRead, true,
       [](ChannelTable& c) {
         auto text = filled(2);
         c.read_text(1, text);
       }},
      {Call::kWrite, true, [](ChannelTable& c) { c.write_at(1, 1, bytes_of("x")); }},
      {Call::kSeek, true, [](ChannelTable& c) { c.set_position(1, 2); }},
      {Call::kSeek, true, [](ChannelTable& c) { (void)c.channel_length(1); }},
      {Call::kClose, true, [](ChannelTable& c) { c.close_channels({}); }},
      {Call::kSearch, false, [](ChannelTable& c) { c.delete_files("OLD.BIN"); }},
      {Call::kRemove, false, [](ChannelTable& c) { c.delete_files("OLD.BIN"); }},
  };
  for (const Kind& kind : kinds) {
    for (const Report& report : reports) {
      SCOPED_TRACE(testing::Message()
                   << "call " << static_cast<int>(kind.call) << " report "
                   << static_cast<int>(report.device) << " -> " << report.number);
      SimFileSystem disk;
      ChannelTable table(disk);
      disk.add_file("OLD.BIN", "old");
      // Done before the failure is armed, so that it hits the operation under test and not this
      // open.
      if (kind.opened) open_old(table);
      // Access denied would lower the access, give 67 on create or 75 elsewhere.
      disk.fail(kind.call, {Refusal::kAccessDenied, report.extended, report.device});
      EXPECT_EQ(raised([&] { kind.act(table); }), report.number);
      // One handle remains when the operation worked on an open channel without closing it. The
      // failed opens leave none, even at kIdentify, where the file was already open and has to be
      // closed again.
      EXPECT_EQ(disk.open_handles(), kind.opened && kind.call != Call::kClose ? 1 : 0);
      EXPECT_EQ(table.is_open(1), kind.opened && kind.call != Call::kClose);
    }
  }
}

}  // namespace
}  // namespace tastpatch::runtime
