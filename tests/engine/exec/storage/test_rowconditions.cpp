/*
 * Checks that a row condition gives the same answers on stored table rows as the plain expression
 * evaluator gives on values held in memory. The fixture writes one list of guests into a table and
 * deletes two of them; the tests compile a condition, let a filter navigator scan the rows into a
 * bitmap, and compare the set bits with the row numbers expected. The evaluator under test leaves
 * its results on the compiled tree between calls, so the tests also run trees more than once, swap
 * the row, bind parameters from a session and let errors through.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "tests/engine/exec/support/support_evalexpr.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_rows.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// The table's columns in row order ("__RowID" first), as the compiler binds them.
std::vector<TCVNEvalColumn> GuestColumns() {
  // The order after "__RowID" must match the AddColumn calls in SetUp. Both loops that store a
  // guest write field i to column i + 1, so a column out of place would send a text to a value of
  // another type.
  return {{u"__RowID", CVN_TYPE_INTEGER}, {u"Name", CVN_TYPE_CHAR, 0, 12}, {u"Nights", CVN_TYPE_INTEGER},
          {u"Rate", CVN_TYPE_FLOAT},      {u"Arrival", CVN_TYPE_DATE},     {u"Vip", CVN_TYPE_BOOLEAN}};
}

// Name, Nights, Rate, Arrival, Vip as texts (nullptr: NULL).
using TGuest = std::array<const char16_t*, 5>;

const std::vector<TGuest>& Guests() {
  // A guest's row number is its index here plus one, and the tests name rows by that number. Keep
  // the order when adding guests, and keep the odd ones: NULLs in each of the five columns, the
  // lower-case "g3" and the trailing blank of "G7 ".
  static const std::vector<TGuest> guests = {
      {u"G1", u"1", u"80.5", u"2024-04-30", u"TRUE"},     {u"G2", u"3", u"120", u"2024-05-01", u"FALSE"},
      {u"g3", nullptr, u"99.9", u"2024-05-02", nullptr},  {u"Guest 4", u"5", nullptr, nullptr, u"TRUE"},
      {u"G5", u"2", u"150", u"2023-12-31", u"FALSE"},     {nullptr, u"7", u"100.5", u"2024-06-01", u"TRUE"},
      {u"G7 ", u"0", u"60", u"2024-05-01", u"FALSE"},     {u"G8", u"4", u"75.25", u"2024-01-15", nullptr},
      {u"Guest 9", u"6", u"200", u"2024-07-04", u"TRUE"}, {u"G10", u"3", u"100.5", u"2024-05-01", u"FALSE"},
  };
  return guests;
}

// Table rows and the evaluator's plain values are both filled through here, so a text goes through
// the same SetAsString call on both sides and a difference in answers comes from the evaluation.
void Store(TCVNValue& value, const char16_t* text) {
  if (text != nullptr)
    value.SetAsString(text);
  else
    value.SetNull(true);
}

// The guests in a table of the storage tests' stand-in table manager, rows 4
// and 9 deleted.
class RowConditionTest : public ::testing::Test {
 protected:
  // The columns are added before OpenTable and in the order GuestColumns repeats.
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 12);
    FTable->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"Rate", CVN_TYPE_FLOAT);
    FTable->Definition.AddColumn(u"Arrival", CVN_TYPE_DATE);
    FTable->Definition.AddColumn(u"Vip", CVN_TYPE_BOOLEAN);
    FTable->OpenTable();
    for (const TGuest& guest : Guests()) {
      // Value 0 is "__RowID", so the five texts go to values 1 to 5.
      FTable->AddRow([&](TCVNRowValues& values) {
        for (int32_t i = 0; i < 5; ++i) Store(values.Value(i + 1), guest[static_cast<size_t>(i)]);
      });
    }
    // Both deleted guests would pass conditions such as Nights > 3 (they have 5 and 6), so a scan
    // that took deleted rows would show up.
    for (int32_t number : {4, 9}) FTable->DeleteRow(number);
    FTable->WriteRows();
  }

  // What the evaluator answers for text over plain values holding guest.
  static std::string PlainAnswer(std::u16string_view text, const TGuest& guest) {
    // The text is compiled again for each guest, so no value left on a tree by an earlier row, or
    // by the scan under test, can reach the expected answer.
    TCVNEvalTestRow row(GuestColumns());
    for (int32_t i = 0; i < 5; ++i) Store(row.Column(i + 1), guest[static_cast<size_t>(i)]);
    TCVNEvalTestExpr expr(GuestColumns());
    expr.SetExpression(std::u16string(text));
    expr.Compile();
    TCVNExprEvaluator evaluator(csUnicode, &row);
    evaluator.Initialize(expr.Tokens());
    evaluator.Evaluate(expr.Tokens());
    return ValueText(*expr.Tokens()->Value());
  }

  static std::vector<int32_t> Bits(const TCVNSparseBitmap& bitmap) {
    std::vector<int32_t> bits;
    // NextBitSet moves n on to the next set bit and returns false when there is none; starting
    // from 0 lists the rows from 1 up.
    for (int32_t n = 0; bitmap.NextBitSet(n);) bits.push_back(n);
    return bits;
  }

  // Members are destroyed in reverse order, so the table goes before the file manager and the
  // folder it was built with.
  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
};

// A filter's row scan over the table keeps exactly the live rows for which
// the evaluator over plain values answers TRUE.
TEST_F(RowConditionTest, ARowScanAgreesWithTheEvaluatorOverPlainValues) {
  // The limits are set close to the data. With Rate < 100.5, row 10 at exactly 100.5 falls out and
  // row 8 stays; with COALESCE(Nights, 0) * Rate > 300, row 5 gives 2 * 150 = 300 and falls out
  // while row 8 gives 4 * 75.25 = 301 and stays.
  const char16_t* const conditions[] = {
      u"Nights > 3",
      u"Nights = 3",
      u"Name LIKE 'G%'",
      u"Name = 'G7'",
      u"UPPER(Name) = 'G3' OR Nights IS NULL",
      u"Nights BETWEEN 2 AND 5 AND Rate < 100.5",
      u"Name IN ('G1', 'G5', 'Guest 9') AND NOT Vip",
      u"Nights IN (0, 3, 7)",
      u"CASE WHEN Nights < 3 THEN Rate ELSE Rate * 2 END > 150",
      u"Arrival >= DATE '2024-05-01' AND Arrival < DATE '2024-06-01'",
      u"COALESCE(Nights, 0) * Rate > 300",
      u"Vip",
      u"Name + '!' LIKE '%0!'",
  };
  TCVNFilterRowsetNavigator navigator(FTable->Rows(), csUnicode, *FTable);
  for (const char16_t* text : conditions) {
    TCVNEvalTestExpr expr(GuestColumns());
    expr.SetExpression(text);
    expr.Compile();
    TCVNRowConditionEvaluator evaluator(csUnicode);
    TCVNSparseBitmap bitmap;
    bitmap.SetBitCount(static_cast<int32_t>(Guests().size()));
    // Twice: the tree keeps its values from one scan to the next.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(navigator.BuildUnoptimizedBitmap(bitmap, toOR, *expr.Tokens(), evaluator, false));
      std::vector<int32_t> expected;
      for (size_t i = 0; i < Guests().size(); ++i) {
        const int32_t number = static_cast<int32_t>(i) + 1;
        const std::string answer = PlainAnswer(text, Guests()[i]);
        // An answer of FALSE and one of NULL both leave the row out, as a filter keeps a row just
        // for TRUE.
        if (number != 4 && number != 9 && answer == "TRUE") expected.push_back(number);
      }
      EXPECT_EQ(Bits(bitmap), expected) << Utf16ToUtf8(text);
      EXPECT_FALSE(expected.empty()) << Utf16ToUtf8(text) << ": a case that keeps no row proves little";
    }
    // The scans leave a value on the root token; Reset must take it off again.
    evaluator.Reset(*expr.Tokens());
    EXPECT_EQ(expr.Tokens()->Value(), nullptr);
  }
}

// The current row may be another object on every call (a scan's values, a
// cursor's new row): the columns are read from the row given.
TEST_F(RowConditionTest, EachCallReadsTheRowItIsGiven) {
  TCVNEvalTestExpr expr(GuestColumns());
  expr.SetExpression(u"Nights * 2 > 5 AND Name LIKE 'G%'");
  expr.Compile();
  TCVNRowConditionEvaluator evaluator(csUnicode);
  TTestBlobStore blobs;
  TTestRow first(FTable->Definition, blobs);
  TTestRow second(FTable->Definition, blobs);
  first.Clear();
  second.Clear();
  first(u"Name").SetAsString(u"G1");
  first(u"Nights").SetAsInteger(3);
  second(u"Name").SetAsString(u"G2");
  second(u"Nights").SetAsInteger(2);
  // 3 * 2 = 6 is over 5, while the second row's 2 * 2 = 4 is not.
  EXPECT_TRUE(evaluator.EvaluateCondition(*expr.Tokens(), first));
  EXPECT_FALSE(evaluator.EvaluateCondition(*expr.Tokens(), second));
  second(u"Nights").SetNull(true);
  EXPECT_FALSE(evaluator.EvaluateCondition(*expr.Tokens(), second)) << "NULL is not TRUE";
  // NULL * 2 > 5 is NULL, and NULL AND TRUE stays NULL. The caller gets false, but the root still
  // holds the NULL, and the next call on the first row must not be affected by it.
  EXPECT_TRUE(expr.Tokens()->Value()->Null());
  EXPECT_TRUE(evaluator.EvaluateCondition(*expr.Tokens(), first));
  EXPECT_EQ(evaluator.Context().Row(), nullptr) << "no row stays current after a call";
}

// Parameters are the session's: its context binds them, the row gives the columns.
TEST_F(RowConditionTest, ParametersComeFromTheSession) {
  TCVNEvalTestExpr expr(GuestColumns());
  expr.SetExpression(u"Nights > ? AND Name <> ?");
  expr.Compile();
  TCVNEvalTestRow session(GuestColumns());
  // The session needs the compiled expression's parameters before values can be set by position, 0
  // for the first "?" and 1 for the second.
  session.BindParameters(expr);
  session.Parameter(0).SetAsInteger(3);
  session.Parameter(1).SetAsString(u"G1");
  TCVNRowConditionEvaluator evaluator(csUnicode, &session);
  TCVNFilterRowsetNavigator navigator(FTable->Rows(), csUnicode, *FTable);
  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(static_cast<int32_t>(Guests().size()));
  ASSERT_TRUE(navigator.BuildUnoptimizedBitmap(bitmap, toOR, *expr.Tokens(), evaluator, false));
  // Of the live rows, 6 and 8 have more than 3 nights. Row 6 has no name, so Name <> 'G1' is NULL
  // there and just row 8 is left.
  EXPECT_EQ(Bits(bitmap), (std::vector<int32_t>{8}));

  // Without the session a parameter cannot be bound: the caller's mistake.
  TCVNRowConditionEvaluator alone(csUnicode);
  TCVNEvalTestExpr other(GuestColumns());
  other.SetExpression(u"Nights > ?");
  other.Compile();
  EXPECT_THROW(navigator.BuildUnoptimizedBitmap(bitmap, toOR, *other.Tokens(), alone, false),
               std::invalid_argument);
}

// Evaluation errors travel on to the filter; a column the row lacks is the
// metadata error.
TEST_F(RowConditionTest, ErrorsTravelOn) {
  TCVNFilterRowsetNavigator navigator(FTable->Rows(), csUnicode, *FTable);
  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(static_cast<int32_t>(Guests().size()));
  // Compiling happens outside the try block, so a code returned here comes from the scan; an
  // engine error raised while compiling would escape and fail the test. Zero means nothing was
  // thrown.
  const auto codeOf = [&](std::u16string_view text, std::vector<TCVNEvalColumn> columns) {
    TCVNEvalTestExpr expr(std::move(columns));
    expr.SetExpression(std::u16string(text));
    expr.Compile();
    TCVNRowConditionEvaluator evaluator(csUnicode);
    try {
      navigator.BuildUnoptimizedBitmap(bitmap, toOR, *expr.Tokens(), evaluator, false);
    } catch (const ECVNException& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  // Row 1 has one night, and 1 + 2147483647 is one more than a 32-bit INTEGER can hold.
  EXPECT_EQ(codeOf(u"Nights + 2147483647 > 0", GuestColumns()), 1011);
  EXPECT_EQ(codeOf(u"CAST(Name AS INTEGER) = 1", GuestColumns()), 1011);
  // The condition compiles because this list has the extra column; the table has none, so the
  // failure comes when the scan looks for it.
  std::vector<TCVNEvalColumn> wider = GuestColumns();
  wider.push_back({u"Extra", CVN_TYPE_INTEGER});
  EXPECT_EQ(codeOf(u"Extra = 1", wider), CVN_ERROR_METADATA);
}

}  // namespace
}  // namespace cvn::test
