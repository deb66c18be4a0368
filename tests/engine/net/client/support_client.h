#pragma once
// Helpers of the tests that reach a loopback server through the remote
// client: a client engine's remote session logged in as the administrator,
// and a client engine of its own whose session keeps the caching copies of
// remote cursors.

#include <cstdint>
#include <memory>

#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/net/client/cvnremotesession.h"
#include "tests/engine/net/server/support_server.h"

namespace cvn::test {

// A remote session of a client engine, connected to the loopback server at
// Port (pings off unless a test asks for them); Login logs the
// administrator in.
struct TRemoteClient {
  explicit TRemoteClient(int32_t port);
  void Login();

  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
};

// The client's own engine, whose cache keeps the caching copies of its
// remote cursors.
struct TClientCache {
  TClientCache();
  ~TClientCache();
  TCVNCachedUpdatesManager* Manager() { return session->CachedUpdatesManager(); }

  TServerFolder folder;
  TCVNEngineManager engine;
  TCVNLocalDatabaseDriver driver;
  std::unique_ptr<TCVNLocalSessionManager> session;
};

}  // namespace cvn::test
