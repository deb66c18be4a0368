// The configuration statements of a local session on databases, users, roles
// and privileges, and the session's store and migrator settings.

#include <filesystem>
#include <system_error>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/security/cvnauthorization.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/session/cvnconfiginfo.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/session/cvnsessionstatement.h"

namespace cvn {

namespace fs = std::filesystem;

using TAction = TCVNStatusAction;

// ---- Statement frame ------------------------------------------------------------------------

void TCVNLocalSessionManager::CheckConfigStatement(std::u16string_view statement, bool administrator) const {
  // The first check that fails decides which error the client sees. BeginAlterUser makes the same
  // three checks itself, because there the need for the administrators role depends on which user
  // is named.
  CheckLoggedIn(statement);
  if (administrator) CheckAdministrator(statement);
  CheckConfigReadOnly(statement);
}

// Every lock taken here needs an UnlockExclusive. DropUser and RenameUser pair them with a scope
// guard, while BeginAlterUser keeps the lock across calls and notes it in FAlterUserLocked.
void TCVNLocalSessionManager::LockExclusive(TCVNLockableConfigObject& object) {
  FConfiguration->LockManager().LockObject(object, ltExclusive, -1);
}

// Being noexcept, it can run from scope guards while another exception is on its way. The lock
// state is tested first, so an object that is not locked exclusively is left alone.
void TCVNLocalSessionManager::UnlockExclusive(TCVNLockableConfigObject& object) noexcept {
  // The statement's own outcome is the one to report.
  Quietly([&] {
    if (object.LockState().Contains(lsExclusiveLocked))
      FConfiguration->LockManager().UnlockObject(object, ltExclusive);
  });
}

// ---- Databases --------------------------------------------------------------------------------

namespace {

// Unlike the function of the same name for backups, this one does not refuse system objects. The
// callers check that themselves, since DROP and RENAME let the system user through and ALTER does
// not.
TCVNDatabaseContainer& FindDatabase(TCVNConfig& config, std::u16string_view name) {
  return static_cast<TCVNDatabaseContainer&>(*config.Databases().FindByName(name, nullptr, true));
}

// The folder a database on disk keeps its files in, ending in "/".
std::u16string DiskFolder(const TCVNDatabaseContainer& database, const std::u16string& configPath) {
  // A path starting with "/" is taken as it stands, any other is placed below the configuration
  // folder. With the configuration in /srv/cfg, the path "sales" gives "/srv/cfg/sales/".
  const std::u16string path = database.Path();
  if (!path.empty() && path.front() == u'/') return AddTrailingBackslash(path);
  return AddTrailingBackslash(AddTrailingBackslash(configPath) + path);
}

// The path counts only for databases on disk: two in memory are in the same place whatever their
// paths say, and one in memory is never in the same place as one on disk.
bool SamePlace(const TCVNDatabaseContainer& existing, const TCVNDatabaseContainer& changed) {
  return existing.InMemory() == changed.InMemory() &&
         (existing.InMemory() || SameTextIgnoreCase(existing.Path(), changed.Path()));
}

[[noreturn]] void RaiseMoveError(const TCVNDatabaseContainer& database, std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::ObjectError, {database.GetTypeName(), database.Name(), reason});
}

// Moves a closed database's folder. A move within one file system renames
// it; across file systems the files are copied and the old folder removed
// only once the copy is whole.
void MoveFolder(const TCVNDatabaseContainer& database, const std::u16string& from, const std::u16string& to) {
  // The trailing separator has to go before parent_path is used below: the parent of "/a/b/" is
  // "/a/b", that of "/a/b" is "/a". With the separator kept, the target itself would be created
  // instead of the folder around it.
  const fs::path source(Utf16ToUtf8(RemoveTrailingBackslash(from)));
  const fs::path target(Utf16ToUtf8(RemoveTrailingBackslash(to)));
  std::error_code error;
  // A target that holds files is refused before anything is touched. A missing or an empty one is
  // accepted.
  if (fs::exists(target, error) && !fs::is_empty(target, error))
    RaiseMoveError(database, FormatStr(u"The path %s is not empty", {to}));
  // Errors of this step and the next are not looked at here: if the parent folder could not be
  // made, the rename fails in its turn and supplies the reason for the message.
  fs::create_directories(target.parent_path(), error);
  fs::remove(target, error);  // an empty folder only
  error.clear();
  fs::rename(source, target, error);
  if (!error) return;
  // Only a move across file systems goes on to copying. After any other error the source is still
  // in its old place and the move is given up.
  if (error != std::errc::cross_device_link)
    RaiseMoveError(database,
                   FormatStr(u"The files cannot be moved to %s (%s)", {to, Utf8ToUtf16(error.message())}));
  error.clear();
  fs::copy(source, target, fs::copy_options::recursive, error);
  if (error) {
    // The clean-up gets an error code of its own, since the message below still needs the one from
    // the copy.
    std::error_code ignored;
    fs::remove_all(target, ignored);
    RaiseMoveError(database,
                   FormatStr(u"The files cannot be copied to %s (%s)", {to, Utf8ToUtf16(error.message())}));
  }
  fs::remove_all(source, error);
}

}  // namespace

// CREATE DATABASE is spread over two calls. This one starts the configuration update and hands out
// a new container that is not in the list yet; the caller fills it in and gives it back to
// EndCreateDatabase or CancelCreateDatabase, which finish the held statement. Until then the
// caller owns the container.
std::unique_ptr<TCVNDatabaseContainer> TCVNLocalSessionManager::BeginCreateDatabase(
    std::u16string_view newDatabaseName) {
  TCVNSessionStatement statement(*this, TAction::Create, u"database", newDatabaseName);
  return statement.Run([&] {
    CheckConfigStatement(FormatStr(u"CREATE DATABASE %s", {newDatabaseName}), true);
    statement.BeginUpdate();
    std::unique_ptr<TCVNPrivilegedConfigObject> made = Config().Databases().GetNewObject(FCurrentUser);
    made->SetName(newDatabaseName);
    statement.Started();
    statement.Hold();
    // The list makes its objects under the base type, so ownership is released from that pointer
    // and taken over by one of the derived type.
    return std::unique_ptr<TCVNDatabaseContainer>(static_cast<TCVNDatabaseContainer*>(made.release()));
  });
}

void TCVNLocalSessionManager::EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  // The statement takes the name from the new container here, before ownership moves into the list
  // below and the parameter becomes null.
  TCVNSessionStatement statement(*this, TAction::Create, u"database", newDatabase->NameField());
  statement.Resume();
  statement.Run([&] {
    auto& added = static_cast<TCVNDatabaseContainer&>(Config().Databases().Add(std::move(newDatabase)));
    // The privileges are granted through the reference that Add returns, as newDatabase no longer
    // points to the container.
    added.GrantDefaultPrivileges();
    statement.EndUpdate();
  });
}

// The container was not added to the configuration, so once the held statement is cancelled it is
// simply destroyed with the parameter.
void TCVNLocalSessionManager::CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newDatabase.get());
}

// The caller edits a temporary copy, not the container in the list. AlterDatabaseFiles can then
// compare old and new settings to find out what has to happen to the files, and a cancelled
// statement leaves the existing container without the edits.
std::unique_ptr<TCVNDatabaseContainer> TCVNLocalSessionManager::BeginAlterDatabase(
    std::u16string_view existingDatabaseName, TCVNDatabaseContainer*& existingDatabase) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"database", existingDatabaseName);
  return statement.Run([&] {
    CheckConfigStatement(FormatStr(u"ALTER DATABASE %s", {existingDatabaseName}), true);
    statement.BeginUpdate();
    TCVNDatabaseContainer& existing = FindDatabase(Config(), existingDatabaseName);
    statement.Started(existing);
    existing.CheckSystemObject();
    std::unique_ptr<TCVNPrivilegedConfigObject> made = Config().Databases().GetNewObject(nullptr);
    made->SetTemporary(true);
    made->Assign(existing, true);
    // Set only once the copy is made, so an error before this leaves the caller's pointer as it
    // was.
    existingDatabase = &existing;
    statement.Hold();
    return std::unique_ptr<TCVNDatabaseContainer>(static_cast<TCVNDatabaseContainer*>(made.release()));
  });
}

// Brings the files in line with the changed settings, then takes the settings over. There are four
// cases: nothing to do on disk, a new encryption in the same place, a move between folders, and a
// change that only an empty database can make. In each of them Assign comes after the file work,
// so a failure there leaves the old place in the configuration.
void TCVNLocalSessionManager::AlterDatabaseFiles(TCVNDatabaseContainer& existingDatabase,
                                                 TCVNDatabaseContainer& newDatabase) {
  const bool samePlace = SamePlace(existingDatabase, newDatabase);
  const bool sameEncryption = existingDatabase.EncryptedCatalog() == newDatabase.EncryptedCatalog();
  TCVNDatabaseManager& manager = GetDatabaseManager(existingDatabase);
  // With the place and the encryption unchanged, or with no files made yet, only the settings
  // change. A database created but not yet written to can thus change place freely.
  if ((samePlace && sameEncryption) || !FDatabases.DatabaseFilesExist(manager)) {
    existingDatabase.Assign(newDatabase, true);
    return;
  }
  // Nobody else may have the database open while its files change.
  manager.Open(ltExclusive);
  // The guard below closes the manager only while this is true. The branches that close it early
  // set the flag to false, so the manager is not closed twice.
  bool opened = true;
  const TCVNFinally close([&] {
    if (opened) manager.Close(true);
  });
  if (samePlace) {
    // The old value is kept apart because the first function given to RewriteCatalog overwrites it
    // in the container; the second one puts it back.
    const bool wasEncrypted = existingDatabase.EncryptedCatalog();
    FDatabases.RewriteCatalog(
        manager, [&] { existingDatabase.SetEncryptedCatalog(newDatabase.EncryptedCatalog()); },
        [&] { existingDatabase.SetEncryptedCatalog(wasEncrypted); });
    existingDatabase.Assign(newDatabase, true);
    return;
  }
  const bool onDisk = !existingDatabase.InMemory() && !newDatabase.InMemory();
  // Example: moving from "sales" to "archive/sales" with the encryption unchanged comes here. If
  // the encryption changes in the same statement, the move falls through to the case for empty
  // databases.
  if (onDisk && sameEncryption) {
    // The whole folder goes: catalog, tables, journal and lock file.
    const std::u16string from = FDatabases.DatabaseFolder(manager);
    // The order matters: the folder is asked for and the files are flushed while the manager is
    // open, and the manager is closed before the folder is renamed or copied away beneath it.
    FDatabases.FlushDatabaseFiles(manager);
    manager.Close(true);
    opened = false;
    MoveFolder(existingDatabase, from, DiskFolder(newDatabase, FSettings->ConfigPath()));
    existingDatabase.Assign(newDatabase, true);
    return;
  }
  // Between memory and disk (or with a new encryption on a move) only an
  // empty database goes: its files are dropped and the new place starts
  // afresh at the first open. One that holds objects would leave them behind.
  if (!FDatabases.DatabaseEmpty(manager))
    RaiseMoveError(existingDatabase, u"A database that holds objects cannot be moved into or out of memory");
  // The files are dropped while the container still describes the old place. The manager is freed
  // next, so that one made for the old place is not used for the new, and the new settings come
  // last.
  manager.Close(true);
  opened = false;
  FDatabases.DropDatabaseFiles(manager, false);
  FreeDatabaseManager(existingDatabase);
  existingDatabase.Assign(newDatabase, true);
}

void TCVNLocalSessionManager::EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                               std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"database", existingDatabase.NameField());
  statement.Resume();
  statement.Run([&] {
    AlterDatabaseFiles(existingDatabase, *newDatabase);
    // The temporary copy is destroyed before the update ends; its settings are in the existing
    // container by now.
    newDatabase.reset();
    statement.EndUpdate();
  });
}

// The edited copy is dropped unread with the parameter, so none of its settings reach the existing
// database.
void TCVNLocalSessionManager::CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                                  std::unique_ptr<TCVNDatabaseContainer> /*newDatabase*/) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Alter, &existingDatabase);
}

void TCVNLocalSessionManager::DropDatabase(std::u16string_view databaseName, bool keepContents) {
  TCVNSessionStatement statement(*this, TAction::Drop, u"database", databaseName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"DROP DATABASE %s", {databaseName}), true);
    statement.BeginUpdate();
    TCVNDatabaseContainer& database = FindDatabase(Config(), databaseName);
    statement.Started(database);
    // Only the system user may drop a system database; for others this raises before any file is
    // touched.
    if (!IsSystemUser()) database.CheckSystemObject();
    TCVNDatabaseManager& manager = GetDatabaseManager(database);
    // An open database is refused at once with a lock error instead of being waited for.
    if (manager.Opened())
      throw ECVNException(TCVNErrorTemplate::LockObject,
                          {database.GetTypeName(), database.Name(), u"exclusive"});
    // Files go first, then the manager, then the entry in the configuration. If dropping the files
    // raises, the database is still listed.
    FDatabases.DropDatabaseFiles(manager, keepContents);
    FreeDatabaseManager(database);
    // The removed container is kept in a variable until the lambda ends, so the reference to it
    // stays valid while the update is being ended.
    const std::unique_ptr<TCVNConfigObject> removed = Config().Databases().Remove(database);
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::RenameDatabase(std::u16string_view existingDatabaseName,
                                             std::u16string_view newDatabaseName) {
  TCVNSessionStatement statement(*this, TAction::Rename, u"database", existingDatabaseName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"RENAME DATABASE %s TO %s", {existingDatabaseName, newDatabaseName}),
                         true);
    statement.BeginUpdate();
    TCVNDatabaseContainer& database = FindDatabase(Config(), existingDatabaseName);
    statement.Started(database);
    if (!IsSystemUser()) database.CheckSystemObject();
    // The new name is checked before the files are renamed, so a name that is refused leaves the
    // disk as it was.
    Config().Databases().CheckRename(database, newDatabaseName);
    TCVNDatabaseManager& manager = GetDatabaseManager(database);
    if (manager.Opened())
      throw ECVNException(TCVNErrorTemplate::LockObject,
                          {database.GetTypeName(), database.Name(), u"exclusive"});
    // The files are renamed while the container has its old name. The two names in the
    // configuration follow only if that succeeds.
    FDatabases.RenameDatabaseFiles(manager, newDatabaseName);
    database.SetName(newDatabaseName);
    database.SetInternalName(newDatabaseName);
    statement.EndUpdate();
  });
}

// ---- Session settings ------------------------------------------------------------------------

void TCVNLocalSessionManager::SetStoreSetting(std::u16string_view storeName, std::u16string& setting,
                                              std::u16string_view settingName) {
  {
    // The read covers just the lookup and ends with this block, before the setting changes and the
    // message goes out. An unknown store raises here and leaves the old setting in place; an empty
    // name skips the lookup and clears the setting. The lookup is made for the current user,
    // unlike those of the configuration statements, which pass null.
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    if (!storeName.empty()) Config().Stores().FindByName(storeName, FCurrentUser, true);
  }
  setting = storeName;
  // The tables of the store's files show another store now.
  if (FConfigInformation != nullptr) FConfigInformation->MarkNotLoaded(nullptr);
  StatusMessage(SettingStatusText(settingName));
}

// The member is passed by reference, so SetStoreSetting writes the chosen name straight into it;
// the two setters below work the same way.
void TCVNLocalSessionManager::SetBackupsStore(std::u16string_view storeName) {
  SetStoreSetting(storeName, FBackupsStore, u"backups store");
}

void TCVNLocalSessionManager::SetUpdatesStore(std::u16string_view storeName) {
  SetStoreSetting(storeName, FUpdatesStore, u"updates store");
}

void TCVNLocalSessionManager::SetFilesStore(std::u16string_view storeName) {
  SetStoreSetting(storeName, FFilesStore, u"files store");
}

void TCVNLocalSessionManager::SetMigrator(std::u16string_view migratorName) {
  {
    // Follows the steps of SetStoreSetting: the name is checked under a short read, an empty one
    // clears the setting, and a failed lookup changes nothing. The lookup of a migrator takes no
    // user.
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    if (!migratorName.empty()) Config().Migrators().FindByName(migratorName, true);
  }
  FMigrator = migratorName;
  // The tables of the migrator's parameters and objects show another one now.
  if (FConfigInformation != nullptr) FConfigInformation->MarkNotLoaded(nullptr);
  StatusMessage(SettingStatusText(u"migrator"));
}

// ---- Users ------------------------------------------------------------------------------------

namespace {

// Gives a reference to the user in the list itself, so what a caller changes through it changes
// the configuration. System objects are not refused here.
TCVNUser& FindUser(TCVNConfig& config, std::u16string_view name) {
  return static_cast<TCVNUser&>(*config.Users().FindByName(name, true));
}

TCVNRole& FindRole(TCVNConfig& config, std::u16string_view name) {
  return static_cast<TCVNRole&>(*config.Roles().FindByName(name, true));
}

}  // namespace

// Works as BeginCreateDatabase does: the new user stays outside the list, owned by the caller,
// until EndCreateUser or CancelCreateUser takes it back.
std::unique_ptr<TCVNUser> TCVNLocalSessionManager::BeginCreateUser(std::u16string_view newUserName) {
  TCVNSessionStatement statement(*this, TAction::Create, u"user", newUserName);
  return statement.Run([&] {
    CheckConfigStatement(FormatStr(u"CREATE USER %s", {newUserName}), true);
    statement.BeginUpdate();
    std::unique_ptr<TCVNConfigObject> made = Config().Users().GetNewObject();
    auto& user = static_cast<TCVNUser&>(*made);
    user.SetName(newUserName);
    // A user gets a lock slot of its own, which a new role does not; ALTER, DROP and RENAME USER
    // lock the user object, while the role statements take no such lock.
    user.SetLockSlot(Config().GetNewUserLockSlot());
    statement.Started();
    statement.Hold();
    return std::unique_ptr<TCVNUser>(static_cast<TCVNUser*>(made.release()));
  });
}

void TCVNLocalSessionManager::EndCreateUser(std::unique_ptr<TCVNUser> newUser) {
  TCVNSessionStatement statement(*this, TAction::Create, u"user", newUser->NameField());
  statement.Resume();
  statement.Run([&] {
    auto& added = static_cast<TCVNUser&>(Config().Users().Add(std::move(newUser)));
    // The user has to be in the list first; the public role is then granted through the reference
    // that Add returns.
    added.GrantRole(FCurrentUser, Config().PublicRole());
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::CancelCreateUser(std::unique_ptr<TCVNUser> newUser) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newUser.get());
}

// Unlike ALTER DATABASE, this hands out the user in the list itself, not a copy. The values the
// caller may not be entitled to change are therefore noted here, and EndAlterUser compares them
// after the edits.
TCVNUser& TCVNLocalSessionManager::BeginAlterUser(std::u16string_view existingUserName) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"user", existingUserName);
  return statement.Run([&]() -> TCVNUser& {
    const std::u16string text = FormatStr(u"ALTER USER %s", {existingUserName});
    CheckLoggedIn(text);
    // Names are compared without regard to case, so a user logged in as "Anna" may alter "ANNA"
    // without the administrators role.
    const bool himself = SameTextIgnoreCase(existingUserName, GetLoginUserName());
    if (!himself) CheckAdministrator(text);
    CheckConfigReadOnly(text);
    statement.BeginUpdate();
    TCVNUser& user = FindUser(Config(), existingUserName);
    statement.Started(user);
    user.CheckSystemObject();
    // Cleared before the lock is tried and set only once it is held, so a lock that fails leaves
    // nothing for EndAlterUser or CancelAlterUser to release.
    FAlterUserLocked = false;
    // His own login holds his user shared: a lock would wait on itself.
    if (&user != FCurrentUser) {
      LockExclusive(user);
      FAlterUserLocked = true;
    }
    // Taken after the lock, just before the user is handed out. The password is left out, since
    // its change needs no check at the end.
    FAlterUserDescription = user.Description();
    FAlterUserAttributes = user.Attributes();
    FAlterUserDisabled = user.Disabled();
    statement.Hold();
    return user;
  });
}

void TCVNLocalSessionManager::EndAlterUser(TCVNUser& existingUser) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"user", existingUser.NameField());
  statement.Resume();
  // Registered before the work runs. The exchange reads the flag and clears it in one step, so the
  // lock is released at most once, and not at all for a user altering himself.
  statement.OnEnd([this, &existingUser] {
    if (std::exchange(FAlterUserLocked, false)) UnlockExclusive(existingUser);
  });
  // The check has to wait until here because the edits happen between the two calls. A user
  // without the role who changed his description as well as his password gets the error, and the
  // update is not brought to its normal end.
  statement.Run([&] {
    // Without the administrators role a user changes only his password.
    if (!IsAdministrator() &&
        (existingUser.Description() != FAlterUserDescription ||
         existingUser.Attributes() != FAlterUserAttributes || existingUser.Disabled() != FAlterUserDisabled))
      RaiseAdministratorRequired(FormatStr(u"ALTER USER %s other than its password", {existingUser.Name()}));
    statement.EndUpdate();
  });
}

// Gives back the lock of BeginAlterUser first, then cancels the held statement. Where no lock was
// taken the flag is false and only the cancelling remains.
void TCVNLocalSessionManager::CancelAlterUser(TCVNUser& existingUser) {
  if (std::exchange(FAlterUserLocked, false)) UnlockExclusive(existingUser);
  TCVNSessionStatement::CancelHeld(*this, TAction::Alter, &existingUser);
}

void TCVNLocalSessionManager::DropUser(std::u16string_view userName) {
  TCVNSessionStatement statement(*this, TAction::Drop, u"user", userName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"DROP USER %s", {userName}), true);
    statement.BeginUpdate();
    TCVNUser& user = FindUser(Config(), userName);
    statement.Started(user);
    if (!IsSystemUser()) user.CheckSystemObject();
    // Fails while the user is logged in anywhere.
    LockExclusive(user);
    {
      const TCVNFinally unlock([this, &user] { UnlockExclusive(user); });
      // What depends on the user is dropped first; the check after it then raises if something
      // still stands in the way, and the user stays in the list.
      user.DropDependencies();
      user.CheckDependencies(u"dropped");
    }
    // The block above has released the lock by now, while the user was still in the list. The
    // variable keeps the removed object alive until the update has ended.
    const std::unique_ptr<TCVNConfigObject> removed = Config().Users().Remove(user);
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::RenameUser(std::u16string_view existingUserName,
                                         std::u16string_view newUserName) {
  TCVNSessionStatement statement(*this, TAction::Rename, u"user", existingUserName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"RENAME USER %s TO %s", {existingUserName, newUserName}), true);
    statement.BeginUpdate();
    TCVNUser& user = FindUser(Config(), existingUserName);
    statement.Started(user);
    if (!IsSystemUser()) user.CheckSystemObject();
    // Checked before the lock is taken, so a refused name does not have to wait for one.
    Config().Users().CheckRename(user, newUserName);
    LockExclusive(user);
    {
      const TCVNFinally unlock([this, &user] { UnlockExclusive(user); });
      // The dependents are given the new name while the user still has the old one, and both steps
      // happen under the exclusive lock.
      user.AlterDependencies(newUserName);
      user.SetName(newUserName);
    }
    statement.EndUpdate();
  });
}

// ---- Roles --------------------------------------------------------------------------------------

std::unique_ptr<TCVNRole> TCVNLocalSessionManager::BeginCreateRole(std::u16string_view newRoleName) {
  TCVNSessionStatement statement(*this, TAction::Create, u"role", newRoleName);
  return statement.Run([&] {
    CheckConfigStatement(FormatStr(u"CREATE ROLE %s", {newRoleName}), true);
    statement.BeginUpdate();
    std::unique_ptr<TCVNConfigObject> made = Config().Roles().GetNewObject();
    made->SetName(newRoleName);
    statement.Started();
    statement.Hold();
    return std::unique_ptr<TCVNRole>(static_cast<TCVNRole*>(made.release()));
  });
}

// A new role gets no grants of its own here, unlike a new database with its default privileges or
// a new user with the public role.
void TCVNLocalSessionManager::EndCreateRole(std::unique_ptr<TCVNRole> newRole) {
  TCVNSessionStatement statement(*this, TAction::Create, u"role", newRole->NameField());
  statement.Resume();
  statement.Run([&] {
    Config().Roles().Add(std::move(newRole));
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::CancelCreateRole(std::unique_ptr<TCVNRole> newRole) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newRole.get());
}

// Hands out the role in the list itself, with neither a copy nor a lock. The caller's edits take
// effect on it directly between this call and EndAlterRole.
TCVNRole& TCVNLocalSessionManager::BeginAlterRole(std::u16string_view existingRoleName) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"role", existingRoleName);
  return statement.Run([&]() -> TCVNRole& {
    CheckConfigStatement(FormatStr(u"ALTER ROLE %s", {existingRoleName}), true);
    statement.BeginUpdate();
    TCVNRole& role = FindRole(Config(), existingRoleName);
    statement.Started(role);
    role.CheckSystemObject();
    statement.Hold();
    return role;
  });
}

void TCVNLocalSessionManager::EndAlterRole(TCVNRole& existingRole) {
  TCVNSessionStatement statement(*this, TAction::Alter, u"role", existingRole.NameField());
  statement.Resume();
  // Nothing is left to apply, as the role was edited in place; only the held update has to end.
  statement.Run([&] { statement.EndUpdate(); });
}

void TCVNLocalSessionManager::CancelAlterRole(TCVNRole& existingRole) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Alter, &existingRole);
}

void TCVNLocalSessionManager::DropRole(std::u16string_view roleName) {
  TCVNSessionStatement statement(*this, TAction::Drop, u"role", roleName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"DROP ROLE %s", {roleName}), true);
    statement.BeginUpdate();
    TCVNRole& role = FindRole(Config(), roleName);
    statement.Started(role);
    if (!IsSystemUser()) role.CheckSystemObject();
    // The same order as in DropUser: drop the dependencies, let the check raise if some remain,
    // and only then remove the role. No exclusive lock is taken.
    role.DropDependencies();
    role.CheckDependencies(u"dropped");
    const std::unique_ptr<TCVNConfigObject> removed = Config().Roles().Remove(role);
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::RenameRole(std::u16string_view existingRoleName,
                                         std::u16string_view newRoleName) {
  TCVNSessionStatement statement(*this, TAction::Rename, u"role", existingRoleName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"RENAME ROLE %s TO %s", {existingRoleName, newRoleName}), true);
    statement.BeginUpdate();
    TCVNRole& role = FindRole(Config(), existingRoleName);
    statement.Started(role);
    if (!IsSystemUser()) role.CheckSystemObject();
    // Once the name has passed the check, the dependents are changed before the role itself, as in
    // RenameUser.
    Config().Roles().CheckRename(role, newRoleName);
    role.AlterDependencies(newRoleName);
    role.SetName(newRoleName);
    statement.EndUpdate();
  });
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------

namespace {

// The privileges 0..10 the authorization holds on the object by grant.
TCVNPrivilegeSet GrantedSet(const TCVNPrivilegedConfigObject& object, const TCVNConfigObject& authorization) {
  TCVNPrivilegeSet set = 0;
  // FindPrivilege needs somewhere to put a position; only its answer of found or not found is used
  // here.
  int32_t index = -1;
  for (int32_t number = prSelect; number <= prExecute; ++number)
    if (object.FindPrivilege(authorization, number, index)) IncludePrivilege(set, number);
  return set;
}

}  // namespace

bool TCVNLocalSessionManager::GrantRole(std::u16string_view userName, std::u16string_view roleName) {
  bool changed = false;
  TCVNSessionRoleStatement statement(*this, true, userName, roleName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"GRANT %s TO %s", {roleName, userName}), true);
    statement.BeginUpdate();
    TCVNUser& user = FindUser(Config(), userName);
    if (!IsSystemUser()) user.CheckSystemObject();
    TCVNRole& role = FindRole(Config(), roleName);
    statement.Started();
    // Has to be asked before the grant, since afterwards the user has the role in any case.
    // Granting a role twice therefore answers false the second time, though the statement still
    // completes and starts a new authorization epoch.
    changed = !user.HasBeenGrantedRole(role);
    user.GrantRole(FCurrentUser, role);
    Config().NewAuthorizationEpoch();
    statement.EndUpdate();
  });
  return changed;
}

bool TCVNLocalSessionManager::RevokeRole(std::u16string_view userName, std::u16string_view roleName) {
  bool changed = false;
  TCVNSessionRoleStatement statement(*this, false, userName, roleName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"REVOKE %s FROM %s", {roleName, userName}), true);
    statement.BeginUpdate();
    TCVNUser& user = FindUser(Config(), userName);
    if (!IsSystemUser()) user.CheckSystemObject();
    TCVNRole& role = FindRole(Config(), roleName);
    statement.Started();
    // The mirror image of GrantRole: read before the revoke, it answers true only if the user had
    // the role to lose.
    changed = user.HasBeenGrantedRole(role);
    user.RevokeRole(role);
    Config().NewAuthorizationEpoch();
    statement.EndUpdate();
  });
  return changed;
}

// Answers which privileges the grant really added, found by comparing what the grantee holds
// before and after. A privilege held already does not show up in the answer.
TCVNPrivilegeSet TCVNLocalSessionManager::GrantPrivilege(std::u16string_view authorizationName,
                                                         std::u16string_view objectName, int32_t objectType,
                                                         int32_t privilegeToGrant) {
  TCVNPrivilegeSet changed = 0;
  const std::u16string_view privilegeName = GetPrivilegeName(privilegeToGrant);
  TCVNSessionPrivilegeStatement statement(*this, true, privilegeName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"GRANT %s ON %s TO %s", {privilegeName, objectName, authorizationName}),
                         true);
    statement.BeginUpdate();
    auto& grantee =
        static_cast<TCVNAuthorization&>(*Config().Authorizations().FindByName(authorizationName, true));
    // Object type 1 means a store, and any other value is looked up among the databases. The cast
    // gives both arms of the conditional their common base type, without which it would not
    // compile.
    TCVNPrivilegedConfigObjects& list =
        objectType == 1 ? static_cast<TCVNPrivilegedConfigObjects&>(Config().Stores()) : Config().Databases();
    TCVNPrivilegedConfigObject& object = *list.FindByName(objectName, nullptr, true);
    statement.Started(object);
    if (!IsSystemUser()) object.CheckSystemObject();
    const TCVNPrivilegeSet before = GrantedSet(object, grantee);
    if (privilegeToGrant == prAll)
      object.GrantAllPrivileges(FCurrentUser, &grantee);
    else
      object.GrantPrivilege(FCurrentUser, &grantee, privilegeToGrant);
    // Keeps what is held now and was not held before. With privilege 0 held and all of 0 to 3 held
    // afterwards, the answer is 1, 2 and 3.
    changed = GrantedSet(object, grantee) & ~before;
    Config().NewAuthorizationEpoch();
    statement.EndUpdate();
  });
  return changed;
}

// Works as GrantPrivilege does, with the comparison turned round, so the answer is what the
// grantee has lost.
TCVNPrivilegeSet TCVNLocalSessionManager::RevokePrivilege(std::u16string_view authorizationName,
                                                          std::u16string_view objectName, int32_t objectType,
                                                          int32_t privilegeToRevoke) {
  TCVNPrivilegeSet changed = 0;
  const std::u16string_view privilegeName = GetPrivilegeName(privilegeToRevoke);
  TCVNSessionPrivilegeStatement statement(*this, false, privilegeName);
  statement.Run([&] {
    CheckConfigStatement(
        FormatStr(u"REVOKE %s ON %s FROM %s", {privilegeName, objectName, authorizationName}), true);
    statement.BeginUpdate();
    auto& grantee =
        static_cast<TCVNAuthorization&>(*Config().Authorizations().FindByName(authorizationName, true));
    TCVNPrivilegedConfigObjects& list =
        objectType == 1 ? static_cast<TCVNPrivilegedConfigObjects&>(Config().Stores()) : Config().Databases();
    TCVNPrivilegedConfigObject& object = *list.FindByName(objectName, nullptr, true);
    statement.Started(object);
    if (!IsSystemUser()) object.CheckSystemObject();
    const TCVNPrivilegeSet before = GrantedSet(object, grantee);
    if (privilegeToRevoke == prAll)
      object.RevokeAllPrivileges(grantee);
    else
      object.RevokePrivilege(grantee, privilegeToRevoke);
    // Keeps what was held before and is gone now. With 0 and 3 held, revoking 3 answers 3 alone;
    // revoking one that was not held leaves the set empty.
    changed = before & ~GrantedSet(object, grantee);
    Config().NewAuthorizationEpoch();
    statement.EndUpdate();
  });
  return changed;
}

}  // namespace cvn
