// INSERT, UPDATE and DELETE through the session's validater on the test
// catalog: the counts of values and columns, values fitting their columns,
// the types and directions of "?" parameters, and the WHERE conditions
// placed on the target table.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

struct TCase {
  const char16_t* Sql;
  std::string Expected;  // the summary of the statement's query, or the error
};

std::string Validated(std::u16string_view sql) {
  test::TCVNValidateHarness h;
  h.Expr().SetParseOptions(test::kDatabaseStatementOptions);
  const std::string result = h.Compile(sql, test::TCVNTestParseEntry::Statement);
  return result == "OK" ? h.Summary() : result;
}

TEST(DataStatements, Insert) {
  const TCase cases[] = {
      // "?" values take their column's type; a row may be read back after the insert.
      {u"INSERT INTO items VALUES (?, ?, ?)",
       "NONE | params Parameter1:INOUT:INTEGER, Parameter2:INOUT:VARCHAR, Parameter3:INOUT:SMALLINT | from "
       "items"},
      {u"INSERT INTO items (qty, order_id) VALUES (1, ?), (?, 2)",
       "NONE | params Parameter1:INOUT:INTEGER, Parameter2:INOUT:SMALLINT | from items"},
      {u"INSERT INTO items VALUES (?, ?)",
       "ERROR Invalid expression (?, ?) found, the number of INSERT values does not match the number of "
       "columns "
       "@1:27"},
      {u"INSERT INTO customers (id, name) VALUES (1)",
       "ERROR Invalid expression (1) found, the number of INSERT values does not match the number of columns "
       "@1:42"},
      {u"INSERT INTO items (order_id) VALUES ('x')",
       "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found "
       "'x' @1:38"},
      {u"INSERT INTO items (nope) VALUES (1)", "ERROR The column nope does not exist @1:20"},
      // A source query: its "?" are inputs; its columns are counted and fitted.
      {u"INSERT INTO items (order_id, product) SELECT id, name FROM customers WHERE id = ?",
       "NONE | params Parameter1:IN:INTEGER | from items"},
      {u"INSERT INTO items (order_id, qty) SELECT id FROM customers",
       "ERROR Invalid expression \"id\" found, the number of INSERT values does not match the number of "
       "columns "
       "@1:42"},
      {u"INSERT INTO items (order_id, product) SELECT id, balance FROM customers",
       "ERROR Expected NULL, Char, GUID, or VarChar expression but instead found \"balance\" @1:50"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Validated(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
}

TEST(DataStatements, UpdateAndDelete) {
  const TCase cases[] = {
      {u"UPDATE customers SET name = ?, balance = ? WHERE id = ?",
       "NONE | params Parameter1:IN:VARCHAR, Parameter2:IN:DECIMAL(19,2), Parameter3:IN:INTEGER | from "
       "customers "
       "{\"id\" = ?}"},
      // Conditions go to the table, NOT pushed down, Boolean values compared with TRUE, folded into one
      // chain.
      {u"UPDATE payments SET (amount, paid) = (1, FALSE) WHERE NOT (id > 1 OR amount = 2) AND paid",
       "NONE | from payments {(\"id\" <= 1 AND \"amount\" <> 2) AND \"paid\" = TRUE}"},
      {u"UPDATE customers SET name = 1",
       "ERROR Expected NULL, Char, GUID, or VarChar expression but instead found 1 @1:29"},
      {u"UPDATE customers SET (name, city) = ('a')",
       "ERROR Expected row value but instead found ('a') @1:38"},
      {u"UPDATE customers SET (name, 1) = ('a', 2)",
       "ERROR Expected column name expression but instead found 1 @1:29"},
      {u"UPDATE customers SET name = 'a' WHERE name",
       "ERROR Expected Boolean expression but instead found \"name\" @1:39"},
      {u"DELETE FROM payments WHERE paid AND id > ?",
       "NONE | params Parameter1:IN:INTEGER | from payments {\"paid\" = TRUE AND \"id\" > ?}"},
      {u"DELETE FROM payments WHERE amount",
       "ERROR Expected Boolean expression but instead found \"amount\" @1:28"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Validated(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
}

}  // namespace
}  // namespace cvn
