// The index file: its header records, creating, altering and dropping
// indexes, space figures, the dump and verification.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {
namespace {

// Reads through a second stream opened by file name, so it sees what has reached the file and not
// what is still buffered; the tests call Write before taking a snapshot they rely on. The size is
// narrowed to 32 bits for Read, which is ample for these small files.
std::vector<uint8_t> FileBytes(TIndexTable& t) {
  std::unique_ptr<TCVNFileStream> stream = t.Files.OpenStream(t.Indexes->FullFileName(), {});
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  stream->Seek(0, orBeginning);
  stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Overwrites bytes in place from the given offset, behind the back of the index object. The caller
// closes the index file first and opens it again afterwards, so the patched bytes are what gets
// read.
void PatchFile(TIndexTable& t, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<TCVNFileStream> stream = t.Files.OpenStream(t.Indexes->FullFileName(), {});
  stream->Seek(offset, orBeginning);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Copies with memcpy because header records start at offset 54, which is not a multiple of four,
// so a cast pointer would be misaligned. There is no bounds check: four bytes must exist from
// offset on.
int32_t ReadInt(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Name VARCHAR(8), Code INTEGER, Word VARCHAR(12); indexes on Code (unique),
// Name and Word (text).
struct TThreeIndexes {
  // The order of the AddIndex calls fixes the index numbers used throughout: 0 is ByCode, 1 is
  // ByName, 2 is Words. The small default page makes a few dozen rows enough to split pages.
  explicit TThreeIndexes(int32_t pageSize = 256) : t(pageSize) {
    t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
    t.Table.AddColumn(u"Word", CVN_TYPE_CHAR, 12);
    t.Table.AddIndex(u"ByCode", CVN_INDEX_PRIMARY_KEY, {u"Code"});
    t.Table.AddIndex(u"ByName", CVN_INDEX_PLAIN, {u"Name"});
    t.Table.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Word"});
    t.Open();
  }
  TCVNIndex& Index(int32_t number) { return t.Table.Indexes.GetIndex(number); }
  // Rows 1 .. count in all three indexes.
  void Fill(int32_t count) {
    // Codes are distinct multiples of 7, as the unique index needs. Names cycle through five
    // letters (id 1 gives "b", id 5 gives "a") and words through two values, so the other two
    // indexes hold long runs of equal keys.
    for (int32_t id = 1; id <= count; ++id) {
      (*t.Row)(u"Code").SetAsInteger(id * 7);
      (*t.Row)(u"Name").SetAsString(std::u16string(1, static_cast<char16_t>(u'a' + id % 5)));
      (*t.Row)(u"Word").SetAsString(id % 2 == 0 ? u"even" : u"odd");
      for (int32_t i = 0; i < 3; ++i) {
        TCVNIndexNavigator nav(*t.Indexes, i);
        nav.Insert(*t.KeyOf(Index(i), id), id);
      }
    }
  }
  TIndexTable t;
};

TEST(IndexFile, HeaderHoldsOneRecordPerIndexPaddedToEight) {
  TIndexTable empty;
  empty.Open();
  // With no records the fixed part of 54 bytes is rounded up to 56; three records give 54 + 60 =
  // 114, rounded up to 120.
  EXPECT_EQ(empty.Indexes->ActualHeaderSize(), 56);

  TThreeIndexes f;
  EXPECT_EQ(f.t.Indexes->ActualHeaderSize(), 120);
  f.Fill(60);
  f.t.Write();
  const std::vector<uint8_t> bytes = FileBytes(f.t);
  for (int32_t i = 0; i < 3; ++i) {
    const TCVNIndexHeader& record = f.t.Indexes->IndexHeader(i);
    // Records are 20 bytes each, five 32-bit integers, and follow the 54 fixed bytes without
    // padding: they start at 54, 74 and 94.
    const size_t at = 54 + 20 * static_cast<size_t>(i);
    EXPECT_EQ(ReadInt(bytes, at), record.RootNumber);
    EXPECT_EQ(ReadInt(bytes, at + 4), record.InternalPages);
    EXPECT_EQ(ReadInt(bytes, at + 8), record.InternalKeys);
    EXPECT_EQ(ReadInt(bytes, at + 12), record.ExternalPages);
    EXPECT_EQ(ReadInt(bytes, at + 16), record.ExternalKeys);
    EXPECT_EQ(record.ExternalKeys, 60);
    EXPECT_GT(record.RootNumber, 0);
  }
  // The pages start after the 8192-byte header area.
  EXPECT_EQ(f.t.Indexes->BlockOffset(1), 8192);
  // Read back after a reopen.
  const TCVNIndexHeader second = f.t.Indexes->IndexHeader(1);
  f.t.Indexes->Close();
  f.t.Indexes->Open();
  EXPECT_EQ(f.t.Indexes->IndexHeader(1), second);
}

TEST(IndexFile, AnIndexWhoseRecordWouldPassTheHeaderAreaIsRefusedBeforeAnythingIsWritten) {
  TIndexTable t;
  t.Host->SystemObject = true;  // a 1024-byte header area: 48 records
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  for (int32_t i = 0; i < 48; ++i) t.Table.AddIndex(u"I" + IntToStr16(i), CVN_INDEX_PLAIN, {u"Code"});
  t.Open();
  // 54 + 48 * 20 = 1014, rounded up to 1016, still fits in 1024. A 49th record would end at 1034.
  EXPECT_EQ(t.Indexes->ActualHeaderSize(), 1016);
  // A key in the last index gives the last record non-zero content, so damage to the end of the
  // header area would show in the comparisons below.
  TCVNIndexNavigator nav(*t.Indexes, 47);
  (*t.Row)(u"Code").SetAsInteger(1);
  nav.Insert(*t.KeyOf(t.Table.Indexes.GetIndex(47), 1), 1);
  t.Write();
  const std::vector<uint8_t> before = FileBytes(t);
  // The definition must be in the table first, since CreateIndex takes only its number; 48 is the
  // 49th index.
  t.Table.AddIndex(u"I48", CVN_INDEX_PLAIN, {u"Code"});
  try {
    t.Indexes->CreateIndex(48);
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 405);
  }
  EXPECT_EQ(FileBytes(t), before);
  EXPECT_EQ(t.Indexes->IndexCount(), 48);
  EXPECT_EQ(t.Indexes->IndexHeader(47).ExternalKeys, 1);
}

TEST(IndexFile, DroppingTheMiddleOfThreeIndexesShiftsTheRecords) {
  TThreeIndexes f;
  f.Fill(80);
  f.t.Write();
  const TCVNIndexHeader first = f.t.Indexes->IndexHeader(0);
  const TCVNIndexHeader third = f.t.Indexes->IndexHeader(2);
  const int32_t middlePages =
      f.t.Indexes->IndexHeader(1).InternalPages + f.t.Indexes->IndexHeader(1).ExternalPages;
  EXPECT_TRUE(f.t.Indexes->DropIndex(1));
  EXPECT_EQ(f.t.Indexes->IndexCount(), 2);
  EXPECT_EQ(f.t.Indexes->IndexHeader(0), first);
  EXPECT_EQ(f.t.Indexes->IndexHeader(1), third);
  EXPECT_EQ(f.t.Indexes->ActualHeaderSize(), 96);  // 54 + 40 rounded up
  // DropIndex changes the index file only. The table's definition has to go as well, so that
  // number 1 means Words in both places before the reopen.
  std::unique_ptr<TCVNConfigObject> dropped = f.t.Table.Indexes.Delete(1);
  // The file says the same after a reopen, and the third index still reads.
  f.t.Indexes->Close();
  f.t.Indexes->Open();
  EXPECT_EQ(f.t.Indexes->IndexHeader(1), third);
  TCVNIndexNavigator words(*f.t.Indexes, 1);
  EXPECT_EQ(WalkIndex(words).size(), 80u);
  EXPECT_TRUE(CheckTree(*f.t.Indexes, 1, nullptr).empty());
  // The dropped index's pages are free for the others.
  int32_t free = 0;
  // Follows the free list from its head until page number 0. The next number is read before the
  // buffer is handed back, and each page visited adds one to the count.
  for (int32_t page = f.t.Indexes->FreeListHead(); page != 0; ++free) {
    TCVNTableFileBuffer* buffer = f.t.Indexes->GetBuffer(page, false, 0, 0, nullptr);
    page = buffer->NextNumber();
    f.t.Indexes->PutBuffer(buffer);
  }
  EXPECT_EQ(free, middlePages + 1);  // and the internal root
  bool found = false;
  EXPECT_TRUE(f.t.Indexes->Verify(found, false));
  EXPECT_FALSE(found);
}

TEST(IndexFile, AFileWhoseIndexesWereAllDroppedStillVerifies) {
  TThreeIndexes f;
  f.Fill(50);
  // Goes from the last index to the first so that the numbers still to be dropped do not shift,
  // and removes the definition in step with each record.
  for (int32_t i = 2; i >= 0; --i) {
    ASSERT_TRUE(f.t.Indexes->DropIndex(i));
    f.t.Table.Indexes.Delete(i);
  }
  EXPECT_EQ(f.t.Indexes->ActualHeaderSize(), 56);
  // The freed pages stay in the file although no index owns them, so Verify has to account for
  // them through the free list alone.
  EXPECT_GT(f.t.Indexes->FreeListHead(), 0);
  f.t.Indexes->Close();
  f.t.Indexes->Open();
  bool found = false;
  EXPECT_TRUE(f.t.Indexes->Verify(found, false));
  EXPECT_FALSE(found);
}

TEST(IndexFile, ACancelledDropLeavesTheFileAsItWas) {
  TThreeIndexes f;
  f.Fill(150);
  f.t.Write();
  ASSERT_GT(f.t.Indexes->IndexHeader(0).InternalPages + f.t.Indexes->IndexHeader(0).ExternalPages, 3);
  const std::vector<uint8_t> before = FileBytes(f.t);
  f.t.Host->StopAtPercent = 0;
  EXPECT_FALSE(f.t.Indexes->DropIndex(0));
  EXPECT_EQ(f.t.Indexes->IndexCount(), 3);
  f.t.Host->StopAtPercent = -1;
  // Flushes whatever the cancelled drop may have left in the buffers, so the byte comparison
  // covers changed pages as well as the header.
  f.t.Write();
  EXPECT_EQ(FileBytes(f.t), before);
  EXPECT_TRUE(CheckTree(*f.t.Indexes, 0, nullptr).empty());
}

TEST(IndexFile, AlterFreesThePagesAndSpaceFiguresFollowThem) {
  TThreeIndexes f;
  EXPECT_EQ(f.t.Indexes->GetCostForCount(100), 256);  // no pages: one page
  f.Fill(100);
  // Selects the index that the average and the cost below are worked out for.
  f.t.Indexes->SetIndexNumber(0);
  const int32_t average = f.t.Indexes->AverageExternalKeys();
  ASSERT_GT(average, 0);
  // Rows divided by keys per page, rounded up to whole pages: an average of 12 would give (100 +
  // 11) / 12 = 9 pages, or 2304 bytes.
  EXPECT_EQ(f.t.Indexes->GetCostForCount(100), (100 + average - 1) / average * 256);
  EXPECT_EQ(f.t.Indexes->GetCostForCount(1), 256);
  // Taken by value, because AlterIndex resets the record and the rebuilt one is compared with this
  // copy.
  const TCVNIndexHeader record = f.t.Indexes->IndexHeader(0);
  const int64_t space = f.t.Indexes->CalculateSpace(0);
  const int64_t slack = f.t.Indexes->CalculateSlackSpace(0);
  // The page counters leave out an internal root, hence the extra page. Used and slack bytes
  // together must fill all pages of the index.
  EXPECT_EQ(space + slack, int64_t{256} * (record.InternalPages + record.ExternalPages + 1));
  EXPECT_EQ(f.t.Indexes->CalculateInternalPages(0), record.InternalPages);
  f.t.Indexes->AlterIndex(0);
  EXPECT_EQ(f.t.Indexes->IndexHeader(0), TCVNIndexHeader{});
  EXPECT_EQ(f.t.Indexes->CalculateSpace(0), 0);
  // Rebuilding takes the freed pages again.
  const int32_t pages = f.t.Indexes->NextNumber();
  for (int32_t id = 1; id <= 100; ++id) {
    // A navigator per key, as Fill does, for the same page splits.
    TCVNIndexNavigator nav(*f.t.Indexes, 0);
    (*f.t.Row)(u"Code").SetAsInteger(id * 7);
    nav.Insert(*f.t.KeyOf(f.Index(0), id), id);
  }
  // An unchanged next number means the file did not grow: the rebuild took its pages from the free
  // list.
  EXPECT_EQ(f.t.Indexes->NextNumber(), pages);
  TCVNIndexHeader rebuilt = f.t.Indexes->IndexHeader(0);
  rebuilt.RootNumber = record.RootNumber;  // the free list hands pages out in another order
  EXPECT_EQ(rebuilt, record);
}

TEST(IndexFile, DumpIndexGolden) {
  TIndexTable t(8192);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  TCVNIndex& key = t.Table.AddIndex(u"Key", CVN_INDEX_PRIMARY_KEY, {u"Name", u"Code"});
  TCVNIndex& codes = t.Table.AddIndex(u"Codes", CVN_INDEX_PLAIN, {u"-Code"});
  t.Open();
  TCVNIndexNavigator byKey(*t.Indexes, 0);
  TCVNIndexNavigator byCode(*t.Indexes, 1);
  const struct {
    const char16_t* Name;
    int32_t Code;
  } rows[] = {{u"Suite", 12}, {nullptr, 7}, {u"Twin", 12}, {u"Double", 3}};
  int32_t id = 0;
  for (const auto& row : rows) {
    ++id;
    if (row.Name)
      (*t.Row)(u"Name").SetAsString(row.Name);
    else
      (*t.Row)(u"Name").SetNull(true);
    (*t.Row)(u"Code").SetAsInteger(row.Code);
    // Row pointers are 101 to 104, which keeps them distinct from the small counts and page
    // numbers in the dump.
    byKey.Insert(*t.KeyOf(key, id), id + 100);
    byCode.Insert(*t.KeyOf(codes, id), id + 100);
  }
  const std::u16string dump = t.Indexes->DumpIndex(0, false) + u"\r\n----" + t.Indexes->DumpIndex(1, true);
  const std::filesystem::path golden = std::filesystem::path(CVN_SOURCE_DIR) / "tests" / "engine" /
                                       "storage" / "indexes" / "dump_index.golden";
  // With the variable set, the expected file is rewritten first and the comparison then passes by
  // construction. The stream is a temporary, so it is closed before the file is read back.
  if (std::getenv("CVN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << Utf16ToUtf8(dump);
  }
  // Binary mode keeps the dump's CR LF pairs as they are on every platform.
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(Utf16ToUtf8(dump), expected.str());
  EXPECT_EQ(t.Indexes->DumpIndex(0, false).find(u"\r\n\r\nRoot/External Page # 1\r\n"), 0u);
}

TEST(IndexFile, VerifyReportsDamageAndMarksTheIndexesForRebuild) {
  // A free page that points at itself.
  {
    TThreeIndexes f;
    f.Fill(30);
    f.t.Indexes->AlterIndex(0);
    f.t.Write();
    const int32_t head = f.t.Indexes->FreeListHead();
    ASSERT_GT(head, 0);
    f.t.Indexes->Close();
    // The first four bytes of a free page hold the number of the next one; writing the page's own
    // number there makes the list endless.
    std::vector<uint8_t> self(4);
    std::memcpy(self.data(), &head, 4);
    PatchFile(f.t, f.t.Indexes->BlockOffset(head), self);
    f.t.Indexes->Open();
    bool found = false;
    // The return value and found are separate answers: Verify returns true here even though it
    // reports damage.
    EXPECT_TRUE(f.t.Indexes->Verify(found, false));
    EXPECT_TRUE(found);
    ASSERT_FALSE(f.t.Host->LogLines.empty());
    EXPECT_NE(Utf16ToUtf8(f.t.Host->LogLines.back())
                  .find("Recursive next index page pointer (" + std::to_string(head) + ")"),
              std::string::npos);
    // Index 1 was not the one altered, yet it is marked too.
    EXPECT_TRUE(f.Index(1).RequiresRebuild());
  }
  // One row referenced by two entries: reported for a unique index, not for a text index.
  for (int32_t number : {0, 2}) {
    TThreeIndexes f;
    TCVNIndexNavigator nav(*f.t.Indexes, number);
    for (int32_t id = 1; id <= 2; ++id) {
      (*f.t.Row)(u"Code").SetAsInteger(id);
      (*f.t.Row)(u"Word").SetAsString(id == 1 ? u"one" : u"two");
      // Two different keys are given the same row pointer 9. A text index may hold several words
      // of one row, so only number 0 counts this as damage.
      nav.Insert(*f.t.KeyOf(f.Index(number), id), 9);
    }
    f.t.Write();
    bool found = false;
    EXPECT_TRUE(f.t.Indexes->Verify(found, false));
    EXPECT_EQ(found, number == 0);
    if (number == 0) {
      EXPECT_NE(Utf16ToUtf8(f.t.Host->LogLines.back()).find("Duplicate index page 1 key row pointer (9)"),
                std::string::npos);
      for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(f.Index(i).RequiresRebuild());
    }
  }
  // A counter that disagrees with the pages is repaired.
  {
    TThreeIndexes f;
    f.Fill(20);
    f.t.Indexes->SetIndexNumber(1);
    // With 20 rows the true count for index 1 is 0, so 77 contradicts the pages while the tree
    // itself stays intact.
    f.t.Indexes->SetInternalKeys(77);
    f.t.Write();
    bool found = false;
    // Passing true lets Verify correct the counter. The damage is still reported through found,
    // but no rebuild is asked for.
    EXPECT_TRUE(f.t.Indexes->Verify(found, true));
    EXPECT_TRUE(found);
    EXPECT_EQ(f.t.Indexes->IndexHeader(1).InternalKeys, 0);
    EXPECT_FALSE(f.Index(1).RequiresRebuild());
    // found is still true from the pass before, so this also shows that Verify resets it.
    EXPECT_TRUE(f.t.Indexes->Verify(found, false));
    EXPECT_FALSE(found);
  }
}

}  // namespace
}  // namespace cvn::test
