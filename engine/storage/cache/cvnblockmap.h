#pragma once
// The index of a block cache: block number -> cached block. An open-addressing
// hash table (linear probing, deletion by shifting the following entries back)
// that stays at most half full, so a look-up is usually one probe into one
// array; block numbers are dense, and a tree over the number range costs a
// chain of dependent loads on every cache access. Not shared between threads.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace cvn {

// Maps positive block numbers to blocks the caller owns (T*, never nullptr).
template <typename T>
class TCVNBlockMap {
 public:
  // The block stored for Number, or nullptr.
  T* Find(int32_t number) const noexcept {
    if (FCount == 0 || number < 1) return nullptr;
    for (size_t i = Slot(number);; i = (i + 1) & FMask) {
      const TEntry& entry = FEntries[i];
      if (entry.Block == nullptr) return nullptr;
      if (entry.Number == number) return entry.Block;
    }
  }

  // Asks the processor to fetch the slot where Number's search starts.
  void Prefetch(int32_t number) const noexcept {
    if (!FEntries.empty()) __builtin_prefetch(&FEntries[Slot(number)]);
  }

  // Stores Block for Number, replacing what was stored. A Number below 1 or
  // a null Block is a broken precondition (std::invalid_argument).
  void Insert(int32_t number, T* block) {
    if (number < 1 || block == nullptr) throw std::invalid_argument("TCVNBlockMap::Insert: no block");
    if ((FCount + 1) * 2 > FEntries.size()) Grow();
    size_t i = Slot(number);
    while (FEntries[i].Block != nullptr && FEntries[i].Number != number) i = (i + 1) & FMask;
    if (FEntries[i].Block == nullptr) ++FCount;
    FEntries[i] = {number, block};
  }

  // Forgets Number; nothing when it is not stored.
  void Erase(int32_t number) noexcept {
    if (FCount == 0 || number < 1) return;
    const size_t i = Position(number);
    if (FEntries[i].Block != nullptr) EraseAt(i);
  }

  // Forgets Number when Block is what is stored for it, in one search;
  // false (nothing changed) otherwise.
  bool Erase(int32_t number, const T* block) noexcept {
    if (FCount == 0 || number < 1) return false;
    const size_t i = Position(number);
    if (FEntries[i].Block == nullptr || FEntries[i].Block != block) return false;
    EraseAt(i);
    return true;
  }

  void Clear() noexcept {
    if (FCount == 0) return;
    for (TEntry& entry : FEntries) entry = {};
    FCount = 0;
  }

  // Forgets every number and makes room for Count of them, so that Count
  // inserts that follow never grow the table: the way to keep a few of many
  // entries (re-inserting them) instead of erasing the others one by one.
  // The table shrinks to fit when memory allows, else is only cleared.
  void Reset(size_t count) noexcept {
    size_t size = 64;
    while (size < (count + 1) * 2) size *= 2;
    if (size < FEntries.size()) {
      try {
        std::vector<TEntry> entries(size, TEntry{});
        FEntries.swap(entries);
        FMask = size - 1;
        FCount = 0;
        return;
      } catch (const std::bad_alloc&) {
        // Cleared in place.
      }
    }
    if (size > FEntries.size()) {
      // Too small for Count: grown by the inserts (never the case when the
      // entries kept are fewer than those stored).
      FEntries.clear();
      FMask = 0;
      FCount = 0;
      return;
    }
    for (TEntry& entry : FEntries) entry = {};
    FCount = 0;
  }

  size_t Count() const noexcept { return FCount; }

 private:
  struct TEntry {
    int32_t Number = 0;
    T* Block = nullptr;
  };

  // The slot holding Number, or the empty slot that ends its probe run.
  size_t Position(int32_t number) const noexcept {
    size_t i = Slot(number);
    while (FEntries[i].Block != nullptr && FEntries[i].Number != number) i = (i + 1) & FMask;
    return i;
  }

  void EraseAt(size_t i) noexcept {
    // Pull back each following entry of the run that may sit in the hole
    // (its home slot is not between the hole and itself), so that no probe
    // meets an empty slot before reaching its entry.
    size_t hole = i;
    for (size_t j = (hole + 1) & FMask; FEntries[j].Block != nullptr; j = (j + 1) & FMask) {
      const size_t home = Slot(FEntries[j].Number);
      if (((j - home) & FMask) >= ((j - hole) & FMask)) {
        FEntries[hole] = FEntries[j];
        hole = j;
      }
    }
    FEntries[hole] = {};
    --FCount;
  }

  // A full mix of the bits (the finalizer of MurmurHash3). Multiplicative
  // (Fibonacci) hashing spreads a run of numbers evenly, but under linear
  // probing a cache that evicts the oldest blocks of a run and adds new ones
  // piled its entries into runs of thousands of slots.
  // Four consecutive numbers share a home group of four slots (one line of
  // the processor's cache): a walk through consecutive blocks meets a new
  // line every fourth block instead of every block.
  size_t Slot(int32_t number) const noexcept {
    uint32_t h = static_cast<uint32_t>(number) >> 2;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return ((static_cast<size_t>(h) << 2) | (static_cast<uint32_t>(number) & 3u)) & FMask;
  }

  void Grow() {
    std::vector<TEntry> old = std::move(FEntries);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    FEntries.assign(size, TEntry{});
    FMask = size - 1;
    // The numbers are distinct and the new table has room for all: each
    // goes to the first empty slot of its run, without the checks of Insert
    // (a cache of a result table grows this way through every size).
    for (const TEntry& entry : old) {
      if (entry.Block == nullptr) continue;
      size_t i = Slot(entry.Number);
      while (FEntries[i].Block != nullptr) i = (i + 1) & FMask;
      FEntries[i] = entry;
    }
  }

  std::vector<TEntry> FEntries;
  size_t FMask = 0;
  size_t FCount = 0;
};

}  // namespace cvn
