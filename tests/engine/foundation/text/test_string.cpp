/*
 * Checks the string builder and the free text functions: formatting, quoting for SQL and XML,
 * names, trimming, padding, wrapping and wildcard prefixes. Most checks call a function with
 * literal text and compare the result, while two are wider: random texts are quoted and read back
 * by a small reader written here, and prefix patterns are compared with MatchLikePattern. Builder
 * positions count from 0, but the text functions count from 1 and use 0 for "not found". Only the
 * builder keeps state, so the order of calls matters in its tests.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

TEST(StringBuilder, AppendInsertRemove) {
  TCVNStringBuilder b(u"abc");
  b.Insert(1, u"XY");
  EXPECT_EQ(b.ToString(), u"aXYbc");
  // A length of zero or below removes nothing.
  b.Remove(0, 0);
  b.Remove(2, -1);
  EXPECT_EQ(b.ToString(), u"aXYbc");
  b.Remove(1, 2);
  EXPECT_EQ(b.ToString(), u"abc");
  // Position 3 equals the length, so this insert appends. The steps up to the check give "abc!",
  // ">abc!" and ">abc!.", with the two empty texts changing nothing.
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
  // Growing the length exposes new characters, which are zero here. The expected text needs its
  // explicit length of 5, as a plain literal would end at the first zero.
  b.SetLength(5);
  EXPECT_EQ(b.ToString(), std::u16string(u"abc\0\0", 5));
  // Shortening moves only the length. Capacity and the characters beyond it stay, which is why "c"
  // comes back when the length returns to 3.
  b.SetLength(2);
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.ToString(), u"ab");
  b.SetLength(3);  // the buffer still holds the old character
  EXPECT_EQ(b.ToString(), u"abc");

  // Growth in steps of max(32, Length/32).
  TCVNStringBuilder big;
  big.Append(std::u16string(3200, u'x'));
  // The step is max(32, 3200 / 32) = 100, and 3200 is already a multiple of it, so nothing is
  // added.
  EXPECT_EQ(big.Capacity(), 3200);
  big.Append(u'y');
  EXPECT_EQ(big.Capacity(), 3300);  // step 100
  big.SetCapacity(100);             // no shrinking unless allowed
  EXPECT_EQ(big.Capacity(), 3300);
  big.SetShrinkAllowed(true);
  big.SetCapacity(100);
  EXPECT_EQ(big.Capacity(), 100);  // rounded to the step of the current length, 100
  EXPECT_EQ(big.Length(), 100);
  EXPECT_EQ(big.ToString(), std::u16string(100, u'x'));
  big.SetLength(10);
  big.SetCapacity(40);
  // At length 10 the step is 32 again, so a request for 40 is rounded up to 64.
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
    // A repeating alphabet makes characters lost or moved while the buffer grows show up in the
    // comparison. The two-character text mixed in every 1000 rounds uses the other overload.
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
  // The second value contains "%s" itself, which must not be taken for another placeholder.
  EXPECT_EQ(FormatStr(u"The %s %s does not exist", {u"table", u"a%sb"}), u"The table a%sb does not exist");
  EXPECT_EQ(FormatStr(u"100%", {}), u"100%");
  // "%S" works like "%s", while "%d" is copied. "%%" is no escape: the first "%" is copied and the
  // "%s" after it takes "y", giving "%y".
  EXPECT_EQ(FormatStr(u"%d %S%%s", {u"x", u"y"}), u"%d x%y");
  EXPECT_EQ(FormatStr(u"%s", {u"a", u"b"}), u"a");  // surplus values are ignored
  EXPECT_EQ(FormatStr(u"%s-%s", {u"a"}), u"a-");    // a placeholder without a value vanishes
}

}  // namespace
}  // namespace cvn

namespace cvn {
namespace {

// Reads an SQL text literal the way the lexer will: quoted runs with doubled
// quotes, joined by +#<code>+ for control characters. Returns false on any
// text that is not exactly one such literal.
bool ReadSQLStringLiteral(std::u16string_view lit, std::u16string& out) {
  out.clear();
  size_t i = 0;
  for (;;) {
    // Each round starts with a quoted run, also after a coded character. A literal therefore has
    // to begin and end with quotes, even if they are empty as in ''+#0+''.
    if (i >= lit.size() || lit[i] != u'\'') return false;
    ++i;
    for (;;) {
      if (i >= lit.size()) return false;
      if (lit[i] == u'\'') {
        // Two quotes in a row stand for one and the run goes on; a single one ends it. Looking at
        // i + 1 needs the bounds check for a quote at the very end.
        if (i + 1 < lit.size() && lit[i + 1] == u'\'') {
          out.push_back(u'\'');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      out.push_back(lit[i++]);
    }
    // The only successful way out: the text ends right after a closing quote. In 'a'+#9+'b' the
    // first run gives "a", the code gives a tab, and the second run ends here.
    if (i == lit.size()) return true;
    if (lit.substr(i, 2) != u"+#") return false;
    i += 2;
    int code = 0, digits = 0;
    // At most six digits keep the code within int. With more digits the loop stops early and the
    // next check fails for want of the "+".
    while (i < lit.size() && lit[i] >= u'0' && lit[i] <= u'9' && digits < 6)
      code = code * 10 + (lit[i++] - u'0'), ++digits;
    if (digits == 0 || i >= lit.size() || lit[i] != u'+') return false;
    ++i;
    out.push_back(static_cast<char16_t>(code));
  }
}

TEST(Quoting, SQLStringLiteral) {
  EXPECT_EQ(SQLStringLiteral(u"it's"), u"'it''s'");
  // Line feed and carriage return stay inside the quotes, unlike the tab below, which is written
  // as a code.
  EXPECT_EQ(SQLStringLiteral(u"a\nb\r"), u"'a\nb\r'");
  EXPECT_EQ(SQLStringLiteral(u"a\tb"), u"'a'+#9+'b'");
  EXPECT_EQ(SQLStringLiteral(u""), u"''");
  // Built with a count, because a literal holding only a zero character would convert to an empty
  // text.
  EXPECT_EQ(SQLStringLiteral(std::u16string(1, u'\0')), u"''+#0+''");
  // 31 is the last control character and needs a code; 32, the blank checked next, stays in
  // quotes.
  EXPECT_EQ(SQLStringLiteral(u"\x1F"), u"''+#31+''");
  EXPECT_EQ(SQLStringLiteral(u"\x20"), u"' '");
}

TEST(Quoting, SQLStringLiteralReadsBackExactly) {
  std::mt19937 rng(2024);
  // The last character takes two UTF-16 units and pick draws single units, so halves of a pair
  // turn up alone. Quoting and reading back must therefore work unit by unit.
  const std::u16string pool = u"ab'\"\t\n\r\x01\x1F+#9 \u00E9\u3042\U0001F600";
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (size_t n = len(rng); n > 0; --n)
      text.push_back(round % 3 == 0 ? static_cast<char16_t>(any(rng)) : pool[pick(rng)]);
    std::u16string back;
    ASSERT_TRUE(ReadSQLStringLiteral(SQLStringLiteral(text), back)) << Utf16ToUtf8(SQLStringLiteral(text));
    ASSERT_EQ(back, text);
  }
}

TEST(Quoting, NamesDoublingAndXML) {
  EXPECT_EQ(QuoteSQLName(u"my \"table\""), u"\"my \"\"table\"\"\"");
  // The given character is used on both sides and doubled inside; it is not paired with an opening
  // bracket.
  EXPECT_EQ(QuoteSQLName(u"a]b", u']'), u"]a]]b]");
  EXPECT_EQ(DoubleChar(u'\'', u"a'b''"), u"a''b''''");
  // Pairs collapse from the left and a single one stays: three quotes become two, and the last one
  // is kept.
  EXPECT_EQ(UndoubleChar(u'\'', u"a''b'''c'"), u"a'b''c'");
  EXPECT_EQ(XMLEscape(u"<a href=\"x\">Tom & Jerry's</a>"),
            u"&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  struct Case {
    std::u16string_view In, Out;
  };
  const Case unescape[] = {
      {u"a &lt; b &amp;&amp; c", u"a < b && c"},
      {u"&quot;&apos;&gt;", u"\"'>"},
      {u"&amp;lt;", u"&lt;"},  // not rescanned
      {u"&lt", u"&lt"},        // the ";" is required
      {u"&ltx", u"&ltx"},      // no character after the letters is taken for it
      {u"AT&T &copy;", u"AT&T &copy;"},
      {u"&", u"&"},
  };
  for (const Case& c : unescape) EXPECT_EQ(XMLUnescape(c.In), c.Out) << Utf16ToUtf8(c.In);
  const std::u16string text = u"<&'\"> &amp;";
  // Escaping must turn "&" into "&amp;" as well, or the "&amp;" already in the text would come
  // back as a bare "&".
  EXPECT_EQ(XMLUnescape(XMLEscape(text)), text);
}

TEST(Names, IdentifiersAndQualifiedNames) {
  EXPECT_TRUE(IsValidIdentifier(u"Customer_2 (old)#"));
  EXPECT_FALSE(IsValidIdentifier(u""));
  EXPECT_FALSE(IsValidIdentifier(u"2abc"));
  EXPECT_FALSE(IsValidIdentifier(u"a.b"));
  EXPECT_TRUE(IsValidName(u"a.b-c"));
  EXPECT_FALSE(IsValidName(u"a#"));
  EXPECT_TRUE(IsValidIdentifier(u"\u00C9t\u00E9"));
  EXPECT_FALSE(IsValidIdentifier(u"\u0416"));  // letters above 255 are not identifier characters
  // Each character that is not allowed becomes one underscore, the leading digit included, so the
  // length stays the same.
  EXPECT_EQ(MakeValidIdentifier(u"2a.b\u0416"), u"_a_b_");
  EXPECT_EQ(MakeValidIdentifier(u""), u"");

  // Without a database, a schema equal to the default is left out, ignoring case as the next line
  // shows. With a database, an empty schema is filled with the default, so that the parts keep
  // their places.
  EXPECT_EQ(QualifyName(u"", u"Default", u"t", u"c", u"Default"), u"t.c");
  EXPECT_EQ(QualifyName(u"", u"default", u"t", u"", u"Default"), u"t");
  EXPECT_EQ(QualifyName(u"", u"sales", u"t", u"", u"Default"), u"sales.t");
  EXPECT_EQ(QualifyName(u"db", u"", u"t", u"c", u"Default"), u"db.Default.t.c");
  EXPECT_EQ(QualifyName(u"db", u"s", u"t", u"", u"Default"), u"db.s.t");

  struct Split {
    std::u16string_view Text, Db, Schema, Object, Sub;
  };
  // Up to four parts are assigned from the right: a single part is the sub name, two are object
  // and sub. Beyond four, the first four are kept and the rest dropped.
  const Split splits[] = {
      {u"t.c", u"", u"", u"t", u"c"},           {u"c", u"", u"", u"", u"c"},
      {u"s.t.c", u"", u"s", u"t", u"c"},        {u"d.s.t.c", u"d", u"s", u"t", u"c"},
      {u"d.s.t.c.x.y", u"d", u"s", u"t", u"c"}, {u"", u"", u"", u"", u""},
  };
  for (const Split& s : splits) {
    // The "?" start values show that parts missing from the text are cleared and not left as they
    // were.
    std::u16string db = u"?", schema = u"?", object = u"?", sub = u"?";
    SplitQualifiedName(s.Text, db, schema, object, sub);
    EXPECT_EQ(db, s.Db);
    EXPECT_EQ(schema, s.Schema);
    EXPECT_EQ(object, s.Object);
    EXPECT_EQ(sub, s.Sub);
  }
}

TEST(TextHelpers, PositionsAndLengths) {
  EXPECT_EQ(TextPos(u"lo", u"hello lo"), 4);
  EXPECT_EQ(LastTextPos(u"lo", u"hello lo"), 7);
  EXPECT_EQ(TextPos(u"x", u"hello"), 0);
  EXPECT_EQ(TextPos(u"", u"hello"), 0);
  // Occurrences do not overlap: five letters hold two pairs, and the last letter is left over.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaaa"), 2);
  EXPECT_EQ(CountOccurrences(u"", u"aaaaa"), 0);
  EXPECT_EQ(RightText(u"hello", 3), u"llo");
  EXPECT_EQ(RightText(u"hello", 9), u"hello");
  // Only blanks are cut. The tab at position 4 ends the trimming.
  EXPECT_EQ(TrimmedLength(u"ab \t  "), 4);
  EXPECT_EQ(TrimmedAnsiLength("ab  ", 4), 2);
  EXPECT_EQ(TextByteSize(u"abc"), 6);
  EXPECT_EQ(CapitalizeWords(u"hello, big world-wide \u00E9t\u00E9 x2y"),
            u"Hello, Big World-Wide \u00C9t\u00E9 X2y");
}

TEST(TextHelpers, TrimmingAndPadding) {
  EXPECT_EQ(TrimText(u"\r\n\r\nx\r\n", u"\r\n"), u"x");
  EXPECT_EQ(TrimChar(u"   ", u' '), u"");
  EXPECT_EQ(TrimLeftChar(u"xxaxx", u'x'), u"axx");
  EXPECT_EQ(TrimRightChar(u"xxaxx", u'x'), u"xxa");
  EXPECT_EQ(TrimLeftText(u"ababc", u"ab"), u"c");
  EXPECT_EQ(TrimRightText(u"cabab", u"ab"), u"c");
  EXPECT_EQ(TrimText(u"abc", u""), u"abc");
  // Outer blanks go first and then the line breaks, but the blanks uncovered by that stay.
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"  \r\n x \r\n  "), u" x ");
  EXPECT_EQ(StripLeadingZeros(u"0"), u"0");
  EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
  EXPECT_EQ(StripLeadingZeros(u"0012"), u"12");
  EXPECT_EQ(StripLeadingZeros(u""), u"");
  // PadString also cuts text that is too long and keeps its start, whereas PadWithZeros below
  // returns a longer text whole.
  EXPECT_EQ(PadString(u"abcdef", 3, u' '), u"abc");
  EXPECT_EQ(PadString(u"ab", 4, u'*'), u"**ab");
  EXPECT_EQ(PadWithZeros(u"12", 4), u"0012");
  EXPECT_EQ(PadWithZeros(u"12345", 4), u"12345");
  EXPECT_EQ(PadDecimals(u"1.5", 3, u"."), u"1.500");
  EXPECT_EQ(PadDecimals(u"2", 2, u"."), u"2.00");
  EXPECT_EQ(PadDecimals(u"1.2345", 2, u"."), u"1.2345");
  EXPECT_EQ(RepeatText(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatText(u"ab", 0), u"");
  EXPECT_EQ(JoinLines({u"a", u"b", u"c"}, 2), u"a\r\nb");
  EXPECT_EQ(JoinLines({u"a"}, 5), u"a");
}

TEST(TextHelpers, SplitReplaceAndAppend) {
  std::u16string text = u"a, b, c", head;
  SplitFirst(text, u", ", head);
  EXPECT_EQ(head, u"a");
  EXPECT_EQ(text, u"b, c");
  // Without a separator in the text, everything moves to head and text ends up empty, so a loop
  // can run until text is empty.
  SplitFirst(text, u";", head);
  EXPECT_EQ(head, u"b, c");
  EXPECT_EQ(text, u"");

  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"xx", false), u"aXbxxc");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"xx", true), u"axxbxxc");  // inserted text is not searched again
  EXPECT_EQ(ReplaceText(u"\u00C9t\u00E9", u"\u00E9", u"e", true), u"ete");
  // The search runs from the left and goes on after each replaced part, so the third "a" finds no
  // partner.
  EXPECT_EQ(ReplaceText(u"aaa", u"aa", u"b", false), u"ba");
  EXPECT_EQ(ReplaceText(u"abc", u"", u"x", false), u"abc");
  EXPECT_EQ(ReplaceAt(u"hello world", u"world", 7, u"there"), u"hello there");
  EXPECT_EQ(ReplaceAt(u"abc", u"b", 2, u""), u"ac");

  TCVNStringBuilder b;
  AppendWithSeparator(u"a", b, u", ");
  // An empty piece still adds its separator; only the first append leaves it out, as the builder
  // is empty then.
  AppendWithSeparator(u"", b, u", ");
  AppendWithSeparator(u"c", b, u", ");
  EXPECT_EQ(b.ToString(), u"a, , c");
}

TEST(TextHelpers, WrapText) {
  // Breaking at the last blank before the limit: the blank gives way to the line break.
  EXPECT_EQ(WrapText(u"aaa bbb ccc", u"\r\n", u" ,", 6, false), u"aaa\r\nbbb\r\nccc");
  // The current character is itself the break point.
  EXPECT_EQ(WrapText(u"aaaaa bb", u"\r\n", u" ", 6, false), u"aaaaa\r\nbb");
  // No break point: long runs stay whole unless forced.
  EXPECT_EQ(WrapText(u"abcdefgh", u"\r\n", u" ", 3, false), u"abcdefgh");
  // Forced wrapping cuts 8 characters at a limit of 3 into 3, 3 and 2, and loses none, as there is
  // no blank to give up.
  EXPECT_EQ(WrapText(u"abcdefgh", u"\r\n", u" ", 3, true), u"abc\r\ndef\r\ngh");
  // Existing line breaks restart the count.
  EXPECT_EQ(WrapText(u"ab\r\ncd ef", u"\r\n", u" ", 4, false), u"ab\r\ncd\r\nef");
  EXPECT_EQ(WrapText(u"", u"\r\n", u" ", 4, true), u"");
}

TEST(TextHelpers, WildcardPrefixes) {
  struct Case {
    std::u16string_view Pattern;
    char16_t Wildcard, Escape;
    bool Prefix;
    std::u16string_view Cut;
    // The length UnescapeTrailingChar returns, counted after escapes are resolved: ab\%% becomes
    // "ab%" with length 3. It can be above 0 where Prefix is false, as for "a%c%", so it does not
    // replace the prefix test.
    int32_t Length;
  };
  const Case cases[] = {
      {u"abc%", u'%', u'\\', true, u"abc", 3},   {u"%", u'%', u'\\', true, u"", 0},
      {u"abc%%", u'%', u'\\', true, u"abc", 3},  {u"a%c%", u'%', u'\\', false, u"a%c", 3},
      {u"ab\\%%", u'%', u'\\', true, u"ab%", 3},  // an escaped wildcard is a literal
      {u"ab\\%", u'%', u'\\', false, u"ab%", 3},  // ends in an escaped wildcard only
      {u"a\\\\%", u'%', u'\\', true, u"a\\", 2},  // an escaped escape
      {u"abc", u'%', u'\\', false, u"abc", 0},   {u"", u'%', u'\\', false, u"", 0},
      {u"wor*", u'*', 0, true, u"wor", 3},       {u"w*r*", u'*', 0, false, u"w*r", 3},
      {u"ab %", u'%', u'\\', false, u"ab ", 3},  {u"ab\\ %", u'%', u'\\', false, u"ab ", 3},
      {u"a b%", u'%', u'\\', true, u"a b", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsWithUnescapedChar(c.Pattern, c.Wildcard, c.Escape), c.Prefix) << Utf16ToUtf8(c.Pattern);
    // A copy, because UnescapeTrailingChar changes its argument in place.
    std::u16string p(c.Pattern);
    EXPECT_EQ(UnescapeTrailingChar(p, c.Wildcard, c.Escape), c.Length) << Utf16ToUtf8(c.Pattern);
    // Without a trailing wildcard the result is 0 and the text is not compared. A lone "%" also
    // gives 0 but does leave an empty prefix, so it is let in by name.
    if (c.Length > 0 || c.Pattern == u"%") {
      EXPECT_EQ(p, c.Cut) << Utf16ToUtf8(c.Pattern);
    }
  }
}

// Where the prefix test says a LIKE pattern is a plain prefix, LIKE matches
// exactly the texts that start with that prefix.
TEST(TextHelpers, PrefixPatternsAgreeWithLike) {
  const std::u16string_view patterns[] = {u"ab%", u"ab %", u"ab  %", u"a b%", u"%", u"ab%%", u"a\\%%", u" %"};
  const std::u16string_view texts[] = {u"",    u"a",    u"ab", u"ab ", u"abc", u"ab c",
                                       u"a b", u"a bc", u"a%", u"a%b", u" ",   u"  x"};
  for (std::u16string_view pattern : patterns) {
    // Skips patterns such as "ab %". LIKE ignores trailing blanks of a literal run once the text
    // has ended, so "ab" could match there without starting with "ab ".
    if (!EndsWithUnescapedChar(pattern, u'%', u'\\')) continue;
    std::u16string prefix(pattern);
    UnescapeTrailingChar(prefix, u'%', u'\\');
    for (std::u16string_view text : texts)
      EXPECT_EQ(MatchLikePattern(0, text, pattern, u'%', u'_', u'\\'), text.starts_with(prefix))
          << Utf16ToUtf8(pattern) << " / " << Utf16ToUtf8(text);
  }
}

TEST(TextHelpers, CharacterSetsBytesAndGUIDs) {
  EXPECT_EQ(CharacterSetName(csAnsi), u"ANSI");
  EXPECT_EQ(CharacterSetName(csUnicode), u"Unicode");
  EXPECT_EQ(CharacterSetName(7), u"Unknown");
  EXPECT_EQ(CharacterSetName(-1), u"Unknown");
  // The literal is split because a hex escape takes all hex digits that follow, and "a" would
  // become part of \xFE.
  EXPECT_TRUE(
      HasUnicodeBOM(std::string("\xFF\xFE"
                                "a",
                                3)));
  EXPECT_FALSE(HasUnicodeBOM(std::string("\xFF", 1)));
  // Explicit lengths keep the zero byte, where a plain C string would end.
  EXPECT_TRUE(LooksLikeUnicode(std::string("a\0", 2)));
  EXPECT_FALSE(LooksLikeUnicode(std::string("ab", 2)));
  EXPECT_FALSE(LooksLikeUnicode(std::string("\0", 1)));

  const std::u16string g1 = NewGUIDString(), g2 = NewGUIDString();
  EXPECT_NE(g1, g2);
  // 36 characters and two braces. ASSERT, as the checks below index up to 37.
  ASSERT_EQ(g1.size(), 38u);
  EXPECT_EQ(g1[0], u'{');
  EXPECT_EQ(g1[37], u'}');
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(g1[i], u'-');
  EXPECT_EQ(g1[15], u'4');  // version 4
  // The digit at 20 holds the variant, whose top two bits are 10, leaving 8, 9, A or B.
  EXPECT_NE(std::u16string_view(u"89AB").find(g1[20]), std::u16string_view::npos);
  for (char16_t c : g1)
    EXPECT_TRUE(c == u'{' || c == u'}' || c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
}

}  // namespace
}  // namespace cvn
