#pragma once
// The configuration of a local session on disk (or in memory): the
// configuration file, always encrypted, with its backup copy; the lock file
// that co-ordinates sessions and processes; and the event log.
//
// TCVNConfigManager is the configuration-object file manager bound to the
// engine's settings: where the file lies, the signature written into it and
// accepted from it, and the password it is enciphered with. A missing file is
// created from the configuration as it stands, which holds the system objects
// from its construction.
//
// TCVNLocalConfiguration opens and closes the three files in order, creating
// the configuration folder (0700) when it is missing; the engine's files are
// created 0600. Opening the configuration database and building its
// information tables belong to the database manager and the information
// tables: they are reached through TCVNConfigDatabaseOpener and
// TCVNConfigTablesBuilder.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/catalog/files/cvnobjmgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/log/cvnlogmgr.h"

namespace cvn {

class TCVNDatabaseContainer;

// The names of the session a configuration in memory belongs to.
struct TCVNConfigSessionNames {
  std::u16string ProcessName;
  int32_t SessionHandle = 0;
  std::u16string SessionName;
};

// The folder of the configuration's files: the configuration path on disk;
// in memory with session isolation the process name, session handle and
// session name; else none.
std::u16string ConfigFolder(const TCVNEngineManagerSettings& settings, const TCVNConfigSessionNames& names);

// Where a file of the configuration lies: in the configuration folder when
// the configuration is on disk; in memory with session isolation under the
// process name, the session handle and the session name; else the name alone.
std::u16string ConfigFileFullName(const TCVNEngineManagerSettings& settings,
                                  const TCVNConfigSessionNames& names, std::u16string_view fileName);

// One session's manager of the configuration file. Used by its session's thread.
class TCVNConfigManager : public TCVNConfigObjectManager {
 public:
  // Everything is borrowed and must outlive the manager.
  TCVNConfigManager(TCVNConfig& config, TCVNCustomLockManager& lockManagerToUse,
                    TCVNCustomFileManager& fileManagerToUse, const TCVNEngineManagerSettings& settings,
                    TCVNConfigSessionNames names);

 protected:
  std::u16string GetFullFileName() const override;
  std::u16string GetFullBackupCopyFileName() const override;
  TCVNDigest GetSignatureDigest() const override { return FSettings.SignatureDigest(); }
  bool ValidateSignature(const TCVNDigest& digestToValidate) const override {
    return FSettings.ValidateSignature(digestToValidate);
  }
  // The configuration holds the users' passwords: always enciphered.
  bool GetEncrypted() const override { return true; }
  TCVNDigest GetPasswordDigest() const override { return FSettings.EncryptionPasswordDigest(); }

 private:
  const TCVNEngineManagerSettings& FSettings;
  TCVNConfigSessionNames FNames;
};

// Opens (shared lock) and closes the configuration database of a session.
class TCVNConfigDatabaseOpener {
 public:
  virtual ~TCVNConfigDatabaseOpener() = default;
  virtual void OpenConfigDatabase(TCVNDatabaseContainer& database) = 0;
  // Closes with force; Drop discards it (only once it was opened).
  virtual void CloseConfigDatabase(TCVNDatabaseContainer& database, bool drop) = 0;
};

// Builds the information tables of the configuration database.
class TCVNConfigTablesBuilder {
 public:
  virtual ~TCVNConfigTablesBuilder() = default;
  virtual void CreateConfigTables(TCVNConfig& config) = 0;
};

// The configuration files of one local session. Used by its session's thread.
class TCVNLocalConfiguration : public TCVNBaseObject {
 public:
  // Settings, FileManager and Database are borrowed; Tables may be nullptr
  // (no information tables).
  TCVNLocalConfiguration(const TCVNEngineManagerSettings& settings, TCVNFileManager& fileManager,
                         TCVNConfigSessionNames names, TCVNConfigDatabaseOpener& database,
                         TCVNConfigTablesBuilder* tables);
  // Closes; an error there is dropped.
  ~TCVNLocalConfiguration() override;

  // Requires: HasConfig (from the start of Open to the end of Close).
  TCVNConfig& Config() noexcept { return *FConfig; }
  bool HasConfig() const noexcept { return FConfig != nullptr; }
  TCVNConfigLockManager& LockManager() noexcept { return *FLockManager; }
  TCVNConfigManager& ConfigManager() noexcept { return *FConfigManager; }
  TCVNLogManager& LogManager() noexcept { return *FLogManager; }
  TCVNLog& Log() noexcept { return FLog; }
  bool Opened() const noexcept { return FOpened; }
  // Called with each new configuration object before its files are read, so
  // that its owner wires its events and adds what it keeps in memory only.
  void SetOnConfigCreated(std::function<void(TCVNConfig&)> value) { FOnConfigCreated = std::move(value); }

  // The lock file (this session's slot), the configuration file (created with
  // the system objects when missing), the event log, then the configuration
  // database and its information tables. On failure what was opened is
  // closed again and the error travels on.
  void Open();
  // Closes the configuration database with force and the three files; an
  // isolated in-memory configuration is dropped instead.
  void Close();

 private:
  bool Isolated() const;
  void CloseFiles() noexcept;

  const TCVNEngineManagerSettings& FSettings;
  TCVNFileManager& FFileManager;
  TCVNConfigSessionNames FNames;
  TCVNConfigDatabaseOpener& FDatabase;
  TCVNConfigTablesBuilder* FTables;
  std::function<void(TCVNConfig&)> FOnConfigCreated;
  std::unique_ptr<TCVNConfig> FConfig;
  TCVNLog FLog{nullptr};
  std::unique_ptr<TCVNConfigLockManager> FLockManager;
  std::unique_ptr<TCVNConfigManager> FConfigManager;
  std::unique_ptr<TCVNLogManager> FLogManager;
  bool FOpened = false;
  bool FDatabaseOpened = false;
};

}  // namespace cvn
