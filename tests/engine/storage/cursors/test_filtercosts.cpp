// How a query filter weighs its indexes: cost optimisation against the
// no-index threshold, and a linked column (another table's, in a join
// condition) read as a value so that an index can answer the condition.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// "A > value" or "A = value" over column 1; the operand's value is set by
// EvaluateOperands (as the outer row's column would be).
class TCompareEvaluator : public TCVNConditionEvaluator {
 public:
  int32_t OperandValue = 0;
  int32_t OperandsEvaluated = 0;
  int32_t RowsEvaluated = 0;
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    ++RowsEvaluated;
    const int32_t a = rowValues.Value(1).AsInteger();
    return condition.TokenOperator() == toGT ? a > OperandValue : a == OperandValue;
  }
  void EvaluateOperands(TCVNExprToken& condition) override {
    ++OperandsEvaluated;
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    value->SetDataType(CVN_TYPE_INTEGER);
    value->SetAsInteger(OperandValue);
    condition.RightToken()->SetValue(std::move(value));
  }
};

class FilterCostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    FTable->Definition.AddColumn(u"A", CVN_TYPE_INTEGER);
    FTable->Definition.AddIndex(u"ByA", 0, {u"A"});
    FTable->OpenTable();
    for (int32_t a = 1; a <= 20; ++a)
      FTable->AddRow([&](TCVNRowValues& values) { values.Value(1).SetAsInteger(a); });
    FCursor = std::make_unique<TCVNLocalCursor>(*FTable, u"Guests", false, false);
    FCursor->MapDefaultTableColumns();
  }
  // A <op> operand, the operand a constant or a linked column.
  TCVNExprToken& Condition(TCVNTokenOperator op, TCVNTokenType operandType, int32_t operand) {
    FCondition = std::make_unique<TCVNExprToken>(ttBINARY, op);
    auto column = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    column->SetName(u"A");
    column->SetPosition(1);
    FCondition->SetLeftToken(std::move(column));
    FCondition->SetRightToken(std::make_unique<TCVNExprToken>(operandType, toNONE));
    FEvaluator.OperandValue = operand;
    FEvaluator.EvaluateOperands(*FCondition);
    return *FCondition;
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
  std::unique_ptr<TCVNLocalCursor> FCursor;
  TCompareEvaluator FEvaluator;
  std::unique_ptr<TCVNExprToken> FCondition;
};

TEST_F(FilterCostTest, AnIndexSelectingMoreThanTheThresholdFallsBackToARowScan) {
  struct TCase {
    TCVNQueryFilterOptions Options;
    int32_t Type;
    int32_t LastType;
  };
  // A > 2 selects 18 of 20 rows.
  for (const TCase& c : {TCase{{false, 2.0}, 2, 0}, TCase{{true, 2.0}, 2, 0}, TCase{{true, 0.5}, 0, 2}}) {
    TCVNExprToken& condition = Condition(toGT, ttCONST, 2);
    TCVNQueryFilter& filter = FCursor->CreateQueryFilter(condition, FEvaluator, true, c.Options);
    EXPECT_EQ(filter.OptimizeType(), c.Type);
    EXPECT_EQ(condition.LastOptimizeType(), c.LastType);
    if (c.Options.CostOptimization) {
      EXPECT_EQ(condition.OptimizeCount(), c.Type == 0 ? 20 : 18);
    }
    EXPECT_EQ(condition.OptimizeName(), c.Type == 0 ? u"Guests" : u"Guests.ByA");
    // Either way the same rows.
    ASSERT_TRUE(FCursor->ActivateQueryFilter(filter.Handle(), false));
    EXPECT_EQ(FCursor->GetRowCount(), 18);
    FCursor->DropQueryFilter(filter.Handle());
  }
}

TEST_F(FilterCostTest, MinAndMaxOfAnIndexedColumnReadOneKeyOfItsIndex) {
  // Two NULLs sit at the low end of the index: MIN skips them.
  FTable->AddRow([&](TCVNRowValues& values) { values.Value(1).SetNull(true); });
  FTable->AddRow([&](TCVNRowValues& values) { values.Value(1).SetNull(true); });
  for (const auto& [op, expected] : {std::pair{toMAX, 20}, std::pair{toMIN, 1}}) {
    auto extreme = std::make_unique<TCVNExprToken>(ttFUNCREF, op);
    auto column = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    column->SetName(u"A");
    column->SetPosition(1);
    extreme->AddArgument(std::move(column));
    TCVNQueryFilter& filter = FCursor->CreateQueryFilter(*extreme, FEvaluator, true, {});
    EXPECT_EQ(filter.OptimizeType(), 2);
    ASSERT_TRUE(FCursor->ActivateQueryFilter(filter.Handle(), false));
    ASSERT_EQ(FCursor->GetRowCount(), 1);
    std::unique_ptr<TCVNCursorRow> row = FCursor->CreateRow(false);
    FCursor->First();
    FCursor->GetCurrentRow(*row, false);
    EXPECT_EQ(row->Values().Value(1).AsInteger(), expected);
    // No row was read to answer it.
    EXPECT_EQ(FEvaluator.RowsEvaluated, 0);
    FCursor->DropQueryFilter(filter.Handle());
  }
}

TEST_F(FilterCostTest, AnAndOfTwoIndexedTermsCountsBothTheirKeys) {
  // A > 2 AND A > 2: both sides indexed (18 keys each); a scan counts the rows.
  TCVNExprToken& left = Condition(toGT, ttCONST, 2);
  auto both = std::make_unique<TCVNExprToken>(ttBINARY, toAND);
  both->SetLeftToken(std::move(FCondition));
  TCVNExprToken& right = Condition(toGT, ttCONST, 2);
  both->SetRightToken(std::move(FCondition));
  TCVNQueryFilter& filter = FCursor->CreateQueryFilter(*both, FEvaluator, true, {true, 2.0});
  EXPECT_EQ(filter.OptimizeType(), 2);
  EXPECT_EQ(left.OptimizeCount() + right.OptimizeCount(), 36);
  EXPECT_EQ(both->OptimizeCount(), 36);
  FCursor->DropQueryFilter(filter.Handle());
  TCVNQueryFilter& scan = FCursor->CreateQueryFilter(*both, FEvaluator, true, {true, 0.5});
  EXPECT_EQ(scan.OptimizeType(), 0);
  EXPECT_EQ(both->OptimizeCount(), 20);
  FCursor->DropQueryFilter(scan.Handle());
}

TEST_F(FilterCostTest, ALinkedColumnIsAValueAnIndexCanSeek) {
  TCVNExprToken& condition = Condition(toEQ, ttLINKEDCOLUMNREF, 5);
  TCVNQueryFilter& filter = FCursor->CreateQueryFilter(condition, FEvaluator, false);
  EXPECT_EQ(filter.OptimizeType(), 2);
  ASSERT_TRUE(FCursor->ActivateQueryFilter(filter.Handle(), false));
  EXPECT_EQ(FCursor->GetRowCount(), 1);
  // Another outer row: the filter evaluated again seeks the new value.
  FEvaluator.OperandValue = 7;
  ASSERT_TRUE(FCursor->ActivateQueryFilter(filter.Handle(), false));
  EXPECT_EQ(FCursor->GetRowCount(), 1);
  auto row = FCursor->CreateRow(false);
  FCursor->First();
  FCursor->GetCurrentRow(*row, false);
  EXPECT_EQ(row->Values().Value(1).AsInteger(), 7);
}

}  // namespace
}  // namespace cvn::test
