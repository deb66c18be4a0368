#include "engine/storage/indexes/cvnindexentries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/containers/cvnthreadkept.h"

namespace cvn {

namespace {
constexpr size_t kRowEntrySize = 8;  // RowID and Number of a non-unique entry

// A column whose value a sort item's Rank and Prefix can order.
bool NumberKind(TCVNKeyColumnKind kind) {
  switch (kind) {
    case TCVNKeyColumnKind::Boolean:
    case TCVNKeyColumnKind::SmallInt:
    case TCVNKeyColumnKind::Integer:
    case TCVNKeyColumnKind::LargeInt:
    case TCVNKeyColumnKind::Double:
      return true;
    default:
      return false;
  }
}
}  // namespace

TCVNIndexEntries::TCVNIndexEntries(int32_t characterSetToUse, TCVNIndex& ownerIndex)
    : FIndex(ownerIndex),
      FUnique(ownerIndex.UniqueKeys()),
      FRecordSize(static_cast<size_t>(IndexKeyStreamSize(ownerIndex)) + (FUnique ? 0 : kRowEntrySize)),
      FKeySize(static_cast<size_t>(ownerIndex.IndexColumns().KeySize())),
      FKey(std::make_unique<TCVNIndexKey>(characterSetToUse, ownerIndex)),
      FOtherKey(std::make_unique<TCVNIndexKey>(characterSetToUse, ownerIndex)) {
  FKey->SetIndexPage(&FPage);
  FOtherKey->SetIndexPage(&FOtherPage);
  FEntryOrder = std::make_unique<TCVNIndexEntryOrder>(FKey->Plan());
  const std::vector<TCVNKeyColumnPlan>& columns = FKey->Plan().Columns();
  FPrefixIsKey = columns.size() == 1 && NumberKind(columns[0].Kind);
  TCVNThreadKept<TBuffers>::Take(FBuffers);
}

TCVNIndexEntries::~TCVNIndexEntries() {
  constexpr size_t kKeptBytes = 4 * 1024 * 1024;
  TCVNThreadKept<TBuffers>::Keep(FBuffers, kKeptBytes);
}

void TCVNIndexEntries::TBuffers::Swap(TBuffers& other) noexcept {
  Bytes.swap(other.Bytes);
  Order.swap(other.Order);
  Items.swap(other.Items);
  Other.swap(other.Other);
}

void TCVNIndexEntries::TBuffers::Clear() noexcept {
  Bytes.clear();
  Order.clear();
  Items.clear();
  Other.clear();
}

size_t TCVNIndexEntries::TBuffers::Capacity() const noexcept {
  return Bytes.capacity() + Order.capacity() * sizeof(uint32_t) +
         (Items.capacity() + Other.capacity()) * sizeof(TSortItem);
}

void TCVNIndexEntries::Reserve(size_t count) {
  FBytes.reserve(count * FRecordSize);
  FOrder.reserve(count);
}

uint8_t* TCVNIndexEntries::AddEntry(int32_t rowID, int32_t number) {
  if (FOrder.size() >= UINT32_MAX) throw std::length_error("TCVNIndexEntries: too many entries");
  FBytes.resize(FBytes.size() + FRecordSize);
  const auto entry = static_cast<uint32_t>(FOrder.size());
  FPage.Memory = Record(entry);
  // The slots after the key, written as the key's setters write them: a
  // unique entry's number; else a row count of one, then the row entry.
  uint8_t* after = FPage.Memory + FKeySize;
  if (FUnique) {
    std::memcpy(after, &number, 4);
  } else {
    const uint16_t rows = 1;
    std::memcpy(after, &rows, 2);
    std::memcpy(FPage.Memory + FRecordSize - kRowEntrySize, &rowID, 4);
    std::memcpy(FPage.Memory + FRecordSize - kRowEntrySize + 4, &number, 4);
  }
  FOrder.push_back(entry);
  return FPage.Memory;
}

void TCVNIndexEntries::Add(const TCVNKeyValues& key, int32_t number) {
  AddEntry(key.RowID(), number);
  try {
    // As an insert stores a key: zeros, then each value of the key.
    const int32_t count = std::min(FKey->Count(), key.Count());
    for (int32_t i = 0; i < count; ++i) (*FKey)[i].Assign(key[i]);
  } catch (...) {
    FOrder.pop_back();
    FBytes.resize(FBytes.size() - FRecordSize);
    throw;
  }
}

int32_t TCVNIndexEntries::CompareKeys(uint32_t a, uint32_t b) {
  if (FEntryOrder->Exact()) return FEntryOrder->Compare(Record(a), Record(b));
  FPage.Memory = Record(a);
  FOtherPage.Memory = Record(b);
  return FKey->Compare(*FOtherKey);
}

int32_t TCVNIndexEntries::RowIDOf(uint32_t entry) {
  int32_t rowID = 0;
  if (!FUnique) std::memcpy(&rowID, Record(entry) + FRecordSize - kRowEntrySize, 4);
  return rowID;
}

TCVNIndexEntries::TSortItem TCVNIndexEntries::SortItemOf(uint32_t entry) {
  TSortItem item{0, 0, RowIDOf(entry), entry};
  const uint8_t* record = Record(entry);
  const std::vector<TCVNKeyColumnPlan>& columns = FKey->Plan().Columns();
  if (columns.empty() || !NumberKind(columns[0].Kind))
    return item;  // compared through the entries' bytes alone
  const TCVNKeyColumnPlan& column = columns[0];
  const uint8_t* slot = record + column.Offset;
  constexpr uint64_t kSign = uint64_t{1} << 63;
  auto biased = [](int64_t value) { return static_cast<uint64_t>(value) ^ kSign; };
  uint32_t rank = 2;
  uint64_t prefix = 0;
  if (SlotNull(slot)) {
    rank = 0;
  } else {
    switch (column.Kind) {
      case TCVNKeyColumnKind::Boolean:
        prefix = slot[1] != 0 ? 1 : 0;
        break;
      case TCVNKeyColumnKind::SmallInt:
        prefix = biased(ReadSlotScalar<int16_t>(slot));
        break;
      case TCVNKeyColumnKind::Integer:
        prefix = biased(ReadSlotScalar<int32_t>(slot));
        break;
      case TCVNKeyColumnKind::LargeInt:
        prefix = biased(ReadSlotScalar<int64_t>(slot));
        break;
      case TCVNKeyColumnKind::Double: {
        // NaN first and equal to NaN, -0 equal to 0, then the bits in the
        // order of the numbers.
        const double value = ReadSlotScalar<double>(slot);
        if (std::isnan(value)) {
          rank = 1;
        } else {
          uint64_t bits = 0;
          const double number = value == 0 ? 0.0 : value;
          std::memcpy(&bits, &number, 8);
          prefix = (bits & kSign) != 0 ? ~bits : bits | kSign;
        }
        break;
      }
      default:
        break;
    }
  }
  if (column.Descending) {
    rank = 2 - rank;
    prefix = ~prefix;
  }
  item.Rank = rank;
  item.Prefix = prefix;
  return item;
}

bool TCVNIndexEntries::Less(const TSortItem& a, const TSortItem& b) {
  if (a.Rank != b.Rank) return a.Rank < b.Rank;
  if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
  if (!FPrefixIsKey) {
    const int32_t result = CompareKeys(a.Entry, b.Entry);
    if (result != 0) return result < 0;
  }
  if (a.RowID != b.RowID) return a.RowID < b.RowID;
  return a.Entry < b.Entry;
}

void TCVNIndexEntries::MergeSort(std::vector<TSortItem>& items, std::vector<TSortItem>& other) {
  // Stable, over the runs the items already hold: entries come mostly in
  // order (the rows of a result built in key order, with a few keys late),
  // and such a run costs one comparison an item to find and little to merge.
  // Every loop is bounded by its runs, so a comparison that contradicts
  // itself cannot take it outside the list.
  const size_t count = items.size();
  TSortItem* from = items.data();
  // The runs, each at least kRun items long (short ones are lengthened by
  // insertion): bounds holds the start of each, then count.
  constexpr size_t kRun = 16;
  std::vector<size_t> bounds;
  for (size_t start = 0; start < count;) {
    bounds.push_back(start);
    size_t end = start + 1;
    while (end < count && !Less(from[end], from[end - 1])) ++end;
    if (end - start < kRun) {
      const size_t last = std::min(start + kRun, count);
      for (; end < last; ++end) {
        const TSortItem moving = from[end];
        size_t j = end;
        for (; j > start && Less(moving, from[j - 1]); --j) from[j] = from[j - 1];
        from[j] = moving;
      }
    }
    start = end;
  }
  bounds.push_back(count);
  if (bounds.size() <= 2) return;  // in order already
  other.resize(count);
  TSortItem* to = other.data();
  while (bounds.size() > 2) {
    size_t kept = 0;
    for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const size_t left = bounds[r];
      const size_t middle = bounds[r + 1];
      const size_t right = r + 2 < bounds.size() ? bounds[r + 2] : middle;
      bounds[kept++] = left;
      if (middle == right || !Less(from[middle], from[middle - 1])) {
        std::copy(from + left, from + right, to + left);  // one run, or two already in order
        continue;
      }
      // The left run's items before the right run's first, and the right
      // run's items after the left run's last, keep their places.
      const TSortItem* head = std::partition_point(
          from + left, from + middle, [&](const TSortItem& item) { return !Less(from[middle], item); });
      const TSortItem* tail = std::partition_point(
          from + middle, from + right, [&](const TSortItem& item) { return Less(item, from[middle - 1]); });
      size_t i = static_cast<size_t>(head - from);
      size_t j = middle;
      const size_t jEnd = static_cast<size_t>(tail - from);
      size_t k = static_cast<size_t>(std::copy(from + left, from + i, to + left) - to);
      while (i < middle && j < jEnd) to[k++] = Less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < middle) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    bounds[kept++] = count;
    bounds.resize(kept);
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + count, items.data());
}

bool TCVNIndexEntries::SameKey(size_t a, size_t b) {
  // Of a key of one number column, the sort items tell equal keys apart.
  if (FPrefixIsKey) {
    const TSortItem& first = FBuffers.Items[a];
    const TSortItem& second = FBuffers.Items[b];
    return first.Rank == second.Rank && first.Prefix == second.Prefix;
  }
  return CompareKeys(FOrder[a], FOrder[b]) == 0;
}

void TCVNIndexEntries::KeepFirstKeyOfEqualKeys() {
  const size_t count = FOrder.size();
  const bool textIndex = FIndex.IsTextIndex();
  size_t kept = 0;
  size_t group = 0;
  for (size_t i = 1; i <= count; ++i) {
    if (i < count && SameKey(group, i)) continue;
    // FOrder[group .. i - 1] hold equal keys, in row ID order; the group's
    // entry shows the key of the one added first.
    uint32_t first = FOrder[group];
    for (size_t k = group + 1; k < i; ++k) first = std::min(first, FOrder[k]);
    if (first != FOrder[group]) std::memcpy(Record(FOrder[group]), Record(first), FKeySize);
    // A word that a row of a text index holds more than once is one entry,
    // the first; other indexes keep every entry (a unique index's equal
    // keys are for the loader to refuse).
    for (size_t k = group; k < i; ++k) {
      if (textIndex && k > group && RowIDOf(FOrder[k]) == RowIDOf(FOrder[kept - 1])) continue;
      FOrder[kept++] = FOrder[k];
    }
    group = i;
  }
  FOrder.resize(kept);
}

void TCVNIndexEntries::Sort() {
  if (FOrder.size() < 2) return;
  std::vector<TSortItem>& items = FBuffers.Items;
  items.clear();
  items.reserve(FOrder.size());
  for (const uint32_t entry : FOrder) items.push_back(SortItemOf(entry));
  // Entries added in key order (the rows of an ordered result) are one run
  // the sort finds and leaves.
  MergeSort(items, FBuffers.Other);
  for (size_t i = 0; i < items.size(); ++i) FOrder[i] = items[i].Entry;
  KeepFirstKeyOfEqualKeys();
}

const TCVNIndexKey& TCVNIndexEntries::Entry(size_t i) {
  FPage.Memory = Record(FOrder.at(i));
  return *FKey;
}

}  // namespace cvn
