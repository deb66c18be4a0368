#pragma once
// The engine's text library: the string builder, message formatting, UTF-8
// conversions and the free text functions (names, quoting, trimming, padding,
// wrapping, wildcard prefixes). Engine text is UTF-16 (std::u16string); UTF-8
// appears only at the edges (files, logs, libraries). Character classes and case
// tables are in cvncharset.h, comparison and case mapping under a collation in
// cvncollation.h (both included here), word lists in cvnwords.h and the strings
// list in cvnstringslist.h.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

// The growable UTF-16 buffer in which the engine assembles its texts (SQL and
// plan text, messages, text forms of values) instead of concatenating strings.
// Positions are 0-based. Capacity grows in steps of max(32, Length/32) code
// units; newly allocated room is zero-filled; memory is given back only when
// ShrinkAllowed is set (or the capacity drops to 0).
class TCVNStringBuilder : public TCVNBaseObject {
 public:
  TCVNStringBuilder() = default;
  explicit TCVNStringBuilder(std::u16string_view value) { Append(value); }

  // An empty string changes nothing.
  void Append(std::u16string_view value);
  void Append(char16_t value) {
    if (FLength < FCapacity)
      FMemory[static_cast<size_t>(FLength++)] = value;
    else
      Append(std::u16string_view(&value, 1));
  }
  // The text from Position on moves right; Position is kept within 0..Length.
  void Insert(int32_t position, std::u16string_view value);
  void Insert(int32_t position, char16_t value) { Insert(position, std::u16string_view(&value, 1)); }
  // Nothing when Count <= 0; otherwise the text after Position+Count moves left.
  void Remove(int32_t position, int32_t count);

  // Direct access without a bounds test: callers keep Index below Length.
  char16_t GetChar(int32_t index) const noexcept { return FMemory[static_cast<size_t>(index)]; }
  void SetChar(int32_t index, char16_t value) noexcept { FMemory[static_cast<size_t>(index)] = value; }

  int32_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(int32_t value);
  bool ShrinkAllowed() const noexcept { return FShrinkAllowed; }
  void SetShrinkAllowed(bool value) noexcept { FShrinkAllowed = value; }
  int32_t Length() const noexcept { return FLength; }
  // A longer length exposes what the buffer holds there (zeros where it was
  // never written).
  void SetLength(int32_t value);

  std::u16string ToString() const { return std::u16string(FMemory.data(), static_cast<size_t>(FLength)); }

 private:
  std::vector<char16_t> FMemory;  // FCapacity code units
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

// ---------------------------------------------------------------------------
// Free text functions. Positions are 1-based unless said otherwise; none keeps
// state, so any thread may call them.

// Identifiers and qualified names.
bool IsValidIdentifier(std::u16string_view value);
bool IsValidName(std::u16string_view value);
// A copy in which every character not allowed in an identifier (and a first
// character that cannot start one) becomes "_".
std::u16string MakeValidIdentifier(std::u16string_view value);
// Joins the parts with ".": the database name with the schema name (or
// DefaultSchemaName when that is empty); without a database name the schema
// name only when it is set and differs from DefaultSchemaName (ignoring
// case); then the object name and the sub-object name. Empty parts are left out.
std::u16string QualifyName(std::u16string_view databaseName, std::u16string_view schemaName,
                           std::u16string_view objectName, std::u16string_view subObjectName,
                           std::u16string_view defaultSchemaName);
// Splits at "." into at most four parts aligned to the right (one part is the
// sub-object name); parts after the fourth are dropped.
void SplitQualifiedName(std::u16string_view text, std::u16string& databaseName, std::u16string& schemaName,
                        std::u16string& objectName, std::u16string& subObjectName);

// Lengths and positions.
int32_t TextPos(std::u16string_view subText, std::u16string_view text);      // 0 when absent
int32_t LastTextPos(std::u16string_view subText, std::u16string_view text);  // 0 when absent
inline int32_t TextLength(std::u16string_view text) { return static_cast<int32_t>(text.size()); }
inline int32_t UnicodeTextLength(std::u16string_view text) { return static_cast<int32_t>(text.size()); }
inline int32_t AnsiTextLength(std::string_view text) { return static_cast<int32_t>(text.size()); }
inline int32_t TextByteSize(std::u16string_view text) { return static_cast<int32_t>(text.size() * 2); }
// Lengths without trailing blanks (code 32 only).
int32_t TrimmedLength(std::u16string_view text);
int32_t TrimmedWideLength(const char16_t* buffer, int32_t count);
int32_t TrimmedAnsiLength(const char* buffer, int32_t count);
// Non-overlapping occurrences, left to right; 0 for an empty SubText.
int32_t CountOccurrences(std::u16string_view subText, std::u16string_view text);
std::u16string RightText(std::u16string_view text, int32_t count);

// The first character of the text and the first after each run of word
// delimiters are upper-cased by the table.
std::u16string CapitalizeWords(std::u16string_view text);

// Quoting and escaping.
std::u16string QuoteSQLName(std::u16string_view value, char16_t quoteChar = u'"');
// The same quoted name appended to text.
void AppendQuotedSQLName(std::u16string& text, std::u16string_view value, char16_t quoteChar = u'"');
// The SQL literal of a text: quotes doubled, control characters other than CR
// and LF written as '+#<code>+' between closed and reopened quotes.
std::u16string SQLStringLiteral(std::u16string_view value);
std::u16string DoubleChar(char16_t ch, std::u16string_view value);
std::u16string UndoubleChar(char16_t ch, std::u16string_view value);
std::u16string XMLEscape(std::u16string_view value);
// Replaces the five entities of XMLEscape, each only with its ";"; any other
// "&" stays as it is.
std::u16string XMLUnescape(std::u16string_view value);

// Building and replacing.
// Appends Separator first when the builder is not empty, then Value.
void AppendWithSeparator(std::u16string_view value, TCVNStringBuilder& builder,
                         std::u16string_view separator);
// Every non-overlapping occurrence, left to right; inserted text is not searched
// again. IgnoreCase matches by simple case folding. An empty OldText replaces nothing.
std::u16string ReplaceText(std::u16string_view text, std::u16string_view oldText, std::u16string_view newText,
                           bool ignoreCase);
// Removes Length(OldText) characters at Position and inserts NewText there.
std::u16string ReplaceAt(std::u16string_view text, std::u16string_view oldText, int32_t position,
                         std::u16string_view newText);
std::u16string RepeatText(std::u16string_view value, int32_t count);
// The first Count strings joined by CR LF.
std::u16string JoinLines(const std::vector<std::u16string>& strings, int32_t count);
// A new random (version 4) GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGUIDString();

// Trimming and padding.
std::u16string TrimLeftChar(std::u16string_view text, char16_t ch);
std::u16string TrimRightChar(std::u16string_view text, char16_t ch);
std::u16string TrimChar(std::u16string_view text, char16_t ch);
std::u16string TrimLeftText(std::u16string_view text, std::u16string_view subText);
std::u16string TrimRightText(std::u16string_view text, std::u16string_view subText);
std::u16string TrimText(std::u16string_view text, std::u16string_view subText);
// Blanks at both ends, then CR LF pairs at both ends.
std::u16string TrimBlanksAndLineBreaks(std::u16string_view text);
// Leading "0" characters, never the last character.
std::u16string StripLeadingZeros(std::u16string_view text);
// Shorter: PadChar in front up to Length; otherwise the first Length characters.
std::u16string PadString(std::u16string_view value, int32_t length, char16_t padChar);
// "0" in front up to Length; a longer text stays whole.
std::u16string PadWithZeros(std::u16string_view value, int32_t length);
// Appends "0" until Count characters follow the last Separator (adding the
// Separator when the text has none); never removes any.
std::u16string PadDecimals(std::u16string_view text, int32_t count, std::u16string_view separator);
// Head := the text before the first Separator, Text := the text after it;
// without a Separator (or with an empty one) Head := Text and Text := empty.
void SplitFirst(std::u16string& text, std::u16string_view separator, std::u16string& head);
// Breaks lines longer than MaxCol at the last character of BreakChars, or (with
// Force) anywhere.
std::u16string WrapText(std::u16string_view line, std::u16string_view lineBreak,
                        std::u16string_view breakChars, int32_t maxCol, bool force);

// Wildcard helpers for LIKE ("%" with its escape) and CONTAINS ("*", no
// escape, 0) patterns.
// True when cutting the trailing run of Wildcard from the pattern gives a
// literal prefix that matches exactly what the pattern matches (so not when
// the prefix ends in a blank: "ab %" matches "ab" too).
bool EndsWithUnescapedChar(std::u16string_view pattern, char16_t wildcard, char16_t escape);
// 0 (pattern unchanged) for an empty pattern or one not ending in Wildcard;
// otherwise removes the trailing Wildcards and the Escape characters, and
// returns the new length (the partial length of a prefix search).
int32_t UnescapeTrailingChar(std::u16string& pattern, char16_t wildcard, char16_t escape);

// Character sets and text bytes.
// "ANSI" for csAnsi, "Unicode" for csUnicode, "Unknown" for any other value.
std::u16string_view CharacterSetName(int32_t characterSet);
// At least two bytes and they are FF FE.
bool HasUnicodeBOM(std::string_view bytes);
// At least two bytes and one of the first two is 0.
bool LooksLikeUnicode(std::string_view bytes);

}  // namespace cvn
