/*
 * Turns bytes into a restore test against one database that lives as long as the process. The
 * first call builds that database, records the rows of Rooms and makes the backup "Good"; an input
 * is then written into the store as "Fuzz" and restored. A failed restore must leave the catalog
 * and rows as recorded, and after a completed one "Good" is restored, so inputs do not affect each
 * other. The manager stays closed between inputs, and a broken rule ends the process with a
 * message on stderr.
 */
#include "tests/engine/local/database/support_fuzzbackup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

namespace {

[[noreturn]] void Broken(const char* rule, const std::string& detail = {}) {
  std::fprintf(stderr, "backup fuzz: %s %s\n", rule, detail.c_str());
  std::abort();
}

class TFuzzStoreHost : public TCVNStoreHost {
 public:
  TCVNEngineManagerSettings FSettings{nullptr};
  const TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const TCVNStore&) const override { return {}; }
};

// The database "Hotel" with Rooms (Number, Beds) holding rows 1 to 40, the
// store "Backups", and the backup "Good" of it all.
class TFuzzDatabase {
 public:
  TFuzzDatabase() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    // A restored catalog may hold SQL (computed columns, checks, views): the
    // engine's compiler reads it, as a session's does.
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FDatabase = &FSession->AddDatabase(u"Hotel", u"Hotel");
    FManager = FSession->Manager(*FDatabase);
    FManager->Open(ltShared);
    {
      std::unique_ptr<TCVNBaseTable> table = FManager->BeginCreateTable(u"Rooms");
      AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
      FManager->EndCreateTable(std::move(table));
    }
    TCVNDatabaseTableManager& rooms = FManager->OpenVirtualTable({}, u"Rooms", false);
    for (int32_t number = 1; number <= 40; ++number) InsertInts(rooms, {number, number % 3});
    FManager->CloseTableManager(rooms);
    // Read through the same Rows() that the later checks use, so the comparison covers count,
    // order and values alike.
    FRows = Rows();
    FManager->Close(false);
    FHost.FSettings.SetConfigPath(FRoot.Path("config"));
    FStore.SetName(u"Backups");
    FStore.SetStoreType(CVN_STORE_LOCAL);
    FStore.SetPath(u"Backups");
    FStore.SetLockSlot(1);
    FBackups = std::make_unique<TCVNLocalStoreManager>(FStore, FHost);
    // The catalog goes into this backup because an input may replace it, and Restore needs "Good"
    // to bring back both the table and its rows.
    Backup(u"Good", 6, true);
  }

  TCVNLocalDatabaseManager& Manager() { return *FManager; }
  void Backup(std::u16string_view name, int32_t compression, bool catalog) {
    if (!FManager->Backup(*FBackups, name, {}, u"Fuzz", compression, catalog, false, true))
      Broken("the seed backup was stopped");
  }
  std::vector<uint8_t> File(std::u16string_view name) const {
    // The store's folder lies under the config path, where Restore also puts the input's file. A
    // file that cannot be opened gives an empty vector.
    std::ifstream in(FRoot.NativePath("config/Backups/" + Utf16ToUtf8(name) + ".CVNBkp"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every row's Number, or the error that reading raised.
  std::vector<int32_t> Rows() {
    TCVNDatabaseTableManager& rooms = FManager->OpenVirtualTable({}, u"Rooms", false);
    std::vector<int32_t> rows;
    // A restored table can raise while it is read, so the table is closed on that path too before
    // the error goes on to the caller.
    try {
      rows = ReadInts(rooms, 1);
    } catch (...) {
      FManager->CloseTableManager(rooms);
      throw;
    }
    FManager->CloseTableManager(rooms);
    return rows;
  }
  bool HasRooms() {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*FManager->Catalog().DefaultSchema());
    // The count makes an added table fail the check as well as a missing one.
    return lists.Tables().FindByName(u"Rooms", false) != nullptr && lists.Tables().Count() == 1;
  }

  void Restore(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // Bit 0 wins over bit 1: 1 and 3 restore the catalog with an empty table list, 2 names Rooms
    // alone, and 0 passes no catalog and an empty list.
    const bool catalog = (data[0] & 1) != 0;
    const bool rooms = !catalog && (data[0] & 2) != 0;
    {
      // The block closes the stream, and so flushes it, before the restore needs the file.
      // Truncating drops the tail of a longer earlier input, and a one-byte input gives an empty
      // backup file.
      std::ofstream out(FRoot.NativePath("config/Backups/Fuzz.CVNBkp"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    std::vector<std::u16string> tables;
    if (rooms) tables.push_back(u"Rooms");
    // Stays false both when Restore returns false and when it raises an engine error; the two are
    // held to the same rule.
    bool completed = false;
    try {
      completed = FManager->Restore(*FBackups, u"Fuzz", tables, catalog, false, false);
    } catch (const ECVNException&) {
      completed = false;
    } catch (const std::exception& error) {
      Broken("a restore raised a foreign exception:", error.what());
    }
    FManager->Open(ltShared);
    if (!completed) {
      // Nothing was applied.
      if (!HasRooms()) Broken("a failed restore changed the catalog");
      std::vector<int32_t> rows;
      try {
        rows = Rows();
      } catch (const std::exception& error) {
        Broken("a failed restore left Rooms unreadable:", error.what());
      }
      if (rows != FRows) Broken("a failed restore changed Rooms");
      FManager->Close(false);
      return;
    }
    // A restored database reads or raises an engine error; then the good
    // backup puts the starting state back.
    try {
      // The rows are read but not compared, since a well-formed input may hold other rows or no
      // table Rooms at all.
      if (HasRooms()) Rows();
    } catch (const ECVNException&) {
    } catch (const std::exception& error) {
      Broken("reading a restored table raised a foreign exception:", error.what());
    }
    FManager->Close(false);
    if (!FManager->Restore(*FBackups, u"Good", {}, true, false, false)) Broken("the good backup was stopped");
    FManager->Open(ltShared);
    if (!HasRooms() || Rows() != FRows) Broken("the good backup does not restore the database");
    FManager->Close(false);
  }

 private:
  // Members are destroyed in reverse order, so the folder and the compiler parts outlive the
  // session, the session outlives the manager, and the host and store outlive FBackups.
  TTempFolder FRoot;
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  std::unique_ptr<TTestDatabaseSession> FSession;
  TCVNDatabaseContainer* FDatabase = nullptr;
  std::unique_ptr<TCVNLocalDatabaseManager> FManager;
  TFuzzStoreHost FHost;
  TCVNStore FStore{nullptr};
  std::unique_ptr<TCVNLocalStoreManager> FBackups;
  std::vector<int32_t> FRows;
};

TFuzzDatabase& Database() {
  static TFuzzDatabase database;
  return database;
}

}  // namespace

void BackupFuzzInput(const uint8_t* data, size_t size) { Database().Restore(data, size); }

std::vector<std::vector<uint8_t>> BackupFuzzSeeds() {
  TFuzzDatabase& database = Database();
  std::vector<std::vector<uint8_t>> seeds;
  const std::pair<int32_t, bool> kinds[] = {{0, true}, {6, true}, {0, false}, {9, false}};
  for (const auto& [compression, catalog] : kinds) {
    database.Manager().Open(ltShared);
    database.Backup(u"Seed", compression, catalog);
    database.Manager().Close(false);
    // The selector byte matches the kind of backup: both with a catalog get 1, the uncompressed
    // one without gets 0 and the one at compression 9 gets 2, so the seeds cover all three ways to
    // restore.
    std::vector<uint8_t> seed{static_cast<uint8_t>(catalog ? 1 : (compression == 9 ? 2 : 0))};
    const std::vector<uint8_t> file = database.File(u"Seed");
    seed.insert(seed.end(), file.begin(), file.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace cvn::test
