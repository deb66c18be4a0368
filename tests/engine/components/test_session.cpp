// The session component: its settings (the closed-only and live setters,
// the clamps, the engine's values taken at creation), connect and
// disconnect with their events and failures, login with its handler, names
// and auto names, the database list with temporary databases, catalogue
// listings, store-file streams and what a local session refuses.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// A local session of the process's engine logged in as the administrator.
struct TLocalSession : TCVNSession {
  // Name and login are set here because both are refused once the session is open. Session names
  // are unique regardless of case, so two of these may not live side by side under the default
  // name; pass another name for the second.
  explicit TLocalSession(std::u16string_view name = u"Desk") {
    SetSessionName(name);
    SetLoginUser(u"Administrator");
    SetLoginPassword(u"KTWStandby");
  }
};

// The memory database Lodge on the process's engine.
void MakeLodge() {
  // The session is named Setup so it cannot clash with a test's Desk. It ends with this function,
  // while the memory database stays with the engine for the sessions that follow. Handle() is used
  // without an Open() before it, as the session connects on demand.
  TLocalSession setup(u"Setup");
  CreateLodge(setup.Handle());
}

// One row of the clamp table: Set stores an out-of-range value, Read gets it back, and Stored is
// what must come out. Read widens to int64_t so that settings of different integer widths share
// one table.
struct TClampCase {
  const char* Name;
  std::function<void(TCVNSession&)> Set;
  std::function<int64_t(const TCVNSession&)> Read;
  int64_t Stored;
};

TEST(Session, NumbersAreClampedToTheirRange) {
  TProcessEngine process;
  // Most rows test a lower bound, such as a ping interval of 5 raised to 10. Compression is tested
  // at both ends: 12 becomes 9 and -1 becomes 0. The last row is the counterexample, where 1000
  // must come back unchanged.
  const TClampCase cases[] = {
      {"RecordLockRetryCount -5", [](TCVNSession& s) { s.SetRecordLockRetryCount(-5); },
       [](const TCVNSession& s) { return s.RecordLockRetryCount(); }, 0},
      {"RecordLockWaitTime -1", [](TCVNSession& s) { s.SetRecordLockWaitTime(-1); },
       [](const TCVNSession& s) { return s.RecordLockWaitTime(); }, 0},
      {"ProgressTimeInterval 50", [](TCVNSession& s) { s.SetProgressTimeInterval(50); },
       [](const TCVNSession& s) { return s.ProgressTimeInterval(); }, 100},
      {"RemotePingInterval 5", [](TCVNSession& s) { s.SetRemotePingInterval(5); },
       [](const TCVNSession& s) { return s.RemotePingInterval(); }, 10},
      {"RemoteTimeout 30", [](TCVNSession& s) { s.SetRemoteTimeout(30); },
       [](const TCVNSession& s) { return s.RemoteTimeout(); }, 60},
      {"RemoteCompression 12", [](TCVNSession& s) { s.SetRemoteCompression(12); },
       [](const TCVNSession& s) { return s.RemoteCompression(); }, 9},
      {"RemoteCompression -1", [](TCVNSession& s) { s.SetRemoteCompression(-1); },
       [](const TCVNSession& s) { return s.RemoteCompression(); }, 0},
      {"RemoteConnectionTimeout 0", [](TCVNSession& s) { s.SetRemoteConnectionTimeout(0); },
       [](const TCVNSession& s) { return s.RemoteConnectionTimeout(); }, 1},
      {"LocalMaxLogFileSize 1000", [](TCVNSession& s) { s.SetLocalMaxLogFileSize(1000); },
       [](const TCVNSession& s) { return s.LocalMaxLogFileSize(); }, 1000},  // no bound here
  };
  for (const TClampCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh session for each row keeps one setter's effect from hiding or causing another's
    // result.
    TCVNSession session;
    c.Set(session);
    EXPECT_EQ(c.Read(session), c.Stored);
  }
  TCVNSession session;
  // The extension is given without its dot and read back with one, so Rows is stored as .Rows.
  session.SetLocalTableExtension(u"Rows");
  EXPECT_EQ(session.LocalTableExtension(), u".Rows");
  session.SetLocalTableExtension(u"");
  EXPECT_EQ(session.LocalTableExtension(), u".Rows");
}

TEST(Session, ANewSessionTakesTheEnginesCurrentSettings) {
  TProcessEngine process;
  // The order matters: the engine is set, the session is made, then the engine's signature changes
  // again. The session must still show harbour_sig for both its local and remote side, which
  // proves it holds a copy from its creation and does not read through to the engine.
  GetEngine().SetSignature(u"harbour_sig");
  GetEngine().SetEncryptionPassword(u"harbour");
  TCVNSession session;
  GetEngine().SetSignature(u"pqx_hallmarks");
  EXPECT_EQ(session.LocalSignature(), u"harbour_sig");
  EXPECT_EQ(session.RemoteSignature(), u"harbour_sig");
  EXPECT_EQ(session.LocalEncryptionPassword(), u"harbour");
  EXPECT_EQ(session.RemoteEncryptionPassword(), u"harbour");
  EXPECT_EQ(session.LocalConfigPath(), process.Folder().Path("config"));
  EXPECT_EQ(session.CharacterSet(), csUnicode);
  EXPECT_EQ(session.RemoteAddress(), u"127.0.0.1");
  // From here on the values are a new session's own defaults, which nothing in this test has set.
  // Changing a default in the component means changing it here.
  EXPECT_EQ(session.RemotePort(), 12010);
  EXPECT_EQ(session.RecordLockRetryCount(), 15);
  EXPECT_EQ(session.RecordLockWaitTime(), 100);
  EXPECT_TRUE(session.KeepConnections());
  // -1 marks a session without an automatic name; numbered sessions start at 0.
  EXPECT_EQ(session.SessionNumber(), -1);
  EXPECT_EQ(session.EngineVersion(), u"2.31 Build 12");
}

TEST(Session, ConnectStartsTheEngineAndLiveSettingsReachTheManager) {
  TProcessEngine process;
  // Declared before the session so that it is destroyed after it: the handlers hold a reference to
  // this vector, and an event raised during the session's destruction must still find it alive.
  std::vector<std::string> heard;
  TLocalSession session;
  session.SetBeforeConnect([&] { heard.push_back("BeforeConnect"); });
  session.SetAfterConnect([&] { heard.push_back("AfterConnect"); });
  session.SetBeforeDisconnect([&] { heard.push_back("BeforeDisconnect"); });
  session.SetAfterDisconnect([&] { heard.push_back("AfterDisconnect"); });
  session.SetRecordLockRetryCount(3);
  session.SetProgressTimeInterval(250);
  // Stops the test if the engine already runs, since otherwise the check after Open() would not
  // show that connecting started it.
  ASSERT_FALSE(GetEngine().Active());
  session.Open();
  EXPECT_TRUE(GetEngine().Active());
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(session.CurrentUser(), u"Administrator");
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  // The same manager reference serves for both halves of the test. First it shows the values
  // stored before the connect (3 retries, 250 for progress), then the values set while it is live,
  // with retries going from 3 to 9 without a reconnect.
  TCVNSessionManager& manager = session.Handle();
  EXPECT_EQ(manager.Name(), u"Desk");
  EXPECT_EQ(manager.RowLockRetries(), 3);
  EXPECT_EQ(manager.ProgressInterval(), 250u);
  session.SetRecordLockRetryCount(9);
  session.SetRecordLockProtocol(TCVNRecordLockProtocol::lpOptimistic);
  session.SetRecordChangeDetection(true);
  EXPECT_EQ(manager.RowLockRetries(), 9);
  EXPECT_EQ(manager.RowLockProtocol(), rpOptimistic);
  EXPECT_TRUE(manager.DetectRowChanges());
  session.SetRemoteTimeout(90);  // a remote setting: stored only
  EXPECT_EQ(session.RemoteTimeout(), 90);

  // Closed-only settings refuse a change, and take the same value.
  const std::function<void()> closedOnly[] = {
      [&] { session.SetLoginUser(u"Night"); },
      [&] { session.SetSessionType(TCVNSessionType::stRemote); },
      [&] { session.SetSessionName(u"Night"); },
      [&] { session.SetSessionDescription(u"Night desk"); },
      [&] { session.SetLocalConfigPath(u"/tmp"); },
      [&] { session.SetLocalTableExtension(u"Rows"); },
      [&] { session.SetRemotePort(12011); },
      [&] { session.SetRemoteEncryption(true); },
      [&] { session.SetKeepTablesOpen(true); },
      [&] { session.SetForceBufferFlush(true); },
      [&] { session.SetSQLStmtCacheSize(5); },
      [&] { session.SetProgressTimeInterval(500); },
      [&] { session.SetCharacterSet(csAnsi); },
      [&] { session.SetAutoSessionName(true); },
  };
  // Each entry must carry a value that differs from the current one, because an equal value is
  // accepted, as the next check shows with the login name. If a default came to match an entry,
  // that entry would stop raising the message.
  for (const auto& set : closedOnly) EXPECT_EQ(MessageOf(set), kSessionOpenMessage);
  EXPECT_EQ(MessageOf([&] { session.SetLoginUser(u"Administrator"); }), u"(no error)");
  session.SetKeepConnections(false);  // plain
  // The second Close() must do nothing: the list of events below holds just one disconnect pair.
  session.Close();
  session.Close();
  EXPECT_EQ(session.CurrentUser(), u"");
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                             "AfterDisconnect"}));
}

TEST(Session, ItsOwnEngineSettingsApplyOnlyWhenTheEngineSaysSo) {
  TProcessEngine process;
  TLocalSession session;
  session.SetLocalTableExtension(u"Rows");
  session.SetLocalShowUserPasswords(true);
  session.Open();
  // The cast is unchecked. It holds because the session keeps its default type, for which the
  // manager is a local one.
  auto& local = static_cast<TCVNLocalSessionManager&>(session.Handle());
  EXPECT_EQ(local.Settings().RowExtension(), u".CVNTbl");  // the engine's copy
  EXPECT_FALSE(local.Settings().ShowPasswords());
  session.Close();
  // Session and engine are both closed before the switch is set, and the session is then opened
  // anew, because the choice between the engine's settings and the session's is seen in the
  // manager of a new connection. That is also why the manager is fetched again below and not
  // reused.
  GetEngine().Close();
  GetEngine().SetUseLocalSessionEngineSettings(true);
  session.Open();
  auto& own = static_cast<TCVNLocalSessionManager&>(session.Handle());
  EXPECT_EQ(own.Settings().RowExtension(), u".Rows");
  EXPECT_TRUE(own.Settings().ShowPasswords());
  EXPECT_EQ(own.Settings().ConfigPath(), process.Folder().Path("config"));
}

TEST(Session, FailedConnectsLeaveTheSessionDisconnected) {
  TProcessEngine process;
  std::vector<std::string> heard;
  // A plain session, not TLocalSession, as the first attempt needs one with no name.
  TCVNSession session;
  session.SetBeforeDisconnect([&] { heard.push_back("BeforeDisconnect"); });
  session.SetAfterDisconnect([&] { heard.push_back("AfterDisconnect"); });
  // No name: refused before any manager is made, nothing to disconnect.
  EXPECT_EQ(MessageOf([&] { session.Open(); }), u"Session name is missing");
  EXPECT_FALSE(session.Connected());
  EXPECT_TRUE(heard.empty());
  // A wrong password: the engine's 501, the session disconnected again.
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"wrong");
  // CodeOf gives the code of the exception raised, with 0 standing for none.
  EXPECT_EQ(CodeOf([&] { session.Open(); }), 501);
  EXPECT_FALSE(session.Connected());
  // One pair in all: the nameless attempt added nothing, while the refused login had already got
  // far enough to need a disconnect.
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeDisconnect", "AfterDisconnect"}));
  // A failing AfterConnect disconnects too.
  session.SetLoginPassword(u"KTWStandby");
  // By the time this handler runs the login has succeeded, so Open() has to undo a complete
  // connection and still let the handler's exception reach the caller.
  session.SetAfterConnect([] { throw ECVNException(999, u"Not tonight"); });
  EXPECT_THROW(session.Open(), ECVNException);
  EXPECT_FALSE(session.Connected());
  // A remote session cannot live in a server engine.
  session.SetAfterConnect({});
  session.SetSessionType(TCVNSessionType::stRemote);
  // The engine still runs from the earlier attempts. It is closed before its type changes, which
  // also lets the last check show that the refused Open() did not start it.
  GetEngine().Close();
  GetEngine().SetEngineType(TCVNEngineType::etServer);
  EXPECT_EQ(MessageOf([&] { session.Open(); }), u"Cannot connect a remote session with the server engine");
  EXPECT_FALSE(GetEngine().Active());
}

TEST(Session, TheLoginHandlerGivesTheNameAndPassword) {
  TProcessEngine process;
  TCVNSession session;
  session.SetSessionName(u"Desk");
  // Without a handler and without a name and password: 501.
  EXPECT_EQ(CodeOf([&] { session.Open(); }), 501);
  int32_t asked = 0;
  // The handler answers through its reference parameters. It leaves the third one alone, so the
  // login goes on unless a handler sets that flag to false.
  session.SetOnLogin([&](std::u16string& userName, std::u16string& password, bool&) {
    ++asked;
    userName = u"Administrator";
    password = u"KTWStandby";
  });
  session.Open();
  // An accepted answer ends the asking, so the handler runs once for one connect.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(session.CurrentUser(), u"Administrator");
  session.Close();
  // Continue false gives up: the engine's login failure, nothing connected.
  session.SetOnLogin([](std::u16string&, std::u16string&, bool& continueLogin) { continueLogin = false; });
  EXPECT_EQ(CodeOf([&] { session.Open(); }), 501);
  EXPECT_FALSE(session.Connected());
}

TEST(Session, NamesAreUniqueAndAutoNamesNumbered) {
  TProcessEngine process;
  TCVNSession first;
  first.SetSessionName(u"Desk");
  TCVNSession second;
  // Uniqueness ignores case, yet the message quotes the name as the caller wrote it. The name
  // default is taken too, by the engine's default session, though this test never makes it.
  EXPECT_EQ(MessageOf([&] { second.SetSessionName(u"DESK"); }), u"Session name 'DESK' already exists");
  EXPECT_EQ(MessageOf([&] { second.SetSessionName(u"default"); }), u"Session name 'default' already exists");
  EXPECT_EQ(GetEngine().FindSession(u"desk"), &first);

  // An owner is only an address that tells sessions apart, so an int will do. It is declared ahead
  // of its sessions and outlives them.
  int owner = 0;
  auto sess = std::make_unique<TCVNSession>(&owner, u"Sess");
  sess->SetAutoSessionName(true);
  // The automatic name is the component's name, an underscore and the session number plus one:
  // number 0 gives Sess_1.
  EXPECT_EQ(sess->SessionName(), u"Sess_1");
  EXPECT_EQ(sess->SessionNumber(), 0);
  EXPECT_EQ(MessageOf([&] { sess->SetSessionName(u"Other"); }),
            u"Cannot perform this operation on the open auto-session");
  // Here the constructor itself throws: an owner that has an auto session cannot be given a second
  // session.
  EXPECT_EQ(MessageOf([&] { TCVNSession another(&owner); }), u"This auto-session already exists");
  // Another owner's auto session takes the next number; a freed number is
  // used again.
  int otherOwner = 0;
  // Numbers are shared by all auto sessions and not counted per name, so Shift gets 2 although no
  // other session is called Shift.
  TCVNSession shift(&otherOwner, u"Shift");
  shift.SetAutoSessionName(true);
  EXPECT_EQ(shift.SessionName(), u"Shift_2");
  // A new name renames the session and its databases with it.
  TCVNDatabase database(sess.get());
  EXPECT_EQ(database.SessionName(), u"Sess_1");
  // Only the name part changes and the number stays, so Sess_1 becomes Front_1. The database
  // refers to its session by name and must follow, or it would lose its session.
  sess->SetName(u"Front");
  EXPECT_EQ(sess->SessionName(), u"Front_1");
  EXPECT_EQ(database.SessionName(), u"Front_1");
  EXPECT_EQ(database.Session(), sess.get());
  // Destroying the session has three effects used below: its database falls back to the default
  // session and holds no dangling pointer, its number is free for Night, and its owner may have
  // plain sessions again.
  sess.reset();
  EXPECT_EQ(database.Session(), &GetDefaultSession());
  int thirdOwner = 0;
  TCVNSession night(&thirdOwner, u"Night");
  night.SetAutoSessionName(true);
  EXPECT_EQ(night.SessionName(), u"Night_1");
  // An auto session must be its owner's only session.
  TCVNSession lonely(&owner, u"Lonely");
  // Two plain sessions may share an owner; the refusal comes only when one of them asks to become
  // automatic.
  TCVNSession company(&owner, u"Company");
  EXPECT_EQ(MessageOf([&] { lonely.SetAutoSessionName(true); }),
            u"The open auto-session can be the only open session");
  // Off: the name stays, the number goes.
  night.SetAutoSessionName(false);
  EXPECT_EQ(night.SessionName(), u"Night_1");
  EXPECT_EQ(night.SessionNumber(), -1);
}

TEST(Session, OpenDatabaseMakesTemporaryDatabasesOnDemand) {
  TProcessEngine process;
  MakeLodge();
  TLocalSession session;
  TCVNDatabase& lodge = session.OpenDatabase(u"Lodge");
  EXPECT_TRUE(lodge.Temporary());
  EXPECT_TRUE(lodge.Connected());
  EXPECT_EQ(lodge.Database(), u"Lodge");
  EXPECT_EQ(lodge.Session(), &session);
  // The lookup ignores case and returns the same object with its count raised from 1 to 2, so it
  // takes the two closes below to leave it unused.
  EXPECT_EQ(&session.OpenDatabase(u"LODGE"), &lodge);
  EXPECT_EQ(lodge.RefCount(), 2);
  EXPECT_EQ(session.DatabaseCount(), 1);
  session.CloseDatabase(lodge);
  session.CloseDatabase(lodge);
  // KeepConnections: it stays open, unused, until connections are dropped.
  EXPECT_EQ(session.FindDatabase(u"Lodge"), &lodge);
  EXPECT_TRUE(lodge.Connected());
  // Frees the unused temporary database. The reference lodge is dangling from here on and must not
  // be used again.
  session.DropConnections();
  EXPECT_EQ(session.FindDatabase(u"Lodge"), nullptr);
  // Without it the last close frees it.
  session.SetKeepConnections(false);
  TCVNDatabase& again = session.OpenDatabase(u"Lodge");
  // The temporary database takes its own keep flag from the session's setting at the time it is
  // made.
  EXPECT_FALSE(again.KeepConnection());
  session.CloseDatabase(again);
  EXPECT_EQ(session.DatabaseCount(), 0);
  // A database that does not open is not kept.
  EXPECT_NE(CodeOf([&] { session.OpenDatabase(u"Nowhere"); }), 0);
  EXPECT_EQ(session.DatabaseCount(), 0);
  // The session's disconnect frees temporary databases and closes others.
  TCVNDatabase mine(&session);
  // The component's name and the database it opens are separate. Since lookup goes by the
  // component's name, the OpenDatabase call below does not find Mine and makes a temporary Lodge
  // next to it, hence the two names.
  mine.SetDatabaseName(u"Mine");
  mine.SetDatabase(u"Lodge");
  mine.Open();
  session.OpenDatabase(u"Lodge");
  std::vector<std::u16string> names;
  session.GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Lodge", u"Mine"}));
  session.Close();
  EXPECT_FALSE(mine.Connected());
  // The one left is Mine, which belongs to the test; the temporary one is freed although it was
  // never closed.
  EXPECT_EQ(session.DatabaseCount(), 1);
}

TEST(Session, CatalogueListsAreSortedAndEmptyOnFailure) {
  TProcessEngine process;
  MakeLodge();
  TLocalSession session;
  // The stale entry shows that a listing replaces what the list held and does not add to it.
  std::vector<std::u16string> list{u"stale"};
  session.GetDatabases(list);
  // Only membership is checked, as the engine may list databases of its own beside Lodge.
  EXPECT_NE(std::find(list.begin(), list.end(), u"Lodge"), list.end());
  session.GetTableNames(u"Lodge", list);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"Arrivals", u"Guest", u"Stays"}));
  session.GetStoredProcNames(u"Lodge", list);
  EXPECT_TRUE(list.empty());
  // Filled again because the list is empty by now, and an untouched list would pass the next
  // check. The failure to open Nowhere must not reach the caller as an exception.
  list = {u"stale"};
  session.GetTableNames(u"Nowhere", list);
  EXPECT_TRUE(list.empty());
  // The listed database stays open for the next use (KeepConnections);
  // the one that did not open is gone.
  EXPECT_NE(session.FindDatabase(u"Lodge"), nullptr);
  EXPECT_EQ(session.FindDatabase(u"Nowhere"), nullptr);
}

TEST(Session, StoreFilesCopyToAndFromStreams) {
  TProcessEngine process;
  TComponentFolder storeFolder;
  TLocalSession session;
  TCVNDatabaseManager* configuration = session.Handle().OpenDatabase(u"Configuration", 1);
  Execute(*configuration,
          u"CREATE STORE Exports AS LOCAL PATH " + TCVNEngine::QuotedSQLStr(storeFolder.Path()));
  // The database was opened through the manager and not the session, so it has to be given back to
  // the manager as well.
  session.Handle().CloseDatabase(configuration);
  TCVNMemoryStream source(csUnicode);
  const std::string body = "Folio 101: 2 nights";
  source.Write(body.data(), static_cast<int32_t>(body.size()));
  // Writing leaves the position at the end of the stream; going back to 0 puts the whole text
  // ahead of the reader.
  source.SetPosition(0);
  std::vector<std::u16string> statuses;
  session.SetOnStatusMessage([&](const std::u16string& message) { statuses.push_back(message); });
  session.SaveStreamToStoreFile(u"Exports", u"folio.txt", source);
  EXPECT_FALSE(statuses.empty());
  TCVNMemoryStream copy(csUnicode);
  session.SaveStoreFileToStream(u"Exports", u"folio.txt", copy);
  // An assertion that stops the test, because the next line reads body.size() bytes straight from
  // the copy's memory.
  ASSERT_EQ(copy.Size(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), body.size()), body);
  // A position inside the stream shows that computing the checksum puts the caller's position back
  // to 3.
  copy.SetPosition(3);
  EXPECT_EQ(session.CalculateCRC32ForStream(copy), source.CalculateCRC32(0));
  EXPECT_EQ(copy.Position(), 3);
  EXPECT_NE(CodeOf([&] { session.SaveStoreFileToStream(u"Exports", u"missing.txt", copy); }), 0);
  session.Close();
  EXPECT_EQ(MessageOf([&] { session.SaveStoreFileToStream(u"Exports", u"folio.txt", copy); }),
            u"Cannot perform this operation on a closed session");
}

TEST(Session, RemoteOnlyOperationsOfALocalSession) {
  TProcessEngine process;
  TLocalSession session;
  // The closed check comes before the type check: the same call gives a different message once the
  // session is open.
  EXPECT_EQ(MessageOf([&] { session.CallRemoteProcedure(u"Checkout"); }),
            u"Cannot perform this operation on a closed session");
  session.Open();
  EXPECT_EQ(MessageOf([&] { session.CallRemoteProcedure(u"Checkout"); }),
            u"This method requires a remote session");
  // Unlike the procedure call, these queries do not raise on a local session but return neutral
  // values, such as 0 for the date and time.
  EXPECT_EQ(session.GetRemoteServerVersion(), u"");
  EXPECT_EQ(session.GetRemoteServerName(), u"");
  EXPECT_EQ(session.GetRemoteDateTime(), 0);
}

TEST(Session, OpenSessionFindsOrMakesAConnectedSession) {
  TProcessEngine process;
  TLocalSession desk;
  // The existing session is found regardless of case and connected on the way, as it was not open
  // before.
  EXPECT_EQ(&GetEngine().OpenSession(u"desk"), &desk);
  EXPECT_TRUE(desk.Connected());
  const int32_t count = GetEngine().SessionCount();
  // A session made here has no login: the engine's 501, nothing kept open.
  EXPECT_EQ(CodeOf([] { GetEngine().OpenSession(u"Night"); }), 501);
  // The session made for Night stays registered after its failed login, so the count grows by one
  // and it can still be found by name.
  EXPECT_EQ(GetEngine().SessionCount(), count + 1);
  EXPECT_FALSE(GetEngine().GetSessionByName(u"Night").Connected());
  // The engine's stop disconnects every session.
  GetEngine().Close();
  EXPECT_FALSE(desk.Connected());
}

}  // namespace
}  // namespace cvn::test
