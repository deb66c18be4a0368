#include "engine/local/tables/cvntableservices.h"

#include <atomic>

#include "engine/foundation/time/cvnclock.h"

namespace cvn {

namespace {

// One sequence for every session of the process, as the engine's own: a
// clock that stands still or goes back still gives greater stamps.
std::atomic<int64_t> last{0};

}  // namespace

void RaiseTableTimeStamp(int64_t value) {
  // No stamp of a real clock comes near this; a larger one (from a damaged
  // or hostile file) would end the sequence.
  constexpr int64_t kLargest = int64_t{1} << 62;
  if (value <= 0 || value >= kLargest) return;
  int64_t previous = last.load();
  while (previous < value && !last.compare_exchange_weak(previous, value)) {
  }
}

int64_t TCVNTableSession::NextTimeStamp() {
  const int64_t now = CurrentTimeStamp(false);
  int64_t previous = last.load();
  int64_t next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace cvn
