/*
 * Ties the column lists of a cursor to the table columns behind them. A cursor or bookmark column
 * stores its source column's ID and keeps a pointer beside it as a cache, filled on first lookup
 * among the cursor's Columns. Cursor columns therefore travel by ID, and mapped cursor columns by
 * position, so the reader of a mapped list needs its cursor columns in the same order as the
 * writer's. Code that changes an ID must also drop or replace the cached pointer, or the column
 * would go on answering its old source.
 */
#include "engine/storage/cursors/cvncursorcolumns.h"

#include <typeinfo>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

// ---- TCVNCursorColumn ------------------------------------------------------------------

TCVNColumn* TCVNCursorColumn::SourceColumn() const {
  if (FSourceColumn) return FSourceColumn;
  // The way to the cursor leads through the parent list. A column outside such a list gets null,
  // which is not kept, so a later call tries again.
  const auto* list = dynamic_cast<const TCVNCursorColumns*>(Parent());
  if (!list) return nullptr;
  FSourceColumn = static_cast<TCVNColumn*>(list->Cursor().Columns().FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

// ID and pointer change together; null resets the ID to 0 as well.
void TCVNCursorColumn::SetSourceColumn(TCVNColumn* value) {
  FSourceColumn = value;
  FSourceColumnID = value ? value->ID() : 0;
}

void TCVNCursorColumn::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  // The ID stays, so the next SourceColumn call finds the column again.
  FSourceColumn = nullptr;
}

void TCVNCursorColumn::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNCursorColumn*>(&fromObject)) {
    FSourceColumnID = from->FSourceColumnID;
    // The other column's pointer may lead into another cursor's Columns; the copied ID is looked
    // up afresh in this one's.
    FSourceColumn = nullptr;
  }
}

bool TCVNCursorColumn::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNCursorColumn*>(&objectToCompare);
  // An object of another class has no source ID to compare, so the base comparison alone decides.
  return !other || other->FSourceColumnID == FSourceColumnID;
}

void TCVNCursorColumn::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  // Written even for crcOnly, and after the base record, the order in which Load reads it.
  stream.WriteInteger(FSourceColumnID);
}

void TCVNCursorColumn::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FSourceColumnID = stream.ReadInteger();
  FSourceColumn = nullptr;
}

// ---- TCVNCursorColumns --------------------------------------------------------------------

TCVNCursorColumns::TCVNCursorColumns(TCVNCursor& ownerCursor) : TCVNCursorColumns(ownerCursor, true) {}

TCVNCursorColumns::TCVNCursorColumns(TCVNCursor& ownerCursor, bool ownsObjects)
    : TCVNCatalogObjects(nullptr, nullptr, ownsObjects), FCursor(&ownerCursor) {
  // Read from the cursor while the list is being made, so the cursor's character set must be set
  // before its lists are created.
  SetCatalogCharacterSet(ownerCursor.CharacterSet());
}

std::unique_ptr<TCVNConfigObject> TCVNCursorColumns::CreateObject() {
  return std::make_unique<TCVNCursorColumn>(nullptr, nullptr);
}

bool TCVNCursorColumns::IsDuplicate(const TCVNConfigObject& newObject,
                                    const TCVNConfigObject& existingObject) const {
  // A cursor column answers the name it stores; any other object (a class
  // derived from it too) goes through the names it answers.
  if (typeid(newObject) != typeid(TCVNCursorColumn) || typeid(existingObject) != typeid(TCVNCursorColumn))
    return TCVNCatalogObjects::IsDuplicate(newObject, existingObject);
  return SameTextIgnoreCase(newObject.NameField(), existingObject.NameField());
}

// ---- TCVNMappedCursorColumns ----------------------------------------------------------------

void TCVNMappedCursorColumns::Save(TCVNMemoryStream& stream, bool) {
  // No base record precedes the count. Columns at positions 2 and 0 are written as 2, 2, 0: twelve
  // bytes.
  stream.WriteInteger(Count());
  for (int32_t i = 0; i < Count(); ++i) stream.WriteInteger(Objects(i)->Position());
}

void TCVNMappedCursorColumns::Load(TCVNMemoryStream& stream) {
  Clear();
  const int32_t count = stream.ReadInteger();
  TCVNCursorColumns& columns = Cursor().CursorColumns();
  // Each position takes 4 bytes: a count of 3 with 8 bytes left is refused before any column is
  // added. The product is 64-bit because a count of 1073741824 times 4 would overflow 32 bits.
  if (count < 0 || int64_t{count} * 4 > stream.Available())
    throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", IntToStr16(count)});
  for (int32_t i = 0; i < count; ++i) {
    const int32_t position = stream.ReadInteger();
    if (position < 0 || position >= columns.Count()) {
      // Drops the references already added, so a failed load leaves no partial list.
      Clear();
      throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", IntToStr16(position)});
    }
    AddReference(columns.GetCursorColumn(position));
  }
}

// ---- TCVNMappedColumns ------------------------------------------------------------------------

void TCVNMappedColumns::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  if (const auto* mapped = dynamic_cast<const TCVNMappedCursorColumns*>(&fromObject)) {
    Clear();
    // Columns without a source are skipped, so the result can be shorter than the mapped list.
    for (int32_t i = 0; i < mapped->Count(); ++i)
      if (TCVNColumn* column = mapped->GetCursorColumn(i).SourceColumn()) AddReference(*column);
    return;
  }
  // The plain list assignment: the column layout belongs to the columns' own
  // list and is not worked out again here.
  TCVNCatalogObjects::Assign(fromObject, copyReferences);
}

// ---- TCVNCursorIndexes --------------------------------------------------------------------------

TCVNCursorIndexes::TCVNCursorIndexes(TCVNCursor& ownerCursor)
    : TCVNIndexes(nullptr, nullptr), FCursor(&ownerCursor) {
  SetCatalogCharacterSet(ownerCursor.CharacterSet());
}

// ---- Bookmark columns ------------------------------------------------------------------------------

TCVNColumn* TCVNBookmarkColumn::BookmarkSourceColumn() const {
  if (FBookmarkSourceColumn) return FBookmarkSourceColumn;
  const auto* list = dynamic_cast<const TCVNBookmarkColumns*>(Parent());
  if (!list) return nullptr;
  FBookmarkSourceColumn = static_cast<TCVNColumn*>(list->Columns().FindByID(SourceColumnID(), true));
  return FBookmarkSourceColumn;
}

TCVNString TCVNBookmarkColumn::GetName() const {
  const auto* list = dynamic_cast<const TCVNBookmarkColumns*>(Parent());
  if (FBookmarkSourceColumn) return FBookmarkSourceColumn->Name();
  if (!list) return {};
  // Unlike BookmarkSourceColumn, a missing ID gives an empty name here instead of an error, and
  // the column found is not kept.
  const auto* column = static_cast<const TCVNColumn*>(list->Columns().FindByID(SourceColumnID(), false));
  return column ? column->Name() : TCVNString();
}

void TCVNBookmarkColumn::ClearReferences() {
  TCVNIndexColumn::ClearReferences();
  FBookmarkSourceColumn = nullptr;
}

void TCVNBookmarkColumn::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNIndexColumn::Assign(fromObject, copyReferences);
  FBookmarkSourceColumn = nullptr;
  // The bookmark case must come first, since a bookmark column is an index column too. Its pointer
  // is taken as it stands; if null, the next BookmarkSourceColumn call looks the ID up.
  if (const auto* bookmark = dynamic_cast<const TCVNBookmarkColumn*>(&fromObject))
    FBookmarkSourceColumn = bookmark->FBookmarkSourceColumn;
  else if (const auto* indexColumn = dynamic_cast<const TCVNIndexColumn*>(&fromObject))
    FBookmarkSourceColumn = indexColumn->FindSourceColumn();
}

// Only a reference to the columns is kept. In TCVNCursorLists both lists are members of one
// object, with Columns declared first, so the reference stays good when the lists pass to another
// cursor.
TCVNBookmarkColumns::TCVNBookmarkColumns(TCVNColumns& columnsToUse)
    : TCVNIndexColumns(nullptr, nullptr), FColumns(columnsToUse) {
  SetCatalogCharacterSet(columnsToUse.CatalogCharacterSet());
}

std::unique_ptr<TCVNConfigObject> TCVNBookmarkColumns::CreateObject() {
  return std::make_unique<TCVNBookmarkColumn>(nullptr, nullptr);
}

}  // namespace cvn
