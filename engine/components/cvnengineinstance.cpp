/*
 * Hosts one database engine inside a process, either as a plain engine or as a server, and keeps
 * its settings, its session registry and its event handlers. Settings are held in fields here and
 * copied to the engine manager in FHandle at each start, so nearly all setters refuse a change
 * while the engine runs. Start copies the settings and opens the manager; Stop closes the
 * sessions, frees the cached-updates session and then closes the manager. In server mode the
 * manager calls back into this object, which repacks the arguments into records for the user's
 * handlers. The session lists, session numbers and cached-updates session share one recursive
 * lock.
 */
#include "engine/components/cvnengineinstance.h"

#include <algorithm>
#include <exception>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnserverproc.h"
#include "engine/components/cvnsession.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/net/client/cvnremotestoresession.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {
namespace {

// The items of one buffered-I/O line: comma-separated, an item in double
// quotes may hold commas (a doubled quote stands for one), every item trimmed
// of blanks and line breaks.
std::vector<std::u16string> SplitCommaText(std::u16string_view line) {
  // Quotes only switch the state and are dropped, so trimming also reaches blanks that stood
  // inside them. The line "a,b", 4096 gives the two items a,b and 4096. A quote left open takes in
  // the rest of the line, commas included.
  std::vector<std::u16string> items;
  std::u16string item;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one, or the first quote of the pair
      // would end the quoted part. The extra step of the index skips the second quote: "a""b"
      // yields a"b.
      if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
        item += u'"';
        ++i;
      } else if (c == u'"') {
        quoted = false;
      } else {
        item += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      items.push_back(TrimBlanksAndLineBreaks(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no comma after it and is added here. An empty line therefore yields one
  // empty item, not none, and a trailing comma yields an empty last item.
  items.push_back(TrimBlanksAndLineBreaks(item));
  return items;
}

// Parses into 64 bits first so that the range can be tested before narrowing: 2147483648 is
// refused instead of wrapping to a negative number. On failure the caller's value is left as it
// was.
bool TryItemToInteger(std::u16string_view text, int32_t& value) {
  int64_t n = 0;
  if (!TryStringToLargeInt(text, n) || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// Adds the setting of one line; ECVNDatabaseError "Invalid engine file IO
// buffer settings found: "<items one per line>"" when it is not one.
void AddBufferedFileIOLine(TCVNBufferedFileIOSettings& settings, std::u16string_view line) {
  // A valid line has five items: a name, three integers and a boolean, for instance
  // *.dat,8192,65536,30,True. The name is passed on without a check of its own.
  const std::vector<std::u16string> items = SplitCommaText(line);
  int32_t blockSize = 0, maximumSize = 0, flushAge = 0;
  bool flushDisk = false;
  // The count is tested first; the short-circuit keeps items[1] to items[4] from being read when
  // the line has fewer items.
  if (items.size() != 5 || !TryItemToInteger(items[1], blockSize) ||
      !TryItemToInteger(items[2], maximumSize) || !TryItemToInteger(items[3], flushAge) ||
      !TryStringToBoolean(items[4], flushDisk)) {
    // The message lists the items as they were split, each followed by a line break, which shows
    // where a misplaced comma or quote cut the line.
    std::u16string listed;
    for (const std::u16string& item : items) listed += item + u"\n";
    RaiseDatabaseError(u"Invalid engine file IO buffer settings found: \"" + listed + u"\"");
  }
  settings.Add(items[0], blockSize, maximumSize, flushAge, flushDisk);
}

// The keeper a remote session borrows: each call goes to the keeper of the
// instance's local session, made at the first cache cursor.
class TCVNInstanceCachedUpdatesKeeper : public TCVNCachedUpdatesManager {
 public:
  // Only the reference is stored. The session's keeper is looked up again at each call because
  // Stop frees that session and a later start makes another; a cached pointer would dangle. The
  // lookup raises when the engine is not started, so these calls need a running engine.
  explicit TCVNInstanceCachedUpdatesKeeper(TCVNEngineInstance& instance) : FInstance(instance) {}
  std::unique_ptr<TCVNLocalCursor> CreateCacheCursor(TCVNCursor& cursor) override {
    return FInstance.CachedUpdatesSessionKeeper().CreateCacheCursor(cursor);
  }
  void SetLoadingCache(TCVNLocalCursor& cacheCursor, bool loading) override {
    FInstance.CachedUpdatesSessionKeeper().SetLoadingCache(cacheCursor, loading);
  }
  void SaveUpdates(TCVNLocalCursor& cacheCursor, TCVNMemoryStream& stream) override {
    FInstance.CachedUpdatesSessionKeeper().SaveUpdates(cacheCursor, stream);
  }
  void DiscardUpdates(TCVNLocalCursor& cacheCursor) override {
    FInstance.CachedUpdatesSessionKeeper().DiscardUpdates(cacheCursor);
  }

 private:
  TCVNEngineInstance& FInstance;
};

// Turns tbl into .tbl and leaves .tbl alone. An empty value would become a lone dot; SetExtension
// filters that out before calling.
std::u16string WithLeadingDot(std::u16string_view value) {
  if (!value.empty() && value.front() == u'.') return std::u16string(value);
  return u"." + std::u16string(value);
}

}  // namespace

// The manager must exist before SetDefaults runs, because SetEngineType may ask it whether the
// engine is open. A plain manager fits the etClient type that the defaults choose. The keeper gets
// a reference to an object still under construction, which works because its constructor only
// stores it.
TCVNEngineInstance::TCVNEngineInstance()
    : FHandle(std::make_unique<TCVNEngineManager>()),
      FDatabaseDriver(std::make_unique<TCVNLocalDatabaseDriver>()),
      FCachedUpdatesKeeper(std::make_unique<TCVNInstanceCachedUpdatesKeeper>(*this)) {
  SetDefaults();
}

TCVNEngineInstance::~TCVNEngineInstance() {
  try {
    // Runs the full Stop, BeforeStop and AfterStop handlers included, if the engine is still open.
    // Should Stop fail halfway, the cached-updates session may still be there, hence the second
    // call to free it below; on an already freed session that call does nothing.
    SetActive(false);
  } catch (...) {
    // A destructor cannot report a failed stop; the engine manager's own
    // destructor releases what is left.
  }
  FreeCachedUpdatesKeeper();
  // The sessions made here go, the last first; each leaves the list itself.
  while (!FOwnedSessions.empty()) {
    // The session is moved out and its slot popped before it is destroyed, so the list holds no
    // entry for a session whose destructor is running.
    std::unique_ptr<TCVNSession> session = std::move(FOwnedSessions.back());
    FOwnedSessions.pop_back();
    session.reset();
  }
}

// A server manager brings its own driver, and sessions made here must use that one; otherwise the
// driver owned by this instance serves.
TCVNSessionDatabaseDriver& TCVNEngineInstance::DatabaseDriver() noexcept {
  if (Server() != nullptr) return Server()->DatabaseDriver();
  return *FDatabaseDriver;
}

TCVNRemoteSessionFactory TCVNEngineInstance::RemoteSessionFactory() { return CVNRemoteStoreSessionFactory(); }

// Makes the hidden local session on first use and returns its keeper. The lock covers the test and
// the creation, so two threads cannot each make one. It is released on return, and the reference
// holds only until FreeCachedUpdatesKeeper runs.
TCVNCachedUpdatesManager& TCVNEngineInstance::CachedUpdatesSessionKeeper() {
  CheckStarted();
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  if (!FCachedUpdatesSession) {
    auto session = std::make_unique<TCVNLocalSessionManager>(*FHandle, false, false, DatabaseDriver());
    session->Open(EngineProcessName(), u"CachedUpdates", u"");
    // Stored only after Open has succeeded: if opening throws, the member stays null and the next
    // call tries again with a new session.
    FCachedUpdatesSession = std::move(session);
  }
  TCVNCachedUpdatesManager* keeper = FCachedUpdatesSession->CachedUpdatesManager();
  if (keeper == nullptr) throw std::logic_error("TCVNEngineInstance: a local session without cached updates");
  return *keeper;
}

void TCVNEngineInstance::FreeCachedUpdatesKeeper() noexcept {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  try {
    FCachedUpdatesSession.reset();
  } catch (...) {
    // Closing a session that holds nothing open does not fail; were it to,
    // the engine's close frees what is left.
  }
}

// ---- Session registry ----------------------------------------------------------------------------

void TCVNEngineInstance::AddSession(TCVNSession& session) {
  // The registry holds plain pointers and owns nothing; a session must be removed before it is
  // destroyed. Adding does not look for duplicates.
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  FSessions.push_back(&session);
}

void TCVNEngineInstance::RemoveSession(TCVNSession& session) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  const auto found = std::find(FSessions.begin(), FSessions.end(), &session);
  // A session that is not listed is ignored, so removing one twice does no harm.
  if (found != FSessions.end()) FSessions.erase(found);
}

void TCVNEngineInstance::CloseAllSessions() {
  // The lock stays held while sessions disconnect. It has to be recursive, since a session that
  // removes itself on this thread enters RemoveSession and takes the lock again.
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // Walking from the end means that a removal of the current entry shifts only entries already
  // visited. If closing the third of three sessions removes two, the size is 1: index 2 is skipped
  // by the test and index 1 is closed.
  for (size_t index = FSessions.size(); index > 0; --index) {
    // A session that goes while the list is walked leaves it itself.
    if (index <= FSessions.size()) FSessions[index - 1]->SetConnected(false);
  }
}

int32_t TCVNEngineInstance::GetSessionCount() const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

// The lock covers the lookup only. The index may mean another session as soon as one is added or
// removed, and the caller must see to it that the returned session stays alive.
TCVNSession& TCVNEngineInstance::GetSession(int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  if (index < 0 || index >= static_cast<int32_t>(FSessions.size()))
    throw std::logic_error("TCVNEngineInstance::GetSession: index out of range");
  return *FSessions[static_cast<size_t>(index)];
}

TCVNSession* TCVNEngineInstance::FindSession(std::u16string_view sessionName) const {
  // An empty name means the default session, so the result is null only for a non-empty name that
  // no listed session bears. Names are compared without regard to case, and the first one
  // registered wins.
  if (sessionName.empty()) return &GetDefaultSession();
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  for (TCVNSession* session : FSessions)
    if (SameTextIgnoreCase(session->SessionName(), sessionName)) return session;
  return nullptr;
}

TCVNSession& TCVNEngineInstance::GetSessionByName(std::u16string_view sessionName) const {
  TCVNSession* session = FindSession(sessionName);
  if (session == nullptr)
    RaiseDatabaseError(u"Session name '" + std::u16string(sessionName) + u"' is not valid");
  return *session;
}

void TCVNEngineInstance::GetSessionNames(std::vector<std::u16string>& list) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  list.clear();
  for (const TCVNSession* session : FSessions) list.push_back(session->SessionName());
}

// Reuses a session of that name or makes one that this instance owns until its destructor runs.
TCVNSession& TCVNEngineInstance::OpenSession(std::u16string_view sessionName) {
  TCVNSession* session = FindSession(sessionName);
  if (session == nullptr) {
    auto made = std::make_unique<TCVNSession>();
    made->SetSessionName(sessionName);
    session = made.get();
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    FOwnedSessions.push_back(std::move(made));
  }
  // Connecting comes after the new session is stored and outside the lock taken above. If it
  // throws, a session made here stays owned by the instance, unconnected.
  session->SetConnected(true);
  return *session;
}

// Hands out the lowest free number, where a false slot is free. With slots true, false, true the
// result is 1; with three slots all taken, a fourth is added and the result is 3.
int32_t TCVNEngineInstance::AllocateSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  const auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  // The index is worked out before push_back, which may move the storage and invalidate the
  // iterator.
  const auto index = static_cast<int32_t>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *free = true;
  return index;
}

void TCVNEngineInstance::ReleaseSessionNumber(int32_t index) {
  // A negative index stands for no number and is ignored, as is one beyond the slots. The slots
  // never shrink; a released one is simply given out again.
  if (index < 0) return;
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  if (static_cast<size_t>(index) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(index)] = false;
}

void TCVNEngineInstance::SetDefaults() {
  // Goes through the setter because the type decides which manager class FHandle holds. The fields
  // below are assigned directly, past the clamping in the setters, so a default changed here must
  // itself respect the setter's minimum: the session timeout of 180, for example, lies above its
  // floor of 60.
  SetEngineType(TCVNEngineType::etClient);
  FUseLocalSessionEngineSettings = false;
  FSignature = u"pqx_hallmarks";
  FEncryptionPassword = u"quintmarble";
  FConfigMemory = false;
  FConfigPath.clear();
  FConfigName = u"CVNConfig";
  FConfigExtension = u".CVNCfg";
  FLockExtension = u".CVNLck";
  FLogExtension = u".CVNLog";
  FMaxLogFileSize = 16777216;
  FLogCategories = kAllLogCategories;
  FCatalogName = u"CVNDatabase";
  FCatalogExtension = u".CVNCat";
  FBackupExtension = u".CVNBkp";
  FUpdateExtension = u".CVNUpd";
  FBufferedFileIO = false;
  FBufferedFileIOSettings.clear();
  FBufferedFileIOFlushInterval = 60;
  FCharacterSet = csUnicode;
  FTableExtension = u".CVNTbl";
  FTableIndexExtension = u".CVNIdx";
  FTableBlobExtension = u".CVNBlb";
  FTablePublishExtension = u".CVNPbl";
  FTempTablesPath = Environment().TempDirectory();
  FShowUserPasswords = false;
  FShowDatabaseCatalogInfo = true;
  FCacheModules = false;
  FServerName = u"CVNSrvr";
  FServerDescription = u"Corvane Server";
  FServerAddress.clear();
  FServerPort = 12010;
  FServerThreadCacheSize = 10;
  FServerEncryptionPassword = u"quintmarble";
  FServerEncryptedOnly = false;
  FServerSessionTimeout = 180;
  FServerDeadSessionInterval = 30;
  FServerDeadSessionExpiration = 300;
  FServerMaxDeadSessions = 64;
  FServerAuthorizedAddresses = {u"*"};
  FServerBlockedAddresses.clear();
  FServerRunJobs = true;
  FServerJobCategory.clear();
  FServerTrace = false;
}

// ---- Setter rules -----------------------------------------------------------------------------------

template <typename T>
void TCVNEngineInstance::SetCommon(T& field, const T& value) {
  // Equality is tested before the started check, so writing back the current value passes even on
  // a running engine; only a real change raises.
  if (field == value) return;
  CheckNotStarted();
  field = value;
}

void TCVNEngineInstance::SetText(std::u16string& field, std::u16string_view value) {
  if (field == value) return;
  CheckNotStarted();
  field = value;
}

void TCVNEngineInstance::SetExtension(std::u16string& field, std::u16string_view value) {
  // An empty value is ignored rather than stored, so an extension cannot be blanked. The stored
  // form always gets its leading dot.
  if (value.empty() || field == value) return;
  CheckNotStarted();
  field = WithLeadingDot(value);
}

// Too small a value is raised to the minimum without an error: a session timeout of 10 is stored
// as 60.
void TCVNEngineInstance::SetClamped(int32_t& field, int32_t value, int32_t minimum) {
  if (field == value) return;
  CheckNotStarted();
  field = std::max(value, minimum);
}

void TCVNEngineInstance::CheckStarted() const {
  if (!Active()) RaiseDatabaseError(u"Cannot perform this operation when the engine has not been started");
}

void TCVNEngineInstance::CheckNotStarted() const {
  if (Active()) RaiseDatabaseError(std::u16string(kEngineStartedMessage));
}

void TCVNEngineInstance::SetEngineType(TCVNEngineType value) {
  // Setting the same type again keeps the manager and whatever was set on it. A real change needs
  // a stopped engine, since the old manager is destroyed; the settings survive in the fields here
  // and reach the new manager at the next start.
  if (value == FEngineType && FHandle) return;
  CheckNotStarted();
  FHandle.reset();
  FEngineType = value;
  if (value != TCVNEngineType::etServer) {
    FHandle = std::make_unique<TCVNEngineManager>();
    return;
  }
  auto server = std::make_unique<TCVNServerEngineManager>();
  // The instance owns the manager, so it outlives every call of these.
  server->SetOnSessionManagerLoginEvent([this](const std::u16string& userName,
                                               const std::u16string& userPassword,
                                               const std::u16string& processName, int32_t threadID,
                                               int64_t releaseNumber, int32_t buildNumber, bool& allowLogin) {
    DoServerSessionLogin(userName, userPassword, processName, threadID, releaseNumber, buildNumber,
                         allowLogin);
  });
  server->SetOnServerEngineManagerProcedureEvent(
      [this](TCVNServerEngineManagerProcedure& serverProcedure) { DoServerProcedure(serverProcedure); });
  server->SetOnSessionManagerEvent(
      [this](TCVNServerSessionManagerEventType eventType, TCVNServerSessionManager& sessionManager) {
        // The cast carries the number over unchanged, so both event enumerations must keep the
        // same values in the same order.
        DoServerSessionEvent(static_cast<TCVNServerSessionEventType>(eventType), sessionManager);
      });
  server->SetOnServerEngineManagerTraceEvent(
      [this](const TCVNServerClientDetails& client, const TCVNCommsTrace& trace) {
        DoServerTrace(client, trace);
      });
  // The server's sessions reach stores on other servers as the process's
  // own sessions do.
  server->SetRemoteSessionFactory(RemoteSessionFactory());
  FHandle = std::move(server);
}

void TCVNEngineInstance::SetUseLocalSessionEngineSettings(bool value) {
  SetCommon(FUseLocalSessionEngineSettings, value);
}
void TCVNEngineInstance::SetSignature(std::u16string_view value) { SetText(FSignature, value); }
void TCVNEngineInstance::SetEncryptionPassword(std::u16string_view value) {
  SetText(FEncryptionPassword, value);
}
void TCVNEngineInstance::SetConfigMemory(bool value) { SetCommon(FConfigMemory, value); }
void TCVNEngineInstance::SetConfigPath(std::u16string_view value) { SetText(FConfigPath, value); }
void TCVNEngineInstance::SetConfigName(std::u16string_view value) { SetText(FConfigName, value); }
void TCVNEngineInstance::SetConfigExtension(std::u16string_view value) {
  SetExtension(FConfigExtension, value);
}
void TCVNEngineInstance::SetLockExtension(std::u16string_view value) { SetExtension(FLockExtension, value); }
void TCVNEngineInstance::SetLogExtension(std::u16string_view value) { SetExtension(FLogExtension, value); }
void TCVNEngineInstance::SetMaxLogFileSize(int32_t value) { SetClamped(FMaxLogFileSize, value, 262144); }
void TCVNEngineInstance::SetLogCategories(uint8_t value) { SetCommon(FLogCategories, value); }
void TCVNEngineInstance::SetCatalogName(std::u16string_view value) { SetText(FCatalogName, value); }
void TCVNEngineInstance::SetCatalogExtension(std::u16string_view value) {
  SetExtension(FCatalogExtension, value);
}
void TCVNEngineInstance::SetBackupExtension(std::u16string_view value) {
  SetExtension(FBackupExtension, value);
}
void TCVNEngineInstance::SetUpdateExtension(std::u16string_view value) {
  SetExtension(FUpdateExtension, value);
}
void TCVNEngineInstance::SetBufferedFileIO(bool value) { SetCommon(FBufferedFileIO, value); }
void TCVNEngineInstance::SetBufferedFileIOFlushInterval(int32_t value) {
  SetCommon(FBufferedFileIOFlushInterval, value);
}
void TCVNEngineInstance::SetCharacterSet(int32_t value) { SetCommon(FCharacterSet, value); }
void TCVNEngineInstance::SetTableExtension(std::u16string_view value) {
  SetExtension(FTableExtension, value);
}
void TCVNEngineInstance::SetTableIndexExtension(std::u16string_view value) {
  SetExtension(FTableIndexExtension, value);
}
void TCVNEngineInstance::SetTableBlobExtension(std::u16string_view value) {
  SetExtension(FTableBlobExtension, value);
}
void TCVNEngineInstance::SetTablePublishExtension(std::u16string_view value) {
  SetExtension(FTablePublishExtension, value);
}
void TCVNEngineInstance::SetTempTablesPath(std::u16string_view value) { SetText(FTempTablesPath, value); }
void TCVNEngineInstance::SetShowUserPasswords(bool value) { SetCommon(FShowUserPasswords, value); }
void TCVNEngineInstance::SetShowDatabaseCatalogInfo(bool value) {
  SetCommon(FShowDatabaseCatalogInfo, value);
}
void TCVNEngineInstance::SetCacheModules(bool value) { SetCommon(FCacheModules, value); }
void TCVNEngineInstance::SetServerName(std::u16string_view value) { SetText(FServerName, value); }
void TCVNEngineInstance::SetServerDescription(std::u16string_view value) {
  SetText(FServerDescription, value);
}
void TCVNEngineInstance::SetServerAddress(std::u16string_view value) { SetText(FServerAddress, value); }
void TCVNEngineInstance::SetServerPort(int32_t value) { SetCommon(FServerPort, value); }
void TCVNEngineInstance::SetServerThreadCacheSize(int32_t value) {
  SetClamped(FServerThreadCacheSize, value, 1);
}
void TCVNEngineInstance::SetServerEncryptionPassword(std::u16string_view value) {
  SetText(FServerEncryptionPassword, value);
}
void TCVNEngineInstance::SetServerEncryptedOnly(bool value) { SetCommon(FServerEncryptedOnly, value); }
void TCVNEngineInstance::SetServerSessionTimeout(int32_t value) {
  SetClamped(FServerSessionTimeout, value, 60);
}
void TCVNEngineInstance::SetServerDeadSessionInterval(int32_t value) {
  SetClamped(FServerDeadSessionInterval, value, 30);
}
// For a value of 0 or less the value itself is passed as the minimum, which leaves it untouched: 5
// becomes 10, while 0 and -1 stay 0 and -1.
void TCVNEngineInstance::SetServerDeadSessionExpiration(int32_t value) {
  // 0 or less switches expiry off and is kept as it is.
  SetClamped(FServerDeadSessionExpiration, value, value > 0 ? 10 : value);
}
void TCVNEngineInstance::SetServerMaxDeadSessions(int32_t value) {
  SetClamped(FServerMaxDeadSessions, value, 1);
}
// Unlike the scalar setters, the two address lists are not compared first, so assigning even an
// identical list to a running engine raises.
void TCVNEngineInstance::SetServerAuthorizedAddresses(TStringList value) {
  CheckNotStarted();
  FServerAuthorizedAddresses = std::move(value);
}
void TCVNEngineInstance::SetServerBlockedAddresses(TStringList value) {
  CheckNotStarted();
  FServerBlockedAddresses = std::move(value);
}
void TCVNEngineInstance::SetServerRunJobs(bool value) { SetCommon(FServerRunJobs, value); }
void TCVNEngineInstance::SetServerJobCategory(std::u16string_view value) {
  // The comparison ignores case, so a value that differs only in case changes nothing and the old
  // spelling stays.
  if (SameTextIgnoreCase(FServerJobCategory, value)) return;
  CheckNotStarted();
  FServerJobCategory = value;
}

// May be changed while the engine runs, so there is no started check and the value goes straight
// to the manager instead of waiting for the next start. For a type other than etServer the call is
// ignored and the field keeps its value.
void TCVNEngineInstance::SetServerTrace(bool value) {
  if (FEngineType != TCVNEngineType::etServer || value == FServerTrace) return;
  FServerTrace = value;
  Server()->SetTracing(value);
}

// ---- Server queries ----------------------------------------------------------------------------------

TCVNServerEngineManager* TCVNEngineInstance::Server() const noexcept {
  // The static cast relies on SetEngineType, which pairs etServer with a TCVNServerEngineManager.
  // Callers must handle the null returned for the other types.
  if (FEngineType != TCVNEngineType::etServer) return nullptr;
  return static_cast<TCVNServerEngineManager*>(FHandle.get());
}

// The server queries all raise when the engine is stopped. On a running engine that is not a
// server they give a neutral answer instead: -1 here, 0 for the counts and the time, false for the
// two session actions.
int64_t TCVNEngineInstance::GetServerUpTime() const {
  CheckStarted();
  return Server() != nullptr ? Server()->UpTime() : -1;
}

int32_t TCVNEngineInstance::GetServerSessionCount() const {
  CheckStarted();
  return Server() != nullptr ? Server()->SessionCount() : 0;
}

int32_t TCVNEngineInstance::GetServerConnectedSessionCount() const {
  CheckStarted();
  return Server() != nullptr ? Server()->ConnectedSessionCount() : 0;
}

bool TCVNEngineInstance::DisconnectServerSession(int32_t sessionID) const {
  CheckStarted();
  return Server() != nullptr && Server()->DisconnectServerSession(sessionID);
}

bool TCVNEngineInstance::RemoveServerSession(int32_t sessionID) const {
  CheckStarted();
  return Server() != nullptr && Server()->RemoveServerSession(sessionID);
}

double TCVNEngineInstance::GetServerUTCDateTime() const {
  CheckStarted();
  if (Server() == nullptr) return 0;
  return TimeStampToVCLDateTime(TCVNSystemClock().Now(true));
}

std::u16string TCVNEngineInstance::GetTempTablesPath() { return Environment().TempDirectory(); }

// ---- Server events -----------------------------------------------------------------------------------

void TCVNEngineInstance::DoServerSessionLogin(const std::u16string& userName,
                                              const std::u16string& userPassword,
                                              const std::u16string& processName, int32_t threadID,
                                              int64_t releaseNumber, int32_t buildNumber,
                                              bool& allowLogin) const {
  // Logins are allowed unless a handler clears the flag; with no handler set, this step turns
  // nobody away.
  allowLogin = true;
  if (FOnServerSessionLogin)
    FOnServerSessionLogin(userName, userPassword, processName, threadID, releaseNumber, buildNumber,
                          allowLogin);
}

void TCVNEngineInstance::DoServerProcedure(TCVNServerEngineManagerProcedure& serverProcedure) const {
  if (!FOnServerProcedure) return;
  TCVNServerProcedure procedure(serverProcedure);
  FOnServerProcedure(procedure);
  // Hands the handler's parameter values back to the engine's procedure object. If the handler
  // throws, this is skipped and the exception goes to the caller.
  procedure.ReturnParams();
}

void TCVNEngineInstance::DoServerSessionEvent(TCVNServerSessionEventType eventType,
                                              TCVNServerSessionManager& sessionManager) const {
  if (!FOnServerSessionEvent) return;
  TCVNServerSession record;
  record.ID = sessionManager.Handle();
  record.Name = sessionManager.Name();
  record.Description = sessionManager.Description();
  record.Created = TimeStampToVCLDateTime(sessionManager.Created());
  record.UserName = sessionManager.CurrentUserName();
  record.ProcessName = sessionManager.ProcessName();
  // Only client sessions carry connection details. For other session managers the record says
  // connected, and the address, encryption and last-connected fields keep their initial values.
  if (const auto* client = dynamic_cast<const TCVNServerUserSessionManager*>(&sessionManager)) {
    record.LastConnected = TimeStampToVCLDateTime(client->LastConnected());
    record.Connected = client->Connected();
    record.Encrypted = client->Encrypted();
    record.Address = client->Address();
  } else {
    record.Connected = true;
  }
  TCVNBaseObject* userObject = sessionManager.UserObject();
  FOnServerSessionEvent(eventType, record, userObject);
  // Stores whatever the variable holds after the handler has run, so an object attached during one
  // event is there at the next event of the same session.
  sessionManager.SetUserObject(userObject);
}

void TCVNEngineInstance::DoServerTrace(const TCVNServerClientDetails& client,
                                       const TCVNCommsTrace& trace) const {
  // Leaves before the record is filled, so a trace without a handler costs no copying.
  if (!FOnServerTrace) return;
  TCVNServerTrace record;
  record.SessionVersion = client.Version;
  record.SessionBuild = client.Build;
  record.SessionType = client.Type;
  record.SessionAddress = client.Address;
  record.SessionProcessName = client.ProcessName;
  record.SessionName = client.Name;
  record.SessionDescription = client.Description;
  record.SessionThreadID = client.ThreadID;
  record.SessionEncrypted = client.Encrypted;
  record.DateTime = TimeStampToVCLDateTime(trace.DateTime());
  record.ElapsedTime = trace.ElapsedTime();
  record.Compression = trace.Compression();
  record.FunctionCode = trace.FunctionCode();
  record.FunctionName = trace.FunctionName();
  record.ResultCode = trace.ResultCode();
  record.ResultElapsedTime = trace.ResultElapsedTime();
  record.Size = trace.Size();
  record.Info = trace.Info();
  FOnServerTrace(record);
}

// ---- Start and stop -----------------------------------------------------------------------------------

bool TCVNEngineInstance::Active() const { return FHandle->Opened(); }

void TCVNEngineInstance::SetActive(bool value) {
  if (value == Active()) return;
  if (value)
    Start();
  else
    Stop();
}

void TCVNEngineInstance::Notify(const TNotifyEvent& event) {
  if (event) event();
}

void TCVNEngineInstance::Start() {
  // Runs outside the try block: if a BeforeStart handler throws, nothing has been opened and no
  // stop handlers are called. The handler may still change settings, as the engine is not active
  // and the copy comes afterwards.
  Notify(FBeforeStart);
  try {
    CopySettingsToEngine();
    FHandle->Open();
    Notify(FAfterStart);
  } catch (const std::exception&) {
    // A failed start leaves the engine stopped, a failing AfterStart handler
    // included; the first error is the one reported.
    FreeCachedUpdatesKeeper();
    // A failing AfterStart handler arrives here with the engine open, whereas a failed copy or
    // open may not have opened it, hence the test. An error while closing is swallowed so that it
    // does not hide the reason for the failed start.
    try {
      if (FHandle->Opened()) FHandle->Close();
    } catch (...) {
    }
    // The handlers hear of the failed start before the caller does.
    try {
      Notify(FBeforeStop);
      Notify(FAfterStop);
    } catch (...) {
      RaiseEngineError();
    }
    RaiseEngineError();
  }
}

// The order matters. BeforeStop handlers still see a running engine, and one that throws prevents
// the stop. The cached-updates session goes after the other sessions, because a keeper call made
// while they close would create it anew, and before the manager closes, because it was opened on
// that manager. AfterStop handlers find the engine inactive and may change settings.
void TCVNEngineInstance::Stop() {
  Notify(FBeforeStop);
  CloseAllSessions();
  FreeCachedUpdatesKeeper();
  FHandle->Close();
  Notify(FAfterStop);
}

// Runs at each start while the manager is still closed. An exception here, such as one for a
// malformed buffer line, makes Start fail before anything is opened.
void TCVNEngineInstance::CopySettingsToEngine() {
  TCVNEngineManagerSettings& settings = FHandle->Settings();
  settings.SetSignature(FSignature);
  settings.SetEncryptionPassword(FEncryptionPassword);
  settings.SetCommsEncryptionPassword(FEncryptionPassword);
  settings.SetBufferedFileIO(FBufferedFileIO);
  // The manager outlives a stop, so its lists still hold the entries of the previous start;
  // without clearing, each restart would add them again. The two address lists below are cleared
  // for the same reason.
  settings.BufferedFileIOSettings().Clear();
  for (const std::u16string& line : FBufferedFileIOSettings)
    AddBufferedFileIOLine(settings.BufferedFileIOSettings(), line);
  settings.SetBufferedFileIOFlushInterval(FBufferedFileIOFlushInterval);
  settings.SetCharacterSet(FCharacterSet);
  settings.SetConfigMemory(FConfigMemory);
  settings.SetConfigPath(FConfigPath);
  settings.SetConfigName(FConfigName);
  settings.SetConfigExtension(FConfigExtension);
  settings.SetLockExtension(FLockExtension);
  settings.SetLogExtension(FLogExtension);
  settings.SetMaximumLogFileSize(FMaxLogFileSize);
  settings.SetLogCategories(FLogCategories);
  settings.SetCatalogName(FCatalogName);
  settings.SetCatalogExtension(FCatalogExtension);
  settings.SetBackupExtension(FBackupExtension);
  settings.SetUpdateExtension(FUpdateExtension);
  settings.SetRowExtension(FTableExtension);
  settings.SetIndexExtension(FTableIndexExtension);
  settings.SetBlobExtension(FTableBlobExtension);
  settings.SetPublishExtension(FTablePublishExtension);
  settings.SetTempTablesPath(FTempTablesPath);
  settings.SetShowPasswords(FShowUserPasswords);
  settings.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  settings.SetCacheModuleLibraries(FCacheModules);
  // The rest exists only on a server manager, and this test is also what makes the cast below
  // valid.
  if (FEngineType != TCVNEngineType::etServer) return;
  auto& server = static_cast<TCVNServerEngineManager&>(*FHandle);
  server.SetName(FServerName);
  server.SetDescription(FServerDescription);
  server.SetTimeout(FServerSessionTimeout);
  server.SetDeadSessionInterval(FServerDeadSessionInterval);
  server.SetDeadSessionExpiration(FServerDeadSessionExpiration);
  server.SetMaxDeadSessions(FServerMaxDeadSessions);
  server.AuthorizedAddresses().Clear();
  for (const std::u16string& line : FServerAuthorizedAddresses) server.AuthorizedAddresses().Add(line);
  server.BlockedAddresses().Clear();
  for (const std::u16string& line : FServerBlockedAddresses) server.BlockedAddresses().Add(line);
  server.SetRunJobs(FServerRunJobs);
  server.SetJobRunCategory(FServerJobCategory);
  server.SetAddress(FServerAddress);
  server.SetPort(FServerPort);
  server.SetThreadCacheSize(FServerThreadCacheSize);
  // Replaces the communications password set from the general one above, so a server uses its own.
  // This line has to stay after that first assignment.
  settings.SetCommsEncryptionPassword(FServerEncryptionPassword);
  server.SetEncryptedOnly(FServerEncryptedOnly);
}

}  // namespace cvn
