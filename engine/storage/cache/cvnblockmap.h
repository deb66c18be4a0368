#pragma once
// The index of a block cache: block number -> cached block. Block numbers
// are dense (a file's blocks are numbered from 1 on), so the index is a
// three-level table indexed by the number's bits: a small directory, middle
// pages of 256 leaves, leaves of 64 consecutive numbers. A look-up is a few
// loads, of which only the leaf's is likely to miss the processor's cache;
// the leaves of a file cached whole take 8 bytes a block, a quarter of what a
// hash table at half load took, so a walk over scattered blocks finds far
// more of its entries in the processor's cache (and on fewer pages). Leaves
// and middle pages exist only where numbers are stored and go when they are
// emptied (one of each kept for the next). Not shared between threads.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace cvn {

// Maps positive block numbers to blocks the caller owns (T*, never nullptr).
template <typename T>
class TCVNBlockMap {
 public:
  // The block stored for Number, or nullptr.
  T* Find(int32_t number) const noexcept {
    const TLeaf* leaf = LeafOf(number);
    return leaf != nullptr ? leaf->Blocks[static_cast<uint32_t>(number) & kLeafMask] : nullptr;
  }

  // Asks the processor to fetch the entry of Number.
  void Prefetch(int32_t number) const noexcept {
    if (const TLeaf* leaf = LeafOf(number))
      __builtin_prefetch(&leaf->Blocks[static_cast<uint32_t>(number) & kLeafMask]);
  }

  // Calls visit(number) for each stored number of first .. last, in
  // ascending order: one look-up a leaf of 64 numbers, not one a number.
  template <typename TVisit>
  void VisitStored(int32_t first, int32_t last, TVisit&& visit) const {
    if (first < 1) first = 1;
    for (int64_t base = first & ~static_cast<int64_t>(kLeafMask); base <= last;
         base += int64_t{1} << kLeafBits) {
      const TLeaf* leaf = LeafOf(static_cast<int32_t>(base == 0 ? 1 : base));
      if (leaf == nullptr || leaf->Count == 0) continue;
      const int64_t from = std::max<int64_t>(base, first);
      const int64_t to = std::min<int64_t>(base + kLeafMask, last);
      for (int64_t number = from; number <= to; ++number)
        if (leaf->Blocks[static_cast<uint32_t>(number) & kLeafMask] != nullptr)
          visit(static_cast<int32_t>(number));
    }
  }

  // Stores Block for Number, replacing what was stored. A Number below 1 or
  // a null Block is a broken precondition (std::invalid_argument);
  // std::bad_alloc leaves the map as it was.
  void Insert(int32_t number, T* block) {
    if (number < 1 || block == nullptr) throw std::invalid_argument("TCVNBlockMap::Insert: no block");
    const uint32_t n = static_cast<uint32_t>(number);
    const size_t top = n >> (kLeafBits + kMidBits);
    if (top >= FMids.size()) FMids.resize(top + 1);
    std::unique_ptr<TMid>& mid = FMids[top];
    if (mid == nullptr) mid = FSpareMid != nullptr ? std::move(FSpareMid) : std::make_unique<TMid>();
    std::unique_ptr<TLeaf>& leaf = mid->Leaves[(n >> kLeafBits) & kMidMask];
    if (leaf == nullptr) {
      leaf = FSpare != nullptr ? std::move(FSpare) : std::make_unique<TLeaf>();
      ++mid->Count;
    }
    T*& slot = leaf->Blocks[n & kLeafMask];
    if (slot == nullptr) {
      ++leaf->Count;
      ++FCount;
    }
    slot = block;
  }

  // Forgets Number; nothing when it is not stored.
  void Erase(int32_t number) noexcept { EraseIf(number, nullptr); }

  // Forgets Number when Block is what is stored for it; false (nothing
  // changed) otherwise.
  bool Erase(int32_t number, const T* block) noexcept { return block != nullptr && EraseIf(number, block); }

  void Clear() noexcept {
    FMids.clear();
    FCount = 0;
  }

  // Forgets every number; Count inserts may follow (the way to keep a few of
  // many entries, re-inserting them, instead of erasing the others one by one).
  void Reset(size_t /*count*/) noexcept { Clear(); }

  size_t Count() const noexcept { return FCount; }

 private:
  static constexpr uint32_t kLeafBits = 6;
  static constexpr uint32_t kLeafMask = (1u << kLeafBits) - 1;
  static constexpr uint32_t kMidBits = 8;
  static constexpr uint32_t kMidMask = (1u << kMidBits) - 1;

  struct TLeaf {
    std::array<T*, size_t{1} << kLeafBits> Blocks{};
    int32_t Count = 0;
  };
  struct TMid {
    std::array<std::unique_ptr<TLeaf>, size_t{1} << kMidBits> Leaves{};
    int32_t Count = 0;
  };

  const TLeaf* LeafOf(int32_t number) const noexcept {
    if (number < 1) return nullptr;
    const uint32_t n = static_cast<uint32_t>(number);
    const size_t top = n >> (kLeafBits + kMidBits);
    if (top >= FMids.size()) return nullptr;
    const TMid* mid = FMids[top].get();
    return mid != nullptr ? mid->Leaves[(n >> kLeafBits) & kMidMask].get() : nullptr;
  }

  // Erases Number when stored (and Block is what is stored, unless null).
  bool EraseIf(int32_t number, const T* block) noexcept {
    if (number < 1) return false;
    const uint32_t n = static_cast<uint32_t>(number);
    const size_t top = n >> (kLeafBits + kMidBits);
    if (top >= FMids.size() || FMids[top] == nullptr) return false;
    TMid& mid = *FMids[top];
    std::unique_ptr<TLeaf>& leaf = mid.Leaves[(n >> kLeafBits) & kMidMask];
    if (leaf == nullptr) return false;
    T*& slot = leaf->Blocks[n & kLeafMask];
    if (slot == nullptr || (block != nullptr && slot != block)) return false;
    slot = nullptr;
    --FCount;
    if (--leaf->Count == 0) {
      // One emptied leaf is kept for the next, so that a number that comes
      // and goes alone in its leaf does not allocate each time.
      if (FSpare == nullptr)
        FSpare = std::move(leaf);
      else
        leaf.reset();
      // Likewise one emptied middle page (its leaves all gone).
      if (--mid.Count == 0) {
        if (FSpareMid == nullptr)
          FSpareMid = std::move(FMids[top]);
        else
          FMids[top].reset();
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<TMid>> FMids;
  std::unique_ptr<TLeaf> FSpare;    // an emptied leaf (all null), kept for the next
  std::unique_ptr<TMid> FSpareMid;  // an emptied middle page (no leaves), kept for the next
  size_t FCount = 0;
};

}  // namespace cvn
