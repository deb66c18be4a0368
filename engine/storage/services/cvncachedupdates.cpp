/*
 * Fills a cursor's cache with the cursor's rows by way of a memory stream, creating the cache
 * cursor on first use and reusing it afterwards.
 */
#include "engine/storage/services/cvncachedupdates.h"

#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

TCVNLocalCursor& TCVNCachedUpdatesManager::StartCachedUpdates(
    TCVNCursor& cursor, std::unique_ptr<TCVNLocalCursor>& cache,
    const std::function<void(TCVNLocalCursor& cache)>& whileLoading) {
  if (!cache) cache = CreateCacheCursor(cursor);
  TCVNLocalCursor& cacheCursor = *cache;
  // Only the changes made after the load are logged.
  SetLoadingCache(cacheCursor, true);
  // Runs on every way out, after whileLoading too, so a load that throws still ends the loading
  // state.
  const TCVNFinally loaded([this, &cacheCursor] { SetLoadingCache(cacheCursor, false); });
  cacheCursor.Empty(true);
  TCVNMemoryStream stream(cursor.CharacterSet());
  cursor.SaveToStream(stream, false);
  stream.SetPosition(0);
  cacheCursor.LoadFromStream(stream, 0);
  if (whileLoading) whileLoading(cacheCursor);
  return cacheCursor;
}

}  // namespace cvn
