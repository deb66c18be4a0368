#include "engine/foundation/containers/cvnstringslist.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

void TCVNStringsList::Grow(int32_t Count) {
  if (Count <= FCapacity) return;
  FCapacity = RoundUpToMultiple(Count, std::max(GetGrowBy(), 1));
  FStrings.reserve(static_cast<size_t>(FCapacity));
}

void TCVNStringsList::Add(std::u16string_view Value) {
  Grow(Count() + 1);
  FStrings.emplace_back(Value);
  Changed();
}

void TCVNStringsList::Delete(int32_t Index) {
  FStrings.erase(FStrings.begin() + Index);
  Changed();
}

bool TCVNStringsList::Remove(std::u16string_view Value) {
  const int32_t index = IndexOf(Value);
  if (index < 0) return false;
  Delete(index);
  return true;
}

void TCVNStringsList::Clear() {
  FStrings.clear();
  Changed();
}

int32_t TCVNStringsList::IndexOf(std::u16string_view Value) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameString(Strings(i), Value)) return i;
  return -1;
}

std::u16string TCVNStringsList::GetValue(std::u16string_view Name) const {
  for (const std::u16string& s : FStrings)
    if (SameString(ExtractName(s), Name)) return ExtractValue(s);
  return {};
}

void TCVNStringsList::SetValue(std::u16string_view Name, std::u16string_view Value) {
  for (std::u16string& s : FStrings) {
    const std::u16string name = ExtractName(s);
    if (SameString(name, Name)) {
      s = name + u"=" + std::u16string(Value);
      Changed();
      return;
    }
  }
}

std::u16string TCVNStringsList::CommaText() const {
  TCVNStringBuilder b;
  for (const std::u16string& s : FStrings) AppendWithSeparator(QuoteSQLName(s, u'"'), b, u",");
  return b.ToString();
}

void TCVNStringsList::SetCommaText(std::u16string_view Value) {
  Clear();
  size_t p = 0;
  const size_t n = Value.size();
  while (p < n) {
    std::u16string item;
    if (Value[p] == u'"') {
      ++p;
      while (p < n) {
        if (Value[p] == u'"') {
          if (p + 1 < n && Value[p + 1] == u'"') {
            item.append(u"\"\"");  // collapsed below
            p += 2;
            continue;
          }
          ++p;  // the closing quote
          break;
        }
        item.push_back(Value[p++]);
      }
      if (p < n && Value[p] == u',') ++p;
    } else {
      const size_t comma = Value.find(u',', p);
      const size_t end = comma == std::u16string_view::npos ? n : comma;
      item.assign(Value.substr(p, end - p));
      p = comma == std::u16string_view::npos ? n : comma + 1;
    }
    Add(UndoubleChar(u'"', item));
  }
}

std::u16string TCVNStringsList::Text() const { return JoinLines(FStrings, Count()); }

void TCVNStringsList::Assign(const TCVNStringsList& Source) {
  if (&Source == this) return;
  Clear();
  Grow(Source.FCapacity);
  for (const std::u16string& s : Source.FStrings) Add(s);
  Changed();
}

void TCVNStringsList::Assign(const std::vector<std::u16string>& Source) {
  if (&Source == &FStrings) return;
  Clear();
  Grow(static_cast<int32_t>(Source.size()));
  for (const std::u16string& s : Source) Add(s);
  Changed();
}

void TCVNStringsList::AssignTo(std::vector<std::u16string>& Dest) const {
  Dest.clear();
  Dest.reserve(static_cast<size_t>(FCapacity));
  Dest.insert(Dest.end(), FStrings.begin(), FStrings.end());
}

void TCVNStringsList::Save(TCVNMemoryStream& Stream) const {
  Stream.WriteInteger(Count());
  for (const std::u16string& s : FStrings) Stream.WriteString(s);
}

void TCVNStringsList::Load(TCVNMemoryStream& Stream) {
  const int32_t count = Stream.ReadInteger();
  // Every string takes at least its 4-byte length prefix.
  if (count > 0 && static_cast<int64_t>(count) * 4 > Stream.Available())
    throw ECVNCorruptData(
        FormatStr(u"%s strings cannot fit in %s bytes", {IntToStr16(count), IntToStr16(Stream.Available())}));
  FStrings.clear();
  Grow(count);
  for (int32_t i = 0; i < count; ++i) FStrings.push_back(Stream.ReadString());
}

std::u16string TCVNStringsList::QuoteString(std::u16string_view Value) const {
  bool quote = false;
  for (char16_t c : Value)
    if (c == u'"' || CharInClass(c, ccCommaTextSpecial)) quote = true;
  const std::u16string doubled = DoubleChar(u'"', Value);
  return quote ? u"\"" + doubled + u"\"" : doubled;
}

bool TCVNStringsList::SameString(std::u16string_view S1, std::u16string_view S2) const {
  return SameTextIgnoreCase(S1, S2);
}

std::u16string TCVNStringsList::ExtractName(std::u16string_view S) const {
  const size_t p = S.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(S.substr(0, p));
}

std::u16string TCVNStringsList::ExtractValue(std::u16string_view S) const {
  const size_t p = S.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(S.substr(p + 1));
}

}  // namespace cvn
