// The in-memory test catalog answers the catalog hooks the way the later
// compiler tests rely on.

#include <gtest/gtest.h>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "tests/engine/sql/support/support_testcatalog.h"
#include "tests/engine/sql/support/support_tokens.h"

namespace cvn {
namespace {

using test::AddFrom;
using test::Col;
using test::ColOf;
using test::Node;
using test::Query;
using test::TCVNTestCatalogExpr;

TEST(TestCatalogTest, BindsTablesColumnsRoutinesAndCollations) {
  TCVNTestCatalogExpr catalog;
  auto query = Query();
  // AddFrom returns a raw pointer to an entry that the query owns, so query must outlive every use
  // of orders.
  TCVNExprToken* orders = AddFrom(*query, u"Orders");
  catalog.BindReference(orders, ttTABLEREF);
  EXPECT_EQ(orders->ID(), 2);

  auto total = ColOf(orders, u"TOTAL");
  catalog.BindReference(total.get(), ttCOLUMNREF);
  EXPECT_EQ(total->DataType(), CVN_TYPE_DECIMAL);
  EXPECT_EQ(total->Scale(), 2);
  EXPECT_EQ(total->Position(), 3);
  // The column was asked for as TOTAL; the origin name comes back in the catalog's own spelling,
  // which shows that the lookup ignores case.
  EXPECT_EQ(total->OriginName(), u"total");

  auto tax = Node(ttFUNCREF, toUDF);
  tax->SetName(u"tax");
  catalog.BindReference(tax.get(), ttFUNCREF);
  EXPECT_EQ(tax->DataType(), CVN_TYPE_DECIMAL);

  auto collation = Node(ttCOLLATIONREF, toNONE);
  collation->SetName(u"ANSI_CI_AI");
  catalog.BindReference(collation.get(), ttCOLLATIONREF);
  // Each suffix of the name adds one flag, CI for case and AI for accent, and the two are joined
  // by OR.
  EXPECT_EQ(collation->Collation(), CVN_COLLATION_IGNORE_CASE | CVN_COLLATION_IGNORE_ACCENT);

  auto missing = ColOf(orders, u"nope");
  // The token was not parsed, so its place is set by hand; the exception has to carry exactly this
  // line and column.
  missing->SetLine(2);
  missing->SetCol(9);
  try {
    catalog.BindReference(missing.get(), ttCOLUMNREF);
    // Reached only if binding does not throw; FAIL leaves the test function, so the checks below
    // are then skipped.
    FAIL();
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_EQ(e.ErrorLine(), 2);
    EXPECT_EQ(e.ErrorColumn(), 9);
  }
  auto unknownTable = Node(ttTABLEREF, toNONE);
  unknownTable->SetName(u"ghosts");
  EXPECT_THROW(catalog.BindReference(unknownTable.get(), ttTABLEREF), ECVNException);
  // The token is already bound from above. Binding again must look up the new name and not settle
  // for the earlier result.
  collation->SetName(u"KLINGON");
  EXPECT_THROW(catalog.BindReference(collation.get(), ttCOLLATIONREF), ECVNException);

  // The temporary column lives until the end of the full expression, so its raw pointer is valid
  // for the call.
  EXPECT_TRUE(catalog.EntryHasColumn(orders, Col(u"customer_id").get()));
  EXPECT_FALSE(catalog.EntryHasColumn(orders, Col(u"name").get()));
  TCVNExprToken* customers = AddFrom(*query, u"customers");
  EXPECT_TRUE(catalog.HasTextIndex(ColOf(customers, u"name").get()));
  EXPECT_FALSE(catalog.HasTextIndex(ColOf(customers, u"city").get()));

  TCVNExprTokenPtr param = catalog.ProcedureParameterType(u"Archive", 1);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Name(), u"dry");
  EXPECT_EQ(param->DataType(), CVN_TYPE_BOOLEAN);
  // The index past the last parameter gives null, not an exception.
  EXPECT_EQ(catalog.ProcedureParameterType(u"Archive", 2), nullptr);
  EXPECT_EQ(catalog.FunctionParameterType(u"Archive", 0), nullptr);  // a procedure is no function
  EXPECT_NE(catalog.FunctionParameterType(u"TAX", 0), nullptr);
}

TEST(TestCatalogTest, ExpandsWildcardsAndInsertColumns) {
  TCVNTestCatalogExpr catalog;
  auto query = Query();
  TCVNExprToken* items = AddFrom(*query, u"items");
  TCVNExprToken* orders = AddFrom(*query, u"orders");
  orders->SetCorrelationName(u"o");
  TCVNExprToken* select = query->Argument(CVN_QUERY_SELECT);
  // The wildcard stands between two columns so that the test sees both what stays in front of it
  // and what is pushed back.
  select->AddArgument(Node(ttSELECTCOLUMN, toNONE, Col(u"first")));
  select->AddArgument(Node(ttSELECTCOLUMN, toNONE, Col(u"*")));
  select->AddArgument(Node(ttSELECTCOLUMN, toNONE, Col(u"last")));

  int32_t position = 1;
  // The position goes in by reference as 1 and is advanced past the new columns. The wildcard's
  // slot is refilled by the call, so a pointer to the old token must not be kept.
  catalog.ExpandWildcardColumn(query.get(), nullptr, position, select->Argument(1));
  EXPECT_EQ(position, 8);  // after the 3 + 4 columns inserted
  // Three entries less the wildcard plus seven columns make nine: 1 to 3 come from items, 4 to 7
  // from orders, and 8 is the old last entry.
  ASSERT_EQ(select->NumArguments(), 9);
  EXPECT_EQ(select->Argument(1)->Argument(0)->Name(), u"order_id");
  EXPECT_EQ(select->Argument(1)->Argument(0)->SourceToken(), items);
  // Columns of an entry with a correlation name are qualified by that name, not by the table's.
  EXPECT_EQ(select->Argument(4)->Argument(0)->SourceName(), u"o");
  EXPECT_EQ(select->Argument(4)->TokenConstant(), u"id");
  EXPECT_EQ(select->Argument(8)->Argument(0)->Name(), u"last");

  auto target = Node(ttCLAUSE, toNONE);
  catalog.AddInsertColumns(items, target.get());
  ASSERT_EQ(target->NumArguments(), 3);
  EXPECT_EQ(target->Argument(2)->Name(), u"qty");
  EXPECT_EQ(target->Argument(2)->DataType(), CVN_TYPE_SMALLINT);
}

TEST(TestCatalogTest, FilterHooksDescribeTheFilterTable) {
  TCVNTestCatalogExpr catalog;
  EXPECT_EQ(catalog.FilterRowCount(), 0);
  catalog.SetFilterTable(u"orders");
  EXPECT_EQ(catalog.FilterRowSize(), 60);
  EXPECT_EQ(catalog.FilterRowCount(), 5000);
  EXPECT_EQ(catalog.FilterTableName(), u"orders");
  auto indexed = test::Bin(toEQ, Col(u"customer_id"), test::Const(u"7"));
  catalog.EstimateFilterCondition(indexed.get());
  EXPECT_EQ(indexed->OptimizeType(), 2);
  EXPECT_EQ(indexed->OptimizeCount(), 5);
  // The cost is the estimated rows times the row size: 5 * 60 = 300.
  EXPECT_EQ(indexed->OptimizeCost(), 300);
  EXPECT_EQ(indexed->OptimizeName(), u"idx_customer_id");
  auto scanned = test::Bin(toEQ, Col(u"total"), test::Const(u"7"));
  catalog.EstimateFilterCondition(scanned.get());
  EXPECT_EQ(scanned->OptimizeType(), 0);
  EXPECT_EQ(scanned->OptimizeHintName(), u"total");
  // Without an index all rows are read, 5000 * 60 = 300000, and the column is left as the hint
  // name.
  EXPECT_EQ(scanned->OptimizeCost(), 300000);
}

}  // namespace
}  // namespace cvn
