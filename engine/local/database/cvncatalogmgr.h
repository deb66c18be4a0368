#pragma once
// TCVNCatalogManager: the file manager of one database's catalog (the
// catalog file, by default "CVNDatabase.CVNCat" in the database's folder,
// with its backup copy ".Old"), bound to its local database manager: the
// engine's signature and encryption password, the database's choice of an
// encrypted catalog, where the files lie (the folder on disk, or a key of
// the session and database names for a database in memory), the warning
// logged when a missing catalog file was created, and the emptied caches of
// prepared statements when the catalog begins to change. Used by the thread
// of the session that owns the database manager.

#include <string>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/files/cvnobjmgr.h"
#include "engine/local/locks/cvnlockmgr.h"

namespace cvn {

class TCVNLocalDatabaseManager;

class TCVNCatalogManager : public TCVNConfigObjectManager {
 public:
  // Everything is borrowed and must outlive the manager.
  TCVNCatalogManager(TCVNCatalog& configObjectToManage, TCVNCustomLockManager& lockManagerToUse,
                     TCVNCustomFileManager& fileManagerToUse, TCVNLocalDatabaseManager& databaseManagerToUse);

  TCVNCatalog& Catalog() const noexcept { return FCatalog; }
  TCVNLocalDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }

 protected:
  // On disk: the database folder and the file name; in memory: the session's
  // names (with session isolation) and the database name before it.
  std::u16string GetFullFileName() const override;
  std::u16string GetFullBackupCopyFileName() const override;
  // A missing catalog file was created: one warning (function code 33) for a
  // database on disk that is neither a system object nor temporary.
  void FileCreated() override;
  // Every change of the catalog empties the caches of prepared statements
  // and procedures of the database manager.
  void UpdateStarted() override;
  TCVNDigest GetSignatureDigest() const override;
  bool ValidateSignature(const TCVNDigest& digestToValidate) const override;
  bool GetEncrypted() const override;
  TCVNDigest GetPasswordDigest() const override;

 private:
  // The folder key (ending in "/") of the catalog's files.
  std::u16string Folder() const;

  TCVNCatalog& FCatalog;
  TCVNLocalDatabaseManager& FDatabaseManager;
};

}  // namespace cvn
