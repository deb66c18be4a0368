#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

class SpillFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }
  bool OnDisk(const std::string& name) { return std::filesystem::exists(FFolder.NativePath(name)); }
  test::TTempFolder FFolder;
  TCVNSpillFileManager FFiles{16};
};

TEST_F(SpillFileTest, SmallFilesStayInMemoryAndLargeOnesMoveToDiskWhole) {
  const std::u16string name = FFolder.Path("result.CVNTbl");
  {
    auto stream = FFiles.CreateStream(name, TCVNFileOptions().Include(foLockable));
    EXPECT_EQ(stream->Write("front office", 12), 12);
    EXPECT_EQ(stream->FileObject().Write(12, 4, "desk"), 4);  // exactly the spill size
    EXPECT_FALSE(OnDisk("result.CVNTbl"));
    EXPECT_TRUE(FFiles.FileExists(name, {}));
    EXPECT_EQ(FFiles.FileSize(name, {}), 16);
  }
  // Closed, the file keeps its bytes in memory.
  {
    auto stream = FFiles.OpenStream(name, {});
    char buffer[20] = {};
    EXPECT_EQ(stream->Read(buffer, 20), 16);
    EXPECT_EQ(std::string(buffer, 16), "front officedesk");
    EXPECT_FALSE(OnDisk("result.CVNTbl"));
    // The write that passes the size takes every byte to disk first.
    EXPECT_EQ(stream->FileObject().Write(20, 3, "bar"), 3);
    EXPECT_TRUE(OnDisk("result.CVNTbl"));
    EXPECT_EQ(stream->FileObject().Read(0, 20, buffer), 20);
    EXPECT_EQ(std::string(buffer, 20), std::string("front officedesk\0\0\0\0", 20));
  }
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("result.CVNTbl")),
            std::string("front officedesk\0\0\0\0bar", 23));
  // Made again, a file on disk is emptied in place; deleting it removes it.
  FFiles.CreateStream(name, {}).reset();
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("result.CVNTbl")), "");
  FFiles.DeleteFile(name);
  EXPECT_FALSE(OnDisk("result.CVNTbl"));
  EXPECT_FALSE(FFiles.FileExists(name, {}));
  EXPECT_EQ(FFiles.NumFiles(), 0);
}

TEST_F(SpillFileTest, BytesAMemoryFileGainsWithoutAWriteAreZero) {
  // Grown again after a cut, or left as a gap by a write past the end, a
  // memory file's bytes read as zeros, never as the bytes it held before.
  const std::u16string name = FFolder.Path("gaps.CVNBlb");
  auto stream = FFiles.CreateStream(name, {});
  EXPECT_EQ(stream->FileObject().Write(0, 16, "abcdefghijklmnop"), 16);
  stream->SetSize(2);
  stream->SetSize(6);
  EXPECT_EQ(stream->FileObject().Write(10, 2, "xy"), 2);
  EXPECT_FALSE(OnDisk("gaps.CVNBlb"));
  char buffer[16] = {};
  EXPECT_EQ(stream->FileObject().Read(0, 16, buffer), 12);
  EXPECT_EQ(std::string(buffer, 12), std::string("ab\0\0\0\0\0\0\0\0xy", 12));
}

TEST_F(SpillFileTest, SizeChangesRenamesAndDeletesOfMemoryFiles) {
  const std::u16string name = FFolder.Path("rows.CVNIdx");
  {
    auto stream = FFiles.CreateStream(name, {});
    stream->SetSize(10);
    EXPECT_EQ(stream->Size(), 10);
    EXPECT_FALSE(OnDisk("rows.CVNIdx"));
  }
  FFiles.RenameFile(name, FFolder.Path("keys.CVNIdx"));
  EXPECT_FALSE(FFiles.FileExists(name, {}));
  EXPECT_TRUE(FFiles.FileExists(FFolder.Path("keys.CVNIdx"), {}));
  {
    auto stream = FFiles.OpenStream(FFolder.Path("keys.CVNIdx"), {});
    stream->SetSize(40);  // past the spill size: on disk
    EXPECT_TRUE(OnDisk("keys.CVNIdx"));
    EXPECT_EQ(stream->Size(), 40);
  }
  FFiles.DeleteFile(FFolder.Path("keys.CVNIdx"));
  EXPECT_FALSE(OnDisk("keys.CVNIdx"));
  // A memory file goes without a trace.
  FFiles.CreateStream(name, {}).reset();
  FFiles.DeleteFile(name);
  EXPECT_FALSE(OnDisk("rows.CVNIdx"));
  EXPECT_EQ(FFiles.NumFiles(), 0);
}

TEST_F(SpillFileTest, AFileThatCannotMoveToDiskKeepsItsBytes) {
  // The folder does not exist: the move fails and the write with it.
  const std::u16string name = FFolder.Path("missing/result.CVNTbl");
  auto stream = FFiles.CreateStream(name, {});
  EXPECT_EQ(stream->Write("0123456789", 10), 10);
  EXPECT_EQ(stream->FileObject().Write(10, 10, "abcdefghij"), -1);
  char buffer[16] = {};
  EXPECT_EQ(stream->FileObject().Read(0, 16, buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST(SpillFileSpares, ADeletedMemoryFilesMemoryServesTheNextFileWhichStartsEmpty) {
  test::TTempFolder folder;
  TCVNSpillFileManager files(4096);
  files.Initialize();
  const std::string secret(3000, 'x');
  {
    auto stream = files.CreateStream(folder.Path("first.CVNTbl"), {});
    EXPECT_EQ(stream->Write(secret.data(), 3000), 3000);
  }
  files.DeleteFile(folder.Path("first.CVNTbl"));
  EXPECT_GE(files.SpareBytes(), 3000);
  // The next file takes that memory and shows none of its old bytes: a size
  // change and the gap before a write read as zeros.
  auto stream = files.CreateStream(folder.Path("second.CVNTbl"), {});
  EXPECT_EQ(files.SpareBytes(), 0);
  EXPECT_EQ(stream->Size(), 0);
  stream->SetSize(1000);
  EXPECT_EQ(stream->FileObject().Write(2000, 2, "ok"), 2);
  std::string bytes(2002, '?');
  EXPECT_EQ(stream->FileObject().Read(0, 2002, bytes.data()), 2002);
  EXPECT_EQ(bytes, std::string(2000, '\0') + "ok");
  // A file that moves to disk hands its memory back as well.
  EXPECT_EQ(stream->FileObject().Write(4000, 200, secret.data()), 200);
  EXPECT_GE(files.SpareBytes(), 2002);
}

TEST(SpillFileSpares, TheManagerKeepsTheLargestBuffersWithinItsLimits) {
  test::TTempFolder folder;
  TCVNSpillFileManager files(4096);
  files.Initialize();
  // Twelve memory files of growing size, all deleted: more than the manager
  // keeps by count and by bytes.
  for (int i = 1; i <= 12; ++i) {
    const std::u16string name = folder.Path("r" + std::to_string(i) + ".CVNTbl");
    files.CreateStream(name, {})->SetSize(i * 300);
  }
  for (int i = 1; i <= 12; ++i) files.DeleteFile(folder.Path("r" + std::to_string(i) + ".CVNTbl"));
  EXPECT_GT(files.SpareBytes(), 0);
  EXPECT_LE(files.SpareBytes(), files.MaxSpareBytes());
  EXPECT_GE(files.TakeSpareBytes().capacity(), 3600u);
  int taken = 1;
  while (files.TakeSpareBytes().capacity() > 0) ++taken;
  EXPECT_LE(taken, static_cast<int>(TCVNSpillFileManager::MaxSpareBuffers));
  EXPECT_EQ(files.SpareBytes(), 0);
}

}  // namespace
}  // namespace cvn
