/*
 * Builds the configuration the catalog tests run against, in memory and without an engine. The
 * constructor hangs five lists from one root object, then adds the built-in users and roles, and
 * the Add helpers put further objects into the same lists. A grant needs its grantor and role to
 * exist, so System and the two roles come before the Administrator and before a caller's objects.
 * The catalog events only append to Events and attach what the test registered, or fail on
 * request. TTestCatalog chains a catalog, one schema and its tables through their parents, and
 * GrantTexts turns an object's privileges into comparable text.
 */
#include "tests/engine/catalog/support/support_testsecurity.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn::test {

TTestSecurityConfig::TTestSecurityConfig(int32_t characterSet)
    : FCharacterSet(characterSet),
      FAuthorizations(std::make_unique<TCVNAuthorizations>(this)),
      FUsers(std::make_unique<TCVNUsers>(this)),
      FRoles(std::make_unique<TCVNRoles>(this)),
      FDatabases(std::make_unique<TCVNDatabaseContainers>(this)),
      FStores(std::make_unique<TCVNStores>(this)) {
  for (TCVNConfigObject* list : std::initializer_list<TCVNConfigObject*>{
           FAuthorizations.get(), FUsers.get(), FRoles.get(), FDatabases.get(), FStores.get()})
    list->SetParent(&FRootObject);

  // System comes first because it is the grantor of the role grants made here and in AddUser.
  auto system = FUsers->GetNewObject();
  system->SetName(CVN_SYSTEM_USER_NAME);
  system->SetSystemObject(true);
  System = &static_cast<TCVNUser&>(FUsers->Add(std::move(system)));
  System->SetLockSlot(1);
  for (TCVNRole** role : {&Administrators, &Public}) {
    auto object = FRoles->GetNewObject();
    object->SetName(role == &Administrators ? CVN_ADMINISTRATORS_ROLE_NAME : CVN_PUBLIC_ROLE_NAME);
    object->SetSystemObject(true);
    *role = &static_cast<TCVNRole&>(FRoles->Add(std::move(object)));
  }
  auto administrator = FUsers->GetNewObject();
  administrator->SetName(CVN_ADMINISTRATOR_USER_NAME);
  auto& user = static_cast<TCVNUser&>(*administrator);
  user.SetPassword(SecretValues.AdministratorPassword);
  user.SetLockSlot(2);
  Administrator = &static_cast<TCVNUser&>(FUsers->Add(std::move(administrator)));
  // Needs System and Administrators already set: both pointers are null until their objects have
  // been added above.
  Administrator->GrantRole(System, *Administrators);
  // Adding the built-in objects is setup and not a change, so a test starts from an unmodified
  // configuration.
  FModified = false;
}

TTestSecurityConfig::~TTestSecurityConfig() {
  // The lists go in the order the configuration frees them.
  FStores.reset();
  // reset() nulls the pointer before it deletes the list, so a RefreshAuthorizations that arrives
  // while the roles or users are being freed finds a null and returns.
  FDatabases.reset();
  FRoles.reset();
  FUsers.reset();
  FAuthorizations.reset();
}

std::vector<TCVNConfigObjects*> TTestSecurityConfig::AuthorizationReferrers() {
  return {FUsers.get(), FRoles.get(), FDatabases.get(), FStores.get()};
}

void TTestSecurityConfig::RefreshAuthorizations() {
  if (!FUsers || !FRoles) return;  // while the lists are made
  // FAuthorizations is made before the users and roles and freed after them, so it exists whenever
  // both of those do.
  FAuthorizations->Refill(*FUsers, *FRoles);
  // Moves the epoch after the refill, so a holder that compares epochs sees that its earlier
  // result is out of date.
  NewAuthorizationEpoch();
}

void TTestSecurityConfig::Record(const char* event, const TCVNDatabaseContainer& database) {
  Events.push_back(std::string(event) + " " + Utf16ToUtf8(database.NameField()));
}

void TTestSecurityConfig::DoBeginReadCatalog(TCVNDatabaseContainer& database) {
  Record("begin read", database);
  // A database without an entry in CatalogsToAttach is still recorded and keeps the catalog it
  // has.
  if (auto it = CatalogsToAttach.find(database.NameField()); it != CatalogsToAttach.end())
    database.SetCatalog(it->second);
}

void TTestSecurityConfig::DoEndReadCatalog(TCVNDatabaseContainer& database) { Record("end read", database); }

void TTestSecurityConfig::DoBeginUpdateCatalog(TCVNDatabaseContainer& database) {
  Record("begin update", database);
  if (auto it = CatalogsToAttach.find(database.NameField()); it != CatalogsToAttach.end())
    database.SetCatalog(it->second);
}

void TTestSecurityConfig::DoCancelUpdateCatalog(TCVNDatabaseContainer& database) {
  Record("cancel update", database);
}

void TTestSecurityConfig::DoEndUpdateCatalog(TCVNDatabaseContainer& database) {
  Record("end update", database);
  // The event is recorded before the throw, so a test of a failed write still finds "end update"
  // for that database in Events.
  if (database.NameField() == FailEndUpdateOf)
    throw ECVNException(CVN_ERROR_UPDATE, u"cannot write the catalog");
}

TCVNUser& TTestSecurityConfig::AddUser(std::u16string_view name, std::u16string_view password) {
  auto object = FUsers->GetNewObject();
  object->SetName(name);
  auto& user = static_cast<TCVNUser&>(*object);
  // With an empty password SetPassword is not called at all, which differs from setting an empty
  // one.
  if (!password.empty()) user.SetPassword(password);
  TCVNUser& added = static_cast<TCVNUser&>(FUsers->Add(std::move(object)));
  added.GrantRole(System, *Public);
  return added;
}

TCVNRole& TTestSecurityConfig::AddRole(std::u16string_view name) {
  auto object = FRoles->GetNewObject();
  object->SetName(name);
  return static_cast<TCVNRole&>(FRoles->Add(std::move(object)));
}

TCVNDatabaseContainer& TTestSecurityConfig::AddDatabase(std::u16string_view name, TCVNUser* owner) {
  auto object = FDatabases->GetNewObject(owner);
  object->SetName(name);
  auto& database = static_cast<TCVNDatabaseContainer&>(FDatabases->Add(std::move(object)));
  // The defaults are granted once the list holds the named and owned database; AddStore and
  // AddTable keep the same order.
  database.GrantDefaultPrivileges();
  return database;
}

TCVNStore& TTestSecurityConfig::AddStore(std::u16string_view name, TCVNUser* owner) {
  auto object = FStores->GetNewObject(owner);
  object->SetName(name);
  auto& store = static_cast<TCVNStore&>(FStores->Add(std::move(object)));
  store.GrantDefaultPrivileges();
  return store;
}

TTestCatalog::TTestCatalog(TCVNConfigRoot* config)
    : TCVNCustomCatalog(config), Schema(config), Tables(config) {
  // The parents run from the tables to the schema to the catalog, so a table's messages can name
  // the schema "Default".
  Schema.SetName(u"Default");
  Schema.SetParent(this);
  Tables.SetParent(&Schema);
}

TTestTable& TTestCatalog::AddTable(std::u16string_view name, TCVNUser* owner) {
  auto object = Tables.GetNewObject(owner);
  object->SetName(name);
  auto& table = static_cast<TTestTable&>(Tables.Add(std::move(object)));
  table.GrantDefaultPrivileges();
  return table;
}

std::vector<std::u16string> GrantTexts(const TCVNPrivilegedConfigObject& object) {
  std::vector<std::u16string> texts;
  // One text for each privilege, neither sorted nor merged, so comparing the result also checks
  // the order of the grants.
  for (int32_t i = 0; i < object.Privileges().Count(); ++i) {
    const TCVNPrivilege& privilege = object.Privileges().GetPrivilege(i);
    texts.push_back(privilege.GetName() + u">" + privilege.GrantedToName() + u"<" +
                    privilege.GrantedByName());
  }
  return texts;
}

}  // namespace cvn::test
