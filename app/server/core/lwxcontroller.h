#pragma once
// TServerController: the main window's logic, free of any window toolkit. It
// runs the start-up sequence (folders, stored values, the main login with the
// support account's bootstrap, one of the four start-up states), starts and
// stops the engine through its host, keeps the session list and the up-time
// line, asks the questions of Stop and Close, and drives the About window and
// the update check. It talks to the window through TServerView and TPrompter
// and is called on the window thread, except SessionEvent (any thread).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxfolders.h"
#include "app/server/core/lwxports.h"
#include "app/server/core/lwxrestore.h"
#include "app/server/core/lwxsessionlist.h"
#include "app/server/core/lwxsetup.h"

namespace cvn {

enum class TStartupState { None, LoginFailed, InitialSetup, Upgrade, Running };

// The state window creation ends in, from whether the main login worked and
// the stored values "Created" and "v" ("NOT SET" when missing); the texts
// compare exactly.
TStartupState DecideStartupState(bool mainLoginOK, const std::string& created, const std::string& version,
                                 std::string_view productVersion);

// The exact texts of the window's questions and messages.
std::string StopQuestionText(int32_t sessionCount);
std::string CloseQuestionText(int32_t sessionCount);
inline constexpr std::string_view kCloseConfirmText = "Are you sure you want to close this server program?";
inline constexpr std::string_view kServerStoppedText = "Server is Stopped!";
inline constexpr std::string_view kLoginFailedTitle = "LWX Error. Please contact support";
// "Up Time. " and the duration's text, for that many seconds.
std::string UpTimeText(int64_t seconds);

// The machine's first non-loopback IPv4 address, else "127.0.0.1".
std::string LocalIPAddress();

// The system's local clock.
class TSystemAppClock : public TAppClock {
 public:
  std::string LocalNowText() const override;
};

// What the controller drives; every reference is borrowed and outlives it.
struct TControllerParts {
  TServerView& View;
  TPrompter& Prompter;
  TDispatcher& Dispatcher;
  TAppClock& Clock;
  TEngineHost& Engine;
  TConnectivityProbe& Probe;
  TUpdateSource& Updates;
  // The window's timers: the system timer (1000 ms) refreshes the up-time;
  // the channel and routine timers start workers of their own, when there are
  // any (null: none yet).
  TAppTimer& SystemTimer;
  TAppTimer* ChannelTimer = nullptr;
  TAppTimer* RoutineTimer = nullptr;
  // The set-up page and the backup restore: the page, the main session's
  // database work and the file dialog (null: neither is offered).
  TSetupView* Setup = nullptr;
  TDatabaseWork* Database = nullptr;
  TFileChooser* Files = nullptr;
};

class TServerController {
 public:
  TServerController(TControllerParts parts, TKnownFolders folders);
  // Stops the server as Shutdown does, then lets go of its session events:
  // none is raised after the server stopped, so none reaches a gone window.
  ~TServerController();
  TServerController(const TServerController&) = delete;
  TServerController& operator=(const TServerController&) = delete;

  // Window creation, to the end of one of the four states. An error of a
  // step skips the rest and is shown in the error box; the window opens in
  // the state reached.
  void Create();
  // The window is shown: the address line.
  void Show();

  // The pages of a running server; with start, the engine started too.
  void StartServer(bool start);
  void StartClick();
  void StopClick();
  // The close query (stops the workers; always allows) and the close: true
  // when the window may close.
  bool CloseQuery();
  bool Close();
  // The process is asked to end (SIGTERM): the workers and the engine stop
  // without a question.
  void Shutdown();
  void SystemTimerTick();
  void UpdateVariableSystemInfo();
  // The link of the server page was clicked.
  void UpdateAnchorClick(const std::string& anchor);
  void AboutClick();

  // A server session event, from the server's threads: queued to the window
  // thread, where it changes the session list.
  void SessionEvent(const TSessionEvent& event);

  // The stored values, in the data folder's "Registry.ini", section
  // "Settings"; each call reads or writes the file.
  std::string GetRegistry(const std::string& name, const std::string& defaultValue) const;
  void SetRegistry(const std::string& name, const std::string& value);

  // Work of later parts of the program that the start-up and the stop call
  // (the PABX, channel and last-booking settings; stopping the workers).
  void SetInitialFunctions(std::function<void()> value) { FInitialFunctions = std::move(value); }
  void SetStopWorkers(std::function<void()> value) { FStopWorkers = std::move(value); }
  void RunInitialFunctions(bool includeAll);

  // The set-up button: the initial set-up or the upgrade, then the server
  // started. A failure is shown, and the button and the company details are
  // enabled again so that the operator can try again.
  void SetupClick();
  // The key and constraint repair run of the upgrade (null: the program's
  // own, over the hotel database).
  void SetRepair(std::function<void(TDatabaseWork& work, TSetupProgress& progress)> value) {
    FRepair = std::move(value);
  }
  // The Restore button: a backup file chosen, confirmed and restored over
  // the hotel database with its users.
  void RestoreClick();
  // Test seam: called before each step of set-up and restore with its name.
  void SetBeforeStep(std::function<void(std::string_view step)> value) { FBeforeStep = std::move(value); }

  TStartupState State() const noexcept { return FState; }
  bool MainLoginOK() const noexcept { return FMainLoginOK; }
  bool StartupDone() const noexcept { return FStartupDone; }
  bool IncludeAllBookings() const noexcept { return FIncludeAllBookings; }
  const TKnownFolders& Folders() const noexcept { return FFolders; }
  const TSessionListModel& Sessions() const noexcept { return FSessions; }
  std::string WindowCaption() const;

 private:
  // Active := true / false with the engine's start and stop events.
  void SetEngineActive(bool value);
  void AfterStart();
  void BeforeStop();
  void AfterStop();
  void ResetEODFlag();
  bool CheckBackupStore();
  void StopWorkers();
  void SetTimers(bool enabled);

  TControllerParts FParts;
  TKnownFolders FFolders;
  TSessionListModel FSessions;
  TStartupState FState = TStartupState::None;
  bool FMainLoginOK = false;
  bool FStartupDone = false;
  bool FIncludeAllBookings = false;
  std::string FNewVersionInfo;
  std::string FNewVersionLink;
  std::function<void()> FInitialFunctions;
  std::function<void()> FStopWorkers;
  std::function<void(TDatabaseWork& work, TSetupProgress& progress)> FRepair;
  std::function<void(std::string_view step)> FBeforeStep;
};

}  // namespace cvn
