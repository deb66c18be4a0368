// The routines of the upgrade that read the configuration's users and server
// sessions from the hotel database: the connected sessions and their count,
// and the user tool's backup and list of the engine's users.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "tests/app/server/database/support_hoteldb.h"
#include "tests/engine/local/session/support_session.h"

namespace cvn::test {
namespace {

// The printable characters the user tool scrambles, in their order.
const std::string kPrintable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// The text a backed-up token stands for under its modifier: each "#n" is the
// character at place n - 2 - modifier.
std::string Unscramble(const std::string& token, int modifier) {
  std::string plain;
  size_t at = 0;
  while (at < token.size() && token[at] == '#') {
    size_t end = token.find('#', at + 1);
    if (end == std::string::npos) end = token.size();
    const int place = std::stoi(token.substr(at + 1, end - at - 1)) - 2 - modifier;
    plain += place >= 1 && place <= static_cast<int>(kPrintable.size()) ? kPrintable[place - 1] : '?';
    at = end;
  }
  return plain;
}

std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar = row.find('|'); bar != std::string::npos; bar = row.find('|', start)) {
    parts.push_back(row.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(row.substr(start));
  return parts;
}

// One upgraded hotel database with two engine users besides the
// administrator: the support account and a clerk.
class HotelUsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Db = std::make_unique<THotelDatabase>();
    Db->RunResource(u"schemaSQL");
    for (std::u16string_view name : {u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
      Db->RunResource(name);
    Sql(Db->Session(), u"CREATE USER \"Support\" PASSWORD 'Sup-port 1' DESCRIPTION '20'");
    Sql(Db->Session(), u"CREATE USER \"Clerk\" PASSWORD 'Night \"Shift\" #7' DESCRIPTION 'Front desk'");
  }
  static void TearDownTestSuite() { Db.reset(); }

  static std::unique_ptr<THotelDatabase> Db;
};

std::unique_ptr<THotelDatabase> HotelUsers::Db;

// A local engine serves no remote sessions: nobody is connected.
TEST_F(HotelUsers, ConnectedUsersAndSessionsOfALocalEngineAreNone) {
  EXPECT_EQ(Db->Value(u"SELECT connected_users() FROM master"), "0");
  EXPECT_EQ(Db->Value(u"SELECT connected_sessions() FROM master"), "TRUE");
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM connected_sessions"), "0");
  // A second call makes the table again.
  EXPECT_EQ(Db->Value(u"SELECT connected_sessions() FROM master"), "TRUE");
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM connected_sessions"), "0");
}

// 'L' lists every user but System and the one left out, as the temporary
// table userslist of the session; a second run lists again.
TEST_F(HotelUsers, UserToolListsTheUsersButTheOneLeftOut) {
  for (int run = 0; run < 2; ++run) {
    Db->Call(u"user_tool", {u"L", u"Support", u"", u"0"});
    EXPECT_EQ(Db->Query(u"SELECT Name, Description FROM userslist ORDER BY Name"),
              (std::vector<std::string>{"Administrator|Administrator User", "Clerk|Front desk"}));
  }
}

// 'B' backs every user but System and the one left out up into usersbackup,
// with the password scrambled under the row's modifier, and leaves Public
// no right on it. Passwords show only while the session's administrator has
// them shown; otherwise the token is empty.
TEST_F(HotelUsers, UserToolBacksUsersUpWithTheirPasswordsOnlyWhileShown) {
  Db->Session().Settings().SetShowPasswords(true);
  Db->Call(u"user_tool", {u"B", u"Support", u"", u"0"});
  Db->Session().Settings().SetShowPasswords(false);
  const std::vector<std::string> rows =
      Db->Query(u"SELECT Name, Token, Mod1, CreateSQL FROM usersbackup ORDER BY Name");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> admin = Split(rows[0]);
  const std::vector<std::string> clerk = Split(rows[1]);
  ASSERT_EQ(clerk.size(), 4u);
  EXPECT_EQ(admin[0], "Administrator");
  EXPECT_EQ(Unscramble(admin[1], std::stoi(admin[2])), "KTWStandby");
  EXPECT_EQ(clerk[0], "Clerk");
  EXPECT_EQ(Unscramble(clerk[1], std::stoi(clerk[2])), "Night \"Shift\" #7");
  EXPECT_NE(clerk[3].find("CREATE USER \"Clerk\""), std::string::npos) << clerk[3];
  EXPECT_EQ(clerk[3].find("Night"), std::string::npos) << "no password in the CREATE text";
  EXPECT_EQ(Db->Value(u"SELECT COUNT(*) FROM Information.TablePrivileges WHERE Name = 'usersbackup' AND "
                      u"GrantedTo = 'Public'"),
            "0");

  // Hidden passwords back up as empty tokens.
  Db->Call(u"user_tool", {u"B", u"Support", u"", u"0"});
  EXPECT_EQ(Db->Query(u"SELECT Name, Token FROM usersbackup ORDER BY Name"),
            (std::vector<std::string>{"Administrator|", "Clerk|"}));
}

}  // namespace
}  // namespace cvn::test
