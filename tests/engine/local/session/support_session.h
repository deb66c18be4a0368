#pragma once
// Helpers of the local session tests: a statement run through a session,
// and the error a run raised.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn::test {

// The engine error code of the run (0: it ran), its text in message (left
// alone when it ran).
template <typename TRun>
int32_t ErrorOf(TRun&& run, std::string& message) {
  try {
    run();
  } catch (const ECVNException& error) {
    message = Utf16ToUtf8(error.ErrorMsg());
    return error.ErrorCode();
  }
  return 0;
}

// Runs the statement on the database, opened shared for it (the session's
// configuration database when none is named); the statement is freed and
// the database closed again whether it runs or throws.
inline void Sql(TCVNLocalSessionManager& session, std::u16string_view text,
                std::u16string_view database = {}) {
  TCVNDatabaseManager* manager =
      database.empty() ? session.ConfigDatabaseManager() : session.OpenDatabase(database, ltShared);
  TCVNStatementManager* statement = nullptr;
  try {
    statement = manager->PrepareStatement(text);
    statement->Execute();
  } catch (...) {
    if (statement != nullptr) manager->FreeStatementManager(statement);
    if (!database.empty()) session.CloseDatabase(manager);
    throw;
  }
  manager->FreeStatementManager(statement);
  if (!database.empty()) session.CloseDatabase(manager);
}

}  // namespace cvn::test
