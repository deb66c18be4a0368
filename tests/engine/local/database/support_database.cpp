/*
 * Implements the session double and the helpers that build tables, keys and rows for the database
 * tests. CreateTable and AddForeignKey edit the catalog objects directly between BeginUpdate and
 * EndUpdate, and cancel the update and rethrow if a step fails. New catalog objects follow one
 * pattern: GetNewObject makes one, the helper fills it, and Add takes ownership and returns the
 * reference to use from then on. RunDDL takes the other route and runs parsed SQL through the DDL
 * executor, while InsertInts and ReadInts work on the rows of a table manager.
 */
#include "tests/engine/local/database/support_database.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "tests/engine/catalog/support/support_declaredtypes.h"

namespace cvn::test {

TTestDatabaseSession::TTestDatabaseSession(std::u16string configPath, std::u16string temporaryFolder)
    : FTemporaryFolder(std::move(temporaryFolder)) {
  Settings.SetConfigPath(configPath);
  // Reads the member, because the parameter was already moved from in the initializer list.
  Settings.SetTempTablesPath(FTemporaryFolder);
  Files.Initialize();
}

TTestDatabaseSession::~TTestDatabaseSession() = default;

TCVNDatabaseContainer& TTestDatabaseSession::AddDatabase(std::u16string_view name, std::u16string_view path) {
  std::unique_ptr<TCVNConfigObject> made = Config.Databases().GetNewObject(nullptr);
  auto& database = static_cast<TCVNDatabaseContainer&>(*made);
  database.SetName(name);
  database.SetPath(path);
  // Ownership moves to the list here, so the caller gets the reference that Add returns and must
  // not delete it.
  return static_cast<TCVNDatabaseContainer&>(Config.Databases().Add(std::move(made)));
}

std::unique_ptr<TCVNLocalDatabaseManager> TTestDatabaseSession::Manager(TCVNDatabaseContainer& database) {
  return std::make_unique<TCVNLocalDatabaseManager>(
      database, DatabaseFiles != nullptr ? *DatabaseFiles : Files, *this, true);
}

void TTestDatabaseSession::LogException(const std::exception& error, int32_t functionCode) {
  // An exception that is not an ECVNException has no engine code, so it is logged as 9999 with its
  // what() text.
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  Errors.push_back({functionCode, engineError ? engineError->ErrorCode() : 9999,
                    engineError ? Utf16ToUtf8(engineError->ErrorMsg()) : error.what()});
}

void TTestDatabaseSession::CheckPrivilege(TCVNPrivilegedConfigObject& /*schemaObject*/, int32_t /*privilege*/,
                                          std::u16string_view operation) {
  // The operation must match Refused exactly; an empty Refused turns the refusal off.
  if (!Refused.empty() && operation == Refused)
    throw ECVNException(503, u"The user does not have the privilege (" + std::u16string(operation) + u")");
}

void TTestDatabaseSession::LogWarningEvent(int32_t functionCode, std::u16string_view text) {
  Warnings.push_back({functionCode, 0, Utf16ToUtf8(text)});
}

// Splits on single spaces and drops empty pieces. For "a  b" with two spaces, the first pass adds
// "a" and moves start to 2, the second finds a space at once and adds nothing, and the third adds
// "b" and sets start to 5, which ends the loop.
std::vector<std::u16string> TTestDatabaseSession::BuildWordList(TCVNIndex& /*index*/,
                                                                std::u16string_view text) {
  std::vector<std::u16string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u' ', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

void TTestDatabaseSession::CheckAdministrator(std::u16string_view operation) {
  // Counted before the test below, so refused requests are included.
  ++AdministratorChecks;
  if (!Administrator) throw ECVNException(TCVNErrorTemplate::AdminRequired, {operation});
}

void TTestDatabaseSession::Sleep(int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

TCVNColumn& ColumnNamed(TCVNBaseTable& table, std::u16string_view name) {
  auto* column = static_cast<TCVNColumn*>(table.Columns().FindByName(name, false));
  // A misspelt column name in a test stops here with a clear error instead of a null dereference.
  if (column == nullptr) throw std::invalid_argument("no such test column");
  return *column;
}

void AddIndexFor(TCVNBaseTable& table, TCVNConstraint& constraint, std::u16string_view columnName,
                 int32_t indexType);

void AddPrimaryKey(TCVNBaseTable& table, std::u16string_view columnName) {
  std::unique_ptr<TCVNConfigObject> made = table.Constraints().GetNewObject();
  auto& key = static_cast<TCVNConstraint&>(*made);
  key.SetName(u"PK");
  key.SetConstraintType(CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  // The constraint joins the table first, because AddIndexFor links the index to the stored
  // object.
  auto& constraint = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(made)));
  AddIndexFor(table, constraint, columnName, CVN_INDEX_PRIMARY_KEY);
}

// Gives a constraint its single column and creates the index that enforces it, under the same
// name. The two are linked both ways: the index knows its owner constraint and the constraint its
// enforcing index. The column must already be in the table.
void AddIndexFor(TCVNBaseTable& table, TCVNConstraint& constraint, std::u16string_view columnName,
                 int32_t indexType) {
  std::unique_ptr<TCVNConfigObject> part = constraint.ConstraintColumns()->GetNewObject();
  static_cast<TCVNConstraintColumn&>(*part).SetColumn(ColumnNamed(table, columnName));
  constraint.ConstraintColumns()->Add(std::move(part));
  std::unique_ptr<TCVNConfigObject> createdIndex = table.Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*createdIndex);
  index.SetName(constraint.NameField());
  index.SetIndexType(indexType);
  std::unique_ptr<TCVNConfigObject> indexPart = index.IndexColumns().GetNewObject();
  static_cast<TCVNIndexColumn&>(*indexPart).SetSourceColumn(&ColumnNamed(table, columnName));
  index.IndexColumns().Add(std::move(indexPart));
  index.SetOwnerConstraint(&constraint);
  // The link uses the reference returned by Add, since createdIndex is empty after the move.
  constraint.SetEnforcingIndex(static_cast<TCVNIndex&>(table.Indexes().Add(std::move(createdIndex))));
}

}  // namespace

void AddForeignKey(TCVNLocalDatabaseManager& database, TCVNBaseTable& table, std::u16string_view column,
                   TCVNBaseTable& target, std::u16string_view targetColumn) {
  TCVNCatalogManager& catalogManager = database.CatalogManager();
  catalogManager.BeginUpdate();
  try {
    std::unique_ptr<TCVNConfigObject> made = table.Constraints().GetNewObject();
    auto& foreignKey = static_cast<TCVNConstraint&>(*made);
    foreignKey.SetName(u"FK");
    foreignKey.SetConstraintType(CVN_CONSTRAINT_TYPE_FOREIGN_KEY);
    foreignKey.SetTargetTable(target);
    std::unique_ptr<TCVNConfigObject> targetPart = foreignKey.TargetTableColumns()->GetNewObject();
    static_cast<TCVNTargetTableColumn&>(*targetPart).SetTargetColumn(ColumnNamed(target, targetColumn));
    foreignKey.TargetTableColumns()->Add(std::move(targetPart));
    // The target columns must be filled in before this call, because they are what the key of the
    // target table is looked up by.
    TCVNConstraint& key = target.GetConstraintForColumns(*foreignKey.TargetTableColumns());
    foreignKey.SetTargetTableConstraint(key);
    auto& added = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(made)));
    AddIndexFor(table, added, column, CVN_INDEX_FOREIGN_KEY);
    // The key also records who refers to it, so the relation can be followed from the target table
    // back to this foreign key.
    std::unique_ptr<TCVNConfigObject> link = key.SourceConstraints()->GetNewObject();
    static_cast<TCVNSourceConstraint&>(*link).SetSourceTable(table);
    static_cast<TCVNSourceConstraint&>(*link).SetSourceTableConstraint(added);
    key.SourceConstraints()->Add(std::move(link));
    table.Validate();
    table.SetCheckSum();
    catalogManager.EndUpdate();
  } catch (...) {
    // Undoes the pending update before the exception goes on to the test, so the catalog is not
    // left in the middle of an update.
    catalogManager.CancelUpdate();
    throw;
  }
}

void AddColumns(TCVNBaseTable& table, std::initializer_list<TColumn> columns) {
  for (const TColumn& spec : columns) {
    std::unique_ptr<TCVNConfigObject> object = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*object);
    column.SetName(spec.Name);
    column.SetDataType(spec.DataType);
    // Types without a length leave it at 0 in the spec, and the call is skipped for them.
    if (spec.Length != 0) column.SetLength(spec.Length);
    table.Columns().Add(std::move(object));
  }
  // Runs once, after the last column has been added, so that it covers the whole list.
  table.Columns().UpdateColumnInfo();
}

TCVNBaseTable& CreateTable(TCVNLocalDatabaseManager& database, std::u16string_view name,
                           std::initializer_list<TColumn> columns, std::u16string_view keyColumn) {
  TCVNCatalogManager& catalogManager = database.CatalogManager();
  catalogManager.BeginUpdate();
  try {
    // The cast to a reference throws std::bad_cast if the default schema has another type; being
    // inside the try, that also cancels the update.
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*database.Catalog().DefaultSchema());
    std::unique_ptr<TCVNConfigObject> made = lists.Tables().GetNewObject();
    auto& table = static_cast<TCVNBaseTable&>(*made);
    table.SetName(name);
    table.CreateSystemColumns();
    AddColumns(table, columns);
    // Has to follow AddColumns, because the key column is looked up by name among the table's
    // columns.
    if (!keyColumn.empty()) AddPrimaryKey(table, keyColumn);
    table.CheckForPrimaryKeyConstraint();
    table.SetLockSlot(database.Catalog().GetNewVirtualTableLockSlot());
    // From here on the stored table is used through added, which is also what the caller receives;
    // the catalog owns it.
    auto& added = static_cast<TCVNBaseTable&>(lists.Tables().Add(std::move(made)));
    added.Validate();
    added.SetCheckSum();
    catalogManager.EndUpdate();
    return added;
  } catch (...) {
    catalogManager.CancelUpdate();
    throw;
  }
}

void InsertInts(TCVNTableManager& table, std::initializer_list<int32_t> values) {
  auto row = NewRow(table);
  // Column positions start at 1, so {5, 7} puts 5 in column 1 and 7 in column 2.
  int32_t position = 1;
  for (int32_t value : values) SetInt(*row, position++, value);
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  table.InsertRow(*row, number, version, counter);
}

std::vector<int32_t> ReadInts(TCVNTableManager& table, int32_t position) {
  table.CheckForChanges(false);
  table.UnlockReadObject();
  std::vector<int32_t> found;
  auto row = NewRow(table);
  // Row numbers run from 1 to LastNumber inclusive. A number whose read answers false is skipped,
  // so with rows 1 to 3 and row 2 deleted the result has two entries.
  for (int32_t number = 1; number <= table.Rows().LastNumber(); ++number) {
    if (table.ReadRowByNumber(number, *row)) found.push_back(row->Value(position).AsInteger());
  }
  return found;
}

TCVNExprTokenPtr ParseDDL(std::u16string_view sql) {
  TCVNRoutineParser parser;
  parser.Initialize(sql);
  TCVNExprTokenPtr tree =
      parser.ParseStatement(TCVNParseOptions{poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                             poAllowSchemaQualifier, poAllowTableQualifier});
  // Completes the data-type nodes before the tree is handed out, so RunDDL executes a tree that
  // already has its sizes.
  ApplyDeclaredTypes(tree.get());
  return tree;
}

int32_t RunDDL(TCVNLocalDatabaseManager& manager, TCVNDDLSession& session, std::u16string_view sql,
               std::u16string& lastMessage) {
  // Parsing is outside the try block, so a syntax error reaches the caller as an exception; errors
  // raised by Execute become the return code.
  TCVNExprTokenPtr tree = ParseDDL(sql);
  TCVNLocalDDLDatabase database(manager);
  TCVNExprEvaluator evaluator(csUnicode);
  try {
    TCVNDDLExecutor(&database, session, evaluator).Execute(*tree);
  } catch (const ECVNException& error) {
    // Written only on failure: after a successful run lastMessage still holds its earlier text, so
    // check the returned code first.
    lastMessage = error.ErrorMsg();
    return error.ErrorCode();
  }
  return 0;
}

}  // namespace cvn::test
