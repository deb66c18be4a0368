#pragma once
// Waiting for a byte range of a file that another session holds. Byte-range
// locks never wait (engine/storage/files/cvnfilemgr.h); a caller that must
// have one tries it here until its time-out. A session of this process that
// gives a range back tells the waiters (RangeReleased), and a waiter for a
// range overlapping it tries again at once instead of sleeping out a pause.
// Waiters of one and the same range are woken one per release, oldest first:
// the others would only wake to find the range taken again, and the oldest
// going first keeps any one of them from waiting behind later comers for
// ever. The one exception is a thread's turn: a thread that took a range may
// give it back and take it again at once, ahead of its waiters, for a few
// milliseconds from its take (a session's transactions one after another on
// one table); past its turn it queues behind them. A holder in another
// process gives no such sign, so the first waiter of a range also tries
// again after a pause that grows from 1 ms to 32 ms; the ones behind it wait
// for their turn (a try of their own after a second is only a safeguard).
// Threads share the waiters (one list for the process).

#include <cstdint>
#include <functional>

namespace cvn {

class TCVNFile;

// Whether Length bytes from Offset and OtherLength bytes from OtherOffset
// share a byte.
inline bool Overlaps(int64_t offset, int64_t length, int64_t otherOffset, int64_t otherLength) {
  return offset < otherOffset + otherLength && otherOffset < offset + length;
}

// Takes a range of File by TryLock (one try, true when taken). With a
// LockTimeout of 0 or less: one try. Else it tries at once (unless an older
// waiter of the same range is listed and the calling thread's turn with the
// range is not on: then it waits for its place), and again
// on each release of an overlapping range by a session of this process and
// after each pause, until a try succeeds or LockTimeout ms have passed. True
// when a try succeeded; false when the time ran out (nothing held then). An
// error TryLock raises ends the wait and travels on.
bool WaitForRangeLock(const TCVNFile& file, int64_t offset, int64_t length, int32_t lockTimeout,
                      const std::function<bool()>& tryLock);

// A session of this process gave back Length bytes of File from Offset: wakes
// the waiters whose range overlaps them (of those waiting for the same range,
// the oldest one). Call it after the range is free.
void RangeReleased(const TCVNFile& file, int64_t offset, int64_t length);

}  // namespace cvn
