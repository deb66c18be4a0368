// What validation leaves behind: nested validations restore the state of the
// one they interrupt, every database the catalog opened is closed again by
// the unlock walk (also after a failure, and for parts validation copied or
// dropped), password texts stay out of errors, and the deepest trees the
// parser accepts validate on a small thread stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/sql/support/support_smallstack.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNTestCatalogExpr;
using test::TCVNTestParseEntry;
using test::TCVNValidateHarness;

// A catalog expression that, while its FROM entries are bound, has another
// expression compiled by the same validater (as a view's definition would be).
class NestingExpr : public TCVNTestCatalogExpr {
 public:
  // Borrowed, not owned. Left null, the hook does only the base class's work.
  TCVNTestCatalogExpr* Inner = nullptr;
  // Names of the inner query's parameters, each followed by a space, collected right after the
  // nested compile so that the test can check their numbering.
  std::string InnerParams;

  void FromEntryResolved(TCVNExprToken* entry) override {
    TCVNTestCatalogExpr::FromEntryResolved(entry);
    // The hook can run for several FROM entries; the Compiled check lets one call do the nested
    // compile and makes later ones return.
    if (Inner == nullptr || Inner->Compiled()) return;
    Inner->Compile();
    const TCVNExprToken* params = Inner->Tokens()->Argument(CVN_QUERY_PARAMS);
    for (int32_t i = 0; i < params->NumArguments(); ++i)
      InnerParams += Utf16ToUtf8(params->Argument(i)->Name()) + " ";
  }
};

TEST(NestedValidation, InnerValidationKeepsTheOuterState) {
  TCVNValidateHarness h;
  TCVNTestCatalogExpr inner;
  inner.SetParser(&h.Parser());
  inner.SetValidater(&h.Validater());
  inner.SetBuilder(&h.Builder());
  inner.SetParseEntry(TCVNTestParseEntry::Query);
  inner.SetParseOptions({poAllowQueries, poAllowParameters, poAllowTableQualifier});
  inner.SetExpression(u"SELECT id FROM orders WHERE id = ? AND total > ?");
  NestingExpr outer;
  outer.SetParser(&h.Parser());
  outer.SetValidater(&h.Validater());
  outer.SetBuilder(&h.Builder());
  outer.SetParseEntry(TCVNTestParseEntry::Query);
  outer.SetParseOptions({poAllowQueries, poAllowParameters, poAllowTableQualifier, poAllowInto});
  outer.Inner = &inner;
  // The inner query is compiled while the outer one's first "?" is declared.
  outer.SetExpression(u"SELECT d.id, d.id INTO ?, ? FROM (SELECT id FROM items i, orders WHERE qty = ?) d");
  outer.Compile();
  // The inner query numbers its parameters from 1, although the outer validation is still under
  // way on the same validater.
  EXPECT_EQ(outer.InnerParams, "Parameter1 Parameter2 ");
  const TCVNExprToken* params = outer.Tokens()->Argument(CVN_QUERY_PARAMS);
  std::string names;
  for (int32_t i = 0; i < params->NumArguments(); ++i) {
    names += Utf16ToUtf8(params->Argument(i)->Name()) + ":" +
             (params->Argument(i)->TokenOperator() == toOUTPUT ? "OUT " : "IN ");
  }
  // The list follows the SQL text, the numbers follow the order of declaration: binding FROM
  // declares the derived table's "?" first, as Parameter1, and the two INTO targets then become
  // Parameter2 and Parameter3. If the inner query's two parameters leaked into the outer count,
  // numbers above 3 would show up here.
  EXPECT_EQ(names, "Parameter2:OUT Parameter3:OUT Parameter1:IN ");
  EXPECT_EQ(h.Validater().NestingLevel(), 0);
  EXPECT_EQ(h.Validater().Expr(), nullptr);
}

TEST(NestedValidation, StateIsSavedByInitializeAndRestoredAfterwards) {
  TCVNValidateHarness h;
  TCVNSQLValidater& v = h.Validater();
  TCVNTestCatalogExpr inner;
  inner.SetParser(&h.Parser());
  inner.SetValidater(&v);
  inner.SetBuilder(&h.Builder());
  inner.SetParseEntry(TCVNTestParseEntry::Query);
  // Initialize without Validate leaves the validater one level deep, so the values set below play
  // the part of an interrupted validation that each inner compile has to put back.
  v.Initialize(h.Expr());
  v.SetParamOperator(toOUTPUT);
  v.SetTransformBooleans(true);
  v.SetRequiredDataType(CVN_TYPE_DATE);
  // The second text names an unknown column, so the same checks also cover the way out through an
  // exception.
  for (const char16_t* text : {u"SELECT id FROM orders", u"SELECT nothere FROM orders"}) {
    inner.SetExpression(text);
    try {
      inner.Compile();
    } catch (const ECVNException&) {
      // The failing compile unlocks and restores as well.
    }
    EXPECT_EQ(v.Expr(), &h.Expr());
    EXPECT_EQ(v.ParamOperator(), toOUTPUT);
    EXPECT_TRUE(v.TransformBooleans());
    EXPECT_EQ(v.RequiredDataType(), CVN_TYPE_DATE);
    EXPECT_EQ(v.NestingLevel(), 1);
  }
  // Ends the level opened by Initialize above; with no expression left, Validate is a logic_error
  // and not an engine error.
  v.Unlock();
  EXPECT_EQ(v.Expr(), nullptr);
  EXPECT_EQ(v.NestingLevel(), 0);
  EXPECT_THROW(v.Validate(), std::logic_error);
}

// ---- Unlocking -------------------------------------------------------------------------------------------

TEST(Unlocking, EveryOpenedDatabaseIsClosedAgain) {
  // Each query reaches otherdb from a different place: the main FROM, an IN subquery, a derived
  // table, HAVING, an aggregate's argument, a bare subquery as condition, and the second half of a
  // UNION.
  const char16_t* queries[] = {
      u"SELECT qty FROM otherdb.items WHERE qty = 1",
      u"SELECT qty FROM items WHERE qty IN (SELECT qty FROM otherdb.items)",
      u"SELECT qty FROM items i, (SELECT id FROM otherdb.orders) d WHERE d.id = i.order_id",
      u"SELECT order_id FROM items GROUP BY order_id HAVING (SELECT MAX(total) FROM otherdb.orders) > 1",
      u"SELECT AVG((SELECT MAX(total) FROM otherdb.orders)) FROM items",
      u"SELECT qty FROM items WHERE (SELECT MAX(paid) FROM otherdb.payments)",
      u"SELECT qty FROM items UNION SELECT qty FROM otherdb.items",
  };
  for (const char16_t* sql : queries) {
    TCVNValidateHarness h;
    ASSERT_EQ(h.Compile(sql), "OK") << Utf16ToUtf8(sql);
    // Without this check a query that opened nothing would pass the test for zero below.
    EXPECT_GT(h.Expr().OpenDatabases(), 0) << Utf16ToUtf8(sql);
    h.Expr().Unlock();
    EXPECT_EQ(h.Expr().OpenDatabases(), 0) << Utf16ToUtf8(sql);
    // The count alone could balance while a token still carries its open flag, so the tree is
    // walked as well.
    ForEachToken(h.Tree(), [](TCVNExprToken& token) { EXPECT_FALSE(token.DatabaseOpen()); });
  }
}

TEST(Unlocking, AFailedValidationUnlocksWhatItOpened) {
  TCVNValidateHarness h;
  // The FROM entry is bound before WHERE fails, so otherdb is already open when the error is
  // raised. Column 37 is where "nothere" starts.
  EXPECT_EQ(h.Compile(u"SELECT qty FROM otherdb.items WHERE nothere = 1"),
            "ERROR The column nothere does not exist @1:37");
  // No Unlock call comes before this: the failing compile has to close the database itself.
  EXPECT_EQ(h.Expr().OpenDatabases(), 0);
  const std::vector<std::string>& log = h.Expr().HookLog();
  const auto opened = std::find(log.begin(), log.end(), "21:otherdb");
  ASSERT_NE(opened, log.end());
  // The search starts at the opening entry, so only a close logged after it counts.
  EXPECT_NE(std::find(opened, log.end(), "22:otherdb"), log.end());
  EXPECT_EQ(h.Validater().NestingLevel(), 0);
}

// ---- Password slots ---------------------------------------------------------------------------------------

TEST(HiddenText, ErrorsDoNotQuoteThePassword) {
  TCVNValidateHarness h;
  TCVNSQLValidater& v = h.Validater();
  v.Initialize(h.Expr());
  TCVNExprToken password(ttCONST, toNONE);
  // An integer constant makes the string check fail, and its error would normally quote the
  // constant's text.
  password.SetDataType(CVN_TYPE_INTEGER);
  password.SetTokenConstant(u"12345");
  std::string message;
  try {
    // Unwinding destroys the guard before the handler runs, so the text must already be hidden
    // when the error is raised.
    TCVNSQLValidater::THiddenText hide(v);
    v.CheckStringOperand(password);
  } catch (const ECVNException& e) {
    message = Utf16ToUtf8(e.ErrorMsg());
  }
  EXPECT_NE(message.find("but instead found (hidden)"), std::string::npos) << message;
  EXPECT_EQ(message.find("12345"), std::string::npos);
  try {
    v.CheckStringOperand(password);  // outside the scope the text is quoted again
  } catch (const ECVNException& e) {
    message = Utf16ToUtf8(e.ErrorMsg());
  }
  // Also proves that the second call threw, since otherwise message would still hold the hidden
  // text.
  EXPECT_NE(message.find("12345"), std::string::npos);
  v.Unlock();
}

// ---- Deep trees
// ---------------------------------------------------------------------------------------------

std::u16string Repeat(std::u16string_view text, int count) {
  std::u16string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

TEST(ValidateDeepTreesThreads, ValidateAndUnlockOnASmallThreadStack) {
  struct Job {
    std::u16string Sql;
    std::string Result;
  };
  // One condition plus 998 appended by the loop gives 999 conditions joined by 998 operators.
  std::u16string orChain = u"qty = 0";
  for (int i = 1; i < 999; ++i) orChain += u" OR qty = " + IntToStr16(i);
  std::u16string andChain = u"qty > 0";
  for (int i = 1; i < 999; ++i) andChain += u" AND qty > " + IntToStr16(i);
  Job jobs[] = {
      {u"SELECT qty FROM items WHERE " + orChain, {}},
      {u"SELECT qty FROM items WHERE " + andChain, {}},
      {u"SELECT qty" + Repeat(u" + qty", 998) + u" FROM items", {}},
      {u"SELECT qty FROM items WHERE " + Repeat(u"NOT (", 250) + u"qty = 1" + Repeat(u")", 250), {}},
      {u"SELECT qty FROM items WHERE " + Repeat(u"qty IN (SELECT qty FROM items WHERE ", 120) + u"qty = 1" +
           Repeat(u")", 120),
       {}},
      {u"SELECT * FROM " + Repeat(u"(SELECT * FROM ", 120) + u"items" + Repeat(u") x", 120), {}},
  };
  for (Job& job : jobs) {
    // The harness lives inside the lambda, so parsing, validation, unlocking and the tree's
    // destruction all run on the small stack; only the result string leaves it.
    ASSERT_TRUE(test::RunOnSmallStack([&job] {
      TCVNValidateHarness h;
      job.Result = h.Compile(job.Sql);
      if (job.Result == "OK") h.Expr().Unlock();
    }));
    // These statements run to thousands of characters, so a failure prints just the first 60.
    EXPECT_EQ(job.Result, "OK") << Utf16ToUtf8(job.Sql.substr(0, 60));
  }
}

}  // namespace
}  // namespace cvn
