/*
 * Runs a session on an engine in the same process: it opens the configuration, logs a user in and
 * finds or makes the managers for databases and stores. Open goes from Initialize through the base
 * session to the configuration. Close logs out, then frees the managers while the configuration's
 * objects still exist, because the manager maps are keyed by the addresses of those objects. The
 * configuration calls back through the handlers ConfigCreated sets, which open a database for
 * catalog work and free the manager of a removed object. FCurrentUser and a stack of saved users
 * decide whose rights count and whose name the log shows.
 */
#include "engine/local/session/cvnlocalsession.h"

#include <cstdio>
#include <optional>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/catalog/security/cvnprivileged.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/session/cvnconfiginfo.h"
#include "engine/local/session/cvnsessionddl.h"
#include "engine/local/tables/cvntableevaluator.h"
#include "engine/local/tables/cvntablemgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

constexpr std::u16string_view kBadLogin = u"The user name or password is incorrect";
constexpr std::u16string_view kTooManyAttempts = u"The maximum number of login attempts has been exceeded";
constexpr std::u16string_view kLoginAborted = u"Login aborted";
// Counts only for logins answered by the login handler: the third failure in a row ends the login
// with kTooManyAttempts. Credentials passed to Login directly get a single try.
constexpr int32_t kMaxLoginAttempts = 3;
// LogEvent turns this code and kRowNotVisibleError into warnings whatever category the caller
// gave, while LogException does not log kRowLockError at all.
constexpr int32_t kRowModifiedError = 1008;
constexpr int32_t kRowNotVisibleError = 1010;
constexpr int32_t kRowLockError = 1005;

// Being noreturn, it lets the default methods below do without a return value. It raises
// std::logic_error and no ECVNException, because reaching it means a caller used a driver without
// local databases for local work.
[[noreturn]] void NotLocalDatabase() { throw std::logic_error("not a local database manager"); }

}  // namespace

// ---- The database driver's defaults ------------------------------------------------------

std::unique_ptr<TCVNBaseTable> TCVNSessionDatabaseDriver::BeginCreateTemporaryTable(TCVNDatabaseManager&,
                                                                                    std::u16string_view) {
  NotLocalDatabase();
}

// The table arrives by value, so it is destroyed while the exception unwinds; the caller does not
// get it back.
void TCVNSessionDatabaseDriver::EndCreateTemporaryTable(TCVNDatabaseManager&,
                                                        std::unique_ptr<TCVNBaseTable>) {
  NotLocalDatabase();
}

void TCVNSessionDatabaseDriver::CancelCreateTemporaryTable(TCVNDatabaseManager&,
                                                           std::unique_ptr<TCVNBaseTable>) {
  NotLocalDatabase();
}

void TCVNSessionDatabaseDriver::RemoveTemporaryTable(TCVNDatabaseManager&, TCVNBaseTable*&) {
  NotLocalDatabase();
}

TCVNDatabaseTableManager* TCVNSessionDatabaseDriver::FindTableManager(TCVNDatabaseManager&, TCVNBaseTable&) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::Backup(TCVNDatabaseManager&, TCVNLocalStoreManager&, std::u16string_view,
                                       const std::vector<std::u16string>&, std::u16string_view, int32_t, bool,
                                       bool, bool) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::Restore(TCVNDatabaseManager&, TCVNLocalStoreManager&, std::u16string_view,
                                        const std::vector<std::u16string>&, bool, bool, bool) {
  NotLocalDatabase();
}

void TCVNSessionDatabaseDriver::Compare(TCVNDatabaseManager&, TCVNDatabaseManager&, char16_t) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::Publish(TCVNDatabaseManager&, const std::vector<std::u16string>&, int32_t) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::Unpublish(TCVNDatabaseManager&, const std::vector<std::u16string>&) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::SaveUpdates(TCVNDatabaseManager&, TCVNLocalStoreManager&, std::u16string_view,
                                            const std::vector<std::u16string>&, bool, std::u16string_view,
                                            int32_t, bool) {
  NotLocalDatabase();
}

bool TCVNSessionDatabaseDriver::LoadUpdates(TCVNDatabaseManager&, TCVNLocalStoreManager&, std::u16string_view,
                                            const std::vector<std::u16string>&, TCVNLoadUpdatesOptions) {
  NotLocalDatabase();
}

// ---- Store managers --------------------------------------------------------------------------

TCVNSessionStoreManager::TCVNSessionStoreManager(TCVNStore& store, TCVNStoreHost& host)
    : FLocal(store, host) {}

// The local store opens first, so when it raises an error the base is not marked open. The lock
// type is cast without a check and has to be a value of TCVNLockType.
void TCVNSessionStoreManager::Open(int32_t storeLockType) {
  FLocal.Open(static_cast<TCVNLockType>(storeLockType));
  TCVNStoreManager::Open(storeLockType);
}

void TCVNSessionStoreManager::Close(bool forceClose) {
  FLocal.Close(forceClose);
  // The base is closed only after the local store reports that it is no longer open, so the two
  // agree while the local store is still held by another open.
  if (!FLocal.Opened()) TCVNStoreManager::Close(forceClose);
}

// Lists the matching files in the local store and copies them into the base's list. The local
// listing comes first, so an error there leaves the previous list as it was; after that the old
// entries are dropped, and no match gives an empty list.
void TCVNSessionStoreManager::RefreshFiles(std::u16string_view filesToList) {
  FLocal.RefreshFiles(filesToList);
  TCVNStoreFilesList& list = FilesList();
  list.Clear();
  for (const TCVNStoreFileInfo& info : FLocal.FilesList()) {
    TCVNStoreFile& file = list.AddStoreFile();
    file.Type = info.Type;
    file.Name = info.Name;
    file.Description = info.Description;
    file.DatabaseName = info.DatabaseName;
    file.DatabasePath = info.DatabasePath;
    file.CreatedOn = info.CreatedOn;
    file.CreatedBy = info.CreatedBy;
    file.CompressionLevel = info.CompressionLevel;
    file.Size = info.Size;
    file.ModifiedOn = info.ModifiedOn;
    file.IncludesCatalog = info.IncludesCatalog;
    file.CatalogVersion = info.CatalogVersion;
    file.Tables = info.Tables;
  }
}

// Starts reading and returns the size of the file, so that the caller knows how much ReadFile can
// deliver in the calls that follow.
int64_t TCVNSessionStoreManager::BeginReadFile(std::u16string_view fileToRead) {
  return FLocal.BeginReadFile(fileToRead).Size();
}

int32_t TCVNSessionStoreManager::ReadFile(TCVNStream& destStream, int32_t bytesToRead) {
  return FLocal.ReadFile(destStream, bytesToRead);
}

int32_t TCVNSessionStoreManager::WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) {
  return FLocal.WriteFile(sourceStream, bytesToWrite);
}

void TCVNSessionStoreManager::CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) {
  FLocal.CopyFile(fileToCopy, newFileName);
}

void TCVNSessionStoreManager::RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) {
  FLocal.RenameFile(fileToRename, newFileName);
}

// ---- Construction -------------------------------------------------------------------------

TCVNLocalSessionManager::TCVNLocalSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock,
                                                 bool createConfigInformation,
                                                 TCVNSessionDatabaseDriver& databases)
    : TCVNLocalSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                              createConfigInformation, databases) {
  // Comes last, when this class is fully built. The tagged constructor does not make this call, so
  // an object built through that one has not entered the walks when it returns.
  EnterWalks();
}

TCVNLocalSessionManager::TCVNLocalSessionManager(TCVNSubclassConstruction,
                                                 TCVNEngineManager& engineManagerToUse, bool acquireLock,
                                                 bool createConfigInformation,
                                                 TCVNSessionDatabaseDriver& databases)
    : TCVNEngineSessionManager(engineManagerToUse, acquireLock),
      FDatabases(databases),
      // The session's own copy: it follows the engine's settings at
      // construction and changes with the session alone.
      FSettings(std::make_unique<TCVNEngineManagerSettings>(nullptr)),
      FCreateConfigInformation(createConfigInformation) {
  FSettings->Assign(&engineManagerToUse.Settings());
  if (createConfigInformation) {
    // The object takes a reference to a session still under construction; it needs the engine,
    // which the base constructor has already set. FConfigTables is a plain pointer to the same
    // object, so FConfigInformation has to live as long as the configuration uses it.
    FConfigInformation = std::make_unique<TCVNConfigInformation>(*this);
    FConfigTables = FConfigInformation.get();
  }
}

TCVNLocalSessionManager::~TCVNLocalSessionManager() {
  // Leaving the walks comes first, before anything they could reach is taken apart.
  LeaveWalks();
  try {
    Close();
  } catch (const std::exception& error) {
    // A destructor must not let an exception out, so the error goes to stderr. The Finalize below
    // runs in either case and does nothing more when Close has already done it.
    std::fprintf(stderr, "Session: error while closing: %s\n", error.what());
  }
  Finalize();
}

// The reference is good only while the session is open. Calling this before the configuration is
// loaded is a programming error and raises std::logic_error, so code that may run earlier tests
// HasConfig itself.
TCVNConfig& TCVNLocalSessionManager::Config() const {
  if (FConfiguration == nullptr || !FConfiguration->HasConfig())
    throw std::logic_error("TCVNLocalSessionManager::Config: the session is not open");
  return FConfiguration->Config();
}

TCVNLocalConfiguration& TCVNLocalSessionManager::Configuration() const {
  if (FConfiguration == nullptr) throw std::logic_error("TCVNLocalSessionManager: the session is not open");
  return *FConfiguration;
}

// ---- Lifecycle ------------------------------------------------------------------------------

void TCVNLocalSessionManager::CheckConfigPath() const {
  // A configuration kept in memory needs no path; one on disk must have a path before anything is
  // set up.
  if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty())
    RaiseConfigError(u"The configuration path is empty");
}

void TCVNLocalSessionManager::Initialize() {
  // A second call is harmless: FInitialized is set only after all steps have succeeded, and a
  // failure on the way frees the parts already made through Finalize.
  if (FInitialized) return;
  CheckConfigPath();
  try {
    FContext = std::make_unique<TCVNEvaluatorContext>();
    FContext->OnProgress = [this](int32_t percentDone, bool& continueWork) {
      // The answer of SetProgress goes back to the evaluator through continueWork, so a false from
      // it asks the running work to stop.
      continueWork = SetProgress(percentDone);
    };
    FContext->OnStatusMessage = [this](const std::u16string& msg, bool userStatus) {
      // The qualified name goes straight to the base's two-argument version and passes on the user
      // flag; the one-argument StatusMessage of this class ends there too, with the flag false.
      TCVNSessionManager::StatusMessage(msg, userStatus);
    };
    FContext->OnLogMessage = [this](const std::u16string& msg) { LogMessage(msg); };
    // The evaluator is built on the context, so the context has to be made first and, in Finalize,
    // freed after it.
    FEvaluator = std::make_unique<TCVNLocalExprEvaluator>(FSettings->CharacterSet(), *this, *FContext);
    // Temporary files of the session go to the engine's private folder.
    const std::u16string tempFolder = EngineManager().TempFolder();
    // Without a private folder of the engine, the path copied from the engine's settings stays.
    // The change touches the session's copy alone.
    if (!tempFolder.empty()) FSettings->SetTempTablesPath(tempFolder);
    FInformationCollation.clear();
    FInformationCollationID = 0;
  } catch (...) {
    Finalize();
    throw;
  }
  FInitialized = true;
}

// Frees in the reverse order of use: the configuration first, then the evaluator, then the context
// it refers to. It can be repeated, since resetting an empty pointer does nothing, and a later
// Initialize builds the parts anew.
void TCVNLocalSessionManager::Finalize() noexcept {
  FConfiguration.reset();
  FEvaluator.reset();
  FContext.reset();
  FInitialized = false;
}

namespace {

// One row of the data type list. Several names share a DataType and differ by SubType: Char,
// VarChar and GUID all have DataType 1.
struct TDataTypeEntry {
  const char16_t* Name;
  const char16_t* Description;
  int32_t DataType;
  // For intervals the subtype is the sum of the units covered: Day is 128, Hour 64 and Minute 32,
  // so Interval Day To Minute is 128 + 64 + 32 = 224; likewise Year To Month is 4 + 2 = 6. A new
  // interval row has to keep to this sum.
  int32_t SubType;
};

// The data types a configuration offers, in the order the information table lists them.
constexpr TDataTypeEntry kDataTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds",
     14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds", 14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds",
     14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

void CreateDataTypes(TCVNConfig& config) {
  for (const TDataTypeEntry& entry : kDataTypes) {
    std::unique_ptr<TCVNConfigObject> object = config.DataTypes().GetNewObject();
    // The cast relies on the DataTypes list making TCVNDataType objects. The object is filled
    // completely before it is moved into the list, which owns it from then on.
    auto& dataType = static_cast<TCVNDataType&>(*object);
    dataType.SetName(entry.Name);
    dataType.SetDescription(entry.Description);
    dataType.SetDataType(entry.DataType);
    dataType.SetSubType(entry.SubType);
    config.DataTypes().Add(std::move(object));
  }
}

void AddCollation(TCVNConfig& config, int32_t id, std::u16string_view name, std::u16string_view description) {
  // A name already in the list is skipped, so the first collation added under a name wins and a
  // repeated locale name raises no error. The false asks for null instead of an error when nothing
  // is found.
  if (config.Collations().FindByName(name, false) != nullptr) return;
  std::unique_ptr<TCVNConfigObject> object = config.Collations().GetNewObject();
  object->SetID(id);
  object->SetName(name);
  object->SetDescription(description);
  config.Collations().Add(std::move(object));
}

void CreateCollations(TCVNConfig& config) {
  // The binary collation gets ID 0 and is added before the locales, so a locale with the same name
  // could not take its place. Its name depends on the character set of the configuration.
  if (config.CharacterSet() == csAnsi)
    AddCollation(config, 0, u"ANSI", u"ANSI (Binary)");
  else
    AddCollation(config, 0, u"UNI", u"Unicode (Binary)");
  for (const TCVNLocale& locale : Locales())
    AddCollation(config, locale.ID(), locale.ShortName(), locale.Name());
}

}  // namespace

// Prepares a newly created configuration: it fills the lists of data types and collations, lends
// it the session's parser, validater and builder, and ties its events to the session. The handlers
// capture this and the helpers are passed as raw pointers, so the configuration must not outlive
// the session.
void TCVNLocalSessionManager::ConfigCreated(TCVNConfig& config) {
  CreateDataTypes(config);
  CreateCollations(config);
  config.SetCacheModuleLibraries(FSettings->CacheModuleLibraries());
  // The helpers are made once and used again when a further configuration is created; the session
  // keeps the ownership.
  if (!FParser) FParser = std::make_unique<TCVNRoutineParser>();
  if (!FValidater) FValidater = std::make_unique<TCVNSQLValidater>();
  if (!FBuilder) FBuilder = std::make_unique<TCVNSQLTextBuilder>();
  config.SetParser(FParser.get());
  config.SetValidater(FValidater.get());
  config.SetBuilder(FBuilder.get());
  // A removed database or store must lose its manager at once, because the manager maps use the
  // object's address as key and the manager refers to the object.
  config.SetOnObjectRemoved([this](TCVNConfigObject& object) { ObjectRemoved(object); });
  // The configuration reads and updates a catalog through these five handlers. Each begin opens
  // the database's manager and each end closes it again, so a cancel, too, has to go through
  // EndCatalog, with both flags true.
  config.SetOnBeginReadCatalog([this](TCVNDatabaseContainer& database) { BeginCatalog(database, false); });
  config.SetOnEndReadCatalog([this](TCVNDatabaseContainer& database) { EndCatalog(database, false, false); });
  config.SetOnBeginUpdateCatalog([this](TCVNDatabaseContainer& database) { BeginCatalog(database, true); });
  config.SetOnCancelUpdateCatalog(
      [this](TCVNDatabaseContainer& database) { EndCatalog(database, true, true); });
  config.SetOnEndUpdateCatalog(
      [this](TCVNDatabaseContainer& database) { EndCatalog(database, true, false); });
  config.SetOnModuleLoad([this](TCVNModule& module) { ModuleLoad(module); });
  config.SetOnModuleUnload([this](TCVNModule& module) { ModuleUnload(module); });
  // ModuleCallback takes the size before the data, the other way round from the event.
  config.SetOnModuleCallback(
      [this](TCVNModule&, int32_t kind, uintptr_t data, int32_t& size) { ModuleCallback(kind, size, data); });
  config.SetOnGetCollationName([this](int32_t id) { return TCVNString(GetCollationName(id)); });
  config.SetOnGetInformationCollationName(
      [this](int32_t id) { return TCVNString(GetInformationCollationName(id)); });
}

void TCVNLocalSessionManager::Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
                                   std::u16string_view sessionDescription) {
  // Opening an open session changes nothing, and the names passed are ignored.
  if (Opened()) return;
  Initialize();
  // The base opens before the configuration, because OpenConfiguration hands the configuration the
  // process name, handle and session name that belong to the opened session.
  TCVNSessionManager::Open(sessionProcessName, sessionName, sessionDescription);
  try {
    OpenConfiguration();
  } catch (...) {
    // The open's error is the one to report.
    Quietly([&] { CloseConfiguration(); });
    // The steps are undone in reverse, so a failed open leaves the session closed and
    // uninitialized, ready for another try.
    TCVNSessionManager::Close();
    Finalize();
    throw;
  }
}

void TCVNLocalSessionManager::OpenConfiguration() {
  // The configuration gets the session's own settings, the engine's file manager for memory or
  // disk, and the session as its host. The information tables are passed only when the session was
  // made to have them.
  FConfiguration = std::make_unique<TCVNLocalConfiguration>(
      *FSettings, EngineManager().GetConfigFileManager(FSettings->ConfigMemory()),
      TCVNConfigSessionNames{ProcessName(), Handle(), Name()}, *this,
      FCreateConfigInformation ? FConfigTables : nullptr);
  // Has to be set before Open, which creates the configuration object and needs its data types,
  // helpers and handlers in place.
  FConfiguration->SetOnConfigCreated([this](TCVNConfig& config) { ConfigCreated(config); });
  FConfiguration->Open();
  if (FConfigInformation != nullptr) {
    // What the tables show changed: every table after a change of the
    // configuration (this session's or another's), the log's table after a
    // change of the log.
    FConfiguration->ConfigManager().SetConfigObjectChanged(
        [this](TCVNLockableConfigObject&) { FConfigInformation->MarkNotLoaded(nullptr); });
    // Only the log table is marked here, so a new event does not force the tables built from the
    // configuration to be filled again.
    FConfiguration->LogManager().SetOnLogEventsChanged([this](TCVNLockableConfigObject&) {
      FConfigInformation->MarkNotLoaded(&TCVNLogEvents::InfoTable());
    });
  }
  TCVNConfig& config = FConfiguration->Config();
  // The member is set before the store is opened, so that CloseManagers knows the manager as the
  // temporary store's even when the open fails. The store then stays open until the session
  // closes.
  FTemporaryStoreManager = &GetStoreManager(config.TemporaryStore());
  FTemporaryStoreManager->Open(ltShared);
}

void TCVNLocalSessionManager::Close() {
  if (!Opened()) {
    // A session that was never opened may still have been initialized, so the evaluator and
    // context are freed here.
    Finalize();
    return;
  }
  // Logged by Logout; the session closes all the same.
  Quietly([&] { Logout(); });
  // Set up before CloseConfiguration, so that the base session closes and everything is freed even
  // when that call raises an error.
  const TCVNFinally closeBase([this] {
    // After the session's cursors, which own the cache cursors, are gone.
    FCachedUpdatesManager.reset();
    TCVNSessionManager::Close();
    Finalize();
  });
  CloseConfiguration();
}

// Closes the managers without freeing them. Every database manager is reset first, while all of
// them are still open; then the databases close, then the stores, and the temporary store last.
// Each step runs under Quietly, so one failure does not keep the others open.
void TCVNLocalSessionManager::CloseManagers() noexcept {
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    Quietly([&] { FDatabases.ResetDatabaseManager(*manager); });
  }
  // Each walk starts again at handle 0; the list itself is not changed by these loops.
  handle = 0;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    if (manager == FConfigDatabaseManager) continue;  // closed last, by the configuration
    Quietly([&] { manager->Close(true); });
  }
  handle = 0;
  while (StoreManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNStoreManager*>(object);
    if (manager == FTemporaryStoreManager) continue;
    Quietly([&] { manager->Close(true); });
  }
  if (FTemporaryStoreManager != nullptr) {
    Quietly([&] { FTemporaryStoreManager->Close(true); });
  }
}

// Frees the database and store managers and drops their map entries. With keepConfigDatabase the
// configuration database's manager stays in the list and the maps, because CloseConfigDatabase
// still needs it.
void TCVNLocalSessionManager::FreeManagers(bool keepConfigDatabase) noexcept {
  // The managers are gathered first and removed afterwards, so the list is not changed during the
  // walk over it.
  std::vector<TCVNDatabaseManager*> databases;
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    if (!keepConfigDatabase || manager != FConfigDatabaseManager) databases.push_back(manager);
  }
  for (TCVNDatabaseManager* manager : databases) {
    // Both maps hold the pair, one keyed by the manager and one by the database, so both entries
    // go before the manager is deleted.
    const auto found = FManagerDatabases.find(manager);
    if (found != FManagerDatabases.end()) {
      FManagerHandles.erase(found->second);
      FManagerDatabases.erase(found);
    }
    // With false the list only lets go of the manager; the delete below frees it, so passing true
    // here would free it twice.
    DatabaseManagers().RemoveObject(manager, false);
    delete manager;
  }
  if (!keepConfigDatabase) FConfigDatabaseManager = nullptr;
  // The cast looks into the object behind each key, so the stores of the configuration must still
  // exist at this point. Only store entries go; a kept entry of the configuration database
  // survives.
  for (auto each = FManagerHandles.begin(); each != FManagerHandles.end();)
    each = dynamic_cast<const TCVNStore*>(each->first) != nullptr ? FManagerHandles.erase(each)
                                                                  : std::next(each);
  StoreManagers().FreeObjects();
  FTemporaryStoreManager = nullptr;
}

void TCVNLocalSessionManager::CloseConfiguration() {
  CloseManagers();
  // Every manager goes while the configuration's objects still exist; the
  // configuration database's manager goes with its drop (CloseConfigDatabase).
  FreeManagers(true);
  // Without a configuration nobody will call CloseConfigDatabase, so here the kept manager is
  // freed as well.
  if (FConfiguration == nullptr) {
    FreeManagers(false);
    return;
  }
  // The modules are unloaded while the configuration and its handlers still exist, since an unload
  // is reported to the session through ModuleUnload.
  if (FConfiguration->HasConfig()) FConfiguration->Config().UnloadAllModules();
  FConfiguration->Close();
}

void TCVNLocalSessionManager::OpenConfigDatabase(TCVNDatabaseContainer& database) {
  TCVNDatabaseManager& manager = GetDatabaseManager(database);
  manager.Open(ltShared);
  // Remembered only after the open has succeeded; from then on CloseManagers skips this manager
  // and CloseConfigDatabase finds it here.
  FConfigDatabaseManager = &manager;
}

// Closes the configuration database's manager, drops the database when asked, and frees the
// manager last. Nothing happens when the database was never opened.
void TCVNLocalSessionManager::CloseConfigDatabase(TCVNDatabaseContainer& database, bool drop) {
  TCVNDatabaseManager* manager = FConfigDatabaseManager;
  if (manager == nullptr) return;
  // The manager goes in every case, before the configuration's objects do.
  const TCVNFinally free([this, &database] { FreeDatabaseManager(database); });
  manager->Close(true);
  if (!drop) return;
  // The configuration database is the engine's own: housekeeping acts as System.
  PushCurrentUser();
  // Guards run in the reverse order of their declaration: the user is restored first and the
  // manager freed after that, also when the drop raises an error.
  const TCVNFinally pop([this] { PopCurrentUser(); });
  SetCurrentUser(&FConfiguration->Config().SystemUser());
  FDatabases.DropDatabase(*manager);
}

// ---- Login ------------------------------------------------------------------------------------

TCVNUser* TCVNLocalSessionManager::FindLoginUser(std::u16string_view userName) {
  // No user is passed to the search, because nobody is logged in yet whose rights could limit it.
  // An unknown name gives null, which the cast leaves null.
  TCVNConfigObject* found = Config().Users().FindByName(userName, false);
  return static_cast<TCVNUser*>(found);
}

// Tries one name and password. It has no return value: success shows in FCurrentUser being set,
// while a refusal is reported only to the throttle. An unknown name and a wrong password take the
// same path, so the caller cannot tell them apart.
void TCVNLocalSessionManager::LoginAttempt(const std::u16string& userName, const std::u16string& password) {
  TCVNLoginThrottle& throttle = EngineManager().LoginThrottle();
  // Waits, when the name failed often, before anything is locked.
  throttle.WaitBeforeAttempt(userName);
  TCVNConfigManager& configManager = FConfiguration->ConfigManager();
  // The read lasts until the method ends, so the user found cannot be changed or dropped between
  // the password check and the shared lock taken on him.
  configManager.BeginRead();
  TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  TCVNUser* user = userName.empty() || password.empty() ? nullptr : FindLoginUser(userName);
  // TCVNUser::Login refuses the System user, a disabled user and an empty
  // password, and compares exactly in constant time.
  if (user == nullptr || !user->Login(password)) {
    throttle.Failed(userName);
    return;
  }
  // Held while logged in: another session cannot alter or drop the user.
  FConfiguration->LockManager().LockObject(*user, ltShared, -1);
  throttle.Succeeded(userName);
  // Set only after the lock is held, because the raw pointer stays usable through that lock;
  // Logout gives the lock back. A failing LockObject therefore leaves the user unset.
  FCurrentUser = user;
  FCurrentUserID = user->ID();
  FCurrentUserName = user->NameField();
}

void TCVNLocalSessionManager::Login(std::u16string_view userName, std::u16string_view password) {
  try {
    CheckDebugRequest(fcLoginToSession);
    if (FConfiguration == nullptr || !FConfiguration->Opened())
      throw ECVNException(TCVNErrorTemplate::NotOpen, {u"session", Name(), u"LOGIN"});
    std::u16string name(userName);
    std::u16string secret(password);
    // Both parts must be given to count as supplied. With a name alone the handler is asked, and
    // it receives that name as its starting value.
    bool supplied = !name.empty() && !secret.empty();
    int32_t attempts = 0;
    // When a user is already logged in the loop does not run: the new credentials are ignored and
    // no event is logged.
    while (!LoggedIn()) {
      // The credentials come first: nothing of the configuration is locked
      // while a login handler asks for them.
      bool continueLogin = true;
      if (!supplied && !DoLogin(name, secret, continueLogin)) RaiseLoginError(kBadLogin);
      if (!continueLogin) RaiseLoginError(kLoginAborted);
      LoginAttempt(name, secret);
      if (LoggedIn()) {
        LogEvent(lcInformation, fcLoginToSession, 0, {});
        break;
      }
      // The user is cleared before the failure is logged, so the event does not carry the name of
      // a refused user, and the handler starts its next question with empty fields.
      FCurrentUser = nullptr;
      FCurrentUserID = 0;
      FCurrentUserName.clear();
      name.clear();
      secret.clear();
      if (supplied) RaiseLoginError(kBadLogin);
      // With a handler that keeps failing, attempts goes 1, 2, 3: the first two failures are
      // logged below and asked again, the third raises the error here and is logged by the catch
      // block.
      if (++attempts >= kMaxLoginAttempts) RaiseLoginError(kTooManyAttempts);
      // A failure the handler answers again is logged here; the last one
      // travels as the error and is logged with it.
      LogEvent(lcError, fcLoginToSession, CVN_ERROR_LOGIN,
               ECVNException(TCVNErrorTemplate::LoginFailed, {kBadLogin}).ErrorMsg());
    }
  } catch (const std::exception& error) {
    LogException(error, fcLoginToSession);
    throw;
  }
}

void TCVNLocalSessionManager::Logout() {
  // A debug run acts as the logged-in user: it ends first.
  StopDebugRuns();
  // Without a logged-in user there is no lock to give back and nothing to log.
  if (!LoggedIn()) return;
  try {
    TCVNUser* user = FCurrentUser;
    FConfiguration->LockManager().UnlockObject(*user, ltShared);
    // Logged before FCurrentUser is cleared. FCurrentUserName is left as it is, so an error logged
    // in the catch block still shows who was logging out.
    LogEvent(lcInformation, fcLogoutFromSession, 0, {});
    FCurrentUser = nullptr;
  } catch (const std::exception& error) {
    // Cleared on this path too, so that an error from the unlock or the log does not leave the
    // user set.
    FCurrentUser = nullptr;
    LogException(error, fcLogoutFromSession);
    throw;
  }
}

// ---- Users the session acts as ----------------------------------------------------------------

void TCVNLocalSessionManager::PushCurrentUser() {
  // Saves the current user on the stack and leaves him current. FNumCurrentUsers is the real
  // depth; the vector only grows and may hold old slots above it, so its size must not be taken as
  // the depth.
  ++FNumCurrentUsers;
  if (static_cast<int32_t>(FCurrentUsers.size()) < FNumCurrentUsers)
    FCurrentUsers.resize(static_cast<size_t>(FNumCurrentUsers));
  FCurrentUsers[static_cast<size_t>(FNumCurrentUsers - 1)] = FCurrentUser;
  // The name is that of the bottom entry. When A is logged in and the session pushes and then sets
  // System, FCurrentUserName stays A, and A is what the log shows.
  FCurrentUserName = GetCurrentUserName();
}

void TCVNLocalSessionManager::PushCurrentUser(TCVNUser* user) {
  PushCurrentUser();
  SetCurrentUser(user);
}

// Brings back the user saved last. A pop without a matching push is ignored, so pushes and pops
// should be tied together by a guard, as in CloseConfigDatabase.
void TCVNLocalSessionManager::PopCurrentUser() {
  if (FNumCurrentUsers <= 0) return;
  FCurrentUser = FCurrentUsers[static_cast<size_t>(FNumCurrentUsers - 1)];
  --FNumCurrentUsers;
  FCurrentUserName = GetCurrentUserName();
}

// Changes whom the session acts as without saving the previous user, so a temporary change needs
// PushCurrentUser first. With nothing pushed, the current name follows the new user as well.
void TCVNLocalSessionManager::SetCurrentUser(TCVNUser* user) {
  FCurrentUser = user;
  FCurrentUserName = GetCurrentUserName();
}

TCVNUser* TCVNLocalSessionManager::GetSavedUser() const {
  // The user saved by the latest push, not the bottom one that GetCurrentUserName uses; null when
  // nothing is pushed. After two nested pushes the two can differ.
  return FNumCurrentUsers > 0 ? FCurrentUsers[static_cast<size_t>(FNumCurrentUsers - 1)] : nullptr;
}

std::u16string TCVNLocalSessionManager::GetCurrentUserName() const {
  // Takes the user at the bottom of the stack, who was current before the first push, or
  // FCurrentUser when nothing is pushed. The result is empty when there is no user.
  const TCVNUser* user = FNumCurrentUsers > 0 ? FCurrentUsers[0] : FCurrentUser;
  return user != nullptr ? std::u16string(user->NameField()) : std::u16string();
}

std::u16string TCVNLocalSessionManager::GetLoginUserName() const {
  // Names the user the session acts as at this moment, so while it acts as System this gives
  // System's name and GetCurrentUserName gives the name of the user who was pushed first.
  return FCurrentUser != nullptr ? std::u16string(FCurrentUser->NameField()) : std::u16string();
}

// Null asks about the current user. The comparison is by address with the configuration's own
// System user, so before the configuration is loaded the answer is false.
bool TCVNLocalSessionManager::IsSystemUser(const TCVNUser* user) const {
  const TCVNUser* which = user != nullptr ? user : FCurrentUser;
  return which != nullptr && FConfiguration != nullptr && FConfiguration->HasConfig() &&
         which == &FConfiguration->Config().SystemUser();
}

// Null asks about the current user, which is System while the session acts as System. Without a
// user or a loaded configuration the answer is false.
bool TCVNLocalSessionManager::IsAdministrator(const TCVNUser* user) const {
  const TCVNUser* which = user != nullptr ? user : FCurrentUser;
  return which != nullptr && FConfiguration != nullptr && FConfiguration->HasConfig() &&
         FConfiguration->Config().IsAdministrator(which);
}

// ---- Rights ---------------------------------------------------------------------------------------

void TCVNLocalSessionManager::RaiseLoginError(std::u16string_view reason) const {
  throw ECVNException(TCVNErrorTemplate::LoginFailed, {reason});
}

void TCVNLocalSessionManager::RaiseLoginRequired(std::u16string_view statement) const {
  throw ECVNException(TCVNErrorTemplate::LoginRequired, {statement});
}

void TCVNLocalSessionManager::RaiseAdministratorRequired(std::u16string_view statement) const {
  throw ECVNException(TCVNErrorTemplate::AdminRequired, {statement});
}

void TCVNLocalSessionManager::RaiseConfigReadOnly(std::u16string_view statement) const {
  // Needs an open configuration, since the message names its type and name; otherwise Config
  // raises std::logic_error instead.
  const TCVNConfig& config = Config();
  throw ECVNException(TCVNErrorTemplate::ReadOnly, {config.GetTypeName(), config.NameField(), statement});
}

void TCVNLocalSessionManager::RaisePrivilegeError(std::u16string_view statement) const {
  throw ECVNException(TCVNErrorTemplate::PrivilegeRequired, {statement});
}

void TCVNLocalSessionManager::RaiseConfigError(std::u16string_view message) const {
  throw ECVNException(CVN_ERROR_CONFIG_PATH, std::u16string(message));
}

void TCVNLocalSessionManager::CheckLoggedIn(std::u16string_view statement) const {
  if (!LoggedIn()) RaiseLoginRequired(statement);
}

// Does not test the login separately: with nobody logged in this reports that an administrator is
// required. Call CheckLoggedIn first where the login error is wanted.
void TCVNLocalSessionManager::CheckAdministrator(std::u16string_view statement) const {
  if (!IsAdministrator()) RaiseAdministratorRequired(statement);
}

void TCVNLocalSessionManager::CheckConfigReadOnly(std::u16string_view statement) const {
  if (Config().ReadOnly()) RaiseConfigReadOnly(statement);
}

// Raises an error unless a user is logged in and holds the privilege. When A was pushed and System
// is current, A's rights are tested; when System is current with nothing pushed, System's own are.
void TCVNLocalSessionManager::CheckPrivilege(TCVNPrivilegedConfigObject& object, int32_t privilege,
                                             std::u16string_view statement) {
  CheckLoggedIn(statement);
  // Acting as System for the engine's own work, the real user's rights decide.
  const TCVNUser* user = IsSystemUser() && GetSavedUser() != nullptr ? GetSavedUser() : FCurrentUser;
  if (!object.CheckPrivilege(*user, privilege)) RaisePrivilegeError(statement);
}

void TCVNLocalSessionManager::CatchUpConfiguration() {
  if (FConfiguration != nullptr) FConfiguration->ConfigManager().CatchUp();
}

// ---- Databases and stores -------------------------------------------------------------------------

TCVNDatabaseManager* TCVNLocalSessionManager::FindDatabaseManager(
    const TCVNDatabaseContainer& database) const {
  // The lookup takes two steps, from the database's address to a handle and from the handle to the
  // manager, and gives null when either finds nothing. The const_cast is needed because the list
  // can only be reached through a non-const method.
  const auto found = FManagerHandles.find(&database);
  if (found == FManagerHandles.end()) return nullptr;
  return static_cast<TCVNDatabaseManager*>(
      const_cast<TCVNLocalSessionManager*>(this)->DatabaseManagers().FindObject(found->second));
}

// Gives the one manager this session keeps for the database and makes it on first use. The manager
// comes back as it is, not opened; the session owns it.
TCVNDatabaseManager& TCVNLocalSessionManager::GetDatabaseManager(TCVNDatabaseContainer& database) {
  if (TCVNDatabaseManager* manager = FindDatabaseManager(database)) return *manager;
  // Only the cache database goes without schema information. The tests before it keep Config from
  // being called, and raising an error, while the configuration is not loaded yet.
  const bool schemaInformation =
      FConfiguration == nullptr || !FConfiguration->HasConfig() || &database != &Config().CacheDatabase();
  std::unique_ptr<TCVNDatabaseManager> manager =
      FDatabases.CreateDatabaseManager(*this, database, schemaInformation);
  manager->NumberHandlesIn(*this);
  // The unique_ptr keeps the manager until the list has accepted it, so an error in AddObject does
  // not leak it. The handle goes into the map only after that.
  DatabaseManagers().AddObject(manager.get(), false);
  TCVNDatabaseManager* added = manager.release();
  FManagerHandles[&database] = added->Handle();
  // The reverse entry serves DatabaseName and FreeManagers, which start from a manager; it has to
  // be added and erased together with the other.
  FManagerDatabases[added] = &database;
  return *added;
}

std::unique_ptr<TCVNStoreManager> TCVNLocalSessionManager::CreateStoreManager(TCVNStore& store) {
  // Both TemporaryStore and OpenTransferStore test for this class with a dynamic_cast before they
  // reach the local store in it.
  return std::make_unique<TCVNSessionStoreManager>(store, *this);
}

TCVNStoreManager& TCVNLocalSessionManager::GetStoreManager(TCVNStore& store) {
  const auto found = FManagerHandles.find(&store);
  // A handle whose manager is no longer in the list falls through, and the new manager's handle
  // replaces it in the map.
  if (found != FManagerHandles.end())
    if (auto* manager = static_cast<TCVNStoreManager*>(StoreManagers().FindObject(found->second)))
      return *manager;
  std::unique_ptr<TCVNStoreManager> manager = CreateStoreManager(store);
  StoreManagers().AddObject(manager.get(), false);
  TCVNStoreManager* added = manager.release();
  FManagerHandles[&store] = added->Handle();
  return *added;
}

void TCVNLocalSessionManager::FreeDatabaseManager(const TCVNDatabaseContainer& database) {
  TCVNDatabaseManager* manager = FindDatabaseManager(database);
  // The map entry goes even when its manager is already gone, so that a later object at the same
  // address cannot pick up the old handle.
  FManagerHandles.erase(&database);
  if (manager == nullptr) return;
  // The plain pointer is cleared before the delete, or CloseConfigDatabase and CloseManagers would
  // go on using a freed manager. The method does not close the manager itself.
  if (manager == FConfigDatabaseManager) FConfigDatabaseManager = nullptr;
  FManagerDatabases.erase(manager);
  DatabaseManagers().RemoveObject(manager, false);
  delete manager;
}

void TCVNLocalSessionManager::FreeStoreManager(const TCVNStore& store) {
  const auto found = FManagerHandles.find(&store);
  if (found == FManagerHandles.end()) return;
  auto* manager = static_cast<TCVNStoreManager*>(StoreManagers().FindObject(found->second));
  FManagerHandles.erase(found);
  if (manager == nullptr) return;
  // With the pointer cleared, TemporaryStore makes and opens a new manager the next time it is
  // asked.
  if (manager == FTemporaryStoreManager) FTemporaryStoreManager = nullptr;
  StoreManagers().RemoveObject(manager, false);
  delete manager;
}

// Runs for any object the configuration removes. Only databases and stores have managers here;
// other kinds are ignored.
void TCVNLocalSessionManager::ObjectRemoved(TCVNConfigObject& object) {
  if (auto* database = dynamic_cast<TCVNDatabaseContainer*>(&object))
    FreeDatabaseManager(*database);
  else if (auto* store = dynamic_cast<TCVNStore*>(&object))
    FreeStoreManager(*store);
}

// Opens the database's manager and starts a read or an update of its catalog. After success the
// manager stays open until EndCatalog; after a failure it is closed here, and EndCatalog must not
// be called.
void TCVNLocalSessionManager::BeginCatalog(TCVNDatabaseContainer& database, bool update) {
  TCVNDatabaseManager& manager = GetDatabaseManager(database);
  manager.Open(ltShared);
  try {
    if (update)
      FDatabases.BeginUpdateCatalog(manager);
    else
      FDatabases.BeginReadCatalog(manager);
  } catch (...) {
    // The begin's error is the one to report.
    Quietly([&] { manager.Close(false); });
    throw;
  }
}

// Finishes what BeginCatalog started, so update must have the same value as there; cancel counts
// only for an update. GetDatabaseManager finds the manager that BeginCatalog opened.
void TCVNLocalSessionManager::EndCatalog(TCVNDatabaseContainer& database, bool update, bool cancel) {
  TCVNDatabaseManager& manager = GetDatabaseManager(database);
  // The manager is closed once whatever the end does.
  const TCVNFinally close([&manager] { manager.Close(false); });
  if (!update)
    FDatabases.EndReadCatalog(manager);
  else if (cancel)
    FDatabases.CancelUpdateCatalog(manager);
  else
    FDatabases.EndUpdateCatalog(manager);
}

TCVNDatabaseManager* TCVNLocalSessionManager::OpenDatabase(std::u16string_view databaseName,
                                                           int32_t databaseLockType) {
  try {
    CheckLoggedIn(FormatStr(u"OPEN DATABASE %s", {databaseName}));
    CheckDebugRequest(fcOpenDatabase);
    TCVNConfigManager& configManager = FConfiguration->ConfigManager();
    // The configuration is held for reading while the database is looked up and opened, so it
    // cannot be dropped in between. The guard ends the read on errors too.
    configManager.BeginRead();
    TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    // The current user takes part in the search, and true asks for an error when nothing is found,
    // which is why the result is used without a test for null.
    auto* database = static_cast<TCVNDatabaseContainer*>(
        Config().Databases().FindByName(databaseName, FCurrentUser, true));
    TCVNDatabaseManager& manager = GetDatabaseManager(*database);
    manager.Open(databaseLockType);
    return &manager;
  } catch (const std::exception& error) {
    LogException(error, fcOpenDatabase);
    throw;
  }
}

TCVNDatabaseManager* TCVNLocalSessionManager::OpenDatabase(std::u16string_view databaseName) {
  return OpenDatabase(databaseName, ltShared);
}

// Gives an empty name for a manager this session does not know or has already freed.
std::u16string TCVNLocalSessionManager::DatabaseName(const TCVNDatabaseManager& databaseManager) const {
  const auto found = FManagerDatabases.find(&databaseManager);
  return found == FManagerDatabases.end() ? std::u16string() : std::u16string(found->second->NameField());
}

void TCVNLocalSessionManager::RaiseStoreError(std::u16string_view storeName,
                                              std::u16string_view message) const {
  throw ECVNException(TCVNErrorTemplate::Store, {u"store", storeName, message});
}

// Raises the error every time: the caller has to test the store's type before calling it.
void TCVNLocalSessionManager::CheckRemoteStore(const TCVNStore& store) const {
  RaiseStoreError(store.NameField(), u"A remote store cannot be the target of a local operation");
}

// Does the common part of opening a store: the checks, the lookup with the user's rights, and the
// logging of errors. The open callback runs while the configuration is held for reading, so it
// should do no more than open the manager.
TCVNStoreManager& TCVNLocalSessionManager::OpenStoreWith(std::u16string_view storeName, bool localOnly,
                                                         const std::function<void(TCVNStoreManager&)>& open) {
  try {
    CheckLoggedIn(FormatStr(u"OPEN STORE %s", {storeName}));
    CheckDebugRequest(fcOpenStore);
    TCVNConfigManager& configManager = FConfiguration->ConfigManager();
    configManager.BeginRead();
    TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    auto* store = static_cast<TCVNStore*>(Config().Stores().FindByName(storeName, FCurrentUser, true));
    if (localOnly && store->StoreType() == 2) CheckRemoteStore(*store);
    TCVNStoreManager& manager = GetStoreManager(*store);
    open(manager);
    return manager;
  } catch (const std::exception& error) {
    LogException(error, fcOpenStore);
    throw;
  }
}

// Opens the store through the session's manager, which opens the local store and the base
// together. The caller closes the returned manager, but the session owns it.
TCVNStoreManager* TCVNLocalSessionManager::OpenStore(std::u16string_view storeName, int32_t storeLockType,
                                                     bool localOnly) {
  return &OpenStoreWith(storeName, localOnly,
                        [storeLockType](TCVNStoreManager& manager) { manager.Open(storeLockType); });
}

TCVNStoreFileAccess& TCVNLocalSessionManager::OpenTransferStore(std::u16string_view storeName) {
  TCVNSessionStoreManager* local = nullptr;
  // An import or export reads and writes files of this machine only; the
  // transfer closes the store again, in every case.
  OpenStoreWith(storeName, true, [&](TCVNStoreManager& manager) {
    local = dynamic_cast<TCVNSessionStoreManager*>(&manager);
    if (local == nullptr)
      throw ECVNException(CVN_ERROR_STATEMENT,
                          FormatStr(u"The store %s cannot be opened in this session", {storeName}));
    // Opens the inner local store directly, not the session manager around it, so the user of the
    // returned object has to close that same object.
    local->LocalStore().Open(ltShared);
  });
  // Not null here: when the cast fails the callback raises an error, which OpenStoreWith logs and
  // passes on.
  return local->LocalStore();
}

// Returns the temporary store, which the session keeps open. Null means that its manager is of
// another kind and has no local store to offer.
TCVNLocalStoreManager* TCVNLocalSessionManager::TemporaryStore() {
  if (FTemporaryStoreManager == nullptr) {
    // The open of the configuration makes it; made here when it has gone.
    TCVNStoreManager& manager = GetStoreManager(Config().TemporaryStore());
    manager.Open(ltShared);
    FTemporaryStoreManager = &manager;
  }
  auto* local = dynamic_cast<TCVNSessionStoreManager*>(FTemporaryStoreManager);
  return local != nullptr ? &local->LocalStore() : nullptr;
}

// ---- Event log ---------------------------------------------------------------------------------

void TCVNLocalSessionManager::InitializeLogEvent(TCVNLogEvent& event) const {
  // Fills in what describes the session; LogEvent sets the category, codes, text and time. The
  // user name is FCurrentUserName, so work done as System after a push is logged under the user
  // who was pushed.
  event.Version = CVN_ENGINE_VERSION;
  event.Build = CVN_ENGINE_BUILD;
  event.ProductType = u"VCLCS";
  event.UserName = FCurrentUserName;
  event.ProcessName = ProcessName();
  event.ThreadID = static_cast<int32_t>(TCVNEnvironment::ThreadID());
  event.SessionID = Handle();
  event.SessionName = Name();
  event.SessionDescription = Description();
  event.Address.clear();
  event.Encrypted = false;
}

void TCVNLocalSessionManager::LogEvent(int32_t eventCategory, int32_t eventFunctionCode,
                                       int32_t eventErrorCode, const std::u16string& eventDescription) {
  // Comes before the filter below, so these two errors are kept or dropped by the setting for
  // warnings and not by the one for errors.
  if (eventErrorCode == kRowModifiedError || eventErrorCode == kRowNotVisibleError) eventCategory = lcWarning;
  // Each category has one bit in the setting: category 3 is tested with 1 << 3 = 8. The range test
  // comes first, because a negative shift is undefined and only categories 0 to 7 are accepted.
  if (eventCategory < 0 || eventCategory > 7 || (FSettings->LogCategories() & (1u << eventCategory)) == 0)
    return;
  if (FConfiguration == nullptr || !FConfiguration->Opened()) return;  // no log to write to
  // FEvent is a member used again for each event, so every field has to be set anew here or in
  // InitializeLogEvent, or a value from the last event would be logged.
  FEvent.Category = eventCategory;
  FEvent.FunctionCode = static_cast<TCVNFunctionCode>(eventFunctionCode);
  FEvent.ErrorCode = eventErrorCode;
  FEvent.Description = eventDescription;
  FEvent.DateTime = Clock().Now(false);
  InitializeLogEvent(FEvent);
  FConfiguration->LogManager().LogEvent(FEvent);
}

void TCVNLocalSessionManager::LogException(const std::exception& error, int32_t functionCode) {
  // A run the client stopped did not fail.
  if (dynamic_cast<const ECVNAbortException*>(&error) != nullptr) return;
  // The error being logged is the one the caller raises again.
  Quietly([&] {
    if (const auto* engineError = dynamic_cast<const ECVNException*>(&error)) {
      // Leaves only the lambda. A row lock error is not logged, but the caller still raises it.
      if (engineError->ErrorCode() == kRowLockError) return;
      LogEvent(lcError, functionCode, engineError->ErrorCode(), engineError->ErrorMsg());
    } else {
      // An exception from outside the engine has no error code of its own, so it is logged under a
      // common one, with its text converted from UTF-8.
      LogEvent(lcError, functionCode, CVN_ERROR_FOREIGN, Utf8ToUtf16(error.what()));
    }
  });
}

void TCVNLocalSessionManager::LogException(const ECVNException& error, TCVNFunctionCode functionCode) {
  // The casts pick the overload above; without them the call would choose this method again and
  // recurse without end.
  LogException(static_cast<const std::exception&>(error), static_cast<int32_t>(functionCode));
}

// ---- Session interface -----------------------------------------------------------------------

uint32_t TCVNLocalSessionManager::GetTickCount() const { return TCVNEnvironment::TickCount(); }

uint32_t TCVNLocalSessionManager::CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const {
  return TCVNEnvironment::CalcElapsedTime(beginTicks, endTicks);
}

std::u16string TCVNLocalSessionManager::GetCollationName(int32_t id) const {
  // The cvn:: prefix is needed because the member function of the same name hides the free
  // function.
  return cvn::GetCollationName(id, FSettings->CharacterSet());
}

bool TCVNLocalSessionManager::InSessionManagerLoop() const { return true; }

// ---- Database session --------------------------------------------------------------------------

TCVNTableEvaluator& TCVNLocalSessionManager::TableEvaluator() {
  // Made on first use and kept. It gets a function instead of a pointer, because Finalize frees
  // the evaluator and the next Initialize makes another; the function fetches whichever one exists
  // when it is called.
  if (!FTableEvaluator)
    FTableEvaluator = std::make_unique<TCVNLocalTableEvaluator>([this] { return FEvaluator.get(); });
  return *FTableEvaluator;
}

TCVNDDLSession* TCVNLocalSessionManager::DDLSession() {
  if (!FDDLSession) FDDLSession = std::make_unique<TCVNLocalSessionDDL>(*this);
  return FDDLSession.get();
}

TCVNFileManager* TCVNLocalSessionManager::InformationFileManager() {
  // Null tells the caller that there is no configuration database yet, as before the open or after
  // the close.
  if (FConfiguration == nullptr || !FConfiguration->HasConfig()) return nullptr;
  return &EngineManager().GetFileManagerForDatabase(FConfiguration->Config().ConfigDatabase());
}

void TCVNLocalSessionManager::LogWarningEvent(int32_t functionCode, std::u16string_view text) {
  LogEvent(lcWarning, functionCode, 0, std::u16string(text));
}

std::vector<std::u16string> TCVNLocalSessionManager::BuildWordList(TCVNIndex& index,
                                                                   std::u16string_view text) {
  // Splits the text into words with the index's own word generator, or with the configuration's
  // default when the index has none. Without either, the list is empty and no error is raised.
  // Words come in the order found, and repeated ones are kept.
  std::vector<std::u16string> words;
  TCVNConfig& config = Config();
  TCVNConfigObject* generator = index.WordGenerator();
  if (generator == nullptr) generator = config.DefaultWordGenerator();
  if (generator == nullptr) return words;
  // A text index has one column, whose collation the words follow.
  const int32_t collation =
      index.IndexColumns().Count() > 0 ? index.IndexColumns().GetIndexColumn(0).Collation() : 0;
  // The position counts from 1 and is carried from call to call, so each call goes on where the
  // last one stopped; an empty word marks the end of the text.
  int32_t position = 1;
  for (;;) {
    TCVNString word = config.GetNextTextIndexWord(*generator, collation, text, false, position);
    if (word.empty()) break;
    words.push_back(std::move(word));
  }
  return words;
}

void TCVNLocalSessionManager::Sleep(int32_t milliseconds) {
  // The test also guards the cast: a negative number turned into uint32_t would become a very long
  // wait, -1 for example 4294967295 milliseconds.
  if (milliseconds > 0) TCVNEnvironment::Sleep(static_cast<uint32_t>(milliseconds));
}

// ---- Store host --------------------------------------------------------------------------------

TCVNLockManager* TCVNLocalSessionManager::ConfigLockManager() {
  // Null while the configuration is closed, so a store has to test the result before it locks
  // anything.
  return FConfiguration != nullptr && FConfiguration->Opened() ? &FConfiguration->LockManager() : nullptr;
}

// Lists the folders that belong to something other than the given store: configuration, temporary
// tables, databases on disk and the other stores. Before the configuration is open only the first
// two can be known. A folder used twice appears twice.
std::vector<std::u16string> TCVNLocalSessionManager::ProtectedFolders(const TCVNStore& store) const {
  std::vector<std::u16string> folders;
  if (!FSettings->ConfigPath().empty()) folders.push_back(FSettings->ConfigPath());
  if (!FSettings->TempTablesPath().empty()) folders.push_back(FSettings->TempTablesPath());
  if (FConfiguration == nullptr || !FConfiguration->Opened()) return folders;
  TCVNConfig& config = FConfiguration->Config();
  for (int32_t index = 0; index < config.Databases().Count(); ++index) {
    const auto& database = static_cast<const TCVNDatabaseContainer&>(*config.Databases().Objects(index));
    if (!database.InMemory() && !database.Path().empty()) folders.push_back(database.Path());
  }
  for (int32_t index = 0; index < config.Stores().Count(); ++index) {
    const auto& other = static_cast<const TCVNStore&>(*config.Stores().Objects(index));
    // The store itself is recognized by its address, so its own folder stays out of the list;
    // another store with the same path still adds that path.
    if (&other != &store && !other.Path().empty()) folders.push_back(other.Path());
  }
  return folders;
}

void TCVNLocalSessionManager::StatusMessage(std::u16string_view text) {
  TCVNSessionManager::StatusMessage(std::u16string(text), false);
}

}  // namespace cvn

namespace cvn {

// ---- Debug runs ------------------------------------------------------------------------------

void TCVNLocalSessionManager::DebugRunStarted(TCVNScriptManager& script) noexcept {
  std::lock_guard<std::mutex> lock(FDebugRunsLock);
  FDebugRuns.push_back(&script);
  // The count repeats the size of the list, so that DebugRunActive can be asked on each request
  // without taking the lock. It has to be stored under the lock after each change of the list.
  FDebugRunCount.store(FDebugRuns.size(), std::memory_order_release);
}

void TCVNLocalSessionManager::DebugRunEnded(TCVNScriptManager& script) noexcept {
  std::lock_guard<std::mutex> lock(FDebugRunsLock);
  // Removing a script that is not in the list does nothing, so an end without a recorded start
  // does not upset the count.
  std::erase(FDebugRuns, &script);
  FDebugRunCount.store(FDebugRuns.size(), std::memory_order_release);
}

bool TCVNLocalSessionManager::DebugRunActive() const {
  // The acquire load pairs with the release stores above, so a thread that sees the count also
  // sees what was written before it. The answer can be out of date by the time it is used.
  return FDebugRunCount.load(std::memory_order_acquire) != 0;
}

bool TCVNLocalSessionManager::RequestAllowedDuringDebugRun(int32_t requestCode) noexcept {
  switch (requestCode) {
    case fcLogoutFromSession:
    case fcCloseSession:
    case fcPingServer:
    case fcFreeScript:
      return true;
    default:
      // Lets through the whole range of script requests by number, so a function code placed
      // between these two is allowed during a debug run as well.
      return requestCode >= fcGetScriptCursor && requestCode <= fcGetScriptVariableData;
  }
}

void TCVNLocalSessionManager::CheckDebugRequest(int32_t requestCode) {
  // A request passes when no debug run is active, when it is on the allowed list, or when it comes
  // from the script's debug thread itself; otherwise the running script could not open the
  // databases it works with.
  if (!DebugRunActive() || RequestAllowedDuringDebugRun(requestCode) || CVNOnScriptDebugThread()) return;
  throw ECVNException(CVN_ERROR_DEBUGGER, FormatStr(u"Debugger error (%s)", {u"A debug run is active"}));
}

void TCVNLocalSessionManager::StopDebugRuns() noexcept {
  // The list is copied under the lock and the lock released before the first stop. Waiting with
  // the lock held would block DebugRunEnded on the run's thread, and neither side could go on.
  std::vector<TCVNScriptManager*> runs;
  {
    std::lock_guard<std::mutex> lock(FDebugRunsLock);
    runs = FDebugRuns;
  }
  // Each stop waits for its run's thread, which takes the lock as it ends.
  for (TCVNScriptManager* script : runs) {
    // the run ended meanwhile
    Quietly([&] { script->Stop(); });
  }
}

}  // namespace cvn
