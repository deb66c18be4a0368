/*
 * Gives a row's columns their values. A static value reads and writes its slot in the row buffer;
 * a computed one evaluates the column's expression at the first read and keeps the result until a
 * change or a reset; an absent one only moves a stream past its bytes. Text, byte and BLOB values
 * also have a content stream, filled on demand: a write to it goes back to the slot, and a write
 * to a text or byte slot drops the loaded copy. Setters mark the value changed, and the mark
 * travels to the columns that refer to it and to the row.
 */
#include "engine/storage/rows/cvnrowvalue.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/foundation/value/cvnvalueconv.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

// ---- TCVNRowValue -------------------------------------------------------------------

TCVNRowValue::TCVNRowValue(TCVNRowValues& owner, TCVNColumn& column)
    : TCVNValue(owner.CharacterSet()), FRowValues(owner), FColumn(column) {
  StoreDataType(column.DataType());
  StoreSubType(column.SubType());
  StoreScale(column.Scale());
  StoreCollation(column.Collation());
  // Kept apart from the current collation, which may be replaced later, so that ResetCollation can
  // return to the column's own.
  FOriginalCollation = column.Collation();
}

void TCVNRowValue::ResetCollation() { StoreCollation(FOriginalCollation); }

// Errors about this value name it as a column, whatever subject the caller passed in.
void TCVNRowValue::GetErrorSubject(std::u16string_view, bool, std::u16string& typeWord,
                                   std::u16string& name) const {
  typeWord = u"column";
  name = FColumn.Name();
}

void TCVNRowValue::RaiseReadOnlyError() const {
  throw ECVNException(TCVNErrorTemplate::Value, {u"column", FColumn.Name(),
                                                 ErrorTemplateText(TCVNErrorTemplate::ReasonReadOnlyTarget)});
}

void TCVNRowValue::CheckReadOnly() const {
  if (FColumn.ReadOnly()) RaiseReadOnlyError();
}

TCVNMemoryStream* TCVNRowValue::GetBlobStream() { return nullptr; }

void TCVNRowValue::SetModified(bool value) {
  // Columns may refer to each other in a circle. The walk below comes back here through them, and
  // this flag ends it at the first value already being marked.
  if (FSettingModified) return;
  FSettingModified = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FSettingModified};
  // The previous state is kept on each call, so two marks in a row leave both flags true.
  FLastModified = FModified;
  FModified = value;
  // Clearing the mark stays with this value: neither the row nor the referring columns are told.
  if (!value) return;
  FRowValues.MarkValuesTouched();
  if (FColumn.HasReferencingColumns()) {
    TCVNSelectedColumns& users = FColumn.ReferencingColumns();
    for (int32_t i = 0; i < users.Count(); ++i) {
      const int32_t position = users.GetColumn(i).Position();
      // A referring column may have no value in this row, its position being negative or past the
      // last value; it is passed over.
      if (position >= 0 && position < FRowValues.Count()) FRowValues.Value(position).SetModified(true);
    }
  }
  FRowValues.MarkModified();
}

// The short way for a column no other refers to: it sets the same flags and tells the row the same
// as SetModified(true), without the guard and the walk. During a walk FSettingModified sends it to
// SetModified, which returns at once, so a store made meanwhile adds no second mark.
inline void TCVNRowValue::MarkChanged() {
  if (FSettingModified || FColumn.HasReferencingColumns()) {
    SetModified(true);
    return;
  }
  FLastModified = FModified;
  FModified = true;
  FRowValues.MarkModified();
  FRowValues.MarkValuesTouched();
}

void TCVNRowValue::TouchRow() noexcept { FRowValues.MarkValuesTouched(); }

void TCVNRowValue::Reset() {
  // Must come before the unload: UnloadBlobStream keeps the content of a BLOB that still counts as
  // modified, and the old row's content would stay with the next row.
  FModified = false;
  UnloadBlobStream();
}

// ---- TCVNStaticRowValueBlobMemoryStream -------------------------------------------------

TCVNStaticRowValueBlobMemoryStream::TCVNStaticRowValueBlobMemoryStream(TCVNStaticRowValue& rowValue,
                                                                       int32_t characterSet)
    : TCVNMemoryStream(characterSet), FRowValue(rowValue) {}

// A resize by a user of the stream is a change of the value and is passed on to the slot. Under
// the Loading flag the stream is only being filled from the stored value, and passing that on
// would mark an unchanged value as changed.
void TCVNStaticRowValueBlobMemoryStream::SetSize(int64_t value) {
  TCVNMemoryStream::SetSize(value);
  if (!FLoading) FRowValue.BlobStreamChanged();
}

int32_t TCVNStaticRowValueBlobMemoryStream::Write(const std::vector<uint8_t>& buffer, int32_t offset,
                                                  int32_t count) {
  const bool loading = FLoading;
  FLoading = true;  // the inner write may grow the stream: one notice is enough
  int32_t written = 0;
  {
    // Restored on a throw as well. The old state comes back rather than false, so a write made
    // inside a load stays silent after the inner write too.
    const TCVNFinally restore([this, loading] { FLoading = loading; });
    written = TCVNMemoryStream::Write(buffer, offset, count);
  }
  if (!FLoading && count > 0) FRowValue.BlobStreamChanged();
  return written;
}

int32_t TCVNStaticRowValueBlobMemoryStream::Write(const void* buffer, int32_t count) {
  const bool loading = FLoading;
  FLoading = true;
  int32_t written = 0;
  {
    const TCVNFinally restore([this, loading] { FLoading = loading; });
    written = TCVNMemoryStream::Write(buffer, count);
  }
  // The notice goes out once the bytes are in place, because BlobStreamChanged copies them from
  // the stream into a text or byte slot.
  if (!FLoading && count > 0) FRowValue.BlobStreamChanged();
  return written;
}

// ---- TCVNStaticRowValue ----------------------------------------------------------------

namespace {
// Sets a stream's Loading flag for a scope.
class TLoadingScope {
 public:
  explicit TLoadingScope(TCVNStaticRowValueBlobMemoryStream& stream)
      : FStream(stream), FOld(stream.Loading()) {
    stream.SetLoading(true);
  }
  // Puts back the state found, not false, so that one scope may lie within another.
  ~TLoadingScope() { FStream.SetLoading(FOld); }

 private:
  TCVNStaticRowValueBlobMemoryStream& FStream;
  bool FOld;
};
}  // namespace

TCVNStaticRowValue::TCVNStaticRowValue(TCVNRowValues& owner, TCVNColumn& column)
    : TCVNRowValue(owner, column) {
  SetStored();
  // Only these three types own a content stream; for the others the stream functions return
  // nullptr or do nothing, and LoadedBlobStream throws.
  const int32_t type = column.DataType();
  if (type == CVN_TYPE_CHAR || type == CVN_TYPE_BYTE || type == CVN_TYPE_BLOB)
    FBlobStream = std::make_unique<TCVNStaticRowValueBlobMemoryStream>(*this, owner.CharacterSet());
}

TCVNStaticRowValue::~TCVNStaticRowValue() = default;

// Worked out anew from the buffer's present memory at each call. A pointer kept from it is good
// only while the row's buffer stays where it is. The result points at the flag byte, with the
// value from the next byte on.
uint8_t* TCVNStaticRowValue::Slot() const {
  TCVNMemoryStream* buffer = RowValues().BufferStream();
  if (buffer == nullptr) throw std::logic_error("row value read before its row has a buffer");
  return buffer->Memory() + Column().RowOffset();
}

TCVNSlotShape TCVNStaticRowValue::Shape() const noexcept {
  return {DataType(), SubType(), Column().Length(), CharacterSetCharSize(CharacterSet())};
}

bool TCVNStaticRowValue::IsBlob() const noexcept { return DataType() == CVN_TYPE_BLOB; }

template <typename T>
T TCVNStaticRowValue::ReadScalar() const noexcept {
  // A scalar wider than the column's slot (a getter of another type) reads 0.
  if (Column().Size() < static_cast<int32_t>(sizeof(T))) return T{};
  const uint8_t* slot = Slot();
  // A NULL slot may still hold an old value's bytes; NULL reads as 0.
  if (SlotNull(slot)) return T{};
  return ReadSlotScalar<T>(slot);
}

// Writes the value bytes and leaves the flag byte alone, so a NULL slot stays NULL until
// SetNullFlag(false). A scalar wider than the slot is dropped without a mark: four bytes put into
// a two-byte SmallInt would run over the bytes behind it.
template <typename T>
void TCVNStaticRowValue::WriteScalar(T value) {
  if (Column().Size() < static_cast<int32_t>(sizeof(T))) return;
  WriteSlotScalar<T>(Slot(), value);
  MarkChanged();
}

bool TCVNStaticRowValue::GetNull() const { return SlotNull(Slot()); }

// Only the flag byte changes; the old value's bytes stay behind it, which is why the getters test
// the flag first. A BLOB keeps its loaded stream, since that stream is the content itself and not
// a copy of the slot.
void TCVNStaticRowValue::SetNullFlag(bool value) {
  SetSlotNull(Slot(), value);
  if (!IsBlob()) SlotChanged();
  MarkChanged();
}

void TCVNStaticRowValue::SetAsIntegerInPlace(int32_t value) {
  if (DataType() != CVN_TYPE_INTEGER) {
    SetAsInteger(value);
    return;
  }
  // SetNullFlag(false) then SetRawInteger, each marking the value changed.
  uint8_t* slot = Slot();
  SetSlotNull(slot, false);
  SlotChanged();
  MarkChanged();
  if (Column().Size() < static_cast<int32_t>(sizeof(int32_t))) return;
  WriteSlotScalar<int32_t>(slot, value);
  // The second mark is needed to end as the two separate calls do: the first leaves FLastModified
  // at the earlier state, this one makes it true.
  MarkChanged();
}

// For a BLOB this loads the whole content, to count its plain bytes; the size in the slot may be
// that of the compressed chain.
int32_t TCVNStaticRowValue::GetSize() const {
  if (IsBlob()) return static_cast<int32_t>(LoadedBlobStream().Size());
  return Column().Size();
}

int32_t TCVNStaticRowValue::GetLength() const {
  switch (DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      const uint8_t* slot = Slot();
      return SlotNull(slot) ? 0 : SlotUnitCount(slot, Shape());
    }
    case CVN_TYPE_BLOB: {
      const auto size = static_cast<int32_t>(LoadedBlobStream().Size());
      // Characters for a Unicode CLOB, two bytes each: 10 bytes give a length of 5. Other BLOBs
      // count bytes.
      return SubType() == CVN_SUBTYPE_CLOB && CharacterSet() == csUnicode ? size / 2 : size;
    }
    default:
      return 0;
  }
}

TCVNMemoryStream* TCVNStaticRowValue::GetRawStream() const {
  if (!HasBlobStream()) return nullptr;
  return &LoadedBlobStream();
}

std::u16string TCVNStaticRowValue::GetRawString() const {
  if (DataType() != CVN_TYPE_CHAR && !IsBlob()) return {};
  if (CharacterSet() == csUnicode) return std::u16string(GetRawUnicodeBuffer());
  return AnsiToUnicode(GetRawAnsiBuffer(), CodePage());
}

std::string TCVNStaticRowValue::GetRawAnsiString() const {
  if (DataType() != CVN_TYPE_CHAR && !IsBlob()) return {};
  if (CharacterSet() == csAnsi) return std::string(GetRawAnsiBuffer());
  return UnicodeToAnsi(GetRawUnicodeBuffer(), CodePage());
}

// A view without conversion, hence empty for a Unicode value; GetRawAnsiString converts instead.
// It points into the slot or the stream and ends with the next write to either.
std::string_view TCVNStaticRowValue::GetRawAnsiBuffer() const {
  if (CharacterSet() != csAnsi) return {};
  const std::span<const uint8_t> bytes =
      DataType() == CVN_TYPE_CHAR || IsBlob() ? GetRawBuffer() : std::span<const uint8_t>{};
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::u16string_view TCVNStaticRowValue::GetRawUnicodeBuffer() const {
  if (CharacterSet() != csUnicode || (DataType() != CVN_TYPE_CHAR && !IsBlob())) return {};
  const std::span<const uint8_t> bytes = GetRawBuffer();
  // The slot may sit at an odd address, and then the characters are copied to FUnicodeCopy, which
  // the next such call overwrites. A BLOB's odd last byte is left out: 7 bytes give 3 characters.
  return UnicodeView(bytes.data(), bytes.size() / 2, FUnicodeCopy);
}

// Returns a view, not a copy, which a later store into this value may change or move. Handing it
// back to a setter of the same value works: WriteSlotUnits allows overlap, and ReplaceBlobContent
// copies such bytes first.
std::span<const uint8_t> TCVNStaticRowValue::GetRawBuffer() const {
  switch (DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      // A NULL slot keeps the old value's characters; NULL reads as empty.
      const uint8_t* slot = Slot();
      if (SlotNull(slot)) return {};
      const TCVNSlotShape shape = Shape();
      return {SlotUnits(slot, shape), static_cast<size_t>(SlotByteCount(slot, shape))};
    }
    case CVN_TYPE_BLOB: {
      TCVNMemoryStream& stream = LoadedBlobStream();
      return {stream.Memory(), static_cast<size_t>(stream.Size())};
    }
    default:
      return {};
  }
}

TCVNBytes TCVNStaticRowValue::GetRawBytes() const {
  const std::span<const uint8_t> bytes = GetRawBuffer();
  return TCVNBytes(bytes.begin(), bytes.end());
}

// Any byte other than 0 reads as true, while the setter stores exactly 0 or 1.
bool TCVNStaticRowValue::GetRawBoolean() const { return ReadScalar<uint8_t>() != 0; }
int16_t TCVNStaticRowValue::GetRawSmallInt() const { return ReadScalar<int16_t>(); }
int32_t TCVNStaticRowValue::GetRawInteger() const { return ReadScalar<int32_t>(); }
int64_t TCVNStaticRowValue::GetRawLargeInt() const { return ReadScalar<int64_t>(); }
// The number comes as it is stored, multiplied by 10000: 1.25 is 12500 in the slot.
int64_t TCVNStaticRowValue::GetRawCurrency() const { return ReadScalar<int64_t>(); }
double TCVNStaticRowValue::GetRawDouble() const { return ReadScalar<double>(); }

void TCVNStaticRowValue::SetRawBoolean(bool value) { WriteScalar<uint8_t>(value ? 1 : 0); }
void TCVNStaticRowValue::SetRawSmallInt(int16_t value) { WriteScalar(value); }
void TCVNStaticRowValue::SetRawInteger(int32_t value) { WriteScalar(value); }
void TCVNStaticRowValue::SetRawLargeInt(int64_t value) { WriteScalar(value); }
void TCVNStaticRowValue::SetRawCurrency(int64_t value) { WriteScalar(value); }
void TCVNStaticRowValue::SetRawDouble(double value) { WriteScalar(value); }

// Count is in units: characters for Char, bytes for Byte. Only a counted slot can raise a
// truncation error, and only when the row asks for it; otherwise the units beyond the length are
// cut without notice. The check is made before the slot's value is written.
void TCVNStaticRowValue::StoreUnits(const void* units, int32_t count, bool isText) {
  const TCVNSlotShape shape = Shape();
  if (shape.IsCounted() && RowValues().RaiseTruncationErrors() && count > shape.Length) {
    // Text may lose trailing blanks beyond the length; bytes may lose nothing.
    int32_t kept = count;
    if (isText)
      kept = shape.CharSize == 1 ? TrimmedAnsiLength(static_cast<const char*>(units), count)
                                 : TrimmedWideLength(static_cast<const char16_t*>(units), count);
    // With length 5, "abcde" followed by two blanks has count 7 but trims to 5 and is stored cut;
    // "abcdef" stays at 6 and raises.
    if (kept > shape.Length) {
      const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(shape.UnitSize());
      std::u16string text;
      if (!isText)
        text = BytesToHexString({static_cast<const uint8_t*>(units), bytes});
      else if (shape.CharSize == 1)
        text = AnsiToUnicode(std::string_view(static_cast<const char*>(units), bytes), CodePage());
      else
        text.assign(static_cast<const char16_t*>(units), static_cast<size_t>(count));
      RaiseTruncationError(text, true);
    }
  }
  // The units may be a view of this very slot: the slot codec moves them safely.
  WriteSlotUnits(Slot(), shape, units, count);
  // After the write and not before it: the units may lie in the loaded stream, which this call
  // empties.
  SlotChanged();
  MarkChanged();
}

namespace {
// A count above the largest int32_t would turn negative in a plain cast and store nothing.
int32_t ClampCount(size_t count) { return static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)); }
}  // namespace

// Replaces the content in the stream only; the chain on file is written later, by SaveBlobStream.
// The NULL flag is left to the caller.
void TCVNStaticRowValue::ReplaceBlobContent(const void* data, int64_t size) {
  // Bytes taken from this value's own stream would move when it is resized.
  const auto* bytes = static_cast<const uint8_t*>(data);
  TCVNBytes copy;
  const uint8_t* memory = FBlobStream->Memory();
  if (size > 0 && memory != nullptr && bytes >= memory && bytes < memory + FBlobStream->Size()) {
    copy.assign(bytes, bytes + size);
    bytes = copy.data();
  }
  // Set without reading the stored chain, whose content is replaced whole. The slot keeps its
  // block number, which SaveBlobStream hands to the chain's writer.
  FBlobStreamLoaded = true;
  RowValues().MarkValuesTouched();
  {
    // Without this scope the resize would report a change before the new bytes are copied in.
    TLoadingScope loading(*FBlobStream);
    FBlobStream->SetSize(size);
    if (size > 0) std::memcpy(FBlobStream->Memory(), bytes, static_cast<size_t>(size));
    FBlobStream->SetPosition(0);
  }
  // The plain size in bytes stands here until SaveBlobStream puts the size given by the chain's
  // writer in its place.
  WriteSlotScalar<int32_t>(Slot(), static_cast<int32_t>(size), 4);
  MarkChanged();
}

// Text is brought to the value's character set first. Char then counts characters and BLOB counts
// bytes, so three UTF-16 units are a count of 3 for the one and a size of 6 for the other. Types
// without text ignore the call.
void TCVNStaticRowValue::SetRawString(std::u16string_view value) {
  switch (DataType()) {
    case CVN_TYPE_CHAR:
      if (CharacterSet() == csUnicode) {
        StoreUnits(value.data(), ClampCount(value.size()), true);
      } else {
        const std::string ansi = UnicodeToAnsi(value, CodePage());
        StoreUnits(ansi.data(), ClampCount(ansi.size()), true);
      }
      return;
    case CVN_TYPE_BYTE:
      // Text into a Byte value keeps the characters' bytes.
      if (CharacterSet() == csUnicode)
        SetRawBytes({reinterpret_cast<const uint8_t*>(value.data()), value.size() * 2});
      else
        SetRawAnsiString(UnicodeToAnsi(value, CodePage()));
      return;
    case CVN_TYPE_BLOB:
      if (CharacterSet() == csUnicode) {
        ReplaceBlobContent(value.data(), static_cast<int64_t>(value.size()) * 2);
      } else {
        const std::string ansi = UnicodeToAnsi(value, CodePage());
        ReplaceBlobContent(ansi.data(), static_cast<int64_t>(ansi.size()));
      }
      return;
    default:
      return;
  }
}

void TCVNStaticRowValue::SetRawAnsiString(std::string_view value) {
  // SetRawString sends only ANSI values here and this branch sends only Unicode values there, so
  // the two cannot call each other without end.
  if (CharacterSet() == csUnicode) {
    SetRawString(AnsiToUnicode(value, CodePage()));
    return;
  }
  switch (DataType()) {
    case CVN_TYPE_CHAR:
      StoreUnits(value.data(), ClampCount(value.size()), true);
      return;
    case CVN_TYPE_BYTE:
      SetRawBytes({reinterpret_cast<const uint8_t*>(value.data()), value.size()});
      return;
    case CVN_TYPE_BLOB:
      ReplaceBlobContent(value.data(), static_cast<int64_t>(value.size()));
      return;
    default:
      return;
  }
}

void TCVNStaticRowValue::SetRawBytes(std::span<const uint8_t> value) {
  switch (DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      const auto unit = static_cast<size_t>(Shape().UnitSize());
      if (DataType() == CVN_TYPE_CHAR && unit == 2 && reinterpret_cast<uintptr_t>(value.data()) % 2 != 0) {
        // Whole characters only; an odd byte is dropped.
        const TCVNBytes copy(value.begin(), value.end());
        StoreUnits(copy.data(), ClampCount(copy.size() / unit), false);
        return;
      }
      // Passed as bytes even for a Char column: when truncation errors are on, every unit beyond a
      // counted slot's length raises, trailing blanks included.
      StoreUnits(value.data(), ClampCount(value.size() / unit), false);
      return;
    }
    case CVN_TYPE_BLOB:
      ReplaceBlobContent(value.data(), static_cast<int64_t>(value.size()));
      return;
    default:
      return;
  }
}

// A count above 0 reads from the stream's present position; 0 or less takes the whole stream from
// its start.
void TCVNStaticRowValue::LoadRawFromStream(TCVNStream* stream, int32_t count) {
  count = std::max(count, 0);
  if (stream != nullptr && count == 0) {
    stream->SetPosition(0);
    count = static_cast<int32_t>(std::min<int64_t>(stream->Size(), std::numeric_limits<int32_t>::max()));
  }
  TCVNBytes bytes(static_cast<size_t>(count), 0);
  if (stream != nullptr && count > 0) {
    const int32_t read = stream->Read(bytes.data(), count);
    // A stream that ends early gives a shorter value, not one filled up with zeros; a failed read
    // with a negative result gives an empty one.
    bytes.resize(static_cast<size_t>(std::max(read, 0)));
  }
  SetRawBytes(bytes);
}

void TCVNStaticRowValue::Assign(const TCVNValue& fromValue) {
  TCVNValue::Assign(fromValue);
  // Marks the value whatever the base function stored. AssignContained and AssignSameSlot end with
  // the same mark.
  MarkChanged();
}

namespace {

// The types whose same-type Assign reads the source once and stores it:
// Char only between two Unicode values.
bool ReadAndStoreType(const TCVNValue& to, const TCVNValue& from) {
  // Equal storage is not enough: an Integer and a Date both hold four bytes, yet assigning one to
  // the other is left to the general conversion.
  if (to.DataType() != from.DataType()) return false;
  switch (to.DataType()) {
    case CVN_TYPE_CHAR:
      return to.CharacterSet() == csUnicode && from.CharacterSet() == csUnicode;
    case CVN_TYPE_BOOLEAN:
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return true;
    default:
      return false;
  }
}

// The content of from, not NULL, of one of ReadAndStoreType's types but
// Char, stored into to: each read and store by its own class's function,
// without the virtual call; a decimal rounded to to's scale.
template <typename TTo, typename TFrom>
void StoreReadNumber(TTo& to, const TFrom& from) {
  switch (to.DataType()) {
    case CVN_TYPE_BOOLEAN:
      to.TTo::SetRawBoolean(from.TFrom::GetRawBoolean());
      break;
    case CVN_TYPE_SMALLINT:
      to.TTo::SetRawSmallInt(from.TFrom::GetRawSmallInt());
      break;
    case CVN_TYPE_INTEGER:
    // Date and Time are stored as an Integer is, in four bytes, and Timestamp as a BigInt is, in
    // eight, so one pair of functions serves each group.
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
      to.TTo::SetRawInteger(from.TFrom::GetRawInteger());
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
      to.TTo::SetRawLargeInt(from.TFrom::GetRawLargeInt());
      break;
    case CVN_TYPE_FLOAT:
      to.TTo::SetRawDouble(from.TFrom::GetRawDouble());
      break;
    case CVN_TYPE_DECIMAL:
      // The source may carry more decimals than the target keeps: 1.2345 arrives as 12345 and
      // becomes 12300 at a scale of 2.
      to.TTo::SetRawCurrency(RoundToValueScale(to, from.TFrom::GetRawCurrency()));
      break;
    default:
      break;
  }
}

}  // namespace

bool TCVNStaticRowValue::AssignContained(const TCVNContainedValue& source) {
  const TCVNContainedValue* from = &source;
  // Nothing has been written yet, so after false the value is as it was and can be assigned in
  // another way.
  if (!ReadAndStoreType(*this, *from)) return false;
  // TCVNValue::Assign's steps: the NULL flag (a value made NULL cleared
  // first), then the content of a value that is not NULL. This class is
  // final, so its own calls go without the table.
  SetNull(from->TCVNContainedValue::GetNull());
  if (!GetNull()) {
    // The source's GetRawString is a copy of this text.
    if (DataType() == CVN_TYPE_CHAR)
      SetRawString(from->UnicodeText());
    else
      StoreReadNumber(*this, *from);
  }
  // As Assign ends.
  MarkChanged();
  return true;
}

// The way back from AssignContained, with the same limits on types. No mark is set, because the
// target belongs to no row and this value is only read.
bool TCVNStaticRowValue::AssignToContained(TCVNContainedValue& target) const {
  if (!ReadAndStoreType(target, *this)) return false;
  TCVNContainedValue& to = target;
  to.SetNull(GetNull());
  if (to.TCVNContainedValue::GetNull()) return true;
  // GetRawString would copy this text; the target stores it from the slot.
  if (DataType() == CVN_TYPE_CHAR)
    to.TCVNContainedValue::SetRawString(GetRawUnicodeBuffer());
  else
    StoreReadNumber(to, *this);
  return true;
}

// The address of the whole slot, flag byte first, so the caller has to test for NULL itself. It is
// nullptr for types whose value is not a plain copy of its bytes, and where the column's size
// differs from the type's.
const uint8_t* TCVNStaticRowValue::NumberSlot() const {
  const int32_t size = SlotNumberSize(DataType());
  return size > 0 && Column().Size() == size ? Slot() : nullptr;
}

// Both values must be Char, which AssignSameSlot checks before the call; only what decides the
// slot's layout is compared here. A different sub-type could mean a counted slot against a padded
// one, and a different length could cut the text or need other padding.
bool TCVNStaticRowValue::AssignSameText(const TCVNStaticRowValue& source) {
  // Unicode only: an ANSI value goes through UTF-16 and back, which turns a
  // byte its code page does not map into "?"; the copy would keep the byte.
  if (&source == this || source.SubType() != SubType() || source.CharacterSet() != csUnicode ||
      CharacterSet() != csUnicode || source.Column().Length() != Column().Length())
    return false;
  const uint8_t* from = source.Slot();
  if (SlotNull(from)) {
    SetNull(true);
  } else {
    // As SetRawString stores the units: the count (or padding) written by the
    // slot codec; the same length takes every unit, so nothing is cut.
    const TCVNSlotShape shape = Shape();
    uint8_t* to = Slot();
    SetSlotNull(to, false);
    WriteSlotUnits(to, shape, SlotUnits(from, shape), SlotUnitCount(from, shape));
    SlotChanged();
  }
  MarkChanged();
  return true;
}

// Copies between slots of the same layout without going through a value of the type. False means
// nothing was changed; that is the answer for Boolean, Byte and BLOB as well, whose size comes out
// as 0.
bool TCVNStaticRowValue::AssignSameSlot(const TCVNStaticRowValue& source) {
  if (DataType() == CVN_TYPE_CHAR) return source.DataType() == CVN_TYPE_CHAR && AssignSameText(source);
  const bool decimal = DataType() == CVN_TYPE_DECIMAL;
  // SlotNumberSize gives 0 for a decimal because it may need rounding, so its eight bytes are
  // named here.
  const int32_t size = decimal ? 8 : SlotNumberSize(DataType());
  if (size == 0 || &source == this || source.DataType() != DataType() || source.SubType() != SubType() ||
      source.Scale() != Scale() || source.Column().Size() != size || Column().Size() != size)
    return false;
  const uint8_t* from = source.Slot();
  if (SlotNull(from)) {
    SetNull(true);
  } else {
    // The loaded copy need not be dropped as in AssignSameText: the number types have no content
    // stream.
    uint8_t* to = Slot();
    SetSlotNull(to, false);
    // A decimal is stored at the target's scale, as Assign stores it.
    if (decimal)
      WriteSlotScalar<int64_t>(to, RoundToValueScale(*this, ReadSlotScalar<int64_t>(from)));
    else
      std::memcpy(to + 1, from + 1, static_cast<size_t>(size));
  }
  MarkChanged();
  return true;
}

// ---- BLOB content ------------------------------------------------------------------------

TCVNMemoryStream& TCVNStaticRowValue::LoadedBlobStream() const {
  if (!HasBlobStream()) throw std::logic_error("row value without a content stream");
  // The const getters may load because this fills a cache and leaves the slot as it is.
  if (!FBlobStreamLoaded) const_cast<TCVNStaticRowValue*>(this)->LoadBlobStream();
  return *FBlobStream;
}

// The stream may be written to; BlobStreamChanged then brings the slot up to date. It is rewound
// only when this call loads it, so a second call finds the position where the last use left it.
TCVNMemoryStream* TCVNStaticRowValue::GetBlobStream() {
  if (!HasBlobStream()) return nullptr;
  LoadBlobStream();
  return FBlobStream.get();
}

int32_t TCVNStaticRowValue::GetBlobBlockNumber() const { return IsBlob() ? SlotBlobBlockNumber(Slot()) : 0; }

// Neither this nor SetBlobSize marks the value changed: they say where the content lies, not what
// it is.
void TCVNStaticRowValue::SetBlobBlockNumber(int32_t value) {
  if (IsBlob()) WriteSlotScalar<int32_t>(Slot(), value);
}

int32_t TCVNStaticRowValue::GetBlobSize() const { return IsBlob() ? SlotBlobSize(Slot()) : 0; }

void TCVNStaticRowValue::SetBlobSize(int32_t value) {
  if (IsBlob()) WriteSlotScalar<int32_t>(Slot(), value, 4);
}

// Fills the stream from the chain for a BLOB and from the slot for text and bytes. NULL, or a BLOB
// reference without a block or size, leaves it empty.
void TCVNStaticRowValue::LoadBlobStream() {
  if (!HasBlobStream() || FBlobStreamLoaded) return;
  const uint8_t* slot = Slot();
  {
    TLoadingScope loading(*FBlobStream);
    FBlobStream->SetSize(0);
    if (!SlotNull(slot)) {
      if (IsBlob()) {
        const int32_t blockNumber = SlotBlobBlockNumber(slot);
        // The chain says how much it holds; a stored size is not trusted to
        // size the stream beforehand.
        if (blockNumber > 0 && SlotBlobSize(slot) > 0)
          RowValues().ReadBlobStream(blockNumber, *FBlobStream, Column().BlobCompression() > 0);
      } else {
        const TCVNSlotShape shape = Shape();
        // A fixed slot counts in full: a Char of length 10 holding "abc" loads ten characters,
        // seven of them blanks.
        const int32_t bytes = SlotByteCount(slot, shape);
        FBlobStream->SetSize(bytes);
        if (bytes > 0) std::memcpy(FBlobStream->Memory(), SlotUnits(slot, shape), static_cast<size_t>(bytes));
      }
    }
    FBlobStream->SetPosition(0);
  }
  // Set last, so that a chain whose read throws still counts as not loaded and is read again at
  // the next use.
  FBlobStreamLoaded = true;
  // Touched but not modified: the value now holds loaded content, yet nothing was changed that
  // would have to be saved.
  RowValues().MarkValuesTouched();
}

// Takes the next count bytes of the source as the content, without marking the value changed or
// writing the slot's block number, size or NULL flag.
void TCVNStaticRowValue::LoadBlobContent(TCVNMemoryStream& source, int32_t count) {
  if (!IsBlob() || count < 0 || count > source.Available())
    throw std::invalid_argument("BLOB content beyond its source or for a column that is no BLOB");
  TLoadingScope loading(*FBlobStream);
  FBlobStream->SetSize(count);
  if (count > 0) source.Read(FBlobStream->Memory(), count);
  FBlobStream->SetPosition(0);
  FBlobStreamLoaded = true;
  RowValues().MarkValuesTouched();
}

// Content that was never loaded or not changed is already in its chain and is not written again.
// The block number goes in as the present chain and comes back as the one to store.
void TCVNStaticRowValue::SaveBlobStream(int32_t rowVersion) {
  if (!IsBlob() || !FBlobStreamLoaded || !Modified()) return;
  uint8_t* slot = Slot();
  int32_t blockNumber = SlotBlobBlockNumber(slot);
  int32_t compressedSize = 0;
  RowValues().WriteBlobStream(rowVersion, blockNumber, compressedSize, Column().BlobCompression(),
                              *FBlobStream);
  // Fetched again because the pointer from before the write holds only if the row's buffer has not
  // moved.
  slot = Slot();
  WriteSlotScalar<int32_t>(slot, blockNumber);
  WriteSlotScalar<int32_t>(slot, compressedSize, 4);
}

void TCVNStaticRowValue::UnloadBlobStream() {
  if (!HasBlobStream() || !FBlobStreamLoaded) return;
  // A Char or Byte copy is only a cache of the slot (which a reset usually
  // follows onto another row); a BLOB's content is kept while it is changed
  // and for columns outside a catalog, whose content lives nowhere else.
  if (IsBlob() && (Modified() || Column().ID() <= 0)) return;
  FBlobStreamLoaded = false;
  EmptyBlobStream();
}

void TCVNStaticRowValue::EmptyBlobStream() {
  // A row filled again and again (a fill, a cursor's moves) writes one text
  // after another: a modest content's memory stays for the next.
  constexpr int32_t kKeptCapacity = 64 * 1024;
  // Emptying is no change of the value. Without the scope, SetSize(0) would run BlobStreamChanged,
  // which stores the emptied content in the slot and clears its NULL flag.
  TLoadingScope loading(*FBlobStream);
  if (FBlobStream->Capacity() <= kKeptCapacity)
    FBlobStream->EmptyKeepingMemory();
  else
    FBlobStream->SetSize(0);
}

// Follows the writes to a slot that may have a loaded copy. While the slot is being filled from
// the stream itself the copy is kept, since it is the source of that store.
void TCVNStaticRowValue::SlotChanged() {
  if (FStoringFromStream || !FBlobStreamLoaded) return;
  // The loaded copy of a Char or Byte slot no longer matches it.
  FBlobStreamLoaded = false;
  EmptyBlobStream();
}

// The way from the stream back to the slot, taken after a write or resize that is not part of a
// load. The stream now holds the valid content, so a later read must not load over it.
void TCVNStaticRowValue::BlobStreamChanged() {
  FBlobStreamLoaded = true;
  RowValues().MarkValuesTouched();
  if (IsBlob()) {
    WriteSlotScalar<int32_t>(Slot(), static_cast<int32_t>(FBlobStream->Size()), 4);
    // Any write makes the value present: a BLOB resized to 0 is empty, not NULL.
    SetNullFlag(false);
    return;
  }
  // Char and Byte: the slot takes the stream's bytes.
  FStoringFromStream = true;
  // Cleared at the end of the function, so it covers SetNullFlag as well, and also when StoreUnits
  // raises; left set, it would keep later slot writes from dropping an outdated copy.
  const TCVNFinally stored([this] { FStoringFromStream = false; });
  const TCVNSlotShape shape = Shape();
  // Whole units only: 7 bytes in a two-byte character set store 3 characters. The stream itself
  // keeps all 7.
  StoreUnits(FBlobStream->Memory(), static_cast<int32_t>(FBlobStream->Size() / shape.UnitSize()), false);
  SetNullFlag(false);
}

// ---- Computed values ------------------------------------------------------------------------

TCVNComputedRowValueExpr::TCVNComputedRowValueExpr(TCVNComputedRowValue& owner) : FRowValue(owner) {
  // The value works with an expression of its own, assigned from the column's.
  if (TCVNComputedColumnExpr* expr = owner.Column().ComputeExpr()) Assign(*expr, true);
}

// Reports the type name of the column's expression, so that this copy goes by the same name as the
// one it was made from.
TCVNString TCVNComputedRowValueExpr::GetTypeName() const {
  if (TCVNComputedColumnExpr* expr = FRowValue.Column().ComputeExpr()) return expr->TypeName();
  return TCVNExpr::GetTypeName();
}

TCVNComputedRowValue::TCVNComputedRowValue(TCVNRowValues& owner, TCVNColumn& column)
    : TCVNRowValue(owner, column) {
  FExpr = std::make_unique<TCVNComputedRowValueExpr>(*this);
  // Holds the result under the column's type, length, scale and collation, with truncation errors
  // switched off.
  FValue = std::make_unique<TCVNContainedRowExprValue>(owner.CharacterSet());
  FValue->SetDataType(column.DataType());
  FValue->SetSubType(column.SubType());
  FValue->SetLength(column.Length());
  FValue->SetScale(column.Scale());
  FValue->SetCollation(Collation());
  FValue->SetRaiseTruncationErrors(false);
  SetEvaluated(false);
}

TCVNComputedRowValue::~TCVNComputedRowValue() = default;

void TCVNComputedRowValue::SetEvaluated(bool value) const {
  // An expression that leads back to this very column asks for its value during the evaluation. It
  // gets what FValue holds at that moment instead of starting another round. A load is likewise
  // not disturbed by an evaluation.
  if (FEvaluating || FLoading) return;
  FEvaluating = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FEvaluating};
  // Only the step from not evaluated to evaluated does the work. If it throws, FEvaluated stays
  // false and the guard is released, so the next read tries again.
  if (value != FEvaluated && value) {
    RowValues().EvaluateColumn(FExpr->Tokens(), FValue.get());
    FBlobPositioned = false;
  }
  FEvaluated = value;
}

// This and the getters that follow bring the result up to date and then read it from FValue, so
// the first read after a change pays for the evaluation and later ones do not.
bool TCVNComputedRowValue::GetNull() const {
  SetEvaluated(true);
  return FValue->GetNull();
}
int32_t TCVNComputedRowValue::GetSize() const {
  SetEvaluated(true);
  return FValue->GetSize();
}
int32_t TCVNComputedRowValue::GetLength() const {
  SetEvaluated(true);
  return FValue->GetLength();
}
TCVNMemoryStream* TCVNComputedRowValue::GetRawStream() const {
  SetEvaluated(true);
  TCVNMemoryStream* stream = FValue->GetRawStream();
  // Rewound once for each evaluation, so a caller that fetches the stream several times can go on
  // reading where it stopped.
  if (!FBlobPositioned && stream != nullptr) {
    stream->SetPosition(0);
    FBlobPositioned = true;
  }
  return stream;
}
std::u16string TCVNComputedRowValue::GetRawString() const {
  SetEvaluated(true);
  return FValue->GetRawString();
}
std::string TCVNComputedRowValue::GetRawAnsiString() const {
  SetEvaluated(true);
  return FValue->GetRawAnsiString();
}
std::string_view TCVNComputedRowValue::GetRawAnsiBuffer() const {
  SetEvaluated(true);
  return FValue->GetRawAnsiBuffer();
}
std::u16string_view TCVNComputedRowValue::GetRawUnicodeBuffer() const {
  SetEvaluated(true);
  return FValue->GetRawUnicodeBuffer();
}
TCVNBytes TCVNComputedRowValue::GetRawBytes() const {
  SetEvaluated(true);
  return FValue->GetRawBytes();
}
std::span<const uint8_t> TCVNComputedRowValue::GetRawBuffer() const {
  SetEvaluated(true);
  return FValue->GetRawBuffer();
}
bool TCVNComputedRowValue::GetRawBoolean() const {
  SetEvaluated(true);
  return FValue->GetRawBoolean();
}
int16_t TCVNComputedRowValue::GetRawSmallInt() const {
  SetEvaluated(true);
  return FValue->GetRawSmallInt();
}
int32_t TCVNComputedRowValue::GetRawInteger() const {
  SetEvaluated(true);
  return FValue->GetRawInteger();
}
int64_t TCVNComputedRowValue::GetRawLargeInt() const {
  SetEvaluated(true);
  return FValue->GetRawLargeInt();
}
int64_t TCVNComputedRowValue::GetRawCurrency() const {
  SetEvaluated(true);
  return FValue->GetRawCurrency();
}
double TCVNComputedRowValue::GetRawDouble() const {
  SetEvaluated(true);
  return FValue->GetRawDouble();
}

// This and the setters that follow store only while Load runs, which fills the result through
// them. At other times the call is dropped without an error: the value comes from the expression.
void TCVNComputedRowValue::SetNullFlag(bool value) {
  if (FLoading) FValue->SetNullFlag(value);
}
void TCVNComputedRowValue::SetSize(int32_t value) {
  if (FLoading) FValue->SetSize(value);
}
void TCVNComputedRowValue::SetLength(int32_t value) {
  if (FLoading) FValue->SetLength(value);
}
void TCVNComputedRowValue::SetRawString(std::u16string_view value) {
  if (FLoading) FValue->SetRawString(value);
}
void TCVNComputedRowValue::SetRawAnsiString(std::string_view value) {
  if (FLoading) FValue->SetRawAnsiString(value);
}
void TCVNComputedRowValue::SetRawBytes(std::span<const uint8_t> value) {
  if (FLoading) FValue->SetRawBytes(value);
}
void TCVNComputedRowValue::LoadRawFromStream(TCVNStream* stream, int32_t count) {
  if (FLoading) FValue->LoadRawFromStream(stream, count);
}
void TCVNComputedRowValue::SetRawBoolean(bool value) {
  if (FLoading) FValue->SetRawBoolean(value);
}
void TCVNComputedRowValue::SetRawSmallInt(int16_t value) {
  if (FLoading) FValue->SetRawSmallInt(value);
}
void TCVNComputedRowValue::SetRawInteger(int32_t value) {
  if (FLoading) FValue->SetRawInteger(value);
}
void TCVNComputedRowValue::SetRawLargeInt(int64_t value) {
  if (FLoading) FValue->SetRawLargeInt(value);
}
void TCVNComputedRowValue::SetRawCurrency(int64_t value) {
  if (FLoading) FValue->SetRawCurrency(value);
}
void TCVNComputedRowValue::SetRawDouble(double value) {
  if (FLoading) FValue->SetRawDouble(value);
}

void TCVNComputedRowValue::Load(TCVNMemoryStream& stream) {
  FLoading = true;
  try {
    TCVNValue::Load(stream);
  } catch (...) {
    // Left set, the flag would stop evaluations for good and let ordinary assignments through to
    // the result.
    FLoading = false;
    throw;
  }
  // Set directly, since SetEvaluated does nothing during a load and would later evaluate over the
  // loaded result. That result stands until SetModified or Reset drops it.
  FEvaluated = true;
  FLoading = false;
}

TCVNMemoryStream* TCVNComputedRowValue::GetBlobStream() { return GetRawStream(); }

void TCVNComputedRowValue::SetModified(bool value) {
  // The result is dropped for true and false alike, and before the base function, which may return
  // early or pass the mark on to columns computed from this one.
  SetEvaluated(false);
  TCVNRowValue::SetModified(value);
}

void TCVNComputedRowValue::Reset() {
  // A result belongs to the row it was computed from and must not be read for the next one.
  SetEvaluated(false);
  TCVNRowValue::Reset();
}

// ---- Absent values --------------------------------------------------------------------------

void TCVNAbsentRowValue::LoadRawFromStream(TCVNStream* stream, int32_t count) {
  // Skips the bytes from the present position, so that the next value is read from its own start.
  if (stream != nullptr && count > 0) stream->Seek(count, orCurrent);
}

void TCVNAbsentRowValue::Load(TCVNMemoryStream& stream) {
  // The stored value is read into a temporary one and thrown away, which moves the stream past it.
  // The temporary takes the column's type, length and scale, so that it reads the bytes in the
  // form the column has.
  TCVNContainedValue dropped(CharacterSet());
  dropped.SetDataType(DataType());
  dropped.SetSubType(SubType());
  dropped.SetLength(Column().Length());
  dropped.SetScale(Scale());
  dropped.SetCollation(Collation());
  dropped.SetRaiseTruncationErrors(false);
  dropped.Load(stream);
}

}  // namespace cvn
