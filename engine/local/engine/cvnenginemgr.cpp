/*
 * Runs an engine's life and its table of sessions. Opening initialises the file managers and makes
 * the temporary folder; closing frees the sessions first and then resets what they used. Sessions
 * enter the table in their base constructor and leave it in their base destructor. The engine lock
 * guards the table while each session's entry lock guards the session, and look-ups and walks
 * pause for a busy session with the engine lock released, so that sessions can still come and go.
 */
#include "engine/local/engine/cvnenginemgr.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvnclock.h"

namespace cvn {

namespace {

using TClock = std::chrono::steady_clock;

// A timeout of 0 has run out at the first check, so the caller gets a single try; CVNInfinite
// never runs out.
bool TimedOut(TClock::time_point start, uint32_t waitTimeout) {
  return waitTimeout != CVNInfinite && TClock::now() - start >= std::chrono::milliseconds(waitTimeout);
}

// A busy session is tried again after a short pause.
void PauseForBusySession() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

}  // namespace

// ---- Sessions ------------------------------------------------------------------------

TCVNEngineSessionManager::TCVNEngineSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock)
    : FEngineManager(engineManagerToUse) {
  FEngineManager.AddSessionManager(*this, acquireLock);
}

TCVNEngineSessionManager::~TCVNEngineSessionManager() {
  // The derived parts are already destroyed here, which is why LeaveWalks has to run earlier, in
  // the derived destructor.
  FEngineManager.RemoveSessionManager(*this, FReleaseLockOnFree);
}

void TCVNEngineSessionManager::EnterWalks() {
  // A virtual call during construction reaches the class being built, so the answer is right only
  // in the most-derived constructor.
  if (!InSessionManagerLoop()) return;
  FEngineManager.BeginEngineWrite();
  FInWalks.store(true, std::memory_order_release);
  FEngineManager.EndEngineWrite();
}

void TCVNEngineSessionManager::LeaveWalks() noexcept {
  // Relaxed is enough because the thread that frees the session also set the flag. A session that
  // never joined the walks takes no lock.
  if (!FInWalks.load(std::memory_order_relaxed)) return;
  // The write lock waits for every walk that may hold the session.
  FEngineManager.BeginEngineWrite();
  FInWalks.store(false, std::memory_order_relaxed);
  FEngineManager.EndEngineWrite();
}

void TCVNEngineSessionManager::Lock(uint32_t waitTimeout) {
  FEngineManager.LockSessionManager(*this, waitTimeout);
}

bool TCVNEngineSessionManager::TryLock(uint32_t waitTimeout) {
  return FEngineManager.TryLockSessionManager(*this, waitTimeout);
}

void TCVNEngineSessionManager::Unlock() { FEngineManager.UnlockSessionManager(*this); }

// ---- Engine --------------------------------------------------------------------------

TCVNEngineManager::TCVNEngineManager()
    : FSettings(std::make_unique<TCVNEngineManagerSettings>(this)),
      FSessionManagers(std::make_unique<TCVNHandleObjects>(CVN_MAX_SESSION_HANDLES, true)),
      FTimeStamp(Clock().Now(false)),
      FLoggedStatements(std::make_unique<TCVNLoggedStatements>(128)) {
  // Virtual calls from this constructor reach the base factories, so a subclass with its own has
  // to call this again. FSettings must exist by now, as the buffered manager borrows it.
  CreateFileManagers();
}

TCVNEngineManager::~TCVNEngineManager() {
  // An exception leaving a destructor would end the process. CloseEngine resolves to this class's
  // version here, so a subclass that overrides it needs to call Close in its own destructor.
  try {
    Close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Engine: error while closing: %s\n", error.what());
  }
  // Close does nothing on an engine that is not open, yet sessions may be in the table. They must
  // go while the lock and table their destructors use still exist.
  FreeSessionManagers();
}

// Replaces the earlier managers with uninitialised ones, so it belongs before Open.
void TCVNEngineManager::CreateFileManagers() {
  FMemoryDatabaseFileManager = std::make_unique<TCVNMemoryFileManager>();
  FMemoryFileManager = std::make_unique<TCVNMemoryFileManager>();
  FOSFileManager = CreateOSFileManager();
  FBufferedOSFileManager = CreateBufferedOSFileManager();
  FResultFileManager = std::make_unique<TCVNSpillFileManager>(ResultFileMemorySize);
}

std::unique_ptr<TCVNFileManager> TCVNEngineManager::CreateOSFileManager() {
  return std::make_unique<TCVNEngineOSFileManager>();
}

std::unique_ptr<TCVNFileManager> TCVNEngineManager::CreateBufferedOSFileManager() {
  return std::make_unique<TCVNEngineBufferedOSFileManager>(*FSettings);
}

void TCVNEngineManager::Open() {
  if (Opened()) return;
  try {
    // Opened() stays false until this returns. CloseEngine also runs after a partial open, so an
    // override has to cope with steps that were not reached.
    OpenEngine();
  } catch (...) {
    // The open's error is the one to report.
    Quietly([&] { CloseEngine(); });
    throw;
  }
  FOpened = true;
}

void TCVNEngineManager::Close() {
  if (!Opened()) return;
  // Cleared first, so a later Close, such as the destructor's, does not repeat a CloseEngine that
  // raised.
  FOpened = false;
  CloseEngine();
}

void TCVNEngineManager::OpenEngine() {
  FMemoryDatabaseFileManager->Initialize();
  FMemoryFileManager->Initialize();
  FOSFileManager->Initialize();
  FResultFileManager->Initialize();
  if (FSettings->BufferedFileIO()) FBufferedOSFileManager->Initialize();
  const std::u16string& tempPath = FSettings->TempTablesPath();
  FTempFolder = std::make_unique<TCVNTempFolder>(tempPath.empty() ? Environment().TempDirectory() : tempPath);
  // A maximum set while the engine was closed takes effect now.
  FLoggedStatements->SetMaxCount(FSettings->MaxLoggedStatements());
}

// Session destructors run while the managers are still in service. The temporary folder goes last,
// after the result files that may lie in it. BufferedFileIO must answer as it did at opening, or
// the buffered manager's Initialize and Reset would not pair up.
void TCVNEngineManager::CloseEngine() {
  FreeSessionManagers();
  if (FSettings->BufferedFileIO()) FBufferedOSFileManager->Reset();
  FOSFileManager->Reset();
  FResultFileManager->Reset();
  FMemoryFileManager->Reset();
  FMemoryDatabaseFileManager->Reset();
  FTempFolder.reset();
}

TCVNFileManager& TCVNEngineManager::GetConfigFileManager(bool inMemory) {
  if (inMemory) return *FMemoryFileManager;
  return FSettings->BufferedFileIO() ? *FBufferedOSFileManager : *FOSFileManager;
}

TCVNFileManager& TCVNEngineManager::GetFileManagerForDatabase(const TCVNDatabaseContainer& database) {
  if (database.InMemory()) return *FMemoryDatabaseFileManager;
  const TCVNString name = database.GetName();
  // These two names, in any letter case, live in memory even when the database is not marked as
  // in-memory.
  if (SameTextIgnoreCase(name, u"Configuration") || SameTextIgnoreCase(name, u"__Cursor__Cache"))
    return *FMemoryFileManager;
  return GetConfigFileManager(false);
}

TCVNFileManager& TCVNEngineManager::GetFileManagerForStore(const TCVNStore& /*store*/) {
  // Stores bypass the block caches even when buffered file I/O is on.
  return *FOSFileManager;
}

void TCVNEngineManager::GetAllBufferedFileIOStatistics(TCVNIOStatisticsArray& statistics) {
  GetConfigFileManager(false).GetAllFileIOStatistics(statistics);
}

void TCVNEngineManager::GetBufferedFileIOStatistics(std::u16string_view mask, TCVNIOStatistics& statistics) {
  GetConfigFileManager(false).GetFileIOStatistics(mask, statistics);
}

// ---- Session table -------------------------------------------------------------------

void TCVNEngineManager::AddSessionManager(TCVNEngineSessionManager& session, bool acquireLock) {
  TCVNWriteLockScope lock(FEngineLock);
  FSessionManagers->AddObject(&session, acquireLock);
}

bool TCVNEngineManager::RemoveSessionManager(TCVNEngineSessionManager& session, bool releaseLock) {
  TCVNWriteLockScope lock(FEngineLock);
  return FSessionManagers->RemoveObject(&session, releaseLock);
}

void TCVNEngineManager::LockSessionManager(const TCVNEngineSessionManager& session, uint32_t waitTimeout) {
  // The engine lock is not taken here, so waiting for one session's entry does not hold it against
  // other threads.
  if (!FSessionManagers->LockObject(&session, waitTimeout)) SessionManagerLockError(session.Handle());
}

bool TCVNEngineManager::TryLockSessionManager(const TCVNEngineSessionManager& session, uint32_t waitTimeout) {
  return FSessionManagers->LockObject(&session, waitTimeout);
}

void TCVNEngineManager::UnlockSessionManager(const TCVNEngineSessionManager& session) {
  FSessionManagers->UnlockObject(&session);
}

bool TCVNEngineManager::SessionManagerExists(int32_t handle) {
  TCVNReadLockScope lock(FEngineLock);
  return FSessionManagers->ObjectExists(handle);
}

// Counts every entry, including sessions that walks pass over.
int32_t TCVNEngineManager::SessionCount() {
  TCVNReadLockScope lock(FEngineLock);
  int32_t count = 0;
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (FSessionManagers->NextObject(handle, object)) ++count;
  return count;
}

void TCVNEngineManager::SessionManagerLockError(int32_t handle) const {
  throw ECVNException(TCVNErrorTemplate::LockSessionManager, {IntToStr16(handle)});
}

namespace {

// Whether two unique session IDs are the same, letter case ignored, in a
// time that does not tell how much of a guess was right.
bool SameUniqueID(std::u16string_view given, std::u16string_view own) {
  if (given.size() != own.size()) return false;
  // Collects the differing bits of all positions without stopping early: 'a' against 'A' adds 0
  // after upper-casing, while 'A' against 'C' adds 0x41 ^ 0x43 = 2, which later matches cannot
  // clear.
  char16_t difference = 0;
  for (size_t index = 0; index < given.size(); ++index)
    difference |= static_cast<char16_t>(UpperCharByTable(given[index]) ^ UpperCharByTable(own[index]));
  return difference == 0;
}

// Whether the caller is the session's own: by its unique ID when given, else
// by process name, session name and thread when a process name is given.
bool SameCaller(const TCVNEngineSessionManager& session, int32_t threadID, std::u16string_view name,
                std::u16string_view processName, std::u16string_view uniqueID) {
  // A given unique ID decides alone; a mismatch does not fall back to the names.
  if (!uniqueID.empty()) return SameUniqueID(uniqueID, session.UniqueID());
  if (!processName.empty())
    return SameTextIgnoreCase(processName, session.ProcessName()) &&
           SameTextIgnoreCase(name, session.Name()) && threadID == session.GetThreadID();
  // With neither a unique ID nor a process name there is nothing to compare, and the handle alone
  // is enough.
  return true;
}

}  // namespace

bool TCVNEngineManager::FindSessionManager(int32_t handle, TCVNEngineSessionManager*& sessionManager,
                                           int32_t threadID, std::u16string_view name,
                                           std::u16string_view processName, std::u16string_view uniqueID,
                                           bool cancelBusy, uint32_t waitTimeout, bool lock) {
  sessionManager = nullptr;
  const TClock::time_point start = TClock::now();
  for (;;) {
    {
      // Looked up afresh in each round, since the session may have been freed during the pause.
      TCVNReadLockScope engineLock(FEngineLock);
      auto* session = static_cast<TCVNEngineSessionManager*>(FSessionManagers->FindObject(handle));
      if (session == nullptr) return false;
      // Without lock the caller's identity is not checked, and nothing here keeps the session
      // alive after the return.
      if (!lock) {
        sessionManager = session;
        return true;
      }
      if (FSessionManagers->LockObject(session, 0)) {
        // A caller that does not match gets the same false as an unknown handle, with the entry
        // lock given back.
        if (!SameCaller(*session, threadID, name, processName, uniqueID)) {
          FSessionManagers->UnlockObject(session);
          return false;
        }
        sessionManager = session;
        return true;
      }
      // Only the session's own caller may cancel its work.
      if (cancelBusy && SameCaller(*session, threadID, name, processName, uniqueID))
        session->CancelProgress();
    }
    // Never wait for a busy session inside the engine lock.
    if (TimedOut(start, waitTimeout)) SessionManagerLockError(handle);
    PauseForBusySession();
  }
}

bool TCVNEngineManager::NextSessionManager(int32_t& handle, TCVNEngineSessionManager*& sessionManager,
                                           uint32_t waitTimeout, bool lock, int32_t excludeHandle) {
  sessionManager = nullptr;
  const TClock::time_point start = TClock::now();
  for (;;) {
    // The caller's handle moves only when a session is passed over or returned. If handle is 3 and
    // session 5 is busy, the retry starts from 3 again, and finds the following session should 5
    // be gone by then.
    int32_t next = handle;
    TCVNHandleObject* object = nullptr;
    if (!FSessionManagers->NextObject(next, object)) return false;
    auto* session = static_cast<TCVNEngineSessionManager*>(object);
    // Tested before the entry lock is tried, because such a session may be only partly built or
    // already being torn down.
    if (session == nullptr || !session->InWalks()) {
      handle = next;
      continue;
    }
    // The excluded session comes back without being locked here, so the caller owes no unlock for
    // it.
    if (!lock || next == excludeHandle || FSessionManagers->LockObject(session, 0)) {
      handle = next;
      sessionManager = session;
      return true;
    }
    // Busy: the walk leaves the engine lock while it waits, then looks again.
    if (TimedOut(start, waitTimeout)) SessionManagerLockError(next);
    // Sessions may be added or removed in this gap, so what the caller learned about the table
    // earlier may no longer hold. The read lock is held again on every way out, the error
    // included, and the caller must still end the walk.
    FEngineLock.LeaveRead();
    PauseForBusySession();
    FEngineLock.EnterRead(CVNInfinite);
  }
}

void TCVNEngineManager::FreeSessionManagers() {
  std::vector<TCVNEngineSessionManager*> sessions;
  {
    TCVNWriteLockScope lock(FEngineLock);
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    // The walk continues from the handle number, so removing the current entry does not disturb
    // it.
    while (FSessionManagers->NextObject(handle, object)) {
      sessions.push_back(static_cast<TCVNEngineSessionManager*>(object));
      FSessionManagers->RemoveObject(object, true);
    }
  }
  // Out of the table first: a freed session's own removal finds nothing. A
  // session that another one owns goes with its owner.
  std::erase_if(sessions, [](TCVNEngineSessionManager* session) { return session->FreedByOwner(); });
  // Owned sessions were filtered out before the first delete, as freeing an owner may free them
  // too. The deletes run outside the engine lock because each destructor takes its write lock
  // again.
  for (TCVNEngineSessionManager* session : sessions) delete session;
}

// ---- Time stamps ---------------------------------------------------------------------

int64_t TCVNEngineManager::GetNextTimeStamp() {
  const int64_t now = Clock().Now(false);
  TCVNSectionLock lock(FTimeStampSection);
  // With a last stamp of 1000 and a clock at 1005 this gives 1005, then 1006 if the clock stands
  // still, and 1007 even if it is set back to 900. The same rule settles two threads that read the
  // clock in one order and arrive here in the other.
  FTimeStamp = now > FTimeStamp ? now : FTimeStamp + 1;
  return FTimeStamp;
}

void TCVNEngineManager::SetTimeStamp(int64_t value) {
  TCVNSectionLock lock(FTimeStampSection);
  // Lowering the stamp could make GetNextTimeStamp hand out a value twice, so an earlier one is
  // ignored.
  if (value > FTimeStamp) FTimeStamp = value;
}

}  // namespace cvn
