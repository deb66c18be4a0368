// The window tests' application object: one for the whole program, made
// before the first test on the offscreen platform, so that no test needs a
// display.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApplication.reset(); }

 private:
  int FArgc = 1;
  char FName[16] = "test_app_server";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

// Under ThreadSanitizer: Qt's own thread pool hands tasks to its threads,
// which then share memory, through synchronisation inside the Qt libraries
// that the sanitizer does not see (they are not built with it). Excused are
// only the hand-over and the memory calls (copies, frees) made from inside
// Qt's libraries; every access of this program's own code is checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:QThreadPoolPrivate::enqueueTask\ncalled_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui."
         "so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
