// The highest trees the parser accepts go through every operation that walks
// a whole tree (copy, compare, size, the searches, the operator rewriting,
// the row-filter preparation, the optimiser and the text builder) on a
// thread with a 2 MB stack, the sanitizer build's frames included.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_smallstack.h"

namespace cvn {
namespace {

std::u16string Repeat(std::u16string_view text, int count) {
  std::u16string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// A compiled expression that parses its text with the SQL parser and
// estimates every condition as an index scan of a few rows, so that the
// optimiser merges, orders and demotes terms all the way down.
class DeepExpr : public TCVNCompiledExpr {
 public:
  bool Query = false;

 protected:
  TCVNExprTokenPtr ParseTokens() override {
    FParser.Initialize(*this);
    const TCVNParseOptions options{poAllowQueries, poAllowTableQualifier, poAllowRowValues};
    return Query ? FParser.ParseQuery(options) : FParser.ParseExpr(options);
  }
  int32_t FilterRowSize() override { return 100; }
  int32_t FilterRowCount() override { return 1000; }
  TCVNString FilterTableName() override { return u"t"; }
  void EstimateFilterCondition(TCVNExprToken* token) override {
    token->SetOptimizeType(2);
    token->SetOptimizeCount(static_cast<int32_t>(token->ExprPos() % 7 + 1));
    token->SetOptimizeCost(token->OptimizeCount() * 10);
    token->SetOptimizeName(u"idx");
  }
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool) override {
    TCVNSQLTextBuilder builder;
    builder.SetIncludePlan(plan);
    builder.SetIncludePlanCosts(planCosts);
    builder.BuildExpr(token);
    return builder.ExpressionLiteral();
  }

 private:
  test::TCVNTestSQLParser FParser;
};

// Runs every whole-tree operation over the text; "OK" or what failed.
std::string Exercise(const std::u16string& text, bool query) {
  try {
    DeepExpr expr;
    expr.Query = query;
    expr.SetExpression(text);
    expr.Compile();
    TCVNExprToken* tree = expr.Tokens();
    if (tree == nullptr) return "no tree";

    TCVNExprTokenPtr clone = CloneTree(tree);
    if (!SameTree(clone.get(), tree)) return "clone differs";
    if (clone->MemorySize() != tree->MemorySize()) return "sizes differ";
    TCVNExpr owner;
    owner.SetTokens(tree);
    if (!owner.Compare(expr)) return "owner differs";

    ContainsUDF(tree);
    ContainsAggregate(tree);
    ContainsInputParams(tree);
    ContainsCrossTableExpr(tree);
    ContainsOuterColumnRef(tree);
    FirstPositionedToken(tree);
    int columns = 0;
    for (TCVNExprToken* c = FindNextColumnRef(tree, nullptr); c != nullptr && columns < 5;
         c = FindNextColumnRef(tree, c)) {
      ++columns;
    }

    TCVNSQLTextBuilder builder;
    builder.BuildExpr(tree);
    if (builder.ExpressionLiteral().empty()) return "no text";

    CommuteComparisons(clone.get());
    clone = PushDownNot(std::move(clone), true);

    expr.SetCostOptimization(true);
    expr.Optimize();
    if (expr.GetPlan().empty()) return "no plan";
    expr.Normalize(true, false);
    expr.SetupLinkedColumns(nullptr);
    expr.ResetBitmaps();
    expr.RenameSymbols(ttCOLUMNREF, u"a", u"b");
    return "OK";
  } catch (const ECVNException& e) {
    return Utf16ToUtf8(e.Message());
  }
}

TEST(DeepTreesThreads, WholeTreeOperationsFitASmallThreadStack) {
  struct Job {
    std::u16string text;
    bool query;
    std::string result;
  };
  std::u16string orChain = u"a = 0";
  for (int i = 1; i < 999; ++i) orChain += u" OR a = " + IntToStr16(i);
  std::u16string andChain = u"a = 0";
  for (int i = 1; i < 999; ++i) andChain += u" AND a > " + IntToStr16(i);
  Job jobs[] = {
      {orChain, false, {}},
      {andChain, false, {}},
      {u"NOT " + Repeat(u"(NOT ", 250) + u"a = 1" + Repeat(u")", 250), false, {}},
      {u"a" + Repeat(u" + a", 999), false, {}},
      {Repeat(u"(", 200) + u"a" + Repeat(u" + a)", 200), false, {}},
      {Repeat(u"(", 255) + u"a = 1" + Repeat(u")", 255), false, {}},
      {Repeat(u"ABS(", 255) + u"a" + Repeat(u")", 255), false, {}},
      {Repeat(u"CASE WHEN ", 250) + u"a = 1" + Repeat(u" THEN 1 END = 1", 250), false, {}},
      {Repeat(u"a IN (SELECT a FROM t WHERE ", 125) + u"a = 1" + Repeat(u")", 125), false, {}},
      {Repeat(u"a BETWEEN (", 250) + u"1" + Repeat(u") AND 2", 250), false, {}},
      {u"SELECT * FROM " + Repeat(u"(SELECT * FROM ", 254) + u"t" + Repeat(u") x", 254), true, {}},
      {u"SELECT a FROM t WHERE " + andChain, true, {}},
  };
  for (Job& job : jobs) {
    ASSERT_TRUE(test::RunOnSmallStack([&job] { job.result = Exercise(job.text, job.query); }));
    EXPECT_EQ(job.result, "OK") << Utf16ToUtf8(job.text.substr(0, 60));
  }
}

}  // namespace
}  // namespace cvn
