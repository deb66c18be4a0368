#include "engine/components/cvnupdatesql.h"

#include <stdexcept>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnsqlparams.h"
#include "engine/exec/managers/cvnmanagers.h"

namespace cvn {

namespace {

constexpr std::u16string_view kOldPrefix = u"OLD_";

bool HasOldPrefix(std::u16string_view name) {
  if (name.size() < kOldPrefix.size()) return false;
  for (size_t index = 0; index < kOldPrefix.size(); ++index) {
    char16_t unit = name[index];
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    if (unit != kOldPrefix[index]) return false;
  }
  return true;
}

}  // namespace

TCVNUpdateSQL::~TCVNUpdateSQL() {
  if (FDataSet != nullptr && FDataSet->UpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
  for (TStatement& statement : FStatements) UnPrepare(statement);
}

TCVNUpdateSQL::TStatement& TCVNUpdateSQL::Statement(TCVNUpdateKind updateKind) {
  return FStatements.at(static_cast<size_t>(updateKind));
}

const TCVNUpdateSQL::TStatement& TCVNUpdateSQL::Statement(TCVNUpdateKind updateKind) const {
  return FStatements.at(static_cast<size_t>(updateKind));
}

void TCVNUpdateSQL::SetDatabase(TCVNDatabaseManager* value) {
  if (value == FDatabase) return;
  for (TStatement& statement : FStatements) UnPrepare(statement);
  FDatabase = value;
}

void TCVNUpdateSQL::SetSQL(TCVNUpdateKind updateKind, std::u16string_view value) {
  TStatement& statement = Statement(updateKind);
  UnPrepare(statement);
  statement.SQL = std::u16string(value);
  statement.Params->Clear();
  statement.Text = ParseSQLParams(statement.SQL, statement.Params.get());
}

void TCVNUpdateSQL::Prepare(TStatement& statement) {
  if (statement.Handle != nullptr) return;
  if (statement.Text.empty()) RaiseDatabaseError(u"No SQL statement specified");
  if (FDatabase == nullptr) throw std::logic_error("TCVNUpdateSQL: no database to run the statement on");
  statement.Handle = CallEngine([&] { return FDatabase->PrepareStatement(statement.Text); });
  try {
    // The engine's parameters type ours by position; names are not compared.
    TCVNParamValues& values = statement.Handle->ParamValues();
    TCVNParams& params = *statement.Params;
    for (int32_t index = 0; index < values.Count() && index < params.Count(); ++index) {
      params[index].SetParamType(ParamTypeFromEngine(values.Params(index).ParamType()));
      if (params[index].DataType() == ftUnknown) SetParamDataType(params[index], values.Params(index));
    }
  } catch (...) {
    UnPrepare(statement);
    RaiseEngineError();
  }
}

void TCVNUpdateSQL::UnPrepare(TStatement& statement) noexcept {
  if (statement.Handle == nullptr || FDatabase == nullptr) return;
  try {
    FDatabase->FreeStatementManager(statement.Handle);
  } catch (...) {
    // The database frees what is left of it when it closes.
  }
  statement.Handle = nullptr;
}

void TCVNUpdateSQL::Apply(TCVNUpdateKind updateKind) {
  SetParams(updateKind);
  ExecSQL(updateKind);
}

void TCVNUpdateSQL::SetParams(TCVNUpdateKind updateKind) {
  if (FDataSet == nullptr) return;
  TCVNParams& params = *Statement(updateKind).Params;
  for (int32_t index = 0; index < params.Count(); ++index) {
    TCVNParam& param = params[index];
    const bool old = HasOldPrefix(param.Name());
    const std::u16string_view fieldName =
        old ? std::u16string_view(param.Name()).substr(kOldPrefix.size()) : std::u16string_view(param.Name());
    TCVNField* field = FDataSet->FindField(fieldName);
    if (field == nullptr) continue;
    // The edited record holds every field's value: one nobody changed gives
    // the value it had, as the old value would.
    TCVNVariant value =
        old ? FDataSet->GetStateFieldValue(TCVNDataSetState::dsOldValue, *field) : field->AsVariant();
    param.SetDataType(field->DataType());
    param.SetSize(field->Size());
    param.SetValue(std::move(value));
  }
}

void TCVNUpdateSQL::ExecSQL(TCVNUpdateKind updateKind) {
  TStatement& statement = Statement(updateKind);
  Prepare(statement);
  statement.RowsAffected = 0;
  CallEngine([&] {
    TCVNParamValues& values = statement.Handle->ParamValues();
    AssignParamsToValues(*statement.Params, values);
    statement.Handle->Execute();
    AssignValuesToParams(*statement.Params, values);
    statement.RowsAffected = statement.Handle->AffectedRowCount();
  });
  if (statement.RowsAffected != 1) RaiseDatabaseError(u"Update failed");
}

}  // namespace cvn
