/*
 * Carries the server window from creation to exit by turning clicks, timer ticks and session
 * events into calls on the borrowed parts in FParts. Create logs in, picks a TStartupState from
 * the stored values "Created" and "v", and then either starts the server or leaves the set-up tab
 * for SetupClick, which ends in the same running state. Engine starts and stops go through
 * SetEngineActive, so buttons, timers and the channel tab follow the engine. Handlers on the
 * window thread mostly catch exceptions and show them through the prompter. Session events arrive
 * on other threads and are posted to the window thread before they touch FSessions.
 */
#include "app/server/core/lwxcontroller.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <ctime>
#include <exception>
#include <filesystem>

#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxrepair.h"
#include "app/server/core/lwxversion.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {
namespace {

// Serves both as the default for a missing value and as the text DecideStartupState compares with,
// so the two uses must stay the same string.
constexpr const char* kNotSet = "NOT SET";

std::string ErrorText(const std::exception& error) { return error.what(); }

}  // namespace

// The order of the tests matters. With a good login and both values missing, created is "NOT SET"
// and the answer is InitialSetup, although the version differs too. Versions are compared for
// equality only, so a stored version newer than the program's also gives Upgrade.
TStartupState DecideStartupState(bool mainLoginOK, const std::string& created, const std::string& version,
                                 std::string_view productVersion) {
  if (!mainLoginOK) return TStartupState::LoginFailed;
  if (created == kNotSet) return TStartupState::InitialSetup;
  if (version != productVersion) return TStartupState::Upgrade;
  return TStartupState::Running;
}

std::string StopQuestionText(int32_t sessionCount) {
  return "There are " + std::to_string(sessionCount) +
         " active sessions currently connected and stopping the server will disconnect these active "
         "sessions, "
         "are you sure you want to stop the server ?";
}

std::string CloseQuestionText(int32_t sessionCount) {
  return "There are " + std::to_string(sessionCount) +
         " active sessions currently connected and closing the server will disconnect these active sessions, "
         "are you sure you want to close the server ?";
}

std::string UpTimeText(int64_t seconds) { return "Up Time. " + Utf16ToUtf8(FormatDuration(seconds)); }

std::string LocalIPAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string address = "127.0.0.1";
  // Takes the first match in the order the system lists the interfaces, so on a machine with
  // several networks the address shown depends on that order.
  for (ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    const in_addr ip = reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr;
    if ((ntohl(ip.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &ip, text, sizeof text) != nullptr) {
      address = text;
      break;
    }
  }
  // The loop leaves by break, not return, so that the list is freed on this one path.
  freeifaddrs(list);
  return address;
}

std::string TSystemAppClock::LocalNowText() const {
  const time_t now = time(nullptr);
  tm local{};
  // localtime_r fills the caller's own struct. The engine host also takes the time on the server's
  // threads, where the shared buffer of localtime could be overwritten by another call.
  localtime_r(&now, &local);
  char text[32] = {};
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TServerController::TServerController(TControllerParts parts, TKnownFolders folders)
    : FParts(parts), FFolders(std::move(folders)) {
  // The handler holds a bare this, so the destructor has to clear it before the controller is
  // gone.
  FParts.Engine.SetSessionEventHandler([this](const TSessionEvent& event) { SessionEvent(event); });
}

TServerController::~TServerController() {
  Shutdown();
  FParts.Engine.SetSessionEventHandler(nullptr);
}

std::string TServerController::WindowCaption() const {
  return std::string(kProductName) + " (v" + std::string(kProductVersion) + ") Engine v" +
         std::string(kEngineVersionText);
}

std::string TServerController::GetRegistry(const std::string& name, const std::string& defaultValue) const {
  // The folder and the file name are joined as they are, so ConfigFolder must end with a
  // separator.
  return TIniFile(FFolders.ConfigFolder + "Registry.ini").ReadString("Settings", name, defaultValue);
}

void TServerController::SetRegistry(const std::string& name, const std::string& value) {
  TIniFile ini(FFolders.ConfigFolder + "Registry.ini");
  ini.WriteString("Settings", name, value);
  ini.Save();
}

void TServerController::Create() {
  TServerView& view = FParts.View;
  try {
    view.SetCaption(WindowCaption());
    // Until this turns true, SystemTimerTick does nothing, so no tick refreshes the window in the
    // middle of start-up.
    FStartupDone = false;
    // The folders come first because the login opens a configuration in ConfigFolder and the
    // stored values are read from there.
    EnsureFolder(FFolders.ConfigFolder);
    EnsureFolder(FFolders.DocumentsFolder);
    switch (FParts.Engine.CheckLogin()) {
      case kLoginSupport:
        FMainLoginOK = true;
        break;
      case kLoginAdministrator:
        // Only the administrator could log in, so the support account is made now. The engine
        // host's later main sessions all log in as support.
        FParts.Engine.CreateSupportAccount();
        FMainLoginOK = true;
        break;
      default:
        FMainLoginOK = false;
        break;
    }
    // After a failed login the stored values are not read. The placeholders passed instead have no
    // effect, as DecideStartupState tests the login first.
    FState = DecideStartupState(FMainLoginOK, FMainLoginOK ? GetRegistry("Created", kNotSet) : kNotSet,
                                FMainLoginOK ? GetRegistry("v", kNotSet) : kNotSet, kProductVersion);
    switch (FState) {
      // Both states leave the server stopped and show only the set-up tab; SetupClick goes on from
      // here and reads FState to tell them apart.
      case TStartupState::InitialSetup:
      case TStartupState::Upgrade:
        view.SetTabVisible(TServerTab::Server, false);
        view.SetTabVisible(TServerTab::PABX, false);
        view.SetTabVisible(TServerTab::Channel, false);
        view.SetTabVisible(TServerTab::Setup, true);
        view.SetActiveTab(TServerTab::Setup);
        view.SetInitialGroupVisible(FState == TStartupState::InitialSetup);
        view.SetSetupLabel(FState == TStartupState::InitialSetup ? "Initial Database Setup"
                                                                 : "Upgrade Database");
        break;
      case TStartupState::Running:
        view.SetTabVisible(TServerTab::Setup, false);
        // StartServer shows its own errors and does not rethrow them, so start-up is also marked
        // done when the engine failed to start. The operator can then use StartClick.
        StartServer(true);
        RunInitialFunctions(false);
        FStartupDone = true;
        break;
      default:
        view.SetTabVisible(TServerTab::Server, false);
        view.SetTabVisible(TServerTab::PABX, false);
        view.SetTabVisible(TServerTab::Channel, false);
        view.SetTabVisible(TServerTab::Setup, false);
        view.SetTitle(std::string(kLoginFailedTitle));
        break;
    }
  } catch (const std::exception& error) {
    FParts.Prompter.Error(ErrorText(error));
  }
}

void TServerController::Show() {
  FParts.View.SetAddressLine("Server IP. " + LocalIPAddress() + ". port. " +
                             std::to_string(FParts.Engine.ServerPort()));
}

void TServerController::RunInitialFunctions(bool includeAll) {
  if (FParts.Engine.Active()) {
    ResetEODFlag();
    if (FInitialFunctions) FInitialFunctions();
  }
  // Stored even when the engine is stopped and the work above is skipped. RestoreClick passes
  // true; Create and SetupClick pass false.
  FIncludeAllBookings = includeAll;
}

void TServerController::StartServer(bool start) {
  TServerView& view = FParts.View;
  try {
    // The tabs are made visible before the engine starts, so after a failed start the operator
    // still has the server page.
    view.SetTabVisible(TServerTab::Server, true);
    const bool pabx =
        TIniFile(FFolders.DocumentsFolder + "LodgewiseServer.ini").ReadBool("PABX", "Active", false);
    view.SetTabVisible(TServerTab::PABX, pabx);
    view.SetTabVisible(TServerTab::Channel, true);
    view.SetUpdateLinkVisible(true);
    if (start) {
      view.SetActiveTab(TServerTab::Server);
      SetEngineActive(true);
      // Needs a started engine only by order: an exception from the start skips it. Its result is
      // ignored, because a missing backup store is worth a warning but does not stop the server.
      CheckBackupStore();
    }
  } catch (const std::exception& error) {
    FParts.Prompter.Warning("Error starting server:\n\n" + ErrorText(error));
  }
}

void TServerController::SetEngineActive(bool value) {
  TEngineHost& engine = FParts.Engine;
  // Makes repeated calls harmless: a Shutdown after a successful Close finds the engine inactive
  // and returns here without touching the window.
  if (value == engine.Active()) return;
  if (value) {
    try {
      engine.StartServer();
    } catch (...) {
      // A failed start leaves the engine stopped, and the window says so.
      AfterStop();
      throw;
    }
    AfterStart();
    return;
  }
  // BeforeStop needs the server still running, as it removes its sessions. AfterStop comes last,
  // so the window reports a stopped server only when StopServer has returned without an exception.
  BeforeStop();
  engine.StopServer();
  AfterStop();
}

void TServerController::SetTimers(bool enabled) {
  FParts.SystemTimer.SetEnabled(enabled);
  // The channel and routine timers are optional and may be null; the system timer is a reference
  // and always there.
  if (FParts.ChannelTimer != nullptr) FParts.ChannelTimer->SetEnabled(enabled);
  if (FParts.RoutineTimer != nullptr) FParts.RoutineTimer->SetEnabled(enabled);
}

void TServerController::AfterStart() {
  FParts.View.SetButtons(false, true, false);
  SetTimers(true);
  // The channel tab is locked while the server runs, and AfterStop unlocks it.
  FParts.View.SetTabEnabled(TServerTab::Channel, false);
}

void TServerController::AfterStop() {
  FParts.View.SetButtons(true, false, true);
  SetTimers(false);
  FParts.View.SetUpTimeText(std::string(kServerStoppedText));
  FParts.View.SetTabEnabled(TServerTab::Channel, true);
}

void TServerController::BeforeStop() {
  try {
    FParts.Engine.RemoveServerSessions();
  } catch (const std::exception& error) {
    // The error is shown and not passed on, so sessions that could not be removed do not keep the
    // engine from being stopped.
    FParts.Prompter.Warning("Error stopping Engine\n\n" + ErrorText(error));
  }
}

void TServerController::ResetEODFlag() {
  try {
    FParts.Engine.ResetEODFlag();
  } catch (const std::exception& error) {
    // Not rethrown, so the initial functions after a start and the engine stop in StopClick go
    // ahead without the reset.
    FParts.Prompter.Warning("Error resetting EOD flag:\n\n" + ErrorText(error));
  }
}

bool TServerController::CheckBackupStore() {
  try {
    FParts.Engine.CheckBackupStore(FFolders.DocumentsFolder + "serverstore");
    return true;
  } catch (const std::exception& error) {
    FParts.Prompter.Warning(ErrorText(error));
    return false;
  }
}

void TServerController::StopWorkers() {
  if (FStopWorkers) FStopWorkers();
}

void TServerController::StartClick() {
  try {
    SetEngineActive(true);
  } catch (const std::exception& error) {
    FParts.Prompter.Error(ErrorText(error));
  }
}

void TServerController::StopClick() {
  try {
    const int32_t count = FParts.Engine.ConnectedSessionCount();
    // Asked before anything is changed, so that No leaves the workers and the server running. With
    // no sessions connected there is no question.
    if (count > 0 && !FParts.Prompter.WarningYesNo(StopQuestionText(count))) return;
    StopWorkers();
    // Done while the server is still up, after the workers have stopped.
    ResetEODFlag();
    SetEngineActive(false);
  } catch (const std::exception& error) {
    FParts.Prompter.Error(ErrorText(error));
  }
}

bool TServerController::CloseQuery() {
  StopWorkers();
  return true;
}

bool TServerController::Close() {
  try {
    // With the server stopped nobody can be disconnected, so the window closes without a question.
    if (!FParts.Engine.Active()) return true;
    const int32_t count = FParts.Engine.ConnectedSessionCount();
    const bool yes = count == 0 ? FParts.Prompter.ConfirmYesNo(std::string(kCloseConfirmText))
                                : FParts.Prompter.WarningYesNo(CloseQuestionText(count));
    if (!yes) return false;
    SetEngineActive(false);
    return true;
  } catch (const std::exception& error) {
    FParts.Prompter.Error(ErrorText(error));
    // An error while counting or stopping keeps the window open, so the operator sees it and can
    // try again.
    return false;
  }
}

void TServerController::Shutdown() {
  // The destructor calls Shutdown as well, so the FStopWorkers callback can run more than once and
  // must allow for it.
  StopWorkers();
  try {
    SetEngineActive(false);
  } catch (...) {
    // The process ends in any case; the engine's destructor stops the rest.
  }
}

void TServerController::SystemTimerTick() {
  if (FStartupDone) UpdateVariableSystemInfo();
}

void TServerController::UpdateVariableSystemInfo() {
  // The up-time is -1 when no server runs. Returning here keeps the "Server is Stopped!" text that
  // AfterStop wrote.
  if (FParts.Engine.UpTime() < 0) return;
  FParts.View.SetConnectedCountText(std::to_string(FParts.Engine.ConnectedSessionCount()));
  FParts.View.SetUpTimeText(UpTimeText(FParts.Engine.UpTime()));
}

void TServerController::SessionEvent(const TSessionEvent& event) {
  // The event is captured by value because the caller's object may be gone when the window thread
  // runs this. FSessions is changed only there and so needs no lock. The view is told only when
  // Apply returns true.
  FParts.Dispatcher.Post([this, event] {
    if (FSessions.Apply(event)) FParts.View.SessionsChanged(FSessions);
  });
}

void TServerController::UpdateAnchorClick(const std::string& anchor) {
  if (!FParts.Probe.Connected()) {
    FParts.Prompter.Information(
        "No Internet Connection!\n\nTo check for updates you must be connected to the internet!");
    return;
  }
  if (anchor != "#updates") return;
  std::optional<TUpdateInfo> newer;
  try {
    // The comparison stands inside the try together with the fetch, so an error from either ends
    // as a warning. An empty result means there is nothing newer.
    newer = NewerVersion(FParts.Updates.Fetch(), kProductVersion);
  } catch (const std::exception& error) {
    FParts.Prompter.Warning(ErrorText(error));
    return;
  }
  if (!newer) {
    FParts.Prompter.Information("No updates where found.");
    return;
  }
  // Kept in fields because AboutClick reads them, now or on a later click. They are stored before
  // the session check, so About shows the new version even when users are still connected.
  FNewVersionInfo = newer->Info;
  FNewVersionLink = newer->Link;
  FParts.View.SetUpdateLinkHtml(NewVersionLinkHtml(newer->Info));
  if (FParts.Engine.Active()) {
    const int32_t count = FParts.Engine.ConnectedSessionCount();
    if (count > 0) {
      FParts.Prompter.Information(
          "A new version (" + newer->Info + ") is available...\n\nBut there are " + std::to_string(count) +
          " active sessions currently connected.\nPlease have users logout before updating!");
      return;
    }
  }
  // The program installs nothing itself: the About window shows where the
  // new version is, and the system's package manager installs it.
  AboutClick();
}

void TServerController::AboutClick() {
  FParts.View.ShowAbout(AboutCaption(), AboutHtml(OperatingSystemName(), FNewVersionInfo, FNewVersionLink));
}

void TServerController::SetupClick() {
  if (FParts.Setup == nullptr || FParts.Database == nullptr) return;
  // After a success FState is Running, so another click returns here and set-up cannot run twice.
  if (FState != TStartupState::InitialSetup && FState != TStartupState::Upgrade) return;
  TSetupView& page = *FParts.Setup;
  const bool initial = FState == TStartupState::InitialSetup;
  // Disabled for the length of the run; only the failure path below enables it again.
  page.SetSetupEnabled(false, false);
  TDatabaseSetup setup(
      {*FParts.Database, page, FFolders.ConfigFolder, PresetStoreFolder(FFolders), FBeforeStep});
  if (FRepair) {
    setup.SetRepair(FRepair);
  } else {
    // The key and constraint repair over the hotel database, its progress
    // and report lines on the set-up page.
    setup.SetRepair([this](TDatabaseWork& work, TSetupProgress& progress) {
      TKeyRepairOptions options;
      options.Post = ReadReportPostSettings(FFolders.DocumentsFolder + "LodgewiseServer.ini");
      // These callbacks refer to the progress object of this run, so the options must not be kept
      // beyond it.
      options.Progress = [&progress](int percent) { progress.SetProgress(percent); };
      options.Memo = [&progress](const std::string& line) { progress.AddLogLine(line); };
      options.Warning = [this](const std::string& message) { FParts.Prompter.Warning(message); };
      work.OnDatabase(kHotelDatabaseName,
                      [&](TCVNDatabaseManager& database) { RunKeyRepair(database, FParts.Clock, options); });
    });
  }
  try {
    if (initial) {
      const TSetupDates dates = SetupDatesFor(FParts.Clock.LocalNowText());
      setup.CheckInstall(dates, page.CompanyDetails());
      // Written only after the database work succeeded. If "Created" is stored but "v" is not, the
      // next start finds a created database with version "NOT SET" and chooses Upgrade, not a
      // second initial set-up.
      SetRegistry("Created", dates.Today);
    } else {
      setup.Upgrade(GetRegistry("v", kNotSet));
    }
    // From now on DecideStartupState finds equal versions and answers Running, until a program
    // with another version starts.
    SetRegistry("v", std::string(kProductVersion));
  } catch (const std::exception& error) {
    // The database is as it was; the operator may try again.
    if (initial)
      FParts.Prompter.Warning("Error database setup:\n\n" + ErrorText(error));
    else
      FParts.Prompter.Error(ErrorText(error));
    // The second flag follows initial, as the company details are used only by the initial set-up.
    page.SetSetupEnabled(true, initial);
    return;
  }
  FParts.View.SetTabVisible(TServerTab::Setup, false);
  // From here on the steps match the Running branch of Create.
  FState = TStartupState::Running;
  StartServer(true);
  RunInitialFunctions(false);
  FStartupDone = true;
}

void TServerController::RestoreClick() {
  if (FParts.Setup == nullptr || FParts.Database == nullptr || FParts.Files == nullptr) return;
  // Restoring needs the server stopped: no client may be connected.
  if (FParts.Engine.Active()) return;
  const std::optional<std::string> file =
      FParts.Files->ChooseFile("Select a Backup to restore", "Lodgewise Backup (*.CVNBkp)|*.CVNBkp");
  std::error_code missing;
  // An empty choice means the dialog was cancelled. The error_code overload answers false for a
  // path that cannot be examined instead of throwing, which matters as no try surrounds this.
  if (!file || !std::filesystem::is_regular_file(*file, missing)) return;
  // The stem drops the folder and the last extension: "/bk/Monday.CVNBkp" is shown as "Monday".
  const std::string name = std::filesystem::path(*file).stem().string();
  if (!FParts.Prompter.ConfirmYesNo("Are you sure you want to restore the backup: \n\n" + name +
                                    " ?\n\nAll current data will be lost. Press Yes to continue!"))
    return;
  // The restore reads and writes the stored version "v" through these two callbacks and so needs
  // to know nothing of Registry.ini.
  TBackupRestore restore({*FParts.Database, std::string(kProductVersion),
                          [this] { return GetRegistry("v", kNotSet); },
                          [this](const std::string& value) { SetRegistry("v", value); }, FBeforeStep});
  TRestoreOutcome outcome;
  try {
    outcome = restore.Restore(*file);
  } catch (const std::exception& error) {
    FParts.Prompter.Warning(ErrorText(error));
    return;
  }
  if (outcome == TRestoreOutcome::NotValid) {
    FParts.Prompter.Warning(name + " is not a valid Lodgewise Backup file");
    return;
  }
  // Runs only after the data was restored. Users that fail are listed in one warning and do not
  // undo the restore.
  const std::vector<std::string> failures = restore.RestoreUsers();
  if (!failures.empty()) {
    std::string text = "RestoreUsers:\n";
    for (const std::string& failure : failures) text += "\n" + failure;
    FParts.Prompter.Warning(text);
  }
  RunInitialFunctions(true);
  if (outcome == TRestoreOutcome::RestoredOtherVersion) {
    FParts.Prompter.Information(
        "Data was successfully Restored but was from a previous version!\n\nThe LWX will now close - "
        "afterward please run the LWX again and it will upgrade your old backup!");
    // The engine was found stopped at the top, so this normally returns at once; it makes sure no
    // server is up when the window closes.
    SetEngineActive(false);
    FParts.Setup->CloseWindow();
    return;
  }
  FParts.Prompter.Information("Data was successfully Restored!");
}

}  // namespace cvn
