#pragma once
// The server's engine as the window's logic sees it (TEngineHost), and its
// implementation over the process's engine instance (TServerEngineHost).
//
// The engine runs in one of two ways. While the program is in the login,
// set-up or upgrade state, or after a stop, the main session's work opens the
// engine locally, without a listening socket. Only StartServer makes it a
// listening server, and StopServer closes the port again. The main session is
// made for each piece of work and freed at its end, logged in with the
// built-in support account (whose name and password are settings).
//
// The engine instance's server session events reach the handler as
// TSessionEvent, on the server's threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/core/lwxfolders.h"
#include "app/server/core/lwxports.h"
#include "app/server/core/lwxsessionlist.h"
#include "app/server/database/threadsession.h"
#include "engine/components/cvnengineinstance.h"

namespace cvn {

class TCVNLocalSessionManager;

inline constexpr std::string_view kEngineVersionText = "2.31 Build 12";
// The administrator's built-in login (a setting with its default value).
struct TAdministratorAccount {
  std::u16string User = u"Administrator";
  std::u16string Password = u"KTWStandby";
};

// Results of CheckLogin.
inline constexpr int kLoginSupport = 0;
inline constexpr int kLoginAdministrator = 1;
inline constexpr int kLoginFailed = -1;

class TEngineHost {
 public:
  using TSessionEventHandler = std::function<void(const TSessionEvent& event)>;
  virtual ~TEngineHost() = default;

  // 0 when the support account logs in, 1 when only the administrator's
  // default login works, -1 when neither does.
  virtual int CheckLogin() = 0;
  // Logged in as the administrator: makes the support account (description
  // "20", in Administrators, not in Public), then, as the support account,
  // sets the administrator's description to "10". Raises the engine's error.
  virtual void CreateSupportAccount() = 0;

  // Whether the engine runs as a listening server.
  virtual bool Active() = 0;
  // Starts the listening server (a failure raises and leaves it stopped).
  virtual void StartServer() = 0;
  // Stops the server and closes its port.
  virtual void StopServer() = 0;
  // Seconds since the server began listening; negative when it does not.
  virtual int64_t UpTime() = 0;
  // Client sessions with a connection; 0 when the server does not run.
  virtual int32_t ConnectedSessionCount() = 0;
  // Removes every server session the configuration lists (the statement
  // "SELECT * FROM configuration.serversessions" on the main session).
  virtual void RemoveServerSessions() = 0;
  // "UPDATE master SET isendof = false" in the hotel database.
  virtual void ResetEODFlag() = 0;
  // Makes sure the configuration has the store "Server-BK" on that folder,
  // making the folder (one level) and the store when missing.
  virtual void CheckBackupStore(const std::string& storeFolder) = 0;
  // The port the server is configured to listen on.
  virtual int32_t ServerPort() = 0;
  // Set while the server is stopped; called on the server's threads.
  virtual void SetSessionEventHandler(TSessionEventHandler handler) = 0;
};

class TServerEngineHost : public TEngineHost {
 public:
  // The engine's configuration lives in folders.ConfigFolder. The clock
  // stamps connect events; borrowed, it must outlive the host.
  TServerEngineHost(const TKnownFolders& folders, const TAppClock& clock, TSupportAccount support = {},
                    TAdministratorAccount administrator = {});
  ~TServerEngineHost() override;

  int CheckLogin() override;
  void CreateSupportAccount() override;
  bool Active() override;
  void StartServer() override;
  void StopServer() override;
  int64_t UpTime() override;
  int32_t ConnectedSessionCount() override;
  void RemoveServerSessions() override;
  void ResetEODFlag() override;
  void CheckBackupStore(const std::string& storeFolder) override;
  int32_t ServerPort() override { return FEngine.ServerPort(); }
  void SetSessionEventHandler(TSessionEventHandler handler) override { FSessionEvents = std::move(handler); }

  TCVNEngineInstance& Engine() noexcept { return FEngine; }
  // The port the running server listens on (the system's choice when the
  // configured port is 0); -1 when it does not listen.
  int32_t ListeningPort();
  // Runs one statement on the main session in that database (an empty name:
  // the configuration); answers the values of one column of its result as
  // text, row by row (the column of that name, or the first when the name is
  // empty; none without a result). Raises the engine's error.
  std::vector<std::u16string> Query(std::u16string_view sql, std::u16string_view column = {},
                                    std::u16string_view databaseName = {});

  const TSupportAccount& SupportAccount() const noexcept { return FSupport; }
  // A new main session: the engine opened (as it runs, or locally) and
  // logged in with the support account. Raises the engine's error.
  std::unique_ptr<TCVNLocalSessionManager> MainSession();

 private:
  // The engine opened for the main session: as it runs, or locally.
  void EnsureOpen();
  std::unique_ptr<TCVNLocalSessionManager> Login(const std::u16string& user, const std::u16string& password);

  const TAppClock& FClock;
  TSupportAccount FSupport;
  TAdministratorAccount FAdministrator;
  TSessionEventHandler FSessionEvents;
  // Last member: stopped and freed before the handler it calls.
  TCVNEngineInstance FEngine;
};

// The port the server listens on: entry "Port" of section "Server" of the
// ini file, a whole number from 0 (the system chooses) to 65535; without the
// entry, or with any other text, the engine's default port 12010.
inline constexpr int32_t kDefaultServerPort = 12010;
int32_t ReadServerPort(const std::string& iniPath);

// Text as an SQL string literal (single quotes, each one doubled), and as a
// quoted identifier (double quotes, each one doubled).
std::u16string QuotedSQLString(std::u16string_view text);
std::u16string QuotedSQLName(std::u16string_view name);

}  // namespace cvn
