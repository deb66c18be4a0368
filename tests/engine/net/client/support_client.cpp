/*
 * Each constructor opens its session, the remote one over loopback and still without a login, the
 * local one on an engine opened just before.
 */
#include "tests/engine/net/client/support_client.h"

namespace cvn::test {

TRemoteClient::TRemoteClient(int32_t port) : session(engine, false) {
  session.SetAddress(u"127.0.0.1");
  session.SetPort(port);
  session.SetPing(false);
  session.Open(u"frontdesk", u"Desk", u"Front desk");
}

void TRemoteClient::Login() { session.Login(u"Administrator", u"KTWStandby"); }

TClientCache::TClientCache() {
  engine.Settings().SetConfigPath(folder.Path("client"));
  engine.Settings().SetTempTablesPath(folder.Path());
  engine.Open();
  session = std::make_unique<TCVNLocalSessionManager>(engine, false, false, driver);
  session->Open(u"frontdesk", u"Cache", u"");
}

// Ends the session while the driver, engine and folder it uses still exist.
TClientCache::~TClientCache() { session.reset(); }

}  // namespace cvn::test
