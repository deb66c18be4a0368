/*
 * Keeps the grants stored on privileged objects, each made of a privilege number, a grantee name
 * and a grantor name. The names are the lasting data: they are saved, compared and changed on a
 * rename, while pointers to users and roles are only cached for one authorization epoch and then
 * looked up again through the security root. A grant lives in a list whose parent is the
 * privileged object, so dependencies and modified marks are passed up to that object.
 */
#include "engine/catalog/security/cvnprivilege.h"

#include <array>

#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/security/cvnauthorization.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// A name's position is its privilege number, the value a grant saves, so reordering or inserting
// names would change the meaning of stored grants. The order has to stay that of
// TCVNPrivilegeNumber.
constexpr std::array<std::u16string_view, 12> kPrivilegeNames = {
    u"Select", u"Insert",   u"Update", u"Delete",  u"Create",  u"Alter",
    u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All",
};

constexpr TCVNInfoColumn kPrivilegeColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoVarChar(u"Privilege", 15, true),
    InfoVarChar(u"GrantedTo", 40, true),
    InfoVarChar(u"GrantedBy", 40, true),
};
constexpr std::u16string_view kPrivilegeIndexes[] = {u"Name", u"GrantedTo"};

}  // namespace

TCVNSecurityRoot* SecurityRoot(const TCVNConfigObject& object) {
  if (TCVNConfigRoot* root = object.Config())
    if (TCVNSecurityRoot* security = root->SecurityRootSeam()) return security;
  return RequiredSeam<TCVNSecurityRoot>(object.Config(), "TCVNSecurityRoot");
}

std::u16string_view GetPrivilegeName(int32_t number) noexcept {
  // The range test comes before the cast, because a negative number turned into size_t would index
  // far past the array: 10 gives "Execute", while -1 and 12 give an empty view.
  return number >= 0 && number < static_cast<int32_t>(kPrivilegeNames.size())
             ? kPrivilegeNames[static_cast<size_t>(number)]
             : std::u16string_view();
}

int32_t GetPrivilegeType(std::u16string_view name) noexcept {
  for (size_t i = 0; i < kPrivilegeNames.size(); ++i)
    if (SameTextIgnoreCase(kPrivilegeNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

TCVNInfoTable PrivilegesInfoTable(std::u16string_view tableName) {
  return {tableName, kPrivilegeColumns, kPrivilegeIndexes};
}

// ---- Grantor ---------------------------------------------------------------------------

TCVNUser* TCVNGrantor::Get(const TCVNConfigObject& holder) const {
  if (TCVNUser* cached = FUser.Get(holder)) return cached;
  TCVNSecurityRoot* root = SecurityRoot(holder);
  if (!root) return nullptr;
  // A miss falls back to the system user but leaves FName as it is, so a user of that name added
  // later is found once the epoch has changed.
  auto* found = static_cast<TCVNUser*>(root->Users().FindByName(FName, false));
  if (!found) found = &root->SystemUser();
  FUser.Set(found, holder);
  return found;
}

bool TCVNGrantor::Set(TCVNUser* value, const TCVNConfigObject& holder) {
  // A null value only empties the cache: the name stays, and the next Get resolves it again.
  FUser.Set(value, holder);
  if (!value || SameTextIgnoreCase(value->NameField(), FName)) return false;
  FName = value->NameField();
  return true;
}

bool TCVNGrantor::Rename(const TCVNConfigObject& referencedObject, std::u16string_view newName) {
  // Only a user can be a grantor, so a role of the same name changes nothing. The test reads the
  // object's present name, so this has to run before the object itself takes the new one.
  if (!dynamic_cast<const TCVNUser*>(&referencedObject) ||
      !SameTextIgnoreCase(FName, referencedObject.NameField()))
    return false;
  FName = newName;
  return true;
}

bool TCVNGrantor::Drop(const TCVNConfigObject& referencedObject, const TCVNConfigObject& holder) {
  if (!dynamic_cast<const TCVNUser*>(&referencedObject) ||
      !SameTextIgnoreCase(FName, referencedObject.NameField()))
    return false;
  TCVNSecurityRoot* root = SecurityRoot(holder);
  FName = root ? root->SystemUser().NameField() : TCVNString();
  // ChangeReferrers starts the new epoch only after all lists are changed. Until then the cached
  // pointer would still pass as valid and lead to the dropped user.
  FUser.Clear();
  return true;
}

// ---- Privilege -------------------------------------------------------------------------

void TCVNPrivilege::SetNumber(int32_t value) {
  if (value == FNumber) return;
  FNumber = value;
  SetModified(true);
}

TCVNAuthorization* TCVNPrivilege::GetGrantedTo() const {
  if (TCVNAuthorization* cached = FGrantedTo.Get(*this)) return cached;
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (!root) return nullptr;
  auto* found = static_cast<TCVNAuthorization*>(root->Authorizations().FindByName(FGrantedToName, false));
  // Only a hit is cached; an unknown name is searched for again on each call. There is no fallback
  // as for the grantor: a null grantee makes the grant count for nobody in
  // ComputeEffectivePrivileges.
  if (found) FGrantedTo.Set(found, *this);
  return found;
}

void TCVNPrivilege::SetGrantedTo(TCVNAuthorization* value) {
  FGrantedTo.Set(value, *this);
  if (value && !SameTextIgnoreCase(value->NameField(), FGrantedToName)) {
    FGrantedToName = value->NameField();
    SetModified(true);
  }
}

TCVNUser* TCVNPrivilege::GetGrantedBy() const { return FGrantedBy.Get(*this); }

void TCVNPrivilege::SetGrantedBy(TCVNUser* value) {
  if (FGrantedBy.Set(value, *this)) SetModified(true);
}

void TCVNPrivilege::ClearReferences() {
  TCVNConfigObject::ClearReferences();
  FGrantedTo.Clear();
  FGrantedBy.Clear();
}

void TCVNPrivilege::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNConfigObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNPrivilege*>(&fromObject)) {
    FNumber = from->FNumber;
    FGrantedToName = from->FGrantedToName;
    FGrantedBy.SetName(from->GrantedByName());
  }
}

bool TCVNPrivilege::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNPrivilege*>(&objectToCompare);
  return other && TCVNConfigObject::Compare(objectToCompare, compareID) && other->FNumber == FNumber &&
         SameTextIgnoreCase(other->FGrantedToName, FGrantedToName) &&
         SameTextIgnoreCase(other->GrantedByName(), GrantedByName());
}

void TCVNPrivilege::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  // Load reads these three fields in the same order after the base record. They are written for
  // the checksum form too, so a change here alters both.
  stream.WriteInteger(FNumber);
  stream.WriteString(FGrantedToName);
  stream.WriteString(GrantedByName());
}

void TCVNPrivilege::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  FNumber = stream.ReadInteger();
  FGrantedToName = stream.ReadString();
  FGrantedBy.SetName(stream.ReadString());
}

void TCVNPrivilege::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (!dynamic_cast<TCVNAuthorization*>(&referencedObject)) return;
  if (!SameTextIgnoreCase(FGrantedToName, referencedObject.NameField()) &&
      !SameTextIgnoreCase(GrantedByName(), referencedObject.NameField()))
    return;
  TCVNConfigObject* list = Parent();
  // The grant's parent is its list, and the list's parent is the privileged object, which is
  // recorded as the dependent. A grant outside such a list adds nothing.
  if (list && list->Parent()) referencedObject.GetDependencies().AddReference(*list->Parent());
}

void TCVNPrivilege::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  if (!dynamic_cast<TCVNAuthorization*>(&referencedObject)) return;
  // Grantee and grantor are tested separately because one user can be both: if "Anna" granted a
  // right to herself, renaming her to "Ann" changes both names.
  if (SameTextIgnoreCase(FGrantedToName, referencedObject.NameField())) {
    FGrantedToName = newName;
    SetModified(true);
  }
  if (FGrantedBy.Rename(referencedObject, newName)) SetModified(true);
}

void TCVNPrivilege::DropReferencedObject(TCVNConfigObject& referencedObject) {
  if (FGrantedBy.Drop(referencedObject, *this)) SetModified(true);
}

int32_t TCVNPrivilege::GetMemorySize() {
  return TCVNConfigObject::GetMemorySize() +
         2 * static_cast<int32_t>(FGrantedToName.size() + GrantedByName().size());
}

// ---- Privilege list ----------------------------------------------------------------------

std::unique_ptr<TCVNConfigObject> TCVNPrivileges::CreateObject() {
  return std::make_unique<TCVNPrivilege>(Config());
}

bool TCVNPrivileges::IsDuplicate(const TCVNConfigObject& newObject,
                                 const TCVNConfigObject& existingObject) const {
  const auto* added = dynamic_cast<const TCVNPrivilege*>(&newObject);
  const auto* existing = dynamic_cast<const TCVNPrivilege*>(&existingObject);
  // The grantor is left out, unlike in Compare: Select granted to one role by two different users
  // counts as the same grant.
  return added && existing && added->Number() == existing->Number() &&
         SameTextIgnoreCase(added->GrantedToName(), existing->GrantedToName());
}

bool TCVNPrivileges::GetModified() const { return Parent() ? Parent()->GetModified() : false; }

void TCVNPrivileges::SetModified(bool /*value*/) {
  // The argument is ignored, so passing false also marks the parent modified; a list without a
  // parent keeps no flag of its own.
  if (Parent()) Parent()->SetModified(true);
}

}  // namespace cvn
