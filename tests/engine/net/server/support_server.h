#pragma once
// Helpers of the server tests: a private folder for the engine's files, a
// server engine set up for loopback with its timers off (tests call the
// sweep and the job scan themselves), the event log read back through an
// engine of its own, a recorder of the server's session events, and the
// session options a handshake carries.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/local/log/cvnlogevent.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {
class TCVNMemoryStream;
}

namespace cvn::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TServerFolder {
 public:
  TServerFolder();
  ~TServerFolder();
  TServerFolder(const TServerFolder&) = delete;
  TServerFolder& operator=(const TServerFolder&) = delete;

  std::u16string Path(const std::string& name = "") const;

 private:
  std::string FPath;
};

// The engine's files in the folder; the socket on 127.0.0.1 at a port the
// system chooses; every address authorised; no timer runs.
void ConfigureTestServer(TCVNServerEngineManager& server, const TServerFolder& folder);

// Every entry of the configuration's event log, oldest first, read by a
// local engine and session of their own.
std::vector<TCVNLogEvent> ReadEventLog(const std::u16string& configPath);
// The position of the first entry with that function code (and, when not
// -1, that category) at or after From; -1 when there is none.
int32_t FindEvent(const std::vector<TCVNLogEvent>& events, int32_t functionCode, int32_t category = -1,
                  size_t from = 0);

// The application's own session on the server engine, logged in as the
// administrator; the test frees it before the server closes.
std::unique_ptr<TCVNMixedSessionManager> OpenAdministrator(TCVNServerEngineManager& server);

// Creates the user "Clerk", who runs the jobs of AddJob.
void CreateJobUser(TCVNLocalSessionManager& administrator);
// Adds a job run by Clerk with that body (a BEGIN ... END block), kind of
// schedule (TCVNJobRunType; every day, all day long) and run category.
void AddJob(TCVNLocalSessionManager& administrator, std::u16string_view name, std::u16string_view body,
            int32_t runType, std::u16string_view runCategory = {});

// Records the server's session events as "<event> <session name>" (any
// thread).
class TSessionEvents {
 public:
  explicit TSessionEvents(TCVNServerEngineManager& server);
  std::vector<std::string> Take();
  // The events of sessions of that name, in order.
  std::vector<std::string> Of(const std::string& sessionName);

 private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// The session options at the end of a handshake of a client of Version
// (currency: 2.31 is 23100).
void WriteSessionOptions(TCVNMemoryStream& stream, int64_t version);

}  // namespace cvn::test
