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
  FWriter = std::make_unique<TCVNRowsetNavigator>(*FRows, Engine.CharacterSet);
}

void TRowTable::CloseRows() {
  FWriter.reset();
  if (FRows) FRows->Close();
  FRows.reset();
  Close();
}

void TRowTable::WriteRows(bool flushToDisk) {
  TCVNTableFileList files{FRows.get()};
  for (TCVNTableFileManager* file : Files()) files.push_back(file);
  WriteTableFiles(files, flushToDisk);
}

int32_t TRowTable::InsertRow(const std::function<void(TCVNRowValues&)>& fill) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  values.Clear();
  values.Value(0).SetAsInteger(FRows->GetLastRowID());
  if (fill) fill(values);
  int32_t number = 0;
  int32_t updateCounter = 0;
  FWriter->Insert(FRows->GetLastVersion(), values, number, updateCounter);
  return number;
}

void TRowTable::DeleteRow(int32_t number) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  int32_t updateCounter = 0;
  FWriter->Delete(values, number, updateCounter);
}

TCVNTableFileSizes TRowTable::FileSizes(TCVNTableFileKind kind) const {
  if (kind == TCVNTableFileKind::Rows) return {Definition.Columns.RowsetRowSize(), RowBufferSize};
  return TTestTableManager::FileSizes(kind);
}

bool TRowTable::CheckForChanges() {
  bool changed = TTestTableManager::CheckForChanges();
  // Like the table manager, never while changes of its own wait to be written.
  if (FRows && FRows->Opened() && !FRows->Modified() && FRows->WriteBufferCount() == 0 &&
      FRows->CheckForChanges())
    changed = true;
  return changed;
}

void TRowTable::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                               bool decompress) {
  TTestTableManager::ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
}

void TRowTable::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                int32_t blobCompression, int32_t& compressedSize) {
  TTestTableManager::WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
}

void TRowTable::EvaluateColumn(TCVNExprToken*, TCVNRowValues& rowValues, TCVNValue* value) {
  if (!value || !Evaluate) return;
  for (int32_t i = 0; i < rowValues.Count(); ++i) {
    auto* computed = dynamic_cast<TCVNComputedRowValue*>(&rowValues.Value(i));
    if (computed && &computed->Result() == value) {
      Evaluate(rowValues, i, *value);
      return;
    }
  }
}

}  // namespace cvn::test
