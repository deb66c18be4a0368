// The caches of prepared managers of a local database: which databases have
// them, a manager handed back by Free and found again, and clearing them
// with managers idle and in use (each manager freed exactly once).

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/catalog/config/cvndatabases.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A prepared statement that counts its frees.
class TTestStatement : public TCVNStatementManager {
 public:
  explicit TTestStatement(int32_t& freed) : FFreed(freed) {}
  ~TTestStatement() override { ++FFreed; }
  std::unique_ptr<TCVNParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() const override { return 0; }
  TCVNCursor* Execute() override { return nullptr; }
  bool GetLiveResult() const override { return false; }
  std::u16string GetExecutionPlan() const override { return {}; }
  int32_t GetAffectedRowCount() const override { return 0; }
  bool GetStmtResult() const override { return false; }

 private:
  int32_t& FFreed;
};

struct TCacheFixture {
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  int32_t Freed = 0;

  explicit TCacheFixture(int32_t cacheSize, bool systemObject = false) {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->StatementCache = cacheSize;
    Session->ProcedureCache = cacheSize;
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Database->SetSystemObject(systemObject);
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
  }

  // What preparing does with the cache: an idle manager of the text, else a
  // new one, registered and cached.
  TCVNStatementManager* Prepare(std::u16string_view text) {
    TCVNCachedStatementManagers& cache = *Manager->CachedStatementManagers();
    const std::u16string key = TCVNCachedPreparedManagers::MakeKey(text, u"", u"Hotel");
    if (TCVNPreparedManager* found = cache.Get(key)) return static_cast<TCVNStatementManager*>(found);
    auto made = std::make_unique<TTestStatement>(Freed);
    Manager->StatementManagers().AddObject(made.get(), false);
    return static_cast<TCVNStatementManager*>(cache.Add(key, std::move(made)));
  }
  int32_t RegisteredCount() {
    int32_t count = 0;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (Manager->StatementManagers().NextObject(handle, object)) ++count;
    return count;
  }
  bool Registered(TCVNStatementManager* statement) {
    return Manager->StatementManagers().FindObject(statement->Handle()) == statement;
  }
};

TEST(DatabaseCaches, OnlyADatabaseThatIsNoSystemObjectWithACacheSizeHasThem) {
  EXPECT_EQ(TCacheFixture(0).Manager->CachedStatementManagers(), nullptr);
  EXPECT_EQ(TCacheFixture(0).Manager->CachedProcedureManagers(), nullptr);
  EXPECT_EQ(TCacheFixture(4, true).Manager->CachedStatementManagers(), nullptr);
  TCacheFixture f(4);
  ASSERT_NE(f.Manager->CachedStatementManagers(), nullptr);
  ASSERT_NE(f.Manager->CachedProcedureManagers(), nullptr);
  // Clearing what is not there does nothing.
  TCacheFixture(0).Manager->ClearCachedManagers(true);
}

TEST(DatabaseCaches, AFreedManagerGoesBackToItsCacheAndClearingFreesItOnce) {
  TCacheFixture f(4);
  TCVNStatementManager* first = f.Prepare(u"SELECT 1");
  // In use: the same text gets a manager of its own.
  TCVNStatementManager* second = f.Prepare(u"SELECT 1");
  EXPECT_NE(first, second);
  TCVNStatementManager* held = first;
  f.Manager->FreeStatementManager(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(f.Freed, 0);
  EXPECT_TRUE(f.Registered(held));
  EXPECT_EQ(f.Prepare(u"SELECT 1"), held);
  EXPECT_EQ(f.Manager->CachedStatementManagers()->Hits(), 1);
  f.Manager->FreeStatementManager(held);

  // Cleared with one idle and one in use: the idle one goes at once; the
  // other is freed by its own Free.
  f.Manager->ClearCachedManagers(true);
  EXPECT_EQ(f.Freed, 1);
  EXPECT_EQ(f.Manager->CachedStatementManagers()->Count(), 0);
  EXPECT_TRUE(f.Registered(second));
  EXPECT_FALSE(second->Cached());
  f.Manager->FreeStatementManager(second);
  EXPECT_EQ(f.Freed, 2);
  EXPECT_EQ(f.RegisteredCount(), 0);
}

TEST(DatabaseCaches, TheDatabasesCloseAnExclusiveTableOpenAndACatalogChangeEmptyTheCaches) {
  {
    TCacheFixture f(4);
    TCVNStatementManager* idle = f.Prepare(u"SELECT 1");
    f.Manager->FreeStatementManager(idle);
    f.Prepare(u"SELECT 2");  // still in use at the close
    f.Manager->Close(false);
    EXPECT_EQ(f.Freed, 2);
    EXPECT_EQ(f.Manager->CachedStatementManagers()->Count(), 0);
  }
  TCacheFixture f(4);
  CreateTable(*f.Manager, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}});
  TCVNStatementManager* idle = f.Prepare(u"SELECT 1");
  f.Manager->FreeStatementManager(idle);
  f.Manager->OpenTable({}, u"Rooms", false, true);
  EXPECT_EQ(f.Freed, 1);
  EXPECT_EQ(f.RegisteredCount(), 0);
  // So does every change of the catalog.
  idle = f.Prepare(u"SELECT 1");
  f.Manager->FreeStatementManager(idle);
  CreateTable(*f.Manager, u"Guests", {{u"Guest", CVN_TYPE_INTEGER}});
  EXPECT_EQ(f.Freed, 2);
  f.Manager->Close(true);
}

}  // namespace
}  // namespace cvn::test
