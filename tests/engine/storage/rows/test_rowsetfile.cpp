#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/tables/cvntablefiles.h"
#include "tests/engine/storage/rows/support_rowtable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const TTempFolder& folder, const std::string& name) {
  const std::string text = ReadWholeFile(folder.NativePath(name));
  return Bytes(text.begin(), text.end());
}

void AppendInt(Bytes& to, int32_t value) {
  for (int shift = 0; shift < 32; shift += 8) to.push_back(static_cast<uint8_t>(value >> shift));
}

// A Unicode table on disk: "__RowID", Name VARCHAR(4) and Photo BLOB.
class RowFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = MakeTable();
  }
  std::unique_ptr<TRowTable> MakeTable() {
    auto table = std::make_unique<TRowTable>(FFiles, FFolder.Path());
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table->Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    return table;
  }
  TCVNRowsetManager& Rows() { return FTable->Rows(); }
  // Inserts rows named by names (with a photo of photo bytes when not 0).
  void InsertNamed(std::initializer_list<const char16_t*> names, int32_t photo = 0) {
    for (const char16_t* name : names) {
      FTable->InsertRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(name);
        if (photo > 0) values.Value(2).SetAsBytes(Pattern(photo, static_cast<uint8_t>(name[0])));
      });
    }
    FTable->WriteRows();
  }
  // The row at number as the navigator sees it: its name, or "-" for a deleted block.
  std::u16string NameAt(TCVNRowsetNavigator& navigator, int32_t number) {
    bool changes = false;
    navigator.GotoNumber(number, CVN_DIRECTION_NONE, changes);
    if (navigator.Row().Status() == TCVNRowsetRow::StatusDeleted) return u"-";
    return navigator.RowValues().Value(1).AsString();
  }
  // Gives the row at number the name, written through the navigator by.
  void Rename(TCVNRowsetNavigator& by, int32_t number, const std::u16string& name) {
    NameAt(by, number);
    TCVNRowsetRowValues values(Rows(), 1, true);
    values.Assign(by.RowValues());
    values.Value(1).SetAsString(name);
    int32_t counter = 0;
    by.Update(values, number, counter);
  }
  // A file whose cache holds 64 blocks, filled with rows 1 .. rows and
  // written: each row named by its number, with a photo of photoBytes(its
  // number) bytes of that number.
  template <typename TPhotoBytes>
  void FillPastTheCache(int32_t rows, TPhotoBytes photoBytes) {
    FTable->RowBufferSize = 64 * FTable->Definition.Columns.RowsetRowSize();
    FTable->OpenRows();
    for (int32_t i = 1; i <= rows; ++i)
      FTable->InsertRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(IntToStr16(i));
        values.Value(2).SetAsBytes(Pattern(photoBytes(i), static_cast<uint8_t>(i)));
      });
    FTable->WriteRows();
    ASSERT_EQ(Rows().MaxBufferCount(), 64);
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TRowTable> FTable;
};

TEST_F(RowFileTest, HeaderOfAThreeColumnTableAndItsFirstRow) {
  TCVNFixedClock clock(0x0102030405060708);
  TCVNClockOverride fixed(clock);
  FTable->OpenRows();
  ASSERT_EQ(Rows().ActualHeaderSize(), 88);  // 75 + 3 x 4, rounded up to a multiple of 8
  EXPECT_EQ(Rows().AvailableHeaderSize(), 16384);
  EXPECT_EQ(FileBytes(FFolder, "Guests.CVNTbl").size(), 88u);

  InsertNamed({u"Ann"});
  const Bytes file = FileBytes(FFolder, "Guests.CVNTbl");
  const int32_t rowSize = FTable->Definition.Columns.RowsetRowSize();
  ASSERT_EQ(file.size(), static_cast<size_t>(16384 + rowSize));
  // RowCount 1, LastRowID 1, LastVersion 1, Status 0, Updated, then the
  // last values of the three columns (seeds 0) and the padding.
  Bytes fields;
  for (int32_t value : {1, 1, 1}) AppendInt(fields, value);
  fields.push_back(0);
  for (int shift = 0; shift < 64; shift += 8)
    fields.push_back(static_cast<uint8_t>(0x0102030405060708 >> shift));
  for (int32_t value : {0, 0, 0}) AppendInt(fields, value);
  fields.push_back(0);
  EXPECT_EQ(HexOf(file.data() + 54, 34), HexOf(fields.data(), fields.size()));
  // Block 1: NextNumber 0, Status 0, Version 1, UpdateCounter 1,
  // InternalCounter 0, "__RowID" 1, then Name "Ann" (UTF-16).
  Bytes block;
  for (int32_t value : {0}) AppendInt(block, value);
  block.push_back(0);
  for (int32_t value : {1, 1, 0}) AppendInt(block, value);
  block.push_back(1);
  AppendInt(block, 1);
  block.insert(block.end(), {1, 3, 0, 'A', 0, 'n', 0, 'n', 0});
  EXPECT_EQ(Bytes(file.begin() + 16384, file.begin() + 16384 + static_cast<ptrdiff_t>(block.size())), block);
}

// Row blocks smaller than a BLOB block are gathered into their run before
// they go into a file still in memory: the file holds the bytes a disk file
// gets (free-list links, counters, values), also when the run passes the
// spill size and the file moves to disk in the middle of it.
TEST_F(RowFileTest, SmallRowBlocksWrittenIntoMemoryAreThoseOfADiskFile) {
  const auto fill = [this](TRowTable& table) {
    table.OpenRows();
    for (int32_t i = 0; i < 40; ++i)
      table.InsertRow([i](TCVNRowValues& values) { values.Value(1).SetAsString(u"r" + IntToStr16(i)); });
    table.WriteRows();
    for (const int32_t number : {5, 17, 30}) table.DeleteRow(number);
    table.WriteRows();
    table.InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"new"); });
    table.WriteRows();
  };
  fill(*FTable);
  FTable->CloseRows();
  const Bytes expected = FileBytes(FFolder, "Guests.CVNTbl");
  const int32_t rowSize = FTable->Definition.Columns.RowsetRowSize();
  ASSERT_LT(rowSize, 512);
  ASSERT_EQ(expected.size(), static_cast<size_t>(16384 + 40 * rowSize));
  // Stays in memory; moves to disk after the tenth block of the first run.
  for (const int64_t spillSize : {int64_t{1} << 20, int64_t{16384} + 10 * rowSize}) {
    SCOPED_TRACE(testing::Message() << "spill size " << spillSize);
    TTempFolder folder;
    TCVNSpillFileManager spill(spillSize);
    spill.Initialize();
    TRowTable table(spill, folder.Path());
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    fill(table);
    TCVNRowsetNavigator navigator(table.Rows(), 1);
    bool changes = false;
    navigator.GotoNumber(30, CVN_DIRECTION_NONE, changes);
    EXPECT_EQ(navigator.RowValues().Value(1).AsString(), u"new");
    table.CloseRows();
    auto stream = spill.OpenStream(folder.Path("Guests.CVNTbl"), {});
    Bytes written(static_cast<size_t>(stream->Size()));
    ASSERT_EQ(stream->Read(written.data(), static_cast<int32_t>(written.size())),
              static_cast<int32_t>(written.size()));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(Bytes(written.begin() + 16384, written.end()), Bytes(expected.begin() + 16384, expected.end()));
  }
}

// The row blocks of a closed row file are kept whole for the next row file
// of their size: they start as new blocks of that file (the bytes written
// are those of blocks made fresh, a deleted row's status is not carried
// over), their bytes count within the block memory's bound, and a trim of
// the block memory frees them.
TEST_F(RowFileTest, RowBlocksOfAClosedFileServeTheNextFileAsNewOnes) {
  const auto fill = [](TRowTable& table, const std::u16string& prefix) {
    table.OpenRows();
    for (int32_t i = 0; i < 40; ++i)
      table.InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(prefix + IntToStr16(i)); });
    table.WriteRows();
    for (const int32_t number : {5, 17, 30}) table.DeleteRow(number);
    table.WriteRows();
  };
  const auto held = [] {
    return TCVNBlockMemoryPool::MaxPooledBytes - TCVNBlockMemoryPool::PooledBytes() -
           TCVNBlockMemoryPool::HeldRoom();
  };
  TCVNBlockMemoryPool::Trim();
  ASSERT_EQ(held(), 0u);
  fill(*FTable, u"r");
  FTable->CloseRows();
  const Bytes fresh = FileBytes(FFolder, "Guests.CVNTbl");
  ASSERT_GT(held(), 0u);
  // Other bytes, and more deleted rows, in the blocks kept.
  auto dirty = std::make_unique<TRowTable>(FFiles, FFolder.Path(), 1, u"Dirty");
  dirty->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  dirty->Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  fill(*dirty, u"zz");
  for (int32_t number = 1; number <= 40; number += 3) dirty->DeleteRow(number);
  dirty->WriteRows();
  dirty->CloseRows();
  const size_t kept = held();
  ASSERT_GT(kept, 0u);
  auto again = std::make_unique<TRowTable>(FFiles, FFolder.Path(), 1, u"Again");
  again->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  again->Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  fill(*again, u"r");
  EXPECT_LT(held(), kept);
  TCVNRowsetNavigator navigator(again->Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 40), u"r39");
  EXPECT_EQ(navigator.Row().Status(), TCVNRowsetRow::StatusLive);
  again->CloseRows();
  const Bytes reused = FileBytes(FFolder, "Again.CVNTbl");
  ASSERT_EQ(reused.size(), fresh.size());
  EXPECT_EQ(Bytes(reused.begin() + 16384, reused.end()), Bytes(fresh.begin() + 16384, fresh.end()));
  TCVNBlockMemoryPool::Trim();
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(TCVNBlockMemoryPool::PooledBytes(), 0u);
}

// An append asks the session for its character set once for all its
// blocks; a block made after it takes the session's character set of then.
TEST_F(RowFileTest, BlocksMadeAfterAnAppendTakeTheSessionsCharacterSetOfThen) {
  const auto make = [this](const std::u16string& name) {
    auto table = std::make_unique<TRowTable>(FFiles, FFolder.Path(), csUnicode, name);
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table->OpenRows();
    return table;
  };
  // Blocks of the Unicode character set kept from a closed file.
  auto first = make(u"First");
  for (int32_t i = 0; i < 8; ++i)
    first->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"r"); });
  first->WriteRows();
  first->CloseRows();
  auto table = make(u"Second");
  const Bytes row(static_cast<size_t>(table->Definition.Columns.RowsetRowSize()), 0);
  const std::vector<const uint8_t*> rows{row.data(), row.data()};
  table->Rows().AppendRows(rows);
  table->Engine.CharacterSet = csAnsi;
  table->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"a"); });
  const auto characterSetOf = [&](int32_t number) {
    TCVNRowsetRow* block = table->Rows().GetRow(number, false, CVN_DIRECTION_NONE, 0);
    const int32_t characterSet = block->BufferStream().CharacterSet();
    table->Rows().PutRow(block);
    return characterSet;
  };
  EXPECT_EQ(characterSetOf(1), csUnicode);
  EXPECT_EQ(characterSetOf(2), csUnicode);
  EXPECT_EQ(characterSetOf(3), csAnsi);
  table->CloseRows();
}

// Rows appended to a temporary file in one go wait in memory: a walk reads
// them there, a write cycle leaves them waiting, and the first read of the
// file writes them, byte for byte as a row's insert writes its block. An
// emptying drops them unwritten.
TEST_F(RowFileTest, RowsAppendedToATemporaryFileWaitInMemoryUntilTheFileIsRead) {
  const auto make = [this](const std::u16string& name, bool temporary) {
    auto table = std::make_unique<TRowTable>(FFiles, FFolder.Path(), csUnicode, name);
    table->Temporary = temporary;
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table->OpenRows();
    return table;
  };
  constexpr int32_t kRows = 300;
  auto inserted = make(u"Inserted", false);
  for (int32_t i = 0; i < kRows; ++i)
    inserted->InsertRow(
        [i](TCVNRowValues& values) { values.Value(1).SetAsString(u"r" + Utf8ToUtf16(std::to_string(i))); });
  inserted->WriteRows();
  // The rows' bytes after their headers, as a sorted result hands them over.
  const size_t blockSize = static_cast<size_t>(inserted->Rows().BufferSize());
  Bytes stored(static_cast<size_t>(kRows) * blockSize);
  for (int32_t number = 1; number <= kRows; ++number) {
    TCVNRowsetRow* block = inserted->Rows().GetRow(number, false, CVN_DIRECTION_NONE, 0);
    std::memcpy(stored.data() + static_cast<size_t>(number - 1) * blockSize, block->SaveForWrite(),
                blockSize);
    inserted->Rows().PutRow(block);
  }
  std::vector<const uint8_t*> rows;
  for (int32_t i = 0; i < kRows; ++i) rows.push_back(stored.data() + static_cast<size_t>(i) * blockSize + 17);

  auto held = make(u"Held", true);
  held->Rows().AppendRows(rows);
  EXPECT_EQ(held->Rows().HeldBlockCount(), kRows);
  EXPECT_EQ(held->Rows().LastNumber(), kRows);
  EXPECT_EQ(held->Rows().RowCount(), kRows);
  EXPECT_EQ(held->Rows().LastRowID(), kRows);
  EXPECT_EQ(held->Rows().LastVersion(), kRows);
  held->WriteRows();
  EXPECT_EQ(held->Rows().HeldBlockCount(), kRows);
  TCVNRowsetNavigator navigator(held->Rows(), csUnicode);
  bool changes = false;
  int32_t walked = 0;
  for (bool on = navigator.First(changes); on && !navigator.EoF(); on = navigator.Next(changes)) {
    EXPECT_EQ(navigator.RowValues().Value(1).AsString(), u"r" + Utf8ToUtf16(std::to_string(walked)));
    EXPECT_EQ(navigator.RowValues().Value(0).AsInteger(), walked + 1);
    ++walked;
  }
  EXPECT_EQ(walked, kRows);
  EXPECT_EQ(NameAt(navigator, 7), u"r6");
  EXPECT_EQ(held->Rows().HeldBlockCount(), kRows);
  // A read of a block past the walk's copy writes them first: every block
  // then reads from the file as the insert wrote it.
  TCVNRowsetRow* block = held->Rows().GetRow(kRows / 2, false, CVN_DIRECTION_NONE, 0);
  EXPECT_EQ(held->Rows().HeldBlockCount(), 0);
  held->Rows().PutRow(block);
  held->Rows().DiscardBuffers(false);
  for (int32_t number = 1; number <= kRows; ++number) {
    block = held->Rows().GetRow(number, false, CVN_DIRECTION_NONE, 0);
    ASSERT_EQ(Bytes(block->SaveForWrite(), block->SaveForWrite() + blockSize),
              Bytes(stored.begin() + static_cast<std::ptrdiff_t>((number - 1) * blockSize),
                    stored.begin() + static_cast<std::ptrdiff_t>(number * blockSize)))
        << number;
    held->Rows().PutRow(block);
  }
  held->CloseRows();
  inserted->CloseRows();

  // A transaction's start checks the file for changes (as the next run of a
  // result starts with its emptying): nothing else writes a temporary file,
  // and the rows keep waiting, to be dropped unwritten by the emptying.
  auto checked = make(u"Checked", true);
  checked->Rows().AppendRows(rows);
  checked->WriteRows();
  checked->Rows().StartTransaction();
  EXPECT_EQ(checked->Rows().HeldBlockCount(), kRows);
  EXPECT_FALSE(checked->Rows().CheckForChanges());
  EXPECT_EQ(checked->Rows().HeldBlockCount(), kRows);
  checked->Rows().Empty();
  checked->Rows().Commit(false, false);
  EXPECT_EQ(checked->Rows().HeldBlockCount(), 0);
  EXPECT_EQ(checked->Rows().LastNumber(), 0);
  EXPECT_EQ(checked->Rows().FileSize(), 16384);
  checked->CloseRows();

  // Closed while held, or emptied, the file is left as it stands.
  auto closed = make(u"Closed", true);
  closed->Rows().AppendRows(rows);
  closed->WriteRows();
  closed->CloseRows();
  auto emptied = make(u"Emptied", true);
  emptied->Rows().AppendRows(rows);
  emptied->Rows().Empty();
  EXPECT_EQ(emptied->Rows().HeldBlockCount(), 0);
  EXPECT_EQ(emptied->Rows().LastNumber(), 0);
  emptied->Rows().AppendRows(std::span(rows).first(2));
  EXPECT_EQ(emptied->Rows().HeldBlockCount(), 2);
  TCVNRowsetNavigator again(emptied->Rows(), csUnicode);
  EXPECT_EQ(NameAt(again, 2), u"r1");
  emptied->WriteRows();
  EXPECT_EQ(emptied->Rows().FileSize(), 16384 + 2 * static_cast<int64_t>(blockSize));
  emptied->CloseRows();
}

TEST_F(RowFileTest, SystemTablesStartTheirRowsAt1024) {
  FTable->SystemObject = true;
  FTable->OpenRows();
  InsertNamed({u"Ann"});
  EXPECT_EQ(FileBytes(FFolder, "Guests.CVNTbl").size(),
            static_cast<size_t>(1024 + FTable->Definition.Columns.RowsetRowSize()));
}

TEST_F(RowFileTest, RowsSurviveReopening) {
  FTable->OpenRows();
  InsertNamed({u"Ann", u"Bob"}, 3000);
  FTable->CloseRows();
  FTable = MakeTable();
  FTable->OpenRows();
  EXPECT_EQ(Rows().RowCount(), 2);
  EXPECT_EQ(Rows().LastRowID(), 2);
  EXPECT_EQ(Rows().LastVersion(), 2);
  TCVNRowsetNavigator navigator(Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 2), u"Bob");
  EXPECT_EQ(navigator.RowValues().Value(2).AsBytes(), Pattern(3000, 'B'));
}

TEST_F(RowFileTest, DeletedBlocksAreReusedLastFreedFirstWithTheirBlobChains) {
  FTable->OpenRows();
  InsertNamed({u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7", u"r8"}, 1000);
  TCVNRowsetNavigator navigator(Rows(), 1);
  NameAt(navigator, 5);
  const int32_t chain5 = navigator.RowValues().Value(2).GetBlobBlockNumber();
  NameAt(navigator, 7);
  const int32_t chain7 = navigator.RowValues().Value(2).GetBlobBlockNumber();
  const int32_t blobBlocks = FTable->Blobs().NextNumber();

  FTable->DeleteRow(5);
  FTable->DeleteRow(7);
  FTable->WriteRows();
  EXPECT_EQ(Rows().RowCount(), 6);
  EXPECT_EQ(Rows().FreeListHead(), 7);

  EXPECT_EQ(FTable->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"n1"); }), 7);
  EXPECT_EQ(FTable->InsertRow([&](TCVNRowValues& values) {
    values.Value(1).SetAsString(u"n2");
    values.Value(2).SetAsBytes(Pattern(1000, 'x'));
  }),
            5);
  FTable->WriteRows();
  EXPECT_EQ(Rows().FreeListHead(), 0);
  EXPECT_EQ(Rows().RowCount(), 8);
  EXPECT_EQ(Rows().LastRowID(), 10);
  EXPECT_EQ(NameAt(navigator, 7), u"n1");
  EXPECT_EQ(navigator.Row().Status(), TCVNRowsetRow::StatusLive);
  EXPECT_EQ(navigator.RowValues().Value(0).AsInteger(), 9);
  // The new value went into the old row's chain: the BLOB file did not grow.
  EXPECT_EQ(NameAt(navigator, 5), u"n2");
  EXPECT_EQ(navigator.RowValues().Value(2).GetBlobBlockNumber(), chain5);
  EXPECT_EQ(FTable->Blobs().NextNumber(), blobBlocks);
  EXPECT_EQ(navigator.RowValues().Value(2).AsBytes(), Pattern(1000, 'x'));
  EXPECT_NE(chain7, 0);
}

// A block past the end starts live and empty however the cache found room
// for it: a block made, a spare, or a cached block of other rows (full cache)
// reused in place, whose bytes name another row and its BLOB chain.
TEST_F(RowFileTest, BlocksPastTheEndStartLiveAndEmptyInAFullCache) {
  constexpr int32_t kRows = 70;
  ASSERT_NO_FATAL_FAILURE(FillPastTheCache(kRows, [](int32_t) { return 100; }));
  auto nameOf = [](int32_t number) { return IntToStr16(number); };
  FTable->DeleteRow(2);
  FTable->WriteRows();
  Rows().DiscardBuffers(false);
  // The cache filled with other rows' blocks, none of them waiting to be written.
  TCVNRowsetNavigator navigator(Rows(), 1);
  for (int32_t number = 3; number <= 66; ++number) ASSERT_EQ(NameAt(navigator, number), nameOf(number));
  // The free list's block first, then new ones, none given a name or photo.
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 6; ++i) numbers.push_back(FTable->InsertRow());
  FTable->WriteRows();
  EXPECT_EQ(numbers, (std::vector<int32_t>{2, 71, 72, 73, 74, 75}));
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "read again");
    if (!cached) Rows().DiscardBuffers(false);
    for (int32_t number : numbers) {
      SCOPED_TRACE(number);
      EXPECT_EQ(NameAt(navigator, number), u"");
      EXPECT_EQ(navigator.Row().Status(), TCVNRowsetRow::StatusLive);
      EXPECT_TRUE(navigator.RowValues().Value(1).Null());
      EXPECT_TRUE(navigator.RowValues().Value(2).Null());
      // The free list's block keeps its deleted row's chain for the next photo.
      if (number != 2) {
        EXPECT_EQ(navigator.RowValues().Value(2).GetBlobBlockNumber(), 0);
      }
    }
  }
  for (int32_t number = 3; number <= kRows; ++number) {
    ASSERT_EQ(NameAt(navigator, number), nameOf(number));
    ASSERT_EQ(navigator.RowValues().Value(2).AsBytes(), Pattern(100, static_cast<uint8_t>(number)));
  }
}

// Blocks read back into a full cache come in spares of other blocks, whose
// bytes the read copies over without clearing them first: every row reads
// as written, its name and its photo, in either order, and again once the
// spares have passed through several blocks.
TEST_F(RowFileTest, BlocksReadIntoSparesOfOtherBlocksReadAsWritten) {
  constexpr int32_t kRows = 100;
  ASSERT_NO_FATAL_FAILURE(FillPastTheCache(kRows, [](int32_t number) { return 100 + number; }));
  auto nameOf = [](int32_t number) { return IntToStr16(number); };
  Rows().KeepSpareBlocks(kRows);
  TCVNRowsetNavigator navigator(Rows(), 1);
  for (const bool backward : {false, true, false}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    Rows().DiscardBuffers(false);
    for (int32_t i = 1; i <= kRows; ++i) {
      const int32_t number = backward ? kRows + 1 - i : i;
      ASSERT_EQ(NameAt(navigator, number), nameOf(number));
      ASSERT_EQ(navigator.RowValues().Value(2).AsBytes(),
                Pattern(100 + number, static_cast<uint8_t>(number)));
      Rows().EjectBuffers(false);
    }
    EXPECT_GT(Rows().SpareBlockCount(), 0);
  }
}

TEST_F(RowFileTest, ChangingARowThatIsNoLongerLiveIsRefused) {
  FTable->OpenRows();
  InsertNamed({u"a", u"b"});
  FTable->DeleteRow(2);
  TCVNRowsetNavigator navigator(Rows(), 1);
  TCVNRowsetRowValues values(Rows(), 1, true);
  int32_t counter = 0;
  int32_t code = 0;
  ErrorOf([&] { navigator.Delete(values, 2, counter); }, &code);
  EXPECT_EQ(code, CVN_ERROR_ROW_DELETED);
  code = 0;
  ErrorOf([&] { navigator.Update(values, 2, counter); }, &code);
  EXPECT_EQ(code, CVN_ERROR_ROW_DELETED);
  EXPECT_EQ(Rows().RowCount(), 1);
  EXPECT_EQ(Rows().FreeListHead(), 2);
}

TEST_F(RowFileTest, UpdateRaisesTheUpdateCounterAndKeepsTheVersion) {
  FTable->OpenRows();
  InsertNamed({u"a"});
  TCVNRowsetNavigator navigator(Rows(), 1);
  NameAt(navigator, 1);
  TCVNRowsetRowValues values(Rows(), 1, true);
  values.Assign(navigator.RowValues());
  values.Value(1).SetAsString(u"b");
  int32_t counter = 0;
  navigator.Update(values, 1, counter);
  FTable->WriteRows();
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(NameAt(navigator, 1), u"b");
  EXPECT_EQ(navigator.Row().Version(), 1);
  EXPECT_EQ(navigator.Row().UpdateCounter(), 2);
}

TEST_F(RowFileTest, NavigationFlags) {
  FTable->OpenRows();
  TCVNRowsetNavigator navigator(Rows(), 1);
  using TMove = bool (TCVNRowsetNavigator::*)(bool&);
  struct TCase {
    const char* Name;
    int32_t Rows;
    int32_t Start;  // 0: no position
    TMove Move;
    bool Result;
    int32_t Number;
    bool BoF;
    bool EoF;
  };
  const TCase cases[] = {
      {"First, empty", 0, 0, &TCVNRowsetNavigator::First, false, 0, true, true},
      {"Next, empty", 0, 0, &TCVNRowsetNavigator::Next, false, 0, true, true},
      {"Prior, empty", 0, 0, &TCVNRowsetNavigator::Prior, false, 0, true, true},
      {"Last, empty", 0, 0, &TCVNRowsetNavigator::Last, false, 0, true, true},
      {"First", 3, 0, &TCVNRowsetNavigator::First, true, 1, true, false},
      {"Next from no row", 3, 0, &TCVNRowsetNavigator::Next, true, 1, false, false},
      {"Next", 3, 1, &TCVNRowsetNavigator::Next, true, 2, false, false},
      {"Next on the last row", 3, 3, &TCVNRowsetNavigator::Next, false, 3, false, true},
      {"Prior", 3, 3, &TCVNRowsetNavigator::Prior, true, 2, false, false},
      {"Prior on the first row", 3, 1, &TCVNRowsetNavigator::Prior, false, 1, true, false},
      {"Last", 3, 1, &TCVNRowsetNavigator::Last, true, 3, false, true},
  };
  int32_t inserted = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (; inserted < c.Rows; ++inserted) FTable->InsertRow();
    FTable->WriteRows();
    bool changes = false;
    if (c.Start > 0)
      navigator.GotoNumber(c.Start, CVN_DIRECTION_NONE, changes);
    else
      navigator.ClearPosition();
    EXPECT_EQ((navigator.*c.Move)(changes), c.Result);
    EXPECT_FALSE(changes);
    EXPECT_EQ(navigator.RowNumber(), c.Number);
    EXPECT_EQ(navigator.BoF(), c.BoF);
    EXPECT_EQ(navigator.EoF(), c.EoF);
  }
  bool changes = false;
  struct TGoto {
    int32_t Number;
    int32_t Expected;
    bool BoF;
    bool EoF;
  };
  for (const TGoto& g : {TGoto{-4, 1, true, false}, TGoto{2, 2, false, false}, TGoto{9, 3, false, true}}) {
    EXPECT_TRUE(navigator.GotoNumber(g.Number, CVN_DIRECTION_FORWARD, changes));
    EXPECT_EQ(navigator.RowNumber(), g.Expected);
    EXPECT_EQ(navigator.BoF(), g.BoF);
    EXPECT_EQ(navigator.EoF(), g.EoF);
  }
}

TEST_F(RowFileTest, PlainNavigationVisitsDeletedBlocksAndSearchSkipsThem) {
  FTable->OpenRows();
  InsertNamed({u"Ann", u"Bob", u"Cy", u"Bob"});
  FTable->DeleteRow(2);
  FTable->WriteRows();
  TCVNRowsetNavigator navigator(Rows(), 1);
  bool changes = false;
  std::u16string walk;
  for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
    walk += NameAt(navigator, navigator.RowNumber()) + u",";
  EXPECT_EQ(walk, u"Ann,-,Cy,Bob,");
  EXPECT_EQ(navigator.RowCount(), 3);

  TCVNRowsetRowValues search(Rows(), 1, true);
  search.Value(1).SetAsString(u"Bob");
  EXPECT_EQ(navigator.Search(search, 0, false, changes), 0);
  EXPECT_EQ(navigator.RowNumber(), 4);
  navigator.First(changes);
  search.Value(1).SetAsString(u"BOB");
  EXPECT_EQ(navigator.Search(search, 0, false, changes), 1);
  EXPECT_EQ(navigator.Search(search, 0, true, changes), 0);
  EXPECT_EQ(navigator.RowNumber(), 4);
  search.Value(1).SetAsString(u"Zed");
  EXPECT_EQ(navigator.Search(search, 0, false, changes), 1);
  EXPECT_EQ(navigator.RowNumber(), 4);
  EXPECT_TRUE(navigator.EoF());
}

// Shows only the blocks it lists, as the filtering navigators built on the
// plain one do.
class TListedRowsNavigator : public TCVNRowsetNavigator {
 public:
  TListedRowsNavigator(TCVNRowsetManager& rows, std::set<int32_t> shown)
      : TCVNRowsetNavigator(rows, 1), FShown(std::move(shown)) {}
  bool IsValidRow(int32_t rowNumber, int32_t /*direction*/, bool& stop) override {
    stop = false;
    return FShown.count(rowNumber) > 0;
  }

 private:
  std::set<int32_t> FShown;
};

TEST_F(RowFileTest, FilteredStepsSettleOnTheNearestShownRowEitherWay) {
  FTable->OpenRows();
  InsertNamed({u"a", u"b", u"c", u"d", u"e"});
  TListedRowsNavigator navigator(Rows(), {2, 4});
  bool changes = false;
  std::vector<int32_t> forward;
  for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
    forward.push_back(navigator.RowNumber());
  EXPECT_EQ(forward, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(navigator.RowNumber(), 4);
  EXPECT_FALSE(navigator.BoF());
  EXPECT_TRUE(navigator.EoF());

  std::vector<int32_t> backward;
  for (bool more = navigator.Last(changes); more; more = navigator.Prior(changes))
    backward.push_back(navigator.RowNumber());
  EXPECT_EQ(backward, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(navigator.RowNumber(), 2);
  EXPECT_TRUE(navigator.BoF());
  EXPECT_FALSE(navigator.EoF());

  // A step back from no row settles forward on the first shown row.
  navigator.ClearPosition();
  EXPECT_FALSE(navigator.Prior(changes));
  EXPECT_EQ(navigator.RowNumber(), 2);
  EXPECT_TRUE(navigator.BoF());
  EXPECT_FALSE(changes);
}

TEST_F(RowFileTest, AStepBackFromPastTheEndOfAShrunkFileReadsItsLastBlock) {
  FTable->OpenRows();
  InsertNamed({u"a", u"b", u"c", u"d", u"e"});
  TCVNRowsetNavigator navigator(Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 5), u"e");
  Rows().Empty();
  InsertNamed({u"x", u"y"});
  bool changes = false;
  EXPECT_TRUE(navigator.Prior(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(navigator.RowNumber(), 2);
  EXPECT_EQ(navigator.RowValues().Value(1).AsString(), u"y");
}

TEST_F(RowFileTest, WalksReadUpToSixtyFourRowsPerPhysicalRead) {
  FTable->OpenRows();
  for (int i = 0; i < 100; ++i) FTable->InsertRow();
  FTable->WriteRows();
  TCVNRowsetNavigator navigator(Rows(), 1);
  bool changes = false;
  struct TWalk {
    const char* Name;
    bool Forward;
    int64_t Reads;  // from a cold cache
  };
  for (const TWalk& walk : {TWalk{"forward", true, 2}, TWalk{"backward", false, 3}}) {
    SCOPED_TRACE(walk.Name);
    Rows().DiscardBuffers(false);
    Rows().ResetStatistics();
    int32_t rows = 0;
    if (walk.Forward) {
      for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) ++rows;
    } else {
      // Last reads its block alone, then each backward read takes 64 rows behind.
      for (bool more = navigator.Last(changes); more; more = navigator.Prior(changes)) ++rows;
    }
    EXPECT_EQ(rows, 100);
    EXPECT_EQ(Rows().Reads(), walk.Reads);
  }
}

// A walk that misses right where its last full run ended is a scan: each run
// is twice the last (up to the cap), a walk that jumps starts again at 64, and
// a small cache keeps runs at 64.
TEST_F(RowFileTest, AScanReadsLongerRunsAsItGoesOn) {
  constexpr int32_t kRows = 2000;
  FTable->OpenRows();
  for (int32_t i = 0; i < kRows; ++i) FTable->InsertRow();
  FTable->WriteRows();
  auto walk = [&](int32_t from, int32_t to, int32_t direction) {
    std::vector<int32_t> runs;
    const int32_t step = direction == CVN_DIRECTION_FORWARD ? 1 : -1;
    for (int32_t number = from; number != to + step; number += step) {
      const bool miss = !Rows().InCache(number);
      const int32_t readAhead = miss ? Rows().ScanReadAhead(number, direction, 64) : 64;
      if (miss) runs.push_back(readAhead);
      Rows().PutRow(Rows().GetRow(number, true, direction, readAhead));
    }
    return runs;
  };
  // 64, 128, 256, ... blocks up to the cap (256 KiB of this table's rows
  // here), the last run what is left.
  const int64_t cap =
      std::min<int64_t>({1024, 256 * 1024 / Rows().BufferSize(), Rows().MaxBufferCount() / 4});
  ASSERT_GT(cap, 256);
  std::vector<int32_t> expected;
  for (int32_t read = 0, run = 64; read < kRows;
       read += run, run = static_cast<int32_t>(std::min<int64_t>(2 * run, cap)))
    expected.push_back(run);
  Rows().DiscardBuffers(false);
  EXPECT_EQ(walk(1, kRows, CVN_DIRECTION_FORWARD), expected);
  Rows().DiscardBuffers(false);
  EXPECT_EQ(walk(kRows, 1, CVN_DIRECTION_BACKWARD), expected);
  // A miss away from the last run's end starts again.
  Rows().DiscardBuffers(false);
  walk(1, 100, CVN_DIRECTION_FORWARD);
  EXPECT_EQ(Rows().ScanReadAhead(500, CVN_DIRECTION_FORWARD, 64), 64);
  EXPECT_EQ(Rows().ScanReadAhead(193, CVN_DIRECTION_FORWARD, 64), 256);
  EXPECT_EQ(Rows().ScanReadAhead(193, CVN_DIRECTION_BACKWARD, 64), 64);
  EXPECT_EQ(Rows().ScanReadAhead(193, CVN_DIRECTION_NONE, 64), 64);
}

TEST_F(RowFileTest, AScanThroughASmallCacheKeepsItsRunsShort) {
  FTable->RowBufferSize = 200 * FTable->Definition.Columns.RowsetRowSize();
  FTable->OpenRows();
  for (int32_t i = 0; i < 1000; ++i) FTable->InsertRow();
  FTable->WriteRows();
  ASSERT_EQ(Rows().MaxBufferCount(), 200);
  Rows().DiscardBuffers(false);
  Rows().PutRow(Rows().GetRow(1, true, CVN_DIRECTION_FORWARD, 64));
  EXPECT_EQ(Rows().ScanReadAhead(65, CVN_DIRECTION_FORWARD, 64), 64);
}

// A walk through a file larger than its cache reads its runs past the cache:
// no block waiting to be written is touched, every row reads as stored, a
// change made on the way survives, the cache stays within its limit, and what
// the walk found cached before it began is still there.
TEST_F(RowFileTest, AWalkLargerThanTheCacheLeavesTheCacheAsItFoundIt) {
  constexpr int32_t kRows = 1000;
  FTable->RowBufferSize = 200 * FTable->Definition.Columns.RowsetRowSize();
  FTable->OpenRows();
  auto nameOf = [](int32_t number) { return IntToStr16(number % 10000); };
  for (int32_t i = 1; i <= kRows; ++i)
    FTable->InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(nameOf(i)); });
  FTable->WriteRows();
  ASSERT_EQ(Rows().MaxBufferCount(), 200);
  TCVNRowsetNavigator navigator(Rows(), 1);
  TCVNRowsetNavigator writer(Rows(), 1);
  bool changes = false;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    Rows().DiscardBuffers(false);
    // Cached before the walk, away from where the cache fills up.
    const int32_t kept = forward ? 5 : kRows - 5;
    EXPECT_EQ(NameAt(navigator, kept), nameOf(kept));
    // Changed (and queued) on the way, while its block is in the run just read.
    const int32_t changed = forward ? 700 : 300;
    const std::u16string newName = forward ? u"F" : u"B";
    std::vector<int32_t> numbers;
    std::u16string wrong;
    for (bool more = forward ? navigator.First(changes) : navigator.Last(changes); more;
         more = forward ? navigator.Next(changes) : navigator.Prior(changes)) {
      const int32_t number = navigator.RowNumber();
      numbers.push_back(number);
      const std::u16string name = navigator.RowValues().Value(1).AsString();
      if (name != nameOf(number)) wrong += name + u" at " + IntToStr16(number) + u"; ";
      if (number == changed) {
        Rename(writer, changed, newName);
      }
      EXPECT_LE(Rows().BufferCount(), Rows().MaxBufferCount());
    }
    EXPECT_FALSE(changes);
    EXPECT_EQ(wrong, u"");
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kRows));
    for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(numbers[i], forward ? i + 1 : kRows - i);
    EXPECT_TRUE(Rows().InCache(kept));
    EXPECT_EQ(NameAt(navigator, changed), newName);
    FTable->WriteRows();
    Rows().DiscardBuffers(false);
    EXPECT_EQ(NameAt(navigator, changed), newName);
    // The next walk reads what the first one left.
    Rename(writer, changed, nameOf(changed));
    FTable->WriteRows();
  }
}

// The rows a walk through a file larger than its cache reads past the cache
// are the rows as they stand, whatever changed before or during the walk: a
// change not written yet, made before the run was read or after it, ahead of
// the walk or in the run it is in; a row deleted; a row added past what the
// file holds on disk; a write of the table and a dropped cache on the way. Each
// walk reads every row as a model of the changes says, in its order.
TEST_F(RowFileTest, AWalkPastTheCacheReadsEveryRowAsItsChangesLeaveIt) {
  constexpr int32_t kRows = 1000;
  FTable->RowBufferSize = 100 * FTable->Definition.Columns.RowsetRowSize();
  FTable->OpenRows();
  auto nameOf = [](int32_t number) { return IntToStr16(number % 10000); };
  for (int32_t i = 1; i <= kRows; ++i)
    FTable->InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(nameOf(i)); });
  FTable->WriteRows();
  ASSERT_EQ(Rows().MaxBufferCount(), 100);
  std::vector<std::u16string> model(kRows + 1);
  for (int32_t i = 1; i <= kRows; ++i) model[static_cast<size_t>(i)] = nameOf(i);
  TCVNRowsetNavigator navigator(Rows(), 1);
  TCVNRowsetNavigator writer(Rows(), 1);
  auto rename = [&](int32_t number, const std::u16string& name) {
    Rename(writer, number, name);
    model[static_cast<size_t>(number)] = name;
  };
  auto remove = [&](int32_t number) {
    FTable->DeleteRow(number);
    model[static_cast<size_t>(number)] = u"-";
  };
  // What each walk does at a row it has just read (row -> change).
  using TChanges = std::vector<std::pair<int32_t, std::function<void()>>>;
  struct TWalk {
    const char* Name;
    bool Forward;
    TChanges Changes;
  };
  const int32_t added = kRows + 1;
  const std::vector<TWalk> walks = {
      {"forward",
       true,
       {{10, [&] { rename(20, u"A"); }},      // ahead, in the run just read
        {70, [&] { remove(71); }},            // the next row
        {200, [&] { rename(900, u"B"); }},    // far ahead
        {300, [&] { FTable->WriteRows(); }},  // the changes written
        {400, [&] { rename(401, u"C"); }},
        {500,
         [&] {
           FTable->WriteRows();
           Rows().DiscardBuffers(false);
         }}}},
      {"backward",
       false,
       {{990, [&] { rename(980, u"D"); }},
        {800, [&] { remove(799); }},
        {700, [&] { FTable->WriteRows(); }},
        {600, [&] { rename(2, u"E"); }}}},
  };
  bool changes = false;
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.Name);
    // Before the walk: rows changed in the cache, not written, one of them
    // deleted; others cached as read.
    Rows().DiscardBuffers(false);
    if (walk.Forward) {
      // A row added past what the file holds on disk (the free list empty).
      ASSERT_EQ(FTable->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"N"); }), added);
      model.push_back(u"N");
    }
    rename(walk.Forward ? 150 : 850, u"P");
    remove(walk.Forward ? 160 : 840);
    for (int32_t n = 3; n <= kRows; n += 97) Rows().PutRow(Rows().GetRow(n, false, CVN_DIRECTION_NONE, 1));
    const int64_t readsBefore = Rows().Reads();
    std::vector<int32_t> numbers;
    std::u16string wrong;
    for (bool more = walk.Forward ? navigator.First(changes) : navigator.Last(changes); more;
         more = walk.Forward ? navigator.Next(changes) : navigator.Prior(changes)) {
      const int32_t number = navigator.RowNumber();
      numbers.push_back(number);
      const std::u16string name = navigator.Row().Status() == TCVNRowsetRow::StatusDeleted
                                      ? u"-"
                                      : navigator.RowValues().Value(1).AsString();
      if (name != model[static_cast<size_t>(number)]) wrong += name + u" at " + IntToStr16(number) + u"; ";
      for (const auto& [at, change] : walk.Changes)
        if (at == number) change();
      EXPECT_LE(Rows().BufferCount(), Rows().MaxBufferCount() + 8);
    }
    EXPECT_FALSE(changes);
    EXPECT_EQ(wrong, u"");
    const int32_t last = static_cast<int32_t>(model.size()) - 1;
    ASSERT_EQ(numbers.size(), static_cast<size_t>(last));
    for (int32_t i = 0; i < last; ++i) ASSERT_EQ(numbers[i], walk.Forward ? i + 1 : last - i);
    // Runs of 64 blocks and more, not a read a row.
    EXPECT_LT(Rows().Reads() - readsBefore, last / 32);
    FTable->WriteRows();
  }
}

// A hit marks the block used and moves nothing: with the cache full, the
// block a new one takes the room of is the one placed longest ago that was not
// used since; a block used since it came in has a second chance.
TEST_F(RowFileTest, AFullCacheGivesUpTheBlocksNotUsedSinceTheyCameInFirst) {
  FTable->RowBufferSize = 100 * FTable->Definition.Columns.RowsetRowSize();
  FTable->OpenRows();
  for (int32_t i = 0; i < 300; ++i) FTable->InsertRow();
  FTable->WriteRows();
  ASSERT_EQ(Rows().MaxBufferCount(), 100);
  Rows().DiscardBuffers(false);
  auto read = [&](int32_t number) { Rows().PutRow(Rows().GetRow(number, false, CVN_DIRECTION_NONE, 1)); };
  for (int32_t n = 1; n <= 100; ++n) read(n);
  const int64_t hits = Rows().Hits();
  read(1);                                                         // a hit through GetRow
  ASSERT_NE(Rows().UseCachedRow(3, CVN_DIRECTION_NONE), nullptr);  // and one copied out
  EXPECT_EQ(Rows().Hits(), hits + 2);
  read(101);
  read(102);
  auto cached = [&] {
    std::vector<int32_t> numbers;
    for (int32_t n = 1; n <= 300; ++n)
      if (Rows().InCache(n)) numbers.push_back(n);
    return numbers;
  };
  std::vector<int32_t> expected{1, 3};
  for (int32_t n = 5; n <= 102; ++n) expected.push_back(n);
  EXPECT_EQ(cached(), expected);
  // Blocks 1 and 3 were placed again when their turn came: they go in their
  // new turn, after every block placed before them, each before the block
  // that came in after it.
  for (int32_t n = 103; n <= 198; ++n) read(n);
  EXPECT_TRUE(Rows().InCache(1));
  EXPECT_TRUE(Rows().InCache(3));
  EXPECT_FALSE(Rows().InCache(100));
  read(199);
  EXPECT_FALSE(Rows().InCache(1));
  EXPECT_TRUE(Rows().InCache(101));
  read(200);
  EXPECT_FALSE(Rows().InCache(101));
  EXPECT_TRUE(Rows().InCache(3));
  read(201);
  EXPECT_FALSE(Rows().InCache(3));
  EXPECT_EQ(Rows().BufferCount(), 100);
}

// A row read alone (a join's partner found through an index) that is not
// cached while the cache is full goes straight from the file into the
// walk's copy, leaving the cache as it was: the copy is the block the cache
// would have taken in (fields and bytes, a deleted block's too), and a row
// changed in the cache and not written yet is still read from the cache.
TEST_F(RowFileTest, ARowReadAloneIntoAFullCacheGoesPastItAsTheCacheWouldServeIt) {
  FTable->RowBufferSize = 100 * FTable->Definition.Columns.RowsetRowSize();
  FTable->OpenRows();
  for (int32_t i = 1; i <= 300; ++i)
    FTable->InsertRow([i](TCVNRowValues& values) { values.Value(1).SetAsString(IntToStr16(i)); });
  FTable->WriteRows();
  TCVNRowsetNavigator by(Rows(), 1);
  Rename(by, 120, u"New");
  FTable->DeleteRow(150);
  FTable->WriteRows();
  Rows().DiscardBuffers(false);
  ASSERT_EQ(Rows().MaxBufferCount(), 100);
  for (int32_t n = 1; n <= 100; ++n) Rows().PutRow(Rows().GetRow(n, false, CVN_DIRECTION_NONE, 1));
  // Changed in the cache, not written.
  Rename(by, 50, u"Kept");

  TCVNRowsetNavigator alone(Rows(), 1);
  for (const int32_t number : {120, 150, 200, 300, 7}) {
    SCOPED_TRACE(number);
    const bool cached = Rows().InCache(number);
    const int64_t reads = Rows().Reads();
    bool changes = false;
    ASSERT_TRUE(alone.GotoNumber(number, CVN_DIRECTION_NONE, changes));
    EXPECT_FALSE(changes);
    EXPECT_EQ(Rows().InCache(number), cached);
    EXPECT_EQ(Rows().BufferCount(), 100);
    EXPECT_EQ(Rows().Reads(), reads + (cached ? 0 : 1));
    // The block the cache takes in, for comparison.
    TCVNRowsetRow* block = Rows().GetRow(number, false, CVN_DIRECTION_NONE, 1);
    const TCVNRowsetRow& copy = alone.Row();
    EXPECT_TRUE(copy.Compare(*block));
    EXPECT_EQ(copy.Status(), block->Status());
    EXPECT_FALSE(copy.Modified());
    EXPECT_EQ(0, std::memcmp(copy.BufferStream().Memory(), block->BufferStream().Memory(),
                             static_cast<size_t>(Rows().BufferSize())));
    Rows().PutRow(block);
  }
  EXPECT_EQ(NameAt(alone, 120), u"New");
  EXPECT_EQ(NameAt(alone, 150), u"-");
  EXPECT_EQ(NameAt(alone, 50), u"Kept");
  EXPECT_EQ(NameAt(alone, 299), u"299");
  FTable->WriteRows();
}

// Shared operating-system files behind block caches of eight 512-byte blocks.
class TSmallBlockFiles : public TCVNBufferedOSFileManager {
 public:
  int32_t GetFileBufferBlockSize(std::u16string_view /*fileName*/) override { return 512; }
  int64_t GetMaximumFileBufferSize(std::u16string_view /*fileName*/) override { return 8 * 512; }

 protected:
  bool GetExclusiveFileAccess() override { return false; }
  int32_t GetFlushInterval() override { return 0; }
};

// Rows read alone past a full row cache (a join's partners found through an
// index) are copied from the file's block cache where it holds them whole
// and read from the file otherwise. Under a file cache of a few small blocks,
// with rows renamed, deleted and inserted again into their freed blocks
// between the reads, written or only changed in the row cache, inside a
// transaction committed or rolled back and outside one, in a plain and an
// enciphered table, every read equals the rows as they stand; in the plain
// table both ways were taken.
TEST(RowFileReadAlone, RowsReadPastTheRowCacheAreTheRowsAsTheyStand) {
  constexpr int32_t kRows = 300;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TTempFolder folder;
    TSmallBlockFiles files;
    files.Initialize();
    TRowTable table(files, folder.Path());
    table.Encrypted = encrypted;
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 6);
    table.RowBufferSize = 20 * table.Definition.Columns.RowsetRowSize();
    table.OpenRows();
    TCVNRowsetManager& rows = table.Rows();
    std::vector<std::u16string> names(kRows + 1);  // "-" for a deleted block
    const auto named = [](const std::u16string& name) {
      return [name](TCVNRowValues& values) { values.Value(1).SetAsString(name); };
    };
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::u16string name = u"r" + IntToStr16(i);
      ASSERT_EQ(table.InsertRow(named(name)), i);
      names[static_cast<size_t>(i)] = name;
    }
    table.WriteRows();
    TCVNFileBufferManager& blocks = *rows.FileStream()->FileObject().BufferManager();
    TCVNRowsetNavigator alone(rows, 1);
    TCVNRowsetNavigator writer(rows, 1);
    std::vector<int32_t> freed;  // the free list, its head last
    int32_t fromFileCache = 0;
    int32_t fromFile = 0;
    const auto read = [&](int32_t number) {
      SCOPED_TRACE(number);
      TCVNIOStatistics before, after;
      blocks.GetStatistics(before);
      const int64_t rowReads = rows.Reads();
      bool changes = false;
      ASSERT_TRUE(alone.GotoNumber(number, CVN_DIRECTION_NONE, changes));
      EXPECT_FALSE(changes);
      const bool deleted = alone.Row().Status() == TCVNRowsetRow::StatusDeleted;
      EXPECT_EQ(deleted ? u"-" : alone.RowValues().Value(1).AsString(), names[static_cast<size_t>(number)]);
      blocks.GetStatistics(after);
      if (rows.Reads() == rowReads) return;  // the row cache's
      if (after.Misses == before.Misses)
        ++fromFileCache;
      else
        ++fromFile;
    };
    uint32_t seed = 7;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int32_t>((seed >> 8) % kRows) + 1;
    };
    enum TEnd { kWritten, kLeftInTheCache, kCommitted, kRolledBack };
    for (const TEnd end : {kWritten, kLeftInTheCache, kCommitted, kRolledBack, kWritten, kRolledBack}) {
      SCOPED_TRACE(static_cast<int>(end));
      const std::vector<std::u16string> before = names;
      const std::vector<int32_t> freedBefore = freed;
      const bool transaction = end == kCommitted || end == kRolledBack;
      if (transaction) StartTableTransaction(table.TableFiles());
      for (int32_t step = 0; step < 120; ++step) {
        // A row read again soon after, and others apart.
        const int32_t number = step % 3 == 2 ? std::max(1, next() % 40) : next();
        read(number);
        if (step % 5 != 4) continue;
        int32_t changed = next();
        if (names[static_cast<size_t>(changed)] == u"-") {
          // A new row takes the block freed last.
          changed = freed.back();
          freed.pop_back();
          names[static_cast<size_t>(changed)] = u"n" + IntToStr16(step);
          ASSERT_EQ(table.InsertRow(named(names[static_cast<size_t>(changed)])), changed);
        } else if (step % 2 == 0) {
          table.DeleteRow(changed);
          names[static_cast<size_t>(changed)] = u"-";
          freed.push_back(changed);
          if (step % 4 == 0) {
            // At once into the block it freed.
            read(changed);
            freed.pop_back();
            names[static_cast<size_t>(changed)] = u"i" + IntToStr16(step);
            ASSERT_EQ(table.InsertRow(named(names[static_cast<size_t>(changed)])), changed);
          }
        } else {
          std::u16string& name = names[static_cast<size_t>(changed)];
          bool changes = false;
          ASSERT_TRUE(writer.GotoNumber(changed, CVN_DIRECTION_NONE, changes));
          TCVNRowsetRowValues values(rows, 1, true);
          values.Assign(writer.RowValues());
          name = u"u" + IntToStr16(step);
          values.Value(1).SetAsString(name);
          int32_t counter = 0;
          writer.Update(values, changed, counter);
        }
        read(changed);
      }
      if (end == kWritten) table.WriteRows();
      if (end == kCommitted) CommitTableFiles(table.TableFiles(), false, true);
      if (end == kRolledBack) {
        for (TCVNTableFileManager* file : table.TableFiles()) file->Rollback();
        names = before;
        freed = freedBefore;
        // A row's counters come back with it: the copies start afresh, as
        // a cursor's do after a rollback.
        alone.ClearPosition();
        writer.ClearPosition();
      }
      for (int32_t number = 1; number <= kRows; number += 7) read(number);
    }
    table.WriteRows();
    if (!encrypted) {
      EXPECT_GT(fromFileCache, 0);
      EXPECT_GT(fromFile, 0);
    }
    table.CloseRows();
  }
}

// A row copied straight out of the cache is a hit that holds nothing and
// leaves it reusable; a row not cached, not loaded yet, or changed and not
// queued yet (its release would queue it for writing) is left to GetRow. A
// changed row queued already is served as it stands, still queued.
TEST_F(RowFileTest, ARowUsedFromTheCacheIsAHitThatHoldsNothing) {
  FTable->OpenRows();
  InsertNamed({u"A", u"B", u"C"});
  Rows().DiscardBuffers(false);
  EXPECT_EQ(Rows().UseCachedRow(2, CVN_DIRECTION_FORWARD), nullptr);
  // One read of rows 1 .. 3 loads row 1 only.
  Rows().PutRow(Rows().GetRow(1, true, CVN_DIRECTION_FORWARD, 3));
  ASSERT_TRUE(Rows().InCache(2));
  EXPECT_EQ(Rows().UseCachedRow(2, CVN_DIRECTION_FORWARD), nullptr);
  Rows().PutRow(Rows().GetRow(2, false, 0, 0));
  const int64_t hits = Rows().Hits();
  const TCVNRowsetRow* row = Rows().UseCachedRow(2, CVN_DIRECTION_FORWARD);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Number(), 2);
  EXPECT_EQ(row->UseCount(), 0);
  EXPECT_EQ(Rows().Hits(), hits + 1);
  EXPECT_EQ(Rows().UseCachedRow(4, CVN_DIRECTION_FORWARD), nullptr);
  EXPECT_EQ(Rows().UseCachedRow(0, CVN_DIRECTION_FORWARD), nullptr);
  // Changed while held: the release queues it, as GetRow's path does.
  TCVNRowsetRow* held = Rows().GetRow(3, false, 0, 0);
  held->SetModified(true);
  EXPECT_EQ(Rows().UseCachedRow(3, CVN_DIRECTION_FORWARD), nullptr);
  TCVNRowsetNavigator navigator(Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 3), u"C");
  EXPECT_EQ(held->UseCount(), 1);
  EXPECT_TRUE(held->WriteFlag());
  Rows().PutRow(held);
  const TCVNRowsetRow* queued = Rows().UseCachedRow(3, CVN_DIRECTION_FORWARD);
  ASSERT_EQ(queued, held);
  EXPECT_EQ(queued->UseCount(), 0);
  EXPECT_TRUE(queued->Modified());
  EXPECT_TRUE(queued->WriteFlag());
  FTable->WriteRows();
  EXPECT_EQ(NameAt(navigator, 3), u"C");
}

// A walk remembers the blocks it looked up, and those it fetches ahead, by
// number: whatever changes what a number stands for beneath it (the cache
// dropped, a change by the walk's own navigator or another one, a rollback
// that takes changed blocks back, another session's change) must make it
// look again, so that every step reads the row as it now stands.
TEST_F(RowFileTest, AWalkSeesEveryChangeOfTheCacheBeneathIt) {
  constexpr int32_t kRows = 400;
  FTable->OpenRows();
  auto nameOf = [](int32_t number) { return IntToStr16(number); };
  for (int32_t i = 1; i <= kRows; ++i)
    FTable->InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(nameOf(i)); });
  FTable->WriteRows();
  std::vector<std::u16string> expected(kRows + 1);
  for (int32_t i = 1; i <= kRows; ++i) expected[i] = nameOf(i);
  TCVNRowsetNavigator navigator(Rows(), 1);
  TCVNRowsetNavigator writer(Rows(), 1);
  bool changes = false;
  // Steps the walk to Target, each row checked against what it should hold.
  auto walkTo = [&](int32_t target) {
    std::u16string wrong;
    while (navigator.RowNumber() != target) {
      const bool forward = navigator.RowNumber() < target;
      ASSERT_TRUE(forward ? navigator.Next(changes) : navigator.Prior(changes));
      ASSERT_FALSE(changes);
      const int32_t number = navigator.RowNumber();
      const std::u16string name = navigator.RowValues().Value(1).AsString();
      if (name != expected[number]) wrong += name + u" at " + IntToStr16(number) + u"; ";
    }
    EXPECT_EQ(wrong, u"");
  };
  ASSERT_TRUE(navigator.First(changes));
  walkTo(60);
  // The cache dropped under the walk.
  Rows().DiscardBuffers(false);
  walkTo(120);
  // Rows ahead changed by another navigator and by the walk's own.
  Rename(writer, 130, u"W");
  expected[130] = u"W";
  Rename(navigator, 125, u"N");
  expected[125] = u"N";
  navigator.GotoNumber(120, CVN_DIRECTION_FORWARD, changes);
  walkTo(160);
  FTable->WriteRows();
  // A rollback takes back the blocks changed in its transaction.
  Rows().StartTransaction();
  Rename(writer, 170, u"T");
  Rename(writer, 150, u"T");
  navigator.GotoNumber(160, CVN_DIRECTION_FORWARD, changes);
  Rows().Rollback();
  walkTo(200);
  walkTo(140);
  // Another session's change drops the cache once it is noticed.
  {
    TRowTable other(FFiles, FFolder.Path());
    other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    other.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    other.OpenRows();
    TCVNRowsetNavigator otherWriter(other.Rows(), 1);
    NameAt(otherWriter, 210);
    TCVNRowsetRowValues values(other.Rows(), 1, true);
    values.Assign(otherWriter.RowValues());
    values.Value(1).SetAsString(u"S");
    int32_t counter = 0;
    otherWriter.Update(values, 210, counter);
    other.WriteRows();
    other.CloseRows();
  }
  expected[210] = u"S";
  EXPECT_TRUE(FTable->CheckForChanges());
  walkTo(kRows);
}

TEST_F(RowFileTest, AMoveThatMeetsAnotherSessionsChangeReturnsWithoutMoving) {
  FTable->OpenRows();
  InsertNamed({u"Ann", u"Bob"});
  TRowTable reader(FFiles, FFolder.Path());
  reader.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  reader.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  reader.OpenRows();
  TCVNRowsetNavigator navigator(reader.Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 2), u"Bob");

  // The writer changes row 1; the reader holds block 2 only.
  TCVNRowsetNavigator writer(Rows(), 1);
  NameAt(writer, 1);
  TCVNRowsetRowValues values(Rows(), 1, true);
  values.Assign(writer.RowValues());
  values.Value(1).SetAsString(u"Cy");
  int32_t counter = 0;
  writer.Update(values, 1, counter);
  FTable->WriteRows();

  bool changes = false;
  EXPECT_FALSE(navigator.Prior(changes));
  EXPECT_TRUE(changes);
  EXPECT_EQ(navigator.RowNumber(), 2);
  EXPECT_TRUE(navigator.Prior(changes));  // the view is up to date now: block 1 is read
  EXPECT_FALSE(changes);
  EXPECT_EQ(navigator.RowNumber(), 1);
  EXPECT_EQ(navigator.RowValues().Value(1).AsString(), u"Cy");
}

TEST_F(RowFileTest, RowLocksBetweenSessionsAndProcesses) {
  FTable->OpenRows();
  EXPECT_FALSE(Rows().LockRow(0));
  EXPECT_FALSE(Rows().UnlockRow(0));
  ASSERT_TRUE(Rows().LockRow(10));
  EXPECT_FALSE(Rows().LockRow(10));  // held, by this session too

  // Another session of this process.
  TRowTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  other.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  other.OpenRows();
  EXPECT_FALSE(other.Rows().LockRow(10));
  EXPECT_TRUE(other.Rows().LockRow(11));

  // Another process: 0 when it was refused row 10 and given row 12.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSharedOSFileManager files;
    files.Initialize();
    TRowTable own(files, FFolder.Path());
    own.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    own.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    own.OpenRows();
    _exit(!own.Rows().LockRow(10) && !own.Rows().LockRow(11) && own.Rows().LockRow(12) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(Rows().UnlockRow(10));
  EXPECT_TRUE(other.Rows().LockRow(10));
  EXPECT_TRUE(Rows().LockRow(12));  // the child's lock went with it
}

TEST(RowFileExclusive, RowLocksUnderExclusiveFileAccessAreInProcess) {
  TCVNMemoryFileManager files;
  files.Initialize();
  ASSERT_TRUE(files.ExclusiveFileAccess());
  TRowTable table(files, u"");
  table.OpenRows();
  TRowTable other(files, u"");
  other.OpenRows();
  EXPECT_TRUE(table.Rows().LockRow(10));
  EXPECT_FALSE(other.Rows().LockRow(10));
  EXPECT_TRUE(table.Rows().UnlockRow(10));
  EXPECT_FALSE(table.Rows().UnlockRow(10));
  EXPECT_TRUE(other.Rows().LockRow(10));
}

// Runs of rows lock whole or not at all, and go back together; a run not
// wholly held goes back row by row, answering false.
TEST_F(RowFileTest, RowRunsLockWholeAndGoBackTogether) {
  FTable->OpenRows();
  TRowTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  other.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  other.OpenRows();
  ASSERT_TRUE(other.Rows().LockRow(15));
  EXPECT_FALSE(Rows().LockRows(0, 3));
  ASSERT_TRUE(Rows().LockRows(10, 5));   // 10..14
  EXPECT_FALSE(Rows().LockRows(13, 4));  // 13 is this session's
  EXPECT_FALSE(Rows().LockRows(16, 3) && Rows().LockRows(14, 3));
  EXPECT_TRUE(Rows().UnlockRows(16, 3));
  EXPECT_FALSE(other.Rows().LockRow(12));
  // Another process meets the run in the file system: 0 when it was refused
  // row 12 and given row 20.
  auto childSees = [&](int32_t refused, int32_t given) {
    const pid_t child = fork();
    if (child == 0) {
      TSharedOSFileManager files;
      files.Initialize();
      TRowTable own(files, FFolder.Path());
      own.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
      own.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
      own.OpenRows();
      _exit((refused == 0 || !own.Rows().LockRow(refused)) && own.Rows().LockRow(given) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(childSees(12, 20));
  EXPECT_TRUE(Rows().UnlockRows(10, 5));
  EXPECT_TRUE(childSees(0, 12));
  EXPECT_FALSE(Rows().UnlockRows(10, 2));
  // Part of a run held: what is held goes back.
  ASSERT_TRUE(Rows().LockRow(30));
  EXPECT_FALSE(Rows().UnlockRows(29, 3));
  EXPECT_TRUE(other.Rows().LockRow(30));
}

TEST(RowFileExclusive, RowRunsUnderExclusiveFileAccessLockWholeOrNotAtAll) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TRowTable table(files, u"");
  table.OpenRows();
  TRowTable other(files, u"");
  other.OpenRows();
  ASSERT_TRUE(other.Rows().LockRow(17));
  EXPECT_TRUE(table.Rows().LockRows(10, 5));
  EXPECT_FALSE(other.Rows().LockRow(12));
  EXPECT_FALSE(table.Rows().LockRows(15, 3));  // 17 is held: 15 and 16 are not left locked
  EXPECT_TRUE(other.Rows().LockRow(15));
  EXPECT_TRUE(other.Rows().LockRow(16));
  EXPECT_TRUE(table.Rows().UnlockRows(10, 5));
  EXPECT_FALSE(table.Rows().UnlockRows(10, 1));
  EXPECT_TRUE(other.Rows().LockRow(12));
}

// Runs given back together under exclusive file access: every row of them,
// the other session's lock kept; a set of runs not wholly held gives back
// what is held, answering false.
TEST(RowFileExclusive, RowRunsUnderExclusiveFileAccessGoBackTogether) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TRowTable table(files, u"");
  table.OpenRows();
  TRowTable other(files, u"");
  other.OpenRows();
  for (const bool otherHolds : {false, true}) {
    SCOPED_TRACE(otherHolds);
    if (otherHolds) {
      ASSERT_TRUE(other.Rows().LockRow(300));
    }
    ASSERT_TRUE(table.Rows().LockRows(1, 40));
    ASSERT_TRUE(table.Rows().LockRows(100, 200));
    EXPECT_TRUE(table.Rows().UnlockRowRuns({{1, 40}, {100, 200}}));
    for (const int32_t row : {1, 40, 100, 299}) {
      EXPECT_TRUE(other.Rows().LockRow(row)) << row;
      EXPECT_TRUE(other.Rows().UnlockRow(row)) << row;
    }
    // The other session's row is still held.
    EXPECT_EQ(table.Rows().LockRow(300), !otherHolds);
    EXPECT_TRUE((otherHolds ? other : table).Rows().UnlockRow(300));
  }
  // Row 6 not held: the rest goes back all the same.
  ASSERT_TRUE(table.Rows().LockRows(1, 5));
  ASSERT_TRUE(table.Rows().LockRow(7));
  EXPECT_FALSE(table.Rows().UnlockRowRuns({{1, 5}, {6, 2}}));
  for (const int32_t row : {1, 5, 6, 7}) {
    EXPECT_TRUE(other.Rows().LockRow(row)) << row;
    EXPECT_TRUE(other.Rows().UnlockRow(row)) << row;
  }
  // Runs out of order are given back row by row.
  ASSERT_TRUE(table.Rows().LockRows(20, 2));
  ASSERT_TRUE(table.Rows().LockRows(10, 2));
  EXPECT_TRUE(table.Rows().UnlockRowRuns({{20, 2}, {10, 2}}));
  EXPECT_TRUE(other.Rows().LockRows(10, 12));
  EXPECT_TRUE(other.Rows().UnlockRows(10, 12));
}

// A transaction's set of rows goes back at once when it is every row lock
// of the file; when another session holds a row too, or the set names a row
// that is not locked, nothing goes back (the runs' way is the caller's then).
TEST(RowFileExclusive, AllRowsGoBackAtOnceOnlyWhenTheyAreEveryLockOfTheFile) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TRowTable table(files, u"");
  table.OpenRows();
  TRowTable other(files, u"");
  other.OpenRows();
  struct TCase {
    const char* Name;
    int32_t OtherHolds;  // a row the other session holds, or 0
    int32_t Named;       // the set's last row (301 is locked)
    bool Back;
  };
  for (const TCase& c : {TCase{"every lock", 0, 301, true}, TCase{"another's row too", 400, 301, false},
                         TCase{"a row not locked named", 0, 500, false}}) {
    SCOPED_TRACE(c.Name);
    if (c.OtherHolds != 0) {
      ASSERT_TRUE(other.Rows().LockRow(c.OtherHolds));
    }
    ASSERT_TRUE(table.Rows().LockRows(1, 40));
    ASSERT_TRUE(table.Rows().LockRows(100, 200));
    ASSERT_TRUE(table.Rows().LockRow(301));
    TCVNSparseBitmap rows(true, false, 0);
    rows.SetBitCount(std::numeric_limits<int32_t>::max());
    rows.SetBitRun(1, 40);
    rows.SetBitRun(100, 200);
    rows.SetBit(c.Named);
    EXPECT_EQ(table.Rows().UnlockAllRows(rows), c.Back);
    for (const int32_t row : {1, 40, 100, 299, 301}) EXPECT_EQ(other.Rows().LockRow(row), c.Back) << row;
    if (c.Back) {
      for (const int32_t row : {1, 40, 100, 299, 301}) EXPECT_TRUE(other.Rows().UnlockRow(row)) << row;
    } else {
      EXPECT_TRUE(table.Rows().UnlockRowRuns({{1, 40}, {100, 200}, {301, 1}}));
    }
    if (c.OtherHolds != 0) {
      EXPECT_TRUE(other.Rows().UnlockRow(c.OtherHolds));
    }
    EXPECT_TRUE(other.Rows().LockRows(1, 400));
    EXPECT_TRUE(other.Rows().UnlockRows(1, 400));
  }
}

TEST_F(RowFileTest, EmptyRestartsRowIDsButNotVersions) {
  FTable->OpenRows();
  InsertNamed({u"a", u"b", u"c"});
  Rows().Empty();
  FTable->WriteRows();
  EXPECT_EQ(Rows().RowCount(), 0);
  EXPECT_EQ(Rows().LastNumber(), 0);
  InsertNamed({u"d"});
  TCVNRowsetNavigator navigator(Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 1), u"d");
  EXPECT_EQ(navigator.RowValues().Value(0).AsInteger(), 1);
  EXPECT_EQ(navigator.Row().Version(), 4);
}

// Emptying that keeps the header's settings writes the bytes a full reset
// writes, and leaves the counters where a full reset leaves them.
TEST_F(RowFileTest, EmptyKeepingSettingsWritesWhatEmptyWrites) {
  TCVNFixedClock clock(0x0102030405060708);
  TCVNClockOverride fixed(clock);
  const auto emptiedBytes = [&](const std::u16string& name, bool keepSettings) {
    TRowTable table(FFiles, FFolder.Path(), 1, name);
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    table.OpenRows();
    for (const char16_t* text : {u"a", u"b"})
      table.InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(text); });
    table.WriteRows();
    if (keepSettings)
      table.Rows().EmptyKeepingSettings();
    else
      table.Rows().Empty();
    table.InsertRow([&](TCVNRowValues& values) { values.Value(1).SetAsString(u"c"); });
    table.WriteRows();
    EXPECT_EQ(table.Rows().RowCount(), 1);
    EXPECT_EQ(table.Rows().LastNumber(), 1);
    table.CloseRows();
    return FileBytes(FFolder, std::string(name.begin(), name.end()) + ".CVNTbl");
  };
  const Bytes reset = emptiedBytes(u"Reset", false);
  const Bytes kept = emptiedBytes(u"Kept", true);
  ASSERT_EQ(kept.size(), reset.size());
  EXPECT_EQ(HexOf(kept.data(), kept.size()), HexOf(reset.data(), reset.size()));
}

// A file that keeps a spare keeps its lone block in place through an
// emptying that keeps its settings: the next row comes in it, every byte of
// the earlier row gone; and a header read again (the emptying, never
// written, undone) reads the row from the file, not the block's bytes
// changed since.
TEST_F(RowFileTest, ALoneBlockKeptThroughAnEmptyingComesBackNewAndNeverAsTheFilesRow) {
  FTable->OpenRows();
  InsertNamed({u"a"});
  Rows().KeepSpareBlocks(1);
  TCVNRowsetNavigator navigator(Rows(), 1);
  Rename(navigator, 1, u"bb");
  Rows().EmptyKeepingSettings();
  EXPECT_EQ(Rows().LastNumber(), 0);
  EXPECT_EQ(Rows().BufferCount(), 0);
  EXPECT_EQ(Rows().SpareBlockCount(), 1);
  EXPECT_FALSE(Rows().CheckForChanges());
  ASSERT_EQ(Rows().LastNumber(), 1);
  EXPECT_EQ(NameAt(navigator, 1), u"a");

  Rows().EmptyKeepingSettings();
  FTable->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"c"); });
  EXPECT_EQ(Rows().SpareBlockCount(), 0);
  TCVNRowsetRow* row = Rows().GetRow(1, false, CVN_DIRECTION_NONE, 0);
  EXPECT_EQ(row->Status(), TCVNRowsetRow::StatusLive);
  EXPECT_EQ(row->UpdateCounter(), 1);
  EXPECT_EQ(row->RowID(), 1);
  Rows().PutRow(row);
  TCVNRowsetNavigator reader(Rows(), 1);
  EXPECT_EQ(NameAt(reader, 1), u"c");
  EXPECT_TRUE(reader.RowValues().Value(2).Null());
  FTable->WriteRows();
  EXPECT_EQ(Rows().RowCount(), 1);
}

// Emptying a file of one row keeping its settings and storing one row again
// in one step leaves every field, count and byte as the emptying and a
// navigator's insert leave them: whatever the earlier row went through, and
// in the file written after.
TEST_F(RowFileTest, ARefillOfALoneRowLeavesTheFileAsAnEmptyingAndAnInsert) {
  TCVNFixedClock clock(0x0102030405060708);
  TCVNClockOverride fixed(clock);
  struct TCase {
    const char* Name;
    // What the lone row goes through before the emptying.
    std::function<void(TRowTable&)> Before;
  };
  const std::vector<TCase> cases{
      {"as stored", [](TRowTable&) {}},
      {"updated",
       [](TRowTable& table) {
         TCVNRowsetNavigator by(table.Rows(), 1);
         bool changes = false;
         by.GotoNumber(1, CVN_DIRECTION_NONE, changes);
         TCVNRowsetRowValues values(table.Rows(), 1, true);
         values.Assign(by.RowValues());
         values.Value(1).SetAsString(u"zz");
         int32_t counter = 0;
         by.Update(values, 1, counter);
       }},
      {"deleted", [](TRowTable& table) { table.DeleteRow(1); }},
  };
  // The file's and its row's state, each number in its place.
  const auto state = [](TRowTable& table, uint64_t changesBefore) {
    TCVNRowsetManager& rows = table.Rows();
    std::vector<int64_t> seen{
        rows.RowCount(),        rows.LastRowID(),
        rows.LastVersion(),     rows.Status(),
        rows.Updated(),         rows.LastNumber(),
        rows.FreeListHead(),    rows.BufferCount(),
        rows.SpareBlockCount(), rows.WriteBufferCount(),
        rows.Modified(),        rows.Hits(),
        rows.Misses(),          static_cast<int64_t>(rows.ChangeCount() - changesBefore)};
    TCVNRowsetRow* row = rows.GetRow(1, false, CVN_DIRECTION_NONE, 0);
    for (int64_t field : {int64_t{row->Status()}, int64_t{row->Version()}, int64_t{row->UpdateCounter()},
                          int64_t{row->InternalCounter()}, int64_t{row->NextNumber()}, int64_t{row->RowID()},
                          int64_t{row->Modified()}, int64_t{row->UseCount()}})
      seen.push_back(field);
    const TCVNMemoryStream& bytes = row->BufferStream();
    for (int64_t i = 0; i < bytes.Size(); ++i) seen.push_back(bytes.Memory()[i]);
    rows.PutRow(row);
    return seen;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto run = [&](const std::u16string& name, bool refill) {
      TRowTable table(FFiles, FFolder.Path(), 1, name);
      table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
      table.Definition.AddColumn(u"Beds", CVN_TYPE_INTEGER);
      table.OpenRows();
      table.Rows().KeepSpareBlocks(1);
      table.InsertRow([](TCVNRowValues& values) {
        values.Value(1).SetAsString(u"abcd");
        values.Value(2).SetAsInteger(7);
      });
      c.Before(table);
      const uint64_t changesBefore = table.Rows().ChangeCount();
      if (refill) {
        TCVNRowsetRowValues values(table.Rows(), 1, true);
        values.Clear();
        values.Value(1).SetAsString(u"b");
        int32_t version = 0;
        int32_t number = 0;
        int32_t counter = 0;
        EXPECT_TRUE(table.Rows().RefillLoneRow(values, version, number, counter));
        EXPECT_EQ(values.Value(0).AsInteger(), 1);
        EXPECT_EQ(version, table.Rows().LastVersion());
        EXPECT_EQ(number, 1);
        EXPECT_EQ(counter, 1);
      } else {
        table.Rows().EmptyKeepingSettings();
        table.InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"b"); });
      }
      std::vector<int64_t> seen = state(table, changesBefore);
      table.WriteRows();
      table.CloseRows();
      const Bytes file = FileBytes(FFolder, std::string(name.begin(), name.end()) + ".CVNTbl");
      seen.insert(seen.end(), file.begin(), file.end());
      return seen;
    };
    const std::u16string suffix(c.Name, c.Name + 2);
    EXPECT_EQ(run(u"Refilled" + suffix, true), run(u"Emptied" + suffix, false));
  }

  // A file of two rows, or one that keeps no spare, is not refilled.
  for (const int32_t rows : {2, 1}) {
    TRowTable table(FFiles, FFolder.Path(), 1, u"Other");
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    table.OpenRows();
    if (rows == 2) table.Rows().KeepSpareBlocks(1);
    for (int32_t i = 0; i < rows; ++i) table.InsertRow();
    TCVNRowsetRowValues values(table.Rows(), 1, true);
    int32_t version = 0;
    int32_t number = 0;
    int32_t counter = 0;
    EXPECT_FALSE(table.Rows().RefillLoneRow(values, version, number, counter));
    EXPECT_EQ(table.Rows().LastNumber(), rows);
    EXPECT_EQ(table.Rows().RowCount(), rows);
    table.CloseRows();
  }
}

// A clock that counts how often it is read.
class TCountingClock : public TCVNClock {
 public:
  explicit TCountingClock(int64_t now) : FNow(now) {}
  int64_t Now(bool /*utc*/) const override {
    ++Reads;
    return FNow;
  }
  mutable int32_t Reads = 0;

 private:
  int64_t FNow;
};

TEST_F(RowFileTest, AHeaderResetReadsNoClockAndASaveStampsIt) {
  FTable->OpenRows();
  InsertNamed({u"a"});
  TCountingClock clock(0x0A0B0C0D0E0F);
  TCVNClockOverride counted(clock);
  Rows().Empty();
  EXPECT_EQ(clock.Reads, 0);
  EXPECT_EQ(Rows().Updated(), 0);
  FTable->WriteRows();
  EXPECT_EQ(Rows().Updated(), 0x0A0B0C0D0E0F);
}

// A statement's savepoint keeps the header's fields without reading the
// clock, its rollback gives them back, and the write that follows stamps
// the file with its own time.
TEST_F(RowFileTest, ASavepointKeepsTheHeaderWithoutTheClock) {
  FTable->OpenRows();
  InsertNamed({u"a"});
  TCountingClock clock(0x0A0B0C0D0E0F);
  TCVNClockOverride counted(clock);
  const int64_t written = Rows().Updated();
  const int32_t lastRowID = Rows().LastRowID();
  Rows().StartTransaction();
  Rows().BeginSavepoint();
  FTable->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"b"); });
  EXPECT_EQ(Rows().RowCount(), 2);
  Rows().RollbackToSavepoint();
  EXPECT_EQ(Rows().RowCount(), 1);
  EXPECT_EQ(Rows().LastRowID(), lastRowID);
  EXPECT_EQ(Rows().Updated(), written);
  Rows().BeginSavepoint();
  FTable->InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"c"); });
  Rows().ReleaseSavepoint();
  EXPECT_EQ(clock.Reads, 0);
  FTable->WriteRows();
  EXPECT_EQ(Rows().Updated(), 0x0A0B0C0D0E0F);
  Rows().ReloadHeader();
  EXPECT_EQ(Rows().Updated(), 0x0A0B0C0D0E0F);
  EXPECT_EQ(Rows().RowCount(), 2);
}

TEST_F(RowFileTest, CountersThatHandOutValuesNeverWrap) {
  TCVNColumn& number = FTable->Definition.AddColumn(u"Number", CVN_TYPE_INTEGER);
  number.SetIdentity(true);
  number.SetIncrementValue(10);
  number.SetSeedValue(100);
  FTable->Definition.Columns.UpdateColumnInfo();
  FTable->OpenRows();
  const int32_t position = number.Position();
  EXPECT_EQ(Rows().LastValue(position), 100);
  EXPECT_EQ(Rows().GetLastValue(position), 110);

  // An identity value given by hand is not handed out again.
  FTable->InsertRow([&](TCVNRowValues& values) { values.Value(position).SetAsInteger(500); });
  EXPECT_EQ(Rows().GetLastValue(position), 510);

  int32_t code = 0;
  Rows().SetLastValue(position, std::numeric_limits<int32_t>::max() - 5);
  EXPECT_EQ(ErrorOf([&] { Rows().GetLastValue(position); }, &code),
            u"The table Guests is full (Identity values of the column Number exhausted)");
  EXPECT_EQ(code, CVN_ERROR_FULL);

  Rows().SetLastRowID(std::numeric_limits<int32_t>::max());
  code = 0;
  EXPECT_EQ(ErrorOf([&] { Rows().GetLastRowID(); }, &code), u"The table Guests is full (Row IDs exhausted)");
  EXPECT_EQ(code, CVN_ERROR_FULL);

  // Row versions decide which row a BLOB chain belongs to: a version given
  // out again could make a row take another's chains.
  Rows().SetLastVersion(std::numeric_limits<int32_t>::max());
  code = 0;
  EXPECT_EQ(ErrorOf([&] { Rows().GetLastVersion(); }, &code),
            u"The table Guests is full (Row versions exhausted)");
  EXPECT_EQ(code, CVN_ERROR_FULL);
  EXPECT_EQ(Rows().LastVersion(), std::numeric_limits<int32_t>::max());
  auto row = Rows().CreateNewRow();
  row->SetVersion(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ErrorOf([&] { row->IncVersion(); }), u"The table Guests is full (Row versions exhausted)");
  EXPECT_EQ(row->Version(), std::numeric_limits<int32_t>::max());

  // Update counters only need to differ from the last one.
  row->SetUpdateCounter(std::numeric_limits<int32_t>::max());
  row->IncUpdateCounter();
  EXPECT_EQ(row->UpdateCounter(), 1);
}

// A file manager whose files may lock bytes from a small size on.
class TSmallLockedFiles : public TCVNMemoryFileManager {
 public:
  int64_t LockedSize = 0;

 protected:
  int64_t GetMaximumLockedFileSize() override { return LockedSize; }
};

TEST(RowFileFull, NoRowReachesTheLockBytes) {
  TSmallLockedFiles files;
  files.LockedSize = 16384 + 3 * TTestTable(1).Columns.RowsetRowSize();  // room for three rows
  files.Initialize();
  TRowTable table(files, u"");
  table.OpenRows();
  for (int i = 0; i < 3; ++i) table.InsertRow();
  int32_t code = 0;
  EXPECT_EQ(ErrorOf([&] { table.InsertRow(); }, &code), u"The table Guests is full (Hotel/Guests.CVNTbl)");
  EXPECT_EQ(code, CVN_ERROR_FULL);
  EXPECT_EQ(table.Rows().LastNumber(), 3);
  EXPECT_EQ(table.Rows().RowCount(), 3);
  table.DeleteRow(2);
  EXPECT_EQ(table.InsertRow(), 2);  // a freed block still takes a row
}

TEST_F(RowFileTest, AFreeListHeadThatIsALiveRowIsNeverHandedOut) {
  FTable->OpenRows();
  InsertNamed({u"a", u"b"});
  Rows().SetNextFreeNumber(2);
  int32_t code = 0;
  EXPECT_EQ(ErrorOf([&] { FTable->InsertRow(); }, &code),
            u"The table Guests is corrupt (Invalid next free row pointer (2))");
  EXPECT_EQ(code, CVN_ERROR_CORRUPT);
  Rows().SetNextFreeNumber(0);
  TCVNRowsetNavigator navigator(Rows(), 1);
  EXPECT_EQ(NameAt(navigator, 2), u"b");
}

TEST_F(RowFileTest, VerifyFindsAndRepairs) {
  struct TCase {
    const char* Name;
    std::function<void(TCVNRowsetManager&)> Damage;
    std::u16string Finding;
    std::function<void(TCVNRowsetManager&)> Check;
  };
  const TCase cases[] = {
      {"row count", [](TCVNRowsetManager& rows) { rows.SetRowCount(10); }, u"Invalid row count (10)",
       [](TCVNRowsetManager& rows) { EXPECT_EQ(rows.RowCount(), 9); }},
      {"last row ID", [](TCVNRowsetManager& rows) { rows.SetLastRowID(4); }, u"Invalid last row ID (4)",
       [](TCVNRowsetManager& rows) { EXPECT_EQ(rows.LastRowID(), 10); }},
      {"a live row on the free list", [](TCVNRowsetManager& rows) { rows.SetNextFreeNumber(3); },
       u"Invalid next free row pointer (3)",
       [](TCVNRowsetManager& rows) { EXPECT_EQ(rows.FreeListHead(), 4); }},
      {"a free list in a circle",
       [](TCVNRowsetManager& rows) {
         TCVNRowsetRow* row = rows.GetRow(4, false, 0, 0);
         row->SetNextNumber(4);
         rows.PutRow(row);
       },
       u"Recursive next row pointer (4)", [](TCVNRowsetManager& rows) { EXPECT_EQ(rows.FreeListHead(), 4); }},
      {"a repeated row ID",
       [](TCVNRowsetManager& rows) {
         TCVNRowsetRow* row = rows.GetRow(6, false, 0, 0);
         row->SetRowID(5);
         rows.PutRow(row);
       },
       u"Invalid row 6 ID (5)",
       [](TCVNRowsetManager& rows) {
         TCVNRowsetRow* row = rows.GetRow(6, false, 0, 0);
         EXPECT_EQ(row->RowID(), 11);
         rows.PutRow(row);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FTable = MakeTable();
    FTable->OpenRows();
    Rows().Empty();
    FTable->WriteRows();
    InsertNamed({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10"});
    FTable->DeleteRow(4);
    c.Damage(Rows());
    FTable->WriteRows();
    FTable->LogLines.clear();

    bool found = false;
    EXPECT_TRUE(Rows().Verify(found, false));
    EXPECT_TRUE(found);
    ASSERT_EQ(FTable->LogLines.size(), 1u);
    EXPECT_EQ(FTable->LogLines[0], u"Verification error for the Guests table file " +
                                       FFolder.Path("Guests.CVNTbl") + u" (" + c.Finding + u") - Not Fixed");
    EXPECT_EQ(FTable->StatusLines.back(), u"Verifying rows (structure-only)");

    EXPECT_TRUE(Rows().Verify(found, true));
    FTable->WriteRows();
    c.Check(Rows());
    EXPECT_TRUE(Rows().Verify(found, false));
    EXPECT_FALSE(found);
    FTable->CloseRows();
  }

  // Stopped by the user: no verdict on the counts.
  FTable = MakeTable();
  FTable->OpenRows();
  Rows().SetRowCount(10);
  FTable->StopAtPercent = 50;
  bool found = false;
  EXPECT_FALSE(Rows().Verify(found, true));
  EXPECT_FALSE(found);
  EXPECT_EQ(Rows().RowCount(), 10);
}

TEST_F(RowFileTest, CopyHeaderKeepsIdentityValuesUnlessRestarted) {
  TCVNColumn& number = FTable->Definition.AddColumn(u"Number", CVN_TYPE_INTEGER);
  number.SetIdentity(true);
  FTable->Definition.Columns.UpdateColumnInfo();
  FTable->OpenRows();
  InsertNamed({u"a", u"b"});
  Rows().SetLastValue(number.Position(), 40);

  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    TCVNMemoryFileManager files;
    files.Initialize();
    TRowTable rebuilt(files, u"", 1, u"Rebuilt");
    rebuilt.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    TCVNColumn& moved = rebuilt.Definition.AddColumn(u"Number", CVN_TYPE_INTEGER);
    moved.SetIdentity(true);
    moved.SetOldPosition(number.Position());
    moved.SetAlterRestartIdentity(restart);
    rebuilt.Definition.Columns.UpdateColumnInfo();
    rebuilt.OpenRows();
    rebuilt.Rows().CopyHeader(Rows());
    EXPECT_EQ(rebuilt.Rows().LastRowID(), 2);
    EXPECT_EQ(rebuilt.Rows().LastVersion(), 2);
    EXPECT_EQ(rebuilt.Rows().LastValue(moved.Position()), restart ? 0 : 40);
    EXPECT_TRUE(rebuilt.Rows().Modified());
  }
}

}  // namespace
}  // namespace cvn::test
