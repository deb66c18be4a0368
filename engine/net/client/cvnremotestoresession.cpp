/*
 * Wraps one owned remote session behind the interface a mixed store uses, passing each call
 * straight on to it. Settings must come first, as they are refused once the session is connected;
 * Open and Login follow, then stores are opened and closed. No store is tracked here: the
 * references handed out point to proxies that the remote session owns.
 */
#include "engine/net/client/cvnremotestoresession.h"

#include <stdexcept>

namespace cvn {

TCVNRemoteStoreSessionManager::TCVNRemoteStoreSessionManager(TCVNEngineManager& engineManagerToUse)
    : FSession(std::make_unique<TCVNRemoteSessionManager>(engineManagerToUse, false)) {}

TCVNRemoteStoreSessionManager::~TCVNRemoteStoreSessionManager() {
  // An exception leaving a destructor would end the process, so whatever Close throws stops here.
  try {
    FSession->Close();
  } catch (...) {
  }
}

void TCVNRemoteStoreSessionManager::TakeSettings(const TCVNRemoteSessionSettings& settings) {
  // Checked before the first setter, so a refused call leaves every setting as it was.
  if (FSession->Connected()) throw std::logic_error("remote store session: settings taken while connected");
  TCVNRemoteSessionManager& session = *FSession;
  session.SetKeepTablesOpen(settings.KeepTablesOpen);
  session.SetRowLockProtocol(settings.RowLockProtocol);
  session.SetRowLockRetries(settings.RowLockRetries);
  session.SetRowLockWait(settings.RowLockWait);
  session.SetDetectRowChanges(settings.DetectRowChanges);
  session.SetFlushWrites(settings.FlushWrites);
  session.SetProgressInterval(settings.ProgressInterval);
  // These three go to the session's Settings object, the others to the session itself.
  session.Settings().SetCharacterSet(settings.CharacterSet);
  session.Settings().SetSignature(settings.Signature);
  session.Settings().SetCommsEncryptionPassword(settings.EncryptionPassword);
  session.SetCompression(settings.Compression);
  session.SetEncrypted(settings.Encrypted);
  session.SetHost(settings.HostName);
  session.SetAddress(settings.Address);
  session.SetPort(settings.Port);
  session.SetService(settings.Service);
  session.SetTimeout(settings.Timeout);
  session.SetPing(settings.Ping);
  session.SetPingInterval(settings.PingInterval);
}

void TCVNRemoteStoreSessionManager::Open(std::u16string_view processName, std::u16string_view sessionName,
                                         std::u16string_view sessionDescription) {
  FSession->Open(processName, sessionName, sessionDescription);
}

void TCVNRemoteStoreSessionManager::Login(std::u16string_view userName, std::u16string_view password) {
  FSession->Login(userName, password);
}

TCVNStoreManager& TCVNRemoteStoreSessionManager::OpenStore(std::u16string_view storeName,
                                                           int32_t storeLockType) {
  // The caller borrows the proxy and gives it back through CloseStore, not by deleting it.
  return *FSession->OpenStore(storeName, storeLockType, false);
}

void TCVNRemoteStoreSessionManager::CloseStore(TCVNStoreManager& storeManager) {
  // The session takes a pointer, so the reference is turned into a local one. The caller's
  // reference must not be used after this call.
  TCVNStoreManager* store = &storeManager;
  FSession->CloseStore(store);
}

void TCVNRemoteStoreSessionManager::Logout() { FSession->Logout(); }

void TCVNRemoteStoreSessionManager::Close() { FSession->Close(); }

TCVNRemoteSessionFactory CVNRemoteStoreSessionFactory() {
  // The lambda captures nothing, so one factory can serve repeated calls; each makes a separate
  // manager with its own remote session, owned by the caller.
  return [](TCVNEngineManager& engine) -> std::unique_ptr<TCVNRemoteStoreSession> {
    return std::make_unique<TCVNRemoteStoreSessionManager>(engine);
  };
}

}  // namespace cvn
