#pragma once
// A stand-in for the local engine's table manager and session, with the
// surface the table files use and the operations a table manager runs over
// them: open or create the files, write them as one journaled cycle,
// transactions, BLOB and published-update streams (with compression), verify,
// backup and restore. The table's definition, the engine settings and the
// session's answers are plain fields a test sets; what the session is told
// (log lines, events, status lines, progress) is recorded.
//
// The table has a BLOB file and a published-updates file; the row and index
// files join the list of files when they exist.

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/storage/files/cvnfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/tables/cvnblobfile.h"
#include "engine/storage/tables/cvncachebudget.h"
#include "engine/storage/tables/cvnjournal.h"
#include "engine/storage/tables/cvnpublishfile.h"
#include "engine/storage/tables/cvntablefiles.h"
#include "engine/storage/tables/cvntablehost.h"

namespace cvn::test {

using TBytes = std::vector<uint8_t>;

// size bytes made from seed; the same arguments give the same bytes.
TBytes Pattern(int32_t size, uint8_t seed);
// The bytes of a memory stream.
TBytes Contents(const TCVNMemoryStream& stream);

// A memory stream holding Pattern(Size, Seed).
class TValue : public TCVNMemoryStream {
 public:
  TValue(int32_t size, uint8_t seed);
};

// The engine's settings as the table files see them.
struct TTestEngine {
  TTestEngine();
  int32_t CharacterSet = 1;
  TCVNDigest Signature;  // of "pqx_hallmarks"
  TCVNDigest Password;   // of "quintmarble"
  int64_t TimeStamp = 0;
};

class TTestTableManager : public TCVNTableFileHost {
 public:
  // A table named name whose files live in folder ("" for an in-memory
  // manager). withJournal gives a manager with disk files a journal in the
  // folder; forceJournal gives one to an in-memory manager too (its files are
  // then "Hotel/...").
  TTestTableManager(TCVNFileManager& files, std::u16string folder, std::u16string name = u"Guests",
                    bool withJournal = true, bool forceJournal = false);
  ~TTestTableManager() override;

  // ---- The definition and states (set before Open) -------------------------------------
  uint32_t CheckSum = 0x1A2B3C4D;
  bool Encrypted = false;
  bool Temporary = false;
  bool TemporaryForSession = false;
  bool SystemObject = false;
  bool ReadOnly = false;
  bool HasBlobs = true;
  bool Published = true;
  bool Repairing = false;
  bool Exclusive = false;
  bool TransactionLock = false;
  TCVNTableFileSizes BlobSizes{512, 32768};
  TCVNTableFileSizes PublishSizes{512, 32768};
  // A cache limit the files share (set before Open), or none.
  TCVNTableCacheBudget* Budget = nullptr;
  TTestEngine Engine;
  // The progress check answers false from this percentage on (-1: never).
  int32_t StopAtPercent = -1;

  // What the session was told.
  std::vector<std::u16string> LogLines;
  std::vector<std::u16string> WarningEvents;
  std::vector<std::u16string> StatusLines;
  std::vector<int32_t> ProgressSteps;

  // ---- The table manager's operations --------------------------------------------------
  TCVNBlobManager& Blobs() { return *FBlobs; }
  TCVNPublishedUpdatesManager& Updates() { return *FUpdates; }
  TCVNRollbackJournal* JournalObject() { return FJournal.get(); }
  // The present files, in their order.
  TCVNTableFileList Files();
  // Opens the files, creating the missing ones; Close closes them (what
  // waits under an exclusive lock written first, in one cycle).
  void Open();
  void Close();
  // Closes the table and deletes its files.
  void Drop();
  // Write (flushAfterWrite) outside a transaction; Commit ends one.
  void Write(bool flushAfterWrite = false);
  // After a change under an exclusive lock: the table written in one cycle
  // when a file's cache is past its limit (true then).
  bool WriteWhenFull();
  void StartTransaction();
  void Commit(bool flushAfterCommit = false);
  void Rollback();
  // The sum of the files' update counters (the published-updates file's not included).
  int32_t UpdateCounter();
  int64_t GetFilesSize(bool includePublished);
  void MarkHeadersModified();
  void ReloadHeaders();

  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress);
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize);
  void ReadPublishedUpdatesStream(int32_t& blockNumber, TCVNMemoryStream& stream, bool decompress);
  void WritePublishedUpdatesStream(TCVNMemoryStream& stream, int32_t compression);
  // Empties the log and writes its header.
  void EmptyUpdates();

  bool Verify(bool& foundErrors, bool repairErrors);
  bool Backup(TCVNFileStream& target, int64_t totalBackupSize, int64_t& currentSize, int32_t compression,
              bool backupUpdates);
  bool Restore(TCVNFileStream& source, int64_t totalBackupSize, int64_t& currentSize, int32_t compression);

  // ---- TCVNTableFileHost ---------------------------------------------------------------
  std::u16string TableTypeName() const override { return Temporary ? u"temporary table" : u"table"; }
  std::u16string TableName() const override { return FName; }
  std::u16string TableInternalName() const override { return FName; }
  uint32_t TableCheckSum() const override { return CheckSum; }
  bool TableEncrypted() const override { return Encrypted; }
  bool TableTemporary() const override { return Temporary; }
  bool TableTemporaryForSession() const override { return TemporaryForSession; }
  bool TableSystemObject() const override { return SystemObject; }
  bool TableReadOnly() const override { return ReadOnly; }
  void SetTableReadOnly() override { ReadOnly = true; }
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;
  TCVNTableCacheBudget* CacheBudget() const override { return Budget; }
  TCVNTableFilePlace FilePlace() const override;
  bool InRepair() const override { return Repairing; }
  bool ExclusiveLocked() const override { return Exclusive; }
  bool TransactionLocked() const override { return TransactionLock; }
  TCVNFileManager& FileManager() const override { return FFiles; }
  int32_t SessionCharacterSet() const override { return Engine.CharacterSet; }
  int32_t EngineCharacterSet() const override { return Engine.CharacterSet; }
  const TCVNDigest& SignatureDigest() const override { return Engine.Signature; }
  bool ValidateSignature(const TCVNDigest& digest) const override { return digest.Compare(Engine.Signature); }
  const TCVNDigest& EncryptionPasswordDigest() const override { return Engine.Password; }
  std::u16string FileExtension(TCVNTableFileKind kind) const override;
  std::u16string BackupCopyExtension() const override { return u".Old"; }
  void SetEngineTimeStamp(int64_t value) override { Engine.TimeStamp = std::max(Engine.TimeStamp, value); }
  TCVNCompressionManager& CompressionManager() override { return FCompression; }
  TCVNRollbackJournal* Journal() override { return FJournal.get(); }
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override;
  void LogMessage(std::u16string_view text) override { LogLines.emplace_back(text); }
  void ReportVerifyStatus(std::u16string_view text) override { StatusLines.emplace_back(text); }
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t percentDone) override;
  void EndProgress() override {}
  bool CheckForChanges() override;
  void RaiseMetadataError(std::u16string_view reason) override;
  void RaiseRowDeletedError() override;
  void RaiseBackupError(std::u16string_view text) override;
  void RaiseRestoreError(std::u16string_view text) override;

 private:
  TCVNFileManager& FFiles;
  std::u16string FFolder;
  std::u16string FName;
  std::unique_ptr<TCVNRollbackJournal> FJournal;
  TCVNCompressionManager FCompression;
  std::unique_ptr<TCVNBlobManager> FBlobs;
  std::unique_ptr<TCVNPublishedUpdatesManager> FUpdates;
  TCVNMemoryStream FWorkStream{-1};
};

}  // namespace cvn::test
