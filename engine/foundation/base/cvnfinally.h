#pragma once
// TCVNFinally: runs an action when its scope ends, also when an error leaves
// it: the end of a configuration read, the pop of a pushed user. While an
// error travels, a failure of the action is dropped (the travelling error is
// the one to report); otherwise the action's error travels on. Dismiss keeps
// the action from running: an undo that only a failed step needs is dismissed
// once the step has succeeded. Not shared.
//
// TCVNQuietFinally is the same guard for a clean-up whose failure never
// counts, on the way out of a success as well (a message logged, a file of
// its own deleted): the action's error is always dropped, and the guard may
// sit in a noexcept destructor. Quietly runs such a clean-up at once.

#include <exception>
#include <utility>

namespace cvn {

// What a guard does with its action's error: the first error wins (dropped
// only while another travels), or dropped always.
enum class TCVNCleanupErrors { FirstWins, DropAlways };

template <typename TAction, TCVNCleanupErrors Errors = TCVNCleanupErrors::FirstWins>
class TCVNFinally {
 public:
  explicit TCVNFinally(TAction action) : FAction(std::move(action)), FErrors(std::uncaught_exceptions()) {}
  ~TCVNFinally() noexcept(Errors == TCVNCleanupErrors::DropAlways) {
    if (FDismissed) return;
    if (Errors == TCVNCleanupErrors::FirstWins && std::uncaught_exceptions() == FErrors) {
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

template <typename TAction>
class TCVNQuietFinally : public TCVNFinally<TAction, TCVNCleanupErrors::DropAlways> {
 public:
  using TCVNFinally<TAction, TCVNCleanupErrors::DropAlways>::TCVNFinally;
};

template <typename TAction>
TCVNQuietFinally(TAction) -> TCVNQuietFinally<TAction>;

// Runs a clean-up step now and drops what it raises: the operation's own
// error, or its success, is what counts.
template <typename TStep>
void Quietly(TStep step) noexcept {
  const TCVNQuietFinally quiet(std::move(step));
}

}  // namespace cvn
