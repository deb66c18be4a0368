// The condition optimiser of TCVNCompiledExpr: the optimisation type, count
// and cost of every condition from the filter hooks, the row-scan threshold,
// the merged index names and the cheapest-first order of AND terms.

#include <algorithm>
#include <limits>

#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

namespace {

// Counts and costs saturate instead of overflowing.
int32_t AddCounts(int32_t a, int32_t b) noexcept {
  // The sum is formed in 64 bits, where two 32-bit values cannot overflow, and then clamped:
  // 2000000000 + 2000000000 gives 2147483647.
  const int64_t sum = int64_t{a} + b;
  return static_cast<int32_t>(
      std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t AddCosts(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Only operands of the same sign can overflow, so the sign of a alone picks the limit.
    return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

int64_t MultiplyCost(int64_t count, int64_t rowSize) noexcept {
  int64_t product = 0;
  if (__builtin_mul_overflow(count, rowSize, &product)) {
    return (count < 0) != (rowSize < 0) ? std::numeric_limits<int64_t>::min()
                                        : std::numeric_limits<int64_t>::max();
  }
  return product;
}

bool IsContainsPredicate(const TCVNExprToken* token) {
  return token != nullptr && token->TokenType() == ttEXTBINARY && IsContainsOperator(token->TokenOperator());
}

bool IsAndOr(const TCVNExprToken* token) {
  return token != nullptr && token->TokenType() == ttBINARY &&
         (token->TokenOperator() == toAND || token->TokenOperator() == toOR);
}

bool IsAnd(const TCVNExprToken* token) {
  return token != nullptr && token->TokenType() == ttBINARY && token->TokenOperator() == toAND;
}

}  // namespace

// Optimise types: 0 row scan, 1 partly index-assisted, 2 index scan. Counts
// are rows (or keys), costs bytes read.

void TCVNCompiledExpr::Optimize() {
  // The order of passes matters. Estimates come first because the ordering compares them. Moving
  // terms leaves the merged values of the AND nodes describing their former operands, so these are
  // computed again. Cost optimisation runs last, since another ComputeOptimizeTypes would reset
  // its row-scan demotions.
  if (!FCompiled || Tokens() == nullptr) return;
  TCVNExprToken* root = Tokens();
  ComputeOptimizeTypes(root);
  if (OrderAndTerms(root)) ComputeOptimizeTypes(root);
  ApplyCostOptimization(root);
}

void TCVNCompiledExpr::ComputeOptimizeTypes(TCVNExprToken* token) {
  if (token == nullptr) return;
  // Every node starts as a scan of the whole table with no index (-1). The early returns below
  // rely on this: a condition that no index can serve simply keeps these values. With 1000 rows of
  // 200 bytes the starting cost is 200000.
  token->SetOptimizeType(0);
  token->SetOptimizeName(FilterTableName());
  token->SetOptimizeNumber(-1);
  if (FCostOptimization) {
    const int32_t rows = FilterRowCount();
    token->SetOptimizeCount(rows);
    token->SetOptimizeCost(MultiplyCost(FilterRowSize(), rows));
  }
  // A subtree without column references is estimated as one unit; its operands are not visited.
  if (!ContainsColumnRef(token)) {
    EstimateFilterCondition(token);
    return;
  }
  const TCVNTokenOperator op = token->TokenOperator();
  switch (token->TokenType()) {
    case ttBINARY: {
      if (op == toAND || op == toOR) {
        TCVNExprToken* left = token->LeftToken();
        TCVNExprToken* right = token->RightToken();
        ComputeOptimizeTypes(left);
        ComputeOptimizeTypes(right);
        if (left == nullptr || right == nullptr) return;
        MergeOptimizeNames(token);
        token->SetOptimizeType(op == toAND
                                   ? MergeOptimizeType(left->OptimizeType(), right->OptimizeType())
                                   : MergeExtOptimizeType(left->OptimizeType(), IsContainsPredicate(left),
                                                          right->OptimizeType(), IsContainsPredicate(right)));
        if (FCostOptimization) {
          // Only a node fully served by indexes gets the sum of its operands' counts, such as 40 +
          // 25 = 65. Otherwise the count stays at the table's row count set above, while the cost
          // is summed in either case.
          if (token->OptimizeType() == 2) {
            token->SetOptimizeCount(AddCounts(left->OptimizeCount(), right->OptimizeCount()));
          }
          token->SetOptimizeCost(AddCosts(left->OptimizeCost(), right->OptimizeCost()));
        }
      } else if (IsComparisonOperator(op) && IsColumnRefOrColumnRow(token->LeftToken()) &&
                 !ContainsColumnRef(token->RightToken())) {
        // Reached only with the column on the left, the form Normalize prepares. A comparison with
        // its column on the right, or with columns on both sides, remains a row scan.
        EstimateFilterCondition(token);
        ApplyIndexThreshold(token);
      }
      return;
    }
    case ttEXTBINARY: {
      if (!IsColumnRefOrColumnRow(token->Argument(CVN_PREDICATE_VALUE))) return;
      bool served = false;
      switch (op) {
        case toBETWEEN:
        case toNOTBETWEEN:
          served = !ContainsColumnRef(token->Argument(CVN_BETWEEN_LOW)) &&
                   !ContainsColumnRef(token->Argument(CVN_BETWEEN_HIGH));
          break;
        case toIN:
        case toNOTIN:
          served = true;
          for (int32_t i = CVN_IN_FIRST_ITEM; i < token->NumArguments(); ++i) {
            // One item that refers to a column is enough to leave the whole list to a row scan.
            if (ContainsColumnRef(token->Argument(i))) served = false;
          }
          break;
        case toISNULL:
        case toISNOTNULL:
          served = true;
          break;
        case toLIKE:
        case toNOTLIKE:
          served = !ContainsColumnRef(token->Argument(CVN_LIKE_PATTERN));
          break;
        case toCONTAINS:
        case toCONTAINSANY:
        case toNOTCONTAINS:
        case toNOTCONTAINSANY:
          // Text searches return without ApplyIndexThreshold, so a high row estimate does not turn
          // them into row scans here.
          if (!ContainsColumnRef(token->Argument(CVN_CONTAINS_WORDS))) EstimateFilterCondition(token);
          return;
        default:
          return;
      }
      if (served) {
        EstimateFilterCondition(token);
        ApplyIndexThreshold(token);
      }
      return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      EstimateFilterCondition(token);
      return;
    default:
      return;
  }
}

void TCVNCompiledExpr::DemoteToRowScan(TCVNExprToken* token, int32_t count, int32_t rowSize) {
  // The type must be remembered before it is overwritten; MergeOptimizeNames passes it up to the
  // parent condition. The count may be smaller than the table when another AND term has already
  // narrowed the rows.
  token->SetLastOptimizeType(token->OptimizeType());
  token->SetOptimizeType(0);
  token->SetOptimizeName(FilterTableName());
  token->SetOptimizeHintName(TCVNString());
  token->SetOptimizeNumber(-1);
  token->SetOptimizeCount(count);
  token->SetOptimizeCost(MultiplyCost(count, rowSize));
}

void TCVNCompiledExpr::ApplyIndexThreshold(TCVNExprToken* token) {
  if (!FCostOptimization || token->OptimizeType() != 2) return;
  const int32_t rows = FilterRowCount();
  // With 1000 rows and a fraction of 0.25 the limit is 250: an estimate of 250 rows keeps its
  // index, 251 is demoted to a scan of all 1000. A fraction of 0 demotes every estimate above zero
  // rows.
  const double limit = static_cast<double>(rows) * FNoIndexThreshhold;
  // A limit that cannot be compared (not a number) counts as exceeded.
  if (static_cast<double>(token->OptimizeCount()) <= limit) return;
  DemoteToRowScan(token, rows, FilterRowSize());
}

void TCVNCompiledExpr::MergeOptimizeNames(TCVNExprToken* token) {
  const TCVNExprToken* left = token->LeftToken();
  const TCVNExprToken* right = token->RightToken();
  if (left == nullptr || right == nullptr) return;
  // Operands that differ in type or name have no common name to show, so the name is emptied and
  // the hints are not merged.
  if (left->OptimizeType() != right->OptimizeType() ||
      !SameTextIgnoreCase(left->OptimizeName(), right->OptimizeName())) {
    token->SetOptimizeName(TCVNString());
    return;
  }
  token->SetOptimizeName(left->OptimizeName());
  if (left->LastOptimizeType() != 0) {
    token->SetLastOptimizeType(left->LastOptimizeType());
  } else if (right->LastOptimizeType() != 0) {
    token->SetLastOptimizeType(right->LastOptimizeType());
  }
  const TCVNString& leftHint = left->OptimizeHintName();
  const TCVNString& rightHint = right->OptimizeHintName();
  // An empty hint yields to the other side's, equal hints are written once, and different ones are
  // joined, so IX1 and IX2 become "IX1,IX2".
  if (leftHint.empty() || SameTextIgnoreCase(leftHint, rightHint)) {
    token->SetOptimizeHintName(rightHint.empty() ? leftHint : rightHint);
  } else if (rightHint.empty()) {
    token->SetOptimizeHintName(leftHint);
  } else {
    token->SetOptimizeHintName(leftHint + u"," + rightHint);
  }
}

TCVNExprToken* TCVNCompiledExpr::CheaperTerm(TCVNExprToken* a, TCVNExprToken* b) const {
  // Costs decide only when cost optimisation is on and they differ. Otherwise the higher optimise
  // type wins, and b is returned when the types are equal too.
  if (FCostOptimization && a->OptimizeCost() != b->OptimizeCost()) {
    return a->OptimizeCost() < b->OptimizeCost() ? a : b;
  }
  return b->OptimizeType() < a->OptimizeType() ? a : b;
}

TCVNExprToken* TCVNCompiledExpr::BestAndTerm(TCVNExprToken* token) {
  if (!IsAnd(token) || token->LeftToken() == nullptr || token->RightToken() == nullptr) return token;
  // Levels are set on the way down because the recursion derives the next level from them, and
  // OrderAndTerms later compares them to see which term sits nearer the top. The caller must have
  // set the level of token itself.
  token->LeftToken()->SetLevel(token->Level() + 1);
  token->RightToken()->SetLevel(token->Level() + 1);
  return CheaperTerm(BestAndTerm(token->LeftToken()), BestAndTerm(token->RightToken()));
}

bool TCVNCompiledExpr::OrderAndTerms(TCVNExprToken* token) {
  if (token == nullptr) return false;
  // Levels restart at 1 for each subtree, so they compare only within one call. An operand that is
  // not an AND ends the descent, which leaves AND terms below an OR in their order.
  token->SetLevel(1);
  if (!IsAnd(token) || token->LeftToken() == nullptr || token->RightToken() == nullptr) return false;
  token->LeftToken()->SetLevel(2);
  token->RightToken()->SetLevel(2);
  TCVNExprToken* best1 = BestAndTerm(token->LeftToken());
  TCVNExprToken* best2 = BestAndTerm(token->RightToken());
  TCVNExprToken* cheaper = CheaperTerm(best1, best2);
  bool changed = false;
  if (cheaper == best1) {
    // The cheapest term is on the left but deeper than the right side's best. In (A AND B) AND C
    // with costs 10, 50 and 30, exchanging A and C gives (C AND B) AND A, and swapping the
    // operands then gives A AND (C AND B).
    if (best2->Level() < best1->Level()) {
      SwapTokenPositions(best1, best2);
      SwapOperands(*token);
      changed = true;
    }
  } else {
    // The cheapest term is on the right. If it lies deeper, it trades places with the left side's
    // best: A AND (B AND C) with C cheapest becomes C AND (B AND A). Otherwise swapping the
    // operands brings its side to the left.
    if (best1->Level() < best2->Level()) {
      SwapTokenPositions(best1, best2);
    } else {
      SwapOperands(*token);
    }
    changed = true;
  }
  // The operands are read again because the swaps may have replaced them. Separate variables make
  // sure the right side is ordered even when the left side changed.
  const bool leftChanged = OrderAndTerms(token->LeftToken());
  const bool rightChanged = OrderAndTerms(token->RightToken());
  return changed || leftChanged || rightChanged;
}

void TCVNCompiledExpr::ApplyCostOptimization(TCVNExprToken* token) {
  if (!IsAndOr(token) || !ContainsColumnRef(token)) return;
  TCVNExprToken* left = token->LeftToken();
  TCVNExprToken* right = token->RightToken();
  if (left == nullptr || right == nullptr) return;
  // Operands are settled first, since the comparison below uses their final costs.
  ApplyCostOptimization(left);
  ApplyCostOptimization(right);
  if (!FCostOptimization) return;
  auto combine = [&]() {
    token->SetOptimizeCost(AddCosts(left->OptimizeCost(), right->OptimizeCost()));
    token->SetOptimizeType(MergeOptimizeType(left->OptimizeType(), right->OptimizeType()));
    MergeOptimizeNames(token);
  };
  // An OR needs the rows of both sides, so neither side can be reduced to testing the other's
  // rows.
  if (token->TokenOperator() == toOR) {
    token->SetOptimizeCost(AddCosts(left->OptimizeCost(), right->OptimizeCost()));
    token->SetOptimizeType(MergeExtOptimizeType(left->OptimizeType(), IsContainsPredicate(left),
                                                right->OptimizeType(), IsContainsPredicate(right)));
    MergeOptimizeNames(token);
    return;
  }
  if (IsContainsPredicate(left) || IsContainsPredicate(right)) {
    combine();
    return;
  }
  const int32_t rowSize = FilterRowSize();
  if (left->OptimizeCost() < right->OptimizeCost()) {
    // With 100-byte rows, a left side of 20 rows costing 500 and a right side costing 9000,
    // testing 20 rows costs 2000. The right side is demoted and the node ends with 20 rows at cost
    // 2500. If the test is not cheaper, the node keeps its earlier values.
    if (MultiplyCost(left->OptimizeCount(), rowSize) < right->OptimizeCost()) {
      // Reading the left side's rows and testing the right side on them is
      // cheaper than serving the right side on its own.
      DemoteToRowScan(right, left->OptimizeCount(), rowSize);
      token->SetOptimizeCount(left->OptimizeCount());
      combine();
    }
  } else if (right->OptimizeCost() < left->OptimizeCost()) {
    // The mirror case can still arise after ordering, which compares single terms and not whole
    // sides. The swap comes last, so that the cheaper side is evaluated first.
    if (MultiplyCost(right->OptimizeCount(), rowSize) < left->OptimizeCost()) {
      DemoteToRowScan(left, right->OptimizeCount(), rowSize);
      token->SetOptimizeCount(right->OptimizeCount());
      combine();
      SwapOperands(*token);
    }
  } else {
    combine();
  }
}

}  // namespace cvn
