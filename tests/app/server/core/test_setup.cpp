// The set-up page's work over a real engine: the first start makes the hotel
// database from the preset and fills the settings row, a new version
// upgrades it, and a fault at any step leaves the database as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server/core/lwxsetup.h"
#include "app/server/core/lwxversion.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "tests/app/server/core/support_setup.h"

namespace cvn::test {
namespace {

TEST(SetupDates, EndOfMonthAndYearFollowTheDay) {
  struct TCase {
    int32_t Year, Month, Day;
    const char* Today;
    const char* EndOfMonth;
    const char* EndOfYear;
  };
  for (const TCase& c : {TCase{2026, 12, 31, "2026-12-31", "2027-01-01", "2027-07-01"},
                         TCase{2026, 6, 30, "2026-06-30", "2026-07-01", "2026-07-01"},
                         TCase{2026, 7, 1, "2026-07-01", "2026-08-01", "2027-07-01"},
                         TCase{2028, 2, 29, "2028-02-29", "2028-03-01", "2028-07-01"}}) {
    const TSetupDates dates = SetupDatesFor(c.Year, c.Month, c.Day);
    EXPECT_EQ(dates.Today, c.Today);
    EXPECT_EQ(dates.EndOfMonth, c.EndOfMonth);
    EXPECT_EQ(dates.EndOfYear, c.EndOfYear);
  }
}

TEST(SetupDates, StoredVersionsBelow4107AndUnreadableOnesRunTheUpdateScript) {
  for (const char* older : {"4.1.0.6", "4.0.9.9", "3", "NOT SET", "", "4.1.x"})
    EXPECT_TRUE(NeedsUpdateScript(older)) << older;
  for (const char* newer : {"4.1.0.7", "4.1.0.8", "4.1.1.0", "4.10.0.1", "4.2.0.0"})
    EXPECT_FALSE(NeedsUpdateScript(newer)) << newer;
}

using SetupThreads = TSetupFixture;

// The initial set-up on the three days that end a month or a half year:
// the settings row, the stored values, a listening server; the next start
// goes straight to running.
TEST_F(SetupThreads, InitialSetupFillsTheSettingsRowAndTheNextStartRuns) {
  struct TCase {
    const char* Now;
    const char* Row;
  };
  for (const TCase& c : {TCase{"2026-12-31 23:59:59", "2026-12-31|2027-01-01|2027-07-01"},
                         TCase{"2027-06-30 08:00:00", "2027-06-30|2027-07-01|2027-07-01"},
                         TCase{"2027-07-01 00:00:00", "2027-07-01|2027-08-01|2028-07-01"}}) {
    SCOPED_TRACE(c.Now);
    std::filesystem::remove_all(Folders.ConfigFolder);
    EnsureFolder(Folders.ConfigFolder);
    std::filesystem::copy(CVN_HOTEL_PRESET_FOLDER, Folders.ConfigFolder + "preset",
                          std::filesystem::copy_options::recursive);
    {
      std::unique_ptr<TProgramStart> program = Start(c.Now);
      ASSERT_EQ(program->Controller->State(), TStartupState::InitialSetup);
      program->Setup.Company = {"desk@o'hara.example", "www.example", "+61 2 5550 1234", "O'Hara fax"};
      program->Controller->SetupClick();
      EXPECT_EQ(program->Prompter.Shown, std::vector<std::string>{});
      EXPECT_EQ(program->Controller->State(), TStartupState::Running);
      EXPECT_TRUE(program->Controller->StartupDone());
      EXPECT_TRUE(program->Host->Active());
      EXPECT_GT(program->Host->ListeningPort(), 0);
      EXPECT_FALSE(program->View.Visible.at(TServerTab::Setup));
      EXPECT_EQ(program->Setup.Log,
                (std::vector<std::string>{"Creating store", "Restoring preset data", "Dropping store",
                                          "Finalising fields", "Complete..."}));
      EXPECT_EQ(program->Setup.Progress, (std::vector<int32_t>{25, 50, 75, 90, 100}));
      EXPECT_EQ(program->Column(u"SELECT CAST(todays_date AS VARCHAR(10)) + '|' + CAST(end_of_month AS "
                                u"VARCHAR(10)) + '|' + CAST(end_of_year AS VARCHAR(10)) FROM master"),
                std::vector<std::string>{c.Row});
      EXPECT_EQ(
          program->Column(u"SELECT comp_email + '|' + comp_website + '|' + phone + '|' + fax FROM master"),
          std::vector<std::string>{"desk@o'hara.example|www.example|+61 2 5550 1234|O'Hara fax"});
      EXPECT_EQ(program->Controller->GetRegistry("Created", "NOT SET"), std::string(c.Now).substr(0, 10));
      EXPECT_EQ(program->Controller->GetRegistry("v", "NOT SET"), kProductVersion);
      // The preset's store went again; its files stay.
      EXPECT_EQ(program->Column(u"SELECT Name FROM Stores WHERE Name = 'preset'", {}),
                std::vector<std::string>{});
      EXPECT_TRUE(std::filesystem::exists(Folders.ConfigFolder + "preset/preset.CVNBkp"));
    }
    std::unique_ptr<TProgramStart> next = Start(c.Now);
    EXPECT_EQ(next->Controller->State(), TStartupState::Running);
    EXPECT_TRUE(next->Host->Active());
  }
}

// A set-up that finds the database already made writes only the stored
// values and starts the server: the database keeps its rows.
TEST_F(SetupThreads, AnExistingDatabaseIsKeptAsItIs) {
  {
    std::unique_ptr<TProgramStart> program = SetUpHotel();
    program->Work->Execute(u"UPDATE master SET comp_email = 'kept'", kHotelDatabaseName);
  }
  std::filesystem::remove(Folders.ConfigFolder + "Registry.ini");
  std::unique_ptr<TProgramStart> again = Start("2027-03-03 09:00:00");
  ASSERT_EQ(again->Controller->State(), TStartupState::InitialSetup);
  again->Controller->SetupClick();
  EXPECT_EQ(again->Controller->State(), TStartupState::Running);
  EXPECT_EQ(again->Column(u"SELECT comp_email FROM master"), std::vector<std::string>{"kept"});
  EXPECT_EQ(again->Controller->GetRegistry("Created", "NOT SET"), "2027-03-03");
}

// A fault at each step of the initial set-up leaves no database (as before
// the set-up), the button enabled, the program not started and nothing
// stored; the next try then completes.
TEST_F(SetupThreads, AFaultAtEachInstallStepLeavesNoDatabaseAndTheButtonEnabled) {
  std::unique_ptr<TProgramStart> program = Start();
  ASSERT_EQ(program->Controller->State(), TStartupState::InitialSetup);
  for (std::string_view failing : kInstallSteps) {
    SCOPED_TRACE(std::string(failing));
    program->Prompter.Shown.clear();
    program->Controller->SetBeforeStep([failing](std::string_view step) {
      if (step == failing) throw ECVNException(9999, u"Injected fault");
    });
    program->Controller->SetupClick();
    EXPECT_EQ(
        program->Prompter.Shown,
        std::vector<std::string>{"warning: Error database setup:\n\nCorvane Error #9999 Injected fault"});
    EXPECT_FALSE(program->HasHotelDatabase());
    EXPECT_EQ(program->Column(u"SELECT Name FROM Stores WHERE Name = 'preset'", {}),
              std::vector<std::string>{});
    EXPECT_TRUE(program->Setup.ButtonEnabled);
    EXPECT_TRUE(program->Setup.DetailsEnabled);
    EXPECT_FALSE(program->Controller->StartupDone());
    EXPECT_EQ(program->Controller->State(), TStartupState::InitialSetup);
    EXPECT_FALSE(program->Host->Active());
    EXPECT_EQ(program->Controller->GetRegistry("Created", "NOT SET"), "NOT SET");
    EXPECT_EQ(program->Controller->GetRegistry("v", "NOT SET"), "NOT SET");
  }
  program->Controller->SetBeforeStep(nullptr);
  program->Controller->SetupClick();
  EXPECT_EQ(program->Controller->State(), TStartupState::Running);
  EXPECT_TRUE(program->Controller->StartupDone());
  EXPECT_EQ(program->Column(u"SELECT COUNT(*) FROM reportlist"), std::vector<std::string>{"60"});
}

// An upgrade fixture: a set-up database stored as made by an older version,
// in which the last script's list row and the first script's routine are
// missing, and a clerk who is an administrator.
struct UpgradeThreads : TSetupFixture {
  void Prepare(const std::string& storedVersion) {
    std::unique_ptr<TProgramStart> program = SetUpHotel();
    program->Work->Execute(u"DELETE FROM reportlist WHERE reportID = 60", kHotelDatabaseName);
    program->Work->Execute(u"DROP PROCEDURE user_tool", kHotelDatabaseName);
    program->Work->Execute(u"CREATE USER \"Clerk\" PASSWORD 'desk' DESCRIPTION 'Front desk'");
    program->Work->Execute(u"GRANT \"Administrators\" TO \"Clerk\"");
    program->Controller->SetRegistry("v", storedVersion);
  }
  // Whether the database is the upgraded one (else the one from before).
  static bool Upgraded(TProgramStart& program) {
    const bool row = program.Column(u"SELECT COUNT(*) FROM reportlist WHERE reportID = 60")[0] == "1";
    const bool routine =
        !program.Column(u"SELECT Name FROM INFORMATION.Procedures WHERE Name = 'user_tool'").empty();
    EXPECT_EQ(row, routine);
    return row && routine;
  }
  static std::vector<std::string> Roles(TProgramStart& program, const char* user) {
    return program.Column(
        u"SELECT Name FROM UserRoles WHERE GrantedTo = '" + Utf8ToUtf16(user) + u"' ORDER BY Name", {});
  }
};

// 4.1.0.6 runs the three scripts; 4.1.0.7 and later the first and the last.
// Then the repair and the user roles; "v" becomes the program's version and
// the server starts.
TEST_F(UpgradeThreads, TheStoredVersionChoosesTheScripts) {
  for (const auto& [stored, steps] :
       {std::pair<std::string, std::string>{"4.1.0.6", "backup procedures update update2 repair users"},
        std::pair<std::string, std::string>{"4.1.0.7", "backup procedures update2 repair users"},
        std::pair<std::string, std::string>{"4.1.9.1", "backup procedures update2 repair users"}}) {
    SCOPED_TRACE(stored);
    Prepare(stored);
    std::unique_ptr<TProgramStart> program = Start();
    ASSERT_EQ(program->Controller->State(), TStartupState::Upgrade);
    ASSERT_FALSE(Upgraded(*program));
    std::string ran;
    int repairs = 0;
    program->Controller->SetBeforeStep(
        [&ran](std::string_view step) { ran += (ran.empty() ? "" : " ") + std::string(step); });
    program->Controller->SetRepair([&repairs](TDatabaseWork& work, TSetupProgress&) {
      ++repairs;
      EXPECT_EQ(work.Rows(u"SELECT COUNT(*) FROM reportlist WHERE reportID = 60", kHotelDatabaseName)[0][0],
                u"1");
      // The repair run works on the hotel database's own manager.
      bool opened = false;
      work.OnDatabase(kHotelDatabaseName, [&opened](TCVNDatabaseManager& database) {
        TCVNStatementManager* statement = database.PrepareStatement(u"SELECT * FROM reportlist");
        database.FreeStatementManager(statement);
        opened = true;
      });
      EXPECT_TRUE(opened);
    });
    program->Controller->SetupClick();
    EXPECT_EQ(program->Prompter.Shown, std::vector<std::string>{});
    EXPECT_EQ(ran, steps);
    EXPECT_EQ(repairs, 1);
    EXPECT_TRUE(Upgraded(*program));
    EXPECT_EQ(Roles(*program, "Clerk"), std::vector<std::string>{"Public"});
    EXPECT_EQ(Roles(*program, "Administrator"), std::vector<std::string>{"Administrators"});
    EXPECT_EQ(Roles(*program, "tmbrqvxkln"), std::vector<std::string>{"Administrators"});
    EXPECT_EQ(program->Controller->GetRegistry("v", ""), kProductVersion);
    EXPECT_TRUE(program->Host->Active());
    EXPECT_TRUE(program->Controller->StartupDone());
    // The safety backup is gone.
    EXPECT_FALSE(std::filesystem::exists(Folders.ConfigFolder + "upgrade"));
    program.reset();
    program = Start();
    EXPECT_EQ(program->Controller->State(), TStartupState::Running);
    program->Work->Execute(u"DROP USER \"Clerk\"");
  }
}

// A fault at each step of the upgrade leaves the database as it was, "v"
// unwritten, the server stopped and the button enabled; the next try
// completes.
TEST_F(UpgradeThreads, AFaultAtEachUpgradeStepLeavesTheDatabaseAsItWas) {
  Prepare("4.1.0.6");
  std::unique_ptr<TProgramStart> program = Start();
  for (std::string_view failing : kUpgradeSteps) {
    SCOPED_TRACE(std::string(failing));
    program->Prompter.Shown.clear();
    program->Controller->SetBeforeStep([failing](std::string_view step) {
      if (step == failing) throw ECVNException(9999, u"Injected fault");
    });
    program->Controller->SetupClick();
    EXPECT_EQ(program->Prompter.Shown, std::vector<std::string>{"error: Corvane Error #9999 Injected fault"});
    EXPECT_FALSE(Upgraded(*program));
    EXPECT_EQ(program->Controller->GetRegistry("v", ""), "4.1.0.6");
    EXPECT_FALSE(program->Host->Active());
    EXPECT_FALSE(program->Controller->StartupDone());
    EXPECT_TRUE(program->Setup.ButtonEnabled);
    EXPECT_FALSE(program->Setup.DetailsEnabled);
  }
  // A repair that fails is a fault of its step too.
  program->Controller->SetBeforeStep(nullptr);
  program->Controller->SetRepair(
      [](TDatabaseWork&, TSetupProgress&) { throw ECVNException(9999, u"Repair failed"); });
  program->Controller->SetupClick();
  EXPECT_FALSE(Upgraded(*program));
  program->Controller->SetRepair(nullptr);
  program->Controller->SetupClick();
  EXPECT_TRUE(Upgraded(*program));
  EXPECT_EQ(program->Controller->GetRegistry("v", ""), kProductVersion);
  EXPECT_TRUE(program->Host->Active());
}

}  // namespace
}  // namespace cvn::test
