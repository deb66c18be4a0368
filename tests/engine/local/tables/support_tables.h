#pragma once
// Helpers of the table-manager tests: a table definition outside any catalog
// ("__RowID" first, local column and index IDs), a session over shared
// operating-system files with the database's journal (two sessions over one
// folder are two sessions of one database), and an evaluator whose check
// conditions are test functions.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvnlockmanager.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/tables/cvntablemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"

namespace cvn::test {

// The catalog side of a test table: its columns and indexes.
class TTableDef : public TCVNCatalogObject, public TCVNColumnTable {
 public:
  explicit TTableDef(std::u16string_view name, int32_t characterSet = 1);

  TCVNColumns Columns;
  TCVNIndexes Indexes;
  TCVNTableDefinition Definition;

  TCVNString GetTypeName() const override { return u"table"; }
  bool GetNameRequired() const override { return false; }
  bool IsBaseTable() const override { return true; }
  TCVNColumns* TableColumns() override { return &Columns; }
  TCVNIndexes* TableIndexes() override { return &Indexes; }
  int32_t IndexPageSize() const override { return 4096; }
  bool Maintenance() const override { return false; }
  TCVNConfigObject* FindConstraint(int32_t, bool) override { return nullptr; }

  TCVNColumn& AddColumn(std::u16string_view name, int32_t dataType, int32_t length = 0,
                        bool required = false);
  // An index over the named columns; its number.
  int32_t AddIndex(std::u16string_view name, int32_t indexType,
                   std::initializer_list<std::u16string_view> columns);
  // A primary (or unique) key with its enforcing index; its constraint number.
  int32_t AddKey(std::u16string_view name, int32_t constraintType,
                 std::initializer_list<std::u16string_view> columns);
  // A check constraint whose condition is the token (owned here).
  int32_t AddCheck(std::u16string_view name);
  std::vector<std::unique_ptr<TCVNExprToken>> Conditions;
};

// A foreign key of source over columns referring to the key keyNumber of
// target (possibly the same table), with its index; both managers given.
int32_t AddForeignKey(TTableDef& source, TCVNTableManager& sourceManager, std::u16string_view name,
                      std::initializer_list<std::u16string_view> columns, TTableDef& target,
                      TCVNTableManager& targetManager, int32_t keyNumber);

class TSharedFiles : public TCVNOSFileManager {
 protected:
  bool GetExclusiveFileAccess() override { return false; }
};

// Object locks in memory: a lock is refused (300) when Refuse says so or
// when the other lock of shared and exclusive is held; every change is logged
// as "+<type>:<name>" or "-<type>:<name>".
class TTestLockManager : public TCVNCustomLockManager {
 public:
  std::vector<std::string> Log;
  std::function<bool(const TCVNLockableConfigObject&, TCVNLockType)> Refuse;
  bool LockObject(TCVNLockableConfigObject& objectToLock, TCVNLockType lockType,
                  int32_t lockTimeout) override;
  void UnlockObject(TCVNLockableConfigObject& objectToUnlock, TCVNLockType unlockType) override;
};

class TTestSession : public TCVNTableSession {
 public:
  // files: another file manager to use (a memory or fault-injecting one,
  // kept alive by the caller) instead of the operating system's.
  explicit TTestSession(std::u16string folder, TCVNFileManager* files = nullptr);

  // ---- Schema object host ----
  TTestLockManager Locks;
  bool KeepOpen = false;
  TCVNRowLockProtocol Protocol = TCVNRowLockProtocol::Pessimistic;
  TCVNLocalExprEvaluator* Evaluator = nullptr;
  TCVNDatabaseManager* Database = nullptr;
  // The current users (the last is current; none: the session's own login,
  // given as nullptr to Allowed).
  std::vector<TCVNUser*> Users;
  // Whether the current user holds the privilege on the object (default: yes).
  std::function<bool(TCVNUser*, TCVNPrivilegedConfigObject&, int32_t)> Allowed;
  // "start", "end", "log <function code> <error code>", "status <text>".
  std::vector<std::string> Events;

  TCVNCustomLockManager& ObjectLockManager() override { return Locks; }
  TCVNDatabaseManager* EvaluationDatabase() override { return Database; }
  TCVNLocalExprEvaluator* SessionEvaluator() override { return Evaluator; }
  bool KeepTablesOpen() const override { return KeepOpen; }
  TCVNRowLockProtocol SessionRowLockProtocol() const override { return Protocol; }
  TCVNUser* CurrentUser() const { return Users.empty() ? nullptr : Users.back(); }
  void CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                      std::u16string_view operation) override;
  // Every user of the test session is an administrator.
  void CheckAdministrator(std::u16string_view /*operation*/) override {}
  // Every user pushed, in order.
  std::vector<TCVNUser*> Pushed;
  void PushUser(TCVNUser* user) override {
    Users.push_back(user);
    Pushed.push_back(user);
  }
  // Set: PopUser takes the user off and then fails (a clean-up that fails).
  bool FailPopUser = false;
  void PopUser() override;
  // The System user the host names (none by default).
  TCVNUser* System = nullptr;
  TCVNUser* SystemUser() override { return System; }
  void StartProgress() override { Events.push_back("start"); }
  // Set: EndProgress notes the end and then fails.
  bool FailEndProgress = false;
  void EndProgress() override;
  // Progress checks counted; from the CancelAt-th on (0: never) they ask to stop.
  int32_t ProgressChecks = 0;
  int32_t CancelAt = 0;
  void SetProgress(int32_t, bool& continueWork) override {
    ++ProgressChecks;
    if (CancelAt > 0 && ProgressChecks >= CancelAt) continueWork = false;
  }
  // The table managers' log lines.
  std::vector<std::string> Logged;
  void LogMessage(std::u16string_view text) override;
  void SessionStatusMessage(const std::u16string& text) override;
  void SessionLogMessage(const std::u16string&) override {}
  void LogException(const std::exception& error, int32_t functionCode) override;

  int32_t Retries = 2;
  int32_t Wait = 5;
  bool Detect = false;
  // Locks the session refuses.
  bool RefuseRead = false;
  std::vector<int32_t> Sleeps;
  std::vector<std::string> LockLog;
  // Off for benchmarks: the log grows by two texts per row step.
  bool LogLocks = true;

  TCVNFileManager& FileManager() override { return FOtherFiles ? *FOtherFiles : FFiles; }
  int32_t CharacterSet() const override { return 1; }
  const TCVNDigest& SignatureDigest() const override { return FSignature; }
  bool ValidateSignature(const TCVNDigest& digest) const override { return digest.Compare(FSignature); }
  const TCVNDigest& EncryptionPasswordDigest() const override { return FPassword; }
  TCVNCompressionManager& CompressionManager() override { return FCompression; }
  TCVNRollbackJournal* Journal() override { return FJournal.get(); }
  std::u16string DatabaseDirectory() const override { return FFolder; }
  const TCVNEngineManagerSettings& EngineSettings() const override { return FSettings; }
  int32_t RowLockRetries() const override { return Retries; }
  int32_t RowLockWait() const override { return Wait; }
  bool DetectRowChanges() const override { return Detect; }
  void Sleep(int32_t milliseconds) override { Sleeps.push_back(milliseconds); }
  // Words are split at blanks.
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  bool LockTable(const TCVNTableManager& table, TCVNTableLock lock) override;
  // Set: the release of this kind of table lock is noted and then fails.
  std::optional<TCVNTableLock> FailUnlock;
  void UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) override;

 private:
  std::u16string FFolder;
  TCVNEngineManagerSettings FSettings{nullptr};
  TSharedFiles FFiles;
  TCVNFileManager* FOtherFiles = nullptr;
  TCVNDigest FSignature;
  TCVNDigest FPassword;
  TCVNCompressionManager FCompression;
  std::unique_ptr<TCVNRollbackJournal> FJournal;
};

class TTestEvaluator : public TCVNTableEvaluator {
 public:
  std::map<const TCVNExprToken*, std::function<std::optional<bool>(TCVNRowValues&)>> Checks;
  // Asked for a condition Checks does not hold, when set (else true).
  std::function<std::optional<bool>(TCVNRowValues&)> OtherChecks;
  std::optional<bool> EvaluateCheck(TCVNExprToken& condition, TCVNRowValues& rowValues) override;
  void EvaluateColumn(TCVNExprToken*, TCVNRowValues&, TCVNValue*) override {}
  // Column expressions (generated and default) by their object.
  std::map<const TCVNColumnExpr*, std::function<void(TCVNRowValues&, TCVNValue&)>> Expressions;
  int32_t ExpressionRuns = 0;
  void EvaluateColumnExpr(TCVNColumnExpr& expression, TCVNRowValues& rowValues, TCVNValue& result) override;
};

// Row values of a table manager's row file.
std::unique_ptr<TCVNRowsetRowValues> NewRow(TCVNTableManager& table);

struct TCaught {
  int32_t Code = 0;
  std::string Message;
};
// The engine error a step raises (code 0: none).
TCaught Catch(const std::function<void()>& step);

struct TAdded {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t Counter = 0;
  int32_t RowID = 0;
};
// A row filled by fill and inserted.
TAdded Add(TCVNTableManager& table, const std::function<void(TCVNRowValues&)>& fill);
// The stored values of a row (no value marked modified).
std::unique_ptr<TCVNRowsetRowValues> Stored(TCVNTableManager& table, int32_t number);
void Update(TCVNTableManager& table, int32_t number, const std::function<void(TCVNRowValues&)>& change);
void Delete(TCVNTableManager& table, int32_t number);
// A value set and marked modified.
void SetInt(TCVNRowValues& row, int32_t position, int32_t value);
void SetNull(TCVNRowValues& row, int32_t position);

}  // namespace cvn::test
