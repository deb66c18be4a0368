#pragma once
// System information tables: every collection class describes, at class level,
// one read-only table that shows its members (GetTableName and the table's
// definition). A definition is plain data: the columns after the hidden row-ID
// column every table has, and the columns that get a single-column index of
// their own. BuildInfoTable hands a definition to the table object that will
// hold it, through the small interface below that the catalog's table class
// implements; the engine fills the rows when the table is read.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/foundation/base/cvntype.h"

namespace cvn {

struct TCVNInfoColumn {
  std::u16string_view Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool IgnoreCase = false;  // compares text without regard to case
};

struct TCVNInfoTable {
  std::u16string_view Name;
  std::span<const TCVNInfoColumn> Columns;
  // Each listed column gets an ordinary index (type 0) of the same name on it alone.
  std::span<const std::u16string_view> IndexedColumns;
};

// Column shapes of the information tables.
constexpr TCVNInfoColumn InfoVarChar(std::u16string_view name, int32_t length, bool ignoreCase) noexcept {
  return {name, CVN_TYPE_CHAR, CVN_SUBTYPE_NONE, length, 0, ignoreCase};
}
constexpr TCVNInfoColumn InfoClob(std::u16string_view name, bool ignoreCase) noexcept {
  return {name, CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 0, 0, ignoreCase};
}
constexpr TCVNInfoColumn InfoColumn(std::u16string_view name, int32_t dataType, int32_t length = 0,
                                    int32_t scale = 0) noexcept {
  return {name, dataType, CVN_SUBTYPE_NONE, length, scale, false};
}

// The table object an information table is built into. Used by one thread at a
// time, like the table it stands for.
class TCVNInfoTableTarget {
 public:
  virtual ~TCVNInfoTableTarget() = default;
  virtual void SetBlobBlockSize(int32_t value) = 0;
  virtual void SetMaxRowBufferSize(int32_t value) = 0;
  virtual void SetMaxIndexBufferSize(int32_t value) = 0;
  virtual void SetMaxBlobBufferSize(int32_t value) = 0;
  // Appends a column after those already there.
  virtual void AddColumn(const TCVNInfoColumn& column) = 0;
  // Adds an ordinary index (type 0) named indexName on the one column.
  virtual void AddIndex(std::u16string_view indexName, std::u16string_view columnName) = 0;
};

// Sets the buffer sizes every information table has (BLOB blocks of the
// smallest size for the character set, rows 4096, index 8192, BLOBs 4096),
// then appends the columns and the indexes of the definition in order.
void BuildInfoTable(const TCVNInfoTable& table, int32_t characterSet, TCVNInfoTableTarget& target);

}  // namespace cvn
