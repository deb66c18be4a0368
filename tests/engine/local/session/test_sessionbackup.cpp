// BACKUP, RESTORE and COMPARE DATABASE as a local session runs them: the
// configuration's database and store by name, the status texts, and a stop
// through the session's progress handler.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/session/cvnsessionbackup.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// Runs backup, restore and compare through one logged-in local session over a temporary folder,
// then checks the files left behind, the rows read back and the status texts. The constructor
// registers two databases and a local store in the configuration, so the tests refer to them by
// name alone. Status texts arrive through a callback that appends to a shared list, which a test
// clears before the step whose texts it checks. Rows go in and out through helpers that open the
// database and close it again around each use.
class SessionBackupTest : public ::testing::Test {
 protected:
  SessionBackupTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Session = std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver);
    Session->Open(u"lodgewise", u"Desk", u"");
    Session->Login(u"Administrator", u"KTWStandby");
    Session->SetWantStatusMessages(true);
    Session->SetOnStatusMessage(
        [this](const std::u16string& text) { Statuses.push_back(Utf16ToUtf8(text)); });
    TCVNConfigManager& manager = Session->Configuration().ConfigManager();
    manager.BeginUpdate();
    TCVNConfig& config = Session->Config();
    for (std::u16string_view name : {u"Hotel", u"Spare"}) {
      // The name and path are set while this code still owns the object. Add takes the ownership
      // over, so the privileges are granted through the reference it returns.
      std::unique_ptr<TCVNConfigObject> made = config.Databases().GetNewObject(nullptr);
      auto& database = static_cast<TCVNDatabaseContainer&>(*made);
      database.SetName(name);
      database.SetPath(Folder.Path(Utf16ToUtf8(name)));
      static_cast<TCVNDatabaseContainer&>(config.Databases().Add(std::move(made))).GrantDefaultPrivileges();
    }
    std::unique_ptr<TCVNConfigObject> object = config.Stores().GetNewObject();
    auto& store = static_cast<TCVNStore&>(*object);
    store.SetName(u"Backups");
    store.SetStoreType(CVN_STORE_LOCAL);
    store.SetLockSlot(config.GetNewStoreLockSlot());
    store.SetPath(Folder.Path("Backups"));
    static_cast<TCVNStore&>(config.Stores().Add(std::move(object))).GrantDefaultPrivileges();
    manager.EndUpdate();
  }
  // The status callback writes to Statuses, which is declared after Session and so would be
  // destroyed before it. Ending the session here keeps the callback from outliving its list.
  ~SessionBackupTest() override { Session.reset(); }

  // Runs step on the opened database, which is closed again after.
  template <typename TStep>
  void OnDatabase(std::u16string_view name, TStep step) {
    TCVNDatabaseManager* opened = Session->OpenDatabase(name, ltShared);
    // The cast to a reference throws std::bad_cast if the session hands out another kind of
    // manager.
    step(dynamic_cast<TCVNLocalDatabaseManager&>(*opened));
    Session->CloseDatabase(opened);
  }
  // Collects column 1 of Rooms into its own vector, so the result stays valid after the table and
  // the database are closed.
  std::vector<int32_t> Read(std::u16string_view database) {
    std::vector<int32_t> found;
    OnDatabase(database, [&](TCVNLocalDatabaseManager& manager) {
      TCVNDatabaseTableManager& table = manager.OpenVirtualTable({}, u"Rooms", false);
      found = ReadInts(table, 1);
      manager.CloseTableManager(table);
    });
    return found;
  }
  // Rooms must already exist in Hotel. The second column is 1 in every row, so Insert(4) stores
  // (4, 1) and only the number tells rows apart.
  void Insert(int32_t number) {
    OnDatabase(u"Hotel", [&](TCVNLocalDatabaseManager& manager) {
      TCVNDatabaseTableManager& table = manager.OpenVirtualTable({}, u"Rooms", false);
      InsertInts(table, {number, 1});
      manager.CloseTableManager(table);
    });
  }

  TTempFolder Folder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNLocalSessionManager> Session;
  std::vector<std::string> Statuses;
};

TEST_F(SessionBackupTest, BackupRestoreAndCompareByNameWithTheirStatusTexts) {
  OnDatabase(u"Hotel", [&](TCVNLocalDatabaseManager& manager) {
    std::unique_ptr<TCVNBaseTable> table = manager.BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    manager.EndCreateTable(std::move(table));
  });
  for (int32_t number = 1; number <= 3; ++number) Insert(number);
  // Drops whatever the setup reported, since the list is compared as a whole below.
  Statuses.clear();
  // The name is given in lower case, while the status texts show it as configured, Hotel.
  EXPECT_TRUE(
      SessionBackupDatabase(*Session, u"hotel", u"Nightly", u"Backups", {}, u"", 6, true, false, true));
  EXPECT_EQ(Statuses, (std::vector<std::string>{"Backing up the database Hotel...",
                                                "The database Hotel was backed up successfully"}));
  EXPECT_TRUE(fs::exists(Folder.NativePath("Backups/Nightly.CVNBkp")));
  // Row 4 is newer than the backup. Its absence after the restore shows that the rows were
  // replaced: 1, 2, 3, 4 becomes 1, 2, 3.
  Insert(4);
  Statuses.clear();
  EXPECT_TRUE(SessionRestoreDatabase(*Session, u"Hotel", u"Nightly", u"Backups", {}, false, false, false));
  EXPECT_EQ(Statuses.back(), "The database Hotel was restored successfully");
  EXPECT_EQ(Read(u"Hotel"), (std::vector<int32_t>{1, 2, 3}));
  // Into another database, catalog and all; then nothing tells them apart.
  EXPECT_TRUE(SessionRestoreDatabase(*Session, u"Spare", u"Nightly", u"Backups", {}, true, false, false));
  // This test never created Rooms in Spare, so reading it shows that the table came with the
  // restore.
  EXPECT_EQ(Read(u"Spare"), (std::vector<int32_t>{1, 2, 3}));
  Statuses.clear();
  SessionCompareDatabase(*Session, u"Hotel", u"Spare", u'!');
  EXPECT_EQ(Statuses.size(), 2u);
  OnDatabase(u"Hotel", [&](TCVNLocalDatabaseManager& manager) {
    EXPECT_EQ(dynamic_cast<TCVNSchema&>(*manager.Catalog().DefaultSchema()).SchemaDifference().Count(), 0);
  });
}

// A stop through the progress handler makes the call return false, while a failure raises an
// error; both end with a "did not complete" status.
TEST_F(SessionBackupTest, AStoppedBackupReportsNotCompletedAndAFailureIsRaised) {
  OnDatabase(u"Hotel", [&](TCVNLocalDatabaseManager& manager) {
    std::unique_ptr<TCVNBaseTable> table = manager.BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    manager.EndCreateTable(std::move(table));
  });
  for (int32_t number = 1; number <= 3; ++number) Insert(number);
  // Set only after the rows are in, so it cannot interrupt the setup. It asks for a stop at its
  // first call.
  Session->SetOnProgress([](int32_t, bool& continueWork) { continueWork = false; });
  Statuses.clear();
  EXPECT_FALSE(
      SessionBackupDatabase(*Session, u"Hotel", u"Nightly", u"Backups", {}, u"", 0, true, false, true));
  EXPECT_EQ(Statuses.back(), "The back up of the database Hotel did not complete");
  EXPECT_FALSE(fs::exists(Folder.NativePath("Backups/Nightly.CVNBkp")));
  EXPECT_FALSE(fs::exists(Folder.NativePath("Backups/Nightly.Tmp")));
  // Without the handler, the next restore fails because of the missing backup and not because of a
  // stop.
  Session->SetOnProgress(nullptr);
  Statuses.clear();
  EXPECT_NE(Catch([&] {
              SessionRestoreDatabase(*Session, u"Hotel", u"Missing", u"Backups", {}, false, false, false);
            }).Code,
            0);
  EXPECT_EQ(Statuses.back(), "The restore of the database Hotel did not complete");
  EXPECT_EQ(Catch([&] {
              SessionBackupDatabase(*Session, u"Nowhere", u"Nightly", u"Backups", {}, u"", 0, true, false,
                                    true);
            }).Code,
            401);
}

}  // namespace
}  // namespace cvn::test
