#pragma once
// The node of every SQL tree (TCVNExprToken), the owner of one tree (TCVNExpr)
// and the basic tree operations: create, attach, copy, compare, free and the
// operator rewriting that normalisation and join re-rooting use.
//
// Ownership: a node owns its left and right operands and every non-empty
// argument slot (std::unique_ptr); destroying a node frees its whole subtree.
// FUpperToken, FSourceToken, FTargetToken, FAssignedToken, FOptimizeWhereSource
// and FFilterObject are plain references that the node never frees. Every
// setter that attaches a child sets the child's UpperToken, so parent links
// are right after attaching. To keep a child while its parent goes, release it
// first (ReleaseLeftToken, ReleaseArgument, DeleteArgument).
//
// A tree belongs to one compiled expression and is used by one thread at a
// time; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

class TCVNMemoryStream;
class TCVNSparseBitmap;
class TCVNValue;
class TCVNContainedValue;

// Deleters of the run-time values a node owns; defined where the value types
// are complete, so this header stays light.
struct TCVNValueDeleter {
  void operator()(TCVNValue* value) const noexcept;
};
struct TCVNContainedValueDeleter {
  void operator()(TCVNContainedValue* value) const noexcept;
};
struct TCVNSparseBitmapDeleter {
  void operator()(TCVNSparseBitmap* bitmap) const noexcept;
};

class TCVNExprToken;
using TCVNExprTokenPtr = std::unique_ptr<TCVNExprToken>;

// What a later layer keeps with a compiled node while its tree lives, to
// spare work that every run of the node would do the same way (a query's
// decisions about its result). The node owns it and never looks inside; a
// copy of the node gets none and Assign drops it. Whoever keeps one stamps
// it with what its content depends on besides the tree and checks the stamp
// before taking it.
class TCVNTokenMemo {
 public:
  TCVNTokenMemo() noexcept;
  virtual ~TCVNTokenMemo() = default;
  TCVNTokenMemo(const TCVNTokenMemo&) = delete;
  TCVNTokenMemo& operator=(const TCVNTokenMemo&) = delete;
  // A number no other memo of the process had: it tells this memo (and so
  // its node's tree) from one made later at the same address. Threads may
  // make memos at once.
  uint64_t Serial() const noexcept { return FSerial; }

 private:
  uint64_t FSerial;
};

// One node of a SQL tree: its kind and operator, its text and names, its type,
// its position in the SQL text, the optimiser's marks on conditions, the
// run-time fields that evaluation fills, and its children.
class TCVNExprToken : public TCVNBaseObject {
 public:
  // Every field zero, nil or empty, except Position = -1.
  TCVNExprToken();
  TCVNExprToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator);
  // Frees the subtree, the row set and the values.
  ~TCVNExprToken() override;
  TCVNExprToken(const TCVNExprToken&) = delete;
  TCVNExprToken& operator=(const TCVNExprToken&) = delete;

  // Nodes are made and freed by the hundred for every statement parsed: each
  // thread keeps a bounded number of freed nodes for reuse. A node may be
  // freed on another thread than the one that made it.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  // ---- Kind, text and sub-code ------------------------------------------------------
  const TCVNString& TokenConstant() const noexcept { return FTokenConstant; }
  void SetTokenConstant(TCVNString value) { FTokenConstant = std::move(value); }
  TCVNTokenType TokenType() const noexcept { return FTokenType; }
  void SetTokenType(TCVNTokenType value) noexcept { FTokenType = value; }
  TCVNTokenOperator TokenOperator() const noexcept { return FTokenOperator; }
  void SetTokenOperator(TCVNTokenOperator value) noexcept { FTokenOperator = value; }
  int32_t TokenID() const noexcept { return FTokenID; }
  void SetTokenID(int32_t value) noexcept { FTokenID = value; }

  // ---- Type ---------------------------------------------------------------------------
  // The setters of data type, sub-type, length and scale apply the data-type
  // rules (attributes that do not apply to the new type are reset) when the
  // value differs; Collation is stored as given.
  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t value) noexcept;
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t value) noexcept;
  int32_t Length() const noexcept { return FLength; }
  void SetLength(int32_t value) noexcept;
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t value) noexcept;
  int32_t Collation() const noexcept { return FCollation; }
  void SetCollation(int32_t value) noexcept { FCollation = value; }
  bool IgnoreCase() const noexcept { return (FCollation & CVN_COLLATION_IGNORE_CASE) != 0; }
  void SetIgnoreCase(bool value) noexcept { SetCollationFlag(CVN_COLLATION_IGNORE_CASE, value); }
  bool IgnoreAccent() const noexcept { return (FCollation & CVN_COLLATION_IGNORE_ACCENT) != 0; }
  void SetIgnoreAccent(bool value) noexcept { SetCollationFlag(CVN_COLLATION_IGNORE_ACCENT, value); }
  bool IgnoreKana() const noexcept { return (FCollation & CVN_COLLATION_IGNORE_KANA) != 0; }
  void SetIgnoreKana(bool value) noexcept { SetCollationFlag(CVN_COLLATION_IGNORE_KANA, value); }
  bool IgnoreWidth() const noexcept { return (FCollation & CVN_COLLATION_IGNORE_WIDTH) != 0; }
  void SetIgnoreWidth(bool value) noexcept { SetCollationFlag(CVN_COLLATION_IGNORE_WIDTH, value); }
  // A ttCONST that is not Char and whose text is NULL (ignoring case).
  bool NullConstant() const noexcept;
  // Copies data type, sub-type, length, scale and collation verbatim; a
  // ttDYNPARAM node taking a variable-length Char or Byte type gets length 0.
  void AssignType(const TCVNExprToken& source) noexcept;
  // A Char node with a non-zero sub-type becomes variable length (sub-type 0).
  void AdjustCharType() noexcept;

  // ---- Optimiser marks on conditions ----------------------------------------------------
  int32_t PartialLength() const noexcept { return FPartialLength; }
  void SetPartialLength(int32_t value) noexcept { FPartialLength = value; }
  // 0 row scan, 1 partly index-assisted, 2 index scan.
  int32_t OptimizeType() const noexcept { return FOptimizeType; }
  void SetOptimizeType(int32_t value) noexcept { FOptimizeType = value; }
  int32_t LastOptimizeType() const noexcept { return FLastOptimizeType; }
  void SetLastOptimizeType(int32_t value) noexcept { FLastOptimizeType = value; }
  int32_t OptimizeCount() const noexcept { return FOptimizeCount; }
  void SetOptimizeCount(int32_t value) noexcept { FOptimizeCount = value; }
  int64_t OptimizeCost() const noexcept { return FOptimizeCost; }
  void SetOptimizeCost(int64_t value) noexcept { FOptimizeCost = value; }
  const TCVNString& OptimizeName() const noexcept { return FOptimizeName; }
  void SetOptimizeName(TCVNString value) { FOptimizeName = std::move(value); }
  const TCVNString& OptimizeHintName() const noexcept { return FOptimizeHintName; }
  void SetOptimizeHintName(TCVNString value) { FOptimizeHintName = std::move(value); }
  // Number of the chosen index; -1 for a row scan.
  int32_t OptimizeNumber() const noexcept { return FOptimizeNumber; }
  void SetOptimizeNumber(int32_t value) noexcept { FOptimizeNumber = value; }
  bool OptimizeWhere() const noexcept { return FOptimizeWhere; }
  void SetOptimizeWhere(bool value) noexcept { FOptimizeWhere = value; }
  TCVNExprToken* OptimizeWhereSource() const noexcept { return FOptimizeWhereSource; }
  void SetOptimizeWhereSource(TCVNExprToken* value) noexcept { FOptimizeWhereSource = value; }
  int32_t Level() const noexcept { return FLevel; }
  void SetLevel(int32_t value) noexcept { FLevel = value; }

  // ---- Position in the SQL text -------------------------------------------------------
  bool Parentheses() const noexcept { return FParentheses; }
  void SetParentheses(bool value) noexcept { FParentheses = value; }
  int32_t Line() const noexcept { return FLine; }
  void SetLine(int32_t value) noexcept { FLine = value; }
  int32_t Col() const noexcept { return FCol; }
  void SetCol(int32_t value) noexcept { FCol = value; }
  int32_t ExprPos() const noexcept { return FExprPos; }
  void SetExprPos(int32_t value) noexcept { FExprPos = value; }
  // Copies Line, Col and ExprPos.
  void AssignPos(const TCVNExprToken& source) noexcept;
  bool Breakpoint() const noexcept { return FBreakpoint; }
  void SetBreakpoint(bool value) noexcept { FBreakpoint = value; }

  // ---- Names and references -------------------------------------------------------------
  const TCVNString& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(TCVNString value) { FDatabaseName = std::move(value); }
  bool DatabaseOpen() const noexcept { return FDatabaseOpen; }
  void SetDatabaseOpen(bool value) noexcept { FDatabaseOpen = value; }
  const TCVNString& SourceName() const noexcept { return FSourceName; }
  void SetSourceName(TCVNString value) { FSourceName = std::move(value); }
  TCVNExprToken* SourceToken() const noexcept { return FSourceToken; }
  void SetSourceToken(TCVNExprToken* value) noexcept { FSourceToken = value; }
  TCVNExprToken* TargetToken() const noexcept { return FTargetToken; }
  void SetTargetToken(TCVNExprToken* value) noexcept { FTargetToken = value; }
  const TCVNString& Name() const noexcept { return FName; }
  void SetName(TCVNString value) { FName = std::move(value); }
  const TCVNString& OriginName() const noexcept { return FOriginName; }
  void SetOriginName(TCVNString value) { FOriginName = std::move(value); }
  int32_t ID() const noexcept { return FID; }
  void SetID(int32_t value) noexcept { FID = value; }
  const TCVNString& CorrelationName() const noexcept { return FCorrelationName; }
  void SetCorrelationName(TCVNString value) { FCorrelationName = std::move(value); }
  const TCVNString& CorrelationDescription() const noexcept { return FCorrelationDescription; }
  void SetCorrelationDescription(TCVNString value) { FCorrelationDescription = std::move(value); }
  int32_t Position() const noexcept { return FPosition; }
  void SetPosition(int32_t value) noexcept { FPosition = value; }
  bool Hidden() const noexcept { return FHidden; }
  void SetHidden(bool value) noexcept { FHidden = value; }
  // The node this one was last copied from by Assign.
  TCVNExprToken* AssignedToken() const noexcept { return FAssignedToken; }

  // ---- Children -------------------------------------------------------------------------
  // The parent; nullptr at the root. Attaching a child sets it; a caller that
  // moves a released subtree elsewhere may set it directly.
  TCVNExprToken* UpperToken() const noexcept { return FUpperToken; }
  void SetUpperToken(TCVNExprToken* value) noexcept { FUpperToken = value; }

  TCVNExprToken* LeftToken() const noexcept { return FLeftToken.get(); }
  TCVNExprToken* RightToken() const noexcept { return FRightToken.get(); }
  // Attach an operand (nullptr empties it); a previous operand is freed.
  void SetLeftToken(TCVNExprTokenPtr value) noexcept;
  void SetRightToken(TCVNExprTokenPtr value) noexcept;
  // Detach an operand without freeing it; the slot becomes empty.
  [[nodiscard]] TCVNExprTokenPtr ReleaseLeftToken() noexcept { return std::move(FLeftToken); }
  [[nodiscard]] TCVNExprTokenPtr ReleaseRightToken() noexcept { return std::move(FRightToken); }

  // Number of used argument slots; a slot may be empty and empty slots count.
  int32_t NumArguments() const noexcept { return FNumArguments; }
  // Growing adds empty slots; shrinking frees the children of the dropped slots.
  // A negative count throws std::out_of_range.
  void SetNumArguments(int32_t value);
  // Allocated slots, always a multiple of 8.
  int32_t ArgumentTokensCapacity() const noexcept { return static_cast<int32_t>(FArgumentTokens.size()); }
  // Rounds count up to a multiple of 8 and grows the slot array to that size.
  void EnsureArgumentCapacity(int32_t count);
  // The child in slot index; nullptr for an empty slot or an index outside
  // 0..NumArguments-1.
  TCVNExprToken* Argument(int32_t index) const noexcept {
    if (index < 0 || index >= FNumArguments) return nullptr;
    return FArgumentTokens[static_cast<size_t>(index)].get();
  }
  // Appends a slot holding value (nullptr appends an empty slot).
  void AddArgument(TCVNExprTokenPtr value);
  // Inserts a slot at insertPos (0..NumArguments; NumArguments appends); later
  // slots move up by one. Throws std::out_of_range outside that range.
  void InsertArgument(int32_t insertPos, TCVNExprTokenPtr value);
  // Stores value in an existing slot (0..NumArguments-1), freeing what was
  // there. Throws std::out_of_range outside that range.
  void SetArgument(int32_t setPos, TCVNExprTokenPtr value);
  // Removes the slot: later slots move down, the count drops by one. The
  // removed child is handed back, not freed. Throws std::out_of_range for a
  // position outside 0..NumArguments-1.
  [[nodiscard]] TCVNExprTokenPtr DeleteArgument(int32_t deletePos);
  // Takes the child out of its slot without freeing it; the slot stays, empty.
  [[nodiscard]] TCVNExprTokenPtr ReleaseArgument(int32_t index);
  // Index of child among this node's argument slots, -1 when it is not one.
  int32_t IndexOfArgument(const TCVNExprToken* child) const noexcept;

  // ---- Run-time fields (evaluation and query execution) ---------------------------------
  // The node's current value while its tree is evaluated; owned (a previous
  // value is freed when another is set).
  TCVNValue* Value() const noexcept { return FValue.get(); }
  void SetValue(std::unique_ptr<TCVNValue> value) noexcept;
  // Takes the value out of the node without freeing it; the node has none after.
  [[nodiscard]] std::unique_ptr<TCVNValue, TCVNValueDeleter> ReleaseValue() noexcept {
    return std::move(FValue);
  }
  // The row filter created on a cursor for this condition; not owned.
  TCVNBaseObject* FilterObject() const noexcept { return FFilterObject; }
  void SetFilterObject(TCVNBaseObject* value) noexcept { FFilterObject = value; }
  // The row set computed for this condition; owned.
  TCVNSparseBitmap* Bitmap() const noexcept { return FBitmap.get(); }
  // Creates the row set when absent (minimal, owning its objects, level 0);
  // true when it created one.
  bool CheckBitmap();
  void FreeBitmap() noexcept;
  // The value cached by evaluation with the row set; owned.
  TCVNContainedValue* BitmapValue() const noexcept { return FBitmapValue.get(); }
  void SetBitmapValue(std::unique_ptr<TCVNContainedValue> value) noexcept;
  // What a later layer keeps with the node (see TCVNTokenMemo); owned.
  TCVNTokenMemo* Memo() const noexcept { return FMemo.get(); }
  void SetMemo(std::unique_ptr<TCVNTokenMemo> value) noexcept { FMemo = std::move(value); }

  // ---- Copy, compare, size ----------------------------------------------------------------
  // Bytes held by the node and its subtree (a contained value included).
  int64_t MemorySize() const { return GetMemorySize(); }
  virtual int64_t GetMemorySize() const;
  // Copies every field except the value, row set, cached value and memo
  // (this node's goes), the reference fields included, and records source
  // as AssignedToken.
  // With takeChildren the source's operands and arguments move to this node
  // (the source is left without children, since a child has one owner);
  // without it this node gets empty operands and NumArguments empty slots.
  // This node's previous children are freed; the source may be one of them
  // or stand below them, and then this node keeps its own UpperToken.
  // Taking the children of an ancestor throws std::invalid_argument.
  virtual void Assign(TCVNExprToken& source, bool takeChildren);
  void Assign(const TCVNExprToken& source);
  // Kind, operator, TokenID, type attributes and PartialLength equal, and
  // database, source, correlation and object names equal ignoring case. With
  // includeConstant the constant texts of two ttCONST nodes must match too:
  // Char and BLOB text exactly, Byte text as the same bytes, other constants
  // (numbers, TRUE, NULL, dates) ignoring case. Children are not compared.
  virtual bool Compare(const TCVNExprToken& other, bool includeConstant) const;

 private:
  void SetCollationFlag(int32_t flag, bool value) noexcept {
    FCollation = value ? (FCollation | flag) : (FCollation & ~flag);
  }
  void AttachChild(TCVNExprToken* child) noexcept {
    if (child != nullptr) child->FUpperToken = this;
  }
  void CopyFields(const TCVNExprToken& source);
  // node stands in this node's subtree.
  bool IsBelow(const TCVNExprToken& node) const noexcept;
  void FreeChildren() noexcept;

  TCVNString FTokenConstant;
  TCVNTokenType FTokenType = ttNONE;
  TCVNTokenOperator FTokenOperator = toNONE;
  int32_t FTokenID = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FPartialLength = 0;
  int32_t FOptimizeType = 0;
  int32_t FLastOptimizeType = 0;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  TCVNString FOptimizeName;
  TCVNString FOptimizeHintName;
  int32_t FOptimizeNumber = 0;
  bool FOptimizeWhere = false;
  TCVNExprToken* FOptimizeWhereSource = nullptr;
  int32_t FLevel = 0;
  bool FParentheses = false;
  int32_t FLine = 0;
  int32_t FCol = 0;
  int32_t FExprPos = 0;
  bool FBreakpoint = false;
  TCVNString FDatabaseName;
  bool FDatabaseOpen = false;
  TCVNString FSourceName;
  TCVNExprToken* FSourceToken = nullptr;
  TCVNExprToken* FTargetToken = nullptr;
  TCVNString FName;
  TCVNString FOriginName;
  int32_t FID = 0;
  TCVNString FCorrelationName;
  TCVNString FCorrelationDescription;
  int32_t FPosition = -1;
  bool FHidden = false;
  TCVNExprToken* FUpperToken = nullptr;
  TCVNExprTokenPtr FLeftToken;
  TCVNExprTokenPtr FRightToken;
  int32_t FNumArguments = 0;
  std::vector<TCVNExprTokenPtr> FArgumentTokens;  // size = capacity, a multiple of 8
  std::unique_ptr<TCVNValue, TCVNValueDeleter> FValue;
  TCVNBaseObject* FFilterObject = nullptr;
  TCVNExprToken* FAssignedToken = nullptr;
  std::unique_ptr<TCVNSparseBitmap, TCVNSparseBitmapDeleter> FBitmap;
  std::unique_ptr<TCVNContainedValue, TCVNContainedValueDeleter> FBitmapValue;
  std::unique_ptr<TCVNTokenMemo> FMemo;
};

// ---- Tree operations -----------------------------------------------------------------------

// The columns wildcard (* or t.*): a column reference named "*" that is not a
// column named "*" (TokenID CVN_COLUMNREF_NAMEDSTAR).
inline bool IsWildcardColumn(const TCVNExprToken* token) noexcept {
  return token != nullptr && token->TokenType() == ttCOLUMNREF &&
         token->TokenID() != CVN_COLUMNREF_NAMEDSTAR && token->Name().size() == 1 && token->Name()[0] == u'*';
}

// Frees the tree (when not empty) and clears the reference.
void FreeTokenTree(TCVNExprTokenPtr& token) noexcept;
// A new ttBINARY node typed Boolean with both operands attached.
TCVNExprTokenPtr CreateBinaryToken(TCVNTokenOperator tokenOperator, TCVNExprTokenPtr left,
                                   TCVNExprTokenPtr right);

// A copy of the tree: each node Assign-ed from its source without children,
// then operands and argument slots copied recursively (empty slots stay
// empty). The copy's root keeps the source root's UpperToken; references
// still name the source's nodes. nullptr gives nullptr.
TCVNExprTokenPtr CopyTree(const TCVNExprToken* token);
// CopyTree, then RelinkReferences: the independent copy of a tree.
TCVNExprTokenPtr CloneTree(const TCVNExprToken* token);
// Every SourceToken, TargetToken and OptimizeWhereSource inside copy that
// names a node copied into copy (found through the copies' AssignedToken)
// is re-pointed to that node's copy; references to nodes outside the copied
// tree stay as they were.
void RelinkReferences(TCVNExprToken* copy);
// In the whole tree, every SourceToken or TargetToken equal to oldToken becomes newToken.
void ReplaceReferences(TCVNExprToken* tree, const TCVNExprToken* oldToken, TCVNExprToken* newToken) noexcept;
// Both empty: equal; one empty: different; else CompareTree.
bool SameTree(const TCVNExprToken* a, const TCVNExprToken* b);
// Operands and argument slots equal by CompareTree (a slot present in one
// tree and empty in the other differs), argument counts equal, then the two
// nodes equal by Compare with constants.
bool CompareTree(const TCVNExprToken& a, const TCVNExprToken& b);

// ---- Operator rewriting --------------------------------------------------------------------

// For swapped operands: >= <-> <=, > <-> <; every other operator unchanged.
TCVNTokenOperator MirrorOperator(TCVNTokenOperator op) noexcept;
// AND <-> OR, = <-> <>, >= <-> <, > <-> <=; every other operator unchanged.
TCVNTokenOperator NegateOperator(TCVNTokenOperator op) noexcept;
// BETWEEN, CONTAINS, CONTAINS ANY, IN, LIKE, IS NULL <-> their NOT forms.
TCVNTokenOperator NegateExtOperator(TCVNTokenOperator op) noexcept;
// Exchanges the left and right operands.
void SwapOperands(TCVNExprToken& token) noexcept;
// Mirrors the operator, then swaps the operands.
void Commute(TCVNExprToken& token) noexcept;
// Commutes every comparison reachable through AND, OR and NOT.
void CommuteComparisons(TCVNExprToken* token) noexcept;
// Pushes NOT down to the comparisons and predicates and returns what replaces
// token (the caller attaches it in token's place). AND/OR pass the negation to
// both operands and swap; a comparison is negated; a predicate takes its NOT
// form; a NOT node is dropped (freed) and its operand rewritten with the
// negation flipped; every other node is returned unchanged.
[[nodiscard]] TCVNExprTokenPtr PushDownNot(TCVNExprTokenPtr token, bool negate);
// a takes b's operand slot under b's parent and b takes a's. Nothing happens
// when either is not an operand, or one is an ancestor of the other.
void SwapTokenPositions(TCVNExprToken* a, TCVNExprToken* b) noexcept;

// Owner of one tree. Owning (the default), it holds its own copy of every tree
// handed to it and frees it when cleared; not owning, it only refers to a tree
// held elsewhere.
class TCVNExpr : public TCVNBaseObject {
 public:
  TCVNExpr() = default;
  ~TCVNExpr() override;
  TCVNExpr(const TCVNExpr&) = delete;
  TCVNExpr& operator=(const TCVNExpr&) = delete;

  TCVNExprToken* Tokens() const noexcept { return FTokens; }
  // Clear, then hold a clone of value (owning) or value itself (not owning).
  // An owned clone is a root (no UpperToken), and its references into the
  // tree held before are cleared, since that tree is freed.
  virtual void SetTokens(TCVNExprToken* value);
  // Hands a tree to the expression without copying it (Clear first); the
  // expression owns and frees it even when it does not own trees handed to
  // SetTokens.
  void AdoptTokens(TCVNExprTokenPtr value);
  TCVNString TypeName() const { return GetTypeName(); }
  bool OwnsTokens() const { return GetOwnsTokens(); }
  int64_t MemorySize() const { return GetMemorySize(); }

  // The name of the kind of object in messages: "expression".
  virtual TCVNString GetTypeName() const;
  virtual bool GetOwnsTokens() const;
  // Reports a compile error; nothing in the base.
  virtual void ExprError(const TCVNString& message, int32_t line, int32_t column);
  virtual int64_t GetMemorySize() const;
  // Frees the tree when owning it, else only forgets it.
  virtual void Clear();
  // With copyReferences, SetTokens(from.Tokens()) (a clone); without, nothing.
  virtual void Assign(const TCVNExpr& from, bool copyReferences);
  // SameTree of the two roots.
  virtual bool Compare(const TCVNExpr& other) const;
  // Nothing in the base: a tree is never stored.
  virtual void Save(TCVNMemoryStream& stream);
  virtual void Load(TCVNMemoryStream& stream);

 protected:
  // Forgets the tree without any hook; frees it when owned.
  void DropTokens() noexcept;
  // Takes an owned tree out of the expression; nullptr (and the expression
  // unchanged) when the tree is borrowed or absent.
  [[nodiscard]] TCVNExprTokenPtr ReleaseTokens() noexcept;

 private:
  TCVNExprToken* FTokens = nullptr;
  TCVNExprTokenPtr FOwnedTokens;  // set when the expression owns its tree
};

}  // namespace cvn
