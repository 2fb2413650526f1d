#include "runtime/text.h"

#include <algorithm>
#include <utility>

#include "runtime/error.h"

namespace tastpatch::runtime {

// The exchange leaves `other` truly empty, which a plain string move does not promise; otherwise
// its destructor could give back bytes that are now counted for this text.
Text::Text(Text&& other) noexcept
    : store_(other.store_), bytes_(std::exchange(other.bytes_, std::string())) {}

// The bytes stay counted in the store they were taken from, which becomes ours.
Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    // Must come before store_ changes, so that the old bytes go back to the store that counted
    // them.
    release();
    store_ = other.store_;
    bytes_ = std::exchange(other.bytes_, std::string());
  }
  return *this;
}

bool Text::fits(std::size_t size) const {
  // Longer than a text can be counts as not fitting, like any other shortage.
  return size <= kMaxTextLength && store_->fits(size);
}

// Counted once the bytes are there: an allocation that fails leaves the count right.
void Text::fill(std::size_t size, char byte) {
  const std::size_t held = bytes_.size();
  bytes_.assign(size, byte);
  store_->recount(held, size);
}

void Text::copy(std::string_view text) {
  // Read first, since `text` may view this variable's own bytes and the write changes their
  // length.
  const std::size_t held = bytes_.size();
  bytes_.assign(text);
  store_->recount(held, text.size());
}

void Text::release() {
  store_->recount(bytes_.size(), 0);
  bytes_ = std::string();
}

Text lower_text(TextStore& store, std::string_view text) {
  Text result(store);
  assign_text(result, text);
  for (char& c : result.bytes_) {
    // Bytes from 0x80 up fail this test whether char is signed or not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return result;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto byte_a = static_cast<unsigned char>(a[i]);
    const auto byte_b = static_cast<unsigned char>(b[i]);
    if (byte_a != byte_b) return byte_a <=> byte_b;
  }
  return a.size() <=> b.size();
}

Text blank_text(TextStore& store, std::int16_t count) {
  Text result(store);
  blank_text(result, count);
  return result;
}

void blank_text(Text& variable, std::int16_t count) {
  // Tested before the cast, which would turn -1 into a huge size and so into error 14.
  if (count < 0) raise_error(ErrorNumber::kIllegalFunctionCall);
  const auto size = static_cast<std::size_t>(count);
  if (!variable.fits(size)) raise_error(ErrorNumber::kOutOfStringSpace);
  variable.fill(size, ' ');
}

void assign_text(Text& variable, std::string_view text) {
  if (!try_assign_text(variable, text)) raise_error(ErrorNumber::kOutOfStringSpace);
}

bool try_assign_text(Text& variable, std::string_view text) {
  if (!variable.fits(text.size())) return false;
  variable.copy(text);
  return true;
}

void release_text(Text& variable) { variable.release(); }

}  // namespace tastpatch::runtime
