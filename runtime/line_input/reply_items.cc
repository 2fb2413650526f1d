/*
 * Splits a reply by walking over it once with an ItemReader. Each item is read up to a comma or
 * the end, and take_text_items() steps over the comma before it asks for the next one. Any other
 * byte found at that point makes the whole reply bad.
 */
#include "runtime/line_input/reply_items.h"

namespace tastpatch::runtime {
namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';

class ItemReader {
 public:
  explicit ItemReader(std::string_view reply) : reply_(reply) {}

  [[nodiscard]] bool at_end() const { return place_ == reply_.size(); }
  // Must not be called at the end, where there is no byte to read.
  [[nodiscard]] char next() const { return reply_[place_]; }
  void step() { ++place_; }

  [[nodiscard]] std::string take_item() {
    while (!at_end() && (next() == ' ' || next() == '\t' || next() == '\n')) step();
    if (!at_end() && next() == kQuote) return take_quoted();
    const std::size_t start = place_;
    std::size_t stop = reply_.find(kComma, start);
    if (stop == std::string_view::npos) stop = reply_.size();
    // The place is set before trailing blanks are cut, so in " j , n " the reader stands on the
    // comma while the item is just "j".
    place_ = stop;
    while (stop > start && reply_[stop - 1] == ' ') --stop;
    return std::string(reply_.substr(start, stop - start));
  }

 private:
  // A missing closing quote lets the item run to the end of the reply.
  [[nodiscard]] std::string take_quoted() {
    step();
    const std::size_t start = place_;
    std::size_t stop = reply_.find(kQuote, start);
    if (stop == std::string_view::npos) stop = reply_.size();
    place_ = stop;
    if (!at_end()) step();
    while (!at_end() && next() == ' ') step();
    return std::string(reply_.substr(start, stop - start));
  }

  std::string_view reply_;
  std::size_t place_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> take_text_items(std::string_view reply, std::size_t count) {
  ItemReader reader(reply);
  std::vector<std::string> items;
  items.reserve(count);
  for (std::size_t target = 0; target < count; ++target) {
    if (target > 0) {
      if (reader.at_end()) return std::nullopt;  // fewer items than targets
      reader.step();                             // the comma that the previous item stopped at
    }
    items.push_back(reader.take_item());
    // Only a quoted item can fail here, as in "j" x; an unquoted one runs to a comma or the end.
    if (!reader.at_end() && reader.next() != kComma) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;  // such as a comma after the last item
  return items;
}

}  // namespace tastpatch::runtime
