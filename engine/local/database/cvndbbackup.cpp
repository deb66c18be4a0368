// BACKUP, RESTORE and COMPARE of a database (the backup file's layout is in
// cvnbackupfile.h).
//
// A backup is written under the backup name with ".Tmp", handed to the disk
// and only then renamed over the finished name, so a stopped or failed
// backup leaves the older backup as it was and no ".Tmp" file.
//
// A restore is all or nothing: under the database's exclusive lock every
// table's files are first rebuilt beside the live ones (under the table's
// name with "_Restore"), and only when every table was read whole do they
// take the live files' places, the replaced files kept as backup copies
// (".Old"). A restored catalog replaces the live one in the same step; until
// then the old catalog stays in force and on disk. That step is one cycle of
// the database's rollback journal (the renames and the catalog's old bytes
// journaled first), so a crash in it leaves every table and the catalog as
// they were, or all restored.

#include "engine/local/database/cvndbbackup.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/local/database/cvnbackupfile.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {

namespace {

// Bytes of a backup written between two hints to the disk to start writing.
constexpr int64_t kWriteBehind = 1024 * 1024;

// A table's file rebuilt from the backup beside the live one, and the live
// file whose place it takes.
struct TStagedFile {
  std::u16string Staged;
  std::u16string Live;
  std::u16string Copy;
};

// At most this many files wait for the disk at once, each on a thread of its
// own (the caller's included).
constexpr size_t kFlushTogether = 8;

// Waits until the bytes of every stream (at most kFlushTogether) are on the
// disk. Each wait is mostly the disk's (the last writes, the file's own
// records, the drive's cache), so the waits run side by side, the first on
// the caller's thread; the first failure is raised once every wait has ended.
void FlushDataToDiskTogether(const std::vector<std::unique_ptr<TCVNFileStream>>& streams) {
  std::vector<std::exception_ptr> failures(streams.size());
  auto flush = [&](size_t i) noexcept {
    try {
      streams[i]->FlushDataToDisk();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(streams.size());
  for (size_t i = 1; i < streams.size(); ++i) {
    try {
      helpers.emplace_back(flush, i);
    } catch (const std::system_error&) {
      flush(i);  // no thread to be had: this one waits its turn
    }
  }
  if (!streams.empty()) flush(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

TCVNDatabaseBackup::TCVNDatabaseBackup(TCVNDatabaseBackupHost& host, TCVNDatabaseSession& session,
                                       TCVNDatabaseContainer& database, TCVNFileManager& fileManager,
                                       TCVNCatalog& catalog, TCVNCatalogManager& catalogManager,
                                       TCVNDatabaseTableManagers& tableManagers)
    : FHost(host),
      FSession(session),
      FDatabase(database),
      FFileManager(fileManager),
      FCatalog(&catalog),
      FCatalogManager(&catalogManager),
      FTableManagers(&tableManagers) {}

// ---- Batch tables ------------------------------------------------------------------------

void TCVNDatabaseBackup::SetBatchTables(const std::vector<std::u16string>& tableNames) {
  TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
  TCVNReferencedTables& list = schema.BatchTables();
  ClearBatchTables();
  if (tableNames.empty()) {
    for (int32_t i = 0; i < schema.Tables().Count(); ++i) list.AddReference(*schema.Tables().Objects(i));
  } else {
    for (const std::u16string& name : tableNames)
      list.AddReference(*FCatalog->FindTable(schema, name, FSession.CurrentUser(), true, false));
  }
  list.SortByID();
  list.RemoveDuplicates();
  FBatchCounters.assign(static_cast<size_t>(list.Count()), TBatchCounters{});
  for (int32_t i = 0; i < list.Count(); ++i) list.GetTable(i).SetBatchOperation(false);
}

void TCVNDatabaseBackup::ClearBatchTables() {
  FBatchCounters.clear();
  auto* schema = dynamic_cast<TCVNSchema*>(FCatalog->DefaultSchema());
  if (schema == nullptr) return;
  TCVNReferencedTables& list = schema->BatchTables();
  for (int32_t i = list.Count() - 1; i >= 0; --i) {
    list.GetTable(i).SetBatchOperation(false);
    list.GetTable(i).SetBatchTimeStamp(0);
  }
  list.Clear();
}

// ---- Backup ------------------------------------------------------------------------------

bool TCVNDatabaseBackup::Backup(TCVNLocalStoreManager& store, std::u16string_view backupName,
                                const std::vector<std::u16string>& tablesToBackup,
                                std::u16string_view backupDescription, int32_t backupCompression,
                                bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  const std::u16string operation = FormatStr(u"BACKUP DATABASE %s", {FDatabase.Name()});
  FSession.CheckPrivilege(FDatabase, prBackup, operation);
  FHost.CheckNotInTransaction(operation);
  if (backupCompression < 0 || backupCompression > 9)
    throw ECVNException(TCVNErrorTemplate::Backup,
                        {u"database", FDatabase.Name(), u"The compression level must be from 0 to 9"});
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  const std::u16string finalName = WithFileExtension(backupName, settings.BackupExtension());
  const std::u16string temporaryName = WithFileExtension(backupName, u".Tmp");

  FHost.Open(ltShared);
  bool catalogRead = false, tablesListed = false, tablesLocked = false, storeOpen = false, writing = false,
       progress = false;
  auto cleanUp = [&] {
    TCVNStepRunner steps;
    if (writing) steps.Run([&] { store.CancelWriteFile(); });
    if (progress) steps.Run([&] { FSession.EndProgress(); });
    if (storeOpen) steps.Run([&] { store.Close(false); });
    steps.Run([&] { ClearBatchTables(); });
    if (tablesLocked) steps.Run([&] { FHost.UnlockTransactionTables(ltTransaction); });
    if (tablesListed) steps.Run([&] { FHost.ClearTransactionTables(); });
    if (catalogRead) steps.Run([&] { FCatalogManager->EndRead(); });
    steps.Run([&] { FHost.Close(false); });
    return steps;
  };
  try {
    FCatalogManager->BeginRead();
    catalogRead = true;
    // The listed tables are held by transaction locks for the whole backup:
    // no other session commits a change to them meanwhile.
    tablesListed = true;
    FHost.SetTransactionTables(tablesToBackup);
    FHost.LockTransactionTables(ltTransaction, -1);
    tablesLocked = true;
    if (!backupCatalogOnly) SetBatchTables(tablesToBackup);
    TCVNReferencedTables& batch = DefaultSchemaOf(*FCatalog).BatchTables();

    TCVNBackupHeader header;
    header.Description = backupDescription;
    header.DatabaseName = FDatabase.Name();
    if (!FDatabase.SystemObject()) header.DatabasePath = FDatabase.Path();
    header.BackupTime = CurrentTimeStamp(false);
    if (TCVNUser* user = FSession.CurrentUser()) header.UserName = user->Name();
    header.Compression = backupCompression;
    header.HasCatalog = backupCatalog;
    if (backupCatalog) {
      TCVNMemoryStream image(settings.CharacterSet());
      FCatalog->SetVersion(CVN_ENGINE_CATALOG_VERSION);
      FCatalog->Save(image, false);
      header.Catalog.assign(image.Memory(), image.Memory() + image.Size());
    }
    store.Open(ltShared);
    storeOpen = true;
    TCVNStream& file = store.BeginWriteFile(temporaryName);
    writing = true;
    // The disk writes the table data as they come; the flush at the end
    // waits only for the rest.
    if (auto* storeFile = dynamic_cast<TCVNStoreFileStream*>(&file)) storeFile->SetWriteBehind(kWriteBehind);

    int64_t totalSize = 0;
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TCVNBaseTable& table = batch.GetTable(i);
      TCVNDatabaseTableManager& manager = FHost.OpenTableManager(table, ltShared);
      int64_t size = 0;
      try {
        TCVNTableFileList files = manager.Files();
        for (size_t kind = 0; kind < files.size(); ++kind) {
          const bool publishedUpdates = table.IsPublished() && kind + 1 == files.size();
          if (publishedUpdates && !backupUpdates) continue;
          size += files[kind]->FileSize();
        }
      } catch (...) {
        Quietly([&] { FHost.CloseTableManager(manager); });
        throw;
      }
      FHost.CloseTableManager(manager);
      FBatchCounters[static_cast<size_t>(i)].Size = size;
      totalSize += size;
      header.Tables.push_back({table.Name(), table.CheckSum(), 0, size});
    }
    auto writeHeader = [&](bool final) {
      TCVNMemoryStream bytes(settings.CharacterSet());
      WriteBackupHeader(bytes, settings.SignatureDigest(), header, final);
      file.SetPosition(0);
      const auto count = static_cast<int32_t>(bytes.Size());
      if (file.Write(bytes.Memory(), count) != count)
        throw ECVNException(TCVNErrorTemplate::Backup,
                            {u"database", FDatabase.Name(), u"Error writing the header to the backup"});
    };
    writeHeader(false);

    FSession.StartProgress();
    progress = true;
    int64_t currentSize = 0;
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TCVNBaseTable& table = batch.GetTable(i);
      table.SetBatchOperation(true);
      TCVNDatabaseTableManager& manager = FHost.OpenTableManager(table, ltShared);
      bool completed = true;
      try {
        const int64_t offset = file.Position();
        FBatchCounters[static_cast<size_t>(i)].Offset = offset;
        header.Tables[static_cast<size_t>(i)].DataOffset = offset;
        TCVNTableFileList files = manager.Files();
        for (size_t kind = 0; kind < files.size() && completed; ++kind) {
          const bool publishedUpdates = table.IsPublished() && kind + 1 == files.size();
          completed = files[kind]->Backup(file, totalSize, currentSize, backupCompression,
                                          publishedUpdates && !backupUpdates);
        }
      } catch (...) {
        Quietly([&] { FHost.CloseTableManager(manager); });
        throw;
      }
      FHost.CloseTableManager(manager);
      table.SetBatchOperation(false);
      if (!completed) {
        // The partly written file goes; an older backup stays as it is.
        cleanUp().RaiseFirst();
        return false;
      }
    }
    FSession.EndProgress();
    progress = false;
    writeHeader(true);
    store.FlushWriteFile();
    store.EndWriteFile();
    writing = false;
    // The finished file takes the place of an older backup in one step.
    try {
      store.ReplaceFile(temporaryName, finalName);
    } catch (...) {
      Quietly([&] { store.DeleteFile(temporaryName); });
      throw;
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp().RaiseFirst();
  return true;
}

// ---- Restore -----------------------------------------------------------------------------

bool TCVNDatabaseBackup::Restore(TCVNLocalStoreManager& store, std::u16string_view backupName,
                                 const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                                 bool restoreCatalogOnly, bool resetPublishedTables) {
  const std::u16string operation = FormatStr(u"RESTORE DATABASE %s", {FDatabase.Name()});
  FSession.CheckPrivilege(FDatabase, prRestore, operation);
  FHost.CheckNotInTransaction(operation);
  auto restoreError = [&](std::u16string_view text) {
    return ECVNException(TCVNErrorTemplate::Restore, {u"database", FDatabase.Name(), text});
  };
  if (!tablesToRestore.empty() && restoreCatalog)
    throw restoreError(
        u"Restoration of individual tables is not permitted when also restoring the database catalog");
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  const std::u16string fileName = WithFileExtension(backupName, settings.BackupExtension());

  FHost.Open(ltExclusive);
  bool storeOpen = false, reading = false, catalogRead = false, catalogUpdating = false, progress = false;
  // The files rebuilt from the backup, table by table.
  std::vector<TStagedFile> staged;
  TCVNFileManager& files = FFileManager;
  auto dropStaged = [&]() noexcept {
    for (const TStagedFile& each : staged)
      Quietly([&] {
        if (files.FileExists(each.Staged, {})) files.DeleteFile(each.Staged);
      });
    staged.clear();
  };
  auto cleanUp = [&] {
    TCVNStepRunner steps;
    if (progress) steps.Run([&] { FSession.EndProgress(); });
    dropStaged();
    // The list refers to the tables of the catalog in force: it goes before
    // a cancelled update reads the stored catalog back.
    steps.Run([&] { ClearBatchTables(); });
    if (catalogUpdating) steps.Run([&] { FCatalogManager->CancelUpdate(); });
    if (catalogRead) steps.Run([&] { FCatalogManager->EndRead(); });
    steps.Run([&] { FHost.ClearCachedManagers(true); });
    if (reading) steps.Run([&] { store.EndReadFile(); });
    if (storeOpen) steps.Run([&] { store.Close(false); });
    steps.Run([&] { FHost.Close(false); });
    return steps;
  };
  try {
    store.Open(ltShared);
    storeOpen = true;
    TCVNStream& file = store.BeginReadFile(fileName);
    reading = true;
    TCVNBackupHeader header;
    ReadBackupHeader(file, settings.CharacterSet(), settings.SignatureDigest(), FDatabase.Name(), fileName,
                     header);

    // No manager of this session keeps an old file or catalog object open.
    FHost.ClearCachedManagers(true);
    FHost.CloseAllViewAndRoutineManagers();
    {
      TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
      for (int32_t i = 0; i < schema.Tables().Count(); ++i) {
        auto& table = static_cast<TCVNBaseTable&>(*schema.Tables().Objects(i));
        if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(table, false)) {
          manager->ForceClose();
          FTableManagers->Remove(table);
        }
      }
    }
    if (restoreCatalog) {
      if (!header.HasCatalog)
        throw restoreError(u"Cannot restore the catalog, the backup does not contain a catalog");
      FCatalogManager->BeginUpdate();
      catalogUpdating = true;
      TCVNMemoryStream image(settings.CharacterSet());
      image.Write(header.Catalog.data(), static_cast<int32_t>(header.Catalog.size()));
      image.SetPosition(0);
      // Modified once loading starts (a load ends unmodified): a cancel then
      // reads the stored catalog back.
      try {
        FCatalog->Load(image);
      } catch (const ECVNCorruptData& corrupt) {
        FCatalog->SetModified(true);
        throw corrupt.AsCorruptFile(u"backup", fileName);
      } catch (...) {
        FCatalog->SetModified(true);
        throw;
      }
      FCatalog->SetModified(true);
      FCatalog->Validate();
      // Every part of the engine works in the default schema.
      if (dynamic_cast<TCVNSchema*>(FCatalog->DefaultSchema()) == nullptr)
        throw ECVNException(TCVNErrorTemplate::Corrupt,
                            {u"backup", fileName, u"The catalog has no default schema"});
      if (resetPublishedTables) {
        TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
        for (int32_t i = 0; i < schema.Tables().Count(); ++i) {
          auto& table = static_cast<TCVNBaseTable&>(*schema.Tables().Objects(i));
          if (table.IsPublished()) table.ResetPublishID();
        }
      }
      FCatalog->SetModified(true);
    } else {
      FCatalogManager->BeginRead();
      catalogRead = true;
    }
    if (!restoreCatalogOnly) SetBatchTables(tablesToRestore);
    TCVNReferencedTables& batch = DefaultSchemaOf(*FCatalog).BatchTables();

    int64_t totalSize = 0;
    for (const TCVNBackupTableEntry& entry : header.Tables) {
      for (int32_t i = 0; i < batch.Count(); ++i) {
        TCVNBaseTable& table = batch.GetTable(i);
        if (!SameTextIgnoreCase(table.Name(), entry.Name)) continue;
        if (entry.CheckSum != table.CheckSum())
          throw restoreError(
              FormatStr(u"The %s %s version in the backup does not match the version in the database catalog",
                        {table.GetTypeName(), table.Name()}));
        FBatchCounters[static_cast<size_t>(i)] = {entry.DataOffset, entry.DataSize};
        totalSize += entry.DataSize;
      }
    }

    FSession.StartProgress();
    progress = true;
    int64_t currentSize = 0;
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TCVNBaseTable& table = batch.GetTable(i);
      const TBatchCounters counters = FBatchCounters[static_cast<size_t>(i)];
      if (counters.Size <= 0) continue;
      table.SetBatchOperation(true);
      // The table's files are rebuilt beside the live ones by a manager
      // nobody else sees.
      std::unique_ptr<TCVNBaseTable> copy = FHost.MakeAlterCopy(table);
      const std::u16string liveName = table.InternalName().empty() ? table.Name() : table.InternalName();
      copy->SetInternalName(RebuildFileName(*FCatalog, table, u"_Restore"));
      copy->Validate();
      copy->SetCheckSum();
      const std::unique_ptr<TCVNDatabaseTableSession> session = FHost.NewRebuildTableSession(false);
      TCVNDatabaseTableManager rebuilt(*copy, *session, FHost.TableEvaluator());
      rebuilt.SetMaintenance(true);
      rebuilt.SetAsideStaleFiles();
      rebuilt.DropBackupCopies();
      bool completed = true;
      try {
        rebuilt.OpenFiles();
        file.SetPosition(counters.Offset);
        const TCVNTableFileList tableFiles = rebuilt.Files();
        for (size_t kind = 0; kind < tableFiles.size(); ++kind) {
          TCVNTableFileManager* tableFile = tableFiles[kind];
          staged.push_back(
              {tableFile->FullFileName(), tableFile->Path() + liveName + tableFile->FileExtension(), {}});
          staged.back().Copy = staged.back().Live + rebuilt.BackupCopyExtension();
          // Published updates backed up without their contents come as the
          // end mark alone: the new file made above, empty with its header,
          // stays.
          if (table.IsPublished() && kind + 1 == tableFiles.size()) {
            const int64_t start = file.Position();
            int32_t length = -1;
            if (file.ReadInteger(length) == 4 && length == 0) continue;
            file.SetPosition(start);
          }
          completed = tableFile->Restore(file, totalSize, currentSize, header.Compression, false);
          if (!completed) break;
        }
        rebuilt.CloseFiles();
      } catch (...) {
        // The clean-up deletes every file rebuilt so far.
        Quietly([&] { rebuilt.CloseFiles(); });
        throw;
      }
      table.SetBatchOperation(false);
      if (!completed) {
        cleanUp().RaiseFirst();
        return false;
      }
    }

    // Every table was read whole. The rebuilt files were only handed to the
    // system, each asked onto the disk as it was written: their bytes reach
    // the disk here, all of them before any takes a live file's place. Their
    // folder entries need no wait of their own: the renames below make the
    // entries that count, and a crash before them leaves only leftovers that
    // the next restore sets aside.
    // A few files wait at once, side by side.
    for (size_t first = 0; first < staged.size(); first += kFlushTogether) {
      std::vector<std::unique_ptr<TCVNFileStream>> rebuiltStreams;
      for (size_t i = first; i < std::min(staged.size(), first + kFlushTogether); ++i)
        if (files.FileExists(staged[i].Staged, {}))
          rebuiltStreams.push_back(files.OpenStream(staged[i].Staged, {}));
      FlushDataToDiskTogether(rebuiltStreams);
    }

    // The rebuilt files take the live files' places (the live ones kept as
    // backup copies) and a restored catalog replaces the live one, all in
    // one cycle of the database's journal: a crash or a failure before its
    // commit puts every name and the catalog back. Older backup copies are
    // no part of it: they go first.
    std::vector<std::pair<std::u16string, std::u16string>> renames;
    for (const TStagedFile& each : staged) {
      if (files.FileExists(each.Live, {})) {
        if (files.FileExists(each.Copy, {})) files.DeleteFile(each.Copy);
        renames.emplace_back(each.Live, each.Copy);
      }
      // A file the rebuilt table never made (published updates restored
      // empty) leaves the table without one: it is made at the next open.
      if (files.FileExists(each.Staged, {})) renames.emplace_back(each.Staged, each.Live);
    }
    TCVNJournalCycle swap(FHost.Journal(), true);
    TCVNRollbackJournal* journal = swap.Owner() ? swap.Journal() : nullptr;
    std::vector<std::pair<std::u16string, std::u16string>> renamed;
    try {
      if (journal != nullptr) {
        journal->RenameFiles(renames);
      } else {
        for (const auto& [from, to] : renames) {
          files.RenameFile(from, to);
          renamed.emplace_back(from, to);
        }
      }
      if (catalogUpdating) {
        if (journal != nullptr) journal->ProtectFile(FCatalogManager->FullFileName());
        FCatalogManager->EndUpdate();
        catalogUpdating = false;
      }
      swap.Commit();
    } catch (...) {
      if (journal != nullptr) {
        journal->ReleaseStreams();
        Quietly([&] { swap.Rollback(); });
      }
      for (auto step = renamed.rbegin(); step != renamed.rend(); ++step)
        Quietly([&] { files.RenameFile(step->second, step->first); });
      throw;
    }
    staged.clear();
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp().RaiseFirst();
  return true;
}

// ---- Compare -----------------------------------------------------------------------------

bool TCVNDatabaseBackup::Compare(TCVNLocalDatabaseManager& targetDatabaseManager,
                                 char16_t statementTerminator) {
  FHost.Open(ltShared);
  TCVNStepRunner steps;
  try {
    targetDatabaseManager.Open(ltShared);
    try {
      FCatalogManager->BeginRead();
      try {
        targetDatabaseManager.CatalogManager().BeginRead();
        try {
          TCVNSchema& source = DefaultSchemaOf(*FCatalog);
          TCVNSchema& target = DefaultSchemaOf(targetDatabaseManager.Catalog());
          source.SchemaDifference().Build(source.SchemaObjects(), target.SchemaObjects(),
                                          statementTerminator);
          FHost.MarkTableNotLoaded(&TCVNSchemaDifference::InfoTable());
        } catch (...) {
          Quietly([&] { targetDatabaseManager.CatalogManager().EndRead(); });
          throw;
        }
        targetDatabaseManager.CatalogManager().EndRead();
      } catch (...) {
        Quietly([&] { FCatalogManager->EndRead(); });
        throw;
      }
      FCatalogManager->EndRead();
    } catch (...) {
      Quietly([&] { targetDatabaseManager.Close(false); });
      throw;
    }
    steps.Run([&] { targetDatabaseManager.Close(false); });
  } catch (...) {
    Quietly([&] { FHost.Close(false); });
    throw;
  }
  steps.Run([&] { FHost.Close(false); });
  steps.RaiseFirst();
  return true;
}

}  // namespace cvn
