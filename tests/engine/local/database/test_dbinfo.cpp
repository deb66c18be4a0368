// The information tables of a local database, read through cursors of the
// database manager as a SELECT reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/backends/cvnspillfilemgr.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

using TRow = std::map<std::string, std::string>;

// The database "Hotel" with the table Rooms (Number INTEGER, Kind VARCHAR(30)).
struct TInfoFixture {
  // The configuration keeps pointers to these three helpers, and members are destroyed from the
  // last to the first, so they must stay declared above the session.
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database = nullptr;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  // The temporary folder has to exist before the session is given its path. Rooms is made last,
  // through the open manager, so it is the first table in the listings below.
  TInfoFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = Session->Manager(*Database);
    Manager->Open(ltShared);
    CreateTable(u"Rooms", {{u"Number", CVN_TYPE_INTEGER}, {u"Kind", CVN_TYPE_CHAR, 30}});
  }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  // BeginCreateTable hands out an unattached table that the caller owns; EndCreateTable takes it
  // back and enters it in the database. Columns are added in between.
  void CreateTable(std::u16string_view name, std::initializer_list<TColumn> columns) {
    std::unique_ptr<TCVNBaseTable> table = M().BeginCreateTable(name);
    AddColumns(*table, columns);
    M().EndCreateTable(std::move(table));
  }
  // The returned user belongs to the session's configuration, so the reference is good only while
  // the session lives.
  TCVNUser& AddUser(std::u16string_view name) {
    std::unique_ptr<TCVNConfigObject> made = Session->Config.Users().GetNewObject();
    // The name is set before the object joins the list of users.
    made->SetName(name);
    auto& user = static_cast<TCVNUser&>(Session->Config.Users().Add(std::move(made)));
    // Every user holds the public role, as CREATE USER leaves him.
    user.GrantRole(nullptr, static_cast<TCVNRole&>(*Session->Config.Roles().FindByName(u"Public", true)));
    // Comes after the role is granted, so that the refresh takes in the new user together with his
    // membership.
    Session->Config.RefreshAuthorizations();
    return user;
  }
  // Every row of the information table, each column by name ("" for NULL).
  std::vector<TRow> Rows(std::u16string_view table) {
    TCVNCursor* opened = M().OpenTable(u"Information", table, true, false);
    // Takes the cursor off the manager's list without deleting it, so that the unique_ptr below
    // becomes its sole owner; left on the list, it would have two.
    M().Cursors().RemoveObject(opened, false);
    std::unique_ptr<TCVNLocalCursor> cursor(dynamic_cast<TCVNLocalCursor*>(opened));
    std::vector<TRow> rows;
    // One row buffer serves the whole scan. Its values are turned into strings of their own before
    // the cursor moves on.
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      TRow found;
      // Starts at 1 because column 0 is the row ID.
      for (int32_t i = 1; i < cursor->Columns().Count(); ++i) {
        // A NULL and an empty string both end up as "", so a test that compares with "" does not
        // tell them apart.
        const TCVNRowValue& value = row->Values().Value(i);
        found[Utf16ToUtf8(cursor->Columns().GetColumn(i).Name())] =
            value.Null() ? "" : Utf16ToUtf8(value.AsString());
      }
      rows.push_back(std::move(found));
    }
    return rows;
  }
  // Keeps the order of the rows, which several tests compare. A column name the table does not
  // have throws from at() instead of passing as an empty value.
  std::vector<std::string> Column(std::u16string_view table, const std::string& column) {
    std::vector<std::string> found;
    for (const TRow& row : Rows(table)) found.push_back(row.at(column));
    return found;
  }
};

TEST(InformationTables, TablesAndTableColumnsDescribeTheCatalog) {
  TInfoFixture f;
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms"}));
  EXPECT_EQ(f.Column(u"Tables", "Version"), (std::vector<std::string>{"1.00"}));
  // Filled once, the rows stay for the next open.
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms"}));
  std::vector<TRow> columns = f.Rows(u"TableColumns");
  ASSERT_EQ(columns.size(), 2u);  // no row for the row ID
  EXPECT_EQ(columns[0].at("Name"), "Number");
  EXPECT_EQ(columns[0].at("Type"), "Integer");
  // Table columns count from 1, since the row ID holds position 0. Constraint columns and
  // parameters, checked further down, count from 0.
  EXPECT_EQ(columns[0].at("OrdinalPos"), "1");
  EXPECT_EQ(columns[0].at("Length"), "");
  EXPECT_EQ(columns[0].at("Nullable"), "TRUE");
  EXPECT_EQ(columns[1].at("Name"), "Kind");
  // The column was declared with CVN_TYPE_CHAR and a length of 30, and the listing calls that type
  // "VarChar".
  EXPECT_EQ(columns[1].at("Type"), "VarChar");
  EXPECT_EQ(columns[1].at("Length"), "30");
  EXPECT_NE(columns[1].at("Collation"), "");
  EXPECT_EQ(columns[1].at("Precision"), "");
  EXPECT_EQ(columns[1].at("Scale"), "");
  EXPECT_EQ(columns[1].at("OrdinalPos"), "2");
  // The information tables are the engine's: nobody changes their rows.
  TCVNCursor* cursor = f.M().OpenTable(u"Information", u"Tables", false, false);
  // The cursor was opened with false where Rows passes true, and it is read-only all the same.
  EXPECT_TRUE(cursor->ReadOnly());
  // Taken off the manager's list first, since the delete below would otherwise leave the list with
  // a dangling pointer.
  f.M().Cursors().RemoveObject(cursor, false);
  delete cursor;
  // The rows are the session's, in its private temporary folder, and go
  // when the database closes.
  EXPECT_FALSE(fs::is_empty(f.Root.NativePath("tmp")));
  // The checks on either side of this call belong together: the first proves that there were files
  // to remove, the second that closing removed them.
  f.M().Close(false);
  EXPECT_TRUE(fs::is_empty(f.Root.NativePath("tmp")));
}

// One row buffer serves a whole fill: what a row sets only for some columns
// (a length, a collation) must not reach the rows after it.
TEST(InformationTables, AValueSetForOneRowIsNotCarriedIntoTheNext) {
  TInfoFixture f;
  f.CreateTable(u"Guests", {{u"Name", CVN_TYPE_CHAR, 40}, {u"Nights", CVN_TYPE_INTEGER}});
  // The rows come table by table: 0 and 1 are Number and Kind of Rooms, 2 and 3 are Name and
  // Nights of Guests. Rows 2 and 3 are the pair that matters, a text column followed by an
  // integer.
  std::vector<TRow> columns = f.Rows(u"TableColumns");
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[1].at("Name"), "Kind");
  EXPECT_EQ(columns[2].at("Name"), "Name");
  EXPECT_EQ(columns[2].at("Length"), "40");
  EXPECT_NE(columns[2].at("Collation"), "");
  EXPECT_EQ(columns[3].at("TableName"), "Guests");
  EXPECT_EQ(columns[3].at("Name"), "Nights");
  // If the buffer kept the previous row's value, this would read "40".
  EXPECT_EQ(columns[3].at("Length"), "");
  EXPECT_EQ(columns[3].at("Collation"), "");
  // The carry-over is checked the other way too: a text column has no scale, but the integer after
  // it must get its 0.
  EXPECT_EQ(columns[3].at("Scale"), "0");
  // Each table's row carries its own CREATE text.
  std::vector<TRow> tables = f.Rows(u"Tables");
  ASSERT_EQ(tables.size(), 2u);
  // CREATE texts put column names in quotes, so the search includes them and does not match the
  // bare word elsewhere.
  EXPECT_NE(tables[0].at("CreateSQL").find("\"Kind\""), std::string::npos);
  EXPECT_EQ(tables[1].at("CreateSQL").find("\"Kind\""), std::string::npos);
  EXPECT_NE(tables[1].at("CreateSQL").find("\"Nights\""), std::string::npos);
}

TEST(InformationTables, AChangedCatalogOrAnotherUserFillsTheTableAgain) {
  TInfoFixture f;
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms"}));
  // Creating a table changes the catalog, so the rows filled by the check above are out of date
  // and the next open must fill them again.
  f.CreateTable(u"Guests", {{u"Name", CVN_TYPE_CHAR, 40}});
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms", "Guests"}));

  // A user who may not see Rooms sees no row of it; the rows are filled
  // again for him, and again for the next user.
  TCVNUser& clerk = f.AddUser(u"Clerk");
  // A new table is granted to the public role by default, and AddUser gives the clerk that role;
  // without this revocation he would still see Rooms.
  f.M().RevokePrivilege(u"Public", u"Rooms", otTable, prAll);
  f.M().GrantPrivilege(u"Clerk", u"Guests", otTable, prSelect);
  // Two things make the clerk the reader: the administrator flag goes off and he becomes the
  // current user. Both are undone below before the administrator reads again.
  f.Session->Administrator = false;
  f.Session->PushCurrentUser(&clerk);
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Guests"}));
  // The filter also covers the tables that describe parts of an object: no column of Rooms may
  // show.
  EXPECT_EQ(f.Column(u"TableColumns", "TableName"), (std::vector<std::string>{"Guests"}));
  f.Session->PopCurrentUser();
  f.Session->Administrator = true;
  // The rows filled for the clerk must not be served to the next reader.
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms", "Guests"}));

  // A change another session makes to the catalog file shows on the next open.
  TTestDatabaseSession other(f.Root.Path("config"), f.Root.Path("tmp"));
  other.Config.SetParser(&f.Parser);
  other.Config.SetValidater(&f.Validater);
  other.Config.SetBuilder(&f.Builder);
  std::unique_ptr<TCVNLocalDatabaseManager> second = other.Manager(other.AddDatabase(u"Hotel", u"Hotel"));
  second->Open(ltShared);
  // The first manager takes no part in this change and is not reopened, so it has to notice by
  // itself that the stored catalog is different.
  second->DropTable(u"Guests");
  second->Close(false);
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms"}));
}

// A session that starts its result files in memory keeps the information
// tables there too: filling and refilling them makes no file on the disk.
TEST(InformationTables, TheirFilesStartInMemoryWhereTheSessionKeepsResults) {
  // Declared before the fixture because the session keeps a pointer to it: locals are destroyed in
  // reverse order, so it outlives the session.
  TCVNSpillFileManager memory(1 << 20);
  memory.Initialize();
  TInfoFixture f;
  // Set before an information table is first opened, since their files are made when they are
  // filled. The constructor has made only Rooms, an ordinary table.
  f.Session->ResultFiles = &memory;
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms"}));
  EXPECT_EQ(f.Rows(u"TableColumns").size(), 2u);
  f.CreateTable(u"Guests", {{u"Name", CVN_TYPE_CHAR, 40}});
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms", "Guests"}));
  // In the first test the same folder holds files at this point; here the rows have been filled
  // twice and it is still empty.
  EXPECT_TRUE(fs::is_empty(f.Root.NativePath("tmp")));
  // Closed and opened again, the database fills them anew.
  f.M().Close(false);
  // The same manager is opened again, not a new one, so nothing from before the close may be taken
  // for a current fill.
  f.M().Open(ltShared);
  EXPECT_EQ(f.Column(u"Tables", "Name"), (std::vector<std::string>{"Rooms", "Guests"}));
  EXPECT_TRUE(fs::is_empty(f.Root.NativePath("tmp")));
}

// The texts go into BLOB blocks of the character set's default size, and a
// text of many blocks reads back whole.
TEST(InformationTables, ACreateTextOfManyBlocksReadsBackWhole) {
  TInfoFixture f;
  // Built step by step instead of through the fixture's CreateTable, because the columns are made
  // in a loop.
  std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Folios");
  // Sixty columns, Charge0 to Charge59, are there just to make the CREATE text long.
  for (int32_t n = 0; n < 60; ++n) {
    // A named string keeps the characters alive for the whole AddColumns call, even if the column
    // description merely refers to them.
    const std::u16string name = u"Charge" + IntToStr16(n);
    AddColumns(*table, {{name, CVN_TYPE_INTEGER}});
  }
  f.M().EndCreateTable(std::move(table));
  std::vector<TRow> rows = f.Rows(u"Tables");
  ASSERT_EQ(rows.size(), 2u);
  TCVNCatalog& catalog = f.M().Catalog();
  // The expected text is produced straight from the catalog object, so the comparison below is
  // between it and the copy that went through the BLOB blocks.
  TCVNBaseTable* folios = catalog.FindTable(*catalog.DefaultSchema(), u"Folios", nullptr, true, false);
  ASSERT_NE(folios, nullptr);
  const std::string text = Utf16ToUtf8(folios->GetCreateSQL(true, false, true));
  // At two bytes a character, 1200 characters take 2400 bytes.
  EXPECT_GT(text.size(), 1200u);  // more than one block of UTF-16
  // Row 1 is Folios, as Rooms was created first. The whole text is compared, so a block lost, cut
  // short or put in the wrong place would show.
  EXPECT_EQ(rows[1].at("CreateSQL"), text);
  TCVNBaseTable* information =
      catalog.FindTable(*catalog.InformationSchema(), u"Tables", nullptr, false, false);
  ASSERT_NE(information, nullptr);
  EXPECT_EQ(information->BlobBlockSize(), GetDefaultBlobBlockSize(information->GetConfigCharacterSet()));
}

// Whether the reader is an administrator is settled once per fill, not per
// object: for a user who is not one, each answer raises and catches an error.
TEST(InformationTables, AFillAsksOnceWhetherTheReaderIsAnAdministrator) {
  TInfoFixture f;
  // With the fixture's Rooms this makes five tables, so a check made per object would be counted
  // five times and not once.
  for (std::u16string_view name : {u"Guests", u"Stays", u"Rates", u"Folios"})
    f.CreateTable(name, {{u"Number", CVN_TYPE_INTEGER}});
  TCVNUser& clerk = f.AddUser(u"Clerk");
  // Takes away the default grants the clerk would have through the public role. The two grants
  // after it leave him Stays and Folios out of the five.
  for (std::u16string_view name : {u"Rooms", u"Guests", u"Stays", u"Rates", u"Folios"})
    f.M().RevokePrivilege(u"Public", name, otTable, prAll);
  f.M().GrantPrivilege(u"Clerk", u"Stays", otTable, prSelect);
  f.M().GrantPrivilege(u"Clerk", u"Folios", otTable, prSelect);
  f.Session->Administrator = false;
  f.Session->PushCurrentUser(&clerk);
  for (std::u16string_view table : {u"Tables", u"TableColumns"}) {
    // Reset for each information table, so that the two fills are counted separately.
    f.Session->AdministratorChecks = 0;
    // Reading the rows is what triggers the fill. The names are compared too, so that a low count
    // cannot come from a fill that left out the filtering.
    EXPECT_EQ(f.Column(table, table == u"Tables" ? "Name" : "TableName"),
              (std::vector<std::string>{"Stays", "Folios"}));
    EXPECT_EQ(f.Session->AdministratorChecks, 1) << Utf16ToUtf8(table);
  }
  f.Session->PopCurrentUser();
  f.Session->Administrator = true;
  // Back as administrator, the reader gets all five tables again, also those hidden from the
  // clerk.
  EXPECT_EQ(f.Rows(u"Tables").size(), 5u);
}

TEST(InformationTables, AViewsDefinitionIsShownToAdministratorsAndItsOwnerOnly) {
  TInfoFixture f;
  std::unique_ptr<TCVNView> view = f.M().BeginCreateView(u"Numbers");
  // The text is set and compiled before EndCreateView takes the view over.
  view->Definition().SetExpression(u"SELECT Number FROM Rooms");
  view->Compile();
  f.M().EndCreateView(std::move(view));
  std::vector<TRow> rows = f.Rows(u"Views");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Definition"), "SELECT Number FROM Rooms");
  EXPECT_NE(rows[0].at("CreateSQL"), "");

  TCVNUser& clerk = f.AddUser(u"Clerk");
  // The right to select is enough for the view's row to appear, but not for its texts.
  f.M().GrantPrivilege(u"Clerk", u"Numbers", otView, prSelect);
  f.Session->Administrator = false;
  f.Session->PushCurrentUser(&clerk);
  rows = f.Rows(u"Views");
  ASSERT_EQ(rows.size(), 1u);
  // The row itself stays visible; it is the definition and the CREATE and DROP texts that are
  // blanked.
  EXPECT_EQ(rows[0].at("Name"), "Numbers");
  EXPECT_EQ(rows[0].at("Definition"), "");
  EXPECT_EQ(rows[0].at("CreateSQL"), "");
  EXPECT_EQ(rows[0].at("DropSQL"), "");
  f.Session->PopCurrentUser();
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(InformationTables, ConstraintsIndexesAndFunctionsAreListed) {
  TInfoFixture f;
  // The last argument names the key column; the foreign key added below needs a key in Guests to
  // refer to.
  TCVNBaseTable& guests = CreateTable(f.M(), u"Guests", {{u"ID", CVN_TYPE_INTEGER}}, u"ID");
  TCVNBaseTable& stays = CreateTable(f.M(), u"Stays", {{u"Guest", CVN_TYPE_INTEGER}});
  AddForeignKey(f.M(), stays, u"Guest", guests, u"ID");
  auto& foreignKey = static_cast<TCVNConstraint&>(*stays.Constraints().FindByName(u"FK", true));
  // The codes set here are read back as words: 1 as "Cascade" for updates and 2 as "Set Null" for
  // deletions. Two different values also show that the actions are not swapped.
  foreignKey.SetUpdateAction(1);
  foreignKey.SetDeleteAction(2);
  std::unique_ptr<TCVNRoutine> function = f.M().BeginCreateFunction(u"Fee");
  function->Definition().SetExpression(u"FUNCTION \"Fee\" () RETURNS INTEGER BEGIN RETURN 1; END");
  // As CREATE FUNCTION leaves it: its parameters taken from the compiled text.
  function->Compile();
  function->BuildParams(*function->Definition().Tokens());
  function->BuildResultParam(*function->Definition().Tokens());
  f.M().EndCreateRoutine(std::move(function));

  // Keyed by table and constraint name together, such as "Stays.FK", because a constraint name is
  // unique only within its table.
  std::map<std::string, TRow> constraints;
  for (const TRow& row : f.Rows(u"Constraints"))
    constraints[row.at("TableName") + "." + row.at("Name")] = row;
  // An assertion, because the at() below would throw if the row were not there.
  ASSERT_EQ(constraints.count("Stays.FK"), 1u);
  const TRow& fk = constraints.at("Stays.FK");
  EXPECT_EQ(fk.at("Type"), "Foreign Key");
  EXPECT_EQ(fk.at("TargetTable"), "Guests");
  EXPECT_EQ(fk.at("UpdateAction"), "Cascade");
  EXPECT_EQ(fk.at("DeleteAction"), "Set Null");
  EXPECT_NE(fk.at("EnforcingIndex"), "");
  // Collects the column with its position, so "Guest@0" checks both at once; key columns count
  // from 0.
  std::vector<std::string> keyColumns;
  for (const TRow& row : f.Rows(u"ConstraintColumns"))
    if (row.at("ConstraintName") == "FK")
      keyColumns.push_back(row.at("ColumnName") + "@" + row.at("OrdinalPos"));
  EXPECT_EQ(keyColumns, (std::vector<std::string>{"Guest@0"}));

  // Stays false if the index is not listed as well as if it is listed without its constraint, so
  // one check covers both.
  bool primaryKeyIndex = false;
  for (const TRow& row : f.Rows(u"Indexes"))
    if (row.at("TableName") == "Guests" && row.at("Type") == "Primary Key")
      primaryKeyIndex = !row.at("OwnerConstraint").empty();
  EXPECT_TRUE(primaryKeyIndex);

  std::vector<TRow> functions = f.Rows(u"Functions");
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(functions[0].at("Name"), "Fee");
  EXPECT_EQ(functions[0].at("Implementation"), "SQL");
  // The type of a function is that of its result, here RETURNS INTEGER.
  EXPECT_EQ(functions[0].at("Type"), "Integer");
  // The result built by BuildResultParam is not counted as a parameter.
  EXPECT_EQ(functions[0].at("NumParams"), "0");
  // Functions and procedures are both routines, so this makes sure that Fee does not turn up in
  // the wrong list.
  EXPECT_TRUE(f.Rows(u"Procedures").empty());
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(InformationTables, PrivilegesParamsAndViewColumnsAreListed) {
  TInfoFixture f;
  TCVNUser& clerk = f.AddUser(u"Clerk");
  f.AddUser(u"Porter");
  f.M().GrantPrivilege(u"Clerk", u"Rooms", otTable, prSelect);
  // The porter's grant on the same table is there to be hidden: the administrator has to see it
  // and the clerk must not.
  f.M().GrantPrivilege(u"Porter", u"Rooms", otTable, prSelect);
  std::unique_ptr<TCVNRoutine> function = f.M().BeginCreateFunction(u"Fee");
  function->Definition().SetExpression(
      u"FUNCTION \"Fee\" (IN \"Nights\" INTEGER) RETURNS INTEGER BEGIN RETURN Nights; END");
  // Compiling comes first because the two calls after it read the tokens of the compiled
  // definition.
  function->Compile();
  function->BuildParams(*function->Definition().Tokens());
  function->BuildResultParam(*function->Definition().Tokens());
  f.M().EndCreateRoutine(std::move(function));
  std::unique_ptr<TCVNView> view = f.M().BeginCreateView(u"Kinds");
  view->Definition().SetExpression(u"SELECT Number, Kind FROM Rooms");
  view->Compile();
  f.M().EndCreateView(std::move(view));

  std::vector<TRow> params = f.Rows(u"FunctionParams");
  ASSERT_EQ(params.size(), 1u);  // the result is not a parameter
  EXPECT_EQ(params[0].at("FunctionName"), "Fee");
  EXPECT_EQ(params[0].at("Name"), "Nights");
  EXPECT_EQ(params[0].at("Mode"), "In");
  EXPECT_EQ(params[0].at("Type"), "Integer");
  // Parameters count from 0, unlike table columns.
  EXPECT_EQ(params[0].at("OrdinalPos"), "0");
  // The columns of a view come in the order of its SELECT list.
  EXPECT_EQ(f.Column(u"ViewColumns", "Name"), (std::vector<std::string>{"Number", "Kind"}));

  // An administrator sees every grant; the clerk his own and those of the
  // public role he holds: the default grants of a new table to that role.
  std::vector<std::string> grantees = f.Column(u"TablePrivileges", "GrantedTo");
  for (const char* grantee : {"Administrators", "Public", "Porter", "Clerk"})
    EXPECT_NE(std::find(grantees.begin(), grantees.end(), grantee), grantees.end()) << grantee;
  f.Session->Administrator = false;
  f.Session->PushCurrentUser(&clerk);
  // Five grants are expected: the four defaults of the public role and the clerk's own. A row for
  // Porter or Administrators would break the comparison.
  std::vector<std::string> own;
  for (const TRow& row : f.Rows(u"TablePrivileges"))
    own.push_back(row.at("Name") + "|" + row.at("GrantedTo") + "|" + row.at("Privilege") + "|" +
                  row.at("GrantedBy"));
  EXPECT_EQ(own, (std::vector<std::string>{"Rooms|Public|Select|System", "Rooms|Public|Insert|System",
                                           "Rooms|Public|Update|System", "Rooms|Public|Delete|System",
                                           "Rooms|Clerk|Select|"}));  // granted with no user
  f.Session->PopCurrentUser();
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(InformationTables, SchemaObjectsComeAfterWhatTheyDependOn) {
  TInfoFixture f;
  std::unique_ptr<TCVNView> view = f.M().BeginCreateView(u"Numbers");
  view->Definition().SetExpression(u"SELECT Number FROM Rooms");
  view->Compile();
  f.M().EndCreateView(std::move(view));
  // The order of the rows is the point: Rooms comes before the view that reads it, so running the
  // CREATE texts from top to bottom finds each object's sources in place.
  std::vector<std::string> objects;
  for (const TRow& row : f.Rows(u"SchemaObjects")) {
    objects.push_back(row.at("Type") + " " + row.at("Name"));
    EXPECT_NE(row.at("CreateSQL"), "");
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"Table Rooms", "View Numbers"}));
  // The view depends on the table it reads.
  bool viewOnRooms = false;
  // In this table Name is the object depended on and DependentName the one that needs it: Rooms is
  // needed by Numbers.
  for (const TRow& row : f.Rows(u"Dependencies"))
    if (row.at("Name") == "Rooms" && row.at("Type") == "Table" && row.at("DependentName") == "Numbers")
      viewOnRooms = row.at("DependentType") == "View";
  EXPECT_TRUE(viewOnRooms);
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(InformationTables, TwoSessionsOnOneDatabaseKeepTheirOwnRows) {
  TInfoFixture f;
  f.CreateTable(u"Guests", {{u"Name", CVN_TYPE_CHAR, 40}});
  // A second session of another user on the same database and files.
  TTestDatabaseSession other(f.Root.Path("config"), f.Root.Path("tmp"));
  other.Config.SetParser(&f.Parser);
  other.Config.SetValidater(&f.Validater);
  other.Config.SetBuilder(&f.Builder);
  // The same steps as the fixture's AddUser, but on the second session's own configuration, which
  // is where its user has to be found.
  std::unique_ptr<TCVNConfigObject> made = other.Config.Users().GetNewObject();
  made->SetName(u"Clerk");
  auto& clerk = static_cast<TCVNUser&>(other.Config.Users().Add(std::move(made)));
  clerk.GrantRole(nullptr, static_cast<TCVNRole&>(*other.Config.Roles().FindByName(u"Public", true)));
  other.Config.RefreshAuthorizations();
  std::unique_ptr<TCVNLocalDatabaseManager> second = other.Manager(other.AddDatabase(u"Hotel", u"Hotel"));
  second->Open(ltShared);
  // The privileges are changed before the session switches to the clerk, who would otherwise be
  // the one making the changes.
  second->RevokePrivilege(u"Public", u"Rooms", otTable, prAll);
  second->GrantPrivilege(u"Clerk", u"Guests", otTable, prSelect);
  other.Administrator = false;
  other.PushCurrentUser(&clerk);

  // Works on either manager, which the fixture's Rows cannot do. Value 1 is the table's name, as
  // value 0 is the row ID.
  auto names = [](TCVNLocalDatabaseManager& manager) {
    TCVNCursor* opened = manager.OpenTable(u"Information", u"Tables", true, false);
    manager.Cursors().RemoveObject(opened, false);
    std::unique_ptr<TCVNLocalCursor> cursor(dynamic_cast<TCVNLocalCursor*>(opened));
    std::vector<std::string> found;
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      found.push_back(Utf16ToUtf8(row->Values().Value(1).AsString()));
    }
    return found;
  };
  // The reads alternate on purpose. The third repeats the first after the clerk's fill in between,
  // and would come back without Rooms if the two sessions shared their rows.
  EXPECT_EQ(names(f.M()), (std::vector<std::string>{"Rooms", "Guests"}));
  EXPECT_EQ(names(*second), (std::vector<std::string>{"Guests"}));
  EXPECT_EQ(names(f.M()), (std::vector<std::string>{"Rooms", "Guests"}));
  other.PopCurrentUser();
  second->Close(false);
}

}  // namespace
}  // namespace cvn::test
