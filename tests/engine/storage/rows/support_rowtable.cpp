#include "tests/engine/storage/rows/support_rowtable.h"

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/storage/tables/cvntablefiles.h"

namespace cvn::test {

TRowTable::TRowTable(TCVNFileManager& Files, std::u16string Folder, int32_t CharacterSet, std::u16string Name)
    : TTestTableManager(Files, std::move(Folder), std::move(Name)), Definition(CharacterSet) {
  Engine.CharacterSet = CharacterSet;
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

void TRowTable::WriteRows(bool FlushToDisk) {
  TCVNTableFileList files{FRows.get()};
  for (TCVNTableFileManager* file : Files()) files.push_back(file);
  WriteTableFiles(files, FlushToDisk);
}

int32_t TRowTable::InsertRow(const std::function<void(TCVNRowValues&)>& Fill) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  values.Clear();
  values.Value(0).SetAsInteger(FRows->GetLastRowID());
  if (Fill) Fill(values);
  int32_t number = 0;
  int32_t updateCounter = 0;
  FWriter->Insert(FRows->GetLastVersion(), values, number, updateCounter);
  return number;
}

void TRowTable::DeleteRow(int32_t Number) {
  TCVNRowsetRowValues values(*FRows, Engine.CharacterSet, true);
  int32_t updateCounter = 0;
  FWriter->Delete(values, Number, updateCounter);
}

TCVNTableFileSizes TRowTable::FileSizes(TCVNTableFileKind Kind) const {
  if (Kind == TCVNTableFileKind::Rows) return {Definition.Columns.RowsetRowSize(), RowBufferSize};
  return TTestTableManager::FileSizes(Kind);
}

bool TRowTable::CheckForChanges() {
  bool changed = TTestTableManager::CheckForChanges();
  // Like the table manager, never while changes of its own wait to be written.
  if (FRows && FRows->Opened() && !FRows->Modified() && FRows->WriteBufferCount() == 0 &&
      FRows->CheckForChanges())
    changed = true;
  return changed;
}

void TRowTable::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TCVNMemoryStream& BlobStream,
                               bool Decompress) {
  TTestTableManager::ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}

void TRowTable::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TCVNMemoryStream& BlobStream,
                                int32_t BlobCompression, int32_t& CompressedSize) {
  TTestTableManager::WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TRowTable::EvaluateColumn(TCVNExprToken*, TCVNRowValues& RowValues, TCVNValue* Value) {
  if (!Value || !Evaluate) return;
  for (int32_t i = 0; i < RowValues.Count(); ++i) {
    auto* computed = dynamic_cast<TCVNComputedRowValue*>(&RowValues.Value(i));
    if (computed && &computed->Result() == Value) {
      Evaluate(RowValues, i, *Value);
      return;
    }
  }
}

}  // namespace cvn::test
