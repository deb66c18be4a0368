/*
 * Runs administrative DDL statements from SQL text to the calls they cause, with a recording fake
 * in place of the engine. A test prepares the fake's state (held privileges or roles, the
 * administrator flag, a call that is to fail), runs statements through the fixture, then compares
 * the recorded calls, the error code and what the fake holds afterwards. The call lists are
 * compared position by position, so they also fix the order of name checks, operations, undo steps
 * and log entries. A call that is made to fail is still recorded, which is why it appears in the
 * expected lists ahead of the undo calls and the log entry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/catalog_test_support.h"
#include "tests/engine/exec/support/support_ddlfake.h"

namespace cvn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One executor wired to one fake. The member order matters: members are constructed in the order
// they are declared, and Executor takes Fake and Evaluator, so both must stand before it. Calls
// gathers entries over every Run of the same fixture, so a test that wants a clean list makes a
// new fixture, while one that runs two statements in a row compares the joined list.
struct TAdminFixture {
  TRecordingDDL Fake;
  TCVNExprEvaluator Evaluator{csUnicode};
  TCVNDDLExecutor Executor{&Fake, Fake, Evaluator};

  // Runs the statement; answers the error code it raised (0 for none).
  int32_t Run(std::u16string_view sql) {
    // Parsing stands outside the try block, so an exception from the parser leaves Run and fails
    // the test instead of being answered as a code that a test might expect from the executor.
    TCVNExprTokenPtr tree = ParseDDL(sql);
    // A non-fatal check: if the executor does not claim the statement, the failure is noted and
    // the statement is executed all the same.
    EXPECT_TRUE(TCVNDDLExecutor::Handles(*tree));
    try {
      Executor.Execute(*tree);
    } catch (const ECVNException& e) {
      return e.ErrorCode();
    }
    return 0;
  }
};

// The two trailing numbers of a recorded call are the object kind and the privilege. TABLE, VIEW,
// PROCEDURE and FUNCTION give 0 to 3, while DATABASE and STORE count from 0 again, so Hotel is
// recorded with the same 0 as a table. The outer loop runs over privileges and the inner one over
// grantees: SELECT, INSERT for Clerk, Porter gives SELECT (0) to both, then INSERT (1) to both.
TEST(DDLAdminPrivileges, EachPrivilegeToEachGranteeByObjectKind) {
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
  };
  const TCase cases[] = {
      {u"GRANT SELECT, INSERT ON TABLE Rooms TO Clerk, Porter",
       {"GrantPrivilege Clerk, Rooms, 0, 0", "GrantPrivilege Porter, Rooms, 0, 0",
        "GrantPrivilege Clerk, Rooms, 0, 1", "GrantPrivilege Porter, Rooms, 0, 1"}},
      {u"GRANT ALL PRIVILEGES ON VIEW Vacant TO Clerk", {"GrantPrivilege Clerk, Vacant, 1, 11"}},
      {u"GRANT EXECUTE ON PROCEDURE CheckOut TO Clerk", {"GrantPrivilege Clerk, CheckOut, 2, 10"}},
      {u"GRANT EXECUTE ON FUNCTION Rate TO Clerk", {"GrantPrivilege Clerk, Rate, 3, 10"}},
      {u"GRANT BACKUP ON DATABASE Hotel TO Clerk", {"GrantPrivilege Clerk, Hotel, 0, 8"}},
      {u"REVOKE SELECT ON STORE Exports FROM Clerk", {"RevokePrivilege Clerk, Exports, 1, 0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    // The assertion is fatal and returns from the whole test, so the cases after a statement that
    // raised an error are not run. A mere difference in the calls lets the loop go on to the next
    // case.
    ASSERT_EQ(f.Run(c.Sql), 0);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
}

// Undo runs backwards over the changes the statement really made. Six grants are tried and the
// sixth fails. Of the five that went through, INSERT for Porter changed nothing because it was
// held already, so four revokes follow, from Clerk's INSERT back to Clerk's SELECT. The log entry
// comes last, after the undo.
TEST(DDLAdminPrivileges, FailureUndoesOnlyWhatTheStatementChangedAndLogs) {
  TAdminFixture f;
  // Porter held INSERT before: the failed statement must leave it.
  f.Fake.HeldPrivileges.insert(u"Porter Rooms 0 1");
  // The whole call text is given, not just its name, so the failure strikes at Nobody's INSERT and
  // the grants before it go through. The bare name would stop the statement at its first grant and
  // leave nothing to undo.
  f.Fake.FailOn = "GrantPrivilege Nobody, Rooms, 0, 1";
  EXPECT_EQ(f.Run(u"GRANT SELECT, INSERT ON TABLE Rooms TO Clerk, Porter, Nobody"), 1004);
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("GrantPrivilege Clerk, Rooms, 0, 0", "GrantPrivilege Porter, Rooms, 0, 0",
                          "GrantPrivilege Nobody, Rooms, 0, 0", "GrantPrivilege Clerk, Rooms, 0, 1",
                          "GrantPrivilege Porter, Rooms, 0, 1", "GrantPrivilege Nobody, Rooms, 0, 1",
                          "RevokePrivilege Clerk, Rooms, 0, 1", "RevokePrivilege Nobody, Rooms, 0, 0",
                          "RevokePrivilege Porter, Rooms, 0, 0", "RevokePrivilege Clerk, Rooms, 0, 0",
                          "LogException 80, 1004"));
  EXPECT_THAT(f.Fake.HeldPrivileges, ElementsAre(u"Porter Rooms 0 1"));

  // The same rule for REVOKE, with GRANT as its undo. The first revoke succeeds and the second
  // fails, so just privilege 0 is granted back; privilege 1 was not taken away and needs no call.
  // Both entries are held again at the end.
  TAdminFixture g;
  g.Fake.HeldPrivileges = {u"Clerk Hotel 0 0", u"Clerk Hotel 0 1"};
  g.Fake.FailOn = "RevokePrivilege Clerk, Hotel, 0, 1";
  EXPECT_EQ(g.Run(u"REVOKE SELECT, INSERT ON DATABASE Hotel FROM Clerk"), 1004);
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("RevokePrivilege Clerk, Hotel, 0, 0", "RevokePrivilege Clerk, Hotel, 0, 1",
                          "GrantPrivilege Clerk, Hotel, 0, 0", "LogException 81, 1004"));
  EXPECT_EQ(g.Fake.HeldPrivileges.size(), 2u);
}

TEST(DDLAdminPrivileges, UnknownPrivilegeIsRefusedBeforeAnyGrant) {
  TAdminFixture f;
  // The tree is parsed here and handed to Execute directly, because Run parses its own and gives
  // no chance to alter it. Argument 1 is the second privilege, INSERT; the first one, SELECT,
  // stays valid. That no grant for SELECT is recorded shows that the whole privilege list is
  // resolved before the first grant is made.
  TCVNExprTokenPtr tree = ParseDDL(u"GRANT SELECT, INSERT ON TABLE Rooms TO Clerk");
  // The parser knows every privilege word; a stored tree may hold another.
  tree->Argument(CVN_GRANT_PRIVILEGES)->Argument(1)->SetName(u"Bounce");
  EXPECT_THROW(f.Executor.Execute(*tree), ECVNException);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("LogException 80, 401"));
}

// Roles follow the same pattern as privileges: the outer loop runs over roles, the inner one over
// users, and a failure takes back what this statement changed.
TEST(DDLAdminRoles, EachRoleToEachUserAllOrNothing) {
  TAdminFixture f;
  ASSERT_EQ(f.Run(u"GRANT Desk, Night TO Clerk, Porter"), 0);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("GrantRole Clerk, Desk", "GrantRole Porter, Desk",
                                        "GrantRole Clerk, Night", "GrantRole Porter, Night"));

  // Porter holds Desk beforehand. Granting Night to Clerk fails as the third call, so the undo
  // revokes Desk from Clerk alone; revoking it from Porter as well would take away a role the
  // statement did not give.
  TAdminFixture g;
  g.Fake.HeldRoles.insert(u"Porter Desk");
  g.Fake.FailOn = "GrantRole Clerk, Night";
  EXPECT_EQ(g.Run(u"GRANT Desk, Night TO Clerk, Porter"), 1004);
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("GrantRole Clerk, Desk", "GrantRole Porter, Desk", "GrantRole Clerk, Night",
                          "RevokeRole Clerk, Desk", "LogException 82, 1004"));
  EXPECT_THAT(g.Fake.HeldRoles, ElementsAre(u"Porter Desk"));

  // When the second revoke fails, the undo has one step, giving Desk back to Clerk. Porter's role
  // was not removed, so both roles are held at the end.
  TAdminFixture h;
  h.Fake.HeldRoles = {u"Clerk Desk", u"Porter Desk"};
  h.Fake.FailOn = "RevokeRole Porter, Desk";
  EXPECT_EQ(h.Run(u"REVOKE Desk FROM Clerk, Porter"), 1004);
  EXPECT_THAT(h.Fake.Calls, ElementsAre("RevokeRole Clerk, Desk", "RevokeRole Porter, Desk",
                                        "GrantRole Clerk, Desk", "LogException 83, 1004"));
  EXPECT_EQ(h.Fake.HeldRoles.size(), 2u);
}

TEST(DDLAdminMaintenance, ArgumentsDefaultsResultsAndLoggedFailures) {
  struct TCase {
    std::u16string_view Sql;
    std::string Call;
    int32_t Code;
  };
  // Code is the statement's number in the log entry, the same with or without options. Left-out
  // clauses still show in the recorded call: OPTIMIZE without USING passes an empty name and asks
  // for backup files, and EMPTY checks constraints unless told to ignore them.
  const TCase cases[] = {
      {u"VERIFY TABLE Rooms", "VerifyTable Rooms, all", 119},
      {u"VERIFY TABLE Rooms STRUCTURE ONLY", "VerifyTable Rooms, structure", 119},
      {u"REPAIR TABLE Rooms", "RepairTable Rooms, all", 124},
      {u"REPAIR TABLE Rooms STRUCTURE ONLY STATISTICS", "RepairTable Rooms, structure", 124},
      {u"OPTIMIZE TABLE Rooms", "OptimizeTable Rooms, , backup", 125},
      {u"OPTIMIZE TABLE Rooms USING ByWing NO BACKUP FILES", "OptimizeTable Rooms, ByWing, nobackup", 125},
      {u"EMPTY TABLE Rooms", "EmptyTable Rooms, check", 129},
      {u"EMPTY TABLE Rooms IGNORE CONSTRAINTS", "EmptyTable Rooms, ignore", 129},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    ASSERT_EQ(f.Run(c.Sql), 0);
    EXPECT_THAT(f.Fake.Calls, ElementsAre(c.Call));
    TAdminFixture g;
    // Cuts the expected call down to its name, so "VerifyTable Rooms, all" becomes "VerifyTable"
    // and the failure strikes whatever the arguments are. The case then expects the same call
    // followed by the log entry.
    g.Fake.FailOn = c.Call.substr(0, c.Call.find(' '));
    EXPECT_EQ(g.Run(c.Sql), 1004);
    EXPECT_THAT(g.Fake.Calls, ElementsAre(c.Call, "LogException " + std::to_string(c.Code) + ", 1004"));
  }
  // A table found faulty is a result, not an error: VERIFY answers code 0 and reports through
  // StatementResult. The second statement runs on the same executor on purpose, to show that the
  // false left by VERIFY is replaced by the outcome of REPAIR.
  TAdminFixture f;
  f.Fake.TableSound = false;
  ASSERT_EQ(f.Run(u"VERIFY TABLE Rooms"), 0);
  EXPECT_FALSE(f.Executor.StatementResult());
  f.Fake.TableSound = true;
  ASSERT_EQ(f.Run(u"REPAIR TABLE Rooms"), 0);
  EXPECT_TRUE(f.Executor.StatementResult());
}

TEST(DDLAdminFiles, EveryFileNamePassesTheStoresCheck) {
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
  };
  // A target without its own IN STORE is checked against the source's store, although the copy
  // call then carries an empty target store. With IN STORE Archive, the new name is checked
  // against Archive and the old one still against Exports. Both checks come before the operation,
  // so a refused second name leaves the file untouched.
  const TCase cases[] = {
      {u"COPY FILE \"a.txt\" IN STORE Exports TO \"b.txt\"",
       {"CheckStoreFileName Exports, a.txt", "CheckStoreFileName Exports, b.txt",
        "CopyStoreFile Exports, a.txt, b.txt, "}},
      {u"COPY FILE \"a.txt\" IN STORE Exports TO \"b.txt\" IN STORE Archive",
       {"CheckStoreFileName Exports, a.txt", "CheckStoreFileName Archive, b.txt",
        "CopyStoreFile Exports, a.txt, b.txt, Archive"}},
      {u"RENAME FILE \"a.txt\" IN STORE Exports TO \"c.txt\"",
       {"CheckStoreFileName Exports, a.txt", "CheckStoreFileName Exports, c.txt",
        "RenameStoreFile Exports, a.txt, c.txt"}},
      {u"DELETE FILE \"a.txt\" FROM STORE Exports",
       {"CheckStoreFileName Exports, a.txt", "DeleteStoreFile Exports, a.txt"}},
      // Names that leave the store's folder never reach the operation.
      {u"COPY FILE \"a.txt\" IN STORE Exports TO \"../../etc/passwd\"",
       {"CheckStoreFileName Exports, a.txt", "CheckStoreFileName Exports, ../../etc/passwd",
        "LogException 410, 1306"}},
      {u"RENAME FILE \"a.txt\" IN STORE Exports TO \"C:evil\"",
       {"CheckStoreFileName Exports, a.txt", "CheckStoreFileName Exports, C:evil", "LogException 411, 1306"}},
      {u"DELETE FILE \"..\\Hotel\\Hotel.cvcat\" FROM STORE Exports",
       {"CheckStoreFileName Exports, ..\\Hotel\\Hotel.cvcat", "LogException 412, 1306"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    // The code is not looked at because the table mixes accepted and refused statements; a refusal
    // shows in the calls as a closing log entry with 1306 and no operation before it.
    f.Run(c.Sql);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
  TAdminFixture g;
  g.Fake.FailOn = "DeleteStoreFile";
  EXPECT_EQ(g.Run(u"DELETE FILE \"a.txt\" FROM STORE Exports"), 1004);
  EXPECT_EQ(g.Fake.Calls.back(), "LogException 412, 1004");
}

// These statements differ from the others here in that a refusal leaves no log entry at all, so
// the expected lists hold no LogException. A success is recorded as an event after the session
// call.
TEST(DDLAdminSessions, AdministratorsOnlyAndEveryOneAnEvent) {
  TAdminFixture f;
  f.Fake.Administrator = true;
  ASSERT_EQ(f.Run(u"DISCONNECT SERVER SESSION 12"), 0);
  // The session number is an expression that is evaluated before the call: 10 + 3 arrives as
  // session 13, in the call and in the event text.
  ASSERT_EQ(f.Run(u"REMOVE SERVER SESSION (10 + 3)"), 0);
  EXPECT_THAT(
      f.Fake.Calls,
      ElementsAre("DisconnectServerSession 12", "LogEvent 0, 6, 0, Server Session ID: 12 Disconnected",
                  "RemoveServerSession 13", "LogEvent 0, 6, 0, Server Session ID: 13 Removed"));

  // Not an administrator: refused (502) before the session is touched.
  TAdminFixture g;
  EXPECT_EQ(g.Run(u"DISCONNECT SERVER SESSION 12"), 502);
  EXPECT_EQ(g.Run(u"REMOVE SERVER SESSION 12"), 502);
  EXPECT_THAT(g.Fake.Calls, IsEmpty());

  // The session manager's refusal is raised, not logged, and writes no event.
  TAdminFixture h;
  h.Fake.Administrator = true;
  h.Fake.FailOn = "RemoveServerSession";
  EXPECT_EQ(h.Run(u"REMOVE SERVER SESSION 12"), 1004);
  EXPECT_THAT(h.Fake.Calls, ElementsAre("RemoveServerSession 12"));
}

TEST(DDLAdminDatabases, CallsDefaultsAndGoldenEvents) {
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
  };
  // The event text is compared character by character, including the double blank an empty
  // description leaves. An empty table list is [] in the call but "All Tables" in the event. The
  // last flag of BackupDatabase tells whether published updates are included, so it is the reverse
  // of the event's "Excluded": the Weekly backup passes no and logs Yes. CATALOG ONLY sets both
  // catalog flags. COMPARE and MIGRATE write no event.
  const TCase cases[] = {
      {u"BACKUP DATABASE Hotel AS \"Nightly\" TO STORE Backups",
       {"CheckStoreFileName Backups, Nightly", "BackupDatabase Hotel, Nightly, Backups, [], , 6, no, no, yes",
        "LogEvent 0, 51, 0, Database: Hotel Backup Name: Nightly Destination: Backups Tables: All Tables "
        "Description:  Compression: 6 Catalog Included: No Published Updates Excluded: No"}},
      {u"BACKUP DATABASE Hotel AS \"Weekly\" TO STORE Backups TABLES Rooms, Guests DESCRIPTION 'Sunday' "
       u"COMPRESSION 9 INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES",
       {"CheckStoreFileName Backups, Weekly",
        "BackupDatabase Hotel, Weekly, Backups, [Rooms, Guests], Sunday, 9, yes, no, no",
        "LogEvent 0, 51, 0, Database: Hotel Backup Name: Weekly Destination: Backups Tables: Rooms, Guests "
        "Description: Sunday Compression: 9 Catalog Included: Yes Published Updates Excluded: Yes"}},
      {u"BACKUP DATABASE Hotel AS \"Cat\" TO STORE Backups INCLUDE CATALOG ONLY",
       {"CheckStoreFileName Backups, Cat", "BackupDatabase Hotel, Cat, Backups, [], , 6, yes, yes, yes",
        "LogEvent 0, 51, 0, Database: Hotel Backup Name: Cat Destination: Backups Tables: All Tables "
        "Description:  Compression: 6 Catalog Included: Yes Published Updates Excluded: No"}},
      {u"RESTORE DATABASE Hotel FROM \"Nightly\" IN STORE Backups INCLUDE CATALOG RESET PUBLISHED TABLES",
       {"CheckStoreFileName Backups, Nightly", "RestoreDatabase Hotel, Nightly, Backups, [], yes, no, yes",
        "LogEvent 0, 53, 0, Database: Hotel Backup Name: Nightly Destination: Backups Tables: All Tables "
        "Catalog Included: Yes Published Tables Reset: Yes"}},
      {u"SAVE UPDATES FOR DATABASE Hotel AS \"Desk\" TO STORE Outbox",
       {"CheckStoreFileName Outbox, Desk", "SaveDatabaseUpdates Hotel, Desk, Outbox, [], yes, , 6, no",
        "LogEvent 0, 57, 0, Database: Hotel Updates Name: Desk Destination: Outbox Tables: All Tables "
        "Description:  Compression: 6"}},
      {u"SAVE UPDATES FOR DATABASE Hotel AS \"Desk\" TO STORE Outbox TABLES Rooms DESCRIPTION 'Late' "
       u"COMPRESSION 2 IF NOT EMPTY",
       {"CheckStoreFileName Outbox, Desk",
        "SaveDatabaseUpdates Hotel, Desk, Outbox, [Rooms], yes, Late, 2, yes",
        "LogEvent 0, 57, 0, Database: Hotel Updates Name: Desk Destination: Outbox Tables: Rooms "
        "Description: Late Compression: 2"}},
      {u"LOAD UPDATES FOR DATABASE Hotel FROM \"Desk\" IN STORE Inbox MERGE DUPLICATE INSERTS DISABLE "
       u"TRIGGERS",
       {"CheckStoreFileName Inbox, Desk", "LoadDatabaseUpdates Hotel, Desk, Inbox, [], 9",
        "LogEvent 0, 59, 0, Database: Hotel Updates Name: Desk Destination: Inbox Tables: All Tables"}},
      {u"PUBLISH DATABASE Hotel",
       {"PublishDatabase Hotel, [], 0", "LogEvent 0, 55, 0, Database: Hotel Tables: All Tables"}},
      {u"PUBLISH DATABASE Hotel TABLES Rooms, Guests BY ROW",
       {"PublishDatabase Hotel, [Rooms, Guests], 1",
        "LogEvent 0, 55, 0, Database: Hotel Tables: Rooms, Guests"}},
      {u"UNPUBLISH DATABASE Hotel TABLES Rooms",
       {"UnpublishDatabase Hotel, [Rooms]", "LogEvent 0, 56, 0, Database: Hotel Tables: Rooms"}},
      {u"COMPARE DATABASE Hotel TO Spare", {"CompareDatabase Hotel, Spare, !"}},
      {u"COMPARE DATABASE Hotel TO Spare STATEMENT TERM CHAR ';'", {"CompareDatabase Hotel, Spare, ;"}},
      {u"MIGRATE DATABASE FROM Legacy", {"Migrate Legacy, , nodata, "}},
      {u"MIGRATE DATABASE FROM Legacy USING Path = 'c:\\old', Mode = 2 WITH DATA START AT TABLE Guests",
       {"Migrate Legacy, Path Mode, data, Guests"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    ASSERT_EQ(f.Run(c.Sql), 0);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
}

TEST(DDLAdminDatabases, FailureIsLoggedWithoutAnEventAndBackupNamesAreChecked) {
  struct TCase {
    std::u16string_view Sql;
    std::string FailOn;
    std::string Logged;
  };
  // The number logged for a failure is the one the statement's event carries on success, for
  // example 51 for BACKUP and 53 for RESTORE. COMPARE and MIGRATE have no event, so their numbers
  // appear just here.
  const TCase cases[] = {
      {u"BACKUP DATABASE Hotel AS \"Nightly\" TO STORE Backups", "BackupDatabase", "LogException 51, 1004"},
      {u"RESTORE DATABASE Hotel FROM \"Nightly\" IN STORE Backups", "RestoreDatabase",
       "LogException 53, 1004"},
      {u"SAVE UPDATES FOR DATABASE Hotel AS \"Desk\" TO STORE Outbox", "SaveDatabaseUpdates",
       "LogException 57, 1004"},
      {u"LOAD UPDATES FOR DATABASE Hotel FROM \"Desk\" IN STORE Inbox", "LoadDatabaseUpdates",
       "LogException 59, 1004"},
      {u"PUBLISH DATABASE Hotel", "PublishDatabase", "LogException 55, 1004"},
      {u"UNPUBLISH DATABASE Hotel", "UnpublishDatabase", "LogException 56, 1004"},
      {u"COMPARE DATABASE Hotel TO Spare", "CompareDatabase", "LogException 36, 1004"},
      {u"MIGRATE DATABASE FROM Legacy", "Migrate", "LogException 54, 1004"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    f.Fake.FailOn = c.FailOn;
    EXPECT_EQ(f.Run(c.Sql), 1004);
    EXPECT_EQ(f.Fake.Calls.back(), c.Logged);
    // Searching backwards from position 0 can match at the very start or nowhere, so a result of 0
    // means that the entry begins with LogEvent. A failed statement must not leave such an entry,
    // or the log would report work that was not done.
    for (const std::string& call : f.Fake.Calls) EXPECT_NE(call.rfind("LogEvent", 0), 0u) << call;
  }
  // Every file a statement names in a store passes the store's check before
  // anything reads or writes it.
  struct TRefused {
    std::u16string_view Sql;
    std::string Check;
    std::string Logged;
  };
  const TRefused refused[] = {
      {u"BACKUP DATABASE Hotel AS \"../Hotel/Hotel\" TO STORE Backups",
       "CheckStoreFileName Backups, ../Hotel/Hotel", "LogException 51, 1306"},
      {u"RESTORE DATABASE Hotel FROM \"../x\" IN STORE Backups", "CheckStoreFileName Backups, ../x",
       "LogException 53, 1306"},
      {u"SAVE UPDATES FOR DATABASE Hotel AS \"../x\" TO STORE Outbox", "CheckStoreFileName Outbox, ../x",
       "LogException 57, 1306"},
      {u"LOAD UPDATES FOR DATABASE Hotel FROM \"../x\" IN STORE Inbox", "CheckStoreFileName Inbox, ../x",
       "LogException 59, 1306"},
  };
  for (const TRefused& c : refused) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture g;
    EXPECT_EQ(g.Run(c.Sql), 1306);
    // Exactly two entries, the check and the log, prove that neither the operation nor an event
    // followed the refused name.
    EXPECT_THAT(g.Fake.Calls, ElementsAre(c.Check, c.Logged));
  }
}

TEST(DDLAdminTransfer, ArgumentsDefaultsDatabaseSwitchAndNameCheck) {
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
  };
  // Characters are passed as their codes: comma 44, double quote 34, full stop 46, and the bar in
  // the XML case 124. An empty DELIMITER CHAR gives 0, not the default comma. Without MAX ROWS the
  // last argument is -1. The call's first argument stays empty even for Spare.Rooms, since the
  // database is chosen by UseDatabase beforehand. ResetCurrentDatabase follows the transfer even
  // where no switch was made, but is absent when the name was refused.
  const TCase cases[] = {
      {u"EXPORT TABLE Rooms TO \"rooms.txt\" IN STORE Exports",
       {"CheckStoreFileName Exports, rooms.txt",
        "ExportTable , Rooms, rooms.txt, Exports, [], 0, -1, 44, 34, yyyy-mm-dd, hh:mm:ss.zzz, AM, PM, 46, "
        "TRUE, "
        "FALSE, no, -1",
        "ResetCurrentDatabase"}},
      {u"EXPORT TABLE Rooms TO \"rooms.txt\" IN STORE Exports DELIMITER CHAR ''",
       {"CheckStoreFileName Exports, rooms.txt",
        "ExportTable , Rooms, rooms.txt, Exports, [], 0, -1, 0, 34, yyyy-mm-dd, hh:mm:ss.zzz, AM, PM, 46, "
        "TRUE, "
        "FALSE, no, -1",
        "ResetCurrentDatabase"}},
      {u"IMPORT TABLE Spare.Rooms FROM \"rooms.xml\" IN STORE Imports (Number, Wing) FORMAT XML ENCODING "
       u"UNICODE "
       u"QUOTE CHAR '|' DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm ampm' AM LITERAL 'am' PM LITERAL 'pm' "
       u"DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N' USE HEADERS MAX ROWS 50",
       {"CheckStoreFileName Imports, rooms.xml", "UseDatabase Spare",
        "ImportTable , Rooms, rooms.xml, Imports, [Number, Wing], 1, 1, 44, 124, dd/mm/yyyy, hh:mm ampm, am, "
        "pm, "
        "44, Y, N, yes, 50",
        "ResetCurrentDatabase"}},
      {u"EXPORT TABLE Rooms TO \"../Hotel/Rooms.cvtbl\" IN STORE Exports",
       {"CheckStoreFileName Exports, ../Hotel/Rooms.cvtbl", "LogException 127, 1306"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    f.Run(c.Sql);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
  // A refused name stops the statement before any database is opened; a
  // failed import still makes the session's own database current again.
  TAdminFixture g;
  g.Fake.FailOn = "ImportTable";
  EXPECT_EQ(g.Run(u"IMPORT TABLE Spare.Rooms FROM \"rooms.txt\" IN STORE Imports"), 1004);
  // The five entries are the name check, the switch to Spare, the failed import, the reset and the
  // log entry. The reset therefore happens before the failure is logged.
  EXPECT_EQ(g.Fake.Calls.size(), 5u);
  EXPECT_EQ(g.Fake.Calls[3], "ResetCurrentDatabase");
  EXPECT_EQ(g.Fake.Calls[4], "LogException 126, 1004");
}

TEST(DDLDatabasesAndStores, PathClausesAreForAdministrators) {
  struct TCase {
    std::u16string_view Sql;
    std::string Logged;
  };
  // The log entry is the sole call expected, so the refusal comes before any Begin call and there
  // is no definition to cancel.
  const TCase refused[] = {
      {u"CREATE DATABASE Spare PATH '/etc'", "LogException 30, 502"},
      {u"ALTER DATABASE Hotel PATH '/etc'", "LogException 31, 502"},
      {u"CREATE STORE Exports AS LOCAL PATH '/etc'", "LogException 420, 502"},
      {u"ALTER STORE Exports AS LOCAL PATH '/etc'", "LogException 421, 502"},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TAdminFixture f;
    EXPECT_EQ(f.Run(c.Sql), 502);
    EXPECT_THAT(f.Fake.Calls, ElementsAre(c.Logged));
  }
  // Without a PATH anyone the session manager admits may define them.
  TAdminFixture g;
  ASSERT_EQ(g.Run(u"CREATE DATABASE Scratch IN MEMORY ENCRYPTED CATALOG DESCRIPTION 'Training'"), 0);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginCreateDatabase Scratch", "EndCreateDatabase Scratch"));
  // EndedDatabase is the definition handed to the End call, so these checks see what the clauses
  // filled in and not just that the calls were made.
  EXPECT_TRUE(g.Fake.EndedDatabase->InMemory());
  EXPECT_TRUE(g.Fake.EndedDatabase->EncryptedCatalog());
  EXPECT_EQ(g.Fake.EndedDatabase->Description(), u"Training");

  TAdminFixture h;
  h.Fake.Administrator = true;
  ASSERT_EQ(h.Run(u"CREATE DATABASE Spare PATH '/srv/spare'"), 0);
  EXPECT_FALSE(h.Fake.EndedDatabase->InMemory());
  EXPECT_EQ(h.Fake.EndedDatabase->Path(), u"/srv/spare");
  ASSERT_EQ(h.Run(u"CREATE STORE Exports AS LOCAL PATH '/srv/exports'"), 0);
  EXPECT_EQ(h.Fake.EndedStore->StoreType(), 1);
  EXPECT_EQ(h.Fake.EndedStore->Path(), u"/srv/exports");
}

TEST(DDLDatabasesAndStores, AlterDatabaseFillsACopyAndCancelsOnFailure) {
  TAdminFixture f;
  f.Fake.Administrator = true;
  ASSERT_EQ(f.Run(u"ALTER DATABASE Hotel IN MEMORY"), 0);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginAlterDatabase Hotel", "EndAlterDatabase Hotel"));
  EXPECT_TRUE(f.Fake.EndedDatabase->InMemory());
  // The existing definition still has its own path after the statement set IN MEMORY on the one
  // that was ended. Changing the existing object directly would alter it even when the statement
  // fails later.
  EXPECT_EQ(f.Fake.ExistingDatabase->Path(), u"/srv/hotel");

  TAdminFixture g;
  // The failure is placed in the End call, the last step, when the definition is already filled.
  // Cancel must still follow, and it comes before the log entry. Creating a store goes through the
  // same sequence.
  g.Fake.FailOn = "EndAlterDatabase";
  EXPECT_EQ(g.Run(u"ALTER DATABASE Hotel IN MEMORY"), 1004);
  EXPECT_THAT(g.Fake.Calls, ElementsAre("BeginAlterDatabase Hotel", "EndAlterDatabase Hotel",
                                        "CancelAlterDatabase Hotel, (ended)", "LogException 31, 1004"));
  TAdminFixture h;
  h.Fake.FailOn = "EndCreateStore";
  EXPECT_EQ(h.Run(u"CREATE STORE Outbox AS REMOTE HOST 'hq' PORT 12010 USER Clerk PASSWORD 'pw' STORE Inbox"),
            1004);
  EXPECT_THAT(h.Fake.Calls, ElementsAre("BeginCreateStore Outbox", "EndCreateStore Outbox",
                                        "CancelCreateStore (ended)", "LogException 420, 1004"));
}

TEST(DDLDatabasesAndStores, RemoteStoreDefaultsComeFromTheSettings) {
  TAdminFixture f;
  // Clauses left out or given without a value take configured ones: no SIGNATURE, and ENCRYPTED
  // without a password of its own, both fall back to the settings, while compression becomes 6 and
  // the timeout 180. PING 5 turns pinging on but is stored as an interval of 10.
  ASSERT_EQ(f.Run(u"CREATE STORE Outbox AS REMOTE HOST 'hq' PORT 12010 USER Clerk PASSWORD 'pw' STORE Inbox "
                  u"ENCRYPTED PING 5"),
            0);
  TCVNStore& store = *f.Fake.EndedStore;
  EXPECT_EQ(store.StoreType(), 2);
  EXPECT_EQ(store.HostName(), u"hq");
  EXPECT_EQ(store.Address(), u"");
  EXPECT_EQ(store.Port(), 12010);
  EXPECT_EQ(store.UserName(), u"Clerk");
  EXPECT_EQ(store.Password(), u"pw");
  EXPECT_EQ(store.RemoteStore(), u"Inbox");
  EXPECT_EQ(store.Signature(), u"configured signature");
  EXPECT_TRUE(store.Encrypted());
  EXPECT_EQ(store.EncryptionPassword(), u"configured secret");
  EXPECT_EQ(store.Compression(), 6);
  EXPECT_EQ(store.Timeout(), 180);
  EXPECT_TRUE(store.Ping());
  EXPECT_EQ(store.PingInterval(), 10);

  TAdminFixture g;
  // The counterpart with the values spelled out, each of which must win over the configured one.
  // Naming a SERVICE leaves the port at 0, and without PING pinging is off while the interval
  // still holds 30.
  ASSERT_EQ(g.Run(u"CREATE STORE Outbox AS REMOTE ADDRESS '10.0.0.2' SERVICE 'cvn' USER Clerk PASSWORD 'pw' "
                  u"STORE Inbox SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'own' COMPRESSION 9 TIMEOUT 60"),
            0);
  TCVNStore& other = *g.Fake.EndedStore;
  EXPECT_EQ(other.Address(), u"10.0.0.2");
  EXPECT_EQ(other.Service(), u"cvn");
  EXPECT_EQ(other.Port(), 0);
  EXPECT_EQ(other.Signature(), u"sig");
  EXPECT_EQ(other.EncryptionPassword(), u"own");
  EXPECT_EQ(other.Compression(), 9);
  EXPECT_EQ(other.Timeout(), 60);
  EXPECT_FALSE(other.Ping());
  EXPECT_EQ(other.PingInterval(), 30);
}

TEST(DDLModules, AdministratorsOnlyInsideTheFolderAndEveryLoadAnEvent) {
  const std::u16string library = SampleModule("unicode");
  // The path is placed between single quotes in the statement text as it stands, so a path that
  // itself contains a single quote would end the literal early and the statement would not parse
  // as meant.
  const std::u16string create = u"CREATE MODULE Rates PATH '" + library + u"' DESCRIPTION 'Rate rules'";
  TAdminFixture f;
  EXPECT_EQ(f.Run(create), 502);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("LogException 20, 502"));

  TAdminFixture g;
  g.Fake.Administrator = true;
  ASSERT_EQ(g.Run(create), 0);
  // The load event stands between Begin and End: the library is loaded while the definition is
  // still open, so a library that fails to load can still cancel it.
  EXPECT_THAT(g.Fake.Calls,
              ElementsAre("BeginCreateModule Rates",
                          "LogEvent 0, 20, 0, Module: Rates Path: " + Utf16ToUtf8(library) + " Loaded",
                          "EndCreateModule Rates"));
  EXPECT_EQ(g.Fake.EndedModule->Description(), u"Rate rules");
  ASSERT_EQ(g.Run(u"ALTER MODULE Rates PATH '" + library + u"'"), 0);
  // The calls of both statements are in one list. CREATE left entries 0 to 2 and ALTER begins at
  // 3, so its load event is entry 4.
  EXPECT_EQ(g.Fake.Calls[4], "LogEvent 0, 21, 0, Module: Rates Path: " + Utf16ToUtf8(library) + " Loaded");

  // A library outside the modules folder is never loaded: no event, the
  // definition is cancelled.
  TAdminFixture h;
  h.Fake.Administrator = true;
  // The administrator test has been passed here, so the refusal (202) comes after Begin and needs
  // a Cancel, unlike the 502 above, which comes before Begin.
  EXPECT_EQ(h.Run(u"CREATE MODULE Evil PATH '/bin/true'"), 202);
  EXPECT_THAT(h.Fake.Calls,
              ElementsAre("BeginCreateModule Evil", "CancelCreateModule Evil", "LogException 20, 202"));
}

}  // namespace
}  // namespace cvn::test
