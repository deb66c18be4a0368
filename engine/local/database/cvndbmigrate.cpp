// MIGRATE FROM of TCVNLocalDatabaseManager: a migrator's module (outside
// code reading another database) hands out the statements that make this
// database's objects and rows; the module's statements are checked for
// their kind by the migrator before they run here.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnstatustexts.h"

namespace cvn {

namespace {

// One object of an object migrator: "Name=Type", or a bare name for a table.
struct TSourceObject {
  std::u16string Name;
  // Compared with "TABLE" ignoring case; the objects that match get rows, indexes and triggers,
  // the others just their create statements.
  std::u16string Type;
};

// Keeps the list's order, which is the order the objects are created in. A bare "Orders" becomes
// {Orders, TABLE}; "Totals=VIEW" is split at the equals sign into {Totals, VIEW}.
std::vector<TSourceObject> SourceObjects(const TCVNStringsList& names) {
  std::vector<TSourceObject> objects;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string& entry = names.Strings(i);
    if (entry.find(u'=') == std::u16string::npos)
      objects.push_back({entry, u"TABLE"});
    else
      objects.push_back({names.GetName(i), names.GetValueFromIndex(i)});
  }
  return objects;
}

// Copies the entries out, so a loop over the result does not depend on the list while statements
// run.
std::vector<std::u16string> Names(const TCVNStringsList& names) {
  std::vector<std::u16string> result;
  for (int32_t i = 0; i < names.Count(); ++i) result.push_back(names.Strings(i));
  return result;
}

}  // namespace

// Runs one statement of the module from text to end. The statement manager is freed even when
// Execute throws; when preparing throws there is nothing to free yet.
void TCVNLocalDatabaseManager::ExecuteStatement(std::u16string_view statementText) {
  TCVNStatementManager* statement = PrepareStatement(statementText);
  TCVNFinally free([&] { FreeStatementManager(statement); });
  statement->Execute();
}

// Loads one table's rows through the module's INSERT statements. With insertParams one statement
// is prepared and run again with new parameter values for each row, otherwise the module gives a
// new text per row. Returns false when the session asked to stop, which is no error: the rows
// loaded by then are kept.
bool TCVNLocalDatabaseManager::MigrateRows(TCVNMigrator& migrator, std::u16string_view tableName,
                                           bool insertParams) {
  // The table stays open through the load: its manager is the one the
  // module's statements write through.
  TCVNDatabaseTableManager& manager = OpenVirtualTable({}, tableName, false);
  TCVNFinally close([&] { CloseTableManager(manager); });
  FSession.StatusMessage(ObjectStatusText(TCVNStatusAction::Migrate, skStarting, u"table", tableName));
  FSession.StartProgress();
  TCVNFinally endProgress([this] { FSession.EndProgress(); });
  // The migrated values are final: no default or generated value replaces
  // what the source holds (a NULL included) while the rows go in.
  TCVNBaseTable& table = manager.Table();
  const bool defaultsEnabled = table.DefaultsEnabled();
  const bool generatedEnabled = table.GeneratedEnabled();
  // The table and the manager's definition each carry these two flags, so both are switched
  // together; changing one alone would leave them disagreeing during the load.
  const auto setStates = [&](bool defaults, bool generated) {
    table.SetDefaultsEnabled(defaults);
    table.SetGeneratedEnabled(generated);
    manager.Definition().DefaultsEnabled = defaults;
    manager.Definition().GeneratedEnabled = generated;
  };
  setStates(false, false);
  // Declared after the guards above, so it runs before them: the flags are put back, on a failure
  // too, while the manager is still open.
  TCVNFinally restoreStates([&] { setStates(defaultsEnabled, generatedEnabled); });
  int32_t rows = 0;
  migrator.GetRowsToInsert(tableName, rows);
  // SetProgress can clear this through its second argument; the loops below test it before they
  // ask the module for another row.
  bool continueWork = true;
  const auto report = [&](int32_t done) {
    // The share of rows done, cut to a whole number: 50 of 200 gives 25, 1 of 3 gives 33.
    const int32_t percent =
        rows > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(done) / rows * 100)) : 100;
    FSession.SetProgress(percent, continueWork);
  };
  // The rows go in batches of the table's buffer count, each written in one
  // cycle of the table's files: the statements run inside a transaction
  // over the table that commits after every batch (a failure loses only the
  // batch under way).
  const int32_t batchSize = std::max(1, manager.BatchSize());
  StartTransaction({std::u16string(tableName)}, -1);
  try {
    const auto rowDone = [&](int32_t done) {
      // Commits before it reports, so a stop asked for at the end of a batch finds that batch
      // already written. With 250 rows and a batch size of 100 it commits after rows 100 and 200,
      // and the Commit after the loops writes the last 50.
      if (done % batchSize == 0) Commit(false, true);
      report(done);
    };
    if (insertParams) {
      std::u16string text;
      migrator.GetInsertParamStatement(tableName, text);
      TCVNStatementManager* statement = PrepareStatement(text);
      TCVNFinally free([&] { FreeStatementManager(statement); });
      for (int32_t done = 1; done <= rows && continueWork; ++done) {
        migrator.GetInsertParams(tableName, statement->ParamValues());
        statement->Execute();
        rowDone(done);
      }
    } else {
      for (int32_t done = 1; done <= rows && continueWork; ++done) {
        std::u16string text;
        migrator.GetInsertStatement(tableName, text);
        // An empty text ends the load before the announced row count is reached; the rows so far
        // are still committed below.
        if (text.empty()) break;
        ExecuteStatement(text);
        rowDone(done);
      }
    }
    // A stop keeps the rows loaded so far.
    Commit(false, false);
  } catch (...) {
    // The failure may have come from a Commit that already ended the transaction, hence the test.
    // A rollback that fails as well must not replace the first error.
    if (InTransaction()) Quietly([&] { Rollback(); });
    throw;
  }
  return continueWork;
}

// Runs the whole migration and returns false when it was stopped. An object migrator's module is
// worked through in passes over all objects, any other module table by table. A startTableName
// that matches no table leaves nothing to create or load.
bool TCVNLocalDatabaseManager::Migrate(TCVNMigrator& migrator,
                                       const std::function<void(TCVNParamValues&)>& setParameters,
                                       bool migrateData, std::u16string_view startTableName) {
  const std::u16string databaseName = FDatabase.NameField();
  const std::u16string operation = FormatStr(u"MIGRATE FROM %s", {migrator.Name()});
  const auto status = [&](TCVNStatusKind kind) {
    FSession.StatusMessage(ObjectStatusText(TCVNStatusAction::Migrate, kind, u"database", databaseName));
  };
  // Set once the checks have passed, so a migration refused by them is logged without a "not
  // completed" status for work that never started.
  bool started = false;
  bool stopped = false;
  try {
    CheckOpen(operation);
    CheckNotReadOnly(operation);
    // MigrateRows starts and commits a transaction of its own for each table, so none may be open
    // here.
    CheckNotInTransaction(operation);
    status(skStarting);
    started = true;
    migrator.OpenModule();
    // Registered after OpenModule succeeded and inside the try block, so the module is closed
    // before the final status is sent or the handler below runs.
    TCVNFinally closeModule([&migrator] { migrator.CloseModule(); });
    // The parameters must be fetched before the caller can set values in them, and handed back
    // before the module is asked for names or statements.
    migrator.GetParams();
    if (setParameters) setParameters(migrator.ParamValues());
    migrator.SetParams();
    TCVNModuleLibrary& library = migrator.Module().Library();
    const bool insertParams = library.InsertParamsMigratorModule();
    if (library.ObjectMigratorModule()) {
      TCVNStringsList names;
      migrator.GetObjectNames(names);
      const std::vector<TSourceObject> objects = SourceObjects(names);
      // The objects from the starting table on (every one without a name).
      size_t first = 0;
      if (!startTableName.empty()) {
        // Stays at the end unless a table matches, so the passes below have nothing to do. For the
        // list A, B, Totals=VIEW and the start B, first is 1: B and Totals are created, A is not.
        first = objects.size();
        for (size_t i = 0; i < objects.size(); ++i) {
          if (SameTextIgnoreCase(objects[i].Type, u"TABLE") &&
              SameTextIgnoreCase(objects[i].Name, startTableName)) {
            first = i;
            break;
          }
        }
      }
      const bool startFound = first < objects.size();
      // All objects are created before any row is loaded; the false asks for the first form of the
      // create statement, the last pass asks for the second with true.
      for (size_t i = first; i < objects.size(); ++i) {
        std::u16string text;
        migrator.GetCreateObjectStatement(objects[i].Name, objects[i].Type, false, text);
        ExecuteStatement(text);
      }
      if (migrateData) {
        for (size_t i = first; i < objects.size() && !stopped; ++i)
          if (SameTextIgnoreCase(objects[i].Type, u"TABLE"))
            stopped = !MigrateRows(migrator, objects[i].Name, insertParams);
      }
      // Indexes and triggers follow the rows of all tables, so no trigger of the source fires for
      // a migrated row.
      if (!stopped) {
        for (size_t i = first; i < objects.size(); ++i) {
          if (!SameTextIgnoreCase(objects[i].Type, u"TABLE")) continue;
          TCVNStringsList indexes;
          migrator.GetIndexNames(objects[i].Name, indexes);
          for (const std::u16string& index : Names(indexes)) {
            std::u16string text;
            migrator.GetCreateIndexStatement(objects[i].Name, index, text);
            ExecuteStatement(text);
          }
          TCVNStringsList triggers;
          migrator.GetTriggerNames(objects[i].Name, triggers);
          for (const std::u16string& trigger : Names(triggers)) {
            std::u16string text;
            migrator.GetCreateTriggerStatement(objects[i].Name, trigger, text);
            ExecuteStatement(text);
          }
        }
      }
      if (startFound && !stopped) {
        // Goes over the whole list, including objects before the starting table. An object without
        // a second statement gives an empty text and is passed over.
        for (const TSourceObject& object : objects) {
          std::u16string text;
          migrator.GetCreateObjectStatement(object.Name, object.Type, true, text);
          if (!text.empty()) ExecuteStatement(text);
        }
      }
    } else {
      TCVNStringsList tableNames;
      migrator.GetTableNames(tableNames);
      const std::vector<std::u16string> tables = Names(tableNames);
      size_t first = 0;
      if (!startTableName.empty()) {
        first = tables.size();
        for (size_t i = 0; i < tables.size(); ++i) {
          if (SameTextIgnoreCase(tables[i], startTableName)) {
            first = i;
            break;
          }
        }
      }
      for (size_t i = first; i < tables.size() && !stopped; ++i) {
        std::u16string text;
        migrator.GetCreateTableStatement(tables[i], text);
        // Cleared so that a table found after the statement is the one it created, not that of the
        // previous round, whose rows would otherwise be loaded again. The rows go in under the
        // created table's own name.
        FDDL->ClearLastCreatedTable();
        ExecuteStatement(text);
        if (migrateData && FDDL->LastCreatedTable() != nullptr)
          stopped = !MigrateRows(migrator, FDDL->LastCreatedTable()->Name(), insertParams);
        // A stop during the rows leaves this table without its indexes and triggers.
        if (stopped) break;
        TCVNStringsList indexes;
        migrator.GetIndexNames(tables[i], indexes);
        for (const std::u16string& index : Names(indexes)) {
          migrator.GetCreateIndexStatement(tables[i], index, text);
          ExecuteStatement(text);
        }
        TCVNStringsList triggers;
        migrator.GetTriggerNames(tables[i], triggers);
        for (const std::u16string& trigger : Names(triggers)) {
          migrator.GetCreateTriggerStatement(tables[i], trigger, text);
          ExecuteStatement(text);
        }
      }
      // Views, functions and procedures come last, when the tables they may refer to exist.
      if (first < tables.size() && !stopped) {
        TCVNStringsList names;
        migrator.GetViewNames(names);
        for (const std::u16string& view : Names(names)) {
          std::u16string text;
          migrator.GetCreateViewStatement(view, text);
          ExecuteStatement(text);
        }
        migrator.GetFunctionNames(names);
        for (const std::u16string& function : Names(names)) {
          std::u16string text;
          migrator.GetCreateFunctionStatement(function, text);
          ExecuteStatement(text);
        }
        migrator.GetProcedureNames(names);
        for (const std::u16string& procedure : Names(names)) {
          std::u16string text;
          migrator.GetCreateProcedureStatement(procedure, text);
          ExecuteStatement(text);
        }
      }
    }
  } catch (const std::exception& error) {
    // Sent quietly, so that a failing status message hides neither the log entry nor the error
    // passed on.
    if (started) Quietly([&] { status(skNotCompleted); });
    FSession.LogException(error, fcMigrateDatabase);
    throw;
  }
  // A stop arrives here rather than in the handler: it is reported as not completed, but nothing
  // is logged or thrown and what was created stays.
  status(stopped ? skNotCompleted : skCompleted);
  return !stopped;
}

}  // namespace cvn
