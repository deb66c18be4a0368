#pragma once
// TCVNVirtualTableManager: the base of the managers of tables and views. It
// is the row interface that cursors and statements use (storage's
// TCVNCursorTableManager) and carries the public row operations Insert,
// Update and Delete: the read-only and privilege checks, the row lock, and
// the table's BEFORE, AFTER and ERROR triggers around the row writers
// InsertRow, UpdateRow and DeleteRow that each kind implements.
//
// Triggers run on the session's evaluator in a context of their own, with
// the table's owner as the current user (user-written SQL never runs with
// the System user's rights), their OLD and NEW row variables bound to the
// row being changed. ABORT in a BEFORE or AFTER trigger ends the operation
// without an error; an ERROR trigger that handles a failure ends it
// quietly, or runs it again when it asks to RETRY (at most
// CVN_TRIGGER_RETRY_LIMIT times, then the original error travels on).
//
// TCVNTriggerState: the OLD row of one update or delete while its triggers
// run; nested row operations on the same table stack them.
//
// A manager belongs to one database manager of one session and is used by
// that session's thread.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/catalog/tables/cvntrigger.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/local/schema/cvnschemamgr.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

class TCVNLocalCursor;
class TCVNVirtualTableManager;

// Runs of a row operation that ERROR triggers may ask for with RETRY; the
// last failure then travels on.
inline constexpr int32_t CVN_TRIGGER_RETRY_LIMIT = 100;

class TCVNTriggerState {
 public:
  explicit TCVNTriggerState(TCVNVirtualTableManager& virtualTableManager);
  TCVNTriggerState(const TCVNTriggerState&) = delete;
  TCVNTriggerState& operator=(const TCVNTriggerState&) = delete;

  TCVNVirtualTableManager& VirtualTableManager() const noexcept { return FVirtualTableManager; }
  // The stored row as it was before the operation (OLD); nullptr before Initialize.
  TCVNRowValues* OldRowValues() const noexcept { return FOldRowValues.get(); }
  // Reads the stored row existingRowNumber into the OLD row; a row that is
  // gone raises the manager's row-deleted error.
  void Initialize(int32_t existingRowNumber);

 private:
  TCVNVirtualTableManager& FVirtualTableManager;
  std::unique_ptr<TCVNRowValues> FOldRowValues;
};

class TCVNVirtualTableManager : public TCVNSchemaObjectManager, public TCVNCursorTableManager {
 public:
  // Requires: as TCVNSchemaObjectManager's.
  TCVNVirtualTableManager(TCVNSchemaObjectHost& host, TCVNPrivilegedConfigObject* schemaObject);
  ~TCVNVirtualTableManager() override;

  using TCVNSchemaObjectManager::Close;
  // A cursor is done with the table: Close(false, true, true).
  void Close() override;

  // ---- Public row operations ------------------------------------------------------------
  // Each answers whether the row operation was carried out: false when a
  // trigger aborted it, when an ERROR trigger handled its failure, or (an
  // update) when no value is marked modified.
  bool Insert(TCVNRowValues& newRowValues, int32_t& newRowNumber, int32_t& newRowVersion,
              int32_t& newRowUpdateCounter, bool keepExistingValues);
  bool Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
              int32_t& newUpdateCounter) override;
  bool Update(TCVNBaseObject* existingRowOwner, TCVNRowValues& existingRowValues, int32_t existingRowNumber,
              int32_t existingRowVersion, int32_t& existingRowUpdateCounter) override;
  bool Delete(TCVNBaseObject* existingRowOwner, TCVNRowValues& existingRowValues, int32_t existingRowNumber,
              int32_t existingRowVersion, int32_t& existingRowUpdateCounter) override;
  // Raises 503 unless the current user holds privilege on the object.
  void CheckPrivilege(int32_t privilege, std::u16string_view operation);
  // The table or view itself.
  TCVNPrivilegedConfigObject* GuardedObject() const override { return SchemaObject(); }
  // What EMPTY TABLE asks of the current user on the object: Delete, or
  // administrator rights to leave the constraints unchecked (503, 502).
  void CheckEmptyRights(bool ignoreConstraints);

  // ---- Cursors ---------------------------------------------------------------------------
  // A cursor on the table with its columns mapped one to one: an indexed one
  // (its active index the table's first primary-key index, when it has one)
  // or one in row order; read-only when asked or when the table is. The
  // cursor closes one use of the manager when it goes.
  virtual std::unique_ptr<TCVNLocalCursor> CreateCursor(std::u16string_view cursorName, bool readOnly,
                                                        bool indexed, bool exclusive);
  // Whether the table refuses changes (its cursors are read-only).
  virtual bool VirtualTableReadOnly() const = 0;

  // ---- Triggers -------------------------------------------------------------------------
  // The table's trigger list; nullptr when it has none.
  virtual TCVNTriggers* TableTriggers() const = 0;
  bool HasTriggers() const;
  // A base table applying logged updates: its triggers' contexts carry the
  // flag (a view never loads updates).
  virtual bool LoadingUpdates() const { return false; }
  TCVNTriggerState* TriggerState() const noexcept { return FTriggerState.get(); }
  int32_t TriggerStateDepth() const noexcept { return static_cast<int32_t>(FTriggerStates.size()); }
  // Without triggers nothing (false); otherwise the current state is set
  // aside and a new one holds the OLD row of existingRowNumber (true).
  bool PushTriggerState(int32_t existingRowNumber);
  void PopTriggerState() noexcept;
  // Prepare and release the conditions and bodies of every trigger on the
  // session's evaluator.
  virtual void InitializeTriggers();
  virtual void ResetTriggers();
  // One trigger: answers whether its body ran; aborted and retry as its
  // ABORT and RETRY statements left them. error: the failure an ERROR
  // trigger handles. A failure is logged (Execute Trigger) and travels on.
  bool FireTrigger(TCVNTrigger& trigger, int32_t operation, bool& aborted, bool& retry,
                   const ECVNException* error, TCVNRowValues* newValues, TCVNRowValues* oldValues);
  // The BEFORE (AFTER) list of the operation (toLoadRow: the load list,
  // fired with loadOperation), in order until one aborts.
  void FireBeforeTriggers(TCVNRowValues* oldValues, TCVNRowValues* newValues, bool& aborted,
                          int32_t loadOperation, int32_t tableOperation);
  void FireAfterTriggers(TCVNRowValues* oldValues, TCVNRowValues* newValues, bool& aborted,
                         int32_t loadOperation, int32_t tableOperation);
  // The ERROR list with the failure, in order until one asks for RETRY;
  // answers whether any trigger ran.
  bool FireErrorTriggers(const ECVNException& error, TCVNRowValues* oldValues, TCVNRowValues* newValues,
                         bool& aborted, bool& retry, int32_t loadOperation, int32_t tableOperation);

  // ---- Row interface of the kinds -------------------------------------------------------
  // newValues: item 0 gets the row's ID unless keepExistingValues.
  virtual void InsertRow(TCVNRowValues& newValues, int32_t& newRowNumber, int32_t& newRowVersion,
                         int32_t& newRowUpdateCounter, bool keepExistingValues) = 0;
  virtual void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                         int32_t& rowUpdateCounter) = 0;
  virtual void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                         int32_t& rowUpdateCounter) = 0;
  // An empty row of the table's columns with a buffer of its own.
  virtual std::unique_ptr<TCVNRowValues> CreateNewRow() = 0;
  // The stored row rowNumber copied into values; false when it is gone.
  virtual bool ReadRowByNumber(int32_t rowNumber, TCVNRowValues& values) = 0;
  // Locks the row for owner and checks it is the row read (1005, 1007, 1008,
  // 1012); true when this call took the lock.
  virtual bool LockAndRefreshRow(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                                 int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                 bool forceRowModifiedCheck, bool keepTransactionLock) = 0;
  virtual bool RowLocked(int32_t rowNumber) const = 0;
  virtual bool InBatchUpdate() const = 0;

  // ---- Errors, filled with the table's type name and name -------------------------------
  [[noreturn]] virtual void RowLockError();
  [[noreturn]] virtual void RowUnlockError();
  [[noreturn]] virtual void RowDeletedError();
  [[noreturn]] virtual void RowModifiedError();
  [[noreturn]] virtual void RowCorruptedError();
  [[noreturn]] virtual void RowNotVisibleError();
  [[noreturn]] virtual void ReadOnlyError(std::u16string_view operation);

 private:
  // The firing list of an operation and time (toLoadRow: the load list).
  TCVNReferencedTriggers* FiringList(int32_t tableOperation, int32_t actionTime) const;
  // Runs one list with the owner as the current user, under the session's progress.
  bool FireList(TCVNReferencedTriggers& list, int32_t operation, const ECVNException* error,
                TCVNRowValues* newValues, TCVNRowValues* oldValues, bool& aborted, bool& retry,
                bool stopAtRetry);
  // The trigger loop of one row operation: BEFORE triggers, the write, AFTER
  // triggers; ERROR triggers for a failed engine step.
  template <typename TWrite>
  bool RunWithTriggers(int32_t tableOperation, TCVNRowValues* oldValues, TCVNRowValues* newValues,
                       TWrite write);
  // An update or delete of a stored row: the row checked (and locked for the
  // change unless the caller holds it), its trigger state pushed, the trigger
  // loop run, and both given back also on failure.
  template <typename TWrite>
  bool ChangeExistingRow(int32_t tableOperation, TCVNBaseObject* existingRowOwner,
                         TCVNRowValues& existingRowValues, int32_t existingRowNumber,
                         int32_t existingRowVersion, int32_t& existingRowUpdateCounter,
                         TCVNRowValues* newValues, TWrite write);

  std::unique_ptr<TCVNTriggerState> FTriggerState;
  std::vector<std::unique_ptr<TCVNTriggerState>> FTriggerStates;
};

}  // namespace cvn
