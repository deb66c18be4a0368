#pragma once
// The core's small interfaces in Qt: message boxes, the window thread's
// queue, and timers.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

#include "app/server/core/lwxports.h"

class QWidget;

namespace cvn {

// Message boxes over the window. Headless (no display: the offscreen
// platform), nobody can answer a box: each text goes to standard error
// instead, and a Yes/No question is answered No, which changes nothing.
class TQtPrompter : public TPrompter {
 public:
  explicit TQtPrompter(QWidget* parent);
  void Warning(const std::string& text) override;
  void Information(const std::string& text) override;
  void Error(const std::string& text) override;
  bool WarningYesNo(const std::string& text) override;
  bool ConfirmYesNo(const std::string& text) override;
  bool Headless() const noexcept { return FHeadless; }

 private:
  QPointer<QWidget> FParent;
  bool FHeadless;
};

// Work posted from any thread runs on the thread of the context object (the
// window's), in order, through Qt's queued calls; work posted after the
// context is gone is dropped.
class TQtDispatcher : public TDispatcher {
 public:
  explicit TQtDispatcher(QObject* context) : FContext(context) {}
  void Post(std::function<void()> work) override;

 private:
  QObject* FContext;
};

// A repeating timer of the window thread calling its tick.
class TQtTimer : public TAppTimer {
 public:
  TQtTimer(QObject* parent, int intervalMs, std::function<void()> tick);
  void SetEnabled(bool value) override;
  bool Enabled() const override;

 private:
  QTimer* FTimer;
};

// The file-open dialog over the window; headless, nobody can choose, and
// the dialog answers as cancelled.
class TQtFileChooser : public TFileChooser {
 public:
  explicit TQtFileChooser(QWidget* parent) : FParent(parent) {}
  // The filter is "Description (*.ext)|*.ext"; Qt shows the part before "|".
  std::optional<std::string> ChooseFile(const std::string& title, const std::string& filter) override;

 private:
  QPointer<QWidget> FParent;
};

// Whether the platform shows windows to nobody.
bool HeadlessPlatform();

}  // namespace cvn
