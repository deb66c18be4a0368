/*
 * Builds and runs the root of a configuration tree: the constructor makes the lists with this
 * object as their root, then fills them with built-in objects whose IDs come from one shared
 * counter. The tree asks the root for new IDs, free lock slots and authorization refreshes, and
 * reports catalog, module and job activity through it to handlers that may be unset. Saving and
 * loading pass the stored lists through a stream in one fixed order, the stored version deciding
 * which lists an older body holds. Counter, modified flag and version are shared state, so the
 * order of steps matters in construction, loading and teardown.
 */
#include "engine/catalog/config/cvnconfig.h"

#include <limits>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnauthorization.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {

namespace {

// Collects one lock slot per member, in list order and unsorted, as input for NewLockSlot. The
// slotOf argument casts each member to the list's concrete type, so list and callback must match.
template <typename TList, typename TSlot>
std::vector<int32_t> SlotsOf(const TList& list, TSlot slotOf) {
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < list.Count(); ++i) slots.push_back(slotOf(*list.Objects(i)));
  return slots;
}

// Whether a member of the list, or of the lists its members own, holds the ID.
bool ListHoldsID(const TCVNConfigObjects& list, int32_t id) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TCVNConfigObject& member = *list.Objects(i);
    // Temporary objects carry local IDs that may equal an ID from the shared counter, so neither
    // they nor the lists they own count as holders.
    if (member.Temporary()) continue;
    if (member.ID() == id) return true;
    // Role grants have IDs of their own but sit inside the user. The grant with ID 7, for example,
    // is found only by descending from the Administrator user into its UserRoles.
    if (const auto* user = dynamic_cast<const TCVNUser*>(&member); user && ListHoldsID(user->UserRoles(), id))
      return true;
    if (const auto* privileged = dynamic_cast<const TCVNPrivilegedConfigObject*>(&member);
        privileged && ListHoldsID(privileged->Privileges(), id))
      return true;
  }
  return false;
}

// Calling an empty std::function throws std::bad_function_call, so the test turns an unset event
// into a no-op. Arguments are forwarded, which keeps reference parameters writable by the handler.
template <typename TEvent, typename... TArgs>
void Raise(const TEvent& event, TArgs&&... args) {
  if (event) event(std::forward<TArgs>(args)...);
}

}  // namespace

TCVNConfig::TCVNConfig(int32_t characterSet, const TCVNEngineSecrets& secrets)
    : TCVNLockableConfigObject(this), FCharacterSet(characterSet), FSecrets(secrets) {
  // The root takes ID 1 and FLastID starts at 2, so the first object drawing from the counter gets
  // 3.
  SetID(1);
  FDataTypes = std::make_unique<TCVNDataTypes>(this);
  FCollations = std::make_unique<TCVNCollations>(this);
  FModules = std::make_unique<TCVNModules>(this);
  FTextFilters = std::make_unique<TCVNTextFilters>(this);
  FWordGenerators = std::make_unique<TCVNWordGenerators>(this);
  FMigrators = std::make_unique<TCVNMigrators>(this);
  FAuthorizations = std::make_unique<TCVNAuthorizations>(this);
  FUsers = std::make_unique<TCVNUsers>(this);
  FRoles = std::make_unique<TCVNRoles>(this);
  FDatabases = std::make_unique<TCVNDatabaseContainers>(this);
  FJobs = std::make_unique<TCVNJobs>(this);
  FStores = std::make_unique<TCVNStores>(this);
  // All twelve lists must exist by now, since AllLists hands out their raw pointers and the loop
  // dereferences each one.
  for (TCVNConfigObjects* list : AllLists()) list->SetParent(this);
  CreateSystemObjects();
  // Drawing IDs for the system objects set the flag through GetNextID; clearing it here makes a
  // new configuration start out unmodified.
  FModified = false;
}

TCVNConfig::~TCVNConfig() {
  // Libraries are given back while the configuration is whole; the lists then
  // go without raising events into handlers that may be gone already.
  try {
    // The users of module libraries close first and UnloadAllModules comes last, because it frees
    // the libraries whatever their use count. The module handlers are still set during this block.
    // Exceptions are swallowed, as one leaving a destructor would end the process.
    FTextFilters->CloseModules();
    FWordGenerators->CloseModules();
    for (int32_t i = 0; i < FMigrators->Count(); ++i) FMigrators->GetMigrator(i).CloseModule();
    UnloadAllModules();
  } catch (...) {
  }
  FOnModuleLoad = nullptr;
  FOnModuleUnload = nullptr;
  FOnModuleCallback = nullptr;
  FOnObjectRemoved = nullptr;
  FOnJobDisabled = nullptr;
  // Exact reverse of the order of construction. Reset nulls the pointer before it deletes the
  // list, so IDInUse and RefreshAuthorizations, which test for null, can still be called while a
  // list is going away.
  FStores.reset();
  FJobs.reset();
  FDatabases.reset();
  FRoles.reset();
  FUsers.reset();
  FAuthorizations.reset();
  FMigrators.reset();
  FWordGenerators.reset();
  FTextFilters.reset();
  FModules.reset();
  FCollations.reset();
  FDataTypes.reset();
}

// The order of these steps fixes the IDs: each Add or grant takes the next one, so inserting or
// moving an object shifts the IDs of those after it. The system user and the Administrators role
// must also exist before the grants that use them.
void TCVNConfig::CreateSystemObjects() {
  auto generator = FWordGenerators->GetNewObject();
  generator->SetName(CVN_DEFAULT_WORD_GENERATOR_NAME);
  generator->SetDescription(u"Default Word Generator");
  generator->SetSystemObject(true);
  // Add takes ownership and returns the object now in the list. The raw pointer kept here is valid
  // only as long as the list holds that object.
  FDefaultWordGenerator = &static_cast<TCVNWordGenerator&>(FWordGenerators->Add(std::move(generator)));

  auto system = FUsers->GetNewObject();
  system->SetName(CVN_SYSTEM_USER_NAME);
  system->SetDescription(u"System User");
  system->SetSystemObject(true);
  // Slots 1 and 2 are set by hand for the two built-in users, so GetNewUserLockSlot gives 3 to the
  // next user of a new configuration.
  static_cast<TCVNUser&>(*system).SetLockSlot(1);
  FSystemUser = &static_cast<TCVNUser&>(FUsers->Add(std::move(system)));

  // Each tuple carries the address of the member to fill, so one loop makes both roles:
  // Administrators gets ID 5, then Public gets 6.
  for (auto [role, name, description] :
       {std::tuple{&FAdminRole, CVN_ADMINISTRATORS_ROLE_NAME, u"Administrators Role"},
        std::tuple{&FPublicRole, CVN_PUBLIC_ROLE_NAME, u"Public Role"}}) {
    auto object = FRoles->GetNewObject();
    object->SetName(name);
    object->SetDescription(description);
    object->SetSystemObject(true);
    *role = &static_cast<TCVNRole&>(FRoles->Add(std::move(object)));
  }

  // The role is granted before the user joins the list: the grant takes ID 7,
  // the user 8.
  auto administrator = FUsers->GetNewObject();
  // SetSystemObject is not called for this user, and that is what puts it among the members a save
  // writes. The reference is used only before the unique_ptr is moved into Add.
  auto& admin = static_cast<TCVNUser&>(*administrator);
  admin.SetName(CVN_ADMINISTRATOR_USER_NAME);
  admin.SetDescription(u"Administrator User");
  admin.SetPassword(FSecrets.AdministratorPassword);
  admin.SetLockSlot(2);
  admin.GrantRole(FSystemUser, *FAdminRole);
  FAdminUser = &static_cast<TCVNUser&>(FUsers->Add(std::move(administrator)));

  // Databases: their grants take the IDs before their own.
  {
    // Nine grants take IDs 9 to 17, so Add gives the database 18. Public gets select only, on top
    // of the default privileges.
    auto object = FDatabases->GetNewObject(FSystemUser);
    auto& database = static_cast<TCVNDatabaseContainer&>(*object);
    database.SetName(CVN_CONFIG_DATABASE_NAME);
    database.SetDescription(u"Configuration Database");
    database.SetSystemObject(true);
    database.SetReadOnly(true);
    database.GrantDefaultPrivileges();
    database.GrantPrivilege(FSystemUser, FPublicRole, prSelect);
    database.SetSessionIsolation(true);
    FConfigDatabase = &static_cast<TCVNDatabaseContainer&>(FDatabases->Add(std::move(object)));
  }
  {
    // Fifteen grants take IDs 19 to 33 and the database 34. Unlike the configuration database it
    // is writable, and Public holds all privileges on it.
    auto object = FDatabases->GetNewObject(FSystemUser);
    auto& database = static_cast<TCVNDatabaseContainer&>(*object);
    database.SetName(CVN_CACHE_DATABASE_NAME);
    database.SetDescription(u"Cached Cursors Database");
    database.SetSystemObject(true);
    database.GrantDefaultPrivileges();
    database.GrantAllPrivileges(FSystemUser, FPublicRole);
    database.SetSessionIsolation(true);
    FCacheDatabase = &static_cast<TCVNDatabaseContainer&>(FDatabases->Add(std::move(object)));
  }

  auto store = FStores->GetNewObject(FSystemUser);
  store->SetName(CVN_TEMPORARY_STORE_NAME);
  store->SetDescription(u"Temporary Files Store");
  store->SetSystemObject(true);
  // Marked temporary before its grants and Add, so that the store does not draw from the shared
  // counter and LastID stays at 34.
  store->SetTemporary(true);
  store->GrantDefaultPrivileges();
  FTemporaryStore = &static_cast<TCVNStore&>(FStores->Add(std::move(store)));
}

// ---- Root ----------------------------------------------------------------------------

void TCVNConfig::SetVersion(int64_t value) {
  if (value == FVersion) return;
  FVersion = value;
  FModified = true;
}

// Lists that are still null during construction, or already released in the destructor, are
// skipped. The search walks the whole tree down to role grants and privileges, and GetNextID
// repeats it for each candidate.
bool TCVNConfig::IDInUse(int32_t id) const {
  for (const TCVNConfigObjects* list : std::initializer_list<const TCVNConfigObjects*>{
           FModules.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FUsers.get(),
           FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get()})
    if (list != nullptr && ListHoldsID(*list, id)) return true;
  return false;
}

int32_t TCVNConfig::GetNextID() {
  // A stored LastID below an ID in use (or a counter that went round) must not
  // hand that ID out again.
  do {
    // The counter moves at least once before the test. If a body stored LastID 5 and the tree
    // holds just the system objects, 6 to 34 are all found in use and 35 is returned. Testing for
    // the maximum first avoids signed overflow.
    FLastID = FLastID == std::numeric_limits<int32_t>::max() ? 1 : FLastID + 1;
  } while (IDInUse(FLastID));
  FModified = true;
  return FLastID;
}

void TCVNConfig::DoObjectRemoved(TCVNConfigObject& configObject) {
  // The pointer is dropped before the event is raised, so a handler that asks for AdminUser gets
  // null and not an object on its way out.
  if (&configObject == FAdminUser) FAdminUser = nullptr;
  Raise(FOnObjectRemoved, configObject);
}

// The system user is compared by address because it is never granted the Administrators role when
// it is made. A null user is no administrator.
bool TCVNConfig::IsAdministrator(const TCVNUser* effectiveUser) const {
  if (effectiveUser == nullptr) return false;
  return effectiveUser == FSystemUser || effectiveUser->HasBeenGrantedRole(*FAdminRole);
}

int32_t TCVNConfig::GetNewUserLockSlot() const {
  // NewLockSlot gets the slots in use and the upper limit; with 1, 2 and 4 taken it gives 3. The
  // slot is not reserved, so a second call before the user joins the list gives the same number.
  return FUsers->NewLockSlot(
      SlotsOf(*FUsers, [](const TCVNConfigObject& o) { return static_cast<const TCVNUser&>(o).LockSlot(); }),
      CVN_MAX_LOCK_SLOT);
}

int32_t TCVNConfig::GetNewJobLockSlot() {
  return FJobs->NewLockSlot(
      SlotsOf(*FJobs, [](const TCVNConfigObject& o) { return static_cast<const TCVNJob&>(o).LockSlot(); }),
      CVN_MAX_LOCK_SLOT);
}

int32_t TCVNConfig::GetNewStoreLockSlot() const {
  return FStores->NewLockSlot(
      SlotsOf(*FStores,
              [](const TCVNConfigObject& o) { return static_cast<const TCVNStore&>(o).LockSlot(); }),
      CVN_MAX_LOCK_SLOT);
}

int32_t TCVNConfig::GetNewModuleLockSlot() {
  return FModules->NewLockSlot(
      SlotsOf(*FModules,
              [](const TCVNConfigObject& o) { return static_cast<const TCVNModule&>(o).LockSlot(); }),
      CVN_MAX_MODULE_LOCK_SLOT);
}

void TCVNConfig::UnloadAllModules() { FModules->UnloadAll(); }

// ---- Events ---------------------------------------------------------------------------

void TCVNConfig::DoBeginReadCatalog(TCVNDatabaseContainer& database) { Raise(FOnBeginReadCatalog, database); }
void TCVNConfig::DoEndReadCatalog(TCVNDatabaseContainer& database) { Raise(FOnEndReadCatalog, database); }
void TCVNConfig::DoBeginUpdateCatalog(TCVNDatabaseContainer& database) {
  Raise(FOnBeginUpdateCatalog, database);
}
void TCVNConfig::DoCancelUpdateCatalog(TCVNDatabaseContainer& database) {
  Raise(FOnCancelUpdateCatalog, database);
}
void TCVNConfig::DoEndUpdateCatalog(TCVNDatabaseContainer& database) { Raise(FOnEndUpdateCatalog, database); }
void TCVNConfig::DoModuleLoad(TCVNModule& module) { Raise(FOnModuleLoad, module); }
void TCVNConfig::DoModuleUnload(TCVNModule& module) { Raise(FOnModuleUnload, module); }

// dataSize goes through to the handler by reference, so the handler can report a size back to the
// caller. With no handler it keeps the value it came in with.
void TCVNConfig::DoModuleCallback(TCVNModule& module, int32_t callbackID, uintptr_t data, int32_t& dataSize) {
  Raise(FOnModuleCallback, module, callbackID, data, dataSize);
}

void TCVNConfig::DoJobDisabled(TCVNJob& job, std::u16string_view reason) {
  Raise(FOnJobDisabled, job, reason);
}

// Without a handler the name is an empty string, not an error.
TCVNString TCVNConfig::GetCollationName(int32_t collation) const {
  return FOnGetCollationName ? FOnGetCollationName(collation) : TCVNString();
}

TCVNString TCVNConfig::GetInformationCollationName(int32_t collation) {
  return FOnGetInformationCollationName ? FOnGetInformationCollationName(collation) : TCVNString();
}

// ---- Catalog host ---------------------------------------------------------------------

TCVNConfigObject& TCVNConfig::FindCollation(std::u16string_view collationName) {
  // Passing true makes a missing name raise an error, so the result can be dereferenced without a
  // test. FindDatabase relies on the same rule.
  return *FCollations->FindByName(collationName, true);
}

TCVNConfigObject* TCVNConfig::DefaultWordGenerator() { return FDefaultWordGenerator; }

TCVNDatabaseContainer& TCVNConfig::FindDatabase(std::u16string_view databaseName) {
  return static_cast<TCVNDatabaseContainer&>(*FDatabases->FindByName(databaseName, true));
}

// Passes false, so a missing generator is not raised as an error here; callers have to allow for a
// null result.
TCVNConfigObject* TCVNConfig::FindWordGenerator(int32_t generatorID) {
  return FWordGenerators->FindByID(generatorID, false);
}

TCVNConfigObject* TCVNConfig::FindWordGenerator(std::u16string_view generatorName) {
  return FWordGenerators->FindByName(generatorName, false);
}

// The generator must be a TCVNWordGenerator, as the cast is unchecked. The position is read and
// moved on by the generator, so a caller walks through a text by passing the same variable again.
TCVNString TCVNConfig::GetNextTextIndexWord(TCVNConfigObject& generator, int32_t collation,
                                            std::u16string_view text, bool searchWords, int32_t& position) {
  TCVNString word;
  static_cast<TCVNWordGenerator&>(generator).GetNextTextIndexWord(collation, text, position, word,
                                                                  searchWords);
  return word;
}

bool TCVNConfig::FilterText(int32_t collation, std::u16string_view filterType, std::u16string_view text,
                            TCVNString& filtered) {
  // With no filter for the type the result is false and filtered is left as it was, so callers
  // must test the result before using the text.
  TCVNTextFilter* filter = FTextFilters->FindByType(filterType);
  if (filter == nullptr) return false;
  filtered = filter->FilterText(collation, filterType, text);
  return true;
}

// ---- Security root --------------------------------------------------------------------

std::vector<TCVNConfigObjects*> TCVNConfig::AuthorizationReferrers() {
  // These lists stay owned by the configuration; the pointers must not be deleted or kept beyond
  // its life. The same holds for the other referrer methods.
  return {FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get()};
}

void TCVNConfig::RefreshAuthorizations() {
  // The two tests also cover FAuthorizations, which is made before users and roles and released
  // after them.
  if (!FUsers || !FRoles) return;  // while the lists are made
  FAuthorizations->Refill(*FUsers, *FRoles);
  // The epoch moves on after the refill, so whoever compares a remembered epoch with
  // AuthorizationEpoch sees the change once the new list is complete.
  NewAuthorizationEpoch();
}

std::unique_ptr<TCVNCatalogUpdates> TCVNConfig::BeginCatalogUpdates() {
  return FDatabases->BeginCatalogUpdates();
}

std::vector<TCVNConfigObjects*> TCVNConfig::ModuleReferrers() {
  return {FDatabases.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get()};
}

std::vector<TCVNConfigObjects*> TCVNConfig::WordGeneratorReferrers() { return {FDatabases.get()}; }

// ---- Configuration object -------------------------------------------------------------

std::vector<TCVNConfigObjects*> TCVNConfig::StoredLists() const {
  // This order is the file layout. Save and Assign follow it from here, but Load spells it out by
  // hand, so a change here needs the same change there.
  return {FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FUsers.get(),  FRoles.get(),
          FDatabases.get(),   FJobs.get(),           FStores.get(),    FModules.get()};
}

void TCVNConfig::Reset() {
  TCVNLockableConfigObject::Reset();
  for (TCVNConfigObjects* list : std::initializer_list<TCVNConfigObjects*>{
           FTextFilters.get(), FWordGenerators.get(), FUsers.get(), FRoles.get(), FDatabases.get(),
           FJobs.get(), FStores.get(), FModules.get()})
    list->Reset();
}

bool TCVNConfig::GetWriteBackPending() const { return FModules->IDsToWriteBack(); }

void TCVNConfig::Validate() {
  TCVNLockableConfigObject::Validate();
  for (TCVNConfigObjects* list : std::initializer_list<TCVNConfigObjects*>{
           FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get(), FModules.get()})
    list->Validate();
}

void TCVNConfig::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNLockableConfigObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNConfig*>(&fromObject);
  // An object of another type gives only what the base class copies.
  if (from == nullptr) return;
  // Set directly and not through SetVersion, so taking over the version does not by itself mark
  // the configuration modified.
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  const std::vector<TCVNConfigObjects*> mine = StoredLists();
  const std::vector<TCVNConfigObjects*> theirs = from->StoredLists();
  // Pairing by index works because StoredLists returns the same nine lists in the same order for
  // both configurations.
  for (size_t i = 0; i < mine.size(); ++i) mine[i]->Assign(*theirs[i], copyReferences);
}

void TCVNConfig::Save(TCVNMemoryStream& stream, bool crcOnly) {
  // Every list writes its current layout, so the body says so.
  FVersion = CVN_FORMAT_VERSION;
  // Version and LastID take 8 and 4 bytes, so the first list starts at byte 12 of the body.
  stream.WriteLargeInt(FVersion);
  stream.WriteInteger(FLastID);
  for (TCVNConfigObjects* list : StoredLists()) list->Save(stream, crcOnly);
  FModified = false;
}

void TCVNConfig::Load(TCVNMemoryStream& stream) {
  const int64_t version = stream.ReadLargeInt();
  // Checked before any member is changed, so a refused body leaves the present configuration as it
  // was.
  if (version > CVN_FORMAT_VERSION)
    RaiseMetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonNewerVersion));
  FVersion = version;
  // The stored value may lie below IDs already in use; GetNextID steps over those.
  FLastID = stream.ReadInteger();
  FTextFilters->Load(stream);
  FWordGenerators->Load(stream);
  // A list missing from an older body must not be read, or every read after it would start at the
  // wrong place. Versions are stored times 10000: a body of 1.50 (15000) holds migrators but no
  // stores or modules, and one of exactly 1.02 (10200) lacks migrators too.
  if (FVersion > CVN_VERSION_1_02) FMigrators->Load(stream);
  FUsers->Load(stream);
  FRoles->Load(stream);
  FDatabases->Load(stream);
  FJobs->Load(stream);
  if (FVersion >= CVN_VERSION_2_00) FStores->Load(stream);
  if (FVersion >= CVN_VERSION_2_04) FModules->Load(stream);
  SetLoaded(true);
  // Cleared last, because IDs handed out during the load set the flag. Module IDs that still need
  // storing are reported separately by GetWriteBackPending.
  FModified = false;
}

// The nine stored lists plus data types, collations and authorizations, which are never written to
// the body.
std::vector<TCVNConfigObjects*> TCVNConfig::AllLists() const {
  return {FUsers.get(),          FRoles.get(),       FDataTypes.get(),      FCollations.get(),
          FModules.get(),        FTextFilters.get(), FWordGenerators.get(), FMigrators.get(),
          FAuthorizations.get(), FDatabases.get(),   FJobs.get(),           FStores.get()};
}

int32_t TCVNConfig::GetMemorySize() {
  // A path character takes two bytes, so a path of 20 characters adds 40.
  int32_t size = TCVNLockableConfigObject::GetMemorySize() + static_cast<int32_t>(FPath.size() * 2);
  for (TCVNConfigObjects* list : AllLists()) size += list->GetMemorySize();
  return size;
}

int32_t TCVNConfig::GetMemoryCount() {
  // Starts at 1 for the configuration itself.
  int32_t count = 1;
  for (TCVNConfigObjects* list : AllLists()) count += list->GetMemoryCount();
  return count;
}

}  // namespace cvn
