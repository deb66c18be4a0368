/*
 * Orders the stored bytes of an index key against search values or against another stored key,
 * without building value objects. For a search, Prepare turns each value into a cell once, and
 * Compare then walks the cells and reads the matching slot of each entry; it relies on a Prepare
 * that answered true. The entry order has no cells: it takes both sides from stored slots and
 * makes its collation rules in the constructor. Both walks stop at the first column that differs,
 * put NULL below other values and flip the result for a descending column. The scratch strings and
 * kept rules are members, so comparing changes the object.
 */
#include "engine/storage/indexes/cvnindexcompare.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/value/cvnorder.h"

namespace cvn {

namespace {

// Brings a comparison result of any size down to -1, 0 or 1, the range the Compare methods
// promise. It also makes negating the result for a descending column safe from overflow.
int32_t Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// One UTF-16 unit of a page's bytes, which need not be aligned for it.
char16_t StoredUnit(const uint8_t* units, int32_t index) noexcept {
  char16_t unit;
  std::memcpy(&unit, units + static_cast<size_t>(index) * sizeof(char16_t), sizeof(unit));
  return unit;
}

// CompareWideBinary's order, read straight from the stored units: no copy of
// an unaligned key, and equal units (the long common start of neighbouring
// keys) pass without the case table.
int32_t CompareStoredWideBinary(const uint8_t* units, int32_t length, const char16_t* search,
                                int32_t searchLength, int32_t partial, bool ignoreCase) noexcept {
  // A negative length, or a missing search text, counts as empty text, so the loops below never
  // index with it.
  if (length < 0) length = 0;
  if (searchLength < 0 || search == nullptr) searchLength = 0;
  int32_t n;
  if (partial > 0) {
    // A partial comparison looks at no more than the first partial units and keeps trailing
    // blanks, since they may belong to the prefix. A full comparison drops trailing blanks on both
    // sides first, so "ab  " equals "ab".
    n = std::min({length, searchLength, partial});
  } else {
    while (length > 0 && StoredUnit(units, length - 1) == u' ') --length;
    while (searchLength > 0 && search[searchLength - 1] == u' ') --searchLength;
    n = std::min(length, searchLength);
  }
  int32_t i = 0;
  // Equal units (the long common start of neighbouring keys) pass four at a
  // time; the first unequal group is then walked unit by unit.
  for (; i + 4 <= n; i += 4) {
    // The groups are tested for equality only, so byte order does not matter. With n = 10 and a
    // difference at unit 6, the group at 0 passes, the group at 4 stops the loop, and the unit
    // loop passes 4 and 5 and decides at 6.
    uint64_t stored;
    uint64_t sought;
    std::memcpy(&stored, units + static_cast<size_t>(i) * sizeof(char16_t), sizeof(stored));
    std::memcpy(&sought, search + i, sizeof(sought));
    if (stored != sought) break;
  }
  for (; i < n; ++i) {
    char16_t stored = StoredUnit(units, i);
    char16_t sought = search[i];
    if (stored == sought) continue;
    // Case is folded only for units that differ, and the folded units then also decide the order:
    // 'a' against 'B' compares as 'A' against 'B'.
    if (ignoreCase) {
      stored = UpperCharByTable(stored);
      sought = UpperCharByTable(sought);
      if (stored == sought) continue;
    }
    return stored > sought ? 1 : -1;
  }
  // With partial = 2, "abcd" and "abx" agree on both units and count as equal. Stored "a" against
  // "abc" gives n = 1, short of the partial length, so the lengths decide and the entry is lower.
  if (partial > 0 && n >= partial) return 0;
  return length > searchLength ? 1 : (length < searchLength ? -1 : 0);
}

// The collation a text comparison runs under: the locale and its flags, with
// case ignored on top when the search asks for it.
int32_t EffectiveCollation(int32_t collation, bool caseInsensitive) {
  // Bits outside the locale and the flags are dropped, so they cannot make a collation look
  // different when it is tested for binary rules or compared with the kept rules.
  collation &= (CollationLocaleMask | CollationFlagsMask);
  if (caseInsensitive) IncludeCollationFlag(collation, CollationIgnoreCaseBit);
  return collation;
}

}  // namespace

bool TCVNIndexSearch::Prepare(const TCVNIndexKeyPlan& plan, const TCVNValues& values, int32_t partialLength,
                              bool caseInsensitive) {
  const std::vector<TCVNKeyColumnPlan>& columns = plan.Columns();
  // A search may give fewer values than the index has columns; then just the leading columns are
  // compared. Surplus values are ignored.
  const int32_t count = std::min(static_cast<int32_t>(columns.size()), values.Count());
  // Reset before the first return, so a failed Prepare does not leave the kind of an earlier
  // search behind for the inline comparison.
  FSingleInteger = TCVNKeyColumnKind::General;
  if (count <= 0 || count > kMaxColumns) return false;
  // The partial length belongs to the last value given, not the last column compared. With three
  // values on a two-column plan, last is 2 and i stops at 1, so no column is compared partially.
  const int32_t last = values.Count() - 1;
  for (int32_t i = 0; i < count; ++i) {
    const TCVNKeyColumnPlan& column = columns[static_cast<size_t>(i)];
    if (column.Kind == TCVNKeyColumnKind::General) return false;
    const TCVNValue& value = *values.Items(i);
    TCell& cell = FCells[static_cast<size_t>(i)];
    // The cells are reused from search to search; clearing the cell keeps an earlier search's
    // flags, such as Null or UseRules, out of this one.
    cell = TCell{};
    // The cell points into the plan, so the plan's column list must stay in place and unchanged
    // while the search is used.
    cell.Column = &column;
    // NULL is accepted before the type check: it is ordered by the null flag alone, so its data
    // type does not matter.
    if (value.GetNull()) {
      cell.Null = true;
      continue;
    }
    if (value.DataType() != column.DataType) return false;
    switch (column.Kind) {
      case TCVNKeyColumnKind::Boolean:
        cell.Integer = value.GetRawBoolean() ? 1 : 0;
        break;
      case TCVNKeyColumnKind::SmallInt:
        cell.Integer = value.GetRawSmallInt();
        break;
      case TCVNKeyColumnKind::Integer:
        cell.Integer = value.GetRawInteger();
        break;
      case TCVNKeyColumnKind::LargeInt:
        // Decimals are read through the currency accessor but are compared as 64-bit integers like
        // the other types of this kind.
        cell.Integer = column.DataType == CVN_TYPE_DECIMAL ? value.GetRawCurrency() : value.GetRawLargeInt();
        break;
      case TCVNKeyColumnKind::Double:
        cell.Double = value.GetRawDouble();
        break;
      case TCVNKeyColumnKind::AnsiText:
      case TCVNKeyColumnKind::UnicodeText: {
        if (column.Kind == TCVNKeyColumnKind::AnsiText) {
          // Texts of two code pages compare after conversion: left to the values.
          if (value.CharacterSet() != csAnsi || value.CodePage() != column.CodePage) return false;
          const std::string_view text = value.GetRawAnsiBuffer();
          cell.Text = text.data();
          cell.Length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
        } else {
          if (value.CharacterSet() != csUnicode) return false;
          const std::u16string_view text = value.GetRawUnicodeBuffer();
          cell.Text = text.data();
          cell.Length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
        }
        cell.PartialLength = i == last ? partialLength : 0;
        cell.Collation = EffectiveCollation(column.Collation, caseInsensitive);
        // Binary means that no locale is left once the flags are cleared. Ignoring case does not
        // rule it out, as the binary comparisons take that as a separate argument.
        cell.Binary = ClearCollationFlags(cell.Collation) == 0;
        cell.IgnoreCase = CollationFlagSet(cell.Collation, CollationIgnoreCaseBit);
        if (!cell.Binary && column.Kind == TCVNKeyColumnKind::UnicodeText && cell.PartialLength == 0 &&
            !caseInsensitive) {
          // One set of rules is kept, made for the first column that qualifies and still there at
          // the next Prepare. The check on the next line makes a column with another collation use
          // the general comparison instead of the wrong rules.
          if (!FRules) FRules.emplace(cell.Collation);
          cell.UseRules = FRules->Collation() == cell.Collation;
        }
        break;
      }
      case TCVNKeyColumnKind::General:
        return false;
    }
  }
  // Set only after every cell was filled. After a false answer the count may still be that of an
  // earlier search while some cells have already changed, so Compare must not be called then.
  FCount = count;
  const TCVNKeyColumnKind first = FCells[0].Column->Kind;
  if (count == 1 && !FCells[0].Null &&
      (first == TCVNKeyColumnKind::SmallInt || first == TCVNKeyColumnKind::Integer ||
       first == TCVNKeyColumnKind::LargeInt))
    FSingleInteger = first;
  return true;
}

// Compares the text in an entry's slot with the cell's text, choosing the cheapest way Prepare
// allowed: binary units, kept rules, then the general collation call. The direction of the column
// is left to Compare.
int32_t TCVNIndexSearch::CompareText(const TCell& cell, const uint8_t* slot) {
  const TCVNKeyColumnPlan& column = *cell.Column;
  const uint8_t* units = SlotUnits(slot, column.Shape);
  const int32_t length = SlotUnitCount(slot, column.Shape);
  if (column.Kind == TCVNKeyColumnKind::AnsiText) {
    const auto* text = reinterpret_cast<const char*>(units);
    const auto* search = static_cast<const char*>(cell.Text);
    // The case flag of the search is already part of cell.Collation, so the collation calls get it
    // from there, while the binary ones need IgnoreCase passed.
    if (cell.Binary)
      return Sign(CompareAnsiBinary(text, length, search, cell.Length, cell.PartialLength, cell.IgnoreCase));
    return Sign(CompareAnsiWithCollation(cell.Collation, text, length, search, cell.Length,
                                         cell.PartialLength, false));
  }
  const auto* search = static_cast<const char16_t*>(cell.Text);
  if (cell.Binary)
    return CompareStoredWideBinary(units, length, search, cell.Length, cell.PartialLength, cell.IgnoreCase);
  // Page bytes need not be aligned for UTF-16 units.
  const std::u16string_view text = UnicodeView(units, static_cast<size_t>(length), FUnicodeCopy);
  if (cell.UseRules) return Sign(FRules->Compare(text.data(), length, search, cell.Length));
  return Sign(CompareWideWithCollation(cell.Collation, text.data(), length, search, cell.Length,
                                       cell.PartialLength, false));
}

int32_t TCVNIndexSearch::Compare(const uint8_t* key) {
  for (int32_t i = 0; i < FCount; ++i) {
    const TCell& cell = FCells[static_cast<size_t>(i)];
    const TCVNKeyColumnPlan& column = *cell.Column;
    const uint8_t* slot = key + column.Offset;
    const bool null = SlotNull(slot);
    int32_t result = 0;
    if (null || cell.Null) {
      // Two NULLs are equal and a NULL entry is lower than a value. As the result passes through
      // the Descending flip below, NULL comes last in a descending column.
      result = null == cell.Null ? 0 : (null ? -1 : 1);
    } else {
      switch (column.Kind) {
        case TCVNKeyColumnKind::Boolean:
          // Any nonzero stored byte counts as true, matching the 0 or 1 that Prepare put in the
          // cell.
          result = ThreeWayOrder<int64_t>(slot[1] != 0 ? 1 : 0, cell.Integer);
          break;
        case TCVNKeyColumnKind::SmallInt:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int16_t>(slot), cell.Integer);
          break;
        case TCVNKeyColumnKind::Integer:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int32_t>(slot), cell.Integer);
          break;
        case TCVNKeyColumnKind::LargeInt:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int64_t>(slot), cell.Integer);
          break;
        case TCVNKeyColumnKind::Double:
          result = CompareDoubles(ReadSlotScalar<double>(slot), cell.Double);
          break;
        case TCVNKeyColumnKind::AnsiText:
        case TCVNKeyColumnKind::UnicodeText:
          result = CompareText(cell, slot);
          break;
        case TCVNKeyColumnKind::General:
          break;
      }
    }
    // In a descending column, entry 5 against value 9 gives -1 and is returned as 1: the entry
    // lies after the value in index order.
    if (result != 0) return column.Descending ? -result : result;
  }
  // Equal here means equal in the compared columns: a search for (7) finds entry (7, 3) equal.
  return 0;
}

// ---- TCVNIndexEntryOrder ----------------------------------------------------------------

TCVNIndexEntryOrder::TCVNIndexEntryOrder(const TCVNIndexKeyPlan& plan) : FPlan(plan) {
  const std::vector<TCVNKeyColumnPlan>& columns = plan.Columns();
  // One place per column, so that CompareText can use the column's number directly; a column that
  // needs no kept rules leaves its place empty.
  FRules.resize(columns.size());
  // A plan without columns is not exact, as it would call all entries equal.
  FExact = !columns.empty();
  for (size_t i = 0; i < columns.size(); ++i) {
    const TCVNKeyColumnPlan& column = columns[i];
    if (column.Kind == TCVNKeyColumnKind::General) FExact = false;
    const int32_t collation = EffectiveCollation(column.Collation, false);
    if (column.Kind == TCVNKeyColumnKind::UnicodeText && ClearCollationFlags(collation) != 0)
      FRules[i].emplace(collation);
  }
}

// Takes the two slots of the column, not the starts of the entries. No partial length or forced
// case applies here, so the column's own collation decides.
int32_t TCVNIndexEntryOrder::CompareText(size_t column, const uint8_t* a, const uint8_t* b) {
  const TCVNKeyColumnPlan& plan = FPlan.Columns()[column];
  const uint8_t* unitsA = SlotUnits(a, plan.Shape);
  const uint8_t* unitsB = SlotUnits(b, plan.Shape);
  const int32_t lengthA = SlotUnitCount(a, plan.Shape);
  const int32_t lengthB = SlotUnitCount(b, plan.Shape);
  if (plan.Kind == TCVNKeyColumnKind::AnsiText)
    return Sign(CompareAnsiWithCollation(plan.Collation, reinterpret_cast<const char*>(unitsA), lengthA,
                                         reinterpret_cast<const char*>(unitsB), lengthB, 0, false));
  // Page bytes need not be aligned for UTF-16 units.
  const std::u16string_view textA = UnicodeView(unitsA, static_cast<size_t>(lengthA), FCopyA);
  // Each side has its own scratch string: both views are in use at once, and a shared one could be
  // overwritten by the second text.
  const std::u16string_view textB = UnicodeView(unitsB, static_cast<size_t>(lengthB), FCopyB);
  if (const std::optional<TCVNCollationRules>& rules = FRules[column])
    return Sign(rules->Compare(textA.data(), lengthA, textB.data(), lengthB));
  return Sign(
      CompareWideWithCollation(plan.Collation, textA.data(), lengthA, textB.data(), lengthB, 0, false));
}

// Compares every column of the plan, but not the row ID, so entries with the same key give 0 and
// the sort in TCVNIndexEntries breaks the tie itself.
int32_t TCVNIndexEntryOrder::Compare(const uint8_t* a, const uint8_t* b) {
  const std::vector<TCVNKeyColumnPlan>& columns = FPlan.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const TCVNKeyColumnPlan& column = columns[i];
    const uint8_t* slotA = a + column.Offset;
    const uint8_t* slotB = b + column.Offset;
    const bool nullA = SlotNull(slotA);
    const bool nullB = SlotNull(slotB);
    int32_t result = 0;
    if (nullA || nullB) {
      result = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else {
      switch (column.Kind) {
        case TCVNKeyColumnKind::Boolean:
          result = ThreeWayOrder<int64_t>(slotA[1] != 0 ? 1 : 0, slotB[1] != 0 ? 1 : 0);
          break;
        case TCVNKeyColumnKind::SmallInt:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int16_t>(slotA), ReadSlotScalar<int16_t>(slotB));
          break;
        case TCVNKeyColumnKind::Integer:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int32_t>(slotA), ReadSlotScalar<int32_t>(slotB));
          break;
        case TCVNKeyColumnKind::LargeInt:
          result = ThreeWayOrder<int64_t>(ReadSlotScalar<int64_t>(slotA), ReadSlotScalar<int64_t>(slotB));
          break;
        case TCVNKeyColumnKind::Double:
          result = CompareDoubles(ReadSlotScalar<double>(slotA), ReadSlotScalar<double>(slotB));
          break;
        case TCVNKeyColumnKind::AnsiText:
        case TCVNKeyColumnKind::UnicodeText:
          result = CompareText(i, slotA, slotB);
          break;
        case TCVNKeyColumnKind::General:
          // Treating the column as equal would silently give a wrong order, so this throws. It is
          // reached only if a caller ignored Exact() and both slots hold values.
          throw std::logic_error("TCVNIndexEntryOrder::Compare over a column it cannot compare");
      }
    }
    if (result != 0) return column.Descending ? -result : result;
  }
  return 0;
}

}  // namespace cvn
