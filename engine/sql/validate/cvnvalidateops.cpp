// TCVNSQLValidater: the type rules applied to nodes: values fitting typed
// targets, the alternatives of CASE-like functions, CAST and declared types.

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/validate/cvntyperules.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

using namespace typesets;

// ---- Compatibility ---------------------------------------------------------------------------------------

void TCVNSQLValidater::CheckRowValueOperands(TCVNExprToken& value, const TCVNExprToken& target) {
  // Rows are compared member by member, and recursion handles nested ones. For (a, (b, c)) against
  // (x, (y, z)) the counts agree at 2, a is checked against x, then (b, c) goes through this
  // method against (y, z). A row never matches a single value, in either direction.
  const bool valueRow = IsRowValue(value);
  const bool targetRow = IsRowValue(target);
  if (targetRow && !valueRow) ExpectedError(value, u"row value");
  if (valueRow && !targetRow) ExpectedError(value, u"expression");
  if (valueRow) {
    const std::vector<TCVNExprToken*> values = RowValueMembers(value);
    const std::vector<TCVNExprToken*> targets = RowValueMembers(target);
    if (values.size() != targets.size())
      InvalidError(value, u"invalid number of row value members specified");
    for (size_t i = 0; i < values.size(); ++i) CheckRowValueOperands(*values[i], *targets[i]);
    return;
  }
  // The "?" needs its type before the next line reads DataType().
  if (IsDynamicParam(value)) SetDynamicParamType(value, target);
  CheckDataTypeSets(value, OperandTypeSets(value.DataType(), target.DataType(), target.SubType()));
}

// The counterpart for targets known only by type and subtype, with no token to compare. Row values
// are not taken apart here.
void TCVNSQLValidater::CheckOperandType(TCVNExprToken& value, int32_t targetType, int32_t targetSubType) {
  if (IsDynamicParam(value)) SetDynamicParamType(value, targetType, targetSubType);
  CheckDataTypeSets(value, OperandTypeSets(value.DataType(), targetType, targetSubType));
}

// ---- Alternatives
// -------------------------------------------------------------------------------------------

void TCVNSQLValidater::CheckResultTypes(int32_t first, TCVNExprToken& node) {
  // Arguments before first, such as a leading operand, are not results. A negative first counts as
  // 0, and empty slots are skipped.
  std::vector<TCVNExprToken*> results;
  for (int32_t i = std::max(first, 0); i < node.NumArguments(); ++i) {
    if (node.Argument(i) != nullptr) results.push_back(node.Argument(i));
  }
  if (results.empty()) return;
  const TCVNExprToken* reference = nullptr;
  for (const TCVNExprToken* result : results) {
    // The reference is the first result with a type of its own. It types the "?" results and is
    // what every result is checked against.
    if (!result->NullConstant() && !IsDynamicParam(*result)) {
      reference = result;
      break;
    }
  }
  if (reference == nullptr) {
    // With no typed result, a "?" is reported in preference to the NULLs: for NULL, ? the error
    // stands at the "?", for NULL, NULL at the first NULL.
    for (const TCVNExprToken* result : results) {
      if (IsDynamicParam(*result)) InvalidError(*result, u"dynamic parameter type cannot be inferred");
    }
    InvalidError(*results.front(), u"at least one of the result expressions must be non-NULL");
  }
  for (TCVNExprToken* result : results) {
    if (IsDynamicParam(*result)) SetDynamicParamType(*result, *reference);
  }
  for (TCVNExprToken* result : results) CheckRowValueOperands(*result, *reference);
  // The node starts with the type of the reference and is then widened by one result after
  // another. INTEGER, DECIMAL, FLOAT goes from INTEGER to DECIMAL to FLOAT; CHAR(5), CHAR(12) ends
  // with length 12.
  node.AssignType(*reference);
  for (const TCVNExprToken* result : results) CombineResultTypes(node, *result);
}

// Only ever widens the type that node has so far: a narrower alternative leaves it as it is, and
// types without a case, FLOAT among them, keep what they have.
void TCVNSQLValidater::CombineResultTypes(TCVNExprToken& node, const TCVNExprToken& alternative) {
  const int32_t type = alternative.DataType();
  switch (node.DataType()) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
      if (type == node.DataType()) {
        node.SetLength(std::max(node.Length(), alternative.Length()));
        // One alternative without a subtype is enough to clear it: a GUID combined with plain
        // characters is no longer a GUID.
        if (alternative.SubType() == CVN_SUBTYPE_NONE) node.SetSubType(CVN_SUBTYPE_NONE);
      } else if (type == CVN_TYPE_BLOB &&
                 (node.DataType() == CVN_TYPE_BYTE || alternative.SubType() == CVN_SUBTYPE_CLOB)) {
        // BYTE gives way to any BLOB, CHAR only to a CLOB.
        node.AssignType(alternative);
      }
      return;
    case CVN_TYPE_SMALLINT:
      if (type == CVN_TYPE_INTEGER || type == CVN_TYPE_BIGINT || type == CVN_TYPE_FLOAT ||
          type == CVN_TYPE_DECIMAL)
        node.AssignType(alternative);
      return;
    case CVN_TYPE_INTEGER:
      if (type == CVN_TYPE_BIGINT || type == CVN_TYPE_FLOAT || type == CVN_TYPE_DECIMAL)
        node.AssignType(alternative);
      return;
    case CVN_TYPE_BIGINT:
      if (type == CVN_TYPE_FLOAT || type == CVN_TYPE_DECIMAL) node.AssignType(alternative);
      return;
    case CVN_TYPE_DECIMAL:
      if (type == CVN_TYPE_FLOAT)
        node.AssignType(alternative);
      else
        node.SetScale(std::max(node.Scale(), alternative.Scale()));
      return;
    default:
      return;
  }
}

// ---- CAST and declared types ------------------------------------------------------------------------------

void TCVNSQLValidater::CheckCastTypes(const TCVNExprToken& operand, const TCVNExprToken& castNode) {
  // The permitted sets follow from the type cast to, and the operand is tested against them. A "?"
  // gets no type here.
  CheckDataTypeSets(operand, CastOperandSets(castNode.DataType(), castNode.SubType()));
}

void TCVNSQLValidater::CheckDataType(TCVNExprToken& typeToken) {
  const int32_t type = typeToken.DataType();
  // This range test depends on the numeric order of the type constants; a type numbered after
  // CVN_TYPE_DAYTIME_INTERVAL would be rejected.
  if (type <= CVN_TYPE_NONE || type > CVN_TYPE_DAYTIME_INTERVAL)
    InvalidError(typeToken, u"an invalid or unknown data type was specified");
  // A declared length is a constant from 1 to the largest length.
  const auto length = [this](const TCVNExprToken& argument) {
    CheckIntegerOperand(argument);
    const int64_t value = CheckCountConstant(argument, INT32_MAX, u"an invalid length was specified");
    // Zero needs a test of its own, as the call above only sets the upper limit. That limit of
    // INT32_MAX also makes the narrowing cast lossless.
    if (value == 0) InvalidError(argument, u"an invalid length was specified");
    return static_cast<int32_t>(value);
  };
  const auto collation = [this, &typeToken]() {
    if (TCVNExprToken* name = typeToken.Argument(CVN_DATATYPE_COLLATION)) {
      ResolveNameRef(*name, ttCOLLATIONREF);
      typeToken.SetCollation(name->Collation());
    }
  };
  switch (type) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
      // A GUID has a fixed length, so a length argument is not consulted. For other types a
      // missing argument leaves the length unchanged.
      if (typeToken.SubType() == CVN_SUBTYPE_GUID) {
        typeToken.SetLength(type == CVN_TYPE_CHAR ? CVN_GUID_CHAR_LENGTH : CVN_GUID_BYTE_LENGTH);
      } else if (const TCVNExprToken* argument = typeToken.Argument(CVN_DATATYPE_LENGTH)) {
        typeToken.SetLength(length(*argument));
      }
      if (type == CVN_TYPE_CHAR) collation();
      return;
    case CVN_TYPE_BLOB:
      // Only character data has a collation, so a BLOB that is no CLOB skips the name.
      if (typeToken.SubType() == CVN_SUBTYPE_CLOB) collation();
      return;
    case CVN_TYPE_DECIMAL:
      if (const TCVNExprToken* precision = typeToken.Argument(CVN_DATATYPE_LENGTH)) {
        CheckIntegerOperand(*precision);
        CheckCountConstant(*precision, CVN_DECIMAL_PRECISION, u"an invalid precision was specified");
      }
      // Zero is a valid scale, so there is no extra test as for lengths.
      if (const TCVNExprToken* scale = typeToken.Argument(CVN_DATATYPE_SCALE)) {
        CheckIntegerOperand(*scale);
        typeToken.SetScale(static_cast<int32_t>(
            CheckCountConstant(*scale, CVN_DECIMAL_MAX_SCALE, u"an invalid scale was specified")));
      }
      return;
    default:
      return;
  }
}

}  // namespace cvn
