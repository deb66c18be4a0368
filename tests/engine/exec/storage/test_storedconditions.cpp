// Conditions a row scan answers from the rows' stored bytes (a column
// compared with constants) against the evaluator row by row: random
// comparisons and [NOT] BETWEEN over columns of every type that path reads,
// with NULLs on both sides, mixed whole-number widths, and AND, OR and NOT
// around them, must select exactly the rows the evaluator selects; so must
// the same conditions with parameters in place of the constants, bound to
// values of random types and bound again between runs.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/cursors/cvnfilterexpr.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/exec/storage/support_filterscan.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// The session's evaluator, counting the rows it is asked about; it lets the
// scan answer what it can from the rows' bytes.
class TStoredCountingEvaluator : public TCVNConditionEvaluator {
 public:
  explicit TStoredCountingEvaluator(TCVNRowConditionEvaluator& inner) : FInner(inner) {}
  int32_t Rows = 0;
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    ++Rows;
    return FInner.EvaluateCondition(condition, rowValues);
  }
  bool AnswersStoredConditions() const noexcept override { return true; }
  void EvaluateOperands(TCVNExprToken& condition) override { FInner.EvaluateOperands(condition); }
  const TCVNValue* ComparedValue(const TCVNExprToken& operand) override {
    return FInner.ComparedValue(operand);
  }
  void ReleaseCondition(TCVNExprToken& condition) override { FInner.ReleaseCondition(condition); }

 private:
  TCVNRowConditionEvaluator& FInner;
};

// 2024-01-01 as an engine day number.
constexpr int32_t kFirstDay = 693594 + 45292;

// Random conditions over S (SmallInt), I (Integer), G (BigInt), F (Float),
// M (Decimal), D (Date), L (Boolean) and E (text, never read from bytes).
class TConditionMaker {
 public:
  explicit TConditionMaker(uint32_t seed) : FRandom(seed) {}
  int32_t Pick(int32_t count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(count)); }

  std::u16string Condition(int32_t depth) {
    const int32_t pick = Pick(depth > 0 ? 10 : 7);
    if (pick == 7) return u"NOT (" + Condition(depth - 1) + u")";
    if (pick >= 8)
      return u"(" + Condition(depth - 1) + (pick == 8 ? u" AND " : u" OR ") + Condition(depth - 1) + u")";
    if (pick == 6 && Pick(3) == 0) return u"E = 'a'";
    const int32_t column = Pick(7);
    const std::u16string name(1, u"SIGFMDL"[column]);
    if (Pick(4) == 0 && column != 6) {
      const std::u16string between = Pick(2) == 0 ? u" BETWEEN " : u" NOT BETWEEN ";
      return name + between + Constant(column) + u" AND " + Constant(column);
    }
    static const char16_t* const ops[] = {u" = ", u" <> ", u" < ", u" <= ", u" > ", u" >= "};
    // A Boolean is only compared for (in)equality.
    const std::u16string op = ops[Pick(column == 6 ? 2 : 6)];
    return Pick(5) == 0 ? Constant(column) + op + name : name + op + Constant(column);
  }

 private:
  static std::u16string Null(int32_t column) {
    static const char16_t* const types[] = {u"SMALLINT",      u"INTEGER", u"BIGINT", u"FLOAT",
                                            u"DECIMAL(10,2)", u"DATE",    u"BOOLEAN"};
    return u"CAST(NULL AS " + std::u16string(types[column]) + u")";
  }
  std::u16string Small() { return Utf8ToUtf16(std::to_string(Pick(9) - 3)); }
  std::u16string Constant(int32_t column) {
    if (Pick(10) == 0) return Null(column);
    switch (column) {
      case 0:
      case 1:
      case 2:
        // Now and then a constant of another kind: read row by row.
        if (Pick(8) == 0) return Small() + u".5";
        if (Pick(8) == 0) return u"3000000000";
        return Small();
      case 3:
        return Pick(2) == 0 ? Small() + u".5" : Small() + u".0";
      case 4:
        return Pick(2) == 0 ? Small() + u".25" : Small();
      case 5:
        return u"DATE '2024-01-0" + Utf8ToUtf16(std::to_string(Pick(9) + 1)) + u"'";
      default:
        return Pick(2) == 0 ? u"TRUE" : u"FALSE";
    }
  }
  std::mt19937 FRandom;
};

// A session that answers a parameter with its declaration's value.
class TParameterSession : public TCVNEvalContext {
 public:
  TCVNValue& ColumnValue(const TCVNExprToken&) override { throw std::logic_error("no columns here"); }
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override {
    return *reference.SourceToken()->Value();
  }
  TCVNRandomGenerator& Random() override { return FRandom; }

 private:
  TCVNRandomGenerator FRandom;
};

class StoredConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    FTable->Definition.AddColumn(u"S", CVN_TYPE_SMALLINT);
    FTable->Definition.AddColumn(u"I", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"G", CVN_TYPE_BIGINT);
    FTable->Definition.AddColumn(u"F", CVN_TYPE_FLOAT);
    FTable->Definition.AddColumn(u"M", CVN_TYPE_DECIMAL, 10).SetScale(2);
    FTable->Definition.AddColumn(u"D", CVN_TYPE_DATE);
    FTable->Definition.AddColumn(u"L", CVN_TYPE_BOOLEAN);
    FTable->Definition.AddColumn(u"E", CVN_TYPE_CHAR, 4);
    FTable->Definition.AddColumn(u"K", CVN_TYPE_INTEGER);
    FTable->Definition.AddIndex(u"Key", 1, {u"K"});
    FTable->Evaluator = &FCounting;
    FTable->OpenTable();
  }

  void Fill(TConditionMaker& maker, int32_t rows) {
    for (int32_t i = 0; i < rows; ++i)
      FTable->AddRow([&](TCVNRowValues& values) {
        const auto present = [&] { return maker.Pick(7) != 0; };
        if (present()) values.Value(1).SetAsSmallInt(static_cast<int16_t>(maker.Pick(9) - 4));
        if (present()) values.Value(2).SetAsInteger(maker.Pick(9) - 4);
        if (present()) values.Value(3).SetAsLargeInt(maker.Pick(9) - 4);
        if (present()) values.Value(4).SetAsDouble((maker.Pick(18) - 8) / 2.0);
        if (present()) values.Value(5).SetAsCurrency((maker.Pick(36) - 16) * 2500);
        if (present()) values.Value(6).SetAsDate(kFirstDay + maker.Pick(10));
        if (present()) values.Value(7).SetAsBoolean(maker.Pick(2) == 0);
        if (present()) values.Value(8).SetAsString(maker.Pick(2) == 0 ? u"a" : u"b");
        // The key's order is not the rows' order.
        values.Value(9).SetAsInteger((i * 7919) % 100003);
      });
  }

  // The live rows where the text, compiled alike, is TRUE by the evaluator.
  std::set<int32_t> PlainScan(TCVNLocalCursor& cursor, const std::u16string& text) {
    return PlainScanRows(*FTable, cursor, text, true);
  }

  static std::set<int32_t> Shown(TCVNLocalCursor& cursor) { return ShownRows(cursor); }

  // The rows the filter of text shows, and how many rows the evaluator was asked about.
  std::set<int32_t> Filtered(TCVNLocalCursor& cursor, const std::u16string& text, int32_t& asked) {
    const int32_t handle = cursor.CreateFilter(text, false, true, false);
    FCounting.Rows = 0;
    cursor.ActivateFilter(handle);
    asked = FCounting.Rows;
    std::set<int32_t> shown = Shown(cursor);
    cursor.DropFilter(handle);
    return shown;
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
  TParameterSession FSession;
  TCVNRowConditionEvaluator FEvaluator{csUnicode, &FSession};
  TStoredCountingEvaluator FCounting{FEvaluator};
};

TEST_F(StoredConditionsTest, TheStoredBytesSelectTheRowsOfTheEvaluator) {
  TConditionMaker maker(20261214);
  Fill(maker, 300);
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  // Some rows deleted: never shown.
  auto row = cursor.CreateRow(false);
  for (int32_t number = 4; number <= 300; number += 11) {
    cursor.SetRowNumber(number);
    cursor.GetCurrentRow(*row, false);
    cursor.GetCurrentRow(*row, true);
    cursor.Delete(*row);
  }
  int32_t fromBytes = 0;
  for (int32_t round = 0; round < 500; ++round) {
    const std::u16string text = maker.Condition(round % 3);
    int32_t asked = 0;
    EXPECT_EQ(Filtered(cursor, text, asked), PlainScan(cursor, text))
        << "round " << round << ": " << Utf16ToUtf8(text);
    if (asked == 0) ++fromBytes;
  }
  // Most conditions were answered without the evaluator.
  EXPECT_GT(fromBytes, 150);
}

// The shapes that path takes read no row through the evaluator; any other
// part makes the whole condition go row by row.
TEST_F(StoredConditionsTest, OnlyColumnsComparedWithConstantsSkipTheEvaluator) {
  TConditionMaker maker(7);
  Fill(maker, 40);
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  const struct {
    const char16_t* Text;
    bool FromBytes;
  } cases[] = {
      {u"I < 2", true},
      {u"2 > I", true},
      {u"S >= 1 AND G <> 0", true},
      {u"F < 1.5", true},
      {u"M > 1", true},
      {u"M > 99999999999999999", false},
      {u"D BETWEEN DATE '2024-01-02' AND DATE '2024-01-05'", true},
      {u"L = TRUE OR I NOT BETWEEN -1 AND 1", true},
      {u"G < 3000000000 OR NOT (I < 2)", true},
      {u"F < 1", false},
      {u"M > 0.25", false},
      {u"I = CAST(NULL AS INTEGER)", false},
      {u"I < 2 AND E = 'a'", false},
      {u"I + 1 < 3", false},
      {u"I < 1 + 1", false},
      {u"I < 1.5", false},
  };
  for (const auto& item : cases) {
    int32_t asked = 0;
    EXPECT_EQ(Filtered(cursor, item.Text, asked), PlainScan(cursor, item.Text)) << Utf16ToUtf8(item.Text);
    EXPECT_EQ(asked == 0, item.FromBytes) << Utf16ToUtf8(item.Text) << " asked " << asked;
  }
}

// A filtered walk of an index over several pages, both ways, shows the
// filter's rows in key order: the keys of the rows it hides are passed over.
TEST_F(StoredConditionsTest, AFilteredIndexWalkShowsTheRowsInKeyOrderBothWays) {
  TConditionMaker maker(11);
  Fill(maker, 3000);
  TCVNIndexedLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  cursor.SetActiveIndex(0);
  for (const char16_t* text : {u"I < 0", u"I = 4 AND G = 4 AND S = 4", u"I > 9"}) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    std::map<int32_t, int32_t> byKey;  // key -> row
    for (int32_t number : PlainScan(cursor, text)) byKey[(number - 1) * 7919 % 100003] = number;
    std::vector<int32_t> expected;
    for (const auto& [key, number] : byKey) expected.push_back(number);
    const int32_t handle = cursor.CreateFilter(text, false, true, false);
    cursor.ActivateFilter(handle);
    std::vector<int32_t> forward;
    cursor.First();
    while (cursor.RowNumber() != 0 && !cursor.EoF()) {
      forward.push_back(cursor.RowNumber());
      cursor.Next();
    }
    std::vector<int32_t> backward;
    cursor.Last();
    while (cursor.RowNumber() != 0 && !cursor.BoF()) {
      backward.insert(backward.begin(), cursor.RowNumber());
      cursor.Prior();
    }
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    cursor.DropFilter(handle);
  }
}

// Every constant of a number, date or Boolean of a compiled condition
// becomes a parameter ("?").
TCVNExprTokenPtr Parameter(TCVNExprTokenPtr node, std::vector<std::unique_ptr<TCVNExprToken>>& declarations);

void MakeParameters(TCVNExprToken& node, std::vector<std::unique_ptr<TCVNExprToken>>& declarations) {
  if (node.LeftToken() != nullptr) node.SetLeftToken(Parameter(node.ReleaseLeftToken(), declarations));
  if (node.RightToken() != nullptr) node.SetRightToken(Parameter(node.ReleaseRightToken(), declarations));
  for (int32_t i = 0; i < node.NumArguments(); ++i)
    if (TCVNExprToken* argument = node.Argument(i); argument != nullptr && argument->TokenType() == ttCONST)
      node.SetArgument(i, Parameter(node.ReleaseArgument(i), declarations));
    else if (argument != nullptr)
      MakeParameters(*argument, declarations);
}

TCVNExprTokenPtr Parameter(TCVNExprTokenPtr node, std::vector<std::unique_ptr<TCVNExprToken>>& declarations) {
  if (node->TokenType() != ttCONST) {
    MakeParameters(*node, declarations);
    return node;
  }
  // Texts and NULLs of no type stay constants.
  if (node->DataType() == CVN_TYPE_NONE || node->DataType() == CVN_TYPE_CHAR) return node;
  auto declaration = std::make_unique<TCVNExprToken>(ttDYNPARAM, toINPUT);
  declaration->SetDataType(node->DataType());
  declaration->SetValue(std::make_unique<TCVNContainedValue>(csUnicode));
  auto reference = std::make_unique<TCVNExprToken>(ttDYNPARAMREF, toNONE);
  reference->SetDataType(node->DataType());
  reference->SetSourceToken(declaration.get());
  declarations.push_back(std::move(declaration));
  return reference;
}

// Binds a value of the parameter's type (a number, a date or a Boolean), now
// and then of another type or NULL.
void Bind(TConditionMaker& maker, TCVNExprToken& declaration) {
  TCVNValue& value = *declaration.Value();
  const int32_t small = maker.Pick(9) - 4;
  int32_t type = declaration.DataType();
  // Numbers of one kind compare with numbers of any other.
  const bool number = type == CVN_TYPE_SMALLINT || type == CVN_TYPE_INTEGER || type == CVN_TYPE_BIGINT ||
                      type == CVN_TYPE_FLOAT || type == CVN_TYPE_DECIMAL;
  if (number && maker.Pick(3) == 0) {
    static const int32_t types[] = {CVN_TYPE_SMALLINT, CVN_TYPE_INTEGER, CVN_TYPE_BIGINT, CVN_TYPE_FLOAT,
                                    CVN_TYPE_DECIMAL};
    type = types[maker.Pick(5)];
  }
  value.SetDataType(type);
  if (type == CVN_TYPE_DECIMAL) value.SetScale(2);
  switch (type) {
    case CVN_TYPE_SMALLINT:
      value.SetAsSmallInt(static_cast<int16_t>(small));
      break;
    case CVN_TYPE_INTEGER:
      value.SetAsInteger(small);
      break;
    case CVN_TYPE_BIGINT:
      value.SetAsLargeInt(maker.Pick(8) == 0 ? int64_t{3000000000} : small);
      break;
    case CVN_TYPE_FLOAT:
      value.SetAsDouble(small + (maker.Pick(2) == 0 ? 0.5 : 0.0));
      break;
    case CVN_TYPE_DECIMAL:
      value.SetAsCurrency(small * 10000 + (maker.Pick(2) == 0 ? 2500 : 0));
      break;
    case CVN_TYPE_DATE:
      value.SetAsDate(kFirstDay + maker.Pick(10));
      break;
    default:
      value.SetAsBoolean(maker.Pick(2) == 0);
      break;
  }
  if (maker.Pick(10) == 0) value.SetNull(true);
}

// Conditions with parameters: the value bound when the filter is built is
// the one compared, on the rows' bytes where its type allows, after every
// new binding of the same compiled condition.
TEST_F(StoredConditionsTest, ParametersAreReadAsBoundOnEveryRun) {
  TConditionMaker maker(41);
  Fill(maker, 300);
  TCVNLocalCursor cursor(*FTable, u"T", false, false);
  cursor.MapDefaultTableColumns();
  int32_t fromBytes = 0;
  int32_t runs = 0;
  for (int32_t round = 0; round < 150; ++round) {
    const std::u16string text = maker.Condition(round % 3);
    SCOPED_TRACE(Utf16ToUtf8(text));
    const int32_t handle = cursor.CreateFilter(text, false, true, false);
    auto& filter = static_cast<TCVNQueryFilter&>(cursor.FilterLayer(0).UserFilters.Validate(handle));
    std::vector<std::unique_ptr<TCVNExprToken>> declarations;
    MakeParameters(filter.Condition(), declarations);
    for (int32_t binding = 0; binding < 3; ++binding) {
      for (auto& declaration : declarations) Bind(maker, *declaration);
      FCounting.Rows = 0;
      cursor.ActivateFilter(handle);
      if (FCounting.Rows == 0) ++fromBytes;
      ++runs;
      std::set<int32_t> expected;
      TCVNRowsetNavigator reader(FTable->Rows(), csUnicode);
      bool changes = false;
      bool more = reader.First(changes);
      while (more && reader.RowNumber() != 0) {
        if (reader.Row().Status() == TCVNRowsetRow::StatusLive &&
            FEvaluator.EvaluateCondition(filter.Condition(), reader.RowValues()))
          expected.insert(reader.RowNumber());
        more = reader.Next(changes);
      }
      EXPECT_EQ(Shown(cursor), expected) << "binding " << binding;
      cursor.DeactivateFilter(handle);
    }
    FEvaluator.Reset(filter.Condition());
    cursor.DropFilter(handle);
  }
  // Most runs were answered without the evaluator.
  EXPECT_GT(fromBytes, runs / 4);
}

}  // namespace
}  // namespace cvn::test
