#pragma once
// Lists of typed values. TCVNValues is an ordered, growable array of values
// (owning or borrowed) that compares, sorts, searches, saves and loads them as
// a tuple; TCVNKeyValues is a borrowing list used as an index key, with a
// collation and a direction per column and a row identifier.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/value/cvnvalue.h"

namespace cvn {

class TCVNValues : public TCVNBaseObject {
 public:
  // An owning list: it frees its values, last first, and creates missing ones
  // on Load through CreateValue.
  explicit TCVNValues(int32_t characterSet);
  ~TCVNValues() override;
  TCVNValues(const TCVNValues&) = delete;
  TCVNValues& operator=(const TCVNValues&) = delete;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool OwnsValues() const noexcept { return FOwnsValues; }
  int32_t Count() const noexcept { return FCount; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // Rounded up to a multiple of 8. Below the count, the values beyond it are
  // released (freed when the list owns them) and the count shrinks.
  void SetCapacity(int32_t value);
  // The value at Index (0 .. Count - 1), or null for an empty slot.
  TCVNValue* Items(int32_t index) const { return FItems[static_cast<size_t>(index)].get(); }
  TCVNValue& operator[](int32_t index) const { return *Items(index); }

  // The factory of an owning list; this class makes none.
  virtual std::unique_ptr<TCVNValue> CreateValue(int32_t index);

  // Appends or inserts a value: a borrowed one stays its owner's, an owned one
  // becomes the list's. InsertPos is 0 .. Count.
  void Add(TCVNValue& value);
  void Add(std::unique_ptr<TCVNValue> value);
  void Insert(int32_t insertPos, TCVNValue& value);
  void Insert(int32_t insertPos, std::unique_ptr<TCVNValue> value);
  // Removes the value at DeletePos (0 .. Count - 1) without freeing it: a value
  // the list owned is handed back to the caller. Nothing for an empty list.
  std::unique_ptr<TCVNValue> Delete(int32_t deletePos);
  // Empties every slot; values the list owned are freed.
  void DeleteAll();
  // Sets every value to NULL; the count is kept.
  void Clear();

  // An owning list assigns each value from the value at the same index; a
  // borrowing list takes FromValues' value references for its own count.
  virtual void Assign(const TCVNValues& fromValues);
  // The first difference of the values both lists have, in order; Char and
  // CLOB values compare with their own collation, and with PartialLength at
  // the last value of ValuesToCompare.
  virtual int32_t Compare(const TCVNValues& valuesToCompare, int32_t partialLength = 0,
                          bool caseInsensitive = false) const;
  // The count as a 32-bit integer, then each value. Load refuses a count the
  // stream cannot hold, or more values than the list has and can create (a
  // borrowing list creates none), with ECVNCorruptData before it changes
  // anything.
  virtual void Save(TCVNMemoryStream& stream) const;
  virtual void Load(TCVNMemoryStream& stream);

  // Binary search in a list sorted by Sort with the same collation. 0 with
  // ValueIndex at a matching value; otherwise the sign of the last probe
  // against Value, with ValueIndex the insertion point.
  int32_t FindValue(const TCVNValue& value, int32_t findCollation, int32_t& valueIndex) const;
  // Sorts the values (not stable) in the order of TCVNValue::Compare under
  // SortCollation, NULL first. Each value is read once: values of one kind
  // (whole numbers, one temporal or interval type, Decimal, Float, Unicode
  // text) are ordered by their stored contents without asking Compare, which
  // orders any other mix.
  void Sort(int32_t sortCollation);

 protected:
  TCVNValues(int32_t characterSet, bool ownsValues);
  // Add of a borrowed value into a slot the capacity already holds, for a
  // list filled value by value right after SetCapacity (a row's values, made
  // for every row a reader asks for). Requires: Count < Capacity.
  void AppendBorrowed(TCVNValue& value) noexcept {
    FItems[static_cast<size_t>(FCount)] = TSlot(&value, TSlotRelease{false});
    ++FCount;
  }

 private:
  // A slot frees its value only when the list owns it.
  struct TSlotRelease {
    bool Owned = false;
    void operator()(TCVNValue* value) const noexcept;
  };
  using TSlot = std::unique_ptr<TCVNValue, TSlotRelease>;

  void InsertSlot(int32_t insertPos, TSlot slot);
  // Releases the slots from Index to the end, last first.
  void ReleaseFrom(int32_t index);

  int32_t FCharacterSet;
  bool FOwnsValues;
  std::vector<TSlot> FItems;  // the capacity's slots; the first FCount are in use
  int32_t FCount = 0;
};

// A borrowing list of key column values with a row ID. Subclasses say, per
// column, which collation text compares with and whether the column sorts
// descending.
class TCVNKeyValues : public TCVNValues {
 public:
  explicit TCVNKeyValues(int32_t characterSet);

  void Assign(const TCVNValues& fromValues) override;
  // Column by column over the shorter key; a descending column's result is
  // negated. Keys that share all compared columns (also two empty keys) are equal.
  int32_t Compare(const TCVNValues& valuesToCompare, int32_t partialLength = 0,
                  bool caseInsensitive = false) const override;
  void Save(TCVNMemoryStream& stream) const override;
  void Load(TCVNMemoryStream& stream) override;

  virtual int32_t GetColumnCollation(int32_t index) const = 0;
  virtual bool GetColumnDescending(int32_t index) const = 0;
  virtual int32_t RowID() const = 0;
  virtual void SetRowID(int32_t value) = 0;
};

// Orders key lists as TCVNKeyValues::Compare orders them (not stable), the
// order of an index build. When every key has the same columns with the same
// collations and directions, each column is read once and compared by the kind
// of values it holds, as TCVNValues::Sort does; otherwise pairs of keys are
// compared by Compare.
void SortKeyValues(std::span<TCVNKeyValues*> keys);

}  // namespace cvn
