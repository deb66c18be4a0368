#pragma once
// The caches of prepared statement and procedure managers that an open
// database keeps, so that a text prepared again is not compiled again.
//
// An entry is keyed by the full statement (or procedure) text together with
// the effective user and the database: the same text prepared by another
// user, whose rights and default schema may differ, or in another database,
// is another entry. The CRC-32 of the key only selects candidates; a hit
// compares the whole key, so two texts with the same checksum never share a
// manager. Each cached manager is handed to one user at a time; a second
// prepare of a text whose manager is in use gets a new manager.
//
// Belongs to one open database of one session; used on that session's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/containers/cvnlists.h"

namespace cvn {

class TCVNCachedPreparedManagers : public TCVNBaseObject {
 public:
  // At most maxCount entries (the session's cache size when the database
  // opened); more while every entry is in use.
  explicit TCVNCachedPreparedManagers(int32_t maxCount);
  ~TCVNCachedPreparedManagers() override;

  // The key of text prepared by userName in databaseName.
  static std::u16string MakeKey(std::u16string_view text, std::u16string_view userName,
                                std::u16string_view databaseName);
  // An idle manager cached under key, now in use; nullptr on a miss.
  TCVNPreparedManager* Get(const std::u16string& key);
  // Caches a newly prepared manager under key, in use by the caller, and sets
  // its Cached flag.
  TCVNPreparedManager* Add(const std::u16string& key, std::unique_ptr<TCVNPreparedManager> manager);
  // The caller is done with a cached manager; it stays cached.
  void Put(const TCVNPreparedManager& manager) noexcept;
  // Frees every idle manager; a manager still in use loses its Cached flag
  // and passes to its user, who frees it when done.
  void Clear();
  int32_t Count() const noexcept { return FManagers.Count(); }
  // Beyond it, Add reuses the entry of the least recently used idle manager
  // (the last of IdleManagers), which it frees.
  int32_t MaxCount() const noexcept { return FManagers.MaxCount(); }
  // The cached managers no user holds now (those a Clear frees), from the
  // most to the least recently used.
  std::vector<TCVNPreparedManager*> IdleManagers() const;
  int32_t Hits() const noexcept { return FHits; }
  int32_t Misses() const noexcept { return FMisses; }

 private:
  static uint32_t KeyID(const std::u16string& key) noexcept;

  TCVNObjectCache FManagers;
  int32_t FHits = 0;
  int32_t FMisses = 0;
};

// The two caches of a database; the same class, two names for two kinds of manager.
class TCVNCachedStatementManagers : public TCVNCachedPreparedManagers {
 public:
  using TCVNCachedPreparedManagers::TCVNCachedPreparedManagers;
};
class TCVNCachedProcedureManagers : public TCVNCachedPreparedManagers {
 public:
  using TCVNCachedPreparedManagers::TCVNCachedPreparedManagers;
};

}  // namespace cvn
