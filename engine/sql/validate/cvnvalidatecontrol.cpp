// Routines, blocks and procedural statements: the handlers of the procedural
// statements (ttCONTROL), registered in FillControlHandlers at index
// operator - toABORT, the validation of routine roots and of blocks with
// their declarations, and the rules of assignments.

#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvnroutinechecks.h"
#include "engine/sql/validate/cvnvalidateinternal.h"

namespace cvn {

namespace {

// Validates the slot of statement when it is filled; returns it.
TCVNExprToken* Validated(TCVNSQLValidater& v, TCVNExprToken& statement, int32_t slot) {
  // An empty slot is returned as nullptr, so callers can write "if (x = Validated(...))" and apply
  // their type check to a filled slot alone. Validation comes before the return because a
  // reference has no resolved type until then.
  TCVNExprToken* token = statement.Argument(slot);
  if (token != nullptr) v.ValidateExpression(*token);
  return token;
}

// Every argument of the clause in slot (USING values, table names).
template <typename Check>
void ValidateClauseItems(TCVNSQLValidater& v, TCVNExprToken& statement, int32_t slot, Check&& check) {
  TCVNExprToken* clause = statement.Argument(slot);
  // The clause is tested in the loop condition, so a statement without the clause simply has no
  // items to visit.
  for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i) {
    if (TCVNExprToken* item = clause->Argument(i)) {
      v.ValidateExpression(*item);
      // The check runs after the item is validated, since it reads the type that validation gives
      // the item.
      check(*item);
    }
  }
}

// The empty check means that USING values need only be valid expressions; no type is demanded of
// them here.
void ValidateUsingValues(TCVNSQLValidater& v, TCVNExprToken& statement, int32_t slot) {
  ValidateClauseItems(v, statement, slot, [](const TCVNExprToken&) {});
}

// A missing condition is accepted. Validation may rewrite a node in place but keeps the node
// itself, so the same pointer can go to the type check afterwards.
void ValidateCondition(TCVNSQLValidater& v, TCVNExprToken* condition) {
  if (condition == nullptr) return;
  v.ValidateExpression(*condition);
  v.CheckConditionType(*condition);
}

void ValidateBody(TCVNSQLValidater& v, TCVNExprToken* block) {
  if (block != nullptr) v.ValidateBlock(*block);
}

// The statements of a block's statement list or FINALLY/EXCEPTION section.
void ValidateStatementList(TCVNSQLValidater& v, TCVNExprToken* list) {
  // Statements are visited in list order, which ValidateUse depends on: the database it opens
  // serves the statements that follow it and not those already validated.
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TCVNExprToken* statement = list->Argument(i);
    if (statement == nullptr) continue;
    // A nested block is not a procedural statement and has no entry in the handler table. It goes
    // back to ValidateBlock, which types its own declarations before its statements.
    if (statement->TokenType() == ttBLOCK)
      v.ValidateBlock(*statement);
    else
      v.ValidateControl(*statement);
  }
}

// The cardinality declared for the array a reference is bound to; -1 when it is not known.
int64_t DeclaredCardinality(const TCVNExprToken& reference) {
  // The walk goes from the reference to the declared item, up to the list of names and up again to
  // the declaration, which holds the array size. It works only after the reference has been
  // resolved, because SourceToken() is set then. A link that is missing on the way gives nullptr
  // and ends in -1.
  const TCVNExprToken* item = reference.SourceToken();
  const TCVNExprToken* names = item != nullptr ? item->UpperToken() : nullptr;
  const TCVNExprToken* declaration = names != nullptr ? names->UpperToken() : nullptr;
  const TCVNExprToken* size = declaration != nullptr ? declaration->Argument(CVN_DECLARE_ARRAYSIZE) : nullptr;
  int64_t value = -1;
  if (size == nullptr || size->TokenType() != ttCONST) return -1;
  try {
    // A constant "10" gives 10. A text that cannot be read as an integer, by refusal or by
    // exception, gives -1, and CheckAssignment then leaves the cardinalities uncompared.
    if (!TryStringToLargeInt(size->TokenConstant(), value)) return -1;
  } catch (const ECVNConversionError&) {
    return -1;
  }
  return value;
}

// Whether a column of a trigger's row may be changed: the new row before an
// insert or an update, the old row only before the load of an update. A
// trigger without timing (a stored trigger body) is not restricted here.
bool RowColumnAssignable(const TCVNExprToken& reference) {
  // The same kind of walk as in DeclaredCardinality: from the column reference to its row, to the
  // list of rows, to the trigger.
  const TCVNExprToken* row = reference.SourceToken();
  const TCVNExprToken* rows = row != nullptr ? row->UpperToken() : nullptr;
  const TCVNExprToken* trigger = rows != nullptr ? rows->UpperToken() : nullptr;
  // A missing row leaves trigger null as well, so this return also protects the use of row further
  // down.
  if (trigger == nullptr || trigger->TokenOperator() == toNONE) return true;
  // With a timing set, only BEFORE and ERROR triggers can get past this line; in a trigger of
  // another timing both rows are read-only.
  if (trigger->TokenOperator() != toBEFORE && trigger->TokenOperator() != toERROR) return false;
  const int32_t event = trigger->TokenID();
  if (row->TokenID() == CVN_ROWVARIABLE_OLDROW) return event == CVN_TRIGGER_LOADUPDATE;
  // Reached for rows other than the old one. For a BEFORE UPDATE trigger the new row is assignable
  // here, while the old row was refused on the line above.
  return event == CVN_TRIGGER_INSERT || event == CVN_TRIGGER_UPDATE || event == CVN_TRIGGER_ALL ||
         event == CVN_TRIGGER_LOADUPDATE;
}

// ---- Handlers ---------------------------------------------------------------------------------------

void ValidateCall(TCVNSQLValidater& v, TCVNExprToken& statement) {
  TCVNExprToken* procedure = statement.Argument(CVN_CALL_PROCEDURE);
  if (procedure == nullptr) return;
  // The argument false selects the procedure path: the name is resolved as a procedure and each
  // argument is compared with the procedure's parameter. ProcedureResolved is told only after
  // these checks have passed.
  ValidateRoutineCall(v, *procedure, false);
  v.Expr()->ProcedureResolved(procedure);
}

void ValidateConditional(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // Conditions and result blocks stand in two separate lists. All conditions are validated first,
  // then all blocks, and the lists are not matched by index, so a block that has no condition of
  // its own is still validated.
  TCVNExprToken* conditions = statement.Argument(CVN_CONDITIONAL_OPTIONS);
  for (int32_t i = 0; conditions != nullptr && i < conditions->NumArguments(); ++i)
    ValidateCondition(v, conditions->Argument(i));
  TCVNExprToken* blocks = statement.Argument(CVN_CONDITIONAL_RESULTS);
  for (int32_t i = 0; blocks != nullptr && i < blocks->NumArguments(); ++i)
    ValidateBody(v, blocks->Argument(i));
}

// The referenced object is in slot 0 for each operator registered with this handler, and it only
// has to resolve.
void ValidateReference(TCVNSQLValidater& v, TCVNExprToken& statement) { Validated(v, statement, 0); }

void ValidateOpenExecute(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // The statement or cursor reference is resolved before the USING values are looked at, so an
  // unknown name is reported ahead of an error in a value.
  Validated(v, statement, CVN_EXECUTE_STATEMENT);
  ValidateUsingValues(v, statement, CVN_EXECUTE_USING);
}

void ValidateExecuteImmediate(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // The statement text may be any expression, not just a constant, provided that its type is a
  // string.
  if (const TCVNExprToken* text = Validated(v, statement, CVN_EXECIMMEDIATE_TEXT))
    v.CheckStringOperand(*text);
  ValidateUsingValues(v, statement, CVN_EXECIMMEDIATE_USING);
}

void ValidateFetch(TCVNSQLValidater& v, TCVNExprToken& statement) {
  TCVNExprToken* direction = statement.Argument(CVN_FETCH_DIRECTION);
  // The position is looked at only for ABSOLUTE and RELATIVE; for other directions the slot is
  // ignored.
  if (direction != nullptr &&
      (direction->TokenID() == CVN_FETCH_ABSOLUTE || direction->TokenID() == CVN_FETCH_RELATIVE)) {
    if (const TCVNExprToken* position = Validated(v, *direction, CVN_FETCHDIRECTION_POSITION))
      v.CheckIntegerOperand(*position);
  }
  Validated(v, statement, CVN_FETCH_CURSOR);
  TCVNExprToken* pairs = statement.Argument(CVN_FETCH_PAIRS);
  // Each pair holds a column name on the left and the variable that receives the column on the
  // right. The column may be missing, the target may not.
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TCVNExprToken* pair = pairs->Argument(i);
    if (pair == nullptr) continue;
    TCVNExprToken* column = pair->LeftToken();
    if (column != nullptr) {
      v.ValidateExpression(*column);
      v.CheckStringOperand(*column);
    }
    TCVNExprToken* target = pair->RightToken();
    if (target == nullptr) {
      // The error is placed on the column when there is one, otherwise on the pair. InvalidError
      // does not return, which the use of *target below relies on.
      v.InvalidError(column != nullptr ? *column : *pair,
                     u"the number of FETCH target variables does not match the number of columns");
    }
    v.ValidateExpression(*target);
    // The target must be resolved by now, because the check follows its SourceToken(). With a null
    // column CheckAssignment applies just the rules of the target itself and skips the array
    // rules.
    v.CheckAssignment(*target, column);
  }
}

// INSERT INTO and UPDATE of a cursor: column names and values in pairs.
void ValidateCursorChange(TCVNSQLValidater& v, TCVNExprToken& statement) {
  Validated(v, statement, CVN_CURSOR_CURSOR);
  // One handler serves both statements; this flag decides how a pair without a value is treated.
  const bool insert = statement.TokenOperator() == toINSERTCURSOR;
  TCVNExprToken* pairs = statement.Argument(CVN_CURSORCHANGE_PAIRS);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TCVNExprToken* pair = pairs->Argument(i);
    if (pair == nullptr) continue;
    TCVNExprToken* column = pair->LeftToken();
    if (column != nullptr) {
      v.ValidateExpression(*column);
      v.CheckStringOperand(*column);
    }
    TCVNExprToken* value = pair->RightToken();
    if (value == nullptr) {
      // UPDATE passes over a column without a value, whereas INSERT reports the mismatch in
      // counts.
      if (!insert) continue;
      v.InvalidError(column != nullptr ? *column : *pair,
                     u"the number of INSERT values does not match the number of columns");
    }
    v.ValidateExpression(*value);
  }
}

void ValidateLabelled(TCVNSQLValidater& v, TCVNExprToken& statement) { v.ResolveLabel(statement); }

void ValidateMessage(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // The message statements and SET PROGRESS keep their operand in the same slot as SET CACHE,
  // hence the constant's name.
  if (const TCVNExprToken* message = Validated(v, statement, CVN_SETCACHE_VALUE))
    v.CheckTextOperand(*message);
}

void ValidateProgress(TCVNSQLValidater& v, TCVNExprToken& statement) {
  if (const TCVNExprToken* progress = Validated(v, statement, CVN_SETCACHE_VALUE))
    v.CheckNumericOperand(*progress);
}

void ValidateSetCache(TCVNSQLValidater& v, TCVNExprToken& statement) {
  if (const TCVNExprToken* size = Validated(v, statement, CVN_SETCACHE_VALUE)) {
    // The kind is checked before the type, so an integer variable is refused as not being a
    // constant.
    v.CheckTokenKind(*size, {ttCONST});
    v.CheckIntegerOperand(*size);
  }
}

void ValidateLoop(TCVNSQLValidater& v, TCVNExprToken& statement) {
  ValidateBody(v, statement.Argument(CVN_LOOP_BLOCK));
}

void ValidateRepeat(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // The body is validated before the condition, the order in which a REPEAT runs them;
  // ValidateWhile does the reverse. When both hold an error, this order decides which is reported.
  ValidateBody(v, statement.Argument(CVN_REPEAT_BLOCK));
  ValidateCondition(v, statement.Argument(CVN_REPEAT_CONDITION));
}

void ValidateWhile(TCVNSQLValidater& v, TCVNExprToken& statement) {
  ValidateCondition(v, statement.Argument(CVN_WHILE_CONDITION));
  ValidateBody(v, statement.Argument(CVN_WHILE_BLOCK));
}

void ValidatePrepare(TCVNSQLValidater& v, TCVNExprToken& statement) {
  Validated(v, statement, CVN_PREPARE_STATEMENT);
  // The text can be any string expression, and it is not parsed here; only its type is checked.
  if (const TCVNExprToken* text = Validated(v, statement, CVN_PREPARE_TEXT)) v.CheckStringOperand(*text);
}

void ValidateRaise(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // A RAISE without a code is accepted as it stands, and a message is then not looked at. The
  // pointer stays usable after the validation below, which changes nodes in place.
  const TCVNExprToken* code = statement.Argument(CVN_RAISE_CODE);
  if (code == nullptr) return;
  Validated(v, statement, CVN_RAISE_CODE);
  const TCVNExprToken* message = Validated(v, statement, CVN_RAISE_MESSAGE);
  v.CheckIntegerOperand(*code);
  if (message != nullptr) v.CheckStringOperand(*message);
  TCVNValidaterHost host(v);
  // The code check comes last, when the code is known to be an integer and the message a string.
  CheckRaiseCode(host, statement);
}

// Every RETURN of a function gives a value that fits its result clause.
void ValidateReturn(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // The value is validated in any routine or block, but compared with a result type only when the
  // enclosing routine is a function.
  TCVNExprToken* value = Validated(v, statement, CVN_RETURN_VALUE);
  const TCVNExprToken* routine = FindRoutineToken(&statement);
  if (value == nullptr || routine == nullptr || routine->TokenType() != ttFUNCTION) return;
  // The result parameter already has its type, because ValidateStatements assigns it before it
  // walks the body. Without that order the value would be compared with an untyped parameter.
  const TCVNExprToken* result = routine->Argument(CVN_ROUTINE_RESULT);
  if (const TCVNExprToken* param = result != nullptr ? result->Argument(CVN_RESULT_PARAM) : nullptr)
    v.CheckRowValueOperands(*value, *param);
}

void ValidateSet(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // One SET may hold several assignments. They are handled one after the other, and one with a
  // missing side is skipped.
  for (int32_t i = 0; i < statement.NumArguments(); ++i) {
    TCVNExprToken* assignment = statement.Argument(i);
    if (assignment == nullptr || assignment->LeftToken() == nullptr || assignment->RightToken() == nullptr)
      continue;
    TCVNExprToken& target = *assignment->LeftToken();
    TCVNExprToken& value = *assignment->RightToken();
    v.ValidateExpression(target);
    v.ValidateExpression(value);
    // Both sides must be validated before this comparison, as it needs their types. Whether the
    // target may be written at all is tested after it, by CheckAssignment.
    v.CheckRowValueOperands(value, target);
    v.CheckAssignment(target, &value);
  }
}

void ValidateStartTransaction(TCVNSQLValidater& v, TCVNExprToken& statement) {
  // Each table is named by a string expression, so the items are validated as values and not
  // looked up as tables.
  ValidateClauseItems(v, statement, CVN_STARTTRANS_TABLES,
                      [&v](const TCVNExprToken& table) { v.CheckStringOperand(table); });
}

// USE: the statements after it look their names up in that database.
void ValidateUse(TCVNSQLValidater& v, TCVNExprToken& statement) {
  v.Expr()->OpenUsedDatabase(statement.Argument(CVN_USE_DATABASE));
}

}  // namespace

void FillControlHandlers(TCVNControlHandlers& table) {
  // Clearing comes first because set writes only the listed operators. An operator left out keeps
  // a null handler.
  table.fill(nullptr);
  const auto set = [&table](std::initializer_list<TCVNTokenOperator> ops, TCVNValidateHandler handler) {
    // The first control operator lands at index 0. An operator that precedes it would give a
    // negative difference, which the cast to size_t turns into a huge index, so only control
    // operators may be listed.
    for (TCVNTokenOperator op : ops) table[static_cast<size_t>(op - CVN_FIRST_CONTROL_OPERATOR)] = handler;
  };
  set({toCALL}, ValidateCall);
  set({toCASE, toIF}, ValidateConditional);
  set({toCLOSE, toDELETECURSOR, toREFRESH, toUNPREPARE}, ValidateReference);
  set({toEXECUTE, toOPEN}, ValidateOpenExecute);
  set({toEXECUTEIMMEDIATE}, ValidateExecuteImmediate);
  set({toFETCH}, ValidateFetch);
  set({toINSERTCURSOR, toUPDATECURSOR}, ValidateCursorChange);
  set({toITERATE, toLEAVE, toRETRY}, ValidateLabelled);
  set({toLOGEVENT, toSETLOGMSG, toSETSTATUSMSG}, ValidateMessage);
  set({toSETPROGRESS}, ValidateProgress);
  set({toSETCACHE}, ValidateSetCache);
  set({toLOOP}, ValidateLoop);
  set({toREPEAT}, ValidateRepeat);
  set({toWHILE}, ValidateWhile);
  set({toPREPARE}, ValidatePrepare);
  set({toRAISE}, ValidateRaise);
  set({toRETURN}, ValidateReturn);
  set({toSET}, ValidateSet);
  set({toSTARTTRANS}, ValidateStartTransaction);
  set({toUSEDB}, ValidateUse);
}

// ---- Assignments --------------------------------------------------------------------------------------

void TCVNSQLValidater::CheckAssignment(const TCVNExprToken& target, const TCVNExprToken* value) {
  CheckTokenKind(target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (target.TokenType() == ttPARAMREF) {
    const TCVNExprToken* param = target.SourceToken();
    // A reference without a known parameter is refused in the same way as one to an INPUT
    // parameter.
    if (param == nullptr || (param->TokenOperator() != toINPUTOUTPUT && param->TokenOperator() != toOUTPUT))
      InvalidError(target, u"a value cannot be assigned to an INPUT parameter");
  }
  if (target.TokenType() == ttROWCOLUMNREF && !RowColumnAssignable(target))
    InvalidError(target, u"a value cannot be assigned to this column reference");
  if (value == nullptr) return;
  const bool targetArray = IsArrayRef(target);
  const bool valueArray = IsArrayRef(*value);
  // Arrays are assigned whole to arrays. When just one side is an array, the error is placed on
  // that side.
  if (targetArray && !valueArray) InvalidError(target, u"invalid array assignment");
  if (!targetArray && valueArray) InvalidError(*value, u"invalid array assignment");
  if (!targetArray) return;
  const int64_t room = DeclaredCardinality(target);
  const int64_t needed = DeclaredCardinality(*value);
  // A target declared with 5 elements cannot take an array declared with 10, but one with 10 can
  // take 5. An unknown size is -1 on either side and turns the comparison off.
  if (room >= 0 && needed >= 0 && room < needed) InvalidError(*value, u"maximum array cardinality exceeded");
}

// ---- Blocks and routines ---------------------------------------------------------------------------

void TCVNSQLValidater::ValidateStatements(TCVNExprToken& routine) {
  // Parameters get their types before anything else, because references in the body and recursive
  // calls in ValidateRoutineCall read them from these tokens.
  if (TCVNExprToken* params = routine.Argument(CVN_ROUTINE_PARAMS)) {
    for (int32_t i = 0; i < params->NumArguments(); ++i) {
      TCVNExprToken* param = params->Argument(i);
      TCVNExprToken* type = param != nullptr ? param->Argument(CVN_PARAM_DATATYPE) : nullptr;
      if (type == nullptr) continue;
      CheckDataType(*type);
      param->AssignType(*type);
    }
  }
  TCVNValidaterHost host(*this);
  CheckParameterNames(host, routine);
  const TCVNExprToken* result = routine.Argument(CVN_ROUTINE_RESULT);
  // The result parameter is typed before the body for the same reason: ValidateReturn compares
  // each returned value with it, and a recursive call takes its type from it.
  if (TCVNExprToken* param = result != nullptr ? result->Argument(CVN_RESULT_PARAM) : nullptr) {
    if (TCVNExprToken* type = param->Argument(CVN_PARAM_DATATYPE)) {
      CheckDataType(*type);
      param->AssignType(*type);
    }
  }
  // An external routine has no body here.
  if (routine.Argument(CVN_ROUTINE_MODULE) != nullptr) return;
  if (TCVNExprToken* block = routine.Argument(CVN_ROUTINE_BLOCK)) ValidateBlock(*block);
  // The check for returns runs after the whole body has been validated, and for functions only.
  if (routine.TokenType() == ttFUNCTION) CheckFunctionReturns(host, routine);
}

void TCVNSQLValidater::ValidateBlock(TCVNExprToken& block) {
  // The order matters: all declarations are typed first so that the statements can use them, then
  // the names are checked, then come the statements, the RETURN and the handler section.
  const TCVNExprToken* declarations = block.Argument(CVN_BLOCK_DECLARATIONS);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
    if (TCVNExprToken* declaration = declarations->Argument(i)) TypeDeclaration(*declaration);
  }
  TCVNValidaterHost host(*this);
  // The enclosing routine is passed along so that names can be checked against it; it is found by
  // walking up from the block.
  CheckDeclarationNames(host, block, FindRoutineToken(&block));
  ValidateStatementList(*this, block.Argument(CVN_BLOCK_STATEMENTS));
  // The block's RETURN has a slot of its own outside the statement list, so the walk over the list
  // does not reach it.
  if (TCVNExprToken* returned = block.Argument(CVN_BLOCK_RETURN)) ValidateControl(*returned);
  ValidateStatementList(*this, block.Argument(CVN_BLOCK_HANDLER));
}

void TCVNSQLValidater::TypeDeclaration(TCVNExprToken& declaration) {
  TCVNExprToken* names = declaration.Argument(CVN_DECLARE_NAMES);
  // The first name decides for the whole declaration. Declarations of other kinds than variables
  // and arrays are left untouched. A missing name list also returns here, so names can be used
  // without a test below.
  const TCVNExprToken* first = names != nullptr ? names->Argument(0) : nullptr;
  if (first == nullptr || (first->TokenType() != ttVARIABLE && first->TokenType() != ttARRAY)) return;
  TCVNExprToken* type = declaration.Argument(CVN_DECLARE_DATATYPE);
  if (type != nullptr) CheckDataType(*type);
  if (const TCVNExprToken* size = declaration.Argument(CVN_DECLARE_ARRAYSIZE);
      size != nullptr && first->TokenType() == ttARRAY) {
    // DeclaredCardinality reads the size back from this token and can do so only for an integer
    // constant.
    CheckTokenKind(*size, {ttCONST});
    CheckIntegerOperand(*size);
  }
  TCVNExprToken* initial = declaration.Argument(CVN_DECLARE_DEFAULT);
  // The default is validated once, before the loop, and then compared with every name. In "a, b
  // INTEGER DEFAULT 0" both names become Integer and the 0 is checked against each.
  if (initial != nullptr) ValidateExpression(*initial);
  for (int32_t i = 0; i < names->NumArguments(); ++i) {
    TCVNExprToken* name = names->Argument(i);
    if (name == nullptr) continue;
    // The type is assigned before the comparison on the next line, which would otherwise see a
    // name without a type.
    if (type != nullptr) name->AssignType(*type);
    if (initial != nullptr) CheckRowValueOperands(*initial, *name);
  }
}

}  // namespace cvn
