// Filters given as SQL text (CreateFilter) against a plain scan: random
// conditions over random data, compiled by the cursor and built through the
// indexes where they answer, must select exactly the rows that the evaluator
// selects row by row from the same text.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvnfilterexpr.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "tests/engine/exec/storage/support_filterscan.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// The collation constant is a bit position, and the shift makes it the flag that SetCollation
// takes. Column F and its index DownF both get it, so that keys and row values compare alike.
constexpr int32_t kCaseBlind = 1 << CollationIgnoreCaseBit;
// Pairs that differ in case or in a trailing blank separate the binary column from the case-blind
// one, and a_b and a% give the escaped patterns something to match. None contains a quote, so Text
// can put them between quotes as they are.
const char16_t* const kTexts[] = {u"",  u"a",  u"A",   u"ab", u"Ab", u"aB",  u"abc", u"b",
                                  u"B", u"b ", u"b c", u"ba", u"bA", u"a_b", u"a%",  u"c"};
// After C++ has read the doubled backslashes, the escaped entries are a\%% and a\_%: the first
// matches texts that begin with a%, the second those that begin with a_, such as a_b but not ab.
const char16_t* const kPatterns[] = {u"a%",   u"A%",    u"ab%",   u"b %", u"b%",   u"%",  u"",
                                     u"a_",   u"ab",    u"b",     u"_b%", u"a%b",  u"%b", u"b c%",
                                     u"ab%%", u"a\\%%", u"a\\_%", u"c%",  u"abc%", u"B%"};

// Random condition texts over A, B, C (integers; D is the row's key) and E
// (text, binary) and F (text, case-blind).
class TTextMaker {
 public:
  // The seed fixes the sequence of picks, so a failing round comes back when the same build runs
  // again.
  explicit TTextMaker(uint32_t seed) : FRandom(seed) {}
  // Gives 0 to count - 1. The remainder is taken unsigned, so it is never negative; count must be
  // above zero.
  int32_t Pick(int32_t count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(count)); }

  std::u16string Condition(int32_t depth) {
    // At depth 0 the pick stays in 0 to 7 and gives a plain comparison, which ends the recursion.
    // Above that, 8 makes a NOT, 9 an AND, and 10 and 11 an OR, each built from conditions one
    // level shallower.
    const int32_t pick = Pick(depth > 0 ? 12 : 8);
    if (pick == 8) return u"NOT (" + Condition(depth - 1) + u")";
    if (pick >= 9)
      return u"(" + Condition(depth - 1) + (pick == 9 ? u" AND " : u" OR ") + Condition(depth - 1) + u")";
    if (pick <= 3) return Numeric();
    return Textual();
  }

 private:
  std::u16string Number() {
    // The cast gives the NULL a type, so it can stand wherever a number can.
    if (Pick(9) == 0) return u"CAST(NULL AS INTEGER)";
    // Now and then an operand the evaluator must work out first.
    if (Pick(6) == 0)
      return Utf8ToUtf16(std::to_string(Pick(10))) + u" + " + Utf8ToUtf16(std::to_string(Pick(12)));
    // Gives -1 to 20, while Fill puts 0 to 19 into A, B and C: the constants also fall just
    // outside the data at both ends.
    return Utf8ToUtf16(std::to_string(Pick(22) - 1));
  }
  std::u16string Text() {
    if (Pick(9) == 0) return u"CAST(NULL AS VARCHAR(4))";
    return u"'" + std::u16string(kTexts[Pick(static_cast<int32_t>(std::size(kTexts)))]) + u"'";
  }
  std::u16string Numeric() {
    static const char16_t* const columns[] = {u"A", u"B", u"C", u"D"};
    const std::u16string column = columns[Pick(4)];
    static const char16_t* const ops[] = {u" = ", u" <> ", u" < ", u" <= ", u" > ", u" >= "};
    switch (Pick(7)) {
      case 0:
        return column + ops[Pick(6)] + Number();
      case 1:
        // The constant stands on the left here, so an index can answer only if the comparison is
        // turned round: 5 < A asks for the same rows as A > 5.
        return Number() + ops[Pick(6)] + column;
      case 2:
        // The two bounds are drawn independently and not sorted, so empty ranges such as BETWEEN 9
        // AND 2 are tried too.
        return column + (Pick(2) == 0 ? u" BETWEEN " : u" NOT BETWEEN ") + Number() + u" AND " + Number();
      case 3:
      case 4: {
        std::u16string list = Number();
        // Adds none to three more numbers, for lists of one to four, in which duplicates and NULLs
        // may occur.
        for (int32_t i = Pick(4); i > 0; --i) list += u", " + Number();
        return column + (Pick(3) != 0 ? u" IN (" : u" NOT IN (") + list + u")";
      }
      case 5:
        return column + u" IS NULL";
      default:
        return column + u" IS NOT NULL";
    }
  }
  std::u16string Textual() {
    const std::u16string column = Pick(2) == 0 ? u"E" : u"F";
    static const char16_t* const ops[] = {u" = ", u" <> ", u" < ", u" <= ", u" > ", u" >= "};
    switch (Pick(6)) {
      case 0:
        return column + ops[Pick(6)] + Text();
      case 1:
      case 2:
      case 3: {
        const std::u16string pattern = kPatterns[Pick(static_cast<int32_t>(std::size(kPatterns)))];
        // Only patterns with a backslash get the ESCAPE clause, so the others test LIKE without
        // one.
        const std::u16string escape = pattern.find(u'\\') != std::u16string::npos ? u" ESCAPE '\\'" : u"";
        return column + (Pick(4) != 0 ? u" LIKE '" : u" NOT LIKE '") + pattern + u"'" + escape;
      }
      case 4:
        return column + u" IN (" + Text() + u", " + Text() + u")";
      default:
        return column + (Pick(2) == 0 ? u" IS NULL" : u" BETWEEN 'a' AND 'b'");
    }
  }
  // Each Pick moves the generator on, and the first test draws its rows and its conditions from
  // one maker. Adding or dropping a pick therefore changes everything drawn after it.
  std::mt19937 FRandom;
};

// The session's evaluator, counting the rows it is asked about.
class TCountingEvaluator : public TCVNConditionEvaluator {
 public:
  explicit TCountingEvaluator(TCVNRowConditionEvaluator& inner) : FInner(inner) {}
  // Counts the calls of EvaluateCondition, including one made for a condition that reads no
  // column. The tests read it directly and reset it between cases.
  int32_t Rows = 0;
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    ++Rows;
    return FInner.EvaluateCondition(condition, rowValues);
  }
  // Passed on without counting, because no row comes with this call.
  void EvaluateOperands(TCVNExprToken& condition) override { FInner.EvaluateOperands(condition); }
  void ReleaseCondition(TCVNExprToken& condition) override { FInner.ReleaseCondition(condition); }

 private:
  TCVNRowConditionEvaluator& FInner;
};

class FilterTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    // The order of these calls gives the numbers used with Value: 1 to 3 are A, B and C, 4 is D, 5
    // is E and 6 is F.
    FTable->Definition.AddColumn(u"A", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"B", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"C", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"D", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"E", CVN_TYPE_CHAR, 6);
    FTable->Definition.AddColumn(u"F", CVN_TYPE_CHAR, 6).SetCollation(kCaseBlind);
    // The order matters here as well, since the tests choose an active index by position, counted
    // from 0: UpA is 0 and DownB is 1. A minus before the column makes the index descending.
    FTable->Definition.AddIndex(u"UpA", 0, {u"A"});
    FTable->Definition.AddIndex(u"DownB", 0, {u"-B"});
    FTable->Definition.AddIndex(u"Key", 1, {u"D"});
    FTable->Definition.AddIndex(u"UpE", 0, {u"E"});
    FTable->Definition.AddIndex(u"DownF", 0, {u"-F"})
        .IndexColumns()
        .GetIndexColumn(0)
        .SetCollation(kCaseBlind);
    // The table keeps a plain pointer, which lets a test put a counting evaluator, or none, in its
    // place later.
    FTable->Evaluator = &FEvaluator;
    FTable->OpenTable();
  }

  void Fill(TTextMaker& maker, int32_t rows) {
    for (int32_t i = 0; i < rows; ++i)
      FTable->AddRow([&](TCVNRowValues& values) {
        // One value in seven is left unset, so A, B and C hold NULLs; the same is done for E and F
        // below.
        for (int32_t c = 1; c <= 3; ++c)
          if (maker.Pick(7) != 0) values.Value(c).SetAsInteger(maker.Pick(20));
        // D counts from 0 while row numbers start at 1, so the row with D = i has the number i +
        // 1.
        values.Value(4).SetAsInteger(i);
        for (int32_t c = 5; c <= 6; ++c)
          if (maker.Pick(7) != 0)
            values.Value(c).SetAsString(kTexts[maker.Pick(static_cast<int32_t>(std::size(kTexts)))]);
      });
  }

  // The live rows where the text, compiled and normalised alike but neither
  // optimised nor built from an index, is TRUE.
  std::set<int32_t> PlainScan(TCVNLocalCursor& cursor, const std::u16string& text, bool noPartialMatch) {
    return PlainScanRows(*FTable, cursor, text, noPartialMatch);
  }

  static std::set<int32_t> Shown(TCVNLocalCursor& cursor) { return ShownRows(cursor); }

  static ECVNException ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const ECVNException& error) {
      return error;
    }
    // Reached when the action raised nothing. The code 0 then fails the caller's comparison with
    // the expected error.
    return ECVNException(0, u"");
  }

  // Members are destroyed in reverse order, so the table goes before the file manager and before
  // the folder that holds its files.
  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
  TCVNRowConditionEvaluator FEvaluator{csUnicode};
};

TEST_F(FilterTextTest, TheOptimisedPathSelectsTheRowsOfAPlainScan) {
  TTextMaker maker(20261213);
  Fill(maker, 400);
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  // Some rows deleted.
  auto row = cursor.CreateRow(false);
  // Deletes rows 5, 14, 23 and so on up to 392, 44 in all. Neither the indexes nor the plain scan
  // may select them afterwards.
  for (int32_t number = 5; number <= 400; number += 9) {
    cursor.SetRowNumber(number);
    cursor.GetCurrentRow(*row, false);
    cursor.GetCurrentRow(*row, true);
    cursor.Delete(*row);
  }
  TCVNIndexedLocalCursor ordered(*FTable, u"T", false, false);
  ordered.MapDefaultTableColumns();
  ordered.SetActiveIndex(1);
  int32_t optimised = 0;
  for (int32_t round = 0; round < 400; ++round) {
    // The two depths run through 0 to 3 and 0 to 2 independently, so twelve rounds cover every
    // pairing of a simple or nested first condition with a second one.
    const std::u16string first = maker.Condition(round % 4);
    const std::u16string second = maker.Condition((round / 4) % 3);
    const bool costs = round % 2 == 0;
    const bool noPartialMatch = round % 3 != 0;
    // The scan gets the same noPartialMatch as the filter, because normalising depends on it and
    // both sides must start from the same condition.
    const std::set<int32_t> expectedFirst = PlainScan(cursor, first, noPartialMatch);
    std::set<int32_t> expectedBoth;
    for (int32_t number : PlainScan(cursor, second, noPartialMatch))
      if (expectedFirst.count(number) != 0) expectedBoth.insert(number);
    const std::string label = "round " + std::to_string(round) + ": " + Utf16ToUtf8(first);
    const int32_t handle = cursor.CreateFilter(first, false, noPartialMatch, costs);
    // Counts the filters that were optimised at all. Without this the comparison could succeed
    // with every filter answered by a plain scan, and the indexes would go untested.
    if (cursor.FilterLayer(0).UserFilters.Validate(handle).OptimizeType() > 0) ++optimised;
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Shown(cursor), expectedFirst) << label;
    // The count is compared separately, since the cursor could step through the right rows and
    // still report a wrong number.
    EXPECT_EQ(cursor.RowCount(), static_cast<int32_t>(expectedFirst.size())) << label;
    cursor.DropFilter(handle);
    // Both on the descending index's cursor: the second reads what the first kept.
    const int32_t a = ordered.CreateFilter(first, false, noPartialMatch, costs);
    // The second filter takes the opposite cost setting, so each round has one filter optimised
    // with costs and one without.
    const int32_t b = ordered.CreateFilter(second, false, noPartialMatch, !costs);
    ordered.ActivateFilter(a);
    ordered.ActivateFilter(b);
    EXPECT_EQ(Shown(ordered), expectedBoth) << label << " AND " << Utf16ToUtf8(second);
    ordered.DeactivateFilter(a);
    // This filter is dropped while still active and the other after its deactivation, so both ways
    // of removing one are used. The next round must start with no filter on either cursor.
    ordered.DropFilter(b);
    ordered.DropFilter(a);
  }
  // Most conditions went to the indexes, at least in part.
  EXPECT_GT(optimised, 200);
}

// LIKE with a literal prefix on an indexed column reads only the rows whose
// key has that prefix; the evaluator still decides each of them.
TEST_F(FilterTextTest, ALikePrefixReadsOnlyTheRowsOfItsKeys) {
  // These become rows 1 to 7. The keys with the prefix ab are those of rows 1, 2, 3 and 5; Ab in
  // row 6 is not among them, because E compares binary.
  const char16_t* names[] = {u"ab", u"abc", u"ab ", u"b", u"abd", u"Ab", u"a"};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(names)); ++i)
    FTable->AddRow([&](TCVNRowValues& values) {
      values.Value(4).SetAsInteger(i);
      values.Value(5).SetAsString(names[i]);
    });
  TCountingEvaluator counting(FEvaluator);
  FTable->Evaluator = &counting;
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  const int32_t handle = cursor.CreateFilter(u"E LIKE 'ab%' AND E <> 'abd'", false, true, true);
  EXPECT_EQ(cursor.FilterLayer(0).UserFilters.Validate(handle).OptimizeType(), 2);
  cursor.ActivateFilter(handle);
  // Four rows have the prefix, so a higher count means that rows outside it were read. The
  // evaluator then rejects row 5, abd, by the second condition.
  EXPECT_LE(counting.Rows, 4);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{1, 2, 3}));
}

// A comparison with a constant keeps the rows its index gave while the
// table and the constant stay as they were: activated again, the filter
// shows the kept rows without reading keys.
TEST_F(FilterTextTest, ActivatedAgainAFilterReusesItsIndexRowsUntilTheTableChanges) {
  for (int32_t i = 0; i < 6; ++i)
    FTable->AddRow([&](TCVNRowValues& values) {
      values.Value(1).SetAsInteger(i % 2);
      values.Value(4).SetAsInteger(i);
    });
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  const int32_t handle = cursor.CreateFilter(u"A = 1", false, true, false);
  // A filter made from text is a TCVNQueryFilter; the cast gives access to its condition and the
  // bitmap kept there.
  TCVNQueryFilter& filter = static_cast<TCVNQueryFilter&>(cursor.FilterLayer(0).UserFilters.Validate(handle));
  cursor.ActivateFilter(handle);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{2, 4, 6}));
  // Marked, to tell the kept rows from rows read again.
  ASSERT_NE(filter.Condition().Bitmap(), nullptr);
  // Bit numbers are row numbers. Row 4 satisfies A = 1, so it would return if the index were read
  // again; its absence below shows that the kept bitmap was used.
  filter.Condition().Bitmap()->ClearBit(4, false);
  cursor.ActivateFilter(handle);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{2, 6}));
  // Another constant, or a change of the table, reads the keys again.
  filter.Condition().RightToken()->Value()->SetAsInteger(0);
  cursor.ActivateFilter(handle);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{1, 3, 5}));
  // The same marking, now on row 3. The added row changes the table, so the next activation must
  // bring row 3 back and also find the new row 7.
  filter.Condition().Bitmap()->ClearBit(3, false);
  FTable->AddRow([](TCVNRowValues& values) {
    values.Value(1).SetAsInteger(0);
    values.Value(4).SetAsInteger(9);
  });
  cursor.ActivateFilter(handle);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{1, 3, 5, 7}));
}

// With costs, each condition an index answers carries the index it reads,
// the index's estimate of its rows and the cost of reading them.
TEST_F(FilterTextTest, CostOptimisationEstimatesFromTheIndexes) {
  for (int32_t i = 0; i < 40; ++i)
    FTable->AddRow([&](TCVNRowValues& values) {
      values.Value(1).SetAsInteger(i % 4);
      values.Value(2).SetAsInteger(i);
      values.Value(4).SetAsInteger(i);
    });
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  // A is 1 in ten of the forty rows and B is at least 36 in four. The two conditions meet only at
  // i = 37, which is row 38.
  const int32_t handle = cursor.CreateFilter(u"A = 1 AND B >= 36", false, true, true);
  TCVNQueryFilter& filter = static_cast<TCVNQueryFilter&>(cursor.FilterLayer(0).UserFilters.Validate(handle));
  const TCVNExprToken& root = filter.Condition();
  EXPECT_EQ(root.OptimizeType(), 2);
  // Keyed by index name, so the check does not depend on which side of the AND the optimiser left
  // each term.
  std::map<std::string, int32_t> counts;
  for (const TCVNExprToken* term : {root.LeftToken(), root.RightToken()}) {
    counts[Utf16ToUtf8(term->OptimizeName())] = term->OptimizeCount();
    EXPECT_GT(term->OptimizeCost(), 0);
  }
  EXPECT_EQ(counts, (std::map<std::string, int32_t>{{"Guests.DownB", 4}, {"Guests.UpA", 10}}));
  cursor.ActivateFilter(handle);
  EXPECT_EQ(Shown(cursor), (std::set<int32_t>{38}));
}

// A condition that reads no column is evaluated once, not row by row.
TEST_F(FilterTextTest, AConstantConditionIsEvaluatedOnce) {
  for (int32_t i = 0; i < 5; ++i)
    FTable->AddRow([&](TCVNRowValues& values) {
      values.Value(1).SetAsInteger(i);
      values.Value(4).SetAsInteger(i);
    });
  TCountingEvaluator counting(FEvaluator);
  FTable->Evaluator = &counting;
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  auto row = cursor.CreateRow(false);
  // Row 2 is deleted so that a condition that is true for everything can be seen to leave it out:
  // 2 > 1 shows rows 1, 3, 4 and 5.
  cursor.SetRowNumber(2);
  cursor.GetCurrentRow(*row, false);
  cursor.GetCurrentRow(*row, true);
  cursor.Delete(*row);
  const struct {
    const char16_t* Text;
    std::set<int32_t> Rows;
  } cases[] = {
      {u"1 = 0", {}},
      {u"2 > 1", {1, 3, 4, 5}},
      {u"A >= 3 AND 1 = 1", {4, 5}},
      {u"A = 0 AND 1 + 1 = 2", {1}},
  };
  for (const auto& item : cases) {
    counting.Rows = 0;
    const int32_t handle = cursor.CreateFilter(item.Text, false, true, false);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(Shown(cursor), item.Rows) << Utf16ToUtf8(item.Text);
    // Checked after the rows were walked, so moving the cursor must not evaluate anything either.
    // In the cases with a column the index answers that part, and the one call is for the constant
    // part.
    EXPECT_EQ(counting.Rows, 1) << Utf16ToUtf8(item.Text);
    cursor.DropFilter(handle);
  }
}

TEST_F(FilterTextTest, EveryFailureOfAFilterOperationIsTheFilterError) {
  FTable->AddRow([](TCVNRowValues& values) { values.Value(1).SetAsInteger(1); });
  TCVNIndexedLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  cursor.SetActiveIndex(0);
  // The failure's message, the 1001 error's text quotes it whole (an engine
  // error with its own code), and the session records that 1001 under the
  // operation's function code.
  struct TCase {
    std::function<void()> Action;
    const char16_t* Message;
    const char16_t* Quoted;
    // The function code, a colon and the error code. In the cases below 222 stands for creating a
    // filter, 223 for dropping, 224 for activating and 225 for deactivating one.
    const char* Logged;
  };
  const int32_t lower = cursor.CreateFilter(u"A = 1", false, true, false);
  // Opens a new layer above the first filter, so the handle kept in lower no longer belongs to the
  // layer that the cursor's filter calls work on.
  cursor.PushFilterLayer();
  const int32_t upper = cursor.CreateFilter(u"A > 0", false, true, false);
  const TCase cases[] = {
      {[&] { cursor.CreateFilter(u"A = ", false, true, false); }, u"filter expression",
       u"A filter error occurred (Corvane Error #700 ", "222:1001"},
      {[&] { cursor.CreateFilter(u"Nope = 1", false, true, false); }, u"The column Nope does not exist",
       u"A filter error occurred (Corvane Error #", "222:1001"},
      {[&] { cursor.CreateFilter(u"A = 1 AND", false, true, false); }, u"filter expression",
       u"A filter error occurred (Corvane Error #700 ", "222:1001"},
      {[&] { cursor.ActivateFilter(upper + 5); }, u"Filter not found", u"A filter error occurred (Filter",
       "224:1001"},
      // A handle of the layer below is not the top layer's.
      {[&] { cursor.ActivateFilter(lower == upper ? upper + 9 : lower); }, u"Filter not found",
       u"A filter error occurred (Filter", "224:1001"},
      {[&] { cursor.DeactivateFilter(upper + 5); }, u"Filter not found", u"A filter error occurred (Filter",
       "225:1001"},
      {[&] { cursor.DropFilter(upper + 5); }, u"Filter not found", u"A filter error occurred (Filter",
       "223:1001"},
  };
  for (const TCase& item : cases) {
    // Emptied for each case, so the comparison with a one-element list below proves that the
    // failure was logged exactly once.
    FTable->LoggedFailures.clear();
    const ECVNException error = ErrorOf(item.Action);
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_FILTER) << Utf16ToUtf8(item.Message);
    EXPECT_NE(error.ErrorMsg().find(item.Message), std::u16string::npos) << Utf16ToUtf8(error.ErrorMsg());
    // Position 0 means that the message starts with this text; what follows it in the message is
    // left open.
    EXPECT_EQ(error.ErrorMsg().find(item.Quoted), 0u) << Utf16ToUtf8(error.ErrorMsg());
    // Wrapped once, never twice.
    EXPECT_EQ(error.ErrorMsg().find(u"A filter error occurred (", 1), std::u16string::npos);
    EXPECT_EQ(FTable->LoggedFailures, std::vector<std::string>{item.Logged}) << Utf16ToUtf8(item.Message);
  }
  // The failed operations must leave the existing filter usable: A > 0 still finds the single row.
  cursor.ActivateFilter(upper);
  EXPECT_EQ(cursor.RowCount(), 1);
  // A session that cannot evaluate conditions makes no filter from text.
  FTable->Evaluator = nullptr;
  EXPECT_EQ(ErrorOf([&] { cursor.CreateFilter(u"A = 1", false, true, false); }).ErrorCode(),
            CVN_ERROR_FILTER);
}

}  // namespace
}  // namespace cvn::test
