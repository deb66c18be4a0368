#include "tests/app/server/database/support_hoteldb.h"

#include "app/server/database/hoteldbscripts.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn::test {

THotelDatabase::THotelDatabase() {
  FEngine.Settings().SetConfigPath(FFolder.Path("engine/config"));
  FEngine.Settings().SetTempTablesPath(FFolder.Path());
  FEngine.Open();
  FSession = std::make_unique<TCVNLocalSessionManager>(FEngine, false, true, FDriver);
  FSession->Open(u"lodgewise", u"LWXSession", u"");
  FSession->Login(u"Administrator", u"KTWStandby");
  FSession->SetWantStatusMessages(true);
  FSession->SetOnStatusMessage(
      [this](const std::u16string& text) { FStatuses.push_back(Utf16ToUtf8(text)); });
  TCVNConfigManager& manager = FSession->Configuration().ConfigManager();
  manager.BeginUpdate();
  TCVNConfig& config = FSession->Config();
  std::unique_ptr<TCVNConfigObject> made = config.Databases().GetNewObject(nullptr);
  auto& database = static_cast<TCVNDatabaseContainer&>(*made);
  database.SetName(u"LodgewiseDB");
  database.SetPath(FFolder.Path("data"));
  static_cast<TCVNDatabaseContainer&>(config.Databases().Add(std::move(made))).GrantDefaultPrivileges();
  manager.EndUpdate();
  FDatabase = FSession->OpenDatabase(u"LodgewiseDB", ltShared);
}

THotelDatabase::~THotelDatabase() {
  if (FDatabase != nullptr) FSession->CloseDatabase(FDatabase);
  FSession.reset();
}

std::vector<std::string> THotelDatabase::RunScript(std::u16string_view text) {
  FStatuses.clear();
  TCVNScriptManager* script = FDatabase->PrepareScript(text);
  script->SetWantStatusMessages(true);
  try {
    TCVNCursor* cursor = script->Execute();
    Rows(cursor);
  } catch (...) {
    FDatabase->FreeScriptManager(script);
    throw;
  }
  FDatabase->FreeScriptManager(script);
  return FStatuses;
}

std::vector<std::string> THotelDatabase::RunResource(std::u16string_view name) {
  return RunScript(HotelDatabaseScript(name));
}

std::vector<std::string> THotelDatabase::Query(std::u16string_view sql) {
  TCVNStatementManager* statement = FDatabase->PrepareStatement(sql);
  std::vector<std::string> rows;
  try {
    rows = Rows(statement->Execute());
  } catch (...) {
    FDatabase->FreeStatementManager(statement);
    throw;
  }
  FDatabase->FreeStatementManager(statement);
  return rows;
}

std::string THotelDatabase::Value(std::u16string_view sql) {
  std::vector<std::string> rows = Query(sql);
  if (rows.empty()) return "<no row>";
  return rows[0].substr(0, rows[0].find('|'));
}

std::vector<std::string> THotelDatabase::Call(std::u16string_view procedure,
                                              const std::vector<std::u16string>& params,
                                              std::vector<std::string>* paramsAfter) {
  TCVNProcedureManager* call = FDatabase->PrepareProcedure(procedure);
  std::vector<std::string> rows;
  try {
    for (size_t i = 0; i < params.size(); ++i)
      call->ParamValues().Params(static_cast<int32_t>(i)).SetAsString(params[i]);
    rows = Rows(call->Execute());
    if (paramsAfter != nullptr) {
      paramsAfter->clear();
      for (int32_t i = 0; i < call->ParamValues().Count(); ++i)
        paramsAfter->push_back(Utf16ToUtf8(call->ParamValues().Params(i).AsString()));
    }
  } catch (...) {
    FDatabase->FreeProcedureManager(call);
    throw;
  }
  FDatabase->FreeProcedureManager(call);
  return rows;
}

std::vector<std::string> THotelDatabase::TableCounts() {
  std::vector<std::string> counts;
  for (const std::string& name : Query(u"SELECT Name FROM INFORMATION.Tables ORDER BY Name"))
    counts.push_back(name + "=" + Value(u"SELECT COUNT(*) FROM \"" + Utf8ToUtf16(name) + u"\""));
  return counts;
}

std::vector<std::string> THotelDatabase::Rows(TCVNCursor* cursor) {
  std::vector<std::string> rows;
  if (cursor == nullptr) return rows;
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
    const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (!source->Hidden()) visible.push_back(source->Position());
  }
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  for (local.First(); !local.IsEOF(); local.Next()) {
    local.GetCurrentRow(*row, false);
    std::u16string text;
    for (size_t i = 0; i < visible.size(); ++i) {
      if (i > 0) text += u"|";
      text += row->Values().Value(visible[i]).AsString();
    }
    rows.push_back(Utf16ToUtf8(text));
  }
  FDatabase->Cursors().RemoveObject(cursor, false);
  delete cursor;
  return rows;
}

std::vector<std::string> FailedSteps(const std::vector<std::string>& statuses) {
  std::vector<std::string> failed;
  for (const std::string& status : statuses) {
    if (status.rfind("Failed to ", 0) == 0 || status.rfind("failed to ", 0) == 0) failed.push_back(status);
  }
  return failed;
}

}  // namespace cvn::test
