#pragma once
// The table-level block cache of one table file: the blocks it holds in the
// order they were placed in it, found by number and owned in a pool, their
// count (also in the table's shared budget when there is one, see
// TCVNTableCacheBudget), and the search for the block to reuse: clean, unheld,
// not queued for writing and not used since it was placed. A hit moves
// nothing: it marks the block referenced (Use), and the search gives a
// referenced block a second chance, placing it again at the front with the
// mark cleared (the clock's way of keeping the blocks in use, without the
// list move on every hit that least-recently-used order costs). It decides
// nothing about reading or writing: its file manager reads the blocks, keeps
// the write queue and says when a block is to go. Used by its file manager's
// thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/cache/cvnblockmap.h"

namespace cvn {

class TCVNTableCacheBudget;
class TCVNTableFileBuffer;

class TCVNTableBlockCache {
 public:
  // Budget: the shared limit the blocks are counted in, or nullptr.
  explicit TCVNTableBlockCache(TCVNTableCacheBudget* budget) noexcept : FBudget(budget) {}
  // The blocks leave the budget's count.
  ~TCVNTableBlockCache();
  TCVNTableBlockCache(const TCVNTableBlockCache&) = delete;
  TCVNTableBlockCache& operator=(const TCVNTableBlockCache&) = delete;

  TCVNTableCacheBudget* Budget() const noexcept { return FBudget; }
  // The blocks held, not counting those cut loose while held (Orphan).
  int32_t Count() const noexcept { return FCount; }
  // The block placed last and the one placed first (the next the search
  // looks at); nullptr when empty.
  TCVNTableFileBuffer* First() const noexcept { return FFirst; }
  TCVNTableFileBuffer* Last() const noexcept { return FLast; }
  // The block registered under Number, or nullptr (the order is not touched).
  TCVNTableFileBuffer* Find(int32_t number) const noexcept { return FBuffers.Find(number); }
  // Every block of the pool, in no order: those registered and those cut
  // loose while held (for a walk that needs no order; the file manager tells
  // them apart).
  size_t PoolCount() const noexcept { return FPool.size(); }
  TCVNTableFileBuffer* PoolBlock(size_t index) const noexcept { return FPool[index].get(); }
  // Changes whenever a number may come to stand for another block or for
  // none (a block registered, taken off, cut loose, freed or dropped): a
  // block found under a number stays the one until it changes.
  uint64_t Generation() const noexcept { return FGeneration; }
  // Calls visit(number) for each registered number of first .. last, in
  // ascending order (one look-up of the index per 64 numbers).
  template <typename TVisit>
  void VisitRegistered(int32_t first, int32_t last, TVisit&& visit) const {
    FBuffers.VisitStored(first, last, visit);
  }
  // Fetches the look-up entry of Number into the processor's cache.
  void Prefetch(int32_t number) const noexcept { FBuffers.Prefetch(number); }
  // Fetches the look-up entry of the block a walk for a reusable block
  // would look at first (the likely next to make room).
  void PrefetchOldest() const noexcept;

  // Takes a new block into the pool, placed at the front, counted with
  // BlockSize bytes in the budget.
  TCVNTableFileBuffer* Add(std::unique_ptr<TCVNTableFileBuffer> buffer, int32_t blockSize);
  // Registers the block under its number, and takes it off; Unregister
  // answers false when it was not registered there.
  void Register(TCVNTableFileBuffer* buffer);
  bool Unregister(TCVNTableFileBuffer* buffer) noexcept;
  // A use of the block (a hit): marked referenced and, with a budget, its
  // use counted; nothing moves.
  void Use(TCVNTableFileBuffer* buffer) noexcept;
  // The block placed again, at the front and unreferenced: a block taken for
  // another number, or a parked one taken back.
  void MoveToFront(TCVNTableFileBuffer* buffer) noexcept;
  // Frees the block (an unregistered one, or one cut loose).
  void Free(TCVNTableFileBuffer* buffer) noexcept;
  // Cuts a held block loose: unregistered, uncounted and out of the order;
  // its holder's release frees it.
  void Orphan(TCVNTableFileBuffer* buffer) noexcept;
  // Drops the block: cut loose while held, else unregistered and freed.
  void Drop(TCVNTableFileBuffer* buffer) noexcept;
  // Drops every block.
  void DropAll() noexcept;
  // Unregisters and frees the blocks of Victims (registered, unheld, none
  // twice). Many of a large cache at once (a commit trims the cache of a
  // table that grew far past its size) rebuild the index from the blocks
  // kept instead of erasing each victim. False when a victim was not
  // registered (nothing freed from there on).
  bool FreeRegistered(const std::vector<TCVNTableFileBuffer*>& victims) noexcept;

  // Spare blocks: a freed block is kept, out of the cache and its count, for
  // the next block the file adds, while the blocks held and the spares stay
  // within Limit (0, the start: none kept; never with a budget, which counts
  // only held blocks). A file emptied and filled again in one go (an
  // information table's fill) takes its blocks back instead of freeing and
  // allocating each. Lowering the limit frees the spares above it.
  void SetSpareLimit(int32_t limit) noexcept;
  int32_t SpareLimit() const noexcept { return FSpareLimit; }
  // A spare block, its flags as a new block's and its StreamSize bytes zero
  // (a spare of another size is freed); nullptr when none is kept. Without
  // clearBytes its bytes are left as they were, for a caller that sets them.
  std::unique_ptr<TCVNTableFileBuffer> TakeSpare(int32_t streamSize, bool clearBytes = true) noexcept;
  // Every spare block as it was freed (not renewed), out of the cache.
  std::vector<std::unique_ptr<TCVNTableFileBuffer>> TakeSpares() noexcept { return std::move(FSpares); }
  int32_t SpareCount() const noexcept { return static_cast<int32_t>(FSpares.size()); }

  // Clean, unheld and not queued: the cache may drop or reuse it.
  static bool Reusable(const TCVNTableFileBuffer* buffer) noexcept;
  // The reusable block placed longest ago and not referenced since; nullptr
  // when there is none. The walk from the back clears the mark of each
  // referenced reusable block it meets and places it again at the front, so
  // that it goes only if it is not used again before the walk comes round
  // to it. Queued is the number of blocks queued for writing (none is
  // reusable when every block is). The walk goes on where the last one
  // stopped.
  TCVNTableFileBuffer* OldestReusable(int32_t queued) noexcept;
  // What the walk must know: a new block came in (placed at the front), a
  // held block was released clean, or any block may have become reusable (a
  // write, a drop).
  void Added() noexcept { FNoneReusable = false; }
  void Released(const TCVNTableFileBuffer* buffer) noexcept;
  void ReusableMayChange() noexcept {
    FNoneReusable = false;
    FScanFrom = nullptr;
  }

 private:
  void Unlink(TCVNTableFileBuffer* buffer) noexcept;
  void PlaceAtFront(TCVNTableFileBuffer* buffer) noexcept;
  void Counted(int32_t blocks) noexcept;
  void Touch(TCVNTableFileBuffer* buffer) noexcept;

  TCVNTableCacheBudget* FBudget;
  int64_t FBudgetBlockSize = 0;  // the block size the budget counts the blocks with
  // DropAll takes at most this many blocks off the index one by one.
  static constexpr size_t kEraseEachLimit = 16;
  std::vector<std::unique_ptr<TCVNTableFileBuffer>> FPool;  // every block, in no order
  std::vector<std::unique_ptr<TCVNTableFileBuffer>> FSpares;
  int32_t FSpareLimit = 0;
  TCVNBlockMap<TCVNTableFileBuffer> FBuffers;  // number -> registered block (not owned)
  TCVNTableFileBuffer* FFirst = nullptr;       // placed last
  TCVNTableFileBuffer* FLast = nullptr;        // placed first
  int32_t FCount = 0;
  uint64_t FGeneration = 1;
  // Set when a walk found no reusable block, cleared whenever a block may
  // have become reusable: spares the budget's search a walk past every queued
  // block of a file that fills with changes. FScanFrom: no block behind it
  // (placed before it) is reusable (nullptr: nothing known), so that a walk
  // need not pass again the queued blocks that gather at the old end of a
  // file whose table writes only at the end of a change.
  bool FNoneReusable = false;
  TCVNTableFileBuffer* FScanFrom = nullptr;
};

}  // namespace cvn
