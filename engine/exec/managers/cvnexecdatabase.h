#pragma once
// TCVNExecutionDatabase: what execution needs of an open database of the
// local engine beyond the manager interface: its catalog, and the session's
// temporary tables into which queries are evaluated (created in three steps,
// opened as result table managers, closed and removed again). The local
// engine's database manager implements it beside TCVNDatabaseManager (an
// execution manager finds it there); tests use a double. Used by the thread
// of the session that owns the database.

#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/exec/results/cvnresulttable.h"

namespace cvn {

class TCVNMemoryResult;
class TCVNQueryResultTableManager;
class TCVNResultQuery;

class TCVNExecutionDatabase : public TCVNResultTableStore {
 public:
  // The database's catalog.
  virtual TCVNCatalog& Catalog() = 0;
  // Opens the temporary table by schema and name as the manager of a result
  // table; queryManager is the query whose result it holds (nullptr for a
  // named result table). The database keeps the manager among its table
  // managers until CloseResultTable.
  virtual TCVNQueryResultTableManager& OpenResultTable(std::u16string_view schemaName,
                                                       std::u16string_view tableName,
                                                       TCVNResultQuery* queryManager) = 0;
  // Closes the manager (forced or not; the tables it refers to closed, the
  // table unlocked) and forgets it.
  virtual void CloseResultTable(TCVNQueryResultTableManager& manager, bool forceClose) = 0;
  // Removes the temporary table from the session's temporary tables and frees it.
  virtual void RemoveTemporaryTable(TCVNBaseTable& table) = 0;
  // Gives back the result table of a query that is going away (its manager
  // opened by OpenResultTable for that query). A database may keep the table
  // emptied for a later query of the same result shape (see
  // EndCreateResultTable) while nothing else uses it; the default releases
  // it as ReleaseQueryResultTable does.
  virtual void ReleaseResultTable(TCVNQueryResultTableManager& manager, TCVNBaseTable& table);
  // A result of at most one row held in memory for queryManager, in the
  // catalog's result shape of query, with the query's use taken; nullptr
  // where the database holds no such result (the default) or the shape needs
  // a table (an index, a BLOB column): the query then builds a result table.
  virtual TCVNMemoryResult* OpenMemoryResult(const TCVNExprToken& /*query*/,
                                             TCVNResultQuery* /*queryManager*/) {
    return nullptr;
  }
};

// Releases the result table of a query that is going away: its manager is
// closed (forced) and forgotten, then the temporary table is removed; the
// removal runs even when the close fails, whose error then travels on.
void ReleaseQueryResultTable(TCVNExecutionDatabase& database, TCVNQueryResultTableManager& manager,
                             TCVNBaseTable& table);

}  // namespace cvn
