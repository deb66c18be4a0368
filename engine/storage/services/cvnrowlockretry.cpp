/*
 * Repeats a caller's lock attempt that does not wait by itself, sleeping on the calling thread
 * after each failure. The raising form adds only the exception.
 */
#include "engine/storage/services/cvnrowlockretry.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

void SleepMilliseconds(int32_t milliseconds) {
  // Clamped before the cast, since a negative int32_t would turn into a huge unsigned wait.
  TCVNEnvironment::Sleep(static_cast<uint32_t>(std::max(milliseconds, 0)));
}

bool RetryRowLock(const std::function<bool()>& tryLock, int32_t retries, int32_t waitMs,
                  const TCVNSleep& sleep) {
  for (int32_t tries = 0;; ++tries) {
    if (tryLock()) return true;
    sleep(std::max(waitMs, 0));
    // Tested after the sleep: retries 2 gives three failed tries and three waits.
    if (tries >= std::max(retries, 0)) return false;
  }
}

void LockRowOrRaise(const std::function<bool()>& tryLock, int32_t retries, int32_t waitMs,
                    std::u16string_view tableTypeName, std::u16string_view tableName,
                    const TCVNSleep& sleep) {
  if (!RetryRowLock(tryLock, retries, waitMs, sleep))
    throw ECVNException(TCVNErrorTemplate::LockRow, {tableTypeName, tableName});
}

}  // namespace cvn
