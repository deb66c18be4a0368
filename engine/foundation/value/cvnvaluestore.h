#pragma once
// The two storage kinds of typed values. TCVNContainedValue owns its bytes in a
// private memory stream (parameters, variables, literals and computed results,
// index keys derive from it); TCVNReferenceValue stores nothing and forwards
// every storage operation to a value that a subclass names (column and
// parameter references, cursor values).

#include <algorithm>
#include <cstring>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalue.h"

namespace cvn {

// A value that keeps its bytes in its own memory stream, laid out by type
// (little-endian, always from position 0):
//   Char, variable: 32-bit count, then the characters in the value's character set
//   Char, fixed or GUID: exactly the defined length of characters, blank-padded
//   Byte, variable: 32-bit count, then the bytes; fixed or GUID: exactly the length
//   BLOB: the bytes; CLOB: the characters, no prefix
//   scalars: their fixed-width representation
class TCVNContainedValue : public TCVNValue {
 public:
  explicit TCVNContainedValue(int32_t characterSet);
  ~TCVNContainedValue() override;

  // Whether text and bytes are checked against the defined length.
  bool UseDefinedLength() const noexcept { return FUseDefinedLength; }
  // The length checked on every store: the defined length when it is used, else 0.
  int32_t DefinedLength() const noexcept { return FUseDefinedLength ? FLength : 0; }
  // False cuts text silently to the defined length (and stores bytes whole)
  // instead of raising the truncation error.
  bool RaiseTruncationErrors() const noexcept { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool value) noexcept { FRaiseTruncationErrors = value; }
  // What a new value of this class does with its defined length.
  virtual bool DefaultUseDefinedLength() const { return false; }

  void SetDataType(int32_t value) override;
  void SetSubType(int32_t value) override;
  void SetScale(int32_t value) override;
  void SetCollation(int32_t value) override;
  int64_t MemorySize() const override;

  bool GetNull() const override { return FNull; }
  void SetNullFlag(bool value) override { FNull = value; }
  int32_t GetSize() const override;
  void SetSize(int32_t value) override;
  int32_t GetLength() const override;
  void SetLength(int32_t value) override;
  TCVNMemoryStream* GetRawStream() const override { return &FRawStream; }
  std::u16string GetRawString() const override;
  std::string GetRawAnsiString() const override;
  std::string_view GetRawAnsiBuffer() const override;
  std::u16string_view GetRawUnicodeBuffer() const final;
  TCVNBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  void SetRawString(std::u16string_view value) override;
  void SetRawAnsiString(std::string_view value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void LoadRawFromStream(TCVNStream* stream, int32_t count) override;
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;

  // GetRawUnicodeBuffer without the virtual call, for the conversions of
  // values known to be contained (IsContained): the stored UTF-16 units of a
  // Unicode Char value or BLOB in place, empty for anything else.
  std::u16string_view UnicodeText() const noexcept {
    if (CharacterSet() != csUnicode) return {};
    const int64_t size = FRawStream.Size();
    int64_t offset = 0;
    int64_t count = 0;
    if (DataType() == CVN_TYPE_CHAR) {
      if (SubType() == CVN_SUBTYPE_FIXED || SubType() == CVN_SUBTYPE_GUID) {
        count = static_cast<int64_t>(FLength) * 2;
      } else {
        // The 32-bit count of a variable Char, when the stream holds one.
        int32_t units = 0;
        offset = 4;
        if (size >= offset) std::memcpy(&units, FRawStream.Memory(), sizeof units);
        count = static_cast<int64_t>(units) * 2;
      }
    } else if (DataType() == CVN_TYPE_BLOB) {
      count = size;
    } else {
      return {};
    }
    // A count beyond the stored bytes yields what is there; the memory holds
    // UTF-16LE units at an even offset.
    count = std::min(count, size - offset);
    if (count <= 0) return {};
    return {reinterpret_cast<const char16_t*>(FRawStream.Memory() + offset), static_cast<size_t>(count) / 2};
  }

 protected:
  // For subclasses whose DefaultUseDefinedLength differs from this class's.
  TCVNContainedValue(int32_t characterSet, bool useDefinedLength);

 private:
  bool IsFixedLayout() const noexcept;
  // Sets the stream to a size the type attributes gave (see the .cpp).
  void ResizeForType(int32_t size);
  bool HasCountPrefix() const noexcept;
  int32_t CharSize() const noexcept;
  // The stored characters or bytes (without a prefix) as a view of the stream.
  std::span<const uint8_t> StoredBytes() const;
  // Stores text given in the value's own units (bytes or UTF-16 code units).
  template <typename Unit>
  void StoreUnits(std::basic_string_view<Unit> units, std::u16string_view textForErrors);
  void StoreCounted(const void* data, int32_t count, int32_t byteCount);
  // Resizes the stream for the attributes after a type change.
  void ApplySize(int32_t oldLength, int32_t workingLength, int32_t workingSize);
  int32_t PrefixAdjusted(int32_t size) const noexcept;
  template <typename T>
  T ReadScalar() const noexcept;
  template <typename T>
  void WriteScalar(T value);

  bool FNull = true;
  bool FUseDefinedLength;
  int32_t FLength = 0;
  bool FRaiseTruncationErrors = true;
  // Reading a BLOB through a const value still moves its stream position.
  mutable TCVNMemoryStream FRawStream;
};

// A value whose storage is another value: every storage operation goes to
// GetReferencedValue, while type attributes stay the reference's own.
class TCVNReferenceValue : public TCVNValue {
 public:
  using TCVNValue::TCVNValue;

  // The value that holds the storage.
  virtual TCVNValue& GetReferencedValue() const = 0;

  bool GetNull() const override { return GetReferencedValue().GetNull(); }
  void SetNullFlag(bool value) override { GetReferencedValue().SetNullFlag(value); }
  int32_t GetSize() const override { return GetReferencedValue().GetSize(); }
  void SetSize(int32_t value) override { GetReferencedValue().SetSize(value); }
  int32_t GetLength() const override { return GetReferencedValue().GetLength(); }
  void SetLength(int32_t value) override { GetReferencedValue().SetLength(value); }
  TCVNMemoryStream* GetRawStream() const override { return GetReferencedValue().GetRawStream(); }
  std::u16string GetRawString() const override { return GetReferencedValue().GetRawString(); }
  std::string GetRawAnsiString() const override { return GetReferencedValue().GetRawAnsiString(); }
  std::string_view GetRawAnsiBuffer() const override { return GetReferencedValue().GetRawAnsiBuffer(); }
  std::u16string_view GetRawUnicodeBuffer() const override {
    return GetReferencedValue().GetRawUnicodeBuffer();
  }
  TCVNBytes GetRawBytes() const override { return GetReferencedValue().GetRawBytes(); }
  std::span<const uint8_t> GetRawBuffer() const override { return GetReferencedValue().GetRawBuffer(); }
  bool GetRawBoolean() const override { return GetReferencedValue().GetRawBoolean(); }
  int16_t GetRawSmallInt() const override { return GetReferencedValue().GetRawSmallInt(); }
  int32_t GetRawInteger() const override { return GetReferencedValue().GetRawInteger(); }
  int64_t GetRawLargeInt() const override { return GetReferencedValue().GetRawLargeInt(); }
  int64_t GetRawCurrency() const override { return GetReferencedValue().GetRawCurrency(); }
  double GetRawDouble() const override { return GetReferencedValue().GetRawDouble(); }
  void SetRawString(std::u16string_view value) override { GetReferencedValue().SetRawString(value); }
  void SetRawAnsiString(std::string_view value) override { GetReferencedValue().SetRawAnsiString(value); }
  void SetRawBytes(std::span<const uint8_t> value) override { GetReferencedValue().SetRawBytes(value); }
  void LoadRawFromStream(TCVNStream* stream, int32_t count) override {
    GetReferencedValue().LoadRawFromStream(stream, count);
  }
  void SetRawBoolean(bool value) override { GetReferencedValue().SetRawBoolean(value); }
  void SetRawSmallInt(int16_t value) override { GetReferencedValue().SetRawSmallInt(value); }
  void SetRawInteger(int32_t value) override { GetReferencedValue().SetRawInteger(value); }
  void SetRawLargeInt(int64_t value) override { GetReferencedValue().SetRawLargeInt(value); }
  void SetRawCurrency(int64_t value) override { GetReferencedValue().SetRawCurrency(value); }
  void SetRawDouble(double value) override { GetReferencedValue().SetRawDouble(value); }
};

}  // namespace cvn
