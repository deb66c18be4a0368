#pragma once
// TCVNRemoteStoreSessionManager: how a mixed store of this process reaches
// its store on another server. It owns one remote session, made on the
// engine of the store's local session, and hands the store's connection
// settings to it before it connects; the server's store it opens is the
// remote session's proxy. CVNRemoteStoreSessionFactory makes these for a
// mixed session (TCVNMixedSessionManager::SetRemoteSessionFactory). Used by
// the mixed store's session thread.

#include <memory>
#include <string_view>

#include "engine/net/client/cvnremotesession.h"
#include "engine/net/mixed/cvnmixedsession.h"

namespace cvn {

class TCVNRemoteStoreSessionManager : public TCVNRemoteStoreSession {
 public:
  explicit TCVNRemoteStoreSessionManager(TCVNEngineManager& engineManagerToUse);
  // Closes the remote session (without logging out); failures are dropped.
  ~TCVNRemoteStoreSessionManager() override;

  TCVNRemoteSessionManager& SessionManager() noexcept { return *FSession; }

  // Taken over at the next connect; refused (logic error) while connected.
  void TakeSettings(const TCVNRemoteSessionSettings& settings) override;
  void Open(std::u16string_view processName, std::u16string_view sessionName,
            std::u16string_view sessionDescription) override;
  void Login(std::u16string_view userName, std::u16string_view password) override;
  TCVNStoreManager& OpenStore(std::u16string_view storeName, int32_t storeLockType) override;
  // The proxy goes whatever the server answers.
  void CloseStore(TCVNStoreManager& storeManager) override;
  void Logout() override;
  void Close() override;

 private:
  std::unique_ptr<TCVNRemoteSessionManager> FSession;
};

// Makes a TCVNRemoteStoreSessionManager on the engine it is given.
TCVNRemoteSessionFactory CVNRemoteStoreSessionFactory();

}  // namespace cvn
