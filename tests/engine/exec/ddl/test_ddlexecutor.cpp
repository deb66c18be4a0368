#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_ddlfake.h"

namespace cvn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Member order matters: Executor is built from Fake and Evaluator, so both must be declared before
// it. The one fake fills two of the executor's constructor parameters, which is why operations and
// LogException entries end up in a single ordered log.
struct TDDLFixture {
  TRecordingDDL Fake;
  TCVNExprEvaluator Evaluator{csUnicode};
  TCVNDDLExecutor Executor{&Fake, Fake, Evaluator};
  // Set when a statement fails and left alone on success, so after a good run it still holds the
  // text of an earlier failure. The tests print it to explain a failed assertion.
  std::u16string LastMessage;

  // Runs the statement; answers the error code it raised (0 for none).
  int32_t Run(std::u16string_view sql) { return Run(*ParseDDL(sql)); }
  // Takes the tree by mutable reference so that a test can parse first, set types or collations on
  // the tokens as the validater would, and then run exactly that tree.
  int32_t Run(TCVNExprToken& tree) {
    try {
      Executor.Execute(tree);
    } catch (const ECVNException& e) {
      LastMessage = e.ErrorMsg();
      return e.ErrorCode();
    } catch (const std::logic_error& e) {
      // A logic error carries narrow text, so it is converted before it is stored beside the other
      // messages.
      LastMessage = Utf8ToUtf16(e.what());
      // No test here expects -1, so a comparison with the expected code fails and can show the
      // message, where an escaping exception would end the test.
      return -1;
    }
    return 0;
  }
};

// Lists the columns in position order, the row ID column included. Expected lists therefore start
// with "__RowID", and the user columns begin at position 1.
std::vector<std::string> ColumnNames(const TCVNVirtualTable& table) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < table.Columns().Count(); ++i)
    names.push_back(Utf16ToUtf8(table.Columns().Objects(i)->Name()));
  return names;
}

// The lookup result is dereferenced at once, so the name must exist in the table; a test that
// wants to see a missing entry calls FindByName with false and compares with nullptr. The
// reference is mutable even for a const table, which lets tests prepare columns as well as inspect
// them.
TCVNColumn& Column(const TCVNVirtualTable& table, std::u16string_view name) {
  return static_cast<TCVNColumn&>(*table.Columns().FindByName(name, true));
}

// Same precondition as Column: the constraint must exist. The static_cast is unchecked and relies
// on the collection holding TCVNConstraint objects.
TCVNConstraint& Constraint(const TCVNBaseTable& table, std::u16string_view name) {
  return static_cast<TCVNConstraint&>(*table.Constraints().FindByName(name, true));
}

// One statement mixes inline column clauses with table-level ones, so that the names, error codes
// and indexes derived from both forms can be compared in the same table.
TEST(DDLCreateTable, FillsColumnsConstraintsAndEnforcingIndexes) {
  TDDLFixture f;
  // ASSERT, not EXPECT: everything below reads EndedTable, which is of use only if the end
  // operation was reached.
  ASSERT_EQ(f.Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL ERROR CODE 9001 MESSAGE 'Number needed' "
                  u"PRIMARY KEY, Name VARCHAR(30) DEFAULT 'none' DESCRIPTION 'Shown on the board', "
                  u"Beds SMALLINT CHECK Beds > 0, Wing CHAR(2) UNIQUE, "
                  u"CONSTRAINT RoomsCheck CHECK Beds < 9 ERROR CODE 9002 MESSAGE 'Too many', "
                  u"UNIQUE (Name, Wing)) DESCRIPTION 'Guest rooms'"),
            0);
  // Two calls for the whole statement: constraints and their indexes are filled into the table
  // object between begin and end, with no index operation of their own.
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateTable Rooms", "EndCreateTable Rooms"));
  TCVNBaseTable& table = *f.Fake.EndedTable;
  EXPECT_EQ(table.Description(), u"Guest rooms");
  EXPECT_THAT(ColumnNames(table), ElementsAre("__RowID", "Number", "Name", "Beds", "Wing"));
  TCVNColumn& number = Column(table, u"Number");
  EXPECT_TRUE(number.Required());
  EXPECT_EQ(number.ErrorCode(), 9001);
  EXPECT_EQ(number.ErrorMessage(), u"Number needed");
  TCVNColumn& name = Column(table, u"Name");
  EXPECT_EQ(name.Length(), 30);
  EXPECT_TRUE(name.Defaulted());
  // The default is kept as source text, so the quotes around 'none' belong to the expression.
  EXPECT_EQ(name.DefaultExpr()->Expression(), u"'none'");
  EXPECT_EQ(name.Description(), u"Shown on the board");
  // Unnamed inline keys are named after their column; an unnamed table-level
  // unique key takes the first free counter; the inline primary key's error
  // comes from its own clause, not from the column's NOT NULL.
  TCVNConstraint& key = Constraint(table, u"PrimaryKey");
  // The primary key was found under plain "PrimaryKey", with no column suffix, unlike "Check_Beds"
  // and "UniqueKey_Wing" below.
  EXPECT_EQ(key.ConstraintType(), CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  EXPECT_EQ(key.ErrorCode(), 0);
  EXPECT_EQ(key.EnforcingIndex().IndexType(), CVN_INDEX_PRIMARY_KEY);
  // Compares addresses: the index column must point at the column object of this very table, not
  // at an equal copy.
  EXPECT_EQ(key.EnforcingIndex().IndexColumns().GetIndexColumn(0).SourceColumn(), &number);
  // The stored text starts after the CHECK keyword.
  EXPECT_EQ(Constraint(table, u"Check_Beds").CheckExpr()->Expression(), u"Beds > 0");
  EXPECT_EQ(Constraint(table, u"UniqueKey_Wing").EnforcingIndex().IndexType(), CVN_INDEX_UNIQUE);
  // UNIQUE (Name, Wing) has no name and spans two columns, so the number 1 stands where the inline
  // key has its column name. The enforcing index carries the same name as the constraint.
  TCVNConstraint& pair = Constraint(table, u"UniqueKey_1");
  EXPECT_EQ(pair.ConstraintColumns()->Count(), 2);
  EXPECT_EQ(pair.EnforcingIndex().Name(), u"UniqueKey_1");
  // Here the error clause follows a table-level CHECK, so code and message belong to the
  // constraint and not to a column.
  EXPECT_EQ(Constraint(table, u"RoomsCheck").ErrorCode(), 9002);
  EXPECT_EQ(Constraint(table, u"RoomsCheck").ErrorMessage(), u"Too many");
}

// A temporary table has its own pair of begin and end operations. The recorded begin also carries
// "session", although the statement says nothing about it.
TEST(DDLCreateTable, TemporaryTableGoesThroughTheTemporaryOperations) {
  TDDLFixture f;
  ASSERT_EQ(f.Run(u"CREATE TEMPORARY TABLE Scratch (N INTEGER)"), 0);
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginCreateTemporaryTable Scratch, session", "EndCreateTemporaryTable Scratch"));
}

// An injected failure at each step: what is cancelled and what is logged.
TEST(DDLCreateTable, FailureCancelsAndLogsUnderCode120) {
  struct TCase {
    // Name of the operation that is to raise; empty when the statement itself provokes the error.
    std::string FailOn;
    std::u16string Sql;
    // The code Run must return, that is, the error that reaches the caller.
    int32_t Code;
    // The complete expected log in order; an extra call fails the case just as a missing one does.
    std::vector<std::string> Calls;
  };
  // A failing begin leaves nothing to cancel, so only the log entry follows. Once begin has
  // succeeded, any error leads to a cancel and then the log entry, whose first number is the
  // statement's code (120) and whose second is the error raised. In the last case the cancel fails
  // too, yet the 401 that came first is what gets logged and returned, so a failing cleanup must
  // not replace the original error.
  const std::vector<TCase> cases{
      {"BeginCreateTable",
       u"CREATE TABLE T (N INTEGER)",
       1004,
       {"BeginCreateTable T", "LogException 120, 1004"}},
      // A column of a key that does not exist: the lookup's own error.
      {"",
       u"CREATE TABLE T (N INTEGER, PRIMARY KEY (M))",
       401,
       {"BeginCreateTable T", "CancelCreateTable T", "LogException 120, 401"}},
      // The end operation took the table over: the cancel gets none.
      {"EndCreateTable",
       u"CREATE TABLE T (N INTEGER)",
       1004,
       {"BeginCreateTable T", "EndCreateTable T", "CancelCreateTable null", "LogException 120, 1004"}},
      {"CancelCreateTable",
       u"CREATE TABLE T (N INTEGER, CHECK M > 0, UNIQUE (M))",
       401,
       {"BeginCreateTable T", "CancelCreateTable T", "LogException 120, 401"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FailOn + " " + Utf16ToUtf8(c.Sql));
    // A new fixture per case keeps the log and the injected failure of one case out of the next.
    TDDLFixture f;
    f.Fake.FailOn = c.FailOn;
    EXPECT_EQ(f.Run(c.Sql), c.Code);
    EXPECT_THAT(f.Fake.Calls, ElementsAreArray(c.Calls));
  }
}

// The statement of CREATE TABLE ... AS with its select items typed, as the
// validater leaves them.
TCVNExprTokenPtr ParseTableAs(std::u16string_view sql) {
  TCVNExprTokenPtr tree = ParseDDL(sql);
  // Walks from the AS clause to its query and on to the select list. Each step is dereferenced
  // unchecked, so the statement must have the form CREATE TABLE ... AS SELECT.
  TCVNExprToken* select =
      tree->Argument(CVN_TABLE_AS)->Argument(CVN_TABLEAS_QUERY)->Argument(CVN_QUERY_SELECT);
  // Gives every item the integer type whatever it is, which suits the integer literals used here
  // but not a query with other types.
  for (int32_t i = 0; i < select->NumArguments(); ++i) select->Argument(i)->SetDataType(CVN_TYPE_INTEGER);
  return tree;
}

// The fill runs after the end operation, when the table already exists. A failing fill is
// therefore undone with DropTable, not with CancelCreateTable.
TEST(DDLCreateTable, AsQueryWhoseFillFailsLeavesNoTable) {
  TDDLFixture f;
  ASSERT_EQ(f.Run(*ParseTableAs(u"CREATE TABLE Copy AS SELECT 1 AS One, 2 AS Two WITH DATA")), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateTable Copy", "EndCreateTable Copy",
                                        "FillTableFromQuery Copy, with data"));
  // The new columns take their names from the aliases of the select items.
  EXPECT_THAT(ColumnNames(*f.Fake.EndedTable), ElementsAre("__RowID", "One", "Two"));

  TDDLFixture g;
  // WITH NO DATA still goes through the fill operation, with a flag saying so, and can therefore
  // fail there as well.
  g.Fake.FailOn = "FillTableFromQuery";
  EXPECT_EQ(g.Run(*ParseTableAs(u"CREATE TABLE Copy AS SELECT 1 AS One, 2 AS Two WITH NO DATA")), 1004);
  // The drop comes before the log entry, and the failure is still logged under the create's code
  // 120.
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("BeginCreateTable Copy", "EndCreateTable Copy", "FillTableFromQuery Copy, no data",
                          "DropTable Copy", "LogException 120, 1004"));
  // The fake still holds the table it was handed at the end operation, so its columns can be read
  // after the recorded drop.
  EXPECT_THAT(ColumnNames(*g.Fake.EndedTable), ElementsAre("__RowID", "One", "Two"));
}

// These tables get a fixed set of columns, whatever the updates contain, and are loaded after the
// end operation; like a failed fill, a failed load drops the table.
TEST(DDLCreateTable, FromUpdatesListsTheRecordsOrDropsTheTable) {
  // Shared by the published and the file form below, which must create the same columns in the
  // same order.
  const std::vector<const char*> columns = {"__RowID",  "TableName", "UpdateType", "UpdateTimeStamp",
                                            "Manifest", "KeyData",   "RowData"};
  TDDLFixture f;
  ASSERT_EQ(f.Run(u"CREATE TABLE Changes FROM PUBLISHED UPDATES TABLES Rooms, Guests"), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateTable Changes", "EndCreateTable Changes",
                                        "LoadPublishedUpdatesIntoTable Changes, Rooms Guests"));
  EXPECT_THAT(ColumnNames(*f.Fake.EndedTable), ElementsAreArray(columns));

  TDDLFixture g;
  ASSERT_EQ(g.Run(u"CREATE TABLE Changes FROM PUBLISHED UPDATES"), 0) << Utf16ToUtf8(g.LastMessage);
  // Without a TABLES list the operation is told to take all tables, recorded as "(all)".
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateTable Changes", "EndCreateTable Changes",
                                        "LoadPublishedUpdatesIntoTable Changes, (all)"));

  // The file's name is checked against its store before anything is made;
  // a load that fails takes the new table with it.
  TDDLFixture h;
  h.Fake.FailOn = "LoadUpdatesIntoTable";
  EXPECT_EQ(h.Run(u"CREATE TABLE Changes FROM UPDATES \"Night\" IN STORE Backups"), 1004);
  EXPECT_THAT(h.Fake.Calls,
              ElementsAre("CheckStoreFileName Backups, Night", "BeginCreateTable Changes",
                          "EndCreateTable Changes", "LoadUpdatesIntoTable Changes, Night, Backups",
                          "DropTable Changes", "LogException 120, 1004"));
  EXPECT_THAT(ColumnNames(*h.Fake.EndedTable), ElementsAreArray(columns));
}

// LIKE copies the source's columns in place and continues with the statement's own, here Note.
// Properties such as defaults are copied only when an INCLUDING clause asks for them.
TEST(DDLCreateTable, LikeCopiesVisibleColumnsAndRefusesWhatItCannotCopy) {
  TDDLFixture f;
  TCVNBaseTable& guests =
      f.Fake.Hotel.AddTable(u"Guests", {{u"ID"}, {u"Stay"}, {u"Name", CVN_TYPE_CHAR, 20}});
  // Identity and seed are set on the source but not asked for in the statement, so their absence
  // from the copy below shows that they are left out and not merely missing.
  Column(guests, u"ID").SetIdentity(true);
  Column(guests, u"ID").SetSeedValue(100);
  Column(guests, u"Stay").SetDefaulted(true);
  // The flag and the expression are separate settings; a usable default needs both.
  Column(guests, u"Stay").DefaultExpr()->SetExpression(u"1");
  ASSERT_EQ(f.Run(u"CREATE TABLE Archive (LIKE Guests INCLUDING DEFAULTS, Note VARCHAR(10))"), 0);
  TCVNBaseTable& archive = *f.Fake.EndedTable;
  // "__RowID" appears once: the new table has its own, and the source's hidden column is not
  // copied as a second one.
  EXPECT_THAT(ColumnNames(archive), ElementsAre("__RowID", "ID", "Stay", "Name", "Note"));
  EXPECT_FALSE(Column(archive, u"ID").Identity());
  EXPECT_EQ(Column(archive, u"ID").SeedValue(), 0);
  EXPECT_TRUE(Column(archive, u"Stay").Defaulted());
  EXPECT_EQ(Column(archive, u"Name").Length(), 20);

  // Refused when prepared, and nothing is begun when it runs anyway.
  for (const char16_t* word : {u"CONSTRAINTS", u"INDEXES", u"TRIGGERS"}) {
    // The loop word serves twice, in the statement and in the search through the error message,
    // which must name the refused option.
    const std::u16string sql = u"CREATE TABLE Archive2 (LIKE Guests INCLUDING " + std::u16string(word) + u")";
    SCOPED_TRACE(Utf16ToUtf8(sql));
    TCVNExprTokenPtr tree = ParseDDL(sql);
    try {
      // A static check that needs the tree alone, with no executor and no catalog, so it can
      // refuse a statement at prepare time.
      TCVNDDLExecutor::CheckStatement(*tree);
      // ADD_FAILURE records the failure and lets the loop go on, where FAIL would leave the test.
      ADD_FAILURE() << "accepted";
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), CVN_ERROR_COMPILE);
      EXPECT_NE(e.ErrorMsg().find(word), std::u16string::npos);
    }
    // The same text is parsed and executed without the earlier check, so the executor must refuse
    // it by itself.
    TDDLFixture g;
    g.Fake.Hotel.AddTable(u"Guests", {{u"ID"}});
    EXPECT_EQ(g.Run(sql), CVN_ERROR_COMPILE);
    // Nothing was begun, so there is no cancel, but the refusal is still logged, with 700 as the
    // compile error's code.
    EXPECT_THAT(g.Fake.Calls, ElementsAre("LogException 120, 700"));
  }
}

// Five user columns A to E (positions 1 to 5 after "__RowID") and the system key.
struct TAlterCase {
  // The part of the statement after "ALTER TABLE Stays ".
  const char16_t* Sql;
  // The user columns in their final order; the test puts "__RowID" in front.
  std::vector<std::string> Columns;
  // Compared bit for bit, so the set has to be exact: a state too many fails the case too.
  TCVNAlterStates State;
};

// Pins down where a column lands for a given position and which rebuild flags a change sets, since
// the flags tell the end operation how much work the copy needs.
TEST(DDLAlterTable, CaseTableOfColumnPositionsAndAlterStates) {
  // A move first takes the column out and then inserts it at the 1-based target. B MOVE TO 4
  // leaves A, C, D, E and puts B fourth: A, C, D, B, E. A target past the end, such as 6, makes it
  // last, and a move to its own position 2 sets no state at all.
  const TCVNAlterStates moved{asRebuild, asRebuildRows, asColumnsAltered};
  // AT follows the same positions: AT 3 puts F before C, AT 0 makes it first, and AT 99 or no AT
  // makes it last.
  const TCVNAlterStates added{asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded};
  // A rename alters the columns without rebuilding rows, and a new default sets no state. Adding a
  // primary key reports a key as dropped as well as added, because it takes the place of the
  // system key the table started with.
  const std::vector<TAlterCase> cases{
      {u"ALTER COLUMN B MOVE TO 4", {"A", "C", "D", "B", "E"}, moved},
      {u"ALTER COLUMN B MOVE TO 6", {"A", "C", "D", "E", "B"}, moved},
      {u"ALTER COLUMN D MOVE TO 2", {"A", "D", "B", "C", "E"}, moved},
      {u"ALTER COLUMN E MOVE TO 1", {"E", "A", "B", "C", "D"}, moved},
      {u"ALTER COLUMN B MOVE TO 2", {"A", "B", "C", "D", "E"}, {}},
      {u"ADD COLUMN F INTEGER AT 0", {"F", "A", "B", "C", "D", "E"}, added},
      {u"ADD COLUMN F INTEGER AT 3", {"A", "B", "F", "C", "D", "E"}, added},
      {u"ADD COLUMN F INTEGER AT 99", {"A", "B", "C", "D", "E", "F"}, added},
      {u"ADD F INTEGER", {"A", "B", "C", "D", "E", "F"}, added},
      {u"DROP COLUMN C", {"A", "B", "D", "E"}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped}},
      {u"RENAME COLUMN C TO Cc", {"A", "B", "Cc", "D", "E"}, {asColumnsAltered, asColumnAltered}},
      {u"ALTER COLUMN C SET 5", {"A", "B", "C", "D", "E"}, {}},
      {u"ADD CONSTRAINT Positive CHECK A > 0",
       {"A", "B", "C", "D", "E"},
       {asConstraintsAltered, asCheckConstraintAdded}},
      {u"ADD CONSTRAINT Key PRIMARY KEY (A)",
       {"A", "B", "C", "D", "E"},
       {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded, asKeyConstraintDropped}},
  };
  for (const TAlterCase& c : cases) {
    const std::u16string sql = u"ALTER TABLE Stays " + std::u16string(c.Sql);
    SCOPED_TRACE(Utf16ToUtf8(sql));
    TDDLFixture f;
    f.Fake.Hotel.AddTable(u"Stays", {{u"A"}, {u"B"}, {u"C"}, {u"D"}, {u"E"}});
    ASSERT_EQ(f.Run(sql), 0);
    // The same three calls for each case, even for those that set no state: the work is done on a
    // maintenance copy, which is then handed to the end operation.
    EXPECT_THAT(f.Fake.Calls,
                ElementsAre("BeginAlterTable Stays", "CreateMaintenanceTable Stays", "EndAlterTable Stays"));
    std::vector<std::string> expected{"__RowID"};
    expected.insert(expected.end(), c.Columns.begin(), c.Columns.end());
    EXPECT_THAT(ColumnNames(*f.Fake.EndedTable), ElementsAreArray(expected));
    EXPECT_EQ(f.Fake.EndedTable->AlterState().Bits(), c.State.Bits());
    // Backup files are kept unless the statement says NO BACKUP FILES.
    EXPECT_TRUE(f.Fake.EndedTable->AlterBackupFiles());
  }
}

TEST(DDLAlterTable, PartialColumnChangesAndNoBackupFiles) {
  TDDLFixture f;
  TCVNBaseTable& stays = f.Fake.Hotel.AddTable(u"Stays", {{u"A"}, {u"B"}});
  // B starts with a default so that DROP DEFAULT has something to remove.
  Column(stays, u"B").SetDefaulted(true);
  Column(stays, u"B").DefaultExpr()->SetExpression(u"1");
  // Three changes in one statement, two of them on A. Each one touches its own property only, so
  // the later DESCRIPTION must not undo the earlier SET 7.
  ASSERT_EQ(f.Run(u"ALTER TABLE Stays ALTER COLUMN B DROP DEFAULT, ALTER COLUMN A SET 7, "
                  u"ALTER COLUMN A DESCRIPTION 'First' NO BACKUP FILES"),
            0);
  TCVNBaseTable& copy = *f.Fake.EndedTable;
  EXPECT_FALSE(copy.AlterBackupFiles());
  EXPECT_FALSE(Column(copy, u"B").Defaulted());
  EXPECT_TRUE(Column(copy, u"A").Defaulted());
  EXPECT_EQ(Column(copy, u"A").DefaultExpr()->Expression(), u"7");
  EXPECT_EQ(Column(copy, u"A").Description(), u"First");
  // The table itself is untouched until the end operation applies the copy.
  EXPECT_FALSE(Column(stays, u"A").Defaulted());
}

TEST(DDLAlterTable, DroppingThePrimaryKeyBringsTheSystemKeyBack) {
  TDDLFixture f;
  // The false leaves out the system key that AddTable otherwise makes, so Key can be the table's
  // primary key.
  TCVNBaseTable& stays = f.Fake.Hotel.AddTable(u"Stays", {{u"A"}, {u"B"}}, false);
  f.Fake.Hotel.AddKey(stays, u"Key", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"A"});
  ASSERT_EQ(f.Run(u"ALTER TABLE Stays DROP CONSTRAINT Key"), 0);
  TCVNBaseTable& copy = *f.Fake.EndedTable;
  EXPECT_EQ(copy.Constraints().FindByName(u"Key", false), nullptr);
  // One constraint remains and it is a primary key again, though not under the name Key: the
  // system key has taken the place of the dropped one.
  ASSERT_EQ(copy.Constraints().Count(), 1);
  EXPECT_EQ(static_cast<TCVNConstraint&>(*copy.Constraints().Objects(0)).ConstraintType(),
            CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  // The swap shows in the state as well: one key dropped, another added.
  EXPECT_TRUE(copy.AlterState().Contains(asKeyConstraintDropped));
  EXPECT_TRUE(copy.AlterState().Contains(asKeyConstraintAdded));
}

TEST(DDLAlterTable, FailureCancelsWithTheCopyAndLogsUnderCode121) {
  struct TCase {
    std::string FailOn;
    std::u16string Sql;
    int32_t Code;
    std::vector<std::string> Calls;
  };
  // An error while the copy is being changed cancels with that copy. Once EndAlterTable has been
  // called the copy belongs to it, so the cancel gets null. If BeginAlterTable itself fails, no
  // copy was made and there is no cancel.
  const std::vector<TCase> cases{
      {"",
       u"ALTER TABLE Stays DROP COLUMN Missing",
       401,
       {"BeginAlterTable Stays", "CreateMaintenanceTable Stays", "CancelAlterTable Stays, copy",
        "LogException 121, 401"}},
      // The hidden row ID column is a system column.
      {"",
       u"ALTER TABLE Stays RENAME COLUMN __RowID TO Other",
       200,
       {"BeginAlterTable Stays", "CreateMaintenanceTable Stays", "CancelAlterTable Stays, copy",
        "LogException 121, 200"}},
      {"EndAlterTable",
       u"ALTER TABLE Stays DROP COLUMN B",
       1004,
       {"BeginAlterTable Stays", "CreateMaintenanceTable Stays", "EndAlterTable Stays",
        "CancelAlterTable Stays, null", "LogException 121, 1004"}},
      {"BeginAlterTable",
       u"ALTER TABLE Stays DROP COLUMN B",
       1004,
       {"BeginAlterTable Stays", "LogException 121, 1004"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FailOn + " " + Utf16ToUtf8(c.Sql));
    TDDLFixture f;
    f.Fake.Hotel.AddTable(u"Stays", {{u"A"}, {u"B"}});
    f.Fake.FailOn = c.FailOn;
    EXPECT_EQ(f.Run(c.Sql), c.Code);
    EXPECT_THAT(f.Fake.Calls, ElementsAreArray(c.Calls));
  }
}

// Covers the filled index, a resolved collation and an unknown column. The index columns refer to
// the table's own column objects.
TEST(DDLCreateIndex, FillsColumnsAndPassesTheBackupChoice) {
  TDDLFixture f;
  TCVNBaseTable& rooms = f.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}, {u"Name", CVN_TYPE_CHAR, 20}});
  ASSERT_EQ(
      f.Run(u"CREATE INDEX ByName ON Rooms (Name DESC, Number) DESCRIPTION 'Board order' NO BACKUP FILES"),
      0);
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginCreateIndex Rooms, ByName", "EndCreateIndex Rooms, ByName, no backup"));
  TCVNIndex& index = *f.Fake.EndedIndex;
  EXPECT_EQ(index.Description(), u"Board order");
  ASSERT_EQ(index.IndexColumns().Count(), 2);
  EXPECT_EQ(index.IndexColumns().GetIndexColumn(0).SourceColumn(), &Column(rooms, u"Name"));
  // DESC applies to the column it follows; Number, written without a direction, is ascending.
  EXPECT_TRUE(index.IndexColumns().GetIndexColumn(0).Descending());
  EXPECT_FALSE(index.IndexColumns().GetIndexColumn(1).Descending());

  // COLLATE takes the collation the validater resolved the name to.
  f.Fake.Calls.clear();
  // Parsed separately because the collation has to be put into the tree before it runs: nothing in
  // this test resolves the name ANSI_CI.
  TCVNExprTokenPtr collated = ParseDDL(u"CREATE INDEX ByCase ON Rooms (Name COLLATE ANSI_CI)");
  // Steps from the column list to its first column, to that column's COLLATE clause and to the
  // name inside it. The 7 only has to reappear at the index column.
  collated->Argument(CVN_INDEX_COLUMNS)
      ->Argument(0)
      ->Argument(CVN_SELECTCOLUMNREF_COLLATE)
      ->Argument(0)
      ->SetCollation(7);
  ASSERT_EQ(f.Run(*collated), 0) << Utf16ToUtf8(f.LastMessage);
  EXPECT_EQ(f.Fake.EndedIndex->IndexColumns().GetIndexColumn(0).Collation(), 7);

  TDDLFixture g;
  g.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}});
  // Floor is not a column of Rooms. The lookup fails between begin and end, so the index is
  // cancelled and the error logged under code 140.
  EXPECT_EQ(g.Run(u"CREATE INDEX ByFloor ON Rooms (Floor)"), 401);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateIndex Rooms, ByFloor", "CancelCreateIndex Rooms, ByFloor",
                                        "LogException 140, 401"));
}

TEST(DDLTriggers, PlaceColumnsConditionAndFailures) {
  TDDLFixture f;
  TCVNBaseTable& rooms = f.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}, {u"Beds"}});
  ASSERT_EQ(f.Run(u"CREATE TRIGGER Audit BEFORE UPDATE OF Beds ON Rooms AT 1 WHEN NewRow.Beds > OldRow.Beds "
                  u"BEGIN SET NewRow.Number = 1; END DESCRIPTION 'Watch beds'"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  // AT counts from 1, the trigger's position from 0.
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginCreateTrigger Rooms, Audit", "EndCreateTrigger Rooms, Audit, at 0"));
  TCVNTrigger& trigger = *f.Fake.EndedTrigger;
  EXPECT_EQ(trigger.ActionTime(), CVN_TRIGGER_BEFORE);
  EXPECT_EQ(trigger.ActionType(), CVN_TRIGGER_UPDATE);
  ASSERT_EQ(trigger.TriggerColumns().Count(), 1);
  // The OF column is a link to the table's own column object, compared by address.
  EXPECT_EQ(&trigger.TriggerColumns().GetLink(0).Column(), &Column(rooms, u"Beds"));
  // The condition's text starts after WHEN.
  EXPECT_EQ(trigger.ConditionExpr().Expression(), u"NewRow.Beds > OldRow.Beds");
  EXPECT_EQ(trigger.Description(), u"Watch beds");
  // The definition opens with the keyword TRIGGER and the quoted name, without CREATE. Seventeen
  // characters cover exactly that first line with its line end.
  EXPECT_EQ(trigger.Definition().Expression().substr(0, 17), u"TRIGGER \"Audit\"\r\n");

  // Without AT the trigger keeps its place; a missing OF column cancels (logged under 150 or 151).
  TDDLFixture g;
  g.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}});
  ASSERT_EQ(g.Run(u"CREATE TRIGGER Stamp AFTER INSERT ON Rooms BEGIN END"), 0) << Utf16ToUtf8(g.LastMessage);
  EXPECT_EQ(g.Fake.Calls.back(), "EndCreateTrigger Rooms, Stamp, unplaced");
  // Cleared so that the next expectation sees the calls of the failing statement alone.
  g.Fake.Calls.clear();
  EXPECT_EQ(g.Run(u"CREATE TRIGGER Other BEFORE UPDATE OF Missing ON Rooms BEGIN END"), 401);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateTrigger Rooms, Other", "CancelCreateTrigger Rooms, Other",
                                        "LogException 150, 401"));
}

// Procedures and functions have begin operations of their own but share EndCreateRoutine and
// CancelCreateRoutine.
TEST(DDLRoutines, DefinitionAndClausesAndCancelOnAFailedEnd) {
  TDDLFixture f;
  ASSERT_EQ(f.Run(u"CREATE PROCEDURE Purge (IN Days INTEGER) BEGIN END DESCRIPTION 'Old stays' VERSION 2.5"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateProcedure Purge", "EndCreateRoutine Purge"));
  TCVNRoutine& routine = *f.Fake.EndedRoutine;
  EXPECT_EQ(routine.Description(), u"Old stays");
  // The version is kept as an integer scaled by 10000: 2.5 becomes 25000.
  EXPECT_EQ(routine.UserVersion(), 25000);
  EXPECT_EQ(routine.Definition().Expression().substr(0, 18), u"PROCEDURE \"Purge\" ");

  TDDLFixture g;
  // The end operation has taken the routine over by the time it raises, so the cancel receives
  // null.
  g.Fake.FailOn = "EndCreateRoutine";
  EXPECT_EQ(g.Run(u"CREATE FUNCTION Twice (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A * 2; END"), 1004);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateFunction Twice", "EndCreateRoutine Twice",
                                        "CancelCreateRoutine null", "LogException 160, 1004"));
}

TEST(DDLViews, SameQueryKeepsColumnsAndChangesOnlyTheClauses) {
  TDDLFixture f;
  f.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}, {u"Beds"}});
  TCVNExprTokenPtr create = ParseDDL(u"CREATE VIEW Big AS SELECT Number AS N FROM Rooms WHERE Beds > 2");
  TCVNExprToken* select = create->Argument(CVN_VIEW_QUERY)->Argument(CVN_QUERY_SELECT);
  // Types the one select item by hand, as ParseTableAs does for tables, because the statement is
  // parsed here but not validated.
  select->Argument(0)->SetDataType(CVN_TYPE_INTEGER);
  f.Run(*create);
  // Guards the next line: back() on an empty vector is undefined.
  ASSERT_FALSE(f.Fake.Calls.empty());
  ASSERT_EQ(f.Fake.Calls.back(), "EndCreateView Big") << Utf16ToUtf8(f.LastMessage);
  auto& views = dynamic_cast<TCVNSchemaCollections&>(*f.Fake.Hotel.DefaultSchema()).Views();
  // Puts the created view into the schema so that ALTER VIEW can find it. The pointer is moved out
  // of the fake, so EndedView must not be read again until the next end operation fills it.
  auto& view = static_cast<TCVNView&>(views.Add(std::move(f.Fake.EndedView)));
  const int32_t columns = view.Columns().Count();
  // More than one column, although the query selects only N.
  EXPECT_GT(columns, 1);
  f.Fake.Calls.clear();
  // The same query text: only description and check option change.
  ASSERT_EQ(f.Run(u"ALTER VIEW Big AS SELECT Number AS N FROM Rooms WHERE Beds > 2 WITH CHECK OPTION "
                  u"DESCRIPTION 'Family rooms'"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginAlterView Big", "EndAlterView Big"));
  // The ALTER's select item carries no type set by the test; the column count must still be that
  // of the existing view.
  EXPECT_EQ(f.Fake.EndedView->Columns().Count(), columns);
  EXPECT_TRUE(f.Fake.EndedView->WithCheck());
  EXPECT_EQ(f.Fake.EndedView->Description(), u"Family rooms");
}

TEST(DDLUsersAndRoles, FillAndCancelUnderTheirCodes) {
  TDDLFixture f;
  ASSERT_EQ(f.Run(u"CREATE USER Clerk PASSWORD 'front desk' DESCRIPTION 'Day shift'"), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateUser Clerk", "EndCreateUser Clerk"));
  EXPECT_EQ(f.Fake.EndedUser->Password(), u"front desk");
  EXPECT_EQ(f.Fake.EndedUser->Description(), u"Day shift");

  // An error in a clause leaves no user behind and is logged under 60.
  TDDLFixture g;
  // The clause raises after begin and before end, so the cancel still receives the user itself.
  EXPECT_EQ(g.Run(u"CREATE USER Clerk PASSWORD ''"), CVN_ERROR_METADATA);
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("BeginCreateUser Clerk", "CancelCreateUser Clerk", "LogException 60, 100"));
  g.Fake.Calls.clear();
  // ALTER has its own begin and cancel operations and its own log code, 61 instead of 60.
  EXPECT_EQ(g.Run(u"ALTER USER Clerk PASSWORD ''"), CVN_ERROR_METADATA);
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("BeginAlterUser Clerk", "CancelAlterUser Clerk", "LogException 61, 100"));
  g.Fake.Calls.clear();
  ASSERT_EQ(g.Run(u"ALTER ROLE Clerks DESCRIPTION 'All clerks'"), 0) << Utf16ToUtf8(g.LastMessage);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginAlterRole Clerks", "EndAlterRole Clerks"));
  // The altered role is read from the fake's existing object, not from one captured at an end
  // operation.
  EXPECT_EQ(g.Fake.ExistingRole->Description(), u"All clerks");
  g.Fake.Calls.clear();
  // Set only now, so the earlier statements on this fixture ran without a failure. The end
  // operation took the role, hence the null in the cancel.
  g.Fake.FailOn = "EndCreateRole";
  EXPECT_EQ(g.Run(u"CREATE ROLE Clerks"), 1004);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateRole Clerks", "EndCreateRole Clerks",
                                        "CancelCreateRole null", "LogException 70, 1004"));
}

TEST(DDLAlterIndex, RefillsTheCopyAndRecordsWhatChanged) {
  TDDLFixture f;
  TCVNBaseTable& rooms = f.Fake.Hotel.AddTable(u"Rooms", {{u"Number"}, {u"Beds"}});
  f.Fake.Hotel.AddIndex(rooms, u"ByBeds", {u"Beds"});
  // The column list replaces the old one instead of adding to it: an index on Beds becomes Beds
  // DESC, Number, so two columns are expected below.
  ASSERT_EQ(f.Run(u"ALTER INDEX ByBeds ON Rooms (Beds DESC, Number) NO BACKUP FILES"), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginAlterIndex Rooms, ByBeds", "EndAlterIndex Rooms, ByBeds, no backup"));
  TCVNIndex& copy = *f.Fake.EndedIndex;
  ASSERT_EQ(copy.IndexColumns().Count(), 2);
  EXPECT_TRUE(copy.IndexColumns().GetIndexColumn(0).Descending());
  // The state must record the change, or the end operation could not tell that the copy differs
  // from the index.
  EXPECT_FALSE(copy.AlterState().Empty());
  // The index itself waits for the end operation.
  EXPECT_EQ(static_cast<TCVNIndex&>(*rooms.Indexes().FindByName(u"ByBeds", true)).IndexColumns().Count(), 1);

  f.Fake.Calls.clear();
  // The fake did not apply the first copy, so ByBeds is still there to alter. This time the refill
  // fails and the cancel gets the copy.
  EXPECT_EQ(f.Run(u"ALTER INDEX ByBeds ON Rooms (Floor)"), 401);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginAlterIndex Rooms, ByBeds",
                                        "CancelAlterIndex Rooms, ByBeds, copy", "LogException 141, 401"));
}

// These statements map to one operation each, with no begin, end or cancel around it.
TEST(DDLSingleCalls, DropAndRenameReachTheirOperation) {
  // The recorded text shows the defaults of omitted clauses: DROP INDEX counts as "backup" unless
  // NO BACKUP FILES is given, and DROP DATABASE as "delete" unless KEEP CONTENTS is given.
  const std::vector<std::pair<std::u16string, std::string>> cases{
      {u"DROP TABLE Rooms", "DropTable Rooms"},
      {u"DROP VIEW Free", "DropView Free"},
      {u"DROP FUNCTION Rate", "DropFunction Rate"},
      {u"DROP PROCEDURE Bill", "DropProcedure Bill"},
      {u"DROP INDEX ByName FROM Rooms", "DropIndex Rooms, ByName, backup"},
      {u"DROP INDEX ByName FROM Rooms NO BACKUP FILES", "DropIndex Rooms, ByName, no backup"},
      {u"DROP TRIGGER Audit FROM Rooms", "DropTrigger Rooms, Audit"},
      {u"DROP DATABASE Old", "DropDatabase Old, delete"},
      {u"DROP DATABASE Old KEEP CONTENTS", "DropDatabase Old, keep"},
      {u"DROP STORE Backups", "DropStore Backups, delete"},
      {u"DROP USER Clerk", "DropUser Clerk"},
      {u"DROP ROLE Clerks", "DropRole Clerks"},
      {u"DROP JOB Nightly", "DropJob Nightly"},
      {u"DROP MODULE Cards", "DropModule Cards"},
      {u"RENAME TABLE Rooms TO Suites", "RenameTable Rooms, Suites"},
      {u"RENAME VIEW Free TO Open", "RenameView Free, Open"},
      {u"RENAME PROCEDURE Bill TO Invoice", "RenameProcedure Bill, Invoice"},
      {u"RENAME INDEX ByName ON Rooms TO ByTitle", "RenameIndex Rooms, ByName, ByTitle"},
      {u"RENAME TRIGGER Audit ON Rooms TO Trace", "RenameTrigger Rooms, Audit, Trace"},
      {u"RENAME USER Clerk TO Agent", "RenameUser Clerk, Agent"},
      {u"RENAME DATABASE Old TO Older", "RenameDatabase Old, Older"},
      {u"ENABLE TRIGGER Audit ON Rooms", "EnableTrigger Rooms, Audit"},
      {u"DISABLE TRIGGERS ON Rooms", "DisableTriggers Rooms"},
      {u"ENABLE DEFAULTS ON Rooms", "EnableDefaults Rooms"},
      {u"DISABLE GENERATED ON Rooms", "DisableGenerated Rooms"},
  };
  for (const auto& [sql, call] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    // No table or other object is added to the fixture, so the operation receives the names just
    // as the statement has them.
    TDDLFixture f;
    EXPECT_EQ(f.Run(sql), 0);
    EXPECT_THAT(f.Fake.Calls, ElementsAre(call));
  }
  // A failure is logged under the statement's own code.
  const std::vector<std::tuple<std::u16string, std::string, std::string>> failures{
      {u"DROP TABLE Rooms", "DropTable", "LogException 122, 1004"},
      {u"RENAME TABLE Rooms TO Suites", "RenameTable", "LogException 128, 1004"},
      {u"DROP INDEX ByName FROM Rooms", "DropIndex", "LogException 142, 1004"},
      {u"DROP TRIGGER Audit FROM Rooms", "DropTrigger", "LogException 152, 1004"},
      {u"DROP USER Clerk", "DropUser", "LogException 62, 1004"},
      {u"RENAME DATABASE Old TO Older", "RenameDatabase", "LogException 35, 1004"},
      {u"DISABLE TRIGGER Audit ON Rooms", "DisableTrigger", "LogException 156, 1004"},
      {u"ENABLE GENERATED ON Rooms", "EnableGenerated", "LogException 272, 1004"},
  };
  for (const auto& [sql, failOn, logged] : failures) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    TDDLFixture f;
    f.Fake.FailOn = failOn;
    EXPECT_EQ(f.Run(sql), 1004);
    // ASSERT because the second entry is read next. Exactly two entries also shows that nothing is
    // cancelled, since nothing was begun.
    ASSERT_EQ(f.Fake.Calls.size(), 2u);
    EXPECT_EQ(f.Fake.Calls[1], logged);
  }
}

}  // namespace
}  // namespace cvn::test
