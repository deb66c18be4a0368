/*
 * Implements table constraints: primary, unique and foreign keys and checks, together with the
 * lists they are made of. The constraint type decides which parts exist, and the type and its
 * parts are set together before anything reads them. Other objects are held as IDs, with pointers
 * beside them that are looked up on demand and dropped by ClearReferences, Assign and Load. A
 * foreign key points at its target table and key, and the key keeps source links pointing back. A
 * check compiles its expression first, which fills the column and function lists that dependency
 * and rename handling then read.
 */
#include "engine/catalog/tables/cvnconstraint.h"

#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

using namespace std::string_view_literals;

namespace {

constexpr TCVNInfoColumn kConstraintColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"EnforcingIndex", 40, true),
    InfoVarChar(u"TargetTable", 40, true),
    InfoVarChar(u"TargetTableConstraint", 40, true),
    InfoVarChar(u"UpdateAction", 15, true),
    InfoVarChar(u"DeleteAction", 15, true),
    InfoClob(u"CheckExpr", false),
    InfoColumn(u"ErrorCode", CVN_TYPE_INTEGER),
    InfoClob(u"ErrorMessage", false),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// Each name must be one of the columns declared above.
constexpr std::u16string_view kConstraintIndexes[] = {u"TableName", u"Name", u"Type", u"TargetTable"};

constexpr TCVNInfoColumn kConstraintColumnColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"ConstraintName", 40, true),
    InfoVarChar(u"ColumnName", 40, true),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kConstraintColumnIndexes[] = {u"TableName", u"ConstraintName", u"ColumnName"};

// The range test relies on the type constants being consecutive, with the primary key lowest and
// the check highest. A new type outside these bounds would be rejected by Load and Validate.
bool ValidType(int32_t constraintType) noexcept {
  return constraintType >= CVN_CONSTRAINT_TYPE_PRIMARY_KEY && constraintType <= CVN_CONSTRAINT_TYPE_CHECK;
}

bool KeyType(int32_t constraintType) noexcept {
  return constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY || constraintType == CVN_CONSTRAINT_TYPE_UNIQUE;
}

// The constraint of a member of one of its lists.
TCVNConstraint* OwningConstraint(const TCVNConfigObject& member) noexcept {
  // Two steps up: a member's parent is its list and the list's parent is the constraint. The
  // result is null while the member is in no list or the list hangs under something else.
  return member.Parent() ? dynamic_cast<TCVNConstraint*>(member.Parent()->Parent()) : nullptr;
}

[[noreturn]] void RaiseNotFound(std::u16string_view typeName, int32_t id) {
  throw ECVNException(TCVNErrorTemplate::NotExists, {typeName, IntToStr16(id)});
}

// The base table of that ID in a schema, or null.
TCVNBaseTable* FindSchemaTable(TCVNConfigObject* schema, int32_t tableID) {
  TCVNSchemaCollections* collections = SchemaCollectionsOf(schema);
  // ID 0 stands for no table and is not looked up.
  if (!collections || tableID == 0) return nullptr;
  // The qualified call picks the base class's lookup by ID, which returns a plain configuration
  // object, hence the cast. A missing table gives null and no error.
  return static_cast<TCVNBaseTable*>(collections->Tables().TCVNConfigObjects::FindByID(tableID, false));
}

// The check list a referenced object belongs in: columns for a column,
// functions for a function, null for anything else.
TCVNSelectedConfigObjects* CheckListFor(const TCVNConfigObject& object, TCVNSelectedColumns* columns,
                                        TCVNSelectedFunctions* functions) {
  // The chosen list can itself be null, because the lists exist only in a check constraint;
  // callers test the result before using it.
  if (dynamic_cast<const TCVNColumn*>(&object)) return columns;
  if (dynamic_cast<const TCVNFunction*>(&object)) return functions;
  return nullptr;
}

}  // namespace

// The views point at literals, so they stay valid for the whole run. An unknown type gives an
// empty view, not an error, which lets messages be built for a constraint whose type is not set.
std::u16string_view ConstraintTypeName(int32_t constraintType) noexcept {
  switch (constraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
      return u"primary key constraint";
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      return u"foreign key constraint";
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      return u"unique constraint";
    case CVN_CONSTRAINT_TYPE_CHECK:
      return u"check constraint";
    default:
      return {};
  }
}

std::u16string_view CreateConstraintTypeName(int32_t constraintType) noexcept {
  switch (constraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
      return u"Primary Key";
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      return u"Foreign Key";
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      return u"Unique";
    case CVN_CONSTRAINT_TYPE_CHECK:
      return u"Check";
    default:
      return {};
  }
}

// Also the source of the ON UPDATE and ON DELETE words, which AppendConstraintDefinition puts in
// capitals. All five actions have a name here, although Validate accepts only two of them.
std::u16string_view ReferentialActionName(int32_t action) noexcept {
  switch (action) {
    case CVN_ACTION_NO_ACTION:
      return u"No Action";
    case CVN_ACTION_CASCADE:
      return u"Cascade";
    case CVN_ACTION_SET_NULL:
      return u"Set Null";
    case CVN_ACTION_SET_DEFAULT:
      return u"Set Default";
    case CVN_ACTION_RESTRICT:
      return u"Restrict";
    default:
      return {};
  }
}

// ---- TCVNConstraintColumn ----------------------------------------------------------------------

TCVNConstraint* TCVNConstraintColumn::Constraint() const noexcept { return OwningConstraint(*this); }

TCVNConfigObject* TCVNConstraintColumn::LinkOwner() const { return Constraint(); }

// A key's columns are looked up in the constraint's own table, whereas the columns a foreign key
// refers to are looked up in the target table.
TCVNColumns* TCVNConstraintColumn::LinkColumns() const {
  TCVNBaseTable* table = Constraint() ? Constraint()->Table() : nullptr;
  return table ? &table->Columns() : nullptr;
}

// Uses FindColumn and not Column, so that an error message can still be built for a link whose
// column is missing; the name is then empty.
TCVNString TCVNConstraintColumn::GetName() const {
  const TCVNColumn* column = FindColumn();
  return column ? column->NameField() : TCVNString();
}

void TCVNConstraintColumn::RaiseMetadataError(std::u16string_view reason, int32_t line,
                                              int32_t column) const {
  throw ECVNException(
      CVN_ERROR_METADATA,
      FormatObjectError(TCVNErrorTemplate::Metadata, TCVNErrorTemplate::MetadataInParent,
                        {GetTypeName(), GetName()}, GetParentTypeName(), GetParentName(), {reason}),
      line, column);
}

void TCVNConstraintColumn::Validate() {
  TCVNColumnLink::Validate();
  // Column() raises when the ID matches no column, so this line also rejects a dangling link
  // before the BLOB test is made.
  if (Column().IsBlobColumn()) RaiseBlobColumn();
}

void TCVNConstraintColumn::RaiseBlobColumn() const {
  // The qualified call fixes the message to the version above, whatever a derived class may
  // override.
  TCVNConstraintColumn::RaiseMetadataError(
      FormatStr(u"The BLOB column %s cannot be used in a constraint", {GetName()}));
}

const TCVNInfoTable& TCVNConstraintColumns::InfoTable() {
  static const TCVNInfoTable table{u"ConstraintColumns", kConstraintColumnColumns, kConstraintColumnIndexes};
  return table;
}

// ---- TCVNTargetTableColumn ---------------------------------------------------------------------

TCVNConstraint* TCVNTargetTableColumn::Constraint() const noexcept { return OwningConstraint(*this); }

TCVNConfigObject* TCVNTargetTableColumn::LinkOwner() const { return Constraint(); }

// The target may be the temporary copy of a table under maintenance, as FindTargetTable decides,
// and the column IDs are then resolved in that copy.
TCVNColumns* TCVNTargetTableColumn::LinkColumns() const {
  TCVNBaseTable* table = Constraint() ? Constraint()->FindTargetTable() : nullptr;
  return table ? &table->Columns() : nullptr;
}

// ---- TCVNSourceConstraint ----------------------------------------------------------------------

TCVNConstraint* TCVNSourceConstraint::Constraint() const noexcept { return OwningConstraint(*this); }

// The referring table is sought in the schema of the key's own table, so a source link cannot lead
// into another schema.
TCVNConfigObject* TCVNSourceConstraint::SourceSchema() const noexcept {
  TCVNConstraint* constraint = Constraint();
  return constraint ? constraint->TargetSchema() : nullptr;
}

// Searches again on every call and overwrites the cache, also with null after a miss. SourceTable,
// in contrast, trusts a cached pointer and searches only when there is none.
TCVNBaseTable* TCVNSourceConstraint::FindSourceTable() const {
  FSourceTable = FindSchemaTable(SourceSchema(), FSourceTableID);
  // A table not yet in its schema can still be the source of its own key.
  // While it is being made it has no ID yet, and neither has the link its
  // own foreign key gave the key: only that table's links can hold ID 0
  // under a key that has none either, so the link is followed to it.
  TCVNConstraint* constraint = Constraint();
  TCVNBaseTable* own = constraint ? constraint->Table() : nullptr;
  // The table's own ID is compared only after the schema search has failed. For a table still
  // being made, 0 equals 0 and the link leads to that table; once it has ID 7, a link holding 7
  // matches in the same way.
  if (!FSourceTable && own && FSourceTableID == own->ID()) FSourceTable = own;
  return FSourceTable;
}

TCVNBaseTable& TCVNSourceConstraint::SourceTable() const {
  if (!FSourceTable && !FindSourceTable()) RaiseNotFound(u"table", FSourceTableID);
  return *FSourceTable;
}

TCVNConstraint* TCVNSourceConstraint::FindSourceTableConstraint() const {
  // Goes through FindSourceTable, so both cached pointers are refreshed together. Validate depends
  // on this: a link to a foreign key that has been removed has to come out as null and not as an
  // old pointer.
  TCVNBaseTable* table = FindSourceTable();
  FSourceTableConstraint =
      table ? static_cast<TCVNConstraint*>(table->Constraints().FindByID(FSourceTableConstraintID, false))
            : nullptr;
  return FSourceTableConstraint;
}

TCVNConstraint& TCVNSourceConstraint::SourceTableConstraint() const {
  // Raises when the table or the constraint is missing, so the cache is filled only by a
  // successful lookup and the returned reference is valid.
  if (!FSourceTableConstraint)
    FSourceTableConstraint =
        &static_cast<TCVNConstraint&>(*SourceTable().Constraints().FindByID(FSourceTableConstraintID, true));
  return *FSourceTableConstraint;
}

void TCVNSourceConstraint::SetSourceTable(TCVNBaseTable& table) {
  // The pointer is replaced even when the ID is unchanged, so a table object that took the place
  // of another under the same ID is followed without marking the link modified.
  FSourceTable = &table;
  if (table.ID() == FSourceTableID) return;
  FSourceTableID = table.ID();
  SetModified(true);
}

void TCVNSourceConstraint::SetSourceTableConstraint(TCVNConstraint& constraint) {
  FSourceTableConstraint = &constraint;
  if (constraint.ID() == FSourceTableConstraintID) return;
  FSourceTableConstraintID = constraint.ID();
  SetModified(true);
}

void TCVNSourceConstraint::AssignSourceTableID(int32_t id) {
  // Fills in an ID that was still unknown and leaves a known one alone: with id 7 a link holding 0
  // becomes 7, while a link holding 4 stays at 4.
  if (FSourceTableID != 0) return;
  FSourceTableID = id;
  // What was cached under ID 0 may not be the table with the new ID, so the next use searches
  // again.
  FSourceTable = nullptr;
  SetModified(true);
}

void TCVNSourceConstraint::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

TCVNConfigObject* TCVNSourceConstraint::GetDependencyParentObject() {
  TCVNConstraint* constraint = Constraint();
  return constraint ? constraint->GetDependencyParentObject() : this;
}

void TCVNSourceConstraint::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNConstraint* constraint = Constraint();
  // The dependency is recorded for the key constraint that holds the link, since the link is only
  // a part of it. The type test keeps another object with the same number from being taken for the
  // source table.
  if (constraint && referencedObject.ID() == FSourceTableID &&
      dynamic_cast<TCVNBaseTable*>(&referencedObject))
    referencedObject.GetDependencies().AddReference(*constraint);
}

void TCVNSourceConstraint::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  if (referencedObject.ID() != FSourceTableID || !dynamic_cast<TCVNBaseTable*>(&referencedObject)) return;
  FSourceTableID = newID;
  SetModified(true);
}

void TCVNSourceConstraint::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNSourceConstraint*>(&fromObject)) {
    FSourceTableID = from->FSourceTableID;
    FSourceTableConstraintID = from->FSourceTableConstraintID;
    // The IDs are copied but the pointers are not, because this link may sit in another table or
    // catalog, where the same IDs lead to other objects.
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
  }
}

bool TCVNSourceConstraint::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNSourceConstraint*>(&objectToCompare);
  if (!other) return false;
  if (compareID)
    return other->FSourceTableID == FSourceTableID &&
           other->FSourceTableConstraintID == FSourceTableConstraintID;
  // Comparing by name has to resolve both sides, so it raises when a table or constraint is
  // missing. The comparison by ID above touches no other object.
  return SameTextIgnoreCase(SourceTable().NameField(), other->SourceTable().NameField()) &&
         SameTextIgnoreCase(SourceTableConstraint().NameField(), other->SourceTableConstraint().NameField());
}

void TCVNSourceConstraint::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  stream.WriteInteger(FSourceTableID);
  stream.WriteInteger(FSourceTableConstraintID);
}

void TCVNSourceConstraint::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FSourceTableID = stream.ReadInteger();
  FSourceTableConstraintID = stream.ReadInteger();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

std::unique_ptr<TCVNConfigObject> TCVNSourceConstraints::CreateObject() {
  return std::make_unique<TCVNSourceConstraint>(Config(), Catalog());
}

// Drops links whose foreign key is gone or now refers to another key. This keeps the back
// references of a key in agreement with the foreign keys that actually point at it.
void TCVNSourceConstraints::Validate() {
  TCVNCatalogObjects::Validate();
  if (Loaded()) return;
  TCVNConstraint* owner = dynamic_cast<TCVNConstraint*>(Parent());
  if (!owner) return;
  // Dropping a stale link is bookkeeping, not a change to save: the catalog's
  // flag keeps the value it had, whatever happens below.
  TCVNCatalog* catalog = Catalog();
  const bool wasModified = catalog && catalog->GetModified();
  // Runs on every way out of the function, an exception from a lookup included, because it sits in
  // the guard's destructor.
  const TCVNFinally restore([catalog, wasModified] {
    if (catalog) catalog->SetModified(wasModified);
  });
  // Counts down because Delete shifts the later links: removing link 1 of three moves link 2 to
  // place 1, and that link has already been checked.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TCVNConstraint* foreignKey = GetSourceConstraint(i).FindSourceTableConstraint();
    // The foreign key must exist and must name this constraint as its target; a link that merely
    // finds a constraint with the right ID is not enough.
    if (!foreignKey || foreignKey->TargetTableConstraintID() != owner->ID()) Delete(i);
  }
}

// ---- TCVNCheckExpr -----------------------------------------------------------------------------

TCVNCheckExpr::TCVNCheckExpr(TCVNConstraint* constraint) : TCVNCatalogExpr(constraint) {}

TCVNConstraint* TCVNCheckExpr::Constraint() const noexcept { return static_cast<TCVNConstraint*>(Parent()); }

TCVNString TCVNCheckExpr::GetTypeName() const {
  return (Constraint() ? Constraint()->NameField() : TCVNString()) + u" check constraint expression";
}

TCVNString TCVNCheckExpr::GetSourceName(const TCVNExprToken*) {
  TCVNBaseTable* table = Constraint() ? Constraint()->Table() : nullptr;
  TCVNConfigObject* schema = table ? table->Schema() : nullptr;
  return schema ? schema->NameField() : TCVNString();
}

TCVNString TCVNCheckExpr::GetFirstTableName(const TCVNExprToken*) {
  TCVNBaseTable* table = Constraint() ? Constraint()->Table() : nullptr;
  return table ? table->NameField() : TCVNString();
}

TCVNConfigObject* TCVNCheckExpr::GetOwnerTable() { return Constraint() ? Constraint()->Table() : nullptr; }

// Runs once the resolve callbacks below have filled the lists in the order the expression names
// things. Dependency and rename handling then work on lists with one entry for each object.
void TCVNCheckExpr::AfterCompile() {
  TCVNCatalogExpr::AfterCompile();
  TCVNConstraint* constraint = Constraint();
  if (!constraint) return;
  for (TCVNSelectedConfigObjects* list :
       {static_cast<TCVNSelectedConfigObjects*>(constraint->ReferencedCheckColumns()),
        static_cast<TCVNSelectedConfigObjects*>(constraint->ReferencedCheckFunctions())}) {
    if (!list) continue;
    // Sorting first puts equal IDs side by side: references with IDs 5, 2, 5 become 2, 5, 5 and
    // then 2, 5.
    list->SortByID();
    list->RemoveDuplicates();
  }
}

// Empties both lists, so the next compile does not add its references to those of an earlier
// expression text.
void TCVNCheckExpr::AfterDecompile() {
  TCVNCatalogExpr::AfterDecompile();
  TCVNConstraint* constraint = Constraint();
  if (!constraint) return;
  if (constraint->ReferencedCheckColumns()) constraint->ReferencedCheckColumns()->Clear();
  if (constraint->ReferencedCheckFunctions()) constraint->ReferencedCheckFunctions()->Clear();
}

void TCVNCheckExpr::ColumnResolved(TCVNExprToken* column) {
  TCVNCatalogExpr::ColumnResolved(column);
  TCVNConstraint* constraint = Constraint();
  TCVNBaseTable* table = constraint ? constraint->Table() : nullptr;
  if (!column || column->SourceToken() || !table || !constraint->ReferencedCheckColumns()) return;
  // The token's position is an index into the table's column list, not a column ID, so it is
  // checked against the count before use. A position out of range adds no reference and raises
  // nothing.
  const int32_t position = column->Position();
  if (position >= 0 && position < table->Columns().Count())
    constraint->ReferencedCheckColumns()->AddReference(table->Columns().GetColumn(position));
}

void TCVNCheckExpr::FunctionResolved(TCVNExprToken* function) {
  TCVNCatalogExpr::FunctionResolved(function);
  TCVNConstraint* constraint = Constraint();
  // Only calls of user functions are recorded; for other functions there is no catalog object to
  // depend on.
  if (!function || function->TokenOperator() != toUDF || !constraint ||
      !constraint->ReferencedCheckFunctions())
    return;
  TCVNSchemaCollections* schema = CatalogDefaultSchema(Catalog());
  if (!schema) return;
  // Here the position indexes the function list of the catalog's default schema, so the list's
  // order must not change between binding the token and this call.
  const int32_t position = function->Position();
  if (position >= 0 && position < schema->Functions().Count())
    constraint->ReferencedCheckFunctions()->AddReference(schema->Functions().GetFunction(position));
}

// ---- TCVNConstraint ----------------------------------------------------------------------------

TCVNConstraint::TCVNConstraint(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNCatalogObject(ownerConfig, ownerCatalog) {}

TCVNConstraint::~TCVNConstraint() = default;

// The constraint's parent is its list and the list's parent is the table. Before the constraint is
// added to a table's list this is null, which the callers have to allow for.
TCVNBaseTable* TCVNConstraint::Table() const noexcept {
  return Parent() ? dynamic_cast<TCVNBaseTable*>(Parent()->Parent()) : nullptr;
}

bool TCVNConstraint::IsKey() const noexcept { return KeyType(FConstraintType); }

// Creates the parts the type needs and keeps those that already exist, so it can be called
// repeatedly without losing their contents. Keys get columns and source links, foreign keys get
// columns and target columns, and checks get an expression with two reference lists.
void TCVNConstraint::EnsurePartsFor(int32_t constraintType) {
  TCVNConfigRoot* config = Config();
  // The span from primary key to unique takes in the foreign key, whose constant lies between
  // them; only a check has no column list.
  if (constraintType >= CVN_CONSTRAINT_TYPE_PRIMARY_KEY && constraintType <= CVN_CONSTRAINT_TYPE_UNIQUE &&
      !FConstraintColumns) {
    FConstraintColumns = std::make_unique<TCVNConstraintColumns>(config, Catalog());
    FConstraintColumns->SetParent(this);
  }
  if (KeyType(constraintType) && !FSourceConstraints) {
    FSourceConstraints = std::make_unique<TCVNSourceConstraints>(config, Catalog());
    FSourceConstraints->SetParent(this);
  }
  if (constraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY && !FTargetTableColumns) {
    FTargetTableColumns = std::make_unique<TCVNTargetTableColumns>(config, Catalog());
    FTargetTableColumns->SetParent(this);
  }
  // The expression and its two reference lists are created and freed together, so testing the
  // expression alone is enough.
  if (constraintType == CVN_CONSTRAINT_TYPE_CHECK && !FCheckExpr) {
    FCheckExpr = std::make_unique<TCVNCheckExpr>(this);
    FCheckExpr->SetCatalog(Catalog());
    FReferencedCheckColumns = std::make_unique<TCVNSelectedColumns>(config);
    FReferencedCheckColumns->SetParent(this);
    FReferencedCheckFunctions = std::make_unique<TCVNSelectedFunctions>(config);
    FReferencedCheckFunctions->SetParent(this);
  }
  // New lists start without the constraint's flags, so the flags are passed on after every
  // creation.
  PassFlagsToParts();
}

// The lists keep their own copies of these flags. Each setter that changes a flag of the
// constraint therefore calls this, as does EnsurePartsFor for lists made later.
void TCVNConstraint::PassFlagsToParts() {
  for (TCVNConfigObjects* part : {static_cast<TCVNConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TCVNConfigObjects*>(FSourceConstraints.get()),
                                  static_cast<TCVNConfigObjects*>(FTargetTableColumns.get())}) {
    if (!part) continue;
    part->SetSystemObject(SystemObject());
    part->SetTemporary(Temporary());
    part->SetTemporaryForSession(TemporaryForSession());
  }
}

// The counterpart of EnsurePartsFor, with the same conditions turned round; a part added to one
// has to be added to the other. Freeing a list destroys its members, so pointers to them must not
// be kept across this call.
void TCVNConstraint::FreePartsExceptFor(int32_t constraintType) {
  if (constraintType < CVN_CONSTRAINT_TYPE_PRIMARY_KEY || constraintType > CVN_CONSTRAINT_TYPE_UNIQUE)
    FConstraintColumns.reset();
  if (!KeyType(constraintType)) FSourceConstraints.reset();
  if (constraintType != CVN_CONSTRAINT_TYPE_FOREIGN_KEY) FTargetTableColumns.reset();
  if (constraintType != CVN_CONSTRAINT_TYPE_CHECK) {
    FCheckExpr.reset();
    FReferencedCheckColumns.reset();
    FReferencedCheckFunctions.reset();
  }
}

void TCVNConstraint::SetConstraintType(int32_t value) {
  // Setting the type it already has leaves the parts and the modified state alone.
  if (value == FConstraintType) return;
  FConstraintType = value;
  EnsurePartsFor(value);
  Changed();
}

// Only compares and raises; the stored type stays as it is. Callers use it before applying an
// alteration.
void TCVNConstraint::CheckConstraintTypeAlter(int32_t newType) const {
  if (newType != FConstraintType) RaiseMetadataError(u"You cannot alter the constraint type");
}

TCVNIndex& TCVNConstraint::EnforcingIndex() const {
  if (!FEnforcingIndex) {
    TCVNBaseTable* table = Table();
    // Without a table there is no index list to search, so the error is raised here; otherwise the
    // index list raises it for an unknown ID.
    if (!table) RaiseNotFound(u"index", FEnforcingIndexID);
    FEnforcingIndex = &static_cast<TCVNIndex&>(*table->Indexes().FindByID(FEnforcingIndexID, true));
  }
  return *FEnforcingIndex;
}

void TCVNConstraint::SetEnforcingIndex(TCVNIndex& index) {
  FEnforcingIndex = &index;
  if (index.ID() == FEnforcingIndexID) return;
  FEnforcingIndexID = index.ID();
  Changed();
}

void TCVNConstraint::RemoveSourceConstraint(const TCVNConstraint& foreignKey) {
  if (FSourceConstraints)
    for (int32_t i = 0; i < FSourceConstraints->Count(); ++i)
      if (FSourceConstraints->GetSourceConstraint(i).SourceTableConstraintID() == foreignKey.ID()) {
        // Returns directly after the deletion, so the loop does not go on with shifted indexes.
        FSourceConstraints->Delete(i);
        return;
      }
  // Reached only when no link matched. The list reports the missing ID if there is one, and the
  // line below covers a constraint without source links, such as a check.
  if (FSourceConstraints) FSourceConstraints->IDNotFoundError(foreignKey.ID());
  RaiseNotFound(u"source constraint", foreignKey.ID());
}

// A foreign key's target is looked up in the schema of its own table, and source links use the
// same schema for the opposite direction.
TCVNConfigObject* TCVNConstraint::TargetSchema() const noexcept {
  TCVNBaseTable* table = Table();
  return table ? table->Schema() : nullptr;
}

TCVNBaseTable* TCVNConstraint::FindTargetTable() const {
  // Only a hit ends the search here. A miss leaves the cache null, so the target is found later,
  // once its table has been added to the schema.
  if (FTargetTable) return FTargetTable;
  TCVNBaseTable* table = FindSchemaTable(TargetSchema(), FTargetTableID);
  // A table not yet in its schema can still reference itself.
  if (!table && Table() && FTargetTableID != 0 && FTargetTableID == Table()->ID()) table = Table();
  // While the target is being rebuilt, the table to use is the one with the same ID among the
  // schema's temporary tables. If it is not there the result is null, and the table under
  // maintenance is not returned in its place.
  if (table && table->Maintaining()) {
    TCVNSchemaCollections* schema = SchemaCollectionsOf(TargetSchema());
    table = schema ? static_cast<TCVNBaseTable*>(
                         schema->TemporaryTables().TCVNConfigObjects::FindByID(FTargetTableID, false))
                   : nullptr;
  }
  FTargetTable = table;
  return table;
}

TCVNBaseTable& TCVNConstraint::TargetTable() const {
  if (TCVNBaseTable* table = FindTargetTable()) return *table;
  // The error of the list the table is missing from.
  if (TCVNSchemaCollections* schema = SchemaCollectionsOf(TargetSchema())) {
    // Repeats the search with raising on, so a table missing altogether is reported by the list of
    // tables. If it is found after all, the temporary copy was what was missing, and the next line
    // reports that.
    TCVNBaseTable* table =
        static_cast<TCVNBaseTable*>(schema->Tables().TCVNConfigObjects::FindByID(FTargetTableID, true));
    if (table->Maintaining()) schema->TemporaryTables().IDNotFoundError(FTargetTableID);
  }
  // Left for a constraint that has no schema to search, for instance one not yet in a table.
  RaiseNotFound(u"table", FTargetTableID);
}

void TCVNConstraint::SetTargetTable(TCVNBaseTable& table) {
  TCVNBaseTable* own = Table();
  // Both tables must be session tables or both must not be. The test comes before any assignment,
  // so a refused target leaves the constraint unchanged, and it is skipped while the constraint
  // has no table.
  if (own && table.TemporaryForSession() != own->TemporaryForSession()) {
    // Exactly one of the two is temporary at this point. It is let through when it is under
    // maintenance, as the working copy made during a rebuild is temporary while the table it
    // refers to is not.
    const TCVNBaseTable& temporary = table.TemporaryForSession() ? table : *own;
    if (!temporary.Maintenance())
      TCVNConfigObject::RaiseMetadataError(
          u"Foreign keys cannot be established between temporary tables and non-temporary tables");
  }
  FTargetTable = &table;
  if (table.ID() == FTargetTableID) return;
  FTargetTableID = table.ID();
  Changed();
}

void TCVNConstraint::AssignTargetTableID(int32_t id) {
  // The foreign key's side of the rule in AssignSourceTableID: a target ID of 0 is filled in once
  // the ID is known, and any other value is kept.
  if (FTargetTableID != 0) return;
  FTargetTableID = id;
  FTargetTable = nullptr;
  Changed();
}

TCVNConstraint& TCVNConstraint::TargetTableConstraint() const {
  // Resolved through TargetTable, so for a table under maintenance the key comes from the
  // temporary copy. Either lookup raises when it fails, and nothing is cached then.
  if (!FTargetTableConstraint)
    FTargetTableConstraint =
        &static_cast<TCVNConstraint&>(*TargetTable().Constraints().FindByID(FTargetTableConstraintID, true));
  return *FTargetTableConstraint;
}

void TCVNConstraint::SetTargetTableConstraint(TCVNConstraint& constraint) {
  FTargetTableConstraint = &constraint;
  if (constraint.ID() == FTargetTableConstraintID) return;
  FTargetTableConstraintID = constraint.ID();
  Changed();
}

void TCVNConstraint::SetUpdateAction(int32_t value) {
  // An equal value returns early, so that setting the same action again does not mark the
  // constraint as changed.
  if (value == FUpdateAction) return;
  FUpdateAction = value;
  Changed();
}

void TCVNConstraint::SetDeleteAction(int32_t value) {
  if (value == FDeleteAction) return;
  FDeleteAction = value;
  Changed();
}

void TCVNConstraint::SetErrorCode(int32_t value) {
  if (value == FErrorCode) return;
  FErrorCode = value;
  Changed();
}

void TCVNConstraint::SetErrorMessage(std::u16string_view value) {
  if (value == FErrorMessage) return;
  FErrorMessage = value;
  Changed();
}

// ---- Alterations -------------------------------------------------------------------------------

TCVNAlterStates TCVNConstraint::GetAlterState(const TCVNConstraint& oldConstraint) {
  // Set even when nothing differs, because being named in an alteration already counts. The states
  // returned tell the caller how much work follows, from a mere definition change up to a full
  // rebuild.
  FAltered = true;
  // A change of a key's own columns alters what its index holds, so the rows and the indexes have
  // to be rebuilt and the key checked again.
  const TCVNAlterStates keyAltered{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      // The columns are compared by ID, so renaming a column does not cause a rebuild. A missing
      // list on either side counts as a change, which is the costlier but correct answer.
      if (FConstraintColumns && oldConstraint.FConstraintColumns &&
          FConstraintColumns->Compare(*oldConstraint.FConstraintColumns, true))
        return {asConstraintsAltered};
      return keyAltered;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY: {
      if (!FConstraintColumns || !oldConstraint.FConstraintColumns ||
          !FConstraintColumns->Compare(*oldConstraint.FConstraintColumns, true))
        return keyAltered;
      // The target and the actions do not affect the foreign key's own index. A difference here
      // asks for the key to be checked again but not for a rebuild: pointing the same column at
      // another table gives the last result below.
      const bool sameTarget = FTargetTableID == oldConstraint.FTargetTableID && FTargetTableColumns &&
                              oldConstraint.FTargetTableColumns &&
                              FTargetTableColumns->Compare(*oldConstraint.FTargetTableColumns, true) &&
                              FTargetTableConstraintID == oldConstraint.FTargetTableConstraintID &&
                              FUpdateAction == oldConstraint.FUpdateAction &&
                              FDeleteAction == oldConstraint.FDeleteAction;
      if (sameTarget) return {asConstraintsAltered};
      return {asConstraintsAltered, asKeyConstraintAltered};
    }
    case CVN_CONSTRAINT_TYPE_CHECK:
      // Expressions that compare equal need no check of the existing rows; a different or missing
      // one does.
      if (FCheckExpr && oldConstraint.FCheckExpr && FCheckExpr->Compare(*oldConstraint.FCheckExpr))
        return {asConstraintsAltered};
      return {asConstraintsAltered, asCheckConstraintAltered};
    default:
      return {asConstraintsAltered};
  }
}

// Adds to the caller's states and does not replace them, so several altered columns and
// constraints can gather their work in one set. A check has to be tested again, while a key also
// needs its index rebuilt.
void TCVNConstraint::ColumnAltered(TCVNColumn&, TCVNAlterStates& states) {
  FAltered = true;
  if (FConstraintType == CVN_CONSTRAINT_TYPE_CHECK)
    states += {asConstraintsAltered, asCheckConstraintAltered};
  else if (ValidType(FConstraintType))
    states += {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
}

// ---- Statement text ----------------------------------------------------------------------------

TCVNString TCVNConstraint::BuildConstraintDefinition(bool includeDescription) const {
  TCVNString text;
  AppendConstraintDefinition(text, includeDescription);
  return text;
}

void TCVNConstraint::AppendConstraintDefinition(TCVNString& text, bool includeDescription) const {
  // The type's name (CreateConstraintTypeName) in capitals.
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
      text += u"PRIMARY KEY"sv;
      break;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      text += u"FOREIGN KEY"sv;
      break;
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      text += u"UNIQUE"sv;
      break;
    case CVN_CONSTRAINT_TYPE_CHECK:
      text += u"CHECK"sv;
      break;
    default:
      break;
  }
  // Keys and foreign keys have this list and a check has none, so the parentheses appear only
  // where columns belong.
  if (FConstraintColumns) {
    text += u" ("sv;
    FConstraintColumns->AppendMembersCreateSQL(text, false, false, false);
    text += u')';
  }
  if (FConstraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
    // Raises when the target table cannot be found, so no half-formed reference is returned. A key
    // on CustID to Customers reads FOREIGN KEY ("CustID") REFERENCES "Customers" ("ID"), then on a
    // new line ON UPDATE NO ACTION ON DELETE NO ACTION.
    text += u" REFERENCES " + QuoteSQLName(TargetTable().NameField()) + u" (" +
            FTargetTableColumns->GetCreateSQL(false, false, false) + u")\r\n   ON UPDATE " +
            UpperCaseText(ReferentialActionName(FUpdateAction)) + u" ON DELETE " +
            UpperCaseText(ReferentialActionName(FDeleteAction));
  }
  if (FConstraintType == CVN_CONSTRAINT_TYPE_CHECK && FCheckExpr)
    text += u" " + TrimSQLText(FCheckExpr->Expression());
  // Code 0 means that no error of its own was defined, and a message is then left out as well,
  // since the clause needs both.
  if (FErrorCode != 0)
    text += u"\r\nERROR CODE " + IntToStr16(FErrorCode) + u" MESSAGE " + QuoteSQLText(FErrorMessage);
  if (includeDescription && !Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLText(Description());
}

// Foreign keys are written apart from the rest because their target table must exist first. The
// pass for dependent objects gives only foreign keys, as ADD CONSTRAINT clauses; the normal pass
// gives the other types, and foreign keys only when includeDependentObjects is set.
TCVNString TCVNConstraint::GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly, bool) const {
  const bool foreignKey = FConstraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY;
  if (dependentObjectsOnly)
    return foreignKey
               ? u"ADD CONSTRAINT " + QuoteSQLName(NameField()) + u" " + BuildConstraintDefinition(true)
               : TCVNString();
  if (foreignKey && !includeDependentObjects) return {};
  TCVNString text;
  AppendCreateSQL(text, includeDependentObjects, dependentObjectsOnly, false);
  return text;
}

void TCVNConstraint::AppendCreateSQL(TCVNString& text, bool includeDependentObjects,
                                     bool dependentObjectsOnly, bool restricted) const {
  const bool foreignKey = FConstraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY;
  if (dependentObjectsOnly) {
    // This case is built by GetCreateSQL, which for dependentObjectsOnly returns without coming
    // back here. The two call each other in opposite cases, so that split has to be kept or they
    // would recurse without end.
    text += GetCreateSQL(includeDependentObjects, dependentObjectsOnly, restricted);
    return;
  }
  if (foreignKey && !includeDependentObjects) return;
  // Straight into the caller's string: a table's constraints are written for
  // every row of the information tables that show the table.
  text += u"CONSTRAINT "sv;
  AppendQuotedSQLName(text, NameField());
  text += u' ';
  AppendConstraintDefinition(text, true);
}

TCVNString TCVNConstraint::GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const {
  const bool foreignKey = FConstraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY;
  // With dependentObjectsOnly only foreign keys give a statement. Without it a foreign key gives
  // one only if dependent objects are included, and the other types always do, matching the cases
  // of GetCreateSQL.
  if (dependentObjectsOnly ? !foreignKey : foreignKey && !includeDependentObjects) return {};
  return u"DROP CONSTRAINT " + QuoteSQLName(NameField());
}

// Writes the other constraint's description, as that is the state to reach. An emptied description
// differs from the present one and so is still written, which is what removes the old text.
TCVNString TCVNConstraint::BuildAlterDescription(const TCVNConstraint& other) const {
  if (other.Description() == Description()) return {};
  return u"\r\nDESCRIPTION " + QuoteSQLText(other.Description());
}

// Fills FAlterSQL with the clause that turns this constraint into targetObject. For a creation or
// a drop only this constraint is used.
void TCVNConstraint::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                       char16_t) {
  switch (differenceType) {
    case dtCreate:
      // True is passed for dependent objects, since GetCreateSQL would otherwise return nothing
      // for a foreign key and leave a bare ADD.
      FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
      break;
    case dtAlter: {
      FAlterSQL.clear();
      const auto* other = dynamic_cast<const TCVNConstraint*>(targetObject);
      // Compared by name, because the two sides may come from different catalogs with their own
      // IDs. An empty text means that there is nothing to alter.
      if (!other || Compare(*other, false)) break;
      const TCVNString body =
          u" AS " + other->BuildConstraintDefinition(false) + BuildAlterDescription(*other);
      // Same pairs primary keys whatever their names, so only here can the two names really
      // differ. The rename comes first and the ALTER then uses the new name: PK_Old to PK_New
      // gives RENAME CONSTRAINT "PK_Old" TO "PK_New", followed by ALTER CONSTRAINT "PK_New".
      if (FConstraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY &&
          !SameTextIgnoreCase(NameField(), other->NameField()))
        FAlterSQL = u"RENAME CONSTRAINT " + QuoteSQLName(NameField()) + u" TO " +
                    QuoteSQLName(other->NameField()) + u",\r\nALTER CONSTRAINT " +
                    QuoteSQLName(other->NameField()) + body;
      else
        FAlterSQL = u"ALTER CONSTRAINT " + QuoteSQLName(NameField()) + body;
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(true, false);
      break;
  }
}

// ---- Configuration object ----------------------------------------------------------------------

void TCVNConstraint::SetHidden(bool value) {
  // Guarded like the other setters, so an equal value does not mark the constraint changed.
  if (value == Hidden()) return;
  TCVNCatalogObject::SetHidden(value);
  Changed();
}

void TCVNConstraint::SetSystemObject(bool value) {
  TCVNCatalogObject::SetSystemObject(value);
  PassFlagsToParts();
}

void TCVNConstraint::SetTemporary(bool value) {
  TCVNCatalogObject::SetTemporary(value);
  PassFlagsToParts();
}

void TCVNConstraint::SetTemporaryForSession(bool value) {
  TCVNCatalogObject::SetTemporaryForSession(value);
  PassFlagsToParts();
}

// Forgets pointers but keeps the IDs, so everything is looked up again on next use. This has to
// happen before the objects pointed at are destroyed or replaced, and it reaches the links in the
// lists, which hold pointers of their own.
void TCVNConstraint::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
  for (TCVNConfigObjects* part : {static_cast<TCVNConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TCVNConfigObjects*>(FSourceConstraints.get()),
                                  static_cast<TCVNConfigObjects*>(FTargetTableColumns.get())})
    if (part)
      for (int32_t i = 0; i < part->Count(); ++i) part->Objects(i)->ClearReferences();
}

void TCVNConstraint::BuildDependencies() {
  // Offers this constraint to the default schema as a referenced object, so that what refers to it
  // can record the dependency. Without a catalog or a default schema nothing is recorded.
  if (Catalog() && Catalog()->DefaultSchema()) Catalog()->DefaultSchema()->AddReferenceDependency(*this);
}

// Dependencies of a constraint are reported as those of its table; it stands for itself only while
// it is in no table.
TCVNConfigObject* TCVNConstraint::GetDependencyParentObject() {
  TCVNBaseTable* table = Table();
  return table ? static_cast<TCVNConfigObject*>(table) : this;
}

bool TCVNConstraint::IsEnforcingIndex(const TCVNConfigObject& object) const {
  // An ID of 0 means that none is set, so an object still without an ID is not mistaken for the
  // index. The type test is needed because an index, a table and a constraint may carry the same
  // number; the two tests below follow the same rule.
  return FEnforcingIndexID != 0 && object.ID() == FEnforcingIndexID &&
         dynamic_cast<const TCVNIndex*>(&object);
}

bool TCVNConstraint::IsTargetTable(const TCVNConfigObject& object) const {
  return FTargetTableID != 0 && object.ID() == FTargetTableID && dynamic_cast<const TCVNBaseTable*>(&object);
}

bool TCVNConstraint::IsTargetTableConstraint(const TCVNConfigObject& object) const {
  return FTargetTableConstraintID != 0 && object.ID() == FTargetTableConstraintID &&
         dynamic_cast<const TCVNConstraint*>(&object);
}

void TCVNConstraint::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // A check's reference lists are filled only by compiling, so without this step a check that has
  // not been compiled would record no dependencies. For the other types the call does nothing.
  Compile();
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      if (IsEnforcingIndex(referencedObject)) referencedObject.GetDependencies().AddReference(*this);
      // The list is offered every object; each link decides by type and ID whether it is the one
      // it names, and then records this constraint's dependency.
      FConstraintColumns->AddReferenceDependency(referencedObject);
      break;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      if (IsEnforcingIndex(referencedObject) || IsTargetTable(referencedObject) ||
          IsTargetTableConstraint(referencedObject))
        referencedObject.GetDependencies().AddReference(*this);
      FConstraintColumns->AddReferenceDependency(referencedObject);
      break;
    case CVN_CONSTRAINT_TYPE_CHECK:
      // The list is chosen by the kind of object, so a column is not matched against a function
      // with the same ID.
      if (TCVNSelectedConfigObjects* list =
              CheckListFor(referencedObject, FReferencedCheckColumns.get(), FReferencedCheckFunctions.get()))
        list->AddReferenceDependency(referencedObject);
      break;
    default:
      break;
  }
}

void TCVNConstraint::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  // Has to come first for a check, as its lists hold the IDs to be changed only once it is
  // compiled.
  Compile();
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      if (IsEnforcingIndex(referencedObject)) {
        FEnforcingIndexID = newID;
        Changed();
      }
      FConstraintColumns->ChangeReferencedID(referencedObject, newID);
      // A key also takes part in the change through its source links, which store the ID of the
      // referring table.
      FSourceConstraints->ChangeReferencedID(referencedObject, newID);
      break;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      // One object is an index, a table or a constraint, so at most one branch can apply. The
      // column lists below are asked in every case, because they test for columns themselves.
      if (IsEnforcingIndex(referencedObject)) {
        FEnforcingIndexID = newID;
        Changed();
      } else if (IsTargetTable(referencedObject)) {
        FTargetTableID = newID;
        Changed();
      } else if (IsTargetTableConstraint(referencedObject)) {
        FTargetTableConstraintID = newID;
        Changed();
      }
      FConstraintColumns->ChangeReferencedID(referencedObject, newID);
      FTargetTableColumns->ChangeReferencedID(referencedObject, newID);
      break;
    case CVN_CONSTRAINT_TYPE_CHECK:
      if (TCVNSelectedConfigObjects* list =
              CheckListFor(referencedObject, FReferencedCheckColumns.get(), FReferencedCheckFunctions.get()))
        list->ChangeReferencedID(referencedObject, newID);
      break;
    default:
      break;
  }
}

void TCVNConstraint::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  // Only a check holds names, in its expression text. The other types refer by ID and need no
  // change when something is renamed.
  if (FConstraintType != CVN_CONSTRAINT_TYPE_CHECK) return;
  Compile();
  TCVNSelectedConfigObjects* list =
      CheckListFor(referencedObject, FReferencedCheckColumns.get(), FReferencedCheckFunctions.get());
  // An object the expression does not use leaves the text and the modified state alone.
  if (!list || !list->FindByID(referencedObject.ID(), false)) return;
  const bool column = list == FReferencedCheckColumns.get();
  // The object's current name is taken as the old one, so this must run before the object itself
  // is renamed; afterwards the search would look for the new name and find nothing to replace.
  FCheckExpr->RenameSymbols(column ? ttCOLUMNREF : ttFUNCREF, referencedObject.NameField(),
                            TCVNString(newName));
  Changed();
}

void TCVNConstraint::Reset() {
  TCVNCatalogObject::Reset();
  for (TCVNConfigObjects* part : {static_cast<TCVNConfigObjects*>(FConstraintColumns.get()),
                                  static_cast<TCVNConfigObjects*>(FSourceConstraints.get()),
                                  static_cast<TCVNConfigObjects*>(FTargetTableColumns.get())})
    if (part) part->Reset();
}

void TCVNConstraint::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNConstraint*>(&fromObject);
  if (!from) return;
  // Parts that do not fit the new type are freed first, then the type is set and the missing parts
  // are made. Both constraints then have the same parts, which is why the source's parts are
  // dereferenced below without a test.
  FreePartsExceptFor(from->FConstraintType);
  FConstraintType = from->FConstraintType;
  EnsurePartsFor(FConstraintType);
  if (FConstraintColumns) FConstraintColumns->Assign(*from->FConstraintColumns, copyReferences);
  if (FSourceConstraints) FSourceConstraints->Assign(*from->FSourceConstraints, copyReferences);
  if (FTargetTableColumns) FTargetTableColumns->Assign(*from->FTargetTableColumns, copyReferences);
  // Only the text is copied. The token tree and reference lists belong to the source's table, and
  // this constraint builds its own when it is compiled.
  if (FCheckExpr) FCheckExpr->SetExpression(from->FCheckExpr->Expression());
  FEnforcingIndexID = from->FEnforcingIndexID;
  FTargetTableID = from->FTargetTableID;
  FTargetTableConstraintID = from->FTargetTableConstraintID;
  FUpdateAction = from->FUpdateAction;
  FDeleteAction = from->FDeleteAction;
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // The copied IDs may lead to other objects in this constraint's table and schema, so the old
  // pointers are dropped.
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

bool TCVNConstraint::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNConstraint*>(&objectToCompare);
  // The types must agree before the switch, because the branches below dereference parts that
  // exist only for that type.
  if (!other || other->FConstraintType != FConstraintType || other->FErrorCode != FErrorCode ||
      other->FErrorMessage != FErrorMessage)
    return false;
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      // The index ID counts only when comparing by ID: the same key in two catalogs may well be
      // enforced by indexes with different IDs.
      return FConstraintColumns->Compare(*other->FConstraintColumns, compareID) &&
             (!compareID || other->FEnforcingIndexID == FEnforcingIndexID);
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      if (!FConstraintColumns->Compare(*other->FConstraintColumns, compareID)) return false;
      if (compareID) {
        if (other->FEnforcingIndexID != FEnforcingIndexID || other->FTargetTableID != FTargetTableID)
          return false;
      } else if (!SameTextIgnoreCase(TargetTable().NameField(), other->TargetTable().NameField())) {
        return false;
      }
      return FTargetTableColumns->Compare(*other->FTargetTableColumns, compareID) &&
             (!compareID || other->FTargetTableConstraintID == FTargetTableConstraintID) &&
             other->FUpdateAction == FUpdateAction && other->FDeleteAction == FDeleteAction;
    case CVN_CONSTRAINT_TYPE_CHECK:
      return FCheckExpr->Compare(*other->FCheckExpr);
    default:
      return true;
  }
}

bool TCVNConstraint::Same(const TCVNConfigObject& objectToCompare) const {
  const auto* other = dynamic_cast<const TCVNConstraint*>(&objectToCompare);
  if (!other || other->FConstraintType != FConstraintType) return false;
  // Primary keys match whatever their names, as a table has at most one. A renamed primary key is
  // thus altered and not dropped and created again; the other types are matched by the inherited
  // rule.
  return FConstraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY || TCVNCatalogObject::Same(objectToCompare);
}

void TCVNConstraint::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  // The type goes first because Load has to know it before it can tell which parts follow. The
  // order of writing in each branch must stay the same as the order of reading in Load.
  stream.WriteInteger(FConstraintType);
  switch (FConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      FConstraintColumns->Save(stream, crcOnly);
      stream.WriteInteger(FEnforcingIndexID);
      FSourceConstraints->Save(stream, crcOnly);
      break;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      FConstraintColumns->Save(stream, crcOnly);
      stream.WriteInteger(FEnforcingIndexID);
      stream.WriteInteger(FTargetTableID);
      FTargetTableColumns->Save(stream, crcOnly);
      stream.WriteInteger(FTargetTableConstraintID);
      stream.WriteInteger(FUpdateAction);
      stream.WriteInteger(FDeleteAction);
      break;
    case CVN_CONSTRAINT_TYPE_CHECK:
      FCheckExpr->Save(stream);
      break;
    default:
      break;
  }
  stream.WriteInteger(FErrorCode);
  stream.WriteString(FErrorMessage);
}

void TCVNConstraint::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  const int32_t constraintType = stream.ReadInteger();
  // Checked before any part is touched. An unknown type would give no layout for the bytes that
  // follow, so the record is reported as corrupt and the present parts stay as they were.
  if (!ValidType(constraintType))
    throw ECVNException(TCVNErrorTemplate::Corrupt,
                        {GetTypeName(), NameField(),
                         FormatStr(u"the constraint type %s is invalid", {IntToStr16(constraintType)})});
  // Frees, sets and creates in the same order as Assign, so the lists the branches below load into
  // are sure to exist.
  FreePartsExceptFor(constraintType);
  FConstraintType = constraintType;
  EnsurePartsFor(constraintType);
  switch (constraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE:
      FConstraintColumns->Load(stream);
      FEnforcingIndexID = stream.ReadInteger();
      FSourceConstraints->Load(stream);
      break;
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
      FConstraintColumns->Load(stream);
      FEnforcingIndexID = stream.ReadInteger();
      FTargetTableID = stream.ReadInteger();
      FTargetTableColumns->Load(stream);
      FTargetTableConstraintID = stream.ReadInteger();
      FUpdateAction = stream.ReadInteger();
      FDeleteAction = stream.ReadInteger();
      break;
    // Only a check can arrive here, since ValidType has already refused every other value.
    default:
      FCheckExpr->Load(stream);
      break;
  }
  // Records of older catalogs end before these two values. Reading them anyway would consume the
  // bytes of the next object, so they are set to their defaults instead.
  if (MemberCatalogVersion(*this) >= CVN_VERSION_2_04) {
    FErrorCode = stream.ReadInteger();
    FErrorMessage = stream.ReadString();
  } else {
    FErrorCode = 0;
    FErrorMessage.clear();
  }
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

void TCVNConstraint::Validate() {
  TCVNCatalogObject::Validate();
  if (!ValidType(FConstraintType)) RaiseInvalidConstraintType();
  // The type has just been found valid, and a key type comes with its list of source links, so no
  // null test is needed. Stale links are dropped in this call.
  if (KeyType(FConstraintType)) FSourceConstraints->Validate();
  if (FConstraintType == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
    // Cascade, Set Null and Set Default can be named, stored and printed but are refused here. A
    // foreign key with ON DELETE CASCADE therefore fails validation even if its update action is
    // accepted.
    const auto supported = [](int32_t action) {
      return action == CVN_ACTION_NO_ACTION || action == CVN_ACTION_RESTRICT;
    };
    if (!supported(FUpdateAction) || !supported(FDeleteAction)) RaiseInvalidAction();
  }
}

void TCVNConstraint::Compile() {
  if (FCheckExpr && !FCheckExpr->Compiled()) FCheckExpr->Compile();
}

void TCVNConstraint::Decompile() {
  if (FCheckExpr) FCheckExpr->Decompile();
}

// Visits the lists whose members this constraint owns. The two reference lists are left out, as
// they only select columns and functions that belong to the table and the schema.
void TCVNConstraint::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  if (FConstraintColumns) visit(*FConstraintColumns);
  if (FSourceConstraints) visit(*FSourceConstraints);
  if (FTargetTableColumns) visit(*FTargetTableColumns);
}

int32_t TCVNConstraint::GetMemorySize() {
  // UTF-16 text takes two bytes for each unit: a message of 10 and a statement of 40 units add 100
  // bytes. Parts the type does not have are null and add nothing.
  int32_t size =
      TCVNCatalogObject::GetMemorySize() + 2 * static_cast<int32_t>(FErrorMessage.size() + FAlterSQL.size());
  for (TCVNConfigObject* part : {static_cast<TCVNConfigObject*>(FConstraintColumns.get()),
                                 static_cast<TCVNConfigObject*>(FSourceConstraints.get()),
                                 static_cast<TCVNConfigObject*>(FTargetTableColumns.get()),
                                 static_cast<TCVNConfigObject*>(FReferencedCheckColumns.get()),
                                 static_cast<TCVNConfigObject*>(FReferencedCheckFunctions.get())})
    if (part) size += part->GetMemorySize();
  if (FCheckExpr) size += static_cast<int32_t>(FCheckExpr->GetMemorySize());
  return size;
}

int32_t TCVNConstraint::GetMemoryCount() {
  int32_t count = TCVNCatalogObject::GetMemoryCount();
  for (TCVNConfigObject* part : {static_cast<TCVNConfigObject*>(FConstraintColumns.get()),
                                 static_cast<TCVNConfigObject*>(FSourceConstraints.get()),
                                 static_cast<TCVNConfigObject*>(FTargetTableColumns.get())})
    if (part) count += part->GetMemoryCount();
  return count;
}

void TCVNConstraint::RaiseInvalidConstraintType() const {
  TCVNConfigObject::RaiseMetadataError(u"The constraint type is invalid");
}

void TCVNConstraint::RaiseInvalidAction() const {
  TCVNConfigObject::RaiseMetadataError(u"The constraint update or delete action is invalid or not supported");
}

// ---- TCVNConstraints ---------------------------------------------------------------------------

const TCVNInfoTable& TCVNConstraints::InfoTable() {
  // Built once on the first call and shared afterwards. The arrays it is made from are constants
  // with static storage, so they outlive it.
  static const TCVNInfoTable table{u"Constraints", kConstraintColumns, kConstraintIndexes};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNConstraints::CreateObject() {
  return std::make_unique<TCVNConstraint>(Config(), Catalog());
}

bool TCVNConstraints::IsDuplicate(const TCVNConfigObject& newObject,
                                  const TCVNConfigObject& existingObject) const {
  // The inherited test comes first. Beyond it, two primary keys clash even when their names
  // differ, which keeps a table to one primary key and lets Same pair them by type alone.
  if (TCVNCatalogObjects::IsDuplicate(newObject, existingObject)) return true;
  const auto* added = dynamic_cast<const TCVNConstraint*>(&newObject);
  const auto* existing = dynamic_cast<const TCVNConstraint*>(&existingObject);
  return added && existing && added->ConstraintType() == CVN_CONSTRAINT_TYPE_PRIMARY_KEY &&
         existing->ConstraintType() == CVN_CONSTRAINT_TYPE_PRIMARY_KEY;
}

}  // namespace cvn
