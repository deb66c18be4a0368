/*
 * Keeps prepared managers for reuse, with the use counting and eviction left to the object cache
 * it wraps. A caller tries Get with a key from MakeKey, on a miss prepares a manager and passes it
 * to Add, and in both cases ends with Put. Clear may run while managers are in use, and ownership
 * of those moves to their users.
 */
#include "engine/exec/values/cvnstmtcache.h"

namespace cvn {

TCVNCachedPreparedManagers::TCVNCachedPreparedManagers(int32_t maxCount) : FManagers(maxCount) {
  // A manager still in use when the cache is cleared passes to its user.
  FManagers.SetOnRemove([](std::unique_ptr<TCVNBaseObject>& objectRef) {
    auto* manager = static_cast<TCVNPreparedManager*>(objectRef.get());
    manager->SetCached(false);
    objectRef.release();  // NOLINT: the user frees an uncached manager when done
  });
}

TCVNCachedPreparedManagers::~TCVNCachedPreparedManagers() { Clear(); }

std::u16string TCVNCachedPreparedManagers::MakeKey(std::u16string_view text, std::u16string_view userName,
                                                   std::u16string_view databaseName) {
  // Lengths first, so that no text can make two different triples one key.
  std::u16string key;
  key.reserve(text.size() + userName.size() + databaseName.size() + 24);
  // User ann, database db and text SELECT 1 give 3:ann2:dbSELECT 1. The text needs no length
  // because it comes last.
  for (std::u16string_view part : {userName, databaseName}) {
    for (char16_t digit : std::to_string(part.size())) key += digit;
    key += u':';
    key += part;
  }
  key += text;
  return key;
}

uint32_t TCVNCachedPreparedManagers::KeyID(const std::u16string& key) noexcept {
  return CalculateStringCRC32(key);
}

TCVNPreparedManager* TCVNCachedPreparedManagers::Get(const std::u16string& key) {
  TCVNBaseObject* found = FManagers.Get(KeyID(key), [&key](const TCVNBaseObject& object) {
    return static_cast<const TCVNPreparedManager&>(object).CacheKey() == key;
  });
  if (found == nullptr) {
    // A key whose manager is in use also counts as a miss.
    ++FMisses;
    return nullptr;
  }
  ++FHits;
  return static_cast<TCVNPreparedManager*>(found);
}

TCVNPreparedManager* TCVNCachedPreparedManagers::Add(const std::u16string& key,
                                                     std::unique_ptr<TCVNPreparedManager> manager) {
  // The key is stored on the manager because Get compares it in full to confirm a checksum match.
  manager->SetCacheKey(key);
  manager->SetCached(true);
  return static_cast<TCVNPreparedManager*>(FManagers.Add(KeyID(key), std::move(manager)));
}

void TCVNCachedPreparedManagers::Put(const TCVNPreparedManager& manager) noexcept { FManagers.Put(&manager); }

std::vector<TCVNPreparedManager*> TCVNCachedPreparedManagers::IdleManagers() const {
  std::vector<TCVNPreparedManager*> idle;
  for (const TCVNCachedObject* entry : FManagers.Chain())
    if (entry->UseCount() == 0 && entry->ObjectRef() != nullptr)
      idle.push_back(static_cast<TCVNPreparedManager*>(entry->ObjectRef()));
  return idle;
}

void TCVNCachedPreparedManagers::Clear() { FManagers.Clear(); }

}  // namespace cvn
