#pragma once
// TCVNPrivilegedConfigObject: an object that can be owned and on which
// privileges are granted: the databases and stores of the configuration and,
// in each catalog, the schemas, tables, views, procedures and functions. It
// carries its owner (by name), the list of privileges granted on it and a cache
// of the privileges one user holds on it, valid for one authorization epoch.
//
// Every new object receives default grants, all made by the system user: all
// privileges to the system user (for a system object, or when the owner is
// another user), to the "Administrators" role (only the restricted set on a
// system object) and to the owner, and the restricted set to the "Public" role.
// Which privileges "all" and "restricted" are is the object's own choice.
//
// A user's privileges on an object are those granted to the user and to the
// roles granted to the user; nothing else (the system user and administrators
// hold theirs through the default grants). Objects a user holds neither Select
// nor Execute on are invisible to that user: look-ups report them as missing.
//
// Stored record: the lockable record, then (outside the checksum form)
// OwnerName (OwnerID i32 in formats before 2.00) and the privileges list.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/objects/cvnlockable.h"
#include "engine/catalog/security/cvnprivilege.h"

namespace cvn {

class TCVNUser;

class TCVNPrivilegedConfigObject : public TCVNLockableConfigObject {
 public:
  // Owned by the system user; privileges is the list class to keep the grants
  // in (a plain TCVNPrivileges when null).
  explicit TCVNPrivilegedConfigObject(TCVNConfigRoot* ownerConfig,
                                      std::unique_ptr<TCVNPrivileges> privileges = nullptr);
  // Owned by ownerUser (the system user when it is null or has no name).
  TCVNPrivilegedConfigObject(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser,
                             std::unique_ptr<TCVNPrivileges> privileges = nullptr);
  ~TCVNPrivilegedConfigObject() override;

  bool DynamicCreation() const noexcept { return FDynamicCreation; }
  void SetDynamicCreation(bool value) noexcept { FDynamicCreation = value; }
  bool DynamicallyCreated() const noexcept { return FDynamicallyCreated; }
  // Builds the dynamic part once, for an object with DynamicCreation.
  void CheckDynamicCreation();
  // Builds the part of the object made on first use; the base only marks it built.
  virtual void CreateDynamicPart();

  TCVNPrivileges& Privileges() const noexcept { return *FPrivileges; }
  TCVNObjectStates ObjectState() const noexcept { return FObjectState; }
  int32_t ManagerHandle() const noexcept { return FManagerHandle; }
  void SetManagerHandle(int32_t value) noexcept { FManagerHandle = value; }

  const TCVNString& OwnerName() const noexcept { return FOwnerName; }
  int32_t OwnerID() const noexcept { return FOwnerID; }
  // The owner: the user of OwnerName, and the system user (taking its name)
  // when there is none; for an object stored before format 2.00 the user of
  // OwnerID (401 when there is none). Null only without a configuration.
  TCVNUser* GetOwner();
  // Caches the owner; takes its name when that differs (ignoring case), marking
  // the object modified.
  void SetOwner(TCVNUser* value);
  // When OwnerToRemove owns the object, the system user does (not a change).
  void RemoveOwner(const TCVNUser& ownerToRemove);
  // When OwnerToUpdate owns the object, its new name is taken.
  void UpdateOwner(const TCVNUser& ownerToUpdate, std::u16string_view newName);

  // ---- Grants ------------------------------------------------------------------------
  // The index of the privilege number granted to the authorization (by name,
  // ignoring case); false and -1 when there is none.
  bool FindPrivilege(const TCVNConfigObject& authorization, int32_t number, int32_t& index) const;
  // Grants the privilege to GrantTo with effectiveUser as grantor, unless it is
  // granted already. Requires: grantTo is not null.
  void GrantPrivilege(TCVNUser* effectiveUser, TCVNAuthorization* grantTo, int32_t privilegeToGrant);
  // Every privilege 0..10 in the base; the object's own set in databases and stores.
  virtual void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo);
  // Select, Insert, Update and Delete in the base.
  virtual void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo);
  // Nothing when the privilege was not granted.
  void RevokePrivilege(const TCVNConfigObject& wasGrantedTo, int32_t privilegeToRevoke);
  void RevokeAllPrivileges(const TCVNConfigObject& wasGrantedTo);
  // The default grants (see the file comment), made by the system user.
  void GrantDefaultPrivileges();
  // All privileges to the owner, made by the system user.
  void GrantOwnerPrivileges();

  // ---- Checks ------------------------------------------------------------------------
  // The privileges the user holds on the object (cached per user and epoch).
  TCVNPrivilegeSet ComputeEffectivePrivileges(const TCVNUser& user);
  TCVNPrivilegeSet EffectivePrivileges() const noexcept { return FEffectivePrivileges; }
  void ClearEffectivePrivileges() noexcept { FEffectivePrivilegesSet = false; }
  // The dynamic part built, the user holds Select or Execute (a kind of
  // object may see it otherwise).
  virtual bool ObjectVisible(const TCVNUser& effectiveUser);
  bool CheckPrivilege(const TCVNUser& effectiveUser, int32_t privilegeToCheck);

  // ---- States (not stored) -----------------------------------------------------------
  // Set and clear the matching ObjectState; subclasses pass them on (a database
  // to its default schema, a schema to its tables).
  virtual void StartTransaction();
  virtual void EndTransaction();
  virtual void StartBatchUpdate();
  virtual void EndBatchUpdate();
  virtual void StartRepair();
  virtual void EndRepair();
  virtual void StartUpdatingCheckSum();
  virtual void EndUpdatingCheckSum();

  TCVNString GetTypeName() const override { return u"privileged object"; }
  bool GetUseAttributes() const override { return true; }
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  void ClearReferences() override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Validate() override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // A record with neither an owner name nor the ID of an existing user is
  // corrupt (601): it could never be saved again.
  void Load(TCVNMemoryStream& stream) override;
  // For a user or role: the object depends on its owner, grantees and grantors.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  // A renamed user or role: the owner name and the privileges follow.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  // A dropped user or role: the system user owns what it owned, the privileges
  // granted to it go, and those it granted name the system user as grantor.
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 private:
  void SetObjectState(TCVNObjectState state, bool value) noexcept;
  // The system user's name, empty without a security root.
  TCVNString SystemUserName() const;

  bool FDynamicCreation = false;
  bool FDynamicallyCreated = false;
  TCVNCachedReference<TCVNUser> FOwner;
  int32_t FOwnerID = 0;
  TCVNString FOwnerName;
  std::unique_ptr<TCVNPrivileges> FPrivileges;
  int32_t FEffectiveUserID = 0;
  uint64_t FEffectiveEpoch = 0;
  bool FEffectivePrivilegesSet = false;
  TCVNPrivilegeSet FEffectivePrivileges = 0;
  TCVNObjectStates FObjectState;
  int32_t FManagerHandle = 0;
};

// A list of privileged objects: look-ups that take the effective user report
// the objects the user may not see as missing.
class TCVNPrivilegedConfigObjects : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  // A bare member owned by OwnerUser; null in the base.
  virtual std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser);
  // CreatePrivilegedObject with the list as parent and the list's flags.
  // Requires: CreatePrivilegedObject gives an object.
  std::unique_ptr<TCVNPrivilegedConfigObject> GetNewObject(TCVNUser* ownerUser);
  using TCVNConfigObjects::GetNewObject;
  // The plain look-up (FindByID always raises 401 for a missing ID), the dynamic
  // part built; with a user and raiseException an object the user may not see
  // raises 401 as if it did not exist. With raiseException false an invisible
  // object is returned.
  TCVNPrivilegedConfigObject* FindByID(int32_t searchID, const TCVNUser* effectiveUser, bool raiseException);
  TCVNPrivilegedConfigObject* FindByName(std::u16string_view searchName, const TCVNUser* effectiveUser,
                                         bool raiseException);
  TCVNPrivilegedConfigObject* FindByInternalName(std::u16string_view searchName,
                                                 const TCVNUser* effectiveUser, bool raiseException);
  using TCVNConfigObjects::FindByID;
  using TCVNConfigObjects::FindByInternalName;
  using TCVNConfigObjects::FindByName;

 protected:
  // What a look-up by name does with the member it found: the dynamic part
  // built; with a user and raiseException a member the user may not see
  // raises 401 as if it did not exist.
  void CheckFoundByName(TCVNPrivilegedConfigObject& found, std::u16string_view searchName,
                        const TCVNUser* effectiveUser, bool raiseException);
};

}  // namespace cvn
