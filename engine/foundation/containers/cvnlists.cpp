#include "engine/foundation/containers/cvnlists.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/foundation/platform/cvnthread.h"

namespace cvn {

// ---------- TCVNObjectList ----------

TCVNObjectList::TCVNObjectList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}

TCVNObjectList::~TCVNObjectList() { Clear(); }

void TCVNObjectList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    throw std::out_of_range("List index (" + std::to_string(index) + ") out of bounds (" +
                            std::to_string(Count()) + ")");
}

void TCVNObjectList::CheckBorrowing(const TCVNBaseObject* value) const {
  if (FOwnsObjects && value != nullptr)
    throw std::logic_error("An object list that owns its objects takes them only with their ownership");
}

void TCVNObjectList::CheckOwning() const {
  if (!FOwnsObjects)
    throw std::logic_error("An object list that does not own its objects cannot take ownership");
}

void TCVNObjectList::Grow(int32_t count) {
  const int64_t capacity = RoundUpToMultiple(count, GetGrowBy());
  if (capacity <= FCapacity) return;
  FObjects.reserve(static_cast<size_t>(capacity));
  FCapacity = static_cast<int32_t>(capacity);
}

TCVNBaseObject* TCVNObjectList::GetObject(int32_t index) const {
  CheckIndex(index, Count());
  return FObjects[static_cast<size_t>(index)];
}

void TCVNObjectList::SetObject(int32_t index, TCVNBaseObject* value) {
  CheckBorrowing(value);
  CheckIndex(index, Count());
  FObjects[static_cast<size_t>(index)] = value;
}

int32_t TCVNObjectList::Find(const TCVNBaseObject* value) const noexcept {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i] == value) return static_cast<int32_t>(i);
  return -1;
}

void TCVNObjectList::InsertEntry(int32_t index, TCVNBaseObject* value) {
  CheckIndex(index, Count() + 1);
  Grow(Count() + 1);
  FObjects.insert(FObjects.begin() + index, value);
}

void TCVNObjectList::Insert(int32_t index, TCVNBaseObject* value) {
  CheckBorrowing(value);
  InsertEntry(index, value);
}

void TCVNObjectList::Delete(int32_t index) {
  CheckIndex(index, Count());
  TCVNBaseObject* object = FObjects[static_cast<size_t>(index)];
  FObjects.erase(FObjects.begin() + index);
  // Freed after the entry is gone, so that a destructor that looks at the list
  // does not find itself.
  if (FOwnsObjects) delete object;
}

bool TCVNObjectList::Remove(const TCVNBaseObject* value) {
  const int32_t index = Find(value);
  if (index < 0) return false;
  Delete(index);
  return true;
}

void TCVNObjectList::Clear() noexcept {
  while (!FObjects.empty()) {
    TCVNBaseObject* object = FObjects.back();
    FObjects.pop_back();
    if (FOwnsObjects) delete object;
  }
}

// ---------- TCVNObjectStack ----------

TCVNObjectStack::~TCVNObjectStack() {
  while (!FObjects.empty()) FObjects.pop_back();  // top first
}

void TCVNObjectStack::Grow(size_t count) {
  if (count > FObjects.capacity())
    FObjects.reserve(static_cast<size_t>(RoundUpToMultiple(static_cast<int32_t>(count), GetGrowBy())));
}

void TCVNObjectStack::Push(std::unique_ptr<TCVNBaseObject> value) {
  Grow(FObjects.size() + 1);
  FObjects.push_back(std::move(value));
}

void TCVNObjectStack::Push(std::vector<std::unique_ptr<TCVNBaseObject>> values) {
  Grow(FObjects.size() + values.size());
  for (auto& value : values) FObjects.push_back(std::move(value));
}

std::unique_ptr<TCVNBaseObject> TCVNObjectStack::Pop() noexcept {
  if (FObjects.empty()) return nullptr;
  std::unique_ptr<TCVNBaseObject> top = std::move(FObjects.back());
  FObjects.pop_back();
  return top;
}

TCVNBaseObject* TCVNObjectStack::Peek() const noexcept {
  return FObjects.empty() ? nullptr : FObjects.back().get();
}

// ---------- TCVNThreadStack ----------

TCVNThreadStack::TCVNThreadStack() = default;

TCVNThreadStack::~TCVNThreadStack() {
  try {
    Clear();
  } catch (...) {
    // A thread that failed to end has nowhere to report to while the stack goes.
  }
}

void TCVNThreadStack::Push(std::unique_ptr<TCVNThread> value) {
  // The stack owns what it holds: a thread that freed itself on ending would
  // leave the stack with a dangling entry, so the flag is cleared on entry.
  if (value) value->SetFreeOnTerminate(false);
  std::lock_guard<std::mutex> guard(FSection);
  FStack.push_back(std::move(value));
}

std::unique_ptr<TCVNThread> TCVNThreadStack::Pop() {
  std::lock_guard<std::mutex> guard(FSection);
  if (FStack.empty()) return nullptr;
  std::unique_ptr<TCVNThread> top = std::move(FStack.back());
  FStack.pop_back();
  return top;
}

int32_t TCVNThreadStack::Count() const {
  std::lock_guard<std::mutex> guard(FSection);
  return static_cast<int32_t>(FStack.size());
}

void TCVNThreadStack::Clear() {
  std::lock_guard<std::mutex> guard(FSection);
  std::exception_ptr failure;
  while (!FStack.empty()) {  // top first
    std::unique_ptr<TCVNThread> thread = std::move(FStack.back());
    FStack.pop_back();
    if (!thread) continue;
    try {
      thread->Terminate();
      thread->WaitFor();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // thread is freed here, also when waiting failed
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------- TCVNObjectCache ----------

TCVNObjectCache::TCVNObjectCache(int32_t maxCount) : FMaxCount(maxCount) {}

TCVNObjectCache::~TCVNObjectCache() {
  try {
    Clear();
  } catch (...) {
    // An OnRemove that fails while the cache goes away has nowhere to report to.
  }
  // Their users still hold them: left to them rather than freed under them.
  for (std::unique_ptr<TCVNCachedObject>& entry : FDetached) static_cast<void>(entry->FObjectRef.release());
}

void TCVNObjectCache::LinkFirst(TCVNCachedObject* entry) noexcept {
  entry->FPrevObject = nullptr;
  entry->FNextObject = FFirstObject;
  if (FFirstObject != nullptr)
    FFirstObject->FPrevObject = entry;
  else
    FLastObject = entry;
  FFirstObject = entry;
}

void TCVNObjectCache::MoveToFront(TCVNCachedObject* entry) noexcept {
  if (entry == FFirstObject) return;
  // Unlink; the entry has a predecessor because it is not the first.
  entry->FPrevObject->FNextObject = entry->FNextObject;
  if (entry->FNextObject != nullptr)
    entry->FNextObject->FPrevObject = entry->FPrevObject;
  else
    FLastObject = entry->FPrevObject;
  LinkFirst(entry);
}

TCVNCachedObject* TCVNObjectCache::FindUnused() const noexcept {
  for (TCVNCachedObject* entry = FLastObject; entry != nullptr; entry = entry->FPrevObject)
    if (entry->FUseCount == 0) return entry;
  return nullptr;
}

TCVNCachedObject* TCVNObjectCache::NewEntry(uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef) {
  FObjects.push_back(std::make_unique<TCVNCachedObject>(id, std::move(objectRef)));
  TCVNCachedObject* entry = FObjects.back().get();
  LinkFirst(entry);
  return entry;
}

void TCVNObjectCache::ReuseEntry(TCVNCachedObject* entry, uint32_t id,
                                 std::unique_ptr<TCVNBaseObject> objectRef) {
  MoveToFront(entry);
  entry->FID = id;
  std::swap(entry->FObjectRef, objectRef);
  // objectRef now holds the evicted object, freed here without OnRemove.
}

void TCVNObjectCache::DoRemove(std::unique_ptr<TCVNBaseObject>& objectRef) {
  if (FOnRemove) FOnRemove(objectRef);
}

TCVNBaseObject* TCVNObjectCache::Get(uint32_t id, const std::function<bool(const TCVNBaseObject&)>& matches) {
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
    TCVNCachedObject* entry = it->get();
    if (entry->FID == id && entry->FUseCount == 0 && (!matches || matches(*entry->ObjectRef()))) {
      MoveToFront(entry);
      entry->IncUseCount();
      return entry->ObjectRef();
    }
  }
  return nullptr;
}

TCVNBaseObject* TCVNObjectCache::Add(uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef) {
  TCVNCachedObject* entry = nullptr;
  if (Count() >= FMaxCount) entry = FindUnused();
  if (entry != nullptr)
    ReuseEntry(entry, id, std::move(objectRef));
  else
    entry = NewEntry(id, std::move(objectRef));
  entry->IncUseCount();
  return entry->ObjectRef();
}

void TCVNObjectCache::Put(const TCVNBaseObject* objectRef) noexcept {
  if (objectRef == nullptr) return;
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
    if ((*it)->ObjectRef() == objectRef) {
      (*it)->DecUseCount();
      return;
    }
  // An object set apart by Clear goes when its last user is done.
  for (auto it = FDetached.begin(); it != FDetached.end(); ++it)
    if ((*it)->ObjectRef() == objectRef) {
      (*it)->DecUseCount();
      if ((*it)->FUseCount == 0) FDetached.erase(it);
      return;
    }
}

void TCVNObjectCache::Clear() {
  if (FClearing) return;
  FClearing = true;
  // The entries leave the cache first, so that OnRemove sees an empty cache.
  std::vector<std::unique_ptr<TCVNCachedObject>> entries;
  entries.swap(FObjects);
  FFirstObject = nullptr;
  FLastObject = nullptr;
  std::exception_ptr failure;
  while (!entries.empty()) {  // newest first
    std::unique_ptr<TCVNCachedObject> entry = std::move(entries.back());
    entries.pop_back();
    if (entry->FUseCount == 0) {
      entry->FObjectRef.reset();
      continue;
    }
    try {
      DoRemove(entry->FObjectRef);
    } catch (...) {
      // Every other object in use still goes to OnRemove; the first failure follows.
      if (!failure) failure = std::current_exception();
    }
    // What OnRemove did not take waits apart for its user.
    if (entry->FObjectRef) FDetached.push_back(std::move(entry));
  }
  FClearing = false;
  if (failure) std::rethrow_exception(failure);
}

std::vector<const TCVNCachedObject*> TCVNObjectCache::Chain() const {
  std::vector<const TCVNCachedObject*> chain;
  for (const TCVNCachedObject* entry = FFirstObject; entry != nullptr; entry = entry->FNextObject)
    chain.push_back(entry);
  return chain;
}

}  // namespace cvn
