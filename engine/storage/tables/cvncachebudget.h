#pragma once
// A cache limit shared by the files of a table. Without one, each table file
// keeps its own cache of at most its own maximum. A host that hands its files
// one budget (TCVNTableFileHost::CacheBudget) lets them share the room: a
// file that needs a block while the budget is full takes the least recently
// used block that may be reused, whichever file of the budget holds it. Each
// file's own maximum still applies, and the per-file rules stay: a block in
// use, modified or queued for writing is never taken, and when nothing can be
// taken the cache goes over the limit rather than fail. No file is written to
// make room: files that write when full then want the table written
// (TCVNTableFileManager::WriteWanted), which the table does in one cycle.
//
// The budget counts the bytes of the blocks in the files (block size x
// cached blocks). It must outlive the files that use it; like the files, it
// is used by one session's thread at a time.

#include <cstdint>
#include <vector>

namespace cvn {

class TCVNTableBlockCache;
class TCVNTableFileManager;

class TCVNTableCacheBudget {
 public:
  // LimitBytes is the room of all the files together.
  explicit TCVNTableCacheBudget(int64_t limitBytes) noexcept : FLimit(limitBytes) {}
  TCVNTableCacheBudget(const TCVNTableCacheBudget&) = delete;
  TCVNTableCacheBudget& operator=(const TCVNTableCacheBudget&) = delete;

  int64_t Limit() const noexcept { return FLimit; }
  // The bytes of the blocks the files hold now.
  int64_t Used() const noexcept { return FUsed; }
  // The files that share the budget.
  const std::vector<TCVNTableFileManager*>& Members() const noexcept { return FMembers; }

 private:
  friend class TCVNTableBlockCache;
  friend class TCVNTableFileManager;

  void Join(TCVNTableFileManager* member);
  void Leave(TCVNTableFileManager* member) noexcept;
  void Add(int64_t bytes) noexcept { FUsed += bytes; }
  void Remove(int64_t bytes) noexcept { FUsed -= bytes; }
  // A use of a block: later uses get larger ticks.
  uint64_t NextTick() noexcept { return ++FTick; }

  int64_t FLimit;
  int64_t FUsed = 0;
  uint64_t FTick = 0;
  std::vector<TCVNTableFileManager*> FMembers;
};

}  // namespace cvn
