// The information tables of the configuration database, read through cursors
// of the session's configuration database manager as a SELECT reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/jobs/cvnjobschedule.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmodulelib.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/stores/cvnstoreheaders.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/files/cvniostats.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

// The catalog tests' helpers: the folder of the built sample modules and the
// path of one variant.
std::u16string SampleModule(const char* variant);
// Declared outside the unnamed namespace, as inside it the name would mean a different function
// with internal linkage and would not link.
const std::filesystem::path& SampleModuleFolder();

namespace {

using TRow = std::map<std::string, std::string>;

// Reads the configuration database's information tables as text and checks what each kind of user
// gets to see. A test changes the configuration between BeginUpdate and EndUpdate, logs in
// sessions as the administrator or the clerk, and compares the result of Rows, which opens the
// table anew on each call. That fresh open is what lets the tests see whether a table was filled
// again after a setting, a user, a store or the configuration changed.
class ConfigInformationTest : public ::testing::Test {
 protected:
  ConfigInformationTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
  }
  ~ConfigInformationTest() override {
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  // The user must already exist in the configuration, so a clerk session can be made only after
  // AddClerkAndDatabases. Unlike a session that runs SQL text, it gets no parser, validater or
  // builder here; the tests work through objects and cursors.
  TCVNLocalSessionManager& NewSession(std::u16string_view user, std::u16string_view password) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    session.Login(user, password);
    return session;
  }
  // Logs in another session on each call, so two calls give two independent administrators with
  // settings of their own.
  TCVNLocalSessionManager& Administrator() { return NewSession(u"Administrator", u"KTWStandby"); }

  // A user that is no administrator, and a database only the administrator sees.
  void AddClerkAndDatabases(TCVNLocalSessionManager& session) {
    TCVNConfigManager& manager = session.Configuration().ConfigManager();
    // The objects are added and granted their rights inside one update, which EndUpdate finishes;
    // AddDatabase relies on being called within it.
    manager.BeginUpdate();
    TCVNConfig& config = session.Config();
    std::unique_ptr<TCVNConfigObject> object = config.Users().GetNewObject();
    auto& user = static_cast<TCVNUser&>(*object);
    user.SetName(u"Clerk");
    user.SetPassword(u"Night-Shift 7");
    user.SetLockSlot(config.GetNewUserLockSlot());
    // Add takes ownership of the object, so from here on the work goes through the reference it
    // returns.
    auto& clerk = static_cast<TCVNUser&>(config.Users().Add(std::move(object)));
    clerk.GrantRole(nullptr, static_cast<TCVNRole&>(*config.Roles().FindByName(u"Public", true)));
    AddDatabase(config, u"Hotel", true);
    AddDatabase(config, u"Payroll", false);
    // Runs after the role and the database privileges are in place, so that it takes in both.
    config.RefreshAuthorizations();
    manager.EndUpdate();
  }
  void AddDatabase(TCVNConfig& config, std::u16string_view name, bool granted) {
    std::unique_ptr<TCVNConfigObject> made = config.Databases().GetNewObject(nullptr);
    auto& database = static_cast<TCVNDatabaseContainer&>(*made);
    database.SetName(name);
    database.SetPath(Folder.Path(Utf16ToUtf8(name)));
    auto& added = static_cast<TCVNDatabaseContainer&>(config.Databases().Add(std::move(made)));
    // The default privileges go to the role Public, which the clerk holds. Hotel gets them and is
    // visible to him; Payroll does not and stays hidden.
    if (granted) added.GrantDefaultPrivileges();
  }

  // Every row of the configuration table, each column by name ("" for NULL).
  static std::vector<TRow> Rows(TCVNLocalSessionManager& session, std::u16string_view table) {
    TCVNDatabaseManager& database = *session.ConfigDatabaseManager();
    TCVNCursor* opened = database.OpenTable(u"", table, true, false);
    // Taken off the manager's list without being freed, so the unique_ptr below owns the cursor
    // and closes it when the function returns. The next call therefore opens the table again.
    database.Cursors().RemoveObject(opened, false);
    std::unique_ptr<TCVNLocalCursor> cursor(dynamic_cast<TCVNLocalCursor*>(opened));
    std::vector<TRow> rows;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      TRow found;
      // Starts at 1, as column 0 is not one of the table's named columns for the tests.
      for (int32_t i = 1; i < cursor->Columns().Count(); ++i) {
        const TCVNRowValue& value = row->Values().Value(i);
        // NULL and an empty text both become "", so a test comparing with "" accepts either.
        found[Utf16ToUtf8(cursor->Columns().GetColumn(i).Name())] =
            value.Null() ? "" : Utf16ToUtf8(value.AsString());
      }
      rows.push_back(std::move(found));
    }
    return rows;
  }
  static std::vector<std::string> Column(TCVNLocalSessionManager& session, std::u16string_view table,
                                         const std::string& column) {
    std::vector<std::string> found;
    // at throws for an unknown column name, so a misspelt column fails the test instead of
    // comparing as empty.
    for (const TRow& row : Rows(session, table)) found.push_back(row.at(column));
    return found;
  }

  // First member, hence destroyed last: the engine's files must outlive the engine.
  TTempFolder Folder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
};

TEST_F(ConfigInformationTest, UsersShowEveryoneToTheAdministratorAndOnlyHimselfToAClerk) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");

  std::vector<TRow> all = Rows(admin, u"Users");
  std::vector<std::string> names;
  for (const TRow& row : all) {
    names.push_back(row.at("Name"));
    EXPECT_EQ(row.at("Password"), "") << row.at("Name");  // no stored secret
    // The CREATE text is a second way for the password to show, so it is searched as well.
    EXPECT_EQ(row.at("CreateSQL").find("Night-Shift"), std::string::npos);
  }
  // Looks for the two names instead of counting rows, so other accounts in the configuration do
  // not matter.
  EXPECT_NE(std::find(names.begin(), names.end(), "Administrator"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Clerk"), names.end());

  std::vector<TRow> own = Rows(clerk, u"Users");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].at("Name"), "Clerk");
  EXPECT_EQ(own[0].at("Password"), "");
  // The time of the last change is shown even though the password itself is hidden.
  EXPECT_NE(own[0].at("PasswordLastChanged"), "");
  EXPECT_EQ(own[0].at("DropSQL"), "DROP USER \"Clerk\"");
  // The clerk's roles are his own; the administrator's roles are all of them.
  EXPECT_EQ(Column(clerk, u"Roles", "Name"), std::vector<std::string>{"Public"});
  EXPECT_GT(Rows(admin, u"Roles").size(), 1u);
  // One row: the clerk's own grant of Public, without the grants of other users.
  EXPECT_EQ(Column(clerk, u"UserRoles", "GrantedTo"), std::vector<std::string>{"Clerk"});
}

TEST_F(ConfigInformationTest, PasswordsAreShownOnlyToAnAdministratorWhenTheSettingsAllowIt) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  admin.Settings().SetShowPasswords(true);
  // The clerk's session gets the same setting, so the only difference left between the two reads
  // is who is logged in.
  clerk.Settings().SetShowPasswords(true);
  std::map<std::string, std::string> passwords;
  for (const TRow& row : Rows(admin, u"Users")) passwords[row.at("Name")] = row.at("Password");
  EXPECT_EQ(passwords["Clerk"], "Night-Shift 7");
  // His single row still carries an empty password: the setting alone is not enough.
  EXPECT_EQ(Column(clerk, u"Users", "Password"), std::vector<std::string>{""});
}

// The setting takes effect at the next read of a table filled before it
// changed, both ways.
TEST_F(ConfigInformationTest, PasswordsFollowTheSettingAtTheNextRead) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  // Reads the table again on each call. A missing clerk gives "(none)", which cannot be taken for
  // a hidden password, shown as "".
  const auto clerkPassword = [&] {
    for (const TRow& row : Rows(admin, u"Users"))
      if (row.at("Name") == "Clerk") return row.at("Password");
    return std::string("(none)");
  };
  // This first read fills the table with the password hidden, so the next one succeeds only if the
  // changed setting causes a refill.
  EXPECT_EQ(clerkPassword(), "");
  admin.Settings().SetShowPasswords(true);
  EXPECT_EQ(clerkPassword(), "Night-Shift 7");
  admin.Settings().SetShowPasswords(false);
  EXPECT_EQ(clerkPassword(), "");
}

TEST_F(ConfigInformationTest, DatabasesShowTheVisibleOnesAndThePathToTheAdministratorOnly) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");

  std::vector<TRow> all = Rows(admin, u"Databases");
  ASSERT_EQ(all.size(), 2u);  // the two system databases are left out
  EXPECT_EQ(all[0].at("Name"), "Hotel");
  // The path was set through Folder.Path but is shown in the platform's native form.
  EXPECT_EQ(all[0].at("Path"), Folder.NativePath("Hotel"));
  EXPECT_EQ(all[0].at("InMemory"), "FALSE");
  EXPECT_EQ(all[1].at("Name"), "Payroll");

  std::vector<TRow> visible = Rows(clerk, u"Databases");
  // Payroll was added without privileges, so the clerk gets Hotel alone, and without its path.
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].at("Name"), "Hotel");
  EXPECT_EQ(visible[0].at("Path"), "");
  for (const TRow& row : Rows(clerk, u"DatabasePrivileges")) {
    EXPECT_EQ(row.at("Name"), "Hotel");
    EXPECT_EQ(row.at("GrantedTo"), "Public");
  }
  // Shows that the table does have rows to give to someone who may see them.
  EXPECT_FALSE(Rows(admin, u"DatabasePrivileges").empty());
}

TEST_F(ConfigInformationTest, StoresHideTheirSecretsUnlessTheSettingsShowThemToAnAdministrator) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    std::unique_ptr<TCVNPrivilegedConfigObject> made = config.Stores().GetNewObject(nullptr);
    auto& store = static_cast<TCVNStore&>(*made);
    store.SetName(u"Annex");
    // Type 2 is listed as "Remote"; the vault test below uses type 1 for a store with a folder
    // path.
    store.SetStoreType(2);
    store.SetAddress(u"10.0.0.7");
    store.SetUserName(u"Sync");
    store.SetPassword(u"Annex-Secret 4");
    // Both passwords contain the word "Secret", the mark that secretFree searches for; a new
    // secret in this test needs it too.
    store.SetEncryptionPassword(u"Cipher-Secret 9");
    store.SetLockSlot(config.GetNewStoreLockSlot());
    // Without these privileges the clerk would not get the store's row, and the checks on what it
    // hides from him would have nothing to look at.
    static_cast<TCVNStore&>(config.Stores().Add(std::move(made))).GrantDefaultPrivileges();
    manager.EndUpdate();
  }
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  // Gives an empty row when the store is not listed, on which the at calls of the checks throw and
  // fail the test.
  auto annex = [](TCVNLocalSessionManager& session) {
    for (const TRow& row : Rows(session, u"Stores"))
      if (row.at("Name") == "Annex") return row;
    return TRow();
  };
  // Returns the name of the first column holding the mark, or "" when none does, so a failed
  // comparison prints the column that leaks.
  auto secretFree = [](const TRow& row) {
    for (const auto& [column, value] : row)
      if (value.find("Secret") != std::string::npos) return column;
    return std::string();
  };
  TRow shown = annex(admin);
  EXPECT_EQ(shown.at("Type"), "Remote");
  EXPECT_EQ(shown.at("Address"), "10.0.0.7");
  EXPECT_EQ(shown.at("Password"), "");
  EXPECT_EQ(secretFree(shown), "");  // the CREATE text's clauses included
  for (const TRow& row : Rows(admin, u"Stores")) EXPECT_NE(row.at("Name"), "__Temp_Files");

  TRow restricted = annex(clerk);
  // The clerk learns that the store exists and of what type it is, but not its address.
  EXPECT_EQ(restricted.at("Type"), "Remote");
  EXPECT_EQ(restricted.at("Address"), "");
  EXPECT_EQ(secretFree(restricted), "");

  // Sessions whose settings allow it, before their first read.
  TCVNLocalSessionManager& trusted = Administrator();
  trusted.Settings().SetShowPasswords(true);
  shown = annex(trusted);
  EXPECT_EQ(shown.at("Password"), "Annex-Secret 4");
  EXPECT_EQ(shown.at("EncryptionPassword"), "Cipher-Secret 9");
  // The counterpart of the administrator above: same setting, same store, but a user without the
  // right to see the secrets.
  TCVNLocalSessionManager& trustedClerk = NewSession(u"Clerk", u"Night-Shift 7");
  trustedClerk.Settings().SetShowPasswords(true);
  EXPECT_EQ(secretFree(annex(trustedClerk)), "");
}

TEST_F(ConfigInformationTest, LogEventsAreTheAdministratorsAndFollowTheLog) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  // An empty table, not an error, is what a user gets who may not read the log.
  EXPECT_TRUE(Rows(clerk, u"LogEvents").empty());

  std::vector<TRow> events = Rows(admin, u"LogEvents");
  ASSERT_FALSE(events.empty());  // the logins at least
  EXPECT_EQ(events[0].at("Category"), "Information");
  EXPECT_NE(events[0].at("LogTimeStamp"), "");
  // A new event marks the table: the next open shows it.
  admin.LogWarningEvent(fcNone, u"Boiler pressure low");
  std::vector<TRow> after = Rows(admin, u"LogEvents");
  // Exactly one more row: reading the table adds no event of its own, and the new event comes
  // last.
  ASSERT_EQ(after.size(), events.size() + 1);
  EXPECT_EQ(after.back().at("Description"), "Boiler pressure low");
  EXPECT_EQ(after.back().at("Category"), "Warning");
}

TEST_F(ConfigInformationTest, LoggedStatementsAreTheAdministratorsWithRedactedTextsAndRefilledAtEachOpen) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  TCVNLoggedStatements& logged = Engine.LoggedStatements();
  // Entered straight into the engine's list instead of being executed. The text carries a quoted
  // password to be redacted, and the 2500 is shown as an ExecutionTime of 2.5, a thousandth of it.
  logged.Add(u"Administrator", u"lodgewise", 1, 2500, u"ALTER USER \"Clerk\" PASSWORD 'Night-Shift 8'", u"",
             u"", u"Desk", 1);
  std::vector<TRow> rows = Rows(admin, u"LoggedStatements");
  // The clerk and the databases were added through objects, not statements, so the entry above is
  // the only one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("SQL").find("Night-Shift"), std::string::npos);
  EXPECT_EQ(rows[0].at("User"), "Administrator");
  // Compared as a number, so the count of decimals in the shown text does not matter.
  EXPECT_EQ(std::stod(rows[0].at("ExecutionTime")), 2.5);
  EXPECT_TRUE(Rows(clerk, u"LoggedStatements").empty());
  // Filled at every open: a statement logged since shows without any mark.
  logged.Add(u"Administrator", u"lodgewise", 0, 3000, u"SELECT 1", u"", u"", u"Desk", 1);
  // Two rows prove a refill that also starts from an empty table: appending to the earlier fill
  // would give three.
  EXPECT_EQ(Rows(admin, u"LoggedStatements").size(), 2u);
}

TEST_F(ConfigInformationTest, JobsAreTheAdministratorsWithTheColumnsOfTheirRunType) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    // Returns the job as held by the configuration, so the days and the interval set afterwards
    // reach the stored object and not the moved-from pointer.
    auto addJob = [&](std::u16string_view name, int32_t runType) -> TCVNJob& {
      std::unique_ptr<TCVNConfigObject> object = config.Jobs().GetNewObject();
      auto& job = static_cast<TCVNJob&>(*object);
      job.SetName(name);
      job.SetRunType(runType);
      job.SetRunUser(*config.AdminUser());
      job.SetLockSlot(config.GetNewJobLockSlot());
      return static_cast<TCVNJob&>(config.Jobs().Add(std::move(object)));
    };
    TCVNJob& audit = addJob(u"Night Audit", jrDaily);
    // Day 1 is shown as "Mon".
    audit.SetDays(1, true);
    TCVNJob& purge = addJob(u"Purge", jrEveryDays);
    purge.SetInterval(3);
    manager.EndUpdate();
  }
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  EXPECT_TRUE(Rows(clerk, u"Jobs").empty());
  std::vector<TRow> jobs = Rows(admin, u"Jobs");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].at("Name"), "Night Audit");
  EXPECT_EQ(jobs[0].at("Type"), "Daily");
  EXPECT_EQ(jobs[0].at("Days"), "Mon");
  // The interval belongs to the other run type, so a daily job shows NULL here; the second job is
  // the mirror image, with an interval of 3 and no days.
  EXPECT_EQ(jobs[0].at("Interval"), "");
  EXPECT_EQ(jobs[0].at("NextRun"), "");    // the engine runs no jobs
  EXPECT_EQ(jobs[0].at("StartDate"), "");  // a job without dates shows NULL
  EXPECT_EQ(jobs[1].at("Type"), "Every X Days");
  EXPECT_EQ(jobs[1].at("Interval"), "3");
  EXPECT_EQ(jobs[1].at("Days"), "");
}

TEST_F(ConfigInformationTest, AModuleWhoseLibraryDoesNotLoadShowsItsNameAndTexts) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    std::unique_ptr<TCVNConfigObject> object = config.Modules().GetNewObject();
    auto& module = static_cast<TCVNModule&>(*object);
    module.SetName(u"Rates");
    module.SetPath(Folder.Path("elsewhere/librates.so"));  // not in the modules folder, and missing
    module.SetLockSlot(config.GetNewModuleLockSlot());
    config.Modules().Add(std::move(object));
    manager.EndUpdate();
  }
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  std::vector<TRow> modules = Rows(admin, u"Modules");
  // The library cannot be loaded, yet the module still has its row: name, path and the SQL texts
  // come from the configuration.
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].at("Name"), "Rates");
  EXPECT_EQ(modules[0].at("FilePath"), Folder.NativePath("elsewhere/librates.so"));
  // Type and file version are left NULL, as there is no loaded library to give them.
  EXPECT_EQ(modules[0].at("Type"), "");
  EXPECT_EQ(modules[0].at("FileVersion"), "");
  EXPECT_EQ(modules[0].at("DropSQL"), "DROP MODULE \"Rates\"");
  std::vector<TRow> seen = Rows(clerk, u"Modules");
  // The clerk sees the module although no privilege was granted on it, but its path is kept from
  // him.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at("FilePath"), "");
  // The CREATE text would normally name the library file, so it must leave the path out as well.
  EXPECT_EQ(seen[0].at("CreateSQL").find("librates"), std::string::npos);
}

TEST_F(ConfigInformationTest, FileIOStatisticsListTheEnginesBufferedFilesToTheAdministrator) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  EXPECT_TRUE(Rows(clerk, u"FileIOStatistics").empty());
  std::vector<TRow> rows = Rows(admin, u"FileIOStatistics");
  TCVNIOStatisticsArray files;
  Engine.GetAllBufferedFileIOStatistics(files);
  ASSERT_FALSE(files.empty());  // the configuration files at least
  // The engine's own list, fetched right after the read, must have the same files in the same
  // order, since the loop compares by index.
  ASSERT_EQ(rows.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(rows[i].at("FileName"), Utf16ToUtf8(files[i].FileName));
    // Name and block size are compared and nothing else, because the two lists are taken at
    // different moments and running counters could differ.
    EXPECT_EQ(rows[i].at("BlockSize"), std::to_string(files[i].BufferSize));
  }
}

TEST_F(ConfigInformationTest, SessionStatisticsListTheOpenTablesOfEverySession) {
  TCVNLocalSessionManager& desk = Administrator();
  AddClerkAndDatabases(desk);
  auto& hotel = dynamic_cast<TCVNLocalDatabaseManager&>(*desk.OpenDatabase(u"Hotel", ltShared));
  // The table is built through the database manager, as this fixture's sessions have no parser for
  // a CREATE TABLE text.
  std::unique_ptr<TCVNBaseTable> table = hotel.BeginCreateTable(u"Rooms");
  AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}});
  hotel.EndCreateTable(std::move(table));
  // Has to stay open during the reads below: it is the open table the statistics are expected to
  // list.
  std::unique_ptr<TCVNCursor> cursor(hotel.OpenTable(u"", u"Rooms", true, false));
  hotel.Cursors().RemoveObject(cursor.get(), false);

  // The reader is a second session, so the rows show that another session's tables are listed, not
  // just one's own.
  TCVNLocalSessionManager& office = Administrator();
  std::vector<TRow> rows = Rows(office, u"SessionStatistics");
  ASSERT_FALSE(rows.empty());
  // Every row must belong to the desk session's Rooms; the configuration tables that the reading
  // sessions open must not appear.
  for (const TRow& row : rows) {
    EXPECT_EQ(row.at("SessionID"), std::to_string(desk.Handle()));
    EXPECT_EQ(row.at("DatabaseName"), "Hotel");
    EXPECT_EQ(row.at("TableName"), "Rooms");
    EXPECT_NE(row.at("BufferMgr"), "");
  }
  EXPECT_TRUE(Rows(NewSession(u"Clerk", u"Night-Shift 7"), u"SessionStatistics").empty());
  // A local engine has no server sessions to show.
  for (std::u16string_view table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_TRUE(Rows(office, table).empty()) << Utf16ToUtf8(table);
  // The catalog of the open database shows; the closed one's does not.
  std::vector<TRow> databases = Rows(desk, u"Databases");
  ASSERT_EQ(databases.size(), 2u);
  EXPECT_EQ(databases[0].at("CatalogVersion"), "2.05");
  EXPECT_NE(databases[0].at("CatalogCharacterSet"), "");
  // Payroll is second and was never opened, so there is no catalog to take a version from.
  EXPECT_EQ(databases[1].at("CatalogVersion"), "");
  // Freed here, before the fixture drops the session that holds its database.
  cursor.reset();
}

TEST_F(ConfigInformationTest, AChangeOfTheConfigurationRefillsTheTables) {
  TCVNLocalSessionManager& admin = Administrator();
  // Fills the table while there are no databases, so the final check passes only if the change
  // causes a refill.
  EXPECT_EQ(Rows(admin, u"Databases").size(), 0u);
  // Another session of another process changes the configuration file; the
  // next read of the configuration brings the change, and the table follows.
  TCVNLocalSessionManager& other = Administrator();
  AddClerkAndDatabases(other);
  admin.Configuration().ConfigManager().BeginRead();
  admin.Configuration().ConfigManager().EndRead();
  EXPECT_EQ(Column(admin, u"Databases", "Name"), (std::vector<std::string>{"Hotel", "Payroll"}));
}

TEST_F(ConfigInformationTest, AnotherUsersOpenFillsTheTableWithHisOwnView) {
  TCVNLocalSessionManager& admin = Administrator();
  AddClerkAndDatabases(admin);
  const size_t everyone = Rows(admin, u"Users").size();
  // Makes sure the full view differs from the clerk's single row; otherwise the comparisons below
  // would prove nothing.
  ASSERT_GT(everyone, 1u);
  // The same session, acting as the clerk, then as the administrator again.
  admin.PushCurrentUser();
  // The current user was pushed first so that PopCurrentUser can bring the administrator back. The
  // session stays the same, so the table filled for one user must not be reused for the other.
  admin.SetCurrentUser(static_cast<TCVNUser*>(admin.Config().Users().FindByName(u"Clerk", true)));
  EXPECT_EQ(Column(admin, u"Users", "Name"), std::vector<std::string>{"Clerk"});
  admin.PopCurrentUser();
  // The refill works in this direction too: the clerk's one-row view does not linger.
  EXPECT_EQ(Rows(admin, u"Users").size(), everyone);
}

// A store's folder with a backup, an update file, a plain file, a backup
// whose header is garbage and one whose header holds texts longer than their
// columns and a time no calendar has.
TEST_F(ConfigInformationTest, BackupsUpdatesAndFilesListTheChosenStoresFiles) {
  TCVNLocalSessionManager& admin = Administrator();
  {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    std::unique_ptr<TCVNPrivilegedConfigObject> made = config.Stores().GetNewObject(nullptr);
    auto& store = static_cast<TCVNStore&>(*made);
    store.SetName(u"Vault");
    // A store with a folder path instead of an address; the test writes its files there directly.
    store.SetStoreType(1);
    store.SetPath(Folder.Path("vault"));
    store.SetLockSlot(config.GetNewStoreLockSlot());
    static_cast<TCVNStore&>(config.Stores().Add(std::move(made))).GrantDefaultPrivileges();
    manager.EndUpdate();
  }
  const TCVNEngineManagerSettings& settings = admin.Settings();
  // The extensions come from the settings, since they decide which files count as backups and
  // which as updates.
  const std::string backup = Utf16ToUtf8(settings.BackupExtension());
  const std::string update = Utf16ToUtf8(settings.UpdateExtension());
  std::filesystem::create_directories(Folder.NativePath("vault"));
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a table lists it. Binary mode keeps the bytes unchanged on each platform.
  auto write = [&](const std::string& name, const TCVNMemoryStream& bytes) {
    std::ofstream(Folder.NativePath("vault/" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.Memory()), bytes.Size());
  };
  // Writes the header only, without table data. It carries the signature digest of the session's
  // settings, and sizes holds one entry for each table named in info: two for Night, one for
  // Morning, none for Odd.
  auto writeHeader = [&](const std::string& name, int32_t kind, const TCVNStoreFileInfo& info,
                         std::vector<int64_t> sizes) {
    TCVNMemoryStream file(1);
    WriteStoreFileHeader(file, kind, settings.SignatureDigest(), info, sizes);
    write(name, file);
  };
  TCVNStoreFileInfo night;
  night.Description = u"Night audit";
  night.DatabaseName = u"Hotel";
  night.CreatedOn = 63900000000000;  // 2025
  night.CreatedBy = u"Administrator";
  night.CompressionLevel = 6;
  night.IncludesCatalog = true;
  night.CatalogVersion = 20500;  // 2.05
  night.Tables = {u"Guests", u"Stays"};
  writeHeader("Night" + backup, TCVNStoreFileInfo::sfBackup, night, {100, 200});
  TCVNStoreFileInfo odd;
  odd.DatabaseName = std::u16string(300, u'D');
  // This name of 100 characters and the database name of 300 are both longer than their columns,
  // which hold 40.
  odd.CreatedBy = std::u16string(100, u'C');
  odd.CreatedOn = INT64_MAX;
  writeHeader("Odd" + backup, TCVNStoreFileInfo::sfBackup, odd, {});
  TCVNMemoryStream garbage(1);
  // 64 integers of 4 bytes make the 256 bytes checked as the size of Broken. Each has its index in
  // all four bytes; the largest, 0x3F3F3F3F, still fits an int32_t.
  for (int32_t i = 0; i < 64; ++i) garbage.WriteInteger(i * 0x01010101);
  write("Broken" + backup, garbage);
  TCVNStoreFileInfo morning;
  morning.DatabaseName = u"Hotel";
  morning.CreatedBy = u"Clerk";
  morning.CreatedOn = 63900000000000;
  morning.Tables = {u"Folios"};
  // Same folder, but with the update extension: it must be listed in Updates and not among the
  // backups.
  writeHeader("Morning" + update, TCVNStoreFileInfo::sfUpdate, morning, {77});
  write("notes.txt", garbage);

  // Nothing until a store is chosen.
  EXPECT_TRUE(Rows(admin, u"Backups").empty());
  admin.SetBackupsStore(u"Vault");
  std::vector<TRow> backups = Rows(admin, u"Backups");
  // Broken, Night and Odd have the backup extension; Morning and notes.txt do not and are left
  // out.
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups[0].at("Name"), "Broken");  // listed as a plain file: its name, time and size
  EXPECT_EQ(backups[0].at("Size"), "256");
  EXPECT_NE(backups[0].at("CreatedOn"), "");
  EXPECT_EQ(backups[0].at("DatabaseName"), "");
  EXPECT_EQ(backups[0].at("NumTables"), "");
  // The extension is cut off here, while the Files table below keeps it.
  EXPECT_EQ(backups[1].at("Name"), "Night");
  EXPECT_EQ(backups[1].at("Description"), "Night audit");
  EXPECT_EQ(backups[1].at("DatabaseName"), "Hotel");
  EXPECT_EQ(backups[1].at("DatabasePath"), "");
  // Only the year is compared, the part the sample time is chosen for.
  EXPECT_EQ(backups[1].at("CreatedOn").substr(0, 4), "2025");
  EXPECT_EQ(backups[1].at("CreatedBy"), "Administrator");
  EXPECT_EQ(backups[1].at("CompressionLevel"), "6");
  EXPECT_EQ(backups[1].at("IncludesCatalog"), "TRUE");
  // The stored version is divided by 10000 and shown with two decimals: 20500 gives 2.05, and the
  // unset version of Odd gives 0.00.
  EXPECT_EQ(backups[1].at("CatalogVersion"), "2.05");
  EXPECT_EQ(backups[1].at("NumTables"), "2");
  // The table names share one column, separated by a carriage return and line feed.
  EXPECT_EQ(backups[1].at("Tables"), "Guests\r\nStays");
  EXPECT_EQ(backups[2].at("Name"), "Odd");
  // The 300 characters are cut to the column's 40 instead of failing the listing.
  EXPECT_EQ(backups[2].at("DatabaseName"), std::string(40, 'D'));
  EXPECT_EQ(backups[2].at("CreatedBy"), std::string(40, 'C'));
  // A time outside the calendar is shown as NULL, and the rest of the row is still filled.
  EXPECT_EQ(backups[2].at("CreatedOn"), "");
  EXPECT_EQ(backups[2].at("IncludesCatalog"), "FALSE");
  EXPECT_EQ(backups[2].at("CatalogVersion"), "0.00");

  // Backups, updates and files each have their own chosen store; choosing the one for backups
  // leaves the other two tables empty.
  EXPECT_TRUE(Rows(admin, u"Updates").empty());
  admin.SetUpdatesStore(u"Vault");
  std::vector<TRow> updates = Rows(admin, u"Updates");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].at("Name"), "Morning");
  EXPECT_EQ(updates[0].at("CreatedBy"), "Clerk");
  EXPECT_EQ(updates[0].at("Tables"), "Folios");

  EXPECT_TRUE(Rows(admin, u"Files").empty());
  admin.SetFilesStore(u"Vault");
  std::vector<std::string> names = Column(admin, u"Files", "Name");
  // Sorted first, as the test does not rely on the order in which a folder lists its files. The
  // comparison is by character code, which puts the lower-case notes.txt after the capitals.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Broken" + backup, "Morning" + update, "Night" + backup,
                                             "Odd" + backup, "notes.txt"}));
  for (const TRow& row : Rows(admin, u"Files")) {
    EXPECT_NE(row.at("ModifiedOn"), "") << row.at("Name");
    EXPECT_NE(row.at("Size"), "0") << row.at("Name");
  }
  // Always filled again: a file added since shows at the next open.
  write("more.txt", garbage);
  // The five files from before and the new one, without choosing the store again.
  EXPECT_EQ(Rows(admin, u"Files").size(), 6u);
}

TEST_F(ConfigInformationTest, TheMigratorTablesListWhatTheChosenMigratorsModuleOffers) {
  TCVNLocalSessionManager& admin = Administrator();
  {
    TCVNConfigManager& manager = admin.Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = admin.Config();
    // Modules load only from the configured folder.
    config.SetModulesFolder(Utf8ToUtf16(SampleModuleFolder().string()));
    std::unique_ptr<TCVNConfigObject> object = config.Modules().GetNewObject();
    auto& module = static_cast<TCVNModule&>(*object);
    module.SetName(u"Sample");
    module.SetPath(SampleModule("unicode"));
    module.SetLockSlot(config.GetNewModuleLockSlot());
    // The migrator below refers to the module, so it needs the object held by the configuration
    // and not the one handed over.
    auto& added = static_cast<TCVNModule&>(config.Modules().Add(std::move(object)));
    std::unique_ptr<TCVNConfigObject> made = config.Migrators().GetNewObject();
    made->SetName(u"Source");
    static_cast<TCVNMigrator&>(*made).SetModule(added);
    config.Migrators().Add(std::move(made));
    manager.EndUpdate();
  }
  // The migrator is configured but not chosen for this session yet, so its tables have nothing to
  // list.
  for (std::u16string_view table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    EXPECT_TRUE(Rows(admin, table).empty()) << Utf16ToUtf8(table);
  admin.SetMigrator(u"Source");
  std::vector<TRow> params = Rows(admin, u"MigratorParams");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].at("Name"), "Host");
  EXPECT_EQ(params[0].at("Mode"), "In");
  EXPECT_EQ(params[0].at("Type"), "VarChar");
  EXPECT_NE(params[0].at("Collation"), "");
  EXPECT_EQ(params[0].at("DefaultValue"), "localhost");
  // Stays NULL in this listing, although the parameters come in a fixed order.
  EXPECT_EQ(params[0].at("OrdinalPos"), "");
  EXPECT_EQ(params[1].at("Name"), "Port");
  EXPECT_EQ(params[1].at("Type"), "Integer");
  // For an integer the scale is a real 0 and the length is NULL; the two are told apart because
  // NULL reads as "".
  EXPECT_EQ(params[1].at("Scale"), "0");
  EXPECT_EQ(params[1].at("Length"), "");
  EXPECT_EQ(params[1].at("DefaultValue"), "5432");
  EXPECT_EQ(Column(admin, u"MigratorTables", "Name"), (std::vector<std::string>{"Customers", "Orders"}));
  EXPECT_EQ(Column(admin, u"MigratorViews", "Name"), std::vector<std::string>{"Recent"});
  // Empty although a migrator is chosen: the sample module offers no functions, while its other
  // lists have entries.
  EXPECT_TRUE(Rows(admin, u"MigratorFunctions").empty());
  EXPECT_EQ(Column(admin, u"MigratorProcedures", "Name"), std::vector<std::string>{"Cleanup"});
  // Each fill closed the module's session again.
  auto& migrator = static_cast<TCVNMigrator&>(*admin.Config().Migrators().FindByName(u"Source", true));
  EXPECT_EQ(migrator.ModuleHandle(), 0);
  // No instance of the library is left either, so the five fills above released what they opened.
  EXPECT_EQ(migrator.Module().Library().InstanceCount(), 0);
  // No migrator: empty again.
  admin.SetMigrator(u"");
  // Clearing the choice must empty a table that was filled before, not leave the old names
  // standing.
  EXPECT_TRUE(Rows(admin, u"MigratorTables").empty());
}

TEST_F(ConfigInformationTest, TheTwentyNineTablesExistAndTheUnfilledOnesAreEmpty) {
  TCVNLocalSessionManager& admin = Administrator();
  // Filled without any setup, unlike the tables in the loop below.
  EXPECT_FALSE(Rows(admin, u"DataTypes").empty());
  EXPECT_FALSE(Rows(admin, u"Collations").empty());
  // The system word generator, which no module provides.
  std::vector<TRow> generators = Rows(admin, u"WordGenerators");
  ASSERT_EQ(generators.size(), 1u);
  EXPECT_EQ(generators[0].at("Name"), "Default");
  EXPECT_EQ(generators[0].at("ModuleName"), "");
  // Empty for different reasons: no store or migrator is chosen, a local engine has no server
  // sessions, no user table is open, and no text filter or migrator was added.
  for (std::u16string_view table :
       {u"Files", u"Backups", u"Updates", u"ServerSessions", u"ServerSessionLocks",
        u"ServerSessionStatistics", u"SessionStatistics", u"MigratorParams", u"TextFilters", u"Migrators"})
    EXPECT_TRUE(Rows(admin, table).empty()) << Utf16ToUtf8(table);
}

}  // namespace
}  // namespace cvn::test
