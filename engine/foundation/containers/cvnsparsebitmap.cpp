// The tree behind TCVNSparseBitmap.
//
// A node of level L covers 256 x ChildSpan(L) bits; child i covers the i-th of
// its 256 equal parts. The root (level 0) covers 2^32 bits, a child of the
// root 2^24, a child of level 1 2^16, a child of level 2 256 bits: a leaf
// (level 3), whose own bitmap holds the bits. At an inner node bit i of the
// node's bitmap is set exactly when child i holds at least one set bit.
//
// Bit numbers inside a node are relative to its range and 1-based; 0 means
// "before the first bit" to forward searches and "after the last bit" to
// backward ones. Relative numbers are 64-bit because the root's range does not
// fit a signed 32-bit integer.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/containers/cvnthreadblocks.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

namespace {

[[noreturn]] void RaiseBadNode(const std::string& reason) {
  throw ECVNCorruptData(u"Invalid bitmap data: " + Utf8ToUtf16(reason));
}

constexpr int32_t kNodeWidth = 256;  // children per node, bits per leaf
constexpr int32_t kLeafLevel = 3;
constexpr size_t kArrayGrowBy = 32;  // child and object arrays grow in steps of 32
// log2 of the span of one child, by level: 2^24, 2^16, 2^8, 1.
constexpr int32_t kChildShift[4] = {24, 16, 8, 0};

size_t GrownSize(size_t needed) { return (needed + kArrayGrowBy - 1) / kArrayGrowBy * kArrayGrowBy; }

// TCVNBitmap::NextBitSet over a node's 256 bits, here where the searches
// that step from leaf to leaf can have it inline.
// Read 64 bits at a time (the words are little-endian halves of each): a
// walk of a row set with a leaf for nearly every row crosses most of a leaf
// and of its parent for every row.
bool NextNodeBit(const TCVNBitmap& bits, int32_t& bit) noexcept {
  const int32_t start = std::max(bit, 0);  // 0-based index of the first candidate
  if (start >= kNodeWidth) return false;
  const uint32_t* words = bits.Words();
  int32_t w = start >> 6;
  uint64_t word;
  std::memcpy(&word, words + 2 * w, sizeof(word));
  word &= ~uint64_t{0} << (start & 63);
  while (word == 0) {
    if (++w >= kNodeWidth / 64) return false;
    std::memcpy(&word, words + 2 * w, sizeof(word));
  }
  bit = w * 64 + std::countr_zero(word) + 1;
  return true;
}

}  // namespace

// One node of the tree: an inner node with up to 256 children, or a leaf of
// 256 bits with an optional object per bit.
class TCVNSparseBitmapNode : public TCVNBaseObject {
 public:
  TCVNSparseBitmapNode(int32_t nodeLevel, bool minimal, bool ownsObjects)
      : FLevel(nodeLevel), FBitmap(kNodeWidth), FMinimal(minimal), FOwnsObjects(ownsObjects) {}
  ~TCVNSparseBitmapNode() override { FreeObjects(); }
  TCVNSparseBitmapNode(const TCVNSparseBitmapNode&) = delete;
  TCVNSparseBitmapNode& operator=(const TCVNSparseBitmapNode&) = delete;

  // A query's row set over an index range makes a leaf for nearly every row
  // it holds and frees them all with the set: the thread keeps freed nodes
  // for the next set (TCVNThreadBlocks), which spares the general allocator's
  // way for blocks of this size on both ends.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size) noexcept;

  int32_t Level() const noexcept { return FLevel; }
  bool Minimal() const noexcept { return FMinimal; }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  bool IsLeaf() const noexcept { return FLevel >= kLeafLevel; }
  int64_t ChildSpan() const noexcept { return int64_t{1} << kChildShift[FLevel]; }
  int64_t Range() const noexcept { return ChildSpan() * kNodeWidth; }
  const TCVNBitmap& Bits() const noexcept { return FBitmap; }
  // Child i (1..256), or null when there is none; it holds a set bit exactly
  // when bit i of Bits is set.
  const TCVNSparseBitmapNode* ChildAt(int32_t i) const noexcept { return Child(i); }

  bool BitSet(int64_t v, TCVNBaseObject** storedObject) const noexcept;
  // True when the bit was clear.
  bool SetBit(int64_t v, bool withObject, TCVNBaseObject* storedObject, bool freeStoredObject);
  // Bit v of a leaf.
  void SetLeafBit(int64_t v) { FBitmap.SetBit(static_cast<int32_t>(v)); }
  // Bits v + k for each bit k of bits (not 0), all in one leaf.
  void SetBitWord(int64_t v, uint64_t bits);
  // The leaf that holds bit v (the node of the level given that does),
  // made with every node and bit on the way down; v becomes the bit's
  // number within it.
  TCVNSparseBitmapNode& MakePathTo(int64_t& v, int32_t level = kLeafLevel);
  bool ClearBit(int64_t v, bool freeStoredObject);  // true when the node is now empty
  // ClearBits of a tree whose only set bit is v: only the nodes on its path
  // are visited.
  void ClearPath(int64_t v) noexcept;
  int32_t TotalBitsSet() const noexcept;

  bool NextBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept;
  // NextBitSet from the node's start (v 0), one descent without going back.
  bool FirstBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept;
  bool NextBitClear(int64_t& v) const noexcept;
  bool PriorBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept;
  bool PriorBitClear(int64_t& v) const noexcept;
  bool NextBitsSet(int64_t& v, int32_t& resultValue, int32_t maxBits) const noexcept;
  bool PriorBitsSet(int64_t& v, int32_t& resultValue, int32_t maxBits) const noexcept;

  // Whole-set operations over the first n bits of the node's range; each
  // returns whether any bit of the node is left. A null Source of OrBits is
  // the empty set: the node is only cut down to n bits.
  bool AndBits(const TCVNSparseBitmapNode& source, int64_t n);
  bool OrBits(const TCVNSparseBitmapNode* source, int64_t n);
  bool NotBits(int64_t n);
  bool SetBits(int64_t n);
  void ClearBits() noexcept;
  // Whether every bit set in Subset (a node of the same level) is set here.
  bool HoldsAll(const TCVNSparseBitmapNode& subset) const noexcept;

  void CopyFrom(const TCVNSparseBitmapNode& source, bool copyObjects);
  bool HasObjects() const noexcept;

  TCVNString Dump(int32_t node) const;
  int32_t NodeCount() const noexcept;
  // The nodes below this one that bit v's path lacks (0 when it is all there).
  int32_t MissingPathNodes(int64_t v) const noexcept;

  void Save(TCVNStream& stream) const;
  // Reads one node's form; ExpectedLevel -1 takes any level (the root's).
  static std::unique_ptr<TCVNSparseBitmapNode> Load(TCVNStream& stream, int32_t expectedLevel, bool minimal,
                                                    bool ownsObjects);

 private:
  bool Empty() const noexcept {
    int32_t first = 0;
    return !FBitmap.NextBitSet(first);
  }
  // Maps a relative number to its child: child = ceil(v / span), v relative to
  // it. v = 0 gives the first child (backward: the last) and stays 0.
  void ChildIndex(int64_t v, int32_t& i, int64_t& rel) const noexcept {
    if (v == 0) {
      i = 1;
      rel = 0;
      return;
    }
    i = static_cast<int32_t>(((v - 1) >> kChildShift[FLevel]) + 1);
    rel = ((v - 1) & (ChildSpan() - 1)) + 1;
  }
  void PriorChildIndex(int64_t v, int32_t& i, int64_t& rel) const noexcept {
    if (v == 0) {
      i = kNodeWidth;
      rel = 0;
      return;
    }
    ChildIndex(v, i, rel);
  }
  TCVNSparseBitmapNode* Child(int32_t i) const noexcept {
    return static_cast<size_t>(i) < FNodes.size() ? FNodes[static_cast<size_t>(i)].get() : nullptr;
  }
  TCVNSparseBitmapNode& EnsureNode(int32_t i) {
    TCVNSparseBitmapNode* child = Child(i);
    return child != nullptr ? *child : MakeNode(i);
  }
  TCVNSparseBitmapNode& MakeNode(int32_t i);
  void RemoveNode(int32_t i) noexcept;
  // Sets child i's bit when it is not empty, else removes it.
  void SettleChild(int32_t i, bool notEmpty) noexcept;
  void RemoveChildrenAbove(int32_t j) noexcept;

  TCVNBaseObject* GetObject(int64_t index) const noexcept {
    return static_cast<size_t>(index) < FObjects.size() ? FObjects[static_cast<size_t>(index)] : nullptr;
  }
  void PutObject(int64_t index, TCVNBaseObject* object, bool freeExisting);
  void FreeObjects() noexcept;

  int32_t FLevel;
  TCVNBitmap FBitmap;  // 256 bits
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TCVNSparseBitmapNode>> FNodes;  // by child number 1..256
  std::vector<TCVNBaseObject*> FObjects;  // leaf only, by bit 1..256; owned when FOwnsObjects
};

// --- node: memory ---

namespace {

// Enough for the row sets of ranges of a few thousand rows; larger sets
// take the rest from the heap.
using TNodeBlocks = TCVNThreadBlocks<sizeof(TCVNSparseBitmapNode), 512>;

}  // namespace

void* TCVNSparseBitmapNode::operator new(size_t size) {
  return size == sizeof(TCVNSparseBitmapNode) ? TNodeBlocks::Take() : ::operator new(size);
}

void TCVNSparseBitmapNode::operator delete(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size == sizeof(TCVNSparseBitmapNode))
    TNodeBlocks::Give(block);
  else
    ::operator delete(block);
}

// --- node: children and objects ---

TCVNSparseBitmapNode& TCVNSparseBitmapNode::MakeNode(int32_t i) {
  const auto index = static_cast<size_t>(i);
  if (index >= FNodes.size()) FNodes.resize(GrownSize(index + 1));
  FNodes[index] = std::make_unique<TCVNSparseBitmapNode>(FLevel + 1, FMinimal, FOwnsObjects);
  return *FNodes[index];
}

void TCVNSparseBitmapNode::RemoveNode(int32_t i) noexcept {
  TCVNSparseBitmapNode* child = Child(i);
  if (child == nullptr) return;
  if (FMinimal)
    FNodes[static_cast<size_t>(i)].reset();
  else
    child->ClearBits();
}

void TCVNSparseBitmapNode::SettleChild(int32_t i, bool notEmpty) noexcept {
  if (notEmpty) {
    FBitmap.SetBit(i);
  } else {
    RemoveNode(i);
    FBitmap.ClearBit(i);
  }
}

void TCVNSparseBitmapNode::RemoveChildrenAbove(int32_t j) noexcept {
  int32_t i = j;
  while (FBitmap.NextBitSet(i)) {
    RemoveNode(i);
    FBitmap.ClearBit(i);
  }
}

void TCVNSparseBitmapNode::PutObject(int64_t index, TCVNBaseObject* object, bool freeExisting) {
  const auto slot = static_cast<size_t>(index);
  if (slot < FObjects.size()) {
    TCVNBaseObject* existing = FObjects[slot];
    FObjects[slot] = nullptr;
    if (existing != nullptr && existing != object && freeExisting && FOwnsObjects) delete existing;
  }
  if (object == nullptr) return;
  if (slot >= FObjects.size()) FObjects.resize(GrownSize(slot + 1), nullptr);
  FObjects[slot] = object;
}

void TCVNSparseBitmapNode::FreeObjects() noexcept {
  if (FOwnsObjects)
    for (TCVNBaseObject* object : FObjects) delete object;
  FObjects.clear();
}

// --- node: point operations ---

bool TCVNSparseBitmapNode::BitSet(int64_t v, TCVNBaseObject** storedObject) const noexcept {
  const TCVNSparseBitmapNode* node = this;
  while (!node->IsLeaf()) {
    int32_t i;
    int64_t rel;
    node->ChildIndex(v, i, rel);
    if (!node->FBitmap.BitSet(i)) return false;
    node = node->Child(i);
    v = rel;
  }
  if (!node->FBitmap.BitSet(static_cast<int32_t>(v))) return false;
  if (storedObject != nullptr) *storedObject = node->GetObject(v);
  return true;
}

TCVNSparseBitmapNode& TCVNSparseBitmapNode::MakePathTo(int64_t& v, int32_t level) {
  TCVNSparseBitmapNode* node = this;
  while (node->FLevel < level) {
    int32_t i;
    int64_t rel;
    node->ChildIndex(v, i, rel);
    TCVNSparseBitmapNode& child = node->EnsureNode(i);  // before the bit, which promises a child
    node->FBitmap.SetBit(i);
    node = &child;
    v = rel;
  }
  return *node;
}

bool TCVNSparseBitmapNode::SetBit(int64_t v, bool withObject, TCVNBaseObject* storedObject,
                                  bool freeStoredObject) {
  TCVNSparseBitmapNode& leaf = MakePathTo(v);
  if (withObject) leaf.PutObject(v, storedObject, freeStoredObject);
  const auto bit = static_cast<int32_t>(v);
  if (leaf.FBitmap.BitSet(bit)) return false;
  leaf.FBitmap.SetBit(bit);
  return true;
}

void TCVNSparseBitmapNode::SetBitWord(int64_t v, uint64_t bits) {
  // The first bit's way down; the others share its leaf.
  const int64_t first = v + __builtin_ctzll(bits);
  int64_t leafFirst = first;
  TCVNSparseBitmapNode* node = &MakePathTo(leafFirst);
  const int64_t base = leafFirst - first + v;
  for (; bits != 0; bits &= bits - 1)
    node->FBitmap.SetBit(static_cast<int32_t>(base + __builtin_ctzll(bits)));
}

bool TCVNSparseBitmapNode::ClearBit(int64_t v, bool freeStoredObject) {
  if (IsLeaf()) {
    PutObject(v, nullptr, freeStoredObject);
    FBitmap.ClearBit(static_cast<int32_t>(v));
    return Empty();
  }
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  if (FBitmap.BitSet(i) && Child(i)->ClearBit(rel, freeStoredObject)) {
    RemoveNode(i);
    FBitmap.ClearBit(i);
  }
  return Empty();
}

void TCVNSparseBitmapNode::ClearPath(int64_t v) noexcept {
  TCVNSparseBitmapNode* node = this;
  while (!node->IsLeaf()) {
    int32_t i;
    int64_t rel;
    node->ChildIndex(v, i, rel);
    TCVNSparseBitmapNode* child = node->Child(i);
    node->FBitmap.ClearBit(i);
    if (child == nullptr) return;
    if (node->FMinimal) {
      // The child's subtree holds only this path.
      node->FNodes[static_cast<size_t>(i)].reset();
      return;
    }
    node = child;
    v = rel;
  }
  if (!node->FObjects.empty()) node->FreeObjects();
  node->FBitmap.ClearBit(static_cast<int32_t>(v));
}

int32_t TCVNSparseBitmapNode::TotalBitsSet() const noexcept {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  // The children of the set bits, 64 bits at a time: a row set over an
  // index range has a leaf for nearly every row, and is counted once a run.
  int32_t total = 0;
  const uint32_t* words = FBitmap.Words();
  for (int32_t w = 0; w < kNodeWidth / 32; w += 2) {
    uint64_t bits;
    std::memcpy(&bits, words + w, sizeof(bits));
    for (; bits != 0; bits &= bits - 1) total += Child(w * 32 + std::countr_zero(bits) + 1)->TotalBitsSet();
  }
  return total;
}

// --- node: searches ---

bool TCVNSparseBitmapNode::FirstBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept {
  // Every set bit of an inner node promises a child with a set bit: the
  // first bit of each node on the way down leads to the first bit below.
  const TCVNSparseBitmapNode* node = this;
  int64_t base = 0;
  int32_t bit = 0;
  while (!node->IsLeaf()) {
    bit = 0;
    if (!NextNodeBit(node->FBitmap, bit)) return false;
    base += node->ChildSpan() * (bit - 1);
    node = node->Child(bit);
  }
  bit = 0;
  if (!NextNodeBit(node->FBitmap, bit)) return false;
  v = base + bit;
  if (storedObject != nullptr) *storedObject = node->GetObject(bit);
  return true;
}

bool TCVNSparseBitmapNode::NextBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept {
  if (v == 0) return FirstBitSet(v, storedObject);
  if (IsLeaf()) {
    int32_t bit = static_cast<int32_t>(v);
    if (!NextNodeBit(FBitmap, bit)) return false;
    v = bit;
    if (storedObject != nullptr) *storedObject = GetObject(bit);
    return true;
  }
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  for (;;) {  // i only grows: at most 256 rounds
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->NextBitSet(found, storedObject)) {
        v = found + ChildSpan() * (i - 1);
        return true;
      }
    }
    if (!NextNodeBit(FBitmap, i)) return false;
    rel = 0;
  }
}

bool TCVNSparseBitmapNode::PriorBitSet(int64_t& v, TCVNBaseObject** storedObject) const noexcept {
  if (IsLeaf()) {
    int32_t bit = v == 0 ? kNodeWidth + 1 : static_cast<int32_t>(v);
    if (!FBitmap.PriorBitSet(bit)) return false;
    v = bit;
    if (storedObject != nullptr) *storedObject = GetObject(bit);
    return true;
  }
  int32_t i;
  int64_t rel;
  PriorChildIndex(v, i, rel);
  for (;;) {  // i only falls
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->PriorBitSet(found, storedObject)) {
        v = found + ChildSpan() * (i - 1);
        return true;
      }
    }
    if (!FBitmap.PriorBitSet(i)) return false;
    rel = 0;
  }
}

bool TCVNSparseBitmapNode::NextBitClear(int64_t& v) const noexcept {
  if (IsLeaf()) {
    int32_t bit = static_cast<int32_t>(v);
    if (!FBitmap.NextBitClear(bit)) return false;
    v = bit;
    return true;
  }
  const int64_t span = ChildSpan();
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  for (; i <= kNodeWidth; ++i, rel = 0) {
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->NextBitClear(found)) {
        v = found + span * (i - 1);
        return true;
      }
    } else if (rel < span) {  // the whole child is clear
      v = rel + 1 + span * (i - 1);
      return true;
    }
  }
  return false;
}

bool TCVNSparseBitmapNode::PriorBitClear(int64_t& v) const noexcept {
  if (IsLeaf()) {
    int32_t bit = v == 0 ? kNodeWidth + 1 : static_cast<int32_t>(v);
    if (!FBitmap.PriorBitClear(bit)) return false;
    v = bit;
    return true;
  }
  const int64_t span = ChildSpan();
  int32_t i;
  int64_t rel;
  PriorChildIndex(v, i, rel);
  for (; i >= 1; --i, rel = 0) {
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->PriorBitClear(found)) {
        v = found + span * (i - 1);
        return true;
      }
    } else if (rel != 1) {  // the whole child is clear: its last bit, or the bit before rel
      v = (rel == 0 ? span : rel - 1) + span * (i - 1);
      return true;
    }
  }
  return false;
}

bool TCVNSparseBitmapNode::NextBitsSet(int64_t& v, int32_t& resultValue, int32_t maxBits) const noexcept {
  if (IsLeaf()) {
    int32_t bit = static_cast<int32_t>(v);
    const bool taken = FBitmap.NextBitsSet(bit, resultValue, maxBits);
    v = bit;
    return taken;
  }
  const int64_t span = ChildSpan();
  const int32_t start = resultValue;
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  int64_t pos = v;  // last bit of the run so far, in this node's numbering
  for (;;) {        // i only grows
    if (FBitmap.BitSet(i)) {
      int64_t last = rel;
      Child(i)->NextBitsSet(last, resultValue, maxBits);
      pos = last + span * (i - 1);
    }
    // The run goes on into the next child only from the last bit of this one.
    if (pos == span * i && i < kNodeWidth && resultValue < maxBits && FBitmap.BitSet(i + 1)) {
      ++i;
      rel = 0;
      continue;
    }
    break;
  }
  v = pos;
  return resultValue != start;
}

bool TCVNSparseBitmapNode::PriorBitsSet(int64_t& v, int32_t& resultValue, int32_t maxBits) const noexcept {
  if (IsLeaf()) {
    int32_t bit = v == 0 ? kNodeWidth + 1 : static_cast<int32_t>(v);
    const bool taken = FBitmap.PriorBitsSet(bit, resultValue, maxBits);
    if (taken) v = bit;
    return taken;
  }
  const int64_t span = ChildSpan();
  const int32_t start = resultValue;
  int32_t i;
  int64_t rel;
  PriorChildIndex(v, i, rel);
  int64_t pos = v == 0 ? Range() + 1 : v;  // last bit of the run so far
  for (;;) {                               // i only falls
    if (FBitmap.BitSet(i)) {
      int64_t last = rel;
      if (Child(i)->PriorBitsSet(last, resultValue, maxBits)) pos = last + span * (i - 1);
    }
    // The run goes on into the previous child only from the first bit of this one.
    if (pos == span * (i - 1) + 1 && i > 1 && resultValue < maxBits && FBitmap.BitSet(i - 1)) {
      --i;
      rel = 0;
      continue;
    }
    break;
  }
  if (resultValue != start) {
    v = pos;
    return true;
  }
  return false;
}

// --- node: whole-set operations ---

bool TCVNSparseBitmapNode::HoldsAll(const TCVNSparseBitmapNode& subset) const noexcept {
  // At an inner node the bits say which children hold bits: a child of
  // Subset's whose bit is clear here holds a bit this node lacks.
  const uint32_t* own = FBitmap.Words();
  const uint32_t* theirs = subset.FBitmap.Words();
  for (int32_t w = 0; w < kNodeWidth / 32; ++w)
    if ((theirs[w] & ~own[w]) != 0) return false;
  if (IsLeaf()) return true;
  for (int32_t i = 0; NextNodeBit(subset.FBitmap, i);) {
    const TCVNSparseBitmapNode* part = subset.Child(i);
    const TCVNSparseBitmapNode* mine = Child(i);
    if (part != nullptr && (mine == nullptr || !mine->HoldsAll(*part))) return false;
  }
  return true;
}

bool TCVNSparseBitmapNode::AndBits(const TCVNSparseBitmapNode& source, int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    FBitmap.AndBits(source.FBitmap);
    const bool any = !Empty();
    FBitmap.SetBitCount(kNodeWidth);
    return any;
  }
  int32_t j;
  int64_t r;
  ChildIndex(n, j, r);
  int32_t i = 0;
  while (FBitmap.NextBitSet(i) && i <= j) {
    const TCVNSparseBitmapNode* sourceChild = source.FBitmap.BitSet(i) ? source.Child(i) : nullptr;
    const bool any = sourceChild != nullptr && Child(i)->AndBits(*sourceChild, i < j ? ChildSpan() : r);
    if (!any) SettleChild(i, false);
  }
  RemoveChildrenAbove(j);
  return !Empty();
}

bool TCVNSparseBitmapNode::OrBits(const TCVNSparseBitmapNode* source, int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    if (source != nullptr) FBitmap.OrBits(source->FBitmap);
    const bool any = !Empty();
    FBitmap.SetBitCount(kNodeWidth);
    return any;
  }
  const int64_t span = ChildSpan();
  int32_t j;
  int64_t r;
  ChildIndex(n, j, r);
  for (int32_t i = 1; i <= j; ++i) {
    const int64_t k = i < j ? span : r;
    const TCVNSparseBitmapNode* sourceChild =
        source != nullptr && source->FBitmap.BitSet(i) ? source->Child(i) : nullptr;
    if (sourceChild != nullptr) {
      SettleChild(i, EnsureNode(i).OrBits(sourceChild, k));
    } else if (k < span && FBitmap.BitSet(i)) {
      SettleChild(i, Child(i)->OrBits(nullptr, k));  // cut the partial child down to k bits
    }
  }
  RemoveChildrenAbove(j);
  return !Empty();
}

bool TCVNSparseBitmapNode::NotBits(int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    FBitmap.NotBits();
    const bool any = !Empty();
    FBitmap.SetBitCount(kNodeWidth);
    return any;
  }
  int32_t j;
  int64_t r;
  ChildIndex(n, j, r);
  for (int32_t i = 1; i <= j; ++i) SettleChild(i, EnsureNode(i).NotBits(i < j ? ChildSpan() : r));
  RemoveChildrenAbove(j);
  return !Empty();
}

bool TCVNSparseBitmapNode::SetBits(int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    FBitmap.SetBits();
    const bool any = !Empty();
    FBitmap.SetBitCount(kNodeWidth);
    return any;
  }
  int32_t j;
  int64_t r;
  ChildIndex(n, j, r);
  for (int32_t i = 1; i <= j; ++i) SettleChild(i, EnsureNode(i).SetBits(i < j ? ChildSpan() : r));
  RemoveChildrenAbove(j);
  return !Empty();
}

void TCVNSparseBitmapNode::ClearBits() noexcept {
  if (IsLeaf()) {
    FreeObjects();
  } else {
    // The children of the set bits, 64 bits at a time: most nodes have few.
    const uint32_t* words = FBitmap.Words();
    for (int32_t w = 0; w < kNodeWidth / 32; w += 2) {
      uint64_t bits;
      std::memcpy(&bits, words + w, sizeof(bits));
      for (; bits != 0; bits &= bits - 1) RemoveNode(w * 32 + std::countr_zero(bits) + 1);
    }
  }
  FBitmap.ClearBits();
}

// --- node: copying and diagnosis ---

void TCVNSparseBitmapNode::CopyFrom(const TCVNSparseBitmapNode& source, bool copyObjects) {
  // A node of the same level is copied over in place: the children both
  // have are reused, the ones only this node has go (or are emptied for reuse).
  FLevel = source.FLevel;
  int32_t i = 0;
  if (IsLeaf()) {
    FreeObjects();
    FBitmap.Assign(source.FBitmap);
    if (!copyObjects || source.FObjects.empty()) return;
    while (FBitmap.NextBitSet(i))
      if (TCVNBaseObject* object = source.GetObject(i)) PutObject(i, object, false);
    return;
  }
  while (FBitmap.NextBitSet(i))
    if (!source.FBitmap.BitSet(i)) RemoveNode(i);
  FBitmap.Assign(source.FBitmap);
  i = 0;
  while (FBitmap.NextBitSet(i)) EnsureNode(i).CopyFrom(*source.Child(i), copyObjects);
}

bool TCVNSparseBitmapNode::HasObjects() const noexcept {
  int32_t i = 0;
  while (FBitmap.NextBitSet(i))
    if (IsLeaf() ? GetObject(i) != nullptr : Child(i)->HasObjects()) return true;
  return false;
}

TCVNString TCVNSparseBitmapNode::Dump(int32_t node) const {
  static constexpr char16_t kCRLF[] = u"\r\n";
  TCVNString text;
  text.append(u"Node: ").append(IntToStr16(node)).append(kCRLF);
  text.append(u"Level: ").append(IntToStr16(FLevel)).append(kCRLF);
  text.append(u"Total Bits Set: ").append(IntToStr16(FBitmap.TotalBitsSet())).append(kCRLF);
  text.append(u"Bit Set:");
  int32_t i = 0;
  if (IsLeaf()) {
    // The stored object's identity is its address.
    while (FBitmap.NextBitSet(i)) {
      const auto identity = static_cast<int64_t>(reinterpret_cast<uintptr_t>(GetObject(i)));
      text.append(kCRLF).append(kCRLF).append(IntToStr16(i)).append(u": ").append(IntToStr16(identity));
    }
    return text;
  }
  while (FBitmap.NextBitSet(i)) text.append(u" ").append(IntToStr16(i));
  i = 0;
  while (FBitmap.NextBitSet(i)) text.append(kCRLF).append(kCRLF).append(Child(i)->Dump(i));
  return text;
}

int32_t TCVNSparseBitmapNode::NodeCount() const noexcept {
  int32_t count = 1;
  for (const auto& child : FNodes)
    if (child) count += child->NodeCount();
  return count;
}

int32_t TCVNSparseBitmapNode::MissingPathNodes(int64_t v) const noexcept {
  const TCVNSparseBitmapNode* node = this;
  while (!node->IsLeaf()) {
    int32_t i;
    int64_t rel;
    node->ChildIndex(v, i, rel);
    const TCVNSparseBitmapNode* child = node->Child(i);
    if (child == nullptr) return kLeafLevel - node->Level();
    node = child;
    v = rel;
  }
  return 0;
}

void TCVNSparseBitmapNode::Save(TCVNStream& stream) const {
  stream.WriteInteger(FLevel);
  FBitmap.Save(stream);
  if (IsLeaf()) return;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) Child(i)->Save(stream);
}

std::unique_ptr<TCVNSparseBitmapNode> TCVNSparseBitmapNode::Load(TCVNStream& stream, int32_t expectedLevel,
                                                                 bool minimal, bool ownsObjects) {
  int32_t level = 0;
  if (stream.ReadInteger(level) < 4) RaiseBadNode("the stream ends early");
  if (level < 0 || level > kLeafLevel || (expectedLevel >= 0 && level != expectedLevel))
    RaiseBadNode("node level " + std::to_string(level));
  auto node = std::make_unique<TCVNSparseBitmapNode>(level, minimal, ownsObjects);
  TCVNBitmap bitmap;
  bitmap.Load(stream);
  if (bitmap.BitCount() != kNodeWidth) RaiseBadNode("node of " + std::to_string(bitmap.BitCount()) + " bits");
  node->FBitmap.Assign(bitmap);
  if (node->IsLeaf()) return node;
  int32_t i = 0;  // the depth is bounded by the level check: at most four nodes deep
  while (node->FBitmap.NextBitSet(i)) {
    node->EnsureNode(i);
    auto child = Load(stream, level + 1, minimal, ownsObjects);
    if (child->Empty()) RaiseBadNode("a child marked in use is empty");
    node->FNodes[static_cast<size_t>(i)] = std::move(child);
  }
  return node;
}

// --- TCVNSparseBitmap ---

TCVNSparseBitmap::TCVNSparseBitmap(bool minimal, bool ownsObjects, int32_t initialLevel) {
  if (initialLevel < 0 || initialLevel > kLeafLevel)
    throw std::invalid_argument("Sparse bitmap level " + std::to_string(initialLevel) +
                                " out of range (0..3)");
  FRootNode = std::make_unique<TCVNSparseBitmapNode>(initialLevel, minimal, ownsObjects);
  static std::atomic<uint64_t> stamps{0};
  FStamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

TCVNSparseBitmap::~TCVNSparseBitmap() = default;

bool TCVNSparseBitmap::Minimal() const noexcept { return FRootNode->Minimal(); }
bool TCVNSparseBitmap::OwnsObjects() const noexcept { return FRootNode->OwnsObjects(); }

int64_t TCVNSparseBitmap::RootRange() const noexcept { return FRootNode->Range(); }

bool TCVNSparseBitmap::BitSet(int32_t value) const noexcept {
  // Holding at most one known bit (a key look-up's row), the tree need not be searched.
  if (FSoleBit >= 0) return value > 0 && value == FSoleBit;
  if (value <= 0 || value > RootRange()) return false;
  return FRootNode->BitSet(value, nullptr);
}

bool TCVNSparseBitmap::BitSet(int32_t value, TCVNBaseObject*& storedObject) const noexcept {
  if (FDetached) {
    if (value != FSoleBit) return false;
    storedObject = nullptr;
    return true;
  }
  if (value <= 0 || value > RootRange()) return false;
  return FRootNode->BitSet(value, &storedObject);
}

void TCVNSparseBitmap::PlaceFinger(int64_t v, TCVNSparseBitmapFinger& finger) const noexcept {
  finger.FOwner = this;
  finger.FStamp = FStamp;
  finger.FChanges = FChanges;
  finger.FLeaf = nullptr;
  finger.FParent = nullptr;
  const TCVNSparseBitmapNode* node = FRootNode.get();
  int64_t base = 0;
  while (!node->IsLeaf()) {
    if (node->Level() == kLeafLevel - 1) {
      finger.FParent = node;
      finger.FParentBase = base;
    }
    const int32_t shift = kChildShift[node->Level()];
    const auto i = static_cast<int32_t>(((v - 1 - base) >> shift) + 1);
    if (!node->Bits().BitSet(i)) return;
    base += static_cast<int64_t>(i - 1) << shift;
    node = node->ChildAt(i);
  }
  finger.FLeaf = node;
  finger.FLeafBase = base;
}

bool TCVNSparseBitmap::BitSet(int32_t value, TCVNSparseBitmapFinger& finger) const noexcept {
  if (FSoleBit >= 0) return value > 0 && value == FSoleBit;
  if (value <= 0 || value > RootRange()) return false;
  if (FingerValid(finger)) {
    if (finger.FLeaf != nullptr && value > finger.FLeafBase && value <= finger.FLeafBase + kNodeWidth)
      return finger.FLeaf->Bits().BitSet(static_cast<int32_t>(value - finger.FLeafBase));
    if (finger.FParent != nullptr && value > finger.FParentBase &&
        value <= finger.FParentBase + kNodeWidth * kNodeWidth) {
      const auto i = static_cast<int32_t>(((value - 1 - finger.FParentBase) >> 8) + 1);
      if (!finger.FParent->Bits().BitSet(i)) return false;
      finger.FLeaf = finger.FParent->ChildAt(i);
      finger.FLeafBase = finger.FParentBase + int64_t{i - 1} * kNodeWidth;
      return finger.FLeaf->Bits().BitSet(static_cast<int32_t>(value - finger.FLeafBase));
    }
  }
  PlaceFinger(value, finger);
  return finger.FLeaf != nullptr &&
         finger.FLeaf->Bits().BitSet(static_cast<int32_t>(value - finger.FLeafBase));
}

bool TCVNSparseBitmap::SetBit(int32_t value) {
  if (value <= 0) return false;
  if (value > RootRange())
    throw std::out_of_range("Bit number " + std::to_string(value) + " beyond the sparse bitmap's range");
  // The first bit of an empty tree (or the same one again) stays beside
  // it: a key look-up's row set is then made and emptied without a node.
  if (FSoleBit == 0 || (FDetached && FSoleBit == value)) {
    const bool added = FSoleBit == 0;
    ++FChanges;
    FSoleBit = value;
    FDetached = true;
    return added;
  }
  const int64_t sole = FSoleBit;
  Changed();
  const bool added = FRootNode->SetBit(value, false, nullptr, false);
  FSoleBit = sole == 0 || sole == value ? value : -1;
  return added;
}

void TCVNSparseBitmap::Attach() {
  if (!FDetached) return;
  FRootNode->SetBit(FSoleBit, false, nullptr, false);
  FDetached = false;
}

std::unique_ptr<TCVNSparseBitmapNode> TCVNSparseBitmap::SoleBitTree() const {
  auto tree = std::make_unique<TCVNSparseBitmapNode>(FRootNode->Level(), true, false);
  tree->SetBit(FSoleBit, false, nullptr, false);
  return tree;
}

void TCVNSparseBitmap::SetBitWord(int32_t first, uint64_t bits) {
  if (first <= 0 || (first - 1) % 64 != 0)
    throw std::invalid_argument("TCVNSparseBitmap::SetBitWord: the word must start at 64 k + 1");
  if (bits == 0) return;
  const int64_t last = int64_t{first} + 63 - __builtin_clzll(bits);
  if (last > RootRange() || last > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("Bit number " + std::to_string(last) + " beyond the sparse bitmap's range");
  Changed();
  FRootNode->SetBitWord(first, bits);
}

void TCVNSparseBitmap::SetBitRun(int32_t first, int32_t count) {
  // In lists: the bits of the same 256 go down the tree once.
  constexpr int32_t kListBits = 256;
  int32_t values[kListBits];
  try {
    for (int32_t done = 0; done < count;) {
      const int32_t listed = std::min(kListBits, count - done);
      for (int32_t i = 0; i < listed; ++i) values[i] = first + done + i;
      SetBitList(values, static_cast<size_t>(listed));
      done += listed;
    }
  } catch (...) {
    // A list that failed may be set in part; none of the run was set before.
    for (int32_t i = 0; i < count; ++i) ClearBit(first + i, false);
    throw;
  }
}

void TCVNSparseBitmap::SetBitList(const int32_t* values, size_t count) {
  const int64_t range = RootRange();
  for (size_t i = 0; i < count; ++i)
    if (values[i] > range)
      throw std::out_of_range("Bit number " + std::to_string(values[i]) +
                              " beyond the sparse bitmap's range");
  if (count == 0) return;
  const bool counted = CountHolds();
  Changed();
  // The leaf of the last bit set takes the next ones that fall in it, and
  // the node above it the next leaves under it: a row set over an index
  // range makes a leaf for nearly every row, most of them under one parent.
  TCVNSparseBitmapNode* leaf = nullptr;
  int64_t leafBase = 0;  // bits before the leaf's first
  TCVNSparseBitmapNode* parent = nullptr;
  int64_t parentBase = 0;
  constexpr int64_t kParentRange = int64_t{kNodeWidth} * kNodeWidth;
  const bool withParent = FRootNode->Level() < kLeafLevel;
  int32_t added = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t value = values[i];
    if (value <= 0) continue;
    if (leaf == nullptr || value <= leafBase || value > leafBase + kNodeWidth) {
      if (!withParent) {
        int64_t v = value;
        leaf = &FRootNode->MakePathTo(v);
        leafBase = value - v;
      } else {
        if (parent == nullptr || value <= parentBase || value > parentBase + kParentRange) {
          int64_t p = value;
          parent = &FRootNode->MakePathTo(p, kLeafLevel - 1);
          parentBase = value - p;
        }
        int64_t v = value - parentBase;
        leaf = &parent->MakePathTo(v);
        leafBase = value - v;
      }
    }
    const auto bit = static_cast<int32_t>(value - leafBase);
    if (leaf->Bits().BitSet(bit)) continue;
    leaf->SetLeafBit(bit);
    ++added;
  }
  if (counted) KeepCount(FCount + added);
}

bool TCVNSparseBitmap::SetBit(int32_t value, TCVNBaseObject* storedObject, bool freeStoredObject) {
  if (value <= 0) return false;
  if (value > RootRange())
    throw std::out_of_range("Bit number " + std::to_string(value) + " beyond the sparse bitmap's range");
  Changed();
  const bool added = FRootNode->SetBit(value, true, storedObject, freeStoredObject);
  if (storedObject != nullptr) FMayHoldObjects = true;
  return added;
}

void TCVNSparseBitmap::ClearBit(int32_t value, bool freeStoredObject) {
  if (value <= 0 || value > RootRange()) return;
  Changed();
  FRootNode->ClearBit(value, freeStoredObject);
}

int32_t TCVNSparseBitmap::TotalBitsSet() const noexcept {
  if (FSoleBit >= 0) return FSoleBit > 0 ? 1 : 0;
  if (CountHolds()) return FCount;
  return FRootNode->TotalBitsSet();
}

namespace {

// Forward searches start after max(Value, 0) and give up at once when Value >= BitCount.
bool StartForward(int32_t value, int32_t bitCount, int64_t range, int64_t& v) noexcept {
  if (value >= bitCount) return false;
  v = std::max(value, 0);
  return v < range;
}

// Backward searches give up at once when Value <= 0; a Value beyond the tree's
// range means "from the end" (0 to the nodes).
bool StartBackward(int32_t value, int64_t range, int64_t& v) noexcept {
  if (value <= 0) return false;
  v = value > range ? 0 : value;
  return true;
}

bool Deliver(int64_t v, int32_t& value) noexcept {
  if (v > INT32_MAX) return false;  // beyond the numbers a caller can hold
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool TCVNSparseBitmap::NextBitSet(int32_t& value) const noexcept {
  if (FSoleBit >= 0) {
    if (value >= FBitCount || FSoleBit <= std::max(value, 0)) return false;
    value = static_cast<int32_t>(FSoleBit);
    return true;
  }
  int64_t v;
  return StartForward(value, FBitCount, RootRange(), v) && FRootNode->NextBitSet(v, nullptr) &&
         Deliver(v, value);
}

bool TCVNSparseBitmap::NextBitSet(int32_t& value, TCVNBaseObject*& storedObject) const noexcept {
  if (FDetached) {
    if (!NextBitSet(value)) return false;
    storedObject = nullptr;
    return true;
  }
  int64_t v;
  TCVNBaseObject* object = nullptr;
  if (!StartForward(value, FBitCount, RootRange(), v) || !FRootNode->NextBitSet(v, &object) ||
      !Deliver(v, value))
    return false;
  storedObject = object;
  return true;
}

bool TCVNSparseBitmap::NextBitSet(int32_t& value, TCVNSparseBitmapFinger& finger) const noexcept {
  // A bit beside the tree has no place for a finger.
  if (FDetached) return NextBitSet(value);
  int64_t v;
  if (!StartForward(value, FBitCount, RootRange(), v)) return false;
  if (FingerValid(finger)) {
    // Bit v + 1 on: the rest of the finger's leaf, then the next leaves
    // under the same parent; past the parent the search starts at the root.
    const TCVNSparseBitmapNode* parent = finger.FParent;
    const int64_t parentBase = finger.FParentBase;
    if (finger.FLeaf != nullptr && v >= finger.FLeafBase && v < finger.FLeafBase + kNodeWidth) {
      auto bit = static_cast<int32_t>(v - finger.FLeafBase);
      if (NextNodeBit(finger.FLeaf->Bits(), bit)) return Deliver(finger.FLeafBase + bit, value);
      v = finger.FLeafBase + kNodeWidth;
    }
    if (parent != nullptr && v >= parentBase && v < parentBase + kNodeWidth * kNodeWidth) {
      auto i = static_cast<int32_t>(((v - parentBase) >> 8) + 1);
      auto bit = static_cast<int32_t>(v - parentBase - int64_t{i - 1} * kNodeWidth);
      bool inChild = parent->Bits().BitSet(i);
      for (;;) {
        if (!inChild) {
          if (!NextNodeBit(parent->Bits(), i)) break;
          bit = 0;
        }
        const TCVNSparseBitmapNode* leaf = parent->ChildAt(i);
        if (NextNodeBit(leaf->Bits(), bit)) {
          finger.FLeaf = leaf;
          finger.FLeafBase = parentBase + int64_t{i - 1} * kNodeWidth;
          return Deliver(finger.FLeafBase + bit, value);
        }
        inChild = false;
      }
      v = parentBase + kNodeWidth * kNodeWidth;
    }
  }
  if (v >= RootRange() || !FRootNode->NextBitSet(v, nullptr)) return false;
  PlaceFinger(v, finger);
  return Deliver(v, value);
}

bool TCVNSparseBitmap::NextBitClear(int32_t& value) const noexcept {
  int64_t v;
  if (FDetached) {
    // The tree is empty: the bit after v, or after the sole bit when that is it.
    if (!StartForward(value, FBitCount, RootRange(), v)) return false;
    int64_t clear = v + 1;
    if (clear == FSoleBit) ++clear;
    return clear <= RootRange() && Deliver(clear, value);
  }
  return StartForward(value, FBitCount, RootRange(), v) && FRootNode->NextBitClear(v) && Deliver(v, value);
}

bool TCVNSparseBitmap::PriorBitSet(int32_t& value) const noexcept {
  if (FDetached) {
    if (value <= 0 || (value <= RootRange() && FSoleBit >= value)) return false;
    value = static_cast<int32_t>(FSoleBit);
    return true;
  }
  int64_t v;
  return StartBackward(value, RootRange(), v) && FRootNode->PriorBitSet(v, nullptr) && Deliver(v, value);
}

bool TCVNSparseBitmap::PriorBitSet(int32_t& value, TCVNBaseObject*& storedObject) const noexcept {
  if (FDetached) {
    if (!PriorBitSet(value)) return false;
    storedObject = nullptr;
    return true;
  }
  int64_t v;
  TCVNBaseObject* object = nullptr;
  if (!StartBackward(value, RootRange(), v) || !FRootNode->PriorBitSet(v, &object) || !Deliver(v, value))
    return false;
  storedObject = object;
  return true;
}

bool TCVNSparseBitmap::PriorBitClear(int32_t& value) const noexcept {
  int64_t v;
  if (FDetached) {
    // The tree is empty: the bit before v (the last one from the end), or
    // before the sole bit when that is it.
    if (!StartBackward(value, RootRange(), v)) return false;
    int64_t clear = v == 0 ? RootRange() : v - 1;
    if (clear == FSoleBit) --clear;
    return clear > 0 && Deliver(clear, value);
  }
  return StartBackward(value, RootRange(), v) && FRootNode->PriorBitClear(v) && Deliver(v, value);
}

int32_t TCVNSparseBitmap::NextBitsSet(int32_t value, int32_t maxBits) const noexcept {
  int64_t v;
  // One bit alone is a run of at most one: 1 whether taken or not.
  if (FDetached || !StartForward(value, FBitCount, RootRange(), v)) return 1;
  int32_t result = 0;
  FRootNode->NextBitsSet(v, result, maxBits);
  return result > 0 ? result : 1;
}

int32_t TCVNSparseBitmap::PriorBitsSet(int32_t value, int32_t maxBits) const noexcept {
  int64_t v;
  if (FDetached || !StartBackward(value, RootRange(), v)) return 1;
  int32_t result = 0;
  FRootNode->PriorBitsSet(v, result, maxBits);
  return result > 0 ? result : 1;
}

namespace {

void CheckSameShape(const TCVNSparseBitmapNode& root, const TCVNSparseBitmapNode& source) {
  if (root.Level() != source.Level())
    throw std::invalid_argument("Sparse bitmaps of different levels cannot be combined");
}

}  // namespace

void TCVNSparseBitmap::AndBits(const TCVNSparseBitmap& source) {
  CheckSameShape(*FRootNode, *source.FRootNode);
  const int64_t n = std::clamp<int64_t>(FBitCount, 0, RootRange());
  // One bit on either side without objects here: at most that bit is left.
  if (FDetached || (source.FDetached && !FMayHoldObjects)) {
    const int64_t sole = FDetached ? FSoleBit : source.FSoleBit;
    const bool kept =
        sole <= n && BitSet(static_cast<int32_t>(sole)) && source.BitSet(static_cast<int32_t>(sole));
    ClearBits();
    if (kept) SetBit(static_cast<int32_t>(sole));
    return;
  }
  std::unique_ptr<TCVNSparseBitmapNode> sourceTree = source.FDetached ? source.SoleBitTree() : nullptr;
  Changed();
  FRootNode->AndBits(sourceTree != nullptr ? *sourceTree : *source.FRootNode, n);
}

bool TCVNSparseBitmap::HoldsAll(const TCVNSparseBitmap& subset) const {
  CheckSameShape(*FRootNode, *subset.FRootNode);
  if (FDetached || subset.FDetached) {
    // A bit held beside a tree: Subset's bits are asked for one by one.
    int32_t value = 0;
    while (subset.NextBitSet(value))
      if (!BitSet(value)) return false;
    return true;
  }
  return FRootNode->HoldsAll(*subset.FRootNode);
}

void TCVNSparseBitmap::OrBits(const TCVNSparseBitmap& source) {
  CheckSameShape(*FRootNode, *source.FRootNode);
  std::unique_ptr<TCVNSparseBitmapNode> sourceTree = source.FDetached ? source.SoleBitTree() : nullptr;
  Changed();
  FRootNode->OrBits(sourceTree != nullptr ? sourceTree.get() : source.FRootNode.get(),
                    std::clamp<int64_t>(FBitCount, 0, RootRange()));
}

void TCVNSparseBitmap::NotBits() {
  Changed();
  FRootNode->NotBits(std::clamp<int64_t>(FBitCount, 0, RootRange()));
}

void TCVNSparseBitmap::SetBits() {
  Changed();
  FRootNode->SetBits(std::clamp<int64_t>(FBitCount, 0, RootRange()));
}

void TCVNSparseBitmap::ClearBits() noexcept {
  // A bit beside the tree leaves nothing in it to clear.
  const int64_t sole = FDetached ? 0 : FSoleBit;
  FDetached = false;
  Changed();
  // Known empty (sole 0), the tree has nothing to clear: a filter emptied
  // when its cursor was parked is emptied again by its next build.
  if (sole > 0)
    FRootNode->ClearPath(sole);
  else if (sole < 0)
    FRootNode->ClearBits();
  FSoleBit = 0;
  FMayHoldObjects = false;
  KeepCount(0);
}

void TCVNSparseBitmap::Assign(const TCVNSparseBitmap& source) {
  if (&source == this) return;
  const bool copyObjects = !OwnsObjects();
  if (!copyObjects && source.FMayHoldObjects && source.FRootNode->HasObjects())
    throw std::invalid_argument("A sparse bitmap that owns its objects cannot share another's objects");
  if (source.FDetached && FRootNode->Level() == source.FRootNode->Level()) {
    // Its one bit, beside this tree emptied.
    ClearBits();
    FBitCount = source.FBitCount;
    ++FChanges;
    FSoleBit = source.FSoleBit;
    FDetached = true;
    return;
  }
  std::unique_ptr<TCVNSparseBitmapNode> sourceTree = source.FDetached ? source.SoleBitTree() : nullptr;
  const TCVNSparseBitmapNode& sourceRoot = sourceTree != nullptr ? *sourceTree : *source.FRootNode;
  // The tree is copied over whole: a bit beside it need not join it first.
  FDetached = false;
  Changed();
  if (FRootNode->Level() == sourceRoot.Level()) {
    // Copied over the tree in place: its nodes are reused, and the objects
    // it owns are freed on the way.
    FRootNode->CopyFrom(sourceRoot, copyObjects);
  } else {
    auto root = std::make_unique<TCVNSparseBitmapNode>(sourceRoot.Level(), Minimal(), OwnsObjects());
    root->CopyFrom(sourceRoot, copyObjects);
    FRootNode = std::move(root);  // the old tree goes, with the objects it owns
  }
  FBitCount = source.FBitCount;
  FMayHoldObjects = copyObjects && source.FMayHoldObjects;
  if (source.CountHolds()) KeepCount(source.FCount);
}

void TCVNSparseBitmap::Save(TCVNStream& stream) const {
  stream.WriteInteger(FBitCount);
  (FDetached ? *SoleBitTree() : *FRootNode).Save(stream);
}

void TCVNSparseBitmap::Load(TCVNStream& stream) {
  int32_t bitCount = 0;
  if (stream.ReadInteger(bitCount) < 4) RaiseBadNode("the stream ends early");
  // Built aside and swapped in, so that bad data leaves the tree as it was.
  auto root = TCVNSparseBitmapNode::Load(stream, -1, Minimal(), OwnsObjects());
  FDetached = false;
  Changed();
  FRootNode = std::move(root);
  FBitCount = bitCount;
  FMayHoldObjects = false;
}

TCVNString TCVNSparseBitmap::Dump() const { return (FDetached ? *SoleBitTree() : *FRootNode).Dump(1); }

int32_t TCVNSparseBitmap::NodeCount() const noexcept {
  // A bit beside the tree counts as in it.
  return FRootNode->NodeCount() + (FDetached ? FRootNode->MissingPathNodes(FSoleBit) : 0);
}

}  // namespace cvn
