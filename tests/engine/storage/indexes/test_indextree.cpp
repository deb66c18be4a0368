// Index pages and the tree the navigator builds of them: splits, merges, new
// and collapsed roots, duplicates, page load checks, ranges and searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/indexes/cvnindexcompare.h"
#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {
namespace {

// Name VARCHAR(8), Code INTEGER, Word VARCHAR(12), with one index.
struct TTreeFixture {
  TTreeFixture(int32_t pageSize, int32_t indexType, std::initializer_list<std::u16string_view> columns)
      : t(pageSize) {
    t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
    t.Table.AddColumn(u"Word", CVN_TYPE_CHAR, 12);
    index = &t.Table.AddIndex(u"Tree", indexType, columns);
    t.Open();
    nav = std::make_unique<TCVNIndexNavigator>(*t.Indexes, 0);
  }
  void Insert(int32_t code, int32_t rowID) {
    (*t.Row)(u"Code").SetAsInteger(code);
    nav->Insert(*t.KeyOf(*index, rowID), rowID * 10);
  }
  void Delete(int32_t code, int32_t rowID) {
    (*t.Row)(u"Code").SetAsInteger(code);
    nav->Delete(*t.KeyOf(*index, rowID), rowID * 10);
  }
  uint8_t RootType() {
    TCVNIndexPage* root = t.Indexes->GetPage(t.Indexes->RootNumber());
    const uint8_t type = root->PageType();
    t.Indexes->PutPage(root);
    return type;
  }
  void ExpectSound() {
    const std::vector<std::string> problems = CheckTree(*t.Indexes, 0, nullptr);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  TIndexTable t;
  TCVNIndex* index = nullptr;
  std::unique_ptr<TCVNIndexNavigator> nav;
};

class RootShapes : public ::testing::TestWithParam<int32_t> {};

TEST_P(RootShapes, RootSplitsIntoTwoLevelsThenThreeAndCollapsesBackOnDeletes) {
  TTreeFixture f(256, GetParam(), {u"Code"});
  f.Insert(5, 1);
  EXPECT_EQ(f.RootType(), CVN_PAGE_ROOT_EXTERNAL);
  EXPECT_EQ(f.t.Indexes->ExternalPages(), 1);
  int32_t n = 1;
  while (f.RootType() == CVN_PAGE_ROOT_EXTERNAL) {
    ++n;
    f.Insert(100 + n, n);
  }
  // A root of two leaves linked to each other.
  TCVNIndexPage* root = f.t.Indexes->GetPage(f.t.Indexes->RootNumber());
  ASSERT_EQ(root->PageType(), CVN_PAGE_ROOT);
  ASSERT_EQ(root->RowCount(), 2);
  const int32_t left = root->NumberAt(0);
  const int32_t right = root->NumberAt(1);
  f.t.Indexes->PutPage(root);
  TCVNIndexPage* leftPage = f.t.Indexes->GetPage(left);
  EXPECT_EQ(leftPage->PageType(), CVN_PAGE_EXTERNAL);
  EXPECT_EQ(leftPage->NextNumber(), right);
  f.t.Indexes->PutPage(leftPage);
  EXPECT_EQ(f.t.Indexes->ExternalPages(), 2);
  EXPECT_EQ(f.t.Indexes->InternalPages(), 0);
  f.ExpectSound();

  // A key below every other one changes the first key all the way up.
  const int32_t lowRow = ++n;
  f.Insert(-1, lowRow);
  f.ExpectSound();
  while (f.t.Indexes->InternalPages() == 0) {
    ++n;
    f.Insert(100 + n, n);
  }
  EXPECT_EQ(f.RootType(), CVN_PAGE_ROOT);
  f.ExpectSound();

  // Deleting lowers the tree one level at a time.
  for (int32_t id = n; id >= 2; --id) {
    if (id == lowRow) continue;
    f.Delete(100 + id, id);
    if (id % 7 == 0) f.ExpectSound();
  }
  f.Delete(-1, lowRow);
  EXPECT_EQ(f.t.Indexes->InternalPages(), 0);
  EXPECT_EQ(f.RootType(), CVN_PAGE_ROOT_EXTERNAL);
  EXPECT_EQ(f.t.Indexes->ExternalPages(), 1);
  f.ExpectSound();
  f.Delete(5, 1);
  EXPECT_EQ(f.t.Indexes->RootNumber(), 0);
  EXPECT_EQ(f.t.Indexes->ExternalPages(), 0);
  bool changes = false;
  EXPECT_FALSE(f.nav->First(changes));
  EXPECT_TRUE(f.nav->BoF() && f.nav->EoF());
  // The pages went to the free list and are taken again.
  const int32_t pages = f.t.Indexes->NextNumber();
  for (int32_t i = 1; i <= 40; ++i) f.Insert(i, i);
  EXPECT_EQ(f.t.Indexes->NextNumber(), pages);
}

// A range deleted in key order from a leaf's first key on changes the first
// key of that leaf, and of the next ones, delete after delete: each parent's
// entry follows (a unique index's in place), the tree stays sound and every
// key outside the range is still found.
TEST_P(RootShapes, ARangeDeletedFromItsFirstKeyOnKeepsEveryParentEntryTheFirstKeyOfItsChild) {
  TTreeFixture f(256, GetParam(), {u"Code"});
  int32_t n = 0;
  while (f.t.Indexes->InternalPages() < 2) {
    ++n;
    f.Insert(10 * n, n);
  }
  f.ExpectSound();
  const int32_t from = n / 4;
  const int32_t to = 3 * n / 4;
  for (int32_t id = from; id <= to; ++id) {
    f.Delete(10 * id, id);
    if (id % 5 == 0) f.ExpectSound();
  }
  f.ExpectSound();
  std::vector<int32_t> numbers;
  EXPECT_TRUE(CheckTree(*f.t.Indexes, 0, &numbers).empty());
  std::vector<int32_t> expected;
  for (int32_t id = 1; id <= n; ++id)
    if (id < from || id > to) expected.push_back(id * 10);
  EXPECT_EQ(numbers, expected);
  // The keys go back in where they were.
  for (int32_t id = from; id <= to; ++id) f.Insert(10 * id, id);
  f.ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Types, RootShapes, ::testing::Values(CVN_INDEX_PRIMARY_KEY, CVN_INDEX_PLAIN),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == CVN_INDEX_PRIMARY_KEY ? std::string("Unique")
                                                                      : std::string("NonUnique");
                         });

TEST(IndexTree, RowsOfOneKeyMayFillSeveralPages) {
  TTreeFixture f(256, CVN_INDEX_PLAIN, {u"Code"});
  // 8-byte row entries: a 256-byte page holds about 30 rows of one key.
  for (int32_t id = 200; id >= 1; --id) f.Insert(id % 2 == 0 ? 7 : 3, id);
  f.ExpectSound();
  EXPECT_GT(f.t.Indexes->ExternalPages(), 5);
  std::vector<int32_t> numbers = WalkIndex(*f.nav);
  ASSERT_EQ(numbers.size(), 200u);
  // Key 3 (odd row IDs ascending), then key 7.
  EXPECT_EQ(numbers[0], 10);
  EXPECT_EQ(numbers[99], 1990);
  EXPECT_EQ(numbers[100], 20);
  // A search lands on the first row of the key, whatever page it starts on.
  TCVNIndexKeyValues search(csUnicode, *f.index);
  (*f.t.Row)(u"Code").SetAsInteger(7);
  search.Add((*f.t.Row)(u"Code"));
  bool changes = false;
  EXPECT_EQ(f.nav->Search(search, 0, false, changes), 0);
  EXPECT_EQ(f.nav->RowNumber(), 20);
  const int32_t before = f.nav->GetRowCountEstimate(search, 0, false, changes);
  const int32_t after = f.nav->GetNextRowCountEstimate(search, 0, false, changes);
  EXPECT_LE(before, after);
  EXPECT_LE(after, 200);
  for (int32_t id = 1; id <= 200; ++id) f.Delete(id % 2 == 0 ? 7 : 3, id);
  EXPECT_EQ(f.t.Indexes->RootNumber(), 0);
}

// Keys arriving in ascending order go to the end of the last leaf, and a
// split there leaves the left page full; a key out of order in between still
// lands in its place, and the loads after it append again.
TEST_P(RootShapes, AscendingLoadsAppendAndLeaveFullPages) {
  TTreeFixture f(256, GetParam(), {u"Code"});
  const bool unique = GetParam() == CVN_INDEX_PRIMARY_KEY;
  // Non-unique: runs of three rows per key, in ascending row IDs.
  auto codeOf = [&](int32_t id) { return unique ? id * 2 : id / 3 * 2; };
  const int32_t count = 1500;
  for (int32_t id = 1; id <= count; ++id) f.Insert(codeOf(id), id);
  f.ExpectSound();
  TCVNIndexPage* page = f.t.Indexes->GetPage(f.t.Indexes->RootNumber());
  ASSERT_EQ(page->PageType(), CVN_PAGE_ROOT);
  f.t.Indexes->PutPage(page);
  // Every leaf but the last holds as many row entries as fit.
  std::vector<int32_t> leaves;
  int32_t rows = 0;
  int32_t number = 0;
  {
    bool changes = false;
    ASSERT_TRUE(f.nav->First(changes));
    number = f.nav->Page().Number();
  }
  while (number != 0) {
    page = f.t.Indexes->GetPage(number);
    leaves.push_back(page->RowCount());
    rows += page->RowCount();
    const bool last = page->NextNumber() == 0;
    if (!last) {
      const int32_t room = page->BufferSize() - page->TotalPageSize();
      EXPECT_LT(room, page->KeyStreamSize() + page->RowStreamSize()) << "leaf " << number;
    }
    number = page->NextNumber();
    f.t.Indexes->PutPage(page);
  }
  EXPECT_EQ(rows, count);
  EXPECT_EQ(static_cast<int32_t>(leaves.size()), f.t.Indexes->ExternalPages());

  // One key out of order, then the ascending load goes on.
  f.Insert(1, count + 1);
  for (int32_t id = count + 2; id <= count + 200; ++id) f.Insert(codeOf(id), id);
  f.ExpectSound();
  std::vector<int32_t> numbers = WalkIndex(*f.nav);
  ASSERT_EQ(numbers.size(), static_cast<size_t>(count + 200));
  // Code 1 sorts after code 0 (the non-unique index's first rows) and before code 2.
  const size_t at = unique ? 0 : 2;
  EXPECT_EQ(numbers[at], (count + 1) * 10);
  numbers.erase(numbers.begin() + static_cast<ptrdiff_t>(at));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  // Deletes from the end empty the last leaves; appends then find the new end.
  for (int32_t id = count + 200; id > count - 300; --id)
    if (id != count + 1) f.Delete(codeOf(id), id);
  for (int32_t id = count - 299; id <= count + 100; ++id)
    if (id != count + 1) f.Insert(codeOf(id), id);
  f.ExpectSound();
  EXPECT_EQ(WalkIndex(*f.nav).size(), static_cast<size_t>(count + 100));
}

TEST(IndexTree, DuplicatesAndMissingKeysAreCorruptionExceptForTextIndexes) {
  TTreeFixture unique(8192, CVN_INDEX_PRIMARY_KEY, {u"Code"});
  unique.Insert(1, 1);
  try {
    unique.Insert(1, 2);
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 601);
    EXPECT_NE(Utf16ToUtf8(e.Message()).find("The index Tree contains duplicate keys"), std::string::npos);
  }
  try {
    unique.Delete(2, 2);
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_NE(Utf16ToUtf8(e.Message()).find("The index Tree is missing a required key"), std::string::npos);
  }
  EXPECT_EQ(unique.t.Indexes->ExternalKeys(), 1);

  TTreeFixture plain(8192, CVN_INDEX_PLAIN, {u"Code"});
  plain.Insert(1, 1);
  EXPECT_THROW(plain.Insert(1, 1), ECVNException);

  TTreeFixture words(8192, CVN_INDEX_TEXT, {u"Word"});
  (*words.t.Row)(u"Word").SetAsString(u"suite");
  words.nav->Insert(*words.t.KeyOf(*words.index, 4), 40);
  words.nav->Insert(*words.t.KeyOf(*words.index, 4), 40);  // the same word of the same row
  EXPECT_EQ(words.t.Indexes->ExternalKeys(), 1);
  (*words.t.Row)(u"Word").SetAsString(u"lobby");
  words.nav->Delete(*words.t.KeyOf(*words.index, 4), 40);  // not indexed: ignored
  EXPECT_EQ(words.t.Indexes->ExternalKeys(), 1);
}

// A page whose header does not fit it is the corrupt-file error when fetched.
TEST(IndexTree, PagesThatDoNotFitTheirIndexAreRefusedOnLoad) {
  struct TCase {
    const char* Name;
    int32_t Offset;  // in the root leaf
    std::vector<uint8_t> Bytes;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"page type", 4, {9}, "Invalid index page 1 page type (9)"},
      {"key count", 9, {0xFF, 0x00}, "Invalid index page 1 key count (255)"},
      {"row count of an entry", 11 + 5, {0x00, 0x00}, "Invalid index page 1 row count"},
      {"rows past the page", 11 + 5, {0xFF, 0x7F}, "Invalid index page 1 row count"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFixture f(256, CVN_INDEX_PLAIN, {u"Code"});
    for (int32_t id = 1; id <= 3; ++id) f.Insert(id, id);
    f.t.Write();
    f.nav.reset();
    f.t.Indexes->Close();
    {
      std::unique_ptr<TCVNFileStream> stream = f.t.Files.OpenStream(f.t.Indexes->FullFileName(), {});
      stream->Seek(f.t.Indexes->BlockOffset(1) + c.Offset, orBeginning);
      stream->Write(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
    }
    f.t.Indexes->Open();
    TCVNIndexNavigator nav(*f.t.Indexes, 0);
    bool changes = false;
    try {
      nav.First(changes);
      FAIL() << "no error";
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 601);
      EXPECT_NE(Utf16ToUtf8(e.Message()).find(c.Message), std::string::npos) << Utf16ToUtf8(e.Message());
    }
    // Nothing stays held: the page can be fetched (and refused) again.
    EXPECT_THROW(nav.First(changes), ECVNException);
  }
}

// A navigator's page goes back to its manager, which hands it to the next
// navigator as a new one: no number, no keys, not modified (its bytes keep
// what they held); a spare of another page size is not handed out; a
// navigator that outlives its manager keeps nothing of it.
TEST(IndexTree, ANavigatorsPageServesTheNextNavigatorAsANewOne) {
  TTreeFixture f(256, CVN_INDEX_PLAIN, {u"Code"});
  for (int32_t id = 1; id <= 60; ++id) f.Insert(id % 7, id);
  const std::vector<int32_t> walked = WalkIndex(*f.nav);
  ASSERT_EQ(walked.size(), 60u);
  f.nav.reset();
  {
    std::unique_ptr<TCVNIndexPage> page = f.t.Indexes->CreateNewPage();
    EXPECT_EQ(page->Number(), 0);
    EXPECT_EQ(page->KeyCount(), 0);
    EXPECT_EQ(page->PriorNumber(), 0);
    EXPECT_EQ(page->NextNumber(), 0);
    EXPECT_FALSE(page->Modified());
    EXPECT_EQ(page->OwnerIndex(), f.index);
    EXPECT_EQ(page->TotalPageSize(), page->GetHeaderSize());
    f.t.Indexes->PagePool().lock()->Recycle(std::move(page));
  }
  {
    TCVNIndexNavigator again(*f.t.Indexes, 0);
    EXPECT_EQ(WalkIndex(again), walked);
    EXPECT_EQ(WalkIndex(again, true), walked);
  }
  f.t.Host->IndexSizes.BlockSize = 512;
  std::unique_ptr<TCVNIndexPage> larger = f.t.Indexes->CreateNewPage();
  EXPECT_EQ(larger->BufferStream().Size(), f.t.Indexes->BufferStreamSize());
  EXPECT_GT(larger->BufferStream().Size(), 512);
  f.t.Host->IndexSizes.BlockSize = 256;
  // A navigator may go after its manager (a cursor's filters after its
  // table closed): its page then goes with it.
  larger.reset();
  auto last = std::make_unique<TCVNIndexNavigator>(*f.t.Indexes, 0);
  EXPECT_EQ(WalkIndex(*last), walked);
  f.t.Indexes->Close();
  f.t.Indexes.reset();
  last.reset();
}

// A spare page handed to a navigator keeps its old bytes: whatever they
// hold, searches answer as on a fresh page and the file the navigators
// build holds the same bytes, with splits, merges and duplicates.
TEST(IndexTree, StaleBytesOfASparePageReachNeitherSearchesNorTheFile) {
  for (const int32_t type : {CVN_INDEX_PRIMARY_KEY, CVN_INDEX_PLAIN}) {
    SCOPED_TRACE(type);
    auto build = [type](bool stale, std::vector<int32_t>& found) {
      TTreeFixture f(256, type, {u"Code"});
      TCVNIndexPagePool& pool = *f.t.Indexes->PagePool().lock();
      auto step = [&](int32_t code, int32_t rowID, bool insert) {
        f.nav.reset();
        if (stale) {
          std::unique_ptr<TCVNIndexPage> page = f.t.Indexes->CreateNewPage();
          TCVNMemoryStream& bytes = page->BufferStream();
          std::memset(bytes.Memory(), 0xA5, static_cast<size_t>(bytes.Size()));
          pool.Recycle(std::move(page));
        } else {
          while (pool.Take() != nullptr) {
          }
        }
        f.nav = std::make_unique<TCVNIndexNavigator>(*f.t.Indexes, 0);
        TCVNIndexKeyValues search(csUnicode, *f.index);
        (*f.t.Row)(u"Code").SetAsInteger(code);
        search.Add((*f.t.Row)(u"Code"));
        bool changes = false;
        found.push_back(f.nav->Search(search, 0, false, changes));
        found.push_back(f.nav->RowNumber());
        insert ? f.Insert(code, rowID) : f.Delete(code, rowID);
      };
      const auto code = [type](int32_t id) { return type == CVN_INDEX_PLAIN ? id * 37 % 11 : id * 37 % 101; };
      for (int32_t id = 1; id <= 100; ++id) step(code(id), id, true);
      for (int32_t id = 1; id <= 100; id += 3) step(code(id), id, false);
      f.ExpectSound();
      const std::vector<int32_t> walked = WalkIndex(*f.nav);
      found.insert(found.end(), walked.begin(), walked.end());
      f.t.Write();
      std::unique_ptr<TCVNFileStream> stream = f.t.Files.OpenStream(f.t.Indexes->FullFileName(), {});
      std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
      stream->Seek(0, orBeginning);
      stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      return bytes;
    };
    std::vector<int32_t> freshFound;
    std::vector<int32_t> staleFound;
    const std::vector<uint8_t> fresh = build(false, freshFound);
    const std::vector<uint8_t> stale = build(true, staleFound);
    EXPECT_GT(fresh.size(), 256u * 4);
    EXPECT_TRUE(fresh == stale);
    EXPECT_EQ(freshFound, staleFound);
  }
}

// A navigator kept to the codes 20 .. 29.
class TRangeNavigator : public TCVNIndexNavigator {
 public:
  TRangeNavigator(TIndexTable& table, TCVNIndex& index)
      : TCVNIndexNavigator(*table.Indexes, 0), FStart(csUnicode, index), FEnd(csUnicode, index) {
    TCVNRowValue& code = (*table.Row)(u"Code");
    code.SetAsInteger(20);
    FStart.Assign(*table.KeyOf(index, 0));
    code.SetAsInteger(29);
    FEnd.Assign(*table.KeyOf(index, 0));
  }
  bool GetRangeInEffect() override { return true; }
  const TCVNValues* GetRangeStartValues() override { return &FStart; }
  const TCVNValues* GetRangeEndValues() override { return &FEnd; }
  int32_t CompareRange(const TCVNValues& values) override {
    if (FStart.Compare(values) > 0) return -1;
    if (FEnd.Compare(values) < 0) return 1;
    return 0;
  }

 private:
  TCVNContainedIndexKeyValues FStart;
  TCVNContainedIndexKeyValues FEnd;
};

TEST(IndexTree, RangesKeepTheWalkBetweenTheirEnds) {
  TTreeFixture f(256, CVN_INDEX_PLAIN, {u"Code"});
  for (int32_t id = 1; id <= 120; ++id) f.Insert(id / 2, id);  // codes 0 .. 60, two rows each
  TRangeNavigator range(f.t, *f.index);
  std::vector<int32_t> numbers = WalkIndex(range);
  std::vector<int32_t> expected;
  for (int32_t id = 40; id <= 59; ++id) expected.push_back(id * 10);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(WalkIndex(range, true), expected);
  // A search below the range lands on its first row, above it on its last.
  TCVNIndexKeyValues search(csUnicode, *f.index);
  search.Add((*f.t.Row)(u"Code"));
  bool changes = false;
  (*f.t.Row)(u"Code").SetAsInteger(3);
  EXPECT_EQ(range.Search(search, 0, false, changes), -1);
  EXPECT_EQ(range.RowNumber(), 400);
  (*f.t.Row)(u"Code").SetAsInteger(45);
  EXPECT_EQ(range.Search(search, 0, false, changes), 1);
  EXPECT_EQ(range.RowNumber(), 590);
  (*f.t.Row)(u"Code").SetAsInteger(25);
  EXPECT_EQ(range.Search(search, 0, false, changes), 0);
  EXPECT_EQ(range.RowNumber(), 500);
}

TEST(IndexTree, BoundaryFlagsAfterAPositionFromABookmark) {
  TTreeFixture f(256, CVN_INDEX_PRIMARY_KEY, {u"Code"});
  for (int32_t id = 1; id <= 60; ++id) f.Insert(id, id);
  bool changes = false;
  auto gotoRow = [&](int32_t id) {
    (*f.t.Row)(u"Code").SetAsInteger(id);
    EXPECT_EQ(f.nav->GotoKey(*f.t.KeyOf(*f.index, id), changes), 0);
    f.nav->SetBOF(false);
    f.nav->SetEOF(false);
    f.nav->UpdateBoundaryFlags(true, true, changes);
    EXPECT_EQ(f.nav->RowNumber(), id * 10);  // the probes leave the position where it was
  };
  gotoRow(30);
  EXPECT_FALSE(f.nav->BoF() || f.nav->EoF());
  gotoRow(1);
  EXPECT_TRUE(f.nav->BoF());
  gotoRow(60);
  EXPECT_FALSE(f.nav->BoF());
  EXPECT_TRUE(f.nav->EoF());
}

TEST(IndexTree, PartialSearchesAndReadAhead) {
  TTreeFixture f(512, CVN_INDEX_PLAIN, {u"Name"});
  const std::vector<std::u16string> names = {u"ab", u"abc", u"abd", u"b", u"ba", u"bab"};
  for (size_t i = 0; i < names.size(); ++i) {
    (*f.t.Row)(u"Name").SetAsString(names[i]);
    f.nav->Insert(*f.t.KeyOf(*f.index, static_cast<int32_t>(i) + 1), static_cast<int32_t>(i) + 1);
  }
  TCVNIndexKeyValues search(csUnicode, *f.index);
  search.Add((*f.t.Row)(u"Name"));
  bool changes = false;
  (*f.t.Row)(u"Name").SetAsString(u"ba");
  EXPECT_EQ(f.nav->Search(search, 1, false, changes), 0);
  EXPECT_EQ(f.nav->RowNumber(), 4);  // the first name beginning with "b"
  (*f.t.Row)(u"Name").SetAsString(u"abz");
  EXPECT_EQ(f.nav->Search(search, 0, false, changes), 1);
  EXPECT_EQ(f.nav->RowNumber(), 4);  // the first name after it
  // Rows 1 .. 6 lie in key order here: read ahead runs over consecutive numbers.
  EXPECT_TRUE(f.nav->First(changes));
  EXPECT_EQ(f.nav->GetReadAhead(1, CVN_DIRECTION_FORWARD, 4), 4);
  EXPECT_EQ(f.nav->GetReadAhead(1, CVN_DIRECTION_NONE, 4), 1);
  EXPECT_EQ(f.nav->GetReadAhead(1, CVN_DIRECTION_BACKWARD, 4), 1);
  bool valid = f.nav->GotoNumber(3, CVN_DIRECTION_FORWARD, changes);
  EXPECT_FALSE(valid);
}

// A whole-key look-up answers as a search and the row number do, over every
// leaf boundary of a unique index (read in place) and of a plain one (the
// search), and leaves the navigator where it was.
TEST(IndexTree, FindRowNumberAnswersAsASearchAndKeepsThePosition) {
  for (const int32_t type : {CVN_INDEX_PRIMARY_KEY, CVN_INDEX_PLAIN}) {
    TTreeFixture f(256, type, {u"Code"});
    for (int32_t id = 1; id <= 300; ++id) f.Insert(id * 2, id);
    ASSERT_GT(f.t.Indexes->ExternalPages(), 5);
    TCVNIndexNavigator probe(*f.t.Indexes, 0);
    TCVNIndexKeyValues search(csUnicode, *f.index);
    search.Add((*f.t.Row)(u"Code"));
    bool changes = false;
    ASSERT_TRUE(f.nav->First(changes));
    for (int32_t code = -1; code <= 603; ++code) {
      (*f.t.Row)(u"Code").SetAsInteger(code);
      const int32_t expected = probe.Search(search, 0, false, changes) == 0 ? probe.RowNumber() : 0;
      EXPECT_EQ(f.nav->FindRowNumber(search, changes), expected) << type << " " << code;
      EXPECT_EQ(expected, code > 0 && code % 2 == 0 && code <= 600 ? code * 5 : 0);
      EXPECT_FALSE(changes);
      if (type == CVN_INDEX_PRIMARY_KEY) {
        EXPECT_EQ(f.nav->RowNumber(), 10) << code;
      }
    }
  }
}

// A whole-key search that copies only its entry of the leaf (SearchEntry)
// lands where a search does, and its first step goes where a step from that
// key goes in the index as it is then: over an unchanged index (the rest of
// the leaf copied from the cache), and after another navigator inserted a
// key beside it or deleted it or its neighbour (the key searched for again).
TEST(IndexTree, AnEntryOnlySearchStepsAsTheIndexStandsWhenItSteps) {
  TTreeFixture f(256, CVN_INDEX_PRIMARY_KEY, {u"Code"});
  std::set<int32_t> codes;
  for (int32_t id = 1; id <= 300; ++id) {
    f.Insert(id * 2, id);
    codes.insert(id * 2);
  }
  ASSERT_GT(f.t.Indexes->ExternalPages(), 5);
  TCVNIndexNavigator probe(*f.t.Indexes, 0);
  TCVNIndexKeyValues search(csUnicode, *f.index);
  search.Add((*f.t.Row)(u"Code"));
  enum class TChange { None, InsertAfter, InsertBefore, DeleteIt, DeleteNext };
  bool changes = false;
  for (const TChange change :
       {TChange::None, TChange::InsertAfter, TChange::InsertBefore, TChange::DeleteIt, TChange::DeleteNext}) {
    for (const int32_t code : {-1, 1, 2, 3, 40, 41, 77, 300, 301, 598, 600, 601}) {
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(change)) + " " + std::to_string(code) +
                     (forward ? " forward" : " backward"));
        TCVNIndexNavigator entry(*f.t.Indexes, 0);
        (*f.t.Row)(u"Code").SetAsInteger(code);
        const int32_t expected = probe.Search(search, 0, false, changes);
        ASSERT_EQ(entry.SearchEntry(search, changes), expected);
        ASSERT_EQ(entry.RowNumber(), probe.RowNumber());
        // Code of the entry the search landed on (row numbers are codes * 5).
        const int32_t landed = entry.RowNumber() / 5;
        EXPECT_EQ(entry.PageWhole(), false);
        std::set<int32_t> now = codes;
        // The change and its undo, made through the fixture's navigator.
        std::vector<std::pair<int32_t, bool>> undo;
        const auto insert = [&](int32_t c) {
          if (c < 1 || now.count(c) > 0) return;
          f.Insert(c, 1000 + c);
          now.insert(c);
          undo.push_back({c, true});
        };
        const auto remove = [&](int32_t c) {
          if (now.count(c) == 0) return;
          f.Delete(c, c / 2);
          now.erase(c);
          undo.push_back({c, false});
        };
        auto next = codes.upper_bound(landed);
        switch (change) {
          case TChange::None:
            break;
          case TChange::InsertAfter:
            insert(landed + 1);
            break;
          case TChange::InsertBefore:
            insert(landed - 1);
            break;
          case TChange::DeleteIt:
            remove(landed);
            break;
          case TChange::DeleteNext:
            if (next != codes.end()) remove(*next);
            break;
        }
        // Where a step from the landed key goes in the index as it is now.
        int32_t want = 0;
        if (forward) {
          auto after = now.upper_bound(landed);
          if (after != now.end()) want = *after;
        } else {
          auto before = now.lower_bound(landed);
          if (before != now.begin()) want = *std::prev(before);
        }
        const bool moved = forward ? entry.Next(changes) : entry.Prior(changes);
        EXPECT_FALSE(changes);
        EXPECT_TRUE(entry.PageWhole());
        EXPECT_EQ(moved, want != 0);
        if (want != 0) {
          const int32_t row = entry.RowNumber();
          EXPECT_EQ(row, want < 1000 && codes.count(want) > 0 ? want * 5 : (1000 + want) * 10);
        } else {
          EXPECT_TRUE(forward ? entry.EoF() : entry.BoF());
        }
        for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
          if (u->second)
            f.Delete(u->first, 1000 + u->first);
          else
            f.Insert(u->first, u->first / 2);
        }
        f.ExpectSound();
      }
    }
  }
}

// A search of one SMALLINT, INTEGER or BIGINT column compares the page's
// entries inline: over several pages, ascending and descending, with NULL
// keys, repeated keys and each type's extremes, it stops where the search by
// a value of another type (compared through the value objects) stops, and
// the inserts that search the same way leave a sound tree.
TEST(IndexTree, IntegerSearchesStopWhereTheValueComparisonStops) {
  struct TCase {
    const char16_t* column;
    int32_t type;
    int64_t low, high;
  };
  const TCase cases[] = {{u"Small", CVN_TYPE_SMALLINT, INT16_MIN, INT16_MAX},
                         {u"Code", CVN_TYPE_INTEGER, INT32_MIN, INT32_MAX},
                         {u"Big", CVN_TYPE_BIGINT, -(int64_t{1} << 52), int64_t{1} << 52}};
  // A primary key's page is searched without the three-way comparison (its
  // keys all differ): it must land where the general search lands. Small
  // pages give a tree of several levels; full-size ones a page of hundreds
  // of keys, whose search asks for the entries of later probes ahead.
  for (const int32_t pageSize : {256, 8192})
    for (const TCase& c : cases) {
      for (const auto& [descending, unique] :
           {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(testing::Message() << Utf16ToUtf8(c.column) << (descending ? " descending" : "")
                                        << (unique ? " unique" : "") << ", pages of " << pageSize);
        TIndexTable t(pageSize);
        t.Table.AddColumn(u"Small", CVN_TYPE_SMALLINT);
        t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
        t.Table.AddColumn(u"Big", CVN_TYPE_BIGINT);
        const std::u16string name = (descending ? u"-" : u"") + std::u16string(c.column);
        TCVNIndex& index =
            t.Table.AddIndex(u"Tree", unique ? CVN_INDEX_PRIMARY_KEY : CVN_INDEX_PLAIN, {name});
        t.Open();
        TCVNIndexNavigator nav(*t.Indexes, 0);
        std::vector<int64_t> keys = {c.low, c.low + 1, -1, 0, 1, c.high - 1, c.high};
        const int64_t spread = pageSize > 256 ? 4500 : 150;
        for (int64_t k = -spread; k < spread; k += 3) keys.push_back(k * 7);
        TCVNValue& stored = (*t.Row)(c.column);
        int32_t rowID = 0;
        std::set<int64_t> inserted;
        for (const int64_t key : keys) {
          // A primary key takes each value once.
          if (unique && !inserted.insert(key).second) continue;
          for (int32_t copy = 0; copy < (key % 2 == 0 && !unique ? 2 : 1); ++copy) {
            stored.SetAsLargeInt(key);
            ++rowID;
            nav.Insert(*t.KeyOf(index, rowID), rowID);
          }
        }
        // A primary key holds no NULL.
        for (int32_t i = 0; i < (unique ? 0 : 3); ++i) {
          stored.SetNull(true);
          ++rowID;
          nav.Insert(*t.KeyOf(index, rowID), rowID);
        }
        ASSERT_GT(t.Indexes->ExternalPages(), 3);
        const std::vector<std::string> problems = CheckTree(*t.Indexes, 0, nullptr);
        ASSERT_TRUE(problems.empty()) << problems.front();
        TCVNIndexNavigator other(*t.Indexes, 0);
        TCVNContainedValue same(csUnicode), converted(csUnicode);
        same.SetDataType(c.type);
        converted.SetDataType(c.type == CVN_TYPE_BIGINT ? CVN_TYPE_FLOAT : CVN_TYPE_BIGINT);
        TCVNValues fast(csUnicode), general(csUnicode);
        fast.Add(same);
        general.Add(converted);
        const TCVNIndexKey planKey(csUnicode, index);
        std::vector<int64_t> sought = keys;
        for (const int64_t key : keys) {
          if (key > c.low) sought.push_back(key - 1);
          if (key < c.high) sought.push_back(key + 1);
        }
        for (const int64_t key : sought) {
          same.SetAsLargeInt(key);
          if (c.type == CVN_TYPE_BIGINT)
            converted.SetAsDouble(static_cast<double>(key));
          else
            converted.SetAsLargeInt(key);
          TCVNIndexSearch prepared;
          ASSERT_TRUE(prepared.Prepare(planKey.Plan(), fast, 0, false));
          ASSERT_NE(prepared.SingleIntegerKind(), TCVNKeyColumnKind::General);
          ASSERT_FALSE(prepared.Prepare(planKey.Plan(), general, 0, false));
          bool changes = false;
          const int32_t result = nav.Search(fast, 0, false, changes);
          EXPECT_EQ(result, other.Search(general, 0, false, changes)) << key;
          EXPECT_EQ(nav.RowNumber(), other.RowNumber()) << key;
          if (unique) {
            EXPECT_EQ(nav.FindRowNumber(fast, changes), result == 0 ? other.RowNumber() : 0) << key;
            EXPECT_EQ(nav.SearchEntry(fast, changes), result) << key;
            EXPECT_EQ(nav.RowNumber(), other.RowNumber()) << key;
          }
        }
      }
    }
}

}  // namespace
}  // namespace cvn::test
