// The parser bound to a compiled expression: errors become the expression's
// error 700 with its kind, line and column; the table-qualifier hook is asked;
// a compile runs the parser through the expression's parse hook.

#include <gtest/gtest.h>

#include "engine/foundation/base/cvnerror.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_testcatalog.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn {
namespace {

using test::TCVNTestCatalogExpr;
using test::TCVNTestParseEntry;
using test::TCVNTestSQLParser;

TEST(ParseBinding, ErrorsAreTheExpressionsError700) {
  TCVNCompiledExpr expr;
  expr.SetExpression(u"a +\r\n  )");
  TCVNTestSQLParser parser;
  parser.Initialize(expr);
  try {
    parser.ParseExpr({});
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error was found in the expression at line 2 and column 3 (Expected expression but instead "
              u"found ))");
    EXPECT_EQ(e.ErrorLine(), 2);
    EXPECT_EQ(e.ErrorColumn(), 3);
  }
  // The object's start line replaces the line.
  expr.SetStartLine(12);
  parser.Initialize(expr);
  try {
    parser.ParseExpr({});
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorLine(), 12);
    EXPECT_EQ(e.ErrorColumn(), 3);
  }
  // Bound to bare text again, errors no longer reach the expression.
  parser.Initialize(std::u16string_view(u"("));
  try {
    parser.ParseExpr({});
    FAIL() << "no error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Missing expression");
  }
}

TEST(ParseBinding, TableQualifierHookDropsTheQualifier) {
  TCVNTestCatalogExpr expr;
  TCVNTestSQLParser parser;
  expr.SetExpression(u"t.a = 1");
  parser.Initialize(expr);
  EXPECT_THROW(parser.ParseExpr({}), ECVNException);
  expr.SetAllowTableQualifier(true);
  parser.Initialize(expr);
  TCVNExprTokenPtr tree = parser.ParseExpr({});
  EXPECT_EQ(test::DumpTree(tree.get()), "BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}");
}

TEST(ParseBinding, CompileRunsTheParser) {
  TCVNTestCatalogExpr expr;
  TCVNTestSQLParser parser;
  expr.SetParser(&parser);
  expr.SetParseEntry(TCVNTestParseEntry::Query);
  expr.SetExpression(u"SELECT a FROM t WHERE b = 1");
  expr.Compile();
  ASSERT_TRUE(expr.Compiled());
  ASSERT_NE(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.Tokens()->TokenType(), ttQUERY);
  expr.SetExpression(u"SELECT a FROM t WHERE");
  EXPECT_THROW(expr.Compile(), ECVNException);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

}  // namespace
}  // namespace cvn
