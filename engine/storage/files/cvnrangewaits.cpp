#include "engine/storage/files/cvnrangewaits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnfinally.h"

namespace cvn {

namespace {

using TClock = std::chrono::steady_clock;

// Pauses between tries: short at first, so a range another process gives
// back soon is had soon, growing so a long wait costs next to nothing.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{32};
// The pause of a waiter behind another of its range: it is woken when its
// turn comes, and tries on its own only as a safeguard.
constexpr std::chrono::milliseconds kQueuedPause{1000};
// How long a thread that took a range may give it back and take it again
// at once, ahead of the waiters: each hand-off to another session costs a
// wake-up, and the taker then reads again what the giver's commit changed
// (eight sessions writing one table in transactions spent a fifth of their
// time so). About a scheduler's time slice: a waiter behind N others waits
// at most about N turns.
constexpr std::chrono::milliseconds kTurn{5};

// A range taken through a wait (held, or given back with waiters left): who
// took it and since when its turn runs.
struct TTurn {
  const TCVNFile* File;
  int64_t Offset;
  int64_t Length;
  std::thread::id Thread;
  TClock::time_point Start;
};

struct TWaiter {
  const TCVNFile* File;
  int64_t Offset;
  int64_t Length;
  std::condition_variable Wake;
  bool Woken = false;  // a release asked it to try again, and it has not yet
};

bool SameRange(const TWaiter& waiter, const TWaiter& other) {
  return waiter.File == other.File && waiter.Offset == other.Offset && waiter.Length == other.Length;
}

// The waiters of the process, oldest first.
class TRangeWaiters {
 public:
  // Never destroyed: a session that a static's destructor closes at the
  // process's exit (after this file's statics are gone) still waits for the
  // ranges its close writes under.
  static TRangeWaiters& Instance() {
    static TRangeWaiters* const waiters = new TRangeWaiters;
    return *waiters;
  }

  // Lists the waiter; answers whether it must queue: an older one waits
  // for the same range, and the range is not the calling thread's to take
  // again in its turn.
  bool Add(TWaiter& waiter) {
    std::lock_guard<std::mutex> lock(FMutex);
    const bool queued = std::any_of(FWaiters.begin(), FWaiters.end(),
                                    [&waiter](const TWaiter* older) { return SameRange(*older, waiter); }) &&
                        !InTurnLocked(waiter);
    FWaiters.push_back(&waiter);
    return queued;
  }
  // Taken off the list. A waiter that leaves without the range hands a wake
  // on to the next one of its range: the release that woke it (or is about
  // to) would otherwise wake nobody who still waits.
  // noexcept: a waiter left listed after its frame is gone would be written
  // to by the next release, so a failure to take the mutex here ends the
  // process rather than travel on.
  // A waiter that leaves with the range starts its thread's turn, unless
  // the turn is on already (the thread took the range again in it).
  void Remove(TWaiter& waiter, bool handOn) noexcept {
    std::lock_guard<std::mutex> lock(FMutex);
    std::erase(FWaiters, &waiter);
    if (!handOn) {
      TakenLocked(waiter);
      return;
    }
    for (TWaiter* next : FWaiters) {
      if (!SameRange(*next, waiter)) continue;
      WakeLocked(*next);
      return;
    }
  }
  void Released(const TCVNFile& file, int64_t offset, int64_t length) {
    std::lock_guard<std::mutex> lock(FMutex);
    // A turn matters only to the waiters of its range: with none, the next
    // taker starts a turn of its own.
    std::erase_if(FTurns, [&](const TTurn& turn) {
      return turn.File == &file && Overlaps(offset, length, turn.Offset, turn.Length) &&
             std::none_of(FWaiters.begin(), FWaiters.end(), [&turn](const TWaiter* waiter) {
               return waiter->File == turn.File && waiter->Offset == turn.Offset &&
                      waiter->Length == turn.Length;
             });
    });
    // The ranges whose oldest waiter was found (mostly one).
    FWokenRanges.clear();
    for (TWaiter* waiter : FWaiters) {
      if (waiter->File != &file || !Overlaps(offset, length, waiter->Offset, waiter->Length)) continue;
      if (std::any_of(FWokenRanges.begin(), FWokenRanges.end(),
                      [waiter](const TWaiter* woken) { return SameRange(*woken, *waiter); }))
        continue;
      FWokenRanges.push_back(waiter);
      WakeLocked(*waiter);
    }
  }
  // Waits until a release wakes the waiter (since its last wait) or its
  // pause ends, never past Deadline. Only the first waiter of a range looks
  // for a holder in another process, after Pause, which grows each time it
  // runs out; a waiter behind it is woken by a release once its turn comes
  // (the one ahead gives the range back, or hands the wake on as it leaves),
  // and tries on its own only after kQueuedPause, in case a wake went amiss.
  void WaitTurn(TWaiter& waiter, std::chrono::milliseconds& pause, TClock::time_point deadline) {
    std::unique_lock<std::mutex> lock(FMutex);
    const bool first = *std::find_if(FWaiters.begin(), FWaiters.end(), [&waiter](const TWaiter* each) {
      return SameRange(*each, waiter);
    }) == &waiter;
    const TClock::time_point pauseEnd = TClock::now() + (first ? pause : kQueuedPause);
    waiter.Wake.wait_until(lock, std::min(pauseEnd, deadline), [&] { return waiter.Woken; });
    const bool woken = waiter.Woken;
    waiter.Woken = false;
    if (first && !woken) pause = std::min(pause * 2, kLongestPause);
  }

 private:
  // Requires (each *Locked): FMutex is held.
  TTurn* TurnOfLocked(const TWaiter& waiter) {
    for (TTurn& turn : FTurns)
      if (turn.File == waiter.File && turn.Offset == waiter.Offset && turn.Length == waiter.Length)
        return &turn;
    return nullptr;
  }
  // Whether the calling thread took waiter's range last, and its turn lasts.
  bool InTurnLocked(const TWaiter& waiter) {
    const TTurn* turn = TurnOfLocked(waiter);
    return turn != nullptr && turn->Thread == std::this_thread::get_id() &&
           TClock::now() - turn->Start < kTurn;
  }
  void TakenLocked(const TWaiter& waiter) noexcept {
    const std::thread::id self = std::this_thread::get_id();
    TTurn* turn = TurnOfLocked(waiter);
    if (turn == nullptr) {
      // Without memory for the note the range goes by arrival alone.
      Quietly([&] { FTurns.push_back({waiter.File, waiter.Offset, waiter.Length, self, TClock::now()}); });
    } else if (turn->Thread != self || TClock::now() - turn->Start >= kTurn) {
      *turn = {waiter.File, waiter.Offset, waiter.Length, self, TClock::now()};
    }
  }

  static void WakeLocked(TWaiter& waiter) {
    if (waiter.Woken) return;  // a wake is on its way already
    waiter.Woken = true;
    waiter.Wake.notify_one();
  }

  std::mutex FMutex;
  std::vector<TWaiter*> FWaiters;
  std::vector<const TWaiter*> FWokenRanges;  // Released's own, kept for its capacity
  std::vector<TTurn> FTurns;                 // at most one a range
};

}  // namespace

bool WaitForRangeLock(const TCVNFile& file, int64_t offset, int64_t length, int32_t lockTimeout,
                      const std::function<bool()>& tryLock) {
  if (lockTimeout <= 0) return tryLock();
  TRangeWaiters& waiters = TRangeWaiters::Instance();
  TWaiter waiter{&file, offset, length, {}, false};
  // Listed before the first try: a release between a failed try and the
  // wait is not missed. Behind an older waiter of the same range the first
  // try waits for its turn: a session that gives the range back and asks
  // for it again at once would otherwise take it before the waiter it woke
  // could, time after time.
  const bool queued = waiters.Add(waiter);
  bool taken = false;
  try {
    taken = !queued && tryLock();
    if (!taken) {
      const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(lockTimeout);
      std::chrono::milliseconds pause = kFirstPause;
      for (;;) {
        if (TClock::now() >= deadline) break;
        waiters.WaitTurn(waiter, pause, deadline);
        taken = tryLock();
        if (taken) break;
      }
    }
  } catch (...) {
    waiters.Remove(waiter, true);
    throw;
  }
  waiters.Remove(waiter, !taken);
  return taken;
}

void RangeReleased(const TCVNFile& file, int64_t offset, int64_t length) {
  TRangeWaiters::Instance().Released(file, offset, length);
}

}  // namespace cvn
