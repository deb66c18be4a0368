/*
 * Carries out backup, restore and comparison of whole databases as nested wrappers around one
 * driver call. For backup and restore, the outer wrapper checks the login, holds the configuration
 * read and sends the status texts, while the inner one keeps the store open just for the driver's
 * work. The driver's answer travels back through both and picks the closing text. An exception
 * unwinds the same way: the store use ends first, then the client is told, then the read ends.
 * Comparison needs no store and gives no answer, so it builds the outer frame itself around two
 * databases.
 */
#include "engine/local/session/cvnsessionbackup.h"

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/config/cvnconfigmgr.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

namespace {

// The result of the lookup is dereferenced without a null test, so an unknown name has to end in
// an exception inside FindByName.
TCVNDatabaseContainer& FindDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName) {
  auto& database = static_cast<TCVNDatabaseContainer&>(
      *session.Config().Databases().FindByName(databaseName, nullptr, true));
  // There is no exemption for the system user here, unlike in DropDatabase and RenameDatabase of
  // the session.
  database.CheckSystemObject();
  return database;
}

// Runs the database manager's work on a database of the configuration
// inside a configuration read, with the statement's status texts; work
// answers whether it completed.
template <typename TWork>
bool RunDatabaseOperation(TCVNLocalSessionManager& session, std::u16string_view statement,
                          std::u16string_view databaseName, TCVNStatusAction action, TWork work) {
  session.CheckLoggedIn(statement);
  TCVNConfigManager& configManager = session.Configuration().ConfigManager();
  configManager.BeginRead();
  // Declared after BeginRead, so a read that failed to begin is not ended. It lasts to the end of
  // the function because the last status text still reads the name from the container found under
  // this read.
  TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNDatabaseContainer& database = FindDatabase(session, databaseName);
  // A missing login, an unknown name or a system database raises before this point, so the client
  // gets no status text for a statement that did not start.
  session.StatusMessage(ObjectStatusText(action, skStarting, u"database", database.Name()));
  bool completed = false;
  try {
    // GetDatabaseManager is called inside the try, so a failure to get the manager is reported as
    // not completed, just like a failure of the work itself.
    completed = work(session.GetDatabaseManager(database));
  } catch (...) {
    session.StatusMessage(ObjectStatusText(action, skNotCompleted, u"database", database.Name()));
    throw;
  }
  // Reached only without an exception. An answer of false sends the "not completed" text and is
  // returned to the caller as a plain result.
  session.StatusMessage(
      ObjectStatusText(action, completed ? skCompleted : skNotCompleted, u"database", database.Name()));
  return completed;
}

// The local store of that name, opened (one use), for the work; the use
// ends after it.
template <typename TWork>
bool WithLocalStore(TCVNLocalSessionManager& session, std::u16string_view storeName, TWork work) {
  TCVNStoreManager* manager = session.OpenStore(storeName, ltShared, true);
  TCVNFinally close([manager] { manager->Close(false); });
  // The cast to a reference throws std::bad_cast when the store is not a local one. The guard
  // above exists by then, so the store is closed in that case too.
  auto& local = dynamic_cast<TCVNSessionStoreManager&>(*manager);
  return work(local.LocalStore());
}

}  // namespace

bool SessionBackupDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                           std::u16string_view backupName, std::u16string_view storeName,
                           const std::vector<std::u16string>& tablesToBackup,
                           std::u16string_view backupDescription, int32_t backupCompression,
                           bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  return RunDatabaseOperation(session, FormatStr(u"BACKUP DATABASE %s", {databaseName}), databaseName,
                              TCVNStatusAction::Backup, [&](TCVNDatabaseManager& manager) {
                                // The store is opened inside the work, after the starting text, so
                                // a wrong store name is reported as a statement that did not
                                // complete.
                                return WithLocalStore(session, storeName, [&](TCVNLocalStoreManager& store) {
                                  return session.DatabaseDriver().Backup(
                                      manager, store, backupName, tablesToBackup, backupDescription,
                                      backupCompression, backupCatalog, backupCatalogOnly, backupUpdates);
                                });
                              });
}

bool SessionRestoreDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            std::u16string_view backupName, std::u16string_view storeName,
                            const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                            bool restoreCatalogOnly, bool resetPublishedTables) {
  return RunDatabaseOperation(session, FormatStr(u"RESTORE DATABASE %s", {databaseName}), databaseName,
                              TCVNStatusAction::Restore, [&](TCVNDatabaseManager& manager) {
                                return WithLocalStore(session, storeName, [&](TCVNLocalStoreManager& store) {
                                  return session.DatabaseDriver().Restore(
                                      manager, store, backupName, tablesToRestore, restoreCatalog,
                                      restoreCatalogOnly, resetPublishedTables);
                                });
                              });
}

void SessionCompareDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            std::u16string_view targetDatabaseName, char16_t statementTerminator) {
  session.CheckLoggedIn(FormatStr(u"COMPARE DATABASE %s TO %s", {databaseName, targetDatabaseName}));
  TCVNConfigManager& configManager = session.Configuration().ConfigManager();
  configManager.BeginRead();
  TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  // Both databases are looked up before the first report, because the report names both; a wrong
  // target therefore raises without any status text.
  TCVNDatabaseContainer& source = FindDatabase(session, databaseName);
  TCVNDatabaseContainer& target = FindDatabase(session, targetDatabaseName);
  auto report = [&](TCVNStatusKind kind) {
    session.StatusMessage(CompareStatusText(kind, u"database", source.Name(), u"database", target.Name()));
  };
  report(skStarting);
  try {
    session.DatabaseDriver().Compare(session.GetDatabaseManager(source), session.GetDatabaseManager(target),
                                     statementTerminator);
  } catch (...) {
    report(skNotCompleted);
    throw;
  }
  report(skCompleted);
}

}  // namespace cvn
