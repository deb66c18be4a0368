#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/containers/cvnhandles.h"

namespace cvn {
namespace {

// Logs its ID when freed; may remove itself from a table on the way out, as
// sessions and cursors do.
class TItem : public TCVNHandleObject {
 public:
  TItem(int32_t id, std::vector<int32_t>& log, TCVNHandleObjects* table = nullptr)
      : FId(id), FLog(log), FTable(table) {}
  ~TItem() override {
    if (FTable != nullptr) FRemovedOnFree = FTable->RemoveObject(this, true);
    FLog.push_back(FRemovedOnFree ? -FId : FId);
  }

 private:
  int32_t FId;
  std::vector<int32_t>& FLog;
  TCVNHandleObjects* FTable;
  bool FRemovedOnFree = false;
};

class HandleTest : public ::testing::Test {
 protected:
  // Items the test keeps; each test takes them out of the table before they go.
  std::vector<std::unique_ptr<TItem>> Items(int32_t count) {
    std::vector<std::unique_ptr<TItem>> items;
    for (int32_t i = 0; i < count; ++i) items.push_back(std::make_unique<TItem>(i + 1, freed));
    return items;
  }
  std::vector<int32_t> freed;
};

TEST_F(HandleTest, LowestFreeHandleIsHandedOut) {
  TCVNHandleObjects table(4096, false);
  auto items = Items(5);
  for (int32_t i = 0; i < 3; ++i) {
    table.AddObject(items[i].get(), false);
    EXPECT_EQ(items[i]->Handle(), i + 1);
  }
  EXPECT_EQ(table.NumObjects(), 4);
  ASSERT_TRUE(table.RemoveObject(items[1].get(), false));
  EXPECT_EQ(items[1]->Handle(), 0);
  EXPECT_EQ(table.FindObject(2), nullptr);
  table.AddObject(items[3].get(), false);
  EXPECT_EQ(items[3]->Handle(), 2);  // lowest free, not next after the last
  table.AddObject(items[4].get(), false);
  EXPECT_EQ(items[4]->Handle(), 4);
  EXPECT_EQ(table.FindObject(2), items[3].get());
  EXPECT_TRUE(table.ObjectExists(4));
  for (int32_t i : {0, 2, 3, 4}) EXPECT_TRUE(table.RemoveObject(items[i].get(), false));
}

TEST_F(HandleTest, FullTableRaisesTheCapacityError) {
  for (int32_t size : {16, 33, 4096, 4098}) {
    TCVNHandleObjects table(size, false);
    auto items = Items(size + 1);
    for (int32_t i = 0; i < size; ++i) table.AddObject(items[i].get(), false);
    EXPECT_EQ(items[size - 1]->Handle(), size);
    try {
      table.AddObject(items[size].get(), false);
      FAIL() << "no error for a full table of " << size;
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), CVN_ERROR_MAX_OBJECTS);
      EXPECT_EQ(Utf16ToUtf8(e.ErrorMsg()),
                "The maximum number of handles has been reached (Handle objects "
                "container capacity (" +
                    std::to_string(size) + ") exceeded)");
    }
    EXPECT_EQ(items[size]->Handle(), 0);  // nothing changed
    EXPECT_EQ(table.NumObjects(), size + 1);
    // A freed handle is handed out again.
    table.RemoveObject(items[size / 2].get(), false);
    table.AddObject(items[size].get(), false);
    EXPECT_EQ(items[size]->Handle(), size / 2 + 1);
    for (auto& item : items) table.RemoveObject(item.get(), false);
  }
  EXPECT_THROW(TCVNHandleObjects(15, false), std::invalid_argument);
  EXPECT_THROW(TCVNHandleObjects(-1, true), std::invalid_argument);
}

TEST_F(HandleTest, InvalidHandlesFindNothing) {
  TCVNHandleObjects table(256, false);
  TCVNHandleObject* object = reinterpret_cast<TCVNHandleObject*>(&table);
  int32_t handle = 0;
  EXPECT_FALSE(table.NextObject(handle, object));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(handle, 0);
  for (int32_t bad : {0, -1, 257, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(table.FindObject(bad), nullptr) << bad;
    EXPECT_FALSE(table.ObjectExists(bad)) << bad;
  }
  auto items = Items(3);
  items[0]->SetHandle(7);  // never stored
  EXPECT_FALSE(table.RemoveObject(items[0].get(), true));
  EXPECT_EQ(items[0]->Handle(), 0);
  items[1]->SetHandle(300);  // beyond the table: ignored
  table.SetObject(items[1].get());
  table.ClearObject(items[1].get());
  EXPECT_EQ(table.NumObjects(), 0);
  EXPECT_FALSE(table.RemoveObject(nullptr, false));
  EXPECT_THROW(table.AddObject(nullptr, false), std::invalid_argument);
  table.AddObject(items[2].get(), false);
  EXPECT_THROW(table.AddObject(items[2].get(), false), std::invalid_argument);  // would be freed twice
  EXPECT_EQ(table.NumObjects(), 2);
  table.RemoveObject(items[2].get(), false);
}

TEST_F(HandleTest, SetClearAndWalk) {
  TCVNHandleObjects table(64, false);
  auto items = Items(4);
  for (auto& item : items) table.AddObject(item.get(), false);
  table.ClearObject(items[1].get());  // the object keeps its handle
  EXPECT_EQ(items[1]->Handle(), 2);
  EXPECT_FALSE(table.ObjectExists(2));
  std::vector<int32_t> walked;
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (table.NextObject(handle, object)) {
    EXPECT_EQ(object->Handle(), handle);
    walked.push_back(handle);
  }
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(handle, 4);
  table.SetObject(items[1].get());  // back under its own handle
  EXPECT_EQ(table.FindObject(2), items[1].get());
  items[0]->SetHandle(40);
  table.SetObject(items[0].get());  // a handle of the caller's choosing grows the table
  EXPECT_EQ(table.NumObjects(), 41);
  EXPECT_EQ(table.FindObject(40), items[0].get());
  EXPECT_EQ(table.FindObject(1), items[0].get());  // still there too: SetObject replaces, never frees
  // A walk goes on to the highest handle stored, the table's last too.
  for (const int32_t highest : {40, 64}) {
    items[0]->SetHandle(highest);
    table.SetObject(items[0].get());
    walked.clear();
    for (handle = 0; table.NextObject(handle, object);) walked.push_back(handle);
    EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 3, 4, highest}));
    table.ClearObject(items[0].get());
  }
  table.ClearObject(items[0].get());
  items[0]->SetHandle(1);
  for (auto& item : items) table.RemoveObject(item.get(), false);
  EXPECT_TRUE(freed.empty());
}

TEST_F(HandleTest, FreeObjectsFreesWhatIsLeftInHandleOrder) {
  {
    TCVNHandleObjects table(32, true);
    for (int32_t id = 1; id <= 5; ++id) {
      auto* item = new TItem(id, freed, &table);  // the table frees them
      table.AddObject(item, id % 2 == 1);
    }
    TItem* second = static_cast<TItem*>(table.FindObject(2));
    table.RemoveObject(second, false);
    delete second;  // removes itself again: already out, false
    EXPECT_EQ(freed, std::vector<int32_t>{2});
  }
  // A destructor that removes itself during FreeObjects finds its bit clear.
  EXPECT_EQ(freed, (std::vector<int32_t>{2, 1, 3, 4, 5}));
}

TEST_F(HandleTest, TablesSharingANumberingNeverHandOutOneHandleTwice) {
  TCVNHandleObjects numbering(16, false);
  {
    TCVNHandleObjects first(16, false);
    TCVNHandleObjects second(16, false);
    first.SetNumbering(&numbering);
    second.SetNumbering(&numbering);
    auto items = Items(4);
    first.AddObject(items[0].get(), false);
    second.AddObject(items[1].get(), false);
    first.AddObject(items[2].get(), false);
    EXPECT_EQ(items[0]->Handle(), 1);
    EXPECT_EQ(items[1]->Handle(), 2);
    EXPECT_EQ(items[2]->Handle(), 3);
    // Each table finds only its own; the numbering finds them all.
    EXPECT_EQ(first.FindObject(2), nullptr);
    EXPECT_EQ(second.FindObject(2), items[1].get());
    EXPECT_EQ(numbering.FindObject(3), items[2].get());
    // A handle given back is free in the numbering again.
    ASSERT_TRUE(second.RemoveObject(items[1].get(), false));
    EXPECT_EQ(numbering.FindObject(2), nullptr);
    first.AddObject(items[3].get(), false);
    EXPECT_EQ(items[3]->Handle(), 2);
    second.AddObject(items[1].get(), false);
    EXPECT_EQ(items[1]->Handle(), 4);
    first.ClearObject(items[0].get());
    EXPECT_EQ(numbering.FindObject(1), nullptr);
    first.RemoveObject(items[2].get(), false);
    first.RemoveObject(items[3].get(), false);
    second.RemoveObject(items[1].get(), false);
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    EXPECT_FALSE(numbering.NextObject(handle, object));
  }
  // A table that frees its objects gives their numbers back.
  freed.clear();
  {
    TCVNHandleObjects owner(16, false);
    owner.SetNumbering(&numbering);
    owner.AddObject(new TItem(7, freed), false);
    EXPECT_NE(numbering.FindObject(1), nullptr);
  }
  EXPECT_EQ(numbering.FindObject(1), nullptr);
  EXPECT_EQ(freed, std::vector<int32_t>{7});
}

TEST_F(HandleTest, AFullNumberingRaisesTheCapacityErrorAndStoresNothing) {
  TCVNHandleObjects numbering(16, false);
  TCVNHandleObjects table(16, false);
  table.SetNumbering(&numbering);
  auto items = Items(17);
  for (int32_t i = 0; i < 16; ++i) numbering.AddObject(items[i].get(), false);
  try {
    table.AddObject(items[16].get(), false);
    FAIL() << "no error for a full numbering";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), CVN_ERROR_MAX_OBJECTS);
  }
  EXPECT_EQ(items[16]->Handle(), 0);
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  EXPECT_FALSE(table.NextObject(handle, object));
  for (int32_t i = 0; i < 16; ++i) numbering.RemoveObject(items[i].get(), false);
}

class HandleThreads : public HandleTest {};

TEST_F(HandleThreads, LocksAreExclusiveAndReleasableByAnyThread) {
  TCVNHandleObjects table(64, true);
  auto items = Items(3);
  table.AddObject(items[0].get(), true);              // locked at once
  EXPECT_FALSE(table.LockObject(items[0].get(), 5));  // not re-entrant
  std::thread other([&] { EXPECT_TRUE(table.UnlockObject(items[0].get())); });
  other.join();
  EXPECT_TRUE(table.LockObject(items[0].get(), 0));

  // A waiter without limit gets the lock once another thread releases it.
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = table.LockObject(items[0].get(), 0xFFFFFFFFu); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(got);
  EXPECT_TRUE(table.UnlockObject(items[0].get()));
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(table.UnlockObject(items[0].get()));
  EXPECT_FALSE(table.UnlockObject(items[0].get()));  // not taken
  EXPECT_TRUE(table.LockObject(items[0].get(), 0));

  // Removing without releasing leaves the handle locked: the next object that
  // gets it cannot be locked, and stays in the table.
  ASSERT_TRUE(table.RemoveObject(items[0].get(), false));
  try {
    table.AddObject(items[1].get(), true);
    FAIL() << "no error for a locked handle";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), CVN_ERROR_LOCK_OBJECT);
    EXPECT_EQ(Utf16ToUtf8(e.ErrorMsg()), "Cannot lock the handle object 1 for write access");
  }
  EXPECT_EQ(table.FindObject(1), items[1].get());
  EXPECT_TRUE(table.RemoveObject(items[1].get(), true));  // releases the lock
  table.AddObject(items[1].get(), true);
  EXPECT_EQ(items[1]->Handle(), 1);

  items[2]->SetHandle(9);  // valid but never stored
  EXPECT_FALSE(table.LockObject(items[2].get(), 0));
  EXPECT_FALSE(table.UnlockObject(items[2].get()));
  table.AddObject(items[2].get(), false);
  EXPECT_FALSE(table.UnlockObject(items[2].get()));  // stored but never locked
  items[2]->SetHandle(65);
  EXPECT_FALSE(table.LockObject(items[2].get(), 0));
  items[2]->SetHandle(2);
  for (auto& item : items) table.RemoveObject(item.get(), true);

  TCVNHandleObjects plain(64, false);
  plain.AddObject(items[0].get(), true);  // no lock asked of a table without locks
  EXPECT_FALSE(plain.LockObject(items[0].get(), 0));
  EXPECT_FALSE(plain.UnlockObject(items[0].get()));
  plain.RemoveObject(items[0].get(), true);
}

}  // namespace
}  // namespace cvn
