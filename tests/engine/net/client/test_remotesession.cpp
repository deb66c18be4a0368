// The remote client against an in-process server on loopback: the session's
// handshake, login, pings and lost connections, the cursor's row batches,
// and one table of cases that a local session and a remote session answer
// alike.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/client/cvnremotestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "tests/engine/net/client/support_client.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"
#include "tests/engine/net/support_net.h"

namespace cvn::test {
namespace {

// Runs a statement on the database and frees it; answers its affected row count.
int32_t Execute(TCVNDatabaseManager& database, std::u16string_view text) {
  // Preparing stays outside the try because a failed prepare leaves no statement to free; the
  // exception goes straight to the caller.
  TCVNStatementManager* statement = database.PrepareStatement(text);
  TCVNCursor* cursor = nullptr;
  try {
    cursor = statement->Execute();
  } catch (...) {
    // The statement is freed before the error goes on, so a refused insert or delete leaves
    // nothing open in the database, and the caller still gets the original exception.
    database.FreeStatementManager(statement);
    throw;
  }
  // Meant for statements without a result set. A SELECT would return a cursor and fail this
  // expectation, although the function would still run on and answer a count.
  EXPECT_EQ(cursor, nullptr);
  // The count belongs to the statement, so it is taken before the statement is freed.
  const int32_t count = statement->AffectedRowCount();
  database.FreeStatementManager(statement);
  return count;
}

// The first select item of the cursor's current row.
int32_t CurrentID(TCVNCursor& cursor) {
  // The row is a buffer of its own, separate from the cursor's position. The false in
  // GetCurrentRow reads without an edit lock, so calling this between other steps does not disturb
  // locks.
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  cursor.GetCurrentRow(*row, false);
  // Row values are counted from 1, so Value(1) is the first select item. The tests rely on this to
  // read a COUNT(*) result as well as an ID.
  return row->Values().Value(1).AsInteger();
}

// The first select item of every row of a query.
std::vector<int32_t> SelectIDs(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  std::vector<int32_t> ids;
  try {
    TCVNCursor* cursor = statement->Execute();
    // The loop reads before it steps, so an empty result adds nothing. The cursor comes from the
    // statement and must not be used once the statement is freed below.
    for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
  return ids;
}

// Asks for the object that follows handle 0; the answer false means the walk found nothing, and so
// the collection holds no open object.
bool IsEmpty(const TCVNHandleObjects& objects) {
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  return !objects.NextObject(handle, object);
}

// The comma goes in front of a value only when text already exists, so {25, 26} becomes "25,26", a
// single value has no comma, and an empty list gives an empty string.
std::string Join(const std::vector<int32_t>& values) {
  std::string text;
  for (int32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

// ---- One table of cases, local and remote ---------------------------------------------------

// The first select items of the rows the cursor shows, in order.
std::string IDs(TCVNCursor& cursor) {
  // The walk moves the cursor and leaves it at EoF, so a case that still needs a position has to
  // find its row again afterwards.
  std::vector<int32_t> ids;
  for (cursor.First(); !cursor.EoF(); cursor.Next()) ids.push_back(CurrentID(cursor));
  return Join(ids);
}

// Answers the engine's error code, or 0 when the work ends without an error. Other exception types
// are not caught here and fail the running test.
int32_t CodeOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// Gives code and message as one text, such as "1001 A filter error occurred (Filter not found)",
// so that a local and a remote error can be compared word for word. Work that succeeds answers "no
// error".
std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNException& error) {
    return std::to_string(error.ErrorCode()) + " " + Utf16ToUtf8(error.ErrorMsg());
  }
  return "no error";
}

// A row whose key values hold the ID (the active index is the primary key).
std::unique_ptr<TCVNCursorRow> KeyRow(TCVNCursor& cursor, int32_t id) {
  // The ID has to be in the row before PopulateKey, which derives the key values from the row's
  // values. The row owns those key values, so it must live as long as they are used in a search or
  // a range.
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  row->Values().Value(1).SetAsInteger(id);
  cursor.PopulateKey(*row, -1);
  return row;
}

// Moves the cursor as a side effect, also when the answer is false: the "find" case shows a
// missing key with an exact search ending at EoF, and one with a nearest search standing on the
// neighbouring row.
bool FindID(TCVNCursor& cursor, int32_t id, bool nearestMatch) {
  std::unique_ptr<TCVNCursorRow> key = KeyRow(cursor, id);
  return cursor.Find(key->KeyValues(), nearestMatch, false);
}

// Positions on the row of the ID and reads it into row under an edit lock.
void EditID(TCVNCursor& cursor, int32_t id, TCVNCursorRow& row) {
  // The search result is not checked, so the caller has to pass an ID that exists; otherwise the
  // reads below would not concern the row it wanted.
  FindID(cursor, id, false);
  cursor.GetCurrentRow(row, false);
  // The second read, with true, takes the edit lock. If another session holds the row, this line
  // throws and no lock is gained; RowLockConflict depends on that error coming out of here.
  cursor.GetCurrentRow(row, true);
}

// "id:guest;" for each ID from first to last the cursor finds.
std::string Rows(TCVNCursor& cursor, int32_t first, int32_t last) {
  // One row buffer serves the whole loop; each read overwrites the one before.
  std::string text;
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  for (int32_t id = first; id <= last; ++id) {
    // A missing ID is left out without a mark, so a deleted row shows as a gap: after row 9 is
    // deleted, the range 5 to 10 goes from "8:Guest 8;" straight to "10:Guest 10;".
    if (!FindID(cursor, id, false)) continue;
    cursor.GetCurrentRow(*row, false);
    text += std::to_string(id) + ":" + Utf16ToUtf8(row->Values().Value(2).AsString()) + ";";
  }
  return text;
}

// A case runs on an open database "Front" and answers a text; Table is the
// name of a table the run may make its own.
struct TClientCase {
  // Put in front of the case's answer as "name: answer"; the checks at the end look answers up by
  // this prefix, so names have to differ.
  const char* name;
  // The text has to be free of the table's name and of anything else that differs between two
  // runs, because the local and the remote answers are compared as they are.
  std::function<std::string(TCVNDatabaseManager& database, const std::u16string& table)> run;
};

// Cases run in order on one database: later ones see what earlier ones made.
const std::vector<TClientCase>& ClientCases() {
  // Built once and shared by reference. The position of a case has meaning: kFirstCases and
  // kCursorCasesFrom cut this list by index, so inserting or moving a case means adjusting them
  // and the checks by position.
  static const std::vector<TClientCase> cases = {
      {"create table",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         Execute(database,
                 u"CREATE TABLE " + table + u" (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20))");
         return std::string("created");
       }},
      {"25 inserts",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         // Adds up the affected row counts instead of counting the loop's passes, so an insert
         // that reported 0 rows would show as a sum below 25.
         int32_t count = 0;
         for (int32_t id = 1; id <= 25; ++id)
           count += Execute(database, u"INSERT INTO " + table + u" VALUES (" + IntToStr16(id) + u", 'Guest " +
                                          IntToStr16(id) + u"')");
         return std::to_string(count);
       }},
      {"select forward in batches of 10",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNStatementManager* statement = database.PrepareStatement(u"SELECT ID, Guest FROM " + table);
         TCVNCursor* cursor = statement->Execute();
         std::vector<int32_t> ids;
         // Set before First, which brings the first batch. With 25 rows and batches of 10 the walk
         // crosses two batch borders, after rows 10 and 20, where a row could be lost or repeated.
         cursor->SetRowsToRead(10);
         for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
         // The answer is completed while the statement still lives, since the cursor's row count
         // cannot be asked for after the statement is freed.
         const std::string answer = Join(ids) + " rows " + std::to_string(cursor->RowCount());
         database.FreeStatementManager(statement);
         return answer;
       }},
      {"last and prior",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNStatementManager* statement = database.PrepareStatement(u"SELECT ID, Guest FROM " + table);
         TCVNCursor* cursor = statement->Execute();
         cursor->SetRowsToRead(10);
         std::vector<int32_t> ids;
         // BoF turns true when Prior steps before the first row, not on arriving there, so row 1
         // is still read and the list runs from 25 down to 1.
         for (cursor->Last(); !cursor->BoF(); cursor->Prior()) ids.push_back(CurrentID(*cursor));
         database.FreeStatementManager(statement);
         return Join(ids);
       }},
      {"open table",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         // The third argument opens the table read-only. The table cases do not free their
         // cursors; RunCases closes the database after its last case.
         TCVNCursor* cursor = database.OpenTable({}, table, true, false);
         cursor->SetRowsToRead(7);
         std::vector<int32_t> ids;
         cursor->First();
         // Next also runs after the twelfth read, so the loop reads 1 to 12 and leaves the cursor
         // on 13. The Prior that follows goes back to 12, which is why the expected list ends in
         // "12,12".
         for (int32_t step = 0; step < 12; ++step, cursor->Next()) ids.push_back(CurrentID(*cursor));
         cursor->Prior();
         ids.push_back(CurrentID(*cursor));
         // An active index of 0 stands for the primary key here, as no other index has been
         // chosen.
         const std::string answer = Join(ids) + " rows " + std::to_string(cursor->TotalRowCount()) +
                                    " index " + std::to_string(cursor->ActiveIndex());
         return answer;
       }},
      {"compile error",
       [](TCVNDatabaseManager& database, const std::u16string&) {
         try {
           database.PrepareStatement(u"SELECT FROM");
         } catch (const ECVNException& error) {
           return std::to_string(error.ErrorCode()) + " at " + std::to_string(error.ErrorLine()) + ":" +
                  std::to_string(error.ErrorColumn());
         }
         return std::string("no error");
       }},
      // ---- Procedures, scripts and restricted transactions ----
      {"restricted transaction committed",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         // The list names the one table that the transaction covers; the rollback case below shows
         // what happens to a table that is not in it.
         database.StartTransaction({table}, 1000);
         Execute(database, u"INSERT INTO " + table + u" VALUES (26, 'Late')");
         database.Commit(true, false);
         // Read after the commit, the rows above 24 are 25 and the new 26. Row 26 stays in the
         // table and is counted on by the rollback and the stored procedure cases.
         return Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24"));
       }},
      {"restricted transaction rolled back",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         database.StartTransaction({table}, 1000);
         Execute(database, u"INSERT INTO " + table + u" VALUES (27, 'Gone')");
         // Together with the insert this turns 25,26 into 25,27 inside the transaction. The
         // rollback has to undo both kinds of change, which brings 25,26 back.
         Execute(database, u"DELETE FROM " + table + u" WHERE ID = 26");
         const std::string inside = Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24"));
         // A change to a table outside the list is written at once and
         // survives the rollback (each side has a room of its own).
         const std::u16string room = IntToStr16(900 + int32_t(table.size()));
         // The number comes from the length of the table's name: LocalNights has 11 letters and
         // gives 911, RemoteNights has 12 and gives 912. Both runs share one Rooms table, so two
         // names of equal length would collide on its key.
         Execute(database, u"INSERT INTO Rooms VALUES (" + room + u", 1)");
         database.Rollback();
         // The inside list was read before the rollback and the other two are read after it. A
         // size of 1 at the end means that the room row is still there.
         return inside + " then " +
                Join(SelectIDs(database, u"SELECT ID FROM " + table + u" WHERE ID > 24")) + " outside kept " +
                std::to_string(SelectIDs(database, u"SELECT Beds FROM Rooms WHERE Number = " + room).size());
       }},
      {"stored procedure",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         // The procedure is named after the run's table, so the local and the remote run can both
         // create theirs in the same database. The OUT parameter takes the row count of the cursor
         // that is also returned.
         Execute(database, u"CREATE PROCEDURE " + table +
                               u"From (IN FromID INTEGER, OUT Guests INTEGER) BEGIN DECLARE s STATEMENT; "
                               u"DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT ID, Guest FROM " +
                               table +
                               u" WHERE ID >= ?'; OPEN c USING FromID; SET Guests = ROWCOUNT(c); END");
         TCVNProcedureManager* procedure = database.PrepareProcedure(table + u"From");
         std::string answer = std::to_string(procedure->ParamValues().Count()) + " parameters";
         // Run twice: the second run's result replaces the first's.
         for (const int32_t from : {20, 25}) {
           // From 20 the rows are 20 to 26, so 7 guests; from 25 they are 25 and 26, so 2. Row 26
           // is there because the committed transaction added it and the rolled back delete did
           // not take it away.
           procedure->ParamValues().FindByName(u"FromID").SetAsInteger(from);
           TCVNCursor* cursor = procedure->Execute();
           answer +=
               " | guests " + std::to_string(procedure->ParamValues().FindByName(u"Guests").AsInteger());
           std::vector<int32_t> ids;
           // The rows are read within the same pass, because the next Execute replaces this
           // cursor's result.
           for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
           answer += " rows " + Join(ids);
         }
         // Freed once both runs have been read, as the parameters and the cursor come from the
         // procedure manager.
         database.FreeProcedureManager(procedure);
         return answer;
       }},
      {"script",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         // Step is used twice: for Total, where 3 gives 6, and as the parameter of the UPDATE,
         // which marks row 3 alone. The returned cursor selects the marked rows, so the expected
         // answer is "total 6 rows 3". Quotes inside the script's strings are doubled.
         TCVNScriptManager* script = database.PrepareScript(
             u"SCRIPT (IN Step INTEGER, OUT Total INTEGER)\nBEGIN\nDECLARE s STATEMENT;\n"
             u"DECLARE c CURSOR WITH RETURN FOR s;\nSET Total = Step * 2;\n"
             u"EXECUTE IMMEDIATE 'UPDATE " +
             table + u" SET Guest = ''Moved'' WHERE ID = ?' USING Step;\nPREPARE s FROM 'SELECT ID FROM " +
             table + u" WHERE Guest = ''Moved''';\nOPEN c;\nEND");
         script->ParamValues().FindByName(u"Step").SetAsInteger(3);
         TCVNCursor* cursor = script->Execute();
         std::vector<int32_t> ids;
         for (cursor->First(); !cursor->EoF(); cursor->Next()) ids.push_back(CurrentID(*cursor));
         std::string answer = "total " +
                              std::to_string(script->ParamValues().FindByName(u"Total").AsInteger()) +
                              " rows " + Join(ids);
         // A failing run reports the script's error with its position.
         TCVNScriptManager* failing =
             database.PrepareScript(u"SCRIPT\nBEGIN\nRAISE ERROR CODE 10001 MESSAGE 'no room';\nEND");
         // Nothing is added to the answer when no error comes, so a run that wrongly succeeds
         // shows up as a missing " error 10001 no room" in the comparison.
         try {
           failing->Execute();
         } catch (const ECVNException& error) {
           // The message is searched rather than compared whole, since the script's own text is
           // surrounded by other words.
           const bool told = error.ErrorMsg().find(u"no room") != std::u16string::npos;
           answer += " error " + std::to_string(error.ErrorCode()) + (told ? " no room" : "");
         }
         database.FreeScriptManager(failing);
         database.FreeScriptManager(script);
         return answer;
       }},
      // ---- The cursor's filters, searches, ranges, locks, edits and cached updates ----
      {"filters",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, true, false);
         cursor.SetRowsToRead(5);
         // The literal is in lower case while the row holds 'Guest 2', so row 2 is found only if
         // the filter ignores case. With 21 to 25 from the other half of the condition that makes
         // 6 rows out of 25.
         const int32_t filter = cursor.CreateFilter(u"ID > 20 OR Guest = 'guest 2'", true, false, false);
         cursor.ActivateFilter(filter);
         std::string answer = IDs(cursor) + " rows " + std::to_string(cursor.RowCount()) + " of " +
                              std::to_string(cursor.TotalRowCount());
         // A deactivated filter still exists and could be switched on again. The row count has to
         // be back at 25 and no filter may be reported in effect.
         cursor.DeactivateFilter(filter);
         answer +=
             " off " + std::to_string(cursor.RowCount()) + (cursor.FiltersInEffect() ? " in effect" : "");
         // Dropping ends the handle's life, so the activation that follows has to fail with a
         // filter error.
         cursor.DropFilter(filter);
         answer += "; again " + ErrorOf([&] { cursor.ActivateFilter(filter); });
         answer +=
             "; bad " + std::to_string(CodeOf([&] { cursor.CreateFilter(u"ID >", false, false, false); }));
         return answer;
       }},
      {"find",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, true, false);
         cursor.SetRowsToRead(4);
         std::string answer;
         // Three outcomes of a search: 17 exists; 40 is missing and an exact search ends at EoF; 0
         // is missing too, but the nearest search stands on row 1 while still answering false.
         for (const auto& [id, nearest] : {std::pair{17, false}, std::pair{40, false}, std::pair{0, true}}) {
           const bool found = FindID(cursor, id, nearest);
           // At EoF no current row is read after the failed search; the text says so instead of
           // giving an ID.
           answer += std::to_string(id) + (found ? " found " : " not found ") +
                     (cursor.EoF() ? std::string("at EoF") : std::to_string(CurrentID(cursor))) + "; ";
         }
         // Guest has no index in this table, so this part covers Locate on a plain column, unlike
         // Find, which goes by the key.
         std::unique_ptr<TCVNMappedCursorColumns> guest = cursor.GetColumnsForNames(u"Guest");
         for (const auto& [name, caseInsensitive] :
              {std::pair{u"Guest 9", false}, std::pair{u"GUEST 12", true}, std::pair{u"GUEST 12", false}}) {
           TCVNContainedValue value(cursor.CharacterSet());
           value.SetDataType(CVN_TYPE_CHAR);
           value.SetAsString(name);
           TCVNValues values(cursor.CharacterSet());
           values.Add(value);
           // The same text "GUEST 12" is tried with and without regard to case. When nothing
           // matches, the cursor does not go back to row 12, where it stood, but ends on the last
           // row, 25.
           const bool found = cursor.Locate(*guest, values, 0, caseInsensitive);
           answer += Utf16ToUtf8(name) + (found ? " located " : " not located ") +
                     std::to_string(CurrentID(cursor)) + "; ";
         }
         std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
         row->Values().Value(1).SetAsInteger(21);
         row->Values().Value(2).SetAsString(u"Guest 21");
         // Positions by a complete set of row values instead of a key, so both columns are filled
         // to match an existing row, here 21 with 'Guest 21'.
         cursor.SetToRowValues(row->Values());
         answer += "values " + std::to_string(CurrentID(cursor));
         return answer;
       }},
      {"ranges",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, true, false);
         cursor.SetRowsToRead(3);
         // The two key rows are kept in variables because SetRange takes the key values they own.
         // Both ends belong to the range: 5 to 9 gives 5 rows, which takes more than one batch of
         // 3.
         std::unique_ptr<TCVNCursorRow> start = KeyRow(cursor, 5);
         std::unique_ptr<TCVNCursorRow> end = KeyRow(cursor, 9);
         cursor.SetRange(start->KeyValues(), end->KeyValues());
         // Items counts from 0, unlike Value on a row, which counts from 1; Items(0) is the first
         // key column, the ID.
         std::string answer = IDs(cursor) + " rows " + std::to_string(cursor.RowCount()) +
                              (cursor.RangeInEffect() ? " in effect" : "") + " from " +
                              Utf16ToUtf8(cursor.RangeStartValues()->Items(0)->AsString()) + " to " +
                              Utf16ToUtf8(cursor.RangeEndValues()->Items(0)->AsString());
         // Cancelling has to clear the bounds as well as the restriction: the start values become
         // null and the row count returns to 25.
         cursor.CancelRange();
         answer += "; cancelled " + std::to_string(cursor.RowCount()) +
                   (cursor.RangeInEffect() ? " in effect" : "") +
                   (cursor.RangeStartValues() == nullptr ? " no values" : " values");
         return answer;
       }},
      {"lock",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, false, false);
         std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
         FindID(cursor, 6, false);
         // LockRow and UnlockRow are given a row buffer, so the buffer has to hold the row in
         // question before either call.
         cursor.GetCurrentRow(*row, false);
         cursor.LockRow(*row, -1, -1);
         std::string answer =
             (cursor.RowLocked() ? "locked " : "not locked ") + std::to_string(cursor.RowLockCount());
         cursor.UnlockRow(*row);
         answer += (cursor.RowLocked() ? ", locked " : ", unlocked ") + std::to_string(cursor.RowLockCount());
         // Row 6 is locked again and kept while the same buffer is filled with row 7. The count of
         // 2 shows that the cursor holds several locks at once and that reusing the buffer does
         // not release the first.
         cursor.LockRow(*row, -1, -1);
         FindID(cursor, 7, false);
         cursor.GetCurrentRow(*row, false);
         cursor.LockRow(*row, -1, -1);
         answer += ", two " + std::to_string(cursor.RowLockCount());
         // Releases both locks in one call, which matters here because the buffer no longer holds
         // row 6 and could not name it to UnlockRow.
         cursor.UnlockAllRows();
         answer += ", none " + std::to_string(cursor.RowLockCount());
         return answer;
       }},
      {"edit, post and delete",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, false, false);
         cursor.SetRowsToRead(6);
         std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
         // Prepares the buffer for a new row; the check on the second column makes sure that no
         // value is carried into it.
         cursor.InitializeRow(*row);
         std::string answer = row->Values().Value(2).Null() ? "new row empty" : "new row filled";
         row->Values().Value(1).SetAsInteger(26);
         row->Values().Value(2).SetAsString(u"Late");
         cursor.Insert(*row);
         // After an insert the cursor stands on the new row, 26.
         answer += ", inserted at " + std::to_string(CurrentID(cursor));
         // An update goes in this order: lock and read the row, change the buffer, then Update.
         // Changing the buffer before EditID would be lost, because the read overwrites it.
         EditID(cursor, 7, *row);
         row->Values().Value(2).SetAsString(u"Seven");
         cursor.Update(*row);
         answer += ", posted at " + std::to_string(CurrentID(cursor));
         EditID(cursor, 8, *row);
         row->Values().Value(2).SetAsString(u"Not kept");
         // Gives up the edit, so "Not kept" never reaches the table and row 8 still reads "Guest
         // 8" in the list below.
         cursor.Cancel(*row);
         EditID(cursor, 9, *row);
         // The deleted row cannot stay current; the cursor moves on to the next one, so the answer
         // is 10.
         cursor.Delete(*row);
         answer += ", deleted at " + std::to_string(CurrentID(cursor));
         // An edit the table refuses (a key taken) changes nothing.
         cursor.InitializeRow(*row);
         // Row 5 exists, so the insert has to fail with code 1004. The total stays at 25: one row
         // added, one deleted, one refused.
         row->Values().Value(1).SetAsInteger(5);
         answer += ", duplicate " + std::to_string(CodeOf([&] { cursor.Insert(*row); }));
         return answer + "; " + Rows(cursor, 5, 10) + Rows(cursor, 26, 26) + " total " +
                std::to_string(cursor.TotalRowCount());
       }},
      {"stream saved and loaded",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, true, false);
         TCVNMemoryStream stream(cursor.CharacterSet());
         // With true the data is preceded by its length as a 4-byte integer, which is why the size
         // read back plus 4 has to equal the whole stream.
         cursor.SaveToStream(stream, true);
         stream.SetPosition(0);
         // Reading the length also moves the stream to the first byte of the data, where
         // LoadFromStream has to begin.
         const int32_t size = stream.ReadInteger();
         std::string answer = size + 4 == stream.Size() ? "size first" : "no size";
         // The copy has the same columns in the same order as the table whose rows were saved.
         Execute(database,
                 u"CREATE TABLE " + table + u"Copy (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20))");
         TCVNCursor& copy = *database.OpenTable({}, table + u"Copy", false, false);
         copy.LoadFromStream(stream, size);
         // The 25 rows are those left by the edit case before it: 9 is gone and 26, 'Late', has
         // come. This case therefore depends on running after that one.
         answer += ", loaded " + std::to_string(copy.TotalRowCount()) + "; " + Rows(copy, 24, 26);
         return answer;
       }},
      {"blob written and read",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         Execute(database, u"CREATE TABLE " + table + u"Notes (ID INTEGER NOT NULL PRIMARY KEY, Note BLOB)");
         TCVNCursor& cursor = *database.OpenTable({}, table + u"Notes", false, false);
         std::string note;
         // The size can be worked out: 2000 pieces of 7 fixed characters make 14000, and the
         // digits of 0 to 1999 add 10 + 180 + 2700 + 4000 = 6890, so 20890 bytes in the expected
         // answer.
         for (int32_t i = 0; i < 2000; ++i) note += "night " + std::to_string(i) + ";";
         std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
         cursor.InitializeRow(*row);
         row->Values().Value(1).SetAsInteger(1);
         TCVNMemoryStream content(0);
         content.Write(note.data(), static_cast<int32_t>(note.size()));
         // Writing leaves the position at the end, so the stream is set back to its start before
         // it is handed over as the blob.
         content.SetPosition(0);
         row->Values().Value(2).SetAsBlob(content);
         cursor.Insert(*row);
         // A second cursor reads the blob back, so the comparison covers what the table stored and
         // not the buffer it was inserted from.
         TCVNCursor& reader = *database.OpenTable({}, table + u"Notes", true, false);
         reader.First();
         std::unique_ptr<TCVNCursorRow> read = reader.CreateRow(false);
         reader.GetCurrentRow(*read, false);
         // The reference points into the row's value, so the row has to stay alive until the bytes
         // have been copied into the string below.
         const TCVNMemoryStream& blob = read->Values().Value(2).AsBlob();
         const std::string back(reinterpret_cast<const char*>(blob.Memory()),
                                static_cast<size_t>(blob.Size()));
         return std::string(back == note ? "same " : "different ") + std::to_string(back.size());
       }},
      {"cached updates applied",
       [](TCVNDatabaseManager& database, const std::u16string& table) {
         TCVNCursor& cursor = *database.OpenTable({}, table, false, false);
         // Edits go to the returned cursor, a cached copy of the rows, while the first cursor goes
         // on showing the table. Buffers for the edits are created from the copy as well.
         TCVNCursor& cache = *cursor.StartCachedUpdates();
         std::string answer = "cached " + std::to_string(cache.TotalRowCount());
         std::unique_ptr<TCVNCursorRow> row = cache.CreateRow(false);
         EditID(cache, 10, *row);
         row->Values().Value(2).SetAsString(u"Ten");
         cache.Update(*row);
         EditID(cache, 11, *row);
         cache.Delete(*row);
         cache.InitializeRow(*row);
         row->Values().Value(1).SetAsInteger(27);
         row->Values().Value(2).SetAsString(u"Cached");
         cache.Insert(*row);
         // Read through the table's own cursor: rows 10 to 12 have to be unchanged although the
         // copy already holds an update, a delete and an insert.
         answer += ", before " + Rows(cursor, 10, 12);
         cursor.ApplyCachedUpdates(0);
         // Now row 10 reads "Ten", 11 is gone and 27 is new. One row less and one more leaves the
         // total at 25.
         answer += ", applied " + Rows(cursor, 10, 12) + Rows(cursor, 27, 27) + " total " +
                   std::to_string(cursor.TotalRowCount());
         // Nothing is left to apply.
         cursor.ApplyCachedUpdates(0);
         // Ends the caching after everything was applied, so nothing is thrown away and the count
         // stays the same.
         cursor.CancelCachedUpdates();
         return answer + " then " + std::to_string(cursor.TotalRowCount());
       }},
  };
  return cases;
}

// The first cases make and fill the table; the blocks after them each start
// from those rows, so a run takes the first cases and one block [from, to).
constexpr size_t kFirstCases = 6;
// Cases 0 to 5 are the shared start, 6 to 9 cover transactions, procedures and scripts, and those
// from 10 on are the cursor block. A case added before index 10 means raising this value.
constexpr size_t kCursorCasesFrom = 10;

// Runs the shared start and then the cases from index from up to, but not including, to. The
// answers are packed without gaps, so an answer has the index of its case only when from equals
// kFirstCases; in the cursor run, answer 6 belongs to case 10.
std::vector<std::string> RunCases(TCVNSessionManager& session, const std::u16string& table, size_t from,
                                  size_t to) {
  std::vector<std::string> answers;
  TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
  const std::vector<TClientCase>& cases = ClientCases();
  for (size_t index = 0; index < cases.size(); ++index)
    if (index < kFirstCases || (index >= from && index < to))
      answers.push_back(std::string(cases[index].name) + ": " + cases[index].run(*database, table));
  session.CloseDatabase(database);
  return answers;
}

// Both kinds of session work on one server and one database, under different table names. The
// literal answers are checked on the local run alone, since the two equality checks carry them
// over to the remote one.
TEST(ClientCasesThreads, LocalAndRemoteSessionsAnswerAlike) {
  TLoopbackServer server;
  const size_t count = ClientCases().size();
  std::vector<std::string> local;
  std::vector<std::string> localCursor;
  {
    // The block ends the local session before the remote client logs in, so neither run meets open
    // cursors or locks of the other.
    std::unique_ptr<TCVNMixedSessionManager> session = OpenAdministrator(server.server);
    local = RunCases(*session, u"LocalNights", kFirstCases, kCursorCasesFrom);
    localCursor = RunCases(*session, u"LocalStays", kCursorCasesFrom, count);
  }
  // Declared before the client so that it is destroyed after it: the session refers to its
  // manager, and the cached updates case leaves its cursor open until the database is closed.
  TClientCache cache;
  TRemoteClient client(server.Port());
  client.Login();
  // Without this, StartCachedUpdates on a remote cursor fails with CVN_ERROR_CURSOR, as a test
  // further down shows, and the last case could not run.
  client.session.SetCachedUpdatesManager(cache.Manager());
  const std::vector<std::string> remote =
      RunCases(client.session, u"RemoteNights", kFirstCases, kCursorCasesFrom);
  const std::vector<std::string> remoteCursor =
      RunCases(client.session, u"RemoteStays", kCursorCasesFrom, count);
  // The sizes are asserted before the answers are taken by position. The first run gives 6 + 4 =
  // 10 answers, the second gives the 6 shared ones and the cursor block.
  ASSERT_EQ(local.size(), kCursorCasesFrom);
  ASSERT_EQ(localCursor.size(), count - kCursorCasesFrom + kFirstCases);
  EXPECT_EQ(local, remote);
  EXPECT_EQ(localCursor, remoteCursor);
  EXPECT_EQ(local.at(1), "25 inserts: 25");
  EXPECT_EQ(local.at(2),
            "select forward in batches of 10: "
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25 rows 25");
  EXPECT_EQ(local.at(3), "last and prior: 25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1");
  EXPECT_EQ(local.at(4), "open table: 1,2,3,4,5,6,7,8,9,10,11,12,12 rows 25 index 0");
  EXPECT_EQ(local.at(5), "compile error: 700 at 1:8");
  EXPECT_EQ(local.at(6), "restricted transaction committed: 25,26");
  EXPECT_EQ(local.at(7), "restricted transaction rolled back: 25,27 then 25,26 outside kept 1");
  EXPECT_EQ(local.at(8),
            "stored procedure: 2 parameters | guests 7 rows 20,21,22,23,24,25,26 | guests 2 rows 25,26");
  EXPECT_EQ(local.at(9), "script: total 6 rows 3 error 10001 no room");
  // The cursor's filters, searches, ranges, locks, edits and cached updates.
  const auto answer = [&](const std::string& name) {
    // The shared cases come first in this list, so the answers are found by name. Searching
    // backward from position 0 tests the very start of the text, and the substr skips the name and
    // the ": " after it. An absent case yields "missing".
    for (const std::string& item : localCursor)
      if (item.rfind(name + ": ", 0) == 0) return item.substr(name.size() + 2);
    return std::string("missing");
  };
  EXPECT_EQ(answer("filters"),
            "2,21,22,23,24,25 rows 6 of 25 off 25; again 1001 A filter error occurred (Filter not found); "
            "bad 1001");
  EXPECT_EQ(answer("find"),
            "17 found 17; 40 not found at EoF; 0 not found 1; Guest 9 located 9; GUEST 12 located 12; "
            "GUEST 12 not located 25; values 21");
  EXPECT_EQ(answer("ranges"), "5,6,7,8,9 rows 5 in effect from 5 to 9; cancelled 25 no values");
  EXPECT_EQ(answer("lock"), "locked 1, unlocked 0, two 2, none 0");
  EXPECT_EQ(answer("edit, post and delete"),
            "new row empty, inserted at 26, posted at 7, deleted at 10, duplicate 1004; "
            "5:Guest 5;6:Guest 6;7:Seven;8:Guest 8;10:Guest 10;26:Late; total 25");
  EXPECT_EQ(answer("stream saved and loaded"), "size first, loaded 25; 24:Guest 24;25:Guest 25;26:Late;");
  EXPECT_EQ(answer("blob written and read"), "same 20890");
  EXPECT_EQ(
      answer("cached updates applied"),
      "cached 25, before 10:Guest 10;11:Guest 11;12:Guest 12;, applied 10:Ten;12:Guest 12;27:Cached; total "
      "25 then 25");
  client.session.Logout();
}

// A row one session locked (for an edit, then bare) and another session
// locks or edits, on a table of its own; the answers of each step.
std::string RowLockConflict(TCVNSessionManager& first, TCVNSessionManager& second,
                            const std::u16string& table) {
  // Few, short retries: each refusal waits them out.
  for (TCVNSessionManager* session : {&first, &second}) {
    session->SetRowLockRetries(1);
    session->SetRowLockWait(10);
  }
  TCVNDatabaseManager* mineDatabase = first.OpenDatabase(u"Front", ltShared);
  TCVNDatabaseManager* theirsDatabase = second.OpenDatabase(u"Front", ltShared);
  // The pointers are kept beside these references because CloseDatabase needs them at the end.
  TCVNDatabaseManager& mine = *mineDatabase;
  TCVNDatabaseManager& theirs = *theirsDatabase;
  Execute(mine, u"CREATE TABLE " + table + u" (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20))");
  for (int32_t id = 1; id <= 3; ++id)
    Execute(mine,
            u"INSERT INTO " + table + u" VALUES (" + IntToStr16(id) + u", 'Guest " + IntToStr16(id) + u"')");
  TCVNCursor& one = *mine.OpenTable({}, table, false, false);
  TCVNCursor& two = *theirs.OpenTable({}, table, false, false);
  std::unique_ptr<TCVNCursorRow> row = one.CreateRow(false);
  std::unique_ptr<TCVNCursorRow> other = two.CreateRow(false);
  // Puts the second cursor on row 2 and refreshes its buffer without a lock. Repeated after each
  // change of holder, so that a refusal concerns the lock and not a buffer that is out of date.
  const auto read = [&] {
    FindID(two, 2, false);
    two.GetCurrentRow(*other, false);
  };
  // The first session now holds the edit lock on row 2; its change stays in its own buffer until
  // the Update further down.
  EditID(one, 2, *row);
  row->Values().Value(2).SetAsString(u"First");
  read();
  // Three ways to ask for the held row are tried, and each is expected to give the same error
  // 1005, whichever kind of lock is wanted.
  std::string answer = "lock: " + ErrorOf([&] { two.LockRow(*other, -1, -1); });
  answer += "; edit: " + ErrorOf([&] { two.GetCurrentRow(*other, true); });
  answer += "; once: " + ErrorOf([&] { two.LockRow(*other, 0, 0); });
  // A refused attempt must not be counted as a lock, so 0 is expected after three refusals.
  answer += ", locks " + std::to_string(two.RowLockCount());
  // Posting the edit also releases its lock, which lets the other session edit the row in the next
  // step.
  one.Update(*row);
  answer += "; after the post: " + ErrorOf([&] { EditID(two, 2, *other); });
  other->Values().Value(2).SetAsString(u"Second");
  // Posts over the value the first session wrote and releases the lock again. That is why the
  // final list shows "2:Second".
  two.Update(*other);
  FindID(one, 2, false);
  one.GetCurrentRow(*row, false);
  // A bare lock without an edit. It is not wrapped in ErrorOf, so a refusal here would leave the
  // function as an exception and fail the test.
  one.LockRow(*row, -1, -1);
  read();
  answer += "; locked bare: " + ErrorOf([&] { two.GetCurrentRow(*other, true); });
  // A bare lock has no post or cancel to end it and is released by hand. The edit lock that
  // follows then stands on its own.
  one.UnlockRow(*row);
  EditID(one, 2, *row);
  read();
  answer += "; again: " + ErrorOf([&] { two.LockRow(*other, -1, -1); });
  // Cancel, like a post, gives the lock back, but it writes nothing.
  one.Cancel(*row);
  answer += "; after the cancel: " + ErrorOf([&] { two.LockRow(*other, -1, -1); });
  // The roles are now reversed: the second session holds the row, and the first has to be refused
  // in the same words.
  answer += "; the first then: " + ErrorOf([&] { one.LockRow(*row, -1, -1); });
  two.UnlockRow(*other);
  answer += "; " + Rows(one, 1, 3);
  first.CloseDatabase(mineDatabase);
  second.CloseDatabase(theirsDatabase);
  return answer;
}

TEST(ClientCasesThreads, ARowLockedByOneSessionIsRefusedToAnotherAlikeLocallyAndRemotely) {
  TLoopbackServer server;
  std::string local;
  {
    // Two separate local sessions, because the case needs two holders that compete for a row. Both
    // end with the block, before the remote clients connect.
    std::unique_ptr<TCVNMixedSessionManager> first = OpenAdministrator(server.server);
    std::unique_ptr<TCVNMixedSessionManager> second = OpenAdministrator(server.server);
    local = RowLockConflict(*first, *second, u"LocalLocks");
  }
  TRemoteClient first(server.Port());
  TRemoteClient second(server.Port());
  first.Login();
  second.Login();
  const std::string remote = RowLockConflict(first.session, second.session, u"RemoteLocks");
  // The tables' names aside.
  const auto unnamed = [](std::string answer, const std::string& name) {
    // The search goes on from the place just replaced. That ends, because "Locks" contains neither
    // of the two names it stands in for.
    for (size_t at = answer.find(name); at != std::string::npos; at = answer.find(name, at))
      answer.replace(at, name.size(), "Locks");
    return answer;
  };
  // The error text names the table, so the names are evened out for this comparison. The literal
  // check below uses the local answer with its real name.
  EXPECT_EQ(unnamed(local, "LocalLocks"), unnamed(remote, "RemoteLocks"));
  const std::string refused = "1005 Cannot lock the row in the table LocalLocks";
  EXPECT_EQ(local, "lock: " + refused + "; edit: " + refused + "; once: " + refused +
                       ", locks 0; after the post: no error; locked bare: " + refused +
                       "; again: " + refused + "; after the cancel: no error; the first then: " + refused +
                       "; 1:Guest 1;2:Second;3:Guest 3;");
  first.session.Logout();
  second.session.Logout();
}

// ---- Session ----------------------------------------------------------------------------------

TEST(RemoteSessionThreads, HandshakeGivesHandleAndUniqueID) {
  // The server is declared before the client and so is destroyed after it; the later tests keep
  // the same order.
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  // The client is connected as soon as it is constructed, before any login: the handle and the
  // unique ID come from the handshake alone.
  EXPECT_TRUE(client.session.Connected());
  EXPECT_EQ(client.session.ServerEngineVersion(), 23100);
  EXPECT_NE(client.session.ServerHandle(), 0);
  EXPECT_EQ(client.session.ServerUniqueID().size(), 38u);  // a GUID in braces
  EXPECT_FALSE(client.session.LoggedIn());
  client.Login();
  EXPECT_TRUE(client.session.LoggedIn());
  EXPECT_EQ(client.session.CurrentUserName(), u"Administrator");
  EXPECT_EQ(client.session.GetRemoteServerName(), server.server.Name());
  client.session.Logout();
  // Logging out also gives up the connection, not just the user.
  EXPECT_FALSE(client.session.Connected());
  EXPECT_FALSE(client.session.LoggedIn());
}

TEST(RemoteSessionThreads, WrongPasswordFailsWithTheServersError) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  try {
    // The connection is fine here; the refusal is the server's answer to the login, so the error
    // is CVN_ERROR_LOGIN and not a connect error.
    client.session.Login(u"Administrator", u"wrong");
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_LOGIN);
  }
  EXPECT_FALSE(client.session.LoggedIn());
}

TEST(RemoteSessionThreads, NothingListeningIsAConnectError) {
  TClosedPort closed;
  TCVNEngineManager engine;
  // The session is built by hand instead of through TRemoteClient, so that the test can point it
  // at a port where nothing listens and watch Open fail.
  TCVNRemoteSessionManager session(engine, false);
  session.SetAddress(u"127.0.0.1");
  session.SetPort(closed.Port());
  try {
    session.Open(u"frontdesk", u"Desk", u"");
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECT);
    // The message has to name the address that was tried, in quotes. After the failure the session
    // counts as neither connected nor opened.
    EXPECT_NE(error.ErrorMsg().find(u"'127.0.0.1'"), std::u16string::npos);
  }
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(session.Opened());
}

TEST(RemoteSessionThreads, PingTimerPingsWhileLoggedIn) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  // A very short interval lets several pings happen within the test. Both settings are made before
  // the login, and the timer has to wait for it.
  client.session.SetPingIntervalMs(5);
  client.session.SetPing(true);
  EXPECT_EQ(client.session.PingCount(), 0);  // not logged in: no timer
  client.Login();
  // The test waits for the count instead of sleeping a fixed time, since the pings come at moments
  // it does not control.
  EXPECT_TRUE(WaitUntil([&] { return client.session.PingCount() >= 3; }));
  // Requests and pings share the connection without mixing their frames.
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(client.session.GetRemoteServerName(), server.server.Name());
  client.session.Logout();
  // Taken after Logout has returned; from then on the count must stand still.
  const int32_t pings = client.session.PingCount();
  EXPECT_FALSE(client.session.Connected());
  EXPECT_EQ(client.session.PingCount(), pings);
}

// The connection breaks under the next request (the client's socket is shut down).
void BreakConnection(TCVNRemoteSessionManager& session) { session.Socket()->SocketWrapper().Shutdown(); }

TEST(RemoteSessionThreads, ReadsAreSentAgainAfterALostConnection) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  Execute(*database, u"INSERT INTO Rooms VALUES (1, 2)");
  Execute(*database, u"INSERT INTO Rooms VALUES (2, 3)");
  TCVNCursor* cursor = database->OpenTable({}, u"Rooms", true, false);
  // No batch size is set here, and the test relies on the next row not being cached yet: Next has
  // to send a request, or the broken connection would go unnoticed and the handler would not be
  // asked.
  cursor->First();
  const int32_t handle = client.session.ServerHandle();
  bool asked = false;
  // The handler records that it was asked and leaves its three arguments as they came, which lets
  // the reconnect go ahead.
  client.session.SetOnReconnect([&](bool&, bool&, bool&) { asked = true; });
  BreakConnection(client.session);
  // The read goes again over a new connection to the same server session,
  // whose cursor is still there.
  cursor->Next();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(client.session.Connected());
  // The same handle means that the client returned to its old server session; a new session would
  // not know the open cursor.
  EXPECT_EQ(client.session.ServerHandle(), handle);
  EXPECT_EQ(CurrentID(*cursor), 2);
  client.session.CloseDatabase(database);
  client.session.Logout();
}

TEST(RemoteSessionThreads, AChangeAfterALostConnectionReports1101AndRunsAtMostOnce) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  // Prepared while the connection still works, so that the Execute is the request that meets the
  // break.
  TCVNStatementManager* insert = database->PrepareStatement(u"INSERT INTO Guests VALUES (7, 'Ada')");
  BreakConnection(client.session);
  try {
    insert->Execute();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    // A read may be repeated, but a change may already have run when the connection is lost. The
    // client therefore reports the loss and leaves the decision to the caller.
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
  }
  EXPECT_FALSE(client.session.Connected());
  // The next request reconnects; the insert ran at most once (here: never,
  // its frame did not leave), and it may be run again by choice.
  TCVNStatementManager* count = database->PrepareStatement(u"SELECT COUNT(*) FROM Guests");
  TCVNCursor* result = count->Execute();
  result->First();
  // CurrentID reads the first select item, which is the COUNT(*) here: no guest was inserted.
  EXPECT_EQ(CurrentID(*result), 0);
  // The statement prepared before the break still works, so the server's side of it survived the
  // lost connection.
  insert->Execute();
  EXPECT_EQ(insert->AffectedRowCount(), 1);
  database->FreeStatementManager(count);
  database->FreeStatementManager(insert);
  client.session.CloseDatabase(database);
  client.session.Logout();
}

TEST(RemoteSessionThreads, ARefusedReconnectReports1101AndStopAskingAborts) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  bool stop = false;
  // The handler takes the decision over and refuses. It reads stop by reference, so setting the
  // variable later changes what the same handler answers.
  client.session.SetOnReconnect([&](bool& handled, bool& continueReconnect, bool& stopAsking) {
    handled = true;
    continueReconnect = false;
    stopAsking = stop;
  });
  BreakConnection(client.session);
  try {
    client.session.GetRemoteServerName();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
    EXPECT_NE(error.ErrorMsg().find(CVNReconnectCancelledText), std::u16string::npos);
  }
  stop = true;
  // This request still asks the handler, which now refuses for good. The stop takes effect from
  // the request after it, which gets ECVNAbortException.
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNException);
  // Asked not to be asked again: the silent abort at once.
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNAbortException);
}

// ---- Cursor batches ---------------------------------------------------------------------------

struct TCursorFixture {
  // The client needs the server's port, so the server member has to be declared first; members are
  // initialised in the order of their declaration.
  TCursorFixture() : client(server.Port()) {
    client.Login();
    database = client.session.OpenDatabase(u"Front", ltShared);
    for (int32_t id = 1; id <= 25; ++id)
      Execute(*database, u"INSERT INTO Rooms VALUES (" + IntToStr16(id) + u", 1)");
  }
  ~TCursorFixture() {
    // The database is closed while the session is still logged in. The members are destroyed after
    // this body, the client before the server.
    client.session.CloseDatabase(database);
    client.session.Logout();
  }

  TLoopbackServer server;
  TRemoteClient client;
  // Belongs to the client's session; the fixture hands it back through CloseDatabase and does not
  // delete it.
  TCVNDatabaseManager* database = nullptr;
};

TEST(RemoteCursorThreads, TwentyFiveRowsInBatchesOfTenTakeThreeRequests) {
  TCursorFixture fixture;
  TCVNStatementManager* statement = fixture.database->PrepareStatement(u"SELECT Number FROM Rooms");
  // The cast to the remote type is needed for RequestCount, and it also proves that a remote
  // session gave out a remote cursor.
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  cursor->SetRowsToRead(10);
  // The baseline leaves out the requests spent on opening and setting up, so that the walk alone
  // is counted.
  const int32_t before = cursor->RequestCount();
  std::vector<int32_t> ids;
  std::vector<int32_t> requests;
  for (cursor->First(); !cursor->EoF(); cursor->Next()) {
    ids.push_back(CurrentID(*cursor));
    // Recorded while the cursor stands on the row and before the step away from it, so entry 10
    // holds the requests spent by the time row 11 was readable.
    requests.push_back(cursor->RequestCount() - before);
  }
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 25);
  // Rows 1-10 came with First, 11-20 with the 10th Next, 21-25 with the 20th.
  EXPECT_EQ(requests.at(9), 1);
  EXPECT_EQ(requests.at(10), 2);
  EXPECT_EQ(requests.at(20), 3);
  EXPECT_EQ(requests.at(24), 3);
  // Running off the end does not change the row number; it stays that of the last row.
  EXPECT_EQ(cursor->RowNumber(), 25);
  fixture.database->FreeStatementManager(statement);
}

TEST(RemoteCursorThreads, LastThenPriorWalksTheBatchBackwardWithoutRequests) {
  TCursorFixture fixture;
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  ASSERT_NE(cursor, nullptr);
  cursor->SetRowsToRead(10);
  cursor->Last();
  // EoF is true right after Last although row 25 can still be read, so a backward walk has to test
  // BoF.
  EXPECT_TRUE(cursor->EoF());
  EXPECT_EQ(CurrentID(*cursor), 25);
  const int32_t afterLast = cursor->RequestCount();
  // Last brought rows 16 to 25. Nine steps lead from 25 to 16, the oldest row of that batch,
  // without asking the server; the tenth needs a new one.
  for (int32_t step = 0; step < 9; ++step) cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 16);
  EXPECT_EQ(cursor->RequestCount(), afterLast);
  cursor->Prior();
  EXPECT_EQ(cursor->RequestCount(), afterLast + 1);
  EXPECT_EQ(CurrentID(*cursor), 15);
  EXPECT_FALSE(cursor->BoF());
  EXPECT_FALSE(cursor->EoF());
}

TEST(RemoteCursorThreads, StepsWithoutReadingStillRequestFromTheCurrentRow) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
  cursor->SetRowsToRead(4);
  cursor->First();
  // No row is read out of the cache on the way: the next batch still
  // starts after the row the cursor stands on.
  for (int32_t step = 0; step < 4; ++step) cursor->Next();
  // The first batch holds rows 1 to 4, so the fourth Next is the one that fetches. Landing on 5
  // shows that it continued after row 4 and neither repeated nor skipped a row.
  EXPECT_EQ(CurrentID(*cursor), 5);
  for (int32_t step = 0; step < 2; ++step) cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 2);
}

TEST(RemoteCursorThreads, ServerErrorsLeaveTheCacheAsItWas) {
  TCursorFixture fixture;
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  // Rows 1 to 5 fit one batch, so the Next after the failed delete can be served from the cache if
  // the failure left it alone.
  cursor->SetRowsToRead(5);
  cursor->First();
  cursor->Next();
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  // The server refuses a change through a read-only cursor.
  const int32_t before = cursor->RequestCount();
  EXPECT_EQ(CodeOf([&] { cursor->Delete(*row); }), CVN_ERROR_CURSOR);
  // One more request shows that the refusal came from the server and not from a check in the
  // client.
  EXPECT_EQ(cursor->RequestCount(), before + 1);
  EXPECT_EQ(CurrentID(*cursor), 2);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 3);
  // Still the same count after moving to row 3: the batch fetched before the error was used again.
  EXPECT_EQ(cursor->RequestCount(), before + 1);
}

TEST(RemoteCursorThreads, AFilterHandleTheCursorDidNotMakeIs1001WithoutARequest) {
  TCursorFixture fixture;
  auto* cursor = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  cursor->First();
  const int32_t filter = cursor->CreateFilter(u"Number > 20", false, false, false);
  const int32_t before = cursor->RequestCount();
  // The neighbour of a real handle, zero, a negative and a large number: none was given out by
  // this cursor, so all three calls have to refuse them.
  for (const int32_t handle : {filter + 1, 0, -1, 12345}) {
    EXPECT_EQ(ErrorOf([&] { cursor->ActivateFilter(handle); }),
              "1001 A filter error occurred (Filter not found)");
    EXPECT_EQ(CodeOf([&] { cursor->DeactivateFilter(handle); }), CVN_ERROR_FILTER);
    EXPECT_EQ(CodeOf([&] { cursor->DropFilter(handle); }), CVN_ERROR_FILTER);
  }
  // The cursor knows the handles it made and refuses others by itself, so the server is not asked
  // at all.
  EXPECT_EQ(cursor->RequestCount(), before);
  cursor->ActivateFilter(filter);
  EXPECT_EQ(cursor->RowCount(), 5);
  // The filter is dropped while it is active, which has to end its effect too: 5 rows become 25
  // again.
  cursor->DropFilter(filter);
  EXPECT_EQ(cursor->RowCount(), 25);
  EXPECT_EQ(CodeOf([&] { cursor->DropFilter(filter); }), CVN_ERROR_FILTER);
}

TEST(RemoteCursorThreads, SaveToStreamWritesTheSizeOnlyWhenAsked) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
  TCVNMemoryStream sized(0);
  TCVNMemoryStream plain(0);
  cursor->SaveToStream(sized, true);
  cursor->SaveToStream(plain, false);
  ASSERT_GT(plain.Size(), 0);
  ASSERT_EQ(sized.Size(), plain.Size() + 4);
  sized.SetPosition(0);
  EXPECT_EQ(sized.ReadInteger(), plain.Size());
  // Skips the 4 bytes of the length and compares the rest, so both forms have to carry identical
  // data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sized.Memory()) + 4, size_t(plain.Size())),
            std::string(reinterpret_cast<const char*>(plain.Memory()), size_t(plain.Size())));
}

TEST(RemoteCursorThreads, ComputedValuesAreEvaluatedOnTheClient) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", true, false);
  cursor->First();
  cursor->Next();
  std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  // Number + 10, the column read from the row by its position.
  TCVNExprToken sum(ttBINARY, toADD);
  auto column = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  // The position refers to Value(1) of the row values passed in, the room's Number, so the token
  // needs no column name.
  column->SetPosition(1);
  column->SetDataType(CVN_TYPE_INTEGER);
  auto ten = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  ten->SetDataType(CVN_TYPE_INTEGER);
  ten->SetTokenConstant(u"10");
  sum.SetDataType(CVN_TYPE_INTEGER);
  // The sum takes ownership of both operands; the two local pointers are empty from here on.
  sum.SetLeftToken(std::move(column));
  sum.SetRightToken(std::move(ten));
  auto* remote = dynamic_cast<TCVNRemoteCursor*>(cursor);
  const int32_t before = remote->RequestCount();
  TCVNContainedValue result(0);
  result.SetDataType(CVN_TYPE_INTEGER);
  cursor->EvaluateColumn(&sum, row->Values(), &result);
  EXPECT_EQ(result.AsInteger(), 12);
  // Changed in the buffer alone and not posted. The result of 50 instead of 12 proves that the
  // values passed in are used, not the cursor's row.
  row->Values().Value(1).SetAsInteger(40);
  cursor->EvaluateColumn(&sum, row->Values(), &result);
  EXPECT_EQ(result.AsInteger(), 50);
  EXPECT_EQ(remote->RequestCount(), before);
}

// Over an index with a computed column the server finds a row again by
// that column's value, which the client cannot evaluate: a walk the cached
// batch holds shows what a local cursor shows, and a step that would need a
// bookmark fails with 1000 before anything is sent, the cursor where it was.
TEST(RemoteCursorThreads, AnIndexOverAComputedColumnSendsNoBookmark) {
  TCursorFixture fixture;
  // With 1 bed per row, Places is 100 minus Number: 99 for suite 1 and 93 for suite 7. Ascending
  // by Places therefore runs from 7 down to 1, the reverse of the primary key, so the order tells
  // which index is in use.
  Execute(*fixture.database,
          u"CREATE TABLE Suites (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER, "
          u"Places INTEGER COMPUTED ALWAYS AS 100 - Beds * Number)");
  Execute(*fixture.database, u"CREATE INDEX ByPlaces ON Suites (Places)");
  for (int32_t id = 1; id <= 7; ++id)
    Execute(*fixture.database, u"INSERT INTO Suites (Number, Beds) VALUES (" + IntToStr16(id) + u", 1)");
  // A local session on the same server supplies the order to compare with; it can walk the whole
  // index.
  std::unique_ptr<TCVNMixedSessionManager> local = OpenAdministrator(fixture.server.server);
  TCVNDatabaseManager* localDatabase = local->OpenDatabase(u"Front", ltShared);
  TCVNCursor& suites = *localDatabase->OpenTable({}, u"Suites", true, false);
  suites.SetActiveIndexName(u"ByPlaces");
  EXPECT_EQ(IDs(suites), "7,6,5,4,3,2,1");
  local->CloseDatabase(localDatabase);

  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Suites", true, false);
  // A full batch of 3: the rows after it need a bookmark.
  cursor->SetRowsToRead(3);
  cursor->SetActiveIndexName(u"ByPlaces");
  std::vector<int32_t> ids;
  cursor->First();
  ids.push_back(CurrentID(*cursor));
  // Two more steps stay inside the batch of 3, so they need no bookmark and have to succeed.
  while (ids.size() < 3) {
    cursor->Next();
    ids.push_back(CurrentID(*cursor));
  }
  EXPECT_EQ(Join(ids), "7,6,5");
  // Past the batch.
  EXPECT_EQ(ErrorOf([&] { cursor->Next(); }),
            "1000 The active index ByPlaces of the cursor Suites holds the computed column Places, by which "
            "a remote cursor cannot find its row again");
  // The failed step must not move the cursor: it still stands on the third row and has not reached
  // EoF.
  EXPECT_EQ(CurrentID(*cursor), 5);
  EXPECT_FALSE(cursor->EoF());
}

TEST(RemoteCursorThreads, CachedUpdatesTheServerRefusesAreKeptForTheNextApply) {
  // The cache outlives the cursors, whose caching copies it keeps.
  TClientCache cache;
  TCursorFixture fixture;
  fixture.client.session.SetCachedUpdatesManager(cache.Manager());
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", false, false);
  TCVNCursor& copy = *cursor->StartCachedUpdates();
  std::unique_ptr<TCVNCursorRow> row = copy.CreateRow(false);
  copy.InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(30);
  row->Values().Value(2).SetAsInteger(4);
  // The row goes into the cached copy, and the table does not have it yet. That is why the server
  // can accept the same key from the statement below.
  copy.Insert(*row);
  // Another client took the key meanwhile.
  Execute(*fixture.database, u"INSERT INTO Rooms VALUES (30, 1)");
  // The code just has to differ from 0: what matters is that the apply fails on the taken key and
  // keeps the cached insert.
  EXPECT_NE(CodeOf([&] { cursor->ApplyCachedUpdates(0); }), 0);
  Execute(*fixture.database, u"DELETE FROM Rooms WHERE Number = 30");
  // Nothing is entered again between the two calls, so this one can succeed only with the insert
  // kept from the first.
  cursor->ApplyCachedUpdates(0);
  TCVNStatementManager* statement =
      fixture.database->PrepareStatement(u"SELECT Number, Beds FROM Rooms WHERE Number = 30");
  TCVNCursor* result = statement->Execute();
  result->First();
  EXPECT_EQ(result->RowCount(), 1);
  std::unique_ptr<TCVNCursorRow> applied = result->CreateRow(false);
  result->GetCurrentRow(*applied, false);
  // The beds tell the two rows apart: the cached one has 4, the one that took the key had 1.
  EXPECT_EQ(applied->Values().Value(2).AsInteger(), 4);
  fixture.database->FreeStatementManager(statement);
}

TEST(RemoteCursorThreads, ExportAndImportGoThroughAStoreOfTheServer) {
  TCursorFixture fixture;
  auto* rooms = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Rooms", true, false));
  // The same options serve the export and the import. They have to agree, since the import must
  // split at the same character and know that the first line holds headers.
  TCVNTransferOptions options;
  options.DelimiterChar = u';';
  options.Headers = true;
  rooms->Export(u"rooms.txt", u"Files", {}, options);
  Execute(*fixture.database, u"CREATE TABLE Copies (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)");
  auto* copies = dynamic_cast<TCVNRemoteCursor*>(fixture.database->OpenTable({}, u"Copies", false, false));
  copies->Import(u"rooms.txt", u"Files", {}, options);
  EXPECT_EQ(copies->TotalRowCount(), 25);
  // An equal count could hide wrong values, so the keys are compared in order as well.
  EXPECT_EQ(IDs(*copies), IDs(*rooms));
  // The file stays inside its store.
  EXPECT_NE(CodeOf([&] { copies->Import(u"../rooms.txt", u"Files", {}, options); }), 0);
  // The refused import must not have added or removed rows.
  EXPECT_EQ(copies->TotalRowCount(), 25);
}

TEST(RemoteCursorThreads, CachedUpdatesNeedTheClientsCache) {
  TCursorFixture fixture;
  TCVNCursor* cursor = fixture.database->OpenTable({}, u"Rooms", false, false);
  // This fixture sets no cached updates manager on the session, so a remote cursor has no place to
  // keep a copy and refuses to start.
  EXPECT_EQ(CodeOf([&] { cursor->StartCachedUpdates(); }), CVN_ERROR_CURSOR);
  // With no cached updates under way, applying and cancelling do nothing; an exception from either
  // call would fail the test.
  cursor->ApplyCachedUpdates(0);
  cursor->CancelCachedUpdates();
}

// ---- Stores and leftovers -------------------------------------------------------------------

TEST(RemoteStoreThreads, UploadListAndDownloadAFile) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNStoreManager* store = client.session.OpenStore(u"Files", ltShared, false);
  ASSERT_NE(dynamic_cast<TCVNRemoteStoreManager*>(store), nullptr);
  std::string text;
  // 3000 lines of 7 fixed characters and 10890 digits make 31890 bytes, more than one call of 4096
  // or 5000 bytes carries, so both directions have to work in pieces.
  for (int32_t i = 0; i < 3000; ++i) text += "night " + std::to_string(i) + "\n";
  TCVNMemoryStream source(0);
  source.Write(text.data(), static_cast<int32_t>(text.size()));
  // Without this the position would still be at the end, the loop below would not run, and an
  // empty file would be written.
  source.SetPosition(0);
  store->BeginWriteFile(u"nights.txt");
  int32_t written = 0;
  while (source.Position() < source.Size()) written += store->WriteFile(source, 4096);
  // Ends the write that BeginWriteFile opened, before the file is listed and read.
  store->EndWriteFile();
  EXPECT_EQ(written, static_cast<int32_t>(text.size()));
  store->RefreshFiles(u"*.txt");
  ASSERT_EQ(store->FilesList().Count(), 1);
  const int64_t size = store->BeginReadFile(u"nights.txt");
  EXPECT_EQ(size, static_cast<int64_t>(text.size()));
  TCVNMemoryStream copy(0);
  int64_t read = 0;
  while (read < size) {
    const int32_t count = store->ReadFile(copy, 5000);
    // An assertion rather than an expectation: a read that returned 0 would never bring the sum up
    // to the size, and the loop would not end.
    ASSERT_GT(count, 0);
    read += count;
  }
  store->EndReadFile();
  ASSERT_EQ(copy.Size(), size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), static_cast<size_t>(size)), text);
  store->DeleteFile(u"nights.txt");
  // The list is refreshed after the delete, because FilesList shows the result of a refresh.
  store->RefreshFiles(u"*.txt");
  EXPECT_EQ(store->FilesList().Count(), 0);
  client.session.CloseStore(store);
  client.session.Logout();
}

TEST(RemoteSessionThreads, ClosingFreesWhatIsLeftOpenOnTheServerToo) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  TCVNStatementManager* statement = database->PrepareStatement(u"SELECT * FROM Rooms");
  // The cursor is deliberately not kept or freed. Together with the statement, the table and the
  // store it makes up the leftovers that Close has to clear.
  statement->Execute();
  database->OpenTable({}, u"Guests", true, false);
  client.session.OpenStore(u"Files", ltShared, false);
  // Close is called without a Logout and without closing the database or the store first, so the
  // session has to free them itself.
  client.session.Close();
  EXPECT_TRUE(IsEmpty(client.session.DatabaseManagers()));
  EXPECT_TRUE(IsEmpty(client.session.StoreManagers()));
  EXPECT_TRUE(IsEmpty(client.session.Cursors()));
  EXPECT_FALSE(client.session.Connected());
  // A closed session makes no connection again.
  EXPECT_THROW(client.session.GetRemoteServerName(), ECVNException);
  // The failed request must not have reconnected on its way, as a request after a lost connection
  // would.
  EXPECT_FALSE(client.session.Connected());
}

}  // namespace
}  // namespace cvn::test
