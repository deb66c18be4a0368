/*
 * Answers questions about version, modified flag, character set and ID for schema objects and
 * their collections by passing them to the catalog each was built with, and falls back to a fixed
 * or stored value where there is none. Reading the modified flag needs only a catalog, while
 * setting it must first pass ReachesCatalog. The two Member functions ask the parent list before
 * the object's own catalog, so a list that is saving in another version also decides what its
 * members see.
 */
#include "engine/catalog/catalog/cvncatalogobject.h"

#include "engine/foundation/base/cvnfinally.h"

namespace cvn {

// The list classes pass themselves in here too, so a list that has no parent yet leaves its
// catalog's flag alone.
bool ReachesCatalog(const TCVNConfigObject& object, const TCVNCatalog* catalog) noexcept {
  return catalog && object.Parent() && !object.SystemObject() && !object.Temporary() &&
         !object.TemporaryForSession();
}

// ---- TCVNCatalogObject -----------------------------------------------------------------------

int64_t TCVNCatalogObject::GetConfigVersion() const { return FCatalog ? FCatalog->Version() : 0; }

bool TCVNCatalogObject::GetModified() const { return FCatalog ? FCatalog->GetModified() : false; }

void TCVNCatalogObject::SetModified(bool value) {
  if (ReachesCatalog(*this, FCatalog)) FCatalog->SetModified(value);
}

void TCVNCatalogObject::AssignID() {
  // An ID that is already set is kept, so a repeated call does not draw another number from the
  // catalog.
  if (ID() == 0 && FCatalog) SetID(FCatalog->GetNextID());
}

// ---- TCVNCatalogObjects ----------------------------------------------------------------------

TCVNCatalogObjects::TCVNCatalogObjects(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog,
                                       bool ownsObjects)
    : TCVNConfigObjects(ownerConfig, ownsObjects),
      FCatalog(ownerCatalog),
      FCatalogVersion(CVN_FORMAT_VERSION),
      FCatalogCharacterSet(ownerConfig ? ownerConfig->CharacterSet() : csAnsi) {}

int64_t TCVNCatalogObjects::CatalogVersion() const {
  // Tested before the catalog, because a list that belongs to one must still answer with the
  // version being saved.
  if (FSaveVersion) return *FSaveVersion;
  return FCatalog ? FCatalog->Version() : FCatalogVersion;
}

void TCVNCatalogObjects::SaveForVersion(TCVNMemoryStream& stream, int64_t version) {
  FSaveVersion = version;
  // Clears the override on every way out, including an exception from Save. It resets to empty
  // rather than to an earlier value, so calls on one list must not be nested.
  TCVNFinally restore([this] { FSaveVersion.reset(); });
  Save(stream, false);
}

int32_t TCVNCatalogObjects::CatalogCharacterSet() const {
  return FCatalog ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

bool TCVNCatalogObjects::GetModified() const { return FCatalog ? FCatalog->GetModified() : false; }

void TCVNCatalogObjects::SetModified(bool value) {
  if (ReachesCatalog(*this, FCatalog)) FCatalog->SetModified(value);
}

// ---- Privileged catalog objects ---------------------------------------------------------------

int64_t TCVNPrivilegedCatalogObject::GetConfigVersion() const { return FCatalog ? FCatalog->Version() : 0; }

bool TCVNPrivilegedCatalogObject::GetModified() const { return FCatalog ? FCatalog->GetModified() : false; }

void TCVNPrivilegedCatalogObject::SetModified(bool value) {
  if (ReachesCatalog(*this, FCatalog)) FCatalog->SetModified(value);
}

void TCVNPrivilegedCatalogObject::AssignID() {
  if (ID() == 0 && FCatalog) SetID(FCatalog->GetNextID());
}

bool TCVNPrivilegedCatalogObjects::GetModified() const { return FCatalog ? FCatalog->GetModified() : false; }

void TCVNPrivilegedCatalogObjects::SetModified(bool value) {
  if (ReachesCatalog(*this, FCatalog)) FCatalog->SetModified(value);
}

// ---- Members -----------------------------------------------------------------------------------

int64_t MemberCatalogVersion(const TCVNConfigObject& object) {
  // While the list saves for version 5 under a catalog of version 7, its members get 5 here;
  // asking their own catalog first would give 7.
  if (const auto* list = dynamic_cast<const TCVNCatalogObjects*>(object.Parent()))
    return list->CatalogVersion();
  if (const auto* member = dynamic_cast<const TCVNCatalogObject*>(&object); member && member->Catalog())
    return member->Catalog()->Version();
  return CVN_FORMAT_VERSION;
}

int32_t MemberCatalogCharacterSet(const TCVNConfigObject& object) {
  if (const auto* list = dynamic_cast<const TCVNCatalogObjects*>(object.Parent()))
    return list->CatalogCharacterSet();
  if (const auto* member = dynamic_cast<const TCVNCatalogObject*>(&object); member && member->Catalog())
    return member->Catalog()->GetConfigCharacterSet();
  return object.Config() ? object.Config()->CharacterSet() : csAnsi;
}

}  // namespace cvn
