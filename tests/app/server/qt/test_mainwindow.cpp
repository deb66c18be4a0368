// The server's window on the offscreen platform over a fake engine host: the
// pages of each start-up state, the session list fed from another thread,
// the up-time line, Stop and Close, the About window, and one picture of each
// page written to the build tree.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxversion.h"
#include "app/server/qt/lwxmainwindow.h"
#include "tests/app/server/core/support_fakes.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// The window is given the fakes by reference or pointer. It is declared after them and so
// destroyed first, while they still exist.
struct TWindowFixture : ::testing::Test {
  TTempFolder Root;
  TFakePrompter Prompter;
  TFakeClock Clock;
  TFakeEngineHost Engine;
  TFakeProbe Probe;
  TFakeUpdates Updates;
  std::unique_ptr<TMainWindow> Window;

  // Each path ends in a slash because file names are appended to it directly.
  TKnownFolders Folders() const {
    return {Root.NativePath() + "/program/", Root.NativePath() + "/data/", Root.NativePath() + "/documents/"};
  }
  // Start may leave work in the event queue, so the queue is run once before a test looks at the
  // window. A second call builds the new window before the old one is destroyed.
  TMainWindow& Open() {
    Window = std::make_unique<TMainWindow>(Engine, Probe, Updates, Folders(), &Prompter, &Clock);
    Window->Start();
    QApplication::processEvents();
    return *Window;
  }
  // The running state, with the PABX page switched on in the settings ini.
  TMainWindow& OpenRunning() {
    // Registry.ini, with a creation date and the current product version, is what brings the
    // window up running; without it the set-up state appears. Both files must be written before
    // Open.
    EnsureFolder(Folders().ConfigFolder);
    EnsureFolder(Folders().DocumentsFolder);
    TIniFile registry(Folders().ConfigFolder + "Registry.ini");
    registry.WriteString("Settings", "Created", "2026-12-16");
    registry.WriteString("Settings", "v", std::string(kProductVersion));
    registry.Save();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the window reads it.
    std::ofstream(Folders().DocumentsFolder + "LodgewiseServer.ini") << "[PABX]\nActive=1\n";
    return Open();
  }
  // Hidden pages stay in the tab widget and keep their index; only their tabs are left out of this
  // comma-separated list.
  std::string VisibleTabs() const {
    std::string tabs;
    for (int i = 0; i < Window->Pages()->count(); ++i)
      if (Window->Pages()->isTabVisible(i))
        tabs += (tabs.empty() ? "" : ",") + Window->Pages()->tabText(i).toStdString();
    return tabs;
  }
  // Calls the handler directly on the calling thread, as the engine host would. The address ends
  // in 20 plus the id, so session 2 ends in 22.
  void Raise(TSessionEventKind kind, int32_t id, const std::string& user) {
    TSessionEvent event;
    event.Kind = kind;
    event.SessionID = id;
    event.UserName = user;
    event.ProcessName = "frontdesk.exe";
    event.Address = "192.168.1." + std::to_string(20 + id);
    event.Connected = true;
    event.LocalTime = Clock.Now;
    Engine.Handler(event);
  }
  // Writes the picture of the page (made current) under the build tree.
  void Picture(int page, const char* name) {
    // The grab draws the window as it stands, so the page is made current and pending events are
    // run first.
    Window->Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(CVN_PICTURE_FOLDER));
    const QString path = QStringLiteral(CVN_PICTURE_FOLDER "/") + QLatin1String(name);
    EXPECT_TRUE(Window->grab().save(path)) << path.toStdString();
  }
};

TEST_F(TWindowFixture, TheSetUpStateShowsOnlyTheSetUpPage) {
  Engine.Login = kLoginAdministrator;
  Open();
  EXPECT_EQ(VisibleTabs(), "Setup");
  // The only visible page still has index 3, as the three hidden ones before it are counted.
  EXPECT_EQ(Window->Pages()->currentIndex(), 3);
  EXPECT_EQ(Window->windowTitle().toStdString(),
            "Lodgewise Database Server (v" + std::string(kProductVersion) + ") Engine v2.31 Build 12");
  EXPECT_EQ(Window->UpTimeLabel()->text().toStdString(), "Server is Stopped!");
  EXPECT_FALSE(Engine.Running);
  Picture(3, "setup.png");
}

TEST_F(TWindowFixture, TheLoginFailedStateHidesEveryPage) {
  // Unlike the set-up state, a failed login leaves no page to work with, and the title label
  // carries the message.
  Engine.Login = kLoginFailed;
  Open();
  EXPECT_EQ(VisibleTabs(), "");
  EXPECT_EQ(Window->TitleLabel()->text().toStdString(), "LWX Error. Please contact support");
}

TEST_F(TWindowFixture, TheRunningStateShowsTheServerPagesSessionsAndUpTime) {
  OpenRunning();
  EXPECT_EQ(VisibleTabs(), "Server,PABX,Channel Manager");
  EXPECT_TRUE(Engine.Running);
  EXPECT_FALSE(Window->StartButton()->isEnabled());
  EXPECT_TRUE(Window->StopButton()->isEnabled());
  // The Channel Manager tab is visible but cannot be chosen by the user.
  EXPECT_FALSE(Window->Pages()->isTabEnabled(2));
  Raise(TSessionEventKind::Connect, 1, "");
  Raise(TSessionEventKind::Login, 1, "Reception");
  Raise(TSessionEventKind::Connect, 2, "");
  Raise(TSessionEventKind::Login, 2, "NightAudit");
  Raise(TSessionEventKind::Logout, 2, "NightAudit");
  QApplication::processEvents();
  // Five events make two rows: a login fills in the row of its connection, and a logout keeps the
  // row and marks it disconnected.
  ASSERT_EQ(Window->SessionsList()->topLevelItemCount(), 2);
  QTreeWidgetItem* second = Window->SessionsList()->topLevelItem(1);
  EXPECT_EQ(second->text(0).toStdString(), "NightAudit");
  EXPECT_EQ(second->text(1).toStdString(), "Disconnected (192.168.1.22)");
  EXPECT_EQ(second->text(2).toStdString(), "");
  EXPECT_EQ(second->data(0, Qt::UserRole).toInt(), kSessionImageDisconnected);
  Engine.Sessions = 1;
  // 93784 seconds are 86400 + 7200 + 180 + 4, which is one day, two hours, three minutes and four
  // seconds.
  Engine.Now = 93784;
  // The tick is called by hand, so the test does not wait for a real timer.
  Window->Controller().SystemTimerTick();
  EXPECT_EQ(Window->UpTimeLabel()->text().toStdString(), "Up Time. 1 Day, 2 Hours, 3 Minutes, 4 Seconds ");
  Picture(0, "server.png");
  Picture(1, "pabx.png");
  Picture(2, "channel.png");
}

TEST_F(TWindowFixture, StopWithTwoSessionsAnsweredNoKeepsEverythingRunning) {
  OpenRunning();
  // The session count appears in the question's text. The first click is answered no and must
  // change nothing; the second is answered yes and stops the server.
  Engine.Sessions = 2;
  Prompter.Answer = false;
  Window->StopButton()->click();
  ASSERT_EQ(Prompter.Shown.size(), 1u);
  EXPECT_EQ(Prompter.Shown[0],
            "warning yes/no: There are 2 active sessions currently connected and stopping the server will "
            "disconnect "
            "these active sessions, are you sure you want to stop the server ?");
  EXPECT_TRUE(Engine.Running);
  EXPECT_TRUE(Window->StopButton()->isEnabled());
  Prompter.Answer = true;
  Window->StopButton()->click();
  EXPECT_FALSE(Engine.Running);
  EXPECT_TRUE(Window->StartButton()->isEnabled());
  EXPECT_EQ(Window->UpTimeLabel()->text().toStdString(), "Server is Stopped!");
}

TEST_F(TWindowFixture, CloseAsksOnlyWhileTheServerRuns) {
  OpenRunning();
  Prompter.Answer = false;
  // QWidget::close answers false when the close event is refused, and the window then stays open.
  EXPECT_FALSE(Window->close());
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(Engine.Running);
  Prompter.Answer = true;
  EXPECT_TRUE(Window->close());
  EXPECT_FALSE(Engine.Running);
  // One question for each attempt to close, the refused one and the accepted one.
  ASSERT_EQ(Prompter.Shown.size(), 2u);
  EXPECT_EQ(Prompter.Shown[0], "confirm yes/no: Are you sure you want to close this server program?");

  // Stopped (the set-up state): no question.
  Prompter.Shown.clear();
  // Without Registry.ini the next window comes up in the set-up state, where the server is not
  // started.
  std::filesystem::remove(Folders().ConfigFolder + "Registry.ini");
  Open();
  ASSERT_FALSE(Engine.Running);
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Prompter.Shown.empty());
}

TEST_F(TWindowFixture, TheAboutWindowShowsTheVersionCopyrightAndSystem) {
  OpenRunning();
  std::string caption, text;
  // Queued before the click, because the click does not return until the About window is closed.
  // The timer fires in that window's own event loop, reads it and accepts it, which lets the click
  // return.
  QTimer::singleShot(0, [&] {
    QDialog* about = Window->AboutWindow();
    ASSERT_NE(about, nullptr);
    // Caption and text are copied out here, since the window no longer exists when the
    // expectations below run.
    caption = about->windowTitle().toStdString();
    text = about->findChild<QLabel*>(QStringLiteral("AboutLabel"))->text().toStdString();
    QDir().mkpath(QStringLiteral(CVN_PICTURE_FOLDER));
    EXPECT_TRUE(about->grab().save(QStringLiteral(CVN_PICTURE_FOLDER "/about.png")));
    about->accept();
  });
  Window->AboutButton()->click();
  EXPECT_EQ(Window->AboutWindow(), nullptr);
  EXPECT_EQ(caption, "Lodgewise Database Server. version." + std::string(kProductVersion));
  // The expected text is built from the system the test runs on, so it holds on any machine.
  EXPECT_EQ(text, AboutHtml(OperatingSystemName()));
}

TEST_F(TWindowFixture, TheUpdateLinkShowsTheNewVersionFound) {
  OpenRunning();
  Updates.Body = "[Update]\nVersion=9.1\nLink=https://example.invalid/9.1\n";
  Engine.Sessions = 1;
  // The signal is emitted directly, which spares the test from finding the link's place on the
  // label.
  emit Window->UpdateLink()->linkActivated(QStringLiteral("#updates"));
  EXPECT_NE(Window->UpdateLink()->text().toStdString().find("New Version found 9.1"), std::string::npos);
  EXPECT_EQ(Window->UpdateLink()->text().toStdString().find("IMG"), std::string::npos);
}

// A thread of its own stands for the server's connection thread.
struct TWindowThreads : TWindowFixture {};

// A session event may arrive on any thread, but widgets may be touched only on the window's
// thread, so the events have to be queued until that thread runs its event loop.
TEST_F(TWindowThreads, SessionEventsFromAnotherThreadWaitForTheWindowThread) {
  OpenRunning();
  std::thread engineThread([&] {
    Raise(TSessionEventKind::Connect, 5, "");
    Raise(TSessionEventKind::Login, 5, "Clerk");
  });
  // Joining first means both events have been raised before the list is read, so the 0 below shows
  // that they are waiting and not that they are late.
  engineThread.join();
  // Nothing changed the list from the other thread.
  EXPECT_EQ(Window->SessionsList()->topLevelItemCount(), 0);
  // Runs the queued events on the window's thread: connect and login of session 5 end up as one
  // row.
  QApplication::processEvents();
  ASSERT_EQ(Window->SessionsList()->topLevelItemCount(), 1);
  EXPECT_EQ(Window->SessionsList()->topLevelItem(0)->text(0).toStdString(), "Clerk");
  EXPECT_EQ(Window->SessionsList()->topLevelItem(0)->text(3).toStdString(), Clock.Now);
}

}  // namespace
}  // namespace cvn::test
