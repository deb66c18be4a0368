#include "engine/exec/query/cvnqueryeval.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/context/cvnroutinevalue.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/storage/cursors/cvncursorvalue.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

namespace {

[[noreturn]] void RaiseMissingColumn(const TCVNExprToken& reference) {
  throw ECVNException(CVN_ERROR_METADATA, u"The column " + reference.Name() + u" is not in the current row");
}

// Whether value is exactly of type T, by the identity of the type's
// description: no comparison of type names. A type described twice (across
// shared libraries) only answers false, and the caller takes its slower way.
template <typename T>
bool IsExactly(const TCVNValue& value) {
  return &typeid(value) == &typeid(T);
}

// What a column or result-column reference reads, read once for the steps
// of one aggregate (the reference itself when it reads a value of another
// type, or is none): an aggregate takes every source row, and each read
// through the reference finds its row again.
TCVNValue& Referenced(TCVNValue& value) {
  // A column operand's token holds the evaluator's binding to the reference.
  TCVNValue* source = &value;
  if (IsExactly<TCVNBoundValue>(*source)) source = &static_cast<TCVNBoundValue*>(source)->Target();
  TCVNValue* target = nullptr;
  if (IsExactly<TCVNQueryColumnValue>(*source))
    target = &static_cast<const TCVNQueryColumnValue*>(source)->GetReferencedValue();
  else if (IsExactly<TCVNResultColumnValue>(*source))
    target = &static_cast<const TCVNResultColumnValue*>(source)->GetReferencedValue();
  return target != nullptr && target->DataType() == value.DataType() ? *target : value;
}

// Whole numbers of the plain integer types read raw; others converted.
int32_t PlainInteger(const TCVNValue& value) {
  if (value.DataType() == CVN_TYPE_INTEGER) return value.GetRawInteger();
  if (value.DataType() == CVN_TYPE_SMALLINT) return value.GetRawSmallInt();
  return value.AsInteger();
}

int64_t PlainLargeInt(const TCVNValue& value) {
  return value.DataType() == CVN_TYPE_BIGINT ? value.GetRawLargeInt() : value.AsLargeInt();
}

// The stored number of a whole number of any of the three types.
int64_t StoredWholeNumber(const TCVNValue& value) {
  switch (value.DataType()) {
    case CVN_TYPE_SMALLINT:
      return value.GetRawSmallInt();
    case CVN_TYPE_INTEGER:
      return value.GetRawInteger();
    default:
      return value.GetRawLargeInt();
  }
}

TCVNValue& RowColumn(TCVNRowValues& row, const TCVNExprToken& reference) {
  const int32_t position = reference.Position();
  if (position < 0 || position >= row.Count()) RaiseMissingColumn(reference);
  return row.Value(position);
}

}  // namespace

// ---- Column values --------------------------------------------------------------------------------

TCVNQueryColumnValue::TCVNQueryColumnValue(int32_t characterSet, const TCVNQueryEvalContext& context,
                                           const TCVNExprToken& reference)
    : TCVNReferenceValue(characterSet), FContext(context), FReference(reference) {
  SetDataType(reference.DataType());
  SetSubType(reference.SubType());
  SetScale(reference.Scale());
  SetCollation(reference.Collation());
}

namespace {

// What a column reference of the query reads now (see TCVNQueryColumnValue).
TCVNValue& ReadColumn(const TCVNQueryEvalContext& context, const TCVNExprToken& reference) {
  if (reference.TokenType() == ttCOLUMNREF && context.FilterRow() != nullptr)
    return RowColumn(*context.FilterRow(), reference);
  const TCVNExprToken* entry = reference.SourceToken();
  const auto* source = entry != nullptr ? CursorValueOf(entry->Value()) : nullptr;
  if (source == nullptr) RaiseMissingColumn(reference);
  if (source->Cursor() == nullptr || source->ActiveRow() == nullptr)
    throw ECVNException(TCVNErrorTemplate::CursorAt,
                        {entry->Name(), IntToStr16(entry->Line()), IntToStr16(entry->Col()),
                         ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor)});
  return RowColumn(source->ActiveRow()->Values(), reference);
}

// What ReadColumn reads, or null where it raises its error.
const TCVNValue* ColumnOrNull(const TCVNQueryEvalContext& context, const TCVNExprToken& reference) {
  const TCVNRowValues* row = nullptr;
  if (reference.TokenType() == ttCOLUMNREF && context.FilterRow() != nullptr) {
    row = context.FilterRow();
  } else {
    const TCVNExprToken* entry = reference.SourceToken();
    const auto* source = entry != nullptr ? CursorValueOf(entry->Value()) : nullptr;
    if (source == nullptr || source->Cursor() == nullptr || source->ActiveRow() == nullptr) return nullptr;
    row = &source->ActiveRow()->Values();
  }
  const int32_t position = reference.Position();
  return position >= 0 && position < row->Count() ? &row->Value(position) : nullptr;
}

}  // namespace

TCVNValue& TCVNQueryColumnValue::GetReferencedValue() const { return ReadColumn(FContext, FReference); }

// ---- Context --------------------------------------------------------------------------------------

TCVNQueryEvalContext::TCVNQueryEvalContext(int32_t characterSet, TCVNEvalContext* sessionContext)
    : FCharacterSet(characterSet), FSessionContext(sessionContext) {}

TCVNQueryEvalContext::~TCVNQueryEvalContext() = default;

TCVNValue& TCVNQueryEvalContext::ColumnValue(const TCVNExprToken& reference) {
  if (FColumns == nullptr) FColumns = std::make_unique<decltype(FColumns)::element_type>();
  std::unique_ptr<TCVNQueryColumnValue>& column = (*FColumns)[&reference];
  if (column == nullptr) column = std::make_unique<TCVNQueryColumnValue>(FCharacterSet, *this, reference);
  return *column;
}

TCVNValue& TCVNQueryEvalContext::ParameterValue(const TCVNExprToken& reference) {
  // The declaration holds the value bound for the run once the session's
  // evaluator has evaluated it.
  if (const TCVNExprToken* declaration = reference.SourceToken();
      declaration != nullptr && declaration->Value())
    return *declaration->Value();
  if (FSessionContext == nullptr)
    throw std::invalid_argument("TCVNQueryEvalContext: a query with parameters needs the session's context");
  return FSessionContext->ParameterValue(reference);
}

TCVNRandomGenerator& TCVNQueryEvalContext::Random() {
  if (FSessionContext != nullptr) return FSessionContext->Random();
  if (FOwnRandom == nullptr) FOwnRandom = std::make_unique<TCVNRandomGenerator>();
  return *FOwnRandom;
}

// ---- Result row and aggregates --------------------------------------------------------------------

TCVNResultColumnValue::TCVNResultColumnValue(int32_t characterSet, const TCVNQueryEvalContext& context,
                                             const TCVNExprToken& token, int32_t position)
    : TCVNReferenceValue(characterSet), FContext(&context), FPosition(position) {
  SetDataType(token.DataType());
  SetSubType(token.SubType());
  SetScale(token.Scale());
  SetCollation(token.Collation());
}

void TCVNResultColumnValue::Rebind(const TCVNQueryEvalContext& context, const TCVNExprToken& token,
                                   int32_t position) {
  FContext = &context;
  FPosition = position;
  SetDataType(token.DataType());
  SetSubType(token.SubType());
  SetScale(token.Scale());
  SetCollation(token.Collation());
}

TCVNValue& TCVNResultColumnValue::GetReferencedValue() const {
  TCVNRowValues* row = FContext->ResultRow();
  if (row == nullptr || FPosition < 0 || FPosition >= row->Count())
    throw ECVNException(CVN_ERROR_METADATA,
                        u"The result column " + IntToStr16(FPosition) + u" is not in the row");
  return row->Value(FPosition);
}

TCVNQueryExprEvaluator::TCVNQueryExprEvaluator(int32_t characterSet, TCVNQueryEvalContext& context)
    : TCVNExprEvaluator(characterSet, &context), FQueryContext(context) {}

TCVNQueryExprEvaluator::~TCVNQueryExprEvaluator() = default;

TCVNValue& TCVNQueryExprEvaluator::ArgumentValue(TCVNExprToken* argument) {
  // The compiler gives every aggregate its argument.
  if (argument == nullptr)
    throw std::invalid_argument("TCVNQueryExprEvaluator: an aggregate lacks its argument");
  Evaluate(argument);
  return *argument->Value();
}

bool TCVNQueryExprEvaluator::IsAggregateItem(const TCVNExprToken& token) {
  if (token.TokenType() != ttFUNCREF || token.UpperToken() == nullptr ||
      token.UpperToken()->TokenType() != ttSELECTCOLUMN)
    return false;
  switch (token.TokenOperator()) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}

void TCVNQueryExprEvaluator::InitializeTokenValue(TCVNExprToken& token) {
  if (token.Value() != nullptr) return;
  // Noted first: a value made before a later step fails goes as well.
  NoteValue(token);
  const TCVNTokenType kind = token.TokenType();
  if (kind == ttCOLUMNREF || kind == ttLINKEDCOLUMNREF) {
    // The column value itself, which reads the current row on every access:
    // no binding to a value of the context's in between (one object, not
    // three, for every reference of every run).
    token.SetValue(
        std::make_unique<TCVNQueryColumnValue>(FQueryContext.CharacterSet(), FQueryContext, token));
    return;
  }
  if (kind == ttSELECTCOLUMNREF && token.SourceToken() != nullptr) {
    SetResultColumnValue(token, token.SourceToken()->Position() + 1);
    return;
  }
  if (IsAggregateItem(token)) {
    SetResultColumnValue(token, token.UpperToken()->Position() + 1);
    return;
  }
  // A stored function keeps its call prepared while the query lives.
  if (token.TokenType() == ttFUNCREF && token.TokenOperator() == toUDF) {
    token.SetValue(std::make_unique<TCVNRoutineValue>(CharacterSet(), token));
    return;
  }
  TCVNExprEvaluator::InitializeTokenValue(token);
}

void TCVNQueryExprEvaluator::SetResultColumnValue(TCVNExprToken& token, int32_t position) {
  if (FKept != nullptr) {
    if (std::unique_ptr<TCVNResultColumnValue> kept =
            FKept->TakeExactly<TCVNResultColumnValue>(token, CharacterSet())) {
      kept->Rebind(FQueryContext, token, position);
      token.SetValue(std::move(kept));
      return;
    }
  }
  token.SetValue(std::make_unique<TCVNResultColumnValue>(CharacterSet(), FQueryContext, token, position));
}

// ---- Operands shared by the select items ------------------------------------------------------

namespace {

bool IsSharedColumn(const TCVNExprToken* token) noexcept {
  return token != nullptr && token->TokenType() == ttCOLUMNREF && token->SourceToken() != nullptr &&
         IsStoredOrderType(token->DataType());
}

// A time stamp's day: CAST(column AS DATE) without a format.
bool IsSharedDay(const TCVNExprToken& token) noexcept {
  if (token.TokenType() != ttFUNCREF || token.TokenOperator() != toCAST ||
      token.DataType() != CVN_TYPE_DATE || token.Length() > 0)
    return false;
  for (int32_t i = CVN_CAST_FORMAT; i < token.NumArguments(); ++i)
    if (token.Argument(i) != nullptr) return false;
  const TCVNExprToken* column = token.Argument(CVN_CAST_VALUE);
  return IsSharedColumn(column) && column->DataType() == CVN_TYPE_TIMESTAMP;
}

// The column a shared operand reads.
const TCVNExprToken& SharedColumnOf(const TCVNExprToken& operand) {
  return operand.TokenType() == ttCOLUMNREF ? operand : *operand.Argument(CVN_CAST_VALUE);
}

// What tells two shared operands equal: the column's FROM entry, its
// position and type, and whether it is the day.
using TSharedKey = std::tuple<const TCVNExprToken*, int32_t, int32_t, bool>;

// The operands found for a key, and whether one lies in an aggregate's
// choice.
struct TSharedReads {
  std::vector<const TCVNExprToken*> Operands;
  bool InChoice = false;
};

// Whether token is an aggregate (not DISTINCT) over IF or CASE, whose
// argument a compact program may decide (TCVNChoicePrograms).
bool IsAggregateOfChoice(const TCVNExprToken& token) noexcept {
  if (token.TokenType() != ttFUNCREF || token.TokenID() != 0 || token.NumArguments() < 1) return false;
  const TCVNTokenOperator op = token.TokenOperator();
  if (op != toSUM && op != toCOUNT && op != toMAX && op != toMIN) return false;
  const TCVNExprToken* choice = token.Argument(0);
  return choice != nullptr && choice->TokenType() == ttFUNCREF &&
         (choice->TokenOperator() == toIIF || choice->TokenOperator() == toICASE);
}

void CollectSharedOperands(const TCVNExprToken* token, bool inChoice,
                           std::map<TSharedKey, TSharedReads>& found) {
  // A sub-query's tree is its own query's.
  if (token == nullptr || token->TokenType() == ttQUERY) return;
  if (token->TokenType() == ttBINARY && IsComparisonOperator(token->TokenOperator())) {
    for (const TCVNExprToken* operand : {token->LeftToken(), token->RightToken()}) {
      if (operand == nullptr) continue;
      const bool day = IsSharedDay(*operand);
      if (!day && !IsSharedColumn(operand)) continue;
      const TCVNExprToken& column = SharedColumnOf(*operand);
      TSharedReads& reads = found[{column.SourceToken(), column.Position(), column.DataType(), day}];
      reads.Operands.push_back(operand);
      reads.InChoice = reads.InChoice || inChoice;
    }
  }
  inChoice = inChoice || IsAggregateOfChoice(*token);
  CollectSharedOperands(token->LeftToken(), inChoice, found);
  CollectSharedOperands(token->RightToken(), inChoice, found);
  for (int32_t i = 0; i < token->NumArguments(); ++i)
    CollectSharedOperands(token->Argument(i), inChoice, found);
}

}  // namespace

void TCVNQueryExprEvaluator::ShareSelectOperands(const TCVNExprToken& select) {
  FShared.clear();
  FSharedNodes.clear();
  std::map<TSharedKey, TSharedReads> found;
  for (int32_t i = 0; i < select.NumArguments(); ++i)
    if (const TCVNExprToken* item = select.Argument(i)) CollectSharedOperands(item, false, found);
  for (const auto& [key, reads] : found) {
    // One read gains nothing from a value of its own, unless a program
    // reads it: a program reads shared values only.
    const std::vector<const TCVNExprToken*>& operands = reads.Operands;
    if (operands.size() < 2 && !reads.InChoice) continue;
    auto shared = std::make_unique<TShared>(CharacterSet());
    const TCVNExprToken& first = *operands.front();
    shared->Column = &SharedColumnOf(first);
    shared->ColumnType = shared->Column->DataType();
    shared->Day = std::get<3>(key);
    TCVNContainedValue& value = shared->Operand.Value;
    value.SetDataType(first.DataType());
    value.SetSubType(first.SubType());
    value.SetScale(first.Scale());
    value.SetCollation(first.Collation());
    value.TCVNContainedValue::SetNullFlag(true);
    for (const TCVNExprToken* operand : operands) FSharedNodes[operand] = shared.get();
    FShared.push_back(std::move(shared));
  }
}

bool TCVNQueryExprEvaluator::SharedNumberOf(const TShared& shared, const TCVNRowValues*& row,
                                            const TCVNExprToken*& rowEntry, int64_t& number,
                                            bool& null) const {
  const TCVNExprToken& reference = *shared.Column;
  const TCVNValue* column = nullptr;
  // The row of the column's FROM entry, found once for the operands of one
  // entry that follow each other (ColumnOrNull's look-up).
  if (reference.TokenType() == ttCOLUMNREF && FQueryContext.FilterRow() != nullptr) {
    column = ColumnOrNull(FQueryContext, reference);
  } else {
    if (reference.SourceToken() != rowEntry || rowEntry == nullptr) {
      rowEntry = reference.SourceToken();
      const auto* source = rowEntry != nullptr ? CursorValueOf(rowEntry->Value()) : nullptr;
      row = source != nullptr && source->Cursor() != nullptr && source->ActiveRow() != nullptr
                ? &source->ActiveRow()->Values()
                : nullptr;
    }
    const int32_t position = reference.Position();
    if (row != nullptr && position >= 0 && position < row->Count()) column = &row->Value(position);
  }
  if (column == nullptr || column->DataType() != shared.ColumnType) return false;
  null = column->Null();
  if (null) return true;
  if (shared.Day) {
    // As EvaluateCast stores a stamp's day; one beyond the dates is left to
    // the cast, which raises its error.
    const int64_t stamp = column->GetRawLargeInt();
    if (stamp < int64_t{MinDate} * MSecsPerDay || stamp >= (int64_t{MaxDate} + 1) * MSecsPerDay) return false;
    number = TimeStampToDate(stamp);
  } else {
    number = StoredNumber(*column);
  }
  return true;
}

void TCVNQueryExprEvaluator::ShareRow() {
  const TCVNRowValues* row = nullptr;
  const TCVNExprToken* rowEntry = nullptr;
  for (const std::unique_ptr<TShared>& shared : FShared) {
    TCVNSharedOperand& operand = shared->Operand;
    TCVNContainedValue& value = operand.Value;
    operand.Ready = false;
    operand.NumberReady = false;
    operand.Null = true;
    value.TCVNContainedValue::SetNullFlag(true);
    int64_t number = 0;
    bool null = true;
    if (!SharedNumberOf(*shared, row, rowEntry, number, null)) continue;
    operand.Ready = true;
    operand.NumberReady = true;
    if (null) continue;
    operand.Number = number;
    if (shared->Day) {
      StoreRawScalar<int32_t>(value, static_cast<int32_t>(number));
    } else {
      switch (shared->ColumnType) {
        case CVN_TYPE_SMALLINT:
          StoreRawScalar<int16_t>(value, static_cast<int16_t>(number));
          break;
        case CVN_TYPE_BIGINT:
        case CVN_TYPE_TIMESTAMP:
        case CVN_TYPE_DAYTIME_INTERVAL:
          StoreRawScalar<int64_t>(value, number);
          break;
        default:
          StoreRawScalar<int32_t>(value, static_cast<int32_t>(number));
      }
    }
    value.TCVNContainedValue::SetNullFlag(false);
    operand.Null = false;
  }
}

void TCVNQueryExprEvaluator::ShareRowNumbers() {
  const TCVNRowValues* row = nullptr;
  const TCVNExprToken* rowEntry = nullptr;
  for (const std::unique_ptr<TShared>& shared : FShared) {
    TCVNSharedOperand& operand = shared->Operand;
    int64_t number = 0;
    bool null = true;
    operand.NumberReady = SharedNumberOf(*shared, row, rowEntry, number, null);
    operand.Null = null;
    operand.Number = null ? 0 : number;
  }
}

void TCVNQueryExprEvaluator::EndSharedRow() noexcept {
  for (const std::unique_ptr<TShared>& shared : FShared) {
    shared->Operand.Ready = false;
    shared->Operand.NumberReady = false;
    shared->Operand.Null = true;
    shared->Operand.Value.TCVNContainedValue::SetNullFlag(true);
  }
}

const TCVNSharedOperand* TCVNQueryExprEvaluator::SharedOperand(const TCVNExprToken& operand) {
  if (FSharedNodes.empty()) return nullptr;
  const auto found = FSharedNodes.find(&operand);
  if (found == FSharedNodes.end()) return nullptr;
  // The shared value reads the row as this evaluator's column values do:
  // a column given its value otherwise is read through that value.
  const TCVNValue* column = SharedColumnOf(operand).Value();
  if (column == nullptr || !IsExactly<TCVNQueryColumnValue>(*column)) return nullptr;
  return &found->second->Operand;
}

void TCVNQueryExprEvaluator::DropGroupValues(const TCVNExprToken& token) {
  if (FGroupValues.empty()) return;
  for (auto it = FGroupValues.begin(); it != FGroupValues.end();)
    it = it->first.first == &token ? FGroupValues.erase(it) : std::next(it);
}

void TCVNQueryExprEvaluator::ResetToken(TCVNExprToken& token) {
  // An aggregate's sets are made while it holds its value, so they go with
  // it (the reset walk passes over nodes without one).
  DropGroupValues(token);
  TCVNExprEvaluator::ResetToken(token);
}

void TCVNQueryExprEvaluator::ResetNoted() {
  while (FNotedCount > 0) {
    TCVNExprToken& token = *FNoted[--FNotedCount];
    TCVNValue* value = token.Value();
    if (value == nullptr) continue;
    if (FKept != nullptr) {
      // The exact types, told by their descriptions (see CursorValueOf).
      const std::type_info* kind = &typeid(*value);
      if (kind == &typeid(TCVNCursorValue) || kind == &typeid(TCVNResultColumnValue)) {
        // Closed now, as its freeing would: nothing of this run stays open.
        if (kind == &typeid(TCVNCursorValue)) static_cast<TCVNCursorValue*>(value)->Close();
        DropGroupValues(token);
        // One the slots do not take goes here.
        std::unique_ptr<TCVNValue> kept(token.ReleaseValue().release());
        FKept->Keep(token, kept);
        continue;
      }
    }
    ResetToken(token);
  }
}

TCVNAggregateValues& TCVNQueryExprEvaluator::GroupValues(const TCVNExprToken& token) {
  std::unique_ptr<TCVNAggregateValues>& values = FGroupValues[{&token, FQueryContext.ResultGroup()}];
  if (values == nullptr)
    values = std::make_unique<TCVNAggregateValues>(CharacterSet());
  else if (token.Value() != nullptr && token.Value()->Null())
    values->FreeValues();
  return *values;
}

bool TCVNQueryExprEvaluator::IsNewValue(const TCVNExprToken& token, const TCVNValue& value) {
  return token.TokenID() != 1 || GroupValues(token).AddValue(value, true);
}

void TCVNQueryExprEvaluator::EvaluateCount(TCVNExprToken& token) {
  TCVNValue& result = *token.Value();
  TCVNExprToken* argument = token.Argument(0);
  if (IsWildcardColumn(argument)) {
    TCVNValue& target = Referenced(result);
    target.SetAsInteger(CheckedAdd32(result, target.Null() ? 0 : PlainInteger(target), 1));
    return;
  }
  const TCVNValue& value = ArgumentValue(argument);
  if (IsNullValue(value) || !IsNewValue(token, value)) {
    if (result.Null()) result.SetAsInteger(0);
    return;
  }
  result.SetAsInteger(CheckedAdd32(result, result.Null() ? 0 : result.AsInteger(), 1));
}

void TCVNQueryExprEvaluator::EvaluateList(TCVNExprToken& token) {
  TCVNValue& result = *token.Value();
  const TCVNValue& value = ArgumentValue(token.Argument(0));
  if (IsNullValue(value)) return;
  std::u16string delimiter = u",";
  if (token.NumArguments() > 1 && token.Argument(1) != nullptr)
    delimiter = ArgumentValue(token.Argument(1)).AsString();
  const int32_t quantifier = token.TokenID();
  if (quantifier >= 2) {
    // ORDERED: the whole set, sorted, written again. The set is looked up
    // once: while the group's first value is added its result is still NULL,
    // which a second look-up takes for a set an earlier group left.
    TCVNAggregateValues& values = GroupValues(token);
    if (!values.AddValue(value, quantifier == 3) && quantifier == 3) return;
    result.SetAsString(values.GetValuesAsString(delimiter));
    return;
  }
  if (!IsNewValue(token, value)) return;
  result.SetAsString(result.Null() ? value.AsString() : result.AsString() + delimiter + value.AsString());
}

void TCVNQueryExprEvaluator::EvaluateMinMax(TCVNExprToken& token, int32_t wanted) {
  TCVNValue& result = *token.Value();
  TCVNExprToken* argument = token.Argument(0);
  // A plain column of the result's whole-number type, not DISTINCT: its
  // reference needs no value of its own (made and freed at every run) to
  // answer the row's value, which the steps below read.
  if (argument != nullptr && argument->Value() == nullptr && token.TokenID() != 1 &&
      (argument->TokenType() == ttCOLUMNREF || argument->TokenType() == ttLINKEDCOLUMNREF) &&
      IsIntegerType(result.DataType()) && argument->DataType() == result.DataType()) {
    const TCVNValue& source = ReadColumn(FQueryContext, *argument);
    if (source.DataType() == result.DataType()) {
      if (!IsNullValue(source)) KeepExtreme(source, Referenced(result), argument->Collation(), wanted);
      return;
    }
  }
  TCVNValue& value = ArgumentValue(argument);
  if (IsIntegerType(result.DataType()) && value.DataType() == result.DataType()) {
    // Whole numbers of one type have no scale, sub-type or collation for the
    // compare or the copy to read: the row's own values serve, without every
    // read and write going through the references (the NULL test included:
    // the row's value is what the reference would answer).
    const TCVNValue& source = Referenced(value);
    if (IsNullValue(source) || !IsNewValue(token, value)) return;
    KeepExtreme(source, Referenced(result), argument->Collation(), wanted);
    return;
  }
  if (IsNullValue(value) || !IsNewValue(token, value)) return;
  if (result.Null() || value.Compare(result, 0, false, argument->Collation()) == wanted) result.Assign(value);
}

void TCVNQueryExprEvaluator::KeepExtreme(const TCVNValue& source, TCVNValue& target, int32_t collation,
                                         int32_t wanted) {
  if (!target.Null()) {
    // Whole numbers of one type order as their stored numbers, as Compare
    // orders them.
    if (IsIntegerType(source.DataType()) && target.DataType() == source.DataType()) {
      const int64_t a = LargeIntOf(source);
      const int64_t b = StoredWholeNumber(target);
      if ((a > b) - (a < b) != wanted) return;
    } else if (source.Compare(target, 0, false, collation) != wanted) {
      return;
    }
  }
  // Two stored values of one type: slot to slot, without the general copy.
  if (&typeid(source) == &typeid(TCVNStaticRowValue) && &typeid(target) == &typeid(TCVNStaticRowValue) &&
      static_cast<TCVNStaticRowValue&>(target).AssignSameSlot(static_cast<const TCVNStaticRowValue&>(source)))
    return;
  target.Assign(source);
}

void TCVNQueryExprEvaluator::EvaluateMax(TCVNExprToken& token) { EvaluateMinMax(token, 1); }

void TCVNQueryExprEvaluator::EvaluateMin(TCVNExprToken& token) { EvaluateMinMax(token, -1); }

void TCVNQueryExprEvaluator::EvaluateSum(TCVNExprToken& token) {
  TCVNValue& reference = *token.Value();
  TCVNExprToken* argument = token.Argument(0);
  TCVNValue& value = Referenced(ArgumentValue(argument));
  if (IsNullValue(value) || !IsNewValue(token, value)) return;
  // Written where the result reference writes; errors name the reference.
  TCVNValue& result = Referenced(reference);
  const bool first = result.Null();
  switch (token.DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
      result.SetAsInteger(CheckedAdd32(reference, first ? 0 : PlainInteger(result), PlainInteger(value)));
      return;
    case CVN_TYPE_BIGINT:
      if (argument->DataType() == CVN_TYPE_INTEGER || argument->DataType() == CVN_TYPE_SMALLINT)
        result.SetAsLargeInt(CheckedAdd64(reference, first ? 0 : PlainLargeInt(result), PlainInteger(value)));
      else if (argument->DataType() == CVN_TYPE_BIGINT)
        result.SetAsLargeInt(
            CheckedAdd64(reference, first ? 0 : PlainLargeInt(result), PlainLargeInt(value)));
      return;
    case CVN_TYPE_FLOAT:
      result.SetAsDouble(CheckedFloat(reference, static_cast<long double>(first ? 0 : result.AsDouble()) +
                                                     static_cast<long double>(value.AsDouble())));
      return;
    case CVN_TYPE_DECIMAL:
      result.SetAsCurrency(CheckedAdd64(reference, first ? 0 : result.AsCurrency(), value.AsCurrency()));
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      result.SetAsYearMonthInterval(
          CheckedAdd32(reference, first ? 0 : result.AsYearMonthInterval(), value.AsYearMonthInterval()));
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      result.SetAsDayTimeInterval(
          CheckedAdd64(reference, first ? 0 : result.AsDayTimeInterval(), value.AsDayTimeInterval()));
      return;
    default:
      return;
  }
}

void TCVNQueryExprEvaluator::StepAggregate(TCVNExprToken& token, bool null, int64_t value) {
  TCVNValue& reference = *token.Value();
  const TCVNTokenOperator op = token.TokenOperator();
  if (op == toCOUNT) {
    // As EvaluateCount: a NULL makes a group's first count 0.
    if (null) {
      if (reference.Null()) reference.SetAsInteger(0);
      return;
    }
    reference.SetAsInteger(CheckedAdd32(reference, reference.Null() ? 0 : reference.AsInteger(), 1));
    return;
  }
  if (null) return;
  TCVNValue& result = Referenced(reference);
  const bool first = result.Null();
  if (op == toSUM) {
    // As EvaluateSum adds a whole number of the argument's type; adding 0
    // to a sum leaves it as it is.
    if (value == 0 && !first) return;
    if (token.DataType() == CVN_TYPE_BIGINT)
      result.SetAsLargeInt(CheckedAdd64(reference, first ? 0 : PlainLargeInt(result), value));
    else
      result.SetAsInteger(
          CheckedAdd32(reference, first ? 0 : PlainInteger(result), static_cast<int32_t>(value)));
    return;
  }
  // MAX or MIN: as KeepExtreme, a value further in the direction wanted.
  if (!first) {
    const int64_t current = StoredWholeNumber(result);
    if (op == toMAX ? value <= current : value >= current) return;
  }
  switch (token.DataType()) {
    case CVN_TYPE_SMALLINT:
      result.SetAsSmallInt(static_cast<int16_t>(value));
      return;
    case CVN_TYPE_INTEGER:
      result.SetAsInteger(static_cast<int32_t>(value));
      return;
    default:
      result.SetAsLargeInt(value);
      return;
  }
}

void TCVNQueryExprEvaluator::EvaluateSumSquare(TCVNExprToken& token) {
  TCVNValue& result = *token.Value();
  TCVNExprToken* argument = token.Argument(0);
  const TCVNValue& value = ArgumentValue(argument);
  if (IsNullValue(value) || !IsNewValue(token, value)) return;
  long double square = 0;
  switch (argument->DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_FLOAT: {
      const long double x = value.AsDouble();
      square = x * x;
      break;
    }
    case CVN_TYPE_DECIMAL: {
      const long double x = static_cast<long double>(value.AsCurrency()) / 10000;
      square = x * x;
      break;
    }
    default:
      return;
  }
  result.SetAsDouble(CheckedFloat(result, (result.Null() ? 0 : result.AsDouble()) + square));
}

// ---- Sub-queries -------------------------------------------------------------------------------------

// A sub-query's run puts values of its own below its node.

void TCVNQueryExprEvaluator::EvaluateQuery(TCVNExprToken& token) {
  if (FSubQueries == nullptr) return;
  FNotedComplete = false;
  EvaluateSubQuery(*FSubQueries, token);
}

void TCVNQueryExprEvaluator::EvaluateInQuery(TCVNExprToken& left, int32_t partialLength, TCVNExprToken& query,
                                             TCVNExprToken& token) {
  if (FSubQueries == nullptr) return;
  FNotedComplete = false;
  EvaluateInSubQuery(*FSubQueries, left, partialLength, query, token);
}

void TCVNQueryExprEvaluator::EvaluateExists(TCVNExprToken& query, TCVNExprToken& token) {
  // The EXISTS handler has run the query just now.
  if (FSubQueries == nullptr) return;
  FNotedComplete = false;
  EvaluateExistsSubQuery(*FSubQueries, query, token);
}

TCVNLocalExprEvaluator& TCVNQueryExprEvaluator::RoutineCaller(const TCVNExprToken& token) {
  // The session's evaluator may give the query's nodes values of its own.
  FNotedComplete = false;
  if (FRoutineCaller == nullptr)
    throw ECVNException(CVN_ERROR_ROUTINE,
                        FormatStr(ErrorTemplateText(TCVNErrorTemplate::Routine),
                                  {token.Name(), IntToStr16(token.Line()), IntToStr16(token.Col()),
                                   u"No session runs the query"}),
                        token.Line(), token.Col());
  return *FRoutineCaller;
}

void TCVNQueryExprEvaluator::EvaluateArguments(TCVNExprToken& token) {
  for (int32_t i = 0; i < token.NumArguments(); ++i)
    if (TCVNExprToken* argument = token.Argument(i)) Evaluate(argument);
}

void TCVNQueryExprEvaluator::EvaluateUDF(TCVNExprToken& token) {
  TCVNLocalExprEvaluator& caller = RoutineCaller(token);
  EvaluateArguments(token);
  caller.CallRoutine(token, token.Value());
}

void TCVNQueryExprEvaluator::EvaluateErrorFunction(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateErrorFunction(token);
}

void TCVNQueryExprEvaluator::EvaluateAborted(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr)
    FRoutineCaller->EvaluateAborted(token);
  else
    TCVNExprEvaluator::EvaluateAborted(token);
}

void TCVNQueryExprEvaluator::EvaluateCurrentComputer(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateCurrentComputer(token);
}

void TCVNQueryExprEvaluator::EvaluateCurrentDatabase(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateCurrentDatabase(token);
}

void TCVNQueryExprEvaluator::EvaluateCurrentSessionID(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateCurrentSessionID(token);
}

void TCVNQueryExprEvaluator::EvaluateCurrentUser(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateCurrentUser(token);
}

void TCVNQueryExprEvaluator::EvaluateCurrentVersion(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateCurrentVersion(token);
}

void TCVNQueryExprEvaluator::EvaluateLoadingUpdates(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateLoadingUpdates(token);
}

void TCVNQueryExprEvaluator::EvaluateOperation(TCVNExprToken& token) {
  if (FRoutineCaller != nullptr) FRoutineCaller->EvaluateOperation(token);
}

void TCVNQueryExprEvaluator::EvaluateInTransaction(TCVNExprToken& token) {
  TCVNLocalExprEvaluator& caller = RoutineCaller(token);
  EvaluateArguments(token);
  caller.AnswerInTransaction(token);
}

void TCVNQueryExprEvaluator::EvaluateLastIdentity(TCVNExprToken& token) {
  TCVNLocalExprEvaluator& caller = RoutineCaller(token);
  EvaluateArguments(token);
  caller.AnswerLastIdentity(token);
}

void TCVNQueryExprEvaluator::EvaluateContains(TCVNExprToken& left, TCVNExprToken& right,
                                              TCVNExprToken& token) {
  RoutineCaller(token).AnswerContains(left, right, token, false);
}

void TCVNQueryExprEvaluator::EvaluateContainsAny(TCVNExprToken& left, TCVNExprToken& right,
                                                 TCVNExprToken& token) {
  RoutineCaller(token).AnswerContains(left, right, token, true);
}

// ---- Condition evaluator --------------------------------------------------------------------------

TCVNQueryConditionEvaluator::TCVNQueryConditionEvaluator(int32_t characterSet,
                                                         TCVNEvalContext* sessionContext)
    : FContext(characterSet, sessionContext) {
  FEvaluator = &FOwnEvaluator.emplace(characterSet, FContext);
}

TCVNQueryConditionEvaluator::TCVNQueryConditionEvaluator(int32_t characterSet,
                                                         TCVNEvalContext* sessionContext,
                                                         const TEvaluatorFactory& factory)
    : FContext(characterSet, sessionContext) {
  if (factory == nullptr) {
    FEvaluator = &FOwnEvaluator.emplace(characterSet, FContext);
    return;
  }
  FMadeEvaluator = factory(FContext);
  FEvaluator = FMadeEvaluator.get();
  if (FEvaluator == nullptr)
    throw std::invalid_argument("TCVNQueryConditionEvaluator: the factory made no evaluator");
}

TCVNQueryConditionEvaluator::~TCVNQueryConditionEvaluator() = default;

void TCVNQueryConditionEvaluator::Prepare(TCVNExprToken& condition) {
  // A filter tests one condition on row after row: the last one prepared first.
  if (!FPrepared.empty() && FPrepared.back() == &condition) return;
  if (std::find(FPrepared.begin(), FPrepared.end(), &condition) != FPrepared.end()) return;
  FEvaluator->Initialize(&condition);
  FPrepared.push_back(&condition);
}

bool TCVNQueryConditionEvaluator::Truth(TCVNExprToken& condition) {
  Prepare(condition);
  FEvaluator->Evaluate(&condition);
  const TCVNValue* result = condition.Value();
  return result != nullptr && !IsNullValue(*result) && BooleanOf(*result);
}

bool TCVNQueryConditionEvaluator::EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) {
  // The previous filter row is current again however the evaluation ends.
  struct TFilterRow {
    TCVNQueryEvalContext& Context;
    TCVNRowValues* Previous;
    ~TFilterRow() { Context.SetFilterRow(Previous); }
  } current{FContext, FContext.FilterRow()};
  FContext.SetFilterRow(&rowValues);
  return Truth(condition);
}

bool TCVNQueryConditionEvaluator::EvaluateCondition(TCVNExprToken& condition) {
  struct TFilterRow {
    TCVNQueryEvalContext& Context;
    TCVNRowValues* Previous;
    ~TFilterRow() { Context.SetFilterRow(Previous); }
  } current{FContext, FContext.FilterRow()};
  FContext.SetFilterRow(nullptr);
  return Truth(condition);
}

void TCVNQueryConditionEvaluator::EvaluateOperands(TCVNExprToken& condition) {
  Prepare(condition);
  if (condition.TokenType() == ttBINARY) {
    if (condition.RightToken() != nullptr) FEvaluator->Evaluate(condition.RightToken());
    return;
  }
  for (int32_t i = 1; i < condition.NumArguments(); ++i)
    if (TCVNExprToken* argument = condition.Argument(i)) FEvaluator->Evaluate(argument);
}

void TCVNQueryConditionEvaluator::Reset(TCVNExprToken& condition) {
  FEvaluator->Reset(&condition);
  FPrepared.erase(std::remove(FPrepared.begin(), FPrepared.end(), &condition), FPrepared.end());
}

// Out of line: a manager's destructor calls it only after conditions were
// evaluated, and its usual path stays short without the walk.
[[gnu::noinline]] void TCVNQueryConditionEvaluator::ResetPrepared() {
  std::vector<TCVNExprToken*> prepared;
  prepared.swap(FPrepared);
  for (TCVNExprToken* condition : prepared) FEvaluator->Reset(condition);
}

}  // namespace cvn
