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

bool IsValidWith(std::u16string_view value, uint32_t furtherClass) {
  if (value.empty() || !IsIdentifierStartChar(value[0])) return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [furtherClass](char16_t c) { return CharInClass(c, furtherClass); });
}

void AppendPart(std::u16string& out, std::u16string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(u'.');
  out.append(part);
}

}  // namespace

bool IsValidIdentifier(std::u16string_view Value) { return IsValidWith(Value, ccIdentifier); }

bool IsValidName(std::u16string_view Value) { return IsValidWith(Value, ccName); }

std::u16string MakeValidIdentifier(std::u16string_view Value) {
  std::u16string out(Value);
  if (out.empty()) return out;
  if (!IsIdentifierStartChar(out[0])) out[0] = u'_';
  for (char16_t& c : out)
    if (!IsIdentifierChar(c)) c = u'_';
  return out;
}

std::u16string QualifyName(std::u16string_view DatabaseName, std::u16string_view SchemaName,
                           std::u16string_view ObjectName, std::u16string_view SubObjectName,
                           std::u16string_view DefaultSchemaName) {
  std::u16string out;
  if (!DatabaseName.empty()) {
    AppendPart(out, DatabaseName);
    AppendPart(out, SchemaName.empty() ? DefaultSchemaName : SchemaName);
  } else if (!SchemaName.empty() && !SameTextIgnoreCase(SchemaName, DefaultSchemaName)) {
    AppendPart(out, SchemaName);
  }
  AppendPart(out, ObjectName);
  AppendPart(out, SubObjectName);
  return out;
}

void SplitQualifiedName(std::u16string_view Text, std::u16string& DatabaseName, std::u16string& SchemaName,
                        std::u16string& ObjectName, std::u16string& SubObjectName) {
  std::u16string_view parts[4];
  size_t count = 0;
  size_t start = 0;
  while (count < 4) {
    const size_t dot = Text.find(u'.', start);
    parts[count++] =
        Text.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  std::u16string* outputs[4] = {&DatabaseName, &SchemaName, &ObjectName, &SubObjectName};
  for (std::u16string* o : outputs) o->clear();
  for (size_t i = 0; i < count; ++i) outputs[4 - count + i]->assign(parts[i]);
}

// ---------------------------------------------------------------------------
// Lengths and positions

int32_t TextPos(std::u16string_view SubText, std::u16string_view Text) {
  if (SubText.empty()) return 0;
  const size_t p = Text.find(SubText);
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t LastTextPos(std::u16string_view SubText, std::u16string_view Text) {
  if (SubText.empty()) return 0;
  const size_t p = Text.rfind(SubText);
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t TrimmedWideLength(const char16_t* Buffer, int32_t Count) {
  if (Buffer == nullptr) return 0;
  while (Count > 0 && Buffer[Count - 1] == u' ') --Count;
  return std::max(Count, 0);
}

int32_t TrimmedAnsiLength(const char* Buffer, int32_t Count) {
  if (Buffer == nullptr) return 0;
  while (Count > 0 && Buffer[Count - 1] == ' ') --Count;
  return std::max(Count, 0);
}

int32_t TrimmedLength(std::u16string_view Text) {
  return TrimmedWideLength(Text.data(), static_cast<int32_t>(Text.size()));
}

int32_t CountOccurrences(std::u16string_view SubText, std::u16string_view Text) {
  if (SubText.empty()) return 0;
  int32_t count = 0;
  for (size_t p = Text.find(SubText); p != std::u16string_view::npos;
       p = Text.find(SubText, p + SubText.size()))
    ++count;
  return count;
}

std::u16string RightText(std::u16string_view Text, int32_t Count) {
  if (Count <= 0) return {};
  const size_t n = std::min(static_cast<size_t>(Count), Text.size());
  return std::u16string(Text.substr(Text.size() - n));
}

std::u16string CapitalizeWords(std::u16string_view Text) {
  std::u16string out(Text);
  bool wordStart = true;
  for (char16_t& c : out) {
    if (IsWordDelimiterChar(c)) {
      wordStart = true;
    } else {
      if (wordStart) c = UpperCharByTable(c);
      wordStart = false;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Quoting and escaping

std::u16string QuoteSQLName(std::u16string_view Value, char16_t QuoteChar) {
  std::u16string out;
  out.reserve(Value.size() + 2);
  out.push_back(QuoteChar);
  for (char16_t c : Value) {
    out.push_back(c);
    if (c == QuoteChar) out.push_back(c);
  }
  out.push_back(QuoteChar);
  return out;
}

std::u16string SQLStringLiteral(std::u16string_view Value) {
  TCVNStringBuilder b;
  b.SetCapacity(static_cast<int32_t>(std::min<size_t>(Value.size() + 2, 0x7FFFFFFF)));
  b.Append(u'\'');
  for (char16_t c : Value) {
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

std::u16string DoubleChar(char16_t Ch, std::u16string_view Value) {
  std::u16string out;
  out.reserve(Value.size());
  for (char16_t c : Value) {
    out.push_back(c);
    if (c == Ch) out.push_back(c);
  }
  return out;
}

std::u16string UndoubleChar(char16_t Ch, std::u16string_view Value) {
  std::u16string out;
  out.reserve(Value.size());
  for (size_t i = 0; i < Value.size(); ++i) {
    out.push_back(Value[i]);
    if (Value[i] == Ch && i + 1 < Value.size() && Value[i + 1] == Ch) ++i;
  }
  return out;
}

namespace {

struct XMLEntity {
  char16_t Ch;
  std::u16string_view Text;
};
constexpr XMLEntity kXMLEntities[] = {
    {u'"', u"&quot;"}, {u'&', u"&amp;"}, {u'\'', u"&apos;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"},
};

}  // namespace

std::u16string XMLEscape(std::u16string_view Value) {
  TCVNStringBuilder b;
  for (char16_t c : Value) {
    const auto* e = std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                                 [c](const XMLEntity& x) { return x.Ch == c; });
    if (e != std::end(kXMLEntities))
      b.Append(e->Text);
    else
      b.Append(c);
  }
  return b.ToString();
}

std::u16string XMLUnescape(std::u16string_view Value) {
  TCVNStringBuilder b;
  size_t i = 0;
  while (i < Value.size()) {
    if (Value[i] == u'&') {
      const std::u16string_view rest = Value.substr(i);
      const auto* e = std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                                   [rest](const XMLEntity& x) { return rest.starts_with(x.Text); });
      if (e != std::end(kXMLEntities)) {
        b.Append(e->Ch);
        i += e->Text.size();
        continue;
      }
    }
    b.Append(Value[i++]);
  }
  return b.ToString();
}

// ---------------------------------------------------------------------------
// Building and replacing

void AppendWithSeparator(std::u16string_view Value, TCVNStringBuilder& Builder,
                         std::u16string_view Separator) {
  if (Builder.Length() > 0) Builder.Append(Separator);
  Builder.Append(Value);
}

std::u16string ReplaceText(std::u16string_view Text, std::u16string_view OldText, std::u16string_view NewText,
                           bool IgnoreCase) {
  if (OldText.empty()) return std::u16string(Text);
  auto fold = [](char16_t c) {
    return U16_IS_SURROGATE(c) ? c : static_cast<char16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  };
  auto matchesAt = [&](size_t i) {
    if (!IgnoreCase) return Text.compare(i, OldText.size(), OldText) == 0;
    for (size_t k = 0; k < OldText.size(); ++k)
      if (fold(Text[i + k]) != fold(OldText[k])) return false;
    return true;
  };
  TCVNStringBuilder b;
  size_t i = 0;
  while (i < Text.size()) {
    if (Text.size() - i >= OldText.size() && matchesAt(i)) {
      b.Append(NewText);
      i += OldText.size();
    } else {
      b.Append(Text[i++]);
    }
  }
  return b.ToString();
}

std::u16string ReplaceAt(std::u16string_view Text, std::u16string_view OldText, int32_t Position,
                         std::u16string_view NewText) {
  std::u16string out(Text);
  const size_t at =
      static_cast<size_t>(std::clamp<int64_t>(int64_t{Position} - 1, 0, static_cast<int64_t>(out.size())));
  out.erase(at, OldText.size());
  out.insert(at, NewText);
  return out;
}

std::u16string RepeatText(std::u16string_view Value, int32_t Count) {
  TCVNStringBuilder b;
  if (Count <= 0 || Value.empty()) return {};
  const size_t total = Value.size() * static_cast<size_t>(Count);
  if (total > 0x7FFFFFFF) throw std::length_error("text too long");
  b.SetCapacity(static_cast<int32_t>(total));
  for (int32_t i = 0; i < Count; ++i) b.Append(Value);
  return b.ToString();
}

std::u16string JoinLines(const std::vector<std::u16string>& Strings, int32_t Count) {
  TCVNStringBuilder b;
  const size_t n = std::min(Strings.size(), static_cast<size_t>(std::max(Count, 0)));
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) b.Append(u"\r\n");
    b.Append(Strings[i]);
  }
  return b.ToString();
}

std::u16string NewGUIDString() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    throw ECVNException(TCVNErrorTemplate::Foreign, {u"No random bytes for a new GUID"});
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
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

std::u16string TrimLeftChar(std::u16string_view Text, char16_t Ch) {
  const size_t p = Text.find_first_not_of(Ch);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Text.substr(p));
}

std::u16string TrimRightChar(std::u16string_view Text, char16_t Ch) {
  const size_t p = Text.find_last_not_of(Ch);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Text.substr(0, p + 1));
}

std::u16string TrimChar(std::u16string_view Text, char16_t Ch) {
  return TrimRightChar(TrimLeftChar(Text, Ch), Ch);
}

std::u16string TrimLeftText(std::u16string_view Text, std::u16string_view SubText) {
  if (SubText.empty()) return std::u16string(Text);
  while (Text.starts_with(SubText)) Text.remove_prefix(SubText.size());
  return std::u16string(Text);
}

std::u16string TrimRightText(std::u16string_view Text, std::u16string_view SubText) {
  if (SubText.empty()) return std::u16string(Text);
  while (Text.ends_with(SubText)) Text.remove_suffix(SubText.size());
  return std::u16string(Text);
}

std::u16string TrimText(std::u16string_view Text, std::u16string_view SubText) {
  return TrimRightText(TrimLeftText(Text, SubText), SubText);
}

std::u16string TrimBlanksAndLineBreaks(std::u16string_view Text) {
  return TrimText(TrimChar(Text, u' '), u"\r\n");
}

std::u16string StripLeadingZeros(std::u16string_view Text) {
  size_t n = 0;
  while (n + 1 < Text.size() && Text[n] == u'0') ++n;
  return std::u16string(Text.substr(n));
}

std::u16string PadString(std::u16string_view Value, int32_t Length, char16_t PadChar) {
  const size_t len = static_cast<size_t>(std::max(Length, 0));
  if (Value.size() < len) return std::u16string(len - Value.size(), PadChar) + std::u16string(Value);
  return std::u16string(Value.substr(0, len));
}

std::u16string PadWithZeros(std::u16string_view Value, int32_t Length) {
  const size_t len = static_cast<size_t>(std::max(Length, 0));
  if (Value.size() < len) return std::u16string(len - Value.size(), u'0') + std::u16string(Value);
  return std::u16string(Value);
}

std::u16string PadDecimals(std::u16string_view Text, int32_t Count, std::u16string_view Separator) {
  std::u16string out(Text);
  const size_t want = static_cast<size_t>(std::max(Count, 0));
  const size_t p = Separator.empty() ? std::u16string_view::npos : Text.rfind(Separator);
  if (p == std::u16string_view::npos) {
    out.append(Separator);
    out.append(want, u'0');
    return out;
  }
  const size_t have = Text.size() - p - Separator.size();
  if (have < want) out.append(want - have, u'0');
  return out;
}

void SplitFirst(std::u16string& Text, std::u16string_view Separator, std::u16string& Head) {
  const size_t p = Separator.empty() ? std::u16string::npos : Text.find(Separator);
  if (p == std::u16string::npos) {
    Head = std::move(Text);
    Text.clear();
    return;
  }
  Head.assign(Text, 0, p);
  Text.erase(0, p + Separator.size());
}

std::u16string WrapText(std::u16string_view Line, std::u16string_view LineBreak,
                        std::u16string_view BreakChars, int32_t MaxCol, bool Force) {
  TCVNStringBuilder out;
  int32_t col = 0;
  int32_t breakAt = -1;  // position of the last break character in the output
  for (char16_t c : Line) {
    if (c == 13 || c == 10) {
      out.Append(c);
      col = 0;
      breakAt = -1;  // a break point of an earlier line is never used
      continue;
    }
    ++col;
    const bool isBreak = BreakChars.find(c) != std::u16string_view::npos;
    if (isBreak) breakAt = out.Length();
    if (col < MaxCol || (breakAt < 0 && !Force)) {
      out.Append(c);
      continue;
    }
    if (breakAt == out.Length()) {
      // The current character is the break point: the line break replaces it.
      out.Append(LineBreak);
      col = 0;
    } else if (breakAt >= 0) {
      out.Append(c);
      out.Remove(breakAt, 1);
      out.Insert(breakAt, LineBreak);
      col = out.Length() - breakAt - static_cast<int32_t>(LineBreak.size());
    } else {
      out.Append(c);
      out.Append(LineBreak);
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

bool EndsWithUnescapedChar(std::u16string_view Pattern, char16_t Wildcard, char16_t Escape) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return false;
  std::vector<PatternItem> items;
  if (!ParsePattern(Pattern, Wildcard, Escape, items)) return false;
  if (items.empty() || !items.back().Wildcard) return false;
  // The wildcards must form one trailing run: "ab%%" cuts to "ab", "a%b%" does not.
  size_t i = items.size();
  while (i > 0 && items[i - 1].Wildcard) --i;
  // Text compares ignore trailing blanks, so "ab %" also matches "ab", which a
  // search for the prefix "ab " would miss.
  if (i > 0 && items[i - 1].Ch == u' ') return false;
  return std::none_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                      [](const PatternItem& p) { return p.Wildcard; });
}

int32_t UnescapeTrailingChar(std::u16string& Pattern, char16_t Wildcard, char16_t Escape) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return 0;
  std::vector<PatternItem> items;
  if (!ParsePattern(Pattern, Wildcard, Escape, items)) return 0;
  size_t n = items.size();
  while (n > 0 && items[n - 1].Wildcard) --n;
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(items[i].Ch);
  Pattern = std::move(out);
  return static_cast<int32_t>(Pattern.size());
}

// ---------------------------------------------------------------------------
// Character sets and text bytes

std::u16string_view CharacterSetName(int32_t CharacterSet) {
  const bool known = CharacterSet == csAnsi || CharacterSet == csUnicode;
  return CharacterSetNames[known ? static_cast<size_t>(CharacterSet) + 1 : 0];
}

bool HasUnicodeBOM(std::string_view Bytes) {
  return Bytes.size() >= 2 && static_cast<unsigned char>(Bytes[0]) == 0xFF &&
         static_cast<unsigned char>(Bytes[1]) == 0xFE;
}

bool LooksLikeUnicode(std::string_view Bytes) {
  return Bytes.size() >= 2 && (Bytes[0] == 0 || Bytes[1] == 0);
}

}  // namespace cvn
