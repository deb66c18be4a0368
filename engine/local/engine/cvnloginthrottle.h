#pragma once
// TCVNLoginThrottle: slows down guessing of passwords. Failed logins are
// counted per user name (letter case ignored, as user names compare); from
// the fourth failure on, every further attempt of that name waits first, 250
// ms after the third failure and twice as long after each further one, never
// more than 4 seconds. A successful login clears the name's count. The wait
// is an injectable function, so that tests see the delays without sleeping.
//
// One throttle serves every session of an engine: threads share it, and it
// never holds its lock while an attempt waits. It remembers at most 4096
// names; beyond that the oldest failures are forgotten first.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cvn {

inline constexpr int32_t CVN_LOGIN_FREE_FAILURES = 3;
inline constexpr uint32_t CVN_LOGIN_FIRST_DELAY = 250;     // ms
inline constexpr uint32_t CVN_LOGIN_MAXIMUM_DELAY = 4000;  // ms
inline constexpr size_t CVN_LOGIN_REMEMBERED_NAMES = 4096;

class TCVNLoginThrottle {
 public:
  using TWait = std::function<void(uint32_t milliseconds)>;

  // Waits with TCVNEnvironment::Sleep.
  TCVNLoginThrottle();
  TCVNLoginThrottle(const TCVNLoginThrottle&) = delete;
  TCVNLoginThrottle& operator=(const TCVNLoginThrottle&) = delete;

  // Replaces the wait (nullptr: the default sleep again).
  void SetWait(TWait value);

  // The delay before the next attempt of userName, in milliseconds.
  uint32_t Delay(std::u16string_view userName) const;
  // Waits Delay(userName) through the wait function (nothing for 0).
  void WaitBeforeAttempt(std::u16string_view userName);
  // Counts a failed attempt of userName; answers the count.
  int32_t Failed(std::u16string_view userName);
  // Clears the count of userName.
  void Succeeded(std::u16string_view userName);
  int32_t Failures(std::u16string_view userName) const;

 private:
  struct TEntry {
    int32_t Failures = 0;
    std::list<std::u16string>::iterator Age;
  };
  static std::u16string Key(std::u16string_view userName);

  mutable std::mutex FMutex;
  std::unordered_map<std::u16string, TEntry> FEntries;
  std::list<std::u16string> FAges;  // oldest failure first
  TWait FWait;
};

}  // namespace cvn
