/*
 * Splits an SQL text into tokens for a parser that pulls them one at a time. InitializeText resets
 * the position and line state and reads the first token, so a token is current from then on.
 * NextToken replaces it: it skips blanks and comments, marks the start and scans by the first
 * character. The Accept, Expect and Require methods test the current token, while the Peek methods
 * read one ahead and put the state back. Positions are 1-based, so FLength + 1 means the end.
 * Errors end in RaiseErrorAt, which reports and then throws, so no scan resumes after one.
 */
#include "engine/sql/core/cvnlexer.h"

#include <limits>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr char16_t kCR = 13;
constexpr char16_t kLF = 10;
constexpr char16_t kSingleQuote = u'\'';
constexpr char16_t kDoubleQuote = u'"';

bool IsLineBreak(char16_t ch) noexcept { return ch == kCR || ch == kLF; }
bool IsExponent(char16_t ch) noexcept { return ch == u'E' || ch == u'e'; }
bool IsSign(char16_t ch) noexcept { return ch == u'+' || ch == u'-'; }

// Collapses every doubled quote of Text into one: only Quote for a string
// literal, each of the two quotation marks otherwise (one pass, in the order
// the two collapses were once applied: single quotes first). Text without a
// quote is copied as it is.
std::u16string CollapseDoubled(std::u16string_view text, bool stringLiteral) {
  auto isQuote = [stringLiteral](char16_t ch) {
    return ch == kSingleQuote || (!stringLiteral && ch == kDoubleQuote);
  };
  size_t first = 0;
  while (first < text.size() && !isQuote(text[first])) ++first;
  if (first == text.size()) return std::u16string(text);
  std::u16string result(text.substr(0, first));
  result.reserve(text.size());
  for (size_t i = first; i < text.size(); ++i) {
    result.push_back(text[i]);
    // Skipping the twin consumes quotes in pairs: it''s becomes it's, and three quotes in a row
    // become two, since the third has no partner.
    if (isQuote(text[i]) && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
  }
  return result;
}

}  // namespace

bool IsLexWhiteSpace(char16_t ch) noexcept { return ch <= 32; }
bool IsLexIdentifierStart(char16_t ch) noexcept { return IsIdentifierStartChar(ch); }
bool IsLexIdentifierChar(char16_t ch) noexcept { return IsLetterOrDigitChar(ch); }
bool IsLexDigit(char16_t ch) noexcept { return ch >= u'0' && ch <= u'9'; }

// Doubles both kinds of quotation mark because GetTokenText collapses both in a quoted identifier:
// it's is written as "it''s" and reads back as it's.
std::u16string QuoteIdentifier(std::u16string_view name) {
  std::u16string result(1, kDoubleQuote);
  for (char16_t ch : name) {
    if (ch == kDoubleQuote || ch == kSingleQuote) result += ch;
    result += ch;
  }
  result += kDoubleQuote;
  return result;
}

void TCVNLexer::InitializeText(std::u16string_view text) {
  FText = text;
  FToken = tkEndOfText;
  FPos = FTokenPos = FTokenLinePos = FTokenLine = FLine = FLinePos = 1;
  FLiteralTokenPos = 1;
  FControlLine = 0;
  FSaveState = TCVNLexerState();
  FLiteralStack.clear();
  FLiteralStack.reserve(16);
  // Positions are 32-bit and one past the end must still be representable.
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2)) {
    // The text is emptied before raising, so the lexer does not keep a text whose positions it
    // cannot count.
    FText = {};
    FLength = 0;
    RaiseErrorAt(u"Expression text too long", 1, 1);
  }
  FLength = static_cast<int32_t>(text.size());
  NextToken();
}

void TCVNLexer::NextChar() noexcept {
  const char16_t ch = CharAt(FPos);
  if (FPos > FLength) return;
  ++FPos;
  // FLinePos must be taken after the whole break: in a CR LF b the break ends at position 4, so b
  // gets column 4 - 4 + 1 = 1.
  if (ch == kCR && CharAt(FPos) == kLF) ++FPos;  // CR LF is one line break
  if (IsLineBreak(ch)) {
    ++FLine;
    FLinePos = FPos;
  }
}

void TCVNLexer::StartToken() noexcept {
  FTokenPos = FPos;
  FTokenLinePos = FLinePos;
  FTokenLine = FLine;
}

// Moves the token start to the read position, which is the end of the text or a line break, so
// ErrorExpected takes its "Missing" branch. It does not return, and the scanning loops that call
// it rely on that.
void TCVNLexer::MissingAtPos(char16_t ch) {
  StartToken();
  FToken = tkEndOfText;
  ErrorExpected(ch);
}

void TCVNLexer::SkipBlanksAndComments() {
  for (;;) {
    // Blanks and comments may alternate in any order, so passes repeat until one moves nothing.
    const int32_t start = FPos;
    while (FPos <= FLength && IsLexWhiteSpace(CharAt(FPos))) NextChar();
    if (FPos + 1 <= FLength && CharAt(FPos) == u'-' && CharAt(FPos + 1) == u'-') {
      // The scan stops before the line break and leaves it to the next pass, where NextChar counts
      // the line.
      FPos += 2;
      while (FPos <= FLength && !IsLineBreak(CharAt(FPos))) ++FPos;
    } else if (FPos + 1 <= FLength && CharAt(FPos) == u'/' && CharAt(FPos + 1) == u'*') {
      FPos += 2;
      for (;;) {
        if (FPos > FLength) {
          // A block comment without its end: the token is marked at the end.
          FPos = FLength + 1;
          MissingAtPos(u'/');
        }
        if (CharAt(FPos) == u'*' && CharAt(FPos + 1) == u'/') {
          FPos += 2;
          break;
        }
        // NextChar, not a plain increment, keeps FLine and FLinePos right across a comment of
        // several lines.
        NextChar();
      }
    }
    if (FPos == start) return;
  }
}

char16_t TCVNLexer::ReadNumber() {
  bool more = false;
  if (CharAt(FPos) == u'.') {
    // "." followed by a digit: the fraction and an exponent, never a second ".".
    more = true;
    ++FPos;
    while (FPos <= FLength) {
      const char16_t ch = CharAt(FPos);
      if (IsLexDigit(ch) || IsExponent(ch) || (IsSign(ch) && IsExponent(CharAt(FPos - 1))))
        ++FPos;
      else
        break;
    }
    return tkReal;
  }
  while (FPos <= FLength && IsLexDigit(CharAt(FPos))) ++FPos;
  while (FPos <= FLength) {
    const char16_t ch = CharAt(FPos);
    // A sign belongs to the number only directly after an exponent letter: 1.5E-3 is one tkReal
    // token, while 5-3 stops after the 5 and gives tkInteger. An exponent alone, as in 1E5, also
    // makes the number real.
    if (IsLexDigit(ch) || ch == u'.' || IsExponent(ch) || (IsSign(ch) && IsExponent(CharAt(FPos - 1)))) {
      ++FPos;
      more = true;
    } else {
      break;
    }
  }
  return more ? tkReal : tkInteger;
}

// Reads a literal enclosed in Quote (the read position is on the opening
// quote); a doubled quote inside belongs to the literal.
char16_t TCVNLexer::ReadQuoted(char16_t quote, char16_t code) {
  ++FPos;
  for (;;) {
    if (FPos > FLength) MissingAtPos(quote);
    const char16_t ch = CharAt(FPos);
    if (ch == quote) {
      // A doubled quote is stepped over as a pair, so its second half cannot end the literal. The
      // pair stays in the raw text until GetTokenText collapses it.
      if (CharAt(FPos + 1) == quote) {
        FPos += 2;
        continue;
      }
      ++FPos;
      return code;
    }
    if (IsLineBreak(ch)) {
      // Quoted identifiers end at their line; string literals may span lines.
      if (quote == kDoubleQuote) MissingAtPos(quote);
      NextChar();
    } else {
      ++FPos;
    }
  }
}

// At the end of the text the read position no longer moves, so further calls keep returning
// tkEndOfText.
char16_t TCVNLexer::NextToken() {
  SkipBlanksAndComments();
  StartToken();
  if (FPos > FLength) {
    FToken = tkEndOfText;
    return FToken;
  }
  const char16_t ch = CharAt(FPos);
  char16_t code;
  if (IsLexIdentifierStart(ch)) {
    // The quote must follow the X at once; in x 'a' the x is an ordinary identifier and a string
    // literal follows.
    if ((ch == u'X' || ch == u'x') && CharAt(FPos + 1) == kSingleQuote) {
      // A hexadecimal literal: the token starts at the quote and has no doubling.
      ++FPos;
      StartToken();
      ++FPos;
      for (;;) {
        if (FPos > FLength) MissingAtPos(kSingleQuote);
        const char16_t c = CharAt(FPos);
        if (c == kSingleQuote) {
          ++FPos;
          break;
        }
        if (IsLineBreak(c))
          NextChar();
        else
          ++FPos;
      }
      code = tkHexLiteral;
    } else {
      ++FPos;
      while (FPos <= FLength && IsLexIdentifierChar(CharAt(FPos))) ++FPos;
      code = tkIdentifier;
    }
  } else if (ch == u'#') {
    ++FPos;
    while (FPos <= FLength && IsLexDigit(CharAt(FPos))) ++FPos;
    code = tkCharCode;
  } else if (ch == kSingleQuote) {
    code = ReadQuoted(kSingleQuote, tkStringLiteral);
  } else if (ch == kDoubleQuote) {
    code = ReadQuoted(kDoubleQuote, tkQuotedIdentifier);
  } else if (IsLexDigit(ch) || (ch == u'.' && IsLexDigit(CharAt(FPos + 1)))) {
    code = ReadNumber();
  } else {
    ++FPos;
    // Any other character is its own token code, so <= arrives as two tokens, < and then =.
    code = ch;
  }
  FToken = code;
  return FToken;
}

int32_t TCVNLexer::GetColumn() const noexcept {
  if (FTokenPos <= FLength) return FTokenPos - FTokenLinePos + 1;
  // At the end of the text the column is that of the last character: 2 for ab. An empty text, or
  // one ending in a line break, would give 0 and is raised to 1.
  const int32_t column = FLength - FTokenLinePos + 1;
  return column > 0 ? column : 1;
}

std::u16string TCVNLexer::CopyTextFrom() const { return std::u16string(RawTokenText()); }

std::u16string TCVNLexer::GetTokenText() const {
  std::u16string_view raw = RawTokenText();
  if ((FToken == tkStringLiteral || FToken == tkQuotedIdentifier || FToken == tkHexLiteral) &&
      raw.size() >= 2)
    raw = raw.substr(1, raw.size() - 2);
  // An unquoted identifier holds no quote: its text is the raw text.
  if (FToken == tkIdentifier) return std::u16string(raw);
  // The enclosing quotes must be gone before collapsing: the literal '''' is cut to two quotes,
  // which collapse to one.
  return CollapseDoubled(raw, FToken == tkStringLiteral);
}

// Only the length of raw is checked, so word must be at least as long, and a shorter raw matches
// as a prefix. Case is folded for a to z only; other letters must be identical.
bool TCVNLexer::SameKeywordText(std::u16string_view raw, std::u16string_view word) noexcept {
  auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] != word[i] && upper(raw[i]) != upper(word[i])) return false;
  return true;
}

TCVNLexerState TCVNLexer::State() const noexcept {
  // The initialiser is positional, so its order must follow the fields of TCVNLexerState, and a
  // new field needs a line in RestoreState too. The literal capture positions are not saved;
  // NextToken does not change them.
  return TCVNLexerState{FToken, FPos, FTokenPos, FTokenLinePos, FTokenLine, FLine, FLinePos};
}

void TCVNLexer::RestoreState(const TCVNLexerState& state) noexcept {
  FToken = state.Token;
  FPos = state.Pos;
  FTokenPos = state.TokenPos;
  FTokenLinePos = state.TokenLinePos;
  FTokenLine = state.TokenLine;
  FLine = state.Line;
  FLinePos = state.LinePos;
}

bool TCVNLexer::PeekSymbol(char16_t ch) {
  // The result is computed before the guard's destructor runs, so IsSymbol sees the peeked token
  // and the caller finds the old one current again. A malformed next token still reports its error
  // and throws.
  const TCVNFinally restore([this, saved = State()] { RestoreState(saved); });
  NextToken();
  return IsSymbol(ch);
}

bool TCVNLexer::PeekKeyword(std::u16string_view word) {
  const TCVNFinally restore([this, saved = State()] { RestoreState(saved); });
  NextToken();
  return IsKeyword(word);
}

// The Expect methods only check and leave the token current; Accept moves on after a match and
// otherwise returns false; Require throws on a mismatch, so it moves on only after a match.
void TCVNLexer::ExpectSymbol(char16_t ch) {
  if (!IsSymbol(ch)) ErrorExpected(ch);
}

void TCVNLexer::ExpectKeyword(std::u16string_view word) {
  if (!IsKeyword(word)) ErrorExpectedItem(word);
}

bool TCVNLexer::AcceptSymbol(char16_t ch) {
  if (!IsSymbol(ch)) return false;
  NextToken();
  return true;
}

bool TCVNLexer::AcceptKeyword(std::u16string_view word) {
  if (!IsKeyword(word)) return false;
  NextToken();
  return true;
}

void TCVNLexer::RequireSymbol(char16_t ch) {
  ExpectSymbol(ch);
  NextToken();
}

void TCVNLexer::RequireKeyword(std::u16string_view word) {
  ExpectKeyword(word);
  NextToken();
}

// A hexadecimal literal's token starts at its quote, but its text at the X
// before it: a captured text starts there, and one that ends before such a
// literal ends before its X.
int32_t TCVNLexer::TokenTextPos() const noexcept {
  return FToken == tkHexLiteral ? FTokenPos - 1 : FTokenPos;
}

// Starts a capture at the current token and stacks the start of the enclosing one, so captures
// nest. Each push needs its own PopLiteralText.
void TCVNLexer::PushLiteralPos() {
  FLiteralStack.push_back(FLiteralTokenPos);
  FLiteralTokenPos = TokenTextPos();
}

std::u16string TCVNLexer::PopLiteralText() {
  std::u16string result;
  const int32_t start = FLiteralTokenPos;
  // The capture ends where the current token starts, so blanks and comments before that token are
  // included: for a + b ) started at a and ended at the bracket, positions 1 to 6 are copied,
  // trailing blank included.
  const int32_t stop = TokenTextPos() <= FLength + 1 ? TokenTextPos() : FLength + 1;
  if (start >= 1 && stop > start)
    result.assign(FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(stop - start)));
  if (!FLiteralStack.empty()) {
    FLiteralTokenPos = FLiteralStack.back();
    FLiteralStack.pop_back();
  }
  return result;
}

// An unquoted identifier is looked up in place; other tokens by their text.
int TCVNLexer::FindFunctionNameIndex() const {
  return FToken == tkIdentifier ? FunctionNameIndex(RawTokenText()) : FunctionNameIndex(GetTokenText());
}
int TCVNLexer::FindStatementNameIndex() const {
  return FToken == tkIdentifier ? StatementNameIndex(RawTokenText()) : StatementNameIndex(GetTokenText());
}
int TCVNLexer::FindControlNameIndex() const {
  return FToken == tkIdentifier ? ControlNameIndex(RawTokenText()) : ControlNameIndex(GetTokenText());
}

void TCVNLexer::ErrorExpected(char16_t ch) {
  const std::u16string expected(1, ch);
  // A token start on a line break comes from an unclosed quoted identifier; there is no token text
  // to show, so the message says what is missing.
  if (FTokenPos <= FLength && !IsLineBreak(CharAt(FTokenPos)))
    RaiseErrorAt(FormatStr(u"Expected %s but instead found %s", {expected, CopyTextFrom()}), FLine,
                 GetColumn());
  RaiseErrorAt(FormatStr(u"Missing %s", {expected}), FLine, GetColumn());
}

void TCVNLexer::ErrorExpectedItem(std::u16string_view item) {
  if (FTokenPos > FLength) RaiseErrorAt(FormatStr(u"Missing %s", {item}), FLine, GetColumn());
  RaiseErrorAt(FormatStr(u"Expected %s but instead found %s", {item, CopyTextFrom()}), FLine, GetColumn());
}

void TCVNLexer::ErrorInvalid(std::u16string_view reason) {
  RaiseErrorAt(FormatStr(u"Invalid expression %s found, %s", {CopyTextFrom(), reason}), FLine, GetColumn());
}

void TCVNLexer::RaiseErrorAt(const std::u16string& message, int32_t line, int32_t column) {
  // Reporting comes first because the throw leaves the lexer.
  ReportError(message, line, column);
  throw ECVNException(CVN_ERROR_COMPILE, message, line, column);
}

void TCVNLexer::ReportError(const std::u16string&, int32_t, int32_t) {}

void TCVNLexer::AppendCommaList(std::u16string& list, std::u16string_view item) {
  if (list.empty())
    list.assign(item);
  else {
    list += u", ";
    list += item;
  }
}

}  // namespace cvn
