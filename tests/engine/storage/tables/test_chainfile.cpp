/*
 * Tests how values are stored as chains of 512-byte blocks, for table BLOBs and for the
 * published-updates log. A value goes in through WriteStream and FTable->Write, and is read back
 * by following the chain from its first block. Damage is made by patching bytes of the closed file
 * in memory, after which reads must fail with an exact error and Verify must report or repair it.
 * FFiles keeps the files between openings while FTable is replaced, so a reference from Blobs() or
 * Updates() is good only until the next Reopen or Patch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "tests/engine/storage/support_storage.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;

using test::Contents;
using test::Pattern;
using test::TValue;

// Gives the value's four bytes in the machine's own order, to be laid over an integer field of a
// block with Patch.
Bytes Int32(int32_t value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// BLOB and log files with 512-byte blocks, in memory.
class ChainFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    Reopen();
  }
  void Reopen() {
    // The old manager has to be closed here: the assignment below destroys it only after the new
    // one has been constructed on the same files.
    if (FTable) FTable->Close();
    FTable = std::make_unique<test::TTestTableManager>(FFiles, u"");
    // Set before Open, so a change of FRepairing has no effect on the table until the next Reopen.
    FTable->Repairing = FRepairing;
    FTable->Open();
  }
  TCVNBlobManager& Blobs() { return FTable->Blobs(); }
  TCVNPublishedUpdatesManager& Updates() { return FTable->Updates(); }
  // Block 0 asks for a new chain; another number rewrites the chain that starts there. WriteStream
  // puts the chain's first block into the local copy, which is why the result must be taken from
  // the return value.
  int32_t WriteBlob(int32_t size, uint8_t seed, int32_t block = 0, int32_t version = 1) {
    TValue value(size, seed);
    Blobs().WriteStream(version, block, value);
    FTable->Write();
    return block;
  }
  Bytes ReadBlob(int32_t block, int32_t version = 1) {
    TCVNMemoryStream read(-1);
    Blobs().ReadStream(version, block, read);
    // A read must leave the stream at its end, with nothing before or after the value.
    EXPECT_EQ(read.Position(), read.Size());
    return Contents(read);
  }
  // Overwrites bytes of a closed file; the table is opened again.
  void Patch(TCVNChainFileManager& file, int32_t block, int32_t offset, const Bytes& value) {
    // The name and position are taken first, because file belongs to FTable and is gone after the
    // reset below.
    const std::u16string name = file.FullFileName();
    const int64_t at = file.BlockOffset(block) + offset;
    FTable->Close();
    FTable.reset();
    auto stream = FFiles.OpenStream(name, {});
    stream->SetPosition(at);
    stream->Write(value.data(), static_cast<int32_t>(value.size()));
    // The stream is given up before the table opens the same file again.
    stream.reset();
    Reopen();
  }
  std::u16string ErrorOf(std::function<void()> call, int32_t& code) { return test::ErrorOf(call, &code); }

  // Declared before FTable, so it is destroyed after it: the table's files live in here.
  TCVNMemoryFileManager FFiles;
  std::unique_ptr<test::TTestTableManager> FTable;
  bool FRepairing = false;
};

TEST_F(ChainFileTest, ValuesFillFirstAndContinuationBlocks) {
  struct TCase {
    int32_t Size;
    int32_t Blocks;
    int32_t LastSize;
  };
  // A first block carries 495 bytes, a continuation block 503.
  for (const TCase& c : std::vector<TCase>{{495, 1, 495}, {496, 2, 1}, {998, 2, 503}, {999, 3, 1}}) {
    SCOPED_TRACE(c.Size);
    // A new chain is appended at the end of the file, so its first block is one past the last
    // number.
    const int32_t start = Blobs().LastNumber() + 1;
    EXPECT_EQ(WriteBlob(c.Size, 1), start);
    EXPECT_EQ(Blobs().LastNumber(), start + c.Blocks - 1);
    // Blocks of a new chain are numbered in a row, so the file's last block is the chain's last.
    // For 999 bytes that is 495 + 503 + 1: three blocks, the last holding one byte. Each GetBlock
    // is paired with a PutBlock.
    TCVNChainBlock* last = Blobs().GetBlock(Blobs().LastNumber(), false, 0);
    EXPECT_EQ(last->Size(), c.LastSize);
    // Type 1 marks the first block of a chain, type 0 a continuation.
    EXPECT_EQ(last->BlockType(), c.Blocks == 1 ? 1 : 0);
    Blobs().PutBlock(last);
    EXPECT_EQ(ReadBlob(start), Pattern(c.Size, 1));
  }
}

TEST_F(ChainFileTest, AShrunkValueKeepsItsChainForTheNextGrowth) {
  // 2000 bytes fill 495 + 503 + 503 and leave 499 for a fourth block.
  const int32_t block = WriteBlob(2000, 1);
  EXPECT_EQ(Blobs().LastNumber(), 4);
  EXPECT_EQ(WriteBlob(100, 2, block), block);
  EXPECT_EQ(ReadBlob(block), Pattern(100, 2));
  // 1500 bytes need 495 + 503 + 502, three of the four blocks the chain still owns, so the file
  // must not grow.
  EXPECT_EQ(WriteBlob(1500, 3, block), block);
  EXPECT_EQ(Blobs().LastNumber(), 4);  // the old tail was used again
  EXPECT_EQ(ReadBlob(block), Pattern(1500, 3));
  EXPECT_EQ(WriteBlob(0, 4, block), block);
  EXPECT_TRUE(ReadBlob(block).empty());
  // Starts as true so that Verify has to clear it; the unused tail behind an empty value must not
  // count as damage.
  bool found = true;
  EXPECT_TRUE(FTable->Verify(found, false));
  EXPECT_FALSE(found);
}

TEST_F(ChainFileTest, CompressedValuesRoundTripThroughTheTable) {
  TCVNMemoryStream text(-1);
  const std::string line = "Room 214, late check-out requested. ";
  for (int i = 0; i < 100; ++i) text.Write(line.data(), static_cast<int32_t>(line.size()));
  int32_t block = 0;
  int32_t stored = 0;
  FTable->WriteBlobStream(1, block, text, 6, stored);
  FTable->Write();
  // The text is 100 lines of 36 bytes, 3600 in all, so a stored size below 600 shows that it was
  // compressed.
  EXPECT_LT(stored, 600);
  TCVNMemoryStream read(-1);
  FTable->ReadBlobStream(1, block, read, true);
  EXPECT_EQ(Contents(read), Contents(text));
}

TEST_F(ChainFileTest, AReadForAnotherRowOrPastTheEndIsADeletedRow) {
  const int32_t block = WriteBlob(700, 1);
  // The first pair asks for an existing block with another version than the 1 it was written with,
  // the second for a block past the end; both must give the same error.
  for (auto [version, number] :
       std::vector<std::pair<int32_t, int32_t>>{{2, block}, {1, Blobs().LastNumber() + 1}}) {
    // Holds 10 bytes beforehand, so the size check below shows that a failed read empties its
    // target.
    TValue read(10, 0);
    int32_t code = 0;
    EXPECT_EQ(ErrorOf([&] { Blobs().ReadStream(version, number, read); }, code),
              u"The row has been deleted since last cached for the table Guests");
    EXPECT_EQ(code, CVN_ERROR_ROW_DELETED);
    EXPECT_EQ(read.Size(), 0);
  }
}

TEST_F(ChainFileTest, DamagedChainsAreErrorsNeverCrashesOrHangs) {
  struct TCase {
    const char* What;
    int32_t Block;
    // Offsets used here: the link to the next block at 0 (0 ends the chain) and the type at 4. A
    // continuation block has its size at 5 and data from 9, leaving 503 bytes; a first block has
    // the chain's total at 9, its own size at 13 and data from 17, leaving 495.
    int32_t Offset;
    Bytes Value;
    int32_t Code;
    std::u16string Text;
  };
  // Chain 1..3 holds 1200 bytes; 20 more blocks follow.
  const std::vector<TCase> cases = {
      {"continuation typed as a first block", 2, 4, {1}, CVN_ERROR_CORRUPT, u"Invalid BLOB block type found"},
      {"first block typed as a continuation", 1, 4, {0}, CVN_ERROR_CORRUPT, u"Invalid BLOB block type found"},
      {"size past the block", 2, 5, Int32(504), CVN_ERROR_CORRUPT,
       u"Invalid BLOB block 2 size (504) for start BLOB block 1"},
      {"negative size", 1, 13, Int32(-1), CVN_ERROR_CORRUPT,
       u"Invalid BLOB block 1 size (-1) for start BLOB block 1"},
      {"link past the end", 2, 0, Int32(99), CVN_ERROR_CORRUPT, u"Invalid next BLOB block pointer (99)"},
      {"chain ends early", 2, 0, Int32(0), CVN_ERROR_METADATA,
       u"Invalid total size (1200) for start BLOB block 1"},
      {"total past the file", 1, 9, Int32(0x7FFFFFF0), CVN_ERROR_METADATA,
       u"Invalid total size (2147483632) for start BLOB block 1"},
      {"loop back into the chain", 3, 0, Int32(2), CVN_ERROR_CORRUPT, u"Invalid next BLOB block pointer (2)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case needs a new file, since the block numbers in the table count on the damaged chain
    // being 1..3.
    FTable->Drop();
    Reopen();
    const int32_t block = WriteBlob(1200, 5);
    for (int i = 0; i < 20; ++i) WriteBlob(300, 6);
    if (std::string(c.What) == "loop back into the chain") {
      // Make the loop hold more than the chain: it can only end by the walk's bound.
      Patch(Blobs(), 1, 9, Int32(9000));
    }
    Patch(Blobs(), c.Block, c.Offset, c.Value);
    TValue read(10, 0);
    int32_t code = 0;
    const std::u16string message = ErrorOf([&] { Blobs().ReadStream(1, block, read); }, code);
    EXPECT_EQ(code, c.Code);
    // The table's error wraps the chain's own text, so it is searched for and not compared whole.
    EXPECT_NE(message.find(c.Text), std::u16string::npos) << Utf16ToUtf8(message);
    EXPECT_EQ(read.Size(), 0);
  }
}

TEST_F(ChainFileTest, VerifyReportsShortTotalsAndLoopsOnceAndRepairsThem) {
  const int32_t first = WriteBlob(1200, 1);   // blocks 1..3
  const int32_t second = WriteBlob(1200, 2);  // blocks 4..6
  const int32_t third = WriteBlob(400, 3);    // block 7
  // The blocks now hold 495 + 503 + 100 bytes.
  Patch(Blobs(), 3, 5, Int32(100));           // chain 1 now holds 1098 of its 1200 bytes
  Patch(Blobs(), 6, 0, Int32(second));        // chain 2's last block points back to its first
  Patch(Blobs(), third, 4, {0});              // chain 3 starts with a continuation block
  FRepairing = true;
  // The patches reopened the table without repairing; this opening puts the flag into effect.
  Reopen();
  bool found = false;
  // With false as second argument Verify reports without changing the file, hence "Not Fixed" even
  // on a table opened for repair. The call with true below finds the same three faults again and
  // mends them.
  EXPECT_TRUE(FTable->Verify(found, false));
  EXPECT_TRUE(found);
  const std::u16string prefix = u"Verification error for the Guests table file Hotel/Guests.CVNBlb (";
  EXPECT_EQ(FTable->LogLines,
            (std::vector<std::u16string>{
                prefix + u"Invalid total size (1200) for start BLOB block 1) - Not Fixed",
                prefix + u"Recursive next BLOB block pointer (4)) - Not Fixed",
                prefix + u"Invalid BLOB block 7 type (0) for start BLOB block 7) - Not Fixed",
            }));
  EXPECT_EQ(FTable->StatusLines.front(), u"Verifying BLOBs (structure-only)");

  FTable->LogLines.clear();
  EXPECT_TRUE(FTable->Verify(found, true));
  EXPECT_EQ(FTable->LogLines.size(), 3u);
  FRepairing = false;
  Reopen();
  FTable->LogLines.clear();
  EXPECT_TRUE(FTable->Verify(found, false));
  EXPECT_FALSE(found);
  // The repair lowers chain 1's total to the 1098 bytes its blocks hold, so the value loses its
  // end. Chain 2 loses nothing: cutting the link back to block 4 leaves all its data in place.
  Bytes expected = Pattern(1200, 1);
  expected.erase(expected.begin() + 495 + 503 + 100, expected.end());
  EXPECT_EQ(ReadBlob(first), expected);
  EXPECT_EQ(ReadBlob(second), Pattern(1200, 2));
}

TEST_F(ChainFileTest, VerificationStopsWhenTheUserAsksTo) {
  for (int i = 0; i < 4; ++i) WriteBlob(100, 1);
  // Four one-block values make each block 25 percent, so the stop at 50 comes after the second and
  // Verify answers false.
  FTable->StopAtPercent = 50;
  bool found = false;
  EXPECT_FALSE(FTable->Verify(found, false));
  EXPECT_EQ(FTable->ProgressSteps, (std::vector<int32_t>{25, 50}));
}

// ---- The published-updates log -------------------------------------------------------

TEST_F(ChainFileTest, RecordsAreReadBackInOrderToOnePastTheLastBlock) {
  for (int32_t size : {499, 500, 0, 1200}) {
    // The seed is the size cut to a byte (500 gives 244), so the loop below can rebuild the
    // expected bytes from the size it reads.
    TValue record(size, static_cast<uint8_t>(size));
    Updates().WriteStream(record);
  }
  FTable->Write();
  // A log record's first block carries 499 bytes, so 500 needs a second block and 1200 is 499 +
  // 503 + 198. The empty record still takes one block.
  EXPECT_EQ(Updates().LastNumber(), 1 + 2 + 1 + 3);
  std::vector<int32_t> sizes;
  int32_t block = 1;
  while (block <= Updates().LastNumber()) {
    TCVNMemoryStream record(-1);
    // ReadStream moves block on to the start of the next record; the loop ends through that alone.
    Updates().ReadStream(block, record);
    EXPECT_EQ(Contents(record),
              Pattern(static_cast<int32_t>(record.Size()), static_cast<uint8_t>(record.Size())));
    sizes.push_back(static_cast<int32_t>(record.Size()));
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{499, 500, 0, 1200}));
  EXPECT_EQ(block, Updates().LastNumber() + 1);

  TValue past(3, 0);
  int32_t code = 0;
  // One past the end is corruption here, unlike in the BLOB file, where it means a deleted row.
  EXPECT_EQ(ErrorOf([&] { Updates().ReadStream(block, past); }, code),
            u"The table Guests is corrupt (Invalid published updates log block type found)");
  EXPECT_EQ(code, CVN_ERROR_CORRUPT);
  EXPECT_EQ(past.Size(), 0);
}

TEST_F(ChainFileTest, CompressedRecordsRoundTripThroughTheTable) {
  TCVNMemoryStream record(-1);
  for (int i = 0; i < 300; ++i) record.WriteInteger(i % 7);
  FTable->WritePublishedUpdatesStream(record, 9);
  FTable->Write();
  // A single block means the stored record took no more than 499 bytes.
  EXPECT_EQ(Updates().LastNumber(), 1);
  int32_t block = 1;
  TCVNMemoryStream read(-1);
  FTable->ReadPublishedUpdatesStream(block, read, true);
  EXPECT_EQ(Contents(read), Contents(record));
  EXPECT_EQ(block, 2);
}

TEST_F(ChainFileTest, TheLastTimeStampOutlivesTheFileAndIsResetByEmptying) {
  Updates().SetLastTimeStamp(987654321);
  TValue record(10, 1);
  Updates().WriteStream(record);
  FTable->Write();
  Reopen();
  EXPECT_EQ(Updates().LastTimeStamp(), 987654321);
  // Opening the table must also bring the stored stamp to the engine.
  EXPECT_EQ(FTable->Engine.TimeStamp, 987654321);
  FTable->EmptyUpdates();
  EXPECT_EQ(Updates().LastNumber(), 0);
  EXPECT_EQ(Updates().LastTimeStamp(), 0);
  // Opened again without a Write in between, to show that the emptied log and the cleared stamp
  // are in the file and not just in memory.
  Reopen();
  EXPECT_EQ(Updates().LastNumber(), 0);
  EXPECT_EQ(Updates().LastTimeStamp(), 0);
  EXPECT_EQ(Updates().FileSize(), 16384);  // cut to the header area
}

TEST_F(ChainFileTest, ARecordStartingWithAContinuationBlockIsRepaired) {
  TValue record(100, 1);
  Updates().WriteStream(record);
  FTable->Write();
  // Turns the record's one block from type 1 into a continuation, so no chain starts at block 1.
  Patch(Updates(), 1, 4, {0});
  FRepairing = true;
  Reopen();
  bool found = false;
  EXPECT_TRUE(FTable->Verify(found, true));
  EXPECT_EQ(FTable->LogLines,
            (std::vector<std::u16string>{
                u"Verification error for the Guests table file Hotel/Guests.CVNPbl (Invalid "
                u"published updates log block 1 type (0) for start published updates log "
                u"block 1) - Fixed"}));
  // The BLOB file is verified first and the log after it, so the log's status line is the last.
  EXPECT_EQ(FTable->StatusLines.back(), u"Verifying published updates (structure-only)");
  // The repair restores the structure only: the record's total size was
  // lost with its type, and the chain now reads as an empty record.
  FRepairing = false;
  Reopen();
  int32_t block = 1;
  TValue read(3, 0);
  Updates().ReadStream(block, read);
  EXPECT_EQ(read.Size(), 0);
  // The empty record still occupies its block, so reading goes on at 2.
  EXPECT_EQ(block, 2);
  FTable->LogLines.clear();
  EXPECT_TRUE(FTable->Verify(found, false));
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace cvn
