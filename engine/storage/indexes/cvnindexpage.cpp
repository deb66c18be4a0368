#include "engine/storage/indexes/cvnindexpage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/storage/indexes/cvnindexfile.h"

namespace cvn {

namespace {

constexpr int32_t kRowEntrySize = 8;

int32_t ReadI32(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

void WriteI32(uint8_t* at, int32_t value) { std::memcpy(at, &value, 4); }

uint16_t ReadU16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}

void WriteU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

std::u16string Str(int64_t value) { return IntToStr16(value); }

int32_t Sign(int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

TCVNIndexPage::TCVNIndexPage(TCVNIndexManager& owner)
    : TCVNTableFileBuffer(owner), FIndexManager(owner), FOwnerIndex(owner.ActiveIndexOrNull()) {
  UpdateSizes();
}

TCVNIndexPage::~TCVNIndexPage() = default;

void TCVNIndexPage::Renew() {
  // A spare page serves only as a navigator's copy of a leaf: it is never
  // cached, so never saved to the file, and a copy (Assign) or Initialize
  // sets every byte it reads afterwards: the used part, or none at all for
  // an empty page, as after ClearPosition. Clearing its bytes again was a
  // fixed cost of every point query.
  RenewBuffer(false);
  FOwnerIndex = FIndexManager.ActiveIndexOrNull();
  FUnique = false;
  FPageType = CVN_PAGE_ROOT_EXTERNAL;
  FHeaderSize = 11;
  FKeyStreamSize = 0;
  FRowStreamSize = 0;
  FKeySize = 0;
  FPriorNumber = 0;
  FKeyCount = 0;
  FRowCount = 0;
  FKeyRowCounts.clear();
  FTotalPageSize = 11;
  FLoadError.clear();
  UpdateSizes();
}

void TCVNIndexPage::UpdateSizes() {
  FHeaderSize = FPageType >= CVN_PAGE_EXTERNAL ? 11 : 7;
  if (FOwnerIndex == nullptr) {
    // Without an index only the header means anything.
    FUnique = true;
    FKeySize = 0;
    FKeyStreamSize = 4;
    FRowStreamSize = 0;
    return;
  }
  FUnique = FOwnerIndex->UniqueKeys();
  FKeySize = FOwnerIndex->IndexColumns().KeySize();
  FKeyStreamSize = IndexKeyStreamSize(*FOwnerIndex);
  FRowStreamSize = IndexRowStreamSize(*FOwnerIndex);
}

void TCVNIndexPage::SetPageType(uint8_t value) {
  if (value == FPageType) return;
  const int32_t oldHeader = FHeaderSize;
  FPageType = value;
  UpdateSizes();
  if (FHeaderSize != oldHeader) {
    // Keep the content right after the header.
    const int32_t used = FTotalPageSize - oldHeader;
    if (used > 0) std::memmove(Bytes() + FHeaderSize, Bytes() + oldHeader, static_cast<size_t>(used));
    FTotalPageSize += FHeaderSize - oldHeader;
  }
  if (FPageType < CVN_PAGE_EXTERNAL) FPriorNumber = 0;
  SetModified(true);
}

void TCVNIndexPage::SetPriorNumber(int32_t value) {
  if (value == FPriorNumber) return;
  FPriorNumber = value;
  SetModified(true);
}

int32_t TCVNIndexPage::MaxKeyCount() const {
  return (BufferSize() - FHeaderSize) / (FKeyStreamSize + FRowStreamSize);
}

// ---- Storage ---------------------------------------------------------------------------

void TCVNIndexPage::Save(TCVNMemoryStream& stream) {
  uint8_t* bytes = stream.Memory();
  WriteI32(bytes, NextNumber());
  bytes[4] = FPageType;
  int32_t at = 5;
  if (FPageType >= CVN_PAGE_EXTERNAL) {
    WriteI32(bytes + at, FPriorNumber);
    at += 4;
  }
  WriteU16(bytes + at, static_cast<uint16_t>(FKeyCount));
  stream.SetPosition(FHeaderSize);
  SetModified(false);
}

void TCVNIndexPage::Load(TCVNMemoryStream& stream) {
  TCVNTableFileBuffer::Load(stream);
  FOwnerIndex = FIndexManager.ActiveIndexOrNull();
  FLoadError.clear();
  const uint8_t* bytes = stream.Memory();
  const uint8_t type = bytes[4];
  FPageType = type <= CVN_PAGE_ROOT_EXTERNAL ? type : CVN_PAGE_ROOT_EXTERNAL;
  UpdateSizes();
  FPriorNumber = FPageType >= CVN_PAGE_EXTERNAL ? ReadI32(bytes + 5) : 0;
  FKeyCount = ReadU16(bytes + FHeaderSize - 2);
  const int32_t pageSize = BufferSize();
  if (type > CVN_PAGE_ROOT_EXTERNAL) {
    FLoadError = FormatStr(u"Invalid %s %s page type (%s)", {u"index page", Str(Number()), Str(type)});
  } else if (FOwnerIndex == nullptr) {
    FKeyCount = 0;
  } else if (int64_t{FKeyCount} * FKeyStreamSize + FHeaderSize > pageSize) {
    FLoadError = FormatStr(u"Invalid %s %s key count (%s)", {u"index page", Str(Number()), Str(FKeyCount)});
  } else if (!Recalculate(pageSize)) {
    FLoadError = FormatStr(u"Invalid %s %s row count (%s)", {u"index page", Str(Number()), Str(FRowCount)});
  }
  if (!FLoadError.empty()) {
    // Nothing of a bad page is used: it stays empty until it is read again.
    FKeyCount = 0;
    Recalculate(pageSize);
  }
  SetModified(false);
}

void TCVNIndexPage::Reload() {
  BufferStream().SetPosition(0);
  Load(BufferStream());
}

void TCVNIndexPage::Initialize() {
  TCVNTableFileBuffer::Initialize();
  FOwnerIndex = FIndexManager.ActiveIndexOrNull();
  FLoadError.clear();
  FPageType = CVN_PAGE_ROOT_EXTERNAL;
  UpdateSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  Recalculate(BufferSize());
}

void TCVNIndexPage::Assign(const TCVNTableFileBuffer& fromBuffer) {
  // A page of the cache is an index page itself: its exact type spares the
  // cross cast on every copy.
  const auto* from = CastExpecting<const TCVNIndexPage>(fromBuffer);
  if (from == nullptr) {
    TCVNTableFileBuffer::Assign(fromBuffer);
    return;
  }
  // A navigator takes a copy of its leaf on every search and step: only the
  // used part of the page is copied, the bytes after it being never read.
  TCVNMemoryStream& source = const_cast<TCVNIndexPage*>(from)->BufferStream();
  const int64_t count =
      std::clamp<int64_t>(from->FTotalPageSize, 0, std::min(BufferStream().Size(), source.Size()));
  std::memcpy(Bytes(), source.Memory(), static_cast<size_t>(count));
  AssignFields(*from);
}

void TCVNIndexPage::AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) {
  const auto* from = CastExpecting<const TCVNIndexPage>(fromBuffer);
  if (from == nullptr)
    TCVNTableFileBuffer::AssignBlockFields(fromBuffer);
  else
    AssignFields(*from);
}

void TCVNIndexPage::AssignEntry(const TCVNIndexPage& from, int32_t offset, int32_t length) {
  TCVNMemoryStream& source = const_cast<TCVNIndexPage&>(from).BufferStream();
  const int64_t size = std::min(BufferStream().Size(), source.Size());
  const auto copy = [&](int64_t at, int64_t bytes) {
    const int64_t count = std::clamp<int64_t>(bytes, 0, std::max<int64_t>(0, size - at));
    if (at >= 0 && count > 0) std::memcpy(Bytes() + at, source.Memory() + at, static_cast<size_t>(count));
  };
  copy(0, from.FHeaderSize);
  copy(offset, length);
  AssignFields(from);
}

void TCVNIndexPage::AssignFields(const TCVNIndexPage& from) {
  SetNumber(from.Number());
  SetNextNumber(from.NextNumber());
  SetModified(from.Modified());
  FOwnerIndex = from.FOwnerIndex;
  FUnique = from.FUnique;
  FPageType = from.FPageType;
  FHeaderSize = from.FHeaderSize;
  FKeyStreamSize = from.FKeyStreamSize;
  FRowStreamSize = from.FRowStreamSize;
  FKeySize = from.FKeySize;
  FPriorNumber = from.FPriorNumber;
  FKeyCount = from.FKeyCount;
  FRowCount = from.FRowCount;
  FKeyRowCounts = from.FKeyRowCounts;
  FTotalPageSize = from.FTotalPageSize;
  FLoadError = from.FLoadError;
}

bool TCVNIndexPage::Compare(const TCVNTableFileBuffer& bufferToCompare) const {
  const auto* other = dynamic_cast<const TCVNIndexPage*>(&bufferToCompare);
  return other != nullptr && TCVNTableFileBuffer::Compare(bufferToCompare) && FPageType == other->FPageType &&
         FPriorNumber == other->FPriorNumber && FKeyCount == other->FKeyCount &&
         FRowCount == other->FRowCount;
}

bool TCVNIndexPage::Recalculate(int32_t limit) {
  if (FUnique) {
    FRowCount = FKeyCount;
    FKeyRowCounts.clear();
  } else {
    const size_t needed = static_cast<size_t>(FKeyCount) + 1;
    if (FKeyRowCounts.capacity() < needed) FKeyRowCounts.reserve((needed + 63) / 64 * 64);
    FKeyRowCounts.resize(needed);
    const uint8_t* bytes = BufferStream().Memory();
    int32_t rows = 0;
    bool valid = true;
    for (int32_t i = 0; i < FKeyCount; ++i) {
      FKeyRowCounts[static_cast<size_t>(i)] = rows;
      const int32_t count = ReadU16(bytes + FHeaderSize + i * FKeyStreamSize + FKeySize);
      if (count == 0) valid = false;
      rows += count;
    }
    FKeyRowCounts[static_cast<size_t>(FKeyCount)] = rows;
    FRowCount = rows;
    if (!valid) {
      FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
      return false;
    }
  }
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  return FTotalPageSize <= limit;
}

void TCVNIndexPage::RecalculateChecked() {
  if (!Recalculate(static_cast<int32_t>(BufferStream().Size())))
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s row count (%s)", {Str(Number()), Str(FRowCount)});
}

void TCVNIndexPage::CheckNotEmpty() const {
  if (FKeyCount <= 0) FIndexManager.RaiseCorrupt(FormatStr(u"The %s is empty", {u"index page"}));
}

void TCVNIndexPage::Shift(int32_t offset, int32_t count) {
  const int32_t used = FTotalPageSize;
  if (count > 0) {
    if (used + count > BufferStream().Size())
      FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s size (%s)", {Str(Number()), Str(used + count)});
    if (used > offset)
      std::memmove(Bytes() + offset + count, Bytes() + offset, static_cast<size_t>(used - offset));
  } else if (count < 0) {
    if (used > offset - count)
      std::memmove(Bytes() + offset, Bytes() + offset - count, static_cast<size_t>(used - offset + count));
  }
  FTotalPageSize += count;
}

void TCVNIndexPage::OpenTwo(int32_t keyOffset, int32_t keyBytes, int32_t rowOffset, int32_t rowBytes) {
  const int32_t used = FTotalPageSize;
  if (used + keyBytes + rowBytes > BufferStream().Size())
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s size (%s)",
                                     {Str(Number()), Str(used + keyBytes + rowBytes)});
  uint8_t* bytes = Bytes();
  // The upper part first, so that the lower one does not overwrite it.
  if (used > rowOffset)
    std::memmove(bytes + rowOffset + keyBytes + rowBytes, bytes + rowOffset,
                 static_cast<size_t>(used - rowOffset));
  if (rowOffset > keyOffset)
    std::memmove(bytes + keyOffset + keyBytes, bytes + keyOffset, static_cast<size_t>(rowOffset - keyOffset));
  FTotalPageSize += keyBytes + rowBytes;
}

void TCVNIndexPage::CloseTwo(int32_t keyOffset, int32_t keyBytes, int32_t rowOffset, int32_t rowBytes) {
  const int32_t used = FTotalPageSize;
  uint8_t* bytes = Bytes();
  // The lower part first, so that the upper one does not overwrite it.
  if (rowOffset > keyOffset + keyBytes)
    std::memmove(bytes + keyOffset, bytes + keyOffset + keyBytes,
                 static_cast<size_t>(rowOffset - keyOffset - keyBytes));
  if (used > rowOffset + rowBytes)
    std::memmove(bytes + rowOffset - keyBytes, bytes + rowOffset + rowBytes,
                 static_cast<size_t>(used - rowOffset - rowBytes));
  FTotalPageSize -= keyBytes + rowBytes;
}

void TCVNIndexPage::SetStoredKeyCount(int32_t value) {
  FKeyCount = value;
  SetModified(true);
}

void TCVNIndexPage::CountKey(int32_t delta) {
  if (FPageType >= CVN_PAGE_EXTERNAL) {
    if (delta > 0)
      FIndexManager.IncExternalKeys();
    else
      FIndexManager.DecExternalKeys();
  } else if (FPageType == CVN_PAGE_INTERNAL) {
    if (delta > 0)
      FIndexManager.IncInternalKeys();
    else
      FIndexManager.DecInternalKeys();
  }
}

int32_t TCVNIndexPage::NumberAt(int32_t row) const {
  const uint8_t* bytes = const_cast<TCVNIndexPage*>(this)->BufferStream().Memory();
  return FUnique ? ReadI32(bytes + FHeaderSize + row * FKeyStreamSize + FKeySize)
                 : ReadI32(bytes + RowAreaStart() + row * kRowEntrySize + 4);
}

int32_t TCVNIndexPage::GetReadAhead(TCVNIndexKey& key, int32_t direction, int32_t maxReadAhead) {
  CheckNotEmpty();
  auto numberAt = [&](int32_t row) { return NumberAt(row); };
  int32_t row = RowsBefore(key.KeyIndex()) + key.RowIndex();
  const int32_t step = direction == 1 ? 1 : -1;
  int32_t count = 1;
  int32_t number = numberAt(row);
  while (count < maxReadAhead) {
    row += step;
    if (row < 0 || row >= FRowCount) break;
    const int32_t next = numberAt(row);
    if (next != number + step) break;
    number = next;
    ++count;
  }
  return count;
}

// ---- Searches --------------------------------------------------------------------------

namespace {

// The binary search of SearchEntries over count entries of stride bytes,
// with compare(entry) ordering an entry against the sought values; middle
// ends at the last probe.
template <typename TCompare>
int32_t SearchEntryBytes(const uint8_t* entries, int32_t count, int32_t stride, bool exact, bool afterEqual,
                         int32_t& middle, TCompare compare) {
  int32_t low = 0;
  int32_t high = count - 1;
  int32_t result = 1;
  const auto entry = [&](int32_t index) { return entries + static_cast<ptrdiff_t>(index) * stride; };
  middle = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    // A page is rarely in the processor's cache: the next probe is one of
    // two entries, both fetched while this one compares.
    if (low < middle) __builtin_prefetch(entry((low + middle - 1) / 2));
    if (middle < high) __builtin_prefetch(entry((middle + 1 + high) / 2));
    result = compare(entry(middle));
    if (exact && result == 0) break;
    if (result < 0 || (afterEqual && result == 0))
      low = middle + 1;
    else
      high = middle - 1;
  }
  return result;
}

// TCVNIndexSearch::Compare's answer for one integer column stored as T and a
// sought value that is not NULL: NULL lowest, the column's direction applied.
template <typename T>
int32_t SearchEntryIntegers(const uint8_t* entries, int32_t count, int32_t stride, bool exact,
                            bool afterEqual, int32_t& middle, const TCVNKeyColumnPlan& column,
                            int64_t value) {
  const int32_t offset = column.Offset;
  const int32_t direction = column.Descending ? -1 : 1;
  return SearchEntryBytes(entries, count, stride, exact, afterEqual, middle, [&](const uint8_t* entry) {
    const uint8_t* slot = entry + offset;
    if (SlotNull(slot)) return -direction;
    return ThreeWayOrder<int64_t>(ReadSlotScalar<T>(slot), value) * direction;
  });
}

// Below this many bytes of entries left, the probes still to come lie on
// lines the search has already read or asked for.
constexpr int64_t kSearchAheadBytes = 256;

// The first of count entries not lower than value (count when all are
// lower), for one integer column stored as T in a primary key's page,
// whose entries all differ (a NULL, which no primary key holds, would sort
// lowest ascending and highest descending; the value sought is not NULL). Each probe halves the part
// left without a branch on its answer: in a search for a key the answers
// are a coin toss the processor guesses wrong half the time, and the
// three-way order of the general search costs a compare more a probe.
// equal: that entry holds the value.
template <typename T, bool Descending>
int32_t FirstNotLowerInteger(const uint8_t* entries, int32_t count, int32_t stride, int32_t offset,
                             int64_t value, bool& equal) {
  // 1 when the entry is lower, else 0. In whole numbers, not bools: the
  // compiler turned the bools' bitwise "or" back into a branch on the NULL
  // flag and another on the compare.
  const auto lower = [offset, value](const uint8_t* entry) -> ptrdiff_t {
    const uint8_t* slot = entry + offset;
    const int64_t stored = ReadSlotScalar<T>(slot);
    const auto null = static_cast<ptrdiff_t>(SlotNull(slot));
    return Descending ? (null ^ 1) & static_cast<ptrdiff_t>(stored > value)
                      : null | static_cast<ptrdiff_t>(stored < value);
  };
  const uint8_t* base = entries;
  int32_t left = count;
  // Each probe waits for its entry's line; without a branch the processor
  // does not run ahead to the next. So the four entries the probe after
  // next may read (from whichever way this probe and the next go) are asked
  // for now, while the part left spans more lines than they would share.
  const auto ask = [offset, stride](const uint8_t* from, int32_t entry) {
    __builtin_prefetch(from + static_cast<ptrdiff_t>(entry) * stride + offset);
  };
  if (left > 1 && int64_t{left} * stride >= kSearchAheadBytes) {
    const int32_t half = left / 2;
    const int32_t next = (left - half) / 2;
    ask(base, next);
    ask(base, half + next);
  }
  while (left > 1) {
    const int32_t half = left / 2;
    const int32_t rest = left - half;
    if (int64_t{rest} * stride >= kSearchAheadBytes) {
      const int32_t next = rest / 2;
      const int32_t after = (rest - next) / 2;
      ask(base, after);
      ask(base, next + after);
      ask(base, half + after);
      ask(base, half + next + after);
    }
    const ptrdiff_t step = static_cast<ptrdiff_t>(half) * stride;
    // The step taken or not by a mask, which leaves no branch to guess.
    base += step & -lower(base + step);
    left = rest;
  }
  const int32_t first = static_cast<int32_t>((base - entries) / stride + lower(base));
  const uint8_t* slot = entries + static_cast<ptrdiff_t>(first) * stride + offset;
  equal = first < count && !SlotNull(slot) && ReadSlotScalar<T>(slot) == value;
  return first;
}

template <typename T>
int32_t FirstNotLowerInteger(const uint8_t* entries, int32_t count, int32_t stride,
                             const TCVNKeyColumnPlan& column, int64_t value, bool& equal) {
  return column.Descending
             ? FirstNotLowerInteger<T, true>(entries, count, stride, column.Offset, value, equal)
             : FirstNotLowerInteger<T, false>(entries, count, stride, column.Offset, value, equal);
}

}  // namespace

bool TCVNIndexPage::SearchUniqueInteger(TCVNIndexSearch& search, TCVNIndexKey& key, int32_t& result) {
  if (!FUnique) return false;
  const uint8_t* entries = Bytes() + FHeaderSize;
  const TCVNKeyColumnPlan& column = search.FirstColumn();
  const int64_t value = search.FirstInteger();
  int32_t first;
  bool equal = false;
  switch (search.SingleIntegerKind()) {
    case TCVNKeyColumnKind::SmallInt:
      first = FirstNotLowerInteger<int16_t>(entries, FKeyCount, FKeyStreamSize, column, value, equal);
      break;
    case TCVNKeyColumnKind::Integer:
      first = FirstNotLowerInteger<int32_t>(entries, FKeyCount, FKeyStreamSize, column, value, equal);
      break;
    case TCVNKeyColumnKind::LargeInt:
      first = FirstNotLowerInteger<int64_t>(entries, FKeyCount, FKeyStreamSize, column, value, equal);
      break;
    default:
      return false;
  }
  // As BinarySearch leaves an exact search: on the equal entry, else beside
  // where the value would stand, on the entry below it when there is one.
  if (equal) {
    result = 0;
  } else if (first > 0) {
    --first;
    result = -1;
  } else {
    result = 1;
  }
  if (key.IndexPage() != this) key.SetIndexPage(this);
  key.MoveTo(first);
  return true;
}

int32_t TCVNIndexPage::SearchEntries(TCVNIndexSearch& search, TCVNIndexKey& key, bool exact,
                                     bool afterEqual) {
  // The entries straight from the page; the key moves to the last probe.
  const uint8_t* entries = Bytes() + FHeaderSize;
  int32_t middle = 0;
  int32_t result;
  // One integer column, the common key, compares inline.
  switch (search.SingleIntegerKind()) {
    case TCVNKeyColumnKind::SmallInt:
      result = SearchEntryIntegers<int16_t>(entries, FKeyCount, FKeyStreamSize, exact, afterEqual, middle,
                                            search.FirstColumn(), search.FirstInteger());
      break;
    case TCVNKeyColumnKind::Integer:
      result = SearchEntryIntegers<int32_t>(entries, FKeyCount, FKeyStreamSize, exact, afterEqual, middle,
                                            search.FirstColumn(), search.FirstInteger());
      break;
    case TCVNKeyColumnKind::LargeInt:
      result = SearchEntryIntegers<int64_t>(entries, FKeyCount, FKeyStreamSize, exact, afterEqual, middle,
                                            search.FirstColumn(), search.FirstInteger());
      break;
    default:
      result = SearchEntryBytes(entries, FKeyCount, FKeyStreamSize, exact, afterEqual, middle,
                                [&](const uint8_t* entry) { return search.Compare(entry); });
      break;
  }
  key.MoveTo(middle);
  return result;
}

int32_t TCVNIndexPage::BinarySearch(const TCVNValues& values, int32_t partialLength, bool caseInsensitive,
                                    TCVNIndexKey& key, bool exact, bool afterEqual,
                                    TCVNIndexSearch* prepared) {
  CheckNotEmpty();
  if (key.IndexPage() != this) key.SetIndexPage(this);
  if (prepared != nullptr) return SearchEntries(*prepared, key, exact, afterEqual);
  TCVNIndexSearch search;
  if (search.Prepare(key.Plan(), values, partialLength, caseInsensitive))
    return SearchEntries(search, key, exact, afterEqual);
  int32_t low = 0;
  int32_t high = FKeyCount - 1;
  int32_t result = 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    key.MoveTo(middle);
    result = Sign(key.Compare(values, partialLength, caseInsensitive));
    if (exact && result == 0) break;
    if (result < 0 || (afterEqual && result == 0))
      low = middle + 1;
    else
      high = middle - 1;
  }
  return result;
}

int32_t TCVNIndexPage::SequentialSearch(const TCVNValues& values, int32_t partialLength, bool caseInsensitive,
                                        TCVNIndexKey& key, bool afterEqual) {
  CheckNotEmpty();
  if (key.IndexPage() != this) key.SetIndexPage(this);
  int32_t result = 1;
  for (int32_t i = 0; i < FKeyCount; ++i) {
    key.MoveTo(i);
    result = Sign(key.Compare(values, partialLength, caseInsensitive));
    if (afterEqual ? result > 0 : result >= 0) break;
  }
  return result;
}

int32_t TCVNIndexPage::Search(const TCVNValues& searchValues, bool caseInsensitive, TCVNIndexKey& key,
                              TCVNIndexSearch* prepared) {
  int32_t result = 0;
  if (prepared == nullptr || FKeyCount <= 0 || !SearchUniqueInteger(*prepared, key, result))
    result = BinarySearch(searchValues, 0, caseInsensitive, key, true, false, prepared);
  if (result < 0) {
    key.LastRow();
    if (IsLeaf() && key.Next())
      result = prepared != nullptr ? prepared->Compare(key.EntryMemory())
                                   : Sign(key.Compare(searchValues, 0, caseInsensitive));
  } else if (result > 0 && !IsLeaf()) {
    key.Prior();
  }
  return result;
}

int32_t TCVNIndexPage::SearchPartial(const TCVNValues& searchValues, int32_t partialLength,
                                     bool caseInsensitive, TCVNIndexKey& key, bool useSequentialSearch,
                                     TCVNIndexSearch* prepared) {
  if (useSequentialSearch) prepared = nullptr;
  int32_t result =
      useSequentialSearch
          ? SequentialSearch(searchValues, partialLength, caseInsensitive, key, false)
          : BinarySearch(searchValues, partialLength, caseInsensitive, key, false, false, prepared);
  if (result < 0) {
    key.LastRow();
    if (IsLeaf() && key.Next())
      result = prepared != nullptr ? prepared->Compare(key.EntryMemory())
                                   : Sign(key.Compare(searchValues, partialLength, caseInsensitive));
  } else if (!IsLeaf()) {
    key.Prior();
  }
  return result;
}

int32_t TCVNIndexPage::SearchNext(const TCVNValues& searchValues, bool caseInsensitive, TCVNIndexKey& key) {
  int32_t result = BinarySearch(searchValues, 0, caseInsensitive, key, true, false);
  if (result <= 0) {
    key.LastRow();
    if (IsLeaf() && key.Next()) result = Sign(key.Compare(searchValues, 0, caseInsensitive));
  } else if (!IsLeaf()) {
    key.Prior();
  }
  return result;
}

int32_t TCVNIndexPage::SearchNextPartial(const TCVNValues& searchValues, int32_t partialLength,
                                         bool caseInsensitive, TCVNIndexKey& key, bool useSequentialSearch) {
  int32_t result = useSequentialSearch
                       ? SequentialSearch(searchValues, partialLength, caseInsensitive, key, true)
                       : BinarySearch(searchValues, partialLength, caseInsensitive, key, false, true);
  if (result <= 0) {
    key.LastRow();
    if (IsLeaf() && key.Next()) result = Sign(key.Compare(searchValues, 0, caseInsensitive));
  } else if (!IsLeaf()) {
    key.Prior();
  }
  return result;
}

int32_t TCVNIndexPage::SearchRangeStartKey(const TCVNValues& searchKeyValues, TCVNIndexKey& key) {
  return SearchPartial(searchKeyValues, 0, false, key, false);
}

int32_t TCVNIndexPage::SearchRangeEndKey(const TCVNValues& searchKeyValues, TCVNIndexKey& key) {
  const int32_t result = BinarySearch(searchKeyValues, 0, false, key, false, true);
  if (result <= 0)
    key.LastRow();
  else
    key.Prior();
  return result;
}

int32_t TCVNIndexPage::SearchKey(const TCVNKeyValues& searchKeyValues, TCVNIndexKey& key,
                                 TCVNIndexSearch* prepared) {
  int32_t result = BinarySearch(searchKeyValues, 0, false, key, true, false, prepared);
  if (result < 0) {
    key.LastRow();
    if (IsLeaf() && key.Next()) result = Sign(key.Compare(searchKeyValues, 0, false));
  } else if (result == 0) {
    result = key.SearchRow(searchKeyValues.RowID());
    if (result < 0 && IsLeaf())
      key.Next();
    else if (result > 0 && !IsLeaf())
      key.Prior();
  } else if (!IsLeaf()) {
    key.Prior();
  }
  return result;
}

int32_t TCVNIndexPage::SearchKeyForInsert(const TCVNKeyValues& searchKeyValues, TCVNIndexKey& key,
                                          TCVNIndexSearch* prepared) {
  const int32_t result = BinarySearch(searchKeyValues, 0, false, key, true, false, prepared);
  if (result < 0)
    key.MoveTo(key.KeyIndex() + 1);
  else if (result == 0)
    key.SearchRowForInsert(searchKeyValues.RowID());
  return result;
}

// ---- Changes ---------------------------------------------------------------------------

bool TCVNIndexPage::InsertKey(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey,
                              TCVNIndexSearch* prepared) {
  const int32_t result = FindInsertPlace(newValues, newKey, prepared);
  return InsertAt(newValues, newNumber, newKey, result, prepared);
}

int32_t TCVNIndexPage::FindInsertPlace(const TCVNKeyValues& newValues, TCVNIndexKey& newKey,
                                       TCVNIndexSearch* prepared) {
  if (newKey.IndexPage() != this) newKey.SetIndexPage(this);
  if (FKeyCount == 0) {
    newKey.First();
    return 1;
  }
  return SearchKeyForInsert(newValues, newKey, prepared);
}

void TCVNIndexPage::AppendKey(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey,
                              bool sameAsLast) {
  if (newKey.IndexPage() != this) newKey.SetIndexPage(this);
  if (sameAsLast && !FUnique && FKeyCount > 0) {
    newKey.MoveTo(FKeyCount - 1);
    newKey.MoveToRow(newKey.RowCount());
    InsertAt(newValues, newNumber, newKey, 0);
  } else {
    newKey.MoveTo(FKeyCount);
    InsertAt(newValues, newNumber, newKey, 1);
  }
}

bool TCVNIndexPage::InsertAt(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey,
                             int32_t result, TCVNIndexSearch* prepared) {
  const int32_t keyIndex = newKey.KeyIndex();
  const int32_t entryOffset = FHeaderSize + keyIndex * FKeyStreamSize;
  // Key values built by a caller (the common case) are no page key: known
  // without a cast's search of the class tree.
  // Nor is a page key of the class itself (a bulk load's entries). The
  // types are told apart by the identity of their descriptions, without
  // comparing their names; a type described twice takes the cast.
  const std::type_info& kind = typeid(newValues);
  const auto* fromKey = &kind == &typeid(TCVNIndexKeyValues) ? nullptr
                        : &kind == &typeid(TCVNIndexKey)     ? static_cast<const TCVNIndexKey*>(&newValues)
                                                             : dynamic_cast<const TCVNIndexKey*>(&newValues);
  const bool sameIndex = fromKey != nullptr && &fromKey->OwnerIndex() == FOwnerIndex && fromKey->IndexPage();
  auto storeKey = [&] {
    if (sameIndex) {
      std::memcpy(newKey.EntryMemory(), fromKey->EntryMemory(), static_cast<size_t>(FKeySize));
    } else {
      std::memset(newKey.EntryMemory(), 0, static_cast<size_t>(FKeySize));
      const int32_t count = std::min(newKey.Count(), newValues.Count());
      for (int32_t i = 0; i < count; ++i) {
        // A text the search has read already goes straight into the slot
        // (an empty one takes the value's own way, as Assign does).
        const std::u16string_view text =
            prepared != nullptr ? prepared->UnicodeTextAt(i) : std::u16string_view{};
        if (!text.empty())
          static_cast<TCVNIndexKeyValue&>(newKey[i]).StoreUnicodeText(text);
        else
          newKey[i].Assign(newValues[i]);
      }
    }
  };
  if (FUnique) {
    if (result == 0) FIndexManager.RaiseIndexCorrupt(u"The index %s contains duplicate keys");
    Shift(entryOffset, FKeyStreamSize);
    SetStoredKeyCount(FKeyCount + 1);
    FRowCount = FKeyCount;
    newKey.MoveTo(keyIndex);
    storeKey();
    newKey.SetNumber(newNumber);
  } else if (result != 0) {
    // Room for the new count first (in steps, as Recalculate makes it):
    // nothing fails once the bytes move.
    const size_t needed = FKeyRowCounts.size() + 1;
    if (FKeyRowCounts.capacity() < needed) FKeyRowCounts.reserve((needed + 63) / 64 * 64);
    // The entry and its row entry, which opens where the rows of the
    // following entries began, in one move of the page's tail.
    OpenTwo(entryOffset, FKeyStreamSize, RowAreaStart() + RowsBefore(keyIndex) * kRowEntrySize,
            kRowEntrySize);
    SetStoredKeyCount(FKeyCount + 1);
    WriteU16(Bytes() + entryOffset + FKeySize, 1);
    // The new entry counts one row already.
    FKeyRowCounts.insert(FKeyRowCounts.begin() + keyIndex, FKeyRowCounts[static_cast<size_t>(keyIndex)]);
    for (size_t i = static_cast<size_t>(keyIndex) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    FRowCount += 1;
    newKey.MoveTo(keyIndex);
    storeKey();
    newKey.SetRowID(newValues.RowID());
    newKey.SetNumber(newNumber);
  } else {
    const int32_t rowIndex = newKey.RowIndex();
    if (rowIndex < newKey.RowCount() && newKey.Number() == newNumber) {
      if (FOwnerIndex != nullptr && FOwnerIndex->IsTextIndex()) return false;
      FIndexManager.RaiseIndexCorrupt(u"The index %s contains duplicate keys");
    }
    if (newKey.RowCount() >= 0xFFFF) FIndexManager.RaiseIndexCorrupt(u"The index %s has too many equal keys");
    Shift(RowAreaStart() + (RowsBefore(keyIndex) + rowIndex) * kRowEntrySize, kRowEntrySize);
    newKey.IncRowCount(1);
    for (size_t i = static_cast<size_t>(keyIndex) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    FRowCount += 1;
    newKey.MoveToRow(rowIndex);
    newKey.SetRowID(newValues.RowID());
    newKey.SetNumber(newNumber);
  }
  CountKey(1);
  SetModified(true);
  return true;
}

void TCVNIndexPage::FillEntries(const uint8_t* keys, int32_t keyCount, const uint8_t* rows,
                                int32_t rowCount) {
  const int64_t keyBytes = int64_t{keyCount} * FKeyStreamSize;
  const int64_t rowBytes = FUnique ? 0 : int64_t{rowCount} * kRowEntrySize;
  if (keyCount < 0 || rowCount < 0 || FHeaderSize + keyBytes + rowBytes > BufferSize())
    throw std::logic_error("TCVNIndexPage::FillEntries: the entries do not fit the page");
  uint8_t* bytes = Bytes();
  if (keyBytes > 0) std::memcpy(bytes + FHeaderSize, keys, static_cast<size_t>(keyBytes));
  if (rowBytes > 0) std::memcpy(bytes + FHeaderSize + keyBytes, rows, static_cast<size_t>(rowBytes));
  FKeyCount = keyCount;
  SetModified(true);
  if (!Recalculate(BufferSize()) || (!FUnique && FRowCount != rowCount))
    throw std::logic_error("TCVNIndexPage::FillEntries: row counts that do not add up");
}

void TCVNIndexPage::RemoveAt(int32_t keyIndex, int32_t rowIndex) {
  const int32_t entryOffset = FHeaderSize + keyIndex * FKeyStreamSize;
  if (FUnique) {
    Shift(entryOffset, -FKeyStreamSize);
    FKeyCount -= 1;
    FRowCount = FKeyCount;
    return;
  }
  const int32_t rows = ReadU16(Bytes() + entryOffset + FKeySize);
  const int32_t rowOffset = RowAreaStart() + (RowsBefore(keyIndex) + rowIndex) * kRowEntrySize;
  // The row counts follow the change instead of being counted again over
  // the whole page: a delete is one of many on the same page.
  if (rows <= 1) {
    // The entry and its only row entry, in one move of the page's tail.
    CloseTwo(entryOffset, FKeyStreamSize, rowOffset, kRowEntrySize);
    FKeyCount -= 1;
    FKeyRowCounts.erase(FKeyRowCounts.begin() + keyIndex);
    for (size_t i = static_cast<size_t>(keyIndex); i < FKeyRowCounts.size(); ++i) --FKeyRowCounts[i];
  } else {
    Shift(rowOffset, -kRowEntrySize);
    WriteU16(Bytes() + entryOffset + FKeySize, static_cast<uint16_t>(rows - 1));
    for (size_t i = static_cast<size_t>(keyIndex) + 1; i < FKeyRowCounts.size(); ++i) --FKeyRowCounts[i];
  }
  FRowCount -= 1;
}

void TCVNIndexPage::TakeBackEntry(int32_t first, int32_t second) {
  const bool inPage =
      first >= 0 && first < FKeyCount &&
      (FUnique ? second == 0
               : second >= 0 && second < ReadU16(Bytes() + FHeaderSize + first * FKeyStreamSize + FKeySize));
  if (!inPage) FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s entry (%s)", {Str(Number()), Str(first)});
  RemoveAt(first, second);
}

void TCVNIndexPage::DeleteKey(TCVNIndexKey& existingKey) {
  CheckNotEmpty();
  const int32_t keyIndex = existingKey.KeyIndex();
  int32_t rowIndex = existingKey.RowIndex();
  const bool lastRow = FUnique || existingKey.RowCount() <= 1;
  RemoveAt(keyIndex, rowIndex);
  if (FUnique) {
    existingKey.MoveTo(keyIndex);
  } else {
    if (lastRow) rowIndex = 0;
    if (keyIndex < FKeyCount && rowIndex >= RowsBefore(keyIndex + 1) - RowsBefore(keyIndex))
      existingKey.MoveTo(keyIndex + 1);
    else {
      existingKey.MoveTo(keyIndex);
      existingKey.MoveToRow(rowIndex);
    }
  }
  CountKey(-1);
  SetModified(true);
}

void TCVNIndexPage::ReplaceUniqueKey(TCVNIndexKey& existingKey, const TCVNIndexKey& newKey,
                                     int32_t newNumber) {
  const int32_t keyIndex = existingKey.KeyIndex();
  if (!FUnique || keyIndex < 0 || keyIndex >= FKeyCount || &newKey.OwnerIndex() != FOwnerIndex ||
      newKey.IndexPage() == nullptr)
    throw std::logic_error(
        "TCVNIndexPage::ReplaceUniqueKey: not an entry of a unique page of the key's index");
  // As InsertAt stores a key of the same index: its bytes copied.
  existingKey.MoveTo(keyIndex);
  std::memcpy(existingKey.EntryMemory(), newKey.EntryMemory(), static_cast<size_t>(FKeySize));
  existingKey.SetNumber(newNumber);
  SetModified(true);
}

void TCVNIndexPage::Split(TCVNIndexPage& newPage, bool keepLeftFull) {
  uint8_t* bytes = Bytes();
  uint8_t* target = newPage.Bytes();
  const int32_t pageSize = BufferSize();
  if (FUnique) {
    const int32_t keep = keepLeftFull && FKeyCount > 1 ? FKeyCount - 1 : FKeyCount - FKeyCount / 2;
    const int32_t moved = FKeyCount - keep;
    std::memcpy(target + newPage.FHeaderSize, bytes + FHeaderSize + keep * FKeyStreamSize,
                static_cast<size_t>(moved * FKeyStreamSize));
    newPage.FKeyCount = moved;
    FKeyCount = keep;
  } else {
    // The split point is counted in row entries: p is the first one to move.
    int32_t p = keepLeftFull && FRowCount > 1 ? FRowCount - 1 : FRowCount - FRowCount / 2;
    int32_t k = 0;
    int32_t r = 0;
    int32_t lastStep = 0;
    for (int32_t guard = 0; guard <= FRowCount; ++guard) {
      k = static_cast<int32_t>(std::upper_bound(FKeyRowCounts.begin(), FKeyRowCounts.end() - 1, p) -
                               FKeyRowCounts.begin()) -
          1;
      r = p - FKeyRowCounts[static_cast<size_t>(k)];
      const int32_t newSize =
          newPage.FHeaderSize + (FKeyCount - k) * FKeyStreamSize + (FRowCount - p) * kRowEntrySize;
      const int32_t keepSize = FHeaderSize + (r > 0 ? k + 1 : k) * FKeyStreamSize + p * kRowEntrySize;
      int32_t step = 0;
      if (newSize > pageSize && p + 1 < FRowCount)
        step = 1;
      else if (keepSize > pageSize && p > 1)
        step = -1;
      if (step == 0 || step == -lastStep) break;
      p += step;
      lastStep = step;
    }
    const int32_t oldCount =
        FKeyRowCounts[static_cast<size_t>(k) + 1] - FKeyRowCounts[static_cast<size_t>(k)];
    const int32_t movedKeys = FKeyCount - k;
    const int32_t movedRows = FRowCount - p;
    const int32_t rowStart = RowAreaStart();
    std::memcpy(target + newPage.FHeaderSize, bytes + FHeaderSize + k * FKeyStreamSize,
                static_cast<size_t>(movedKeys * FKeyStreamSize));
    std::memcpy(target + newPage.FHeaderSize + movedKeys * FKeyStreamSize,
                bytes + rowStart + p * kRowEntrySize, static_cast<size_t>(movedRows * kRowEntrySize));
    WriteU16(target + newPage.FHeaderSize + FKeySize, static_cast<uint16_t>(oldCount - r));
    newPage.FKeyCount = movedKeys;
    const int32_t keepKeys = r > 0 ? k + 1 : k;
    if (r > 0) WriteU16(bytes + FHeaderSize + k * FKeyStreamSize + FKeySize, static_cast<uint16_t>(r));
    std::memmove(bytes + FHeaderSize + keepKeys * FKeyStreamSize, bytes + rowStart,
                 static_cast<size_t>(p * kRowEntrySize));
    FKeyCount = keepKeys;
  }
  RecalculateChecked();
  newPage.RecalculateChecked();
  SetModified(true);
  newPage.SetModified(true);
}

void TCVNIndexPage::Merge(TCVNIndexPage& mergePage, int32_t mergeAdjustKeyCount) {
  uint8_t* bytes = Bytes();
  uint8_t* target = mergePage.Bytes();
  const int32_t adjust = FUnique ? 0 : std::clamp(mergeAdjustKeyCount, 0, FKeyCount);
  const int32_t movedKeys = FKeyCount - adjust;
  const int32_t addedSize = movedKeys * FKeyStreamSize + FRowCount * FRowStreamSize;
  if (mergePage.FTotalPageSize + addedSize > mergePage.BufferStream().Size())
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s size (%s)",
                                     {Str(mergePage.Number()), Str(mergePage.FTotalPageSize + addedSize)});
  const int32_t keyEnd = mergePage.RowAreaStart();
  const int32_t rowBytes = mergePage.FRowCount * mergePage.FRowStreamSize;
  // mergePage's rows move up behind the added entries; this page's rows follow them.
  if (rowBytes > 0)
    std::memmove(target + keyEnd + movedKeys * FKeyStreamSize, target + keyEnd,
                 static_cast<size_t>(rowBytes));
  std::memcpy(target + keyEnd, bytes + FHeaderSize + adjust * FKeyStreamSize,
              static_cast<size_t>(movedKeys * FKeyStreamSize));
  if (!FUnique)
    std::memcpy(target + keyEnd + movedKeys * FKeyStreamSize + rowBytes, bytes + RowAreaStart(),
                static_cast<size_t>(FRowCount * kRowEntrySize));
  mergePage.FKeyCount += movedKeys;
  mergePage.RecalculateChecked();
  mergePage.SetModified(true);
  FKeyCount = 0;
  RecalculateChecked();
  SetModified(true);
}

}  // namespace cvn
