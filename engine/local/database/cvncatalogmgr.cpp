/*
 * Ties the general manager of configuration files to one database's catalog. The overrides keep no
 * answers of their own: each call asks the database manager, its session or the engine's settings
 * afresh. Two hooks work the other way and act on the database manager, one logging to its
 * session, one emptying its caches.
 */
#include "engine/local/database/cvncatalogmgr.h"

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginesettings.h"

namespace cvn {

TCVNCatalogManager::TCVNCatalogManager(TCVNCatalog& configObjectToManage,
                                       TCVNCustomLockManager& lockManagerToUse,
                                       TCVNCustomFileManager& fileManagerToUse,
                                       TCVNLocalDatabaseManager& databaseManagerToUse)
    : TCVNConfigObjectManager(configObjectToManage, lockManagerToUse, fileManagerToUse),
      FCatalog(configObjectToManage),
      FDatabaseManager(databaseManagerToUse) {}

// Ends in a separator so that the file and its backup copy can append their bare names, and both
// lie in one folder.
std::u16string TCVNCatalogManager::Folder() const {
  return AddTrailingBackslash(FDatabaseManager.DatabaseFolder());
}

std::u16string TCVNCatalogManager::GetFullFileName() const { return Folder() + FileName(); }

std::u16string TCVNCatalogManager::GetFullBackupCopyFileName() const {
  return Folder() + BackupCopyFileName();
}

void TCVNCatalogManager::FileCreated() {
  const TCVNDatabaseContainer& database = FDatabaseManager.Database();
  // A database in memory starts without a catalog file, so creating one there is no news.
  if (FDatabaseManager.FileManager().VirtualOnly() || database.SystemObject() || database.Temporary()) return;
  FDatabaseManager.Session().LogWarningEvent(
      fcOpenDatabase,
      FormatStr(u"The database catalog file %s was not present on disk and was automatically created",
                {GetFullFileName()}));
}

// Runs as the change begins, because cached statements may still refer to catalog objects that the
// update alters or replaces.
void TCVNCatalogManager::UpdateStarted() { FDatabaseManager.ClearCachedManagers(true); }

TCVNDigest TCVNCatalogManager::GetSignatureDigest() const {
  return FDatabaseManager.Session().EngineSettings().SignatureDigest();
}

// Acceptance is left to the settings rather than compared here with GetSignatureDigest, which
// supplies the signature to write.
bool TCVNCatalogManager::ValidateSignature(const TCVNDigest& digestToValidate) const {
  return FDatabaseManager.Session().EngineSettings().ValidateSignature(digestToValidate);
}

// A choice made per database, unlike the configuration file, which is always enciphered; the
// password digest is still the engine's.
bool TCVNCatalogManager::GetEncrypted() const { return FDatabaseManager.Database().EncryptedCatalog(); }

TCVNDigest TCVNCatalogManager::GetPasswordDigest() const {
  return FDatabaseManager.Session().EngineSettings().EncryptionPasswordDigest();
}

}  // namespace cvn
