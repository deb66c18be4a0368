// The checks of the built-in function calls (ttFUNCREF): one handler per
// function operator, registered in FillFunctionHandlers at index
// operator - toABORTED. A handler validates the call's arguments through the
// validater's shared checks, types "?" arguments where the function implies a
// type, types the call, and may rewrite it (a Boolean call standing alone in a
// condition). Operators without a handler keep the type the parser gave them.
// Calls of user-defined functions are checked in cvnvalidatecall.cpp.

#include <algorithm>
#include <climits>

#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/validate/cvntyperules.h"
#include "engine/sql/validate/cvnvalidateinternal.h"

namespace cvn {

using namespace typesets;

namespace {

// Argument index prepared (validated, no row value, no array); nullptr when the call has none there.
TCVNExprToken* Prepared(TCVNSQLValidater& v, TCVNExprToken& call, int32_t index) {
  TCVNExprToken* argument = call.Argument(index);
  if (argument != nullptr) v.PrepareArgument(*argument);
  return argument;
}

// Argument index validated only.
TCVNExprToken* Validated(TCVNSQLValidater& v, TCVNExprToken& call, int32_t index) {
  TCVNExprToken* argument = call.Argument(index);
  if (argument != nullptr) v.ValidateExpression(*argument);
  return argument;
}

// A "?" argument whose type nothing else tells takes the one the function implies.
void TypeDynamic(TCVNSQLValidater& v, TCVNExprToken* argument, int32_t dataType) {
  if (argument != nullptr && TCVNSQLValidater::IsDynamicParam(*argument))
    v.SetDynamicParamType(*argument, dataType);
}

// A string argument: a "?" becomes a variable Char without length.
void CheckString(TCVNSQLValidater& v, TCVNExprToken* argument) {
  if (argument == nullptr) return;
  TypeDynamic(v, argument, CVN_TYPE_CHAR);
  v.CheckStringOperand(*argument);
}

void CheckInteger(TCVNSQLValidater& v, TCVNExprToken* argument) {
  if (argument == nullptr) return;
  TypeDynamic(v, argument, CVN_TYPE_INTEGER);
  v.CheckIntegerOperand(*argument);
}

void CheckNumeric(TCVNSQLValidater& v, TCVNExprToken* argument) {
  if (argument == nullptr) return;
  TypeDynamic(v, argument, CVN_TYPE_FLOAT);
  v.CheckNumericOperand(*argument);
}

// A constant string (a format of CAST): kind first, then type.
void CheckConstantString(TCVNSQLValidater& v, const TCVNExprToken* token) {
  if (token == nullptr) return;
  v.CheckTokenKind(*token, {ttCONST});
  v.CheckStringOperand(*token);
}

// The value of an integer constant as a length: 0 for a negative one, the
// largest length for one that does not fit. False when token is no constant
// or its text no integer.
bool ConstantLength(const TCVNExprToken* token, int32_t& length) {
  if (token == nullptr || token->TokenType() != ttCONST) return false;
  int64_t value = 0;
  try {
    if (!TryStringToLargeInt(token->TokenConstant(), value)) return false;
  } catch (const ECVNConversionError&) {
    return false;
  }
  length = static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
  return true;
}

// The call takes the type of source, made variable (a fixed Char or GUID becomes VarChar).
void TakeVariableType(TCVNExprToken& call, const TCVNExprToken& source) {
  call.AssignType(source);
  call.AdjustCharType();
}

// A length clamped to the largest one a token holds.
int32_t ClampedLength(int64_t length) {
  return static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
}

// The declared length of a text that may grow past its source's: a result
// column gets the length every value fits in, and one past the longest text
// column becomes a CLOB. A CLOB (or a text of no known length) keeps its type.
void SetGrownLength(TCVNExprToken& call, int64_t length) {
  if (call.DataType() == CVN_TYPE_CHAR && call.Length() > 0) call.SetLength(ClampedLength(length));
}

// The most characters a string argument can hold; -1 when no bound is known
// (a CLOB, a "?" or a text without a declared length).
int64_t MostCharacters(const TCVNExprToken* token) {
  if (token == nullptr) return -1;
  if (token->TokenType() == ttCONST) return static_cast<int64_t>(token->TokenConstant().size());
  return token->DataType() == CVN_TYPE_CHAR && token->Length() > 0 ? token->Length() : -1;
}

void TransformCall(TCVNSQLValidater& v, TCVNExprToken& call) { v.TransformBoolean(call); }

// ---- Aggregates ------------------------------------------------------------------------------------

void ValidateAvg(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = Prepared(v, call, 0)) {
    v.CheckAvgOperand(*value);
    call.AssignType(*value);
  }
}

void ValidateCount(TCVNSQLValidater& v, TCVNExprToken& call) {
  Prepared(v, call, 0);
  call.SetDataType(CVN_TYPE_INTEGER);
}

void ValidateList(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  if (value == nullptr) return;
  v.CheckStringOperand(*value);
  if (TCVNExprToken* separator = Prepared(v, call, 1)) v.CheckStringOperand(*separator);
  const int32_t collation = value->Collation();
  call.SetDataType(CVN_TYPE_BLOB);
  call.SetSubType(CVN_SUBTYPE_CLOB);
  call.SetCollation(collation);
}

void ValidateMinMax(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = Prepared(v, call, 0)) {
    v.CheckNoBlob(*value);
    call.AssignType(*value);
  }
}

// SUM and RUNSUM widen the small integers, whose sums overflow first.
void ValidateSum(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  if (value == nullptr) return;
  v.CheckSumOperand(*value);
  call.AssignType(*value);
  if (value->DataType() == CVN_TYPE_SMALLINT) call.SetDataType(CVN_TYPE_INTEGER);
  if (value->DataType() == CVN_TYPE_INTEGER) call.SetDataType(CVN_TYPE_BIGINT);
}

void ValidateStdDev(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = Prepared(v, call, 0)) v.CheckSumOperand(*value);
  call.SetDataType(CVN_TYPE_FLOAT);
}

void ValidateSumSquare(TCVNSQLValidater& v, TCVNExprToken& call) {
  Prepared(v, call, 0);
  call.SetDataType(CVN_TYPE_FLOAT);
}

// ---- Numbers ------------------------------------------------------------------------------------------

void ValidateAbs(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  if (value == nullptr) return;
  TypeDynamic(v, value, CVN_TYPE_FLOAT);
  v.CheckSumOperand(*value);
  call.AssignType(*value);
}

// The functions of one or two numbers whose result is a Float.
void ValidateFloatFunction(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* first = Prepared(v, call, 0);
  TCVNExprToken* second =
      call.TokenOperator() == toATAN2 || call.TokenOperator() == toPOWER ? Prepared(v, call, 1) : nullptr;
  CheckNumeric(v, first);
  CheckNumeric(v, second);
  call.SetDataType(CVN_TYPE_FLOAT);
}

// CEILING and FLOOR keep every 64-bit result; SIGN is -1, 0 or 1.
void ValidateIntegral(TCVNSQLValidater& v, TCVNExprToken& call) {
  CheckNumeric(v, Prepared(v, call, 0));
  call.SetDataType(call.TokenOperator() == toSIGN ? CVN_TYPE_INTEGER : CVN_TYPE_BIGINT);
}

void ValidateRound(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  TCVNExprToken* places = Prepared(v, call, 1);
  if (value == nullptr) return;
  CheckNumeric(v, value);
  CheckInteger(v, places);
  call.AssignType(*value);
}

void ValidatePi(TCVNSQLValidater&, TCVNExprToken& call) { call.SetDataType(CVN_TYPE_FLOAT); }

void ValidateRand(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (call.NumArguments() != 1 || call.Argument(0) == nullptr) {
    call.SetDataType(CVN_TYPE_FLOAT);
    return;
  }
  TCVNExprToken* range = Prepared(v, call, 0);
  CheckInteger(v, range);
  call.AssignType(*range);
}

// ---- Text ---------------------------------------------------------------------------------------------

void ValidateConcat(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* left = Prepared(v, call, 0);
  TCVNExprToken* right = Prepared(v, call, 1);
  if (left == nullptr || right == nullptr) return;
  CheckString(v, left);
  CheckString(v, right);
  // Typed as the text concatenation operator types its two operands.
  const int32_t lt = left->DataType(), ls = left->SubType(), rt = right->DataType(), rs = right->SubType();
  call.SetDataType(BinaryResultType(toADD, lt, ls, rt, rs));
  call.SetSubType(CVN_SUBTYPE_NONE);
  call.SetSubType(BinaryResultSubType(toADD, lt, ls, rt, rs));
  call.SetCollation(BinaryResultCollation(toADD, lt, ls, left->Collation()));
  const int64_t length = int64_t{left->Length()} + right->Length();
  call.SetLength(static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
}

// The functions of strings whose result is an Integer.
void ValidateStringCount(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* first = Prepared(v, call, 0);
  TCVNExprToken* second = Prepared(v, call, 1);
  CheckString(v, first);
  CheckString(v, second);
  call.SetDataType(CVN_TYPE_INTEGER);
}

void ValidateLength(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  if (value != nullptr) {
    TypeDynamic(v, value, CVN_TYPE_CHAR);
    v.CheckTextOperand(*value);
  }
  call.SetDataType(CVN_TYPE_INTEGER);
}

void ValidateCase(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  if (value == nullptr) return;
  CheckString(v, value);
  call.AssignType(*value);
}

// LEFT, RIGHT and REPEAT: a string and a count; a constant count fixes the length.
void ValidateLeftRight(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  TCVNExprToken* count = Prepared(v, call, 1);
  if (value == nullptr) return;
  CheckString(v, value);
  CheckInteger(v, count);
  const int32_t valueLength = value->Length();
  TakeVariableType(call, *value);
  int32_t length = 0;
  if (!ConstantLength(count, length)) {
    // Any count may come: only the longest length covers every repetition.
    if (call.TokenOperator() == toREPEATSTR) SetGrownLength(call, INT32_MAX);
    return;
  }
  if (call.TokenOperator() == toREPEATSTR)
    length = static_cast<int32_t>(std::min<int64_t>(int64_t{length} * valueLength, INT32_MAX));
  call.SetLength(length);
}

void ValidateSubstring(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, CVN_SUBSTRING_VALUE);
  TCVNExprToken* start = Prepared(v, call, CVN_SUBSTRING_START);
  TCVNExprToken* count = Prepared(v, call, CVN_SUBSTRING_LENGTH);
  if (value == nullptr) return;
  CheckString(v, value);
  CheckInteger(v, start);
  CheckInteger(v, count);
  TakeVariableType(call, *value);
  int32_t length = 0;
  if (ConstantLength(count, length)) call.SetLength(length);
}

// REPLACE (a WITH b IN c) and the TRIM forms: every argument a string; the
// result has the type of the last one, the text worked on.
void ValidateReplaceTrim(TCVNSQLValidater& v, TCVNExprToken& call) {
  const int32_t count = call.TokenOperator() == toREPLACE ? 3 : 2;
  for (int32_t i = 0; i < count; ++i) Prepared(v, call, i);
  for (int32_t i = 0; i < count; ++i) CheckString(v, call.Argument(i));
  const TCVNExprToken* text = call.Argument(count - 1);
  if (text == nullptr) return;
  TakeVariableType(call, *text);
  if (call.TokenOperator() != toREPLACE) return;
  // Every occurrence of the searched text (at least one character, exactly
  // the constant's) may become the longest replacement.
  const TCVNExprToken* search = call.Argument(0);
  const int64_t replacement = MostCharacters(call.Argument(1));
  const int64_t shortest = search != nullptr && search->TokenType() == ttCONST ? MostCharacters(search) : 1;
  const int64_t length = text->Length();
  if (shortest == 0 || (replacement >= 0 && replacement <= shortest)) return;
  SetGrownLength(call, replacement < 0 ? INT32_MAX : length + length / shortest * (replacement - shortest));
}

void ValidateQuotedStr(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, 0);
  TCVNExprToken* quote = Prepared(v, call, 1);
  if (value == nullptr) return;
  CheckString(v, value);
  if (quote != nullptr) {
    if (!TCVNSQLValidater::IsDynamicParam(*quote)) v.CheckTokenKind(*quote, {ttCONST});
    CheckString(v, quote);
    // A "?" has no text yet, so it cannot be one character either.
    if (quote->TokenConstant().size() != 1) v.InvalidError(*quote, u"only a single character allowed");
  }
  TakeVariableType(call, *value);
  // The two quotes around the text and a doubled quote for each of its characters.
  SetGrownLength(call, 2 * int64_t{value->Length()} + 2);
}

void ValidateInTransaction(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (call.NumArguments() == 1) CheckString(v, Prepared(v, call, 0));
}

// ---- Dates and times -------------------------------------------------------------------------------

TCVNTypeSets ExtractSets(TCVNTokenOperator op) {
  const TCVNCodeSet dates{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP};
  const TCVNCodeSet times{CVN_TYPE_TIME, CVN_TYPE_TIMESTAMP};
  const TCVNCodeSet dayTime{CVN_TYPE_DAYTIME_INTERVAL};
  switch (op) {
    case toEXTRACTYEAR:
      return {dates + TCVNCodeSet{CVN_TYPE_YEARMONTH_INTERVAL},
              kNone + TCVNCodeSet{CVN_INTERVAL_YEAR, CVN_INTERVAL_YEAR_TO_MONTH}};
    case toEXTRACTMONTH:
      return {dates + TCVNCodeSet{CVN_TYPE_YEARMONTH_INTERVAL},
              kNone + TCVNCodeSet{CVN_INTERVAL_MONTH, CVN_INTERVAL_YEAR_TO_MONTH}};
    case toEXTRACTDAY:
      return {dates + dayTime, kNone + kDayTimeWithDay};
    case toEXTRACTHOUR:
      return {times + dayTime, kNone + TCVNCodeSet{CVN_INTERVAL_HOUR, CVN_INTERVAL_HOUR_TO_MINUTE,
                                                   CVN_INTERVAL_HOUR_TO_SECOND, CVN_INTERVAL_HOUR_TO_MSECOND,
                                                   CVN_INTERVAL_DAY_TO_HOUR, CVN_INTERVAL_DAY_TO_MINUTE,
                                                   CVN_INTERVAL_DAY_TO_SECOND, CVN_INTERVAL_DAY_TO_MSECOND}};
    case toEXTRACTMINUTE:
      return {times + dayTime, kNone + TCVNCodeSet{CVN_INTERVAL_MINUTE, CVN_INTERVAL_MINUTE_TO_SECOND,
                                                   CVN_INTERVAL_MINUTE_TO_MSECOND,
                                                   CVN_INTERVAL_HOUR_TO_MINUTE, CVN_INTERVAL_HOUR_TO_SECOND,
                                                   CVN_INTERVAL_HOUR_TO_MSECOND, CVN_INTERVAL_DAY_TO_MINUTE,
                                                   CVN_INTERVAL_DAY_TO_SECOND, CVN_INTERVAL_DAY_TO_MSECOND}};
    case toEXTRACTSECOND:
      return {times + dayTime,
              kNone + TCVNCodeSet{CVN_INTERVAL_SECOND, CVN_INTERVAL_SECOND_TO_MSECOND,
                                  CVN_INTERVAL_MINUTE_TO_SECOND, CVN_INTERVAL_MINUTE_TO_MSECOND,
                                  CVN_INTERVAL_HOUR_TO_SECOND, CVN_INTERVAL_HOUR_TO_MSECOND,
                                  CVN_INTERVAL_DAY_TO_SECOND, CVN_INTERVAL_DAY_TO_MSECOND}};
    case toEXTRACTMSECOND:
      return {times + dayTime,
              kNone + TCVNCodeSet{CVN_INTERVAL_MSECOND, CVN_INTERVAL_SECOND_TO_MSECOND,
                                  CVN_INTERVAL_MINUTE_TO_MSECOND, CVN_INTERVAL_HOUR_TO_MSECOND,
                                  CVN_INTERVAL_DAY_TO_MSECOND}};
    default:  // WEEK, DAYOFWEEK, DAYOFYEAR
      return {dates, kNone};
  }
}

void ValidateExtract(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (TCVNExprToken* value = Prepared(v, call, 0)) {
    TypeDynamic(v, value, CVN_TYPE_TIMESTAMP);
    v.CheckDataTypeSets(*value, ExtractSets(call.TokenOperator()));
  }
  call.SetDataType(CVN_TYPE_INTEGER);
}

// ---- CAST --------------------------------------------------------------------------------------------

void ValidateCast(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* value = Prepared(v, call, CVN_CAST_VALUE);
  TCVNExprToken* type = call.Argument(CVN_CAST_DATATYPE);
  if (value == nullptr || type == nullptr) return;
  v.CheckDataType(*type);
  call.AssignType(*type);
  // NULL and "?" take the target type as they are.
  if (!value->NullConstant() && !TCVNSQLValidater::IsDynamicParam(*value)) v.CheckCastTypes(*value, call);
  CheckConstantString(v, call.Argument(CVN_CAST_FORMAT + CVN_FORMAT_DATE));
  if (const TCVNExprToken* time = call.Argument(CVN_CAST_FORMAT + CVN_FORMAT_TIME)) {
    CheckConstantString(v, time);
    CheckConstantString(v, time->Argument(CVN_TIMEFORMAT_AM));
    CheckConstantString(v, time->Argument(CVN_TIMEFORMAT_PM));
  }
  if (const TCVNExprToken* decimal = call.Argument(CVN_CAST_FORMAT + CVN_FORMAT_DECIMAL)) {
    CheckConstantString(v, decimal);
    if (decimal->TokenConstant().empty()) v.InvalidError(*decimal, u"the decimal character cannot be empty");
  }
  if (const TCVNExprToken* boolean = call.Argument(CVN_CAST_FORMAT + CVN_FORMAT_BOOLEAN)) {
    CheckConstantString(v, boolean->Argument(CVN_BOOLEANFORMAT_TRUE));
    CheckConstantString(v, boolean->Argument(CVN_BOOLEANFORMAT_FALSE));
  }
}

// ---- Conditional values ------------------------------------------------------------------------------

void ValidateCaseOptions(TCVNSQLValidater& v, TCVNExprToken& call) {
  for (int32_t i = 0; i < call.NumArguments(); ++i) Prepared(v, call, i);
  for (int32_t i = 0; i < call.NumArguments(); ++i) {
    TCVNExprToken* condition = call.Argument(i);
    if (condition == nullptr) continue;
    TypeDynamic(v, condition, CVN_TYPE_BOOLEAN);
    v.CheckConditionType(*condition);
  }
}

void ValidateCaseResults(TCVNSQLValidater& v, TCVNExprToken& call) {
  for (int32_t i = 0; i < call.NumArguments(); ++i) Prepared(v, call, i);
  v.CheckResultTypes(0, call);
}

void ValidateICase(TCVNSQLValidater& v, TCVNExprToken& call) {
  Prepared(v, call, CVN_CASE_OPTIONS);
  if (const TCVNExprToken* results = Prepared(v, call, CVN_CASE_RESULTS)) call.AssignType(*results);
  TransformCall(v, call);
}

void ValidateCoalesce(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (call.NumArguments() == 1)
    v.InvalidError(call, u"the COALESCE function must contain more than one argument");
  for (int32_t i = 0; i < call.NumArguments(); ++i) Prepared(v, call, i);
  v.CheckResultTypes(0, call);
  TransformCall(v, call);
}

void ValidateIfNull(TCVNSQLValidater& v, TCVNExprToken& call) {
  for (int32_t i = CVN_IIF_CONDITION; i <= CVN_IIF_ELSE; ++i) Prepared(v, call, i);
  v.CheckResultTypes(CVN_IIF_THEN, call);
  TransformCall(v, call);
}

void ValidateIif(TCVNSQLValidater& v, TCVNExprToken& call) {
  for (int32_t i = CVN_IIF_CONDITION; i <= CVN_IIF_ELSE; ++i) Prepared(v, call, i);
  if (TCVNExprToken* condition = call.Argument(CVN_IIF_CONDITION)) {
    TypeDynamic(v, condition, CVN_TYPE_BOOLEAN);
    v.CheckConditionType(*condition);
  }
  v.CheckResultTypes(CVN_IIF_THEN, call);
  TransformCall(v, call);
}

void ValidateNullIf(TCVNSQLValidater& v, TCVNExprToken& call) {
  TCVNExprToken* first = Validated(v, call, 0);
  TCVNExprToken* second = Validated(v, call, 1);
  if (first != nullptr) {
    v.CheckNoRowValues(*first);
    v.CheckNoArrayRef(*first);
  }
  if (second != nullptr) v.CheckNoArrayRef(*second);
  v.CheckResultTypes(0, call);
}

void ValidateExists(TCVNSQLValidater& v, TCVNExprToken& call) {
  // The sub-query may select any number of columns: only whether it has rows counts.
  if (TCVNExprToken* query = Validated(v, call, 0)) v.CheckTokenKind(*query, {ttQUERY});
  call.SetDataType(CVN_TYPE_BOOLEAN);
  TransformCall(v, call);
}

void ValidateBooleanState(TCVNSQLValidater& v, TCVNExprToken& call) { TransformCall(v, call); }

// ---- Cursors, statements and arrays ------------------------------------------------------------------

void ValidateCursorFunction(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (const TCVNExprToken* cursor = Validated(v, call, 0)) v.CheckTokenKind(*cursor, {ttCURSORREF});
}

void ValidateColumnName(TCVNSQLValidater& v, TCVNExprToken& call) {
  ValidateCursorFunction(v, call);
  if (TCVNExprToken* number = Validated(v, call, 1)) {
    v.CheckNoRowValues(*number);
    v.CheckNoArrayRef(*number);
    v.CheckIntegerOperand(*number);
  }
}

void ValidateStatementFunction(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (const TCVNExprToken* statement = Validated(v, call, 0)) v.CheckTokenKind(*statement, {ttSTATEMENTREF});
}

void ValidateCardinality(TCVNSQLValidater& v, TCVNExprToken& call) {
  if (const TCVNExprToken* array = Validated(v, call, 0)) v.CheckTokenKind(*array, {ttARRAYREF});
  call.SetDataType(CVN_TYPE_INTEGER);
}

void ValidateUdf(TCVNSQLValidater& v, TCVNExprToken& call) {
  ValidateRoutineCall(v, call, true);
  TransformCall(v, call);
}

}  // namespace

void FillFunctionHandlers(TCVNFunctionHandlers& table) {
  table.fill(nullptr);
  const auto set = [&table](std::initializer_list<TCVNTokenOperator> ops, TCVNValidateHandler handler) {
    for (TCVNTokenOperator op : ops) table[static_cast<size_t>(op - CVN_FIRST_FUNCTION_OPERATOR)] = handler;
  };
  set({toABORTED, toLOADINGUPDATES}, ValidateBooleanState);
  set({toABS}, ValidateAbs);
  set({toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS, toSIN, toSQRT,
       toTAN, toATAN2, toPOWER},
      ValidateFloatFunction);
  set({toAVG}, ValidateAvg);
  set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT}, ValidateCursorFunction);
  set({toCARDINALITY}, ValidateCardinality);
  set({toCASEOPTION}, ValidateCaseOptions);
  set({toCASERESULT}, ValidateCaseResults);
  set({toCAST}, ValidateCast);
  set({toCEILING, toFLOOR, toSIGN}, ValidateIntegral);
  set({toCOALESCE}, ValidateCoalesce);
  set({toCOLNAME}, ValidateColumnName);
  set({toCONCAT}, ValidateConcat);
  set({toCOUNT}, ValidateCount);
  set({toEXISTS}, ValidateExists);
  set({toEXTRACTYEAR, toEXTRACTMONTH, toEXTRACTWEEK, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTDAY,
       toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTSECOND, toEXTRACTMSECOND},
      ValidateExtract);
  set({toICASE}, ValidateICase);
  set({toIFNULL}, ValidateIfNull);
  set({toIIF}, ValidateIif);
  set({toINTRANS}, ValidateInTransaction);
  set({toLEFT, toRIGHT, toREPEATSTR}, ValidateLeftRight);
  set({toLENGTH}, ValidateLength);
  set({toLIST}, ValidateList);
  set({toLOWER, toUPPER}, ValidateCase);
  set({toMAX, toMIN}, ValidateMinMax);
  set({toNULLIF}, ValidateNullIf);
  set({toLASTIDENTITY, toOCCURS, toPOS}, ValidateStringCount);
  set({toPI}, ValidatePi);
  set({toQUOTEDSTR}, ValidateQuotedStr);
  set({toRAND}, ValidateRand);
  set({toREPLACE, toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, ValidateReplaceTrim);
  set({toROUND, toTRUNCATE}, ValidateRound);
  set({toROWSAFFECTED, toSTMTRESULT}, ValidateStatementFunction);
  set({toRUNSUM, toSUM}, ValidateSum);
  set({toSTDDEV}, ValidateStdDev);
  set({toSUBSTRING}, ValidateSubstring);
  set({toSUMSQUARE}, ValidateSumSquare);
  set({toUDF}, ValidateUdf);
}

}  // namespace cvn
