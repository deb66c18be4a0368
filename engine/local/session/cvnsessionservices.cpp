// The services of the local session beside its lifecycle and login:
// statement logging, the caches of prepared statements and procedures, the
// information collation, and the lists of locks and buffer statistics.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/tables/cvntablemgr.h"

namespace cvn {

void TCVNLocalSessionManager::EnableStatementLogging(int32_t minStatementExecutionTime,
                                                     int32_t maxLoggedStatements) {
  constexpr std::u16string_view statement = u"ENABLE STATEMENT LOGGING";
  CheckLoggedIn(statement);
  CheckAdministrator(statement);
  // Engine-wide: every session logs from now on.
  TCVNEngineManagerSettings& settings = EngineManager().Settings();
  settings.StatementLogging = true;
  if (minStatementExecutionTime != -1) {
    // Seconds to milliseconds, kept within what the setting can hold.
    const int64_t milliseconds =
        std::clamp<int64_t>(int64_t{minStatementExecutionTime} * 1000, 0, UINT32_MAX);
    settings.SetMinStatementExecutionTime(static_cast<uint32_t>(milliseconds));
  }
  if (maxLoggedStatements != -1) settings.SetMaxLoggedStatements(maxLoggedStatements);
}

void TCVNLocalSessionManager::DisableStatementLogging() {
  constexpr std::u16string_view statement = u"DISABLE STATEMENT LOGGING";
  CheckLoggedIn(statement);
  CheckAdministrator(statement);
  EngineManager().Settings().StatementLogging = false;
}

namespace {

template <typename TFree>
void FreeCached(TCVNLocalSessionManager& session, std::u16string_view databaseName, TFree freeCache) {
  if (databaseName.empty()) {
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (session.DatabaseManagers().NextObject(handle, object)) {
      auto* manager = static_cast<TCVNDatabaseManager*>(object);
      if (manager->Opened()) freeCache(*manager);
    }
    return;
  }
  TCVNConfigManager& configManager = session.Configuration().ConfigManager();
  configManager.BeginRead();
  TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  auto* database = static_cast<TCVNDatabaseContainer*>(
      session.Config().Databases().FindByName(databaseName, session.CurrentUser(), true));
  TCVNDatabaseManager* manager = session.FindDatabaseManager(*database);
  if (manager != nullptr && manager->Opened()) freeCache(*manager);
}

}  // namespace

void TCVNLocalSessionManager::FreeCachedStatementManagers(std::u16string_view databaseName) {
  CheckLoggedIn(u"FREE CACHED STATEMENTS");
  FreeCached(*this, databaseName,
             [this](TCVNDatabaseManager& manager) { FDatabases.FreeCachedStatements(manager); });
}

void TCVNLocalSessionManager::FreeCachedProcedureManagers(std::u16string_view databaseName) {
  CheckLoggedIn(u"FREE CACHED PROCEDURES");
  FreeCached(*this, databaseName,
             [this](TCVNDatabaseManager& manager) { FDatabases.FreeCachedProcedures(manager); });
}

// ---- Modules -------------------------------------------------------------------------------------

void TCVNLocalSessionManager::ModuleLoad(TCVNModule& module) {
  if (module.LockState().Contains(lsExclusiveLocked)) return;
  if (TCVNLockManager* locks = ConfigLockManager()) locks->LockObject(module, ltShared, -1);
}

void TCVNLocalSessionManager::ModuleUnload(TCVNModule& module) {
  if (module.LockState().Contains(lsExclusiveLocked)) return;
  if (TCVNLockManager* locks = ConfigLockManager()) locks->UnlockObject(module, ltShared);
}

void TCVNLocalSessionManager::ModuleCallback(int32_t kind, int32_t& size, uintptr_t buffer) {
  switch (kind) {
    case CVN_CALLBACK_CONFIG_PATH:
    case CVN_CALLBACK_TEMP_PATH: {
      const std::u16string& text =
          kind == CVN_CALLBACK_CONFIG_PATH ? FSettings->ConfigPath() : FSettings->TempTablesPath();
      const bool ansi = Config().CharacterSet() == csAnsi;
      const std::string ansiText = ansi ? UnicodeToAnsi(text, 0) : std::string();
      const size_t bytes = ansi ? ansiText.size() : text.size() * sizeof(char16_t);
      if (bytes > static_cast<size_t>(INT32_MAX)) return;
      if (buffer == 0) {
        size = static_cast<int32_t>(bytes);
        return;
      }
      // A buffer too small for the text gets nothing.
      if (size < 0 || static_cast<size_t>(size) < bytes) return;
      if (ansi)
        std::memcpy(reinterpret_cast<void*>(buffer), ansiText.data(), bytes);
      else
        std::memcpy(reinterpret_cast<void*>(buffer), text.data(), bytes);
      return;
    }
    case CVN_CALLBACK_PROGRESS:
      size = SetProgress(static_cast<int32_t>(buffer)) ? 1 : 0;
      return;
    case CVN_CALLBACK_STATUS_MESSAGE:
    case CVN_CALLBACK_LOG_MESSAGE: {
      if (buffer == 0) return;
      std::u16string text;
      if (Config().CharacterSet() == csAnsi)
        text = AnsiToUnicode(reinterpret_cast<const char*>(buffer), 0);
      else
        text = reinterpret_cast<const char16_t*>(buffer);
      if (kind == CVN_CALLBACK_STATUS_MESSAGE)
        TCVNSessionManager::StatusMessage(text, false);
      else
        LogMessage(text);
      return;
    }
    default:
      return;
  }
}

void TCVNLocalSessionManager::RaiseModuleError(const TCVNModule& module, std::u16string_view message) const {
  throw ECVNException(TCVNErrorTemplate::ObjectError, {u"module", module.NameField(), message});
}

// ---- Collations ---------------------------------------------------------------------------------

std::u16string TCVNLocalSessionManager::GetInformationCollationName(int32_t id) const {
  if (FInformationCollation.empty()) return GetCollationName(id);
  // The information collation's locale with the flags of the requested one.
  int32_t collation = ClearCollationFlags(FInformationCollationID);
  CopyCollationFlags(id, collation);
  int32_t characterSet = FSettings->CharacterSet();
  if (SameTextIgnoreCase(FInformationCollation, u"ANSI"))
    characterSet = 0;
  else if (SameTextIgnoreCase(FInformationCollation, u"UNI"))
    characterSet = 1;
  return cvn::GetCollationName(collation, characterSet);
}

void TCVNLocalSessionManager::SetInformationCollation(std::u16string_view collationName) {
  int32_t id = 0;
  {
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    configManager.BeginRead();
    TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    if (!collationName.empty() && !SameTextIgnoreCase(collationName, u"ANSI") &&
        !SameTextIgnoreCase(collationName, u"UNI")) {
      id = ConvertLocaleNameToID(collationName, FSettings->CharacterSet());
      if (id == 0) Config().FindCollation(collationName);  // raises the collations' not-found error
    }
  }
  FInformationCollation = collationName;
  FInformationCollationID = id;
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object))
    FDatabases.CatalogsChanged(*static_cast<TCVNDatabaseManager*>(object));
  StatusMessage(SettingStatusText(u"information collation"));
}

// ---- Locks and statistics ----------------------------------------------------------------------

void TCVNLocalSessionManager::GetLocks() {
  FLocks.Clear();
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    if (manager == FConfigDatabaseManager) continue;
    const std::u16string databaseName = DatabaseName(*manager);
    for (const TCVNLockableConfigObject* lockable : FDatabases.LockableObjects(*manager))
      AddObjectLocks(FLocks, databaseName, *lockable);
    for (const TCVNTableManager* table : FDatabases.TableManagers(*manager))
      if (table->Opened() && !table->TableTemporary()) AddRowLocks(FLocks, databaseName, *table);
  }
}

void TCVNLocalSessionManager::GetStatistics() {
  FStatistics.Clear();
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    if (manager == FConfigDatabaseManager) continue;
    const std::u16string databaseName = DatabaseName(*manager);
    for (TCVNTableManager* table : FDatabases.TableManagers(*manager))
      if (table->Opened() && !table->TableTemporary()) AddTableStatistics(FStatistics, databaseName, *table);
  }
}

void TCVNLocalSessionManager::ClearStatistics() {
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TCVNDatabaseManager*>(object);
    if (manager == FConfigDatabaseManager) continue;
    for (TCVNTableManager* table : FDatabases.TableManagers(*manager))
      if (table->Opened() && !table->TableTemporary()) ClearTableStatistics(*table);
  }
}

}  // namespace cvn
