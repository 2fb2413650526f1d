/*
 * Serves a file's bytes as one run although they are kept as a sparse map of 4096-byte blocks.
 * copy_in and copy_out split a byte position into a block number and an offset, while bytes_of and
 * resize go block by block. The length alone says where a file ends, so resize has to clear what a
 * kept block holds past it.
 */
#include "platform/sim/sim_disk.h"

#include <algorithm>
#include <cstring>

namespace tastpatch::platform::sim {
namespace {

constexpr std::int64_t kBlock = 4096;

}  // namespace

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

std::string bytes_of(const Disk::File& file) {
  std::string bytes(static_cast<std::size_t>(file.length), '\0');
  for (const auto& [number, block] : file.blocks) {
    // A block a failed write left behind, empty or past the end, holds nothing.
    const std::int64_t start = number * kBlock;
    if (start >= file.length) continue;
    const auto count =
        std::min(static_cast<std::size_t>(std::min(kBlock, file.length - start)), block.size());
    std::memcpy(bytes.data() + start, block.data(), count);
  }
  return bytes;
}

void copy_out(const Disk::File& file, std::int64_t at, char* into, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::int64_t place = at + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(place % kBlock);
    // Stops at the block's end, so one pass touches one block: 10 bytes from position 4090 go as 6
    // out of block 0 and 4 out of block 1.
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(kBlock) - offset);
    if (const auto block = file.blocks.find(place / kBlock); block != file.blocks.end()) {
      std::memcpy(into + done, block->second.data() + offset, piece);
    } else {
      std::memset(into + done, 0, piece);
    }
    done += piece;
  }
}

void copy_in(Disk::File& file, std::int64_t at, const char* from, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::int64_t place = at + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(place % kBlock);
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(kBlock) - offset);
    std::string& block = file.blocks[place / kBlock];
    block.resize(kBlock, '\0');
    std::memcpy(block.data() + offset, from + done, piece);
    done += piece;
  }
  file.length = std::max(file.length, at + static_cast<std::int64_t>(count));
}

void resize(Disk::File& file, std::int64_t length) {
  // Rounds up to the first block wholly beyond the new end: for length 5000, (5000 + 4095) / 4096
  // is 2, so block 1 stays and its bytes from 904 on are zeroed below.
  file.blocks.erase(file.blocks.lower_bound((length + kBlock - 1) / kBlock), file.blocks.end());
  if (const auto last = file.blocks.find(length / kBlock); last != file.blocks.end()) {
    const auto keep = static_cast<std::size_t>(length % kBlock);
    std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(keep), last->second.end(), '\0');
  }
  file.length = length;
}

}  // namespace tastpatch::platform::sim
