#pragma once
// Fakes of the core's interfaces for the tests of the window's logic: a view
// that records what it shows, a prompter with scripted answers, a dispatcher
// whose queue the test drains, timers, a fixed clock, an engine host whose
// state the test sets, and an update source and probe with canned answers.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxports.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn::test {

struct TFakeView : TServerView {
  std::string Caption, Title = "lodgewise database server", SetupLabel, LinkHtml, AddressLine, UpTime,
                       Count = "0";
  std::map<TServerTab, bool> Visible{{TServerTab::Server, true},
                                     {TServerTab::PABX, true},
                                     {TServerTab::Channel, true},
                                     {TServerTab::Setup, true}};
  std::map<TServerTab, bool> Enabled;
  TServerTab Active = TServerTab::Server;
  bool InitialGroup = true, LinkVisible = false;
  bool Start = true, Stop = false, Restore = true;
  std::vector<TSessionRow> Rows;
  std::vector<std::string> AboutShown;

  void SetCaption(const std::string& text) override { Caption = text; }
  void SetTitle(const std::string& text) override { Title = text; }
  void SetTabVisible(TServerTab tab, bool visible) override { Visible[tab] = visible; }
  void SetActiveTab(TServerTab tab) override { Active = tab; }
  void SetTabEnabled(TServerTab tab, bool enabled) override { Enabled[tab] = enabled; }
  void SetSetupLabel(const std::string& text) override { SetupLabel = text; }
  void SetInitialGroupVisible(bool visible) override { InitialGroup = visible; }
  void SetUpdateLinkVisible(bool visible) override { LinkVisible = visible; }
  void SetUpdateLinkHtml(const std::string& html) override { LinkHtml = html; }
  void SetAddressLine(const std::string& text) override { AddressLine = text; }
  void SetButtons(bool start, bool stop, bool restore) override {
    Start = start;
    Stop = stop;
    Restore = restore;
  }
  void SetUpTimeText(const std::string& text) override { UpTime = text; }
  void SetConnectedCountText(const std::string& text) override { Count = text; }
  // Each state of the list the view was shown, rows as "caption|sub-items|image".
  std::vector<std::string> History;
  void SessionsChanged(const TSessionListModel& model) override {
    Rows = model.Rows();
    std::string state;
    for (const TSessionRow& row : Rows) {
      state += state.empty() ? "" : "; ";
      state += row.Caption;
      for (const std::string& item : row.SubItems) state += "|" + item;
      state += "|" + std::to_string(row.ImageIndex);
    }
    History.push_back(state);
  }
  void ShowAbout(const std::string& caption, const std::string& html) override {
    AboutShown.push_back(caption + "|" + html);
  }
  // The visible tabs in order, as their letters S, P, C, U.
  std::string Tabs() const {
    std::string tabs;
    for (auto [tab, letter] : {std::pair{TServerTab::Server, 'S'}, std::pair{TServerTab::PABX, 'P'},
                               std::pair{TServerTab::Channel, 'C'}, std::pair{TServerTab::Setup, 'U'}})
      if (Visible.at(tab)) tabs += letter;
    return tabs;
  }
};

// Every box shown, as "kind: text"; Yes/No boxes answer Answer.
struct TFakePrompter : TPrompter {
  std::vector<std::string> Shown;
  bool Answer = true;
  void Warning(const std::string& text) override { Shown.push_back("warning: " + text); }
  void Information(const std::string& text) override { Shown.push_back("information: " + text); }
  void Error(const std::string& text) override { Shown.push_back("error: " + text); }
  bool WarningYesNo(const std::string& text) override {
    Shown.push_back("warning yes/no: " + text);
    return Answer;
  }
  bool ConfirmYesNo(const std::string& text) override {
    Shown.push_back("confirm yes/no: " + text);
    return Answer;
  }
};

// Work posted from any thread waits until the test drains it on its own.
struct TFakeDispatcher : TDispatcher {
  std::mutex Lock;
  std::deque<std::function<void()>> Queue;
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> guard(Lock);
    Queue.push_back(std::move(work));
  }
  // Runs what is queued; answers how many.
  int Drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> guard(Lock);
      work.swap(Queue);
    }
    for (auto& item : work) item();
    return static_cast<int>(work.size());
  }
};

struct TFakeTimer : TAppTimer {
  bool On = false;
  void SetEnabled(bool value) override { On = value; }
  bool Enabled() const override { return On; }
};

struct TFakeClock : TAppClock {
  std::string Now = "2026-12-16 10:30:00";
  std::string LocalNowText() const override { return Now; }
};

// An engine host whose state is the test's: the login result, whether it
// runs, its up-time (a fake clock of seconds) and sessions; every call is
// logged by name.
struct TFakeEngineHost : TEngineHost {
  int Login = kLoginSupport;
  bool Running = false;
  bool FailStart = false;
  int64_t StartedAt = 0;
  int64_t Now = 0;
  int32_t Sessions = 0;
  std::vector<std::string> Calls;
  TSessionEventHandler Handler;

  int CheckLogin() override {
    Calls.push_back("CheckLogin");
    return Login;
  }
  void CreateSupportAccount() override {
    Calls.push_back("CreateSupportAccount");
    Login = kLoginSupport;
  }
  bool Active() override { return Running; }
  void StartServer() override {
    Calls.push_back("StartServer");
    if (FailStart) throw ECVNException(1100, u"Cannot listen");
    Running = true;
    StartedAt = Now;
  }
  void StopServer() override {
    Calls.push_back("StopServer");
    Running = false;
    Sessions = 0;
  }
  int64_t UpTime() override { return Running ? Now - StartedAt : -1; }
  int32_t ConnectedSessionCount() override { return Running ? Sessions : 0; }
  void RemoveServerSessions() override { Calls.push_back("RemoveServerSessions"); }
  void ResetEODFlag() override { Calls.push_back("ResetEODFlag"); }
  void CheckBackupStore(const std::string&) override { Calls.push_back("CheckBackupStore"); }
  int32_t ServerPort() override { return 12010; }
  void SetSessionEventHandler(TSessionEventHandler handler) override { Handler = std::move(handler); }
};

struct TFakeProbe : TConnectivityProbe {
  bool Online = true;
  bool Connected() override { return Online; }
};

struct TFakeUpdates : TUpdateSource {
  std::string Body;
  int Fetches = 0;
  std::string Fetch() override {
    ++Fetches;
    return Body;
  }
};

}  // namespace cvn::test
