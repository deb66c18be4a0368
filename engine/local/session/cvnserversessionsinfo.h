#pragma once
// TCVNServerSessionsSource: what the information tables of a session read of
// the client sessions of a server engine (ServerSessions, ServerSessionLocks,
// ServerSessionStatistics). The engine manager of a server implements it, and
// every session of that engine finds it there; a session of an engine that
// does not is a local one, whose tables of server sessions stay empty.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvn {

class TCVNLocalSessionManager;

// One client session as the ServerSessions table shows it.
struct TCVNServerSessionDetails {
  int32_t ID = 0;  // the session's handle
  std::u16string Name;
  std::u16string Description;
  int64_t Created = 0;        // engine time stamps (milliseconds)
  int64_t LastConnected = 0;  // when last connected or disconnected
  bool Connected = false;
  bool Encrypted = false;
  std::u16string Address;
  std::u16string UserName;  // empty while nobody is logged in
  std::u16string ProcessName;
};

class TCVNServerSessionsSource {
 public:
  virtual ~TCVNServerSessionsSource() = default;

  // Every client session of the server as it is now, in handle order; none
  // of them is locked for it (the details are kept apart for any thread).
  virtual std::vector<TCVNServerSessionDetails> ServerSessionDetails() = 0;
  // Calls Visit with every client session of the server in handle order,
  // each locked while visited, waiting for a busy one up to WaitTimeout ms
  // (506 past it). The session of handle Current is the caller's, which it
  // holds already: it is visited without being locked. A session gone
  // meanwhile is passed over.
  virtual void ForEachServerSession(int32_t current, uint32_t waitTimeout,
                                    const std::function<void(TCVNLocalSessionManager& session)>& visit) = 0;
};

}  // namespace cvn
