#pragma once
// TCVNStoredCondition: a filter condition answered from a row's stored bytes.
//
// A scan that tests a condition on every row spends most of its time making
// the row's values and walking the evaluator's tree, although the usual
// condition is a column compared with a constant. Such a condition is
// compiled here into tests of the column's slot: a comparison (=, <>, <, <=,
// >, >=) of a stored column with a constant or a parameter ("?") whose value
// is of exactly the column's type (or of a whole-number type for a SmallInt,
// Integer, BigInt or Decimal column), or [NOT] BETWEEN two such operands, where the type is Boolean, a whole
// number, Float, Decimal, a date, time, time stamp or interval; and AND and
// OR of those. The answer is the evaluator's: a NULL on either side is not
// TRUE, the stored numbers decide by the same order as a comparison of the
// values (whole numbers exactly, NaN equal to NaN and before every other
// Float). Any other node (a text, a computed column, a function, NOT, another
// mix of types) refuses the whole condition, which is then evaluated row by
// row.
//
// A compiled condition reads the operands' values once, when compiled (a
// parameter as bound then), and the columns' layout: it stands for one scan
// and is compiled again for the next. One thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNStoredCondition {
 public:
  // Makes the values of a comparison's or predicate's operands after its
  // first (the condition evaluator's EvaluateOperands).
  using TMakeOperands = std::function<void(TCVNExprToken& node)>;
  // The value a comparison reads for a constant or parameter node that has
  // its value (the evaluator's ComparedValue); nullptr when there is none.
  using TOperandValue = std::function<const TCVNValue*(const TCVNExprToken& operand)>;

  // Compiles condition over the columns of rows of rowSize bytes (a column
  // reference's Position is its column). An operand's node value is made by
  // makeOperands where it has none yet (one before its column must have
  // one), and read through operandValue. False when any part of the
  // condition is not of the shapes above; nothing is then to be tested.
  bool Compile(TCVNExprToken& condition, TCVNColumns& columns, int32_t rowSize,
               const TMakeOperands& makeOperands, const TOperandValue& operandValue);
  // Whether the condition is TRUE for the row whose bytes begin at row.
  // Requires: a successful Compile, and at least rowSize bytes.
  bool Holds(const uint8_t* row) const noexcept {
    const TNode& root = FNodes[static_cast<size_t>(FRoot)];
    return root.Test(*this, root, row);
  }

 private:
  enum class TKind : uint8_t { Boolean, Int16, Int32, Int64, Float, And, Or };
  struct TNode;
  // The test of one node, chosen by its kind when compiled.
  using TTest = bool (*)(const TCVNStoredCondition& condition, const TNode& node,
                         const uint8_t* row) noexcept;
  struct TNode {
    TKind Kind = TKind::And;
    TTest Test = nullptr;
    // Comparisons: the orders (-1, 0, 1; bit order + 1) for which the
    // comparison holds, against Low and, for BETWEEN, High.
    uint8_t LowHolds = 0;
    uint8_t HighHolds = 0;
    bool Between = false;
    bool Negated = false;
    int32_t Offset = 0;
    int64_t LowInteger = 0;
    int64_t HighInteger = 0;
    double LowFloat = 0;
    double HighFloat = 0;
    int32_t Left = -1;
    int32_t Right = -1;
  };

  int32_t CompileNode(TCVNExprToken& node, TCVNColumns& columns, int32_t rowSize,
                      const TMakeOperands& makeOperands, const TOperandValue& operandValue);
  // The column's slot for a comparison: the node's kind, false when the
  // column cannot be read here.
  bool ColumnSlot(const TCVNExprToken* column, TCVNColumns& columns, int32_t rowSize, TNode& node) const;
  // The operand's value (nullptr: none) of the column's type into the
  // integer or the float.
  static bool ConstantOf(const TCVNValue* value, int32_t dataType, TKind kind, int64_t& integer,
                         double& floating);
  // The tests of a comparison or [NOT] BETWEEN on a slot of type T (bool:
  // Boolean), of AND and of OR.
  template <typename T, bool Between>
  static bool TestSlot(const TCVNStoredCondition& condition, const TNode& node, const uint8_t* row) noexcept;
  static bool TestAnd(const TCVNStoredCondition& condition, const TNode& node, const uint8_t* row) noexcept;
  static bool TestOr(const TCVNStoredCondition& condition, const TNode& node, const uint8_t* row) noexcept;
  template <bool Between>
  static TTest SlotTest(TKind kind) noexcept;
  bool HoldsAt(int32_t index, const uint8_t* row) const noexcept {
    const TNode& node = FNodes[static_cast<size_t>(index)];
    return node.Test(*this, node, row);
  }

  std::vector<TNode> FNodes;
  int32_t FRoot = -1;
};

}  // namespace cvn
