/*
 * Turns a plain-data table definition into calls on an abstract target, keeping no state between
 * calls.
 */
#include "engine/catalog/objects/cvninfotable.h"

#include "engine/catalog/objects/cvnconfigobject.h"

namespace cvn {

void BuildInfoTable(const TCVNInfoTable& table, int32_t characterSet, TCVNInfoTableTarget& target) {
  target.SetBlobBlockSize(GetMinBlobBlockSize(characterSet));
  target.SetMaxRowBufferSize(4096);
  target.SetMaxIndexBufferSize(8192);
  target.SetMaxBlobBufferSize(4096);
  for (const TCVNInfoColumn& column : table.Columns) target.AddColumn(column);
  // Follows the column loop because each index refers to its column by name.
  for (std::u16string_view column : table.IndexedColumns) target.AddIndex(column, column);
}

}  // namespace cvn
