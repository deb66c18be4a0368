#pragma once
// TSingleInstance: keeps a second copy of the server from starting. The first
// copy holds an exclusive lock on the file "LodgewiseServer.lock" in the data
// folder for as long as it runs; the kernel releases the lock when the
// process ends, however it ends, so a crashed copy never blocks the next.

#include <string>
#include <string_view>

namespace cvn {

// The warning a second copy shows before it ends.
inline constexpr std::string_view kAlreadyRunningText =
    "You are already running Lodgewise Database Server!\n\nOnly 1 copy can run on a PC!";

class TSingleInstance {
 public:
  // Opens (creating) the lock file in that folder and tries the lock without
  // waiting. Raises ECVNException when the file cannot be opened.
  explicit TSingleInstance(const std::string& dataFolder);
  // Releases the lock.
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // False when another copy holds the lock.
  bool Acquired() const noexcept { return FAcquired; }

 private:
  int FHandle = -1;
  bool FAcquired = false;
};

}  // namespace cvn
