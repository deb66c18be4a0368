#include "engine/local/session/cvnsessionddl.h"

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

void TCVNLocalSessionDDL::LogException(const std::exception& error, int32_t functionCode) {
  FSession.LogException(error, functionCode);
}

std::unique_ptr<TCVNUser> TCVNLocalSessionDDL::BeginCreateUser(std::u16string_view newUserName) {
  return FSession.BeginCreateUser(newUserName);
}

void TCVNLocalSessionDDL::EndCreateUser(std::unique_ptr<TCVNUser> newUser) {
  FSession.EndCreateUser(std::move(newUser));
}

void TCVNLocalSessionDDL::CancelCreateUser(std::unique_ptr<TCVNUser> newUser) {
  FSession.CancelCreateUser(std::move(newUser));
}

TCVNUser& TCVNLocalSessionDDL::BeginAlterUser(std::u16string_view userName) {
  return FSession.BeginAlterUser(userName);
}

void TCVNLocalSessionDDL::EndAlterUser(TCVNUser& user) { FSession.EndAlterUser(user); }

void TCVNLocalSessionDDL::CancelAlterUser(TCVNUser& user) { FSession.CancelAlterUser(user); }

std::unique_ptr<TCVNRole> TCVNLocalSessionDDL::BeginCreateRole(std::u16string_view newRoleName) {
  return FSession.BeginCreateRole(newRoleName);
}

void TCVNLocalSessionDDL::EndCreateRole(std::unique_ptr<TCVNRole> newRole) {
  FSession.EndCreateRole(std::move(newRole));
}

void TCVNLocalSessionDDL::CancelCreateRole(std::unique_ptr<TCVNRole> newRole) {
  FSession.CancelCreateRole(std::move(newRole));
}

TCVNRole& TCVNLocalSessionDDL::BeginAlterRole(std::u16string_view roleName) {
  return FSession.BeginAlterRole(roleName);
}

void TCVNLocalSessionDDL::EndAlterRole(TCVNRole& role) { FSession.EndAlterRole(role); }

void TCVNLocalSessionDDL::CancelAlterRole(TCVNRole& role) { FSession.CancelAlterRole(role); }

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

bool TCVNLocalSessionDDL::IsAdministrator() { return FSession.IsAdministrator(); }

void TCVNLocalSessionDDL::LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                                   const std::u16string& eventDescription) {
  FSession.LogEvent(eventCategory, eventFunctionCode, eventErrorCode, eventDescription);
}

void TCVNLocalSessionDDL::CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) {
  FSession.CheckStoreFileName(storeName, fileName);
}

void TCVNLocalSessionDDL::CopyStoreFile(std::u16string_view sourceStoreName,
                                        std::u16string_view sourceFileName, std::u16string_view destFileName,
                                        std::u16string_view destStoreName) {
  FSession.CopyStoreFile(sourceStoreName, sourceFileName, destFileName, destStoreName);
}

void TCVNLocalSessionDDL::RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                          std::u16string_view newFileName) {
  FSession.RenameStoreFile(storeName, fileName, newFileName);
}

void TCVNLocalSessionDDL::DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) {
  FSession.DeleteStoreFile(storeName, fileName);
}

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

bool TCVNLocalSessionDDL::GrantRole(std::u16string_view userName, std::u16string_view roleName) {
  return FSession.GrantRole(userName, roleName);
}

bool TCVNLocalSessionDDL::RevokeRole(std::u16string_view userName, std::u16string_view roleName) {
  return FSession.RevokeRole(userName, roleName);
}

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

std::unique_ptr<TCVNDatabaseContainer> TCVNLocalSessionDDL::BeginAlterDatabase(
    std::u16string_view databaseName, TCVNDatabaseContainer*& existingDatabase) {
  return FSession.BeginAlterDatabase(databaseName, existingDatabase);
}

void TCVNLocalSessionDDL::EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                           std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  FSession.EndAlterDatabase(existingDatabase, std::move(newDatabase));
}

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

TCVNStore& TCVNLocalSessionDDL::BeginAlterStore(std::u16string_view storeName) {
  return FSession.BeginAlterStore(storeName);
}

void TCVNLocalSessionDDL::EndAlterStore(TCVNStore& store) { FSession.EndAlterStore(store); }

void TCVNLocalSessionDDL::CancelAlterStore(TCVNStore& store) { FSession.CancelAlterStore(store); }

std::unique_ptr<TCVNModule> TCVNLocalSessionDDL::BeginCreateModule(std::u16string_view newModuleName) {
  return FSession.BeginCreateModule(newModuleName);
}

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

std::u16string TCVNLocalSessionDDL::DefaultStoreSignature() { return FSession.Settings().Signature(); }

std::u16string TCVNLocalSessionDDL::DefaultStoreEncryptionPassword() {
  return FSession.Settings().CommsEncryptionPassword();
}

void TCVNLocalSessionDDL::DisconnectServerSession(int32_t sessionID) {
  FSession.DisconnectServerSession(sessionID);
}

void TCVNLocalSessionDDL::RemoveServerSession(int32_t sessionID) { FSession.RemoveServerSession(sessionID); }

}  // namespace cvn
