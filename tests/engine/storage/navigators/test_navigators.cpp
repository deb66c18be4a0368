#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnwords.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/navigators/cvncursornavs.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "engine/storage/rows/cvnrowslot.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// A cursor whose filter bitmap a test sets.
class TBitmapCursor : public TCVNNavigatedCursor {
 public:
  TCVNSparseBitmap Bitmap;
  bool Filtered = true;
  const TCVNSparseBitmap* Shown = nullptr;  // another bitmap shown instead of Bitmap
  int32_t NavigatedRowCount() override { return Bitmap.TotalBitsSet(); }
  bool FilterBitmapInEffect() override { return Filtered; }
  const TCVNSparseBitmap& FilterBitmap() override { return Shown != nullptr ? *Shown : Bitmap; }
  bool IsRowInFilter(int32_t rowNumber) override { return !Filtered || Bitmap.BitSet(rowNumber); }
  int32_t CursorReadAhead(int32_t, int32_t, int32_t maxReadAhead) override { return maxReadAhead; }
  int32_t NavigatedActiveIndex() override { return -1; }
  bool NavigatedRangeInEffect() override { return false; }
  const TCVNValues* NavigatedRangeStart() override { return nullptr; }
  const TCVNValues* NavigatedRangeEnd() override { return nullptr; }
  uint64_t NavigatedRangeChanges() override { return 0; }
};

// Nights above a limit.
class TNightsAbove : public TCVNConditionEvaluator {
 public:
  explicit TNightsAbove(int32_t limit) : FLimit(limit) {}
  int32_t Evaluated = 0;
  bool EvaluateCondition(TCVNExprToken&, TCVNRowValues& rowValues) override {
    ++Evaluated;
    return !rowValues.Value(2).Null() && rowValues.Value(2).AsInteger() > FLimit;
  }

 private:
  int32_t FLimit;
};

// Rows 1..count with Name "G<n>" and Nights n; every third one deleted when asked.
class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    FTable->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    FTable->OpenTable();
  }
  void AddRows(int32_t count, bool deleteEveryThird) {
    for (int32_t n = 1; n <= count; ++n) {
      FTable->AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(u"G" + std::u16string(1, static_cast<char16_t>(u'0' + n % 10)));
        values.Value(2).SetAsInteger(n);
      });
    }
    if (deleteEveryThird)
      for (int32_t n = 3; n <= count; n += 3) FTable->DeleteRow(n);
    FTable->WriteRows();
  }
  static std::vector<int32_t> Bits(const TCVNSparseBitmap& bitmap) {
    std::vector<int32_t> bits;
    for (int32_t n = 0; bitmap.NextBitSet(n);) bits.push_back(n);
    return bits;
  }
  std::string State(TCVNNavigator& navigator) {
    return std::to_string(navigator.RowNumber()) + (navigator.BoF() ? " B" : " -") +
           (navigator.EoF() ? "E" : "-");
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
};

// A navigator rebound to another cursor (one its table kept) starts as a
// new one: on no row, neither flag set, and walks the new cursor's bitmap.
TEST_F(NavigatorTest, AReboundCursorNavigatorStartsAsANewOneOverItsNewCursor) {
  AddRows(8, false);
  TBitmapCursor first;
  first.Bitmap.SetBitCount(8);
  for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 8}) first.Bitmap.SetBit(n);
  TCVNCursorRowsetNavigator navigator(FTable->Rows(), 1, first);
  bool changes = false;
  navigator.First(changes);
  while (!navigator.EoF()) navigator.Next(changes);
  EXPECT_EQ(State(navigator), "8 -E");

  TBitmapCursor second;
  second.Bitmap.SetBitCount(8);
  for (int32_t n : {3, 6}) second.Bitmap.SetBit(n);
  navigator.Rebind(second);
  EXPECT_EQ(&navigator.Cursor(), &second);
  EXPECT_EQ(State(navigator), "0 --");
  EXPECT_EQ(navigator.RowCount(), 2);
  std::vector<std::string> states;
  navigator.First(changes);
  states.push_back(State(navigator));
  navigator.Next(changes);
  states.push_back(State(navigator));
  navigator.Next(changes);
  states.push_back(State(navigator));
  EXPECT_EQ(states, (std::vector<std::string>{"3 B-", "6 --", "6 -E"}));
  EXPECT_EQ(navigator.RowValues().Value(2).AsInteger(), 6);
}

TEST_F(NavigatorTest, ACursorNavigatorWalksOnlyTheFilterBitmap) {
  AddRows(8, false);
  TBitmapCursor cursor;
  cursor.Bitmap.SetBitCount(8);
  for (int32_t n : {2, 5, 7}) cursor.Bitmap.SetBit(n);
  TCVNCursorRowsetNavigator navigator(FTable->Rows(), 1, cursor);
  bool changes = false;
  std::vector<std::string> states;
  navigator.First(changes);
  states.push_back(State(navigator));
  for (int i = 0; i < 3; ++i) {
    navigator.Next(changes);
    states.push_back(State(navigator));
  }
  navigator.Last(changes);
  states.push_back(State(navigator));
  for (int i = 0; i < 3; ++i) {
    navigator.Prior(changes);
    states.push_back(State(navigator));
  }
  EXPECT_EQ(states,
            (std::vector<std::string>{"2 B-", "5 --", "7 --", "7 -E", "7 -E", "5 --", "2 --", "2 B-"}));
  EXPECT_EQ(navigator.RowCount(), 3);
  // Read ahead: the blocks up to the farthest visible row within reach.
  EXPECT_EQ(navigator.GetReadAhead(2, CVN_DIRECTION_FORWARD, 64), 6);
  EXPECT_EQ(navigator.GetReadAhead(2, CVN_DIRECTION_FORWARD, 4), 4);
  EXPECT_EQ(navigator.GetReadAhead(2, CVN_DIRECTION_FORWARD, 3), 1);
  EXPECT_EQ(navigator.GetReadAhead(7, CVN_DIRECTION_BACKWARD, 64), 6);
  EXPECT_EQ(navigator.GetReadAhead(7, CVN_DIRECTION_BACKWARD, 2), 1);
  EXPECT_EQ(navigator.GetReadAhead(7, CVN_DIRECTION_BACKWARD, 1), 1);
  EXPECT_EQ(navigator.GetReadAhead(7, CVN_DIRECTION_NONE, 64), 1);

  // Search: the first row of the bitmap equal to the values, else the last
  // one read with EoF.
  TCVNRowsetNavigator plain(FTable->Rows(), 1);
  TCVNRowsetRowValues values(FTable->Rows(), 1, true);
  for (const auto& [number, answer, state] :
       {std::tuple{5, 0, "5 --"}, std::tuple{3, 1, "7 -E"}, std::tuple{2, 0, "2 --"}}) {
    plain.GotoNumber(number, CVN_DIRECTION_NONE, changes);
    values.Assign(plain.RowValues());
    navigator.Last(changes);
    EXPECT_EQ(navigator.Search(values, 0, false, changes), answer) << number;
    EXPECT_EQ(State(navigator), state) << number;
  }

  // An empty bitmap: no row, both flags, for every move.
  cursor.Bitmap.ClearBits();
  for (auto move : {&TCVNNavigator::First, &TCVNNavigator::Last}) {
    EXPECT_FALSE((navigator.*move)(changes));
    EXPECT_EQ(State(navigator), "0 BE");
  }
  EXPECT_EQ(navigator.Search(navigator.RowValues(), 0, false, changes), 1);
  EXPECT_EQ(State(navigator), "0 BE");
}

// A forward walk fetches the blocks of the rows ahead of it in the bitmap;
// what it reads must stay the bitmap's rows however the position or the
// bitmap changes under that window.
TEST_F(NavigatorTest, AForwardBitmapWalkReadsTheBitmapsRowsWhenTheBitmapOrPositionChanges) {
  AddRows(300, false);
  TBitmapCursor cursor;
  cursor.Bitmap.SetBitCount(300);
  for (int32_t n = 3; n <= 300; n += 7) cursor.Bitmap.SetBit(n);
  TCVNCursorRowsetNavigator navigator(FTable->Rows(), 1, cursor);
  bool changes = false;
  // Rows read (by their Nights value, which is the row number) until the
  // walk has read count rows or ends.
  const auto walk = [&](bool first, int32_t count) {
    std::vector<int32_t> read;
    if (first ? navigator.First(changes) : navigator.Next(changes))
      read.push_back(navigator.RowValues().Value(2).AsInteger());
    while (static_cast<int32_t>(read.size()) < count && navigator.Next(changes))
      read.push_back(navigator.RowValues().Value(2).AsInteger());
    return read;
  };
  const auto expected = [&](int32_t after, int32_t count) {
    std::vector<int32_t> rows;
    for (int32_t n = after; static_cast<int32_t>(rows.size()) < count && cursor.FilterBitmap().NextBitSet(n);)
      rows.push_back(n);
    return rows;
  };
  EXPECT_EQ(walk(true, 10), expected(0, 10));
  // Back to the start and over the same rows again.
  EXPECT_EQ(walk(true, 5), expected(0, 5));
  // The bitmap changes half-way: the rows the window held are gone, others came.
  const int32_t at = navigator.RowNumber();
  for (int32_t n = at + 1; n <= 300; ++n) cursor.Bitmap.ClearBit(n, false);
  for (int32_t n = at + 2; n <= 300; n += 5) cursor.Bitmap.SetBit(n);
  EXPECT_EQ(walk(false, 20), expected(at, 20));
  // A step back, then forward again over the rows the window holds.
  ASSERT_TRUE(navigator.Prior(changes));
  EXPECT_EQ(walk(false, 5), expected(navigator.RowNumber(), 5));
  // The cursor shows another bitmap, then the first one again, whose bit
  // count has come down to the row: the walk ends there.
  TCVNSparseBitmap other;
  other.SetBitCount(300);
  for (int32_t n = 5; n <= 300; n += 9) other.SetBit(n);
  cursor.Shown = &other;
  EXPECT_EQ(walk(false, 5), expected(navigator.RowNumber(), 5));
  cursor.Shown = nullptr;
  EXPECT_EQ(walk(false, 5), expected(navigator.RowNumber(), 5));
  const int32_t count = cursor.Bitmap.BitCount();
  cursor.Bitmap.SetBitCount(navigator.RowNumber());
  EXPECT_FALSE(navigator.Next(changes));
  EXPECT_TRUE(navigator.EoF());
  cursor.Bitmap.SetBitCount(count);
  // A jump back by number, then on to the end.
  navigator.GotoNumber(1, CVN_DIRECTION_NONE, changes);
  EXPECT_EQ(walk(false, 1000), expected(1, 1000));
  EXPECT_TRUE(navigator.EoF());
}

TEST_F(NavigatorTest, AConditionScanSetsTheRowsWhereItIsTrueAndSkipsDeletedRows) {
  AddRows(9, true);
  TCVNFilterRowsetNavigator navigator(FTable->Rows(), 1, *FTable);
  TCVNExprToken condition;
  TNightsAbove above(4);
  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(9);
  bitmap.SetBit(1);  // a full scan starts from a cleared bitmap
  EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(bitmap, toOR, condition, above, false));
  EXPECT_EQ(Bits(bitmap), (std::vector<int32_t>{5, 7, 8}));
  EXPECT_EQ(above.Evaluated, 6) << "deleted rows are never evaluated";

  // Under AND only the set bits are visited; a row deleted since loses its bit unevaluated.
  FTable->DeleteRow(8);
  FTable->WriteRows();
  TNightsAbove above5(5);
  EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(bitmap, toAND, condition, above5, false));
  EXPECT_EQ(Bits(bitmap), (std::vector<int32_t>{7}));
  EXPECT_EQ(above5.Evaluated, 2);

  TCVNSparseBitmap live;
  live.SetBitCount(9);
  EXPECT_TRUE(navigator.BuildNonDeletedBitmap(live, toOR, false));
  EXPECT_EQ(Bits(live), (std::vector<int32_t>{1, 2, 4, 5, 7}));
}

// A walk of a bitmap takes the next set bit from its read-ahead window:
// every set bit of a live row once, in ascending order, across leaves of
// the bitmap, dense runs longer than the window, lone bits far apart, the
// first and last rows, and an empty bitmap; a walk under AND that clears the
// bits of rows failing the condition walks the same bits.
TEST_F(NavigatorTest, ABitmapWalkVisitsEverySetBitOnceInOrderAcrossLeavesAndRuns) {
  constexpr int32_t kRows = 2100;
  AddRows(kRows, true);
  TCVNRowsetManager& rows = FTable->Rows();
  std::vector<int32_t> dense;
  for (int32_t n = 300; n <= 700; ++n) dense.push_back(n);
  // Lone bits around a run of one leaf's last 24 rows.
  std::vector<int32_t> mixed = {2, 4};
  for (int32_t n = 1000; n <= 1023; ++n) mixed.push_back(n);
  mixed.insert(mixed.end(), {2000, kRows - 1});
  const std::vector<std::vector<int32_t>> cases = {
      {}, {1}, {kRows}, {1, 255, 256, 257, 511, 512, 513, 1024, 1025, 2047, kRows}, dense, mixed};
  for (const std::vector<int32_t>& bits : cases) {
    SCOPED_TRACE(std::to_string(bits.size()) + " bits from " +
                 (bits.empty() ? "none" : std::to_string(bits[0])));
    TCVNSparseBitmap shown;
    shown.SetBitCount(rows.LastNumber());
    std::vector<int32_t> live;
    std::vector<int32_t> passing;  // live rows of more than 1000 nights
    for (const int32_t n : bits) {
      shown.SetBit(n);
      if (n % 3 != 0) live.push_back(n);
      if (n % 3 != 0 && n > 1000) passing.push_back(n);
    }
    TCVNFilterRowsetNavigator navigator(rows, 1, *FTable);
    std::vector<int32_t> order;
    EXPECT_TRUE(
        navigator.VisitStoredRows(&shown, [&](int32_t number, const uint8_t*) { order.push_back(number); }));
    FTable->UnlockReadObject();
    EXPECT_EQ(order, live);
    EXPECT_EQ(Bits(shown), bits) << "a visit leaves the bitmap as it was";

    TCVNExprToken condition;
    TNightsAbove above(1000);
    EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(shown, toAND, condition, above, false));
    EXPECT_EQ(Bits(shown), passing);
    EXPECT_EQ(above.Evaluated, static_cast<int32_t>(live.size())) << "each live row evaluated once";
  }
}

// A bitmap walk's miss reads ahead only as far as the walk's rows fill at
// least half of the blocks read.
TEST(BitmapReadAheadTest, ARunIsReadOnlyWhereTheWalksRowsFillHalfOfIt) {
  const auto from = [](int32_t first, int32_t step, int32_t count) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) numbers.push_back(first + i * step);
    return numbers;
  };
  struct TCase {
    const char* Name;
    std::vector<int32_t> Upcoming;
    int32_t MaxReadAhead;
    int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {"none ahead", {}, 64, 1},
      {"every row", from(11, 1, 64), 64, 64},
      {"every other row", from(12, 2, 64), 64, 63},
      {"every third row: the first three blocks only", from(13, 3, 64), 64, 4},
      {"two neighbours, then one far", {11, 12, 50}, 64, 3},
      {"rows far apart", from(300, 290, 3), 64, 1},
      {"a run capped by the most", from(11, 1, 8), 4, 4},
      {"no read-ahead wanted", {11}, 1, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(TCVNFilterRowsetNavigator::BitmapReadAhead(10, test.Upcoming, test.MaxReadAhead),
              test.Expected);
  }
}

// Rows scattered over a table larger than its cache: each is read alone,
// so the cache takes in no row the walk does not visit, and the visit
// answers what it answers with every row cached.
TEST_F(NavigatorTest, AWalkOverScatteredRowsReadsEachAloneAndCachesOnlyThem) {
  FTable->RowBufferSize = 100 * FTable->Definition.Columns.RowsetRowSize();
  FTable->CloseTable();
  FTable->OpenTable();
  AddRows(1200, false);
  TCVNRowsetManager& rows = FTable->Rows();
  ASSERT_EQ(rows.MaxBufferCount(), 100);
  TCVNSparseBitmap shown;
  shown.SetBitCount(rows.LastNumber());
  std::vector<int32_t> scattered;
  for (int32_t n = 5; n <= 1200; n += 37) {
    shown.SetBit(n);
    scattered.push_back(n);
  }
  const auto visit = [&]() {
    TCVNFilterRowsetNavigator navigator(rows, 1, *FTable);
    std::vector<std::pair<int32_t, int32_t>> seen;  // number, nights
    EXPECT_TRUE(navigator.VisitRows(&shown, [&](TCVNRowsetRow& row, TCVNRowsetRowValues& values) {
      seen.emplace_back(row.Number(), values.Value(2).AsInteger());
    }));
    FTable->UnlockReadObject();
    return seen;
  };
  rows.DiscardBuffers(false);
  rows.ResetStatistics();
  const std::vector<std::pair<int32_t, int32_t>> seen = visit();
  EXPECT_EQ(rows.BytesRead(), int64_t{rows.BufferSize()} * static_cast<int64_t>(scattered.size()));
  std::vector<int32_t> cached;
  rows.VisitCachedNumbers(1, rows.LastNumber(), [&](int32_t number) { cached.push_back(number); });
  EXPECT_EQ(cached, scattered);
  // The same rows and values with the cache holding every one of them.
  EXPECT_EQ(visit(), seen);
  ASSERT_EQ(seen.size(), scattered.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::make_pair(scattered[i], scattered[i]));
}

TEST_F(NavigatorTest, AScanGivesUpTheReadLockOncePerIntervalAndStopsWhenAsked) {
  AddRows(10, false);
  int64_t now = 0;
  TCVNFilterRowsetNavigator navigator(FTable->Rows(), 1, *FTable, [&] { return now; });
  TCVNExprToken condition;
  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(10);
  struct TEvery100 : TCVNConditionEvaluator {
    int64_t* Now;
    bool EvaluateCondition(TCVNExprToken&, TCVNRowValues&) override {
      *Now += 100;
      return true;
    }
  } slow;
  slow.Now = &now;
  const int32_t before = FTable->ReadLockReleases;
  FTable->ReadLockTakes = 0;
  FTable->ChangeChecks = 0;
  EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(bitmap, toOR, condition, slow, true));
  // 100 ms a row over ten rows: the lock goes at 300, 600 and 900 ms. It is
  // taken before the first row (an estimate may have given it up), and
  // taken back with other sessions' changes before rows 4, 7 and 10.
  EXPECT_EQ(FTable->ReadLockReleases - before, 3);
  EXPECT_EQ(FTable->ReadLockTakes, 1);
  EXPECT_EQ(FTable->ChangeChecks, 3);

  FTable->StopAtPercent = 50;
  EXPECT_FALSE(navigator.BuildUnoptimizedBitmap(bitmap, toOR, condition, slow, true));
  EXPECT_EQ(Bits(bitmap), (std::vector<int32_t>{1, 2, 3, 4, 5})) << "the bitmap as far as the scan got";
}

TEST(IntervalCheckTest, FastCallsReadTheClockRarelyAndASlowOneBringsBackEveryCall) {
  int64_t now = 0;
  int32_t reads = 0;
  TCVNIntervalCheck check(250, [&] {
    ++reads;
    return now;
  });
  check.Start();
  reads = 0;
  // 10,000 calls in no time: the clock is read far less than once a call.
  for (int32_t i = 0; i < 10000; ++i) EXPECT_TRUE(check.CheckInterval());
  EXPECT_LE(reads, 10000 / 8);
  // Then each call takes 100 ms: within a few calls the clock is read on
  // every call again, and the interval ends after 250 ms as before.
  int32_t ends = 0;
  for (int32_t i = 0; i < 300; ++i) {
    now += 100;
    if (!check.CheckInterval()) ++ends;
  }
  EXPECT_GE(ends, 90);
  reads = 0;
  for (int32_t i = 0; i < 10; ++i) {
    now += 100;
    check.CheckInterval();
  }
  EXPECT_EQ(reads, 10);
}

// A condition on Nights with constant operands (NULL for std::nullopt).
std::unique_ptr<TCVNExprToken> Constant(std::optional<int32_t> number) {
  auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  auto value = std::make_unique<TCVNContainedValue>(csAnsi);
  value->SetDataType(CVN_TYPE_INTEGER);
  if (number)
    value->SetAsInteger(*number);
  else
    value->SetNull(true);
  node->SetValue(std::move(value));
  return node;
}

std::unique_ptr<TCVNExprToken> Compare(TCVNTokenOperator op, std::optional<int32_t> number) {
  auto node = std::make_unique<TCVNExprToken>(ttBINARY, op);
  node->SetLeftToken(std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE));
  node->SetRightToken(Constant(number));
  return node;
}

std::unique_ptr<TCVNExprToken> Predicate(TCVNTokenOperator op,
                                         std::initializer_list<std::optional<int32_t>> items) {
  auto node = std::make_unique<TCVNExprToken>(ttEXTBINARY, op);
  node->AddArgument(std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE));
  for (const auto& item : items) node->AddArgument(Constant(item));
  if (op == toISNULL || op == toISNOTNULL) node->AddArgument(Constant(std::nullopt));
  return node;
}

// A scan of a condition on the stored bytes reads the cached rows first, in
// the cache's order, then the others (from the file past the cache, or, for
// an encrypted file, through it): every live row once, the cached one where
// it differs from the file (deleted or added and not written yet), also when
// the pass over the cache ends because the read lock is due to go and the
// rest takes over, cached rows the pass did not reach included.
TEST_F(NavigatorTest, AStoredScanTestsTheCachedRowsThenTheOthersEachOnce) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    if (encrypted) {
      FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path() + u"/e");
      std::filesystem::create_directories(FFolder.NativePath("e"));
      FTable->Encrypted = true;
      FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
      FTable->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
      FTable->OpenTable();
    }
    AddRows(1200, true);
    TCVNRowsetManager& rows = FTable->Rows();
    auto above = Compare(toGT, 700);
    above->LeftToken()->SetPosition(2);
    above->LeftToken()->SetDataType(CVN_TYPE_INTEGER);
    TCVNStoredCondition condition;
    const auto noOperands = [](TCVNExprToken&) {};
    const auto operandValue = [](const TCVNExprToken& operand) -> const TCVNValue* {
      return operand.Value();
    };
    ASSERT_TRUE(condition.Compile(*above, FTable->Definition.Columns, rows.BufferStreamSize(), noOperands,
                                  operandValue));
    // Nights of the live rows above 700, with the rows changed below.
    std::set<int32_t> expected;
    for (int32_t n = 701; n <= 1200; ++n)
      if (n % 3 != 0) expected.insert(n);
    for (const int32_t mode : {0, 1, 2}) {
      const bool slowClock = mode == 1;
      SCOPED_TRACE(mode == 0 ? "one pass" : (mode == 1 ? "the lock goes during the pass" : "nothing cached"));
      // The cache holds every fifth row, read from the file (or none: long
      // runs from the file).
      rows.DiscardBuffers(false);
      if (mode != 2)
        for (int32_t n = 5; n <= 1200; n += 5) rows.PutRow(rows.GetRow(n, false, CVN_DIRECTION_NONE, 1));
      int64_t now = 0;
      TCVNFilterRowsetNavigator navigator(rows, 1, *FTable, [&] { return now += slowClock ? 300 : 0; });
      const int32_t releases = FTable->ReadLockReleases;
      FTable->ChangeChecks = 0;
      // A change not written: a row deleted, and one added.
      const int32_t gone = mode == 0 ? 1001 : (mode == 1 ? 1000 : 998);
      FTable->DeleteRow(gone);
      expected.erase(gone);
      const int32_t added = FTable->AddRow([](TCVNRowValues& values) { values.Value(2).SetAsInteger(900); });
      expected.insert(added);
      TCVNSparseBitmap bitmap;
      bitmap.SetBitCount(rows.LastNumber());
      bitmap.SetBit(3);  // a full scan starts from a cleared bitmap
      EXPECT_TRUE(navigator.BuildStoredBitmap(bitmap, toNONE, condition, false));
      const std::vector<int32_t> bits = Bits(bitmap);
      EXPECT_EQ(std::set<int32_t>(bits.begin(), bits.end()), expected);
      EXPECT_EQ(bits.size(), expected.size());
      EXPECT_EQ(FTable->ReadLockReleases > releases, slowClock);
      EXPECT_EQ(FTable->ChangeChecks > 0, slowClock) << "taken back with others' changes";
      FTable->WriteRows();
    }
  }
}

// A visit of the rows by their stored bytes sees every live row once with
// its own bytes: the cached rows first, then the others, also when the pass
// over the cache ends because the read lock is due to go; with a bitmap only
// its live rows, in order.
TEST_F(NavigatorTest, AStoredVisitSeesEachLiveRowOnceWithItsBytes) {
  AddRows(1200, true);
  TCVNRowsetManager& rows = FTable->Rows();
  const int32_t offset = FTable->Definition.Columns.GetColumn(2).RowOffset();
  std::map<int32_t, int32_t> expected;
  for (int32_t n = 1; n <= 1200; ++n)
    if (n % 3 != 0) expected[n] = n;
  for (const bool slowClock : {false, true}) {
    SCOPED_TRACE(slowClock ? "the lock goes during the pass" : "one pass");
    // The cache holds every fifth row, read from the file.
    rows.DiscardBuffers(false);
    for (int32_t n = 5; n <= 1200; n += 5) rows.PutRow(rows.GetRow(n, false, CVN_DIRECTION_NONE, 1));
    int64_t now = 0;
    TCVNFilterRowsetNavigator navigator(rows, 1, *FTable, [&] { return now += slowClock ? 300 : 0; });
    // A change not written: a row deleted, and one added.
    FTable->DeleteRow(slowClock ? 1000 : 1001);
    expected.erase(slowClock ? 1000 : 1001);
    const int32_t added = FTable->AddRow([](TCVNRowValues& values) { values.Value(2).SetAsInteger(-7); });
    expected[added] = -7;
    const int32_t releases = FTable->ReadLockReleases;
    std::map<int32_t, int32_t> seen;
    int32_t visits = 0;
    EXPECT_TRUE(navigator.VisitStoredRows(nullptr, [&](int32_t number, const uint8_t* bytes) {
      ++visits;
      int32_t nights = 0;
      std::memcpy(&nights, bytes + offset + 1, sizeof(nights));
      seen[number] = bytes[offset] == CVN_SLOT_PRESENT ? nights : 0;
    }));
    EXPECT_EQ(FTable->ReadLockReleases > releases, slowClock);
    FTable->UnlockReadObject();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(visits, static_cast<int32_t>(expected.size()));
    // Shown rows: only the live ones, in ascending order.
    TCVNSparseBitmap shown;
    shown.SetBitCount(rows.LastNumber());
    for (const int32_t n : {2, 3, 40, 999, added}) shown.SetBit(n);
    std::vector<int32_t> order;
    EXPECT_TRUE(
        navigator.VisitStoredRows(&shown, [&](int32_t number, const uint8_t*) { order.push_back(number); }));
    FTable->UnlockReadObject();
    EXPECT_EQ(order, (std::vector<int32_t>{2, 40, added}));
    FTable->WriteRows();
  }
}

// A scan of a table larger than its cache reads the rows it does not find
// cached past the cache, and sees every row as it stands: changes not
// written (made before the scan, and during it, ahead of the scan in the run
// it reads), rows deleted, a row added past what the file holds on disk. A
// scan that changes nothing leaves the cache as it was.
TEST_F(NavigatorTest, AScanPastTheCacheSeesEveryChangeAndLeavesTheCacheAsItWas) {
  FTable->RowBufferSize = 100 * FTable->Definition.Columns.RowsetRowSize();
  FTable->CloseTable();
  FTable->OpenTable();
  AddRows(1200, false);
  TCVNRowsetManager& rows = FTable->Rows();
  ASSERT_EQ(rows.MaxBufferCount(), 100);
  std::map<int32_t, int32_t> model;
  for (int32_t n = 1; n <= 1200; ++n) model[n] = n;
  TCVNRowsetNavigator writer(rows, 1);
  auto setNights = [&](int32_t number, int32_t nights) {
    bool changes = false;
    writer.GotoNumber(number, CVN_DIRECTION_NONE, changes);
    TCVNRowsetRowValues values(rows, 1, true);
    values.Assign(writer.RowValues());
    values.Value(2).SetAsInteger(nights);
    int32_t counter = 0;
    writer.Update(values, number, counter);
    model[number] = nights;
  };
  rows.DiscardBuffers(false);
  for (int32_t n = 7; n <= 1200; n += 7) rows.PutRow(rows.GetRow(n, false, CVN_DIRECTION_NONE, 1));
  // Not written: a row added (past the end), one changed, one deleted.
  const int32_t added = FTable->AddRow([](TCVNRowValues& values) { values.Value(2).SetAsInteger(-1); });
  ASSERT_EQ(added, 1201);
  model[added] = -1;
  setNights(400, -400);
  FTable->DeleteRow(401);
  model.erase(401);
  std::vector<int32_t> cachedBefore;
  for (int32_t n = 1; n <= added; ++n)
    if (rows.InCache(n)) cachedBefore.push_back(n);
  TCVNSparseBitmap all;
  all.SetBitCount(added);
  for (int32_t n = 1; n <= added; ++n) all.SetBit(n);
  // A bitmap of every row for a scan that clears the bits of the rows it rejects.
  auto allRows = [&](TCVNSparseBitmap& bitmap) {
    bitmap.ClearBits();
    bitmap.SetBitCount(added);
    for (int32_t n = 1; n <= added; ++n) bitmap.SetBit(n);
  };
  TCVNFilterRowsetNavigator navigator(rows, 1, *FTable);
  auto live = [&] {
    std::vector<int32_t> numbers;
    for (const auto& [number, nights] : model) numbers.push_back(number);
    return numbers;
  };
  auto negative = [&] {
    std::vector<int32_t> numbers;
    for (const auto& [number, nights] : model)
      if (nights < 0) numbers.push_back(number);
    return numbers;
  };
  struct TNegative : TCVNConditionEvaluator {
    bool EvaluateCondition(TCVNExprToken&, TCVNRowValues& rowValues) override {
      return !rowValues.Value(2).Null() && rowValues.Value(2).AsInteger() < 0;
    }
  } isNegative;
  TCVNExprToken condition;

  // Scans that change nothing: by the stored bytes, and by the values.
  const int64_t readsBefore = rows.Reads();
  std::vector<int32_t> stored;
  EXPECT_TRUE(
      navigator.VisitStoredRows(&all, [&](int32_t number, const uint8_t*) { stored.push_back(number); }));
  FTable->UnlockReadObject();
  EXPECT_EQ(stored, live());
  TCVNSparseBitmap found;
  allRows(found);
  EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(found, toAND, condition, isNegative, false));
  EXPECT_EQ(Bits(found), negative());
  // Read in runs, not a read a row; what the cache held stays, and no more.
  EXPECT_LT(rows.Reads() - readsBefore, 40);
  std::vector<int32_t> cachedAfter;
  for (int32_t n = 1; n <= added; ++n)
    if (rows.InCache(n)) cachedAfter.push_back(n);
  EXPECT_EQ(cachedAfter, cachedBefore);

  // A visit that changes rows ahead of it as it goes: in the run it reads (a
  // few rows on) and far ahead; and deletes the next row.
  std::map<int32_t, int32_t> seen;
  EXPECT_TRUE(navigator.VisitRows(&all, [&](TCVNRowsetRow& row, TCVNRowsetRowValues& values) {
    const int32_t number = row.Number();
    if (row.Status() == TCVNRowsetRow::StatusLive) seen[number] = values.Value(2).AsInteger();
    if (number == 100) setNights(104, -104);
    if (number == 500) setNights(1100, -1100);
    if (number == 700) {
      FTable->DeleteRow(701);
      model.erase(701);
    }
  }));
  FTable->UnlockReadObject();
  EXPECT_EQ(seen, model);
  allRows(found);
  EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(found, toAND, condition, isNegative, false));
  EXPECT_EQ(Bits(found), negative());
  EXPECT_LE(rows.BufferCount(), rows.MaxBufferCount() + 8);
  FTable->WriteRows();
}

TEST_F(NavigatorTest, KeyScansCollectTheRowsOfAConditionOnAscendingAndDescendingIndexes) {
  // Nights by row: 5 NULL 2 8 5 NULL 1 9 2 7 (rows 1..10).
  const std::optional<int32_t> nights[] = {5, std::nullopt, 2, 8, 5, std::nullopt, 1, 9, 2, 7};
  TCursorTable table(FFiles, FFolder.Path() + u"/k");
  std::filesystem::create_directories(FFolder.NativePath("k"));
  table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  table.Definition.AddIndex(u"Up", 0, {u"Nights"});
  table.Definition.AddIndex(u"Down", 0, {u"-Nights"});
  table.OpenTable();
  for (const auto& n : nights)
    table.AddRow([&](TCVNRowValues& values) {
      if (n) values.Value(2).SetAsInteger(*n);
    });
  // The rows a condition selects, worked out row by row.
  const auto expected = [&](const std::function<bool(int32_t)>& test, bool nullRows) {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < 10; ++i)
      if (nights[i] ? test(*nights[i]) : nullRows) rows.push_back(i + 1);
    return rows;
  };
  struct TCase {
    const char* Name;
    std::unique_ptr<TCVNExprToken> Condition;
    std::vector<int32_t> Rows;
  };
  std::vector<TCase> cases;
  cases.push_back({"= 5", Compare(toEQ, 5), expected([](int32_t v) { return v == 5; }, false)});
  cases.push_back({"= 3", Compare(toEQ, 3), {}});
  cases.push_back({"<> 5", Compare(toNE, 5), expected([](int32_t v) { return v != 5; }, false)});
  cases.push_back({">= 5", Compare(toGE, 5), expected([](int32_t v) { return v >= 5; }, false)});
  cases.push_back({"> 5", Compare(toGT, 5), expected([](int32_t v) { return v > 5; }, false)});
  cases.push_back({"<= 5", Compare(toLE, 5), expected([](int32_t v) { return v <= 5; }, false)});
  cases.push_back({"< 2", Compare(toLT, 2), expected([](int32_t v) { return v < 2; }, false)});
  cases.push_back({"= NULL", Compare(toEQ, std::nullopt), {}});
  cases.push_back({"BETWEEN 2 AND 7", Predicate(toBETWEEN, {2, 7}),
                   expected([](int32_t v) { return v >= 2 && v <= 7; }, false)});
  cases.push_back({"BETWEEN NULL AND 7", Predicate(toBETWEEN, {std::nullopt, 7}), {}});
  cases.push_back({"NOT BETWEEN 2 AND 7", Predicate(toNOTBETWEEN, {2, 7}),
                   expected([](int32_t v) { return v < 2 || v > 7; }, false)});
  cases.push_back({"IN (1, NULL, 9, 4)", Predicate(toIN, {1, std::nullopt, 9, 4}),
                   expected([](int32_t v) { return v == 1 || v == 9; }, false)});
  cases.push_back({"IN (NULL)", Predicate(toIN, {std::nullopt}), {}});
  cases.push_back({"IS NULL", Predicate(toISNULL, {}), expected([](int32_t) { return false; }, true)});
  cases.push_back({"IS NOT NULL", Predicate(toISNOTNULL, {}), expected([](int32_t) { return true; }, false)});
  for (const int32_t index : {0, 1}) {
    TCVNFilterIndexNavigator navigator(*table.Indexes(), index, 1, table);
    for (TCase& c : cases) {
      TCVNSparseBitmap bitmap;
      bitmap.SetBitCount(10);
      EXPECT_TRUE(navigator.BuildOptimizedBitmap(bitmap, *c.Condition, false));
      EXPECT_EQ(Bits(bitmap), c.Rows) << c.Name << (index == 0 ? " ascending" : " descending");
      // Estimates count positions: the NULL keys (2) lie on the low side of
      // the value order, so <>, <=, < and NOT BETWEEN count them too.
      const TCVNTokenOperator op = c.Condition->TokenOperator();
      if (c.Condition->TokenType() == ttBINARY || op == toIN || op == toBETWEEN || op == toNOTBETWEEN) {
        const bool withNulls =
            (op == toNE || op == toLE || op == toLT || op == toNOTBETWEEN) && !c.Rows.empty();
        EXPECT_EQ(navigator.CountOptimized(*c.Condition),
                  static_cast<int32_t>(c.Rows.size()) + (withNulls ? 2 : 0))
            << c.Name << (index == 0 ? " ascending" : " descending") << " estimate";
      }
    }
    TCVNSparseBitmap all;
    all.SetBitCount(10);
    EXPECT_TRUE(navigator.BuildNonDeletedBitmap(all, false));
    EXPECT_EQ(all.TotalBitsSet(), 10);
  }
}

std::unique_ptr<TCVNExprToken> TextConstant(const char16_t* text) {
  auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  auto value = std::make_unique<TCVNContainedValue>(csAnsi);
  value->SetDataType(CVN_TYPE_CHAR);
  if (text)
    value->SetAsString(text);
  else
    value->SetNull(true);
  node->SetValue(std::move(value));
  return node;
}

std::unique_ptr<TCVNExprToken> Like(TCVNTokenOperator op, const char16_t* pattern) {
  auto node = std::make_unique<TCVNExprToken>(ttEXTBINARY, op);
  node->SetNumArguments(CVN_LIKEPREDICATE_SLOT_COUNT);
  node->SetArgument(CVN_PREDICATE_VALUE, std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE));
  node->SetArgument(CVN_LIKE_PATTERN, TextConstant(pattern));
  return node;
}

TEST_F(NavigatorTest, PatternsNotInAndMinMaxOverAnIndex) {
  // Name by row: Bea NULL Bob Al Bo Cy; Nights 3 1 NULL 2 9 4.
  const char16_t* names[] = {u"Bea", nullptr, u"Bob", u"Al", u"Bo", u"Cy"};
  const std::optional<int32_t> nights[] = {3, 1, std::nullopt, 2, 9, 4};
  TCursorTable table(FFiles, FFolder.Path() + u"/p");
  std::filesystem::create_directories(FFolder.NativePath("p"));
  table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  table.Definition.AddIndex(u"ByName", 0, {u"Name"});
  table.Definition.AddIndex(u"Up", 0, {u"Nights"});
  table.Definition.AddIndex(u"Down", 0, {u"-Nights"});
  table.OpenTable();
  for (int i = 0; i < 6; ++i)
    table.AddRow([&](TCVNRowValues& values) {
      if (names[i]) values.Value(1).SetAsString(names[i]);
      if (nights[i]) values.Value(2).SetAsInteger(*nights[i]);
    });
  const auto bitmapOf = [](std::initializer_list<int32_t> rows) {
    auto bitmap = std::make_unique<TCVNSparseBitmap>();
    bitmap->SetBitCount(6);
    for (int32_t row : rows) bitmap->SetBit(row);
    return bitmap;
  };

  TCVNFilterIndexNavigator byName(*table.Indexes(), 0, 1, table);
  const struct {
    TCVNTokenOperator Op;
    const char16_t* Pattern;
    std::vector<int32_t> Rows;
  } likes[] = {
      {toLIKE, u"Bo%", {3, 5}}, {toLIKE, u"B%", {1, 3, 5}}, {toLIKE, u"%", {1, 3, 4, 5, 6}},
      {toLIKE, nullptr, {}},    {toLIKE, u"Bo", {5}},       {toNOTLIKE, u"B%", {4, 6}},
      {toNOTLIKE, u"%", {}},    {toNOTLIKE, nullptr, {}},
  };
  for (const auto& c : likes) {
    auto condition = Like(c.Op, c.Pattern);
    auto bitmap = bitmapOf({});
    byName.BuildOptimizedBitmap(*bitmap, *condition, false);
    EXPECT_EQ(Bits(*bitmap), c.Rows) << "key search " << (c.Pattern ? Utf16ToUtf8(c.Pattern) : "NULL");
    auto scanned = bitmapOf({});
    EXPECT_TRUE(byName.BuildUnoptimizedBitmap(*scanned, toOR, *condition, false));
    EXPECT_EQ(Bits(*scanned), c.Rows) << "pattern test " << (c.Pattern ? Utf16ToUtf8(c.Pattern) : "NULL");
  }

  for (const int32_t index : {1, 2}) {
    TCVNFilterIndexNavigator navigator(*table.Indexes(), index, 1, table);
    auto notIn = Predicate(toNOTIN, {3, std::nullopt, 9});
    auto bitmap = bitmapOf({});
    EXPECT_TRUE(navigator.BuildUnoptimizedBitmap(*bitmap, toOR, *notIn, false));
    EXPECT_EQ(Bits(*bitmap), (std::vector<int32_t>{2, 4, 6})) << index;

    TCVNExprToken min(ttFUNCTION, toMIN);
    TCVNExprToken max(ttFUNCTION, toMAX);
    bitmap = bitmapOf({});
    navigator.BuildUnoptimizedBitmap(*bitmap, toOR, min, false);
    EXPECT_EQ(Bits(*bitmap), (std::vector<int32_t>{2})) << index;
    bitmap = bitmapOf({});
    navigator.BuildUnoptimizedBitmap(*bitmap, toOR, max, false);
    EXPECT_EQ(Bits(*bitmap), (std::vector<int32_t>{5})) << index;
    // Among candidate rows only; NULL values never count.
    bitmap = bitmapOf({1, 3, 6});
    navigator.BuildUnoptimizedBitmap(*bitmap, toAND, min, false);
    EXPECT_EQ(Bits(*bitmap), (std::vector<int32_t>{1})) << index;
    bitmap = bitmapOf({1, 3, 6});
    navigator.BuildUnoptimizedBitmap(*bitmap, toAND, max, false);
    EXPECT_EQ(Bits(*bitmap), (std::vector<int32_t>{6})) << index;
    bitmap = bitmapOf({3});
    navigator.BuildUnoptimizedBitmap(*bitmap, toAND, max, false);
    EXPECT_TRUE(Bits(*bitmap).empty()) << index;
  }

  // The session's stop ends a key test, answering false.
  table.StopAtPercent = 0;
  auto pattern = Like(toLIKE, u"%o%");
  auto bitmap = bitmapOf({});
  EXPECT_FALSE(byName.BuildUnoptimizedBitmap(*bitmap, toOR, *pattern, false));
}

// CONTAINS over a text index, against the answer worked out row by row from
// the rows' own words: every word of the list (CONTAINS), any of them (CONTAINS
// ANY); a word ending in "*" takes every word with that prefix, and the key
// scan takes "*" anywhere. The estimate counts the keys of each word.
TEST_F(NavigatorTest, ContainsCollectsTheRowsHoldingTheSearchWords) {
  const char16_t* notes[] = {u"hotel room booked",
                             u"room service late",
                             u"hotelier lounge",
                             nullptr,
                             u"late checkout room",
                             u"booked booking",
                             u"Room"};
  constexpr int32_t kRows = 7;
  TCursorTable table(FFiles, FFolder.Path() + u"/c");
  std::filesystem::create_directories(FFolder.NativePath("c"));
  table.Definition.AddColumn(u"Notes", CVN_TYPE_CHAR, 60);
  TCVNIndex& index = table.Definition.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Notes"});
  table.OpenTable();
  for (const char16_t* text : notes)
    table.AddRow([&](TCVNRowValues& values) {
      if (text) values.Value(1).SetAsString(text);
    });
  const int32_t collation = index.BuildWordList(u"", false)->Collation();
  // Each row's words as the index holds them.
  std::vector<std::vector<std::u16string>> rowWords;
  for (const char16_t* text : notes) {
    std::vector<std::u16string> words;
    if (text) {
      const auto list = index.BuildWordList(text, false);
      for (int32_t w = 0; w < list->NumWords(); ++w) words.push_back(list->Words(w).Value());
    }
    rowWords.push_back(words);
  }
  const auto matches = [&](const std::u16string& rowWord, const std::u16string& searchWord) {
    return MatchLikePattern(collation, rowWord, searchWord, u'*', 0, 0);
  };
  TCVNFilterIndexNavigator navigator(*table.Indexes(), 0, 1, table);
  struct TCase {
    std::vector<std::u16string> Words;
    bool InnerWildcard;  // not for the key search
  };
  const TCase cases[] = {{{u"room"}, false},
                         {{u"room", u"late"}, false},
                         {{u"hotel*"}, false},
                         {{u"book*", u"room"}, false},
                         {{u"nothing"}, false},
                         {{u"*"}, false},
                         {{u"late", u"nothing"}, false},
                         {{u"*tel"}, true},
                         {{u"r*m", u"l*"}, true}};
  for (const TCase& c : cases) {
    for (const TCVNTokenOperator op : {toCONTAINS, toCONTAINSANY}) {
      std::u16string name;
      for (const auto& word : c.Words) name += word + u" ";
      name += op == toCONTAINS ? u"(all)" : u"(any)";
      SCOPED_TRACE(::testing::PrintToString(name));
      TCVNWordList searchWords(collation);
      for (const auto& word : c.Words) searchWords.Add(word);
      std::vector<int32_t> expected;
      int32_t keys = 0;
      for (int32_t row = 0; row < kRows; ++row) {
        int32_t held = 0;
        for (const auto& searchWord : c.Words) {
          bool holds = false;
          for (const auto& word : rowWords[static_cast<size_t>(row)]) {
            if (!matches(word, searchWord)) continue;
            holds = true;
            ++keys;
          }
          held += holds ? 1 : 0;
        }
        if (op == toCONTAINS ? held == static_cast<int32_t>(c.Words.size()) : held > 0)
          expected.push_back(row + 1);
      }
      TCVNExprToken condition(ttEXTBINARY, op);
      TCVNSparseBitmap bitmap;
      bitmap.SetBitCount(kRows);
      bitmap.SetBit(4);  // cleared first
      EXPECT_TRUE(navigator.BuildUnoptimizedContainsBitmap(bitmap, condition, searchWords, false));
      EXPECT_EQ(Bits(bitmap), expected) << "key scan";
      if (c.InnerWildcard) continue;
      bitmap.SetBit(4);
      EXPECT_TRUE(navigator.BuildOptimizedContainsBitmap(bitmap, condition, searchWords, false));
      EXPECT_EQ(Bits(bitmap), expected) << "key search";
      EXPECT_EQ(navigator.CountOptimizedContains(condition, searchWords), keys) << "estimate";
    }
  }
  // No words: the search finds no row, the key scan leaves the bitmap alone.
  TCVNWordList none(collation);
  TCVNExprToken condition(ttEXTBINARY, toCONTAINS);
  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(kRows);
  bitmap.SetBit(2);
  EXPECT_TRUE(navigator.BuildUnoptimizedContainsBitmap(bitmap, condition, none, false));
  EXPECT_EQ(Bits(bitmap), std::vector<int32_t>{2});
  EXPECT_TRUE(navigator.BuildOptimizedContainsBitmap(bitmap, condition, none, false));
  EXPECT_EQ(Bits(bitmap), std::vector<int32_t>{});
  // A stop asked for by the session ends the key scan with false.
  table.StopAtPercent = 0;
  TCVNWordList room(collation);
  room.Add(u"room");
  EXPECT_FALSE(navigator.BuildUnoptimizedContainsBitmap(bitmap, condition, room, false));
}

}  // namespace
}  // namespace cvn::test
