// The configuration statements of a local session on stores and their
// files, modules, text filters, word generators, migrators and jobs, and the
// preparation and run of a job for the job thread.

#include <algorithm>
#include <type_traits>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/session/cvnconfiginfo.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/session/cvnsessionstatement.h"
#include "engine/local/stores/cvnstorefolder.h"

namespace cvn {

using TAction = TCVNStatusAction;

namespace {

// The three steps of CREATE for a list of plain configuration objects.
template <typename TObject, typename TPrepare>
std::unique_ptr<TObject> BeginCreateIn(TCVNLocalSessionManager& session, TCVNConfigObjects& list,
                                       std::u16string_view statementWords, std::u16string_view typeName,
                                       std::u16string_view name, TPrepare prepare) {
  // The statement outlives this function. Hold leaves the configuration update open, and
  // EndCreateIn or a CancelHeld call closes it later.
  TCVNSessionStatement statement(session, TAction::Create, typeName, name);
  return statement.Run([&] {
    const std::u16string text = FormatStr(u"CREATE %s %s", {statementWords, name});
    session.CheckLoggedIn(text);
    session.CheckAdministrator(text);
    session.CheckConfigReadOnly(text);
    // The update begins only after the three checks, so a refused statement has not opened one.
    statement.BeginUpdate();
    // The list makes an object of its own kind. The casts below are unchecked, so TObject must be
    // the type that this list creates.
    std::unique_ptr<TCVNConfigObject> made = list.GetNewObject();
    made->SetName(name);
    // The hook for what one kind needs beyond its name. Modules and jobs get their lock slot here,
    // the other kinds pass an empty function.
    prepare(static_cast<TObject&>(*made));
    statement.Started();
    statement.Hold();
    // Ownership moves from the base pointer to one of the concrete type. The object is still
    // outside the list, so dropping the pointer destroys it.
    return std::unique_ptr<TObject>(static_cast<TObject*>(made.release()));
  });
}

// Second half of CREATE. The type name and the object name are read from newObject before it is
// moved into the list, as the pointer is empty afterwards.
template <typename TObject>
void EndCreateIn(TCVNLocalSessionManager& session, TCVNConfigObjects& list,
                 std::unique_ptr<TObject> newObject) {
  TCVNSessionStatement statement(session, TAction::Create, newObject->GetTypeName(), newObject->NameField());
  // Takes up the statement that BeginCreateIn held. This is why EndUpdate is called below with no
  // BeginUpdate in this function.
  statement.Resume();
  statement.Run([&] {
    // The object must be in the list before EndUpdate closes the update, or the update would end
    // without it.
    list.Add(std::move(newObject));
    statement.EndUpdate();
  });
}

// Begin of ALTER: the object found, its start reported, then lock (when
// the kind has one) until End or Cancel.
template <typename TObject>
TObject& BeginAlterIn(TCVNLocalSessionManager& session, TCVNConfigObjects& list,
                      std::u16string_view statementWords, std::u16string_view typeName,
                      std::u16string_view name, bool lock) {
  TCVNSessionStatement statement(session, TAction::Alter, typeName, name);
  return statement.Run([&]() -> TObject& {
    const std::u16string text = FormatStr(u"ALTER %s %s", {statementWords, name});
    session.CheckLoggedIn(text);
    session.CheckAdministrator(text);
    session.CheckConfigReadOnly(text);
    statement.BeginUpdate();
    // The true makes a missing name an error, so the result can be dereferenced at once.
    // JobEnabled passes false instead and has to test for null.
    auto& object = static_cast<TObject&>(*list.FindByName(name, true));
    statement.Started(object);
    // The lock call needs a lockable type, so for other kinds it is not even compiled. For
    // lockable kinds the lock argument decides at run time.
    if constexpr (std::is_base_of_v<TCVNLockableConfigObject, TObject>)
      if (lock) session.Configuration().LockManager().LockObject(object, ltExclusive, -1);
    // Comes after the lock, so a statement is held only once its object has been found and, where
    // asked for, locked.
    statement.Hold();
    return object;
  });
}

// Shared by the ends of ALTER, DROP and RENAME. It may be called for an object that is not
// lockable or not locked, and then does nothing, so callers need not remember whether they took
// the lock.
void ReleaseExclusive(TCVNLocalSessionManager& session, TCVNConfigObject& object) noexcept {
  // The statement's own outcome is the one to report.
  Quietly([&] {
    auto* lockable = dynamic_cast<TCVNLockableConfigObject*>(&object);
    if (lockable != nullptr && lockable->LockState().Contains(lsExclusiveLocked))
      session.Configuration().LockManager().UnlockObject(*lockable, ltExclusive);
  });
}

void EndAlterIn(TCVNLocalSessionManager& session, TCVNConfigObject& object) {
  TCVNSessionStatement statement(session, TAction::Alter, object.GetTypeName(), object.NameField());
  statement.Resume();
  // The release is registered before Run, so it is already in place when EndUpdate is carried out,
  // whichever way that turns out.
  statement.OnEnd([&session, &object] { ReleaseExclusive(session, object); });
  statement.Run([&] { statement.EndUpdate(); });
}

// Gives up the exclusive lock first, if there is one, and then ends the statement that
// BeginAlterIn held. No new statement object is needed, because CancelHeld is static.
void CancelAlterIn(TCVNLocalSessionManager& session, TCVNConfigObject& object) {
  ReleaseExclusive(session, object);
  TCVNSessionStatement::CancelHeld(session, TAction::Alter, &object);
}

// How DROP and RENAME treat a kind's dependencies and lock.
struct TKindRules {
  // Used only in the statement text, such as DROP TEXT FILTER. The lower-case type name for the
  // statement's messages is passed separately.
  std::u16string_view StatementWords;
  // True means that even the System user must pass the system object check, as for modules. False
  // lets the System user through, as for jobs.
  bool SystemCheckForAll;  // else skipped for the System user
  bool DropDependencies;   // drop them before the check
  // Runs after DropDependencies when both are set, so it then sees only what the drop has left.
  bool CheckDependencies;  // "dropped"
  bool AlterDependencies;  // on RENAME
  bool Lock;               // exclusive lock around the change
};

// The values follow the order of the fields. For a job: the System user skips the system check,
// dependencies are checked but neither dropped nor altered, and the change is made under an
// exclusive lock.
constexpr TKindRules kJobRules{u"JOB", false, false, true, false, true};
// The one kind here with every rule on: DROP removes the dependencies and then checks, and RENAME
// carries the new name to them.
constexpr TKindRules kModuleRules{u"MODULE", true, true, true, true, true};
// DROP only checks for dependencies, and RENAME leaves them alone. Migrators follow the same
// rules.
constexpr TKindRules kTextFilterRules{u"TEXT FILTER", true, false, true, false, false};
// DROP removes the dependencies without a check afterwards, and RENAME alters them. No lock is
// taken for either.
constexpr TKindRules kWordGeneratorRules{u"WORD GENERATOR", true, true, false, true, false};
constexpr TKindRules kMigratorRules{u"MIGRATOR", true, false, true, false, false};

// With SystemCheckForAll false and the System user logged in, nothing is checked. In the other
// three combinations the object decides.
void CheckSystem(TCVNLocalSessionManager& session, const TKindRules& rules, const TCVNConfigObject& object) {
  if (rules.SystemCheckForAll || !session.IsSystemUser()) object.CheckSystemObject();
}

// DROP for the kinds that follow TKindRules: permission checks, lookup, system check, lock,
// dependencies, and removal from the list last. Stores have their own DropStore, because their
// folder and manager must go too.
void DropIn(TCVNLocalSessionManager& session, TCVNConfigObjects& list, const TKindRules& rules,
            std::u16string_view typeName, std::u16string_view name) {
  TCVNSessionStatement statement(session, TAction::Drop, typeName, name);
  statement.Run([&] {
    const std::u16string text = FormatStr(u"DROP %s %s", {rules.StatementWords, name});
    session.CheckLoggedIn(text);
    session.CheckAdministrator(text);
    session.CheckConfigReadOnly(text);
    statement.BeginUpdate();
    TCVNConfigObject& object = *list.FindByName(name, true);
    statement.Started(object);
    // Placed before the lock and the dependency steps, so a protected object is refused while
    // nothing has been changed.
    CheckSystem(session, rules, object);
    auto* lockable = dynamic_cast<TCVNLockableConfigObject*>(&object);
    if (rules.Lock && lockable != nullptr)
      session.Configuration().LockManager().LockObject(*lockable, ltExclusive, -1);
    {
      // The guard's scope ends before the removal, so the lock is released while the list still
      // owns the object. The release also runs when a dependency step throws.
      const TCVNFinally unlock([&session, &object] { ReleaseExclusive(session, object); });
      // The drop must come before the check. For a module, the other order would make the check
      // see the very dependencies that are about to go.
      if (rules.DropDependencies) object.DropDependencies();
      if (rules.CheckDependencies) object.CheckDependencies(u"dropped");
    }
    // Remove hands ownership back, and the object lives until the end of this block. The reference
    // therefore stays valid through EndUpdate.
    const std::unique_ptr<TCVNConfigObject> removed = list.Remove(object);
    statement.EndUpdate();
  });
}

// RENAME for the same kinds. The rename argument is called after the object has its new name, for
// names a kind keeps elsewhere; only jobs use it.
template <typename TRename>
void RenameIn(TCVNLocalSessionManager& session, TCVNConfigObjects& list, const TKindRules& rules,
              std::u16string_view typeName, std::u16string_view name, std::u16string_view newName,
              TRename rename) {
  TCVNSessionStatement statement(session, TAction::Rename, typeName, name);
  statement.Run([&] {
    const std::u16string text = FormatStr(u"RENAME %s %s TO %s", {rules.StatementWords, name, newName});
    session.CheckLoggedIn(text);
    session.CheckAdministrator(text);
    session.CheckConfigReadOnly(text);
    statement.BeginUpdate();
    TCVNConfigObject& object = *list.FindByName(name, true);
    statement.Started(object);
    CheckSystem(session, rules, object);
    // The new name is checked before the lock and before any change, so a refused name leaves the
    // object and its dependencies as they were.
    list.CheckRename(object, newName);
    auto* lockable = dynamic_cast<TCVNLockableConfigObject*>(&object);
    if (rules.Lock && lockable != nullptr)
      session.Configuration().LockManager().LockObject(*lockable, ltExclusive, -1);
    {
      // The guard covers both name changes and the hook, and it releases the lock before
      // EndUpdate. It is harmless for kinds without a lock, as ReleaseExclusive looks at the lock
      // state.
      const TCVNFinally unlock([&session, &object] { ReleaseExclusive(session, object); });
      // The dependencies are told the new name while the object still carries the old one, so this
      // has to stay ahead of SetName.
      if (rules.AlterDependencies) object.AlterDependencies(newName);
      object.SetName(newName);
      rename(object);
    }
    statement.EndUpdate();
  });
}

// The hook for kinds whose name is kept nowhere else that RenameIn would have to change.
void NoMore(TCVNConfigObject& /*object*/) {}

}  // namespace

// ---- Stores -------------------------------------------------------------------------------------

std::unique_ptr<TCVNStore> TCVNLocalSessionManager::BeginCreateStore(std::u16string_view newStoreName) {
  TCVNSessionStatement statement(*this, TAction::Create, u"store", newStoreName);
  return statement.Run([&] {
    // One call stands here where the templates above make three separate checks.
    CheckConfigStatement(FormatStr(u"CREATE STORE %s", {newStoreName}), true);
    statement.BeginUpdate();
    // Stores are made for a user, here the current one, which the shared BeginCreateIn has no
    // place for.
    std::unique_ptr<TCVNPrivilegedConfigObject> made = Config().Stores().GetNewObject(FCurrentUser);
    auto& store = static_cast<TCVNStore&>(*made);
    store.SetName(newStoreName);
    // The slot is drawn inside the configuration update and set before the store is handed out, so
    // the caller receives a store that already has it.
    store.SetLockSlot(Config().GetNewStoreLockSlot());
    statement.Started();
    statement.Hold();
    return std::unique_ptr<TCVNStore>(static_cast<TCVNStore*>(made.release()));
  });
}

void TCVNLocalSessionManager::EndCreateStore(std::unique_ptr<TCVNStore> newStore) {
  TCVNSessionStatement statement(*this, TAction::Create, u"store", newStore->NameField());
  statement.Resume();
  statement.Run([&] {
    // The move empties newStore, so the privileges are granted through the reference that Add
    // returns.
    auto& added = static_cast<TCVNStore&>(Config().Stores().Add(std::move(newStore)));
    added.GrantDefaultPrivileges();
    statement.EndUpdate();
  });
}

// CancelHeld only borrows the pointer. The store itself is destroyed when the parameter goes out
// of scope, after the statement has been cancelled.
void TCVNLocalSessionManager::CancelCreateStore(std::unique_ptr<TCVNStore> newStore) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newStore.get());
}

TCVNStore& TCVNLocalSessionManager::BeginAlterStore(std::u16string_view existingStoreName) {
  return BeginAlterIn<TCVNStore>(*this, Config().Stores(), u"STORE", u"store", existingStoreName, true);
}

void TCVNLocalSessionManager::EndAlterStore(TCVNStore& existingStore) { EndAlterIn(*this, existingStore); }

void TCVNLocalSessionManager::CancelAlterStore(TCVNStore& existingStore) {
  CancelAlterIn(*this, existingStore);
}

// Removes a store in a fixed order: its folder through the manager, then the manager, then the
// definition. Each step needs what the next one takes away.
void TCVNLocalSessionManager::DropStore(std::u16string_view storeName, bool keepContents) {
  TCVNSessionStatement statement(*this, TAction::Drop, u"store", storeName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"DROP STORE %s", {storeName}), true);
    statement.BeginUpdate();
    // No user is passed to this lookup, whereas VisibleStore passes the current user.
    auto& store = static_cast<TCVNStore&>(*Config().Stores().FindByName(storeName, nullptr, true));
    statement.Started(store);
    if (!IsSystemUser()) store.CheckSystemObject();
    // Only a session store manager has a local folder to drop. With another kind of manager the
    // cast gives null, and keepContents plays no part.
    if (auto* local = dynamic_cast<TCVNSessionStoreManager*>(&GetStoreManager(store)))
      local->LocalStore().Drop(keepContents);
    // The manager was obtained for this store, so it is freed while the store object still exists.
    FreeStoreManager(store);
    const std::unique_ptr<TCVNConfigObject> removed = Config().Stores().Remove(store);
    statement.EndUpdate();
  });
}

void TCVNLocalSessionManager::RenameStore(std::u16string_view existingStoreName,
                                          std::u16string_view newStoreName) {
  TCVNSessionStatement statement(*this, TAction::Rename, u"store", existingStoreName);
  statement.Run([&] {
    CheckConfigStatement(FormatStr(u"RENAME STORE %s TO %s", {existingStoreName, newStoreName}), true);
    statement.BeginUpdate();
    auto& store = static_cast<TCVNStore&>(*Config().Stores().FindByName(existingStoreName, nullptr, true));
    statement.Started(store);
    if (!IsSystemUser()) store.CheckSystemObject();
    // Must precede both name changes, so that a refused name leaves the store untouched.
    Config().Stores().CheckRename(store, newStoreName);
    store.SetName(newStoreName);
    // The internal name follows the visible one, and both change in the same configuration update.
    store.SetInternalName(newStoreName);
    statement.EndUpdate();
  });
}

// ---- Store files -------------------------------------------------------------------------------

void TCVNLocalSessionManager::CheckStoreFileName(std::u16string_view storeName,
                                                 std::u16string_view fileName) {
  // The qualifier is needed: without cvn:: the name would find this method itself, and the call
  // would recurse without end.
  cvn::CheckStoreFileName(storeName, fileName);
}

namespace {

// An open store manager of the session, closed when the scope ends.
struct TOpenStore {
  // Used as an aggregate: the braces take the session and the manager that OpenStore returned. The
  // session must outlive the scope, because the destructor calls back into it.
  TCVNLocalSessionManager& Session;
  TCVNStoreManager* Manager;
  ~TOpenStore() {
    // A failing close must not hide the statement's own outcome.
    Quietly([&] { Session.CloseStore(Manager); });
  }
};

// Looks the store up as the current user, and an unknown name is an error. The configuration's
// read section covers just this lookup and is ended by the guard, also when the lookup throws.
TCVNStore& VisibleStore(TCVNLocalSessionManager& session, std::u16string_view storeName) {
  TCVNConfigManager& configManager = session.Configuration().ConfigManager();
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  return static_cast<TCVNStore&>(
      *session.Config().Stores().FindByName(storeName, session.CurrentUser(), true));
}

}  // namespace

void TCVNLocalSessionManager::CopyStoreFile(std::u16string_view sourceStoreName,
                                            std::u16string_view sourceFileName,
                                            std::u16string_view destFileName,
                                            std::u16string_view destStoreName) {
  // The comparison ignores case, so copying from Data to DATA counts as one store, as does an
  // empty destination store.
  const bool sameStore = destStoreName.empty() || SameTextIgnoreCase(destStoreName, sourceStoreName);
  cvn::CheckStoreFileName(sourceStoreName, sourceFileName);
  // An empty destination store is replaced by the source store here, so the check gets the store
  // that will really be used.
  cvn::CheckStoreFileName(sameStore ? sourceStoreName : destStoreName, destFileName);
  const std::u16string text = FormatStr(u"COPY FILE %s TO %s", {sourceFileName, destFileName});
  TOpenStore source{*this, OpenStore(sourceStoreName, ltShared, true)};
  // Within one store the manager copies the file itself. The status messages, the progress and the
  // buffer below belong to copies between two stores.
  if (sameStore) {
    CheckPrivilege(VisibleStore(*this, sourceStoreName), prCreate, text);
    source.Manager->CopyFile(sourceFileName, destFileName);
    return;
  }
  // Declared after source, so it is closed before source when the method ends.
  TOpenStore dest{*this, OpenStore(destStoreName, ltShared, true)};
  CheckPrivilege(VisibleStore(*this, destStoreName), prCreate, text);
  StatusMessage(
      FileStatusText(TCVNFileStatusAction::Copy, skStarting, u"store", sourceStoreName, sourceFileName));
  // Stays false until both files have been closed. A cancelled copy therefore ends in the same
  // message as a failed one, but without an exception.
  bool completed = false;
  StartProgress();
  try {
    // Declared inside the outer try, so progress has ended before the handler below reports the
    // failure, and before the closing message on success.
    const TCVNFinally endProgress([this] { EndProgress(); });
    TCVNMemoryStream buffer(GetCharacterSet());
    // Gives the size that bounds the loop. It stands outside the inner try because there is
    // nothing to cancel if the read cannot begin.
    const int64_t size = source.Manager->BeginReadFile(sourceFileName);
    try {
      dest.Manager->BeginWriteFile(destFileName);
      int64_t copied = 0;
      bool goOn = true;
      // For an empty file the loop is skipped, which also avoids the division by size, and
      // EndWriteFile still closes an empty destination.
      while (copied < size && goOn) {
        // One buffer serves every round. Emptying it first keeps bytes of a longer earlier chunk
        // from staying behind the current one.
        buffer.SetSize(0);
        // The smaller of the remainder and the buffer size is asked for, so the value fits the
        // 32-bit cast however large the file is.
        const int32_t count = source.Manager->ReadFile(
            buffer, static_cast<int32_t>(std::min<int64_t>(size - copied, CVN_STORE_COPY_BUFFER_SIZE)));
        // Bytes are still due at this point, so reading none is an error. Going on would leave
        // copied unchanged and the loop without an end.
        if (count <= 0) StoreFileReadError(sourceStoreName, sourceFileName);
        copied += count;
        // With 300 of 1200 bytes copied this reports 25. A false result stops the loop after the
        // current chunk has been written.
        goOn = SetProgress(static_cast<int32_t>(copied * 100 / size));
        // The buffer is rewound so that WriteFile takes the chunk from its start.
        buffer.SetPosition(0);
        if (dest.Manager->WriteFile(buffer, count) < count) StoreFileWriteError(destStoreName, destFileName);
      }
      // A cancelled copy leaves no destination file.
      if (goOn)
        dest.Manager->EndWriteFile();
      else
        dest.Manager->CancelWriteFile();
      // Reached for a finished and for a cancelled copy, because the read has to be closed in both
      // cases.
      source.Manager->EndReadFile();
      completed = goOn;
    } catch (...) {
      // Both cancels run quietly and separately: a failure of the first does not keep the second
      // from running, and neither replaces the error that is rethrown.
      Quietly([&] { dest.Manager->CancelWriteFile(); });
      Quietly([&] { source.Manager->CancelReadFile(); });
      throw;
    }
  } catch (...) {
    StatusMessage(FileStatusText(TCVNFileStatusAction::Copy, skNotCompleted, u"store", sourceStoreName,
                                 sourceFileName));
    throw;
  }
  // A cancelled copy also arrives here and returns normally. The caller learns of it only from the
  // status message.
  StatusMessage(FileStatusText(TCVNFileStatusAction::Copy, completed ? skCompleted : skNotCompleted, u"store",
                               sourceStoreName, sourceFileName));
}

// Both names are checked before the store is opened. The store then stays open until the method
// ends, and the privilege asked for is the one to alter the store.
void TCVNLocalSessionManager::RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                              std::u16string_view newFileName) {
  cvn::CheckStoreFileName(storeName, fileName);
  cvn::CheckStoreFileName(storeName, newFileName);
  TOpenStore store{*this, OpenStore(storeName, ltShared, true)};
  CheckPrivilege(VisibleStore(*this, storeName), prAlter,
                 FormatStr(u"RENAME FILE %s IN STORE %s TO %s", {fileName, storeName, newFileName}));
  // Sent after the checks, so a refused rename reports no start. From here on either a completed
  // or a not completed message follows.
  StatusMessage(FileStatusText(TCVNFileStatusAction::Rename, skStarting, u"store", storeName, fileName));
  try {
    store.Manager->RenameFile(fileName, newFileName);
  } catch (...) {
    StatusMessage(
        FileStatusText(TCVNFileStatusAction::Rename, skNotCompleted, u"store", storeName, fileName));
    throw;
  }
  StatusMessage(FileStatusText(TCVNFileStatusAction::Rename, skCompleted, u"store", storeName, fileName));
}

// Works like RenameStoreFile, but asks for the drop privilege on the store.
void TCVNLocalSessionManager::DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) {
  cvn::CheckStoreFileName(storeName, fileName);
  TOpenStore store{*this, OpenStore(storeName, ltShared, true)};
  CheckPrivilege(VisibleStore(*this, storeName), prDrop, FormatStr(u"DELETE FILE %s", {fileName}));
  StatusMessage(FileStatusText(TCVNFileStatusAction::Delete, skStarting, u"store", storeName, fileName));
  // The handler only adds the status message. The error itself goes on to the caller unchanged.
  try {
    store.Manager->DeleteFile(fileName);
  } catch (...) {
    StatusMessage(
        FileStatusText(TCVNFileStatusAction::Delete, skNotCompleted, u"store", storeName, fileName));
    throw;
  }
  StatusMessage(FileStatusText(TCVNFileStatusAction::Delete, skCompleted, u"store", storeName, fileName));
}

// ---- Modules and their objects ----------------------------------------------------------------

std::unique_ptr<TCVNModule> TCVNLocalSessionManager::BeginCreateModule(std::u16string_view newModuleName) {
  // The module gets its lock slot while the configuration update is open, because altering,
  // dropping and renaming a module all lock it later.
  return BeginCreateIn<TCVNModule>(
      *this, Config().Modules(), u"MODULE", u"module", newModuleName,
      [this](TCVNModule& module) { module.SetLockSlot(Config().GetNewModuleLockSlot()); });
}

void TCVNLocalSessionManager::EndCreateModule(std::unique_ptr<TCVNModule> newModule) {
  EndCreateIn(*this, Config().Modules(), std::move(newModule));
}

void TCVNLocalSessionManager::CancelCreateModule(std::unique_ptr<TCVNModule> newModule) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newModule.get());
}

TCVNModule& TCVNLocalSessionManager::BeginAlterModule(std::u16string_view existingModuleName) {
  // The true asks for the exclusive lock, which EndAlterModule and CancelAlterModule release.
  return BeginAlterIn<TCVNModule>(*this, Config().Modules(), u"MODULE", u"module", existingModuleName, true);
}

void TCVNLocalSessionManager::EndAlterModule(TCVNModule& existingModule) {
  EndAlterIn(*this, existingModule);
}

void TCVNLocalSessionManager::CancelAlterModule(TCVNModule& existingModule) {
  CancelAlterIn(*this, existingModule);
}

// Under kModuleRules the dependencies go first and the check follows, all under the exclusive
// lock. A system module is refused to the System user as well.
void TCVNLocalSessionManager::DropModule(std::u16string_view moduleName) {
  DropIn(*this, Config().Modules(), kModuleRules, u"module", moduleName);
}

void TCVNLocalSessionManager::RenameModule(std::u16string_view existingModuleName,
                                           std::u16string_view newModuleName) {
  RenameIn(*this, Config().Modules(), kModuleRules, u"module", existingModuleName, newModuleName, NoMore);
}

std::unique_ptr<TCVNTextFilter> TCVNLocalSessionManager::BeginCreateTextFilter(
    std::u16string_view newTextFilterName) {
  // Text filters get no lock slot, so the hook is empty. This matches the false that
  // BeginAlterTextFilter passes for the lock.
  return BeginCreateIn<TCVNTextFilter>(*this, Config().TextFilters(), u"TEXT FILTER", u"text filter",
                                       newTextFilterName, [](TCVNTextFilter&) {});
}

void TCVNLocalSessionManager::EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  EndCreateIn(*this, Config().TextFilters(), std::move(newTextFilter));
}

void TCVNLocalSessionManager::CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newTextFilter.get());
}

TCVNTextFilter& TCVNLocalSessionManager::BeginAlterTextFilter(std::u16string_view existingTextFilterName) {
  return BeginAlterIn<TCVNTextFilter>(*this, Config().TextFilters(), u"TEXT FILTER", u"text filter",
                                      existingTextFilterName, false);
}

void TCVNLocalSessionManager::EndAlterTextFilter(TCVNTextFilter& existingTextFilter) {
  EndAlterIn(*this, existingTextFilter);
}

// CancelAlterIn is shared with the locked kinds. As BeginAlterTextFilter took no lock, only the
// held statement is ended here.
void TCVNLocalSessionManager::CancelAlterTextFilter(TCVNTextFilter& existingTextFilter) {
  CancelAlterIn(*this, existingTextFilter);
}

void TCVNLocalSessionManager::DropTextFilter(std::u16string_view textFilterName) {
  DropIn(*this, Config().TextFilters(), kTextFilterRules, u"text filter", textFilterName);
}

// Only the filter's own name changes, because kTextFilterRules does not have dependencies altered.
void TCVNLocalSessionManager::RenameTextFilter(std::u16string_view existingTextFilterName,
                                               std::u16string_view newTextFilterName) {
  RenameIn(*this, Config().TextFilters(), kTextFilterRules, u"text filter", existingTextFilterName,
           newTextFilterName, NoMore);
}

std::unique_ptr<TCVNWordGenerator> TCVNLocalSessionManager::BeginCreateWordGenerator(
    std::u16string_view newWordGeneratorName) {
  return BeginCreateIn<TCVNWordGenerator>(*this, Config().WordGenerators(), u"WORD GENERATOR",
                                          u"word generator", newWordGeneratorName, [](TCVNWordGenerator&) {});
}

void TCVNLocalSessionManager::EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  EndCreateIn(*this, Config().WordGenerators(), std::move(newWordGenerator));
}

void TCVNLocalSessionManager::CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newWordGenerator.get());
}

TCVNWordGenerator& TCVNLocalSessionManager::BeginAlterWordGenerator(
    std::u16string_view existingWordGeneratorName) {
  // No object lock is asked for, so the open configuration update is all that lasts until End or
  // Cancel.
  return BeginAlterIn<TCVNWordGenerator>(*this, Config().WordGenerators(), u"WORD GENERATOR",
                                         u"word generator", existingWordGeneratorName, false);
}

void TCVNLocalSessionManager::EndAlterWordGenerator(TCVNWordGenerator& existingWordGenerator) {
  EndAlterIn(*this, existingWordGenerator);
}

void TCVNLocalSessionManager::CancelAlterWordGenerator(TCVNWordGenerator& existingWordGenerator) {
  CancelAlterIn(*this, existingWordGenerator);
}

// The dependencies are dropped with the word generator and not checked afterwards, unlike
// DropTextFilter.
void TCVNLocalSessionManager::DropWordGenerator(std::u16string_view wordGeneratorName) {
  DropIn(*this, Config().WordGenerators(), kWordGeneratorRules, u"word generator", wordGeneratorName);
}

// The dependencies are altered to the new name before the word generator itself takes it.
void TCVNLocalSessionManager::RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                                                  std::u16string_view newWordGeneratorName) {
  RenameIn(*this, Config().WordGenerators(), kWordGeneratorRules, u"word generator",
           existingWordGeneratorName, newWordGeneratorName, NoMore);
}

std::unique_ptr<TCVNMigrator> TCVNLocalSessionManager::BeginCreateMigrator(
    std::u16string_view newMigratorName) {
  return BeginCreateIn<TCVNMigrator>(*this, Config().Migrators(), u"MIGRATOR", u"migrator", newMigratorName,
                                     [](TCVNMigrator&) {});
}

void TCVNLocalSessionManager::EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  EndCreateIn(*this, Config().Migrators(), std::move(newMigrator));
}

void TCVNLocalSessionManager::CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newMigrator.get());
}

TCVNMigrator& TCVNLocalSessionManager::BeginAlterMigrator(std::u16string_view existingMigratorName) {
  // As for text filters and word generators, the object is handed out without a lock of its own.
  return BeginAlterIn<TCVNMigrator>(*this, Config().Migrators(), u"MIGRATOR", u"migrator",
                                    existingMigratorName, false);
}

void TCVNLocalSessionManager::EndAlterMigrator(TCVNMigrator& existingMigrator) {
  EndAlterIn(*this, existingMigrator);
}

void TCVNLocalSessionManager::CancelAlterMigrator(TCVNMigrator& existingMigrator) {
  CancelAlterIn(*this, existingMigrator);
}

// The drop is subject to the dependency check, and the dependencies themselves are not removed.
void TCVNLocalSessionManager::DropMigrator(std::u16string_view migratorName) {
  DropIn(*this, Config().Migrators(), kMigratorRules, u"migrator", migratorName);
}

void TCVNLocalSessionManager::RenameMigrator(std::u16string_view existingMigratorName,
                                             std::u16string_view newMigratorName) {
  RenameIn(*this, Config().Migrators(), kMigratorRules, u"migrator", existingMigratorName, newMigratorName,
           NoMore);
}

// ---- Jobs ----------------------------------------------------------------------------------------

std::unique_ptr<TCVNJob> TCVNLocalSessionManager::BeginCreateJob(std::u16string_view newJobName) {
  // Gives the job a lock slot of its own. The slot is drawn from the configuration inside the
  // update that BeginCreateIn has opened.
  return BeginCreateIn<TCVNJob>(*this, Config().Jobs(), u"JOB", u"job", newJobName,
                                [this](TCVNJob& job) { job.SetLockSlot(Config().GetNewJobLockSlot()); });
}

void TCVNLocalSessionManager::EndCreateJob(std::unique_ptr<TCVNJob> newJob) {
  EndCreateIn(*this, Config().Jobs(), std::move(newJob));
}

void TCVNLocalSessionManager::CancelCreateJob(std::unique_ptr<TCVNJob> newJob) {
  TCVNSessionStatement::CancelHeld(*this, TAction::Create, newJob.get());
}

TCVNJob& TCVNLocalSessionManager::BeginAlterJob(std::u16string_view existingJobName) {
  // The exclusive lock taken here is of the kind that ExecuteJob holds for its run, so a job is
  // not altered while it runs.
  return BeginAlterIn<TCVNJob>(*this, Config().Jobs(), u"JOB", u"job", existingJobName, true);
}

void TCVNLocalSessionManager::EndAlterJob(TCVNJob& existingJob) { EndAlterIn(*this, existingJob); }

void TCVNLocalSessionManager::CancelAlterJob(TCVNJob& existingJob) { CancelAlterIn(*this, existingJob); }

// Also takes the exclusive lock, so a running job is not dropped. The System user may drop system
// jobs, since kJobRules limits the system check to others.
void TCVNLocalSessionManager::DropJob(std::u16string_view jobName) {
  DropIn(*this, Config().Jobs(), kJobRules, u"job", jobName);
}

// Two names change in one update: the object's through RenameIn and the definition's through the
// hook. The hook may capture newJobName by reference because it runs before RenameIn returns.
void TCVNLocalSessionManager::RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) {
  // The job's body carries its name too.
  RenameIn(*this, Config().Jobs(), kJobRules, u"job", existingJobName, newJobName,
           [&](TCVNConfigObject& object) { static_cast<TCVNJob&>(object).Definition().Rename(newJobName); });
}

namespace {

// The caller must already be in a configuration read or update section. A missing job is an error,
// so the reference is valid whenever this returns.
TCVNJob& FindJob(TCVNConfig& config, std::u16string_view jobName) {
  return static_cast<TCVNJob&>(*config.Jobs().FindByName(jobName, true));
}

}  // namespace

void TCVNLocalSessionManager::EnableJob(std::u16string_view jobName) {
  const std::u16string text = FormatStr(u"ENABLE JOB %s", {jobName});
  CheckLoggedIn(text);
  CheckAdministrator(text);
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  // A read section is enough here: it guards the lookup, and no configuration update is begun for
  // the flag.
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNJob& job = FindJob(Config(), jobName);
  // The System user may switch system jobs. For others the check comes before the flag is touched.
  if (!IsSystemUser()) job.CheckSystemObject();
  job.SetEnabled(true);
  StatusMessage(StateStatusText(TCVNStateStatusAction::Enable, job.GetTypeName(), job.Name()));
}

void TCVNLocalSessionManager::DisableJob(std::u16string_view jobName) {
  const std::u16string text = FormatStr(u"DISABLE JOB %s", {jobName});
  CheckLoggedIn(text);
  CheckAdministrator(text);
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNJob& job = FindJob(Config(), jobName);
  if (!IsSystemUser()) job.CheckSystemObject();
  job.SetEnabled(false);
  StatusMessage(StateStatusText(TCVNStateStatusAction::Disable, job.GetTypeName(), job.Name()));
}

// Does for each job in the list what EnableJob does for one, in a single read section, so the list
// is read under one guard throughout. With no jobs it reports nothing.
void TCVNLocalSessionManager::EnableJobs() {
  CheckLoggedIn(u"ENABLE JOBS");
  CheckAdministrator(u"ENABLE JOBS");
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNJobs& jobs = Config().Jobs();
  for (int32_t index = 0; index < jobs.Count(); ++index) {
    auto& job = static_cast<TCVNJob&>(*jobs.Objects(index));
    // Checked job by job, directly before the flag of that job is set.
    if (!IsSystemUser()) job.CheckSystemObject();
    job.SetEnabled(true);
    StatusMessage(StateStatusText(TCVNStateStatusAction::Enable, job.GetTypeName(), job.Name()));
  }
}

// The counterpart of EnableJobs, with the same login and administrator checks, one read section
// for all jobs and one status message per job.
void TCVNLocalSessionManager::DisableJobs() {
  CheckLoggedIn(u"DISABLE JOBS");
  CheckAdministrator(u"DISABLE JOBS");
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNJobs& jobs = Config().Jobs();
  for (int32_t index = 0; index < jobs.Count(); ++index) {
    auto& job = static_cast<TCVNJob&>(*jobs.Objects(index));
    if (!IsSystemUser()) job.CheckSystemObject();
    job.SetEnabled(false);
    StatusMessage(StateStatusText(TCVNStateStatusAction::Disable, job.GetTypeName(), job.Name()));
  }
}

bool TCVNLocalSessionManager::JobEnabled(std::u16string_view jobName) {
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginRead();
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  // The false makes an unknown name give null instead of an error, so a job that has been dropped
  // simply counts as not enabled.
  auto* job = static_cast<TCVNJob*>(Config().Jobs().FindByName(jobName, false));
  return job != nullptr && job->Enabled();
}

void TCVNLocalSessionManager::ResetJob(std::u16string_view jobName) {
  const std::u16string text = FormatStr(u"RESET JOB %s", {jobName});
  CheckConfigStatement(text, true);
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginUpdate();
  // Declared outside the try because the status message after it still needs the job.
  TCVNJob* job = nullptr;
  try {
    job = &FindJob(Config(), jobName);
    if (!IsSystemUser()) job->CheckSystemObject();
    LockExclusive(*job);
    // The guard belongs to the try block. The lock is therefore released after EndUpdate on
    // success, and before CancelUpdate in the handler on failure.
    const TCVNFinally unlock([this, job] { UnlockExclusive(*job); });
    job->SetLastRun(0);
    configManager.EndUpdate();
  } catch (...) {
    // Also reached when EndUpdate itself throws. A failing cancel is kept quiet so that the first
    // error is the one the caller sees.
    Quietly([&] { configManager.CancelUpdate(); });
    throw;
  }
  StatusMessage(StateStatusText(TCVNStateStatusAction::Reset, job->GetTypeName(), job->Name()));
}

void TCVNLocalSessionManager::ResetJobsTable() {
  // Without configuration information there is nothing loaded that could be out of date.
  if (FConfigInformation != nullptr) FConfigInformation->MarkNotLoaded(&TCVNJobs::InfoTable());
}

namespace {

// The body of a job as a script of the configuration database.
std::u16string JobScript(const TCVNJob& job) {
  const TCVNString& text = job.Definition().Expression();
  // Whatever stands before the first BEGIN is cut off: a definition X BEGIN Y END gives SCRIPT, a
  // new line and BEGIN Y END. Without a BEGIN the whole text is used.
  const size_t begin = text.find(u"BEGIN");
  return u"SCRIPT\n" +
         (begin == TCVNString::npos ? std::u16string(text) : std::u16string(text.substr(begin)));
}

}  // namespace

// Finds the job and compiles its body as a trial. Failures inside the try are logged and give
// null, but a failed login check is outside it and reaches the caller as an exception.
TCVNJob* TCVNLocalSessionManager::PrepareJob(std::u16string_view jobName) {
  CheckLoggedIn(FormatStr(u"PREPARE JOB %s", {jobName}));
  try {
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    TCVNJob& job = FindJob(Config(), jobName);
    if (FConfigDatabaseManager == nullptr)
      throw ECVNException(TCVNErrorTemplate::NotOpen, {u"database", u"Configuration", u"PREPARE JOB"});
    // Compiling the body finds its errors before the run.
    TCVNScriptManager* script = FConfigDatabaseManager->PrepareScript(JobScript(job));
    // The compiled script is not kept. ExecuteJob compiles the body again, so a change made in
    // between is taken into account.
    FConfigDatabaseManager->FreeScriptManager(script);
    // The job still belongs to the configuration, so the caller must not delete it. The read
    // section ends on this return.
    return &job;
  } catch (const std::exception& error) {
    LogException(error, fcPrepareJob);
    return nullptr;
  }
}

// Runs a job in four steps: lock it, find its run user, run the script as that user, and record
// the time. Errors after the login check are logged and not passed on, so a normal return does not
// mean that the job succeeded.
void TCVNLocalSessionManager::ExecuteJob(TCVNJob& job) {
  CheckLoggedIn(FormatStr(u"EXECUTE JOB %s", {job.Name()}));
  try {
    // Held for the whole run: the job cannot change or run twice meanwhile.
    LockExclusive(job);
    const TCVNFinally unlock([this, &job] { UnlockExclusive(job); });
    // Logged once the lock is held, so a run that could not get the job leaves no start entry.
    LogEvent(lcInformation, fcExecuteJob, 0,
             FormatStr(u"Job: %s Description: %s", {job.Name(), job.Description()}));
    TCVNUser* runUser = nullptr;
    {
      TCVNConfigManager& configManager = Configuration().ConfigManager();
      // The read section covers only the run user. It ends with this block and is not held while
      // the script runs.
      configManager.BeginRead();
      const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
      // A job whose run user is gone never runs, and never as System.
      if (!job.CheckRunUser())
        throw ECVNException(TCVNErrorTemplate::NotExists, {u"user", job.RunUserName()});
      runUser = job.RunUser();
    }
    if (FConfigDatabaseManager == nullptr)
      throw ECVNException(TCVNErrorTemplate::NotOpen, {u"database", u"Configuration", u"EXECUTE JOB"});
    {
      // The script is prepared and run as the run user. The guards undo this in reverse order: the
      // script is freed first, then the former user comes back, also when the script throws.
      PushCurrentUser(runUser);
      const TCVNFinally pop([this] { PopCurrentUser(); });
      TCVNScriptManager* script = FConfigDatabaseManager->PrepareScript(JobScript(job));
      const TCVNFinally free([this, &script] { FConfigDatabaseManager->FreeScriptManager(script); });
      script->Execute();
    }
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    // The update starts only after the script has finished and the former user is back. If the
    // script throws, this part is skipped and the last run keeps its old value.
    configManager.BeginUpdate();
    try {
      // Records the run under the lock still held from the start. ResetJob sets the same value
      // back to 0.
      job.SetLastRun(EngineManager().GetNextTimeStamp());
      configManager.EndUpdate();
    } catch (...) {
      // The quiet cancel lets the original error go on to the outer handler, which logs it.
      Quietly([&] { configManager.CancelUpdate(); });
      throw;
    }
  } catch (const std::exception& error) {
    // The guard has already released the job's lock here, since it was declared inside the try.
    LogException(error, fcExecuteJob);
  }
}

}  // namespace cvn
