#pragma once
// TCVNLexer: the hand-written lexer under the SQL parser. It reads the text of
// one expression in place, by 1-based position, and keeps the current token's
// code, start, line and column; token text is only materialised on demand.
// The token-level helpers every parse routine uses (expect, accept, peek,
// literal-text capture, keyword look-up) and the three syntax-error forms live
// here too. Every lexical or syntax error is raised at once as error 700
// through ReportError, which the parser routes to the expression being
// compiled; there is no recovery.
//
// Lines and columns count UTF-16 code units; a CR LF pair is one line break.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// Codes of the current token. Any other code is a one-character symbol whose
// code is the character itself ("(" is 40, "," is 44, "?" is 63).
inline constexpr char16_t tkEndOfText = 0;
inline constexpr char16_t tkIdentifier = 1;
inline constexpr char16_t tkStringLiteral = 3;
inline constexpr char16_t tkQuotedIdentifier = 4;
inline constexpr char16_t tkCharCode = 5;  // "#" and the digits after it
inline constexpr char16_t tkInteger = 6;
inline constexpr char16_t tkReal = 7;
inline constexpr char16_t tkHexLiteral = 8;  // X'...'

// Character classes of the lexer; codes above 255 belong to none of them.
bool IsLexWhiteSpace(char16_t ch) noexcept;       // 0..32
bool IsLexIdentifierStart(char16_t ch) noexcept;  // "_", letters, Windows-1252 letters
bool IsLexIdentifierChar(char16_t ch) noexcept;   // identifier start or a digit
bool IsLexDigit(char16_t ch) noexcept;            // 0..9

// Name in double quotes as the lexer reads it back: inside a quoted
// identifier a doubled quotation mark and a doubled single quote each stand
// for one, so each of the two is doubled.
std::u16string QuoteIdentifier(std::u16string_view name);

// One saved lexer state (look-ahead and trying alternatives).
struct TCVNLexerState {
  char16_t Token = 0;
  int32_t Pos = 1;
  int32_t TokenPos = 1;
  int32_t TokenLinePos = 1;
  int32_t TokenLine = 1;
  int32_t Line = 1;
  int32_t LinePos = 1;
};

// The lexer is a component of the SQL parser (which is the engine object); it
// has no identity of its own.
class TCVNLexer {
 public:
  TCVNLexer() = default;
  virtual ~TCVNLexer() = default;
  TCVNLexer(const TCVNLexer&) = delete;
  TCVNLexer& operator=(const TCVNLexer&) = delete;

  // Binds the text (which must outlive the parse), resets every position to 1,
  // empties the literal stack and reads the first token.
  void InitializeText(std::u16string_view text);

  // Reads the next token and returns its code.
  virtual char16_t NextToken();

  char16_t Token() const noexcept { return FToken; }
  std::u16string_view Text() const noexcept { return FText; }
  int32_t TextLength() const noexcept { return FLength; }
  int32_t Pos() const noexcept { return FPos; }
  int32_t TokenPos() const noexcept { return FTokenPos; }
  int32_t TokenLine() const noexcept { return FTokenLine; }
  int32_t Line() const noexcept { return FLine; }
  int32_t Column() const noexcept { return GetColumn(); }
  int32_t ControlLine() const noexcept { return FControlLine; }
  // The column of the current token; at the end of the text the column of the
  // last character of the current line (1 when the line is empty).
  int32_t GetColumn() const noexcept;
  bool AtEnd() const noexcept { return FToken == tkEndOfText; }

  // The current token's text: quotes dropped from string literals, quoted
  // identifiers and hexadecimal literals; doubled quotes collapsed.
  std::u16string GetTokenText() const;
  // The raw text from the current token's start up to the read position.
  std::u16string CopyTextFrom() const;
  std::u16string_view RawTokenText() const noexcept {
    if (FTokenPos > FLength || FPos <= FTokenPos) return {};
    const int32_t last = FPos - 1 <= FLength ? FPos - 1 : FLength;
    return FText.substr(static_cast<size_t>(FTokenPos - 1), static_cast<size_t>(last - FTokenPos + 1));
  }

  bool IsIdentifier() const noexcept { return FToken == tkIdentifier || FToken == tkQuotedIdentifier; }
  bool IsStringLiteral() const noexcept { return FToken == tkStringLiteral; }
  // An unquoted identifier equal to Word ignoring case. The parser asks this
  // of nearly every token for many words, so it is inline: the token's kind
  // and length rule most of them out before a character is compared.
  bool IsKeyword(std::u16string_view word) const noexcept {
    if (FToken != tkIdentifier) return false;
    const std::u16string_view raw = RawTokenText();
    return raw.size() == word.size() && SameKeywordText(raw, word);
  }
  bool IsSymbol(char16_t ch) const noexcept { return FToken == ch; }

  // Look one token ahead without moving (the state is restored also when
  // reading fails, and the error then passes on).
  bool PeekSymbol(char16_t ch);
  bool PeekKeyword(std::u16string_view word);

  void ExpectSymbol(char16_t ch);
  void ExpectKeyword(std::u16string_view word);
  // When the token matches: read the next one and answer true.
  bool AcceptSymbol(char16_t ch);
  bool AcceptKeyword(std::u16string_view word);
  // Expect, then read the next token.
  void RequireSymbol(char16_t ch);
  void RequireKeyword(std::u16string_view word);

  TCVNLexerState State() const noexcept;
  void RestoreState(const TCVNLexerState& state) noexcept;
  // The one-level saved state of the classic interface.
  void SaveState() noexcept { FSaveState = State(); }
  void RestoreState() noexcept { RestoreState(FSaveState); }

  // Literal capture: PushLiteralPos marks the current token's start;
  // PopLiteralText returns the text from the mark up to (not including) the
  // current token's start, blanks and comments before it included, and
  // returns to the enclosing capture.
  // A hexadecimal literal's text starts at its X.
  void PushLiteralPos();
  std::u16string PopLiteralText();

  void MarkControlLine() noexcept { FControlLine = FLine; }

  // Index of the current token's text in the keyword tables, -1 when absent.
  // The token's kind does not matter (a quoted identifier is looked up too).
  int FindFunctionNameIndex() const;
  int FindStatementNameIndex() const;
  int FindControlNameIndex() const;

  // The error forms; each raises error 700 and never returns.
  [[noreturn]] void ErrorExpected(char16_t ch);
  [[noreturn]] void ErrorExpectedItem(std::u16string_view item);
  [[noreturn]] void ErrorInvalid(std::u16string_view reason);
  [[noreturn]] void RaiseErrorAt(const std::u16string& message, int32_t line, int32_t column);

  // List becomes Item when empty, else List + ", " + Item.
  static void AppendCommaList(std::u16string& list, std::u16string_view item);

 protected:
  // Receives every compile error; the parser hands it to the bound expression.
  // When it returns, RaiseErrorAt raises error 700 with the bare message.
  virtual void ReportError(const std::u16string& message, int32_t line, int32_t column);

 private:
  // Equal lengths; equal ignoring the case of ASCII letters.
  static bool SameKeywordText(std::u16string_view raw, std::u16string_view word) noexcept;
  // Where the current token's text starts (a hexadecimal literal's at its X).
  int32_t TokenTextPos() const noexcept;
  // The character at Position; 0 outside the text.
  char16_t CharAt(int32_t position) const noexcept {
    return (position >= 1 && position <= FLength) ? FText[static_cast<size_t>(position - 1)] : char16_t(0);
  }
  void NextChar() noexcept;
  void SkipBlanksAndComments();
  void StartToken() noexcept;
  // Marks the token at the read position (an unterminated construct) and
  // raises "Missing <Ch>".
  [[noreturn]] void MissingAtPos(char16_t ch);
  char16_t ReadNumber();
  char16_t ReadQuoted(char16_t quote, char16_t code);

  std::u16string_view FText;
  int32_t FLength = 0;
  char16_t FToken = tkEndOfText;
  int32_t FPos = 1;           // next character to read
  int32_t FTokenPos = 1;      // first character of the current token
  int32_t FTokenLinePos = 1;  // first character of the current token's line
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 0;
  int32_t FLine = 1;     // line at FPos
  int32_t FLinePos = 1;  // first character of line FLine
  TCVNLexerState FSaveState;
  std::vector<int32_t> FLiteralStack;  // saved FLiteralTokenPos of enclosing captures
};

}  // namespace cvn
