#pragma once
// A table with a row file for the row-file tests (and benchmarks): the
// stand-in table manager of the storage tests, whose BLOB file keeps the
// rows' chains, over a test table's columns ("__RowID" first). The row file's
// block size is the columns' row size. With WithIndexes the definition's
// indexes get an index file of the table, and each inserted row its keys.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "tests/engine/storage/support_rows.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn::test {

class TRowTable : public TTestTableManager, public TCVNRowsetHost {
 public:
  // files in folder ("" for an in-memory file manager); see TTestTableManager.
  TRowTable(TCVNFileManager& files, std::u16string folder, int32_t characterSet = 1,
            std::u16string name = u"Guests");
  ~TRowTable() override;

  // The columns: add them before OpenRows.
  TTestTable Definition;
  // Cache limit of the row file (bytes).
  int32_t RowBufferSize = 65536;
  // An index file for the definition's indexes (set before OpenRows; off: a
  // subclass keeps its own), with its page size and cache limit.
  bool WithIndexes = false;
  TCVNTableFileSizes IndexSizes{4096, 65536};
  // Works out a computed column's value (given its position).
  std::function<void(TCVNRowValues&, int32_t position, TCVNValue& value)> Evaluate;

  // Opens (or creates) the row, index, BLOB and published-updates files;
  // CloseRows closes them (what waits under an exclusive lock written first,
  // in one cycle).
  void OpenRows();
  void CloseRows();
  TCVNRowsetManager& Rows() { return *FRows; }
  // The index file (nullptr without WithIndexes) and a navigator over index Number.
  TCVNIndexManager* IndexFile() { return FIndexes.get(); }
  TCVNIndexNavigator& IndexNavigator(int32_t number) {
    return *FIndexNavigators.at(static_cast<size_t>(number));
  }
  // The row and index files, then Files().
  TCVNTableFileList TableFiles();
  // Writes every file of the table as one cycle.
  void WriteRows(bool flushToDisk = false);
  // After a change under an exclusive lock: every file of the table written
  // in one cycle when a cache is past its limit (true then).
  bool WriteRowsWhenFull();

  // ---- Row operations as the table manager makes them ----------------------------------
  // Fills a new row (ID from the row file) through fill and inserts it, and
  // its key into every index; the block number comes back.
  int32_t InsertRow(const std::function<void(TCVNRowValues&)>& fill = nullptr);
  void DeleteRow(int32_t number);

  // ---- TTestTableManager -------------------------------------------------------------
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;
  bool CheckForChanges() override;

  // ---- TCVNRowsetHost ----------------------------------------------------------------
  TCVNColumns& TableColumns() override { return Definition.Columns; }
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;

 private:
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNIndexManager> FIndexes;
  std::vector<std::unique_ptr<TCVNIndexNavigator>> FIndexNavigators;
  std::unique_ptr<TCVNRowsetNavigator> FWriter;
};

}  // namespace cvn::test
