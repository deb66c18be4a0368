/*
 * Keeps a typed value's bytes in one memory stream, FRawStream, and turns text, bytes and scalars
 * into that stream's layout and back. Data type, subtype and character set select the layout, so a
 * value has to be stored after they are set: later reads interpret the same bytes under the
 * current attributes. Text goes through StoreUnits, and variable-length data ends in StoreCounted.
 * Readers take views from StoredBytes or UnicodeText, which limit the stored count to the bytes
 * present. Counted and scalar stores grow the stream but do not shrink it, so its size is not the
 * length of the content.
 */
#include "engine/foundation/value/cvnvaluestore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {
constexpr int32_t kPrefix = 4;  // the 32-bit count of a variable Char or Byte

// The length without trailing blanks, in the value's own units.
size_t TrimmedUnits(std::string_view units) {
  return static_cast<size_t>(TrimmedAnsiLength(units.data(), static_cast<int32_t>(units.size())));
}
size_t TrimmedUnits(std::u16string_view units) {
  return static_cast<size_t>(TrimmedWideLength(units.data(), static_cast<int32_t>(units.size())));
}
}  // namespace

// DefaultUseDefinedLength is virtual and cannot reach a subclass's override while this base is
// being constructed. Plain construction therefore passes false, and a subclass with another
// default calls the two-argument constructor.
TCVNContainedValue::TCVNContainedValue(int32_t characterSet) : TCVNContainedValue(characterSet, false) {}

TCVNContainedValue::TCVNContainedValue(int32_t characterSet, bool useDefinedLength)
    : TCVNValue(characterSet, true), FUseDefinedLength(useDefinedLength), FRawStream(characterSet) {}

TCVNContainedValue::~TCVNContainedValue() = default;

// ---- Layout ----------------------------------------------------------------------

inline bool TCVNContainedValue::IsFixedLayout() const noexcept {
  return (DataType() == CVN_TYPE_CHAR || DataType() == CVN_TYPE_BYTE) &&
         (SubType() == CVN_SUBTYPE_FIXED || SubType() == CVN_SUBTYPE_GUID);
}

// True for every Char or Byte subtype other than fixed and GUID. PrefixAdjusted and ResizeForType
// also require CVN_SUBTYPE_NONE, so the other counted subtypes are sized exactly as given.
bool TCVNContainedValue::HasCountPrefix() const noexcept {
  return (DataType() == CVN_TYPE_CHAR || DataType() == CVN_TYPE_BYTE) && !IsFixedLayout();
}

// The callers take 1 as code page text and 2 as UTF-16. A result of 0 means no text can be stored
// or read, which is why divisions by it are guarded.
inline int32_t TCVNContainedValue::CharSize() const noexcept { return CharacterSetCharSize(CharacterSet()); }

// A stream shorter than T yields zero rather than a partial value, so an empty stream reads as 0,
// 0.0 or false. The copy through memcpy avoids any alignment demand on the stream memory.
template <typename T>
T TCVNContainedValue::ReadScalar() const noexcept {
  T item{};
  if (FRawStream.Size() >= static_cast<int64_t>(sizeof(T)))
    std::memcpy(&item, FRawStream.Memory(), sizeof(T));
  return item;
}

// Overwrites the first sizeof(T) bytes and leaves a longer stream as it is: writing an int16_t
// over an int64_t keeps 8 bytes, the last 6 unchanged. FNull is not touched; the null flag is set
// separately through SetNullFlag.
template <typename T>
void TCVNContainedValue::WriteScalar(T value) {
  if (FRawStream.Size() < static_cast<int64_t>(sizeof(T))) FRawStream.SetSize(sizeof(T));
  std::memcpy(FRawStream.Memory(), &value, sizeof(T));
}

// The view points into the stream, so it is valid only until the stream is next resized. The count
// is held in characters for Char and is multiplied by the unit in 64 bits to avoid overflow. A
// count of 10 single-byte characters in a 10-byte stream yields the 6 bytes after the prefix; a
// negative count, or a stream too short for the prefix, yields an empty view.
inline std::span<const uint8_t> TCVNContainedValue::StoredBytes() const {
  const int64_t size = FRawStream.Size();
  int64_t offset = 0;
  int64_t count = 0;
  switch (DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      const int64_t unit = DataType() == CVN_TYPE_CHAR ? CharSize() : 1;
      if (IsFixedLayout()) {
        count = static_cast<int64_t>(FLength) * unit;
      } else {
        offset = kPrefix;
        count = static_cast<int64_t>(ReadScalar<int32_t>()) * unit;
      }
      break;
    }
    case CVN_TYPE_BLOB:
      count = size;
      break;
    default:
      return {};
  }
  // A count beyond the stored bytes yields what is there.
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(size - offset, 0));
  if (count == 0) return {};
  return {FRawStream.Memory() + offset, static_cast<size_t>(count)};
}

int32_t TCVNContainedValue::GetSize() const { return static_cast<int32_t>(FRawStream.Size()); }

void TCVNContainedValue::SetSize(int32_t value) { FRawStream.SetSize(value); }

int32_t TCVNContainedValue::GetLength() const {
  switch (DataType()) {
    case CVN_TYPE_CHAR:
      if (IsFixedLayout()) return FLength;
      // Derived from the bytes really present, not from the count alone: 10 stored bytes of UTF-16
      // give a length of 5.
      return CharSize() == 0 ? 0 : static_cast<int32_t>(StoredBytes().size()) / CharSize();
    case CVN_TYPE_BYTE:
      if (IsFixedLayout()) return FLength;
      return static_cast<int32_t>(StoredBytes().size());
    case CVN_TYPE_BLOB:
      if (SubType() != CVN_SUBTYPE_CLOB) return GetSize();
      return CharSize() == 0 ? 0 : GetSize() / CharSize();
    default:
      return 0;
  }
}

int32_t TCVNContainedValue::PrefixAdjusted(int32_t size) const noexcept {
  // The stream of a variable Char or Byte keeps 4 bytes more than the size of
  // the type (which already counts the 4-byte count).
  return HasCountPrefix() && SubType() == CVN_SUBTYPE_NONE ? size + kPrefix : size;
}

// Shrinking does not rewrite the count at the front of the stream. A count of 6 single-byte
// characters over a stream cut to 8 bytes is read as 4, because the readers clamp it.
void TCVNContainedValue::ResizeForType(int32_t size) {
  if (size == GetSize()) return;
  // A variable Char or Byte is sized by what it stores (at most its type's
  // size), not by its defined length: a long defined length allocates nothing.
  if (HasCountPrefix() && SubType() == CVN_SUBTYPE_NONE && size > GetSize()) return;
  FRawStream.SetSize(std::max(size, 0));
}

void TCVNContainedValue::SetLength(int32_t value) {
  value = std::max(value, 0);
  const int32_t unit = std::max(CharSize(), 1);
  // Leaves room for two prefixes above length times unit in 32 bits. With 2-byte characters the
  // largest accepted length is (2147483647 - 8) / 2 = 1073741819.
  if (value > (std::numeric_limits<int32_t>::max() - 2 * kPrefix) / unit)
    RaiseRangeError(IntToStr16(value), true);
  int32_t length = FLength;
  int32_t size = GetSize();
  CalculateDataTypeSize(CharacterSet(), DataType(), SubType(), value, length, size, false);
  FLength = length;
  ResizeForType(PrefixAdjusted(size));
}

// Must run after the new type and subtype are stored, since both paths size the stream from the
// current attributes. An unchanged length can use the size already worked out; a changed one goes
// through SetLength, which computes the size again and updates FLength.
void TCVNContainedValue::ApplySize(int32_t oldLength, int32_t workingLength, int32_t workingSize) {
  if (oldLength == workingLength) {
    ResizeForType(PrefixAdjusted(workingSize));
  } else {
    SetLength(workingLength);
  }
}

void TCVNContainedValue::SetDataType(int32_t value) {
  if (value == DataType()) return;
  // The helper adjusts these working copies together, and nothing is stored until it returns.
  // FLength itself stays as it was, so that ApplySize can tell whether the length changed.
  int32_t dataType = DataType(), subType = SubType(), length = FLength, size = GetSize(), scale = Scale(),
          collation = Collation();
  NormalizeDataTypeAttributes(CharacterSet(), value, dataType, subType, length, size, scale, collation);
  const int32_t oldLength = FLength;
  StoreDataType(dataType);
  StoreSubType(subType);
  StoreScale(scale);
  if (collation != Collation()) StoreCollation(collation);
  ApplySize(oldLength, length, size);
}

// Follows the same path as SetDataType with the data type held fixed. The stored bytes are not
// converted: moving between fixed and variable layout changes how the existing bytes are read.
void TCVNContainedValue::SetSubType(int32_t value) {
  if (value == SubType()) return;
  int32_t subType = SubType(), length = FLength, size = GetSize(), scale = Scale(), collation = Collation();
  ApplyDataTypeSubType(CharacterSet(), DataType(), value, subType, length, size, scale, collation);
  const int32_t oldLength = FLength;
  StoreSubType(subType);
  StoreScale(scale);
  if (collation != Collation()) StoreCollation(collation);
  ApplySize(oldLength, length, size);
}

// The scale kept is the one the helper returns for this type, which need not be the value passed
// in. The stream is neither resized nor rescaled.
void TCVNContainedValue::SetScale(int32_t value) {
  if (value == Scale()) return;
  int32_t scale = Scale();
  ApplyDataTypeScale(DataType(), SubType(), value, scale);
  StoreScale(scale);
}

void TCVNContainedValue::SetCollation(int32_t value) {
  if (value == Collation()) return;
  int32_t collation = Collation();
  ApplyDataTypeCollation(DataType(), SubType(), value, collation);
  StoreCollation(collation);
}

int64_t TCVNContainedValue::MemorySize() const {
  // Uses capacity rather than size, so memory the stream has reserved beyond its content is
  // counted too.
  return static_cast<int64_t>(sizeof(*this)) + FRawStream.Capacity();
}

// ---- Reading --------------------------------------------------------------------

std::u16string TCVNContainedValue::GetRawString() const {
  // The subtype is not consulted, so any BLOB is read as text in the value's character set. Byte
  // values and scalars give an empty string.
  if (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BLOB) return {};
  if (CharSize() == 2) return std::u16string(GetRawUnicodeBuffer());
  if (CharSize() == 1) return AnsiToUnicode(GetRawAnsiBuffer(), CodePage());
  return {};
}

std::string TCVNContainedValue::GetRawAnsiString() const {
  if (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BLOB) return {};
  if (CharSize() == 1) return std::string(GetRawAnsiBuffer());
  if (CharSize() == 2) return UnicodeToAnsi(GetRawUnicodeBuffer(), CodePage());
  return {};
}

// Returns text in place without conversion, hence the requirement of 1-byte characters. The view
// must not be kept across a store that can resize the stream.
std::string_view TCVNContainedValue::GetRawAnsiBuffer() const {
  if (CharSize() != 1 || (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BLOB)) return {};
  const std::span<const uint8_t> bytes = StoredBytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::u16string_view TCVNContainedValue::GetRawUnicodeBuffer() const { return UnicodeText(); }

std::span<const uint8_t> TCVNContainedValue::GetRawBuffer() const { return StoredBytes(); }

// Returns an owned copy that survives later stores, unlike the view from GetRawBuffer. The count
// prefix is left out of both.
TCVNBytes TCVNContainedValue::GetRawBytes() const {
  const std::span<const uint8_t> bytes = StoredBytes();
  return TCVNBytes(bytes.begin(), bytes.end());
}

bool TCVNContainedValue::GetRawBoolean() const { return ReadScalar<uint8_t>() != 0; }
int16_t TCVNContainedValue::GetRawSmallInt() const { return ReadScalar<int16_t>(); }
int32_t TCVNContainedValue::GetRawInteger() const { return ReadScalar<int32_t>(); }
int64_t TCVNContainedValue::GetRawLargeInt() const { return ReadScalar<int64_t>(); }
int64_t TCVNContainedValue::GetRawCurrency() const { return ReadScalar<int64_t>(); }
double TCVNContainedValue::GetRawDouble() const { return ReadScalar<double>(); }

// ---- Writing --------------------------------------------------------------------

void TCVNContainedValue::StoreCounted(const void* data, int32_t count, int32_t byteCount) {
  // The sum is 64-bit, so a byteCount near the 32-bit limit cannot overflow it. Here count is in
  // characters and byteCount in bytes: 3 UTF-16 units are passed as 3 and 6 and need 10 bytes. A
  // shorter text stored later lowers the count and leaves old bytes behind it unread.
  const int64_t needed = static_cast<int64_t>(kPrefix) + byteCount;
  if (FRawStream.Size() < needed) FRawStream.SetSize(needed);
  // Fetched after the resize, because growing may move the memory. For the same reason data must
  // not point into this stream when it has to grow; the callers pass a copy in that case.
  uint8_t* memory = FRawStream.Memory();
  std::memcpy(memory, &count, kPrefix);
  if (byteCount > 0) std::memmove(memory + kPrefix, data, static_cast<size_t>(byteCount));
}

template <typename Unit>
void TCVNContainedValue::StoreUnits(std::basic_string_view<Unit> units, std::u16string_view textForErrors) {
  switch (DataType()) {
    case CVN_TYPE_CHAR: {
      if (IsFixedLayout()) {
        // Exactly the defined length, blank-padded or cut.
        const size_t count = static_cast<size_t>(FLength);
        // With a defined length of 5, "ab" becomes "ab" and three blanks, while "abcdefg" becomes
        // "abcde" with no truncation error. Building the result apart from the stream also keeps
        // units readable if they come from this value.
        std::vector<Unit> fixed(count, Unit(' '));
        std::copy_n(units.begin(), std::min(count, units.size()), fixed.begin());
        const int64_t bytes = static_cast<int64_t>(count * sizeof(Unit));
        if (FRawStream.Size() < bytes) FRawStream.SetSize(bytes);
        if (bytes > 0) std::memcpy(FRawStream.Memory(), fixed.data(), static_cast<size_t>(bytes));
        return;
      }
      size_t count = units.size();
      // A length of 0 means no limit. With a limit of 3, "abc" plus two blanks is stored as "abc",
      // whereas "abcd" raises the error, or is cut to "abc" when errors are off.
      if (FUseDefinedLength && FLength != 0) {
        // Trailing blanks beyond the defined length are cut silently.
        if (FRaiseTruncationErrors && TrimmedUnits(units) > static_cast<size_t>(FLength)) {
          // SetRawAnsiString passes no error text, so the conversion to UTF-16 is paid for only
          // when the error is raised.
          if (textForErrors.empty()) {
            if constexpr (sizeof(Unit) == 1)
              RaiseTruncationError(AnsiToUnicode(std::string_view(units.data(), units.size()), CodePage()),
                                   true);
          }
          RaiseTruncationError(textForErrors, true);
        }
        count = std::min(count, static_cast<size_t>(FLength));
      }
      // Keeps the byte count plus prefix within 32 bits even for 2-byte units: 1073741819 * 2 + 4
      // = 2147483642.
      if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2 - kPrefix))
        RaiseTruncationError(textForErrors, true);
      // A copy keeps text taken from this value's own stream intact (the
      // stream may move as it grows); text from elsewhere is stored as it is.
      const auto first = reinterpret_cast<uintptr_t>(units.data());
      // The addresses are compared as integers because ordering pointers into unrelated buffers is
      // not defined by the language.
      const auto memory = reinterpret_cast<uintptr_t>(FRawStream.Memory());
      if (FRawStream.Memory() != nullptr && first >= memory &&
          first <
              memory + static_cast<uintptr_t>(std::max<int64_t>(FRawStream.Size(), FRawStream.Capacity()))) {
        const std::basic_string<Unit> copy(units.substr(0, count));
        StoreCounted(copy.data(), static_cast<int32_t>(count), static_cast<int32_t>(count * sizeof(Unit)));
        return;
      }
      StoreCounted(units.data(), static_cast<int32_t>(count), static_cast<int32_t>(count * sizeof(Unit)));
      return;
    }
    case CVN_TYPE_BLOB: {
      // Copied first because resizing may move or cut the memory that units refer to. A BLOB takes
      // exactly the size of the text, with no prefix and no check against the defined length.
      const std::basic_string<Unit> copy(units);
      FRawStream.SetSize(static_cast<int64_t>(copy.size() * sizeof(Unit)));
      if (!copy.empty()) std::memcpy(FRawStream.Memory(), copy.data(), copy.size() * sizeof(Unit));
      return;
    }
    // The character set still decides the bytes: "AB" in a 2-byte set becomes the four bytes 41 00
    // 42 00 (hex), counted as 4. Length checks are those of SetRawBytes.
    case CVN_TYPE_BYTE:
      // Text into a Byte value keeps the characters' bytes.
      SetRawBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(units.data()),
                                           units.size() * sizeof(Unit)));
      return;
    default:
      return;
  }
}

void TCVNContainedValue::SetRawString(std::u16string_view value) {
  const int32_t dataType = DataType();
  if (dataType != CVN_TYPE_CHAR && dataType != CVN_TYPE_BLOB && dataType != CVN_TYPE_BYTE) return;
  if (CharSize() == 2) {
    StoreUnits<char16_t>(value, value);
  } else if (CharSize() == 1) {
    // Converted before the store, so the defined length is checked against code page bytes, while
    // the error still shows the caller's original text.
    const std::string ansi = UnicodeToAnsi(value, CodePage());
    StoreUnits<char>(ansi, value);
  }
}

void TCVNContainedValue::SetRawAnsiString(std::string_view value) {
  const int32_t dataType = DataType();
  if (dataType != CVN_TYPE_CHAR && dataType != CVN_TYPE_BLOB && dataType != CVN_TYPE_BYTE) return;
  if (CharSize() == 1) {
    StoreUnits<char>(value, u"");
  } else if (CharSize() == 2) {
    const std::u16string text = AnsiToUnicode(value, CodePage());
    StoreUnits<char16_t>(text, text);
  }
}

void TCVNContainedValue::SetRawBytes(std::span<const uint8_t> value) {
  // A copy keeps bytes taken from this value's own stream intact.
  const TCVNBytes bytes(value.begin(), value.end());
  const auto size = static_cast<int64_t>(bytes.size());
  switch (DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      // For Char the incoming bytes are taken as characters already encoded in the value's
      // character set. With 2-byte characters, 5 bytes give a count of 2 and the odd last byte is
      // not stored.
      const int64_t unit = DataType() == CVN_TYPE_CHAR ? CharSize() : 1;
      if (unit == 0) return;
      if (IsFixedLayout()) {
        // Exactly the defined length: Char pads with blanks, Byte with zeros.
        const int64_t total = static_cast<int64_t>(FLength) * unit;
        if (FRawStream.Size() < total) FRawStream.SetSize(total);
        uint8_t* memory = FRawStream.Memory();
        const int64_t copied = std::min(total, size);
        if (copied > 0) std::memcpy(memory, bytes.data(), static_cast<size_t>(copied));
        // For 2-byte characters the blank goes in the even byte and zero in the odd one, forming a
        // UTF-16LE blank. Length 3 with 2 bytes given fills offsets 2 to 5 with 20 00 20 00 (hex).
        for (int64_t i = copied; i < total; ++i)
          memory[i] = (DataType() == CVN_TYPE_CHAR && (i % unit) == 0) ? uint8_t{' '} : uint8_t{0};
        return;
      }
      const int64_t count = size / unit;
      // Unlike StoreUnits, this does not discount trailing blanks.
      if (FUseDefinedLength && FRaiseTruncationErrors && FLength != 0 && count > FLength)
        RaiseTruncationError(BytesToHexString(bytes), true);
      if (count > std::numeric_limits<int32_t>::max() - 2 * kPrefix) RaiseTruncationError(u"", false);
      StoreCounted(bytes.data(), static_cast<int32_t>(count), static_cast<int32_t>(count * unit));
      return;
    }
    case CVN_TYPE_BLOB:
      FRawStream.SetSize(size);
      if (size > 0) std::memcpy(FRawStream.Memory(), bytes.data(), bytes.size());
      return;
    default:
      return;
  }
}

// Copies raw storage with no conversion or length check, so for a variable Char or Byte the source
// has to include the 32-bit count. A null stream only sizes the storage.
void TCVNContainedValue::LoadRawFromStream(TCVNStream* stream, int32_t count) {
  if (stream == &FRawStream) return;
  count = std::max(count, 0);
  if (stream == nullptr) {
    FRawStream.SetSize(count);
    return;
  }
  // A count of zero or less means the whole source from its start. A positive count reads from the
  // source's current position.
  if (count == 0) {
    stream->SetPosition(0);
    count = static_cast<int32_t>(std::min<int64_t>(stream->Size(), std::numeric_limits<int32_t>::max()));
  }
  FRawStream.SetSize(count);
  const int32_t read = count > 0 ? stream->Read(FRawStream.Memory(), count) : 0;
  // A short read trims the stream to what arrived, so the unread tail is not taken for content.
  if (read < count) FRawStream.SetSize(std::max(read, 0));
}

void TCVNContainedValue::SetRawBoolean(bool value) { WriteScalar<uint8_t>(value ? 1 : 0); }
void TCVNContainedValue::SetRawSmallInt(int16_t value) { WriteScalar(value); }
void TCVNContainedValue::SetRawInteger(int32_t value) { WriteScalar(value); }
void TCVNContainedValue::SetRawLargeInt(int64_t value) { WriteScalar(value); }
// Stores the 64-bit representation unchanged; Scale() is not applied here or in GetRawCurrency.
void TCVNContainedValue::SetRawCurrency(int64_t value) { WriteScalar(value); }
void TCVNContainedValue::SetRawDouble(double value) { WriteScalar(value); }

}  // namespace cvn
