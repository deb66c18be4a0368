/*
 * Checks how TCVNLexer cuts SQL text into tokens and which line and column it reports for them.
 * InitializeText already reads the first token, so callers look at the current token first and
 * call NextToken only to go on, until AtEnd. LexAll records every token of a text this way, and
 * LexUntilError returns the first lexical error with its position. The other tests drive a lexer
 * directly to check peeking, keyword lookup, error messages and the capture of source text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnlexer.h"

namespace cvn {
namespace {

// One token with its position. raw is the slice of source text, text the value without quotes and
// with doubled quotes reduced: 'It''s' gives It's. The strings are copies and so outlive the
// lexer.
struct Lexed {
  char16_t code;
  std::u16string raw;
  std::u16string text;
  int32_t line;
  int32_t column;
};

std::vector<Lexed> LexAll(std::u16string_view text) {
  TCVNLexer lexer;
  lexer.InitializeText(text);
  std::vector<Lexed> result;
  // The limit makes a lexer that never reaches the end fail a test instead of hanging it.
  for (int guard = 0; guard < 1000; ++guard) {
    // Stored before the test for the end, so the end marker is always the last entry of a finished
    // run and an empty text still gives one entry.
    result.push_back(
        {lexer.Token(), lexer.CopyTextFrom(), lexer.GetTokenText(), lexer.TokenLine(), lexer.Column()});
    if (lexer.AtEnd()) break;
    lexer.NextToken();
  }
  return result;
}

struct LexError {
  int32_t code = 0;
  std::u16string message;
  int32_t line = 0;
  int32_t column = 0;
};

LexError LexUntilError(std::u16string_view text) {
  TCVNLexer lexer;
  try {
    // Inside the try because reading the first token can already fail, as it does for a text that
    // starts with an unclosed quote.
    lexer.InitializeText(text);
    while (!lexer.AtEnd()) lexer.NextToken();
  } catch (const ECVNException& e) {
    return {e.ErrorCode(), e.ErrorMsg(), e.ErrorLine(), e.ErrorColumn()};
  }
  return {};
}

TEST(Lexer, CharacterClassesAreTheLexersOwn) {
  const std::u16string starts = u"_ABCXYZabcxyz";
  for (char16_t c : starts) EXPECT_TRUE(IsLexIdentifierStart(c)) << int(c);
  const int extra[] = {131, 138, 140, 142, 154, 156, 158, 159};
  // The counter is an int on purpose: a char16_t would wrap from 65535 to 0 and the loop would
  // never end.
  for (int c = 0; c < 0x10000; ++c) {
    const char16_t ch = static_cast<char16_t>(c);
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 192 && c <= 214) ||
                 (c >= 216 && c <= 246) || (c >= 248 && c <= 255);
    for (int e : extra) start = start || c == e;
    const bool digit = c >= '0' && c <= '9';
    ASSERT_EQ(IsLexIdentifierStart(ch), start) << c;
    ASSERT_EQ(IsLexIdentifierChar(ch), start || digit) << c;
    ASSERT_EQ(IsLexDigit(ch), digit) << c;
    // Every code up to 32 is white space, the zero character included, so a zero inside the text
    // separates tokens and does not end it.
    ASSERT_EQ(IsLexWhiteSpace(ch), c <= 32) << c;
  }
}

TEST(Lexer, TokenKindsAndTexts) {
  struct Case {
    // A view carries its length, which the case with an embedded zero needs: a plain pointer would
    // end that text after the a.
    std::u16string_view input;
    std::vector<std::pair<char16_t, std::u16string>> tokens;  // code, GetTokenText
  };
  // A sign belongs to a number only right after an e, so 1e+5 is one token and 1+5 is three. The
  // lexer does not check that a number makes sense: 1.2.3 stays one real, yet .5.5 splits in two.
  // X begins a hex literal only if the quote follows at once.
  const Case cases[] = {
      {u"abc _x1 Ab9", {{tkIdentifier, u"abc"}, {tkIdentifier, u"_x1"}, {tkIdentifier, u"Ab9"}}},
      {u"'It''s'", {{tkStringLiteral, u"It's"}}},
      {u"''", {{tkStringLiteral, u""}}},
      {u"'a\"\"b'", {{tkStringLiteral, u"a\"\"b"}}},
      {u"\"My \"\"col\"\"\"", {{tkQuotedIdentifier, u"My \"col\""}}},
      {u"\"SELECT\"", {{tkQuotedIdentifier, u"SELECT"}}},
      {u"#65 # #", {{tkCharCode, u"#65"}, {tkCharCode, u"#"}, {tkCharCode, u"#"}}},
      {u"1e+5", {{tkReal, u"1e+5"}}},
      {u"1+5", {{tkInteger, u"1"}, {u'+', u"+"}, {tkInteger, u"5"}}},
      {u".5", {{tkReal, u".5"}}},
      {u".5.5", {{tkReal, u".5"}, {tkReal, u".5"}}},
      {u"1.2.3", {{tkReal, u"1.2.3"}}},
      {u"12abc", {{tkInteger, u"12"}, {tkIdentifier, u"abc"}}},
      {u"1E-3x", {{tkReal, u"1E-3"}, {tkIdentifier, u"x"}}},
      {u"1-3", {{tkInteger, u"1"}, {u'-', u"-"}, {tkInteger, u"3"}}},
      {u"1ee++", {{tkReal, u"1ee+"}, {u'+', u"+"}}},
      {u"a.b", {{tkIdentifier, u"a"}, {u'.', u"."}, {tkIdentifier, u"b"}}},
      {u"X'0AFF'", {{tkHexLiteral, u"0AFF"}}},
      {u"x''", {{tkHexLiteral, u""}}},
      {u"X", {{tkIdentifier, u"X"}}},
      {u"X 'a'", {{tkIdentifier, u"X"}, {tkStringLiteral, u"a"}}},
      {u"XY'a'", {{tkIdentifier, u"XY"}, {tkStringLiteral, u"a"}}},
      {u"<>=||", {{u'<', u"<"}, {u'>', u">"}, {u'=', u"="}, {u'|', u"|"}, {u'|', u"|"}}},
      {u"a -- comment", {{tkIdentifier, u"a"}}},
      {u"a /* x\n y */ b", {{tkIdentifier, u"a"}, {tkIdentifier, u"b"}}},
      {u"/**/a/* */", {{tkIdentifier, u"a"}}},
      {std::u16string_view(u"a\0b", 3), {{tkIdentifier, u"a"}, {tkIdentifier, u"b"}}},
      {u"\u00e9t\u00e9 \u4e2d", {{tkIdentifier, u"\u00e9t\u00e9"}, {u'\u4e2d', u"\u4e2d"}}},
      {u"a\u00d7b", {{tkIdentifier, u"a"}, {u'\u00d7', u"\u00d7"}, {tkIdentifier, u"b"}}},
  };
  for (const Case& c : cases) {
    const auto lexed = LexAll(c.input);
    // One more than expected for the end marker. The check has to stop the test on a mismatch,
    // because the loop below indexes lexed.
    ASSERT_EQ(lexed.size(), c.tokens.size() + 1) << Utf16ToUtf8(c.input);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(lexed[i].code, c.tokens[i].first) << Utf16ToUtf8(c.input) << " token " << i;
      EXPECT_EQ(lexed[i].text, c.tokens[i].second) << Utf16ToUtf8(c.input) << " token " << i;
    }
    EXPECT_EQ(lexed.back().code, tkEndOfText) << Utf16ToUtf8(c.input);
  }
}

TEST(Lexer, RawTextKeepsQuotesAndHexStartsAtTheQuote) {
  const auto lexed = LexAll(u"'a''b' X'0F' \"q\"");
  EXPECT_EQ(lexed[0].raw, u"'a''b'");
  EXPECT_EQ(lexed[1].raw, u"'0F'");
  // The string takes columns 1 to 6 and the blank column 7, so X stands in column 8 and the quote
  // in 9.
  EXPECT_EQ(lexed[1].column, 9);  // the quote, not the X
  EXPECT_EQ(lexed[2].raw, u"\"q\"");
}

TEST(Lexer, LinesAndColumns) {
  // CR LF is one line break, CR alone and LF alone are one each.
  auto lexed = LexAll(u"a\r\nb\rc\nd");
  // Four words and the end marker.
  ASSERT_EQ(lexed.size(), 5u);
  EXPECT_EQ(lexed[0].line, 1);
  EXPECT_EQ(lexed[1].line, 2);
  EXPECT_EQ(lexed[2].line, 3);
  EXPECT_EQ(lexed[3].line, 4);
  EXPECT_EQ(lexed[3].column, 1);
  lexed = LexAll(u"  ab\n\n   cd /* \r\n\r\n */ e");
  EXPECT_EQ(lexed[0].line, 1);
  EXPECT_EQ(lexed[0].column, 3);
  EXPECT_EQ(lexed[1].line, 3);
  EXPECT_EQ(lexed[1].column, 4);
  EXPECT_EQ(lexed[2].line, 5);
  EXPECT_EQ(lexed[2].column, 5);
  // A string literal may span lines, which are counted.
  lexed = LexAll(u"'a\r\nb' x");
  EXPECT_EQ(lexed[1].line, 2);
  EXPECT_EQ(lexed[1].column, 4);
  // Columns count UTF-16 code units.
  lexed = LexAll(u"'\U0001F600' x");
  // The emoji is a surrogate pair and takes columns 2 and 3, so the closing quote is in 4, the
  // blank in 5 and x in 6.
  EXPECT_EQ(lexed[1].column, 6);
}

// At the end of the text the column stays on the last character, 3 for abc and not 4. After a
// final line break it is 1 on the new line, and an empty text also gives 1.
TEST(Lexer, ColumnAtTheEndOfTheText) {
  TCVNLexer lexer;
  lexer.InitializeText(u"abc");
  lexer.NextToken();
  EXPECT_TRUE(lexer.AtEnd());
  EXPECT_EQ(lexer.Column(), 3);
  lexer.InitializeText(u"abc\n");
  lexer.NextToken();
  EXPECT_EQ(lexer.Line(), 2);
  EXPECT_EQ(lexer.Column(), 1);
  lexer.InitializeText(u"");
  EXPECT_TRUE(lexer.AtEnd());
  EXPECT_EQ(lexer.Column(), 1);
  lexer.InitializeText(u"x -- trailing comment");
  lexer.NextToken();
  EXPECT_TRUE(lexer.AtEnd());
}

TEST(Lexer, LexicalErrors) {
  struct Case {
    const char16_t* input;
    const char16_t* message;
    int32_t line, column;
  };
  const Case cases[] = {
      {u"'abc", u"Missing '", 1, 4},
      {u"x\n'abc\ndef", u"Missing '", 3, 3},
      {u"\"abc\ndef\"", u"Missing \"", 1, 5},
      {u"a \"abc", u"Missing \"", 1, 6},
      {u"a /* never closed", u"Missing /", 1, 17},
      {u"a /*/", u"Missing /", 1, 5},
      {u"X'0A", u"Missing '", 1, 4},
      {u"a\r\nb\r/* x", u"Missing /", 3, 4},
  };
  for (const Case& c : cases) {
    const LexError e = LexUntilError(c.input);
    EXPECT_EQ(e.code, 700) << Utf16ToUtf8(c.input);
    EXPECT_EQ(e.message, c.message) << Utf16ToUtf8(c.input);
    EXPECT_EQ(e.line, c.line) << Utf16ToUtf8(c.input);
    EXPECT_EQ(e.column, c.column) << Utf16ToUtf8(c.input);
  }
}

TEST(Lexer, ErrorForms) {
  TCVNLexer lexer;
  lexer.InitializeText(u"a\r\nb\rc d");
  lexer.NextToken();
  lexer.NextToken();
  ASSERT_TRUE(lexer.IsKeyword(u"C"));
  try {
    lexer.ExpectSymbol(u')');
    FAIL();
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    // The message quotes the token as it was written, c, although IsKeyword matched it as C.
    EXPECT_EQ(e.ErrorMsg(), u"Expected ) but instead found c");
    EXPECT_EQ(e.ErrorLine(), 3);
    EXPECT_EQ(e.ErrorColumn(), 1);
  }
  try {
    lexer.ErrorInvalid(u"query expression not allowed");
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Invalid expression c found, query expression not allowed");
  }
  try {
    lexer.ExpectKeyword(u"FROM");
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Expected FROM but instead found c");
  }
  lexer.NextToken();
  lexer.NextToken();
  ASSERT_TRUE(lexer.AtEnd());
  try {
    // At the end there is no token to quote, so the message changes from Expected to Missing, and
    // the position is that of the last character, d in column 3.
    lexer.ExpectSymbol(u')');
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Missing )");
    EXPECT_EQ(e.ErrorLine(), 3);
    EXPECT_EQ(e.ErrorColumn(), 3);
  }
  try {
    lexer.ErrorExpectedItem(u"expression");
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Missing expression");
  }
}

TEST(Lexer, KeywordsIgnoreCaseButNotQuotes) {
  for (const char16_t* word : {u"select", u"SELECT", u"Select", u"sElEcT"}) {
    TCVNLexer lexer;
    lexer.InitializeText(word);
    EXPECT_TRUE(lexer.IsKeyword(u"SELECT"));
    // The whole word must match: neither a shorter nor a longer keyword is accepted.
    EXPECT_FALSE(lexer.IsKeyword(u"SELEC"));
    EXPECT_FALSE(lexer.IsKeyword(u"SELECTX"));
    EXPECT_EQ(lexer.FindStatementNameIndex(), 26);
  }
  TCVNLexer lexer;
  lexer.InitializeText(u"\"SELECT\" 'select'");
  EXPECT_FALSE(lexer.IsKeyword(u"SELECT"));
  // The lookup by name goes by the text without its quotes, unlike IsKeyword. A caller that must
  // tell "SELECT" from SELECT has to look at the token kind.
  EXPECT_EQ(lexer.FindStatementNameIndex(), 26);
  EXPECT_EQ(lexer.FindControlNameIndex(), -1);
  lexer.NextToken();
  EXPECT_FALSE(lexer.IsKeyword(u"SELECT"));
}

// Every word of the three keyword tables is found by the lexer in any letter case.
TEST(Lexer, EveryKeywordFoundInAnyCase) {
  // Gives the table's own spelling, all small letters, and small letters in every second place:
  // SELECT, select and SeLeCt.
  auto variants = [](std::u16string_view w) {
    std::u16string upper(w), lower(w), mixed(w);
    for (size_t i = 0; i < w.size(); ++i) {
      if (lower[i] >= u'A' && lower[i] <= u'Z') lower[i] = static_cast<char16_t>(lower[i] + 32);
      if (i % 2 == 1) mixed[i] = lower[i];
    }
    return std::vector<std::u16string>{upper, lower, mixed};
  };
  struct Table {
    std::span<const std::u16string_view> words;
    // A pointer to the lookup method lets one loop serve all three tables.
    int (TCVNLexer::*find)() const;
  };
  const Table tables[] = {{FunctionNames, &TCVNLexer::FindFunctionNameIndex},
                          {StatementNames, &TCVNLexer::FindStatementNameIndex},
                          {ControlNames, &TCVNLexer::FindControlNameIndex}};
  for (const Table& t : tables) {
    for (size_t i = 0; i < t.words.size(); ++i) {
      for (const std::u16string& v : variants(t.words[i])) {
        TCVNLexer lexer;
        lexer.InitializeText(v);
        // Keywords have no token kind of their own and arrive as identifiers. Only the lookup
        // tells them apart, by their position in the table.
        ASSERT_EQ(lexer.Token(), tkIdentifier) << Utf16ToUtf8(v);
        EXPECT_EQ((lexer.*t.find)(), static_cast<int>(i)) << Utf16ToUtf8(v);
        EXPECT_TRUE(lexer.IsKeyword(t.words[i])) << Utf16ToUtf8(v);
      }
    }
  }
}

TEST(Lexer, PeekAcceptRequire) {
  TCVNLexer lexer;
  lexer.InitializeText(u"a ( b");
  // Peeking looks at the token after the current one and leaves the current one in place: a is
  // still current below.
  EXPECT_TRUE(lexer.PeekSymbol(u'('));
  EXPECT_FALSE(lexer.PeekKeyword(u"b"));
  EXPECT_TRUE(lexer.IsKeyword(u"A"));
  // A failed Accept consumes nothing, so a can still be accepted on the next line. RequireSymbol
  // then moves past the bracket to b in column 5.
  EXPECT_FALSE(lexer.AcceptSymbol(u'('));
  EXPECT_TRUE(lexer.AcceptKeyword(u"a"));
  lexer.RequireSymbol(u'(');
  EXPECT_TRUE(lexer.IsKeyword(u"B"));
  EXPECT_EQ(lexer.Column(), 5);
  // A peek that fails to read restores the state and passes the error on.
  lexer.InitializeText(u"a 'open");
  EXPECT_THROW(lexer.PeekSymbol(u'('), ECVNException);
  EXPECT_TRUE(lexer.IsKeyword(u"a"));
  EXPECT_EQ(lexer.Column(), 1);
}

TEST(Lexer, LiteralCaptureKeepsBlanksAndComments) {
  TCVNLexer lexer;
  lexer.InitializeText(u"x a + b /* sum */ , c");
  lexer.NextToken();
  // Captures nest like a stack: the last position pushed is the first popped. The text runs from
  // the token current at the push up to the start of the token current at the pop, so the blank
  // and comment before the comma belong to it.
  lexer.PushLiteralPos();
  lexer.NextToken();
  lexer.PushLiteralPos();  // nested capture of "+ b /* sum */ "
  while (!lexer.IsSymbol(u',')) lexer.NextToken();
  EXPECT_EQ(lexer.PopLiteralText(), u"+ b /* sum */ ");
  EXPECT_EQ(lexer.PopLiteralText(), u"a + b /* sum */ ");
  lexer.PushLiteralPos();
  lexer.NextToken();
  lexer.NextToken();
  // At the end of the text the capture includes the last token, c.
  EXPECT_EQ(lexer.PopLiteralText(), u", c");
}

TEST(Lexer, AppendCommaList) {
  std::u16string list;
  // The separator goes in front of an item only if the list already has one, so the first item
  // stands alone.
  TCVNLexer::AppendCommaList(list, u"ROW");
  TCVNLexer::AppendCommaList(list, u"INDEX");
  EXPECT_EQ(list, u"ROW, INDEX");
}

}  // namespace
}  // namespace cvn
