// The slot-count check that the parser goldens, the round-trip test and the
// fuzz corpora run over their trees: it must see a fixed node that lost or
// gained a slot, wherever the node stands.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn {
namespace {

TEST(TreeShapeTest, ParsedTreesPassAndAChangedSlotCountIsFound) {
  struct TCase {
    const char16_t* sql;
    std::function<TCVNExprToken*(TCVNExprToken&)> node;  // the fixed node to change
    const char* where;                                   // the end of the reported path
  };
  const TCase cases[] = {
      {u"CREATE TABLE t (a INTEGER NOT NULL, CONSTRAINT k PRIMARY KEY (a))",
       [](TCVNExprToken& root) {
         return root.Argument(CVN_TABLE_ELEMENTS)->Argument(0)->Argument(CVN_ACTION_OBJECT);
       },
       "[0]CLAUSE.ADD/[0]COLUMN"},
      {u"ALTER TABLE t ALTER COLUMN a SET 1",
       [](TCVNExprToken& root) {
         return root.Argument(CVN_TABLE_ELEMENTS)->Argument(0)->Argument(CVN_ACTION_OBJECT);
       },
       "[0]CLAUSE.ALTER/[0]COLUMN.SETDEFAULT"},
      {u"DROP INDEX i FROM t", [](TCVNExprToken& root) { return &root; }, "DYNSTATEMENT.DROP"},
      {u"SELECT a FROM t WHERE b LIKE 'x%'",
       [](TCVNExprToken& root) { return root.Argument(CVN_QUERY_WHERE)->Argument(CVN_WHERE_CONDITION); },
       "[0]EXTBINARY.LIKE"},
      {u"DELETE FROM t", [](TCVNExprToken& root) { return root.Argument(CVN_DML_QUERY); }, "[0]QUERY"},
      {u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN DECLARE x INTEGER; RETURN a; END",
       [](TCVNExprToken& root) {
         return root.Argument(CVN_STMT_NAME)
             ->Argument(CVN_ROUTINE_BLOCK)
             ->Argument(CVN_BLOCK_DECLARATIONS)
             ->Argument(0);
       },
       "[0]CONTROL.DECLARE"},
  };
  for (const TCase& c : cases) {
    for (int32_t change : {+1, -1}) {
      TCVNExprTokenPtr tree = test::ParseStatementTree(c.sql);
      SCOPED_TRACE(test::TreeShapeFault(tree.get()));
      ASSERT_EQ(test::TreeShapeFault(tree.get()), "");
      TCVNExprToken* node = c.node(*tree);
      node->SetNumArguments(node->NumArguments() + change);
      const std::string fault = test::TreeShapeFault(tree.get());
      EXPECT_NE(fault.find(std::string(c.where) + " has "), std::string::npos) << fault;
    }
  }
}

// A query keeps its fixed slots; only the optional clauses may follow them.
TEST(TreeShapeTest, QueryOptionClausesFollowTheFixedSlots) {
  TCVNExprTokenPtr tree = test::ParseStatementTree(u"SELECT a FROM t RANGE 1 TO 2 NOJOINOPTIMIZE");
  EXPECT_EQ(tree->NumArguments(), CVN_QUERY_SLOT_COUNT + 2);
  EXPECT_EQ(test::TreeShapeFault(tree.get()), "");
  tree->AddArgument(nullptr);
  EXPECT_NE(test::TreeShapeFault(tree.get()), "");
  tree->SetNumArguments(CVN_QUERY_SLOT_COUNT - 1);
  EXPECT_NE(test::TreeShapeFault(tree.get()), "");
}

}  // namespace
}  // namespace cvn
