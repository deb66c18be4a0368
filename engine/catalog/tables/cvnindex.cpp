/*
 * Implements table indexes: their key columns, the sizes worked out from them, their stored form,
 * SQL text and the choice of an index for a condition. An index owns its column list, and a key
 * column reaches its source column by climbing from list to index to the table's index list.
 * Sources, constraints, filter columns and word generators are held by ID or name and resolved on
 * first use; ClearReferences drops the cached pointers. Changes to the type, word length or
 * columns must be followed by UpdateKeySize, because validation compares the page size with the
 * resulting requirement.
 */
#include "engine/catalog/tables/cvnindex.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Validate accepts an indexed word length from 1 to 1024, both ends included; the setter and Load
// take other values without complaint.
constexpr int32_t kMinWordLength = 1;
constexpr int32_t kMaxWordLength = 1024;
// A text index key: the word, and 3 bytes of length and row count.
constexpr int32_t kTextKeyOverhead = 3;
// Every index page holds at least 4 keys beside its own 51 bytes.
constexpr int32_t kKeysPerPage = 4;
constexpr int32_t kPageOverhead = 51;

// Hidden indexes with one of these names are recognized by ResultSetIndex. The comparison there
// ignores case.
constexpr std::u16string_view kResultSetIndexNames[] = {u"__OrderBy", u"__Distinct", u"__GroupBy"};

TCVNString QuotedText(std::u16string_view text) { return QuoteSQLName(TrimSQLText(text), u'\''); }

// The name an index token stands for: its origin (the base column of a view
// column) when set.
const TCVNString& ReferencedName(const TCVNExprToken& token) {
  return token.OriginName().empty() ? token.Name() : token.OriginName();
}

// The columns a condition is on, one per key part: each argument of a row
// value, or the token itself.
std::vector<const TCVNExprToken*> ConditionParts(const TCVNExprToken& token) {
  // A row value such as (a, b) gives two parts in argument order, which callers match against key
  // parts 0 and 1; a plain column gives one part. The pointers refer into the token, so the list
  // must not outlive it.
  std::vector<const TCVNExprToken*> parts;
  if (token.TokenType() == ttROWVALUE) {
    for (int32_t i = 0; i < token.NumArguments(); ++i) parts.push_back(token.Argument(i));
  } else {
    parts.push_back(&token);
  }
  return parts;
}

constexpr TCVNInfoColumn kIndexColumnColumns[] = {
    InfoVarChar(u"TableName", 40, true),  InfoVarChar(u"IndexName", 40, true),
    InfoVarChar(u"ColumnName", 40, true), InfoColumn(u"Descending", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"Collation", 40, true),  InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kIndexColumnIndexes[] = {u"TableName", u"IndexName", u"ColumnName"};

constexpr TCVNInfoColumn kIndexColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"OwnerConstraint", 40, true),
    InfoColumn(u"IndexedWordLength", CVN_TYPE_INTEGER),
    InfoVarChar(u"FilterTypeColumn", 40, true),
    InfoVarChar(u"WordGenerator", 40, true),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kIndexIndexes[] = {u"TableName", u"Name", u"Type"};

}  // namespace

// Rounds the needed bytes up to a multiple of 8. A key of 10 bytes needs 4 * 10 + 51 = 91, and (91
// + 7) / 8 * 8 gives 96. The sum is taken in 64 bits so that a huge key cannot overflow, and the
// cap INT32_MAX - 7 is itself a multiple of 8.
int32_t RequiredIndexPageSize(int32_t keySize) noexcept {
  const int64_t bytes = int64_t{kKeysPerPage} * keySize + kPageOverhead;
  return static_cast<int32_t>(std::min<int64_t>((bytes + 7) / 8 * 8, INT32_MAX - 7));
}

// ---- TCVNIndexColumn -------------------------------------------------------------------------

TCVNIndex* TCVNIndexColumn::Index() const noexcept {
  // The direct parent is the column list, so the index is two levels up. Null while the column is
  // in no list or its list has no index.
  return Parent() ? dynamic_cast<TCVNIndex*>(Parent()->Parent()) : nullptr;
}

bool TCVNIndexColumn::InTextIndex() const noexcept { return Index() && Index()->IsTextIndex(); }

// Looks the stored ID up among the columns of the index's table. A column that is not yet attached
// to a table gives null even with raiseException, since there is no list to search; the flag
// matters only for an ID the list does not hold. A null result is not remembered, so a later call
// tries again.
TCVNColumn* TCVNIndexColumn::ResolveSourceColumn(bool raiseException) const {
  if (FSourceColumn) return FSourceColumn;
  TCVNIndex* index = Index();
  TCVNIndexes* indexes = index ? dynamic_cast<TCVNIndexes*>(index->Parent()) : nullptr;
  TCVNColumns* columns = indexes ? indexes->Columns() : nullptr;
  if (!columns) return nullptr;
  FSourceColumn = static_cast<TCVNColumn*>(columns->FindByID(FSourceColumnID, raiseException));
  return FSourceColumn;
}

TCVNColumn* TCVNIndexColumn::SourceColumn() const { return ResolveSourceColumn(true); }

TCVNColumn* TCVNIndexColumn::FindSourceColumn() const { return ResolveSourceColumn(false); }

// A null column only drops the cached pointer: the stored ID stays and is resolved again on the
// next lookup. The same ID also returns early, which keeps a collation chosen for this key part. A
// different column starts afresh with its own collation, marked as default.
void TCVNIndexColumn::SetSourceColumn(TCVNColumn* column) {
  FSourceColumn = column;
  if (!column || column->ID() == FSourceColumnID) return;
  FSourceColumnID = column->ID();
  if (column->IsCharacterColumn()) {
    FCollation = column->Collation();
    // Words in a text index are compared without case, so the flag is added to whatever the
    // column's collation holds. ResetCollation and the text index search rely on the same rule.
    if (InTextIndex()) FCollation |= CVN_COLLATION_IGNORE_CASE;
  }
  FDefaultCollation = true;
  SetModified(true);
}

// An explicit choice clears the default flag, so later changes of the column's collation no longer
// reach this key part. Nothing is stored when the source column cannot be found or holds no
// character data.
void TCVNIndexColumn::SetCollation(int32_t value) {
  if (value == FCollation) return;
  const TCVNColumn* column = FindSourceColumn();
  if (!column || !column->IsCharacterColumn()) return;
  FCollation = value;
  FDefaultCollation = false;
  SetModified(true);
}

// Unlike SetCollation, this leaves the default flag alone, so the key part goes on following its
// column.
void TCVNIndexColumn::FollowColumnCollation(int32_t value) {
  if (value == FCollation) return;
  FCollation = value;
  SetModified(true);
}

void TCVNIndexColumn::SetDescending(bool value) {
  if (value == FDescending) return;
  FDescending = value;
  SetModified(true);
}

// Called for each key part when a table column was altered; parts on other columns ignore it. A
// column that no longer holds characters loses its collation, while a character column passes its
// new one on only to parts still marked default, so an explicit collation survives the alteration.
void TCVNIndexColumn::ResetCollation(const TCVNColumn& column) {
  if (column.ID() != FSourceColumnID) return;
  if (!column.IsCharacterColumn()) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    FCollation = column.Collation() | (InTextIndex() ? CVN_COLLATION_IGNORE_CASE : 0);
  }
}

// A key column has no name of its own: it answers the present name of its source column, so
// renaming that column needs no change here. Empty when the source cannot be resolved; no error is
// raised.
TCVNString TCVNIndexColumn::GetName() const {
  const TCVNColumn* column = FindSourceColumn();
  return column ? column->NameField() : TCVNString();
}

void TCVNIndexColumn::RaiseMetadataError(std::u16string_view reason, int32_t line, int32_t column) const {
  // The column is named by its source column, which the stored name field
  // does not hold.
  const TCVNString typeName = GetTypeName();
  const TCVNString name = GetName();
  throw ECVNException(CVN_ERROR_METADATA,
                      FormatObjectError(TCVNErrorTemplate::Metadata, TCVNErrorTemplate::MetadataInParent,
                                        {typeName, name}, GetParentTypeName(), GetParentName(), {reason}),
                      line, column);
}

void TCVNIndexColumn::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  FSourceColumn = nullptr;
}

TCVNConfigObject* TCVNIndexColumn::GetDependencyParentObject() {
  TCVNIndex* index = Index();
  return index ? index->GetDependencyParentObject() : this;
}

// The dependency is recorded for the whole index, not for this key part. The IDs are compared
// first as the cheap test; the cast then refuses an object of another kind that happens to have
// the same ID. Hidden indexes are left out.
void TCVNIndexColumn::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNIndex* index = Index();
  if (!index || index->Hidden() || referencedObject.ID() != FSourceColumnID) return;
  if (dynamic_cast<TCVNColumn*>(&referencedObject)) referencedObject.GetDependencies().AddReference(*index);
}

void TCVNIndexColumn::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  if (referencedObject.ID() != FSourceColumnID || !dynamic_cast<TCVNColumn*>(&referencedObject)) return;
  FSourceColumnID = newID;
  SetModified(true);
}

// The cached source pointer is dropped instead of copied, because it may point into another table
// or catalog; the copied ID is then looked up in this column's own table.
void TCVNIndexColumn::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  const auto* from = CastExpecting<const TCVNIndexColumn>(fromObject, typeid(*this));
  if (!from) return;
  FSourceColumnID = from->FSourceColumnID;
  FSourceColumn = nullptr;
  FCollation = from->FCollation;
  FDefaultCollation = from->FDefaultCollation;
  FDescending = from->FDescending;
}

// With compareID the source columns must have the same ID. Without it they are matched by name,
// ignoring case, for comparing indexes whose tables numbered their columns differently.
bool TCVNIndexColumn::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNIndexColumn*>(&objectToCompare);
  if (!other) return false;
  const bool sameSource =
      compareID ? FSourceColumnID == other->FSourceColumnID : SameTextIgnoreCase(GetName(), other->GetName());
  return sameSource && FCollation == other->FCollation && FDefaultCollation == other->FDefaultCollation &&
         FDescending == other->FDescending;
}

void TCVNIndexColumn::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  // The checksum form names the source column instead of writing its ID, so renumbering the
  // columns does not by itself alter this part of the checksum. Load cannot read this form.
  if (crcOnly) {
    stream.WriteString(GetName());
    stream.WriteInteger(FCollation);
    return;
  }
  stream.WriteInteger(FSourceColumnID);
  stream.WriteInteger(FCollation);
  stream.WriteBoolean(FDefaultCollation);
  stream.WriteBoolean(FDescending);
}

// The fields must be read in the order the full form of Save writes them: source ID, collation,
// default flag, direction.
void TCVNIndexColumn::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FSourceColumnID = stream.ReadInteger();
  FCollation = stream.ReadInteger();
  FDefaultCollation = stream.ReadBoolean();
  FDescending = stream.ReadBoolean();
  FSourceColumn = nullptr;
}

// SourceColumn raises an error for an ID the table does not have; null means only that the key
// column is not attached to a table, and then there is nothing to check. CLOB columns are allowed
// in a text index, which is why the BLOB test applies to the other types alone.
void TCVNIndexColumn::Validate() {
  const TCVNColumn* column = SourceColumn();
  if (!column) return;
  if (InTextIndex()) {
    if (!column->IsCharacterColumn()) RaiseNotTextColumn();
  } else if (column->IsBlobColumn()) {
    RaiseBlobInIndex();
  }
}

// Gives one item of the column list, such as "Name" COLLATE "X" DESC. COLLATE appears for
// character columns only, and ascending order is left unsaid. The host supplies the collation's
// name; without a host it is written as an empty quoted name.
TCVNString TCVNIndexColumn::GetCreateSQL(bool, bool, bool) const {
  TCVNString text = QuoteSQLName(GetName());
  const TCVNColumn* column = FindSourceColumn();
  if (column && column->IsCharacterColumn()) {
    TCVNCatalogHost* host = CatalogHost(*this);
    text += u" COLLATE " + QuoteSQLName(host ? host->GetInformationCollationName(FCollation) : TCVNString());
  }
  if (FDescending) text += u" DESC";
  return text;
}

void TCVNIndexColumn::RaiseBlobInIndex() const {
  RaiseMetadataError(u"BLOB columns cannot be included in a non-text index");
}

void TCVNIndexColumn::RaiseNotTextColumn() const {
  RaiseMetadataError(
      u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index");
}

// ---- TCVNIndexColumns ------------------------------------------------------------------------

const TCVNInfoTable& TCVNIndexColumns::InfoTable() {
  static const TCVNInfoTable table{u"IndexColumns", kIndexColumnColumns, kIndexColumnIndexes};
  return table;
}

TCVNIndexColumn& TCVNIndexColumns::GetIndexColumn(int32_t index) const {
  return static_cast<TCVNIndexColumn&>(*Objects(index));
}

std::unique_ptr<TCVNConfigObject> TCVNIndexColumns::CreateObject() {
  return std::make_unique<TCVNIndexColumn>(Config(), Catalog());
}

// Both sizes are set together so that the required page size always matches the key size it was
// derived from.
void TCVNIndexColumns::SetKeySize(int32_t value) noexcept {
  FKeySize = value;
  FRequiredPageSize = RequiredIndexPageSize(value);
}

// A text index is sized by its word length and not by its columns: with 2 bytes per character and
// a word length of 30 the key takes 2 * 30 + 3 = 63 bytes. Other indexes add up the index sizes of
// their source columns.
void TCVNIndexColumns::UpdateKeySize() {
  const auto* index = dynamic_cast<const TCVNIndex*>(Parent());
  if (index && index->IsTextIndex()) {
    const int64_t size =
        int64_t{CharacterSetCharSize(index->GetConfigCharacterSet())} * index->TextWordLength() +
        kTextKeyOverhead;
    // The upper limit keeps four keys within an int32_t, and a negative word length, which
    // Validate has yet to refuse, counts as size 0.
    SetKeySize(static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX / kKeysPerPage)));
    return;
  }
  int64_t size = 0;
  // Columns that cannot be resolved add nothing, so the size is right only once the table's
  // columns are in place. That is why Validate works it out again.
  for (int32_t i = 0; i < Count(); ++i)
    if (const TCVNColumn* column = GetIndexColumn(i).FindSourceColumn()) size += column->IndexSize();
  SetKeySize(static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX / kKeysPerPage)));
}

void TCVNIndexColumns::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  const auto* from = CastExpecting<const TCVNIndexColumns>(fromObject, typeid(*this));
  // The copied sizes replace whatever the change notice would work out from
  // the source columns (looked up one by one), so it is not worked out.
  FCopyingSizes = from != nullptr;
  {
    // The flag is lowered on every way out of the block, also when the inherited Assign throws;
    // left raised, it would go on holding back the size calculation for later changes.
    const TCVNFinally copied([this] { FCopyingSizes = false; });
    TCVNCatalogObjects::Assign(fromObject, copyReferences);
  }
  // Runs after the inherited Assign so that the source's sizes are the ones that remain.
  if (from != nullptr) {
    FKeySize = from->FKeySize;
    FRequiredPageSize = from->FRequiredPageSize;
  }
}

void TCVNIndexColumns::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObjects::Load(stream);
  UpdateKeySize();
}

// The sizes are renewed after the columns pass their checks. TCVNIndex::Validate depends on this
// when it compares the table's index page size with RequiredPageSize.
void TCVNIndexColumns::Validate() {
  TCVNCatalogObjects::Validate();
  UpdateKeySize();
}

// ---- TCVNIndex: state ------------------------------------------------------------------------

TCVNIndex::TCVNIndex(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNCatalogObject(ownerConfig, ownerCatalog),
      FIndexColumns(std::make_unique<TCVNIndexColumns>(ownerConfig, ownerCatalog)) {
  // Key columns find their index through the parent of their list, so the list must be tied to the
  // index before any column uses Index().
  FIndexColumns->SetParent(this);
}

TCVNIndex::~TCVNIndex() = default;

TCVNColumns* TCVNIndex::TableColumns() const {
  const auto* indexes = dynamic_cast<const TCVNIndexes*>(Parent());
  return indexes ? indexes->Columns() : nullptr;
}

int32_t TCVNIndex::GetConfigCharacterSet() const { return MemberCatalogCharacterSet(*this); }

// The key size is worked out differently for text and other indexes, so a change of type must
// renew it even though the columns stay the same.
void TCVNIndex::SetIndexType(int32_t value) {
  if (value == FIndexType) return;
  FIndexType = value;
  FIndexColumns->UpdateKeySize();
  Changed();
}

void TCVNIndex::SetTextWordLength(int32_t value) {
  if (value == FTextWordLength) return;
  FTextWordLength = value;
  FIndexColumns->UpdateKeySize();
  Changed();
}

// Searches the base table that holds this index; null when the index is in no table or the table
// is not a base table. Only a constraint that was found is cached, so a null result is looked up
// again on the next call.
TCVNConfigObject* TCVNIndex::OwnerConstraint() const {
  if (FOwnerConstraint) return FOwnerConstraint;
  TCVNColumnTable* table = ColumnTableOf(Parent() ? Parent()->Parent() : nullptr);
  if (!table || !table->IsBaseTable()) return nullptr;
  FOwnerConstraint = table->FindConstraint(FOwnerConstraintID, !table->Maintenance());
  return FOwnerConstraint;
}

void TCVNIndex::SetOwnerConstraint(TCVNConfigObject* constraint) {
  FOwnerConstraint = constraint;
  const int32_t id = constraint ? constraint->ID() : 0;
  if (id == FOwnerConstraintID) return;
  FOwnerConstraintID = id;
  Changed();
}

// An ID of 0 means that no filter column is set and gives null. Any other ID is looked up in the
// table's columns, with an error when it is missing there; null is also the answer while the index
// has no table.
TCVNColumn* TCVNIndex::TextFilterTypeColumn() const {
  if (FTextFilterTypeColumn || FTextFilterTypeColumnID == 0) return FTextFilterTypeColumn;
  TCVNColumns* columns = TableColumns();
  if (!columns) return nullptr;
  FTextFilterTypeColumn = static_cast<TCVNColumn*>(columns->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

void TCVNIndex::SetTextFilterTypeColumn(TCVNColumn* column) {
  FTextFilterTypeColumn = column;
  const int32_t id = column ? column->ID() : 0;
  if (column && id == FTextFilterTypeColumnID) return;
  FTextFilterTypeColumnID = id;
  Changed();
}

// The name goes first, then the ID, then the host's default generator. An unknown name therefore
// falls through to the default without an error and without trying the ID. Callers that must tell
// a chosen generator from the default use EffectiveWordGeneratorName.
TCVNConfigObject* TCVNIndex::WordGenerator() const {
  if (FWordGenerator) return FWordGenerator;
  TCVNCatalogHost* host = CatalogHost(*this);
  if (!host) return nullptr;
  if (!FWordGeneratorName.empty())
    FWordGenerator = host->FindWordGenerator(std::u16string_view(FWordGeneratorName));
  else if (FWordGeneratorID != 0)
    FWordGenerator = host->FindWordGenerator(FWordGeneratorID);
  if (!FWordGenerator) FWordGenerator = host->DefaultWordGenerator();
  return FWordGenerator;
}

void TCVNIndex::SetWordGenerator(TCVNConfigObject* generator) {
  FWordGenerator = generator;
  if (!generator) {
    FWordGeneratorName.clear();
    FWordGeneratorID = 0;
    Changed();
    return;
  }
  // Both the ID (what catalogs before 2.03 held) and the name are kept, so
  // that the generator resolves whichever way the catalog was read; it is the
  // same generator when it resolves to the same name.
  const bool changed = !SameTextIgnoreCase(generator->GetName(), EffectiveWordGeneratorName());
  FWordGeneratorID = generator->ID();
  FWordGeneratorName = generator->GetName();
  if (changed) Changed();
}

// Gives the stored name or, when only an ID is held, the name of the generator with that ID. It
// never falls back to the default generator: empty means that none was chosen or that the ID is
// unknown.
TCVNString TCVNIndex::EffectiveWordGeneratorName() const {
  if (!FWordGeneratorName.empty() || FWordGeneratorID == 0) return FWordGeneratorName;
  TCVNCatalogHost* host = CatalogHost(*this);
  TCVNConfigObject* generator = host ? host->FindWordGenerator(FWordGeneratorID) : nullptr;
  return generator ? generator->GetName() : TCVNString();
}

// Both conditions count: a visible index that happens to be called "__OrderBy" is an ordinary
// index.
bool TCVNIndex::ResultSetIndex() const {
  if (!Hidden()) return false;
  for (std::u16string_view name : kResultSetIndexNames)
    if (SameTextIgnoreCase(NameField(), name)) return true;
  return false;
}

int32_t TCVNIndex::FirstKeyCollation() const {
  return FIndexColumns->Count() > 0 ? FIndexColumns->GetIndexColumn(0).Collation() : 0;
}

// ---- ALTER -----------------------------------------------------------------------------------

TCVNAlterStates TCVNIndex::GetAlterState(const TCVNIndex& oldIndex) {
  FAltered = true;
  TCVNAlterStates states{asIndexAltered};
  if (!FIndexColumns->Compare(*oldIndex.FIndexColumns, true)) states.Include(asRebuildIndex);
  // Another generator rebuilds the index; the same one, however it is held
  // (by ID, by name or both), does not.
  if (IsTextIndex() &&
      (FTextWordLength != oldIndex.FTextWordLength ||
       FTextFilterTypeColumnID != oldIndex.FTextFilterTypeColumnID ||
       !SameTextIgnoreCase(EffectiveWordGeneratorName(), oldIndex.EffectiveWordGeneratorName())))
    states.Include(asRebuildIndex);
  return states;
}

void TCVNIndex::ResetCollation(const TCVNColumn& column) {
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
    FIndexColumns->GetIndexColumn(i).ResetCollation(column);
}

// Returns at once for the indexes that enforce constraints; only plain and text indexes are
// handled here. The collations are reset before the rebuild is asked for, so that the new keys are
// built with the altered column's collation.
void TCVNIndex::ColumnAltered(TCVNColumn& column, TCVNAlterStates& states) {
  if (FIndexType != CVN_INDEX_PLAIN && FIndexType != CVN_INDEX_TEXT) return;
  FAltered = true;
  ResetCollation(column);
  states += {asRebuild, asRebuildIndexes, asIndexesAltered};
}

// ---- Text ------------------------------------------------------------------------------------

TCVNString TCVNIndex::FilterText(std::u16string_view filterType, std::u16string_view text) const {
  TCVNString filtered(text);
  if (TCVNCatalogHost* host = CatalogHost(*this)) {
    TCVNString result;
    if (host->FilterText(FirstKeyCollation(), filterType, text, result)) filtered = std::move(result);
  }
  return filtered;
}

// Splits a value into the words to index or, with searchWords, the words to look for. System
// generators, and indexes without a generator or host, use ExtractNextWord; others are asked
// through the host. Both take the position, which starts at 1, and move it forward, and an empty
// word ends the list.
std::unique_ptr<TCVNWordList> TCVNIndex::BuildWordList(std::u16string_view value, bool searchWords) const {
  const int32_t collation = FirstKeyCollation();
  auto words = std::make_unique<TCVNWordList>(collation);
  TCVNConfigObject* generator = WordGenerator();
  TCVNCatalogHost* host = CatalogHost(*this);
  const bool builtIn = !generator || generator->SystemObject() || !host;
  const size_t maxLength = static_cast<size_t>(std::max(FTextWordLength, 0));
  int32_t position = 1;
  for (;;) {
    const int32_t before = position;
    TCVNString word = builtIn
                          ? ExtractNextWord(collation, value, position, searchWords)
                          : host->GetNextTextIndexWord(*generator, collation, value, searchWords, position);
    if (word.empty()) break;
    // Words are cut the same way for indexing and for searching. With a length of 4, "engine" is
    // stored as "engi", and a search for "engine" is cut to "engi" too, so the two still meet.
    if (word.size() > maxLength) word.resize(maxLength);
    words->Add(word);
    // A generator that answers a word without moving on would never end.
    if (position <= before) break;
  }
  return words;
}

// ---- SQL text --------------------------------------------------------------------------------

TCVNString TCVNIndex::BuildIndexDefinition(bool includeOptions) const {
  TCVNString text = IsTextIndex() ? u"TEXT INDEX " : u"INDEX ";
  text += QuoteSQLName(NameField()) + u" ON " + QuoteSQLName(GetParentName()) + u" (" +
          FIndexColumns->GetCreateSQL(false, false, false) + u")";
  if (!includeOptions) return text;
  if (!Description().empty()) text += u"\r\nDESCRIPTION " + QuotedText(Description());
  if (IsTextIndex()) {
    text += u"\r\nINDEXED WORD LENGTH " + IntToStr16(FTextWordLength);
    if (const TCVNColumn* column = TextFilterTypeColumn())
      text += u"\r\nFILTER TYPE COLUMN " + QuoteSQLName(column->NameField());
    const TCVNConfigObject* generator = WordGenerator();
    text += u"\r\nWORD GENERATOR " + QuoteSQLName(generator ? generator->GetName() : TCVNString());
  }
  return text;
}

// Writes the options in which other differs, with other's values, so the text turns this index
// into other. An unchanged option is left out. A removed description or filter column is written
// with an empty quoted value.
TCVNString TCVNIndex::BuildAlterOptions(const TCVNIndex& other) const {
  TCVNString text;
  if (Description() != other.Description()) text += u"\r\nDESCRIPTION " + QuotedText(other.Description());
  if (!other.IsTextIndex()) return text;
  if (FTextWordLength != other.FTextWordLength)
    text += u"\r\nINDEXED WORD LENGTH " + IntToStr16(other.FTextWordLength);
  const TCVNColumn* mine = TextFilterTypeColumn();
  const TCVNColumn* theirs = other.TextFilterTypeColumn();
  const TCVNString theirName = theirs ? theirs->NameField() : TCVNString();
  if (!SameTextIgnoreCase(mine ? mine->NameField() : TCVNString(), theirName))
    text += u"\r\nFILTER TYPE COLUMN " + QuoteSQLName(theirName);
  const TCVNString theirGenerator = other.EffectiveWordGeneratorName();
  if (!SameTextIgnoreCase(EffectiveWordGeneratorName(), theirGenerator))
    text += u"\r\nWORD GENERATOR " + QuoteSQLName(theirGenerator);
  return text;
}

// Empty for the indexes of constraints: they come into being with their constraint's definition,
// not with a CREATE INDEX of their own.
TCVNString TCVNIndex::GetCreateSQL(bool, bool, bool) const {
  if (FIndexType != CVN_INDEX_PLAIN && FIndexType != CVN_INDEX_TEXT) return {};
  return u"CREATE " + BuildIndexDefinition(true);
}

TCVNString TCVNIndex::GetDropSQL(bool, bool) const {
  return u"DROP INDEX " + QuoteSQLName(NameField()) + u" FROM " + QuoteSQLName(GetParentName());
}

// This index is the present state and targetObject the wanted one. An alteration therefore takes
// type, name and columns from the target and adds the options that differ. The text is empty when
// both compare equal without regard to IDs, or when the target is no index.
void TCVNIndex::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                  char16_t) {
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case dtAlter: {
      const auto* target = dynamic_cast<const TCVNIndex*>(targetObject);
      if (!target || Compare(*target, false))
        FAlterSQL.clear();
      else
        FAlterSQL = u"ALTER " + target->BuildIndexDefinition(false) + BuildAlterOptions(*target);
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- Configuration object --------------------------------------------------------------------

void TCVNIndex::SetHidden(bool value) {
  // The early return keeps an unchanged value from marking the index as modified.
  if (value == Hidden()) return;
  TCVNCatalogObject::SetHidden(value);
  Changed();
}

void TCVNIndex::SetSystemObject(bool value) {
  TCVNCatalogObject::SetSystemObject(value);
  FIndexColumns->SetSystemObject(value);
}

void TCVNIndex::SetTemporary(bool value) {
  TCVNCatalogObject::SetTemporary(value);
  FIndexColumns->SetTemporary(value);
}

void TCVNIndex::SetTemporaryForSession(bool value) {
  TCVNCatalogObject::SetTemporaryForSession(value);
  FIndexColumns->SetTemporaryForSession(value);
}

void TCVNIndex::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  FOwnerConstraint = nullptr;
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
}

// The index does not look for its own users: it asks the default schema, whose objects add
// themselves when they refer to it.
void TCVNIndex::BuildDependencies() {
  if (Catalog() && Catalog()->DefaultSchema()) Catalog()->DefaultSchema()->AddReferenceDependency(*this);
}

// Users of an index are seen as users of its table; an index outside a table stands for itself.
TCVNConfigObject* TCVNIndex::GetDependencyParentObject() {
  return Parent() && Parent()->Parent() ? Parent()->Parent() : this;
}

// Indexes that enforce constraints record nothing here. For the others the key columns register
// first; a text index adds its filter type column, found by ID, and its word generator, found by
// name. A column can never be the generator, so that branch ends early.
void TCVNIndex::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (FIndexType != CVN_INDEX_PLAIN && FIndexType != CVN_INDEX_TEXT) return;
  FIndexColumns->AddReferenceDependency(referencedObject);
  if (!IsTextIndex()) return;
  if (dynamic_cast<TCVNColumn*>(&referencedObject)) {
    if (FTextFilterTypeColumnID != 0 && referencedObject.ID() == FTextFilterTypeColumnID)
      referencedObject.GetDependencies().AddReference(*this);
    return;
  }
  TCVNCatalogHost* host = CatalogHost(*this);
  if (host && !FWordGeneratorName.empty() &&
      host->FindWordGenerator(std::u16string_view(FWordGeneratorName)) == &referencedObject)
    referencedObject.GetDependencies().AddReference(*this);
}

// Key columns and the filter column are both stored by ID, so both must follow when a column is
// renumbered; otherwise they would point at no column or at another one.
void TCVNIndex::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  FIndexColumns->ChangeReferencedID(referencedObject, newID);
  if (dynamic_cast<TCVNColumn*>(&referencedObject) && FTextFilterTypeColumnID != 0 &&
      referencedObject.ID() == FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = newID;
    Changed();
  }
}

// Only the generator is kept by name. Columns are kept by ID and show their new name by
// themselves, so a renamed column is passed over.
void TCVNIndex::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  if (!IsTextIndex() || dynamic_cast<TCVNColumn*>(&referencedObject)) return;
  if (FWordGeneratorName.empty() || !SameTextIgnoreCase(referencedObject.GetName(), FWordGeneratorName))
    return;
  FWordGeneratorName = newName;
  Changed();
}

void TCVNIndex::DropReferencedObject(TCVNConfigObject& referencedObject) {
  if (!IsTextIndex() || dynamic_cast<TCVNColumn*>(&referencedObject)) return;
  if (FWordGeneratorName.empty() || !SameTextIgnoreCase(referencedObject.GetName(), FWordGeneratorName))
    return;
  // Name, ID and cached pointer go together. If one stayed, WordGenerator could still reach the
  // dropped object; with all three cleared it falls back to the host's default, which the next
  // Validate stores.
  FWordGeneratorName.clear();
  FWordGeneratorID = 0;
  FWordGenerator = nullptr;
  Changed();
}

// Indexes that enforce constraints are kept out of the selection; only plain and text indexes
// enter it.
void TCVNIndex::AddToSelection(TCVNSelectedConfigObjects& selection) {
  if (FIndexType != CVN_INDEX_PLAIN && FIndexType != CVN_INDEX_TEXT) return;
  TCVNCatalogObject::AddToSelection(selection);
}

void TCVNIndex::Reset() {
  TCVNCatalogObject::Reset();
  FIndexColumns->Reset();
}

void TCVNIndex::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  // The exact type is tested first because static_cast then avoids the cost of dynamic_cast;
  // derived types still go the slower way, with the same result.
  const auto* from = typeid(fromObject) == typeid(*this) ? static_cast<const TCVNIndex*>(&fromObject)
                                                         : dynamic_cast<const TCVNIndex*>(&fromObject);
  if (!from) return;
  FIndexType = from->FIndexType;
  FIndexColumns->Assign(*from->FIndexColumns, copyReferences);
  FOwnerConstraintID = from->FOwnerConstraintID;
  FTextWordLength = from->FTextWordLength;
  FTextFilterTypeColumnID = from->FTextFilterTypeColumnID;
  FWordGeneratorID = from->FWordGeneratorID;
  FWordGeneratorName = from->FWordGeneratorName;
  // Comes last: pointers cached for the former IDs and name would otherwise go on answering for
  // the copied ones.
  ClearReferences();
}

bool TCVNIndex::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNIndex*>(&objectToCompare);
  if (!other || !TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  if (FIndexType != other->FIndexType || !FIndexColumns->Compare(*other->FIndexColumns, compareID))
    return false;
  if (compareID && FOwnerConstraintID != other->FOwnerConstraintID) return false;
  if (FTextWordLength != other->FTextWordLength) return false;
  if (compareID) {
    if (FTextFilterTypeColumnID != other->FTextFilterTypeColumnID) return false;
    if (FWordGeneratorID != other->FWordGeneratorID) return false;
  } else if (FTextFilterTypeColumnID != 0 && other->FTextFilterTypeColumnID != 0) {
    const TCVNColumn* mine = TextFilterTypeColumn();
    const TCVNColumn* theirs = other->TextFilterTypeColumn();
    if (mine && theirs && !SameTextIgnoreCase(mine->NameField(), theirs->NameField())) return false;
  }
  return SameTextIgnoreCase(FWordGeneratorName, other->FWordGeneratorName);
}

void TCVNIndex::ForEachOwnedObject(const TCVNObjectVisitor& visit) { visit(*FIndexColumns); }

// Writes the type first, since it decides which fields follow the columns: an owner constraint for
// the three constraint types, the text settings for a text index, nothing more for a plain one.
// The checksum form leaves out the owner, filter column and generator.
void TCVNIndex::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  stream.WriteInteger(FIndexType);
  FIndexColumns->Save(stream, crcOnly);
  if (crcOnly) {
    if (IsTextIndex()) stream.WriteInteger(FTextWordLength);
    return;
  }
  switch (FIndexType) {
    case CVN_INDEX_PRIMARY_KEY:
    case CVN_INDEX_FOREIGN_KEY:
    case CVN_INDEX_UNIQUE:
      stream.WriteInteger(FOwnerConstraintID);
      break;
    case CVN_INDEX_TEXT:
      stream.WriteInteger(FTextWordLength);
      stream.WriteInteger(FTextFilterTypeColumnID);
      // Versions before names referred to the word generator by its ID.
      if (MemberCatalogVersion(*this) < CVN_VERSION_2_03) {
        // A stored ID is written back as it is. Only when none is held is the generator resolved,
        // from its name or as the default, to obtain the ID the older format needs.
        const TCVNConfigObject* generator = FWordGeneratorID != 0 ? nullptr : WordGenerator();
        stream.WriteInteger(generator ? generator->ID() : FWordGeneratorID);
      } else {
        stream.WriteString(EffectiveWordGeneratorName());
      }
      break;
    default:
      break;
  }
}

void TCVNIndex::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FIndexType = stream.ReadInteger();
  FIndexColumns->Load(stream);
  // Cleared because only the constraint types read it; an object loaded again as a plain index
  // would otherwise keep its former owner and be refused by CheckSystemObject.
  FOwnerConstraintID = 0;
  switch (FIndexType) {
    case CVN_INDEX_PRIMARY_KEY:
    case CVN_INDEX_FOREIGN_KEY:
    case CVN_INDEX_UNIQUE:
      FOwnerConstraintID = stream.ReadInteger();
      break;
    case CVN_INDEX_TEXT:
      FTextWordLength = stream.ReadInteger();
      FTextFilterTypeColumnID = stream.ReadInteger();
      // Older catalogs hold the generator's ID and later ones its name. The field that was not
      // read is emptied, so a value from before the load cannot take part in resolving the
      // generator.
      if (MemberCatalogVersion(*this) < CVN_VERSION_2_03) {
        FWordGeneratorID = stream.ReadInteger();
        FWordGeneratorName.clear();
      } else {
        FWordGeneratorName = stream.ReadString();
        FWordGeneratorID = 0;
      }
      break;
    default:
      break;
  }
  // Repeated although the columns worked out their size while loading: the word length of a text
  // index is read after them, so that first result used the old length.
  FIndexColumns->UpdateKeySize();
}

// The columns go first because their check renews the required page size used next. The remaining
// checks concern text indexes only. One without a generator is given the host's default, which
// stores its ID and name and can mark the index as modified.
void TCVNIndex::Validate() {
  TCVNCatalogObject::Validate();
  FIndexColumns->Validate();
  TCVNColumnTable* table = ColumnTableOf(Parent() ? Parent()->Parent() : nullptr);
  if (table && table->IsBaseTable() && table->IndexPageSize() < FIndexColumns->RequiredPageSize())
    RaiseMetadataError(FormatStr(u"The index page size is below the required of %s",
                                 {IntToStr16(FIndexColumns->RequiredPageSize())}));
  FUniqueKeys = FIndexType == CVN_INDEX_PRIMARY_KEY;
  if (!IsTextIndex()) return;
  if (FTextWordLength < kMinWordLength) RaiseWordSizeBelowMinimum(kMinWordLength);
  if (FTextWordLength > kMaxWordLength) RaiseWordSizeAboveMaximum(kMaxWordLength);
  if (const TCVNColumn* column = TextFilterTypeColumn())
    if (column->DataType() != CVN_TYPE_CHAR) RaiseFilterTypeColumnNotChar();
  if (FWordGeneratorID == 0 && FWordGeneratorName.empty())
    if (TCVNCatalogHost* host = CatalogHost(*this))
      if (TCVNConfigObject* generator = host->DefaultWordGenerator()) SetWordGenerator(generator);
}

// An index that belongs to a constraint is guarded like a system object, whatever its own flag
// says, so that it is changed only by way of its constraint.
void TCVNIndex::CheckSystemObject() const {
  if (FOwnerConstraintID != 0) SystemObjectError();
  TCVNCatalogObject::CheckSystemObject();
}

int32_t TCVNIndex::GetMemorySize() {
  // Name characters are UTF-16 units, hence 2 bytes for each.
  return TCVNCatalogObject::GetMemorySize() + static_cast<int32_t>(sizeof(TCVNIndex)) +
         2 * static_cast<int32_t>(FWordGeneratorName.size()) + FIndexColumns->GetMemorySize();
}

int32_t TCVNIndex::GetMemoryCount() {
  return TCVNCatalogObject::GetMemoryCount() + FIndexColumns->GetMemoryCount();
}

void TCVNIndex::RaiseWordSizeBelowMinimum(int32_t minimum) const {
  RaiseMetadataError(FormatStr(u"The word size is below the minimum of %s", {IntToStr16(minimum)}));
}

void TCVNIndex::RaiseWordSizeAboveMaximum(int32_t maximum) const {
  RaiseMetadataError(FormatStr(u"The word size is above the maximum of %s", {IntToStr16(maximum)}));
}

void TCVNIndex::RaiseFilterTypeColumnNotChar() const {
  RaiseMetadataError(u"The text filter type column must be a CHAR column");
}

// ---- TCVNIndexes -----------------------------------------------------------------------------

const TCVNInfoTable& TCVNIndexes::InfoTable() {
  static const TCVNInfoTable table{u"Indexes", kIndexColumns, kIndexIndexes};
  return table;
}

TCVNIndex& TCVNIndexes::GetIndex(int32_t index) const { return static_cast<TCVNIndex&>(*Objects(index)); }

// The columns of the table that owns this list, through which key columns resolve their IDs. Null
// while the list is in no table.
TCVNColumns* TCVNIndexes::Columns() const {
  TCVNColumnTable* table = ColumnTableOf(Parent());
  return table ? table->TableColumns() : nullptr;
}

std::unique_ptr<TCVNConfigObject> TCVNIndexes::CreateObject() {
  return std::make_unique<TCVNIndex>(Config(), Catalog());
}

// The lower of the fixed maximum and the number of whole header records that fit in the file's
// index header area; the division drops a partial record. The list counts as a system table's when
// either it or its parent is a system object.
int32_t TCVNIndexes::GetMaxCount() const {
  const bool systemTable = SystemObject() || (Parent() && Parent()->SystemObject());
  const int32_t area = systemTable ? CVN_SYSTEM_INDEX_HEADER_AREA_SIZE : CVN_INDEX_HEADER_AREA_SIZE;
  // The header, padded to 8, must stay within the area.
  const int32_t records = (area - CVN_TABLE_FILE_HEADER_SIZE) / CVN_INDEX_HEADER_RECORD_SIZE;
  return std::min(CVN_MAX_INDEXES, records);
}

namespace {

// Whether the index's leading key parts name the columns of token (a row
// value's items, or the token itself; no list made per call, as a query asks
// on every run) with their collations, all in one direction.
bool IndexServes(const TCVNIndex& index, const TCVNExprToken& token) {
  if (index.IsTextIndex()) return false;
  const bool rowValue = token.TokenType() == ttROWVALUE;
  const int32_t partCount = rowValue ? token.NumArguments() : 1;
  const TCVNIndexColumns& keyParts = index.IndexColumns();
  if (keyParts.Count() < partCount) return false;
  for (int32_t p = 0; p < partCount; ++p) {
    const TCVNExprToken* part = rowValue ? token.Argument(p) : &token;
    const TCVNIndexColumn& keyPart = keyParts.GetIndexColumn(p);
    const TCVNColumn* column = keyPart.SourceColumn();
    if (!(part && column && SameTextIgnoreCase(column->NameField(), ReferencedName(*part)) &&
          (keyPart.Collation() == part->Collation() || column->DataType() != CVN_TYPE_CHAR) &&
          keyPart.Descending() == keyParts.GetIndexColumn(0).Descending()))
      return false;
  }
  return true;
}

}  // namespace

// Of the indexes that serve the token, the one with the smallest key wins, and the earlier one on
// a tie: with key sizes 12, 8 and 8 the answer is 1. Gives -1 when none serves.
int32_t TCVNIndexes::GetIndexNumberForToken(const TCVNExprToken& token) const {
  int32_t best = -1;
  int32_t bestKeySize = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const TCVNIndex& index = GetIndex(i);
    if (!IndexServes(index, token)) continue;
    const int32_t keySize = index.IndexColumns().KeySize();
    if (best < 0 || keySize < bestKeySize) {
      best = i;
      bestKeySize = keySize;
    }
  }
  return best;
}

// Tests a single known number instead of searching the list. A number outside the list, including
// the -1 of a failed search, gives false.
bool TCVNIndexes::IndexServesToken(int32_t indexNumber, const TCVNExprToken& token) const {
  return indexNumber >= 0 && indexNumber < Count() && IndexServes(GetIndex(indexNumber), token);
}

// Unlike the search for other indexes, this takes the first text index that fits and does not
// weigh key sizes. Each part of the condition must match the key part at the same position; -1
// when no text index does.
int32_t TCVNIndexes::GetTextIndexNumberForToken(const TCVNExprToken& token) const {
  const std::vector<const TCVNExprToken*> parts = ConditionParts(token);
  for (int32_t i = 0; i < Count(); ++i) {
    const TCVNIndex& index = GetIndex(i);
    if (!index.IsTextIndex()) continue;
    const TCVNIndexColumns& keyParts = index.IndexColumns();
    if (keyParts.Count() < static_cast<int32_t>(parts.size())) continue;
    bool serves = true;
    for (size_t p = 0; p < parts.size() && serves; ++p) {
      const TCVNExprToken* part = parts[p];
      const TCVNIndexColumn& keyPart = keyParts.GetIndexColumn(static_cast<int32_t>(p));
      const TCVNColumn* column = keyPart.SourceColumn();
      // A key part that follows its column's collation was given IgnoreCase
      // by the text index; the column's own collation still finds it.
      const bool collationMatches =
          part && (keyPart.Collation() == part->Collation() ||
                   (keyPart.DefaultCollation() &&
                    (keyPart.Collation() & ~CVN_COLLATION_IGNORE_CASE) == part->Collation()));
      serves = collationMatches && column && SameTextIgnoreCase(column->NameField(), part->Name());
    }
    if (serves) return i;
  }
  return -1;
}

// The first index of the type in list order, or -1. A table can hold several indexes of one type,
// such as plain ones, and the later ones are not reported.
int32_t TCVNIndexes::GetIndexNumberForType(int32_t indexType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetIndex(i).IndexType() == indexType) return i;
  return -1;
}

}  // namespace cvn
