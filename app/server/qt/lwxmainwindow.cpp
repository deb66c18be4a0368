/*
 * Builds the server's window and carries events and texts between its widgets and the controller.
 * Clicks, the update link and the one-second timer call into FController; the controller answers
 * through the view methods, which write to the widgets the page builders made. The constructor
 * therefore makes the ports, pages and tray icon first, then the controller, then the click
 * connections, and Start() runs the controller's Create and Show around the first show(). Closing
 * is decided in closeEvent, where the controller can refuse, and minimising in changeEvent, which
 * swaps the window for its tray icon.
 */
#include "app/server/qt/lwxmainwindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/server/core/lwxversion.h"

namespace cvn {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The link's HTML without its picture tag (the picture stands beside it),
// its anchor in red.
QString WithoutPicture(const std::string& html) {
  // The picture tag is matched in any case, but the anchor only as written here: <IMG src="a"> <A
  // href="b">New</A> becomes <A style="color: red" href="b">New</A>, while <a href= would keep the
  // default link colour.
  return Q(html)
      .remove(QRegularExpression(QStringLiteral("<IMG[^>]*>\\s*"), QRegularExpression::CaseInsensitiveOption))
      .replace(QStringLiteral("<A href="), QStringLiteral("<A style=\"color: red\" href="));
}

// The picture of the About window: the program's name on a soft band.
QPixmap AboutPicture() {
  // A new pixmap holds undefined pixels, so the band has to cover all of it; the gradient's end,
  // 234, is the picture's height and changes with it.
  QPixmap picture(284, 234);
  QPainter painter(&picture);
  QLinearGradient band(0, 0, 0, 234);
  band.setColorAt(0, QColor(0x2b, 0x5d, 0x8c));
  band.setColorAt(1, QColor(0x9c, 0xc3, 0xe6));
  painter.fillRect(picture.rect(), band);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(18);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Lodgewise\nDatabase Server"));
  return picture;
}

}  // namespace

// FHasDatabase is set before the body runs because BuildSetupPage reads it to enable the set-up
// button.
TMainWindow::TMainWindow(TEngineHost& engine, TConnectivityProbe& probe, TUpdateSource& updates,
                         TKnownFolders folders, TPrompter* prompter, TAppClock* clock,
                         TDatabaseWork* database)
    : FHasDatabase(database != nullptr) {
  if (prompter == nullptr) {
    FOwnPrompter = std::make_unique<TQtPrompter>(this);
    prompter = FOwnPrompter.get();
  }
  if (clock == nullptr) {
    FOwnClock = std::make_unique<TSystemAppClock>();
    clock = FOwnClock.get();
  }
  FDispatcher = std::make_unique<TQtDispatcher>(this);
  // FController is still null here. The tick may use it because a TQtTimer is made stopped and
  // fires only from the event loop, after the constructor has filled the pointer.
  FSystemTimer = std::make_unique<TQtTimer>(this, 1000, [this] { FController->SystemTimerTick(); });
  // The channel and routine workers come with their own parts of the program.
  FChannelTimer = std::make_unique<TQtTimer>(this, 5000, [] {});
  FRoutineTimer = std::make_unique<TQtTimer>(this, 5000, [] {});

  setFixedSize(494, 374);
  auto* layout = new QVBoxLayout(this);
  FTitle = new QLabel(QStringLiteral("lodgewise database server"), this);
  QFont titleFont(QStringLiteral("Arial"), 12);
  titleFont.setBold(true);
  FTitle->setFont(titleFont);
  layout->addWidget(FTitle);
  FPages = new QTabWidget(this);
  FPageWidgets[0] = BuildServerPage();
  FPageWidgets[1] = BuildPABXPage();
  FPageWidgets[2] = BuildChannelPage();
  FPageWidgets[3] = BuildSetupPage();
  // The tab order is a contract: SetTabVisible, SetActiveTab and SetTabEnabled cast a TServerTab
  // straight to a tab index, so a page moved or inserted here needs the same change in that enum.
  FPages->addTab(FPageWidgets[0], QStringLiteral("Server"));
  FPages->addTab(FPageWidgets[1], QStringLiteral("PABX"));
  FPages->addTab(FPageWidgets[2], QStringLiteral("Channel Manager"));
  FPages->addTab(FPageWidgets[3], QStringLiteral("Setup"));
  layout->addWidget(FPages);

  FTray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
  FTray->setToolTip(QStringLiteral("Lodgewise database server (click to display)"));
  // The activation reason is dropped, so every kind of click on the icon brings the window back.
  connect(FTray, &QSystemTrayIcon::activated, this, [this] { ShowFromTray(); });
  connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] { ShowFromTray(); });

  FFiles = std::make_unique<TQtFileChooser>(this);
  // Filled by position, so the order must follow the fields of TControllerParts. Setup, Database
  // and Files are set only with a database and otherwise keep their defaults.
  TControllerParts parts{
      *this,         *prompter,           *FDispatcher,       *clock, engine, probe, updates,
      *FSystemTimer, FChannelTimer.get(), FRoutineTimer.get()};
  if (database != nullptr) {
    parts.Setup = this;
    parts.Database = database;
    parts.Files = FFiles.get();
  }
  FController = std::make_unique<TServerController>(parts, std::move(folders));
  // The buttons come from BuildServerPage and BuildSetupPage, so the pages must be built before
  // these connections.
  connect(FSetupButton, &QPushButton::clicked, this, [this] { FController->SetupClick(); });
  connect(FRestore, &QPushButton::clicked, this, [this] { FController->RestoreClick(); });
  connect(FStart, &QPushButton::clicked, this, [this] { FController->StartClick(); });
  connect(FStop, &QPushButton::clicked, this, [this] { FController->StopClick(); });
  connect(FAbout, &QPushButton::clicked, this, [this] { FController->AboutClick(); });
  connect(FUpdateLink, &QLabel::linkActivated, this,
          [this](const QString& anchor) { FController->UpdateAnchorClick(anchor.toStdString()); });
}

TMainWindow::~TMainWindow() {
  // The controller stops the server before the controls it updates go.
  FController.reset();
}

// To be called once after construction. Create() runs while the window is still hidden, the
// controller's Show() when it is already visible.
void TMainWindow::Start() {
  FController->Create();
  show();
  FController->Show();
}

// The controls are made without a parent; once their layouts hang on the page, the page owns them.
// The members are only pointers for the view methods and must not be deleted.
QWidget* TMainWindow::BuildServerPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("List of users logged into Lodgewise")));
  top->addStretch();
  top->addWidget(new QLabel(QStringLiteral("Connections")));
  FConnected = new QLineEdit(QStringLiteral("0"));
  FConnected->setReadOnly(true);
  FConnected->setFixedWidth(48);
  FConnected->setAlignment(Qt::AlignCenter);
  FConnected->setStyleSheet(QStringLiteral("color: white; font-weight: bold; background: #6fa8dc;"));
  top->addWidget(FConnected);
  layout->addLayout(top);

  FSessions = new QTreeWidget;
  // One column for a row's caption and three for its sub-items, the same split SessionsChanged
  // fills.
  FSessions->setColumnCount(4);
  FSessions->setHeaderLabels({QStringLiteral("Session"), QStringLiteral("Address"), QStringLiteral("Process"),
                              QStringLiteral("Created On")});
  FSessions->setRootIsDecorated(false);
  FSessions->setSelectionBehavior(QAbstractItemView::SelectRows);
  FSessions->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FSessions->header()->setSectionsClickable(false);
  for (int column = 0; column < 3; ++column) FSessions->setColumnWidth(column, 100);
  FSessions->header()->setStretchLastSection(true);
  layout->addWidget(FSessions);

  FUpTime = new QLabel(QStringLiteral("Server is Stopped!"));
  QFont bold = FUpTime->font();
  bold.setBold(true);
  FUpTime->setFont(bold);
  layout->addWidget(FUpTime);

  auto* info = new QHBoxLayout;
  FUpdateIcon = new QLabel;
  FUpdateIcon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
  FUpdateLink = new QLabel;
  FUpdateLink->setTextFormat(Qt::RichText);
  FUpdateLink->setText(WithoutPicture(UpdateLinkHtml()));
  FUpdateIcon->setVisible(false);
  FUpdateLink->setVisible(false);
  info->addWidget(FUpdateIcon);
  info->addWidget(FUpdateLink);
  info->addStretch();
  FAddress = new QLabel;
  FAddress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  info->addWidget(FAddress);
  layout->addLayout(info);

  auto* buttons = new QHBoxLayout;
  FStart = new QPushButton(QStringLiteral("Start"));
  FStop = new QPushButton(QStringLiteral("Stop"));
  FRestore = new QPushButton(QStringLiteral("Restore"));
  FAbout = new QPushButton(QStringLiteral("About"));
  // The first state matches the "Server is Stopped!" line above: only Start can be pressed.
  FStop->setEnabled(false);
  // Restoring needs the database work; the engine's start and stop set it.
  FRestore->setEnabled(false);
  for (QPushButton* button : {FStart, FStop, FRestore}) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(FAbout);
  layout->addLayout(buttons);
  return page;
}

QWidget* TMainWindow::BuildPABXPage() {
  // The PABX call accounting fills this page with its own part of the
  // program; until then its controls stand disabled.
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("PABX call accounting")));
  auto* file = new QHBoxLayout;
  file->addWidget(new QLineEdit);
  file->addWidget(new QPushButton(QStringLiteral("...")));
  layout->addLayout(file);
  auto* format = new QGroupBox(QStringLiteral("Format"));
  auto* formats = new QVBoxLayout(format);
  formats->addWidget(new QRadioButton(QStringLiteral("Fixed")));
  formats->addWidget(new QRadioButton(QStringLiteral("CSV")));
  layout->addWidget(format);
  layout->addWidget(new QCheckBox(QStringLiteral("Active")));
  layout->addStretch();
  // Has to come last, because only widgets already laid out under the page are found. Each control
  // is disabled itself, so enabling the tab or the group box later does not wake the ones inside.
  for (QWidget* child : page->findChildren<QWidget*>()) child->setEnabled(false);
  return page;
}

QWidget* TMainWindow::BuildChannelPage() {
  // The channel manager's settings come with their own part of the program.
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QCheckBox(QStringLiteral("Active")));
  auto* managers = new QGroupBox(QStringLiteral("Channel Manager"));
  auto* list = new QVBoxLayout(managers);
  for (const char* name : {"UseRoss", "Update247", "Levart", "STAAH", "SiteMinder"})
    list->addWidget(new QRadioButton(QString::fromLatin1(name)));
  layout->addWidget(managers);
  layout->addStretch();
  // Last for the same reason as on the PABX page.
  for (QWidget* child : page->findChildren<QWidget*>()) child->setEnabled(false);
  return page;
}

QWidget* TMainWindow::BuildSetupPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  FSetupLabel = new QLabel(QStringLiteral("Initial Database Setup"));
  QFont bold = FSetupLabel->font();
  bold.setBold(true);
  FSetupLabel->setFont(bold);
  layout->addWidget(FSetupLabel);
  FProgress = new QProgressBar;
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  layout->addWidget(FProgress);
  FLog = new QPlainTextEdit;
  FLog->setReadOnly(true);
  layout->addWidget(FLog);
  FInitialGroup = new QGroupBox(QStringLiteral("Company details"));
  auto* details = new QVBoxLayout(FInitialGroup);
  // The index fixes the meaning of FCompany: 0 e-mail, 1 phone, 2 website, 3 fax. CompanyDetails
  // and CompanyEdit rely on it, and the array holds exactly these four.
  int index = 0;
  for (const char* field : {"E-mail", "Phone", "Website", "Fax"}) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromLatin1(field));
    label->setFixedWidth(60);
    row->addWidget(label);
    FCompany[index] = new QLineEdit;
    row->addWidget(FCompany[index++]);
    details->addLayout(row);
  }
  layout->addWidget(FInitialGroup);
  FSetupButton = new QPushButton(QStringLiteral("Start Setup"));
  FSetupButton->setEnabled(FHasDatabase);
  layout->addWidget(FSetupButton);
  return page;
}

void TMainWindow::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }
void TMainWindow::SetTitle(const std::string& text) { FTitle->setText(Q(text)); }
void TMainWindow::SetTabVisible(TServerTab tab, bool visible) {
  FPages->setTabVisible(static_cast<int>(tab), visible);
}
void TMainWindow::SetActiveTab(TServerTab tab) { FPages->setCurrentIndex(static_cast<int>(tab)); }
void TMainWindow::SetTabEnabled(TServerTab tab, bool enabled) {
  FPages->setTabEnabled(static_cast<int>(tab), enabled);
}
void TMainWindow::SetSetupLabel(const std::string& text) { FSetupLabel->setText(Q(text)); }
void TMainWindow::SetInitialGroupVisible(bool visible) { FInitialGroup->setVisible(visible); }
void TMainWindow::SetUpdateLinkVisible(bool visible) {
  FUpdateIcon->setVisible(visible);
  FUpdateLink->setVisible(visible);
}
void TMainWindow::SetUpdateLinkHtml(const std::string& html) { FUpdateLink->setText(WithoutPicture(html)); }
void TMainWindow::SetAddressLine(const std::string& text) { FAddress->setText(Q(text)); }
void TMainWindow::SetButtons(bool startEnabled, bool stopEnabled, bool restoreEnabled) {
  FStart->setEnabled(startEnabled);
  FStop->setEnabled(stopEnabled);
  // The controller's wish is masked here: SetButtons(true, false, true) without a database still
  // leaves Restore disabled.
  FRestore->setEnabled(restoreEnabled && FHasDatabase);
}
void TMainWindow::SetUpTimeText(const std::string& text) { FUpTime->setText(Q(text)); }
void TMainWindow::SetConnectedCountText(const std::string& text) { FConnected->setText(Q(text)); }

// Rebuilds the whole list on each change, so the selection is lost and item pointers from before
// are dead. Sub-item 0 goes to column 1; missing ones leave blank cells and those past the third
// are not shown.
void TMainWindow::SessionsChanged(const TSessionListModel& model) {
  const QIcon connected = style()->standardIcon(QStyle::SP_DialogYesButton);
  const QIcon disconnected = style()->standardIcon(QStyle::SP_DialogNoButton);
  FSessions->clear();
  for (const TSessionRow& row : model.Rows()) {
    auto* item = new QTreeWidgetItem(FSessions);
    item->setText(0, Q(row.Caption));
    for (size_t i = 0; i < row.SubItems.size() && i < 3; ++i)
      item->setText(static_cast<int>(i) + 1, Q(row.SubItems[i]));
    item->setIcon(0, row.ImageIndex == kSessionImageConnected ? connected : disconnected);
    // The raw image index is kept beside the icon, so a row's state can be read without comparing
    // pictures.
    item->setData(0, Qt::UserRole, row.ImageIndex);
  }
}

// Blocks until the dialog closes, but exec() runs its own event loop, so timers and posted work go
// on meanwhile. FAboutWindow is set just for that time, and the dialog on the stack frees its
// child widgets on return.
void TMainWindow::ShowAbout(const std::string& caption, const std::string& html) {
  QDialog about(this);
  about.setWindowTitle(Q(caption));
  about.setFixedSize(300, 318);
  // With CustomizeWindowHint only the named parts of the frame appear: a title, but no close
  // button. The flags are set before exec() because changing them hides a visible window.
  about.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(&about);
  auto* picture = new QLabel;
  picture->setPixmap(AboutPicture());
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);
  auto* label = new QLabel(Q(html));
  label->setObjectName(QStringLiteral("AboutLabel"));
  label->setTextFormat(Qt::RichText);
  label->setStyleSheet(QStringLiteral("QLabel { color: grey; }"));
  // The newer version's page opens in the desktop's browser.
  label->setOpenExternalLinks(true);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignCenter);
  FAboutWindow = &about;
  about.exec();
  FAboutWindow = nullptr;
}

// The bar's range is 0 to 100; a value outside it, such as 120, is ignored and the bar stays where
// it was.
void TMainWindow::SetProgress(int32_t percent) { FProgress->setValue(percent); }
void TMainWindow::AddLogLine(const std::string& text) { FLog->appendPlainText(Q(text)); }
// Needs no FHasDatabase mask as in SetButtons, because the controller is given this set-up view
// only together with a database.
void TMainWindow::SetSetupEnabled(bool buttonEnabled, bool detailsEnabled) {
  FSetupButton->setEnabled(buttonEnabled);
  FInitialGroup->setEnabled(detailsEnabled);
}
TCompanyDetails TMainWindow::CompanyDetails() {
  // The result's order differs from the screen's: e-mail, website, phone, fax, hence indexes 0, 2,
  // 1, 3. The texts go out as typed, untrimmed.
  return {FCompany[0]->text().toStdString(), FCompany[2]->text().toStdString(),
          FCompany[1]->text().toStdString(), FCompany[3]->text().toStdString()};
}
// Goes through closeEvent, so the controller is still asked.
void TMainWindow::CloseWindow() { close(); }

void TMainWindow::closeEvent(QCloseEvent* event) {
  // Close() runs only after CloseQuery() agreed, and both must return true. FClosing then
  // remembers the outcome, so a further close event is accepted without asking or closing a second
  // time.
  if (FClosing || (FController->CloseQuery() && FController->Close())) {
    FClosing = true;
    FTray->hide();
    event->accept();
    return;
  }
  event->ignore();
}

void TMainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Restoring the window also raises this event; the isMinimized() test lets that one pass.
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  // Without a notification area the window stays minimised on the task bar:
  // hidden, it could not be shown again.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  hide();
  FTray->show();
  // The icon must be visible before it can show a message; the 15 seconds are only a hint to the
  // desktop.
  FTray->showMessage(QStringLiteral("Lodgewise database server"),
                     QStringLiteral("Minimised to the taskbar. Click to display"),
                     QSystemTrayIcon::Information, 15000);
}

// Undoes changeEvent's hiding: the icon goes, and the window returns unminimised, on top and with
// the focus.
void TMainWindow::ShowFromTray() {
  FTray->hide();
  showNormal();
  raise();
  activateWindow();
}

}  // namespace cvn
