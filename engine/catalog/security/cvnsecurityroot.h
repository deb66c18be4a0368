#pragma once
// What users, roles and privileged objects need of the configuration root that
// owns them: the users and roles, the list of all authorizations, the system
// user, the lists whose members refer to users and roles, the authorization
// epoch that dates every cached privilege, and the catalog updates that must
// go with a rename or a drop. The configuration root implements it; tests use
// a small root of their own. One session's tree; threads do not share it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnconfigroot.h"

namespace cvn {

class TCVNAuthorizations;
class TCVNRoles;
class TCVNUser;
class TCVNUsers;

// The catalogs of the configuration's databases, opened for a change that
// reaches into them (a user or role renamed or dropped). Destroying it without
// End cancels the update of every catalog.
class TCVNCatalogUpdates {
 public:
  virtual ~TCVNCatalogUpdates() = default;
  // Writes the changed catalogs; when one cannot be written the others are
  // cancelled and the error passes on.
  virtual void End() = 0;
};

class TCVNSecurityRoot : public TCVNConfigRoot {
 public:
  TCVNSecurityRoot* SecurityRootSeam() noexcept override { return this; }
  virtual TCVNUsers& Users() = 0;
  virtual TCVNRoles& Roles() = 0;
  virtual TCVNAuthorizations& Authorizations() = 0;
  // The built-in user "System", owner and grantor of last resort; it can never
  // log in.
  virtual TCVNUser& SystemUser() = 0;
  // The lists whose members may refer to users and roles (owners, grantees,
  // grantors, run users), in the order the dependency operations visit them:
  // users, roles, databases, jobs, stores. Lists the root does not have are left
  // out.
  virtual std::vector<TCVNConfigObjects*> AuthorizationReferrers() = 0;
  // Refills the authorization list (all users, then all roles) and starts a new
  // authorization epoch. Called after every change of the users or roles.
  virtual void RefreshAuthorizations() = 0;
  // Changes with every change of the users, roles or the roles granted to users;
  // a cached privilege or cached user or role pointer is valid for one epoch.
  virtual uint64_t AuthorizationEpoch() const = 0;
  virtual void NewAuthorizationEpoch() = 0;
  // Opens the catalog of every database for a change of the references to a
  // user or role. When one cannot be opened, those already opened are cancelled
  // and the error passes on: nothing has changed.
  virtual std::unique_ptr<TCVNCatalogUpdates> BeginCatalogUpdates() = 0;
};

// The security root of an object's configuration; null when the object has no
// configuration (an object not yet in a tree). Requires: a root that
// implements it (std::logic_error otherwise, a wiring mistake).
TCVNSecurityRoot* SecurityRoot(const TCVNConfigObject& object);

}  // namespace cvn
