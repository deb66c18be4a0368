/*
 * Tests writing a cursor's rows to a chunked stream, loading such a stream into another table, and
 * collecting edits in a cache before applying them in one go. CursorStreamTest keeps a source and
 * a target table of the same shape; Save reads the first, Load fills the second, and Contents
 * turns a cursor into text to compare. CachedUpdatesTest adds a cache manager to the source table:
 * edits to the cache table are logged as records, and ApplyLog replays those records on the
 * source. Failure cases check that row counts, contents and the log stay as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursorstream.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// Guests: "__RowID", Name VARCHAR(8), Nights INTEGER, indexed by Name.
void DefineGuests(TCursorTable& table) {
  table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  // As the first index it gets position 0, which the tests pass to SetActiveIndex and GetIndex.
  // "__RowID" takes value position 0, so Name is value 1 and Nights value 2 throughout.
  table.Definition.AddIndex(u"ByName", 0, {u"Name"});
}

// "name:nights;" of every live row in name order ("-" for NULL nights).
std::u16string Contents(TCVNLocalCursor& cursor) {
  std::u16string text;
  auto row = cursor.CreateRow(false);
  cursor.First();
  while (cursor.RowNumber() != 0) {
    cursor.GetCurrentRow(*row, false);
    const TCVNValue& nights = row->Values().Value(2);
    text += row->Values().Value(1).AsString() + u":" +
            (nights.Null() ? std::u16string(u"-") : nights.AsString()) + u";";
    cursor.Next();
    // Next on the last row stays there and sets EoF, so without this check after the move the last
    // row would be added forever. An empty cursor never enters the loop, as its row number is 0.
    if (cursor.EoF()) break;
  }
  return text;
}

// Gives the engine's error code, or 0 when the action finishes. Other exception types pass through
// to the test.
int32_t ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// The logged-updates store of a cache table: records of op (1 insert, 2
// update, 3 delete), the stored name before (update, delete) and the name and
// nights after (insert, update).
class TCacheManager : public TCVNCachedUpdatesManager {
 public:
  explicit TCacheManager(TSharedOSFileManager& files) : FFiles(files) {}
  TCVNMemoryStream Log{csUnicode};
  // Set while the engine fills the cache from the source table, to tell copied rows from real
  // edits.
  bool Loading = false;
  int32_t Made = 0;
  std::unique_ptr<TCursorTable> CacheTable;

  // Builds a cache table with the same columns and index as the source, and a cursor over it. Made
  // counts the calls, so a test can tell a reused cache cursor from a new one.
  std::unique_ptr<TCVNLocalCursor> CreateCacheCursor(TCVNCursor& cursor) override {
    ++Made;
    CacheTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path(), csUnicode, cursor.Name());
    DefineGuests(*CacheTable);
    CacheTable->OpenTable();
    CacheTable->OnChange = [this](int32_t op, TCVNRowValues* before, TCVNRowValues* after) {
      // Rows copied in while loading are not edits; logged as inserts, they would be added to the
      // source a second time on apply.
      if (Loading) return;
      Log.WriteInteger(op);
      // A missing side is written as an empty name or 0, so each record has the same four fields
      // and ApplyLog can read them in a fixed order. Renaming Bob to Bea with 2 nights logs 2,
      // "Bob", "Bea", 2.
      Log.WriteString(before != nullptr ? before->Value(1).AsString() : u"");
      Log.WriteString(after != nullptr ? after->Value(1).AsString() : u"");
      Log.WriteInteger(after != nullptr ? after->Value(2).AsInteger() : 0);
    };
    auto cache = std::make_unique<TCVNIndexedLocalCursor>(*CacheTable, cursor.Name(), false, false);
    cache->MapDefaultTableColumns();
    // Both tables come from DefineGuests, so an index position means the same index in each. A
    // negative position means there is none to carry over.
    if (cursor.ActiveIndex() >= 0) cache->SetActiveIndex(cursor.ActiveIndex());
    return cache;
  }
  void SetLoadingCache(TCVNLocalCursor&, bool loading) override { Loading = loading; }
  // Copies the log without clearing it, so a failed apply can be tried again; only DiscardUpdates
  // empties it.
  void SaveUpdates(TCVNLocalCursor&, TCVNMemoryStream& stream) override {
    stream.Write(Log.Memory(), static_cast<int32_t>(Log.Size()));
  }
  void DiscardUpdates(TCVNLocalCursor&) override {
    Log.SetSize(0);
    Log.SetPosition(0);
  }

 private:
  TSharedOSFileManager& FFiles;
  TTempFolder FFolder;
};

// Members are destroyed in reverse order: the tables go first, then the file manager they use,
// then the folders that hold their files.
class CursorStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FSource = MakeTable(FSourceFolder);
    FTarget = MakeTable(FTargetFolder);
  }
  std::unique_ptr<TCursorTable> MakeTable(TTempFolder& folder) {
    auto table = std::make_unique<TCursorTable>(FFiles, folder.Path());
    DefineGuests(*table);
    table->OpenTable();
    return table;
  }
  static void AddGuest(TCursorTable& table, std::u16string name, int32_t nights) {
    table.AddRow([&](TCVNRowValues& values) {
      values.Value(1).SetAsString(name);
      // A negative count leaves Nights unset, which is how the tests make a NULL.
      if (nights >= 0) values.Value(2).SetAsInteger(nights);
    });
  }
  static std::unique_ptr<TCVNIndexedLocalCursor> Open(TCursorTable& table) {
    auto cursor = std::make_unique<TCVNIndexedLocalCursor>(table, u"Guests", false, false);
    cursor->MapDefaultTableColumns();
    cursor->SetActiveIndex(0);
    return cursor;
  }
  // The cursor stream of the source table.
  std::vector<uint8_t> Save(bool writeSize = false) {
    // The cursor runs on the name index, so rows are written in name order, whatever order they
    // were added in.
    auto cursor = Open(*FSource);
    TCVNMemoryStream stream(csUnicode);
    cursor->SaveToStream(stream, writeSize);
    return {stream.Memory(), stream.Memory() + stream.Size()};
  }
  // Loads bytes into the target table; the error code (0: none).
  int32_t Load(const std::vector<uint8_t>& bytes, int32_t bytesToLoad = 0) {
    // Each call opens a new cursor on the same target table, so rows from an earlier successful
    // load would still be there. A positive bytesToLoad limits how much of the stream belongs to
    // the load.
    auto cursor = Open(*FTarget);
    TCVNMemoryStream stream(csUnicode);
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    return ErrorOf([&] { cursor->LoadFromStream(stream, bytesToLoad); });
  }
  // The temporary cursor lives until the full expression ends, so Contents can use it by
  // reference.
  std::u16string TargetContents() { return Contents(*Open(*FTarget)); }

  TTempFolder FSourceFolder;
  TTempFolder FTargetFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FSource;
  std::unique_ptr<TCursorTable> FTarget;
};

TEST_F(CursorStreamTest, RowsRoundTripAcrossSeveralChunksWithTheSizePrefix) {
  // The numbers run from 10000 to 13999, so the names have equal length and sort in the order of
  // i. Every seventh row has NULL nights.
  for (int32_t i = 0; i < 4000; ++i) AddGuest(*FSource, u"G" + IntToStr16(10000 + i), i % 7 == 0 ? -1 : i);
  const std::vector<uint8_t> bytes = Save(true);
  int32_t total = 0;
  std::memcpy(&total, bytes.data(), 4);
  // The prefix counts the bytes after itself, not its own four.
  EXPECT_EQ(total, static_cast<int32_t>(bytes.size()) - 4);
  // Chunks 1 and 2, then more than one data chunk, each ending after the row
  // that took it past 64 KiB.
  std::vector<int32_t> chunks;
  // Starts behind the size prefix and hops from chunk to chunk; a chunk's count leaves out its own
  // four bytes.
  for (size_t at = 4; at < bytes.size();) {
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + at, 4);
    chunks.push_back(count);
    at += 4 + static_cast<size_t>(count);
  }
  ASSERT_GE(chunks.size(), 4u);
  // The first chunk holds a 16-byte signature and an 8-byte version.
  EXPECT_EQ(chunks[0], 16 + 8);
  EXPECT_GT(chunks[2], CVN_CURSOR_STREAM_CHUNK);
  // A row here takes well under 64 bytes, so a chunk closed by the row that crosses the limit
  // overshoots by less than that.
  EXPECT_LT(chunks[2], CVN_CURSOR_STREAM_CHUNK + 64);
  // The size prefix is cut off, because LoadFromStream expects the first chunk at the stream's
  // position.
  EXPECT_EQ(Load({bytes.begin() + 4, bytes.end()}), 0);
  EXPECT_EQ(TargetContents(), Contents(*Open(*FSource)));
  EXPECT_EQ(FTarget->RowCount(), 4000);
}

TEST_F(CursorStreamTest, AnEmptyCursorWritesTheHeaderChunksOnlyAndLoadsNothing) {
  // Each name is stored as a 4-byte count and two bytes per character: 8 for Name, 12 for Nights.
  // Another 4 bytes hold the column count. The header therefore ends at byte 64, an offset the
  // tests below rely on.
  const std::vector<uint8_t> bytes = Save();
  // 4 + 24, then 4 + (4 + (4 + 8) + (4 + 12)).
  EXPECT_EQ(bytes.size(), 28u + 36u);
  EXPECT_EQ(Load(bytes), 0);
  EXPECT_EQ(FTarget->RowCount(), 0);
}

TEST_F(CursorStreamTest, ACutStreamRaises1003AndInsertsNothingUnlessItEndsBetweenChunks) {
  AddGuest(*FSource, u"Ann", 2);
  AddGuest(*FSource, u"Bob", -1);
  AddGuest(*FSource, u"Cy", 4);
  const std::vector<uint8_t> bytes = Save();
  const size_t headerEnd = 64;
  // The three rows share one data chunk, so a cut beyond byte 64 always falls inside it. The
  // target must stay empty after each round, or the next round's row count would be wrong.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const int32_t error = Load({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
    if (cut == headerEnd) {
      // Whole chunks: a stream without data chunks.
      EXPECT_EQ(error, 0);
    } else {
      EXPECT_EQ(error, 1003);
    }
    EXPECT_EQ(FTarget->RowCount(), 0);
  }
  // BytesToLoad that ends inside a chunk is a cut stream too.
  EXPECT_EQ(Load(bytes, static_cast<int32_t>(bytes.size()) - 1), 1003);
  // A limit that ends exactly at the last chunk loads everything, and Bob's NULL survives the
  // trip.
  EXPECT_EQ(Load(bytes, static_cast<int32_t>(bytes.size())), 0);
  EXPECT_EQ(TargetContents(), u"Ann:2;Bob:-;Cy:4;");
}

TEST_F(CursorStreamTest, InconsistentStreamsRaiseBeforeAnythingChanges) {
  AddGuest(*FSource, u"Ann", 2);
  const std::vector<uint8_t> good = Save();
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t Error;
    const char16_t* Reason;
  };
  const auto putInt = [](std::vector<uint8_t>& b, size_t at, int32_t value) {
    std::memcpy(&b[at], &value, 4);
  };
  // Offsets into the good stream: the signature starts at 4, the column count is at 32, the first
  // letter of "Name" at 40, the data chunk's count at 64 and its content at 68. A null Reason
  // checks the code alone.
  const TCase cases[] = {
      {"signature", [](std::vector<uint8_t>& b) { b[4] ^= 1; }, 1003, u"The stream signature is invalid"},
      {"no columns", [&](std::vector<uint8_t>& b) { putInt(b, 32, 0); }, 1003,
       u"The stream column count is invalid"},
      {"more columns than names", [&](std::vector<uint8_t>& b) { putInt(b, 32, 3); }, 1003,
       u"The stream data is truncated or invalid"},
      {"unknown column", [](std::vector<uint8_t>& b) { b[40] = 'X'; }, 401, nullptr},
      {"huge chunk", [&](std::vector<uint8_t>& b) { putInt(b, 64, 0x7fffffff); }, 1003, nullptr},
      {"negative chunk", [&](std::vector<uint8_t>& b) { putInt(b, 64, -5); }, 1003, nullptr},
      // The name's count reaches past the row's chunk.
      {"row past its chunk", [&](std::vector<uint8_t>& b) { putInt(b, 69, 1000); }, 1003, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    // Opens the cursor here instead of calling Load, because the message is checked as well as the
    // code.
    auto cursor = Open(*FTarget);
    TCVNMemoryStream stream(csUnicode);
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    try {
      cursor->LoadFromStream(stream, 0);
      ADD_FAILURE() << "no error";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), c.Error);
      if (c.Reason != nullptr) {
        EXPECT_NE(error.Message().find(c.Reason), std::u16string::npos);
      }
    }
    EXPECT_EQ(FTarget->RowCount(), 0);
    // A load that fails must not leave the table's batch open.
    EXPECT_FALSE(FTarget->InBatch);
  }
  // The failure is recorded under the load's function code.
  EXPECT_FALSE(FTarget->LoggedFailures.empty());
  // With start position 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(FTarget->LoggedFailures.back().rfind("240:", 0), 0u);
}

TEST_F(CursorStreamTest, AFailedInsertAbortsTheWholeLoad) {
  AddGuest(*FSource, u"Ann", 2);
  AddGuest(*FSource, u"Zed", 3);
  const std::vector<uint8_t> bytes = Save();
  // A cursor constrained to the names A..M takes Ann and refuses Zed.
  auto cursor = Open(*FTarget);
  // These two rows only supply the values for the range's end keys; they are never inserted.
  auto first = cursor->CreateRow(false);
  auto last = cursor->CreateRow(false);
  first->Values().Value(1).SetAsString(u"A");
  last->Values().Value(1).SetAsString(u"M");
  TCVNIndexKeyValues start(csUnicode, cursor->Indexes().GetIndex(0));
  TCVNIndexKeyValues end(csUnicode, cursor->Indexes().GetIndex(0));
  start.Add(first->Values().Value(1));
  end.Add(last->Values().Value(1));
  cursor->SetRange(start, end);
  cursor->SetConstrained(true);
  TCVNMemoryStream stream(csUnicode);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  // Rows arrive in name order, so Ann is already inserted when Zed, beyond "M", is refused. Both
  // counts of 0 below show that Ann was taken back.
  EXPECT_EQ(ErrorOf([&] { cursor->LoadFromStream(stream, 0); }), 1009);
  EXPECT_EQ(FTarget->RowCount(), 0);
  EXPECT_EQ(cursor->RowCount(), 0);
  EXPECT_FALSE(FTarget->InBatch);
}

// ---- Cached updates ---------------------------------------------------------------------------

class CachedUpdatesTest : public CursorStreamTest {
 protected:
  void SetUp() override {
    // The base must run first, since it creates FSource. The three guests go straight into the
    // source table, which has no OnChange handler here, so they are not logged.
    CursorStreamTest::SetUp();
    FSource->CacheManager = &FManager;
    FSource->UpdatesLoader = [this](TCVNStream& stream, int32_t size, uint32_t) { ApplyLog(stream, size); };
    AddGuest(*FSource, u"Ann", 1);
    AddGuest(*FSource, u"Bob", 2);
    AddGuest(*FSource, u"Cy", 3);
  }
  // Applies logged updates to the source table; fails before record FailAt.
  void ApplyLog(TCVNStream& source, int32_t size) {
    // Copies exactly size bytes into a stream of its own, so that Available reaches 0 at the end
    // of the log and the loop stops there.
    TCVNMemoryStream log(csUnicode);
    log.SetSize(size);
    source.Read(log.Memory(), size);
    log.SetPosition(0);
    for (int32_t record = 0; log.Available() > 0; ++record) {
      // Throws before the record is touched: with FailAt 2 the insert and the rename are already
      // done and have to be undone. The default of -1 matches no record.
      if (record == FailAt) throw ECVNException(TCVNErrorTemplate::RowModified, {u"table", u"Guests"});
      const int32_t op = log.ReadInteger();
      const std::u16string before = log.ReadString();
      const std::u16string name = log.ReadString();
      const int32_t nights = log.ReadInteger();
      if (op == 1) {
        AddGuest(*FSource, name, nights);
        continue;
      }
      TCVNRowsetNavigator reader(FSource->Rows(), csUnicode);
      bool changes = false;
      // Walks the stored rows without an index and passes over those that are not live, so a
      // deleted row with the same name is not picked.
      reader.First(changes);
      while (reader.RowNumber() != 0 && (reader.Row().Status() != TCVNRowsetRow::StatusLive ||
                                         reader.RowValues().Value(1).AsString() != before)) {
        if (!reader.Next(changes)) break;
      }
      // If no live row has the name, the loop stops at the end and this check ends the replay
      // instead of changing some other row.
      ASSERT_EQ(reader.RowValues().Value(1).AsString(), before);
      int32_t counter = reader.Row().UpdateCounter();
      TCVNRowsetRowValues values(FSource->Rows(), csUnicode, true);
      // Starts from the full stored row, so values the log does not carry, such as "__RowID", are
      // kept.
      values.Assign(reader.RowValues());
      values.Value(1).SetAsString(name);
      values.Value(2).SetAsInteger(nights);
      if (op == 2)
        FSource->Update(nullptr, values, reader.RowNumber(), reader.Row().Version(), counter);
      else
        FSource->Delete(nullptr, values, reader.RowNumber(), reader.Row().Version(), counter);
    }
  }
  // Inserts Dan, renames Bob to Bea and deletes Cy through the cache cursor.
  static void EditCache(TCVNCursor& cache) {
    // The order fixes the log: record 0 inserts Dan, record 1 renames Bob, record 2 deletes Cy.
    // The failure test counts on these three positions.
    auto row = cache.CreateRow(false);
    cache.InitializeRow(*row);
    row->Values().Value(1).SetAsString(u"Dan");
    row->Values().Value(2).SetAsInteger(4);
    cache.Insert(*row);
    auto bob = MakeKey(cache, u"Bob");
    // A successful Find leaves the cursor on the row, which GetCurrentRow then reads for the
    // update.
    ASSERT_TRUE(cache.Find(*bob.Key, false, false));
    cache.GetCurrentRow(*row, false);
    cache.GetCurrentRow(*row, true);
    row->Values().Value(1).SetAsString(u"Bea");
    cache.Update(*row);
    auto cy = MakeKey(cache, u"Cy");
    ASSERT_TRUE(cache.Find(*cy.Key, false, false));
    cache.GetCurrentRow(*row, false);
    cache.GetCurrentRow(*row, true);
    cache.Delete(*row);
  }
  // The key is built from a value of Row, so the two are kept together; Row is declared first and
  // is destroyed after Key.
  struct TKey {
    std::unique_ptr<TCVNCursorRow> Row;
    std::unique_ptr<TCVNIndexKeyValues> Key;
  };
  static TKey MakeKey(TCVNCursor& cursor, std::u16string name) {
    TKey result{cursor.CreateRow(false), nullptr};
    result.Key = std::make_unique<TCVNIndexKeyValues>(csUnicode, cursor.Indexes().GetIndex(0));
    result.Row->Values().Value(1).SetAsString(name);
    result.Key->Add(result.Row->Values().Value(1));
    return result;
  }

  // The base class and its FFiles are constructed before this member, so the reference it takes is
  // valid.
  TCacheManager FManager{FFiles};
  int32_t FailAt = -1;
};

TEST_F(CachedUpdatesTest, ChangesCollectInTheCacheAndApplyInOneBatch) {
  auto cursor = Open(*FSource);
  TCVNCursor* cache = cursor->StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  // The cast holds because the manager's CreateCacheCursor makes a local cursor.
  EXPECT_EQ(Contents(static_cast<TCVNLocalCursor&>(*cache)), u"Ann:1;Bob:2;Cy:3;");
  // Loading the cache logged nothing.
  EXPECT_EQ(FManager.Log.Size(), 0);
  EditCache(*cache);
  // Edits stay in the cache until they are applied; the source still shows its old rows.
  EXPECT_EQ(Contents(*cursor), u"Ann:1;Bob:2;Cy:3;");
  cursor->ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(*cursor), u"Ann:1;Bea:2;Dan:4;");
  EXPECT_EQ(FManager.Log.Size(), 0);
  EXPECT_EQ(FSource->LoadUpdatesBegun, 1);
  EXPECT_EQ(FSource->LoadUpdatesEnded, 1);
  EXPECT_EQ(FSource->BatchFlushes, 0);
  // Started again, the same cache cursor is loaded with the table as it is now.
  EXPECT_EQ(cursor->StartCachedUpdates(), cache);
  EXPECT_EQ(FManager.Made, 1);
  EXPECT_EQ(Contents(static_cast<TCVNLocalCursor&>(*cache)), u"Ann:1;Bea:2;Dan:4;");
  // Cancelled updates never reach the table.
  auto row = cache->CreateRow(false);
  cache->InitializeRow(*row);
  row->Values().Value(1).SetAsString(u"Eve");
  cache->Insert(*row);
  // Shows that the insert was logged, so the unchanged table below is due to the cancel and not to
  // an empty log.
  EXPECT_GT(FManager.Log.Size(), 0);
  cursor->CancelCachedUpdates();
  cursor->ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(*cursor), u"Ann:1;Bea:2;Dan:4;");
}

TEST_F(CachedUpdatesTest, AFailurePartWayLeavesTableAndCacheAsTheyWere) {
  auto cursor = Open(*FSource);
  TCVNCursor* cache = cursor->StartCachedUpdates();
  EditCache(*cache);
  const int64_t logged = FManager.Log.Size();
  // Fails before the first, second and third record, so zero, one or two changes have to be rolled
  // back.
  for (int32_t failAt : {0, 1, 2}) {
    SCOPED_TRACE(failAt);
    FailAt = failAt;
    EXPECT_EQ(ErrorOf([&] { cursor->ApplyCachedUpdates(0); }), 1008);
    EXPECT_EQ(Contents(*cursor), u"Ann:1;Bob:2;Cy:3;");
    // A newly opened cursor reads the table afresh, so the check does not rest on what the first
    // cursor may still hold.
    EXPECT_EQ(Contents(*Open(*FSource)), u"Ann:1;Bob:2;Cy:3;");
    EXPECT_EQ(FManager.Log.Size(), logged);
    EXPECT_FALSE(FSource->InBatch);
  }
  // Each failed attempt must also close the load it began, hence three ends.
  EXPECT_EQ(FSource->LoadUpdatesEnded, 3);
  EXPECT_EQ(FSource->LoggedFailures.back().rfind("243:", 0), 0u);
  FailAt = -1;
  // The log outlived the three failures, so the same edits now apply without being made again.
  cursor->ApplyCachedUpdates(0);
  EXPECT_EQ(Contents(*cursor), u"Ann:1;Bea:2;Dan:4;");
}

}  // namespace
}  // namespace cvn::test
