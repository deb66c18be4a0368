// MIGRATE FROM through the statement's handler and the local adaptor, with
// the sample external module as the source: its bare migrator variant
// migrates by tables, its full variant by objects.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

// The catalog tests' helpers: the path of a built variant of the sample
// module.
std::u16string SampleModule(const char* variant);
const std::filesystem::path& SampleModuleFolder();

namespace {

namespace fs = std::filesystem;

// "Hotel", empty, and the migrator "Source" over the sample module variant.
struct TMigrateFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  std::unique_ptr<TSqlServices> Services;
  TCVNEvaluatorContext BaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;
  std::u16string LastMessage;

  explicit TMigrateFixture(const char* variant) {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Manager = Session->Manager(Session->AddDatabase(u"Hotel", u"Hotel"));
    Manager->Open(ltShared);
    Services = std::make_unique<TSqlServices>(*Manager);
    BaseContext.SetDatabaseManagers(Manager.get());
    Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, *Services, BaseContext);
    Session->StatementEvaluator = Evaluator.get();
    Session->UseRealEvaluator = true;

    // Modules load only from the configured folder.
    Session->Config.SetModulesFolder(Utf8ToUtf16(SampleModuleFolder().string()));
    auto module = Session->Config.Modules().GetNewObject();
    module->SetName(u"Sample");
    static_cast<TCVNModule&>(*module).SetPath(SampleModule(variant));
    static_cast<TCVNModule&>(*module).SetLockSlot(Session->Config.Modules().Count() + 1);
    auto& added = static_cast<TCVNModule&>(Session->Config.Modules().Add(std::move(module)));
    auto migrator = Session->Config.Migrators().GetNewObject();
    migrator->SetName(u"Source");
    static_cast<TCVNMigrator&>(*migrator).SetModule(added);
    Session->Config.Migrators().Add(std::move(migrator));
  }
  ~TMigrateFixture() {
    Manager.reset();
    Session->Config.UnloadAllModules();
  }

  int32_t Run(std::u16string_view sql) {
    TCVNLocalDDLSession session(*Session);
    return RunDDL(*Manager, session, sql, LastMessage);
  }
  TCVNSchemaCollections& Lists() { return *SchemaCollectionsOf(Manager->Catalog().DefaultSchema()); }
  bool HasTable(std::u16string_view name) {
    return Manager->Catalog().FindTable(*Manager->Catalog().DefaultSchema(), name, nullptr, false, false) !=
           nullptr;
  }
  int32_t IndexCount(std::u16string_view table) {
    return Manager->Catalog()
        .FindTable(*Manager->Catalog().DefaultSchema(), table, nullptr, true, false)
        ->Indexes()
        .Count();
  }
  std::vector<int32_t> Ids(std::u16string_view table) {
    TCVNDatabaseTableManager& manager = Manager->OpenVirtualTable({}, table, false);
    std::vector<int32_t> ids = ReadInts(manager, 1);
    Manager->CloseTableManager(manager);
    return ids;
  }
};

TEST(DatabaseMigrate, ATableMigratorMakesTablesRowsIndexesAndTheObjectsAfterThem) {
  TMigrateFixture f("minimal");
  ASSERT_EQ(f.Run(u"MIGRATE DATABASE FROM Source WITH DATA"), 0) << Utf16ToUtf8(f.LastMessage);
  // The module numbers its rows across the tables.
  EXPECT_EQ(f.Ids(u"Customers"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(f.Ids(u"Orders"), (std::vector<int32_t>{3, 4}));
  // Each table has its index ByName, and the view and procedure came last.
  const int32_t plain = f.IndexCount(u"Customers");
  EXPECT_GE(plain, 1);
  EXPECT_EQ(f.IndexCount(u"Orders"), plain);
  EXPECT_EQ(f.Lists().Views().Count(), 1);
  EXPECT_EQ(f.Lists().Procedures().Count(), 1);
  ASSERT_FALSE(f.Session->Statuses.empty());
  EXPECT_EQ(Utf16ToUtf8(f.Session->Statuses.back()), "The database Hotel was migrated successfully");
}

TEST(DatabaseMigrate, MigratedRowsKeepTheSourcesValuesAndTheTablesTheirSwitches) {
  TMigrateFixture f("rich");
  ASSERT_EQ(f.Run(u"MIGRATE DATABASE FROM Source WITH DATA"), 0) << Utf16ToUtf8(f.LastMessage);
  // Each row of Orders as "ID|Name|Code".
  const auto rows = [&f] {
    std::vector<std::string> found;
    TCVNDatabaseTableManager& orders = f.Manager->OpenVirtualTable({}, u"Orders", false);
    orders.CheckForChanges(false);
    orders.UnlockReadObject();
    auto row = NewRow(orders);
    for (int32_t number = 1; number <= orders.Rows().LastNumber(); ++number) {
      if (!orders.ReadRowByNumber(number, *row)) continue;
      std::string text;
      for (int32_t column = 1; column <= 3; ++column)
        text +=
            (column > 1 ? "|" : "") +
            (row->Value(column).Null() ? std::string("NULL") : Utf16ToUtf8(row->Value(column).AsString()));
      found.push_back(text);
    }
    f.Manager->CloseTableManager(orders);
    return found;
  };
  // No default filled the source's NULL names, nothing generated over its codes.
  EXPECT_EQ(rows(), (std::vector<std::string>{"3|NULL|Kept3", "4|NULL|Kept4"}));
  // The table's own switches are back on for the rows that come later.
  TCVNBaseTable* table =
      f.Manager->Catalog().FindTable(*f.Manager->Catalog().DefaultSchema(), u"Orders", nullptr, true, false);
  EXPECT_TRUE(table->DefaultsEnabled());
  EXPECT_TRUE(table->GeneratedEnabled());
  TCVNDatabaseTableManager& orders = f.Manager->OpenVirtualTable({}, u"Orders", false);
  InsertInts(orders, {9});
  auto named = NewRow(orders);
  SetInt(*named, 1, 10);
  named->Value(2).SetAsString(u"Ada");
  int32_t number = 0, version = 0, counter = 0;
  orders.InsertRow(*named, number, version, counter);
  f.Manager->CloseTableManager(orders);
  // The code is generated before the default fills the name.
  EXPECT_EQ(rows(), (std::vector<std::string>{"3|NULL|Kept3", "4|NULL|Kept4", "9|none|NULL", "10|Ada|CAda"}));
}

TEST(DatabaseMigrate, AStartTableAndAStopLimitWhatIsMade) {
  {
    // From Orders on: Customers is not made; the view over Orders is.
    TMigrateFixture f("minimal");
    ASSERT_EQ(f.Run(u"MIGRATE DATABASE FROM Source START AT TABLE Orders"), 0) << Utf16ToUtf8(f.LastMessage);
    EXPECT_FALSE(f.HasTable(u"Customers"));
    ASSERT_TRUE(f.HasTable(u"Orders"));
    EXPECT_TRUE(f.Ids(u"Orders").empty());
    EXPECT_EQ(f.Lists().Views().Count(), 1);
  }
  {
    // A start that names no table makes nothing after it.
    TMigrateFixture f("minimal");
    ASSERT_EQ(f.Run(u"MIGRATE DATABASE FROM Source START AT TABLE Nowhere"), 0) << Utf16ToUtf8(f.LastMessage);
    EXPECT_FALSE(f.HasTable(u"Customers"));
    EXPECT_EQ(f.Lists().Views().Count(), 0);
    EXPECT_EQ(f.Lists().Procedures().Count(), 0);
  }
  {
    // Stopped during the first table's rows: no index, no later table or view.
    TMigrateFixture f("minimal");
    f.Session->ProgressChecksBeforeStop = 0;
    ASSERT_EQ(f.Run(u"MIGRATE DATABASE FROM Source WITH DATA"), 0) << Utf16ToUtf8(f.LastMessage);
    EXPECT_EQ(f.Ids(u"Customers"), (std::vector<int32_t>{1}));
    EXPECT_FALSE(f.HasTable(u"Orders"));
    EXPECT_EQ(f.Lists().Views().Count(), 0);
    EXPECT_NE(Utf16ToUtf8(f.Session->Statuses.back()).find("did not complete"), std::string::npos);
  }
}

TEST(DatabaseMigrate, AnObjectMigratorsParametersAndAForeignStatement) {
  TMigrateFixture f("unicode");
  // A parameter the module does not have is refused before anything is made.
  EXPECT_EQ(f.Run(u"MIGRATE DATABASE FROM Source USING Colour = 'red'"), 401);
  EXPECT_FALSE(f.HasTable(u"Customers"));
  // The module's object "Bad" answers with a DROP: refused (202) and nothing
  // of it runs; the objects before it were made.
  EXPECT_EQ(f.Run(u"MIGRATE DATABASE FROM Source USING Host = 'db.example', Port = 5433 WITH DATA"), 202);
  EXPECT_TRUE(f.HasTable(u"Customers"));
  EXPECT_TRUE(f.HasTable(u"Order Lines"));
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 54);
  // A migrator that is not in the configuration.
  EXPECT_EQ(f.Run(u"MIGRATE DATABASE FROM Nobody"), 401);
}

TEST(DatabaseMigrate, OnlyAnAdministratorMigrates) {
  TMigrateFixture f("minimal");
  f.Session->Administrator = false;
  EXPECT_EQ(f.Run(u"MIGRATE DATABASE FROM Source"), 502) << Utf16ToUtf8(f.LastMessage);
  EXPECT_FALSE(f.HasTable(u"Customers"));
}

}  // namespace
}  // namespace cvn::test
