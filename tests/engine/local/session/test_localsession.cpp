/*
 * Exercises the local session against a real engine manager whose configuration lives in a
 * temporary folder: opening, login and its throttle, rights, logging, stores, catalog events and
 * the lists of locks and statistics. Most tests give the session a fake database driver that
 * records calls, so a test acts on the session and then reads the driver's vectors, the event log
 * or an error code. The fixture owns folder, engine, driver and sessions in that order, because
 * sessions work on the other three. Configuration changes run between BeginUpdate and EndUpdate,
 * and engine settings for the configuration are changed with the engine closed. One test near the
 * end uses the real local database driver, and two others work on the login throttle alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/tables/cvntablemgr.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A database manager that only records what it is asked.
class TFakeDatabaseManager : public TCVNDatabaseManager {
 public:
  explicit TFakeDatabaseManager(std::u16string name) : Name(std::move(name)) {}
  // Counted, as the local database manager's.
  void Open(int32_t databaseLockType) override {
    // The lock type is noted before the base class opens, so Opens lists the requests in call
    // order, repeated ones included, while Uses holds how many are still outstanding.
    Opens.push_back(databaseLockType);
    ++Uses;
    TCVNDatabaseManager::Open(databaseLockType);
  }
  void Close(bool forceClose) override {
    // Uses cannot drop below zero, and the base class closes only once it reaches zero. With Uses
    // at 2, a plain Close leaves 1 and the manager stays open; the next one gives 0 and closes it.
    // A forced Close goes from any count straight to 0.
    Uses = forceClose || Uses <= 1 ? 0 : Uses - 1;
    if (Uses == 0) TCVNDatabaseManager::Close(forceClose);
  }
  int32_t Uses = 0;
  // Tables, statements, procedures and scripts all come back as null, so a test on this fake must
  // not go on to use one.
  TCVNCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TCVNStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TCVNProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TCVNScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void FreeStatementManager(TCVNStatementManager*&) override {}
  void FreeProcedureManager(TCVNProcedureManager*&) override {}
  void FreeScriptManager(TCVNScriptManager*&) override {}
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  std::u16string Name;
  std::vector<int32_t> Opens;
};

// Stands in for the local database manager's side.
class TFakeDatabases : public TCVNSessionDatabaseDriver {
 public:
  // Ownership goes to the caller while Made keeps a bare pointer, valid only as long as the
  // session holds the manager. Made is keyed by database name, so when a second session creates a
  // manager for the same database, its entry replaces the first one's.
  std::unique_ptr<TCVNDatabaseManager> CreateDatabaseManager(TCVNLocalSessionManager&,
                                                             TCVNDatabaseContainer& database, bool) override {
    auto manager = std::make_unique<TFakeDatabaseManager>(database.NameField());
    Made[database.NameField()] = manager.get();
    return manager;
  }
  void ResetDatabaseManager(TCVNDatabaseManager&) override {}
  // The cast relies on the manager having come from CreateDatabaseManager above. The user is read
  // from Session at the moment of the call, so the recorded text shows which identity the session
  // had taken on while dropping.
  void DropDatabase(TCVNDatabaseManager& manager) override {
    Drops.push_back(static_cast<TFakeDatabaseManager&>(manager).Name + u" by " + Session->GetLoginUserName() +
                    (Session->IsSystemUser() ? u" as System" : u""));
  }
  void FreeCachedStatements(TCVNDatabaseManager& manager) override {
    FreedStatements.push_back(static_cast<TFakeDatabaseManager&>(manager).Name);
  }
  void FreeCachedProcedures(TCVNDatabaseManager&) override {}
  void CatalogsChanged(TCVNDatabaseManager&) override { ++CatalogChanges; }
  // Indexing the map adds an empty entry for an unknown name, so a database the test did not set
  // up simply reports no lockable objects. TableManagers works the same way.
  std::vector<const TCVNLockableConfigObject*> LockableObjects(TCVNDatabaseManager& manager) override {
    return Lockables[static_cast<TFakeDatabaseManager&>(manager).Name];
  }
  void BeginReadCatalog(TCVNDatabaseManager& manager) override { Note(manager, u"begin read"); }
  void EndReadCatalog(TCVNDatabaseManager& manager) override { Note(manager, u"end read"); }
  // The step is noted before the failure is thrown, so a refused begin still appears in
  // CatalogSteps. Throwing here stands for a catalog lock that could not be had and lets a test
  // see whether the session undoes its own open.
  void BeginUpdateCatalog(TCVNDatabaseManager& manager) override {
    Note(manager, u"begin update");
    if (FailUpdate) throw ECVNException(300, u"catalog locked");
  }
  void CancelUpdateCatalog(TCVNDatabaseManager& manager) override { Note(manager, u"cancel update"); }
  void EndUpdateCatalog(TCVNDatabaseManager& manager) override { Note(manager, u"end update"); }
  // Adds whether the manager is open at this very moment, which is how a test proves that the
  // session opens the database before the catalog call and closes it only afterwards.
  void Note(TCVNDatabaseManager& manager, std::u16string_view what) {
    auto& fake = static_cast<TFakeDatabaseManager&>(manager);
    CatalogSteps.push_back(fake.Name + u": " + std::u16string(what) +
                           (fake.Opened() ? u" (open)" : u" (closed)"));
  }
  std::vector<TCVNTableManager*> TableManagers(TCVNDatabaseManager& manager) override {
    return Tables[static_cast<TFakeDatabaseManager&>(manager).Name];
  }

  // Points at the session made last by NewSession, not at the one that happens to call the driver.
  // Drops are therefore attributed correctly only when the latest session is the one closing.
  TCVNLocalSessionManager* Session = nullptr;
  std::map<std::u16string, TFakeDatabaseManager*> Made;
  std::vector<std::u16string> Drops;
  std::vector<std::u16string> FreedStatements;
  int32_t CatalogChanges = 0;
  bool FailUpdate = false;
  std::vector<std::u16string> CatalogSteps;
  std::map<std::u16string, std::vector<const TCVNLockableConfigObject*>> Lockables;
  std::map<std::u16string, std::vector<TCVNTableManager*>> Tables;
};

// The mask keeps the nine read, write and execute bits. A folder with mode 2700, which has the
// set-group-ID bit, thus compares equal to 0700.
fs::perms Mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the whole log between BeginRead and EndRead, so that callers can compare events after the
// log has been released. New events come at the end: tests take back() as the latest one and a
// size noted earlier as the index of the first new one.
std::vector<TCVNLogEvent> Events(TCVNLocalSessionManager& session) {
  std::vector<TCVNLogEvent> events;
  TCVNLogManager& log = session.Configuration().LogManager();
  log.BeginRead();
  TCVNLogEvent event;
  for (bool found = log.First(event); found; found = log.Next(event)) events.push_back(event);
  log.EndRead();
  return events;
}

// Members are destroyed in reverse order of declaration, so the driver, the engine and the
// temporary folder outlast the sessions. Keep Sessions last when adding members that a session
// refers to.
class LocalSessionTest : public ::testing::Test {
 protected:
  LocalSessionTest() {
    // Both paths have to be set before Open, since the engine and its sessions take their places
    // on disk from them. A test that needs another configuration closes the engine, changes the
    // settings and opens it again.
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
  }
  ~LocalSessionTest() override {
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  // Each session sits behind its own pointer, so a reference returned earlier stays valid when the
  // vector grows for a second session. Passing false leaves the session closed, for tests that
  // look at the state before Open or expect Open to fail.
  TCVNLocalSessionManager& NewSession(bool open = true) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, false, Databases));
    TCVNLocalSessionManager& session = *Sessions.back();
    Databases.Session = &session;
    if (open) session.Open(u"lodgewise", u"Desk", u"Front desk");
    return session;
  }
  std::string ConfigFile(const std::string& name) const { return Folder.NativePath("engine/config/" + name); }

  // A user that is no administrator.
  void AddClerk(TCVNLocalSessionManager& session) {
    // The new user is built completely, with name, password and a lock slot handed out by the
    // configuration, before Add takes over its ownership. EndUpdate closes the change; after that
    // a login as Clerk works in the same session.
    TCVNConfigManager& manager = session.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = session.Config();
    std::unique_ptr<TCVNConfigObject> object = config.Users().GetNewObject();
    auto& user = static_cast<TCVNUser&>(*object);
    user.SetName(u"Clerk");
    user.SetPassword(u"Night-Shift 7");
    user.SetLockSlot(config.GetNewUserLockSlot());
    config.Users().Add(std::move(object));
    manager.EndUpdate();
  }

  TTempFolder Folder;
  TCVNEngineManager Engine;
  TFakeDatabases Databases;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
};

// Returns 0 when the step does not throw, so a test can tell success from any engine error code.
// Exceptions of other types pass through and fail the test. The message is written only on an
// engine error, which means a reused string keeps its old text after a step that succeeds.
int32_t CodeOf(const std::function<void()>& step, std::u16string* message = nullptr) {
  try {
    step();
  } catch (const ECVNException& error) {
    if (message != nullptr) *message = error.ErrorMsg();
    return error.ErrorCode();
  }
  return 0;
}

TEST_F(LocalSessionTest, FirstOpenCreatesPrivateEncryptedFilesAndASecondFindsThem) {
  TCVNLocalSessionManager& first = NewSession();
  EXPECT_TRUE(first.Opened());
  // The folder must be 0700 and the three files in it 0600: nobody but the owner may list or read
  // the configuration.
  EXPECT_EQ(Mode(Folder.NativePath("engine/config")), fs::perms::owner_all);
  for (const char* name : {"CVNConfig.CVNCfg", "CVNConfig.CVNLck", "CVNConfig.CVNLog"})
    EXPECT_EQ(Mode(ConfigFile(name)), fs::perms::owner_read | fs::perms::owner_write) << name;
  // The search pattern is the start of a user name in UTF-16 with the low byte first: five letters
  // and the four zero bytes between them, nine bytes in all. The length is passed explicitly
  // because a plain literal would end at the first zero byte.
  const std::string bytes = ReadAll(ConfigFile("CVNConfig.CVNCfg"));
  EXPECT_EQ(bytes.find(std::string("A\0d\0m\0i\0n", 9)), std::string::npos);  // enciphered
  // The configuration database is opened shared through the database side;
  // temporary files go to the engine's private folder.
  ASSERT_EQ(Databases.Made.count(u"Configuration"), 1u);
  // Checked before the second session exists, because that session's manager will replace this
  // entry in Made.
  EXPECT_EQ(Databases.Made[u"Configuration"]->Opens, std::vector<int32_t>{ltShared});
  EXPECT_EQ(first.Config().TemporaryStore().Path(), Engine.TempFolder());
  EXPECT_EQ(Mode(Utf16ToUtf8(Engine.TempFolder())), fs::perms::owner_all);
  // Result tables start in memory on the engine's result file manager.
  EXPECT_EQ(first.ResultTableFileManager(), &Engine.ResultFileManager());

  // Had this call opened again, the session would take another lock slot and the second session
  // below would not get number 2.
  first.Open(u"lodgewise", u"Desk", u"");  // nothing when open
  TCVNLocalSessionManager& second = NewSession();
  EXPECT_EQ(second.Configuration().LockManager().SessionLockSlot(), 2);
  second.Close();
  // The repeated Close must not drop the database again: the list of drops checked below holds
  // exactly one entry.
  second.Close();  // nothing when closed
  EXPECT_FALSE(second.Opened());
  // Closing dropped the in-memory configuration database, acting as System.
  EXPECT_EQ(Databases.Drops, std::vector<std::u16string>{u"Configuration by System as System"});
  second.Open(u"lodgewise", u"Desk", u"");  // a closed session opens anew
  EXPECT_TRUE(second.Opened());
}

TEST_F(LocalSessionTest, EmptyConfigPathIsRefused) {
  // The engine itself opens with an empty path. It is the session that refuses, with 409, and it
  // has to stay closed afterwards.
  Engine.Close();
  Engine.Settings().SetConfigPath(u"");
  Engine.Open();
  TCVNLocalSessionManager& session = NewSession(false);
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { session.Open(u"p", u"s", u""); }, &message), 409);
  EXPECT_EQ(message, u"The configuration path is empty");
  EXPECT_FALSE(session.Opened());
}

TEST_F(LocalSessionTest, AdministratorLogsInWithTheDefaultPasswordAndTheLoginIsLogged) {
  TCVNLocalSessionManager& session = NewSession(false);
  // Login does not open the session by itself; it reports 402 and leaves the opening to the
  // caller.
  EXPECT_EQ(CodeOf([&] { session.Login(u"Administrator", u"KTWStandby"); }), 402);  // not open
  session.Open(u"lodgewise", u"Desk", u"Front desk");
  session.Logout();  // nothing without a login
  // The name is matched without regard to letter case, and CurrentUserName below gives the stored
  // spelling, not the one typed here.
  session.Login(u"administrator", u"KTWStandby");
  ASSERT_TRUE(session.LoggedIn());
  // The size of the log is the witness for the next call: a login that really ran would add an
  // event.
  const size_t logged = Events(session).size();
  session.Login(u"Administrator", u"KTWStandby");  // already logged in: nothing
  EXPECT_EQ(Events(session).size(), logged);
  EXPECT_EQ(session.CurrentUserName(), u"Administrator");
  EXPECT_TRUE(session.IsAdministrator());
  const std::vector<TCVNLogEvent> events = Events(session);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, fcLoginToSession);
  EXPECT_EQ(events.back().Category, lcInformation);
  EXPECT_EQ(events.back().ErrorCode, 0);
  EXPECT_EQ(events.back().UserName, u"Administrator");
  EXPECT_EQ(events.back().SessionName, u"Desk");
  EXPECT_EQ(events.back().ProductType, u"VCLCS");
  // Logged in, the user is held shared: its exclusive lock is refused elsewhere.
  TCVNLocalSessionManager& other = NewSession();
  // The same user as seen through the second session's own configuration. The refusal with 300
  // therefore shows that the shared lock taken by the login is visible across sessions, and that
  // Logout lets go of it.
  TCVNUser& admin = *other.Config().AdminUser();
  EXPECT_EQ(CodeOf([&] { other.Configuration().LockManager().LockObject(admin, ltExclusive, 0); }), 300);
  session.Logout();
  EXPECT_TRUE(other.Configuration().LockManager().LockObject(admin, ltExclusive, 0));
  other.Configuration().LockManager().UnlockObject(admin, ltExclusive);
  EXPECT_EQ(Events(session).back().FunctionCode, fcLogoutFromSession);
}

TEST_F(LocalSessionTest, WrongCredentialsFailWith501AndEachFailureIsLogged) {
  TCVNLocalSessionManager& session = NewSession();
  // The same code and message are expected for a forbidden user, an unknown name and a wrong
  // password, so the caller cannot learn from the answer which names exist. The last case has no
  // name at all; with no handler to ask, it ends the same way.
  const struct {
    const char16_t* UserName;
    const char16_t* Password;
  } cases[] = {
      {u"System", u"KTWStandby"},          // never logs in
      {u"System", u""},                    // nor without a password
      {u"Administrator", u"ktwstandby"},   // letter case counts
      {u"Administrator", u"KTWStandby "},  // so do trailing blanks
      {u"Nobody", u"KTWStandby"},
      {u"", u""},  // nothing given and no login handler
  };
  for (const auto& each : cases) {
    const size_t before = Events(session).size();
    std::u16string message;
    EXPECT_EQ(CodeOf([&] { session.Login(each.UserName, each.Password); }, &message), 501)
        << Utf16ToUtf8(each.UserName);
    EXPECT_EQ(message, u"Login failed (The user name or password is incorrect)");
    EXPECT_FALSE(session.LoggedIn());
    const std::vector<TCVNLogEvent> events = Events(session);
    // Exactly one event for each failed attempt, so the one at the back belongs to the case just
    // tried.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().Category, lcError);
    EXPECT_EQ(events.back().FunctionCode, fcLoginToSession);
    EXPECT_EQ(events.back().ErrorCode, 501);
    // The password never reaches the log.
    EXPECT_EQ(events.back().Description.find(u"KTW"), std::u16string::npos);
  }
}

TEST_F(LocalSessionTest, ALoginHandlerIsAskedUntilTheThirdWrongAnswer) {
  TCVNLocalSessionManager& session = NewSession();
  int32_t asked = 0;
  // Called when Login gets neither name nor password. The handler answers by filling in the two
  // strings and setting handled; the fourth argument, left alone here, says whether the login goes
  // on.
  session.SetOnLogin([&](bool& handled, std::u16string& userName, std::u16string& password, bool&) {
    ++asked;
    handled = true;
    userName = u"Administrator";
    password = u"wrong";
  });
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { session.Login(u"", u""); }, &message), 501);
  // The last error names the limit of attempts instead of the wrong password, although the third
  // answer failed for the same reason as the first two.
  EXPECT_EQ(message, u"Login failed (The maximum number of login attempts has been exceeded)");
  EXPECT_EQ(asked, 3);
  int32_t failures = 0;
  // Counts the logged events with code 501: three wrong answers must leave three entries, not a
  // single one for the whole Login call.
  for (const TCVNLogEvent& event : Events(session)) failures += event.ErrorCode == 501 ? 1 : 0;
  EXPECT_EQ(failures, 3);  // every attempt

  // Declining to continue ends the login after this one question, still with 501 but with a
  // message of its own, so a caller can tell a cancelled dialog from a wrong password.
  session.SetOnLogin([](bool& handled, std::u16string&, std::u16string&, bool& continueLogin) {
    handled = true;
    continueLogin = false;
  });
  EXPECT_EQ(CodeOf([&] { session.Login(u"", u""); }, &message), 501);
  EXPECT_EQ(message, u"Login failed (Login aborted)");

  session.SetOnLogin([](bool& handled, std::u16string& userName, std::u16string& password, bool&) {
    handled = true;
    userName = u"Administrator";
    password = u"KTWStandby";
  });
  session.Login(u"", u"");
  EXPECT_TRUE(session.LoggedIn());
}

TEST_F(LocalSessionTest, FailuresOfOneUserNameSlowDownItsLoginsUntilOneSucceeds) {
  std::vector<uint32_t> waits;
  // The replacement notes the requested pause instead of sleeping, so the test runs at full speed
  // and can compare the exact figures.
  Engine.LoginThrottle().SetWait([&](uint32_t milliseconds) { waits.push_back(milliseconds); });
  TCVNLocalSessionManager& session = NewSession();
  TCVNLocalSessionManager& other = NewSession();
  // Attempts alternate between the sessions, four on each. The wait depends on the failures
  // already counted: the attempts after 0, 1 and 2 failures go straight through, those after 3, 4,
  // 5, 6 and 7 failures wait 250, 500, 1000, 2000 and 4000 ms. A count kept per session would
  // reach only 4 and give far shorter waits.
  for (int32_t attempt = 0; attempt < 8; ++attempt)
    EXPECT_EQ(CodeOf([&] { (attempt % 2 == 0 ? session : other).Login(u"Administrator", u"guess"); }), 501);
  // No wait for the first three failures, then 250 ms doubling to at most 4 s,
  // counted over every session of the engine and whatever the letter case.
  EXPECT_EQ(waits, (std::vector<uint32_t>{250, 500, 1000, 2000, 4000}));
  waits.clear();
  EXPECT_EQ(CodeOf([&] { session.Login(u"Nobody", u"guess"); }), 501);  // another name: no wait
  EXPECT_TRUE(waits.empty());
  // Eight failures stand against the name by now. Doubling once more would give 8000 ms, but the
  // limit holds the wait at 4000. Even the right password has to wait, since the delay comes
  // before it is checked.
  session.Login(u"ADMINISTRATOR", u"KTWStandby");  // waits too, then clears the count
  EXPECT_EQ(waits, std::vector<uint32_t>{4000});
  session.Logout();
  waits.clear();
  // No wait here proves that the successful login removed the count; otherwise the limit of 4000
  // ms would still apply.
  session.Login(u"Administrator", u"KTWStandby");
  EXPECT_TRUE(waits.empty());
}

TEST_F(LocalSessionTest, TheSavedUserStackRemembersTheRealUser) {
  TCVNLocalSessionManager& session = NewSession();
  session.Login(u"Administrator", u"KTWStandby");
  TCVNUser* admin = session.CurrentUser();
  // Push saves the current user without changing it; the switch to System is a separate step. Code
  // that acts as System needs both, and a Pop afterwards.
  session.PushCurrentUser();
  session.SetCurrentUser(&session.Config().SystemUser());
  EXPECT_TRUE(session.IsSystemUser());
  EXPECT_EQ(session.GetSavedUser(), admin);
  EXPECT_EQ(session.CurrentUserName(), u"Administrator");  // the user of the first push
  EXPECT_EQ(session.GetLoginUserName(), u"System");
  // The stack now holds the administrator at the bottom and System above it. The name shown to
  // others still comes from the bottom entry, even though the current user is about to become
  // null.
  session.PushCurrentUser();
  session.SetCurrentUser(nullptr);
  EXPECT_EQ(session.CurrentUserName(), u"Administrator");
  // The first Pop brings back System, the second the administrator, and the third finds an empty
  // stack and leaves the current user as it is.
  session.PopCurrentUser();
  session.PopCurrentUser();
  session.PopCurrentUser();  // nothing below the bottom
  EXPECT_EQ(session.CurrentUser(), admin);
  EXPECT_EQ(session.SavedUserCount(), 0);
}

TEST_F(LocalSessionTest, ExceptionsAreLoggedByCodeAndCategory) {
  TCVNLocalSessionManager& session = NewSession();
  const size_t before = Events(session).size();
  // Three exceptions go in and two events come out. 1005 is dropped, 1008 is kept as a warning,
  // and an exception that is not the engine's own is logged as an error under the code 9999 with
  // its text taken over.
  session.LogException(ECVNException(1005, u"row lock"), fcOpenDatabase);  // never logged
  session.LogException(ECVNException(1008, u"row modified"), fcOpenDatabase);
  session.LogException(std::runtime_error("foreign"), fcOpenStore);
  std::vector<TCVNLogEvent> events = Events(session);
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before].Category, lcWarning);
  EXPECT_EQ(events[before].ErrorCode, 1008);
  EXPECT_EQ(events[before].Description, u"row modified");
  EXPECT_EQ(events[before + 1].Category, lcError);
  EXPECT_EQ(events[before + 1].ErrorCode, 9999);
  EXPECT_EQ(events[before + 1].Description, u"foreign");
  EXPECT_EQ(events[before + 1].FunctionCode, fcOpenStore);
  // Without warnings among the categories, 1008 is not written.
  session.Settings().SetLogCategories(1u << lcError);
  // The categories form a bit mask with one bit for each category. With only the error bit set,
  // both this exception and the plain information event below are filtered out, so the size of the
  // log does not move.
  session.LogException(ECVNException(1010, u"row gone"), fcOpenDatabase);
  session.LogEvent(lcInformation, fcOpenDatabase, 0, u"info");
  EXPECT_EQ(Events(session).size(), before + 2);
}

TEST_F(LocalSessionTest, RightsAreCheckedInOrder) {
  TCVNLocalSessionManager& session = NewSession();
  AddClerk(session);
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { session.EnableStatementLogging(-1, -1); }, &message), 500);
  EXPECT_EQ(message,
            u"A user must be logged in in order to perform this operation (ENABLE STATEMENT LOGGING)");
  // No database named Hotel is configured, yet the answer is 500 and not 401: the login is checked
  // before the name is looked up.
  EXPECT_EQ(CodeOf([&] { session.OpenDatabase(u"Hotel", ltShared); }, &message), 500);
  EXPECT_EQ(message, u"A user must be logged in in order to perform this operation (OPEN DATABASE Hotel)");
  session.Login(u"Clerk", u"Night-Shift 7");
  EXPECT_FALSE(session.IsAdministrator());
  // With a user logged in, the next check in line answers: the clerk passes the login test and is
  // stopped with 502 for lacking administrator rights.
  EXPECT_EQ(CodeOf([&] { session.DisableStatementLogging(); }, &message), 502);
  EXPECT_EQ(message,
            u"Administrator privileges are required to perform this operation (DISABLE STATEMENT LOGGING)");
  // The clerk cannot see the configuration database: it does not exist for him.
  EXPECT_EQ(CodeOf([&] { session.OpenDatabase(u"NoSuchDatabase", ltShared); }), 401);
  // A refused open is logged under the function that was attempted, so the log shows what the
  // clerk tried to do.
  EXPECT_EQ(Events(session).back().FunctionCode, fcOpenDatabase);
}

TEST_F(LocalSessionTest, StatementLoggingIsSwitchedForTheWholeEngine) {
  TCVNLocalSessionManager& session = NewSession();
  session.Login(u"Administrator", u"KTWStandby");
  // These are the engine's settings, not the session's own: what one session switches here holds
  // for the others too.
  TCVNEngineManagerSettings& settings = Engine.Settings();
  const uint32_t minimum = settings.MinStatementExecutionTime();
  const int32_t maximum = settings.MaxLoggedStatements();
  // A value of -1 means leave that figure alone. Both figures are read beforehand, so the check
  // does not depend on the defaults.
  session.EnableStatementLogging(-1, -1);  // on, the figures kept
  EXPECT_TRUE(settings.StatementLogging);
  EXPECT_EQ(settings.MinStatementExecutionTime(), minimum);
  EXPECT_EQ(settings.MaxLoggedStatements(), maximum);
  // The time is given in seconds and kept in milliseconds, so 5 becomes 5000. The second figure
  // must reach the engine's list of logged statements as well as the setting.
  session.EnableStatementLogging(5, 20);
  EXPECT_EQ(settings.MinStatementExecutionTime(), 5000u);
  EXPECT_EQ(settings.MaxLoggedStatements(), 20);
  EXPECT_EQ(Engine.LoggedStatements().MaxCount(), 20);
  session.EnableStatementLogging(5000000, -1);  // more seconds than the setting holds: its largest value
  // 5000000 seconds are 5000000000 ms, more than the 4294967295 that 32 unsigned bits can hold.
  // The value stops at the maximum; wrapping around would give a much smaller threshold and log
  // far more statements.
  EXPECT_EQ(settings.MinStatementExecutionTime(), UINT32_MAX);
  // Switching off clears the flag and leaves the figures, so a later call with -1 for both
  // continues with them.
  session.DisableStatementLogging();
  EXPECT_FALSE(settings.StatementLogging);
  EXPECT_EQ(settings.MinStatementExecutionTime(), UINT32_MAX);
}

TEST_F(LocalSessionTest, StoresOpenByNameAndARemoteStoreIsRefusedForLocalWork) {
  TCVNLocalSessionManager& session = NewSession();
  session.Login(u"Administrator", u"KTWStandby");
  // Adds two stores that differ in their type: 0 opens for local work below, while 2 is the remote
  // kind that gets refused.
  for (const auto& [name, type] : {std::pair{u"Backups", 0}, std::pair{u"Branch", 2}}) {
    TCVNConfigManager& manager = session.Configuration().ConfigManager();
    manager.BeginUpdate();
    std::unique_ptr<TCVNConfigObject> object = session.Config().Stores().GetNewObject();
    auto& store = static_cast<TCVNStore&>(*object);
    store.SetName(name);
    store.SetStoreType(type);
    store.SetLockSlot(session.Config().GetNewStoreLockSlot());
    store.SetPath(Folder.Path(Utf16ToUtf8(name)));
    // The privileges are granted on the object that Add returns, since ownership has passed to the
    // list by then. They have to be in place before EndUpdate finishes the change.
    static_cast<TCVNStore&>(session.Config().Stores().Add(std::move(object))).GrantDefaultPrivileges();
    manager.EndUpdate();
  }
  TCVNStoreManager* store = session.OpenStore(u"backups", ltShared, true);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->Opened());
  // The lookup ignores letter case and finds the manager made by the first call; a second manager
  // for the same store would show up as a different pointer.
  EXPECT_EQ(session.OpenStore(u"Backups", ltShared, true), store);  // made once, used again
  // CloseStore takes the pointer by reference and sets it to null, so the caller is not left
  // holding a closed store.
  session.CloseStore(store);
  EXPECT_EQ(store, nullptr);
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { session.OpenStore(u"Branch", ltShared, true); }, &message), 1306);
  EXPECT_EQ(message,
            u"Error with the store Branch (A remote store cannot be the target of a local operation)");
  EXPECT_EQ(Events(session).back().FunctionCode, fcOpenStore);
}

TEST_F(LocalSessionTest, TheConfigurationOffersTheDataTypesAndCollations) {
  TCVNLocalSessionManager& session = NewSession();
  TCVNConfig& config = session.Config();
  ASSERT_EQ(config.DataTypes().Count(), 34);
  EXPECT_EQ(config.DataTypes().Objects(0)->NameField(), u"Char");
  // Index 33 is the last of the 34 entries, so together with index 0 this pins both ends of the
  // list. Inserting or reordering a type would shift them.
  EXPECT_EQ(config.DataTypes().GetDataType(33).NameField(), u"Interval MSecond");
  EXPECT_EQ(config.DataTypes().GetDataType(33).SubType(), 8);
  ASSERT_GT(config.Collations().Count(), 1);
  // The entry with ID 0 has to come first. The same ID is what the information collation falls
  // back to in the test further down.
  EXPECT_EQ(config.Collations().Objects(0)->NameField(), u"UNI");
  EXPECT_EQ(config.Collations().Objects(0)->ID(), 0);
  EXPECT_NE(config.Collations().FindByName(u"ENU", false), nullptr);
}

TEST_F(LocalSessionTest, ModulesAskForPathsProgressAndMessages) {
  TCVNLocalSessionManager& session = NewSession();
  const std::u16string path = session.Settings().ConfigPath();
  int32_t size = 0;
  // With a buffer address of 0 the call only reports the size needed, so a module can ask first,
  // allocate, and then call again for the text.
  session.ModuleCallback(CVN_CALLBACK_CONFIG_PATH, size, 0);
  EXPECT_EQ(size, static_cast<int32_t>(path.size() * 2));  // bytes of UTF-16
  // Filled with a marker character so that a partial copy into the buffer would be noticed.
  std::u16string buffer(path.size(), u'*');
  // Two bytes less than needed, which is one UTF-16 unit short.
  int32_t small = size - 2;
  session.ModuleCallback(CVN_CALLBACK_CONFIG_PATH, small, reinterpret_cast<uintptr_t>(buffer.data()));
  EXPECT_EQ(buffer, std::u16string(path.size(), u'*'));  // too small: nothing copied, no error
  session.ModuleCallback(CVN_CALLBACK_CONFIG_PATH, size, reinterpret_cast<uintptr_t>(buffer.data()));
  EXPECT_EQ(buffer, path);
  session.ModuleCallback(CVN_CALLBACK_TEMP_PATH, size, 0);
  EXPECT_EQ(size, static_cast<int32_t>(Engine.TempFolder().size() * 2));

  std::vector<int32_t> progress;
  // Asks to go on below 50 percent. The answer travels back to the module through the size
  // argument: 10 gives 1 for continue, 60 gives 0 for stop.
  session.SetOnProgress([&](int32_t percentDone, bool& continueWork) {
    progress.push_back(percentDone);
    continueWork = percentDone < 50;
  });
  // Starting the operation reports 0 percent by itself, which is why the recorded list begins with
  // 0 although the module sent just 10 and 60.
  session.StartProgress();  // a module reports inside an operation of the session
  session.ModuleCallback(CVN_CALLBACK_PROGRESS, size, 10);
  EXPECT_EQ(size, 1);
  session.ModuleCallback(CVN_CALLBACK_PROGRESS, size, 60);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 10, 60}));
  session.EndProgress();
}

TEST_F(LocalSessionTest, CatalogEventsOpenTheDatabaseOnceForEachBegin) {
  TCVNLocalSessionManager& session = NewSession();
  TCVNConfig& config = session.Config();
  TCVNDatabaseContainer& cache = config.CacheDatabase();
  // A begin opens the database and raises Uses to 1; the matching end or cancel calls the driver
  // first and closes afterwards. That order is why the end and cancel steps are recorded as open
  // too. A begin without its partner would leave Uses above 0.
  config.DoBeginReadCatalog(cache);
  config.DoEndReadCatalog(cache);
  config.DoBeginUpdateCatalog(cache);
  config.DoCancelUpdateCatalog(cache);
  config.DoBeginUpdateCatalog(cache);
  config.DoEndUpdateCatalog(cache);
  EXPECT_EQ(Databases.CatalogSteps,
            (std::vector<std::u16string>{
                u"__Cursor__Cache: begin read (open)", u"__Cursor__Cache: end read (open)",
                u"__Cursor__Cache: begin update (open)", u"__Cursor__Cache: cancel update (open)",
                u"__Cursor__Cache: begin update (open)", u"__Cursor__Cache: end update (open)"}));
  EXPECT_EQ(Databases.Made[u"__Cursor__Cache"]->Uses, 0);  // every begin paired with one close
  Databases.FailUpdate = true;
  // The driver throws after the session has opened the database. No end or cancel follows a failed
  // begin, so the session has to give back its own open before it passes on the 300.
  EXPECT_EQ(CodeOf([&] { config.DoBeginUpdateCatalog(cache); }), 300);
  EXPECT_EQ(Databases.Made[u"__Cursor__Cache"]->Uses, 0);  // a failed begin closes again
}

TEST_F(LocalSessionTest, PrivilegesAreTheRealUsersWhileActingAsSystem) {
  TCVNLocalSessionManager& session = NewSession();
  AddClerk(session);
  TCVNDatabaseContainer& configDatabase = session.Config().ConfigDatabase();
  // Without a login the answer is 500; 503 is kept for a user who is known but lacks the
  // privilege.
  EXPECT_EQ(CodeOf([&] { session.CheckPrivilege(configDatabase, prDrop, u"DROP DATABASE x"); }), 500);
  session.Login(u"Clerk", u"Night-Shift 7");
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { session.CheckPrivilege(configDatabase, prDrop, u"DROP DATABASE x"); }, &message),
            503);
  EXPECT_EQ(
      message,
      u"The current user does not have the proper privileges to perform this operation (DROP DATABASE x)");
  // The session now acts as System, but the check looks at the user saved by the push, the clerk,
  // and refuses as before. If it used the current user, any code running as System would lend its
  // rights to whoever started it.
  session.PushCurrentUser();
  session.SetCurrentUser(&session.Config().SystemUser());
  EXPECT_EQ(CodeOf([&] { session.CheckPrivilege(configDatabase, prDrop, u"DROP DATABASE x"); }), 503);
  session.PopCurrentUser();
}

TEST_F(LocalSessionTest, AnIsolatedConfigurationInMemoryGoesWithItsSession) {
  // The memory settings are changed between Close and Open of the engine, so that the session made
  // afterwards works with them.
  Engine.Close();
  Engine.Settings().SetConfigMemory(true);
  Engine.Settings().SetConfigMemorySessionIsolation(true);
  Engine.Open();
  TCVNLocalSessionManager& session = NewSession();
  session.Login(u"Administrator", u"KTWStandby");
  TCVNConfigManager& manager = session.Configuration().ConfigManager();
  manager.BeginUpdate();
  // A visible change to the configuration, used as a marker: if the old configuration survived the
  // Close below, this text would still be there after the reopening.
  session.Config().AdminUser()->SetDescription(u"Night auditor");
  manager.EndUpdate();
  EXPECT_FALSE(fs::exists(ConfigFile("CVNConfig.CVNCfg")));  // nothing on disk
  session.Close();
  session.Open(u"lodgewise", u"Desk", u"");
  EXPECT_EQ(session.Config().AdminUser()->Description(), u"Administrator User");  // a new configuration
  // The login above had written to the old log, so an empty one shows that the log went away
  // together with the configuration.
  EXPECT_EQ(Events(session).size(), 0u);                                          // and a new log
}

TEST_F(LocalSessionTest, LoginOfAUserBeingChangedElsewhereFailsWithTheLockError) {
  TCVNLocalSessionManager& session = NewSession();
  TCVNLocalSessionManager& other = NewSession();
  TCVNUser& admin = *other.Config().AdminUser();
  // Holds the user exclusively, as a session changing it would. A login needs the shared lock,
  // which cannot be had meanwhile.
  ASSERT_TRUE(other.Configuration().LockManager().LockObject(admin, ltExclusive, 0));
  // The password is right, so the failure must show up as the lock error 300 and not as 501, in
  // the exception as well as in the log.
  EXPECT_EQ(CodeOf([&] { session.Login(u"Administrator", u"KTWStandby"); }), 300);
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_EQ(Events(session).back().ErrorCode, 300);
  other.Configuration().LockManager().UnlockObject(admin, ltExclusive);
  session.Login(u"Administrator", u"KTWStandby");
  EXPECT_TRUE(session.LoggedIn());
}

TEST_F(LocalSessionTest, CachedStatementsAreFreedInOpenDatabasesOnly) {
  TCVNLocalSessionManager& session = NewSession();
  EXPECT_EQ(CodeOf([&] { session.FreeCachedStatementManagers(u""); }), 500);
  session.Login(u"Administrator", u"KTWStandby");
  // Gives the session a second manager that exists but is closed. The empty name in the next call
  // stands for every database of the session, and only the open configuration database may reach
  // the driver.
  session.GetDatabaseManager(session.Config().CacheDatabase());  // made, not open
  session.FreeCachedStatementManagers(u"");
  EXPECT_EQ(Databases.FreedStatements, std::vector<std::u16string>{u"Configuration"});
  Databases.FreedStatements.clear();
  session.FreeCachedStatementManagers(u"__cursor__cache");  // closed: left alone
  EXPECT_TRUE(Databases.FreedStatements.empty());
  // A name that is not configured is an error, whereas a known but closed database is passed over
  // silently.
  EXPECT_EQ(CodeOf([&] { session.FreeCachedStatementManagers(u"NoSuchDatabase"); }), 401);
}

TEST_F(LocalSessionTest, InformationCollationByName) {
  TCVNLocalSessionManager& session = NewSession();
  std::vector<std::u16string> statuses;
  session.SetOnStatusMessage([&](const std::u16string& text) { statuses.push_back(text); });
  session.SetInformationCollation(u"ENU");
  EXPECT_NE(session.InformationCollationID(), 0);
  // Called with 0, this returns the name of the collation just set, even though the collation
  // whose own ID is 0 is UNI.
  EXPECT_EQ(session.GetInformationCollationName(0), u"ENU");
  EXPECT_EQ(statuses.back(), u"The information collation setting was set successfully");
  // Three ways to ask for the collation with ID 0, in any letter case or with no name at all. The
  // loop starts from ENU, so the first round shows a real change.
  for (const char16_t* binary : {u"ansi", u"UNI", u""}) {
    session.SetInformationCollation(binary);
    EXPECT_EQ(session.InformationCollationID(), 0) << Utf16ToUtf8(binary);
  }
  session.SetInformationCollation(u"ENU");
  // The name is resolved before the setting is touched, so an unknown one leaves ENU in force.
  EXPECT_EQ(CodeOf([&] { session.SetInformationCollation(u"NoSuchCollation"); }), 401);
  EXPECT_EQ(session.InformationCollation(), u"ENU");  // unchanged
}

TEST(LoginThrottle, RemembersALimitedNumberOfNamesOldestFailureFirst) {
  TCVNLoginThrottle throttle;
  // Four failures, one beyond the three that cost nothing beyond 250 ms: the third gives 250 and
  // the fourth doubles it to 500.
  for (int32_t failure = 0; failure < 4; ++failure) throttle.Failed(u"Clerk");
  EXPECT_EQ(throttle.Delay(u"CLERK"), 500u);
  // Clerk already takes one place, so the names guess1 and onwards fill the rest up to the limit
  // exactly, and nothing has been pushed out yet.
  for (size_t name = 1; name < CVN_LOGIN_REMEMBERED_NAMES; ++name)
    throttle.Failed(u"guess" + IntToStr16(name));
  // Raises the count to 5 and moves Clerk from the oldest place to the newest. Without this step
  // Clerk would be the entry lost when the next name arrives; now it is guess1.
  throttle.Failed(u"Clerk");  // the newest failure again
  throttle.Failed(u"one name too many");
  EXPECT_EQ(throttle.Failures(u"Clerk"), 5);
  EXPECT_EQ(throttle.Failures(u"guess1"), 0);  // the oldest went
  EXPECT_EQ(throttle.Failures(u"guess2"), 1);
}

TEST(LoginThrottleThreads, FailuresOfManyThreadsAreAllCounted) {
  TCVNLoginThrottle throttle;
  // Atomic because the wait function runs on all four threads, possibly at the same moment.
  std::atomic<int32_t> waits{0};
  throttle.SetWait([&](uint32_t) { ++waits; });
  std::vector<std::thread> threads;
  for (int32_t thread = 0; thread < 4; ++thread)
    threads.emplace_back([&] {
      // Four threads with 250 rounds each make 1000 failures for one name. An increment lost
      // between threads would leave the final count short.
      for (int32_t attempt = 0; attempt < 250; ++attempt) {
        throttle.WaitBeforeAttempt(u"Administrator");
        throttle.Failed(u"Administrator");
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(throttle.Failures(u"administrator"), 1000);
  // A thread skips the wait only while fewer than three failures are counted. After three rounds
  // its own failures alone reach that number, so each thread skips at most 3 times and the four
  // together at most 12, leaving at least 988 waits whatever the scheduling.
  EXPECT_GE(waits.load(), 1000 - 4 * 3);
  throttle.Succeeded(u"ADMINISTRATOR");
  EXPECT_EQ(throttle.Delay(u"Administrator"), 0u);
}

// The session over the local database manager.
TEST_F(LocalSessionTest, DatabasesOpenThroughTheLocalDatabaseManager) {
  // Declared before the session because the session works through it; locals are destroyed in
  // reverse order, so the driver goes last. This session is not in the fixture's list and does not
  // touch the fake driver.
  TCVNLocalDatabaseDriver driver;
  auto session = std::make_unique<TCVNLocalSessionManager>(Engine, false, false, driver);
  session->Open(u"lodgewise", u"Desk", u"");
  ASSERT_NE(session->ConfigDatabaseManager(), nullptr);
  EXPECT_TRUE(session->ConfigDatabaseManager()->Opened());
  session->Login(u"Administrator", u"KTWStandby");
  {
    TCVNConfigManager& manager = session->Configuration().ConfigManager();
    manager.BeginUpdate();
    // The database is configured with a name and a folder and gets its default privileges after
    // Add. Nothing is created on disk for it here; that is left to the opening below.
    std::unique_ptr<TCVNConfigObject> made = session->Config().Databases().GetNewObject(nullptr);
    auto& database = static_cast<TCVNDatabaseContainer&>(*made);
    database.SetName(u"Hotel");
    database.SetPath(Folder.Path("hotel"));
    static_cast<TCVNDatabaseContainer&>(session->Config().Databases().Add(std::move(made)))
        .GrantDefaultPrivileges();
    manager.EndUpdate();
  }
  TCVNDatabaseManager* hotel = session->OpenDatabase(u"Hotel", ltShared);
  ASSERT_NE(hotel, nullptr);
  EXPECT_TRUE(hotel->Opened());
  EXPECT_TRUE(fs::exists(Folder.NativePath("hotel/CVNDatabase.CVNCat")));
  EXPECT_EQ(session->DatabaseName(*hotel), u"Hotel");
  // Locks() returns the list as the last GetLocks left it, so it has to be refreshed after the
  // database was opened.
  session->GetLocks();
  bool sharedDatabase = false;
  for (int32_t index = 0; index < session->Locks().Count(); ++index) {
    const TCVNLock& lock = session->Locks().Items(index);
    EXPECT_EQ(lock.DatabaseName, u"Hotel");  // the configuration database is left out
    // Other locks may be listed too, so the loop only notes whether a shared lock on the database
    // itself is among them.
    sharedDatabase |= lock.ObjectType == u"Database" && lock.LockType == ltShared;
  }
  EXPECT_TRUE(sharedDatabase);
  // As with stores, the pointer passed in is set to null.
  session->CloseDatabase(hotel);
  EXPECT_EQ(hotel, nullptr);
  session->Close();
  EXPECT_FALSE(session->Opened());
}

// The lock and statistics lists of the session's databases, the
// configuration database left out.
class SessionListsTest : public LocalSessionTest {
 protected:
  // The columns must be in the definition before the table opens. The BLOB column matters for the
  // statistics: it gives the table a second buffered file next to the one for its rows.
  SessionListsTest() {
    guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
    guests.AddColumn(u"Notes", CVN_TYPE_BLOB);
    table.Open();
  }
  TTestSession TableSession{Folder.Path()};
  // TableSession, Evaluator and guests have to stay declared ahead of table, whose constructor
  // takes all three.
  TTestEvaluator Evaluator;
  TTableDef guests{u"Guests"};
  TCVNTableManager table{TableSession, Evaluator, guests.Definition};
  TCVNBaseObject cursor;
};

TEST_F(SessionListsTest, LocksListObjectStatesAndRowLocks) {
  TCVNLocalSessionManager& session = NewSession();
  session.Login(u"Administrator", u"KTWStandby");
  // The object types are given in lower case here and expected as "Database" and "Stored
  // Procedure" in the list, so the list capitalizes each word.
  TTestLockable hotel{u"database", u"Hotel", DatabaseLockSpace};
  TTestLockable rooms{u"stored procedure", u"Rooms",
                      [](TCVNLockType type) { return TableLockSpace(3, type); }};
  TCVNLockManager& locks = session.Configuration().LockManager();
  locks.LockObject(hotel, ltShared, 0);
  locks.LockObject(rooms, ltTransaction, 0);
  locks.LockObject(rooms, ltWrite, 0);
  // A second database: its manager is made on first use.
  TCVNDatabaseContainer& configDatabase = session.Config().ConfigDatabase();
  ASSERT_NE(session.ConfigDatabaseManager(), nullptr);
  // The configuration database is given a lockable object of its own, so that its absence from the
  // list is a result of skipping it and not of having nothing to report.
  Databases.Lockables[u"Configuration"] = {&configDatabase};  // skipped by the lists
  Databases.Lockables[u"__Cursor__Cache"] = {&hotel, &rooms};
  Databases.Tables[u"__Cursor__Cache"] = {&table};
  session.GetDatabaseManager(session.Config().CacheDatabase());
  for (int32_t number = 1; number <= 3; ++number)
    Add(table, [&](TCVNRowValues& values) { SetInt(values, 1, number); });
  // Three rows exist but just the second and third are locked, so the row numbers in the list must
  // come from the locks and not from counting rows.
  ASSERT_TRUE(table.LockRow(&cursor, 2, false));
  ASSERT_TRUE(table.LockRow(&cursor, 3, false));

  session.GetLocks();
  const TCVNLocks& list = session.Locks();
  // One state for Hotel, two for Rooms and two row locks of Guests make five.
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Capacity(), 256);
  // Pins the order as well: locks on objects come first, then the row locks. Number carries the
  // row for a row lock and 0 for an object.
  const struct {
    const char16_t* Object;
    const char16_t* Type;
    int32_t LockType;
    int32_t Number;
  } expected[] = {{u"Hotel", u"Database", 1, 0},
                  {u"Rooms", u"Stored Procedure", 4, 0},
                  {u"Rooms", u"Stored Procedure", 5, 0},
                  {u"Guests", u"Table", 6, 2},
                  {u"Guests", u"Table", 6, 3}};
  for (int32_t index = 0; index < list.Count(); ++index) {
    EXPECT_EQ(list.Items(index).DatabaseName, u"__Cursor__Cache");
    EXPECT_EQ(list.Items(index).ObjectName, expected[index].Object) << index;
    EXPECT_EQ(list.Items(index).ObjectType, expected[index].Type) << index;
    EXPECT_EQ(list.Items(index).LockType, expected[index].LockType) << index;
    EXPECT_EQ(list.Items(index).Number, expected[index].Number) << index;
  }
  table.UnlockRow(2);
  table.UnlockRow(3);
  // The two locks on Rooms are released in the reverse of the order in which they were taken.
  locks.UnlockObject(rooms, ltWrite);
  locks.UnlockObject(rooms, ltTransaction);
  locks.UnlockObject(hotel, ltShared);
  session.GetLocks();
  EXPECT_EQ(session.Locks().Count(), 0);
  EXPECT_EQ(session.Locks().Capacity(), 256);  // the allocation stays
}

TEST_F(SessionListsTest, StatisticsListTheBufferedFilesOfOpenTables) {
  TCVNLocalSessionManager& session = NewSession();
  Databases.Tables[u"__Cursor__Cache"] = {&table};
  session.GetDatabaseManager(session.Config().CacheDatabase());
  session.GetStatistics();
  ASSERT_EQ(session.Statistics().Count(), 2);  // rows and BLOBs: the table has no index
  for (int32_t index = 0; index < 2; ++index) {
    const TCVNStatistics& entry = session.Statistics().Items(index);
    EXPECT_EQ(entry.TableName, u"Guests");
    // Nothing has been read yet, so hits plus misses is 0. The ratio has to come out as 0 instead
    // of dividing by that sum.
    EXPECT_EQ(entry.HitRatio, 0) << "no hits and no misses";
    EXPECT_FALSE(entry.BufferManagerName.empty());
    EXPECT_EQ(entry.BufferManagerName[0], std::toupper(entry.BufferManagerName[0]));
  }
  for (int32_t number = 1; number <= 40; ++number)
    Add(table, [&](TCVNRowValues& values) { SetInt(values, 1, number); });
  // Reads back the 40 rows just added, so that the counters of the row file have something to
  // show.
  auto row = NewRow(table);
  for (int32_t number = 1; number <= 40; ++number) table.ReadRowByNumber(number, *row);
  session.GetStatistics();
  // A reference into the list, used up before the next GetStatistics fills the list again.
  const TCVNStatistics& rows = session.Statistics().Items(0);
  ASSERT_GT(rows.Hits + rows.Misses, 0);
  // Percent with two decimals, rounded to nearest and then scaled by 100 more. With 2 hits and 1
  // miss: 40000 / 3 is 13333, plus 1 and halved gives 6667, times 100 gives 666700, which stands
  // for 66.67 percent. Working at twice the precision and adding 1 before halving does the
  // rounding in whole numbers.
  const int64_t percent = (rows.Hits * 20000 / (rows.Hits + rows.Misses) + 1) / 2 * 100;
  EXPECT_EQ(rows.HitRatio, percent);
  EXPECT_GE(rows.MaxBufferSize, rows.CurrentBufferSize);
  EXPECT_GT(rows.CurrentBufferSize, 0);
  // Clearing resets the counters behind the list. The list is a snapshot, so it has to be fetched
  // again before the zeros can be seen.
  session.ClearStatistics();
  session.GetStatistics();
  EXPECT_EQ(session.Statistics().Items(0).Hits, 0);
  EXPECT_EQ(session.Statistics().Items(0).Misses, 0);
}

}  // namespace
}  // namespace cvn::test
