#pragma once
// Index keys. An index keeps one entry per row (per word, for a text index) in
// the pages of the table's index file. A key is the concatenation of the
// index columns' slots, each laid out exactly as the column's slot in a row
// buffer (cvnrowslot.h), KeySize bytes in all; a text index has one slot, a
// variable Char of TextWordLength characters. Entries (little-endian):
//
//   unique index       key bytes, Number i32                 (KeySize + 4)
//   non-unique index   key bytes, RowCount u16               (KeySize + 2)
//                      and in the page's row area RowCount row entries of
//                      RowID i32, Number i32, in ascending RowID
//
// Number is the row number in a leaf page and the child page's number in an
// internal page. A page holds its header, the key area (KeyCount entries),
// then (non-unique) the row area: the row entries of the first key, then of
// the second, and so on. These layouts are part of the index file.
//
// TCVNIndexKey reads and writes the entries of one page in place, as a
// cursor over its entries and row entries; TCVNIndexKeyValues and
// TCVNContainedIndexKeyValues are the key lists callers hand to an index.
// Keys compare column by column under the index column's collation and
// direction, NULL lowest. Keys and key lists belong to one navigator or table
// operation and are used by its thread only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/rows/cvnheldvalues.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

class TCVNColumn;
class TCVNIndexKey;
class TCVNIndexPage;

// What a key needs of the page it walks: the page's bytes and where its
// entries lie. The index page implements it.
class TCVNIndexKeyPage {
 public:
  virtual ~TCVNIndexKeyPage() = default;
  // The page's bytes (at least the used part).
  virtual uint8_t* KeyPageMemory() = 0;
  // Where the key area starts.
  virtual int32_t KeyPageHeaderSize() const = 0;
  virtual int32_t KeyPageKeyCount() const = 0;
  // Non-unique indexes: the row entries stored before those of entry
  // KeyIndex (0 .. KeyCount; at KeyCount the page's row count).
  virtual int32_t KeyPageRowsBefore(int32_t keyIndex) const = 0;
};

// A page of one entry over bytes held elsewhere (Memory): its key, and for a
// non-unique index its row count and row entry; a key over an entry outside
// any page of the file.
class TCVNIndexEntryPage final : public TCVNIndexKeyPage {
 public:
  uint8_t* Memory = nullptr;
  uint8_t* KeyPageMemory() override { return Memory; }
  int32_t KeyPageHeaderSize() const override { return 0; }
  int32_t KeyPageKeyCount() const override { return 1; }
  int32_t KeyPageRowsBefore(int32_t keyIndex) const override { return keyIndex; }
};

// Key stream sizes of an index: an entry (key and Number, or key and row
// count) and a row entry (0 for a unique index).
int32_t IndexKeyStreamSize(const TCVNIndex& index) noexcept;
int32_t IndexRowStreamSize(const TCVNIndex& index) noexcept;

// One column of a key inside a page, read and written in place.
class TCVNIndexKeyValue : public TCVNValue {
 public:
  // Typed like the index column's source column (a text index: variable Char
  // of the word length), with the index column's collation.
  TCVNIndexKeyValue(TCVNIndexKey& owner, int32_t keyPosition, int32_t keyOffset);

  TCVNIndexKey& IndexKey() const noexcept { return FIndexKey; }
  TCVNColumn* Column() const noexcept { return FColumn; }
  int32_t ColumnLength() const noexcept { return FColumnLength; }
  int32_t ColumnSize() const noexcept { return FColumnSize; }
  int32_t KeyPosition() const noexcept { return FKeyPosition; }
  int32_t KeyOffset() const noexcept { return FKeyOffset; }
  const TCVNSlotShape& SlotShape() const noexcept { return FShape; }

  // Text of the same character set and code page is copied as it is when it
  // is plain ASCII (what a round trip through UTF-16 would give); everything
  // else assigns as any value does.
  void Assign(const TCVNValue& fromValue) override;
  bool GetNull() const override;
  // Writes the flag; the page operation that stores the key marks the page.
  void SetNullFlag(bool value) override;
  int32_t GetSize() const override { return FColumnSize; }
  void SetSize(int32_t) override {}
  int32_t GetLength() const override;
  void SetLength(int32_t) override {}
  TCVNMemoryStream* GetRawStream() const override { return nullptr; }
  std::u16string GetRawString() const override;
  std::string GetRawAnsiString() const override;
  std::string_view GetRawAnsiBuffer() const override;
  std::u16string_view GetRawUnicodeBuffer() const override;
  TCVNBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  // Variable Char and Byte keep min(ColumnLength, length) units without an
  // error; fixed ones exactly ColumnLength. Text goes through the code page of
  // the value's collation.
  void SetRawString(std::u16string_view value) override;
  // SetNull(false) and SetRawString(value) of a UTF-16 text column, without
  // the value's layers (an insert stores many keys).
  void StoreUnicodeText(std::u16string_view value);
  void SetRawAnsiString(std::string_view value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void LoadRawFromStream(TCVNStream*, int32_t) override {}
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;

 private:
  uint8_t* Slot() const;
  TCVNSlotShape Shape() const noexcept { return FShape; }
  template <typename T>
  T ReadScalar() const;
  template <typename T>
  void WriteScalar(T value);

  TCVNIndexKey& FIndexKey;
  int32_t FKeyPosition;
  int32_t FKeyOffset;
  TCVNColumn* FColumn;
  int32_t FColumnLength;
  int32_t FColumnSize;
  TCVNSlotShape FShape;
  // Unicode text at an odd offset is copied here to be read as char16_t.
  mutable std::u16string FUnicodeCopy;
};

// A cursor over the entries of one index page: the current entry (KeyIndex)
// and, for a non-unique index, its current row entry (RowIndex). Its values
// are the current entry's key columns; a unique index counts each entry as
// one row with RowID 0.
class TCVNIndexKey : public TCVNKeyValues {
 public:
  // One value per index column, on no page. Requires: ownerIndex outlives the key.
  TCVNIndexKey(int32_t characterSetToUse, TCVNIndex& ownerIndex);
  ~TCVNIndexKey() override;

  TCVNIndex& OwnerIndex() const noexcept { return FOwnerIndex; }
  bool Unique() const noexcept { return FUnique; }
  int32_t KeySize() const noexcept { return FKeySize; }
  TCVNIndexKeyPage* IndexPage() const noexcept { return FIndexPage; }
  // Points the key at a page (null: none), on its first entry.
  void SetIndexPage(TCVNIndexKeyPage* page);
  int32_t KeyIndex() const noexcept { return FKeyIndex; }
  int32_t RowIndex() const noexcept { return FRowIndex; }
  // Where the current entry starts in the page.
  int32_t PageOffset() const noexcept { return FPageOffset; }

  // ---- Positioning (Requires: a page) ------------------------------------------
  // Entry 0, row 0 (an empty page: the same, with no row entry).
  void First();
  // The last entry and its last row (an empty page: as First).
  void Last();
  // The next row entry of the key, else the first of the next key; false at
  // the end of the page (the position stays).
  bool Next();
  // The previous row entry, else the last of the previous key; false at the start.
  bool Prior();
  void MoveTo(int32_t newKeyIndex);
  void MoveToRow(int32_t newRowIndex);
  void FirstRow() { MoveToRow(0); }
  void LastRow();
  // Takes over the position of another key on the same page.
  void MoveToKey(const TCVNIndexKey& keyToUse);
  // Moves on (forward) or back over the row entries for whose row number
  // pass answers true, as Next or Prior would one by one: stops on the first
  // entry pass answers false for, or on the page's last (first) entry.
  // Requires: a page with entries.
  template <typename TPass>
  void PassRows(bool forward, TPass&& pass);

  // ---- The current entry ---------------------------------------------------------
  int32_t Number() const;
  void SetNumber(int32_t value);
  // 1 for a unique index (writes ignored).
  int32_t RowCount() const;
  void SetRowCount(int32_t value);
  void IncRowCount(int32_t incrementBy);
  void DecRowCount(int32_t incrementBy);
  // The current row entry's row ID (0 and writes ignored for a unique index).
  int32_t RowID() const override;
  void SetRowID(int32_t value) override;
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;

  // Binary search of the current key's row entries by row ID: -1, 0 or 1, the
  // last probe's row ID against searchRowID (1 for a key without rows), the
  // position on the last probe; 0 for a unique index.
  int32_t SearchRow(int32_t searchRowID);
  // The same, but a final -1 moves one row on, to the insertion point.
  int32_t SearchRowForInsert(int32_t searchRowID);
  // Sets the Number of every row entry from the current one to the key's last
  // (numbers above the bitmap's BitCount skipped), ending on the last;
  // SetPriorBitmapValue the same back to the key's first.
  void SetNextBitmapValue(TCVNSparseBitmap& bitmap);
  void SetPriorBitmapValue(TCVNSparseBitmap& bitmap);
  bool AnyNull(int32_t numKeyValues) const;
  bool AllNull(int32_t numKeyValues) const;
  // AnyNull of an entry's key whose KeySize bytes were copied out of its
  // page (keyBytes), read there instead of at the current entry.
  bool AnyNullIn(const uint8_t* keyBytes, int32_t numKeyValues) const;
  // Zero-fills the current entry's key bytes and (non-unique) its row ID.
  // (Hides the value-list Clear.)
  void Clear();
  // The values into the page, value by value, and the row ID of a key list.
  void Assign(const TCVNValues& fromValues) override;
  // Against search values: -1 when this key is lower, 0 equal, 1 higher,
  // column by column under each index column's collation and direction (the
  // last search value with partialLength, texts with caseInsensitive); no
  // search values at all compare as -1.
  int32_t Compare(const TCVNValues& valuesToCompare, int32_t partialLength = 0,
                  bool caseInsensitive = false) const override;

  // How the key's columns compare, decided once for the index.
  const TCVNIndexKeyPlan& Plan() const noexcept { return FPlan; }

  // The page bytes of the current entry and row entry (for the page's use).
  uint8_t* EntryMemory() const;
  uint8_t* RowEntryMemory() const;

 private:
  friend class TCVNIndexKeyValue;
  void Position(int32_t keyIndex, int32_t rowIndex);
  int32_t KeyCount() const;

  TCVNIndex& FOwnerIndex;
  bool FUnique;
  int32_t FKeySize;
  int32_t FKeyStreamSize;
  TCVNIndexKeyPage* FIndexPage = nullptr;
  // FIndexPage when it is a page of the file (the common case), whose
  // layout is then read without the interface's calls; else null.
  TCVNIndexPage* FFilePage = nullptr;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  int32_t FPageOffset = 0;
  int32_t FKeyOffset = 0;
  int32_t FRowIDPageOffset = 0;
  TCVNIndexKeyPlan FPlan;
};

// The key of a row as a caller hands it to an index: borrowed values and the
// row's ID.
class TCVNIndexKeyValues : public TCVNKeyValues {
 public:
  TCVNIndexKeyValues(int32_t characterSetToUse, TCVNIndex& ownerIndex);

  TCVNIndex& OwnerIndex() const noexcept { return FOwnerIndex; }
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;
  int32_t RowID() const override { return FRowID; }
  void SetRowID(int32_t value) override { FRowID = value; }
  // NULL values and row ID 0. (Hides the value-list Clear.)
  void Clear();

 private:
  TCVNIndex& FOwnerIndex;
  int32_t FRowID = 0;
};

// A value of a contained key; it honours its defined length.
class TCVNContainedIndexKeyValue : public TCVNContainedValue {
 public:
  explicit TCVNContainedIndexKeyValue(int32_t characterSet) : TCVNContainedValue(characterSet, true) {}
  bool DefaultUseDefinedLength() const override { return true; }
};

// A key kept between page visits (ranges, restricted keys) in values of its
// own, one per index column typed like the source column (a text index: Char
// of the word length), with the index column's collation and without
// truncation errors. It may hold fewer values than the index has columns (a
// partial key).
class TCVNContainedIndexKeyValues : public TCVNIndexKeyValues {
 public:
  TCVNContainedIndexKeyValues(int32_t characterSetToUse, TCVNIndex& ownerIndex);
  ~TCVNContainedIndexKeyValues() override;

  // Holds as many values as fromValues has (at most one per index column),
  // assigned from them, and the row ID of a key list.
  void Assign(const TCVNValues& fromValues) override;
  // The values alone, the row ID left as it is: for a caller that sets it
  // itself (Assign asks the values' type for theirs).
  void AssignValues(const TCVNValues& fromValues);

 private:
  TCVNHeldValues FHeld;
};

template <typename TPass>
void TCVNIndexKey::PassRows(bool forward, TPass&& pass) {
  if (!FUnique || !FIndexPage) {
    while (pass(Number()) && (forward ? Next() : Prior())) {
    }
    return;
  }
  // A unique index's entries are evenly spaced, each its row number after
  // the key: read in place, the position set once at the end.
  const uint8_t* memory = FIndexPage->KeyPageMemory() + FIndexPage->KeyPageHeaderSize() + FKeySize;
  const int32_t count = KeyCount();
  int32_t index = FKeyIndex;
  while (true) {
    int32_t number;
    std::memcpy(&number, memory + static_cast<ptrdiff_t>(index) * FKeyStreamSize, sizeof(number));
    if (!pass(number)) break;
    const int32_t next = forward ? index + 1 : index - 1;
    if (next < 0 || next >= count) break;
    index = next;
  }
  if (index != FKeyIndex) Position(index, 0);
}

}  // namespace cvn
