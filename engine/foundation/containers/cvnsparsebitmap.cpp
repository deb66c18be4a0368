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
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/containers/cvnbitmap.h"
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

size_t GrownSize(size_t Needed) { return (Needed + kArrayGrowBy - 1) / kArrayGrowBy * kArrayGrowBy; }

}  // namespace

// One node of the tree: an inner node with up to 256 children, or a leaf of
// 256 bits with an optional object per bit.
class TCVNSparseBitmapNode : public TCVNBaseObject {
 public:
  TCVNSparseBitmapNode(int32_t NodeLevel, bool Minimal, bool OwnsObjects)
      : FLevel(NodeLevel), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {
    FBitmap.SetBitCount(kNodeWidth);
  }
  ~TCVNSparseBitmapNode() override { FreeObjects(); }
  TCVNSparseBitmapNode(const TCVNSparseBitmapNode&) = delete;
  TCVNSparseBitmapNode& operator=(const TCVNSparseBitmapNode&) = delete;

  int32_t Level() const noexcept { return FLevel; }
  bool Minimal() const noexcept { return FMinimal; }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  bool IsLeaf() const noexcept { return FLevel >= kLeafLevel; }
  int64_t ChildSpan() const noexcept { return int64_t{1} << kChildShift[FLevel]; }
  int64_t Range() const noexcept { return ChildSpan() * kNodeWidth; }

  bool BitSet(int64_t v, TCVNBaseObject** StoredObject) const noexcept;
  void SetBit(int64_t v, bool WithObject, TCVNBaseObject* StoredObject, bool FreeStoredObject);
  bool ClearBit(int64_t v, bool FreeStoredObject);  // true when the node is now empty
  int32_t TotalBitsSet() const noexcept;

  bool NextBitSet(int64_t& v, TCVNBaseObject** StoredObject) const noexcept;
  bool NextBitClear(int64_t& v) const noexcept;
  bool PriorBitSet(int64_t& v, TCVNBaseObject** StoredObject) const noexcept;
  bool PriorBitClear(int64_t& v) const noexcept;
  bool NextBitsSet(int64_t& v, int32_t& ResultValue, int32_t MaxBits) const noexcept;
  bool PriorBitsSet(int64_t& v, int32_t& ResultValue, int32_t MaxBits) const noexcept;

  // Whole-set operations over the first n bits of the node's range; each
  // returns whether any bit of the node is left. A null Source of OrBits is
  // the empty set: the node is only cut down to n bits.
  bool AndBits(const TCVNSparseBitmapNode& Source, int64_t n);
  bool OrBits(const TCVNSparseBitmapNode* Source, int64_t n);
  bool NotBits(int64_t n);
  bool SetBits(int64_t n);
  void ClearBits() noexcept;

  void CopyFrom(const TCVNSparseBitmapNode& Source, bool CopyObjects);
  bool HasObjects() const noexcept;

  TCVNString Dump(int32_t Node) const;
  int32_t NodeCount() const noexcept;

  void Save(TCVNStream& Stream) const;
  // Reads one node's form; ExpectedLevel -1 takes any level (the root's).
  static std::unique_ptr<TCVNSparseBitmapNode> Load(TCVNStream& Stream, int32_t ExpectedLevel, bool Minimal,
                                                    bool OwnsObjects);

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
  void SettleChild(int32_t i, bool NotEmpty) noexcept;
  void RemoveChildrenAbove(int32_t j) noexcept;

  TCVNBaseObject* GetObject(int64_t Index) const noexcept {
    return static_cast<size_t>(Index) < FObjects.size() ? FObjects[static_cast<size_t>(Index)] : nullptr;
  }
  void PutObject(int64_t Index, TCVNBaseObject* Object, bool FreeExisting);
  void FreeObjects() noexcept;

  int32_t FLevel;
  TCVNBitmap FBitmap;  // 256 bits
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TCVNSparseBitmapNode>> FNodes;  // by child number 1..256
  std::vector<TCVNBaseObject*> FObjects;  // leaf only, by bit 1..256; owned when FOwnsObjects
};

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

void TCVNSparseBitmapNode::SettleChild(int32_t i, bool NotEmpty) noexcept {
  if (NotEmpty) {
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

void TCVNSparseBitmapNode::PutObject(int64_t Index, TCVNBaseObject* Object, bool FreeExisting) {
  const auto index = static_cast<size_t>(Index);
  if (index < FObjects.size()) {
    TCVNBaseObject* existing = FObjects[index];
    FObjects[index] = nullptr;
    if (existing != nullptr && existing != Object && FreeExisting && FOwnsObjects) delete existing;
  }
  if (Object == nullptr) return;
  if (index >= FObjects.size()) FObjects.resize(GrownSize(index + 1), nullptr);
  FObjects[index] = Object;
}

void TCVNSparseBitmapNode::FreeObjects() noexcept {
  if (FOwnsObjects)
    for (TCVNBaseObject* object : FObjects) delete object;
  FObjects.clear();
}

// --- node: point operations ---

bool TCVNSparseBitmapNode::BitSet(int64_t v, TCVNBaseObject** StoredObject) const noexcept {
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
  if (StoredObject != nullptr) *StoredObject = node->GetObject(v);
  return true;
}

void TCVNSparseBitmapNode::SetBit(int64_t v, bool WithObject, TCVNBaseObject* StoredObject,
                                  bool FreeStoredObject) {
  TCVNSparseBitmapNode* node = this;
  while (!node->IsLeaf()) {
    int32_t i;
    int64_t rel;
    node->ChildIndex(v, i, rel);
    TCVNSparseBitmapNode& child = node->EnsureNode(i);  // before the bit, which promises a child
    node->FBitmap.SetBit(i);
    node = &child;
    v = rel;
  }
  if (WithObject) node->PutObject(v, StoredObject, FreeStoredObject);
  node->FBitmap.SetBit(static_cast<int32_t>(v));
}

bool TCVNSparseBitmapNode::ClearBit(int64_t v, bool FreeStoredObject) {
  if (IsLeaf()) {
    PutObject(v, nullptr, FreeStoredObject);
    FBitmap.ClearBit(static_cast<int32_t>(v));
    return Empty();
  }
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  if (FBitmap.BitSet(i) && Child(i)->ClearBit(rel, FreeStoredObject)) {
    RemoveNode(i);
    FBitmap.ClearBit(i);
  }
  return Empty();
}

int32_t TCVNSparseBitmapNode::TotalBitsSet() const noexcept {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  int32_t total = 0;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) total += Child(i)->TotalBitsSet();
  return total;
}

// --- node: searches ---

bool TCVNSparseBitmapNode::NextBitSet(int64_t& v, TCVNBaseObject** StoredObject) const noexcept {
  if (IsLeaf()) {
    int32_t bit = static_cast<int32_t>(v);
    if (!FBitmap.NextBitSet(bit)) return false;
    v = bit;
    if (StoredObject != nullptr) *StoredObject = GetObject(bit);
    return true;
  }
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  for (;;) {  // i only grows: at most 256 rounds
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->NextBitSet(found, StoredObject)) {
        v = found + ChildSpan() * (i - 1);
        return true;
      }
    }
    if (!FBitmap.NextBitSet(i)) return false;
    rel = 0;
  }
}

bool TCVNSparseBitmapNode::PriorBitSet(int64_t& v, TCVNBaseObject** StoredObject) const noexcept {
  if (IsLeaf()) {
    int32_t bit = v == 0 ? kNodeWidth + 1 : static_cast<int32_t>(v);
    if (!FBitmap.PriorBitSet(bit)) return false;
    v = bit;
    if (StoredObject != nullptr) *StoredObject = GetObject(bit);
    return true;
  }
  int32_t i;
  int64_t rel;
  PriorChildIndex(v, i, rel);
  for (;;) {  // i only falls
    if (FBitmap.BitSet(i)) {
      int64_t found = rel;
      if (Child(i)->PriorBitSet(found, StoredObject)) {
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

bool TCVNSparseBitmapNode::NextBitsSet(int64_t& v, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  if (IsLeaf()) {
    int32_t bit = static_cast<int32_t>(v);
    const bool taken = FBitmap.NextBitsSet(bit, ResultValue, MaxBits);
    v = bit;
    return taken;
  }
  const int64_t span = ChildSpan();
  const int32_t start = ResultValue;
  int32_t i;
  int64_t rel;
  ChildIndex(v, i, rel);
  int64_t pos = v;  // last bit of the run so far, in this node's numbering
  for (;;) {        // i only grows
    if (FBitmap.BitSet(i)) {
      int64_t last = rel;
      Child(i)->NextBitsSet(last, ResultValue, MaxBits);
      pos = last + span * (i - 1);
    }
    // The run goes on into the next child only from the last bit of this one.
    if (pos == span * i && i < kNodeWidth && ResultValue < MaxBits && FBitmap.BitSet(i + 1)) {
      ++i;
      rel = 0;
      continue;
    }
    break;
  }
  v = pos;
  return ResultValue != start;
}

bool TCVNSparseBitmapNode::PriorBitsSet(int64_t& v, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  if (IsLeaf()) {
    int32_t bit = v == 0 ? kNodeWidth + 1 : static_cast<int32_t>(v);
    const bool taken = FBitmap.PriorBitsSet(bit, ResultValue, MaxBits);
    if (taken) v = bit;
    return taken;
  }
  const int64_t span = ChildSpan();
  const int32_t start = ResultValue;
  int32_t i;
  int64_t rel;
  PriorChildIndex(v, i, rel);
  int64_t pos = v == 0 ? Range() + 1 : v;  // last bit of the run so far
  for (;;) {                               // i only falls
    if (FBitmap.BitSet(i)) {
      int64_t last = rel;
      if (Child(i)->PriorBitsSet(last, ResultValue, MaxBits)) pos = last + span * (i - 1);
    }
    // The run goes on into the previous child only from the first bit of this one.
    if (pos == span * (i - 1) + 1 && i > 1 && ResultValue < MaxBits && FBitmap.BitSet(i - 1)) {
      --i;
      rel = 0;
      continue;
    }
    break;
  }
  if (ResultValue != start) {
    v = pos;
    return true;
  }
  return false;
}

// --- node: whole-set operations ---

bool TCVNSparseBitmapNode::AndBits(const TCVNSparseBitmapNode& Source, int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    FBitmap.AndBits(Source.FBitmap);
    const bool any = !Empty();
    FBitmap.SetBitCount(kNodeWidth);
    return any;
  }
  int32_t j;
  int64_t r;
  ChildIndex(n, j, r);
  int32_t i = 0;
  while (FBitmap.NextBitSet(i) && i <= j) {
    const TCVNSparseBitmapNode* source = Source.FBitmap.BitSet(i) ? Source.Child(i) : nullptr;
    const bool any = source != nullptr && Child(i)->AndBits(*source, i < j ? ChildSpan() : r);
    if (!any) SettleChild(i, false);
  }
  RemoveChildrenAbove(j);
  return !Empty();
}

bool TCVNSparseBitmapNode::OrBits(const TCVNSparseBitmapNode* Source, int64_t n) {
  if (IsLeaf()) {
    FBitmap.SetBitCount(static_cast<int32_t>(n));
    if (Source != nullptr) FBitmap.OrBits(Source->FBitmap);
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
    const TCVNSparseBitmapNode* source =
        Source != nullptr && Source->FBitmap.BitSet(i) ? Source->Child(i) : nullptr;
    if (source != nullptr) {
      SettleChild(i, EnsureNode(i).OrBits(source, k));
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
    int32_t i = 0;
    while (FBitmap.NextBitSet(i)) RemoveNode(i);
  }
  FBitmap.ClearBits();
}

// --- node: copying and diagnosis ---

void TCVNSparseBitmapNode::CopyFrom(const TCVNSparseBitmapNode& Source, bool CopyObjects) {
  FLevel = Source.FLevel;
  FBitmap.Assign(Source.FBitmap);
  int32_t i = 0;
  if (IsLeaf()) {
    if (!CopyObjects) return;
    while (FBitmap.NextBitSet(i))
      if (TCVNBaseObject* object = Source.GetObject(i)) PutObject(i, object, false);
    return;
  }
  while (FBitmap.NextBitSet(i)) EnsureNode(i).CopyFrom(*Source.Child(i), CopyObjects);
}

bool TCVNSparseBitmapNode::HasObjects() const noexcept {
  int32_t i = 0;
  while (FBitmap.NextBitSet(i))
    if (IsLeaf() ? GetObject(i) != nullptr : Child(i)->HasObjects()) return true;
  return false;
}

TCVNString TCVNSparseBitmapNode::Dump(int32_t Node) const {
  static constexpr char16_t kCRLF[] = u"\r\n";
  TCVNString text;
  text.append(u"Node: ").append(IntToStr16(Node)).append(kCRLF);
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

void TCVNSparseBitmapNode::Save(TCVNStream& Stream) const {
  Stream.WriteInteger(FLevel);
  FBitmap.Save(Stream);
  if (IsLeaf()) return;
  int32_t i = 0;
  while (FBitmap.NextBitSet(i)) Child(i)->Save(Stream);
}

std::unique_ptr<TCVNSparseBitmapNode> TCVNSparseBitmapNode::Load(TCVNStream& Stream, int32_t ExpectedLevel,
                                                                 bool Minimal, bool OwnsObjects) {
  int32_t level = 0;
  if (Stream.ReadInteger(level) < 4) RaiseBadNode("the stream ends early");
  if (level < 0 || level > kLeafLevel || (ExpectedLevel >= 0 && level != ExpectedLevel))
    RaiseBadNode("node level " + std::to_string(level));
  auto node = std::make_unique<TCVNSparseBitmapNode>(level, Minimal, OwnsObjects);
  TCVNBitmap bitmap;
  bitmap.Load(Stream);
  if (bitmap.BitCount() != kNodeWidth) RaiseBadNode("node of " + std::to_string(bitmap.BitCount()) + " bits");
  node->FBitmap.Assign(bitmap);
  if (node->IsLeaf()) return node;
  int32_t i = 0;  // the depth is bounded by the level check: at most four nodes deep
  while (node->FBitmap.NextBitSet(i)) {
    node->EnsureNode(i);
    auto child = Load(Stream, level + 1, Minimal, OwnsObjects);
    if (child->Empty()) RaiseBadNode("a child marked in use is empty");
    node->FNodes[static_cast<size_t>(i)] = std::move(child);
  }
  return node;
}

// --- TCVNSparseBitmap ---

TCVNSparseBitmap::TCVNSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel) {
  if (InitialLevel < 0 || InitialLevel > kLeafLevel)
    throw std::invalid_argument("Sparse bitmap level " + std::to_string(InitialLevel) +
                                " out of range (0..3)");
  FRootNode = std::make_unique<TCVNSparseBitmapNode>(InitialLevel, Minimal, OwnsObjects);
}

TCVNSparseBitmap::~TCVNSparseBitmap() = default;

bool TCVNSparseBitmap::Minimal() const noexcept { return FRootNode->Minimal(); }
bool TCVNSparseBitmap::OwnsObjects() const noexcept { return FRootNode->OwnsObjects(); }

int64_t TCVNSparseBitmap::RootRange() const noexcept { return FRootNode->Range(); }

bool TCVNSparseBitmap::BitSet(int32_t Value) const noexcept {
  if (Value <= 0 || Value > RootRange()) return false;
  return FRootNode->BitSet(Value, nullptr);
}

bool TCVNSparseBitmap::BitSet(int32_t Value, TCVNBaseObject*& StoredObject) const noexcept {
  if (Value <= 0 || Value > RootRange()) return false;
  return FRootNode->BitSet(Value, &StoredObject);
}

void TCVNSparseBitmap::SetBit(int32_t Value) {
  if (Value <= 0) return;
  if (Value > RootRange())
    throw std::out_of_range("Bit number " + std::to_string(Value) + " beyond the sparse bitmap's range");
  FRootNode->SetBit(Value, false, nullptr, false);
}

void TCVNSparseBitmap::SetBit(int32_t Value, TCVNBaseObject* StoredObject, bool FreeStoredObject) {
  if (Value <= 0) return;
  if (Value > RootRange())
    throw std::out_of_range("Bit number " + std::to_string(Value) + " beyond the sparse bitmap's range");
  FRootNode->SetBit(Value, true, StoredObject, FreeStoredObject);
}

void TCVNSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  if (Value <= 0 || Value > RootRange()) return;
  FRootNode->ClearBit(Value, FreeStoredObject);
}

int32_t TCVNSparseBitmap::TotalBitsSet() const noexcept { return FRootNode->TotalBitsSet(); }

namespace {

// Forward searches start after max(Value, 0) and give up at once when Value >= BitCount.
bool StartForward(int32_t Value, int32_t BitCount, int64_t Range, int64_t& v) noexcept {
  if (Value >= BitCount) return false;
  v = std::max(Value, 0);
  return v < Range;
}

// Backward searches give up at once when Value <= 0; a Value beyond the tree's
// range means "from the end" (0 to the nodes).
bool StartBackward(int32_t Value, int64_t Range, int64_t& v) noexcept {
  if (Value <= 0) return false;
  v = Value > Range ? 0 : Value;
  return true;
}

bool Deliver(int64_t v, int32_t& Value) noexcept {
  if (v > INT32_MAX) return false;  // beyond the numbers a caller can hold
  Value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool TCVNSparseBitmap::NextBitSet(int32_t& Value) const noexcept {
  int64_t v;
  return StartForward(Value, FBitCount, RootRange(), v) && FRootNode->NextBitSet(v, nullptr) &&
         Deliver(v, Value);
}

bool TCVNSparseBitmap::NextBitSet(int32_t& Value, TCVNBaseObject*& StoredObject) const noexcept {
  int64_t v;
  TCVNBaseObject* object = nullptr;
  if (!StartForward(Value, FBitCount, RootRange(), v) || !FRootNode->NextBitSet(v, &object) ||
      !Deliver(v, Value))
    return false;
  StoredObject = object;
  return true;
}

bool TCVNSparseBitmap::NextBitClear(int32_t& Value) const noexcept {
  int64_t v;
  return StartForward(Value, FBitCount, RootRange(), v) && FRootNode->NextBitClear(v) && Deliver(v, Value);
}

bool TCVNSparseBitmap::PriorBitSet(int32_t& Value) const noexcept {
  int64_t v;
  return StartBackward(Value, RootRange(), v) && FRootNode->PriorBitSet(v, nullptr) && Deliver(v, Value);
}

bool TCVNSparseBitmap::PriorBitSet(int32_t& Value, TCVNBaseObject*& StoredObject) const noexcept {
  int64_t v;
  TCVNBaseObject* object = nullptr;
  if (!StartBackward(Value, RootRange(), v) || !FRootNode->PriorBitSet(v, &object) || !Deliver(v, Value))
    return false;
  StoredObject = object;
  return true;
}

bool TCVNSparseBitmap::PriorBitClear(int32_t& Value) const noexcept {
  int64_t v;
  return StartBackward(Value, RootRange(), v) && FRootNode->PriorBitClear(v) && Deliver(v, Value);
}

int32_t TCVNSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const noexcept {
  int64_t v;
  if (!StartForward(Value, FBitCount, RootRange(), v)) return 1;
  int32_t result = 0;
  FRootNode->NextBitsSet(v, result, MaxBits);
  return result > 0 ? result : 1;
}

int32_t TCVNSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const noexcept {
  int64_t v;
  if (!StartBackward(Value, RootRange(), v)) return 1;
  int32_t result = 0;
  FRootNode->PriorBitsSet(v, result, MaxBits);
  return result > 0 ? result : 1;
}

namespace {

void CheckSameShape(const TCVNSparseBitmapNode& Root, const TCVNSparseBitmapNode& Source) {
  if (Root.Level() != Source.Level())
    throw std::invalid_argument("Sparse bitmaps of different levels cannot be combined");
}

}  // namespace

void TCVNSparseBitmap::AndBits(const TCVNSparseBitmap& Source) {
  CheckSameShape(*FRootNode, *Source.FRootNode);
  FRootNode->AndBits(*Source.FRootNode, std::clamp<int64_t>(FBitCount, 0, RootRange()));
}

void TCVNSparseBitmap::OrBits(const TCVNSparseBitmap& Source) {
  CheckSameShape(*FRootNode, *Source.FRootNode);
  FRootNode->OrBits(Source.FRootNode.get(), std::clamp<int64_t>(FBitCount, 0, RootRange()));
}

void TCVNSparseBitmap::NotBits() { FRootNode->NotBits(std::clamp<int64_t>(FBitCount, 0, RootRange())); }

void TCVNSparseBitmap::SetBits() { FRootNode->SetBits(std::clamp<int64_t>(FBitCount, 0, RootRange())); }

void TCVNSparseBitmap::ClearBits() noexcept { FRootNode->ClearBits(); }

void TCVNSparseBitmap::Assign(const TCVNSparseBitmap& Source) {
  if (&Source == this) return;
  const bool copyObjects = !OwnsObjects();
  if (!copyObjects && Source.FRootNode->HasObjects())
    throw std::invalid_argument("A sparse bitmap that owns its objects cannot share another's objects");
  auto root = std::make_unique<TCVNSparseBitmapNode>(Source.FRootNode->Level(), Minimal(), OwnsObjects());
  root->CopyFrom(*Source.FRootNode, copyObjects);
  FRootNode = std::move(root);  // the old tree goes, with the objects it owns
  FBitCount = Source.FBitCount;
}

void TCVNSparseBitmap::Save(TCVNStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  FRootNode->Save(Stream);
}

void TCVNSparseBitmap::Load(TCVNStream& Stream) {
  int32_t bitCount = 0;
  if (Stream.ReadInteger(bitCount) < 4) RaiseBadNode("the stream ends early");
  // Built aside and swapped in, so that bad data leaves the tree as it was.
  auto root = TCVNSparseBitmapNode::Load(Stream, -1, Minimal(), OwnsObjects());
  FRootNode = std::move(root);
  FBitCount = bitCount;
}

TCVNString TCVNSparseBitmap::Dump() const { return FRootNode->Dump(1); }

int32_t TCVNSparseBitmap::NodeCount() const noexcept { return FRootNode->NodeCount(); }

}  // namespace cvn
