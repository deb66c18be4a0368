#include <gtest/gtest.h>

#include "engine/foundation/text/cvncodepage.h"

namespace cvn {
namespace {

TEST(CodePage, WindowsCodePagesAndUnmappableCharacters) {
  // Code page 0 is 1252: the euro sign is byte 0x80 there.
  EXPECT_EQ(UnicodeToAnsi(u"a\u20ACb", 0), std::string("a\x80"
                                                       "b"));
  EXPECT_EQ(AnsiToUnicode(std::string("a\x80"
                                      "b"),
                          1252),
            u"a\u20ACb");
  // No best fit: Greek alpha has no place in 1252 and becomes "?".
  EXPECT_EQ(UnicodeToAnsi(u"x\u03B1y", 1252), "x?y");
  EXPECT_EQ(UnicodeToAnsi(u"\u03B1", 1253), std::string("\xE1"));
  // Japanese through Shift-JIS (cp932) round-trips.
  const std::u16string kana = u"\u3042\u30A2";
  EXPECT_EQ(AnsiToUnicode(UnicodeToAnsi(kana, 932), 932), kana);
  EXPECT_TRUE(IsCodePageSupported(1250));
  // The Windows tables of the East Asian and Thai code pages, not IBM's.
  EXPECT_EQ(AnsiToUnicode(std::string("\x80"), 874), u"\u20AC");
  EXPECT_EQ(AnsiToUnicode(std::string("\x80"), 936), u"\u20AC");
  EXPECT_EQ(AnsiToUnicode(std::string("\\"), 949), u"\\");
  EXPECT_EQ(AnsiToUnicode(std::string("\xA4\x40"), 950), u"\u4E00");
  EXPECT_EQ(AnsiToUnicode(std::string("\x82\xA0"), 932), u"\u3042");
  EXPECT_FALSE(IsCodePageSupported(4242));
}

}  // namespace
}  // namespace cvn
