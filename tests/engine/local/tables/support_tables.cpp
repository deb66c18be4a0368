/*
 * Builds table definitions in memory and plays the session, lock manager and evaluator that a
 * table manager calls. A TTableDef gets its columns first, then the indexes and constraints that
 * look those columns up by name. The session and the lock manager write calls into logs a test can
 * compare, and switches such as RefuseRead or FailUnlock make a chosen call fail. The row helpers
 * at the end work through a table manager: Add fills and inserts a new row, while Update and
 * Delete start from the values Stored reads.
 */
#include "tests/engine/local/tables/support_tables.h"

#include <stdexcept>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

TTableDef::TTableDef(std::u16string_view name, int32_t characterSet)
    : TCVNCatalogObject(nullptr, nullptr), Columns(nullptr, nullptr), Indexes(nullptr, nullptr) {
  // Both lists are set up before the first column goes in. The casts give the initializer list one
  // common element type.
  for (TCVNCatalogObjects* list :
       {static_cast<TCVNCatalogObjects*>(&Columns), static_cast<TCVNCatalogObjects*>(&Indexes)}) {
    list->SetParent(this);
    list->SetCatalogCharacterSet(characterSet);
    list->SetTemporary(true);
  }
  // Being added first, the row ID is value 0 of a row, where Add reads it.
  AddColumn(CVN_ROWID_COLUMN_NAME, CVN_TYPE_INTEGER).SetHidden(true);
  Definition.Name = std::u16string(name);
  // The definition points into this object, so the object must outlive whatever uses the
  // definition.
  Definition.Columns = &Columns;
  Definition.Indexes = &Indexes;
}

TCVNColumn& TTableDef::AddColumn(std::u16string_view name, int32_t dataType, int32_t length, bool required) {
  auto column = std::make_unique<TCVNColumn>(nullptr, nullptr);
  column->SetParent(&Columns);
  column->SetName(name);
  column->SetDataType(dataType);
  if (length != 0) column->SetLength(length);
  if (required) column->SetRequired(true);
  // The list takes over the column, so the returned reference holds only while the column stays in
  // Columns.
  auto& added = static_cast<TCVNColumn&>(Columns.Add(std::move(column)));
  Columns.UpdateColumnInfo();
  return added;
}

int32_t TTableDef::AddIndex(std::u16string_view name, int32_t indexType,
                            std::initializer_list<std::u16string_view> columns) {
  std::unique_ptr<TCVNConfigObject> made = Indexes.GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*made);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view columnName : columns) {
    TCVNColumn* column = Columns.FindColumn(columnName);
    // The index is still owned locally here, so an unknown column name leaves Indexes unchanged.
    if (!column) throw std::invalid_argument("no such test column");
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(column);
    index.IndexColumns().Add(std::move(part));
  }
  Indexes.Add(std::move(made));
  // Numbers are positions counted from 0: the first index added gets 0, the third gets 2.
  return Indexes.Count() - 1;
}

int32_t TTableDef::AddKey(std::u16string_view name, int32_t constraintType,
                          std::initializer_list<std::u16string_view> columns) {
  TCVNRowConstraint key;
  key.ConstraintType = constraintType;
  key.Name = std::u16string(name);
  // The constraint keeps just the number of its index. Any constraint type other than primary key
  // gets a unique index.
  key.IndexNumber = AddIndex(
      name, constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY ? CVN_INDEX_PRIMARY_KEY : CVN_INDEX_UNIQUE,
      columns);
  Definition.Constraints.push_back(std::move(key));
  return static_cast<int32_t>(Definition.Constraints.size()) - 1;
}

int32_t TTableDef::AddCheck(std::u16string_view name) {
  Conditions.push_back(std::make_unique<TCVNExprToken>());
  TCVNRowConstraint check;
  check.ConstraintType = CVN_CONSTRAINT_TYPE_CHECK;
  check.Name = std::u16string(name);
  // The token is held by its own pointer, so its address stays the same when Conditions grows.
  // That address is also the key under which TTestEvaluator::Checks looks up the test function.
  check.Condition = Conditions.back().get();
  Definition.Constraints.push_back(std::move(check));
  return static_cast<int32_t>(Definition.Constraints.size()) - 1;
}

int32_t AddForeignKey(TTableDef& source, TCVNTableManager& sourceManager, std::u16string_view name,
                      std::initializer_list<std::u16string_view> columns, TTableDef& target,
                      TCVNTableManager& targetManager, int32_t keyNumber) {
  TCVNRowConstraint foreignKey;
  foreignKey.ConstraintType = CVN_CONSTRAINT_TYPE_FOREIGN_KEY;
  foreignKey.Name = std::u16string(name);
  foreignKey.IndexNumber = source.AddIndex(name, CVN_INDEX_FOREIGN_KEY, columns);
  foreignKey.TargetTable = &targetManager;
  // keyNumber is a constraint number, as AddKey returns it, and is translated here to the number
  // of the index behind that key. A number out of range throws from at.
  foreignKey.TargetIndexNumber = target.Definition.Constraints.at(static_cast<size_t>(keyNumber)).IndexNumber;
  source.Definition.Constraints.push_back(std::move(foreignKey));
  const auto number = static_cast<int32_t>(source.Definition.Constraints.size()) - 1;
  // The key is looked up again after the push, because with source and target the same table
  // push_back may have moved the constraints. The referrer entry lets the target side find the
  // foreign key by manager and number.
  target.Definition.Constraints.at(static_cast<size_t>(keyNumber))
      .Referrers.push_back({&sourceManager, number});
  return number;
}

TTestSession::TTestSession(std::u16string folder, TCVNFileManager* files)
    : FFolder(std::move(folder)), FOtherFiles(files) {
  // "data" becomes "data/" and "data/" stays as it is; an empty folder name stays empty, so it
  // does not turn into the root.
  if (!FFolder.empty() && FFolder.back() != u'/') FFolder += u'/';
  FSignature.SetAsString(u"pqx_hallmarks");
  FPassword.SetAsString(u"quintmarble");
  FFiles.Initialize();
  // Made last, since it needs the folder with its final slash and the file manager in use, which
  // is the caller's when one was given.
  FJournal = std::make_unique<TCVNRollbackJournal>(FileManager(), FFolder);
}

std::vector<std::u16string> TTestSession::BuildWordList(TCVNIndex& /*index*/, std::u16string_view text) {
  std::vector<std::u16string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u' ', start);
    if (end == std::u16string_view::npos) end = text.size();
    // Skips the empty pieces between neighbouring blanks. For "a  b" the pieces run 0 to 1, 2 to 2
    // and 3 to 4, and only "a" and "b" are kept.
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool TTestSession::LockTable(const TCVNTableManager& table, TCVNTableLock lock) {
  // A refused read lock leaves no line in LockLog.
  if (lock == TCVNTableLock::Read && RefuseRead) return false;
  if (LogLocks)
    LockLog.push_back("+" + std::to_string(static_cast<int32_t>(lock)) + ":" +
                      Utf16ToUtf8(table.TableName()));
  return true;
}

void TTestSession::UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) {
  if (LogLocks)
    LockLog.push_back("-" + std::to_string(static_cast<int32_t>(lock)) + ":" +
                      Utf16ToUtf8(table.TableName()));
  // An unset FailUnlock equals no lock kind, so by default nothing is thrown.
  if (FailUnlock == lock)
    throw ECVNException(CVN_ERROR_UNLOCK_OBJECT, u"The table lock could not be released");
}

bool TTestLockManager::LockObject(TCVNLockableConfigObject& objectToLock, TCVNLockType lockType,
                                  int32_t /*lockTimeout*/) {
  // The state that belongs to a lock type has the value one below it. False means that the object
  // already holds this lock, not that it was refused: a refusal goes through LockError.
  if (objectToLock.LockState().Contains(static_cast<TCVNLockState>(lockType - 1))) return false;
  // Only shared and exclusive exclude each other; other lock types can be turned down by Refuse
  // alone.
  const bool conflict = (lockType == ltShared && objectToLock.LockState().Contains(lsExclusiveLocked)) ||
                        (lockType == ltExclusive && objectToLock.LockState().Contains(lsSharedLocked));
  if (conflict || (Refuse && Refuse(objectToLock, lockType))) objectToLock.LockError(lockType);
  objectToLock.Lock(lockType);
  Log.push_back("+" + std::to_string(lockType) + ":" + Utf16ToUtf8(objectToLock.NameField()));
  return true;
}

void TTestLockManager::UnlockObject(TCVNLockableConfigObject& objectToUnlock, TCVNLockType unlockType) {
  // Releasing a lock that is not held does nothing and is not logged, so each "-" line in Log
  // stands for a real change.
  if (!objectToUnlock.LockState().Contains(static_cast<TCVNLockState>(unlockType - 1))) return;
  objectToUnlock.Unlock(unlockType);
  Log.push_back("-" + std::to_string(unlockType) + ":" + Utf16ToUtf8(objectToUnlock.NameField()));
}

void TTestSession::CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                                  std::u16string_view operation) {
  if (Allowed && !Allowed(CurrentUser(), schemaObject, privilege))
    throw ECVNException(TCVNErrorTemplate::PrivilegeRequired, {operation});
}

void TTestSession::SessionStatusMessage(const std::u16string& text) {
  Events.push_back("status " + Utf16ToUtf8(text));
}

void TTestSession::LogMessage(std::u16string_view text) { Logged.push_back(Utf16ToUtf8(text)); }

void TTestSession::LogException(const std::exception& error, int32_t functionCode) {
  // Exceptions that are not engine errors carry no code and are logged as 9999.
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  Events.push_back("log " + std::to_string(functionCode) + " " +
                   std::to_string(engineError != nullptr ? engineError->ErrorCode() : 9999));
}

std::optional<bool> TTestEvaluator::EvaluateCheck(TCVNExprToken& condition, TCVNRowValues& rowValues) {
  auto found = Checks.find(&condition);
  if (found == Checks.end()) return OtherChecks ? OtherChecks(rowValues) : std::optional<bool>(true);
  return found->second(rowValues);
}

void TTestEvaluator::EvaluateColumnExpr(TCVNColumnExpr& expression, TCVNRowValues& rowValues,
                                        TCVNValue& result) {
  // Counted before the lookup, so an expression without a test function counts too; its result is
  // left as the caller passed it.
  ++ExpressionRuns;
  auto found = Expressions.find(&expression);
  if (found != Expressions.end()) found->second(rowValues, result);
}

std::unique_ptr<TCVNRowsetRowValues> NewRow(TCVNTableManager& table) {
  auto values = std::make_unique<TCVNRowsetRowValues>(table.Rows(), table.SessionCharacterSet(), true);
  values->Clear();
  return values;
}

void TTestSession::EndProgress() {
  Events.push_back("end");
  if (FailEndProgress) throw ECVNException(CVN_ERROR_STATEMENT, u"The progress could not be reported");
}

void TTestSession::PopUser() {
  // Needs an earlier PushUser, as pop_back on an empty vector is undefined.
  Users.pop_back();
  if (FailPopUser) throw ECVNException(CVN_ERROR_UNLOCK_OBJECT, u"The current user could not be restored");
}

TCaught Catch(const std::function<void()>& step) {
  try {
    step();
  } catch (const ECVNException& error) {
    return {error.ErrorCode(), Utf16ToUtf8(error.ErrorMsg())};
  }
  return {};
}

TAdded Add(TCVNTableManager& table, const std::function<void(TCVNRowValues&)>& fill) {
  auto row = NewRow(table);
  fill(*row);
  TAdded added;
  table.InsertRow(*row, added.Number, added.Version, added.Counter);
  // Read after the insert, so that it shows the row ID the row has once InsertRow is done with it.
  added.RowID = row->Value(0).AsInteger();
  return added;
}

std::unique_ptr<TCVNRowsetRowValues> Stored(TCVNTableManager& table, int32_t number) {
  // As a reader does: what other sessions wrote is taken in first.
  table.CheckForChanges(false);
  table.UnlockReadObject();
  auto row = NewRow(table);
  if (!table.ReadRowByNumber(number, *row)) throw std::invalid_argument("no such row");
  // Cleared so that in Update the marks on the row come from the change function alone.
  row->SetModified(false);
  return row;
}

void Update(TCVNTableManager& table, int32_t number, const std::function<void(TCVNRowValues&)>& change) {
  auto row = Stored(table, number);
  // The row already holds all stored values, so columns the change leaves alone are written back
  // as they were.
  change(*row);
  int32_t counter = 0;
  table.UpdateRow(*row, number, 0, counter);
}

void Delete(TCVNTableManager& table, int32_t number) {
  auto row = Stored(table, number);
  int32_t counter = 0;
  table.DeleteRow(*row, number, 0, counter);
}

// Positions count from the hidden row ID at 0, so the first column a test adds is at 1.
void SetInt(TCVNRowValues& row, int32_t position, int32_t value) {
  row.Value(position).SetAsInteger(value);
  row.Value(position).SetModified(true);
}

void SetNull(TCVNRowValues& row, int32_t position) {
  row.Value(position).SetNull(true);
  row.Value(position).SetModified(true);
}

}  // namespace cvn::test
