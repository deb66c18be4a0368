/*
 * Implements a schema as the owner of its collections, and passes configuration calls such as
 * assigning, comparing, saving and compiling on to its tables, views, procedures and functions
 * after handling its own part. Two derived lists, one of tables and views and one of routines, are
 * rebuilt from those collections and carry reference questions, ID changes and renames to the
 * members. Locks and transaction steps also reach the tables in the transaction list, with the
 * schema entered first and left last. Selection and difference objects work on the permanent
 * collections only.
 */
#include "engine/catalog/schemas/cvnschema.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kSchemaColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// Picks the lock types that Lock and Unlock pass on to the transaction's tables; any other type
// stops at the schema itself.
bool IsWriteOrTransaction(TCVNLockType lockType) { return lockType == ltWrite || lockType == ltTransaction; }

}  // namespace

// ---- TCVNSchemaObjects -------------------------------------------------------------------------

const TCVNInfoTable& TCVNSchemaObjects::InfoTable() {
  // Takes the columns and indexes of the general selection table and changes only the name, so a
  // column added there shows up here too.
  static const TCVNInfoTable table{u"SchemaObjects", TCVNSelectedConfigObjects::InfoTable().Columns,
                                   TCVNSelectedConfigObjects::InfoTable().IndexedColumns};
  return table;
}

void TCVNSchemaObjects::Fill() {
  // Only the four permanent collections are offered; temporary tables and temporary views stay out
  // of the selection and so out of a schema script.
  FSchema.Tables().AddToSelection(*this);
  FSchema.Views().AddToSelection(*this);
  FSchema.Functions().AddToSelection(*this);
  FSchema.Procedures().AddToSelection(*this);
}

std::unique_ptr<TCVNConfigObject> TCVNSchemaObjects::CreateDifferenceObject(TCVNConfigObject& sourceObject) {
  // Ownership is read through the privileged base class, so a source without it yields null, as
  // does a privileged object of a kind not listed below.
  auto* source = dynamic_cast<TCVNPrivilegedConfigObject*>(&sourceObject);
  if (!source) return nullptr;
  TCVNUser* owner = source->GetOwner();
  // The new object comes from this schema's list, not from the one that holds the source; only the
  // kind and the owner are taken from the source.
  if (dynamic_cast<TCVNView*>(source)) return FSchema.Views().GetNewObject(owner);
  if (dynamic_cast<TCVNBaseTable*>(source)) return FSchema.Tables().GetNewObject(owner);
  if (dynamic_cast<TCVNFunction*>(source)) return FSchema.Functions().GetNewObject(owner);
  if (dynamic_cast<TCVNProcedure*>(source)) return FSchema.Procedures().GetNewObject(owner);
  return nullptr;
}

const TCVNInfoTable& TCVNSchemaDifference::InfoTable() {
  static const TCVNInfoTable table{u"SchemaDifference", TCVNConfigObjectsDifference::InfoTable().Columns,
                                   TCVNConfigObjectsDifference::InfoTable().IndexedColumns};
  return table;
}

// ---- TCVNSchema --------------------------------------------------------------------------------

TCVNSchema::TCVNSchema(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser)
    : TCVNPrivilegedCatalogObject(ownerConfig, ownerCatalog, ownerUser),
      FTables(std::make_unique<TCVNBaseTables>(ownerConfig, ownerCatalog)),
      FTemporaryTables(std::make_unique<TCVNTemporaryTables>(ownerConfig, ownerCatalog)),
      FTemporaryViews(std::make_unique<TCVNTemporaryViews>(ownerConfig, ownerCatalog)),
      FBatchTables(std::make_unique<TCVNReferencedTables>(ownerConfig)),
      FTransactionTables(std::make_unique<TCVNReferencedTables>(ownerConfig)),
      FViews(std::make_unique<TCVNViews>(ownerConfig, ownerCatalog)),
      FVirtualTables(std::make_unique<TCVNVirtualTables>(ownerConfig, ownerCatalog)),
      FProcedures(std::make_unique<TCVNProcedures>(ownerConfig, ownerCatalog)),
      FFunctions(std::make_unique<TCVNFunctions>(ownerConfig, ownerCatalog)),
      FRoutines(std::make_unique<TCVNRoutines>(ownerConfig, ownerCatalog)),
      FSchemaObjects(std::make_unique<TCVNSchemaObjects>(ownerConfig, *this)),
      FSchemaDifference(std::make_unique<TCVNSchemaDifference>(ownerConfig)) {
  // All twelve lists get the schema as parent, the referring ones included. A collection added to
  // the class needs an entry here and a place in the destructor's order.
  for (TCVNConfigObjects* list : std::initializer_list<TCVNConfigObjects*>{
           FTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FBatchTables.get(),
           FTransactionTables.get(), FViews.get(), FVirtualTables.get(), FProcedures.get(), FFunctions.get(),
           FRoutines.get(), FSchemaObjects.get(), FSchemaDifference.get()})
    list->SetParent(this);
}

TCVNSchema::~TCVNSchema() {
  // The lists that refer to objects go before the collections that own them;
  // the owning collections last to first.
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  FRoutines.reset();
  // Left to the members' reverse declaration order, the views would be destroyed before the
  // transaction and batch lists. The explicit resets make sure that all referring lists are gone
  // before the first owning collection is freed.
  FVirtualTables.reset();
  FTransactionTables.reset();
  FBatchTables.reset();
  FFunctions.reset();
  FProcedures.reset();
  FViews.reset();
  FTemporaryViews.reset();
  FTemporaryTables.reset();
  FTables.reset();
}

void TCVNSchema::RefreshVirtualTables() {
  // Rebuilding from empty avoids tracking single additions and removals. The list only refers to
  // the objects, which stay owned by the table and view collections.
  FVirtualTables->Clear();
  for (int32_t i = 0; i < FTables->Count(); ++i) FVirtualTables->AddReference(*FTables->Objects(i));
  for (int32_t i = 0; i < FViews->Count(); ++i) FVirtualTables->AddReference(*FViews->Objects(i));
}

void TCVNSchema::RefreshRoutines() {
  // Called by the procedure and function lists whenever one of them changes; both are read again
  // in full, whichever of them it was.
  FRoutines->Clear();
  for (int32_t i = 0; i < FFunctions->Count(); ++i) FRoutines->AddReference(*FFunctions->Objects(i));
  for (int32_t i = 0; i < FProcedures->Count(); ++i) FRoutines->AddReference(*FProcedures->Objects(i));
}

// Call it before adding a table or view, as the one to come is counted in. With a maximum of 4096,
// 4000 tables and 94 views give 4095 and pass, while 95 views give 4096 and raise the error. The
// sum uses 64 bits so that it cannot overflow, and it counts the source collections, not the
// derived list.
void TCVNSchema::CheckVirtualTableRoom() {
  // The list counts up to its maximum, exclusive: a schema holds at most 4095
  // tables and views.
  if (int64_t{FTables->Count()} + FViews->Count() + 1 >= FVirtualTables->GetMaxCount())
    FVirtualTables->MaximumReachedError();
}

// ---- Locks -------------------------------------------------------------------------------------

void TCVNSchema::Lock(TCVNLockType lockType) {
  TCVNPrivilegedCatalogObject::Lock(lockType);
  // Other lock types are held on the schema alone, so the tables are not touched.
  if (!IsWriteOrTransaction(lockType)) return;
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i).Lock(lockType);
}

void TCVNSchema::Unlock(TCVNLockType lockType) {
  // Walks the transaction list as it is now. It must hold the same tables as at the matching Lock,
  // or a table would be unlocked without having been locked, or stay locked.
  if (IsWriteOrTransaction(lockType))
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
      FTransactionTables->GetTable(i).Unlock(lockType);
  TCVNPrivilegedCatalogObject::Unlock(lockType);
}

void TCVNSchema::IncTransactionLockCount() {
  // Pairs with DecTransactionLockCount, which goes through the tables first and the schema last.
  // Both need the same transaction list for the counts to balance.
  TCVNPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i).IncTransactionLockCount();
}

void TCVNSchema::DecTransactionLockCount() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i).DecTransactionLockCount();
  TCVNPrivilegedCatalogObject::DecTransactionLockCount();
}

void TCVNSchema::StartTransaction() {
  // The schema starts before its tables and, in EndTransaction, ends after them, so the tables'
  // transactions lie inside the schema's.
  TCVNPrivilegedCatalogObject::StartTransaction();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i).StartTransaction();
}

void TCVNSchema::EndTransaction() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) FTransactionTables->GetTable(i).EndTransaction();
  TCVNPrivilegedCatalogObject::EndTransaction();
}

// ---- Configuration object ----------------------------------------------------------------------

void TCVNSchema::SetSystemObject(bool value) {
  TCVNPrivilegedCatalogObject::SetSystemObject(value);
  // The flag goes to the four collections that are part of the stored record; the temporary
  // collections and the derived lists are left as they are. The two setters below follow the same
  // pattern.
  FTables->SetSystemObject(value);
  FViews->SetSystemObject(value);
  FProcedures->SetSystemObject(value);
  FFunctions->SetSystemObject(value);
}

void TCVNSchema::SetTemporary(bool value) {
  TCVNPrivilegedCatalogObject::SetTemporary(value);
  FTables->SetTemporary(value);
  FViews->SetTemporary(value);
  FProcedures->SetTemporary(value);
  FFunctions->SetTemporary(value);
}

void TCVNSchema::SetTemporaryForSession(bool value) {
  TCVNPrivilegedCatalogObject::SetTemporaryForSession(value);
  FTables->SetTemporaryForSession(value);
  FViews->SetTemporaryForSession(value);
  FProcedures->SetTemporaryForSession(value);
  FFunctions->SetTemporaryForSession(value);
}

void TCVNSchema::ClearReferences() {
  TCVNPrivilegedCatalogObject::ClearReferences();
  FSchemaObjects->Clear();
}

void TCVNSchema::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedCatalogObject::AddReferenceDependency(referencedObject);
  // The two derived lists between them refer to every table, view, function and procedure, so each
  // is asked once. This relies on the lists having been refreshed after the last change: an object
  // not yet in them would be missed.
  FVirtualTables->AddReferenceDependency(referencedObject);
  FRoutines->AddReferenceDependency(referencedObject);
}

void TCVNSchema::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  TCVNPrivilegedCatalogObject::ChangeReferencedID(referencedObject, newID);
  // Uses the same two lists as the dependency question, so the objects that can be found as
  // referring are also the ones told about the new ID.
  FVirtualTables->ChangeReferencedID(referencedObject, newID);
  FRoutines->ChangeReferencedID(referencedObject, newID);
}

void TCVNSchema::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  TCVNPrivilegedCatalogObject::ChangeReferencedName(referencedObject, newName);
  FVirtualTables->ChangeReferencedName(referencedObject, newName);
  FRoutines->ChangeReferencedName(referencedObject, newName);
}

void TCVNSchema::Reset() {
  TCVNPrivilegedCatalogObject::Reset();
  FTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

void TCVNSchema::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedCatalogObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNSchema*>(&fromObject);
  // A source that is no schema has given its general properties above and has no collections to
  // copy.
  if (!from) return;
  // Only the owning collections are assigned. The derived lists of the source refer to the
  // source's own objects and would be wrong here.
  FTables->Assign(*from->FTables, copyReferences);
  FViews->Assign(*from->FViews, copyReferences);
  FProcedures->Assign(*from->FProcedures, copyReferences);
  FFunctions->Assign(*from->FFunctions, copyReferences);
}

bool TCVNSchema::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  // The cheaper checks come first: a difference in the schema's own properties, or an object of
  // another class, gives false before any collection is compared.
  if (!TCVNPrivilegedCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNSchema*>(&objectToCompare);
  return other && FTables->Compare(*other->FTables, compareID) &&
         FViews->Compare(*other->FViews, compareID) && FProcedures->Compare(*other->FProcedures, compareID) &&
         FFunctions->Compare(*other->FFunctions, compareID);
}

void TCVNSchema::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedCatalogObject::Save(stream, crcOnly);
  // The lists follow one another without a marker between them, so this order is the stored
  // format. Load must read them in the same order; swapping two calls on one side would make a
  // list read another list's count and records.
  FTables->Save(stream, crcOnly);
  FViews->Save(stream, crcOnly);
  FProcedures->Save(stream, crcOnly);
  FFunctions->Save(stream, crcOnly);
}

void TCVNSchema::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedCatalogObject::Load(stream);
  // The base part must be read first, as it leaves the stream at the count of the tables.
  FTables->Load(stream);
  FViews->Load(stream);
  FProcedures->Load(stream);
  FFunctions->Load(stream);
}

void TCVNSchema::Validate() {
  TCVNPrivilegedCatalogObject::Validate();
  FTables->Validate();
  FViews->Validate();
  FProcedures->Validate();
  FFunctions->Validate();
}

void TCVNSchema::Compile() {
  TCVNPrivilegedCatalogObject::Compile();
  FTables->Compile();
  FViews->Compile();
  FProcedures->Compile();
  FFunctions->Compile();
}

void TCVNSchema::Decompile() {
  TCVNPrivilegedCatalogObject::Decompile();
  FTables->Decompile();
  FViews->Decompile();
  FProcedures->Decompile();
  FFunctions->Decompile();
}

void TCVNSchema::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  // Hands over the collections themselves, not their members. The derived, batch and transaction
  // lists are left out because they only refer to objects already reached through their owners.
  visit(*FTables);
  visit(*FViews);
  visit(*FProcedures);
  visit(*FFunctions);
  visit(*FTemporaryTables);
  visit(*FTemporaryViews);
}

int32_t TCVNSchema::GetMemorySize() {
  // Includes the derived table and routine lists, which take up memory of their own although they
  // own no objects; GetMemoryCount leaves them out.
  return TCVNPrivilegedCatalogObject::GetMemorySize() + FTables->GetMemorySize() +
         FTemporaryTables->GetMemorySize() + FTemporaryViews->GetMemorySize() + FViews->GetMemorySize() +
         FVirtualTables->GetMemorySize() + FProcedures->GetMemorySize() + FFunctions->GetMemorySize() +
         FRoutines->GetMemorySize();
}

int32_t TCVNSchema::GetMemoryCount() {
  return TCVNPrivilegedCatalogObject::GetMemoryCount() + FTables->GetMemoryCount() +
         FTemporaryTables->GetMemoryCount() + FTemporaryViews->GetMemoryCount() + FViews->GetMemoryCount() +
         FProcedures->GetMemoryCount() + FFunctions->GetMemoryCount();
}

// ---- TCVNSchemas -------------------------------------------------------------------------------

const TCVNInfoTable& TCVNSchemas::InfoTable() {
  static const TCVNInfoTable table{u"Schema", kSchemaColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNSchemas::CreateObject() {
  // Passes no owner, so the constructor's null default applies; CreatePrivilegedObject is the way
  // to name one.
  return std::make_unique<TCVNSchema>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNSchemas::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNSchema>(Config(), Catalog(), ownerUser);
}

}  // namespace cvn
