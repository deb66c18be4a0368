#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(CodePage, SevenBitTextKeepsEachCodePagesOwnMapping) {
  // Switching code pages between calls gives each one its own table.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(UnicodeToAnsi(u"Room 12\t\u00E9", 1252), "Room 12\t\xE9");
    // EBCDIC keeps no ASCII letter where ASCII has it.
    EXPECT_EQ(UnicodeToAnsi(u"ABC", 37), "\xC1\xC2\xC3");
    EXPECT_EQ(AnsiToUnicode("\xC1\xC2\xC3", 37), u"ABC");
    EXPECT_EQ(AnsiToUnicode("ABC", 37), u"\u00A0\u00E2\u00E4");
    EXPECT_EQ(AnsiToUnicode("Room 12\x01", 65001), u"Room 12\u0001");
    EXPECT_EQ(UnicodeToAnsi(u"caf\u00E9", 65001), "caf\xC3\xA9");
    EXPECT_EQ(AnsiToUnicode("Hotel \x82\xA0", 932), u"Hotel \u3042");
    EXPECT_EQ(UnicodeToAnsi(u"Hotel", 932), "Hotel");
    // A code page ICU does not have falls back to 1252.
    EXPECT_EQ(UnicodeToAnsi(u"a\u20AC", 4242), "a\x80");
    EXPECT_EQ(AnsiToUnicode("a\x80", 4242), u"a\u20AC");
  }
}

TEST(CodePage, TextOfAnyLengthWithOneByteAbove7BitsIsConvertedWhole) {
  // Seven-bit text is widened in one pass that also looks for a byte above
  // 0x7F; one such byte anywhere (first, inside, last) sends the whole text
  // through the code page.
  for (size_t length = 1; length <= 70; ++length) {
    std::string bytes;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      bytes += static_cast<char>('a' + i % 26);
      text += static_cast<char16_t>(u'a' + i % 26);
    }
    ASSERT_EQ(AnsiToUnicode(bytes, 1252), text) << length;
    for (const size_t at : {size_t{0}, length / 2, length - 1}) {
      std::string high = bytes;
      std::u16string converted = text;
      high[at] = '\x80';
      converted[at] = u'\u20AC';
      ASSERT_EQ(AnsiToUnicode(high, 1252), converted) << length << " at " << at;
    }
  }
}

TEST(CodePageThreads, EachThreadConvertsInItsOwnCodePage) {
  struct TCase {
    uint32_t CodePage;
    std::u16string Text;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {{1252, u"Suite \u20AC", "Suite \x80"},
                                    {1253, u"Suite \u03B1", "Suite \xE1"},
                                    {37, u"Suite", "\xE2\xA4\x89\xA3\x85"},
                                    {65001, u"Suite \u00E9", "Suite \xC3\xA9"}};
  std::vector<int> failures(cases.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&cases, &failures, i] {
      const TCase& c = cases[i];
      for (int n = 0; n < 2000; ++n) {
        if (UnicodeToAnsi(c.Text, c.CodePage) != c.Bytes) ++failures[i];
        if (AnsiToUnicode(c.Bytes, c.CodePage) != c.Text) ++failures[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(failures[i], 0) << "code page " << cases[i].CodePage;
}

}  // namespace
}  // namespace cvn
