/*
 * Assembles a test table from a row file, an optional index file and the base manager's files, and
 * passes itself to the row manager as its host. OpenRows has to run before rows are inserted or
 * deleted, because both go through the navigator it creates. Writing and closing share the list
 * built by TableFiles, so a file missing there would be skipped by both.
 */
#include "tests/engine/storage/rows/support_rowtable.h"

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/storage/tables/cvntablefiles.h"

namespace cvn::test {

TRowTable::TRowTable(TCVNFileManager& files, std::u16string folder, int32_t characterSet, std::u16string name)
    : TTestTableManager(files, std::move(folder), std::move(name)), Definition(characterSet) {
  Engine.CharacterSet = characterSet;
}

TRowTable::~TRowTable() { CloseRows(); }

void TRowTable::OpenRows() {
  Open();
  if (!FRows) FRows = std::make_unique<TCVNRowsetManager>(*this, *this);
  FRows->CreateAndOpen();
  if (WithIndexes && Definition.Indexes.Count() > 0) {
    if (!FIndexes) FIndexes = std::make_unique<TCVNIndexManager>(*this, Definition.Indexes);
    FIndexes->CreateAndOpen();
    // InsertRow pairs navigator i with index i, so this list is rebuilt whole and in definition
    // order.
    FIndexNavigators.clear();
    for (int32_t i = 0; i < Definition.Indexes.Count(); ++i)
      FIndexNavigators.push_back(std::make_unique<TCVNIndexNavigator>(*FIndexes, i));
  }
  FWriter = std::make_unique<TCVNRowsetNavigator>(*FRows, Engine.CharacterSet);
}

void TRowTable::CloseRows() {
  // Navigators refer to the managers, so they go first; the managers must outlive the closing of
  // their files.
  FWriter.reset();
  FIndexNavigators.clear();
  CloseTableFiles(TableFiles());
  FIndexes.reset();
  FRows.reset();
  Close();
}

TCVNTableFileList TRowTable::TableFiles() {
  TCVNTableFileList files;
  if (FRows) files.push_back(FRows.get());
  if (FIndexes) files.push_back(FIndexes.get());
  for (TCVNTableFileManager* file : Files()) files.push_back(file);
  return files;
}

void TRowTable::WriteRows(bool flushToDisk) { WriteTableFiles(TableFiles(), flushToDisk); }

bool TRowTable::WriteRowsWhenFull() { return WriteTableFilesWhenFull(TableFiles()); }

int32_t TRowTable::InsertRow(const std::function<void(TCVNRowValues&)>& fill) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  values.Clear();
  // The ID is drawn before fill runs, so fill can read or replace it; with a last ID of 8 the new
  // row gets 9.
  values.Value(0).SetAsInteger(FRows->GetLastRowID());
  if (fill) fill(values);
  int32_t number = 0;
  int32_t updateCounter = 0;
  // Keys can only be added after this, since they carry the block number that Insert returns.
  FWriter->Insert(FRows->GetLastVersion(), values, number, updateCounter);
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    TCVNIndex& index = Definition.Indexes.GetIndex(i);
    TCVNIndexKeyValues key(Engine.CharacterSet, index);
    const TCVNIndexColumns& columns = index.IndexColumns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
      const TCVNColumn* source = columns.GetIndexColumn(c).SourceColumn();
      // Key values follow the index's column order, not the table's: an index over columns 2 and 1
      // adds Value(2), then Value(1). Columns are matched by address.
      for (int32_t position = 0; position < values.Count(); ++position) {
        if (&Definition.Columns.GetColumn(position) == source) key.Add(values.Value(position));
      }
    }
    key.SetRowID(values.Value(0).AsInteger());
    FIndexNavigators[static_cast<size_t>(i)]->Insert(key, number);
  }
  return number;
}

// A later InsertRow reuses the freed block, last freed first: after deleting 5 and then 7, the
// next inserts get 7 and 5.
void TRowTable::DeleteRow(int32_t number) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  int32_t updateCounter = 0;
  FWriter->Delete(values, number, updateCounter);
}

TCVNTableFileSizes TRowTable::FileSizes(TCVNTableFileKind kind) const {
  // One block holds one row, so a limit of 64 row sizes caches 64 rows.
  if (kind == TCVNTableFileKind::Rows) return {Definition.Columns.RowsetRowSize(), RowBufferSize};
  if (kind == TCVNTableFileKind::Indexes) return IndexSizes;
  return TTestTableManager::FileSizes(kind);
}

bool TRowTable::CheckForChanges() {
  if (Exclusive) return false;
  bool changed = TTestTableManager::CheckForChanges();
  // Like the table manager, never while changes of its own wait to be written.
  if (FRows && FRows->Opened() && !FRows->Modified() && FRows->WriteBufferCount() == 0 &&
      FRows->CheckForChanges())
    changed = true;
  return changed;
}

void TRowTable::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                               bool decompress) {
  // The base name is required here; an unqualified call would recurse into this override.
  TTestTableManager::ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
}

void TRowTable::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                int32_t blobCompression, int32_t& compressedSize) {
  TTestTableManager::WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
}

void TRowTable::EvaluateColumn(TCVNExprToken*, TCVNRowValues& rowValues, TCVNValue* value) {
  if (!value || !Evaluate) return;
  for (int32_t i = 0; i < rowValues.Count(); ++i) {
    // The column is recognised by the address of its result object, and its position is passed to
    // Evaluate. Without a match the value stays untouched.
    auto* computed = dynamic_cast<TCVNComputedRowValue*>(&rowValues.Value(i));
    if (computed && &computed->Result() == value) {
      Evaluate(rowValues, i, *value);
      return;
    }
  }
}

}  // namespace cvn::test
