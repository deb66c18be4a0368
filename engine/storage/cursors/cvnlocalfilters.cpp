#include "engine/storage/cursors/cvnlocalfilters.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

// ---- TCVNLocalFilter --------------------------------------------------------------------------

void TCVNLocalFilter::SetActive(bool value) {
  FActive = value;
  if (!value) FBitmap.ClearBits();
}

void TCVNLocalFilter::CoverRow(int32_t rowNumber) {
  if (FBitmap.BitCount() < rowNumber) FBitmap.SetBitCount(rowNumber);
}

bool TCVNLocalFilter::ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues) {
  CoverRow(rowNumber);
  const bool passes = CheckRow(rowValues);
  if (passes)
    FBitmap.SetBit(rowNumber);
  else
    FBitmap.ClearBit(rowNumber, false);
  return passes;
}

void TCVNLocalFilter::DeleteRow(int32_t rowNumber) {
  CoverRow(rowNumber);
  FBitmap.ClearBit(rowNumber, false);
}

// ---- TCVNQueryFilter --------------------------------------------------------------------------

TCVNQueryFilter::TCVNQueryFilter(TCVNLocalCursor& cursor, TCVNExprToken& condition,
                                 TCVNConditionEvaluator& evaluator, const TCVNQueryFilterOptions& options)
    : TCVNLocalFilter(cursor), FCondition(condition), FEvaluator(evaluator), FOptions(options) {}

// The rows kept on the tree stay with it (it may be gone already): the next
// filter over it starts by dropping them.
TCVNQueryFilter::~TCVNQueryFilter() = default;

void TCVNQueryFilter::FreeNodeBitmaps(TCVNExprToken& node) noexcept {
  node.FreeBitmap();
  if (node.LeftToken() != nullptr) FreeNodeBitmaps(*node.LeftToken());
  if (node.RightToken() != nullptr) FreeNodeBitmaps(*node.RightToken());
  for (int32_t i = 0; i < node.NumArguments(); ++i)
    if (node.Argument(i) != nullptr) FreeNodeBitmaps(*node.Argument(i));
}

namespace {

// Whether any of the columns is computed or generated.
bool HasDerivedColumns(TCVNColumns& columns) {
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn& column = columns.GetColumn(i);
    if (column.Computed() || column.Generated()) return true;
  }
  return false;
}

// A linked column (of another table of a join) holds its table's current row
// while the filter builds: a value, as a constant is.
bool ReadsColumns(const TCVNExprToken* node) {
  if (node == nullptr) return false;
  if (node->TokenType() == ttCOLUMNREF) return true;
  if (ReadsColumns(node->LeftToken()) || ReadsColumns(node->RightToken())) return true;
  for (int32_t i = 0; i < node->NumArguments(); ++i)
    if (ReadsColumns(node->Argument(i))) return true;
  return false;
}

// Whether node reads a column of another table (a join's value).
bool ReadsLinkedColumns(const TCVNExprToken* node) {
  if (node == nullptr) return false;
  if (node->TokenType() == ttLINKEDCOLUMNREF) return true;
  if (ReadsLinkedColumns(node->LeftToken()) || ReadsLinkedColumns(node->RightToken())) return true;
  for (int32_t i = 0; i < node->NumArguments(); ++i)
    if (ReadsLinkedColumns(node->Argument(i))) return true;
  return false;
}

bool IsComparison(TCVNTokenOperator op) {
  return op == toEQ || op == toNE || op == toLT || op == toLE || op == toGT || op == toGE;
}

bool IsIndexPredicate(TCVNTokenOperator op) {
  return op == toBETWEEN || op == toNOTBETWEEN || op == toIN || op == toISNULL || op == toISNOTNULL;
}

bool IsLike(const TCVNExprToken& node) {
  return node.TokenType() == ttEXTBINARY && node.TokenOperator() == toLIKE &&
         node.NumArguments() > CVN_LIKE_PATTERN;
}

// The TIMESTAMP column of a comparison of its day with a DATE that reads no
// column of the table ("CAST(ts AS DATE) >= CURRENT_DATE"); null for any
// other node. Such a cast keeps the timestamp's day (the time of day cut
// off), so the days compared are a range of timestamps from a midnight to a
// midnight, which an index of the column bounds.
TCVNExprToken* DayCastColumn(const TCVNExprToken& node) {
  if (node.TokenType() != ttBINARY || node.PartialLength() != 0 || node.IgnoreCase()) return nullptr;
  const TCVNTokenOperator op = node.TokenOperator();
  if (op != toEQ && op != toLT && op != toLE && op != toGT && op != toGE) return nullptr;
  const TCVNExprToken* cast = node.LeftToken();
  const TCVNExprToken* day = node.RightToken();
  if (cast == nullptr || day == nullptr || cast->TokenType() != ttFUNCREF ||
      cast->TokenOperator() != toCAST || cast->DataType() != CVN_TYPE_DATE ||
      day->DataType() != CVN_TYPE_DATE || ReadsColumns(day) || cast->NumArguments() <= CVN_CAST_VALUE)
    return nullptr;
  // A format reads or writes text only; none is expected here.
  for (int32_t i = CVN_CAST_FORMAT; i < cast->NumArguments(); ++i)
    if (cast->Argument(i) != nullptr) return nullptr;
  TCVNExprToken* column = cast->Argument(CVN_CAST_VALUE);
  return column != nullptr && column->TokenType() == ttCOLUMNREF && column->DataType() == CVN_TYPE_TIMESTAMP
             ? column
             : nullptr;
}

// The column operand of a condition an index may answer; null for any other node.
TCVNExprToken* IndexedOperand(TCVNExprToken& node) {
  // LIKE on a column under a binary collation (case-blind or not): its
  // literal prefix bounds the keys. Under a locale's collation the keys'
  // order says nothing about a prefix.
  if (IsLike(node)) {
    TCVNExprToken* column = node.Argument(CVN_PREDICATE_VALUE);
    if (column == nullptr || column->TokenType() != ttCOLUMNREF || column->DataType() != CVN_TYPE_CHAR ||
        ClearCollationFlags(column->Collation()) != 0)
      return nullptr;
    for (int32_t i = CVN_LIKE_PATTERN; i < node.NumArguments(); ++i)
      if (ReadsColumns(node.Argument(i))) return nullptr;
    return column;
  }
  if (node.TokenType() == ttBINARY && IsComparison(node.TokenOperator())) {
    TCVNExprToken* left = node.LeftToken();
    if (left != nullptr && left->TokenType() == ttCOLUMNREF && node.RightToken() != nullptr &&
        !ReadsColumns(node.RightToken()))
      return left;
    return DayCastColumn(node);
  }
  // MIN and MAX of a column: the index's first (last) non-NULL key.
  if (node.TokenType() == ttFUNCREF && (node.TokenOperator() == toMIN || node.TokenOperator() == toMAX) &&
      node.NumArguments() > 0) {
    TCVNExprToken* column = node.Argument(0);
    return column != nullptr && column->TokenType() == ttCOLUMNREF ? column : nullptr;
  }
  if (node.TokenType() == ttEXTBINARY && IsIndexPredicate(node.TokenOperator()) && node.NumArguments() > 0) {
    TCVNExprToken* column = node.Argument(0);
    if (column == nullptr || column->TokenType() != ttCOLUMNREF) return nullptr;
    for (int32_t i = 1; i < node.NumArguments(); ++i)
      if (ReadsColumns(node.Argument(i))) return nullptr;
    return column;
  }
  return nullptr;
}

bool IsIntegerType(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// NOT BETWEEN with a NULL bound keeps the rows beyond the other bound, which
// the key scan does not collect: such a node is read row by row.
bool HasNullBound(TCVNExprToken& node) {
  if (node.TokenOperator() != toNOTBETWEEN) return false;
  for (int32_t i = 1; i < node.NumArguments(); ++i) {
    const TCVNExprToken* bound = node.Argument(i);
    if (bound == nullptr || bound->Value() == nullptr || bound->Value()->Null()) return true;
  }
  return false;
}

// The literal text before the LIKE pattern's first wildcard, with which
// every matching text begins; empty when there is none or it holds the
// escape character. Trailing blanks are left out, since the matcher lets
// them match the end of a text: the index then yields a few more candidates,
// never fewer.
std::u16string LikePrefix(TCVNExprToken& node) {
  const TCVNExprToken* patternNode = node.Argument(CVN_LIKE_PATTERN);
  const TCVNValue* pattern = patternNode != nullptr ? patternNode->Value() : nullptr;
  if (pattern == nullptr || pattern->Null()) return {};
  const TCVNExprToken* escapeNode =
      node.NumArguments() > CVN_LIKE_ESCAPE ? node.Argument(CVN_LIKE_ESCAPE) : nullptr;
  char16_t escape = 0;
  if (escapeNode != nullptr) {
    const TCVNValue* value = escapeNode->Value();
    const std::u16string text =
        value != nullptr && !value->Null() ? value->AsString() : std::u16string(escapeNode->TokenConstant());
    if (!text.empty()) escape = text[0];
  }
  std::u16string prefix = pattern->AsString();
  prefix.resize(std::min(prefix.size(), prefix.find_first_of(u"%_")));
  if (escape != 0 && prefix.find(escape) != std::u16string::npos) return {};
  const size_t last = prefix.find_last_not_of(u' ');
  prefix.resize(last == std::u16string::npos ? 0 : last + 1);
  return prefix;
}

// The operands of a node whose rows its node may keep: constants only (an
// operand computed from others would have to be evaluated to be compared).
template <typename TVisit>
bool ForEachOperand(TCVNExprToken& node, TVisit&& visit) {
  if (node.TokenType() == ttBINARY) return visit(node.RightToken());
  for (int32_t i = 1; i < node.NumArguments(); ++i)
    if (!visit(node.Argument(i))) return false;
  return true;
}

bool SameValue(const TCVNValue& value, const TCVNValue& kept) {
  if (value.Null() || kept.Null()) return value.Null() == kept.Null();
  if (value.DataType() != kept.DataType()) return false;
  // Texts exactly: the comparison lets trailing blanks and case pass.
  if (value.DataType() == CVN_TYPE_CHAR) return value.AsString() == kept.AsString();
  return value.Compare(kept, 0, false, kept.Collation()) == 0;
}

}  // namespace

bool TCVNQueryFilter::KeptOperandsHold(TCVNExprToken& node) {
  return ForEachOperand(node, [](TCVNExprToken* operand) {
    if (operand == nullptr || operand->TokenType() != ttCONST) return false;
    const TCVNValue* value = operand->Value();
    const TCVNContainedValue* kept = operand->BitmapValue();
    return value != nullptr && kept != nullptr && SameValue(*value, *kept);
  });
}

bool TCVNQueryFilter::KeepOperands(TCVNExprToken& node) {
  return ForEachOperand(node, [](TCVNExprToken* operand) {
    if (operand == nullptr || operand->TokenType() != ttCONST || operand->Value() == nullptr) return false;
    const TCVNValue& value = *operand->Value();
    if (operand->BitmapValue() == nullptr)
      operand->SetBitmapValue(std::make_unique<TCVNContainedValue>(value.CharacterSet()));
    TCVNContainedValue& kept = *operand->BitmapValue();
    kept.SetRaiseTruncationErrors(false);
    kept.SetDataType(value.DataType());
    kept.SetSubType(value.SubType());
    kept.SetScale(value.Scale());
    kept.SetCollation(value.Collation());
    kept.Assign(value);
    return true;
  });
}

int32_t TCVNQueryFilter::Optimize() {
  FUniqueConjunctions.clear();
  FIndexTurnedDown = false;
  FOptimizeType = OptimizeNode(FCondition);
  return FOptimizeType;
}

int32_t TCVNQueryFilter::OptimizeNode(TCVNExprToken& node) {
  int32_t type = 0;
  node.SetOptimizeNumber(-1);
  node.SetLastOptimizeType(0);
  // The plan names a row scan by the table, an index scan by the table and the index.
  const TCVNString tableName = Cursor().TableManager().TableName();
  node.SetOptimizeName(tableName);
  // With cost optimisation a node starts as a scan of every row.
  if (FOptions.CostOptimization) node.SetOptimizeCount(Cursor().TableManager().RowCount());
  if (node.TokenType() == ttBINARY && (node.TokenOperator() == toAND || node.TokenOperator() == toOR)) {
    const int32_t left = node.LeftToken() != nullptr ? OptimizeNode(*node.LeftToken()) : 0;
    const int32_t right = node.RightToken() != nullptr ? OptimizeNode(*node.RightToken()) : 0;
    if (left == 2 && right == 2)
      type = 2;
    else if (node.TokenOperator() == toAND && (left > 0 || right > 0))
      type = 1;
    else if (node.TokenOperator() == toOR && left > 0 && right > 0)
      type = 1;
    const int32_t leftLast = node.LeftToken() != nullptr ? node.LeftToken()->LastOptimizeType() : 0;
    const int32_t rightLast = node.RightToken() != nullptr ? node.RightToken()->LastOptimizeType() : 0;
    node.SetLastOptimizeType(leftLast != 0 ? leftLast : rightLast);
    // One name for both sides only when they are scanned alike.
    const TCVNExprToken* l = node.LeftToken();
    const TCVNExprToken* r = node.RightToken();
    if (l == nullptr || r == nullptr || left != right ||
        !SameTextIgnoreCase(l->OptimizeName(), r->OptimizeName()))
      node.SetOptimizeName({});
    else
      node.SetOptimizeName(l->OptimizeName());
    // Both sides answered by indexes: the keys of both are read.
    if (FOptions.CostOptimization && type == 2 && l != nullptr && r != nullptr) {
      const int64_t keys = static_cast<int64_t>(l->OptimizeCount()) + r->OptimizeCount();
      node.SetOptimizeCount(keys > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                       : static_cast<int32_t>(keys));
    }
    // Equalities on every column of a unique index: one seek answers them.
    if (node.TokenOperator() == toAND) {
      if (const int32_t indexNumber = ChooseUniqueConjunction(node); indexNumber >= 0) {
        type = 2;
        node.SetOptimizeName(tableName + u"." + Cursor().Indexes().GetIndex(indexNumber).NameField());
        if (FOptions.CostOptimization) node.SetOptimizeCount(1);
      }
    }
  } else {
    TCVNExprToken* column = nullptr;
    type = ChooseIndex(node, column);
    if (type == 2) {
      const int32_t indexNumber = node.OptimizeNumber();
      node.SetOptimizeName(tableName + u"." + Cursor().Indexes().GetIndex(indexNumber).NameField());
      if (FOptions.CostOptimization && !CostAllowsIndex(node, indexNumber)) {
        node.SetOptimizeName(tableName);
        type = 0;
      }
    }
  }
  node.SetOptimizeType(type);
  return type;
}

int32_t TCVNQueryFilter::ChooseIndex(TCVNExprToken& node, TCVNExprToken*& column) {
  node.SetOptimizeNumber(-1);
  column = IndexedOperand(node);
  if (column == nullptr || Cursor().TableManager().IndexManager() == nullptr) return 0;
  const int32_t indexNumber = Cursor().Indexes().GetIndexNumberForToken(*column);
  if (indexNumber < 0) return 0;
  node.SetOptimizeNumber(indexNumber);
  return 2;
}

bool TCVNQueryFilter::CostAllowsIndex(TCVNExprToken& node, int32_t indexNumber) {
  const int32_t rows = Cursor().TableManager().RowCount();
  // An equality with a value on a one-column unique index finds one key at
  // most: while one row is within the threshold, counting decides nothing.
  // (Another table's column as the value is left to the count, which the
  // join estimates read.)
  // The table's index: a cursor's copy does not say whether its keys are unique.
  const TCVNIndex& index = Cursor().TableManager().TableIndexes().GetIndex(indexNumber);
  if (node.TokenType() == ttBINARY && node.TokenOperator() == toEQ && node.PartialLength() == 0 &&
      !node.IgnoreCase() && node.LeftToken()->TokenType() == ttCOLUMNREF && index.UniqueKeys() &&
      index.IndexColumns().Count() == 1 && !ReadsLinkedColumns(node.RightToken()) &&
      static_cast<double>(rows) * FOptions.NoIndexThreshold >= 1) {
    node.SetOptimizeCount(1);
    return true;
  }
  FEvaluator.EvaluateOperands(node);
  const int32_t count = IndexNavigator(indexNumber).CountOptimized(node);
  node.SetOptimizeCount(count);
  if (static_cast<double>(count) <= static_cast<double>(rows) * FOptions.NoIndexThreshold) return true;
  node.SetLastOptimizeType(2);
  node.SetOptimizeNumber(-1);
  node.SetOptimizeCount(rows);
  FIndexTurnedDown = true;
  return false;
}

TCVNFilterRowsetNavigator& TCVNQueryFilter::RowsetNavigator() {
  if (!FRowsetNavigator) {
    TCVNCursorTableManager& table = Cursor().TableManager();
    FRowsetNavigator =
        std::make_unique<TCVNFilterRowsetNavigator>(table.RowsetManager(), Cursor().CharacterSet(), table);
    // A view's cursor completes its computed and generated columns itself:
    // the condition reads them from a row of the cursor's.
    if (table.ShowsView() && HasDerivedColumns(Cursor().Columns()))
      FRowsetNavigator->SetFilterCursorRow(Cursor().CreateRow(true));
  }
  return *FRowsetNavigator;
}

TCVNFilterIndexNavigator& TCVNQueryFilter::IndexNavigator(int32_t indexNumber) {
  if (static_cast<int32_t>(FIndexNavigators.size()) <= indexNumber)
    FIndexNavigators.resize(static_cast<size_t>(indexNumber) + 1);
  auto& navigator = FIndexNavigators[static_cast<size_t>(indexNumber)];
  if (!navigator) {
    TCVNCursorTableManager& table = Cursor().TableManager();
    navigator = std::make_unique<TCVNFilterIndexNavigator>(*table.IndexManager(), indexNumber,
                                                           Cursor().CharacterSet(), table);
  }
  return *navigator;
}

bool TCVNQueryFilter::ScanNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                               TCVNSparseBitmap& result, bool wantProgress) {
  const int32_t bitCount = Bitmap().BitCount();
  TCVNFilterRowsetNavigator& navigator = RowsetNavigator();
  if (restrict != nullptr) {
    result.Assign(*restrict);
    result.SetBitCount(bitCount);
  } else {
    result.ClearBits();
    result.SetBitCount(bitCount);
  }
  const TCVNTokenOperator bitmapOperator = restrict != nullptr ? toAND : toNONE;
  // A column compared with constants is read from the rows' bytes.
  if (FEvaluator.AnswersStoredConditions() && navigator.FilterCursorRow() == nullptr) {
    TCVNRowsetManager& rows = Cursor().TableManager().RowsetManager();
    const auto makeOperands = [this](TCVNExprToken& leaf) { FEvaluator.EvaluateOperands(leaf); };
    const auto operandValue = [this](const TCVNExprToken& operand) {
      return FEvaluator.ComparedValue(operand);
    };
    if (FStoredCondition.Compile(node, rows.Columns(), rows.BufferStreamSize(), makeOperands, operandValue))
      return navigator.BuildStoredBitmap(result, bitmapOperator, FStoredCondition, wantProgress);
  }
  return navigator.BuildUnoptimizedBitmap(result, bitmapOperator, node, FEvaluator, wantProgress);
}

bool TCVNQueryFilter::BuildNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                                TCVNSparseBitmap& result, bool wantProgress) {
  const int32_t bitCount = Bitmap().BitCount();
  if (IsConstant(node)) return BuildConstantNode(node, restrict, result, wantProgress);
  if (node.OptimizeType() == 0) return ScanNode(node, restrict, result, wantProgress);
  if (node.TokenType() == ttBINARY && node.TokenOperator() == toAND) {
    bool completed = true;
    if (SeekUniqueConjunction(node, result, wantProgress, completed)) {
      result.SetBitCount(bitCount);
      return completed;
    }
    TCVNSparseBitmap left;
    if (!BuildNode(*node.LeftToken(), restrict, left, wantProgress)) return false;
    TCVNSparseBitmap right;
    if (!BuildNode(*node.RightToken(), &left, right, wantProgress)) return false;
    result.Assign(left);
    result.AndBits(right);
    result.SetBitCount(bitCount);
    return true;
  }
  if (node.TokenType() == ttBINARY && node.TokenOperator() == toOR) {
    TCVNSparseBitmap left;
    if (!BuildNode(*node.LeftToken(), restrict, left, wantProgress)) return false;
    TCVNSparseBitmap right;
    if (!BuildNode(*node.RightToken(), nullptr, right, wantProgress)) return false;
    result.Assign(left);
    result.OrBits(right);
    result.SetBitCount(bitCount);
    return true;
  }
  // MIN or MAX: the row of the index's first (last) non-NULL key, among the
  // rows of restrict when there is one.
  if (node.TokenType() == ttFUNCREF) {
    if (restrict != nullptr)
      result.Assign(*restrict);
    else
      result.ClearBits();
    result.SetBitCount(bitCount);
    const bool completed =
        IndexNavigator(node.OptimizeNumber())
            .BuildUnoptimizedBitmap(result, restrict != nullptr ? toAND : toNONE, node, wantProgress);
    result.SetBitCount(bitCount);
    return completed;
  }
  if (DayCastColumn(node) != nullptr) return BuildDayCastNode(node, restrict, result, wantProgress);
  // The keys an earlier build collected stand while the table and the
  // operands are as they were.
  if (node.Bitmap() != nullptr && KeptOperandsHold(node)) {
    result.Assign(*node.Bitmap());
    result.SetBitCount(bitCount);
    return true;
  }
  FEvaluator.EvaluateOperands(node);
  if (IsLike(node)) return BuildLikeNode(node, restrict, result, wantProgress);
  if (HasNullBound(node)) return ScanNode(node, restrict, result, wantProgress);
  result.ClearBits();
  result.SetBitCount(bitCount);
  // One seek costs less than keeping its row.
  if (SeekUniqueKey(node, result)) return true;
  const bool completed =
      IndexNavigator(node.OptimizeNumber()).BuildOptimizedBitmap(result, node, wantProgress);
  result.SetBitCount(bitCount);
  if (completed && KeepOperands(node)) {
    node.CheckBitmap();
    node.Bitmap()->Assign(result);
  } else {
    node.FreeBitmap();
  }
  return completed;
}

bool TCVNQueryFilter::BuildConstantNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                                        TCVNSparseBitmap& result, bool wantProgress) {
  const int32_t bitCount = Bitmap().BitCount();
  // It reads no column: any row will do, and one evaluation answers for all.
  const bool holds = FEvaluator.EvaluateCondition(node, RowsetNavigator().RowValues());
  result.ClearBits();
  result.SetBitCount(bitCount);
  if (!holds) return true;
  if (restrict != nullptr) {
    result.Assign(*restrict);
    result.SetBitCount(bitCount);
    return true;
  }
  // Every live row: the keys of an index that holds every row, else the row file.
  TCVNIndexes& indexes = Cursor().Indexes();
  int32_t indexNumber = indexes.GetIndexNumberForType(1);
  for (int32_t i = 0; indexNumber < 0 && i < indexes.Count(); ++i)
    if (!indexes.GetIndex(i).IsTextIndex()) indexNumber = i;
  bool completed = false;
  if (indexNumber >= 0 && Cursor().TableManager().IndexManager() != nullptr)
    completed = IndexNavigator(indexNumber).BuildNonDeletedBitmap(result, wantProgress);
  else
    completed = RowsetNavigator().BuildNonDeletedBitmap(result, toNONE, wantProgress);
  result.SetBitCount(bitCount);
  return completed;
}

bool TCVNQueryFilter::BuildLikeNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                                    TCVNSparseBitmap& result, bool wantProgress) {
  const std::u16string prefix = LikePrefix(node);
  if (prefix.empty()) return ScanNode(node, restrict, result, wantProgress);
  const int32_t bitCount = Bitmap().BitCount();
  result.SetBitCount(bitCount);
  IndexNavigator(node.OptimizeNumber()).BuildPrefixBitmap(result, prefix);
  if (restrict != nullptr) result.AndBits(*restrict);
  result.SetBitCount(bitCount);
  // The index narrows, the evaluator decides: only rows whose text begins
  // with the prefix are read.
  return RowsetNavigator().BuildUnoptimizedBitmap(result, toAND, node, FEvaluator, wantProgress);
}

bool TCVNQueryFilter::BuildDayCastNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                                       TCVNSparseBitmap& result, bool wantProgress) {
  FEvaluator.EvaluateOperands(node);
  const TCVNValue* day = node.RightToken()->Value();
  if (day == nullptr || day->DataType() != CVN_TYPE_DATE ||
      (!day->Null() && (day->AsDate() < MinDate || day->AsDate() > MaxDate)))
    return ScanNode(node, restrict, result, wantProgress);
  const int32_t bitCount = Bitmap().BitCount();
  result.ClearBits();
  result.SetBitCount(bitCount);
  // A NULL day compares TRUE with nothing.
  if (day->Null()) return true;
  const int32_t date = day->AsDate();
  const int32_t characterSet = Cursor().CharacterSet();
  // The midnight that begins a day, as the column's type holds it.
  TCVNContainedValue lowStamp(characterSet);
  TCVNContainedValue highStamp(characterSet);
  TCVNValues lowKey(characterSet);
  TCVNValues highKey(characterSet);
  const auto midnight = [](TCVNContainedValue& stamp, TCVNValues& key, int32_t midnightDay) {
    stamp.SetDataType(CVN_TYPE_TIMESTAMP);
    stamp.SetAsTimeStamp(DateToTimeStamp(midnightDay));
    key.Add(stamp);
    return &key;
  };
  // The day after the last one has no midnight: nothing lies beyond it.
  const bool hasNext = date < MaxDate;
  const TCVNValues* low = nullptr;
  const TCVNValues* high = nullptr;
  switch (node.TokenOperator()) {
    case toGE:
      low = midnight(lowStamp, lowKey, date);
      break;
    case toGT:
      if (!hasNext) return true;
      low = midnight(lowStamp, lowKey, date + 1);
      break;
    case toLT:
      high = midnight(highStamp, highKey, date);
      break;
    case toLE:
      if (hasNext) high = midnight(highStamp, highKey, date + 1);
      break;
    default:  // toEQ
      low = midnight(lowStamp, lowKey, date);
      if (hasNext) high = midnight(highStamp, highKey, date + 1);
      break;
  }
  TCVNFilterIndexNavigator& navigator = IndexNavigator(node.OptimizeNumber());
  navigator.BuildHalfOpenRangeBitmap(result, low, high);
  if (restrict != nullptr) result.AndBits(*restrict);
  result.SetBitCount(bitCount);
  // While every key is a stamp within the dates there are, the cast of each
  // is its day and the range holds exactly the rows the condition is TRUE
  // for: no row need be read. A stamp before them or at the last
  // millisecond there is (beyond it cannot be held in a value, so that
  // stands for what lies beyond, which the cast refuses) leaves the decision
  // to the evaluator, row by row.
  TCVNContainedValue firstStamp(characterSet);
  TCVNContainedValue endStamp(characterSet);
  TCVNValues firstKey(characterSet);
  TCVNValues endKey(characterSet);
  TCVNSparseBitmap beyond(false);
  beyond.SetBitCount(bitCount);
  navigator.BuildHalfOpenRangeBitmap(beyond, nullptr, midnight(firstStamp, firstKey, MinDate));
  if (beyond.TotalBitsSet() == 0) {
    endStamp.SetDataType(CVN_TYPE_TIMESTAMP);
    endStamp.SetAsTimeStamp(DateToTimeStamp(MaxDate, true));
    endKey.Add(endStamp);
    navigator.BuildHalfOpenRangeBitmap(beyond, &endKey, nullptr);
    if (beyond.TotalBitsSet() == 0) return true;
  }
  // The index narrows, the evaluator decides: only the rows of the range
  // are read, and each is tested by the condition as it stands.
  return RowsetNavigator().BuildUnoptimizedBitmap(result, toAND, node, FEvaluator, wantProgress);
}

bool TCVNQueryFilter::IsUniqueKeyEquality(TCVNExprToken& node) {
  if (node.TokenType() != ttBINARY || node.TokenOperator() != toEQ || node.PartialLength() != 0 ||
      node.IgnoreCase() || node.OptimizeNumber() < 0 || node.LeftToken() == nullptr ||
      node.LeftToken()->TokenType() != ttCOLUMNREF || node.RightToken() == nullptr)
    return false;
  // The table's index: a cursor's copy does not say whether its keys are unique.
  const TCVNIndex& index = Cursor().TableManager().TableIndexes().GetIndex(node.OptimizeNumber());
  return index.UniqueKeys() && index.IndexColumns().Count() == 1;
}

bool TCVNQueryFilter::SeekUniqueKeyRow(TCVNExprToken& node, int32_t& number) {
  number = 0;
  const TCVNValue* value = node.RightToken()->Value();
  if (value == nullptr) return false;
  // NULL equals nothing.
  if (value->Null()) return true;
  // The cursor walking this index seeks the key itself, and its First then
  // starts where the search ended: one descent for the look-up, and no
  // navigator of the filter's own.
  if (!Cursor().SeekPointRow(node.OptimizeNumber(), SeekKey(*value), number))
    number = SeekUniqueRow(IndexNavigator(node.OptimizeNumber()), *value);
  return true;
}

bool TCVNQueryFilter::SeekUniqueKey(TCVNExprToken& node, TCVNSparseBitmap& result) {
  int32_t number = 0;
  if (!IsUniqueKeyEquality(node) || !SeekUniqueKeyRow(node, number)) return false;
  if (number > 0) result.SetBit(number);
  return true;
}

bool TCVNQueryFilter::SeekLoneRow(int32_t& number) {
  number = 0;
  TCVNExprToken& node = FCondition;
  if (FRowsAsFound || FOptimizeType != 2 || node.OptimizeType() != 2 || IsConstant(node)) return false;
  const bool conjunction = node.TokenType() == ttBINARY && node.TokenOperator() == toAND;
  const auto seek = std::find_if(FUniqueConjunctions.begin(), FUniqueConjunctions.end(),
                                 [&](const TUniqueConjunction& each) { return each.Node == &node; });
  if (conjunction ? seek == FUniqueConjunctions.end() || !seek->Extras.empty() : !IsUniqueKeyEquality(node))
    return false;
  // An empty table: the filter's activation would evaluate nothing either.
  if (Cursor().TableManager().RowsetManager().LastNumber() <= 0) return true;
  if (conjunction) return SeekConjunctionRow(*seek, number);
  FEvaluator.EvaluateOperands(node);
  return SeekUniqueKeyRow(node, number);
}

TCVNValues& TCVNQueryFilter::SeekKey(const TCVNValue& value) {
  if (!FSeekKey) FSeekKey = std::make_unique<TCVNValues>(Cursor().CharacterSet());
  TCVNValues& key = *FSeekKey;
  // A filter re-bound for each look-up seeks by the same value object.
  if (key.Count() != 1 || key.Items(0) != &value) {
    key.DeleteAll();
    key.Add(const_cast<TCVNValue&>(value));
  }
  return key;
}

int32_t TCVNQueryFilter::SeekUniqueRow(TCVNFilterIndexNavigator& navigator, const TCVNValue& value) {
  return SeekUniqueRow(navigator, SeekKey(value));
}

int32_t TCVNQueryFilter::SeekUniqueRow(TCVNFilterIndexNavigator& navigator, TCVNValues& key) {
  int32_t number = 0;
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    const int32_t found = navigator.FindRowNumber(key, foundChanges);
    if (!foundChanges && found > 0) {
      number = found;
      // The cursor reads the row next: the block is looked up now, and its
      // bytes and its neighbours in the cache's order (which its use
      // rewrites) are on their way while the filter's bitmap is made.
      Cursor().TableManager().RowsetManager().PrefetchBlock(number, 2);
    }
  }
  return number;
}

namespace {

// The operands of a chain of ANDs, left to right; false when one is missing.
bool CollectConjuncts(TCVNExprToken& node, std::vector<TCVNExprToken*>& conjuncts) {
  if (node.TokenType() != ttBINARY || node.TokenOperator() != toAND) {
    conjuncts.push_back(&node);
    return true;
  }
  return node.LeftToken() != nullptr && node.RightToken() != nullptr &&
         CollectConjuncts(*node.LeftToken(), conjuncts) && CollectConjuncts(*node.RightToken(), conjuncts);
}

// The column an equality binds to a value (a linked column of another table
// counts as one) as a whole key part: null for any other node.
TCVNExprToken* KeyEqualityColumn(TCVNExprToken& node) {
  if (node.TokenType() != ttBINARY || node.TokenOperator() != toEQ || node.PartialLength() != 0 ||
      node.IgnoreCase() || node.RightToken() == nullptr || ReadsColumns(node.RightToken()))
    return nullptr;
  TCVNExprToken* column = node.LeftToken();
  return column != nullptr && column->TokenType() == ttCOLUMNREF ? column : nullptr;
}

}  // namespace

int32_t TCVNQueryFilter::ChooseUniqueConjunction(TCVNExprToken& node) {
  TCVNCursorTableManager& table = Cursor().TableManager();
  if (table.IndexManager() == nullptr) return -1;
  if (FOptions.CostOptimization && static_cast<double>(table.RowCount()) * FOptions.NoIndexThreshold < 1)
    return -1;
  std::vector<TCVNExprToken*> conjuncts;
  if (!CollectConjuncts(node, conjuncts)) return -1;
  TCVNIndexes& indexes = Cursor().Indexes();
  // The table's indexes: a cursor's copy does not say whether its keys are unique.
  TCVNIndexes& tableIndexes = table.TableIndexes();
  TUniqueConjunction best;
  int32_t bestKeySize = 0;
  std::vector<TCVNExprToken*> parts;
  for (int32_t i = 0; i < indexes.Count() && i < tableIndexes.Count(); ++i) {
    const TCVNIndex& index = indexes.GetIndex(i);
    if (index.IsTextIndex() || !tableIndexes.GetIndex(i).UniqueKeys()) continue;
    if (best.IndexNumber >= 0 && index.IndexColumns().KeySize() >= bestKeySize) continue;
    const TCVNIndexColumns& keyParts = index.IndexColumns();
    parts.clear();
    for (int32_t p = 0; p < keyParts.Count(); ++p) {
      const TCVNIndexColumn& keyPart = keyParts.GetIndexColumn(p);
      const TCVNColumn* source = keyPart.SourceColumn();
      TCVNExprToken* found = nullptr;
      for (TCVNExprToken* conjunct : conjuncts) {
        const TCVNExprToken* column = KeyEqualityColumn(*conjunct);
        if (column == nullptr || source == nullptr ||
            std::find(parts.begin(), parts.end(), conjunct) != parts.end())
          continue;
        const TCVNString& name = column->OriginName().empty() ? column->Name() : column->OriginName();
        if (SameTextIgnoreCase(source->NameField(), name) &&
            (keyPart.Collation() == column->Collation() || source->DataType() != CVN_TYPE_CHAR)) {
          found = conjunct;
          break;
        }
      }
      if (found == nullptr) break;
      parts.push_back(found);
    }
    if (parts.empty() || static_cast<int32_t>(parts.size()) != keyParts.Count()) continue;
    best.IndexNumber = i;
    best.KeyParts = parts;
    bestKeySize = keyParts.KeySize();
  }
  if (best.IndexNumber < 0) return -1;
  best.Node = &node;
  for (TCVNExprToken* conjunct : conjuncts)
    if (std::find(best.KeyParts.begin(), best.KeyParts.end(), conjunct) == best.KeyParts.end())
      best.Extras.push_back(conjunct);
  FUniqueConjunctions.push_back(std::move(best));
  return FUniqueConjunctions.back().IndexNumber;
}

bool TCVNQueryFilter::SeekConjunctionRow(const TUniqueConjunction& seek, int32_t& number) {
  number = 0;
  bool anyNull = false;
  for (TCVNExprToken* part : seek.KeyParts) {
    FEvaluator.EvaluateOperands(*part);
    const TCVNValue* value = part->RightToken()->Value();
    if (value == nullptr) return false;
    anyNull = anyNull || value->Null();
  }
  // NULL equals nothing.
  if (anyNull) return true;
  if (!FSeekKey) FSeekKey = std::make_unique<TCVNValues>(Cursor().CharacterSet());
  TCVNValues& key = *FSeekKey;
  // A filter re-bound for each look-up seeks by the same value objects.
  bool same = key.Count() == static_cast<int32_t>(seek.KeyParts.size());
  for (size_t p = 0; same && p < seek.KeyParts.size(); ++p)
    same = key.Items(static_cast<int32_t>(p)) == seek.KeyParts[p]->RightToken()->Value();
  if (!same) {
    key.DeleteAll();
    for (TCVNExprToken* part : seek.KeyParts) key.Add(*part->RightToken()->Value());
  }
  // As SeekUniqueKey: the cursor walking the index seeks the key itself.
  if (!Cursor().SeekPointRow(seek.IndexNumber, key, number))
    number = SeekUniqueRow(IndexNavigator(seek.IndexNumber), key);
  return true;
}

bool TCVNQueryFilter::SeekUniqueConjunction(TCVNExprToken& node, TCVNSparseBitmap& result, bool wantProgress,
                                            bool& completed) {
  completed = true;
  const auto found = std::find_if(FUniqueConjunctions.begin(), FUniqueConjunctions.end(),
                                  [&](const TUniqueConjunction& seek) { return seek.Node == &node; });
  if (found == FUniqueConjunctions.end()) return false;
  const TUniqueConjunction& seek = *found;
  const int32_t bitCount = Bitmap().BitCount();
  int32_t number = 0;
  if (!SeekConjunctionRow(seek, number)) return false;
  result.ClearBits();
  result.SetBitCount(bitCount);
  if (number <= 0) return true;
  result.SetBit(number);
  // The other conditions are tested on the one row.
  for (TCVNExprToken* extra : seek.Extras) {
    TCVNSparseBitmap kept;
    completed = ScanNode(*extra, &result, kept, wantProgress);
    result.AndBits(kept);
    result.SetBitCount(bitCount);
    if (!completed || result.TotalBitsSet() == 0) break;
  }
  return true;
}

bool TCVNQueryFilter::SeeksJoinedRows() const {
  // A node that BuildNode would answer from its index alone.
  TCVNExprToken& node = FCondition;
  return FOptimizeType == 2 && node.OptimizeType() == 2 && node.OptimizeNumber() >= 0 && !IsConstant(node) &&
         node.TokenType() == ttBINARY && node.TokenOperator() == toEQ && node.PartialLength() == 0 &&
         !node.IgnoreCase() && node.LeftToken() != nullptr && node.LeftToken()->TokenType() == ttCOLUMNREF &&
         node.RightToken() != nullptr;
}

TCVNIndexNavigator* TCVNQueryFilter::JoinIndex() {
  return SeeksJoinedRows() ? &IndexNavigator(FCondition.OptimizeNumber()) : nullptr;
}

namespace {

// What a join's look-up seeks by for its operand's value: a whole number
// read through a reference (an outer row's column) is the value the
// reference stands for, of the operand's type, so that the NULL test and
// the search's read of it find the outer row's column once, not on every
// read; any other operand is itself. Whether a type is a reference is
// asked once per type on each thread, not per outer row.
const TCVNValue& JoinSeekValue(const TCVNValue& operand) {
  thread_local const std::type_info* lastType = nullptr;
  thread_local bool lastIsReference = false;
  if (&typeid(operand) != lastType) {
    lastIsReference = dynamic_cast<const TCVNReferenceValue*>(&operand) != nullptr;
    lastType = &typeid(operand);
  }
  if (!lastIsReference || !IsIntegerType(operand.DataType())) return operand;
  const TCVNValue& target = static_cast<const TCVNReferenceValue&>(operand).GetReferencedValue();
  return target.DataType() == operand.DataType() ? target : operand;
}

}  // namespace

bool TCVNQueryFilter::SeekJoinedRows(std::vector<int32_t>& numbers) {
  numbers.clear();
  if (!SeeksJoinedRows()) return false;
  TCVNExprToken& node = FCondition;
  TCVNFilterIndexNavigator& navigator = IndexNavigator(node.OptimizeNumber());
  FEvaluator.EvaluateOperands(node);
  const TCVNValue* operand = node.RightToken()->Value();
  if (operand == nullptr) return false;
  const TCVNValue* value = &JoinSeekValue(*operand);
  // NULL equals nothing.
  if (value->Null()) return true;
  const TCVNIndex& index = navigator.OwnerIndex();
  if (index.UniqueKeys() && index.IndexColumns().Count() == 1) {
    // The same seek as SeekUniqueKey.
    if (const int32_t number = SeekUniqueRow(navigator, *value); number > 0) numbers.push_back(number);
    return true;
  }
  // Integers on both sides compare alike as values and as the search key
  // BuildNode makes: the entries are walked in the cached leaves.
  const TCVNExprToken* column = node.LeftToken();
  if (column != nullptr && column->TokenType() == ttCOLUMNREF && IsIntegerType(column->DataType()) &&
      IsIntegerType(value->DataType())) {
    if (!FSeekKey) FSeekKey = std::make_unique<TCVNValues>(Cursor().CharacterSet());
    TCVNValues& key = *FSeekKey;
    key.DeleteAll();
    key.Add(const_cast<TCVNValue&>(*value));
    bool foundChanges = true;
    bool walked = true;
    while (foundChanges && walked)
      walked = navigator.FindRowNumbers(key, numbers, foundChanges, &FSoughtLeaf);
    if (walked) {
      TCVNRowsetManager& rows = Cursor().TableManager().RowsetManager();
      for (const int32_t number : numbers) rows.PrefetchBlock(number, 2);
      return true;
    }
  }
  // The keys equal to the value, as BuildNode collects them, without the
  // filter's bitmaps over the whole table.
  FSoughtRows.ClearBits();
  FSoughtRows.SetBitCount(std::numeric_limits<int32_t>::max());
  navigator.BuildOptimizedBitmap(FSoughtRows, node, false);
  for (int32_t number = 0; FSoughtRows.NextBitSet(number);) numbers.push_back(number);
  return true;
}

bool TCVNQueryFilter::Update(TCVNTokenOperator upperOperator, bool wantProgress) {
  if (Bitmap().BitCount() <= 0 || FRowsAsFound) return true;
  const int32_t bitCount = Bitmap().BitCount();
  const int32_t counter = Cursor().TableManager().UpdateCounter();
  if (counter != FBuiltCounter || bitCount != FBuiltBitCount) {
    FreeNodeBitmaps(FCondition);
    FBuiltCounter = counter;
    FBuiltBitCount = bitCount;
  }
  bool completed = false;
  if (upperOperator == toAND) {
    TCVNSparseBitmap result;
    result.SetBitCount(bitCount);
    TCVNSparseBitmap restrict;
    restrict.Assign(Bitmap());
    restrict.SetBitCount(bitCount);
    completed = BuildNode(FCondition, & restrict, result, wantProgress);
    Bitmap().AndBits(result);
  } else {
    // Built in place: nothing restricts it.
    completed = BuildNode(FCondition, nullptr, Bitmap(), wantProgress);
  }
  Bitmap().SetBitCount(bitCount);
  return completed;
}

bool TCVNQueryFilter::CheckRow(TCVNRowValues& rowValues) {
  return FRowsAsFound || FEvaluator.EvaluateCondition(FCondition, rowValues);
}

// ---- TCVNLocalFilters -------------------------------------------------------------------------

TCVNLocalFilters::~TCVNLocalFilters() = default;

bool TCVNLocalFilters::Active() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& filter) { return filter->Active(); });
}

TCVNLocalFilter& TCVNLocalFilters::Add(std::unique_ptr<TCVNLocalFilter> filter, bool optimizationOrder) {
  FLastHandle = FLastHandle == std::numeric_limits<int32_t>::max() ? 1 : FLastHandle + 1;
  filter->SetHandle(FLastHandle);
  const int32_t type = filter->ExecutionType();
  size_t at = 0;
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i]->ExecutionType() <= type) at = i + 1;
  if (optimizationOrder)
    while (at > 0 && FFilters[at - 1]->ExecutionType() == type &&
           FFilters[at - 1]->OptimizeType() < filter->OptimizeType())
      --at;
  TCVNLocalFilter& added = *filter;
  FFilters.insert(FFilters.begin() + static_cast<std::ptrdiff_t>(at), std::move(filter));
  return added;
}

void TCVNLocalFilters::Delete(TCVNLocalFilter& filter) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [&](const auto& item) { return item.get() == &filter; });
  if (found != FFilters.end()) FFilters.erase(found);
}

TCVNLocalFilter& TCVNLocalFilters::Validate(int32_t filterHandle) {
  for (const auto& filter : FFilters)
    if (filter->Handle() == filterHandle) return *filter;
  FCursor.RaiseFilterError(u"Filter not found");
  // A cursor's filter error always raises.
  throw ECVNException(TCVNErrorTemplate::Filter, {u"Filter not found"});
}

int32_t TCVNLocalFilters::PositionOf(const TCVNLocalFilter& filter) const {
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i].get() == &filter) return static_cast<int32_t>(i);
  return -1;
}

bool TCVNLocalFilters::HasDependents(int32_t position) const {
  for (size_t i = static_cast<size_t>(position) + 1; i < FFilters.size(); ++i)
    if (FFilters[i]->Active()) return true;
  return false;
}

bool TCVNLocalFilters::Evaluate(TCVNLocalFilter& filter, int32_t bitCount, bool wantProgress) {
  if (bitCount <= 0 || !filter.Active()) return true;
  filter.Bitmap().SetBitCount(bitCount);
  // Its own rows stand, not narrowed by those before it (the cursor's
  // bitmap is the AND of all).
  if (filter.FixedRows()) return true;
  // The rows the active filters before it kept, when there are any.
  bool restricted = false;
  for (const auto& before : FFilters) {
    if (before.get() == &filter) break;
    if (!before->Active()) continue;
    if (!restricted)
      filter.Bitmap().Assign(before->Bitmap());
    else
      filter.Bitmap().AndBits(before->Bitmap());
    restricted = true;
  }
  filter.Bitmap().SetBitCount(bitCount);
  return filter.Update(restricted ? toAND : toNONE, wantProgress);
}

bool TCVNLocalFilters::EvaluateFrom(int32_t position, int32_t bitCount, bool wantProgress) {
  for (size_t i = static_cast<size_t>(std::max(position, 0)); i < FFilters.size(); ++i)
    if (FFilters[i]->Active() && !Evaluate(*FFilters[i], bitCount, wantProgress)) return false;
  return true;
}

void TCVNLocalFilters::Build(TCVNSparseBitmap& filterBitmap, bool& foundActive) {
  for (const auto& filter : FFilters) {
    if (!filter->Active()) continue;
    if (!foundActive) {
      filterBitmap.Assign(filter->Bitmap());
      foundActive = true;
    } else {
      filterBitmap.AndBits(filter->Bitmap());
    }
  }
}

bool TCVNLocalFilters::CheckRow(TCVNRowValues& rowValues) {
  for (const auto& filter : FFilters)
    if (filter->Active() && !filter->CheckRow(rowValues)) return false;
  return true;
}

void TCVNLocalFilters::ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues) {
  for (const auto& filter : FFilters)
    if (filter->Active()) filter->ValidateRow(rowNumber, rowValues);
}

void TCVNLocalFilters::DeleteRow(int32_t rowNumber) {
  for (const auto& filter : FFilters)
    if (filter->Active()) filter->DeleteRow(rowNumber);
}

}  // namespace cvn
