/*
 * Drives the string builder through edits, length changes and capacity changes, and checks
 * FormatStr against fixed results. The first two builder tests are sequences: a step works on the
 * text, length and capacity that earlier steps left, so moving or dropping a line changes what
 * later checks see. The long append test compares with a std::u16string built alongside.
 */
#include <gtest/gtest.h>

#include "engine/foundation/cvnstring.h"

namespace cvn {
namespace {

TEST(StringBuilder, AppendInsertRemove) {
  TCVNStringBuilder b(u"abc");
  b.Insert(1, u"XY");
  EXPECT_EQ(b.ToString(), u"aXYbc");
  // A count of zero or less removes nothing.
  b.Remove(0, 0);
  b.Remove(2, -1);
  EXPECT_EQ(b.ToString(), u"aXYbc");
  b.Remove(1, 2);
  EXPECT_EQ(b.ToString(), u"abc");
  b.Insert(3, u'!');
  b.Insert(0, u'>');
  b.Append(u"");
  b.Insert(2, u"");
  b.Append(u'.');
  EXPECT_EQ(b.ToString(), u">abc!.");
  b.Remove(4, 100);  // cut at the end
  EXPECT_EQ(b.ToString(), u">abc");
  b.Insert(99, u"?");  // kept within the text
  EXPECT_EQ(b.ToString(), u">abc?");
  b.SetChar(0, u'<');
  EXPECT_EQ(b.GetChar(0), u'<');
  EXPECT_EQ(b.Length(), 5);
}

TEST(StringBuilder, CapacityAndLength) {
  TCVNStringBuilder b(u"abc");
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_FALSE(b.ShrinkAllowed());
  b.SetLength(5);
  EXPECT_EQ(b.ToString(), std::u16string(u"abc\0\0", 5));
  b.SetLength(2);
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.ToString(), u"ab");
  b.SetLength(3);  // the buffer still holds the old character
  EXPECT_EQ(b.ToString(), u"abc");

  // Growth in steps of max(32, Length/32).
  TCVNStringBuilder big;
  big.Append(std::u16string(3200, u'x'));
  EXPECT_EQ(big.Capacity(), 3200);
  big.Append(u'y');
  // Length 3201 gives the step 3201 / 32 = 100, so the capacity goes to the next multiple of 100.
  EXPECT_EQ(big.Capacity(), 3300);  // step 100
  big.SetCapacity(100);              // no shrinking unless allowed
  EXPECT_EQ(big.Capacity(), 3300);
  big.SetShrinkAllowed(true);
  big.SetCapacity(100);
  // The step still comes from the old length, 3201. From the new length it would be 32, and 100
  // would round up to 128.
  EXPECT_EQ(big.Capacity(), 100);  // rounded to the step of the current length, 100
  EXPECT_EQ(big.Length(), 100);
  EXPECT_EQ(big.ToString(), std::u16string(100, u'x'));
  big.SetLength(10);
  big.SetCapacity(40);
  // At length 10 the step is the minimum, 32, and 40 rounds up to 64.
  EXPECT_EQ(big.Capacity(), 64);
  EXPECT_EQ(big.Length(), 10);
  big.SetCapacity(0);
  EXPECT_EQ(big.Capacity(), 0);
  EXPECT_EQ(big.Length(), 0);
  EXPECT_EQ(big.ToString(), u"");
}

TEST(StringBuilder, ManyAppendsKeepTheText) {
  TCVNStringBuilder b;
  std::u16string expected;
  for (int i = 0; i < 20000; ++i) {
    const char16_t c = static_cast<char16_t>(u'a' + i % 26);
    b.Append(c);
    expected.push_back(c);
    if (i % 1000 == 0) {
      b.Append(u"--");
      expected += u"--";
    }
  }
  EXPECT_EQ(b.ToString(), expected);
}

TEST(FormatStr, PlaceholdersFilledInOrder) {
  EXPECT_EQ(FormatStr(u"The %s %s does not exist", {u"table", u"a%sb"}), u"The table a%sb does not exist");
  EXPECT_EQ(FormatStr(u"100%", {}), u"100%");
  // "%%" is no escape: its first "%" stays as text, and the "%s" that follows takes "y".
  EXPECT_EQ(FormatStr(u"%d %S%%s", {u"x", u"y"}), u"%d x%y");
  EXPECT_EQ(FormatStr(u"%s", {u"a", u"b"}), u"a");  // surplus values are ignored
  EXPECT_EQ(FormatStr(u"%s-%s", {u"a"}), u"a-");      // a placeholder without a value vanishes
}

}  // namespace
}  // namespace cvn
