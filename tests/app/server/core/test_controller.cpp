// The main window's logic over fakes: the four start-up states, the up-time
// line, the questions of Stop and Close, the session list fed by events, and
// the update check.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/server/core/lwxcontroller.h"
#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxversion.h"
#include "tests/app/server/core/support_fakes.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// Drives a real TServerController whose partners are all fakes: a test sets fields on a fake,
// calls the controller and reads back what the view, the prompter and the engine recorded. The
// stored settings are real, in an ini file under a temporary root, and have to be written before
// Create, which decides the start-up state from them. The fakes belong to the fixture and outlive
// each controller a test makes, so their records pile up until a test clears them. Events and
// timer ticks are raised by hand, which keeps each test on one thread.
struct TControllerFixture : ::testing::Test {
  TTempFolder Root;
  TFakeView View;
  TFakePrompter Prompter;
  TFakeDispatcher Dispatcher;
  TFakeClock Clock;
  TFakeEngineHost Engine;
  TFakeProbe Probe;
  TFakeUpdates Updates;
  TFakeTimer SystemTimer, ChannelTimer, RoutineTimer;
  // Declared after the fakes, so it is destroyed before them; the controller works on those very
  // objects.
  std::unique_ptr<TServerController> Controller;

  // The paths end in a slash because file names are appended to them directly, as in ConfigFolder
  // + "Registry.ini". This builds names and creates no folder.
  TKnownFolders Folders() const {
    return {Root.NativePath() + "/program/", Root.NativePath() + "/data/", Root.NativePath() + "/documents/"};
  }
  // Replaces an earlier controller, so a test can call it again for a second start over the same
  // fakes and files. Create is left to the caller, who may still want to prepare the fakes.
  TServerController& Make() {
    Controller = std::make_unique<TServerController>(
        TControllerParts{View, Prompter, Dispatcher, Clock, Engine, Probe, Updates, SystemTimer,
                         &ChannelTimer, &RoutineTimer},
        Folders());
    return *Controller;
  }
  // The stored values before start-up ("" leaves a value missing).
  void Stored(const std::string& created, const std::string& version) {
    // Made first so that Save has a folder to write into.
    EnsureFolder(Folders().ConfigFolder);
    TIniFile ini(Folders().ConfigFolder + "Registry.ini");
    if (!created.empty()) ini.WriteString("Settings", "Created", created);
    if (!version.empty()) ini.WriteString("Settings", "v", version);
    ini.Save();
  }
  // Started in the running state.
  TServerController& Running() {
    // The settings go in before Create reads them. The version must be the program's own,
    // character for character, or the start would end in the upgrade state.
    Stored("2026-01-02", std::string(kProductVersion));
    Make().Create();
    return *Controller;
  }
};

// The rows follow the order of the decision: a failed login wins over good stored values, then a
// missing "Created" means initial set-up, and after that the version is compared.
TEST(StartupState, IsDecidedFromTheLoginAndTheStoredValues) {
  const std::string version(kProductVersion);
  struct TCase {
    bool Login;
    std::string Created, Version;
    TStartupState State;
  } cases[] = {
      {false, "2026-01-02", version, TStartupState::LoginFailed},
      {true, "NOT SET", "NOT SET", TStartupState::InitialSetup},
      // "Created" is tested first.
      {true, "NOT SET", version, TStartupState::InitialSetup},
      {true, "2026-01-02", "NOT SET", TStartupState::Upgrade},
      {true, "2026-01-02", "4.1.0.7", TStartupState::Upgrade},
      // The comparison is exact: a version written otherwise is another version.
      {true, "2026-01-02", version + " ", TStartupState::Upgrade},
      {true, "2026-01-02", version, TStartupState::Running},
  };
  // The inputs are streamed so that a failure names its row.
  for (const TCase& c : cases)
    EXPECT_EQ(DecideStartupState(c.Login, c.Created, c.Version, kProductVersion), c.State)
        << c.Login << " " << c.Created << " " << c.Version;
}

// An administrator login stands for a fresh configuration. Create makes the support account and
// carries on as logged in; with no stored values it then stops at the set-up page.
TEST_F(TControllerFixture, AnEmptyDataFolderMakesTheSupportAccountAndShowsOnlyTheSetUpPage) {
  Engine.Login = kLoginAdministrator;
  Make().Create();
  // Comparing the whole list also shows that StartServer was not reached.
  EXPECT_EQ(Engine.Calls, (std::vector<std::string>{"CheckLogin", "CreateSupportAccount"}));
  EXPECT_TRUE(Controller->MainLoginOK());
  EXPECT_EQ(Controller->State(), TStartupState::InitialSetup);
  // Tabs puts the visible pages into one string, so this also rules out every other page.
  EXPECT_EQ(View.Tabs(), "U");
  EXPECT_TRUE(View.InitialGroup);
  EXPECT_EQ(View.SetupLabel, "Initial Database Setup");
  EXPECT_FALSE(Engine.Running);
  EXPECT_FALSE(Controller->StartupDone());
  EXPECT_EQ(View.Caption,
            "Lodgewise Database Server (v" + std::string(kProductVersion) + ") Engine v2.31 Build 12");
}

// "Created" is there, which excludes the initial set-up, and the missing version cannot equal the
// program's, which leaves the upgrade.
TEST_F(TControllerFixture, AStoredVersionOtherThanTheProgramsShowsTheUpgradePage) {
  Stored("2026-01-02", "");
  Make().Create();
  EXPECT_EQ(Controller->State(), TStartupState::Upgrade);
  EXPECT_EQ(View.Tabs(), "U");
  EXPECT_FALSE(View.InitialGroup);
  EXPECT_EQ(View.SetupLabel, "Upgrade Database");
  EXPECT_FALSE(Engine.Running);
}

// The stored values are those of a running installation, so the login alone causes this state.
TEST_F(TControllerFixture, NeitherLoginWorkingHidesEveryPage) {
  Stored("2026-01-02", std::string(kProductVersion));
  Engine.Login = kLoginFailed;
  Make().Create();
  EXPECT_EQ(Controller->State(), TStartupState::LoginFailed);
  EXPECT_EQ(View.Tabs(), "");
  EXPECT_EQ(View.Title, "LWX Error. Please contact support");
  EXPECT_FALSE(Engine.Running);
  EXPECT_FALSE(SystemTimer.On);
  // The timers do nothing before start-up is done.
  Controller->SystemTimerTick();
  // Still empty: the tick wrote neither an up time nor the stopped text.
  EXPECT_EQ(View.UpTime, "");
}

TEST_F(TControllerFixture, TheRunningStateStartsTheServerAndHidesTheSetUpPage) {
  Running();
  EXPECT_EQ(Controller->State(), TStartupState::Running);
  EXPECT_EQ(View.Tabs(), "SC");  // no ini file: no PABX page
  EXPECT_EQ(View.Active, TServerTab::Server);
  EXPECT_TRUE(View.LinkVisible);
  EXPECT_TRUE(Engine.Running);
  // The order matters: the login is checked before the server starts, and the backup store and the
  // end-of-day flag are handled once it is up.
  EXPECT_EQ(Engine.Calls,
            (std::vector<std::string>{"CheckLogin", "StartServer", "CheckBackupStore", "ResetEODFlag"}));
  EXPECT_TRUE(Controller->StartupDone());
  EXPECT_FALSE(Controller->IncludeAllBookings());
  EXPECT_FALSE(View.Start);
  EXPECT_TRUE(View.Stop);
  EXPECT_FALSE(View.Restore);
  EXPECT_TRUE(SystemTimer.On && ChannelTimer.On && RoutineTimer.On);
  // The channel page is disabled while the server runs; the stop enables it again.
  EXPECT_FALSE(View.Enabled[TServerTab::Channel]);
  EXPECT_TRUE(Prompter.Shown.empty());
}

// StartServer is called without Create, so the page is decided by the start itself and needs no
// stored values. The third text shows that Active counts in the PABX section and not in another
// one.
TEST_F(TControllerFixture, ThePABXPageFollowsTheIniFile) {
  EnsureFolder(Folders().DocumentsFolder);
  for (const char* text : {"[PABX]\nActive=1\n", "[PABX]\nActive=0\n", "[Other]\nActive=1\n"}) {
    // The temporary stream truncates the file and closes it at the end of this statement, so the
    // text is on disk before the controller reads it.
    std::ofstream(Folders().DocumentsFolder + "LodgewiseServer.ini") << text;
    Make().StartServer(false);
    EXPECT_EQ(View.Visible[TServerTab::PABX], std::string(text) == "[PABX]\nActive=1\n") << text;
  }
}

// The failure reaches the user as a warning, and Create still returns normally with the Start
// button offered for another try.
TEST_F(TControllerFixture, AFailedStartIsShownAndLeavesTheServerStopped) {
  Stored("2026-01-02", std::string(kProductVersion));
  Engine.FailStart = true;
  Make().Create();
  ASSERT_EQ(Prompter.Shown.size(), 1u);
  // rfind with position 0 is a prefix test; the text after the heading comes from the engine's
  // error.
  EXPECT_EQ(Prompter.Shown[0].rfind("warning: Error starting server:\n\n", 0), 0u) << Prompter.Shown[0];
  EXPECT_NE(Prompter.Shown[0].find("Cannot listen"), std::string::npos);
  EXPECT_FALSE(Engine.Running);
  EXPECT_TRUE(View.Start);
  EXPECT_EQ(View.UpTime, "Server is Stopped!");
  // No backup store is checked after a failed start.
  EXPECT_EQ(std::count(Engine.Calls.begin(), Engine.Calls.end(), "CheckBackupStore"), 0);
}

// The line begins at the largest unit that is not zero and then prints each smaller one, zeros
// included. For example 3725 is 3600 + 2 * 60 + 5, and the last row is 31 days of 86400 seconds,
// counted as a month, plus 7 days. At 0 no unit is printed.
TEST_F(TControllerFixture, TheUpTimeLineFollowsTheServersClock) {
  Running();
  struct TCase {
    int64_t Seconds;
    const char* Text;
  } cases[] = {{0, "Up Time. "},
               {5, "Up Time. 5 Seconds "},
               {61, "Up Time. 1 Minute, 1 Second "},
               {3725, "Up Time. 1 Hour, 2 Minutes, 5 Seconds "},
               {2678400 + 604800, "Up Time. 1 Month, 1  Week, 0 Days, 0 Hours, 0 Minutes, 0 Seconds "}};
  for (const TCase& c : cases) {
    // The fake's Now is the up time in seconds; a tick reads it together with the session count.
    Engine.Now = c.Seconds;
    Engine.Sessions = 3;
    Controller->SystemTimerTick();
    EXPECT_EQ(View.UpTime, c.Text);
    EXPECT_EQ(View.Count, "3");
  }
  // A stopped server leaves the line as the stop left it.
  Controller->StopClick();
  // If the tick still wrote the line, 10000 seconds would read as 2 hours, 46 minutes and 40
  // seconds.
  Engine.Now = 10000;
  Controller->SystemTimerTick();
  EXPECT_EQ(View.UpTime, "Server is Stopped!");
}

TEST_F(TControllerFixture, StopWithTwoSessionsAnsweredNoKeepsEverythingRunning) {
  Running();
  int workerStops = 0;
  Controller->SetStopWorkers([&] { ++workerStops; });
  // Drops the calls of the start-up, so that an empty list later means the declined stop did not
  // touch the engine.
  Engine.Calls.clear();
  Engine.Sessions = 2;
  Prompter.Answer = false;
  Controller->StopClick();
  EXPECT_EQ(Prompter.Shown,
            (std::vector<std::string>{
                "warning yes/no: There are 2 active sessions currently connected and stopping "
                "the server will disconnect these active sessions, are you sure you want to "
                "stop the server ?"}));
  // The question comes before every step of the stop, so a No leaves the engine, the workers, the
  // timers and the buttons as they were.
  EXPECT_TRUE(Engine.Running);
  EXPECT_EQ(workerStops, 0);
  EXPECT_TRUE(Engine.Calls.empty());
  EXPECT_TRUE(SystemTimer.On && ChannelTimer.On && RoutineTimer.On);
  EXPECT_TRUE(View.Stop);
}

TEST_F(TControllerFixture, StopWithoutSessionsAsksNothingAndStopsEverything) {
  Running();
  int workerStops = 0;
  Controller->SetStopWorkers([&] { ++workerStops; });
  Engine.Calls.clear();
  Controller->StopClick();
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_EQ(workerStops, 1);
  // The flag is reset and the sessions are removed while the server is still up; StopServer comes
  // last.
  EXPECT_EQ(Engine.Calls, (std::vector<std::string>{"ResetEODFlag", "RemoveServerSessions", "StopServer"}));
  EXPECT_FALSE(Engine.Running);
  EXPECT_EQ(View.UpTime, "Server is Stopped!");
  // Restore goes with the stopped server: the running state has it off.
  EXPECT_TRUE(View.Start && !View.Stop && View.Restore);
  EXPECT_FALSE(SystemTimer.On || ChannelTimer.On || RoutineTimer.On);
  EXPECT_TRUE(View.Enabled[TServerTab::Channel]);
  // Start starts it again.
  Controller->StartClick();
  EXPECT_TRUE(Engine.Running);
}

// The question depends on the server and its sessions: none when stopped, a plain confirmation
// when running without sessions, and a warning with the count when there are sessions.
TEST_F(TControllerFixture, CloseAsksAsTheServersStateSays) {
  // Stopped: the window closes without a question.
  Make().Create();
  EXPECT_TRUE(Controller->CloseQuery());
  EXPECT_TRUE(Controller->Close());
  EXPECT_TRUE(Prompter.Shown.empty());

  // Replaces the stopped controller by one in the running state, over the same fakes.
  Running();
  Prompter.Answer = false;
  EXPECT_FALSE(Controller->Close());
  EXPECT_EQ(Prompter.Shown.back(), "confirm yes/no: Are you sure you want to close this server program?");
  EXPECT_TRUE(Engine.Running);

  Engine.Sessions = 1;
  EXPECT_FALSE(Controller->Close());
  EXPECT_EQ(Prompter.Shown.back(),
            "warning yes/no: There are 1 active sessions currently connected and closing the server will "
            "disconnect "
            "these active sessions, are you sure you want to close the server ?");
  EXPECT_TRUE(Engine.Running);

  Prompter.Answer = true;
  // Cleared so that the list below holds the calls of this close alone.
  Engine.Calls.clear();
  EXPECT_TRUE(Controller->Close());
  EXPECT_FALSE(Engine.Running);
  // Closing does not reset the end-of-day flag.
  EXPECT_EQ(Engine.Calls, (std::vector<std::string>{"RemoveServerSessions", "StopServer"}));
}

// Four sessions would bring up the warning in StopClick or Close; Shutdown goes past it.
TEST_F(TControllerFixture, ShutdownStopsTheServerWithoutAQuestion) {
  Running();
  Engine.Sessions = 4;
  Controller->Shutdown();
  EXPECT_FALSE(Engine.Running);
  EXPECT_TRUE(Prompter.Shown.empty());
}

TEST_F(TControllerFixture, SessionEventsReachTheListOnTheWindowThreadInOrder) {
  Running();
  TSessionEvent event;
  event.SessionID = 7;
  event.UserName = "Clerk";
  event.ProcessName = "frontdesk";
  event.Address = "127.0.0.1";
  event.Connected = true;
  event.LocalTime = "2026-12-16 10:30:00";
  // Calls the handler that the controller gave the engine. One event is reused with another Kind,
  // so SessionID 7 ties all four events to the same row.
  const auto raise = [&](TSessionEventKind kind) {
    event.Kind = kind;
    Engine.Handler(event);
  };
  raise(TSessionEventKind::Connect);
  raise(TSessionEventKind::Login);
  // Nothing reaches the view until the window thread runs the queue.
  EXPECT_TRUE(View.Rows.empty());
  // Drain returns how many queued calls it ran, here one for each event.
  EXPECT_EQ(Dispatcher.Drain(), 2);
  ASSERT_EQ(View.Rows.size(), 1u);
  // The caption is the user name once the login event has been handled; the address, the process
  // and the time follow as sub-items.
  EXPECT_EQ(View.Rows[0].Caption, "Clerk");
  EXPECT_EQ(View.Rows[0].SubItems,
            (std::vector<std::string>{"127.0.0.1", "frontdesk", "2026-12-16 10:30:00"}));
  // Both events are drained together, so only the final state, no row, is checked here.
  raise(TSessionEventKind::Logout);
  raise(TSessionEventKind::Close);
  Dispatcher.Drain();
  EXPECT_TRUE(View.Rows.empty());
}

TEST_F(TControllerFixture, AnUpdateCheckWithoutAConnectionSaysSoFirst) {
  Running();
  Probe.Online = false;
  // An anchor that is otherwise ignored still brings the message, so the connection is tested
  // before the anchor is looked at.
  Controller->UpdateAnchorClick("#other");
  EXPECT_EQ(Prompter.Shown,
            (std::vector<std::string>{"information: No Internet Connection!\n\nTo check for updates "
                                      "you must be connected to the internet!"}));
  EXPECT_EQ(Updates.Fetches, 0);
}

TEST_F(TControllerFixture, AnUpdateCheckShowsWhatItFinds) {
  Running();
  // Another anchor: nothing.
  Controller->UpdateAnchorClick("#Updates");
  // The anchor is compared with its case: "#Updates" is not "#updates".
  EXPECT_EQ(Updates.Fetches, 0);

  // The offered version equals the program's, so there is nothing to update.
  Updates.Body = "[Update]\nVersion=" + std::string(kProductVersion) + "\nLink=https://example.invalid/get\n";
  Controller->UpdateAnchorClick("#updates");
  EXPECT_EQ(Prompter.Shown.back(), "information: No updates where found.");

  // Info is what the user gets to read: "9.0 (winter)" appears in the texts below, not the bare
  // "9.0" of Version.
  Updates.Body = "[Update]\nVersion=9.0\nInfo=9.0 (winter)\nLink=https://example.invalid/get\n";
  Engine.Sessions = 2;
  Controller->UpdateAnchorClick("#updates");
  EXPECT_EQ(View.LinkHtml,
            "<P align=\"right\"><IMG src=\"idx:2\"> <A href=\"#updates\">New Version found 9.0 "
            "(winter)</A></P>");
  EXPECT_EQ(Prompter.Shown.back(),
            "information: A new version (9.0 (winter)) is available...\n\nBut there are 2 active sessions "
            "currently "
            "connected.\nPlease have users logout before updating!");
  // With sessions connected the link line changes, but the About window stays closed.
  EXPECT_TRUE(View.AboutShown.empty());

  // No client: the About window shows the link; the server keeps running and
  // nothing is downloaded.
  Engine.Sessions = 0;
  // The same click with no session left now goes on to the About window.
  Controller->UpdateAnchorClick("#updates");
  ASSERT_EQ(View.AboutShown.size(), 1u);
  EXPECT_NE(
      View.AboutShown[0].find("<a href=\"https://example.invalid/get\">New Version found 9.0 (winter)</a>"),
      std::string::npos);
  EXPECT_TRUE(Engine.Running);

  // A control file that cannot be read is reported, and nothing changes.
  Updates.Body = "<html>not found</html>";
  Controller->UpdateAnchorClick("#updates");
  EXPECT_NE(Prompter.Shown.back().find("Invalid update control file"), std::string::npos);
}

// Without stored values the start ends at the set-up page, so the server is stopped when Show
// fills in the line. No ini file names a port, which gives the default 12010.
TEST_F(TControllerFixture, TheAddressLineShowsTheConfiguredPortAlsoWhenStopped) {
  Make().Create();
  Controller->Show();
  // The start and the port are checked separately because the address between them depends on the
  // machine.
  EXPECT_EQ(View.AddressLine.rfind("Server IP. ", 0), 0u);
  EXPECT_NE(View.AddressLine.find(". port. 12010"), std::string::npos) << View.AddressLine;
}

TEST_F(TControllerFixture, TheStoredValuesRoundTrip) {
  Make();
  // Read before the folder exists: a missing file gives the default and no error.
  EXPECT_EQ(Controller->GetRegistry("Created", "NOT SET"), "NOT SET");
  EnsureFolder(Folders().ConfigFolder);
  Controller->SetRegistry("Created", "2026-12-16");
  Controller->SetRegistry("v", "4.2.0.0");
  // A second write replaces the value under the same name and leaves "v" alone.
  Controller->SetRegistry("Created", "2026-12-17");
  EXPECT_EQ(Controller->GetRegistry("Created", "NOT SET"), "2026-12-17");
  EXPECT_EQ(Controller->GetRegistry("v", "NOT SET"), "4.2.0.0");
}

}  // namespace
}  // namespace cvn::test
