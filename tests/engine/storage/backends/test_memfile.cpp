#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

TCVNMemoryFile& MemoryFile(TCVNFileStream& stream) {
  return static_cast<TCVNMemoryFile&>(stream.FileObject());
}

TEST(MemoryFile, PagesFollowTheSize) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"memory.dat", {});
  TCVNMemoryFile& file = MemoryFile(*stream);
  std::vector<uint8_t> bytes(20000, 0xAB);
  EXPECT_EQ(stream->Write(bytes.data(), 20000), 20000);
  EXPECT_EQ(file.PageCount(), 2);
  stream->SetSize(100);
  EXPECT_EQ(file.PageCount(), 2);  // capacity never shrinks ...
  EXPECT_EQ(file.TotalBufferSize(), 2 * TCVNMemoryFile::PageSize);
  stream->SetSize(0);
  EXPECT_EQ(file.PageCount(), 0);  // ... except to nothing
}

TEST(MemoryFile, CreateOrOpenOpensAListedFileAndCreatesAnother) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  bool created = false;
  auto stream = manager.CreateOrOpenStream(u"memory.dat", {}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(stream->Write("kept", 4), 4);
  stream.reset();
  stream = manager.CreateOrOpenStream(u"memory.dat", {}, created);
  EXPECT_FALSE(created);
  EXPECT_EQ(stream->Size(), 4);
}

TEST(MemoryFile, ReadsStopAtTheEndAndGapsReadAsZeros) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"memory.dat", {});
  TCVNFile& file = stream->FileObject();
  const std::string text(300, 'x');
  ASSERT_EQ(file.Write(0, 300, text.data()), 300);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(300, 16, buffer), 0);
  EXPECT_EQ(file.Read(5000, 16, buffer), 0);
  EXPECT_EQ(file.Read(-1, 16, buffer), 0);
  EXPECT_EQ(file.Read(290, 16, buffer), 10);
  EXPECT_EQ(file.Write(-1, 4, "abcd"), -1);
  EXPECT_EQ(file.Write(10, 0, "abcd"), 0);

  // Bytes cut off by a smaller size do not come back when the file grows again.
  stream->SetSize(100);
  ASSERT_EQ(file.Write(200, 4, "tail"), 4);
  const TCVNBytes contents = MemoryFile(*stream).Contents();
  ASSERT_EQ(contents.size(), 204u);
  EXPECT_EQ(contents[99], 'x');
  for (size_t i = 100; i < 200; ++i) ASSERT_EQ(contents[i], 0) << i;
  stream->SetSize(1000);
  EXPECT_EQ(MemoryFile(*stream).Contents()[204], 0);
}

// Positions are 64-bit, and a page takes memory only once written into: a
// file may reach past 2 GiB without holding gigabytes.
TEST(MemoryFile, PositionsPast2GiBHoldOnlyThePagesWritten) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"memory.dat", {});
  TCVNMemoryFile& file = MemoryFile(*stream);
  stream->SetPosition(3000000000);
  ASSERT_EQ(stream->Write("tail", 4), 4);
  EXPECT_EQ(stream->Size(), 3000000004);
  EXPECT_EQ(file.AllocatedPageCount(), 1);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  stream->SetPosition(3000000000);
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  stream->SetPosition(std::numeric_limits<int32_t>::max() - 1);
  ASSERT_EQ(stream->Read(buffer, 4), 4);  // across a page never written
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  EXPECT_EQ(file.Write(std::numeric_limits<int64_t>::max() - 2, 4, "over"), -1);

  // Growing the size takes no page either; shrinking and growing again
  // clears what a written page kept.
  stream->SetSize(int64_t{1} << 33);
  EXPECT_EQ(file.AllocatedPageCount(), 1);
  stream->SetSize(3000000001);
  stream->SetSize(3000000004);
  stream->SetPosition(3000000000);
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("t\0\0\0", 4));
}

// Pages are made without clearing them: what a write or a larger size brings
// into the file before the bytes written still reads as zeros, on a fresh
// page and on one that held bytes before.
TEST(MemoryFile, FreshPagesReadAsZeros) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"memory.dat", {});
  TCVNFile& file = stream->FileObject();
  const int32_t page = TCVNMemoryFile::PageSize;
  ASSERT_EQ(file.Write(page + 100, 4, "tail"), 4);
  TCVNBytes contents = MemoryFile(*stream).Contents();
  ASSERT_EQ(contents.size(), static_cast<size_t>(page) + 104);
  for (int32_t i = 0; i < page + 100; ++i) ASSERT_EQ(contents[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(std::string(contents.begin() + page + 100, contents.end()), "tail");
  stream->SetSize(3 * page + 10);
  contents = MemoryFile(*stream).Contents();
  for (int32_t i = page + 104; i < 3 * page + 10; ++i) ASSERT_EQ(contents[static_cast<size_t>(i)], 0) << i;
  // Cut back and grown by a write inside the old bytes' page.
  stream->SetSize(10);
  ASSERT_EQ(file.Write(page + 2, 2, "ab"), 2);
  contents = MemoryFile(*stream).Contents();
  for (int32_t i = 10; i < page + 2; ++i) ASSERT_EQ(contents[static_cast<size_t>(i)], 0) << i;
}

}  // namespace
}  // namespace cvn
