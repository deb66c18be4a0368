/*
 * Implements the nodes of SQL expression trees and the holder that keeps a whole tree. A node owns
 * its left, right and argument children through unique pointers, while the upper, source, target
 * and assigned links are plain pointers that own nothing. Copying runs in two steps: fields and
 * children are duplicated with each copy noting the node it came from, then links between nodes
 * are moved over to the copies. The rewriting functions change operators and operands in place, or
 * take a subtree and return the one to put back. The holder either keeps a copy of its own or
 * points at a tree owned elsewhere.
 */
#include "engine/sql/core/cvnexprtoken.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/containers/cvnthreadblocks.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntreewalk.h"

namespace cvn {

// ---- Owned run-time objects ------------------------------------------------------------------

void TCVNValueDeleter::operator()(TCVNValue* value) const noexcept { delete value; }
void TCVNContainedValueDeleter::operator()(TCVNContainedValue* value) const noexcept { delete value; }
void TCVNSparseBitmapDeleter::operator()(TCVNSparseBitmap* bitmap) const noexcept { delete bitmap; }

namespace {

// Token types carry no character set; the attribute rules are applied as for
// UTF-16 text (only the storage size depends on it, and a token keeps none).
constexpr int32_t kTokenCharacterSet = csUnicode;

// Throws std::out_of_range unless 0 <= index < limit.
void CheckSlot(int32_t index, int32_t limit, const char* what) {
  if (index < 0 || index >= limit) throw std::out_of_range(what);
}

// Only the letters a to f are folded, so "0aFF" equals "0Aff", while any other difference, in
// length too, makes the texts unequal.
bool SameBytesText(const TCVNString& a, const TCVNString& b) noexcept {
  // Hexadecimal digits name the same byte in either case.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'f') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'f') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- Node memory ------------------------------------------------------------------------------

namespace {

// A statement's tree makes and frees its tokens by the hundred; enough are
// kept for the trees of any ordinary statement.
using TTokenBlocks = TCVNThreadBlocks<sizeof(TCVNExprToken), 4096>;

}  // namespace

// The thread blocks fit exactly one TCVNExprToken. An object of another size, such as a derived
// class with more fields, must come from the global heap.
void* TCVNExprToken::operator new(std::size_t size) {
  return size == sizeof(TCVNExprToken) ? TTokenBlocks::Take() : ::operator new(size);
}

// Makes the same size test as operator new, so that a block goes back to the place it was taken
// from. The two tests must change together.
void TCVNExprToken::operator delete(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == sizeof(TCVNExprToken))
    TTokenBlocks::Give(block);
  else
    ::operator delete(block);
}

// ---- TCVNTokenMemo ---------------------------------------------------------------------------

TCVNTokenMemo::TCVNTokenMemo() noexcept {
  // fetch_add returns the value before the addition, so the first memo gets serial 1 and 0 is left
  // to mean no memo's serial. Relaxed order is enough, because only the uniqueness of the number
  // matters and no other data is published with it.
  static std::atomic<uint64_t> last{0};
  FSerial = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- TCVNExprToken ---------------------------------------------------------------------------

TCVNExprToken::TCVNExprToken() = default;

TCVNExprToken::TCVNExprToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator)
    : FTokenType(tokenType), FTokenOperator(tokenOperator) {}

// Emptying the child pointers here leaves the member destructors nothing to descend into. Without
// this call they would free the tree by recursion.
TCVNExprToken::~TCVNExprToken() { FreeChildren(); }

// Frees the subtree without recursion, so that very deep trees (long AND or
// OR chains, which the parser builds left-deep) cannot exhaust the stack.
void TCVNExprToken::FreeChildren() noexcept {
  if (!FLeftToken && !FRightToken && FNumArguments == 0) return;  // a leaf, or already detached
  // The nodes still to free: a few on the stack, more on the heap.
  constexpr size_t kLocal = 32;
  TCVNExprToken* local[kLocal];
  size_t localCount = 0;
  std::vector<TCVNExprTokenPtr> more;
  // Moves a child out of its parent's pointer into one of the two stores and leaves the pointer
  // null. Entries in the local array are raw but owned, so each must be taken up again by the loop
  // below.
  auto keep = [&](TCVNExprTokenPtr& child) {
    if (!child) return;
    if (localCount < kLocal)
      local[localCount++] = child.release();
    else
      more.push_back(std::move(child));
  };
  auto detach = [&keep](TCVNExprToken& node) {
    keep(node.FLeftToken);
    keep(node.FRightToken);
    for (int32_t i = 0; i < node.FNumArguments; ++i) keep(node.FArgumentTokens[i]);
    // With the count at zero and both pointers null, the node passes the leaf test at the top when
    // its own destructor runs.
    node.FNumArguments = 0;
  };
  detach(*this);
  // Each node is stripped of its children before it is freed at the end of the round, so
  // destructors never nest more than one deep. In a left-deep AND chain with leaf right sides,
  // every round takes one node and adds at most two, so the local array holds no more than 2 nodes
  // however long the chain is.
  for (;;) {
    TCVNExprTokenPtr node;
    if (localCount > 0) {
      node.reset(local[--localCount]);
    } else if (!more.empty()) {
      node = std::move(more.back());
      more.pop_back();
    } else {
      break;
    }
    detach(*node);
  }
}

// The other type attributes are handed to the helper along with the new type and can change with
// it, so set sub type, length and scale after the data type. Setting the type the node already has
// leaves them all as they are.
void TCVNExprToken::SetDataType(int32_t value) noexcept {
  if (value == FDataType) return;
  int32_t size = 0;
  NormalizeDataTypeAttributes(kTokenCharacterSet, value, FDataType, FSubType, FLength, size, FScale,
                              FCollation);
}

void TCVNExprToken::SetSubType(int32_t value) noexcept {
  if (value == FSubType) return;
  int32_t size = 0;
  ApplyDataTypeSubType(kTokenCharacterSet, FDataType, value, FSubType, FLength, size, FScale, FCollation);
}

void TCVNExprToken::SetLength(int32_t value) noexcept {
  if (value == FLength) return;
  int32_t size = 0;
  CalculateDataTypeSize(kTokenCharacterSet, FDataType, FSubType, value, FLength, size, false);
}

void TCVNExprToken::SetScale(int32_t value) noexcept {
  if (value == FScale) return;
  ApplyDataTypeScale(FDataType, FSubType, value, FScale);
}

// The data type tells the keyword from a string: a CHAR constant with the text NULL is an ordinary
// string value and gives false. The keyword matches in any case, so null and Null count too.
bool TCVNExprToken::NullConstant() const noexcept {
  return FTokenType == ttCONST && FDataType != CVN_TYPE_CHAR && SameTextIgnoreCase(FTokenConstant, u"NULL");
}

// Copies the attributes as they stand, without the adjustments the setters make.
void TCVNExprToken::AssignType(const TCVNExprToken& source) noexcept {
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FLength = source.FLength;
  FScale = source.FScale;
  FCollation = source.FCollation;
  // The test looks at this node's token type but at the type just copied. A dynamic parameter that
  // takes its type from a plain CHAR of length 10 ends up with length 0, not 10; with a sub type
  // set, the length stays.
  if (FTokenType == ttDYNPARAM && (FDataType == CVN_TYPE_CHAR || FDataType == CVN_TYPE_BYTE) &&
      FSubType == CVN_SUBTYPE_NONE) {
    FLength = 0;
  }
}

// Writes the field directly instead of calling SetSubType, so length, scale and collation keep
// their values.
void TCVNExprToken::AdjustCharType() noexcept {
  if (FDataType == CVN_TYPE_CHAR && FSubType != CVN_SUBTYPE_NONE) FSubType = CVN_SUBTYPE_NONE;
}

// Takes over only the place in the statement text, for a node built to stand where the source
// stood. Links and type stay untouched.
void TCVNExprToken::AssignPos(const TCVNExprToken& source) noexcept {
  FLine = source.FLine;
  FCol = source.FCol;
  FExprPos = source.FExprPos;
}

void TCVNExprToken::SetLeftToken(TCVNExprTokenPtr value) noexcept {
  // Must come before the move, since value is null afterwards. The assignment then frees the
  // former child with its subtree, so release that child first if it is still needed.
  AttachChild(value.get());
  FLeftToken = std::move(value);
}

void TCVNExprToken::SetRightToken(TCVNExprTokenPtr value) noexcept {
  AttachChild(value.get());
  FRightToken = std::move(value);
}

// Growing adds empty slots and shrinking frees the arguments cut off. Slots past the count are
// kept null throughout, which is why growing again never brings back an old argument.
void TCVNExprToken::SetNumArguments(int32_t value) {
  if (value < 0) throw std::out_of_range("negative argument count");
  if (value == FNumArguments) return;
  if (value > FNumArguments) {
    EnsureArgumentCapacity(value);
  } else {
    for (int32_t i = value; i < FNumArguments; ++i) FArgumentTokens[i].reset();
  }
  FNumArguments = value;
}

void TCVNExprToken::EnsureArgumentCapacity(int32_t count) {
  if (count <= 0) return;
  // Slots come in steps of 8; only a count near 2^31 needs the checked rounding.
  const int32_t rounded = count <= INT32_MAX - 7 ? (count + 7) & ~7 : RoundUpToMultiple(count, 8);
  // The vector only grows: 8 arguments fit in 8 slots, a ninth raises it to 16. Its size is
  // therefore the capacity, and FNumArguments alone tells how many slots are in use.
  if (static_cast<int32_t>(FArgumentTokens.size()) < rounded) FArgumentTokens.resize(rounded);
}

void TCVNExprToken::AddArgument(TCVNExprTokenPtr value) { InsertArgument(FNumArguments, std::move(value)); }

void TCVNExprToken::InsertArgument(int32_t insertPos, TCVNExprTokenPtr value) {
  // The limit is one past the count, so a position equal to the count appends. If the check
  // throws, value is still owned by the parameter and is freed.
  CheckSlot(insertPos, FNumArguments + 1, "argument insert position out of range");
  EnsureArgumentCapacity(FNumArguments + 1);
  // Moves from the back because the ranges overlap. With 3 arguments and position 1, slot 2 goes
  // to 3 and then slot 1 to 2, which leaves slot 1 null for the new child.
  std::move_backward(FArgumentTokens.begin() + insertPos, FArgumentTokens.begin() + FNumArguments,
                     FArgumentTokens.begin() + FNumArguments + 1);
  AttachChild(value.get());
  FArgumentTokens[insertPos] = std::move(value);
  ++FNumArguments;
}

void TCVNExprToken::SetArgument(int32_t setPos, TCVNExprTokenPtr value) {
  CheckSlot(setPos, FNumArguments, "argument position out of range");
  AttachChild(value.get());
  FArgumentTokens[setPos] = std::move(value);
}

// Closes the gap and hands the removed node to the caller, who frees it by dropping the result.
TCVNExprTokenPtr TCVNExprToken::DeleteArgument(int32_t deletePos) {
  CheckSlot(deletePos, FNumArguments, "argument position out of range");
  TCVNExprTokenPtr removed = std::move(FArgumentTokens[deletePos]);
  // With 4 arguments and position 1, slots 2 and 3 move to 1 and 2. Slot 3 is left null, so the
  // rule that slots past the count are empty still holds.
  std::move(FArgumentTokens.begin() + deletePos + 1, FArgumentTokens.begin() + FNumArguments,
            FArgumentTokens.begin() + deletePos);
  --FNumArguments;
  return removed;
}

// Unlike DeleteArgument, this leaves a null slot and the count unchanged, so the other arguments
// keep their positions. Refill the slot with SetArgument; code that walks the arguments must allow
// for null.
TCVNExprTokenPtr TCVNExprToken::ReleaseArgument(int32_t index) {
  CheckSlot(index, FNumArguments, "argument position out of range");
  return std::move(FArgumentTokens[index]);
}

int32_t TCVNExprToken::IndexOfArgument(const TCVNExprToken* child) const noexcept {
  // Argument slots may be empty, so without this test a null child would match the first empty
  // slot.
  if (child == nullptr) return -1;
  for (int32_t i = 0; i < FNumArguments; ++i) {
    if (FArgumentTokens[i].get() == child) return i;
  }
  return -1;
}

// True means that the bitmap was created by this call, false that one was already there and was
// left alone.
bool TCVNExprToken::CheckBitmap() {
  if (FBitmap) return false;
  // FBitmap uses its own deleter type, so the pointer is passed over by release and reset.
  FBitmap.reset(std::make_unique<TCVNSparseBitmap>(true, true, 0).release());
  return true;
}

void TCVNExprToken::FreeBitmap() noexcept { FBitmap.reset(); }

void TCVNExprToken::SetValue(std::unique_ptr<TCVNValue> value) noexcept { FValue.reset(value.release()); }

void TCVNExprToken::SetBitmapValue(std::unique_ptr<TCVNContainedValue> value) noexcept {
  FBitmapValue.reset(value.release());
}

// Gives an estimate over the whole subtree: two bytes for each UTF-16 character, plus the argument
// slots in reserve as well as those in use.
int64_t TCVNExprToken::GetMemorySize() const {
  int64_t result = sizeof(TCVNExprToken);
  for (const TCVNString* text :
       {&FTokenConstant, &FOptimizeName, &FOptimizeHintName, &FDatabaseName, &FSourceName, &FName,
        &FOriginName, &FCorrelationName, &FCorrelationDescription}) {
    result += 2 * static_cast<int64_t>(text->size());
  }
  if (FLeftToken) result += FLeftToken->MemorySize();
  if (FRightToken) result += FRightToken->MemorySize();
  for (int32_t i = 0; i < FNumArguments; ++i) {
    if (FArgumentTokens[i]) result += FArgumentTokens[i]->MemorySize();
  }
  result += 4 * static_cast<int64_t>(FArgumentTokens.size());
  // The cast yields null both for an absent value and for one of another kind, and neither adds
  // anything.
  if (const auto* contained = dynamic_cast<const TCVNContainedValue*>(FValue.get())) {
    result += contained->MemorySize();
  }
  return result;
}

// Copies the node's own content and its plain links, but neither the children nor the bitmap and
// value objects. Source, target and upper links still point into the source's surroundings
// afterwards, and the callers have to correct them where needed.
void TCVNExprToken::CopyFields(const TCVNExprToken& source) {
  FTokenConstant = source.FTokenConstant;
  FTokenType = source.FTokenType;
  FTokenOperator = source.FTokenOperator;
  FTokenID = source.FTokenID;
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FLength = source.FLength;
  FScale = source.FScale;
  FCollation = source.FCollation;
  FPartialLength = source.FPartialLength;
  FOptimizeType = source.FOptimizeType;
  FLastOptimizeType = source.FLastOptimizeType;
  FOptimizeCount = source.FOptimizeCount;
  FOptimizeCost = source.FOptimizeCost;
  FOptimizeName = source.FOptimizeName;
  FOptimizeHintName = source.FOptimizeHintName;
  FOptimizeNumber = source.FOptimizeNumber;
  FOptimizeWhere = source.FOptimizeWhere;
  FOptimizeWhereSource = source.FOptimizeWhereSource;
  FLevel = source.FLevel;
  FParentheses = source.FParentheses;
  FLine = source.FLine;
  FCol = source.FCol;
  FExprPos = source.FExprPos;
  FBreakpoint = source.FBreakpoint;
  FDatabaseName = source.FDatabaseName;
  FDatabaseOpen = source.FDatabaseOpen;
  FSourceName = source.FSourceName;
  FSourceToken = source.FSourceToken;
  FTargetToken = source.FTargetToken;
  FName = source.FName;
  FOriginName = source.FOriginName;
  FID = source.FID;
  FCorrelationName = source.FCorrelationName;
  FCorrelationDescription = source.FCorrelationDescription;
  FPosition = source.FPosition;
  FHidden = source.FHidden;
  FUpperToken = source.FUpperToken;
  FFilterObject = source.FFilterObject;
  // Records which node this one was copied from. RelinkReferences uses it as the key from original
  // to copy, so it must stay valid until the links have been redirected.
  FAssignedToken = const_cast<TCVNExprToken*>(&source);
  // What was kept about this node's old content does not hold for the new.
  FMemo.reset();
}

// With takeChildren the source's subtrees are moved, not copied, and the source is left with empty
// slots at its old argument count. Otherwise only the fields and the number of arguments are
// taken.
void TCVNExprToken::Assign(TCVNExprToken& source, bool takeChildren) {
  if (&source == this) return;
  if (!takeChildren) {
    Assign(static_cast<const TCVNExprToken&>(source));
    return;
  }
  // An ancestor's children include the branch this node hangs in. Taking them would make the node
  // own itself through its own subtree.
  for (const TCVNExprToken* up = FUpperToken; up != nullptr; up = up->FUpperToken) {
    if (up == &source) throw std::invalid_argument("a node cannot take the children of its ancestor");
  }
  // The source may stand in this node's own subtree (a node taking over its
  // child's place): take its children and fields before the old subtree goes.
  TCVNExprToken* upper = FUpperToken;
  const bool below = IsBelow(source);
  TCVNExprTokenPtr left = std::move(source.FLeftToken);
  TCVNExprTokenPtr right = std::move(source.FRightToken);
  std::vector<TCVNExprTokenPtr> arguments(source.FNumArguments);
  for (int32_t i = 0; i < source.FNumArguments; ++i) arguments[i] = std::move(source.FArgumentTokens[i]);
  CopyFields(source);
  // CopyFields has just overwritten the upper link with the source's. For a direct child that is
  // this very node, and a walk upwards would then never end.
  if (below) FUpperToken = upper;  // taking a descendant's place keeps this node's own place
  // May free the source itself if it stood below this node, so nothing may read source from here
  // on.
  FreeChildren();
  SetLeftToken(std::move(left));
  SetRightToken(std::move(right));
  // FreeChildren has set the count to 0, so this opens the required number of empty slots for the
  // loop to fill.
  SetNumArguments(static_cast<int32_t>(arguments.size()));
  for (int32_t i = 0; i < FNumArguments; ++i) SetArgument(i, std::move(arguments[i]));
}

// Follows the upper links from node, so it relies on their being correct. A node does not count as
// below itself.
bool TCVNExprToken::IsBelow(const TCVNExprToken& node) const noexcept {
  for (const TCVNExprToken* up = node.FUpperToken; up != nullptr; up = up->FUpperToken) {
    if (up == this) return true;
  }
  return false;
}

// Leaves the children out: the left and right pointers end up null and the argument slots are
// opened but empty, ready for CopyTree to fill.
void TCVNExprToken::Assign(const TCVNExprToken& source) {
  if (&source == this) return;
  // Read before FreeChildren, which may free the source when it lies in this subtree.
  const int32_t count = source.FNumArguments;
  TCVNExprToken* upper = FUpperToken;
  const bool below = IsBelow(source);
  CopyFields(source);  // before the old subtree, which may hold the source, goes
  if (below) FUpperToken = upper;
  FreeChildren();
  SetNumArguments(count);
}

// Compares this node alone, without its children. Text position, optimizer data and links are
// ignored, so the same expression written at two places in a statement can compare equal.
bool TCVNExprToken::Compare(const TCVNExprToken& other, bool includeConstant) const {
  if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator ||
      FTokenID != other.FTokenID || FDataType != other.FDataType || FSubType != other.FSubType ||
      FLength != other.FLength || FScale != other.FScale || FCollation != other.FCollation ||
      FPartialLength != other.FPartialLength) {
    return false;
  }
  if (!SameTextIgnoreCase(FDatabaseName, other.FDatabaseName) ||
      !SameTextIgnoreCase(FSourceName, other.FSourceName) ||
      !SameTextIgnoreCase(FCorrelationName, other.FCorrelationName) ||
      !SameTextIgnoreCase(FName, other.FName)) {
    return false;
  }
  if (includeConstant && FTokenType == ttCONST) {
    // Character constants must match exactly, so 'a' and 'A' differ, while byte constants ignore
    // the case of hexadecimal digits. For the remaining types the case of the text has no meaning,
    // as in TRUE and true.
    switch (FDataType) {
      case CVN_TYPE_CHAR:
      case CVN_TYPE_BLOB:
        return FTokenConstant == other.FTokenConstant;
      case CVN_TYPE_BYTE:
        return SameBytesText(FTokenConstant, other.FTokenConstant);
      default:
        return SameTextIgnoreCase(FTokenConstant, other.FTokenConstant);
    }
  }
  return true;
}

// ---- Tree operations --------------------------------------------------------------------------

void FreeTokenTree(TCVNExprTokenPtr& token) noexcept { token.reset(); }

TCVNExprTokenPtr CreateBinaryToken(TCVNTokenOperator tokenOperator, TCVNExprTokenPtr left,
                                   TCVNExprTokenPtr right) {
  auto result = std::make_unique<TCVNExprToken>(ttBINARY, tokenOperator);
  result->SetDataType(CVN_TYPE_BOOLEAN);
  result->SetLeftToken(std::move(left));
  result->SetRightToken(std::move(right));
  return result;
}

// Links in the copy still lead to the originals, and its root keeps the upper link of the source.
// Use CloneTree when links inside the tree must lead to the copied nodes.
TCVNExprTokenPtr CopyTree(const TCVNExprToken* token) {
  if (token == nullptr) return nullptr;
  auto copy = std::make_unique<TCVNExprToken>();
  // Also opens the argument slots; without them SetArgument below would throw. Empty slots in the
  // source stay empty in the copy.
  copy->Assign(*token);
  if (token->LeftToken() != nullptr) copy->SetLeftToken(CopyTree(token->LeftToken()));
  if (token->RightToken() != nullptr) copy->SetRightToken(CopyTree(token->RightToken()));
  for (int32_t i = 0; i < token->NumArguments(); ++i) {
    if (token->Argument(i) != nullptr) copy->SetArgument(i, CopyTree(token->Argument(i)));
  }
  return copy;
}

TCVNExprTokenPtr CloneTree(const TCVNExprToken* token) {
  TCVNExprTokenPtr copy = CopyTree(token);
  if (copy) RelinkReferences(copy.get());
  return copy;
}

// Works in two passes, because a link may lead to a node that the walk reaches later. If X links
// to Y and both were copied, the copy of X then links to the copy of Y. A link to a node outside
// the copied tree has no entry and stays as it is.
void RelinkReferences(TCVNExprToken* copy) {
  if (copy == nullptr) return;
  std::unordered_map<const TCVNExprToken*, TCVNExprToken*> copies;
  ForEachToken(copy, [&copies](TCVNExprToken& node) {
    if (node.AssignedToken() != nullptr) copies.emplace(node.AssignedToken(), &node);
  });
  auto relink = [&copies](TCVNExprToken* reference) -> TCVNExprToken* {
    if (reference == nullptr) return nullptr;
    auto found = copies.find(reference);
    return found == copies.end() ? reference : found->second;
  };
  ForEachToken(copy, [&relink](TCVNExprToken& node) {
    node.SetSourceToken(relink(node.SourceToken()));
    node.SetTargetToken(relink(node.TargetToken()));
    node.SetOptimizeWhereSource(relink(node.OptimizeWhereSource()));
  });
}

// Compares addresses only and never reads oldToken. Passing null as newToken clears the matching
// links.
void ReplaceReferences(TCVNExprToken* tree, const TCVNExprToken* oldToken, TCVNExprToken* newToken) noexcept {
  ForEachToken(tree, [oldToken, newToken](TCVNExprToken& node) {
    if (node.SourceToken() == oldToken) node.SetSourceToken(newToken);
    if (node.TargetToken() == oldToken) node.SetTargetToken(newToken);
  });
}

bool SameTree(const TCVNExprToken* a, const TCVNExprToken* b) {
  // An absent child matches only another absent child.
  if (a == nullptr || b == nullptr) return a == b;
  return CompareTree(*a, *b);
}

// Children are compared by position, so a AND b is not the same tree as b AND a. Constants count
// in full, unlike in a Compare call without includeConstant.
bool CompareTree(const TCVNExprToken& a, const TCVNExprToken& b) {
  if (!SameTree(a.LeftToken(), b.LeftToken())) return false;
  if (!SameTree(a.RightToken(), b.RightToken())) return false;
  if (a.NumArguments() != b.NumArguments()) return false;
  for (int32_t i = 0; i < a.NumArguments(); ++i) {
    if (!SameTree(a.Argument(i), b.Argument(i))) return false;
  }
  return a.Compare(b, true);
}

// ---- Operator rewriting -----------------------------------------------------------------------

TCVNTokenOperator MirrorOperator(TCVNTokenOperator op) noexcept {
  // Gives the operator that keeps the meaning once the sides are exchanged: 5 < x becomes x > 5.
  // Equality and inequality read the same both ways and come back unchanged, as does any operator
  // not listed.
  switch (op) {
    case toGE:
      return toLE;
    case toLE:
      return toGE;
    case toGT:
      return toLT;
    case toLT:
      return toGT;
    default:
      return op;
  }
}

// For AND and OR this is only half of the negation, since both operands must be negated as well.
// An operator without a counterpart is returned unchanged, which callers must not take for a
// negated one.
TCVNTokenOperator NegateOperator(TCVNTokenOperator op) noexcept {
  switch (op) {
    case toAND:
      return toOR;
    case toOR:
      return toAND;
    case toEQ:
      return toNE;
    case toNE:
      return toEQ;
    case toGE:
      return toLT;
    case toLT:
      return toGE;
    case toGT:
      return toLE;
    case toLE:
      return toGT;
    default:
      return op;
  }
}

// Getting the same operator back means that it has no negated form. PushDownNot relies on this to
// decide when a NOT node is needed.
TCVNTokenOperator NegateExtOperator(TCVNTokenOperator op) noexcept {
  switch (op) {
    case toBETWEEN:
      return toNOTBETWEEN;
    case toNOTBETWEEN:
      return toBETWEEN;
    case toCONTAINS:
      return toNOTCONTAINS;
    case toNOTCONTAINS:
      return toCONTAINS;
    case toCONTAINSANY:
      return toNOTCONTAINSANY;
    case toNOTCONTAINSANY:
      return toCONTAINSANY;
    case toIN:
      return toNOTIN;
    case toNOTIN:
      return toIN;
    case toLIKE:
      return toNOTLIKE;
    case toNOTLIKE:
      return toLIKE;
    case toISNULL:
      return toISNOTNULL;
    case toISNOTNULL:
      return toISNULL;
    default:
      return op;
  }
}

void SwapOperands(TCVNExprToken& token) noexcept {
  // Both sides are released before either is set; setting the left side first would free the old
  // left child.
  TCVNExprTokenPtr left = token.ReleaseLeftToken();
  TCVNExprTokenPtr right = token.ReleaseRightToken();
  token.SetLeftToken(std::move(right));
  token.SetRightToken(std::move(left));
}

void Commute(TCVNExprToken& token) noexcept {
  token.SetTokenOperator(MirrorOperator(token.TokenOperator()));
  SwapOperands(token);
}

// Turns a < 1 AND b = 2 into 1 > a AND 2 = b. The operands of AND and OR keep their order, and
// nodes other than AND, OR, NOT and comparisons are not entered.
void CommuteComparisons(TCVNExprToken* token) noexcept {
  if (token == nullptr) return;
  if (token->TokenType() == ttBINARY) {
    if (token->TokenOperator() == toAND || token->TokenOperator() == toOR) {
      CommuteComparisons(token->LeftToken());
      CommuteComparisons(token->RightToken());
    } else if (IsComparisonOperator(token->TokenOperator())) {
      Commute(*token);
    }
  } else if (token->TokenType() == ttUNARY && token->TokenOperator() == toNOT) {
    CommuteComparisons(token->LeftToken());
  }
}

namespace {

// A NOT node over token, in token's place: for the conditions whose negation
// cannot be pushed into the node itself.
TCVNExprTokenPtr WrapInNot(TCVNExprTokenPtr token) {
  auto result = std::make_unique<TCVNExprToken>(ttUNARY, toNOT);
  result->SetDataType(CVN_TYPE_BOOLEAN);
  // Position and upper link are read from token here, since it is null once it has been moved
  // under the new node.
  result->AssignPos(*token);
  result->SetUpperToken(token->UpperToken());
  result->SetLeftToken(std::move(token));
  return result;
}

}  // namespace

// Consumes the tree and returns the one that belongs in its place, so the caller must store the
// result. The flag negate says whether an odd number of NOTs has been removed above. NOT (a = 1
// AND NOT b < 2) becomes a <> 1 OR b < 2: the inner NOT flips the flag back, so b < 2 stays as it
// was.
TCVNExprTokenPtr PushDownNot(TCVNExprTokenPtr token, bool negate) {
  if (!token) return token;
  switch (token->TokenType()) {
    case ttBINARY: {
      const TCVNTokenOperator op = token->TokenOperator();
      if (op == toAND || op == toOR) {
        token->SetLeftToken(PushDownNot(token->ReleaseLeftToken(), negate));
        token->SetRightToken(PushDownNot(token->ReleaseRightToken(), negate));
      } else if (negate && !IsComparisonOperator(op)) {
        return WrapInNot(std::move(token));
      }
      // For AND and OR the operands were negated above, and changing the operator completes the
      // rule that NOT (a AND b) equals NOT a OR NOT b.
      if (negate) token->SetTokenOperator(NegateOperator(op));
      return token;
    }
    case ttEXTBINARY:
      if (negate) {
        const TCVNTokenOperator negated = NegateExtOperator(token->TokenOperator());
        if (negated == token->TokenOperator()) return WrapInNot(std::move(token));
        token->SetTokenOperator(negated);
      }
      return token;
    case ttUNARY:
      if (token->TokenOperator() == toNOT) {
        // The operand's upper link leads to this NOT node, which is about to be freed. The result
        // must therefore point to the NOT's parent. A NOT without an operand yields null.
        TCVNExprToken* parent = token->UpperToken();
        TCVNExprTokenPtr result = PushDownNot(token->ReleaseLeftToken(), !negate);
        if (result) result->SetUpperToken(parent);
        return result;  // the NOT node itself is freed here
      }
      return negate ? WrapInNot(std::move(token)) : std::move(token);
    default:
      return negate ? WrapInNot(std::move(token)) : std::move(token);
  }
}

// Exchanges two subtrees and leaves the tree unchanged if that cannot be done: for a null or root
// node, for a node inside the other, or for one that hangs in an argument slot.
void SwapTokenPositions(TCVNExprToken* a, TCVNExprToken* b) noexcept {
  if (a == nullptr || b == nullptr || a == b) return;
  TCVNExprToken* parentA = a->UpperToken();
  TCVNExprToken* parentB = b->UpperToken();
  if (parentA == nullptr || parentB == nullptr) return;
  // If one node contained the other, the swap would place it beneath itself.
  for (TCVNExprToken* p = parentA; p != nullptr; p = p->UpperToken()) {
    if (p == b) return;
  }
  for (TCVNExprToken* p = parentB; p != nullptr; p = p->UpperToken()) {
    if (p == a) return;
  }
  // The sides are noted before anything is released, because a released slot is null and no longer
  // tells where its node was.
  const bool aLeft = parentA->LeftToken() == a;
  const bool bLeft = parentB->LeftToken() == b;
  if (!aLeft && parentA->RightToken() != a) return;
  if (!bLeft && parentB->RightToken() != b) return;
  // Both nodes are taken out before either is put back. When they share a parent, setting one side
  // first would free the node still held there.
  TCVNExprTokenPtr ownA = aLeft ? parentA->ReleaseLeftToken() : parentA->ReleaseRightToken();
  TCVNExprTokenPtr ownB = bLeft ? parentB->ReleaseLeftToken() : parentB->ReleaseRightToken();
  if (bLeft) {
    parentB->SetLeftToken(std::move(ownA));
  } else {
    parentB->SetRightToken(std::move(ownA));
  }
  if (aLeft) {
    parentA->SetLeftToken(std::move(ownB));
  } else {
    parentA->SetRightToken(std::move(ownB));
  }
}

// ---- TCVNExpr -----------------------------------------------------------------------------------

TCVNExpr::~TCVNExpr() { DropTokens(); }

// For a borrowed tree FOwnedTokens is empty, so only the pointer is forgotten and the nodes stay
// with their owner.
void TCVNExpr::DropTokens() noexcept {
  FTokens = nullptr;
  FOwnedTokens.reset();
}

// An owning expression stores a deep copy, and the caller's tree stays independent. Otherwise just
// the pointer is kept, and the caller must keep that tree alive for as long as it is used here. A
// null value empties the expression either way.
void TCVNExpr::SetTokens(TCVNExprToken* value) {
  if (GetOwnsTokens()) {
    // Copied before Clear: value may be (part of) the tree held now.
    TCVNExprTokenPtr copy = CloneTree(value);
    if (copy) {
      // The copy is a root of its own: the parent of value is no part of it
      // and may go before it.
      copy->SetUpperToken(nullptr);
      // References into the tree held now would dangle once it is freed.
      if (FOwnedTokens) {
        // Collects the addresses of all nodes about to be freed. Links of the copy that lead to
        // one of them are set to null, while links to nodes elsewhere are kept.
        std::unordered_set<const TCVNExprToken*> old;
        ForEachToken(FOwnedTokens.get(), [&old](TCVNExprToken& node) { old.insert(&node); });
        auto keep = [&old](TCVNExprToken* reference) {
          return old.count(reference) != 0 ? nullptr : reference;
        };
        ForEachToken(copy.get(), [&keep](TCVNExprToken& node) {
          node.SetSourceToken(keep(node.SourceToken()));
          node.SetTargetToken(keep(node.TargetToken()));
          node.SetOptimizeWhereSource(keep(node.OptimizeWhereSource()));
        });
      }
    }
    // Comes after the copy and before the pointers are stored, since it resets both of them.
    Clear();
    FOwnedTokens = std::move(copy);
    FTokens = FOwnedTokens.get();
  } else {
    Clear();
    FTokens = value;
  }
}

// Hands over only a tree this expression owns. A borrowed one gives null and stays set.
TCVNExprTokenPtr TCVNExpr::ReleaseTokens() noexcept {
  if (!FOwnedTokens) return nullptr;
  FTokens = nullptr;
  return std::move(FOwnedTokens);
}

// Takes the tree over without copying it, whatever GetOwnsTokens says, so node addresses and the
// links between nodes stay valid.
void TCVNExpr::AdoptTokens(TCVNExprTokenPtr value) {
  Clear();
  FOwnedTokens = std::move(value);
  FTokens = FOwnedTokens.get();
}

TCVNString TCVNExpr::GetTypeName() const { return u"expression"; }

// Decides in SetTokens between keeping a copy and keeping the caller's pointer.
bool TCVNExpr::GetOwnsTokens() const { return true; }

void TCVNExpr::ExprError(const TCVNString&, int32_t, int32_t) {}

int64_t TCVNExpr::GetMemorySize() const {
  int64_t result = sizeof(TCVNExpr);
  // A borrowed tree is left out, as its memory belongs to its owner.
  if (FOwnedTokens) result += FOwnedTokens->MemorySize();
  return result;
}

void TCVNExpr::Clear() { DropTokens(); }

void TCVNExpr::Assign(const TCVNExpr& from, bool copyReferences) {
  // Without copyReferences the tokens held here stay as they are. With it, SetTokens decides
  // whether the tree is copied or shared.
  if (copyReferences && &from != this) SetTokens(from.Tokens());
}

// Two expressions without tokens are equal; one without tokens never equals one that has them.
bool TCVNExpr::Compare(const TCVNExpr& other) const { return SameTree(FTokens, other.FTokens); }

void TCVNExpr::Save(TCVNMemoryStream&) {}

void TCVNExpr::Load(TCVNMemoryStream&) {}

}  // namespace cvn
