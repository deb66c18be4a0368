// The engine hosted as the program hosts it, over a real engine in a
// temporary data folder: the support account's bootstrap, no port before
// the server starts, and a loopback client's session in the window's list.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/server/core/lwxcontroller.h"
#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxversion.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvncomperror.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/net/client/cvnremotesession.h"
#include "tests/app/server/core/support_fakes.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// Runs the engine host on a real engine, from the first login on an empty configuration to remote
// clients over loopback TCP. Most tests hand the host to a TServerController with fake window
// parts and then check the outcome by SQL through the host, in the fake view, or by connecting to
// the port. Session events wait in the fake dispatcher until the test drains it, so a test has to
// drain before it reads the session list. What a host writes stays in the folders, and a later
// host made on them finds it again.
struct THostFixture : ::testing::Test {
  TTempFolder Root;
  TFakeClock Clock;
  TKnownFolders Folders{Root.NativePath() + "/program/", Root.NativePath() + "/data/",
                        Root.NativePath() + "/documents/"};
  std::unique_ptr<TServerEngineHost> Host;

  THostFixture() {
    // Both folders are there before the host is made on them.
    EnsureFolder(Folders.ConfigFolder);
    EnsureFolder(Folders.DocumentsFolder);
    Host = std::make_unique<TServerEngineHost>(Folders, Clock);
    // The system chooses the port: tests never meet another server's.
    Host->Engine().SetServerPort(0);
  }
  // Joins the values with commas, so a query result can be compared as one string; no rows give
  // "".
  std::string Text(const std::vector<std::u16string>& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : ",") + Utf16ToUtf8(value);
    return text;
  }
  // The hotel database with the one settings row the start-up resets.
  void FixtureHotel() {
    // The database gets a folder of its own beside the configuration.
    const std::string folder = Root.NativePath("hotel");
    std::filesystem::create_directories(folder);
    // Creating the database runs without a database name; the statements after it name the new one
    // as the third argument.
    Host->Query(u"CREATE DATABASE \"LodgewiseDB\" PATH " + QuotedSQLString(Utf8ToUtf16(folder)));
    Host->Query(u"CREATE TABLE master (id INTEGER, isendof BOOLEAN)", {}, u"LodgewiseDB");
    // The flag starts as TRUE so that a reset to FALSE can be seen.
    Host->Query(u"INSERT INTO master VALUES (1, TRUE)", {}, u"LodgewiseDB");
  }
};

// Whether something accepts TCP connections on the loopback port.
bool Listening(int32_t port) {
  // A connection succeeds as soon as the port is listened on, since the system completes it before
  // the server accepts it. So this tells whether the port is open, not whether the server answers.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

TEST(ServerPortSetting, TheIniEntryGivesThePortAndAnythingElseTheEnginesDefault) {
  TTempFolder root;
  const std::string path = root.NativePath("LodgewiseServer.ini");
  // No file has been written yet, which also gives the default.
  EXPECT_EQ(ReadServerPort(path), 12010);
  // The range is 0 to 65535 with both ends allowed. Surrounding blanks are dropped, so " 4000 "
  // gives 4000, but a value with other characters is refused as a whole: "80x" gives 12010 and not
  // 80.
  const std::pair<const char*, int32_t> cases[] = {
      {"12345", 12345}, {"0", 0},       {"65535", 65535}, {"65536", 12010}, {"-1", 12010},
      {"", 12010},      {"80x", 12010}, {"port", 12010},  {" 4000 ", 4000},
  };
  for (const auto& [text, port] : cases) {
    TIniFile ini(path);
    ini.WriteString("Server", "Port", text);
    // ReadServerPort opens the file by its path, so the entry has to be saved first.
    ini.Save();
    EXPECT_EQ(ReadServerPort(path), port) << '"' << text << '"';
  }
}

TEST_F(THostFixture, AFreshConfigurationGetsTheSupportAccountAndNoPort) {
  // Before the support account exists, the administrator's login is the one that works; afterwards
  // the same check reports the support account.
  EXPECT_EQ(Host->CheckLogin(), kLoginAdministrator);
  Host->CreateSupportAccount();
  EXPECT_EQ(Host->CheckLogin(), kLoginSupport);
  EXPECT_EQ(Text(Host->Query(u"SELECT Description FROM Users WHERE Name = 'tmbrqvxkln'")), "20");
  EXPECT_EQ(Text(Host->Query(u"SELECT Description FROM Users WHERE Name = 'Administrator'")), "10");
  EXPECT_EQ(Text(Host->Query(u"SELECT Name FROM UserRoles WHERE GrantedTo = 'tmbrqvxkln' ORDER BY Name")),
            "Administrators");
  // The main session's engine runs without a listener.
  EXPECT_FALSE(Host->Active());
  // -1 stands for no listener, as a real port is never negative.
  EXPECT_EQ(Host->ListeningPort(), -1);
  // The queries above have opened the engine, and they opened it as a client engine.
  EXPECT_EQ(Host->Engine().EngineType(), TCVNEngineType::etClient);
  // A negative up time means that the server is not running.
  EXPECT_LT(Host->UpTime(), 0);
}

TEST_F(THostFixture, TheSetUpStateOfAnEmptyDataFolderOpensNoPort) {
  TFakeView view;
  TFakePrompter prompter;
  TFakeDispatcher dispatcher;
  TFakeProbe probe;
  TFakeUpdates updates;
  TFakeTimer timer;
  // The list ends at the system timer; the channel and routine timers, which come after it, are
  // left out.
  TServerController controller({view, prompter, dispatcher, Clock, *Host, probe, updates, timer}, Folders);
  controller.Create();
  EXPECT_EQ(controller.State(), TStartupState::InitialSetup);
  EXPECT_TRUE(prompter.Shown.empty());
  EXPECT_EQ(view.Tabs(), "U");
  EXPECT_FALSE(Host->Active());
  EXPECT_EQ(Host->ListeningPort(), -1);
  // The account was made by Create although the start-up stopped at the set-up page.
  EXPECT_EQ(Host->CheckLogin(), kLoginSupport);
}

// Both logins have to fail, since either one would let the start-up go on. The administrator's
// password is changed here, and the second host is given a wrong one for the support account.
TEST_F(THostFixture, AConfigurationWithoutEitherLoginFailsTheStartUp) {
  Host->CreateSupportAccount();
  Host->Query(u"ALTER USER \"Administrator\" PASSWORD 'changed'");
  TFakeView view;
  TFakePrompter prompter;
  TFakeDispatcher dispatcher;
  TFakeProbe probe;
  TFakeUpdates updates;
  TFakeTimer timer;
  // The first host is released before another one is made on the same folders.
  Host.reset();
  // The support account's password as the site has it no longer matches.
  TServerEngineHost host(Folders, Clock, TSupportAccount{u"tmbrqvxkln", u"not its password"});
  TServerController controller({view, prompter, dispatcher, Clock, host, probe, updates, timer}, Folders);
  controller.Create();
  EXPECT_EQ(controller.State(), TStartupState::LoginFailed);
  EXPECT_EQ(view.Title, "LWX Error. Please contact support");
  EXPECT_EQ(view.Tabs(), "");
  EXPECT_FALSE(host.Active());
}

// The server's connection threads serve the client.
struct TEngineHostThreads : THostFixture {};

// Follows one session from start to stop. The account, the database and the two stored values have
// to be in place before Create, which goes on to the running state because of them and resets the
// flag in the database.
TEST_F(TEngineHostThreads, ALoopbackClientsSessionAppearsInTheListAndStopClosesThePort) {
  Host->CreateSupportAccount();
  FixtureHotel();
  TFakeView view;
  TFakePrompter prompter;
  TFakeDispatcher dispatcher;
  TFakeProbe probe;
  TFakeUpdates updates;
  TFakeTimer timer;
  TServerController controller({view, prompter, dispatcher, Clock, *Host, probe, updates, timer}, Folders);
  controller.SetRegistry("Created", "2026-12-16");
  controller.SetRegistry("v", std::string(kProductVersion));
  controller.Create();
  ASSERT_EQ(controller.State(), TStartupState::Running);
  EXPECT_TRUE(prompter.Shown.empty()) << prompter.Shown[0];
  ASSERT_TRUE(Host->Active());
  // The configured port is 0, so the real number is known only after the start.
  const int32_t port = Host->ListeningPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(Listening(port));
  // The start-up reset the end-of-day flag and made the backup store.
  EXPECT_EQ(Text(Host->Query(u"SELECT isendof FROM master", {}, u"LodgewiseDB")), "FALSE");
  EXPECT_EQ(Text(Host->Query(u"SELECT Name FROM Stores WHERE Name = 'Server-BK'")), "Server-BK");
  EXPECT_TRUE(std::filesystem::is_directory(Folders.DocumentsFolder + "serverstore"));

  // Waits (boundedly) until the window thread's queue makes the list so.
  const auto until = [&](const std::function<bool()>& done) {
    // At most 500 rounds of 10 milliseconds, about five seconds, so a missing event fails the test
    // and does not hang it.
    for (int i = 0; i < 500 && !done(); ++i) {
      dispatcher.Drain();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  {
    // The client has an engine of its own, as a separate program would, and the block ends its
    // life before the list is checked.
    TCVNEngineManager clientEngine;
    TCVNRemoteSessionManager client(clientEngine, false);
    client.SetAddress(u"127.0.0.1");
    client.SetPort(port);
    client.SetPing(false);
    // Open connects the session without a login, so the row appears before it has a user name.
    client.Open(u"frontdesk", u"Desk", u"Front desk");
    ASSERT_TRUE(until([&] { return view.Rows.size() == 1; }));
    EXPECT_EQ(view.Rows[0].SubItems, (std::vector<std::string>{"127.0.0.1", "frontdesk", Clock.Now}));
    client.Login(u"tmbrqvxkln", u"#7k!Rb&zP+m2~Lq");
    // The login changes the caption of the row already there; it does not add a second one.
    ASSERT_TRUE(until([&] { return view.Rows.size() == 1 && view.Rows[0].Caption == "tmbrqvxkln"; }));
    EXPECT_EQ(view.Rows[0].ImageIndex, kSessionImageConnected);

    TCVNDatabaseManager* database = client.OpenDatabase(u"LodgewiseDB", ltShared);
    // The client sets the flag again, so the FALSE found after the stop must come from the stop
    // and not from the start-up.
    TCVNStatementManager* statement = database->PrepareStatement(u"UPDATE master SET isendof = TRUE");
    statement->Execute();
    // The statement is freed before its database is closed.
    database->FreeStatementManager(statement);
    client.CloseDatabase(database);

    controller.SystemTimerTick();
    EXPECT_EQ(view.Count, "1");
    EXPECT_EQ(view.UpTime.rfind("Up Time. ", 0), 0u) << view.UpTime;

    client.Logout();
    client.Close();
  }
  EXPECT_TRUE(until([&] { return view.Rows.empty(); }));
  // Every state the list went through, as the events of the session made it.
  ASSERT_GE(view.History.size(), 4u);
  // The session's number is not known beforehand, so it is taken from the first record, where it
  // stands as the caption until the login.
  const std::string id = view.History[0].substr(0, view.History[0].find('|'));
  EXPECT_EQ(view.History[0], id + "|127.0.0.1|frontdesk|" + Clock.Now + "|0");
  EXPECT_EQ(view.History[1], "tmbrqvxkln|127.0.0.1|frontdesk|" + Clock.Now + "|0");
  // Searched for and not indexed, because its position in the history is not fixed.
  EXPECT_NE(std::find(view.History.begin(), view.History.end(), "tmbrqvxkln|Disconnected (127.0.0.1)|1"),
            view.History.end());
  // The last record is the empty list, after the row was removed.
  EXPECT_EQ(view.History.back(), "");
  // The end of the client's session does not reset the flag.
  EXPECT_EQ(Text(Host->Query(u"SELECT isendof FROM master", {}, u"LodgewiseDB")), "TRUE");

  controller.StopClick();
  EXPECT_TRUE(prompter.Shown.empty()) << prompter.Shown[0];
  EXPECT_FALSE(Host->Active());
  EXPECT_EQ(Host->ListeningPort(), -1);
  // The number saved from the start is tested, as the host no longer reports one.
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(view.UpTime, "Server is Stopped!");
  // The manual stop resets the flag; the main session still works, with no port.
  EXPECT_EQ(Text(Host->Query(u"SELECT isendof FROM master", {}, u"LodgewiseDB")), "FALSE");
  // Tested again after the query, which used the engine once more and must not have reopened the
  // port.
  EXPECT_FALSE(Listening(port));

  controller.StartClick();
  EXPECT_TRUE(Host->Active());
  // The port is asked for anew, since the system may choose another one at each start.
  EXPECT_TRUE(Listening(Host->ListeningPort()));
  EXPECT_TRUE(controller.Close() || !prompter.Answer);
  EXPECT_FALSE(Host->Active());
}

// A loopback socket listening on a port the system chose; closed with it.
struct TBusyPort {
  int Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int32_t Port = 0;
  TBusyPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is taken on all addresses, so the server's own listener collides with it.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(Handle, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(Handle, 1), 0);
    // The address was bound with port 0; this reads back the number the system chose.
    getsockname(Handle, reinterpret_cast<sockaddr*>(&address), &size);
    Port = ntohs(address.sin_port);
  }
  ~TBusyPort() { Close(); }
  // May be called twice: the handle becomes -1, so the destructor does nothing after an explicit
  // close. Port keeps its number for later checks.
  void Close() {
    if (Handle >= 0) close(Handle);
    Handle = -1;
  }
};

TEST_F(THostFixture, AFailedStartLeavesNoListeningEngineForTheMainSession) {
  TBusyPort busy;
  Host->Engine().SetServerPort(busy.Port);
  Host->CreateSupportAccount();
  // Without a controller in between, the engine's error comes straight out to the caller.
  EXPECT_THROW(Host->StartServer(), ECVNError);
  EXPECT_FALSE(Host->Active());
  // With the port free again, a listener opened by mistake would succeed and be found by the last
  // check.
  busy.Close();
  // The main session's next work opens the engine without a listener.
  EXPECT_EQ(Text(Host->Query(u"SELECT Name FROM Users WHERE Name = 'tmbrqvxkln'")), "tmbrqvxkln");
  EXPECT_FALSE(Host->Active());
  EXPECT_EQ(Host->ListeningPort(), -1);
  EXPECT_FALSE(Listening(busy.Port));
}

// Counts the server's client sessions around the removal the stop makes
// before the engine goes.
struct TRemovalWatch : TServerEngineHost {
  using TServerEngineHost::TServerEngineHost;
  // -1 means that the removal has not been called, which no real count can be.
  int32_t Before = -1;
  int32_t After = -1;
  // Takes the count on either side of the base method, while the engine is still the server's.
  void RemoveServerSessions() override {
    Before = Engine().GetServerSessionCount();
    TServerEngineHost::RemoveServerSessions();
    After = Engine().GetServerSessionCount();
  }
};

// A remote client of the server on the loopback port, logged in as the
// support account.
struct TRemoteClient {
  // Declared before the session that is built on it, so it is also destroyed after it.
  TCVNEngineManager Engine;
  TCVNRemoteSessionManager Session{Engine, false};
  // Returns once the login is done; the session then stays open as long as the object lives.
  TRemoteClient(int32_t port, const std::u16string& process) {
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(port);
    Session.SetPing(false);
    Session.Open(process, u"Desk", u"Front desk");
    Session.Login(u"tmbrqvxkln", u"#7k!Rb&zP+m2~Lq");
  }
  // Opens and closes the database for each statement, so between calls the client holds just its
  // session.
  void Run(std::u16string_view sql) {
    TCVNDatabaseManager* database = Session.OpenDatabase(u"LodgewiseDB", ltShared);
    TCVNStatementManager* statement = database->PrepareStatement(sql);
    statement->Execute();
    database->FreeStatementManager(statement);
    Session.CloseDatabase(database);
  }
};

TEST_F(TEngineHostThreads, StopWithTwoRemoteSessionsAnsweredNoKeepsThemAndYesRemovesThemAndClosesThePort) {
  // The fixture's host goes first, because the watching host is made on the same folders.
  Host.reset();
  auto owned = std::make_unique<TRemovalWatch>(Folders, Clock);
  // Taken before the move: Host is a pointer to the base type and does not give access to Before
  // and After.
  TRemovalWatch& watch = *owned;
  Host = std::move(owned);
  // The port setting went with the old host's engine and is made again for the new one.
  Host->Engine().SetServerPort(0);
  Host->CreateSupportAccount();
  FixtureHotel();
  TFakeView view;
  TFakePrompter prompter;
  TFakeDispatcher dispatcher;
  TFakeProbe probe;
  TFakeUpdates updates;
  TFakeTimer timer;
  TServerController controller({view, prompter, dispatcher, Clock, *Host, probe, updates, timer}, Folders);
  controller.SetRegistry("Created", "2026-12-16");
  controller.SetRegistry("v", std::string(kProductVersion));
  controller.Create();
  ASSERT_TRUE(Host->Active());
  const int32_t port = Host->ListeningPort();
  TRemoteClient desk(port, u"frontdesk");
  TRemoteClient office(port, u"backoffice");
  // Sets the flag back to TRUE after the start-up's reset, so each stop below can be judged by it.
  desk.Run(u"UPDATE master SET isendof = TRUE");
  // The same bounded wait as in the test above, for a given number of rows.
  const auto rows = [&](size_t count) {
    for (int i = 0; i < 500 && view.Rows.size() != count; ++i) {
      dispatcher.Drain();
      if (view.Rows.size() != count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return view.Rows.size() == count;
  };
  ASSERT_TRUE(rows(2));
  EXPECT_EQ(Host->ConnectedSessionCount(), 2);

  // No: nothing changes; both sessions keep working.
  prompter.Answer = false;
  controller.StopClick();
  EXPECT_EQ(prompter.Shown, std::vector<std::string>{"warning yes/no: " + StopQuestionText(2)});
  EXPECT_TRUE(Host->Active());
  EXPECT_TRUE(Listening(port));
  // The declined stop did not get as far as removing sessions.
  EXPECT_EQ(watch.Before, -1);
  EXPECT_NE(view.UpTime, "Server is Stopped!");
  EXPECT_EQ(Text(Host->Query(u"SELECT isendof FROM master", {}, u"LodgewiseDB")), "TRUE");
  // Each client writes, which shows that both sessions still work; the id ends as 3.
  EXPECT_NO_THROW(desk.Run(u"UPDATE master SET id = 2"));
  EXPECT_NO_THROW(office.Run(u"UPDATE master SET id = 3"));
  EXPECT_EQ(Host->ConnectedSessionCount(), 2);
  EXPECT_EQ(view.Rows.size(), 2u);

  // Yes: the sessions the configuration lists are removed while the server
  // still runs, then it stops and closes its port.
  prompter.Answer = true;
  controller.StopClick();
  // Two equal entries, one for each click.
  EXPECT_EQ(prompter.Shown, std::vector<std::string>(2, "warning yes/no: " + StopQuestionText(2)));
  // Both sessions were still there when the removal began and gone when it returned, before the
  // engine stopped.
  EXPECT_EQ(watch.Before, 2);
  EXPECT_EQ(watch.After, 0);
  EXPECT_FALSE(Host->Active());
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(view.UpTime, "Server is Stopped!");
  // The list empties through the closing events, which have to be drained first.
  EXPECT_TRUE(rows(0));
  // The second argument names the column to return, so of the two selected ones only isendof is
  // compared.
  EXPECT_EQ(Text(Host->Query(u"SELECT id, isendof FROM master", u"isendof", u"LodgewiseDB")), "FALSE");
  EXPECT_THROW(desk.Run(u"UPDATE master SET id = 4"), ECVNException);
  EXPECT_THROW(office.Run(u"UPDATE master SET id = 5"), ECVNException);
  // Still the 3 from before the stop: neither 4 nor 5 reached the table.
  EXPECT_EQ(Text(Host->Query(u"SELECT id FROM master", {}, u"LodgewiseDB")), "3");
}

}  // namespace
}  // namespace cvn::test
