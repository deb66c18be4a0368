// The hotel database's schema script and its three upgrade scripts on the
// local engine: the schema makes the previous version, the upgrade runs every
// step on it without a failure, and a second upgrade fails only on the steps
// whose work is done and changes nothing.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/server/database/hoteldbscripts.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/app/server/database/support_hoteldb.h"

namespace cvn::test {
namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs the upgrade as set-up runs it for a database older than 4.1.0.7;
// answers the failed steps of each script.
std::vector<std::vector<std::string>> Upgrade(THotelDatabase& db) {
  std::vector<std::vector<std::string>> failed;
  for (std::u16string_view name : {u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
    failed.push_back(FailedSteps(db.RunResource(name)));
  return failed;
}

// The shape of every table: its columns with their types, in order.
std::vector<std::string> Columns(THotelDatabase& db) {
  return db.Query(
      u"SELECT TableName, Name, Type, \"Length\" FROM INFORMATION.TableColumns ORDER BY TableName, "
      u"OrdinalPos");
}

TEST(HotelDatabaseScripts, ResourcesAreFoundByNameWithoutRegardToCase) {
  EXPECT_EQ(HotelDatabaseScript(u"updateSQL"), HotelDatabaseScript(u"UPDATESQL"));
  EXPECT_EQ(HotelDatabaseScript(u"update_proceduresSQL").rfind(u"-- ", 0), 0u);
  EXPECT_THROW(HotelDatabaseScript(u"update3SQL"), std::invalid_argument);
}

TEST(HotelDatabaseScripts, SchemaMakesThePreviousVersion) {
  THotelDatabase db;
  std::vector<std::string> statuses = db.RunResource(u"schemaSQL");
  EXPECT_TRUE(FailedSteps(statuses).empty()) << Join(statuses);
  std::vector<std::string> counts = db.TableCounts();
  EXPECT_EQ(counts.size(), 29u) << Join(counts);
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM master"), "1");
  // The two old tables the upgrade drops are there; what it makes is not.
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM INFORMATION.Tables WHERE Name IN ('report', 'occupancy')"), "2");
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM INFORMATION.Tables WHERE Name = 'channel_log'"), "0");
}

TEST(HotelDatabaseScripts, UpgradeRunsEveryStepAndASecondRunChangesNothing) {
  THotelDatabase db;
  db.RunResource(u"schemaSQL");
  std::vector<std::vector<std::string>> first = Upgrade(db);
  for (const std::vector<std::string>& failed : first) EXPECT_TRUE(failed.empty()) << Join(failed);

  const std::vector<std::string> tables = db.TableCounts();
  EXPECT_EQ(tables.size(), 44u) << Join(tables);
  const std::vector<std::string> columns = Columns(db);
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM reportlist"), "60");
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM screenlist"), "20");
  EXPECT_EQ(db.Value(u"SELECT COUNT(*) FROM mailcategory"), "5");
  EXPECT_EQ(db.Query(u"SELECT sectionID, title FROM reportlist WHERE reportID = 60"),
            (std::vector<std::string>{"2|Financial Forecast"}));
  // The settings row keeps its values and takes the new settings' defaults.
  EXPECT_EQ(db.Query(u"SELECT checkin, next_res_num, cm_type, pabxformat, format_date, sms_send_after, "
                     u"mail_max_batch FROM master"),
            (std::vector<std::string>{"14|1|1|0|dd-MM-yyyy|07:00|10"}));
  // A list row changed since is given the script's texts again.
  db.Query(u"UPDATE reportlist SET title = 'Old', description = NULL WHERE reportID = 18");

  // Again: only the steps whose object or column is there already fail.
  std::vector<std::vector<std::string>> second = Upgrade(db);
  for (const std::vector<std::string>& failed : second) {
    for (const std::string& step : failed) {
      const bool done = step.rfind("failed to drop table ", 0) == 0 ||
                        step == "Failed to drop get_allotment" || step.rfind("Failed to CREATE ", 0) == 0 ||
                        step.rfind("Failed to ADD COLUMN", 0) == 0 ||
                        step.rfind("Failed to DROP COLUMN", 0) == 0;
      EXPECT_TRUE(done) << step;
    }
  }
  EXPECT_FALSE(second[1].empty());
  EXPECT_EQ(db.Query(u"SELECT title, description FROM reportlist WHERE reportID = 18"),
            (std::vector<std::string>{"Company listing|INACTIVE"}));
  EXPECT_EQ(db.TableCounts(), tables);
  EXPECT_EQ(Columns(db), columns);
}

}  // namespace
}  // namespace cvn::test
