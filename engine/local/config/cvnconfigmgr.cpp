/*
 * Brings one session's configuration up and takes it down again. Open works out the folder from
 * the engine's settings and the session's names, then opens the lock file, the configuration file,
 * the log and the in-memory configuration database in that order, because the managers borrow the
 * configuration object and the lock manager made before them. A failed Open undoes its own steps,
 * while Close and the destructor undo a finished one; both paths end in CloseFiles, which frees
 * everything in the reverse order of borrowing.
 */
#include "engine/local/config/cvnconfigmgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

// An empty part is skipped with its separator, so the process name "app", handle 7 and an empty
// session name give "app/7", not "app/7/".
void AddPart(std::u16string& path, std::u16string_view part) {
  if (part.empty()) return;
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += part;
}

}  // namespace

std::u16string ConfigFolder(const TCVNEngineManagerSettings& settings, const TCVNConfigSessionNames& names) {
  if (!settings.ConfigMemory()) return settings.ConfigPath();
  // Without isolation there is no folder, so every session arrives at the same bare file names.
  if (!settings.ConfigMemorySessionIsolation()) return {};
  std::u16string folder;
  AddPart(folder, names.ProcessName);
  AddPart(folder, IntToStr16(names.SessionHandle));
  AddPart(folder, names.SessionName);
  return folder;
}

std::u16string ConfigFileFullName(const TCVNEngineManagerSettings& settings,
                                  const TCVNConfigSessionNames& names, std::u16string_view fileName) {
  std::u16string path = ConfigFolder(settings, names);
  // No separator is put before a bare name: "/name" would be a path from the root.
  if (path.empty()) return std::u16string(fileName);
  if (path.back() != u'/') path += u'/';
  return path + std::u16string(fileName);
}

// ---- Configuration file --------------------------------------------------------------

TCVNConfigManager::TCVNConfigManager(TCVNConfig& config, TCVNCustomLockManager& lockManagerToUse,
                                     TCVNCustomFileManager& fileManagerToUse,
                                     const TCVNEngineManagerSettings& settings, TCVNConfigSessionNames names)
    : TCVNConfigObjectManager(config, lockManagerToUse, fileManagerToUse),
      FSettings(settings),
      FNames(std::move(names)) {}

// Must follow the same folder rule as the SetFolder calls in Open, or the configuration file would
// part from its lock file and log.
std::u16string TCVNConfigManager::GetFullFileName() const {
  return ConfigFileFullName(FSettings, FNames, FileName());
}

std::u16string TCVNConfigManager::GetFullBackupCopyFileName() const {
  return ConfigFileFullName(FSettings, FNames, BackupCopyFileName());
}

// ---- The session's configuration -----------------------------------------------------

TCVNLocalConfiguration::TCVNLocalConfiguration(const TCVNEngineManagerSettings& settings,
                                               TCVNFileManager& fileManager, TCVNConfigSessionNames names,
                                               TCVNConfigDatabaseOpener& database,
                                               TCVNConfigTablesBuilder* tables)
    : FSettings(settings),
      FFileManager(fileManager),
      FNames(std::move(names)),
      FDatabase(database),
      FTables(tables) {}

TCVNLocalConfiguration::~TCVNLocalConfiguration() {
  // The files close with their managers.
  Quietly([&] { Close(); });
}

// Decides in CloseFiles between dropping the files and merely closing them.
bool TCVNLocalConfiguration::Isolated() const {
  return FSettings.ConfigMemory() && FSettings.ConfigMemorySessionIsolation();
}

void TCVNLocalConfiguration::Open() {
  if (FOpened) return;
  const std::u16string folder = ConfigFolder(FSettings, FNames);
  // Only a configuration on disk needs a real folder; in memory the folder is just the front part
  // of a name.
  if (!FSettings.ConfigMemory()) {
    if (folder.empty()) throw ECVNException(TCVNErrorTemplate::ConfigPathEmpty, {});
    const std::string native = Utf16ToUtf8(folder);
    std::error_code error;
    if (!std::filesystem::is_directory(native, error)) {
      // Only the folders this call creates are made private; a folder given
      // by the site keeps its own modes.
      std::filesystem::path missing = native;
      // Climbs to the topmost folder that does not exist yet. For "/data/cvn/cfg" with only
      // "/data" present, missing ends as "/data/cvn". The last condition stops at the root, which
      // is its own parent.
      while (!missing.empty() && !std::filesystem::exists(missing.parent_path(), error) &&
             missing.parent_path() != missing)
        missing = missing.parent_path();
      std::filesystem::create_directories(native, error);
      if (error)
        throw ECVNException(TCVNErrorTemplate::FileManager,
                            {FormatStr(u"Cannot create the folder %s (%s)",
                                       {folder, TCVNEnvironment::ErrorMessage(error.value())})});
      // Walks from the deepest folder back up to missing: in the example above "/data/cvn/cfg",
      // then "/data/cvn", and "/data" is left alone.
      for (std::filesystem::path made = native;; made = made.parent_path()) {
        // create_directories applies the process's default modes less its umask, so the private
        // mode has to be set afterwards.
        chmod(made.c_str(), 0700);
        if (made == missing || made.parent_path() == made) break;
      }
    }
  }
  // Comes before the managers, which keep references to this object.
  FConfig = std::make_unique<TCVNConfig>(FSettings.CharacterSet(), FSettings.Secrets());
  FLog.SetName(u"Log");
  try {
    if (FOnConfigCreated) FOnConfigCreated(*FConfig);
    FLockManager = std::make_unique<TCVNConfigLockManager>(*FConfig, FFileManager);
    FLockManager->SetFolder(folder);
    FLockManager->SetFileName(FSettings.ConfigName() + FSettings.LockExtension());
    FLockManager->Open();

    // FNames is copied here, not moved: the database path below still needs it.
    FConfigManager =
        std::make_unique<TCVNConfigManager>(*FConfig, *FLockManager, FFileManager, FSettings, FNames);
    FConfigManager->SetFileName(FSettings.ConfigName() + FSettings.ConfigExtension());
    // The copy's extension is appended to the full name, not put in place of the first one:
    // "Name.Ext" gets "Name.Ext.Old" when the copy extension is ".Old".
    FConfigManager->SetBackupCopyFileName(FSettings.ConfigName() + FSettings.ConfigExtension() +
                                          FSettings.CopyExtension());
    FConfigManager->Initialize();
    FConfigManager->Open();

    FLogManager =
        std::make_unique<TCVNLogManager>(FLog, *FLockManager, FFileManager, FSettings.CharacterSet());
    FLogManager->SetFolder(folder);
    FLogManager->SetFileName(FSettings.ConfigName() + FSettings.LogExtension());
    FLogManager->SetMaximumFileSize(FSettings.MaximumLogFileSize());
    FLogManager->Open();

    // The configuration database lives in memory, in a place of this session's own.
    TCVNDatabaseContainer& database = FConfig->ConfigDatabase();
    // Built from the names whatever the settings say, unlike ConfigFolder, so two sessions whose
    // configuration files are shared on disk still get separate databases.
    std::u16string path;
    AddPart(path, FNames.ProcessName);
    AddPart(path, IntToStr16(FNames.SessionHandle));
    AddPart(path, FNames.SessionName);
    AddPart(path, database.NameField());
    database.SetPath(path);
    FConfig->TemporaryStore().SetPath(FSettings.TempTablesPath());
    FDatabase.OpenConfigDatabase(database);
    // Set only once the opening has succeeded, so the handler below never closes a database that
    // was not opened, yet does close it when building the tables fails.
    FDatabaseOpened = true;
    if (FTables != nullptr) FTables->CreateConfigTables(*FConfig);
  } catch (...) {
    // Close would return at once here, as FOpened is still false, so the undoing is spelled out.
    // It runs quietly to let the first error travel on.
    if (FDatabaseOpened) {
      FDatabaseOpened = false;
      Quietly([&] { FDatabase.CloseConfigDatabase(FConfig->ConfigDatabase(), true); });
    }
    CloseFiles();
    throw;
  }
  FOpened = true;
}

void TCVNLocalConfiguration::CloseFiles() noexcept {
  // Read once, so that all three files are treated alike.
  const bool drop = Isolated();
  // Each file has its own Quietly, so an error in one does not keep the next from closing. The
  // null checks serve an Open that failed half-way.
  Quietly([&] {
    if (FConfigManager != nullptr) {
      if (drop)
        FConfigManager->Drop();
      else
        FConfigManager->Close();
    }
  });
  Quietly([&] {
    if (FLogManager != nullptr) {
      if (drop)
        FLogManager->Drop();
      else
        FLogManager->Close();
    }
  });
  // Last of the three, since the other two managers work with this lock manager.
  if (FLockManager != nullptr) {
    if (drop)
      FLockManager->Drop();
    else
      Quietly([&] { FLockManager->Close(); });
  }
  // Borrowers go before what they borrow: the log and configuration managers, then the lock
  // manager, then the configuration object.
  FLogManager.reset();
  FConfigManager.reset();
  FLockManager.reset();
  FConfig.reset();
}

void TCVNLocalConfiguration::Close() {
  if (!FOpened) return;
  // Cleared before anything can throw, so the destructor does not repeat a Close that failed.
  FOpened = false;
  if (FDatabaseOpened) {
    FDatabaseOpened = false;
    try {
      // The database container belongs to FConfig, so it must be closed before CloseFiles frees
      // that object.
      FDatabase.CloseConfigDatabase(FConfig->ConfigDatabase(), true);
    } catch (...) {
      // The files are closed even when the database fails to, and the caller still gets the
      // database's error.
      CloseFiles();
      throw;
    }
  }
  CloseFiles();
}

}  // namespace cvn
