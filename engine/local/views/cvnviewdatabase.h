#pragma once
// TCVNViewDatabase: what the managers of views and routines need of their
// database: its execution side (where a read-only view's result table is
// made), the host its stored tables' managers share, and its tables and views
// opened by name for a view's FROM entries. The local database manager
// implements it; used by that manager's session thread.

#include <string_view>

namespace cvn {

class TCVNExecutionDatabase;
class TCVNSchemaObjectHost;
class TCVNTableReferenceHost;
class TCVNVirtualTableManager;

class TCVNViewDatabase {
 public:
  virtual ~TCVNViewDatabase() = default;
  virtual TCVNExecutionDatabase& ViewExecutionDatabase() = 0;
  virtual TCVNSchemaObjectHost& ViewObjectHost() = 0;
  // The manager of a table or view by schema and name, opened (one use;
  // shared, or exclusive when asked): a view's manager has its query ready.
  // CloseVirtualTableManager gives the use back.
  virtual TCVNVirtualTableManager& OpenVirtualTableManager(std::u16string_view schemaName,
                                                           std::u16string_view tableName, bool exclusive) = 0;
  virtual void CloseVirtualTableManager(TCVNVirtualTableManager& manager) = 0;
  // The database's own statements' table references: a view's FROM entry
  // naming another database is opened (and closed) there.
  virtual TCVNTableReferenceHost& ViewTableReferenceHost() = 0;
  // The session's stop check: false, or the abort error, when the statement
  // is to stop.
  virtual bool CheckProgressInterval() = 0;
};

}  // namespace cvn
