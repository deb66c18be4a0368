#pragma once
// TThreadSession: the session of one worker run or server-procedure command,
// which reaches the hotel database from a thread other than the window's.
// Made by the thread that uses it and freed by it, in scope: a session of the
// engine named by the thread's kernel ID in decimal, logged in with the
// built-in support account, and the hotel database opened (shared) under the
// alias "ThreadDatabase". Whatever the run does, leaving the scope closes the
// database and frees the session, so the thread's next run can make one of
// the same name again. A session belongs to its thread alone; threads that run
// at the same time have sessions of different names and the same alias.

#include <memory>
#include <string>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

// The built-in support account the server's threads log in with. The values
// are settings whose defaults are the built-in account; a site may change them.
struct TSupportAccount {
  std::u16string User = u"tmbrqvxkln";
  std::u16string Password = u"#7k!Rb&zP+m2~Lq";
};

inline constexpr std::u16string_view kHotelDatabaseName = u"LodgewiseDB";
inline constexpr std::u16string_view kThreadDatabaseAlias = u"ThreadDatabase";

class TThreadSession {
 public:
  // Opens the session on the engine, logs in and opens the database. A
  // failed login or open raises the engine's error, with nothing left open.
  // Engine is borrowed and must outlive this object.
  TThreadSession(TCVNEngineManager& engine, const TSupportAccount& account,
                 std::u16string_view databaseName = kHotelDatabaseName);
  // Closes the database and frees the session; an error there is dropped.
  ~TThreadSession();
  TThreadSession(const TThreadSession&) = delete;
  TThreadSession& operator=(const TThreadSession&) = delete;

  TCVNLocalSessionManager& Session() noexcept { return *FSession; }
  TCVNDatabaseManager& Database() noexcept { return *FDatabase; }
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  std::u16string_view DatabaseAlias() const noexcept { return kThreadDatabaseAlias; }

 private:
  void Release() noexcept;

  std::u16string FSessionName;
  TCVNLocalDatabaseDriver FDriver;
  std::unique_ptr<TCVNLocalSessionManager> FSession;
  TCVNDatabaseManager* FDatabase = nullptr;
};

}  // namespace cvn
