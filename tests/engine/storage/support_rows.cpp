/*
 * Builds tables and rows for tests by hand, with no catalog behind them. AddTestColumn and
 * AddTestIndex work on bare lists, so TTestTable and other owners of such lists can share them. A
 * TTestRow takes its buffer size from the table's layout when it is made, so the table must be
 * complete by then. Its overrides answer the base class's requests for BLOBs and computed values
 * from the test's store and Evaluate function.
 */
#include "tests/engine/storage/support_rows.h"

#include <cstdio>
#include <stdexcept>

namespace cvn::test {

TTestTable::TTestTable(int32_t characterSet)
    : TCVNCatalogObject(nullptr, nullptr), Columns(nullptr, nullptr), Indexes(nullptr, nullptr) {
  for (TCVNCatalogObjects* list :
       {static_cast<TCVNCatalogObjects*>(&Columns), static_cast<TCVNCatalogObjects*>(&Indexes)}) {
    // The lists were built with null arguments, so they get their parent, character set and
    // temporary state here, before the first AddColumn below depends on them.
    list->SetParent(this);
    list->SetCatalogCharacterSet(characterSet);
    list->SetTemporary(true);
  }
  TCVNColumn& rowID = AddColumn(CVN_ROWID_COLUMN_NAME, CVN_TYPE_INTEGER);
  rowID.SetHidden(true);
}

TCVNColumn& AddTestColumn(TCVNColumns& columns, std::u16string_view name, int32_t dataType, int32_t length,
                          int32_t subType) {
  auto column = std::make_unique<TCVNColumn>(nullptr, nullptr);
  column->SetParent(&columns);  // the list's character set sizes the column
  column->SetName(name);
  column->SetDataType(dataType);
  // A 0 for sub-type or length keeps whatever SetDataType left in place.
  if (subType != 0) column->SetSubType(subType);
  if (length != 0) column->SetLength(length);
  // The list now owns the column and the local pointer is empty, so the returned reference is the
  // one to use.
  TCVNColumn& added = static_cast<TCVNColumn&>(columns.Add(std::move(column)));
  // Runs after Add so that the new column is part of the layout, from which TTestRow takes its
  // buffer size.
  columns.UpdateColumnInfo();
  return added;
}

TCVNIndex& AddTestIndex(TCVNIndexes& indexes, TCVNColumns& columns, std::u16string_view name,
                        int32_t indexType, std::initializer_list<std::u16string_view> columnNames) {
  std::unique_ptr<TCVNConfigObject> made = indexes.GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*made);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view spec : columnNames) {
    // For "-Name" this gives descending and the column name "Name". The empty check comes first
    // because front() on an empty view is undefined.
    const bool descending = !spec.empty() && spec.front() == u'-';
    if (descending) spec.remove_prefix(1);
    TCVNColumn* column = columns.FindColumn(spec);
    // Thrown before the index joins the list, so a failed call leaves the list as it was.
    if (!column) throw std::invalid_argument("no such test column");
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    auto& indexColumn = static_cast<TCVNIndexColumn&>(*part);
    indexColumn.SetSourceColumn(column);
    indexColumn.SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
  }
  TCVNIndex& added = static_cast<TCVNIndex&>(indexes.Add(std::move(made)));
  // The key size depends on the parts, so it is worked out once all of them are in.
  added.IndexColumns().UpdateKeySize();
  return added;
}

TCVNColumn& TTestTable::AddColumn(std::u16string_view name, int32_t dataType, int32_t length,
                                  int32_t subType) {
  return AddTestColumn(Columns, name, dataType, length, subType);
}

TCVNColumn& TTestTable::AddComputedColumn(std::u16string_view name, int32_t dataType) {
  TCVNColumn& column = AddColumn(name, dataType);
  column.SetComputed(true);
  // AddColumn laid the row out while the column still counted as stored, so the layout is done
  // again now that it is computed.
  Columns.UpdateColumnInfo();
  return column;
}

TCVNIndex& TTestTable::AddIndex(std::u16string_view name, int32_t indexType,
                                std::initializer_list<std::u16string_view> columns) {
  return AddTestIndex(Indexes, Columns, name, indexType, columns);
}

TCVNColumn& TTestTable::Column(std::u16string_view name) {
  TCVNColumn* column = Columns.FindColumn(name);
  // A misspelt name stops the test here instead of passing a null column on.
  if (!column) throw std::invalid_argument("no such test column");
  return *column;
}

TTestRow::TTestRow(TTestTable& table, TTestBlobStore& blobs, bool createComputed)
    : TCVNRowValues(table.CharacterSet(), table.Columns, createComputed),
      Buffer(table.CharacterSet()),
      Blobs(blobs),
      FTable(table) {
  // The base class is constructed before the Buffer member, so the buffer can only be sized and
  // attached here in the body.
  Buffer.SetSize(table.Columns.RowsetRowSize());
  SetBufferStream(Buffer);
}

TCVNRowValue& TTestRow::operator()(std::u16string_view columnName) {
  return Value(FTable.Column(columnName).Position());
}

void TTestRow::ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool) {
  // Counted even when the chain is missing; in that case the stream is left as it came.
  ++Blobs.Reads;
  const auto found = Blobs.Chains.find(blockNumber);
  if (found == Blobs.Chains.end()) return;
  blobStream.Write(found->second.data(), static_cast<int32_t>(found->second.size()));
}

void TTestRow::WriteBlobStream(int32_t, int32_t& blockNumber, int32_t& compressedSize, int32_t,
                               TCVNMemoryStream& blobStream) {
  ++Blobs.Writes;
  // The number is returned through the reference, so the caller can store it and a later write
  // with it replaces the same chain.
  if (blockNumber == 0) blockNumber = Blobs.NextBlock++;
  const uint8_t* bytes = blobStream.Memory();
  Blobs.Chains[blockNumber].assign(bytes, bytes + blobStream.Size());
  compressedSize = static_cast<int32_t>(blobStream.Size());
}

void TTestRow::EvaluateColumn(TCVNExprToken*, TCVNValue* value) {
  // Counts each request, including those that end at the next line without a value.
  ++Evaluations;
  if (!value || !Evaluate) return;
  // The call brings only the value, so the column's position is found by comparing its address
  // with each computed column's result. Stored columns fail the cast and are passed over.
  for (int32_t i = 0; i < Count(); ++i) {
    auto* computed = dynamic_cast<TCVNComputedRowValue*>(&Value(i));
    if (computed && &computed->Result() == value) {
      Evaluate(*this, i, *value);
      return;
    }
  }
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  std::string text;
  // Room for a space, two hex digits and the terminating null.
  char item[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(item, sizeof(item), i == 0 ? "%02x" : " %02x", bytes[i]);
    text += item;
  }
  return text;
}

std::string HexOf(const TCVNMemoryStream& stream) {
  return HexOf(stream.Memory(), static_cast<size_t>(stream.Size()));
}

}  // namespace cvn::test
