/*
 * Puts the core's prompter, file chooser, dispatcher and timer interfaces on top of Qt. Dialogs
 * check for the offscreen platform first and answer without a user there, while posted work and
 * timer ticks both arrive through Qt's event loop.
 */
#include "app/server/qt/lwxqtports.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>
#include <iostream>

namespace cvn {

bool HeadlessPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// The platform is asked once, here, so the application object must exist before a prompter is
// made.
TQtPrompter::TQtPrompter(QWidget* parent) : FParent(parent), FHeadless(HeadlessPlatform()) {}

void TQtPrompter::Warning(const std::string& text) {
  if (FHeadless) {
    std::cerr << "Warning: " << text << std::endl;
    return;
  }
  QMessageBox::warning(FParent, QGuiApplication::applicationDisplayName(), QString::fromStdString(text));
}

void TQtPrompter::Information(const std::string& text) {
  if (FHeadless) {
    std::cerr << "Information: " << text << std::endl;
    return;
  }
  QMessageBox::information(FParent, QGuiApplication::applicationDisplayName(), QString::fromStdString(text));
}

void TQtPrompter::Error(const std::string& text) {
  if (FHeadless) {
    std::cerr << "Error: " << text << std::endl;
    return;
  }
  QMessageBox::critical(FParent, QGuiApplication::applicationDisplayName(), QString::fromStdString(text));
}

bool TQtPrompter::WarningYesNo(const std::string& text) {
  if (FHeadless) {
    std::cerr << "Question (answered No): " << text << std::endl;
    return false;
  }
  // No is the default button, so pressing Enter does not agree; only Yes returns true.
  return QMessageBox::warning(FParent, QGuiApplication::applicationDisplayName(),
                              QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

bool TQtPrompter::ConfirmYesNo(const std::string& text) {
  if (FHeadless) {
    std::cerr << "Question (answered No): " << text << std::endl;
    return false;
  }
  return QMessageBox::question(FParent, QGuiApplication::applicationDisplayName(),
                               QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> TQtFileChooser::ChooseFile(const std::string& title, const std::string& filter) {
  if (HeadlessPlatform()) return std::nullopt;
  // "Backup (*.bak)|*.bak" is cut to "Backup (*.bak)"; a filter without "|" is passed whole.
  const QString file =
      QFileDialog::getOpenFileName(FParent, QString::fromStdString(title), QString(),
                                   QString::fromStdString(filter.substr(0, filter.find('|'))));
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

void TQtDispatcher::Post(std::function<void()> work) {
  // Queued even when called on the window's own thread, so Post returns before the work runs.
  QMetaObject::invokeMethod(FContext, std::move(work), Qt::QueuedConnection);
}

// Starts stopped; SetEnabled(true) sets it going. The parent owns the QTimer.
TQtTimer::TQtTimer(QObject* parent, int intervalMs, std::function<void()> tick) : FTimer(new QTimer(parent)) {
  FTimer->setInterval(intervalMs);
  QObject::connect(FTimer, &QTimer::timeout, FTimer, std::move(tick));
}

void TQtTimer::SetEnabled(bool value) {
  // Starting a running timer begins its interval again, so repeated calls put off the next tick.
  if (value)
    FTimer->start();
  else
    FTimer->stop();
}

bool TQtTimer::Enabled() const { return FTimer->isActive(); }

}  // namespace cvn
