#include "engine/exec/execution/cvnexecdatabase.h"

namespace cvn {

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
