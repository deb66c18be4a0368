#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/containers/cvnlists.h"
#include "engine/foundation/platform/cvnthread.h"

namespace cvn {
namespace {

// Writes its ID into a shared log when it is freed.
class TLogged : public TCVNBaseObject {
 public:
  TLogged(int32_t id, std::vector<int32_t>& log) : FId(id), FLog(log) {}
  ~TLogged() override { FLog.push_back(FId); }
  int32_t Id() const { return FId; }

 private:
  int32_t FId;
  std::vector<int32_t>& FLog;
};

int32_t IdOf(const TCVNBaseObject* object) { return static_cast<const TLogged*>(object)->Id(); }

class ListTest : public ::testing::Test {
 protected:
  std::unique_ptr<TLogged> Make(int32_t id) { return std::make_unique<TLogged>(id, freed); }
  std::vector<int32_t> freed;
};

// ---------- TCVNObjectList ----------

TEST_F(ListTest, OwningListFreesWhatItDeletes) {
  TCVNObjectList list(true);
  for (int32_t id : {1, 2, 3}) list.Add(Make(id));
  list.Insert(0, Make(0));             // the three move to 1..3
  list.Insert(list.Count(), Make(4));  // appends
  ASSERT_EQ(list.Count(), 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(IdOf(list.Objects(i)), i);

  list.Delete(0);
  EXPECT_EQ(freed, std::vector<int32_t>{0});
  EXPECT_EQ(IdOf(list.GetObject(0)), 1);
  TLogged stranger(99, freed);
  EXPECT_FALSE(list.Remove(&stranger));
  EXPECT_TRUE(list.Remove(list.GetObject(1)));  // id 2
  EXPECT_EQ(freed, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(list.Find(&stranger), -1);

  std::unique_ptr<TCVNBaseObject> replaced = list.SetObject(0, Make(10));
  EXPECT_EQ(IdOf(replaced.get()), 1);  // handed back, not freed
  EXPECT_EQ(freed.size(), 2u);
  replaced.reset();

  list.Clear();  // last entry first
  EXPECT_EQ(freed, (std::vector<int32_t>{0, 2, 1, 4, 3, 10}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 256);  // the capacity stays
}

TEST_F(ListTest, BorrowingListLeavesObjectsAlone) {
  std::vector<std::unique_ptr<TLogged>> objects;
  for (int32_t id = 0; id < 300; ++id) objects.push_back(Make(id));
  {
    TCVNObjectList list(false);
    list.Add(objects[0].get());
    EXPECT_EQ(list.Capacity(), 256);
    for (int32_t id = 1; id < 300; ++id) list.Add(objects[id].get());
    EXPECT_EQ(list.Capacity(), 512);  // grows in steps of 256
    list.Add(nullptr);
    EXPECT_EQ(list.Find(nullptr), 300);
    list.Delete(300);
    EXPECT_EQ(list.Find(objects[299].get()), 299);
    list.SetObject(0, objects[1].get());
    EXPECT_EQ(list.Find(objects[1].get()), 0);  // the first entry that holds it
    EXPECT_TRUE(list.Remove(objects[5].get()));
    list.Clear();
  }
  EXPECT_TRUE(freed.empty());
}

TEST_F(ListTest, BadIndexesAndOwnershipMismatchesAreErrors) {
  TCVNObjectList owning(true), borrowing(false);
  owning.Add(Make(1));
  EXPECT_THROW(owning.GetObject(-1), std::out_of_range);
  EXPECT_THROW(owning.GetObject(1), std::out_of_range);
  EXPECT_THROW(owning.Delete(1), std::out_of_range);
  auto two = Make(2);
  EXPECT_THROW(owning.Insert(2, std::move(two)), std::out_of_range);
  EXPECT_THROW(owning.SetObject(5, std::move(two)), std::out_of_range);
  EXPECT_THROW(borrowing.Insert(-1, nullptr), std::out_of_range);
  // An object that cannot be taken stays with the caller.
  EXPECT_THROW(borrowing.Add(std::move(two)), std::logic_error);
  EXPECT_THROW(borrowing.SetObject(0, std::move(two)), std::logic_error);
  EXPECT_THROW(owning.Add(two.get()), std::logic_error);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(owning.Count(), 1);
  EXPECT_EQ(borrowing.Count(), 0);
  EXPECT_TRUE(freed.empty());
}

// ---------- TCVNObjectStack ----------

TEST_F(ListTest, StackIsLastInFirstOut) {
  {
    TCVNObjectStack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Peek(), nullptr);
    std::vector<std::unique_ptr<TCVNBaseObject>> abc;
    for (int32_t id : {1, 2, 3}) abc.push_back(Make(id));
    stack.Push(std::move(abc));
    EXPECT_EQ(IdOf(stack.Peek()), 3);
    EXPECT_EQ(stack.Count(), 3);
    std::vector<int32_t> popped;
    while (auto top = stack.Pop()) popped.push_back(IdOf(top.get()));
    EXPECT_EQ(popped, (std::vector<int32_t>{3, 2, 1}));
    freed.clear();

    for (int32_t id : {4, 5, 6}) stack.Push(Make(id));
    stack.Push(std::vector<std::unique_ptr<TCVNBaseObject>>{});  // nothing
    EXPECT_EQ(stack.Count(), 3);
  }
  EXPECT_EQ(freed, (std::vector<int32_t>{6, 5, 4}));  // the rest freed from the top down
}

// ---------- TCVNThreadStack ----------

// An idle thread that waits until it is told to end, then logs its ID when it
// is freed.
class TIdleThread : public TCVNThread {
 public:
  TIdleThread(int32_t id, std::vector<int32_t>& log, std::mutex& logLock)
      : FId(id), FLog(log), FLogLock(logLock) {}
  ~TIdleThread() override {
    Terminate();
    WaitFor();
    std::lock_guard<std::mutex> guard(FLogLock);
    FLog.push_back(FId);
  }

 protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  int32_t FId;
  std::vector<int32_t>& FLog;
  std::mutex& FLogLock;
};

class ThreadStackTest : public ::testing::Test {
 protected:
  std::unique_ptr<TCVNThread> Started(int32_t id) {
    auto thread = std::make_unique<TIdleThread>(id, freed, lock);
    thread->Start();
    return thread;
  }
  std::vector<int32_t> freed;
  std::mutex lock;
};

TEST_F(ThreadStackTest, ClearStopsAndFreesEveryThreadTopFirst) {
  TCVNThreadStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  for (int32_t id : {1, 2, 3}) stack.Push(Started(id));
  stack.Push(std::make_unique<TIdleThread>(4, freed, lock));  // never started
  EXPECT_EQ(stack.Count(), 4);
  std::unique_ptr<TCVNThread> top = stack.Pop();
  EXPECT_EQ(stack.GetCount(), 3);
  top.reset();
  EXPECT_EQ(freed, std::vector<int32_t>{4});

  // A thread that would free itself on ending is freed by the stack instead.
  auto self = Started(5);
  self->SetFreeOnTerminate(true);
  stack.Push(std::move(self));
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(freed, (std::vector<int32_t>{4, 5, 3, 2, 1}));
}

TEST_F(ThreadStackTest, ConcurrentPushAndPop) {
  TCVNThreadStack stack;
  std::atomic<int32_t> popped{0};
  std::vector<std::thread> workers;
  for (int32_t w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int32_t k = 0; k < 50; ++k) {
        stack.Push(std::make_unique<TIdleThread>(w * 100 + k, freed, lock));
        if (k % 2 == 0 && stack.Pop() != nullptr) ++popped;
      }
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(stack.Count() + popped, 200);
  stack.Clear();
  EXPECT_EQ(freed.size(), 200u);
}

// ---------- TCVNObjectCache ----------

class CacheTest : public ListTest {
 protected:
  std::vector<int32_t> ChainIds(const TCVNObjectCache& cache) {
    std::vector<int32_t> ids;
    for (const TCVNCachedObject* entry : cache.Chain()) ids.push_back(static_cast<int32_t>(entry->ID()));
    return ids;
  }
};

TEST_F(CacheTest, IdleLeastRecentlyUsedEntryIsReused) {
  TCVNObjectCache cache(2);
  TCVNBaseObject* a = cache.Add(1, Make(1));
  cache.Put(a);
  TCVNBaseObject* b = cache.Add(2, Make(2));
  cache.Put(b);
  TCVNBaseObject* c = cache.Add(3, Make(3));  // reuses A's entry: A is freed
  EXPECT_EQ(freed, std::vector<int32_t>{1});
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Get(1), nullptr);
  EXPECT_EQ(cache.Get(2), b);
  EXPECT_EQ(ChainIds(cache), (std::vector<int32_t>{2, 3}));
  cache.Put(b);
  cache.Put(c);
}

TEST_F(CacheTest, EntriesInUseAreNeverReused) {
  TCVNObjectCache cache(2);
  TCVNBaseObject* a = cache.Add(1, Make(1));
  TCVNBaseObject* b = cache.Add(2, Make(2));
  TCVNBaseObject* c = cache.Add(3, Make(3));  // both busy: a third entry
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(cache.Get(1), nullptr);  // its only entry is in use
  cache.Put(a);
  EXPECT_EQ(cache.Get(1), a);
  cache.Put(a);
  cache.Put(c);
  cache.Put(c);  // never below 0
  cache.Put(nullptr);
  TLogged stranger(9, freed);
  cache.Put(&stranger);
  // Put does not move an entry: 3 and 1 are idle, 1 was used last, so 3 goes.
  EXPECT_EQ(ChainIds(cache), (std::vector<int32_t>{1, 3, 2}));
  TCVNBaseObject* d = cache.Add(4, Make(4));
  EXPECT_EQ(freed, std::vector<int32_t>{3});
  EXPECT_EQ(ChainIds(cache), (std::vector<int32_t>{4, 1, 2}));
  EXPECT_EQ(cache.Get(3), nullptr);
  cache.Put(b);
  cache.Put(d);
}

TEST_F(CacheTest, GetTakesTheNewestIdleEntry) {
  TCVNObjectCache cache(4);
  TCVNBaseObject* first = cache.Add(7, Make(1));
  TCVNBaseObject* second = cache.Add(7, Make(2));
  cache.Put(first);
  cache.Put(second);
  EXPECT_EQ(cache.Get(7), second);
  EXPECT_EQ(cache.Get(7), first);
  EXPECT_EQ(cache.Get(7), nullptr);
  EXPECT_EQ(cache.Get(8), nullptr);
  EXPECT_EQ(ChainIds(cache), (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(cache.Chain().front()->ObjectRef(), first);
  EXPECT_EQ(cache.Chain().front()->UseCount(), 1);
  cache.Put(first);
  cache.Put(second);
}

TEST_F(CacheTest, ClearFreesIdleObjectsAndHandsOnBusyOnes) {
  std::vector<std::unique_ptr<TCVNBaseObject>> removed;
  TCVNObjectCache cache(3);
  cache.SetOnRemove([&](std::unique_ptr<TCVNBaseObject>& object) {
    cache.Clear();  // nested: nothing
    removed.push_back(std::move(object));
  });
  TCVNBaseObject* a = cache.Add(1, Make(1));
  cache.Add(2, Make(2));
  TCVNBaseObject* c = cache.Add(3, Make(3));
  cache.Put(a);
  cache.Put(c);
  cache.Clear();
  EXPECT_EQ(freed, (std::vector<int32_t>{3, 1}));  // newest first
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(IdOf(removed[0].get()), 2);
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_TRUE(cache.Chain().empty());
  EXPECT_EQ(cache.Get(1), nullptr);

  // The cache works on after a Clear; without OnRemove a busy object waits
  // apart, unfreed, until its user puts it back.
  freed.clear();
  cache.SetOnRemove(nullptr);
  TCVNBaseObject* busy = cache.Add(5, Make(5));
  cache.Put(cache.Add(6, Make(6)));
  cache.Clear();
  EXPECT_EQ(freed, (std::vector<int32_t>{6}));
  EXPECT_EQ(cache.DetachedCount(), 1);
  EXPECT_EQ(cache.Get(5), nullptr);
  EXPECT_EQ(IdOf(busy), 5);  // still there for its user
  cache.Put(busy);
  EXPECT_EQ(freed, (std::vector<int32_t>{6, 5}));
  EXPECT_EQ(cache.DetachedCount(), 0);
  // Destroying a cache leaves an object in use to its user.
  TCVNBaseObject* held = nullptr;
  {
    TCVNObjectCache other(1);
    other.Put(other.Add(8, Make(8)));
    held = other.Add(7, Make(7));
  }
  EXPECT_EQ(freed, (std::vector<int32_t>{6, 5, 8}));  // the idle one goes with the cache
  EXPECT_EQ(IdOf(held), 7);
  delete held;
  EXPECT_EQ(freed, (std::vector<int32_t>{6, 5, 8, 7}));
}

// A look-up can also check the object itself: a statement cache compares the
// full SQL text of a CRC match.
TEST_F(CacheTest, GetTakesOnlyWhatTheTestAccepts) {
  TCVNObjectCache cache(4);
  TCVNBaseObject* one = cache.Add(7, Make(1));
  TCVNBaseObject* two = cache.Add(7, Make(2));
  cache.Put(one);
  cache.Put(two);
  auto idIs = [this](int32_t id) { return [this, id](const TCVNBaseObject& o) { return IdOf(&o) == id; }; };
  EXPECT_EQ(cache.Get(7, idIs(1)), one);
  EXPECT_EQ(cache.Get(7, idIs(1)), nullptr);  // in use now
  EXPECT_EQ(cache.Get(7, idIs(3)), nullptr);
  EXPECT_EQ(cache.Get(7), two);
  cache.Put(one);
  cache.Put(two);
}

TEST_F(CacheTest, FailingOnRemoveStillReachesEveryBusyObject) {
  TCVNObjectCache cache(3);
  int32_t calls = 0;
  cache.SetOnRemove([&](std::unique_ptr<TCVNBaseObject>&) {
    ++calls;
    throw std::runtime_error("refused");
  });
  TCVNBaseObject* one = cache.Add(1, Make(1));
  TCVNBaseObject* two = cache.Add(2, Make(2));
  EXPECT_THROW(cache.Clear(), std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cache.Count(), 0);
  // Not taken by the failing receiver: apart, unfreed, until put back.
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(cache.DetachedCount(), 2);
  cache.Put(one);
  cache.Put(two);
  EXPECT_EQ(freed, (std::vector<int32_t>{1, 2}));
  cache.Add(3, Make(3));  // not stuck in clearing
  EXPECT_EQ(cache.Count(), 1);
  cache.SetOnRemove([&](std::unique_ptr<TCVNBaseObject>& object) { object.reset(); });
}

}  // namespace
}  // namespace cvn
