#include "runtime/line_input/reply_items.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastpatch::runtime {
namespace {

using Items = std::optional<std::vector<std::string>>;

struct Case {
  std::string_view reply;
  std::size_t count;
  Items want;  // nullopt: the reply is bad
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("reply \"" + std::string(c.reply) + "\", " + std::to_string(c.count) + " targets");
    EXPECT_EQ(take_text_items(c.reply, c.count), c.want);
  }
}

TEST(ReplyItemsTest, TakesOneTextItem) {
  check({
      {"j", 1, Items{{"j"}}},
      {"J", 1, Items{{"J"}}},  // bytes stay as typed
      {" j ", 1, Items{{"j"}}},
      {"\"j\"", 1, Items{{"j"}}},
      {"ja", 1, Items{{"ja"}}},
      {"", 1, Items{{""}}},
      {"   ", 1, Items{{""}}},
      {"\t\n j", 1, Items{{"j"}}},
      {"j  a  ", 1, Items{{"j  a"}}},      // inner blanks stay, trailing ones go
      {"j\t", 1, Items{{"j\t"}}},          // only blanks are cut from the end
      {"\"j, n \"", 1, Items{{"j, n "}}},  // commas and blanks inside quotes belong to the item
      {"\"j  ", 1, Items{{"j  "}}},        // no closing quote: the rest of the reply
      {"\"", 1, Items{{""}}},
      {"\"j\"  ", 1, Items{{"j"}}},
      {"\"\"", 1, Items{{""}}},
      {"a\"b\"", 1, Items{{"a\"b\""}}},  // a quote inside an unquoted item is a byte
      {"\x81\x8E", 1, Items{{"\x81\x8E"}}},
  });
}

TEST(ReplyItemsTest, FindsBadReplies) {
  check({
      {"j,n", 1, std::nullopt},
      {"j,", 1, std::nullopt},
      {",", 1, std::nullopt},
      {"\"j\" x", 1, std::nullopt},
      {"\"j\"x", 1, std::nullopt},
      {"\"j\"\t", 1, std::nullopt},  // only blanks may follow a closing quote
  });
}

TEST(ReplyItemsTest, SeparatesItemsByCommas) {
  check({
      {"j,n", 2, Items{{"j", "n"}}},
      {" j , n ", 2, Items{{"j", "n"}}},
      {"\"a,b\" , c", 2, Items{{"a,b", "c"}}},
      {"j,", 2, Items{{"j", ""}}},
      {",n", 2, Items{{"", "n"}}},
      {"\"j\",\"n", 2, Items{{"j", "n"}}},
      {"j", 2, std::nullopt},  // fewer items than targets
      {"", 2, std::nullopt},
      {"j,n,", 2, std::nullopt},  // a comma after the last item
      {"j,n,x", 2, std::nullopt},
      {"\"j\" x,n", 2, std::nullopt},
  });
}

}  // namespace
}  // namespace tastpatch::runtime
