// Coverage of the hotel database: every table.column that the application's
// SQL names (the list hotel_columns.txt beside this file, by the subsystem
// that runs each statement) is a column of the database the preset schema and
// the upgrade scripts make.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "tests/app/server/database/support_hoteldb.h"

namespace cvn::test {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The pairs of the list, as "table.column" in lower case.
std::vector<std::string> ListedColumns() {
  std::ifstream file(std::string(CVN_SOURCE_DIR) + "/tests/app/server/database/hotel_columns.txt");
  std::vector<std::string> listed;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    listed.push_back(Lower(line));
  }
  return listed;
}

TEST(HotelColumns, EveryColumnTheApplicationNamesExistsAfterTheUpgrade) {
  const std::vector<std::string> listed = ListedColumns();
  ASSERT_GT(listed.size(), 200u);
  THotelDatabase db;
  db.RunResource(u"schemaSQL");
  for (std::u16string_view name : {u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
    db.RunResource(name);
  std::set<std::string> present;
  for (const std::string& row : db.Query(u"SELECT TableName, Name FROM Information.TableColumns")) {
    const size_t bar = row.find('|');
    present.insert(Lower(row.substr(0, bar)) + "." + Lower(row.substr(bar + 1)));
  }
  for (const std::string& column : listed) EXPECT_TRUE(present.count(column) != 0) << column;
}

}  // namespace
}  // namespace cvn::test
