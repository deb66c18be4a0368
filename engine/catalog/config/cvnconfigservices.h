#pragma once
// What the databases and stores of the configuration need of its root beyond
// users and roles: the engine's built-in secrets, which are settings with their
// historical defaults, and the catalog events through which the engine reads a
// database's catalog before a database reaches into it and writes or discards
// the change afterwards. The configuration root implements it; tests use a
// small root of their own. One session's tree; threads do not share it.

#include <string>

#include "engine/catalog/security/cvnsecurityroot.h"

namespace cvn {

class TCVNDatabaseContainer;

// Built-in secrets of the engine. A site may change them; every engine that
// shares its files or talks to its server must then use the same values.
struct TCVNEngineSecrets {
  // The signature remote stores expect when none is given.
  std::u16string DefaultSignature = u"pqx_hallmarks";
  // The password of encrypted files and frames when none is given.
  std::u16string DefaultEncryptionPassword = u"quintmarble";
  // The password the configuration gives its administrator user.
  std::u16string AdministratorPassword = u"KTWStandby";
};

// The secrets with their default values.
const TCVNEngineSecrets& DefaultEngineSecrets() noexcept;

class TCVNConfigServices : public TCVNSecurityRoot {
 public:
  virtual const TCVNEngineSecrets& Secrets() const = 0;
  // Raised around reading a database's catalog, and around changing it (begin,
  // then end or cancel). A handler reads the catalog and attaches it to the
  // database, and writes or discards the change; it may raise.
  virtual void DoBeginReadCatalog(TCVNDatabaseContainer& database) = 0;
  virtual void DoEndReadCatalog(TCVNDatabaseContainer& database) = 0;
  virtual void DoBeginUpdateCatalog(TCVNDatabaseContainer& database) = 0;
  virtual void DoCancelUpdateCatalog(TCVNDatabaseContainer& database) = 0;
  virtual void DoEndUpdateCatalog(TCVNDatabaseContainer& database) = 0;
};

// The services of an object's configuration; null when the object has no
// configuration (an object not yet in a tree). Requires: a root that
// implements it (std::logic_error otherwise, a wiring mistake).
TCVNConfigServices* ConfigServices(const TCVNConfigObject& object);
// The secrets of an object's configuration, the defaults for an object
// without one.
const TCVNEngineSecrets& EngineSecrets(const TCVNConfigObject& object);

}  // namespace cvn
