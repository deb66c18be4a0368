// The set-up page of the window over a real engine on the offscreen
// platform: the company details typed in, the button pressed, and the
// server listens with the hotel database made; Restore follows the server's
// state.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxsetup.h"
#include "app/server/qt/lwxmainwindow.h"
#include "tests/app/server/core/support_fakes.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

TEST(SetupPageThreads, TheSetupButtonMakesTheDatabaseAndTheServerListens) {
  TTempFolder root;
  const TKnownFolders folders{root.NativePath() + "/program/", root.NativePath() + "/data/",
                              root.NativePath() + "/documents/"};
  EnsureFolder(folders.ConfigFolder);
  std::filesystem::copy(CVN_HOTEL_PRESET_FOLDER, folders.ConfigFolder + "preset");
  TFakePrompter prompter;
  TFakeClock clock;
  TFakeProbe probe;
  TFakeUpdates updates;
  TServerEngineHost host(folders, clock);
  host.Engine().SetServerPort(0);
  TMainSessionWork work(host);
  TMainWindow window(host, probe, updates, folders, &prompter, &clock, &work);
  window.Start();
  QApplication::processEvents();
  ASSERT_TRUE(window.SetupButton()->isEnabled());
  EXPECT_FALSE(window.RestoreButton()->isEnabled());
  EXPECT_EQ(host.ListeningPort(), -1);
  window.CompanyEdit(0)->setText(QStringLiteral("desk@example.com"));
  window.CompanyEdit(1)->setText(QStringLiteral("555 0101"));
  window.CompanyEdit(2)->setText(QStringLiteral("www.example.com"));
  window.CompanyEdit(3)->setText(QStringLiteral("555 0102"));
  window.SetupButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(prompter.Shown, std::vector<std::string>{});
  EXPECT_GT(host.ListeningPort(), 0);
  EXPECT_FALSE(window.Pages()->isTabVisible(3));
  EXPECT_FALSE(window.SetupButton()->isEnabled());
  EXPECT_EQ(host.Query(u"SELECT comp_email + '|' + phone + '|' + comp_website + '|' + fax FROM master", {},
                       kHotelDatabaseName),
            std::vector<std::u16string>{u"desk@example.com|555 0101|www.example.com|555 0102"});
  // Restore waits for the server to stop.
  EXPECT_FALSE(window.RestoreButton()->isEnabled());
  window.StopButton()->click();
  EXPECT_TRUE(window.RestoreButton()->isEnabled());
}

}  // namespace
}  // namespace cvn::test
