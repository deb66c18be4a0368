// Publishing at database level and update files: PUBLISH and UNPUBLISH
// DATABASE, SAVE UPDATES and LOAD UPDATES (TCVNDatabaseUpdates). The
// records themselves are the table managers'; this unit gives the file
// around them, the locks, the transaction and the order across tables.

#include "engine/local/database/cvndbupdates.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/database/cvnupdatefile.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/local/tables/cvntableservices.h"

namespace cvn {

namespace {

// Doubles as the end marker and the highest possible stamp, so an exhausted table loses each
// comparison in the merge and needs no separate flag there.
constexpr int64_t kExhausted = std::numeric_limits<int64_t>::max();

// One table of an update file while it is loaded: its manager and where its
// next record stands.
struct TLoadTable {
  TCVNBaseTable* Table = nullptr;
  // Null until the manager is opened. The unwinding in MergeUpdateFile closes just the managers
  // that are set.
  TCVNDatabaseTableManager* Manager = nullptr;
  // True once BeginLoadUpdates has succeeded, so a failed load calls EndLoadUpdates for just the
  // tables that began.
  bool Loading = false;
  // An offset from the start of the update file, not from the start of the table's section.
  int64_t Position = 0;
  // Bytes of the section not read yet.
  int64_t Remaining = 0;
  // The time stamp of the record read and not applied yet (kExhausted: none).
  int64_t TimeStamp = kExhausted;
};

// Reads the table's next record from its section; a record of no bytes
// carries nothing and is passed over. A record that runs past the section,
// or whose time stamp cannot be read, is the file's damage (1305).
void ReadNextRecord(TLoadTable& table, TCVNStream& file, int32_t compression, int64_t& bytesRead,
                    std::u16string_view databaseName) {
  // Does not return: it throws the load error naming the table, so the checks below need no return
  // after it.
  const auto damaged = [&] {
    throw ECVNException(TCVNErrorTemplate::LoadUpdates,
                        {u"database", databaseName,
                         FormatStr(u"Error reading the %s %s from the update file",
                                   {table.Table->GetTypeName(), table.Table->Name()})});
  };
  // Reset first, so that a section with nothing left falls through the loop and leaves the table
  // marked as exhausted.
  table.TimeStamp = kExhausted;
  // A record takes at least 4 bytes, and exactly 4 means it is empty. With 50 bytes remaining, a
  // read that consumes 4 leaves 46 and goes round again; a next read that consumes 46 leaves 0,
  // takes the stamp and returns.
  while (table.Remaining > 0) {
    if (table.Remaining < 4) damaged();
    // The tables share one stream, and reading another table's record has moved it since this
    // table's last read.
    file.SetPosition(table.Position);
    int64_t consumed = 0;
    table.Manager->LoadNextUpdate(file, 0, consumed, compression);
    // The lower bound guarantees progress, as a count of 0 would repeat the same read for ever;
    // the upper bound keeps Remaining from going negative and the table out of its neighbour's
    // section.
    if (consumed < 4 || consumed > table.Remaining) damaged();
    table.Position += consumed;
    table.Remaining -= consumed;
    // Shared by all tables of the load and set against their total size for the progress. Empty
    // records count too, otherwise the sum would not reach the total.
    bytesRead += consumed;
    if (consumed == 4) continue;
    try {
      // The record now waits inside the manager until the merge applies it. A table holds one
      // pending record at a time, so the next read must come after the apply.
      table.TimeStamp = table.Manager->GetNextUpdateTimestamp();
    } catch (const ECVNException& error) {
      // A load error already says what is wrong and passes unchanged; other engine errors become
      // the damage error for this table.
      if (error.ErrorCode() == CVN_ERROR_LOAD_UPDATES) throw;
      damaged();
    }
    // The largest stamp marks an exhausted table: no record may carry it.
    if (table.TimeStamp == kExhausted) damaged();
    return;
  }
}

}  // namespace

// The catalog, its manager and the table managers are kept by address and not owned, so they must
// outlive this object.
TCVNDatabaseUpdates::TCVNDatabaseUpdates(TCVNDatabaseUpdatesHost& host, TCVNDatabaseSession& session,
                                         TCVNDatabaseContainer& database, TCVNCatalog& catalog,
                                         TCVNCatalogManager& catalogManager,
                                         TCVNDatabaseTableManagers& tableManagers)
    : FHost(host),
      FSession(session),
      FDatabase(database),
      FCatalog(&catalog),
      FCatalogManager(&catalogManager),
      FTableManagers(&tableManagers) {}

// Resolves the names to tables of the default schema, or takes the schema's whole table list when
// no name is given. The pointers belong to the catalog. Callers rely on the order by ID: it
// decides between equal stamps in the merge and the order of the sections in a saved file.
std::vector<TCVNBaseTable*> TCVNDatabaseUpdates::ListUpdateTables(
    const std::vector<std::u16string>& tableNames) {
  TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
  std::vector<TCVNBaseTable*> tables;
  if (tableNames.empty()) {
    for (int32_t i = 0; i < schema.Tables().Count(); ++i)
      tables.push_back(static_cast<TCVNBaseTable*>(schema.Tables().Objects(i)));
  } else {
    for (const std::u16string& name : tableNames)
      tables.push_back(FCatalog->FindTable(schema, name, FSession.CurrentUser(), true, true));
  }
  std::sort(tables.begin(), tables.end(),
            [](const TCVNBaseTable* left, const TCVNBaseTable* right) { return left->ID() < right->ID(); });
  // Works on neighbours only, hence the sort before it. Names that resolve to the IDs 7, 3, 7 sort
  // to 3, 7, 7 and end as 3, 7.
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  return tables;
}

// ---- PUBLISH and UNPUBLISH DATABASE ----------------------------------------------------

bool TCVNDatabaseUpdates::Publish(const std::vector<std::u16string>& tablesToPublish, int32_t publishBy) {
  return ChangePublishing(tablesToPublish, true, publishBy);
}

// The 0 is a filler: ChangePublishing hands publishBy on only when it publishes.
bool TCVNDatabaseUpdates::Unpublish(const std::vector<std::u16string>& tablesToUnpublish) {
  return ChangePublishing(tablesToUnpublish, false, 0);
}

// Switches the tables one by one inside a catalog update, with the database open under a shared
// lock and the table being switched opened exclusively. It returns true or throws; there is no
// false result.
bool TCVNDatabaseUpdates::ChangePublishing(const std::vector<std::u16string>& tableNames, bool publish,
                                           int32_t publishBy) {
  const std::u16string operation =
      FormatStr(publish ? u"PUBLISH DATABASE %s" : u"UNPUBLISH DATABASE %s", {FDatabase.NameField()});
  try {
    FSession.CheckPrivilege(FDatabase, prMaintain, operation);
    FHost.CheckNotInTransaction(operation);
    FHost.Open(ltShared);
    try {
      FCatalogManager->BeginUpdate();
      // Holds the error while the catalog update is ended, so that a failure at the third table
      // still records the switch of the first two before it is raised.
      std::exception_ptr failure;
      try {
        const std::vector<TCVNBaseTable*> tables = ListUpdateTables(tableNames);
        // A separate pass before the first switch: a session's temporary table in the list stops
        // the operation while all tables are still unchanged.
        for (TCVNBaseTable* table : tables) {
          if (table->TemporaryForSession())
            throw ECVNException(
                publish ? TCVNErrorTemplate::Publish : TCVNErrorTemplate::Unpublish,
                {u"database", FDatabase.NameField(),
                 FormatStr(u"Cannot publish the %s %s", {table->GetTypeName(), table->Name()})});
        }
        for (TCVNBaseTable* table : tables) {
          // A table already in the wanted state is left alone, so publishing a published table
          // again does not apply a different publishBy to it.
          if (table->IsPublished() == publish) continue;
          // A kept-open manager nobody uses would hold the old definition.
          if (TCVNDatabaseTableManager* kept = FTableManagers->GetTable(*table, false);
              kept != nullptr && kept->UseCount() == 0)
            FTableManagers->Remove(*table);
          TCVNDatabaseTableManager& manager = FHost.OpenTableManager(*table, ltExclusive);
          try {
            // Unpublishing keeps the records as the file's backup copy.
            if (publish)
              manager.Publish(publishBy);
            else
              manager.Unpublish();
          } catch (...) {
            // Quietly keeps an error of the close from replacing the one being raised.
            Quietly([&] { FHost.CloseTableManager(manager); });
            throw;
          }
          FHost.CloseTableManager(manager);
          // The next open follows the changed definition (a manager still
          // in use keeps its own, which the switch updated).
          if (TCVNDatabaseTableManager* kept = FTableManagers->GetTable(*table, false);
              kept != nullptr && kept->UseCount() == 0)
            Quietly([&] { FTableManagers->Remove(*table); });
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // What was switched before a failure stays switched.
      FCatalog->SetModified(true);
      // Runs after a failure as well as after success. The error kept above is raised only
      // afterwards, when the outer handler cancels the update only if it is still under way.
      FCatalogManager->EndUpdate();
      if (failure) std::rethrow_exception(failure);
    } catch (...) {
      if (FCatalogManager->Updating()) Quietly([&] { FCatalogManager->CancelUpdate(); });
      Quietly([&] { FHost.Close(false); });
      throw;
    }
    FHost.Close(false);
  } catch (const std::exception& error) {
    FSession.LogException(error, publish ? fcPublishDatabase : fcUnpublishDatabase);
    throw;
  }
  return true;
}

// ---- SAVE UPDATES -----------------------------------------------------------------------

bool TCVNDatabaseUpdates::SaveUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                      const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                      std::u16string_view updatesDescription, int32_t updatesCompression,
                                      bool onlyIfNotEmpty) {
  // Adds the privilege check and the error log around WriteUpdateFile, which does the work.
  // LoadPublishedUpdatesIntoTable calls WriteUpdateFile directly, as it asks for a different
  // privilege.
  try {
    FSession.CheckPrivilege(FDatabase, prMaintain,
                            FormatStr(u"SAVE UPDATES TO DATABASE %s", {FDatabase.NameField()}));
    return WriteUpdateFile(store, updatesName, tablesToSave, removeUpdates, updatesDescription,
                           updatesCompression, onlyIfNotEmpty);
  } catch (const std::exception& error) {
    FSession.LogException(error, fcSaveDatabaseUpdates);
    throw;
  }
}

// Writes a provisional header, then the records table by table, then the header again with the
// real offsets, all under a temporary name that becomes the final one at the end. The result is
// false when a table manager's SaveUpdates returns false; a save skipped because it was empty
// still returns true.
bool TCVNDatabaseUpdates::WriteUpdateFile(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                          const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                          std::u16string_view updatesDescription, int32_t updatesCompression,
                                          bool onlyIfNotEmpty) {
  const std::u16string databaseName = FDatabase.NameField();
  const std::u16string operation = FormatStr(u"SAVE UPDATES TO DATABASE %s", {databaseName});
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  const std::u16string temporaryName = WithFileExtension(updatesName, u".Tmp");
  const std::u16string finalName = WithFileExtension(updatesName, settings.UpdateExtension());
  const auto headerError = [&] {
    throw ECVNException(TCVNErrorTemplate::SaveUpdates,
                        {u"database", databaseName, u"Error writing the header to the update file"});
  };
  bool result = true;
  {
    FHost.CheckNotInTransaction(operation);
    FHost.Open(ltShared);
    // These flags say how far the work has come, so the handler at the end undoes exactly the
    // steps taken. Each must be set right after its step succeeds and cleared when the step is
    // closed.
    bool listed = false;
    bool locked = false;
    bool writing = false;
    bool progress = false;
    try {
      // No other session commits to the tables while their records are
      // copied and, with removeUpdates, emptied.
      FHost.SetTransactionTables(tablesToSave);
      listed = true;
      // Locks what the list holds, so the list has to be set first; the release below runs in the
      // opposite order.
      FHost.LockTransactionTables(ltTransaction, -1);
      locked = true;
      // Named tables stay in the list even when they are not published; the filter below applies
      // only to a save of the whole database.
      std::vector<TCVNBaseTable*> tables = ListUpdateTables(tablesToSave);
      // Without a list, the tables that record no changes have nothing to save.
      if (tablesToSave.empty())
        std::erase_if(tables, [](const TCVNBaseTable* table) { return !table->IsPublished(); });

      TCVNUpdateFileHeader header;
      header.Description = updatesDescription;
      header.DatabaseName = databaseName;
      if (!FDatabase.SystemObject()) header.DatabasePath = FDatabase.Path();
      header.TimeStamp = FHost.TableSession().NextTimeStamp();
      if (TCVNUser* user = FSession.CurrentUser(); user != nullptr) header.UserName = user->Name();
      header.Compression = updatesCompression;

      TCVNStream& file = store.BeginWriteFile(temporaryName);
      writing = true;
      // Measured in a pass of its own before anything is written: it decides whether an empty file
      // is dropped and gives the progress its full size.
      int64_t total = 0;
      for (TCVNBaseTable* table : tables) {
        TCVNDatabaseTableManager& manager = FHost.OpenTableManager(*table, ltShared);
        try {
          manager.CheckForChanges(false);
          manager.UnlockReadObject();
          total += manager.PublishedUpdatesSize();
        } catch (...) {
          Quietly([&] { FHost.CloseTableManager(manager); });
          throw;
        }
        FHost.CloseTableManager(manager);
        // Keeps the order of tables, because the writing loop addresses both lists with the same
        // index. Offset and size are filled in there.
        header.Tables.push_back({table->Name(), 0, 0});
      }
      // Drops the temporary file and leaves result true; an existing file under the final name is
      // not touched.
      if (total == 0 && onlyIfNotEmpty) {
        store.CancelWriteFile();
        writing = false;
      } else {
        // Reserves the header's room, since the offsets are unknown until the records are written.
        // If the header took 300 bytes and two tables wrote 120 and 80, their entries would become
        // offset 300, size 120 and offset 420, size 80. A table that writes nothing gets size 0,
        // which the load passes over.
        TCVNMemoryStream block(-1);
        BuildUpdateFileHeader(block, header, settings.SignatureDigest(), settings.CharacterSet());
        file.SetPosition(0);
        if (file.Write(block.Memory(), static_cast<int32_t>(block.Size())) != block.Size()) headerError();

        FSession.StartProgress();
        progress = true;
        int64_t current = 0;
        // The stamp of the latest record written (0: none yet).
        int64_t latestRecord = 0;
        for (size_t i = 0; i < tables.size() && result; ++i) {
          TCVNDatabaseTableManager& manager = FHost.OpenTableManager(*tables[i], ltShared);
          try {
            manager.CheckForChanges(false);
            manager.UnlockReadObject();
            header.Tables[i].DataOffset = file.Position();
            int64_t lastTimeStamp = 0;
            result = manager.SaveUpdates(file, total, current, lastTimeStamp, updatesCompression);
            // The tables are written one after the other, so the last one need not hold the latest
            // record: final stamps of 900 and then 700 must give 900.
            latestRecord = std::max(latestRecord, lastTimeStamp);
            header.Tables[i].DataSize = file.Position() - header.Tables[i].DataOffset;
          } catch (...) {
            Quietly([&] { FHost.CloseTableManager(manager); });
            throw;
          }
          FHost.CloseTableManager(manager);
        }
        // Cleared before the call, so that a failing EndProgress is not called a second time by
        // the handler.
        progress = false;
        FSession.EndProgress();
        // The file's stamp is its latest record's; the start of the save
        // stays only when no record was written.
        if (latestRecord != 0) header.TimeStamp = latestRecord;
        // A stopped save discards the temporary file and removes no records, even with
        // removeUpdates; a file saved earlier under the final name remains.
        if (!result) {
          store.CancelWriteFile();
          writing = false;
        } else {
          const int64_t size = block.Size();
          BuildUpdateFileHeader(block, header, settings.SignatureDigest(), settings.CharacterSet());
          // The records begin directly behind the header. A longer one would overwrite the first
          // record, and a different length would make the offsets just stored wrong. Only numbers
          // have changed since the first build, no names or texts.
          if (block.Size() != size) throw std::logic_error("an update file's header keeps its length");
          file.SetPosition(0);
          if (file.Write(block.Memory(), static_cast<int32_t>(block.Size())) != block.Size()) headerError();
          // The file is whole, on disk and under its name before any record
          // is forgotten: a failure up to here leaves the updates recorded.
          if (auto* stored = dynamic_cast<TCVNStoreFileStream*>(&file); stored != nullptr) stored->Flush();
          store.EndWriteFile();
          writing = false;
          // Makes way for the rename when an earlier save left a file under this name.
          store.DeleteFile(finalName);
          store.RenameFile(temporaryName, finalName);
          // Still under the transaction locks taken before the copy, so the records removed are
          // those the file holds, with none added in between.
          if (removeUpdates) {
            for (TCVNBaseTable* table : tables) {
              TCVNDatabaseTableManager& manager = FHost.OpenTableManager(*table, ltShared);
              try {
                manager.CheckForChanges(false);
                manager.UnlockReadObject();
                manager.EmptyUpdates();
              } catch (...) {
                Quietly([&] { FHost.CloseTableManager(manager); });
                throw;
              }
              FHost.CloseTableManager(manager);
            }
          }
        }
      }
    } catch (...) {
      // Undoes the steps in reverse order, each quietly so that the rest still run and the first
      // error is the one raised. Once the write has ended, writing is false and the finished file
      // is kept, even if emptying the records then fails.
      if (writing) Quietly([&] { store.CancelWriteFile(); });
      if (progress) Quietly([&] { FSession.EndProgress(); });
      if (locked) Quietly([&] { FHost.UnlockTransactionTables(ltTransaction); });
      if (listed) Quietly([&] { FHost.ClearTransactionTables(); });
      Quietly([&] { FHost.Close(false); });
      throw;
    }
    FHost.UnlockTransactionTables(ltTransaction);
    FHost.ClearTransactionTables();
    FHost.Close(false);
  }
  return result;
}

// ---- LOAD UPDATES -----------------------------------------------------------------------

bool TCVNDatabaseUpdates::MergeUpdateFile(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                          const std::vector<std::u16string>& tablesToLoad, bool noTriggers,
                                          const TUpdateMergeSteps& steps) {
  // Merges the sections of the file into one sequence ordered by time stamp and hands each record
  // to steps.Apply. The steps decide what a record does and what surrounds the merge: LoadUpdates
  // passes a transaction, LoadUpdatesIntoTable a batch update of one target table. A false result
  // means the load was stopped through the progress call; failures are thrown.
  const std::u16string databaseName = FDatabase.NameField();
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  bool result = true;
  FHost.Open(ltShared);
  bool reading = false;
  bool progress = false;
  // Declared outside the try so that the handler can see which tables were opened. It is complete
  // before the merge starts, so pointers to its entries stay valid there.
  std::vector<TLoadTable> tables;
  try {
    TCVNStream& file = store.BeginReadFile(WithFileExtension(updatesName, settings.UpdateExtension()));
    reading = true;
    const TCVNUpdateFileHeader header =
        ReadUpdateFileHeader(file, settings.SignatureDigest(), settings.CharacterSet(), databaseName);
    int64_t total = 0;
    // Goes by the database's tables, not the file's: sections of tables that are not asked for are
    // ignored, and names are compared without regard to case.
    for (TCVNBaseTable* table : ListUpdateTables(tablesToLoad)) {
      TLoadTable entry;
      entry.Table = table;
      // The file's entry of the table (the last, should a name repeat).
      for (const TCVNUpdateFileTable& section : header.Tables) {
        if (section.DataSize > 0 && SameTextIgnoreCase(section.TableName, table->Name())) {
          entry.Position = section.DataOffset;
          entry.Remaining = section.DataSize;
        }
      }
      // A table with nothing in the file is not opened at all.
      if (entry.Remaining == 0) continue;
      total += entry.Remaining;
      tables.push_back(entry);
    }
    // With no records to load none of the steps runs, so no transaction or batch is started, and
    // the result is true.
    if (!tables.empty()) {
      int64_t bytesRead = 0;
      // Opens the tables and reads the first record of each before steps.Begin. A transaction
      // start reaches only managers that are already open, and damage in a first record is found
      // before anything has begun.
      for (TLoadTable& table : tables) {
        table.Manager = &FHost.OpenTableManager(*table.Table, ltShared);
        table.Manager->BeginLoadUpdates(noTriggers);
        table.Loading = true;
        ReadNextRecord(table, file, header.Compression, bytesRead, databaseName);
      }
      FSession.StartProgress();
      progress = true;
      // Outside the inner try: when Begin itself throws, Fail is not called, so Begin has to clean
      // up after itself.
      steps.Begin();
      try {
        // With stamps 10 and 40 in table A and 20 and 30 in table B, the order applied is A 10, B
        // 20, B 30, A 40. Changes that depend on another table's earlier change, such as a detail
        // row on its master, thus arrive in the order they were made. The start value of -1 lets 0
        // percent be reported too.
        int32_t lastPercent = -1;
        for (;;) {
          // The table whose pending record is the earliest (the first by
          // table ID among equal stamps).
          TLoadTable* next = &tables.front();
          for (TLoadTable& table : tables)
            if (table.TimeStamp < next->TimeStamp) next = &table;
          // The smallest pending stamp is the end marker, so no table has a record left.
          if (next->TimeStamp == kExhausted) break;
          steps.Apply(*next->Manager, next->TimeStamp);
          ReadNextRecord(*next, file, header.Compression, bytesRead, databaseName);
          // Counts bytes read, including the record still pending: 50 of 200 bytes give 25, and
          // 100 can be reported while the last record waits to be applied. The total is above 0
          // because tables without data were left out.
          const auto percent = static_cast<int32_t>(
              std::trunc(static_cast<double>(bytesRead) / static_cast<double>(total) * 100));
          // Limits the calls to the session to changes of the whole percent, so a stop request is
          // noticed there and not after each record.
          if (percent != lastPercent) {
            lastPercent = percent;
            bool continueWork = true;
            FSession.SetProgress(percent, continueWork);
            if (!continueWork) {
              result = false;
              break;
            }
          }
        }
        // Inside the try, so Fail also runs when Finish throws halfway. Fail must therefore check
        // what is still open before it undoes anything.
        steps.Finish(result);
      } catch (...) {
        Quietly([&] { steps.Fail(); });
        throw;
      }
    }
  } catch (...) {
    if (progress) Quietly([&] { FSession.EndProgress(); });
    // An entry may be untouched, opened, or opened and loading, depending on where the failure
    // came; its two marks tell which.
    for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
      if (table->Loading) Quietly([&] { table->Manager->EndLoadUpdates(noTriggers); });
      if (table->Manager != nullptr) Quietly([&] { FHost.CloseTableManager(*table->Manager); });
    }
    if (reading) Quietly([&] { store.CancelReadFile(); });
    Quietly([&] { FHost.Close(false); });
    throw;
  }
  if (progress) FSession.EndProgress();
  // On this path each entry has been opened and has begun loading, so no marks are checked.
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    table->Manager->EndLoadUpdates(noTriggers);
    FHost.CloseTableManager(*table->Manager);
  }
  store.EndReadFile();
  FHost.Close(false);
  return result;
}

bool TCVNDatabaseUpdates::LoadUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                      const std::vector<std::u16string>& tablesToLoad,
                                      TCVNLoadUpdatesOptions loadOptions) {
  const std::u16string operation = FormatStr(u"LOAD UPDATES FOR DATABASE %s", {FDatabase.NameField()});
  try {
    FSession.CheckPrivilege(FDatabase, prMaintain, operation);
    FHost.CheckNotInTransaction(operation);
    // The latest stamp of the records applied (the header's own is not
    // trusted for it).
    int64_t latestApplied = 0;
    // The steps capture local variables by reference. That holds because MergeUpdateFile runs them
    // before it returns.
    TUpdateMergeSteps steps;
    steps.Begin = [&] { FHost.StartTransaction(tablesToLoad, -1); };
    steps.Apply = [&](TCVNDatabaseTableManager& manager, int64_t timeStamp) {
      manager.LoadUpdate(loadOptions);
      // Keeps the largest stamp rather than the last one, as the merge does not require the stamps
      // within a section to rise.
      latestApplied = std::max(latestApplied, timeStamp);
    };
    steps.Finish = [&](bool completed) {
      if (!completed) {
        // A stopped load changes nothing.
        FHost.Rollback();
        return;
      }
      // Every applied change becomes durable together.
      FHost.Commit(true, false);
      // Changes made here from now on are later than every loaded one.
      FSession.SetEngineTimeStamp(latestApplied);
      RaiseTableTimeStamp(latestApplied);
    };
    steps.Fail = [&] {
      // The transaction may be over already, when the commit succeeded and a later part of Finish
      // failed; a rollback would then raise an error of its own.
      if (FHost.InTransaction()) FHost.Rollback();
    };
    return MergeUpdateFile(store, updatesName, tablesToLoad, (loadOptions & (1u << loDisableTriggers)) != 0,
                           steps);
  } catch (const std::exception& error) {
    FSession.LogException(error, fcLoadDatabaseUpdates);
    throw;
  }
}

// Lists the records as rows of one table instead of applying them. The merge is the same as for
// LoadUpdates, but the source tables are only used to read their records, and no transaction is
// started.
bool TCVNDatabaseUpdates::LoadUpdatesIntoTable(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                               const std::vector<std::u16string>& tablesToLoad,
                                               std::u16string_view tableToUse) {
  FHost.Open(ltShared);
  // Stays null until the table is open, which tells the handler whether there is a manager to
  // close.
  TCVNDatabaseTableManager* target = nullptr;
  try {
    target = &FHost.OpenVirtualTable({}, tableToUse, false);
    TUpdateMergeSteps steps;
    steps.Begin = [&] { target->BeginBatchUpdate(); };
    steps.Apply = [&](TCVNDatabaseTableManager& manager, int64_t) { manager.LoadUpdatesIntoTable(*target); };
    // Ends the batch for a stopped load too, unlike LoadUpdates, which rolls back; the caller
    // learns of the stop from the false result.
    steps.Finish = [&](bool) { target->EndBatchUpdate(); };
    steps.Fail = [&] {
      // Finish may have ended the batch before it failed.
      if (target->InBatchUpdate()) target->AbortBatchUpdate();
    };
    const bool result = MergeUpdateFile(store, updatesName, tablesToLoad, false, steps);
    FHost.CloseTableManager(*target);
    FHost.Close(false);
    return result;
  } catch (...) {
    if (target != nullptr) Quietly([&] { FHost.CloseTableManager(*target); });
    Quietly([&] { FHost.Close(false); });
    throw;
  }
}

// Goes through a temporary update file: WriteUpdateFile copies the published records out,
// LoadUpdatesIntoTable reads them back into the given table, and the file is deleted on success
// and on failure. The recorded updates themselves stay in place.
bool TCVNDatabaseUpdates::LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                                        std::u16string_view tableToUse) {
  const std::u16string operation = FormatStr(u"CREATE TABLE %s FROM PUBLISHED UPDATES", {tableToUse});
  TCVNLocalStoreManager* store = FSession.TemporaryStore();
  if (store == nullptr)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        FormatStr(u"The session keeps no temporary files (%s)", {operation}));
  // The records hold the rows of the tables: whoever lists them must be
  // allowed to read those tables, and needs no right to save updates.
  FHost.Open(ltShared);
  // Checks the right to select on all tables concerned before any record is copied to the file.
  // The tables are resolved within a catalog read, which is ended on both paths.
  try {
    FCatalogManager->BeginRead();
    try {
      std::vector<TCVNBaseTable*> tables = ListUpdateTables(tablesToLoad);
      if (tablesToLoad.empty())
        std::erase_if(tables, [](const TCVNBaseTable* table) { return !table->IsPublished(); });
      for (TCVNBaseTable* table : tables) FSession.CheckPrivilege(*table, prSelect, operation);
    } catch (...) {
      Quietly([&] { FCatalogManager->EndRead(); });
      throw;
    }
    FCatalogManager->EndRead();
  } catch (...) {
    Quietly([&] { FHost.Close(false); });
    throw;
  }
  FHost.Close(false);

  const std::u16string& extension = FSession.EngineSettings().UpdateExtension();
  // The root comes without the extension: the writing and the reading add it themselves, and the
  // deletes below append it.
  const std::u16string fileRoot = store->GetUniqueFileRoot(FDatabase.NameField(), extension);
  bool result = false;
  try {
    // Passing false for onlyIfNotEmpty makes sure there is a file to read back even when no
    // updates are recorded; the load then finds no sections and adds no rows. A stopped write
    // returns false, and the load is not tried.
    result = WriteUpdateFile(*store, fileRoot, tablesToLoad, false, u"", 6, false) &&
             LoadUpdatesIntoTable(*store, fileRoot, tablesToLoad, tableToUse);
  } catch (...) {
    Quietly([&] { store->DeleteFile(fileRoot + extension); });
    throw;
  }
  store->DeleteFile(fileRoot + extension);
  return result;
}

}  // namespace cvn
