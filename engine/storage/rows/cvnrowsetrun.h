#pragma once
// TCVNRowsetRun: rows a walk in block order reads past the cache of a row
// file larger than its cache. A run of blocks comes from the file in one read
// into a buffer of the walk's own, and the walk takes its rows from there,
// each without a look-up in the cache, a block evicted to make room for it or
// a change to the cache's order: the cache keeps what it held (a walk through
// a large file would only push out rows it is done with), and a row costs the
// copy of its bytes.
//
// The rows the cache held when the run was read are left to the cache, whose
// copy counts (a change not written yet); the others are the file's. The run
// is good while nothing of the file changes as its manager sees it
// (StoredChangeCount: a block or the header modified, the header read again
// for another session's write, the cache dropped): a row the run holds and
// the cache did not then still reads as the run has it. A row not cached
// reads alike from any reader of the file under the table's read lock, as a
// cache hit does: another session's change is taken in when the next run is
// read, as it is at the next miss of the cache.
//
// Belongs to one walk (one navigator or scan) and its thread.

#include <cstdint>
#include <vector>

namespace cvn {

class TCVNRowsetManager;

class TCVNRowsetRun {
 public:
  // Whether a walk through Rows reads its runs past the cache: the file is
  // open, larger than its cache, and plain (an encrypted file's blocks are
  // deciphered on their way into the cache).
  static bool Wanted(const TCVNRowsetManager& rows);

  // Reads up to Count blocks from Number on in Direction (backward: ending at
  // Number), the run cut at the last block the file holds on disk (blocks
  // past it, appended and not written yet, are cached). False, and the run
  // empty, when Number itself is past it. Raises what the file's read raises.
  bool Read(TCVNRowsetManager& rows, int32_t number, int32_t count, int32_t direction);

  // The stored bytes of row Number (BufferSize of them), or nullptr: outside
  // the run, cached when it was read, or the file changed since.
  const uint8_t* Stored(const TCVNRowsetManager& rows, int32_t number) const noexcept;
  // Whether Number lies in the blocks of the last run read (good or not).
  bool Covers(int32_t number) const noexcept {
    return FCount > 0 && number >= FFirst && number - FFirst < FCount;
  }
  // The blocks of the last run read, the first and how many (0: none).
  int32_t First() const noexcept { return FFirst; }
  int32_t Count() const noexcept { return FCount; }
  void Clear() noexcept { FCount = 0; }

 private:
  std::vector<uint8_t> FBytes;
  std::vector<uint64_t> FCached;  // bit i: block FFirst + i was cached at the read
  int32_t FFirst = 0;
  int32_t FCount = 0;
  int32_t FBlockSize = 0;
  uint64_t FChanges = 0;  // the file's StoredChangeCount at the read
};

}  // namespace cvn
