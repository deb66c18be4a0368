#pragma once
// A stand-in for the local engine's table manager as a local cursor sees it:
// the row-file table of the storage tests with an index file over the
// definition's indexes (when it has any), row inserts, updates and deletes
// that keep the indexes and write every file as one cycle (or inside a batch
// transaction), row locks with the session's retry settings (sleeps are
// recorded, not slept), row checks with the errors 1007 and 1008, and a
// record of what the session was told (failures by function code, read-lock
// releases, progress).
//
// Two of them over the same folder are two sessions of one table.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/services/cvncursortablemgr.h"
#include "tests/engine/storage/rows/support_rowtable.h"

namespace cvn::test {

class TCursorTable : public TRowTable, public TCVNCursorTableManager, public TCVNProgressReporter {
 public:
  TCursorTable(TCVNFileManager& files, std::u16string folder, int32_t characterSet = 1,
               std::u16string name = u"Guests");
  ~TCursorTable() override;

  // ---- Session settings a test sets ----------------------------------------------------
  TCVNRowLockProtocol Protocol = TCVNRowLockProtocol::Pessimistic;
  int32_t RowLockRetries = 2;
  int32_t RowLockWait = 5;
  int32_t Batch = 3;
  // Cache limit of the index file (bytes; its pages are 4 KiB).
  int32_t IndexBufferSize = 4096 * 64;
  // UpdateCounter reads the headers again first (as the table manager does
  // when it takes the read lock); off, changes show up only as the
  // navigators' found-changes signal.
  bool CounterReadsHeaders = true;
  // Gives the columns their defaults (InitializeRow).
  std::function<void(TCVNRowValues&)> Defaults;
  // The session's user is the System user.
  bool SystemUser = false;
  // The session's evaluator of filters given as text (not owned; null: none).
  TCVNConditionEvaluator* Evaluator = nullptr;

  // The engine's signature, whose digest heads cursor streams.
  // The session's cached-updates manager (not owned); the load of logged
  // updates; a row change (op 1 insert, 2 update, 3 delete; the stored
  // values before, the values after) for a table that logs its updates.
  TCVNCachedUpdatesManager* CacheManager = nullptr;
  std::function<void(TCVNStream&, int32_t, uint32_t)> UpdatesLoader;
  std::function<void(int32_t, TCVNRowValues*, TCVNRowValues*)> OnChange;
  int32_t LoadUpdatesBegun = 0;
  int32_t LoadUpdatesEnded = 0;

  // ---- What happened -------------------------------------------------------------------
  // "code:error" of each recorded failure.
  std::vector<std::string> LoggedFailures;
  std::vector<int32_t> Sleeps;
  int32_t ReadLockReleases = 0;
  // The calls of LockReadObject, and of CheckForChanges(bool), which takes
  // the read lock back with what changed.
  int32_t ReadLockTakes = 0;
  int32_t ChangeChecks = 0;
  int32_t Closes = 0;
  int32_t BatchFlushes = 0;
  bool InBatch = false;

  // Opens the row, index, BLOB and published-updates files.
  void OpenTable();
  void CloseTable();
  TCVNIndexManager* Indexes() { return FIndexes.get(); }
  // Every file of the table, the row file first.
  TCVNTableFileList AllFiles();
  // A row inserted the table manager's way, outside any cursor; its number.
  int32_t AddRow(const std::function<void(TCVNRowValues&)>& fill);

  // ---- TCVNCursorTableManager ----------------------------------------------------------
  std::u16string TableTypeName() const override { return TRowTable::TableTypeName(); }
  std::u16string TableName() const override { return TRowTable::TableName(); }
  TCVNColumns& TableColumns() override { return Definition.Columns; }
  TCVNIndexes& TableIndexes() override { return Definition.Indexes; }
  TCVNRowsetManager& RowsetManager() override { return Rows(); }
  TCVNIndexManager* IndexManager() override { return FIndexes.get(); }
  int32_t UpdateCounter() override;
  int32_t RowCount() override;
  int32_t BatchSize() const override { return Batch; }
  void CheckReadOnly(std::u16string_view operation) override;
  void CheckSystemObject() override;
  int32_t SessionCharacterSet() const override { return TRowTable::SessionCharacterSet(); }
  TCVNRowLockProtocol RowLockProtocol() const override { return Protocol; }
  TCVNProgressReporter& Progress() override { return *this; }
  void StatusMessage(std::u16string_view text) override { StatusLines.emplace_back(text); }
  void LogException(const std::exception& error, int32_t functionCode) override;
  bool CheckForChanges(bool manualRefresh) override;
  void LockReadObject() override { ++ReadLockTakes; }
  void UnlockReadObject() override {
    ++ReadLockReleases;
    if (FailReadLockRelease)
      throw ECVNException(CVN_ERROR_UNLOCK_OBJECT, u"The read lock could not be released");
  }
  // Set: each release of the read lock fails after counting.
  bool FailReadLockRelease = false;
  bool Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
              int32_t& newUpdateCounter) override;
  bool Update(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
              int32_t existingVersion, int32_t& updateCounter) override;
  bool Delete(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
              int32_t existingVersion, int32_t& updateCounter) override;
  bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override;
  void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
               bool skipRowModifiedCheck, bool forceRowModifiedCheck) override;
  void Unlock(int32_t rowNumber) override;
  void UnlockAll(TCVNBaseObject*) override {}
  void CheckLockVisibility(int32_t, int32_t) override {}
  void FillDefaultValues(TCVNRowValues& values) override;
  void Flush() override;
  void Empty(bool ignoreConstraints) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;
  TCVNConditionEvaluator* FilterEvaluator() override { return Evaluator; }
  void Close() override { ++Closes; }
  const TCVNDigest& SignatureDigest() const override { return TTestTableManager::SignatureDigest(); }
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return TTestTableManager::ValidateSignature(digest);
  }
  TCVNCachedUpdatesManager& CachedUpdatesManager() override;
  void BeginLoadUpdates() override { ++LoadUpdatesBegun; }
  void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) override;
  void EndLoadUpdates() override { ++LoadUpdatesEnded; }
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;

  // ---- TCVNProgressReporter ------------------------------------------------------------
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t percentDone) override {
    return TRowTable::CheckProgressInterval(percentDone);
  }
  void EndProgress() override {}

 private:
  // The row as stored now (deleted or not); false when the number is outside the file.
  void CheckRow(int32_t rowNumber, int32_t rowUpdateCounter, bool skipRowModifiedCheck, bool unlockOnFailure);
  // Adds or removes the row's key in every index.
  void IndexRow(TCVNRowValues& values, int32_t number, bool add);
  // Writes the change, unless a batch collects it.
  void WriteChange();

  std::unique_ptr<TCVNIndexManager> FIndexes;
  std::vector<std::unique_ptr<TCVNIndexNavigator>> FIndexWriters;
  std::unique_ptr<TCVNRowsetNavigator> FRowWriter;
};

}  // namespace cvn::test
