#pragma once
// The session's side of BACKUP, RESTORE and COMPARE DATABASE: each runs
// inside a configuration read, finds the database (and the store of the
// backup, which must be a local one), checks that neither is a system object
// for any user, tells the client the statement starts, lets the database
// manager do the work (cvndbbackup.cpp) and tells it whether the work
// completed: a backup or restore stopped through the progress check reports
// "did not complete" and raises nothing. A failure reports the same and is
// raised again. The local session's TCVNDDLSession calls them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

class TCVNLocalSessionManager;

// Answers whether the backup completed.
bool SessionBackupDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                           std::u16string_view backupName, std::u16string_view storeName,
                           const std::vector<std::u16string>& tablesToBackup,
                           std::u16string_view backupDescription, int32_t backupCompression,
                           bool backupCatalog, bool backupCatalogOnly, bool backupUpdates);
// Answers whether the restore completed.
bool SessionRestoreDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            std::u16string_view backupName, std::u16string_view storeName,
                            const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                            bool restoreCatalogOnly, bool resetPublishedTables);
void SessionCompareDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            std::u16string_view targetDatabaseName, char16_t statementTerminator);

}  // namespace cvn
