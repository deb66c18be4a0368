/*
 * Checks views over a small two-table catalog: which queries give an updatable view, what
 * recompiling does to columns and indexes, how references are numbered through nested views, and
 * the SQL that turns one view into another. Each test builds its own fixture, so changes to a
 * catalog do not reach the next test. Several tests clear the catalog's modified flag after their
 * setup, so that the flag afterwards tells only of the step under test. The last test compares the
 * layouts of the information tables with literal lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::testing {
namespace {

// t (a key, b text, c) and u (x, y).
struct TViews : TCatalogFixture {
  // Every table also gets a hidden __RowID column in front, so t has four columns and the first
  // declared one is at index 1.
  TViews() {
    TCVNBaseTable& table = AddTable(Catalog, u"t", {{u"a"}, {u"b", CVN_TYPE_CHAR, 20}, {u"c"}});
    AddKey(table, u"TKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"a"});
    AddTable(Catalog, u"u", {{u"x"}, {u"y"}});
  }
  // Looks the table up on every call and dereferences the result directly, so t must still be in
  // the schema under that name.
  TCVNBaseTable& T() const { return static_cast<TCVNBaseTable&>(*Schema().Tables().FindByName(u"t", true)); }
};

// "name[origin]" of the view's columns, hidden ones in parentheses.
std::u16string Shape(const TCVNView& view) {
  // For SELECT a, c + 1 AS e the result is "(__RowID) a[t.a] e": the hidden column is in
  // parentheses, and the computed one has no origin to show.
  std::u16string shape;
  for (int32_t i = 0; i < view.Columns().Count(); ++i) {
    const TCVNColumn& column = view.Columns().GetColumn(i);
    std::u16string text = column.NameField();
    if (!column.Origin().empty()) text += u"[" + column.Origin() + u"]";
    if (column.Hidden()) text = u"(" + text + u")";
    // The blank goes before every column but the first, so the text has none at its end.
    shape += (i > 0 ? u" " : u"") + text;
  }
  return shape;
}

// A plain select from one table is updatable, even with a condition or a computed column.
// DISTINCT, grouping, a second table or a union makes the view non-updatable, and only then may it
// have indexes.
TEST(View, UpdatableExactlyWhenLive) {
  TViews f;
  struct Case {
    std::u16string_view Query;
    bool Updatable;
    std::u16string_view Shape;
  };
  const Case cases[] = {
      {u"SELECT a, b FROM t", true, u"(__RowID) a[t.a] b[t.b]"},
      {u"SELECT a, c + 1 AS e FROM t WHERE b = 'x'", true, u"(__RowID) a[t.a] e"},
      {u"SELECT DISTINCT b FROM t", false, u"(__RowID) b[t.b]"},
      {u"SELECT b, COUNT(*) AS n FROM t GROUP BY b", false, u"(__RowID) b[t.b] n"},
      {u"SELECT t.a, u.y FROM t, u", false, u"(__RowID) a[t.a] y[u.y]"},
      {u"SELECT a FROM t UNION SELECT x FROM u", false, u"(__RowID) a[t.a]"},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    // All cases share one catalog, so each view needs its own name: v1 to v6.
    TCVNView& view = AddView(f.Catalog, u"v" + IntToStr16(++number), c.Query);
    EXPECT_EQ(view.Updateable(), c.Updatable) << Utf16ToUtf8(c.Query);
    EXPECT_EQ(Shape(view), c.Shape) << Utf16ToUtf8(c.Query);
    // Raised turns an exception into a value, so both outcomes can be compared; code 0 means that
    // nothing was raised.
    const TRaised indexable = Raised([&] { view.CheckIndexable(); });
    if (c.Updatable)
      EXPECT_EQ(indexable.Message, u"An error occurred with the view " + view.NameField() +
                                       u" (You cannot create an index on an updateable view)");
    else
      EXPECT_EQ(indexable.Code, 0);
  }
}

// Covers an updatable view and one made non-updatable by DISTINCT, since both must come through a
// recompile with the same columns.
TEST(View, AnUnchangedShapeIsKeptWithoutMarkingTheCatalog) {
  TViews f;
  TCVNView& live = AddView(f.Catalog, u"live", u"SELECT a, b FROM t");
  TCVNView& ordered = AddView(f.Catalog, u"ordered", u"SELECT DISTINCT b, c FROM t");
  // Index 0 is __RowID, so this is the ID of b. Finding the same ID after the recompile shows that
  // the column was kept and not replaced by an equal one.
  const int32_t firstColumnID = ordered.Columns().GetColumn(1).ID();
  // The table gains a column the views do not select.
  std::unique_ptr<TCVNConfigObject> added = f.T().Columns().GetNewObject();
  // Name and type are set before the move below, because the pointer is empty afterwards.
  added->SetName(u"d");
  static_cast<TCVNColumn&>(*added).SetDataType(CVN_TYPE_INTEGER);
  f.T().Columns().Add(std::move(added));
  // Cleared after the setup, which changes the catalog itself; from here on only the recompiles
  // could set the flag.
  f.Catalog.SetModified(false);
  for (TCVNView* view : {&live, &ordered}) {
    view->Decompile();
    view->Compile();
  }
  EXPECT_FALSE(f.Catalog.GetModified());
  EXPECT_EQ(Shape(live), u"(__RowID) a[t.a] b[t.b]");
  EXPECT_EQ(ordered.Columns().GetColumn(1).ID(), firstColumnID);
}

// The new query drops c. ByC uses c and must go, although its other column a remains; ByB uses
// only b and must survive with its direction and collation.
TEST(View, AChangedShapeKeepsTheIndexesWhoseColumnsRemain) {
  TViews f;
  TCVNView& view = AddView(f.Catalog, u"v", u"SELECT DISTINCT a, b, c FROM t");
  // The leading minus asks for a descending part. Together with the collation it gives the kept
  // index two settings that a plain rebuild from column names would lose.
  AddIndex(view, u"ByB", {u"-b"}).IndexColumns().GetIndexColumn(0).SetCollation(CVN_COLLATION_IGNORE_CASE);
  AddIndex(view, u"ByC", {u"c", u"a"});
  f.Catalog.SetModified(false);
  view.Definition().SetExpression(u"SELECT DISTINCT a, b FROM t");
  view.Compile();
  EXPECT_TRUE(f.Catalog.GetModified());
  EXPECT_EQ(Shape(view), u"(__RowID) a[t.a] b[t.b]");
  ASSERT_EQ(view.Indexes().FindByName(u"ByC", false), nullptr);
  auto* kept = static_cast<TCVNIndex*>(view.Indexes().FindByName(u"ByB", false));
  ASSERT_NE(kept, nullptr);
  const TCVNIndexColumn& part = kept->IndexColumns().GetIndexColumn(0);
  // Compares pointers, not names: the kept index must refer to the column the view holds now, not
  // to one from before the compile.
  EXPECT_EQ(part.SourceColumn(), view.Columns().FindColumn(u"b"));
  EXPECT_TRUE(part.Descending());
  EXPECT_EQ(part.Collation(), CVN_COLLATION_IGNORE_CASE);
  // An updatable view has no indexes of its own.
  view.Definition().SetExpression(u"SELECT a, b FROM t");
  // Without DISTINCT the view becomes updatable, so ByB goes too, even though b is still selected.
  view.Compile();
  EXPECT_TRUE(view.Updateable());
  EXPECT_EQ(view.Indexes().Count(), 0);
}

// Compiles a query over a view over a view and checks that its references are numbered against one
// combined row of base and computed values.
TEST(View, ComputedColumnsAreNumberedAfterTheBaseColumns) {
  TViews f;
  AddView(f.Catalog, u"v1", u"SELECT a, c * 2 AS twice FROM t");
  AddView(f.Catalog, u"v2", u"SELECT a, twice, a + 1 AS more FROM v1");
  std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, u"SELECT more, twice, a FROM v2");
  // The reference points into the token tree owned by the query, so the query must stay alive
  // until the loop ends.
  const TCVNExprToken& select = *query->Tokens()->Argument(CVN_QUERY_SELECT);
  struct Expected {
    std::u16string_view Origin;
    int32_t Position;
  };
  // t has four columns; v1 computes the fifth value and v2 the sixth.
  const Expected expected[] = {{u"", 5}, {u"twice", 4}, {u"a", 1}};
  for (int32_t i = 0; i < 3; ++i) {
    // Each select item wraps its expression, so the column reference is the item's first argument.
    const TCVNExprToken& reference = *select.Argument(i)->Argument(0);
    EXPECT_EQ(reference.OriginName(), expected[i].Origin) << i;
    EXPECT_EQ(reference.Position(), expected[i].Position) << i;
  }
}

// The view's indexes are made again on a separate result table with the same column names, and
// must then refer to that table's columns.
TEST(View, CreateResultTableIndexes) {
  TViews f;
  TCVNView& view = AddView(f.Catalog, u"v", u"SELECT DISTINCT b, c FROM t");
  AddIndex(view, u"ByCB", {u"-c", u"b"});
  std::unique_ptr<TCVNCatalogQuery> query = CompileQuery(f.Catalog, u"SELECT DISTINCT b, c FROM t");
  // The table is owned by this pointer and is not added to the schema; result below is only a
  // reference to it.
  std::unique_ptr<TCVNConfigObject> created = f.Schema().TemporaryTables().GetNewObject();
  auto& result = static_cast<TCVNBaseTable&>(*created);
  result.SetName(u"Result");
  // This gives the result table its columns b and c, so it must come before the indexes that name
  // them.
  f.Catalog.BuildResultTable(*query->Tokens(), result, false, true);
  view.CreateResultTableIndexes(result);
  auto* index = static_cast<TCVNIndex*>(result.Indexes().FindByName(u"ByCB", true));
  EXPECT_EQ(index->IndexColumns().GetIndexColumn(0).SourceColumn(), result.Columns().FindColumn(u"c"));
  EXPECT_TRUE(index->IndexColumns().GetIndexColumn(0).Descending());
  EXPECT_EQ(index->IndexColumns().GetIndexColumn(1).SourceColumn(), result.Columns().FindColumn(u"b"));
}

// Takes old as the present state and wanted as the goal, and changes one or the other step by
// step. Each PrepareDifference replaces the text that GetAlterSQL returns, so the two calls go in
// pairs.
TEST(View, StatementTexts) {
  TViews source;
  TViews target;
  TCVNView& old = AddView(source.Catalog, u"v", u"SELECT DISTINCT b, c FROM t");
  TCVNView& wanted = AddView(target.Catalog, u"v", u"SELECT DISTINCT b, c FROM t");
  wanted.SetWithCheck(true);
  // The apostrophe shows the quoting: Rooms' b is written as 'Rooms'' b' in the statement.
  wanted.SetDescription(u"Rooms' b");
  AddIndex(wanted, u"ByC", {u"c"});
  EXPECT_EQ(
      wanted.GetCreateSQL(false, false, false),
      u"CREATE VIEW \"v\" AS\r\nSELECT DISTINCT b, c FROM t\r\nWITH CHECK OPTION\r\nDESCRIPTION 'Rooms'' "
      u"b'\r\nVERSION 1.00");
  EXPECT_EQ(wanted.GetDropSQL(false, false), u"DROP VIEW \"v\"");
  const std::u16string index = u"CREATE INDEX \"ByC\" ON \"v\" (\"c\")";

  // The view's own indexes come with it, as a table's do.
  TCVNView created(source.Catalog.Config(), &source.Catalog);
  created.Assign(wanted, false);
  // The last argument is the character put between statements; it does not follow the last one.
  created.PrepareDifference(dtCreate, nullptr, u'!');
  EXPECT_EQ(created.GetAlterSQL(), wanted.GetCreateSQL(false, false, false) + u"!\r\n\r\n" + index);

  // Attributes change: the query with the changed lines; a new index follows.
  old.PrepareDifference(dtAlter, &wanted, u'!');
  EXPECT_EQ(old.GetAlterSQL(),
            u"ALTER VIEW \"v\" AS\r\nSELECT DISTINCT b, c FROM t\r\nWITH CHECK OPTION\r\n"
            u"DESCRIPTION 'Rooms'' b'!\r\n\r\n" +
                index);
  // Only an index differs.
  AddIndex(old, u"ByB", {u"b"});
  // With these attributes equal, only the indexes differ: old lacks ByC, which is created, and has
  // ByB in excess, which is dropped afterwards.
  old.SetWithCheck(true);
  old.SetDescription(u"Rooms' b");
  old.PrepareDifference(dtAlter, &wanted, u'!');
  EXPECT_EQ(old.GetAlterSQL(), index + u"!\r\n\r\nDROP INDEX \"ByB\" FROM \"v\"");
  // A changed query re-creates the view and all its indexes.
  wanted.Definition().SetExpression(u"SELECT DISTINCT b, c FROM t WHERE a > 1");
  // No DROP INDEX for ByB is expected here, although old still has it, and the unchanged check
  // option and description are left out.
  old.PrepareDifference(dtAlter, &wanted, u'!');
  EXPECT_EQ(old.GetAlterSQL(),
            u"ALTER VIEW \"v\" AS\r\nSELECT DISTINCT b, c FROM t WHERE a > 1!\r\n\r\n" + index);
  wanted.Definition().SetExpression(u"SELECT DISTINCT b, c FROM t");
  AddIndex(wanted, u"ByB", {u"b"});
  AddIndex(old, u"ByC", {u"c"});
  // Both views now have ByB and ByC, added in opposite order. The empty result shows that the
  // order of indexes is no difference.
  old.PrepareDifference(dtAlter, &wanted, u'!');
  EXPECT_EQ(old.GetAlterSQL(), u"");
  // Dropping the view needs no statements for its indexes.
  old.PrepareDifference(dtDrop, nullptr, u'!');
  EXPECT_EQ(old.GetAlterSQL(), u"DROP VIEW \"v\"");
}

TEST(View, DependsOnWhatItReadsAndFollowsRenames) {
  TViews f;
  TCVNView& view = AddView(f.Catalog, u"v", u"SELECT t.a FROM t INNER JOIN u ON x = t.a");
  ASSERT_EQ(view.ReferencedTables().Count(), 2);
  // The dependency list is refreshed before it is asked, as the view was added after the table.
  f.T().UpdateDependencies();
  EXPECT_TRUE(f.T().DependencyExists(view, false));
  f.Catalog.SetModified(false);
  // Passes the table under its present name and the new name. Only the mention of u in the query
  // text changes; the column x and the references to t stay.
  view.ChangeReferencedName(*f.Schema().Tables().FindByName(u"u", true), u"w");
  EXPECT_EQ(view.Definition().Expression(), u"SELECT t.a FROM t INNER JOIN w ON x = t.a");
  EXPECT_TRUE(f.Catalog.GetModified());
}

TEST(View, InformationTables) {
  struct Row {
    // Held by reference, so the tables given by InfoTable must outlive the rows.
    const TCVNInfoTable& Table;
    std::u16string_view Name;
    std::vector<std::u16string> Columns;
    std::vector<std::u16string> Indexes;
  };
  const Row rows[] = {
      {TCVNViews::InfoTable(),
       u"Views",
       {u"Name VARCHAR(40) CI", u"Description CLOB", u"Attributes CLOB", u"Version DECIMAL(19,2)",
        u"Definition CLOB", u"Updateable BOOLEAN", u"WithCheck BOOLEAN", u"CreateSQL CLOB CI",
        u"DropSQL CLOB CI"},
       {u"Name(Name)"}},
      {TCVNTemporaryViews::InfoTable(),
       u"TemporaryViews",
       {u"Name VARCHAR(40) CI", u"Description CLOB", u"Definition CLOB", u"Updateable BOOLEAN"},
       {u"Name(Name)"}},
      {TCVNViewColumns::InfoTable(),
       u"ViewColumns",
       {u"ViewName VARCHAR(40) CI", u"Name VARCHAR(40) CI", u"Origin VARCHAR(120) CI", u"Type VARCHAR(30) CI",
        u"Collation VARCHAR(40) CI", u"Length INTEGER", u"Precision INTEGER", u"Scale INTEGER",
        u"OrdinalPos INTEGER"},
       {u"ViewName(ViewName)", u"Name(Name)"}},
      {TCVNViewIndexes::InfoTable(),
       u"ViewIndexes",
       {u"ViewName VARCHAR(40) CI", u"Name VARCHAR(40) CI", u"Description CLOB", u"Type VARCHAR(15) CI",
        u"CreateSQL CLOB CI", u"DropSQL CLOB CI"},
       {u"ViewName(ViewName)", u"Name(Name)"}},
      {TCVNViewIndexColumns::InfoTable(),
       u"ViewIndexColumns",
       {u"ViewName VARCHAR(40) CI", u"IndexName VARCHAR(40) CI", u"ColumnName VARCHAR(40) CI",
        u"Descending BOOLEAN", u"Collation VARCHAR(40) CI", u"OrdinalPos INTEGER"},
       {u"ViewName(ViewName)", u"IndexName(IndexName)", u"ColumnName(ColumnName)"}},
      {TCVNViewPrivileges::InfoTable(),
       u"ViewPrivileges",
       {u"Name VARCHAR(40) CI", u"Privilege VARCHAR(15) CI", u"GrantedTo VARCHAR(40) CI",
        u"GrantedBy VARCHAR(40) CI"},
       {u"Name(Name)", u"GrantedTo(GrantedTo)"}},
      {TCVNSchemas::InfoTable(), u"Schema", {u"Name VARCHAR(40) CI", u"Description CLOB"}, {u"Name(Name)"}},
  };
  for (const Row& row : rows) {
    // A new target for each table keeps the columns and indexes of one from mixing with the next.
    TTestInfoTarget built;
    BuildInfoTable(row.Table, csAnsi, built);
    EXPECT_EQ(row.Table.Name, row.Name);
    // The block size is 64 even for tables without a CLOB column, such as ViewPrivileges.
    EXPECT_EQ(built.BlobBlockSize, 64) << Utf16ToUtf8(row.Name);
    // Vectors compare element by element, so the order of the columns is checked along with their
    // text.
    EXPECT_EQ(built.Columns, row.Columns) << Utf16ToUtf8(row.Name);
    EXPECT_EQ(built.Indexes, row.Indexes) << Utf16ToUtf8(row.Name);
  }
}

}  // namespace
}  // namespace cvn::testing
