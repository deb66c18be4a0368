/*
 * Checks a string list through its public calls: adding and removing, name=value look-ups,
 * comma-text quoting and parsing, and saving to and loading from a stream. Most tests fill a list,
 * turn it into text or bytes, read that back into a second list and compare the two. A small
 * subclass counts change notifications, so the tests can also tell when a call must leave the list
 * untouched. The stream tests rewind by hand, because loading starts at the stream's current
 * position.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

// Counts change notifications.
class TCountingList : public TCVNStringsList {
 public:
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

TEST(StringsList, AddDeleteAndLookUp) {
  TCountingList list;
  list.Add(u"NAME");
  list.Add(u"other");
  EXPECT_EQ(list.Capacity(), 16);
  // Look-up ignores case and a trailing blank, so "name " finds NAME.
  EXPECT_EQ(list.IndexOf(u"name "), 0);
  EXPECT_EQ(list.IndexOf(u"none"), -1);
  EXPECT_TRUE(list.Remove(u"OTHER"));
  EXPECT_FALSE(list.Remove(u"OTHER"));
  EXPECT_EQ(list.Count(), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Two Adds, the one Remove that found its string, and Clear make 4; the failed Remove and the
  // look-ups notify nobody.
  EXPECT_EQ(list.Changes, 4);
  // The 17th string no longer fits in 16 slots, so the capacity goes up to 32.
  for (int i = 0; i < 17; ++i) list.Add(u"x");
  EXPECT_EQ(list.Capacity(), 32);
}

TEST(StringsList, NamesAndValues) {
  TCountingList list;
  list.Add(u"a=1");
  list.Add(u"B=2=3");
  list.Add(u"plain");
  // The first = splits an entry, so the value of "B=2=3" keeps its own = sign.
  EXPECT_EQ(list.GetValue(u"b"), u"2=3");
  EXPECT_EQ(list.GetValue(u"c"), u"");
  EXPECT_EQ(list.GetName(1), u"B");
  EXPECT_EQ(list.GetValueFromIndex(1), u"2=3");
  EXPECT_EQ(list.GetName(2), u"");
  EXPECT_EQ(list.GetValueFromIndex(2), u"");
  const int before = list.Changes;
  // Setting a value for an unknown name neither adds an entry nor notifies.
  list.SetValue(u"c", u"x");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Changes, before);
  list.SetValue(u"A", u"9");
  // The entry keeps its stored spelling: setting "A" changes "a=1" to "a=9".
  EXPECT_EQ(list.Strings(0), u"a=9");
  EXPECT_EQ(list.Text(), u"a=9\r\nB=2=3\r\nplain");
}

TEST(StringsList, CommaText) {
  TCVNStringsList list;
  EXPECT_EQ(list.CommaText(), u"");
  list.Add(u"a");
  EXPECT_EQ(list.CommaText(), u"\"a\"");
  list.Add(u"b\"c");
  list.Add(u"d e");
  EXPECT_EQ(list.CommaText(), u"\"a\",\"b\"\"c\",\"d e\"");

  TCVNStringsList back;
  back.SetCommaText(list.CommaText());
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Strings(1), u"b\"c");
  EXPECT_EQ(back.Strings(2), u"d e");

  struct Case {
    std::u16string_view Text;
    std::vector<std::u16string> Items;
  };
  // A trailing comma adds no empty item but a leading one does, blanks stay part of an item, and a
  // missing end quote closes at the end of the text.
  const Case cases[] = {
      {u"", {}},
      {u"a,b", {u"a", u"b"}},
      {u"\"a\",\"b\"", {u"a", u"b"}},
      {u"a,b,", {u"a", u"b"}},
      {u" a , b", {u" a ", u" b"}},
      {u"\"x,y\",z", {u"x,y", u"z"}},
      {u"a\"\"b", {u"a\"b"}},
      {u"\"unterminated", {u"unterminated"}},
      {u",a", {u"", u"a"}},
  };
  for (const Case& c : cases) {
    TCVNStringsList l;
    l.Add(u"old");
    l.SetCommaText(c.Text);
    std::vector<std::u16string> items;
    l.AssignTo(items);
    EXPECT_EQ(items, c.Items) << Utf16ToUtf8(c.Text);
  }
  // Round trip of awkward strings.
  const std::vector<std::u16string> awkward = {u"", u"\"", u"\"\"", u",", u"a\"b,c", u" ", u"\u00E9\u3042"};
  // The first awkward string is empty; it survives because CommaText quotes every item, while bare
  // empty text parses to no items at all.
  TCVNStringsList a;
  a.Assign(awkward);
  TCVNStringsList b;
  b.SetCommaText(a.CommaText());
  std::vector<std::u16string> out;
  b.AssignTo(out);
  EXPECT_EQ(out, awkward);
}

TEST(StringsList, QuoteString) {
  TCVNStringsList list;
  // Unlike CommaText, QuoteString adds quotes only where a blank, quote or comma calls for them.
  EXPECT_EQ(list.QuoteString(u"a b"), u"\"a b\"");
  EXPECT_EQ(list.QuoteString(u"ab"), u"ab");
  EXPECT_EQ(list.QuoteString(u"a\"b"), u"\"a\"\"b\"");
  EXPECT_EQ(list.QuoteString(u"a,b"), u"\"a,b\"");
}

TEST(StringsList, AssignSaveAndLoad) {
  TCVNStringsList source;
  for (std::u16string_view s : {u"one", u"two=2", u"", u"\u00E9t\u00E9"}) source.Add(s);
  TCVNStringsList copy;
  copy.Add(u"gone");
  copy.Assign(source);
  EXPECT_EQ(copy.Text(), source.Text());

  for (int32_t charset : {csAnsi, csUnicode}) {
    TCVNMemoryStream stream(charset);
    source.Save(stream);
    stream.SetPosition(0);
    TCVNStringsList loaded;
    loaded.Add(u"replaced");
    loaded.Load(stream);
    EXPECT_EQ(loaded.Text(), source.Text()) << charset;
    // Load must use up exactly what Save wrote, or data stored after the list would be read from
    // the wrong place.
    EXPECT_EQ(stream.Available(), 0);
  }
}

TEST(StringsList, LoadRefusesCountsBeyondTheData) {
  TCVNMemoryStream stream(csUnicode);
  // The count claims far more strings than the stream holds; behind it are only 6 bytes, a 4-byte
  // length and one 2-byte character.
  stream.WriteInteger(0x7FFFFFFF);
  stream.WriteString(u"x");
  stream.SetPosition(0);
  TCVNStringsList list;
  try {
    list.Load(stream);
    FAIL() << "no error";
  } catch (const ECVNCorruptData& e) {
    EXPECT_EQ(e.ErrorCode(), CVN_ERROR_CORRUPT);
    EXPECT_EQ(e.Reason(), u"2147483647 strings cannot fit in 6 bytes");
    // The owner of the bytes names them.
    EXPECT_EQ(e.AsCorruptFile(u"configuration file", u"cvn.cfg").ErrorMsg(),
              u"The configuration file cvn.cfg is corrupt (2147483647 strings cannot fit in 6 bytes)");
  }
  // A count that fits but strings cut short read as short strings.
  TCVNMemoryStream shortStream(csUnicode);
  shortStream.WriteInteger(2);
  // The first string claims length 50 with only 4 bytes behind it, yet Load still delivers both
  // entries instead of raising an error.
  shortStream.WriteInteger(50);
  shortStream.WriteInteger(0);
  shortStream.SetPosition(0);
  list.Load(shortStream);
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace cvn
