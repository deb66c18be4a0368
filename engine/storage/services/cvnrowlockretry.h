#pragma once
// The retry rule of row locks: a lock never waits inside the row file, so
// the table manager sleeps the session's RowLockWait milliseconds after
// each failed try and tries again, at most RowLockRetries more times; after
// the last try's wait it raises 1005.
// Waits sleep; they never spin.

#include <cstdint>
#include <functional>
#include <string_view>

namespace cvn {

// Sleeps the milliseconds; tests give their own.
using TCVNSleep = std::function<void(int32_t milliseconds)>;

// Sleeps on the calling thread.
void SleepMilliseconds(int32_t milliseconds);

// Tries tryLock at most retries (not below 0) + 1 times, each failed try
// followed by a sleep of waitMs (not below 0), the last one included: the
// lock is given up only after retries + 1 waits. True when a try succeeded.
bool RetryRowLock(const std::function<bool()>& tryLock, int32_t retries, int32_t waitMs,
                  const TCVNSleep& sleep = SleepMilliseconds);

// RetryRowLock, then 1005 "Cannot lock the row in the <type name> <name>".
void LockRowOrRaise(const std::function<bool()>& tryLock, int32_t retries, int32_t waitMs,
                    std::u16string_view tableTypeName, std::u16string_view tableName,
                    const TCVNSleep& sleep = SleepMilliseconds);

}  // namespace cvn
