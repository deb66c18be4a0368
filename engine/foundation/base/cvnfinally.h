#pragma once
// TCVNFinally: runs an action when its scope ends, also when an error leaves
// it: the end of a configuration read, the pop of a pushed user. While an
// error travels, a failure of the action is dropped (the travelling error is
// the one to report); otherwise the action's error travels on. Dismiss keeps
// the action from running: an undo that only a failed step needs is dismissed
// once the step has succeeded. Not shared.

#include <exception>
#include <utility>

namespace cvn {

template <typename TAction>
class TCVNFinally {
 public:
  explicit TCVNFinally(TAction action) : FAction(std::move(action)), FErrors(std::uncaught_exceptions()) {}
  ~TCVNFinally() noexcept(false) {
    if (FDismissed) return;
    if (std::uncaught_exceptions() == FErrors) {
      FAction();
      return;
    }
    try {
      FAction();
    } catch (...) {
      // Dropped: see the class comment.
    }
  }
  TCVNFinally(const TCVNFinally&) = delete;
  TCVNFinally& operator=(const TCVNFinally&) = delete;

  void Dismiss() noexcept { FDismissed = true; }

 private:
  TAction FAction;
  int FErrors;
  bool FDismissed = false;
};

}  // namespace cvn
