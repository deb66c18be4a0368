// The stored routines of the upgrade on a small hotel: the worded date, the
// discounts, the stay total and the availability of a channel room type over
// a year.

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "tests/app/server/database/support_hoteldb.h"

namespace cvn::test {
namespace {

// Today plus days as "yyyy-mm-dd", by the local clock as the engine's
// CURRENT_DATE reads it.
std::string Day(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += days;
  local.tm_hour = 12;
  std::mktime(&local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::u16string U(const std::string& text) { return Utf8ToUtf16(text); }

// One upgraded hotel for the suite: two room types, four rooms (one inactive),
// a room rate and a package, and the bookings of the tests.
class HotelRoutines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Db = std::make_unique<THotelDatabase>();
    Db->RunResource(u"schemaSQL");
    for (std::u16string_view name : {u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
      Db->RunResource(name);
    for (std::u16string_view sql : {
             u"INSERT INTO roomtype (roomtype, roomdesc, channel_roomID) VALUES ('DBL', 'Double', 7), "
             u"('SGL', 'Single', 8)",
             u"INSERT INTO rooms (roomnum, roomtype, effects_availability, roomactive) VALUES "
             u"('101', 'DBL', true, true), ('102', 'DBL', true, true), ('103', 'DBL', true, true), "
             u"('104', 'DBL', true, false), ('201', 'SGL', true, true)",
             u"INSERT INTO roomrate (rate_code, \"single\", \"double\", extraadult, child, cot, mon, tue, "
             u"wed, thu, fri, "
             u"sat, sun) VALUES ('RACK', 80, 100, 20, 10, 5, 1, 2, 3, 4, 5, 6, 7)",
             u"INSERT INTO package (package_code, adult1, adult2, adult3, child1, child2) VALUES ('BB', 90, "
             u"15, -5, 30, "
             u"0)",
         })
      Db->Query(sql);
  }
  static void TearDownTestSuite() { Db.reset(); }

  static std::unique_ptr<THotelDatabase> Db;
};

std::unique_ptr<THotelDatabase> HotelRoutines::Db;

TEST_F(HotelRoutines, WordedDateTimeWritesTheDayWithItsSuffix) {
  struct TCase {
    const char16_t* Stamp;
    bool Year;
    const char* Expected;
  };
  const TCase cases[] = {
      {u"2024-01-01 14:30", true, "Mon, 1st Jan 2024 @2pm"},
      {u"2024-01-02 09:00", false, "Tue, 2nd Jan @9am"},
      {u"2024-01-03 00:15", false, "Wed, 3rd Jan @12am"},
      {u"2024-02-11 12:00", true, "Sun, 11th Feb 2024 @12pm"},
      {u"2024-02-12 23:59", false, "Mon, 12th Feb @11pm"},
      {u"2024-03-13 10:00", false, "Wed, 13th Mar @10am"},
      {u"2024-12-21 18:00", true, "Sat, 21st Dec 2024 @6pm"},
      {u"2024-06-22 07:00", false, "Sat, 22nd Jun @7am"},
      {u"2024-06-23 07:00", false, "Sun, 23rd Jun @7am"},
      {u"2024-08-31 16:00", false, "Sat, 31st Aug @4pm"},
  };
  for (const TCase& c : cases) {
    const std::u16string sql = u"SELECT worded_datetime(TIMESTAMP '" + std::u16string(c.Stamp) + u"', " +
                               (c.Year ? u"true" : u"false") + u") FROM master";
    EXPECT_EQ(Db->Value(sql), c.Expected) << Utf16ToUtf8(c.Stamp);
  }
}

TEST_F(HotelRoutines, CalcDiscountByItsType) {
  struct TCase {
    const char16_t* Args;
    const char* Expected;
  };
  // amount, discount amount, type, nights, night, arrival.
  const TCase cases[] = {
      {u"100, 10, '$', 0, DATE '2024-01-01', DATE '2024-01-01'", "10"},
      {u"200, 15, '%', 0, DATE '2024-01-01', DATE '2024-01-01'", "30"},
      {u"100, 25, 'N', 3, DATE '2024-01-03', DATE '2024-01-01'", "25"},  // the third night
      {u"100, 25, 'N', 3, DATE '2024-01-02', DATE '2024-01-01'", "0"},
      {u"100, 25, 'N', 3, DATE '2024-01-06', DATE '2024-01-01'", "25"},  // the sixth night
      {u"100, 25, 'N', 1, DATE '2024-01-01', DATE '2024-01-01'", "0"},   // never the first night
      {u"100, 25, 'N', 0, DATE '2024-01-03', DATE '2024-01-01'", "0"},   // no nights, no discount
      {u"100, 0, '$', 0, DATE '2024-01-01', DATE '2024-01-01'", "0"},
      {u"100, NULL, '$', 0, DATE '2024-01-01', DATE '2024-01-01'", "0"},
      {u"100, 10, NULL, 0, DATE '2024-01-01', DATE '2024-01-01'", "0"},
      {u"100, 10, 'X', 0, DATE '2024-01-01', DATE '2024-01-01'", "0"},
  };
  for (const TCase& c : cases) {
    const std::u16string sql = u"SELECT calcdiscount(" + std::u16string(c.Args) + u") FROM master";
    EXPECT_EQ(std::stod(Db->Value(sql)), std::stod(c.Expected)) << Utf16ToUtf8(c.Args);
  }
}

TEST_F(HotelRoutines, TotalStayNightByNight) {
  // 2024-01-01 is a Monday; the room rate and the package are row 1 of their tables (the
  // identities' first value).
  Db->Query(
      u"INSERT INTO reservation (res_num, ar_time, dep_time, status, adults, children, cots, rate_type, "
      u"roomrateID, "
      u"packageID, rate_amount, disc_type, disc_amount, disc_nights) VALUES "
      u"('T1', TIMESTAMP '2024-01-01 14:00', TIMESTAMP '2024-01-04 10:00', 1, 2, 0, 0, 3, NULL, NULL, 100, "
      u"'$', 10, "
      u"NULL), "
      u"('T2', TIMESTAMP '2024-01-01 14:00', TIMESTAMP '2024-01-03 10:00', 1, 3, 1, 1, 1, 1, NULL, NULL, "
      u"'%', 10, NULL), "
      u"('T3', TIMESTAMP '2024-01-01 14:00', TIMESTAMP '2024-01-04 10:00', 1, 2, 1, 0, 2, NULL, 1, NULL, "
      u"'N', 50, 3), "
      u"('T4', TIMESTAMP '2024-01-05 14:00', TIMESTAMP '2024-01-05 18:00', 1, 1, 0, 0, 3, NULL, NULL, NULL, "
      u"NULL, NULL, "
      u"NULL)");
  // Fixed amount: 3 nights of 100 less 10 each.
  EXPECT_EQ(std::stod(Db->Value(u"SELECT totalstay('T1', false, false) FROM master")), 270);
  EXPECT_EQ(Db->Query(u"SELECT staydate, daytotal, daydiscount FROM total_stay ORDER BY staydate"),
            (std::vector<std::string>{"2024-01-01|100.00|10.00", "2024-01-02|100.00|10.00",
                                      "2024-01-03|100.00|10.00"}));
  // Room rate: double 100 + 1 extra adult 20 + child 10 + cot 5 + the weekday (Mon 1, Tue 2): 136 and 137,
  // less 10 percent.
  EXPECT_DOUBLE_EQ(std::stod(Db->Value(u"SELECT totalstay('T2', false, false) FROM master")), 273 - 27.3);
  // Package: adults (90 + 15) * 2 + child 30 = 240 a night; the third night's 50 off.
  EXPECT_EQ(std::stod(Db->Value(u"SELECT totalstay('T3', true, false) FROM master")), 670);
  // A continued run keeps the nights before it.
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM total_stay"), "5");
  // A same-day stay counts one night; no rate counts 0.
  EXPECT_EQ(std::stod(Db->Value(u"SELECT totalstay('T4', false, false) FROM master")), 0);
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM total_stay"), "1");
}

// The columns of a result row.
std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> columns;
  for (size_t start = 0;;) {
    const size_t bar = row.find('|', start);
    columns.push_back(row.substr(start, bar - start));
    if (bar == std::string::npos) return columns;
    start = bar + 1;
  }
}

// The rooms taken per day of an availability row (the columns after the
// first three), and the day numbers expected taken.
std::vector<int> Taken(const std::vector<std::string>& columns) {
  std::vector<int> taken;
  for (size_t i = 3; i < columns.size(); ++i) taken.push_back(std::stoi(columns[i]));
  return taken;
}
std::vector<int> Expected(size_t days, std::initializer_list<size_t> taken) {
  std::vector<int> expected(days, 0);
  for (size_t day : taken) expected[day] = 1;
  return expected;
}

// Availability from today: room 101 from today to the day after tomorrow, and
// double-booked on day 1 and blocked for the channels on day 1 as well (it
// still counts once); room 102 cancelled (status 30); room 103 blocked on day
// 5; room 201, of the other type, from today for nine nights; a stay that left
// yesterday.
class HotelAvailability : public HotelRoutines {
 protected:
  static void SetUpTestSuite() {
    HotelRoutines::SetUpTestSuite();
    const auto at = [](int day, const char16_t* time) {
      return u"TIMESTAMP '" + U(Day(day)) + u" " + time + u"'";
    };
    Db->Query(u"INSERT INTO reservation (res_num, roomID, ar_time, dep_time, status) VALUES ('A1', 1, " +
              at(0, u"14:00") + u", " + at(2, u"10:00") + u", 1), ('A2', 2, " + at(0, u"14:00") + u", " +
              at(9, u"10:00") + u", 30), ('A3', 5, " + at(0, u"14:00") + u", " + at(9, u"10:00") +
              u", 1), ('A4', 1, " + at(1, u"14:00") + u", " + at(2, u"10:00") + u", 2), ('A5', 3, " +
              at(-3, u"14:00") + u", " + at(-1, u"10:00") + u", 1)");
    Db->Query(u"INSERT INTO channel_blocks (roomID, ar_time, dep_time, status) VALUES (3, " +
              at(5, u"00:00") + u", " + at(6, u"12:00") + u", 0), (1, " + at(1, u"00:00") + u", " +
              at(2, u"09:00") + u", 0)");
  }
};

TEST_F(HotelAvailability, ChannelBlockAllotmentCountsReservationsAndBlocks) {
  const std::vector<std::string> rows =
      Db->Call(u"channel_block_allotment", {u"7", U(Day(0)), u"100", u"14:00"});
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> columns = Split(rows[0]);
  ASSERT_EQ(columns.size(), 3u + 100u);
  EXPECT_EQ(columns[0], "DBL");
  EXPECT_EQ(columns[1], "7");
  EXPECT_EQ(columns[2], "3");  // the inactive room does not count
  // A1 leaves on day 2 before the check-in time; the block of 103 leaves on day
  // 6 before it.
  EXPECT_EQ(Taken(columns), Expected(100, {0, 1, 5}));
  // A channel room id no room type is mapped to: no row.
  EXPECT_TRUE(Db->Call(u"channel_block_allotment", {u"99", U(Day(0)), u"3", u"14:00"}).empty());
}

// More than 127 days make the procedure's GROUP BY queries wider than 128
// select items.
TEST_F(HotelAvailability, ChannelBlockAllotmentOverAYear) {
  const std::vector<std::string> rows =
      Db->Call(u"channel_block_allotment", {u"7", U(Day(0)), u"365", u"14:00"});
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> columns = Split(rows[0]);
  ASSERT_EQ(columns.size(), 3u + 365u);
  EXPECT_EQ(columns[2], "3");
  EXPECT_EQ(Taken(columns), Expected(365, {0, 1, 5}));
}

TEST_F(HotelAvailability, AllotmentsOfEveryRoomType) {
  // Reservations only.
  std::vector<std::string> rows = Db->Call(u"get_allotments", {U(Day(0)), u"10", u"true", u"14:00"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Split(rows[0])[2], "3");
  EXPECT_EQ(Taken(Split(rows[0])), Expected(10, {0, 1}));
  EXPECT_EQ(Split(rows[1])[0], "SGL");
  EXPECT_EQ(Taken(Split(rows[1])), Expected(10, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // With the blocks.
  rows = Db->Call(u"channel_block_allotments", {U(Day(0)), u"10", u"false", u"14:00"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Taken(Split(rows[0])), Expected(10, {0, 1, 5}));
}

TEST_F(HotelRoutines, UserToolScramblesPrintableCharacters) {
  struct TCase {
    const char16_t* Input;
    const char16_t* Modifier;
    const char* Expected;
  };
  const TCase cases[] = {
      {u"Ab 1~", u"29", "#65#98#32#49#126"},  // modifier 29 gives the character codes
      {u"Ab", u"31", "#67#100"},
      {u"a\u00e9", u"40", "#108#42"},  // a character outside 32..126 becomes modifier + 2
      {u"", u"29", ""},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> after;
    Db->Call(u"user_tool", {u"E", u"", c.Input, c.Modifier}, &after);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4], c.Expected) << Utf16ToUtf8(c.Input);
  }
}

TEST_F(HotelRoutines, TableToolRunsTheMaintenanceStatementOfItsCommand) {
  // Verify answers whether it found errors (none in a sound table); repair and
  // optimize run (the engine gives optimize no result of its own).
  std::vector<std::string> after;
  Db->Call(u"table_tool", {u"rooms", u"V"}, &after);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2], "FALSE");
  EXPECT_NO_THROW(Db->Call(u"table_tool", {u"rooms", u"R"}));
  EXPECT_NO_THROW(Db->Call(u"table_tool", {u"rooms", u"O"}));
  // The name is quoted as an identifier: text around it cannot become SQL.
  EXPECT_ANY_THROW(Db->Call(u"table_tool", {u"rooms\" NO BACKUP FILES --", u"O"}));
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM rooms"), "5");
}

}  // namespace
}  // namespace cvn::test
