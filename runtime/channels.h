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
};

class ChannelTable {
 public:
  explicit ChannelTable(platform::FileSystem& files) : files_(files) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Opens `name` on channel `number`, creating it empty when it does not
  // exist, with the highest access the system grants. With Links::kRefuse a
  // symbolic link of that name is refused (75) and nothing is made through it.
  void open_channel(std::string_view name, int number, int record_length, OpenMode mode,
                    platform::Links links = platform::Links::kFollow);

  [[nodiscard]] std::int32_t channel_length(int number);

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
  // Frees the entry and gives its handle back; the system's answer to the close.
  [[nodiscard]] platform::Status close_entry(Entry& entry);
  [[nodiscard]] std::int64_t seek(Entry& entry, std::int64_t offset, platform::Origin origin);
  void place_pointer(Entry& entry, std::int64_t offset);
  void read_from(Entry& entry, std::int64_t offset, std::span<std::byte> into);
  void write_to(Entry& entry, std::int64_t offset, std::span<const std::byte> bytes,
                std::span<const std::byte> replaced);
  void put_back(Entry& entry, std::int64_t offset, std::span<const std::byte> old);

  platform::FileSystem& files_;
  std::array<Entry, kMostOpenChannels> entries_{};
};

}  // namespace tastpatch::runtime
