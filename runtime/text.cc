#include "runtime/text.h"

#include <algorithm>
#include <utility>

#include "runtime/error.h"

namespace tastpatch::runtime {

void TextStore::take(std::size_t count) {
  if (count > available()) throw RuntimeError(ErrorNumber::kOutOfStringSpace);
  used_ += count;
}

Text::Text(Text&& other) noexcept
    : store_(other.store_), bytes_(std::exchange(other.bytes_, std::string())) {}

// The bytes stay counted in the store they were taken from, which becomes ours.
Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    release();
    store_ = other.store_;
    bytes_ = std::exchange(other.bytes_, std::string());
  }
  return *this;
}

std::span<std::byte> Text::bytes() {
  return {reinterpret_cast<std::byte*>(bytes_.data()), bytes_.size()};
}

std::span<const std::byte> Text::bytes() const {
  return {reinterpret_cast<const std::byte*>(bytes_.data()), bytes_.size()};
}

void Text::replace(std::string bytes) {
  // Longer than a text can be counts as not fitting, like any other shortage.
  if (bytes.size() > kMaxTextLength) throw RuntimeError(ErrorNumber::kOutOfStringSpace);
  store_->take(bytes.size());
  release();
  bytes_ = std::move(bytes);
}

void Text::release() {
  store_->give_back(bytes_.size());
  bytes_ = std::string();
}

Text lower_text(TextStore& store, std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  Text result(store);
  result.replace(std::move(lowered));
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
  if (count < 0) throw RuntimeError(ErrorNumber::kIllegalFunctionCall);
  Text result(store);
  result.replace(std::string(static_cast<std::size_t>(count), ' '));
  return result;
}

void assign_text(Text& variable, std::string_view text) { variable.replace(std::string(text)); }

void release_text(Text& variable) { variable.release(); }

}  // namespace tastpatch::runtime
