/*
 * Gives access to the key entries of an index page, and to key lists held outside a page. A key
 * object is a cursor: Position turns a key index and a row index into two page offsets, and the
 * column values, row count, row ID and number are then read and written at those offsets in the
 * page's own memory. A page has to be set before an entry is touched, and moving the key changes
 * what its existing value objects read. Contained lists own their values, so that a key can be
 * built or kept without a page, and share the index's collation and sort direction.
 */
#include "engine/storage/indexes/cvnindexkey.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/storage/indexes/cvnindexpage.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

namespace {
constexpr int32_t kNumberSize = 4;    // Number of a unique entry
constexpr int32_t kRowCountSize = 2;  // RowCount of a non-unique entry
// RowID lies at offset 0 and Number at offset 4, the +4 used by Number and SetNumber.
constexpr int32_t kRowEntrySize = 8;  // RowID and Number

// Entries are packed without padding, so an integer may start at an odd address (a column after a
// 4-byte one has its slot at offset 5); memcpy reads it without needing alignment.
int32_t ReadInt(const uint8_t* at) noexcept {
  int32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
void WriteInt(uint8_t* at, int32_t value) noexcept { std::memcpy(at, &value, 4); }

// The index column a key value stands for (a text index: its first column).
const TCVNIndexColumn* IndexColumnAt(const TCVNIndex& index, int32_t position) {
  const TCVNIndexColumns& columns = index.IndexColumns();
  if (index.IsTextIndex()) position = 0;
  // A position outside the list gives null. The value constructor turns that into an exception,
  // while the collation and direction lookups fall back on 0 and ascending.
  return position >= 0 && position < columns.Count() ? &columns.GetIndexColumn(position) : nullptr;
}

// How a key column compares, from its type and slot: scalar reads need the
// whole scalar in the slot, as the value reads it.
TCVNKeyColumnPlan PlanOf(const TCVNIndexKeyValue& value, int32_t collation, bool descending) {
  TCVNKeyColumnPlan plan;
  plan.DataType = value.DataType();
  plan.Offset = value.KeyOffset();
  plan.Shape = value.SlotShape();
  plan.Collation = collation;
  plan.CodePage = value.CodePage();
  plan.Descending = descending;
  const int32_t size = value.ColumnSize();
  // A slot smaller than the scalar is planned as General, because a direct read would run into the
  // bytes after the slot. ReadScalar guards the same case by returning zero.
  auto scalar = [&](TCVNKeyColumnKind kind, int32_t bytes) {
    return size >= bytes ? kind : TCVNKeyColumnKind::General;
  };
  switch (plan.DataType) {
    case CVN_TYPE_CHAR:
      plan.Kind =
          value.CharacterSet() == csUnicode ? TCVNKeyColumnKind::UnicodeText : TCVNKeyColumnKind::AnsiText;
      break;
    case CVN_TYPE_BOOLEAN:
      plan.Kind = scalar(TCVNKeyColumnKind::Boolean, 1);
      break;
    case CVN_TYPE_SMALLINT:
      plan.Kind = scalar(TCVNKeyColumnKind::SmallInt, 2);
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      plan.Kind = scalar(TCVNKeyColumnKind::Integer, 4);
      break;
    // Decimals join the 64-bit integers: GetRawCurrency also reads the slot as a plain int64.
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
    case CVN_TYPE_DECIMAL:
      plan.Kind = scalar(TCVNKeyColumnKind::LargeInt, 8);
      break;
    case CVN_TYPE_FLOAT:
      plan.Kind = scalar(TCVNKeyColumnKind::Double, 8);
      break;
    default:
      plan.Kind = TCVNKeyColumnKind::General;
      break;
  }
  return plan;
}

// An empty text counts as ASCII too, which is why Assign tests for emptiness separately.
bool IsAscii(std::string_view text) noexcept {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The values a key of the index has: one per index column, one for a text index.
int32_t KeyValueCount(const TCVNIndex& index) {
  // The min leaves a text index without columns at 0 values, so the constructors do not ask for a
  // column that does not exist.
  return index.IsTextIndex() ? std::min(index.IndexColumns().Count(), 1) : index.IndexColumns().Count();
}
}  // namespace

// The distance from one key entry to the next: with a KeySize of 5 it is 9 bytes for a unique
// index (Number follows the slots) and 7 for a non-unique one (RowCount follows them).
int32_t IndexKeyStreamSize(const TCVNIndex& index) noexcept {
  return index.IndexColumns().KeySize() + (index.UniqueKeys() ? kNumberSize : kRowCountSize);
}

// A unique index has no row entries, since its key entry already carries the row's number.
int32_t IndexRowStreamSize(const TCVNIndex& index) noexcept { return index.UniqueKeys() ? 0 : kRowEntrySize; }

// ---- TCVNIndexKeyValue ----------------------------------------------------------------------

TCVNIndexKeyValue::TCVNIndexKeyValue(TCVNIndexKey& owner, int32_t keyPosition, int32_t keyOffset)
    : TCVNValue(owner.CharacterSet()), FIndexKey(owner), FKeyPosition(keyPosition), FKeyOffset(keyOffset) {
  const TCVNIndex& index = owner.OwnerIndex();
  const TCVNIndexColumn* indexColumn = IndexColumnAt(index, keyPosition);
  FColumn = indexColumn ? indexColumn->SourceColumn() : nullptr;
  // Without a source column there is no type or size to lay the slot out by, so construction stops
  // here.
  if (!FColumn) throw std::logic_error("index key column without a source column");
  const int32_t charSize = CharacterSetCharSize(owner.CharacterSet());
  if (index.IsTextIndex()) {
    StoreDataType(CVN_TYPE_CHAR);
    StoreSubType(CVN_SUBTYPE_NONE);
    FColumnLength = index.TextWordLength();
    // A word's size comes from the index and not from the source column: 20 characters of 2 bytes
    // give 42 bytes, and the null byte in front makes a slot of 43.
    FColumnSize = FColumnLength * charSize + 2;
  } else {
    StoreDataType(FColumn->DataType());
    StoreSubType(FColumn->SubType());
    StoreScale(FColumn->Scale());
    FColumnLength = FColumn->Length();
    FColumnSize = FColumn->Size();
  }
  StoreCollation(indexColumn->Collation());
  // Has to come after the type, subtype and length are stored above, as it copies them; later slot
  // reads and writes of text go by this shape.
  FShape = {DataType(), SubType(), FColumnLength, charSize};
}

// Worked out anew on each call from the key's current offset, so one value object serves whichever
// entry the key stands on. A pointer kept from before a move still points at the former entry.
uint8_t* TCVNIndexKeyValue::Slot() const {
  // FFilePage is the same page under its exact final class, which spares the virtual calls of the
  // general path below.
  if (FIndexKey.FFilePage != nullptr)
    return FIndexKey.FFilePage->KeyPageMemory() + FIndexKey.FPageOffset + FKeyOffset;
  TCVNIndexKeyPage* page = FIndexKey.IndexPage();
  if (!page) throw std::logic_error("index key read without a page");
  return page->KeyPageMemory() + FIndexKey.FPageOffset + FKeyOffset;
}

template <typename T>
T TCVNIndexKeyValue::ReadScalar() const {
  // A slot too small for T reads as zero, as the bytes past it belong to the next column or to the
  // entry's trailing count or number.
  if (FColumnSize < static_cast<int32_t>(sizeof(T))) return T{};
  return ReadSlotScalar<T>(Slot());
}

template <typename T>
void TCVNIndexKeyValue::WriteScalar(T value) {
  // The write is dropped when T does not fit, since it would otherwise overwrite the next slot's
  // null byte.
  if (FColumnSize >= static_cast<int32_t>(sizeof(T))) WriteSlotScalar<T>(Slot(), value);
}

// Tries the cheap copies first: number bytes straight from a row's slot, then text of the same
// character set, and last the general assignment of the base class. A case that a shortcut cannot
// serve falls through to the next one.
void TCVNIndexKeyValue::Assign(const TCVNValue& fromValue) {
  // A number of a row's slot, of this key's type and size (a key built from
  // a row being stored): its slot's bytes are the key's.
  if (typeid(fromValue) == typeid(TCVNStaticRowValue) && fromValue.DataType() == DataType() &&
      fromValue.SubType() == SubType() && SlotNumberSize(DataType()) == FColumnSize) {
    if (const uint8_t* from = static_cast<const TCVNStaticRowValue&>(fromValue).NumberSlot()) {
      if (SlotNull(from)) {
        SetNull(true);
      } else {
        // The first byte of a slot is its null flag and the value follows at +1, so an integer
        // copies 4 bytes from offset 1 to offset 1.
        uint8_t* to = Slot();
        SetSlotNull(to, false);
        std::memcpy(to + 1, from + 1, static_cast<size_t>(FColumnSize));
      }
      return;
    }
  }
  // Assigning a value to itself is kept out because the text view could lie in the very slot being
  // written; null texts are left to the base class.
  if (DataType() == CVN_TYPE_CHAR && fromValue.DataType() == CVN_TYPE_CHAR &&
      CharacterSet() == fromValue.CharacterSet() && &fromValue != this && !fromValue.GetNull()) {
    // An empty view may stand for text held elsewhere: that goes the long way.
    if (CharacterSet() == csUnicode) {
      const std::u16string_view text = fromValue.GetRawUnicodeBuffer();
      if (!text.empty()) {
        SetNull(false);
        SetRawString(text);
        return;
      }
    } else if (CodePage() == fromValue.CodePage()) {
      // ANSI text is copied directly when the code pages agree and all its bytes are below 0x80;
      // other text takes the general path.
      const std::string_view text = fromValue.GetRawAnsiBuffer();
      if (!text.empty() && IsAscii(text)) {
        SetNull(false);
        SetRawAnsiString(text);
        return;
      }
    }
  }
  TCVNValue::Assign(fromValue);
}

bool TCVNIndexKeyValue::GetNull() const { return SlotNull(Slot()); }
void TCVNIndexKeyValue::SetNullFlag(bool value) { SetSlotNull(Slot(), value); }

// Counted in units of the shape, not bytes: a Unicode text of 10 bytes has length 5. Types other
// than text and bytes give 0.
int32_t TCVNIndexKeyValue::GetLength() const {
  if (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BYTE) return 0;
  return SlotUnitCount(Slot(), FShape);
}

// The span points into the page, so it is good only while the page is held and the entry stays
// where it is; GetRawBytes makes a copy.
std::span<const uint8_t> TCVNIndexKeyValue::GetRawBuffer() const {
  if (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BYTE) return {};
  const uint8_t* slot = Slot();
  return {SlotUnits(slot, FShape), static_cast<size_t>(SlotByteCount(slot, FShape))};
}

TCVNBytes TCVNIndexKeyValue::GetRawBytes() const {
  const std::span<const uint8_t> bytes = GetRawBuffer();
  return TCVNBytes(bytes.begin(), bytes.end());
}

// Does not convert: a Unicode key gives an empty view here, and GetRawAnsiString is the one that
// translates.
std::string_view TCVNIndexKeyValue::GetRawAnsiBuffer() const {
  if (CharacterSet() != csAnsi || DataType() != CVN_TYPE_CHAR) return {};
  const std::span<const uint8_t> bytes = GetRawBuffer();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::u16string_view TCVNIndexKeyValue::GetRawUnicodeBuffer() const {
  if (CharacterSet() != csUnicode || DataType() != CVN_TYPE_CHAR) return {};
  const std::span<const uint8_t> bytes = GetRawBuffer();
  // The byte count is halved to get characters. FUnicodeCopy is one buffer per value and is handed
  // to each call, so a view should be used before the next one is taken.
  return UnicodeView(bytes.data(), bytes.size() / 2, FUnicodeCopy);
}

std::u16string TCVNIndexKeyValue::GetRawString() const {
  if (DataType() != CVN_TYPE_CHAR) return {};
  if (CharacterSet() == csUnicode) return std::u16string(GetRawUnicodeBuffer());
  return AnsiToUnicode(GetRawAnsiBuffer(), CodePage());
}

std::string TCVNIndexKeyValue::GetRawAnsiString() const {
  if (DataType() != CVN_TYPE_CHAR) return {};
  if (CharacterSet() == csAnsi) return std::string(GetRawAnsiBuffer());
  return UnicodeToAnsi(GetRawUnicodeBuffer(), CodePage());
}

// Any byte other than 0 reads as true, while SetRawBoolean writes just 0 or 1.
bool TCVNIndexKeyValue::GetRawBoolean() const { return ReadScalar<uint8_t>() != 0; }
int16_t TCVNIndexKeyValue::GetRawSmallInt() const { return ReadScalar<int16_t>(); }
int32_t TCVNIndexKeyValue::GetRawInteger() const { return ReadScalar<int32_t>(); }
int64_t TCVNIndexKeyValue::GetRawLargeInt() const { return ReadScalar<int64_t>(); }
int64_t TCVNIndexKeyValue::GetRawCurrency() const { return ReadScalar<int64_t>(); }
double TCVNIndexKeyValue::GetRawDouble() const { return ReadScalar<double>(); }

void TCVNIndexKeyValue::SetRawString(std::u16string_view value) {
  if (DataType() == CVN_TYPE_BYTE) {
    // A byte column of a Unicode key takes the string's UTF-16 bytes as they are, so two
    // characters become 4 bytes; an ANSI key stores the text converted to its code page.
    if (CharacterSet() == csUnicode)
      SetRawBytes({reinterpret_cast<const uint8_t*>(value.data()), value.size() * 2});
    else
      SetRawAnsiString(UnicodeToAnsi(value, CodePage()));
    return;
  }
  if (DataType() != CVN_TYPE_CHAR) return;
  // Clamps before narrowing, as a size above INT32_MAX could turn into a negative count.
  const auto count = [](size_t size) { return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)); };
  if (CharacterSet() == csUnicode) {
    WriteSlotUnits(Slot(), FShape, value.data(), count(value.size()));
  } else {
    const std::string ansi = UnicodeToAnsi(value, CodePage());
    WriteSlotUnits(Slot(), FShape, ansi.data(), count(ansi.size()));
  }
}

// Sets the null flag and the text in one step. The direct path looks the slot up once; other types
// and ANSI keys go through the converting setter.
void TCVNIndexKeyValue::StoreUnicodeText(std::u16string_view value) {
  if (DataType() != CVN_TYPE_CHAR || CharacterSet() != csUnicode) {
    SetNull(false);
    SetRawString(value);
    return;
  }
  uint8_t* slot = Slot();
  SetSlotNull(slot, false);
  WriteSlotUnits(slot, FShape, value.data(), static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)));
}

// This method and SetRawString call each other, but the chain ends: SetRawString comes here only
// for an ANSI key, and this one goes back only for a Unicode key.
void TCVNIndexKeyValue::SetRawAnsiString(std::string_view value) {
  if (CharacterSet() == csUnicode) {
    SetRawString(AnsiToUnicode(value, CodePage()));
    return;
  }
  if (DataType() == CVN_TYPE_CHAR || DataType() == CVN_TYPE_BYTE)
    WriteSlotUnits(Slot(), FShape, value.data(),
                   static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)));
}

void TCVNIndexKeyValue::SetRawBytes(std::span<const uint8_t> value) {
  if (DataType() != CVN_TYPE_CHAR && DataType() != CVN_TYPE_BYTE) return;
  const auto unit = static_cast<size_t>(FShape.UnitSize());
  // The count is in whole units, so a trailing part is dropped: 7 bytes in 2-byte units write 3
  // units.
  WriteSlotUnits(Slot(), FShape, value.data(),
                 static_cast<int32_t>(std::min<size_t>(value.size() / unit, INT32_MAX)));
}

void TCVNIndexKeyValue::SetRawBoolean(bool value) { WriteScalar<uint8_t>(value ? 1 : 0); }
void TCVNIndexKeyValue::SetRawSmallInt(int16_t value) { WriteScalar(value); }
void TCVNIndexKeyValue::SetRawInteger(int32_t value) { WriteScalar(value); }
void TCVNIndexKeyValue::SetRawLargeInt(int64_t value) { WriteScalar(value); }
void TCVNIndexKeyValue::SetRawCurrency(int64_t value) { WriteScalar(value); }
void TCVNIndexKeyValue::SetRawDouble(double value) { WriteScalar(value); }

// ---- TCVNIndexKey ------------------------------------------------------------------------------

TCVNIndexKey::TCVNIndexKey(int32_t characterSetToUse, TCVNIndex& ownerIndex)
    : TCVNKeyValues(characterSetToUse),
      FOwnerIndex(ownerIndex),
      FUnique(ownerIndex.UniqueKeys()),
      FKeySize(ownerIndex.IndexColumns().KeySize()),
      FKeyStreamSize(IndexKeyStreamSize(ownerIndex)) {
  const int32_t count = KeyValueCount(ownerIndex);
  SetCapacity(count);
  for (int32_t i = 0; i < count; ++i) {
    // FKeyOffset is the running sum of the slots so far, each one null byte plus the column:
    // columns of 4 and 8 bytes lie at offsets 0 and 5, and the sum ends at 14.
    auto value = std::make_unique<TCVNIndexKeyValue>(*this, i, FKeyOffset);
    FKeyOffset += value->ColumnSize() + 1;
    // The plan reads the value, so it has to be added before the value is moved into the list;
    // both are filled in the same column order.
    FPlan.Add(PlanOf(*value, GetColumnCollation(i), GetColumnDescending(i)));
    Add(std::move(value));
  }
  FPlan.SetCharacterSet(characterSetToUse);
}

TCVNIndexKey::~TCVNIndexKey() = default;

void TCVNIndexKey::SetIndexPage(TCVNIndexKeyPage* page) {
  FIndexPage = page;
  // The exact class, told apart by the identity of its type description
  // (TCVNIndexPage is final).
  FFilePage = page != nullptr && &typeid(*page) == &typeid(TCVNIndexPage) ? static_cast<TCVNIndexPage*>(page)
                                                                          : nullptr;
  // Has to follow the two page pointers, because the offsets depend on the page's header size and
  // key count. Setting a page thus puts the key on the first entry again.
  Position(0, 0);
}

// Without a page the count is 0, so Last settles on position 0, 0 without reading an entry.
int32_t TCVNIndexKey::KeyCount() const {
  if (FFilePage != nullptr) return FFilePage->KeyCount();
  return FIndexPage ? FIndexPage->KeyPageKeyCount() : 0;
}

// Does no range check. The offsets are a snapshot: after the page's key count or the row count of
// an earlier key changes, the row offset is stale until the key is positioned again.
void TCVNIndexKey::Position(int32_t keyIndex, int32_t rowIndex) {
  FKeyIndex = keyIndex;
  FRowIndex = rowIndex;
  if (FFilePage != nullptr) {
    const int32_t header = FFilePage->KeyPageHeaderSize();
    FPageOffset = header + keyIndex * FKeyStreamSize;
    // The row entries of all keys follow the last key entry, in key order. With 3 keys of 7 bytes,
    // 2 rows before key 1 and row index 1, the offset is header + 21 + (2 + 1) x 8 = header + 45.
    FRowIDPageOffset = FUnique ? 0
                               : header + FFilePage->KeyCount() * FKeyStreamSize +
                                     (FFilePage->RowsBefore(keyIndex) + rowIndex) * kRowEntrySize;
    return;
  }
  if (!FIndexPage) {
    FPageOffset = 0;
    FRowIDPageOffset = 0;
    return;
  }
  // The same arithmetic through the virtual interface, for pages of other classes.
  const int32_t header = FIndexPage->KeyPageHeaderSize();
  FPageOffset = header + keyIndex * FKeyStreamSize;
  FRowIDPageOffset = FUnique ? 0
                             : header + KeyCount() * FKeyStreamSize +
                                   (FIndexPage->KeyPageRowsBefore(keyIndex) + rowIndex) * kRowEntrySize;
}

uint8_t* TCVNIndexKey::EntryMemory() const {
  if (FFilePage != nullptr) return FFilePage->KeyPageMemory() + FPageOffset;
  if (!FIndexPage) throw std::logic_error("index key used without a page");
  return FIndexPage->KeyPageMemory() + FPageOffset;
}

// Requires a non-unique index: for a unique one the row offset is 0 and this would point at the
// start of the page, so callers test FUnique first.
uint8_t* TCVNIndexKey::RowEntryMemory() const {
  if (FFilePage != nullptr) return FFilePage->KeyPageMemory() + FRowIDPageOffset;
  if (!FIndexPage) throw std::logic_error("index key used without a page");
  return FIndexPage->KeyPageMemory() + FRowIDPageOffset;
}

void TCVNIndexKey::First() { Position(0, 0); }

void TCVNIndexKey::Last() {
  const int32_t count = KeyCount();
  if (count <= 0) {
    First();
    return;
  }
  // LastRow reads the row count of the current entry, so the key has to stand on the last entry
  // before it is called.
  Position(count - 1, 0);
  LastRow();
}

// Visits the rows of a key before the next key: two keys with 2 and 1 rows give (0,0), (0,1),
// (1,0). At the end it returns false and the position stays.
bool TCVNIndexKey::Next() {
  if (!FUnique && FRowIndex + 1 < RowCount()) {
    Position(FKeyIndex, FRowIndex + 1);
    return true;
  }
  if (FKeyIndex + 1 >= KeyCount()) return false;
  Position(FKeyIndex + 1, 0);
  return true;
}

bool TCVNIndexKey::Prior() {
  if (!FUnique && FRowIndex > 0) {
    Position(FKeyIndex, FRowIndex - 1);
    return true;
  }
  if (FKeyIndex <= 0) return false;
  Position(FKeyIndex - 1, 0);
  // Going backwards, a key is entered at its last row, so Prior visits the rows in the reverse
  // order of Next.
  LastRow();
  return true;
}

void TCVNIndexKey::MoveTo(int32_t newKeyIndex) { Position(newKeyIndex, 0); }

void TCVNIndexKey::MoveToRow(int32_t newRowIndex) { Position(FKeyIndex, FUnique ? 0 : newRowIndex); }

// A key whose row count is 0 is left at row 0 instead of -1.
void TCVNIndexKey::LastRow() { MoveToRow(std::max(RowCount() - 1, 0)); }

// Copies the offsets without recomputing them, and does not take over the page. This is right only
// when both keys have the same entry layout and their pages agree on the positions, as two keys on
// one page do.
void TCVNIndexKey::MoveToKey(const TCVNIndexKey& keyToUse) {
  FKeyIndex = keyToUse.FKeyIndex;
  FRowIndex = keyToUse.FRowIndex;
  FPageOffset = keyToUse.FPageOffset;
  FRowIDPageOffset = keyToUse.FRowIDPageOffset;
}

// A unique entry has its number right after the column slots; otherwise the number belongs to the
// current row entry, so it changes with the row index.
int32_t TCVNIndexKey::Number() const {
  return FUnique ? ReadInt(EntryMemory() + FKeySize) : ReadInt(RowEntryMemory() + 4);
}

void TCVNIndexKey::SetNumber(int32_t value) {
  if (FUnique)
    WriteInt(EntryMemory() + FKeySize, value);
  else
    WriteInt(RowEntryMemory() + 4, value);
}

int32_t TCVNIndexKey::RowCount() const {
  if (FUnique) return 1;
  uint16_t count;
  std::memcpy(&count, EntryMemory() + FKeySize, 2);
  return count;
}

void TCVNIndexKey::SetRowCount(int32_t value) {
  if (FUnique) return;
  // The stored count has 16 bits, so it must stay within 0 to 65535. Only the count is written:
  // row entries are not moved, though the place of the later keys' rows follows from it.
  const auto count = static_cast<uint16_t>(value);
  std::memcpy(EntryMemory() + FKeySize, &count, 2);
}

void TCVNIndexKey::IncRowCount(int32_t incrementBy) { SetRowCount(RowCount() + incrementBy); }
void TCVNIndexKey::DecRowCount(int32_t incrementBy) { SetRowCount(RowCount() - incrementBy); }

// A unique index stores no row ID, so 0 is returned and SetRowID does nothing.
int32_t TCVNIndexKey::RowID() const { return FUnique ? 0 : ReadInt(RowEntryMemory()); }

void TCVNIndexKey::SetRowID(int32_t value) {
  if (!FUnique) WriteInt(RowEntryMemory(), value);
}

int32_t TCVNIndexKey::GetColumnCollation(int32_t index) const {
  const TCVNIndexColumn* column = IndexColumnAt(FOwnerIndex, index);
  return column ? column->Collation() : 0;
}

bool TCVNIndexKey::GetColumnDescending(int32_t index) const {
  const TCVNIndexColumn* column = IndexColumnAt(FOwnerIndex, index);
  return column && column->Descending();
}

// Binary search over the key's row entries, which must be in ascending RowID order. The result
// tells how the entry it stops on compares with the wanted ID: -1 lower, 1 higher, 0 equal. A
// unique key gives 0 without a search.
int32_t TCVNIndexKey::SearchRow(int32_t searchRowID) {
  if (FUnique) return 0;
  int32_t low = 0;
  int32_t high = RowCount() - 1;
  // A key without rows answers 1 and stays where it is, so an insert takes the current row index.
  if (high < 0) return 1;
  // The key's row entries lie side by side: probed in place, the key moved
  // once to the last probe.
  MoveToRow(0);
  const uint8_t* rows = RowEntryMemory();
  int32_t result = 1;
  int32_t middle = 0;
  // Rows 10, 20, 30 and a search for 25: 20 is lower, then 30 is higher, so it ends on row 2 with
  // 1. A search for 15 tries 20, then 10, and ends on row 0 with -1.
  while (low <= high) {
    middle = (low + high) / 2;
    const int32_t rowID = ReadInt(rows + static_cast<ptrdiff_t>(middle) * kRowEntrySize);
    if (rowID < searchRowID) {
      result = -1;
      low = middle + 1;
    } else if (rowID > searchRowID) {
      result = 1;
      high = middle - 1;
    } else {
      result = 0;
      break;
    }
  }
  MoveToRow(middle);
  return result;
}

// Leaves the key on the row index where the new entry belongs, or on the entry itself when the
// result is 0.
int32_t TCVNIndexKey::SearchRowForInsert(int32_t searchRowID) {
  // A new row's ID is mostly the highest yet: past the key's last row entry,
  // where the search below would end as well.
  if (!FUnique) {
    const int32_t count = RowCount();
    if (count > 0) {
      MoveToRow(count - 1);
      if (ReadInt(RowEntryMemory()) < searchRowID) {
        // One past the last row, an index that holds no entry of this key yet: it is a place to
        // insert at, not to read from.
        MoveToRow(count);
        return -1;
      }
    }
  }
  const int32_t result = SearchRow(searchRowID);
  // The search stopped on a lower entry, so the new one goes after it: for 15 among 10, 20, 30 it
  // stops on row 0 and this moves to row 1. After a higher entry the position already fits.
  if (result < 0) MoveToRow(FRowIndex + 1);
  return result;
}

// Sets the bits of the current row and the rows after it within this key, leaving the key on its
// last row, so that a following Next goes on to the next key.
void TCVNIndexKey::SetNextBitmapValue(TCVNSparseBitmap& bitmap) {
  for (;;) {
    const int32_t number = Number();
    // Numbers above the bitmap's bit count are skipped, not treated as an error.
    if (number <= bitmap.BitCount()) bitmap.SetBit(number);
    if (FUnique || FRowIndex + 1 >= RowCount()) return;
    MoveToRow(FRowIndex + 1);
  }
}

// The backward counterpart: runs from the current row down to row 0, from where Prior goes on to
// the previous key.
void TCVNIndexKey::SetPriorBitmapValue(TCVNSparseBitmap& bitmap) {
  for (;;) {
    const int32_t number = Number();
    if (number <= bitmap.BitCount()) bitmap.SetBit(number);
    if (FUnique || FRowIndex <= 0) return;
    MoveToRow(FRowIndex - 1);
  }
}

// A count above the key's own is cut to it; for a count of 0 this gives false, whereas AllNull
// gives true.
bool TCVNIndexKey::AnyNull(int32_t numKeyValues) const {
  const int32_t count = std::min(numKeyValues, Count());
  for (int32_t i = 0; i < count; ++i)
    if (Items(i)->GetNull()) return true;
  return false;
}

// Tests the null flags of an entry given by its bytes, so the key need not be moved to it. The
// cast relies on the constructor adding nothing but TCVNIndexKeyValue objects.
bool TCVNIndexKey::AnyNullIn(const uint8_t* keyBytes, int32_t numKeyValues) const {
  const int32_t count = std::min(numKeyValues, Count());
  for (int32_t i = 0; i < count; ++i)
    if (SlotNull(keyBytes + static_cast<const TCVNIndexKeyValue*>(Items(i))->KeyOffset())) return true;
  return false;
}

bool TCVNIndexKey::AllNull(int32_t numKeyValues) const {
  const int32_t count = std::min(numKeyValues, Count());
  for (int32_t i = 0; i < count; ++i)
    if (!Items(i)->GetNull()) return false;
  return true;
}

void TCVNIndexKey::Clear() {
  // FKeySize covers the column slots alone: the row count of a non-unique entry and the number are
  // left as they were.
  std::memset(EntryMemory(), 0, static_cast<size_t>(FKeySize));
  if (!FUnique) WriteInt(RowEntryMemory(), 0);
}

void TCVNIndexKey::Assign(const TCVNValues& fromValues) {
  // With fewer source values than columns, the remaining slots keep their old content; a caller
  // that needs them empty clears the key first.
  const int32_t count = std::min(Count(), fromValues.Count());
  for (int32_t i = 0; i < count; ++i) Items(i)->Assign(fromValues[i]);
  // A plain value list has no row ID, so the entry's own one then stays.
  if (const auto* keys = dynamic_cast<const TCVNKeyValues*>(&fromValues)) SetRowID(keys->RowID());
}

int32_t TCVNIndexKey::Compare(const TCVNValues& valuesToCompare, int32_t partialLength,
                              bool caseInsensitive) const {
  // An empty side makes the result -1 whichever side it is, so it says nothing about order.
  if (Count() == 0 || valuesToCompare.Count() == 0) return -1;
  return TCVNKeyValues::Compare(valuesToCompare, partialLength, caseInsensitive);
}

// ---- Key lists ------------------------------------------------------------------------------------

TCVNIndexKeyValues::TCVNIndexKeyValues(int32_t characterSetToUse, TCVNIndex& ownerIndex)
    : TCVNKeyValues(characterSetToUse), FOwnerIndex(ownerIndex) {}

// Uses the same lookup as the on-page key, text index rule included, so both kinds of key agree on
// how a column sorts.
int32_t TCVNIndexKeyValues::GetColumnCollation(int32_t index) const {
  const TCVNIndexColumn* column = IndexColumnAt(FOwnerIndex, index);
  return column ? column->Collation() : 0;
}

bool TCVNIndexKeyValues::GetColumnDescending(int32_t index) const {
  const TCVNIndexColumn* column = IndexColumnAt(FOwnerIndex, index);
  return column && column->Descending();
}

void TCVNIndexKeyValues::Clear() {
  TCVNValues::Clear();
  // Here the row ID is a field of the list and not page bytes, so clearing the values does not
  // reach it.
  FRowID = 0;
}

TCVNContainedIndexKeyValues::TCVNContainedIndexKeyValues(int32_t characterSetToUse, TCVNIndex& ownerIndex)
    : TCVNIndexKeyValues(characterSetToUse, ownerIndex) {
  // Makes one value for each key column up front, typed like the slots of an on-page key, so that
  // later assignments can reuse them.
  const int32_t count = KeyValueCount(ownerIndex);
  for (int32_t i = 0; i < count; ++i) {
    const TCVNIndexColumn& indexColumn = *IndexColumnAt(ownerIndex, i);
    const TCVNColumn& source = *indexColumn.SourceColumn();
    auto value = std::make_unique<TCVNContainedIndexKeyValue>(characterSetToUse);
    if (ownerIndex.IsTextIndex()) {
      value->SetDataType(CVN_TYPE_CHAR);
      value->SetLength(ownerIndex.TextWordLength());
    } else {
      value->SetDataType(source.DataType());
      value->SetSubType(source.SubType());
      value->SetLength(source.Length());
      value->SetScale(source.Scale());
    }
    value->SetCollation(indexColumn.Collation());
    // A source value longer than the column is then no reason for an error while a key is being
    // built.
    value->SetRaiseTruncationErrors(false);
    FHeld.Add(std::move(value));
  }
  // FHeld keeps all the values while the list itself shows a leading part of them, at first the
  // whole key.
  FHeld.Show(*this, FHeld.Count());
}

// Runs before the member FHeld is destroyed, so the list is emptied while the values it shows
// still exist.
TCVNContainedIndexKeyValues::~TCVNContainedIndexKeyValues() { DeleteAll(); }

void TCVNContainedIndexKeyValues::Assign(const TCVNValues& fromValues) {
  AssignValues(fromValues);
  if (const auto* keys = dynamic_cast<const TCVNKeyValues*>(&fromValues)) SetRowID(keys->RowID());
}

// Leaves the row ID alone, unlike Assign.
void TCVNContainedIndexKeyValues::AssignValues(const TCVNValues& fromValues) {
  // A key of the length shown already (the usual case) keeps the list.
  if (!FHeld.Shows(*this, fromValues.Count())) FHeld.Show(*this, fromValues.Count());
  // The list now has the source's length: 2 values given for a 3-column index leave a key of 2
  // values, whereas an on-page key keeps its full count.
  for (int32_t i = 0; i < Count(); ++i) FHeld[i].Assign(fromValues[i]);
}

}  // namespace cvn
