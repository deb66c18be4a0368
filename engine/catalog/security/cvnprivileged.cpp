/*
 * Gives configuration objects an owner and a list of grants, and works out from the grants what a
 * user may do. A check folds the grants that reach the user, directly or through a role, into a
 * bit set cached for one user and one authorization epoch; granting and revoking drop that set,
 * since its key does not cover the grants. The owner is stored by name and resolved to a cached
 * pointer on demand, and ownership alone adds no right to the set. The list classes look members
 * up and can refuse those the given user cannot see.
 */
#include "engine/catalog/security/cvnprivileged.h"

#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

bool IsAuthorization(const TCVNConfigObject& object) noexcept {
  return dynamic_cast<const TCVNAuthorization*>(&object) != nullptr;
}

}  // namespace

TCVNPrivilegedConfigObject::TCVNPrivilegedConfigObject(TCVNConfigRoot* ownerConfig,
                                                       std::unique_ptr<TCVNPrivileges> privileges)
    : TCVNPrivilegedConfigObject(ownerConfig, nullptr, std::move(privileges)) {}

TCVNPrivilegedConfigObject::TCVNPrivilegedConfigObject(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser,
                                                       std::unique_ptr<TCVNPrivileges> privileges)
    : TCVNLockableConfigObject(ownerConfig),
      FPrivileges(privileges ? std::move(privileges) : std::make_unique<TCVNPrivileges>(ownerConfig)) {
  // The list passes modified marks up to its parent, and its grants record the parent as the
  // dependent object, so it must be tied to this object before grants are added.
  FPrivileges->SetParent(this);
  // A user without a name counts as no user. The system user's name is then stored without a
  // cached pointer, and GetOwner looks it up on first use.
  if (ownerUser && !ownerUser->NameField().empty()) {
    FOwner.Set(ownerUser, *this);
    FOwnerName = ownerUser->NameField();
  } else {
    FOwnerName = SystemUserName();
  }
}

TCVNPrivilegedConfigObject::~TCVNPrivilegedConfigObject() = default;

TCVNString TCVNPrivilegedConfigObject::SystemUserName() const {
  TCVNSecurityRoot* root = SecurityRoot(*this);
  return root ? root->SystemUser().NameField() : TCVNString();
}

void TCVNPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) CreateDynamicPart();
}

// Setting the flag is what keeps CheckDynamicCreation from calling this again on the next lookup
// or visibility check.
void TCVNPrivilegedConfigObject::CreateDynamicPart() { FDynamicallyCreated = true; }

// ---- Owner -----------------------------------------------------------------------------------

TCVNUser* TCVNPrivilegedConfigObject::GetOwner() {
  if (TCVNUser* cached = FOwner.Get(*this)) return cached;
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (!root) return nullptr;
  TCVNUser* owner = nullptr;
  if (!FOwnerName.empty()) {
    owner = static_cast<TCVNUser*>(root->Users().FindByName(FOwnerName, false));
    // An owner that no longer exists is replaced for good: the system user's name overwrites the
    // stored one, whereas TCVNGrantor::Get keeps the name it could not find.
    if (!owner) {
      owner = &root->SystemUser();
      FOwnerName = owner->NameField();
    }
  } else {
    // An empty name means that the record was loaded with an owner ID. The lookup is asked to
    // raise on a miss, and the next line relies on that by reading the owner without a null test.
    // Once the name is filled in, later calls go by name.
    owner = static_cast<TCVNUser*>(root->Users().FindByID(FOwnerID, true));
    FOwnerName = owner->NameField();
  }
  FOwner.Set(owner, *this);
  return owner;
}

void TCVNPrivilegedConfigObject::SetOwner(TCVNUser* value) {
  // Null empties the cached pointer but keeps the stored name, so the next GetOwner returns the
  // named owner again.
  FOwner.Set(value, *this);
  ClearEffectivePrivileges();
  if (value && !SameTextIgnoreCase(value->NameField(), FOwnerName)) {
    FOwnerName = value->NameField();
    SetModified(true);
  }
}

void TCVNPrivilegedConfigObject::RemoveOwner(const TCVNUser& ownerToRemove) {
  if (!SameTextIgnoreCase(FOwnerName, ownerToRemove.NameField())) return;
  FOwnerName = SystemUserName();
  // The cached pointer is valid until the epoch changes, so without this GetOwner could still
  // return the removed user although the name is already the system user's.
  FOwner.Clear();
  ClearEffectivePrivileges();
}

void TCVNPrivilegedConfigObject::UpdateOwner(const TCVNUser& ownerToUpdate, std::u16string_view newName) {
  if (!SameTextIgnoreCase(FOwnerName, ownerToUpdate.NameField())) return;
  FOwnerName = newName;
  // The name is replaced first, so that the next GetOwner resolves the new one; this also drops
  // the cached effective privileges.
  ClearReferences();
}

// ---- Grants ----------------------------------------------------------------------------------

bool TCVNPrivilegedConfigObject::FindPrivilege(const TCVNConfigObject& authorization, int32_t number,
                                               int32_t& index) const {
  // Grantees are matched by name alone, ignoring case, so the search needs no lookup of the users
  // or roles. The pair of number and name is the same key that TCVNPrivileges::IsDuplicate uses.
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    const TCVNPrivilege& privilege = FPrivileges->GetPrivilege(i);
    if (privilege.Number() == number &&
        SameTextIgnoreCase(privilege.GrantedToName(), authorization.NameField())) {
      index = i;
      return true;
    }
  }
  index = -1;
  return false;
}

void TCVNPrivilegedConfigObject::GrantPrivilege(TCVNUser* effectiveUser, TCVNAuthorization* grantTo,
                                                int32_t privilegeToGrant) {
  int32_t index;
  // An existing grant is left untouched, including its grantor, which makes repeated grants
  // harmless. The grantee is dereferenced here and must not be null.
  if (FindPrivilege(*grantTo, privilegeToGrant, index)) return;
  std::unique_ptr<TCVNConfigObject> object = FPrivileges->GetNewObject();
  auto& privilege = static_cast<TCVNPrivilege&>(*object);
  privilege.SetNumber(privilegeToGrant);
  privilege.SetGrantedTo(grantTo);
  privilege.SetGrantedBy(effectiveUser);
  FPrivileges->Add(std::move(object));
  // The cached set is keyed by user and epoch only, so it would not notice the new grant by
  // itself.
  ClearEffectivePrivileges();
}

void TCVNPrivilegedConfigObject::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  // Covers numbers 0 to 10, so a grantee without earlier grants receives 11 entries. prAll (11) is
  // never stored by this loop.
  for (int32_t number = prSelect; number <= prExecute; ++number)
    GrantPrivilege(effectiveUser, grantTo, number);
}

void TCVNPrivilegedConfigObject::GrantRestrictedPrivileges(TCVNUser* effectiveUser,
                                                           TCVNAuthorization* grantTo) {
  for (int32_t number : {prSelect, prInsert, prUpdate, prDelete})
    GrantPrivilege(effectiveUser, grantTo, number);
}

void TCVNPrivilegedConfigObject::RevokePrivilege(const TCVNConfigObject& wasGrantedTo,
                                                 int32_t privilegeToRevoke) {
  int32_t index;
  if (!FindPrivilege(wasGrantedTo, privilegeToRevoke, index)) return;
  FPrivileges->Delete(index);
  ClearEffectivePrivileges();
}

void TCVNPrivilegedConfigObject::RevokeAllPrivileges(const TCVNConfigObject& wasGrantedTo) {
  for (int32_t number = prSelect; number <= prExecute; ++number) RevokePrivilege(wasGrantedTo, number);
}

void TCVNPrivilegedConfigObject::GrantDefaultPrivileges() {
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (!root) return;
  TCVNUser& system = root->SystemUser();
  auto* administrators =
      static_cast<TCVNRole*>(root->Roles().FindByName(CVN_ADMINISTRATORS_ROLE_NAME, false));
  auto* everybody = static_cast<TCVNRole*>(root->Roles().FindByName(CVN_PUBLIC_ROLE_NAME, false));
  // On a system object the administrators get only the four data rights, Select to Delete, and the
  // owner is not considered. Starting from an empty list with both roles present, this path gives
  // 11 + 4 + 4 = 19 grants; another object owned by an ordinary user gets 11 + 11 + 11 + 4 = 37.
  if (SystemObject()) {
    GrantAllPrivileges(&system, &system);
    if (administrators) GrantRestrictedPrivileges(&system, administrators);
  } else {
    TCVNUser* owner = GetOwner();
    // When the system user is itself the owner, the owner's grant below covers it.
    if (owner != &system) GrantAllPrivileges(&system, &system);
    if (administrators) GrantAllPrivileges(&system, administrators);
    if (owner) GrantAllPrivileges(&system, owner);
  }
  // A role that the configuration lacks is skipped, so the object simply starts without its
  // grants.
  if (everybody) GrantRestrictedPrivileges(&system, everybody);
}

void TCVNPrivilegedConfigObject::GrantOwnerPrivileges() {
  TCVNSecurityRoot* root = SecurityRoot(*this);
  TCVNUser* owner = GetOwner();
  if (root && owner) GrantAllPrivileges(&root->SystemUser(), owner);
}

// ---- Checks ----------------------------------------------------------------------------------

TCVNPrivilegeSet TCVNPrivilegedConfigObject::ComputeEffectivePrivileges(const TCVNUser& user) {
  const TCVNSecurityRoot* root = SecurityRoot(*this);
  const uint64_t epoch = root ? root->AuthorizationEpoch() : 0;
  // Only the last user checked is remembered, so alternating between two users computes the set
  // anew each time. The epoch is compared because a change of users or roles can alter who a grant
  // reaches even when the grants stay the same.
  if (FEffectivePrivilegesSet && FEffectiveUserID == user.ID() && FEffectiveEpoch == epoch)
    return FEffectivePrivileges;
  TCVNPrivilegeSet privileges = 0;
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    const TCVNPrivilege& privilege = FPrivileges->GetPrivilege(i);
    const TCVNAuthorization* grantee = privilege.GetGrantedTo();
    bool counts = false;
    // Users are compared by ID and roles through the user's role grants. A grantee name that
    // resolves to nothing matches neither branch and adds no right.
    if (const auto* granteeUser = dynamic_cast<const TCVNUser*>(grantee))
      counts = granteeUser->ID() == user.ID();
    else if (const auto* granteeRole = dynamic_cast<const TCVNRole*>(grantee))
      counts = user.HasBeenGrantedRole(*granteeRole);
    // Rights only add up; there is no grant that takes one away. Select (bit 0) through a role and
    // Execute (bit 10) granted directly give 1 + 1024 = 1025.
    if (counts) IncludePrivilege(privileges, privilege.Number());
  }
  FEffectivePrivileges = privileges;
  FEffectiveUserID = user.ID();
  FEffectiveEpoch = epoch;
  FEffectivePrivilegesSet = true;
  return privileges;
}

bool TCVNPrivilegedConfigObject::ObjectVisible(const TCVNUser& effectiveUser) {
  CheckDynamicCreation();
  const TCVNPrivilegeSet privileges = ComputeEffectivePrivileges(effectiveUser);
  // Select or Execute is enough to see the object. A user whose only right is Alter (bit 5, a set
  // of 32) does not see it.
  return PrivilegeInSet(privileges, prSelect) || PrivilegeInSet(privileges, prExecute);
}

bool TCVNPrivilegedConfigObject::CheckPrivilege(const TCVNUser& effectiveUser, int32_t privilegeToCheck) {
  // Passing prAll tests bit 11 alone, not whether all the other rights are present.
  return PrivilegeInSet(ComputeEffectivePrivileges(effectiveUser), privilegeToCheck);
}

// ---- States ----------------------------------------------------------------------------------

void TCVNPrivilegedConfigObject::SetObjectState(TCVNObjectState state, bool value) noexcept {
  // The states form a set, so an object can be in a transaction and a batch update at once. They
  // are not counted: after two starts of the same state, a single end clears it.
  if (value)
    FObjectState.Include(state);
  else
    FObjectState.Exclude(state);
}

void TCVNPrivilegedConfigObject::StartTransaction() { SetObjectState(osInTransaction, true); }
void TCVNPrivilegedConfigObject::EndTransaction() { SetObjectState(osInTransaction, false); }
void TCVNPrivilegedConfigObject::StartBatchUpdate() { SetObjectState(osInBatchUpdate, true); }
void TCVNPrivilegedConfigObject::EndBatchUpdate() { SetObjectState(osInBatchUpdate, false); }
void TCVNPrivilegedConfigObject::StartRepair() { SetObjectState(osInRepair, true); }
void TCVNPrivilegedConfigObject::EndRepair() { SetObjectState(osInRepair, false); }
void TCVNPrivilegedConfigObject::StartUpdatingCheckSum() { SetObjectState(osUpdatingCheckSum, true); }
void TCVNPrivilegedConfigObject::EndUpdatingCheckSum() { SetObjectState(osUpdatingCheckSum, false); }

// ---- Overrides -------------------------------------------------------------------------------

void TCVNPrivilegedConfigObject::SetSystemObject(bool value) {
  TCVNLockableConfigObject::SetSystemObject(value);
  // The grants are kept in a list with flags of its own, so each of these setters has to pass the
  // value on to keep list and object in step.
  FPrivileges->SetSystemObject(value);
}

void TCVNPrivilegedConfigObject::SetTemporary(bool value) {
  TCVNLockableConfigObject::SetTemporary(value);
  FPrivileges->SetTemporary(value);
}

void TCVNPrivilegedConfigObject::SetTemporaryForSession(bool value) {
  TCVNLockableConfigObject::SetTemporaryForSession(value);
  FPrivileges->SetTemporaryForSession(value);
}

void TCVNPrivilegedConfigObject::ClearReferences() {
  TCVNLockableConfigObject::ClearReferences();
  ClearEffectivePrivileges();
  // Only the pointer goes; the stored owner name stays and lets GetOwner resolve it again.
  FOwner.Clear();
}

void TCVNPrivilegedConfigObject::Reset() {
  TCVNLockableConfigObject::Reset();
  FPrivileges->Reset();
}

void TCVNPrivilegedConfigObject::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNLockableConfigObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNPrivilegedConfigObject*>(&fromObject)) {
    FOwnerName = from->FOwnerName;
    FPrivileges->Assign(*from->FPrivileges, copyReferences);
  }
}

void TCVNPrivilegedConfigObject::Validate() {
  TCVNLockableConfigObject::Validate();
  FPrivileges->Validate();
}

void TCVNPrivilegedConfigObject::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNLockableConfigObject::Save(stream, crcOnly);
  // The owner and the grants are left out of the checksum form, so changing either does not alter
  // the checksum part written here.
  if (crcOnly) return;
  // Always the current layout: the owner by name.
  if (FOwnerName.empty())
    if (TCVNUser* owner = GetOwner()) FOwnerName = owner->NameField();
  stream.WriteString(FOwnerName);
  FPrivileges->Save(stream, false);
}

void TCVNPrivilegedConfigObject::Load(TCVNMemoryStream& stream) {
  TCVNLockableConfigObject::Load(stream);
  // Older records hold the owner's ID and newer ones the name. The field that was not read is
  // reset, because GetOwner takes an empty name as the sign to search by ID. The next Save writes
  // the name in either case.
  if (GetConfigVersion() < CVN_VERSION_2_00) {
    FOwnerID = stream.ReadInteger();
    FOwnerName.clear();
  } else {
    FOwnerName = stream.ReadString();
    FOwnerID = 0;
  }
  // A record that names no owner it can be saved with again is refused now,
  // not on every later write (the users are read before any owned object).
  if (FOwnerName.empty())
    if (TCVNSecurityRoot* root = SecurityRoot(*this); root && !root->Users().FindByID(FOwnerID, false))
      throw ECVNException(TCVNErrorTemplate::Corrupt,
                          {GetTypeName(), NameField(),
                           GetConfigVersion() < CVN_VERSION_2_00
                               ? FormatStr(u"the owner ID %s names no user", {IntToStr16(FOwnerID)})
                               : TCVNString(u"the owner name is empty")});
  // The grants follow the owner in the stream, in the order Save writes them.
  FPrivileges->Load(stream);
}

void TCVNPrivilegedConfigObject::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (!IsAuthorization(referencedObject)) return;
  if (SameTextIgnoreCase(FOwnerName, referencedObject.NameField()))
    referencedObject.GetDependencies().AddReference(*this);
  // The list is asked as well, so an object that names the authorization only as grantee or
  // grantor also becomes a dependent.
  FPrivileges->AddReferenceDependency(referencedObject);
}

void TCVNPrivilegedConfigObject::ChangeReferencedName(TCVNConfigObject& referencedObject,
                                                      std::u16string_view newName) {
  if (!IsAuthorization(referencedObject)) return;
  // Matching needs the old name still on the referenced object, so the rename must reach the
  // referrers before the object takes its new name.
  if (SameTextIgnoreCase(FOwnerName, referencedObject.NameField())) {
    FOwnerName = newName;
    SetModified(true);
  }
  // The cached owner pointer can stay, since a rename keeps the same user object; only the stored
  // names have to follow.
  FPrivileges->ChangeReferencedName(referencedObject, newName);
  ClearEffectivePrivileges();
}

void TCVNPrivilegedConfigObject::DropReferencedObject(TCVNConfigObject& referencedObject) {
  if (!IsAuthorization(referencedObject)) return;
  if (SameTextIgnoreCase(FOwnerName, referencedObject.NameField())) {
    FOwnerName = SystemUserName();
    // The dropped user would otherwise still be served from the cache, because the new epoch
    // begins only after all referring lists have been handled.
    FOwner.Clear();
    SetModified(true);
  }
  // Runs backwards because Delete moves later grants down: going forward, deleting index 1 of
  // three would bring the last grant to index 1 and the loop would skip it. Grants to the dropped
  // authorization go, while the others only have their grantor replaced where it was the dropped
  // user.
  for (int32_t i = FPrivileges->Count() - 1; i >= 0; --i) {
    TCVNPrivilege& privilege = FPrivileges->GetPrivilege(i);
    if (SameTextIgnoreCase(privilege.GrantedToName(), referencedObject.NameField()))
      FPrivileges->Delete(i);
    else
      privilege.DropReferencedObject(referencedObject);
  }
  ClearEffectivePrivileges();
}

int32_t TCVNPrivilegedConfigObject::GetMemorySize() {
  return TCVNLockableConfigObject::GetMemorySize() + 2 * static_cast<int32_t>(FOwnerName.size()) +
         FPrivileges->GetMemorySize();
}

int32_t TCVNPrivilegedConfigObject::GetMemoryCount() { return 1 + FPrivileges->GetMemoryCount(); }

// ---- Privileged lists ------------------------------------------------------------------------

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNPrivilegedConfigObjects::CreatePrivilegedObject(
    TCVNUser* /*ownerUser*/) {
  // Null tells GetNewObject that this list has no kind of member to create for an owner, and it
  // then throws std::logic_error.
  return nullptr;
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNPrivilegedConfigObjects::GetNewObject(TCVNUser* ownerUser) {
  std::unique_ptr<TCVNPrivilegedConfigObject> object = CreatePrivilegedObject(ownerUser);
  if (!object) throw std::logic_error("this list cannot create owned members");
  // The new member takes the list's flags before it is returned, and through the setters of the
  // privileged object its grant list takes them too. It is not yet added to the list: the caller
  // owns it.
  object->SetParent(this);
  object->SetSystemObject(SystemObject());
  object->SetTemporary(Temporary());
  object->SetTemporaryForSession(TemporaryForSession());
  return object;
}

TCVNPrivilegedConfigObject* TCVNPrivilegedConfigObjects::FindByID(int32_t searchID,
                                                                  const TCVNUser* effectiveUser,
                                                                  bool raiseException) {
  auto* found = dynamic_cast<TCVNPrivilegedConfigObject*>(TCVNConfigObjects::FindByID(searchID, true));
  if (!found) return nullptr;
  found->CheckDynamicCreation();
  // An object the user cannot see is reported with the same error as an unknown ID. The test needs
  // both a user and raiseException; without either, the object is returned whatever its grants
  // say.
  if (effectiveUser && raiseException && !found->ObjectVisible(*effectiveUser)) IDNotFoundError(searchID);
  return found;
}

TCVNPrivilegedConfigObject* TCVNPrivilegedConfigObjects::FindByName(std::u16string_view searchName,
                                                                    const TCVNUser* effectiveUser,
                                                                    bool raiseException) {
  auto* found =
      dynamic_cast<TCVNPrivilegedConfigObject*>(TCVNConfigObjects::FindByName(searchName, raiseException));
  // Null also covers a member that was found but is not a privileged object, since the cast fails
  // for it.
  if (!found) return nullptr;
  CheckFoundByName(*found, searchName, effectiveUser, raiseException);
  return found;
}

TCVNPrivilegedConfigObject* TCVNPrivilegedConfigObjects::FindByInternalName(std::u16string_view searchName,
                                                                            const TCVNUser* effectiveUser,
                                                                            bool raiseException) {
  auto* found = dynamic_cast<TCVNPrivilegedConfigObject*>(
      TCVNConfigObjects::FindByInternalName(searchName, raiseException));
  if (!found) return nullptr;
  CheckFoundByName(*found, searchName, effectiveUser, raiseException);
  return found;
}

void TCVNPrivilegedConfigObjects::CheckFoundByName(TCVNPrivilegedConfigObject& found,
                                                   std::u16string_view searchName,
                                                   const TCVNUser* effectiveUser, bool raiseException) {
  // Runs even when no user is given, so both lookups by name return an object whose dynamic part
  // has been created.
  found.CheckDynamicCreation();
  if (effectiveUser && raiseException && !found.ObjectVisible(*effectiveUser)) NameNotFoundError(searchName);
}

}  // namespace cvn
