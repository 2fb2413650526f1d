// Texts: counted code page 437 byte strings of 0 to 32767 bytes, each owned by
// one variable and counted against the fixed string space of its TextStore.
// A result that does not fit raises error 14 and changes nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tastpatch::runtime {

// The bytes the texts of one store may hold together: a count, not memory set aside.
// The bytes come from the heap, which on MS-DOS is smaller (the DOS build prints it,
// about 48 KB), so there memory runs out (7) before the count does (14). The largest
// text the program keeps is 1000 bytes.
inline constexpr std::size_t kStringSpace = 0xF000;
inline constexpr std::size_t kMaxTextLength = 32767;

class Text;
class TextStore;

// A copy with A to Z turned into a to z; every other byte stays.
[[nodiscard]] Text lower_text(TextStore& store, std::string_view text);

// `count` blanks; a negative count raises error 5.
[[nodiscard]] Text blank_text(TextStore& store, std::int16_t count);
// The same assigned to `variable`, in the bytes it holds when they are enough: a buffer
// filled again and again takes no new memory.
void blank_text(Text& variable, std::int16_t count);

// The variable gets its own copy in its store; assigning it its own value is safe.
void assign_text(Text& variable, std::string_view text);
// The same, but false instead of error 14, the variable unchanged, when the
// string space has no room for the copy.
[[nodiscard]] bool try_assign_text(Text& variable, std::string_view text);

void release_text(Text& variable);

// The string space. It must outlive every Text bound to it.
class TextStore {
 public:
  explicit TextStore(std::size_t capacity = kStringSpace) : capacity_(capacity) {}
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::size_t used() const { return used_; }
  [[nodiscard]] std::size_t available() const { return capacity_ - used_; }

 private:
  friend class Text;
  // New bytes are counted while the old ones are still held.
  [[nodiscard]] bool fits(std::size_t count) const { return count <= available(); }
  void recount(std::size_t held, std::size_t count) { used_ = used_ - held + count; }

  std::size_t capacity_;
  std::size_t used_ = 0;
};

// A text variable: starts empty, owns its bytes and gives them back to its
// store when released, destroyed or moved from. Moving hands the bytes over
// without a copy; a moved-from Text is empty and stays bound to its store.
class Text {
 public:
  explicit Text(TextStore& store) : store_(&store) {}
  ~Text() { release(); }
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::string_view view() const { return bytes_; }
  // The bytes in place, to be read or written without changing the length.
  [[nodiscard]] std::span<std::byte> bytes() {
    return {reinterpret_cast<std::byte*>(bytes_.data()), bytes_.size()};
  }
  [[nodiscard]] std::span<const std::byte> bytes() const {
    return {reinterpret_cast<const std::byte*>(bytes_.data()), bytes_.size()};
  }
  [[nodiscard]] TextStore& store() const { return *store_; }

 private:
  friend bool try_assign_text(Text& variable, std::string_view text);
  friend void release_text(Text& variable);
  friend Text lower_text(TextStore& store, std::string_view text);
  friend void blank_text(Text& variable, std::int16_t count);

  // Whether `size` bytes fit in place of the old ones: a value that does not
  // leaves the variable as it was.
  [[nodiscard]] bool fits(std::size_t size) const;
  // Gives the variable `size` times `byte`, or a copy of `text`, in its own storage.
  void fill(std::size_t size, char byte);
  void copy(std::string_view text);
  void release();

  TextStore* store_;
  std::string bytes_;
};

[[nodiscard]] inline Text lower_text(TextStore& store, const Text& text) {
  return lower_text(store, text.view());
}

inline void assign_text(Text& variable, const Text& text) { assign_text(variable, text.view()); }

// Unsigned bytes over the shorter length; the first difference decides,
// otherwise the shorter text is the smaller.
[[nodiscard]] std::strong_ordering compare_text(std::string_view a, std::string_view b);
[[nodiscard]] inline std::strong_ordering compare_text(const Text& a, const Text& b) {
  return compare_text(a.view(), b.view());
}
[[nodiscard]] inline std::strong_ordering compare_text(const Text& a, std::string_view b) {
  return compare_text(a.view(), b);
}

}  // namespace tastpatch::runtime
