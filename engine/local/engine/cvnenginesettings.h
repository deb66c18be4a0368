#pragma once
// The engine's settings with their defaults. The engine manager owns one
// instance; each local session keeps its own copy, assigned from the
// engine's. A setting changes only while its engine is closed: a different
// value on an open engine raises 408 and keeps the old one (setting the
// current value does nothing). The statement-logging limits are the
// exception: they apply at once to the open engine's list of logged
// statements.
//
// The built-in secrets (signature, file and frame encryption passwords) are
// settings with their historical defaults; each keeps its MD5 digest, taken
// over the value's bytes in the engine's character set.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/io/cvndigest.h"

namespace cvn {

class TCVNEngineManager;
class TCVNEngineManagerSettings;

// The cache settings of the files whose names match FileName ("*" wildcards).
struct TCVNBufferedFileIOSetting {
  std::u16string FileName;
  int32_t FileBufferBlockSize = 0;    // kilobytes
  int32_t MaximumFileBufferSize = 0;  // megabytes
  int32_t FileBufferFlushAge = 0;     // seconds
  bool FileBufferFlushDisk = false;
};

// The list of buffered file I/O settings, in order of addition. Changes go
// through the owner's engine-closed check.
class TCVNBufferedFileIOSettings : public TCVNBaseObject {
 public:
  explicit TCVNBufferedFileIOSettings(TCVNEngineManagerSettings& settings) : FSettings(settings) {}

  int32_t Count() const noexcept { return static_cast<int32_t>(FFileSettings.size()); }
  const TCVNBufferedFileIOSetting& FileSettings(int32_t index) const { return FFileSettings.at(index); }
  // Replaces the values of the setting of that name (ignoring case) or appends one.
  void Add(std::u16string_view fileName, int32_t fileBufferBlockSize, int32_t maximumFileBufferSize,
           int32_t fileBufferFlushAge, bool fileBufferFlushDisk);
  // Removes the setting of exactly that name; false when there is none.
  bool Remove(std::u16string_view fileName);
  void Clear();
  // The last added setting whose mask matches the name (ignoring case); nullptr when none does.
  const TCVNBufferedFileIOSetting* Find(std::u16string_view fileName) const;
  void Assign(const TCVNBufferedFileIOSettings& fromSettings);

 private:
  TCVNEngineManagerSettings& FSettings;
  std::vector<TCVNBufferedFileIOSetting> FFileSettings;
};

// The engine's settings. Not shared between threads while they change (they
// change only while the engine is closed); readers of an open engine's
// settings may be many.
class TCVNEngineManagerSettings : public TCVNBaseObject {
 public:
  // Bound to its engine (nullptr: never open).
  explicit TCVNEngineManagerSettings(TCVNEngineManager* engineManager);
  ~TCVNEngineManagerSettings() override;
  TCVNEngineManagerSettings(const TCVNEngineManagerSettings&) = delete;
  TCVNEngineManagerSettings& operator=(const TCVNEngineManagerSettings&) = delete;

  TCVNEngineManager* EngineManager() const noexcept { return FEngineManager; }

  // 0 ANSI, 1 Unicode: how engine text is stored, and how digests are taken.
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t value);
  bool BufferedFileIO() const noexcept { return FBufferedFileIO; }
  void SetBufferedFileIO(bool value);
  TCVNBufferedFileIOSettings& BufferedFileIOSettings() noexcept { return FBufferedFileIOSettings; }
  const TCVNBufferedFileIOSettings& BufferedFileIOSettings() const noexcept {
    return FBufferedFileIOSettings;
  }
  int32_t BufferedFileIOFlushInterval() const noexcept { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t value);
  // With buffered file I/O, whether a row read alone through an index is
  // copied from a read-only mapping of its table file (the process owns the
  // file) instead of read with a system call. On unless turned off.
  bool BufferedFileIOMappedReads() const noexcept { return FBufferedFileIOMappedReads; }
  void SetBufferedFileIOMappedReads(bool value);

  const std::u16string& Signature() const noexcept { return FSignature; }
  void SetSignature(std::u16string_view value);
  const TCVNDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
  const TCVNDigest& DefaultSignatureDigest() const noexcept { return FDefaultSignatureDigest; }
  const std::u16string& EncryptionPassword() const noexcept { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view value);
  const TCVNDigest& EncryptionPasswordDigest() const noexcept { return FEncryptionPasswordDigest; }
  const std::u16string& CommsEncryptionPassword() const noexcept { return FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(std::u16string_view value);
  const TCVNDigest& CommsEncryptionPasswordDigest() const noexcept { return FCommsEncryptionPasswordDigest; }
  // The password a new configuration gives its user "Administrator".
  const std::u16string& AdministratorPassword() const noexcept { return FAdministratorPassword; }
  void SetAdministratorPassword(std::u16string_view value);
  // The site's secrets as the configuration takes them: the signature, the
  // encryption password and the administrator's password of these settings.
  TCVNEngineSecrets Secrets() const;
  // True for the digest of the configured signature or of the default one.
  bool ValidateSignature(const TCVNDigest& digest) const noexcept;

  bool ConfigMemory() const noexcept { return FConfigMemory; }
  void SetConfigMemory(bool value);
  bool ConfigMemorySessionIsolation() const noexcept { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool value);
  const std::u16string& ConfigPath() const noexcept { return FConfigPath; }
  void SetConfigPath(std::u16string_view value);
  const std::u16string& ConfigName() const noexcept { return FConfigName; }
  void SetConfigName(std::u16string_view value);
  const std::u16string& ConfigExtension() const noexcept { return FConfigExtension; }
  void SetConfigExtension(std::u16string_view value);
  const std::u16string& LockExtension() const noexcept { return FLockExtension; }
  void SetLockExtension(std::u16string_view value);
  const std::u16string& LogExtension() const noexcept { return FLogExtension; }
  void SetLogExtension(std::u16string_view value);
  // Bytes; never below 262144.
  int32_t MaximumLogFileSize() const noexcept { return FMaximumLogFileSize; }
  void SetMaximumLogFileSize(int32_t value);
  // Bit n: category n is written (information, warning, error).
  uint8_t LogCategories() const noexcept { return FLogCategories; }
  void SetLogCategories(uint8_t value);
  const std::u16string& CatalogName() const noexcept { return FCatalogName; }
  void SetCatalogName(std::u16string_view value);
  const std::u16string& CatalogExtension() const noexcept { return FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view value);
  const std::u16string& RowExtension() const noexcept { return FRowExtension; }
  void SetRowExtension(std::u16string_view value);
  const std::u16string& IndexExtension() const noexcept { return FIndexExtension; }
  void SetIndexExtension(std::u16string_view value);
  const std::u16string& BlobExtension() const noexcept { return FBlobExtension; }
  void SetBlobExtension(std::u16string_view value);
  const std::u16string& PublishExtension() const noexcept { return FPublishExtension; }
  void SetPublishExtension(std::u16string_view value);
  const std::u16string& CopyExtension() const noexcept { return FCopyExtension; }
  void SetCopyExtension(std::u16string_view value);
  const std::u16string& BackupExtension() const noexcept { return FBackupExtension; }
  void SetBackupExtension(std::u16string_view value);
  const std::u16string& UpdateExtension() const noexcept { return FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view value);
  const std::u16string& TempTablesPath() const noexcept { return FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view value);
  // False by default: passwords stay out of generated SQL and information tables.
  bool ShowPasswords() const noexcept { return FShowPasswords; }
  void SetShowPasswords(bool value);
  bool ShowCatalogInfo() const noexcept { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool value);
  bool CacheModuleLibraries() const noexcept { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool value);
  // Switched on the open engine by statement; no check.
  bool StatementLogging = false;
  // Milliseconds; 0 is ignored. Applied at once to an open engine's list.
  uint32_t MinStatementExecutionTime() const noexcept { return FMinStatementExecutionTime; }
  void SetMinStatementExecutionTime(uint32_t value);
  // 0 or less is ignored. Applied at once to an open engine's list, and when it opens.
  int32_t MaxLoggedStatements() const noexcept { return FMaxLoggedStatements; }
  void SetMaxLoggedStatements(int32_t value);

  // Copies every setting, digests and buffered settings included (nothing for nullptr).
  void Assign(const TCVNEngineManagerSettings* fromSettings);
  // Raises 408 when the engine is open; OperationText fills the message.
  virtual void CheckEngineClosed(std::u16string_view operationText) const;

 protected:
  // 408 "The Corvane engine cannot be open when performing this operation (<text>)".
  [[noreturn]] virtual void RaiseEngineOpenError(std::u16string_view operationText) const;

 private:
  void SetText(std::u16string& field, std::u16string_view value, bool caseSensitive);
  void SetFlag(bool& field, bool value);
  void SetNumber(int32_t& field, int32_t value);
  TCVNDigest DigestOf(std::u16string_view value) const;
  void ComputeDigests();

  TCVNEngineManager* FEngineManager;
  int32_t FCharacterSet = 1;
  bool FBufferedFileIO = false;
  TCVNBufferedFileIOSettings FBufferedFileIOSettings{*this};
  int32_t FBufferedFileIOFlushInterval = 60;
  bool FBufferedFileIOMappedReads = true;
  std::u16string FSignature;
  TCVNDigest FSignatureDigest;
  TCVNDigest FDefaultSignatureDigest;
  std::u16string FEncryptionPassword;
  TCVNDigest FEncryptionPasswordDigest;
  std::u16string FCommsEncryptionPassword;
  TCVNDigest FCommsEncryptionPasswordDigest;
  std::u16string FAdministratorPassword;
  bool FConfigMemory = false;
  bool FConfigMemorySessionIsolation = false;
  std::u16string FConfigPath;
  std::u16string FConfigName = u"CVNConfig";
  std::u16string FConfigExtension = u".CVNCfg";
  std::u16string FLockExtension = u".CVNLck";
  std::u16string FLogExtension = u".CVNLog";
  int32_t FMaximumLogFileSize = 16777216;
  uint8_t FLogCategories = 7;
  std::u16string FCatalogName = u"CVNDatabase";
  std::u16string FCatalogExtension = u".CVNCat";
  std::u16string FRowExtension = u".CVNTbl";
  std::u16string FIndexExtension = u".CVNIdx";
  std::u16string FBlobExtension = u".CVNBlb";
  std::u16string FPublishExtension = u".CVNPbl";
  std::u16string FCopyExtension = u".Old";
  std::u16string FBackupExtension = u".CVNBkp";
  std::u16string FUpdateExtension = u".CVNUpd";
  std::u16string FTempTablesPath;
  bool FShowPasswords = false;
  bool FShowCatalogInfo = true;
  bool FCacheModuleLibraries = false;
  uint32_t FMinStatementExecutionTime = 30000;
  int32_t FMaxLoggedStatements = 128;
};

}  // namespace cvn
