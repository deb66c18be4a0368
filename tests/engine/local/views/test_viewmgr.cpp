// Views and routines opened through a real local database manager: tables
// and views made by the DDL operations, view queries compiled by the real
// compiler and run by execution's query manager on the session's evaluator.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/local/views/cvnviewmgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/schema/support_triggers.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The database session with the evaluator a view's query runs on.
class TEvaluatingSession : public TTestDatabaseSession {
 public:
  using TTestDatabaseSession::TTestDatabaseSession;
  TCVNLocalExprEvaluator* SessionEvaluator() override { return LocalEvaluator; }
  // Rows are locked as they are written.
  TCVNRowLockProtocol RowLockProtocol() const override { return TCVNRowLockProtocol::Optimistic; }
  TCVNLocalExprEvaluator* LocalEvaluator = nullptr;
};

// The database "Hotel" with the table Rooms (Number, Beds) holding rooms
// 101 (2 beds), 102 (4 beds) and 103 (3 beds).
struct TViewFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  TTriggerServices Services;
  TCVNEvaluatorContext BaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;
  std::unique_ptr<TEvaluatingSession> Session;
  TCVNDatabaseContainer* Database = nullptr;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  TViewFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, Services, BaseContext);
    Session = std::make_unique<TEvaluatingSession>(Root.Path("config"), Root.Path("tmp"));
    Session->LocalEvaluator = Evaluator.get();
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = Session->Manager(*Database);
    BaseContext.SetDatabaseManagers(Manager.get());
    Manager->Open(ltShared);
    std::unique_ptr<TCVNBaseTable> table = M().BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    M().EndCreateTable(std::move(table));
    // A view's query runs with its owner's rights (here the System user's,
    // who made the view): the owner reads and changes Rooms.
    M().GrantPrivilege(u"System", u"Rooms", otTable, prAll);
    TCVNDatabaseTableManager& rooms = M().OpenVirtualTable({}, u"Rooms", false);
    InsertInts(rooms, {101, 2});
    InsertInts(rooms, {102, 4});
    InsertInts(rooms, {103, 3});
    M().CloseTableManager(rooms);
  }
  ~TViewFixture() { Manager.reset(); }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  void CreateView(std::u16string_view name, const std::u16string& query, bool withCheck = false) {
    std::unique_ptr<TCVNView> view = M().BeginCreateView(name);
    view->Definition().SetExpression(query);
    view->SetWithCheck(withCheck);
    view->Compile();
    M().EndCreateView(std::move(view));
  }
  std::vector<int32_t> Rooms(int32_t position = 1) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, u"Rooms", false);
    std::vector<int32_t> found = ReadInts(manager, position);
    M().CloseTableManager(manager);
    return found;
  }
  // The view's cursor, owned by the test (given back to the database's list).
  std::unique_ptr<TCVNLocalCursor> Open(std::u16string_view view) {
    TCVNCursor* cursor = M().OpenTable({}, view, false, false);
    M().Cursors().RemoveObject(cursor, false);
    return std::unique_ptr<TCVNLocalCursor>(dynamic_cast<TCVNLocalCursor*>(cursor));
  }
};

// The integer of the named column in every row the cursor shows, in its order.
std::vector<int32_t> Column(TCVNLocalCursor& cursor, std::u16string_view name) {
  std::vector<int32_t> found;
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  int32_t position = -1;
  for (int32_t i = 0; i < cursor.Columns().Count(); ++i)
    if (cursor.Columns().GetColumn(i).Name() == name) position = i;
  EXPECT_GE(position, 0);
  for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
    cursor.GetCurrentRow(*row, false);
    found.push_back(row->Values().Value(position).AsInteger());
  }
  return found;
}

TEST(ViewManager, ALiveCursorShowsTheBaseRowsTheQueryKeepsAndWritesIntoTheBaseTable) {
  TViewFixture f;
  f.CreateView(u"Big", u"SELECT Number, Beds FROM Rooms WHERE Beds > 2");
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Big");
  auto* manager = dynamic_cast<TCVNViewManager*>(&cursor->TableManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->LiveView());
  EXPECT_FALSE(cursor->ReadOnly());
  EXPECT_FALSE(cursor->Constrained());
  EXPECT_EQ(cursor->GetRowCount(), 2);
  EXPECT_EQ(Column(*cursor, u"Number"), (std::vector<int32_t>{102, 103}));

  // An insert through the view lands in Rooms; without WITH CHECK OPTION a
  // row the view does not show is taken too.
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(104);
  row->Values().Value(2).SetAsInteger(1);
  EXPECT_TRUE(cursor->Insert(*row));
  // An update through the view.
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  row->Values().Value(2).SetAsInteger(5);
  EXPECT_TRUE(cursor->Update(*row));
  cursor.reset();
  EXPECT_EQ(f.Rooms(1), (std::vector<int32_t>{101, 102, 103, 104}));
  EXPECT_EQ(f.Rooms(2), (std::vector<int32_t>{2, 5, 3, 1}));
  // The cursor gave its use back: the view and its base table are closed.
  EXPECT_FALSE(manager->Opened());
}

TEST(ViewManager, WithCheckOptionRefusesARowTheViewWouldNotShow) {
  TViewFixture f;
  f.CreateView(u"Big", u"SELECT Number, Beds FROM Rooms WHERE Beds > 2", true);
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Big");
  EXPECT_TRUE(cursor->Constrained());
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(104);
  row->Values().Value(2).SetAsInteger(1);
  EXPECT_EQ(Catch([&] { cursor->Insert(*row); }).Code, 1009);
  row->Values().Value(2).SetAsInteger(6);
  EXPECT_TRUE(cursor->Insert(*row));
  // Nor may an update move a row out of the view.
  cursor = f.Open(u"Big");
  EXPECT_EQ(Column(*cursor, u"Number"), (std::vector<int32_t>{102, 103, 104}));
  row = cursor->CreateRow(false);
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  row->Values().Value(2).SetAsInteger(0);
  EXPECT_EQ(Catch([&] { cursor->Update(*row); }).Code, 1009);
  cursor->Cancel(*row);
  cursor.reset();
  EXPECT_EQ(f.Rooms(1), (std::vector<int32_t>{101, 102, 103, 104}));
  EXPECT_EQ(f.Rooms(2), (std::vector<int32_t>{2, 4, 3, 6}));
}

TEST(ViewManager, AViewThatIsNotALiveResultIsReadOnly) {
  TViewFixture f;
  f.CreateView(u"Beds", u"SELECT Beds, COUNT(*) AS Rooms FROM Rooms GROUP BY Beds");
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Beds");
  auto* manager = dynamic_cast<TCVNViewManager*>(&cursor->TableManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->LiveView());
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_EQ(Column(*cursor, u"Beds"), (std::vector<int32_t>{2, 3, 4}));
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  EXPECT_EQ(Catch([&] { cursor->Insert(*row); }).Message,
            "An error occurred with the cursor Beds (An attempt was made to update a read-only cursor)");
  int32_t counter = 0;
  // The view refuses changes whoever asks, not only its read-only cursors.
  EXPECT_EQ(Catch([&] { manager->Insert(row->Values(), counter, counter, counter); }).Message,
            "The view Beds is read-only and this operation cannot be performed (INSERT)");
  EXPECT_EQ(Catch([&] { manager->Empty(false); }).Message,
            "The view Beds is read-only and this operation cannot be performed (DELETE)");
  cursor.reset();
  EXPECT_EQ(f.Rooms(1), (std::vector<int32_t>{101, 102, 103}));
  // The result table went with the view's last use.
  EXPECT_EQ(fs::is_empty(f.Root.NativePath("tmp")), true);
}

TEST(ViewManager, EmptyingAViewEmptiesItsBaseTable) {
  TViewFixture f;
  f.CreateView(u"Big", u"SELECT Number, Beds FROM Rooms WHERE Beds > 2");
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Big");
  cursor->Empty(false);
  cursor.reset();
  EXPECT_EQ(f.Rooms(1), (std::vector<int32_t>{}));
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(ViewManager, AViewOnAViewWritesIntoTheBaseTable) {
  TViewFixture f;
  f.CreateView(u"Big", u"SELECT Number, Beds FROM Rooms WHERE Beds > 2");
  f.M().GrantPrivilege(u"System", u"Big", otView, prAll);
  f.CreateView(u"Bigger", u"SELECT Number, Beds FROM Big WHERE Number > 102");
  f.CreateView(u"Any", u"SELECT Number, Beds FROM Big WHERE Number > 100");
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Bigger");
  auto* manager = dynamic_cast<TCVNViewManager*>(&cursor->TableManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->LiveView());
  EXPECT_EQ(Column(*cursor, u"Number"), (std::vector<int32_t>{103}));
  // The inner view's condition holds as well as the outer one's.
  std::unique_ptr<TCVNLocalCursor> any = f.Open(u"Any");
  EXPECT_EQ(Column(*any, u"Number"), (std::vector<int32_t>{102, 103}));
  any.reset();
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(105);
  row->Values().Value(2).SetAsInteger(7);
  EXPECT_TRUE(cursor->Insert(*row));
  cursor.reset();
  EXPECT_EQ(f.Rooms(1), (std::vector<int32_t>{101, 102, 103, 105}));
}

TEST(ViewManager, ARoutineIsCompiledAndPreparedWhileInUse) {
  TViewFixture f;
  std::unique_ptr<TCVNRoutine> function = f.M().BeginCreateFunction(u"Fee");
  function->Definition().SetExpression(u"FUNCTION \"Fee\" () RETURNS INTEGER BEGIN RETURN 1; END");
  f.M().EndCreateRoutine(std::move(function));
  TCVNRoutineManager* manager = f.M().OpenRoutine({}, u"Fee");
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->Opened());
  EXPECT_TRUE(manager->Initialized());
  EXPECT_TRUE(manager->ObjectLocked(ltShared));
  EXPECT_EQ(f.M().OpenRoutine({}, u"Fee"), manager);
  EXPECT_EQ(manager->UseCount(), 2);
  f.M().CloseRoutine(*manager);
  f.M().CloseRoutine(*manager);
  EXPECT_FALSE(manager->Opened());
  EXPECT_FALSE(manager->ObjectLocked(ltShared));
  EXPECT_EQ(Catch([&] { f.M().OpenRoutine({}, u"Missing"); }).Code, 401);
}

TEST(ViewManager, ADroppedOrAlteredViewLeavesNoManagerBehind) {
  TViewFixture f;
  f.CreateView(u"Big", u"SELECT Number, Beds FROM Rooms WHERE Beds > 2");
  f.Open(u"Big").reset();
  EXPECT_EQ(f.M().ViewManagers().Count(), 1);
  TCVNView* existing = nullptr;
  std::unique_ptr<TCVNView> altered = f.M().BeginAlterView(u"Big", existing);
  altered->Definition().SetExpression(u"SELECT Number, Beds FROM Rooms WHERE Beds > 3");
  f.M().EndAlterView(*existing, std::move(altered));
  EXPECT_EQ(f.M().ViewManagers().Count(), 0);
  std::unique_ptr<TCVNLocalCursor> cursor = f.Open(u"Big");
  EXPECT_EQ(Column(*cursor, u"Number"), (std::vector<int32_t>{102}));
  cursor.reset();
  f.M().DropView(u"Big");
  EXPECT_EQ(f.M().ViewManagers().Count(), 0);
  // The catalog read again frees no manager twice.
  f.M().Close(false);
}

}  // namespace
}  // namespace cvn::test
