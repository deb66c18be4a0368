#pragma once
// TCVNValue: the engine's one typed SQL value. Every column of a row, every
// parameter, variable, key column and expression result is a TCVNValue: it
// knows its type attributes (data type, sub-type, scale, collation, character
// set) and implements, once for every storage kind, the null rule, the
// conversions between types, clearing, assignment, comparison and binary
// serialisation. It stores nothing itself: the raw accessors at the end of the
// class are the storage contract that subclasses fulfil (a contained value keeps
// the bytes in its own memory stream, a reference value forwards to another
// value).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

class TCVNStream;
class TCVNMemoryStream;

class TCVNValue : public TCVNBaseObject {
 public:
  explicit TCVNValue(int32_t characterSet);
  ~TCVNValue() override = default;
  TCVNValue(const TCVNValue&) = delete;
  TCVNValue& operator=(const TCVNValue&) = delete;

  // ---- Type attributes ----------------------------------------------------
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  int32_t DataType() const noexcept { return FDataType; }
  virtual void SetDataType(int32_t value);
  int32_t SubType() const noexcept { return FSubType; }
  virtual void SetSubType(int32_t value);
  int32_t Scale() const noexcept { return FScale; }
  virtual void SetScale(int32_t value);
  int32_t Collation() const noexcept { return FCollation; }
  // Also derives CodePage from the collation's locale.
  virtual void SetCollation(int32_t value);
  // ANSI code page of the collation's locale (0 = the default, 1252).
  uint32_t CodePage() const noexcept { return FCodePage; }

  bool Null() const { return GetNull(); }
  // True clears the value first; assigning any value makes it not null.
  void SetNull(bool value);
  bool AnyNull() const { return GetAnyNull(); }
  // Empty text or bytes, False, or a zero number, date, time or interval.
  bool Empty() const;
  int32_t Length() const { return GetLength(); }
  int32_t Size() const { return GetSize(); }
  virtual int64_t MemorySize() const;

  // ---- Conversions (getters read the value as another representation,
  // setters store a representation into the value's own type) ---------------
  std::u16string AsString() const;
  void SetAsString(std::u16string_view value);
  std::string AsAnsiString() const;
  void SetAsAnsiString(std::string_view value);
  std::u16string AsUnicodeString() const;
  void SetAsUnicodeString(std::u16string_view value);
  TCVNBytes AsBytes() const;
  void SetAsBytes(std::span<const uint8_t> value);
  TCVNMemoryStream& AsBlob() const;
  void SetAsBlob(TCVNStream& value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  int16_t AsSmallInt() const;
  void SetAsSmallInt(int16_t value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  // A decimal: the value times 10000 as a 64-bit integer.
  int64_t AsCurrency() const;
  void SetAsCurrency(int64_t value);
  double AsDouble() const;
  void SetAsDouble(double value);
  // The setters of dates (day numbers), times (ms of the day) and timestamps
  // refuse a number outside the valid dates and times with the range error
  // and leave the value as it was (the raw setters of loaders do not check).
  int32_t AsDate() const;
  void SetAsDate(int32_t value);
  int32_t AsTime() const;
  void SetAsTime(int32_t value);
  int64_t AsTimeStamp() const;
  void SetAsTimeStamp(int64_t value);
  // The platform date-time: days since 1899-12-30.
  double AsDateTime() const;
  void SetAsDateTime(double value);
  int32_t AsYearMonthInterval() const;
  void SetAsYearMonthInterval(int32_t value);
  int64_t AsDayTimeInterval() const;
  void SetAsDayTimeInterval(int64_t value);
  TCVNVariant AsVariant() const;
  void SetAsVariant(const TCVNVariant& value);
  // Interval conversions that name the qualifier explicitly.
  int32_t GetYearMonthInterval(int32_t yearMonthIntervalType) const;
  int64_t GetDayTimeInterval(int32_t dayTimeIntervalType) const;
  void SetYearMonthInterval(int32_t value, int32_t yearMonthIntervalType);
  void SetDayTimeInterval(int64_t value, int32_t dayTimeIntervalType);

  // ---- Operations --------------------------------------------------------
  // Stores the type's empty value (empty text or bytes, False, 0); the null
  // flag is not touched.
  virtual void Clear();
  // Copies FromValue, converting it when the types differ.
  virtual void Assign(const TCVNValue& fromValue);
  // -1, 0 or 1. NULL sorts first; values of different types are compared in a
  // common domain chosen by both types, so that Compare(a, b) = -Compare(b, a).
  // Text compares under CompareCollation; PartialLength 0 is the whole text.
  virtual int32_t Compare(const TCVNValue& valueToCompare, int32_t partialLength = 0,
                          bool caseInsensitive = false, int32_t compareCollation = 0) const;
  // The null flag byte, then the value in its own type.
  virtual void Save(TCVNMemoryStream& stream) const;
  virtual void Load(TCVNMemoryStream& stream);
  // The value in the engine's record-buffer form. SaveRaw writes nothing and
  // answers false for a null value or an empty buffer; LoadRaw makes the value
  // null for an empty buffer. A buffer too small for the value raises 1011.
  bool SaveRaw(std::span<uint8_t> buffer) const;
  void LoadRaw(std::span<const uint8_t> buffer);

  // ---- Errors (ECVNException 1011) ----------------------------------------
  // IncludeValue true: Text is the incoming value that did not fit; false:
  // Text names the value that failed. A conversion error names the incoming
  // text in both places (the value's own text when none is given).
  [[noreturn]] void RaiseTruncationError(std::u16string_view text, bool includeValue) const;
  [[noreturn]] void RaiseRangeError(std::u16string_view text, bool includeValue) const;
  [[noreturn]] void RaiseConversionError(std::u16string_view text, bool includeValue) const;

  // ---- Storage contract ----------------------------------------------------
  // Text (Char, CLOB) is served by the string accessors, Byte and BLOB by the
  // byte accessors (BLOB also by the stream), Boolean and SmallInt by their own,
  // Integer, Date, Time and year-month interval by the Integer accessors,
  // BigInt, Timestamp and day-time interval by the LargeInt accessors, Float by
  // the Double and Decimal by the Currency accessors (the scaled integer). A raw
  // setter never checks the value against the type, except that text setters
  // check the defined length.
  virtual bool GetNull() const = 0;
  virtual void SetNullFlag(bool value) = 0;
  virtual bool GetAnyNull() const { return GetNull(); }
  virtual int32_t GetSize() const = 0;
  virtual void SetSize(int32_t value) = 0;
  virtual int32_t GetLength() const = 0;
  virtual void SetLength(int32_t value) = 0;
  // The BLOB's stream; never null for a storage that keeps one.
  virtual TCVNMemoryStream* GetRawStream() const = 0;
  virtual std::u16string GetRawString() const = 0;
  virtual std::string GetRawAnsiString() const = 0;
  std::u16string GetRawUnicodeString() const { return GetRawString(); }
  // Views of the stored characters or bytes, valid until the value changes;
  // empty for other types (and for a text buffer of the other character set).
  virtual std::string_view GetRawAnsiBuffer() const = 0;
  virtual std::u16string_view GetRawUnicodeBuffer() const = 0;
  virtual TCVNBytes GetRawBytes() const = 0;
  virtual std::span<const uint8_t> GetRawBuffer() const = 0;
  virtual bool GetRawBoolean() const = 0;
  virtual int16_t GetRawSmallInt() const = 0;
  virtual int32_t GetRawInteger() const = 0;
  virtual int64_t GetRawLargeInt() const = 0;
  virtual int64_t GetRawCurrency() const = 0;
  virtual double GetRawDouble() const = 0;
  virtual void SetRawString(std::u16string_view value) = 0;
  virtual void SetRawAnsiString(std::string_view value) = 0;
  void SetRawUnicodeString(std::u16string_view value) { SetRawString(value); }
  virtual void SetRawBytes(std::span<const uint8_t> value) = 0;
  // Sizes the storage to Count bytes and copies them from Stream (from its
  // position; Count 0: the whole of Stream from its start). No stream: the
  // storage is only sized.
  virtual void LoadRawFromStream(TCVNStream* stream, int32_t count) = 0;
  virtual void SetRawBoolean(bool value) = 0;
  virtual void SetRawSmallInt(int16_t value) = 0;
  virtual void SetRawInteger(int32_t value) = 0;
  virtual void SetRawLargeInt(int64_t value) = 0;
  virtual void SetRawCurrency(int64_t value) = 0;
  virtual void SetRawDouble(double value) = 0;

  // ---- Type classes used by conversions and comparison --------------------
  bool IsText() const noexcept {
    return FDataType == CVN_TYPE_CHAR || (FDataType == CVN_TYPE_BLOB && FSubType == CVN_SUBTYPE_CLOB);
  }
  bool IsBinaryBlob() const noexcept { return FDataType == CVN_TYPE_BLOB && FSubType != CVN_SUBTYPE_CLOB; }
  bool IsBinary() const noexcept { return FDataType == CVN_TYPE_BYTE || IsBinaryBlob(); }
  // A Byte of the fixed sub-type holding exactly Count bytes: it converts to
  // and from the Count-byte representation of other types.
  bool IsFixedByte(int32_t count) const {
    return FDataType == CVN_TYPE_BYTE && FSubType == CVN_SUBTYPE_FIXED && GetLength() == count;
  }
  // Whether this value is a TCVNContainedValue, whose stored text the
  // conversions read in place without a virtual call.
  bool IsContained() const noexcept { return FContained; }

 protected:
  // For TCVNContainedValue, which keeps its bytes itself.
  TCVNValue(int32_t characterSet, bool contained) : FCharacterSet(characterSet), FContained(contained) {}

  // Names the holder in error messages: the type word ("value", "parameter",
  // ...) and the name that follows it. The base names itself "value" with Text,
  // or with its own text when IncludeValue is true.
  virtual void GetErrorSubject(std::u16string_view text, bool includeValue, std::u16string& typeWord,
                               std::u16string& name) const;
  // The value's own text for messages; empty when it has none.
  std::u16string ErrorText() const;

  // Direct field access for subclasses that apply the attribute rules themselves.
  void StoreDataType(int32_t value) noexcept { FDataType = value; }
  void StoreSubType(int32_t value) noexcept { FSubType = value; }
  void StoreScale(int32_t value) noexcept { FScale = value; }
  void StoreCollation(int32_t value);

 private:
  void AssignConverted(const TCVNValue& fromValue);
  int32_t CompareConverted(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                           int32_t compareCollation) const;
  int32_t CompareSameType(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                          int32_t compareCollation) const;
  int32_t CompareText(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                      int32_t compareCollation) const;

  int32_t FCharacterSet;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  uint32_t FCodePage = 0;
  bool FContained = false;
};

}  // namespace cvn
