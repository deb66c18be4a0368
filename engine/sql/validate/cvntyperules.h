#pragma once
// The fixed type rules of the SQL operators: which operand types each unary
// and binary operator admits, which type, sub-type and collation its result
// has, which values fit a typed target (assignments, inserted values, routine
// arguments, set operations, CASE-like alternatives), and which operands CAST
// converts. They are pure functions of type codes (cvntype.h) that the
// validater applies to nodes; any thread may call them.
//
// Two places mend the rules' gaps, so that every admitted pair of operands has
// a result type: an interval multiplied, divided or taken modulo by an
// interval of the admitted kinds gives the left interval's type, and a
// day-time interval with a day field is not added to a Time (as a Time plus
// such an interval is not).

#include <cstdint>

#include "engine/sql/core/cvntokens.h"
#include "engine/sql/validate/cvntypesets.h"

namespace cvn {

// The operand of NOT (Boolean) or of a negation (numbers and intervals).
TCVNTypeSets UnaryOperandSets(TCVNTokenOperator op);

// The left operand of a binary operator; the node's own type (set by the
// parser) matters for the interval subtraction only. An operator that is not
// binary admits nothing.
TCVNTypeSets BinaryLeftOperandSets(TCVNTokenOperator op, int32_t nodeType, int32_t nodeSubType);
// The right operand, once the left one passed: chosen by the left operand's
// type and, where both a Char or Byte form and a BLOB form are admitted, by
// whether the right operand is a BLOB. Nothing when the left type has no rule.
TCVNTypeSets BinaryRightOperandSets(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType,
                                    int32_t rightType, int32_t nodeType, int32_t nodeSubType);

// The result of a binary operator over operands that passed the operand rules;
// 0 when the combination has no type (and for the interval subtraction, whose
// type the parser sets).
int32_t BinaryResultType(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType, int32_t rightType,
                         int32_t rightSubType);
// The result sub-type, before the result type's own rules apply (an invalid
// sub-type for the result type is ignored by the node's setter).
int32_t BinaryResultSubType(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType, int32_t rightType,
                            int32_t rightSubType);
// Concatenation keeps the collation of a Char or CLOB left operand; every other result has none.
int32_t BinaryResultCollation(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType,
                              int32_t leftCollation);

// What a value of valueType may be to fit a target of that type and sub-type.
// Nothing for a target type without a rule.
TCVNTypeSets OperandTypeSets(int32_t valueType, int32_t targetType, int32_t targetSubType);
// What CAST converts to the target type and sub-type. Nothing for an unknown target.
TCVNTypeSets CastOperandSets(int32_t targetType, int32_t targetSubType);

}  // namespace cvn
