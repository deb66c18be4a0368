#pragma once
// TCVNEngineManager: the engine of one process. It owns the engine settings,
// the four file managers through which every engine file is reached (memory
// databases, memory files, operating-system files, buffered operating-system
// files), the table of open sessions with one exclusive lock per session, the
// engine time stamp that orders published updates, and the list of logged
// slow statements.
//
// TCVNEngineSessionManager is the base of every session that lives in an
// engine: the session manager interface of a client, entered into the session
// table when made and taken out when freed, with the table's entry lock as the
// session's lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnhandles.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/local/engine/cvnloginthrottle.h"
#include "engine/local/engine/cvntempfolder.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/files/cvniostats.h"

namespace cvn {

class TCVNDatabaseContainer;
class TCVNStore;
class TCVNEngineManager;

inline constexpr int32_t CVN_ENGINE_VERSION = 23100;  // 2.31
inline constexpr int32_t CVN_ENGINE_BUILD = 12;
inline constexpr int32_t CVN_ENGINE_CATALOG_VERSION = 20500;  // 2.05
inline constexpr int32_t CVN_MAX_SESSION_HANDLES = 4098;

// Passed by a subclass's constructor to its base's: the base then leaves the
// session out of the session table's walks, for the subclass's constructor
// to let it in when it ends.
struct TCVNSubclassConstruction {};

// A session in an engine's session table. Made and freed by one thread; the
// engine and other threads reach it through the table under its entry lock.
//
// Walks of the table run on other threads and look at every session in it,
// so they must not reach a session while its type is still being built or
// already being torn down: the session enters the table in the base
// constructor but takes part in walks (InWalks) only from the end of its
// most-derived constructor (EnterWalks) to the start of its destructor
// (LeaveWalks). A subclass that can be made calls EnterWalks last in its
// public constructor, which passes TCVNSubclassConstruction to its base's,
// and LeaveWalks first in its destructor.
class TCVNEngineSessionManager : public TCVNSessionManager {
 public:
  // Enters the session table, its entry locked when AcquireLock, out of
  // walks. Raises the table's error when it is full.
  TCVNEngineSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock);
  // Leaves the table (releasing the entry lock when ReleaseLockOnFree).
  ~TCVNEngineSessionManager() override;
  TCVNEngineSessionManager(const TCVNEngineSessionManager&) = delete;
  TCVNEngineSessionManager& operator=(const TCVNEngineSessionManager&) = delete;

  TCVNEngineManager& EngineManager() const noexcept { return FEngineManager; }
  bool ReleaseLockOnFree() const noexcept { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool value) noexcept { FReleaseLockOnFree = value; }

  // The client's thread; 0 in the base.
  virtual int32_t GetThreadID() const { return 0; }
  // Whether walks of the session table visit the session once it is made;
  // false in the base.
  virtual bool InSessionManagerLoop() const { return false; }
  // Whether walks visit the session now: made, not being freed, and
  // InSessionManagerLoop. Read by walks under the engine lock.
  bool InWalks() const noexcept { return FInWalks.load(std::memory_order_acquire); }
  // Whether another session owns and frees this one (the engine's close
  // then leaves it to its owner); false in the base.
  virtual bool FreedByOwner() const { return false; }

  // The session's entry lock (error 506 on time-out for Lock).
  void Lock(uint32_t waitTimeout) override;
  bool TryLock(uint32_t waitTimeout) override;
  void Unlock() override;

 protected:
  // The session takes part in walks from now when InSessionManagerLoop.
  // Requires: the most-derived constructor's last step.
  void EnterWalks();
  // Walks pass over the session from now; a walk that has it still is
  // waited for. Nothing when not in walks.
  // Requires: the destructor's first step; not inside a walk.
  void LeaveWalks() noexcept;

 private:
  TCVNEngineManager& FEngineManager;
  bool FReleaseLockOnFree = false;
  // Set and cleared under the engine's write lock by the thread that makes
  // or frees the session.
  std::atomic<bool> FInWalks{false};
};

// The engine. Threads may share it: the session table is guarded by the
// engine lock (read for look-ups and walks, write for adding and removing),
// time stamps by their own section, the logged statements by their own lock.
// Settings change only while the engine is closed.
class TCVNEngineManager : public TCVNBaseObject {
 public:
  TCVNEngineManager();
  // Closes, then frees what it owns.
  ~TCVNEngineManager() override;
  TCVNEngineManager(const TCVNEngineManager&) = delete;
  TCVNEngineManager& operator=(const TCVNEngineManager&) = delete;

  // Makes the file managers; a subclass calls it at the end of its own
  // constructor to put in its own (the base constructor makes the base's).
  void CreateFileManagers();

  bool Opened() const noexcept { return FOpened.load(); }
  int64_t Version() const noexcept { return CVN_ENGINE_VERSION; }
  int32_t BuildNumber() const noexcept { return CVN_ENGINE_BUILD; }
  int64_t CatalogVersion() const noexcept { return CVN_ENGINE_CATALOG_VERSION; }
  TCVNEngineManagerSettings& Settings() noexcept { return *FSettings; }
  const TCVNEngineManagerSettings& Settings() const noexcept { return *FSettings; }
  TCVNLoggedStatements& LoggedStatements() noexcept { return *FLoggedStatements; }
  // The failed logins of every session of the engine, by user name.
  TCVNLoginThrottle& LoginThrottle() noexcept { return FLoginThrottle; }
  // The engine process's private folder for temporary files (0700, made
  // under the settings' TempTablesPath when the engine opens and removed
  // when it closes); empty while the engine is closed.
  std::u16string TempFolder() const { return FTempFolder ? FTempFolder->Path() : std::u16string(); }
  TCVNFileManager& MemoryDatabaseFileManager() noexcept { return *FMemoryDatabaseFileManager; }
  TCVNFileManager& MemoryFileManager() noexcept { return *FMemoryFileManager; }
  TCVNFileManager& OSFileManager() noexcept { return *FOSFileManager; }
  TCVNFileManager& BufferedOSFileManager() noexcept { return *FBufferedOSFileManager; }
  // The files of the query result tables: each starts in memory and moves to
  // disk (the private temporary folder) once it passes ResultFileMemorySize
  // bytes, so that a small result costs no file on disk.
  TCVNFileManager& ResultFileManager() noexcept { return *FResultFileManager; }
  // The most bytes one result table file keeps in memory (the result table's
  // row buffer size).
  static constexpr int64_t ResultFileMemorySize = 1048576;

  // Nothing when open. A failing OpenEngine runs CloseEngine and raises again;
  // the engine stays closed.
  void Open();
  // Nothing when closed; closed afterwards even when CloseEngine raises.
  void Close();

  TCVNFileManager& GetConfigFileManager(bool inMemory);
  TCVNFileManager& GetFileManagerForDatabase(const TCVNDatabaseContainer& database);
  TCVNFileManager& GetFileManagerForStore(const TCVNStore& store);
  void GetAllBufferedFileIOStatistics(TCVNIOStatisticsArray& statistics);
  void GetBufferedFileIOStatistics(std::u16string_view mask, TCVNIOStatistics& statistics);

  // Whether this is a server engine, whose session table also holds the
  // sessions it serves to clients (the server engine manager answers true).
  virtual bool ServerEngine() const { return false; }

  // ---- Session table -------------------------------------------------------------
  void AddSessionManager(TCVNEngineSessionManager& session, bool acquireLock);
  bool RemoveSessionManager(TCVNEngineSessionManager& session, bool releaseLock);
  // Takes the session's entry lock within WaitTimeout ms; 506 on time-out.
  void LockSessionManager(const TCVNEngineSessionManager& session, uint32_t waitTimeout);
  bool TryLockSessionManager(const TCVNEngineSessionManager& session, uint32_t waitTimeout);
  void UnlockSessionManager(const TCVNEngineSessionManager& session);
  bool SessionManagerExists(int32_t handle);
  // The session of Handle (nullptr and false when there is none). With Lock
  // the session comes back locked, and only when the caller is the session's
  // own (its UniqueID, or else its ProcessName, Name and ThreadID, when
  // given); a busy session is retried until WaitTimeout ms (506), and asked
  // to cancel its work first when CancelBusy.
  bool FindSessionManager(int32_t handle, TCVNEngineSessionManager*& sessionManager, int32_t threadID,
                          std::u16string_view name, std::u16string_view processName,
                          std::u16string_view uniqueID, bool cancelBusy, uint32_t waitTimeout, bool lock);
  // A walk: BeginSessionManagerLoop, NextSessionManager until false,
  // EndSessionManagerLoop. Next gives the next session after Handle that
  // takes part in walks, locked when Lock (unless it is ExcludeHandle, the
  // caller's own); the caller unlocks it. A busy session is retried, with the
  // engine lock left while waiting, until WaitTimeout ms from the call (506).
  void BeginSessionManagerLoop() { FEngineLock.EnterRead(CVNInfinite); }
  bool NextSessionManager(int32_t& handle, TCVNEngineSessionManager*& sessionManager, uint32_t waitTimeout,
                          bool lock, int32_t excludeHandle);
  void EndSessionManagerLoop() { FEngineLock.LeaveRead(); }
  // Frees every session still in the table.
  void FreeSessionManagers();
  int32_t SessionCount();
  // 506 "Cannot lock the session manager (ID: <handle>)".
  [[noreturn]] virtual void SessionManagerLockError(int32_t handle) const;
  void BeginEngineRead() { FEngineLock.EnterRead(CVNInfinite); }
  void EndEngineRead() { FEngineLock.LeaveRead(); }
  void BeginEngineWrite() { FEngineLock.EnterWrite(CVNInfinite); }
  void EndEngineWrite() { FEngineLock.LeaveWrite(); }

  // ---- Time stamps ---------------------------------------------------------------
  // The current local time, or one more than the last time stamp when the
  // clock has not moved past it: strictly increasing within the engine.
  int64_t GetNextTimeStamp();
  // Raises the last time stamp to Value when Value is later.
  void SetTimeStamp(int64_t value);

  // ---- Jobs (run by the server engine) -------------------------------------------
  virtual void EnableJob(std::u16string_view /*jobName*/) {}
  virtual void EnableJobs() {}
  virtual void DisableJob(std::u16string_view /*jobName*/) {}
  virtual void DisableJobs() {}
  virtual bool JobEnabled(std::u16string_view /*jobName*/) { return false; }

 protected:
  virtual std::unique_ptr<TCVNFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TCVNFileManager> CreateBufferedOSFileManager();
  virtual void OpenEngine();
  virtual void CloseEngine();

 private:
  std::atomic<bool> FOpened{false};
  std::unique_ptr<TCVNEngineManagerSettings> FSettings;
  std::unique_ptr<TCVNFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TCVNFileManager> FMemoryFileManager;
  std::unique_ptr<TCVNFileManager> FOSFileManager;
  std::unique_ptr<TCVNFileManager> FBufferedOSFileManager;
  std::unique_ptr<TCVNFileManager> FResultFileManager;
  TCVNReadWriteLock FEngineLock;
  std::unique_ptr<TCVNHandleObjects> FSessionManagers;
  TCVNCriticalSection FTimeStampSection;
  int64_t FTimeStamp = 0;
  std::unique_ptr<TCVNLoggedStatements> FLoggedStatements;
  TCVNLoginThrottle FLoginThrottle;
  std::unique_ptr<TCVNTempFolder> FTempFolder;
};

}  // namespace cvn
