#pragma once
// TCVNConfigInformation: the information tables of a session's configuration
// database "Configuration": read-only tables of its default schema whose rows
// are built from the session's configuration and event log, the files of the
// stores and the module of the migrator the session chose, when a query
// opens one, for the user who opens it (an administrator sees everything,
// another user only what he may see; stored secrets are shown only to an
// administrator and only when the settings allow it). Belongs to one session
// and is used by its thread.

#include <functional>
#include <string>

#include "engine/local/config/cvnconfigmgr.h"

namespace cvn {

class TCVNDatabaseTableManager;
class TCVNLocalSessionManager;
class TCVNMigrator;
class TCVNServerSessionsSource;
class TCVNStoreFilesList;
class TCVNStringsList;
class TCVNUser;
struct TCVNInfoTable;

class TCVNConfigInformation : public TCVNConfigTablesBuilder {
 public:
  // Session is borrowed and must outlive this object; its engine must be
  // constructed.
  explicit TCVNConfigInformation(TCVNLocalSessionManager& session);

  // Adds the 29 tables, not loaded, to the session's configuration database
  // (nothing when that database is not a local database).
  void CreateConfigTables(TCVNConfig& config) override;
  // The table of that definition (every table: nullptr) is filled again at
  // its next open.
  void MarkNotLoaded(const TCVNInfoTable* definition) noexcept;

 private:
  // Reads the configuration (log: the event log) once, which brings in the
  // changes of other sessions and marks the tables they change not loaded;
  // the tables that show stored secrets are filled again when the session's
  // setting to show them changed since their last fill.
  void ReadChanges(bool log);
  // The user the rows are built for, and whether he is an administrator.
  TCVNUser* Reader() const;
  bool Administrator() const;

  void LoadDataTypes(TCVNDatabaseTableManager& manager);
  void LoadCollations(TCVNDatabaseTableManager& manager);
  void LoadModules(TCVNDatabaseTableManager& manager);
  void LoadTextFilters(TCVNDatabaseTableManager& manager);
  void LoadWordGenerators(TCVNDatabaseTableManager& manager);
  void LoadMigrators(TCVNDatabaseTableManager& manager);
  void LoadMigratorParams(TCVNDatabaseTableManager& manager);
  void LoadMigratorTables(TCVNDatabaseTableManager& manager);
  void LoadMigratorViews(TCVNDatabaseTableManager& manager);
  void LoadMigratorFunctions(TCVNDatabaseTableManager& manager);
  void LoadMigratorProcedures(TCVNDatabaseTableManager& manager);
  // Nothing without a migrator set for the session; else its module is
  // opened, Use runs with the migrator, and the module is closed again.
  void WithSessionMigrator(const std::function<void(TCVNMigrator&)>& use);
  // One row per name the session's migrator lists through Names.
  void AddMigratorNameRows(TCVNDatabaseTableManager& manager,
                           void (TCVNMigrator::*names)(TCVNStringsList& objectNames));
  void LoadFileIOStatistics(TCVNDatabaseTableManager& manager);
  void LoadSessionStatistics(TCVNDatabaseTableManager& manager);
  void LoadServerSessions(TCVNDatabaseTableManager& manager);
  void LoadServerSessionLocks(TCVNDatabaseTableManager& manager);
  void LoadServerSessionStatistics(TCVNDatabaseTableManager& manager);
  void LoadLogEvents(TCVNDatabaseTableManager& manager);
  void LoadBackups(TCVNDatabaseTableManager& manager);
  void LoadUpdates(TCVNDatabaseTableManager& manager);
  void LoadFiles(TCVNDatabaseTableManager& manager);
  // Nothing without a store set; else the store is opened (shared), its
  // files matching Mask listed for Use, and the store closed again.
  void WithStoreFiles(const std::u16string& storeName, const std::u16string& mask,
                      const std::function<void(const TCVNStoreFilesList&)>& use);
  void LoadLoggedStatements(TCVNDatabaseTableManager& manager);
  void LoadJobs(TCVNDatabaseTableManager& manager);
  void LoadUsers(TCVNDatabaseTableManager& manager);
  void LoadRoles(TCVNDatabaseTableManager& manager);
  void LoadUserRoles(TCVNDatabaseTableManager& manager);
  void LoadDatabases(TCVNDatabaseTableManager& manager);
  void LoadDatabasePrivileges(TCVNDatabaseTableManager& manager);
  void LoadStores(TCVNDatabaseTableManager& manager);
  void LoadStorePrivileges(TCVNDatabaseTableManager& manager);

  TCVNLocalSessionManager& FSession;
  // The client sessions of the session's engine when it is a server, else null.
  TCVNServerSessionsSource* FServerSessions;
  // The session's ShowPasswords setting as the last check found it.
  bool FPasswordsShown = false;
};

}  // namespace cvn
