/*
 * Assembles UTF-16 text in a growable buffer, fills %s templates and converts between UTF-16,
 * UTF-8 and decimal text. In the builder, FMemory holds FCapacity code units, of which the first
 * FLength are the text. Append and Insert test the length limit, grow through SetCapacity, copy,
 * and change FLength last because the copies use its old value. The UTF conversions size their
 * output for the worst case and trim it afterwards.
 */
#include "engine/foundation/cvnstring.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace cvn {

namespace {

constexpr int32_t kMaxBuilderLength = 0x7FFFFFFF;

// Room for Extra more code units, or the platform's length error.
void CheckRoom(int32_t Length, size_t Extra) {
  // Compared as size_t, before callers narrow the size to int32_t, so a huge view cannot wrap into
  // a small count.
  if (Extra > static_cast<size_t>(kMaxBuilderLength - Length)) throw std::length_error("text too long");
}

}  // namespace

// ---------------------------------------------------------------------------
// TCVNStringBuilder

void TCVNStringBuilder::SetCapacity(int32_t Value) {
  if (Value < 0) Value = 0;
  const int32_t wanted = RoundUpToMultiple(Value, std::max(32, FLength / 32));
  if (wanted <= 0) {
    FMemory.clear();
    FMemory.shrink_to_fit();
    FCapacity = 0;
    FLength = 0;
  } else if (wanted > FCapacity) {
    FMemory.resize(static_cast<size_t>(wanted), u'\0');  // the vector itself grows geometrically
    FCapacity = wanted;
  } else if (wanted < FCapacity && FShrinkAllowed) {
    FMemory.resize(static_cast<size_t>(wanted));
    FMemory.shrink_to_fit();
    FCapacity = wanted;
    // The text is cut to Value, not to the rounded capacity: Length 100 and Value 40 give capacity
    // 64 but Length 40.
    if (FLength > Value) FLength = Value;
  }
}

void TCVNStringBuilder::SetLength(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FLength) return;
  // A length of 0 also releases the buffer here, even when ShrinkAllowed is off.
  SetCapacity(Value);
  FLength = std::min(Value, FCapacity);
}

void TCVNStringBuilder::Append(std::u16string_view Value) {
  if (Value.empty()) return;
  CheckRoom(FLength, Value.size());
  const int32_t n = static_cast<int32_t>(Value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  std::memcpy(FMemory.data() + FLength, Value.data(), Value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Insert(int32_t Position, std::u16string_view Value) {
  if (Value.empty()) return;
  Position = std::clamp(Position, 0, FLength);
  CheckRoom(FLength, Value.size());
  const int32_t n = static_cast<int32_t>(Value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  char16_t* p = FMemory.data();
  // The tail moves before the gap is filled, or it would be overwritten: inserting "XY" at 1 in
  // "abcd" first shifts "bcd" to 3. The ranges may overlap, hence memmove.
  std::memmove(p + Position + n, p + Position, static_cast<size_t>(FLength - Position) * sizeof(char16_t));
  std::memcpy(p + Position, Value.data(), Value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Remove(int32_t Position, int32_t Count) {
  if (Count <= 0 || Position < 0 || Position >= FLength) return;
  Count = std::min(Count, FLength - Position);
  char16_t* p = FMemory.data();
  std::memmove(p + Position, p + Position + Count,
               static_cast<size_t>(FLength - Position - Count) * sizeof(char16_t));
  FLength -= Count;
}

namespace {
template <typename Values>
std::u16string FormatImpl(std::u16string_view tmpl, const Values& values) {
  std::u16string out;
  out.reserve(tmpl.size() + 32);
  auto it = std::begin(values);
  const auto end = std::end(values);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char16_t c = tmpl[i];
    if (c == u'%' && i + 1 < tmpl.size() && (tmpl[i + 1] == u's' || tmpl[i + 1] == u'S')) {
      // A placeholder without a value left is dropped: "a%sb%s" with the single value "1" gives
      // "a1b". Surplus values are ignored.
      if (it != end) {
        out.append(std::u16string_view(*it));
        ++it;
      }
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

std::u16string FormatStr(std::u16string_view tmpl, std::initializer_list<std::u16string_view> values) {
  return FormatImpl(tmpl, values);
}

std::u16string FormatStr(std::u16string_view tmpl, const std::vector<std::u16string>& values) {
  return FormatImpl(tmpl, values);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  if (s.empty()) return {};
  // Three bytes per code unit always suffice: a surrogate pair takes four bytes for two units, and
  // U+FFFD takes three.
  std::string out(s.size() * 3, '\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  if (s.empty()) return {};
  // No UTF-8 sequence yields more code units than it has bytes; four bytes give two units.
  std::u16string out(s.size(), u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string IntToStr16(int64_t v) {
  // The longest value, the lowest int64_t, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  return std::u16string(buf, res.ptr);
}

}  // namespace cvn
