// The procedural statements of the local evaluator: blocks with their
// declarations, RETURN, FINALLY and EXCEPTION clauses; conditional
// statements and loops; the jump statements (LEAVE, ITERATE, RETRY, RAISE),
// which do nothing but return their own node for the blocks and loops
// around them to act on; assignments; transactions, messages and USE; and
// EXECUTE IMMEDIATE through the database's statement preparation.
//
// Jumps are plain return values, not exceptions: a LEAVE costs the returns
// up to its target. Errors are exceptions; a block's declarations are undone
// on every way out.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/context/cvnstatementvalue.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"

namespace cvn {

namespace {

// The first node of a subtree that carries a position in the SQL text.
const TCVNExprToken* FirstPositioned(const TCVNExprToken* token) {
  // Looks at the node itself, then left, right and the arguments in order; a line of 0 counts as
  // no position. On nullptr, ExecuteImmediate and ExecutePrepare fall back to the position of the
  // whole statement.
  if (token == nullptr) return nullptr;
  if (token->Line() > 0) return token;
  if (const TCVNExprToken* found = FirstPositioned(token->LeftToken())) return found;
  if (const TCVNExprToken* found = FirstPositioned(token->RightToken())) return found;
  for (int32_t i = 0; i < token->NumArguments(); ++i) {
    if (const TCVNExprToken* found = FirstPositioned(token->Argument(i))) return found;
  }
  return nullptr;
}

// The position goes both into the message text and into the exception's own fields, from which
// RunExceptionClause copies it.
[[noreturn]] void RaiseStatementError(int32_t code, int32_t line, int32_t column,
                                      std::u16string_view reason) {
  throw ECVNException(code,
                      FormatStr(ErrorTemplateText(TCVNErrorTemplate::Statement),
                                {IntToStr16(line), IntToStr16(column), reason}),
                      line, column);
}

// The block or loop a LEAVE, ITERATE or RETRY jumps to (the compiler binds it).
const TCVNExprToken* JumpTarget(const TCVNExprToken* jump) noexcept { return jump->TargetToken(); }

// The value that stands for a whole array: a reference's declaration's value.
TCVNValue& ArrayTarget(TCVNExprToken& token) {
  // An array reference gives the value of its declaration, so an assignment reaches the declared
  // array itself. Other tokens give their own value, which must exist by now: callers evaluate the
  // token first.
  if (token.TokenType() == ttARRAYREF && token.SourceToken() != nullptr &&
      token.SourceToken()->Value() != nullptr)
    return *token.SourceToken()->Value();
  return *token.Value();
}

// A cursor's INSERT, UPDATE or DELETE is a statement of the cursor's
// database: whole or not at all (a trigger of the row that fails takes the
// row's change back).
template <typename TChange>
void RunCursorChange(TCVNDatabaseManager* database, TChange change) {
  if (database == nullptr) {
    change();
    return;
  }
  // Begun before the guard exists, so a failing BeginStatement is not answered with an
  // EndStatement.
  database->BeginStatement();
  // The change's own error is the one to report, not the end's.
  TCVNFinally fail([database] { database->EndStatement(false); });
  change();
  // Dismissed before the successful end: should EndStatement(true) throw, the guard must not end
  // the same statement a second time.
  fail.Dismiss();
  database->EndStatement(true);
}

// The value a declared variable's reference forwards every store to, when
// it holds a fixed-width scalar of the reference's own type: a value of that
// same type is assigned to it without the forwarding and can raise nothing.
// nullptr for anything else, which is assigned through the reference.
TCVNValue* ScalarStorage(const TCVNExprToken& token, const TCVNValue& reference) {
  if (token.TokenType() != ttVARIABLEREF || token.SourceToken() == nullptr) return nullptr;
  TCVNValue* storage = token.SourceToken()->Value();
  if (storage == nullptr || !storage->IsContained() || storage->DataType() != reference.DataType())
    return nullptr;
  switch (storage->DataType()) {
    case CVN_TYPE_BOOLEAN:
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_FLOAT:
      return storage;
    default:
      return nullptr;
  }
}

}  // namespace

// Maps a control operator to its handler, at the operator's distance from
// CVN_FIRST_CONTROL_OPERATOR. ExecuteControl takes an empty slot for an unsupported statement, so
// a new control statement needs its line here.
void TCVNLocalExprEvaluator::FillControlTable() {
  const auto set = [this](TCVNTokenOperator op, TControlHandler handler) {
    FControlTable[op - CVN_FIRST_CONTROL_OPERATOR] = handler;
  };
  set(toABORT, &TCVNLocalExprEvaluator::ExecuteAbort);
  set(toCALL, &TCVNLocalExprEvaluator::ExecuteCallStatement);
  set(toCASE, &TCVNLocalExprEvaluator::ExecuteIf);
  set(toCOMMIT, &TCVNLocalExprEvaluator::ExecuteCommit);
  set(toEXECUTEIMMEDIATE, &TCVNLocalExprEvaluator::ExecuteImmediate);
  set(toFOR, &TCVNLocalExprEvaluator::ExecuteFor);
  set(toIF, &TCVNLocalExprEvaluator::ExecuteIf);
  // One handler is enough for the four jumps, because the operator of the node it returns tells
  // the lists and loops above which jump it is.
  for (TCVNTokenOperator op : {toITERATE, toLEAVE, toRAISE, toRETRY})
    set(op, &TCVNLocalExprEvaluator::ExecuteJump);
  set(toLOGEVENT, &TCVNLocalExprEvaluator::ExecuteLogEvent);
  set(toLOOP, &TCVNLocalExprEvaluator::ExecuteLoop);
  set(toREPEAT, &TCVNLocalExprEvaluator::ExecuteRepeat);
  set(toROLLBACK, &TCVNLocalExprEvaluator::ExecuteRollback);
  set(toSET, &TCVNLocalExprEvaluator::ExecuteSet);
  set(toSETCACHE, &TCVNLocalExprEvaluator::ExecuteSetCache);
  set(toSETLOGMSG, &TCVNLocalExprEvaluator::ExecuteSetLogMessage);
  set(toSETPROGRESS, &TCVNLocalExprEvaluator::ExecuteSetProgress);
  set(toSETSTATUSMSG, &TCVNLocalExprEvaluator::ExecuteSetStatusMessage);
  set(toSTARTTRANS, &TCVNLocalExprEvaluator::ExecuteStartTransaction);
  set(toUSEDB, &TCVNLocalExprEvaluator::ExecuteUse);
  set(toWHILE, &TCVNLocalExprEvaluator::ExecuteWhile);
  // Declared statements and cursors.
  set(toPREPARE, &TCVNLocalExprEvaluator::ExecutePrepare);
  set(toUNPREPARE, &TCVNLocalExprEvaluator::ExecuteUnprepare);
  set(toEXECUTE, &TCVNLocalExprEvaluator::ExecuteExecute);
  set(toOPEN, &TCVNLocalExprEvaluator::ExecuteOpen);
  set(toCLOSE, &TCVNLocalExprEvaluator::ExecuteClose);
  set(toFETCH, &TCVNLocalExprEvaluator::ExecuteFetch);
  set(toINSERTCURSOR, &TCVNLocalExprEvaluator::ExecuteInsertCursor);
  set(toUPDATECURSOR, &TCVNLocalExprEvaluator::ExecuteUpdateCursor);
  set(toDELETECURSOR, &TCVNLocalExprEvaluator::ExecuteDeleteCursor);
  set(toREFRESH, &TCVNLocalExprEvaluator::ExecuteRefresh);
  // toDECLARE and toRETURN stay empty: they are parts of a block.
}

// The result refers to the value inside the node and is not a copy, so it has to be used before
// that node is evaluated again or its value is popped.
TCVNValue& TCVNLocalExprEvaluator::ValueOf(TCVNExprToken& token) {
  EvaluateToken(token);
  return *token.Value();
}

// Reads the value the node already holds and evaluates nothing. NULL counts as not true: an IF
// passes over the branch, a WHILE ends, and a REPEAT goes round again.
bool TCVNLocalExprEvaluator::IsTrue(TCVNExprToken& token) {
  const TCVNValue* value = token.Value();
  return value != nullptr && !IsNullValue(*value) && BooleanOf(*value);
}

// ---- Blocks ----------------------------------------------------------------------------------------

void TCVNLocalExprEvaluator::FreeDeclaration(TCVNExprToken& declaration) noexcept {
  // Undoes one PushTokenValue of ExecuteBlock, so the calls must match the pushes one for one.
  PopTokenValue(declaration);
}

void TCVNLocalExprEvaluator::KeepResultCursor(TCVNExprToken& statement) noexcept {
  // The run's result waits for its caller; the node gets back the value of
  // the run it interrupted (a recursive call's outer run keeps its cursor).
  auto value = statement.ReleaseValue();
  PopTokenValue(statement);
  // The cast comes before the release, so a value of another type stays owned by the local pointer
  // and is destroyed on return.
  auto* result = dynamic_cast<TCVNStatementValue*>(value.get());
  if (result == nullptr) return;
  value.release();
  // The reset also destroys a result that an earlier run of the same statement left here and that
  // was not taken.
  FResultStatements[&statement].reset(result);
}

// Hands a kept result to the caller, who then owns it. A statement shared by a cursor is filed
// under its own declaration, hence the step to SourceToken. The entry is erased, so a second call
// for the same statement gives nullptr.
std::unique_ptr<TCVNStatementValue> TCVNLocalExprEvaluator::TakeResultStatement(const TCVNExprToken* token) {
  const TCVNExprToken* statement =
      token != nullptr && token->SourceToken() != nullptr ? token->SourceToken() : token;
  auto found = FResultStatements.find(statement);
  if (found == FResultStatements.end()) return nullptr;
  std::unique_ptr<TCVNStatementValue> result = std::move(found->second);
  FResultStatements.erase(found);
  return result;
}

// Pushes the declared names, runs the body, then the FINALLY or EXCEPTION clause. The result is
// nullptr when the block came to its end, or the jump node that still has to find its target
// further out.
TCVNExprToken* TCVNLocalExprEvaluator::ExecuteBlock(TCVNExprToken& block) {
  // Every name pushed at entry is popped at exit, in reverse order, by
  // whatever way the block is left.
  std::vector<TCVNExprToken*> declared;
  std::vector<TCVNExprToken*> resultCursors;  // statements of WITH RETURN cursors
  // Set up before the first push, so an error in a later declaration still pops the names pushed
  // so far. It also runs after the handler clause, which can therefore still use the block's
  // variables.
  const TCVNFinally freeDeclarations([this, &declared, &resultCursors] {
    for (auto name = declared.rbegin(); name != declared.rend(); ++name) {
      const bool result = std::find(resultCursors.begin(), resultCursors.end(), *name) != resultCursors.end();
      if (result)
        KeepResultCursor(**name);
      else
        FreeDeclaration(**name);
    }
  });

  if (TCVNExprToken* declarations = block.Argument(CVN_BLOCK_DECLARATIONS)) {
    for (int32_t d = 0; d < declarations->NumArguments(); ++d) {
      TCVNExprToken* declare = declarations->Argument(d);
      TCVNExprToken* names = declare != nullptr ? declare->Argument(CVN_DECLARE_NAMES) : nullptr;
      if (names == nullptr) continue;
      // The array size first (the array values read it), then the default once.
      if (TCVNExprToken* size = declare->Argument(CVN_DECLARE_ARRAYSIZE)) EvaluateToken(*size);
      TCVNExprToken* defaultValue = declare->Argument(CVN_DECLARE_DEFAULT);
      if (defaultValue != nullptr) EvaluateToken(*defaultValue);
      for (int32_t n = 0; n < names->NumArguments(); ++n) {
        TCVNExprToken* name = names->Argument(n);
        if (name == nullptr) continue;
        // The name is recorded directly after its push, before anything below can throw, so that
        // the guard knows about it.
        PushTokenValue(*name);
        declared.push_back(name);
        const TCVNTokenType kind = name->TokenType();
        // This is the object that StatementOf later finds through the declaration when PREPARE or
        // EXECUTE names the statement.
        if (kind == ttSTATEMENT) name->SetValue(std::make_unique<TCVNStatementValue>(CharacterSet(), *name));
        // A cursor name keeps no value of its own, so the push made above is undone. It leaves the
        // declared list as well, or the guard would pop the name a second time at exit.
        if (kind == ttCURSOR) {
          // The cursor's statement is its own node, which PREPARE names.
          declared.pop_back();
          PopTokenValue(*name);
          TCVNExprToken* statement = name->Argument(CVN_CURSORDECL_STATEMENT);
          if (statement == nullptr) continue;
          // The shared statement was pushed under its own declaration. Pushing it again here would
          // put a second value over the one that PREPARE fills.
          if (TCVNExprToken* shared = statement->SourceToken()) {
            // A statement of this block declared before: its value is the
            // cursor's (OPEN sets its sensitivity), kept with it for a result.
            if (name->Argument(CVN_CURSORDECL_RETURN) != nullptr) resultCursors.push_back(shared);
            continue;
          }
          PushTokenValue(*statement);
          declared.push_back(statement);
          auto value = std::make_unique<TCVNStatementValue>(CharacterSet(), *statement);
          value->SetWantLiveResult(name->TokenID() != 2);  // INSENSITIVE asks for a copy
          statement->SetValue(std::move(value));
          if (name->Argument(CVN_CURSORDECL_RETURN) != nullptr) resultCursors.push_back(statement);
        }
        // Statements and cursors have their values by now; only variables and arrays go on to a
        // starting value.
        if (kind != ttVARIABLE && kind != ttARRAY) continue;
        EvaluateToken(*name);
        // With a default, all names of the declaration receive the same evaluated value. Without
        // one a variable starts as NULL, while an array stays as its evaluation made it.
        if (defaultValue != nullptr)
          name->Value()->Assign(*defaultValue->Value());
        else if (kind == ttVARIABLE)
          name->Value()->SetNull(true);
      }
    }
  }

  TCVNExprToken* handler = block.Argument(CVN_BLOCK_HANDLER);
  // The clause has a single TokenID, so a block has either FINALLY or EXCEPTION and not both. To
  // combine them, one block is nested in another.
  const bool hasFinally = handler != nullptr && handler->TokenID() == CVN_BLOCKHANDLER_FINALLY;
  const bool hasException = handler != nullptr && handler->TokenID() == CVN_BLOCKHANDLER_EXCEPTION;
  // The declarations above lie outside this try, so an error in a default or an array size goes to
  // the enclosing block and not to this block's own clause.
  try {
    if (!hasFinally) return RunBlockBody(block);
    TCVNExprToken* result = nullptr;
    bool reRaise = false;
    try {
      result = RunBlockBody(block);
    } catch (...) {
      // A jump out of the clause is dropped here, because the error goes on in its place. An error
      // raised by the clause itself replaces the first one.
      ExecuteStatementList(*handler, reRaise);  // the error still continues
      throw;
    }
    TCVNExprToken* finallyResult = ExecuteStatementList(*handler, reRaise);
    // After a body without error, a plain RAISE in FINALLY can only mean the error of an EXCEPTION
    // clause further out, which is raised again here.
    if (reRaise) RaiseCurrentException();
    // A jump out of the FINALLY clause wins; otherwise the body's jump (a
    // LEAVE of an outer loop) is not lost.
    return finallyResult != nullptr ? finallyResult : result;
  } catch (const ECVNException& error) {
    // This catch takes ECVNException alone. Other types, such as the std::logic_error of an
    // internal fault, pass through without reaching the EXCEPTION clause.
    if (!hasException) throw;
    return RunExceptionClause(*handler, error);
  }
}

// Runs the statements and then, if no jump is under way, the RETURN clause. The result is the jump
// to pass on, or nullptr when the body is finished.
TCVNExprToken* TCVNLocalExprEvaluator::RunBlockBody(TCVNExprToken& block) {
  TCVNExprToken* result = nullptr;
  bool reRaise = false;
  if (TCVNExprToken* statements = block.Argument(CVN_BLOCK_STATEMENTS))
    result = ExecuteStatementList(*statements, reRaise);
  if (reRaise) RaiseCurrentException();
  TCVNExprToken* returnNode = block.Argument(CVN_BLOCK_RETURN);
  // A pending jump wins over the RETURN clause, whose expression is then not evaluated at all.
  if (result != nullptr || returnNode == nullptr || returnNode->Argument(CVN_RETURN_VALUE) == nullptr)
    return result;
  TCVNValue& value = ValueOf(*returnNode->Argument(CVN_RETURN_VALUE));
  // Climbs to the nearest enclosing function, procedure or script. The break after it keeps the
  // value from reaching a routine further out, even when this one has no result parameter.
  for (TCVNExprToken* routine = block.UpperToken(); routine != nullptr; routine = routine->UpperToken()) {
    const TCVNTokenType kind = routine->TokenType();
    if (kind != ttFUNCTION && kind != ttPROCEDURE && kind != ttSCRIPT) continue;
    TCVNExprToken* resultClause = routine->Argument(CVN_ROUTINE_RESULT);
    TCVNExprToken* resultParam = resultClause != nullptr ? resultClause->Argument(CVN_RESULT_PARAM) : nullptr;
    if (resultParam != nullptr) {
      // Value() is dereferenced on the next line, so the parameter is initialised before the
      // assignment.
      InitializeTokenValue(*resultParam);
      resultParam->Value()->Assign(value);
    }
    break;
  }
  // The returned value now sits in the result parameter. It is not a jump, so the callers see a
  // block that ended normally.
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::RunExceptionClause(TCVNExprToken& clause, const ECVNException& error) {
  // The handled error is kept as a copy while the clause runs, and the
  // error handled around it (an enclosing clause's) comes back after.
  TCVNEvaluatorContext& context = *FContext;
  // Say a clause handles error A and runs a block whose own clause handles error B. When the inner
  // clause is done, A is current again, and a plain RAISE in the outer clause raises A and not B.
  std::optional<TCVNHandledError> outer = context.CurException;
  context.CurException =
      TCVNHandledError{error.ErrorCode(), error.ErrorMsg(), error.ErrorLine(), error.ErrorColumn()};
  const TCVNFinally restore([&context, &outer] { context.CurException = std::move(outer); });
  bool reRaise = false;
  TCVNExprToken* result = ExecuteStatementList(clause, reRaise);
  // Runs while this clause's error is still current. The new exception is built from it before the
  // guard puts the outer error back.
  if (reRaise) RaiseCurrentException();
  return result;
}

// Throws a new ECVNException made from the kept code, message and position. The logic_error marks
// a broken rule inside the evaluator: reRaise is set only where a handled error exists.
void TCVNLocalExprEvaluator::RaiseCurrentException() {
  const std::optional<TCVNHandledError>& error = FContext->CurException;
  if (!error) throw std::logic_error("RaiseCurrentException without a handled error");
  throw ECVNException(error->ErrorCode, error->ErrorMsg, error->ErrorLine, error->ErrorColumn);
}

// Runs the statements in order until one gives a jump. A RAISE ends here, as an exception or as
// reRaise, so loops do not have to deal with it. When reRaise comes back true, the caller must
// call RaiseCurrentException.
TCVNExprToken* TCVNLocalExprEvaluator::ExecuteStatementList(TCVNExprToken& list, bool& reRaise) {
  reRaise = false;
  // The list hangs under its block, which is the node a jump names as its target when it means
  // this block.
  const TCVNExprToken* owner = list.UpperToken();
  for (int32_t i = 0; i < list.NumArguments(); ++i) {
    TCVNExprToken* statement = list.Argument(i);
    if (statement == nullptr) continue;
    TCVNExprToken* result =
        statement->TokenType() == ttBLOCK ? ExecuteBlock(*statement) : ExecuteControl(*statement);
    // A stop is looked at before the jump, so a stopped run neither raises a pending RAISE nor
    // starts the next statement.
    if (Stopped()) return result;
    if (result == nullptr) continue;
    if (result->TokenType() == ttCONTROL && result->TokenOperator() == toRAISE) {
      TCVNExprToken* code = result->Argument(CVN_RAISE_CODE);
      TCVNExprToken* message = result->Argument(CVN_RAISE_MESSAGE);
      // Both parts are needed for a new error. With either missing, the statement counts as a
      // plain RAISE.
      if (code != nullptr && message != nullptr) {
        const int32_t errorCode = ValueOf(*code).AsInteger();
        throw ECVNException(errorCode, ValueOf(*message).AsString());
      }
      // The error is not thrown here but reported through reRaise, and the caller throws it.
      if (FContext->CurException) {
        reRaise = true;
        return result;
      }
      // Nothing to raise again: a plain RAISE is an error, not a quiet end.
      RaiseStatementError(
          CVN_ERROR_STATEMENT, result->Line(), result->Col(),
          u"A RAISE without an error code can only raise again the error of an EXCEPTION clause");
    }
    // A jump aimed at this block is used up here: the rest of the list is skipped and the callers
    // above see no jump. RETRY also leaves its mark in the context. A jump with another target is
    // handed on unchanged.
    if (JumpTarget(result) == owner) {
      if (result->TokenOperator() == toRETRY) FContext->RetryAfterException = true;
      return nullptr;
    }
    return result;
  }
  return nullptr;
}

// Finds the handler and runs it between notifications: one before the statement and, if it throws,
// another with the error.
TCVNExprToken* TCVNLocalExprEvaluator::ExecuteControl(TCVNExprToken& statement) {
  const TCVNTokenOperator op = statement.TokenOperator();
  TControlHandler handler = nullptr;
  // The range test comes before the subtraction, so the index stays inside the table. What fails
  // it ends in ExecuteUnsupported.
  if (statement.TokenType() == ttCONTROL && op >= CVN_FIRST_CONTROL_OPERATOR &&
      op <= CVN_LAST_CONTROL_OPERATOR)
    handler = FControlTable[op - CVN_FIRST_CONTROL_OPERATOR];
  if (handler == nullptr) handler = &TCVNLocalExprEvaluator::ExecuteUnsupported;
  // CASE, IF and WHILE notify per condition.
  if (op == toCASE || op == toIF || op == toWHILE) return (this->*handler)(statement);
  DoNotification(statement, nullptr);
  // The notification may have stopped the run; the statement is then not started.
  if (Stopped()) return nullptr;
  try {
    return (this->*handler)(statement);
  } catch (const std::exception& error) {
    // An error that leaves the body of a LOOP is notified for the failing statement first and then
    // again for the LOOP, since both pass through here.
    DoNotification(statement, &error);
    throw;
  }
}

// The result false can also mean that the run was stopped. A caller for which false does not
// simply mean the end has to ask Stopped() too.
bool TCVNLocalExprEvaluator::EvaluateCondition(TCVNExprToken& condition) {
  DoNotification(condition, nullptr);
  if (Stopped()) return false;
  try {
    EvaluateToken(condition);
  } catch (const std::exception& error) {
    DoNotification(condition, &error);
    throw;
  }
  return IsTrue(condition);
}

// ---- Conditions and loops ----------------------------------------------------------------------------

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteIf(TCVNExprToken& token) {
  TCVNExprToken* options = token.Argument(CVN_CONDITIONAL_OPTIONS);
  TCVNExprToken* results = token.Argument(CVN_CONDITIONAL_RESULTS);
  if (options == nullptr || results == nullptr) return nullptr;
  // Conditions and branches are matched by index, and a null condition counts as met, like an
  // ELSE. With the conditions a and null, a false a leads to results[1]. If nothing is met, the
  // statement does nothing.
  for (int32_t i = 0; i < options->NumArguments(); ++i) {
    if (TCVNExprToken* condition = options->Argument(i)) {
      const bool holds = EvaluateCondition(*condition);
      // Without this test a stop, which makes the condition false, would go on to evaluate the
      // next condition.
      if (Stopped()) return nullptr;
      if (!holds) continue;
    }
    TCVNExprToken* branch = results->Argument(i);
    // At most one branch runs. Its jump is passed up unchanged, because the conditional is not
    // treated as a jump target here.
    return branch != nullptr ? ExecuteBlock(*branch) : nullptr;
  }
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteLoop(TCVNExprToken& token) {
  TCVNExprToken* body = token.Argument(CVN_LOOP_BLOCK);
  if (body == nullptr) return nullptr;
  // There is no condition, so the way out is a jump, a stop or an exception.
  for (;;) {
    // Every turn may be the session's stop (ECVNAbortException).
    FServices.CheckStatementStop();
    TCVNExprToken* result = ExecuteBlock(*body);
    if (Stopped()) return result;
    if (result == nullptr) continue;
    // Targets are compared as nodes, so nested loops of the same kind are told apart. A LEAVE of
    // an outer loop is returned and ends this one on its way up.
    if (JumpTarget(result) != &token) return result;
    // LEAVE ends the loop; another jump aimed at this loop, such as ITERATE, just starts the next
    // turn.
    if (result->TokenOperator() == toLEAVE) return nullptr;
  }
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteWhile(TCVNExprToken& token) {
  TCVNExprToken* condition = token.Argument(CVN_WHILE_CONDITION);
  TCVNExprToken* body = token.Argument(CVN_WHILE_BLOCK);
  if (condition == nullptr || body == nullptr) return nullptr;
  // A stop during the condition yields false, which ends the loop without a test of its own. An
  // ITERATE comes back to this line, so the condition is tested again before the next turn.
  while (EvaluateCondition(*condition)) {
    FServices.CheckStatementStop();
    TCVNExprToken* result = ExecuteBlock(*body);
    if (Stopped()) return result;
    if (result == nullptr) continue;
    if (JumpTarget(result) != &token) return result;
    if (result->TokenOperator() == toLEAVE) return nullptr;
  }
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteRepeat(TCVNExprToken& token) {
  TCVNExprToken* body = token.Argument(CVN_REPEAT_BLOCK);
  TCVNExprToken* condition = token.Argument(CVN_REPEAT_CONDITION);
  if (body == nullptr || condition == nullptr) return nullptr;
  for (;;) {
    FServices.CheckStatementStop();
    TCVNExprToken* result = ExecuteBlock(*body);
    if (Stopped()) return result;
    // An ITERATE of this loop falls through to the condition below, so it skips the rest of the
    // body but not the test that may end the loop.
    if (result != nullptr) {
      if (JumpTarget(result) != &token) return result;
      if (result->TokenOperator() == toLEAVE) return nullptr;
    }
    // The condition says when to end, the reverse of WHILE. Stopped() is asked as well because a
    // stop gives false, which would otherwise start another turn.
    if (EvaluateCondition(*condition) || Stopped()) return nullptr;
  }
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteJump(TCVNExprToken& token) { return &token; }

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteAbort(TCVNExprToken&) {
  // A flag and not an exception, so an ABORT does not set off an EXCEPTION clause.
  FContext->Aborted = true;
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteFor(TCVNExprToken&) { return nullptr; }

// ---- Assignments ---------------------------------------------------------------------------------

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteSet(TCVNExprToken& token) {
  // The pairs are worked through one after the other, each assigned before the next is evaluated.
  // In SET a = 1, b = a the second pair reads the a that the first has just set.
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    TCVNExprToken* pair = token.Argument(i);
    if (pair == nullptr || pair->LeftToken() == nullptr || pair->RightToken() == nullptr) continue;
    TCVNExprToken& target = *pair->LeftToken();
    TCVNExprToken& source = *pair->RightToken();
    // Both sides are evaluated before ArrayTarget dereferences their values.
    EvaluateToken(target);
    EvaluateToken(source);
    TCVNValue& to = ArrayTarget(target);
    const TCVNValue& from = ArrayTarget(source);
    // The short way for equal scalar types: an INTEGER variable set from an INTEGER value is
    // stored directly. With a SMALLINT source the types differ, and the assignment goes through
    // the reference below, which converts.
    if (TCVNValue* storage = ScalarStorage(target, to)) {
      const TCVNValue& fromStorage = ReadStorage(from);
      if (fromStorage.IsContained() && fromStorage.DataType() == storage->DataType()) {
        storage->Assign(fromStorage);
        continue;
      }
    }
    to.Assign(from);
  }
  return nullptr;
}

// ---- Transactions, messages, settings and USE ----------------------------------------------------------

namespace {

// Turns a missing database into an error at the statement's own position, so callers can use the
// reference without a test.
TCVNDatabaseManager& RequireDatabase(TCVNEvaluatorContext& context, const TCVNExprToken& token) {
  TCVNDatabaseManager* database = context.CurrentDatabaseManager();
  if (database == nullptr)
    RaiseStatementError(CVN_ERROR_STATEMENT, token.Line(), token.Col(), u"No database is open");
  return *database;
}

}  // namespace

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteStartTransaction(TCVNExprToken& token) {
  std::vector<std::u16string> tables;
  if (TCVNExprToken* names = token.Argument(CVN_STARTTRANS_TABLES)) {
    // The table names are expressions and are evaluated. Without a list, the vector goes to
    // StartTransaction empty.
    for (int32_t i = 0; i < names->NumArguments(); ++i) {
      if (TCVNExprToken* name = names->Argument(i)) tables.push_back(ValueOf(*name).AsString());
    }
  }
  // Stays -1 when the statement gives no timeout, which keeps that case apart from an explicit 0.
  int32_t timeout = -1;
  if (TCVNExprToken* timeoutNode = token.Argument(CVN_STARTTRANS_TIMEOUT))
    timeout = ValueOf(*timeoutNode).AsInteger();
  RequireDatabase(*FContext, token).StartTransaction(tables, timeout);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteCommit(TCVNExprToken& token) {
  // The first argument is true unless the statement has its NOFLUSH part.
  RequireDatabase(*FContext, token).Commit(token.Argument(CVN_COMMIT_NOFLUSH) == nullptr, false);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteRollback(TCVNExprToken& token) {
  RequireDatabase(*FContext, token).Rollback();
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteLogEvent(TCVNExprToken& token) {
  // A failure, be it in the message expression or in the logging, is itself logged and then still
  // raised to the statement's block.
  try {
    TCVNExprToken* message = token.Argument(CVN_SETCACHE_VALUE);
    const std::u16string text = message != nullptr ? ValueOf(*message).AsString() : std::u16string();
    FServices.LogEvent(token.TokenID(), CVN_FUNCTION_LOGGED_EVENT, 0, text);
  } catch (const std::exception& error) {
    FServices.LogException(error, CVN_FUNCTION_LOGGED_EVENT);
    throw;
  }
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteSetLogMessage(TCVNExprToken& token) {
  TCVNExprToken* message = token.Argument(CVN_SETCACHE_VALUE);
  // The expression is evaluated even if no handler is set, so its errors do not depend on who is
  // listening. A missing message gives empty text.
  const std::u16string text = message != nullptr ? ValueOf(*message).AsString() : std::u16string();
  if (FContext->OnLogMessage) FContext->OnLogMessage(text);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteSetStatusMessage(TCVNExprToken& token) {
  TCVNExprToken* message = token.Argument(CVN_SETCACHE_VALUE);
  const std::u16string text = message != nullptr ? ValueOf(*message).AsString() : std::u16string();
  if (FContext->OnStatusMessage) FContext->OnStatusMessage(text, true);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteSetProgress(TCVNExprToken& token) {
  TCVNExprToken* percent = token.Argument(CVN_SETCACHE_VALUE);
  const int32_t percentDone = percent != nullptr ? ValueOf(*percent).AsInteger() : 0;
  if (FContext->OnProgress) {
    // Starts as true, so a handler that leaves it alone lets the run go on; setting it to false
    // aborts the run through the same flag as ABORT.
    bool continueWork = true;
    FContext->OnProgress(percentDone, continueWork);
    FContext->Aborted = !continueWork;
  }
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteSetCache(TCVNExprToken& token) {
  TCVNExprToken* size = token.Argument(CVN_SETCACHE_VALUE);
  const int32_t value = size != nullptr ? ValueOf(*size).AsInteger() : 0;
  // The TokenID tells the two forms of the statement apart; whatever is not the procedure form
  // sets the statement cache.
  if (token.TokenID() == CVN_OBJECT_PROCEDURE)
    FServices.SetProcedureCacheSize(value);
  else
    FServices.SetStatementCacheSize(value);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteUse(TCVNExprToken& token) {
  TCVNEvaluatorContext& context = *FContext;
  // The reset comes first, so a USE without a name does just that. With a name, the comparison
  // below is made against the database that the reset left current, and if the names match,
  // ignoring case, nothing is opened.
  context.ResetCurrentDatabaseManager();
  const TCVNExprToken* name = token.Argument(CVN_USE_DATABASE);
  if (name == nullptr) return nullptr;
  const std::u16string& databaseName = name->Name();
  TCVNDatabaseManager* current = context.CurrentDatabaseManager();
  if (current != nullptr && SameTextIgnoreCase(FServices.DatabaseName(*current), databaseName))
    return nullptr;
  context.SetCurrentDatabaseManager(FServices.OpenDatabase(databaseName));
  return nullptr;
}

// ---- Dynamic SQL -------------------------------------------------------------------------------------

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteImmediate(TCVNExprToken& token) {
  TCVNExprToken* textNode = token.Argument(CVN_EXECIMMEDIATE_TEXT);
  if (textNode == nullptr) return nullptr;
  // The position of the SQL text is found first, since it goes both to the preparation and into
  // the errors raised further down.
  const TCVNExprToken* positioned = FirstPositioned(textNode);
  const int32_t line = positioned != nullptr ? positioned->Line() : token.Line();
  const int32_t column = positioned != nullptr ? positioned->Col() : token.Col();
  const std::u16string text = ValueOf(*textNode).AsString();
  TCVNExprToken* usingList = token.Argument(CVN_EXECIMMEDIATE_USING);
  // The USING values are evaluated before the statement is prepared, so an error in them leaves no
  // statement manager to give back.
  if (usingList != nullptr) EvaluateArguments(*usingList);
  TCVNDatabaseManager& database = RequireDatabase(*FContext, token);
  // Errors of the preparation itself carry their own positions.
  TCVNStatementManager* manager = database.PrepareStatement(text, line, column);
  // Gives the manager back on every way out, including the errors raised below. It swallows what
  // FreeStatementManager throws, because an exception that leaves a destructor during unwinding
  // ends the program.
  struct THandBack {
    TCVNDatabaseManager& Database;
    TCVNStatementManager*& Manager;
    ~THandBack() {
      try {
        if (Manager != nullptr) Database.FreeStatementManager(Manager);
      } catch (...) {  // the statement's own error is the one to report
      }
    }
  } handBack{database, manager};
  try {
    // Values go in before the run and come back after it, so the USING variables receive what the
    // statement put into its parameters. If Execute throws, nothing is copied back.
    if (usingList != nullptr) CopyInputParams(*usingList, manager->ParamValues());
    TCVNCursor* cursor = manager->Execute();
    if (usingList != nullptr) CopyOutputParams(*usingList, manager->ParamValues());
    if (cursor != nullptr) {
      // EXECUTE IMMEDIATE has no use for a result set. The cursor is taken off the database's list
      // before it is deleted, so the list does not keep a dangling pointer.
      database.Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  } catch (const ECVNException& error) {
    // The error keeps its code but takes the position of the SQL text in the calling statement,
    // with the inner message as its reason.
    RaiseStatementError(error.ErrorCode(), line, column, error.ErrorMsg());
  } catch (const ECVNAbortException&) {
    throw;  // a stop stays a stop: no EXCEPTION clause may take it for an error
  } catch (const std::exception& error) {
    // Other exceptions become an ECVNException too, the type that an EXCEPTION clause can handle.
    RaiseStatementError(CVN_ERROR_STATEMENT, line, column, Utf8ToUtf16(error.what()));
  }
  return nullptr;
}

// Finds the statement object that ExecuteBlock gave to the declaration. A reference without a
// declaration, or one whose value is not a statement object, ends in the error for an unprepared
// statement, so callers get a usable reference.
TCVNStatementValue& TCVNLocalExprEvaluator::StatementOf(TCVNExprToken& reference) {
  TCVNExprToken* declaration =
      reference.SourceToken() != nullptr ? reference.SourceToken() : reference.TargetToken();
  auto* statement =
      declaration != nullptr ? dynamic_cast<TCVNStatementValue*>(declaration->Value()) : nullptr;
  if (statement == nullptr)
    RaiseStatementError(CVN_ERROR_STATEMENT, reference.Line(), reference.Col(),
                        FormatError(TCVNErrorTemplate::UnpreparedStatement, {reference.Name()}));
  return *statement;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecutePrepare(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_PREPARE_STATEMENT);
  TCVNExprToken* textNode = token.Argument(CVN_PREPARE_TEXT);
  if (reference == nullptr || textNode == nullptr) return nullptr;
  const TCVNExprToken* positioned = FirstPositioned(textNode);
  const std::u16string text = ValueOf(*textNode).AsString();
  // The text's own position is passed along, or that of the PREPARE statement when no node of the
  // text has one.
  StatementOf(*reference)
      .Prepare(RequireDatabase(*FContext, token), text,
               positioned != nullptr ? positioned->Line() : token.Line(),
               positioned != nullptr ? positioned->Col() : token.Col());
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteUnprepare(TCVNExprToken& token) {
  if (TCVNExprToken* reference = token.Argument(CVN_UNPREPARE_STATEMENT)) StatementOf(*reference).UnPrepare();
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteExecute(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_EXECUTE_STATEMENT);
  if (reference == nullptr) return nullptr;
  TCVNExprToken* usingList = token.Argument(CVN_EXECUTE_USING);
  // An empty USING list is treated like none, so Execute receives either nullptr or a list with
  // entries whose values are ready.
  if (usingList != nullptr && usingList->NumArguments() == 0) usingList = nullptr;
  if (usingList != nullptr) EvaluateArguments(*usingList);
  StatementOf(*reference).Execute(*this, usingList, reference->Line(), reference->Col());
  return nullptr;
}

void TCVNLocalExprEvaluator::EvaluateStatementFunction(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(0);
  if (reference == nullptr) return;
  TCVNStatementValue& statement = StatementOf(*reference);
  // The statement manager is dereferenced below, so an unprepared statement has to raise its error
  // here.
  if (!statement.Prepared()) statement.RaiseUnpreparedError(token.Line(), token.Col());
  // ROWSAFFECTED gives the number of affected rows; any other operator that arrives here gives the
  // statement's result flag.
  if (token.TokenOperator() == toROWSAFFECTED)
    token.Value()->SetAsInteger(statement.StatementManager()->AffectedRowCount());
  else
    token.Value()->SetAsBoolean(statement.StatementManager()->StmtResult());
}

// ---- Cursors -----------------------------------------------------------------------------------------

TCVNStatementValue& TCVNLocalExprEvaluator::CursorStatementOf(TCVNExprToken& reference) {
  // Goes from the reference to the cursor's declaration, then to its statement node and that
  // node's value. ExecuteBlock sets this value when it meets the declaration, so a missing one is
  // an internal fault and not an error for an EXCEPTION clause.
  TCVNExprToken* declaration = reference.SourceToken();
  TCVNExprToken* statement =
      declaration != nullptr ? declaration->Argument(CVN_CURSORDECL_STATEMENT) : nullptr;
  // A cursor for a statement declared before it runs that statement.
  if (statement != nullptr && statement->SourceToken() != nullptr) statement = statement->SourceToken();
  auto* value = statement != nullptr ? dynamic_cast<TCVNStatementValue*>(statement->Value()) : nullptr;
  if (value == nullptr) throw std::logic_error("A cursor reference without its declared statement");
  return *value;
}

namespace {

// The name comes from the cursor reference but the position from the statement that uses it.
[[noreturn]] void RaiseCursorError(const TCVNExprToken& reference, const TCVNExprToken& statement,
                                   std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::CursorAt,
                      {reference.Name(), IntToStr16(statement.Line()), IntToStr16(statement.Col()), reason},
                      statement.Line(), statement.Col());
}

}  // namespace

void TCVNLocalExprEvaluator::EvaluateCursorFunction(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(0);
  if (reference == nullptr) return;
  TCVNStatementValue& statement = CursorStatementOf(*reference);
  // The test stands before the switch, so on a closed cursor even the column functions raise the
  // error.
  if (!statement.CursorOpen())
    RaiseCursorError(*reference, token, ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor));
  TCVNCursor& cursor = *statement.ResultCursor();
  TCVNValue& value = *token.Value();
  switch (token.TokenOperator()) {
    case toBOF:
      value.SetAsBoolean(cursor.IsBOF());
      break;
    case toEOF:
      value.SetAsBoolean(cursor.IsEOF());
      break;
    case toCOLCOUNT:
      value.SetAsInteger(cursor.CursorColumns().Count());
      break;
    case toCOLNAME: {
      TCVNExprToken* numberNode = token.Argument(1);
      const int32_t number = numberNode != nullptr ? ValueOf(*numberNode).AsInteger() : 0;
      // Column numbers start at 1 in SQL and at 0 in the cursor. With three columns, 1 gives the
      // name of column 0, while 0 and 4 give empty text and no error. A missing number counts as
      // 0.
      if (number < 1 || number > cursor.CursorColumns().Count())
        value.SetAsString(u"");
      else
        value.SetAsString(cursor.CursorColumns().GetCursorColumn(number - 1).Name());
      break;
    }
    case toROWCOUNT:
      value.SetAsInteger(cursor.RowCount());
      break;
    case toSENSITIVE:
      // Reports what the statement actually got, not what the declaration asked for through
      // SetWantLiveResult.
      value.SetAsBoolean(statement.StatementManager()->LiveResult());
      break;
    default:
      break;
  }
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteOpen(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR);
  if (reference == nullptr) return nullptr;
  TCVNExprToken* usingList = token.Argument(CVN_OPEN_USING);
  if (usingList != nullptr && usingList->NumArguments() == 0) usingList = nullptr;
  // The USING values are ready before the cursor is opened, as OpenCursor receives the list with
  // its values.
  if (usingList != nullptr) EvaluateArguments(*usingList);
  TCVNStatementValue& statement = CursorStatementOf(*reference);
  // The statement may be another cursor's too: the sensitivity is this one's.
  if (const TCVNExprToken* declaration = reference->SourceToken())
    statement.SetWantLiveResult(declaration->TokenID() != 2);  // INSENSITIVE asks for a copy
  statement.OpenCursor(*this, usingList, reference->Line(), reference->Col());
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteClose(TCVNExprToken& token) {
  if (TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR))
    CursorStatementOf(*reference).CloseCursor();
  return nullptr;
}

// Moves the cursor, reads the row it then stands on into the statement's result row, and assigns
// that row's columns to the targets.
TCVNExprToken* TCVNLocalExprEvaluator::ExecuteFetch(TCVNExprToken& token) {
  TCVNExprToken* direction = token.Argument(CVN_FETCH_DIRECTION);
  TCVNExprToken* reference = token.Argument(CVN_FETCH_CURSOR);
  TCVNExprToken* pairs = token.Argument(CVN_FETCH_PAIRS);
  if (reference == nullptr) return nullptr;
  TCVNStatementValue& statement = CursorStatementOf(*reference);
  if (!statement.CursorOpen())
    RaiseCursorError(*reference, token, ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor));
  TCVNCursor& cursor = *statement.ResultCursor();
  // Dereferences direction without a test, so it may only be called in cases that a direction node
  // selects. A missing position counts as 0.
  const auto count = [&]() {
    TCVNExprToken* position = direction->Argument(CVN_FETCHDIRECTION_POSITION);
    return position != nullptr ? ValueOf(*position).AsInteger() : 0;
  };
  // Without a direction the cursor is not moved, and the row it stands on is read again.
  switch (direction != nullptr ? direction->TokenID() : CVN_FETCH_NONE) {
    case CVN_FETCH_NEXT:
      cursor.Next();
      break;
    case CVN_FETCH_PRIOR:
      cursor.Prior();
      break;
    case CVN_FETCH_FIRST:
      cursor.First();
      break;
    case CVN_FETCH_LAST:
      cursor.Last();
      break;
    case CVN_FETCH_ABSOLUTE:
      cursor.SetToSequenceNumber(count());
      break;
    case CVN_FETCH_RELATIVE: {
      const int32_t moves = count();
      // The sign picks the loop: with 3 this one calls Next three times and the one below does
      // nothing, with -2 only the one below runs and calls Prior twice, and with 0 neither does.
      // Both stop early at the end of the rows in their direction.
      for (int32_t i = 0; i < moves && !cursor.EoF(); ++i) cursor.Next();
      for (int32_t i = 0; i > moves && !cursor.BoF(); --i) cursor.Prior();
      break;
    }
    default:
      break;
  }
  TCVNCursorRow& row = *statement.ResultRow();
  // Read even when there are no targets, so that the result row follows the cursor.
  cursor.GetCurrentRow(row, false);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TCVNExprToken* pair = pairs->Argument(i);
    TCVNExprToken* target = pair != nullptr ? pair->RightToken() : nullptr;
    if (target == nullptr)
      RaiseCursorError(*reference, token,
                       FormatError(TCVNErrorTemplate::ReasonCursorColumnCount, {std::u16string(u"FETCH")}));
    EvaluateToken(*target);
    // A pair without a column name goes by its place in the list, so the first takes cursor column
    // 0.
    ArrayTarget(*target).Assign(CursorRowValue(statement, pair->LeftToken(), i, *reference, token, u"FETCH"));
  }
  return nullptr;
}

// The common checks before a cursor is changed or refreshed. UPDATE and DELETE ask for an active
// row; INSERT and REFRESH need just an open cursor.
TCVNStatementValue& TCVNLocalExprEvaluator::OpenCursorOf(TCVNExprToken& reference, TCVNExprToken& statement,
                                                         bool needActiveRow) {
  TCVNStatementValue& value = CursorStatementOf(reference);
  if (!value.CursorOpen())
    RaiseCursorError(reference, statement, ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor));
  // A row number of 0 stands for no active row.
  if (needActiveRow && value.ResultCursor()->RowNumber() == 0)
    RaiseCursorError(reference, statement, ErrorTemplateText(TCVNErrorTemplate::ReasonNoActiveRow));
  return value;
}

// The row value of the cursor column named by the pair's left node (its
// text), or of cursor column index when the pair names none.
TCVNValue& TCVNLocalExprEvaluator::CursorRowValue(TCVNStatementValue& statement, TCVNExprToken* nameNode,
                                                  int32_t index, TCVNExprToken& reference,
                                                  TCVNExprToken& token, std::u16string_view statementName) {
  TCVNCursorColumns& columns = statement.ResultCursor()->CursorColumns();
  if (nameNode != nullptr) {
    const std::u16string name = ValueOf(*nameNode).AsString();
    // From here -1 means not found yet, and a name overrides the position that was passed in. The
    // search stops at the first match, so of two columns with the same name the earlier one is
    // taken.
    index = -1;
    for (int32_t c = 0; c < columns.Count() && index < 0; ++c) {
      if (SameTextIgnoreCase(columns.GetCursorColumn(c).Name(), name)) index = c;
    }
    if (index < 0) throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", name});
  }
  // Catches a list longer than the cursor has columns: with two columns, a third unnamed pair has
  // index 2 and raises the error.
  if (index >= columns.Count())
    RaiseCursorError(
        reference, token,
        FormatError(TCVNErrorTemplate::ReasonCursorColumnCount, {std::u16string(statementName)}));
  // The row's values are ordered by the position of the source column, not by the cursor's own
  // column order. If cursor column 0 comes from the source column at position 4, its value is item
  // 4.
  const TCVNColumn* source = columns.GetCursorColumn(index).SourceColumn();
  return *statement.ResultRow()->Values().Items(source->Position());
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteInsertCursor(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR);
  if (reference == nullptr) return nullptr;
  TCVNStatementValue& statement = OpenCursorOf(*reference, token, false);
  TCVNCursorRow& row = *statement.ResultRow();
  // The same row object serves FETCH, so it is cleared first; otherwise columns not given here
  // would be inserted with the values of the row last read.
  row.Values().Clear();
  TCVNExprToken* pairs = token.Argument(CVN_CURSORCHANGE_PAIRS);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TCVNExprToken* pair = pairs->Argument(i);
    TCVNExprToken* valueNode = pair != nullptr ? pair->RightToken() : nullptr;
    if (valueNode == nullptr)
      RaiseCursorError(*reference, token,
                       FormatError(TCVNErrorTemplate::ReasonCursorColumnCount, {std::u16string(u"INSERT")}));
    // The new value is evaluated before CursorRowValue evaluates the column name and finds the
    // place to store it.
    TCVNValue& value = ValueOf(*valueNode);
    CursorRowValue(statement, pair->LeftToken(), i, *reference, token, u"INSERT").Assign(value);
  }
  // The values are complete by now, so an error in one of their expressions comes before a
  // database statement is begun.
  RunCursorChange(statement.DatabaseManager(), [&] { statement.ResultCursor()->Insert(row); });
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteUpdateCursor(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR);
  if (reference == nullptr) return nullptr;
  TCVNStatementValue& statement = OpenCursorOf(*reference, token, true);
  TCVNCursor& cursor = *statement.ResultCursor();
  TCVNCursorRow& row = *statement.ResultRow();
  // Reading the row, evaluating the values and writing it back all happen inside one database
  // statement, so a failure in any of these steps ends it as failed.
  RunCursorChange(statement.DatabaseManager(), [&] {
    // The true asks for the row with a lock. Reading it anew also means that columns without a
    // pair are written back with their present values.
    cursor.GetCurrentRow(row, true);
    try {
      TCVNExprToken* pairs = token.Argument(CVN_CURSORCHANGE_PAIRS);
      for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
        TCVNExprToken* pair = pairs->Argument(i);
        // Such a pair is skipped and its column keeps the value just read, but it still counts in
        // the position of the unnamed pairs after it.
        if (pair == nullptr || pair->RightToken() == nullptr) continue;
        TCVNValue& value = ValueOf(*pair->RightToken());
        CursorRowValue(statement, pair->LeftToken(), i, *reference, token, u"UPDATE").Assign(value);
      }
      cursor.Update(row);
    } catch (...) {
      // Also reached when Update itself throws. The error then goes on to RunCursorChange, whose
      // guard ends the database statement as failed.
      cursor.Cancel(row);  // gives up the lock the read took
      throw;
    }
  });
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteDeleteCursor(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR);
  if (reference == nullptr) return nullptr;
  TCVNStatementValue& statement = OpenCursorOf(*reference, token, true);
  RunCursorChange(statement.DatabaseManager(),
                  [&] { statement.ResultCursor()->Delete(*statement.ResultRow()); });
  // The result row still holds the deleted row, so it is read again from where the cursor now
  // stands. This comes after the change and is not part of its statement.
  statement.ResultCursor()->GetCurrentRow(*statement.ResultRow(), false);
  return nullptr;
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteRefresh(TCVNExprToken& token) {
  TCVNExprToken* reference = token.Argument(CVN_CURSOR_CURSOR);
  if (reference == nullptr) return nullptr;
  OpenCursorOf(*reference, token, false).ResultCursor()->Refresh();
  return nullptr;
}

// ExecuteControl comes here for an operator without a handler, so such a statement raises an error
// at its position and is not silently passed over.
TCVNExprToken* TCVNLocalExprEvaluator::ExecuteUnsupported(TCVNExprToken& token) {
  RaiseStatementError(CVN_ERROR_STATEMENT, token.Line(), token.Col(),
                      u"The statement needs prepared statements, procedure calls or cursors, which this "
                      u"engine cannot run yet");
}

}  // namespace cvn
