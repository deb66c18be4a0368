/*
 * Compiles a tree of column-against-constant tests joined by AND and OR into a flat vector of
 * nodes, then answers the condition for a row straight from its bytes. Compile starts CompileNode
 * at the root; children are appended before their parent, so the root comes last and FRoot is its
 * index. For each test, ColumnSlot finds the slot, ConstantOf reduces the operand to an integer or
 * a double, and a three-bit mask records the accepted orders. SlotTest then binds a function made
 * for the slot's type, so that a row's test looks up no type. A refusal at any depth returns -1
 * and refuses the whole condition.
 */
#include "engine/storage/navigators/cvnstoredcondition.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

namespace {

bool IsComparison(TCVNTokenOperator op) {
  return op == toEQ || op == toNE || op == toLT || op == toLE || op == toGT || op == toGE;
}

// The orders (bit order + 1) for which the comparison op holds.
uint8_t HoldsMask(TCVNTokenOperator op) {
  // Order -1 sets bit 0, equality bit 1 and order 1 bit 2: toLE gives 3, toGE 6 and toNE 5.
  uint8_t mask = 0;
  for (int32_t order = -1; order <= 1; ++order) {
    bool holds = false;
    switch (op) {
      case toEQ:
        holds = order == 0;
        break;
      case toNE:
        holds = order != 0;
        break;
      case toLT:
        holds = order < 0;
        break;
      case toLE:
        holds = order <= 0;
        break;
      case toGT:
        holds = order > 0;
        break;
      // Reached by toGE alone: CompileNode passes an operator that IsComparison accepted, or toGE
      // and toLE for the bounds of BETWEEN.
      default:  // toGE
        holds = order >= 0;
        break;
    }
    if (holds) mask |= static_cast<uint8_t>(1u << (order + 1));
  }
  return mask;
}

// A constant, or a parameter read as bound when the condition is compiled.
bool IsOperand(const TCVNExprToken* token) {
  return token != nullptr && (token->TokenType() == ttCONST || token->TokenType() == ttDYNPARAMREF);
}

// A Decimal's stored number is its value times this.
constexpr int64_t kDecimalScale = 10000;

bool IsWholeNumber(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// The mask of the same comparison with its operands swapped.
uint8_t Mirrored(uint8_t mask) {
  // Equality stays in bit 1 while less and greater change places: 5 < column starts with mask 1,
  // which becomes 4, the mask of column > 5.
  return static_cast<uint8_t>((mask & 2u) | ((mask & 1u) << 2) | ((mask & 4u) >> 2));
}

// The value follows the slot's leading null byte, so its address need not be aligned for T; memcpy
// reads it at any address.
template <typename T>
T SlotScalar(const uint8_t* slot) noexcept {
  T item;
  std::memcpy(&item, slot + 1, sizeof(T));
  return item;
}

}  // namespace

bool TCVNStoredCondition::Compile(TCVNExprToken& condition, TCVNColumns& columns, int32_t rowSize,
                                  const TMakeOperands& makeOperands, const TOperandValue& operandValue) {
  FNodes.clear();
  FRoot = CompileNode(condition, columns, rowSize, makeOperands, operandValue);
  // A left branch may have appended its nodes before the right one was refused, so the vector is
  // emptied again.
  if (FRoot < 0) FNodes.clear();
  return FRoot >= 0;
}

// Sets only Kind and Offset. Kind may be set even when the answer is false; CompileNode then drops
// the node.
bool TCVNStoredCondition::ColumnSlot(const TCVNExprToken* column, TCVNColumns& columns, int32_t rowSize,
                                     TNode& node) const {
  if (column == nullptr || column->TokenType() != ttCOLUMNREF) return false;
  const int32_t position = column->Position();
  if (position < 0 || position >= columns.Count()) return false;
  const TCVNColumn& stored = columns.GetColumn(position);
  // A computed column has no slot; the reference must read the column as
  // it is stored.
  if (stored.Computed() || stored.DataType() != column->DataType()) return false;
  int32_t width = 0;
  switch (stored.DataType()) {
    case CVN_TYPE_BOOLEAN:
      node.Kind = TKind::Boolean;
      width = 1;
      break;
    case CVN_TYPE_SMALLINT:
      node.Kind = TKind::Int16;
      width = 2;
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      node.Kind = TKind::Int32;
      width = 4;
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
    // A Decimal is a scaled 64-bit integer, so it is ordered as one, without rounding.
    case CVN_TYPE_DECIMAL:
      node.Kind = TKind::Int64;
      width = 8;
      break;
    case CVN_TYPE_FLOAT:
      node.Kind = TKind::Float;
      width = 8;
      break;
    default:
      return false;
  }
  // A slot narrower than its type reads as 0 through the row's values:
  // left to them.
  if (stored.Size() < width || stored.RowOffset() < 0 || stored.RowOffset() + 1 + width > rowSize)
    return false;
  node.Offset = stored.RowOffset();
  return true;
}

// A NULL value gives true and leaves integer and floating untouched, so the caller has to look at
// Null itself and clear the masks.
bool TCVNStoredCondition::ConstantOf(const TCVNValue* value, int32_t dataType, TKind kind, int64_t& integer,
                                     double& floating) {
  if (value == nullptr) return false;
  if (value->DataType() != dataType) {
    // Whole numbers of different widths, and a Decimal with a whole
    // number, compare as numbers, exactly.
    const bool decimal = dataType == CVN_TYPE_DECIMAL;
    // The mix works one way only: a whole number against a Decimal column is taken, a Decimal
    // against a whole-number column is refused, and so is a whole number against a Float column.
    if ((!decimal && !IsWholeNumber(dataType)) || !IsWholeNumber(value->DataType())) return false;
    if (value->Null()) return true;
    // Widened to 64 bits, a constant may lie outside the column's range and still compare
    // correctly: 70000 is greater than every stored SmallInt. For a Decimal column the number is
    // then scaled, 12 becoming 120000.
    switch (value->DataType()) {
      case CVN_TYPE_SMALLINT:
        integer = value->GetRawSmallInt();
        break;
      case CVN_TYPE_INTEGER:
        integer = value->GetRawInteger();
        break;
      default:
        integer = value->GetRawLargeInt();
        break;
    }
    // A Decimal is stored times 10,000; a number beyond that is left to the values.
    return !decimal || !__builtin_mul_overflow(integer, kDecimalScale, &integer);
  }
  if (value->Null()) return true;
  switch (kind) {
    case TKind::Boolean:
      integer = value->GetRawBoolean() ? 1 : 0;
      break;
    case TKind::Int16:
      integer = value->GetRawSmallInt();
      break;
    case TKind::Int32:
      integer = value->GetRawInteger();
      break;
    case TKind::Int64:
      // Decimal and BigInt share the kind Int64, so the data type has to choose the getter.
      integer = dataType == CVN_TYPE_DECIMAL ? value->GetRawCurrency() : value->GetRawLargeInt();
      break;
    case TKind::Float:
      floating = value->GetRawDouble();
      break;
    default:
      return false;
  }
  return true;
}

// Returns the node's index in FNodes, or -1. The node is built in a local and appended last,
// because the recursion grows the vector and may move its elements; children are linked by index
// for the same reason.
int32_t TCVNStoredCondition::CompileNode(TCVNExprToken& node, TCVNColumns& columns, int32_t rowSize,
                                         const TMakeOperands& makeOperands,
                                         const TOperandValue& operandValue) {
  const TCVNTokenOperator op = node.TokenOperator();
  TNode compiled;
  if (node.TokenType() == ttBINARY && (op == toAND || op == toOR)) {
    if (node.LeftToken() == nullptr || node.RightToken() == nullptr) return -1;
    compiled.Kind = op == toAND ? TKind::And : TKind::Or;
    compiled.Left = CompileNode(*node.LeftToken(), columns, rowSize, makeOperands, operandValue);
    if (compiled.Left < 0) return -1;
    compiled.Right = CompileNode(*node.RightToken(), columns, rowSize, makeOperands, operandValue);
    if (compiled.Right < 0) return -1;
    compiled.Test = op == toAND ? &TestAnd : &TestOr;
  } else if (node.TokenType() == ttBINARY && IsComparison(op)) {
    const TCVNExprToken* left = node.LeftToken();
    const TCVNExprToken* right = node.RightToken();
    if (left == nullptr || right == nullptr) return -1;
    uint8_t mask = HoldsMask(op);
    // A constant on the left compares the other way round.
    if (left->TokenType() != ttCOLUMNREF) {
      std::swap(left, right);
      mask = Mirrored(mask);
    }
    // Two columns fail at IsOperand. Two constants fail at ColumnSlot, since after the swap the
    // left one is still no column.
    if (!ColumnSlot(left, columns, rowSize, compiled) || !IsOperand(right)) return -1;
    // makeOperands makes only the operands after the node's first. A constant written before the
    // column is therefore not made here, and without a value of its own it is refused by
    // ConstantOf.
    if (right->Value() == nullptr && right == node.RightToken()) makeOperands(node);
    const TCVNValue* value = right->Value() != nullptr ? operandValue(*right) : nullptr;
    if (!ConstantOf(value, left->DataType(), compiled.Kind, compiled.LowInteger, compiled.LowFloat))
      return -1;
    // NULL compared with anything is not TRUE.
    compiled.LowHolds = value->Null() ? 0 : mask;
    // With a mask of 0 the same test serves a NULL operand, since no order finds its bit set.
    compiled.Test = SlotTest<false>(compiled.Kind);
  } else if (node.TokenType() == ttEXTBINARY && (op == toBETWEEN || op == toNOTBETWEEN) &&
             node.NumArguments() == 3) {
    const TCVNExprToken* column = node.Argument(CVN_PREDICATE_VALUE);
    if (!ColumnSlot(column, columns, rowSize, compiled)) return -1;
    const TCVNExprToken* low = node.Argument(CVN_BETWEEN_LOW);
    const TCVNExprToken* high = node.Argument(CVN_BETWEEN_HIGH);
    if (!IsOperand(low) || !IsOperand(high)) return -1;
    if (low->Value() == nullptr || high->Value() == nullptr) makeOperands(node);
    const TCVNValue* lowValue = low->Value() != nullptr ? operandValue(*low) : nullptr;
    const TCVNValue* highValue = high->Value() != nullptr ? operandValue(*high) : nullptr;
    if (!ConstantOf(lowValue, column->DataType(), compiled.Kind, compiled.LowInteger, compiled.LowFloat) ||
        !ConstantOf(highValue, column->DataType(), compiled.Kind, compiled.HighInteger, compiled.HighFloat))
      return -1;
    compiled.Between = true;
    compiled.Negated = op == toNOTBETWEEN;
    // A NULL bound makes the predicate NULL for every row: never TRUE.
    const bool nullBound = lowValue->Null() || highValue->Null();
    // Inside means at or above low (mask 6) and at or below high (mask 3). For 5 BETWEEN 1 AND 10
    // the orders are 1 and -1, which read bit 2 of 6 and bit 0 of 3, both set.
    compiled.LowHolds = nullBound ? 0 : HoldsMask(toGE);
    compiled.HighHolds = nullBound ? 0 : HoldsMask(toLE);
    compiled.Test = SlotTest<true>(compiled.Kind);
  } else {
    return -1;
  }
  FNodes.push_back(compiled);
  return static_cast<int32_t>(FNodes.size()) - 1;
}

namespace {

// The order of a slot's stored value against a constant, as the values'
// comparison orders them.
template <typename T>
int32_t SlotOrder(const uint8_t* slot, int64_t integer, double floating) noexcept {
  // Any stored byte other than 0 counts as 1, matching the 0 or 1 that ConstantOf makes of the
  // constant.
  if constexpr (std::is_same_v<T, bool>)
    return ThreeWayOrder<int64_t>(SlotScalar<uint8_t>(slot) != 0 ? 1 : 0, integer);
  else if constexpr (std::is_same_v<T, double>)
    return CompareDoubles(SlotScalar<double>(slot), floating);
  else
    return ThreeWayOrder<int64_t>(SlotScalar<T>(slot), integer);
}

}  // namespace

template <typename T, bool Between>
bool TCVNStoredCondition::TestSlot(const TCVNStoredCondition&, const TNode& node,
                                   const uint8_t* row) noexcept {
  const uint8_t* slot = row + node.Offset;
  // Answered before any negation, so that a NULL column is not TRUE for <> or NOT BETWEEN either.
  if (SlotNull(slot)) return false;
  const int32_t low = SlotOrder<T>(slot, node.LowInteger, node.LowFloat);
  // An order of 0 against mask 3 (<=) shifts by 1 and leaves 1, so the comparison holds; an order
  // of 1 shifts by 2 and leaves 0.
  const bool lowHolds = ((node.LowHolds >> (low + 1)) & 1u) != 0;
  if constexpr (!Between) {
    return lowHolds;
  } else {
    // A NULL bound: never TRUE, NOT BETWEEN included.
    if (node.LowHolds == 0) return false;
    const int32_t high = SlotOrder<T>(slot, node.HighInteger, node.HighFloat);
    const bool inside = lowHolds && ((node.HighHolds >> (high + 1)) & 1u) != 0;
    // Negated flips the result: for 0 NOT BETWEEN 1 AND 10, inside is false and the answer true.
    // With the bounds reversed nothing is inside, so NOT BETWEEN holds for every value that is not
    // NULL.
    return inside != node.Negated;
  }
}

// A child's false stands for NULL as well as FALSE. AND and OR stay right on that because only
// TRUE is asked for; a NOT above them would turn NULL into TRUE, which is why CompileNode must go
// on refusing it.
bool TCVNStoredCondition::TestAnd(const TCVNStoredCondition& condition, const TNode& node,
                                  const uint8_t* row) noexcept {
  return condition.HoldsAt(node.Left, row) && condition.HoldsAt(node.Right, row);
}

bool TCVNStoredCondition::TestOr(const TCVNStoredCondition& condition, const TNode& node,
                                 const uint8_t* row) noexcept {
  return condition.HoldsAt(node.Left, row) || condition.HoldsAt(node.Right, row);
}

// Between is a template argument, so a plain comparison carries no code for a second bound. The
// default serves Float; And and Or do not come here, as CompileNode sets their tests itself.
template <bool Between>
TCVNStoredCondition::TTest TCVNStoredCondition::SlotTest(TKind kind) noexcept {
  switch (kind) {
    case TKind::Boolean:
      return &TestSlot<bool, Between>;
    case TKind::Int16:
      return &TestSlot<int16_t, Between>;
    case TKind::Int32:
      return &TestSlot<int32_t, Between>;
    case TKind::Int64:
      return &TestSlot<int64_t, Between>;
    default:
      return &TestSlot<double, Between>;
  }
}

}  // namespace cvn
