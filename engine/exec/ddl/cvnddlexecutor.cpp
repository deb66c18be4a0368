/*
 * Runs object definition statements that arrive as parsed token trees. Execute checks that Handles
 * accepts the statement, Run picks the method for its verb and object kind, and a failure is
 * logged under the statement's function code and thrown on. CREATE and ALTER share one frame: a
 * begin call on the database or the session yields an object, the clauses are filled in, and an
 * end call takes it, with a cancel call after a failure. FAlterState gathers what the column and
 * constraint methods change, and AlterTable puts it on the table copy before the end call.
 */
#include "engine/exec/ddl/cvnddlexecutor.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/ddl/cvnddlinternal.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

using ddlinternal::CancelAfterFailure;

namespace {

// The function codes of CREATE, ALTER, DROP and RENAME by object kind.
struct TKindCodes {
  int32_t Kind;
  // Indexed by VerbIndex, so the order create, alter, drop, rename is fixed: for a job, index 2
  // gives fcDropJob.
  std::array<int32_t, 4> Codes;
};

// Besides supplying codes, this table decides through Runs which object kinds are accepted. A new
// row therefore also needs its cases in Run, Drop and Rename, or a CREATE of the new kind would
// land in CreateIndex and an ALTER in AlterTable. The array size has to grow with it. Plain and
// text indexes share one set of codes.
constexpr std::array<TKindCodes, 16> kKindCodes{{
    {CVN_OBJECT_MODULE, {fcCreateModule, fcAlterModule, fcDropModule, fcRenameModule}},
    {CVN_OBJECT_DATABASE, {fcCreateDatabase, fcAlterDatabase, fcDropDatabase, fcRenameDatabase}},
    {CVN_OBJECT_USER, {fcCreateUser, fcAlterUser, fcDropUser, fcRenameUser}},
    {CVN_OBJECT_ROLE, {fcCreateRole, fcAlterRole, fcDropRole, fcRenameRole}},
    {CVN_OBJECT_JOB, {fcCreateJob, fcAlterJob, fcDropJob, fcRenameJob}},
    {CVN_OBJECT_TEXTFILTER, {fcCreateTextFilter, fcAlterTextFilter, fcDropTextFilter, fcRenameTextFilter}},
    {CVN_OBJECT_WORDGENERATOR,
     {fcCreateWordGenerator, fcAlterWordGenerator, fcDropWordGenerator, fcRenameWordGenerator}},
    {CVN_OBJECT_MIGRATOR, {fcCreateMigrator, fcAlterMigrator, fcDropMigrator, fcRenameMigrator}},
    {CVN_OBJECT_TABLE, {fcCreateTable, fcAlterTable, fcDropTable, fcRenameTable}},
    {CVN_OBJECT_VIEW, {fcCreateView, fcAlterView, fcDropView, fcRenameView}},
    {CVN_OBJECT_INDEX, {fcCreateIndex, fcAlterIndex, fcDropIndex, fcRenameIndex}},
    {CVN_OBJECT_TEXTINDEX, {fcCreateIndex, fcAlterIndex, fcDropIndex, fcRenameIndex}},
    {CVN_OBJECT_TRIGGER, {fcCreateTrigger, fcAlterTrigger, fcDropTrigger, fcRenameTrigger}},
    {CVN_OBJECT_FUNCTION, {fcCreateFunction, fcAlterFunction, fcDropFunction, fcRenameFunction}},
    {CVN_OBJECT_PROCEDURE, {fcCreateProcedure, fcAlterProcedure, fcDropProcedure, fcRenameProcedure}},
    {CVN_OBJECT_STORE, {fcCreateStore, fcAlterStore, fcDropStore, fcRenameStore}},
}};

// The numbers are positions in TKindCodes::Codes. A verb outside the four gives -1, which Runs
// takes as not handled and FunctionCode turns into 0.
int32_t VerbIndex(TCVNTokenOperator op) {
  switch (op) {
    case toCREATE:
      return 0;
    case toALTER:
      return 1;
    case toDROP:
      return 2;
    case toRENAME:
      return 3;
    default:
      return -1;
  }
}

// A linear search is enough for sixteen rows. The pointer leads into the constant table, so it
// stays good for the whole run; null means the kind is not an object kind of this table.
const TKindCodes* KindCodes(int32_t kind) {
  for (const TKindCodes& entry : kKindCodes)
    if (entry.Kind == kind) return &entry;
  return nullptr;
}

// ENABLE and DISABLE of a table's triggers, defaults and generated columns.
bool IsTableSwitch(TCVNTokenOperator op, int32_t kind) {
  // ENABLE and DISABLE have no place in the verb table, so these pairs are recognised on their
  // own. The kind matters: ENABLE of a job is not one of them and is taken by IsSessionSetting.
  return (op == toENABLE || op == toDISABLE) &&
         (kind == CVN_OBJECT_TRIGGER || kind == CVN_OBJECT_DEFAULTS || kind == CVN_OBJECT_GENERATED);
}

// Every verb on every object kind of the function-code table.
bool Runs(TCVNTokenOperator op, int32_t kind) {
  if (IsTableSwitch(op, kind)) return true;
  return VerbIndex(op) >= 0 && KindCodes(kind) != nullptr;
}

// The stored text of a clause's expression: as written, without the blanks
// and line breaks around it.
std::u16string ExprText(const TCVNExprToken& clause) {
  return TrimBlanksAndLineBreaks(clause.TokenConstant());
}

// The shared empty string outlives the call, so callers can keep the result as a reference. A
// missing name node thus becomes an empty name that is passed on to the lookup or begin call.
const std::u16string& NameOf(const TCVNExprToken* node) {
  static const std::u16string empty;
  return node != nullptr ? node->Name() : empty;
}

// The name must be that of a column in this very table, as the result is dereferenced at once.
// During ALTER TABLE the table is the working copy, so a column added or renamed by an earlier
// item of the same statement is found under its new state.
TCVNColumn& ColumnOf(TCVNVirtualTable& table, std::u16string_view name) {
  return static_cast<TCVNColumn&>(*table.Columns().FindByName(name, true));
}

TCVNConstraint& ConstraintOf(TCVNBaseTable& table, std::u16string_view name) {
  return static_cast<TCVNConstraint&>(*table.Constraints().FindByName(name, true));
}

// CHECK is the fallback, so a node must already be known to be a constraint before it comes here.
// Column constraints and table constraints use the same mapping.
int32_t ConstraintTypeOf(TCVNTokenOperator op) {
  switch (op) {
    case toPRIMARYKEY:
      return CVN_CONSTRAINT_TYPE_PRIMARY_KEY;
    case toFOREIGNKEY:
      return CVN_CONSTRAINT_TYPE_FOREIGN_KEY;
    case toUNIQUE:
      return CVN_CONSTRAINT_TYPE_UNIQUE;
    default:
      return CVN_CONSTRAINT_TYPE_CHECK;
  }
}

// Anything that is neither a primary nor a foreign key becomes a unique index. A CHECK would fall
// in there too, which is why the callers turn back or test IsKey before they build an index.
int32_t IndexTypeOf(int32_t constraintType) {
  switch (constraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
      return CVN_INDEX_PRIMARY_KEY;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      return CVN_INDEX_FOREIGN_KEY;
    default:
      return CVN_INDEX_UNIQUE;
  }
}

// An operator that names none of the four actions means NO ACTION. The callers do not come here
// when the rule is left out, and the constraint then keeps the action it was created with.
int32_t ActionOf(const TCVNExprToken& action) {
  switch (action.TokenOperator()) {
    case toCASCADE:
      return CVN_ACTION_CASCADE;
    case toSETNULL:
      return CVN_ACTION_SET_NULL;
    case toSETDEFAULT:
      return CVN_ACTION_SET_DEFAULT;
    case toRESTRICT:
      return CVN_ACTION_RESTRICT;
    default:
      return CVN_ACTION_NO_ACTION;
  }
}

}  // namespace

TCVNDDLExecutor::TCVNDDLExecutor(TCVNDDLDatabase* database, TCVNDDLSession& session,
                                 TCVNExprEvaluator& evaluator)
    : FDatabase(database), FSession(session), FEvaluator(evaluator) {}

// The three tests cover separate families: objects by verb and kind, administrative statements,
// and session settings. Execute refuses whatever fails them all, and Run relies on that when it
// uses default branches.
bool TCVNDDLExecutor::Handles(const TCVNExprToken& statement) {
  return statement.TokenType() == ttDYNSTATEMENT &&
         (Runs(statement.TokenOperator(), statement.TokenID()) || IsAdministrative(statement) ||
          IsSessionSetting(statement));
}

int32_t TCVNDDLExecutor::FunctionCode(const TCVNExprToken& statement) {
  // The order of the tests matches the one in Run, so a failure is logged under the code of the
  // method that really ran.
  if (IsAdministrative(statement)) return AdministrativeFunctionCode(statement);
  if (IsSessionSetting(statement)) return SessionSettingFunctionCode(statement);
  if (IsTableSwitch(statement.TokenOperator(), statement.TokenID())) {
    const bool enable = statement.TokenOperator() == toENABLE;
    switch (statement.TokenID()) {
      case CVN_OBJECT_TRIGGER:
        return enable ? fcEnableTrigger : fcDisableTrigger;
      case CVN_OBJECT_DEFAULTS:
        return enable ? fcEnableDefaults : fcDisableDefaults;
      default:
        return enable ? fcEnableGenerated : fcDisableGenerated;
    }
  }
  const TKindCodes* codes = KindCodes(statement.TokenID());
  const int32_t verb = VerbIndex(statement.TokenOperator());
  // The result 0 stands for no code, and Execute then logs nothing. An accepted object statement
  // does not end here, because Runs has already asked for both a verb and a table row.
  if (codes == nullptr || verb < 0) return 0;
  return codes->Codes[static_cast<size_t>(verb)];
}

void TCVNDDLExecutor::CheckStatement(const TCVNExprToken& statement) {
  // Looks only at CREATE TABLE with an element list of its own. With AS the same slot holds the
  // names for the query's columns, so there is no LIKE element to look for.
  if (statement.TokenOperator() != toCREATE || statement.TokenID() != CVN_OBJECT_TABLE) return;
  const TCVNExprToken* elements = statement.Argument(CVN_TABLE_ELEMENTS);
  if (elements == nullptr || statement.Argument(CVN_TABLE_AS) != nullptr) return;
  // Pairs the slot of each refused INCLUDING option with the word used in the message. The first
  // one found ends the statement, and since Run calls this check first, no table has been begun by
  // then.
  static constexpr std::array<std::pair<int32_t, std::u16string_view>, 3> kRefused{
      {{CVN_LIKE_CONSTRAINTS, u"CONSTRAINTS"},
       {CVN_LIKE_INDEXES, u"INDEXES"},
       {CVN_LIKE_TRIGGERS, u"TRIGGERS"}}};
  for (int32_t i = 0; i < elements->NumArguments(); ++i) {
    const TCVNExprToken* element = elements->Argument(i);
    if (element == nullptr || element->TokenOperator() != toADD) continue;
    const TCVNExprToken* like = element->Argument(CVN_ACTION_OBJECT);
    if (like == nullptr || like->TokenType() != ttTABLE) continue;
    for (const auto& [slot, word] : kRefused)
      if (like->Argument(slot) != nullptr)
        throw ECVNException(CVN_ERROR_COMPILE,
                            u"LIKE " + like->Name() + u" INCLUDING " + std::u16string(word) +
                                u" is not supported: only columns, with their identity, defaults and "
                                u"generated expressions, are copied");
  }
}

void TCVNDDLExecutor::Execute(TCVNExprToken& statement) {
  // This refusal is thrown before the try block, so it is not logged: a statement of another sort
  // is a mistake of the caller and has no function code to log under.
  if (!Handles(statement))
    throw std::invalid_argument("TCVNDDLExecutor::Execute: not an object definition statement it runs");
  // Set anew for each statement, so that a result left by the one before it cannot carry over.
  FStatementResult = true;
  try {
    Run(statement);
  } catch (const std::exception& error) {
    // Logging comes after the failing method has run its own cancel, since that happens while the
    // exception passes through it. The bare throw below sends on the original exception with its
    // full type.
    const int32_t code = FunctionCode(statement);
    // The server-session statements log no failure (the session manager's
    // refusals of an own or unknown ID are answers, not faults).
    if (code != 0) FSession.LogException(error, code);
    throw;
  }
}

void TCVNDDLExecutor::Run(TCVNExprToken& statement) {
  CheckStatement(statement);
  // Administrative statements and session settings are taken out first because they may share
  // verbs and kinds with what follows. RESET JOB, for instance, has a kind from the object table
  // but a verb the switch below does not know.
  if (IsAdministrative(statement)) {
    RunAdministrative(statement);
    return;
  }
  if (IsSessionSetting(statement)) {
    RunSessionSetting(statement);
    return;
  }
  if (IsTableSwitch(statement.TokenOperator(), statement.TokenID())) {
    EnableOrDisable(statement);
    return;
  }
  switch (statement.TokenOperator()) {
    case toCREATE:
      switch (statement.TokenID()) {
        case CVN_OBJECT_TABLE:
          CreateTable(statement);
          break;
        case CVN_OBJECT_DATABASE:
          CreateOrAlterDatabase(statement);
          break;
        case CVN_OBJECT_STORE:
          CreateOrAlterStore(statement);
          break;
        case CVN_OBJECT_MODULE:
          CreateOrAlterModule(statement);
          break;
        case CVN_OBJECT_JOB:
          CreateOrAlterJob(statement);
          break;
        case CVN_OBJECT_MIGRATOR:
          CreateOrAlterMigrator(statement);
          break;
        case CVN_OBJECT_TEXTFILTER:
          CreateOrAlterTextFilter(statement);
          break;
        case CVN_OBJECT_WORDGENERATOR:
          CreateOrAlterWordGenerator(statement);
          break;
        case CVN_OBJECT_USER:
          CreateOrAlterUser(statement);
          break;
        case CVN_OBJECT_ROLE:
          CreateOrAlterRole(statement);
          break;
        case CVN_OBJECT_TRIGGER:
          CreateTrigger(statement);
          break;
        case CVN_OBJECT_VIEW:
          CreateView(statement);
          break;
        case CVN_OBJECT_FUNCTION:
        case CVN_OBJECT_PROCEDURE:
          CreateRoutine(statement);
          break;
        // What is left for CREATE is the plain and the text index; FillIndex tells them apart by
        // the token ID.
        default:
          CreateIndex(statement);
          break;
      }
      break;
    case toALTER:
      switch (statement.TokenID()) {
        case CVN_OBJECT_DATABASE:
          CreateOrAlterDatabase(statement);
          break;
        case CVN_OBJECT_STORE:
          CreateOrAlterStore(statement);
          break;
        case CVN_OBJECT_MODULE:
          CreateOrAlterModule(statement);
          break;
        case CVN_OBJECT_JOB:
          CreateOrAlterJob(statement);
          break;
        case CVN_OBJECT_MIGRATOR:
          CreateOrAlterMigrator(statement);
          break;
        case CVN_OBJECT_TEXTFILTER:
          CreateOrAlterTextFilter(statement);
          break;
        case CVN_OBJECT_WORDGENERATOR:
          CreateOrAlterWordGenerator(statement);
          break;
        case CVN_OBJECT_TRIGGER:
          AlterTrigger(statement);
          break;
        case CVN_OBJECT_USER:
          CreateOrAlterUser(statement);
          break;
        case CVN_OBJECT_ROLE:
          CreateOrAlterRole(statement);
          break;
        case CVN_OBJECT_VIEW:
          AlterView(statement);
          break;
        case CVN_OBJECT_FUNCTION:
        case CVN_OBJECT_PROCEDURE:
          AlterRoutine(statement);
          break;
        case CVN_OBJECT_INDEX:
        case CVN_OBJECT_TEXTINDEX:
          AlterIndex(statement);
          break;
        // TABLE is the one kind of the code table without a case of its own under ALTER, so the
        // default stands for it.
        default:
          AlterTable(statement);
          break;
      }
      break;
    case toDROP:
      Drop(statement);
      break;
    // With the other verbs dealt with above, a statement that Handles accepted can only be a
    // RENAME here.
    default:
      Rename(statement);
      break;
  }
}

TCVNDDLDatabase& TCVNDDLExecutor::Database() const {
  // Methods fetch the database through here at the moment they need it. Statements on users,
  // roles, jobs and other server objects go to the session instead and so run with no database
  // open.
  if (FDatabase == nullptr) throw ECVNException(CVN_ERROR_NOT_OPEN, u"No database is open");
  return *FDatabase;
}

// ---- Values -----------------------------------------------------------------------------------

TCVNValue& TCVNDDLExecutor::ValueOf(TCVNExprToken& clause) {
  // The value is kept in the token and returned by reference, so it lives as long as the statement
  // and is worked out again on each call. The token must not be null; callers test optional
  // clauses before they come here.
  FEvaluator.Evaluate(&clause);
  return *clause.Value();
}

std::u16string TCVNDDLExecutor::StringOf(TCVNExprToken& clause) { return ValueOf(clause).AsString(); }

int32_t TCVNDDLExecutor::IntegerOf(TCVNExprToken& clause) { return ValueOf(clause).AsInteger(); }

// ---- CREATE TABLE -----------------------------------------------------------------------------

void TCVNDDLExecutor::CreateTable(TCVNExprToken& statement) {
  // Three forms share this method: an element list, AS a query, and FROM updates. The table's
  // structure is created first inside one try block, and for the last two forms the rows follow in
  // a second one, because by then the table exists and has to be dropped, not cancelled.
  TCVNDDLDatabase& database = Database();
  TCVNExprToken& nameNode = *statement.Argument(CVN_TABLE_NAME);
  const std::u16string name = nameNode.Name();
  // The parser marks a temporary table by token ID 1 on the name node. The flag picks the begin
  // call and must pick the matching end and cancel calls too.
  const bool temporary = nameNode.TokenID() == 1;
  TCVNExprToken* as = statement.Argument(CVN_TABLE_AS);
  TCVNExprToken* from = statement.Argument(CVN_TABLE_FROM);
  // A file the statement names must stay inside its store.
  if (from != nullptr && from->Argument(CVN_TABLEFROM_UPDATES) != nullptr)
    FSession.CheckStoreFileName(NameOf(from->Argument(CVN_TABLEFROM_STORE)),
                                NameOf(from->Argument(CVN_TABLEFROM_UPDATES)));
  // The state belongs to the executor and outlives a statement, so it is emptied here; the column
  // and constraint methods below add to it even for a new table.
  FAlterState = {};
  std::unique_ptr<TCVNBaseTable> table =
      temporary ? database.BeginCreateTemporaryTable(name, true) : database.BeginCreateTable(name);
  try {
    if (as != nullptr) {
      // The columns of the query's result (with "__RowID" again), renamed by
      // the optional name list.
      table->Columns().Clear();
      database.Catalog().BuildResultTable(*as->Argument(CVN_TABLEAS_QUERY), *table, false, true);
      // Column 0 is the hidden row ID, so name i goes to column i + 1. With result columns a and b
      // and the single name x, a becomes x and b keeps its name; names beyond the last column are
      // passed over.
      if (TCVNExprToken* names = statement.Argument(CVN_TABLE_ELEMENTS))
        for (int32_t i = 0; i < names->NumArguments() && i + 1 < table->Columns().Count(); ++i)
          if (TCVNExprToken* element = names->Argument(i))
            table->Columns().Objects(i + 1)->SetName(NameOf(element->Argument(CVN_ACTION_OBJECT)));
    } else if (from != nullptr) {
      // The columns of an update record listed as a row.
      table->Columns().Clear();
      database.Catalog().BuildUpdatesTable(*table);
    } else {
      // The begin operation may have made the hidden columns already.
      if (table->Columns().Count() == 0) table->CreateSystemColumns();
      FillTableClauses(*table, statement);
      if (TCVNExprToken* elements = statement.Argument(CVN_TABLE_ELEMENTS)) {
        // Elements are taken in the order written, and a constraint looks its columns up in the
        // table as filled so far, so it finds those that were added before it. The false passed on
        // makes each key build its enforcing index at once.
        for (int32_t i = 0; i < elements->NumArguments(); ++i) {
          TCVNExprToken* element = elements->Argument(i);
          if (element == nullptr || element->TokenOperator() != toADD) continue;
          TCVNExprToken& object = *element->Argument(CVN_ACTION_OBJECT);
          if (object.TokenType() == ttCOLUMN)
            AddColumn(*table, object, false);
          else if (object.TokenType() == ttCONSTRAINT)
            AddConstraint(*table, object, false);
          else if (object.TokenType() == ttTABLE)
            CopyLikeTable(*table, object);
        }
      }
      // Compile comes after the last element, so an expression can refer to columns that were
      // written later than itself. Validate stands at the end and so judges the table after the
      // primary key check has done its work.
      table->Compile();
      table->Decompile();
      table->CheckForPrimaryKeyConstraint();
      table->Validate();
    }
    if (temporary)
      database.EndCreateTemporaryTable(std::move(table));
    else
      database.EndCreateTable(std::move(table));
  } catch (...) {
    // After a failed End the table is gone already and the cancel gets none.
    CancelAfterFailure([&] {
      if (temporary)
        database.CancelCreateTemporaryTable(std::move(table));
      else
        database.CancelCreateTable(std::move(table));
    });
    throw;
  }
  if (as == nullptr && from == nullptr) return;
  // A table whose rows could not be filled in is dropped again: the
  // statement either makes the whole table or nothing.
  try {
    // The query is run now that the table exists under its name. WITH DATA is passed as a plain
    // yes or no, so the call is made in both cases.
    if (as != nullptr) {
      database.FillTableFromQuery(name, *as->Argument(CVN_TABLEAS_QUERY),
                                  as->Argument(CVN_TABLEAS_WITHDATA) != nullptr);
    } else if (from->Argument(CVN_TABLEFROM_UPDATES) != nullptr) {
      database.LoadUpdatesIntoTable(NameOf(from->Argument(CVN_TABLEFROM_UPDATES)),
                                    NameOf(from->Argument(CVN_TABLEFROM_STORE)), name);
    } else {
      // Without an updates file the rows come from published updates. The list names the tables
      // they are taken from, and a statement without that list hands over an empty vector.
      std::vector<std::u16string> tables;
      if (const TCVNExprToken* list = from->Argument(CVN_TABLEFROM_TABLES))
        for (int32_t i = 0; i < list->NumArguments(); ++i)
          if (const TCVNExprToken* table = list->Argument(i)) tables.push_back(table->Name());
      database.LoadPublishedUpdatesIntoTable(tables, name);
    }
  } catch (...) {
    // The table pointer was given away by the end call, so the undo goes by name. The original
    // error is thrown on after the drop.
    CancelAfterFailure([&] { database.DropTable(name); });
    throw;
  }
}

// Used for a new table and for the copy that ALTER TABLE works on. A clause that is not written
// leaves the property alone, so a new table keeps its defaults and an altered one its old values.
// AlterTable compares the copy with the existing table right afterwards to see which of them
// changed.
void TCVNDDLExecutor::FillTableClauses(TCVNBaseTable& table, TCVNExprToken& statement) {
  auto clause = [&](int32_t slot) { return statement.Argument(slot); };
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_DESCRIPTION)) table.SetDescription(StringOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_VERSION)) table.SetUserVersion(ValueOf(*node).AsCurrency());
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_READONLY)) table.SetReadOnly(ValueOf(*node).AsBoolean());
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_ENCRYPTED)) table.SetEncrypted(ValueOf(*node).AsBoolean());
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_INDEXPAGESIZE)) table.SetIndexPageSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_BLOBBLOCKSIZE)) table.SetBlobBlockSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_PUBLISHBLOCKSIZE))
    table.SetPublishBlockSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_PUBLISHCOMPRESSION))
    table.SetPublishCompression(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_MAXROWBUFFERSIZE))
    table.SetMaxRowBufferSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_MAXINDEXBUFFERSIZE))
    table.SetMaxIndexBufferSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_MAXBLOBBUFFERSIZE))
    table.SetMaxBlobBufferSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_MAXPUBLISHBUFFERSIZE))
    table.SetMaxPublishBufferSize(IntegerOf(*node));
  if (TCVNExprToken* node = clause(CVN_TABLEATTR_ATTRIBUTES)) table.SetAttributes(StringOf(*node));
}

// ---- Columns ----------------------------------------------------------------------------------

void TCVNDDLExecutor::AddColumn(TCVNBaseTable& table, TCVNExprToken& node, bool altering) {
  // The type has to be moved from the data type node to the column node first, because FillColumn
  // reads type, length, scale and collation from the column node.
  node.AssignType(*node.Argument(CVN_COLUMNDEF_DATATYPE));
  std::unique_ptr<TCVNConfigObject> created = table.Columns().GetNewObject();
  auto& column = static_cast<TCVNColumn&>(*created);
  FillColumn(column, node);
  const int32_t count = table.Columns().Count();
  int32_t position = count;
  if (node.NumArguments() > CVN_COLUMNDEF_POSITION) {
    if (TCVNExprToken* at = node.Argument(CVN_COLUMNDEF_POSITION)) {
      const int32_t wanted = IntegerOf(*at);
      // Position 0 is the hidden row ID, so user columns start at 1. With four columns in the
      // list, the row ID among them, a wanted 2 is used as it is, 9 is cut to 4 and appends, and 0
      // or less becomes 1.
      position = wanted > 0 ? std::min(wanted, count) : 1;
    }
  }
  // A new column has no place in the existing rows, and -1 records that before the column joins
  // the list.
  column.SetOldPosition(-1);
  table.Columns().Insert(position, std::move(created));
  FAlterState += {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded};
  // This follows the insert because the constraints point at the column object. The collection
  // owns it by now, and the reference stays good since only the owning pointer was moved.
  AddColumnConstraints(table, column, altering, node);
}

// Expects a fresh column from GetNewObject, as both callers give it: parts the node does not name
// are not reset here. A redefined column thus gets just what the new definition says, and NOT
// NULL, for example, is gone if it is not repeated.
void TCVNDDLExecutor::FillColumn(TCVNColumn& column, TCVNExprToken& node) {
  column.SetName(node.Name());
  column.SetDataType(node.DataType());
  column.SetSubType(node.SubType());
  column.SetLength(node.Length());
  column.SetScale(node.Scale());
  column.SetCollation(node.Collation());
  if (TCVNExprToken* compression = node.Argument(CVN_COLUMNDEF_COMPRESSION))
    column.SetBlobCompression(IntegerOf(*compression->Argument(CVN_COMPRESSION_LEVEL)));
  // Default, computed, identity and generated share one slot, so a column can have at most one of
  // them. Computed and generated columns are made read-only because their value comes from the
  // expression.
  if (TCVNExprToken* clause = node.Argument(CVN_COLUMNDEF_DEFAULT)) {
    switch (clause->TokenOperator()) {
      case toCOMPUTED:
        column.SetComputed(true);
        column.ComputeExpr()->SetExpression(ExprText(*clause));
        column.SetReadOnly(true);
        break;
      case toDEFAULT:
        column.SetDefaulted(true);
        column.DefaultExpr()->SetExpression(ExprText(*clause));
        break;
      case toIDENTITY:
      case toDEFAULTIDENTITY:
        column.SetIdentity(true);
        // The two identity forms differ in who may give the value: the by-default form lets a
        // statement supply it, while the other one makes the column read-only. Start and increment
        // are set only when written.
        if (clause->TokenOperator() == toDEFAULTIDENTITY)
          column.SetDefaultIdentity(true);
        else
          column.SetReadOnly(true);
        if (TCVNExprToken* start = clause->Argument(CVN_IDENTITY_START))
          column.SetSeedValue(IntegerOf(*start));
        if (TCVNExprToken* step = clause->Argument(CVN_IDENTITY_INCREMENT))
          column.SetIncrementValue(IntegerOf(*step));
        break;
      case toGENERATED:
        column.SetGenerated(true);
        column.GenerateExpr()->SetExpression(ExprText(*clause));
        column.SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  if (TCVNExprToken* notNull = node.Argument(CVN_COLUMNDEF_NOTNULL)) {
    column.SetRequired(true);
    // The error code and its message belong together: once a code is present the message is read
    // without a test, so the parser must supply both.
    if (TCVNExprToken* code = notNull->Argument(CVN_NOTNULL_ERRORCODE)) {
      column.SetErrorCode(IntegerOf(*code));
      column.SetErrorMessage(StringOf(*notNull->Argument(CVN_NOTNULL_ERRORMESSAGE)));
    }
  }
  if (TCVNExprToken* description = node.Argument(CVN_COLUMNDEF_DESCRIPTION))
    column.SetDescription(StringOf(*description));
}

void TCVNDDLExecutor::AddColumnConstraints(TCVNBaseTable& table, TCVNColumn& column, bool altering,
                                           TCVNExprToken& node) {
  // Handles constraints written inside a column definition, each of which covers this one column.
  // CHECK is finished in its own branch; keys go on to get a column part, possibly an index and,
  // for a foreign key, a target.
  TCVNExprToken* constraints = node.Argument(CVN_COLUMNDEF_CONSTRAINTS);
  if (constraints == nullptr) return;
  for (int32_t i = 0; i < constraints->NumArguments(); ++i) {
    TCVNExprToken* constraintNode = constraints->Argument(i);
    if (constraintNode == nullptr) continue;
    std::unique_ptr<TCVNConfigObject> created = table.Constraints().GetNewObject();
    auto& constraint = static_cast<TCVNConstraint&>(*created);
    const int32_t type = ConstraintTypeOf(constraintNode->TokenOperator());
    constraint.SetConstraintType(type);
    std::u16string name = constraintNode->Name();
    if (type == CVN_CONSTRAINT_TYPE_CHECK) {
      // A constraint without a name is named after its column: a CHECK on Total becomes
      // Check_Total, a foreign key ForeignKey_Total. The primary key is plainly PrimaryKey, since
      // a table has one at most.
      if (name.empty()) name = u"Check_" + column.Name();
      constraint.SetName(name);
      constraint.CheckExpr()->SetExpression(ExprText(*constraintNode));
      FillConstraintErrors(constraint, *constraintNode);
      table.Constraints().Add(std::move(created));
      FAlterState += {asConstraintsAltered, asCheckConstraintAdded};
      continue;
    }
    if (name.empty()) {
      name = type == CVN_CONSTRAINT_TYPE_PRIMARY_KEY ? std::u16string(u"PrimaryKey")
             : type == CVN_CONSTRAINT_TYPE_UNIQUE    ? u"UniqueKey_" + column.Name()
                                                     : u"ForeignKey_" + column.Name();
    }
    constraint.SetName(name);
    std::unique_ptr<TCVNConfigObject> part = constraint.ConstraintColumns()->GetNewObject();
    static_cast<TCVNConstraintColumn&>(*part).SetColumn(column);
    constraint.ConstraintColumns()->Add(std::move(part));
    FillConstraintErrors(constraint, *constraintNode);
    // From here on the code uses the reference that Add returns, because created has given its
    // object away. The index and the link from the target key have to point at the object the
    // table owns.
    auto& added = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(created)));
    FAlterState += {asConstraintsAltered, asKeyConstraintAdded};
    if (!altering) {
      std::unique_ptr<TCVNConfigObject> createdIndex = table.Indexes().GetNewObject();
      auto& index = static_cast<TCVNIndex&>(*createdIndex);
      FillEnforcingIndex(table, added, index);
      added.SetEnforcingIndex(static_cast<TCVNIndex&>(table.Indexes().Add(std::move(createdIndex))));
      FAlterState += {asRebuild, asRebuildIndexes};
    }
    // The target is filled in last, when the constraint is already in the table, since the key it
    // refers to gets a link back to it.
    if (type == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) FillForeignKeyTarget(table, added, *constraintNode);
  }
}

// Builds a complete replacement from the new definition, compares it with the column, then copies
// it into the existing object. That object stays at its address, so constraints and indexes that
// point at it remain attached.
void TCVNDDLExecutor::AlterColumn(TCVNBaseTable& table, TCVNColumn& column, TCVNExprToken& node) {
  node.AssignType(*node.Argument(CVN_COLUMNDEF_DATATYPE));
  std::unique_ptr<TCVNConfigObject> created = table.Columns().GetNewObject();
  auto& replacement = static_cast<TCVNColumn&>(*created);
  // ID and position are taken over before the comparison, so the replacement stands for the same
  // column and does not look like a new or moved one.
  replacement.SetID(column.ID());
  replacement.SetPosition(column.Position());
  FillColumn(replacement, node);
  // The comparison must come before Assign: afterwards both objects hold the same definition and
  // no change could be told.
  FAlterState += replacement.GetAlterState(column);
  column.Assign(replacement, true);
  column.SetOldPosition(replacement.OldPosition());
  created.reset();
  AddColumnConstraints(table, column, false, node);
}

void TCVNDDLExecutor::AlterColumnItem(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNColumn& column = ColumnOf(table, node.Name());
  // Stops changes to the table's system columns before one of the actions below runs.
  column.CheckSystemObject();
  switch (node.TokenOperator()) {
    case toDROPDEFAULT:
      column.SetDefaulted(false);
      break;
    case toMOVECOLUMN:
      MoveColumn(table, column, node);
      break;
    case toRESTARTIDENTITY:
      // The new start is stored as the seed, and the separate restart flag marks that the
      // statement asked for it, so a restart at the value the seed already has is still recorded.
      column.SetSeedValue(IntegerOf(*node.Argument(CVN_COLUMNDEF_RESTART)));
      column.SetAlterRestartIdentity(true);
      FAlterState += {asIdentityColumnsAltered};
      break;
    case toSETDESC:
      if (TCVNExprToken* description = node.Argument(CVN_COLUMNDEF_DESCRIPTION))
        column.SetDescription(StringOf(*description));
      break;
    case toSETDEFAULT:
      column.SetDefaulted(true);
      column.DefaultExpr()->SetExpression(ExprText(*node.Argument(CVN_COLUMNDEF_DEFAULT)));
      break;
    default:
      AlterColumn(table, column, node);
      break;
  }
}

// MOVE TO n puts the column at position n (user columns count from 1, after
// the hidden "__RowID"), whichever way it moves; a position beyond the last
// column makes it the last one.
void TCVNDDLExecutor::MoveColumn(TCVNBaseTable& table, TCVNColumn& column, TCVNExprToken& node) {
  const int32_t last = table.Columns().Count() - 1;
  // IntegerOf may give a number from outside the list. Among the row ID and three user columns
  // last is 3, so 9 becomes 3 and 0 becomes 1, which keeps the row ID at position 0.
  const int32_t target = std::clamp(IntegerOf(*node.Argument(CVN_COLUMNDEF_POSITION)), 1, last);
  if (target == column.Position()) return;
  // Taking the column out first makes target the final position. From row ID, A, B, C, moving A to
  // 3 leaves row ID, B, C, and the insert at 3 gives row ID, B, C, A. Delete hands over ownership,
  // so the same column object goes back in.
  std::unique_ptr<TCVNConfigObject> moved = table.Columns().Delete(column.Position());
  table.Columns().Insert(target, std::move(moved));
  FAlterState += {asRebuild, asRebuildRows, asColumnsAltered};
}

void TCVNDDLExecutor::RenameColumn(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNColumn& column = ColumnOf(table, node.Name());
  column.CheckSystemObject();
  const std::u16string& newName = NameOf(node.Argument(CVN_RENAME_NEWNAME));
  // The new name is checked before anything is changed. AlterDependencies is called while the
  // column still has its old name, and SetName comes last, so do not swap the two. No rebuild flag
  // is added here, as a rename leaves the rows as they are.
  table.Columns().CheckRename(column, newName);
  column.AlterDependencies(newName);
  column.SetName(newName);
  FAlterState += {asColumnsAltered, asColumnAltered};
}

void TCVNDDLExecutor::DropColumn(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNColumn& column = ColumnOf(table, node.Name());
  column.CheckSystemObject();
  // A column that something still depends on is refused here, before it is taken from the list;
  // the delete below destroys it. The word passed in says what was about to be done.
  column.CheckDependencies(u"dropped");
  table.Columns().Delete(column.Position()).reset();
  FAlterState += {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped};
}

// ---- Constraints ------------------------------------------------------------------------------

void TCVNDDLExecutor::AddConstraint(TCVNBaseTable& table, TCVNExprToken& node, bool altering) {
  // Adds a constraint written at table level. A CHECK is complete after the fill. A key made in
  // CREATE TABLE gets its enforcing index here, whereas in ALTER TABLE the state flags ask for the
  // index rebuild instead.
  const int32_t type = ConstraintTypeOf(node.TokenOperator());
  if (type == CVN_CONSTRAINT_TYPE_PRIMARY_KEY && table.RemoveSystemConstraint(altering) && altering)
    FAlterState += {asKeyConstraintDropped};
  std::unique_ptr<TCVNConfigObject> created = table.Constraints().GetNewObject();
  FillConstraint(table, static_cast<TCVNConstraint&>(*created), node);
  auto& constraint = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(created)));
  if (type == CVN_CONSTRAINT_TYPE_CHECK) {
    if (altering) FAlterState += {asConstraintsAltered, asCheckConstraintAdded};
    return;
  }
  if (altering) {
    FAlterState += {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded};
  } else {
    std::unique_ptr<TCVNConfigObject> createdIndex = table.Indexes().GetNewObject();
    FillEnforcingIndex(table, constraint, static_cast<TCVNIndex&>(*createdIndex));
    constraint.SetEnforcingIndex(static_cast<TCVNIndex&>(table.Indexes().Add(std::move(createdIndex))));
  }
  if (type == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) FillForeignKeyTarget(table, constraint, node);
}

void TCVNDDLExecutor::FillConstraint(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNExprToken& node) {
  // Used for new constraints and for the replacement that AlterConstraint builds. The name and
  // type must be set before the index is filled, because FillEnforcingIndex takes both from the
  // constraint.
  const int32_t type = ConstraintTypeOf(node.TokenOperator());
  constraint.SetConstraintType(type);
  std::u16string name = node.Name();
  if (name.empty()) {
    switch (type) {
      case CVN_CONSTRAINT_TYPE_CHECK:
        // Table constraints may span several columns, so unlike column constraints their default
        // names are not built from a column but made unique within the table. That lets a table
        // hold several unnamed checks.
        name = table.Constraints().GetUniqueName(u"Check_");
        break;
      case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
        name = table.Constraints().GetUniqueName(u"ForeignKey_");
        break;
      case CVN_CONSTRAINT_TYPE_UNIQUE:
        name = table.Constraints().GetUniqueName(u"UniqueKey_");
        break;
      default:
        name = u"PrimaryKey";
        break;
    }
  }
  constraint.SetName(name);
  if (type == CVN_CONSTRAINT_TYPE_CHECK) {
    constraint.CheckExpr()->SetExpression(ExprText(node));
  } else if (TCVNExprToken* columns = node.Argument(CVN_CONSTRAINT_COLUMNS)) {
    // The parts keep the order written, which also becomes the column order of the enforcing
    // index. Each one points at the table's own column object.
    for (int32_t i = 0; i < columns->NumArguments(); ++i) {
      TCVNColumn& column = ColumnOf(table, NameOf(columns->Argument(i)));
      std::unique_ptr<TCVNConfigObject> part = constraint.ConstraintColumns()->GetNewObject();
      static_cast<TCVNConstraintColumn&>(*part).SetColumn(column);
      constraint.ConstraintColumns()->Add(std::move(part));
    }
  }
  FillConstraintErrors(constraint, node);
  // The argument count is tested first, so a constraint node built without the description slot is
  // accepted too.
  if (node.NumArguments() > CVN_CONSTRAINT_DESCRIPTION)
    if (TCVNExprToken* description = node.Argument(CVN_CONSTRAINT_DESCRIPTION))
      constraint.SetDescription(StringOf(*description));
}

void TCVNDDLExecutor::FillConstraintErrors(TCVNConstraint& constraint, TCVNExprToken& node) {
  TCVNExprToken* clause = node.Argument(CVN_CONSTRAINT_ERRORCODE);
  // Without this clause the constraint keeps the error code and message it was created with. With
  // it, both parts are read untested and must be present.
  if (clause == nullptr) return;
  constraint.SetErrorCode(IntegerOf(*clause->Argument(CVN_ERRORCODE_CODE)));
  constraint.SetErrorMessage(StringOf(*clause->Argument(CVN_ERRORCODE_MESSAGE)));
}

void TCVNDDLExecutor::FillEnforcingIndex(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNIndex& index) {
  TCVNString name = constraint.Name();
  // The index takes the constraint's name unless another index has it. The second test is for
  // ALTER, where the index being refilled is already in the list and may find itself; without it
  // the index would get a new name each time its constraint is altered.
  TCVNConfigObject* other = table.Indexes().FindByName(name, false);
  if (other != nullptr && other != &index) name = table.Indexes().GetUniqueName(name);
  index.SetName(name);
  index.SetIndexType(IndexTypeOf(constraint.ConstraintType()));
  index.SetOwnerConstraint(&constraint);
  // The index columns are appended, so an index that is reused must be emptied by the caller, as
  // AlterConstraint does.
  TCVNConstraintColumns& columns = *constraint.ConstraintColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&columns.GetConstraintColumn(i).Column());
    index.IndexColumns().Add(std::move(part));
  }
}

void TCVNDDLExecutor::FillForeignKeyTarget(TCVNBaseTable& table, TCVNConstraint& constraint,
                                           TCVNExprToken& node) {
  const std::u16string& targetName = NameOf(node.Argument(CVN_CONSTRAINT_REFTABLE));
  // A foreign key to its own table must point at the object in hand. In CREATE TABLE that table
  // has not been handed to the database yet, and in ALTER TABLE it is a working copy, so a lookup
  // by name would miss it or give the old version.
  TCVNBaseTable* target = &table;
  if (!SameTextIgnoreCase(targetName, table.Name())) {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*Database().Catalog().DefaultSchema());
    target = static_cast<TCVNBaseTable*>(lists.Tables().FindByName(targetName, true));
  }
  // The target is marked because one of its keys gets a new link below. Altering and dropping a
  // foreign key mark it in the same way.
  target->SetAlteringConstraint(true);
  constraint.SetTargetTable(*target);
  if (TCVNExprToken* columns = node.Argument(CVN_CONSTRAINT_REFCOLUMNS)) {
    for (int32_t i = 0; i < columns->NumArguments(); ++i) {
      TCVNColumn& column = ColumnOf(*target, NameOf(columns->Argument(i)));
      std::unique_ptr<TCVNConfigObject> part = constraint.TargetTableColumns()->GetNewObject();
      static_cast<TCVNTargetTableColumn&>(*part).SetTargetColumn(column);
      constraint.TargetTableColumns()->Add(std::move(part));
    }
  }
  // The target's key is found by the referenced columns, so that list has to be filled first. A
  // statement without referenced columns passes an empty list to the lookup.
  TCVNConstraint& key = target->GetConstraintForColumns(*constraint.TargetTableColumns());
  constraint.SetTargetTableConstraint(key);
  // Keeps the relation known from both ends: the foreign key points at the key, and the key lists
  // the foreign keys that use it. Whoever removes or redefines a foreign key must take this link
  // away as well.
  std::unique_ptr<TCVNConfigObject> link = key.SourceConstraints()->GetNewObject();
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTable(table);
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTableConstraint(constraint);
  key.SourceConstraints()->Add(std::move(link));
  if (TCVNExprToken* action = node.Argument(CVN_CONSTRAINT_UPDATERULE))
    constraint.SetUpdateAction(ActionOf(*action));
  if (TCVNExprToken* action = node.Argument(CVN_CONSTRAINT_DELETERULE))
    constraint.SetDeleteAction(ActionOf(*action));
}

void TCVNDDLExecutor::AlterConstraint(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNExprToken& node) {
  // Works like AlterColumn, with a replacement that is compared and then copied into the existing
  // constraint. The extra steps keep the enforcing index and the links between keys in order. A
  // change of type is checked first, before any link is touched.
  const int32_t type = ConstraintTypeOf(node.TokenOperator());
  constraint.CheckConstraintTypeAlter(type);
  std::unique_ptr<TCVNConfigObject> created = table.Constraints().GetNewObject();
  auto& replacement = static_cast<TCVNConstraint&>(*created);
  replacement.SetID(constraint.ID());
  replacement.SetPosition(constraint.Position());
  replacement.SetConstraintType(type);
  // The replacement borrows the present index, so that the Assign below does not lose it. The
  // index is refilled later to match the new columns.
  if (constraint.IsKey() && constraint.EnforcingIndexSet())
    replacement.SetEnforcingIndex(constraint.EnforcingIndex());
  // Foreign keys that refer to this key are carried over, because the statement does not mention
  // them and Assign would otherwise replace the list with an empty one.
  if (type == CVN_CONSTRAINT_TYPE_PRIMARY_KEY || type == CVN_CONSTRAINT_TYPE_UNIQUE)
    replacement.SourceConstraints()->Assign(*constraint.SourceConstraints(), true);
  if (type == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
    TCVNConstraint& key = constraint.TargetTableConstraint();
    constraint.TargetTable().SetAlteringConstraint(true);
    // The old link is removed while the constraint still knows its old target.
    // FillForeignKeyTarget adds a fresh link at the end, so leaving this one would list the
    // constraint twice or keep it on a key it no longer refers to.
    key.RemoveSourceConstraint(constraint);
  }
  FillConstraint(table, replacement, node);
  FAlterState += replacement.GetAlterState(constraint);
  constraint.Assign(replacement, true);
  created.reset();
  if (constraint.IsKey() && constraint.EnforcingIndexSet()) {
    TCVNIndex& index = constraint.EnforcingIndex();
    // FillEnforcingIndex only appends, so a key changed from columns A, B to A, C would otherwise
    // end up with an index on A, B, A, C.
    index.IndexColumns().Clear();
    FillEnforcingIndex(table, constraint, index);
  }
  if (type == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) FillForeignKeyTarget(table, constraint, node);
}

void TCVNDDLExecutor::RenameConstraint(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNConstraint& constraint = ConstraintOf(table, node.Name());
  const std::u16string& newName = NameOf(node.Argument(CVN_RENAME_NEWNAME));
  // The new name is checked against the table's constraints while the old one is still in place,
  // so a refused name changes nothing.
  table.Constraints().CheckRename(constraint, newName);
  constraint.SetName(newName);
  FAlterState += {asConstraintsAltered, asCheckConstraintAltered};
}

void TCVNDDLExecutor::DropConstraint(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNConstraint& constraint = ConstraintOf(table, node.Name());
  constraint.CheckDependencies(u"dropped");
  // The type is saved now because the constraint is destroyed before the last test below needs it.
  const int32_t type = constraint.ConstraintType();
  if (type == CVN_CONSTRAINT_TYPE_CHECK) {
    FAlterState += {asConstraintsAltered, asCheckConstraintDropped};
  } else {
    FAlterState += {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped};
    // Dropping the primary key also adds a key: the system constraint created at the end takes its
    // place, and the flags have to report both changes.
    if (type == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) FAlterState += {asKeyConstraintAdded};
    if (type == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
      constraint.TargetTable().SetAlteringConstraint(true);
      // The key on the other side must forget this constraint before it is destroyed, or its list
      // would point at an object that is gone.
      constraint.TargetTableConstraint().RemoveSourceConstraint(constraint);
    }
  }
  table.Constraints().Delete(constraint.Position()).reset();
  // The system key comes after the delete, so at no time do two primary keys stand in the list.
  if (type == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) table.CreateSystemConstraint(true);
}

// ---- LIKE -------------------------------------------------------------------------------------

void TCVNDDLExecutor::CopyLikeTable(TCVNBaseTable& table, TCVNExprToken& node) {
  TCVNCatalog& catalog = Database().Catalog();
  // LIKE looks only in the catalog of the current database. A name with another database in front
  // is refused outright, not looked up here under the bare table name.
  if (!node.DatabaseName().empty())
    throw ECVNException(CVN_ERROR_COMPILE, u"LIKE " + node.Name() +
                                               u" cannot name a table of another database here (" +
                                               node.DatabaseName() + u")");
  TCVNConfigObject* schema = catalog.DefaultSchema();
  // A schema written before the table name is searched instead of the default one. If the object
  // found does not hold schema collections, the reference cast below throws.
  if (!node.SourceName().empty()) schema = catalog.Schemas().FindByName(node.SourceName(), true);
  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*schema);
  auto& source = static_cast<TCVNBaseTable&>(*lists.Tables().FindByName(node.Name(), true));
  const bool identity = node.Argument(CVN_LIKE_IDENTITY) != nullptr;
  const bool defaults = node.Argument(CVN_LIKE_DEFAULTS) != nullptr;
  const bool generated = node.Argument(CVN_LIKE_GENERATED) != nullptr;
  for (int32_t i = 0; i < source.Columns().Count(); ++i) {
    const auto& from = static_cast<const TCVNColumn&>(*source.Columns().Objects(i));
    // The new table has its own hidden columns from the start of CreateTable, so copying those of
    // the source would make them double.
    if (from.Hidden()) continue;
    std::unique_ptr<TCVNConfigObject> created = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*created);
    column.Assign(from, true);
    // The copy brings the source column's ID with it, which belongs to the other table; 0 clears
    // it for a column that is new here.
    column.SetID(0);
    // Each of the three properties survives only if its INCLUDING option was written. Identity
    // without the option also loses its start and increment, so a source counting from 100 leaves
    // no 100 behind in the plain column. A column with none of the three is copied as it is.
    if (column.Identity()) {
      if (!identity) {
        column.SetIdentity(false);
        column.SetDefaultIdentity(false);
        column.SetSeedValue(0);
        column.SetIncrementValue(0);
      }
    } else if (column.Defaulted()) {
      if (!defaults) column.SetDefaulted(false);
    } else if (column.Generated()) {
      if (!generated) column.SetGenerated(false);
    }
    table.Columns().Add(std::move(created));
  }
}

// ---- ALTER TABLE ------------------------------------------------------------------------------

void TCVNDDLExecutor::AlterTable(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  // The begin call is outside the try block, so a table that cannot be altered needs no cancel.
  // All edits then go to a separate copy, and the existing table is kept for comparison and for
  // the end or cancel call. If the copy itself cannot be made, the cancel gets a null pointer.
  TCVNBaseTable& existing = database.BeginAlterTable(NameOf(statement.Argument(CVN_TABLE_NAME)));
  std::unique_ptr<TCVNBaseTable> copy;
  try {
    copy = database.CreateMaintenanceTable(existing);
    copy->SetAlterState({});
    FillTableClauses(*copy, statement);
    copy->SetAlterBackupFiles(statement.Argument(CVN_TABLEATTR_NOBACKUPFILES) == nullptr);
    // This assignment also discards the state of an earlier statement. It must follow the table
    // clauses, whose changes it picks up, and precede the items, which add their own flags to it.
    FAlterState = copy->GetAlterState(existing);
    if (TCVNExprToken* items = statement.Argument(CVN_TABLE_ELEMENTS)) {
      // Items run in the order written, each on the copy as the items before it left it. A
      // statement can therefore add a column and then a constraint on it, but after a rename it
      // must use the new name.
      for (int32_t i = 0; i < items->NumArguments(); ++i) {
        TCVNExprToken* item = items->Argument(i);
        if (item == nullptr) continue;
        TCVNExprToken& object = *item->Argument(CVN_ACTION_OBJECT);
        const bool column = object.TokenType() == ttCOLUMN;
        switch (item->TokenOperator()) {
          case toADD:
            if (column)
              AddColumn(*copy, object, true);
            else
              AddConstraint(*copy, object, true);
            break;
          case toALTER:
            if (column) {
              AlterColumnItem(*copy, object);
            } else {
              TCVNConstraint& constraint = ConstraintOf(*copy, object.Name());
              // Guards the table's own system constraint: it may not be altered by a statement.
              constraint.CheckSystemObject();
              // SET DESCRIPTION changes the text and nothing else, so it skips AlterConstraint,
              // which would rebuild the constraint from a node that does not define one.
              if (object.TokenOperator() == toSETDESC) {
                if (TCVNExprToken* description = object.Argument(CVN_CONSTRAINT_DESCRIPTION))
                  constraint.SetDescription(StringOf(*description));
              } else {
                AlterConstraint(*copy, constraint, object);
              }
            }
            break;
          case toDROP:
            if (column)
              DropColumn(*copy, object);
            else
              DropConstraint(*copy, object);
            break;
          case toRENAME:
            if (column)
              RenameColumn(*copy, object);
            else
              RenameConstraint(*copy, object);
            break;
          default:
            break;
        }
      }
    }
    // The expressions are brought up to date after the last item, and the gathered flags go onto
    // the copy just before the end call receives it.
    copy->Decompile();
    copy->Compile();
    copy->SetAlterState(FAlterState);
    database.EndAlterTable(existing, std::move(copy));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelAlterTable(existing, std::move(copy)); });
    throw;
  }
}

// ---- Indexes ----------------------------------------------------------------------------------

void TCVNDDLExecutor::CreateIndex(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  TCVNVirtualTable* table = nullptr;
  // The begin call returns the new index and also sets table to the table or view it is for, which
  // the fill, end and cancel calls need. Backup files are made unless the statement says
  // otherwise, hence the test for null.
  std::unique_ptr<TCVNIndex> index = database.BeginCreateIndex(
      NameOf(statement.Argument(CVN_INDEX_TABLE)), table, NameOf(statement.Argument(CVN_STMT_NAME)));
  try {
    FillIndex(*table, *index, statement);
    database.EndCreateIndex(*table, std::move(index), statement.Argument(CVN_INDEX_NOBACKUPFILES) == nullptr);
  } catch (...) {
    CancelAfterFailure([&] { database.CancelCreateIndex(*table, std::move(index)); });
    throw;
  }
}

void TCVNDDLExecutor::AlterIndex(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  TCVNVirtualTable* table = nullptr;
  TCVNIndex* existing = nullptr;
  // Here index is a separate object for the new definition, while existing points at the one in
  // the catalog. The end call needs both.
  std::unique_ptr<TCVNIndex> index =
      database.BeginAlterIndex(NameOf(statement.Argument(CVN_INDEX_TABLE)), table,
                               NameOf(statement.Argument(CVN_STMT_NAME)), existing);
  try {
    FillIndex(*table, *index, statement);
    // The fill step empties the alter state, so the comparison with the existing index has to come
    // after it and before the end call.
    index->SetAlterState(index->GetAlterState(*existing));
    database.EndAlterIndex(*table, *existing, std::move(index),
                           statement.Argument(CVN_INDEX_NOBACKUPFILES) == nullptr);
  } catch (...) {
    CancelAfterFailure([&] { database.CancelAlterIndex(*table, *existing, std::move(index)); });
    throw;
  }
}

void TCVNDDLExecutor::FillIndex(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement) {
  // A text index has further clauses, so it goes its own way; the rest of this method is for the
  // plain kind.
  if (statement.TokenID() == CVN_OBJECT_TEXTINDEX) {
    FillTextIndex(table, index, statement);
    return;
  }
  index.SetAlterState({});
  index.SetIndexType(CVN_INDEX_PLAIN);
  FillIndexColumns(table, index, statement);
  if (TCVNExprToken* description = statement.Argument(CVN_INDEX_DESCRIPTION))
    index.SetDescription(StringOf(*description));
}

// A clause that a text index statement leaves out keeps what the index has,
// so that ALTER TEXT INDEX changes only what it names.
void TCVNDDLExecutor::FillTextIndex(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement) {
  index.SetAlterState({});
  index.SetIndexType(CVN_INDEX_TEXT);
  if (TCVNExprToken* length = statement.Argument(CVN_TEXTINDEX_WORDLENGTH))
    index.SetTextWordLength(IntegerOf(*length));
  FillIndexColumns(table, index, statement);
  if (TCVNExprToken* description = statement.Argument(CVN_INDEX_DESCRIPTION))
    index.SetDescription(StringOf(*description));
  // An empty name takes the filter type column or the word generator away.
  if (const TCVNExprToken* filter = statement.Argument(CVN_TEXTINDEX_FILTERCOLUMN))
    index.SetTextFilterTypeColumn(filter->Name().empty() ? nullptr : &ColumnOf(table, filter->Name()));
  if (const TCVNExprToken* generator = statement.Argument(CVN_TEXTINDEX_WORDGENERATOR)) {
    TCVNConfigObject* found = nullptr;
    if (const std::u16string& name = generator->Name(); !name.empty()) {
      // A word generator is looked up through the catalog's host and not in the table's database.
      // An index without a host is answered with the same error as an unknown name.
      TCVNCatalogHost* host = CatalogHost(index);
      found = host != nullptr ? host->FindWordGenerator(name) : nullptr;
      if (found == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"word generator", name});
    }
    index.SetWordGenerator(found);
  }
}

void TCVNDDLExecutor::FillIndexColumns(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement) {
  // An index being altered may arrive with its old columns, and the new ones are appended, so the
  // list is emptied first. The order in the statement is the key order of the index.
  index.IndexColumns().Clear();
  if (TCVNExprToken* columns = statement.Argument(CVN_INDEX_COLUMNS))
    for (int32_t i = 0; i < columns->NumArguments(); ++i)
      if (TCVNExprToken* column = columns->Argument(i)) AddIndexColumn(table, index, *column);
}

void TCVNDDLExecutor::AddIndexColumn(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& node) {
  std::unique_ptr<TCVNConfigObject> created = index.IndexColumns().GetNewObject();
  auto& part = static_cast<TCVNIndexColumn&>(*created);
  part.SetSourceColumn(&ColumnOf(table, node.Name()));
  // The validater has resolved the COLLATE name to its collation.
  if (const TCVNExprToken* collate = node.Argument(CVN_SELECTCOLUMNREF_COLLATE))
    if (const TCVNExprToken* collation = collate->Argument(0)) part.SetCollation(collation->Collation());
  // Only DESC is recorded; a missing direction or an ASC leaves the part as it was created.
  const TCVNExprToken* direction = node.Argument(CVN_SELECTCOLUMNREF_DIRECTION);
  if (direction != nullptr && direction->TokenOperator() == toDESC) part.SetDescending(true);
  index.IndexColumns().Add(std::move(created));
}

// ---- Triggers ---------------------------------------------------------------------------------

void TCVNDDLExecutor::CreateTrigger(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  TCVNVirtualTable* table = nullptr;
  // Like an index, a trigger is begun with the name of its table, and the call fills in the table
  // pointer that the later steps use.
  std::unique_ptr<TCVNTrigger> trigger = database.BeginCreateTrigger(
      NameOf(statement.Argument(CVN_TRIGGER_TABLE)), table, NameOf(statement.Argument(CVN_TRIGGER_NAME)));
  try {
    FillTrigger(*table, *trigger, statement);
    database.EndCreateTrigger(*table, std::move(trigger));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelCreateTrigger(*table, std::move(trigger)); });
    throw;
  }
}

void TCVNDDLExecutor::AlterTrigger(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  TCVNVirtualTable* table = nullptr;
  TCVNTrigger* existing = nullptr;
  // The statement fills a separate trigger object, so the existing one stays as it was until the
  // end call. If the fill fails, the cancel call gets both.
  std::unique_ptr<TCVNTrigger> trigger =
      database.BeginAlterTrigger(NameOf(statement.Argument(CVN_TRIGGER_TABLE)), table,
                                 NameOf(statement.Argument(CVN_TRIGGER_NAME)), existing);
  try {
    FillTrigger(*table, *trigger, statement);
    database.EndAlterTrigger(*table, *existing, std::move(trigger));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelAlterTrigger(*table, *existing, std::move(trigger)); });
    throw;
  }
}

void TCVNDDLExecutor::FillTrigger(TCVNVirtualTable& table, TCVNTrigger& trigger, TCVNExprToken& statement) {
  // One node carries three things: the trigger's name, its timing as the operator, and the events
  // it fires on as the token ID. INSTEAD OF is what remains when the operator is none of the three
  // listed.
  const TCVNExprToken& timing = *statement.Argument(CVN_TRIGGER_NAME);
  switch (timing.TokenOperator()) {
    case toBEFORE:
      trigger.SetActionTime(CVN_TRIGGER_BEFORE);
      break;
    case toAFTER:
      trigger.SetActionTime(CVN_TRIGGER_AFTER);
      break;
    case toERROR:
      trigger.SetActionTime(CVN_TRIGGER_ERROR);
      break;
    default:
      trigger.SetActionTime(CVN_TRIGGER_INSTEAD_OF);
      break;
  }
  trigger.SetActionType(timing.TokenID());
  // Emptied even when the statement has no column list, so an altered trigger that no longer names
  // columns is not held to the old ones.
  trigger.TriggerColumns().Clear();
  if (TCVNExprToken* columns = statement.Argument(CVN_TRIGGER_COLUMNS)) {
    for (int32_t i = 0; i < columns->NumArguments(); ++i) {
      TCVNColumn& column = ColumnOf(table, NameOf(columns->Argument(i)));
      std::unique_ptr<TCVNConfigObject> part = trigger.TriggerColumns().GetNewObject();
      static_cast<TCVNTriggerColumn&>(*part).SetColumn(column);
      trigger.TriggerColumns().Add(std::move(part));
    }
  }
  // AT counts from 1, the trigger list from 0.
  if (TCVNExprToken* at = statement.Argument(CVN_TRIGGER_POSITION)) {
    // The old position must be saved before the new one overwrites it. AT 1 gives position 0, the
    // first trigger in the list, and without AT the flag says that the place was not asked to
    // change.
    trigger.SetPositionChanged(true);
    trigger.SetOldPosition(trigger.Position());
    trigger.SetPosition(IntegerOf(*at) - 1);
  } else {
    trigger.SetPositionChanged(false);
  }
  const TCVNExprToken* when = statement.Argument(CVN_TRIGGER_WHEN);
  // A missing WHEN stores an empty condition and so takes away an old one. The description below
  // is different and stays if it is not written.
  trigger.ConditionExpr().SetExpression(when != nullptr ? ExprText(*when) : std::u16string());
  trigger.Definition().SetExpression(ExprText(statement));
  if (TCVNExprToken* description = statement.Argument(CVN_TRIGGER_DESCRIPTION))
    trigger.SetDescription(StringOf(*description));
}

// ---- Views ------------------------------------------------------------------------------------

void TCVNDDLExecutor::CreateView(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  // A view has no table to find, so the begin call gives back just the new object. The fill works
  // out the view's columns, and an error in the query therefore ends in the cancel call.
  std::unique_ptr<TCVNView> view = database.BeginCreateView(NameOf(statement.Argument(CVN_STMT_NAME)));
  try {
    FillView(*view, statement);
    database.EndCreateView(std::move(view));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelCreateView(std::move(view)); });
    throw;
  }
}

void TCVNDDLExecutor::AlterView(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  TCVNView* existing = nullptr;
  // The object returned must already hold the old definition for FillView to tell whether the
  // query has changed; existing is the view that the end call replaces.
  std::unique_ptr<TCVNView> view =
      database.BeginAlterView(NameOf(statement.Argument(CVN_STMT_NAME)), existing);
  try {
    FillView(*view, statement);
    database.EndAlterView(*existing, std::move(view));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelAlterView(*existing, std::move(view)); });
    throw;
  }
}

void TCVNDDLExecutor::FillView(TCVNView& view, TCVNExprToken& statement) {
  // An unchanged query keeps the view's columns, indexes and updatability.
  const std::u16string definition = ExprText(statement);
  // Texts are compared after trimming, so a line break added at the end is no change, while a
  // different blank inside the query is. A new view goes through here as well, to get its first
  // columns. The old indexes are cleared along with the columns they were built on.
  if (view.Definition().Expression() != definition) {
    view.Columns().Clear();
    view.Indexes().Clear();
    view.Definition().SetExpression(definition);
    const TCVNExprToken& query = *statement.Argument(CVN_VIEW_QUERY);
    TCVNCatalog& catalog = Database().Catalog();
    int32_t liveIndex = -1;
    // A query whose result is live gives the view the columns of its source and makes it
    // updatable. Otherwise the columns are those of a computed result and the view is read-only.
    if (catalog.ReturnsLiveResult(query, liveIndex)) {
      catalog.BuildLiveResultTable(query, view);
      view.SetUpdateable(true);
    } else {
      catalog.BuildResultTable(query, view, true, false);
      view.SetUpdateable(false);
    }
  }
  if (TCVNExprToken* check = statement.Argument(CVN_VIEW_CHECKOPTION))
    view.SetWithCheck(ValueOf(*check).AsBoolean());
  if (TCVNExprToken* description = statement.Argument(CVN_VIEW_DESCRIPTION))
    view.SetDescription(StringOf(*description));
  if (TCVNExprToken* version = statement.Argument(CVN_VIEW_VERSION))
    view.SetUserVersion(ValueOf(*version).AsCurrency());
  if (TCVNExprToken* attributes = statement.Argument(CVN_VIEW_ATTRIBUTES))
    view.SetAttributes(StringOf(*attributes));
}

// ---- Functions and procedures -----------------------------------------------------------------

void TCVNDDLExecutor::CreateRoutine(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  // Functions and procedures differ in the begin call alone; filling, ending and cancelling go
  // through the calls they have in common.
  std::unique_ptr<TCVNRoutine> routine = statement.TokenID() == CVN_OBJECT_FUNCTION
                                             ? database.BeginCreateFunction(name)
                                             : database.BeginCreateProcedure(name);
  try {
    FillRoutine(*routine, statement);
    database.EndCreateRoutine(std::move(routine));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelCreateRoutine(std::move(routine)); });
    throw;
  }
}

void TCVNDDLExecutor::AlterRoutine(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  TCVNRoutine* existing = nullptr;
  // Both begin calls set existing, which the end and cancel calls take together with the new
  // object. The statement's token ID picks the kind, so a function's name is not looked for among
  // the procedures.
  std::unique_ptr<TCVNRoutine> routine = statement.TokenID() == CVN_OBJECT_FUNCTION
                                             ? database.BeginAlterFunction(name, existing)
                                             : database.BeginAlterProcedure(name, existing);
  try {
    FillRoutine(*routine, statement);
    database.EndAlterRoutine(*existing, std::move(routine));
  } catch (...) {
    CancelAfterFailure([&] { database.CancelAlterRoutine(*existing, std::move(routine)); });
    throw;
  }
}

void TCVNDDLExecutor::FillRoutine(TCVNRoutine& routine, TCVNExprToken& statement) {
  // The source text is stored first, then parameters, result and module are built from the name
  // node, which carries the parsed routine. ALTER runs the same steps, so the whole routine is
  // defined again, while an unwritten description, version or attribute text stays.
  routine.Definition().SetExpression(ExprText(statement));
  const TCVNExprToken& node = *statement.Argument(CVN_STMT_NAME);
  routine.BuildParams(node);
  routine.BuildResultParam(node);
  routine.BuildModule(node);
  if (TCVNExprToken* description = statement.Argument(CVN_ROUTINESTMT_DESCRIPTION))
    routine.SetDescription(StringOf(*description));
  if (TCVNExprToken* version = statement.Argument(CVN_ROUTINESTMT_VERSION))
    routine.SetUserVersion(ValueOf(*version).AsCurrency());
  if (TCVNExprToken* attributes = statement.Argument(CVN_ROUTINESTMT_ATTRIBUTES))
    routine.SetAttributes(StringOf(*attributes));
}

// ---- Users and roles ---------------------------------------------------------------------------

void TCVNDDLExecutor::CreateOrAlterUser(TCVNExprToken& statement) {
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  // Shared by CREATE and ALTER. A clause that is not written sets nothing, so ALTER USER with a
  // new description alone does not touch the password.
  auto fill = [&](TCVNUser& user) {
    if (TCVNExprToken* password = statement.Argument(CVN_USER_PASSWORD))
      user.SetPassword(StringOf(*password));
    if (TCVNExprToken* description = statement.Argument(CVN_USER_DESCRIPTION))
      user.SetDescription(StringOf(*description));
    if (TCVNExprToken* attributes = statement.Argument(CVN_USER_ATTRIBUTES))
      user.SetAttributes(StringOf(*attributes));
  };
  if (statement.TokenOperator() == toCREATE) {
    std::unique_ptr<TCVNUser> user = FSession.BeginCreateUser(name);
    try {
      fill(*user);
      FSession.EndCreateUser(std::move(user));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateUser(std::move(user)); });
      throw;
    }
    return;
  }
  // The session lends the user itself, not a copy, so fill writes straight into it, and undoing a
  // half-finished change is up to the cancel call.
  TCVNUser& user = FSession.BeginAlterUser(name);
  try {
    fill(user);
    FSession.EndAlterUser(user);
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterUser(user); });
    throw;
  }
}

void TCVNDDLExecutor::CreateOrAlterRole(TCVNExprToken& statement) {
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  // Follows the frame of CreateOrAlterUser; a role has no password, so just description and
  // attributes are filled in.
  auto fill = [&](TCVNRole& role) {
    if (TCVNExprToken* description = statement.Argument(CVN_ROLE_DESCRIPTION))
      role.SetDescription(StringOf(*description));
    if (TCVNExprToken* attributes = statement.Argument(CVN_ROLE_ATTRIBUTES))
      role.SetAttributes(StringOf(*attributes));
  };
  if (statement.TokenOperator() == toCREATE) {
    std::unique_ptr<TCVNRole> role = FSession.BeginCreateRole(name);
    try {
      fill(*role);
      FSession.EndCreateRole(std::move(role));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateRole(std::move(role)); });
      throw;
    }
    return;
  }
  // As with users, the object belongs to the session and is changed in place, so end and cancel
  // take a reference and no ownership moves.
  TCVNRole& role = FSession.BeginAlterRole(name);
  try {
    fill(role);
    FSession.EndAlterRole(role);
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterRole(role); });
    throw;
  }
}

// ---- ENABLE and DISABLE -----------------------------------------------------------------------

void TCVNDDLExecutor::EnableOrDisable(TCVNExprToken& statement) {
  TCVNDDLDatabase& database = Database();
  const bool enable = statement.TokenOperator() == toENABLE;
  if (statement.TokenID() == CVN_OBJECT_TRIGGER) {
    const std::u16string& table = NameOf(statement.Argument(CVN_ENABLETRIGGER_TABLE));
    const TCVNExprToken* trigger = statement.Argument(CVN_ENABLETRIGGER_NAME);
    // Without a trigger name the statement is for the table's triggers as a whole, otherwise for
    // the one named. The trigger form has its own slots for table and name, so the general slot
    // used further down does not apply to it.
    if (trigger == nullptr)
      enable ? database.EnableTriggers(table) : database.DisableTriggers(table);
    else
      enable ? database.EnableTrigger(table, trigger->Name())
             : database.DisableTrigger(table, trigger->Name());
    return;
  }
  const std::u16string& table = NameOf(statement.Argument(CVN_ENABLE_OBJECT));
  if (statement.TokenID() == CVN_OBJECT_DEFAULTS)
    enable ? database.EnableDefaults(table) : database.DisableDefaults(table);
  else
    enable ? database.EnableGenerated(table) : database.DisableGenerated(table);
}

// ---- DROP and RENAME --------------------------------------------------------------------------

void TCVNDDLExecutor::Drop(TCVNExprToken& statement) {
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  // Only the database and store cases call this. The argument count is tested first because the
  // other DROP statements may have no such slot, and reading it for them could hit a clause with
  // another meaning.
  auto keep = [&] {
    return statement.NumArguments() > CVN_DROP_KEEPCONTENTS &&
           statement.Argument(CVN_DROP_KEEPCONTENTS) != nullptr;
  };
  switch (statement.TokenID()) {
    case CVN_OBJECT_TABLE:
      // The database is fetched inside each case and not at the top, so that dropping a user, a
      // job or a whole database works with none open.
      Database().DropTable(name);
      break;
    case CVN_OBJECT_VIEW:
      Database().DropView(name);
      break;
    case CVN_OBJECT_FUNCTION:
      Database().DropFunction(name);
      break;
    case CVN_OBJECT_PROCEDURE:
      Database().DropProcedure(name);
      break;
    case CVN_OBJECT_INDEX:
    case CVN_OBJECT_TEXTINDEX:
      // Index names are looked up within a table, so the table's name goes along, as it does for
      // triggers. Leaving out the no-backup clause means that backup files are made.
      Database().DropIndex(NameOf(statement.Argument(CVN_INDEX_TABLE)), name,
                           statement.Argument(CVN_INDEX_NOBACKUPFILES) == nullptr);
      break;
    case CVN_OBJECT_TRIGGER:
      Database().DropTrigger(NameOf(statement.Argument(CVN_TRIGGER_TABLE)), name);
      break;
    case CVN_OBJECT_DATABASE:
      FSession.DropDatabase(name, keep());
      break;
    case CVN_OBJECT_STORE:
      FSession.DropStore(name, keep());
      break;
    case CVN_OBJECT_USER:
      FSession.DropUser(name);
      break;
    case CVN_OBJECT_ROLE:
      FSession.DropRole(name);
      break;
    case CVN_OBJECT_JOB:
      FSession.DropJob(name);
      break;
    case CVN_OBJECT_MODULE:
      FSession.DropModule(name);
      break;
    case CVN_OBJECT_MIGRATOR:
      FSession.DropMigrator(name);
      break;
    case CVN_OBJECT_TEXTFILTER:
      FSession.DropTextFilter(name);
      break;
    case CVN_OBJECT_WORDGENERATOR:
      FSession.DropWordGenerator(name);
      break;
    default:
      break;
  }
}

void TCVNDDLExecutor::Rename(TCVNExprToken& statement) {
  const std::u16string& name = NameOf(statement.Argument(CVN_STMT_NAME));
  // This slot holds the new name for kinds that are named on their own. Indexes and triggers also
  // carry their table's name and keep the new name in a slot of their own, so those two cases do
  // not use this value.
  const std::u16string& newName = NameOf(statement.Argument(CVN_RENAME_NEW));
  switch (statement.TokenID()) {
    case CVN_OBJECT_TABLE:
      Database().RenameTable(name, newName);
      break;
    case CVN_OBJECT_VIEW:
      Database().RenameView(name, newName);
      break;
    case CVN_OBJECT_FUNCTION:
      Database().RenameFunction(name, newName);
      break;
    case CVN_OBJECT_PROCEDURE:
      Database().RenameProcedure(name, newName);
      break;
    case CVN_OBJECT_INDEX:
    case CVN_OBJECT_TEXTINDEX:
      Database().RenameIndex(NameOf(statement.Argument(CVN_INDEX_TABLE)), name,
                             NameOf(statement.Argument(CVN_RENAMEINDEX_NEW)));
      break;
    case CVN_OBJECT_TRIGGER:
      Database().RenameTrigger(NameOf(statement.Argument(CVN_TRIGGER_TABLE)), name,
                               NameOf(statement.Argument(CVN_RENAMETRIGGER_NEW)));
      break;
    case CVN_OBJECT_DATABASE:
      // From here on the objects belong to the server and not to a database, so the session
      // renames them and no open database is asked for.
      FSession.RenameDatabase(name, newName);
      break;
    case CVN_OBJECT_STORE:
      FSession.RenameStore(name, newName);
      break;
    case CVN_OBJECT_USER:
      FSession.RenameUser(name, newName);
      break;
    case CVN_OBJECT_ROLE:
      FSession.RenameRole(name, newName);
      break;
    case CVN_OBJECT_JOB:
      FSession.RenameJob(name, newName);
      break;
    case CVN_OBJECT_MODULE:
      FSession.RenameModule(name, newName);
      break;
    case CVN_OBJECT_MIGRATOR:
      FSession.RenameMigrator(name, newName);
      break;
    case CVN_OBJECT_TEXTFILTER:
      FSession.RenameTextFilter(name, newName);
      break;
    case CVN_OBJECT_WORDGENERATOR:
      FSession.RenameWordGenerator(name, newName);
      break;
    default:
      break;
  }
}

}  // namespace cvn
