// Table maintenance at database level over a real database.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// Every live row's key (column 1) with its row ID (column 0).
std::map<int32_t, int32_t> RowIDsByKey(TCVNLocalDatabaseManager& database) {
  TCVNDatabaseTableManager& manager = database.OpenVirtualTable({}, u"Rooms", false);
  const std::vector<int32_t> keys = ReadInts(manager, 1);
  const std::vector<int32_t> rowIDs = ReadInts(manager, 0);
  database.CloseTableManager(manager);
  std::map<int32_t, int32_t> found;
  for (size_t i = 0; i < keys.size(); ++i) found[keys[i]] = rowIDs[i];
  return found;
}

TEST(DatabaseMaintenance, OptimizeKeepsEveryRowsID) {
  TTempFolder root;
  std::filesystem::create_directories(root.NativePath("tmp"));
  TTestDatabaseSession session(root.Path("config"), root.Path("tmp"));
  auto database = session.Manager(session.AddDatabase(u"Hotel", u"Hotel"));
  database->Open(ltShared);
  CreateTable(*database, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
  {
    TCVNDatabaseTableManager& rooms = database->OpenVirtualTable({}, u"Rooms", false);
    for (int32_t number : {30, 10, 50, 20, 40}) InsertInts(rooms, {number, number % 3});
    // A gap in the row numbers and IDs, which the rewrite must not close.
    Delete(rooms, 3);
    database->CloseTableManager(rooms);
  }
  const std::map<int32_t, int32_t> before = RowIDsByKey(*database);
  ASSERT_EQ(before, (std::map<int32_t, int32_t>{{10, 2}, {20, 4}, {30, 1}, {40, 5}}));
  database->OptimizeTable(u"Rooms", u"", false);
  EXPECT_EQ(RowIDsByKey(*database), before);
  // The next row still gets an ID after every one handed out before.
  {
    TCVNDatabaseTableManager& rooms = database->OpenVirtualTable({}, u"Rooms", false);
    InsertInts(rooms, {60, 0});
    database->CloseTableManager(rooms);
  }
  const std::map<int32_t, int32_t> after = RowIDsByKey(*database);
  EXPECT_GT(after.at(60), 5);
}

}  // namespace
}  // namespace cvn::test
