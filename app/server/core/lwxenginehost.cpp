/*
 * Owns the one engine instance and uses it in two ways: opened locally for short main sessions, or
 * as a server with a listener. StartServer and StopServer switch the engine type only while the
 * engine is closed, and Active answers true for the server alone. Configuration work, such as
 * accounts, the backup store and queries, logs in a fresh session through Login, which opens the
 * engine if needed, and sends its SQL through RunStatement. Session events of the engine are
 * turned into TSessionEvent and handed to the handler in FSessionEvents on the server's threads.
 */
#include "app/server/core/lwxenginehost.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "app/server/core/lwxinifile.h"
#include "app/server/database/scopedstatement.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {
namespace {

// The driver of the main session's database managers; it keeps no state.
TCVNLocalDatabaseDriver& MainDriver() {
  static TCVNLocalDatabaseDriver driver;
  return driver;
}

// Runs the statement on the database manager; answers the values of one
// column of its result as text, row by row (none without a result): the
// column of that name, or the first visible one when the name is empty.
std::vector<std::u16string> RunStatement(TCVNDatabaseManager& database, std::u16string_view sql,
                                         std::u16string_view column = {}) {
  TScopedStatement statement(database, sql);
  std::vector<std::u16string> values;
  std::unique_ptr<TCVNCursor> cursor = statement.Execute();
  if (cursor == nullptr) return values;
  // The cast to a reference throws std::bad_cast if the cursor is not a local one, so no null test
  // is needed.
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  int32_t position = -1;
  for (int32_t i = 0; i < local.CursorColumns().Count() && position < 0; ++i) {
    const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
    // Hidden columns are passed over even when asked for by name, so naming one ends in the error
    // below.
    if (source->Hidden()) continue;
    // Keeps the source column's own position, not the loop index i; the row's values are read by
    // that position.
    if (column.empty() || SameTextIgnoreCase(source->Name(), column)) position = source->Position();
  }
  if (position < 0) throw ECVNException(600, u"The result has no column " + std::u16string(column));
  // One row buffer is filled again for each record; its text is stored in values before the next
  // one is read.
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  for (local.First(); !local.IsEOF(); local.Next()) {
    local.GetCurrentRow(*row, false);
    values.push_back(row->Values().Value(position).AsString());
  }
  return values;
}

}  // namespace

int32_t ReadServerPort(const std::string& iniPath) {
  const std::string text = TIniFile(iniPath).ReadString("Server", "Port", "");
  int32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number from 0 to 65535. "8080" gives 8080, while "8080x" stops before
  // the end, "70000" is too large and an empty text has no digits, so these three give the default
  // port.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return kDefaultServerPort;
  return port;
}

// Doubles each single quote so that the text cannot end the SQL literal early: O'Brien becomes
// 'O''Brien'. Statements here are built by joining strings, so values must pass through this.
std::u16string QuotedSQLString(std::u16string_view text) {
  std::u16string quoted = u"'";
  for (char16_t c : text) {
    quoted += c;
    if (c == u'\'') quoted += c;
  }
  return quoted + u"'";
}

// The same for identifiers, with double quotes: a"b becomes "a""b".
std::u16string QuotedSQLName(std::u16string_view name) {
  std::u16string quoted = u"\"";
  for (char16_t c : name) {
    quoted += c;
    if (c == u'"') quoted += c;
  }
  return quoted + u"\"";
}

TServerEngineHost::TServerEngineHost(const TKnownFolders& folders, const TAppClock& clock,
                                     TSupportAccount support, TAdministratorAccount administrator)
    : FClock(clock), FSupport(std::move(support)), FAdministrator(std::move(administrator)) {
  // The constructor only sets properties. The engine is opened later, by EnsureOpen or
  // StartServer.
  FEngine.SetSignature(u"pqx_hallmarks");
  FEngine.SetEncryptionPassword(u"quintmarble");
  FEngine.SetServerEncryptionPassword(u"quintmarble");
  FEngine.SetConfigName(u"LWXConfig");
  FEngine.SetConfigPath(Utf8ToUtf16(folders.ConfigFolder));
  FEngine.SetCatalogName(u"LWXDatabase");
  FEngine.SetCacheModules(false);
  FEngine.SetTempTablesPath(TCVNEngineInstance::GetTempTablesPath());
  FEngine.SetServerName(u"LWX");
  FEngine.SetServerDescription(u"Lodgewise Database Server");
  FEngine.SetServerDeadSessionExpiration(10);
  FEngine.SetServerAuthorizedAddresses({u"*"});
  // The engine raises its session events on the server's threads; the
  // window's list keeps its rows by session ID, so the user object the
  // engine offers stays as it is.
  FEngine.SetOnServerSessionEvent(
      [this](TCVNServerSessionEventType eventType, const TCVNServerSession& session, TCVNBaseObject*&) {
        // Empty until a handler is set, and again after the controller's destructor has passed
        // null.
        if (!FSessionEvents) return;
        TSessionEvent event;
        // The cast copies the number, so TSessionEventKind must give its values the same numbers
        // as TCVNServerSessionEventType.
        event.Kind = static_cast<TSessionEventKind>(eventType);
        event.SessionID = session.ID;
        event.UserName = Utf16ToUtf8(session.UserName);
        event.ProcessName = Utf16ToUtf8(session.ProcessName);
        event.Address = Utf16ToUtf8(session.Address);
        event.Connected = session.Connected;
        // Taken when the event is raised, so a delay in the window's queue does not shift the time
        // shown.
        event.LocalTime = FClock.LocalNowText();
        FSessionEvents(event);
      });
}

TServerEngineHost::~TServerEngineHost() {
  try {
    FEngine.SetActive(false);
  } catch (...) {
    // The engine instance's own destructor stops what is left.
  }
}

void TServerEngineHost::EnsureOpen() {
  // Opens the engine with the type set at that moment. If the server already runs, the session
  // joins it; after a stop the type is etClient and no port is opened.
  if (!FEngine.Active()) FEngine.SetActive(true);
}

// Each call makes a session that the caller owns. A refused login leaves as an exception, which
// CheckLogin turns into false.
std::unique_ptr<TCVNLocalSessionManager> TServerEngineHost::Login(const std::u16string& user,
                                                                  const std::u16string& password) {
  EnsureOpen();
  auto session = std::make_unique<TCVNLocalSessionManager>(FEngine.Handle(), false, true, MainDriver());
  session->Open(u"lodgewise", u"LWXSession", u"");
  session->Login(user, password);
  return session;
}

std::unique_ptr<TCVNLocalSessionManager> TServerEngineHost::MainSession() {
  return Login(FSupport.User, FSupport.Password);
}

int TServerEngineHost::CheckLogin() {
  const auto works = [this](const std::u16string& user, const std::u16string& password) {
    try {
      // The session is dropped at once, as only the success of the login counts. Only
      // ECVNException is taken as a refusal; other exceptions go on to the caller.
      Login(user, password);
      return true;
    } catch (const ECVNException&) {
      return false;
    }
  };
  // A configuration that cannot be opened at all fails both logins the same
  // way; the error shows in the window's title.
  if (works(FSupport.User, FSupport.Password)) return kLoginSupport;
  if (works(FAdministrator.User, FAdministrator.Password)) return kLoginAdministrator;
  return kLoginFailed;
}

void TServerEngineHost::CreateSupportAccount() {
  {
    // The block ends the administrator's session before support logs in below.
    std::unique_ptr<TCVNLocalSessionManager> admin = Login(FAdministrator.User, FAdministrator.Password);
    TCVNDatabaseManager& config = *admin->ConfigDatabaseManager();
    RunStatement(config, u"CREATE USER " + QuotedSQLName(FSupport.User) + u"\nPASSWORD " +
                             QuotedSQLString(FSupport.Password) + u"\nDESCRIPTION '20'");
    RunStatement(config, u"GRANT \"Administrators\" TO " + QuotedSQLName(FSupport.User));
    RunStatement(config, u"REVOKE \"Public\" FROM " + QuotedSQLName(FSupport.User));
  }
  // Logging in as support proves that the new account works and may change users. If it fails, the
  // administrator's account has not been altered yet.
  std::unique_ptr<TCVNLocalSessionManager> support = MainSession();
  RunStatement(*support->ConfigDatabaseManager(),
               u"ALTER USER " + QuotedSQLName(FAdministrator.User) + u"\nPASSWORD " +
                   QuotedSQLString(FAdministrator.Password) + u"\nDESCRIPTION '10'");
}

bool TServerEngineHost::Active() {
  // An engine opened locally for a main session is active but not a server, and counts as stopped
  // here. Without the type test, StartServer would return early after the first login.
  return FEngine.Active() && FEngine.EngineType() == TCVNEngineType::etServer;
}

void TServerEngineHost::StartServer() {
  if (Active()) return;
  // The main session's engine, opened without a listener, makes way for the
  // server on the same configuration.
  FEngine.SetActive(false);
  FEngine.SetEngineType(TCVNEngineType::etServer);
  try {
    FEngine.SetActive(true);
  } catch (...) {
    // A failed start leaves no server behind: the main session's next work
    // must not open a listening engine.
    FEngine.SetEngineType(TCVNEngineType::etClient);
    throw;
  }
}

void TServerEngineHost::StopServer() {
  // Closed first and retyped second. If closing throws, the type stays etServer, in line with an
  // engine that may still be running.
  FEngine.SetActive(false);
  // The main session's later work opens the engine locally: no port.
  FEngine.SetEngineType(TCVNEngineType::etClient);
}

// The -1 is the sign for "no server" that the controller tests before it writes the up-time.
int64_t TServerEngineHost::UpTime() { return Active() ? FEngine.GetServerUpTime() : -1; }

int32_t TServerEngineHost::ConnectedSessionCount() {
  return Active() ? FEngine.GetServerConnectedSessionCount() : 0;
}

int32_t TServerEngineHost::ListeningPort() {
  // The pointer cast gives null when the engine's manager is not a server manager, and the answer
  // is then -1.
  auto* server = dynamic_cast<TCVNServerEngineManager*>(&FEngine.Handle());
  return server != nullptr && FEngine.Active() ? server->ListeningPort() : -1;
}

void TServerEngineHost::RemoveServerSessions() {
  std::unique_ptr<TCVNLocalSessionManager> session = MainSession();
  for (const std::u16string& id :
       RunStatement(*session->ConfigDatabaseManager(), u"SELECT * FROM configuration.serversessions", u"ID"))
    FEngine.RemoveServerSession(static_cast<int32_t>(std::stoll(Utf16ToUtf8(id))));
}

std::vector<std::u16string> TServerEngineHost::Query(std::u16string_view sql, std::u16string_view column,
                                                     std::u16string_view databaseName) {
  std::unique_ptr<TCVNLocalSessionManager> session = MainSession();
  // Without a database name the statement runs on the configuration database, which is not opened
  // or closed here.
  if (databaseName.empty()) return RunStatement(*session->ConfigDatabaseManager(), sql, column);
  TCVNDatabaseManager* database = session->OpenDatabase(databaseName, ltShared);
  std::vector<std::u16string> values;
  try {
    values = RunStatement(*database, sql, column);
  } catch (...) {
    // The database is closed on the error path as well, while the session that opened it is still
    // alive.
    session->CloseDatabase(database);
    throw;
  }
  session->CloseDatabase(database);
  return values;
}

void TServerEngineHost::ResetEODFlag() {
  // There is no WHERE, so the flag is cleared in every row of master. With the server stopped it
  // works too, as MainSession then opens the engine locally.
  Query(u"UPDATE master SET isendof = false", {}, kHotelDatabaseName);
}

void TServerEngineHost::CheckBackupStore(const std::string& storeFolder) {
  std::unique_ptr<TCVNLocalSessionManager> session = MainSession();
  TCVNDatabaseManager& config = *session->ConfigDatabaseManager();
  // An existing store is left as it is, even if its path differs from storeFolder, so the check
  // can run at every start.
  if (!RunStatement(config, u"SELECT Name FROM STORES WHERE Name = 'Server-BK'").empty()) return;
  // Trailing slashes are cut, so "/docs/serverstore/" becomes "/docs/serverstore". The size test
  // keeps a lone "/".
  std::string folder = storeFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A folder that already exists is accepted. mkdir makes only the last level, so the parent must
  // be there; mode 0700 leaves access to the owner alone.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw ECVNException(600, Utf8ToUtf16("Cannot create the folder " + folder + " (" +
                                         std::generic_category().message(errno) + ")"));
  RunStatement(config, u"CREATE STORE \"Server-BK\"\nAS LOCAL PATH " + QuotedSQLString(Utf8ToUtf16(folder)));
}

}  // namespace cvn
