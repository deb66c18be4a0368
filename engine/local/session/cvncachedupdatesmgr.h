#pragma once
// Cached updates of a local session's cursors. A client edits a private copy
// of a cursor's rows and sends the changes to the real table later in one go.
// The copy lives in the hidden, in-memory, session-isolated database
// "__Cursor__Cache" of a hidden session of the same engine
// (TCVNCachedUpdatesSessionManager): every cached cursor becomes a temporary
// table there, published, so that each row change made on its cache cursor
// is logged as an update record, which the cursor applies to its own table.
//
// TCVNLocalCachedUpdatesManager is the keeper a local session makes on its
// first cached cursor and frees when it closes; it owns the hidden session.
// Both belong to the user session and are used by its thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {

class TCVNBaseTable;
class TCVNDatabaseTableManager;

// The hidden session that keeps the cache database open: opening its
// configuration opens the cache database with a shared lock; closing it
// closes the cache database with force and drops it (as the System user),
// and the session's own close steps run in every case. It keeps no cache of
// its own.
class TCVNCachedUpdatesSessionManager : public TCVNLocalSessionManager {
 public:
  // A session of the engine, not locked, over the user session's database
  // driver (borrowed, outlives it). Nothing is opened.
  TCVNCachedUpdatesSessionManager(TCVNEngineManager& engineManagerToUse,
                                  TCVNSessionDatabaseDriver& databases);
  ~TCVNCachedUpdatesSessionManager() override;

  // The cache database's manager while the configuration is open.
  TCVNDatabaseManager* CacheDatabaseManager() const noexcept { return FCacheDatabaseManager; }
  bool CreatingCacheDatabase() const noexcept { return FCreatingCacheDatabase; }
  bool DroppingCacheDatabase() const noexcept { return FDroppingCacheDatabase; }
  // The System user becomes the current user, and is cleared again.
  void LoginSystemUser();
  void LogoutSystemUser();

  // The keeper that owns it frees it.
  bool FreedByOwner() const override { return true; }
  TCVNCachedUpdatesManager* CachedUpdatesManager() override { return nullptr; }

 protected:
  void OpenConfiguration() override;
  void CloseConfiguration() override;
  std::unique_ptr<TCVNCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }

 private:
  void OpenCacheDatabase();
  void DropCacheDatabase();

  TCVNDatabaseManager* FCacheDatabaseManager = nullptr;
  bool FCreatingCacheDatabase = false;
  bool FDroppingCacheDatabase = false;
};

class TCVNLocalCachedUpdatesManager : public TCVNCachedUpdatesManager {
 public:
  // Makes the hidden session (not opened). Both arguments are borrowed and
  // outlive the manager.
  TCVNLocalCachedUpdatesManager(TCVNEngineManager& engineManagerToUse,
                                TCVNLocalSessionManager& sessionManagerToUse);
  // Closes (errors dropped) and frees the hidden session.
  ~TCVNLocalCachedUpdatesManager() override;
  TCVNLocalCachedUpdatesManager(const TCVNLocalCachedUpdatesManager&) = delete;
  TCVNLocalCachedUpdatesManager& operator=(const TCVNLocalCachedUpdatesManager&) = delete;

  TCVNEngineManager& EngineManager() const noexcept { return FEngineManager; }
  TCVNLocalSessionManager& SessionManager() const noexcept { return FSessionManager; }
  TCVNCachedUpdatesSessionManager& CacheSessionManager() const noexcept { return *FCacheSessionManager; }
  bool Opened() const noexcept { return FOpened; }

  // Once: the hidden session takes the user session's character set, an
  // isolated in-memory configuration and no logging, opens as
  // "CacheManager" and acts as the System user.
  void Open();
  void Close();

  // 1307 "Error caching updates for the cursor <name> (<message>)".
  [[noreturn]] virtual void CachingError(const TCVNCursor& cursor, std::u16string_view message);

  // The cache table of the cursor (a temporary table of the cache database
  // named after it, with copies of its columns and indexes, published and
  // marked cached) and the cache cursor on it, exclusive, with the cursor's
  // cursor columns and active index. The cursor must reach a primary key
  // (1307). A failure undoes what was built.
  std::unique_ptr<TCVNLocalCursor> StartCachingCursor(TCVNCursor& cursorToCache);
  // The cache table's recorded changes written to targetStream, as the table
  // manager saves its updates for a stream (a size first with writeSize).
  void GetUpdatesForCursor(TCVNLocalCursor& cacheCursor, TCVNStream& targetStream, bool writeSize);
  void DiscardUpdatesForCursor(TCVNLocalCursor& cacheCursor);
  // The cache tables that exist now.
  int32_t CacheTableCount() const noexcept { return static_cast<int32_t>(FCacheTables.size()); }

  // ---- TCVNCachedUpdatesManager ----------------------------------------------------------
  std::unique_ptr<TCVNLocalCursor> CreateCacheCursor(TCVNCursor& cursor) override {
    return StartCachingCursor(cursor);
  }
  void SetLoadingCache(TCVNLocalCursor& cacheCursor, bool loading) override;
  void SaveUpdates(TCVNLocalCursor& cacheCursor, TCVNMemoryStream& stream) override {
    GetUpdatesForCursor(cacheCursor, stream, false);
  }
  void DiscardUpdates(TCVNLocalCursor& cacheCursor) override { DiscardUpdatesForCursor(cacheCursor); }

 private:
  // The cache database's manager (the hidden session opened).
  TCVNDatabaseManager& CacheDatabase();
  // The cache cursor's table manager.
  static TCVNDatabaseTableManager& CacheTable(TCVNLocalCursor& cacheCursor);
  void CheckPrimaryKey(TCVNCursor& cursorToCache);
  // Removes the cache tables whose cache cursors are gone (their caching
  // ended with their cursors): only the database's own hold is left on them.
  void RemoveEndedCaches();

  TCVNEngineManager& FEngineManager;
  TCVNLocalSessionManager& FSessionManager;
  std::unique_ptr<TCVNCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
  // The cache tables made, in the cache database's temporary tables.
  std::vector<TCVNBaseTable*> FCacheTables;
};

}  // namespace cvn
