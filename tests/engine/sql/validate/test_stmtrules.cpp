// Tree rules without the catalog: names that become file names must be one
// path component; RETURN anywhere in a function body counts.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/validate/cvnstmtrules.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

using test::ParseStatementTree;

using namespace std::string_literals;

// Parses statements and runs two rules directly on the trees, with no host and no catalog.
// FindUnsafeFileName returns the first node whose name cannot serve as a single file name and sets
// a reason; ContainsReturn tells whether a block holds a RETURN at any depth. The tables cover
// file, backup, update and store names, and function bodies with and without a nested RETURN. The
// returned node belongs to the parsed tree, so the tree must outlive the comparison.
TEST(StatementRulesTest, FileNamesAreSinglePathComponents) {
  struct TCase {
    // A std::u16string because one row holds a NUL inside the statement. With the s suffix the
    // literal keeps its full length; built from a plain pointer, the text would end at the NUL.
    std::u16string sql;
    const char* name;  // the refused name, nullptr when all pass
    // An empty reason marks the NUL row, which the loop compares by other means. The row with the
    // empty name still has a reason, so it takes the normal path.
    const char* reason;
  };
  // Store names are held to the same rule as file names: in the RESTORE row the file b passes and
  // the store "/etc" is refused. In the COPY row with two bad names, "a/b" is reported and not
  // "..", since it comes first in the text.
  const TCase cases[] = {
      {u"COPY FILE \"a.csv\" IN STORE s TO \"b c\" IN STORE t", nullptr, ""},
      {u"COPY FILE a IN STORE s TO \"../b\"", "../b", "the name cannot contain a path"},
      {u"DELETE FILE \"x\\y\" FROM STORE s", "x\\y", "the name cannot contain a path"},
      {u"RENAME FILE a IN STORE s TO \"..\"", "..", "the name cannot refer to a folder"},
      {u"IMPORT TABLE t FROM \".\" IN STORE s", ".", "the name cannot refer to a folder"},
      {u"EXPORT TABLE t TO \"C:boot\" IN STORE s", "C:boot", "the name cannot contain a drive"},
      {u"BACKUP DATABASE d AS \"\" TO STORE s", "", "the name cannot be empty"},
      {u"RESTORE DATABASE d FROM b IN STORE \"/etc\"", "/etc", "the name cannot contain a path"},
      {u"SAVE UPDATES FOR DATABASE d AS \"u/v\" TO STORE s", "u/v", "the name cannot contain a path"},
      {u"LOAD UPDATES FOR DATABASE d FROM \"a\0b\" IN STORE s"s, "a", ""},
      {u"CREATE TABLE t FROM UPDATES \"..\" IN STORE s", "..", "the name cannot refer to a folder"},
      {u"CREATE STORE \"a/b\" AS LOCAL PATH 'x'", "a/b", "the name cannot contain a path"},
      {u"SET BACKUPS STORE TO \"\\\\server\"", "\\\\server", "the name cannot contain a path"},
      // The first refused name in the text counts.
      {u"COPY FILE \"a/b\" IN STORE \"..\" TO c", "a/b", "the name cannot contain a path"},
      // Paths of databases and local stores are settings, not names.
      {u"CREATE DATABASE d PATH '../data'", nullptr, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    TCVNExprTokenPtr tree = ParseStatementTree(c.sql);
    // Output of the call below. Rows that expect no finding do not look at it.
    std::u16string_view reason;
    const TCVNExprToken* found = FindUnsafeFileName(*tree, reason);
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    // Stops the test here on null, because the comparisons below read the node's name.
    ASSERT_NE(found, nullptr);
    // name is a C string and would end at the NUL, so this row cannot be compared through it. The
    // expected name is built with an explicit length of 3: a, NUL, b.
    if (*c.reason == 0) {
      // The NUL case: the name holds it.
      EXPECT_EQ(found->Name(), std::u16string(u"a\0b", 3));
      EXPECT_EQ(Utf16ToUtf8(reason), "the name cannot contain a NUL character");
      continue;
    }
    EXPECT_EQ(Utf16ToUtf8(found->Name()), c.name);
    EXPECT_EQ(Utf16ToUtf8(reason), c.reason);
  }
}

// The rule asks whether a RETURN exists, not whether every path reaches one: IF a > 0 THEN RETURN
// a without an ELSE counts as returning. The last two rows that return put the RETURN inside an IF
// and inside a nested BEGIN block, so a search of the top-level statements alone would fail them.
TEST(StatementRulesTest, ReturnAnywhereInTheBody) {
  struct TCase {
    const char16_t* sql;
    bool returns;
  };
  const TCase cases[] = {
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN END", false},
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN DECLARE a INTEGER; SET a = 1; END", false},
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN RETURN 1; END", true},
      {u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN IF a > 0 THEN RETURN a; END IF; END", true},
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN BEGIN RETURN 2; END; END", true},
  };
  for (const TCase& c : cases) {
    TCVNExprTokenPtr tree = ParseStatementTree(c.sql);
    const TCVNExprToken* block = tree->Argument(CVN_STMT_NAME)->Argument(CVN_ROUTINE_BLOCK);
    // Guards the dereference below, in case a function is parsed without a block.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ContainsReturn(*block), c.returns) << Utf16ToUtf8(c.sql);
  }
}

}  // namespace
}  // namespace cvn
