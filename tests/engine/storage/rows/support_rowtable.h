#pragma once
// A table with a row file for the row-file tests (and benchmarks): the
// stand-in table manager of the storage tests, whose BLOB file keeps the
// rows' chains, over a test table's columns ("__RowID" first). The row file's
// block size is the columns' row size.

#include <functional>
#include <memory>
#include <string>

#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "tests/engine/storage/support_rows.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn::test {

class TRowTable : public TTestTableManager, public TCVNRowsetHost {
 public:
  // Files in Folder ("" for an in-memory file manager); see TTestTableManager.
  TRowTable(TCVNFileManager& Files, std::u16string Folder, int32_t CharacterSet = 1,
            std::u16string Name = u"Guests");
  ~TRowTable() override;

  // The columns: add them before OpenRows.
  TTestTable Definition;
  // Cache limit of the row file (bytes).
  int32_t RowBufferSize = 65536;
  // Works out a computed column's value (given its position).
  std::function<void(TCVNRowValues&, int32_t Position, TCVNValue& Value)> Evaluate;

  // Opens (or creates) the row, BLOB and published-updates files.
  void OpenRows();
  void CloseRows();
  TCVNRowsetManager& Rows() { return *FRows; }
  // Writes every file of the table as one cycle.
  void WriteRows(bool FlushToDisk = false);

  // ---- Row operations as the table manager makes them ----------------------------------
  // Fills a new row (ID from the row file) through Fill and inserts it; the
  // block number comes back.
  int32_t InsertRow(const std::function<void(TCVNRowValues&)>& Fill = nullptr);
  void DeleteRow(int32_t Number);

  // ---- TTestTableManager -------------------------------------------------------------
  TCVNTableFileSizes FileSizes(TCVNTableFileKind Kind) const override;
  bool CheckForChanges() override;

  // ---- TCVNRowsetHost ----------------------------------------------------------------
  TCVNColumns& TableColumns() override { return Definition.Columns; }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TCVNMemoryStream& BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TCVNMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void EvaluateColumn(TCVNExprToken* Tokens, TCVNRowValues& RowValues, TCVNValue* Value) override;

 private:
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNRowsetNavigator> FWriter;
};

}  // namespace cvn::test
