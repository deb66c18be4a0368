#pragma once
// TCVNCursorTableManager: what a local cursor needs of the open table (or
// result table) it reads and edits: the table's files and definition, the
// session's settings and services, the table's read lock and change check,
// and the row operations that check constraints, keep the indexes and BLOB
// chains and write the files. The local engine's table manager implements
// it; storage tests use a double. Used by one session's thread at a time.
//
// Row-lock owners are the cursors (TCVNBaseObject) that took the locks.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "engine/storage/services/cvnconditions.h"
#include "engine/storage/services/cvnprogress.h"

namespace cvn {

class TCVNColumns;
class TCVNIndexes;
class TCVNIndexManager;
class TCVNLocalCursor;
class TCVNPrivilegedConfigObject;
class TCVNCursorRowsetNavigator;
struct TCVNCursorLists;
class TCVNRowsetManager;

// How a session locks the rows it edits.
enum class TCVNRowLockProtocol : int32_t { Pessimistic = 0, Optimistic = 1 };

class TCVNCursorTableManager {
 public:
  virtual ~TCVNCursorTableManager() = default;

  // ---- The table ------------------------------------------------------------------------
  // The type name that messages use ("table", "view", ...) and the name.
  virtual std::u16string TableTypeName() const = 0;
  virtual std::u16string TableName() const = 0;
  // The columns ("__RowID" first) and indexes the cursor copies.
  virtual TCVNColumns& TableColumns() = 0;
  virtual TCVNIndexes& TableIndexes() = 0;
  virtual TCVNRowsetManager& RowsetManager() = 0;
  // The index file; null when the table has no index. An index not built
  // yet (IndexInRowOrder) is built first.
  virtual TCVNIndexManager* IndexManager() = 0;
  // Whether the table has an index file, without building anything.
  virtual bool HasIndexManager() { return IndexManager() != nullptr; }
  // Whether index indexNumber is not built yet while the row file holds the
  // live rows in its order (equal keys by row number): a walk in the index's
  // order may then walk the row file. Anything else that needs the index
  // asks IndexManager, which builds it.
  virtual bool IndexInRowOrder(int32_t /*indexNumber*/) { return false; }
  // Whether IndexInRowOrder may ever answer true on this table (a result
  // whose rows are written in an index's order). A cursor asks it on every
  // move, so that a table that never holds such an index (a base table)
  // answers without the call.
  bool MayHoldIndexInRowOrder() const noexcept { return FMayHoldIndexInRowOrder; }
  // The sum of the row, index and BLOB files' update counters.
  virtual int32_t UpdateCounter() = 0;
  // Live rows.
  virtual int32_t RowCount() = 0;
  // Rows an import or load inserts between two flushes of its batch.
  virtual int32_t BatchSize() const = 0;
  // Raises 403 for a read-only table that is not a system object, with
  // operation ("IMPORT TABLE %s" and the like) as the reason.
  virtual void CheckReadOnly(std::u16string_view operation) = 0;
  // Raises 200 for a system table unless the session's user is the System user.
  virtual void CheckSystemObject() = 0;

  // ---- The session ----------------------------------------------------------------------
  virtual int32_t SessionCharacterSet() const = 0;
  virtual TCVNRowLockProtocol RowLockProtocol() const = 0;
  virtual TCVNProgressReporter& Progress() = 0;
  // A status line for the session's client.
  virtual void StatusMessage(std::u16string_view text) = 0;
  // Records a failed operation under its function code (an engine error with
  // its code, any other failure as 9999; 1005 is not recorded).
  virtual void LogException(const std::exception& error, int32_t functionCode) = 0;

  // ---- Locks and changes ----------------------------------------------------------------
  // True when another session changed the table since the manager last
  // looked (the files' caches are then dropped); ManualRefresh: asked by the
  // cursor's Refresh. Leaves the table read-locked.
  virtual bool CheckForChanges(bool manualRefresh) = 0;
  // Whether CheckForChanges would find nothing, told without the table's
  // lock or a read of its files: true only while every file's header in
  // hand is proven to be the file's. False whenever that is not known.
  virtual bool FilesUnchanged() { return false; }
  // The table's read lock (not counted: one unlock ends it).
  virtual void LockReadObject() = 0;
  virtual void UnlockReadObject() = 0;

  // ---- Rows -----------------------------------------------------------------------------
  // Gives the row its ID, checks it, stores it in the row file and every
  // index; number, version and update counter come back.
  virtual bool Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
                      int32_t& newUpdateCounter) = 0;
  // updateCounter: the row's counter as the cursor read it, the new one back.
  virtual bool Update(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
                      int32_t existingVersion, int32_t& updateCounter) = 0;
  virtual bool Delete(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
                      int32_t existingVersion, int32_t& updateCounter) = 0;
  // Locks the row (retrying by the session's RowLockRetries and RowLockWait,
  // then 1005; no lock inside a batch update), then checks that it is the
  // row the cursor read: 1007 deleted, 1008 modified, 1012 corrupted (the lock
  // is given back first). KeepTransactionLock: a temporary edit lock. True
  // when this call took the lock; false when the owner held it already or the
  // table takes no row locks now (a batch update).
  virtual bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                              int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                              bool forceRowModifiedCheck, bool keepTransactionLock) = 0;
  // The same check without a lock.
  virtual void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
                       bool skipRowModifiedCheck, bool forceRowModifiedCheck) = 0;
  virtual void Unlock(int32_t rowNumber) = 0;
  // Every lock the owner holds.
  virtual void UnlockAll(TCVNBaseObject* owner) = 0;
  // After a locked read moved from previousNumber to rowNumber.
  virtual void CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) = 0;
  // Gives every column with a DEFAULT its default value.
  virtual void FillDefaultValues(TCVNRowValues& values) = 0;
  virtual void Flush() = 0;
  virtual void Empty(bool ignoreConstraints) = 0;

  // ---- Batch updates (a transaction of the table unless one is running) ----------------
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;

  // ---- BLOBs and evaluation -------------------------------------------------------------
  virtual void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                              bool decompress) = 0;
  virtual void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                               int32_t blobCompression, int32_t& compressedSize) = 0;
  virtual void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) = 0;
  // The session's evaluator of the conditions a cursor compiles from filter
  // text (CreateFilter); null when the session has none, and then such a
  // filter cannot be made (1001).
  virtual TCVNConditionEvaluator* FilterEvaluator() { return nullptr; }
  // Whether the manager shows a view: the rows are a table's under the view's
  // query, and a cursor's computed and generated columns are the view's to
  // complete, so a filter evaluates over a row of the cursor's. False here.
  virtual bool ShowsView() const { return false; }
  // A cursor made over this manager's rows by someone else than the manager
  // (a query's live result on a view) is given the view's conditions, and
  // those of the views beneath it: it would otherwise show every row of the
  // table under the view. Nothing here.
  virtual void AddViewConditions(TCVNLocalCursor& /*cursor*/) {}
  // The conditions AddViewConditions gave cursor, inactive since (the
  // cursor was parked by its maker for a later run), evaluated again for the
  // table as it is now, with those of the views beneath. Nothing here.
  virtual void ActivateViewConditions(TCVNLocalCursor& /*cursor*/) {}
  // When the rows live in this session's memory alone (no other session can
  // write them): a count that every write of a row moves. -1 here: rows
  // another session may change.
  virtual int32_t PrivateRowChanges() const { return -1; }
  // The catalog object whose rights guard the rows: the table, or the view
  // a view's manager shows. A query that takes up again a cursor it kept
  // from an earlier run asks whether the current user may still see it.
  // nullptr here: nothing guards them.
  virtual TCVNPrivilegedConfigObject* GuardedObject() const { return nullptr; }

  // ---- Cursor streams and cached updates -----------------------------------------------
  // The engine's signature digest, which heads a cursor stream, and whether a
  // stream's digest is the engine's.
  // (The same calls as the table file host's, so that one table manager
  // answers both.)
  virtual const TCVNDigest& SignatureDigest() const = 0;
  virtual bool ValidateSignature(const TCVNDigest& digest) const = 0;
  virtual TCVNCachedUpdatesManager& CachedUpdatesManager() = 0;
  // Loading logged updates into the table, inside a batch update (triggers
  // fire unless the load options switch them off).
  virtual void BeginLoadUpdates() = 0;
  // Applies updatesSize bytes of logged updates from the stream's position
  // with the load options (a TCVNLoadUpdatesOptions set). Never flushes the
  // batch: a failure part-way is undone by AbortBatchUpdate as a whole.
  virtual void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) = 0;
  virtual void EndLoadUpdates() = 0;

  // The cursor is done with the table (ForceClose false, CloseReferenced and
  // UnlockAfterClose true).
  virtual void Close() = 0;
  // The owner of cursor (one of this table's) is done with it: a table may
  // keep it for its next cursor (it then takes cursor and gives back the
  // cursor's use, as the cursor's going would) and answers true; false
  // leaves cursor to its owner to free.
  virtual bool KeepCursor(std::unique_ptr<TCVNLocalCursor>& /*cursor*/) { return false; }
  // The same for a cursor of this table that its owner deleted (its
  // operator delete asks, for a cursor still as it was made with the
  // table's default columns): a table may keep it, parked, for its next
  // cursor of the same kind (TakeDeletedCursor), and then gives back the
  // cursor's use, which may free the table (and the cursor with it). False
  // leaves cursor to be freed.
  virtual bool KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& /*cursor*/) noexcept { return false; }
  // The cursor KeepDeletedCursor kept, into cursor, when it has this name,
  // these flags, the session's character set and is indexed (a
  // TCVNIndexedLocalCursor) or plain as asked: unparked on no row, for a use
  // its caller took. The caller positions it (First) before anything else:
  // that move's change check brings its view of the table up to date. False
  // (cursor untouched) otherwise.
  virtual bool TakeDeletedCursor(std::unique_ptr<TCVNLocalCursor>& /*cursor*/, std::u16string_view /*name*/,
                                 bool /*readOnly*/, bool /*exclusive*/, bool /*indexed*/) {
    return false;
  }
  // A cursor going hands its row navigator over: a table may keep it (it
  // then takes navigator) for its next cursor in that character set, which
  // takes it into navigator instead of making one (false, navigator left as
  // it was: none kept). A kept navigator must not outlive the table's row
  // file; the cursor that takes it rebinds it.
  virtual void KeepCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& /*navigator*/,
                                   int32_t /*characterSet*/) noexcept {}
  virtual bool TakeCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& /*navigator*/,
                                   int32_t /*characterSet*/) noexcept {
    return false;
  }
  // The same for the column lists of a cursor that showed the table's
  // default columns (TCVNLocalCursor's defaultColumns): a table may keep them
  // (it then takes lists) for its next such cursor in that character set.
  // Kept lists copy the table's columns as they are now: they must go when
  // the table's definition changes.
  virtual void KeepCursorLists(std::unique_ptr<TCVNCursorLists>& /*lists*/,
                               int32_t /*characterSet*/) noexcept {}
  virtual bool TakeCursorLists(std::unique_ptr<TCVNCursorLists>& /*lists*/,
                               int32_t /*characterSet*/) noexcept {
    return false;
  }

 protected:
  // Said once by a table whose IndexInRowOrder may answer true.
  void SetMayHoldIndexInRowOrder() noexcept { FMayHoldIndexInRowOrder = true; }

 private:
  bool FMayHoldIndexInRowOrder = false;
};

}  // namespace cvn
