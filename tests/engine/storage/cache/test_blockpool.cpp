// The kept memory of cache blocks: a piece given back is handed out again
// for the next of its size, the kept bytes stay within the bound, and a table
// whose blocks come from memory another table used writes the same bytes as
// one made from fresh memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "tests/engine/storage/support_storage.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn {
namespace {

TEST(BlockMemoryPool, APieceGivenBackServesTheNextOfItsSizeWithinTheBound) {
  TCVNBlockMemoryPool::Trim();
  ASSERT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
  void* first = TCVNBlockMemoryPool::Allocate(100);
  TCVNBlockMemoryPool::Release(first, 100);
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 112u);  // in steps of 16 bytes
  // Any size of the same step takes it; another step does not.
  void* other = TCVNBlockMemoryPool::Allocate(200);
  void* again = TCVNBlockMemoryPool::Allocate(97);
  EXPECT_EQ(again, first);
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
  std::memset(again, 0xAB, 97);
  TCVNBlockMemoryPool::Release(again, 97);
  TCVNBlockMemoryPool::Release(other, 200);

  // Pieces above the largest kept size go back to the allocator at once.
  const size_t kept = TCVNBlockMemoryPool::PooledBytes();
  void* large = TCVNBlockMemoryPool::Allocate(TCVNBlockMemoryPool::MaxPooledSize + 1);
  TCVNBlockMemoryPool::Release(large, TCVNBlockMemoryPool::MaxPooledSize + 1);
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), kept);

  // More pieces given back than the bound holds: the rest is freed.
  constexpr size_t kSize = 4096;
  const size_t count = TCVNBlockMemoryPool::MaxPooledBytes / kSize + 10;
  std::vector<void*> pieces;
  for (size_t i = 0; i < count; ++i) pieces.push_back(TCVNBlockMemoryPool::Allocate(kSize));
  for (void* piece : pieces) TCVNBlockMemoryPool::Release(piece, kSize);
  EXPECT_LE(TCVNBlockMemoryPool::PooledBytes(), TCVNBlockMemoryPool::MaxPooledBytes);
  EXPECT_GT(TCVNBlockMemoryPool::PooledBytes(), TCVNBlockMemoryPool::MaxPooledBytes - kSize - 1);
  TCVNBlockMemoryPool::Trim();
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
}

TEST(BlockMemoryPool, BlocksMadeFromKeptMemoryStartAsFreshOnes) {
  test::TTempFolder folder;
  TCVNOSFileManager files;
  files.Initialize();
  // Values of short last blocks, written by a table whose blocks all come
  // from fresh memory, then again by one whose blocks come from the memory
  // of a closed table whose blocks were full of other bytes.
  auto write = [&](const std::u16string& name) {
    auto table = std::make_unique<test::TTestTableManager>(files, folder.Path(), name, true);
    table->Open();
    for (uint8_t i = 0; i < 3; ++i) {
      test::TValue value(300 + 50 * i, static_cast<uint8_t>(i + 1));
      int32_t block = 0;
      table->Blobs().WriteStream(1, block, value);
    }
    table->Write();
  };
  TCVNBlockMemoryPool::Trim();
  write(u"Fresh");
  TCVNBlockMemoryPool::Trim();
  {
    auto dirty = std::make_unique<test::TTestTableManager>(files, folder.Path(), u"Dirty", true);
    dirty->Open();
    for (int32_t i = 0; i < 20; ++i) {
      test::TValue value(2000, 0xEE);
      int32_t block = 0;
      dirty->Blobs().WriteStream(1, block, value);
    }
    dirty->Write();
  }
  ASSERT_GT(TCVNBlockMemoryPool::PooledBytes(), 0u);
  write(u"Reused");
  // The blocks after the header area (the headers differ in their times).
  const std::string made = test::ReadWholeFile(folder.NativePath("Fresh.CVNBlb"));
  const std::string reused = test::ReadWholeFile(folder.NativePath("Reused.CVNBlb"));
  ASSERT_EQ(made.size(), 4096u + 3 * 512);
  EXPECT_EQ(reused.substr(4096), made.substr(4096));
  TCVNBlockMemoryPool::Trim();
}

// Pieces are cut from chunks a thread holds while it cuts: pieces that
// outlive their thread stay usable, can be given back on another thread, and
// once all are back their chunk goes (under the leak check, a chunk kept
// after that is reported).
TEST(BlockMemoryPoolThreads, PiecesOutliveTheThreadThatCutThemAndGoBackElsewhere) {
  TCVNBlockMemoryPool::Trim();
  constexpr size_t kSize = 200;
  // Several chunks' worth, so that the cutter moves on to new chunks while
  // it holds earlier ones (those later chunks are advised for large pages,
  // and counted until the last of them goes, after the thread).
  const size_t count = (size_t{9} << 20) / kSize;
  std::vector<void*> pieces(count);
  std::thread cutter([&] {
    for (size_t i = 0; i < count; ++i) {
      pieces[i] = TCVNBlockMemoryPool::Allocate(kSize);
      std::memset(pieces[i], static_cast<int>(i % 251), kSize);
    }
    // Some go back on the cutting thread (kept in its lists, given back to
    // their chunk when the thread ends).
    for (size_t i = 0; i < count; i += 3) {
      TCVNBlockMemoryPool::Release(pieces[i], kSize);
      pieces[i] = nullptr;
    }
  });
  cutter.join();
  std::vector<size_t> wrong;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i] == nullptr) continue;
    const auto* bytes = static_cast<const uint8_t*>(pieces[i]);
    if (bytes[0] != i % 251 || bytes[kSize - 1] != i % 251) wrong.push_back(i);
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " pieces changed, the first " << wrong.front();
  // Distinct pieces do not overlap.
  std::vector<void*> live;
  for (void* piece : pieces)
    if (piece != nullptr) live.push_back(piece);
  std::sort(live.begin(), live.end());
  for (size_t i = 1; i < live.size(); ++i)
    ASSERT_GE(static_cast<char*>(live[i]) - static_cast<char*>(live[i - 1]),
              static_cast<std::ptrdiff_t>(kSize));
  for (void* piece : live) TCVNBlockMemoryPool::Release(piece, kSize);
  TCVNBlockMemoryPool::Trim();
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
}

// A thread that ends gives its memory back; the next thread's pieces come
// from that memory as it was left (no fresh pages to fault in), while a trim
// lets it go.
TEST(BlockMemoryPoolThreads, MemoryAThreadGaveBackWholeServesTheNextThread) {
  TCVNBlockMemoryPool::Trim();
  constexpr size_t kSize = 200;
  constexpr uint8_t kMark = 0x5A;
  // The first piece a new thread cuts, and whether its last bytes hold the
  // mark (a kept piece's first bytes link it to the next one kept).
  auto firstPiece = [&](bool mark) {
    void* first = nullptr;
    bool marked = false;
    std::thread thread([&] {
      std::vector<void*> pieces;
      for (int i = 0; i < 100; ++i) pieces.push_back(TCVNBlockMemoryPool::Allocate(kSize));
      first = pieces.front();
      const auto* bytes = static_cast<const uint8_t*>(first);
      marked = bytes[kSize - 2] == kMark && bytes[kSize - 1] == kMark;
      if (mark)
        for (void* piece : pieces) std::memset(piece, kMark, kSize);
      for (void* piece : pieces) TCVNBlockMemoryPool::Release(piece, kSize);
    });
    thread.join();
    return std::make_pair(first, marked);
  };
  const void* made = firstPiece(true).first;
  const auto [again, reused] = firstPiece(false);
  EXPECT_EQ(again, made);
  EXPECT_TRUE(reused);
  TCVNBlockMemoryPool::Trim();
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
}

}  // namespace
}  // namespace cvn
