// The Lodgewise server program: one copy per machine, its window over the
// core, the engine hosted in it. No command-line argument is read. Where no
// display exists the window runs on Qt's offscreen platform. SIGTERM and
// SIGINT end it cleanly: the server stops, then the window closes. The
// state the start-up reached goes to standard error, one line, as the window
// is shown.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/server/core/lwxcontroller.h"
#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxfolders.h"
#include "app/server/core/lwxinstance.h"
#include "app/server/core/lwxsetup.h"
#include "app/server/core/lwxupdate.h"
#include "app/server/qt/lwxmainwindow.h"
#include "app/server/qt/lwxqtports.h"

namespace {

// The signal handler's end of a socket pair; the window thread reads the other.
int gSignalWrite = -1;

void OnSignal(int) {
  const char byte = 1;
  // Nothing else is safe in a signal handler; a full pipe already says it.
  [[maybe_unused]] const ssize_t written = write(gSignalWrite, &byte, 1);
}

// The platform: the offscreen one when neither X nor Wayland is there and
// nobody chose one.
void ChoosePlatform() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0'))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

const char* StateText(cvn::TStartupState state) {
  switch (state) {
    case cvn::TStartupState::LoginFailed:
      return "login failed";
    case cvn::TStartupState::InitialSetup:
      return "initial set-up";
    case cvn::TStartupState::Upgrade:
      return "upgrade";
    case cvn::TStartupState::Running:
      return "running";
    case cvn::TStartupState::None:
      break;
  }
  return "not started";
}

int Run(int argc, char** argv) {
  ChoosePlatform();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LWX"));
  QApplication::setApplicationDisplayName(QStringLiteral("LWX"));

  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  const cvn::TKnownFolders folders = cvn::KnownFolders(cvn::ProcessEnvironment, program);
  cvn::EnsureFolder(folders.ConfigFolder);

  cvn::TSingleInstance instance(folders.ConfigFolder);
  if (!instance.Acquired()) {
    cvn::TQtPrompter(nullptr).Warning(std::string(cvn::kAlreadyRunningText));
    return 0;
  }

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  gSignalWrite = pair[0];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // The engine's sockets write with MSG_NOSIGNAL; nothing else may end the
  // process on a closed peer either.
  signal(SIGPIPE, SIG_IGN);

  const cvn::TUpdateSettings updateSettings =
      cvn::ReadUpdateSettings(folders.DocumentsFolder + "LodgewiseServer.ini");
  cvn::TCurlUpdateSource updates(updateSettings);
  cvn::TCurlConnectivityProbe probe(updateSettings);
  cvn::TSystemAppClock clock;
  cvn::TServerEngineHost engine(folders, clock);
  engine.Engine().SetServerPort(cvn::ReadServerPort(folders.DocumentsFolder + "LodgewiseServer.ini"));
  cvn::TMainSessionWork database(engine);
  int result = 0;
  {
    cvn::TMainWindow window(engine, probe, updates, folders, nullptr, nullptr, &database);
    QSocketNotifier notifier(pair[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
      char byte;
      [[maybe_unused]] const ssize_t got = read(pair[1], &byte, 1);
      std::cerr << "Stopping the server." << std::endl;
      window.Controller().Shutdown();
      QApplication::quit();
    });
    window.Start();
    std::cerr << "Start-up state: " << StateText(window.Controller().State()) << "." << std::endl;
    result = QApplication::exec();
    window.Controller().Shutdown();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
