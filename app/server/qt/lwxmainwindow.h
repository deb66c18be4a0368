#pragma once
// TMainWindow: the server's main window in Qt Widgets, the view of the core's
// TServerController: the title, the four pages (Server, PABX, Channel
// Manager, Setup), the session list, the up-time line, the Start, Stop,
// Restore and About buttons, the update link, the tray icon, and the About
// window. The window owns the controller, its timers and its queue; the
// engine host, probe and update source are borrowed and outlive it.
//
// Minimising hides the window behind a tray icon where the desktop has a
// notification area; where there is none (the offscreen platform, a desktop
// without a tray), the window is only minimised and stays on the task bar.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/server/core/lwxcontroller.h"
#include "app/server/qt/lwxqtports.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QSystemTrayIcon;
class QGroupBox;
class QPlainTextEdit;
class QProgressBar;

namespace cvn {

class TMainWindow : public QWidget, public TServerView, public TSetupView {
  Q_OBJECT

 public:
  // Borrowed parts; prompter null: the window's own message boxes; database
  // null: no set-up and no restore.
  TMainWindow(TEngineHost& engine, TConnectivityProbe& probe, TUpdateSource& updates, TKnownFolders folders,
              TPrompter* prompter = nullptr, TAppClock* clock = nullptr, TDatabaseWork* database = nullptr);
  ~TMainWindow() override;

  TServerController& Controller() noexcept { return *FController; }
  // Window creation, then the window shown.
  void Start();

  // ---- TServerView ----
  void SetCaption(const std::string& text) override;
  void SetTitle(const std::string& text) override;
  void SetTabVisible(TServerTab tab, bool visible) override;
  void SetActiveTab(TServerTab tab) override;
  void SetTabEnabled(TServerTab tab, bool enabled) override;
  void SetSetupLabel(const std::string& text) override;
  void SetInitialGroupVisible(bool visible) override;
  void SetUpdateLinkVisible(bool visible) override;
  void SetUpdateLinkHtml(const std::string& html) override;
  void SetAddressLine(const std::string& text) override;
  void SetButtons(bool startEnabled, bool stopEnabled, bool restoreEnabled) override;
  void SetUpTimeText(const std::string& text) override;
  void SetConnectedCountText(const std::string& text) override;
  void SessionsChanged(const TSessionListModel& model) override;
  void ShowAbout(const std::string& caption, const std::string& html) override;

  // ---- TSetupView ----
  void SetProgress(int32_t percent) override;
  void AddLogLine(const std::string& text) override;
  void SetSetupEnabled(bool buttonEnabled, bool detailsEnabled) override;
  TCompanyDetails CompanyDetails() override;
  void CloseWindow() override;

  // For tests and the pictures: the controls by their names.
  QTabWidget* Pages() const noexcept { return FPages; }
  QTreeWidget* SessionsList() const noexcept { return FSessions; }
  QLabel* UpTimeLabel() const noexcept { return FUpTime; }
  QLabel* TitleLabel() const noexcept { return FTitle; }
  QLabel* UpdateLink() const noexcept { return FUpdateLink; }
  QPushButton* StartButton() const noexcept { return FStart; }
  QPushButton* StopButton() const noexcept { return FStop; }
  QPushButton* AboutButton() const noexcept { return FAbout; }
  QPushButton* RestoreButton() const noexcept { return FRestore; }
  QPushButton* SetupButton() const noexcept { return FSetupButton; }
  // The company details' edits: e-mail, phone, website, fax.
  QLineEdit* CompanyEdit(int index) const noexcept { return FCompany[index]; }
  // The About window while it is shown, else null.
  QDialog* AboutWindow() const noexcept { return FAboutWindow; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* BuildServerPage();
  QWidget* BuildPABXPage();
  QWidget* BuildChannelPage();
  QWidget* BuildSetupPage();
  void ShowFromTray();

  std::unique_ptr<TQtPrompter> FOwnPrompter;
  std::unique_ptr<TAppClock> FOwnClock;
  std::unique_ptr<TQtDispatcher> FDispatcher;
  std::unique_ptr<TQtTimer> FSystemTimer, FChannelTimer, FRoutineTimer;
  QLabel* FTitle = nullptr;
  QTabWidget* FPages = nullptr;
  QWidget* FPageWidgets[4] = {};
  QTreeWidget* FSessions = nullptr;
  QLineEdit* FConnected = nullptr;
  QLabel* FUpTime = nullptr;
  QLabel* FAddress = nullptr;
  QLabel* FUpdateIcon = nullptr;
  QLabel* FUpdateLink = nullptr;
  QPushButton* FStart = nullptr;
  QPushButton* FStop = nullptr;
  QPushButton* FRestore = nullptr;
  QPushButton* FAbout = nullptr;
  QLabel* FSetupLabel = nullptr;
  QGroupBox* FInitialGroup = nullptr;
  QProgressBar* FProgress = nullptr;
  QPlainTextEdit* FLog = nullptr;
  QLineEdit* FCompany[4] = {};
  QPushButton* FSetupButton = nullptr;
  std::unique_ptr<TQtFileChooser> FFiles;
  bool FHasDatabase = false;
  QSystemTrayIcon* FTray = nullptr;
  QPointer<QDialog> FAboutWindow;
  bool FClosing = false;
  // Last: made when every part above exists, freed first.
  std::unique_ptr<TServerController> FController;
};

}  // namespace cvn
