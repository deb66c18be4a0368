#pragma once
// What the files of a table need of the table, its session and its engine.
// The table manager of the local engine implements TCVNTableFileHost for each
// open table; the table files reach every outside service through it (the
// table definition's checksum, encryption and sizes, the engine's digests and
// file extensions, the session's log and progress, and the table manager's
// errors and change check). Storage tests use a double of it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/io/cvndigest.h"

namespace cvn {

class TCVNFileManager;
class TCVNCompressionManager;
class TCVNRollbackJournal;
class TCVNTableCacheBudget;

// The four files of a table, in the order every table operation visits them.
enum class TCVNTableFileKind : int32_t { Rows = 0, Indexes = 1, Blobs = 2, PublishedUpdates = 3 };

// Where the files of a table live (see TableFilePath).
struct TCVNTableFilePlace {
  // A table of the database's information schema.
  bool InformationSchema = false;
  // Temporary, or temporary for the session and either a temporary
  // maintenance copy or no maintenance copy at all: such files live with the
  // session's temporary tables (the maintenance copy of a stored table keeps
  // its files beside the table's own).
  bool TemporaryPlace = false;
  std::u16string ProcessName;
  int32_t SessionHandle = 0;
  std::u16string SessionName;
  std::u16string DatabaseName;
  bool SessionIsolation = false;
  // The database's folder, relative paths already resolved.
  std::u16string DatabaseDirectory;
  // The engine's folder of temporary tables.
  std::u16string TempTablesPath;
};

// The folder (ending in "/") of a table's files: on a file manager without
// disk files (VirtualOnly) a key built from the session and database names,
// else a folder of the disk.
std::u16string TableFilePath(const TCVNTableFilePlace& place, bool virtualOnly);

// Block size and cache limit (bytes) of one file of a table.
struct TCVNTableFileSizes {
  int32_t BlockSize = 0;
  int32_t MaxBufferSize = 0;
};

// Implemented by the owner of a table's files. Used by one session's thread
// at a time, like the files themselves.
class TCVNTableFileHost {
 public:
  virtual ~TCVNTableFileHost() = default;

  // ---- The table definition ------------------------------------------------------------
  // The type name that messages use ("table", "temporary table") and the name.
  virtual std::u16string TableTypeName() const = 0;
  virtual std::u16string TableName() const = 0;
  // The name the files are called by (the table's internal name).
  virtual std::u16string TableInternalName() const = 0;
  // The definition's structure checksum, which every file header carries.
  virtual uint32_t TableCheckSum() const = 0;
  virtual bool TableEncrypted() const = 0;
  virtual bool TableTemporary() const = 0;
  virtual bool TableTemporaryForSession() const = 0;
  virtual bool TableSystemObject() const = 0;
  virtual bool TableReadOnly() const = 0;
  // A file of the table could only be opened for reading: the table becomes read-only.
  virtual void SetTableReadOnly() = 0;
  // True when creating a missing file must not log the warning event.
  virtual bool SuppressMissingFileWarning() const { return false; }
  virtual TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const = 0;
  // One cache limit shared by the table's files (see TCVNTableCacheBudget),
  // or nullptr (the default) for a cache of its own per file. Asked once, when
  // a file manager is made; the budget must outlive the file managers.
  virtual TCVNTableCacheBudget* CacheBudget() const { return nullptr; }
  virtual TCVNTableFilePlace FilePlace() const = 0;

  // Object and lock states of the table.
  virtual bool InRepair() const = 0;
  virtual bool UpdatingCheckSum() const { return false; }
  virtual bool ExclusiveLocked() const = 0;
  virtual bool TransactionLocked() const = 0;

  // ---- Engine and session --------------------------------------------------------------
  virtual TCVNFileManager& FileManager() const = 0;
  virtual int32_t SessionCharacterSet() const = 0;
  virtual int32_t EngineCharacterSet() const = 0;
  virtual const TCVNDigest& SignatureDigest() const = 0;
  // True for the engine's configured or default signature digest.
  virtual bool ValidateSignature(const TCVNDigest& digest) const = 0;
  virtual const TCVNDigest& EncryptionPasswordDigest() const = 0;
  // The extension (with its dot) of each file, and of backup copies (".Old").
  virtual std::u16string FileExtension(TCVNTableFileKind kind) const = 0;
  virtual std::u16string BackupCopyExtension() const = 0;
  // Raises the engine's time stamp to at least Value.
  virtual void SetEngineTimeStamp(int64_t value) = 0;
  virtual TCVNCompressionManager& CompressionManager() = 0;
  // The rollback journal of the table's database; nullptr for none (files
  // that no crash needs to recover, such as in-memory databases).
  virtual TCVNRollbackJournal* Journal() = 0;

  // Session services: the warning event of function FunctionCode, a log
  // message, the verification status line, and progress (CheckProgressInterval
  // answers false when the user asked to stop).
  virtual void LogWarningEvent(int32_t functionCode, std::u16string_view text) = 0;
  virtual void LogMessage(std::u16string_view text) = 0;
  virtual void ReportVerifyStatus(std::u16string_view text) = 0;
  virtual void StartProgress() = 0;
  virtual bool CheckProgressInterval(int32_t percentDone) = 0;
  virtual void EndProgress() = 0;

  // ---- The table manager ---------------------------------------------------------------
  // Re-reads the headers of the table's files; true when another session
  // changed the table (the files' caches are then dropped).
  virtual bool CheckForChanges() = 0;
  // Each raises its error and never returns: 100 "There is an error in the
  // metadata for the <table> (<reason>)"; 1007 "The row has been deleted
  // since last cached ..."; 1300 and 1301 naming the database, with Text
  // inside.
  virtual void RaiseMetadataError(std::u16string_view reason) = 0;
  virtual void RaiseRowDeletedError() = 0;
  virtual void RaiseBackupError(std::u16string_view text) = 0;
  virtual void RaiseRestoreError(std::u16string_view text) = 0;
};

}  // namespace cvn
