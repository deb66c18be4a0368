#include "app/server/database/scopedstatement.h"

namespace cvn {

TScopedStatement::TScopedStatement(TCVNDatabaseManager& database, std::u16string_view sql)
    : FDatabase(database), FStatement(database.PrepareStatement(sql)) {}

std::unique_ptr<TCVNCursor> TScopedStatement::Execute() {
  TCVNCursor* cursor = FStatement->Execute();
  if (cursor == nullptr) return nullptr;
  // The caller owns a result cursor; it leaves the database's table first.
  FDatabase.Cursors().RemoveObject(cursor, false);
  return std::unique_ptr<TCVNCursor>(cursor);
}

}  // namespace cvn
