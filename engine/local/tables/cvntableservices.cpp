#include "engine/local/tables/cvntableservices.h"

#include <atomic>

#include "engine/foundation/time/cvnclock.h"

namespace cvn {

int64_t TCVNTableSession::NextTimeStamp() {
  // One sequence for every session of the process, as the engine's own: a
  // clock that stands still or goes back still gives greater stamps.
  static std::atomic<int64_t> last{0};
  const int64_t now = CurrentTimeStamp(false);
  int64_t previous = last.load();
  int64_t next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace cvn
