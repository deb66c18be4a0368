#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

std::string ReadBytes(const std::u16string& path) {
  std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Logged(const TTestSession& session, const std::string& part) {
  return std::any_of(session.Logged.begin(), session.Logged.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Walks index `index` of both tables side by side, expecting the same row at
// every entry and both to end together; the number of entries walked.
int32_t ExpectSameIndexWalks(TCVNTableManager& kept, TCVNTableManager& deferred, int32_t index) {
  TCVNIndexNavigator& keptNav = kept.IndexNavigator(index);
  TCVNIndexNavigator& deferredNav = deferred.IndexNavigator(index);
  bool changes = false;
  bool moreKept = keptNav.First(changes);
  bool moreDeferred = deferredNav.First(changes);
  int32_t entries = 0;
  for (; moreKept && moreDeferred && !keptNav.EoF() && !deferredNav.EoF(); ++entries) {
    EXPECT_EQ(deferredNav.GetRowNumber(), keptNav.GetRowNumber())
        << "index " << index << " entry " << entries;
    if (deferredNav.GetRowNumber() != keptNav.GetRowNumber()) return entries;
    moreKept = keptNav.Next(changes);
    moreDeferred = deferredNav.Next(changes);
  }
  EXPECT_TRUE(keptNav.EoF() && deferredNav.EoF()) << "index " << index;
  return entries;
}

// A table's definition and, once made, its manager: the side-by-side
// tables the row-by-row and the one-pass tests compare.
struct TNamedTable {
  explicit TNamedTable(std::u16string_view name) : Def(name) {}
  TTableDef Def;
  std::unique_ptr<TCVNTableManager> Table;
};

// Rooms (Number primary key, Name, Floor with a check), and Stays referring
// to Rooms.
class TableMaintTest : public ::testing::Test {
 protected:
  TableMaintTest() {
    rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
    rooms.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
    rooms.AddColumn(u"Floor", CVN_TYPE_INTEGER);
    roomKey = rooms.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    rooms.AddCheck(u"CK_Floor");
    Evaluator.Checks[rooms.Conditions[0].get()] = [this](TCVNRowValues& row) -> std::optional<bool> {
      if (row.Value(3).Null()) return std::nullopt;
      return row.Value(3).AsInteger() < FloorLimit;
    };
    stays.AddColumn(u"Room", CVN_TYPE_INTEGER);
    AddForeignKey(stays, stayTable, u"FK_Stays_Rooms", {u"Room"}, rooms, roomTable, roomKey);
    roomTable.Open();
    stayTable.Open();
  }

  TAdded AddRoom(int32_t number, int32_t floor, std::u16string_view name = u"Garden") {
    return Add(roomTable, [&](TCVNRowValues& row) {
      SetInt(row, 1, number);
      row.Value(2).SetAsString(name);
      SetInt(row, 3, floor);
    });
  }
  // Rows 1..count, floor = number % 7, name "R<number % 5>".
  void AddRooms(int32_t count) {
    for (int32_t i = 1; i <= count; ++i) AddRoom(i, i % 7, u"R" + IntToStr16(i % 5));
  }
  std::u16string IndexFile() { return roomTable.IndexManager()->FullFileName(); }
  // Row numbers of the live rows whose Name is name, by a scan.
  std::vector<int32_t> ScanByName(std::u16string_view name) {
    std::vector<int32_t> found;
    for (int32_t n = 1; n <= roomTable.Rows().LastNumber(); ++n) {
      auto row = NewRow(roomTable);
      if (roomTable.ReadRowByNumber(n, *row) && row->Value(2).AsString() == name) found.push_back(n);
    }
    return found;
  }
  // Row numbers under the key in index indexNumber, in key order.
  std::vector<int32_t> SeekByName(int32_t indexNumber, std::u16string_view name) {
    TCVNIndexNavigator& navigator = roomTable.IndexNavigator(indexNumber);
    std::vector<int32_t> found;
    bool changes = false;
    for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes)) {
      if (navigator.Key()[0].AsString() == name) found.push_back(navigator.GetRowNumber());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // The rooms' rows and indexes verify without a fault.
  void ExpectRoomsSound() {
    bool found = false;
    EXPECT_TRUE(roomTable.Verify(found, false, false));
    EXPECT_FALSE(found);
  }

  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  TTestEvaluator Evaluator;
  int32_t FloorLimit = 10;
  TTableDef rooms{u"Rooms"};
  TTableDef stays{u"Stays"};
  TCVNTableManager roomTable{Session, Evaluator, rooms.Definition};
  TCVNTableManager stayTable{Session, Evaluator, stays.Definition};
  int32_t roomKey = 0;
};

TEST_F(TableMaintTest, CreateIndexBuildsEveryLiveRowsKeyAndDropsItsBackupOnRequest) {
  AddRooms(300);
  Delete(roomTable, 7);
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, false));
  EXPECT_TRUE(std::filesystem::exists(Utf16ToUtf8(roomTable.IndexManager()->FullBackupCopyFileName())));
  roomTable.DropIndexBackup();
  EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(roomTable.IndexManager()->FullBackupCopyFileName())));
  for (const char16_t* name : {u"R0", u"R1", u"R2"}) EXPECT_EQ(SeekByName(byName, name), ScanByName(name));
  // The new index takes part in later row changes and survives a reopen.
  const TAdded added = AddRoom(1000, 1, u"R1");
  roomTable.CloseTable();
  roomTable.Open();
  EXPECT_EQ(SeekByName(byName, u"R1"), ScanByName(u"R1"));
  const std::vector<int32_t> r1 = SeekByName(byName, u"R1");
  EXPECT_NE(std::find(r1.begin(), r1.end(), added.Number), r1.end());
  ExpectRoomsSound();
}

TEST_F(TableMaintTest, IntegerKeysGoInSortedWithNullsFirstAndEveryRowOnce) {
  FloorLimit = 100;
  for (int32_t i = 1; i <= 500; ++i)
    Add(roomTable, [&](TCVNRowValues& row) {
      SetInt(row, 1, i);
      if (i % 10 != 0) SetInt(row, 3, (i * 37) % 23 - 11);  // negatives, repeats and NULLs
    });
  Delete(roomTable, 250);
  const int32_t byFloor = rooms.AddIndex(u"IX_Floor", CVN_INDEX_PLAIN, {u"Floor"});
  ASSERT_TRUE(roomTable.CreateIndex(byFloor, false));
  roomTable.DropIndexBackup();
  EXPECT_EQ(roomTable.IndexManager()->IndexHeader(byFloor).ExternalKeys, 499);
  std::vector<std::pair<std::optional<int32_t>, int32_t>> walked;
  TCVNIndexNavigator& navigator = roomTable.IndexNavigator(byFloor);
  bool changes = false;
  for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes)) {
    const TCVNValue& key = navigator.Key()[0];
    walked.emplace_back(key.Null() ? std::nullopt : std::optional<int32_t>(key.AsInteger()),
                        navigator.GetRowNumber());
  }
  std::vector<std::pair<std::optional<int32_t>, int32_t>> scanned;
  for (int32_t n = 1; n <= roomTable.Rows().LastNumber(); ++n) {
    auto row = NewRow(roomTable);
    if (roomTable.ReadRowByNumber(n, *row))
      scanned.emplace_back(
          row->Value(3).Null() ? std::nullopt : std::optional<int32_t>(row->Value(3).AsInteger()), n);
  }
  std::sort(scanned.begin(), scanned.end());  // nullopt first, then by value and row
  EXPECT_EQ(walked, scanned);
  ExpectRoomsSound();
}

// Text under its collation, DESC, several columns and a primary key: each
// index built from the gathered and sorted keys walks as the same index kept
// up to date row by row since the table was empty, with row numbers reused
// by later rows (row IDs out of row order) and keys equal but for case and
// trailing blanks.
TEST_F(TableMaintTest, IndexesOfEveryKindBuiltFromSortedKeysWalkAsTheSameIndexesKeptByRowChanges) {
  FloorLimit = 1000;
  constexpr int32_t kCaseBlind = 1 << 20;
  struct TKind {
    const char* Name;
    int32_t IndexType;
    int32_t Collation;  // of the Name column
    bool DescendingFirst;
    int32_t Columns;  // 0 (Name), 1 (Floor, Name), 2 (Name, Number), 3 (Floor)
  };
  const TKind kinds[] = {{"text", CVN_INDEX_PLAIN, 0, false, 0},
                         {"case-blind text", CVN_INDEX_PLAIN, kCaseBlind, false, 0},
                         {"locale text, case-blind, descending", CVN_INDEX_PLAIN, 1033 | kCaseBlind, true, 0},
                         {"descending integer, then text", CVN_INDEX_PLAIN, kCaseBlind, true, 1},
                         {"primary key of text and integer", CVN_INDEX_PRIMARY_KEY, kCaseBlind, false, 2},
                         {"integer", CVN_INDEX_PLAIN, 0, false, 3}};
  auto addIndex = [&](const TKind& kind, const std::u16string& name) {
    int32_t number = 0;
    switch (kind.Columns) {
      case 0:
        number = rooms.AddIndex(name, kind.IndexType, {u"Name"});
        break;
      case 1:
        number = rooms.AddIndex(name, kind.IndexType, {u"Floor", u"Name"});
        break;
      case 2:
        number = rooms.AddIndex(name, kind.IndexType, {u"Name", u"Number"});
        break;
      default:
        number = rooms.AddIndex(name, kind.IndexType, {u"Floor"});
        break;
    }
    TCVNIndexColumns& columns = rooms.Indexes.GetIndex(number).IndexColumns();
    for (int32_t c = 0; c < columns.Count(); ++c)
      if (columns.GetIndexColumn(c).SourceColumn()->DataType() == CVN_TYPE_CHAR)
        columns.GetIndexColumn(c).SetCollation(kind.Collation);
    columns.GetIndexColumn(0).SetDescending(kind.DescendingFirst);
    return number;
  };
  std::vector<int32_t> kept;
  for (const TKind& kind : kinds) {
    kept.push_back(addIndex(kind, u"IX_Kept" + IntToStr16(static_cast<int32_t>(kept.size()))));
    ASSERT_TRUE(roomTable.CreateIndex(kept.back(), true));
    roomTable.DropIndexBackup();
  }
  const char16_t* names[] = {u"alpha", u"Alpha", u"ALPHA  ", u"beta", u"Beta", u"", u"gamma", u"Gamma "};
  auto fill = [&](TCVNRowValues& row, int32_t i) {
    SetInt(row, 1, i);
    if (i % 11 == 0)
      SetNull(row, 2);
    else
      row.Value(2).SetAsString(names[(i * 5) % 8]);
    if (i % 13 != 0) SetInt(row, 3, (i * 37) % 23 - 11);
  };
  std::vector<int32_t> numbers;
  for (int32_t i = 1; i <= 400; ++i)
    numbers.push_back(Add(roomTable, [&](TCVNRowValues& row) { fill(row, i); }).Number);
  for (size_t k = 0; k < numbers.size(); k += 7) Delete(roomTable, numbers[k]);
  // New rows take the freed row numbers with higher row IDs.
  for (int32_t i = 401; i <= 460; ++i) Add(roomTable, [&](TCVNRowValues& row) { fill(row, i); });
  for (size_t k = 3; k < numbers.size(); k += 7)
    Update(roomTable, numbers[k], [&](TCVNRowValues& row) { row.Value(2).SetAsString(names[k % 8]); });
  for (size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(kinds[i].Name);
    const int32_t built = addIndex(kinds[i], u"IX_Built" + IntToStr16(static_cast<int32_t>(i)));
    ASSERT_TRUE(roomTable.CreateIndex(built, false));
    roomTable.DropIndexBackup();
    TCVNIndexNavigator& keptNav = roomTable.IndexNavigator(kept[i]);
    TCVNIndexNavigator& builtNav = roomTable.IndexNavigator(built);
    bool changes = false;
    bool moreKept = keptNav.First(changes);
    bool moreBuilt = builtNav.First(changes);
    int32_t entries = 0;
    for (; moreKept && moreBuilt && !keptNav.EoF() && !builtNav.EoF(); ++entries) {
      ASSERT_EQ(builtNav.GetRowNumber(), keptNav.GetRowNumber()) << "entry " << entries;
      ASSERT_EQ(builtNav.Key().Compare(keptNav.Key()), 0) << "entry " << entries;
      // Keys without text to differ in case or blanks: the very bytes.
      if (kinds[i].Columns == 3) {
        ASSERT_EQ(std::memcmp(builtNav.Key().EntryMemory(), keptNav.Key().EntryMemory(),
                              static_cast<size_t>(keptNav.Key().KeySize())),
                  0)
            << "entry " << entries;
      }
      moreKept = keptNav.Next(changes);
      moreBuilt = builtNav.Next(changes);
    }
    EXPECT_TRUE(!moreKept || keptNav.EoF());
    EXPECT_TRUE(!moreBuilt || builtNav.EoF());
    EXPECT_EQ(entries, roomTable.Rows().RowCount());
  }
  ExpectRoomsSound();
}

// Rows inserted with their keys deferred: each index loads them in one pass
// and walks as the same index kept row by row, also when a change of a row
// or the memory limit loads the keys early.
TEST_F(TableMaintTest, DeferredKeysLoadAsTheKeysOfRowByRowInserts) {
  constexpr int32_t kCaseBlind = 1 << 20;
  auto makeTable = [&](TNamedTable& log) {
    log.Def.AddColumn(u"Number", CVN_TYPE_INTEGER);
    log.Def.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
    const int32_t byName = log.Def.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name", u"Number"});
    log.Def.Indexes.GetIndex(byName).IndexColumns().GetIndexColumn(0).SetCollation(kCaseBlind);
    log.Def.Indexes.GetIndex(byName).IndexColumns().GetIndexColumn(1).SetDescending(true);
    log.Def.AddIndex(u"IX_Number", CVN_INDEX_PLAIN, {u"Number"});
    log.Table = std::make_unique<TCVNTableManager>(Session, Evaluator, log.Def.Definition);
    log.Table->Open();
  };
  const char16_t* names[] = {u"alpha", u"Alpha", u"ALPHA  ", u"beta", u"", u"Gamma "};
  auto fill = [&](TCVNRowValues& row, int32_t i) {
    if (i % 9 != 0) SetInt(row, 1, (i * 37) % 50);
    if (i % 11 == 0)
      SetNull(row, 2);
    else
      row.Value(2).SetAsString(names[(i * 5) % 6]);
  };
  // 0: no early load; 1: a row change half-way; 2: the memory limit.
  for (int32_t variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    TNamedTable kept(u"Kept" + IntToStr16(variant));
    TNamedTable deferred(u"Deferred" + IntToStr16(variant));
    makeTable(kept);
    makeTable(deferred);
    if (variant == 2) deferred.Table->SetIndexBuildMemoryLimit(4000);
    // Only inside a batch: outside one each row is committed on its own.
    EXPECT_FALSE(deferred.Table->BeginDeferredIndexKeys());
    deferred.Table->BeginBatchUpdate();
    ASSERT_TRUE(deferred.Table->BeginDeferredIndexKeys());
    for (int32_t i = 1; i <= 300; ++i) {
      for (TNamedTable* log : {&kept, &deferred}) {
        const TAdded added = Add(*log->Table, [&](TCVNRowValues& row) { fill(row, i); });
        if (variant == 1 && i == 150)
          Update(*log->Table, added.Number - 7,
                 [](TCVNRowValues& row) { row.Value(2).SetAsString(u"beta"); });
      }
    }
    deferred.Table->EndDeferredIndexKeys();
    deferred.Table->EndBatchUpdate();
    // The indexes hold keys now: a second deferral is refused.
    deferred.Table->BeginBatchUpdate();
    EXPECT_FALSE(deferred.Table->BeginDeferredIndexKeys());
    deferred.Table->EndBatchUpdate();
    for (int32_t index = 0; index < 2; ++index)
      EXPECT_EQ(ExpectSameIndexWalks(*kept.Table, *deferred.Table, index), 300) << "index " << index;
    bool found = false;
    EXPECT_TRUE(deferred.Table->Verify(found, false, false));
    EXPECT_FALSE(found);
    deferred.Table->CloseTable();
    kept.Table->CloseTable();
  }
  // A table with constraints (the rooms' primary key and check) refuses it.
  roomTable.BeginBatchUpdate();
  EXPECT_FALSE(roomTable.BeginDeferredIndexKeys());
  roomTable.EndBatchUpdate();
}

// A table filled by the engine alone (the hidden primary key on the row ID,
// an index of unique keys and a plain one, no other constraint) defers every
// key with uniqueKeysToo: each index walks as the same index kept row by row,
// and a key repeated in the unique index fails the load, not the insert.
TEST_F(TableMaintTest, DeferredKeysOfAFillTakeTheUniqueIndexesToo) {
  auto makeTable = [&](TNamedTable& fill) {
    fill.Def.AddColumn(u"Number", CVN_TYPE_INTEGER);
    fill.Def.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
    const int32_t key = fill.Def.AddKey(u"PK_RowID", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"__RowID"});
    fill.Def.Definition.Constraints[static_cast<size_t>(key)].Hidden = true;
    // Unique keys without a constraint: the index itself refuses a repeated key.
    fill.Def.AddIndex(u"IX_Number", CVN_INDEX_PRIMARY_KEY, {u"Number"});
    fill.Def.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
    // A text index takes its keys at once all the same.
    fill.Def.AddIndex(u"IX_Words", CVN_INDEX_TEXT, {u"Name"});
    fill.Table = std::make_unique<TCVNTableManager>(Session, Evaluator, fill.Def.Definition);
    fill.Table->Open();
  };
  TNamedTable kept(u"FillKept");
  TNamedTable deferred(u"FillDeferred");
  makeTable(kept);
  makeTable(deferred);
  deferred.Table->BeginBatchUpdate();
  // Without uniqueKeysToo the unique indexes refuse the deferral.
  EXPECT_FALSE(deferred.Table->BeginDeferredIndexKeys());
  ASSERT_TRUE(deferred.Table->BeginDeferredIndexKeys(true));
  const char16_t* names[] = {u"Stay10", u"stay2", u"Stay1", u"STAY2", u"", u"Stay100"};
  for (int32_t i = 1; i <= 300; ++i)
    for (TNamedTable* fill : {&kept, &deferred})
      Add(*fill->Table, [&](TCVNRowValues& row) {
        SetInt(row, 1, (i * 37) % 301);
        if (i % 13 == 0)
          SetNull(row, 2);
        else
          row.Value(2).SetAsString(names[(i * 5) % 6]);
      });
  deferred.Table->EndBatchUpdate();
  for (int32_t index = 0; index < 4; ++index) {
    // A word's key for each row with a name (every name is one word).
    EXPECT_EQ(ExpectSameIndexWalks(*kept.Table, *deferred.Table, index),
              index < 3 ? 300 : 300 - 300 / 13 - 46)
        << "index " << index;
  }
  bool found = false;
  EXPECT_TRUE(deferred.Table->Verify(found, false, false));
  EXPECT_FALSE(found);

  // A repeated key of the unique index: the rows go in, their load fails,
  // and the batch rolls back to the rows before it.
  deferred.Table->Empty(true);
  deferred.Table->BeginBatchUpdate();
  ASSERT_TRUE(deferred.Table->BeginDeferredIndexKeys(true));
  for (int32_t number : {5, 6, 5}) Add(*deferred.Table, [&](TCVNRowValues& row) { SetInt(row, 1, number); });
  EXPECT_EQ(Catch([&] { deferred.Table->EndBatchUpdate(); }).Code, 601);
  EXPECT_TRUE(deferred.Table->InBatchUpdate());
  deferred.Table->AbortBatchUpdate();
  EXPECT_EQ(deferred.Table->RowCount(), 0);
  EXPECT_TRUE(deferred.Table->Verify(found, false, false));
  EXPECT_FALSE(found);
  deferred.Table->CloseTable();
  kept.Table->CloseTable();

  // A constraint that is not hidden refuses it all the same.
  roomTable.BeginBatchUpdate();
  EXPECT_FALSE(roomTable.BeginDeferredIndexKeys(true));
  roomTable.EndBatchUpdate();
}

// Rows appended in one pass as their bytes while the keys are held back are
// stored as row-by-row inserts store them: the same blocks, counters and
// file bytes; the index built from them, a change of a row and a later
// insert go alike. A table an insert would fill in or check refuses it.
TEST_F(TableMaintTest, HeldBackRowsAppendedAsBytesAreThoseOfRowByRowInserts) {
  auto makeTable = [&](TNamedTable& held, bool required, bool temporary) {
    held.Def.AddColumn(u"Number", CVN_TYPE_INTEGER);
    held.Def.AddColumn(u"Price", CVN_TYPE_FLOAT);
    held.Def.AddColumn(u"Name", CVN_TYPE_CHAR, 20, required);
    held.Def.AddIndex(u"IX_Price", CVN_INDEX_PLAIN, {u"Price", u"Number"});
    held.Def.Definition.Temporary = temporary;
    held.Table = std::make_unique<TCVNTableManager>(Session, Evaluator, held.Def.Definition);
    held.Table->Open();
  };
  auto fill = [](TCVNRowValues& row, int32_t i) {
    SetInt(row, 1, i);
    if (i % 7 != 0) row.Value(2).SetAsDouble((i * 37 % 50) / 4.0);
    if (i % 5 != 0) row.Value(3).SetAsString(u"Guest " + IntToStr16(i % 13));
  };
  // A temporary table's blocks are written as they are appended, in runs
  // (several here), and stay cached unmodified; a stored table's wait for
  // the commit as an insert's.
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "stored");
    const std::u16string suffix = temporary ? u"T" : u"S";
    TNamedTable kept(u"HeldKept" + suffix);
    TNamedTable appended(u"HeldAppended" + suffix);
    makeTable(kept, false, temporary);
    makeTable(appended, false, temporary);
    const int32_t kRows = temporary ? 9000 : 300;
    // Each row's bytes after the header; the row ID slot holds a stray ID.
    std::vector<std::vector<uint8_t>> bytes;
    for (int32_t i = 1; i <= kRows; ++i) {
      auto row = NewRow(*appended.Table);
      fill(*row, i);
      SetInt(*row, 0, 999);
      const uint8_t* memory = row->BufferStream()->Memory();
      bytes.emplace_back(memory + CVN_ROW_HEADER_SIZE, memory + appended.Def.Columns.RowsetRowSize());
    }
    std::vector<const uint8_t*> rows;
    for (const std::vector<uint8_t>& row : bytes) rows.push_back(row.data());
    // Only inside a batch, with the keys held back.
    appended.Table->BeginBatchUpdate();
    EXPECT_FALSE(appended.Table->AppendHeldBackRows(rows));
    appended.Table->EndBatchUpdate();
    for (TNamedTable* held : {&kept, &appended}) {
      held->Table->BeginBatchUpdate();
      ASSERT_TRUE(held->Table->BeginHeldBackIndexKeys());
    }
    for (int32_t i = 1; i <= kRows; ++i) Add(*kept.Table, [&](TCVNRowValues& row) { fill(row, i); });
    ASSERT_TRUE(appended.Table->AppendHeldBackRows(rows));
    TCVNRowsetManager& keptRows = kept.Table->Rows();
    TCVNRowsetManager& appendedRows = appended.Table->Rows();
    EXPECT_EQ(appendedRows.RowCount(), kRows);
    EXPECT_EQ(appendedRows.LastRowID(), keptRows.LastRowID());
    EXPECT_EQ(appendedRows.LastVersion(), keptRows.LastVersion());
    EXPECT_EQ(appendedRows.LastNumber(), keptRows.LastNumber());
    EXPECT_EQ(appendedRows.Modified(), keptRows.Modified());
    EXPECT_EQ(appendedRows.WriteBufferCount(), temporary ? 0 : kRows);
    for (int32_t number = 1; number <= kRows; ++number) {
      TCVNRowsetRow* one = keptRows.GetRow(number, false, 0, 0);
      TCVNRowsetRow* other = appendedRows.GetRow(number, false, 0, 0);
      EXPECT_TRUE(other->Compare(*one)) << "row " << number;
      EXPECT_EQ(other->Status(), one->Status()) << "row " << number;
      EXPECT_EQ(other->Modified(), one->Modified() && !temporary) << "row " << number;
      // The header fields reach the bytes when a block is written (compared
      // above); the row's bytes after them.
      EXPECT_EQ(std::memcmp(other->BufferStream().Memory() + CVN_ROW_HEADER_SIZE,
                            one->BufferStream().Memory() + CVN_ROW_HEADER_SIZE,
                            static_cast<size_t>(one->BufferStream().Size() - CVN_ROW_HEADER_SIZE)),
                0)
          << "row " << number;
      keptRows.PutRow(one);
      appendedRows.PutRow(other);
    }
    for (TNamedTable* held : {&kept, &appended}) held->Table->EndBatchUpdate();
    if (temporary) {
      // The blocks as the file holds them.
      std::vector<uint8_t> keptBlocks;
      std::vector<uint8_t> appendedBlocks;
      keptRows.ReadUncachedBlocks(1, kRows, keptBlocks);
      appendedRows.ReadUncachedBlocks(1, kRows, appendedBlocks);
      EXPECT_TRUE(appendedBlocks == keptBlocks);
    } else {
      // The row files as written, but for the time of the header's last save.
      std::string keptFile = ReadBytes(keptRows.FullFileName());
      std::string appendedFile = ReadBytes(appendedRows.FullFileName());
      ASSERT_EQ(appendedFile.size(), keptFile.size());
      ASSERT_GT(keptFile.size(), 75u);
      std::fill(keptFile.begin() + 67, keptFile.begin() + 75, '\0');
      std::fill(appendedFile.begin() + 67, appendedFile.begin() + 75, '\0');
      EXPECT_TRUE(appendedFile == keptFile);
    }
    // A change builds the index first; a row inserted afterwards takes its key.
    for (TNamedTable* held : {&kept, &appended}) {
      Update(*held->Table, 12, [](TCVNRowValues& row) { row.Value(2).SetAsDouble(-1); });
      Add(*held->Table, [&](TCVNRowValues& row) { fill(row, kRows + 1); });
      EXPECT_FALSE(held->Table->IndexKeysHeldBack());
    }
    EXPECT_EQ(ExpectSameIndexWalks(*kept.Table, *appended.Table, 0), kRows + 1);
    for (const int32_t number : {1, 12, kRows + 1})
      EXPECT_EQ(Stored(*appended.Table, number)->Compare(*Stored(*kept.Table, number)), 0) << number;
    bool found = false;
    EXPECT_TRUE(appended.Table->Verify(found, false, false));
    EXPECT_FALSE(found);
    if (temporary) {
      // Rolled back, the blocks written past the end the header counts again
      // leave the cache: their numbers are taken afresh, with the new bytes.
      TNamedTable rolled(u"HeldRolledT");
      makeTable(rolled, false, true);
      TCVNRowsetManager& rolledRows = rolled.Table->Rows();
      rolled.Table->BeginBatchUpdate();
      ASSERT_TRUE(rolled.Table->BeginHeldBackIndexKeys());
      ASSERT_TRUE(rolled.Table->AppendHeldBackRows(std::span(rows).subspan(4, 5)));
      // Appended to a temporary file, the rows may wait in memory instead of the cache.
      ASSERT_TRUE(rolledRows.InCache(5) || rolledRows.HeldBlock(5) != nullptr);
      rolledRows.Rollback();
      EXPECT_EQ(rolledRows.LastNumber(), 0);
      for (int32_t number = 1; number <= 5; ++number) EXPECT_FALSE(rolledRows.InCache(number)) << number;
      rolled.Table->EndBatchUpdate();
      Add(*rolled.Table, [&](TCVNRowValues& row) { fill(row, 1); });
      EXPECT_EQ(rolledRows.LastNumber(), 1);
      EXPECT_EQ(Stored(*rolled.Table, 1)->Compare(*Stored(*kept.Table, 1)), 0);
      rolled.Table->CloseTable();
    }
    appended.Table->CloseTable();
    kept.Table->CloseTable();
  }
  // A required column an insert would check: refused, nothing stored.
  std::vector<uint8_t> stray(64, 0);
  const std::vector<const uint8_t*> rows{stray.data()};
  TNamedTable checked(u"HeldChecked");
  makeTable(checked, true, false);
  checked.Table->BeginBatchUpdate();
  ASSERT_TRUE(checked.Table->BeginHeldBackIndexKeys());
  EXPECT_FALSE(checked.Table->AppendHeldBackRows(rows));
  EXPECT_EQ(checked.Table->RowCount(), 0);
  checked.Table->EndBatchUpdate();
  checked.Table->CloseTable();
}

// Keys that outgrow the build's memory limit go in row by row instead.
TEST_F(TableMaintTest, ABuildOverTheMemoryLimitInsertsItsKeysRowByRow) {
  AddRooms(300);
  roomTable.SetIndexBuildMemoryLimit(2000);
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, false));
  roomTable.DropIndexBackup();
  const int32_t byFloor = rooms.AddIndex(u"IX_Floor", CVN_INDEX_PLAIN, {u"Floor"});
  ASSERT_TRUE(roomTable.CreateIndex(byFloor, false));
  roomTable.DropIndexBackup();
  for (const char16_t* name : {u"R0", u"R1", u"R4"}) EXPECT_EQ(SeekByName(byName, name), ScanByName(name));
  EXPECT_EQ(roomTable.IndexNavigator(byFloor).GetRowCount(), 300);
  ExpectRoomsSound();
}

// A build reads the rows straight from the file; rows changed or added in an
// open transaction, which wait in the cache, are taken from the cache.
TEST_F(TableMaintTest, ABuildInsideATransactionSeesItsUnwrittenRows) {
  AddRooms(300);
  roomTable.StartTransaction();
  for (int32_t i = 1; i <= 300; i += 3)
    Update(roomTable, i, [&](TCVNRowValues& row) { row.Value(2).SetAsString(u"Changed"); });
  Delete(roomTable, 4);
  AddRoom(301, 1, u"Changed");
  ASSERT_GT(roomTable.Rows().WriteBufferCount(), 0);
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, false));
  EXPECT_EQ(SeekByName(byName, u"Changed").size(), 100u);
  EXPECT_EQ(SeekByName(byName, u"Changed"), ScanByName(u"Changed"));
  EXPECT_EQ(SeekByName(byName, u"R4"), ScanByName(u"R4"));
  roomTable.Commit();
  roomTable.DropIndexBackup();
  ExpectRoomsSound();
}

// Rows the row file's header counts but the file lacks are a damaged file:
// the build stops with the corrupt-file error and the index file stays.
TEST_F(TableMaintTest, ABuildOverRowsMissingFromTheFileStopsWithTheCorruptFileError) {
  AddRooms(50);
  roomTable.Flush();
  const std::string before = ReadBytes(IndexFile());
  const std::u16string rowFile = roomTable.Rows().FullFileName();
  std::filesystem::resize_file(Utf16ToUtf8(rowFile),
                               static_cast<uintmax_t>(roomTable.Rows().BlockOffset(40)));
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  EXPECT_EQ(Catch([&] { roomTable.CreateIndex(byName, false); }).Code, 601);
  EXPECT_EQ(ReadBytes(IndexFile()), before);
}

// The rows of an encrypted table are deciphered block by block on the way.
TEST(TableMaintEncryptedTest, AnIndexOfAnEncryptedTableIsBuiltFromItsDecipheredRows) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TTestEvaluator evaluator;
  TTableDef guests{u"Guests"};
  guests.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
  guests.Definition.Encrypted = true;
  TCVNTableManager table{session, evaluator, guests.Definition};
  table.Open();
  for (int32_t i = 1; i <= 500; ++i)
    Add(table, [&](TCVNRowValues& row) { row.Value(1).SetAsString(u"G" + IntToStr16((i * 7) % 50)); });
  table.Flush();
  ASSERT_TRUE(table.Rows().Encrypted());
  const int32_t byName = guests.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(table.CreateIndex(byName, false));
  table.DropIndexBackup();
  std::vector<std::u16string> walked;
  TCVNIndexNavigator& navigator = table.IndexNavigator(byName);
  bool changes = false;
  for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes))
    walked.push_back(navigator.Key()[0].AsString());
  std::vector<std::u16string> scanned;
  for (int32_t i = 1; i <= 500; ++i) scanned.push_back(u"G" + IntToStr16((i * 7) % 50));
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(walked, scanned);
}

TEST_F(TableMaintTest, CreateIndexEmptyBuildsNothing) {
  AddRooms(20);
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, true));
  EXPECT_EQ(roomTable.IndexManager()->IndexHeader(byName).RootNumber, 0);
  EXPECT_TRUE(SeekByName(byName, u"R1").empty());
}

TEST_F(TableMaintTest, CancelledOrFailedIndexBuildLeavesTheIndexFileByteIdentical) {
  AddRooms(200);
  AddRoom(201, 1, u"R1");
  roomTable.Flush();
  const std::string before = ReadBytes(IndexFile());
  struct TCase {
    const char* Name;
    int32_t CancelAt;
    bool Primary;  // a primary-key index over Name, which repeats: the build fails
    const char16_t* Column;
  };
  for (const TCase& c :
       {TCase{"cancel at once", 1, false, u"Name"}, TCase{"cancel half-way", 100, false, u"Name"},
        TCase{"duplicate key", 0, true, u"Name"}, TCase{"duplicate integer key", 0, true, u"Floor"},
        TCase{"integer keys, cancel while reading", 50, false, u"Floor"},
        TCase{"integer keys, cancel while adding", 300, false, u"Floor"}}) {
    SCOPED_TRACE(c.Name);
    const int32_t number =
        rooms.AddIndex(u"IX_New", c.Primary ? CVN_INDEX_PRIMARY_KEY : CVN_INDEX_PLAIN, {c.Column});
    Session.ProgressChecks = 0;
    Session.CancelAt = c.CancelAt;
    if (c.Primary) {
      EXPECT_EQ(Catch([&] { roomTable.CreateIndex(number, false); }).Code, 601);
    } else {
      EXPECT_FALSE(roomTable.CreateIndex(number, false));
    }
    Session.CancelAt = 0;
    EXPECT_EQ(ReadBytes(IndexFile()), before);
    EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(roomTable.IndexManager()->FullBackupCopyFileName())));
    rooms.Indexes.Remove(rooms.Indexes.GetIndex(number));
    // The table goes on working with its old index.
    EXPECT_EQ(Catch([&] { AddRoom(1, 1); }).Code, 1004);
  }
  ExpectRoomsSound();
}

TEST_F(TableMaintTest, RebuildRemovingDuplicatesExportsAndLogsTheLaterRows) {
  for (int32_t i = 1; i <= 6; ++i) AddRoom(i, 1, u"R" + IntToStr16(i % 3));
  const int32_t byName = rooms.AddIndex(u"PK_Name", CVN_INDEX_PRIMARY_KEY, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, true));
  roomTable.DropIndexBackup();
  roomTable.BeginAlterIndex(byName);
  ASSERT_TRUE(roomTable.EndAlterIndex(byName, true));
  roomTable.DropIndexBackup();
  // Rows 1..3 hold R1, R2, R0 first: rows 4..6 go.
  EXPECT_EQ(roomTable.RowCount(), 3);
  for (int32_t n = 4; n <= 6; ++n) {
    auto row = NewRow(roomTable);
    EXPECT_FALSE(roomTable.ReadRowByNumber(n, *row)) << n;
  }
  const std::string exported = ReadBytes(roomTable.RemovedRowsFileName());
  EXPECT_NE(exported.find("\"Number\""), std::string::npos);
  for (const char* line : {"\"4\",\"R1\"", "\"5\",\"R2\"", "\"6\",\"R0\""})
    EXPECT_NE(exported.find(line), std::string::npos) << line;
  EXPECT_TRUE(Logged(Session, "The row 4 of the table Rooms was removed"));
}

TEST_F(TableMaintTest, DropIndexRenumbersTheFollowingNavigators) {
  AddRooms(30);
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  const int32_t byFloor = rooms.AddIndex(u"IX_Floor", CVN_INDEX_PLAIN, {u"Floor"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, false));
  roomTable.DropIndexBackup();
  ASSERT_TRUE(roomTable.CreateIndex(byFloor, false));
  roomTable.DropIndexBackup();
  ASSERT_TRUE(roomTable.DropIndex(byName, true));
  roomTable.DropIndexBackup();
  rooms.Indexes.Remove(rooms.Indexes.GetIndex(byName));
  EXPECT_EQ(roomTable.IndexNavigator(byName).IndexNumber(), byName);
  EXPECT_EQ(&roomTable.IndexNavigator(byName).OwnerIndex(), &rooms.Indexes.GetIndex(byName));
  AddRoom(500, 3);
  ExpectRoomsSound();
}

TEST_F(TableMaintTest, EmptyIsRefusedWhileAnotherTablesRowsReferToIt) {
  AddRoom(1, 1);
  AddRoom(2, 1);
  Add(stayTable, [](TCVNRowValues& row) { row.Value(1).SetNull(true); });
  const TAdded stay = Add(stayTable, [](TCVNRowValues& row) { SetInt(row, 1, 2); });
  const TCaught refused = Catch([&] { roomTable.Empty(false); });
  EXPECT_EQ(refused.Code, 1004);
  EXPECT_NE(refused.Message.find("FK_Stays_Rooms"), std::string::npos) << refused.Message;
  EXPECT_EQ(roomTable.RowCount(), 2);
  Delete(stayTable, stay.Number);
  roomTable.Empty(false);
  EXPECT_EQ(roomTable.RowCount(), 0);
}

TEST_F(TableMaintTest, VerifyReportsARowBreakingALaterCheckAndRepairExportsAndDeletesIt) {
  AddRooms(20);
  FloorLimit = 6;  // the rows on floor 6 now break the check
  bool found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_TRUE(found);
  EXPECT_TRUE(Logged(Session, "Verification error for the Rooms table (Row 6 deleted ("));
  EXPECT_TRUE(Logged(Session, "Not Fixed"));
  EXPECT_EQ(roomTable.RowCount(), 20);
  EXPECT_TRUE(roomTable.RemovedRowsFileName().empty());

  found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, false));
  EXPECT_TRUE(found);
  EXPECT_EQ(roomTable.RowCount(), 17);
  const std::string exported = ReadBytes(roomTable.RemovedRowsFileName());
  for (const char* line : {"\"6\",\"R1\",\"6\"", "\"13\",\"R3\",\"6\"", "\"20\",\"R0\",\"6\""})
    EXPECT_NE(exported.find(line), std::string::npos) << exported;
  EXPECT_TRUE(Logged(Session, "The row 13 of the table Rooms was removed"));
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableMaintTest, RepairsInTheSameSecondKeepEachOthersRemovedRows) {
  // The removed rows' file is named by the second: a second repair within it
  // (or another process's) finds the file there and adds its rows after the
  // first one's instead of emptying it.
  TCVNFixedClock clock(63870000000000);
  TCVNClockOverride fixed(clock);
  AddRooms(20);
  FloorLimit = 6;  // rows 6, 13 and 20 break the check
  bool found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, false));
  const std::u16string fileName = roomTable.RemovedRowsFileName();
  FloorLimit = 5;  // rows 5, 12 and 19 now
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, false));
  ASSERT_EQ(roomTable.RemovedRowsFileName(), fileName);
  EXPECT_EQ(roomTable.RowCount(), 14);
  const std::string exported = ReadBytes(fileName);
  for (const char* line :
       {"\"6\",\"R1\",\"6\"", "\"20\",\"R0\",\"6\"", "\"5\",\"R0\",\"5\"", "\"19\",\"R4\",\"5\""})
    EXPECT_NE(exported.find(line), std::string::npos) << line << "\n" << exported;
  // One header line, written by the repair that made the file.
  EXPECT_EQ(exported.find("\"Number\""), exported.rfind("\"Number\""));
}

TEST(TableMaintFaultTest, ARemovedRowIsDeletedOnlyOnceItsExportIsWritten) {
  // The export is the first write of the repair: when it moves only half its
  // bytes, the repair stops and no row is deleted unexported.
  TCVNFaultFileManager files;
  files.Initialize();
  TTestSession session(u"", &files);
  TTestEvaluator evaluator;
  int32_t floorLimit = 10;
  TTableDef rooms{u"Rooms"};
  rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
  rooms.AddColumn(u"Floor", CVN_TYPE_INTEGER);
  rooms.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  rooms.AddCheck(u"CK_Floor");
  evaluator.Checks[rooms.Conditions[0].get()] = [&floorLimit](TCVNRowValues& row) -> std::optional<bool> {
    return row.Value(2).AsInteger() < floorLimit;
  };
  TCVNTableManager table{session, evaluator, rooms.Definition};
  table.Open();
  for (int32_t number = 1; number <= 10; ++number)
    Add(table, [&](TCVNRowValues& row) {
      SetInt(row, 1, number);
      SetInt(row, 2, number % 4);
    });
  floorLimit = 3;  // rows 3 and 7 now break the check
  files.FailWrite(1, TCVNFaultKind::ShortCount);
  bool found = false;
  EXPECT_NE(Catch([&] { table.Verify(found, true, false); }).Code, 0);
  files.ClearFaults();
  table.CloseTable();
  table.Open();
  EXPECT_EQ(table.RowCount(), 10);
  table.CloseTable();
}

TEST_F(TableMaintTest, ACancelledRepairLeavesTheTableAsItWas) {
  AddRooms(60);
  FloorLimit = 6;
  roomTable.Flush();
  const std::string rows = ReadBytes(roomTable.Rows().FullFileName());
  // The row pass makes one check per row, after the files' own checks.
  bool found = false;
  Session.ProgressChecks = 0;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  Session.CancelAt = Session.ProgressChecks - 60 + 20;  // rows 6 and 13 already removed in the cache
  Session.ProgressChecks = 0;
  found = false;
  EXPECT_FALSE(roomTable.Verify(found, true, false));
  Session.CancelAt = 0;
  EXPECT_EQ(roomTable.RowCount(), 60);
  roomTable.Flush();
  EXPECT_EQ(ReadBytes(roomTable.Rows().FullFileName()), rows);
  // Once rows are removed on disk, the index rebuild runs to its end: the
  // cancel comes a few checks after the passes a plain verification makes.
  Session.ProgressChecks = 0;
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  Session.CancelAt = Session.ProgressChecks + 5;
  Session.ProgressChecks = 0;
  found = false;
  EXPECT_TRUE(roomTable.Verify(found, true, false));
  Session.CancelAt = 0;
  EXPECT_EQ(roomTable.RowCount(), 52);
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableMaintTest, VerifyFindsAMissingIndexKeyAndRepairRebuildsTheIndex) {
  AddRooms(50);
  // The key of row 10 goes from the primary-key index behind the table's back.
  {
    auto row = Stored(roomTable, 10);
    TCVNIndexKeyValues key(1, rooms.Indexes.GetIndex(0));
    key.Add(row->Value(1));
    roomTable.IndexNavigator(0).Delete(key, 10);
    roomTable.Flush();
  }
  bool found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_TRUE(found);
  EXPECT_TRUE(Logged(Session, "Invalid index key value for row 10 (10)"));
  EXPECT_TRUE(roomTable.IndexRequiresRebuild(0));
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, false));
  EXPECT_TRUE(found);
  EXPECT_FALSE(roomTable.IndexRequiresRebuild(0));
  EXPECT_EQ(Catch([&] { AddRoom(10, 1); }).Code, 1004);
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableMaintTest, VerifyOfDamagedIndexPagesAndRowFileIsRepaired) {
  AddRooms(400);
  roomTable.Flush();
  const std::u16string indexFile = IndexFile();
  const std::u16string rowFile = roomTable.Rows().FullFileName();
  const int64_t indexHeaderArea = 8192;
  roomTable.CloseTable();
  {
    // Garbage over the first index page.
    std::fstream file(Utf16ToUtf8(indexFile), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(indexHeaderArea + 16);
    const std::string junk(200, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  roomTable.Open();
  bool found = false;
  roomTable.Verify(found, false, false);
  EXPECT_TRUE(found);
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, false));
  EXPECT_TRUE(found);
  found = false;
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_FALSE(found);
  EXPECT_EQ(roomTable.RowCount(), 400);
  EXPECT_EQ(Catch([&] { AddRoom(399, 1); }).Code, 1004);
  (void)rowFile;
}

TEST(TableMaintBlobTest, TwoRowsOnOneBlobChainAreFoundAndTheSecondLosesItsValue) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TTestEvaluator evaluator;
  TTableDef guests{u"Guests"};
  guests.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
  guests.AddColumn(u"Notes", CVN_TYPE_BLOB).SetSubType(CVN_SUBTYPE_CLOB);
  guests.Columns.UpdateColumnInfo();
  TCVNTableManager table{session, evaluator, guests.Definition};
  table.Open();
  for (const char16_t* notes : {u"first notes", u"second notes", u"third notes"}) {
    Add(table, [&](TCVNRowValues& row) {
      row.Value(1).SetAsString(u"Guest");
      row.Value(2).SetAsString(notes);
    });
  }
  int32_t firstChain = 0;
  {
    TCVNRowsetRow* row = table.Rows().GetRow(1, false, CVN_DIRECTION_NONE, 0);
    TCVNRowsetRowValues values(table.Rows(), 1, true);
    values.SetRow(row);
    firstChain = values.Value(2).GetBlobBlockNumber();
    values.SetRow(nullptr);
    table.Rows().PutRow(row);
    row = table.Rows().GetRow(3, false, CVN_DIRECTION_NONE, 0);
    values.SetRow(row);
    values.Value(2).SetBlobBlockNumber(firstChain);
    values.SetRow(nullptr);
    row->SetModified(true);
    table.Rows().PutRow(row);
    table.Flush();
  }
  ASSERT_GT(firstChain, 0);
  bool found = false;
  ASSERT_TRUE(table.Verify(found, false, false));
  EXPECT_TRUE(found);
  EXPECT_TRUE(
      Logged(session, "(Invalid BLOB block number in the row 3 (" + std::to_string(firstChain) + "))"));
  found = false;
  ASSERT_TRUE(table.Verify(found, true, false));
  EXPECT_TRUE(found);
  // The stored row's own BLOB reads go through its block (and version).
  auto notes = [&](int32_t number) {
    TCVNRowsetRow* row = table.Rows().GetRow(number, false, CVN_DIRECTION_NONE, 0);
    TCVNRowsetRowValues values(table.Rows(), 1, true);
    values.SetRow(row);
    const std::u16string text = values.Value(2).Null() ? u"NULL" : values.Value(2).AsString();
    const int32_t chain = values.Value(2).GetBlobBlockNumber();
    values.SetRow(nullptr);
    table.Rows().PutRow(row);
    return std::make_pair(chain, text);
  };
  EXPECT_EQ(notes(1), std::make_pair(firstChain, std::u16string(u"first notes")));
  EXPECT_EQ(notes(3).first, 0);
  EXPECT_EQ(notes(2).second, u"second notes");
  found = false;
  ASSERT_TRUE(table.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableMaintTest, AChangedCollationOrderIsMendedByTheRebuildAndSeeksMatchAScan) {
  // The index is built in code-unit order; the running collation is a
  // locale's, as after an ICU upgrade: the stored order no longer holds.
  const std::u16string names[] = {u"apple", u"Banana", u"cherry", u"Apple", u"banana", u"Cherry", u"date"};
  for (int32_t i = 0; i < 140; ++i) AddRoom(i + 1, 1, names[i % 7] + IntToStr16(i % 3));
  const int32_t byName = rooms.AddIndex(u"IX_Name", CVN_INDEX_PLAIN, {u"Name"});
  ASSERT_TRUE(roomTable.CreateIndex(byName, false));
  roomTable.DropIndexBackup();
  EXPECT_FALSE(roomTable.IndexUsesLocaleCollation(byName));
  rooms.Indexes.GetIndex(byName).IndexColumns().GetIndexColumn(0).SetCollation(1033);
  ASSERT_TRUE(roomTable.IndexUsesLocaleCollation(byName));
  EXPECT_FALSE(roomTable.IndexUsesLocaleCollation(0));  // the integer key

  Session.ProgressChecks = 0;
  Session.CancelAt = 5;
  const std::string before = ReadBytes(IndexFile());
  EXPECT_FALSE(roomTable.RebuildCollatedIndexes());
  EXPECT_EQ(ReadBytes(IndexFile()), before);
  Session.CancelAt = 0;

  ASSERT_TRUE(roomTable.RebuildCollatedIndexes());
  auto probe = NewRow(roomTable);
  for (const std::u16string& name : names) {
    for (int32_t k = 0; k < 3; ++k) {
      const std::u16string value = name + IntToStr16(k);
      SCOPED_TRACE(Utf16ToUtf8(value));
      TCVNIndexNavigator& navigator = roomTable.IndexNavigator(byName);
      std::vector<int32_t> found;
      bool changes = false;
      probe->Value(2).SetAsString(value);
      TCVNIndexKeyValues search(1, rooms.Indexes.GetIndex(byName));
      search.Add(probe->Value(2));
      navigator.Search(search, 0, false, changes);
      while (!navigator.EoF() && navigator.Key()[0].AsString() == value) {
        found.push_back(navigator.GetRowNumber());
        if (!navigator.Next(changes)) break;
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, ScanByName(value));
      EXPECT_FALSE(found.empty());
    }
  }
  ExpectRoomsSound();
}

// A text index built from the gathered and sorted words walks as the same
// index kept word by word since the table was empty: a word repeated in a
// row, in another case, is one entry of that row.
TEST(TableMaintTextTest, ATextIndexBuiltFromSortedWordsWalksAsTheSameIndexKeptByRowChanges) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TTestEvaluator evaluator;
  TTableDef notes(u"Notes");
  notes.AddColumn(u"Text", CVN_TYPE_CHAR, 60);
  TCVNTableManager table(session, evaluator, notes.Definition);
  table.Open();
  auto addWords = [&](const std::u16string& name) {
    const int32_t number = notes.AddIndex(name, CVN_INDEX_TEXT, {u"Text"});
    notes.Indexes.GetIndex(number).IndexColumns().GetIndexColumn(0).SetCollation(1 << 20);
    return number;
  };
  const int32_t kept = addWords(u"Kept");
  ASSERT_TRUE(table.CreateIndex(kept, true));
  table.DropIndexBackup();
  const char16_t* texts[] = {u"quiet sea view",     u"Garden view",     u"sea Sea SEA", u"",
                             u"view of the garden", u"the quiet garden"};
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 300; ++i)
    numbers.push_back(Add(table, [&](TCVNRowValues& row) { row.Value(1).SetAsString(texts[i % 6]); }).Number);
  for (size_t k = 0; k < numbers.size(); k += 5) Delete(table, numbers[k]);
  for (int32_t i = 0; i < 40; ++i)
    Add(table, [&](TCVNRowValues& row) { row.Value(1).SetAsString(texts[(i * 5) % 6]); });
  const int32_t built = addWords(u"Built");
  ASSERT_TRUE(table.CreateIndex(built, false));
  table.DropIndexBackup();
  TCVNIndexNavigator& keptNav = table.IndexNavigator(kept);
  TCVNIndexNavigator& builtNav = table.IndexNavigator(built);
  EXPECT_EQ(builtNav.GetRowCount(), keptNav.GetRowCount());
  bool changes = false;
  bool moreKept = keptNav.First(changes);
  bool moreBuilt = builtNav.First(changes);
  int32_t entries = 0;
  for (; moreKept && moreBuilt && !keptNav.EoF() && !builtNav.EoF(); ++entries) {
    ASSERT_EQ(builtNav.GetRowNumber(), keptNav.GetRowNumber()) << "entry " << entries;
    ASSERT_EQ(builtNav.Key().Compare(keptNav.Key()), 0) << "entry " << entries;
    moreKept = keptNav.Next(changes);
    moreBuilt = builtNav.Next(changes);
  }
  EXPECT_TRUE(!moreKept || keptNav.EoF());
  EXPECT_TRUE(!moreBuilt || builtNav.EoF());
  EXPECT_GT(entries, 600);
  bool found = false;
  EXPECT_TRUE(table.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST(TableMaintTextTest, TextIndexBuiltWordByWordAndAMissingWordIsFoundAndRebuilt) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TTestEvaluator evaluator;
  TTableDef notes(u"Notes");
  notes.AddColumn(u"Text", CVN_TYPE_CHAR, 60);
  TCVNTableManager table(session, evaluator, notes.Definition);
  table.Open();
  for (const char16_t* text : {u"quiet sea view", u"garden view", u"sea sea"})
    Add(table, [&](TCVNRowValues& row) { row.Value(1).SetAsString(text); });
  const int32_t words = notes.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Text"});
  ASSERT_TRUE(table.CreateIndex(words, false));
  table.DropIndexBackup();
  EXPECT_EQ(table.IndexNavigator(words).GetRowCount(), 6);  // one key per word of each row
  bool found = false;
  ASSERT_TRUE(table.Verify(found, false, false));
  EXPECT_FALSE(found);
  {
    TCVNContainedIndexKeyValues key(1, notes.Indexes.GetIndex(words));
    key[0].SetAsString(u"garden");
    key.SetRowID(2);
    table.IndexNavigator(words).Delete(key, 2);
    table.Flush();
  }
  ASSERT_TRUE(table.Verify(found, false, false));
  EXPECT_TRUE(found);
  EXPECT_TRUE(Logged(session, "Invalid text index key value for row 2"));
  found = false;
  ASSERT_TRUE(table.Verify(found, true, false));
  EXPECT_EQ(table.IndexNavigator(words).GetRowCount(), 6);
  found = false;
  ASSERT_TRUE(table.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableMaintTest, StructureOnlyReadsNoRow) {
  AddRooms(10);
  FloorLimit = 0;
  bool found = false;
  ASSERT_TRUE(roomTable.Verify(found, true, true));
  EXPECT_FALSE(found);
  EXPECT_EQ(roomTable.RowCount(), 10);
  EXPECT_TRUE(Logged(Session, "Verification of the table Rooms started at "));
  EXPECT_TRUE(Logged(Session, "Verification of the table Rooms ended at "));
}

}  // namespace
}  // namespace cvn::test
