// The checks of the built-in function calls (ttFUNCREF): one handler per
// function operator, registered in FillFunctionHandlers at index
// operator - toABORTED. A handler validates the call's arguments through the
// validater's shared checks, types the call, and may rewrite it (a Boolean
// call standing alone in a condition). Operators without a handler keep the
// type the parser gave them.

#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// The first argument, prepared; nullptr when the call has none.
TCVNExprToken* PreparedArgument(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* argument = call.Argument(0);
  if (argument != nullptr) v.PrepareArgument(*argument);
  return argument;
}

// ---- Aggregates ------------------------------------------------------------------------------------

void ValidateAvg(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = PreparedArgument(v, call)) {
    v.CheckAvgOperand(*value);
    call.AssignType(*value);
  }
}

void ValidateCount(TCVNSQLValidater& v, TCVNExprToken& call) {
  PreparedArgument(v, call);
  call.SetDataType(CVN_TYPE_INTEGER);
}

void ValidateList(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = PreparedArgument(v, call);
  if (value == nullptr) return;
  v.CheckStringOperand(*value);
  if (TCVNExprToken* separator = call.Argument(1)) {
    v.PrepareArgument(*separator);
    v.CheckStringOperand(*separator);
  }
  const int32_t collation = value->Collation();
  call.SetDataType(CVN_TYPE_BLOB);
  call.SetSubType(CVN_SUBTYPE_CLOB);
  call.SetCollation(collation);
}

void ValidateMinMax(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = PreparedArgument(v, call)) {
    v.CheckNoBlob(*value);
    call.AssignType(*value);
  }
}

// SUM and RUNSUM widen the small integers, whose sums overflow first.
void ValidateSum(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = PreparedArgument(v, call);
  if (value == nullptr) return;
  v.CheckSumOperand(*value);
  call.AssignType(*value);
  if (value->DataType() == CVN_TYPE_SMALLINT) call.SetDataType(CVN_TYPE_INTEGER);
  if (value->DataType() == CVN_TYPE_INTEGER) call.SetDataType(CVN_TYPE_BIGINT);
}

void ValidateStdDev(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = PreparedArgument(v, call)) v.CheckSumOperand(*value);
  call.SetDataType(CVN_TYPE_FLOAT);
}

void ValidateSumSquare(TCVNSQLValidater& v, TCVNExprToken& call) {
  PreparedArgument(v, call);
  call.SetDataType(CVN_TYPE_FLOAT);
}

}  // namespace

void FillFunctionHandlers(TCVNFunctionHandlers& table) {
  table.fill(nullptr);
  const auto set = [&table](TCVNTokenOperator op, TCVNValidateHandler handler) {
    table[static_cast<size_t>(op - CVN_FIRST_FUNCTION_OPERATOR)] = handler;
  };
  set(toAVG, ValidateAvg);
  set(toCOUNT, ValidateCount);
  set(toLIST, ValidateList);
  set(toMAX, ValidateMinMax);
  set(toMIN, ValidateMinMax);
  set(toRUNSUM, ValidateSum);
  set(toSUM, ValidateSum);
  set(toSTDDEV, ValidateStdDev);
  set(toSUMSQUARE, ValidateSumSquare);
}

}  // namespace cvn
