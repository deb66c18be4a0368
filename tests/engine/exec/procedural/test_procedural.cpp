// A corpus of procedural blocks run on the local evaluator against fake
// databases and session services: blocks and declarations, loops and jumps,
// exceptions with FINALLY, RAISE and RETRY, recursion through the value
// stack, transactions, messages, USE and EXECUTE IMMEDIATE.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_routine.h"

namespace cvn::test {
namespace {

struct TCase {
  const char16_t* Body;  // the statements between BEGIN and END of a script
  std::string Expected;  // the events and operations, then the outcome
};

void CheckCases(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) {
    TCVNRoutineSession session;
    const std::u16string text = u"SCRIPT\nBEGIN\n" + std::u16string(c.Body) + u"\nEND";
    EXPECT_EQ(session.Run(text), c.Expected) << Utf16ToUtf8(c.Body);
  }
}

TEST(ProceduralBlocks, DeclarationsAndAssignments) {
  CheckCases({
      {u"DECLARE a, b INTEGER DEFAULT 4; SET a = a + 1, b = a * 2; LOG CAST(a AS VARCHAR(5)) + ',' + "
       u"CAST(b AS VARCHAR(5));",
       "5,10"},
      {u"DECLARE v VARCHAR(3); LOG COALESCE(v, 'null');", "null"},
      {u"DECLARE v VARCHAR(3); SET v = 'abcd';",
       "!ERROR 1011 An error occurred with the variable v (The value abcd would result in truncation) @0:0"},
      {u"DECLARE a, b INTEGER ARRAY [3]; SET b[2] = 20; LOG CAST(CARDINALITY(b) AS VARCHAR(5)); "
       u"SET a[1] = 1, a[3] = 3; SET b = a; "
       u"LOG CAST(b[1] AS VARCHAR(5)) + ',' + CAST(b[2] AS VARCHAR(5)) + ',' + CAST(b[3] AS VARCHAR(5));",
       "2|1,20,3"},
      {u"DECLARE a INTEGER ARRAY [2] DEFAULT 7; LOG CAST(a[1] + a[2] AS VARCHAR(5));", "14"},
      {u"DECLARE a INTEGER ARRAY [3]; SET a[4] = 1;",
       "!ERROR 1011 An error occurred with the array a (The value 4 is out of the range of permissible index "
       "values) @0:0"},
      {u"DECLARE x INTEGER DEFAULT 1; BEGIN DECLARE x INTEGER DEFAULT 2; LOG CAST(x AS VARCHAR(5)); END; "
       u"LOG CAST(x AS VARCHAR(5));",
       "2|1"},
      {u"ABORT; LOG CASE WHEN ABORTED() THEN 'aborted' ELSE 'no' END;", "aborted"},
  });
}

}  // namespace
}  // namespace cvn::test
