// The expression pass: predicates, "?" parameters and their types, constants,
// row values, Boolean values standing alone, references outside queries, and
// the names of routines (variables and arrays in nested blocks, parameters,
// cursors, statements, labels), each error at its line and column.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNTestParseEntry;
using test::TCVNValidateHarness;

// Compiles short SQL texts with a test harness and compares the outcome as one string: a summary
// of the validated tree, or the error text. The query cases are rows that feed a single
// parameterized test body. The routine tests work differently: Routine parses a procedure with the
// validater detached, attaches it again, and the tests then validate chosen nodes one by one.
// Those tests read the result from the nodes themselves, whose token type and source token are
// filled in by validation, so a node has to be validated before these are compared.
struct Case {
  const char16_t* Sql;
  std::string Expected;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of Case.
// It makes a failing case show its SQL instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << Utf16ToUtf8(c.Sql); }

// Instantiated suites carry their prefix, as in Predicates/ExpressionPass, which keeps them apart
// from the plain TEST of the same suite name further down.
class ExpressionPass : public ::testing::TestWithParam<Case> {};

TEST_P(ExpressionPass, SummaryOrError) {
  // A new harness for each case, so no parameter declared by one text can show up in the summary
  // of another.
  TCVNValidateHarness h;
  const std::string result = h.Compile(GetParam().Sql);
  // The summary is only asked for after an "OK". When a case that should pass fails to compile,
  // its error text is what appears in the mismatch.
  EXPECT_EQ(result == "OK" ? h.Summary() : result, GetParam().Expected);
}

// A "?" takes its type from a typed partner: in id + ? it becomes INTEGER, and in ? BETWEEN amount
// AND ? both take DECIMAL(19,2) from amount. With no typed partner the first "?" is reported: in
// id = ? + ? that is column 36, because id does not reach into the sum. The unary minus in -? > 1
// blocks the literal in the same way, and the error points at the "?" in column 32, not at the
// minus.
INSTANTIATE_TEST_SUITE_P(
    Predicates, ExpressionPass,
    ::testing::Values(
        Case{u"SELECT id FROM payments WHERE NOT ?",
             "NONE | params Parameter1:IN:BOOLEAN | select id=\"id\" | from payments {NOT ?}"},
        Case{u"SELECT id FROM payments WHERE -? > 1",
             "ERROR Invalid expression ? found, dynamic parameter type cannot be inferred @1:32"},
        Case{u"SELECT id FROM payments WHERE id = ? + ?",
             "ERROR Invalid expression ? found, dynamic parameter type cannot be inferred @1:36"},
        Case{u"SELECT id FROM payments WHERE id + ? > 1",
             "NONE | params Parameter1:IN:INTEGER | select id=\"id\" | from payments {\"id\" + ? > 1}"},
        // MOD infers nothing: the untyped "?" fails as a NULL operand.
        Case{u"SELECT id FROM payments WHERE id MOD ? = 1",
             "ERROR Expected SmallInt, Integer, or BigInt expression but instead found ? @1:38"},
        Case{u"SELECT id FROM payments WHERE ? LIKE ?",
             "ERROR Invalid expression ? found, dynamic parameter type cannot be inferred @1:31"},
        Case{u"SELECT id FROM payments WHERE ? LIKE 'a%'",
             "NONE | params Parameter1:IN:VARCHAR | select id=\"id\" | from payments {? LIKE 'a%'}"},
        Case{u"SELECT id FROM customers WHERE name LIKE ?",
             "NONE | params Parameter1:IN:VARCHAR | select id=\"id\" | from customers {\"name\" LIKE ?}"},
        Case{u"SELECT id FROM payments WHERE memo LIKE 'a%' ESCAPE 'ab'",
             "ERROR Invalid expression 'ab' found, only a single character allowed @1:53"},
        Case{u"SELECT id FROM payments WHERE memo LIKE 'a%' ESCAPE ?",
             "ERROR Expected constant value expression but instead found ? @1:53"},
        Case{u"SELECT id FROM payments WHERE ? IN (?, ?)",
             "ERROR Invalid expression ? found, dynamic parameter type cannot be inferred @1:31"},
        Case{u"SELECT id FROM payments WHERE ? BETWEEN amount AND ?",
             "NONE | params Parameter1:IN:DECIMAL(19,2), Parameter2:IN:DECIMAL(19,2) | select id=\"id\" | "
             "from "
             "payments {? BETWEEN \"amount\" AND ?}"},
        Case{u"SELECT id FROM payments WHERE id IN (1, 'x')",
             "ERROR Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
             "Month, "
             "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression "
             "but "
             "instead found 'x' @1:41"},
        Case{u"SELECT id FROM customers WHERE city CONTAINS 'x'",
             "ERROR Invalid expression \"city\" found, CONTAINS or DOES NOT CONTAIN can only be used with a "
             "text-indexed column with a matching collation @1:32"},
        Case{u"SELECT id FROM customers WHERE name CONTAINS ?",
             "NONE | params Parameter1:IN:VARCHAR | select id=\"id\" | from customers {\"name\" CONTAINS ?}"},
        Case{u"SELECT id FROM customers WHERE 'x' CONTAINS name",
             "ERROR Expected column name expression but instead found 'x' @1:32"}));

// A row value is reported at its first member, not at its parenthesis: (1, 2, 3) opens in column
// 40 and the error says 41. Once one side is a row value the other must be one too, whichever side
// it stands on, and a sub-query with two columns counts as a row value. Members pair up by
// position, so in (id, ?) = (1, 'x') the "?" is typed by 'x' and becomes VARCHAR.
INSTANTIATE_TEST_SUITE_P(
    ValuesAndReferences, ExpressionPass,
    ::testing::Values(
        Case{u"SELECT id FROM payments WHERE (id, id) + 1 > 2",
             "ERROR Invalid expression (\"id\", \"id\") found, row values not allowed @1:32"},
        Case{u"SELECT id FROM payments WHERE (1, 2) = (1, 2, 3)",
             "ERROR Invalid expression (1, 2, 3) found, invalid number of row value members specified @1:41"},
        Case{u"SELECT id FROM payments WHERE (id, 2) = 1",
             "ERROR Expected row value but instead found 1 @1:41"},
        Case{u"SELECT id FROM payments WHERE 1 = (id, 2)",
             "ERROR Expected row value but instead found 1 @1:31"},
        Case{u"SELECT id FROM payments WHERE id = (SELECT id, amount FROM payments)",
             "ERROR Expected row value but instead found \"id\" @1:31"},
        Case{u"SELECT id FROM payments WHERE (id, ?) = (1, 'x')",
             "NONE | params Parameter1:IN:VARCHAR | select id=\"id\" | from payments {(\"id\", ?) = (1, "
             "'x')}"},
        // A quoted "*" is a column name like any other, never the wildcard.
        Case{u"SELECT id FROM payments WHERE \"*\" = 1", "ERROR The column * does not exist @1:31"},
        Case{u"SELECT \"*\" FROM payments", "ERROR The column * does not exist @1:8"},
        Case{u"SELECT DATE '2020-13-45' FROM items",
             "ERROR Expected Date expression but instead found DATE '2020-13-45' @1:8"},
        Case{u"SELECT TIME '25:00' FROM items",
             "ERROR Expected Time expression but instead found TIME '25:00' @1:8"},
        Case{u"SELECT TIMESTAMP '2020-01-01 x' FROM items",
             "ERROR Expected Timestamp expression but instead found TIMESTAMP '2020-01-01 x' @1:8"},
        Case{u"SELECT INTERVAL 'x' YEAR FROM items",
             "ERROR Expected Interval Year, Interval Year To Month, or Interval Month expression but instead "
             "found "
             "INTERVAL 'x' YEAR @1:8"},
        // A Boolean or integer alone in a condition is compared with TRUE; in the select list it stays.
        Case{u"SELECT paid FROM payments WHERE paid OR id",
             "NONE | select paid=\"paid\" | from payments {\"paid\" = TRUE OR \"id\" = TRUE}"},
        Case{u"SELECT id FROM payments p JOIN payments q ON q.paid WHERE p.id = q.id",
             "NONE | select id=\"id\" | from p CROSS q; q {\"q\".\"paid\" = TRUE} | where \"p\".\"id\" = "
             "\"q\".\"id\""},
        Case{u"SELECT NewRow.qty FROM items",
             "ERROR Invalid expression \"NewRow\".\"qty\" found, the column reference must be prefaced with "
             "a row "
             "identifier @1:8"}));

// Outside a query a "?" has no declaration and a name no table.
TEST(ExpressionPass, OutsideQueries) {
  TCVNValidateHarness h;
  // The line break restarts the column count: the "?" follows one space on the second line, hence
  // 2:2.
  EXPECT_EQ(h.Compile(u"1 +\n ?", TCVNTestParseEntry::Expr),
            "ERROR Invalid expression ? found, the referenced dynamic parameter does not exist @2:2");
  // The message lists variables and arrays but no columns, since without a query a bare name can
  // only be looked up among the names of a routine.
  EXPECT_EQ(
      h.Compile(u"x + 1", TCVNTestParseEntry::Expr),
      "ERROR Expected array variable name, array variable element name, or variable name expression but "
      "instead found \"x\" @1:1");
  // The required type of a column expression.
  h.Validater().SetRequiredDataType(CVN_TYPE_DATE);
  // A date literal meets the required type set just before.
  EXPECT_EQ(h.Compile(u"DATE '2020-01-01'", TCVNTestParseEntry::Expr), "OK");
  // 1 is not a date, so this "OK" shows that the requirement did not carry over to a second
  // Compile.
  EXPECT_EQ(h.Compile(u"1", TCVNTestParseEntry::Expr), "OK");  // the test catalog clears it
}

// ---- Routines
// -----------------------------------------------------------------------------------------------

// A routine parsed but not validated, with the validater bound for direct
// checks of its nodes.
class Routine {
 public:
  // The order matters. Compile runs while the expression has no validater, so it only parses and
  // leaves references unresolved. The validater is attached afterwards and initialized on the
  // parsed tree, which makes it ready for calls on single nodes.
  explicit Routine(const std::u16string& text, TCVNTestParseEntry entry = TCVNTestParseEntry::Procedure) {
    h.Expr().SetValidater(nullptr);
    Result = h.Compile(text, entry);
    h.Expr().SetValidater(&h.Validater());
    h.Validater().Initialize(h.Expr());
  }
  // Balances the Initialize of the constructor, also when a failed ASSERT leaves a test early. It
  // runs before the member h is destroyed.
  ~Routine() { h.Validater().Unlock(); }

  // The n-th node (from 0, in tree order) for which pred holds.
  TCVNExprToken* Find(const std::function<bool(const TCVNExprToken&)>& pred, int n = 0) {
    TCVNExprToken* found = nullptr;
    // The order of the three tests is what makes the count work: n drops only on a node that pred
    // accepts, and not at all once a node is found. With n = 1 the first match compares 1 and
    // leaves 0, the second compares 0 and is taken. The walk still visits the remaining nodes, but
    // the first test keeps them from replacing the result.
    ForEachToken(h.Tree(), [&](TCVNExprToken& node) {
      if (found == nullptr && pred(node) && n-- == 0) found = &node;
    });
    // Null when fewer than n + 1 nodes match, so a caller that dereferences the result at once
    // relies on its SQL text holding that many.
    return found;
  }
  // Counts statements over the whole routine in tree order, including those in nested blocks, so n
  // is not relative to a block.
  TCVNExprToken* Statement(TCVNTokenOperator op, int n = 0) {
    return Find(
        [op](const TCVNExprToken& t) { return t.TokenType() == ttCONTROL && t.TokenOperator() == op; }, n);
  }
  // The type tells a declaration from its uses: s2 is found as ttSTATEMENT where it is introduced
  // and as ttSTATEMENTREF where it is used.
  TCVNExprToken* Named(const std::u16string& name, TCVNTokenType type, int n = 0) {
    return Find([&](const TCVNExprToken& t) { return t.TokenType() == type && t.Name() == name; }, n);
  }
  // "OK" or the error of check.
  std::string Run(const std::function<void()>& check) {
    // Only ECVNException becomes text. Any other exception passes through and fails the test in
    // gtest.
    try {
      check();
      return "OK";
    } catch (const ECVNException& e) {
      return test::CompileErrorText(e);
    }
  }
  // The node is changed in place, so its new token type and source token can be read from the same
  // pointer afterwards. It must not be null.
  std::string Validate(TCVNExprToken* node) {
    return Run([&] { h.Validater().ValidateExpression(*node); });
  }

  // Nodes returned by Find belong to the tree reached through this harness and must not be used
  // after the Routine is gone.
  TCVNValidateHarness h;
  // Outcome of the parse alone. Tests assert that it is "OK" before they look for nodes.
  std::string Result;
};

TEST(RoutineNames, VariablesArraysAndParameters) {
  Routine r(
      u"PROCEDURE p (a INTEGER, OUT b VARCHAR(5))\n"
      u"BEGIN\n"
      u"  DECLARE x INTEGER;\n"
      u"  DECLARE arr INTEGER ARRAY [3];\n"
      u"  BEGIN\n"
      u"    DECLARE x VARCHAR(10) COLLATE ANSI_CI;\n"
      u"    SET x = a;\n"
      u"  END;\n"
      u"  SET x = arr[1];\n"
      u"  SET b = arr;\n"
      u"  SET x = arr + 1;\n"
      u"  SET x = y;\n"
      u"END");
  ASSERT_EQ(r.Result, "OK");
  // Tree order follows the text here, so 0 is the declaration in the outer block and 1 the one in
  // the inner block.
  const TCVNExprToken* outerX = r.Named(u"x", ttVARIABLE, 0);
  const TCVNExprToken* innerX = r.Named(u"x", ttVARIABLE, 1);
  const TCVNExprToken* array = r.Named(u"arr", ttARRAY);
  // Index 0 is SET x = a inside the inner block; 1 to 4 are the four assignments after it.
  // Argument 0 of a SET is the assignment, with the target on its left and the value on its right.
  const auto assignment = [&r](int n) { return r.Statement(toSET, n)->Argument(0); };

  // The inner block's x hides the outer one; a routine parameter is found last.
  TCVNExprToken* set = assignment(0);
  // The two sides are validated separately, so this checks how names resolve and not whether the
  // value suits the target.
  ASSERT_EQ(r.Validate(set->LeftToken()), "OK");
  ASSERT_EQ(r.Validate(set->RightToken()), "OK");
  EXPECT_EQ(set->LeftToken()->TokenType(), ttVARIABLEREF);
  EXPECT_EQ(set->LeftToken()->SourceToken(), innerX);
  EXPECT_EQ(set->RightToken()->TokenType(), ttPARAMREF);
  EXPECT_EQ(set->RightToken()->SourceToken(), r.Named(u"a", ttPARAM));

  // The inner block has ended, so the same name x now leads to the outer declaration.
  set = assignment(1);
  ASSERT_EQ(r.Validate(set->LeftToken()), "OK");
  ASSERT_EQ(r.Validate(set->RightToken()), "OK");
  EXPECT_EQ(set->LeftToken()->SourceToken(), outerX);
  EXPECT_EQ(set->RightToken()->TokenType(), ttARRAYELEMENTREF);
  EXPECT_EQ(set->RightToken()->SourceToken(), array);

  // A whole array is accepted when it stands alone as the value. As an operand of + it is refused
  // below, and the error points at arr rather than at the operator.
  set = assignment(2);
  ASSERT_EQ(r.Validate(set->RightToken()), "OK");
  EXPECT_EQ(set->RightToken()->TokenType(), ttARRAYREF);

  EXPECT_EQ(r.Validate(assignment(3)->RightToken()),
            "ERROR Invalid expression arr found, array references not allowed @11:11");
  EXPECT_EQ(
      r.Validate(assignment(4)->RightToken()),
      "ERROR Expected array variable name, array variable element name, or variable name expression but "
      "instead found \"y\" @12:11");

  // References made by the compiler itself are checked the same way.
  TCVNExprToken* y = assignment(4)->RightToken();
  // The failed check left y usable, so the node is turned into a typed reference by hand. The
  // error now names the one kind that was looked for instead of listing the possible kinds.
  y->SetTokenType(ttVARIABLEREF);
  EXPECT_EQ(r.Validate(y), "ERROR Invalid expression y found, the referenced variable does not exist @12:11");
  y->SetTokenType(ttPARAMREF);
  EXPECT_EQ(r.Validate(y),
            "ERROR Invalid expression y found, the referenced parameter does not exist @12:11");
}

TEST(RoutineNames, CollationOfAVariableReference) {
  Routine r(u"PROCEDURE p () BEGIN DECLARE x VARCHAR(10); SET x = x COLLATE ANSI_CI; END");
  ASSERT_EQ(r.Result, "OK");
  // x is declared without a collation, so the one expected here comes from the COLLATE clause on
  // the reference.
  TCVNExprToken* value = r.Statement(toSET)->Argument(0)->RightToken();
  ASSERT_EQ(r.Validate(value), "OK");
  EXPECT_EQ(value->Collation(), CVN_COLLATION_IGNORE_CASE);
}

TEST(RoutineNames, CursorsAndStatements) {
  Routine r(
      u"PROCEDURE p ()\n"
      u"BEGIN\n"
      u"  DECLARE s STATEMENT;\n"
      u"  DECLARE c CURSOR FOR s2;\n"
      u"  PREPARE s2 FROM 'SELECT 1';\n"
      u"  OPEN c;\n"
      u"  EXECUTE s;\n"
      u"  CLOSE nope;\n"
      u"  EXECUTE nope;\n"
      u"END");
  ASSERT_EQ(r.Result, "OK");
  // The text has no DECLARE s2 STATEMENT. The declaration that PREPARE resolves to comes from the
  // cursor's FOR clause.
  TCVNExprToken* prepared = r.Named(u"s2", ttSTATEMENTREF);
  ASSERT_EQ(r.Validate(prepared), "OK");
  EXPECT_EQ(prepared->SourceToken(), r.Named(u"s2", ttSTATEMENT));
  TCVNExprToken* cursor = r.Named(u"c", ttCURSORREF);
  ASSERT_EQ(r.Validate(cursor), "OK");
  EXPECT_EQ(cursor->SourceToken(), r.Named(u"c", ttCURSOR));
  TCVNExprToken* statement = r.Named(u"s", ttSTATEMENTREF);
  ASSERT_EQ(r.Validate(statement), "OK");
  EXPECT_EQ(statement->SourceToken(), r.Named(u"s", ttSTATEMENT));
  // CLOSE and EXECUTE both use the name nope; the token type passed to Named selects which of the
  // two is checked.
  EXPECT_EQ(r.Validate(r.Named(u"nope", ttCURSORREF)),
            "ERROR Invalid expression nope found, the referenced cursor does not exist @8:9");
  EXPECT_EQ(r.Validate(r.Named(u"nope", ttSTATEMENTREF)),
            "ERROR Invalid expression nope found, the referenced statement does not exist @9:11");
}

TEST(RoutineNames, Labels) {
  // Without a label, LEAVE goes to the nearest enclosing block or loop, while ITERATE accepts only
  // a loop. A label reaches past inner levels: LEAVE b from within a WHILE ends at block b. An IF
  // in between is no target.
  struct LabelCase {
    const char16_t* Body;
    TCVNTokenOperator Statement;
    std::string Target;  // the target's kind and name, or the error
  } cases[] = {
      {u"LEAVE;", toLEAVE, "block"},
      {u"ITERATE;", toITERATE,
       "ERROR Invalid expression ITERATE found, ITERATE not allowed in non-looping statement block @1:22"},
      {u"WHILE TRUE DO ITERATE; END WHILE;", toITERATE, "loop"},
      {u"WHILE TRUE DO LEAVE; END WHILE;", toLEAVE, "loop"},
      {u"outer: LOOP IF TRUE THEN LEAVE outer; END IF; END LOOP;", toLEAVE, "loop outer"},
      {u"outer: LOOP inner: LOOP ITERATE outer; END LOOP; END LOOP;", toITERATE, "loop outer"},
      {u"b: BEGIN LEAVE b; END;", toLEAVE, "block b"},
      {u"b: BEGIN WHILE TRUE DO LEAVE b; END WHILE; END;", toLEAVE, "block b"},
      {u"LEAVE nowhere;", toLEAVE,
       "ERROR Invalid expression LEAVE nowhere found, the referenced label does not exist @1:22"},
      {u"b: BEGIN SET x = 1; EXCEPTION RETRY; END;", toRETRY, "block"},
  };
  for (const LabelCase& c : cases) {
    // The text put before the body is 21 characters long, so a body starts in column 22, the
    // column in the expected errors.
    Routine r(u"PROCEDURE p () BEGIN " + std::u16string(c.Body) + u" END");
    // SET x = 1 in one body uses an undeclared x and still gives "OK", because nothing has been
    // validated yet. A failed ASSERT ends the loop, while the EXPECT at its end lets later rows
    // run.
    ASSERT_EQ(r.Result, "OK") << Utf16ToUtf8(c.Body);
    TCVNExprToken* statement = r.Statement(c.Statement);
    ASSERT_NE(statement, nullptr) << Utf16ToUtf8(c.Body);
    std::string result = r.Run([&] { r.h.Validater().ResolveLabel(*statement); });
    if (result == "OK") {
      const TCVNExprToken* target = statement->TargetToken();
      // Anything that is not a ttBLOCK reads as "loop". The RETRY row expects "block" without a
      // name, which shows that its target is not the surrounding block b.
      result = target->TokenType() == ttBLOCK ? "block" : "loop";
      if (!target->Name().empty()) result += " " + Utf16ToUtf8(target->Name());
    }
    EXPECT_EQ(result, c.Target) << Utf16ToUtf8(c.Body);
  }
  // A statement outside every block has no target.
  Routine outside(u"PROCEDURE p () BEGIN LEAVE; END");
  // This node hangs in no tree, so there is no enclosing block to find. Its line and column are
  // set by hand because the error text reports them. The routine above only supplies an
  // initialized validater; its own LEAVE is not the one resolved.
  TCVNExprToken leave(ttCONTROL, toLEAVE);
  leave.SetLine(3);
  leave.SetCol(4);
  EXPECT_EQ(outside.Run([&] { outside.h.Validater().ResolveLabel(leave); }),
            "ERROR Invalid expression LEAVE found, ITERATE or LEAVE not allowed outside of block @3:4");
  // RETRY goes to the outermost block.
  Routine r(u"PROCEDURE p () BEGIN b: BEGIN SET x = 1; EXCEPTION RETRY; END; END");
  TCVNExprToken* retry = r.Statement(toRETRY);
  r.h.Validater().ResolveLabel(*retry);
  // Compares the node itself with the routine's body, where the table above could compare only
  // kind and name.
  EXPECT_EQ(retry->TargetToken(), r.h.Tree()->Argument(CVN_ROUTINE_BLOCK));
}

}  // namespace
}  // namespace cvn
