#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/tables/cvncachebudget.h"
#include "tests/engine/storage/support_storage.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn {
namespace {

// The BLOB file (512-byte blocks) and the published-updates file (1,024-byte
// blocks) of one table share a budget; each file's own maximum is far above it.
class CacheBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }

  // A table whose files hold Blobs and Updates blocks on disk, opened again
  // with empty caches under a budget of Limit bytes (under an exclusive lock
  // with Exclusive).
  std::unique_ptr<test::TTestTableManager> MakeTable(int64_t limit, int32_t blobs, int32_t updates,
                                                     bool exclusive = false) {
    auto make = [&] {
      auto table = std::make_unique<test::TTestTableManager>(FFiles, FFolder.Path(), u"Guests", false);
      table->BlobSizes = {512, 65536};
      table->PublishSizes = {1024, 65536};
      return table;
    };
    auto table = make();
    table->Open();
    for (auto [file, count] :
         {std::pair<TCVNTableFileManager*, int32_t>{&table->Blobs(), blobs}, {&table->Updates(), updates}}) {
      for (int32_t i = 0; i < count; ++i) Append(*file);
    }
    table->Write();
    table->Close();
    FBudget = std::make_unique<TCVNTableCacheBudget>(limit);
    table = make();
    table->Budget = FBudget.get();
    table->Exclusive = exclusive;
    table->Open();
    return table;
  }
  static void Append(TCVNTableFileManager& file) {
    TCVNTableFileBuffer* buffer = file.GetBuffer(file.NextNumber(), false, 0, 0, nullptr);
    buffer->SetModified(true);
    file.PutBuffer(buffer);
  }
  static void Touch(TCVNTableFileManager& file, int32_t number) {
    file.PutBuffer(file.GetBuffer(number, false, 0, 0, nullptr));
  }
  // The cached block numbers of File among 1 .. Last.
  static std::vector<int32_t> Cached(const TCVNTableFileManager& file, int32_t last) {
    std::vector<int32_t> numbers;
    for (int32_t n = 1; n <= last; ++n)
      if (file.InCache(n)) numbers.push_back(n);
    return numbers;
  }
  int64_t FileSize(const std::string& name) { return std::filesystem::file_size(FFolder.NativePath(name)); }

  test::TTempFolder FFolder;
  TCVNOSFileManager FFiles;
  std::unique_ptr<TCVNTableCacheBudget> FBudget;
};

using Numbers = std::vector<int32_t>;

TEST_F(CacheBudgetTest, TheLeastRecentlyUsedBlockOfEitherFileGoesWhatEverItsSize) {
  auto table = MakeTable(4096, 8, 4);
  TCVNTableFileManager& blobs = table->Blobs();
  TCVNTableFileManager& updates = table->Updates();
  ASSERT_EQ(blobs.CacheBudget(), FBudget.get());
  ASSERT_EQ(FBudget->Used(), 0);
  for (int32_t n : {1, 2, 3, 4}) Touch(blobs, n);
  Touch(updates, 1);
  Touch(blobs, 5);
  EXPECT_EQ(FBudget->Used(), 3584);
  // 1,024 more bytes: the oldest block, a BLOB block, makes room.
  Touch(updates, 2);
  EXPECT_EQ(Cached(blobs, 8), (Numbers{2, 3, 4, 5}));
  // Block 2 used again: blocks 3 and 4 go for the next update block.
  Touch(blobs, 2);
  Touch(updates, 3);
  EXPECT_EQ(Cached(blobs, 8), (Numbers{2, 5}));
  EXPECT_EQ(Cached(updates, 4), (Numbers{1, 2, 3}));
  // A small block takes the room of the oldest large one.
  Touch(blobs, 6);
  EXPECT_EQ(Cached(blobs, 8), (Numbers{2, 5, 6}));
  EXPECT_EQ(Cached(updates, 4), (Numbers{2, 3}));
  // Counts and statistics stay per file.
  EXPECT_EQ(FBudget->Used(), 3 * 512 + 2 * 1024);
  EXPECT_EQ(blobs.BufferCount(), 3);
  EXPECT_EQ(updates.BufferCount(), 2);
  EXPECT_EQ(blobs.Misses(), 6);
  EXPECT_EQ(blobs.Hits(), 1);
  EXPECT_EQ(updates.Misses(), 3);
  EXPECT_EQ(updates.Hits(), 0);
  table->Close();
  EXPECT_EQ(FBudget->Used(), 0);
}

TEST_F(CacheBudgetTest, HeldAndQueuedBlocksAreNeverTakenAndTheLimitGivesWayInstead) {
  auto table = MakeTable(2048, 4, 4);
  TCVNTableFileManager& blobs = table->Blobs();
  TCVNTableFileManager& updates = table->Updates();
  TCVNTableFileBuffer* held = blobs.GetBuffer(1, false, 0, 0, nullptr);
  TCVNTableFileBuffer* queued = blobs.GetBuffer(2, false, 0, 0, nullptr);
  queued->SetModified(true);
  blobs.PutBuffer(queued);
  Touch(blobs, 3);
  Touch(updates, 1);  // takes block 3, the only block that may go
  EXPECT_EQ(Cached(blobs, 4), (Numbers{1, 2}));
  TCVNTableFileBuffer* heldUpdate = updates.GetBuffer(1, false, 0, 0, nullptr);
  Touch(updates, 2);  // nothing may go: the cache grows past the limit
  EXPECT_EQ(Cached(blobs, 4), (Numbers{1, 2}));
  EXPECT_EQ(Cached(updates, 4), (Numbers{1, 2}));
  EXPECT_EQ(FBudget->Used(), 2 * 512 + 2 * 1024);
  EXPECT_EQ(held->Number(), 1);

  // Written and released, the old blocks go first until the next one fits;
  // an update block is reused in place: not block 1, which was used (held)
  // after it came in and has a second chance, but block 2, which was not.
  table->Write();
  blobs.PutBuffer(held);
  updates.PutBuffer(heldUpdate);
  Touch(updates, 3);
  EXPECT_EQ(Cached(blobs, 4), Numbers{});
  EXPECT_EQ(Cached(updates, 4), (Numbers{1, 3}));
  EXPECT_EQ(FBudget->Used(), 2048);
  EXPECT_EQ(blobs.BufferCount(), 0);
  EXPECT_EQ(updates.BufferCount(), 2);
}

TEST_F(CacheBudgetTest, FilesThatWriteWhenFullGrowPastTheLimitUntilTheTableWrites) {
  auto table = MakeTable(4096, 0, 0, true);
  TCVNTableFileManager& blobs = table->Blobs();
  TCVNTableFileManager& updates = table->Updates();
  ASSERT_EQ(blobs.WriteBehavior(), wbWhenFull);
  // Four update blocks fill the budget; a new BLOB block finds nothing to
  // take, and no file is written on its own: the budget gives way.
  const int64_t headerOnly = updates.FileSize();
  for (int i = 0; i < 4; ++i) Append(updates);
  Append(blobs);
  EXPECT_EQ(updates.FileSize(), headerOnly);
  EXPECT_EQ(FBudget->Used(), 4096 + 512);
  EXPECT_TRUE(updates.WriteWanted());
  EXPECT_TRUE(blobs.WriteWanted());
  // The table writes both files; then the oldest blocks make room again.
  EXPECT_TRUE(table->WriteWhenFull());
  EXPECT_EQ(updates.FileSize(), updates.AvailableHeaderSize() + 4 * 1024);
  EXPECT_EQ(blobs.FileSize(), blobs.AvailableHeaderSize() + 512);
  EXPECT_EQ(updates.WriteBufferCount() + blobs.WriteBufferCount(), 0);
  Append(blobs);
  EXPECT_EQ(Cached(updates, 4), (Numbers{2, 3, 4}));
  // A run of changes of one BLOB block each, the table written when a cache
  // wants it: the budget stays within one block of its limit.
  for (int i = 0; i < 20; ++i) {
    Append(blobs);
    table->WriteWhenFull();
    EXPECT_LE(FBudget->Used(), 4096 + 512);
  }
  const int64_t allWritten = blobs.AvailableHeaderSize() + 22 * 512;
  table->Close();
  EXPECT_EQ(FileSize("Guests.CVNBlb"), allWritten);
}

}  // namespace
}  // namespace cvn
