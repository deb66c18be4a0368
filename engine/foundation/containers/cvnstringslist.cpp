/*
 * Implements a string list kept in one growable array, where lookup, name=value access and growth
 * go through virtual hooks that a subclass can replace. Adding, deleting, clearing and setting a
 * value end in Changed, and the bulk operations Assign and SetCommaText are built from Clear and
 * Add, so they notify along the way. Searches are linear from the front, so among duplicates the
 * first entry wins.
 */
#include "engine/foundation/containers/cvnstringslist.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// Capacity only rises: Delete and Clear leave FCapacity as it is. With a step of 16, a 17th entry
// takes it from 16 to 32.
void TCVNStringsList::Grow(int32_t count) {
  if (count <= FCapacity) return;
  // The floor of 1 keeps the step positive when an overridden GetGrowBy returns zero or less.
  FCapacity = RoundUpToMultiple(count, std::max(GetGrowBy(), 1));
  FStrings.reserve(static_cast<size_t>(FCapacity));
}

void TCVNStringsList::Add(std::u16string_view value) {
  Grow(Count() + 1);
  FStrings.emplace_back(value);
  Changed();
}

// The index must lie in 0 to Count() - 1, since erase does no range check.
void TCVNStringsList::Delete(int32_t index) {
  FStrings.erase(FStrings.begin() + index);
  Changed();
}

bool TCVNStringsList::Remove(std::u16string_view value) {
  const int32_t index = IndexOf(value);
  if (index < 0) return false;
  Delete(index);
  return true;
}

void TCVNStringsList::Clear() {
  FStrings.clear();
  Changed();
}

int32_t TCVNStringsList::IndexOf(std::u16string_view value) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameString(Strings(i), value)) return i;
  return -1;
}

std::u16string TCVNStringsList::GetValue(std::u16string_view name) const {
  for (const std::u16string& s : FStrings)
    if (SameString(ExtractName(s), name)) return ExtractValue(s);
  return {};
}

void TCVNStringsList::SetValue(std::u16string_view name, std::u16string_view value) {
  for (std::u16string& s : FStrings) {
    const std::u16string entryName = ExtractName(s);
    if (SameString(entryName, name)) {
      // The entry keeps its own spelling of the name: setting "key" to 2 on "Key=1" gives "Key=2".
      s = entryName + u"=" + std::u16string(value);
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

// For example, "a""b",c in the input yields the items a"b and c. An empty item between two commas
// is added, but a comma at the very end adds nothing, because the loop stops once p reaches n.
void TCVNStringsList::SetCommaText(std::u16string_view value) {
  Clear();
  size_t p = 0;
  const size_t n = value.size();
  while (p < n) {
    std::u16string item;
    if (value[p] == u'"') {
      ++p;
      while (p < n) {
        if (value[p] == u'"') {
          if (p + 1 < n && value[p + 1] == u'"') {
            // Both quotes are kept here because every item, plain or quoted, passes through
            // UndoubleChar before Add.
            item.append(u"\"\"");  // collapsed below
            p += 2;
            continue;
          }
          ++p;  // the closing quote
          break;
        }
        item.push_back(value[p++]);
      }
      if (p < n && value[p] == u',') ++p;
    } else {
      const size_t comma = value.find(u',', p);
      const size_t end = comma == std::u16string_view::npos ? n : comma;
      item.assign(value.substr(p, end - p));
      p = comma == std::u16string_view::npos ? n : comma + 1;
    }
    Add(UndoubleChar(u'"', item));
  }
}

std::u16string TCVNStringsList::Text() const { return JoinLines(FStrings, Count()); }

void TCVNStringsList::Assign(const TCVNStringsList& source) {
  // Clear would empty the source before it is copied if both were the same list.
  if (&source == this) return;
  Clear();
  Grow(source.FCapacity);
  for (const std::u16string& s : source.FStrings) Add(s);
  Changed();
}

void TCVNStringsList::Assign(const std::vector<std::u16string>& source) {
  if (&source == &FStrings) return;
  Clear();
  Grow(static_cast<int32_t>(source.size()));
  for (const std::u16string& s : source) Add(s);
  Changed();
}

void TCVNStringsList::AssignTo(std::vector<std::u16string>& dest) const {
  dest.clear();
  dest.reserve(static_cast<size_t>(FCapacity));
  dest.insert(dest.end(), FStrings.begin(), FStrings.end());
}

void TCVNStringsList::Save(TCVNMemoryStream& stream) const {
  stream.WriteInteger(Count());
  for (const std::u16string& s : FStrings) stream.WriteString(s);
}

void TCVNStringsList::Load(TCVNMemoryStream& stream) {
  // The count is checked before the list is touched, so a rejected count leaves the old entries in
  // place. The product is computed in 64 bits because a large count times 4 would overflow
  // int32_t. A zero or negative count skips the check and the loop, leaving an empty list.
  const int32_t count = stream.ReadInteger();
  // Every string takes at least its 4-byte length prefix.
  if (count > 0 && static_cast<int64_t>(count) * 4 > stream.Available())
    throw ECVNCorruptData(
        FormatStr(u"%s strings cannot fit in %s bytes", {IntToStr16(count), IntToStr16(stream.Available())}));
  FStrings.clear();
  Grow(count);
  for (int32_t i = 0; i < count; ++i) FStrings.push_back(stream.ReadString());
}

std::u16string TCVNStringsList::QuoteString(std::u16string_view value) const {
  bool quote = false;
  for (char16_t c : value)
    if (c == u'"' || CharInClass(c, ccCommaTextSpecial)) quote = true;
  // Doubling happens whether or not the value gets wrapped, but a value holding a quote is always
  // wrapped: a"b becomes "a""b".
  const std::u16string doubled = DoubleChar(u'"', value);
  return quote ? u"\"" + doubled + u"\"" : doubled;
}

bool TCVNStringsList::SameString(std::u16string_view s1, std::u16string_view s2) const {
  return SameTextIgnoreCase(s1, s2);
}

std::u16string TCVNStringsList::ExtractName(std::u16string_view s) const {
  const size_t p = s.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(0, p));
}

// Only the first "=" splits, so "a=b=c" has the value "b=c".
std::u16string TCVNStringsList::ExtractValue(std::u16string_view s) const {
  const size_t p = s.find(u'=');
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(p + 1));
}

}  // namespace cvn
