// The backup restore of the server page over a real engine: the database
// and its users come back from a backup file, a backup of another version
// ends the program for the upgrade, a file that is no hotel backup changes
// nothing, and a fault at any step leaves the database as it was or whole.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/server/core/lwxrestore.h"
#include "app/server/core/lwxversion.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/app/server/core/support_setup.h"
#include "tests/app/server/database/support_hoteldb.h"

namespace cvn::test {
namespace {

const std::string kPrintable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

TEST(Unscramble, GivesBackWhatTheUserToolScrambled) {
  THotelDatabase db;
  db.RunResource(u"schemaSQL");
  db.RunResource(u"update_proceduresSQL");
  for (int32_t modifier : {0, 57, 98}) {
    std::vector<std::string> after;
    db.Call(u"user_tool", {u"E", u"", Utf8ToUtf16(kPrintable), IntToStr16(modifier)}, &after);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(Utf16ToUtf8(Unscramble(Utf8ToUtf16(after[4]), modifier)), kPrintable) << modifier;
  }
  // A character the tool does not know comes back as the character 31.
  std::vector<std::string> after;
  db.Call(u"user_tool", {u"E", u"", u"a\u00e9b", u"40"}, &after);
  EXPECT_EQ(Unscramble(Utf8ToUtf16(after[4]), 40), u"a\u001fb");
}

TEST(Unscramble, EdgesOfTheTokenForm) {
  EXPECT_EQ(Unscramble(u"", 5), u"");
  EXPECT_EQ(Unscramble(u"#", 5), u"");
  EXPECT_EQ(Unscramble(u"#68#69", 0), u"ab");
  EXPECT_EQ(Unscramble(u"#99999999999", 0), u"\u001f");
  for (std::u16string_view bad : {u"#7a", u"#70##71", u"#70#", u"#-"}) {
    try {
      Unscramble(bad, 0);
      ADD_FAILURE() << Utf16ToUtf8(bad);
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 1011);
    }
  }
  EXPECT_TRUE(RestorablePassword(u"Night 'Shift' \"7\""));
  EXPECT_FALSE(RestorablePassword(u""));
  EXPECT_FALSE(RestorablePassword(u"a\u001fb"));
}

TEST(StoredUserDescription, OnlyTheEnginesOwnFormGivesADescription) {
  struct TCase {
    std::u16string_view Sql;
    std::optional<std::u16string> Description;
  };
  for (const TCase& c : {
           TCase{u"CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Front ''desk'' \"A\"'",
                 u"Front 'desk' \"A\""},
           TCase{u"CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'", u""},
           TCase{u"create user clerk password '<Password>' description 'x'", u"x"},
           TCase{u"CREATE USER \"Other\" PASSWORD '<Password>' DESCRIPTION 'x'", std::nullopt},
           TCase{u"CREATE USER \"Clerk\" PASSWORD '<Password>' DESCRIPTION 'x' ATTRIBUTES 'y'", std::nullopt},
           TCase{u"CREATE USER \"Clerk\" PASSWORD '<Password>' DESCRIPTION 'x'; DROP USER \"Administrator\"",
                 std::nullopt},
           TCase{u"CREATE USER \"Clerk\" PASSWORD '<Password>' DESCRIPTION 'open", std::nullopt},
           TCase{u"CREATE USER \"Clerk\" PASSWORD '<Password>' DESCRIPTION 7", std::nullopt},
           TCase{u"CREATE ROLE \"Clerk\"", std::nullopt},
           TCase{u"", std::nullopt},
       }) {
    EXPECT_EQ(StoredUserDescription(c.Sql, u"Clerk"), c.Description) << Utf16ToUtf8(c.Sql);
  }
}

// The token the user tool makes of a printable password.
std::u16string Scramble(const std::string& password, int32_t modifier) {
  std::string token;
  for (char c : password)
    token += "#" + std::to_string(static_cast<int>(kPrintable.find(c)) + 1 + 2 + modifier);
  return Utf8ToUtf16(token);
}

struct RestoreThreads : TSetupFixture {
  std::unique_ptr<TProgramStart> Program;
  std::string BackupFolder = Root.NativePath() + "/backups/";

  RestoreThreads() {
    Program = SetUpHotel();
    // A restore runs on a stopped server; so does the fixture's own work.
    Program->Controller->StopClick();
    EnsureFolder(BackupFolder);
  }
  TDatabaseWork& Work() { return *Program->Work; }
  std::string Email() { return Program->Column(u"SELECT comp_email FROM master").at(0); }
  // Backs the hotel database (or another) up into the backup folder; answers the file.
  std::string Backup(const std::string& name, const std::string& description,
                     std::u16string_view database = kHotelDatabaseName) {
    Work().Execute(u"CREATE STORE \"made\" AS LOCAL PATH " + QuotedSQLString(Utf8ToUtf16(BackupFolder)));
    Work().Execute(u"BACKUP DATABASE " + QuotedSQLName(database) + u" AS \"" + Utf8ToUtf16(name) +
                   u"\" TO STORE \"made\" DESCRIPTION " + QuotedSQLString(Utf8ToUtf16(description)) +
                   u" INCLUDE CATALOG");
    Work().Execute(u"DROP STORE \"made\" KEEP CONTENTS");
    return BackupFolder + name + ".CVNBkp";
  }
  std::vector<std::string> Stores() {
    std::vector<std::string> stores;
    for (const TWorkRow& row : Work().Rows(u"SELECT Name, Path, Description FROM Stores ORDER BY Name"))
      stores.push_back(Utf16ToUtf8(row[0] + u"|" + row[1] + u"|" + row[2]));
    return stores;
  }
  // Stops the server and restores the file, answering Yes.
  void Restore(const std::string& file) {
    Program->Controller->StopClick();
    ASSERT_FALSE(Program->Host->Active());
    Program->Prompter.Shown.clear();
    Program->Files.File = file;
    Program->Controller->RestoreClick();
  }
  bool LoginWorks(const std::u16string& user, const std::u16string& password) {
    TCVNLocalDatabaseDriver driver;
    TCVNLocalSessionManager session(Program->Host->Engine().Handle(), false, true, driver);
    session.Open(u"lodgewise", u"Check", u"");
    try {
      session.Login(user, password);
      return true;
    } catch (const ECVNException&) {
      return false;
    }
  }
  std::string ConfirmText(const std::string& name) {
    return "confirm yes/no: Are you sure you want to restore the backup: \n\n" + name +
           " ?\n\nAll current data will be lost. Press Yes to continue!";
  }
};

TEST_F(RestoreThreads, TheDatabaseAndItsUsersComeBackFromTheBackup) {
  const std::u16string clerkPassword = u"Night 'Shift' \"7\" \\~";
  Work().Execute(u"UPDATE master SET comp_email = 'backup'", kHotelDatabaseName);
  Work().Execute(u"CREATE TABLE usersbackup (Name VARCHAR(40), Token CLOB, Mod1 INTEGER, CreateSQL CLOB)",
                 kHotelDatabaseName);
  struct TUser {
    std::u16string Name, Token;
    int32_t Modifier;
    std::u16string CreateSQL;
  };
  const std::u16string placeholder = u"\r\nPASSWORD '<Password>'";
  for (const TUser& user : {
           TUser{u"Administrator", Scramble("KTW-2", 12), 12,
                 u"CREATE USER \"Administrator\"" + placeholder + u"\r\nDESCRIPTION 'Administrator User'"},
           TUser{u"Clerk", Scramble(Utf16ToUtf8(clerkPassword), 61), 61,
                 u"CREATE USER \"Clerk\"" + placeholder + u"\r\nDESCRIPTION 'Front ''desk'''"},
           TUser{u"Newbie", Scramble("x y", 3), 3, u"CREATE USER \"Newbie\"" + placeholder},
           TUser{
               u"Mallory", Scramble("m", 9), 9,
               u"CREATE USER \"Mallory\"" + placeholder + u" DESCRIPTION 'a'; DROP DATABASE \"LodgewiseDB\""},
           TUser{u"Odd", u"#70#11", 11, u"CREATE USER \"Odd\"" + placeholder},
           TUser{u"Hidden", u"", 4, u"CREATE USER \"Hidden\"" + placeholder},
           TUser{u"tmbrqvxkln", Scramble("other", 5), 5, u"CREATE USER \"tmbrqvxkln\"" + placeholder},
       })
    Work().Execute(u"INSERT INTO usersbackup VALUES (" + QuotedSQLString(user.Name) + u", " +
                       QuotedSQLString(user.Token) + u", " + IntToStr16(user.Modifier) + u", " +
                       QuotedSQLString(user.CreateSQL) + u")",
                   kHotelDatabaseName);
  const std::string file = Backup("Nightly", std::string(kProductVersion));
  const std::vector<std::string> stores = Stores();

  // Meanwhile: other data, a clerk with another password, a user the backup
  // lacks, and the administrator out of his role.
  Work().Execute(u"UPDATE master SET comp_email = 'current'", kHotelDatabaseName);
  Work().Execute(u"CREATE USER \"Clerk\" PASSWORD 'old' DESCRIPTION 'old'");
  Work().Execute(u"CREATE USER \"Extra\" PASSWORD 'extra'");
  Work().Execute(u"CREATE USER \"Hidden\" PASSWORD 'hidden'");
  Work().Execute(u"REVOKE \"Administrators\" FROM \"Administrator\"");
  Work().Execute(u"GRANT \"Public\" TO \"Administrator\"");

  Restore(file);
  EXPECT_EQ(Program->Prompter.Shown,
            (std::vector<std::string>{
                ConfirmText("Nightly"),
                "warning: RestoreUsers:\n"
                "\nUser Mallory: the description was not restored (unexpected CREATE USER text)"
                "\nUser Odd: the password was not restored (it holds characters the backup does not keep)"
                "\nUser Hidden: the password was not restored (the backup holds none)",
                "information: Data was successfully Restored!"}));
  EXPECT_EQ(Email(), "backup");
  EXPECT_TRUE(Program->Controller->IncludeAllBookings());
  EXPECT_EQ(Program->Setup.Closed, 0);
  EXPECT_EQ(Stores(), stores);
  EXPECT_EQ(Program->Column(u"SELECT Name + '|' + COALESCE(Description, '') FROM Users ORDER BY Name", {}),
            (std::vector<std::string>{"Administrator|Administrator User", "Clerk|Front 'desk'", "Hidden|",
                                      "Mallory|", "Newbie|", "System|System User", "tmbrqvxkln|20"}));
  EXPECT_TRUE(LoginWorks(u"Administrator", u"KTW-2"));
  EXPECT_TRUE(LoginWorks(u"Clerk", clerkPassword));
  EXPECT_TRUE(LoginWorks(u"Newbie", u"x y"));
  EXPECT_TRUE(LoginWorks(u"Mallory", u"m"));
  // A user whose password the backup does not carry keeps the one he had.
  EXPECT_TRUE(LoginWorks(u"Hidden", u"hidden"));
  EXPECT_FALSE(LoginWorks(u"tmbrqvxkln", u"other"));
  EXPECT_EQ(
      Program->Column(u"SELECT Name FROM UserRoles WHERE GrantedTo = 'Administrator' ORDER BY Name", {}),
      std::vector<std::string>{"Administrators"});
  // The program goes on, and its server starts again.
  Program->Controller->StartClick();
  EXPECT_TRUE(Program->Host->Active());
}

// A backup of another version, or one whose description is no version:
// "v" becomes the description, the program tells and closes, and the next
// start offers the upgrade.
TEST_F(RestoreThreads, ABackupOfAnotherVersionEndsTheProgramForTheUpgrade) {
  for (const std::string description : {"4.1.0.6", "nightly"}) {
    SCOPED_TRACE(description);
    Work().Execute(u"UPDATE master SET comp_email = 'backup'", kHotelDatabaseName);
    const std::string file = Backup("Old" + std::to_string(description.size()), description);
    Work().Execute(u"UPDATE master SET comp_email = 'current'", kHotelDatabaseName);
    Restore(file);
    EXPECT_EQ(
        Program->Prompter.Shown,
        (std::vector<std::string>{
            ConfirmText("Old" + std::to_string(description.size())),
            "information: Data was successfully Restored but was from a previous version!\n\nThe LWX will "
            "now close - afterward please run the LWX again and it will upgrade your old backup!"}));
    EXPECT_EQ(Email(), "backup");
    EXPECT_EQ(Program->Controller->GetRegistry("v", ""), description);
    EXPECT_EQ(Program->Setup.Closed, 1);
    Program.reset();
    Program = Start();
    EXPECT_EQ(Program->Controller->State(), TStartupState::Upgrade);
    Program->Controller->SetupClick();
    EXPECT_EQ(Program->Controller->State(), TStartupState::Running);
  }
}

// A backup of another database, and a file the engine does not list as a
// backup: the warning, and the database,
// "v" and the stores (a "Backups" store of the site's own included) as they
// were.
TEST_F(RestoreThreads, AFileThatIsNoHotelBackupChangesNothing) {
  Work().Execute(u"CREATE DATABASE \"Other\" PATH " +
                 QuotedSQLString(Utf8ToUtf16(Root.NativePath() + "/other")));
  const std::string other = Backup("OtherDb", "4.1.0.6", u"Other");
  const std::string junk = BackupFolder + "Junk.CVNBkp";
  std::ofstream(junk) << "not a backup at all";
  Work().Execute(u"CREATE STORE \"Backups\" AS LOCAL PATH " +
                 QuotedSQLString(Utf8ToUtf16(Root.NativePath() + "/site")) +
                 u" DESCRIPTION 'The site''s own'");
  Work().Execute(u"UPDATE master SET comp_email = 'current'", kHotelDatabaseName);
  const std::vector<std::string> stores = Stores();
  for (const std::string& file : {other, junk}) {
    SCOPED_TRACE(file);
    Restore(file);
    const std::string name = std::filesystem::path(file).stem().string();
    EXPECT_EQ(Program->Prompter.Shown,
              (std::vector<std::string>{ConfirmText(name),
                                        "warning: " + name + " is not a valid Lodgewise Backup file"}));
    EXPECT_EQ(Email(), "current");
    EXPECT_EQ(Stores(), stores);
    EXPECT_EQ(Program->Controller->GetRegistry("v", ""), kProductVersion);
  }
  // No is no restore; a missing file is not asked about.
  Program->Prompter.Answer = false;
  Restore(BackupFolder + "OtherDb.CVNBkp");
  EXPECT_EQ(Program->Prompter.Shown, std::vector<std::string>{ConfirmText("OtherDb")});
  Restore(BackupFolder + "Missing.CVNBkp");
  EXPECT_EQ(Program->Prompter.Shown, std::vector<std::string>{});
}

// A fault at each step: until the database is restored, it and "v" stay as
// they were; after it, the restore is whole and the fault is reported.
TEST_F(RestoreThreads, AFaultAtEachStepLeavesTheDatabaseAsItWasOrWhole) {
  Work().Execute(u"UPDATE master SET comp_email = 'backup'", kHotelDatabaseName);
  Work().Execute(u"CREATE TABLE usersbackup (Name VARCHAR(40), Token CLOB, Mod1 INTEGER, CreateSQL CLOB)",
                 kHotelDatabaseName);
  const std::string file = Backup("Before", "4.1.0.6");
  const std::vector<std::string> stores = Stores();
  for (std::string_view failing : kRestoreSteps) {
    SCOPED_TRACE(std::string(failing));
    Work().Execute(u"UPDATE master SET comp_email = 'current'", kHotelDatabaseName);
    Program->Controller->SetRegistry("v", std::string(kProductVersion));
    Program->Controller->SetBeforeStep([failing](std::string_view step) {
      if (step == failing) throw ECVNException(9999, u"Injected fault");
    });
    Restore(file);
    ASSERT_GE(Program->Prompter.Shown.size(), 2u);
    EXPECT_EQ(Program->Prompter.Shown[1], failing == "users"
                                              ? "warning: RestoreUsers:\n\nCorvane Error #9999 Injected fault"
                                              : "warning: Corvane Error #9999 Injected fault");
    const bool whole = failing == "users";
    EXPECT_EQ(Email(), whole ? "backup" : "current");
    EXPECT_EQ(Program->Controller->GetRegistry("v", ""), whole ? "4.1.0.6" : kProductVersion);
    EXPECT_EQ(Stores(), stores);
  }
}

}  // namespace
}  // namespace cvn::test
