// The information tables of a server engine's client sessions
// (ServerSessions, ServerSessionLocks, ServerSessionStatistics), read by the
// application's own sessions while remote clients are connected: what an
// administrator sees, what another user sees, and SessionStatistics left
// empty on a server.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"
#include "tests/engine/net/support_net.h"

namespace cvn {
namespace {

using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

using TRow = std::map<std::string, std::string>;

// The result of a SELECT on the session's configuration database: its
// column names in order and its rows, each value by column name ("" for NULL).
struct TResult {
  std::vector<std::string> columns;
  std::vector<TRow> rows;
};

TResult Select(TCVNLocalSessionManager& session, std::u16string_view sql) {
  TCVNDatabaseManager& database = *session.ConfigDatabaseManager();
  TCVNStatementManager* statement = database.PrepareStatement(sql);
  TResult result;
  std::unique_ptr<TCVNCursor> owned;
  try {
    TCVNCursor* cursor = statement->Execute();
    EXPECT_NE(cursor, nullptr);
    if (cursor != nullptr) {
      database.Cursors().RemoveObject(cursor, false);
      owned.reset(cursor);
      auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
      std::vector<int32_t> positions;
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
        const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (source->Hidden()) continue;
        result.columns.push_back(Utf16ToUtf8(source->Name()));
        positions.push_back(source->Position());
      }
      std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
      for (local.First(); !local.IsEOF(); local.Next()) {
        local.GetCurrentRow(*row, false);
        TRow values;
        for (size_t c = 0; c < positions.size(); ++c) {
          const TCVNRowValue& value = row->Values().Value(positions[c]);
          values[result.columns[c]] = value.Null() ? "" : Utf16ToUtf8(value.AsString());
        }
        result.rows.push_back(std::move(values));
      }
    }
  } catch (...) {
    owned.reset();
    database.FreeStatementManager(statement);
    throw;
  }
  owned.reset();
  database.FreeStatementManager(statement);
  return result;
}

std::vector<TRow> Rows(TCVNLocalSessionManager& session, std::u16string_view table) {
  return Select(session, u"SELECT * FROM configuration." + std::u16string(table)).rows;
}

// The row whose column holds that value; fails the test when there is none.
TRow RowOf(const std::vector<TRow>& rows, const std::string& column, const std::string& value) {
  for (const TRow& row : rows)
    if (row.at(column) == value) return row;
  ADD_FAILURE() << "no row with " << column << " = " << value;
  return {};
}

class ServerInformationThreads : public ::testing::Test {
 protected:
  ServerInformationThreads() {
    Administrator = test::OpenAdministrator(Server);
    test::Sql(*Administrator, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  }
  ~ServerInformationThreads() override {
    Administrator.reset();  // before the server closes
  }

  // A client connected (enciphered or not) and logged in as that user.
  std::unique_ptr<TWireClient> Client(bool encrypted, std::u16string_view user = u"Administrator",
                                      std::u16string_view password = u"KTWStandby") {
    auto client = std::make_unique<TWireClient>(Loopback.Port());
    client->Connect(test::kV231, encrypted);
    client->Login(user, password);
    return client;
  }
  // The application's session of a user who is no administrator.
  std::unique_ptr<TCVNMixedSessionManager> Clerk() {
    auto session = std::make_unique<TCVNMixedSessionManager>(Server, false, true, Server.DatabaseDriver());
    session->Open(u"lodgewise", u"Office", u"");
    session->Login(u"Clerk", u"Night-Shift 7");
    return session;
  }

  test::TLoopbackServer Loopback;
  TCVNServerEngineManager& Server = Loopback.server;
  std::unique_ptr<TCVNMixedSessionManager> Administrator;
};

TEST_F(ServerInformationThreads, ServerSessionsListEveryClientSessionToTheAdministrator) {
  std::unique_ptr<TWireClient> desk = Client(true);
  std::unique_ptr<TWireClient> night = Client(false, u"Clerk", u"Night-Shift 7");
  const std::string deskID = std::to_string(desk->Handle());
  const std::string nightID = std::to_string(night->Handle());

  const TResult result = Select(*Administrator, u"SELECT * FROM configuration.serversessions");
  EXPECT_EQ(result.columns,
            (std::vector<std::string>{"ID", "Name", "Description", "Created", "LastConnected", "Connected",
                                      "Encrypted", "IPAddress", "User", "Process"}));
  // The client sessions alone: not the server's own nor the application's.
  ASSERT_EQ(result.rows.size(), 2u);
  const TRow deskRow = RowOf(result.rows, "ID", deskID);
  EXPECT_EQ(deskRow.at("Name"), "Desk");
  EXPECT_EQ(deskRow.at("Description"), "Front desk");
  EXPECT_NE(deskRow.at("Created"), "");
  EXPECT_NE(deskRow.at("LastConnected"), "");
  EXPECT_EQ(deskRow.at("Connected"), "TRUE");
  EXPECT_EQ(deskRow.at("Encrypted"), "TRUE");
  EXPECT_EQ(deskRow.at("IPAddress"), "127.0.0.1");
  EXPECT_EQ(deskRow.at("User"), "Administrator");
  EXPECT_EQ(deskRow.at("Process"), "frontdesk");
  const TRow nightRow = RowOf(result.rows, "ID", nightID);
  EXPECT_EQ(nightRow.at("Connected"), "TRUE");
  EXPECT_EQ(nightRow.at("Encrypted"), "FALSE");
  EXPECT_EQ(nightRow.at("User"), "Clerk");

  // A connection gone while logged in leaves its session, disconnected,
  // until it is removed.
  night.reset();
  ASSERT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 1; }));
  std::vector<TRow> rows = Rows(*Administrator, u"ServerSessions");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(RowOf(rows, "ID", nightID).at("Connected"), "FALSE");
  EXPECT_EQ(RowOf(rows, "ID", nightID).at("User"), "Clerk");
  EXPECT_EQ(RowOf(rows, "ID", deskID).at("Connected"), "TRUE");
  ASSERT_TRUE(Server.RemoveServerSession(std::stoi(nightID)));
  rows = Rows(*Administrator, u"ServerSessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("ID"), deskID);
}

TEST_F(ServerInformationThreads, LocksAndStatisticsShowWhatEachClientSessionHoldsOpen) {
  std::unique_ptr<TWireClient> desk = Client(true);
  const TWireReply opened = desk->Exchange(fcOpenDatabase, TWire().Str(u"Front").Byte(1).bytes);
  ASSERT_EQ(opened.code, 0);
  const int32_t database = TWireReader(opened.body).Int();
  const TWireReply table =
      desk->Exchange(fcOpenTable, TWire().Int(database).Str(u"").Str(u"Rooms").Bool(false).Bool(false).bytes);
  ASSERT_EQ(table.code, 0);
  std::unique_ptr<TWireClient> night = Client(false);  // holds nothing
  const std::string deskID = std::to_string(desk->Handle());

  // The database and the table, each locked shared by the open.
  const std::vector<TRow> locks = Rows(*Administrator, u"ServerSessionLocks");
  ASSERT_EQ(locks.size(), 2u);
  const std::pair<std::string, std::string> objects[] = {{"Front", "Database"}, {"Rooms", "Table"}};
  for (const auto& [name, type] : objects) {
    const TRow lock = RowOf(locks, "ObjectName", name);
    EXPECT_EQ(lock.at("SessionID"), deskID);
    EXPECT_EQ(lock.at("SessionName"), "Desk");
    EXPECT_EQ(lock.at("DatabaseName"), "Front");
    EXPECT_EQ(lock.at("ObjectType"), type);
    EXPECT_EQ(lock.at("LockType"), "Shared");
    EXPECT_EQ(lock.at("Number"), "");  // only a row lock has one
  }

  const std::vector<TRow> statistics = Rows(*Administrator, u"ServerSessionStatistics");
  ASSERT_FALSE(statistics.empty());
  std::set<std::string> buffers;
  for (const TRow& row : statistics) {
    EXPECT_EQ(row.at("SessionID"), deskID);
    EXPECT_EQ(row.at("DatabaseName"), "Front");
    EXPECT_EQ(row.at("TableName"), "Rooms");
    buffers.insert(row.at("BufferMgr"));
  }
  EXPECT_EQ(buffers.size(), statistics.size());  // one row per file of the table
  // A server's sessions show there, not in the local engine's table.
  EXPECT_TRUE(Rows(*Administrator, u"SessionStatistics").empty());
}

TEST_F(ServerInformationThreads, AClientSessionReadsTheTablesWhileHoldingItself) {
  std::unique_ptr<TWireClient> desk = Client(true);
  // A client's request holds its own session: the fill passes over that lock.
  auto reader = std::make_unique<TCVNServerUserSessionManager>(Server, true, true);
  reader->Open(u"frontdesk", u"Reader", u"");
  reader->Login(u"Administrator", u"KTWStandby");
  const std::vector<TRow> sessions = Rows(*reader, u"ServerSessions");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(RowOf(sessions, "Name", "Reader").at("Connected"), "FALSE");
  EXPECT_EQ(RowOf(sessions, "Name", "Desk").at("Connected"), "TRUE");
  EXPECT_TRUE(Rows(*reader, u"ServerSessionLocks").empty());
  EXPECT_TRUE(Rows(*reader, u"ServerSessionStatistics").empty());
  Server.FreeServerSession(*reader.release(), fcCloseSession);
}

TEST_F(ServerInformationThreads, AUserWhoIsNoAdministratorSeesNoServerSessions) {
  std::unique_ptr<TWireClient> desk = Client(true);
  const TWireReply opened = desk->Exchange(fcOpenDatabase, TWire().Str(u"Front").Byte(1).bytes);
  ASSERT_EQ(opened.code, 0);
  std::unique_ptr<TCVNMixedSessionManager> clerk = Clerk();
  for (std::u16string_view table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_TRUE(Rows(*clerk, table).empty()) << Utf16ToUtf8(table);
  // The administrator's next read is his own view again.
  EXPECT_EQ(Rows(*Administrator, u"ServerSessions").size(), 1u);
  EXPECT_EQ(Rows(*Administrator, u"ServerSessionLocks").size(), 1u);
  clerk.reset();
}

}  // namespace
}  // namespace cvn
