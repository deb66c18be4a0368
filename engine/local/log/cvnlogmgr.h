#pragma once
// TCVNLogManager: the event log of a configuration, one file of fixed-size
// records written in a circle. The file starts with the 32-bit little-endian
// number of the record to be written next (records count from 1); record n
// lies at 4 + (n - 1) * record size. The file grows record by record up to
// the largest whole number of records within MaximumFileSize, then the oldest
// records are overwritten in order. An empty file is a new log.
//
// Sessions of this and other processes share the file through the log
// object's locks in the configuration's lock file: writers take its
// transaction and write locks (one range of the file) before they read the
// header and keep them until the header is written; readers hold its read
// lock. The next record's number is re-read before every write and when
// reading begins.
//
// When the engine opens its files exclusively no other process can open the
// log (it is opened as a lockable file, which such a file manager holds
// exclusively): the log managers of this process then share the next
// record's number in memory, read from the header once, and a writer takes
// only a mutex shared by those managers and the log's write entry of the
// in-process lock table (which keeps readers out), not the transaction lock,
// and reads no header. The file's bytes are the same in both modes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnlockable.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/log/cvnlogevent.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {

struct TCVNLogAppendState;

inline constexpr int32_t CVN_DEFAULT_LOG_FILE_SIZE = 16777216;
inline constexpr int32_t CVN_MIN_LOG_FILE_SIZE = 262144;

// One session's event log manager. Used by the thread that holds its session.
class TCVNLogManager : public TCVNBaseObject {
 public:
  using TLogNotifyEvent = std::function<void(TCVNLockableConfigObject&)>;

  // The log object, lock manager and file manager are borrowed. CharacterSet
  // (0 ANSI, 1 Unicode) decides the record size and how texts are stored.
  TCVNLogManager(TCVNLockableConfigObject& logToManage, TCVNLockManager& lockManagerToUse,
                 TCVNFileManager& fileManagerToUse, int32_t characterSet);
  ~TCVNLogManager() override;
  TCVNLogManager(const TCVNLogManager&) = delete;
  TCVNLogManager& operator=(const TCVNLogManager&) = delete;

  int32_t RecordSize() const noexcept { return FRecordSize; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::u16string_view value) { FFileName = value; }
  const std::u16string& Folder() const noexcept { return FFolder; }
  void SetFolder(std::u16string_view value) { FFolder = value; }
  // Folder, "/" and FileName; FileName alone without a folder.
  virtual std::u16string FullFileName() const;
  int32_t MaximumFileSize() const noexcept { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t value) noexcept { FMaximumFileSize = value; }
  int32_t NextEventNumber() const noexcept { return FNextEventNumber; }
  bool Opened() const noexcept { return FOpened; }
  // Called with the log object after each write and when a re-read header
  // shows another writer's records.
  void SetOnLogEventsChanged(TLogNotifyEvent value) { FLogEventsChanged = std::move(value); }

  // Opens the file, creating it when missing; a file open for reading only
  // makes the log object read-only. Nothing when open.
  void Open();
  void Close() noexcept;
  // Closes and deletes the file.
  void Drop();

  // Appends one event. Raises 101 for a read-only log, 300 when the log's
  // locks cannot be had, 600 or 601 when the file fails; the header is then
  // as it was.
  void LogEvent(const TCVNLogEvent& logEvent);

  // Reading from the oldest record to the newest, between BeginRead and EndRead.
  void BeginRead();
  bool First(TCVNLogEvent& logEvent);
  bool Next(TCVNLogEvent& logEvent);
  void EndRead();
  // Re-reads the header: true (and the change event) when the next record's
  // number moved.
  bool CheckForChanges();

 protected:
  // 101 "There was an error updating the <log> (The file is read-only)".
  [[noreturn]] virtual void ReadOnlyError() const;

 private:
  // An append with exclusive file access: see the file comment.
  void LogEventExclusive(const TCVNLogEvent& logEvent);
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate() noexcept;
  // Reads the next record's number from the header (1 for an empty file);
  // raises 601 when it names no record of the file.
  void ReadHeader();
  void WriteEvent();
  void WriteHeader();
  // Fills the read buffer with the next whole records; answers their count.
  int32_t ReadChunk();
  int32_t ReadRecords(int64_t wanted);

  TCVNLockableConfigObject& FLog;
  TCVNLockManager& FLockManager;
  TCVNFileManager& FFileManager;
  const int32_t FCharacterSet;
  const int32_t FRecordSize;
  std::u16string FFileName;
  std::u16string FFolder;
  std::unique_ptr<TCVNFileStream> FFileStream;
  int32_t FMaximumFileSize = CVN_DEFAULT_LOG_FILE_SIZE;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  std::vector<uint8_t> FReadBuffer;
  int32_t FReadCount = 0;  // whole records in the read buffer
  int32_t FReadIndex = 0;  // the next of them to deliver
  TCVNMemoryStream FWriteBuffer;
  bool FOpened = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
  TLogNotifyEvent FLogEventsChanged;
  // Shared by the open log managers of this process over the same file,
  // with exclusive file access only (nullptr otherwise).
  std::shared_ptr<TCVNLogAppendState> FAppendState;
};

}  // namespace cvn
