/*
 * Checks the evaluator's answers for logic, comparisons, predicates and conditionals, and then
 * what a compiled tree may keep from row to row. The first tests are tables for CheckEvalCases.
 * Later ones mostly do the steps themselves: compile an expression, make a row and bind its
 * parameters, initialize an evaluator on the tree, then call Evaluate for each row and read the
 * answer from the root token's Value(). Several take the expected answer from EvalText over a
 * fresh row, so a value kept too long shows as a difference.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalcases.h"

namespace cvn::test {
namespace {

// A failing operand: evaluating it raises 1011.
#define FAILING u"CAST('x' AS INTEGER) = 1"

// c_bool has no value in these cases and is NULL. FAILING on the right side shows whether that
// operand is evaluated at all: FALSE AND and TRUE OR are already decided and must not raise, while
// TRUE AND needs the right side and passes on error 1011.
TEST(EvaluatorLogic, ThreeValuedAndShortCircuit) {
  CheckEvalCases({
      {u"c_bool AND FALSE", "FALSE"},
      {u"c_bool AND TRUE", "NULL"},
      {u"c_bool OR TRUE", "TRUE"},
      {u"c_bool OR FALSE", "NULL"},
      {u"NOT c_bool", "NULL"},
      {u"TRUE AND c_bool", "NULL"},
      {u"FALSE OR c_bool", "NULL"},
      {u"NOT TRUE OR FALSE", "FALSE"},
      {u"FALSE AND " FAILING, "FALSE"},
      {u"TRUE OR " FAILING, "TRUE"},
      {u"TRUE AND " FAILING, "ERROR 1011"},
  });
}

// Trailing blanks do not count in a comparison, so 'abc' equals 'abc  '. Without a collation case
// matters. ENU_CI_AI finds 'ete' equal to 'ÉTÉ', whereas plain ENU does not.
TEST(EvaluatorComparison, NullsBlanksAndCollations) {
  CheckEvalCases({
      {u"1 < 2", "TRUE"},
      {u"c_int = 1", "NULL"},
      {u"'abc' = 'abc  '", "TRUE"},
      {u"'ab' < 'abc'", "TRUE"},
      {u"'abc' <> 'ABC'", "TRUE"},
      {u"c_varchar COLLATE ANSI_CI = 'ABC'", "TRUE", {{u"c_varchar", u"abc"}}},
      // Only the left operand's collation counts.
      {u"'ABC' = c_varchar COLLATE ANSI_CI", "FALSE", {{u"c_varchar", u"abc"}}},
      {u"c_varchar COLLATE ENU_CI_AI = 'ÉTÉ'", "TRUE", {{u"c_varchar", u"ete"}}},
      {u"c_varchar COLLATE ENU = 'ÉTÉ'", "FALSE", {{u"c_varchar", u"ete"}}},
      {u"1.5 >= 1", "TRUE"},
      {u"c_dec > 1.24", "TRUE", {{u"c_dec", u"1.25"}}},
      {u"c_date <= DATE '2020-01-01'", "TRUE", {{u"c_date", u"2019-12-31"}}},
  });
}

// With one bound NULL the answer is NULL here because the other bound holds: 5 BETWEEN NULL AND 10
// still depends on the unknown bound. Row values compare part by part, so (1, 2) < (1, 3) is
// decided by the second parts, and (NULL, 1) = (1, 1) stays NULL because its only known pair is
// equal.
TEST(EvaluatorPredicates, BetweenAndIsNull) {
  CheckEvalCases({
      {u"5 BETWEEN 1 AND 10", "TRUE"},
      {u"5 NOT BETWEEN 1 AND 10", "FALSE"},
      {u"5 BETWEEN c_int AND 10", "NULL"},
      {u"5 NOT BETWEEN 1 AND c_int", "NULL"},
      // The bounds of a NULL are never evaluated.
      {u"c_int BETWEEN CAST('x' AS INTEGER) AND 2", "NULL"},
      {u"c_int IS NULL", "TRUE"},
      {u"c_int IS NOT NULL", "FALSE"},
      {u"c_int IS NOT NULL", "TRUE", {{u"c_int", u"0"}}},
      // A row value with some NULL parts is neither NULL nor NOT NULL.
      {u"(c_int, 1) IS NULL", "FALSE"},
      {u"(c_int, 1) IS NOT NULL", "FALSE"},
      {u"(c_int, c_small) IS NULL", "TRUE"},
      {u"(c_int, 1) = (1, 1)", "NULL"},
      {u"(1, 2) = (1, 2)", "TRUE"},
      {u"(1, 2) < (1, 3)", "TRUE"},
  });
}

// A NULL on the left gives NULL, but a NULL item in the list does not: 2 IN (1, NULL) is expected
// to be FALSE, and 2 NOT IN (1, NULL) TRUE. A NOT IN list of nothing but NULLs gives FALSE. These
// expectations differ from standard three-valued IN, so code that rewrites IN as a chain of OR
// comparisons would break them.
TEST(EvaluatorPredicates, InAndNotIn) {
  CheckEvalCases({
      {u"c_int IN (1, 2, 3)", "TRUE", {{u"c_int", u"2"}}},
      // NULL items (the compiler takes NULL only as a parameter or a column).
      {u"c_int IN (1, c_small)", "FALSE", {{u"c_int", u"2"}}},
      {u"c_int IN (2, c_small)", "TRUE", {{u"c_int", u"2"}}},
      {u"c_int NOT IN (c_small, c_big)", "FALSE", {{u"c_int", u"2"}}},
      {u"c_int NOT IN (1, c_small)", "TRUE", {{u"c_int", u"2"}}},
      {u"c_int NOT IN (2, c_small)", "FALSE", {{u"c_int", u"2"}}},
      {u"c_int IN (1, 2)", "NULL"},
      {u"c_int NOT IN (1, 2)", "NULL"},
      // Not every item a constant: the list is scanned in order.
      {u"c_int IN (c_small, 2)", "TRUE", {{u"c_int", u"2"}}},
      {u"c_int IN (c_small + 1, 3)", "FALSE", {{u"c_int", u"2"}}},
      {u"c_varchar IN ('b', 'a  ')", "TRUE", {{u"c_varchar", u"a"}}},
      {u"c_varchar COLLATE ANSI_CI IN ('B', 'A')", "TRUE", {{u"c_varchar", u"a"}}},
      {u"c_float IN (1, 2.5)", "TRUE", {{u"c_float", u"2.5"}}},
      {u"c_int IN (5, -3, 1000000, 7)", "TRUE", {{u"c_int", u"-3"}}},
      {u"c_int IN (5, -3, 1000000, 7)", "FALSE", {{u"c_int", u"3"}}},
      {u"c_big IN (1, 2)", "TRUE", {{u"c_big", u"2"}}},
      {u"c_small IN (1, 2)", "TRUE", {{u"c_small", u"2"}}},
      {u"c_date IN (DATE '2020-01-01', DATE '2021-01-01')", "TRUE", {{u"c_date", u"2021-01-01"}}},
  });
}

// An escape character at the end of a pattern has nothing to escape; such a pattern matches
// nothing here and raises no error. A collation on the left operand applies to LIKE too, so 'ABC'
// fits 'a%' under ANSI_CI.
TEST(EvaluatorPredicates, Like) {
  CheckEvalCases({
      {u"'a_c' LIKE 'a!_c' ESCAPE '!'", "TRUE"},
      {u"'abc' LIKE 'a!_c' ESCAPE '!'", "FALSE"},
      {u"'abc' LIKE 'a_c'", "TRUE"},
      {u"'abc' NOT LIKE 'a%'", "FALSE"},
      {u"'' LIKE ''", "TRUE"},
      {u"'' LIKE '%'", "TRUE"},
      {u"'a' LIKE 'a!' ESCAPE '!'", "FALSE"},
      {u"'a%' LIKE 'a!%' ESCAPE '!'", "TRUE"},
      {u"'ABC' LIKE 'a%'", "FALSE"},
      {u"c_varchar COLLATE ANSI_CI LIKE 'a%'", "TRUE", {{u"c_varchar", u"ABC"}}},
      // A NULL text evaluates neither the pattern nor the escape.
      {u"c_varchar LIKE CAST(CAST('x' AS INTEGER) AS VARCHAR(5))", "NULL"},
      {u"'a' LIKE c_varchar", "NULL"},
      {u"c_varchar LIKE '%b%'", "TRUE", {{u"c_varchar", u"abc"}}},
  });
}

// A NULL condition counts as not met, and a NULL CASE operand matches no WHEN, so both fall
// through to ELSE. IFNULL with three arguments returns the second when the first is NULL and
// otherwise the third. Operands that would raise an error stand behind the deciding branch, to
// prove that they are not evaluated.
TEST(EvaluatorFunctions, CaseAndConditionals) {
  CheckEvalCases({
      {u"CASE WHEN c_bool THEN 1 ELSE 2 END", "2"},
      {u"CASE WHEN 1 = 2 THEN 1 END", "NULL"},
      {u"CASE c_int WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'z' END", "b", {{u"c_int", u"2"}}},
      {u"CASE c_int WHEN 1 THEN 'a' ELSE 'z' END", "z"},
      {u"CASE WHEN TRUE THEN 1 WHEN " FAILING u" THEN 2 END", "1"},
      {u"COALESCE(c_int, 1, CAST('x' AS INTEGER))", "1"},
      {u"COALESCE(c_int, c_small)", "NULL"},
      {u"IFNULL(c_int, 1, 2)", "1"},
      {u"IFNULL(c_int, 1, 2)", "2", {{u"c_int", u"5"}}},
      {u"IF(c_bool THEN 1 ELSE 2)", "2"},
      {u"IF(TRUE THEN 1 ELSE CAST('x' AS INTEGER))", "1"},
      {u"NULLIF(1, 1)", "NULL"},
      {u"NULLIF(1, 2)", "1"},
      {u"NULLIF(c_int, 2)", "NULL"},
      {u"ABORTED", "FALSE"},
  });
}

TEST(EvaluatorValues, ConstantsConvertOncePerTree) {
  TCVNEvalTestExpr expr;
  expr.SetExpression(u"c_int IN (?, 3)");
  expr.Compile();
  TCVNEvalTestRow row(DefaultEvalColumns());
  // Binding takes the compiled expression, so it comes after Compile(), and Parameter(0) is set
  // only after binding.
  row.BindParameters(expr);
  row.Set(u"c_int", u"2");
  row.Parameter(0).SetAsInteger(2);
  TCVNExprEvaluator evaluator(csUnicode, &row);
  evaluator.Initialize(expr.Tokens());
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "TRUE");
  // The sorted list is kept: a new parameter value is not seen ...
  row.Parameter(0).SetAsInteger(5);
  // c_int is still 2. The kept list holds 2 and 3, so the answer remains TRUE although the
  // parameter is now 5.
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "TRUE");
  // ... until the tree is reset.
  evaluator.Reset(expr.Tokens());
  // Reset drops the value object of the root, and Value() is null until the next Evaluate. No
  // second Initialize is needed; the list is then built from 5 and 3, and 2 is no longer found.
  EXPECT_EQ(expr.Tokens()->Value(), nullptr);
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "FALSE");
}

TEST(EvaluatorValues, ColumnsAreReadInPlaceRowAfterRow) {
  TCVNEvalTestExpr expr;
  expr.SetExpression(u"c_varchar LIKE ? AND c_int * 2 > 5");
  expr.Compile();
  TCVNEvalTestRow row(DefaultEvalColumns());
  row.BindParameters(expr);
  row.Parameter(0).SetAsString(u"%b%");
  TCVNExprEvaluator evaluator(csUnicode, &row);
  evaluator.Initialize(expr.Tokens());
  const struct {
    const char16_t* Text;
    const char16_t* Number;
    const char* Expected;
  } rows[] = {
      {u"abc", u"3", "TRUE"}, {u"xyz", u"3", "FALSE"}, {u"b", u"2", "FALSE"}, {u"bb", nullptr, "NULL"}};
  // The rows pass through each outcome: 'abc' with 3 matches and 6 > 5 holds; 'xyz' fails the
  // pattern; 'b' with 2 gives 4 > 5, which is FALSE; 'bb' with NULL leaves TRUE AND NULL, which is
  // NULL.
  for (const auto& r : rows) {
    row.Set(u"c_varchar", std::u16string_view(r.Text));
    row.Set(u"c_int", r.Number ? std::optional<std::u16string_view>(r.Number) : std::nullopt);
    evaluator.Evaluate(expr.Tokens());
    EXPECT_EQ(ValueText(*expr.Tokens()->Value()), r.Expected) << Utf16ToUtf8(r.Text);
  }
  // A changed parameter pattern is split anew.
  row.Parameter(0).SetAsString(u"x%");
  // With the old pattern %b% this text would give FALSE, so TRUE proves that the new one is used.
  // Unlike the IN list above, a LIKE parameter is followed without a reset.
  row.Set(u"c_varchar", u"xyz");
  row.Set(u"c_int", u"3");
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "TRUE");
}

// An ANSI catalog keeps its text in 8-bit code pages: the text paths read it converted.
TEST(EvaluatorValues, AnsiCharacterSet) {
  // The ü is what tests the conversion: it must match the single wildcard _, change to Ü in UPPER,
  // and count as one character, so that LENGTH gives 6 and SUBSTRING from 2 for 3 gives üll.
  TCVNEvalTestRow row(DefaultEvalColumns(), csAnsi);
  row.Set(u"c_varchar", u"Müller");
  EXPECT_EQ(EvalText(u"c_varchar LIKE 'M_ll%'", row), "TRUE");
  EXPECT_EQ(EvalText(u"UPPER(c_varchar)", row), "MÜLLER");
  EXPECT_EQ(EvalText(u"SUBSTRING(c_varchar FROM 2 FOR 3) + '|'", row), "üll|");
  EXPECT_EQ(EvalText(u"c_varchar = 'Müller  '", row), "TRUE");
  EXPECT_EQ(EvalText(u"c_varchar IN ('a', 'Müller')", row), "TRUE");
  EXPECT_EQ(EvalText(u"LENGTH(c_varchar)", row), "6");
}

// Parameter values are given as texts in the order of the question marks, and std::nullopt binds
// NULL. The IN cases repeat the rules for NULL items with parameters in the list, including a NULL
// standing next to a matching item.
TEST(EvaluatorValues, Parameters) {
  EXPECT_EQ(EvalText(u"? + 1", {u"41"}), "42");
  EXPECT_EQ(EvalText(u"c_int IN (1, ?)", {std::nullopt}), "NULL");
  EXPECT_EQ(EvalText(u"2 IN (1, ?)", {std::nullopt}), "FALSE");
  EXPECT_EQ(EvalText(u"2 IN (?, ?, 3)", {std::nullopt, u"2"}), "TRUE");
  EXPECT_EQ(EvalText(u"2 NOT IN (?, ?)", {std::nullopt, std::nullopt}), "FALSE");
  EXPECT_EQ(EvalText(u"2 NOT IN (1, ?)", {std::nullopt}), "TRUE");
  EXPECT_EQ(EvalText(u"'a' IN ('b', ?)", {u"a"}), "TRUE");
  EXPECT_EQ(EvalText(u"'a' IN ('b', ?)", {std::nullopt}), "FALSE");
  EXPECT_EQ(EvalText(u"'a' LIKE ?", {std::nullopt}), "NULL");
}

// A comparison keeps where its operands are read and compares stored numbers
// directly: row after row, over NULLs and every number type, a kept tree
// answers what a fresh tree answers for the same row.
TEST(EvaluatorValues, KeptComparisonsAnswerAsFreshTrees) {
  const char16_t* const texts[] = {
      u"c_small < 3",
      u"c_int >= 2",
      u"c_big <> c_big * 2",
      u"c_int = c_small",
      u"c_date <= DATE '2020-01-02'",
      u"c_dec > 1.25",
      u"c_day > INTERVAL '1' DAY",
      u"c_varchar > 'b'",
      u"(c_int, c_small) = (1, 2)",
      u"CASE WHEN c_int < 2 THEN 'a' WHEN c_int = c_small THEN 'b' WHEN c_big > 0 THEN 'c' END",
      u"CASE WHEN c_small < 3 THEN 10 ELSE 20 END = 20",
  };
  using TRow = std::vector<std::pair<const char16_t*, const char16_t*>>;
  // The values lie on and around the constants in the texts, such as 1.25 against c_dec > 1.25,
  // and each column is NULL in one of the rows. The large negative c_big is half of the lowest
  // 64-bit integer, so c_big * 2 reaches that limit without passing it.
  const std::vector<TRow> rows = {
      {{u"c_small", u"1"},
       {u"c_int", u"1"},
       {u"c_big", u"5"},
       {u"c_date", u"2020-01-01"},
       {u"c_dec", u"1.25"},
       {u"c_day", u"2"},
       {u"c_varchar", u"c"}},
      {{u"c_small", nullptr},
       {u"c_int", u"2"},
       {u"c_big", u"0"},
       {u"c_date", nullptr},
       {u"c_dec", u"1.26"},
       {u"c_day", nullptr},
       {u"c_varchar", u"a"}},
      {{u"c_small", u"2"},
       {u"c_int", u"2"},
       {u"c_big", u"-4611686018427387904"},
       {u"c_date", u"2020-01-02"},
       {u"c_dec", nullptr},
       {u"c_day", u"0"},
       {u"c_varchar", nullptr}},
      {{u"c_small", u"-32768"},
       {u"c_int", nullptr},
       {u"c_big", nullptr},
       {u"c_date", u"2020-01-03"},
       {u"c_dec", u"-1.25"},
       {u"c_day", u"1"},
       {u"c_varchar", u"b "}},
  };
  for (const char16_t* text : texts) {
    TCVNEvalTestExpr expr;
    expr.SetExpression(text);
    expr.Compile();
    TCVNEvalTestRow row(DefaultEvalColumns());
    TCVNExprEvaluator evaluator(csUnicode, &row);
    evaluator.Initialize(expr.Tokens());
    // The second pass evaluates the first row after the last one, so the tree also has to come
    // back from the NULLs and values left by later rows.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t r = 0; r < rows.size(); ++r) {
        TCVNEvalTestRow fresh(DefaultEvalColumns());
        for (const auto& [name, value] : rows[r]) {
          const auto set = value != nullptr ? std::optional<std::u16string_view>(value) : std::nullopt;
          // The kept row and the fresh one get the same values. Every column is set again for each
          // row, with a null pointer becoming NULL, so nothing remains from the row before.
          row.Set(name, set);
          fresh.Set(name, set);
        }
        evaluator.Evaluate(expr.Tokens());
        EXPECT_EQ(ValueText(*expr.Tokens()->Value()), EvalText(text, fresh))
            << Utf16ToUtf8(text) << " row " << r;
      }
    }
  }
}

// A column read through another value, as a query reads a row's columns,
// against a constant, a parameter or another column of its type: every
// operator over NULLs and the ends of each number range answers as the same
// comparison over contained columns.
TEST(EvaluatorValues, ColumnsReadThroughAReferenceCompareAsContainedOnes) {
  // Stands in for a column by pointing to another value. It takes over the target's character set
  // and data type once, when it is made, and holds only a reference, so the target must outlive
  // it.
  class TReference : public TCVNReferenceValue {
   public:
    explicit TReference(TCVNValue& target) : TCVNReferenceValue(target.CharacterSet()), FTarget(target) {
      SetDataType(target.DataType());
    }
    TCVNValue& GetReferencedValue() const override { return FTarget; }

   private:
    TCVNValue& FTarget;
  };
  class TReferenceRow : public TCVNEvalTestRow {
   public:
    using TCVNEvalTestRow::TCVNEvalTestRow;
    // Lets the base class find the column, then returns a reference object for it instead of the
    // value itself. The search by address gives a column the same TReference on every call, so a
    // comparison that keeps its operands goes on reading the right one.
    TCVNValue& ColumnValue(const TCVNExprToken& reference) override {
      TCVNValue& target = TCVNEvalTestRow::ColumnValue(reference);
      for (const auto& held : FHeld)
        if (&held->GetReferencedValue() == &target) return *held;
      FHeld.push_back(std::make_unique<TReference>(target));
      return *FHeld.back();
    }

   private:
    // Holding the objects through unique_ptr keeps their addresses fixed while the vector grows,
    // so a reference returned earlier stays valid.
    std::vector<std::unique_ptr<TReference>> FHeld;
  };
  struct TCase {
    const char16_t* Column;
    const char16_t* Operand;  // a constant, or "?" for the parameter
    std::vector<const char16_t*> Values;
  };
  // The integer columns run to the lowest and highest value of their types, where a comparison
  // done by subtraction or in too narrow a type would go wrong. The last case puts one column on
  // both sides, which then share a single reference object.
  const TCase cases[] = {
      {u"c_small", u"-2", {u"-32768", u"-2", u"0", u"32767", nullptr}},
      {u"c_int", u"?", {u"-2147483648", u"-1", u"7", u"2147483647", nullptr}},
      {u"c_big", u"5", {u"-9223372036854775808", u"4", u"5", u"9223372036854775807", nullptr}},
      {u"c_date", u"DATE '2020-01-02'", {u"2020-01-01", u"2020-01-02", u"2021-06-30", nullptr}},
      {u"c_int", u"c_int", {u"3", nullptr}},
  };
  for (const TCase& c : cases) {
    for (const char16_t* op : {u" = ", u" <> ", u" < ", u" <= ", u" > ", u" >= "}) {
      const std::u16string text = std::u16string(c.Column) + op + c.Operand;
      TCVNEvalTestExpr expr;
      expr.SetExpression(text);
      expr.Compile();
      TReferenceRow row(DefaultEvalColumns());
      row.BindParameters(expr);
      TCVNExprEvaluator evaluator(csUnicode, &row);
      evaluator.Initialize(expr.Tokens());
      // The cast gives both elements the type const char16_t*, without which the braced list would
      // have no common type to deduce. Cases without a parameter simply run twice with the same
      // operands.
      for (const char16_t* parameter : {u"7", static_cast<const char16_t*>(nullptr)}) {
        for (const char16_t* value : c.Values) {
          const auto set = value != nullptr ? std::optional<std::u16string_view>(value) : std::nullopt;
          row.Set(c.Column, set);
          TCVNEvalTestRow fresh(DefaultEvalColumns());
          fresh.Set(c.Column, set);
          TCVNParamTexts parameters;
          if (std::u16string_view(c.Operand) == u"?") {
            if (parameter != nullptr)
              row.Parameter(0).SetAsString(parameter);
            else
              row.Parameter(0).SetNull(true);
            // The fresh evaluation gets the same parameter as a text or std::nullopt. For the
            // other cases the list stays empty, because their expressions hold no question mark.
            parameters.push_back(parameter != nullptr ? std::optional<std::u16string>(parameter)
                                                      : std::nullopt);
          }
          evaluator.Evaluate(expr.Tokens());
          EXPECT_EQ(ValueText(*expr.Tokens()->Value()), EvalText(text, fresh, parameters))
              << Utf16ToUtf8(text) << " with " << (value ? Utf16ToUtf8(value) : "NULL");
        }
      }
    }
  }
}

// An operand given a new value object (its subtree reset) is read from the
// new one: the comparison takes its operands again.
TEST(EvaluatorValues, KeptComparisonFollowsAResetOperand) {
  TCVNEvalTestExpr expr;
  // The additions make both operands computed values with objects of their own, which a reset can
  // discard, rather than plain columns.
  expr.SetExpression(u"c_int + 0 < c_small + 1");
  expr.Compile();
  TCVNEvalTestRow row(DefaultEvalColumns());
  TCVNExprEvaluator evaluator(csUnicode, &row);
  evaluator.Initialize(expr.Tokens());
  row.Set(u"c_int", u"1");
  row.Set(u"c_small", u"1");
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "TRUE");
  // Only the two operand subtrees are reset; the comparison at the root keeps its state. If it
  // still read the old objects it would answer from 1 and 2, which is TRUE, instead of from 5 and
  // 2.
  evaluator.Reset(expr.Tokens()->LeftToken());
  evaluator.Reset(expr.Tokens()->RightToken());
  row.Set(u"c_int", u"5");
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "FALSE");
  // A further row without a reset shows that the newly taken operands are followed as well, here
  // into NULL.
  row.Set(u"c_small", std::nullopt);
  evaluator.Evaluate(expr.Tokens());
  EXPECT_EQ(ValueText(*expr.Tokens()->Value()), "NULL");
}

}  // namespace
}  // namespace cvn::test
