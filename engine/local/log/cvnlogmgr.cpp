#include "engine/local/log/cvnlogmgr.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {

// About 32 KB of whole records per file read: 31 Unicode or 63 ANSI records.
constexpr int32_t kReadBufferSize = 32768;

}  // namespace

// What the log managers of this process share over one log file when the
// engine opens its files exclusively: the next record's number, known once
// the first writer read the header, and the mutex its writers take turns by.
struct TCVNLogAppendState {
  std::mutex Mutex;
  int32_t NextEventNumber = 1;
  bool Known = false;  // guarded by Mutex, as NextEventNumber
};

namespace {

// The append states of the open log files, by file object; an entry lives
// while a log manager holds it. Threads share it.
class TLogAppendStates {
 public:
  static TLogAppendStates& Instance() {
    static TLogAppendStates states;
    return states;
  }
  std::shared_ptr<TCVNLogAppendState> Get(const TCVNFile& file) {
    std::lock_guard<std::mutex> lock(FMutex);
    std::erase_if(FStates, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<TCVNLogAppendState>& entry = FStates[{&file, file.Serial()}];
    std::shared_ptr<TCVNLogAppendState> state = entry.lock();
    if (state == nullptr) {
      state = std::make_shared<TCVNLogAppendState>();
      entry = state;
    }
    return state;
  }

 private:
  std::mutex FMutex;
  std::map<std::pair<const TCVNFile*, uint64_t>, std::weak_ptr<TCVNLogAppendState>> FStates;
};

}  // namespace

TCVNLogManager::TCVNLogManager(TCVNLockableConfigObject& logToManage, TCVNLockManager& lockManagerToUse,
                               TCVNFileManager& fileManagerToUse, int32_t characterSet)
    : FLog(logToManage),
      FLockManager(lockManagerToUse),
      FFileManager(fileManagerToUse),
      FCharacterSet(characterSet),
      FRecordSize(LogRecordSize(characterSet)),
      FReadBuffer(static_cast<size_t>(kReadBufferSize - FRecordSize)),
      FWriteBuffer(characterSet) {}

TCVNLogManager::~TCVNLogManager() { Close(); }

std::u16string TCVNLogManager::FullFileName() const {
  if (FFolder.empty()) return FFileName;
  std::u16string name = FFolder;
  if (name.back() != u'/') name += u'/';
  return name + FFileName;
}

void TCVNLogManager::Open() {
  if (FOpened) return;
  const std::u16string name = FullFileName();
  // Made only when missing, in one step: a process that finds the file made
  // by another at the same moment opens it instead of emptying its records.
  bool created = false;
  FFileStream = FFileManager.CreateOrOpenStream(name, {foLockable}, created);
  if (!created && !FLog.ReadOnly() && FFileStream->Options().Contains(foReadOnly)) FLog.SetReadOnly(true);
  if (FFileManager.ExclusiveFileAccess())
    FAppendState = TLogAppendStates::Instance().Get(FFileStream->FileObject());
  FOpened = true;
}

void TCVNLogManager::Close() noexcept {
  if (!FOpened) return;
  FAppendState.reset();
  FFileStream.reset();
  FOpened = false;
}

void TCVNLogManager::Drop() {
  Close();
  FFileManager.DeleteFile(FullFileName());
}

void TCVNLogManager::ReadOnlyError() const {
  throw ECVNException(TCVNErrorTemplate::Update, {FLog.GetTypeName(), FLog.NameField(),
                                                  ErrorTemplateText(TCVNErrorTemplate::ReasonFileReadOnly)});
}

// ---- Writing -------------------------------------------------------------------------

void TCVNLogManager::LogEvent(const TCVNLogEvent& logEvent) {
  if (FAppendState != nullptr) {
    LogEventExclusive(logEvent);
    return;
  }
  BeginUpdate();
  try {
    FWriteBuffer.SetPosition(0);
    logEvent.Save(FWriteBuffer, FRecordSize);
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TCVNLogManager::LogEventExclusive(const TCVNLogEvent& logEvent) {
  if (FLog.ReadOnly()) ReadOnlyError();
  FWriteBuffer.SetPosition(0);
  logEvent.Save(FWriteBuffer, FRecordSize);
  TCVNLogAppendState& state = *FAppendState;
  // The lock first: a writer kept waiting by a reader keeps the others
  // waiting there, with their time-out, not on the mutex.
  const bool locked = FLockManager.LockWriteEntry(FLog, -1);
  std::unique_lock<std::mutex> turn(state.Mutex);
  const int32_t before = FNextEventNumber;
  try {
    if (state.Known)
      FNextEventNumber = state.NextEventNumber;
    else
      ReadHeader();
    WriteEvent();
    WriteHeader();
  } catch (...) {
    FNextEventNumber = before;
    turn.unlock();
    if (locked) {
      // The write's own error is the one to report.
      Quietly([&] { FLockManager.UnlockWriteEntry(FLog); });
    }
    throw;
  }
  state.NextEventNumber = FNextEventNumber;
  state.Known = true;
  turn.unlock();
  if (locked) FLockManager.UnlockWriteEntry(FLog);
}

void TCVNLogManager::BeginUpdate() {
  if (FLog.ReadOnly()) ReadOnlyError();
  if (FUpdating) return;
  // The write lock is taken with the transaction lock, not after the header
  // is read: one lock and one unlock of the file per event, and no reader
  // or writer of another session can come between the header read and the
  // write either way.
  FLockManager.LockForUpdate(FLog, -1);
  try {
    ReadHeader();
  } catch (...) {
    FLockManager.UnlockForUpdate(FLog);
    throw;
  }
  FUpdating = true;
}

void TCVNLogManager::EndUpdate() {
  if (!FUpdating) return;
  const int32_t nextEventNumber = FNextEventNumber;
  try {
    WriteEvent();
    WriteHeader();
  } catch (...) {
    FNextEventNumber = nextEventNumber;
    throw;  // CancelUpdate lets the locks go
  }
  FUpdating = false;
  FLockManager.UnlockForUpdate(FLog);
}

void TCVNLogManager::CancelUpdate() noexcept {
  if (!FUpdating) return;
  FUpdating = false;
  // The lock goes with the session's lock file.
  Quietly([&] { FLockManager.UnlockForUpdate(FLog); });
}

void TCVNLogManager::ReadHeader() {
  uint8_t header[4] = {};
  FFileStream->SetPosition(0);
  const int32_t got = FFileStream->Read(header, 4);
  if (got == 0) {  // a new log
    FNextEventNumber = 1;
    return;
  }
  const int64_t number = got == 4 ? int64_t{header[0]} | int64_t{header[1]} << 8 | int64_t{header[2]} << 16 |
                                        int64_t{header[3]} << 24
                                  : 0;
  // The next record lies at most just past the file's last one: the byte
  // before it must be there. (One byte read costs less than the file's size.)
  // A number this manager wrote or checked is known to be good.
  uint8_t last = 0;
  bool valid = number >= 1;
  if (valid && number > 1 && number != FNextEventNumber) {
    FFileStream->SetPosition(4 + (number - 1) * FRecordSize - 1);
    valid = FFileStream->Read(&last, 1) == 1;
  }
  if (!valid)
    throw ECVNException(TCVNErrorTemplate::Corrupt,
                        {FLog.GetTypeName(), FLog.NameField(), u"The header names no record of the file"});
  FNextEventNumber = static_cast<int32_t>(number);
}

void TCVNLogManager::WriteEvent() {
  if (int64_t{FNextEventNumber} * FRecordSize + 4 > FMaximumFileSize) {
    FFileStream->SetSize(int64_t{FNextEventNumber - 1} * FRecordSize + 4);
    FNextEventNumber = 1;
  }
  FFileStream->SetPosition(4 + int64_t{FNextEventNumber - 1} * FRecordSize);
  if (FFileStream->Write(FWriteBuffer.Memory(), FRecordSize) != FRecordSize)
    FFileManager.RaiseFileManagerError(FormatStr(u"Cannot write to the file %s", {FFileStream->FileName()}));
  ++FNextEventNumber;
  if (FLogEventsChanged) FLogEventsChanged(FLog);
}

void TCVNLogManager::WriteHeader() {
  const uint32_t number = static_cast<uint32_t>(FNextEventNumber);
  const uint8_t header[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                             static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  FFileStream->SetPosition(0);
  if (FFileStream->Write(header, 4) != 4)
    FFileManager.RaiseFileManagerError(FormatStr(u"Cannot write to the file %s", {FFileStream->FileName()}));
  FFileStream->Flush();
}

// ---- Reading -------------------------------------------------------------------------

void TCVNLogManager::BeginRead() {
  const bool locked = FLockManager.LockObject(FLog, ltRead, -1);
  ++FReadLockCounter;
  // The first reader reads the header even when no lock had to be taken
  // (a read-only log), or it would read from a stale place.
  if (locked || FReadLockCounter == 1) {
    try {
      CheckForChanges();
    } catch (...) {
      --FReadLockCounter;
      if (locked) FLockManager.UnlockObject(FLog, ltRead);
      throw;
    }
  }
}

void TCVNLogManager::EndRead() {
  if (FReadLockCounter == 0) return;
  if (--FReadLockCounter == 0) FLockManager.UnlockObject(FLog, ltRead);
}

bool TCVNLogManager::CheckForChanges() {
  const int32_t before = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == before) return false;
  if (FLogEventsChanged) FLogEventsChanged(FLog);
  return true;
}

bool TCVNLogManager::First(TCVNLogEvent& logEvent) {
  FLoopedOnce = false;
  FNextEventReadNumber = FNextEventNumber;
  FReadCount = 0;
  FReadIndex = 0;
  return Next(logEvent);
}

bool TCVNLogManager::Next(TCVNLogEvent& logEvent) {
  if (FReadIndex >= FReadCount) {
    FReadCount = ReadChunk();
    FReadIndex = 0;
    if (FReadCount == 0) return false;
  }
  TCVNMemoryStream record(FCharacterSet);
  record.SetMemory(FReadBuffer.data() + static_cast<size_t>(FReadIndex) * static_cast<size_t>(FRecordSize),
                   FRecordSize);
  logEvent.Load(record, FRecordSize);
  ++FReadIndex;
  return true;
}

int32_t TCVNLogManager::ReadRecords(int64_t wanted) {
  FFileStream->SetPosition(4 + int64_t{FNextEventReadNumber - 1} * FRecordSize);
  const int32_t got = FFileStream->Read(FReadBuffer.data(), static_cast<int32_t>(wanted));
  return got > 0 ? got / FRecordSize : 0;
}

int32_t TCVNLogManager::ReadChunk() {
  const int32_t bufferRecords = static_cast<int32_t>(FReadBuffer.size()) / FRecordSize;
  for (;;) {
    int64_t wanted = int64_t{bufferRecords} * FRecordSize;
    if (FLoopedOnce) {
      wanted = std::min(wanted, int64_t{FNextEventNumber - FNextEventReadNumber} * FRecordSize);
      if (wanted < 1) return 0;
      const int32_t records = ReadRecords(wanted);
      FNextEventReadNumber += records;
      return records;
    }
    const int32_t records = ReadRecords(wanted);
    if (records * int64_t{FRecordSize} == wanted) {
      FNextEventReadNumber += records;
      return records;
    }
    // The end of the file: the records read are the oldest part; the next
    // chunk starts at record 1.
    FLoopedOnce = true;
    FNextEventReadNumber = 1;
    if (records > 0) return records;
  }
}

}  // namespace cvn
