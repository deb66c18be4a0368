#include "engine/storage/transfer/cvntransfer.h"

#include <exception>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// Closes the store whatever happens.
class TStoreClose {
 public:
  explicit TStoreClose(TCVNStoreFiles& store) : FStore(store) {}
  ~TStoreClose() {
    try {
      FStore.Close(false);
    } catch (...) {
      // A close after a failure must not hide it; after success nothing is pending.
    }
  }
  TStoreClose(const TStoreClose&) = delete;
  TStoreClose& operator=(const TStoreClose&) = delete;

 private:
  TCVNStoreFiles& FStore;
};

}  // namespace

bool ImportFile(TCVNLocalCursor& cursor, TCVNStoreFiles& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToImport, const TCVNTransferOptions& options) {
  try {
    TStoreClose closing(store);
    TCVNStream& stream = store.BeginReadFile(fileName);
    bool completed = false;
    try {
      cursor.TableManager().CheckReadOnly(u"IMPORT TABLE %s");
      completed = ImportFromStream(cursor, stream, fileName, columnsToImport, options);
    } catch (...) {
      store.CancelReadFile();
      throw;
    }
    if (completed)
      store.EndReadFile();
    else
      store.CancelReadFile();
    return completed;
  } catch (const std::exception& error) {
    cursor.TableManager().LogException(error, fcImportFromFile);
    throw;
  }
}

bool ExportFile(TCVNLocalCursor& cursor, TCVNStoreFiles& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToExport, const TCVNTransferOptions& options) {
  try {
    TStoreClose closing(store);
    TCVNStream& stream = store.BeginWriteFile(fileName);
    bool completed = false;
    try {
      completed = ExportToStream(cursor, stream, fileName, columnsToExport, options);
    } catch (...) {
      store.CancelWriteFile();
      throw;
    }
    if (completed)
      store.EndWriteFile();
    else
      store.CancelWriteFile();
    return completed;
  } catch (const std::exception& error) {
    cursor.TableManager().LogException(error, fcExportToFile);
    throw;
  }
}

}  // namespace cvn
