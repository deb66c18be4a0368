#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnbackupfile.h"
#include "engine/local/stores/cvnstoreheaders.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The session side of the store of backups.
class TBackupStoreHost : public TCVNStoreHost {
 public:
  TCVNEngineManagerSettings FSettings{nullptr};
  const TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const TCVNStore&) const override { return {}; }
};

// A configuration folder with the database "Hotel" (open) and the store
// "Backups" beside it; Rooms and Guests are (Number INTEGER PRIMARY KEY,
// Beds INTEGER).
struct TBackupFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database = nullptr;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  TBackupStoreHost Host;
  TCVNStore Store{nullptr};
  std::unique_ptr<TCVNLocalStoreManager> Backups;

  explicit TBackupFixture(TCVNFileManager* files = nullptr) {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Open(files);
    Host.FSettings.SetConfigPath(Root.Path("config"));
    Store.SetName(u"Backups");
    Store.SetStoreType(CVN_STORE_LOCAL);
    Store.SetPath(u"Backups");
    Store.SetLockSlot(1);
    Backups = std::make_unique<TCVNLocalStoreManager>(Store, Host);
  }
  void Open(TCVNFileManager* files) {
    Manager.reset();
    Manager = files != nullptr ? std::make_unique<TCVNLocalDatabaseManager>(*Database, *files, *Session, true)
                               : Session->Manager(*Database);
    Manager->Open(ltShared);
  }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  TCVNSchema& Schema() { return dynamic_cast<TCVNSchema&>(*M().Catalog().DefaultSchema()); }
  TCVNBaseTable* Table(std::u16string_view name) {
    return static_cast<TCVNBaseTable*>(Schema().Tables().FindByName(name, false));
  }
  TCVNBaseTable& Create(std::u16string_view name) {
    std::unique_ptr<TCVNBaseTable> table = M().BeginCreateTable(name);
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    return M().EndCreateTable(std::move(table));
  }
  void Insert(std::u16string_view table, int32_t from, int32_t to) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, table, false);
    for (int32_t number = from; number <= to; ++number) InsertInts(manager, {number, number % 5});
    M().CloseTableManager(manager);
  }
  std::vector<int32_t> Read(std::u16string_view table) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, table, false);
    std::vector<int32_t> found = ReadInts(manager, 1);
    M().CloseTableManager(manager);
    return found;
  }
  bool Backup(std::vector<std::u16string> tables = {}, int32_t compression = 0, bool catalog = true,
              bool catalogOnly = false) {
    return M().Backup(*Backups, u"Nightly", tables, u"Every night", compression, catalog, catalogOnly, true);
  }
  // A restore needs the database to itself: this session's own use of it
  // ends first and starts again after.
  bool Restore(std::vector<std::u16string> tables = {}, bool catalog = false, bool catalogOnly = false) {
    M().Close(false);
    struct TReopen {
      TCVNLocalDatabaseManager& Manager;
      ~TReopen() { Manager.Open(ltShared); }
    } reopen{M()};
    return M().Restore(*Backups, u"Nightly", tables, catalog, catalogOnly, false);
  }
  // Rooms (1..300) and Guests (1..200) backed up, then ten rows added to
  // each: a restore that goes through reads as the backup, one that fails
  // leaves 1..310 and 1..210.
  void BackUpRoomsAndGuestsThenChangeThem() {
    Create(u"Rooms");
    Create(u"Guests");
    Insert(u"Rooms", 1, 300);
    Insert(u"Guests", 1, 200);
    ASSERT_TRUE(Backup());
    Insert(u"Rooms", 301, 310);
    Insert(u"Guests", 201, 210);
  }
  std::string StoreFile(const std::string& name) const { return Root.NativePath("config/Backups/" + name); }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(StoreFile(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TCVNBackupHeader Header() {
    TCVNMemoryStream file(Session->Settings.CharacterSet());
    const std::string bytes = Bytes("Nightly.CVNBkp");
    file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    TCVNBackupHeader header;
    ReadBackupHeader(file, Session->Settings.CharacterSet(), Session->Settings.SignatureDigest(), u"Hotel",
                     u"Nightly.CVNBkp", header);
    return header;
  }
};

std::vector<int32_t> Numbers(int32_t from, int32_t to) {
  std::vector<int32_t> numbers;
  for (int32_t number = from; number <= to; ++number) numbers.push_back(number);
  return numbers;
}

TEST(DatabaseBackup, BackupThenRestoreRoundTripsTheTablesAtEveryCompression) {
  for (const int32_t compression : {0, 1, 6, 9}) {
    SCOPED_TRACE(compression);
    TBackupFixture f;
    f.Create(u"Rooms");
    f.Create(u"Guests");
    f.Insert(u"Rooms", 1, 3000);
    f.Insert(u"Guests", 1, 40);
    ASSERT_TRUE(f.Backup({}, compression));
    EXPECT_TRUE(fs::exists(f.StoreFile("Nightly.CVNBkp")));
    EXPECT_FALSE(fs::exists(f.StoreFile("Nightly.Tmp")));
    // Later changes go again with the restore.
    f.Insert(u"Rooms", 3001, 3100);
    f.Insert(u"Guests", 41, 50);
    ASSERT_TRUE(f.Restore());
    EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 3000));
    EXPECT_EQ(f.Read(u"Guests"), Numbers(1, 40));
    // The restored files are the table's own from now on.
    f.Insert(u"Rooms", 3001, 3002);
    f.Open(nullptr);
    EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 3002));
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
    bool foundErrors = true;
    EXPECT_TRUE(manager.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors);
    f.M().CloseTableManager(manager);
  }
}

TEST(DatabaseBackup, TheHeaderNamesTheTablesInIDOrderWithTheirChecksumsOffsetsAndSizes) {
  TBackupFixture f;
  TCVNBaseTable& rooms = f.Create(u"Rooms");
  TCVNBaseTable& guests = f.Create(u"Guests");
  f.Create(u"Halls");
  f.Insert(u"Rooms", 1, 500);
  // Named in another order: the entries follow the tables' IDs.
  ASSERT_TRUE(f.Backup({u"Guests", u"Rooms", u"guests"}, 0));
  const TCVNBackupHeader header = f.Header();
  EXPECT_EQ(header.Description, u"Every night");
  EXPECT_EQ(header.DatabaseName, u"Hotel");
  EXPECT_EQ(header.Compression, 0);
  EXPECT_TRUE(header.HasCatalog);
  EXPECT_FALSE(header.Catalog.empty());
  ASSERT_EQ(header.Tables.size(), 2u);
  EXPECT_EQ(header.Tables[0].Name, u"Rooms");
  EXPECT_EQ(header.Tables[1].Name, u"Guests");
  EXPECT_EQ(header.Tables[0].CheckSum, rooms.CheckSum());
  EXPECT_EQ(header.Tables[1].CheckSum, guests.CheckSum());
  // Each table's data start where the one before ended: uncompressed, the
  // files' bytes plus each chunk's length and each file's end mark.
  const std::string bytes = f.Bytes("Nightly.CVNBkp");
  int32_t headerSize = 0;
  std::memcpy(&headerSize, bytes.data(), 4);
  EXPECT_EQ(header.Tables[0].DataOffset, 4 + headerSize);
  EXPECT_GT(header.Tables[0].DataSize, header.Tables[1].DataSize);
  EXPECT_GT(header.Tables[1].DataOffset, header.Tables[0].DataOffset + header.Tables[0].DataSize);
  EXPECT_LT(header.Tables[1].DataOffset + header.Tables[1].DataSize, static_cast<int64_t>(bytes.size()));
  // The header as written again from its fields is the file's header.
  TCVNMemoryStream again(f.Session->Settings.CharacterSet());
  WriteBackupHeader(again, f.Session->Settings.SignatureDigest(), header, true);
  ASSERT_EQ(again.Size(), 4 + headerSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.Memory()), static_cast<size_t>(again.Size())),
            bytes.substr(0, static_cast<size_t>(again.Size())));
  // A store listing reads the same header.
  f.Backups->Open(ltNone);
  f.Backups->RefreshFiles(u"*");
  ASSERT_EQ(f.Backups->FilesList().size(), 1u);
  const TCVNStoreFileInfo& listed = f.Backups->FilesList()[0];
  EXPECT_EQ(listed.Type, TCVNStoreFileInfo::sfBackup);
  EXPECT_TRUE(listed.IncludesCatalog);
  EXPECT_EQ(listed.CatalogVersion, f.M().Catalog().Version());
  ASSERT_EQ(listed.Tables.size(), 2u);
  EXPECT_EQ(listed.Tables[0], u"Rooms\t" + IntToStr16(header.Tables[0].DataSize));
  f.Backups->Close(false);
}

TEST(DatabaseBackup, TheHeaderLayoutIsFixed) {
  // A small header in the Unicode character set, byte for byte.
  TCVNBackupHeader header;
  header.Description = u"D";
  header.DatabaseName = u"H";
  header.DatabasePath = u"";
  header.BackupTime = 0x0102030405060708;
  header.UserName = u"U";
  header.Compression = 6;
  header.HasCatalog = true;
  header.Catalog = {0xAA, 0xBB};
  header.Tables = {{u"T", 0xDEADBEEF, 0x1122, 0x33}};
  TCVNDigest digest;
  TCVNMemoryStream stream(1);
  WriteBackupHeader(stream, digest, header, true);
  TCVNMemoryStream first(1);
  WriteBackupHeader(first, digest, header, false);
  const std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
  std::vector<uint8_t> expected = {0x57, 0, 0, 0};  // header size 87
  const std::vector<uint8_t> signature = digest.AsBytes();
  expected.insert(expected.end(), signature.begin(), signature.end());
  const std::vector<uint8_t> rest = {1,    0,    0,    0,    'D',  0,            // Description
                                     1,    0,    0,    0,    'H',  0,            // DatabaseName
                                     0,    0,    0,    0,                        // DatabasePath
                                     8,    7,    6,    5,    4,    3,    2, 1,   // BackupTime
                                     1,    0,    0,    0,    'U',  0,            // UserName
                                     6,    0,    0,    0,                        // Compression
                                     1,                                          // HasCatalog
                                     2,    0,    0,    0,    0xAA, 0xBB,         // CatalogSize, catalog
                                     1,    0,    0,    0,                        // TableCount
                                     1,    0,    0,    0,    'T',  0,            // Name
                                     0xEF, 0xBE, 0xAD, 0xDE,                     // CheckSum
                                     0x22, 0x11, 0,    0,    0,    0,    0, 0,   // DataOffset
                                     0x33, 0,    0,    0,    0,    0,    0, 0};  // DataSize
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(bytes, expected);
  // The first pass has the same length, with no catalog size and no offsets.
  ASSERT_EQ(first.Size(), stream.Size());
  EXPECT_EQ(first.Memory()[4 + 16 + 6 + 6 + 4 + 8 + 6 + 4 + 1], 0);
  EXPECT_EQ(first.Memory()[stream.Size() - 16], 0);
}

TEST(DatabaseBackup, AStoppedBackupLeavesNoTemporaryFileAndKeepsTheOlderBackup) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Insert(u"Rooms", 1, 4000);
  ASSERT_TRUE(f.Backup());
  const std::string older = f.Bytes("Nightly.CVNBkp");
  f.Insert(u"Rooms", 4001, 4100);
  for (const int32_t checks : {0, 1, 3}) {
    SCOPED_TRACE(checks);
    f.Session->ProgressChecksBeforeStop = checks;
    EXPECT_FALSE(f.Backup());
    f.Session->ProgressChecksBeforeStop = -1;
    EXPECT_FALSE(fs::exists(f.StoreFile("Nightly.Tmp")));
    EXPECT_EQ(f.Bytes("Nightly.CVNBkp"), older);
  }
  // Nothing stays locked or listed: a backup runs again to its end.
  EXPECT_EQ(f.Schema().BatchTables().Count(), 0);
  EXPECT_EQ(f.Schema().TransactionTables().Count(), 0);
  EXPECT_TRUE(f.Backup());
  EXPECT_NE(f.Bytes("Nightly.CVNBkp"), older);
  // The same for a restore: a stopped one changes nothing.
  f.Insert(u"Rooms", 4101, 4110);
  f.Session->ProgressChecksBeforeStop = 1;
  EXPECT_FALSE(f.Restore());
  f.Session->ProgressChecksBeforeStop = -1;
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 4110));
  EXPECT_TRUE(f.Restore());
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 4100));
}

TEST(DatabaseBackup, APublishedTableRestoresWithOrWithoutItsPublishedUpdates) {
  for (const bool updates : {false, true}) {
    SCOPED_TRACE(updates);
    TBackupFixture f;
    TCVNBaseTable& rooms = f.Create(u"Rooms");
    {
      f.M().Close(false);
      f.M().Open(ltShared);
      TCVNDatabaseTableManager table(rooms, f.M().TableSession(), f.Session->Evaluator);
      table.Open();
      InsertInts(table, {1, 1});
      table.Publish(CVN_PUBLISH_BY_ROW);
      InsertInts(table, {2, 2});
      table.CloseTable();
    }
    ASSERT_TRUE(rooms.IsPublished());
    ASSERT_TRUE(f.M().Backup(*f.Backups, u"Nightly", {}, u"", 6, true, false, updates));
    f.Insert(u"Rooms", 3, 3);
    ASSERT_TRUE(f.Restore());
    EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 2));
    // The restored published-updates file is a valid one, empty or not.
    TCVNDatabaseTableManager& manager = f.M().OpenVirtualTable({}, u"Rooms", false);
    ASSERT_NE(manager.PublishedUpdatesManager(), nullptr);
    EXPECT_EQ(manager.PublishedUpdatesManager()->LastNumber() > 0, updates);
    InsertInts(manager, {4, 4});
    bool foundErrors = true;
    EXPECT_TRUE(manager.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors);
    f.M().CloseTableManager(manager);
  }
}

TEST(DatabaseBackup, RestoringOneTableLeavesTheOthersAndTheCatalog) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Create(u"Guests");
  f.Insert(u"Rooms", 1, 10);
  f.Insert(u"Guests", 1, 10);
  ASSERT_TRUE(f.Backup());
  f.Insert(u"Rooms", 11, 12);
  f.Insert(u"Guests", 11, 12);
  f.Create(u"Halls");
  ASSERT_TRUE(f.Restore({u"Guests"}));
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 12));
  EXPECT_EQ(f.Read(u"Guests"), Numbers(1, 10));
  EXPECT_NE(f.Table(u"Halls"), nullptr);
}

TEST(DatabaseBackup, ACatalogOnlyBackupHoldsNoTableAndRestoresTheCatalogAlone) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Insert(u"Rooms", 1, 10);
  ASSERT_TRUE(f.Backup({}, 6, true, true));
  EXPECT_TRUE(f.Header().Tables.empty());
  f.Create(u"Halls");
  f.Insert(u"Rooms", 11, 12);
  ASSERT_TRUE(f.Restore({}, true, true));
  EXPECT_EQ(f.Table(u"Halls"), nullptr);
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 12));
  // The restored catalog is the stored one.
  f.Open(nullptr);
  EXPECT_EQ(f.Table(u"Halls"), nullptr);
  EXPECT_NE(f.Table(u"Rooms"), nullptr);
}

TEST(DatabaseBackup, RestoreNeedsTheDatabaseToItself) {
  TBackupFixture f;
  f.Create(u"Rooms");
  ASSERT_TRUE(f.Backup());
  // Another use of the database holds it shared.
  std::unique_ptr<TCVNLocalDatabaseManager> other = f.Session->Manager(*f.Database);
  EXPECT_EQ(Catch([&] { other->Restore(*f.Backups, u"Nightly", {}, false, false, false); }).Code, 300);
}

TEST(DatabaseBackup, RestoreRefusesWhatItCannotRestoreBeforeTouchingATable) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Insert(u"Rooms", 1, 10);
  ASSERT_TRUE(f.Backup({}, 0, false));
  f.Insert(u"Rooms", 11, 12);
  // A table list together with the catalog; a catalog the file lacks.
  TCaught caught = Catch([&] { f.Restore({u"Rooms"}, true); });
  EXPECT_EQ(caught.Code, 1301);
  EXPECT_NE(caught.Message.find("Restoration of individual tables is not permitted"), std::string::npos);
  caught = Catch([&] { f.Restore({}, true); });
  EXPECT_EQ(caught.Code, 1301);
  EXPECT_NE(caught.Message.find("does not contain a catalog"), std::string::npos);
  // A table whose definition changed since the backup.
  f.M().DropTable(u"Rooms");
  {
    std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Name", CVN_TYPE_CHAR, 20}});
    f.M().EndCreateTable(std::move(table));
  }
  f.Insert(u"Rooms", 1, 3);
  caught = Catch([&] { f.Restore(); });
  EXPECT_EQ(caught.Code, 1301);
  EXPECT_NE(caught.Message.find("The table Rooms version in the backup does not match"), std::string::npos);
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 3));
  EXPECT_FALSE(f.M().CatalogManager().Updating());
}

TEST(DatabaseBackup, ABadBackupFileIsRefusedWithTheRestoreOrCorruptFileError) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Insert(u"Rooms", 1, 10);
  ASSERT_TRUE(f.Backup());
  const std::string good = f.Bytes("Nightly.CVNBkp");
  int32_t headerSize = 0;
  std::memcpy(&headerSize, good.data(), 4);
  auto write = [&](const std::string& bytes) {
    std::ofstream(f.StoreFile("Nightly.CVNBkp"), std::ios::binary | std::ios::trunc) << bytes;
  };
  auto restored = [&](const std::string& bytes) {
    write(bytes);
    return Catch([&] { f.Restore(); });
  };
  std::string changed = good;
  changed[4] ^= 1;  // the signature
  TCaught caught = restored(changed);
  EXPECT_EQ(caught.Code, 1301);
  EXPECT_NE(caught.Message.find("Invalid backup header signature"), std::string::npos);
  caught = restored(good.substr(0, 3));
  EXPECT_NE(caught.Message.find("Error reading the header from the backup"), std::string::npos);
  caught = restored(good.substr(0, static_cast<size_t>(headerSize)));
  EXPECT_NE(caught.Message.find("Error reading the header from the backup"), std::string::npos);
  // A header that claims more table bytes than the file holds, and table
  // data cut short: nothing is applied.
  f.Insert(u"Rooms", 11, 11);
  caught = restored(good.substr(0, good.size() - 40));
  EXPECT_EQ(caught.Code, 1301);
  changed = good;
  // The last table's data offset (the 8 bytes before its size, at the end of
  // the header) with its high byte set: far beyond the file.
  changed[static_cast<size_t>(headerSize) + 4 - 16 + 7] = 0x7F;
  EXPECT_EQ(restored(changed).Code, 601);
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 11));
  write(good);
  EXPECT_TRUE(f.Restore());
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 10));
}

TEST(DatabaseBackup, ARestoredCatalogThatFailsItsChecksLeavesTheCatalogInForce) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Insert(u"Rooms", 1, 5);
  ASSERT_TRUE(f.Backup());
  f.Create(u"Halls");
  f.Insert(u"Rooms", 6, 6);
  // The catalog's schema "Default" renamed to a name no identifier has.
  std::string bytes = f.Bytes("Nightly.CVNBkp");
  const std::string name("D\0e\0f\0a\0u\0l\0t\0", 14);
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 2] = '-';
  std::ofstream(f.StoreFile("Nightly.CVNBkp"), std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_NE(Catch([&] { f.Restore({}, true); }).Code, 0);
  // The session's catalog is the stored one, not the refused one.
  EXPECT_FALSE(f.M().CatalogManager().Updating());
  EXPECT_NE(f.Table(u"Halls"), nullptr);
  EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 6));
}

TEST(DatabaseBackup, CompareFindsNoDifferenceWithARestoredCopyAndTheChangesOfAChangedOne) {
  TBackupFixture f;
  f.Create(u"Rooms");
  f.Create(u"Guests");
  f.Insert(u"Rooms", 1, 10);
  ASSERT_TRUE(f.Backup());
  // The backup restored into a second database.
  TCVNDatabaseContainer& spare = f.Session->AddDatabase(u"Spare", u"Spare");
  std::unique_ptr<TCVNLocalDatabaseManager> target = f.Session->Manager(spare);
  ASSERT_TRUE(target->Restore(*f.Backups, u"Nightly", {}, true, false, false));
  target->Open(ltShared);
  TCVNSchemaDifference& difference = f.Schema().SchemaDifference();
  ASSERT_TRUE(f.M().Compare(*target, u'!'));
  EXPECT_EQ(difference.Count(), 0);
  // Changed: a table more here.
  f.Create(u"Halls");
  ASSERT_TRUE(f.M().Compare(*target, u';'));
  ASSERT_EQ(difference.Count(), 1);
  EXPECT_EQ(difference.Objects(0)->Name(), u"Halls");
  // And the restored copy reads the rows of the backup.
  TCVNDatabaseTableManager& manager = target->OpenVirtualTable({}, u"Rooms", false);
  EXPECT_EQ(ReadInts(manager, 1), Numbers(1, 10));
  target->CloseTableManager(manager);
  target->Close(false);
}

// Failing files that behave as files on disk.
class TDiskFaultFiles : public TCVNFaultFileManager {
 protected:
  bool GetVirtualOnly() override { return false; }
};

TEST(DatabaseBackup, ARestoreFailingHalfWayLeavesTheDatabaseAsItWas) {
  // Every physical write of a restore fails in turn (the rebuilt files, the
  // swap, the catalog): each time the database reads as before the restore,
  // until a restore gets through and it reads as the backup.
  for (const bool catalog : {false, true}) {
    SCOPED_TRACE(catalog);
    TDiskFaultFiles files;
    files.Initialize();
    TBackupFixture f(&files);
    ASSERT_NO_FATAL_FAILURE(f.BackUpRoomsAndGuestsThenChangeThem());
    f.Create(u"Halls");
    int32_t failed = 0;
    bool done = false;
    for (int32_t nth = 1; nth < 400 && !done; ++nth) {
      SCOPED_TRACE(nth);
      const int32_t faultsBefore = files.FaultCount();
      files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
      const TCaught restored = Catch([&] { f.Restore({}, catalog); });
      const bool fired = files.FaultCount() > faultsBefore;
      files.ClearFaults();
      done = restored.Code == 0;
      if (!done) ++failed;
      // The database as the next session finds it.
      const TCaught reopened = Catch([&] { f.Open(&files); });
      ASSERT_EQ(reopened.Code, 0) << reopened.Message << " after " << restored.Message;
      if (done) {
        EXPECT_FALSE(fired);
        EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 300));
        EXPECT_EQ(f.Read(u"Guests"), Numbers(1, 200));
        EXPECT_EQ(f.Table(u"Halls") == nullptr, catalog);
      } else {
        ASSERT_EQ(f.Read(u"Rooms"), Numbers(1, 310)) << restored.Message;
        ASSERT_EQ(f.Read(u"Guests"), Numbers(1, 210)) << restored.Message;
        EXPECT_NE(f.Table(u"Halls"), nullptr);
      }
    }
    EXPECT_TRUE(done);
    // The rebuilt files of both tables (and the catalog) failed in turn.
    EXPECT_GE(failed, 6);
  }
}

// Files on disk whose wait for the disk of their bytes fails for the file
// named FailingSuffix; threads may share it (a restore waits for several
// files at once).
class TSyncFaultFiles : public TCVNOSFileManager {
 public:
  std::u16string FailingSuffix;
  int32_t DataSyncs() {
    std::lock_guard<std::mutex> lock(FLock);
    return FDataSyncs;
  }

 protected:
  bool GetExclusiveFileAccess() override { return false; }
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override {
    return std::make_unique<TFile>(*this, fileName, options);
  }

 private:
  class TFile : public TCVNOSFile {
   public:
    TFile(TSyncFaultFiles& owner, std::u16string_view fileName, TCVNFileOptions options)
        : TCVNOSFile(owner, fileName, options), FOwner(owner) {}

   protected:
    void PhysicalSyncData() override {
      {
        std::lock_guard<std::mutex> lock(FOwner.FLock);
        ++FOwner.FDataSyncs;
      }
      if (!FOwner.FailingSuffix.empty() && FileNameLocked().ends_with(FOwner.FailingSuffix))
        throw ECVNException(TCVNErrorTemplate::FileManager, {u"The disk refused " + FileNameLocked()});
      TCVNOSFile::PhysicalSyncData();
    }

   private:
    TSyncFaultFiles& FOwner;
  };

  std::mutex FLock;
  int32_t FDataSyncs = 0;
};

TEST(DatabaseBackupThreads, ARestoreWhoseRebuiltFileCannotReachTheDiskLeavesTheDatabaseAsItWas) {
  // The rebuilt files wait for the disk side by side: the first on the
  // restore's own thread, the others on threads of their own. A failed wait
  // on either raises its error, and no rebuilt file takes a live one's place.
  for (const std::u16string failing : {u"Rooms_Restore.CVNTbl", u"Guests_Restore.CVNTbl"}) {
    SCOPED_TRACE(Utf16ToUtf8(failing));
    TSyncFaultFiles files;
    files.Initialize();
    TBackupFixture f(&files);
    ASSERT_NO_FATAL_FAILURE(f.BackUpRoomsAndGuestsThenChangeThem());
    files.FailingSuffix = failing;
    const int32_t syncsBefore = files.DataSyncs();
    const TCaught refused = Catch([&] { f.Restore(); });
    EXPECT_NE(refused.Code, 0);
    EXPECT_NE(refused.Message.find("The disk refused"), std::string::npos) << refused.Message;
    EXPECT_NE(refused.Message.find(Utf16ToUtf8(failing)), std::string::npos) << refused.Message;
    // Every rebuilt file waited, the failing one among them.
    EXPECT_GE(files.DataSyncs() - syncsBefore, 2);
    EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 310));
    EXPECT_EQ(f.Read(u"Guests"), Numbers(1, 210));
    for (const auto& entry : fs::directory_iterator(f.Root.NativePath("config/Hotel")))
      EXPECT_EQ(entry.path().filename().string().find("_Restore"), std::string::npos) << entry.path();
    // Without the fault the same restore goes through.
    files.FailingSuffix.clear();
    ASSERT_TRUE(f.Restore());
    EXPECT_EQ(f.Read(u"Rooms"), Numbers(1, 300));
    EXPECT_EQ(f.Read(u"Guests"), Numbers(1, 200));
  }
}

}  // namespace
}  // namespace cvn::test
