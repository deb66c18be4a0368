#pragma once
// Small containers of the engine: a list of objects, a stack of objects, a
// guarded stack of idle threads kept for reuse, and a most-recently-used cache
// of objects by numeric ID (prepared statements and procedures).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNThread;

// A growable list of object references. An owning list holds its objects
// (they come in as std::unique_ptr and are freed by Delete, Clear and the
// destructor); a borrowing list only refers to objects that live elsewhere.
// Giving an owning list a bare pointer, or a borrowing list a std::unique_ptr,
// raises std::logic_error and leaves the object with the caller.
// Not guarded: its owner serialises access.
class TCVNObjectList : public TCVNBaseObject {
 public:
  explicit TCVNObjectList(bool ownsObjects);
  ~TCVNObjectList() override;
  TCVNObjectList(const TCVNObjectList&) = delete;
  TCVNObjectList& operator=(const TCVNObjectList&) = delete;

  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  int32_t Count() const noexcept { return static_cast<int32_t>(FObjects.size()); }
  int32_t Capacity() const noexcept { return FCapacity; }

  // Entries 0 .. Count - 1; another index raises std::out_of_range.
  TCVNBaseObject* GetObject(int32_t index) const;
  TCVNBaseObject* Objects(int32_t index) const { return GetObject(index); }
  // Borrowing list: replaces the reference at index.
  void SetObject(int32_t index, TCVNBaseObject* value);
  // Owning list: stores value at index and hands back the object it replaces.
  template <class T>
  std::unique_ptr<TCVNBaseObject> SetObject(int32_t index, std::unique_ptr<T>&& value) {
    CheckOwning();
    CheckIndex(index, Count());
    std::unique_ptr<TCVNBaseObject> replaced(FObjects[static_cast<size_t>(index)]);
    FObjects[static_cast<size_t>(index)] = value.release();
    return replaced;
  }

  // Index of the first entry holding exactly this reference, -1 when none.
  int32_t Find(const TCVNBaseObject* value) const noexcept;
  void Add(TCVNBaseObject* value) { Insert(Count(), value); }
  template <class T>
  void Add(std::unique_ptr<T>&& value) {
    Insert(Count(), std::move(value));
  }
  // 0 <= index <= Count; entries from index move up by one.
  void Insert(int32_t index, TCVNBaseObject* value);
  template <class T>
  void Insert(int32_t index, std::unique_ptr<T>&& value) {
    CheckOwning();
    InsertEntry(index, value.get());  // raises before the list takes anything
    value.release();
  }
  // Removes entry index (freeing its object in an owning list).
  void Delete(int32_t index);
  // Find, then Delete; true when found.
  bool Remove(const TCVNBaseObject* value);
  // Frees the objects of an owning list from the last entry to the first;
  // the capacity stays.
  void Clear() noexcept;

 protected:
  // Growth step of the entry array.
  virtual int32_t GetGrowBy() const noexcept { return 256; }

 private:
  void CheckIndex(int32_t index, int32_t limit) const;
  void CheckBorrowing(const TCVNBaseObject* value) const;
  void CheckOwning() const;
  void Grow(int32_t count);
  void InsertEntry(int32_t index, TCVNBaseObject* value);

  bool FOwnsObjects;
  int32_t FCapacity = 0;
  std::vector<TCVNBaseObject*> FObjects;  // owned when FOwnsObjects
};

// A last-in-first-out stack that owns the objects on it.
// Not guarded: its owner serialises access.
class TCVNObjectStack : public TCVNBaseObject {
 public:
  TCVNObjectStack() = default;
  ~TCVNObjectStack() override;  // frees the objects still on it, top first
  TCVNObjectStack(const TCVNObjectStack&) = delete;
  TCVNObjectStack& operator=(const TCVNObjectStack&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(FObjects.size()); }
  void Push(std::unique_ptr<TCVNBaseObject> value);
  // Pushes the objects in order: the last one ends on top.
  void Push(std::vector<std::unique_ptr<TCVNBaseObject>> values);
  // The top object, or nullptr when the stack is empty.
  std::unique_ptr<TCVNBaseObject> Pop() noexcept;
  TCVNBaseObject* Peek() const noexcept;

 protected:
  virtual int32_t GetGrowBy() const noexcept { return 256; }

 private:
  void Grow(size_t count);

  std::vector<std::unique_ptr<TCVNBaseObject>> FObjects;  // the last entry is the top
};

// Idle threads kept for reuse (the server's finished connection threads).
// Every operation runs under the stack's own lock. Clear holds that lock while
// it waits for the threads to end, so a thread being stopped must not push
// itself onto the same stack.
class TCVNThreadStack : public TCVNBaseObject {
 public:
  TCVNThreadStack();
  ~TCVNThreadStack() override;  // Clear; failures of the threads are dropped
  TCVNThreadStack(const TCVNThreadStack&) = delete;
  TCVNThreadStack& operator=(const TCVNThreadStack&) = delete;

  void Push(std::unique_ptr<TCVNThread> value);
  // The thread on top, or nullptr when the stack is empty.
  std::unique_ptr<TCVNThread> Pop();
  int32_t Count() const;
  int32_t GetCount() const { return Count(); }
  // Stops and frees every thread, top first: Terminate, WaitFor, free (also
  // when waiting fails). The first failure is raised again once all are gone.
  void Clear();

 private:
  mutable std::mutex FSection;
  std::vector<std::unique_ptr<TCVNThread>> FStack;  // the last entry is the top
};

class TCVNObjectCache;

// One entry of TCVNObjectCache: the cached object, its ID and how many users
// hold it now.
class TCVNCachedObject : public TCVNBaseObject {
 public:
  TCVNCachedObject(uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef)
      : FID(id), FObjectRef(std::move(objectRef)) {}

  uint32_t ID() const noexcept { return FID; }
  TCVNBaseObject* ObjectRef() const noexcept { return FObjectRef.get(); }
  int32_t UseCount() const noexcept { return FUseCount; }
  void IncUseCount() noexcept { ++FUseCount; }
  void DecUseCount() noexcept {
    if (FUseCount > 0) --FUseCount;
  }

 private:
  friend class TCVNObjectCache;

  uint32_t FID;
  std::unique_ptr<TCVNBaseObject> FObjectRef;
  int32_t FUseCount = 0;
  TCVNCachedObject* FNextObject = nullptr;  // towards the least recently used end
  TCVNCachedObject* FPrevObject = nullptr;  // towards the most recently used end
};

// Called by Clear with each object that is still in use. The receiver that
// takes the object out of objectRef owns it and disposes of it when its user
// is done; an object it leaves there (or leaves by raising) stays apart in the
// cache until its user puts it back.
using TCVNObjectCacheRemovalEvent = std::function<void(std::unique_ptr<TCVNBaseObject>& objectRef)>;

// Objects kept by a numeric ID in most-recently-used order, each handed to one
// user at a time. The cache owns the objects it holds. Beyond MaxCount entries
// an idle entry is reused for a new object; entries in use are never reused,
// so the cache may grow past MaxCount while all of them are busy. The cache
// never frees an object a caller still holds.
// Not guarded: its owner serialises access.
class TCVNObjectCache : public TCVNBaseObject {
 public:
  explicit TCVNObjectCache(int32_t maxCount);
  // Clear. An object still in use that OnRemove did not take is not freed
  // (its user holds it; destroying a cache in use is the owner's fault, which
  // must not turn into freed memory under that user).
  ~TCVNObjectCache() override;
  TCVNObjectCache(const TCVNObjectCache&) = delete;
  TCVNObjectCache& operator=(const TCVNObjectCache&) = delete;

  int32_t MaxCount() const noexcept { return FMaxCount; }
  int32_t Count() const noexcept { return static_cast<int32_t>(FObjects.size()); }
  const TCVNObjectCacheRemovalEvent& OnRemove() const noexcept { return FOnRemove; }
  void SetOnRemove(TCVNObjectCacheRemovalEvent value) { FOnRemove = std::move(value); }

  // An idle object cached under id (the newest such entry, of those matches
  // accepts when given: a statement cache compares the full SQL text of a CRC
  // match), now in use by the caller; nullptr when there is none.
  TCVNBaseObject* Get(uint32_t id, const std::function<bool(const TCVNBaseObject&)>& matches = {});
  // Caches a new object that the caller is using; returns it.
  TCVNBaseObject* Add(uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef);
  // The caller is done with the object; it stays cached, or, when a Clear set
  // it apart, is freed once no user holds it. Objects that are not cached
  // (and nullptr) are ignored.
  void Put(const TCVNBaseObject* objectRef) noexcept;
  // Empties the cache: idle objects are freed, objects still in use are handed
  // to OnRemove, and those it does not take (all of them without OnRemove)
  // are set apart until their users put them back. A call from within
  // OnRemove does nothing.
  void Clear();
  // Objects a Clear set apart that are still in use.
  int32_t DetachedCount() const noexcept { return static_cast<int32_t>(FDetached.size()); }

  // Entries from the most to the least recently used (for diagnosis).
  std::vector<const TCVNCachedObject*> Chain() const;

 private:
  TCVNCachedObject* NewEntry(uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef);
  void LinkFirst(TCVNCachedObject* entry) noexcept;
  void MoveToFront(TCVNCachedObject* entry) noexcept;
  TCVNCachedObject* FindUnused() const noexcept;
  void ReuseEntry(TCVNCachedObject* entry, uint32_t id, std::unique_ptr<TCVNBaseObject> objectRef);
  void DoRemove(std::unique_ptr<TCVNBaseObject>& objectRef);

  std::vector<std::unique_ptr<TCVNCachedObject>> FObjects;   // in order of creation
  std::vector<std::unique_ptr<TCVNCachedObject>> FDetached;  // cleared while in use
  int32_t FMaxCount;
  TCVNCachedObject* FFirstObject = nullptr;  // most recently used
  TCVNCachedObject* FLastObject = nullptr;   // least recently used
  TCVNObjectCacheRemovalEvent FOnRemove;
  bool FClearing = false;
};

}  // namespace cvn
