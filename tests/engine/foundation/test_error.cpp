/*
 * Pins down how the exception builds its message from a code and a text, and how FormatStr fills
 * its placeholders, by comparing results with fixed strings.
 */
#include <gtest/gtest.h>

#include "engine/foundation/cvnerror.h"
#include "engine/foundation/cvnstring.h"

namespace cvn {
namespace {

struct MessageCase {
  int32_t code;
  const char16_t* expected;
};

TEST(ECVNException, MessageCarriesPrefixOnlyForEngineCodes) {
  // The cases sit on both sides of each limit: 1 and 9999 get the prefix, 0 and 10000 do not.
  const MessageCase cases[] = {
      {0, u"text"},
      {1, u"Corvane Error #1 text"},
      {401, u"Corvane Error #401 text"},
      {9999, u"Corvane Error #9999 text"},
      {10000, u"text"},
      {-5, u"text"},
  };
  for (const auto& c : cases) {
    ECVNException e(c.code, u"text");
    EXPECT_EQ(e.Message(), c.expected) << c.code;
    EXPECT_EQ(e.ErrorMsg(), u"text");
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
  ECVNException pos(700, u"bad", 3, 14);
  EXPECT_EQ(pos.ErrorLine(), 3);
  EXPECT_EQ(pos.ErrorColumn(), 14);
  EXPECT_STREQ(pos.what(), "Corvane Error #700 bad");
}

TEST(FormatStr, FillsInOrderAndNeverRescans) {
  EXPECT_EQ(FormatStr(u"The %s %s does not exist", {u"table", u"%s"}), u"The table %s does not exist");
  EXPECT_EQ(FormatStr(u"100%", {u"x"}), u"100%");
  // "%d" is no placeholder and uses up no value, so "x" goes to "%S".
  EXPECT_EQ(FormatStr(u"%d and %S", {u"x"}), u"%d and x");
  EXPECT_EQ(FormatStr(u"%s|%s", {u"only"}), u"only|");
  EXPECT_EQ(FormatStr(u"%s", {u"a", u"b"}), u"a");
}

}  // namespace
}  // namespace cvn
