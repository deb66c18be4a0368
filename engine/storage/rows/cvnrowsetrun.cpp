/*
 * Reads a run of blocks into a buffer of its own and hands out a row's bytes only while the file's
 * change count stands as it did at the read. Blocks the cache held then are marked in a bitmap and
 * refused, so the caller turns to the cache for them.
 */
#include "engine/storage/rows/cvnrowsetrun.h"

#include <algorithm>

#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

bool TCVNRowsetRun::Wanted(const TCVNRowsetManager& rows) {
  return rows.Opened() && rows.LastNumber() > rows.MaxBufferCount() && !rows.TableManager().TableEncrypted();
}

bool TCVNRowsetRun::Read(TCVNRowsetManager& rows, int32_t number, int32_t count, int32_t direction) {
  // Emptied first, so that a refused number or a read that throws leaves no run to answer from.
  FCount = 0;
  const int32_t last = std::min(rows.LastNumber(), rows.PhysicalLastNumber());
  if (number < 1 || number > last) return false;
  count = std::max(count, 1);
  const bool backward = direction != 0 && direction != 1;
  // Backward from block 10 with count 4 reads 7 to 10; from block 3 it starts at 1 and count falls
  // to 3.
  const int32_t first = backward ? std::max(number - count + 1, 1) : number;
  count = backward ? number - first + 1 : std::min(count, last - number + 1);
  rows.ReadRunPastCache(first, count, direction, FBytes);
  // Taken after the read: the read itself changes nothing of the file.
  FChanges = rows.StoredChangeCount();
  FCached.assign((static_cast<size_t>(count) + 63) / 64, 0);
  rows.VisitCachedNumbers(first, first + count - 1, [this, first](int32_t cached) {
    const auto at = static_cast<uint32_t>(cached - first);
    FCached[at / 64] |= uint64_t{1} << (at % 64);
  });
  FFirst = first;
  FCount = count;
  FBlockSize = rows.BufferSize();
  return true;
}

const uint8_t* TCVNRowsetRun::Stored(const TCVNRowsetManager& rows, int32_t number) const noexcept {
  if (!Covers(number) || rows.StoredChangeCount() != FChanges) return nullptr;
  const auto at = static_cast<uint32_t>(number - FFirst);
  if (((FCached[at / 64] >> (at % 64)) & 1u) != 0) return nullptr;
  return FBytes.data() + static_cast<size_t>(at) * static_cast<size_t>(FBlockSize);
}

}  // namespace cvn
