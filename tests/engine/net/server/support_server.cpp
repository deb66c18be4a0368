/*
 * Sets up the surroundings of a server test and reads back what the server did. A TServerFolder
 * comes first, ConfigureTestServer points the engine's configuration and temporary tables into it,
 * and the server is opened after that. OpenAdministrator then gives the session through which
 * CreateJobUser and AddJob change the configuration, in that order, because a job looks its user
 * up by name. Results come back by two roads: ReadEventLog reads the stored log, while
 * TSessionEvents collects events in memory under a mutex as the server raises them.
 */
#include "tests/engine/net/server/support_server.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/engine/local/session/support_session.h"

namespace cvn::test {

TServerFolder::TServerFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvnserver.XXXXXX").string();
  // mkdtemp overwrites the six X in place, so the pattern has to be a writable string and
  // afterwards holds the real folder name. When it fails the constructor throws, and no destructor
  // runs for a folder that was never made.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TServerFolder::~TServerFolder() {
  // The overload with an error code reports a failed removal instead of throwing it out of a
  // destructor; the folder then simply stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::u16string TServerFolder::Path(const std::string& name) const {
  // Path("config") gives FPath + "/config", and an empty name gives the folder itself without a
  // trailing slash. Nothing is created here.
  return Utf8ToUtf16(name.empty() ? FPath : FPath + "/" + name);
}

void ConfigureTestServer(TCVNServerEngineManager& server, const TServerFolder& folder) {
  server.Settings().SetConfigPath(folder.Path("config"));
  server.Settings().SetTempTablesPath(folder.Path());
  server.SetAddress(u"127.0.0.1");
  // The real port exists once the server is open, so tests ask ListeningPort() for it then.
  server.SetPort(0);
  server.SetDeadSessionIntervalMs(0);
  server.SetJobScanIntervalMs(0);
  // An empty authorised list admits nobody, not even loopback, so the wildcard is needed for any
  // client to connect.
  server.AuthorizedAddresses().Add(u"*");
}

std::vector<TCVNLogEvent> ReadEventLog(const std::u16string& configPath) {
  TCVNEngineManager engine;
  engine.Settings().SetConfigPath(configPath);
  engine.Open();
  TCVNLocalDatabaseDriver driver;
  std::vector<TCVNLogEvent> events;
  {
    // The inner block ends the session before the engine it runs on is closed; the driver stands
    // outside so that it outlives the session.
    TCVNLocalSessionManager session(engine, false, false, driver);
    session.Open(u"reader", u"Reader", u"");
    TCVNLogManager& log = session.Configuration().LogManager();
    log.BeginRead();
    TCVNLogEvent event;
    for (bool found = log.First(event); found; found = log.Next(event)) events.push_back(event);
    log.EndRead();
  }
  engine.Close();
  return events;
}

int32_t FindEvent(const std::vector<TCVNLogEvent>& events, int32_t functionCode, int32_t category,
                  size_t from) {
  // To find the next match, pass the last result plus one: with function codes 5, 7, 5 a search
  // for 5 gives 0, and from 1 it gives 2. A start past the end gives -1.
  for (size_t index = from; index < events.size(); ++index)
    if (events[index].FunctionCode == functionCode && (category < 0 || events[index].Category == category))
      return static_cast<int32_t>(index);
  return -1;
}

std::unique_ptr<TCVNMixedSessionManager> OpenAdministrator(TCVNServerEngineManager& server) {
  auto session = std::make_unique<TCVNMixedSessionManager>(server, false, true, server.DatabaseDriver());
  session->Open(u"lodgewise", u"Admin", u"");
  session->Login(u"Administrator", u"KTWStandby");
  return session;
}

void CreateJobUser(TCVNLocalSessionManager& administrator) {
  Sql(administrator, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
}

void AddJob(TCVNLocalSessionManager& administrator, std::u16string_view name, std::u16string_view body,
            int32_t runType, std::u16string_view runCategory) {
  TCVNConfigManager& manager = administrator.Configuration().ConfigManager();
  manager.BeginUpdate();
  try {
    TCVNConfig& config = administrator.Config();
    // The list hands out a new object under its base type; job is a second name for the same
    // object and must not be used once it has been moved into Add.
    std::unique_ptr<TCVNConfigObject> object = config.Jobs().GetNewObject();
    auto& job = static_cast<TCVNJob&>(*object);
    job.SetName(name);
    job.SetDescription(u"Test job");
    // The result is dereferenced at once, so CreateJobUser must have run on this configuration.
    job.SetRunUser(static_cast<TCVNUser&>(*config.Users().FindByName(u"Clerk", true)));
    job.SetRunCategory(runCategory);
    job.SetRunType(runType);
    job.SetStartDate(1);
    job.SetEndDate(3000000);
    job.SetStartTime(0);
    // Times count milliseconds from 0, so the last one of a day is 24 * 60 * 60 * 1000 - 1 =
    // 86399999.
    job.SetEndTime(86399999);
    for (int32_t day = 1; day <= 7; ++day) job.SetDays(day, true);
    for (int32_t month = 1; month <= 12; ++month) job.SetMonths(month, true);
    job.SetLockSlot(config.GetNewJobLockSlot());
    // The name goes in unquoted, so it must be a plain identifier: "Nightly" with "BEGIN END"
    // gives "CREATE JOB Nightly RUN AS Clerk BEGIN END".
    job.Definition().SetExpression(u"CREATE JOB " + std::u16string(name) + u" RUN AS Clerk " +
                                   std::u16string(body));
    config.Jobs().Add(std::move(object));
    manager.EndUpdate();
  } catch (...) {
    // An exception at any step above gives up the update begun before the try, then goes on to the
    // test.
    manager.CancelUpdate();
    throw;
  }
}

namespace {

// These words must stay free of spaces, because Of() splits a recorded entry at its first space.
const char* EventName(TCVNServerSessionManagerEventType eventType) {
  switch (eventType) {
    case meOpen:
      return "open";
    case meConnect:
      return "connect";
    case meLogin:
      return "login";
    case meLogout:
      return "logout";
    case meDisconnect:
      return "disconnect";
    case meClose:
      return "close";
  }
  return "?";
}

}  // namespace

// The handler keeps a pointer to this object, so the recorder must live for as long as the server
// can raise session events.
TSessionEvents::TSessionEvents(TCVNServerEngineManager& server) {
  server.SetOnSessionManagerEvent(
      [this](TCVNServerSessionManagerEventType eventType, TCVNServerSessionManager& session) {
        std::lock_guard<std::mutex> guard(FLock);
        FEvents.push_back(std::string(EventName(eventType)) + " " + Utf16ToUtf8(session.Name()));
      });
}

std::vector<std::string> TSessionEvents::Take() {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::string> events;
  // The swap empties the record, so a second Take gives just what came in between; Of() leaves the
  // record as it is.
  events.swap(FEvents);
  return events;
}

std::vector<std::string> TSessionEvents::Of(const std::string& sessionName) {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::string> events;
  for (const std::string& event : FEvents) {
    // A session name may hold spaces itself: "login Front desk" splits into "login" and "Front
    // desk".
    const size_t space = event.find(' ');
    if (event.substr(space + 1) == sessionName) events.push_back(event.substr(0, space));
  }
  return events;
}

// Order and widths are the wire format, and HandshakeBody in support_wire.cpp writes the same
// values by hand, so change both together. A client of 21500 gets the fields up to the second
// version check and no cache sizes.
void WriteSessionOptions(TCVNMemoryStream& stream, int64_t version) {
  stream.WriteBoolean(false);                    // KeepTablesOpen
  stream.WriteByte(1);                           // RowLockProtocol: optimistic
  stream.WriteInteger(7);                        // RowLockRetries
  stream.WriteInteger(250);                      // RowLockWait
  stream.WriteBoolean(true);                     // DetectRowChanges
  stream.WriteBoolean(false);                    // FlushWrites
  stream.WriteLongWord(500);                     // ProgressInterval
  if (version >= 20100) stream.WriteInteger(3);  // ODBCVersion
  if (version >= 20300) stream.WriteBoolean(true);
  if (version >= 22800) {
    stream.WriteInteger(16);  // StatementCacheSize
    stream.WriteInteger(8);   // ProcedureCacheSize
  }
}

}  // namespace cvn::test
