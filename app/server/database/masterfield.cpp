/*
 * Both readers share one helper, which selects a single column of master, looks at the first row
 * only and reports, besides the value, whether the column holds text. The thread-safe reader
 * ignores that flag and returns NULL as it is. The session reader puts the opening and closing of
 * the database around the helper and uses the flag to turn a NULL into an empty string.
 */
#include "app/server/database/masterfield.h"

#include <memory>
#include <string>

#include "app/server/database/scopedstatement.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// The column's name as an identifier in double quotes, inner quotes doubled.
std::u16string QuotedIdentifier(std::u16string_view name) {
  // The name a"b comes out as "a""b", so a quote inside the name does not end the identifier
  // early.
  std::u16string quoted = u"\"";
  for (char16_t c : name) {
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  return quoted + u"\"";
}

// The value of myData in the first row of the query (NULL without a row),
// and whether its column holds text.
TCVNVariant ReadMyData(TCVNDatabaseManager& database, std::u16string_view field, bool& text) {
  text = false;
  TScopedStatement statement(database, u"SELECT " + QuotedIdentifier(field) + u" AS myData FROM master");
  TCVNVariant value = TCVNVariant::Null();
  std::unique_ptr<TCVNCursor> cursor = statement.Execute();
  if (cursor == nullptr) return value;
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  const TCVNColumn* column = local.CursorColumns().GetCursorColumn(0).SourceColumn();
  // Settled before a row is fetched, so with an empty table GetFieldFromMaster still answers an
  // empty string for a text column.
  text = column->IsCharacterColumn() ||
         (column->DataType() == CVN_TYPE_BLOB && column->SubType() == CVN_SUBTYPE_CLOB);
  local.First();
  if (!local.IsEOF()) {
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
    local.GetCurrentRow(*row, false);
    const TCVNValue& found = row->Values().Value(column->Position());
    if (!found.Null()) value = found.AsVariant();
  }
  return value;
}

}  // namespace

TCVNVariant GetFieldFromMasterThreadSafe(TCVNDatabaseManager& database, std::u16string_view field) {
  bool text = false;
  return ReadMyData(database, field, text);
}

TCVNVariant GetFieldFromMaster(TCVNSessionManager& session, std::u16string_view databaseName,
                               std::u16string_view field) {
  TCVNDatabaseManager* database = session.OpenDatabase(databaseName, ltShared);
  TCVNVariant value;
  bool text = false;
  try {
    value = ReadMyData(*database, field, text);
  } catch (...) {
    try {
      session.CloseDatabase(database);
    } catch (...) {
      // The read's error is the one to report.
    }
    throw;
  }
  // Stands outside the try, so a close that fails after a good read raises its own error and is
  // not attempted twice.
  session.CloseDatabase(database);
  if (value.IsNull() && text) return TCVNVariant::FromString(std::u16string());
  return value;
}

}  // namespace cvn
