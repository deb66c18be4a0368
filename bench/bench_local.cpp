// The local engine's lock files and event log side by side with the system
// calls beneath them. A table read lock (taken and released) through the
// lock manager against an OFD lock and unlock of one byte of the same file:
// in a lock file only this process uses, with a second process holding its
// own session byte and read byte of the same table, and in the in-process
// lock table that exclusive file access uses. An event appended to the event
// log with exclusive file access against a peer that makes the same two
// writes (the record, then the header) and the same flush, without locks; and
// shared with other processes against a peer that also takes the lock and
// reads the header.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/log/cvnlogmgr.h"

namespace {

using namespace cvn;

// A private folder, removed at the end.
class TFolder {
 public:
  TFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  std::string Path(const std::string& name) const { return FPath + "/" + name; }
  std::u16string Folder() const { return Utf8ToUtf16(FPath); }

 private:
  std::string FPath;
};

class TLockable : public TCVNLockableConfigObject {
 public:
  TLockable(std::u16string_view name, TCVNLockSpace (*spaces)(TCVNLockType))
      : TCVNLockableConfigObject(nullptr) {
    SetName(name);
    FSpaces = spaces;
  }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return FSpaces(lockType); }

 private:
  TCVNLockSpace (*FSpaces)(TCVNLockType);
};

TCVNLockSpace Table3(TCVNLockType lockType) { return TableLockSpace(3, lockType); }

enum class TLockMode { Alone, OtherProcess, InProcessTable };

class TExclusiveManager : public TCVNOSFileManager {};

// One session's lock manager over the folder's database lock file.
struct TLockSession {
  TLockSession(const TFolder& folder, TLockMode mode) {
    if (mode == TLockMode::InProcessTable)
      Files = std::make_unique<TExclusiveManager>();
    else
      Files = std::make_unique<TCVNEngineOSFileManager>();
    Files->Initialize();
    Manager = std::make_unique<TCVNDatabaseLockManager>(Database, *Files);
    Manager->SetFolder(folder.Folder());
    Manager->SetFileName(u"CVNDatabase.CVNLck");
    Manager->Open();
  }
  TLockable Database{u"Hotel", DatabaseLockSpace};
  TLockable Table{u"Guests", Table3};
  std::unique_ptr<TCVNFileManager> Files;
  std::unique_ptr<TCVNDatabaseLockManager> Manager;
};

// A second process holding a session of the same lock file and a read lock
// of the same table until it is stopped.
class TOtherProcess {
 public:
  explicit TOtherProcess(const TFolder& folder) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      TLockSession session(folder, TLockMode::Alone);
      session.Manager->LockObject(session.Table, ltRead, -1);
      char done = 'R';
      if (write(ready[1], &done, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char done = 0;
    if (read(ready[0], &done, 1) != 1) throw std::runtime_error("the other process did not start");
    close(ready[0]);
  }
  ~TOtherProcess() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }

 private:
  pid_t FPid = -1;
};

bool OfdLock(int handle, short type, int64_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  return fcntl(handle, F_OFD_SETLK, &range) == 0;
}

void RunLockOurs(benchmark::State& state, TLockMode mode) {
  TFolder folder;
  TLockSession own(folder, TLockMode::Alone);  // the file exists before the other process opens it
  std::unique_ptr<TOtherProcess> other;
  if (mode == TLockMode::OtherProcess) other = std::make_unique<TOtherProcess>(folder);
  std::unique_ptr<TLockSession> session;
  if (mode == TLockMode::InProcessTable) {
    own.Manager->Close();
    session = std::make_unique<TLockSession>(folder, mode);
  }
  TLockSession& use = session != nullptr ? *session : own;
  for (auto _ : state) {
    if (!use.Manager->LockObject(use.Table, ltRead, 0)) state.SkipWithError("not locked");
    use.Manager->UnlockObject(use.Table, ltRead);
  }
}

void RunLockPeer(benchmark::State& state, TLockMode mode) {
  TFolder folder;
  TLockSession own(folder, TLockMode::Alone);
  std::unique_ptr<TOtherProcess> other;
  if (mode == TLockMode::OtherProcess) other = std::make_unique<TOtherProcess>(folder);
  const int handle = open(folder.Path("CVNDatabase.CVNLck").c_str(), O_RDWR | O_CLOEXEC);
  // The byte the lock manager takes: the table's read/write range at the session's slot.
  const int64_t offset = Table3(ltRead).Offset + own.Manager->SessionLockSlot() - 1;
  for (auto _ : state) {
    if (!OfdLock(handle, F_WRLCK, offset)) state.SkipWithError("not locked");
    OfdLock(handle, F_UNLCK, offset);
  }
  close(handle);
}

std::string CheckLock(TLockMode mode) {
  TFolder folder;
  TLockSession own(folder, TLockMode::Alone);
  std::unique_ptr<TOtherProcess> other;
  if (mode == TLockMode::OtherProcess) other = std::make_unique<TOtherProcess>(folder);
  if (!own.Manager->LockObject(own.Table, ltRead, 0)) return "the read lock was not taken";
  // Both sides see the same byte held: the peer's lock of it is refused.
  const int handle = open(folder.Path("CVNDatabase.CVNLck").c_str(), O_RDWR | O_CLOEXEC);
  const int64_t offset = Table3(ltRead).Offset + own.Manager->SessionLockSlot() - 1;
  const bool refused = !OfdLock(handle, F_WRLCK, offset);
  own.Manager->UnlockObject(own.Table, ltRead);
  const bool freed = OfdLock(handle, F_WRLCK, offset);
  close(handle);
  if (!refused) return "the peer got a byte the lock manager held";
  if (!freed) return "the byte stayed held after the unlock";
  return "";
}

// ---- Event log -----------------------------------------------------------------------

TCVNLogEvent SampleEvent() {
  TCVNLogEvent event;
  event.Category = lcError;
  event.FunctionCode = fcExecuteStatement;
  event.ErrorCode = 1011;
  event.Description = u"The value of the column Nights is out of range";
  event.DateTime = 63870000000000;
  event.UserName = u"FrontDesk";
  event.ProcessName = u"lodgewise";
  event.SessionName = u"Desk 1";
  event.Address = u"10.0.0.12";
  return event;
}

// One session's lock file and event log; with exclusive file access as the
// engine opens its files with buffered file I/O, or shared with other processes.
struct TLogSession {
  explicit TLogSession(const TFolder& folder, bool exclusive = false) : Files(MakeFiles(exclusive)) {
    Locks.SetFolder(folder.Folder());
    Locks.SetFileName(u"CVNConfig.CVNLck");
    Locks.Open();
    Log.SetFolder(folder.Folder());
    Log.SetFileName(u"CVNConfig.CVNLog");
    Log.Open();
  }
  static std::unique_ptr<TCVNFileManager> MakeFiles(bool exclusive) {
    std::unique_ptr<TCVNFileManager> files;
    if (exclusive)
      files = std::make_unique<TExclusiveManager>();
    else
      files = std::make_unique<TCVNEngineOSFileManager>();
    files->Initialize();
    return files;
  }

  std::unique_ptr<TCVNFileManager> Files;  // before the managers that borrow it
  TLockable Config{u"Configuration", ConfigLockSpace};
  TCVNLog LogObject{nullptr};
  TCVNConfigLockManager Locks{Config, *Files};
  TCVNLogManager Log{LogObject, Locks, *Files, 1};
};

void RunLogOurs(benchmark::State& state, bool exclusive) {
  TFolder folder;
  TLogSession session(folder, exclusive);
  const TCVNLogEvent event = SampleEvent();
  for (auto _ : state) session.Log.LogEvent(event);
}

void RunLogPeer(benchmark::State& state) {
  TFolder folder;
  const int handle = open(folder.Path("CVNConfig.CVNLog").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  TCVNMemoryStream record(1);
  SampleEvent().Save(record, 1024);
  uint32_t next = 1;
  for (auto _ : state) {
    if (int64_t{next} * 1024 + 4 > CVN_DEFAULT_LOG_FILE_SIZE) next = 1;
    if (pwrite(handle, record.Memory(), 1024, 4 + int64_t{next - 1} * 1024) != 1024)
      state.SkipWithError("short write");
    ++next;
    if (pwrite(handle, &next, 4, 0) != 4) state.SkipWithError("short write");
  }
  close(handle);
}

// The same system calls as a sound append, made directly: the log's
// transaction and write locks as one OFD lock of the configuration lock file,
// the header read, the record and header writes, the unlock. Ours against it
// shows what the engine adds on top of the calls themselves; the plain peer
// above shows what the locking and the header read cost.
void RunLogLockedPeer(benchmark::State& state) {
  TFolder folder;
  TLogSession session(folder);  // the lock file and the session's own byte, as on our side
  const int lockHandle = open(folder.Path("CVNConfig.CVNLck").c_str(), O_RDWR | O_CLOEXEC);
  const int handle = open(folder.Path("CVNConfig.CVNLog").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  const TCVNLockSpace transaction = LogLockSpace(ltTransaction);
  struct flock range {};
  range.l_whence = SEEK_SET;
  range.l_start = transaction.Offset;
  range.l_len = transaction.Range + LogLockSpace(ltWrite).Range;
  TCVNMemoryStream record(1);
  SampleEvent().Save(record, 1024);
  for (auto _ : state) {
    range.l_type = F_WRLCK;
    if (fcntl(lockHandle, F_OFD_SETLK, &range) != 0) state.SkipWithError("not locked");
    uint32_t next = 0;
    if (pread(handle, &next, 4, 0) != 4) next = 1;
    if (int64_t{next} * 1024 + 4 > CVN_DEFAULT_LOG_FILE_SIZE) next = 1;
    if (pwrite(handle, record.Memory(), 1024, 4 + int64_t{next - 1} * 1024) != 1024)
      state.SkipWithError("short write");
    ++next;
    if (pwrite(handle, &next, 4, 0) != 4) state.SkipWithError("short write");
    range.l_type = F_UNLCK;
    fcntl(lockHandle, F_OFD_SETLK, &range);
  }
  close(handle);
  close(lockHandle);
}

std::string CheckLog(bool exclusive) {
  TFolder folder;
  std::unique_ptr<TLogSession> session = std::make_unique<TLogSession>(folder, exclusive);
  const TCVNLogEvent event = SampleEvent();
  session->Log.LogEvent(event);
  session->Log.LogEvent(event);
  session.reset();  // the file's handle goes with exclusive access
  TCVNMemoryStream record(1);
  event.Save(record, 1024);
  std::vector<uint8_t> bytes(4 + 2048);
  const int handle = open(folder.Path("CVNConfig.CVNLog").c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = pread(handle, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  close(handle);
  if (!read) return "the log is short";
  if (bytes[0] != 3 || bytes[1] != 0) return "the header does not name record 3";
  if (!std::equal(bytes.begin() + 1028, bytes.end(), record.Memory()))
    return "record 2 differs from the peer's";
  return "";
}

bool RegisterPairs() {
  const struct {
    TLockMode Mode;
    const char* Name;
  } modes[] = {{TLockMode::Alone, "table read lock: byte range"},
               {TLockMode::OtherProcess, "table read lock: byte range, other process"},
               {TLockMode::InProcessTable, "table read lock: in-process table"}};
  for (const auto& mode : modes) {
    const TLockMode m = mode.Mode;
    bench::AddPair({std::string("lock ") + mode.Name, "fcntl OFD lock + unlock", 1.5,
                    [m] { return CheckLock(m); }, [m](benchmark::State& state) { RunLockOurs(state, m); },
                    [m](benchmark::State& state) { RunLockPeer(state, m); }});
  }
  // With exclusive file access no other process can open the log: the
  // append needs no lock of the lock file and no header read, and is set
  // against the plain writes. Shared with other processes it needs both, and
  // is set against a peer making the same locked calls.
  bench::AddPair({"event log append (Unicode record), exclusive files", "pwrite record + header", 1.2,
                  [] { return CheckLog(true); }, [](benchmark::State& state) { RunLogOurs(state, true); },
                  RunLogPeer});
  bench::AddPair({"event log append (Unicode record), locked peer",
                  "OFD lock, pread header, pwrite x2, unlock", 1.2, [] { return CheckLog(false); },
                  [](benchmark::State& state) { RunLogOurs(state, false); }, RunLogLockedPeer});
  return true;
}

const bool registered = RegisterPairs();

}  // namespace
