/*
 * Implements the operations of a value that hold for all data types: a switch on FDataType picks
 * the raw accessor that carries the content, so types with the same storage, such as dates, times
 * and integers, share a branch. Assign copies raw content between values of one type and hands
 * other pairs to AssignConverted, which calls the setter matching the source's type. Save and Load
 * move the content through a stream behind a null flag, while SaveRaw and LoadRaw use a record
 * buffer and leave null to the caller. Neither form records the data type, so the reading value
 * must be set up like the writing one beforehand. Errors leave through the Raise methods, which
 * fill templates and throw ECVNException.
 */
#include "engine/foundation/value/cvnvalue.h"

#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvalueconv.h"

namespace cvn {

TCVNValue::TCVNValue(int32_t characterSet) : FCharacterSet(characterSet) {}

// ---- Attributes ---------------------------------------------------------------

void TCVNValue::SetDataType(int32_t value) { FDataType = value; }
void TCVNValue::SetSubType(int32_t value) { FSubType = value; }
void TCVNValue::SetScale(int32_t value) { FScale = value; }
void TCVNValue::SetCollation(int32_t value) { StoreCollation(value); }

// FCodePage is derived from the collation with its flag bits removed, and both fields change
// together. Save and Load hand FCodePage to the stream's text calls, so setting FCollation alone
// would leave text going through the former code page.
void TCVNValue::StoreCollation(int32_t value) {
  FCollation = value;
  FCodePage = LocaleToCodePage(ClearCollationFlags(value));
}

// An unchanged state returns at once, so setting null twice does not clear twice. On the way to
// null the content is reset first and the flag stored last, so the value ends up null whatever the
// raw setters do to the flag. On the way back only the flag changes, and the content stays as it
// was.
void TCVNValue::SetNull(bool value) {
  if (GetNull() == value) return;
  if (value) Clear();
  SetNullFlag(value);
}

// Looks at the content only, not at the null flag. False, zero and a zero date or time all count
// as empty, so midnight is an empty time; a value of an unlisted type is never empty.
bool TCVNValue::Empty() const {
  switch (FDataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      return GetLength() == 0;
    case CVN_TYPE_BOOLEAN:
      return !GetRawBoolean();
    case CVN_TYPE_SMALLINT:
      return GetRawSmallInt() == 0;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return GetRawInteger() == 0;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return GetRawLargeInt() == 0;
    case CVN_TYPE_FLOAT:
      return GetRawDouble() == 0.0;
    case CVN_TYPE_DECIMAL:
      return GetRawCurrency() == 0;
    default:
      return false;
  }
}

// The size of this class alone: text or bytes held on the heap, and fields a derived class would
// add, are not in the figure.
int64_t TCVNValue::MemorySize() const { return static_cast<int64_t>(sizeof(*this)); }

// Resets the content to the zero or empty form of the current type. It does not set the null flag
// itself; SetNull does that after the call.
void TCVNValue::Clear() {
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      SetRawString(u"");
      break;
    case CVN_TYPE_BYTE:
      SetRawBytes({});
      break;
    case CVN_TYPE_BLOB:
      // A BLOB holds either text or bytes, and the subtype decides which raw setter fits; Assign
      // makes the same distinction.
      if (FSubType == CVN_SUBTYPE_CLOB)
        SetRawString(u"");
      else
        SetRawBytes({});
      break;
    case CVN_TYPE_BOOLEAN:
      SetRawBoolean(false);
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(0);
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      SetRawInteger(0);
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      SetRawLargeInt(0);
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(0.0);
      break;
    case CVN_TYPE_DECIMAL:
      SetRawCurrency(0);
      break;
    default:
      break;
  }
}

// ---- Errors --------------------------------------------------------------------

void TCVNValue::GetErrorSubject(std::u16string_view text, bool includeValue, std::u16string& typeWord,
                                std::u16string& name) const {
  // With includeValue the error is named by what the value holds now and the passed text plays no
  // part here; without it the text itself becomes the name.
  typeWord = u"value";
  name = includeValue ? ErrorText() : std::u16string(text);
}

// Runs while another error is being built, so a failure to turn the content into text gives an
// empty name instead of replacing the error that was to be reported.
std::u16string TCVNValue::ErrorText() const {
  try {
    return AsString();
  } catch (const ECVNException&) {
    return {};
  }
}

namespace {
[[noreturn]] void RaiseValueError(const std::u16string& typeWord, const std::u16string& name,
                                  const std::u16string& reason) {
  throw ECVNException(TCVNErrorTemplate::Value, {typeWord, name, reason});
}
}  // namespace

// The text has two roles. With includeValue it goes into the reason while the current content
// names the error: a value holding "xy" that is given "abc" reports "xy" as the name and "abc" in
// the reason. Without includeValue the text is the name and the reason carries no text.
void TCVNValue::RaiseTruncationError(std::u16string_view text, bool includeValue) const {
  std::u16string typeWord, name;
  GetErrorSubject(text, includeValue, typeWord, name);
  const std::u16string reason =
      includeValue ? FormatStr(ErrorTemplateText(TCVNErrorTemplate::ReasonValueTruncation), {text})
                   : std::u16string(ErrorTemplateText(TCVNErrorTemplate::ReasonTruncation));
  RaiseValueError(typeWord, name, reason);
}

// Splits name and reason as RaiseTruncationError does, but the reason also states the type, taken
// from this value, which in an assignment is the target.
void TCVNValue::RaiseRangeError(std::u16string_view text, bool includeValue) const {
  std::u16string typeWord, name;
  GetErrorSubject(text, includeValue, typeWord, name);
  const std::u16string typeName = DataTypeName(FDataType, FSubType);
  const std::u16string reason =
      includeValue ? FormatStr(ErrorTemplateText(TCVNErrorTemplate::ReasonValueOutOfRange), {text, typeName})
                   : FormatStr(ErrorTemplateText(TCVNErrorTemplate::ReasonOutOfRange), {typeName});
  RaiseValueError(typeWord, name, reason);
}

void TCVNValue::RaiseConversionError(std::u16string_view text, bool includeValue) const {
  std::u16string typeWord, name;
  // Named by the text that could not be converted (when there is one), not
  // by what the value held before.
  GetErrorSubject(text, includeValue && text.empty(), typeWord, name);
  // When includeValue is set and the text is "abc", both the name and the reason show "abc"; only
  // an empty text brings the current content in as the name.
  const std::u16string reason =
      includeValue ? FormatStr(ErrorTemplateText(TCVNErrorTemplate::ReasonValueConversion), {text})
                   : std::u16string(ErrorTemplateText(TCVNErrorTemplate::ReasonConversion));
  RaiseValueError(typeWord, name, reason);
}

// ---- Assignment ----------------------------------------------------------------

void TCVNValue::Assign(const TCVNValue& fromValue) {
  if (&fromValue == this) return;
  // Null is settled before any type is looked at: a null source clears this value whatever its
  // type, and a source with content takes the null flag off before the raw setters run.
  SetNull(fromValue.GetNull());
  if (GetNull()) return;
  // Only the data types are compared. Values of one type with different subtypes, such as a binary
  // and a text BLOB, go on to the raw copy below, where this value's subtype decides the form.
  if (fromValue.FDataType != FDataType) {
    AssignConverted(fromValue);
    return;
  }
  // Two holders of one storage (a reference to this value) already agree.
  if (GetRawStream() != nullptr && GetRawStream() == fromValue.GetRawStream()) return;
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      SetRawString(fromValue.GetRawString());
      break;
    case CVN_TYPE_BYTE:
      SetRawBytes(fromValue.GetRawBuffer());
      break;
    case CVN_TYPE_BLOB:
      if (FSubType == CVN_SUBTYPE_CLOB) {
        SetRawString(fromValue.GetRawString());
      } else {
        SetNullFlag(false);
        SetRawBytes(fromValue.GetRawBuffer());
      }
      break;
    case CVN_TYPE_BOOLEAN:
      SetRawBoolean(fromValue.GetRawBoolean());
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(fromValue.GetRawSmallInt());
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
      SetRawInteger(fromValue.GetRawInteger());
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
      SetRawLargeInt(fromValue.GetRawLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(fromValue.GetRawDouble());
      break;
    case CVN_TYPE_DECIMAL:
      // The raw count is 10,000 times the number at every scale (12.3456 is 123456), so a source
      // may carry more decimals than this value allows. The rounding therefore goes by this
      // value's scale, as it does in Load and LoadRaw.
      SetRawCurrency(RoundToValueScale(*this, fromValue.GetRawCurrency()));
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // Same type: the month count is kept as it is, whatever the qualifiers.
      SetYearMonthInterval(fromValue.GetRawInteger(), fromValue.FSubType);
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      SetDayTimeInterval(fromValue.GetRawLargeInt(), fromValue.FSubType);
      break;
    default:
      break;
  }
}

// Chooses by the source's type, and leaves it to the called setter to deal with this value's type.
// Assign gets here only with a source that is not null and has another type, so no branch handles
// null or equal types.
void TCVNValue::AssignConverted(const TCVNValue& fromValue) {
  switch (fromValue.FDataType) {
    case CVN_TYPE_CHAR:
      // Into Byte or a binary BLOB the characters are stored unparsed: the
      // target keeps the text's bytes in its own character set.
      if (FDataType == CVN_TYPE_BYTE || (FDataType == CVN_TYPE_BLOB && FSubType == CVN_SUBTYPE_NONE)) {
        SetNullFlag(false);
        SetRawString(fromValue.GetRawString());
      } else {
        SetAsString(fromValue.GetRawString());
      }
      break;
    case CVN_TYPE_BYTE:
      SetAsBytes(fromValue.GetRawBytes());
      break;
    case CVN_TYPE_BLOB:
      // The target is asked before the source's subtype: a Char takes text and a Byte takes bytes
      // from either kind of BLOB. For other targets the subtype counts, and a binary BLOB is
      // passed on as its stream, which must exist because it is dereferenced.
      if (FDataType == CVN_TYPE_CHAR)
        SetAsString(fromValue.GetRawString());
      else if (FDataType == CVN_TYPE_BYTE)
        SetAsBytes(fromValue.GetRawBytes());
      else if (fromValue.FSubType == CVN_SUBTYPE_CLOB)
        SetAsString(fromValue.GetRawString());
      else
        SetAsBlob(*fromValue.GetRawStream());
      break;
    case CVN_TYPE_BOOLEAN:
      SetAsBoolean(fromValue.GetRawBoolean());
      break;
    case CVN_TYPE_SMALLINT:
      SetAsSmallInt(fromValue.GetRawSmallInt());
      break;
    case CVN_TYPE_INTEGER:
      SetAsInteger(fromValue.GetRawInteger());
      break;
    case CVN_TYPE_BIGINT:
      SetAsLargeInt(fromValue.GetRawLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      SetAsDouble(fromValue.GetRawDouble());
      break;
    case CVN_TYPE_DECIMAL:
      SetAsCurrency(fromValue.GetRawCurrency());
      break;
    case CVN_TYPE_DATE:
      SetAsDate(fromValue.GetRawInteger());
      break;
    case CVN_TYPE_TIME:
      SetAsTime(fromValue.GetRawInteger());
      break;
    case CVN_TYPE_TIMESTAMP:
      SetAsTimeStamp(fromValue.GetRawLargeInt());
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // The source's subtype goes along with intervals because the bare count does not say which
      // qualifier it was held under.
      SetYearMonthInterval(fromValue.GetRawInteger(), fromValue.FSubType);
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      SetDayTimeInterval(fromValue.GetRawLargeInt(), fromValue.FSubType);
      break;
    default:
      // A value without a type has nothing to give; say so rather than keep
      // the old contents as if they had been assigned.
      RaiseConversionError(u"", true);
  }
}

// ---- Binary form -----------------------------------------------------------------

void TCVNValue::Save(TCVNMemoryStream& stream) const {
  // The flag is the first thing written, and for a null the only thing. Load reads in the same
  // order, so a change to a branch here needs the same change there.
  const bool isNull = GetNull();
  stream.WriteBoolean(isNull);
  if (isNull) return;
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      // The ANSI form is used only if the stream and the value are both ANSI. Load repeats this
      // test, so both character sets must be the same at reading as at writing, or the other form
      // would be read.
      if (stream.CharacterSet() == csAnsi && FCharacterSet == csAnsi)
        stream.WriteAnsiString(GetRawAnsiBuffer(), 0, false, FCodePage);
      else
        stream.WriteString(GetRawString(), 0, false, FCodePage);
      break;
    case CVN_TYPE_BYTE:
      stream.WriteBytes(GetRawBuffer(), 0, false);
      break;
    case CVN_TYPE_BLOB: {
      const std::span<const uint8_t> bytes = GetRawBuffer();
      // A 32-bit byte count goes before the bytes, and an empty BLOB is just the count 0. Load
      // needs the count to know where the next item in the stream begins.
      stream.WriteInteger(static_cast<int32_t>(bytes.size()));
      if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      break;
    }
    case CVN_TYPE_BOOLEAN:
      stream.WriteBoolean(GetRawBoolean());
      break;
    case CVN_TYPE_SMALLINT:
      stream.WriteSmallInt(GetRawSmallInt());
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      stream.WriteInteger(GetRawInteger());
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      stream.WriteLargeInt(GetRawLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      stream.WriteDouble(GetRawDouble());
      break;
    case CVN_TYPE_DECIMAL:
      stream.WriteCurrency(GetRawCurrency());
      break;
    default:
      break;
  }
}

void TCVNValue::Load(TCVNMemoryStream& stream) {
  // A null flag clears the old content and ends the reading, as Save wrote nothing after it.
  SetNull(stream.ReadBoolean());
  if (GetNull()) return;
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      if (stream.CharacterSet() == csAnsi && FCharacterSet == csAnsi)
        SetRawAnsiString(stream.ReadAnsiString(false, FCodePage));
      else
        SetRawString(stream.ReadString(false, FCodePage));
      break;
    case CVN_TYPE_BYTE:
      SetRawBytes(stream.ReadBytes(false));
      break;
    case CVN_TYPE_BLOB: {
      // A length beyond the stream's end yields the bytes that are there.
      int32_t count = stream.ReadInteger();
      if (count > stream.Available()) count = stream.Available();
      // A zero or negative count, or a stream already at its end, empties the BLOB without reading
      // further.
      if (count <= 0)
        LoadRawFromStream(nullptr, 0);
      else
        LoadRawFromStream(&stream, count);
      break;
    }
    case CVN_TYPE_BOOLEAN:
      SetRawBoolean(stream.ReadBoolean());
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(stream.ReadSmallInt());
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      SetRawInteger(stream.ReadInteger());
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      SetRawLargeInt(stream.ReadLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(stream.ReadDouble());
      break;
    case CVN_TYPE_DECIMAL:
      SetRawCurrency(RoundToValueScale(*this, stream.ReadCurrency()));
      break;
    default:
      break;
  }
}

// ---- Record buffers ----------------------------------------------------------------

namespace {
// Writes an item at the start of the buffer in the machine's own byte order. The type of the
// argument sets the width, which is why callers cast to uint8_t or uint16_t. The bytes are copied
// with memcpy because a field in a record need not be aligned for T.
template <typename T>
void PutScalar(const TCVNValue& value, std::span<uint8_t> buffer, T item) {
  if (buffer.size() < sizeof(T)) value.RaiseTruncationError(u"", false);
  std::memcpy(buffer.data(), &item, sizeof(T));
}

// Counterpart of PutScalar. T cannot be deduced here, so each call must name the type that SaveRaw
// wrote; a buffer too short for it raises a conversion error instead of being read past its end.
template <typename T>
T GetScalar(const TCVNValue& value, std::span<const uint8_t> buffer) {
  if (buffer.size() < sizeof(T)) value.RaiseConversionError(u"", false);
  T item;
  std::memcpy(&item, buffer.data(), sizeof(T));
  return item;
}
}  // namespace

// Returns false, with the buffer untouched, for a null value or an empty buffer, so the caller has
// to keep the null state itself and give LoadRaw an empty buffer to restore it. True does not mean
// that bytes were written: a BLOB writes none.
bool TCVNValue::SaveRaw(std::span<uint8_t> buffer) const {
  if (buffer.empty() || GetNull()) return false;
  switch (FDataType) {
    case CVN_TYPE_CHAR: {
      // The characters and a terminating zero unit.
      std::span<const uint8_t> chars;
      size_t unit = 1;
      if (FCharacterSet == csAnsi) {
        const std::string_view text = GetRawAnsiBuffer();
        chars = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
      } else {
        const std::u16string_view text = GetRawUnicodeBuffer();
        chars = {reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2};
        unit = 2;
      }
      // The terminator must fit as well: ten characters need 11 bytes in ANSI and 22 in Unicode.
      // The check comes before the copy, so a text that is too long raises without being written
      // in part.
      if (buffer.size() < chars.size() + unit) RaiseTruncationError(ErrorText(), false);
      // An empty view may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!chars.empty()) std::memcpy(buffer.data(), chars.data(), chars.size());
      std::memset(buffer.data() + chars.size(), 0, unit);
      break;
    }
    case CVN_TYPE_BYTE: {
      const std::span<const uint8_t> bytes = GetRawBuffer();
      if (bytes.empty()) break;
      size_t offset = 0;
      // This subtype puts a 2-byte count before the data, so 3 bytes take up 5. Other subtypes
      // store the bare bytes, and LoadRaw takes the count from the value's own length.
      if (FSubType == CVN_SUBTYPE_NONE) {
        // 0xFFFF is the largest count the 2-byte prefix can hold; without the check 65536 bytes
        // would be recorded as 0.
        if (bytes.size() > 0xFFFF) RaiseTruncationError(ErrorText(), false);
        PutScalar(*this, buffer, static_cast<uint16_t>(bytes.size()));
        offset = 2;
      }
      // PutScalar has only made sure that the prefix fits, so prefix and data are checked together
      // here.
      if (buffer.size() < offset + bytes.size()) RaiseTruncationError(ErrorText(), false);
      std::memcpy(buffer.data() + offset, bytes.data(), bytes.size());
      break;
    }
    case CVN_TYPE_BOOLEAN:
      PutScalar(*this, buffer, static_cast<uint8_t>(GetRawBoolean() ? 1 : 0));
      break;
    case CVN_TYPE_SMALLINT:
      PutScalar(*this, buffer, GetRawSmallInt());
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      PutScalar(*this, buffer, GetRawInteger());
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      PutScalar(*this, buffer, GetRawLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      PutScalar(*this, buffer, GetRawDouble());
      break;
    case CVN_TYPE_DECIMAL:
      PutScalar(*this, buffer, GetRawCurrency());
      break;
    default:  // BLOBs live outside the record buffer
      break;
  }
  return true;
}

void TCVNValue::LoadRaw(std::span<const uint8_t> buffer) {
  // An empty buffer stands for null. Any other buffer makes the value non-null, even if its bytes
  // are all zero.
  SetNull(buffer.empty());
  if (GetNull()) return;
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      // A zero-terminated text; without a terminator the buffer's end ends it.
      if (FCharacterSet == csAnsi) {
        const auto* chars = reinterpret_cast<const char*>(buffer.data());
        // strnlen stops at the buffer's end, so text that fills the whole field without a
        // terminator is still read correctly.
        SetRawAnsiString(std::string_view(chars, strnlen(chars, buffer.size())));
      } else {
        std::u16string text;
        // Takes whole 2-byte units only: a buffer of 5 bytes yields at most 2 units and the odd
        // last byte is ignored. Each unit is copied out because the buffer need not be aligned for
        // char16_t.
        for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
          char16_t unit;
          std::memcpy(&unit, buffer.data() + i, 2);
          if (unit == 0) break;
          text.push_back(unit);
        }
        SetRawString(text);
      }
      break;
    case CVN_TYPE_BYTE: {
      size_t offset = 0;
      size_t count = 0;
      if (FSubType == CVN_SUBTYPE_NONE) {
        count = GetScalar<uint16_t>(*this, buffer);
        offset = 2;
      } else {
        // Without a prefix the value's present length says how many bytes to take. A negative
        // length is raised to 0 first, since the cast to size_t would turn it into a huge count.
        count = static_cast<size_t>(std::max(GetLength(), 0));
      }
      // The count may come from the buffer itself, so it is compared with the real size before
      // subspan, which does not check its range. A prefix of 10 in a buffer of 8 bytes raises, as
      // 12 would be needed.
      if (buffer.size() < offset + count) RaiseConversionError(u"", false);
      SetRawBytes(buffer.subspan(offset, count));
      break;
    }
    case CVN_TYPE_BOOLEAN:
      // SaveRaw writes 1 for true, but any non-zero byte is read as true.
      SetRawBoolean(GetScalar<uint8_t>(*this, buffer) != 0);
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(GetScalar<int16_t>(*this, buffer));
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      SetRawInteger(GetScalar<int32_t>(*this, buffer));
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      SetRawLargeInt(GetScalar<int64_t>(*this, buffer));
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(GetScalar<double>(*this, buffer));
      break;
    case CVN_TYPE_DECIMAL:
      SetRawCurrency(RoundToValueScale(*this, GetScalar<int64_t>(*this, buffer)));
      break;
    default:
      break;
  }
}

}  // namespace cvn
