#pragma once
// Privileges: the numbers and names of the rights that can be granted on an
// object, and the privilege objects a privileged object keeps in its list, each
// naming the user or role it was granted to and the user who granted it.
//
// Stored record of a privilege: the base record without a name (ID, Hidden,
// ReadOnly), then Number i32, GrantedToName, GrantedByName; the checksum form
// is Hidden and the same three fields.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/security/cvnsecurityroot.h"

namespace cvn {

class TCVNAuthorization;

// Privilege numbers. prAll is only a word of the SQL statements: the grant
// operations stop at prExecute.
enum TCVNPrivilegeNumber : int32_t {
  prSelect = 0,
  prInsert = 1,
  prUpdate = 2,
  prDelete = 3,
  prCreate = 4,
  prAlter = 5,
  prDrop = 6,
  prMaintain = 7,
  prBackup = 8,
  prRestore = 9,
  prExecute = 10,
  prAll = 11,
};

// A set of privileges: bit n for number n.
using TCVNPrivilegeSet = uint32_t;

// "Select" ... "All"; empty for a number outside 0..11.
std::u16string_view GetPrivilegeName(int32_t number) noexcept;
// The number whose name equals the text ignoring case; -1 when none.
int32_t GetPrivilegeType(std::u16string_view name) noexcept;
// Bit (number and 31) of the set.
constexpr bool PrivilegeInSet(TCVNPrivilegeSet set, int32_t number) noexcept {
  return (set & (1u << (static_cast<uint32_t>(number) & 31))) != 0;
}
constexpr void IncludePrivilege(TCVNPrivilegeSet& set, int32_t number) noexcept {
  set |= 1u << (static_cast<uint32_t>(number) & 31);
}

// A pointer to a user or role that an object caches. It is valid for one
// authorization epoch of the object's root: any change of the users or roles
// makes the holder resolve it again by name or ID. Without a root it stays.
template <typename T>
class TCVNCachedReference {
 public:
  T* Get(const TCVNConfigObject& holder) const noexcept {
    return FObject && FEpoch == EpochOf(holder) ? FObject : nullptr;
  }
  void Set(T* object, const TCVNConfigObject& holder) noexcept {
    FObject = object;
    FEpoch = EpochOf(holder);
  }
  void Clear() noexcept { FObject = nullptr; }

 private:
  static uint64_t EpochOf(const TCVNConfigObject& holder) noexcept {
    const TCVNSecurityRoot* root = SecurityRoot(holder);
    return root ? root->AuthorizationEpoch() : 0;
  }
  T* FObject = nullptr;
  uint64_t FEpoch = 0;
};

// The user who granted a privilege or a role, kept by name. Renaming the user
// renames the grantor; dropping it makes the system user the grantor.
class TCVNGrantor {
 public:
  const TCVNString& Name() const noexcept { return FName; }
  void SetName(std::u16string_view value) { FName = value; }
  // The user of the name; the system user when there is none; null without a
  // security root.
  TCVNUser* Get(const TCVNConfigObject& holder) const;
  // Caches the user; true when its name (ignoring case) replaced the stored one.
  bool Set(TCVNUser* value, const TCVNConfigObject& holder);
  // For the user referencedObject: true when the grantor name followed it.
  bool Rename(const TCVNConfigObject& referencedObject, std::u16string_view newName);
  bool Drop(const TCVNConfigObject& referencedObject, const TCVNConfigObject& holder);
  void Clear() noexcept { FUser.Clear(); }

 private:
  mutable TCVNCachedReference<TCVNUser> FUser;
  TCVNString FName;
};

class TCVNPrivilege : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  int32_t Number() const noexcept { return FNumber; }
  // Marks the privilege modified when the number changes.
  void SetNumber(int32_t value);
  const TCVNString& GrantedToName() const noexcept { return FGrantedToName; }
  const TCVNString& GrantedByName() const noexcept { return FGrantedBy.Name(); }
  // The user or role of GrantedToName among the configuration's authorizations;
  // null when there is none.
  TCVNAuthorization* GetGrantedTo() const;
  // Caches the authorization and takes its name when that differs (ignoring
  // case), marking the privilege modified.
  void SetGrantedTo(TCVNAuthorization* value);
  // The user of GrantedByName; the system user when there is none.
  TCVNUser* GetGrantedBy() const;
  void SetGrantedBy(TCVNUser* value);

  bool GetNameRequired() const override { return false; }
  // The privilege's name ("Select" ...).
  TCVNString GetName() const override { return TCVNString(GetPrivilegeName(FNumber)); }
  TCVNString GetTypeName() const override { return u"privilege"; }
  void ClearReferences() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Equal numbers and names equal ignoring case.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // For a user or role named as grantee or grantor: the privileged object that
  // holds the privilege depends on it.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  // A renamed user or role: grantee and grantor names follow.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  // A dropped user: the grantor becomes the system user. (Privileges granted to
  // a dropped authorization are removed by the privileged object.)
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  int32_t GetMemorySize() override;

 private:
  int32_t FNumber = 0;
  mutable TCVNCachedReference<TCVNAuthorization> FGrantedTo;
  TCVNString FGrantedToName;
  TCVNGrantor FGrantedBy;
};

// The owning list of the privileges of one privileged object (its parent).
class TCVNPrivileges : public TCVNConfigObjects {
 public:
  explicit TCVNPrivileges(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  TCVNString GetTypeName() const override { return u"privilege"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Requires: 0 <= index < Count.
  TCVNPrivilege& GetPrivilege(int32_t index) const { return static_cast<TCVNPrivilege&>(*Objects(index)); }
  // The same number granted to the same authorization (ignoring case).
  bool IsDuplicate(const TCVNConfigObject& newObject, const TCVNConfigObject& existingObject) const override;
  // The privileged object's flag: a change of a privilege is a change of it.
  bool GetModified() const override;
  void SetModified(bool value) override;
};

// The privileges table of a configuration list of privileged objects (for
// example "DatabasePrivileges"): Name, Privilege, GrantedTo and GrantedBy,
// indexed on Name and GrantedTo.
TCVNInfoTable PrivilegesInfoTable(std::u16string_view tableName);

}  // namespace cvn
