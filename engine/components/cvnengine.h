#pragma once
// TCVNEngine: the component through which the application configures,
// starts and stops the engine of its process and formats values as SQL
// text. It keeps no setting of its own: every property reads or writes the
// one engine instance of the process (cvnengineinstance.h), which lives from
// the first engine component to the last, so that the global engine
// component (GetEngine) and any other engine component are views of the
// same engine. The unit also holds the default session "Default", used
// wherever a session name is empty.
//
// Handlers are closures: they capture what they need, so they take no
// Sender. A handler set through one component stays with the engine until
// it is replaced, also when that component goes.
//
// Threads: settings, start and stop belong to the application's main
// thread; the text routines keep no state and may run on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvnengineinstance.h"
#include "engine/components/cvnintervaltype.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNSession;

// The engine's version as the components show it.
inline constexpr char16_t CVNEngineVersionText[] = u"2.31 Build 12";

// The engine's qualifier bits of a type; 0 for the unknown one.
int32_t YearMonthIntervalQualifier(TCVNYearMonthIntervalType intervalType) noexcept;
int32_t DayTimeIntervalQualifier(TCVNDayTimeIntervalType intervalType) noexcept;

class TCVNEngine {
 public:
  using TStringList = TCVNEngineInstance::TStringList;
  using TNotifyEvent = TCVNEngineInstance::TNotifyEvent;

  // Makes the engine instance when none exists and counts the component.
  TCVNEngine();
  // Counts down; the last component frees the instance (stopping the engine).
  ~TCVNEngine();
  TCVNEngine(const TCVNEngine&) = delete;
  TCVNEngine& operator=(const TCVNEngine&) = delete;

  // The number of living engine components of the process.
  static int32_t EngineCount();
  TCVNEngineInstance& Instance() const noexcept { return *FInstance; }
  // The engine manager of the process.
  TCVNEngineManager& Handle() const noexcept { return FInstance->Handle(); }
  int32_t SessionCount() const { return FInstance->GetSessionCount(); }
  std::u16string EngineVersion() const { return CVNEngineVersionText; }

  // ---- Start and stop --------------------------------------------------------------------
  bool Active() const { return FInstance->Active(); }
  void SetActive(bool value) { FInstance->SetActive(value); }
  void Open() { FInstance->Open(); }
  void Close() { FInstance->Close(); }

  // ---- Settings (the instance's setter rules and clamps) -----------------------------------
  TCVNEngineType EngineType() const { return FInstance->EngineType(); }
  void SetEngineType(TCVNEngineType value) { FInstance->SetEngineType(value); }
  bool UseLocalSessionEngineSettings() const { return FInstance->UseLocalSessionEngineSettings(); }
  void SetUseLocalSessionEngineSettings(bool value) { FInstance->SetUseLocalSessionEngineSettings(value); }
  const std::u16string& Signature() const { return FInstance->Signature(); }
  void SetSignature(std::u16string_view value) { FInstance->SetSignature(value); }
  const std::u16string& EncryptionPassword() const { return FInstance->EncryptionPassword(); }
  void SetEncryptionPassword(std::u16string_view value) { FInstance->SetEncryptionPassword(value); }
  int32_t CharacterSet() const { return FInstance->CharacterSet(); }
  void SetCharacterSet(int32_t value) { FInstance->SetCharacterSet(value); }
  bool ConfigMemory() const { return FInstance->ConfigMemory(); }
  void SetConfigMemory(bool value) { FInstance->SetConfigMemory(value); }
  const std::u16string& ConfigPath() const { return FInstance->ConfigPath(); }
  void SetConfigPath(std::u16string_view value) { FInstance->SetConfigPath(value); }
  const std::u16string& ConfigName() const { return FInstance->ConfigName(); }
  void SetConfigName(std::u16string_view value) { FInstance->SetConfigName(value); }
  const std::u16string& ConfigExtension() const { return FInstance->ConfigExtension(); }
  void SetConfigExtension(std::u16string_view value) { FInstance->SetConfigExtension(value); }
  const std::u16string& LockExtension() const { return FInstance->LockExtension(); }
  void SetLockExtension(std::u16string_view value) { FInstance->SetLockExtension(value); }
  const std::u16string& LogExtension() const { return FInstance->LogExtension(); }
  void SetLogExtension(std::u16string_view value) { FInstance->SetLogExtension(value); }
  int32_t MaxLogFileSize() const { return FInstance->MaxLogFileSize(); }
  void SetMaxLogFileSize(int32_t value) { FInstance->SetMaxLogFileSize(value); }
  uint8_t LogCategories() const { return FInstance->LogCategories(); }
  void SetLogCategories(uint8_t value) { FInstance->SetLogCategories(value); }
  const std::u16string& CatalogName() const { return FInstance->CatalogName(); }
  void SetCatalogName(std::u16string_view value) { FInstance->SetCatalogName(value); }
  const std::u16string& CatalogExtension() const { return FInstance->CatalogExtension(); }
  void SetCatalogExtension(std::u16string_view value) { FInstance->SetCatalogExtension(value); }
  const std::u16string& BackupExtension() const { return FInstance->BackupExtension(); }
  void SetBackupExtension(std::u16string_view value) { FInstance->SetBackupExtension(value); }
  const std::u16string& UpdateExtension() const { return FInstance->UpdateExtension(); }
  void SetUpdateExtension(std::u16string_view value) { FInstance->SetUpdateExtension(value); }
  const std::u16string& TableExtension() const { return FInstance->TableExtension(); }
  void SetTableExtension(std::u16string_view value) { FInstance->SetTableExtension(value); }
  const std::u16string& TableIndexExtension() const { return FInstance->TableIndexExtension(); }
  void SetTableIndexExtension(std::u16string_view value) { FInstance->SetTableIndexExtension(value); }
  const std::u16string& TableBlobExtension() const { return FInstance->TableBlobExtension(); }
  void SetTableBlobExtension(std::u16string_view value) { FInstance->SetTableBlobExtension(value); }
  const std::u16string& TablePublishExtension() const { return FInstance->TablePublishExtension(); }
  void SetTablePublishExtension(std::u16string_view value) { FInstance->SetTablePublishExtension(value); }
  bool ShowUserPasswords() const { return FInstance->ShowUserPasswords(); }
  void SetShowUserPasswords(bool value) { FInstance->SetShowUserPasswords(value); }
  bool ShowDatabaseCatalogInfo() const { return FInstance->ShowDatabaseCatalogInfo(); }
  void SetShowDatabaseCatalogInfo(bool value) { FInstance->SetShowDatabaseCatalogInfo(value); }
  bool CacheModules() const { return FInstance->CacheModules(); }
  void SetCacheModules(bool value) { FInstance->SetCacheModules(value); }
  const std::u16string& ServerName() const { return FInstance->ServerName(); }
  void SetServerName(std::u16string_view value) { FInstance->SetServerName(value); }
  const std::u16string& ServerDescription() const { return FInstance->ServerDescription(); }
  void SetServerDescription(std::u16string_view value) { FInstance->SetServerDescription(value); }
  const std::u16string& ServerAddress() const { return FInstance->ServerAddress(); }
  void SetServerAddress(std::u16string_view value) { FInstance->SetServerAddress(value); }
  int32_t ServerPort() const { return FInstance->ServerPort(); }
  void SetServerPort(int32_t value) { FInstance->SetServerPort(value); }
  int32_t ServerThreadCacheSize() const { return FInstance->ServerThreadCacheSize(); }
  void SetServerThreadCacheSize(int32_t value) { FInstance->SetServerThreadCacheSize(value); }
  const std::u16string& ServerEncryptionPassword() const { return FInstance->ServerEncryptionPassword(); }
  void SetServerEncryptionPassword(std::u16string_view value) {
    FInstance->SetServerEncryptionPassword(value);
  }
  bool ServerEncryptedOnly() const { return FInstance->ServerEncryptedOnly(); }
  void SetServerEncryptedOnly(bool value) { FInstance->SetServerEncryptedOnly(value); }
  int32_t ServerSessionTimeout() const { return FInstance->ServerSessionTimeout(); }
  void SetServerSessionTimeout(int32_t value) { FInstance->SetServerSessionTimeout(value); }
  int32_t ServerDeadSessionInterval() const { return FInstance->ServerDeadSessionInterval(); }
  void SetServerDeadSessionInterval(int32_t value) { FInstance->SetServerDeadSessionInterval(value); }
  int32_t ServerDeadSessionExpiration() const { return FInstance->ServerDeadSessionExpiration(); }
  void SetServerDeadSessionExpiration(int32_t value) { FInstance->SetServerDeadSessionExpiration(value); }
  int32_t ServerMaxDeadSessions() const { return FInstance->ServerMaxDeadSessions(); }
  void SetServerMaxDeadSessions(int32_t value) { FInstance->SetServerMaxDeadSessions(value); }
  const TStringList& ServerAuthorizedAddresses() const { return FInstance->ServerAuthorizedAddresses(); }
  void SetServerAuthorizedAddresses(TStringList value) {
    FInstance->SetServerAuthorizedAddresses(std::move(value));
  }
  const TStringList& ServerBlockedAddresses() const { return FInstance->ServerBlockedAddresses(); }
  void SetServerBlockedAddresses(TStringList value) {
    FInstance->SetServerBlockedAddresses(std::move(value));
  }
  bool ServerRunJobs() const { return FInstance->ServerRunJobs(); }
  void SetServerRunJobs(bool value) { FInstance->SetServerRunJobs(value); }
  const std::u16string& ServerJobCategory() const { return FInstance->ServerJobCategory(); }
  void SetServerJobCategory(std::u16string_view value) { FInstance->SetServerJobCategory(value); }
  bool ServerTrace() const { return FInstance->ServerTrace(); }
  void SetServerTrace(bool value) { FInstance->SetServerTrace(value); }
  bool StoreActive() const { return FInstance->StoreActive(); }
  void SetStoreActive(bool value) { FInstance->SetStoreActive(value); }
  bool BufferedFileIO() const { return FInstance->BufferedFileIO(); }
  void SetBufferedFileIO(bool value) { FInstance->SetBufferedFileIO(value); }
  const TStringList& BufferedFileIOSettings() const { return FInstance->BufferedFileIOSettings(); }
  void SetBufferedFileIOSettings(TStringList value) {
    FInstance->SetBufferedFileIOSettings(std::move(value));
  }
  int32_t BufferedFileIOFlushInterval() const { return FInstance->BufferedFileIOFlushInterval(); }
  void SetBufferedFileIOFlushInterval(int32_t value) { FInstance->SetBufferedFileIOFlushInterval(value); }
  const std::u16string& TempTablesPath() const { return FInstance->TempTablesPath(); }
  void SetTempTablesPath(std::u16string_view value) { FInstance->SetTempTablesPath(value); }

  // ---- Events -----------------------------------------------------------------------------
  void SetBeforeStart(TNotifyEvent value) { FInstance->SetBeforeStart(std::move(value)); }
  void SetAfterStart(TNotifyEvent value) { FInstance->SetAfterStart(std::move(value)); }
  void SetBeforeStop(TNotifyEvent value) { FInstance->SetBeforeStop(std::move(value)); }
  void SetAfterStop(TNotifyEvent value) { FInstance->SetAfterStop(std::move(value)); }
  void SetOnServerSessionEvent(TCVNEngineInstance::TServerSessionEvent value) {
    FInstance->SetOnServerSessionEvent(std::move(value));
  }
  void SetOnServerSessionLogin(TCVNEngineInstance::TServerSessionLoginEvent value) {
    FInstance->SetOnServerSessionLogin(std::move(value));
  }
  void SetOnServerProcedure(TCVNEngineInstance::TServerProcedureEvent value) {
    FInstance->SetOnServerProcedure(std::move(value));
  }
  void SetOnServerTrace(TCVNEngineInstance::TServerTraceEvent value) {
    FInstance->SetOnServerTrace(std::move(value));
  }

  // ---- Sessions ---------------------------------------------------------------------------
  TCVNSession* FindSession(std::u16string_view sessionName) const {
    return FInstance->FindSession(sessionName);
  }
  void GetSessionNames(std::vector<std::u16string>& list) const { FInstance->GetSessionNames(list); }
  TCVNSession& OpenSession(std::u16string_view sessionName) { return FInstance->OpenSession(sessionName); }
  TCVNSession& GetSession(int32_t index) const { return FInstance->GetSession(index); }
  TCVNSession& GetSessionByName(std::u16string_view sessionName) const {
    return FInstance->GetSessionByName(sessionName);
  }
  void AddSession(TCVNSession& session) { FInstance->AddSession(session); }
  void RemoveSession(TCVNSession& session) { FInstance->RemoveSession(session); }
  int32_t AllocateSessionNumber() { return FInstance->AllocateSessionNumber(); }
  void ReleaseSessionNumber(int32_t index) { FInstance->ReleaseSessionNumber(index); }

  // ---- Server queries (a started engine; neutral answers for a local one) -------------------
  static std::u16string GetTempTablesPath() { return TCVNEngineInstance::GetTempTablesPath(); }
  double GetServerUTCDateTime() const { return FInstance->GetServerUTCDateTime(); }
  int64_t GetServerUpTime() const { return FInstance->GetServerUpTime(); }
  int32_t GetServerSessionCount() const { return FInstance->GetServerSessionCount(); }
  int32_t GetServerConnectedSessionCount() const { return FInstance->GetServerConnectedSessionCount(); }
  bool DisconnectServerSession(int32_t sessionID) const {
    return FInstance->DisconnectServerSession(sessionID);
  }
  bool RemoveServerSession(int32_t sessionID) const { return FInstance->RemoveServerSession(sessionID); }

  // ---- SQL literals (the engine's locale-independent forms) ----------------------------------
  // Failures raise ECVNConvertError with the message of the routine.
  // The literal of a text: quotes doubled, control characters other than CR
  // and LF written as '+#<code>+' between closed and reopened quotes.
  static std::u16string QuotedSQLStr(std::u16string_view value);
  // Date-times are platform date-times (days since 1899-12-30).
  static std::u16string DateToSQLStr(double value);
  static std::u16string TimeToSQLStr(double value, bool militaryTime = true);
  static std::u16string DateTimeToSQLStr(double value, bool militaryTime = true);
  static double SQLStrToDate(std::u16string_view value);
  static double SQLStrToTime(std::u16string_view value);
  static double SQLStrToDateTime(std::u16string_view value);
  static std::u16string YearMonthIntervalToSQLStr(int32_t value, TCVNYearMonthIntervalType intervalType);
  static int32_t SQLStrToYearMonthInterval(std::u16string_view value, TCVNYearMonthIntervalType intervalType);
  static std::u16string DayTimeIntervalToSQLStr(int64_t value, TCVNDayTimeIntervalType intervalType);
  static int64_t SQLStrToDayTimeInterval(std::u16string_view value, TCVNDayTimeIntervalType intervalType);
  static std::u16string BooleanToSQLStr(bool value);
  static bool SQLStrToBoolean(std::u16string_view value);
  static std::u16string FloatToSQLStr(double value);
  static double SQLStrToFloat(std::u16string_view value);
  // Currency as int64 x 10,000, written with Scale decimals.
  static std::u16string CurrToSQLStr(int64_t value, int32_t scale);
  static int64_t SQLStrToCurr(std::u16string_view value);
  static std::u16string BinaryToSQLStr(const TCVNBytes& value);
  static TCVNBytes SQLStrToBinary(std::u16string_view value);

  // ---- Date arithmetic over platform date-times ------------------------------------------------
  // Adding months keeps the day, pinned to the last day of the resulting
  // month; a time plus a day-time interval wraps around midnight.
  static double AddYearMonthToDate(double value, int32_t yearMonthInterval,
                                   TCVNYearMonthIntervalType intervalType);
  static double AddYearMonthToDateTime(double value, int32_t yearMonthInterval,
                                       TCVNYearMonthIntervalType intervalType);
  static double AddDayTimeToTime(double value, int64_t dayTimeInterval, TCVNDayTimeIntervalType intervalType);
  static double AddDayTimeToDateTime(double value, int64_t dayTimeInterval,
                                     TCVNDayTimeIntervalType intervalType);
  static double SubtractYearMonthFromDate(double value, int32_t yearMonthInterval,
                                          TCVNYearMonthIntervalType intervalType);
  static double SubtractYearMonthFromDateTime(double value, int32_t yearMonthInterval,
                                              TCVNYearMonthIntervalType intervalType);
  static double SubtractDayTimeFromTime(double value, int64_t dayTimeInterval,
                                        TCVNDayTimeIntervalType intervalType);
  static double SubtractDayTimeFromDateTime(double value, int64_t dayTimeInterval,
                                            TCVNDayTimeIntervalType intervalType);
  // FirstValue - SecondValue as an interval of the type.
  static int32_t SubtractDateFromDateAsYearMonth(double firstValue, double secondValue,
                                                 TCVNYearMonthIntervalType intervalType);
  static int64_t SubtractDateFromDateAsDayTime(double firstValue, double secondValue,
                                               TCVNDayTimeIntervalType intervalType);
  static int64_t SubtractTimeFromTimeAsDayTime(double firstValue, double secondValue,
                                               TCVNDayTimeIntervalType intervalType);
  static int64_t SubtractDateTimeFromDateTimeAsDayTime(double firstValue, double secondValue,
                                                       TCVNDayTimeIntervalType intervalType);

 private:
  TCVNEngineInstance* FInstance;  // shared by every engine component
};

// The process's global engine component (made at first use, with the
// default session).
TCVNEngine& GetEngine();
// The default session component "Default" ("Auto-Created Default Session").
TCVNSession& GetDefaultSession();
// The process's engine instance; null before the first engine component
// and after the last.
TCVNEngineInstance* ProcessEngineInstance() noexcept;

}  // namespace cvn
