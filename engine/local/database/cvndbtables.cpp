/*
 * Ties the tables of one database to the services of its session and carries out the work on their
 * files as a whole. The table session forwards to the database manager and its session, and its
 * temporary, rebuild and result flags decide which folder, file manager, journal and locks a table
 * gets. A table manager starts from a definition built out of the catalog table and rereads it
 * when that table changes. Renaming, swapping, restoring and dropping files go through one walk
 * over rows, indexes and blobs. The list of managers picks the manager class and the session for
 * each table.
 */
#include "engine/local/database/cvndbtables.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/catalog/security/cvnsecurityroot.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/database/cvnresulttablemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/storage/tables/cvntablefiles.h"

namespace cvn {

// ---- TCVNDatabaseTableSession --------------------------------------------------------

TCVNDatabaseTableSession::TCVNDatabaseTableSession(TCVNLocalDatabaseManager& databaseManager,
                                                   bool temporaryTables, bool rebuildFiles, bool resultTables)
    : FDatabaseManager(databaseManager),
      FTemporaryTables(temporaryTables),
      FRebuildFiles(rebuildFiles),
      FResultTables(resultTables && temporaryTables) {}

// The flag for results holds only together with the temporary one, so a stored table never reaches
// the first branch. Without a manager for results in the session, the result's files go where the
// database's own do.
TCVNFileManager& TCVNDatabaseTableSession::FileManager() {
  // Most results are small and live for one run: their files start in
  // memory instead of being made, written and deleted on disk every time.
  if (FResultTables && !FDatabaseManager.FileManager().VirtualOnly()) {
    TCVNFileManager* results = FDatabaseManager.Session().ResultTableFileManager();
    if (results != nullptr) return *results;
  }
  return FDatabaseManager.FileManager();
}

// This accessor and the similar ones below ask the session on each call and keep no copy here. The
// digests are returned by reference, so they are the settings' own objects and not the caller's to
// keep beyond them.
int32_t TCVNDatabaseTableSession::CharacterSet() const {
  return FDatabaseManager.Session().EngineSettings().CharacterSet();
}

const TCVNDigest& TCVNDatabaseTableSession::SignatureDigest() const {
  return FDatabaseManager.Session().EngineSettings().SignatureDigest();
}

bool TCVNDatabaseTableSession::ValidateSignature(const TCVNDigest& digest) const {
  return FDatabaseManager.Session().EngineSettings().ValidateSignature(digest);
}

const TCVNDigest& TCVNDatabaseTableSession::EncryptionPasswordDigest() const {
  return FDatabaseManager.Session().EngineSettings().EncryptionPasswordDigest();
}

TCVNCompressionManager& TCVNDatabaseTableSession::CompressionManager() {
  return FDatabaseManager.Session().CompressionManager();
}

// Callers must expect nullptr, which stands for work outside a journal. The files of a rebuild are
// covered only from the swap on, when TakeOverFiles is handed a journal as an argument instead of
// asking here.
TCVNRollbackJournal* TCVNDatabaseTableSession::Journal() {
  // Temporary tables die with the session: nothing of theirs needs replaying.
  return FTemporaryTables || FRebuildFiles ? nullptr : FDatabaseManager.Journal();
}

// The result is used as a prefix for names, so it has to end in a slash. With files in memory
// only, the temporary tables get a subfolder of the database's own folder, which keeps a temporary
// table apart from a stored one of the same name.
std::u16string TCVNDatabaseTableSession::DatabaseDirectory() const {
  if (!FTemporaryTables) return FDatabaseManager.DatabaseFolder();
  if (FDatabaseManager.FileManager().VirtualOnly()) return FDatabaseManager.DatabaseFolder() + u"Temporary/";
  std::u16string folder = FDatabaseManager.Session().TemporaryTablesFolder();
  // "/tmp/work" becomes "/tmp/work/", and a folder that already ends in a slash is left alone. An
  // empty folder stays empty: adding a slash would turn it into the root directory.
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

std::u16string TCVNDatabaseTableSession::DatabaseName() const { return FDatabaseManager.Database().Name(); }

const TCVNEngineManagerSettings& TCVNDatabaseTableSession::EngineSettings() const {
  return FDatabaseManager.Session().EngineSettings();
}

void TCVNDatabaseTableSession::SetEngineTimeStamp(int64_t value) {
  FDatabaseManager.Session().SetEngineTimeStamp(value);
}

void TCVNDatabaseTableSession::LogWarningEvent(int32_t functionCode, std::u16string_view text) {
  // A temporary table's files are always made new: no warning for them.
  if (!FTemporaryTables) FDatabaseManager.Session().LogWarningEvent(functionCode, text);
}

void TCVNDatabaseTableSession::LogMessage(std::u16string_view text) {
  FDatabaseManager.Session().LogMessage(text);
}

int32_t TCVNDatabaseTableSession::RowLockRetries() const {
  return FDatabaseManager.Session().RowLockRetries();
}

int32_t TCVNDatabaseTableSession::RowLockWait() const { return FDatabaseManager.Session().RowLockWait(); }

bool TCVNDatabaseTableSession::DetectRowChanges() const {
  return FDatabaseManager.Session().DetectRowChanges();
}

bool TCVNDatabaseTableSession::FlushWrites() const { return FDatabaseManager.Session().FlushWrites(); }

void TCVNDatabaseTableSession::Sleep(int32_t milliseconds) { FDatabaseManager.Session().Sleep(milliseconds); }

TCVNCachedUpdatesManager* TCVNDatabaseTableSession::CachedUpdatesManager() {
  return FDatabaseManager.Session().CachedUpdatesManager();
}

std::vector<std::u16string> TCVNDatabaseTableSession::BuildWordList(TCVNIndex& index,
                                                                    std::u16string_view text) {
  return FDatabaseManager.Session().BuildWordList(index, text);
}

namespace {

// The transaction case leaves the switch and shares the final return, so the function returns a
// value on every path while the switch still names each case.
TCVNLockType LockTypeOf(TCVNTableLock lock) {
  switch (lock) {
    case TCVNTableLock::Read:
      return ltRead;
    case TCVNTableLock::Write:
      return ltWrite;
    case TCVNTableLock::Transaction:
      break;
  }
  return ltTransaction;
}

}  // namespace

// True means that the caller may go on, not that a lock was taken: temporary tables, rebuild files
// and managers of another kind get true without touching the lock manager. UnlockTable makes the
// same tests in the same order, so a change to one must be made in the other, or locks are
// released that were never taken, or are left behind.
bool TCVNDatabaseTableSession::LockTable(const TCVNTableManager& table, TCVNTableLock lock) {
  if (FTemporaryTables || FRebuildFiles) return true;
  // Nearly every table manager is exactly a database one (a table is locked
  // and unlocked on every query).
  const auto* manager = CastExpecting<const TCVNDatabaseTableManager>(table);
  if (manager == nullptr) return true;
  // A read lock (every look at a table's files) goes the lock manager's direct way.
  if (lock == TCVNTableLock::Read)
    return FDatabaseManager.LockManager().LockRead(manager->Table(), -1) ||
           manager->Table().LockState().Contains(lsExclusiveLocked);
  const bool taken = FDatabaseManager.LockManager().LockObject(manager->Table(), LockTypeOf(lock), -1);
  // A nested transaction lock is counted by the lock manager and released by
  // the matching unlock: it counts as taken. The session's exclusive lock on
  // the table covers every other lock (the lock manager takes none then).
  return taken || lock == TCVNTableLock::Transaction ||
         manager->Table().LockState().Contains(lsExclusiveLocked);
}

// Read locks go back through UnlockRead because LockTable takes them through LockRead; the two
// other kinds pair LockObject with UnlockObject under the same lock type.
void TCVNDatabaseTableSession::UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) {
  if (FTemporaryTables || FRebuildFiles) return;
  const auto* manager = CastExpecting<const TCVNDatabaseTableManager>(table);
  if (manager == nullptr) return;
  if (lock == TCVNTableLock::Read) {
    FDatabaseManager.LockManager().UnlockRead(manager->Table());
    return;
  }
  FDatabaseManager.LockManager().UnlockObject(manager->Table(), LockTypeOf(lock));
}

void TCVNDatabaseTableSession::EnterStatement(TCVNTableManager& table) {
  if (FTemporaryTables || FRebuildFiles) return;
  if (auto* manager = CastExpecting<TCVNDatabaseTableManager>(table))
    FDatabaseManager.EnterStatement(*manager);
}

// Answers false for exactly the tables that EnterStatement passes over, so a table that was never
// taken into a statement is not reported as part of one.
bool TCVNDatabaseTableSession::StatementRuns(const TCVNTableManager& table) const {
  if (FTemporaryTables || FRebuildFiles) return false;
  const auto* manager = CastExpecting<const TCVNDatabaseTableManager>(table);
  return manager != nullptr && FDatabaseManager.StatementRuns(*manager);
}

// ---- TCVNSchemaObjectHost ------------------------------------------------------------

TCVNCustomLockManager& TCVNDatabaseTableSession::ObjectLockManager() {
  return FDatabaseManager.LockManager();
}

TCVNDatabaseManager* TCVNDatabaseTableSession::EvaluationDatabase() { return &FDatabaseManager; }

TCVNLocalExprEvaluator* TCVNDatabaseTableSession::SessionEvaluator() {
  return FDatabaseManager.Session().SessionEvaluator();
}

bool TCVNDatabaseTableSession::KeepTablesOpen() const { return FDatabaseManager.Session().KeepTablesOpen(); }

TCVNRowLockProtocol TCVNDatabaseTableSession::SessionRowLockProtocol() const {
  return FDatabaseManager.Session().RowLockProtocol();
}

// Only the temporary flag lifts the check. A session for rebuild files of a stored table still
// checks privileges, although it takes no locks.
void TCVNDatabaseTableSession::CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                                              std::u16string_view operation) {
  // A temporary table belongs to the session that made it.
  if (FTemporaryTables) return;
  FDatabaseManager.Session().CheckPrivilege(schemaObject, privilege, operation);
}

void TCVNDatabaseTableSession::CheckAdministrator(std::u16string_view operation) {
  if (FTemporaryTables) return;
  FDatabaseManager.Session().CheckAdministrator(operation);
}

void TCVNDatabaseTableSession::PushUser(TCVNUser* user) { FDatabaseManager.Session().PushCurrentUser(user); }

void TCVNDatabaseTableSession::PopUser() { FDatabaseManager.Session().PopCurrentUser(); }

// The result is nullptr when the database has no security root, so callers have to test it before
// they push it as a user.
TCVNUser* TCVNDatabaseTableSession::SystemUser() {
  TCVNSecurityRoot* security = SecurityRoot(FDatabaseManager.Database());
  return security == nullptr ? nullptr : &security->SystemUser();
}

// A session without a current user counts as not being the system user, which keeps the answer on
// the restrictive side.
bool TCVNDatabaseTableSession::CurrentUserIsSystem() {
  const TCVNUser* user = FDatabaseManager.Session().CurrentUser();
  return user != nullptr && user->IsSystemUser();
}

void TCVNDatabaseTableSession::CheckNotInTransaction(std::u16string_view operation) {
  FDatabaseManager.CheckNotInTransaction(operation);
}

void TCVNDatabaseTableSession::StartProgress() { FDatabaseManager.Session().StartProgress(); }

void TCVNDatabaseTableSession::EndProgress() { FDatabaseManager.Session().EndProgress(); }

void TCVNDatabaseTableSession::SetProgress(int32_t percentDone, bool& continueWork) {
  FDatabaseManager.Session().SetProgress(percentDone, continueWork);
}

void TCVNDatabaseTableSession::SessionStatusMessage(const std::u16string& text) {
  FDatabaseManager.Session().StatusMessage(text);
}

void TCVNDatabaseTableSession::SessionLogMessage(const std::u16string& text) {
  FDatabaseManager.Session().LogMessage(text);
}

void TCVNDatabaseTableSession::LogException(const std::exception& error, int32_t functionCode) {
  FDatabaseManager.Session().LogException(error, functionCode);
}

// ---- Table definitions ---------------------------------------------------------------

void BuildTableDefinition(TCVNBaseTable& table, TCVNTableDefinition& definition) {
  definition.Name = table.Name();
  definition.TypeName = table.GetTypeName();
  definition.CheckSum = table.CheckSum();
  definition.Encrypted = table.Encrypted();
  // Either kind of temporary table sets this one flag, the same test CreateManager uses to choose
  // a session.
  definition.Temporary = table.Temporary() || table.TemporaryForSession();
  definition.SystemObject = table.SystemObject();
  definition.ReadOnly = table.ReadOnly();
  // From here to the indexes the definition stores pointers into the catalog table, not copies.
  // The table must therefore outlive the definition, while the plain values around them are
  // snapshots that stay old until the definition is built again.
  definition.SchemaObject = &table;
  definition.Triggers = &table.Triggers();
  definition.Columns = &table.Columns();
  definition.Indexes = &table.Indexes();
  definition.IndexPageSize = table.IndexPageSize();
  definition.BlobBlockSize = table.BlobBlockSize();
  definition.RowBufferSize = table.MaxRowBufferSize();
  definition.IndexBufferSize = table.MaxIndexBufferSize();
  definition.BlobBufferSize = table.MaxBlobBufferSize();
  definition.Published = table.IsPublished();
  definition.PublishID = table.PublishID();
  definition.PublishType = table.PublishType();
  definition.PublishCompression = table.PublishCompression();
  definition.PublishBlockSize = table.PublishBlockSize();
  definition.PublishBufferSize = table.MaxPublishBufferSize();
  definition.Cached = table.Cached();
  definition.LoadingCache = table.LoadingCache();
  definition.DefaultsEnabled = table.DefaultsEnabled();
  definition.GeneratedEnabled = table.GeneratedEnabled();
  // Row values copy a computed column's tree when they are made: it must be
  // compiled before the first row is read or written.
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    TCVNComputedColumnExpr* computed = table.Columns().GetColumn(i).ComputeExpr();
    // The test for an earlier compilation lets this function run again on the same table without
    // repeating the work. A compile error leaves the function here, before the old constraints are
    // cleared.
    if (table.Columns().GetColumn(i).Computed() && computed != nullptr && !computed->Compiled())
      computed->Compile();
  }
  // RefreshDefinition passes a definition that is already filled, so the old rows must go first or
  // each refresh would add the constraints a second time.
  definition.Constraints.clear();
  TCVNConstraints& constraints = table.Constraints();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    auto& constraint = static_cast<TCVNConstraint&>(*constraints.Objects(i));
    TCVNRowConstraint row;
    row.ConstraintType = constraint.ConstraintType();
    row.Name = constraint.Name();
    row.Hidden = constraint.Hidden();
    row.ErrorCode = constraint.ErrorCode();
    row.ErrorMessage = constraint.ErrorMessage();
    if (constraint.ConstraintType() == CVN_CONSTRAINT_TYPE_CHECK) {
      TCVNCheckExpr* check = constraint.CheckExpr();
      if (check != nullptr) {
        // The tokens are only copied after compilation, since the row check evaluates the compiled
        // condition. A check constraint without an expression keeps an empty condition.
        if (!check->Compiled()) check->Compile();
        row.Condition = check->Tokens();
      }
    } else if (constraint.EnforcingIndexSet()) {
      // A constraint that is not a check is tied to its index by position in the index list. The
      // number is taken once, so it matches the index list only as it stands at this moment;
      // without an enforcing index the row keeps its default number.
      row.IndexNumber = constraint.EnforcingIndex().Position();
    }
    definition.Constraints.push_back(std::move(row));
  }
}

namespace internal {
// Being a base class listed before TCVNTableManager, the holder is constructed first and destroyed
// last. As an ordinary member, the definition would not exist yet when the table manager's
// constructor receives a reference to it.
TCVNTableDefinitionHolder::TCVNTableDefinitionHolder(TCVNBaseTable& table) {
  BuildTableDefinition(table, HeldDefinition);
}
}  // namespace internal

// ---- TCVNDatabaseTableManager --------------------------------------------------------

TCVNDatabaseTableManager::TCVNDatabaseTableManager(TCVNBaseTable& table, TCVNTableSession& session,
                                                   TCVNTableEvaluator& evaluator)
    : internal::TCVNTableDefinitionHolder(table),
      TCVNTableManager(session, evaluator, HeldDefinition),
      FTable(table) {}

bool TCVNDatabaseTableManager::ReopenKept() {
  // These are queries only, so a false answer leaves the manager as it was. The trigger list may
  // be missing, hence the null test before its count.
  if (!KeptIdle() || InTransaction() || TCVNTableManager::InBatchUpdate() || ReadLocked() || !FilesOpen() ||
      (Definition().Triggers != nullptr && Definition().Triggers->Count() > 0) || FTable.Temporary() ||
      FTable.TemporaryForSession() || FTable.Maintenance() || FTable.ResultSet() ||
      FTable.TableLoadClass() != nullptr)
    return false;
  // Nothing in this method takes an object lock, so the shared one must still be there from the
  // earlier use. An exclusive lock or an object in a transaction also rules out the short way.
  const TCVNLockStates state = FTable.LockState();
  if (!state.Contains(lsSharedLocked) || state.Contains(lsExclusiveLocked) ||
      FTable.ObjectState().Contains(osInTransaction))
    return false;
  // RefreshObject's check under the table's read lock, which is given back
  // also when the check fails.
  try {
    CheckForChanges(false);
  } catch (...) {
    // The check's own error is the one to report.
    Quietly([&] { UnlockReadObject(); });
    throw;
  }
  // The read lock goes back before the use is counted, so an error from the unlock leaves the
  // count unchanged.
  UnlockReadObject();
  CountKeptOpen();
  return true;
}

// Most callers that build file names depend on this fallback: a table without an internal name has
// its files under its plain name.
std::u16string TCVNDatabaseTableManager::TableInternalName() const {
  return FTable.InternalName().empty() ? FTable.Name() : FTable.InternalName();
}

// The three managers are locals, so visit must take what it needs (names, extensions) and not keep
// a reference. An exception from visit ends the walk: if it throws on the indexes, the blobs are
// not reached, which is why the deleting methods catch inside their visitor. The order rows,
// indexes, blobs is relied on by TakeOverFiles.
template <typename TVisit>
void TCVNDatabaseTableManager::ForEachFile(TVisit visit) {
  TCVNRowsetManager rows(*this, *this);
  rows.SetFileExtension(FileExtension(TCVNTableFileKind::Rows));
  visit(static_cast<TCVNTableFileManager&>(rows));
  TCVNIndexManager indexes(*this, *Definition().Indexes);
  indexes.SetFileExtension(FileExtension(TCVNTableFileKind::Indexes));
  visit(static_cast<TCVNTableFileManager&>(indexes));
  TCVNBlobManager blobs(*this);
  blobs.SetFileExtension(FileExtension(TCVNTableFileKind::Blobs));
  visit(static_cast<TCVNTableFileManager&>(blobs));
}

// Only the engine's own exceptions lead to the deletion; another kind of exception, or a failure
// of the deletion itself, ends the walk and reaches the caller.
void TCVNDatabaseTableManager::SetAsideStaleFiles() {
  ForEachFile([](TCVNTableFileManager& file) {
    if (!file.FileExists()) return;
    try {
      file.CreateBackupCopy(true);
    } catch (const ECVNException&) {
      // A stale file that cannot be kept must still not be taken over.
      file.Drop();
    }
  });
}

void TCVNDatabaseTableManager::RenameFiles(std::u16string_view newName) {
  // Read before anything is renamed, because the way back needs it. The catalog table must still
  // carry its old name when this method is called, or the files would be put back under the wrong
  // one.
  const std::u16string oldName = TableInternalName();
  std::vector<std::u16string> renamedExtensions;
  std::u16string folder;
  try {
    ForEachFile([&](TCVNTableFileManager& file) {
      if (!file.FileExists()) return;
      folder = file.Path();
      file.Rename(newName);
      // Noted only after the rename succeeded, so the file that failed is not among those put
      // back. If the rows are renamed and the indexes fail, the list holds the rows' extension
      // alone. The extension is kept because the file's manager is gone once the walk ends.
      renamedExtensions.push_back(file.FileExtension());
    });
  } catch (...) {
    // The files renamed so far take their old name again.
    TCVNFileManager& files = FileManager();
    for (const std::u16string& extension : renamedExtensions) {
      // The rename's own error is the one to report.
      Quietly([&] {
        files.RenameFile(folder + std::u16string(newName) + extension, folder + oldName + extension);
      });
    }
    throw;
  }
}

void TCVNDatabaseTableManager::RefreshDefinition() {
  // Cleared before the rebuild, which can throw while compiling a check: ResolvedUnder then
  // already answers false, and no caller takes half-read constraints for resolved ones.
  FResolved = false;
  // The hooks look at the new definition themselves until it is resolved.
  SetRefersToNone(false);
  BuildTableDefinition(FTable, Definition());
  // Comes last because the navigators have to follow the new index list, not the one just
  // replaced.
  ResetIndexNavigators();
}

namespace {

// The file and backup-copy names of one kind of a table's files, and
// whether each exists.
struct TFileNames {
  std::u16string File;
  std::u16string Copy;
  // Both flags record the state when the names were collected. They are not updated by the
  // deletions and renames that follow.
  bool FileExists = false;
  bool CopyExists = false;
};

}  // namespace

// Works in two stages: the complete list of renames is settled first, then it is handed to the
// journal or carried out here. Both tables' files are looked up and renamed through this manager's
// file manager, so the rebuilt files must be reachable through it.
void TCVNDatabaseTableManager::TakeOverFiles(TCVNDatabaseTableManager& rebuilt,
                                             TCVNRollbackJournal* journal) {
  std::vector<TFileNames> own;
  std::vector<TFileNames> theirs;
  TCVNFileManager& files = FileManager();
  auto collect = [&files](std::vector<TFileNames>& names) {
    return [&files, &names](TCVNTableFileManager& file) {
      TFileNames each{file.FullFileName(), file.FullBackupCopyFileName()};
      each.FileExists = files.FileExists(each.File, {});
      each.CopyExists = files.FileExists(each.Copy, {});
      names.push_back(std::move(each));
    };
  };
  // Both walks visit the kinds in the same order, so an index into one list names the same kind in
  // the other.
  ForEachFile(collect(own));
  rebuilt.ForEachFile(collect(theirs));
  // Older backup copies are no part of the swap: they go first.
  for (const TFileNames& names : own)
    if (names.FileExists && names.CopyExists) files.DeleteFile(names.Copy);
  std::vector<std::pair<std::u16string, std::u16string>> renames;
  // For each kind the old file moves away before the new one takes its name, which must be free by
  // then. If this table has only rows and the rebuilt one has rows and blobs, the list is rows to
  // copy, new rows to rows, new blobs to blobs. A kind that the rebuilt table lacks is only set
  // aside, leaving no file under the table's name.
  for (size_t kind = 0; kind < own.size(); ++kind) {
    if (own[kind].FileExists) renames.emplace_back(own[kind].File, own[kind].Copy);
    if (theirs[kind].FileExists) renames.emplace_back(theirs[kind].File, own[kind].File);
  }
  if (journal != nullptr) {
    journal->RenameFiles(renames);
    return;
  }
  // Without a journal: every rename done, so that a failure can undo them
  // last to first.
  std::vector<std::pair<std::u16string, std::u16string>> done;
  try {
    for (const auto& [from, to] : renames) {
      files.RenameFile(from, to);
      // Entered after the rename, so the list holds exactly the steps that have to be undone.
      done.emplace_back(from, to);
    }
  } catch (...) {
    // The reverse order frees each name before it is needed. After rows to copy and new rows to
    // rows, the new rows must first return to their working name; only then can the copy become
    // the rows file again.
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
      // The rename's own error is the one to report.
      Quietly([&] { files.RenameFile(step->second, step->first); });
    }
    throw;
  }
}

// A missing backup copy is read as a sign that the file came from the rebuild, and the file is
// deleted. Call this only after a swap that went through: on a table whose files were never set
// aside, or whose swap was already undone, it would delete the table's own files.
void TCVNDatabaseTableManager::RestoreTakenOverFiles() {
  TCVNFileManager& files = FileManager();
  std::exception_ptr error;
  ForEachFile([&](TCVNTableFileManager& file) {
    try {
      const std::u16string name = file.FullFileName();
      const std::u16string copy = file.FullBackupCopyFileName();
      if (files.FileExists(copy, {})) {
        // The name has to be free before the copy is renamed to it, so the file swapped in goes
        // first.
        if (files.FileExists(name, {})) files.DeleteFile(name);
        files.RenameFile(copy, name);
      } else if (files.FileExists(name, {})) {
        files.DeleteFile(name);
      }
    } catch (...) {
      // The error is kept instead of leaving the walk, so the remaining kinds are still restored.
      // Only the first one is raised at the end.
      if (error == nullptr) error = std::current_exception();
    }
  });
  if (error != nullptr) std::rethrow_exception(error);
}

// Files that do not exist are passed over, so this can be called again after a partial failure.
// The errors are held back until the walk is over, and the first is raised.
void TCVNDatabaseTableManager::DropFiles() {
  TCVNFileManager& files = FileManager();
  std::exception_ptr error;
  ForEachFile([&](TCVNTableFileManager& file) {
    try {
      if (files.FileExists(file.FullFileName(), {})) files.DeleteFile(file.FullFileName());
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  });
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNDatabaseTableManager::DropFilesNamed(std::u16string_view internalName) {
  TCVNFileManager& files = FileManager();
  std::exception_ptr error;
  ForEachFile([&](TCVNTableFileManager& file) {
    try {
      // Folder and extension come from this table's own file of the kind, and only the name
      // between them is exchanged. The leftovers of a rebuild can so be deleted without a manager
      // for them.
      const std::u16string name = file.Path() + std::u16string(internalName) + file.FileExtension();
      if (files.FileExists(name, {})) files.DeleteFile(name);
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  });
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNDatabaseTableManager::OpenFilesForNewCheckSum() {
  // The flag is visible through UpdatingCheckSum while the files open. It is cleared on both ways
  // out, since leaving it set would extend the exception to later opens.
  FUpdatingCheckSum = true;
  try {
    OpenObject();
  } catch (...) {
    FUpdatingCheckSum = false;
    throw;
  }
  FUpdatingCheckSum = false;
}

// The order matters: the referenced tables are closed while the old constraints still name them,
// because RefreshDefinition replaces those constraints. Opening waits for resolve, as the new
// constraints have no managers before it. A table whose references were not open gets only the new
// definition.
void TCVNDatabaseTableManager::ChangeDefinition(const std::function<void()>& resolve) {
  const bool referencesOpen = RefOpenCount() > 0;
  if (referencesOpen) CloseReferenced();
  RefreshDefinition();
  resolve();
  if (referencesOpen) OpenReferenced();
}

void TCVNDatabaseTableManager::DropBackupCopies() {
  ForEachFile([](TCVNTableFileManager& file) { file.DropBackupCopy(); });
}

void TCVNDatabaseTableManager::DropIndexBackupCopy() {
  TCVNIndexManager indexes(*this, *Definition().Indexes);
  indexes.SetFileExtension(FileExtension(TCVNTableFileKind::Indexes));
  indexes.DropBackupCopy();
}

void TCVNDatabaseTableManager::WriteCheckSum(uint32_t checkSum) {
  // Set before the write, so that the headers are written from the new value.
  Definition().CheckSum = checkSum;
  FUpdatingCheckSum = true;
  try {
    TCVNTableFileList files = Files();
    // A file without changes of its own would otherwise not count as modified, yet all open files
    // have to carry the same checksum.
    for (TCVNTableFileManager* file : files) file->SetModified(true);
    WriteTableFiles(files, true);
  } catch (...) {
    FUpdatingCheckSum = false;
    throw;
  }
  FUpdatingCheckSum = false;
}

// ---- TCVNDatabaseTableManagers -------------------------------------------------------

TCVNDatabaseTableManagers::TCVNDatabaseTableManagers(TCVNLocalDatabaseManager& databaseManager)
    : TCVNSchemaObjectManagers(databaseManager.TableSession()), FDatabaseManager(databaseManager) {}

// The cast is unchecked, so the list must be given catalog tables only. The result set test comes
// first because such a table needs its own manager class, whatever session it gets; the
// information tables differ from ordinary temporary ones in their session alone.
std::unique_ptr<TCVNSchemaObjectManager> TCVNDatabaseTableManagers::CreateManager(
    TCVNPrivilegedConfigObject& schemaObject) {
  auto& table = static_cast<TCVNBaseTable&>(schemaObject);
  const bool temporary = table.Temporary() || table.TemporaryForSession();
  if (table.ResultSet())
    return std::make_unique<TCVNLocalResultTableManager>(
        table, temporary ? FDatabaseManager.ResultTableSession() : FDatabaseManager.TableSession(),
        FDatabaseManager.TableEvaluator());
  // An information table is a result too: the session's alone, small and
  // filled again whenever what it shows changes. Its files start in memory
  // as a query result's do.
  if (temporary && table.TableLoadClass() != nullptr)
    return std::make_unique<TCVNDatabaseTableManager>(table, FDatabaseManager.ResultTableSession(),
                                                      FDatabaseManager.TableEvaluator());
  // What is left are stored tables and ordinary temporary ones. The temporary session keeps the
  // latter out of the database's folder, journal and locks.
  return std::make_unique<TCVNDatabaseTableManager>(
      table, temporary ? FDatabaseManager.TemporaryTableSession() : FDatabaseManager.TableSession(),
      FDatabaseManager.TableEvaluator());
}

}  // namespace cvn
