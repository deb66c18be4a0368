/*
 * Lets a migrator, a catalog object tied to an external module, supply the names, SQL statements
 * and row values for recreating another database's objects. Requests go through the module's
 * library with the handle held by FLink. A statement that comes back is parsed and compared with
 * what was asked for, and it reaches the caller only if it is of the expected kind and names the
 * expected object or table. Parameter values live in FParamValues, which GetParams fills and
 * SetParams sends back; they are not stored, whereas the module name is saved, compared and copied
 * with the object. The list classes at the end describe the information tables for migrators and
 * what they offer.
 */
#include "engine/catalog/modules/cvnmigrator.h"

#include "engine/catalog/modules/cvnmodule.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kMigratorColumns[] = {
    InfoVarChar(u"Name", 40, true), InfoClob(u"Description", false), InfoVarChar(u"ModuleName", 255, true),
    InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kMigratorParamColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoVarChar(u"Mode", 15, true),
    InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 40, true),
    InfoColumn(u"Length", CVN_TYPE_INTEGER),
    InfoColumn(u"Precision", CVN_TYPE_INTEGER),
    InfoColumn(u"Scale", CVN_TYPE_INTEGER),
    InfoVarChar(u"DefaultValue", 60, false),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
// Shared by the four lists that show nothing but names: tables, views, functions and procedures.
constexpr TCVNInfoColumn kNameColumn[] = {InfoVarChar(u"Name", 40, true)};
// All six information tables below are indexed by Name.
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// The options a database compiles its statements with.
constexpr TCVNParseOptions kStatementOptions{poAllowParameters,        poAllowQueries,
                                             poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                             poAllowTableQualifier,    poAllowInto};

using S = TCVNMigratorStatement;

// The object kinds a database's catalog holds.
bool IsDatabaseObjectKind(int32_t kind) {
  // Kinds that belong to the configuration rather than to a database, such as jobs or migrators,
  // fall to the default, so a module cannot have them created through CreateObject.
  switch (kind) {
    case CVN_OBJECT_FUNCTION:
    case CVN_OBJECT_INDEX:
    case CVN_OBJECT_PROCEDURE:
    case CVN_OBJECT_TABLE:
    case CVN_OBJECT_TEXTINDEX:
    case CVN_OBJECT_TRIGGER:
    case CVN_OBJECT_VIEW:
      return true;
    default:
      return false;
  }
}

// A name token that names Name in the current database.
bool Names(const TCVNExprToken* token, std::u16string_view name) {
  // An empty statement slot gives a null token and counts as no match. The parse options allow a
  // database qualifier, so a qualified name parses but is turned down here, whichever database it
  // names.
  return token != nullptr && token->DatabaseName().empty() && SameTextIgnoreCase(token->Name(), name);
}

// The table slot of an index or trigger statement.
const TCVNExprToken* TableOf(const TCVNExprToken& root) {
  // Triggers keep their table in a slot of their own; plain and text indexes share the other one.
  // The root must already be known to be an index or trigger statement, because the slot number
  // means nothing for other kinds.
  return root.Argument(root.TokenID() == CVN_OBJECT_TRIGGER ? CVN_TRIGGER_TABLE : CVN_INDEX_TABLE);
}

// Operator, object kind and name must all match, so a DROP or ALTER of the right object fails as
// surely as a CREATE of another one.
bool IsCreate(const TCVNExprToken& root, int32_t kind, std::u16string_view name) {
  return root.TokenOperator() == toCREATE && root.TokenID() == kind &&
         Names(root.Argument(CVN_STMT_NAME), name);
}

bool Accepts(const TCVNExprToken& root, S expected, std::u16string_view objectName,
             std::u16string_view tableName) {
  // Tested before anything else, because the operator, object kind and argument slots read below
  // are those of a statement token.
  if (root.TokenType() != ttDYNSTATEMENT) return false;
  switch (expected) {
    // Any database object kind will do here, as long as the name is the requested one.
    case S::CreateObject:
      return root.TokenOperator() == toCREATE && IsDatabaseObjectKind(root.TokenID()) &&
             Names(root.Argument(CVN_STMT_NAME), objectName);
    // ObjectName is the table that the extra statement works on, not the name of the thing it
    // creates. For "Orders", CREATE INDEX "ByDate" ON "Orders" passes, while CREATE INDEX "Orders"
    // ON "Lines" does not.
    case S::PostCreateObject:
      if (root.TokenOperator() == toALTER)
        return root.TokenID() == CVN_OBJECT_TABLE && Names(root.Argument(CVN_STMT_NAME), objectName);
      return root.TokenOperator() == toCREATE &&
             (root.TokenID() == CVN_OBJECT_INDEX || root.TokenID() == CVN_OBJECT_TEXTINDEX ||
              root.TokenID() == CVN_OBJECT_TRIGGER) &&
             Names(TableOf(root), objectName);
    case S::CreateTable:
      return IsCreate(root, CVN_OBJECT_TABLE, objectName);
    case S::CreateIndex:
      // Both names must match: an index of the right name on another table is refused.
      return IsCreate(root, CVN_OBJECT_INDEX, objectName) && Names(TableOf(root), tableName);
    case S::CreateTrigger:
      return IsCreate(root, CVN_OBJECT_TRIGGER, objectName) && Names(TableOf(root), tableName);
    case S::CreateView:
      return IsCreate(root, CVN_OBJECT_VIEW, objectName);
    case S::CreateFunction:
      return IsCreate(root, CVN_OBJECT_FUNCTION, objectName);
    case S::CreateProcedure:
      return IsCreate(root, CVN_OBJECT_PROCEDURE, objectName);
    // The target table is the first entry in the FROM slot of the statement's query. Each step may
    // be missing and is tested for null. ObjectName plays no part, so callers leave it empty.
    case S::Insert: {
      if (root.TokenOperator() != toINSERT) return false;
      const TCVNExprToken* query = root.Argument(CVN_DML_QUERY);
      const TCVNExprToken* from = query != nullptr ? query->Argument(CVN_DML_FROM) : nullptr;
      return from != nullptr && Names(from->Argument(0), tableName);
    }
  }
  // Every listed value returns inside the switch; only a value outside the enum gets this far, and
  // it is refused.
  return false;
}

TCVNString Quoted(std::u16string_view name) { return QuoteSQLName(name); }

// What the statement should have been, for the message.
TCVNString ExpectedText(S expected, std::u16string_view objectName, std::u16string_view tableName) {
  // Each text describes what Accepts demands for the same value, so a new kind of statement needs
  // a case in both functions.
  switch (expected) {
    case S::CreateObject:
      return u"a CREATE statement of " + Quoted(objectName);
    case S::PostCreateObject:
      return u"an index or trigger on " + Quoted(objectName) + u", or ALTER TABLE " + Quoted(objectName);
    case S::CreateTable:
      return u"CREATE TABLE " + Quoted(objectName);
    case S::CreateIndex:
      return u"CREATE INDEX " + Quoted(objectName) + u" ON " + Quoted(tableName);
    case S::CreateTrigger:
      return u"CREATE TRIGGER " + Quoted(objectName) + u" ON " + Quoted(tableName);
    case S::CreateView:
      return u"CREATE VIEW " + Quoted(objectName);
    case S::CreateFunction:
      return u"CREATE FUNCTION " + Quoted(objectName);
    case S::CreateProcedure:
      return u"CREATE PROCEDURE " + Quoted(objectName);
    case S::Insert:
      return u"INSERT INTO " + Quoted(tableName);
  }
  return {};
}

}  // namespace

// Returns quietly when the statement fits and throws an object error for the module otherwise. The
// statement is only parsed here, not run.
void CheckMigratorStatement(std::u16string_view moduleName, std::u16string_view statement,
                            TCVNMigratorStatement expected, std::u16string_view objectName,
                            std::u16string_view tableName) {
  // After all objects exist there may be nothing more to do.
  if (expected == S::PostCreateObject && TrimBlanksAndLineBreaks(statement).empty()) return;
  bool accepted = false;
  try {
    TCVNRoutineParser parser;
    parser.Initialize(statement);
    const TCVNExprTokenPtr root = parser.ParseStatement(kStatementOptions);
    // The result stays false when the parser yields no tree.
    accepted = root != nullptr && Accepts(*root, expected, objectName, tableName);
  } catch (const ECVNException&) {
    // A statement that does not parse is treated like one of the wrong kind, so both end in the
    // same error, which says what was expected instead of passing on the parser's message.
    // Exceptions of other types go through to the caller.
    accepted = false;
  }
  if (!accepted)
    throw ECVNException(TCVNErrorTemplate::ObjectError,
                        {u"module", moduleName,
                         FormatError(TCVNErrorTemplate::ReasonModuleStatement,
                                     {ExpectedText(expected, objectName, tableName)})});
}

// ---- TCVNMigrator --------------------------------------------------------------------

TCVNMigrator::TCVNMigrator(TCVNConfigRoot* ownerConfig)
    : TCVNConfigObject(ownerConfig),
      FLink(*this, CVN_MODULE_TYPE_MIGRATOR),
      FParamValues(std::make_unique<TCVNParamValues>(GetConfigCharacterSet())) {}

TCVNModuleLibrary& TCVNMigrator::Library() { return FLink.Module().Library(); }

// Adds this migrator's module name, so the error points at the module that supplied the statement.
void TCVNMigrator::Check(std::u16string_view statement, TCVNMigratorStatement expected,
                         std::u16string_view objectName, std::u16string_view tableName) {
  CheckMigratorStatement(ModuleName(), statement, expected, objectName, tableName);
}

// The old values are removed first, so that parameters from an earlier call do not linger among
// the new ones.
void TCVNMigrator::GetParams() {
  FParamValues->RemoveAll();
  Library().CallGetParams(FLink.ModuleHandle(), *FParamValues);
}

// Sends the same collection that GetParams fills. After a Load it is empty, so the values have to
// be obtained or set again before this call has something to send.
void TCVNMigrator::SetParams() { Library().CallSetParams(FLink.ModuleHandle(), *FParamValues); }

// Emptied before the call, so a list that the caller reuses does not keep names from an earlier
// request.
void TCVNMigrator::GetObjectNames(TCVNStringsList& objectNames) {
  objectNames.Clear();
  Library().CallGetObjectNames(FLink.ModuleHandle(), objectNames);
}

// PostCreate chooses both what the module is asked for and which rule applies: false needs the
// CREATE statement of the object itself, true accepts follow-up work on it, or blank text when
// there is none.
void TCVNMigrator::GetCreateObjectStatement(std::u16string_view objectName, std::u16string_view objectType,
                                            bool postCreate, TCVNString& createObjectStatement) {
  // The module writes into a local string, and the caller's string is assigned only after the
  // check. When the check throws, the caller's string keeps its former content. The other
  // statement getters follow the same order.
  TCVNString statement;
  Library().CallGetCreateObjectStatement(FLink.ModuleHandle(), objectName, objectType, postCreate, statement);
  Check(statement, postCreate ? S::PostCreateObject : S::CreateObject, objectName);
  createObjectStatement = std::move(statement);
}

void TCVNMigrator::GetTableNames(TCVNStringsList& tableNames) {
  tableNames.Clear();
  Library().CallGetTableNames(FLink.ModuleHandle(), tableNames);
}

void TCVNMigrator::GetCreateTableStatement(std::u16string_view tableName, TCVNString& createTableStatement) {
  TCVNString statement;
  Library().CallGetCreateTableStatement(FLink.ModuleHandle(), tableName, statement);
  // Narrower than CreateObject: a view or procedure of the same name is refused here.
  Check(statement, S::CreateTable, tableName);
  createTableStatement = std::move(statement);
}

void TCVNMigrator::GetIndexNames(std::u16string_view tableName, TCVNStringsList& indexNames) {
  Library().CallGetIndexNames(FLink.ModuleHandle(), tableName, indexNames);
}

void TCVNMigrator::GetCreateIndexStatement(std::u16string_view tableName, std::u16string_view indexName,
                                           TCVNString& createIndexStatement) {
  TCVNString statement;
  Library().CallGetCreateIndexStatement(FLink.ModuleHandle(), tableName, indexName, statement);
  // Check takes the object before its table, the reverse of the library call above. Both are
  // string views, so the compiler would not notice a swap.
  Check(statement, S::CreateIndex, indexName, tableName);
  createIndexStatement = std::move(statement);
}

void TCVNMigrator::GetTriggerNames(std::u16string_view tableName, TCVNStringsList& triggerNames) {
  Library().CallGetTriggerNames(FLink.ModuleHandle(), tableName, triggerNames);
}

void TCVNMigrator::GetCreateTriggerStatement(std::u16string_view tableName, std::u16string_view triggerName,
                                             TCVNString& createTriggerStatement) {
  TCVNString statement;
  Library().CallGetCreateTriggerStatement(FLink.ModuleHandle(), tableName, triggerName, statement);
  // Trigger first, then table, as for indexes.
  Check(statement, S::CreateTrigger, triggerName, tableName);
  createTriggerStatement = std::move(statement);
}

void TCVNMigrator::GetViewNames(TCVNStringsList& viewNames) {
  viewNames.Clear();
  Library().CallGetViewNames(FLink.ModuleHandle(), viewNames);
}

void TCVNMigrator::GetCreateViewStatement(std::u16string_view viewName, TCVNString& createViewStatement) {
  TCVNString statement;
  Library().CallGetCreateViewStatement(FLink.ModuleHandle(), viewName, statement);
  // Views have no owning table, so the table name is left at its default; functions and procedures
  // below do the same.
  Check(statement, S::CreateView, viewName);
  createViewStatement = std::move(statement);
}

void TCVNMigrator::GetFunctionNames(TCVNStringsList& functionNames) {
  functionNames.Clear();
  Library().CallGetFunctionNames(FLink.ModuleHandle(), functionNames);
}

void TCVNMigrator::GetCreateFunctionStatement(std::u16string_view functionName,
                                              TCVNString& createFunctionStatement) {
  TCVNString statement;
  Library().CallGetCreateFunctionStatement(FLink.ModuleHandle(), functionName, statement);
  Check(statement, S::CreateFunction, functionName);
  createFunctionStatement = std::move(statement);
}

void TCVNMigrator::GetProcedureNames(TCVNStringsList& procedureNames) {
  procedureNames.Clear();
  Library().CallGetProcedureNames(FLink.ModuleHandle(), procedureNames);
}

void TCVNMigrator::GetCreateProcedureStatement(std::u16string_view procedureName,
                                               TCVNString& createProcedureStatement) {
  TCVNString statement;
  Library().CallGetCreateProcedureStatement(FLink.ModuleHandle(), procedureName, statement);
  Check(statement, S::CreateProcedure, procedureName);
  createProcedureStatement = std::move(statement);
}

// A plain number with no statement to check, handed over as the module gives it.
void TCVNMigrator::GetRowsToInsert(std::u16string_view tableName, int32_t& rowsToInsert) {
  Library().CallGetRowsToInsert(FLink.ModuleHandle(), tableName, rowsToInsert);
}

void TCVNMigrator::GetInsertStatement(std::u16string_view tableName, TCVNString& insertStatement) {
  TCVNString statement;
  Library().CallGetInsertStatement(FLink.ModuleHandle(), tableName, statement);
  // The object name is empty because an INSERT is recognized by its target table alone.
  Check(statement, S::Insert, {}, tableName);
  insertStatement = std::move(statement);
}

void TCVNMigrator::GetInsertParamStatement(std::u16string_view tableName, TCVNString& insertStatement) {
  TCVNString statement;
  Library().CallGetInsertParamStatement(FLink.ModuleHandle(), tableName, statement);
  // The same check serves the parameterized form, because kStatementOptions allows parameters in
  // the statement.
  Check(statement, S::Insert, {}, tableName);
  insertStatement = std::move(statement);
}

// Works on the caller's collection, which is separate from FParamValues: that one holds the
// migrator's own parameters, this one the values for an INSERT.
void TCVNMigrator::GetInsertParams(std::u16string_view tableName, TCVNParamValues& insertParamValues) {
  Library().CallGetInsertParams(FLink.ModuleHandle(), tableName, insertParamValues);
}

// The three flags are ignored, so the text is the same for each combination. The module name comes
// from the module object that FLink resolves, not from the stored ModuleName().
TCVNString TCVNMigrator::GetCreateSQL(bool, bool, bool) const {
  TCVNString text = u"CREATE MIGRATOR " + QuoteSQLName(NameField()) + u"\r\nMODULE " +
                    QuoteSQLName(FLink.Module().NameField());
  // The description is a string literal and so passes a single quote as the quote character,
  // unlike the names above. The clause is left out when there is no description.
  if (!Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLName(TrimSQLText(Description()), u'\'');
  return text;
}

TCVNString TCVNMigrator::GetDropSQL(bool, bool) const {
  return u"DROP MIGRATOR " + QuoteSQLName(NameField());
}

void TCVNMigrator::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNConfigObject::Assign(fromObject, copyReferences);
  // An object of another type contributes only the base fields. Parameter values are not copied.
  if (const auto* from = dynamic_cast<const TCVNMigrator*>(&fromObject))
    FLink.SetModuleName(from->ModuleName());
}

bool TCVNMigrator::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNConfigObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNMigrator*>(&objectToCompare);
  // Module names are equal regardless of case. For an object of another type the base comparison
  // alone decides, and parameter values never count.
  return !other || SameTextIgnoreCase(other->ModuleName(), ModuleName());
}

void TCVNMigrator::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  // Written after the base record and for the checksum form too, so a change of module changes the
  // checksum. Load must read in the same order.
  stream.WriteString(ModuleName());
}

void TCVNMigrator::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  FLink.SetModuleName(stream.ReadString());
  // A reload keeps this object but stands for what the file holds, and the
  // file holds no parameter values.
  FParamValues->RemoveAll();
}

void TCVNMigrator::ClearReferences() {
  TCVNConfigObject::ClearReferences();
  FLink.Forget();
}

// The module is the one reference handled here, and FLink keeps it, so dependency and rename calls
// are passed straight on.
void TCVNMigrator::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  FLink.AddReferenceDependency(referencedObject);
}

void TCVNMigrator::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  FLink.ChangeReferencedName(referencedObject, newName);
}

// Two bytes for each UTF-16 unit of the module name, on top of the base size: a 10-character name
// adds 20. Parameter values are not counted.
int32_t TCVNMigrator::GetMemorySize() {
  return TCVNConfigObject::GetMemorySize() + static_cast<int32_t>(ModuleName().size() * 2);
}

// ---- Lists ---------------------------------------------------------------------------

const TCVNInfoTable& TCVNMigrators::InfoTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The tables below work the same way.
  static const TCVNInfoTable table{u"Migrators", kMigratorColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNMigrators::CreateObject() {
  // The new migrator gets the list's own configuration as its owner.
  return std::make_unique<TCVNMigrator>(Config());
}

const TCVNInfoTable& TCVNMigratorParams::InfoTable() {
  static const TCVNInfoTable table{u"MigratorParams", kMigratorParamColumns, kNameIndex};
  return table;
}

const TCVNInfoTable& TCVNMigratorTables::InfoTable() {
  static const TCVNInfoTable table{u"MigratorTables", kNameColumn, kNameIndex};
  return table;
}

const TCVNInfoTable& TCVNMigratorViews::InfoTable() {
  static const TCVNInfoTable table{u"MigratorViews", kNameColumn, kNameIndex};
  return table;
}

const TCVNInfoTable& TCVNMigratorFunctions::InfoTable() {
  static const TCVNInfoTable table{u"MigratorFunctions", kNameColumn, kNameIndex};
  return table;
}

const TCVNInfoTable& TCVNMigratorProcedures::InfoTable() {
  static const TCVNInfoTable table{u"MigratorProcedures", kNameColumn, kNameIndex};
  return table;
}

}  // namespace cvn
