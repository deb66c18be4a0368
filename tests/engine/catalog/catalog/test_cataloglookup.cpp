/*
 * Checks how names in SQL are tied to catalog objects. Queries go through CompileQuery against a
 * fixture's catalog, and the tests then look at the token tree, the raised error or the schema's
 * temporary views; some tests build tokens by hand and call the lookup methods directly. Bindings
 * turns a compiled tree into sorted text, so that the column references of a whole query compare
 * as one list. Derived tables live in the schema as temporary views for as long as their compiled
 * query does, so a test that inspects them has to keep the query alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::test {
namespace {

// "table.column[=base column]@position:TYPE" for every column reference bound
// to a FROM entry, sorted.
std::vector<std::u16string> Bindings(TCVNExprToken* tree) {
  std::vector<std::u16string> found;
  ForEachToken(tree, [&found](TCVNExprToken& token) {
    // A column reference without a source token has no FROM entry to name, so it is left out
    // rather than dereferenced as null.
    if (token.TokenType() != ttCOLUMNREF || !token.SourceToken()) return;
    std::u16string text = token.SourceToken()->Name() + u"." + token.Name();
    // The origin part appears when a view column stands for a base column: Name of CityGuests
    // gives "CityGuests.Name=Name@2:VarChar", while its computed Code has no origin and gives
    // "CityGuests.Code@4:Integer".
    if (!token.OriginName().empty()) text += u"=" + token.OriginName();
    text += u"@" + IntToStr16(token.Position()) + u":" + DataTypeName(token.DataType(), token.SubType());
    found.push_back(text);
  });
  // Sorting makes the expected lists independent of the order in which the tree is walked.
  // Duplicates stay in, so a column referenced twice, such as guests.GuestID in the subquery case,
  // has to be listed twice.
  std::sort(found.begin(), found.end());
  return found;
}

// Each test that declares one gets its own catalog filled with the hotel schema, so nothing a test
// compiles or adds is seen by another.
struct THotel : TCatalogFixture {
  THotel() { BuildHotelSchema(Catalog); }
};

TEST(CatalogLookup, HotelReferencesBindToTheirColumns) {
  THotel f;
  struct Case {
    std::u16string_view Query;
    std::vector<std::u16string> Bound;
  };
  const Case cases[] = {
      {u"SELECT g.Name, s.Arrival FROM guests g, stays s WHERE s.GuestID = g.GuestID",
       {u"guests.GuestID@1:Integer", u"guests.Name@2:VarChar", u"stays.Arrival@4:Date",
        u"stays.GuestID@2:Integer"}},
      // Unqualified names are found in the FROM entry that has them.
      {u"SELECT Amount, Arrival FROM charges, stays", {u"charges.Amount@3:Decimal", u"stays.Arrival@4:Date"}},
      {u"SELECT * FROM rooms",
       {u"rooms.Rate@3:Decimal", u"rooms.RoomNo@1:Integer", u"rooms.RoomType@2:VarChar"}},
      {u"SELECT r.RoomType FROM stays s INNER JOIN rooms r ON r.RoomNo = s.RoomNo",
       {u"rooms.RoomNo@1:Integer", u"rooms.RoomType@2:VarChar", u"stays.RoomNo@3:Integer"}},
      // A table name hidden behind a correlation name still qualifies.
      {u"SELECT stays.RoomNo FROM stays s", {u"stays.RoomNo@3:Integer"}},
      {u"SELECT Name FROM guests g WHERE GuestID IN (SELECT GuestID FROM stays WHERE stays.RoomNo = "
       u"g.GuestID)",
       {u"guests.GuestID@1:Integer", u"guests.GuestID@1:Integer", u"guests.Name@2:VarChar",
        u"stays.GuestID@2:Integer", u"stays.RoomNo@3:Integer"}},
      // An updatable view's columns are its base table's; the computed one
      // comes after the table's four.
      {u"SELECT Name, Code FROM CityGuests WHERE GuestID > 2",
       {u"CityGuests.Code@4:Integer", u"CityGuests.GuestID=GuestID@1:Integer",
        u"CityGuests.Name=Name@2:VarChar"}},
      // A read-only view's columns are its own.
      {u"SELECT StayID, Amount FROM StayCharges",
       {u"StayCharges.Amount@3:Decimal", u"StayCharges.StayID@1:Integer"}},
      // A derived table is a temporary view named after it.
      {u"SELECT d.Nm FROM (SELECT Name AS Nm FROM guests) AS d",
       {u"d1.Nm=Name@2:VarChar", u"guests.Name@2:VarChar"}},
  };
  for (const Case& c : cases) {
    // The query owns the tree that Bindings reads, so it is held in a variable until the
    // comparison is done.
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, c.Query);
    EXPECT_EQ(Bindings(query->Tokens()), c.Bound) << Utf16ToUtf8(c.Query);
  }
}

TEST(CatalogLookup, WrongNamesFailAtTheirPlace) {
  THotel f;
  struct Case {
    std::u16string_view Query;
    std::u16string_view Message;
    // Rows that leave the code out expect a compile error; the missing database overrides it with
    // 401.
    int32_t Code = CVN_ERROR_COMPILE;
  };
  const Case cases[] = {
      {u"SELECT Nam FROM guests",
       u"An error was found in the query at line 1 and column 8 (The column Nam does not exist in the table "
       u"guests)"},
      {u"SELECT g.City\r\nFROM guests g, stays s\r\nWHERE s.Arival IS NULL",
       u"An error was found in the query at line 3 and column 7 (The column Arival does not exist in the "
       u"table "
       u"stays)"},
      {u"SELECT Name FROM guest",
       u"An error was found in the query at line 1 and column 18 (The table or view guest does not exist in "
       u"the "
       u"schema Default)"},
      {u"SELECT Name FROM Default.guestz",
       u"An error was found in the query at line 1 and column 18 (The table or view guestz does not exist in "
       u"the "
       u"schema Default)"},
      // A missing database is told by its own code, as the client expects it.
      {u"SELECT Name FROM Elsewhere.guests", u"The database Elsewhere does not exist", 401},
      {u"SELECT d.zz FROM (SELECT Name FROM guests) AS d",
       u"An error was found in the query at line 1 and column 8 (The column zz does not exist in the derived "
       u"table "
       u"d)"},
      {u"SELECT Code FROM CityGuests ORDER BY Nme",
       u"An error was found in the query at line 1 and column 38 (The column Nme does not exist in the view "
       u"CityGuests)"},
      {u"SELECT Name FROM guests ORDER BY Name COLLATE \"XYZ_CI\"",
       u"An error was found in the query at line 1 and column 47 (The collation XYZ does not exist)"},
  };
  for (const Case& c : cases) {
    // Raised keeps the error of the failed compile, so that code and message can be checked
    // separately and the loop goes on to the next row.
    const TRaised raised = Raised([&] { CompileQuery(f.Catalog, c.Query); });
    EXPECT_EQ(raised.Code, c.Code) << Utf16ToUtf8(c.Query);
    EXPECT_EQ(raised.Message, c.Message) << Utf16ToUtf8(c.Query);
  }
  // Nothing a failed compile made stays behind.
  EXPECT_EQ(f.Schema().TemporaryViews().Count(), 0);
}

TEST(CatalogLookup, RoutinesCollationsAndParameters) {
  THotel f;
  // The engine's validater does not bind user functions yet: the stand-in
  // binds them through the same hook.
  f.Host.RealValidation = false;
  std::unique_ptr<TCVNCatalogQuery> nights =
      CompileQuery(f.Catalog, u"SELECT Nights(Arrival, Departure) FROM stays");
  // The path runs from the select clause to its first item and from there to the expression below
  // it, which is the function call.
  const TCVNExprToken* call = nights->Tokens()->Argument(CVN_QUERY_SELECT)->Argument(0)->Argument(0);
  EXPECT_EQ(call->Position(), 0);
  EXPECT_EQ(call->DataType(), CVN_TYPE_INTEGER);
  EXPECT_EQ(
      Raised([&] { CompileQuery(f.Catalog, u"SELECT\r\n  Nites(Arrival) FROM stays"); }).Message,
      u"An error was found in the query at line 2 and column 3 (The function Nites does not exist in the "
      u"schema Default)");

  // A reference built by hand reaches the lookup without the compiler. The lower-case spelling has
  // to find PostCharge, since names match without regard to case, and code 0 from Raised means
  // that nothing was thrown.
  TCVNExprToken procedure(ttPROCREF, toCALL);
  procedure.SetName(u"postcharge");
  EXPECT_EQ(
      Raised([&] { f.Catalog.ResolveReferenceToken(procedure, ttPROCREF, {}, {}, nullptr, nullptr); }).Code,
      0);
  // One letter too many must fail. The token was never given a line or column, and the expected
  // message names no place in a query.
  procedure.SetName(u"PostCharges");
  EXPECT_EQ(Raised([&] {
              f.Catalog.ResolveReferenceToken(procedure, ttPROCREF, {}, {}, nullptr, nullptr);
            }).Message,
            u"The procedure PostCharges does not exist in the schema Default");

  // The name is taken apart at its underscores: enu gives 1033, and ci and ai each add a flag, so
  // the expected value is the three combined with a bitwise OR.
  TCVNExprToken collation(ttCOLLATIONREF, toNONE);
  collation.SetName(u"enu_ci_ai");
  f.Catalog.ResolveReferenceToken(collation, ttCOLLATIONREF, {}, {}, nullptr, nullptr);
  EXPECT_EQ(collation.Collation(), 1033 | CVN_COLLATION_IGNORE_CASE | CVN_COLLATION_IGNORE_ACCENT);

  // Parameters are indexed from 0. Nights takes Arrival and Departure, so index 1 is the second
  // date, and index 2 lies past the end.
  TCVNExprTokenPtr departure = f.Catalog.GetFunctionParamToken(u"Nights", 1);
  ASSERT_NE(departure, nullptr);
  EXPECT_EQ(departure->Position(), 1);
  EXPECT_EQ(departure->DataType(), CVN_TYPE_DATE);
  // An index past the last parameter and an unknown function both give null instead of raising, so
  // callers have to test the result.
  EXPECT_EQ(f.Catalog.GetFunctionParamToken(u"Nights", 2), nullptr);
  EXPECT_EQ(f.Catalog.GetFunctionParamToken(u"Days", 0), nullptr);
  TCVNExprTokenPtr amount = f.Catalog.GetProcedureParamToken(u"PostCharge", 1);
  ASSERT_NE(amount, nullptr);
  EXPECT_EQ(amount->DataType(), CVN_TYPE_DECIMAL);
}

TEST(CatalogLookup, ContainsNeedsATextIndexOnTheBaseColumn) {
  TCatalogFixture f;
  // Three columns are enough to tell the cases apart: b will carry the text index, c has the same
  // type and length but no index, and a is there to be selected.
  TCVNBaseTable& table =
      AddTable(f.Catalog, u"t", {{u"a"}, {u"b", CVN_TYPE_CHAR, 30}, {u"c", CVN_TYPE_CHAR, 30}});
  AddIndex(table, u"Words", {u"b"}, CVN_INDEX_TEXT);
  // The view renames b to words, so a CONTAINS on words is accepted only if the lookup goes
  // through the view to the base column and finds the index there.
  AddView(f.Catalog, u"tv", u"SELECT a, b AS words, c FROM t");
  for (std::u16string_view query :
       {u"SELECT a FROM t WHERE b CONTAINS 'sea'", u"SELECT a FROM tv WHERE words CONTAINS 'sea'"})
    EXPECT_EQ(Raised([&] { CompileQuery(f.Catalog, query); }).Code, 0) << Utf16ToUtf8(query);
  // c is visible through the view but has no text index underneath, so the same condition is
  // refused, at the column's own place in the query.
  EXPECT_EQ(
      Raised([&] { CompileQuery(f.Catalog, u"SELECT a FROM tv WHERE c CONTAINS 'sea'"); }).Message,
      u"An error was found in the query at line 1 and column 24 (Invalid expression \"c\" found, CONTAINS or "
      u"DOES NOT CONTAIN can only be used with a text-indexed column with a matching collation)");
}

TEST(CatalogLookup, InsertTargetsListEveryVisibleColumn) {
  THotel f;
  TCVNExprToken entry(ttTABLEREF, toNONE);
  entry.SetName(u"rooms");
  TCVNExprToken columns(ttCLAUSE, toNONE);
  // The call appends one reference per column of the table named by the entry, in table order, to
  // a clause that starts out empty.
  f.Catalog.AddTableColumns(entry, columns, nullptr);
  std::vector<std::u16string> bound;
  for (int32_t i = 0; i < columns.NumArguments(); ++i) {
    const TCVNExprToken& column = *columns.Argument(i);
    // The columns point back to the entry by address, so the entry has to outlive them.
    EXPECT_EQ(column.SourceToken(), &entry);
    bound.push_back(column.Name() + u"@" + IntToStr16(column.Position()));
  }
  EXPECT_EQ(bound, (std::vector<std::u16string>{u"RoomNo@1", u"RoomType@2", u"Rate@3"}));
}

TEST(CatalogLookup, DerivedTablesLiveAsTemporaryViewsUntilReleased) {
  TCatalogFixture f;
  AddTable(f.Catalog, u"t", {{u"a"}, {u"b"}});
  // A table already named like the first candidate pushes the derived table on.
  AddTable(f.Catalog, u"d1", {{u"x"}});
  // The two hooks append to these lists, which makes both the names and the order of creation and
  // release visible.
  std::vector<std::u16string> added, removed;
  f.Catalog.SetOnAddTemporaryView([&added](TCVNView& view) { added.push_back(view.NameField()); });
  f.Catalog.SetOnRemoveTemporaryView([&removed](TCVNView& view) { removed.push_back(view.NameField()); });
  {
    // The inner block ends the query's life before the checks that follow it. Both derived tables
    // are called d in the SQL, yet each needs a name of its own in the schema.
    std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(
        f.Catalog,
        u"SELECT d.a FROM (SELECT a FROM t) AS d WHERE d.a IN (SELECT d.b FROM (SELECT b FROM t) AS d)");
    // d1 is taken by a real table, so the first derived table becomes d2 and the second d3.
    EXPECT_EQ(added, (std::vector<std::u16string>{u"d2", u"d3"}));
    TCVNTemporaryViews& derived = f.Schema().TemporaryViews();
    ASSERT_EQ(derived.Count(), 2);
    // The generated name is for the schema; the internal name keeps the alias from the query.
    EXPECT_EQ(derived.GetView(0).InternalName(), u"d");
    EXPECT_EQ(derived.GetView(0).GetTypeName(), u"derived table");
    // Its columns name it as the query does.
    EXPECT_EQ(derived.GetView(0).Columns().GetParentName(), u"d");
    EXPECT_EQ(derived.GetView(0).Columns().GetColumn(0).GetParentName(), u"d");
    EXPECT_TRUE(derived.GetView(0).Updateable());
    EXPECT_TRUE(removed.empty());
  }
  // Release runs in the reverse order of creation: d3 goes before d2.
  EXPECT_EQ(removed, (std::vector<std::u16string>{u"d3", u"d2"}));
  EXPECT_EQ(f.Schema().TemporaryViews().Count(), 0);
}

TEST(CatalogLookup, SourceTablesOfReferences) {
  TCatalogFixture f;
  TCVNBaseTable& stays = AddTable(f.Catalog, u"stays", {{u"a"}});
  TCVNBaseTable& rooms = AddTable(f.Catalog, u"rooms", {{u"b"}});
  TCVNExprToken reference(ttCOLUMNREF, toNONE);
  reference.SetName(u"a");
  // One row of the lookup: the qualifier written before the column, the current table if there is
  // one, and the table that must come back.
  struct Case {
    std::u16string_view Qualifier;
    TCVNConfigObject* Current;
    TCVNVirtualTable* Expected;
  };
  // A trigger's row names stand for its own table, whatever table the SQL
  // belongs to; without a qualifier the current table is taken.
  const Case cases[] = {
      {u"OldRow", &rooms, &stays}, {u"newrow", nullptr, &stays}, {u"rooms", &stays, &rooms},
      {u"", &rooms, &rooms},       {u"", nullptr, &stays},
  };
  for (const Case& c : cases) {
    reference.SetSourceName(TCVNString(c.Qualifier));
    // The name u"stays" passed here is the table whose row OldRow and newrow stand for, and also
    // the fallback when there is neither a qualifier nor a current table. A plain qualifier wins
    // over the current table: rooms is found although stays is current.
    EXPECT_EQ(f.Catalog.FindSourceTable(reference, nullptr, true, u"stays", {}, c.Current), c.Expected)
        << Utf16ToUtf8(c.Qualifier);
  }
}

// Table a holds slot 1 and b is moved to 3, so the next table slot is the gap at 2 and not 4. With
// one function present, the next routine slot is 2.
TEST(CatalogLookup, LockSlotsFillTheFirstGap) {
  TCatalogFixture f;
  AddTable(f.Catalog, u"a", {});
  AddTable(f.Catalog, u"b", {}).SetLockSlot(3);
  EXPECT_EQ(f.Catalog.GetNewVirtualTableLockSlot(), 2);
  AddFunction(f.Catalog, u"f", u"FUNCTION \"f\" () RETURNS INTEGER BEGIN RETURN 1; END");
  EXPECT_EQ(f.Catalog.GetNewRoutineLockSlot(), 2);
}

}  // namespace
}  // namespace cvn::test
