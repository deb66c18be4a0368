#pragma once
// Bit sets of the engine, numbered from 1 (0 means "none").
//
// TCVNBitmap is a plain bit array of a fixed number of bits: the used handles of
// a handle table, lock slots, and each node of the sparse bitmap.
// TCVNSparseBitmap holds sets of row or block numbers over the whole positive
// 32-bit range without allocating for the gaps, optionally with one object per
// set bit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

class TCVNStream;

// A fixed-size array of bits held in 32-bit words. Bit n (n >= 1) is bit
// (n - 1) mod 32 of word (n - 1) div 32. The bits of the last word above
// BitCount are always 0. Up to 256 bits live in the object itself: every
// node of a sparse bitmap is one such bitmap, and a query's row sets make
// and free hundreds of nodes.
class TCVNBitmap : public TCVNBaseObject {
 public:
  TCVNBitmap() = default;
  // BitCount bits, all clear; as SetBitCount on an empty bitmap. Whole words
  // that fit in the object are laid out here: every sparse bitmap node is
  // made so, one for nearly each row of a row set over an index range.
  explicit TCVNBitmap(int32_t bitCount) {
    if (bitCount > 0 && bitCount <= kInlineWords * 32 && bitCount % 32 == 0) {
      FWordCount = bitCount / 32;
      FCapacity = kInlineWords;
      FBitCount = bitCount;
      FAllocatedBitCount = bitCount;
    } else {
      SetBitCount(bitCount);
    }
  }
  TCVNBitmap(const TCVNBitmap& source) : TCVNBaseObject(source) { Assign(source); }
  TCVNBitmap& operator=(const TCVNBitmap& source) {
    Assign(source);
    return *this;
  }

  int32_t BitCount() const noexcept { return FBitCount; }
  // Growing keeps the old bits; shrinking drops the bits above the new count.
  // A negative count raises std::invalid_argument.
  void SetBitCount(int32_t value);

  // False for a number outside 1..BitCount.
  bool BitSet(int32_t value) const noexcept {
    if (value < 1 || value > FBitCount) return false;
    const auto bit = static_cast<uint32_t>(value - 1);
    return (Data()[bit >> 5] >> (bit & 31)) & 1u;
  }
  // A number outside 1..BitCount raises std::out_of_range.
  void SetBit(int32_t value) {
    if (value < 1 || value > FBitCount) RaiseBitRange(value);
    const auto bit = static_cast<uint32_t>(value - 1);
    Data()[bit >> 5] |= 1u << (bit & 31);
  }
  void ClearBit(int32_t value) {
    if (value < 1 || value > FBitCount) RaiseBitRange(value);
    const auto bit = static_cast<uint32_t>(value - 1);
    Data()[bit >> 5] &= ~(1u << (bit & 31));
  }

  int32_t TotalBitsSet() const noexcept;

  // First set (clear) bit among Value + 1 .. BitCount into Value; false and
  // Value unchanged when there is none. Start with 0 to find the first.
  bool NextBitSet(int32_t& value) const noexcept;
  bool NextBitClear(int32_t& value) const noexcept;
  // Last set (clear) bit among 1 .. Value - 1; use BitCount + 1 to search from
  // the end (a larger Value counts as BitCount + 1).
  bool PriorBitSet(int32_t& value) const noexcept;
  bool PriorBitClear(int32_t& value) const noexcept;
  // Takes the run of set bits right after (before) Value: each taken bit goes
  // into Value and adds 1 to ResultValue; stops at the first clear bit, at the
  // end of the bitmap or when ResultValue reaches MaxBits. True when at least
  // one bit was taken.
  bool NextBitsSet(int32_t& value, int32_t& resultValue, int32_t maxBits) const noexcept;
  bool PriorBitsSet(int32_t& value, int32_t& resultValue, int32_t maxBits) const noexcept;

  // Combine bits 1..BitCount with Source word by word; bits that Source does
  // not have count as 0.
  void AndBits(const TCVNBitmap& source) noexcept;
  void OrBits(const TCVNBitmap& source) noexcept;
  void XorBits(const TCVNBitmap& source) noexcept;
  void NotBits() noexcept;
  void ClearBits() noexcept;
  void SetBits() noexcept;

  void Assign(const TCVNBitmap& source);

  // BitCount, word count (32-bit each), then the words, little-endian.
  void Save(TCVNStream& stream) const;
  // Reads what Save wrote. A negative bit count, a word count that does not
  // fit the bit count or more words than the stream holds raise
  // ECVNCorruptData and leave the bitmap as it was.
  void Load(TCVNStream& stream);

  int32_t WordCount() const noexcept { return FWordCount; }
  int32_t Capacity() const noexcept { return FCapacity; }
  int32_t AllocatedBitCount() const noexcept { return FAllocatedBitCount; }
  int32_t EdgeBitCount() const noexcept { return FEdgeBitCount; }
  // A word outside 0 .. Capacity - 1 raises std::out_of_range.
  uint32_t Word(int32_t index) const;
  // The WordCount words, for walks that go through them a word at a time.
  const uint32_t* Words() const noexcept { return Data(); }

 private:
  static constexpr int32_t kInlineWords = 8;  // 256 bits: a sparse bitmap's node

  [[noreturn]] void RaiseBitRange(int32_t value) const;
  void SetWordCount(int32_t value);
  void SetCapacity(int32_t value);
  void ClearEdgeBits() noexcept;
  uint32_t* Data() noexcept { return FHeap ? FHeap.get() : FInline; }
  const uint32_t* Data() const noexcept { return FHeap ? FHeap.get() : FInline; }

  // FCapacity words: FInline's first while they are enough, else FHeap's.
  uint32_t FInline[kInlineWords] = {};
  std::unique_ptr<uint32_t[]> FHeap;
  int32_t FWordCount = 0;  // BitCount rounded up to whole words
  int32_t FCapacity = 0;   // FWordCount rounded up to a multiple of 8
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;  // FWordCount x 32
  int32_t FEdgeBitCount = 0;       // BitCount mod 32; 0 = the last word is full
};

class TCVNSparseBitmapNode;
class TCVNSparseBitmap;

// A remembered place in one sparse bitmap: the leaf (and the node above it)
// where the last search made through it ended, so that a walk that moves on
// bit by bit, or tests bits near each other, starts there instead of at the
// root. Any change of the bitmap (and another bitmap) sends the next search
// back to the root; a finger never changes its bitmap. A finger belongs to
// the thread that searches with it.
class TCVNSparseBitmapFinger {
 public:
  // Forgets the place: the next search starts at the root.
  void Reset() noexcept { FOwner = nullptr; }

 private:
  friend class TCVNSparseBitmap;

  const TCVNSparseBitmap* FOwner = nullptr;
  uint64_t FStamp = 0;                            // the bitmap's identity (an address can be reused)
  uint64_t FChanges = 0;                          // the bitmap's change count when the place was taken
  const TCVNSparseBitmapNode* FLeaf = nullptr;    // null: no leaf there
  int64_t FLeafBase = 0;                          // bits before the leaf's first
  const TCVNSparseBitmapNode* FParent = nullptr;  // the node above the leaf, or null
  int64_t FParentBase = 0;
};

// A set of positive 32-bit numbers kept in a four-level tree of 256-way nodes
// whose leaves are 256-bit bitmaps; only the nodes on the path of set bits
// exist. One object may be stored at each set bit; a tree that owns its
// objects frees them when they are cleared with FreeStoredObject, replaced,
// or when the tree goes.
class TCVNSparseBitmap : public TCVNBaseObject {
 public:
  // Minimal: emptied nodes are freed at once (otherwise kept for reuse).
  // InitialLevel: level of the root, 0..3 (0, the full tree, is the norm).
  explicit TCVNSparseBitmap(bool minimal = true, bool ownsObjects = false, int32_t initialLevel = 0);
  ~TCVNSparseBitmap() override;
  TCVNSparseBitmap(const TCVNSparseBitmap&) = delete;
  TCVNSparseBitmap& operator=(const TCVNSparseBitmap&) = delete;

  // Upper bound of the searches and of the whole-set operations.
  int32_t BitCount() const noexcept { return FBitCount; }
  void SetBitCount(int32_t value) noexcept { FBitCount = value; }
  bool Minimal() const noexcept;
  bool OwnsObjects() const noexcept;

  // Value <= 0 gives false.
  bool BitSet(int32_t value) const noexcept;
  // The same, starting from (and moving) finger.
  bool BitSet(int32_t value, TCVNSparseBitmapFinger& finger) const noexcept;
  // When the bit is set also gives the stored object (nullptr when none);
  // StoredObject is left alone otherwise.
  bool BitSet(int32_t value, TCVNBaseObject*& storedObject) const noexcept;
  // Value <= 0 is ignored; BitCount is not checked. A number beyond the range
  // of a tree with a raised InitialLevel raises std::out_of_range.
  // True when the bit was clear before.
  bool SetBit(int32_t value);
  // Sets bit first + k for each bit k (0..63) of bits: a word of a dense
  // bit set at once. Requires first = 64 n + 1 with n >= 0
  // (std::invalid_argument); a number beyond the tree's range raises
  // std::out_of_range as SetBit does.
  void SetBitWord(int32_t first, uint64_t bits);
  // Sets each of count numbers as SetBit does (those <= 0 ignored). Numbers
  // of the same 256 (1..256, 257..512, ...) given one after another go down
  // the tree once for all of them, in whatever order. A number beyond the
  // tree's range raises std::out_of_range before any bit is set.
  void SetBitList(const int32_t* values, size_t count);
  // Sets First .. First + Count - 1, none of which is set yet, through
  // SetBitList; on an error none of them is left set.
  void SetBitRun(int32_t first, int32_t count);
  // Also stores StoredObject at the bit. An object already there is freed when
  // FreeStoredObject is true and the tree owns its objects, else only replaced.
  // True when the bit was clear before (a set that counts its bits needs no
  // look-up of its own).
  bool SetBit(int32_t value, TCVNBaseObject* storedObject, bool freeStoredObject);
  // The stored object is freed when FreeStoredObject is true and the tree owns
  // its objects, otherwise only forgotten. Value <= 0 is ignored.
  void ClearBit(int32_t value, bool freeStoredObject);

  int32_t TotalBitsSet() const noexcept;

  // First set (clear) bit after Value; false at once when Value >= BitCount.
  // NextBitClear may give a bit above BitCount.
  bool NextBitSet(int32_t& value) const noexcept;
  bool NextBitSet(int32_t& value, TCVNBaseObject*& storedObject) const noexcept;
  // The same, starting from (and moving) finger.
  bool NextBitSet(int32_t& value, TCVNSparseBitmapFinger& finger) const noexcept;
  // Whether finger's last search was made through this bitmap and the bitmap
  // has not changed since (what that search found still holds).
  bool FingerHolds(const TCVNSparseBitmapFinger& finger) const noexcept { return FingerValid(finger); }
  bool NextBitClear(int32_t& value) const noexcept;
  // Last set (clear) bit before Value; false at once when Value <= 0.
  bool PriorBitSet(int32_t& value) const noexcept;
  bool PriorBitSet(int32_t& value, TCVNBaseObject*& storedObject) const noexcept;
  bool PriorBitClear(int32_t& value) const noexcept;
  // Length of the run of set bits right after (before) Value, at most MaxBits;
  // 1 when no bit was taken.
  int32_t NextBitsSet(int32_t value, int32_t maxBits) const noexcept;
  int32_t PriorBitsSet(int32_t value, int32_t maxBits) const noexcept;

  // Whole-set operations over bits 1..BitCount of this tree; afterwards no bit
  // above BitCount is set (ClearBits clears every bit). Source must have the
  // same root level (std::invalid_argument otherwise).
  void AndBits(const TCVNSparseBitmap& source);
  void OrBits(const TCVNSparseBitmap& source);
  void NotBits();
  void SetBits();
  void ClearBits() noexcept;
  // Whether every bit set in Subset is set in this tree too, the trees
  // compared a word at a time (where a bit-by-bit walk tests each bit).
  // Subset must have the same root level (std::invalid_argument otherwise).
  bool HoldsAll(const TCVNSparseBitmap& subset) const;

  // Takes Source's BitCount and copies its tree (over this tree's nodes when
  // the root levels match, so a bitmap copied again and again allocates
  // little). Stored objects are copied as
  // references, which a tree that owns its objects refuses
  // (std::invalid_argument, nothing changed): they would be freed twice.
  void Assign(const TCVNSparseBitmap& source);

  // BitCount, then the root node's form: its level, its bitmap and, above the
  // leaves, the forms of its set children in ascending order. Stored objects
  // are not saved.
  void Save(TCVNStream& stream) const;
  // Replaces the tree with the one saved. Malformed data (a wrong level, a
  // node bitmap that is not 256 bits, a truncated stream) raises
  // ECVNCorruptData and leaves the tree as it was.
  void Load(TCVNStream& stream);

  // Text of the tree for diagnosis.
  TCVNString Dump() const;
  // Number of tree nodes allocated, the root included (for diagnosis); a
  // lone bit kept beside the tree counts as on its path.
  int32_t NodeCount() const noexcept;

 private:
  int64_t RootRange() const noexcept;
  // Every change of the tree counts, so that fingers taken before it start
  // again from the root; what the tree holds is no longer known to be at
  // most one bit (SetBit and ClearBits, which know, say so again after). A
  // bit held beside the tree joins it first.
  void Changed() {
    if (FDetached) Attach();
    ++FChanges;
    FSoleBit = -1;
  }
  // The bit held beside the tree set in it (the tree then holds what the
  // bitmap holds); nothing when there is none.
  void Attach();
  // A tree of this one's level holding the bit held beside it alone, for a
  // reader that needs a tree: readers never change the bitmap.
  std::unique_ptr<TCVNSparseBitmapNode> SoleBitTree() const;
  bool FingerValid(const TCVNSparseBitmapFinger& finger) const noexcept {
    return finger.FOwner == this && finger.FStamp == FStamp && finger.FChanges == FChanges;
  }
  // Whether FCount is the number of bits set: it is kept from the last
  // ClearBits through SetBitList (and copied by Assign), so that a row set
  // built from an index range is not counted again bit by bit; any other
  // change leaves the count to TotalBitsSet's walk.
  bool CountHolds() const noexcept { return FCountChanges == FChanges; }
  void KeepCount(int32_t count) noexcept {
    FCount = count;
    FCountChanges = FChanges;
  }
  // Puts finger on the leaf holding bit V (1-based) and the node above it,
  // as far as they exist.
  void PlaceFinger(int64_t v, TCVNSparseBitmapFinger& finger) const noexcept;

  int32_t FBitCount = 0;
  std::unique_ptr<TCVNSparseBitmapNode> FRootNode;
  uint64_t FStamp;  // unique to this bitmap in the process
  uint64_t FChanges = 0;
  int32_t FCount = 0;          // while CountHolds: the bits set
  uint64_t FCountChanges = 0;  // FChanges when FCount was taken
  // False while no object was stored since the tree was last emptied: a copy
  // of it need not look for objects.
  bool FMayHoldObjects = false;
  // While only SetBit has changed the tree since it was made or cleared:
  // the one bit it holds (0: none), else -1. A bitmap that holds one row at
  // a time (a key look-up's) is then cleared along that bit's path and
  // searched without its nodes.
  int64_t FSoleBit = 0;
  // The sole bit (> 0) is held here alone, beside the tree, which is empty:
  // the first bit set into an empty tree stays so until a change or a
  // reader needs it in the tree (Attach, SoleBitTree). A key look-up's row
  // set is then set and cleared again without a node.
  bool FDetached = false;
};

}  // namespace cvn
