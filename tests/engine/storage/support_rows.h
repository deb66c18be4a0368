#pragma once
// Test doubles for the row, cursor and index-key tests: a table outside any
// catalog (temporary, so its columns and indexes get local IDs) that starts
// with the hidden "__RowID" column, and rows over it whose BLOB chains live in
// memory and whose computed columns are worked out by a test function.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn::test {

// Adds a column to a list (length and sub-type applied when not 0) and lays the
// list's rows out again.
TCVNColumn& AddTestColumn(TCVNColumns& columns, std::u16string_view name, int32_t dataType,
                          int32_t length = 0, int32_t subType = 0);
// Adds an index over the named columns of the list; "-name" is descending.
TCVNIndex& AddTestIndex(TCVNIndexes& indexes, TCVNColumns& columns, std::u16string_view name,
                        int32_t indexType, std::initializer_list<std::u16string_view> columnNames);

class TTestTable : public TCVNCatalogObject, public TCVNColumnTable {
 public:
  explicit TTestTable(int32_t characterSet);

  TCVNColumns Columns;
  TCVNIndexes Indexes;

  int32_t CharacterSet() const { return Columns.CatalogCharacterSet(); }
  TCVNString GetTypeName() const override { return u"table"; }
  bool GetNameRequired() const override { return false; }
  bool IsBaseTable() const override { return true; }
  TCVNColumns* TableColumns() override { return &Columns; }
  TCVNIndexes* TableIndexes() override { return &Indexes; }
  int32_t IndexPageSize() const override { return 8192; }
  bool Maintenance() const override { return false; }
  TCVNConfigObject* FindConstraint(int32_t, bool) override { return nullptr; }

  // Adds a column (length and sub-type applied when not 0) and lays the row out again.
  TCVNColumn& AddColumn(std::u16string_view name, int32_t dataType, int32_t length = 0, int32_t subType = 0);
  // A computed column of that type, not compiled: the rows' Evaluate function
  // gives its value.
  TCVNColumn& AddComputedColumn(std::u16string_view name, int32_t dataType);
  // An index over the named columns; "-name" is descending.
  TCVNIndex& AddIndex(std::u16string_view name, int32_t indexType,
                      std::initializer_list<std::u16string_view> columns);
  TCVNColumn& Column(std::u16string_view name);
};

// The BLOB chains of a test table: block number -> stored bytes.
struct TTestBlobStore {
  std::map<int32_t, std::vector<uint8_t>> Chains;
  int32_t NextBlock = 1;
  int32_t Reads = 0;
  int32_t Writes = 0;
};

// Row values over a buffer of their own (or one given later).
class TTestRow : public TCVNRowValues {
 public:
  TTestRow(TTestTable& table, TTestBlobStore& blobs, bool createComputed = true);

  TCVNMemoryStream Buffer;
  TTestBlobStore& Blobs;
  // Computes a computed column's value (given the column's position).
  std::function<void(TTestRow&, int32_t position, TCVNValue& value)> Evaluate;
  int32_t Evaluations = 0;

  TCVNRowValue& operator()(std::u16string_view columnName);

  void ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                       int32_t blobCompression, TCVNMemoryStream& blobStream) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) override;

 private:
  TTestTable& FTable;
  int32_t FEvaluatingPosition = -1;
};

// "0a 1b ..." of a byte range.
std::string HexOf(const uint8_t* bytes, size_t count);
std::string HexOf(const TCVNMemoryStream& stream);

}  // namespace cvn::test
