#pragma once
// Users and roles of the configuration. They share one name space. A user has
// a password, can be disabled, may open a limited number of sessions, holds a
// lock slot (its own range of the configuration lock file) and the roles
// granted to it; a role is a name that privileges are granted to. Roles are
// granted to users only, so they do not nest. Each writes the statement that
// creates or drops it, and each granted role its GRANT and REVOKE statement;
// no statement text carries a password.
//
// Stored records:
//   granted role  ID, Hidden, ReadOnly | RoleID i32 | GrantedByName
//                 (checksum form: Hidden, RoleID, GrantedByName)
//   user          the lockable record (ID, Name, Description, Hidden, ReadOnly,
//                 Attributes) | Password | PasswordChanged i64 | Disabled u8 |
//                 LockSlot i32 | MaxSessionCount i32 | the granted roles
//                 (checksum form: Name, Hidden, the user fields and the granted
//                 roles' checksum form). Before format 2.04 there are no
//                 Attributes and no PasswordChanged.
//   role          the lockable record.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/security/cvnauthorization.h"
#include "engine/catalog/security/cvnprivilege.h"

namespace cvn {

class TCVNRole;
class TCVNUser;

class TCVNUserRole : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  int32_t RoleID() const noexcept { return FRoleID; }
  const TCVNString& GrantedByName() const noexcept { return FGrantedBy.Name(); }
  // The role of RoleID; 401 when the configuration has no such role.
  TCVNRole& GetRole() const;
  // The same without raising: null when there is no such role.
  TCVNRole* FindRole() const;
  // Caches the role and takes its ID when that differs, marking the object modified.
  void SetRole(TCVNRole& value);
  // The user of GrantedByName; the system user when there is none.
  TCVNUser* GetGrantedBy() const;
  void SetGrantedBy(TCVNUser* value);
  // The user the role is granted to (the list's owner); null outside a user.
  TCVNUser* GrantedTo() const;

  bool GetNameRequired() const override { return false; }
  // The role's name (401 when the role no longer exists).
  TCVNString GetName() const override;
  TCVNString GetTypeName() const override { return u"granted role"; }
  void ClearReferences() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // The user holding the role depends on the role and on the granting user.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  // A dropped grantor becomes the system user.
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  // GRANT "role" TO "user" / REVOKE "role" FROM "user".
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

 private:
  mutable TCVNCachedReference<TCVNRole> FRole;
  int32_t FRoleID = 0;
  TCVNGrantor FGrantedBy;
};

// The roles granted to one user (its parent).
class TCVNUserRoles : public TCVNConfigObjects {
 public:
  explicit TCVNUserRoles(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "UserRoles"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"granted role"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Requires: 0 <= index < Count.
  TCVNUserRole& GetUserRole(int32_t index) const { return static_cast<TCVNUserRole&>(*Objects(index)); }
  // The same role.
  bool IsDuplicate(const TCVNConfigObject& newObject, const TCVNConfigObject& existingObject) const override;
  // The roles a user holds decide its privileges: a change starts a new
  // authorization epoch.
  void Changed() override;
};

// Names of the users and roles every configuration has.
inline constexpr std::u16string_view CVN_SYSTEM_USER_NAME = u"System";
inline constexpr std::u16string_view CVN_ADMINISTRATOR_USER_NAME = u"Administrator";
inline constexpr std::u16string_view CVN_ADMINISTRATORS_ROLE_NAME = u"Administrators";
inline constexpr std::u16string_view CVN_PUBLIC_ROLE_NAME = u"Public";

inline constexpr int32_t CVN_MAX_USERS = 4096;
inline constexpr int32_t CVN_MAX_USER_SESSIONS = 4096;

class TCVNUser : public TCVNAuthorization {
 public:
  explicit TCVNUser(TCVNConfigRoot* ownerConfig);
  ~TCVNUser() override;

  const TCVNString& Password() const noexcept { return FPassword; }
  // 100 "The user password cannot be blank" for an empty value (the password
  // stays); a different value (exact comparison) is stored with the current
  // local time as PasswordChanged, and marks the user modified.
  void SetPassword(std::u16string_view value);
  // Milliseconds timestamp (local time) of the last password change; 0 unknown.
  int64_t PasswordChanged() const noexcept { return FPasswordChanged; }
  bool Disabled() const noexcept { return FDisabled; }
  void SetDisabled(bool value);
  // 1..4096, given by the configuration; never copied by Assign.
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t value);
  int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t value);
  TCVNUserRoles& UserRoles() const noexcept { return *FUserRoles; }

  // True only for a user that is not the system user, is not disabled, has a
  // password, and whose password equals loginPassword exactly (case and
  // trailing blanks count). The comparison takes the same time wherever the
  // texts differ.
  virtual bool Login(std::u16string_view loginPassword) const;
  bool IsSystemUser() const noexcept;
  // Whether the role (by name) is among the user's granted roles.
  bool HasBeenGrantedRole(const TCVNRole& role) const;
  // Grants the role unless the user holds it, with effectiveUser as grantor.
  void GrantRole(TCVNUser* effectiveUser, TCVNRole& roleToGrant);
  // Revokes the role when the user holds it.
  void RevokeRole(const TCVNRole& roleToRevoke);

  TCVNString GetTypeName() const override { return u"user"; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override {
    return UserLockSpace(FLockSlot, lockType);
  }
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  void ClearReferences() override;
  void Reset() override;
  void Validate() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  // A dropped role is revoked; a dropped grantor becomes the system user.
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  // CREATE USER "name" / PASSWORD '<Password>' (never the password itself) /
  // DESCRIPTION '...' / ATTRIBUTES '...', the last two only when not empty.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 private:
  TCVNString FPassword;
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = CVN_MAX_USER_SESSIONS;
  std::unique_ptr<TCVNUserRoles> FUserRoles;
};

class TCVNRole : public TCVNAuthorization {
 public:
  using TCVNAuthorization::TCVNAuthorization;

  TCVNString GetTypeName() const override { return u"role"; }
  // CREATE ROLE "name" / DESCRIPTION / ATTRIBUTES as for users.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
};

class TCVNUsers : public TCVNConfigObjects {
 public:
  explicit TCVNUsers(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "Users"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"user"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  int32_t GetMaxCount() const override { return CVN_MAX_USERS; }
  // Requires: 0 <= index < Count.
  TCVNUser& GetUser(int32_t index) const { return static_cast<TCVNUser&>(*Objects(index)); }
  // The name against the users, then against the roles: 400 names the user or
  // role that holds it.
  void CheckUnique(const TCVNConfigObject& newObject) override;
  void CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) override;
  void Changed() override;

 private:
  bool FCheckingDuplicates = false;
};

class TCVNRoles : public TCVNConfigObjects {
 public:
  explicit TCVNRoles(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "Roles"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"role"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Requires: 0 <= index < Count.
  TCVNRole& GetRole(int32_t index) const { return static_cast<TCVNRole&>(*Objects(index)); }
  // The name against the roles, then against the users.
  void CheckUnique(const TCVNConfigObject& newObject) override;
  void CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) override;
  void Changed() override;

 private:
  bool FCheckingDuplicates = false;
};

}  // namespace cvn
