// Validation of queries against the test catalog: where conditions end up,
// joins re-rooted, hidden select columns and aggregate companions, naming,
// "?" parameters in text order, set operations, the 256-item limits, and every
// query error at its line and column. A golden is the query's summary
// (support_validate.h) or its error.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNValidateHarness;

// Validates queries and compares a one-line rendering of the result, or the error text, with a
// golden string. Most cases are table rows that pass through Validated, which builds a harness,
// compiles the text and picks the summary or the error. Where the summary cannot show enough, the
// later tests keep the harness and follow the validated tree to source tokens, data types or set
// operation members. Two tests do the steps of a compile by hand, in the order set the text,
// parse, adopt the tree, initialize the validater, validate, so that they can change the tree or
// validate only part of it.
struct Golden {
  const char16_t* Sql;
  // Holds either a summary or an error text; an error starts with "ERROR", so the two cannot be
  // confused.
  std::string Expected;
};

// Keeps failure output readable: gtest would otherwise print the bytes of the struct, and the SQL
// is what identifies a row.
void PrintTo(const Golden& golden, std::ostream* os) { *os << Utf16ToUtf8(golden.Sql); }

// Gives back a string in both outcomes, so a query that should validate but does not shows its
// error in the mismatch. The harness lives only for the call; tests that need the tree afterwards
// create their own.
std::string Validated(const std::u16string& sql) {
  TCVNValidateHarness h;
  const std::string result = h.Compile(sql);
  return result == "OK" ? h.Summary() : result;
}

// Adds nothing to the gtest base; it exists so that several tables can be instantiated over one
// test body.
class QueryGoldens : public ::testing::TestWithParam<Golden> {};

TEST_P(QueryGoldens, Summary) { EXPECT_EQ(Validated(GetParam().Sql), GetParam().Expected); }

// In a summary the FROM entries are separated by semicolons. Each shows its own conditions in
// braces, followed by the joins driven from it; what could not be placed follows under where. In
// the first golden o receives the WHERE condition on placed before the ON condition on total. A
// WHERE condition on the nullable side of an outer join has to stay: applied to o earlier, it
// would return a customer with a null order where WHERE drops the row. An OR group moves as one
// condition, and only if both halves use the same table.
INSTANTIATE_TEST_SUITE_P(
    ConditionPlacement, QueryGoldens,
    ::testing::Values(
        // Single-table conditions of WHERE and of inner joins go to their
        // table; the join condition stays; both lists keep their order.
        Golden{
            u"SELECT c.name FROM customers c INNER JOIN orders o ON o.customer_id = c.id AND o.total > 100 "
            u"WHERE c.city = 'Oslo' AND o.placed > TIMESTAMP '2020-01-01 00:00'",
            "NONE | select name=\"c\".\"name\" | from c {\"c\".\"city\" = 'Oslo'} INNER o ON "
            "\"o\".\"customer_id\" = \"c\".\"id\"; o {\"o\".\"placed\" > TIMESTAMP '2020-01-01 00:00' AND "
            "\"o\".\"total\" > 100}"},
        // On the nullable side of a left outer join: a WHERE condition stays,
        // the outer join keeps its ON conditions.
        Golden{
            u"SELECT c.name FROM customers c LEFT OUTER JOIN orders o ON o.customer_id = c.id AND o.total > "
            u"100 "
            u"WHERE o.total < 5 AND c.city = 'Oslo'",
            "NONE | select name=\"c\".\"name\" | from c {\"c\".\"city\" = 'Oslo'} LEFT o ON "
            "\"o\".\"customer_id\" = \"c\".\"id\" AND \"o\".\"total\" > 100; o | where \"o\".\"total\" < 5"},
        // An inner join's condition on a table reached through a left outer join moves to WHERE.
        Golden{u"SELECT c.name FROM customers c LEFT JOIN orders o ON o.customer_id = c.id INNER JOIN items "
               u"i ON "
               u"i.order_id = o.id AND i.qty > 2",
               "NONE | select name=\"c\".\"name\" | from c LEFT o ON \"o\".\"customer_id\" = \"c\".\"id\"; o "
               "INNER i "
               "ON \"i\".\"order_id\" = \"o\".\"id\"; i | where \"i\".\"qty\" > 2"},
        // A join left without conditions becomes a cross join, or goes when its entry has other joins.
        Golden{u"SELECT c.name FROM customers c INNER JOIN orders o ON o.total > 100",
               "NONE | select name=\"c\".\"name\" | from c CROSS o; o {\"o\".\"total\" > 100}"},
        Golden{u"SELECT c.name FROM customers c INNER JOIN orders o ON o.total > 100 INNER JOIN items i ON "
               u"i.order_id = c.id",
               "NONE | select name=\"c\".\"name\" | from c INNER i ON \"i\".\"order_id\" = \"c\".\"id\"; o "
               "{\"o\".\"total\" > 100}; i"},
        // Join conditions, OR of one table, cross-table expressions.
        Golden{u"SELECT c.name FROM customers c, orders o WHERE c.id = o.customer_id AND (c.city = 'A' OR "
               u"c.city = "
               u"'B') AND o.total + c.balance > 5",
               "NONE | select name=\"c\".\"name\" | from c {(\"c\".\"city\" = 'A' OR \"c\".\"city\" = 'B')} "
               "CROSS o; "
               "o | where \"c\".\"id\" = \"o\".\"customer_id\" AND \"o\".\"total\" + \"c\".\"balance\" > 5"},
        Golden{u"SELECT o.id FROM orders o, customers c WHERE o.customer_id = c.id OR c.city = 'x'",
               "NONE | select id=\"o\".\"id\" | from o CROSS c; c | where \"o\".\"customer_id\" = "
               "\"c\".\"id\" OR "
               "\"c\".\"city\" = 'x'"},
        // Joins are re-homed to the entry their conditions use.
        Golden{u"SELECT i.qty FROM items i JOIN orders o ON o.id = i.order_id JOIN customers c ON c.id = "
               u"o.customer_id WHERE c.city = 'x' AND i.qty = 2 AND o.total > c.balance",
               "NONE | select qty=\"i\".\"qty\" | from i {\"i\".\"qty\" = 2} INNER o ON \"o\".\"id\" = "
               "\"i\".\"order_id\"; o INNER c ON \"c\".\"id\" = \"o\".\"customer_id\"; c {\"c\".\"city\" = "
               "'x'} | "
               "where \"o\".\"total\" > \"c\".\"balance\""},
        // A right outer join is validated as the left outer join driven from its target.
        Golden{
            u"SELECT c.name, o.id FROM orders o RIGHT OUTER JOIN customers c ON c.id = o.customer_id",
            "NONE | select name=\"c\".\"name\"; id=\"o\".\"id\" | from c LEFT o ON \"o\".\"customer_id\" = "
            "\"c\".\"id\"; o"},
        // Conditions on a correlated sub-query stay; NOT is pushed down first;
        // Boolean and integer values standing alone are compared with TRUE.
        Golden{
            u"SELECT c.name FROM customers c WHERE balance > (SELECT MAX(total) FROM orders o WHERE "
            u"o.customer_id = c.id)",
            "NONE | select name=\"c\".\"name\" | from c | where \"balance\" > (SELECT ALL MAX(\"total\") AS "
            "\"MAX of total\" FROM \"orders\" AS \"o\" WHERE \"o\".\"customer_id\" = \"c\".\"id\")"},
        Golden{u"SELECT id FROM customers WHERE NOT (balance > 1 AND city = 'x')",
               "NONE | select id=\"id\" | from customers {(\"balance\" <= 1 OR \"city\" <> 'x')}"},
        Golden{u"SELECT paid FROM payments WHERE paid AND NOT (SELECT paid FROM payments p2) AND id",
               "NONE | select paid=\"paid\" | from payments {\"paid\" = TRUE AND (SELECT ALL \"paid\" AS "
               "\"paid\" "
               "FROM \"payments\" AS \"p2\") <> TRUE AND \"id\" = TRUE}"},
        // An IN sub-query without aggregates is ordered by its columns.
        Golden{
            u"SELECT id FROM payments WHERE (id, amount) IN (SELECT id, amount FROM payments)",
            "NONE | select id=\"id\" | from payments {(\"id\", \"amount\") IN (SELECT ALL \"id\" AS \"id\", "
            "\"amount\" AS \"amount\" FROM \"payments\" ORDER BY \"id\", \"amount\")}"}));

// A leading h marks a hidden column. The second unnamed expression becomes Expression1, and the
// alias __RowID becomes __RowID1 although no other column in the list has that name. AVG needs a
// SUM and a COUNT of its argument: next to a visible SUM(amount) only the COUNT is added, while
// AVG and STDDEV together add three hidden columns, SUM, COUNT and SUM SQUARES. The aggregate in
// HAVING and the one inside SUM(amount) + customer_id get hidden columns the same way. The summary
// leaves out DESC, so these rows check what is sorted by and not the direction.
INSTANTIATE_TEST_SUITE_P(
    SelectColumns, QueryGoldens,
    ::testing::Values(
        // Names: computed, aliased, clashing, aggregates; wildcards expanded.
        Golden{u"SELECT amount * 2, amount * 2, id AS __RowID, id FROM payments",
               "NONE | select Expression=\"amount\" * 2; Expression1=\"amount\" * 2; __RowID1=\"id\"; "
               "id=\"id\" | "
               "from payments"},
        Golden{u"SELECT COUNT(*), SUM(amount), MAX(id + 1), RUNSUM(amount) FROM payments",
               "NONE | select COUNT of ALL=COUNT(*); SUM of amount=SUM(\"amount\"); MAX of "
               "Expression=MAX(\"id\" + "
               "1); RUNSUM of amount=RUNSUM(\"amount\") | from payments"},
        Golden{u"SELECT p.*, customers.name FROM payments p, customers",
               "NONE | select id=\"p\".\"id\"; customer_id=\"p\".\"customer_id\"; amount=\"p\".\"amount\"; "
               "paid=\"p\".\"paid\"; memo=\"p\".\"memo\"; photo=\"p\".\"photo\"; name=\"customers\".\"name\" "
               "| from p "
               "CROSS customers; customers"},
        Golden{u"SELECT *, 1 FROM items i, orders",
               "NONE | select order_id=\"i\".\"order_id\"; product=\"i\".\"product\"; qty=\"i\".\"qty\"; "
               "id=\"orders\".\"id\"; customer_id=\"orders\".\"customer_id\"; placed=\"orders\".\"placed\"; "
               "total=\"orders\".\"total\"; Expression=1 | from i CROSS orders; orders"},
        // AVG and STDDEV carry hidden companions, shared where they coincide.
        Golden{u"SELECT AVG(amount), STDDEV(amount) FROM payments",
               "NONE | select AVG of amount=AVG(\"amount\"); STDDEV of amount=STDDEV(\"amount\"); hSUM of "
               "amount=SUM(\"amount\"); hCOUNT of amount=COUNT(\"amount\"); hSUM SQUARES of "
               "amount=SUMSQUARE(\"amount\") | from payments"},
        Golden{u"SELECT SUM(amount), AVG(amount) FROM payments",
               "NONE | select SUM of amount=SUM(\"amount\"); AVG of amount=AVG(\"amount\"); hCOUNT of "
               "amount=COUNT(\"amount\") | from payments"},
        // Grouping: aggregates inside expressions, HAVING and ORDER BY values become (hidden) columns.
        Golden{
            u"SELECT customer_id, SUM(amount) + customer_id FROM payments GROUP BY customer_id HAVING "
            u"COUNT(*) > "
            u"1 ORDER BY customer_id DESC",
            "NONE | select customer_id=\"customer_id\"; Expression=SUM(\"amount\") + \"customer_id\"; hCOUNT "
            "of "
            "ALL=COUNT(*); hSUM of amount=SUM(\"amount\") | from payments | group \"customer_id\" | having "
            "COUNT(*) > 1 | order \"customer_id\""},
        Golden{u"SELECT order_id FROM items GROUP BY order_id ORDER BY product",
               "NONE | select order_id=\"order_id\"; hproduct=\"product\" | from items | group \"order_id\" "
               "| order "
               "\"product\""},
        Golden{
            u"SELECT order_id FROM items GROUP BY order_id HAVING (SELECT MAX(total) FROM orders) > 1",
            "NONE | select order_id=\"order_id\"; hExpression=(SELECT ALL MAX(\"total\") AS \"MAX of total\" "
            "FROM "
            "\"orders\") | from items | group \"order_id\" | having (SELECT ALL MAX(\"total\") AS \"MAX of "
            "total\" FROM \"orders\") > 1"},
        // ORDER BY n names the n-th column of the result.
        Golden{
            u"SELECT id, amount * 2 AS twice FROM payments ORDER BY 2, id",
            "NONE | select id=\"id\"; twice=\"amount\" * 2 | from payments | order \"amount\" * 2, \"id\""}));

// The summary covers the first member only, and the ORDER BY of the whole operation appears there.
// Both qty and 1 resolve to the first result column, although the second member calls its column
// order_id. A BLOB column is accepted here because of UNION ALL; the same query with a plain UNION
// is among the errors below.
INSTANTIATE_TEST_SUITE_P(
    SetOperations, QueryGoldens,
    ::testing::Values(Golden{u"SELECT qty FROM items UNION SELECT qty FROM items ORDER BY qty",
                             "NONE | select qty=\"qty\" | from items | order \"qty\""},
                      Golden{u"SELECT qty FROM items UNION SELECT order_id FROM items ORDER BY 1",
                             "NONE | select qty=\"qty\" | from items | order \"qty\""},
                      Golden{u"SELECT c_blob FROM typed UNION ALL SELECT c_blob FROM typed",
                             "NONE | select c_blob=\"c_blob\" | from typed"}));

// Every message of query validation, at its line and column.
INSTANTIATE_TEST_SUITE_P(
    Errors, QueryGoldens,
    ::testing::Values(
        Golden{u"SELECT *",
               "ERROR Invalid expression * found, FROM clause required for any column references @1:8"},
        Golden{
            u"SELECT SUM(amount),\n  id FROM payments",
            "ERROR Invalid expression \"id\" found, GROUP BY clause required for any column references @2:3"},
        Golden{u"SELECT id, amount FROM payments HAVING id > 1",
               "ERROR Invalid expression \"id\" > 1 found, GROUP BY clause required for any column "
               "references @1:40"},
        Golden{u"SELECT id FROM items AS \"a.b\"",
               "ERROR Invalid expression \"items\" AS \"a.b\" found, invalid correlation name @1:16"},
        Golden{u"SELECT order_id AS \"x.y\" FROM items",
               "ERROR Invalid expression \"order_id\" found, invalid correlation name @1:8"},
        Golden{u"SELECT qty FROM items i, orders I",
               "ERROR Invalid expression \"orders\" AS \"I\" found, duplicate table or table correlation "
               "name found "
               "@1:26"},
        Golden{u"SELECT c.id FROM customers c JOIN orders o\n  ON o.id = i.order_id JOIN items i ON i.qty = "
               u"o.id",
               "ERROR Invalid expression \"o\".\"id\" = \"i\".\"order_id\" found, this expression refers to "
               "a table "
               "or column that is not in scope yet @2:6"},
        Golden{
            u"SELECT c.id FROM customers c LEFT OUTER JOIN orders o ON c.id = o.customer_id RIGHT JOIN items "
            u"i "
            u"ON 1 = 1",
            "ERROR Invalid expression \"orders\" AS \"o\" found, this table is the target of multiple join "
            "conditions @1:46"},
        Golden{u"SELECT NULL FROM items",
               "ERROR Invalid expression NULL found, a constant NULL value is not allowed as a SELECT "
               "expression "
               "@1:8"},
        Golden{u"SELECT DISTINCT memo FROM payments",
               "ERROR Invalid expression \"memo\" found, BLOB expressions not allowed @1:17"},
        Golden{u"SELECT id FROM payments GROUP BY photo",
               "ERROR Invalid expression \"photo\" found, BLOB expressions not allowed @1:34"},
        Golden{u"SELECT id FROM payments ORDER BY photo",
               "ERROR Invalid expression \"photo\" found, BLOB expressions not allowed @1:34"},
        Golden{u"SELECT c_blob FROM typed UNION SELECT c_blob FROM typed",
               "ERROR Invalid expression \"c_blob\" found, BLOB expressions not allowed @1:8"},
        Golden{u"SELECT DISTINCT c_varchar FROM typed UNION ALL SELECT c_clob FROM typed",
               "ERROR Invalid expression \"c_varchar\" found, BLOB expressions not allowed @1:17"},
        Golden{
            u"SELECT id INTO ?, ? FROM payments",
            "ERROR Invalid expression ?, ? found, the number of SELECT column must match the number of INTO "
            "clause "
            "parameters @1:11"},
        Golden{u"SELECT c_int, c_bool FROM typed UNION SELECT c_float FROM typed",
               "ERROR Invalid expression \"c_float\" found, column counts do not match @1:46"},
        Golden{
            u"SELECT c_int FROM typed UNION SELECT c_date FROM typed",
            "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
            "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression "
            "but "
            "instead found \"c_date\" @1:38"},
        Golden{u"SELECT SUM(amount) FROM payments ORDER BY 1",
               "ERROR Invalid expression 1 found, ORDER BY clause not allowed @1:43"},
        Golden{u"SELECT id, amount FROM payments ORDER BY 3",
               "ERROR Invalid expression 3 found, the ORDER BY column number is out of range @1:42"},
        Golden{u"SELECT SUM(SUM(amount)) FROM payments",
               "ERROR Invalid expression SUM(SUM(\"amount\")) found, nested aggregate functions not allowed "
               "@1:8"},
        Golden{u"SELECT zz.id FROM items",
               "ERROR Expected column name expression but instead found \"zz\".\"id\" @1:8"},
        Golden{u"SELECT c.id FROM customers c, (SELECT id FROM orders o WHERE o.customer_id = c.id) d",
               "ERROR Expected column name expression but instead found \"c\".\"id\" @1:78"},
        Golden{u"SELECT id FROM payments NOJOINOPTIMIZE JOININDEXTHRESHHOLD 1.5",
               "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 1.5 @1:60"},
        Golden{u"SELECT id FROM payments RANGE 1 TO 99999999999",
               "ERROR Invalid expression 99999999999 found, the row number is out of range @1:36"}));

// The parser lets none of these through; trees changed after parsing reach them.
TEST(QueryErrors, TreesTheParserDoesNotMake) {
  // Each row parses valid SQL and damages the tree before validation. The first wraps a GROUP BY
  // column in SUM, the other two empty the FROM and the SELECT list. With the list empty there is
  // no item to report, so the error stands at the clause keyword, column 12 for FROM and 8 for the
  // select list, and the text after "found" is blank.
  struct Case {
    const char16_t* Sql;
    // Receives the root of the parsed query and edits it in place, while the test still owns the
    // tree.
    std::function<void(TCVNExprToken&)> Change;
    std::string Expected;
  } cases[] = {
      {u"SELECT qty FROM items GROUP BY qty",
       [](TCVNExprToken& query) {
         // The GROUP BY clause holds items, and the grouped expression is argument 0 of its item.
         // The item stays in place and only its expression is exchanged.
         TCVNExprToken* item = query.Argument(CVN_QUERY_GROUPBY)->Argument(0);
         auto sum = std::make_unique<TCVNExprToken>(ttFUNCREF, toSUM);
         // Copies the position of qty while it still hangs under the item. Without it the new SUM
         // would have no place in the text, and the error could not report 1:32, where qty stands.
         sum->AssignPos(*item->Argument(0));
         // Ownership moves in two steps: the column is released from the item and becomes the
         // argument of SUM, then SUM takes the free slot.
         sum->AddArgument(item->ReleaseArgument(0));
         item->SetArgument(0, std::move(sum));
       },
       "ERROR Invalid expression SUM(\"qty\") found, aggregate functions not allowed in the GROUP BY clause "
       "@1:32"},
      {u"SELECT qty FROM items",
       [](TCVNExprToken& query) { (void)query.Argument(CVN_QUERY_FROM)->DeleteArgument(0); },
       "ERROR Expected table name but instead found  @1:12"},
      {u"SELECT qty FROM items",
       [](TCVNExprToken& query) { (void)query.Argument(CVN_QUERY_SELECT)->DeleteArgument(0); },
       "ERROR Expected column expression but instead found  @1:8"},
  };
  // Compile is not used here, because it parses and validates in one call and leaves no point at
  // which to change the tree.
  for (const Case& c : cases) {
    TCVNValidateHarness h;
    h.Expr().SetExpression(c.Sql);
    h.Parser().Initialize(h.Expr());
    TCVNExprTokenPtr tree = h.Parser().ParseQuery({poAllowQueries});
    // Has to come between parsing and AdoptTokens, which takes the tree over by move; the local
    // pointer is empty after that.
    c.Change(*tree);
    h.Expr().AdoptTokens(std::move(tree));
    // Follows AdoptTokens, so that the validater starts from the changed tree.
    h.Validater().Initialize(h.Expr());
    std::string result = "OK";
    try {
      h.Validater().Validate();
    } catch (const ECVNException& e) {
      result = test::CompileErrorText(e);
    }
    EXPECT_EQ(result, c.Expected) << Utf16ToUtf8(c.Sql);
  }
}

// ---- Scopes, types and parameters ------------------------------------------------------------------------

TEST(QueryScopes, CorrelationAndSecondPass) {
  TCVNValidateHarness h;
  ASSERT_EQ(
      h.Compile(u"SELECT c.name FROM customers c WHERE balance > (SELECT MAX(total) FROM orders o WHERE "
                u"o.customer_id = c.id) AND id IN (SELECT customer_id FROM orders)"),
      "OK");
  // The IN condition has left the WHERE clause, so the comparison with balance is now its whole
  // expression and can be read directly. Its right side is the sub-query.
  const TCVNExprToken* where = h.Tree()->Argument(CVN_QUERY_WHERE)->Argument(0);
  // c.id inside the sub-query belongs to the outer query, which is what makes it correlated and
  // keeps the condition in WHERE.
  EXPECT_EQ(where->RightToken()->TokenOperator(), toCORRELATED);
  // The uncorrelated IN condition moved onto the table.
  const TCVNExprToken* moved =
      h.Tree()->Argument(CVN_QUERY_FROM)->Argument(0)->Argument(CVN_TABLEREF_CONDITIONS);
  // Argument 0 is the first condition attached to the table, and argument 1 of that IN is its
  // sub-query.
  EXPECT_EQ(moved->Argument(0)->Argument(1)->TokenOperator(), toUNCORRELATED);
  // A table name hidden behind a correlation name is found by the second pass.
  ASSERT_EQ(h.Compile(u"SELECT customers.name FROM customers c"), "OK");
  // The second Compile produced a new tree, so the nodes are fetched again rather than reached
  // from the pointers above. The path runs from the select list to its first column and on to that
  // column's expression.
  const TCVNExprToken* column = h.Tree()->Argument(CVN_QUERY_SELECT)->Argument(0)->Argument(0);
  // customers c is known as c, yet customers.name is accepted and leads to the same FROM entry.
  EXPECT_EQ(column->SourceToken(), h.Tree()->Argument(CVN_QUERY_FROM)->Argument(0));
}

// The source query of INSERT ... SELECT does not see the target table.
TEST(QueryScopes, InsertSourceSeesNoTarget) {
  TCVNValidateHarness h;
  // orders has a column total and customers has none. If the target table were visible to the
  // source query, total would resolve to orders and no error would be raised.
  h.Expr().SetExpression(u"INSERT INTO orders (id) SELECT total FROM customers");
  h.Parser().Initialize(h.Expr());
  h.Expr().AdoptTokens(h.Parser().ParseStatement(test::kDatabaseStatementOptions));
  // The statement holds its DML query, which in turn holds the source query.
  TCVNExprToken& source = *h.Tree()->Argument(CVN_DML_QUERY)->Argument(CVN_DML_SOURCE_QUERY);
  h.Validater().Initialize(h.Expr());
  std::string result = "OK";
  try {
    // Validates just the source query, not the INSERT around it, so the error cannot come from
    // checks on the target.
    h.Validater().ValidateQuery(source);
  } catch (const ECVNException& e) {
    result = test::CompileErrorText(e);
  }
  // Reached with or without an error, since the catch above has already turned a validation error
  // into text.
  h.Validater().Unlock();
  EXPECT_EQ(result, "ERROR The column total does not exist @1:32");
}

TEST(QueryTypes, SelectColumnsAndSetOperations) {
  // The text before the slash lists the column types, the text after it the type of the query. A
  // query with one column has that column's type; with several columns it reads NULL. Set
  // operations give the common type: INTEGER with FLOAT becomes FLOAT, CHAR with VARCHAR becomes
  // VARCHAR. SUM widens, from SMALLINT to INTEGER and from INTEGER to BIGINT. Adding the one
  // character 'x' to c_varchar gives VARCHAR(21), one more than its length of 20.
  struct Case {
    std::u16string Sql;
    std::string Types;  // of the visible select columns, and of the query
  } cases[] = {
      {u"SELECT c_int FROM typed UNION SELECT c_float FROM typed", "FLOAT / FLOAT"},
      {u"SELECT c_char FROM typed UNION SELECT c_varchar FROM typed", "VARCHAR(20) / VARCHAR(20)"},
      {u"SELECT c_varchar FROM typed UNION ALL SELECT c_clob FROM typed", "CLOB / CLOB"},
      {u"SELECT paid FROM payments", "BOOLEAN / BOOLEAN"},
      {u"SELECT '', c_varchar + 'x' FROM typed", "VARCHAR(60), VARCHAR(21) / NULL"},
      {u"SELECT SUM(c_small), SUM(c_int), SUM(c_float), COUNT(*), STDDEV(c_int) FROM typed",
       "INTEGER, BIGINT, FLOAT, INTEGER, FLOAT / NULL"},
      {u"SELECT '" + std::u16string(1025, u'x') + u"' FROM items", "CLOB / CLOB"},
  };
  for (const Case& c : cases) {
    TCVNValidateHarness h;
    // A failed ASSERT ends the test here, so rows after the failing one are not run.
    ASSERT_EQ(h.Compile(c.Sql), "OK") << Utf16ToUtf8(c.Sql);
    std::string types;
    // Hidden columns are left out. STDDEV(c_int) brings some along, yet the row with five select
    // expressions expects exactly five types.
    for (TCVNExprToken* column : TCVNSQLValidater::RowValueMembers(*h.Tree()))
      types += (types.empty() ? "" : ", ") + test::TypeText(*column);
    // Only the first 60 characters of the SQL go into the message, since one row contains a
    // literal of 1025 characters.
    EXPECT_EQ(types + " / " + test::TypeText(*h.Tree()), c.Types) << Utf16ToUtf8(c.Sql.substr(0, 60));
  }
}

// Declarations stand in text order in the outermost query: those of the
// select list before those of the derived tables, which are validated (and
// numbered) first, and the later clauses after both.
TEST(QueryParameters, DeclaredInTextOrder) {
  // The number shows when a "?" was validated, its place in the list where it stands in the text.
  // The one in derived table d is validated first and becomes Parameter1, INTEGER from id. The one
  // in the select list comes next as Parameter2, SMALLINT from qty, but stands first in the list
  // because it is written first. WHERE and RANGE follow as 3 and 4. RANGE has no column to take a
  // type from and still yields INTEGER.
  EXPECT_EQ(
      Validated(u"SELECT (SELECT MAX(qty) FROM items WHERE qty > ?) AS p, d.id FROM (SELECT id FROM orders "
                u"WHERE id = ?) d WHERE d.id = ? RANGE ?"),
      "NONE | params Parameter2:IN:SMALLINT, Parameter1:IN:INTEGER, Parameter3:IN:INTEGER, "
      "Parameter4:IN:INTEGER | select p=(SELECT ALL MAX(\"qty\") AS \"MAX of qty\" FROM \"items\" WHERE "
      "\"qty\" > ?); id=\"d\".\"id\" | from d {\"d\".\"id\" = ?}");
  // INTO parameters are declared OUT and take the type of the select column in the same position:
  // INTEGER from id, DECIMAL(19,2) from amount. Those in the IN list are IN parameters typed by
  // the tested column.
  EXPECT_EQ(
      Validated(u"SELECT id, amount INTO ?, ? FROM payments WHERE amount IN (?, ?)"),
      "NONE | params Parameter1:OUT:INTEGER, Parameter2:OUT:DECIMAL(19,2), Parameter3:IN:DECIMAL(19,2), "
      "Parameter4:IN:DECIMAL(19,2) | select id=\"id\"; amount=\"amount\" | from payments {\"amount\" IN (?, "
      "?)}");
}

TEST(QueryLimits, GroupByAndOrderByItems) {
  // The list starts with one qty and the loop adds count - 1 more, so items(256) holds exactly 256
  // names.
  const auto items = [](int count) {
    std::u16string list = u"qty";
    for (int i = 1; i < count; ++i) list += u", qty";
    return list;
  };
  // An error text would begin with "ERRO", so the first four characters are enough to tell success
  // without spelling out a summary of 256 items.
  EXPECT_EQ(Validated(u"SELECT qty FROM items GROUP BY " + items(256)).substr(0, 4), "NONE");
  // Repeated columns count separately: 257 times the same qty is too many. The error is placed at
  // the first item, column 32, and not at the surplus one, which would start in column 32 + 256 *
  // 5 = 1312.
  EXPECT_EQ(
      Validated(u"SELECT qty FROM items GROUP BY " + items(257)),
      "ERROR Invalid expression \"qty\" found, the maximum number of GROUP BY columns (256) exceeded @1:32");
  // ORDER BY has the same limit, and as its keywords are as long as GROUP BY, the list again
  // begins in column 32.
  EXPECT_EQ(Validated(u"SELECT qty FROM items ORDER BY " + items(256)).substr(0, 4), "NONE");
  EXPECT_EQ(
      Validated(u"SELECT qty FROM items ORDER BY " + items(257)),
      "ERROR Invalid expression \"qty\" found, the maximum number of ORDER BY columns (256) exceeded @1:32");
}

// ORDER BY of a set operation: names and numbers of the result's columns
// sort every member by that column; anything else each member computes in a
// hidden column of its own.
TEST(QuerySetOperations, OrderByInEveryMember) {
  TCVNValidateHarness h;
  // q is the alias of the first member's column, so it names a result column, while product is in
  // neither select list.
  ASSERT_EQ(h.Compile(u"SELECT qty AS q FROM items UNION SELECT order_id FROM items i2 ORDER BY q, product"),
            "OK");
  EXPECT_EQ(h.Summary(),
            "NONE | select q=\"qty\"; hproduct=\"product\" | from items | order \"qty\", \"product\"");
  // Members of a set operation are chained: the first query is the root of the tree and holds the
  // next one as an argument.
  const TCVNExprToken* member = h.Tree()->Argument(CVN_QUERY_NEXT);
  // The member has the hidden product column too, but no order part; the ORDER BY is shown only
  // for the first query. Its own column keeps the name order_id and is matched with q by position.
  EXPECT_EQ(h.Summary(member), "NONE | select order_id=\"order_id\"; hproduct=\"product\" | from i2");
  // The member's hidden column reads its own table.
  const TCVNExprToken* product = member->Argument(CVN_QUERY_SELECT)->Argument(1)->Argument(0);
  // Both members read the table items, so comparing the source token with this member's FROM entry
  // is what tells i2 from the first member's table.
  EXPECT_EQ(product->SourceToken(), member->Argument(CVN_QUERY_FROM)->Argument(0));
}

// The text of a validated query writes select-column references as the
// referenced column's expression.
TEST(QueryText, SelectColumnReferencesReadAsTheirColumns) {
  TCVNValidateHarness h;
  // Three kinds of reference to a select column occur in one query: the alias c in GROUP BY, the
  // aggregate repeated in HAVING, and the number 2 in ORDER BY.
  ASSERT_EQ(h.Compile(u"SELECT customer_id AS c, SUM(amount) FROM payments GROUP BY c HAVING SUM(amount) > 1 "
                      u"ORDER BY 2 DESC"),
            "OK");
  // The alias c is written as "customer_id" and the number 2 as SUM("amount"). DESC is kept here,
  // unlike in a summary. The repeated SUM adds no further column to the select list, because it
  // matches the visible one.
  EXPECT_EQ(h.Text(h.Tree()),
            "SELECT ALL \"customer_id\" AS \"c\", SUM(\"amount\") AS \"SUM of amount\" FROM \"payments\" "
            "GROUP BY \"customer_id\" HAVING SUM(\"amount\") > 1 ORDER BY SUM(\"amount\") DESC");
}

}  // namespace
}  // namespace cvn
