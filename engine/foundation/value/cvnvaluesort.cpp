// Sorting of value lists and key lists. A sort reads every value once into
// an array laid out for it (a 64-bit integer, a double or a view of the text
// per row and column) and decides once, per column, how that column compares:
// as integers, as doubles (NaN first), as text under the binary rules, as text
// under a locale collation, or, for anything else (bytes, mixed types, ANSI
// text), through TCVNValue::Compare. The order is the one TCVNValue::Compare
// and TCVNKeyValues::Compare give, with NULL first.
//
// The sort is a quicksort whose scans are bounded by the range, so even a
// comparison that contradicts itself cannot make it leave its array, and
// whose smaller part recurses, so the depth stays logarithmic.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/foundation/value/cvnvalues.h"

namespace cvn {

namespace {

enum class TColumnKind : uint8_t { Integer, Double, BinaryText, BinaryTextIgnoreCase, LocaleText, General };

// How one column compares.
struct TColumn {
  TColumnKind Kind = TColumnKind::General;
  int32_t Collation = 0;  // of text (and of general comparisons of text)
  bool Descending = false;
};

// One column of one row, as the comparisons read it.
struct TCell {
  union {
    int64_t Integer;
    double Double;
    const char16_t* Text;
    const TCVNValue* Value;
  };
  int32_t Length = 0;     // text units (binary rules: without trailing blanks)
  uint32_t Row : 31 = 0;  // of the first column's cell: the row it belongs to
  uint32_t Null : 1 = 0;
};

// The sort class of a value: values of one column compare by their raw
// contents only when every non-null one has the same class.
enum class TSortClass : uint8_t {
  WholeNumber,
  Decimal,
  Date,
  Time,
  TimeStamp,
  YearMonth,
  DayTime,
  Float,
  Text,
  Other
};

TSortClass SortClassOf(const TCVNValue& value) {
  if (value.IsText()) return value.CharacterSet() == csUnicode ? TSortClass::Text : TSortClass::Other;
  switch (value.DataType()) {
    case CVN_TYPE_BOOLEAN:
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      return TSortClass::WholeNumber;  // all exact integers: by value
    case CVN_TYPE_DECIMAL:
      return TSortClass::Decimal;
    case CVN_TYPE_DATE:
      return TSortClass::Date;
    case CVN_TYPE_TIME:
      return TSortClass::Time;
    case CVN_TYPE_TIMESTAMP:
      return TSortClass::TimeStamp;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return TSortClass::YearMonth;
    case CVN_TYPE_DAYTIME_INTERVAL:
      return TSortClass::DayTime;
    case CVN_TYPE_FLOAT:
      return TSortClass::Float;
    default:
      return TSortClass::Other;
  }
}

int64_t RawWhole(const TCVNValue& value) {
  switch (value.DataType()) {
    case CVN_TYPE_BOOLEAN:
      return value.GetRawBoolean() ? 1 : 0;
    case CVN_TYPE_SMALLINT:
      return value.GetRawSmallInt();
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return value.GetRawInteger();
    case CVN_TYPE_DECIMAL:
      return value.GetRawCurrency();
    default:  // BigInt, Timestamp, day-time interval
      return value.GetRawLargeInt();
  }
}

// The kind of a column whose non-null values all have the sort class Common.
TColumnKind KindOfClass(TSortClass common, int32_t collation) {
  switch (common) {
    case TSortClass::Other:
      return TColumnKind::General;
    case TSortClass::Float:
      return TColumnKind::Double;
    case TSortClass::Text:
      if (ClearCollationFlags(collation) != 0) return TColumnKind::LocaleText;
      return CollationFlagSet(collation, CollationIgnoreCaseBit) ? TColumnKind::BinaryTextIgnoreCase
                                                                 : TColumnKind::BinaryText;
    default:
      return TColumnKind::Integer;
  }
}

TCell ReadCell(const TCVNValue& value, TColumnKind kind) {
  TCell cell;
  cell.Integer = 0;
  if (value.GetNull()) {
    cell.Null = 1;
    return cell;
  }
  switch (kind) {
    case TColumnKind::Integer:
      cell.Integer = RawWhole(value);
      break;
    case TColumnKind::Double:
      cell.Double = value.GetRawDouble();
      break;
    case TColumnKind::BinaryText:
    case TColumnKind::BinaryTextIgnoreCase:
    case TColumnKind::LocaleText: {
      const std::u16string_view text = value.GetRawUnicodeBuffer();
      size_t n = text.size();
      if (kind != TColumnKind::LocaleText)
        while (n > 0 && text[n - 1] == u' ') --n;
      cell.Text = text.data();
      cell.Length = static_cast<int32_t>(n);
      break;
    }
    case TColumnKind::General:
      cell.Value = &value;
      break;
  }
  return cell;
}

int CompareBinaryText(const TCell& a, const TCell& b) {
  const int32_t n = std::min(a.Length, b.Length);
  for (int32_t i = 0; i < n; ++i)
    if (a.Text[i] != b.Text[i]) return a.Text[i] < b.Text[i] ? -1 : 1;
  return ThreeWayOrder(a.Length, b.Length);
}

int CompareBinaryTextIgnoreCase(const TCell& a, const TCell& b) {
  const int32_t n = std::min(a.Length, b.Length);
  for (int32_t i = 0; i < n; ++i) {
    const char16_t ca = UnicodeUpperCaseTable[a.Text[i]], cb = UnicodeUpperCaseTable[b.Text[i]];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return ThreeWayOrder(a.Length, b.Length);
}

// Two non-null cells of one column, ascending.
template <TColumnKind Kind>
int CompareCells(const TCell& a, const TCell& b, int32_t collation) {
  if constexpr (Kind == TColumnKind::Integer) {
    return ThreeWayOrder(a.Integer, b.Integer);
  } else if constexpr (Kind == TColumnKind::Double) {
    return CompareDoubles(a.Double, b.Double);
  } else if constexpr (Kind == TColumnKind::BinaryText) {
    return CompareBinaryText(a, b);
  } else if constexpr (Kind == TColumnKind::BinaryTextIgnoreCase) {
    return CompareBinaryTextIgnoreCase(a, b);
  } else if constexpr (Kind == TColumnKind::LocaleText) {
    const int r = CompareWideWithCollation(collation, a.Text, a.Length, b.Text, b.Length, 0, false);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  } else {
    // The collation counts only where the left value is text, as in the
    // comparison of key lists.
    return a.Value->Compare(*b.Value, 0, false, a.Value->IsText() ? collation : 0);
  }
}

int CompareCellsOfKind(const TCell& a, const TCell& b, const TColumn& column) {
  if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
  switch (column.Kind) {
    case TColumnKind::Integer:
      return CompareCells<TColumnKind::Integer>(a, b, column.Collation);
    case TColumnKind::Double:
      return CompareCells<TColumnKind::Double>(a, b, column.Collation);
    case TColumnKind::BinaryText:
      return CompareCells<TColumnKind::BinaryText>(a, b, column.Collation);
    case TColumnKind::BinaryTextIgnoreCase:
      return CompareCells<TColumnKind::BinaryTextIgnoreCase>(a, b, column.Collation);
    case TColumnKind::LocaleText:
      return CompareCells<TColumnKind::LocaleText>(a, b, column.Collation);
    default:
      return CompareCells<TColumnKind::General>(a, b, column.Collation);
  }
}

// A row being sorted: the cell of its first column, the others in a table.
using TEntry = TCell;

// Sorts Entries[Left..Right] with Less.
template <typename Less>
void BoundedSort(TEntry* entries, int64_t left, int64_t right, const Less& less) {
  while (right - left > 16) {
    // The median of three as the pivot, copied: swaps do not move it.
    const int64_t middle = left + (right - left) / 2;
    const TEntry& a = entries[left];
    const TEntry& b = entries[middle];
    const TEntry& c = entries[right];
    const TEntry pivot =
        less(a, b) ? (less(b, c) ? b : (less(a, c) ? c : a)) : (less(a, c) ? a : (less(b, c) ? c : b));
    int64_t i = left, j = right;
    while (i <= j) {
      while (i < right && less(entries[i], pivot)) ++i;
      while (j > left && less(pivot, entries[j])) --j;
      if (i <= j) {
        std::swap(entries[i], entries[j]);
        ++i;
        --j;
      }
    }
    if (j - left < right - i) {
      if (left < j) BoundedSort(entries, left, j, less);
      left = i;
    } else {
      if (i < right) BoundedSort(entries, i, right, less);
      right = j;
    }
  }
  for (int64_t i = left + 1; i <= right; ++i) {
    const TEntry moving = entries[i];
    int64_t j = i;
    for (; j > left && less(moving, entries[j - 1]); --j) entries[j] = entries[j - 1];
    entries[j] = moving;
  }
}

// The value at a row and column of what is sorted.
using TValueAt = const TCVNValue& (*)(const void* context, size_t row, size_t column);

// Sorts Count rows of the given columns.
class TRowSorter {
 public:
  TRowSorter(TValueAt valueAt, const void* context, size_t count, std::vector<TColumn> columns)
      : FValueAt(valueAt), FContext(context), FCount(count), FColumns(std::move(columns)) {
    FEntries.resize(count);
    if (FColumns.size() > 1) FRest.resize(count * (FColumns.size() - 1));
    for (size_t k = 0; k < FColumns.size(); ++k) ReadColumn(k);
  }

  // Sorts; the Row of entry i is the row that goes to place i.
  std::vector<TEntry>& Sort() {
    if (FCount > 1) {
      // NULLs of the first column sort first (last when it descends) and equal
      // each other; each group is ordered by the other columns.
      const bool descending = FColumns[0].Descending;
      TEntry* const begin = FEntries.data();
      TEntry* const end = begin + FCount;
      TEntry* const split =
          FNullCount == 0
              ? (descending ? end : begin)
              : std::partition(begin, end, [descending](const TEntry& e) { return e.Null != descending; });
      SortRange(descending ? split : begin, descending ? end : split, true);
      SortRange(descending ? begin : split, descending ? split : end, false);
    }
    return FEntries;
  }

 private:
  TCell& CellAt(size_t row, size_t column) {
    return column == 0 ? FEntries[row] : FRest[row * (FColumns.size() - 1) + column - 1];
  }

  // Reads one column in one pass, taking its kind from the first non-null
  // value; a value of another sort class turns the whole column general and
  // it is read again.
  void ReadColumn(size_t column) {
    TColumn& info = FColumns[column];
    bool any = false;
    TSortClass common = TSortClass::Other;
    info.Kind = TColumnKind::Integer;
    auto read = [this, column, &info](size_t row, const TCVNValue& value) {
      TCell& cell = CellAt(row, column);
      cell = ReadCell(value, info.Kind);
      cell.Row = static_cast<uint32_t>(row);
    };
    for (size_t row = 0; row < FCount; ++row) {
      const TCVNValue& value = FValueAt(FContext, row, column);
      if (!value.GetNull()) {
        const TSortClass sortClass = SortClassOf(value);
        if (!any) {
          any = true;
          common = sortClass;
          info.Kind = KindOfClass(common, info.Collation);
        } else if (sortClass != common && info.Kind != TColumnKind::General) {
          info.Kind = TColumnKind::General;
          for (size_t again = 0; again < row; ++again) read(again, FValueAt(FContext, again, column));
        }
      }
      read(row, value);
      if (column == 0 && value.GetNull()) ++FNullCount;
    }
  }

  int CompareRest(uint32_t a, uint32_t b) const {
    const size_t rest = FColumns.size() - 1;
    const TCell* rowA = FRest.data() + a * rest;
    const TCell* rowB = FRest.data() + b * rest;
    for (size_t k = 0; k < rest; ++k) {
      const int r = CompareCellsOfKind(rowA[k], rowB[k], FColumns[k + 1]);
      if (r != 0) return FColumns[k + 1].Descending ? -r : r;
    }
    return 0;
  }

  template <TColumnKind Kind>
  void SortByFirst(TEntry* begin, TEntry* end) {
    const int32_t collation = FColumns[0].Collation;
    const bool descending = FColumns[0].Descending;
    if (FColumns.size() == 1) {
      if (descending)
        BoundedSort(begin, 0, end - begin - 1, [collation](const TEntry& a, const TEntry& b) {
          return CompareCells<Kind>(b, a, collation) < 0;
        });
      else
        BoundedSort(begin, 0, end - begin - 1, [collation](const TEntry& a, const TEntry& b) {
          return CompareCells<Kind>(a, b, collation) < 0;
        });
      return;
    }
    BoundedSort(begin, 0, end - begin - 1, [this, collation, descending](const TEntry& a, const TEntry& b) {
      int r = CompareCells<Kind>(a, b, collation);
      if (descending) r = -r;
      if (r == 0) r = CompareRest(a.Row, b.Row);
      return r < 0;
    });
  }

  void SortRange(TEntry* begin, TEntry* end, bool nulls) {
    if (end - begin < 2) return;
    if (nulls) {
      if (FColumns.size() > 1)
        BoundedSort(begin, 0, end - begin - 1,
                    [this](const TEntry& a, const TEntry& b) { return CompareRest(a.Row, b.Row) < 0; });
      return;
    }
    switch (FColumns[0].Kind) {
      case TColumnKind::Integer:
        return SortByFirst<TColumnKind::Integer>(begin, end);
      case TColumnKind::Double:
        return SortByFirst<TColumnKind::Double>(begin, end);
      case TColumnKind::BinaryText:
        return SortByFirst<TColumnKind::BinaryText>(begin, end);
      case TColumnKind::BinaryTextIgnoreCase:
        return SortByFirst<TColumnKind::BinaryTextIgnoreCase>(begin, end);
      case TColumnKind::LocaleText:
        return SortByFirst<TColumnKind::LocaleText>(begin, end);
      default:
        return SortByFirst<TColumnKind::General>(begin, end);
    }
  }

  TValueAt FValueAt;
  const void* FContext;
  size_t FCount;
  std::vector<TColumn> FColumns;
  std::vector<TEntry> FEntries;
  std::vector<TCell> FRest;  // columns 1.. of each row
  size_t FNullCount = 0;     // rows whose first column is NULL
};

// Puts Items[i] := the item at Entries[i].Row for every i. The items are
// gathered into a new array: its reads are independent of each other, so the
// processor overlaps their cache misses, which following the cycles of the
// permutation in place would not.
template <typename T>
void Permute(T* items, const std::vector<TEntry>& entries) {
  std::vector<T> sorted;
  sorted.reserve(entries.size());
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + ahead < entries.size()) __builtin_prefetch(&items[entries[i + ahead].Row]);
    sorted.push_back(std::move(items[entries[i].Row]));
  }
  std::move(sorted.begin(), sorted.end(), items);
}

}  // namespace

void TCVNValues::Sort(int32_t sortCollation) {
  if (FCount < 2) return;
  TColumn column;
  column.Collation = sortCollation;
  TRowSorter sorter(
      [](const void* context, size_t row, size_t) -> const TCVNValue& {
        return *static_cast<const TCVNValues*>(context)->Items(static_cast<int32_t>(row));
      },
      this, static_cast<size_t>(FCount), {column});
  Permute(FItems.data(), sorter.Sort());
}

void SortKeyValues(std::span<TCVNKeyValues*> keys) {
  if (keys.size() < 2) return;
  if (keys.size() >= 0x7FFFFFFF) throw std::length_error("SortKeyValues: more than 2^31 - 2 keys");
  const TCVNKeyValues& first = *keys[0];
  const int32_t width = first.Count();
  // Every key must describe its columns as the first does; otherwise each
  // pair is compared by the key lists themselves.
  bool alike = width > 0;
  std::vector<TColumn> columns(static_cast<size_t>(std::max(width, 0)));
  for (int32_t k = 0; k < width; ++k) {
    columns[static_cast<size_t>(k)].Collation = first.GetColumnCollation(k);
    columns[static_cast<size_t>(k)].Descending = first.GetColumnDescending(k);
  }
  for (size_t i = 1; i < keys.size() && alike; ++i) {
    const TCVNKeyValues& key = *keys[i];
    alike = key.Count() == width;
    for (int32_t k = 0; k < width && alike; ++k)
      alike = key.GetColumnCollation(k) == columns[static_cast<size_t>(k)].Collation &&
              key.GetColumnDescending(k) == columns[static_cast<size_t>(k)].Descending;
  }
  if (alike) {
    TRowSorter sorter(
        [](const void* context, size_t row, size_t column) -> const TCVNValue& {
          return *(*static_cast<const std::span<TCVNKeyValues*>*>(context))[row]->Items(
              static_cast<int32_t>(column));
        },
        &keys, keys.size(), std::move(columns));
    Permute(keys.data(), sorter.Sort());
    return;
  }
  std::vector<TEntry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) entries[i].Row = static_cast<uint32_t>(i);
  BoundedSort(entries.data(), 0, static_cast<int64_t>(entries.size()) - 1,
              [&keys](const TEntry& a, const TEntry& b) { return keys[a.Row]->Compare(*keys[b.Row]) < 0; });
  Permute(keys.data(), entries);
}

}  // namespace cvn
