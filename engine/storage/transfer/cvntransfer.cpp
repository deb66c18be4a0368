/*
 * Runs a table import or export around one store file: begin the file, hand its stream to the
 * stream-level transfer, then end or cancel it. A transfer that returns true ends the file; one
 * that returns false or throws cancels it. Progress goes to the session through the cursor's table
 * manager, and standard exceptions are logged there before they reach the caller.
 */
#include "engine/storage/transfer/cvntransfer.h"

#include <exception>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// Closes the store whatever happens.
class TStoreClose {
 public:
  explicit TStoreClose(TCVNStoreFileAccess& store) : FStore(store) {}
  // A destructor is noexcept by default, so an exception leaving Close would terminate the
  // process, even with no other error in flight.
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
  TCVNStoreFileAccess& FStore;
};

// The session's status line of a transfer: 0 started, 1 not completed, 2 done.
void ReportStatus(TCVNLocalCursor& cursor, int32_t status, bool import) {
  TCVNCursorTableManager& table = cursor.TableManager();
  const std::u16string type = table.TableTypeName();
  const std::u16string name = table.TableName();
  switch (status) {
    case 0:
      table.StatusMessage((import ? u"Importing the " : u"Exporting the ") + type + u" " + name + u"...");
      break;
    case 1:
      table.StatusMessage((import ? u"The import of the " : u"The export of the ") + type + u" " + name +
                          u" did not complete");
      break;
    // Every status other than 0 and 1 is reported as success.
    default:
      table.StatusMessage(u"The " + type + u" " + name + (import ? u" was imported" : u" was exported") +
                          u" successfully");
  }
}

}  // namespace

bool ImportFile(TCVNLocalCursor& cursor, TCVNStoreFileAccess& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToImport, const TCVNTransferOptions& options) {
  try {
    // Declared before the file is begun, so a failed begin also closes the store. Unwinding
    // destroys it before the outer handler runs, so the store is closed by the time the error is
    // logged.
    TStoreClose closing(store);
    TCVNStream& stream = store.BeginReadFile(fileName);
    bool completed = false;
    try {
      // A refusal here cancels the file already begun, but comes before status 0, so the session
      // sees neither a start nor a "did not complete" message.
      cursor.TableManager().CheckReadOnly(FormatStr(u"IMPORT TABLE %s", {cursor.TableManager().TableName()}));
      cursor.TableManager().CheckSystemObject();
      ReportStatus(cursor, 0, true);
      try {
        completed = ImportFromStream(cursor, stream, fileName, columnsToImport, options);
      } catch (...) {
        ReportStatus(cursor, 1, true);
        throw;
      }
    } catch (...) {
      store.CancelReadFile();
      throw;
    }
    // Outside the inner try, so an exception from EndReadFile is not followed by CancelReadFile.
    if (completed) {
      store.EndReadFile();
      ReportStatus(cursor, 2, true);
    } else {
      store.CancelReadFile();
      ReportStatus(cursor, 1, true);
    }
    return completed;
  } catch (const std::exception& error) {
    cursor.TableManager().LogException(error, fcImportFromFile);
    throw;
  }
}

bool ExportFile(TCVNLocalCursor& cursor, TCVNStoreFileAccess& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToExport, const TCVNTransferOptions& options) {
  try {
    TStoreClose closing(store);
    TCVNStream& stream = store.BeginWriteFile(fileName);
    bool completed = false;
    ReportStatus(cursor, 0, false);
    try {
      completed = ExportToStream(cursor, stream, fileName, columnsToExport, options);
    } catch (...) {
      ReportStatus(cursor, 1, false);
      store.CancelWriteFile();
      throw;
    }
    if (completed) {
      // Success is reported only once ending the file has returned without an exception.
      store.EndWriteFile();
      ReportStatus(cursor, 2, false);
    } else {
      store.CancelWriteFile();
      ReportStatus(cursor, 1, false);
    }
    return completed;
  } catch (const std::exception& error) {
    cursor.TableManager().LogException(error, fcExportToFile);
    throw;
  }
}

}  // namespace cvn
