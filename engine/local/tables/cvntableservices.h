#pragma once
// What a table manager needs of the layers around it, kept small so that the
// manager can be built and tested before sessions and the expression
// evaluator exist: TCVNTableSession (the session's settings and services, the
// database's journal and the table's object locks, beside what every schema
// object manager needs of its host), TCVNTableEvaluator (check
// constraints and computed columns) and TCVNTableDefinition (the table as the
// catalog describes it, with its constraints resolved to index numbers and to
// the managers of the tables they connect). Each belongs to one session's
// thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/local/schema/cvnschemaservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/files/cvnfilemgr.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

class TCVNCachedUpdatesManager;
class TCVNColumnExpr;
class TCVNEngineManagerSettings;
class TCVNColumns;
class TCVNIndex;
class TCVNIndexes;
class TCVNTableManager;
class TCVNTriggers;

// The table object locks a table manager takes (the lock manager's numbers).
enum class TCVNTableLock : int32_t { Read = 3, Write = 4, Transaction = 5 };

// Raises the process's sequence of table time stamps (TCVNTableSession's
// NextTimeStamp) so that every later stamp is greater than value: changes
// made after loading updates are later than every loaded one.
void RaiseTableTimeStamp(int64_t value);

class TCVNTableSession : public TCVNSchemaObjectHost {
 public:
  virtual ~TCVNTableSession() = default;

  // ---- Engine and database -------------------------------------------------------------
  virtual TCVNFileManager& FileManager() = 0;
  virtual int32_t CharacterSet() const = 0;
  virtual const TCVNDigest& SignatureDigest() const = 0;
  virtual bool ValidateSignature(const TCVNDigest& digest) const = 0;
  virtual const TCVNDigest& EncryptionPasswordDigest() const = 0;
  virtual TCVNCompressionManager& CompressionManager() = 0;
  // The database's rollback journal, shared by all its tables (nullptr: none).
  virtual TCVNRollbackJournal* Journal() = 0;
  // The database's folder (ending in "/"), or a key of a memory file manager.
  virtual std::u16string DatabaseDirectory() const = 0;
  // The name of the database the table belongs to, which the errors of its
  // backup, restore and update files name (empty outside a database).
  virtual std::u16string DatabaseName() const { return {}; }
  // The engine's settings; the table files take their extensions from them.
  virtual const TCVNEngineManagerSettings& EngineSettings() const = 0;
  virtual void SetEngineTimeStamp(int64_t /*value*/) {}
  // The engine's next time stamp, strictly greater than every one handed out
  // before (the stamp of a published row change). The default keeps one
  // strictly increasing local-time stamp for the whole process.
  virtual int64_t NextTimeStamp();
  virtual void LogWarningEvent(int32_t /*functionCode*/, std::u16string_view /*text*/) {}
  virtual void LogMessage(std::u16string_view /*text*/) {}

  // ---- Session settings ----------------------------------------------------------------
  virtual int32_t RowLockRetries() const { return 15; }
  virtual int32_t RowLockWait() const { return 100; }
  virtual bool DetectRowChanges() const { return false; }
  virtual bool FlushWrites() const { return false; }
  // Sleeps between row-lock tries (tests record instead).
  virtual void Sleep(int32_t milliseconds) = 0;
  // The session's keeper of cached updates, made on first use; nullptr when
  // the session keeps none (a session of cache tables has no cache of its own).
  virtual TCVNCachedUpdatesManager* CachedUpdatesManager() { return nullptr; }

  // ---- Text indexes --------------------------------------------------------------------
  // The words of text for a text index, as the index's word generator splits it.
  virtual std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) = 0;

  // ---- Table object locks --------------------------------------------------------------
  // Takes lock on the table (waiting the lock manager's time); false when refused.
  virtual bool LockTable(const TCVNTableManager& table, TCVNTableLock lock) = 0;
  virtual void UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) = 0;

  // ---- Statements ----------------------------------------------------------------------
  // Before a row change of the table: while a statement of the session runs,
  // the table becomes part of it, so that the statement can be taken back
  // whole: a table outside a transaction joins the statement
  // (TCVNTableManager::JoinStatement), one inside a transaction gets a
  // savepoint (BeginSavepoint). Raises the table's lock error when it cannot
  // join. The default does nothing: no statement spans row changes.
  virtual void EnterStatement(TCVNTableManager& /*table*/) {}
  // Whether a statement runs now that takes the table in at its changes
  // (a batch update of the table is then the statement's).
  virtual bool StatementRuns(const TCVNTableManager& /*table*/) const { return false; }
};

class TCVNTableEvaluator {
 public:
  virtual ~TCVNTableEvaluator() = default;
  // The condition with rowValues as the current row: true, false, or no value
  // for NULL. Evaluation errors travel on.
  virtual std::optional<bool> EvaluateCheck(TCVNExprToken& condition, TCVNRowValues& rowValues) = 0;
  // A computed column's value.
  virtual void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) = 0;
  // A generated column's or a default's expression with rowValues as the
  // current row, assigned to result.
  virtual void EvaluateColumnExpr(TCVNColumnExpr& expression, TCVNRowValues& rowValues,
                                  TCVNValue& result) = 0;
};

// A foreign key that refers to a primary or unique key.
struct TCVNKeyReferrer {
  TCVNTableManager* Table = nullptr;  // the referring table (may be the key's own)
  int32_t ConstraintNumber = 0;       // its foreign key in Table's definition
};

// One constraint of a table, resolved for row checks.
struct TCVNRowConstraint {
  int32_t ConstraintType = 0;  // CVN_CONSTRAINT_TYPE_*
  std::u16string Name;
  bool Hidden = false;
  // The enforcing index (primary, unique and foreign keys).
  int32_t IndexNumber = -1;
  // A message of its own replaces the engine's (with this code).
  int32_t ErrorCode = 0;
  std::u16string ErrorMessage;
  // Foreign key: the target table (possibly this one) and its key's index.
  TCVNTableManager* TargetTable = nullptr;
  int32_t TargetIndexNumber = -1;
  // Primary or unique key: the foreign keys that refer to it.
  std::vector<TCVNKeyReferrer> Referrers;
  // Check constraint: the compiled condition (not owned).
  TCVNExprToken* Condition = nullptr;
};

// The table as a table manager sees it. The column and index lists belong to
// the catalog (not owned; column 0 is "__RowID").
struct TCVNTableDefinition {
  std::u16string Name;
  std::u16string TypeName = u"table";
  uint32_t CheckSum = 0;
  bool Encrypted = false;
  bool Temporary = false;
  bool SystemObject = false;
  bool ReadOnly = false;
  // The catalog's table, whose locks, privileges and owner the manager uses
  // (nullptr: a table outside any catalog, with neither).
  TCVNPrivilegedConfigObject* SchemaObject = nullptr;
  // The table's triggers (nullptr: none).
  TCVNTriggers* Triggers = nullptr;
  TCVNColumns* Columns = nullptr;
  TCVNIndexes* Indexes = nullptr;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  // Cache limits (bytes) of the row, index and BLOB files.
  int32_t RowBufferSize = 65536;
  int32_t IndexBufferSize = 262144;
  int32_t BlobBufferSize = 65536;
  // In catalog order.
  std::vector<TCVNRowConstraint> Constraints;
  // Publishing: a published table logs every row change in its
  // published-updates file under its own publish ID, by column (0: only the
  // values marked modified) or by row (1: every visible column), each record
  // compressed at PublishCompression when above 0.
  bool Published = false;
  std::u16string PublishID;
  int32_t PublishType = 0;
  int32_t PublishCompression = 0;
  int32_t PublishBlockSize = 512;
  int32_t PublishBufferSize = 32768;
  // The cache table of a cursor's cached updates: its defaults are not
  // applied, and while it loads the cursor's rows (LoadingCache) it keeps
  // the rows' identity values and logs no update.
  bool Cached = false;
  bool LoadingCache = false;
  // ENABLE and DISABLE DEFAULTS and GENERATED: while off, a row keeps the
  // values it was given for its default and generated columns.
  bool DefaultsEnabled = true;
  bool GeneratedEnabled = true;
  // What an ALTER TABLE changed, against the old definition (new definitions only).
  TCVNAlterStates AlterState;
};

// A constraint's violation (1004, or the constraint's own code and message):
// whoever must tell a duplicate key from other failures asks its type rather
// than its text.
class ECVNConstraintViolation : public ECVNException {
 public:
  ECVNConstraintViolation(const ECVNException& error, int32_t constraintType)
      : ECVNException(error), FConstraintType(constraintType) {}
  int32_t ConstraintType() const noexcept { return FConstraintType; }

 private:
  int32_t FConstraintType;
};

}  // namespace cvn
