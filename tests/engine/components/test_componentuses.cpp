// The uses the server application makes of the query, stored-procedure,
// database and session components, as one table of cases run against a
// local session and a remote one with the same answers: SQL lines, ExecSQL
// and Open, RecordCount, First and Next, FieldByName with its getters and
// setters, Insert and Post on a live result, a stored procedure's
// ParamByName and ExecProc, a BLOB read through a stream, restricted
// transactions, and Execute through the database and the session.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvnblobstream.h"
#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnsession.h"
#include "engine/components/cvnstoredproc.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// Binds by name and not by pointer, so a session called Desk must exist when the data set
// connects. The default names Lodge without a database component, while a case that has one passes
// its alias instead.
void Bind(TCVNDBDataSet& dataSet, std::u16string_view database = u"Lodge") {
  dataSet.SetSessionName(u"Desk");
  dataSet.SetDatabaseName(database);
}

// "ID:Room:Nights;" of every stay, read through a query of its own.
std::string Stays() {
  // A separate query leaves the position and state of the case's own query alone. ORDER BY fixes
  // the order, so the starting rows read "1:101:2;2:102:3;", and an empty table gives an empty
  // string.
  TCVNQuery query;
  Bind(query);
  query.SQL().Add(u"SELECT * FROM Stays");
  query.SQL().Add(u"ORDER BY ID");
  query.Open();
  std::string text;
  for (query.First(); !query.EoF(); query.Next())
    text += Text(query.FieldByName(u"ID").AsString()) + ":" + Text(query.FieldByName(u"Room").AsString()) +
            ":" + Text(query.FieldByName(u"Nights").AsString()) + ";";
  return text;
}

// For statements whose result is not needed. The query goes away on return, and an error passes on
// to the caller.
void Run(std::u16string_view sql) {
  TCVNQuery query;
  Bind(query);
  query.SQL().Add(sql);
  query.ExecSQL();
}

// The name becomes the prefix of the answer, and the function returns the rest of it as one line
// of text.
struct TUseCase {
  const char* name;
  std::function<std::string(TCVNSession& session)> run;
};

// Each case starts on the connected session Desk with Lodge holding Stays
// (1, 101, 2), (2, 102, 3) and Guest empty; the cases run in order.
const std::vector<TUseCase>& UseCases() {
  // Built once and shared by both tests. The functions capture nothing, so no state passes from
  // one run to the next except through the database, which each test sets up anew.
  static const std::vector<TUseCase> cases = {
      {"SQL lines, ExecSQL and Open",
       [](TCVNSession&) {
         TCVNQuery query;
         Bind(query);
         query.SQL().Clear();
         // Three rows in one statement give RowsAffected 3. An INSERT has no result set, so the
         // query stays inactive after ExecSQL.
         query.SQL().Add(u"INSERT INTO Guest VALUES (1, 'Ann'), (2, 'Bob'), (3, NULL)");
         query.ExecSQL();
         std::string text =
             "inserted " + std::to_string(query.RowsAffected()) + " active " + std::to_string(query.Active());
         query.SQL().Clear();
         query.SQL().Add(u"SELECT ID, Name");
         query.SQL().Add(u"FROM Guest ORDER BY ID");
         // ExecSQL on a SELECT leaves the query open on its rows: the count and fields are read
         // right after it, with no call to Open.
         query.ExecSQL();
         // The field is found as "id" although the statement spells it ID. No First is needed, as
         // the query already stands on the first row.
         text += " | rows " + std::to_string(query.RecordCount()) + " first " +
                 std::to_string(query.FieldByName(u"id").AsInteger()) + ":";
         for (query.First(); !query.EoF(); query.Next())
           text += " " + Text(query.FieldByName(u"Name").AsString()) + "/" +
                   std::to_string(query.FieldByName(u"ID").AsFloat());
         // Next on the last row leaves it current; NULL reads as empty.
         query.Next();
         // Checks that the row with ID 3 is still current after the extra Next. Its NULL name
         // reads as an empty string, so IsNull is needed to tell the two apart.
         text += " | last " + std::to_string(query.FieldByName(u"ID").AsInteger()) + " name '" +
                 Text(query.FieldByName(u"Name").AsString()) + "' null " +
                 std::to_string(query.FieldByName(u"Name").IsNull());
         text += " | unknown: " + Text(MessageOf([&] { query.FieldByName(u"Nope"); }));
         // Changing the SQL of an open query closes it.
         query.SQL().Clear();
         text += " | cleared: active " + std::to_string(query.Active());
         query.SQL().Add(u"SELECT * FROM Guest WHERE ID > 9");
         query.Open();
         // With no row at all, EoF is true from the start and reading a field answers 0 instead of
         // raising an error.
         return text + " | empty: rows " + std::to_string(query.RecordCount()) + " eof " +
                std::to_string(query.EoF()) + " value " +
                std::to_string(query.FieldByName(u"ID").AsInteger());
       }},
      {"FieldByName setters and Insert and Post on a live result",
       [](TCVNSession&) {
         TCVNQuery query;
         Bind(query);
         // Asked for before Open. Sensitive, read after it, tells whether the engine really gave a
         // live result.
         query.SetRequestSensitive(true);
         query.SQL().Add(u"SELECT * FROM Stays");
         query.Open();
         std::string text = "sensitive " + std::to_string(query.Sensitive());
         query.Insert();
         // The three values go in through different setters, so Room is converted from text. The
         // row is written by Post.
         query.FieldByName(u"ID").SetAsInteger(3);
         query.FieldByName(u"Room").SetAsString(u"103");
         query.FieldByName(u"Nights").SetAsLargeInt(4);
         query.Post();
         // Goes back to the row with ID 1 and changes its nights from 2 to 5, which shows later as
         // "1:101:5".
         query.First();
         query.Edit();
         query.FieldByName(u"Nights").SetAsString(u"5");
         query.Post();
         text += " rows " + std::to_string(query.RecordCount());
         // A static copy does not take rows.
         TCVNQuery copy;
         Bind(copy);
         copy.SQL().Add(u"SELECT * FROM Stays");
         copy.Open();
         // Only the fact of a refusal is recorded. MessageOf answers "(no error)" when nothing was
         // raised, and any other text counts as refused.
         text += " | static: sensitive " + std::to_string(copy.Sensitive()) +
                 " insert: " + (MessageOf([&] { copy.Insert(); }) == u"(no error)" ? "allowed" : "refused");
         // Read through another query while the live one is still open, so it shows what Post
         // stored and not what the first query holds.
         return text + " | " + Stays();
       }},
      {"StoredProc ParamByName and ExecProc",
       [](TCVNSession&) {
         // The procedure returns a cursor and sets an output parameter as well, so one call checks
         // both. The question mark takes MinNights when the cursor is opened.
         Run(u"CREATE PROCEDURE LongStays (IN MinNights INTEGER, OUT Total INTEGER) BEGIN "
             u"DECLARE s STATEMENT; DECLARE c CURSOR WITH RETURN FOR s; "
             u"PREPARE s FROM 'SELECT ID, Room FROM Stays WHERE Nights >= ? ORDER BY ID'; "
             u"OPEN c USING MinNights; SET Total = ROWCOUNT(c); END");
         TCVNStoredProc procedure;
         Bind(procedure);
         procedure.SetStoredProcName(u"LongStays");
         procedure.Prepare();
         // Set by name after Prepare. The previous case left nights of 5, 3 and 4, so a minimum of
         // 3 selects all three rows, and Total is 3.
         procedure.ParamByName(u"MinNights").SetValue(TCVNVariant::FromInteger(3));
         procedure.ExecProc();
         std::string text = "fields " + std::to_string(procedure.FieldCount()) + " first " +
                            Text(procedure.Fields(0).AsString()) + "/" +
                            Text(procedure.Fields(1).AsString()) + " total " +
                            std::to_string(procedure.ParamByName(u"Total").Value().AsInt64());
         // The first result is closed before the second call. The procedure is not prepared again,
         // only its parameter changes, and with a minimum of 9 no row matches, so rows and Total
         // are both 0.
         procedure.Close();
         procedure.ParamByName(u"MinNights").SetValue(TCVNVariant::FromInteger(9));
         procedure.ExecProc();
         return text + " | none: rows " + std::to_string(procedure.RecordCount()) + " total " +
                std::to_string(procedure.ParamByName(u"Total").Value().AsInt64()) +
                " | unknown: " + Text(MessageOf([&] { procedure.ParamByName(u"Nope"); }));
       }},
      {"reading a BLOB stream",
       [](TCVNSession&) {
         Run(u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Body BLOB)");
         {
           // The writing query has a scope of its own and is gone before the value is read back by
           // a new one.
           TCVNQuery live;
           Bind(live);
           live.SetRequestSensitive(true);
           live.SQL().Add(u"SELECT * FROM Notes");
           live.Open();
           live.Insert();
           live.FieldByName(u"ID").SetAsInteger(1);
           {
             // The inner block destroys the stream before Post, so the column's content is
             // complete when the row is stored.
             std::unique_ptr<TCVNBlobStream> stream =
                 live.CreateBlobStream(live.FieldByName(u"Body"), TCVNBlobStreamMode::bmWrite);
             stream->Write("late arrival", 12);
           }
           live.Post();
         }
         TCVNQuery query;
         Bind(query);
         query.SQL().Add(u"SELECT Body FROM Notes WHERE ID = 1");
         query.Open();
         std::unique_ptr<TCVNBlobStream> stream =
             query.CreateBlobStream(query.FieldByName(u"Body"), TCVNBlobStreamMode::bmRead);
         std::string bytes(64, '\0');
         // Read is asked for 64 bytes and answers how many it delivered, here 12. The buffer is
         // cut to that length so its zero filling stays out of the answer.
         bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), 64)));
         return "size " + std::to_string(stream->Size()) + " read '" + bytes + "'";
       }},
      {"restricted transactions",
       [](TCVNSession& session) {
         // The component publishes Lodge to the session as Front. A query bound to Front works
         // through this component and so inside its transaction.
         TCVNDatabase database(&session);
         database.SetDatabaseName(u"Front");
         database.SetDatabase(u"Lodge");
         database.Open();
         database.StartTransaction(std::vector<std::u16string>{u"Stays"}, -1);
         std::string text =
             "in " + std::to_string(database.InTransaction()) + " stays " +
             std::to_string(database.TableInTransaction(u"stays")) + " guest " +
             std::to_string(database.TableInTransaction(u"Guest")) + " again: " +
             Text(MessageOf([&] { database.StartTransaction(std::vector<std::u16string>{}, -1); }));
         TCVNQuery query;
         Bind(query, u"Front");
         // The update touches Stays, the one table the transaction lists. After the rollback ID 1
         // still has 5 nights.
         query.SQL().Add(u"UPDATE Stays SET Nights = 9 WHERE ID = 1");
         query.ExecSQL();
         database.Rollback();
         text += " | rolled back: " + Stays();
         database.StartTransaction(std::vector<std::u16string>{u"Stays"}, -1);
         // The query still holds its SQL, so the same update runs again without being set anew.
         // This time it is committed and ID 1 keeps 9 nights.
         query.ExecSQL();
         database.Commit();
         return text + " | committed: " + Stays() + " in " + std::to_string(database.InTransaction());
       }},
      {"Execute through the database and the session",
       [](TCVNSession& session) {
         // The alias Front is free again because the component of the previous case was destroyed
         // when that case ended. Execute is called without Open.
         TCVNDatabase database(&session);
         database.SetDatabaseName(u"Front");
         database.SetDatabase(u"Lodge");
         TCVNParams params;
         // Room carries a value in and Nights receives one through INTO. Room 101 is ID 1, whose
         // nights the previous case set to 9, so the answer is "found 1 nights 9".
         params.CreateParam(ftInteger, u"Room", TCVNParamKind::ptInput)
             .SetValue(TCVNVariant::FromInteger(101));
         params.CreateParam(ftInteger, u"Nights", TCVNParamKind::ptUnknown);
         const int32_t found =
             database.Execute(u"SELECT Nights INTO :Nights FROM Stays WHERE Room = :Room", &params);
         std::string text = "found " + std::to_string(found) + " nights " +
                            std::to_string(params.ParamByName(u"Nights").Value().AsInt64());
         text += " | updated " +
                 std::to_string(database.Execute(u"UPDATE Stays SET Room = Room + 100 WHERE ID < 3"));
         TCVNQuery query;
         // Here no database is named: the statement reads Databases from the configuration. The
         // rows arrive in the query passed last, and the null pointer stands for no parameters.
         session.Execute(u"SELECT Name FROM Databases WHERE Name = 'Lodge'", nullptr, &query);
         return text + " | configuration rows " + std::to_string(query.RecordCount()) + " " +
                Text(query.FieldByName(u"Name").AsString());
       }},
  };
  return cases;
}

// Neighbouring literals without a comma join into one answer, so a comma ends a case and not a
// line. The entries follow the order of UseCases, each starting with the case's name.
const std::vector<std::string> kUseAnswers = {
    "SQL lines, ExecSQL and Open: inserted 3 active 0 | rows 3 first 1: Ann/1.000000 Bob/2.000000 /3.000000"
    " | last 3 name '' null 1 | unknown: Field 'Nope' not found | cleared: active 0"
    " | empty: rows 0 eof 1 value 0",
    "FieldByName setters and Insert and Post on a live result: sensitive 1 rows 3"
    " | static: sensitive 0 insert: refused | 1:101:5;2:102:3;3:103:4;",
    "StoredProc ParamByName and ExecProc: fields 2 first 1/101 total 3 | none: rows 0 total 0"
    " | unknown: Parameter 'Nope' not found",
    "reading a BLOB stream: size 12 read 'late arrival'",
    "restricted transactions: in 1 stays 1 guest 0 again: Database 'Front' already has an active transaction"
    " | rolled back: 1:101:5;2:102:3;3:103:4; | committed: 1:101:9;2:102:3;3:103:4; in 0",
    "Execute through the database and the session: found 1 nights 9 | updated 2 | configuration rows 1 Lodge",
};

std::vector<std::string> RunUseCases(TCVNSession& session) {
  // The name comes first because Bind looks the session up as Desk. The caller sets type and port
  // before this function opens the session.
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  session.Open();
  std::vector<std::string> answers;
  for (const TUseCase& item : UseCases()) {
    std::string answer;
    // A database error becomes part of the answer, so the remaining cases still run and the
    // comparison shows which one failed. Other exceptions end the run.
    try {
      answer = item.run(session);
    } catch (const ECVNDatabaseError& e) {
      answer = "raised " + Text(e.Message());
    }
    answers.push_back(std::string(item.name) + ": " + answer);
  }
  session.Close();
  return answers;
}

TEST(ComponentUsesThreads, OnALocalSession) {
  TProcessEngine process;
  {
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    // The local engine starts without Lodge, so it is created here through a session that is gone
    // before Desk opens.
    CreateLodge(setup.Handle());
  }
  TCVNSession session;
  EXPECT_EQ(RunUseCases(session), kUseAnswers);
}

TEST(ComponentUsesThreads, OnARemoteSession) {
  TProcessEngine process;
  TComponentServer server;
  server.Start();
  TCVNSession session;
  // Only the way to the engine differs from the local test. The cases and the expected answers are
  // the same, and Lodge comes with the server.
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemotePing(false);
  EXPECT_EQ(RunUseCases(session), kUseAnswers);
}

}  // namespace
}  // namespace cvn::test
