/*
 * Lets a local session work with stores held by a remote server. CreateStoreManager picks a mixed
 * manager for such a store; its Open takes the local store lock, then connects, logs in and opens
 * the remote store. The file calls go to the remote manager that OpenRemote sets and CloseRemote
 * clears, and FUseCount decides which Close tears the connection down.
 */
#include "engine/net/mixed/cvnmixedsession.h"

#include <cstdio>

#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/local/engine/cvnenginemgr.h"

namespace cvn {

namespace {

constexpr int32_t kRemoteStoreType = 2;

}  // namespace

std::u16string EngineProcessName() {
  return TCVNEnvironment::ComputerName() + u":" + IntToStr16(TCVNEnvironment::ProcessID());
}

// ---- Mixed store ----------------------------------------------------------------------

TCVNMixedStoreManager::TCVNMixedStoreManager(TCVNStore& store, TCVNLocalSessionManager& session,
                                             const TCVNRemoteSessionFactory& factory)
    : FStore(store), FSession(session), FLocal(store, session) {
  // An empty factory leaves no remote session: OpenRemote then raises the store error and
  // CloseRemote has nothing to do.
  if (factory) FRemoteSession = factory(session.EngineManager());
}

TCVNMixedStoreManager::~TCVNMixedStoreManager() {
  // An exception leaving a destructor would end the process, so a std::exception is printed
  // instead.
  try {
    Close(true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Store: error while closing: %s\n", error.what());
  }
}

TCVNRemoteSessionSettings TCVNMixedStoreManager::RemoteSettings() const {
  const TCVNEngineManagerSettings& settings = FSession.Settings();
  TCVNRemoteSessionSettings remote;
  remote.KeepTablesOpen = FSession.KeepTablesOpen();
  // The qualified calls take TCVNSessionManager's own version of each setting, not one a derived
  // class puts in its place.
  remote.RowLockProtocol = FSession.TCVNSessionManager::RowLockProtocol();
  remote.RowLockRetries = FSession.TCVNSessionManager::RowLockRetries();
  remote.RowLockWait = FSession.TCVNSessionManager::RowLockWait();
  remote.DetectRowChanges = FSession.TCVNSessionManager::DetectRowChanges();
  remote.FlushWrites = FSession.TCVNSessionManager::FlushWrites();
  remote.ProgressInterval = FSession.ProgressInterval();
  remote.CharacterSet = settings.CharacterSet();
  remote.Compression = FStore.Compression();
  // A signature set on the store wins over the engine's; the password below follows the same rule.
  remote.Signature = FStore.Signature().empty() ? settings.Signature() : std::u16string(FStore.Signature());
  remote.Encrypted = FStore.Encrypted();
  remote.EncryptionPassword = FStore.EncryptionPassword().empty()
                                  ? settings.CommsEncryptionPassword()
                                  : std::u16string(FStore.EncryptionPassword());
  remote.HostName = FStore.HostName();
  remote.Address = FStore.Address();
  remote.Port = FStore.Port();
  remote.Service = FStore.Service();
  remote.Timeout = FStore.Timeout();
  remote.Ping = FStore.Ping();
  remote.PingInterval = FStore.PingInterval();
  return remote;
}

void TCVNMixedStoreManager::OpenRemote(int32_t storeLockType) {
  if (FRemoteSession == nullptr)
    FSession.RaiseStoreError(FStore.NameField(), u"Remote stores cannot be reached from this engine");
  // The guards undo in reverse order: a failed Login runs only Close, a failed OpenStore runs
  // Logout and then Close. Both are dismissed on success, when CloseRemote takes over the undoing.
  TCVNRemoteStoreSession& remote = *FRemoteSession;
  // The connect's error is the one to report, not the undoing steps'.
  TCVNFinally close([&remote] { remote.Close(); });
  remote.TakeSettings(RemoteSettings());
  remote.Open(EngineProcessName(), FSession.Name(), FSession.Description());
  remote.Login(FStore.UserName(), FStore.Password());
  TCVNFinally logout([&remote] { remote.Logout(); });
  FRemoteStoreManager = &remote.OpenStore(FStore.RemoteStore(), storeLockType);
  logout.Dismiss();
  close.Dismiss();
}

void TCVNMixedStoreManager::CloseRemote() {
  if (FRemoteSession == nullptr) return;
  TCVNRemoteStoreSession& remote = *FRemoteSession;
  // Every step runs; the first failure travels once all have.
  std::exception_ptr failure;
  if (FRemoteStoreManager != nullptr) {
    TCVNStoreManager& store = *FRemoteStoreManager;
    // Cleared before the call, so a CloseStore that throws leaves no pointer for a later call to
    // use.
    FRemoteStoreManager = nullptr;
    try {
      remote.CloseStore(store);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    remote.Logout();
  } catch (...) {
    // When CloseStore and Logout both fail, the error of CloseStore is kept.
    if (!failure) failure = std::current_exception();
  }
  try {
    remote.Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TCVNMixedStoreManager::Open(int32_t storeLockType) {
  const auto lockType = static_cast<TCVNLockType>(storeLockType);
  // The local lock comes first, so a refused lock costs no remote connection. A store already
  // opened skips the connect and only counts one more use; the count rises after everything
  // succeeded, so a failed Open adds none.
  FLocal.LockStore(lockType);
  try {
    if (!Opened()) {
      OpenRemote(storeLockType);
      TCVNStoreManager::Open(storeLockType);
    }
  } catch (...) {
    FLocal.UnlockStore(lockType);
    throw;
  }
  ++FUseCount;
}

void TCVNMixedStoreManager::Close(bool forceClose) {
  // FClosing turns away a Close that is called again while the teardown below is running.
  if (FClosing || !Opened()) return;
  FClosing = true;
  const TCVNFinally closingEnd([this] { FClosing = false; });
  if (FUseCount > 0) --FUseCount;
  // After two Opens, the first Close(false) lowers the count to 1 and returns, and the second
  // reaches 0 and tears down. A forced Close tears down at any count.
  if (!forceClose && FUseCount > 0) return;
  FUseCount = 0;
  std::exception_ptr failure;
  try {
    CloseRemote();
  } catch (...) {
    // Held back rather than thrown, so that a lost connection does not keep the local lock from
    // being released below.
    failure = std::current_exception();
  }
  TCVNStoreManager::Close(forceClose);
  try {
    // Close is not told which lock Open took, so the type is derived from the store's lock state.
    FLocal.UnlockStore(FStore.LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (!failure) return;
  try {
    // Rethrown here only to get at the type: an ECVNException is logged before it travels on, and
    // any other exception reaches the caller unlogged.
    std::rethrow_exception(failure);
  } catch (const ECVNException& error) {
    FSession.LogException(error, fcCloseStore);
    throw;
  }
}

TCVNStoreManager& TCVNMixedStoreManager::Remote() {
  // The file methods fetch the remote manager through here, so one called before Open or after
  // Close meets this check first.
  if (FRemoteStoreManager == nullptr) FLocal.NotOpenError(u"The store is not open");
  return *FRemoteStoreManager;
}

void TCVNMixedStoreManager::RefreshFiles(std::u16string_view filesToList) {
  TCVNStoreManager& remote = Remote();
  remote.RefreshFiles(filesToList);
  // The remote manager fills its own list; the copy makes the result visible through this object's
  // FilesList.
  FilesList().Assign(remote.FilesList());
}

int64_t TCVNMixedStoreManager::BeginReadFile(std::u16string_view fileToRead) {
  // Nothing about the transfer is kept here: the Begin, Read or Write, Cancel and End calls all
  // rely on the remote manager's state.
  return Remote().BeginReadFile(fileToRead);
}

int32_t TCVNMixedStoreManager::ReadFile(TCVNStream& destStream, int32_t bytesToRead) {
  return Remote().ReadFile(destStream, bytesToRead);
}

void TCVNMixedStoreManager::CancelReadFile() { Remote().CancelReadFile(); }

void TCVNMixedStoreManager::EndReadFile() { Remote().EndReadFile(); }

void TCVNMixedStoreManager::BeginWriteFile(std::u16string_view fileToWrite) {
  Remote().BeginWriteFile(fileToWrite);
}

int32_t TCVNMixedStoreManager::WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) {
  return Remote().WriteFile(sourceStream, bytesToWrite);
}

void TCVNMixedStoreManager::CancelWriteFile() { Remote().CancelWriteFile(); }

void TCVNMixedStoreManager::EndWriteFile() { Remote().EndWriteFile(); }

void TCVNMixedStoreManager::CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) {
  Remote().CopyFile(fileToCopy, newFileName);
}

void TCVNMixedStoreManager::RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) {
  Remote().RenameFile(fileToRename, newFileName);
}

void TCVNMixedStoreManager::DeleteFile(std::u16string_view fileToDelete) {
  Remote().DeleteFile(fileToDelete);
}

// ---- Mixed session ---------------------------------------------------------------------

TCVNMixedSessionManager::TCVNMixedSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock,
                                                 bool createConfigInformation,
                                                 TCVNSessionDatabaseDriver& databases)
    : TCVNMixedSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                              createConfigInformation, databases) {
  // Called once the delegated constructor has built the whole object. The tagged constructor
  // leaves it out, so a subclass that uses that one has to call it itself, while the destructor
  // calls LeaveWalks for both.
  EnterWalks();
}

TCVNMixedSessionManager::TCVNMixedSessionManager(TCVNSubclassConstruction,
                                                 TCVNEngineManager& engineManagerToUse, bool acquireLock,
                                                 bool createConfigInformation,
                                                 TCVNSessionDatabaseDriver& databases)
    : TCVNLocalSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                              createConfigInformation, databases),
      FServerEngine(engineManagerToUse.ServerEngine()) {}

TCVNMixedSessionManager::~TCVNMixedSessionManager() { LeaveWalks(); }

std::unique_ptr<TCVNStoreManager> TCVNMixedSessionManager::CreateStoreManager(TCVNStore& store) {
  // The new manager calls the factory in its constructor, so FRemoteSessionFactory has to be set
  // before this point; setting it later does not reach a manager already created.
  if (store.StoreType() == kRemoteStoreType)
    return std::make_unique<TCVNMixedStoreManager>(store, *this, FRemoteSessionFactory);
  return TCVNLocalSessionManager::CreateStoreManager(store);
}

}  // namespace cvn
