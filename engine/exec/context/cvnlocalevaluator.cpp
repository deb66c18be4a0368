/*
 * Gives tree nodes the values they are evaluated into and answers functions about the running
 * evaluation from the current context. The state lives in FContext, which a push replaces with a
 * copy and a pop puts back, and in a value stack on which recursive runs set node values aside.
 * Both work last in, first out, so pops must come in the reverse order of the pushes. For a call,
 * the arguments are evaluated first and then copied into the parameters; after the body the
 * outputs are copied back into the argument nodes. Sub-queries are passed on to the runner in
 * FSubQueries.
 */
#include "engine/exec/context/cvnlocalevaluator.h"

#include <stdexcept>

#include "engine/exec/context/cvncolumnref.h"
#include "engine/exec/context/cvnelementref.h"
#include "engine/exec/context/cvnroutinevalue.h"
#include "engine/exec/context/cvnstatementvalue.h"
#include "engine/exec/context/cvnsubqueries.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

namespace {

// The engine version as a decimal (2.31).
constexpr int64_t CVN_ENGINE_VERSION_CURRENCY = 23100;

}  // namespace

TCVNLocalExprEvaluator::TCVNLocalExprEvaluator(int32_t characterSetToUse, TCVNEvaluatorServices& services,
                                               TCVNEvaluatorContext& baseContext)
    : TCVNExprEvaluator(characterSetToUse, this), FServices(services), FContext(&baseContext) {
  // The reserved capacity is also the limit PopContext checks, so its push_back never has to grow
  // the vector and cannot throw out of a noexcept method.
  FSpareContexts.reserve(kMaxSpareContexts);
  FillControlTable();
}

// Defined here and not in the header, which only forward-declares TCVNStatementValue: destroying
// the unique_ptrs in FResultStatements needs the complete type.
TCVNLocalExprEvaluator::~TCVNLocalExprEvaluator() = default;

// ---- Contexts and the value stack ------------------------------------------------------------------

TCVNEvaluatorContext* TCVNLocalExprEvaluator::PushContext(const TCVNEvaluatorContext& contextToAssign) {
  std::unique_ptr<TCVNEvaluatorContext> copy;
  if (!FSpareContexts.empty()) {
    copy = std::move(FSpareContexts.back());
    FSpareContexts.pop_back();
    // A spare still has the plain members of its last run, because ReleaseHeld clears only the
    // handlers and the error. AssignFrom must therefore cover every member, or an old flag would
    // show up in the new run.
    copy->AssignFrom(contextToAssign);
  } else {
    copy = std::make_unique<TCVNEvaluatorContext>(contextToAssign);
  }
  TCVNEvaluatorContext* previous = FContext;
  FContext = copy.get();
  FPushedContexts.push_back(std::move(copy));
  return previous;
}

void TCVNLocalExprEvaluator::PopContext(TCVNEvaluatorContext* previousContext) noexcept {
  // The base context is never in FPushedContexts, so it is neither recycled nor freed here. When
  // the current context is not the one pushed last, only the pointer changes.
  if (!FPushedContexts.empty() && FPushedContexts.back().get() == FContext) {
    if (FSpareContexts.size() < FSpareContexts.capacity()) {
      // Nothing of the run is held on by it (its events' captures go).
      FPushedContexts.back()->ReleaseHeld();
      FSpareContexts.push_back(std::move(FPushedContexts.back()));
    }
    // Removes the emptied slot after a move to the spares; with the spares full, the slot still
    // owns the context and this frees it.
    FPushedContexts.pop_back();
  }
  FContext = previousContext;
}

void TCVNLocalExprEvaluator::PushTokenValue(TCVNExprToken& token) {
  // The stack does not record which node a value came from. Values set aside for nodes A and B
  // must be popped for B first, then A, or each node gets the other's value.
  FValueStack.push_back(token.ReleaseValue());
}

void TCVNLocalExprEvaluator::PopTokenValue(TCVNExprToken& token) {
  if (FValueStack.empty()) return;
  // The stack's pointers carry their own deleter type, so ownership is released here and taken up
  // again by a plain unique_ptr for the node.
  TCVNValue* restored = FValueStack.back().release();
  FValueStack.pop_back();
  token.SetValue(std::unique_ptr<TCVNValue>(restored));
}

// ---- Value objects ---------------------------------------------------------------------------------

void TCVNLocalExprEvaluator::InitializeTokenValue(TCVNExprToken& token) {
  // A node keeps the value it has, which makes repeated calls harmless and lets callers use this
  // as "make sure there is one". A different kind of value is made only after the old one has been
  // taken off the node.
  if (token.Value() != nullptr) return;
  const int32_t characterSet = CharacterSet();
  // A reference reads its declaration's value, which must exist first.
  if (TCVNExprToken* source = token.SourceToken()) {
    switch (token.TokenType()) {
      case ttARRAYREF:
      case ttARRAYELEMENTREF:
      case ttVARIABLEREF:
      case ttPARAMREF:
      case ttDYNPARAMREF:
        InitializeTokenValue(*source);
        break;
      default:
        break;
    }
  }
  switch (token.TokenType()) {
    case ttARRAY:
      token.SetValue(std::make_unique<TCVNArrayValuesValue>(characterSet, token));
      return;
    case ttARRAYREF:
    case ttVARIABLEREF:
      token.SetValue(std::make_unique<TCVNVariableReferenceValue>(characterSet, token));
      return;
    case ttARRAYELEMENTREF:
      token.SetValue(std::make_unique<TCVNArrayElementReferenceValue>(*this, token, characterSet));
      return;
    case ttDYNPARAM:
      token.SetValue(std::make_unique<TCVNDynamicParamValue>(characterSet, token));
      return;
    case ttPARAM:
      token.SetValue(std::make_unique<TCVNRoutineParamValue>(characterSet, token));
      return;
    case ttDYNPARAMREF:
    case ttPARAMREF:
      token.SetValue(std::make_unique<TCVNParamReferenceValue>(characterSet, token));
      return;
    case ttROWVARIABLE:
      token.SetValue(std::make_unique<TCVNRowVariableValue>(characterSet));
      return;
    case ttVARIABLE:
      token.SetValue(std::make_unique<TCVNVariableValue>(characterSet, token));
      return;
    case ttFUNCREF:
      // A stored function outside procedural SQL (a column's or a check's
      // expression) keeps its call prepared while the tree lives. One in a
      // routine's body is prepared at each call: a routine must not keep
      // itself, or a routine that calls it back, open through its own tree.
      if (token.TokenOperator() == toUDF && FindBlockToken(&token) == nullptr)
        token.SetValue(std::make_unique<TCVNRoutineValue>(characterSet, token));
      else
        TCVNExprEvaluator::InitializeTokenValue(token);
      return;
    case ttROWCOLUMNREF:
      if (token.SourceToken() != nullptr) InitializeTokenValue(*token.SourceToken());
      token.SetValue(std::make_unique<TCVNColumnReferenceValue>(*this, token, characterSet));
      return;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
      // The row a table manager works on is read afresh on every access.
      if (FContext->CurrentRowValues != nullptr) {
        token.SetValue(std::make_unique<TCVNColumnReferenceValue>(*this, token, characterSet));
        return;
      }
      TCVNExprEvaluator::InitializeTokenValue(token);
      return;
    default:
      TCVNExprEvaluator::InitializeTokenValue(token);
  }
}

void TCVNLocalExprEvaluator::InitializeToken(TCVNExprToken& token) {
  // The reference gets its value at preparation already. TokenValuesChanged reads it straight from
  // the node and counts a node without one as changed.
  if (token.TokenType() == ttDYNPARAMREF) InitializeTokenValue(token);
  // USE runs while the tree is prepared, so that what follows it in the same
  // tree resolves in the database it names.
  if (token.TokenType() == ttCONTROL && token.TokenOperator() == toUSEDB) ExecuteUse(token);
}

TCVNValue& TCVNLocalExprEvaluator::ColumnValue(const TCVNExprToken& reference) {
  TCVNRowValues* row = FContext->CurrentRowValues;
  const int32_t position = reference.Position();
  // Positions count from 0: in a row of three columns 0 to 2 are valid, and 3 raises the metadata
  // error, as do a missing row and an empty column slot. The caller gets a reference to the row's
  // own value, not a copy.
  if (row == nullptr || position < 0 || position >= row->Count() || row->Items(position) == nullptr)
    throw ECVNException(CVN_ERROR_METADATA,
                        u"The column " + reference.Name() + u" is not in the current row");
  return *row->Items(position);
}

TCVNValue& TCVNLocalExprEvaluator::ParameterValue(const TCVNExprToken& reference) {
  TCVNExprToken* source = reference.SourceToken();
  if (source == nullptr) throw std::logic_error("A parameter reference without its declaration");
  // The declaration may not have been given its value yet, so it is made on demand before the
  // dereference below.
  InitializeTokenValue(*source);
  return *source->Value();
}

// ---- State functions -------------------------------------------------------------------------------

void TCVNLocalExprEvaluator::EvaluateErrorFunction(TCVNExprToken& token) {
  TCVNValue& value = *token.Value();
  const std::optional<TCVNHandledError>& error = FContext->CurException;
  // With no handled error in the context the answers are 0 and an empty string, not NULL.
  if (token.TokenOperator() == toERRORCODE)
    value.SetAsInteger(error ? error->ErrorCode : 0);
  else
    value.SetAsString(error ? error->ErrorMsg : std::u16string());
}

void TCVNLocalExprEvaluator::EvaluateAborted(TCVNExprToken& token) {
  token.Value()->SetAsBoolean(FContext->Aborted);
}

void TCVNLocalExprEvaluator::EvaluateCardinality(TCVNExprToken& token) {
  TCVNExprToken* argument = token.Argument(0);
  int32_t cardinality = 0;
  if (argument != nullptr) {
    // Evaluated before the casts, since they test the kind of value object the argument holds. A
    // reference and a declared array are different classes, and an argument that is neither, or is
    // missing, counts as 0.
    EvaluateToken(*argument);
    if (const auto* array = dynamic_cast<const TCVNVariableReferenceValue*>(argument->Value()))
      cardinality = array->Cardinality();
    else if (const auto* declared = dynamic_cast<const TCVNArrayValuesValue*>(argument->Value()))
      cardinality = declared->Cardinality();
  }
  token.Value()->SetAsInteger(cardinality);
}

void TCVNLocalExprEvaluator::EvaluateCurrentDatabase(TCVNExprToken& token) {
  // Reads the current database, not the context's own, so the answer follows USE. Without one the
  // answer is NULL.
  TCVNDatabaseManager* current = FContext->CurrentDatabaseManager();
  if (current == nullptr)
    token.Value()->SetNull(true);
  else
    token.Value()->SetAsString(FServices.DatabaseName(*current));
}

void TCVNLocalExprEvaluator::EvaluateCurrentComputer(TCVNExprToken& token) {
  token.Value()->SetAsString(TCVNEnvironment::ComputerName());
}

// Changes are found at the leaves, by comparing each value with the copy saved in BitmapValue, and
// reported upward so that each ancestor drops its bitmap too. If only the parameter on the right
// of an AND goes from 5 to 7, the right operand and the AND lose their bitmaps, while the left
// operand keeps its own.
bool TCVNLocalExprEvaluator::TokenValuesChanged(TCVNExprToken& token, bool force) {
  bool changed = false;
  switch (token.TokenType()) {
    case ttBINARY:
      if (token.LeftToken() != nullptr) changed = TokenValuesChanged(*token.LeftToken(), force);
      // The call stands before "|| changed" so that it is not short-circuited. An operand skipped
      // here would keep its old saved copy and its outdated bitmap. The argument loop below relies
      // on the same order.
      if (token.RightToken() != nullptr) changed = TokenValuesChanged(*token.RightToken(), force) || changed;
      break;
    case ttUNARY:
      if (token.LeftToken() != nullptr) changed = TokenValuesChanged(*token.LeftToken(), force);
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      if (token.LeftToken() != nullptr) changed = TokenValuesChanged(*token.LeftToken(), force);
      for (int32_t i = 0; i < token.NumArguments(); ++i) {
        if (TCVNExprToken* argument = token.Argument(i))
          changed = TokenValuesChanged(*argument, force) || changed;
      }
      break;
    case ttDYNPARAMREF:
    case ttLINKEDCOLUMNREF: {
      const TCVNValue* value = token.Value();
      // Without a value there is nothing to compare, so the leaf counts as changed each time and
      // the old saved copy is dropped.
      if (value == nullptr) {
        token.SetBitmapValue(nullptr);
        changed = true;
        break;
      }
      // Dropping the saved copy makes the comparison below impossible, so a forced leaf is saved
      // again and reported as changed.
      if (force) token.SetBitmapValue(nullptr);
      const TCVNContainedValue* saved = token.BitmapValue();
      if (saved != nullptr && saved->Compare(*value, 0, false, saved->Collation()) == 0) break;
      auto copy = std::make_unique<TCVNContainedValue>(value->CharacterSet());
      copy->SetRaiseTruncationErrors(false);
      // The type attributes are set before Assign, so that the saved copy has the type of the
      // value it will be compared with next time.
      copy->SetDataType(value->DataType());
      copy->SetSubType(value->SubType());
      copy->SetScale(value->Scale());
      copy->SetCollation(value->Collation());
      copy->Assign(*value);
      token.SetBitmapValue(std::move(copy));
      changed = true;
      break;
    }
    default:
      break;
  }
  if (force || changed) token.FreeBitmap();
  return changed;
}

void TCVNLocalExprEvaluator::EvaluateCurrentSessionID(TCVNExprToken& token) {
  token.Value()->SetAsInteger(FServices.SessionID());
}

void TCVNLocalExprEvaluator::EvaluateCurrentUser(TCVNExprToken& token) {
  token.Value()->SetAsString(FServices.CurrentUserName());
}

void TCVNLocalExprEvaluator::EvaluateCurrentVersion(TCVNExprToken& token) {
  // The currency is given as a whole number of ten-thousandths: 23100 stands for 2.3100.
  token.Value()->SetAsCurrency(CVN_ENGINE_VERSION_CURRENCY);
}

void TCVNLocalExprEvaluator::EvaluateLoadingUpdates(TCVNExprToken& token) {
  token.Value()->SetAsBoolean(FContext->LoadingUpdates);
}

void TCVNLocalExprEvaluator::EvaluateOperation(TCVNExprToken& token) {
  switch (FContext->OperationType) {
    case toInsertRow:
      token.Value()->SetAsString(u"Insert");
      break;
    case toUpdateRow:
      token.Value()->SetAsString(u"Update");
      break;
    case toDeleteRow:
      token.Value()->SetAsString(u"Delete");
      break;
    default:
      // Loading or verifying rows: no operation to name, never a previous answer.
      token.Value()->SetNull(true);
      break;
  }
}

// ---- Routines and parameters -----------------------------------------------------------------------

void TCVNLocalExprEvaluator::ExecuteRoutineBody(TCVNExprToken& token) {
  TCVNExprToken* body = token.TokenType() == ttBLOCK ? &token : token.Argument(CVN_ROUTINE_BLOCK);
  // A call is a turn of recursion: it may be stopped as a loop's turn may.
  FServices.CheckStatementStop();
  // The depth counts bodies already running. With the limit at 64, a call that finds 63 still runs
  // as the 64th, and one that finds 64 raises. The check comes before the counter and the flags
  // are touched, so a refused call leaves both as they were.
  if (FRoutineDepth >= MaxRoutineDepth)
    throw ECVNException(
        TCVNErrorTemplate::Routine,
        {token.Name(), IntToStr16(token.Line()), IntToStr16(token.Col()),
         FormatStr(u"Routines cannot be nested more than %s levels deep", {IntToStr16(MaxRoutineDepth)})},
        token.Line(), token.Col());
  // These flags are reset in the current context itself. A caller that needs its own flags
  // afterwards must have pushed a context before the call.
  FContext->EvaluationState = esRun;
  FContext->RetryAfterException = false;
  FContext->Aborted = false;
  if (body == nullptr) return;
  ++FRoutineDepth;
  // The guards run in reverse order: the database is reset first, while this body still counts as
  // running, and then the depth goes down.
  const TCVNFinally depth([this] { --FRoutineDepth; });
  // A database opened by USE is released on a failure too (the routine's own
  // error is then the one to report).
  const TCVNFinally reset([this] { FContext->ResetCurrentDatabaseManager(); });
  // The jump node that ExecuteBlock may answer is dropped, so a jump does not travel past the
  // routine's body.
  ExecuteBlock(*body);
}

// Evaluates from left to right and leaves the results in the argument nodes, where CopyInputParams
// picks them up; it must therefore run before that method.
void TCVNLocalExprEvaluator::EvaluateArguments(TCVNExprToken& token) {
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    if (TCVNExprToken* argument = token.Argument(i)) EvaluateToken(*argument);
  }
}

void TCVNLocalExprEvaluator::CopyInputParams(TCVNExprToken& token, TCVNParamValues& paramValues) {
  for (int32_t i = 0; i < paramValues.Count(); ++i) {
    TCVNParamValue& param = paramValues.Params(i);
    TCVNExprToken* argument = i < token.NumArguments() ? token.Argument(i) : nullptr;
    // A parameter without an argument becomes NULL whatever its direction: with two arguments for
    // three parameters, the third is NULL.
    if (argument == nullptr) {
      param.SetNull(true);
      continue;
    }
    if (param.ParamType() != ptInput && param.ParamType() != ptInputOutput) continue;
    // An untyped parameter takes its type from the argument, and must do so before the value is
    // assigned. Parameters that are neither input nor input/output were skipped above and keep
    // what they hold.
    if (param.DataType() == CVN_TYPE_NONE) AssignTokenType(param, *argument);
    if (argument->Value() != nullptr) param.Assign(*argument->Value());
  }
}

void TCVNLocalExprEvaluator::CopyOutputParams(TCVNExprToken& token, TCVNParamValues& paramValues) {
  for (int32_t i = 0; i < paramValues.Count() && i < token.NumArguments(); ++i) {
    TCVNParamValue& param = paramValues.Params(i);
    if (!param.IsOutput()) continue;
    TCVNExprToken* argument = token.Argument(i);
    if (argument == nullptr) continue;
    // An argument that only receives output may have no value object yet, so one is made before it
    // is dereferenced.
    InitializeTokenValue(*argument);
    TCVNValue& target = *argument->Value();
    // Only a target without a type takes over the parameter's type, length, scale and collation. A
    // typed variable keeps its own declaration.
    if (target.DataType() == CVN_TYPE_NONE) {
      target.SetDataType(param.DataType());
      target.SetSubType(param.SubType());
      target.SetLength(param.Length());
      target.SetScale(param.Scale());
      target.SetCollation(param.Collation());
    }
    target.Assign(param);
  }
}

void TCVNLocalExprEvaluator::DoNotification(TCVNExprToken& token, const std::exception* error) {
  // A set handler is the only condition here: NotifyExceptions and EvaluationState are not looked
  // at, so callers decide when a notification is due.
  if (FContext->OnNotification) FContext->OnNotification(token, error);
}

// ---- Sub-queries -----------------------------------------------------------------------------------

void TCVNLocalExprEvaluator::EvaluateQuery(TCVNExprToken& token) {
  // Without a runner the node's value is left untouched, neither NULL nor FALSE is stored. The
  // same holds for IN and EXISTS below.
  if (FSubQueries != nullptr) EvaluateSubQuery(*FSubQueries, token);
}

void TCVNLocalExprEvaluator::EvaluateInQuery(TCVNExprToken& left, int32_t partialLength, TCVNExprToken& query,
                                             TCVNExprToken& token) {
  if (FSubQueries != nullptr) EvaluateInSubQuery(*FSubQueries, left, partialLength, query, token);
}

void TCVNLocalExprEvaluator::EvaluateExists(TCVNExprToken& query, TCVNExprToken& token) {
  if (FSubQueries != nullptr) EvaluateExistsSubQuery(*FSubQueries, query, token);
}

}  // namespace cvn
