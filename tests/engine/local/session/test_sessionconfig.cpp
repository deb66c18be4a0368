// The configuration statements of a local session, run as SQL through the
// session's databases: databases, users and privileges, stores and their
// files, modules, and the job thread's preparation and run of a job.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// Runs configuration statements as SQL against a real engine in a temporary folder and judges them
// by what the session then finds in its configuration, by the files on disk, and by status texts
// or error codes. NewSession makes the sessions, which share one engine, driver and compiler and
// write their status texts into one list. A second session plays another client: it holds
// something open so that a statement is refused, or reads a change back from the store. A session
// sees what another one stored after a read of its own, so tests make an empty BeginRead and
// EndRead pair where nothing else reads.
class SessionConfigTest : public ::testing::Test {
 protected:
  // The paths are set before Open, so each test starts the engine on a configuration of its own
  // under the temporary folder.
  SessionConfigTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
  }
  // The body runs while every member is still alive. Left to member destruction, Statuses would go
  // before Sessions, and a session that reports a status while closing would write into a dead
  // list.
  ~SessionConfigTest() override {
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  // Opens, equips and logs in a session that stays owned by Sessions. The reference stays valid
  // when more sessions are added, because the vector moves the pointers and not the sessions. A
  // refused login leaves here as an exception, with the session already in the list and freed with
  // the others.
  TCVNLocalSessionManager& NewSession(std::u16string_view user, std::u16string_view password) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    // The compiler of the statements, as the server gives it.
    session.Config().SetParser(&Parser);
    session.Config().SetValidater(&Validater);
    session.Config().SetBuilder(&Builder);
    session.Login(user, password);
    // Set after the login, so Statuses holds nothing from opening or logging in. All sessions
    // write to the same list: a test that looks at its size or its last entry must know which
    // sessions have spoken since.
    session.SetOnStatusMessage([this](const std::u16string& text) { Statuses.push_back(Utf16ToUtf8(text)); });
    return session;
  }
  // Each call gives a new session, not the one from before. Tests call it again to get a second
  // client under the same user.
  TCVNLocalSessionManager& Administrator() { return NewSession(u"Administrator", u"KTWStandby"); }

  // The engine error code of the statement (0: it ran).
  static int32_t SqlError(TCVNLocalSessionManager& session, std::u16string_view text,
                          std::u16string_view database = {}) {
    try {
      // An exception of another type is not caught here and fails the test, so a code other than 0
      // comes from the engine's own errors.
      Sql(session, text, database);
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }
  // "<code> <message>" of the statement's error ("" when it ran).
  static std::string SqlMessage(TCVNLocalSessionManager& session, std::u16string_view text,
                                std::u16string_view database = {}) {
    try {
      // Tests use this in place of SqlError when the wording matters, or to have the engine's text
      // in the failure output where "" is expected.
      Sql(session, text, database);
    } catch (const ECVNException& error) {
      return std::to_string(error.ErrorCode()) + " " + Utf16ToUtf8(error.ErrorMsg());
    }
    return {};
  }
  // Does for direct calls on a session what SqlError does for SQL text. The result of the callable
  // is dropped; the code tells whether it raised an engine error.
  template <typename TWork>
  static int32_t CodeOf(TWork work) {
    try {
      work();
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }
  // The number of rows the query answers.
  static int32_t Count(TCVNLocalSessionManager& session, std::u16string_view query,
                       std::u16string_view database) {
    // Takes the affected row count of an executed SELECT as the number of rows it answers, so the
    // query has to list the rows: SELECT COUNT(*) answers a single row whatever the table holds.
    // The count is read before the statement is freed, and the statement is freed before its
    // database is closed.
    TCVNDatabaseManager* manager = session.OpenDatabase(database, 1);
    TCVNStatementManager* statement = manager->PrepareStatement(query);
    statement->Execute();
    const int32_t count = statement->AffectedRowCount();
    manager->FreeStatementManager(statement);
    session.CloseDatabase(manager);
    return count;
  }
  // Looks in the configuration as this session has it loaded, without a read first. The false
  // makes an unknown name come back as null, which the tests compare with; with true they use the
  // result unchecked. The object belongs to the configuration, so the callers neither free it nor
  // keep it after its drop.
  static TCVNDatabaseContainer* FindDatabase(TCVNLocalSessionManager& session, std::u16string_view name) {
    return static_cast<TCVNDatabaseContainer*>(session.Config().Databases().FindByName(name, false));
  }
  static TCVNUser* FindUser(TCVNLocalSessionManager& session, std::u16string_view name) {
    return static_cast<TCVNUser*>(session.Config().Users().FindByName(name, false));
  }
  // Compares whole texts, from any session, back to the last time a test cleared Statuses.
  bool Said(const std::string& text) const {
    for (const std::string& status : Statuses)
      if (status == text) return true;
    return false;
  }
  // Copies the log out between BeginRead and EndRead, in the order First and Next give it, so that
  // tests can examine it after the read has ended. They take the last entry for the newest.
  static std::vector<TCVNLogEvent> Events(TCVNLocalSessionManager& session) {
    std::vector<TCVNLogEvent> events;
    TCVNLogManager& log = session.Configuration().LogManager();
    log.BeginRead();
    TCVNLogEvent event;
    for (bool found = log.First(event); found; found = log.Next(event)) events.push_back(event);
    log.EndRead();
    return events;
  }
  // Makes the path a string literal for a PATH clause. Nothing is escaped, so the name must not
  // contain a single quote.
  std::u16string Quoted(const std::string& name) const { return u"'" + Folder.Path(name) + u"'"; }

  // Members are destroyed in reverse order, so the folder outlives the engine that keeps its files
  // in it.
  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  // Texts in the order they were reported. Tests that expect an exact sequence clear the list just
  // before the statement.
  std::vector<std::string> Statuses;
};

// The same two rows are followed through a move, a refused move into memory and a rename; a count
// of 2 after each step shows that they came along.
TEST_F(SessionConfigTest, ADatabaseIsCreatedMovedWithItsRowsRenamedAndDropped) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front") + u" DESCRIPTION 'Front office'");
  ASSERT_NE(FindDatabase(admin, u"Front"), nullptr);
  EXPECT_TRUE(Said("Creating the database Front..."));
  EXPECT_TRUE(Said("The database Front was created successfully"));
  Sql(admin, u"CREATE TABLE Rooms (Number INTEGER)", u"Front");
  Sql(admin, u"INSERT INTO Rooms VALUES (101)", u"Front");
  Sql(admin, u"INSERT INTO Rooms VALUES (102)", u"Front");
  ASSERT_TRUE(fs::exists(Folder.NativePath("front")));

  // Nobody else may have it open while its files move.
  TCVNLocalSessionManager& user = Administrator();
  // Having the database open in another session is enough to block both the move and the drop with
  // 300, until it is closed below.
  TCVNDatabaseManager* held = user.OpenDatabase(u"Front", 1);
  EXPECT_EQ(SqlError(admin, u"ALTER DATABASE Front PATH " + Quoted("wing/front")), 300);
  EXPECT_EQ(SqlError(admin, u"DROP DATABASE Front"), 300);
  EXPECT_TRUE(fs::exists(Folder.NativePath("front")));
  // The stored path must still match where the files are. Had the refused move changed it, the
  // next open would look in a folder that was not made.
  EXPECT_EQ(Utf16ToUtf8(FindDatabase(admin, u"Front")->Path()), Folder.NativePath("front"));
  user.CloseDatabase(held);

  // The files go with the path: nothing stays behind.
  Sql(admin, u"ALTER DATABASE Front PATH " + Quoted("wing/front") + u" DESCRIPTION 'Moved'");
  EXPECT_FALSE(fs::exists(Folder.NativePath("front")));
  EXPECT_TRUE(fs::exists(Folder.NativePath("wing/front")));
  EXPECT_EQ(Utf16ToUtf8(FindDatabase(admin, u"Front")->Path()), Folder.NativePath("wing/front"));
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Front"), 2);

  // Into memory only an empty database goes: these rows would be lost.
  EXPECT_EQ(SqlError(admin, u"ALTER DATABASE Front IN MEMORY"), 202);
  EXPECT_FALSE(FindDatabase(admin, u"Front")->InMemory());
  // The statement had started when it was refused, so the client gets a closing text as well as
  // the error. A statement refused for lack of rights reports nothing at all.
  EXPECT_TRUE(Said("The alteration of the database Front did not complete"));
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Front"), 2);

  Sql(admin, u"RENAME DATABASE Front TO Lobby");
  EXPECT_EQ(FindDatabase(admin, u"Front"), nullptr);
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Lobby"), 2);

  // Another session sees the change at its next read.
  TCVNLocalSessionManager& other = Administrator();
  EXPECT_EQ(Count(other, u"SELECT * FROM Rooms", u"Lobby"), 2);

  // The other session closed the database at the end of Count, so nothing holds it now and the
  // drop goes through, unlike the one answered with 300 above.
  Sql(admin, u"DROP DATABASE Lobby");
  EXPECT_EQ(FindDatabase(admin, u"Lobby"), nullptr);
  EXPECT_FALSE(fs::exists(Folder.NativePath("wing/front")));
  // This session had counted rows in Lobby a moment ago. The 401 shows that opening a database
  // goes by the current configuration and not by what the session loaded earlier.
  EXPECT_EQ(CodeOf([&] { other.OpenDatabase(u"Lobby", 1); }), 401);
}

TEST_F(SessionConfigTest, AnEmptyDatabaseMovesIntoMemoryAndTheConfigurationDatabaseStays) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Spare PATH " + Quoted("spare"));
  // Without this open the check for the folder below would fail, and the move into memory would
  // have no files to remove.
  TCVNDatabaseManager* opened = admin.OpenDatabase(u"Spare", 1);  // its files are made at the first open
  admin.CloseDatabase(opened);
  ASSERT_TRUE(fs::exists(Folder.NativePath("spare")));
  Sql(admin, u"ALTER DATABASE Spare IN MEMORY");
  EXPECT_TRUE(FindDatabase(admin, u"Spare")->InMemory());
  EXPECT_FALSE(fs::exists(Folder.NativePath("spare")));
  // The database must be usable after the move, not just marked as in memory: a table can be
  // created in it and queried.
  Sql(admin, u"CREATE TABLE Notes (Line INTEGER)", u"Spare");
  EXPECT_EQ(Count(admin, u"SELECT * FROM Notes", u"Spare"), 0);

  // Three refusals with a code each: 200 for an object that has to stay, 400 for a name already
  // taken, 401 for a name that is not there.
  EXPECT_EQ(SqlError(admin, u"DROP DATABASE Configuration"), 200);
  EXPECT_EQ(SqlError(admin, u"CREATE DATABASE Spare PATH " + Quoted("again")), 400);
  EXPECT_EQ(SqlError(admin, u"DROP DATABASE Nowhere"), 401);
}

TEST_F(SessionConfigTest, ANewUserHoldsPublicAndIsNotDroppedWhileLoggedInElsewhere) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7' DESCRIPTION 'Front desk'");
  TCVNUser* clerk = FindUser(admin, u"Clerk");
  ASSERT_NE(clerk, nullptr);
  EXPECT_TRUE(clerk->HasBeenGrantedRole(admin.Config().PublicRole()));
  // CREATE USER has to assign a lock slot above 0. Modules and jobs that later tests build by hand
  // set theirs themselves with SetLockSlot.
  EXPECT_GT(clerk->LockSlot(), 0);

  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // A logged-in user is held by his session, so neither a drop nor a rename from elsewhere gets
  // through; both answer 300 until the Logout below.
  EXPECT_EQ(SqlError(admin, u"DROP USER Clerk"), 300);
  EXPECT_EQ(SqlError(admin, u"RENAME USER Clerk TO Desk"), 300);
  EXPECT_NE(FindUser(admin, u"Clerk"), nullptr);
  EXPECT_TRUE(Said("The drop of the user Clerk did not complete"));

  desk.Logout();
  Sql(admin, u"DROP USER Clerk");
  EXPECT_EQ(FindUser(admin, u"Clerk"), nullptr);
  // Logout left the session open, so it can try again. The name and password are those that worked
  // before; with the user gone the login fails with 501.
  EXPECT_EQ(CodeOf([&] { desk.Login(u"Clerk", u"Night-Shift 7"); }), 501);
  EXPECT_EQ(SqlError(admin, u"DROP ROLE Public"), 200);
}

// A role that goes is first revoked from every user who holds it.
TEST_F(SessionConfigTest, ADroppedRoleIsRevokedFromItsHolders) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE ROLE Night");
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(admin, u"GRANT Night TO Clerk");
  // Two roles: Public, which a new user holds from the start, and Night. After the drop one is
  // left, and it must be Public.
  EXPECT_EQ(FindUser(admin, u"Clerk")->UserRoles().Count(), 2);
  Sql(admin, u"DROP ROLE Night");
  EXPECT_TRUE(Said("The role Night was dropped successfully"));
  EXPECT_EQ(admin.Config().Roles().FindByName(u"Night", false), nullptr);
  // Read back from the file by the holder's own session.
  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  const TCVNUser& clerk = *FindUser(desk, u"Clerk");
  ASSERT_EQ(clerk.UserRoles().Count(), 1);
  EXPECT_TRUE(clerk.HasBeenGrantedRole(desk.Config().PublicRole()));
}

TEST_F(SessionConfigTest, GrantAllAndRevokeAllOnADatabase) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Hotel PATH " + Quoted("hotel"));
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(admin, u"CREATE ROLE Staff");
  Sql(admin, u"GRANT Staff TO Clerk");
  // The lookup with true lets the result be used at once: the role was created above, so a missing
  // one would be an error of the test run itself.
  EXPECT_TRUE(
      FindUser(admin, u"Clerk")
          ->HasBeenGrantedRole(static_cast<TCVNRole&>(*admin.Config().Roles().FindByName(u"Staff", true))));

  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // The empty read brings in what other sessions have stored. Without it the clerk's session would
  // go on judging by the rights it loaded earlier, and a grant made by the administrator would not
  // show. The container is looked up anew each time, since a read may replace what was loaded.
  auto hotel = [](TCVNLocalSessionManager& session) -> TCVNDatabaseContainer& {
    session.Configuration().ConfigManager().BeginRead();
    session.Configuration().ConfigManager().EndRead();
    return static_cast<TCVNDatabaseContainer&>(*session.Config().Databases().FindByName(u"Hotel", true));
  };
  // Asks for the session's current user, so the answer takes the path a real check takes, roles
  // included if they carry the right.
  auto held = [&](TCVNLocalSessionManager& session, int32_t privilege) {
    return hotel(session).CheckPrivilege(*session.CurrentUser(), privilege);
  };
  // Checked before the grant, so that the true answers below can only come from the grant.
  EXPECT_FALSE(held(desk, prDrop));

  Sql(admin, u"GRANT ALL PRIVILEGES ON DATABASE Hotel TO Clerk");
  EXPECT_TRUE(Said("Granting the privilege All on the database Hotel..."));
  EXPECT_TRUE(Said("The privilege All was granted successfully on the database Hotel"));
  for (int32_t privilege : {prSelect, prCreate, prAlter, prDrop, prBackup, prRestore})
    EXPECT_TRUE(held(desk, privilege)) << privilege;

  Sql(admin, u"REVOKE ALL PRIVILEGES ON DATABASE Hotel FROM Clerk");
  // FindPrivilege needs somewhere to put a position; the test does not look at it. The loop covers
  // the whole range from prSelect to prExecute, so it shows that no entry of the clerk is left,
  // not just that the six rights checked above are gone.
  int32_t index = -1;
  for (int32_t privilege = prSelect; privilege <= prExecute; ++privilege)
    EXPECT_FALSE(hotel(admin).FindPrivilege(*FindUser(admin, u"Clerk"), privilege, index)) << privilege;
  EXPECT_FALSE(held(desk, prDrop));

  EXPECT_EQ(SqlError(admin, u"GRANT Clerk TO Staff"), 401);  // a role is no user
}

TEST_F(SessionConfigTest, ANonAdministratorChangesOnlyHisOwnPassword) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // The number is kept because earlier statements have already reported. The refused CREATE
  // DATABASE must add neither a starting text nor a closing one.
  const size_t said = Statuses.size();
  EXPECT_EQ(SqlError(desk, u"CREATE DATABASE Mine PATH " + Quoted("mine")), 502);
  EXPECT_EQ(Statuses.size(), said);  // refused before it started
  EXPECT_EQ(SqlError(desk, u"CREATE USER Friend PASSWORD 'x'"), 502);
  EXPECT_EQ(SqlError(desk, u"GRANT ALL PRIVILEGES ON DATABASE Configuration TO Clerk"), 502);
  EXPECT_EQ(SqlError(desk, u"ALTER USER Administrator PASSWORD 'taken'"), 502);
  // A user may change his own password, but one further clause makes the whole statement the
  // administrator's. It is refused as a unit, password included.
  EXPECT_EQ(SqlError(desk, u"ALTER USER Clerk PASSWORD 'Day-Shift 8' DESCRIPTION 'Boss'"), 502);
  EXPECT_EQ(SqlError(desk, u"ALTER USER Clerk PASSWORD 'Day-Shift 8' ATTRIBUTES 'admin=1'"), 502);
  EXPECT_TRUE(FindUser(admin, u"Clerk")->Login(u"Night-Shift 7"));

  Sql(desk, u"ALTER USER Clerk PASSWORD 'Day-Shift 8'");
  // The login with the new password is the proof that the change was stored. The empty description
  // below shows that nothing of the refused statements was kept.
  TCVNLocalSessionManager& later = NewSession(u"Clerk", u"Day-Shift 8");
  EXPECT_TRUE(later.LoggedIn());
  EXPECT_EQ(FindUser(later, u"Clerk")->Description(), u"");
}

TEST_F(SessionConfigTest, FilesAreCopiedBetweenStoresAndACancelledCopyLeavesNone) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE STORE Archive AS LOCAL PATH " + Quoted("archive"));
  Sql(admin, u"CREATE STORE Vault AS LOCAL PATH " + Quoted("vault"));
  // The test writes the source file itself and so needs the folder. The folder of Vault is left to
  // the engine: the copy has to arrive there without help.
  fs::create_directories(Folder.NativePath("archive"));
  std::string bytes(200000, '\0');
  // Since 7 is odd, any 256 bytes in a row hold each byte value once: i = 37 gives 259, stored as
  // 3. Zeros, line ends and high values all occur, so a copy that stopped at a zero or translated
  // line ends would differ.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
  // before the copy reads them.
  std::ofstream(Folder.NativePath("archive/night.bak"), std::ios::binary) << bytes;

  Sql(admin, u"COPY FILE \"night.bak\" IN STORE Archive TO \"copy.bak\" IN STORE Vault");
  std::ifstream copied(Folder.NativePath("vault/copy.bak"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), bytes);
  EXPECT_TRUE(Said("The file night.bak in the store Archive was copied successfully"));

  // Cancelled through the progress: no error, no partial file.
  admin.SetOnProgress([](int32_t, bool& continueWork) { continueWork = false; });
  // Cleared so that the last text can only come from the cancelled copy.
  Statuses.clear();
  // Run through Sql and not SqlError, so an exception would fail the test. A cancelled file copy
  // ends quietly, whereas a cancelled query raises the abort exception.
  Sql(admin, u"COPY FILE \"night.bak\" IN STORE Archive TO \"part.bak\" IN STORE Vault");
  EXPECT_FALSE(fs::exists(Folder.NativePath("vault/part.bak")));
  ASSERT_FALSE(Statuses.empty());
  EXPECT_EQ(Statuses.back(), "The copy of the file night.bak in the store Archive did not complete");
  // The handler would refuse every report it gets, and the copies below would be cancelled too.
  admin.SetOnProgress(nullptr);

  // Within one store, then renamed and deleted.
  Sql(admin, u"COPY FILE \"night.bak\" IN STORE Archive TO \"twin.bak\"");
  EXPECT_TRUE(fs::exists(Folder.NativePath("archive/twin.bak")));
  Sql(admin, u"RENAME FILE \"twin.bak\" IN STORE Archive TO \"pair.bak\"");
  EXPECT_TRUE(fs::exists(Folder.NativePath("archive/pair.bak")));
  Sql(admin, u"DELETE FILE \"pair.bak\" FROM STORE Archive");
  EXPECT_FALSE(fs::exists(Folder.NativePath("archive/pair.bak")));

  // KEEP CONTENTS takes the store out of the configuration and leaves its files. The drop of Safe
  // below has no such clause, and there the folder goes too, with copy.bak in it.
  Sql(admin, u"DROP STORE Archive KEEP CONTENTS");
  EXPECT_TRUE(fs::exists(Folder.NativePath("archive/night.bak")));
  Sql(admin, u"RENAME STORE Vault TO Safe");
  Sql(admin, u"DROP STORE Safe");
  EXPECT_FALSE(fs::exists(Folder.NativePath("vault")));
  EXPECT_EQ(admin.Config().Stores().FindByName(u"Safe", false), nullptr);
}

TEST_F(SessionConfigTest, FileNamesOutsideTheStoreAreRefused) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE STORE Archive AS LOCAL PATH " + Quoted("archive"));
  fs::create_directories(Folder.NativePath("archive"));
  std::ofstream(Folder.NativePath("archive/night.bak")) << "x";
  std::ofstream(Folder.NativePath("secret.txt")) << "x";
  // Any error will do here, because a bad name in SQL may already be refused by the compiler, with
  // a code of its own. The direct calls below must give 1306.
  EXPECT_NE(SqlError(admin, u"COPY FILE \"night.bak\" IN STORE Archive TO \"../stolen.bak\""), 0);
  EXPECT_FALSE(fs::exists(Folder.NativePath("stolen.bak")));
  // The session checks every name itself, whoever calls it.
  const struct {
    // Three pairs have a bad source and three a bad target, so each side is shown to be checked by
    // itself. A parent path, a subfolder, an absolute path, the bare parent and an empty name are
    // covered.
    std::u16string From, To;
  } cases[] = {{u"../secret.txt", u"a.bak"},
               {u"night.bak", u"../a.bak"},
               {u"night.bak", u"sub/a.bak"},
               {u"..", u"a.bak"},
               {u"", u"a.bak"},
               {u"night.bak", u"/tmp/a.bak"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf([&] { admin.CopyStoreFile(u"Archive", c.From, c.To, u""); }), 1306)
        << Utf16ToUtf8(c.From);
    EXPECT_EQ(CodeOf([&] { admin.RenameStoreFile(u"Archive", c.From, c.To); }), 1306) << Utf16ToUtf8(c.To);
  }
  // A delete has one name to check, and here it points at a file that does exist. The file must
  // still be there afterwards, so the refusal comes before anything is touched.
  EXPECT_EQ(CodeOf([&] { admin.DeleteStoreFile(u"Archive", u"../secret.txt"); }), 1306);
  EXPECT_TRUE(fs::exists(Folder.NativePath("secret.txt")));
  // From the archive folder, "../a.bak" would land exactly here.
  EXPECT_FALSE(fs::exists(Folder.NativePath("a.bak")));
}

// A store is visible to whoever holds any right on it: a user granted only
// Create copies files within it; one without any right does not see it.
TEST_F(SessionConfigTest, AStoreIsVisibleToAUserWithAnyRightOnIt) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE STORE Archive AS LOCAL PATH " + Quoted("archive"));
  fs::create_directories(Folder.NativePath("archive"));
  std::ofstream(Folder.NativePath("archive/night.bak")) << "x";
  // Both users hold Public, so a right left with that role would make the store visible to Porter
  // as well and spoil the second half of the test.
  Sql(admin, u"REVOKE SELECT ON STORE Archive FROM PUBLIC");
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(admin, u"CREATE USER Porter PASSWORD 'Day-Shift 8'");
  Sql(admin, u"GRANT CREATE ON STORE Archive TO Clerk");
  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // Create alone is enough to read night.bak and write its twin. If the copy is refused, the
  // failure shows the engine's text.
  EXPECT_EQ(SqlMessage(desk, u"COPY FILE \"night.bak\" IN STORE Archive TO \"twin.bak\""), "");
  EXPECT_TRUE(fs::exists(Folder.NativePath("archive/twin.bak")));
  TCVNLocalSessionManager& porter = NewSession(u"Porter", u"Day-Shift 8");
  // The answer is 401, the code for a name that is not found, and not 502 for a missing right: the
  // store is not revealed to him.
  EXPECT_EQ(SqlError(porter, u"COPY FILE \"night.bak\" IN STORE Archive TO \"copy.bak\""), 401);
  EXPECT_FALSE(fs::exists(Folder.NativePath("archive/copy.bak")));
}

TEST_F(SessionConfigTest, AModuleHeldLoadedElsewhereIsNotDropped) {
  TCVNLocalSessionManager& admin = Administrator();
  {
    // The module is entered straight into the configuration, between BeginUpdate and EndUpdate, so
    // no library has to exist at its path. It needs a lock slot, because the refusals below rest
    // on locks.
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    std::unique_ptr<TCVNConfigObject> object = config.Modules().GetNewObject();
    auto& module = static_cast<TCVNModule&>(*object);
    module.SetName(u"Rates");
    module.SetPath(Folder.Path("modules/librates.so"));
    module.SetLockSlot(config.GetNewModuleLockSlot());
    // Ownership passes to the collection here. The reference above stays good only because the
    // object itself is not moved.
    config.Modules().Add(std::move(object));
    manager.EndUpdate();
  }
  TCVNLocalSessionManager& other = Administrator();
  // The empty read makes sure this session has the module before it is looked up with true.
  other.Configuration().ConfigManager().BeginRead();
  other.Configuration().ConfigManager().EndRead();
  auto& held = static_cast<TCVNModule&>(*other.Config().Modules().FindByName(u"Rates", true));
  other.ModuleLoad(held);  // what the other session's load of the library does

  EXPECT_EQ(SqlError(admin, u"DROP MODULE Rates"), 300);
  EXPECT_EQ(SqlError(admin, u"RENAME MODULE Rates TO Fares"), 300);
  EXPECT_NE(admin.Config().Modules().FindByName(u"Rates", false), nullptr);

  // Gives back the hold on the module; from here on the same drop succeeds.
  other.ModuleUnload(held);
  Sql(admin, u"DROP MODULE Rates");
  EXPECT_EQ(admin.Config().Modules().FindByName(u"Rates", false), nullptr);
}

TEST_F(SessionConfigTest, PreparingAndRunningAJobLogEvents93And94) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  // Stores a job without going through SQL, so its body is not compiled here. That is what lets a
  // job with a broken body be stored, to fail later in PrepareJob. The definition text names Clerk
  // outright, so runUser has to be Clerk too for text and field to agree.
  auto addJob = [&](std::u16string_view name, std::u16string_view body, std::u16string_view runUser) {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    std::unique_ptr<TCVNConfigObject> object = config.Jobs().GetNewObject();
    auto& job = static_cast<TCVNJob&>(*object);
    job.SetName(name);
    job.SetDescription(u"Nightly");
    job.SetRunUser(static_cast<TCVNUser&>(*config.Users().FindByName(runUser, true)));
    job.SetLockSlot(config.GetNewJobLockSlot());
    job.Definition().SetExpression(u"CREATE JOB " + std::u16string(name) + u" RUN AS Clerk AT SERVER START " +
                                   std::u16string(body));
    config.Jobs().Add(std::move(object));
    manager.EndUpdate();
  };
  addJob(u"Audit", u"BEGIN DECLARE n INTEGER; SET n = 1; END", u"Clerk");
  addJob(u"Broken", u"BEGIN SET ; END", u"Clerk");
  addJob(u"Failing", u"BEGIN EXECUTE IMMEDIATE 'DROP TABLE Nowhere'; END", u"Clerk");

  // Opened after the jobs were stored. It plays the job thread, while the administrator's session
  // changes things from outside.
  TCVNLocalSessionManager& runner = Administrator();
  TCVNJob* audit = runner.PrepareJob(u"Audit");
  ASSERT_NE(audit, nullptr);
  // 0 means that the job has not run yet.
  EXPECT_EQ(audit->LastRun(), 0);
  runner.ExecuteJob(*audit);
  EXPECT_GT(audit->LastRun(), 0);
  std::vector<TCVNLogEvent> events = Events(runner);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, fcExecuteJob);
  EXPECT_EQ(events.back().Category, lcInformation);
  EXPECT_EQ(events.back().Description, u"Job: Audit Description: Nightly");
  // The run is stored for every session.
  TCVNLocalSessionManager& reader = Administrator();
  reader.Configuration().ConfigManager().BeginRead();
  reader.Configuration().ConfigManager().EndRead();
  EXPECT_EQ(static_cast<TCVNJob&>(*reader.Config().Jobs().FindByName(u"Audit", true)).LastRun(),
            audit->LastRun());

  // A body that does not compile raises nothing: the caller gets null and the reason goes to the
  // log under fcPrepareJob. A job that does not exist is treated the same way.
  EXPECT_EQ(runner.PrepareJob(u"Broken"), nullptr);
  events = Events(runner);
  EXPECT_EQ(events.back().FunctionCode, fcPrepareJob);
  EXPECT_EQ(events.back().Category, lcError);
  EXPECT_EQ(runner.PrepareJob(u"Missing"), nullptr);
  EXPECT_EQ(Events(runner).back().FunctionCode, fcPrepareJob);

  // This one prepares without trouble, because the faulty DROP TABLE is just a string until
  // EXECUTE IMMEDIATE runs it. The failure therefore comes in ExecuteJob.
  TCVNJob* failing = runner.PrepareJob(u"Failing");
  ASSERT_NE(failing, nullptr);
  // The error is logged and not raised, for an exception would end the test here. LastRun stays 0,
  // so a failed run does not count as a run.
  runner.ExecuteJob(*failing);
  events = Events(runner);
  EXPECT_EQ(events.back().FunctionCode, fcExecuteJob);
  EXPECT_EQ(events.back().Category, lcError);
  EXPECT_EQ(failing->LastRun(), 0);

  // A job whose run user is gone does not run (and never as System).
  Sql(admin, u"DROP USER Clerk");
  TCVNJob* orphan = runner.PrepareJob(u"Audit");
  ASSERT_NE(orphan, nullptr);
  // The first run left a time above 0, so the test has to compare with that value and not with 0.
  const int64_t lastRun = orphan->LastRun();
  runner.ExecuteJob(*orphan);
  EXPECT_EQ(orphan->LastRun(), lastRun);
  EXPECT_EQ(Events(runner).back().Category, lcError);

  // The job lock: a running job cannot be dropped.
  runner.Configuration().LockManager().LockObject(*orphan, ltExclusive, -1);
  // The lock above was taken by hand in the runner's session and stands for a run in progress. The
  // drop answers 300, as it does for a logged-in user or an open database, and works once the lock
  // is given back.
  EXPECT_EQ(SqlError(admin, u"DROP JOB Audit"), 300);
  runner.Configuration().LockManager().UnlockObject(*orphan, ltExclusive);
  Sql(admin, u"DROP JOB Audit");
  EXPECT_EQ(admin.Config().Jobs().FindByName(u"Audit", false), nullptr);
}

TEST_F(SessionConfigTest, EncryptingTheCatalogRewritesItInPlaceAndAMemoryDatabaseKeepsItsTablesWhenRenamed) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE TABLE Rooms (Number INTEGER)", u"Front");
  Sql(admin, u"INSERT INTO Rooms VALUES (101)", u"Front");
  // Reads the file afresh at each call, in binary, so the two results can be compared. A file that
  // cannot be opened gives an empty string, which is why the first result is checked for being
  // non-empty.
  auto catalogBytes = [&] {
    std::ifstream in(Folder.NativePath("front/CVNDatabase.CVNCat"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string plain = catalogBytes();
  ASSERT_FALSE(plain.empty());
  // The path is the one the database already has, so there is nothing to move: the catalog has to
  // be rewritten where it stands.
  Sql(admin, u"ALTER DATABASE Front PATH " + Quoted("front") + u" ENCRYPTED CATALOG");
  EXPECT_TRUE(FindDatabase(admin, u"Front")->EncryptedCatalog());
  EXPECT_NE(catalogBytes().substr(0, 56), plain.substr(0, 56));
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Front"), 1);
  // The session that made the change could still have the catalog at hand. A new one has to read
  // the encrypted file itself.
  TCVNLocalSessionManager& other = Administrator();
  EXPECT_EQ(Count(other, u"SELECT * FROM Rooms", u"Front"), 1);

  Sql(admin, u"CREATE DATABASE Temp IN MEMORY");
  Sql(admin, u"CREATE TABLE Notes (Line INTEGER)", u"Temp");
  Sql(admin, u"INSERT INTO Notes VALUES (1)", u"Temp");
  // A database in memory has no files to be found again under the new name, so the rename itself
  // must carry the table and its row over.
  Sql(admin, u"RENAME DATABASE Temp TO Scratch");
  EXPECT_EQ(Count(admin, u"SELECT * FROM Notes", u"Scratch"), 1);
}

TEST_F(SessionConfigTest, JobSwitchesLiveInMemoryAndResetAndRenameAreStored) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  {
    // The new job belongs to the caller until EndCreateJob takes it back, so its fields are filled
    // in between the two calls.
    std::unique_ptr<TCVNJob> job = admin.BeginCreateJob(u"Audit");
    job->SetRunUser(*FindUser(admin, u"Clerk"));
    job->Definition().SetExpression(u"CREATE JOB Audit RUN AS Clerk AT SERVER START BEGIN END");
    admin.EndCreateJob(std::move(job));
  }
  EXPECT_TRUE(Said("The job Audit was created successfully"));
  admin.DisableJob(u"Audit");
  EXPECT_FALSE(admin.JobEnabled(u"Audit"));
  admin.EnableJob(u"Audit");
  EXPECT_TRUE(admin.JobEnabled(u"Audit"));
  // Audit was switched on just above, so the false that follows comes from the call that switches
  // all jobs off.
  admin.DisableJobs();
  EXPECT_FALSE(admin.JobEnabled(u"Audit"));
  // An unknown job counts as not enabled; the question raises no error.
  EXPECT_FALSE(admin.JobEnabled(u"Missing"));

  // The jobs are still switched off at this point, yet preparing and executing work: the switch
  // does not stop a direct call.
  TCVNJob* job = admin.PrepareJob(u"Audit");
  ASSERT_NE(job, nullptr);
  admin.ExecuteJob(*job);
  ASSERT_GT(job->LastRun(), 0);
  // Read through the pointer from before, so the reset has to change the loaded object and not
  // just the stored one.
  admin.ResetJob(u"Audit");
  EXPECT_EQ(job->LastRun(), 0);

  admin.RenameJob(u"Audit", u"Review");
  // A session opened after the rename knows the job only from what was stored.
  TCVNLocalSessionManager& other = Administrator();
  other.Configuration().ConfigManager().BeginRead();
  other.Configuration().ConfigManager().EndRead();
  EXPECT_NE(other.Config().Jobs().FindByName(u"Review", false), nullptr);
  EXPECT_EQ(other.Config().Jobs().FindByName(u"Audit", false), nullptr);

  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // The clerk is the job's run user, but that gives him no right to switch or reset it.
  EXPECT_EQ(CodeOf([&] { desk.EnableJob(u"Review"); }), 502);
  EXPECT_EQ(CodeOf([&] { desk.ResetJob(u"Review"); }), 502);
}

TEST_F(SessionConfigTest, JobStatementsAndSettingsRunAsSqlOnTheSession) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  // The hours from 01:00 to 03:00 do not matter to this test: it calls PrepareJob and ExecuteJob
  // itself, and the run succeeds at whatever time the test is started.
  Sql(admin,
      u"CREATE JOB Audit RUN AS Clerk FROM DATE '2024-01-01' TO DATE '2099-12-31' DAILY BETWEEN "
      u"TIME '01:00' AND TIME '03:00' BEGIN DECLARE n INTEGER; SET n = 1; END");
  auto* job = static_cast<TCVNJob*>(admin.Config().Jobs().FindByName(u"Audit", false));
  ASSERT_NE(job, nullptr);
  Sql(admin, u"DISABLE JOB Audit");
  EXPECT_FALSE(admin.JobEnabled(u"Audit"));
  Sql(admin, u"ENABLE JOB Audit");
  EXPECT_TRUE(admin.JobEnabled(u"Audit"));
  TCVNJob* prepared = admin.PrepareJob(u"Audit");
  ASSERT_NE(prepared, nullptr);
  admin.ExecuteJob(*prepared);
  ASSERT_GT(prepared->LastRun(), 0);
  Sql(admin, u"RESET JOB Audit");
  // The pointer from before the RESET JOB sees the 0, as with the direct ResetJob call in the test
  // above.
  EXPECT_EQ(prepared->LastRun(), 0);
  // A run user who does not exist is refused; nothing is created.
  EXPECT_EQ(
      SqlError(admin,
               u"CREATE JOB Ghost RUN AS Nobody FROM DATE '2024-01-01' TO DATE '2099-12-31' DAILY BETWEEN "
               u"TIME '01:00' AND TIME '03:00' BEGIN END"),
      401);
  EXPECT_EQ(admin.Config().Jobs().FindByName(u"Ghost", false), nullptr);

  Sql(admin, u"CREATE STORE Archive AS LOCAL PATH " + Quoted("archive"));
  Sql(admin, u"SET BACKUPS STORE TO Archive");
  EXPECT_EQ(SqlError(admin, u"SET BACKUPS STORE TO Missing"), 401);
}

TEST_F(SessionConfigTest, ExportAndImportRunThroughTheSessionsStores) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE STORE Exports AS LOCAL PATH " + Quoted("exports"));
  Sql(admin, u"CREATE TABLE Guests (Id INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (Id))", u"Front");
  Sql(admin, u"INSERT INTO Guests VALUES (1, 'Ada'), (2, 'Brun')", u"Front");
  // The file gets a line of column names before the two guests. The import below must say USE
  // HEADERS to match it.
  Sql(admin, u"EXPORT TABLE Guests TO \"guests.csv\" IN STORE Exports ENCODING ANSI INCLUDE HEADERS",
      u"Front");
  EXPECT_TRUE(fs::exists(Folder.NativePath("exports/guests.csv")));
  Sql(admin, u"CREATE TABLE Copy (Id INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (Id))", u"Front");
  Sql(admin, u"IMPORT TABLE Copy FROM \"guests.csv\" IN STORE Exports ENCODING ANSI USE HEADERS", u"Front");
  // Three lines in the file and two rows in the table: the header was read as names and not as a
  // guest.
  EXPECT_EQ(Count(admin, u"SELECT * FROM Copy", u"Front"), 2);
  // A name with a path is refused when the statement is compiled.
  EXPECT_EQ(SqlError(admin, u"EXPORT TABLE Guests TO \"../out.csv\" IN STORE Exports", u"Front"), 700);
  // The file name is acceptable this time, so the statement compiles and fails only when it looks
  // for the store.
  EXPECT_EQ(SqlError(admin, u"EXPORT TABLE Guests TO \"out.csv\" IN STORE Missing ENCODING ANSI", u"Front"),
            401);
  // The store was given back each time: it can be dropped.
  Sql(admin, u"DROP STORE Exports KEEP CONTENTS");
}

TEST_F(SessionConfigTest, ASessionCompilesStoredSqlWithItsOwnCompiler) {
  // No compiler handed in: the session brings its own.
  Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
  // Built by hand because NewSession would hand in the shared parser, validater and builder.
  TCVNLocalSessionManager& session = *Sessions.back();
  session.Open(u"lodgewise", u"Desk", u"");
  session.Login(u"Administrator", u"KTWStandby");
  Sql(session, u"CREATE DATABASE Front PATH " + Quoted("front"));
  // The CHECK is kept as SQL text with the table, so it is this condition that the session has to
  // compile by itself.
  Sql(session,
      u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Beds INTEGER CHECK (Beds > 0), PRIMARY KEY (Number))",
      u"Front");
  Sql(session, u"INSERT INTO Rooms VALUES (101, 2)", u"Front");
  // 0 beds breaks Beds > 0 and gives 1004, while the row with 2 beds went in. The count of 1 shows
  // that the refused row left nothing behind.
  EXPECT_EQ(SqlError(session, u"INSERT INTO Rooms VALUES (102, 0)", u"Front"), 1004);
  EXPECT_EQ(Count(session, u"SELECT * FROM Rooms", u"Front"), 1);
}

TEST_F(SessionConfigTest, BackupRestoreUpdatesAndCompareRunAsSqlOnTheSession) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE DATABASE Spare PATH " + Quoted("spare"));
  Sql(admin, u"CREATE STORE Backups AS LOCAL PATH " + Quoted("backups"));
  Sql(admin, u"CREATE TABLE Rooms (Number INTEGER NOT NULL, PRIMARY KEY (Number))", u"Front");
  Sql(admin, u"INSERT INTO Rooms VALUES (101), (102)", u"Front");
  Sql(admin, u"BACKUP DATABASE Front AS \"Nightly\" TO STORE Backups");
  EXPECT_FALSE(fs::is_empty(Folder.NativePath("backups")));
  // Emptied first, so that the 2 rows counted after the restore can only come from the backup.
  Sql(admin, u"DELETE FROM Rooms", u"Front");
  Sql(admin, u"RESTORE DATABASE Front FROM \"Nightly\" IN STORE Backups");
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Front"), 2);
  EXPECT_EQ(SqlError(admin, u"RESTORE DATABASE Front FROM \"Missing\" IN STORE Backups"), 1306);
  // The restore that found no backup must leave the present rows alone.
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Front"), 2);

  // Published before the insert, so that row 103 is recorded as a change and there is something to
  // save.
  Sql(admin, u"PUBLISH DATABASE Front");
  Sql(admin, u"INSERT INTO Rooms VALUES (103)", u"Front");
  Sql(admin, u"SAVE UPDATES FOR DATABASE Front AS \"Desk\" TO STORE Backups");
  Sql(admin, u"UNPUBLISH DATABASE Front");
  // Spare has no table Rooms, so the two differ. The test asks only that the comparison runs
  // without an error.
  Sql(admin, u"COMPARE DATABASE Front TO Spare");
}

// The update file statements and imports tell the client when they start,
// complete, fail or are stopped, as backups do.
TEST_F(SessionConfigTest, UpdateFilesAndImportsReportTheirStatusTexts) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE DATABASE Spare PATH " + Quoted("spare"));
  Sql(admin, u"CREATE STORE Updates AS LOCAL PATH " + Quoted("updates"));
  for (std::u16string_view database : {u"Front", u"Spare"}) {
    Sql(admin, u"CREATE TABLE Rooms (Number INTEGER NOT NULL, PRIMARY KEY (Number))", database);
    Sql(admin, u"CREATE TABLE Guests (Number INTEGER NOT NULL, PRIMARY KEY (Number))", database);
  }
  // Only Rooms records its changes, which makes the save of Guests fail below. The inserts come
  // after it, or they would not be in the update file.
  Sql(admin, u"PUBLISH DATABASE Front TABLES Rooms");
  Sql(admin, u"INSERT INTO Rooms VALUES (101), (102)", u"Front");
  struct TCase {
    std::u16string Sql;
    std::u16string Database;
    // The complete list in order: a missing, extra or repeated text fails the case.
    std::vector<std::string> Said;
  };
  // The order counts. The first case writes the update file that the third loads, and the fourth
  // writes the CSV file that the fifth imports. The failing second case uses the name Desk as
  // well, and the load after it must still find both rows.
  const TCase cases[] = {
      {u"SAVE UPDATES FOR DATABASE Front AS \"Desk\" TO STORE Updates",
       {},
       {"Saving updates for the database Front...", "The database Front was saved successfully"}},
      // A table that records no changes cannot be saved.
      {u"SAVE UPDATES FOR DATABASE Front AS \"Desk\" TO STORE Updates TABLES Guests",
       {},
       {"Saving updates for the database Front...",
        "The updates save of the database Front did not complete"}},
      {u"LOAD UPDATES FOR DATABASE Spare FROM \"Desk\" IN STORE Updates",
       {},
       {"Loading updates for the database Spare...", "The database Spare was loaded successfully"}},
      {u"EXPORT TABLE Rooms TO \"rooms.csv\" IN STORE Updates ENCODING ANSI",
       u"Front",
       {"Exporting the table Rooms...", "The table Rooms was exported successfully"}},
      {u"IMPORT TABLE Guests FROM \"rooms.csv\" IN STORE Updates ENCODING ANSI",
       u"Front",
       {"Importing the table Guests...", "The table Guests was imported successfully"}},
  };
  for (const TCase& c : cases) {
    Statuses.clear();
    // The returned code is dropped on purpose: one case is meant to fail, and this test is about
    // the texts alone.
    SqlError(admin, c.Sql, c.Database);
    EXPECT_EQ(Statuses, c.Said) << Utf16ToUtf8(c.Sql);
  }
  // Rows 101 and 102, which reached Spare through the update file and Guests through the CSV file.
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Spare"), 2);
  EXPECT_EQ(Count(admin, u"SELECT * FROM Guests", u"Front"), 2);
  // A load stopped through the progress changes nothing and raises nothing.
  Sql(admin, u"INSERT INTO Rooms VALUES (103)", u"Front");
  // Saved before the stopping handler is set, so the save itself is not stopped.
  Sql(admin, u"SAVE UPDATES FOR DATABASE Front AS \"Later\" TO STORE Updates");
  admin.SetOnProgress([](int32_t, bool& continueWork) { continueWork = false; });
  Statuses.clear();
  Sql(admin, u"LOAD UPDATES FOR DATABASE Spare FROM \"Later\" IN STORE Updates");
  admin.SetOnProgress(nullptr);
  EXPECT_EQ(Statuses, (std::vector<std::string>{"Loading updates for the database Spare...",
                                                "The updates load of the database Spare did not complete"}));
  // Still 101 and 102: row 103 from the second update file has not come in.
  EXPECT_EQ(Count(admin, u"SELECT * FROM Rooms", u"Spare"), 2);
}

// Error texts name the statement as it was given: no placeholder left
// unfilled, no database left unnamed.
TEST_F(SessionConfigTest, ErrorTextsNameTheStatementAndTheDatabase) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE STORE Updates AS LOCAL PATH " + Quoted("updates"));
  Sql(admin, u"CREATE TABLE Rooms (Number INTEGER NOT NULL, PRIMARY KEY (Number))", u"Front");
  Sql(admin, u"CREATE TABLE Locked (Number INTEGER) READONLY", u"Front");
  // Exported so that the import into Locked below has a real file, leaving the read-only table as
  // its reason to fail.
  Sql(admin, u"EXPORT TABLE Rooms TO \"rooms.csv\" IN STORE Updates ENCODING ANSI", u"Front");
  Sql(admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  TCVNLocalSessionManager& desk = NewSession(u"Clerk", u"Night-Shift 7");
  // Ends with a blank because each case adds the statement's name in brackets. The cases wrap that
  // part in std::string, since two character pointers cannot be added.
  const char* const admin502 = "502 Administrator privileges are required to perform this operation ";
  struct TCase {
    // A reference, so one table can mix cases of the clerk, who lacks the rights, with cases of
    // the administrator, who fails for other reasons.
    TCVNLocalSessionManager& Session;
    std::u16string Sql;
    std::u16string Database;
    std::string Error;
  };
  const TCase cases[] = {
      {desk,
       u"CREATE DATABASE Mine PATH " + Quoted("mine"),
       {},
       admin502 + std::string("(CREATE DATABASE Mine)")},
      {desk,
       u"ALTER DATABASE Front PATH " + Quoted("moved"),
       {},
       admin502 + std::string("(ALTER DATABASE Front)")},
      {desk,
       u"CREATE STORE Mine AS LOCAL PATH " + Quoted("mine"),
       {},
       admin502 + std::string("(CREATE STORE Mine)")},
      {desk, u"MIGRATE DATABASE FROM Legacy", u"Front", admin502 + std::string("(MIGRATE FROM Legacy)")},
      {admin, u"IMPORT TABLE Locked FROM \"rooms.csv\" IN STORE Updates ENCODING ANSI", u"Front",
       "403 The table Locked is read-only and this operation cannot be performed (IMPORT TABLE Locked)"},
      {admin,
       u"SAVE UPDATES FOR DATABASE Front AS \"Desk\" TO STORE Updates TABLES Rooms",
       {},
       "1304 Error saving updates for the database Front (The table Rooms is not published)"},
  };
  // Code and text are compared in full. The name in brackets is the statement and its object
  // without clauses such as PATH, and a placeholder left in would show up here.
  for (const TCase& c : cases)
    EXPECT_EQ(SqlMessage(c.Session, c.Sql, c.Database), c.Error) << Utf16ToUtf8(c.Sql);
}

// A check constraint added over rows that break it is refused (1004), and
// the session's log messages say which row it was.
TEST_F(SessionConfigTest, AnAddedCheckThatARowBreaksNamesTheRow) {
  TCVNLocalSessionManager& admin = Administrator();
  std::vector<std::string> logged;
  admin.SetOnLogMessage([&](const std::u16string& text) { logged.push_back(Utf16ToUtf8(text)); });
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Beds INTEGER, PRIMARY KEY (Number))", u"Front");
  // Against Beds < 9, room 101 with 2 beds passes and room 102 with 12 does not, so 102 is the row
  // that the message has to name.
  Sql(admin, u"INSERT INTO Rooms VALUES (101, 2), (102, 12)", u"Front");
  EXPECT_EQ(SqlError(admin, u"ALTER TABLE Rooms ADD CONSTRAINT Few CHECK Beds < 9", u"Front"), 1004);
  // Position 0 means that the text must start this way. What follows the bracket is left open, so
  // the test does not depend on the rest of the message.
  const auto named = std::find_if(logged.begin(), logged.end(), [](const std::string& text) {
    return text.find("The alteration could not complete due to an error with the row 102 (") == 0;
  });
  EXPECT_NE(named, logged.end()) << (logged.empty() ? "nothing logged" : logged.back());
  // The table is as it was: a row that breaks the refused check still goes in.
  Sql(admin, u"INSERT INTO Rooms VALUES (103, 11)", u"Front");
  // A limit that the rows keep: 2, 12 and 11 beds are all below 20. The constraint is accepted and
  // then works on new rows, as 21 beds are refused.
  Sql(admin, u"ALTER TABLE Rooms ADD CONSTRAINT Some CHECK Beds < 20", u"Front");
  EXPECT_EQ(SqlError(admin, u"INSERT INTO Rooms VALUES (104, 21)", u"Front"), 1004);
}

// An INSERT into a read-only table is refused by the table (403), not by
// the read-only cursor the table gives (1000).
TEST_F(SessionConfigTest, AnInsertIntoAReadOnlyTableIsRefusedAsSuch) {
  TCVNLocalSessionManager& admin = Administrator();
  Sql(admin, u"CREATE DATABASE Front PATH " + Quoted("front"));
  Sql(admin, u"CREATE TABLE Locked (Number INTEGER) READONLY", u"Front");
  EXPECT_EQ(SqlMessage(admin, u"INSERT INTO Locked VALUES (1)", u"Front"),
            "403 The table Locked is read-only and this operation cannot be performed (INSERT)");
  // Locked is empty, so this SELECT yields no row to insert. The refusal must come from the table
  // being read-only, before any row is at hand; the DELETE below is the same case.
  EXPECT_EQ(SqlMessage(admin, u"INSERT INTO Locked SELECT 1 FROM Locked", u"Front"),
            "403 The table Locked is read-only and this operation cannot be performed (INSERT)");
  EXPECT_EQ(SqlMessage(admin, u"DELETE FROM Locked", u"Front"),
            "403 The table Locked is read-only and this operation cannot be performed (DELETE)");
  EXPECT_EQ(Count(admin, u"SELECT * FROM Locked", u"Front"), 0);
}

}  // namespace
}  // namespace cvn::test
