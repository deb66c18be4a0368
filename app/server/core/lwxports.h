#pragma once
// The small interfaces through which the server's core reaches what lives
// outside it: the window (view), the message boxes (prompter), the window
// thread's queue, the timers, the clock, the Internet probe and the update
// source. The window toolkit implements them; tests implement them with fakes,
// so the core's logic runs without a window. Texts cross them as UTF-8.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/server/core/lwxsessionlist.h"

namespace cvn {

// The four pages of the main window.
enum class TServerTab { Server = 0, PABX = 1, Channel = 2, Setup = 3 };

// What the core changes on the main window. Called on the window thread only.
class TServerView {
 public:
  virtual ~TServerView() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetTitle(const std::string& text) = 0;
  virtual void SetTabVisible(TServerTab tab, bool visible) = 0;
  virtual void SetActiveTab(TServerTab tab) = 0;
  virtual void SetTabEnabled(TServerTab tab, bool enabled) = 0;
  virtual void SetSetupLabel(const std::string& text) = 0;
  virtual void SetInitialGroupVisible(bool visible) = 0;
  virtual void SetUpdateLinkVisible(bool visible) = 0;
  virtual void SetUpdateLinkHtml(const std::string& html) = 0;
  virtual void SetAddressLine(const std::string& text) = 0;
  virtual void SetButtons(bool startEnabled, bool stopEnabled, bool restoreEnabled) = 0;
  virtual void SetUpTimeText(const std::string& text) = 0;
  virtual void SetConnectedCountText(const std::string& text) = 0;
  // The session list changed: the view shows the model's rows again.
  virtual void SessionsChanged(const TSessionListModel& model) = 0;
  // Shows the About window modally with that caption and HTML text.
  virtual void ShowAbout(const std::string& caption, const std::string& html) = 0;
};

// The window's message boxes, each modal with the buttons named.
class TPrompter {
 public:
  virtual ~TPrompter() = default;
  // Warning box, OK.
  virtual void Warning(const std::string& text) = 0;
  // Information box, OK.
  virtual void Information(const std::string& text) = 0;
  // Error box of an error no handler caught, OK.
  virtual void Error(const std::string& text) = 0;
  // Warning box, Yes and No: true for Yes.
  virtual bool WarningYesNo(const std::string& text) = 0;
  // Confirmation box, Yes and No: true for Yes.
  virtual bool ConfirmYesNo(const std::string& text) = 0;
};

// The window's file dialog: the chosen file, or nothing when cancelled.
class TFileChooser {
 public:
  virtual ~TFileChooser() = default;
  virtual std::optional<std::string> ChooseFile(const std::string& title, const std::string& filter) = 0;
};

// Hands work to the window thread. Post may be called from any thread; the
// work runs later on the window thread, in the order posted.
class TDispatcher {
 public:
  virtual ~TDispatcher() = default;
  virtual void Post(std::function<void()> work) = 0;
};

// A repeating timer on the window thread.
class TAppTimer {
 public:
  virtual ~TAppTimer() = default;
  virtual void SetEnabled(bool value) = 0;
  virtual bool Enabled() const = 0;
};

// The local wall clock.
class TAppClock {
 public:
  virtual ~TAppClock() = default;
  // The local date and time as "yyyy-mm-dd hh:mm:ss".
  virtual std::string LocalNowText() const = 0;
};

// Whether an Internet connection exists (asked before an update check).
class TConnectivityProbe {
 public:
  virtual ~TConnectivityProbe() = default;
  virtual bool Connected() = 0;
};

// Reads the update control file; raises ECVNException when it cannot.
class TUpdateSource {
 public:
  virtual ~TUpdateSource() = default;
  virtual std::string Fetch() = 0;
};

}  // namespace cvn
