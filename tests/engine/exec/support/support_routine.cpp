/*
 * Compiles routine texts and runs them against a fake database that does no real work but writes
 * each prepared statement's end, execution and transaction step to a log. TCVNRoutineSession::Run
 * ties it together: it compiles the text, executes the body through the evaluator and answers the
 * log as one string. The services, their databases and the statements share that one log, so its
 * order is the order in which the routine caused the calls. The text of a statement decides how
 * the fake behaves.
 */
#include "tests/engine/exec/support/support_routine.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "tests/engine/storage/support_cursor.h"

namespace cvn::test {

// Clears while this class's members and overrides still exist; in the base destructor they would
// be gone.
TCVNRoutineTestExpr::~TCVNRoutineTestExpr() { Clear(); }

TCVNExprTokenPtr TCVNRoutineTestExpr::ParseTokens() {
  FParser.Initialize(*this);
  const TCVNParseOptions options{poAllowExceptionHandling, poAllowRetry,       poAllowDatabaseUse,
                                 poAllowDeclarations,      poAllowParameters,  poConvertDynamic,
                                 poAllowTableQualifier,    poAllowCursorReturn};
  // The test is exact: a text with a leading blank or in lower case is parsed as a script.
  if (Expression().starts_with(u"FUNCTION")) return FParser.ParseFunctionRoutine(options);
  return FParser.ParseScriptRoutine(options);
}

void TCVNRoutineTestExpr::ValidateTokens() {
  FValidater.Initialize(*this);
  FValidater.SetRequiredDataType(0);
  FValidater.SetRequiredSubType(0);
  try {
    FValidater.Validate();
  } catch (...) {
    // A failed validation is undone before the original error goes on to the caller.
    FValidater.Initialize(*this);
    FValidater.Unlock();
    throw;
  }
}

void TCVNRoutineTestExpr::Unlock() {
  FValidater.Initialize(*this);
  FValidater.Unlock();
}

TCVNString TCVNRoutineTestExpr::Build(TCVNExprToken* token, bool plan, bool planCosts,
                                      bool showParameterValues) {
  // A null token stands for the whole tree. The builder is kept between calls, so its text and
  // each setting are set anew here.
  const TCVNExprToken* tree = token != nullptr ? token : Tokens();
  FBuilder.ClearExpr();
  FBuilder.SetIndentationLevel(0);
  FBuilder.SetIncludeLineBreaks(false);
  FBuilder.SetIncludePlan(plan);
  FBuilder.SetIncludePlanCosts(planCosts);
  FBuilder.SetIncludeParameterValues(showParameterValues);
  if (tree != nullptr) FBuilder.BuildExpr(tree);
  return FBuilder.ExpressionLiteral();
}

// No name can be bound in these tests, so each reference that reaches this point becomes a compile
// error at its own line and column.
void TCVNRoutineTestExpr::BindReference(TCVNExprToken* token, TCVNTokenType) {
  if (token == nullptr) return;
  ExprError(u"Nothing named " + token->Name() + u" exists here", token->Line(), token->Col());
}

// ---- Fake database -----------------------------------------------------------------------------------

namespace {

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

// The test cursor with ABSOLUTE positioning: rows 1..n, then past the end.
class TCVNFakeCursor : public TTestCursor {
 public:
  // For value 3 this is First and two Next calls. A value past the last row stops at the end, and
  // 1 or less stays on the first row.
  void SetToSequenceNumber(int32_t value) override {
    First();
    for (int32_t i = 1; i < value && !EoF(); ++i) Next();
  }
};

// The text selects the outcome: "FAIL 1234" raises error 1234, "ROWS 3" opens a cursor of three
// rows, and other texts are logged with their parameters and give no cursor.
class TCVNFakeStatement : public TCVNStatementManager {
 public:
  TCVNFakeStatement(std::u16string text, std::vector<std::string>& log, TCVNDatabaseManager& database)
      : FText(std::move(text)), FLog(log), FDatabase(database) {}
  std::unique_ptr<TCVNParamValues> CreateParamValues() override {
    auto params = std::make_unique<TCVNParamValues>(csUnicode);
    // "?" parameters: one INOUT parameter per "?" of the text.
    for (char16_t c : FText) {
      // Counts each "?" character, even one inside a quoted literal.
      if (c != u'?') continue;
      TCVNParamValue& param = params->CreateNew();
      param.SetParamType(ptInputOutput);
    }
    return params;
  }
  uint32_t GetElapsedTime() const override { return 0; }
  TCVNCursor* Execute() override {
    // A number must follow the five-character prefix, or std::stoi throws.
    if (FText.starts_with(u"FAIL ")) throw ECVNException(std::stoi(Narrow(FText.substr(5))), u"It failed");
    if (FText.starts_with(u"ROWS ")) {
      // A result of n rows: a = the row's number, b = its text "r<n>".
      auto cursor = std::make_unique<TCVNFakeCursor>();
      cursor->AddColumn(u"a", CVN_TYPE_INTEGER);
      cursor->AddColumn(u"b", CVN_TYPE_CHAR, 10);
      cursor->MapDefaultTableColumns();
      const int32_t rows = std::stoi(Narrow(FText.substr(5)));
      for (int32_t i = 1; i <= rows; ++i)
        cursor->AddRow([i](TCVNCursorRow& row) {
          row.Values().Value(1).SetAsInteger(i);
          row.Values().Value(2).SetAsString(u"r" + Utf8ToUtf16(std::to_string(i)));
        });
      // Logs the kind of result the caller asked for, which GetLiveResult does not reflect, as it
      // answers false either way.
      FLog.push_back(std::string("open ") + (WantLiveResult() ? "live" : "copy"));
      // Taken before release(), after which the unique_ptr holds nothing.
      TCVNCursor* result = cursor.get();
      FDatabase.Cursors().AddObject(cursor.release(), false);
      return result;
    }
    std::string line = "exec " + Narrow(FText);
    for (int32_t i = 0; i < ParamValues().Count(); ++i) {
      TCVNParamValue& param = ParamValues().Params(i);
      line += " [" + (param.Null() ? std::string("NULL") : Narrow(param.AsString())) + "]";
      // Changes the parameter after its input was logged, so a test can see the output value come
      // back: 4 is logged as [4] and returns as 40.
      if (param.DataType() == CVN_TYPE_INTEGER && !param.Null()) param.SetAsInteger(param.AsInteger() * 10);
    }
    FLog.push_back(line);
    return nullptr;
  }
  bool GetLiveResult() const override { return false; }
  std::u16string GetExecutionPlan() const override { return u""; }
  // Every executed statement "affects" three rows.
  int32_t GetAffectedRowCount() const override { return 3; }
  bool GetStmtResult() const override { return true; }

 private:
  std::u16string FText;
  std::vector<std::string>& FLog;
  TCVNDatabaseManager& FDatabase;
};

}  // namespace

void TCVNFakeDatabase::Close(bool forceClose) {
  FLog.push_back("close " + Narrow(FName));
  TCVNDatabaseManager::Close(forceClose);
}

TCVNStatementManager* TCVNFakeDatabase::PrepareStatement(std::u16string_view statementToPrepare,
                                                         int32_t startLine, int32_t startColumn) {
  // The error keeps the start line and moves one column on, so a statement at column 5 reports
  // column 6.
  if (statementToPrepare == u"BAD")
    throw ECVNException(700, u"An error was found in the statement", startLine, startColumn + 1);
  auto manager = std::make_unique<TCVNFakeStatement>(std::u16string(statementToPrepare), FLog, *this);
  TCVNStatementManager* result = manager.get();
  StatementManagers().AddObject(manager.release(), false);
  return result;
}

void TCVNFakeDatabase::FreeStatementManager(TCVNStatementManager*& statementManager) {
  FLog.push_back("free");
  // Taken off the list before the delete, so the list does not keep a pointer to a freed
  // statement; the caller's pointer is cleared too.
  StatementManagers().RemoveObject(statementManager, false);
  delete statementManager;
  statementManager = nullptr;
}

void TCVNFakeDatabase::StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) {
  // Tables A and B with a timeout of 15 give "start A B timeout 15".
  std::string line = "start";
  for (const auto& table : tableNames) line += " " + Narrow(table);
  FLog.push_back(line + " timeout " + std::to_string(lockTimeout));
}

void TCVNFakeDatabase::Commit(bool flush, bool) { FLog.push_back(flush ? "commit" : "commit noflush"); }

void TCVNFakeDatabase::Rollback() { FLog.push_back("rollback"); }

// ---- Fake services -------------------------------------------------------------------------------------

TCVNFakeDatabase& TCVNFakeServices::Database(const std::u16string& name) {
  // Made on first use and then kept, so the same name gives the same object on later calls.
  auto& slot = Databases[name];
  if (!slot) slot = std::make_unique<TCVNFakeDatabase>(name, Log);
  return *slot;
}

TCVNDatabaseManager* TCVNFakeServices::OpenDatabase(std::u16string_view databaseName) {
  if (databaseName == u"Missing") throw ECVNException(401, u"The database Missing does not exist");
  // Logged on each call, even when the database object already exists.
  Log.push_back("open " + Narrow(databaseName));
  return &Database(std::u16string(databaseName));
}

std::u16string TCVNFakeServices::DatabaseName(const TCVNDatabaseManager& databaseManager) const {
  return static_cast<const TCVNFakeDatabase&>(databaseManager).Name();
}

void TCVNFakeServices::LogEvent(int32_t eventCategory, int32_t, int32_t,
                                const std::u16string& eventDescription) {
  // Category 0 is logged as the bare text; category 2 with the text "x" becomes "2:x".
  Log.push_back((eventCategory == 0 ? "" : std::to_string(eventCategory) + ":") + Narrow(eventDescription));
}

void TCVNFakeServices::LogException(const std::exception& error, int32_t functionCode) {
  Log.push_back("exception " + std::to_string(functionCode) + " " + error.what());
}

// ---- Session ---------------------------------------------------------------------------------------------

TCVNRoutineSession::TCVNRoutineSession() : Evaluator(csUnicode, Services, BaseContext) {
  // Fetched with Database and not OpenDatabase, so no "open Hotel" line is logged.
  BaseContext.SetDatabaseManagers(&Services.Database(u"Hotel"));
}

std::string TCVNRoutineSession::Run(
    std::u16string_view text, const std::function<void(TCVNEvaluatorContext&, TCVNExprToken&)>& inspect) {
  TCVNRoutineTestExpr expr;
  expr.SetExpression(std::u16string(text));
  try {
    expr.Compile();
  } catch (const ECVNException& error) {
    // Returns before the log is cleared or a context pushed, so a compile error leaves the session
    // as it was.
    return "!COMPILE " + Narrow(error.ErrorMsg());
  }
  // Drops the lines of earlier runs, so the result shows this one alone.
  Services.Log.clear();
  std::string outcome;
  TCVNEvaluatorContext* previous = Evaluator.PushContext(BaseContext);
  try {
    Evaluator.Initialize(expr.Tokens());
    Evaluator.ExecuteRoutineBody(*expr.Tokens());
  } catch (const ECVNException& error) {
    outcome = "!ERROR " + std::to_string(error.ErrorCode()) + " " + Narrow(error.ErrorMsg()) + " @" +
              std::to_string(error.ErrorLine()) + ":" + std::to_string(error.ErrorColumn());
  }
  // Called after a failed run as well, and before the context is popped and the tree reset, so
  // that it can still look at what the body left there.
  if (inspect) inspect(Evaluator.CurrentContext(), *expr.Tokens());
  Evaluator.PopContext(previous);
  Evaluator.Reset(expr.Tokens());
  std::string result;
  // Joined only after the pop and the reset, so lines logged by them or by inspect are included.
  // An error comes last, as in "start A timeout 15|rollback|!ERROR 1234 It failed @1:5".
  for (const std::string& line : Services.Log) result += (result.empty() ? "" : "|") + line;
  if (!outcome.empty()) result += (result.empty() ? "" : "|") + outcome;
  return result;
}

}  // namespace cvn::test
