#pragma once
// TSessionListModel: the rows of the window's list of server sessions, one per
// client session from its first connect to its close, changed by the server's
// session events. The model belongs to the window thread; the events, raised
// on the server's connection threads, are copied into TSessionEvent there and
// applied here in the order each session raised them.

#include <cstdint>
#include <string>
#include <vector>

namespace cvn {

// The session events the server raises, with the server's values.
enum class TSessionEventKind : int32_t {
  Open = 0,
  Connect = 1,
  Login = 2,
  Logout = 3,
  Disconnect = 4,
  Close = 5
};

// What one event says of its session, taken on the thread that raised it.
struct TSessionEvent {
  TSessionEventKind Kind = TSessionEventKind::Open;
  int32_t SessionID = 0;
  std::string UserName;
  std::string ProcessName;
  std::string Address;
  bool Connected = false;
  // The local date and time of the event, "yyyy-mm-dd hh:mm:ss".
  std::string LocalTime;
};

// Image 0: connected; 1: disconnected.
inline constexpr int32_t kSessionImageConnected = 0;
inline constexpr int32_t kSessionImageDisconnected = 1;

struct TSessionRow {
  int32_t SessionID = 0;
  // Column "Session".
  std::string Caption;
  // Columns "Address", "Process" and "Created On", as many as are set.
  std::vector<std::string> SubItems;
  int32_t ImageIndex = kSessionImageConnected;
};

class TSessionListModel {
 public:
  // Applies one event; answers whether the rows changed. A connect adds a
  // row only for a session that has none; every other kind changes only a
  // session that has a row.
  bool Apply(const TSessionEvent& event);
  const std::vector<TSessionRow>& Rows() const noexcept { return FRows; }
  // The row of that session, or null.
  const TSessionRow* Find(int32_t sessionID) const;
  void Clear() { FRows.clear(); }

 private:
  TSessionRow* FindRow(int32_t sessionID);
  std::vector<TSessionRow> FRows;
};

}  // namespace cvn
