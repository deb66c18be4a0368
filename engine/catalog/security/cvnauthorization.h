#pragma once
// Authorizations: the users and roles that privileges are granted to. An
// authorization keeps its Attributes; renaming or dropping it reaches every
// object that refers to it (owners, grantees, grantors) in the users, roles,
// databases, jobs and stores of its configuration, and the catalogs of the
// databases, which are opened for the change first: when one cannot be, the
// rename or drop fails before anything has changed.

#include <cstdint>
#include <memory>

#include "engine/catalog/objects/cvnlockable.h"
#include "engine/catalog/security/cvnsecurityroot.h"

namespace cvn {

class TCVNUsers;
class TCVNRoles;

class TCVNAuthorization : public TCVNLockableConfigObject {
 public:
  using TCVNLockableConfigObject::TCVNLockableConfigObject;

  TCVNString GetTypeName() const override { return u"authorization"; }
  bool GetUseAttributes() const override { return true; }
  // Users and roles may be named like dotted identifiers (IsValidName).
  bool IsValidObjectName(std::u16string_view name) const override;
  // The users, roles, databases, jobs and stores that refer to the
  // authorization.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  void DropDependents() override;
};

// All users, then all roles, of one configuration; a referring list that the
// configuration refills whenever the users or roles change.
class TCVNAuthorizations : public TCVNConfigObjects {
 public:
  explicit TCVNAuthorizations(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig, false) {}

  static const TCVNInfoTable& InfoTable();  // "Authorizations"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"authorization"; }
  // Requires: 0 <= index < Count.
  TCVNAuthorization& GetAuthorization(int32_t index) const {
    return static_cast<TCVNAuthorization&>(*Objects(index));
  }
  // Empties the list, then adds every user and every role in their order.
  void Refill(const TCVNUsers& users, const TCVNRoles& roles);
};

}  // namespace cvn
