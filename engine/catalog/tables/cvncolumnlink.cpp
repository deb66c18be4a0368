/*
 * Resolves a stored column ID to a column object and keeps the two in step. The ID is what is
 * saved, loaded and assigned; the pointer is only a cache, filled by FindColumn or SetColumn and
 * dropped whenever the ID may belong to another set of columns. Dependencies are recorded for the
 * owner, not for the link itself.
 */
#include "engine/catalog/tables/cvncolumnlink.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

TCVNColumn* TCVNColumnLink::FindColumn() const {
  // Only a hit is cached. After a miss the pointer stays null, so a later call searches again and
  // finds a column added meanwhile.
  if (!FColumn)
    if (TCVNColumns* columns = LinkColumns())
      FColumn = static_cast<TCVNColumn*>(columns->FindByID(FColumnID, false));
  return FColumn;
}

TCVNColumn& TCVNColumnLink::Column() const {
  if (TCVNColumn* column = FindColumn()) return *column;
  // The list raises its own error when there is one; the throw below serves a link that has no
  // columns to look in.
  if (TCVNColumns* columns = LinkColumns()) columns->IDNotFoundError(FColumnID);
  throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", IntToStr16(FColumnID)});
}

void TCVNColumnLink::SetColumn(TCVNColumn& column) {
  FColumn = &column;
  if (column.ID() == FColumnID) return;
  FColumnID = column.ID();
  SetModified(true);
}

void TCVNColumnLink::ClearReferences() {
  TCVNCatalogObject::ClearReferences();
  FColumn = nullptr;
}

TCVNConfigObject* TCVNColumnLink::GetDependencyParentObject() {
  TCVNConfigObject* owner = LinkOwner();
  return owner ? owner->GetDependencyParentObject() : this;
}

void TCVNColumnLink::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNConfigObject* owner = LinkOwner();
  // The type is tested as well as the ID, because an object of another kind may carry the same
  // number.
  if (owner && referencedObject.ID() == FColumnID && dynamic_cast<TCVNColumn*>(&referencedObject))
    referencedObject.GetDependencies().AddReference(*owner);
}

void TCVNColumnLink::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  if (referencedObject.ID() != FColumnID || !dynamic_cast<TCVNColumn*>(&referencedObject)) return;
  // The cached pointer stays, since it is the same column under a new ID.
  FColumnID = newID;
  SetModified(true);
}

void TCVNColumnLink::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNColumnLink*>(&fromObject)) {
    FColumnID = from->FColumnID;
    // The source's pointer is not taken over: the same ID must be looked up among the columns of
    // this link's own owner.
    FColumn = nullptr;
  }
}

bool TCVNColumnLink::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNColumnLink*>(&objectToCompare);
  if (!other) return false;
  if (compareID) return other->FColumnID == FColumnID;
  const TCVNColumn* column = FindColumn();
  const TCVNColumn* otherColumn = other->FindColumn();
  // Links whose column cannot be found compare as different, even when both are missing.
  return column && otherColumn && SameTextIgnoreCase(column->NameField(), otherColumn->NameField());
}

void TCVNColumnLink::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  stream.WriteInteger(FColumnID);
}

void TCVNColumnLink::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FColumnID = stream.ReadInteger();
  FColumn = nullptr;
}

TCVNString TCVNColumnLink::GetCreateSQL(bool, bool, bool) const { return QuoteSQLName(Column().NameField()); }

void TCVNColumnLink::AppendCreateSQL(TCVNString& text, bool, bool, bool) const {
  AppendQuotedSQLName(text, Column().NameField());
}

}  // namespace cvn
