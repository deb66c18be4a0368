/*
 * Drives two table managers in turn over one catalog table object: the first inserts a row and
 * publishes, the second must start out published, log its own insert and still read the earlier
 * row.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/local/database/cvndbtables.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// A table of the database published through its manager: the catalog keeps
// the state, and a manager made from the catalog afterwards logs its changes.
TEST(DatabasePublishing, AManagerOfAPublishedCatalogTablePublishes) {
  TTempFolder root;
  std::filesystem::create_directories(root.NativePath("tmp"));
  TTestDatabaseSession session(root.Path("config"), root.Path("tmp"));
  TCVNDatabaseContainer& database = session.AddDatabase(u"Hotel", u"Hotel");
  auto manager = session.Manager(database);
  manager->Open(ltShared);
  TCVNBaseTable& rooms = CreateTable(*manager, u"Rooms",
                                     {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  {
    // The inner scope ends this manager before the second one is made.
    TCVNDatabaseTableManager table(rooms, manager->TableSession(), session.Evaluator);
    table.Open();
    InsertInts(table, {1, 2});
    table.Publish(CVN_PUBLISH_BY_ROW);
    table.CloseTable();
  }
  ASSERT_TRUE(rooms.IsPublished());
  // Publish is not called on this manager, so its definition has to match the catalog table
  // already, before Open.
  TCVNDatabaseTableManager table(rooms, manager->TableSession(), session.Evaluator);
  EXPECT_TRUE(table.Definition().Published);
  EXPECT_EQ(table.Definition().PublishID, rooms.PublishID());
  EXPECT_EQ(table.Definition().PublishType, CVN_PUBLISH_BY_ROW);
  EXPECT_EQ(table.Definition().CheckSum, rooms.CheckSum());
  table.Open();
  InsertInts(table, {2, 3});
  // Fatal on null, because the next check dereferences the pointer.
  ASSERT_NE(table.PublishedUpdatesManager(), nullptr);
  EXPECT_GT(table.PublishedUpdatesManager()->LastNumber(), 0);
  // Column 1 is Number: 1 was stored before publishing, 2 after it.
  EXPECT_EQ(ReadInts(table, 1), (std::vector<int32_t>{1, 2}));
  table.CloseTable();
}

}  // namespace
}  // namespace cvn::test
