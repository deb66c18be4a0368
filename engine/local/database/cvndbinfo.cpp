// The information tables of a local database: the read-only tables of the
// schema "Information" that describe the catalog, filled when first opened
// for the user who opens them and filled again when the catalog or the user
// changes.

#include "engine/local/database/cvndbinfo.h"

#include <atomic>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvninforow.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginesettings.h"

namespace cvn {

namespace {

// Gives the schema as its collections of tables, views and routines, which the fillers below read.
// A dynamic_cast of a null pointer gives null, so a missing schema raises the same logic_error as
// a schema of another class, and callers can use the reference without a check.
TCVNSchemaCollections& Lists(TCVNConfigObject* schema) {
  auto* lists = dynamic_cast<TCVNSchemaCollections*>(schema);
  if (lists == nullptr) throw std::logic_error("a catalog schema holds schema collections");
  return *lists;
}

using TInfoRow = TCVNInformationRow;

// The most an information table's file keeps cached between fills (bytes).
constexpr int32_t kInformationCacheSize = 1 << 20;

// The display name of a column's or parameter's type, and the sizes that go with it.
template <typename TTyped>
void SetTypeColumns(TInfoRow& row, const TTyped& typed, int32_t characterSet, bool scaleOfDecimalOnly) {
  // Writes just the columns that apply to the type and leaves the rest unset. With
  // scaleOfDecimalOnly false, a CHAR of length 20 gets Type, Collation and Length 20; a DECIMAL
  // gets Precision 19 and its scale; an INTEGER gets Type and Scale but neither Length nor
  // Precision.
  const int32_t dataType = typed.DataType();
  row.Text(u"Type", DataTypeName(dataType, typed.SubType()));
  // A BLOB has a collation just when its subtype is CLOB; other BLOBs and the byte types hold no
  // text to collate.
  if (dataType == CVN_TYPE_CHAR || (dataType == CVN_TYPE_BLOB && typed.SubType() == CVN_SUBTYPE_CLOB))
    row.Text(u"Collation", GetCollationName(typed.Collation(), characterSet));
  if (dataType == CVN_TYPE_CHAR || dataType == CVN_TYPE_BYTE) row.Integer(u"Length", typed.Length());
  if (dataType == CVN_TYPE_FLOAT) row.Integer(u"Precision", 16);
  if (dataType == CVN_TYPE_DECIMAL) row.Integer(u"Precision", 19);
  // Integer types carry a scale too, unless the caller asks for the scale of decimals alone.
  const bool scaled = dataType == CVN_TYPE_DECIMAL ||
                      (!scaleOfDecimalOnly && (dataType == CVN_TYPE_SMALLINT ||
                                               dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT));
  if (scaled) row.Integer(u"Scale", typed.Scale());
}

// "table" gives "Table": the first letter of each word in upper case.
std::u16string TitleCase(std::u16string_view text) {
  // Works on a copy, in place. A letter starts a word at position 0 or straight after a space, and
  // spaces are not changed, so looking back at result[i - 1] is sound: "text index" gives "Text
  // Index". Characters outside a to z stay as they are.
  std::u16string result(text);
  for (size_t i = 0; i < result.size(); ++i)
    if ((i == 0 || result[i - 1] == u' ') && result[i] >= u'a' && result[i] <= u'z')
      result[i] = static_cast<char16_t>(result[i] - u'a' + u'A');
  return result;
}

// The mode number is the position in the list, so the order of the names matters. A number outside
// 0 to 3 gives an empty text instead of reading past the array.
std::u16string_view ParamModeText(int32_t mode) {
  static constexpr std::u16string_view names[] = {u"Unknown", u"In", u"Out", u"InOut"};
  return mode >= 0 && mode < 4 ? names[mode] : std::u16string_view();
}

// Constraint types count from 1, unlike the other lists here, and an unknown number gives an empty
// text. LoadConstraintsInformation and LoadConstraintColumnsInformation test the same numbers
// directly (2 for a foreign key, 4 for a check), so a change of numbering has to reach them as
// well.
std::u16string_view ConstraintTypeText(int32_t type) {
  switch (type) {
    case 1:
      return u"Primary Key";
    case 2:
      return u"Foreign Key";
    case 3:
      return u"Unique";
    case 4:
      return u"Check";
    default:
      return {};
  }
}

// The action number is the position in the list: 0 gives "No Action", 4 gives "Restrict", and
// anything outside gives an empty text. It serves both the update and the delete action of a
// foreign key.
std::u16string_view ReferentialActionText(int32_t action) {
  static constexpr std::u16string_view names[] = {u"No Action", u"Cascade", u"Set Null", u"Set Default",
                                                  u"Restrict"};
  return action >= 0 && action < 5 ? names[action] : std::u16string_view();
}

// Numbers 1 to 3 match those of the constraint types that such an index enforces (primary key,
// foreign key, unique), which is why LoadIndexesInformation looks for an owning constraint in just
// that range.
std::u16string_view IndexTypeText(int32_t type) {
  static constexpr std::u16string_view names[] = {u"Index", u"Primary Key", u"Foreign Key", u"Unique",
                                                  u"Text Index"};
  return type >= 0 && type < 5 ? names[type] : std::u16string_view();
}

// One row per column of every visible index of a table or view, the owner
// named in its own column (TableName or ViewName).
void AddIndexColumnRows(TCVNDatabaseTableManager& manager, std::u16string_view ownerColumn,
                        std::u16string_view ownerName, TCVNIndexes& indexes, int32_t characterSet) {
  // Shared by the index column tables of tables and of views. A row object is made for each call,
  // so each table or view starts with a fresh one, and an owner without visible indexes adds
  // nothing.
  TInfoRow row(manager);
  for (int32_t x = 0; x < indexes.Count(); ++x) {
    TCVNIndex& index = indexes.GetIndex(x);
    if (index.Hidden()) continue;
    TCVNIndexColumns& columns = index.IndexColumns();
    for (int32_t k = 0; k < columns.Count(); ++k) {
      auto& indexColumn = static_cast<TCVNIndexColumn&>(*columns.Objects(k));
      // The source column may not be found. The row is still written then, with its position and
      // direction, but without ColumnName and Collation.
      TCVNColumn* source = indexColumn.FindSourceColumn();
      row.Text(ownerColumn, ownerName);
      row.Text(u"IndexName", index.Name());
      if (source != nullptr) row.Text(u"ColumnName", source->Name());
      row.Boolean(u"Descending", indexColumn.Descending());
      // Whether a collation is shown depends on the source column holding text, but the collation
      // itself comes from the index column, since an index can sort by another collation than its
      // column has.
      if (source != nullptr && (source->IsCharacterColumn() || (source->DataType() == CVN_TYPE_BLOB &&
                                                                source->SubType() == CVN_SUBTYPE_CLOB)))
        row.Text(u"Collation", GetCollationName(indexColumn.Collation(), characterSet));
      // Positions within an index count from 0: an index on two columns gives rows with 0 and 1.
      // The positions of table columns in LoadColumnsInformation start at 1 instead.
      row.Integer(u"OrdinalPos", k);
      row.Insert();
    }
  }
}

}  // namespace

// The fillers by table, in the order the tables are added. A table without
// a filler of its own yet is filled with no rows.
struct TCVNDatabaseInformation::TInformationTableKind {
  // Pairs the function that answers a table's fixed definition with the member function that
  // writes its rows. AddInformationTable calls the first when the table is added;
  // LoadInformationTable calls the second, through a pointer to member, when the table has to be
  // filled.
  const TCVNInfoTable& (*Definition)();
  void (TCVNDatabaseInformation::*Filler)(TCVNDatabaseTableManager&);
};

// Stores what it is given and creates no tables; CreateInformationTables does that in a separate
// call. Catalog, session and table managers are kept by address or reference, so they must outlive
// this object. The holdTable callback is kept for the first fill of each table.
TCVNDatabaseInformation::TCVNDatabaseInformation(TCVNCatalog& catalog, TCVNDatabaseSession& session,
                                                 TCVNDatabaseTableManagers& tableManagers,
                                                 std::function<void(TCVNBaseTable&)> holdTable,
                                                 bool createSchemaInformation)
    : FCatalog(&catalog),
      FSession(session),
      FTableManagers(&tableManagers),
      FHoldTable(std::move(holdTable)),
      FCreateSchemaInformation(createSchemaInformation) {}

void TCVNDatabaseInformation::CreateInformationTables() {
  // Each entry needs a filler of the one signature that takes the table's manager, which is why
  // variants such as functions and procedures have small methods of their own that pass a flag on.
  // A new information table is added to the catalog by adding its pair here.
  static const TInformationTableKind kinds[] = {
      {&TCVNSchemaObjects::InfoTable, &TCVNDatabaseInformation::LoadSchemaObjectsInformation},
      {&TCVNSchemaDifference::InfoTable, &TCVNDatabaseInformation::LoadSchemaDifferenceInformation},
      {&TCVNDependencies::InfoTable, &TCVNDatabaseInformation::LoadDependenciesInformation},
      {&TCVNBaseTables::InfoTable, &TCVNDatabaseInformation::LoadTablesInformation},
      {&TCVNTemporaryTables::InfoTable, &TCVNDatabaseInformation::LoadTemporaryTablesInformation},
      {&TCVNTablePrivileges::InfoTable, &TCVNDatabaseInformation::LoadTablePrivilegesInformation},
      {&TCVNColumns::InfoTable, &TCVNDatabaseInformation::LoadColumnsInformation},
      {&TCVNConstraints::InfoTable, &TCVNDatabaseInformation::LoadConstraintsInformation},
      {&TCVNConstraintColumns::InfoTable, &TCVNDatabaseInformation::LoadConstraintColumnsInformation},
      {&TCVNIndexes::InfoTable, &TCVNDatabaseInformation::LoadIndexesInformation},
      {&TCVNIndexColumns::InfoTable, &TCVNDatabaseInformation::LoadIndexColumnsInformation},
      {&TCVNTriggers::InfoTable, &TCVNDatabaseInformation::LoadTriggersInformation},
      {&TCVNTriggerColumns::InfoTable, &TCVNDatabaseInformation::LoadTriggerColumnsInformation},
      {&TCVNViews::InfoTable, &TCVNDatabaseInformation::LoadViewsInformation},
      {&TCVNTemporaryViews::InfoTable, &TCVNDatabaseInformation::LoadTemporaryViewsInformation},
      {&TCVNViewPrivileges::InfoTable, &TCVNDatabaseInformation::LoadViewPrivilegesInformation},
      {&TCVNViewColumns::InfoTable, &TCVNDatabaseInformation::LoadViewColumnsInformation},
      {&TCVNViewIndexes::InfoTable, &TCVNDatabaseInformation::LoadViewIndexesInformation},
      {&TCVNViewIndexColumns::InfoTable, &TCVNDatabaseInformation::LoadViewIndexColumnsInformation},
      {&TCVNProcedures::InfoTable, &TCVNDatabaseInformation::LoadProceduresInformation},
      {&TCVNProcedurePrivileges::InfoTable, &TCVNDatabaseInformation::LoadProcedurePrivilegesInformation},
      {&TCVNProcedureParams::InfoTable, &TCVNDatabaseInformation::LoadProcedureParamsInformation},
      {&TCVNFunctions::InfoTable, &TCVNDatabaseInformation::LoadFunctionsInformation},
      {&TCVNFunctionPrivileges::InfoTable, &TCVNDatabaseInformation::LoadFunctionPrivilegesInformation},
      {&TCVNFunctionParams::InfoTable, &TCVNDatabaseInformation::LoadFunctionParamsInformation},
  };
  // Nothing is added when the caller did not ask for the tables or when the catalog has no
  // Information schema. The second test also keeps Lists from raising in AddInformationTable.
  if (!FCreateSchemaInformation || FCatalog->InformationSchema() == nullptr) return;
  for (const TInformationTableKind& kind : kinds) AddInformationTable(kind);
}

// Makes one table object in the Information schema and records how to fill it. No rows are written
// here: LoadInformationTable fills the table when it is asked to.
void TCVNDatabaseInformation::AddInformationTable(const TInformationTableKind& kind) {
  TCVNSchemaCollections& lists = Lists(FCatalog->InformationSchema());
  const TCVNInfoTable& definition = kind.Definition();
  std::unique_ptr<TCVNPrivilegedConfigObject> made = lists.Tables().GetNewObject(nullptr);
  // The collection answers its new object under a base class. The release and the cast hand the
  // ownership to a pointer of the table class, so that the table's own setters can be used before
  // it goes back to the collection with Add.
  std::unique_ptr<TCVNBaseTable> table(static_cast<TCVNBaseTable*>(made.release()));
  table->SetSystemObject(true);
  table->SetTemporary(true);
  // Read-only towards statements; LoadInformationTable lifts this on the manager's definition
  // while the engine writes the rows.
  table->SetReadOnly(true);
  table->SetDynamicCreation(true);
  // The address of the definition is also the key by which MarkTableNotLoaded finds the table
  // again.
  table->SetTableLoadClass(&definition);
  table->SetName(definition.Name);
  // The rows are this session's: its files must not meet another session's
  // in the engine's temporary folder.
  static std::atomic<int64_t> sequence{0};
  // Two parts keep the name unique: the process ID separates processes, and the atomic counter
  // separates tables of several sessions within one process. Process 4120 and counter value 7 give
  // "Information4120_7_" followed by the definition's name.
  table->SetInternalName(u"Information" + IntToStr16(TCVNEnvironment::ProcessID()) + u"_" +
                         IntToStr16(++sequence) + u"_" + std::u16string(definition.Name));
  // The collection takes the ownership with Add, so the entry below keeps just a plain pointer to
  // the table.
  auto& added = static_cast<TCVNBaseTable&>(lists.Tables().Add(std::move(table)));
  // The entry has a member filler and no external one, is not reloaded at each open and has no
  // check for changes, so its rows stay until they are marked as not loaded or another user opens
  // the table.
  FInformationTables.push_back({&added, kind.Filler, nullptr, false, nullptr, {}});
}

// Adds a table whose rows come from a callback of the caller. It differs from AddInformationTable
// in three ways: it goes into the default schema, it does not depend on the setting that creates
// the Information tables, and it can be filled at each open or ask checkChanges first. The
// reference answered belongs to the catalog's collection.
TCVNBaseTable& TCVNDatabaseInformation::AddFilledTable(const TCVNInfoTable& definition,
                                                       TInformationFiller filler, bool alwaysLoad,
                                                       std::function<void()> checkChanges) {
  TCVNSchemaCollections& lists = Lists(FCatalog->DefaultSchema());
  std::unique_ptr<TCVNPrivilegedConfigObject> made = lists.Tables().GetNewObject(nullptr);
  std::unique_ptr<TCVNBaseTable> table(static_cast<TCVNBaseTable*>(made.release()));
  table->SetSystemObject(true);
  table->SetTemporary(true);
  table->SetReadOnly(true);
  table->SetDynamicCreation(true);
  table->SetTableLoadClass(&definition);
  table->SetName(definition.Name);
  static std::atomic<int64_t> sequence{0};
  // The counter here is separate from the one in AddInformationTable, so both can reach the same
  // number in one process; the differing prefix "Filled" keeps the file names apart.
  table->SetInternalName(u"Filled" + IntToStr16(TCVNEnvironment::ProcessID()) + u"_" +
                         IntToStr16(++sequence) + u"_" + std::u16string(definition.Name));
  auto& added = static_cast<TCVNBaseTable&>(lists.Tables().Add(std::move(table)));
  // The null member filler is what makes LoadInformationTable use the callback, and what makes
  // PrepareInformationTable leave the sizes of this table alone.
  FInformationTables.push_back({&added, nullptr, std::move(filler), alwaysLoad, std::move(checkChanges), {}});
  return added;
}

void TCVNDatabaseInformation::PrepareInformationTable(TCVNBaseTable& table) {
  // The 25 tables of the Information schema hold the CREATE and DROP texts
  // of the catalog's objects: in blocks of the character set's default size a
  // table's text takes one or two, in the smallest size (which the tables of
  // the configuration database keep) ten and more, each written, cached and
  // freed again at every fill. The size is set before the table has files and
  // stays: files made with one size are never read with another.
  const TInformationTable* information = FindInformationTable(table);
  // Other tables of the catalog and tables added by AddFilledTable have no member filler and keep
  // the sizes they came with.
  if (information == nullptr || information->Filler == nullptr) return;
  // A table that already has a manager may already have files made with its present sizes, so
  // nothing is changed from then on. To have an effect, this method has to run before the table's
  // first manager is made.
  if (FTableManagers->GetTable(table, false) != nullptr) return;
  table.SetBlobBlockSize(GetDefaultBlobBlockSize(table.GetConfigCharacterSet()));
  // A fill is read straight after its commit: with the caches every
  // information table starts with (4 KiB of rows, 8 KiB of index pages, 4 KiB
  // of BLOB blocks) the commit would drop most of the blocks just written, and
  // the first read would copy them back from the file. Each file's cache keeps
  // as much as the session's result files hold in memory before they move to
  // disk.
  table.SetMaxRowBufferSize(kInformationCacheSize);
  // The constant is 1 << 20, or 1,048,576 bytes, and applies to rows, index pages and BLOB blocks
  // separately, so one table can keep up to 3 MiB cached.
  table.SetMaxIndexBufferSize(kInformationCacheSize);
  table.SetMaxBlobBufferSize(kInformationCacheSize);
}

// Clears the loaded flag of the tables made from this definition, or of all recorded tables when
// the definition is null. Definitions are compared by address, so two tables made from the same
// one are both marked. The rows stay where they are until the next LoadInformationTable replaces
// them.
void TCVNDatabaseInformation::MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept {
  for (TInformationTable& information : FInformationTables)
    if (definition == nullptr || information.Table->TableLoadClass() == definition)
      information.Table->SetTableLoaded(false);
}

// Finds the entry by the address of the table object, not by its name. A null answer means that
// the table is an ordinary one, which the callers take as nothing to do. The entry itself is
// answered, not a copy, so that LoadInformationTable can update its state.
TCVNDatabaseInformation::TInformationTable* TCVNDatabaseInformation::FindInformationTable(
    const TCVNBaseTable& table) {
  for (TInformationTable& information : FInformationTables)
    if (information.Table == &table) return &information;
  return nullptr;
}

// Has the same effect as MarkTableNotLoaded with a null definition, and so also marks the tables
// that AddFilledTable added.
void TCVNDatabaseInformation::MarkInformationTablesNotLoaded() noexcept {
  for (TInformationTable& information : FInformationTables) information.Table->SetTableLoaded(false);
}

// Brings the table's rows up to date before they are read, or returns at once when they still
// hold. A refill empties the table and runs its filler inside one batch update; the loaded flag
// and the user name are set after that batch has ended, so a failed fill is tried again at the
// next call.
void TCVNDatabaseInformation::LoadInformationTable(TCVNDatabaseTableManager& manager) {
  TInformationTable* information = FindInformationTable(manager.Table());
  if (information == nullptr) return;
  // This runs before the loaded flag is tested, so that a callback which marks the table as not
  // loaded gets its refill in this same call.
  if (information->CheckChanges) information->CheckChanges();
  TCVNUser* user = FSession.CurrentUser();
  const std::u16string userName = user != nullptr ? user->Name() : std::u16string();
  // Rows depend on what the user may see, so they serve just the user they were filled for. User
  // names are compared without regard to case: rows filled for "Clerk" are used again for "CLERK"
  // but not for "Manager". With no current user, the name compared is the empty one.
  if (information->Table->TableLoaded() && !information->AlwaysLoad &&
      SameTextIgnoreCase(information->LoadUserName, userName))
    return;
  // Cleared before any work starts: if a step below raises, the table counts as not loaded and no
  // later open takes a half-done fill for a finished one.
  information->Table->SetTableLoaded(false);
  if (!information->HasFiles) {
    // A temporary table's files go with its last use: the database manager
    // holds one until it closes, so that the rows stay between opens.
    FHoldTable(*information->Table);
    // Set after the hold has succeeded. If holding the table raises, the next call tries again,
    // and DropInformationTableFiles does not look for files of this table.
    information->HasFiles = true;
  }
  // The rows are the engine's: its read-only table takes them all the same.
  const bool readOnly = manager.Definition().ReadOnly;
  // Just the open manager's definition is changed, not the catalog's table. The old value is put
  // back in the catch block as well as after a completed fill.
  manager.Definition().ReadOnly = false;
  // The emptying and the inserts below belong to one batch, which is ended as a whole or aborted
  // in the catch block.
  manager.BeginBatchUpdate();
  // Asked once per fill: for a user who is not one, the question raises and
  // catches an error, which a per-object answer would repeat for every row.
  FFillAdministrator = InformationAdministrator();
  // The answer holds for one fill and one user. It is cleared on leaving the method, by return or
  // by exception, so that a later question under another user is not answered from here.
  const TCVNFinally endFill([this] { FFillAdministrator.reset(); });
  try {
    // The old rows go first, inside the batch: the filler writes the complete contents again and
    // does not compare them with what was there.
    manager.EmptyRows(true);
    // The table is empty and only this fill writes it, with inserts that
    // take the row IDs the table gives: the keys of its indexes are sorted
    // and loaded once after the rows instead of each being searched into its
    // index, where names in catalog order ("Stay10" before "Stay2") mostly
    // land between keys already there.
    manager.BeginDeferredIndexKeys(true);
    // Exactly one kind of filler is set for a recorded table that has rows to give. With neither
    // set, the table ends up empty and still counts as loaded.
    if (information->Filler != nullptr)
      (this->*information->Filler)(manager);
    else if (information->External)
      information->External(manager);
    // Ended inside the try block, so that an error while the batch is being completed also leads
    // to the abort and the restored read-only setting.
    manager.EndBatchUpdate();
  } catch (...) {
    // The filler's error is the one to report.
    Quietly([&] { manager.AbortBatchUpdate(); });
    // Quietly keeps an error of the abort from replacing the one being handled, so this line and
    // the rethrow are still reached.
    manager.Definition().ReadOnly = readOnly;
    throw;
  }
  manager.Definition().ReadOnly = readOnly;
  // The name is recorded together with the flag, because the test at the start of this method
  // needs both to belong to the same fill.
  information->LoadUserName = userName;
  information->Table->SetTableLoaded(true);
}

// Drops the files of the tables that were filled at least once and removes their managers. An
// error does not stop the loop: the remaining tables are still handled, and the first error is
// raised at the end.
void TCVNDatabaseInformation::DropInformationTableFiles() {
  std::exception_ptr failure;
  for (TInformationTable& information : FInformationTables) {
    if (!information.HasFiles) continue;
    // Both flags are cleared before the drop. A second call then skips this table even if the drop
    // failed, and a later open would hold the table anew and fill it from the start.
    information.HasFiles = false;
    information.Table->SetTableLoaded(false);
    try {
      // The manager answered is used without a check, so this call relies on the argument true
      // giving one even when none is open.
      FTableManagers->GetTable(*information.Table, true)->Drop();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // A separate try block, so that the manager is removed even when dropping its files has
    // failed.
    try {
      FTableManagers->Remove(*information.Table);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Errors after the first are not reported; the caller gets the original exception object with
  // its own type.
  if (failure) std::rethrow_exception(failure);
}

// During a fill this gives the answer that LoadInformationTable stored; outside one it asks the
// session anew. A session without a current user counts as an administrator here, so that its
// tables show everything.
bool TCVNDatabaseInformation::InformationAdministrator() {
  if (FFillAdministrator) return *FFillAdministrator;
  if (FSession.CurrentUser() == nullptr) return true;
  try {
    // The check answers by raising: returning normally means yes. An ECVNException is taken as no,
    // whatever its reason, while exceptions of other classes pass on to the caller. The statement
    // name is just an argument of the check, since its error is not shown.
    FSession.CheckAdministrator(u"SELECT");
    return true;
  } catch (const ECVNException&) {
    return false;
  }
}

// Decides for the fillers whether an object gets rows. The order of the tests spares work: with no
// user or for an administrator the object is not asked, so its own privileges are looked at just
// for ordinary users. The user pointer is known to be set by the time ObjectVisible needs it.
bool TCVNDatabaseInformation::InformationVisible(TCVNPrivilegedConfigObject& object) {
  TCVNUser* user = FSession.CurrentUser();
  return user == nullptr || InformationAdministrator() || object.ObjectVisible(*user);
}

// Writes one row for each visible table of the default schema. Other fillers name their columns at
// each call; here the names are resolved to positions before the loop, and the positions are used
// for each table.
void TCVNDatabaseInformation::LoadTablesInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  // The columns' positions are found once: every table sets two dozen.
  const auto at = [&row](std::u16string_view name) { return row.ColumnPosition(name); };
  const int32_t name = at(u"Name"), description = at(u"Description"), attributes = at(u"Attributes"),
                version = at(u"Version"), readOnly = at(u"ReadOnly"), encrypted = at(u"Encrypted"),
                rowSize = at(u"RowSize"), indexPageSize = at(u"IndexPageSize"),
                blobBlockSize = at(u"BlobBlockSize"), publishBlockSize = at(u"PublishBlockSize"),
                publishCompression = at(u"PublishCompression"), maxRowBufferSize = at(u"MaxRowBufferSize"),
                maxIndexBufferSize = at(u"MaxIndexBufferSize"), maxBlobBufferSize = at(u"MaxBlobBufferSize"),
                maxPublishBufferSize = at(u"MaxPublishBufferSize"), published = at(u"Published"),
                publishedOn = at(u"PublishedOn"), publishID = at(u"PublishID"),
                publishType = at(u"PublishType"), defaultsEnabled = at(u"DefaultsEnabled"),
                generatedEnabled = at(u"GeneratedEnabled"), createSQL = at(u"CreateSQL"),
                dropSQL = at(u"DropSQL");
  // One buffer serves every table's CREATE text: the row copies it.
  TCVNString createText;
  // The positions belong to the table being filled, not to the tables listed, so they stay valid
  // for the whole loop.
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    row.Text(name, table.Name());
    row.Text(description, table.Description());
    row.Text(attributes, table.Attributes());
    // The version is stored as a currency value, a number with fixed decimal places, and not as
    // text or a floating number.
    row[version].SetAsCurrency(table.UserVersion());
    row.Boolean(readOnly, table.ReadOnly());
    row.Boolean(encrypted, table.Encrypted());
    row.Integer(rowSize, table.RowsetRowSize());
    row.Integer(indexPageSize, table.IndexPageSize());
    row.Integer(blobBlockSize, table.BlobBlockSize());
    row.Integer(publishBlockSize, table.PublishBlockSize());
    row.Integer(publishCompression, table.PublishCompression());
    row.Integer(maxRowBufferSize, table.MaxRowBufferSize());
    row.Integer(maxIndexBufferSize, table.MaxIndexBufferSize());
    row.Integer(maxBlobBufferSize, table.MaxBlobBufferSize());
    row.Integer(maxPublishBufferSize, table.MaxPublishBufferSize());
    row.Boolean(published, table.IsPublished());
    // The details of publishing have a meaning just for a published table. For others, Published
    // is false and these three columns are left unset.
    if (table.IsPublished()) {
      row[publishedOn].SetAsTimeStamp(table.PublishedOn());
      row.Text(publishID, table.PublishID());
      row.Text(publishType, table.PublishType() == 0 ? u"By Column" : u"By Row");
    }
    row.Boolean(defaultsEnabled, table.DefaultsEnabled());
    row.Boolean(generatedEnabled, table.GeneratedEnabled());
    // No stored secret: the restricted texts.
    createText.clear();
    // This call adds to the end of the text, which is why the buffer is emptied before it. Without
    // that, the second table's row would hold the first table's statement followed by its own.
    table.AppendCreateSQL(createText, true, false, true);
    row.Text(createSQL, createText);
    row.Text(dropSQL, table.GetDropSQL(true, false));
    row.Insert();
  }
}

// Writes one row for each visible column of each visible table, with the statements that would add
// and drop it.
void TCVNDatabaseInformation::LoadColumnsInformation(TCVNDatabaseTableManager& manager) {
  // One row object serves the whole loop, and columns that do not apply are simply skipped. This
  // rests on Insert leaving no values behind: otherwise the Length of a text column would appear
  // again with the integer column after it.
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    TCVNColumns& columns = table.Columns();
    // Position 0 is the hidden row ID: the first column shown is 1.
    for (int32_t c = 1; c < columns.Count(); ++c) {
      TCVNColumn& column = columns.GetColumn(c);
      // A hidden column gives no row but keeps its number, since OrdinalPos is the position in the
      // full list. With the second of three columns hidden, the rows carry 1 and 3.
      if (column.Hidden()) continue;
      row.Text(u"TableName", table.Name());
      row.Text(u"Name", column.Name());
      row.Text(u"Description", column.Description());
      SetTypeColumns(row, column, characterSet, false);
      if (column.IsBlobColumn()) row.Integer(u"BlobCompression", column.BlobCompression());
      row.Boolean(u"Nullable", !column.Required());
      // Code 0 stands for a column without an error of its own; both error columns stay unset
      // then.
      if (column.ErrorCode() != 0) {
        row.Integer(u"ErrorCode", column.ErrorCode());
        row.Text(u"ErrorMessage", column.ErrorMessage());
      }
      // The kinds are tested in this order and one branch is taken, so an identity column that
      // also has a default expression is described as an identity. An identity reports both
      // Generated and Identity, while a computed column sets just Computed. Expressions are tested
      // for null before their text is read.
      if (column.Generated()) {
        row.Boolean(u"Generated", true);
        row.Text(u"GeneratedWhen", u"Always");
        if (column.GenerateExpr() != nullptr) row.Text(u"GenerateExpr", column.GenerateExpr()->Expression());
      } else if (column.Identity()) {
        row.Boolean(u"Generated", true);
        // An identity is reported as "By Default" when DefaultIdentity holds and as "Always"
        // otherwise; a generated column, in the branch above, is given as "Always" without a test.
        row.Text(u"GeneratedWhen", column.DefaultIdentity() ? u"By Default" : u"Always");
        row.Boolean(u"Identity", true);
        row.Integer(u"IdentitySeed", column.SeedValue());
        row.Integer(u"IdentityIncrement", column.IncrementValue());
      } else if (column.Computed()) {
        row.Boolean(u"Computed", true);
        if (column.ComputeExpr() != nullptr) row.Text(u"ComputeExpr", column.ComputeExpr()->Expression());
      } else if (column.Defaulted() && column.DefaultExpr() != nullptr) {
        row.Text(u"DefaultExpr", column.DefaultExpr()->Expression());
      }
      row.Integer(u"OrdinalPos", c);
      row.Text(u"CreateSQL", column.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", column.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

// Writes one row for each visible view of the default schema. A user who may see the view but does
// not own it still gets its name, description, attributes, version and flags.
void TCVNDatabaseInformation::LoadViewsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNConfigObjects& views = Lists(FCatalog->DefaultSchema()).Views();
  TCVNUser* user = FSession.CurrentUser();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto& view = static_cast<TCVNView&>(*views.Objects(i));
    if (!InformationVisible(view)) continue;
    row.Text(u"Name", view.Name());
    row.Text(u"Description", view.Description());
    row.Text(u"Attributes", view.Attributes());
    row[u"Version"].SetAsCurrency(view.UserVersion());
    row.Boolean(u"Updateable", view.Updateable());
    row.Boolean(u"WithCheck", view.WithCheck());
    // The query and the statements only for an administrator or the owner.
    if (InformationAdministrator() || (user != nullptr && view.GetOwner() == user)) {
      // For other users these three columns stay unset, while the row itself is still written.
      // Owners are compared as objects of the catalog, not by name.
      row.Text(u"Definition", view.Definition().Expression());
      row.Text(u"CreateSQL", view.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", view.GetDropSQL(true, false));
    }
    row.Insert();
  }
}

// Writes one row for each visible constraint, with columns that depend on its type: the enforcing
// index for types 1 to 3, the target and the actions for a foreign key, the expression for a
// check.
void TCVNDatabaseInformation::LoadConstraintsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    for (int32_t c = 0; c < table.Constraints().Count(); ++c) {
      TCVNConstraint& constraint = table.Constraints().GetConstraint(c);
      if (constraint.Hidden()) continue;
      row.Text(u"TableName", table.Name());
      row.Text(u"Name", constraint.Name());
      row.Text(u"Description", constraint.Description());
      const int32_t type = constraint.ConstraintType();
      row.Text(u"Type", ConstraintTypeText(type));
      // Checks have no index, and even a key may have none set, so EnforcingIndexSet is asked
      // before the index is read.
      if (type >= 1 && type <= 3 && constraint.EnforcingIndexSet())
        row.Text(u"EnforcingIndex", constraint.EnforcingIndex().Name());
      if (type == 2) {
        // The target table may not be found. Both target columns are then left unset, but the
        // actions are written all the same, since they belong to this constraint. The target's
        // constraint is read just once the table is known.
        if (TCVNBaseTable* target = constraint.FindTargetTable()) {
          row.Text(u"TargetTable", target->Name());
          row.Text(u"TargetTableConstraint", constraint.TargetTableConstraint().Name());
        }
        row.Text(u"UpdateAction", ReferentialActionText(constraint.UpdateAction()));
        row.Text(u"DeleteAction", ReferentialActionText(constraint.DeleteAction()));
      }
      if (type == 4 && constraint.CheckExpr() != nullptr)
        row.Text(u"CheckExpr", constraint.CheckExpr()->Expression());
      if (constraint.ErrorCode() != 0) {
        row.Integer(u"ErrorCode", constraint.ErrorCode());
        row.Text(u"ErrorMessage", constraint.ErrorMessage());
      }
      row.Text(u"CreateSQL", constraint.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", constraint.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

// Lists the columns that make up each key or unique constraint. The columns of a foreign key are
// those of its own table; the target is named by LoadConstraintsInformation.
void TCVNDatabaseInformation::LoadConstraintColumnsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    for (int32_t c = 0; c < table.Constraints().Count(); ++c) {
      TCVNConstraint& constraint = table.Constraints().GetConstraint(c);
      // A check constraint is described by its expression and has no column list to show here; the
      // null test also covers other constraints without one. OrdinalPos below counts from 0, in
      // the order of the list.
      if (constraint.Hidden() || constraint.ConstraintType() == 4 ||
          constraint.ConstraintColumns() == nullptr)
        continue;
      TCVNConstraintColumns& columns = *constraint.ConstraintColumns();
      for (int32_t k = 0; k < columns.Count(); ++k) {
        row.Text(u"TableName", table.Name());
        row.Text(u"ConstraintName", constraint.Name());
        row.Text(u"ColumnName", columns.GetConstraintColumn(k).Column().Name());
        row.Integer(u"OrdinalPos", k);
        row.Insert();
      }
    }
  }
}

// Writes one row for each visible index of the visible tables. Their columns are in a table of
// their own, filled by LoadIndexColumnsInformation; TableName and the index name join the two.
void TCVNDatabaseInformation::LoadIndexesInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    for (int32_t x = 0; x < table.Indexes().Count(); ++x) {
      TCVNIndex& index = table.Indexes().GetIndex(x);
      if (index.Hidden()) continue;
      row.Text(u"TableName", table.Name());
      row.Text(u"Name", index.Name());
      row.Text(u"Description", index.Description());
      const int32_t type = index.IndexType();
      row.Text(u"Type", IndexTypeText(type));
      // Types 1 to 3 are the indexes that stand behind a primary key, foreign key or unique
      // constraint. The owner may still be null, and OwnerConstraint is then left unset.
      if (type >= 1 && type <= 3)
        if (TCVNConfigObject* owner = index.OwnerConstraint()) row.Text(u"OwnerConstraint", owner->Name());
      // These columns describe how a text index splits its text into words. The column that
      // selects the filter is optional, so it is tested before its name is read.
      if (type == CVN_INDEX_TEXT) {
        row.Integer(u"IndexedWordLength", index.TextWordLength());
        if (TCVNColumn* filterType = index.TextFilterTypeColumn())
          row.Text(u"FilterTypeColumn", filterType->Name());
        row.Text(u"WordGenerator", index.WordGeneratorName());
      }
      row.Text(u"CreateSQL", index.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", index.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

// The visibility test is made here for each table, because AddIndexColumnRows itself checks just
// for hidden indexes. Its rows name the owner under TableName.
void TCVNDatabaseInformation::LoadIndexColumnsInformation(TCVNDatabaseTableManager& manager) {
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    AddIndexColumnRows(manager, u"TableName", table.Name(), table.Indexes(), characterSet);
  }
}

// Writes one row for each trigger of the visible tables. OrdinalPos is the trigger's position in
// the table's list, from 0, so it follows any change of that order at the next fill.
void TCVNDatabaseInformation::LoadTriggersInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    for (int32_t t = 0; t < table.Triggers().Count(); ++t) {
      TCVNTrigger& trigger = table.Triggers().GetTrigger(t);
      row.Text(u"TableName", table.Name());
      row.Text(u"Name", trigger.Name());
      row.Text(u"Description", trigger.Description());
      row.Text(u"ActionTime", trigger.ActionTimeName());
      row.Text(u"ActionType", trigger.ActionTypeName());
      row.Text(u"Condition", trigger.ConditionExpr().Expression());
      row.Text(u"Definition", trigger.Definition().Expression());
      row.Boolean(u"Enabled", trigger.Enabled());
      row.Integer(u"OrdinalPos", t);
      row.Text(u"CreateSQL", trigger.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", trigger.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

// Fills both routine tables. The flag chooses the list that is read and also whether the columns
// of a result are written, since a procedure has none.
void TCVNDatabaseInformation::LoadRoutinesInformation(TCVNDatabaseTableManager& manager, bool functions) {
  TInfoRow row(manager);
  TCVNSchemaCollections& lists = Lists(FCatalog->DefaultSchema());
  // Both branches are cast to the common base because the two lists have different classes and the
  // conditional needs one type.
  TCVNSchemaRoutines& routines = functions ? static_cast<TCVNSchemaRoutines&>(lists.Functions())
                                           : static_cast<TCVNSchemaRoutines&>(lists.Procedures());
  TCVNUser* user = FSession.CurrentUser();
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < routines.Count(); ++i) {
    auto& routine = static_cast<TCVNRoutine&>(*routines.Objects(i));
    if (!InformationVisible(routine)) continue;
    row.Text(u"Name", routine.Name());
    row.Text(u"Description", routine.Description());
    row.Text(u"Attributes", routine.Attributes());
    row[u"Version"].SetAsCurrency(routine.UserVersion());
    // Implementation type 1 is an external module and other values are shown as SQL. The module's
    // name is written for external routines alone.
    const bool external = routine.ImplementationType() == 1;
    row.Text(u"Implementation", external ? u"External" : u"SQL");
    if (external) row.Text(u"ModuleName", routine.ModuleName());
    row.Integer(u"NumParams", routine.Params().Count());
    // The body and the statements only for an administrator or the owner.
    if (InformationAdministrator() || (user != nullptr && routine.GetOwner() == user)) {
      row.Text(u"Definition", routine.Definition().Expression());
      row.Text(u"CreateSQL", routine.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", routine.GetDropSQL(true, false));
    }
    if (functions) {
      TCVNRoutineParam& result = routine.ResultParam();
      // The result's type is written here and not through SetTypeColumns with its usual false:
      // Scale is given for a DECIMAL result alone, whereas an INTEGER parameter in
      // LoadParamsInformation does get one.
      const int32_t dataType = result.DataType();
      row.Text(u"Type", DataTypeName(dataType, result.SubType()));
      if (dataType == CVN_TYPE_CHAR || (dataType == CVN_TYPE_BLOB && result.SubType() == CVN_SUBTYPE_CLOB))
        row.Text(u"Collation", GetCollationName(result.Collation(), characterSet));
      if (dataType == CVN_TYPE_CHAR || dataType == CVN_TYPE_BYTE) row.Integer(u"Length", result.Length());
      if (dataType == CVN_TYPE_FLOAT) row.Integer(u"Precision", 16);
      if (dataType == CVN_TYPE_DECIMAL) {
        row.Integer(u"Precision", 19);
        row.Integer(u"Scale", result.Scale());
      }
    }
    row.Insert();
  }
}

// The list of fillers needs a method that takes just the manager, so the choice between functions
// and procedures is made here and passed on as a flag.
void TCVNDatabaseInformation::LoadProceduresInformation(TCVNDatabaseTableManager& manager) {
  LoadRoutinesInformation(manager, false);
}

void TCVNDatabaseInformation::LoadFunctionsInformation(TCVNDatabaseTableManager& manager) {
  LoadRoutinesInformation(manager, true);
}

// Lists the temporary tables with their sizes. The filter is TemporaryForSession and not
// InformationVisible: the tables belong to the session that reads them, so no privilege is asked.
// Publishing and statement columns are not written here.
void TCVNDatabaseInformation::LoadTemporaryTablesInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNTemporaryTables& tables = Lists(FCatalog->DefaultSchema()).TemporaryTables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    auto& table = static_cast<TCVNBaseTable&>(*tables.Objects(i));
    // Only the session's own: its internal tables give no row.
    if (!table.TemporaryForSession()) continue;
    row.Text(u"Name", table.Name());
    row.Text(u"Description", table.Description());
    row.Text(u"Attributes", table.Attributes());
    row[u"Version"].SetAsCurrency(table.UserVersion());
    row.Boolean(u"ReadOnly", table.ReadOnly());
    row.Boolean(u"Encrypted", table.Encrypted());
    row.Integer(u"RowSize", table.RowsetRowSize());
    row.Integer(u"IndexPageSize", table.IndexPageSize());
    row.Integer(u"BlobBlockSize", table.BlobBlockSize());
    row.Integer(u"MaxRowBufferSize", table.MaxRowBufferSize());
    row.Integer(u"MaxIndexBufferSize", table.MaxIndexBufferSize());
    row.Integer(u"MaxBlobBufferSize", table.MaxBlobBufferSize());
    row.Insert();
  }
}

// Fills the privilege tables of tables, views, procedures and functions alike. An object must
// first be visible to the user, and then each grant on it is tested separately, so a visible
// object may give no rows at all.
void TCVNDatabaseInformation::LoadPrivilegesInformation(TCVNDatabaseTableManager& manager,
                                                        TCVNConfigObjects& objects) {
  TInfoRow row(manager);
  TCVNUser* user = FSession.CurrentUser();
  const bool administrator = InformationAdministrator();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    // The list has a general element type. The cast picks the objects that can carry privileges
    // and passes over others.
    auto* object = dynamic_cast<TCVNPrivilegedConfigObject*>(objects.Objects(i));
    if (object == nullptr || !InformationVisible(*object)) continue;
    TCVNPrivileges& privileges = object->Privileges();
    for (int32_t p = 0; p < privileges.Count(); ++p) {
      TCVNPrivilege& privilege = privileges.GetPrivilege(p);
      TCVNAuthorization* grantee = privilege.GetGrantedTo();
      if (grantee == nullptr) continue;
      // A user sees his own grants and those of his roles.
      bool shown = administrator;
      // An administrator sees each grant. For others, a grant to a user is shown when it is this
      // very user, and a grant to a role when the user has that role: a grant to the role "Clerks"
      // appears for its members but not for other users. A grantee of any other class is not
      // shown.
      if (!shown && user != nullptr) {
        if (auto* granteeUser = dynamic_cast<TCVNUser*>(grantee))
          shown = granteeUser == user;
        else if (auto* granteeRole = dynamic_cast<TCVNRole*>(grantee))
          shown = user->HasBeenGrantedRole(*granteeRole);
      }
      if (!shown) continue;
      row.Text(u"Name", object->Name());
      row.Text(u"Privilege", privilege.GetName());
      row.Text(u"GrantedTo", grantee->Name());
      row.Text(u"GrantedBy", privilege.GrantedByName());
      row.Insert();
    }
  }
}

// This method and the three after it differ just in the collection they pass on; the rows carry
// the object's name without its kind, since each kind has its own table.
void TCVNDatabaseInformation::LoadTablePrivilegesInformation(TCVNDatabaseTableManager& manager) {
  LoadPrivilegesInformation(manager, Lists(FCatalog->DefaultSchema()).Tables());
}

void TCVNDatabaseInformation::LoadViewPrivilegesInformation(TCVNDatabaseTableManager& manager) {
  LoadPrivilegesInformation(manager, Lists(FCatalog->DefaultSchema()).Views());
}

void TCVNDatabaseInformation::LoadProcedurePrivilegesInformation(TCVNDatabaseTableManager& manager) {
  LoadPrivilegesInformation(manager, Lists(FCatalog->DefaultSchema()).Procedures());
}

void TCVNDatabaseInformation::LoadFunctionPrivilegesInformation(TCVNDatabaseTableManager& manager) {
  LoadPrivilegesInformation(manager, Lists(FCatalog->DefaultSchema()).Functions());
}

// Lists the columns named by each trigger, from position 0 in the trigger's own order. A trigger
// whose column list is empty gives no row here, though it has one in the table that
// LoadTriggersInformation fills.
void TCVNDatabaseInformation::LoadTriggerColumnsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNBaseTables& tables = Lists(FCatalog->DefaultSchema()).Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    for (int32_t t = 0; t < table.Triggers().Count(); ++t) {
      TCVNTrigger& trigger = table.Triggers().GetTrigger(t);
      TCVNTriggerColumns& columns = trigger.TriggerColumns();
      for (int32_t k = 0; k < columns.Count(); ++k) {
        row.Text(u"TableName", table.Name());
        row.Text(u"TriggerName", trigger.Name());
        row.Text(u"ColumnName", columns.GetTriggerColumn(k).Column().Name());
        row.Integer(u"OrdinalPos", k);
        row.Insert();
      }
    }
  }
}

// Lists the temporary views under their internal names, unlike LoadViewsInformation, which shows
// Name. The query text follows the same rule as there, for an administrator or the owner, but no
// statements are written.
void TCVNDatabaseInformation::LoadTemporaryViewsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNConfigObjects& views = Lists(FCatalog->DefaultSchema()).TemporaryViews();
  TCVNUser* user = FSession.CurrentUser();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto* view = dynamic_cast<TCVNView*>(views.Objects(i));
    if (view == nullptr || !InformationVisible(*view)) continue;
    row.Text(u"Name", view->InternalName());
    row.Text(u"Description", view->Description());
    if (InformationAdministrator() || (user != nullptr && view->GetOwner() == user))
      row.Text(u"Definition", view->Definition().Expression());
    row.Boolean(u"Updateable", view->Updateable());
    row.Insert();
  }
}

// Writes the visible columns of the visible views. Origin is given here in place of the defaults
// and constraints that a table's column has, and the type is described by the same helper as for
// tables.
void TCVNDatabaseInformation::LoadViewColumnsInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNConfigObjects& views = Lists(FCatalog->DefaultSchema()).Views();
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto& view = static_cast<TCVNView&>(*views.Objects(i));
    if (!InformationVisible(view)) continue;
    TCVNColumns& columns = view.Columns();
    // Starts at 1 as in LoadColumnsInformation, and hidden columns are passed over while the
    // others keep their numbers.
    for (int32_t c = 1; c < columns.Count(); ++c) {
      TCVNColumn& column = columns.GetColumn(c);
      if (column.Hidden()) continue;
      row.Text(u"ViewName", view.Name());
      row.Text(u"Name", column.Name());
      row.Text(u"Origin", column.Origin());
      SetTypeColumns(row, column, characterSet, false);
      row.Integer(u"OrdinalPos", c);
      row.Insert();
    }
  }
}

// Writes one row for each visible index of a view. The type is the fixed text "Index", so the
// columns for owning constraints and text indexes in LoadIndexesInformation have no counterpart
// here.
void TCVNDatabaseInformation::LoadViewIndexesInformation(TCVNDatabaseTableManager& manager) {
  TInfoRow row(manager);
  TCVNConfigObjects& views = Lists(FCatalog->DefaultSchema()).Views();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto& view = static_cast<TCVNView&>(*views.Objects(i));
    if (!InformationVisible(view)) continue;
    for (int32_t x = 0; x < view.Indexes().Count(); ++x) {
      TCVNIndex& index = view.Indexes().GetIndex(x);
      if (index.Hidden()) continue;
      row.Text(u"ViewName", view.Name());
      row.Text(u"Name", index.Name());
      row.Text(u"Description", index.Description());
      row.Text(u"Type", u"Index");
      row.Text(u"CreateSQL", index.GetCreateSQL(true, false, true));
      row.Text(u"DropSQL", index.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

// Uses the same helper as the indexes of tables, with ViewName as the owner's column; the
// visibility of the view is tested here, before the call.
void TCVNDatabaseInformation::LoadViewIndexColumnsInformation(TCVNDatabaseTableManager& manager) {
  TCVNConfigObjects& views = Lists(FCatalog->DefaultSchema()).Views();
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto& view = static_cast<TCVNView&>(*views.Objects(i));
    if (!InformationVisible(view)) continue;
    AddIndexColumnRows(manager, u"ViewName", view.Name(), view.Indexes(), characterSet);
  }
}

// Fills both parameter tables. The flag chooses the list and also the name of the owner's column,
// FunctionName or ProcedureName, since the two tables differ in it. A routine without parameters
// gives no rows.
void TCVNDatabaseInformation::LoadParamsInformation(TCVNDatabaseTableManager& manager, bool functions) {
  TInfoRow row(manager);
  TCVNSchemaCollections& lists = Lists(FCatalog->DefaultSchema());
  TCVNConfigObjects& routines = functions ? static_cast<TCVNConfigObjects&>(lists.Functions())
                                          : static_cast<TCVNConfigObjects&>(lists.Procedures());
  const int32_t characterSet = FSession.EngineSettings().CharacterSet();
  for (int32_t i = 0; i < routines.Count(); ++i) {
    auto& routine = static_cast<TCVNRoutine&>(*routines.Objects(i));
    if (!InformationVisible(routine)) continue;
    // A function's result is not among its parameters.
    TCVNRoutineParams& params = routine.Params();
    for (int32_t k = 0; k < params.Count(); ++k) {
      TCVNRoutineParam& param = params.GetParam(k);
      row.Text(functions ? u"FunctionName" : u"ProcedureName", routine.Name());
      row.Text(u"Name", param.Name());
      row.Text(u"Description", param.Description());
      // A mode number outside the known range gives an empty text, and the parameter's row is
      // still written.
      row.Text(u"Mode", ParamModeText(param.ParamType()));
      SetTypeColumns(row, param, characterSet, false);
      row.Integer(u"OrdinalPos", k);
      row.Insert();
    }
  }
}

void TCVNDatabaseInformation::LoadProcedureParamsInformation(TCVNDatabaseTableManager& manager) {
  LoadParamsInformation(manager, false);
}

void TCVNDatabaseInformation::LoadFunctionParamsInformation(TCVNDatabaseTableManager& manager) {
  LoadParamsInformation(manager, true);
}

// Writes the rows of a selection of objects in the order the selection holds them. The flag
// chooses between two layouts: the statement that alters each object, or the four that create and
// drop it.
void TCVNDatabaseInformation::LoadSchemaSelectionInformation(TCVNDatabaseTableManager& manager,
                                                             TCVNSelectedConfigObjects& objects,
                                                             bool difference) {
  TInfoRow row(manager);
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TCVNConfigObject* object = objects.GetConfigObject(i);
    if (object == nullptr) continue;
    // A part of a privileged object is shown with its owner.
    TCVNConfigObject* owner = object->Parent() != nullptr ? object->Parent()->Parent() : nullptr;
    // Visibility is asked of the object itself or, when it carries no privileges, of its owner: a
    // column is shown to those who may see its table. The cast of a null owner gives null, and an
    // object with neither is listed without a test.
    auto* privileged = dynamic_cast<TCVNPrivilegedConfigObject*>(object);
    if (privileged == nullptr) privileged = dynamic_cast<TCVNPrivilegedConfigObject*>(owner);
    if (privileged != nullptr && !InformationVisible(*privileged)) continue;
    if (owner != nullptr) {
      row.Text(u"ParentName", owner->Name());
      row.Text(u"ParentType", TitleCase(owner->GetTypeName()));
    }
    row.Text(u"Name", object->Name());
    row.Text(u"Type", TitleCase(object->GetTypeName()));
    // The two tables that use this method have different statement columns, so the flag has to
    // agree with the table being filled.
    if (difference) {
      row.Text(u"AlterSQL", object->GetAlterSQL());
    } else {
      row.Text(u"CreateSQL", object->GetCreateSQL(true, false, true));
      row.Text(u"PostCreateSQL", object->GetPostCreateSQL());
      row.Text(u"PreDropSQL", object->GetPreDropSQL());
      row.Text(u"DropSQL", object->GetDropSQL(true, false));
    }
    row.Insert();
  }
}

// The selection is built again at each fill, so that it follows the present catalog. Without a
// default schema of the expected class the table stays empty, which is not treated as an error.
void TCVNDatabaseInformation::LoadSchemaObjectsInformation(TCVNDatabaseTableManager& manager) {
  auto* schema = dynamic_cast<TCVNSchema*>(FCatalog->DefaultSchema());
  if (schema == nullptr) return;
  // Every object after those it depends on.
  schema->SchemaObjects().Build();
  LoadSchemaSelectionInformation(manager, schema->SchemaObjects(), false);
}

// Unlike LoadSchemaObjectsInformation, this does not rebuild the selection: it reads the stored
// result, so a new comparison shows up when the table is filled again after it.
void TCVNDatabaseInformation::LoadSchemaDifferenceInformation(TCVNDatabaseTableManager& manager) {
  auto* schema = dynamic_cast<TCVNSchema*>(FCatalog->DefaultSchema());
  // As the last comparison of the database left it.
  if (schema != nullptr) LoadSchemaSelectionInformation(manager, schema->SchemaDifference(), true);
}

// Writes one row for each pair of this object and an entry of its dependency list. Name and Type
// describe the object passed in, the Dependent columns the entry. The caller has already checked
// that the object, or the table or view it belongs to, is visible.
void TCVNDatabaseInformation::AddDependencyRows(TCVNDatabaseTableManager& manager, TCVNConfigObject& object) {
  // The list is brought up to date before it is read, since GetDependencies is then used as it
  // stands.
  object.UpdateDependencies();
  TCVNSelectedConfigObjects& dependents = object.GetDependencies();
  // Returns before a row object is made; this method runs for each column, constraint and index of
  // the schema, and many of them may have no entries.
  if (dependents.Count() == 0) return;
  TInfoRow row(manager);
  // The owner is two steps up through Parent, and either step may be missing. For an object
  // without an owner the two Parent columns are left unset.
  TCVNConfigObject* owner = object.Parent() != nullptr ? object.Parent()->Parent() : nullptr;
  for (int32_t i = 0; i < dependents.Count(); ++i) {
    TCVNConfigObject* dependent = dependents.GetConfigObject(i);
    if (dependent == nullptr) continue;
    // A privileged entry that the user may not see gives no row, so that its name does not appear
    // beside an object he may see.
    if (auto* privileged = dynamic_cast<TCVNPrivilegedConfigObject*>(dependent);
        privileged != nullptr && !InformationVisible(*privileged))
      continue;
    TCVNConfigObject* dependentOwner =
        dependent->Parent() != nullptr ? dependent->Parent()->Parent() : nullptr;
    if (owner != nullptr) {
      row.Text(u"ParentName", owner->Name());
      row.Text(u"ParentType", TitleCase(owner->GetTypeName()));
    }
    row.Text(u"Name", object.Name());
    row.Text(u"Type", TitleCase(object.GetTypeName()));
    if (dependentOwner != nullptr) {
      row.Text(u"DependentParentName", dependentOwner->Name());
      row.Text(u"DependentParentType", TitleCase(dependentOwner->GetTypeName()));
    }
    row.Text(u"DependentName", dependent->Name());
    row.Text(u"DependentType", TitleCase(dependent->GetTypeName()));
    row.Insert();
  }
}

// Walks the default schema and calls AddDependencyRows for tables and views with their parts, then
// for functions and procedures. A table or view that is not visible is skipped together with its
// parts, so the parts need no test of their own.
void TCVNDatabaseInformation::LoadDependenciesInformation(TCVNDatabaseTableManager& manager) {
  TCVNSchemaCollections& lists = Lists(FCatalog->DefaultSchema());
  TCVNBaseTables& tables = lists.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TCVNBaseTable& table = tables.GetTable(i);
    if (!InformationVisible(table)) continue;
    AddDependencyRows(manager, table);
    // Position 0, the hidden row ID, is left out.
    for (int32_t c = 1; c < table.Columns().Count(); ++c)
      AddDependencyRows(manager, table.Columns().GetColumn(c));
    for (int32_t c = 0; c < table.Constraints().Count(); ++c)
      AddDependencyRows(manager, table.Constraints().GetConstraint(c));
    for (int32_t x = 0; x < table.Indexes().Count(); ++x) {
      TCVNIndex& index = table.Indexes().GetIndex(x);
      // Indexes of the other types stand behind a constraint, and the loop above has already
      // handled the constraints; including them here would list the same relation under two names.
      if (index.IndexType() == CVN_INDEX_PLAIN || index.IndexType() == CVN_INDEX_TEXT)
        AddDependencyRows(manager, index);
    }
  }
  TCVNConfigObjects& views = lists.Views();
  for (int32_t i = 0; i < views.Count(); ++i) {
    auto& view = static_cast<TCVNView&>(*views.Objects(i));
    if (!InformationVisible(view)) continue;
    AddDependencyRows(manager, view);
    for (int32_t c = 1; c < view.Columns().Count(); ++c)
      AddDependencyRows(manager, view.Columns().GetColumn(c));
    // No test of the type is made for a view's indexes, which LoadViewIndexesInformation also
    // shows as plain ones.
    for (int32_t x = 0; x < view.Indexes().Count(); ++x)
      AddDependencyRows(manager, view.Indexes().GetIndex(x));
  }
  // The two lists have different classes, so each is cast to a pointer of the common base to share
  // one loop.
  for (TCVNConfigObjects* routines : {static_cast<TCVNConfigObjects*>(&lists.Functions()),
                                      static_cast<TCVNConfigObjects*>(&lists.Procedures())}) {
    for (int32_t i = 0; i < routines->Count(); ++i) {
      auto& routine = static_cast<TCVNRoutine&>(*routines->Objects(i));
      if (InformationVisible(routine)) AddDependencyRows(manager, routine);
    }
  }
}

// ---- The database manager's calls ----------------------------------------------------------

TCVNBaseTable& TCVNLocalDatabaseManager::AddFilledTable(const TCVNInfoTable& definition,
                                                        TInformationFiller filler, bool alwaysLoad,
                                                        std::function<void()> checkChanges) {
  // The table goes into the catalog's default schema, so the database has to be open. Calling this
  // too early is an error in the program and is raised as a logic_error before the callbacks are
  // moved on.
  if (!Opened()) throw std::logic_error("a filled table is added to an open database");
  return FInformation->AddFilledTable(definition, std::move(filler), alwaysLoad, std::move(checkChanges));
}

void TCVNLocalDatabaseManager::MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept {
  // Passes the request on without a test for an open database, so FInformation has to be set when
  // this is called. A null definition marks all the recorded tables.
  FInformation->MarkTableNotLoaded(definition);
}

}  // namespace cvn
