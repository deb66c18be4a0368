// Another session's changes to an index file reach a navigator through
// FoundChanges: the move that meets an uncached page returns at once without a
// result, and the move repeated sees the other session's keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {
namespace {

constexpr int32_t kPageSize = 256;

// A second session of the table: its own table manager and index file over
// the same files. Like the table manager, it asks the file for changes only
// while none of its own wait to be written.
class TIndexSession : public TIndexHost {
 public:
  TIndexSession(TCVNFileManager& files, TCVNIndexes& indexes) : TIndexHost(files, kPageSize) {
    Manager = std::make_unique<TCVNIndexManager>(*this, indexes);
    Manager->Open();
  }
  ~TIndexSession() override { Manager->Close(); }
  bool CheckForChanges() override {
    return Manager->Opened() && !Manager->Modified() && Manager->WriteBufferCount() == 0 &&
           Manager->CheckForChanges();
  }
  std::unique_ptr<TCVNIndexManager> Manager;
};

// A table keyed by its integer column Code (the primary key), open.
TCVNIndex& OpenCodeTable(TIndexTable& t) {
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  TCVNIndex& index = t.Table.AddIndex(u"ByCode", CVN_INDEX_PRIMARY_KEY, {u"Code"});
  t.Open();
  return index;
}

// Code into or out of the index through navigator, its entry numbered code.
void InsertCode(TIndexTable& t, TCVNIndex& index, TCVNIndexNavigator& navigator, int32_t code) {
  (*t.Row)(u"Code").SetAsInteger(code);
  navigator.Insert(*t.KeyOf(index, code), code);
}
void DeleteCode(TIndexTable& t, TCVNIndex& index, TCVNIndexNavigator& navigator, int32_t code) {
  (*t.Row)(u"Code").SetAsInteger(code);
  navigator.Delete(*t.KeyOf(index, code), code);
}

// Another session appends code to the table's index and writes it out; the
// table's own index file reads it in at its next check for changes.
void AppendInAnotherSession(TIndexTable& t, TCVNIndex& index, int32_t code) {
  t.Write();
  TIndexSession session(t.Files, t.Table.Indexes);
  TCVNIndexNavigator sessionWriter(*session.Manager, 0);
  InsertCode(t, index, sessionWriter, code);
  session.Manager->WriteHeader(false);
}

// The changes of an index that must drop whatever a navigator keeps of it,
// each with the last entry's row number after it (codes 2..4000 to begin
// with, each entry's number its code); a leaf of new entries only if asked.
struct TIndexChange {
  const char* Change;
  std::function<void()> Make;
  int32_t Last;
};

std::vector<TIndexChange> IndexChanges(TIndexTable& t, TCVNIndex& index, TCVNIndexNavigator& writer,
                                       bool withNewLeaf) {
  auto insert = [&t, &index, &writer](int32_t code) { InsertCode(t, index, writer, code); };
  std::vector<TIndexChange> changes{
      {"another navigator's append", [insert] { insert(9000); }, 9000},
      {"another navigator's removal", [&t, &index, &writer] { DeleteCode(t, index, writer, 9000); }, 4000}};
  if (withNewLeaf)
    changes.push_back({"another navigator's appends into a new leaf",
                       [insert] {
                         for (int32_t code = 5000; code <= 5400; code += 2) insert(code);
                       },
                       5400});
  changes.push_back({"another session's append read in",
                     [&t, &index] {
                       AppendInAnotherSession(t, index, 20000);
                       EXPECT_TRUE(t.Indexes->CheckForChanges());
                     },
                     20000});
  changes.push_back({"the file emptied and one entry added",
                     [&t, insert] {
                       t.Indexes->Empty();
                       insert(7);
                     },
                     7});
  return changes;
}

// An index of the even codes 2..4000 (each entry's number its code) over
// several levels, with a navigator that wrote them and one that reads.
struct TEvenCodes {
  TIndexTable t{kPageSize};
  TCVNIndex& index = OpenCodeTable(t);
  TCVNIndexNavigator writer{*t.Indexes, 0};
  TCVNIndexNavigator reader{*t.Indexes, 0};
  TEvenCodes() {
    for (int32_t code = 2; code <= 4000; code += 2) InsertCode(t, index, writer, code);
  }
};

// An appending navigator tells a key past the last entry from the right edge
// of a tree of several levels; equal or lower keys, and any key once an
// insert went elsewhere, answer false (the caller searches).
TEST(IndexChanges, PastLastKeyAnswersFromTheRightEdgeOnlyWhileAppending) {
  TIndexTable t(kPageSize);
  TCVNIndex& index = OpenCodeTable(t);
  TCVNIndexNavigator writer(*t.Indexes, 0);
  auto insert = [&](int32_t code, int32_t rowId) {
    (*t.Row)(u"Code").SetAsInteger(code);
    writer.Insert(*t.KeyOf(index, rowId), rowId * 10);
  };
  auto pastLast = [&](int32_t code) {
    TCVNIndexKeyValues search(csUnicode, index);
    (*t.Row)(u"Code").SetAsInteger(code);
    search.Add((*t.Row)(u"Code"));
    return writer.PastLastKey(search);
  };
  EXPECT_FALSE(pastLast(5));  // no entry yet
  for (int32_t id = 1; id <= 2000; ++id) insert(id * 2, id);
  ASSERT_GT(t.Indexes->InternalPages(), 0) << "a root, inner pages and leaves";
  for (const auto& [code, expected] :
       {std::pair{4001, true}, {90000, true}, {4000, false}, {3999, false}, {-5, false}})
    EXPECT_EQ(pastLast(code), expected) << code;
  // An insert inside the index ends the appending.
  insert(3, 2001);
  EXPECT_FALSE(pastLast(90000));
  // One at the end starts it again.
  insert(5000, 2002);
  EXPECT_TRUE(pastLast(5001));
  EXPECT_FALSE(pastLast(5000));
  EXPECT_FALSE(pastLast(4999));
  // The navigator still walks every entry.
  bool changes = false;
  int32_t count = 0;
  for (bool more = writer.First(changes); more && !writer.EoF(); more = writer.Next(changes)) ++count;
  EXPECT_EQ(count, 2002);
}

// The right edge's last entry is compared in the index's own order: a
// descending column's load goes down, and a key of fewer columns than the
// index compares as the leading columns.
TEST(IndexChanges, PastLastKeyFollowsTheIndexOrder) {
  TIndexTable t(kPageSize);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Room", CVN_TYPE_INTEGER);
  TCVNIndex& index = t.Table.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"-Code", u"Room"});
  t.Open();
  TCVNIndexNavigator writer(*t.Indexes, 0);
  for (int32_t id = 1; id <= 2000; ++id) {
    (*t.Row)(u"Code").SetAsInteger(10000 - id * 2);
    (*t.Row)(u"Room").SetAsInteger(7);
    writer.Insert(*t.KeyOf(index, id), id * 10);
  }
  ASSERT_GT(t.Indexes->InternalPages(), 0);
  const auto pastLast = [&](int32_t code, std::optional<int32_t> room) {
    TCVNIndexKeyValues search(csUnicode, index);
    (*t.Row)(u"Code").SetAsInteger(code);
    search.Add((*t.Row)(u"Code"));
    if (room) {
      (*t.Row)(u"Room").SetAsInteger(*room);
      search.Add((*t.Row)(u"Room"));
    }
    return writer.PastLastKey(search);
  };
  // The last entry is (6000, 7).
  EXPECT_TRUE(pastLast(5999, std::nullopt));
  EXPECT_TRUE(pastLast(6000, 8));
  EXPECT_FALSE(pastLast(6000, 7));
  EXPECT_FALSE(pastLast(6000, 6));
  EXPECT_FALSE(pastLast(6000, std::nullopt));
  EXPECT_FALSE(pastLast(6001, std::nullopt));
  EXPECT_FALSE(pastLast(9000, 99));
}

// An appending navigator keeps the right edge it found (the last leaf and the
// last entry's bytes) for its next check and append: any other change of the
// index drops it, whoever makes it (another navigator of the table, another
// session's write read in, the file emptied), and the tree stays sound.
TEST(IndexChanges, TheKeptRightEdgeGoesWithAnyOtherChangeOfTheIndex) {
  TIndexTable t(kPageSize);
  TCVNIndex& index = OpenCodeTable(t);
  TCVNIndexNavigator writer(*t.Indexes, 0);
  TCVNIndexNavigator other(*t.Indexes, 0);
  auto insert = [&](TCVNIndexNavigator& navigator, int32_t code) { InsertCode(t, index, navigator, code); };
  auto remove = [&](TCVNIndexNavigator& navigator, int32_t code) { DeleteCode(t, index, navigator, code); };
  auto pastLast = [&](int32_t code) {
    TCVNIndexKeyValues search(csUnicode, index);
    (*t.Row)(u"Code").SetAsInteger(code);
    search.Add((*t.Row)(u"Code"));
    return writer.PastLastKey(search);
  };
  auto expectSound = [&](const std::vector<int32_t>& codes) {
    std::vector<int32_t> numbers;
    EXPECT_EQ(CheckTree(*t.Indexes, 0, &numbers), std::vector<std::string>{});
    EXPECT_EQ(numbers, codes);
  };
  std::vector<int32_t> codes;
  // Appends through the kept edge, splits included.
  for (int32_t code = 2; code <= 4000; code += 2) {
    insert(writer, code);
    codes.push_back(code);
  }
  ASSERT_GT(t.Indexes->InternalPages(), 0);
  expectSound(codes);
  EXPECT_TRUE(pastLast(4001));

  // Another navigator's append past the kept last entry.
  insert(other, 9000);
  EXPECT_FALSE(pastLast(5000));
  EXPECT_TRUE(pastLast(9001));
  insert(writer, 5000);
  insert(writer, 9002);
  codes.insert(codes.end(), {5000, 9000, 9002});
  expectSound(codes);

  // Another navigator's removal of the kept last entry.
  EXPECT_FALSE(pastLast(9001));
  remove(other, 9002);
  codes.pop_back();
  EXPECT_TRUE(pastLast(9001));
  insert(writer, 9001);
  codes.push_back(9001);
  expectSound(codes);

  // Another session's append, read in when the file is checked for changes.
  EXPECT_TRUE(pastLast(9500));
  AppendInAnotherSession(t, index, 20000);
  EXPECT_TRUE(t.Indexes->CheckForChanges());
  EXPECT_FALSE(pastLast(9500));
  EXPECT_TRUE(pastLast(20001));
  insert(writer, 20002);
  codes.insert(codes.end(), {20000, 20002});
  expectSound(codes);

  // The file emptied: no last entry at all.
  t.Indexes->Empty();
  EXPECT_FALSE(pastLast(30000));
  insert(writer, 7);
  expectSound({7});
}

// The pages of the index file as they read: each page's links, type and
// counts, and the bytes of its entries (its used part past the header,
// whose fields the page holds). Read as a descent reads, so that a
// savepoint takes no copy of them.
std::vector<std::string> PageImage(TCVNIndexManager& manager) {
  std::vector<std::string> pages;
  for (int32_t number = 1; number <= manager.LastNumber(); ++number) {
    TCVNIndexPage* page = manager.GetPageToRead(number);
    std::string image = std::to_string(number) + ":" + std::to_string(page->PageType()) + "," +
                        std::to_string(page->NextNumber()) + "," + std::to_string(page->PriorNumber()) + "," +
                        std::to_string(page->KeyCount()) + "," + std::to_string(page->RowCount()) + ":";
    const uint8_t* bytes = page->BufferStream().Memory();
    image.append(bytes + page->HeaderSize(), bytes + page->TotalPageSize());
    pages.push_back(std::move(image));
    manager.PutPage(page);
  }
  return pages;
}

// A statement's savepoint keeps only the fields of a leaf whose changes go
// past its entries (a key appended at the right edge of a unique index),
// the entries below being the leaf's own; a split, an insert among the
// entries or an inner savepoint's look at the leaf takes the whole leaf as
// it was. Taken back, every page of the index reads as before, with or
// without splits, nested savepoints released or taken back; the tree is
// sound and takes appends again.
TEST(IndexChanges, ASavepointTakenBackAfterAppendsLeavesThePagesAsTheyWere) {
  struct TCase {
    const char* Name;
    // Changes inside the outer savepoint through insert(code); inner
    // savepoints begin and end through the manager.
    std::function<void(const std::function<void(int32_t)>&, TCVNIndexManager&)> Changes;
  };
  const auto range = [](const std::function<void(int32_t)>& insert, int32_t from, int32_t to) {
    for (int32_t code = from; code <= to; code += 2) insert(code);
  };
  const TCase cases[] = {
      {"appends into the last leaf", [&](auto& insert, auto&) { range(insert, 3002, 3006); }},
      {"appends over splits", [&](auto& insert, auto&) { range(insert, 3002, 3800); }},
      {"appends, then keys among them",
       [&](auto& insert, auto&) {
         range(insert, 3002, 3010);
         insert(3003);
         insert(1);
         range(insert, 3012, 3100);
       }},
      {"appends, an inner savepoint's appends released to it, more appends",
       [&](auto& insert, TCVNIndexManager& manager) {
         range(insert, 3002, 3006);
         manager.BeginSavepoint();
         range(insert, 3008, 3300);
         manager.ReleaseSavepoint();
         range(insert, 3302, 3310);
       }},
      {"an inner savepoint's appends released to one that had not seen the leaf, more appends",
       [&](auto& insert, TCVNIndexManager& manager) {
         manager.BeginSavepoint();
         range(insert, 3002, 3006);
         manager.ReleaseSavepoint();
         range(insert, 3008, 3012);
       }},
      {"an inner savepoint's keys among the outer one's appends, taken back",
       [&](auto& insert, TCVNIndexManager& manager) {
         range(insert, 3002, 3006);
         const std::vector<std::string> before = PageImage(manager);
         manager.BeginSavepoint();
         range(insert, 3008, 3012);
         insert(3005);
         range(insert, 3014, 3300);
         manager.RollbackToSavepoint();
         EXPECT_EQ(PageImage(manager), before);
         range(insert, 3008, 3020);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIndexTable t(kPageSize);
    TCVNIndex& index = OpenCodeTable(t);
    TCVNIndexNavigator writer(*t.Indexes, 0);
    const std::function<void(int32_t)> insert = [&](int32_t code) { InsertCode(t, index, writer, code); };
    std::vector<int32_t> codes;
    for (int32_t code = 2; code <= 2000; code += 2) {
      insert(code);
      codes.push_back(code);
    }
    ASSERT_GT(t.Indexes->InternalPages(), 0);
    t.Write();
    t.Indexes->StartTransaction();
    // The transaction's own appends before the savepoint: the leaves they
    // change are not the file's any more.
    for (int32_t code = 2002; code <= 2100; code += 2) {
      insert(code);
      codes.push_back(code);
    }
    const std::vector<std::string> before = PageImage(*t.Indexes);
    const TCVNIndexHeader header = t.Indexes->IndexHeader(0);
    t.Indexes->BeginSavepoint();
    c.Changes(insert, *t.Indexes);
    t.Indexes->RollbackToSavepoint();
    EXPECT_EQ(PageImage(*t.Indexes), before);
    EXPECT_EQ(t.Indexes->IndexHeader(0), header);
    std::vector<int32_t> numbers;
    EXPECT_EQ(CheckTree(*t.Indexes, 0, &numbers), std::vector<std::string>{});
    EXPECT_EQ(numbers, codes);
    for (int32_t code = 3002; code <= 3400; code += 2) {
      insert(code);
      codes.push_back(code);
    }
    t.Indexes->Commit(false, false);
    numbers.clear();
    EXPECT_EQ(CheckTree(*t.Indexes, 0, &numbers), std::vector<std::string>{});
    EXPECT_EQ(numbers, codes);
  }
}

// A statement's savepoint keeps only the place of an entry inserted among
// the entries of a leaf it has not seen (a leaf this transaction changed
// before it), not a copy of the leaf; a split, a removal, a walk that
// fetches the leaf, an inner savepoint or an insert that fails in between
// copies the leaf as it was first, or leaves no place behind. Taken back,
// every page of the index reads as before, for a non-unique index (new keys
// and more rows of a key) and a unique one; so does a savepoint after one
// released, over the same leaves.
TEST(IndexChanges, ASavepointTakenBackAfterEntriesAmongOthersLeavesThePagesAsTheyWere) {
  struct TCase {
    const char* Name;
    // Changes inside the outer savepoint: insert(id) adds row id, remove(id)
    // takes it out again, walk() reads the index through another navigator.
    std::function<void(const std::function<void(int32_t)>&, const std::function<void(int32_t)>&,
                       const std::function<void()>&, TCVNIndexManager&)>
        Changes;
  };
  const auto range = [](const std::function<void(int32_t)>& insert, int32_t from, int32_t to) {
    for (int32_t id = from; id <= to; ++id) insert(id);
  };
  const TCase cases[] = {
      {"one entry", [&](auto& insert, auto&, auto&, auto&) { insert(1001); }},
      {"entries over splits", [&](auto& insert, auto&, auto&, auto&) { range(insert, 1001, 1400); }},
      {"an entry taken out again, then others",
       [&](auto& insert, auto& remove, auto&, auto&) {
         insert(1001);
         remove(1001);
         range(insert, 1002, 1010);
       }},
      {"entries, a walk of the index, more entries",
       [&](auto& insert, auto&, auto& walk, auto&) {
         range(insert, 1001, 1010);
         walk();
         range(insert, 1011, 1020);
       }},
      {"an inner savepoint's entries released to the outer one, more entries",
       [&](auto& insert, auto&, auto&, TCVNIndexManager& manager) {
         manager.BeginSavepoint();
         range(insert, 1001, 1010);
         manager.ReleaseSavepoint();
         range(insert, 1011, 1020);
       }},
      {"an inner savepoint's entries among the outer one's, taken back, more entries",
       [&](auto& insert, auto&, auto&, TCVNIndexManager& manager) {
         range(insert, 1001, 1010);
         const std::vector<std::string> before = PageImage(manager);
         manager.BeginSavepoint();
         range(insert, 1011, 1100);
         manager.RollbackToSavepoint();
         EXPECT_EQ(PageImage(manager), before);
         range(insert, 1101, 1110);
       }},
      {"an entry that is there already",
       [&](auto& insert, auto&, auto&, auto&) {
         insert(1001);
         EXPECT_THROW(insert(1001), ECVNException);
         range(insert, 1002, 1004);
       }},
  };
  for (const bool unique : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(unique ? "unique: " : "non-unique: ") + c.Name);
      TIndexTable t(kPageSize);
      t.Table.AddColumn(u"Room", CVN_TYPE_INTEGER);
      TCVNIndex& index = unique ? t.Table.AddIndex(u"ByRoom", CVN_INDEX_PRIMARY_KEY, {u"Room"})
                                : t.Table.AddIndex(u"ByRoom", CVN_INDEX_PLAIN, {u"Room"});
      t.Open();
      TCVNIndexNavigator writer(*t.Indexes, 0);
      // Row id's key: spread over the index, 40 rows a key when not unique.
      const auto keyOf = [unique](int32_t id) { return unique ? id * 7919 % 100003 : id * 37 % 50; };
      std::vector<std::pair<int32_t, int32_t>> rows;
      const std::function<void(int32_t)> insert = [&](int32_t id) {
        (*t.Row)(u"Room").SetAsInteger(keyOf(id));
        writer.Insert(*t.KeyOf(index, id), id);
      };
      const std::function<void(int32_t)> remove = [&](int32_t id) {
        (*t.Row)(u"Room").SetAsInteger(keyOf(id));
        writer.Delete(*t.KeyOf(index, id), id);
      };
      const std::function<void()> walk = [&] {
        TCVNIndexNavigator reader(*t.Indexes, 0);
        EXPECT_FALSE(WalkIndex(reader).empty());
      };
      const auto numbers = [&rows] {
        std::vector<std::pair<int32_t, int32_t>> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> ids;
        for (const auto& row : sorted) ids.push_back(row.second);
        return ids;
      };
      const auto keep = [&](int32_t from, int32_t to) {
        for (int32_t id = from; id <= to; ++id) {
          insert(id);
          rows.emplace_back(keyOf(id), id);
        }
      };
      keep(1, 800);
      ASSERT_GT(t.Indexes->InternalPages(), 0);
      t.Write();
      t.Indexes->StartTransaction();
      // The transaction's own entries before the savepoint, in most leaves:
      // they are not the file's any more.
      keep(801, 900);
      std::vector<std::string> before = PageImage(*t.Indexes);
      const TCVNIndexHeader header = t.Indexes->IndexHeader(0);
      t.Indexes->BeginSavepoint();
      c.Changes(insert, remove, walk, *t.Indexes);
      t.Indexes->RollbackToSavepoint();
      EXPECT_EQ(PageImage(*t.Indexes), before);
      EXPECT_EQ(t.Indexes->IndexHeader(0), header);
      std::vector<int32_t> found;
      EXPECT_EQ(CheckTree(*t.Indexes, 0, &found), std::vector<std::string>{});
      EXPECT_EQ(found, numbers());
      // A savepoint's entries kept, then the next one's in the same leaves
      // taken back.
      t.Indexes->BeginSavepoint();
      keep(2001, 2020);
      t.Indexes->ReleaseSavepoint();
      before = PageImage(*t.Indexes);
      t.Indexes->BeginSavepoint();
      range(insert, 2021, 2040);
      t.Indexes->RollbackToSavepoint();
      EXPECT_EQ(PageImage(*t.Indexes), before);
      keep(3001, 3100);
      t.Indexes->Commit(false, false);
      found.clear();
      EXPECT_EQ(CheckTree(*t.Indexes, 0, &found), std::vector<std::string>{});
      EXPECT_EQ(found, numbers());
    }
  }
}

// The keys of one row go into each index of the table in turn: the key's
// navigator keeps its right edge past the other indexes' keys when its
// caller vouches for them (KeepEdgeSince with the count after its own key),
// so that the next row's check answers from the edge, and rightly. A count
// from before another change of its own index renews nothing.
TEST(IndexChanges, AKeptRightEdgeOutlastsOtherIndexesKeysOnlyFromItsOwnCount) {
  TIndexTable t(kPageSize);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Room", CVN_TYPE_INTEGER);
  TCVNIndex& byCode = t.Table.AddIndex(u"ByCode", CVN_INDEX_PRIMARY_KEY, {u"Code"});
  TCVNIndex& byRoom = t.Table.AddIndex(u"ByRoom", CVN_INDEX_PLAIN, {u"Room"});
  t.Open();
  TCVNIndexNavigator codes(*t.Indexes, 0);
  TCVNIndexNavigator rooms(*t.Indexes, 1);
  TCVNIndexNavigator other(*t.Indexes, 0);
  const auto pastLast = [&](int32_t code) {
    TCVNIndexKeyValues search(csUnicode, byCode);
    (*t.Row)(u"Code").SetAsInteger(code);
    search.Add((*t.Row)(u"Code"));
    return codes.PastLastKey(search);
  };
  // Row id: code id * 2, room id * 7 % 40; the count after its code's key.
  const auto addRow = [&](TCVNIndexNavigator& navigator, int32_t id) {
    (*t.Row)(u"Code").SetAsInteger(id * 2);
    (*t.Row)(u"Room").SetAsInteger(id * 7 % 40);
    navigator.Insert(*t.KeyOf(byCode, id), id);
    const uint64_t count = t.Indexes->ChangeCount();
    rooms.Insert(*t.KeyOf(byRoom, id), id);
    return count;
  };
  for (int32_t id = 1; id <= 500; ++id) {
    ASSERT_EQ(pastLast(id * 2), id == 1 ? false : true) << id;
    codes.KeepEdgeSince(addRow(codes, id));
  }
  EXPECT_TRUE(pastLast(1001));
  EXPECT_FALSE(pastLast(1000));
  EXPECT_FALSE(pastLast(999));
  // Another navigator's row of the same index: a count after it vouches
  // for nothing the edge kept before it.
  codes.KeepEdgeSince(addRow(other, 1000));
  EXPECT_FALSE(pastLast(1500));
  EXPECT_TRUE(pastLast(2001));
  codes.KeepEdgeSince(addRow(codes, 1001));
  EXPECT_TRUE(pastLast(2003));
  std::vector<int32_t> ids;
  EXPECT_EQ(CheckTree(*t.Indexes, 0, &ids), std::vector<std::string>{});
  std::vector<int32_t> expected(500);
  for (int32_t id = 1; id <= 500; ++id) expected[static_cast<size_t>(id - 1)] = id;
  expected.insert(expected.end(), {1000, 1001});
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(CheckTree(*t.Indexes, 1, nullptr), std::vector<std::string>{});
}

// A move to the last entry keeps the right edge it walked and the next one
// starts from it; any change of the index drops it (another navigator's
// append or removal, another session's write read in, the file emptied).
TEST(IndexChanges, LastFromTheKeptRightEdgeFollowsEveryChangeOfTheIndex) {
  TEvenCodes codes;
  TIndexTable& t = codes.t;
  TCVNIndexNavigator& reader = codes.reader;
  // The row number of the last entry (each entry's number is its code).
  auto last = [&] {
    bool changes = false;
    EXPECT_TRUE(reader.Last(changes));
    EXPECT_FALSE(changes);
    return reader.GetRowNumber();
  };
  ASSERT_GT(t.Indexes->InternalPages(), 0) << "a root, inner pages and leaves";
  EXPECT_EQ(last(), 4000);
  EXPECT_EQ(last(), 4000);
  // Stepping back from the kept edge goes along the leaf chain, every leaf.
  bool changes = false;
  int32_t count = 1;
  while (reader.Prior(changes) && !reader.BoF()) ++count;
  EXPECT_EQ(count, 2000);

  const std::vector<TIndexChange> steps = IndexChanges(t, codes.index, codes.writer, true);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Change);
    step.Make();
    EXPECT_EQ(last(), step.Last);
    EXPECT_EQ(last(), step.Last);
  }
}

// The last entry's row is told by the kept right edge without a page while
// nothing of the index changed since a move kept it: any change drops it
// (the answer is 0 until a move keeps the edge again), and so does a NULL
// among the entry's leading values. The kept key bytes are that entry's.
TEST(IndexChanges, TheKeptLastRowGoesWithAnyChangeOfTheIndex) {
  TEvenCodes codes;
  TIndexTable& t = codes.t;
  TCVNIndexNavigator& reader = codes.reader;
  auto keep = [&] {
    bool changes = false;
    EXPECT_TRUE(reader.Last(changes));
    return reader.GetRowNumber();
  };
  // The code in the kept key (each entry's number is its code); -1: none kept.
  auto keptCode = [&] {
    const uint8_t* key = nullptr;
    if (reader.KeptLastRow(1, &key) == 0 || key == nullptr) return -1;
    return ReadSlotScalar<int32_t>(key);
  };
  ASSERT_GT(t.Indexes->InternalPages(), 0) << "a root, inner pages and leaves";
  EXPECT_EQ(reader.KeptLastRow(1), 0) << "no edge kept yet";
  EXPECT_EQ(keptCode(), -1);
  EXPECT_EQ(keep(), 4000);
  EXPECT_EQ(reader.KeptLastRow(1), 4000);
  EXPECT_EQ(keptCode(), 4000);
  // Told again, and the position stays where the move left it.
  EXPECT_EQ(reader.KeptLastRow(1), 4000);
  EXPECT_EQ(reader.GetRowNumber(), 4000);

  const std::vector<TIndexChange> steps = IndexChanges(t, codes.index, codes.writer, false);

  for (const auto& step : steps) {
    SCOPED_TRACE(step.Change);
    step.Make();
    EXPECT_EQ(reader.KeptLastRow(1), 0);
    EXPECT_EQ(keptCode(), -1);
    EXPECT_EQ(keep(), step.Last);
    EXPECT_EQ(reader.KeptLastRow(1), step.Last);
    EXPECT_EQ(keptCode(), step.Last);
  }
}

TEST(IndexChanges, TheKeptLastRowIsNoneWhenTheLastKeyLeadsWithNull) {
  TIndexTable t(kPageSize);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Room", CVN_TYPE_INTEGER);
  // Descending: the NULL key, lowest, comes last.
  TCVNIndex& index = t.Table.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"-Code", u"Room"});
  t.Open();
  TCVNIndexNavigator writer(*t.Indexes, 0);
  for (int32_t id = 1; id <= 5; ++id) {
    if (id == 5)
      (*t.Row)(u"Code").SetNull(true);
    else
      (*t.Row)(u"Code").SetAsInteger(id);
    (*t.Row)(u"Room").SetAsInteger(id);
    writer.Insert(*t.KeyOf(index, id), id * 10);
  }
  bool changes = false;
  ASSERT_TRUE(writer.Last(changes));
  EXPECT_EQ(writer.GetRowNumber(), 50);
  EXPECT_EQ(writer.KeptLastRow(1), 0);
  EXPECT_EQ(writer.KeptLastRow(0), 50);
}

// A navigator cleared stands on no row however often it is cleared, and
// each move after a clear takes a position that the next clear drops.
TEST(IndexChanges, AClearedNavigatorHasNoPositionAfterEveryMove) {
  TIndexTable t(kPageSize);
  TCVNIndex& index = OpenCodeTable(t);
  TCVNIndexNavigator writer(*t.Indexes, 0);
  for (int32_t code = 2; code <= 4000; code += 2) InsertCode(t, index, writer, code);
  TCVNIndexNavigator reader(*t.Indexes, 0);
  bool changes = false;
  const struct {
    const char* Move;
    std::function<void()> Make;
    int32_t Row;
  } moves[] = {
      {"to the last entry", [&] { reader.Last(changes); }, 4000},
      {"to the kept last entry", [&] { reader.Last(changes); }, 4000},
      {"to the first entry", [&] { reader.First(changes); }, 2},
      {"into the previous leaf",
       [&] {
         reader.Last(changes);
         while (reader.Prior(changes) && reader.GetRowNumber() > 3000) {
         }
       },
       3000},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Move);
    move.Make();
    EXPECT_EQ(reader.GetRowNumber(), move.Row);
    reader.ClearPosition();
    EXPECT_EQ(reader.GetRowNumber(), 0);
    reader.ClearPosition();
    EXPECT_EQ(reader.GetRowNumber(), 0);
  }
}

TEST(IndexChanges, AMoveThatMeetsAnotherSessionsChangeReturnsAndTheRepeatSeesIt) {
  TIndexTable t(kPageSize);
  TCVNIndex& index = OpenCodeTable(t);
  TCVNIndexNavigator writer(*t.Indexes, 0);
  auto insert = [&](int32_t code, int32_t rowId) {
    (*t.Row)(u"Code").SetAsInteger(code);
    writer.Insert(*t.KeyOf(index, rowId), rowId * 10);
  };
  for (int32_t id = 1; id <= 60; ++id) insert(id * 2, id);
  t.Write();
  ASSERT_GT(t.Indexes->ExternalPages(), 2);

  // The reader has the root and the first leaf in its cache.
  TIndexSession session(t.Files, t.Table.Indexes);
  TCVNIndexNavigator reader(*session.Manager, 0);
  bool changes = false;
  ASSERT_TRUE(reader.First(changes));
  EXPECT_EQ(reader.RowNumber(), 10);

  // The writer adds a key past the end and one between the first two.
  insert(1000, 61);
  insert(3, 62);
  t.Write();

  // The last leaf is not cached: its read finds the change.
  EXPECT_FALSE(reader.Last(changes));
  EXPECT_TRUE(changes);
  EXPECT_TRUE(reader.Last(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(reader.RowNumber(), 610);
  // The cache was dropped: the first leaf is read again as the writer left it.
  ASSERT_TRUE(reader.First(changes));
  EXPECT_TRUE(reader.Next(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(reader.RowNumber(), 620);

  // A search whose leaf is not cached meets the next change the same way.
  insert(61, 63);
  t.Write();
  TCVNIndexKeyValues search(csUnicode, index);
  (*t.Row)(u"Code").SetAsInteger(61);
  search.Add((*t.Row)(u"Code"));
  EXPECT_EQ(reader.Search(search, 0, false, changes), 1);
  EXPECT_TRUE(changes);
  EXPECT_EQ(reader.Search(search, 0, false, changes), 0);
  EXPECT_FALSE(changes);
  EXPECT_EQ(reader.RowNumber(), 630);
}

// The index file's savepoints are taken only once the file is about to
// change inside them: a statement that only reads the index (a walk, a
// key's search, pages it has changed before and pages it has not) keeps
// nothing, and one that changes it after such reads, or in an inner
// savepoint, takes back exactly its own changes. Each case's changes are
// taken back (every page and the header read as before, the tree sound
// with the rows before), then made again and kept, and committed.
TEST(IndexChanges, ASavepointOfAnIndexThatIsOnlyReadTakesBackWhatChangesAfterTheReads) {
  struct TContext {
    std::function<void(int32_t)> Insert;
    std::function<void(int32_t)> Remove;
    std::function<void()> Walk;
    std::function<void(int32_t)> Seek;
    std::vector<int32_t>& Codes;
    TCVNIndexManager& Manager;
  };
  struct TCase {
    const char* Name;
    std::function<void(TContext&)> Changes;
  };
  const TCase cases[] = {
      {"reads only",
       [](TContext& c) {
         c.Walk();
         c.Seek(1000);
         c.Seek(2050);
       }},
      {"a walk, then keys into leaves the file holds as they are",
       [](TContext& c) {
         c.Walk();
         c.Insert(3);
         c.Insert(1001);
       }},
      {"a key's search, then its removal",
       [](TContext& c) {
         c.Seek(500);
         c.Remove(500);
       }},
      {"a walk, then an append into the transaction's own last leaf",
       [](TContext& c) {
         c.Walk();
         c.Insert(2102);
       }},
      {"an inner savepoint that only reads, released, then keys",
       [](TContext& c) {
         c.Manager.BeginSavepoint();
         c.Walk();
         c.Manager.ReleaseSavepoint();
         c.Insert(7);
       }},
      {"an inner savepoint that only reads, taken back, then keys",
       [](TContext& c) {
         c.Manager.BeginSavepoint();
         c.Walk();
         c.Manager.RollbackToSavepoint();
         c.Insert(9);
       }},
      {"an inner savepoint's keys taken back, then reads",
       [](TContext& c) {
         const std::vector<int32_t> codes = c.Codes;
         const std::vector<std::string> before = PageImage(c.Manager);
         c.Manager.BeginSavepoint();
         c.Walk();
         c.Insert(11);
         c.Remove(2060);
         c.Manager.RollbackToSavepoint();
         c.Codes = codes;
         EXPECT_EQ(PageImage(c.Manager), before);
         c.Walk();
       }},
      {"an inner savepoint's keys released to the outer one",
       [](TContext& c) {
         c.Manager.BeginSavepoint();
         c.Seek(13);
         c.Insert(13);
         c.Remove(2070);
         c.Manager.ReleaseSavepoint();
         c.Walk();
       }},
      {"keys over splits after a walk",
       [](TContext& c) {
         c.Walk();
         for (int32_t code = 1; code <= 801; code += 4) c.Insert(code);
       }},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Name);
    TIndexTable t(kPageSize);
    TCVNIndex& index = OpenCodeTable(t);
    TCVNIndexNavigator writer(*t.Indexes, 0);
    std::vector<int32_t> codes;
    TContext c{[&](int32_t code) {
                 InsertCode(t, index, writer, code);
                 codes.insert(std::upper_bound(codes.begin(), codes.end(), code), code);
               },
               [&](int32_t code) {
                 DeleteCode(t, index, writer, code);
                 codes.erase(std::find(codes.begin(), codes.end(), code));
               },
               [&] {
                 TCVNIndexNavigator reader(*t.Indexes, 0);
                 EXPECT_EQ(WalkIndex(reader), codes);
               },
               [&](int32_t code) {
                 TCVNIndexNavigator reader(*t.Indexes, 0);
                 (*t.Row)(u"Code").SetAsInteger(code);
                 bool changes = false;
                 const bool there = std::binary_search(codes.begin(), codes.end(), code);
                 EXPECT_EQ(reader.FindRowNumber(*t.KeyOf(index, code), changes), there ? code : 0);
               },
               codes,
               *t.Indexes};
    for (int32_t code = 2; code <= 2000; code += 2) c.Insert(code);
    ASSERT_GT(t.Indexes->InternalPages(), 0);
    t.Write();
    t.Indexes->StartTransaction();
    // The transaction's own appends: the last leaves are not the file's.
    for (int32_t code = 2002; code <= 2100; code += 2) c.Insert(code);
    const std::vector<int32_t> kept = codes;
    const std::vector<std::string> before = PageImage(*t.Indexes);
    const TCVNIndexHeader header = t.Indexes->IndexHeader(0);
    t.Indexes->BeginSavepoint();
    each.Changes(c);
    t.Indexes->RollbackToSavepoint();
    codes = kept;
    EXPECT_EQ(PageImage(*t.Indexes), before);
    EXPECT_EQ(t.Indexes->IndexHeader(0), header);
    std::vector<int32_t> numbers;
    EXPECT_EQ(CheckTree(*t.Indexes, 0, &numbers), std::vector<std::string>{});
    EXPECT_EQ(numbers, codes);
    // Made again and kept.
    t.Indexes->BeginSavepoint();
    each.Changes(c);
    t.Indexes->ReleaseSavepoint();
    EXPECT_EQ(t.Indexes->SavepointCount(), 0);
    t.Indexes->Commit(false, false);
    numbers.clear();
    EXPECT_EQ(CheckTree(*t.Indexes, 0, &numbers), std::vector<std::string>{});
    EXPECT_EQ(numbers, codes);
  }
}

}  // namespace
}  // namespace cvn::test
