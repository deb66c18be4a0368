/*
 * Exercises file managers and the streams they hand out, over memory, over the operating system
 * and over a back-end that merely records offsets. A manager looks a file up by name and returns a
 * stream on a shared file object; its use count decides whether later opens, renames and deletes
 * are granted. Reads and writes start at the stream's own 64-bit position and end in the
 * back-end's Physical methods. A manager has to be initialized before its first stream is created,
 * and destroying a stream is what gives the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/files/cvniostats.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

// GoogleTest builds a new fixture object for each test, so a test starts with an empty,
// initialized memory manager and sees no files of another test.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { FMemory.Initialize(); }
  TCVNMemoryFileManager FMemory;
};

TEST_F(FileManagerTest, SharedOpensUseOneFileAndExclusiveOnesAreRefused) {
  auto created = FMemory.CreateStream(u"Guests.CVNTbl", {});
  auto opened = FMemory.OpenStream(u"GUESTS.cvntbl", {});  // names compare without regard to case
  EXPECT_EQ(&created->FileObject(), &opened->FileObject());
  // Two streams on one file object count as two uses, although the names differ in case.
  EXPECT_EQ(created->FileObject().UseCount(), 2);
  EXPECT_EQ(FMemory.NumFiles(), 1);

  int32_t code = 0;
  // The message quotes the name passed to this call, not the "Guests.CVNTbl" the file was created
  // under.
  EXPECT_EQ(test::ErrorOf([&] { FMemory.OpenStream(u"guests.CVNTbl", {foExclusive}); }, &code),
            u"File manager error (Access denied to the file guests.CVNTbl)");
  EXPECT_EQ(code, 600);
  // Creating over a file in use is refused even without the exclusive option, since it would
  // replace content that other streams are using.
  EXPECT_EQ(test::ErrorOf([&] { FMemory.CreateStream(u"guests.CVNTbl", {}); }),
            u"File manager error (Access denied to the file guests.CVNTbl)");
  EXPECT_EQ(created->FileObject().UseCount(), 2);  // refusals change nothing

  // A file opened exclusively refuses every other open.
  auto exclusive = FMemory.CreateStream(u"rooms.CVNTbl", {foExclusive});
  EXPECT_NE(test::ErrorOf([&] { FMemory.OpenStream(u"rooms.CVNTbl", {}); }), u"");
}

TEST_F(FileManagerTest, UnusedFilesStayListedAndAreReusedWithNewOptions) {
  {
    // The stream ends with this block, which leaves the file unused but still listed with its four
    // bytes.
    auto stream = FMemory.CreateStream(u"rates.CVNTbl", {foLockable});
    EXPECT_EQ(stream->Write("rate", 4), 4);
  }
  EXPECT_TRUE(FMemory.FileExists(u"rates.CVNTbl", {}));
  EXPECT_EQ(FMemory.FileSize(u"rates.CVNTbl", {}), 4);
  auto stream = FMemory.OpenStream(u"rates.CVNTbl", {foReadOnly});
  // A count of 1 rather than 2 shows that the stream of the block above gave up its use.
  EXPECT_EQ(stream->FileObject().UseCount(), 1);
  // The options are those of this open; foLockable from the creation is not carried over.
  EXPECT_EQ(stream->Options(), (TCVNFileOptions{foReadOnly}));
  EXPECT_EQ(stream->Size(), 4);
  EXPECT_EQ(test::ErrorOf([&] { FMemory.OpenStream(u"missing.CVNTbl", {}); }),
            u"File manager error (File missing.CVNTbl not found)");
  EXPECT_FALSE(FMemory.FileExists(u"missing.CVNTbl", {}));
}

TEST_F(FileManagerTest, TemporaryFilesGoAtTheirLastClose) {
  // The option is given at creation and not at the second open. The file still goes when the
  // second stream closes, so being temporary belongs to the file, not to the stream that asked for
  // it.
  auto first = FMemory.CreateStream(u"result.tmp", {foTemporary});
  auto second = FMemory.OpenStream(u"result.tmp", {});
  first.reset();
  EXPECT_TRUE(FMemory.FileExists(u"result.tmp", {}));
  second.reset();
  EXPECT_FALSE(FMemory.FileExists(u"result.tmp", {}));
}

TEST_F(FileManagerTest, RenameAndDeleteOnlyUnusedFiles) {
  // The returned stream is destroyed at the end of the statement, so b.dat exists but is unused.
  // The same goes for d.dat; c.dat is kept in use by the variable.
  FMemory.CreateStream(u"b.dat", {});
  auto open = FMemory.CreateStream(u"c.dat", {});
  FMemory.CreateStream(u"d.dat", {});
  // d.dat is unused, yet a plain rename refuses a name that is taken and reports the target.
  // Moving over an existing file is left to ReplaceFile.
  EXPECT_EQ(test::ErrorOf([&] { FMemory.RenameFile(u"b.dat", u"d.dat"); }),
            u"File manager error (Access denied to the file d.dat)");
  EXPECT_EQ(test::ErrorOf([&] { FMemory.RenameFile(u"c.dat", u"e.dat"); }),
            u"File manager error (Access denied to the file c.dat)");
  EXPECT_EQ(test::ErrorOf([&] { FMemory.RenameFile(u"x.dat", u"y.dat"); }),
            u"File manager error (File x.dat not found)");
  // The new name moves the entry from before c.dat to after it, which is what the check of the
  // sorted list below relies on.
  FMemory.RenameFile(u"b.dat", u"z.dat");
  EXPECT_EQ(test::ErrorOf([&] { FMemory.DeleteFile(u"c.dat"); }),
            u"File manager error (Access denied to the file c.dat)");
  FMemory.DeleteFile(u"d.dat");
  EXPECT_EQ(test::ErrorOf([&] { FMemory.DeleteFile(u"d.dat"); }),
            u"File manager error (File d.dat not found)");

  // The list stays sorted: every name is still found after the rename.
  TCVNStringsList names;
  FMemory.GetFileNames(u"*", true, names);
  EXPECT_EQ(names.CommaText(), u"\"c.dat\",\"z.dat\"");
  EXPECT_TRUE(FMemory.FileExists(u"Z.DAT", {}));
}

TEST(FileManager, ReplaceMovesAFileOverAnotherInOneStep) {
  // Declared before the managers, so it is destroyed after them: the folder is still there while
  // the disk manager goes.
  test::TTempFolder folder;
  TCVNMemoryFileManager memory;
  TCVNOSFileManager disk;
  for (TCVNFileManager* files : std::vector<TCVNFileManager*>{&memory, &disk}) {
    files->Initialize();
    const std::u16string live = folder.Path("Guests.CVNBlb");
    const std::u16string fresh = folder.Path("Guests.CVNBlb.Rst");
    // The temporary stream closes at the end of the statement; both files must be unused for the
    // replace to succeed.
    files->CreateStream(live, {foLockable})->Write("old", 3);
    files->CreateStream(fresh, {})->Write("new!", 4);
    {
      // One open stream on the target is enough for a refusal. The block closes it again,
      // otherwise the replace below would fail too.
      auto inUse = files->OpenStream(live, {});
      EXPECT_EQ(test::ErrorOf([&] { files->ReplaceFile(fresh, live); }),
                u"File manager error (Access denied to the file " + live + u")");
    }
    files->ReplaceFile(fresh, live);
    EXPECT_FALSE(files->FileExists(fresh, {}));
    auto stream = files->OpenStream(live, {});
    // Eight zeroed bytes for four of content leave a terminator behind "new!", which the
    // conversion to std::string needs. Asking for 8 and getting 4 also shows that the old
    // three-byte size is gone.
    char content[8] = {};
    EXPECT_EQ(stream->Read(content, 8), 4);
    EXPECT_EQ(std::string(content), "new!");
    // The file has to be closed first, as DeleteFile refuses a file in use.
    stream.reset();
    files->DeleteFile(live);
  }
}

TEST_F(FileManagerTest, FileNamesMatchAMaskWithOrWithoutExtensions) {
  for (const char16_t* name :
       {u"/db/guests.CVNTbl", u"/db/guests.CVNIdx", u"/db/rooms.CVNTbl", u"/other/x.CVNTbl"}) {
    FMemory.CreateStream(name, {});
  }
  TCVNStringsList names;
  // The lower-case mask still matches ".CVNTbl". The extension rules out guests.CVNIdx and the
  // folder rules out x.CVNTbl; passing false strips the extension, and the names come back without
  // their folder.
  FMemory.GetFileNames(u"/db/*.cvntbl", false, names);
  EXPECT_EQ(names.CommaText(), u"\"guests\",\"rooms\"");
}

TEST(IOStatistics, RatiosAreRoundedCurrencies) {
  // Expected values are currencies, integers scaled by 10,000, rounded to two decimals: 1/3
  // becomes 0.33 and so 3300, not 3333. A zero or negative denominator gives 0 instead of a
  // division.
  const struct {
    int64_t numerator, denominator, expected;
  } cases[] = {
      {3, 4, 7500},         // 0.75
      {0, 0, 0},            // no requests
      {1, 3, 3300},         // 0.3333 rounded to 0.33
      {2, 3, 6700},         // 0.6667 rounded to 0.67
      {8193, 2, 40965000},  // 4096.5 bytes a read
      {5, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IOStatisticsRatio(c.numerator, c.denominator), c.expected);
}

TEST_F(FileManagerTest, FilesWithoutACacheReportZeros) {
  FMemory.CreateStream(u"a.CVNTbl", {});
  FMemory.CreateStream(u"b.CVNIdx", {});
  TCVNIOStatistics sum;
  FMemory.GetFileIOStatistics(u"*", sum);
  // The sum over several files carries the mask as its name, while the per-file results below
  // carry the file names in list order.
  EXPECT_EQ(sum.FileName, u"*");
  EXPECT_EQ(sum.Hits + sum.Misses + sum.Reads + sum.Writes + sum.HitRatio + sum.AvgRead + sum.AvgWrite, 0);
  TCVNIOStatisticsArray all;
  FMemory.GetAllFileIOStatistics(all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].FileName, u"a.CVNTbl");
  EXPECT_EQ(all[1].FileName, u"b.CVNIdx");
}

TEST(FileManager, IsUsedOnlyAfterInitialize) {
  TCVNMemoryFileManager manager;
  // Using the manager too early is a programming error, so it raises std::logic_error and not an
  // engine error.
  EXPECT_THROW(manager.CreateStream(u"a", {}), std::logic_error);
}

TEST_F(FileManagerTest, StreamPositionsAreSixtyFourBitAndNeverClamped) {
  auto stream = FMemory.CreateStream(u"s.dat", {});
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  // The arguments are start index and count: bytes 2, 3, 4 and 5 are written and the leading 1 is
  // skipped.
  EXPECT_EQ(stream->Write(bytes, 1, 4), 4);
  EXPECT_EQ(stream->Position(), 4);
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The order of the rows matters, as an orCurrent seek starts where the row before it ended: 2,
  // then 2+1=3, then 4-1=3 from the end, then 3-3=0. The last row adds max-4 to the size 4 and
  // lands exactly on the largest position.
  const struct {
    int64_t offset;
    TCVNStreamOrigin origin;
    int64_t expected;
  } seeks[] = {
      {2, orBeginning, 2},
      {1, orCurrent, 3},
      {-1, orEnd, 3},
      {-3, orCurrent, 0},
      {3000000000, orBeginning, 3000000000},
      {3000000000, orCurrent, 6000000000},
      {max - 4, orEnd, max},
  };
  for (const auto& seek : seeks) EXPECT_EQ(stream->Seek(seek.offset, seek.origin), seek.expected);
  // Position max plus 2 does not fit in 64 bits. The write reports -1 rather than throwing, and
  // the position stays.
  EXPECT_EQ(stream->Write(bytes.data(), 2), -1);  // would end past the largest position
  EXPECT_EQ(stream->Position(), max);

  // A position before the start, or past the largest one, is an error; the
  // position stays.
  stream->SetPosition(3);
  int32_t code = 0;
  // 3-4 gives -1, the position named in the message.
  EXPECT_EQ(test::ErrorOf([&] { stream->Seek(-4, orCurrent); }, &code),
            u"File manager error (Cannot seek to the position -1 of the file s.dat)");
  EXPECT_EQ(code, 600);
  EXPECT_EQ(test::ErrorOf([&] { stream->Seek(-5, orBeginning); }),
            u"File manager error (Cannot seek to the position -5 of the file s.dat)");
  // Size 4 plus max overflows, so there is no position to name and the message differs from the
  // two above.
  EXPECT_EQ(test::ErrorOf([&] { stream->Seek(max, orEnd); }),
            u"File manager error (Cannot seek past the largest position of the file s.dat)");
  EXPECT_EQ(stream->Position(), 3);

  stream->SetPosition(1);
  std::vector<uint8_t> read(4, 0);
  // Reads from file position 1 into the vector from index 1: element 0 keeps its zero, and 3, 4, 5
  // follow.
  EXPECT_EQ(stream->Read(read, 1, 3), 3);
  EXPECT_EQ(read, (std::vector<uint8_t>{0, 3, 4, 5}));
  EXPECT_EQ(stream->Read(read, 0, 4), 0);  // at the end
  // Index 2 plus 3 bytes would end at 5 in a vector of 4, so the call is refused.
  EXPECT_THROW(stream->Read(read, 2, 3), std::out_of_range);

  stream->SetPosition(4);
  // Cutting the file below the stream's position pulls that position back to the new end, from 4
  // to 2.
  stream->SetSize(2);
  EXPECT_EQ(stream->Position(), 2);
  EXPECT_EQ(stream->Size(), 2);
}

// A back-end that stores nothing and records the offsets it is asked for:
// positions far past 2 GiB without gigabytes of memory.
class TOffsetRecordingFile : public TCVNFile {
 public:
  using TCVNFile::TCVNFile;
  // One entry for each physical read or write, in call order.
  std::vector<int64_t> Offsets;

 protected:
  void PhysicalCreate() override {}
  void PhysicalOpen() override {}
  void PhysicalRelease(bool /*forceClose*/) override {}
  bool PhysicalOpened() override { return true; }
  void PhysicalRename(std::u16string_view /*newFileName*/, bool /*replaceExisting*/) override {}
  void PhysicalDelete() override {}
  void PhysicalSync() override {}
  int64_t PhysicalSize() override { return FSize; }
  void PhysicalSetSize(int64_t value) override { FSize = value; }
  // Leaves the buffer untouched and reports just how much a real file could deliver: at most the
  // bytes left before the end, and 0 at or past it. The minimum is taken in 64 bits and cannot
  // exceed count, so the cast loses nothing.
  int32_t PhysicalRead(int64_t offset, int32_t count, void* /*buffer*/) override {
    Offsets.push_back(offset);
    return offset < FSize ? static_cast<int32_t>(std::min<int64_t>(count, FSize - offset)) : 0;
  }
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* /*buffer*/) override {
    Offsets.push_back(offset);
    // Writing past the end grows the file to the end of the write; a write inside it leaves the
    // size alone.
    FSize = std::max(FSize, offset + count);
    return count;
  }

 private:
  int64_t FSize = 0;
};

class TOffsetRecordingManager : public TCVNFileManager {
 public:
  // Shuts down here because the derived part of the manager no longer exists once the base
  // destructor runs.
  ~TOffsetRecordingManager() override { ShutDown(); }

 protected:
  // The manager gets its file objects from this method, which is why the test below may cast
  // FileObject() to TOffsetRecordingFile.
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override {
    return std::make_unique<TOffsetRecordingFile>(*this, fileName, options);
  }
};

TEST(FileStreamPositions, ReadsAndWritesPast2GiBReachTheirOffset) {
  TOffsetRecordingManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"big.CVNTbl", {});
  auto& file = static_cast<TOffsetRecordingFile&>(stream->FileObject());
  EXPECT_EQ(stream->Seek(3000000000, orBeginning), 3000000000);
  EXPECT_EQ(stream->Write("tail", 4), 4);
  EXPECT_EQ(stream->Position(), 3000000004);
  EXPECT_EQ(stream->Size(), 3000000004);
  EXPECT_EQ(stream->Seek(-4, orEnd), 3000000000);
  char buffer[4];
  EXPECT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(stream->Position(), 3000000004);
  // One offset from the write and one from the read. Cut to 32 bits, 3000000000 would show up here
  // as -1294967296.
  EXPECT_EQ(file.Offsets, (std::vector<int64_t>{3000000000, 3000000000}));
}

// The same on a sparse file of the file system: what is written past 2 GiB
// reads back from there, and the bytes at 2^31-1 are the gap's zeros.
TEST(FileStreamPositions, ASparseOperatingSystemFilePast2GiB) {
  test::TTempFolder folder;
  test::TSharedOSFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(folder.Path("big.CVNTbl"), {});
  stream->SetPosition(3000000000);
  ASSERT_EQ(stream->Write("tail", 4), 4);
  EXPECT_EQ(stream->Size(), 3000000004);
  char buffer[4] = {};
  stream->SetPosition(3000000000);
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // A position clamped to 32 bits would have put "tail" here. The buffer still holds "tail" from
  // the last read, so zeros can come only from the file.
  stream->SetPosition(std::numeric_limits<int32_t>::max());
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

// A stream freed after its manager's Reset touches nothing of the freed file
// object, nor of a new one that may sit at its address.
TEST_F(FileManagerTest, AStreamFreedAfterResetChangesNothing) {
  auto late = FMemory.CreateStream(u"late.dat", {});
  // Drops the file object although a stream is still open on it.
  FMemory.Reset();
  EXPECT_EQ(FMemory.NumFiles(), 0);
  auto next = FMemory.CreateStream(u"late.dat", {});
  // Were this release to act on the new file of the same name, its use count would fall below 1.
  late.reset();
  EXPECT_EQ(next->FileObject().UseCount(), 1);
  EXPECT_EQ(FMemory.NumFiles(), 1);
}

}  // namespace
}  // namespace cvn
