#pragma once
// TCVNCachedUpdatesManager: the session's keeper of cached updates. The
// changes a client makes through a cursor collect in a cache table (a
// temporary table in the cursor-cache database, "__Cursor__Cache", that logs
// its updates) and are applied to the real table in one batch. The local
// engine implements it; storage tests use a double. Used by one session's
// thread at a time.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNCursor;
class TCVNLocalCursor;

// How logged updates are loaded into a table (a set; bits in this order). A
// TCVNApplyUpdatesOptions set passes for it bit for bit.
enum TCVNLoadUpdatesOption : int32_t {
  loMergeDuplicateInserts = 0,
  loIgnoreMissingUpdates = 1,
  loInsertMissingUpdates = 2,
  loDisableTriggers = 3,
};
using TCVNLoadUpdatesOptions = uint32_t;

class TCVNCachedUpdatesManager {
 public:
  virtual ~TCVNCachedUpdatesManager() = default;
  // The cache cursor of cursor (a local cursor, or a client's remote one):
  // the cache table named like the cursor, with copies of its columns and
  // indexes, publishing its updates and marked cached, opened as an indexed
  // cursor with copies of the cursor's cursor columns and its active index.
  // Owned by the caller (the cursor).
  virtual std::unique_ptr<TCVNLocalCursor> CreateCacheCursor(TCVNCursor& cursor) = 0;
  // Loading true: the cache table's publishing is switched off and its
  // loading-cache flag set, so that loading the cursor's rows logs nothing;
  // false: the reverse.
  virtual void SetLoadingCache(TCVNLocalCursor& cacheCursor, bool loading) = 0;
  // Appends the cache table's logged updates to stream.
  virtual void SaveUpdates(TCVNLocalCursor& cacheCursor, TCVNMemoryStream& stream) = 0;
  // Forgets the cache table's logged updates.
  virtual void DiscardUpdates(TCVNLocalCursor& cacheCursor) = 0;

  // The steps of every cursor's StartCachedUpdates, local or remote: the
  // cache cursor of cursor (made by CreateCacheCursor into cache when there
  // is none) is emptied and loaded with cursor's rows, logging nothing, so
  // that only the changes made afterwards are recorded; whileLoading, when
  // given, still runs on the cache before logging begins. Answers the cache
  // cursor.
  TCVNLocalCursor& StartCachedUpdates(TCVNCursor& cursor, std::unique_ptr<TCVNLocalCursor>& cache,
                                      const std::function<void(TCVNLocalCursor& cache)>& whileLoading = {});
};

}  // namespace cvn
