// The optimised path of query filters against a plain scan: random
// conditions over random data with ascending and descending indexes must
// select exactly the rows the evaluator selects row by row.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// The result of a condition before it is reduced to "row selected or not". Null stands for SQL's
// unknown and has to be kept up to the root, since NOT turns False into True but leaves Null as it
// is.
enum class TTruth { False, True, Null };

TTruth Not(TTruth v) { return v == TTruth::Null ? v : (v == TTruth::True ? TTruth::False : TTruth::True); }
TTruth And(TTruth a, TTruth b) {
  // False is looked for first because it decides even beside an unknown: False AND Null is False,
  // while True AND Null is Null.
  if (a == TTruth::False || b == TTruth::False) return TTruth::False;
  return a == TTruth::True && b == TTruth::True ? TTruth::True : TTruth::Null;
}
// By De Morgan, so that AND holds the only table of cases. True OR Null: the negations are False
// and Null, their AND is False, and its negation is True.
TTruth Or(TTruth a, TTruth b) { return Not(And(Not(a), Not(b))); }

// A small evaluator of the condition trees of this test: integer columns A,
// B, C, D (by name), integer constants, comparisons, [NOT] BETWEEN, [NOT] IN,
// IS [NOT] NULL, AND, OR and NOT, with SQL's three-valued logic (D: 4th).
class TTreeEvaluator : public TCVNConditionEvaluator {
 public:
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    // A row whose condition is Null is left out just like one where it is False, as a WHERE clause
    // does.
    return Truth(condition, rowValues) == TTruth::True;
  }

 private:
  static std::optional<int32_t> Operand(const TCVNExprToken& node, TCVNRowValues& row) {
    const TCVNValue* value = nullptr;
    // A name other than A, B or C reads column 4, so a test table has to keep its columns in this
    // order. A node that is no column gives its own constant.
    if (node.TokenType() == ttCOLUMNREF)
      value = &row.Value(node.Name() == u"A" ? 1 : (node.Name() == u"B" ? 2 : (node.Name() == u"C" ? 3 : 4)));
    else
      value = node.Value();
    // A missing value object and a NULL both come back empty, which Compare turns into Null.
    if (value == nullptr || value->Null()) return std::nullopt;
    return value->AsInteger();
  }
  static TTruth Compare(TCVNTokenOperator op, std::optional<int32_t> a, std::optional<int32_t> b) {
    // Even NULL = NULL is unknown, so one empty side settles the result whatever the operator is.
    if (!a || !b) return TTruth::Null;
    bool r = false;
    switch (op) {
      case toEQ:
        r = *a == *b;
        break;
      case toNE:
        r = *a != *b;
        break;
      case toLT:
        r = *a < *b;
        break;
      case toLE:
        r = *a <= *b;
        break;
      case toGT:
        r = *a > *b;
        break;
      default:
        r = *a >= *b;
        break;
    }
    return r ? TTruth::True : TTruth::False;
  }
  TTruth Truth(const TCVNExprToken& node, TCVNRowValues& row) {
    // NOT is the one unary operator that TConditionMaker builds, so the operator isn't looked at.
    if (node.TokenType() == ttUNARY) return Not(Truth(*node.LeftToken(), row));
    if (node.TokenType() == ttBINARY) {
      if (node.TokenOperator() == toAND)
        return And(Truth(*node.LeftToken(), row), Truth(*node.RightToken(), row));
      if (node.TokenOperator() == toOR)
        return Or(Truth(*node.LeftToken(), row), Truth(*node.RightToken(), row));
      return Compare(node.TokenOperator(), Operand(*node.LeftToken(), row), Operand(*node.RightToken(), row));
    }
    // What is left are the predicates with a list of arguments: the tested column is argument 0,
    // the constants follow from 1.
    const std::optional<int32_t> x = Operand(*node.Argument(0), row);
    switch (node.TokenOperator()) {
      // The two NULL tests never give Null themselves. They don't read the constant that
      // TConditionMaker adds as argument 1.
      case toISNULL:
        return x ? TTruth::False : TTruth::True;
      case toISNOTNULL:
        return x ? TTruth::True : TTruth::False;
      case toBETWEEN:
      case toNOTBETWEEN: {
        // Taken as two comparisons, so that one bound can decide alone: 5 BETWEEN 10 AND NULL is
        // False AND Null, which is False, and NOT BETWEEN selects the row. Bounds in the wrong
        // order select nothing.
        const TTruth in = And(Compare(toGE, x, Operand(*node.Argument(1), row)),
                              Compare(toLE, x, Operand(*node.Argument(2), row)));
        return node.TokenOperator() == toBETWEEN ? in : Not(in);
      }
      default: {
        // IN is an OR over the items, starting from False. 3 IN (1, NULL) goes from False to Null,
        // so neither IN nor NOT IN selects the row; 3 IN (3, NULL) is True.
        TTruth in = TTruth::False;
        for (int32_t i = 1; i < node.NumArguments(); ++i)
          in = Or(in, Compare(toEQ, x, Operand(*node.Argument(i), row)));
        return node.TokenOperator() == toIN ? in : Not(in);
      }
    }
  }
};

// Makes random condition trees for TTreeEvaluator. Everything is drawn from one generator with a
// given seed, so a failing round comes back on each run; adding, dropping or reordering a draw
// changes all the conditions after it.
class TConditionMaker {
 public:
  explicit TConditionMaker(uint32_t seed) : FRandom(seed) {}
  TCVNExprTokenPtr Make(int32_t depth) {
    // 0 to 2 is a comparison, 3 to 6 a predicate, 7 AND, 8 OR and 9 NOT. At depth 0 only the first
    // seven can come up, and each level down lowers the depth, so the recursion ends.
    const int32_t pick = Pick(depth > 0 ? 10 : 7);
    if (pick >= 7) {
      if (pick == 9) {
        auto node = std::make_unique<TCVNExprToken>(ttUNARY, toNOT);
        node->SetLeftToken(Make(depth - 1));
        return node;
      }
      auto node = std::make_unique<TCVNExprToken>(ttBINARY, pick == 7 ? toAND : toOR);
      node->SetLeftToken(Make(depth - 1));
      node->SetRightToken(Make(depth - 1));
      return node;
    }
    if (pick <= 2) {
      static const TCVNTokenOperator ops[] = {toEQ, toNE, toLT, toLE, toGT, toGE};
      auto node = std::make_unique<TCVNExprToken>(ttBINARY, ops[Pick(6)]);
      node->SetLeftToken(Column());
      node->SetRightToken(Constant());
      return node;
    }
    static const TCVNTokenOperator predicates[] = {toBETWEEN, toNOTBETWEEN, toIN,
                                                   toNOTIN,   toISNULL,     toISNOTNULL};
    const TCVNTokenOperator op = predicates[Pick(6)];
    auto node = std::make_unique<TCVNExprToken>(ttEXTBINARY, op);
    node->AddArgument(Column());
    // BETWEEN takes its two bounds and IN one to four items.
    const int32_t items =
        op == toBETWEEN || op == toNOTBETWEEN ? 2 : (op == toIN || op == toNOTIN ? 1 + Pick(4) : 1);
    for (int32_t i = 0; i < items; ++i) node->AddArgument(Constant());
    return node;
  }
  // Gives 0 to count - 1; count must be above 0. The plain remainder is used on the generator's
  // output, which the C++ standard fixes for a seed, whereas the results of its distributions may
  // differ between libraries.
  int32_t Pick(int32_t count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(count)); }

 private:
  TCVNExprTokenPtr Column() {
    auto node = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    static const char16_t* names[] = {u"A", u"B", u"C", u"D"};
    node->SetName(names[Pick(4)]);
    return node;
  }
  TCVNExprTokenPtr Constant() {
    auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    value->SetDataType(CVN_TYPE_INTEGER);
    // One constant in eight is NULL. The others run from -1 to 20 while A, B and C hold 0 to 19,
    // so some lie just outside the stored values at either end.
    if (Pick(8) == 0)
      value->SetNull(true);
    else
      value->SetAsInteger(Pick(22) - 1);
    node->SetValue(std::move(value));
    return node;
  }
  std::mt19937 FRandom;
};

// The rows for which the evaluator finds condition true, by a plain scan of
// the table's rows.
template <typename TEvaluator>
std::set<int32_t> RowsOfAPlainScan(TCursorTable& table, TEvaluator& evaluator, TCVNExprToken& condition) {
  std::set<int32_t> rows;
  // A row's status isn't looked at here, so this fits tables from which nothing was deleted. The
  // test that deletes rows does its own scan and checks the status.
  TCVNRowsetNavigator reader(table.Rows(), csUnicode);
  bool changes = false;
  for (bool more = reader.First(changes); more && reader.RowNumber() != 0; more = reader.Next(changes))
    if (evaluator.EvaluateCondition(condition, reader.RowValues())) rows.insert(reader.RowNumber());
  return rows;
}

// The rows the cursor shows from its first on, each once.
std::set<int32_t> RowsOfTheCursor(TCVNLocalCursor& cursor) {
  std::set<int32_t> rows;
  // Row number 0 means the cursor has no row. A number met before ends the walk too, so a cursor
  // that comes back to a row can't keep the loop going for ever.
  cursor.First();
  while (cursor.RowNumber() != 0 && rows.insert(cursor.RowNumber()).second) cursor.Next();
  return rows;
}

TEST(FilterDifferential, TheOptimisedPathSelectsTheRowsOfAPlainScan) {
  TTempFolder folder;
  TSharedOSFileManager files;
  files.Initialize();
  TCursorTable table(files, folder.Path());
  table.Definition.AddColumn(u"A", CVN_TYPE_INTEGER);
  table.Definition.AddColumn(u"B", CVN_TYPE_INTEGER);
  table.Definition.AddColumn(u"C", CVN_TYPE_INTEGER);
  // A has an ascending index and B a descending one, while C has none, so a condition on C can't
  // be answered from an index of its own.
  table.Definition.AddIndex(u"UpA", 0, {u"A"});
  table.Definition.AddColumn(u"D", CVN_TYPE_INTEGER);
  table.Definition.AddIndex(u"DownB", 0, {u"-B"});
  // A unique key: D is the row's order of insertion.
  table.Definition.AddIndex(u"Key", 1, {u"D"});
  table.OpenTable();
  TConditionMaker maker(20261213);
  for (int32_t i = 0; i < 400; ++i)
    table.AddRow([&](TCVNRowValues& values) {
      // About one value in seven is left out. The rest fall on just 20 numbers over 400 rows, so
      // index keys repeat many times.
      for (int32_t c = 1; c <= 3; ++c)
        if (maker.Pick(7) != 0) values.Value(c).SetAsInteger(maker.Pick(20));
      values.Value(4).SetAsInteger(i);
    });
  TCVNLocalCursor cursor(table, u"T", false, false);
  cursor.MapDefaultTableColumns();
  // Some rows deleted.
  auto row = cursor.CreateRow(false);
  // Deletes rows 5, 14, 23 and so on up to 392, 44 in all. A filter that still lets one of them
  // through differs from the expected set, which holds live rows only.
  for (int32_t number = 5; number <= 400; number += 9) {
    cursor.SetRowNumber(number);
    cursor.GetCurrentRow(*row, false);
    cursor.GetCurrentRow(*row, true);
    cursor.Delete(*row);
  }
  TTreeEvaluator evaluator;
  TCVNIndexedLocalCursor ordered(table, u"T", false, false);
  ordered.MapDefaultTableColumns();
  // Indexes count from 0 in the order they were added, so 1 is DownB. The rows are compared as
  // sets, so this cursor's order isn't checked, only which rows it reaches.
  ordered.SetActiveIndex(1);
  int32_t optimised = 0;
  for (int32_t round = 0; round < 300; ++round) {
    // Two conditions: the second one builds over the rows the first kept.
    TCVNExprTokenPtr first = maker.Make(round % 4);
    // The first depth runs through 0 to 3 and the second moves on every four rounds through 0 to
    // 2. That makes 12 pairs of depths, each met 25 times in 300 rounds.
    TCVNExprTokenPtr second = maker.Make((round / 4) % 3);
    std::set<int32_t> expectedFirst;
    std::set<int32_t> expectedBoth;
    TCVNRowsetNavigator reader(table.Rows(), csUnicode);
    bool changes = false;
    bool more = reader.First(changes);
    while (more && reader.RowNumber() != 0) {
      if (reader.Row().Status() == TCVNRowsetRow::StatusLive &&
          evaluator.EvaluateCondition(*first, reader.RowValues())) {
        expectedFirst.insert(reader.RowNumber());
        // Tested only for rows the first condition kept, which is what two filters active together
        // should leave.
        if (evaluator.EvaluateCondition(*second, reader.RowValues())) expectedBoth.insert(reader.RowNumber());
      }
      more = reader.Next(changes);
    }
    TCVNQueryFilter& filter = cursor.CreateQueryFilter(*first, evaluator);
    // Counted for the check after the loop: if all filters fell back to reading rows, the
    // comparisons would still hold and say nothing about the indexes.
    if (filter.OptimizeType() > 0) ++optimised;
    const int32_t handle = filter.Handle();
    cursor.ActivateQueryFilter(handle, false);
    std::set<int32_t> actual;
    cursor.First();
    while (cursor.RowNumber() != 0 && actual.insert(cursor.RowNumber()).second) cursor.Next();
    EXPECT_EQ(actual, expectedFirst) << "round " << round;
    // Checked apart from the set, because the count is kept by the cursor and could be wrong even
    // when the walk shows the right rows.
    EXPECT_EQ(cursor.RowCount(), static_cast<int32_t>(expectedFirst.size())) << "round " << round;
    // Dropped within the round, since the filter was built on a condition that is destroyed when
    // the round ends.
    cursor.DropQueryFilter(handle);
    // On the descending index's cursor, both conditions.
    const int32_t a = ordered.CreateQueryFilter(*first, evaluator).Handle();
    const int32_t b = ordered.CreateQueryFilter(*second, evaluator).Handle();
    // The order matters: a is active when b is, so b works on a's rows. They are dropped the other
    // way round.
    ordered.ActivateQueryFilter(a, false);
    ordered.ActivateQueryFilter(b, false);
    actual.clear();
    ordered.First();
    while (ordered.RowNumber() != 0 && actual.insert(ordered.RowNumber()).second) ordered.Next();
    EXPECT_EQ(actual, expectedBoth) << "round " << round;
    ordered.DropQueryFilter(b);
    ordered.DropQueryFilter(a);
  }
  // Most conditions went to the indexes, at least in part.
  EXPECT_GT(optimised, 150);
}

// Text columns under two collations: E binary on an ascending index, F
// case-blind on a descending one. The evaluator compares values the way
// stored values compare, under the condition's collation.
class TTextEvaluator : public TCVNConditionEvaluator {
 public:
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override {
    return Truth(condition, rowValues) == TTruth::True;
  }

 private:
  // Gives nullptr for NULL as well as for no value, so that the callers need a single test. A
  // column not named E is read as F, column 2.
  static const TCVNValue* Operand(const TCVNExprToken& node, TCVNRowValues& row) {
    const TCVNValue* value =
        node.TokenType() == ttCOLUMNREF ? &row.Value(node.Name() == u"E" ? 1 : 2) : node.Value();
    return value == nullptr || value->Null() ? nullptr : value;
  }
  static TTruth Compare(TCVNTokenOperator op, const TCVNValue* a, const TCVNValue* b, int32_t collation) {
    if (a == nullptr || b == nullptr) return TTruth::Null;
    // Only the sign of the result is used. The collation comes from the condition and not from the
    // values, so the same two texts can be equal in one condition and differ in another.
    const int32_t c = a->Compare(*b, 0, false, collation);
    const bool r = op == toEQ   ? c == 0
                   : op == toNE ? c != 0
                   : op == toLT ? c < 0
                   : op == toLE ? c <= 0
                   : op == toGT ? c > 0
                                : c >= 0;
    return r ? TTruth::True : TTruth::False;
  }
  TTruth Truth(const TCVNExprToken& node, TCVNRowValues& row) {
    if (node.TokenType() == ttUNARY) return Not(Truth(*node.LeftToken(), row));
    // Each comparison or predicate uses the collation of its own node. AND, OR and NOT hand none
    // down, so one tree can mix both collations.
    const int32_t collation = node.Collation();
    if (node.TokenType() == ttBINARY) {
      if (node.TokenOperator() == toAND)
        return And(Truth(*node.LeftToken(), row), Truth(*node.RightToken(), row));
      if (node.TokenOperator() == toOR)
        return Or(Truth(*node.LeftToken(), row), Truth(*node.RightToken(), row));
      return Compare(node.TokenOperator(), Operand(*node.LeftToken(), row), Operand(*node.RightToken(), row),
                     collation);
    }
    const TCVNValue* x = Operand(*node.Argument(0), row);
    switch (node.TokenOperator()) {
      case toISNULL:
        return x ? TTruth::False : TTruth::True;
      case toISNOTNULL:
        return x ? TTruth::True : TTruth::False;
      case toBETWEEN:
      case toNOTBETWEEN: {
        const TTruth in = And(Compare(toGE, x, Operand(*node.Argument(1), row), collation),
                              Compare(toLE, x, Operand(*node.Argument(2), row), collation));
        return node.TokenOperator() == toBETWEEN ? in : Not(in);
      }
      default: {
        TTruth in = TTruth::False;
        for (int32_t i = 1; i < node.NumArguments(); ++i)
          in = Or(in, Compare(toEQ, x, Operand(*node.Argument(i), row), collation));
        return node.TokenOperator() == toIN ? in : Not(in);
      }
    }
  }
};

constexpr int32_t kCaseBlind = 1 << CollationIgnoreCaseBit;
// Several texts differ only in case: "ab", "Ab" and "aB" are three keys in binary order and one
// key when case is ignored. An index used under the wrong collation would therefore give other
// rows.
const char16_t* const kTexts[] = {u"",  u"a", u"A",  u"ab", u"Ab", u"aB",
                                  u"b", u"B", u"b ", u"ba", u"bA", u"c"};

// The counterpart of TConditionMaker for text: the same split of the picks, but each leaf also
// draws its column and a collation.
class TTextConditionMaker {
 public:
  explicit TTextConditionMaker(uint32_t seed) : FRandom(seed) {}
  TCVNExprTokenPtr Make(int32_t depth) {
    const int32_t pick = Pick(depth > 0 ? 10 : 7);
    if (pick >= 7) {
      if (pick == 9) {
        auto node = std::make_unique<TCVNExprToken>(ttUNARY, toNOT);
        node->SetLeftToken(Make(depth - 1));
        return node;
      }
      auto node = std::make_unique<TCVNExprToken>(ttBINARY, pick == 7 ? toAND : toOR);
      node->SetLeftToken(Make(depth - 1));
      node->SetRightToken(Make(depth - 1));
      return node;
    }
    // Three times in four the column gets its index's collation. For E, a non-zero Pick(4) makes
    // both sides true and gives 0, binary; for F the sides then differ and give kCaseBlind. A
    // Pick(4) of 0 swaps the two.
    const bool e = Pick(2) == 0;
    // Now and then under the other collation, which no index serves.
    const int32_t collation = (e == (Pick(4) != 0)) ? 0 : kCaseBlind;
    if (pick <= 2) {
      static const TCVNTokenOperator ops[] = {toEQ, toNE, toLT, toLE, toGT, toGE};
      auto node = std::make_unique<TCVNExprToken>(ttBINARY, ops[Pick(6)]);
      node->SetCollation(collation);
      node->SetLeftToken(Column(e, collation));
      node->SetRightToken(Constant());
      return node;
    }
    static const TCVNTokenOperator predicates[] = {toBETWEEN, toNOTBETWEEN, toIN,
                                                   toNOTIN,   toISNULL,     toISNOTNULL};
    const TCVNTokenOperator op = predicates[Pick(6)];
    auto node = std::make_unique<TCVNExprToken>(ttEXTBINARY, op);
    node->SetCollation(collation);
    node->AddArgument(Column(e, collation));
    // Unlike in TConditionMaker, IS NULL and IS NOT NULL get no constant here.
    const int32_t items =
        op == toBETWEEN || op == toNOTBETWEEN ? 2 : (op == toIN || op == toNOTIN ? 1 + Pick(4) : 0);
    for (int32_t i = 0; i < items; ++i) node->AddArgument(Constant());
    return node;
  }
  int32_t Pick(int32_t count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(count)); }

 private:
  static TCVNExprTokenPtr Column(bool e, int32_t collation) {
    auto node = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    node->SetName(e ? u"E" : u"F");
    node->SetCollation(collation);
    return node;
  }
  TCVNExprTokenPtr Constant() {
    auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    value->SetDataType(CVN_TYPE_CHAR);
    if (Pick(8) == 0)
      value->SetNull(true);
    else
      value->SetAsString(kTexts[Pick(static_cast<int32_t>(std::size(kTexts)))]);
    node->SetValue(std::move(value));
    return node;
  }
  std::mt19937 FRandom;
};

TEST(FilterDifferential, TextUnderTwoCollationsSelectsTheRowsOfAPlainScan) {
  TTempFolder folder;
  TSharedOSFileManager files;
  files.Initialize();
  TCursorTable table(files, folder.Path());
  table.Definition.AddColumn(u"E", CVN_TYPE_CHAR, 4);
  table.Definition.AddColumn(u"F", CVN_TYPE_CHAR, 4);
  table.Definition.AddIndex(u"UpE", 0, {u"E"});
  // The collation is set on the index column before the table is opened. UpE keeps its default, so
  // each index suits conditions under one of the two collations.
  table.Definition.AddIndex(u"DownF", 0, {u"-F"}).IndexColumns().GetIndexColumn(0).SetCollation(kCaseBlind);
  table.OpenTable();
  TTextConditionMaker maker(20261214);
  for (int32_t i = 0; i < 300; ++i)
    table.AddRow([&](TCVNRowValues& values) {
      // Twelve texts over 300 rows give each key many rows, and about one value in seven is left
      // out.
      for (int32_t c = 1; c <= 2; ++c)
        if (maker.Pick(7) != 0)
          values.Value(c).SetAsString(kTexts[maker.Pick(static_cast<int32_t>(std::size(kTexts)))]);
    });
  TTextEvaluator evaluator;
  TCVNLocalCursor cursor(table, u"T", false, false);
  cursor.MapDefaultTableColumns();
  int32_t optimised = 0;
  for (int32_t round = 0; round < 300; ++round) {
    TCVNExprTokenPtr condition = maker.Make(round % 3);
    const std::set<int32_t> expected = RowsOfAPlainScan(table, evaluator, *condition);
    TCVNQueryFilter& filter = cursor.CreateQueryFilter(*condition, evaluator);
    if (filter.OptimizeType() > 0) ++optimised;
    const int32_t handle = filter.Handle();
    cursor.ActivateQueryFilter(handle, false);
    EXPECT_EQ(RowsOfTheCursor(cursor), expected) << "round " << round;
    cursor.DropQueryFilter(handle);
  }
  EXPECT_GT(optimised, 150);
}

// A range re-bound over many rows, on an ascending and on a descending
// index: ranges of more rows than an index walk gathers before it sets them,
// a range at each end of the values, and the first bounds again (the rows the
// node kept from its earlier build) select what a plain scan selects.
TEST(FilterDifferential, ReboundRangesOverManyRowsSelectTheRowsOfAPlainScan) {
  TTempFolder folder;
  TSharedOSFileManager files;
  files.Initialize();
  TCursorTable table(files, folder.Path());
  table.Definition.AddColumn(u"A", CVN_TYPE_INTEGER);
  table.Definition.AddColumn(u"B", CVN_TYPE_INTEGER);
  table.Definition.AddIndex(u"UpA", 0, {u"A"});
  table.Definition.AddIndex(u"DownB", 0, {u"-B"});
  table.OpenTable();
  constexpr int32_t kRows = 12000;
  table.BeginBatchUpdate();
  for (int32_t i = 0; i < kRows; ++i)
    table.AddRow([&](TCVNRowValues& values) {
      // Scattered over the rows, a few NULLs among them.
      const int32_t value = static_cast<int32_t>(int64_t{i} * 7919 % kRows);
      // 7919 and 12000 have no common divisor, so i * 7919 % 12000 takes each number from 0 to
      // 11999 once: 0, 7919, 3838 and so on. The two NULL patterns differ, so A and B don't lack
      // the same rows.
      if (i % 97 != 5) values.Value(1).SetAsInteger(value);
      if (i % 89 != 3) values.Value(2).SetAsInteger(value);
    });
  table.EndBatchUpdate();
  TTreeEvaluator evaluator;
  for (const char16_t* column : {u"A", u"B"}) {
    SCOPED_TRACE(column == std::u16string_view(u"A") ? "ascending" : "descending");
    auto range = std::make_unique<TCVNExprToken>(ttEXTBINARY, toBETWEEN);
    auto name = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    name->SetName(column);
    range->AddArgument(std::move(name));
    // Borrowed pointers to the two constants, which the range's tokens own. Writing through them
    // changes the bounds without touching the tree the filter was built on.
    TCVNValue* bounds[2] = {};
    for (TCVNValue*& bound : bounds) {
      auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
      auto value = std::make_unique<TCVNContainedValue>(csUnicode);
      value->SetDataType(CVN_TYPE_INTEGER);
      bound = value.get();
      node->SetValue(std::move(value));
      range->AddArgument(std::move(node));
    }
    // Declared after the range, so that the cursor and its filter are destroyed before the tokens
    // they refer to.
    TCVNLocalCursor cursor(table, u"T", false, false);
    cursor.MapDefaultTableColumns();
    TCVNQueryFilter& filter = cursor.CreateQueryFilter(*range, evaluator);
    // Without an index there would be no index walk to test, so the test stops here.
    ASSERT_GT(filter.OptimizeType(), 0);
    const int32_t handle = filter.Handle();
    // The first range spans 9001 numbers. The second and third reach past the lowest and the
    // highest value, 4000..3999 is empty, 7..7 is a single number, and the last repeats the first
    // after others have come between.
    const std::pair<int32_t, int32_t> ranges[] = {{100, 9100},  {-5, 20}, {kRows - 30, kRows + 4},
                                                  {4000, 3999}, {7, 7},   {100, 9100}};
    for (const auto& [low, high] : ranges) {
      SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
      bounds[0]->SetAsInteger(low);
      bounds[1]->SetAsInteger(high);
      // Scanned only after both bounds are set, because the evaluator reads the same two constants
      // as the filter.
      const std::set<int32_t> expected = RowsOfAPlainScan(table, evaluator, *range);
      cursor.ActivateQueryFilter(handle, false);
      EXPECT_EQ(RowsOfTheCursor(cursor), expected);
      EXPECT_EQ(cursor.RowCount(), static_cast<int32_t>(expected.size()));
    }
  }
}

// A key look-up re-bound again and again (one seek of the unique index each
// time): present keys, a missing one, NULL, the same key twice, and a
// constant whose value object is replaced between look-ups find the row a
// plain scan finds.
TEST(FilterDifferential, ReboundKeyLookUpsFindTheRowOfAPlainScan) {
  TTempFolder folder;
  TSharedOSFileManager files;
  files.Initialize();
  TCursorTable table(files, folder.Path());
  table.Definition.AddColumn(u"A", CVN_TYPE_INTEGER);
  table.Definition.AddColumn(u"B", CVN_TYPE_INTEGER);
  table.Definition.AddIndex(u"Key", 1, {u"A"});
  table.OpenTable();
  constexpr int32_t kRows = 3000;
  table.BeginBatchUpdate();
  for (int32_t i = 0; i < kRows; ++i)
    table.AddRow([&](TCVNRowValues& values) {
      // The unique index needs distinct keys: 7919 and 3000 share no divisor, so the rows take 0
      // to 2999 once each, beginning 0, 1919, 838.
      values.Value(1).SetAsInteger(static_cast<int32_t>(int64_t{i} * 7919 % kRows));
      values.Value(2).SetAsInteger(i);
    });
  table.EndBatchUpdate();
  TTreeEvaluator evaluator;
  auto lookup = std::make_unique<TCVNExprToken>(ttBINARY, toEQ);
  auto name = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  name->SetName(u"A");
  lookup->SetLeftToken(std::move(name));
  lookup->SetRightToken(std::make_unique<TCVNExprToken>(ttCONST, toNONE));
  // Puts a fresh value object into the constant and returns a borrowed pointer to it. The pointer
  // from the call before must not be used any more.
  const auto newValue = [&] {
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    value->SetDataType(CVN_TYPE_INTEGER);
    TCVNValue* held = value.get();
    lookup->RightToken()->SetValue(std::move(value));
    return held;
  };
  TCVNValue* key = newValue();
  TCVNLocalCursor cursor(table, u"T", false, false);
  cursor.MapDefaultTableColumns();
  TCVNQueryFilter& filter = cursor.CreateQueryFilter(*lookup, evaluator);
  // The condition is a plain equality on the unique key, so the full type 2 is expected and not
  // just some use of an index.
  ASSERT_EQ(filter.OptimizeType(), 2);
  const int32_t handle = filter.Handle();
  // 2999 and 0 are the highest and lowest keys, -1 and 3000 miss by one on either side. The 5
  // after the NULL shows that a value set to NULL can be bound to a number again.
  const std::optional<int32_t> keys[] = {5, kRows - 1, 0, -1, std::nullopt, 5, 5, 17, 18, kRows};
  for (size_t step = 0; step < std::size(keys); ++step) {
    // From the eighth look-up on, each has a constant of its own.
    if (step >= 7) key = newValue();
    if (keys[step])
      key->SetAsInteger(*keys[step]);
    else
      key->SetNull(true);
    SCOPED_TRACE(keys[step] ? std::to_string(*keys[step]) : std::string("NULL"));
    const std::set<int32_t> expected = RowsOfAPlainScan(table, evaluator, *lookup);
    cursor.ActivateQueryFilter(handle, false);
    EXPECT_EQ(RowsOfTheCursor(cursor), expected);
    // Checks the scan itself: one row for a key from 0 to 2999, none for the others or NULL.
    // Otherwise a scan and a cursor that both found nothing would pass as equal.
    EXPECT_EQ(expected.size(), keys[step] && *keys[step] >= 0 && *keys[step] < kRows ? 1u : 0u);
  }
}

}  // namespace
}  // namespace cvn::test
