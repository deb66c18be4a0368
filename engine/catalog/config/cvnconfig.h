#pragma once
// TCVNConfig: the root of the configuration, one per engine and session copy.
// It owns every configuration list (users, roles, databases, stores, jobs,
// modules, text filters, word generators, migrators, and the data-type,
// collation and authorization lists), makes the built-in system objects every
// configuration has, hands out object IDs and lock slots, carries the
// character set and format version, raises the events through which the
// engine follows catalog reads and updates, module activity and disabled jobs,
// and writes the whole configuration as the body of the configuration file
// (cvnobjmgr.h).
//
// Body (little-endian; strings with a 4-byte length prefix in the
// configuration's character set; each list as the count of its non-system
// members followed by their records):
//   Version i64 (x 10000) | LastID i32 | text filters | word generators |
//   migrators (read above 1.02) | users | roles | databases | jobs |
//   stores (read from 2.00) | modules (read from 2.04)
// The root's own ID, name, description, flags and attributes are not written.
// Save writes this layout under the current format version (which the root
// then carries); Load reads older ones by the stored Version and refuses a
// newer one.
//
// System objects, created in this order with these IDs (LastID is 34 after):
//   3 word generator "Default"    4 user "System" (slot 1)
//   5 role "Administrators"      6 role "Public"
//   8 user "Administrator" (slot 2; its role Administrators, granted by
//     System, is 7) - the only one saved, and the only one that logs in
//   18 database "Configuration" (read-only; grants 9..17)
//   34 database "__Cursor__Cache" (grants 19..33)
//   store "__Temp_Files" (temporary: local ID 1)
//
// A configuration belongs to one session: threads do not share it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

class TCVNCollations;
class TCVNDataTypes;
class TCVNDatabaseContainer;
class TCVNDatabaseContainers;
class TCVNExprBuilder;
class TCVNExprParser;
class TCVNExprValidater;
class TCVNJobs;
class TCVNMigrators;
class TCVNModules;
class TCVNRole;
class TCVNStore;
class TCVNStores;
class TCVNTextFilters;
class TCVNWordGenerator;
class TCVNWordGenerators;

using TCVNDatabaseEvent = std::function<void(TCVNDatabaseContainer&)>;
using TCVNObjectRemovedEvent = std::function<void(TCVNConfigObject&)>;
using TCVNModuleEvent = std::function<void(TCVNModule&)>;
using TCVNModuleCallbackEvent = std::function<void(TCVNModule&, int32_t, uintptr_t, int32_t&)>;
using TCVNJobDisabledEvent = std::function<void(TCVNJob&, std::u16string_view)>;
using TCVNCollationNameEvent = std::function<TCVNString(int32_t)>;

inline constexpr std::u16string_view CVN_DEFAULT_WORD_GENERATOR_NAME = u"Default";
inline constexpr std::u16string_view CVN_CONFIG_DATABASE_NAME = u"Configuration";
inline constexpr std::u16string_view CVN_CACHE_DATABASE_NAME = u"__Cursor__Cache";
inline constexpr std::u16string_view CVN_TEMPORARY_STORE_NAME = u"__Temp_Files";

// The root interfaces come first: the object part is constructed with the
// configuration as its own root, which must exist by then.
class TCVNConfig : public TCVNConfigServices,
                   public TCVNModuleRoot,
                   public TCVNJobRoot,
                   public TCVNCatalogHost,
                   public TCVNLockableConfigObject {
 public:
  // A new configuration with its system objects; Secrets gives the
  // administrator's password among others.
  explicit TCVNConfig(int32_t characterSet = csUnicode,
                      const TCVNEngineSecrets& secrets = DefaultEngineSecrets());
  // Frees the lists in the order stores, jobs, databases, roles, users,
  // authorizations, migrators, word generators, text filters, modules,
  // collations, data types.
  ~TCVNConfig() override;

  // ---- Root -----------------------------------------------------------------------------
  int32_t CharacterSet() const override { return FCharacterSet; }
  void SetCharacterSet(int32_t value) noexcept { FCharacterSet = value; }
  int64_t Version() const override { return FVersion; }
  TCVNCatalogHost* CatalogHostSeam() noexcept override { return this; }
  // Marks the configuration modified when the version changes.
  void SetVersion(int64_t value);
  // The configuration's own flag, which every change in the tree sets.
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t value) noexcept { FLastID = value; }
  // LastID + 1 (after the largest 32-bit value 1 again), skipping IDs a member
  // of the tree still holds; marks the configuration modified.
  int32_t GetNextID() override;
  void DoObjectRemoved(TCVNConfigObject& configObject) override;
  const TCVNString& Path() const noexcept { return FPath; }
  void SetPath(std::u16string_view value) { FPath = value; }

  // ---- Lists and system objects -----------------------------------------------------------
  TCVNUsers& Users() override { return *FUsers; }
  TCVNRoles& Roles() override { return *FRoles; }
  TCVNAuthorizations& Authorizations() override { return *FAuthorizations; }
  TCVNDataTypes& DataTypes() { return *FDataTypes; }
  TCVNCollations& Collations() { return *FCollations; }
  TCVNModules& Modules() override { return *FModules; }
  TCVNTextFilters& TextFilters() { return *FTextFilters; }
  TCVNWordGenerators& WordGenerators() { return *FWordGenerators; }
  TCVNMigrators& Migrators() { return *FMigrators; }
  TCVNDatabaseContainers& Databases() { return *FDatabases; }
  TCVNJobs& Jobs() { return *FJobs; }
  TCVNStores& Stores() { return *FStores; }
  // The built-in word generator "Default" (a TCVNWordGenerator).
  TCVNConfigObject* DefaultWordGenerator() override;
  TCVNUser& SystemUser() override { return *FSystemUser; }
  // Null once a reload no longer holds the user "Administrator" (it is the one
  // system-made object that is stored, so another session may drop it).
  TCVNUser* AdminUser() const noexcept { return FAdminUser; }
  TCVNRole& AdminRole() const noexcept { return *FAdminRole; }
  TCVNRole& PublicRole() const noexcept { return *FPublicRole; }
  TCVNDatabaseContainer& ConfigDatabase() const noexcept { return *FConfigDatabase; }
  TCVNDatabaseContainer& CacheDatabase() const noexcept { return *FCacheDatabase; }
  TCVNStore& TemporaryStore() const noexcept { return *FTemporaryStore; }

  // The system user, or a user holding the "Administrators" role.
  bool IsAdministrator(const TCVNUser* effectiveUser) const;

  // The lowest free lock slot: 1..4096 for users, jobs and stores, 1..1024 for
  // modules; 405 when every slot is taken.
  int32_t GetNewUserLockSlot() const;
  int32_t GetNewJobLockSlot() override;
  int32_t GetNewStoreLockSlot() const;
  int32_t GetNewModuleLockSlot() override;

  // ---- Settings ---------------------------------------------------------------------------
  const TCVNEngineSecrets& Secrets() const override { return FSecrets; }
  std::u16string ModulesFolder() const override { return FModulesFolder; }
  void SetModulesFolder(std::u16string_view value) { FModulesFolder = value; }
  bool CacheModuleLibraries() const override { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool value) noexcept { FCacheModuleLibraries = value; }
  bool FixModuleLockSlot() const override { return FFixModuleLockSlot; }
  void SetFixModuleLockSlot(bool value) noexcept { FFixModuleLockSlot = value; }
  // Frees every module library whatever its use count.
  void UnloadAllModules();

  // The compiler objects of the session (not owned); objects that compile
  // stored SQL use them.
  TCVNExprParser* Parser() override { return FParser; }
  void SetParser(TCVNExprParser* value) noexcept { FParser = value; }
  TCVNExprValidater* Validater() override { return FValidater; }
  void SetValidater(TCVNExprValidater* value) noexcept { FValidater = value; }
  TCVNExprBuilder* Builder() override { return FBuilder; }
  void SetBuilder(TCVNExprBuilder* value) noexcept { FBuilder = value; }

  // ---- Events (each does nothing without a handler) ------------------------------------------
  void SetOnBeginReadCatalog(TCVNDatabaseEvent value) { FOnBeginReadCatalog = std::move(value); }
  void SetOnEndReadCatalog(TCVNDatabaseEvent value) { FOnEndReadCatalog = std::move(value); }
  void SetOnBeginUpdateCatalog(TCVNDatabaseEvent value) { FOnBeginUpdateCatalog = std::move(value); }
  void SetOnCancelUpdateCatalog(TCVNDatabaseEvent value) { FOnCancelUpdateCatalog = std::move(value); }
  void SetOnEndUpdateCatalog(TCVNDatabaseEvent value) { FOnEndUpdateCatalog = std::move(value); }
  void SetOnObjectRemoved(TCVNObjectRemovedEvent value) { FOnObjectRemoved = std::move(value); }
  void SetOnModuleLoad(TCVNModuleEvent value) { FOnModuleLoad = std::move(value); }
  void SetOnModuleUnload(TCVNModuleEvent value) { FOnModuleUnload = std::move(value); }
  void SetOnModuleCallback(TCVNModuleCallbackEvent value) { FOnModuleCallback = std::move(value); }
  void SetOnJobDisabled(TCVNJobDisabledEvent value) { FOnJobDisabled = std::move(value); }
  void SetOnGetCollationName(TCVNCollationNameEvent value) { FOnGetCollationName = std::move(value); }
  void SetOnGetInformationCollationName(TCVNCollationNameEvent value) {
    FOnGetInformationCollationName = std::move(value);
  }
  void DoBeginReadCatalog(TCVNDatabaseContainer& database) override;
  void DoEndReadCatalog(TCVNDatabaseContainer& database) override;
  void DoBeginUpdateCatalog(TCVNDatabaseContainer& database) override;
  void DoCancelUpdateCatalog(TCVNDatabaseContainer& database) override;
  void DoEndUpdateCatalog(TCVNDatabaseContainer& database) override;
  void DoModuleLoad(TCVNModule& module) override;
  void DoModuleUnload(TCVNModule& module) override;
  void DoModuleCallback(TCVNModule& module, int32_t callbackID, uintptr_t data, int32_t& dataSize) override;
  void DoJobDisabled(TCVNJob& job, std::u16string_view reason) override;
  TCVNString GetCollationName(int32_t collation) const;
  TCVNString GetInformationCollationName(int32_t collation) override;
  // The collation of that name in Collations (401 when there is none).
  TCVNConfigObject& FindCollation(std::u16string_view collationName) override;

  // ---- Catalog host -----------------------------------------------------------------------------
  TCVNDatabaseContainer& FindDatabase(std::u16string_view databaseName) override;
  TCVNConfigObject* FindWordGenerator(int32_t generatorID) override;
  TCVNConfigObject* FindWordGenerator(std::u16string_view generatorName) override;
  TCVNString GetNextTextIndexWord(TCVNConfigObject& generator, int32_t collation, std::u16string_view text,
                                  bool searchWords, int32_t& position) override;
  bool FilterText(int32_t collation, std::u16string_view filterType, std::u16string_view text,
                  TCVNString& filtered) override;
  // Jobs compile against the catalog of the "Configuration" database.
  TCVNDatabaseContainer& JobDatabase() override { return *FConfigDatabase; }

  // ---- Security root --------------------------------------------------------------------------
  std::vector<TCVNConfigObjects*> AuthorizationReferrers() override;
  void RefreshAuthorizations() override;
  uint64_t AuthorizationEpoch() const override { return FAuthorizationEpoch; }
  void NewAuthorizationEpoch() override { ++FAuthorizationEpoch; }
  std::unique_ptr<TCVNCatalogUpdates> BeginCatalogUpdates() override;
  std::vector<TCVNConfigObjects*> ModuleReferrers() override;
  std::vector<TCVNConfigObjects*> WordGeneratorReferrers() override;

  // ---- Configuration object ---------------------------------------------------------------------
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  int64_t GetConfigVersion() const override { return FVersion; }
  TCVNString GetTypeName() const override { return u"configuration"; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return ConfigLockSpace(lockType); }
  // Modules stored without an ID got one on load.
  bool GetWriteBackPending() const override;
  void Reset() override;
  void Validate() override;
  // Version, LastID and the nine stored lists from another configuration.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // The body in the current layout under the current format version; clears
  // Modified.
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // Refuses a body of a newer format (error 100) before reading anything else;
  // the lists merge the stored members into the present ones; clears Modified.
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 private:
  void CreateSystemObjects();
  // Whether a member of the tree holds the ID (temporary objects excepted).
  bool IDInUse(int32_t id) const;
  // The nine lists the body holds, in body order.
  std::vector<TCVNConfigObjects*> StoredLists() const;
  // Every list the configuration owns.
  std::vector<TCVNConfigObjects*> AllLists() const;

  int32_t FLastID = 2;
  int64_t FVersion = CVN_FORMAT_VERSION;
  bool FFixModuleLockSlot = false;
  int32_t FCharacterSet;
  TCVNString FPath;
  bool FCacheModuleLibraries = false;
  TCVNString FModulesFolder;
  TCVNEngineSecrets FSecrets;
  bool FModified = false;
  uint64_t FAuthorizationEpoch = 1;

  std::unique_ptr<TCVNDataTypes> FDataTypes;
  std::unique_ptr<TCVNCollations> FCollations;
  std::unique_ptr<TCVNModules> FModules;
  std::unique_ptr<TCVNTextFilters> FTextFilters;
  std::unique_ptr<TCVNWordGenerators> FWordGenerators;
  std::unique_ptr<TCVNMigrators> FMigrators;
  std::unique_ptr<TCVNAuthorizations> FAuthorizations;
  std::unique_ptr<TCVNUsers> FUsers;
  std::unique_ptr<TCVNRoles> FRoles;
  std::unique_ptr<TCVNDatabaseContainers> FDatabases;
  std::unique_ptr<TCVNJobs> FJobs;
  std::unique_ptr<TCVNStores> FStores;

  TCVNWordGenerator* FDefaultWordGenerator = nullptr;
  TCVNUser* FSystemUser = nullptr;
  TCVNUser* FAdminUser = nullptr;
  TCVNRole* FAdminRole = nullptr;
  TCVNRole* FPublicRole = nullptr;
  TCVNDatabaseContainer* FConfigDatabase = nullptr;
  TCVNDatabaseContainer* FCacheDatabase = nullptr;
  TCVNStore* FTemporaryStore = nullptr;

  TCVNExprParser* FParser = nullptr;
  TCVNExprValidater* FValidater = nullptr;
  TCVNExprBuilder* FBuilder = nullptr;

  TCVNDatabaseEvent FOnBeginReadCatalog;
  TCVNDatabaseEvent FOnEndReadCatalog;
  TCVNDatabaseEvent FOnBeginUpdateCatalog;
  TCVNDatabaseEvent FOnCancelUpdateCatalog;
  TCVNDatabaseEvent FOnEndUpdateCatalog;
  TCVNObjectRemovedEvent FOnObjectRemoved;
  TCVNModuleEvent FOnModuleLoad;
  TCVNModuleEvent FOnModuleUnload;
  TCVNModuleCallbackEvent FOnModuleCallback;
  TCVNJobDisabledEvent FOnJobDisabled;
  TCVNCollationNameEvent FOnGetCollationName;
  TCVNCollationNameEvent FOnGetInformationCollationName;
};

}  // namespace cvn
