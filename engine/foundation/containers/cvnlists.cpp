#include "engine/foundation/containers/cvnlists.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/foundation/platform/cvnthread.h"

namespace cvn {

// ---------- TCVNObjectList ----------

TCVNObjectList::TCVNObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TCVNObjectList::~TCVNObjectList() { Clear(); }

void TCVNObjectList::CheckIndex(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index >= Limit)
    throw std::out_of_range("List index (" + std::to_string(Index) + ") out of bounds (" +
                            std::to_string(Count()) + ")");
}

void TCVNObjectList::CheckBorrowing(const TCVNBaseObject* Value) const {
  if (FOwnsObjects && Value != nullptr)
    throw std::logic_error("An object list that owns its objects takes them only with their ownership");
}

void TCVNObjectList::CheckOwning() const {
  if (!FOwnsObjects)
    throw std::logic_error("An object list that does not own its objects cannot take ownership");
}

void TCVNObjectList::Grow(int32_t Count) {
  const int64_t capacity = RoundUpToMultiple(Count, GetGrowBy());
  if (capacity <= FCapacity) return;
  FObjects.reserve(static_cast<size_t>(capacity));
  FCapacity = static_cast<int32_t>(capacity);
}

TCVNBaseObject* TCVNObjectList::GetObject(int32_t Index) const {
  CheckIndex(Index, Count());
  return FObjects[static_cast<size_t>(Index)];
}

void TCVNObjectList::SetObject(int32_t Index, TCVNBaseObject* Value) {
  CheckBorrowing(Value);
  CheckIndex(Index, Count());
  FObjects[static_cast<size_t>(Index)] = Value;
}

int32_t TCVNObjectList::Find(const TCVNBaseObject* Value) const noexcept {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i] == Value) return static_cast<int32_t>(i);
  return -1;
}

void TCVNObjectList::InsertEntry(int32_t Index, TCVNBaseObject* Value) {
  CheckIndex(Index, Count() + 1);
  Grow(Count() + 1);
  FObjects.insert(FObjects.begin() + Index, Value);
}

void TCVNObjectList::Insert(int32_t Index, TCVNBaseObject* Value) {
  CheckBorrowing(Value);
  InsertEntry(Index, Value);
}

void TCVNObjectList::Delete(int32_t Index) {
  CheckIndex(Index, Count());
  TCVNBaseObject* object = FObjects[static_cast<size_t>(Index)];
  FObjects.erase(FObjects.begin() + Index);
  // Freed after the entry is gone, so that a destructor that looks at the list
  // does not find itself.
  if (FOwnsObjects) delete object;
}

bool TCVNObjectList::Remove(const TCVNBaseObject* Value) {
  const int32_t index = Find(Value);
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

void TCVNObjectStack::Grow(size_t Count) {
  if (Count > FObjects.capacity())
    FObjects.reserve(static_cast<size_t>(RoundUpToMultiple(static_cast<int32_t>(Count), GetGrowBy())));
}

void TCVNObjectStack::Push(std::unique_ptr<TCVNBaseObject> Value) {
  Grow(FObjects.size() + 1);
  FObjects.push_back(std::move(Value));
}

void TCVNObjectStack::Push(std::vector<std::unique_ptr<TCVNBaseObject>> Values) {
  Grow(FObjects.size() + Values.size());
  for (auto& value : Values) FObjects.push_back(std::move(value));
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

void TCVNThreadStack::Push(std::unique_ptr<TCVNThread> Value) {
  // The stack owns what it holds: a thread that freed itself on ending would
  // leave the stack with a dangling entry, so the flag is cleared on entry.
  if (Value) Value->SetFreeOnTerminate(false);
  std::lock_guard<std::mutex> guard(FSection);
  FStack.push_back(std::move(Value));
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

TCVNObjectCache::TCVNObjectCache(int32_t AMaxCount) : FMaxCount(AMaxCount) {}

TCVNObjectCache::~TCVNObjectCache() {
  try {
    Clear();
  } catch (...) {
    // An OnRemove that fails while the cache goes away has nowhere to report to.
  }
  // Their users still hold them: left to them rather than freed under them.
  for (std::unique_ptr<TCVNCachedObject>& entry : FDetached) static_cast<void>(entry->FObjectRef.release());
}

void TCVNObjectCache::LinkFirst(TCVNCachedObject* Entry) noexcept {
  Entry->FPrevObject = nullptr;
  Entry->FNextObject = FFirstObject;
  if (FFirstObject != nullptr)
    FFirstObject->FPrevObject = Entry;
  else
    FLastObject = Entry;
  FFirstObject = Entry;
}

void TCVNObjectCache::MoveToFront(TCVNCachedObject* Entry) noexcept {
  if (Entry == FFirstObject) return;
  // Unlink; the entry has a predecessor because it is not the first.
  Entry->FPrevObject->FNextObject = Entry->FNextObject;
  if (Entry->FNextObject != nullptr)
    Entry->FNextObject->FPrevObject = Entry->FPrevObject;
  else
    FLastObject = Entry->FPrevObject;
  LinkFirst(Entry);
}

TCVNCachedObject* TCVNObjectCache::FindUnused() const noexcept {
  for (TCVNCachedObject* entry = FLastObject; entry != nullptr; entry = entry->FPrevObject)
    if (entry->FUseCount == 0) return entry;
  return nullptr;
}

TCVNCachedObject* TCVNObjectCache::NewEntry(uint32_t ID, std::unique_ptr<TCVNBaseObject> AObjectRef) {
  FObjects.push_back(std::make_unique<TCVNCachedObject>(ID, std::move(AObjectRef)));
  TCVNCachedObject* entry = FObjects.back().get();
  LinkFirst(entry);
  return entry;
}

void TCVNObjectCache::ReuseEntry(TCVNCachedObject* Entry, uint32_t ID,
                                 std::unique_ptr<TCVNBaseObject> AObjectRef) {
  MoveToFront(Entry);
  Entry->FID = ID;
  std::swap(Entry->FObjectRef, AObjectRef);
  // AObjectRef now holds the evicted object, freed here without OnRemove.
}

void TCVNObjectCache::DoRemove(std::unique_ptr<TCVNBaseObject>& AObjectRef) {
  if (FOnRemove) FOnRemove(AObjectRef);
}

TCVNBaseObject* TCVNObjectCache::Get(uint32_t ID, const std::function<bool(const TCVNBaseObject&)>& Matches) {
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
    TCVNCachedObject* entry = it->get();
    if (entry->FID == ID && entry->FUseCount == 0 && (!Matches || Matches(*entry->ObjectRef()))) {
      MoveToFront(entry);
      entry->IncUseCount();
      return entry->ObjectRef();
    }
  }
  return nullptr;
}

TCVNBaseObject* TCVNObjectCache::Add(uint32_t ID, std::unique_ptr<TCVNBaseObject> AObjectRef) {
  TCVNCachedObject* entry = nullptr;
  if (Count() >= FMaxCount) entry = FindUnused();
  if (entry != nullptr)
    ReuseEntry(entry, ID, std::move(AObjectRef));
  else
    entry = NewEntry(ID, std::move(AObjectRef));
  entry->IncUseCount();
  return entry->ObjectRef();
}

void TCVNObjectCache::Put(const TCVNBaseObject* AObjectRef) noexcept {
  if (AObjectRef == nullptr) return;
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
    if ((*it)->ObjectRef() == AObjectRef) {
      (*it)->DecUseCount();
      return;
    }
  // An object set apart by Clear goes when its last user is done.
  for (auto it = FDetached.begin(); it != FDetached.end(); ++it)
    if ((*it)->ObjectRef() == AObjectRef) {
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
