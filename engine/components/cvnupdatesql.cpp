/*
 * Applies a record change by running one of three statements, each kept as lines with a query in
 * the slot of the same update kind. Apply fills the parameters from the data set and then
 * executes; both steps reach the query through Query, which builds it on first use. Editing the
 * lines calls SQLChanged, which passes the new text to a query that already exists, while a query
 * made later reads the lines itself.
 */
#include "engine/components/cvnupdatesql.h"

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndbdataset.h"

namespace cvn {

namespace {

// Must stay in upper case, since HasOldPrefix raises only the letters of the name before
// comparing.
constexpr std::u16string_view kOldPrefix = u"OLD_";

// "old_City" matches, as its first four units become "OLD_"; "OLD" is too short and does not.
bool HasOldPrefix(std::u16string_view name) {
  if (name.size() < kOldPrefix.size()) return false;
  for (size_t index = 0; index < kOldPrefix.size(); ++index) {
    char16_t unit = name[index];
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    if (unit != kOldPrefix[index]) return false;
  }
  return true;
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

TCVNUpdateSQL::TCVNUpdateSQL() {
  for (size_t index = 0; index < FSQLText.size(); ++index) {
    // The array index is the update kind, so the order of the enumeration's values decides which
    // slot a statement uses.
    const auto updateKind = static_cast<TCVNUpdateKind>(index);
    FSQLText[index] = std::make_unique<TCVNSQLLines>([this, updateKind] { SQLChanged(updateKind); });
  }
}

TCVNUpdateSQL::~TCVNUpdateSQL() {
  // A data set that has meanwhile been given another update object keeps that one.
  if (FDataSet != nullptr && FDataSet->UpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
  // The queries were given this object as owner, so they go while its members still exist.
  for (std::unique_ptr<TCVNQuery>& query : FQueries) query.reset();
}

std::u16string TCVNUpdateSQL::SQL(TCVNUpdateKind updateKind) const {
  return FSQLText.at(static_cast<size_t>(updateKind))->Text();
}

void TCVNUpdateSQL::SetSQL(TCVNUpdateKind updateKind, std::u16string_view value) {
  SQLLines(updateKind).SetText(value);
}

void TCVNUpdateSQL::SQLChanged(TCVNUpdateKind updateKind) {
  TCVNQuery* query = FQueries.at(static_cast<size_t>(updateKind)).get();
  if (query == nullptr) return;
  const TCVNSQLLines& lines = SQLLines(updateKind);
  // A text the query already has keeps its parameters: clearing them
  // without a new parse would leave the statement without any.
  if (Trimmed(lines.Text()) == Trimmed(query->SQL().Text())) return;
  // ParseSQLParams carries values over to parameters of the same name, so the old list is emptied
  // before the new text is set.
  query->Params().Clear();
  query->SetSQL(lines.Lines());
}

TCVNQuery& TCVNUpdateSQL::Query(TCVNUpdateKind updateKind) {
  std::unique_ptr<TCVNQuery>& query = FQueries.at(static_cast<size_t>(updateKind));
  if (query) return *query;
  // The query enters its slot only once fully set up; if a setter throws, the slot stays empty and
  // the next call starts again.
  auto made = std::make_unique<TCVNQuery>(this);
  made->SetSQL(SQLLines(updateKind).Lines());
  // Without a data set the cast gives null and the object's own names are used. The names are read
  // only here, so later changes do not reach a query already made.
  if (auto* dataSet = dynamic_cast<TCVNDBDataSet*>(FDataSet)) {
    made->SetSessionName(dataSet->SessionName());
    made->SetDatabaseName(dataSet->DatabaseName());
  } else {
    made->SetSessionName(FSessionName);
    made->SetDatabaseName(FDatabaseName);
  }
  query = std::move(made);
  return *query;
}

TCVNParams& TCVNUpdateSQL::Params(TCVNUpdateKind updateKind) { return Query(updateKind).Params(); }

int32_t TCVNUpdateSQL::RowsAffected(TCVNUpdateKind updateKind) const {
  const TCVNQuery* query = FQueries.at(static_cast<size_t>(updateKind)).get();
  // Asking for the count does not create a query.
  return query != nullptr ? query->RowsAffected() : 0;
}

bool TCVNUpdateSQL::Prepared(TCVNUpdateKind updateKind) const {
  const TCVNQuery* query = FQueries.at(static_cast<size_t>(updateKind)).get();
  return query != nullptr && query->Prepared();
}

void TCVNUpdateSQL::Apply(TCVNUpdateKind updateKind) {
  SetParams(updateKind);
  ExecSQL(updateKind);
}

void TCVNUpdateSQL::SetParams(TCVNUpdateKind updateKind) {
  if (FDataSet == nullptr) return;
  TCVNParams& params = Params(updateKind);
  for (int32_t index = 0; index < params.Count(); ++index) {
    TCVNParam& param = params[index];
    // For "OLD_Name" the field looked up is "Name" and its old value is taken; for "Name" it is
    // the same field's current value.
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
  TCVNQuery& query = Query(updateKind);
  query.Prepare();
  query.ExecSQL();
  // The count is known only after the statement has run, so 0 and 2 rows both raise the error
  // after execution.
  if (query.RowsAffected() != 1) RaiseDatabaseError(u"Update failed");
}

}  // namespace cvn
