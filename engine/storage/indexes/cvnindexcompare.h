#pragma once
// Fast comparison of index entries against search values. A search of a page
// compares one set of values with many entries; going through the general
// value objects for each of them (virtual reads, collation and direction
// looked up per column, text converted between code pages) costs more than
// the search itself. Here the way each key column compares is decided once
// per index (TCVNIndexKeyPlan: integers, doubles, 8-bit or UTF-16 text under
// the binary rules or a locale collation), and the search values are read once
// per search (TCVNIndexSearch); each entry is then compared straight from the
// page bytes, with the result TCVNIndexKey::Compare gives.
//
// Values that do not fit the plan (another type than the column's, text in
// another character set or code page, more columns than a search holds) make
// Prepare answer false: the caller then compares through the value objects.
// Both classes belong to one key or one search on one thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

// How one key column compares.
enum class TCVNKeyColumnKind : uint8_t {
  General,  // through the value objects only
  Boolean,
  SmallInt,
  Integer,   // Integer, Date, Time, year-month interval
  LargeInt,  // BigInt, Timestamp, day-time interval, Decimal
  Double,
  AnsiText,
  UnicodeText
};

struct TCVNKeyColumnPlan {
  TCVNKeyColumnKind Kind = TCVNKeyColumnKind::General;
  int32_t DataType = 0;
  int32_t Offset = 0;  // of the column's slot in the key
  TCVNSlotShape Shape;
  int32_t Collation = 0;
  uint32_t CodePage = 0;
  bool Descending = false;
};

// The comparison plan of one index's keys, column by column.
class TCVNIndexKeyPlan {
 public:
  void Add(const TCVNKeyColumnPlan& column) { FColumns.push_back(column); }
  const std::vector<TCVNKeyColumnPlan>& Columns() const noexcept { return FColumns; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t value) noexcept { FCharacterSet = value; }

 private:
  std::vector<TCVNKeyColumnPlan> FColumns;
  int32_t FCharacterSet = 0;
};

// One set of search values read for comparisons with many entries.
class TCVNIndexSearch {
 public:
  // The most columns a search compares here; longer searches use the values.
  static constexpr int32_t kMaxColumns = 8;

  // Reads the values as Compare(entry) needs them: the first
  // min(plan columns, value count) values, the last one with PartialLength,
  // texts with CaseInsensitive. False when any of them does not fit the plan.
  // The values must stay unchanged while the search is used.
  bool Prepare(const TCVNIndexKeyPlan& plan, const TCVNValues& values, int32_t partialLength,
               bool caseInsensitive);
  // The entry's key (at Key, the start of an entry) against the values: -1
  // when the entry is lower, 0 equal, 1 higher.
  int32_t Compare(const uint8_t* key);
  // The units of column's value as read by Prepare, when it is a UTF-16 text
  // that is not NULL (else empty).
  // For a search of one SMALLINT, INTEGER or BIGINT-sized column by a value
  // that is not NULL: that column's kind (a page search then compares it
  // inline), else General. Its plan and value follow.
  TCVNKeyColumnKind SingleIntegerKind() const noexcept { return FSingleInteger; }
  const TCVNKeyColumnPlan& FirstColumn() const noexcept { return *FCells[0].Column; }
  int64_t FirstInteger() const noexcept { return FCells[0].Integer; }
  std::u16string_view UnicodeTextAt(int32_t column) const noexcept {
    if (column < 0 || column >= FCount) return {};
    const TCell& cell = FCells[static_cast<size_t>(column)];
    if (cell.Null || cell.Column->Kind != TCVNKeyColumnKind::UnicodeText) return {};
    return {static_cast<const char16_t*>(cell.Text), static_cast<size_t>(cell.Length)};
  }

 private:
  struct TCell {
    const TCVNKeyColumnPlan* Column = nullptr;
    bool Null = false;
    int64_t Integer = 0;
    double Double = 0;
    const void* Text = nullptr;
    int32_t Length = 0;  // text units
    int32_t PartialLength = 0;
    int32_t Collation = 0;  // with the case flag of the search
    bool Binary = true;     // the binary rules
    bool IgnoreCase = false;
    // A locale collation without partial length or forced case: the kept rules.
    bool UseRules = false;
  };

  int32_t CompareText(const TCell& cell, const uint8_t* slot);

  std::array<TCell, kMaxColumns> FCells{};
  int32_t FCount = 0;
  TCVNKeyColumnKind FSingleInteger = TCVNKeyColumnKind::General;
  // The rules of the first locale column (made on the search's thread).
  std::optional<TCVNCollationRules> FRules;
  std::u16string FUnicodeCopy;
};

// Orders two stored entries of one index by their key bytes, with the
// result TCVNIndexKey::Compare gives for the two keys: column by column under
// each column's collation and direction, NULL lowest. For an index build that
// sorts many entries. Exact answers whether every column is planned; an
// order over a column compared through the value objects only is not exact
// and must not be used. Belongs to one sort on one thread.
class TCVNIndexEntryOrder {
 public:
  explicit TCVNIndexEntryOrder(const TCVNIndexKeyPlan& plan);
  TCVNIndexEntryOrder(const TCVNIndexEntryOrder&) = delete;
  TCVNIndexEntryOrder& operator=(const TCVNIndexEntryOrder&) = delete;

  bool Exact() const noexcept { return FExact; }
  // -1 when the key at a is lower than the key at b, 0 equal, 1 higher (a and
  // b: the start of an entry's key bytes). Requires: Exact().
  int32_t Compare(const uint8_t* a, const uint8_t* b);

 private:
  int32_t CompareText(size_t column, const uint8_t* a, const uint8_t* b);

  const TCVNIndexKeyPlan& FPlan;
  bool FExact = true;
  // Per column: the rules of a Unicode column under a locale collation.
  std::vector<std::optional<TCVNCollationRules>> FRules;
  std::u16string FCopyA;
  std::u16string FCopyB;
};

}  // namespace cvn
