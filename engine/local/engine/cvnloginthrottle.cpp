/*
 * Counts failed logins per upper-cased user name and turns the count into a wait before the next
 * attempt. WaitBeforeAttempt reads the count that Failed raises and Succeeded deletes. FEntries
 * and FAges hold the same names, the list ordered by latest failure, so both must change together
 * under FMutex.
 */
#include "engine/local/engine/cvnloginthrottle.h"

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

void SleepFor(uint32_t milliseconds) { TCVNEnvironment::Sleep(milliseconds); }

// Doubles from the first delay once the free failures are used up: 3 failures give 250, 4 give
// 500, 7 and more give 4000. The loop ends at the maximum, so a huge count neither overflows the
// delay nor loops long.
uint32_t DelayAfter(int32_t failures) {
  if (failures < CVN_LOGIN_FREE_FAILURES) return 0;
  uint32_t delay = CVN_LOGIN_FIRST_DELAY;
  for (int32_t extra = failures - CVN_LOGIN_FREE_FAILURES; extra > 0 && delay < CVN_LOGIN_MAXIMUM_DELAY;
       --extra)
    delay *= 2;
  return delay < CVN_LOGIN_MAXIMUM_DELAY ? delay : CVN_LOGIN_MAXIMUM_DELAY;
}

}  // namespace

TCVNLoginThrottle::TCVNLoginThrottle() : FWait(SleepFor) {}

void TCVNLoginThrottle::SetWait(TWait value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FWait = value ? std::move(value) : TWait(SleepFor);
}

std::u16string TCVNLoginThrottle::Key(std::u16string_view userName) { return UpperCaseText(userName); }

uint32_t TCVNLoginThrottle::Delay(std::u16string_view userName) const {
  return DelayAfter(Failures(userName));
}

void TCVNLoginThrottle::WaitBeforeAttempt(std::u16string_view userName) {
  TWait wait;
  uint32_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto found = FEntries.find(Key(userName));
    if (found == FEntries.end()) return;
    delay = DelayAfter(found->second.Failures);
    // Copied under the lock and called after it, so that SetWait cannot replace the function
    // during the call and a sleeping attempt blocks no other.
    wait = FWait;
  }
  if (delay > 0) wait(delay);
}

int32_t TCVNLoginThrottle::Failed(std::u16string_view userName) {
  std::u16string key = Key(userName);
  std::lock_guard<std::mutex> lock(FMutex);
  auto found = FEntries.find(key);
  if (found == FEntries.end()) {
    if (FEntries.size() >= CVN_LOGIN_REMEMBERED_NAMES) {
      // The map entry goes first, because its key is read from the list node that the next line
      // destroys.
      FEntries.erase(FAges.front());
      FAges.pop_front();
    }
    FAges.push_back(key);
    found = FEntries.emplace(std::move(key), TEntry{0, std::prev(FAges.end())}).first;
  } else {
    FAges.splice(FAges.end(), FAges, found->second.Age);  // now the newest failure
  }
  if (found->second.Failures < INT32_MAX) ++found->second.Failures;
  return found->second.Failures;
}

void TCVNLoginThrottle::Succeeded(std::u16string_view userName) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto found = FEntries.find(Key(userName));
  if (found == FEntries.end()) return;
  FAges.erase(found->second.Age);
  FEntries.erase(found);
}

int32_t TCVNLoginThrottle::Failures(std::u16string_view userName) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto found = FEntries.find(Key(userName));
  return found == FEntries.end() ? 0 : found->second.Failures;
}

}  // namespace cvn
