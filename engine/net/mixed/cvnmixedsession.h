#pragma once
// TCVNMixedSessionManager: the local session the engine makes for every
// session of its own process. It differs from the plain local session only
// in its stores: a store of the remote kind (StoreType 2) is a store on
// another server, reached through a remote session (TCVNMixedStoreManager).
//
// The remote session belongs to the client side of the protocol. A mixed
// store reaches it through TCVNRemoteStoreSession, made by the factory the
// session is given; without one, opening a remote store fails with 1306.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

// What a remote session takes over before it connects: the local session's
// settings, then the connection of the store definition.
struct TCVNRemoteSessionSettings {
  bool KeepTablesOpen = false;
  int32_t RowLockProtocol = rpPessimistic;
  int32_t RowLockRetries = 0;
  int32_t RowLockWait = 0;
  bool DetectRowChanges = false;
  bool FlushWrites = false;
  uint32_t ProgressInterval = 0;
  int32_t CharacterSet = 0;
  int32_t Compression = 0;
  std::u16string Signature;
  bool Encrypted = false;
  std::u16string EncryptionPassword;
  std::u16string HostName;
  std::u16string Address;
  int32_t Port = 0;
  std::u16string Service;
  int32_t Timeout = 0;
  bool Ping = false;
  int32_t PingInterval = 0;
};

// What a mixed store needs of a remote session. Used by the mixed store's
// session thread only.
class TCVNRemoteStoreSession {
 public:
  virtual ~TCVNRemoteStoreSession() = default;
  virtual void TakeSettings(const TCVNRemoteSessionSettings& settings) = 0;
  // Connects and opens the session on the server.
  virtual void Open(std::u16string_view processName, std::u16string_view sessionName,
                    std::u16string_view sessionDescription) = 0;
  virtual void Login(std::u16string_view userName, std::u16string_view password) = 0;
  // The server's store, open with that lock type; owned by the remote session.
  virtual TCVNStoreManager& OpenStore(std::u16string_view storeName, int32_t storeLockType) = 0;
  virtual void CloseStore(TCVNStoreManager& storeManager) = 0;
  virtual void Logout() = 0;
  virtual void Close() = 0;
};

// Makes the remote session of a mixed store, on the engine of the store's session.
using TCVNRemoteSessionFactory = std::function<std::unique_ptr<TCVNRemoteStoreSession>(TCVNEngineManager&)>;

// A store of the remote kind: the store lock is taken in this
// configuration's lock file as for a local store, and every file operation
// goes to the store on the server. Open and Close count uses as the local
// store manager does; the first open connects, logs in and opens the
// server's store, the last close closes all three. Used by its session's thread.
class TCVNMixedStoreManager : public TCVNStoreManager {
 public:
  // Store and Session are borrowed; the remote session is made here when a
  // factory is given.
  TCVNMixedStoreManager(TCVNStore& store, TCVNLocalSessionManager& session,
                        const TCVNRemoteSessionFactory& factory);
  // Closes with force; an error there is dropped.
  ~TCVNMixedStoreManager() override;

  TCVNStore& Store() const noexcept { return FStore; }
  TCVNRemoteStoreSession* RemoteSession() const noexcept { return FRemoteSession.get(); }
  // The server's open store; null while closed.
  TCVNStoreManager* RemoteStoreManager() const noexcept { return FRemoteStoreManager; }
  int32_t UseCount() const noexcept { return FUseCount; }
  // What the remote session takes over (the store's signature and password,
  // else the session's engine signature and comms password).
  TCVNRemoteSessionSettings RemoteSettings() const;

  // On failure the store lock is released and nothing stays open.
  void Open(int32_t storeLockType) override;
  void Close(bool forceClose) override;
  // Forwards, then copies the server's list.
  void RefreshFiles(std::u16string_view filesToList) override;
  int64_t BeginReadFile(std::u16string_view fileToRead) override;
  int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(std::u16string_view fileToWrite) override;
  int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) override;
  void RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) override;
  void DeleteFile(std::u16string_view fileToDelete) override;

 private:
  // The open and close hooks: connect, log in and open the server's store;
  // close it, log out and disconnect.
  void OpenRemote(int32_t storeLockType);
  void CloseRemote();
  TCVNStoreManager& Remote();

  TCVNStore& FStore;
  TCVNLocalSessionManager& FSession;
  TCVNLocalStoreManager FLocal;  // the store lock in the configuration's lock file
  std::unique_ptr<TCVNRemoteStoreSession> FRemoteSession;
  TCVNStoreManager* FRemoteStoreManager = nullptr;  // owned by the remote session
  int32_t FUseCount = 0;
  bool FClosing = false;
};

// The local session of every session of this process (see the file comment).
class TCVNMixedSessionManager : public TCVNLocalSessionManager {
 public:
  TCVNMixedSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock,
                          bool createConfigInformation, TCVNSessionDatabaseDriver& databases);
  ~TCVNMixedSessionManager() override;

  const TCVNRemoteSessionFactory& RemoteSessionFactory() const noexcept { return FRemoteSessionFactory; }
  void SetRemoteSessionFactory(TCVNRemoteSessionFactory value) { FRemoteSessionFactory = std::move(value); }

  // A mixed store manager for a remote store, else the local one.
  std::unique_ptr<TCVNStoreManager> CreateStoreManager(TCVNStore& store) override;
  // Walks of a server engine's session table leave the process's own
  // sessions out; a local engine's walks visit them.
  bool InSessionManagerLoop() const override { return !FServerEngine; }

 protected:
  // A subclass's base: the session stays out of walks (see
  // TCVNEngineSessionManager).
  TCVNMixedSessionManager(TCVNSubclassConstruction, TCVNEngineManager& engineManagerToUse, bool acquireLock,
                          bool createConfigInformation, TCVNSessionDatabaseDriver& databases);

 private:
  TCVNRemoteSessionFactory FRemoteSessionFactory;
  bool FServerEngine = false;
};

// "<computer name>:<process ID>", the process name of the sessions the
// engine opens for itself.
std::u16string EngineProcessName();

}  // namespace cvn
