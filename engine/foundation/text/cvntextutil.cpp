// The free text functions declared in cvnstring.h: names, positions, quoting,
// replacing, trimming and padding, wrapping and the wildcard helpers.

#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// ---------------------------------------------------------------------------
// Identifiers and qualified names

namespace {

// IsValidIdentifier and IsValidName share this test and differ only in furtherClass, the class
// allowed after the first character; the first one must pass the start test in both. Emptiness is
// tested first because value[0] and begin() + 1 need at least one character.
bool IsValidWith(std::u16string_view value, uint32_t furtherClass) {
  if (value.empty() || !IsIdentifierStartChar(value[0])) return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [furtherClass](char16_t c) { return CharInClass(c, furtherClass); });
}

// Whether a dot is written depends on what out already holds, so a part that is left out causes no
// leading or doubled dot.
void AppendPart(std::u16string& out, std::u16string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(u'.');
  out.append(part);
}

}  // namespace

bool IsValidIdentifier(std::u16string_view value) { return IsValidWith(value, ccIdentifier); }

bool IsValidName(std::u16string_view value) { return IsValidWith(value, ccName); }

// Characters are replaced one for one, so the length stays and different inputs can end up as the
// same name. An empty text is returned empty, which IsValidIdentifier still rejects.
std::u16string MakeValidIdentifier(std::u16string_view value) {
  std::u16string out(value);
  if (out.empty()) return out;
  if (!IsIdentifierStartChar(out[0])) out[0] = u'_';
  for (char16_t& c : out)
    if (!IsIdentifierChar(c)) c = u'_';
  return out;
}

std::u16string QualifyName(std::u16string_view databaseName, std::u16string_view schemaName,
                           std::u16string_view objectName, std::u16string_view subObjectName,
                           std::u16string_view defaultSchemaName) {
  std::u16string out;
  // A database name needs the schema beside it, even the default one: SplitQualifiedName counts
  // from the right and would read "db.t.c" as schema, object and sub-object.
  if (!databaseName.empty()) {
    AppendPart(out, databaseName);
    AppendPart(out, schemaName.empty() ? defaultSchemaName : schemaName);
  } else if (!schemaName.empty() && !SameTextIgnoreCase(schemaName, defaultSchemaName)) {
    AppendPart(out, schemaName);
  }
  AppendPart(out, objectName);
  AppendPart(out, subObjectName);
  return out;
}

// "t.c" yields two parts, which go to objectName and subObjectName, while the other two outputs
// become empty. Dots inside quotes split as well, since quotes get no special treatment.
void SplitQualifiedName(std::u16string_view text, std::u16string& databaseName, std::u16string& schemaName,
                        std::u16string& objectName, std::u16string& subObjectName) {
  std::u16string_view parts[4];
  size_t count = 0;
  size_t start = 0;
  while (count < 4) {
    const size_t dot = text.find(u'.', start);
    parts[count++] =
        text.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  std::u16string* outputs[4] = {&databaseName, &schemaName, &objectName, &subObjectName};
  // The outputs are cleared before the parts, which are views into text, get copied; text must
  // therefore not refer to one of the output strings.
  for (std::u16string* o : outputs) o->clear();
  for (size_t i = 0; i < count; ++i) outputs[4 - count + i]->assign(parts[i]);
}

// ---------------------------------------------------------------------------
// Lengths and positions

int32_t TextPos(std::u16string_view subText, std::u16string_view text) {
  // find would report an empty subText at offset 0, and so position 1; it counts as absent
  // instead.
  if (subText.empty()) return 0;
  const size_t p = text.find(subText);
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t LastTextPos(std::u16string_view subText, std::u16string_view text) {
  if (subText.empty()) return 0;
  const size_t p = text.rfind(subText);
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t TrimmedWideLength(const char16_t* buffer, int32_t count) {
  if (buffer == nullptr) return 0;
  while (count > 0 && buffer[count - 1] == u' ') --count;
  return std::max(count, 0);
}

int32_t TrimmedAnsiLength(const char* buffer, int32_t count) {
  if (buffer == nullptr) return 0;
  while (count > 0 && buffer[count - 1] == ' ') --count;
  return std::max(count, 0);
}

int32_t TrimmedLength(std::u16string_view text) {
  return TrimmedWideLength(text.data(), static_cast<int32_t>(text.size()));
}

int32_t CountOccurrences(std::u16string_view subText, std::u16string_view text) {
  if (subText.empty()) return 0;
  int32_t count = 0;
  // The search resumes behind the whole match, so "aa" is counted twice in "aaaa" and once in
  // "aaa".
  for (size_t p = text.find(subText); p != std::u16string_view::npos;
       p = text.find(subText, p + subText.size()))
    ++count;
  return count;
}

std::u16string RightText(std::u16string_view text, int32_t count) {
  if (count <= 0) return {};
  const size_t n = std::min(static_cast<size_t>(count), text.size());
  return std::u16string(text.substr(text.size() - n));
}

std::u16string CapitalizeWords(std::u16string_view text) {
  std::u16string out(text);
  bool wordStart = true;
  for (char16_t& c : out) {
    if (IsWordDelimiterChar(c)) {
      wordStart = true;
    } else {
      // Only the first character of a word is touched; the others keep their case, so "heLLO"
      // becomes "HeLLO".
      if (wordStart) c = UpperCharByTable(c);
      wordStart = false;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Quoting and escaping

std::u16string QuoteSQLName(std::u16string_view value, char16_t quoteChar) {
  std::u16string out;
  out.reserve(value.size() + 2);
  AppendQuotedSQLName(out, value, quoteChar);
  return out;
}

// A quote inside the name is written twice so that it does not end the name: a"b becomes "a""b".
// What text already holds is kept, and value must not refer to text, whose memory may move while
// it grows.
void AppendQuotedSQLName(std::u16string& text, std::u16string_view value, char16_t quoteChar) {
  text.push_back(quoteChar);
  // Most names hold no quote: copied whole.
  if (value.find(quoteChar) == std::u16string_view::npos) {
    text.append(value);
  } else {
    for (char16_t c : value) {
      text.push_back(c);
      if (c == quoteChar) text.push_back(c);
    }
  }
  text.push_back(quoteChar);
}

std::u16string SQLStringLiteral(std::u16string_view value) {
  TCVNStringBuilder b;
  b.SetCapacity(static_cast<int32_t>(std::min<size_t>(value.size() + 2, 0x7FFFFFFF)));
  b.Append(u'\'');
  // O'Neil becomes 'O''Neil'; a tab between a and b gives 'a'+#9+'b'.
  for (char16_t c : value) {
    if (c == u'\'') {
      b.Append(u"''");
    } else if (c < 32 && c != 10 && c != 13) {
      b.Append(u"'+#");
      b.Append(IntToStr16(c));
      b.Append(u"+'");
    } else {
      b.Append(c);
    }
  }
  b.Append(u'\'');
  return b.ToString();
}

std::u16string DoubleChar(char16_t ch, std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  for (char16_t c : value) {
    out.push_back(c);
    if (c == ch) out.push_back(c);
  }
  return out;
}

std::u16string UndoubleChar(char16_t ch, std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    // Pairs are taken from the left and the second character of each is skipped, so a run of four
    // becomes two, and a run of three also two.
    if (value[i] == ch && i + 1 < value.size() && value[i + 1] == ch) ++i;
  }
  return out;
}

namespace {

// One row per escaped character, found by Ch in XMLEscape and by Text in XMLUnescape, so a row
// added to the table serves both directions. No Text may be the beginning of another, because the
// first matching row wins.
struct XMLEntity {
  char16_t Ch;
  std::u16string_view Text;
};
constexpr XMLEntity kXMLEntities[] = {
    {u'"', u"&quot;"}, {u'&', u"&amp;"}, {u'\'', u"&apos;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"},
};

}  // namespace

std::u16string XMLEscape(std::u16string_view value) {
  TCVNStringBuilder b;
  for (char16_t c : value) {
    const auto* e = std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                                 [c](const XMLEntity& x) { return x.Ch == c; });
    if (e != std::end(kXMLEntities))
      b.Append(e->Text);
    else
      b.Append(c);
  }
  return b.ToString();
}

std::u16string XMLUnescape(std::u16string_view value) {
  TCVNStringBuilder b;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == u'&') {
      const std::u16string_view rest = value.substr(i);
      const auto* e = std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                                   [rest](const XMLEntity& x) { return rest.starts_with(x.Text); });
      if (e != std::end(kXMLEntities)) {
        b.Append(e->Ch);
        // Continues behind the entity, so its result is not read again: "&amp;lt;" becomes "&lt;"
        // and not "<".
        i += e->Text.size();
        continue;
      }
    }
    b.Append(value[i++]);
  }
  return b.ToString();
}

// ---------------------------------------------------------------------------
// Building and replacing

void AppendWithSeparator(std::u16string_view value, TCVNStringBuilder& builder,
                         std::u16string_view separator) {
  // The builder's length decides, not the number of values: an empty first value leaves it empty
  // and the next one gets no separator, whereas an empty later value still adds one.
  if (builder.Length() > 0) builder.Append(separator);
  builder.Append(value);
}

std::u16string ReplaceText(std::u16string_view text, std::u16string_view oldText, std::u16string_view newText,
                           bool ignoreCase) {
  if (oldText.empty()) return std::u16string(text);
  // Folds one code unit at a time, which keeps text and oldText in step for the comparison at
  // equal offsets. Surrogate halves are not characters of their own and are compared as they are.
  auto fold = [](char16_t c) {
    return U16_IS_SURROGATE(c) ? c : static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  };
  auto matchesAt = [&](size_t i) {
    if (!ignoreCase) return text.compare(i, oldText.size(), oldText) == 0;
    for (size_t k = 0; k < oldText.size(); ++k)
      if (fold(text[i + k]) != fold(oldText[k])) return false;
    return true;
  };
  TCVNStringBuilder b;
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= oldText.size() && matchesAt(i)) {
      b.Append(newText);
      i += oldText.size();
    } else {
      b.Append(text[i++]);
    }
  }
  return b.ToString();
}

// Only the length of oldText is used; whether it really stands at position is not checked. "abcd"
// with an oldText of two characters, position 2 and newText "X" gives "aXd".
std::u16string ReplaceAt(std::u16string_view text, std::u16string_view oldText, int32_t position,
                         std::u16string_view newText) {
  std::u16string out(text);
  // Position 0 or less means the start, and a position past the end appends newText. The
  // subtraction is done in 64 bits so that the smallest int32_t does not overflow.
  const size_t at =
      static_cast<size_t>(std::clamp<int64_t>(int64_t{position} - 1, 0, static_cast<int64_t>(out.size())));
  out.erase(at, oldText.size());
  out.insert(at, newText);
  return out;
}

std::u16string RepeatText(std::u16string_view value, int32_t count) {
  TCVNStringBuilder b;
  if (count <= 0 || value.empty()) return {};
  const size_t total = value.size() * static_cast<size_t>(count);
  // Builder lengths are int32_t, so a longer result is refused before the cast for SetCapacity
  // could cut it off.
  if (total > 0x7FFFFFFF) throw std::length_error("text too long");
  b.SetCapacity(static_cast<int32_t>(total));
  for (int32_t i = 0; i < count; ++i) b.Append(value);
  return b.ToString();
}

std::u16string JoinLines(const std::vector<std::u16string>& strings, int32_t count) {
  TCVNStringBuilder b;
  const size_t n = std::min(strings.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < n; ++i) {
    // The index decides here, unlike in AppendWithSeparator, so empty strings at the front still
    // get their line break.
    if (i > 0) b.Append(u"\r\n");
    b.Append(strings[i]);
  }
  return b.ToString();
}

std::u16string NewGUIDString() {
  unsigned char bytes[16];
  // RAND_bytes reports success with 1 alone; after any other result the buffer cannot be relied
  // on, so no GUID is formed.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    throw ECVNException(TCVNErrorTemplate::Foreign, {u"No random bytes for a new GUID"});
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Only the top two bits are fixed, so the first digit of this byte comes out as 8, 9, A or B:
  // 0xFF becomes 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(38);
  out.push_back(u'{');
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back(u'-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  out.push_back(u'}');
  return out;
}

// ---------------------------------------------------------------------------
// Trimming and padding

std::u16string TrimLeftChar(std::u16string_view text, char16_t ch) {
  const size_t p = text.find_first_not_of(ch);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(p));
}

std::u16string TrimRightChar(std::u16string_view text, char16_t ch) {
  const size_t p = text.find_last_not_of(ch);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(0, p + 1));
}

std::u16string TrimChar(std::u16string_view text, char16_t ch) {
  // The temporary string from TrimLeftChar lives until the whole expression is evaluated, so the
  // view passed on stays valid.
  return TrimRightChar(TrimLeftChar(text, ch), ch);
}

std::u16string TrimLeftText(std::u16string_view text, std::u16string_view subText) {
  // Every text starts with an empty subText, so without this test the loop below would never end.
  if (subText.empty()) return std::u16string(text);
  while (text.starts_with(subText)) text.remove_prefix(subText.size());
  return std::u16string(text);
}

std::u16string TrimRightText(std::u16string_view text, std::u16string_view subText) {
  if (subText.empty()) return std::u16string(text);
  while (text.ends_with(subText)) text.remove_suffix(subText.size());
  return std::u16string(text);
}

std::u16string TrimText(std::u16string_view text, std::u16string_view subText) {
  return TrimRightText(TrimLeftText(text, subText), subText);
}

std::u16string TrimBlanksAndLineBreaks(std::u16string_view text) {
  // Each step runs once and in this order: blanks that stand inside a removed CR LF stay, and a
  // lone CR or LF is not removed.
  return TrimText(TrimChar(text, u' '), u"\r\n");
}

std::u16string StripLeadingZeros(std::u16string_view text) {
  size_t n = 0;
  while (n + 1 < text.size() && text[n] == u'0') ++n;
  return std::u16string(text.substr(n));
}

std::u16string PadString(std::u16string_view value, int32_t length, char16_t padChar) {
  const size_t len = static_cast<size_t>(std::max(length, 0));
  // "12" with length 5 and "*" gives "***12". A text that is too long is cut at its end, "1234"
  // with length 3 to "123", where PadWithZeros would keep it whole.
  if (value.size() < len) return std::u16string(len - value.size(), padChar) + std::u16string(value);
  return std::u16string(value.substr(0, len));
}

std::u16string PadWithZeros(std::u16string_view value, int32_t length) {
  const size_t len = static_cast<size_t>(std::max(length, 0));
  if (value.size() < len) return std::u16string(len - value.size(), u'0') + std::u16string(value);
  return std::u16string(value);
}

std::u16string PadDecimals(std::u16string_view text, int32_t count, std::u16string_view separator) {
  std::u16string out(text);
  const size_t want = static_cast<size_t>(std::max(count, 0));
  const size_t p = separator.empty() ? std::u16string_view::npos : text.rfind(separator);
  // An empty separator ends up here as well: nothing is added for it and the zeros follow the text
  // directly. "12" with count 2 and "." gives "12.00".
  if (p == std::u16string_view::npos) {
    out.append(separator);
    out.append(want, u'0');
    return out;
  }
  // "1.5" with count 3: have = 3 - 1 - 1 = 1, so two zeros are added and the result is "1.500".
  const size_t have = text.size() - p - separator.size();
  if (have < want) out.append(want - have, u'0');
  return out;
}

void SplitFirst(std::u16string& text, std::u16string_view separator, std::u16string& head) {
  const size_t p = separator.empty() ? std::u16string::npos : text.find(separator);
  if (p == std::u16string::npos) {
    head = std::move(text);
    // A moved-from string holds an unspecified value, so it is cleared explicitly; a loop that
    // runs until text is empty, as in ConvertFromString, depends on it.
    text.clear();
    return;
  }
  head.assign(text, 0, p);
  text.erase(0, p + separator.size());
}

// Characters go into out one at a time, and col counts those since the last line break. Once col
// reaches maxCol, the break character remembered in breakAt gives way to lineBreak; a forced break
// drops no character.
std::u16string WrapText(std::u16string_view line, std::u16string_view lineBreak,
                        std::u16string_view breakChars, int32_t maxCol, bool force) {
  TCVNStringBuilder out;
  int32_t col = 0;
  int32_t breakAt = -1;  // position of the last break character in the output
  for (char16_t c : line) {
    if (c == 13 || c == 10) {
      out.Append(c);
      col = 0;
      breakAt = -1;  // a break point of an earlier line is never used
      continue;
    }
    ++col;
    const bool isBreak = breakChars.find(c) != std::u16string_view::npos;
    if (isBreak) breakAt = out.Length();
    // Without force, a line that has had no break character yet keeps growing until one turns up,
    // whatever its length.
    if (col < maxCol || (breakAt < 0 && !force)) {
      out.Append(c);
      continue;
    }
    if (breakAt == out.Length()) {
      // The current character is the break point: the line break replaces it.
      out.Append(lineBreak);
      col = 0;
    } else if (breakAt >= 0) {
      out.Append(c);
      out.Remove(breakAt, 1);
      out.Insert(breakAt, lineBreak);
      // The characters behind the inserted break already belong to the new line. "ab cd" with
      // maxCol 5 and CR LF gives out.Length() = 6 and breakAt = 2, so col = 6 - 2 - 2 = 2.
      col = out.Length() - breakAt - static_cast<int32_t>(lineBreak.size());
    } else {
      out.Append(c);
      out.Append(lineBreak);
      col = 0;
    }
    breakAt = -1;
  }
  return out.ToString();
}

// ---------------------------------------------------------------------------
// Wildcard helpers

namespace {

// One element of a pattern: a literal character (escaped or plain) or an
// unescaped wildcard.
struct PatternItem {
  char16_t Ch;
  bool Wildcard;
};

// Splits a pattern into items; false when it ends in a lone escape character.
bool ParsePattern(std::u16string_view pattern, char16_t wildcard, char16_t escape,
                  std::vector<PatternItem>& items) {
  items.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // The escape test comes before the wildcard test, so an escaped wildcard becomes a literal
    // without its escape: with "\" as escape, "a\%" yields a and a literal %. An escape of 0
    // switches this off.
    if (escape != 0 && c == escape) {
      if (i + 1 >= pattern.size()) return false;
      items.push_back({pattern[++i], false});
    } else {
      items.push_back({c, c == wildcard});
    }
  }
  return true;
}

}  // namespace

bool EndsWithUnescapedChar(std::u16string_view pattern, char16_t wildcard, char16_t escape) {
  if (pattern.empty() || pattern.back() != wildcard) return false;
  std::vector<PatternItem> items;
  if (!ParsePattern(pattern, wildcard, escape, items)) return false;
  if (items.empty() || !items.back().Wildcard) return false;
  // The wildcards must form one trailing run: "ab%%" cuts to "ab", "a%b%" does not.
  size_t i = items.size();
  while (i > 0 && items[i - 1].Wildcard) --i;
  // Text compares ignore trailing blanks, so "ab %" also matches "ab", which a
  // search for the prefix "ab " would miss.
  if (i > 0 && items[i - 1].Ch == u' ') return false;
  // For a pattern of wildcards alone i is 0, the range is empty and the result is true: the prefix
  // is the empty text.
  return std::none_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                      [](const PatternItem& p) { return p.Wildcard; });
}

// Wildcards further in are copied like literals ("a%b%" gives "a%b"), so the result is a usable
// prefix only for a pattern that EndsWithUnescapedChar accepts. A pattern of wildcards alone
// becomes empty and also returns 0.
int32_t UnescapeTrailingChar(std::u16string& pattern, char16_t wildcard, char16_t escape) {
  if (pattern.empty() || pattern.back() != wildcard) return 0;
  std::vector<PatternItem> items;
  if (!ParsePattern(pattern, wildcard, escape, items)) return 0;
  size_t n = items.size();
  while (n > 0 && items[n - 1].Wildcard) --n;
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(items[i].Ch);
  pattern = std::move(out);
  return static_cast<int32_t>(pattern.size());
}

// ---------------------------------------------------------------------------
// Character sets and text bytes

std::u16string_view CharacterSetName(int32_t characterSet) {
  // Other integers must not be used as an index: they take entry 0, and the known values are
  // shifted up by one to leave room for it.
  const bool known = characterSet == csAnsi || characterSet == csUnicode;
  return CharacterSetNames[known ? static_cast<size_t>(characterSet) + 1 : 0];
}

bool HasUnicodeBOM(std::string_view bytes) {
  // char may be signed, in which case the byte FF would read as -1 and not equal 0xFF; hence the
  // casts.
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

// In UTF-16 a character below 256 has a zero byte, first or second depending on the byte order:
// "A" is 41 00 or 00 41. This is a guess from the first character; one such as U+0416 (16 04) is
// not recognised.
bool LooksLikeUnicode(std::string_view bytes) {
  return bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0);
}

}  // namespace cvn
