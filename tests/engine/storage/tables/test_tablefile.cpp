#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& text) { return Bytes(text.begin(), text.end()); }

using test::Contents;
using test::Pattern;
using test::TValue;

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }

  std::unique_ptr<test::TTestTableManager> MakeTable(bool withJournal = true) {
    return std::make_unique<test::TTestTableManager>(FFiles, FFolder.Path(), u"Guests", withJournal);
  }
  Bytes FileBytes(const std::string& name) {
    return FromString(test::ReadWholeFile(FFolder.NativePath(name)));
  }
  void PatchFile(const std::string& name, size_t offset, const Bytes& patch) {
    std::string content = test::ReadWholeFile(FFolder.NativePath(name));
    if (content.size() < offset + patch.size()) content.resize(offset + patch.size());
    std::memcpy(content.data() + offset, patch.data(), patch.size());
    test::WriteWholeFile(FFolder.NativePath(name), content);
  }
  // Writes one value per size as new chains and writes the table.
  std::vector<int32_t> WriteValues(test::TTestTableManager& table, const std::vector<int32_t>& sizes) {
    std::vector<int32_t> blocks;
    for (size_t i = 0; i < sizes.size(); ++i) {
      TValue value(sizes[i], static_cast<uint8_t>(i));
      int32_t block = 0;
      table.Blobs().WriteStream(1, block, value);
      blocks.push_back(block);
    }
    table.Write();
    return blocks;
  }

  test::TTempFolder FFolder;
  TCVNOSFileManager FFiles;
};

// The signature digest (MD5 of "pqx_hallmarks" in UTF-16LE) and the common
// header fields of a plain, new file of a Unicode table with checksum 1A2B3C4D.
Bytes CommonHeader(int32_t updateCounter, int32_t nextNumber) {
  Bytes header = {0x4D, 0x3C, 0x2B, 0x1A, 0xb3, 0xae, 0x43, 0x95, 0x9b, 0xd1, 0x1f, 0x42, 0x3d, 0x71, 0x0a,
                  0x4d, 0x9a, 0x8a, 0xcf, 0xc6, 0x01, 0x00, 0x00, 0x00, 0x00,
                  // no password digest in a plain file
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t field : {updateCounter, 0, nextNumber})
    for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<uint8_t>(field >> shift));
  header.push_back(0);  // not writing
  return header;
}

TEST_F(TableFileTest, NewFilesHoldOnlyTheirGoldenHeaders) {
  auto table = MakeTable();
  table->Open();
  Bytes blob = CommonHeader(1, 1);
  blob.insert(blob.end(), 2, 0);
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), blob);
  EXPECT_EQ(table->Blobs().NextNumber(), 1);
  EXPECT_EQ(table->Blobs().FreeListHead(), 0);
  ASSERT_EQ(table->WarningEvents.size(), 2u);
  EXPECT_EQ(table->WarningEvents[0], u"123: The table file " + FFolder.Path("Guests.CVNBlb") +
                                         u" was not present on disk and was automatically created");

  table->Updates().SetLastTimeStamp(0x0123456789AB);
  table->Write();
  Bytes log = CommonHeader(2, 1);
  for (uint8_t byte : {0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0x00}) log.push_back(byte);
  EXPECT_EQ(FileBytes("Guests.CVNPbl"), log);
}

TEST_F(TableFileTest, TheFirstBlockLandsAtTheEndOfTheHeaderArea) {
  auto table = MakeTable();
  table->Open();
  TCVNMemoryStream value(-1);
  value.Write("abc", 3);
  int32_t block = 0;
  table->Blobs().WriteStream(0x11223344, block, value);
  table->Write();
  EXPECT_EQ(block, 1);
  const Bytes file = FileBytes("Guests.CVNBlb");
  ASSERT_EQ(file.size(), 4096u + 512u);
  const Bytes firstBlock = {0, 0, 0, 0, 1, 0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(Bytes(file.begin() + 4096, file.begin() + 4096 + 20), firstBlock);
  EXPECT_EQ(Bytes(file.begin() + 56, file.begin() + 4096), Bytes(4040, 0));  // the reserved area
}

TEST_F(TableFileTest, FreedBlocksAreTakenBackLastFreedFirst) {
  auto table = MakeTable();
  table->Open();
  TCVNBlobManager& blobs = table->Blobs();
  for (int i = 0; i < 10; ++i) blobs.PutBlock(blobs.GetNextFreeBlock());
  for (int32_t number : {5, 9}) {
    TCVNChainBlock* block = blobs.GetBlock(number, false, 0);
    blobs.SetNextFreeBlock(*block);
    blobs.PutBlock(block);
  }
  table->Write();
  EXPECT_EQ(blobs.FreeListHead(), 9);
  auto nextOf = [&](int32_t number) {
    TCVNChainBlock* block = blobs.GetBlock(number, false, 0);
    const int32_t next = block->NextNumber();
    blobs.PutBlock(block);
    return next;
  };
  EXPECT_EQ(nextOf(9), 5);
  EXPECT_EQ(nextOf(5), 0);
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TCVNChainBlock* block = blobs.GetNextFreeBlock();
    taken.push_back(block->Number());
    blobs.PutBlock(block);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{9, 5, 11}));
  EXPECT_EQ(blobs.FreeListHead(), 0);
}

TEST_F(TableFileTest, EncryptedFilesRoundTripAndRefuseAnotherPassword) {
  TValue secret(1500, 3);
  int32_t block = 0;
  {
    auto table = MakeTable();
    table->Encrypted = true;
    table->Open();
    table->Blobs().WriteStream(1, block, secret);
    table->Write();
    table->Close();
  }
  const std::string raw = test::ReadWholeFile(FFolder.NativePath("Guests.CVNBlb"));
  const std::string digest("\x22\xee\xd9\x3f\xba\x00\x4c\xca\x45\xe2\x74\x40\x7b\xf3\xed\x65", 16);
  EXPECT_EQ(raw.find(digest), std::string::npos);
  EXPECT_EQ(raw.find(std::string(reinterpret_cast<const char*>(secret.Memory()) + 100, 32)),
            std::string::npos);
  {
    auto table = MakeTable();
    table->Encrypted = true;
    table->Open();
    TCVNMemoryStream read(-1);
    table->Blobs().ReadStream(1, block, read);
    EXPECT_EQ(Contents(read), Contents(secret));
    table->Close();
  }
  struct TCase {
    const char* What;
    bool Encrypted;
    std::u16string Password;
    std::u16string Reason;
  };
  const std::vector<TCase> cases = {
      {"another password", true, u"other",
       u"The encryption password does not match the default or current engine encryption password, which may "
       u"be "
       u"caused by the character set not matching the character set in use by the engine"},
      {"read as plain", false, u"quintmarble",
       u"The character set does not match the character set in use by the engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto table = MakeTable();
    table->Encrypted = c.Encrypted;
    table->Engine.Password.SetAsString(c.Password);
    int32_t code = 0;
    const std::u16string message = test::ErrorOf([&] { table->Open(); }, &code);
    EXPECT_EQ(code, CVN_ERROR_METADATA);
    EXPECT_NE(message.find(c.Reason), std::u16string::npos) << Utf16ToUtf8(message);
  }
}

TEST_F(TableFileTest, HeadersThatDoNotMatchTheEngineOrCatalogAreRefused) {
  {
    auto table = MakeTable();
    table->Open();
    table->Close();
  }
  struct TCase {
    std::function<void(test::TTestTableManager&)> Change;
    std::u16string Reason;
  };
  const std::vector<TCase> cases = {
      {[](test::TTestTableManager& t) { t.CheckSum = 7; },
       u"The internal structure does not match the structure in the catalog"},
      {[](test::TTestTableManager& t) { t.Engine.Signature.SetAsString(u"other"); },
       u"The signature does not match the default or current engine signature"},
      {[](test::TTestTableManager& t) { t.Engine.CharacterSet = 0; },
       u"The character set does not match the character set in use by the engine"},
      {[](test::TTestTableManager& t) { t.Encrypted = true; },
       u"The encryption status does not match the encryption status in the configuration or catalog"},
  };
  for (const auto& c : cases) {
    auto table = MakeTable();
    c.Change(*table);
    int32_t code = 0;
    const std::u16string message = test::ErrorOf([&] { table->Open(); }, &code);
    EXPECT_EQ(code, CVN_ERROR_METADATA);
    EXPECT_EQ(message, u"There is an error in the metadata for the table Guests (" + c.Reason + u")");
  }
}

TEST_F(TableFileTest, AnInterruptedWriteIsRefusedUntilRepaired) {
  {
    auto table = MakeTable(false);
    table->Open();
    WriteValues(*table, {700});
    table->Close();
  }
  PatchFile("Guests.CVNBlb", 53, {1});
  auto table = MakeTable(false);
  int32_t code = 0;
  EXPECT_EQ(
      test::ErrorOf([&] { table->Open(); }, &code),
      u"There is an error in the metadata for the table Guests (A write operation did not complete and a "
      u"repair is required)");
  EXPECT_EQ(code, CVN_ERROR_METADATA);

  table->Repairing = true;
  table->Open();
  bool found = false;
  EXPECT_TRUE(table->Verify(found, true));
  EXPECT_TRUE(found);
  ASSERT_EQ(table->LogLines.size(), 1u);
  EXPECT_EQ(table->LogLines[0], u"Verification error for the Guests table file " +
                                    FFolder.Path("Guests.CVNBlb") + u" (Write interrupted) - Fixed");
  table->Close();
  table->Repairing = false;
  table->Open();  // clean again
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, 1, read);
  EXPECT_EQ(read.Size(), 700);
}

TEST_F(TableFileTest, VerifyFindsAndRepairsBadBlockCounts) {
  {
    auto table = MakeTable();
    table->Open();
    WriteValues(*table, {100, 100});
    table->Close();
  }
  PatchFile("Guests.CVNBlb", 4096 + 2 * 512, {0xEE, 0xEE, 0xEE});  // a torn tail
  PatchFile("Guests.CVNBlb", 45, {2, 0, 0, 0});                    // the free list points at block 2
  auto table = MakeTable();
  table->Repairing = true;
  table->Open();
  bool found = false;
  EXPECT_TRUE(table->Verify(found, false));
  EXPECT_TRUE(found);
  const std::u16string file = FFolder.Path("Guests.CVNBlb");
  EXPECT_EQ(table->LogLines, (std::vector<std::u16string>{
                                 u"Verification error for the Guests table file " + file +
                                     u" (Invalid BLOB block boundary detected) - Not Fixed",
                             }));
  table->LogLines.clear();
  EXPECT_TRUE(table->Verify(found, true));
  EXPECT_EQ(table->LogLines.size(), 1u);
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), 4096u + 2 * 512);
  table->LogLines.clear();
  EXPECT_TRUE(table->Verify(found, false));
  EXPECT_FALSE(found);
  EXPECT_TRUE(table->LogLines.empty());
}

TEST_F(TableFileTest, BadBlockNumbersInAHeaderAreACorruptFile) {
  struct TCase {
    size_t Offset;
    Bytes Patch;
    std::u16string Text;
  };
  const std::vector<TCase> cases = {
      {49, {0, 0, 0, 0}, u"Invalid total BLOB block count (-1)"},
      {45, {5, 0, 0, 0}, u"Invalid free BLOB block list pointer (5)"},
      {45, {0xFF, 0xFF, 0xFF, 0xFF}, u"Invalid free BLOB block list pointer (-1)"},
  };
  for (const auto& c : cases) {
    {
      auto table = MakeTable();
      table->Open();
      WriteValues(*table, {20});
      table->Close();
    }
    PatchFile("Guests.CVNBlb", c.Offset, c.Patch);
    auto table = MakeTable();
    int32_t code = 0;
    EXPECT_EQ(test::ErrorOf([&] { table->Open(); }, &code), u"The table Guests is corrupt (" + c.Text + u")");
    EXPECT_EQ(code, CVN_ERROR_CORRUPT);
    table->Drop();
  }
}

TEST_F(TableFileTest, BackupWritesChunksAndRestoreRebuildsTheSameBytes) {
  // 999 blocks of 96 bytes behind the 4096-byte header area: 100,000 bytes.
  auto table = MakeTable();
  table->BlobSizes.BlockSize = 96;
  table->Published = false;
  table->Open();
  WriteValues(*table, {79 + 998 * 87});
  const Bytes original = FileBytes("Guests.CVNBlb");
  ASSERT_EQ(original.size(), 100000u);

  auto backup = FFiles.CreateStream(FFolder.Path("Hotel.bkp"), {});
  int64_t current = 0;
  EXPECT_TRUE(table->Backup(*backup, 100000, current, 0, false));
  EXPECT_EQ(current, 100000);
  const Bytes stream = FileBytes("Hotel.bkp");
  ASSERT_EQ(stream.size(), 100000u + 12);
  auto lengthAt = [&](size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, stream.data() + offset, 4);
    return value;
  };
  EXPECT_EQ(lengthAt(0), 65536);
  EXPECT_EQ(lengthAt(4 + 65536), 34464);
  EXPECT_EQ(lengthAt(8 + 100000), 0);
  EXPECT_EQ(table->ProgressSteps.back(), 100);

  WriteValues(*table, {500});  // the table moves on
  backup->SetPosition(0);
  current = 0;
  EXPECT_TRUE(table->Restore(*backup, 100000, current, 0));
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), original);
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, 1, read);
  EXPECT_EQ(Contents(read), Pattern(79 + 998 * 87, 0));
}

// A file longer than the backup reads at once keeps the chunk layout, and a
// stop part-way answers false after the chunk it stopped at.
TEST_F(TableFileTest, ALongFileBacksUpInTheSameChunksAndStopsWhereAsked) {
  auto table = MakeTable();
  table->Published = false;
  table->Open();
  WriteValues(*table, {1500000, 700000});
  const Bytes original = FileBytes("Guests.CVNBlb");
  const size_t size = original.size();
  ASSERT_GT(size, 2u * 1024 * 1024);
  const size_t chunks = (size + 65535) / 65536;

  auto backup = FFiles.CreateStream(FFolder.Path("Hotel.bkp"), {});
  int64_t current = 0;
  EXPECT_TRUE(table->Backup(*backup, static_cast<int64_t>(size), current, 0, false));
  const Bytes stream = FileBytes("Hotel.bkp");
  ASSERT_EQ(stream.size(), size + 4 * chunks + 4);
  size_t at = 0;
  for (size_t i = 0; i <= chunks; ++i) {
    int32_t length = 0;
    std::memcpy(&length, stream.data() + at, 4);
    const size_t expected = i == chunks ? 0 : std::min<size_t>(65536, size - i * 65536);
    ASSERT_EQ(static_cast<size_t>(length), expected) << "chunk " << i;
    const auto from = original.begin() + static_cast<std::ptrdiff_t>(i * 65536);
    ASSERT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(expected),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + 4)))
        << "chunk " << i;
    at += 4 + expected;
  }
  backup->SetPosition(0);
  current = 0;
  EXPECT_TRUE(table->Restore(*backup, static_cast<int64_t>(size), current, 0));
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), original);

  table->ProgressSteps.clear();
  table->StopAtPercent = 50;
  auto stopped = FFiles.CreateStream(FFolder.Path("Stopped.bkp"), {});
  current = 0;
  EXPECT_FALSE(table->Backup(*stopped, static_cast<int64_t>(size), current, 0, false));
  EXPECT_GE(table->ProgressSteps.back(), 50);
  EXPECT_LT(current, static_cast<int64_t>(size));
}

// A restore reads its own file's chunks up to their end mark and stops there:
// the next file's chunks behind them stay for the next restore. Chunks are
// read in runs of about a megabyte; compressed chunks of noise have uneven
// lengths, so runs end inside a chunk.
TEST_F(TableFileTest, ARestoreReadsItsOwnFilesChunksAndNoMore) {
  auto table = MakeTable();
  table->Published = false;
  table->Open();
  TCVNMemoryStream noise(-1);
  noise.SetSize(2500000);
  uint32_t state = 12345;
  for (int64_t i = 0; i < noise.Size(); ++i) {
    state = state * 1103515245u + 12345u;
    static_cast<uint8_t*>(noise.Memory())[i] = static_cast<uint8_t>(state >> 24);
  }
  int32_t block = 0;
  table->Blobs().WriteStream(1, block, noise);
  table->Write();
  const Bytes original = FileBytes("Guests.CVNBlb");
  const auto size = static_cast<int64_t>(original.size());
  for (const int32_t compression : {0, 1}) {
    SCOPED_TRACE(compression);
    auto backup = FFiles.CreateStream(FFolder.Path("Hotel.bkp"), {});
    backup->SetSize(0);
    int64_t current = 0;
    ASSERT_TRUE(table->Backup(*backup, size, current, compression, false));
    const int64_t fileEnd = backup->Size();
    // The next file of the backup follows.
    ASSERT_TRUE(table->Backup(*backup, size, current, compression, false));

    WriteValues(*table, {700});  // the table moves on
    backup->SetPosition(0);
    current = 0;
    EXPECT_TRUE(table->Restore(*backup, size, current, compression));
    EXPECT_EQ(backup->Position(), fileEnd);
    EXPECT_EQ(current, size);
    EXPECT_EQ(FileBytes("Guests.CVNBlb"), original);
    struct stat facts {};
    ASSERT_EQ(stat(FFolder.NativePath("Guests.CVNBlb").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, size);
  }
}

TEST_F(TableFileTest, ACompressedBackupRestoresAndABrokenOneLeavesTheFile) {
  auto table = MakeTable();
  table->Published = false;
  table->Open();
  WriteValues(*table, {3000, 40});
  const Bytes original = FileBytes("Guests.CVNBlb");
  auto backup = FFiles.CreateStream(FFolder.Path("Hotel.bkp"), {});
  int64_t current = 0;
  EXPECT_TRUE(table->Backup(*backup, static_cast<int64_t>(original.size()), current, 6, false));
  EXPECT_LT(backup->Size(), static_cast<int64_t>(original.size()));
  WriteValues(*table, {900});
  const Bytes changed = FileBytes("Guests.CVNBlb");

  // A stream cut short: 1301, and the table file as it was.
  auto cut = FFiles.CreateStream(FFolder.Path("Cut.bkp"), {});
  backup->SetPosition(0);
  cut->CopyFrom(*backup, backup->Size() - 10);
  cut->SetPosition(0);
  int32_t code = 0;
  const std::u16string message = test::ErrorOf([&] { table->Restore(*cut, 1, current, 6); }, &code);
  EXPECT_EQ(code, CVN_ERROR_RESTORE);
  EXPECT_NE(message.find(u"Error reading the file " + FFolder.Path("Guests.CVNBlb") + u" from the backup"),
            std::u16string::npos);
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), changed);
  EXPECT_FALSE(FFiles.FileExists(FFolder.Path("Guests.CVNBlb.Rst"), {}));

  // A chunk longer than any backup writes: refused before it is read.
  auto oversized = FFiles.CreateStream(FFolder.Path("Oversized.bkp"), {});
  const int32_t length = 3 * TCVNTableFileManager::BackupChunkSize;
  oversized->WriteInteger(length);
  oversized->Write(std::vector<uint8_t>(static_cast<size_t>(length), 1).data(), length);
  oversized->WriteInteger(0);
  oversized->SetPosition(0);
  test::ErrorOf([&] { table->Restore(*oversized, 1, current, 0); }, &code);
  EXPECT_EQ(code, CVN_ERROR_RESTORE);
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), changed);

  // Stopped by the user: false, the file as it was.
  table->StopAtPercent = 0;
  backup->SetPosition(0);
  EXPECT_FALSE(table->Restore(*backup, 1, current, 6));
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), changed);

  table->StopAtPercent = -1;
  backup->SetPosition(0);
  EXPECT_TRUE(table->Restore(*backup, 1, current, 6));
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), original);
}

TEST_F(TableFileTest, EmptyingCutsTheFileAtTheNextWrite) {
  auto table = MakeTable();
  table->Open();
  WriteValues(*table, {2000, 2000, 100});
  table->Blobs().Empty();
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), 4096u + 9 * 512);  // nothing written yet
  WriteValues(*table, {600});
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), 4096u + 2 * 512);
  EXPECT_EQ(table->Blobs().NextNumber(), 3);
  bool found = false;
  table->Verify(found, false);
  EXPECT_FALSE(found);
}

TEST_F(TableFileTest, BlocksAnEmptiedFileTakesBackAreNewBlocks) {
  // Filled again after an emptying, a file reuses the blocks it freed: they
  // are written as new blocks are, never with the bytes they held before.
  // In one transaction, the file emptied first (as an information table's fill).
  auto fill = [](test::TTestTableManager& table, const std::vector<int32_t>& sizes) {
    table.StartTransaction();
    table.Blobs().Empty();
    std::vector<int32_t> blocks;
    for (size_t i = 0; i < sizes.size(); ++i) {
      TValue value(sizes[i], static_cast<uint8_t>(i + 1));
      blocks.push_back(0);
      table.Blobs().WriteStream(1, blocks.back(), value);
    }
    table.Commit();
    return blocks;
  };
  auto table = MakeTable();
  table->Open();
  fill(*table, {2000, 2000, 2000, 100});
  const std::vector<int32_t> blocks = fill(*table, {300, 5});
  auto fresh = std::make_unique<test::TTestTableManager>(FFiles, FFolder.Path(), u"Fresh", true);
  fresh->Open();
  fill(*fresh, {300, 5});
  const Bytes refilled = FileBytes("Guests.CVNBlb");
  const Bytes made = FileBytes("Fresh.CVNBlb");
  // The two blocks of the new values (the file is cut at a later write).
  ASSERT_EQ(made.size(), 4096u + 2 * 512);
  ASSERT_GE(refilled.size(), made.size());
  EXPECT_EQ(Bytes(refilled.begin() + 4096, refilled.begin() + 4096 + 2 * 512),
            Bytes(made.begin() + 4096, made.end()));
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, blocks[0], read);
  EXPECT_EQ(Contents(read), Pattern(300, 1));
  bool found = false;
  table->Verify(found, false);
  EXPECT_FALSE(found);
}

// Inside a transaction a savepoint takes back what changed since it, and
// nothing else: a chain added before it keeps its bytes, chains changed
// after it (whether written before the transaction or in it) come back as
// they were, and a chain added after it goes with its blocks. Savepoints
// nest: an inner one taken back undoes an emptying too, one that ends
// passes its changes to the outer one.
TEST_F(TableFileTest, ASavepointTakesBackWhatChangedSinceItAndNothingElse) {
  auto table = MakeTable();
  table->Open();
  TCVNBlobManager& blobs = table->Blobs();
  const std::vector<int32_t> stored = WriteValues(*table, {600, 100});
  auto write = [&](int32_t block, int32_t size, uint8_t seed) {
    TValue value(size, seed);
    blobs.WriteStream(1, block, value);
    return block;
  };
  auto read = [](TCVNBlobManager& file, int32_t block) {
    TCVNMemoryStream bytes(-1);
    file.ReadStream(1, block, bytes);
    return Contents(bytes);
  };
  table->StartTransaction();
  const int32_t added = write(0, 700, 10);
  write(stored[0], 600, 11);
  const int32_t end = blobs.NextNumber();

  blobs.BeginSavepoint();
  write(added, 900, 12);
  write(stored[0], 300, 13);
  write(stored[1], 100, 14);
  const int32_t late = write(0, 800, 15);
  blobs.BeginSavepoint();
  blobs.Empty();
  write(0, 200, 16);
  blobs.RollbackToSavepoint();
  EXPECT_EQ(read(blobs, added), Pattern(900, 12));
  EXPECT_EQ(read(blobs, late), Pattern(800, 15));
  blobs.BeginSavepoint();
  write(stored[1], 100, 17);
  blobs.ReleaseSavepoint();
  EXPECT_EQ(read(blobs, stored[1]), Pattern(100, 17));
  EXPECT_EQ(blobs.SavepointCount(), 1);
  blobs.RollbackToSavepoint();

  EXPECT_EQ(blobs.SavepointCount(), 0);
  EXPECT_EQ(blobs.NextNumber(), end);
  EXPECT_EQ(read(blobs, added), Pattern(700, 10));
  EXPECT_EQ(read(blobs, stored[0]), Pattern(600, 11));
  EXPECT_EQ(read(blobs, stored[1]), Pattern(100, 1));
  table->Commit();
  // The file holds what the transaction kept.
  auto reader = std::make_unique<test::TTestTableManager>(FFiles, FFolder.Path(), u"Guests", true);
  reader->Open();
  EXPECT_EQ(reader->Blobs().NextNumber(), end);
  EXPECT_EQ(read(reader->Blobs(), added), Pattern(700, 10));
  EXPECT_EQ(read(reader->Blobs(), stored[0]), Pattern(600, 11));
  EXPECT_EQ(read(reader->Blobs(), stored[1]), Pattern(100, 1));
  bool found = false;
  reader->Verify(found, false);
  EXPECT_FALSE(found);
}

// A file still in memory takes each block of a run from the block's own
// bytes: the blocks are those a disk file gets, also when the run passes the
// spill size and the file moves to disk in the middle of it.
TEST_F(TableFileTest, BlocksWrittenStraightIntoMemoryAreThoseOfADiskFile) {
  const std::vector<int32_t> sizes = {2000, 100, 700, 1500, 30};
  auto disk = std::make_unique<test::TTestTableManager>(FFiles, FFolder.Path(), u"Guests", false);
  disk->Open();
  WriteValues(*disk, sizes);
  disk->Close();
  const Bytes expected = FileBytes("Guests.CVNBlb");
  ASSERT_GT(expected.size(), 4096u + 8 * 512);
  // Stays in memory; moves to disk after the third block of the run.
  for (const int64_t spillSize : {int64_t{1} << 20, int64_t{4096 + 3 * 512}}) {
    SCOPED_TRACE(testing::Message() << "spill size " << spillSize);
    test::TTempFolder folder;
    TCVNSpillFileManager spill(spillSize);
    spill.Initialize();
    auto table = std::make_unique<test::TTestTableManager>(spill, folder.Path(), u"Guests", false);
    table->Open();
    const std::vector<int32_t> blocks = WriteValues(*table, sizes);
    for (size_t i = 0; i < sizes.size(); ++i) {
      TCVNMemoryStream read(-1);
      table->Blobs().ReadStream(1, blocks[i], read);
      EXPECT_EQ(Contents(read), test::Pattern(sizes[i], static_cast<uint8_t>(i)));
    }
    bool found = false;
    table->Verify(found, false);
    EXPECT_FALSE(found);
    table->Close();
    auto stream = spill.OpenStream(folder.Path("Guests.CVNBlb"), {});
    Bytes written(static_cast<size_t>(stream->Size()));
    ASSERT_EQ(stream->Read(written.data(), static_cast<int32_t>(written.size())),
              static_cast<int32_t>(written.size()));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(Bytes(written.begin() + 4096, written.end()), Bytes(expected.begin() + 4096, expected.end()));
  }
}

TEST_F(TableFileTest, ABackupCopyHoldsTheQueuedBlocks) {
  auto table = MakeTable();
  table->Open();
  WriteValues(*table, {100});
  TValue value(300, 9);
  int32_t block = 1;
  table->Blobs().WriteStream(1, block, value);  // queued, not written
  table->Blobs().CreateBackupCopy(false);
  EXPECT_EQ(FileBytes("Guests.CVNBlb.Old"), FileBytes("Guests.CVNBlb"));

  WriteValues(*table, {50, 60});
  table->Blobs().RestoreBackupCopy(false);
  table->ReloadHeaders();
  EXPECT_EQ(table->Blobs().LastNumber(), 1);
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, 1, read);
  EXPECT_EQ(Contents(read), Contents(value));
  table->Blobs().DropBackupCopy();
  EXPECT_FALSE(FFiles.FileExists(FFolder.Path("Guests.CVNBlb.Old"), {}));
}

TEST_F(TableFileTest, AReaderOvertakenByAnotherSessionReadsAgain) {
  auto writer = MakeTable();
  writer->Open();
  const int32_t first = WriteValues(*writer, {1200})[0];
  auto reader = MakeTable();
  reader->Open();
  // Only the first block is in the reader's cache.
  reader->Blobs().PutBlock(reader->Blobs().GetBlock(first, false, 0));

  TValue changed(1300, 77);
  int32_t block = first;
  writer->Blobs().WriteStream(1, block, changed);
  writer->Write();
  // The cached first block is stale; fetching the second one finds the new
  // update counter, drops the cache and starts the chain again.
  TCVNMemoryStream read(-1);
  reader->Blobs().ReadStream(1, first, read);
  EXPECT_EQ(Contents(read), Contents(changed));

  // The slot taken over by another row version: 1007, the stream empty. (The
  // table manager checks for changes as it takes the read lock.)
  writer->Blobs().WriteStream(2, block, changed);
  writer->Write();
  EXPECT_TRUE(reader->CheckForChanges());
  int32_t code = 0;
  EXPECT_EQ(test::ErrorOf([&] { reader->Blobs().ReadStream(1, first, read); }, &code),
            u"The row has been deleted since last cached for the table Guests");
  EXPECT_EQ(code, CVN_ERROR_ROW_DELETED);
  EXPECT_EQ(read.Size(), 0);
}

// Files this process owns and caches: a check for other sessions' changes
// reads the header again only after something was written to the file.
class OwnedTableFileTest : public TableFileTest {
 protected:
  void SetUp() override {
    TableFileTest::SetUp();
    FOwned.Initialize();
  }
  std::unique_ptr<test::TTestTableManager> MakeOwnedTable() {
    return std::make_unique<test::TTestTableManager>(FOwned, FFolder.Path(), u"Guests", true);
  }

  TCVNBufferedOSFileManager FOwned;
};

TEST_F(OwnedTableFileTest, TheHeaderIsReadAgainOnlyAfterAWriteToTheFile) {
  auto writer = MakeOwnedTable();
  writer->Open();
  const int32_t first = WriteValues(*writer, {1200})[0];
  auto reader = MakeOwnedTable();
  reader->Open();
  EXPECT_FALSE(reader->Blobs().CheckForChanges());
  // Nothing written since: the header in hand stands, and what the reader
  // keeps of the file (an index navigator's edge) stays valid.
  const uint64_t seen = reader->Blobs().ChangeCount();
  EXPECT_FALSE(reader->Blobs().CheckForChanges());
  EXPECT_EQ(reader->Blobs().ChangeCount(), seen);

  TValue changed(1300, 77);
  int32_t block = first;
  writer->Blobs().WriteStream(1, block, changed);
  writer->Write();
  EXPECT_TRUE(reader->Blobs().CheckForChanges());
  TCVNMemoryStream read(-1);
  reader->Blobs().ReadStream(1, first, read);
  EXPECT_EQ(Contents(read), Contents(changed));
  EXPECT_FALSE(reader->Blobs().CheckForChanges());
}

TEST_F(OwnedTableFileTest, AWritersOwnHeaderStandsAfterItsWriteUntilAnotherSessionWrites) {
  // The header a write ends with is the file's: the writer's next check
  // reads nothing again, and what it keeps of the file stays valid.
  auto writer = MakeOwnedTable();
  writer->Open();
  const int32_t first = WriteValues(*writer, {1200})[0];
  const uint64_t seen = writer->Blobs().ChangeCount();
  EXPECT_FALSE(writer->Blobs().CheckForChanges());
  EXPECT_EQ(writer->Blobs().ChangeCount(), seen);
  // Another session's write is seen at the writer's next check.
  auto other = MakeOwnedTable();
  other->Open();
  TValue changed(1300, 77);
  int32_t block = first;
  other->Blobs().WriteStream(1, block, changed);
  other->Write();
  EXPECT_TRUE(writer->Blobs().CheckForChanges());
  TCVNMemoryStream read(-1);
  writer->Blobs().ReadStream(1, first, read);
  EXPECT_EQ(Contents(read), Contents(changed));
}

TEST_F(OwnedTableFileTest, AFileWithoutTheProcesssCacheIsReadAgainOnEveryCheck) {
  // The same files without a cache of this process: the header is read on
  // every check, as bytes may reach the file past this process.
  auto writer = MakeTable();
  writer->Open();
  WriteValues(*writer, {1200});
  auto reader = MakeTable();
  reader->Open();
  EXPECT_FALSE(reader->Blobs().CheckForChanges());
  const uint64_t seen = reader->Blobs().ChangeCount();
  EXPECT_FALSE(reader->Blobs().CheckForChanges());
  EXPECT_NE(reader->Blobs().ChangeCount(), seen);
}

TEST_F(TableFileTest, UnderAnExclusiveLockAFullCacheWaitsForTheTableToWriteAllItsFilesInOneCycle) {
  static int32_t commits;
  commits = 0;
  TCVNRollbackJournal::SetStepHook([](TCVNWriteStep step) {
    if (step == TCVNWriteStep::CommitWritten) ++commits;
  });
  struct TUnhook {
    ~TUnhook() { TCVNRollbackJournal::SetStepHook(nullptr); }
  } unhook;
  auto table = MakeTable();
  table->Exclusive = true;
  table->Open();
  ASSERT_EQ(table->Blobs().WriteBehavior(), wbWhenFull);
  const size_t blobsBefore = FileBytes("Guests.CVNBlb").size();
  const size_t logBefore = FileBytes("Guests.CVNPbl").size();
  commits = 0;
  // One change of 100 BLOB blocks through a cache of 64, and a log record:
  // the cache grows rather than write one file in the middle of the change.
  TValue value(495 + 99 * 503, 4);
  int32_t block = 0;
  table->Blobs().WriteStream(1, block, value);
  TValue record(300, 5);
  table->Updates().WriteStream(record);
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), blobsBefore);
  EXPECT_EQ(FileBytes("Guests.CVNPbl").size(), logBefore);
  EXPECT_EQ(commits, 0);
  EXPECT_TRUE(table->Blobs().WriteWanted());
  EXPECT_FALSE(table->Updates().WriteWanted());
  // The change complete, both files go in one cycle and the cache is trimmed.
  EXPECT_TRUE(table->WriteWhenFull());
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), 4096u + 100 * 512);
  EXPECT_GT(FileBytes("Guests.CVNPbl").size(), logBefore);
  EXPECT_EQ(table->Blobs().BufferCount(), 64);
  EXPECT_FALSE(table->WriteWhenFull());
  // What a close finds waiting in both files: one cycle again.
  TValue small(100, 6);
  int32_t other = 0;
  table->Blobs().WriteStream(1, other, small);
  table->Updates().WriteStream(record);
  EXPECT_FALSE(table->WriteWhenFull());
  table->Close();
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(FileBytes("Guests.CVNBlb").size(), 4096u + 101 * 512);
  table->Exclusive = false;
  table->Open();
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, block, read);
  EXPECT_EQ(Contents(read), Pattern(495 + 99 * 503, 4));
  EXPECT_EQ(table->Blobs().Reads(), 5);  // the first block alone, then 32, 32, 32 and 3 read ahead
  table->Blobs().ReadStream(1, other, read);
  EXPECT_EQ(Contents(read), Contents(small));
  EXPECT_EQ(table->Updates().LastNumber(), 2);
}

TEST_F(TableFileTest, ACommitThatTrimsMostOfTheCacheKeepsTheRestFound) {
  // A transaction grows the cache of 64 to 300 blocks; its commit trims it
  // back, dropping most blocks at once. The blocks kept must still be found
  // by number, and those dropped read again from the file.
  auto table = MakeTable();
  table->Open();
  table->StartTransaction();
  std::vector<int32_t> blocks;
  for (uint8_t i = 0; i < 3; ++i) {
    TValue value(495 + 99 * 503, static_cast<uint8_t>(i + 1));
    blocks.push_back(0);
    table->Blobs().WriteStream(1, blocks.back(), value);
  }
  EXPECT_EQ(table->Blobs().BufferCount(), 300);
  table->Commit();
  EXPECT_EQ(table->Blobs().BufferCount(), 64);
  // Twice through all of them, each pass through a cache too small to hold
  // them: every block is dropped and read again on the way.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (size_t i = blocks.size(); i-- > 0;) {
      TCVNMemoryStream read(-1);
      table->Blobs().ReadStream(1, blocks[i], read);
      EXPECT_EQ(Contents(read), Pattern(495 + 99 * 503, static_cast<uint8_t>(i + 1)));
    }
  }
  bool found = false;
  table->Verify(found, false);
  EXPECT_FALSE(found);
}

// A run read into a full cache meets blocks it holds: a clean one takes the
// file's bytes again, a changed one in use keeps its own, and each block
// the run reuses from the cache holds the file's bytes, none of the block
// it was before.
TEST_F(TableFileTest, ARunReadIntoAFullCacheMeetsCachedBlocksAndReusesOthersWhole) {
  auto table = MakeTable(false);
  table->Open();
  WriteValues(*table, {495 + 99 * 503, 495 + 99 * 503});
  TCVNBlobManager& blobs = table->Blobs();
  ASSERT_GE(blobs.LastNumber(), 180);
  const Bytes file = FileBytes("Guests.CVNBlb");
  const int32_t size = blobs.BufferSize();
  const auto stored = [&](int32_t number) {
    const auto at = static_cast<size_t>(blobs.BlockOffset(number));
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(size)));
  };
  const auto cached = [&](int32_t number) {
    TCVNTableFileBuffer* block = blobs.GetBuffer(number, false, 0, 0, nullptr);
    const uint8_t* bytes = block->BufferStream().Memory();
    Bytes copy(bytes, bytes + size);
    blobs.PutBuffer(block);
    return copy;
  };
  blobs.DiscardBuffers(false);
  // The cache filled with blocks of the other value.
  for (int32_t number = 180 - blobs.MaxBufferCount(); number < 180; ++number) cached(number);
  ASSERT_EQ(blobs.BufferCount(), blobs.MaxBufferCount());
  cached(10);
  TCVNTableFileBuffer* changed = blobs.GetBuffer(12, false, 0, 0, nullptr);
  changed->BufferStream().Memory()[size - 1] ^= 0xFF;
  const Bytes changedBytes(changed->BufferStream().Memory(), changed->BufferStream().Memory() + size);
  changed->SetModified(true);

  blobs.PutBuffer(blobs.GetBuffer(8, true, 1, 8, nullptr));
  EXPECT_EQ(blobs.BufferCount(), blobs.MaxBufferCount());
  for (int32_t number = 8; number < 16; ++number) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(blobs.InCache(number));
    EXPECT_EQ(cached(number), number == 12 ? changedBytes : stored(number));
  }
  blobs.PutBuffer(changed);
  table->Close();
  table->Drop();
}

TEST_F(TableFileTest, ABlockCutShortIsAnErrorAndNothingOfItIsCached) {
  struct TCase {
    bool Exclusive;
    int32_t KeptOfBlock3;  // bytes of the third block left in the file
    std::u16string Text;
  };
  const std::vector<TCase> cases = {
      {false, 256,
       u"Error reading BLOB blocks into cache - Size: 5376 Offset: 5120 Requested: 512 Actual: 256"},
      {false, 0, u"Error reading BLOB blocks into cache - Size: 5120 Offset: 5120 Requested: 512 Actual: 0"},
      {true, 0, u"Error reading BLOB blocks into cache - Size: 5120 Offset: 5120 Requested: 512 Actual: 0"},
      // Under a lock a short read is taken as far as it goes: no whole block.
      {true, 256, u"Cannot find BLOB block during retrieval from cache"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.KeptOfBlock3);
    auto table = MakeTable(false);
    table->Open();
    WriteValues(*table, {400, 400, 400});
    table->Close();
    std::filesystem::resize_file(FFolder.NativePath("Guests.CVNBlb"), 4096 + 2 * 512 + c.KeptOfBlock3);
    table->Exclusive = c.Exclusive;
    table->Open();
    TCVNBlobManager& blobs = table->Blobs();
    int32_t code = 0;
    EXPECT_EQ(test::ErrorOf([&] { blobs.GetBuffer(3, false, 0, 0, nullptr); }, &code),
              u"The table Guests is corrupt (" + c.Text + u")");
    EXPECT_EQ(code, CVN_ERROR_CORRUPT);
    EXPECT_FALSE(blobs.InCache(3));
    EXPECT_EQ(blobs.BufferCount(), 0);
    blobs.PutBuffer(blobs.GetBuffer(2, false, 0, 0, nullptr));
    EXPECT_EQ(blobs.BufferCount(), 1);
    table->Close();
    table->Drop();
  }
}

TEST_F(TableFileTest, ATransactionWritesNothingBeforeItsCommit) {
  auto table = MakeTable();
  table->Open();
  const std::vector<int32_t> blocks = WriteValues(*table, {300});
  const Bytes before = FileBytes("Guests.CVNBlb");
  const int32_t counter = table->Blobs().UpdateCounter();

  table->StartTransaction();
  TValue changed(900, 8);
  int32_t block = blocks[0];
  table->Blobs().WriteStream(1, block, changed);
  for (TCVNTableFileManager* file : table->Files()) file->IncUpdateCounter();
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), before);
  EXPECT_EQ(table->Blobs().UpdateCounter(), counter + 1);
  table->Rollback();
  EXPECT_EQ(table->Blobs().UpdateCounter(), counter);
  TCVNMemoryStream read(-1);
  table->Blobs().ReadStream(1, blocks[0], read);
  EXPECT_EQ(Contents(read), Pattern(300, 0));

  table->StartTransaction();
  table->Blobs().WriteStream(1, block, changed);
  EXPECT_EQ(FileBytes("Guests.CVNBlb"), before);
  table->Commit();
  table->Blobs().ReadStream(1, blocks[0], read);
  EXPECT_EQ(Contents(read), Pattern(900, 8));
  EXPECT_NE(FileBytes("Guests.CVNBlb"), before);
}

}  // namespace
}  // namespace cvn
