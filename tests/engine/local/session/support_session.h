#pragma once
// Helper of the local session tests: a statement run through a session.

#include <string_view>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn::test {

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
