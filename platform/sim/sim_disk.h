// What the simulated disk holds: its names by full path as spelled, and the bytes of each file
// by inode, in blocks; a block never written reads as zeros and takes no memory, so a file can
// be longer than 2 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tastpatch::platform::sim {

struct Disk {
  struct Entry {
    bool directory = false;
    std::uint64_t inode = 0;  // files only
  };
  struct File {
    std::map<std::int64_t, std::string> blocks;  // block number -> one block's bytes
    std::int64_t length = 0;
    bool read_only = false;
  };
  std::map<std::string, Entry> entries;  // by full path
  std::map<std::uint64_t, File> files;   // by inode
};

// The directory that holds `path`; "/" for the root and its own names.
[[nodiscard]] std::string parent_of(const std::string& path);

// All of the file's bytes.
[[nodiscard]] std::string bytes_of(const Disk::File& file);
// `count` bytes of the file from `at`; bytes never written are zeros.
void copy_out(const Disk::File& file, std::int64_t at, char* into, std::size_t count);
// `count` bytes written into the file at `at`, which grows to hold them.
void copy_in(Disk::File& file, std::int64_t at, const char* from, std::size_t count);
// The file cut or grown to `length`; bytes at and beyond it read as zeros, should it grow again.
void resize(Disk::File& file, std::int64_t length);

}  // namespace tastpatch::platform::sim
