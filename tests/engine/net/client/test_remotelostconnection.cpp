// The remote session when the server ends the connection or forgets the
// session: the server side closing the connection mid-session, the dead
// session swept before the client comes back, another session holding the
// old handle, and an encrypted connection whose key the server does not share.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// A remote session of a client engine of its own on the loopback server,
// opened (and logged in unless told) with pings off.
struct TClient {
  explicit TClient(int32_t port, bool login = true) : session(engine, false) {
    session.SetAddress(u"127.0.0.1");
    session.SetPort(port);
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"Front desk");
    if (login) session.Login(u"Administrator", u"KTWStandby");
  }

  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
};

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ECVNException& error) {
    return std::to_string(error.ErrorCode()) + " " + Utf16ToUtf8(error.ErrorMsg());
  }
  return "no error";
}

void Execute(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  statement->Execute();
  database.FreeStatementManager(statement);
}

int32_t CurrentID(TCVNCursor& cursor) {
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  cursor.GetCurrentRow(*row, false);
  return row->Values().Value(1).AsInteger();
}

// The server drops the client's connection and, with no dead session kept,
// sweeps the session away.
void SweepSession(TCVNServerEngineManager& server, int32_t handle) {
  ASSERT_TRUE(server.DisconnectServerSession(handle));
  server.SetMaxDeadSessions(0);
  server.RemoveDeadSessions();
  server.SetMaxDeadSessions(64);
}

TEST(RemoteLostConnectionThreads, TheServerEndsTheConnectionAndTheNextReadFindsTheCursorAgain) {
  TLoopbackServer server;
  TClient client(server.Port());
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  for (int32_t number = 1; number <= 3; ++number)
    Execute(*database, u"INSERT INTO Rooms VALUES (" + IntToStr16(number) + u", 1)");
  TCVNCursor* cursor = database->OpenTable({}, u"Rooms", true, false);
  cursor->SetRowsToRead(1);  // every step is a request
  cursor->First();
  const int32_t handle = client.session.ServerHandle();
  // The server's side closes; the session stays there as a dead one.
  ASSERT_TRUE(server.server.DisconnectServerSession(handle));
  EXPECT_EQ(server.server.ConnectedSessionCount(), 0);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 2);
  EXPECT_TRUE(client.session.Connected());
  EXPECT_EQ(client.session.ServerHandle(), handle);
  EXPECT_EQ(server.server.SessionCount(), 1);
  EXPECT_EQ(server.server.ConnectedSessionCount(), 1);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 3);
  client.session.CloseDatabase(database);
  client.session.Logout();
}

TEST(RemoteLostConnectionThreads, ASweptSessionAnswers1107AndStaysGone) {
  TLoopbackServer server;
  TClient client(server.Port());
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  TCVNCursor* cursor = database->OpenTable({}, u"Rooms", true, false);
  SweepSession(server.server, client.session.ServerHandle());
  EXPECT_EQ(server.server.SessionCount(), 0);
  const std::string gone = "1107 The session ID " + std::to_string(client.session.ServerHandle()) +
                           " is no longer present on the server";
  EXPECT_EQ(ErrorOf([&] { cursor->First(); }), gone);
  EXPECT_FALSE(client.session.Connected());
  // Every later request asks again and hears the same; nothing is made
  // on the server meanwhile.
  EXPECT_EQ(ErrorOf([&] { client.session.GetRemoteServerName(); }), gone);
  EXPECT_EQ(server.server.SessionCount(), 0);
  client.session.CloseDatabase(database);
  client.session.Close();
}

TEST(RemoteLostConnectionThreads, AnotherSessionOnTheOldHandleRefusesTheReconnect) {
  TLoopbackServer server;
  TClient first(server.Port());
  const int32_t handle = first.session.ServerHandle();
  SweepSession(server.server, handle);
  // A second client of the same process, thread and names gets the free
  // handle: only the unique ID tells the two apart.
  TClient second(server.Port());
  ASSERT_EQ(second.session.ServerHandle(), handle);
  ASSERT_NE(second.session.ServerUniqueID(), first.session.ServerUniqueID());
  EXPECT_EQ(ErrorOf([&] { first.session.GetRemoteServerName(); }),
            "1107 The session ID " + std::to_string(handle) + " is no longer present on the server");
  EXPECT_FALSE(first.session.Connected());
  // The other session kept its connection and goes on.
  EXPECT_EQ(second.session.GetRemoteServerName(), server.server.Name());
  EXPECT_EQ(server.server.SessionCount(), 1);
  EXPECT_EQ(server.server.ConnectedSessionCount(), 1);
  second.session.Logout();
  first.session.Close();
}

TEST(RemoteLostConnectionThreads, AnEncryptedSessionWithAnotherKeyFailsItsLoginWith501) {
  TLoopbackServer server;
  struct TKeyCase {
    const char* name;
    std::u16string key;  // empty: the engine's own
    std::string expected;
  };
  const TKeyCase cases[] = {
      {"the server's key", u"", "no error"},
      {"another key", u"not the server's key", "501 Login failed (The user name or password is incorrect)"},
  };
  for (const TKeyCase& item : cases) {
    SCOPED_TRACE(item.name);
    TClient client(server.Port(), false);
    client.session.Close();
    client.session.SetEncrypted(true);
    if (!item.key.empty()) client.session.Settings().SetCommsEncryptionPassword(item.key);
    client.session.Open(u"frontdesk", u"Desk", u"Front desk");
    EXPECT_EQ(ErrorOf([&] { client.session.Login(u"Administrator", u"KTWStandby"); }), item.expected);
    EXPECT_EQ(client.session.LoggedIn(), item.key.empty());
    client.session.Logout();
    client.session.Close();
  }
}

}  // namespace
}  // namespace cvn::test
