// Numbered binary file channels: open a file by name on a channel number, then
// measure, position, read and write it by that number. Every failure raises its
// run-time error (raise_error); no data is held back, every transfer is one system request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tastpatch::runtime {

inline constexpr int kNoRecordLength = -1;
// Channels open at once: the table's fixed room, which MS-DOS's own handle limit leaves
// well behind. An open beyond it finds no memory for its entry (7).
inline constexpr std::size_t kMostOpenChannels = 16;

enum class OpenMode { kBinary };

struct FileChannel {
  int number = 0;
  platform::Handle file;
  platform::Access access = platform::Access::kReadWrite;
  std::string path;
  platform::FileId id;
  std::int32_t position = 0;  // bytes before the next one to transfer
  bool scratch = false;       // made by create_channel, not yet put in place
};

class ChannelTable {
 public:
  explicit ChannelTable(platform::FileSystem& files) : files_(files) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Opens `name` on channel `number`, creating it empty when it does not
  // exist, with the highest access the system grants. With Links::kRefuse a
  // symbolic link of that name is refused (75) and nothing is made through it.
  // With Sharing::kExclusive, a file that another run holds so is refused (70).
  // `record_length` and `mode` keep the call as the procedures write it (-1, binary):
  // a binary channel has no records, so neither changes the open.
  void open_channel(std::string_view name, int number, int record_length, OpenMode mode,
                    platform::Links links = platform::Links::kFollow,
                    platform::Sharing sharing = platform::Sharing::kShared);
  // The same for a file that exists: a missing one is not created, and gives false and
  // no channel. Access is asked for from `highest` down: kReadOnly never opens for writing.
  [[nodiscard]] bool open_existing(std::string_view name, int number, platform::Links links,
                                   platform::Sharing sharing = platform::Sharing::kShared,
                                   platform::Access highest = platform::Access::kReadWrite);

  // Makes `name` a new, empty file on channel `number`, read and written through the
  // handle that created it. A file left under that name (by a run that was killed) is
  // deleted first, whatever its mode; a symbolic link there is deleted as a link, never
  // followed. One open on a channel under another name is refused (55), one that another
  // run holds as its own scratch file (70). Until put_in_place() the file is scratch: any
  // close of the channel deletes it.
  void create_channel(std::string_view name, int number);
  // Puts the scratch file of channel `number` on stable storage, closes the channel and
  // gives the file the name `name`, replacing there only what `replace` and `replaced`
  // say (FileSystem::rename; anything else there: 75), and makes that durable. A file
  // that is no longer the channel's under its own name is not moved (75). Should the
  // rename be refused, the complete file stays under its own name.
  void put_in_place(int number, std::string_view name,
                    platform::Replace replace = platform::Replace::kAny,
                    platform::FileId replaced = {});

  // The length; one whose end position is no 32-bit number is refused (63).
  [[nodiscard]] std::int32_t channel_length(int number);
  // The same, with nothing for the length that channel_length refuses.
  [[nodiscard]] std::optional<std::int32_t> length_if_fits(int number);

  // Transfers at `position` (from 1), leaving the channel's position behind
  // the bytes moved. A read past the end fills the rest of `variable` with 0.
  void read_at(int number, std::int32_t position, std::span<std::byte> variable);
  // A write that fails, short or refused, first writes `replaced` (the bytes the
  // caller knows stand there) back and reads them back, so that the file never
  // holds a mix of old and new; without `replaced` the bytes written stay.
  void write_at(int number, std::int32_t position, std::span<const std::byte> variable,
                std::span<const std::byte> replaced = {});

  // The same at the channel's current position; an empty text moves nothing.
  void read_text(int number, std::span<std::byte> text);
  void write_text(int number, std::span<const std::byte> text);

  void set_position(int number, std::int32_t position);
  [[nodiscard]] std::int32_t get_position(int number) const;

  // Closes the listed channels, or every open one for an empty list.
  // Numbers that name no open channel are passed over.
  void close_channels(std::initializer_list<int> numbers);

  // Deletes the files that `name` names; * and ? in its last part match.
  void delete_files(std::string_view name);

  [[nodiscard]] bool is_open(int number) const { return find(number) != nullptr; }
  [[nodiscard]] const FileChannel* find(int number) const;

 private:
  // A free entry has channel number 0.
  struct Entry {
    FileChannel channel;
    std::optional<std::int64_t> pointer;  // the system's file pointer; empty when unknown
  };

  [[nodiscard]] Entry& entry(int number);
  [[nodiscard]] const Entry& entry(int number) const;
  [[nodiscard]] const Entry* lookup(int number) const;
  [[nodiscard]] Entry* lookup(int number);
  // Frees the entry and gives its handle back, deleting a scratch file; the system's
  // answer to the close.
  [[nodiscard]] platform::Status close_entry(Entry& entry);
  // The path of `name` for a channel `number` that is free.
  [[nodiscard]] std::string resolve_free(std::string_view name, int number);
  [[nodiscard]] bool on_a_channel(const platform::FileId& id) const;
  // Deletes what stands under the scratch name `path`, which the create refused with
  // `refused`, or raises why it stays.
  void clear_leftover(const std::string& path, const platform::SystemError& refused);
  [[nodiscard]] bool open_entry(std::string_view name, int number, platform::Links links,
                                platform::Sharing sharing, bool create,
                                platform::Access highest = platform::Access::kReadWrite);
  // Enters the open file; closes it (a scratch file deleted) when no entry is free or it
  // cannot be identified.
  void enter(int number, platform::Handle handle, platform::Access access, std::string path,
             bool scratch);
  [[nodiscard]] std::int64_t seek(Entry& entry, std::int64_t offset, platform::Origin origin);
  void place_pointer(Entry& entry, std::int64_t offset);
  void read_from(Entry& entry, std::int64_t offset, std::span<std::byte> into);
  void write_to(Entry& entry, std::int64_t offset, std::span<const std::byte> bytes,
                std::span<const std::byte> replaced);
  void put_back(Entry& entry, std::int64_t offset, std::span<const std::byte> old);
  // The ends of a transfer that failed, kept out of the transfers, which run once a piece:
  // one the system refused, and a write that was refused or short, which first puts
  // `replaced` back.
  [[noreturn]] void transfer_refused(Entry& entry, const platform::SystemError& error);
  [[noreturn]] void write_failed(Entry& entry, std::int64_t offset,
                                 const platform::Result<std::size_t>& count,
                                 std::span<const std::byte> replaced);

  platform::FileSystem& files_;
  std::array<Entry, kMostOpenChannels> entries_{};
};

}  // namespace tastpatch::runtime
