/*
 * Implements a table column and the ordered list of a table's columns: type attributes, value
 * expressions, SQL text, persistence and change detection. A column owns up to three expressions
 * (generated, computed, default) and the lists of columns and functions they use. Generated and
 * computed expressions share one pair of lists and the default has its own, so the flags,
 * expressions and lists have to change together. The column list derives what spans columns: row
 * offsets, the selections by kind, and the reverse links from a used column to its users. Those
 * derived values are rebuilt after Assign, Load and Validate, and the reverse links after Compile,
 * since single setters do not touch them.
 */
#include "engine/catalog/tables/cvncolumn.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

using namespace std::string_view_literals;

namespace {

// Both length limits are inclusive. Validate checks the declared length against them, while Load
// uses the upper one to bound the stored size.
constexpr int32_t kMinCharLength = 1;
constexpr int32_t kMaxCharLength = 1024;
constexpr int32_t kMinScale = 0;
constexpr int32_t kMaxScale = CVN_DECIMAL_MAX_SCALE;
constexpr int32_t kMaxCompression = 9;

// The largest stored size a column of that type can have: a Char or Byte of
// the longest defined length with a length prefix, a fixed type its own size,
// and a BLOB whatever its length says (its row slot does not depend on it).
int64_t MaxStoredSize(int32_t characterSet, int32_t dataType) noexcept {
  switch (dataType) {
    case CVN_TYPE_CHAR:
      // The character size counts as at least 2, so a character set whose size is 1 still allows
      // 1024 * 2 = 2048 plus the prefix. The int64_t factor makes the whole product 64 bits wide.
      return int64_t{kMaxCharLength} * std::max(CharacterSetCharSize(characterSet), 2) +
             CVN_LONG_LENGTH_PREFIX;
    case CVN_TYPE_BYTE:
      return int64_t{kMaxCharLength} + CVN_LONG_LENGTH_PREFIX;
    case CVN_TYPE_BLOB:
      // With this limit the upper test in Load cannot fail for a BLOB, because FSize is itself an
      // int32_t. Only a negative size is refused there.
      return std::numeric_limits<int32_t>::max();
    default:
      return DataTypeSize(characterSet, dataType, 0);
  }
}

// The stored text of an expression that may be absent.
TCVNString ExprText(const TCVNCompiledExpr* expr) {
  return expr ? TrimSQLText(expr->Expression()) : TCVNString();
}

// Expression texts decide whether a definition changed ('abc' and 'ABC' are
// different values: catalog expressions compare their texts exactly).
bool SameExprText(const TCVNCatalogExpr* a, const TCVNCatalogExpr* b) {
  // Two absent expressions are equal, and an absent one differs from any present one. Past this
  // line both pointers can be dereferenced.
  if (!a || !b) return a == b;
  return a->Compare(*b);
}

// The text is trimmed before quoting, so leading and trailing blanks of a message or description
// do not reach the SQL.
TCVNString QuotedText(std::u16string_view text) { return QuoteSQLName(TrimSQLText(text), u'\''); }

// Removes the first member with that ID.
void RemoveByID(TCVNSelectedConfigObjects& list, int32_t id) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.GetConfigObject(i)->ID() == id) {
      // Returning right after the deletion matters, because the later members have moved down by
      // one and the loop index no longer fits them.
      list.Delete(i);
      return;
    }
}

void SortUnique(TCVNSelectedConfigObjects* list) {
  if (!list || list->Count() == 0) return;
  // Sorting first puts members with equal IDs next to each other before the duplicates are
  // removed. A list that is absent or empty is left alone.
  list->SortByID();
  list->RemoveDuplicates();
}

// Members are matched by ID and not by address, so another copy of the same catalog object counts
// as listed. An absent list contains nothing.
bool Lists(const TCVNSelectedConfigObjects* list, const TCVNConfigObject& object) {
  if (!list) return false;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (list->GetConfigObject(i)->ID() == object.ID()) return true;
  return false;
}

// Copies only between two existing lists and does not create the target, so the caller has to run
// the matching Ensure method first. Otherwise the source's list is silently left out.
void AssignList(std::unique_ptr<TCVNSelectedColumns>& target, const TCVNSelectedColumns* source) {
  if (target && source) target->Assign(*source, true);
}

void AssignList(std::unique_ptr<TCVNSelectedConfigObjects>& target, const TCVNSelectedConfigObjects* source) {
  if (target && source) target->Assign(*source, true);
}

// The column layout of the TableColumns information table that InfoTable hands out.
constexpr TCVNInfoColumn kColumnColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 40, true),
    InfoColumn(u"Length", CVN_TYPE_INTEGER),
    InfoColumn(u"Precision", CVN_TYPE_INTEGER),
    InfoColumn(u"Scale", CVN_TYPE_INTEGER),
    InfoColumn(u"BlobCompression", CVN_TYPE_INTEGER),
    InfoColumn(u"Nullable", CVN_TYPE_BOOLEAN),
    InfoColumn(u"ErrorCode", CVN_TYPE_INTEGER),
    InfoClob(u"ErrorMessage", false),
    InfoColumn(u"Generated", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"GeneratedWhen", 15, true),
    InfoClob(u"GenerateExpr", false),
    InfoColumn(u"Identity", CVN_TYPE_BOOLEAN),
    InfoColumn(u"IdentitySeed", CVN_TYPE_INTEGER),
    InfoColumn(u"IdentityIncrement", CVN_TYPE_INTEGER),
    InfoColumn(u"Computed", CVN_TYPE_BOOLEAN),
    InfoClob(u"ComputeExpr", false),
    InfoClob(u"DefaultExpr", false),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// Both names refer to columns of the layout above, so renaming one there means renaming it here.
constexpr std::u16string_view kColumnIndexes[] = {u"TableName", u"Name"};

}  // namespace

// ---- TCVNSelectedColumns -------------------------------------------------------------------

TCVNColumn& TCVNSelectedColumns::GetColumn(int32_t index) const {
  // The cast is unchecked, so nothing but columns may ever be put into a list of this type.
  return static_cast<TCVNColumn&>(*GetConfigObject(index));
}

// ---- TCVNColumn: life cycle -----------------------------------------------------------------

TCVNColumn::TCVNColumn(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNCatalogObject(ownerConfig, ownerCatalog) {}

TCVNColumn::~TCVNColumn() = default;

// Gives null when the column has no parent or its parent is some other kind of object, as with a
// column that stands alone. Callers test the result before using it.
TCVNColumns* TCVNColumn::Columns() const noexcept { return dynamic_cast<TCVNColumns*>(Parent()); }

// Setters that return early on an equal value do not get here, so writing back the current value
// does not mark the catalog as modified.
void TCVNColumn::Changed() { SetModified(true); }

int32_t TCVNColumn::GetConfigCharacterSet() const { return MemberCatalogCharacterSet(*this); }

// ---- Type ------------------------------------------------------------------------------------

void TCVNColumn::SetDataType(int32_t value) {
  if (value == FDataType) return;
  // The new type goes in together with all the dependent attributes, since a sub type, length,
  // size, scale or collation that suited the old type may not suit the new one.
  NormalizeDataTypeAttributes(GetConfigCharacterSet(), value, FDataType, FSubType, FLength, FSize, FScale,
                              FCollation);
  Changed();
}

// The type attributes as one value, so that a setter the type refuses (or
// that changes nothing) leaves the catalog unmodified.
std::array<int32_t, 6> TCVNColumn::TypeAttributes() const noexcept {
  // The order of the values does not matter as long as it stays the same for both snapshots: they
  // are compared only with each other.
  return {FDataType, FSubType, FLength, FSize, FScale, FCollation};
}

void TCVNColumn::SetSubType(int32_t value) {
  if (value == FSubType) return;
  const auto before = TypeAttributes();
  // The requested value and the field are passed separately, so the field may end up different
  // from the request. That is why the change is judged by comparing snapshots and not by the
  // argument.
  ApplyDataTypeSubType(GetConfigCharacterSet(), FDataType, value, FSubType, FLength, FSize, FScale,
                       FCollation);
  // A fixed or variable length changes the stored size.
  if (FDataType == CVN_TYPE_CHAR || FDataType == CVN_TYPE_BYTE || FDataType == CVN_TYPE_BLOB)
    CalculateDataTypeSize(GetConfigCharacterSet(), FDataType, FSubType, FLength, FLength, FSize, true);
  if (TypeAttributes() != before) Changed();
}

void TCVNColumn::SetLength(int32_t value) {
  // An equal length returns before the size is calculated. SetSubType therefore recalculates the
  // size itself when the length stays as it is.
  if (value == FLength) return;
  const auto before = TypeAttributes();
  // Length and stored size are set in one call because the size follows from the length, and the
  // row layout adds up the sizes.
  CalculateDataTypeSize(GetConfigCharacterSet(), FDataType, FSubType, value, FLength, FSize, true);
  if (TypeAttributes() != before) Changed();
}

void TCVNColumn::SetScale(int32_t value) {
  if (value == FScale) return;
  const auto before = TypeAttributes();
  ApplyDataTypeScale(FDataType, FSubType, value, FScale);
  if (TypeAttributes() != before) Changed();
}

void TCVNColumn::SetCollation(int32_t value) {
  if (value == FCollation) return;
  const auto before = TypeAttributes();
  ApplyDataTypeCollation(FDataType, FSubType, value, FCollation);
  // The type may have refused the collation or left it as it was. In that case the column is not
  // marked modified and the index columns are not told either.
  if (TypeAttributes() == before) return;
  Changed();
  NotifyCollationChanged();
}

void TCVNColumn::SetCollationFlag(int32_t flag, bool value) {
  // Sets or clears just the given bits and keeps the others. With a collation of 5, setting flag 2
  // gives 7, and clearing flag 4 gives 1.
  const int32_t collation = value ? (FCollation | flag) : (FCollation & ~flag);
  if (collation == FCollation) return;
  FCollation = collation;
  Changed();
}

TCVNString TCVNColumn::DataTypeName() const { return cvn::DataTypeName(FDataType, FSubType); }

// A BLOB counts as character data only with the CLOB sub type. The result decides whether the
// column definition carries a COLLATE clause.
bool TCVNColumn::IsCharacterColumn() const noexcept {
  return FDataType == CVN_TYPE_CHAR || (FDataType == CVN_TYPE_BLOB && FSubType == CVN_SUBTYPE_CLOB);
}

bool TCVNColumn::IsBlobColumn() const noexcept { return FDataType == CVN_TYPE_BLOB; }

int64_t TCVNColumn::RowsetSize() const noexcept {
  // A BLOB takes a slot of fixed size in the row, whatever its length. Any other column takes its
  // stored size plus one byte, so a size of 4 needs 5. Widening before the addition keeps the
  // largest int32_t size from overflowing.
  return IsBlobColumn() ? CVN_BLOB_ROW_SLOT_SIZE : int64_t{FSize} + 1;
}

void TCVNColumn::NotifyCollationChanged() {
  // A column whose list hangs under nothing has no table to tell (a cursor
  // copies its columns so): known without the casts below.
  if (Parent() == nullptr || Parent()->Parent() == nullptr) return;
  TCVNColumns* columns = Columns();
  TCVNColumnTable* table = columns != nullptr ? ColumnTableOf(columns->Parent()) : nullptr;
  // Only base tables that have an index list are followed up. Other owners of a column list end
  // here.
  if (!table || !table->IsBaseTable() || !table->TableIndexes()) return;
  TCVNIndexes& indexes = *table->TableIndexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TCVNIndex& index = indexes.GetIndex(i);
    // Compares against both ends of a range, so it depends on the numeric order of the index type
    // constants. A new type placed between them would be included as well.
    if (index.IndexType() < CVN_INDEX_PRIMARY_KEY || index.IndexType() > CVN_INDEX_UNIQUE) continue;
    TCVNIndexColumns& indexColumns = index.IndexColumns();
    for (int32_t j = 0; j < indexColumns.Count(); ++j) {
      TCVNIndexColumn& indexColumn = indexColumns.GetIndexColumn(j);
      // Index columns refer to their table column by ID, so this needs the column's ID to be set
      // already. One index can be affected while its neighbours are not.
      if (indexColumn.SourceColumnID() == ID()) indexColumn.FollowColumnCollation(FCollation);
    }
  }
}

// ---- Plain setters ---------------------------------------------------------------------------

void TCVNColumn::SetRequired(bool value) {
  if (value == FRequired) return;
  FRequired = value;
  Changed();
}

void TCVNColumn::SetErrorCode(int32_t value) {
  if (value == FErrorCode) return;
  FErrorCode = value;
  Changed();
}

void TCVNColumn::SetErrorMessage(std::u16string_view value) {
  if (value == FErrorMessage) return;
  FErrorMessage = value;
  Changed();
}

void TCVNColumn::SetIdentity(bool value) {
  if (value == FIdentity) return;
  FIdentity = value;
  Changed();
}

void TCVNColumn::SetDefaultIdentity(bool value) {
  if (value == FDefaultIdentity) return;
  FDefaultIdentity = value;
  Changed();
}

void TCVNColumn::SetSeedValue(int32_t value) {
  if (value == FSeedValue) return;
  FSeedValue = value;
  Changed();
}

void TCVNColumn::SetIncrementValue(int32_t value) {
  if (value == FIncrementValue) return;
  FIncrementValue = value;
  Changed();
}

void TCVNColumn::SetAlterRestartIdentity(bool value) {
  // Only switching the restart on requires an identity column; switching it off is accepted for
  // any column.
  if (value && !FIdentity) RaiseNotIdentity();
  // The request does not mark the column as modified. Save, Assign and Compare leave it out too,
  // so it stays with this one object.
  FAlterRestartIdentity = value;
}

void TCVNColumn::SetBlobCompression(int32_t value) {
  if (value == FBlobCompression) return;
  FBlobCompression = value;
  Changed();
}

void TCVNColumn::SetOrigin(std::u16string_view value) {
  // A value that differs only in case counts as the same, so the old spelling is kept and the
  // column stays unmodified.
  if (SameTextIgnoreCase(value, FOrigin)) return;
  FOrigin = value;
  Changed();
}

void TCVNColumn::SetHidden(bool value) {
  if (value == Hidden()) return;
  // The base class stores the flag. This override exists to mark the column as modified, and only
  // when the flag really changes.
  TCVNCatalogObject::SetHidden(value);
  Changed();
}

void TCVNColumn::SetReadOnly(bool value) {
  if (value == ReadOnly()) return;
  TCVNCatalogObject::SetReadOnly(value);
  Changed();
}

// ---- Expressions -----------------------------------------------------------------------------

std::unique_ptr<TCVNSelectedColumns> TCVNColumn::NewColumnList() {
  auto list = std::make_unique<TCVNSelectedColumns>(Config());
  // The column becomes the parent of the list itself. The members are added as references and
  // belong to the table's own column list.
  list->SetParent(this);
  return list;
}

std::unique_ptr<TCVNSelectedConfigObjects> TCVNColumn::NewFunctionList() {
  auto list = std::make_unique<TCVNSelectedConfigObjects>(Config());
  list->SetParent(this);
  return list;
}

// Creates both lists, and FreeExprLists drops both, so they exist together or not at all. Assign
// depends on that when it tests one and clears both. Lists already present keep their members.
void TCVNColumn::EnsureExprLists() {
  if (!FReferencedColumns) FReferencedColumns = NewColumnList();
  if (!FReferencedFunctions) FReferencedFunctions = NewFunctionList();
}

// The flag goes with the lists: left at true, it would report function calls of an expression that
// no longer exists.
void TCVNColumn::FreeExprLists() {
  FReferencedColumns.reset();
  FReferencedFunctions.reset();
  FReferencesFunctions = false;
}

// The default has its own pair of lists, so dropping a generated or computed expression leaves the
// default's references intact.
void TCVNColumn::EnsureDefaultLists() {
  if (!FReferencedDefaultColumns) FReferencedDefaultColumns = NewColumnList();
  if (!FReferencedDefaultFunctions) FReferencedDefaultFunctions = NewFunctionList();
}

// Can be called repeatedly: an existing expression keeps its text and binding. A new one gets its
// catalog before anything is assigned to it or loaded into it.
void TCVNColumn::EnsureGenerateExpr() {
  if (!FGenerateExpr) {
    FGenerateExpr = std::make_unique<TCVNGeneratedColumnExpr>(this);
    FGenerateExpr->SetCatalog(Catalog());
  }
  EnsureExprLists();
}

void TCVNColumn::FreeGenerateExpr() {
  // The reverse links have to be undone while the lists still exist, because the lists are what
  // leads to the columns that were used.
  if (FGenerateExpr && FGenerateExpr->Compiled()) ClearExprReferences();
  FGenerateExpr.reset();
  // The lists are shared with the computed expression and stay while the column is computed.
  // Callers must therefore set both flags to their new values before they call this.
  if (!FComputed) FreeExprLists();
}

void TCVNColumn::EnsureComputeExpr() {
  if (!FComputeExpr) {
    FComputeExpr = std::make_unique<TCVNComputedColumnExpr>(this);
    FComputeExpr->SetCatalog(Catalog());
  }
  EnsureExprLists();
}

void TCVNColumn::FreeComputeExpr() {
  if (FComputeExpr && FComputeExpr->Compiled()) ClearExprReferences();
  FComputeExpr.reset();
  // The mirror of the test in FreeGenerateExpr. When a computed column becomes a generated one,
  // FGenerated is already true here, so the shared lists survive for the new expression.
  if (!FGenerated) FreeExprLists();
}

void TCVNColumn::EnsureDefaultExpr() {
  if (!FDefaultExpr) {
    FDefaultExpr = std::make_unique<TCVNDefaultColumnExpr>(this);
    FDefaultExpr->SetCatalog(Catalog());
  }
  EnsureDefaultLists();
}

// No reverse links need undoing here, since BuildReferencingColumns looks only at the lists of
// generated and computed expressions.
void TCVNColumn::FreeDefaultExpr() {
  FDefaultExpr.reset();
  FReferencedDefaultColumns.reset();
  FReferencedDefaultFunctions.reset();
}

void TCVNColumn::SetGenerated(bool value) {
  if (value == FGenerated) return;
  // The flag is set before any expression is freed, because FreeComputeExpr reads it to decide
  // about the shared lists.
  FGenerated = value;
  if (value) {
    // A column is generated or computed, not both. The two setters call each other only with
    // false, and that branch does not call back, so the recursion ends after one step.
    SetComputed(false);
    EnsureGenerateExpr();
    SetReadOnly(true);
  } else {
    FreeGenerateExpr();
  }
  Changed();
}

void TCVNColumn::SetComputed(bool value) {
  if (value == FComputed) return;
  // Set first for the same reason as in SetGenerated: FreeGenerateExpr reads it to decide whether
  // the shared lists stay.
  FComputed = value;
  if (value) {
    SetGenerated(false);
    EnsureComputeExpr();
    SetReadOnly(true);
  } else {
    FreeComputeExpr();
  }
  Changed();
}

void TCVNColumn::SetDefaulted(bool value) {
  if (value == FDefaulted) return;
  FDefaulted = value;
  if (value)
    EnsureDefaultExpr();
  else
    FreeDefaultExpr();
  Changed();
}

// Gives the expression that produces the column's value, or null for a plain or identity column. A
// default is not returned, since it is kept apart from the generated and computed expressions.
const TCVNColumnExpr* TCVNColumn::ValueExpr() const noexcept {
  if (FGenerated) return FGenerateExpr.get();
  if (FComputed) return FComputeExpr.get();
  return nullptr;
}

TCVNSelectedColumns& TCVNColumn::ReferencingColumns() {
  // Asking for the list creates it. Code that only wants to know whether there is one uses
  // HasReferencingColumns first, which avoids an empty list on every column.
  if (!FReferencingColumns) FReferencingColumns = NewColumnList();
  return *FReferencingColumns;
}

// ---- Reference lists -------------------------------------------------------------------------

void TCVNColumn::AddReferencedColumn(const TCVNExprToken& columnRef) {
  AddColumnOfTable(columnRef, FReferencedColumns.get());
}

void TCVNColumn::AddReferencedDefaultColumn(const TCVNExprToken& columnRef) {
  AddColumnOfTable(columnRef, FReferencedDefaultColumns.get());
}

void TCVNColumn::AddColumnOfTable(const TCVNExprToken& columnRef, TCVNSelectedColumns* list) {
  TCVNColumns* columns = Columns();
  // A reference that carries a source token is left out, and so is everything when the column is
  // in no column list or the target list does not exist.
  if (columnRef.SourceToken() || !columns || !list) return;
  const int32_t position = columnRef.Position();
  // The position is an index into the column list. With 3 columns, 0 to 2 are accepted, and -1 or
  // 3 is ignored without an error.
  if (position < 0 || position >= columns->Count()) return;
  TCVNColumn& used = columns->GetColumn(position);
  // A reference of the column to itself is not recorded. ChangeReferencedName has to test for that
  // case separately.
  if (&used != this) list->AddReference(used);
}

void TCVNColumn::AddReferencedFunction(const TCVNExprToken& functionRef) {
  // Set for every function reference, while the list below takes only user-defined functions of
  // the catalog. The flag can thus be true with an empty list.
  FReferencesFunctions = true;
  AddUserFunction(functionRef, FReferencedFunctions.get());
}

void TCVNColumn::AddReferencedDefaultFunction(const TCVNExprToken& functionRef) {
  AddUserFunction(functionRef, FReferencedDefaultFunctions.get());
}

void TCVNColumn::AddUserFunction(const TCVNExprToken& functionRef, TCVNSelectedConfigObjects* list) {
  // Only user-defined functions are catalog objects that can be renamed or depended on, so other
  // functions are not listed.
  if (functionRef.TokenOperator() != toUDF || !Catalog() || !list) return;
  if (TCVNConfigObject* function = Catalog()->GetFunctionAt(functionRef.Position()))
    list->AddReference(*function);
}

// An expression may use the same column several times, and each use adds a reference. This reduces
// them to one per ID.
void TCVNColumn::SortExprReferences() {
  SortUnique(FReferencedColumns.get());
  SortUnique(FReferencedFunctions.get());
}

void TCVNColumn::SortDefaultReferences() {
  SortUnique(FReferencedDefaultColumns.get());
  SortUnique(FReferencedDefaultFunctions.get());
}

void TCVNColumn::ClearExprReferences() {
  if (FReferencedColumns) {
    for (int32_t i = 0; i < FReferencedColumns->Count(); ++i) {
      TCVNColumn& used = FReferencedColumns->GetColumn(i);
      // Removes this column from the list kept by the column it uses. One removal is enough, since
      // BuildReferencingColumns leaves each ID there at most once.
      if (used.HasReferencingColumns()) RemoveByID(*used.FReferencingColumns, ID());
    }
    // Comes after the loop, because the loop needs these members to find the columns that point
    // back here.
    FReferencedColumns->Clear();
  }
  FReferencesFunctions = false;
  if (FReferencedFunctions) FReferencedFunctions->Clear();
}

void TCVNColumn::ClearDefaultReferences() {
  if (FReferencedDefaultColumns) FReferencedDefaultColumns->Clear();
  if (FReferencedDefaultFunctions) FReferencedDefaultFunctions->Clear();
}

// ---- ALTER -----------------------------------------------------------------------------------

TCVNAlterStates TCVNColumn::GetAlterState(const TCVNColumn& oldColumn) {
  TCVNAlterStates states{asColumnsAltered, asColumnAltered};
  // The texts are compared only if both versions are generated. A switch to or from a generated
  // column shows in the flag comparison below.
  const bool generatedTextChanged =
      FGenerated && oldColumn.FGenerated && !SameExprText(FGenerateExpr.get(), oldColumn.FGenerateExpr.get());
  const bool computedTextChanged =
      FComputed && oldColumn.FComputed && !SameExprText(FComputeExpr.get(), oldColumn.FComputeExpr.get());
  // These differences change what is stored in a row. A new text of a computed expression is not
  // among them, because computed columns take no room in the row, as UpdateColumnInfo shows.
  const bool shapeChanged = FDataType != oldColumn.FDataType || FLength != oldColumn.FLength ||
                            FSize != oldColumn.FSize || FGenerated != oldColumn.FGenerated ||
                            generatedTextChanged || FComputed != oldColumn.FComputed;
  if (shapeChanged) states += {asRebuild, asRebuildRows};
  // Applies to a BLOB whose level changes, for example from 0 to 6: the type attributes stay
  // equal, so the test above would miss it.
  if (IsBlobColumn() && FBlobCompression != oldColumn.FBlobCompression) states += {asRebuild, asRebuildRows};
  // Only a column that becomes NOT NULL affects the constraints here. Dropping NOT NULL adds no
  // state.
  if (FRequired && !oldColumn.FRequired) states += {asConstraintsAltered, asCheckConstraintAltered};
  // Dependents are told about a changed collation or computed text as well, even though neither
  // adds the rebuild states above.
  if (shapeChanged || FCollation != oldColumn.FCollation || computedTextChanged) {
    // The references are cleared and collected again before the loop, so the dependents notified
    // are the current ones.
    ClearReferences();
    UpdateDependencies();
    TCVNSelectedConfigObjects& dependents = GetDependencies();
    for (int32_t i = 0; i < dependents.Count(); ++i)
      if (auto* dependent = dynamic_cast<TCVNColumnDependent*>(dependents.GetConfigObject(i)))
        dependent->ColumnAltered(*this, states);
  }
  // A generated column with a new text gets -1, which is no valid position, instead of the old
  // one: its stored values were produced by the old expression.
  FOldPosition = generatedTextChanged ? -1 : oldColumn.FOldPosition;
  return states;
}

// ---- SQL text --------------------------------------------------------------------------------

TCVNString TCVNColumn::BuildColumnDefinition(bool includeDescription) const {
  TCVNString text;
  AppendColumnDefinition(text, includeDescription);
  return text;
}

void TCVNColumn::AppendColumnDefinition(TCVNString& text, bool includeDescription) const {
  // The clauses follow in a fixed order: type, collation, compression, value clause, NOT NULL and
  // description. Both CREATE and ALTER texts are built from this.
  AppendDataTypeSQL(text, FDataType, FSubType, FLength, FScale);
  if (IsCharacterColumn()) {
    TCVNCatalogHost* host = CatalogHost(*this);
    text.append(u" COLLATE "sv);
    AppendQuotedSQLName(text, host ? host->GetInformationCollationName(FCollation) : TCVNString());
  }
  if (IsBlobColumn() && FBlobCompression != 0) {
    text.append(u" COMPRESSION ");
    text.append(IntToStr16(FBlobCompression));
  }
  // At most one value clause is written, and the first that applies wins. An identity column with
  // seed 1 and increment 1 that is not by default gives GENERATED ALWAYS AS IDENTITY (START WITH
  // 1, INCREMENT BY 1).
  if (FGenerated) {
    text.append(u" GENERATED ALWAYS AS ");
    text.append(ExprText(FGenerateExpr.get()));
  } else if (FIdentity) {
    text.append(FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                                 : u" GENERATED ALWAYS AS IDENTITY (START WITH ");
    text.append(IntToStr16(FSeedValue));
    text.append(u", INCREMENT BY ");
    text.append(IntToStr16(FIncrementValue));
    text += u')';
  } else if (FComputed) {
    text.append(u" COMPUTED ALWAYS AS ");
    text.append(ExprText(FComputeExpr.get()));
  } else if (FDefaulted) {
    text.append(u" DEFAULT ");
    text.append(ExprText(FDefaultExpr.get()));
  }
  if (FRequired) {
    text.append(u" NOT NULL"sv);
    // An error code and message are written only as part of NOT NULL, and only for a code other
    // than 0. A message without a code does not appear in the SQL.
    if (FErrorCode != 0) {
      text.append(u" ERROR CODE " + IntToStr16(FErrorCode) + u" MESSAGE ");
      text.append(QuotedText(FErrorMessage));
    }
  }
  // An empty description is omitted here. PrepareDifference passes false and writes the clause
  // itself, because it needs the empty one too.
  if (includeDescription && !Description().empty()) {
    text.append(u" DESCRIPTION ");
    text.append(QuotedText(Description()));
  }
}

TCVNString TCVNColumn::GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                                    bool restricted) const {
  TCVNString text;
  // Only a first estimate that saves reallocations; a longer definition still makes the string
  // grow.
  text.reserve(NameField().size() + 66);
  AppendCreateSQL(text, includeDependentObjects, dependentObjectsOnly, restricted);
  return text;
}

// The three flags make no difference for a column: the name and the full definition with its
// description are written in each case.
void TCVNColumn::AppendCreateSQL(TCVNString& text, bool, bool, bool) const {
  // Straight into the caller's string: a table's columns are written for
  // every row of the information tables that show the table.
  AppendQuotedSQLName(text, NameField());
  text += u' ';
  AppendColumnDefinition(text, true);
}

TCVNString TCVNColumn::GetDropSQL(bool, bool) const { return u"DROP COLUMN " + QuoteSQLName(NameField()); }

void TCVNColumn::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                   char16_t) {
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
      break;
    case dtAlter: {
      const auto* target = dynamic_cast<const TCVNColumn*>(targetObject);
      // Compared without IDs, so a column that differs only in its ID needs no ALTER. The text is
      // cleared so that one from an earlier call does not remain.
      if (!target || Compare(*target, false)) {
        FAlterSQL.clear();
        break;
      }
      // This object is the column as it stands and supplies the name, while the target supplies
      // the new definition. The description is written even when empty, so that removing it also
      // takes effect.
      FAlterSQL = u"ALTER COLUMN " + QuoteSQLName(NameField()) + u" AS " +
                  target->BuildColumnDefinition(false) + u" DESCRIPTION " + QuotedText(target->Description());
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- Dependencies ----------------------------------------------------------------------------

void TCVNColumn::BuildDependencies() {
  // The default schema does the search and passes this column as the referenced object. Without a
  // catalog or default schema nothing is collected.
  if (Catalog() && Catalog()->DefaultSchema()) Catalog()->DefaultSchema()->AddReferenceDependency(*this);
}

void TCVNColumn::RenameInDependents(std::u16string_view newName) {
  if (Catalog() && Catalog()->DefaultSchema())
    Catalog()->DefaultSchema()->ChangeReferencedName(*this, newName);
}

void TCVNColumn::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // The lists are filled from the tokens of bound expressions, so the expressions are compiled
  // before the lists are consulted.
  Compile();
  // A referenced object is either a column or is looked up among the functions; the lists hold no
  // other kinds.
  const bool isColumn = dynamic_cast<TCVNColumn*>(&referencedObject) != nullptr;
  if (FGenerated || FComputed) {
    if (isColumn && FReferencedColumns) FReferencedColumns->AddReferenceDependency(referencedObject);
    if (!isColumn && FReferencedFunctions) FReferencedFunctions->AddReferenceDependency(referencedObject);
  }
  if (FDefaulted) {
    if (isColumn && FReferencedDefaultColumns)
      FReferencedDefaultColumns->AddReferenceDependency(referencedObject);
    if (!isColumn && FReferencedDefaultFunctions)
      FReferencedDefaultFunctions->AddReferenceDependency(referencedObject);
  }
}

// Follows the same path as AddReferenceDependency, but gives the lists the new ID so that later
// lookups by ID still match.
void TCVNColumn::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  Compile();
  const bool isColumn = dynamic_cast<TCVNColumn*>(&referencedObject) != nullptr;
  if (FGenerated || FComputed) {
    if (isColumn && FReferencedColumns) FReferencedColumns->ChangeReferencedID(referencedObject, newID);
    if (!isColumn && FReferencedFunctions) FReferencedFunctions->ChangeReferencedID(referencedObject, newID);
  }
  if (FDefaulted) {
    if (isColumn && FReferencedDefaultColumns)
      FReferencedDefaultColumns->ChangeReferencedID(referencedObject, newID);
    if (!isColumn && FReferencedDefaultFunctions)
      FReferencedDefaultFunctions->ChangeReferencedID(referencedObject, newID);
  }
}

void TCVNColumn::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Compile();
  // A copy of the current name, because the symbols in the expressions are found by it. The method
  // therefore has to run while the object still has its old name.
  const TCVNString oldName = referencedObject.GetName();
  const TCVNString renamed(newName);
  const bool isColumn = dynamic_cast<TCVNColumn*>(&referencedObject) != nullptr;
  auto rename = [&](TCVNColumnExpr* expr, TCVNTokenType symbolType) {
    // Generated and computed expressions exclude each other, so the calls below can name both and
    // the absent one is skipped here.
    if (!expr) return;
    expr->RenameSymbols(symbolType, oldName, renamed);
    Changed();
  };
  if (FGenerated || FComputed) {
    // The test for this column itself is needed because AddColumnOfTable leaves self references
    // out of the list. Without it, an expression that uses its own column would keep the old name.
    if (isColumn && (&referencedObject == this || Lists(FReferencedColumns.get(), referencedObject))) {
      rename(FComputeExpr.get(), ttCOLUMNREF);
      rename(FGenerateExpr.get(), ttCOLUMNREF);
    } else if (!isColumn && Lists(FReferencedFunctions.get(), referencedObject)) {
      rename(FComputeExpr.get(), ttFUNCREF);
      rename(FGenerateExpr.get(), ttFUNCREF);
    }
  }
  if (FDefaulted) {
    if (isColumn && (&referencedObject == this || Lists(FReferencedDefaultColumns.get(), referencedObject)))
      rename(FDefaultExpr.get(), ttCOLUMNREF);
    else if (!isColumn && Lists(FReferencedDefaultFunctions.get(), referencedObject))
      rename(FDefaultExpr.get(), ttFUNCREF);
  }
}

// ---- Copy and comparison ---------------------------------------------------------------------

void TCVNColumn::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  // Copies between columns of one kind (a cursor copying its table's) need
  // no search of the class tree.
  const auto* from = CastExpecting<const TCVNColumn>(fromObject, typeid(*this));
  // If the source is not a column, only the base class part has been copied and everything below
  // stays as it was.
  if (!from) return;
  FRowOffset = from->FRowOffset;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
  FRequired = from->FRequired;
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;

  // Both flags are copied before either Free call, because each of those reads the other flag. For
  // a computed source, FreeGenerateExpr sees FComputed as true and keeps the shared lists.
  FGenerated = from->FGenerated;
  FComputed = from->FComputed;
  if (FGenerated)
    EnsureGenerateExpr();
  else
    FreeGenerateExpr();
  if (FComputed)
    EnsureComputeExpr();
  else
    FreeComputeExpr();
  if (FGenerateExpr && from->FGenerateExpr) FGenerateExpr->Assign(*from->FGenerateExpr, copyReferences);
  if (FComputeExpr && from->FComputeExpr) FComputeExpr->Assign(*from->FComputeExpr, copyReferences);
  // The lists name the columns and functions the source's tree was bound to,
  // so they come along only with that tree.
  if (copyReferences) {
    AssignList(FReferencedColumns, from->FReferencedColumns.get());
    AssignList(FReferencedFunctions, from->FReferencedFunctions.get());
    FReferencesFunctions = from->FReferencesFunctions;
  } else if (FReferencedColumns) {
    // Testing one list covers both, as they are created and dropped together. Without the bound
    // tree the old members would describe references of the previous expression.
    FReferencedColumns->Clear();
    FReferencedFunctions->Clear();
    FReferencesFunctions = false;
  }
  FIdentity = from->FIdentity;
  FDefaultIdentity = from->FDefaultIdentity;
  FSeedValue = from->FSeedValue;
  FIncrementValue = from->FIncrementValue;
  // The reverse links are copied only along with the references. Otherwise they are dropped until
  // BuildReferencingColumns makes them again.
  if (from->FReferencingColumns && copyReferences)
    ReferencingColumns().Assign(*from->FReferencingColumns, true);
  else
    FReferencingColumns.reset();

  FDefaulted = from->FDefaulted;
  if (FDefaulted) {
    EnsureDefaultExpr();
    if (from->FDefaultExpr) FDefaultExpr->Assign(*from->FDefaultExpr, copyReferences);
    if (copyReferences) {
      AssignList(FReferencedDefaultColumns, from->FReferencedDefaultColumns.get());
      AssignList(FReferencedDefaultFunctions, from->FReferencedDefaultFunctions.get());
    } else {
      ClearDefaultReferences();
    }
  } else {
    FreeDefaultExpr();
  }
  FBlobCompression = from->FBlobCompression;
  FOrigin = from->FOrigin;
  FOriginUnique = from->FOriginUnique;
  FOriginKey = from->FOriginKey;
  // The fields were written directly and not through SetCollation, so the index columns are told
  // here, once, when the column is complete.
  NotifyCollationChanged();
}

bool TCVNColumn::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNColumn*>(&objectToCompare);
  if (!other || !TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  // The row offset, the origin fields and the reference lists are left out, so differences in
  // those do not make two columns unequal. Expression texts count only where the matching flag is
  // set.
  return FDataType == other->FDataType && FSubType == other->FSubType && FLength == other->FLength &&
         FSize == other->FSize && FScale == other->FScale && FCollation == other->FCollation &&
         FRequired == other->FRequired && FErrorCode == other->FErrorCode &&
         FErrorMessage == other->FErrorMessage && FGenerated == other->FGenerated &&
         (!FGenerated || SameExprText(FGenerateExpr.get(), other->FGenerateExpr.get())) &&
         FIdentity == other->FIdentity && FDefaultIdentity == other->FDefaultIdentity &&
         FSeedValue == other->FSeedValue && FIncrementValue == other->FIncrementValue &&
         FComputed == other->FComputed &&
         (!FComputed || SameExprText(FComputeExpr.get(), other->FComputeExpr.get())) &&
         FDefaulted == other->FDefaulted &&
         (!FDefaulted || SameExprText(FDefaultExpr.get(), other->FDefaultExpr.get())) &&
         FBlobCompression == other->FBlobCompression;
}

// ---- Persistence -----------------------------------------------------------------------------

void TCVNColumn::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  if (crcOnly) {
    // The checksum form is a subset: collation, NOT NULL, the expressions and the identity's seed
    // and increment are not written, so a change in those alone does not alter the bytes written
    // here.
    for (int32_t value : {FDataType, FSubType, FLength, FSize, FScale}) stream.WriteInteger(value);
    stream.WriteBoolean(FIdentity);
    stream.WriteBoolean(FComputed);
    stream.WriteInteger(FBlobCompression);
    return;
  }
  // The fields Load reads for the list's version: a catalog saves in the
  // current version, a client of an older one gets the form it reads.
  const int64_t version = MemberCatalogVersion(*this);
  // The stream has no field names, so the order and the version conditions must match Load
  // exactly. A field added on one side only would shift everything after it.
  for (int32_t value : {FDataType, FSubType, FLength, FSize, FScale, FCollation}) stream.WriteInteger(value);
  stream.WriteBoolean(FRequired);
  if (version >= CVN_VERSION_2_04) {
    stream.WriteInteger(FErrorCode);
    stream.WriteString(FErrorMessage);
  }
  if (version > CVN_VERSION_1_00) {
    stream.WriteBoolean(FGenerated);
    // The flag goes first and tells Load whether an expression follows. A column whose flag is set
    // must therefore have its expression, which the setters, Assign and Load all ensure.
    if (FGenerated) FGenerateExpr->Save(stream);
  }
  stream.WriteBoolean(FIdentity);
  stream.WriteBoolean(FDefaultIdentity);
  stream.WriteInteger(FSeedValue);
  stream.WriteInteger(FIncrementValue);
  stream.WriteBoolean(FComputed);
  if (FComputed) FComputeExpr->Save(stream);
  stream.WriteBoolean(FDefaulted);
  if (FDefaulted) FDefaultExpr->Save(stream);
  stream.WriteInteger(FBlobCompression);
  stream.WriteString(FOrigin);
  if (version >= CVN_VERSION_1_07) {
    stream.WriteBoolean(FOriginUnique);
    stream.WriteBoolean(FOriginKey);
  }
}

void TCVNColumn::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  const int64_t version = MemberCatalogVersion(*this);
  FDataType = stream.ReadInteger();
  FSubType = stream.ReadInteger();
  FLength = stream.ReadInteger();
  FSize = stream.ReadInteger();
  // The row and key layouts add up these sizes: one the type cannot have is
  // a corrupt record, not a column.
  const int64_t maxSize = MaxStoredSize(GetConfigCharacterSet(), FDataType);
  if (FSize < 0 || FSize > maxSize)
    throw ECVNException(TCVNErrorTemplate::Corrupt, {GetTypeName(), NameField(),
                                                     FormatStr(u"the size %s is outside 0 to %s",
                                                               {IntToStr16(FSize), IntToStr16(maxSize)})});
  FScale = stream.ReadInteger();
  FCollation = stream.ReadInteger();
  FRequired = stream.ReadBoolean();
  // For an older version nothing is read here, and the members keep the values they had before the
  // call.
  if (version >= CVN_VERSION_2_04) {
    FErrorCode = stream.ReadInteger();
    FErrorMessage = stream.ReadString();
  }
  if (version > CVN_VERSION_1_00) {
    FGenerated = stream.ReadBoolean();
    if (FGenerated) {
      // The expression object has to exist before it can read its own part of the stream.
      EnsureGenerateExpr();
      FGenerateExpr->Load(stream);
    } else {
      FreeGenerateExpr();
    }
  }
  FIdentity = stream.ReadBoolean();
  FDefaultIdentity = stream.ReadBoolean();
  FSeedValue = stream.ReadInteger();
  FIncrementValue = stream.ReadInteger();
  FComputed = stream.ReadBoolean();
  if (FComputed) {
    EnsureComputeExpr();
    FComputeExpr->Load(stream);
  } else {
    FreeComputeExpr();
  }
  FDefaulted = stream.ReadBoolean();
  if (FDefaulted) {
    EnsureDefaultExpr();
    FDefaultExpr->Load(stream);
  } else {
    FreeDefaultExpr();
  }
  FBlobCompression = stream.ReadInteger();
  FOrigin = stream.ReadString();
  if (version >= CVN_VERSION_1_07) {
    FOriginUnique = stream.ReadBoolean();
    FOriginKey = stream.ReadBoolean();
  }
}

// ---- Validation and compiling ----------------------------------------------------------------

void TCVNColumn::Validate() {
  TCVNCatalogObject::Validate();
  if (FDataType == CVN_TYPE_NONE) RaiseInvalidDataType();
  // The length is limited for these two types only. 1 and 1024 are accepted, 0 and 1025 are
  // refused.
  if (FDataType == CVN_TYPE_CHAR || FDataType == CVN_TYPE_BYTE) {
    if (FLength < kMinCharLength) RaiseSizeBelowMinimum(kMinCharLength);
    if (FLength > kMaxCharLength) RaiseSizeAboveMaximum(kMaxCharLength);
  }
  if (FDataType == CVN_TYPE_DECIMAL) {
    if (FScale < kMinScale) RaiseScaleBelowMinimum(kMinScale);
    if (FScale > kMaxScale) RaiseScaleAboveMaximum(kMaxScale);
  }
  // A BLOB accepts levels 0 to 9. Any other type must have exactly 0, since compression is written
  // and stored for BLOB columns.
  if (IsBlobColumn() ? (FBlobCompression < 0 || FBlobCompression > kMaxCompression) : FBlobCompression != 0)
    RaiseInvalidCompression();
  // An identity column has to be an integer and cannot have a default, since both would supply the
  // value of a new row.
  if (FIdentity) {
    if (FDataType != CVN_TYPE_INTEGER) RaiseInvalidIdentityType();
    if (FDefaulted) RaiseIdentityDefault();
  }
  if (FGenerated) {
    if (FIdentity) RaiseIdentityGenerated();
    if (FDefaulted) RaiseGeneratedDefault();
  }
}

void TCVNColumn::Compile() {
  // A generated expression is compiled only once the column is in a column list that itself has a
  // parent. Until then it is skipped without an error; the other two do not have this condition.
  if (FGenerateExpr && Columns() && Columns()->Parent()) FGenerateExpr->Compile();
  if (FComputeExpr) FComputeExpr->Compile();
  if (FDefaultExpr) FDefaultExpr->Compile();
}

void TCVNColumn::Decompile() {
  if (FGenerateExpr) FGenerateExpr->Decompile();
  if (FComputeExpr) FComputeExpr->Decompile();
  if (FDefaultExpr) FDefaultExpr->Decompile();
}

void TCVNColumn::CheckSystemObject() const {
  // The comparison ignores case, so no spelling of the reserved row ID name gets through.
  if (SameTextIgnoreCase(NameField(), CVN_ROWID_COLUMN_NAME)) SystemObjectError();
}

int32_t TCVNColumn::GetMemorySize() {
  // The strings count 2 bytes per UTF-16 unit.
  int32_t size = TCVNCatalogObject::GetMemorySize() + static_cast<int32_t>(sizeof(TCVNColumn)) +
                 2 * static_cast<int32_t>(FErrorMessage.size() + FOrigin.size());
  // Each expression counts for at most INT32_MAX / 4 bytes, so three of them add at most
  // 1610612733 and fit an int32_t together.
  for (const TCVNCompiledExpr* expr : {static_cast<const TCVNCompiledExpr*>(FGenerateExpr.get()),
                                       static_cast<const TCVNCompiledExpr*>(FComputeExpr.get()),
                                       static_cast<const TCVNCompiledExpr*>(FDefaultExpr.get())})
    if (expr) size += static_cast<int32_t>(std::min<int64_t>(expr->MemorySize(), INT32_MAX / 4));
  // The casts give all entries one pointer type, which the braced list needs. Lists that were not
  // created add nothing.
  for (TCVNSelectedConfigObjects* list :
       {static_cast<TCVNSelectedConfigObjects*>(FReferencedColumns.get()), FReferencedFunctions.get(),
        static_cast<TCVNSelectedConfigObjects*>(FReferencingColumns.get()),
        static_cast<TCVNSelectedConfigObjects*>(FReferencedDefaultColumns.get()),
        FReferencedDefaultFunctions.get()})
    if (list) size += list->GetMemorySize();
  return size;
}

// ---- Errors ----------------------------------------------------------------------------------

void TCVNColumn::RaiseInvalidDataType() const {
  RaiseMetadataError(FormatStr(u"The data type %s is invalid", {DataTypeName()}));
}
void TCVNColumn::RaiseSizeBelowMinimum(int32_t minimum) const {
  RaiseMetadataError(FormatStr(u"The size is below the minimum of %s", {IntToStr16(minimum)}));
}
void TCVNColumn::RaiseSizeAboveMaximum(int32_t maximum) const {
  RaiseMetadataError(FormatStr(u"The size is above the maximum of %s", {IntToStr16(maximum)}));
}
void TCVNColumn::RaiseScaleBelowMinimum(int32_t minimum) const {
  RaiseMetadataError(FormatStr(u"The scale is below the minimum of %s", {IntToStr16(minimum)}));
}
void TCVNColumn::RaiseScaleAboveMaximum(int32_t maximum) const {
  RaiseMetadataError(FormatStr(u"The scale is above the maximum of %s", {IntToStr16(maximum)}));
}
void TCVNColumn::RaiseInvalidIdentityType() const {
  RaiseMetadataError(FormatStr(u"The data type %s is invalid for an identity column", {DataTypeName()}));
}
void TCVNColumn::RaiseIdentityDefault() const {
  RaiseMetadataError(u"Default expressions cannot be specified for identity columns");
}
// Raised by SetAlterRestartIdentity at the time of the call, whereas the type, size and scale
// errors wait for Validate.
void TCVNColumn::RaiseNotIdentity() const {
  RaiseMetadataError(u"Only identity columns can have their sequence restarted");
}
void TCVNColumn::RaiseInvalidCompression() const {
  RaiseMetadataError(FormatStr(u"The compression %s is invalid", {IntToStr16(FBlobCompression)}));
}
void TCVNColumn::RaiseIdentityGenerated() const {
  RaiseMetadataError(u"Identity columns cannot be also generated columns");
}
void TCVNColumn::RaiseGeneratedDefault() const {
  RaiseMetadataError(u"Default expressions cannot be specified for generated columns");
}

// ---- TCVNColumns -----------------------------------------------------------------------------

TCVNColumns::~TCVNColumns() = default;

TCVNString TCVNColumns::GetParentName() const {
  // A temporary view is reported by its internal name. For any other parent, or none, the base
  // class decides.
  if (const auto* view = dynamic_cast<const TCVNView*>(Parent()); view && view->Temporary())
    return view->InternalName();
  return TCVNCatalogObjects::GetParentName();
}

const TCVNInfoTable& TCVNColumns::InfoTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const TCVNInfoTable table{u"TableColumns", kColumnColumns, kColumnIndexes};
  return table;
}

TCVNColumn* TCVNColumns::FindColumn(std::u16string_view name) {
  // A null result passes through the cast unchanged. The cast itself checks nothing and relies on
  // CreateObject making only columns for this list.
  return static_cast<TCVNColumn*>(FindByName(name, false));
}

TCVNSelectedColumns& TCVNColumns::Selection(std::unique_ptr<TCVNSelectedColumns>& selection) {
  // A selection is created when first needed, so a table without BLOB columns, for example, has no
  // BLOB list. The members are references to columns this list owns.
  if (!selection) {
    selection = std::make_unique<TCVNSelectedColumns>(Config());
    selection->SetParent(this);
  }
  return *selection;
}

std::unique_ptr<TCVNConfigObject> TCVNColumns::CreateObject() {
  return std::make_unique<TCVNColumn>(Config(), Catalog());
}

void TCVNColumns::UpdateColumnInfo() {
  // Summed in 64 bits, so that exceeding the int32_t range can be detected instead of wrapping
  // around.
  int64_t rowSize = CVN_ROW_HEADER_SIZE;
  // Set before the loop, so that after an exception the member holds just the header size and not
  // the total of an earlier layout.
  FRowsetRowSize = CVN_ROW_HEADER_SIZE;
  // Only existing selections are emptied. They are tested through the members, because the
  // accessors would create the missing ones.
  for (auto* selection : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns,
                          &FComputedColumns, &FDefaultColumns})
    if (*selection) (*selection)->Clear();
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNColumn& column = GetColumn(i);
    // A column starts where the previous one ended. With header size H and stored sizes 4 and 10,
    // the offsets are H and H + 5, and the next column starts at H + 16.
    column.SetRowOffset(static_cast<int32_t>(rowSize));
    if (column.IsBlobColumn()) BlobColumns().AddReference(column);
    if (column.Required()) RequiredColumns().AddReference(column);
    if (column.Generated()) GeneratedColumns().AddReference(column);
    if (column.Identity()) IdentityColumns().AddReference(column);
    if (column.Computed()) ComputedColumns().AddReference(column);
    if (column.Defaulted()) DefaultColumns().AddReference(column);
    // A computed column is listed above but takes no room, so the next stored column gets the same
    // offset. Moving this line up would drop it from the selections.
    if (column.Computed()) continue;
    rowSize += column.RowsetSize();
    // Checked after each column, so the narrowing casts of the next offset and of the final row
    // size cannot lose bits.
    if (rowSize > std::numeric_limits<int32_t>::max())
      throw ECVNCorruptData(FormatStr(u"the %s columns of the %s %s take more than %s bytes a row",
                                      {IntToStr16(Count()), GetParentTypeName(), GetParentName(),
                                       IntToStr16(std::numeric_limits<int32_t>::max())}));
  }
  FRowsetRowSize = static_cast<int32_t>(rowSize);
}

// Turns the references around: if C is computed from A and B, then A and B each get C in their
// list. Every column is checked against every other, so the work grows with the square of the
// count.
void TCVNColumns::BuildReferencingColumns() {
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNColumn& used = GetColumn(i);
    // Built afresh: a list taken over with another table's definition (an
    // alteration's copy, gone by now) names that table's columns.
    if (used.HasReferencingColumns()) used.ReferencingColumns().Clear();
    for (int32_t j = 0; j < Count(); ++j) {
      TCVNColumn& user = GetColumn(j);
      // Skips the column itself and plain columns. A column used only in another's default does
      // not get a link, because defaults are recorded in a separate list.
      if (j == i || !(user.Generated() || user.Computed()) || !user.ReferencedColumns()) continue;
      if (user.ReferencedColumns()->FindByID(used.ID(), false)) used.ReferencingColumns().AddReference(user);
    }
    if (used.HasReferencingColumns()) {
      used.ReferencingColumns().SortByID();
      // Leaves each user once, which is what lets ClearExprReferences remove a column with a
      // single deletion.
      used.ReferencingColumns().RemoveDuplicates();
    }
  }
}

void TCVNColumns::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObjects::Assign(fromObject, copyReferences);
  // Offsets copied with the columns are calculated again, and the selections are filled with this
  // list's own columns instead of the source's.
  UpdateColumnInfo();
}

void TCVNColumns::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObjects::Load(stream);
  // Offsets and selections are not read from the stream; they are derived from the loaded columns
  // here.
  UpdateColumnInfo();
}

void TCVNColumns::Validate() {
  TCVNCatalogObjects::Validate();
  // Setters such as SetRequired or SetLength change one column and leave offsets and selections as
  // they were, so a changed definition becomes consistent again at this point.
  UpdateColumnInfo();
}

void TCVNColumns::Compile() {
  TCVNCatalogObjects::Compile();
  // Has to follow the base call, because it reads the lists of referenced columns that compiling
  // the expressions fills.
  BuildReferencingColumns();
}

int32_t TCVNColumns::GetMemorySize() {
  int32_t size = TCVNCatalogObjects::GetMemorySize();
  // Reads the members directly, so that measuring the size does not create selections and increase
  // it.
  for (auto* selection : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns,
                          &FComputedColumns, &FDefaultColumns})
    if (*selection) size += (*selection)->GetMemorySize();
  return size;
}

}  // namespace cvn
