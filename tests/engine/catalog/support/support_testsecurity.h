#pragma once
// A configuration root for the tests of users, roles, privileges, databases and
// stores: it owns those lists, makes the built-in users and roles (System,
// Administrators, Public and the Administrator user) and records the catalog
// events; a small catalog with one schema of tables stands for a database's
// catalog.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/security/cvnusers.h"

namespace cvn::test {

// The object the root's lists hang from: no name, type word "configuration".
class TTestRootObject : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;
  bool GetNameRequired() const override { return false; }
  TCVNString GetTypeName() const override { return u"configuration"; }
};

class TTestSecurityConfig : public TCVNConfigServices {
 public:
  explicit TTestSecurityConfig(int32_t characterSet = csUnicode);
  ~TTestSecurityConfig() override;

  int32_t CharacterSet() const override { return FCharacterSet; }
  int64_t Version() const override { return FVersion; }
  void SetVersion(int64_t value) { FVersion = value; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  int32_t GetNextID() override { return ++LastID; }
  void DoObjectRemoved(TCVNConfigObject& /*configObject*/) override {}

  TCVNUsers& Users() override { return *FUsers; }
  TCVNRoles& Roles() override { return *FRoles; }
  TCVNAuthorizations& Authorizations() override { return *FAuthorizations; }
  TCVNUser& SystemUser() override { return *System; }
  std::vector<TCVNConfigObjects*> AuthorizationReferrers() override;
  void RefreshAuthorizations() override;
  uint64_t AuthorizationEpoch() const override { return FEpoch; }
  void NewAuthorizationEpoch() override { ++FEpoch; }
  std::unique_ptr<TCVNCatalogUpdates> BeginCatalogUpdates() override {
    return FDatabases->BeginCatalogUpdates();
  }

  const TCVNEngineSecrets& Secrets() const override { return SecretValues; }
  void DoBeginReadCatalog(TCVNDatabaseContainer& database) override;
  void DoEndReadCatalog(TCVNDatabaseContainer& database) override;
  void DoBeginUpdateCatalog(TCVNDatabaseContainer& database) override;
  void DoCancelUpdateCatalog(TCVNDatabaseContainer& database) override;
  void DoEndUpdateCatalog(TCVNDatabaseContainer& database) override;

  TCVNDatabaseContainers& Databases() { return *FDatabases; }
  TCVNStores& Stores() { return *FStores; }

  // A new user with that password (none when empty), granted the Public role.
  TCVNUser& AddUser(std::u16string_view name, std::u16string_view password = u"secret");
  TCVNRole& AddRole(std::u16string_view name);
  // A new database or store owned by owner, with its default grants.
  TCVNDatabaseContainer& AddDatabase(std::u16string_view name, TCVNUser* owner);
  TCVNStore& AddStore(std::u16string_view name, TCVNUser* owner);

  int32_t LastID = 2;
  TCVNEngineSecrets SecretValues;
  TCVNUser* System = nullptr;
  TCVNRole* Administrators = nullptr;
  TCVNRole* Public = nullptr;
  TCVNUser* Administrator = nullptr;
  // "begin read X", "end update X", ... in the order raised.
  std::vector<std::string> Events;
  // Catalogs the read and update events attach, as the engine would.
  std::map<std::u16string, TCVNCustomCatalog*> CatalogsToAttach;
  // The database whose update cannot be written.
  std::u16string FailEndUpdateOf;

 private:
  void Record(const char* event, const TCVNDatabaseContainer& database);

  int32_t FCharacterSet;
  int64_t FVersion = CVN_FORMAT_VERSION;
  bool FModified = false;
  uint64_t FEpoch = 1;
  TTestRootObject FRootObject{this};
  std::unique_ptr<TCVNAuthorizations> FAuthorizations;
  std::unique_ptr<TCVNUsers> FUsers;
  std::unique_ptr<TCVNRoles> FRoles;
  std::unique_ptr<TCVNDatabaseContainers> FDatabases;
  std::unique_ptr<TCVNStores> FStores;
};

// A schema object of a test catalog ("table"), owned and privileged.
class TTestTable : public TCVNPrivilegedConfigObject {
 public:
  using TCVNPrivilegedConfigObject::TCVNPrivilegedConfigObject;
  TCVNString GetTypeName() const override { return u"table"; }
};

class TTestTables : public TCVNPrivilegedConfigObjects {
 public:
  using TCVNPrivilegedConfigObjects::TCVNPrivilegedConfigObjects;
  TCVNString GetTypeName() const override { return u"table"; }
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override {
    return std::make_unique<TTestTable>(Config(), ownerUser);
  }
  std::unique_ptr<TCVNConfigObject> CreateObject() override { return std::make_unique<TTestTable>(Config()); }
};

class TTestSchema : public TCVNPrivilegedConfigObject {
 public:
  using TCVNPrivilegedConfigObject::TCVNPrivilegedConfigObject;
  TCVNString GetTypeName() const override { return u"schema"; }
};

// A catalog of one "Default" schema holding tables.
class TTestCatalog : public TCVNCustomCatalog {
 public:
  explicit TTestCatalog(TCVNConfigRoot* config);
  TCVNPrivilegedConfigObject* DefaultSchemaObject() override { return &Schema; }
  std::vector<TCVNConfigObjects*> DefaultSchemaCollections() override { return {&Tables}; }
  TCVNString GetTypeName() const override { return u"catalog"; }
  bool GetNameRequired() const override { return false; }

  // A table owned by owner with its default grants.
  TTestTable& AddTable(std::u16string_view name, TCVNUser* owner);

  TTestSchema Schema;
  TTestTables Tables;
};

// The privileges of an object as "Name>Grantee<Grantor" texts, in list order.
std::vector<std::u16string> GrantTexts(const TCVNPrivilegedConfigObject& object);

}  // namespace cvn::test
