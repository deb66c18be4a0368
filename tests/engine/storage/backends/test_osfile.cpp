#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

class OSFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FShared.Initialize();
    FExclusive.Initialize();
  }
  test::TTempFolder FFolder;
  test::TSharedOSFileManager FShared;
  TCVNOSFileManager FExclusive;  // exclusive file access, the back-end's own default
};

TEST_F(OSFileTest, WritesReachTheFileAndClosedFilesAreForgotten) {
  const std::u16string name = FFolder.Path("guests.CVNTbl");
  {
    auto stream = FShared.CreateStream(name, {});
    EXPECT_EQ(stream->Write("front office", 12), 12);
    EXPECT_EQ(stream->FileObject().Write(20, 4, "desk"), 4);
    EXPECT_EQ(stream->Size(), 24);
    stream->Flush();
    EXPECT_EQ(FShared.NumFiles(), 1);
  }
  EXPECT_EQ(FShared.NumFiles(), 0);  // shared with other processes: nothing is kept
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("guests.CVNTbl")),
            std::string("front office\0\0\0\0\0\0\0\0desk", 24));
  EXPECT_TRUE(FShared.FileExists(name, {}));
  EXPECT_EQ(FShared.FileSize(name, {}), 24);
  EXPECT_GT(FShared.FileModification(name, {}), CurrentTimeStamp(false) - 86400000);

  auto stream = FShared.OpenStream(name, {});
  char buffer[8] = {};
  EXPECT_EQ(stream->Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "front");
  EXPECT_EQ(stream->FileObject().Read(22, 8, buffer), 2);  // stops at the end
  stream->SetSize(5);
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("guests.CVNTbl")), "front");
}

TEST_F(OSFileTest, ReadOnlyFilesOpenForReading) {
  test::WriteWholeFile(FFolder.NativePath("archive.CVNTbl"), "old");
  ASSERT_EQ(chmod(FFolder.NativePath("archive.CVNTbl").c_str(), 0444), 0);
  auto stream = FShared.OpenStream(FFolder.Path("archive.CVNTbl"), {});
  EXPECT_TRUE(stream->Options().Contains(foReadOnly));
  EXPECT_EQ(stream->Write("new", 3), -1);
  EXPECT_EQ(stream->Position(), 0);
  char buffer[3];
  EXPECT_EQ(stream->Read(buffer, 3), 3);
}

// Create-or-open makes a missing file and opens one that exists without
// emptying it, also one that another process (another manager) has just made
// and still holds open.
TEST_F(OSFileTest, CreateOrOpenNeverEmptiesAFileThatExists) {
  const std::u16string name = FFolder.Path("event.CVNLog");
  for (TCVNFileManager* manager : std::initializer_list<TCVNFileManager*>{&FShared, &FExclusive}) {
    std::remove(FFolder.NativePath("event.CVNLog").c_str());
    bool created = false;
    {
      auto stream = manager->CreateOrOpenStream(name, {}, created);
      EXPECT_TRUE(created);
      EXPECT_EQ(stream->Size(), 0);
      EXPECT_EQ(stream->Write("first", 5), 5);
      stream->Flush();
      struct stat facts {};
      ASSERT_EQ(stat(FFolder.NativePath("event.CVNLog").c_str(), &facts), 0);
      EXPECT_EQ(facts.st_mode & 0777, 0600U);
      // Another process creating it now opens what is there.
      test::TSharedOSFileManager other;
      other.Initialize();
      auto second = other.CreateOrOpenStream(name, {}, created);
      EXPECT_FALSE(created);
      EXPECT_EQ(second->Size(), 5);
    }
    EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("event.CVNLog")), "first");
    auto again = manager->CreateOrOpenStream(name, {}, created);
    EXPECT_FALSE(created);
    char buffer[5] = {};
    EXPECT_EQ(again->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
  }
  // A file that can only be read is opened for reading.
  test::WriteWholeFile(FFolder.NativePath("archive.CVNLog"), "old");
  ASSERT_EQ(chmod(FFolder.NativePath("archive.CVNLog").c_str(), 0444), 0);
  bool created = true;
  auto stream = FShared.CreateOrOpenStream(FFolder.Path("archive.CVNLog"), {}, created);
  EXPECT_FALSE(created);
  EXPECT_TRUE(stream->Options().Contains(foReadOnly));
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("archive.CVNLog")), "old");
  // A folder that does not exist: the create error.
  EXPECT_EQ(
      test::ErrorOf([&] { FShared.CreateOrOpenStream(FFolder.Path("no/such/folder.dat"), {}, created); }),
      u"File manager error (Cannot create file " + FFolder.Path("no/such/folder.dat") +
          u" (OS Error: No such file or directory))");
}

TEST_F(OSFileTest, FailuresCarryTheSystemText) {
  const std::u16string missing = FFolder.Path("missing.CVNTbl");
  const struct {
    std::function<void()> call;
    std::u16string message;
  } cases[] = {
      {[&] { FShared.OpenStream(missing, {}); },
       u"File manager error (Cannot open file " + missing + u" (OS Error: No such file or directory))"},
      {[&] { FShared.DeleteFile(missing); },
       u"File manager error (Cannot delete the file " + missing + u" (OS Error: No such file or directory))"},
      {[&] { FShared.CreateStream(FFolder.Path("no/such/folder.dat"), {}); },
       u"File manager error (Cannot create file " + FFolder.Path("no/such/folder.dat") +
           u" (OS Error: No such file or directory))"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::ErrorOf(c.call), c.message);
}

TEST_F(OSFileTest, RenameNeverReplacesAnotherFile) {
  test::WriteWholeFile(FFolder.NativePath("a.dat"), "a");
  test::WriteWholeFile(FFolder.NativePath("b.dat"), "b");
  EXPECT_EQ(test::ErrorOf([&] { FShared.RenameFile(FFolder.Path("a.dat"), FFolder.Path("b.dat")); }),
            u"File manager error (Cannot rename the file " + FFolder.Path("a.dat") + u" to " +
                FFolder.Path("b.dat") + u" (OS Error: File exists))");
  FShared.RenameFile(FFolder.Path("a.dat"), FFolder.Path("c.dat"));
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("c.dat")), "a");
  EXPECT_EQ(test::ReadWholeFile(FFolder.NativePath("b.dat")), "b");
  FShared.DeleteFile(FFolder.Path("c.dat"));
  EXPECT_FALSE(FShared.FileExists(FFolder.Path("c.dat"), {}));
}

TEST_F(OSFileTest, PathsAndListings) {
  const std::u16string deep = FFolder.Path("one/two/three/");
  EXPECT_TRUE(FShared.CreatePath(deep));  // the first level exists, two are made
  EXPECT_TRUE(FShared.PathExists(FFolder.Path("one/two/three")));
  EXPECT_TRUE(FShared.CreatePath(deep));
  EXPECT_TRUE(FShared.FileExists(FFolder.Path("one"), {}));  // a folder counts
  EXPECT_EQ(FShared.FileSize(FFolder.Path("one"), {}), 0);
  EXPECT_TRUE(FShared.DeletePath(deep));
  EXPECT_FALSE(FShared.PathExists(FFolder.Path("one/two/three")));
  EXPECT_FALSE(FShared.DeletePath(FFolder.Path("one")));  // not empty

  for (const char* name : {"guests.CVNTbl", "guests.CVNIdx", "rooms.CVNTbl", "rooms.cvntbl"}) {
    test::WriteWholeFile(FFolder.NativePath(name), "");
  }
  TCVNStringsList names;
  FShared.GetFileNames(FFolder.Path("*.CVNTbl"), false, names);
  std::vector<std::u16string> found;
  names.AssignTo(found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::u16string>{u"guests", u"rooms"}));  // names compare as the disk does
}

// Under exclusive file access a lockable file keeps its handle while unused,
// and the handle shuts out every other open.
TEST_F(OSFileTest, LockableFilesKeepTheirHandleUnderExclusiveAccess) {
  const std::u16string name = FFolder.Path("db.CVNTbl");
  {
    auto stream = FExclusive.CreateStream(name, {foLockable});
    EXPECT_EQ(stream->Write("content", 7), 7);
  }
  ASSERT_EQ(FExclusive.NumFiles(), 1);
  EXPECT_NE(test::ErrorOf([&] { FShared.OpenStream(name, {}); }), u"");

  // Creating it again empties the file the kept handle holds.
  {
    auto stream = FExclusive.CreateStream(name, {foLockable});
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_EQ(stream->Write("new", 3), 3);
  }
  auto stream = FExclusive.OpenStream(name, {foLockable});
  EXPECT_EQ(stream->Size(), 3);
  // Byte-range locks stay in the process.
  EXPECT_TRUE(stream->LockRegion(0, 10));
  EXPECT_FALSE(stream->LockRegion(5, 1));
}

// A flush hands what was written to the system, buffered or not; it waits for
// the disk only under the flush-to-disk setting. FlushToDisk always waits.
template <typename TFile>
void CheckFlushes(bool flushDisk) {
  SCOPED_TRACE(testing::Message() << (std::is_same_v<TFile, TCVNBufferedOSFile> ? "buffered" : "plain")
                                  << (flushDisk ? ", flush to disk" : ""));
  test::TTempFolder folder;
  test::TSyncCountingOSFileManager<TFile> files;
  files.FlushDisk = flushDisk;
  files.Initialize();
  auto stream = files.CreateStream(folder.Path("guests.CVNTbl"), {foLockable});
  EXPECT_EQ(stream->Write("checked in", 10), 10);
  stream->Flush();
  EXPECT_EQ(test::ReadWholeFile(folder.NativePath("guests.CVNTbl")), "checked in");
  EXPECT_EQ(files.Syncs(u"guests.CVNTbl"), flushDisk ? 1 : 0);
  stream->FlushToDisk();
  EXPECT_EQ(files.Syncs(u"guests.CVNTbl"), flushDisk ? 2 : 1);
}

TEST(OSFileSync, FlushesWaitForTheDiskOnlyUnderTheSetting) {
  for (bool flushDisk : {false, true}) {
    CheckFlushes<TCVNOSFile>(flushDisk);
    CheckFlushes<TCVNBufferedOSFile>(flushDisk);
  }
}

// A wait for the bytes alone leaves the new file's folder entry to the next
// full wait of a file in that folder.
TEST(OSFileSync, AWaitForTheBytesAloneLeavesTheFolderToTheNextFullWait) {
  test::TTempFolder folder;
  test::TSyncCountingOSFileManager<TCVNOSFile> files;
  files.Initialize();
  auto staged = files.CreateStream(folder.Path("guests.CVNTbl.Rst"), {foLockable});
  EXPECT_EQ(staged->Write("restored", 8), 8);
  staged->FlushDataToDisk();
  EXPECT_EQ(files.DataSyncs(u"guests.CVNTbl.Rst"), 1);
  EXPECT_EQ(files.Syncs(u""), 0);
  EXPECT_EQ(files.FolderSyncs(u""), 0);
  auto other = files.CreateStream(folder.Path("rooms.CVNTbl"), {foLockable});
  other->FlushToDisk();
  EXPECT_EQ(files.Syncs(u"rooms.CVNTbl"), 1);
  EXPECT_EQ(files.FolderSyncs(u""), 1);
}

}  // namespace
}  // namespace cvn
