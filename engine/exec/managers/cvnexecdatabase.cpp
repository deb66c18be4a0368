#include "engine/exec/managers/cvnexecdatabase.h"

namespace cvn {

void TCVNExecutionDatabase::ReleaseResultTable(TCVNQueryResultTableManager& manager, TCVNBaseTable& table) {
  ReleaseQueryResultTable(*this, manager, table);
}

void ReleaseQueryResultTable(TCVNExecutionDatabase& database, TCVNQueryResultTableManager& manager,
                             TCVNBaseTable& table) {
  try {
    database.CloseResultTable(manager, true);
  } catch (...) {
    // A table that cannot be closed is still the session's to remove.
    database.RemoveTemporaryTable(table);
    throw;
  }
  database.RemoveTemporaryTable(table);
}

}  // namespace cvn
