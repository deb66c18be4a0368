#include "engine/storage/indexes/cvnindexentries.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cvn {

namespace {
constexpr size_t kRowEntrySize = 8;  // RowID and Number of a non-unique entry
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
}

TCVNIndexEntries::~TCVNIndexEntries() = default;

void TCVNIndexEntries::Reserve(size_t count) {
  FBytes.reserve(count * FRecordSize);
  FOrder.reserve(count);
}

uint8_t* TCVNIndexEntries::AddEntry(int32_t rowID, int32_t number) {
  if (FOrder.size() >= UINT32_MAX) throw std::length_error("TCVNIndexEntries: too many entries");
  FBytes.resize(FBytes.size() + FRecordSize);
  const auto entry = static_cast<uint32_t>(FOrder.size());
  FPage.Memory = Record(entry);
  FKey->SetRowCount(1);
  FKey->SetRowID(rowID);
  FKey->SetNumber(number);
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

int32_t TCVNIndexEntries::CompareEntries(uint32_t a, uint32_t b) {
  const int32_t result = CompareKeys(a, b);
  if (result != 0) return result;
  if (!FUnique) {
    int32_t rowA = 0;
    int32_t rowB = 0;
    std::memcpy(&rowA, Record(a) + FRecordSize - kRowEntrySize, 4);
    std::memcpy(&rowB, Record(b) + FRecordSize - kRowEntrySize, 4);
    if (rowA != rowB) return rowA < rowB ? -1 : 1;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TCVNIndexEntries::MergeSort() {
  // Bottom-up and stable; every loop is bounded by its runs, so a
  // comparison that contradicts itself cannot take it outside the list.
  const size_t count = FOrder.size();
  std::vector<uint32_t> other(count);
  uint32_t* from = FOrder.data();
  uint32_t* to = other.data();
  // Short runs by insertion first.
  constexpr size_t kRun = 16;
  for (size_t start = 0; start < count; start += kRun) {
    const size_t end = std::min(start + kRun, count);
    for (size_t i = start + 1; i < end; ++i) {
      const uint32_t moving = from[i];
      size_t j = i;
      for (; j > start && CompareEntries(moving, from[j - 1]) < 0; --j) from[j] = from[j - 1];
      from[j] = moving;
    }
  }
  for (size_t width = kRun; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      const size_t middle = std::min(left + width, count);
      const size_t right = std::min(left + 2 * width, count);
      size_t i = left;
      size_t j = middle;
      size_t k = left;
      while (i < middle && j < right) to[k++] = CompareEntries(from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < middle) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != FOrder.data()) std::copy(from, from + count, FOrder.data());
}

void TCVNIndexEntries::KeepFirstKeyOfEqualKeys() {
  const size_t count = FOrder.size();
  size_t group = 0;
  for (size_t i = 1; i <= count; ++i) {
    if (i < count && CompareKeys(FOrder[group], FOrder[i]) == 0) continue;
    // FOrder[group .. i - 1] hold equal keys; the group's entry shows the
    // key of the one added first.
    uint32_t first = FOrder[group];
    for (size_t k = group + 1; k < i; ++k) first = std::min(first, FOrder[k]);
    if (first != FOrder[group]) std::memcpy(Record(FOrder[group]), Record(first), FKeySize);
    group = i;
  }
}

void TCVNIndexEntries::Sort() {
  if (FOrder.size() < 2) return;
  MergeSort();
  KeepFirstKeyOfEqualKeys();
}

const TCVNIndexKey& TCVNIndexEntries::Entry(size_t i) {
  FPage.Memory = Record(FOrder.at(i));
  return *FKey;
}

}  // namespace cvn
