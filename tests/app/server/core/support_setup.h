#pragma once
// Helper of the set-up and restore tests: the program's controller over a
// real engine in a temporary data folder, with fake window parts, a set-up
// page that records what it shows, and a file dialog that answers the
// test's file. A second controller made on the same folders is the
// program's next start.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server/core/lwxcontroller.h"
#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxsetup.h"
#include "app/server/database/threadsession.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/app/server/core/support_fakes.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

struct TFakeSetupView : TSetupView {
  std::vector<int32_t> Progress;
  std::vector<std::string> Log;
  bool ButtonEnabled = true;
  bool DetailsEnabled = true;
  int Closed = 0;
  TCompanyDetails Company;
  void SetProgress(int32_t percent) override { Progress.push_back(percent); }
  void AddLogLine(const std::string& text) override { Log.push_back(text); }
  void SetSetupEnabled(bool button, bool details) override {
    ButtonEnabled = button;
    DetailsEnabled = details;
  }
  TCompanyDetails CompanyDetails() override { return Company; }
  void CloseWindow() override { ++Closed; }
};

struct TFakeFiles : TFileChooser {
  std::optional<std::string> File;
  std::optional<std::string> ChooseFile(const std::string&, const std::string&) override { return File; }
};

// One start of the program: the engine host, the window's fakes and the
// controller, on the fixture's folders.
struct TProgramStart {
  TFakeView View;
  TFakePrompter Prompter;
  TFakeDispatcher Dispatcher;
  TFakeClock Clock;
  TFakeProbe Probe;
  TFakeUpdates Updates;
  TFakeTimer SystemTimer;
  TFakeSetupView Setup;
  TFakeFiles Files;
  std::unique_ptr<TServerEngineHost> Host;
  std::unique_ptr<TMainSessionWork> Work;
  std::unique_ptr<TServerController> Controller;

  TProgramStart(const TKnownFolders& folders, const std::string& now) {
    Clock.Now = now;
    Host = std::make_unique<TServerEngineHost>(folders, Clock);
    // The system chooses the port: tests never meet another server's.
    Host->Engine().SetServerPort(0);
    Work = std::make_unique<TMainSessionWork>(*Host);
    TControllerParts parts{View, Prompter, Dispatcher, Clock, *Host, Probe, Updates, SystemTimer};
    parts.Setup = &Setup;
    parts.Database = Work.get();
    parts.Files = &Files;
    Controller = std::make_unique<TServerController>(parts, folders);
    Controller->Create();
  }
  ~TProgramStart() {
    Controller.reset();
    Work.reset();
    Host.reset();
  }
  // The first column of every row of the statement, in the hotel database
  // (or the configuration when the name is empty).
  std::vector<std::string> Column(std::u16string_view sql,
                                  std::u16string_view database = kHotelDatabaseName) {
    std::vector<std::string> values;
    for (const TWorkRow& row : Work->Rows(sql, database)) values.push_back(Utf16ToUtf8(row.at(0)));
    return values;
  }
  bool HasHotelDatabase() {
    return !Column(u"SELECT Name FROM Databases WHERE Name = 'LodgewiseDB'", {}).empty();
  }
};

struct TSetupFixture : ::testing::Test {
  TTempFolder Root;
  TKnownFolders Folders{Root.NativePath() + "/program/", Root.NativePath() + "/data/",
                        Root.NativePath() + "/documents/"};

  TSetupFixture() {
    EnsureFolder(Folders.ConfigFolder);
    EnsureFolder(Folders.DocumentsFolder);
    // The installation: the preset the build made, in the data folder.
    std::filesystem::copy(CVN_HOTEL_PRESET_FOLDER, Folders.ConfigFolder + "preset",
                          std::filesystem::copy_options::recursive);
  }
  std::unique_ptr<TProgramStart> Start(const std::string& now = "2026-12-16 10:30:00") {
    return std::make_unique<TProgramStart>(Folders, now);
  }
  // A first start whose initial set-up is done; the program runs.
  std::unique_ptr<TProgramStart> SetUpHotel(const std::string& now = "2026-12-16 10:30:00") {
    std::unique_ptr<TProgramStart> program = Start(now);
    program->Controller->SetupClick();
    EXPECT_EQ(program->Controller->State(), TStartupState::Running) << program->Prompter.Shown.size();
    return program;
  }
};

}  // namespace cvn::test
