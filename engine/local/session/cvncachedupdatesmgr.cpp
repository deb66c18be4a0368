/*
 * Gives each cached cursor a published temporary table in a hidden session's cache database and
 * hands the changes logged there back as a stream. The user session makes the keeper on first
 * demand; the keeper opens the hidden session, whose configuration step opens the cache database
 * and whose close step drops it. StartCachingCursor builds the table and returns the cursor on it,
 * and the later calls find the table again through that cursor. The caller owns the cursor, while
 * FCacheTables holds plain pointers to the tables and is pruned when another cursor is cached.
 */
#include "engine/local/session/cvncachedupdatesmgr.h"

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvndbtables.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// The cache tables are temporary tables of the cache database's default schema.
constexpr std::u16string_view kDefaultSchemaName = u"Default";

}  // namespace

// ---- The user session's side --------------------------------------------------------------

std::unique_ptr<TCVNCachedUpdatesManager> TCVNLocalSessionManager::CreateCachedUpdatesManager() {
  auto manager = std::make_unique<TCVNLocalCachedUpdatesManager>(EngineManager(), *this);
  manager->Open();
  return manager;
}

TCVNCachedUpdatesManager* TCVNLocalSessionManager::CachedUpdatesManager() {
  // If opening the new keeper throws, the assignment does not happen and the member stays null, so
  // the next call starts over with a fresh keeper.
  if (!FCachedUpdatesManager) FCachedUpdatesManager = CreateCachedUpdatesManager();
  return FCachedUpdatesManager.get();
}

// ---- The hidden session ---------------------------------------------------------------------

TCVNCachedUpdatesSessionManager::TCVNCachedUpdatesSessionManager(TCVNEngineManager& engineManagerToUse,
                                                                 TCVNSessionDatabaseDriver& databases)
    : TCVNLocalSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, false, false, databases) {
  EnterWalks();
}

TCVNCachedUpdatesSessionManager::~TCVNCachedUpdatesSessionManager() {
  LeaveWalks();
  // A session going away cannot report.
  Quietly([&] {
    // Closed here and not left to the base destructor: once this body ends, virtual calls no
    // longer reach this class's CloseConfiguration, and the cache database would not be dropped.
    LogoutSystemUser();
    Close();
  });
}

void TCVNCachedUpdatesSessionManager::LoginSystemUser() { SetCurrentUser(&Config().SystemUser()); }

void TCVNCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TCVNCachedUpdatesSessionManager::OpenConfiguration() {
  // The base step comes first because OpenCacheDatabase looks the database up in the configuration
  // it opens.
  TCVNLocalSessionManager::OpenConfiguration();
  OpenCacheDatabase();
}

void TCVNCachedUpdatesSessionManager::OpenCacheDatabase() {
  // The database lives in the engine's memory files under this session's
  // process name, handle and name (it is session-isolated): no other session
  // meets it.
  FCreatingCacheDatabase = true;
  const TCVNFinally created([this] { FCreatingCacheDatabase = false; });
  TCVNDatabaseManager& manager = GetDatabaseManager(Config().CacheDatabase());
  manager.Open(ltShared);
  // Set only after the open succeeded, so a null pointer means that there is no open cache
  // database. CacheDatabase and DropCacheDatabase both test for that.
  FCacheDatabaseManager = &manager;
}

void TCVNCachedUpdatesSessionManager::CloseConfiguration() {
  // Declared before the drop so that it runs after it, even when the drop throws:
  // DropCacheDatabase still needs the configuration and its System user.
  const TCVNFinally closeBase([this] { TCVNLocalSessionManager::CloseConfiguration(); });
  DropCacheDatabase();
}

void TCVNCachedUpdatesSessionManager::DropCacheDatabase() {
  TCVNDatabaseManager* manager = FCacheDatabaseManager;
  // Cleared before the work starts, so a second call after a failed close finds nothing to do.
  FCacheDatabaseManager = nullptr;
  if (manager == nullptr) return;
  FDroppingCacheDatabase = true;
  const TCVNFinally dropped([this] { FDroppingCacheDatabase = false; });
  // Its temporary tables (the cache tables) go with the close.
  manager->Close(true);
  // The keeper logs the System user out before it closes the session, so no user is current by
  // now. The file drop gets one for just as long as it runs.
  PushCurrentUser(&Config().SystemUser());
  const TCVNFinally pop([this] { PopCurrentUser(); });
  DatabaseDriver().DropDatabaseFiles(*manager, false);
}

// ---- The keeper -------------------------------------------------------------------------------

TCVNLocalCachedUpdatesManager::TCVNLocalCachedUpdatesManager(TCVNEngineManager& engineManagerToUse,
                                                             TCVNLocalSessionManager& sessionManagerToUse)
    : FEngineManager(engineManagerToUse),
      FSessionManager(sessionManagerToUse),
      FCacheSessionManager(std::make_unique<TCVNCachedUpdatesSessionManager>(
          engineManagerToUse, sessionManagerToUse.DatabaseDriver())) {}

TCVNLocalCachedUpdatesManager::~TCVNLocalCachedUpdatesManager() {
  // A keeper going away cannot report.
  Quietly([&] { Close(); });
}

void TCVNLocalCachedUpdatesManager::Open() {
  if (FOpened) return;
  // These settings must be in place before the session opens, because opening it opens the
  // configuration they describe.
  TCVNEngineManagerSettings& settings = FCacheSessionManager->Settings();
  settings.SetCharacterSet(FSessionManager.Settings().CharacterSet());
  settings.SetConfigMemory(true);
  settings.SetConfigMemorySessionIsolation(true);
  settings.SetLogCategories(0);
  FCacheSessionManager->Open(
      TCVNEnvironment::ComputerName() + u":" + IntToStr16(TCVNEnvironment::ProcessID()), u"CacheManager",
      u"Cache Manager Session");
  FCacheSessionManager->LoginSystemUser();
  // Set last: after a failure above, Open can be tried again, and Close does nothing, which leaves
  // the clean-up to the hidden session's destructor.
  FOpened = true;
}

void TCVNLocalCachedUpdatesManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  // The cache tables go with the cache database.
  FCacheTables.clear();
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

void TCVNLocalCachedUpdatesManager::CachingError(const TCVNCursor& cursor, std::u16string_view message) {
  throw ECVNException(TCVNErrorTemplate::CacheUpdates, {cursor.Name(), message});
}

TCVNDatabaseManager& TCVNLocalCachedUpdatesManager::CacheDatabase() {
  // Open returns at once when already opened, so each caching request may pass through here; after
  // a Close it opens the hidden session again.
  Open();
  TCVNDatabaseManager* manager = FCacheSessionManager->CacheDatabaseManager();
  if (manager == nullptr) throw std::logic_error("the cache database is not open");
  return *manager;
}

TCVNDatabaseTableManager& TCVNLocalCachedUpdatesManager::CacheTable(TCVNLocalCursor& cacheCursor) {
  // The cast tests the kind of table manager, not which database it belongs to. Callers must pass
  // a cursor that StartCachingCursor returned.
  auto* manager = dynamic_cast<TCVNDatabaseTableManager*>(&cacheCursor.TableManager());
  if (manager == nullptr) throw std::logic_error("not a cache cursor");
  return *manager;
}

// Returns at the first usable primary key; running out of indexes raises the error. A key on
// columns 0 and 3 passes by its count, a key on column 3 alone passes by its position, and a key
// on column 0 alone is skipped.
void TCVNLocalCachedUpdatesManager::CheckPrimaryKey(TCVNCursor& cursorToCache) {
  TCVNIndexes& indexes = cursorToCache.Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TCVNIndex& index = indexes.GetIndex(i);
    if (index.IndexType() != CVN_INDEX_PRIMARY_KEY) continue;
    // A key of the row identifier alone does not name a row of the
    // underlying table.
    if (index.IndexColumns().Count() > 1) return;
    if (index.IndexColumns().Count() == 1) {
      const TCVNColumn* column = index.IndexColumns().GetIndexColumn(0).SourceColumn();
      if (column != nullptr && column->Position() != 0) return;
    }
  }
  CachingError(cursorToCache,
               u"Cursor does not have access to a primary key for the underlying table, view, or query");
}

std::unique_ptr<TCVNLocalCursor> TCVNLocalCachedUpdatesManager::StartCachingCursor(
    TCVNCursor& cursorToCache) {
  CheckPrimaryKey(cursorToCache);
  TCVNDatabaseManager& database = CacheDatabase();
  TCVNSessionDatabaseDriver& driver = FCacheSessionManager->DatabaseDriver();
  // Must come before the new table joins FCacheTables: without a cursor on it yet, the table would
  // count as ended and be removed.
  RemoveEndedCaches();
  std::unique_ptr<TCVNBaseTable> made = driver.BeginCreateTemporaryTable(database, cursorToCache.Name());
  // Kept because the owning pointer is moved into the driver below, while the table is still
  // needed to open and record it.
  TCVNBaseTable* table = made.get();
  try {
    table->Columns().Assign(cursorToCache.Columns(), true);
    table->Indexes().Assign(cursorToCache.Indexes(), true);
    table->SetIsPublished(true);
    table->SetCached(true);
  } catch (...) {
    driver.CancelCreateTemporaryTable(database, std::move(made));
    throw;
  }
  // Added, the table owns itself in the temporary tables (removed again on a
  // failure there).
  driver.EndCreateTemporaryTable(database, std::move(made));
  FCacheTables.push_back(table);
  std::unique_ptr<TCVNLocalCursor> cache;
  try {
    TCVNCursor* opened = database.OpenTable(kDefaultSchemaName, table->Name(), false, true);
    // The user's cursor owns its cache cursor.
    database.Cursors().RemoveObject(opened, false);
    cache.reset(dynamic_cast<TCVNLocalCursor*>(opened));
    if (!cache) {
      delete opened;
      throw std::logic_error("a table's cursor is a local cursor");
    }
    cache->CursorColumns().Assign(cursorToCache.CursorColumns(), true);
    // The index number carries over unchanged because the table's indexes were assigned from this
    // cursor's. A negative number means that no index is active, and nothing is set.
    if (cursorToCache.ActiveIndex() >= 0) cache->SetActiveIndex(cursorToCache.ActiveIndex());
  } catch (...) {
    // The cursor is freed before the table under it is removed, and the table leaves the list
    // before its pointer can dangle.
    cache.reset();
    std::erase(FCacheTables, table);
    // The caching's own error is the one to report.
    Quietly([&] { driver.RemoveTemporaryTable(database, table); });
    throw;
  }
  return cache;
}

void TCVNLocalCachedUpdatesManager::RemoveEndedCaches() {
  TCVNDatabaseManager& database = CacheDatabase();
  TCVNSessionDatabaseDriver& driver = FCacheSessionManager->DatabaseDriver();
  std::vector<TCVNBaseTable*> kept;
  for (TCVNBaseTable* table : FCacheTables) {
    TCVNDatabaseTableManager* manager = driver.FindTableManager(database, *table);
    // The database's own hold counts as one use and an open cache cursor adds another: a count of
    // 2 keeps the table, a count of 1 removes it. A table without a manager is removed too.
    if (manager != nullptr && manager->UseCount() > 1) {
      kept.push_back(table);
      continue;
    }
    // Its files go with the cache database at the latest.
    Quietly([&] { driver.RemoveTemporaryTable(database, table); });
  }
  // A table whose removal failed is left out of the list as well, so it is not tried again.
  FCacheTables.swap(kept);
}

void TCVNLocalCachedUpdatesManager::SetLoadingCache(TCVNLocalCursor& cacheCursor, bool loading) {
  TCVNDatabaseTableManager& manager = CacheTable(cacheCursor);
  // Publishing pauses while loading: the table logs nothing until the flag
  // is cleared.
  manager.Table().SetLoadingCache(loading);
  manager.Definition().LoadingCache = loading;
}

void TCVNLocalCachedUpdatesManager::GetUpdatesForCursor(TCVNLocalCursor& cacheCursor,
                                                        TCVNStream& targetStream, bool writeSize) {
  CacheTable(cacheCursor).SaveUpdatesToStream(targetStream, writeSize);
}

void TCVNLocalCachedUpdatesManager::DiscardUpdatesForCursor(TCVNLocalCursor& cacheCursor) {
  CacheTable(cacheCursor).EmptyUpdates();
}

}  // namespace cvn
