// The item rules of the line input: split a finished reply into one text item
// per target, or find it bad. Items keep the bytes as typed; nothing is stored
// here, so a shortage of text storage can only strike when they are assigned.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastpatch::runtime {

// The `count` text items of `reply`, in order; nothing when the reply is bad:
// fewer items than targets, a comma after the last item, or anything but
// blanks after a closing quote. With no targets only the empty reply is good.
[[nodiscard]] std::optional<std::vector<std::string>> take_text_items(std::string_view reply,
                                                                      std::size_t count);

}  // namespace tastpatch::runtime
