/*
 * Keeps table and view names unique across a schema's lists, creates the tables those lists hold,
 * and puts referenced tables in the order their users need. The name checks reach the sibling
 * lists through the owning schema, so a list without a parent checks itself alone. A change in the
 * tables or views makes the schema rebuild its combined list. Ordering by time stamp works in two
 * stages, because dependence between tables cannot serve as a sort comparison.
 */
#include "engine/catalog/tables/cvntables.h"

#include <vector>

#include "engine/catalog/objects/cvnflagscope.h"
#include "engine/catalog/tables/cvnschemacollections.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kTableColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 0, 2),
    InfoColumn(u"ReadOnly", CVN_TYPE_BOOLEAN),
    InfoColumn(u"Encrypted", CVN_TYPE_BOOLEAN),
    InfoColumn(u"RowSize", CVN_TYPE_INTEGER),
    InfoColumn(u"IndexPageSize", CVN_TYPE_INTEGER),
    InfoColumn(u"BlobBlockSize", CVN_TYPE_INTEGER),
    InfoColumn(u"PublishBlockSize", CVN_TYPE_INTEGER),
    InfoColumn(u"PublishCompression", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxRowBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxIndexBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxBlobBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxPublishBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"Published", CVN_TYPE_BOOLEAN),
    InfoColumn(u"PublishedOn", CVN_TYPE_TIMESTAMP),
    InfoVarChar(u"PublishID", 60, true),
    InfoVarChar(u"PublishType", 15, true),
    InfoColumn(u"DefaultsEnabled", CVN_TYPE_BOOLEAN),
    InfoColumn(u"GeneratedEnabled", CVN_TYPE_BOOLEAN),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// Unlike the base tables' columns, these leave out publishing, the switches for defaults and
// generated values, and the CREATE and DROP texts.
constexpr TCVNInfoColumn kTemporaryTableColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 0, 2),
    InfoColumn(u"ReadOnly", CVN_TYPE_BOOLEAN),
    InfoColumn(u"Encrypted", CVN_TYPE_BOOLEAN),
    InfoColumn(u"RowSize", CVN_TYPE_INTEGER),
    InfoColumn(u"IndexPageSize", CVN_TYPE_INTEGER),
    InfoColumn(u"BlobBlockSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxRowBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxIndexBufferSize", CVN_TYPE_INTEGER),
    InfoColumn(u"MaxBlobBufferSize", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

TCVNSchemaCollections* SchemaOf(const TCVNConfigObjects& list) { return OwningSchema(list); }

}  // namespace

TCVNSchemaCollections* CatalogDefaultSchema(const TCVNCatalog* catalog) noexcept {
  // A null default schema gives null too, as a dynamic_cast of a null pointer does.
  return catalog ? SchemaCollectionsOf(catalog->DefaultSchema()) : nullptr;
}

// ---- TCVNSchemaTableNames ----------------------------------------------------------------------

void TCVNSchemaTableNames::CheckUnique(const TCVNConfigObject& newObject) {
  // Set while this list is already checking. Tables asks TemporaryTables, which asks Tables in
  // turn; that inner call returns here. Without the flag the lists would call each other
  // endlessly.
  if (FCheckingDuplicates) return;
  TCVNFlagScope checking(FCheckingDuplicates);
  TCVNPrivilegedCatalogObjects::CheckUnique(newObject);
  TCVNSchemaCollections* schema = SchemaOf(*this);
  if (schema == nullptr) return;
  TCVNConfigObjects* const lists[] = {&schema->Tables(), &schema->TemporaryTables(), &schema->Views(),
                                      &schema->TemporaryViews()};
  // The call is virtual, so each list applies its own rule, such as the exemption of maintenance
  // copies in the temporary tables.
  for (TCVNConfigObjects* list : lists)
    if (list != this) list->CheckUnique(newObject);
}

void TCVNSchemaTableNames::CheckRenameUnique(const TCVNConfigObject& objectToRename,
                                             std::u16string_view newName) {
  TCVNPrivilegedCatalogObjects::CheckRenameUnique(objectToRename, newName);
  TCVNSchemaCollections* schema = SchemaOf(*this);
  if (schema == nullptr) return;
  TCVNConfigObjects* const lists[] = {&schema->Tables(), &schema->TemporaryTables(), &schema->Views(),
                                      &schema->TemporaryViews()};
  // The qualified name bypasses the override and runs just the base check on each sibling. A
  // virtual call would fan out again from every list, and no flag stops the recursion here.
  for (TCVNConfigObjects* list : lists)
    if (list != this) list->TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
}

// ---- TCVNSchemaVirtualTables -------------------------------------------------------------------

TCVNConfigObject& TCVNSchemaVirtualTables::Insert(int32_t insertPos,
                                                  std::unique_ptr<TCVNConfigObject> newObject) {
  // A list without a schema skips the question. The check comes before the move, so when it
  // throws, newObject still owns the object and destroys it.
  if (TCVNSchemaCollections* schema = SchemaOf(*this)) schema->CheckVirtualTableRoom();
  return TCVNSchemaTableNames::Insert(insertPos, std::move(newObject));
}

void TCVNSchemaVirtualTables::Changed() {
  if (TCVNSchemaCollections* schema = SchemaOf(*this)) schema->RefreshVirtualTables();
}

// ---- TCVNBaseTables ----------------------------------------------------------------------------

const TCVNInfoTable& TCVNBaseTables::InfoTable() {
  // Built on the first call and shared by all later ones, so the reference stays valid for callers
  // that keep it.
  static const TCVNInfoTable table{u"Tables", kTableColumns, kNameIndex};
  return table;
}

void TCVNBaseTables::ResetPublishIDs() {
  for (int32_t i = 0; i < Count(); ++i) GetTable(i).ResetPublishID();
}

std::unique_ptr<TCVNConfigObject> TCVNBaseTables::CreateObject() {
  return std::make_unique<TCVNBaseTable>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNBaseTables::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNBaseTable>(Config(), Catalog(), ownerUser);
}

// ---- TCVNTemporaryTables -----------------------------------------------------------------------

TCVNTemporaryTables::TCVNTemporaryTables(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNSchemaTableNames(ownerConfig, ownerCatalog) {
  SetTemporary(true);
}

const TCVNInfoTable& TCVNTemporaryTables::InfoTable() {
  static const TCVNInfoTable table{u"TemporaryTables", kTemporaryTableColumns, kNameIndex};
  return table;
}

// Makes the same class as the base tables do: the list that holds a table makes it temporary, not
// its type.
std::unique_ptr<TCVNConfigObject> TCVNTemporaryTables::CreateObject() {
  return std::make_unique<TCVNBaseTable>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNTemporaryTables::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNBaseTable>(Config(), Catalog(), ownerUser);
}

void TCVNTemporaryTables::CheckUnique(const TCVNConfigObject& newObject) {
  // A copy of a table being altered carries a name the base tables still hold, so the full check
  // would refuse it. Returning here skips this list's own names as well as the siblings'.
  if (const auto* table = dynamic_cast<const TCVNVirtualTable*>(&newObject); table && table->Maintenance())
    return;
  TCVNSchemaTableNames::CheckUnique(newObject);
}

// ---- TCVNReferencedTables ----------------------------------------------------------------------

void TCVNReferencedTables::SortByLockSlot() { Sort(LockSlotOrder<TCVNBaseTable>); }

// Brings equal IDs next to each other, as RemoveDuplicates needs.
void TCVNReferencedTables::SortByID() {
  Sort([](const TCVNConfigObject& a, const TCVNConfigObject& b) { return a.ID() < b.ID(); });
}

// For tables B, A, C of one stamp where B depends on A, the first pass passes over B and takes A,
// and the next ones take B and then C, giving A, B, C.
void TCVNReferencedTables::SortByTimeStamp() {
  // First by stamp, keeping the order of equal stamps.
  Sort([](const TCVNConfigObject& a, const TCVNConfigObject& b) {
    return static_cast<const TCVNBaseTable&>(a).BatchTimeStamp() <
           static_cast<const TCVNBaseTable&>(b).BatchTimeStamp();
  });
  // Then, inside each run of one stamp, every table after the tables it
  // depends upon: repeatedly the first remaining table that depends on no other
  // remaining one (only on tables that also depend on it). Comparing tables
  // pairwise by dependence would not be a strict weak order.
  std::vector<TCVNBaseTable*> ordered;
  ordered.reserve(static_cast<size_t>(Count()));
  for (int32_t start = 0; start < Count();) {
    // One past the last table of the run: stamps 3, 3, 7 give the runs 0 to 1 and 2 to 2.
    int32_t end = start + 1;
    while (end < Count() && GetTable(end).BatchTimeStamp() == GetTable(start).BatchTimeStamp()) ++end;
    std::vector<TCVNBaseTable*> run;
    for (int32_t i = start; i < end; ++i) run.push_back(&GetTable(i));
    while (!run.empty()) {
      // Stays at the first table when every remaining one waits for another. Each pass thus
      // removes exactly one table and the loop ends even when the dependences form a ring.
      size_t chosen = 0;
      for (size_t i = 0; i < run.size(); ++i) {
        bool waits = false;
        // Two tables that depend on each other do not wait, or neither could ever go first.
        for (size_t j = 0; j < run.size() && !waits; ++j)
          waits = j != i && run[i]->DependsUponTable(*run[j]) && !run[j]->DependsUponTable(*run[i]);
        if (!waits) {
          chosen = i;
          // Stopping at the first free table keeps the earlier order among tables that are
          // independent of each other.
          break;
        }
      }
      ordered.push_back(run[chosen]);
      run.erase(run.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    start = end;
  }
  // The list merely refers to its tables, so the pointers gathered in ordered stay valid after it
  // is emptied.
  Clear();
  for (TCVNBaseTable* table : ordered) AddReference(*table);
}

void TCVNReferencedTables::RemoveDuplicates() {
  // Goes backwards so that a deletion shifts only members already compared. IDs 4, 4, 4, 9 lose
  // index 2, then index 1, leaving 4, 9. An empty or single-member list never enters the loop.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (Objects(i)->ID() == Objects(i - 1)->ID()) Delete(i);
}

}  // namespace cvn
