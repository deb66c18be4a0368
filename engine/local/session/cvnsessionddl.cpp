/*
 * Carries out catalog, security, job and store statements for a local session by handing them to
 * the session object, FSession. Creating and altering run in two steps: a Begin call gives the
 * caller an object to fill in or edit, and the matching End or Cancel call takes it back. Backup,
 * restore, saved updates, publishing and comparison go instead to free functions that receive the
 * session as their first argument. Where a backup or updates statement gives no store, the
 * session's own store is filled in before that call. FSession is the sole member used here, so
 * results and errors come straight from the session or those functions.
 */
#include "engine/local/session/cvnsessionddl.h"

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/session/cvnsessionbackup.h"
#include "engine/local/session/cvnsessionupdates.h"

namespace cvn {

namespace {

// A statement that names no store uses the session's store for that kind of file.
std::u16string_view StoreOr(std::u16string_view storeName, const std::u16string& sessionStore) {
  // The result is a view that owns no text: it points into either storeName or sessionStore, so it
  // must not outlive them. Passing it directly as a call argument, as the callers below do, keeps
  // even a temporary string alive until the called function returns. With a session store of
  // "Nightly", an empty storeName gives "Nightly" and "Archive" gives "Archive". The test is for
  // zero length, so a name made of one space counts as given.
  return storeName.empty() ? std::u16string_view(sessionStore) : storeName;
}

}  // namespace

// Taking the exception by base reference keeps its real type, so the session can still tell
// derived exceptions apart; copying it into a std::exception would slice that off.
void TCVNLocalSessionDDL::LogException(const std::exception& error, int32_t functionCode) {
  FSession.LogException(error, functionCode);
}

// The new user belongs to the caller from here on. EndCreateUser and CancelCreateUser both take
// that ownership back, so the same object can go to one of them, not to both.
std::unique_ptr<TCVNUser> TCVNLocalSessionDDL::BeginCreateUser(std::u16string_view newUserName) {
  return FSession.BeginCreateUser(newUserName);
}

// std::move is required because a unique_ptr cannot be copied. The caller's pointer is already
// empty when the session starts its work, so if this call throws, the caller has no object left to
// pass to CancelCreateUser.
void TCVNLocalSessionDDL::EndCreateUser(std::unique_ptr<TCVNUser> newUser) {
  FSession.EndCreateUser(std::move(newUser));
}

void TCVNLocalSessionDDL::CancelCreateUser(std::unique_ptr<TCVNUser> newUser) {
  FSession.CancelCreateUser(std::move(newUser));
}

// Altering hands out a reference rather than an owning pointer, so the caller edits the user but
// must not delete it. A reference is never null, so there is no null result to test when the name
// is not found.
TCVNUser& TCVNLocalSessionDDL::BeginAlterUser(std::u16string_view userName) {
  return FSession.BeginAlterUser(userName);
}

// The same object that BeginAlterUser returned goes back here. Unlike in EndCreateUser, no
// ownership moves, so the caller still holds its reference if the session throws.
void TCVNLocalSessionDDL::EndAlterUser(TCVNUser& user) { FSession.EndAlterUser(user); }

void TCVNLocalSessionDDL::CancelAlterUser(TCVNUser& user) { FSession.CancelAlterUser(user); }

// Roles follow the same ownership rules as users: the caller owns the new role until End or Cancel
// takes it.
std::unique_ptr<TCVNRole> TCVNLocalSessionDDL::BeginCreateRole(std::u16string_view newRoleName) {
  return FSession.BeginCreateRole(newRoleName);
}

void TCVNLocalSessionDDL::EndCreateRole(std::unique_ptr<TCVNRole> newRole) {
  FSession.EndCreateRole(std::move(newRole));
}

void TCVNLocalSessionDDL::CancelCreateRole(std::unique_ptr<TCVNRole> newRole) {
  FSession.CancelCreateRole(std::move(newRole));
}

// Yields a borrowed role, to be returned through EndAlterRole to finish or CancelAlterRole to
// abandon the change.
TCVNRole& TCVNLocalSessionDDL::BeginAlterRole(std::u16string_view roleName) {
  return FSession.BeginAlterRole(roleName);
}

void TCVNLocalSessionDDL::EndAlterRole(TCVNRole& role) { FSession.EndAlterRole(role); }

void TCVNLocalSessionDDL::CancelAlterRole(TCVNRole& role) { FSession.CancelAlterRole(role); }

// Databases and stores carry a keepContents flag that the other Drop methods lack, since those
// take just a name. The flag reaches the session unchanged.
void TCVNLocalSessionDDL::DropDatabase(std::u16string_view databaseName, bool keepContents) {
  FSession.DropDatabase(databaseName, keepContents);
}

void TCVNLocalSessionDDL::DropStore(std::u16string_view storeName, bool keepContents) {
  FSession.DropStore(storeName, keepContents);
}

void TCVNLocalSessionDDL::DropUser(std::u16string_view userName) { FSession.DropUser(userName); }

void TCVNLocalSessionDDL::DropRole(std::u16string_view roleName) { FSession.DropRole(roleName); }

void TCVNLocalSessionDDL::DropJob(std::u16string_view jobName) { FSession.DropJob(jobName); }

void TCVNLocalSessionDDL::DropModule(std::u16string_view moduleName) { FSession.DropModule(moduleName); }

void TCVNLocalSessionDDL::DropMigrator(std::u16string_view migratorName) {
  FSession.DropMigrator(migratorName);
}

void TCVNLocalSessionDDL::DropTextFilter(std::u16string_view textFilterName) {
  FSession.DropTextFilter(textFilterName);
}

void TCVNLocalSessionDDL::DropWordGenerator(std::u16string_view wordGeneratorName) {
  FSession.DropWordGenerator(wordGeneratorName);
}

// In all the Rename methods the existing name comes first and the new name second. Both have the
// same type, so swapped arguments still compile: renaming Sales to Orders is
// RenameDatabase(u"Sales", u"Orders").
void TCVNLocalSessionDDL::RenameDatabase(std::u16string_view existingDatabaseName,
                                         std::u16string_view newDatabaseName) {
  FSession.RenameDatabase(existingDatabaseName, newDatabaseName);
}

void TCVNLocalSessionDDL::RenameStore(std::u16string_view existingStoreName,
                                      std::u16string_view newStoreName) {
  FSession.RenameStore(existingStoreName, newStoreName);
}

void TCVNLocalSessionDDL::RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName) {
  FSession.RenameUser(existingUserName, newUserName);
}

void TCVNLocalSessionDDL::RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName) {
  FSession.RenameRole(existingRoleName, newRoleName);
}

void TCVNLocalSessionDDL::RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) {
  FSession.RenameJob(existingJobName, newJobName);
}

void TCVNLocalSessionDDL::RenameModule(std::u16string_view existingModuleName,
                                       std::u16string_view newModuleName) {
  FSession.RenameModule(existingModuleName, newModuleName);
}

void TCVNLocalSessionDDL::RenameMigrator(std::u16string_view existingMigratorName,
                                         std::u16string_view newMigratorName) {
  FSession.RenameMigrator(existingMigratorName, newMigratorName);
}

void TCVNLocalSessionDDL::RenameTextFilter(std::u16string_view existingTextFilterName,
                                           std::u16string_view newTextFilterName) {
  FSession.RenameTextFilter(existingTextFilterName, newTextFilterName);
}

void TCVNLocalSessionDDL::RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                                              std::u16string_view newWordGeneratorName) {
  FSession.RenameWordGenerator(existingWordGeneratorName, newWordGeneratorName);
}

// Asks the session on every call and keeps no copy here, so the answer is the session's current
// one.
bool TCVNLocalSessionDDL::IsAdministrator() { return FSession.IsAdministrator(); }

// The three integers are, in order, category, function code and error code. They share a type, so
// the compiler will not catch a mix-up. The description is a string reference, not a view, so a
// caller holding a view must build a string first.
void TCVNLocalSessionDDL::LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                                   const std::u16string& eventDescription) {
  FSession.LogEvent(eventCategory, eventFunctionCode, eventErrorCode, eventDescription);
}

// Nothing is returned, so a caller cannot branch on a result; it simply carries on if the call
// comes back normally.
void TCVNLocalSessionDDL::CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) {
  FSession.CheckStoreFileName(storeName, fileName);
}

// The argument order is not symmetrical: the source is given as store then file, but the
// destination as file then store. Copying a.bak in store Main to b.bak in store Spare is
// CopyStoreFile(u"Main", u"a.bak", u"b.bak", u"Spare"). Store names are passed as given, with no
// fallback to a session store at this level.
void TCVNLocalSessionDDL::CopyStoreFile(std::u16string_view sourceStoreName,
                                        std::u16string_view sourceFileName, std::u16string_view destFileName,
                                        std::u16string_view destStoreName) {
  FSession.CopyStoreFile(sourceStoreName, sourceFileName, destFileName, destStoreName);
}

// A single store name covers both file names, so this cannot express a move between stores; that
// takes CopyStoreFile followed by DeleteStoreFile.
void TCVNLocalSessionDDL::RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                          std::u16string_view newFileName) {
  FSession.RenameStoreFile(storeName, fileName, newFileName);
}

void TCVNLocalSessionDDL::DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) {
  FSession.DeleteStoreFile(storeName, fileName);
}

// The object is identified by its name together with objectType, and privilegeToGrant follows as
// another plain integer, so the order of the last two matters. The privilege set returned is the
// one the session produces.
TCVNPrivilegeSet TCVNLocalSessionDDL::GrantPrivilege(std::u16string_view authorizationName,
                                                     std::u16string_view objectName, int32_t objectType,
                                                     int32_t privilegeToGrant) {
  return FSession.GrantPrivilege(authorizationName, objectName, objectType, privilegeToGrant);
}

TCVNPrivilegeSet TCVNLocalSessionDDL::RevokePrivilege(std::u16string_view authorizationName,
                                                      std::u16string_view objectName, int32_t objectType,
                                                      int32_t privilegeToRevoke) {
  return FSession.RevokePrivilege(authorizationName, objectName, objectType, privilegeToRevoke);
}

// The user comes first and the role second, here and in RevokeRole. The session's bool is handed
// back, so a caller can tell its two outcomes apart without an exception.
bool TCVNLocalSessionDDL::GrantRole(std::u16string_view userName, std::u16string_view roleName) {
  return FSession.GrantRole(userName, roleName);
}

bool TCVNLocalSessionDDL::RevokeRole(std::u16string_view userName, std::u16string_view roleName) {
  return FSession.RevokeRole(userName, roleName);
}

// Creating a database uses one container, owned by the caller until End or Cancel. Altering one
// uses two, as BeginAlterDatabase shows.
std::unique_ptr<TCVNDatabaseContainer> TCVNLocalSessionDDL::BeginCreateDatabase(
    std::u16string_view newDatabaseName) {
  return FSession.BeginCreateDatabase(newDatabaseName);
}

void TCVNLocalSessionDDL::EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  FSession.EndCreateDatabase(std::move(newDatabase));
}

void TCVNLocalSessionDDL::CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  FSession.CancelCreateDatabase(std::move(newDatabase));
}

// Two objects come out of this call. The returned container is owned by the caller, while
// existingDatabase is a raw pointer, passed by reference so that the session can set it, and
// carries no ownership. Keep both, because EndAlterDatabase and CancelAlterDatabase each need the
// pair.
std::unique_ptr<TCVNDatabaseContainer> TCVNLocalSessionDDL::BeginAlterDatabase(
    std::u16string_view databaseName, TCVNDatabaseContainer*& existingDatabase) {
  return FSession.BeginAlterDatabase(databaseName, existingDatabase);
}

// The caller dereferences the pointer obtained from BeginAlterDatabase to pass existingDatabase,
// so that pointer must not be null. Ownership of newDatabase moves to the session, while
// existingDatabase is merely borrowed.
void TCVNLocalSessionDDL::EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                           std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  FSession.EndAlterDatabase(existingDatabase, std::move(newDatabase));
}

// Cancelling needs both containers too, and it consumes newDatabase just as EndAlterDatabase does,
// so neither call can follow the other with the same container.
void TCVNLocalSessionDDL::CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                              std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  FSession.CancelAlterDatabase(existingDatabase, std::move(newDatabase));
}

std::unique_ptr<TCVNStore> TCVNLocalSessionDDL::BeginCreateStore(std::u16string_view newStoreName) {
  return FSession.BeginCreateStore(newStoreName);
}

void TCVNLocalSessionDDL::EndCreateStore(std::unique_ptr<TCVNStore> newStore) {
  FSession.EndCreateStore(std::move(newStore));
}

void TCVNLocalSessionDDL::CancelCreateStore(std::unique_ptr<TCVNStore> newStore) {
  FSession.CancelCreateStore(std::move(newStore));
}

// Stores have the single-object form of altering: one borrowed reference, passed back to End or
// Cancel, with no second copy for the caller to manage as there is for databases.
TCVNStore& TCVNLocalSessionDDL::BeginAlterStore(std::u16string_view storeName) {
  return FSession.BeginAlterStore(storeName);
}

void TCVNLocalSessionDDL::EndAlterStore(TCVNStore& store) { FSession.EndAlterStore(store); }

void TCVNLocalSessionDDL::CancelAlterStore(TCVNStore& store) { FSession.CancelAlterStore(store); }

std::unique_ptr<TCVNModule> TCVNLocalSessionDDL::BeginCreateModule(std::u16string_view newModuleName) {
  return FSession.BeginCreateModule(newModuleName);
}

// The unique_ptr parameter is destroyed in this translation unit, so TCVNModule must be a complete
// type here; a forward declaration would not be enough. The same holds for the other End and
// Cancel methods that take ownership.
void TCVNLocalSessionDDL::EndCreateModule(std::unique_ptr<TCVNModule> newModule) {
  FSession.EndCreateModule(std::move(newModule));
}

void TCVNLocalSessionDDL::CancelCreateModule(std::unique_ptr<TCVNModule> newModule) {
  FSession.CancelCreateModule(std::move(newModule));
}

TCVNModule& TCVNLocalSessionDDL::BeginAlterModule(std::u16string_view moduleName) {
  return FSession.BeginAlterModule(moduleName);
}

void TCVNLocalSessionDDL::EndAlterModule(TCVNModule& module) { FSession.EndAlterModule(module); }

void TCVNLocalSessionDDL::CancelAlterModule(TCVNModule& module) { FSession.CancelAlterModule(module); }

// Read from the session settings at the moment of the call and returned by value, so a string
// obtained earlier does not follow later changes to the settings.
std::u16string TCVNLocalSessionDDL::DefaultStoreSignature() { return FSession.Settings().Signature(); }

// The default for stores is the session's communications encryption password; there is no separate
// store setting behind this method. Changing that setting therefore changes what later calls
// return.
std::u16string TCVNLocalSessionDDL::DefaultStoreEncryptionPassword() {
  return FSession.Settings().CommsEncryptionPassword();
}

// sessionID selects the server session to act on, while FSession is the session issuing the
// request. RemoveServerSession takes the same kind of ID but is a separate request, and neither
// method calls the other.
void TCVNLocalSessionDDL::DisconnectServerSession(int32_t sessionID) {
  FSession.DisconnectServerSession(sessionID);
}

void TCVNLocalSessionDDL::RemoveServerSession(int32_t sessionID) { FSession.RemoveServerSession(sessionID); }

std::unique_ptr<TCVNJob> TCVNLocalSessionDDL::BeginCreateJob(std::u16string_view newJobName) {
  return FSession.BeginCreateJob(newJobName);
}

void TCVNLocalSessionDDL::EndCreateJob(std::unique_ptr<TCVNJob> newJob) {
  FSession.EndCreateJob(std::move(newJob));
}

void TCVNLocalSessionDDL::CancelCreateJob(std::unique_ptr<TCVNJob> newJob) {
  FSession.CancelCreateJob(std::move(newJob));
}

// The job is borrowed for editing. EnableJob and DisableJob take just a name, so switching a job
// on or off does not need this Begin and End sequence.
TCVNJob& TCVNLocalSessionDDL::BeginAlterJob(std::u16string_view jobName) {
  return FSession.BeginAlterJob(jobName);
}

void TCVNLocalSessionDDL::EndAlterJob(TCVNJob& job) { FSession.EndAlterJob(job); }

void TCVNLocalSessionDDL::CancelAlterJob(TCVNJob& job) { FSession.CancelAlterJob(job); }

void TCVNLocalSessionDDL::EnableJob(std::u16string_view jobName) { FSession.EnableJob(jobName); }

void TCVNLocalSessionDDL::DisableJob(std::u16string_view jobName) { FSession.DisableJob(jobName); }

// Takes no name, unlike EnableJob, and makes one call to the session instead of looping over jobs
// here. DisableJobs pairs with it in the same way.
void TCVNLocalSessionDDL::EnableJobs() { FSession.EnableJobs(); }

void TCVNLocalSessionDDL::DisableJobs() { FSession.DisableJobs(); }

// Easily confused with ResetJob: this one has no job name and concerns the jobs table, while
// ResetJob is given one named job.
void TCVNLocalSessionDDL::ResetJobsTable() { FSession.ResetJobsTable(); }

void TCVNLocalSessionDDL::ResetJob(std::u16string_view jobName) { FSession.ResetJob(jobName); }

// Migrators, text filters and word generators repeat the pattern used for users: an owned object
// when creating, a borrowed reference when altering.
std::unique_ptr<TCVNMigrator> TCVNLocalSessionDDL::BeginCreateMigrator(std::u16string_view newMigratorName) {
  return FSession.BeginCreateMigrator(newMigratorName);
}

void TCVNLocalSessionDDL::EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  FSession.EndCreateMigrator(std::move(newMigrator));
}

void TCVNLocalSessionDDL::CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  FSession.CancelCreateMigrator(std::move(newMigrator));
}

TCVNMigrator& TCVNLocalSessionDDL::BeginAlterMigrator(std::u16string_view migratorName) {
  return FSession.BeginAlterMigrator(migratorName);
}

void TCVNLocalSessionDDL::EndAlterMigrator(TCVNMigrator& migrator) { FSession.EndAlterMigrator(migrator); }

void TCVNLocalSessionDDL::CancelAlterMigrator(TCVNMigrator& migrator) {
  FSession.CancelAlterMigrator(migrator);
}

std::unique_ptr<TCVNTextFilter> TCVNLocalSessionDDL::BeginCreateTextFilter(
    std::u16string_view newTextFilterName) {
  return FSession.BeginCreateTextFilter(newTextFilterName);
}

void TCVNLocalSessionDDL::EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  FSession.EndCreateTextFilter(std::move(newTextFilter));
}

void TCVNLocalSessionDDL::CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  FSession.CancelCreateTextFilter(std::move(newTextFilter));
}

// The reference must go back to EndAlterTextFilter or CancelAlterTextFilter. Neither takes a name,
// so the object itself tells the session which filter is meant.
TCVNTextFilter& TCVNLocalSessionDDL::BeginAlterTextFilter(std::u16string_view textFilterName) {
  return FSession.BeginAlterTextFilter(textFilterName);
}

void TCVNLocalSessionDDL::EndAlterTextFilter(TCVNTextFilter& textFilter) {
  FSession.EndAlterTextFilter(textFilter);
}

void TCVNLocalSessionDDL::CancelAlterTextFilter(TCVNTextFilter& textFilter) {
  FSession.CancelAlterTextFilter(textFilter);
}

std::unique_ptr<TCVNWordGenerator> TCVNLocalSessionDDL::BeginCreateWordGenerator(
    std::u16string_view newWordGeneratorName) {
  return FSession.BeginCreateWordGenerator(newWordGeneratorName);
}

// Consumes the generator from BeginCreateWordGenerator. CancelCreateWordGenerator consumes it as
// well, so a caller decides between the two before giving up its pointer.
void TCVNLocalSessionDDL::EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  FSession.EndCreateWordGenerator(std::move(newWordGenerator));
}

void TCVNLocalSessionDDL::CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  FSession.CancelCreateWordGenerator(std::move(newWordGenerator));
}

TCVNWordGenerator& TCVNLocalSessionDDL::BeginAlterWordGenerator(std::u16string_view wordGeneratorName) {
  return FSession.BeginAlterWordGenerator(wordGeneratorName);
}

void TCVNLocalSessionDDL::EndAlterWordGenerator(TCVNWordGenerator& wordGenerator) {
  FSession.EndAlterWordGenerator(wordGenerator);
}

void TCVNLocalSessionDDL::CancelAlterWordGenerator(TCVNWordGenerator& wordGenerator) {
  FSession.CancelAlterWordGenerator(wordGenerator);
}

// Both limits are 32-bit integers, with the minimum execution time first and the maximum number of
// logged statements second, so swapped values would compile unnoticed.
void TCVNLocalSessionDDL::EnableStatementLogging(int32_t minStatementExecutionTime,
                                                 int32_t maxLoggedStatements) {
  FSession.EnableStatementLogging(minStatementExecutionTime, maxLoggedStatements);
}

void TCVNLocalSessionDDL::DisableStatementLogging() { FSession.DisableStatementLogging(); }

// BackupDatabase and RestoreDatabase read the session's backups store when their own storeName is
// empty, so this has to run before a statement that relies on that fallback.
void TCVNLocalSessionDDL::SetBackupsStore(std::u16string_view storeName) {
  FSession.SetBackupsStore(storeName);
}

// No method here falls back to the files store; the store file methods above pass on the store
// name they are given.
void TCVNLocalSessionDDL::SetFilesStore(std::u16string_view storeName) { FSession.SetFilesStore(storeName); }

// The counterpart of SetBackupsStore for SaveDatabaseUpdates and LoadDatabaseUpdates, which read
// the updates store when no store is named. The two settings are separate, so changing one does
// not redirect the other's statements.
void TCVNLocalSessionDDL::SetUpdatesStore(std::u16string_view storeName) {
  FSession.SetUpdatesStore(storeName);
}

void TCVNLocalSessionDDL::SetMigrator(std::u16string_view migratorName) {
  FSession.SetMigrator(migratorName);
}

void TCVNLocalSessionDDL::SetInformationCollation(std::u16string_view collationName) {
  FSession.SetInformationCollation(collationName);
}

// BackupsStore() is evaluated even when storeName is given, because it is an argument to StoreOr;
// its value is then ignored. The three trailing flags share a type and are passed in the order
// catalog, catalog only, updates. How they combine, and what an empty table list means, is decided
// in SessionBackupDatabase.
void TCVNLocalSessionDDL::BackupDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                                         std::u16string_view storeName,
                                         const std::vector<std::u16string>& tablesToBackup,
                                         std::u16string_view backupDescription, int32_t backupCompression,
                                         bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  SessionBackupDatabase(FSession, databaseName, backupName, StoreOr(storeName, FSession.BackupsStore()),
                        tablesToBackup, backupDescription, backupCompression, backupCatalog,
                        backupCatalogOnly, backupUpdates);
}

// Uses the same fallback as BackupDatabase, so a backup made without a store name is looked for in
// the same place, provided the session's backups store has not changed in between.
void TCVNLocalSessionDDL::RestoreDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                                          std::u16string_view storeName,
                                          const std::vector<std::u16string>& tablesToRestore,
                                          bool restoreCatalog, bool restoreCatalogOnly,
                                          bool resetPublishedTables) {
  SessionRestoreDatabase(FSession, databaseName, backupName, StoreOr(storeName, FSession.BackupsStore()),
                         tablesToRestore, restoreCatalog, restoreCatalogOnly, resetPublishedTables);
}

// Falls back to the updates store, not the backups store. The flags are not adjacent:
// removeUpdates comes before the description and compression, and onlyIfNotEmpty comes last.
void TCVNLocalSessionDDL::SaveDatabaseUpdates(std::u16string_view databaseName,
                                              std::u16string_view updatesName, std::u16string_view storeName,
                                              const std::vector<std::u16string>& tablesToSave,
                                              bool removeUpdates, std::u16string_view updatesDescription,
                                              int32_t updatesCompression, bool onlyIfNotEmpty) {
  SaveSessionDatabaseUpdates(FSession, databaseName, updatesName, StoreOr(storeName, FSession.UpdatesStore()),
                             tablesToSave, removeUpdates, updatesDescription, updatesCompression,
                             onlyIfNotEmpty);
}

// Resolves an empty storeName just as SaveDatabaseUpdates does, so saving and loading under the
// same updatesName meet in one store while the session's setting stays the same.
void TCVNLocalSessionDDL::LoadDatabaseUpdates(std::u16string_view databaseName,
                                              std::u16string_view updatesName, std::u16string_view storeName,
                                              const std::vector<std::u16string>& tablesToLoad,
                                              TCVNLoadUpdatesOptions loadOptions) {
  LoadSessionDatabaseUpdates(FSession, databaseName, updatesName, StoreOr(storeName, FSession.UpdatesStore()),
                             tablesToLoad, loadOptions);
}

// Publishing involves no store, so StoreOr plays no part. The table list and the publishBy value
// go through as given, and UnpublishDatabase has no counterpart to publishBy.
void TCVNLocalSessionDDL::PublishDatabase(std::u16string_view databaseName,
                                          const std::vector<std::u16string>& tablesToPublish,
                                          int32_t publishBy) {
  PublishSessionDatabase(FSession, databaseName, tablesToPublish, publishBy);
}

void TCVNLocalSessionDDL::UnpublishDatabase(std::u16string_view databaseName,
                                            const std::vector<std::u16string>& tablesToUnpublish) {
  UnpublishSessionDatabase(FSession, databaseName, tablesToUnpublish);
}

// databaseName comes first and the target second, and the two are not interchangeable by type
// checking. The terminator is one char16_t, so a multi-character separator cannot be passed.
// Nothing is returned, so the outcome of the comparison does not reach the caller as a result
// value.
void TCVNLocalSessionDDL::CompareDatabase(std::u16string_view databaseName,
                                          std::u16string_view targetDatabaseName,
                                          char16_t statementTerminator) {
  SessionCompareDatabase(FSession, databaseName, targetDatabaseName, statementTerminator);
}

}  // namespace cvn
