/*
 * Runs four operations of the database driver on a database, and for two of them a store, looked
 * up by name. Control passes through nested callbacks: the store is opened first where there is
 * one, then the database, then Reported sends the start text, calls the driver and sends the
 * outcome. The guards unwind in the reverse order, so the database is closed before the store. A
 * failure to open, or a database or store of the wrong kind, raises before Reported sends a status
 * text.
 */
#include "engine/local/session/cvnsessionupdates.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/local/engine/cvnstatustexts.h"

namespace cvn {

namespace {

// Runs run on the manager of the local database, opened for the call.
template <typename TRun>
bool WithDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName, TRun run) {
  TCVNDatabaseManager* opened = session.OpenDatabase(databaseName, ltShared);
  // Set up before the kind is checked, so that a database refused below is closed too.
  TCVNFinally close([opened] { opened->Close(false); });
  if (!session.DatabaseDriver().IsLocalDatabase(*opened))
    throw ECVNException(CVN_ERROR_STATEMENT,
                        u"The database " + std::u16string(databaseName) + u" is not a local database");
  // The answer is computed before the guard closes the database, so run must not keep the
  // reference beyond its call.
  return run(*opened);
}

// Runs run on the database's manager between the statement's status texts:
// its start, then its completion, or that it did not complete when run
// answers false (stopped) or fails.
template <typename TRun>
bool Reported(TCVNLocalSessionManager& session, TCVNStatusAction action, TCVNDatabaseManager& database,
              TRun run) {
  const std::u16string name = session.DatabaseName(database);
  // Sent outside the try: when this message itself throws, no outcome follows it.
  session.StatusMessage(ObjectStatusText(action, skStarting, u"database", name));
  bool completed = false;
  try {
    completed = run();
  } catch (...) {
    // The failure gets its status text here and then travels on; the caller sees an exception, not
    // false.
    session.StatusMessage(ObjectStatusText(action, skNotCompleted, u"database", name));
    throw;
  }
  // A stopped operation is no error: with run answering false the texts are skStarting and then
  // skNotCompleted, and false is returned without an exception.
  session.StatusMessage(
      ObjectStatusText(action, completed ? skCompleted : skNotCompleted, u"database", name));
  return completed;
}

// The same with the local store of that name, opened shared.
template <typename TRun>
bool WithDatabaseAndStore(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                          std::u16string_view storeName, TRun run) {
  TCVNStoreManager* opened = session.OpenStore(storeName, ltShared, true);
  TCVNFinally close([opened] { opened->Close(false); });
  // LocalStore is reached through TCVNSessionStoreManager; the cast gives null for a manager of
  // another class, which is refused.
  auto* store = dynamic_cast<TCVNSessionStoreManager*>(opened);
  if (store == nullptr)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        u"The store " + std::u16string(storeName) + u" is not a local store");
  // The store's guard is still in scope while this runs, so the store stays open for the whole
  // database operation.
  return WithDatabase(session, databaseName,
                      [&](TCVNDatabaseManager& database) { return run(database, store->LocalStore()); });
}

}  // namespace

bool PublishSessionDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            const std::vector<std::u16string>& tablesToPublish, int32_t publishBy) {
  // The lambdas capture by reference, which holds because WithDatabase and Reported call them
  // before they return.
  return WithDatabase(session, databaseName, [&](TCVNDatabaseManager& database) {
    return Reported(session, TCVNStatusAction::Publish, database,
                    [&] { return session.DatabaseDriver().Publish(database, tablesToPublish, publishBy); });
  });
}

bool UnpublishSessionDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                              const std::vector<std::u16string>& tablesToUnpublish) {
  return WithDatabase(session, databaseName, [&](TCVNDatabaseManager& database) {
    return Reported(session, TCVNStatusAction::Unpublish, database,
                    [&] { return session.DatabaseDriver().Unpublish(database, tablesToUnpublish); });
  });
}

bool SaveSessionDatabaseUpdates(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                                std::u16string_view updatesName, std::u16string_view storeName,
                                const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                std::u16string_view updatesDescription, int32_t updatesCompression,
                                bool onlyIfNotEmpty) {
  return WithDatabaseAndStore(
      session, databaseName, storeName, [&](TCVNDatabaseManager& database, TCVNLocalStoreManager& store) {
        // The status texts name the database and not the store, also when the store is what
        // failed.
        return Reported(session, TCVNStatusAction::SaveUpdates, database, [&] {
          return session.DatabaseDriver().SaveUpdates(database, store, updatesName, tablesToSave,
                                                      removeUpdates, updatesDescription, updatesCompression,
                                                      onlyIfNotEmpty);
        });
      });
}

bool LoadSessionDatabaseUpdates(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                                std::u16string_view updatesName, std::u16string_view storeName,
                                const std::vector<std::u16string>& tablesToLoad,
                                TCVNLoadUpdatesOptions loadOptions) {
  return WithDatabaseAndStore(session, databaseName, storeName,
                              [&](TCVNDatabaseManager& database, TCVNLocalStoreManager& store) {
                                return Reported(session, TCVNStatusAction::LoadUpdates, database, [&] {
                                  return session.DatabaseDriver().LoadUpdates(database, store, updatesName,
                                                                              tablesToLoad, loadOptions);
                                });
                              });
}

}  // namespace cvn
