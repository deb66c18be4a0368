/*
 * Holds the engine's configuration and refuses to change most of it while the engine is open. Most
 * setters go through a few shared helpers that compare first, then call CheckEngineClosed, then
 * store, so a refused change leaves the field untouched. The buffered file list calls the same
 * check through its reference to the owning settings. Digests are derived state: they depend on
 * both a secret's text and the character set, so a change to either takes them again. The two
 * statement-logging limits bypass the check and are passed straight to an open engine. Assign
 * copies one settings object into another without changing which engine the target is bound to.
 */
#include "engine/local/engine/cvnenginesettings.h"

#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/local/engine/cvnenginemgr.h"

namespace cvn {

namespace {

// Operation text for the closed checks made here; it ends up in the message of the error raised
// when the engine is open.
constexpr std::u16string_view kModifyEngine = u"MODIFY ENGINE";

}  // namespace

// ---- Buffered file I/O settings ------------------------------------------------------

void TCVNBufferedFileIOSettings::Add(std::u16string_view fileName, int32_t fileBufferBlockSize,
                                     int32_t maximumFileBufferSize, int32_t fileBufferFlushAge,
                                     bool fileBufferFlushDisk) {
  // Checked before the list is touched, so a refused call leaves it as it was.
  FSettings.CheckEngineClosed(kModifyEngine);
  TCVNBufferedFileIOSetting setting{std::u16string(fileName), fileBufferBlockSize, maximumFileBufferSize,
                                    fileBufferFlushAge, fileBufferFlushDisk};
  // A replaced entry keeps its position, and position decides precedence in Find. With "*" added
  // first and "*.CVNTbl" second, adding "*" again changes its values, but "*.CVNTbl" is still
  // tried first.
  for (TCVNBufferedFileIOSetting& existing : FFileSettings) {
    if (SameTextIgnoreCase(existing.FileName, fileName)) {
      setting.FileName = std::move(existing.FileName);  // the values change, not the name
      existing = std::move(setting);
      return;
    }
  }
  FFileSettings.push_back(std::move(setting));
}

bool TCVNBufferedFileIOSettings::Remove(std::u16string_view fileName) {
  FSettings.CheckEngineClosed(kModifyEngine);
  // The comparison is case-sensitive, unlike the one in Add: with "Orders*" in the list, removing
  // "orders*" erases nothing and returns false.
  return std::erase_if(FFileSettings, [&](const TCVNBufferedFileIOSetting& setting) {
           return setting.FileName == fileName;
         }) > 0;
}

void TCVNBufferedFileIOSettings::Clear() {
  FSettings.CheckEngineClosed(kModifyEngine);
  FFileSettings.clear();
}

// The pointer refers to an element of the vector, so it must not be kept across a later Add,
// Remove, Clear or Assign on this list.
const TCVNBufferedFileIOSetting* TCVNBufferedFileIOSettings::Find(std::u16string_view fileName) const {
  // Walks from the newest entry to the oldest, so a specific mask added after a general one wins.
  // Added the other way round, the general mask would hide it.
  for (auto it = FFileSettings.rbegin(); it != FFileSettings.rend(); ++it)
    if (MatchWildcardPattern(fileName, it->FileName, 0, false)) return &*it;
  return nullptr;
}

// Only the entries are copied. FSettings is a reference and stays bound to this list's own owner,
// whose engine is the one checked.
void TCVNBufferedFileIOSettings::Assign(const TCVNBufferedFileIOSettings& fromSettings) {
  FSettings.CheckEngineClosed(kModifyEngine);
  if (&fromSettings != this) FFileSettings = fromSettings.FFileSettings;
}

// ---- Engine settings -----------------------------------------------------------------

TCVNEngineManagerSettings::TCVNEngineManagerSettings(TCVNEngineManager* engineManager)
    : FEngineManager(engineManager),
      FSignature(DefaultEngineSecrets().DefaultSignature),
      FEncryptionPassword(DefaultEngineSecrets().DefaultEncryptionPassword),
      FCommsEncryptionPassword(DefaultEngineSecrets().DefaultEncryptionPassword),
      FAdministratorPassword(DefaultEngineSecrets().AdministratorPassword),
      FTempTablesPath(Environment().TempDirectory()) {
  // Must run after the secrets are initialized; FCharacterSet already has its default of 1 here,
  // so the first digests are taken over the Unicode text.
  ComputeDigests();
}

TCVNEngineManagerSettings::~TCVNEngineManagerSettings() = default;

void TCVNEngineManagerSettings::RaiseEngineOpenError(std::u16string_view operationText) const {
  throw ECVNException(TCVNErrorTemplate::CannotBeOpen, {u"Corvane", u"engine", operationText});
}

// The single gate for both classes. Settings without an engine manager always pass. Being virtual,
// an override also governs the buffered file list, which calls it through its owner.
void TCVNEngineManagerSettings::CheckEngineClosed(std::u16string_view operationText) const {
  if (FEngineManager != nullptr && FEngineManager->Opened()) RaiseEngineOpenError(operationText);
}

// Only character set 0 converts the text to ANSI first; any other value digests the UTF-16 text as
// it stands. Digests are therefore comparable only when taken under the same character set.
TCVNDigest TCVNEngineManagerSettings::DigestOf(std::u16string_view value) const {
  TCVNDigest digest;
  if (FCharacterSet == 0)
    digest.SetAsAnsiString(UnicodeToAnsi(value, 0));
  else
    digest.SetAsString(value);
  return digest;
}

// Takes all four digests under the current FCharacterSet. The administrator password has no
// digest, so it does not appear here.
void TCVNEngineManagerSettings::ComputeDigests() {
  FDefaultSignatureDigest = DigestOf(DefaultEngineSecrets().DefaultSignature);
  FSignatureDigest = DigestOf(FSignature);
  FEncryptionPasswordDigest = DigestOf(FEncryptionPassword);
  FCommsEncryptionPasswordDigest = DigestOf(FCommsEncryptionPassword);
}

bool TCVNEngineManagerSettings::ValidateSignature(const TCVNDigest& digest) const noexcept {
  return digest.Compare(FSignatureDigest) || digest.Compare(FDefaultSignatureDigest);
}

void TCVNEngineManagerSettings::SetText(std::u16string& field, std::u16string_view value,
                                        bool caseSensitive) {
  // Names, paths and extensions compare without case, so setting ".cvncfg" over ".CVNCfg" counts
  // as no change and keeps the stored spelling. Secrets compare exactly, because a change of case
  // alters their digest.
  if (caseSensitive ? field == value : SameTextIgnoreCase(field, value)) return;
  CheckEngineClosed(kModifyEngine);
  field = value;
}

void TCVNEngineManagerSettings::SetFlag(bool& field, bool value) {
  if (field == value) return;
  CheckEngineClosed(kModifyEngine);
  field = value;
}

void TCVNEngineManagerSettings::SetNumber(int32_t& field, int32_t value) {
  if (field == value) return;
  CheckEngineClosed(kModifyEngine);
  field = value;
}

void TCVNEngineManagerSettings::SetCharacterSet(int32_t value) {
  if (FCharacterSet == value) return;
  CheckEngineClosed(kModifyEngine);
  FCharacterSet = value;
  // Needs the new FCharacterSet already stored, since DigestOf reads it. Without this step the
  // digests would still belong to the previous character set.
  ComputeDigests();
}

void TCVNEngineManagerSettings::SetBufferedFileIO(bool value) { SetFlag(FBufferedFileIO, value); }
void TCVNEngineManagerSettings::SetBufferedFileIOMappedReads(bool value) {
  SetFlag(FBufferedFileIOMappedReads, value);
}
void TCVNEngineManagerSettings::SetBufferedFileIOFlushInterval(int32_t value) {
  SetNumber(FBufferedFileIOFlushInterval, value);
}

void TCVNEngineManagerSettings::SetSignature(std::u16string_view value) {
  SetText(FSignature, value, true);
  // Reached only when SetText did not raise, so text and digest stay in step. If the text was
  // unchanged, this yields the same digest again.
  FSignatureDigest = DigestOf(FSignature);
}

void TCVNEngineManagerSettings::SetEncryptionPassword(std::u16string_view value) {
  SetText(FEncryptionPassword, value, true);
  FEncryptionPasswordDigest = DigestOf(FEncryptionPassword);
}

void TCVNEngineManagerSettings::SetCommsEncryptionPassword(std::u16string_view value) {
  SetText(FCommsEncryptionPassword, value, true);
  FCommsEncryptionPasswordDigest = DigestOf(FCommsEncryptionPassword);
}

void TCVNEngineManagerSettings::SetAdministratorPassword(std::u16string_view value) {
  SetText(FAdministratorPassword, value, true);
}

// The configured values go into the members named Default, so the receiver gets this engine's
// secrets rather than the built-in ones. The communications password is not part of the result.
TCVNEngineSecrets TCVNEngineManagerSettings::Secrets() const {
  TCVNEngineSecrets secrets;
  secrets.DefaultSignature = FSignature;
  secrets.DefaultEncryptionPassword = FEncryptionPassword;
  secrets.AdministratorPassword = FAdministratorPassword;
  return secrets;
}

void TCVNEngineManagerSettings::SetConfigMemory(bool value) { SetFlag(FConfigMemory, value); }
void TCVNEngineManagerSettings::SetConfigMemorySessionIsolation(bool value) {
  SetFlag(FConfigMemorySessionIsolation, value);
}
void TCVNEngineManagerSettings::SetConfigPath(std::u16string_view value) {
  SetText(FConfigPath, value, false);
}
void TCVNEngineManagerSettings::SetConfigName(std::u16string_view value) {
  SetText(FConfigName, value, false);
}
void TCVNEngineManagerSettings::SetConfigExtension(std::u16string_view value) {
  SetText(FConfigExtension, value, false);
}
void TCVNEngineManagerSettings::SetLockExtension(std::u16string_view value) {
  SetText(FLockExtension, value, false);
}
void TCVNEngineManagerSettings::SetLogExtension(std::u16string_view value) {
  SetText(FLogExtension, value, false);
}

void TCVNEngineManagerSettings::SetMaximumLogFileSize(int32_t value) {
  // The value is raised to the minimum before the comparison. Asking for 1000 when the setting is
  // already 262144 is thus no change and does not raise, even on an open engine.
  SetNumber(FMaximumLogFileSize, value < 262144 ? 262144 : value);
}

// Repeats the steps of SetNumber because an 8-bit field cannot bind to its int32_t reference. The
// value is a bit mask: 7 writes all three categories, 5 only information and error.
void TCVNEngineManagerSettings::SetLogCategories(uint8_t value) {
  if (FLogCategories == value) return;
  CheckEngineClosed(kModifyEngine);
  FLogCategories = value;
}

void TCVNEngineManagerSettings::SetCatalogName(std::u16string_view value) {
  SetText(FCatalogName, value, false);
}
void TCVNEngineManagerSettings::SetCatalogExtension(std::u16string_view value) {
  SetText(FCatalogExtension, value, false);
}
void TCVNEngineManagerSettings::SetRowExtension(std::u16string_view value) {
  SetText(FRowExtension, value, false);
}
void TCVNEngineManagerSettings::SetIndexExtension(std::u16string_view value) {
  SetText(FIndexExtension, value, false);
}
void TCVNEngineManagerSettings::SetBlobExtension(std::u16string_view value) {
  SetText(FBlobExtension, value, false);
}
void TCVNEngineManagerSettings::SetPublishExtension(std::u16string_view value) {
  SetText(FPublishExtension, value, false);
}
void TCVNEngineManagerSettings::SetCopyExtension(std::u16string_view value) {
  SetText(FCopyExtension, value, false);
}
void TCVNEngineManagerSettings::SetBackupExtension(std::u16string_view value) {
  SetText(FBackupExtension, value, false);
}
void TCVNEngineManagerSettings::SetUpdateExtension(std::u16string_view value) {
  SetText(FUpdateExtension, value, false);
}
void TCVNEngineManagerSettings::SetTempTablesPath(std::u16string_view value) {
  SetText(FTempTablesPath, value, false);
}
void TCVNEngineManagerSettings::SetShowPasswords(bool value) { SetFlag(FShowPasswords, value); }
void TCVNEngineManagerSettings::SetShowCatalogInfo(bool value) { SetFlag(FShowCatalogInfo, value); }
void TCVNEngineManagerSettings::SetCacheModuleLibraries(bool value) { SetFlag(FCacheModuleLibraries, value); }

void TCVNEngineManagerSettings::SetMinStatementExecutionTime(uint32_t value) {
  if (value == 0) return;
  FMinStatementExecutionTime = value;
  // There is no comparison with the old value, so setting the same time again on an open engine
  // calls Clear again. On a closed engine only the field changes.
  if (FEngineManager != nullptr && FEngineManager->Opened()) FEngineManager->LoggedStatements().Clear(value);
}

void TCVNEngineManagerSettings::SetMaxLoggedStatements(int32_t value) {
  if (value <= 0) return;
  FMaxLoggedStatements = value;
  if (FEngineManager != nullptr && FEngineManager->Opened())
    FEngineManager->LoggedStatements().SetMaxCount(value);
}

void TCVNEngineManagerSettings::Assign(const TCVNEngineManagerSettings* fromSettings) {
  if (fromSettings == nullptr) return;
  // Comes before the self-assignment test, so assigning an object to itself still raises while its
  // engine is open; a null source returns before the check.
  CheckEngineClosed(kModifyEngine);
  if (fromSettings == this) return;
  const TCVNEngineManagerSettings& from = *fromSettings;
  // Fields are written directly rather than through the setters, so a setting added to the class
  // must be added here too. FEngineManager is deliberately left out: the target stays bound to its
  // own engine.
  FCharacterSet = from.FCharacterSet;
  FBufferedFileIO = from.FBufferedFileIO;
  FBufferedFileIOSettings.Assign(from.FBufferedFileIOSettings);
  FBufferedFileIOFlushInterval = from.FBufferedFileIOFlushInterval;
  FBufferedFileIOMappedReads = from.FBufferedFileIOMappedReads;
  FSignature = from.FSignature;
  // Digests are copied, not taken again. That holds because the character set and the secrets they
  // were derived from are copied in the same call.
  FSignatureDigest = from.FSignatureDigest;
  FDefaultSignatureDigest = from.FDefaultSignatureDigest;
  FEncryptionPassword = from.FEncryptionPassword;
  FEncryptionPasswordDigest = from.FEncryptionPasswordDigest;
  FCommsEncryptionPassword = from.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest = from.FCommsEncryptionPasswordDigest;
  FAdministratorPassword = from.FAdministratorPassword;
  FConfigMemory = from.FConfigMemory;
  FConfigMemorySessionIsolation = from.FConfigMemorySessionIsolation;
  FConfigPath = from.FConfigPath;
  FConfigName = from.FConfigName;
  FConfigExtension = from.FConfigExtension;
  FLockExtension = from.FLockExtension;
  FLogExtension = from.FLogExtension;
  FMaximumLogFileSize = from.FMaximumLogFileSize;
  FLogCategories = from.FLogCategories;
  FCatalogName = from.FCatalogName;
  FCatalogExtension = from.FCatalogExtension;
  FRowExtension = from.FRowExtension;
  FIndexExtension = from.FIndexExtension;
  FBlobExtension = from.FBlobExtension;
  FPublishExtension = from.FPublishExtension;
  FCopyExtension = from.FCopyExtension;
  FBackupExtension = from.FBackupExtension;
  FUpdateExtension = from.FUpdateExtension;
  FTempTablesPath = from.FTempTablesPath;
  FShowPasswords = from.FShowPasswords;
  FShowCatalogInfo = from.FShowCatalogInfo;
  FCacheModuleLibraries = from.FCacheModuleLibraries;
  StatementLogging = from.StatementLogging;
  // The logging limits need no call to the engine's statement list here, because the check above
  // has established that this object's engine is not open.
  FMinStatementExecutionTime = from.FMinStatementExecutionTime;
  FMaxLoggedStatements = from.FMaxLoggedStatements;
}

}  // namespace cvn
