#include "tests/engine/local/schema/support_triggers.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

namespace {

class TTriggerStatement : public TCVNStatementManager {
 public:
  explicit TTriggerStatement(std::function<void()> run) : FRun(std::move(run)) {}
  std::unique_ptr<TCVNParamValues> CreateParamValues() override {
    return std::make_unique<TCVNParamValues>(csUnicode);
  }
  uint32_t GetElapsedTime() const override { return 0; }
  TCVNCursor* Execute() override {
    // Runs the registered function in place of SQL. There is no result set, hence the null cursor.
    FRun();
    return nullptr;
  }
  bool GetLiveResult() const override { return false; }
  std::u16string GetExecutionPlan() const override { return u""; }
  int32_t GetAffectedRowCount() const override { return 1; }
  bool GetStmtResult() const override { return true; }

 private:
  std::function<void()> FRun;
};

}  // namespace

TCVNDatabaseManager* TTriggerServices::OpenDatabase(std::u16string_view databaseName) {
  throw ECVNException(401, u"The database " + std::u16string(databaseName) + u" does not exist");
}

void TTriggerServices::LogEvent(int32_t /*eventCategory*/, int32_t /*eventFunctionCode*/,
                                int32_t /*eventErrorCode*/, const std::u16string& eventDescription) {
  Log.push_back(Utf16ToUtf8(eventDescription));
}

void TTriggerServices::LogException(const std::exception& error, int32_t functionCode) {
  // Errors that are not ECVNException have no engine code and are recorded as 9999, so function
  // code 5 would give "exception 5 9999".
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  Log.push_back("exception " + std::to_string(functionCode) + " " +
                std::to_string(engineError != nullptr ? engineError->ErrorCode() : 9999));
}

TCVNStatementManager* TTriggerDatabase::PrepareStatement(std::u16string_view statementToPrepare,
                                                         int32_t /*startLine*/, int32_t /*startColumn*/) {
  // The text must match a registered one exactly; anything else raises error 700.
  auto found = Statements.find(std::u16string(statementToPrepare));
  if (found == Statements.end()) throw ECVNException(700, u"No such test statement");
  auto manager = std::make_unique<TTriggerStatement>(found->second);
  TCVNStatementManager* result = manager.get();
  // The list takes over the pointer here, so the raw result stays valid until
  // FreeStatementManager.
  StatementManagers().AddObject(manager.release(), false);
  return result;
}

void TTriggerDatabase::FreeStatementManager(TCVNStatementManager*& statementManager) {
  // Taken off the list before it is deleted, so the list never holds a dead pointer. The caller's
  // pointer is cleared as well, because it is passed by reference.
  StatementManagers().RemoveObject(statementManager, false);
  std::unique_ptr<TCVNStatementManager> owned(statementManager);
  statementManager = nullptr;
}

TTriggerSession::TTriggerSession() {
  Config.RealValidation = true;
  // Session and BaseContext are given plain pointers to the evaluator and the database, which this
  // object must keep alive.
  Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, Services, BaseContext);
  BaseContext.SetDatabaseManagers(&Database);
  Session.Evaluator = Evaluator.get();
  Session.Database = &Database;
}

TTriggerSession::~TTriggerSession() {
  // The managers go first: closing them resets their triggers on the evaluator.
  FManagers.clear();
}

TCatalogTable& TTriggerSession::AddTable(std::u16string_view name,
                                         std::initializer_list<TColumnSpec> columns) {
  auto table = std::make_unique<TCatalogTable>();
  table->Table = &Catalog.AddTable(name, columns, false);
  table->Definition.Name = std::u16string(name);
  table->Definition.Columns = table->Table->TableColumns();
  table->Definition.Indexes = table->Table->TableIndexes();
  table->Definition.SchemaObject = table->Table;
  // Points at the catalog table's own triggers, unlike the name, so triggers added there later are
  // seen through the definition.
  table->Definition.Triggers = &table->Table->Triggers();
  FTables.push_back(std::move(table));
  // The vector holds pointers, so this reference stays valid when more tables are added.
  return *FTables.back();
}

TCVNTableManager& TTriggerSession::OpenManager(TCatalogTable& table) {
  FManagers.push_back(std::make_unique<TCVNTableManager>(Session, Checks, table.Definition));
  FManagers.back()->Open();
  return *FManagers.back();
}

std::string TTriggerSession::TakeLog() {
  std::string joined;
  for (const std::string& line : Services.Log) joined += (joined.empty() ? "" : "|") + line;
  // Clearing makes the next call return just what was logged since this one.
  Services.Log.clear();
  return joined;
}

}  // namespace cvn::test
