// Checks of the definition and administrative statements.

#include "engine/sql/validate/cvnstmtchecks.h"

#include <string>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/validate/cvnstmtrules.h"

namespace cvn {

namespace {

// The constant checks of a slot that may be empty; each validates the node,
// requires a ttCONST and then its type.
enum class TConstant { String, Integer, Number, Date, Time };

// A null token stands for a clause that was left out and passes, which lets callers hand over an
// optional slot without testing it first.
void CheckConstant(TCVNStatementCheckHost& host, TCVNExprToken* token, TConstant kind) {
  if (token == nullptr) return;
  host.ValidateExpression(*token);
  host.CheckTokenKind(*token, {ttCONST});
  switch (kind) {
    case TConstant::String:
      host.CheckStringOperand(*token);
      break;
    case TConstant::Integer:
      host.CheckIntegerOperand(*token);
      break;
    case TConstant::Number:
      host.CheckNumericOperand(*token);
      break;
    case TConstant::Date:
      host.CheckDateOperand(*token);
      break;
    case TConstant::Time:
      host.CheckTimeOperand(*token);
      break;
  }
}

void CheckSlots(TCVNStatementCheckHost& host, TCVNExprToken& node, std::initializer_list<int32_t> slots,
                TConstant kind) {
  // Slots are checked in the order listed, so when several are wrong the first one listed is the
  // one reported.
  for (int32_t slot : slots) CheckConstant(host, node.Argument(slot), kind);
}

// A constant string that may not be empty (a separator or decimal character).
void CheckCharacter(TCVNStatementCheckHost& host, TCVNExprToken* token, std::u16string_view reason) {
  // The constant check comes first, so the text is compared with empty only once the token is
  // known to be a string constant. An omitted clause passes, while '' raises the given reason.
  CheckConstant(host, token, TConstant::String);
  if (token != nullptr && token->TokenConstant().empty()) host.InvalidError(*token, reason);
}

// A password: a constant string whose text no error shows.
void CheckSecret(TCVNStatementCheckHost& host, TCVNExprToken* token) {
  // The host's errors do not quote what they point at meanwhile.
  host.BeginHiddenText();
  // Hidden mode has to end on every way out, including an exception from the check below; the
  // destructor of this local does that. It must stay a named variable, as a temporary would end
  // the hidden mode before the check ran.
  const TCVNFinally shown([&host] { host.EndHiddenText(); });
  CheckConstant(host, token, TConstant::String);
}

// The four format slots of IMPORT and EXPORT from first on.
void CheckFormatSlots(TCVNStatementCheckHost& host, TCVNExprToken& root, int32_t first) {
  // The CVN_FORMAT_ values are offsets, not slots: the same four clauses can start at a different
  // place in each statement, and first says where.
  CheckConstant(host, root.Argument(first + CVN_FORMAT_DATE), TConstant::String);
  if (TCVNExprToken* time = root.Argument(first + CVN_FORMAT_TIME)) {
    CheckConstant(host, time, TConstant::String);
    // The time format is a constant that also carries children, so the AM and PM texts are read
    // from the time node and not from root.
    CheckSlots(host, *time, {CVN_TIMEFORMAT_AM, CVN_TIMEFORMAT_PM}, TConstant::String);
  }
  CheckCharacter(host, root.Argument(first + CVN_FORMAT_DECIMAL), u"the decimal character cannot be empty");
  // Unlike the time format, the boolean node is not checked as a constant itself; it only holds
  // the texts for true and false.
  if (TCVNExprToken* boolean = root.Argument(first + CVN_FORMAT_BOOLEAN))
    CheckSlots(host, *boolean, {CVN_BOOLEANFORMAT_TRUE, CVN_BOOLEANFORMAT_FALSE}, TConstant::String);
}

void CheckTransfer(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  CheckCharacter(host, root.Argument(CVN_TRANSFER_DELIMITER), u"the delimiter character cannot be empty");
  CheckCharacter(host, root.Argument(CVN_TRANSFER_QUOTE), u"the quote character cannot be empty");
  CheckFormatSlots(host, root, CVN_TRANSFER_FORMAT);
  // MAX ROWS may be negative: a constant or a negated one.
  if (TCVNExprToken* rows = root.Argument(CVN_TRANSFER_MAXROWS)) {
    // CheckConstant does not fit here because it accepts ttCONST alone: a limit of 100 is a
    // constant, but -1 arrives as a ttUNARY node around the constant 1. The integer check then
    // applies to the whole expression.
    host.ValidateExpression(*rows);
    host.CheckTokenKind(*rows, {ttCONST, ttUNARY});
    host.CheckIntegerOperand(*rows);
  }
}

void CheckJob(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  // The body of the job is validated before its schedule and attributes, so an error in the body
  // is reported first.
  if (TCVNExprToken* job = root.Argument(CVN_JOB_NAME)) host.ValidateStatements(*job);
  CheckSlots(host, root, {CVN_JOB_FROMDATE, CVN_JOB_TODATE}, TConstant::Date);
  const TCVNExprToken* schedule = root.Argument(CVN_JOB_SCHEDULE);
  // A job without a schedule clause is treated as one that runs once, and then neither the
  // interval nor the day of the month is looked at.
  const int32_t kind = schedule != nullptr ? schedule->TokenID() : CVN_SCHEDULE_ONCE;
  // The interval matters only to the schedules that repeat by a count. For EVERY 2 HOURS the 2 is
  // checked here and the day of the month is skipped; a monthly schedule does the reverse.
  if (kind == CVN_SCHEDULE_EVERYDAYS || kind == CVN_SCHEDULE_EVERYWEEKS || kind == CVN_SCHEDULE_EVERYHOURS ||
      kind == CVN_SCHEDULE_EVERYMINUTES)
    CheckConstant(host, root.Argument(CVN_JOB_INTERVAL), TConstant::Integer);
  if (kind == CVN_SCHEDULE_MONTHLY)
    CheckConstant(host, root.Argument(CVN_JOB_DAYOFMONTH), TConstant::Integer);
  CheckSlots(host, root, {CVN_JOB_STARTTIME, CVN_JOB_ENDTIME}, TConstant::Time);
  CheckSlots(host, root, {CVN_JOB_CATEGORY, CVN_JOB_DESCRIPTION, CVN_JOB_ATTRIBUTES}, TConstant::String);
  CheckConstant(host, root.Argument(CVN_JOB_VERSION), TConstant::Number);
}

void CheckStore(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  CheckSlots(host, root,
             {CVN_STORE_PATH, CVN_STORE_ADDRESS, CVN_STORE_HOST, CVN_STORE_SERVICE, CVN_STORE_SIGNATURE,
              CVN_STORE_DESCRIPTION, CVN_STORE_ATTRIBUTES},
             TConstant::String);
  // Both passwords go through CheckSecret rather than the list above, so that an error about them
  // does not quote their text.
  CheckSecret(host, root.Argument(CVN_STORE_PASSWORD));
  CheckSecret(host, root.Argument(CVN_STORE_ENCRYPTIONPASSWORD));
}

void CheckRoutine(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  if (TCVNExprToken* routine = root.Argument(CVN_STMT_NAME)) {
    host.ValidateStatements(*routine);
    // Functions and procedures share this path, but only a function has to contain a RETURN, so
    // the object kind is tested again here. The body has been validated by then.
    if (root.TokenID() == CVN_OBJECT_FUNCTION) CheckFunctionReturns(host, *routine);
  }
  CheckSlots(host, root, {CVN_ROUTINESTMT_DESCRIPTION, CVN_ROUTINESTMT_ATTRIBUTES}, TConstant::String);
  CheckConstant(host, root.Argument(CVN_ROUTINESTMT_VERSION), TConstant::Number);
}

// The select columns a validated query shows.
int32_t VisibleColumns(const TCVNExprToken& query, const TCVNExprToken*& first) {
  int32_t count = 0;
  // Reset before the loop so that the caller gets null, and not a stale pointer, when the query
  // shows no column.
  first = nullptr;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    // Hidden columns are not part of what the table receives. A select list of three entries with
    // one hidden counts as 2, and first is the earliest entry that is not hidden.
    if (column == nullptr || column->Hidden()) continue;
    if (first == nullptr) first = column;
    ++count;
  }
  return count;
}

void CheckTable(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  TCVNExprToken* as = root.Argument(CVN_TABLE_AS);
  // A table without an AS query is checked through its elements and options. With a query, the
  // work is to validate that query and to compare column counts, and neither of those two checks
  // is called.
  if (as == nullptr || as->Argument(CVN_TABLEAS_QUERY) == nullptr) {
    CheckTableElements(host, root);
    CheckTableOptions(host, root);
    return;
  }
  TCVNExprToken& query = *as->Argument(CVN_TABLEAS_QUERY);
  // Must come before VisibleColumns, which counts the columns of a validated query.
  host.ValidateQuery(query);
  const TCVNExprToken* elements = root.Argument(CVN_TABLE_ELEMENTS);
  // Without a column list there is no count to compare the query with, so any number of query
  // columns is accepted.
  if (elements == nullptr || elements->NumArguments() == 0) return;
  const TCVNExprToken* first = nullptr;
  if (VisibleColumns(query, first) != elements->NumArguments()) {
    // The error points at the expression of the first visible column, or at the whole query when
    // there is none. For a list (a, b) over SELECT x, y, z the counts are 2 and 3, and the error
    // is placed at x.
    const TCVNExprToken* at = first != nullptr && first->Argument(CVN_SELECTCOLUMN_EXPR) != nullptr
                                  ? first->Argument(CVN_SELECTCOLUMN_EXPR)
                                  : &query;
    host.InvalidError(
        *at, u"the number of query columns does not match the number of defined columns for the table");
  }
}

void CheckTrigger(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  if (TCVNExprToken* when = root.Argument(CVN_TRIGGER_WHEN)) {
    // The WHEN clause is laid out like a WHERE clause, with the condition in a child slot. The
    // condition is validated before its type is tested, and both happen before the trigger body is
    // validated.
    if (TCVNExprToken* condition = when->Argument(CVN_WHERE_CONDITION)) {
      host.ValidateExpression(*condition);
      host.CheckConditionType(*condition);
    }
  }
  if (TCVNExprToken* trigger = root.Argument(CVN_TRIGGER_NAME)) host.ValidateStatements(*trigger);
  CheckConstant(host, root.Argument(CVN_TRIGGER_DESCRIPTION), TConstant::String);
}

// ---- Table elements ---------------------------------------------------------------------------

// The column takes the type of its definition.
void TakeType(TCVNExprToken& column, const TCVNExprToken& type) {
  column.SetDataType(type.DataType());
  column.SetSubType(type.SubType());
  column.SetLength(type.Length());
  column.SetScale(type.Scale());
  column.SetCollation(type.Collation());
}

void CheckErrorCodeClause(TCVNStatementCheckHost& host, TCVNExprToken* clause) {
  if (clause == nullptr) return;
  // The code may be left out while a message is given, and the other way round; each part is
  // checked on its own.
  if (TCVNExprToken* code = clause->Argument(CVN_ERRORCODE_CODE)) CheckUserErrorCode(host, *code);
  CheckConstant(host, clause->Argument(CVN_ERRORCODE_MESSAGE), TConstant::String);
}

void CheckColumnDefinition(TCVNStatementCheckHost& host, TCVNExprToken& column) {
  if (TCVNExprToken* type = column.Argument(CVN_COLUMNDEF_DATATYPE)) {
    // The definition is checked before it is copied, so the column never takes a type that the
    // host has refused. A column without a type clause keeps the type it had.
    host.CheckDataType(*type);
    TakeType(column, *type);
  }
  if (TCVNExprToken* compression = column.Argument(CVN_COLUMNDEF_COMPRESSION))
    CheckConstant(host, compression->Argument(CVN_COMPRESSION_LEVEL), TConstant::Integer);
  if (TCVNExprToken* identity = column.Argument(CVN_COLUMNDEF_DEFAULT)) {
    // The slot can hold something other than an identity, and that is left alone here. For an
    // identity the column itself must be an integer, which relies on TakeType having run above;
    // the start and increment must be integer constants.
    if (identity->TokenOperator() == toIDENTITY || identity->TokenOperator() == toDEFAULTIDENTITY) {
      host.CheckIntegerOperand(column);
      CheckSlots(host, *identity, {CVN_IDENTITY_START, CVN_IDENTITY_INCREMENT}, TConstant::Integer);
    }
  }
  // The NOT NULL clause has the layout of an ERROR CODE clause.
  CheckErrorCodeClause(host, column.Argument(CVN_COLUMNDEF_NOTNULL));
  CheckConstant(host, column.Argument(CVN_COLUMNDEF_DESCRIPTION), TConstant::String);
  CheckConstant(host, column.Argument(CVN_COLUMNDEF_POSITION), TConstant::Integer);
}

void CheckConstraintDefinition(TCVNStatementCheckHost& host, TCVNExprToken& constraint) {
  CheckErrorCodeClause(host, constraint.Argument(CVN_CONSTRAINT_ERRORCODE));
  CheckConstant(host, constraint.Argument(CVN_CONSTRAINT_DESCRIPTION), TConstant::String);
}

// Lets CheckTableElements tell an ALTER that gives a constraint a new definition from one that
// only changes a detail, such as its description.
bool IsConstraintKind(TCVNTokenOperator op) noexcept {
  return op == toPRIMARYKEY || op == toUNIQUE || op == toFOREIGNKEY || op == toCHECK;
}

}  // namespace

// ---- Public checks ---------------------------------------------------------------------------------

void CheckUserErrorCode(TCVNStatementCheckHost& host, TCVNExprToken& code) {
  CheckConstant(host, &code, TConstant::Integer);
  int64_t value = 0;
  // Text that does not convert gets the same error as a code that is too low, and value is
  // compared only after a successful conversion. The minimum itself is allowed; one less is
  // refused.
  if (!TryStringToLargeInt(code.TokenConstant(), value) || value < CVN_MIN_USER_ERROR_CODE)
    host.InvalidError(
        code, FormatStr(u"an invalid error code was specified, the error code must be greater than or "
                        u"equal to %s",
                        {LargeIntToString(CVN_MIN_USER_ERROR_CODE)}));
}

void CheckRaiseCode(TCVNStatementCheckHost& host, const TCVNExprToken& raise) {
  TCVNExprToken* code = raise.Argument(CVN_RAISE_CODE);
  // Only a constant can be compared with the minimum at this point. A code given by a variable or
  // another expression has no value until the statement runs, so it passes here.
  if (code != nullptr && code->TokenType() == ttCONST) CheckUserErrorCode(host, *code);
}

void CheckFunctionReturns(TCVNStatementCheckHost& host, const TCVNExprToken& function) {
  const TCVNExprToken* block = function.Argument(CVN_ROUTINE_BLOCK);
  // A function without a block has no body to search and passes.
  if (block != nullptr && !ContainsReturn(*block))
    host.InvalidError(function, u"a function must return a value with a RETURN statement");
}

void CheckTableElements(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  TCVNExprToken* elements = root.Argument(CVN_TABLE_ELEMENTS);
  for (int32_t i = 0; elements != nullptr && i < elements->NumArguments(); ++i) {
    TCVNExprToken* element = elements->Argument(i);
    // Each element is an action node, such as ADD or ALTER, and the column or constraint it acts
    // on is its child. The action's operator is on the outer node, while the operator that narrows
    // an ALTER is on the child.
    TCVNExprToken* body = element != nullptr ? element->Argument(CVN_ACTION_OBJECT) : nullptr;
    if (body == nullptr) continue;
    const TCVNTokenOperator action = element->TokenOperator();
    const TCVNTokenOperator op = body->TokenOperator();
    const bool column = body->TokenType() == ttCOLUMN;
    const bool constraint = body->TokenType() == ttCONSTRAINT;
    // A redefined constraint (ALTER CONSTRAINT ... AS) carries its kind and
    // is as full a definition as an added one.
    const bool full = (action == toADD && (column || constraint)) ||
                      (action == toALTER && (op == toNONE || (constraint && IsConstraintKind(op))));
    // Adding a column is full, and so is an ALTER whose body has no operator, or a constraint body
    // whose operator is a kind such as toCHECK. An ALTER with toMOVECOLUMN is not, and goes on to
    // the branches that check just the slot that action uses. A DROP matches no branch.
    if (full) {
      if (column)
        CheckColumnDefinition(host, *body);
      else
        CheckConstraintDefinition(host, *body);
    } else if (action == toALTER && op == toMOVECOLUMN) {
      CheckConstant(host, body->Argument(CVN_COLUMNDEF_POSITION), TConstant::Integer);
    } else if (action == toALTER && op == toRESTARTIDENTITY) {
      CheckConstant(host, body->Argument(CVN_COLUMNDEF_RESTART), TConstant::Integer);
    } else if (action == toALTER && op == toSETDESC) {
      // Columns and constraints keep the description in different slots, so the type of the body
      // picks the slot.
      CheckConstant(host, body->Argument(column ? CVN_COLUMNDEF_DESCRIPTION : CVN_CONSTRAINT_DESCRIPTION),
                    TConstant::String);
    }
  }
}

void CheckTableOptions(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  CheckSlots(host, root, {CVN_TABLEATTR_DESCRIPTION, CVN_TABLEATTR_ATTRIBUTES}, TConstant::String);
  CheckConstant(host, root.Argument(CVN_TABLEATTR_VERSION), TConstant::Number);
  // The loop relies on the slots between these two constants being consecutive and all holding
  // integers. A new option of another type has to be numbered outside this range.
  for (int32_t slot = CVN_TABLEATTR_INDEXPAGESIZE; slot <= CVN_TABLEATTR_MAXPUBLISHBUFFERSIZE; ++slot)
    CheckConstant(host, root.Argument(slot), TConstant::Integer);
}

void CheckCreateOrAlter(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  // The slot constants used in each case belong to that kind of object, so the kind must be known
  // before any slot is read. CREATE and ALTER share these cases, and kinds without one pass.
  switch (root.TokenID()) {
    case CVN_OBJECT_DATABASE:
      CheckSlots(host, root, {CVN_DATABASE_PATH, CVN_DATABASE_DESCRIPTION, CVN_DATABASE_ATTRIBUTES},
                 TConstant::String);
      break;
    case CVN_OBJECT_FUNCTION:
    case CVN_OBJECT_PROCEDURE:
      CheckRoutine(host, root);
      break;
    case CVN_OBJECT_INDEX:
      CheckConstant(host, root.Argument(CVN_INDEX_DESCRIPTION), TConstant::String);
      break;
    case CVN_OBJECT_JOB:
      CheckJob(host, root);
      break;
    case CVN_OBJECT_STORE:
      CheckStore(host, root);
      break;
    case CVN_OBJECT_MIGRATOR:
    case CVN_OBJECT_WORDGENERATOR:
      CheckConstant(host, root.Argument(CVN_MODULEOBJECT_DESCRIPTION), TConstant::String);
      break;
    case CVN_OBJECT_ROLE:
      CheckSlots(host, root, {CVN_ROLE_DESCRIPTION, CVN_ROLE_ATTRIBUTES}, TConstant::String);
      break;
    case CVN_OBJECT_TABLE:
      CheckTable(host, root);
      break;
    case CVN_OBJECT_TEXTFILTER:
      CheckSlots(host, root, {CVN_TEXTFILTER_TYPE, CVN_TEXTFILTER_DESCRIPTION}, TConstant::String);
      break;
    case CVN_OBJECT_TEXTINDEX:
      CheckConstant(host, root.Argument(CVN_INDEX_DESCRIPTION), TConstant::String);
      CheckConstant(host, root.Argument(CVN_TEXTINDEX_WORDLENGTH), TConstant::Integer);
      break;
    case CVN_OBJECT_TRIGGER:
      CheckTrigger(host, root);
      break;
    case CVN_OBJECT_USER:
      CheckSecret(host, root.Argument(CVN_USER_PASSWORD));
      CheckSlots(host, root, {CVN_USER_DESCRIPTION, CVN_USER_ATTRIBUTES}, TConstant::String);
      break;
    case CVN_OBJECT_VIEW:
      // The query of a view is validated as a query, not as a constant, and before the attributes,
      // so its errors come first.
      if (TCVNExprToken* query = root.Argument(CVN_VIEW_QUERY)) host.ValidateQuery(*query);
      CheckSlots(host, root, {CVN_VIEW_DESCRIPTION, CVN_VIEW_ATTRIBUTES}, TConstant::String);
      CheckConstant(host, root.Argument(CVN_VIEW_VERSION), TConstant::Number);
      break;
    case CVN_OBJECT_MODULE:
      CheckSlots(host, root, {CVN_MODULE_PATH, CVN_MODULE_DESCRIPTION}, TConstant::String);
      break;
    default:
      break;
  }
}

void CheckStatement(TCVNStatementCheckHost& host, TCVNExprToken& root) {
  std::u16string_view reason;
  // Runs ahead of the switch and therefore also covers statements that have no case below. The
  // reason is filled in by the search and is used only when a token is returned.
  if (const TCVNExprToken* unsafe = FindUnsafeFileName(root, reason)) host.InvalidError(*unsafe, reason);
  switch (root.TokenOperator()) {
    case toCREATE:
    case toALTER:
      CheckCreateOrAlter(host, root);
      break;
    case toBACKUPDB:
    case toSAVEDBUPDATES:
      // The two share the places of DESCRIPTION and COMPRESSION.
      CheckConstant(host, root.Argument(CVN_BACKUP_DESCRIPTION), TConstant::String);
      CheckConstant(host, root.Argument(CVN_BACKUP_COMPRESSION), TConstant::Integer);
      break;
    case toCOMPAREDB:
      CheckCharacter(host, root.Argument(CVN_COMPARE_TERMCHAR),
                     u"the statement termination character cannot be empty");
      break;
    case toMIGRATEDB:
      if (const TCVNExprToken* parameters = root.Argument(CVN_MIGRATE_PARAMS)) {
        for (int32_t i = 0; i < parameters->NumArguments(); ++i) {
          const TCVNExprToken* assignment = parameters->Argument(i);
          // Migration parameters may be constants of any type, so only the token kind is tested
          // and no string or integer check follows. An assignment without a right side is skipped.
          if (assignment != nullptr && assignment->RightToken() != nullptr)
            host.CheckTokenKind(*assignment->RightToken(), {ttCONST});
        }
      }
      break;
    case toEXPORTTABLE:
    case toIMPORTTABLE:
      CheckTransfer(host, root);
      break;
    case toENABLE:
      // ENABLE also serves other objects, whose slots need not have this layout, so the two limits
      // are read only for statement logging. RESET below tests its object for the same reason.
      if (root.TokenID() == CVN_OBJECT_STATEMENTLOGGING)
        CheckSlots(host, root, {CVN_STATEMENTLOGGING_MINTIME, CVN_STATEMENTLOGGING_MAXLOGGED},
                   TConstant::Integer);
      break;
    case toRESET:
      if (root.TokenID() == CVN_OBJECT_SESSIONSTATISTICS)
        CheckConstant(host, root.Argument(CVN_SESSION_ID), TConstant::Integer);
      break;
    case toDISCONNECTSESSION:
    case toREMOVESESSION:
      CheckConstant(host, root.Argument(CVN_SESSION_ID), TConstant::Integer);
      break;
    // Operators without a case have nothing further to check here, so they pass once the file name
    // search is done.
    default:
      break;
  }
}

}  // namespace cvn
