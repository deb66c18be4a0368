// The query and stored-procedure components on a local session: the
// statement text and its parameters, prepare and unprepare with their hold
// on the database, ExecSQL and Open, live results, master and detail, and
// the session's and the database's Execute.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnsession.h"
#include "engine/components/cvnstoredproc.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string ErrorOf(const std::function<void()>& work) { return Text(MessageOf(work)); }

// "name:kind=value" of every parameter (kind 0 unknown, 1 input, 2 output).
std::string Params(const TCVNParams& params) {
  // Kinds are printed as their numbers, so expected texts read "a:1=102" for an input parameter
  // holding 102 and "Total:2=null" for an output one without a value.
  std::string text;
  for (int32_t index = 0; index < params.Count(); ++index) {
    const TCVNParam& param = params[index];
    // Null is tested before the value is read, so "b:1=null" (no value) and "b:1=0" (an integer
    // zero) stay distinct. A Unicode string is printed as text; a value of another type goes
    // through AsInt64.
    text += (index == 0 ? "" : ",") + Text(param.Name()) + ":" +
            std::to_string(static_cast<int32_t>(param.ParamType())) + "=" +
            (param.IsNull()                         ? std::string("null")
             : param.Value().VarType() == vtUString ? Text(param.Value().AsString())
                                                    : std::to_string(param.Value().AsInt64()));
  }
  return text;
}

// The first field of every row, from the first row on.
std::string Column(TCVNDataSet& dataSet, std::u16string_view field = u"ID") {
  // Walks the data set itself and leaves it at the end, so a caller that needs a certain row must
  // position again. The default field requires the statement to select ID; other results name
  // their field.
  std::string text;
  for (dataSet.First(); !dataSet.EoF(); dataSet.Next())
    text += (text.empty() ? "" : ",") + Text(dataSet.FieldByName(field).AsString());
  return text;
}

// A local session "Desk" on the process's engine with the memory database
// Lodge: Stays (1, 101, 2), (2, 102, 3) and Guest empty.
class Query : public ::testing::Test {
 protected:
  // Components find this session by the name "Desk", so the name and the login are in place before
  // Handle() is asked for the manager on which Lodge is created.
  void SetUp() override {
    session.SetSessionName(u"Desk");
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(u"KTWStandby");
    CreateLodge(session.Handle());
  }
  // Binding is by name alone and takes no hold: the tests expect Database() to be null until a
  // prepare or an open.
  void Bind(TCVNDBDataSet& dataSet) {
    dataSet.SetSessionName(u"Desk");
    dataSet.SetDatabaseName(u"Lodge");
  }
  // Runs one statement on a query of its own and reads the count before that query goes, so no
  // component of the test is touched.
  int32_t Run(std::u16string_view sql) {
    TCVNQuery query;
    Bind(query);
    query.SetSQLText(sql);
    query.ExecSQL();
    return query.RowsAffected();
  }

  // Declared before the session so that it is constructed first and destroyed last: the session
  // closes while the engine still exists.
  TProcessEngine process;
  TCVNSession session;
};

TEST_F(Query, TheTextTakesQuestionMarksAndTheParametersKeepTheirValues) {
  TCVNQuery query;
  Bind(query);
  query.SQL().Add(u"SELECT * FROM Stays");
  // The quoted ':c' is a string literal and must survive as it stands; only the names outside
  // quotes become question marks.
  query.SQL().Add(u"WHERE Room = :a AND Nights > :b AND ':c' <> ''");
  EXPECT_EQ(query.Text(), u"SELECT * FROM Stays\nWHERE Room = ? AND Nights > ? AND ':c' <> ''");
  // The parameters come from the text as soon as it changes, already marked as input, without a
  // prepare.
  EXPECT_EQ(Params(query.Params()), "a:1=null,b:1=null");
  EXPECT_EQ(query.StatementType(), stSelect);
  EXPECT_FALSE(query.Sensitive());
  query.ParamByName(u"a").SetValue(TCVNVariant::FromInteger(102));
  query.ParamByName(u"b").SetValue(TCVNVariant::FromInteger(0));
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  // DatabaseFlags is a bit set with one bit for each reason to hold the database. Equality, not a
  // mask test, shows that the prepare is the sole holder here.
  EXPECT_EQ(query.DatabaseFlags(), TCVNDatabaseFlags(1) << dbfPrepared);
  // The same text with other blanks and line breaks: still prepared, the
  // values kept.
  query.SetSQLText(u"  SELECT * FROM Stays\r\nWHERE Room = :a AND Nights > :b AND ':c' <> ''\n\n");
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(Params(query.Params()), "a:1=102,b:1=0");
  // A new text unprepares; a parameter it keeps keeps its value.
  query.SetSQLText(u"SELECT * FROM Stays WHERE Room = :A");
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  EXPECT_EQ(Params(query.Params()), "A:1=102");
  // Open on an unprepared query prepares it implicitly. Room 102 belongs to the row with ID 2.
  query.Open();
  EXPECT_EQ(Column(query), "2");
  // The open cursor held the database; closing lets the implicit prepare go.
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  // Values travel by position: a name given twice is two parameters.
  query.SetSQLText(u"SELECT ID FROM Stays WHERE ID = :x OR ID = :x ORDER BY ID");
  // Set by index, because the name x fits both parameters. The values go in as 2 and 1, yet the
  // rows come out as "1,2" through the ORDER BY.
  query.Params()[0].SetValue(TCVNVariant::FromInteger(2));
  query.Params()[1].SetValue(TCVNVariant::FromInteger(1));
  query.Open();
  EXPECT_EQ(Column(query), "1,2");
}

TEST_F(Query, ExecSQLAndOpen) {
  TCVNQuery query;
  Bind(query);
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "No SQL statement specified");
  EXPECT_EQ(ErrorOf([&] { query.Prepare(); }), "No SQL statement specified");
  // The empty text is refused before a hold on the database is taken.
  EXPECT_EQ(query.Database(), nullptr);
  std::vector<std::string> events;
  // The four handlers write to one list, so the comparison below checks their order as well as
  // their number.
  query.BeforePrepare = [&](TCVNDataSet&) { events.push_back("before prepare"); };
  query.AfterPrepare = [&](TCVNDataSet&) { events.push_back("after prepare"); };
  query.BeforeUnPrepare = [&](TCVNDataSet&) { events.push_back("before unprepare"); };
  query.AfterUnPrepare = [&](TCVNDataSet&) { events.push_back("after unprepare"); };
  query.SetSQLText(u"INSERT INTO Guest VALUES (:ID, :Name)");
  EXPECT_EQ(query.StatementType(), stInsert);
  query.ParamByName(u"ID").SetValue(TCVNVariant::FromInteger(7));
  query.ParamByName(u"Name").SetValue(TCVNVariant::FromString(u"Ann"));
  // ExecSQL on an unprepared query prepares, runs and unprepares by itself, which gives the four
  // events in order and leaves no hold behind.
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_FALSE(query.ExecutionResult());
  EXPECT_GE(query.ExecutionTime(), 0.0);
  EXPECT_EQ(query.Database(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"before prepare", "after prepare", "before unprepare",
                                              "after unprepare"}));
  // Open of a statement without rows runs it, then finds no cursor.
  query.ParamByName(u"ID").SetValue(TCVNVariant::FromInteger(8));
  // The error comes after the INSERT has taken effect: row 8 is in the table from here on, and the
  // steps below depend on it.
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "Error creating table handle");
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.Database(), nullptr);
  // A duplicate key: the engine's error with its code, the query closed.
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), 1004);
  EXPECT_EQ(query.Database(), nullptr);
  // A SELECT through ExecSQL stays open on its rows.
  query.SetSQLText(u"SELECT * FROM Guest ORDER BY ID");
  query.ExecSQL();
  EXPECT_TRUE(query.Active());
  // Row 7 came from ExecSQL and row 8 from Open; the duplicate added nothing.
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(Column(query, u"Name"), "Ann,Ann");
  EXPECT_EQ(ErrorOf([&] { query.SetRequestSensitive(true); }),
            "Cannot perform this operation on an open dataset");
  // An open query must be closed before it can be executed again.
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  // A compile error carries its position.
  query.Close();
  query.SetSQLText(u"SELECT * FROM\nNowhere");
  try {
    query.Open();
    // Records a failure when nothing is thrown; otherwise a missing error would let the test pass
    // unnoticed.
    ADD_FAILURE() << "opened";
  } catch (const ECVNError& error) {
    EXPECT_NE(error.ErrorCode(), 0);
  }
  // The failed Open must give back the hold that its implicit prepare needed, so no flag is left.
  EXPECT_EQ(query.DatabaseFlags(), 0u);
  // The statement's result flag: set by a SELECT INTO, not by an INSERT.
  query.SetSQLText(u"SELECT Nights INTO :n FROM Stays WHERE ID = :id");
  query.ParamByName(u"id").SetValue(TCVNVariant::FromInteger(2));
  query.ExecSQL();
  EXPECT_TRUE(query.ExecutionResult());
  EXPECT_EQ(query.ParamByName(u"n").Value().AsInt64(), 3);
}

TEST_F(Query, LiveResultsAreAskedAndReported) {
  TCVNQuery query;
  Bind(query);
  query.SetSQLText(u"SELECT * FROM Stays");
  query.Open();
  EXPECT_FALSE(query.Sensitive());
  query.Close();
  // Asked for while the query is closed; on an open one the setter raises, as the ExecSQL test
  // shows.
  query.SetRequestSensitive(true);
  // An explicit prepare outlives Close, unlike the implicit one that Open makes, and Prepared() is
  // still true below.
  query.Prepare();
  query.Open();
  EXPECT_TRUE(query.Sensitive());
  // The insert goes through the live cursor into Stays itself. Room is given as the text "103" and
  // is read back further down as the integer 103.
  query.Insert();
  query.FieldByName(u"ID").SetAsInteger(3);
  query.FieldByName(u"Room").SetAsString(u"103");
  query.Post();
  EXPECT_EQ(query.RecordCount(), 3);
  query.Close();
  EXPECT_TRUE(query.Prepared());
  // A second query reads the table anew, which proves that the row reached Stays and not just the
  // first query's result.
  TCVNQuery check;
  Bind(check);
  check.SetSQLText(u"SELECT Room FROM Stays WHERE ID = 3");
  check.Open();
  EXPECT_EQ(check.FieldByName(u"Room").AsInteger(), 103);
}

TEST_F(Query, ADatabaseOrSessionThatClosesClosesAndUnpreparesItsQueries) {
  // A database component of its own, known as Front, that stands for Lodge. The query is pointed
  // at Front below so that closing this component affects it.
  TCVNDatabase database(&session);
  database.SetDatabaseName(u"Front");
  database.SetDatabase(u"Lodge");
  TCVNQuery query;
  Bind(query);
  query.SetDatabaseName(u"Front");
  query.SetSQLText(u"SELECT * FROM Stays");
  query.Prepare();
  query.Open();
  // Closing the database takes away the explicit prepare too, which closing only the query would
  // have kept.
  database.Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.DatabaseFlags(), 0u);
  // Prepare connects the closed database again without a call to database.Open().
  query.Prepare();
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  // Closing the session goes down through the database to the query: cursor, prepare and
  // connection all end.
  session.Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.DatabaseFlags(), 0u);
  EXPECT_FALSE(database.Connected());
}

TEST_F(Query, EventsReachTheQueryForOneExecution) {
  TCVNQuery query;
  Bind(query);
  std::vector<std::string> statuses;
  query.OnStatusMessage = [&](const std::u16string& message) { statuses.push_back(Text(message)); };
  int32_t progress = 0;
  query.OnProgress = [&](int32_t, bool&) { ++progress; };
  query.SetSQLText(u"CREATE TABLE Rooms (Number INTEGER)");
  query.ExecSQL();
  EXPECT_FALSE(statuses.empty());
  // The query's handlers reach the session manager only while a statement runs. If they stayed,
  // later work on this session would call into this query.
  TCVNSessionManager& manager = session.Handle();
  EXPECT_FALSE(manager.OnStatusMessage());
  EXPECT_FALSE(manager.OnProgress());
  // A failing execution lets the hooks go too.
  EXPECT_NE(CodeOf([&] { query.ExecSQL(); }), 0);
  EXPECT_FALSE(manager.OnStatusMessage());
  EXPECT_FALSE(manager.OnProgress());
  // The plan when asked.
  query.SetRequestPlan(true);
  query.SetSQLText(u"SELECT * FROM Stays WHERE ID = 1");
  query.Open();
  EXPECT_FALSE(query.Plan().empty());
  EXPECT_EQ(ErrorOf([&] { query.SetRequestPlan(false); }),
            "Cannot perform this operation on an open dataset");
}

TEST_F(Query, ADetailFollowsItsMaster) {
  // The guests get the IDs 1 and 2 of the two stays, so each master row has exactly one matching
  // detail row.
  Run(u"INSERT INTO Guest VALUES (1, 'Ann')");
  Run(u"INSERT INTO Guest VALUES (2, 'Bob')");
  TCVNQuery master;
  Bind(master);
  master.SetSQLText(u"SELECT * FROM Stays ORDER BY ID");
  TCVNDataSource source(&master);
  TCVNQuery detail;
  Bind(detail);
  // The parameter is given no value. Its name is looked up among the master's fields, which links
  // the two queries.
  detail.SetSQLText(u"SELECT Name FROM Guest WHERE ID = :ID");
  detail.SetDataSource(&source);
  // The master is still closed and has no fields to offer, so the detail cannot fill its
  // parameter.
  EXPECT_EQ(ErrorOf([&] { detail.Open(); }), "Field 'ID' not found");
  master.Open();
  detail.Open();
  EXPECT_EQ(Text(detail.FieldByName(u"Name").AsString()), "Ann");
  // Moving the master is enough: the detail runs again with ID 2 and shows Bob without a call on
  // the detail.
  master.Next();
  EXPECT_EQ(Text(detail.FieldByName(u"Name").AsString()), "Bob");
  // A value taken from the master does not count as bound; that is what lets the next master row
  // replace it.
  EXPECT_FALSE(detail.ParamByName(u"ID").Bound());
  std::vector<TCVNField*> masterFields;
  std::vector<TCVNField*> detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  // The link is reported from the master's side, as the field that feeds the parameter. The detail
  // has no field list of its own for it.
  EXPECT_EQ(masterFields, std::vector<TCVNField*>{&master.FieldByName(u"ID")});
  EXPECT_TRUE(detailFields.empty());
  // A value the application gives stays.
  detail.Close();
  // SetValue binds the parameter, so the master's moves below no longer change it and the detail
  // stays on Ann.
  detail.ParamByName(u"ID").SetValue(TCVNVariant::FromInteger(1));
  detail.Open();
  master.First();
  EXPECT_EQ(Text(detail.FieldByName(u"Name").AsString()), "Ann");
  master.Next();
  EXPECT_EQ(Text(detail.FieldByName(u"Name").AsString()), "Ann");
  // The master through the detail, or itself: refused.
  TCVNDataSource back(&detail);
  // The detail already follows the master, so this link would make each wait for the other.
  EXPECT_EQ(ErrorOf([&] { master.SetDataSource(&back); }), "Circular datalinks are not allowed");
  TCVNDataSource self(&detail);
  EXPECT_EQ(ErrorOf([&] { detail.SetDataSource(&self); }), "Circular datalinks are not allowed");
  // A refused data source leaves the former one in place.
  EXPECT_EQ(detail.DataSource(), &source);
  // A master that goes leaves its data source without a data set.
  auto other = std::make_unique<TCVNQuery>();
  TCVNDataSource orphan(other.get());
  other.reset();
  EXPECT_EQ(orphan.DataSet(), nullptr);
}

TEST_F(Query, AStoredProcedureTakesItsParametersFromTheEngine) {
  // The cursor declared WITH RETURN becomes the procedure's result set, and Total carries its row
  // count, so one call answers both rows and an output value.
  Run(u"CREATE PROCEDURE StaysFrom (IN FromID INTEGER, OUT Total INTEGER) BEGIN DECLARE s STATEMENT; "
      u"DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT ID FROM Stays WHERE ID >= ?'; "
      u"OPEN c USING FromID; SET Total = ROWCOUNT(c); END");
  TCVNStoredProc procedure;
  Bind(procedure);
  EXPECT_EQ(ErrorOf([&] { procedure.ExecProc(); }), "No procedure name specified");
  EXPECT_EQ(ErrorOf([&] { procedure.Prepare(); }), "No procedure name specified");
  procedure.SetStoredProcName(u"StaysFrom");
  TCVNParams copy;
  // Reads the parameters from the engine into the caller's list without leaving the procedure
  // prepared.
  procedure.CopyParams(copy);
  EXPECT_EQ(Params(copy), "FromID:1=null,Total:2=null");
  EXPECT_FALSE(procedure.Prepared());
  procedure.Prepare();
  // With FromID 2 only stay 2 qualifies, hence the column "2" and a Total of 1.
  procedure.ParamByName(u"FromID").SetValue(TCVNVariant::FromInteger(2));
  procedure.ExecProc();
  EXPECT_TRUE(procedure.Active());
  EXPECT_EQ(Column(procedure), "2");
  EXPECT_EQ(procedure.ParamByName(u"Total").Value().AsInt64(), 1);
  // The same name in any letter case keeps the parameters; it closes and
  // unprepares.
  procedure.SetStoredProcName(u"STAYSFROM");
  EXPECT_FALSE(procedure.Active());
  EXPECT_FALSE(procedure.Prepared());
  EXPECT_EQ(Text(procedure.StoredProcName()), "StaysFrom");
  EXPECT_EQ(procedure.ParamCount(), 2);
  procedure.ParamByName(u"FromID").SetValue(TCVNVariant::FromInteger(1));
  procedure.Open();
  EXPECT_EQ(Column(procedure), "1,2");
  // A different name drops the parameters at once. It is not looked up here, so a procedure that
  // does not exist raises nothing yet.
  procedure.SetStoredProcName(u"Other");
  EXPECT_EQ(procedure.ParamCount(), 0);
  EXPECT_EQ(procedure.Database(), nullptr);
}

TEST_F(Query, TheProviderRunsStatementsOnTheDataSetsDatabase) {
  TCVNQuery query;
  Bind(query);
  TCVNParams params;
  // The kind is left unknown on purpose: execution settles it, and the caller's own parameter
  // reads as input afterwards.
  params.CreateParam(ftInteger, u"Nights", TCVNParamKind::ptUnknown).SetValue(TCVNVariant::FromInteger(6));
  EXPECT_EQ(query.PSExecuteStatement(u"UPDATE Stays SET Nights = :Nights WHERE ID = 1", &params), 1);
  EXPECT_EQ(params[0].ParamType(), TCVNParamKind::ptInput);
  EXPECT_EQ(query.Database(), nullptr);
  // The rows come back in a query that the caller owns and that stays open on its own.
  std::unique_ptr<TCVNQuery> rows;
  query.PSExecuteStatement(u"SELECT Nights FROM Stays ORDER BY ID", nullptr, &rows);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(Column(*rows, u"Nights"), "6,3");
  // A provider transaction stays held through a statement.
  query.PSStartTransaction();
  query.PSExecuteStatement(u"DELETE FROM Stays", nullptr);
  // The DELETE took and released its own hold, so just the transaction's flag remains.
  EXPECT_EQ(query.DatabaseFlags(), TCVNDatabaseFlags(1) << dbfProvider);
  query.PSEndTransaction(false);
  EXPECT_EQ(query.Database(), nullptr);
  EXPECT_EQ(ErrorOf([&] { query.PSExecuteStatement(u"DELETE FROM Nowhere", nullptr); }).empty(), false);
  EXPECT_EQ(query.Database(), nullptr);
  // Closing and opening runs the SELECT again. The unchanged "6,3" shows that ending the
  // transaction with false undid the DELETE.
  rows->Close();
  rows->Open();
  EXPECT_EQ(Column(*rows, u"Nights"), "6,3");
}

TEST_F(Query, TheProviderReadsTheTableAndTheOrderAndRunsTheStatement) {
  TCVNQuery query;
  Bind(query);
  query.PSSetCommandText(u"SELECT ID, Nights FROM \"Stays\" WHERE ID >= :From ORDER BY 2 DESC, ID");
  // An empty command text is ignored, so the statement set before it stays.
  query.PSSetCommandText(u"");
  EXPECT_EQ(Text(query.SQL().Text()),
            "SELECT ID, Nights FROM \"Stays\" WHERE ID >= :From ORDER BY 2 DESC, ID");
  EXPECT_EQ(Text(query.PSGetTableName()), "Stays");
  // A column number names a field only once the query has its fields.
  EXPECT_FALSE(query.PSGetDefaultOrder().has_value());
  TCVNParams given;
  given.CreateParam(ftInteger, u"From", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(1));
  query.PSSetParams(given);
  EXPECT_EQ(&query.PSGetParams(), &query.Params());
  EXPECT_EQ(Params(query.PSGetParams()), "From:1=1");
  // PSExecute leaves a SELECT open on its rows; the UPDATE further down leaves the query closed
  // with a row count.
  query.PSExecute();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(Column(query), "2,1");
  // Column 2 is Nights, so the order is Nights then ID with Nights descending: stay 2 with 3
  // nights comes before stay 1 with 2.
  EXPECT_EQ(query.PSGetDefaultOrder(), (TCVNIndexDefinition{u"Nights;ID", u"Nights"}));
  // Setting parameters closes the query; an empty list leaves their values.
  query.PSSetParams(TCVNParams());
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(Params(query.Params()), "From:1=1");
  query.PSSetCommandText(u"UPDATE Stays SET Nights = 7 WHERE ID = 2");
  EXPECT_EQ(query.ParamCount(), 0);
  query.PSExecute();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 1);
}

TEST_F(Query, TheProviderCallsAStoredProcedureByName) {
  Run(u"CREATE PROCEDURE CountFrom (IN FromID INTEGER, OUT Total INTEGER) BEGIN DECLARE s STATEMENT; "
      u"DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT ID FROM Stays WHERE ID >= ?'; "
      u"OPEN c USING FromID; SET Total = ROWCOUNT(c); END");
  TCVNStoredProc procedure;
  Bind(procedure);
  // A procedure has no base table to name, so the answer is empty rather than an error.
  EXPECT_EQ(Text(procedure.PSGetTableName()), "");
  procedure.PSSetCommandText(u"CountFrom");
  procedure.PSSetCommandText(u"");
  EXPECT_EQ(Text(procedure.StoredProcName()), "CountFrom");
  // Preparing brings both parameters from the engine; the list given below holds just FromID, and
  // Total must still be there to take the output.
  procedure.Prepare();
  TCVNParams given;
  given.CreateParam(ftInteger, u"FromID", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(2));
  procedure.PSSetParams(given);
  EXPECT_EQ(&procedure.PSGetParams(), &procedure.Params());
  procedure.PSExecute();
  ASSERT_TRUE(procedure.Active());
  EXPECT_EQ(Column(procedure), "2");
  EXPECT_EQ(Params(procedure.PSGetParams()), "FromID:1=2,Total:2=1");
  // Setting parameters closes the call.
  procedure.PSSetParams(TCVNParams());
  EXPECT_FALSE(procedure.Active());
  // The empty list clears no value: the input and the output of the last call both remain
  // readable.
  EXPECT_EQ(Params(procedure.Params()), "FromID:1=2,Total:2=1");
}

TEST_F(Query, TheSessionAndTheDatabaseExecuteWithParameters) {
  TCVNDatabase database(&session);
  database.SetDatabaseName(u"Front");
  database.SetDatabase(u"Lodge");
  std::vector<std::string> statuses;
  database.SetOnStatusMessage([&](const std::u16string& message) { statuses.push_back(Text(message)); });
  TCVNParams params;
  params.CreateParam(ftInteger, u"Nights", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(4));
  // A parameter that the statement does not mention is passed over without an error.
  params.CreateParam(ftUnknown, u"Unused", TCVNParamKind::ptInput);
  EXPECT_EQ(database.Execute(u"UPDATE Stays SET Nights = :Nights", &params), 2);
  EXPECT_TRUE(database.Connected());
  // Output values come back into the caller's parameters.
  TCVNParams out;
  out.CreateParam(ftInteger, u"ID", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(2));
  // Left unknown, the parameter becomes an output one through INTO and takes the 4 nights set by
  // the UPDATE above.
  out.CreateParam(ftInteger, u"Total", TCVNParamKind::ptUnknown);
  database.Execute(u"SELECT Nights INTO :Total FROM Stays WHERE ID = :ID", &out);
  EXPECT_EQ(Params(out), "ID:1=2,Total:2=4");
  // A query given stays open on the rows.
  TCVNQuery query;
  // Name has no value, so no row matches and the count is 0, but the query still opens. The
  // session's statements run on Configuration, and the query is bound to it here without Bind.
  EXPECT_EQ(session.Execute(u"SELECT * FROM Databases WHERE Name = :Name", nullptr, &query), 0);
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.Sensitive());
  EXPECT_EQ(Text(query.DatabaseName()), "Configuration");
  query.Close();
  TCVNParams name;
  name.CreateParam(ftString, u"Name", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromString(u"Lodge"));
  session.Execute(u"SELECT * FROM Databases WHERE Name = :Name", &name, &query);
  EXPECT_EQ(query.RecordCount(), 1);
}

}  // namespace
}  // namespace cvn::test
