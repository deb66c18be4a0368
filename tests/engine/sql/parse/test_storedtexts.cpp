// The definition texts a statement keeps (DEFAULT, GENERATED, COMPUTED,
// CHECK, trigger WHEN, select columns) are what the catalog compiles again
// later: each must read back, with its reader's options, to the tree the
// statement holds, whatever the expression starts or ends with.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_storedtext.h"

namespace cvn {
namespace {

// Every template with every expression put in for "$".
TEST(StoredTextTest, EveryKeptDefinitionTextReadsBack) {
  const char* const templates[] = {
      "CREATE TABLE t (a VARBYTE(4) DEFAULT $ NOT NULL)",
      "CREATE TABLE t (a VARBYTE(4) DEFAULT $)",
      "CREATE TABLE t (a VARBYTE(4) GENERATED ALWAYS AS $ NOT NULL, b INTEGER)",
      "CREATE TABLE t (a VARBYTE(4) COMPUTED ALWAYS AS $)",
      "CREATE TABLE t (a VARBYTE(4) CHECK $ <> a, CONSTRAINT c CHECK $ = a)",
      "ALTER TABLE t ALTER COLUMN a SET $",
      "CREATE TRIGGER tr AFTER UPDATE ON t WHEN $ = NewRow.a BEGIN END",
      "SELECT $, $ AS b, $ c FROM t",
      "SELECT a FROM t WHERE a IN (SELECT $ FROM u)",
  };
  const char* const expressions[] = {
      "X'0A'",        "x'ff'",         "X'0A' || X'0B'", "X'0A' + 1",  "(X'0A')",
      "'x' || X'01'", "X'01' /* c */", "X'01' -- c\r\n", "-1",         "CAST(X'01' AS VARBYTE(2))",
      "a || X'0A'",   "'it''s'",       "X'0A'X'0B'",     "\"q\"\"n\"", "COALESCE(X'01', a)",
  };
  int checked = 0;
  for (const char* form : templates) {
    for (const char* expression : expressions) {
      std::string sql = form;
      for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at))
        sql.replace(at, 1, expression);
      SCOPED_TRACE(sql);
      TCVNExprTokenPtr tree;
      try {
        tree = test::ParseStatementTree(Utf8ToUtf16(sql));
      } catch (const ECVNException&) {
        continue;  // a form the expression does not fit (a comparison where a term stands)
      }
      EXPECT_EQ(test::StoredTextFault(tree.get(), test::kDatabaseStatementOptions), "");
      ++checked;
    }
  }
  EXPECT_GE(checked, 100);
}

}  // namespace
}  // namespace cvn
