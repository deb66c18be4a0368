/*
 * Keeps the users and roles of a configuration and the roles granted to each user. A user owns a
 * list of grants, and each grant holds its role by ID and its grantor by name, resolving pointers
 * on demand through the security root. Setters mark an object modified only on a real change. A
 * change in a grant list starts a new authorization epoch, while a change in the user or role list
 * refreshes the authorizations, so cached pointers and privileges expire. Users and roles share
 * one set of names, so each list also checks the other before an addition or a rename.
 */
#include "engine/catalog/security/cvnusers.h"

#include <openssl/crypto.h>

#include "engine/catalog/objects/cvnflagscope.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kUserRoleColumns[] = {
    InfoVarChar(u"Name", 40, true), InfoVarChar(u"GrantedTo", 40, true), InfoVarChar(u"GrantedBy", 40, true),
    InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kUserRoleIndexes[] = {u"Name", u"GrantedTo"};
constexpr TCVNInfoColumn kUserColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoVarChar(u"Password", 40, false),
    InfoColumn(u"PasswordLastChanged", CVN_TYPE_TIMESTAMP),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kRoleColumns[] = {
    InfoVarChar(u"Name", 40, true), InfoClob(u"Description", false), InfoClob(u"Attributes", false),
    InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// Equal texts, compared unit by unit whatever they hold: the time taken does
// not tell how much of a guess was right.
bool SameSecret(std::u16string_view a, std::u16string_view b) noexcept {
  // With unequal lengths the first text is compared with itself, so the read never runs past the
  // end of the shorter one, and sameLength alone makes the result false. For 8 units against 3, 16
  // bytes of a are compared with themselves and the answer is still false.
  const bool sameLength = a.size() == b.size();
  const std::u16string_view other = sameLength ? b : a;
  return CRYPTO_memcmp(a.data(), other.data(), a.size() * sizeof(char16_t)) == 0 && sameLength;
}

}  // namespace

// ---- Granted role ------------------------------------------------------------------------

TCVNRole* TCVNUserRole::FindRole() const {
  // The cached pointer holds for one authorization epoch. After that the role is looked up again
  // by its ID, and a failed look-up is not cached.
  if (TCVNRole* cached = FRole.Get(*this)) return cached;
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (!root) return nullptr;
  auto* found = static_cast<TCVNRole*>(root->Roles().FindByID(FRoleID, false));
  if (found) FRole.Set(found, *this);
  return found;
}

// The raising form of FindRole, for callers that cannot go on without the role. The final throw
// covers a grant that has no configuration yet, where there is no role list to report the missing
// ID.
TCVNRole& TCVNUserRole::GetRole() const {
  if (TCVNRole* found = FindRole()) return *found;
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (root) root->Roles().IDNotFoundError(FRoleID);
  throw ECVNException(TCVNErrorTemplate::NotExists, {u"role", IntToStr16(FRoleID)});
}

void TCVNUserRole::SetRole(TCVNRole& value) {
  // Cached before the ID is compared, so setting the same role again renews the pointer without
  // marking the grant modified.
  FRole.Set(&value, *this);
  if (value.ID() == FRoleID) return;
  FRoleID = value.ID();
  SetModified(true);
}

TCVNUser* TCVNUserRole::GetGrantedBy() const { return FGrantedBy.Get(*this); }

void TCVNUserRole::SetGrantedBy(TCVNUser* value) {
  if (FGrantedBy.Set(value, *this)) SetModified(true);
}

TCVNUser* TCVNUserRole::GrantedTo() const {
  // The parent of a grant is the list, and the parent of that list is the user, as set in the
  // TCVNUser constructor. A grant not yet in a list has no holder and gives null.
  return Parent() ? dynamic_cast<TCVNUser*>(Parent()->Parent()) : nullptr;
}

// The name is read from the role and not stored in the grant, so it follows a renamed role at
// once. It raises when the role cannot be found.
TCVNString TCVNUserRole::GetName() const { return GetRole().NameField(); }

void TCVNUserRole::ClearReferences() {
  TCVNConfigObject::ClearReferences();
  // Only the pointer goes; FRoleID stays, so FindRole can resolve the role again.
  FRole.Clear();
  FGrantedBy.Clear();
}

void TCVNUserRole::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNConfigObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNUserRole*>(&fromObject)) {
    FRoleID = from->FRoleID;
    FGrantedBy.SetName(from->GrantedByName());
  }
}

void TCVNUserRole::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  // The role is stored by ID and the grantor by name. Load must read them in this same order.
  stream.WriteInteger(FRoleID);
  stream.WriteString(GrantedByName());
}

void TCVNUserRole::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  FRoleID = stream.ReadInteger();
  FGrantedBy.SetName(stream.ReadString());
}

void TCVNUserRole::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // The type is tested as well as the ID, because the ID alone would not tell a role from a user
  // with the same number.
  const bool grantedRole = dynamic_cast<TCVNRole*>(&referencedObject) && referencedObject.ID() == FRoleID;
  const bool grantor = dynamic_cast<TCVNUser*>(&referencedObject) &&
                       SameTextIgnoreCase(referencedObject.NameField(), GrantedByName());
  if (!grantedRole && !grantor) return;
  // The dependency is recorded on the user who holds the grant, not on the grant itself. A grant
  // without a holder adds nothing.
  if (TCVNUser* holder = GrantedTo()) referencedObject.GetDependencies().AddReference(*holder);
}

void TCVNUserRole::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  // Only the grantor is kept by name. A renamed role needs nothing here, since the grant refers to
  // it by ID.
  if (FGrantedBy.Rename(referencedObject, newName)) SetModified(true);
}

void TCVNUserRole::DropReferencedObject(TCVNConfigObject& referencedObject) {
  if (FGrantedBy.Drop(referencedObject, *this)) SetModified(true);
}

TCVNString TCVNUserRole::GetCreateSQL(bool, bool, bool) const {
  const TCVNUser* user = GrantedTo();
  return u"GRANT " + QuoteSQLName(GetName()) + u" TO " + QuoteSQLName(user ? user->NameField() : u"");
}

TCVNString TCVNUserRole::GetDropSQL(bool, bool) const {
  const TCVNUser* user = GrantedTo();
  return u"REVOKE " + QuoteSQLName(GetName()) + u" FROM " + QuoteSQLName(user ? user->NameField() : u"");
}

const TCVNInfoTable& TCVNUserRoles::InfoTable() {
  static const TCVNInfoTable table{u"UserRoles", kUserRoleColumns, kUserRoleIndexes};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNUserRoles::CreateObject() {
  return std::make_unique<TCVNUserRole>(Config());
}

bool TCVNUserRoles::IsDuplicate(const TCVNConfigObject& newObject,
                                const TCVNConfigObject& existingObject) const {
  const auto* added = dynamic_cast<const TCVNUserRole*>(&newObject);
  const auto* existing = dynamic_cast<const TCVNUserRole*>(&existingObject);
  // Compared by role ID, so a user holds a role once, whoever granted it.
  return added && existing && added->RoleID() == existing->RoleID();
}

void TCVNUserRoles::Changed() {
  // Granting or revoking a role leaves the users and roles themselves unchanged, so a new epoch is
  // enough and the authorization list is not refilled.
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) root->NewAuthorizationEpoch();
}

// ---- User ----------------------------------------------------------------------------------

TCVNUser::TCVNUser(TCVNConfigRoot* ownerConfig)
    : TCVNAuthorization(ownerConfig), FUserRoles(std::make_unique<TCVNUserRoles>(ownerConfig)) {
  // GrantedTo climbs through this parent to find the holder; without it the grants would have no
  // user in their SQL or dependencies.
  FUserRoles->SetParent(this);
}

TCVNUser::~TCVNUser() = default;

void TCVNUser::SetPassword(std::u16string_view value) {
  if (value.empty()) RaiseMetadataError(u"The user password cannot be blank");
  // Setting the same password again is no change and keeps the time of the last one.
  if (value == FPassword) return;
  FPassword = value;
  FPasswordChanged = CurrentTimeStamp(false);
  SetModified(true);
}

void TCVNUser::SetDisabled(bool value) {
  if (value == FDisabled) return;
  FDisabled = value;
  SetModified(true);
}

void TCVNUser::SetLockSlot(int32_t value) {
  if (value == FLockSlot) return;
  FLockSlot = value;
  SetModified(true);
}

void TCVNUser::SetMaxSessionCount(int32_t value) {
  if (value == FMaxSessionCount) return;
  FMaxSessionCount = value;
  SetModified(true);
}

bool TCVNUser::IsSystemUser() const noexcept {
  // Identity is decided by address, not by name: a copy of the system user is not the system user.
  TCVNSecurityRoot* root = SecurityRoot(*this);
  return root && &root->SystemUser() == this;
}

bool TCVNUser::Login(std::u16string_view loginPassword) const {
  // The test for an empty password matters because SameSecret finds two empty texts equal, so a
  // user without a password would otherwise be let in with an empty guess.
  if (IsSystemUser() || FDisabled || FPassword.empty()) return false;
  return SameSecret(FPassword, loginPassword);
}

bool TCVNUser::HasBeenGrantedRole(const TCVNRole& role) const {
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    // FindRole and not GetRole: a grant whose role cannot be found is passed over instead of
    // raising.
    const TCVNRole* granted = FUserRoles->GetUserRole(i).FindRole();
    if (granted && SameTextIgnoreCase(granted->NameField(), role.NameField())) return true;
  }
  return false;
}

void TCVNUser::GrantRole(TCVNUser* effectiveUser, TCVNRole& roleToGrant) {
  // A role already held is left as it is, including its first grantor.
  if (HasBeenGrantedRole(roleToGrant)) return;
  std::unique_ptr<TCVNConfigObject> object = FUserRoles->GetNewObject();
  auto& granted = static_cast<TCVNUserRole&>(*object);
  // The role is set before Add, since the duplicate test compares role IDs and the name of the
  // grant comes from its role.
  granted.SetRole(roleToGrant);
  granted.SetGrantedBy(effectiveUser);
  FUserRoles->Add(std::move(object));
}

void TCVNUser::RevokeRole(const TCVNRole& roleToRevoke) {
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    const TCVNRole* granted = FUserRoles->GetUserRole(i).FindRole();
    if (granted && SameTextIgnoreCase(granted->NameField(), roleToRevoke.NameField())) {
      // Deleting shifts the later grants, so the loop ends here. One deletion is enough, as a role
      // is held once. A role the user does not hold changes nothing.
      FUserRoles->Delete(i);
      return;
    }
  }
}

void TCVNUser::SetSystemObject(bool value) {
  TCVNAuthorization::SetSystemObject(value);
  FUserRoles->SetSystemObject(value);
}

void TCVNUser::SetTemporary(bool value) {
  TCVNAuthorization::SetTemporary(value);
  FUserRoles->SetTemporary(value);
}

void TCVNUser::SetTemporaryForSession(bool value) {
  TCVNAuthorization::SetTemporaryForSession(value);
  FUserRoles->SetTemporaryForSession(value);
}

void TCVNUser::ClearReferences() {
  TCVNAuthorization::ClearReferences();
  FUserRoles->ClearReferences();
}

void TCVNUser::Reset() {
  TCVNAuthorization::Reset();
  FUserRoles->Reset();
}

void TCVNUser::Validate() {
  TCVNAuthorization::Validate();
  FUserRoles->Validate();
}

void TCVNUser::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNAuthorization::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNUser*>(&fromObject)) {
    // The lock slot is not among the copied fields, so the target keeps its own.
    FPassword = from->FPassword;
    FPasswordChanged = from->FPasswordChanged;
    FDisabled = from->FDisabled;
    FMaxSessionCount = from->FMaxSessionCount;
    FUserRoles->Assign(*from->FUserRoles, copyReferences);
  }
}

void TCVNUser::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNAuthorization::Save(stream, crcOnly);
  stream.WriteString(FPassword);
  stream.WriteLargeInt(FPasswordChanged);
  stream.WriteBoolean(FDisabled);
  stream.WriteInteger(FLockSlot);
  stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(stream, crcOnly);
}

void TCVNUser::Load(TCVNMemoryStream& stream) {
  TCVNAuthorization::Load(stream);
  FPassword = stream.ReadString();
  // Records before format 2.04 do not hold this time. Reading it from them would take the bytes of
  // the fields that follow and misplace the rest of the record.
  if (GetConfigVersion() >= CVN_VERSION_2_04) FPasswordChanged = stream.ReadLargeInt();
  FDisabled = stream.ReadBoolean();
  FLockSlot = CheckedLockSlot(stream.ReadInteger(), CVN_MAX_LOCK_SLOT);
  FMaxSessionCount = stream.ReadInteger();
  FUserRoles->Load(stream);
}

void TCVNUser::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  FUserRoles->AddReferenceDependency(referencedObject);
}

void TCVNUser::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  FUserRoles->ChangeReferencedName(referencedObject, newName);
}

void TCVNUser::DropReferencedObject(TCVNConfigObject& referencedObject) {
  // A role that goes is revoked from every user who holds it, as the
  // privileges granted to it disappear from the objects.
  if (const auto* role = dynamic_cast<const TCVNRole*>(&referencedObject)) {
    // Runs from the end because a deletion moves the later grants down. With three grants,
    // deleting index 1 moves index 2 to 1, and a forward loop would step over it.
    for (int32_t i = FUserRoles->Count() - 1; i >= 0; --i)
      if (FUserRoles->GetUserRole(i).RoleID() == role->ID()) FUserRoles->Delete(i);
  }
  // The remaining grants still get the call, since the dropped object may be the grantor of some
  // of them.
  FUserRoles->DropReferencedObject(referencedObject);
}

TCVNString TCVNUser::GetCreateSQL(bool, bool, bool) const {
  // The password clause holds the fixed text <Password>, so the stored password does not appear in
  // the generated SQL.
  return JoinCreateText({u"CREATE USER " + QuoteSQLName(NameField()), u"PASSWORD '<Password>'"},
                        Description(), Attributes());
}

TCVNString TCVNUser::GetDropSQL(bool, bool) const { return u"DROP USER " + QuoteSQLName(NameField()); }

int32_t TCVNUser::GetMemorySize() {
  // A password character is a 16-bit unit, hence two bytes each.
  return TCVNAuthorization::GetMemorySize() + 2 * static_cast<int32_t>(FPassword.size()) +
         FUserRoles->GetMemorySize();
}

int32_t TCVNUser::GetMemoryCount() { return 1 + FUserRoles->GetMemoryCount(); }

// ---- Role ----------------------------------------------------------------------------------

TCVNString TCVNRole::GetCreateSQL(bool, bool, bool) const {
  return JoinCreateText({u"CREATE ROLE " + QuoteSQLName(NameField())}, Description(), Attributes());
}

TCVNString TCVNRole::GetDropSQL(bool, bool) const { return u"DROP ROLE " + QuoteSQLName(NameField()); }

// ---- Collections ---------------------------------------------------------------------------

const TCVNInfoTable& TCVNUsers::InfoTable() {
  static const TCVNInfoTable table{u"Users", kUserColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNUsers::CreateObject() { return std::make_unique<TCVNUser>(Config()); }

void TCVNUsers::CheckUnique(const TCVNConfigObject& newObject) {
  // This check and the one in TCVNRoles call each other. Adding a user checks the users, then the
  // roles, whose check calls back here and returns at once because the flag is set. Without the
  // flag the two would recurse without end.
  if (FCheckingDuplicates) return;
  TCVNFlagScope checking(FCheckingDuplicates);
  TCVNConfigObjects::CheckUnique(newObject);
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) root->Roles().CheckUnique(newObject);
}

void TCVNUsers::CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) {
  TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    root->Roles().TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
}

void TCVNUsers::Changed() {
  // Refills the list of all authorizations and starts a new epoch, so role pointers and privileges
  // cached before the change are not used after it.
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) root->RefreshAuthorizations();
}

const TCVNInfoTable& TCVNRoles::InfoTable() {
  static const TCVNInfoTable table{u"Roles", kRoleColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNRoles::CreateObject() { return std::make_unique<TCVNRole>(Config()); }

void TCVNRoles::CheckUnique(const TCVNConfigObject& newObject) {
  if (FCheckingDuplicates) return;
  TCVNFlagScope checking(FCheckingDuplicates);
  TCVNConfigObjects::CheckUnique(newObject);
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) root->Users().CheckUnique(newObject);
}

void TCVNRoles::CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) {
  TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
  // The mirror of the check in TCVNUsers, with the same qualified call to keep the two from
  // calling each other.
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    root->Users().TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
}

void TCVNRoles::Changed() {
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) root->RefreshAuthorizations();
}

}  // namespace cvn
