// Round trips of the remote client against an in-process server on
// loopback: the end of a cursor's rows known from its batches, and frees
// posted without waiting, their replies read with the next request's.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// A remote session logged in as the administrator, pings off, with the
// database "Front" open and 25 rooms (Number 1 to 25) in it.
struct TRoundTripFixture {
  TRoundTripFixture() : session(engine, false) {
    session.SetAddress(u"127.0.0.1");
    session.SetPort(server.Port());
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"Front desk");
    session.Login(u"Administrator", u"KTWStandby");
    database = static_cast<TCVNRemoteDatabaseManager*>(session.OpenDatabase(u"Front", ltShared));
    TCVNStatementManager* insert = database->PrepareStatement(u"INSERT INTO Rooms VALUES (?, 1)");
    for (int32_t number = 1; number <= 25; ++number) {
      insert->ParamValues().Params(0).SetAsInteger(number);
      insert->Execute();
    }
    database->FreeStatementManager(insert);
  }
  ~TRoundTripFixture() {
    TCVNDatabaseManager* open = database;
    session.CloseDatabase(open);
    session.Logout();
  }

  TLoopbackServer server;
  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
  TCVNRemoteDatabaseManager* database = nullptr;
};

// The room number of the cursor's current row.
int32_t CurrentNumber(TCVNCursor& cursor) {
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  cursor.GetCurrentRow(*row, false);
  return row->Values().Value(1).AsInteger();
}

// Walks First to the end; answers the numbers seen.
std::vector<int32_t> Walk(TCVNCursor& cursor) {
  std::vector<int32_t> numbers;
  for (cursor.First(); !cursor.EoF(); cursor.Next()) numbers.push_back(CurrentNumber(cursor));
  return numbers;
}

// ---- The end of the rows ------------------------------------------------------------------------

TEST(RemoteRoundTripsThreads, ABatchShorterThanAskedEndsTheRowsWithoutARequest) {
  TRoundTripFixture fixture;
  struct TCase {
    bool table;  // a table's cursor (its rows may change under it), else an insensitive result's
    int32_t rowsToRead;
    int32_t requests;  // for First and every Next to the end
  };
  // Batches of 5 end exactly at row 25: a Next asks for more and finds
  // the end. Batches of 10 and 30 stop short of their size at the end. A
  // First batch of all 25 rows holds the result's RowCount rows; a table's
  // rows may have grown since.
  for (const TCase& test :
       {TCase{true, 5, 6}, TCase{true, 10, 3}, TCase{true, 25, 2}, TCase{true, 30, 1}, TCase{false, 5, 6},
        TCase{false, 10, 3}, TCase{false, 25, 1}, TCase{false, 30, 1}}) {
    SCOPED_TRACE(std::to_string(test.table) + " " + std::to_string(test.rowsToRead));
    TCVNStatementManager* statement = nullptr;
    TCVNRemoteCursor* cursor = nullptr;
    if (test.table) {
      cursor = static_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
    } else {
      statement = fixture.database->PrepareStatement(u"SELECT * FROM Rooms ORDER BY Number");
      statement->SetWantLiveResult(false);
      cursor = static_cast<TCVNRemoteCursor*>(statement->Execute());
      ASSERT_FALSE(statement->LiveResult());
    }
    cursor->SetRowsToRead(test.rowsToRead);
    const int32_t before = cursor->RequestCount();
    const std::vector<int32_t> numbers = Walk(*cursor);
    EXPECT_EQ(cursor->RequestCount() - before, test.requests);
    ASSERT_EQ(numbers.size(), 25u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 25);
    // At the end, a Next stays there.
    cursor->Next();
    EXPECT_TRUE(cursor->EoF());
    EXPECT_EQ(CurrentNumber(*cursor), 25);
    fixture.database->FreeCursor(cursor);
    fixture.database->FreeStatementManager(statement);
  }
}

TEST(RemoteRoundTripsThreads, TheEndAnsweredByTheClientIsTheServersEnd) {
  TRoundTripFixture fixture;
  // Both stand on the last row with a short batch; the second's cache is
  // then filled by a Refresh, which tells nothing of the end, so that its
  // Next goes to the server.
  auto* local = static_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  auto* server = static_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  for (TCVNRemoteCursor* cursor : {local, server}) {
    cursor->SetRowsToRead(10);
    cursor->First();
    while (CurrentNumber(*cursor) < 24) cursor->Next();
  }
  server->Refresh();
  local->Next();
  server->Next();
  EXPECT_EQ(CurrentNumber(*local), 25);
  int32_t localRequests = local->RequestCount();
  int32_t serverRequests = server->RequestCount();
  local->Next();
  server->Next();
  EXPECT_EQ(local->RequestCount(), localRequests);
  EXPECT_EQ(server->RequestCount(), serverRequests + 1);
  // The same end, row and state; from there Prior asks the server in both.
  for (int32_t step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(local->BoF(), server->BoF());
    EXPECT_EQ(local->EoF(), server->EoF());
    EXPECT_EQ(local->RowNumber(), server->RowNumber());
    EXPECT_EQ(local->RowCount(), server->RowCount());
    EXPECT_EQ(CurrentNumber(*local), CurrentNumber(*server));
    localRequests = local->RequestCount();
    serverRequests = server->RequestCount();
    if (step == 0) {
      EXPECT_TRUE(local->EoF());
      local->Prior();
      server->Prior();
      EXPECT_EQ(local->RequestCount(), localRequests + 1);
      EXPECT_EQ(server->RequestCount(), serverRequests + 1);
      EXPECT_EQ(CurrentNumber(*local), 24);
    } else {
      local->Next();
      server->Next();
    }
  }
  EXPECT_TRUE(local->EoF());
}

// ---- Frees posted without waiting ---------------------------------------------------------------

TEST(RemoteRoundTripsThreads, AOneRowQueryTakesTwoRoundTripsAndItsFreesRideOnTheNext) {
  TRoundTripFixture fixture;
  TCVNRemoteSessionManager& session = fixture.session;
  TCVNStatementManager* statement =
      fixture.database->PrepareStatement(u"SELECT * FROM Rooms WHERE Number = ?");
  // With RowsToRead 1 a live result's end needs a Next from the server;
  // an insensitive result's one row is its RowCount.
  for (const bool live : {true, false}) {
    for (const int32_t rowsToRead : {1, 10}) {
      SCOPED_TRACE(std::to_string(live) + " " + std::to_string(rowsToRead));
      statement->SetWantLiveResult(live);
      statement->ParamValues().Params(0).SetAsInteger(7);
      const int64_t before = session.RoundTrips();
      TCVNCursor* cursor = statement->Execute();
      ASSERT_NE(cursor, nullptr);
      cursor->SetRowsToRead(rowsToRead);
      const std::vector<int32_t> numbers = Walk(*cursor);
      EXPECT_EQ(numbers, std::vector<int32_t>{7});
      fixture.database->FreeCursor(cursor);
      EXPECT_EQ(session.DeferredCount(), 1);
      const bool nextAsked = statement->LiveResult() && rowsToRead == 1;
      EXPECT_EQ(session.RoundTrips() - before, nextAsked ? 3 : 2);
    }
  }
  // The statement's free goes like the cursor's; both replies come with
  // the next request's.
  fixture.database->FreeStatementManager(statement);
  EXPECT_EQ(session.DeferredCount(), 2);
  const int64_t before = session.RoundTrips();
  EXPECT_EQ(session.GetRemoteServerName(), fixture.server.server.Name());
  EXPECT_EQ(session.RoundTrips() - before, 1);
  EXPECT_EQ(session.DeferredCount(), 0);
}

// Whether the server still has a cursor of that handle: a request for it
// answers 1103 once it is freed.
bool ServerHasCursor(TRoundTripFixture& fixture, int32_t handle) {
  auto* probe = new TCVNRemoteCursor(*fixture.database, false, true, u"Probe", handle);
  bool present = true;
  try {
    probe->Flush();
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_INVALID_REQUEST);
    present = false;
  }
  // Its own free is not wanted: the handle is the cursor's.
  fixture.session.SetOnLogMessage([](const std::u16string&) {});
  delete probe;
  fixture.session.GetRemoteServerName();
  return present;
}

TEST(RemoteRoundTripsThreads, AFreeThatFailsIsLoggedNotRaisedAndEachReplyGoesToItsRequest) {
  TRoundTripFixture fixture;
  std::vector<std::u16string> logged;
  fixture.session.SetOnLogMessage([&logged](const std::u16string& message) { logged.push_back(message); });
  // A proxy of a cursor the server never had.
  delete new TCVNRemoteCursor(*fixture.database, false, true, u"Ghost", 4242);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(fixture.session.GetRemoteServerName(), fixture.server.server.Name());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(u"An invalid or unknown request was sent to the server"), std::u16string::npos);
  EXPECT_EQ(fixture.session.DeferredCount(), 0);
}

TEST(RemoteRoundTripsThreads, AFreeCutOffByALostConnectionGoesAgainAfterTheReconnect) {
  // The connection breaks after the free was posted (the server may or may
  // not have run it), or before (the free's frame never leaves): either way
  // the reconnect sends it again and the server's cursor goes, silently.
  for (const bool postedFirst : {true, false}) {
    SCOPED_TRACE(postedFirst);
    TRoundTripFixture fixture;
    std::vector<std::u16string> logged;
    fixture.session.SetOnLogMessage([&logged](const std::u16string& message) { logged.push_back(message); });
    TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
    const int32_t handle = static_cast<TCVNRemoteCursor*>(cursor)->ServerHandle();
    if (postedFirst) fixture.database->FreeCursor(cursor);
    fixture.session.Socket()->SocketWrapper().Shutdown();
    if (!postedFirst) fixture.database->FreeCursor(cursor);
    EXPECT_EQ(fixture.session.DeferredCount(), 1);
    EXPECT_EQ(fixture.session.GetRemoteServerName(), fixture.server.server.Name());
    EXPECT_TRUE(fixture.session.Connected());
    EXPECT_EQ(fixture.session.DeferredCount(), 0);
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(ServerHasCursor(fixture, handle));
  }
}

}  // namespace
}  // namespace cvn::test
