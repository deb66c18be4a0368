/*
 * Holds the settings of one engine session and turns them into a live session manager on connect.
 * Setters store values, and connecting builds a local or remote manager, pushes the settings into
 * it, opens it and logs in; a few settings also go straight to a live manager. The session keeps a
 * list of its databases and owns the temporary ones OpenDatabase makes, counting their users, both
 * under one recursive mutex. Catalogue lists, store files, remote procedures and one-off
 * statements or scripts all run through that manager. Disconnecting closes the databases first and
 * then drops the manager.
 */
#include "engine/components/cvnsession.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvndbdataset.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnengineinstance.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnscript.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/frames/cvncommstrace.h"
#include "engine/net/mixed/cvnmixedsession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {
namespace {

// Makes "cfg" into ".cfg" and leaves ".cfg" alone. An empty value would give a lone dot, so the
// extension setters turn empty values away before calling this.
std::u16string WithLeadingDot(std::u16string_view value) {
  if (!value.empty() && value.front() == u'.') return std::u16string(value);
  return u"." + std::u16string(value);
}

// For code that cannot work without the engine instance: it throws when the instance is gone. The
// destructor asks ProcessEngineInstance() itself, because it must also cope with null.
TCVNEngineInstance& Engine() {
  TCVNEngineInstance* instance = ProcessEngineInstance();
  if (instance == nullptr) throw std::logic_error("TCVNSession: the engine instance is gone");
  return *instance;
}

// Sorted ignoring letter case, each name once.
void SortNames(std::vector<std::u16string>& names) {
  // The order has to ignore case as well, since unique() drops only neighbours. "Orders" and
  // "ORDERS" land side by side and one of them stays; which spelling survives is not fixed,
  // because std::sort is not stable.
  std::sort(names.begin(), names.end(), [](const std::u16string& left, const std::u16string& right) {
    return CompareTextIgnoreCase(left, right) < 0;
  });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const std::u16string& left, const std::u16string& right) {
                            return SameTextIgnoreCase(left, right);
                          }),
              names.end());
}

// The second value of every row of the query (the name of a catalogue row).
void AddQueryNames(TCVNDatabaseManager& database, std::u16string_view query,
                   std::vector<std::u16string>& names) {
  // The statement belongs to the database manager and has to be given back on both ways out, which
  // is why the catch block frees it before passing the error on.
  TCVNStatementManager* statement = database.PrepareStatement(query);
  try {
    statement->SetWantLiveResult(true);
    TCVNCursor* cursor = statement->Execute();
    // A statement without a result set adds no names.
    if (cursor != nullptr) {
      // One row buffer serves the whole walk and is refilled for each position, so the name is
      // taken out as a string before moving on.
      std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
      for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        names.push_back(row->Values().Value(1).AsString());
      }
    }
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
}

}  // namespace

// GetEngine comes first because Initialize throws when there is no engine instance to copy
// defaults from and register with.
TCVNSession::TCVNSession(TOwner owner, std::u16string name) : FOwner(owner), FName(std::move(name)) {
  GetEngine();  // the unit's globals, and with them the engine instance
  Initialize();
}

// Does not create the engine instance itself, so one must already exist. The name is set after
// Initialize has registered the session; SetSessionName does not mistake the session for a
// duplicate of itself.
TCVNSession::TCVNSession(TDefaultSessionTag) : FIsDefault(true) {
  Initialize();
  SetSessionName(u"Default");
  SetSessionDescription(u"Auto-Created Default Session");
}

void TCVNSession::Initialize() {
  TCVNEngineInstance& engine = Engine();
  // Under one owner an auto-named session tolerates no second session. The check runs before
  // anything is registered, so a refused construction leaves no trace in the engine's list.
  if (FOwner != nullptr) {
    for (int32_t index = 0; index < engine.GetSessionCount(); ++index) {
      const TCVNSession& other = engine.GetSession(index);
      if (other.FOwner == FOwner && other.FAutoSessionName)
        RaiseDatabaseError(u"This auto-session already exists");
    }
  }
  // No number allocated; SetAutoSessionName takes one when automatic naming is turned on.
  FSessionNumber = -1;
  FKeepConnections = true;
  // The defaults are copied from the engine at this moment, so later changes to the engine's
  // settings do not alter this session's stored values.
  FCharacterSet = engine.CharacterSet();
  FRecordLockProtocol = TCVNRecordLockProtocol::lpPessimistic;
  FRecordLockRetryCount = 15;
  FRecordLockWaitTime = 100;
  FProgressTimeInterval = 1000;
  FLocalSignature = engine.Signature();
  FLocalEncryptionPassword = engine.EncryptionPassword();
  FLocalConfigMemory = engine.ConfigMemory();
  FLocalConfigPath = engine.ConfigPath();
  FLocalConfigName = engine.ConfigName();
  FLocalConfigExtension = engine.ConfigExtension();
  FLocalLockExtension = engine.LockExtension();
  FLocalLogExtension = engine.LogExtension();
  FLocalMaxLogFileSize = engine.MaxLogFileSize();
  FLocalLogCategories = engine.LogCategories();
  FLocalCatalogName = engine.CatalogName();
  FLocalCatalogExtension = engine.CatalogExtension();
  FLocalBackupExtension = engine.BackupExtension();
  FLocalUpdateExtension = engine.UpdateExtension();
  FLocalTableExtension = engine.TableExtension();
  FLocalTableIndexExtension = engine.TableIndexExtension();
  FLocalTableBlobExtension = engine.TableBlobExtension();
  FLocalTablePublishExtension = engine.TablePublishExtension();
  FLocalTempTablesPath = engine.TempTablesPath();
  FLocalShowUserPasswords = engine.ShowUserPasswords();
  FLocalShowDatabaseCatalogInfo = engine.ShowDatabaseCatalogInfo();
  FLocalCacheModules = engine.CacheModules();
  // The remote side starts with the same signature and password as the local one, but they are
  // separate fields and can be changed apart.
  FRemoteSignature = engine.Signature();
  FRemoteEncryptionPassword = engine.EncryptionPassword();
  FRemoteAddress = u"127.0.0.1";
  FRemotePort = 12010;
  FRemoteConnectionTimeout = 15;
  FRemotePing = true;
  FRemotePingInterval = 30;
  FRemoteTimeout = 180;
  // Registered last, when the fields are filled, since other code can reach the session through
  // the engine from here on.
  engine.AddSession(*this);
}

TCVNSession::~TCVNSession() {
  // Disconnecting comes first, while the databases and the manager still exist and the session is
  // still known to the engine.
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor cannot report a failed disconnect; the engine frees the
    // session manager's leftovers when it stops.
  }
  TCVNEngineInstance* engine = ProcessEngineInstance();
  // The number goes back so that another auto-named session can take it. At process end the engine
  // instance may already be gone, hence the null checks.
  if (engine != nullptr && FAutoSessionName) engine->ReleaseSessionNumber(FSessionNumber);
  if (engine != nullptr) engine->RemoveSession(*this);
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Temporary databases are owned here and are destroyed first; what is left in FDatabases belongs
  // to others and is handed over below.
  FTemporaryDatabases.clear();
  // The application's databases of this session move to the default
  // session (or, when this is the default session, to none).
  while (!FDatabases.empty()) FDatabases.back()->SessionFreed(*this, !FIsDefault && engine != nullptr);
}

void TCVNSession::SetName(std::u16string_view value) {
  FName = value;
  // The automatic name is built from FName, so it has to follow a new component name.
  if (FAutoSessionName) UpdateAutoSessionName();
}

std::u16string TCVNSession::EngineVersion() const { return CVNEngineVersionText; }

// ---- Connection ----------------------------------------------------------------------------------

void TCVNSession::SetConnected(bool value) {
  // Asking for the state the session already has does nothing, and no connect or disconnect event
  // fires.
  if (value == Connected()) return;
  if (value)
    ConnectSession();
  else
    DisconnectSession();
}

TCVNSessionManager& TCVNSession::Handle() {
  // Connects on demand, so taking the handle can raise connect and login errors. The reference is
  // good only until the session disconnects and FHandle is reset.
  if (!FHandle) SetConnected(true);
  return *FHandle;
}

void TCVNSession::CheckConnected() const {
  if (!Connected()) RaiseDatabaseError(u"Cannot perform this operation on a closed session");
}

void TCVNSession::CheckNotConnected() const {
  if (Connected()) RaiseDatabaseError(std::u16string(kSessionOpenMessage));
}

std::u16string TCVNSession::CurrentUser() const {
  // Empty while there is no manager.
  return FHandle ? FHandle->CurrentUserName() : std::u16string();
}

int32_t TCVNSession::CurrentRemoteID() const {
  const TCVNRemoteSessionManager* remote = RemoteManager();
  // 0 for a local session and for a remote one that is not connected.
  return remote != nullptr ? remote->ServerHandle() : 0;
}

TCVNRemoteSessionManager* TCVNSession::RemoteManager() const noexcept {
  // The cast is right only because SetupManager builds the manager from FSessionType and
  // SetSessionType is refused while connected. For a remote session without a manager the result
  // is null too, so callers need just one test.
  if (FSessionType != TCVNSessionType::stRemote) return nullptr;
  return static_cast<TCVNRemoteSessionManager*>(FHandle.get());
}

void TCVNSession::ConnectSession() {
  TCVNEngineInstance& engine = Engine();
  // A process whose engine runs as a server may open local sessions only.
  if (engine.EngineType() == TCVNEngineType::etServer && FSessionType == TCVNSessionType::stRemote)
    RaiseDatabaseError(u"Cannot connect a remote session with the server engine");
  engine.SetActive(true);
  // Fires before the name is checked, so a handler can still supply a session name.
  DoBeforeConnect();
  if (FSessionName.empty()) RaiseDatabaseError(u"Session name is missing");
  // From here on a failure is undone by DisconnectSession, including one raised by the
  // after-connect handler. The disconnect events fire in that case as well.
  try {
    // Wrapped as a whole, so that engine errors in creating, opening or logging in all follow the
    // components' error rule.
    CallEngine([this] { SetupManager(); });
    DoAfterConnect();
  } catch (...) {
    try {
      DisconnectSession();
    } catch (...) {
      // The failed connect is the error to report.
    }
    throw;
  }
}

// The order matters: the manager is created, given its settings and callbacks, opened, and only
// then logged in. RemoteManager() works inside this method because FHandle is filled right at the
// start.
void TCVNSession::SetupManager() {
  TCVNEngineInstance& engine = Engine();
  if (FSessionType == TCVNSessionType::stLocal) {
    auto local =
        std::make_unique<TCVNMixedSessionManager>(engine.Handle(), false, true, engine.DatabaseDriver());
    // Set while the manager still has its concrete type; after the move FHandle knows it only as a
    // session manager.
    local->SetRemoteSessionFactory(TCVNEngineInstance::RemoteSessionFactory());
    FHandle = std::move(local);
  } else {
    FHandle = std::make_unique<TCVNRemoteSessionManager>(engine.Handle(), false);
  }
  TCVNSessionManager& manager = *FHandle;
  // These settings apply to local and remote sessions alike and are in place before the manager
  // opens.
  manager.SetKeepTablesOpen(FKeepTablesOpen);
  manager.SetRowLockProtocol(static_cast<int32_t>(FRecordLockProtocol));
  manager.SetRowLockRetries(FRecordLockRetryCount);
  manager.SetRowLockWait(FRecordLockWaitTime);
  manager.SetDetectRowChanges(FRecordChangeDetection);
  manager.SetFlushWrites(FForceBufferFlush);
  manager.SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
  manager.SetStatementCacheSize(FSQLStmtCacheSize);
  manager.SetProcedureCacheSize(FFuncProcCacheSize);
  if (TCVNRemoteSessionManager* remote = RemoteManager()) {
    remote->Settings().SetCharacterSet(FCharacterSet);
    remote->SetCompression(FRemoteCompression);
    remote->Settings().SetSignature(FRemoteSignature);
    remote->SetEncrypted(FRemoteEncryption);
    remote->Settings().SetCommsEncryptionPassword(FRemoteEncryptionPassword);
    remote->SetHost(FRemoteHost);
    remote->SetAddress(FRemoteAddress);
    remote->SetPort(FRemotePort);
    remote->SetService(FRemoteService);
    remote->SetTracing(FRemoteTrace);
    remote->SetConnectionTimeout(FRemoteConnectionTimeout);
    remote->SetPing(FRemotePing);
    remote->SetPingInterval(FRemotePingInterval);
    remote->SetTimeout(FRemoteTimeout);
    // The callbacks capture this without owning it. That holds because the session owns the
    // manager through FHandle and resets it when disconnecting.
    remote->SetOnSendProgress(
        [this](int64_t numBytes, int32_t percentDone) { DoRemoteSendProgress(numBytes, percentDone); });
    remote->SetOnReceiveProgress(
        [this](int64_t numBytes, int32_t percentDone) { DoRemoteReceiveProgress(numBytes, percentDone); });
    // The engine's trace entry is copied into the components' own record, with its time stamp
    // converted to the date form the components use.
    remote->SetOnTrace([this](const TCVNCommsTrace& trace) {
      TCVNRemoteTrace record;
      record.DateTime = TimeStampToVCLDateTime(trace.DateTime());
      record.ElapsedTime = trace.ElapsedTime();
      record.Compression = trace.Compression();
      record.FunctionCode = trace.FunctionCode();
      record.FunctionName = trace.FunctionName();
      record.ResultCode = trace.ResultCode();
      record.Size = trace.Size();
      record.Info = trace.Info();
      DoRemoteTrace(record);
    });
    remote->SetOnTimeout([this](bool& stayConnected) { DoRemoteTimeout(stayConnected); });
    remote->SetOnReconnect([this](bool& handled, bool& continueReconnect, bool& stopAsking) {
      DoRemoteReconnect(handled, continueReconnect, stopAsking);
    });
    // The caching copies of the remote cursors live in a local session of
    // this process's engine.
    remote->SetCachedUpdatesManager(engine.CachedUpdatesKeeper());
  } else if (engine.UseLocalSessionEngineSettings()) {
    // The FLocal values reach the engine only when it allows sessions settings of their own;
    // otherwise they stay stored here without being applied.
    TCVNEngineManagerSettings& settings = static_cast<TCVNLocalSessionManager&>(manager).Settings();
    settings.SetCharacterSet(FCharacterSet);
    settings.SetSignature(FLocalSignature);
    settings.SetEncryptionPassword(FLocalEncryptionPassword);
    settings.SetCommsEncryptionPassword(FLocalEncryptionPassword);
    settings.SetConfigMemory(FLocalConfigMemory);
    settings.SetConfigPath(FLocalConfigPath);
    settings.SetConfigName(FLocalConfigName);
    settings.SetConfigExtension(FLocalConfigExtension);
    settings.SetLockExtension(FLocalLockExtension);
    settings.SetLogExtension(FLocalLogExtension);
    settings.SetMaximumLogFileSize(FLocalMaxLogFileSize);
    settings.SetLogCategories(FLocalLogCategories);
    settings.SetCatalogName(FLocalCatalogName);
    settings.SetCatalogExtension(FLocalCatalogExtension);
    settings.SetBackupExtension(FLocalBackupExtension);
    settings.SetUpdateExtension(FLocalUpdateExtension);
    settings.SetRowExtension(FLocalTableExtension);
    settings.SetIndexExtension(FLocalTableIndexExtension);
    settings.SetBlobExtension(FLocalTableBlobExtension);
    settings.SetPublishExtension(FLocalTablePublishExtension);
    settings.SetTempTablesPath(FLocalTempTablesPath);
    settings.SetShowPasswords(FLocalShowUserPasswords);
    settings.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
    settings.SetCacheModuleLibraries(FLocalCacheModules);
  }
  manager.Open(EngineProcessName(), FSessionName, FSessionDescription);
  // Must be in place before Login, so that the manager can come back to HandleLogin during the
  // call.
  manager.SetOnLogin(
      [this](bool& handled, std::u16string& userName, std::u16string& password, bool& continueLogin) {
        HandleLogin(handled, userName, password, continueLogin);
      });
  manager.Login(FLoginUser, FLoginPassword);
}

void TCVNSession::HandleLogin(bool& handled, std::u16string& userName, std::u16string& password,
                              bool& continueLogin) {
  // No global login prompt exists in this system: without a handler the
  // session relies on LoginUser and LoginPassword.
  handled = static_cast<bool>(FOnLogin);
  // The handler gets the manager's own variables by reference, so the user name and password it
  // fills in are the ones the login goes on with.
  if (handled) FOnLogin(userName, password, continueLogin);
}

void TCVNSession::DisconnectSession() {
  // Also runs for a connect that failed halfway, so neither this event nor the one at the end
  // proves that a session was ever open.
  DoBeforeDisconnect();
  {
    // Held for the whole walk. The mutex is recursive because FreeTemporaryDatabase locks it again
    // on this thread.
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // Goes from the end and tests the size again each round, since closing a database may remove
    // more than one entry. With three databases, if the first round leaves just one, index 2 is
    // skipped and index 1 takes the remaining one.
    for (size_t index = FDatabases.size(); index > 0; --index) {
      if (index > FDatabases.size()) continue;
      TCVNDatabase& database = *FDatabases[index - 1];
      if (database.Temporary())
        FreeTemporaryDatabase(database);
      else
        database.Close();
    }
  }
  // There may be no manager, when the connect failed before one was built.
  if (FHandle) {
    try {
      CallEngine([this] {
        // Logout needs the session still open, so it precedes Close. A silent abort is dropped and
        // the manager is released all the same; any other error leaves before the reset.
        FHandle->Logout();
        FHandle->Close();
      });
    } catch (const ECVNSilentAbort&) {
    }
    FHandle.reset();
  }
  DoAfterDisconnect();
}

// ---- Names ------------------------------------------------------------------------------------------

void TCVNSession::SetSessionName(std::u16string_view value) {
  // The comparison is exact, so a change of letter case alone counts as a new name.
  if (FSessionName == value) return;
  // While automatic naming is on, only UpdateAutoSessionName may change the name; it raises
  // FUpdatingAutoSessionName to get through.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    RaiseDatabaseError(u"Cannot perform this operation on the open auto-session");
  CheckNotConnected();
  // An empty name is accepted here and refused at connect. A name already used by another session
  // is refused at once, because sessions are looked up by name.
  if (!value.empty()) {
    const TCVNSession* other = Engine().FindSession(value);
    if (other != nullptr && other != this)
      RaiseDatabaseError(u"Session name '" + std::u16string(value) + u"' already exists");
  }
  FSessionName = value;
}

void TCVNSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  TCVNEngineInstance& engine = Engine();
  if (value) {
    CheckNotConnected();
    // A session without an owner has no siblings to compare with. With an owner, any other session
    // of that owner rules out automatic naming.
    if (FOwner != nullptr) {
      for (int32_t index = 0; index < engine.GetSessionCount(); ++index) {
        const TCVNSession& other = engine.GetSession(index);
        if (&other != this && other.FOwner == FOwner)
          RaiseDatabaseError(u"The open auto-session can be the only open session");
      }
    }
    // The number is taken before the name is built from it. If the name cannot be set, the number
    // goes back and the field returns to -1.
    FSessionNumber = engine.AllocateSessionNumber();
    try {
      UpdateAutoSessionName();
    } catch (...) {
      engine.ReleaseSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
  } else {
    // Only the number is returned; the session keeps the name it last had.
    engine.ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
  // Written last, so a failed change leaves the old mode in force.
  FAutoSessionName = value;
}

void TCVNSession::UpdateAutoSessionName() {
  // Cleared again on both ways out; left set, it would let anyone rename an auto-named session.
  FUpdatingAutoSessionName = true;
  try {
    // Numbers count from 0 and names from 1: a session called Main with number 0 becomes Main_1.
    SetSessionName(FName + u"_" + IntToStr16(FSessionNumber + 1));
    UpdateDependentSessionNames();
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TCVNSession::UpdateDependentSessionNames() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Works on a copy, because renaming a database's session may take the database off this list and
  // put it back.
  const std::vector<TCVNDatabase*> databases = FDatabases;
  for (TCVNDatabase* database : databases)
    if (!SameTextIgnoreCase(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
  // Data sets of the same owner refer to the session by name too, so they have to follow or they
  // would look for the old one.
  TCVNDBDataSet::ForEachOfOwner(FOwner, [&](TCVNDBDataSet& dataSet) {
    if (!SameTextIgnoreCase(dataSet.SessionName(), FSessionName)) dataSet.SetSessionName(FSessionName);
  });
}

// ---- Settings -------------------------------------------------------------------------------------

void TCVNSession::SetForceBufferFlush(bool value) {
  // The pattern of most setters here: setting the same value again is allowed even while
  // connected, and a real change is refused then, because the manager receives the value only in
  // SetupManager.
  if (FForceBufferFlush == value) return;
  CheckNotConnected();
  FForceBufferFlush = value;
}

void TCVNSession::SetKeepConnections(bool value) {
  if (FKeepConnections == value) return;
  // Allowed while connected, because it is read only when OpenDatabase makes a temporary database.
  // Those already made keep the setting they got.
  FKeepConnections = value;
}

void TCVNSession::SetKeepTablesOpen(bool value) {
  if (FKeepTablesOpen == value) return;
  CheckNotConnected();
  FKeepTablesOpen = value;
}

void TCVNSession::SetRecordLockProtocol(TCVNRecordLockProtocol value) {
  if (FRecordLockProtocol == value) return;
  // Lock settings may change during a session: the field serves the next connect, and a live
  // manager is told at once.
  FRecordLockProtocol = value;
  if (FHandle) FHandle->SetRowLockProtocol(static_cast<int32_t>(FRecordLockProtocol));
}

void TCVNSession::SetRecordLockRetryCount(int32_t value) {
  if (FRecordLockRetryCount == value) return;
  // Negative counts become 0, so -5 is stored and passed on as 0.
  FRecordLockRetryCount = std::max(value, 0);
  if (FHandle) FHandle->SetRowLockRetries(FRecordLockRetryCount);
}

void TCVNSession::SetRecordLockWaitTime(int32_t value) {
  if (FRecordLockWaitTime == value) return;
  // Negative waits become 0, as with the retry count.
  FRecordLockWaitTime = std::max(value, 0);
  if (FHandle) FHandle->SetRowLockWait(FRecordLockWaitTime);
}

void TCVNSession::SetRecordChangeDetection(bool value) {
  if (FRecordChangeDetection == value) return;
  FRecordChangeDetection = value;
  if (FHandle) FHandle->SetDetectRowChanges(FRecordChangeDetection);
}

void TCVNSession::SetLoginUser(std::u16string_view value) {
  if (FLoginUser == value) return;
  CheckNotConnected();
  FLoginUser = value;
}

void TCVNSession::SetLoginPassword(std::u16string_view value) {
  if (FLoginPassword == value) return;
  CheckNotConnected();
  FLoginPassword = value;
}

void TCVNSession::SetProgressTimeInterval(int32_t value) {
  if (FProgressTimeInterval == value) return;
  CheckNotConnected();
  // The interval has a floor of 100: asking for 20 stores 100. This also keeps the cast to an
  // unsigned value in SetupManager from wrapping.
  FProgressTimeInterval = std::max(value, 100);
}

void TCVNSession::SetSessionDescription(std::u16string_view value) {
  if (FSessionDescription == value) return;
  CheckNotConnected();
  FSessionDescription = value;
}

void TCVNSession::SetSessionType(TCVNSessionType value) {
  if (FSessionType == value) return;
  // Needed for more than the next connect: RemoteManager() casts the live manager by this field,
  // so it must not change under it.
  CheckNotConnected();
  FSessionType = value;
}

void TCVNSession::SetCharacterSet(int32_t value) {
  if (FCharacterSet == value) return;
  CheckNotConnected();
  FCharacterSet = value;
}

void TCVNSession::SetLocalSignature(std::u16string_view value) {
  if (FLocalSignature == value) return;
  CheckNotConnected();
  FLocalSignature = value;
}

void TCVNSession::SetLocalEncryptionPassword(std::u16string_view value) {
  if (FLocalEncryptionPassword == value) return;
  CheckNotConnected();
  FLocalEncryptionPassword = value;
}

void TCVNSession::SetLocalConfigMemory(bool value) {
  if (FLocalConfigMemory == value) return;
  CheckNotConnected();
  FLocalConfigMemory = value;
}

void TCVNSession::SetLocalConfigPath(std::u16string_view value) {
  if (FLocalConfigPath == value) return;
  CheckNotConnected();
  FLocalConfigPath = value;
}

void TCVNSession::SetLocalConfigName(std::u16string_view value) {
  if (FLocalConfigName == value) return;
  CheckNotConnected();
  FLocalConfigName = value;
}

void TCVNSession::SetLocalConfigExtension(std::u16string_view value) {
  // Extensions treat an empty value as no change, so they cannot be cleared. The other extension
  // setters below do the same and also add the leading dot.
  if (value.empty() || FLocalConfigExtension == value) return;
  CheckNotConnected();
  FLocalConfigExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalLockExtension(std::u16string_view value) {
  if (value.empty() || FLocalLockExtension == value) return;
  CheckNotConnected();
  FLocalLockExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalLogExtension(std::u16string_view value) {
  if (value.empty() || FLocalLogExtension == value) return;
  CheckNotConnected();
  FLocalLogExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalMaxLogFileSize(int32_t value) {
  if (FLocalMaxLogFileSize == value) return;
  CheckNotConnected();
  FLocalMaxLogFileSize = value;
}

void TCVNSession::SetLocalLogCategories(uint8_t value) {
  if (FLocalLogCategories == value) return;
  CheckNotConnected();
  FLocalLogCategories = value;
}

void TCVNSession::SetLocalCatalogName(std::u16string_view value) {
  // Unlike the extensions, the catalog name is stored as given, without a dot and with an empty
  // value allowed.
  if (FLocalCatalogName == value) return;
  CheckNotConnected();
  FLocalCatalogName = value;
}

void TCVNSession::SetLocalCatalogExtension(std::u16string_view value) {
  if (value.empty() || FLocalCatalogExtension == value) return;
  CheckNotConnected();
  FLocalCatalogExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalBackupExtension(std::u16string_view value) {
  if (value.empty() || FLocalBackupExtension == value) return;
  CheckNotConnected();
  FLocalBackupExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalUpdateExtension(std::u16string_view value) {
  if (value.empty() || FLocalUpdateExtension == value) return;
  CheckNotConnected();
  FLocalUpdateExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalTableExtension(std::u16string_view value) {
  if (value.empty() || FLocalTableExtension == value) return;
  CheckNotConnected();
  FLocalTableExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalTableIndexExtension(std::u16string_view value) {
  if (value.empty() || FLocalTableIndexExtension == value) return;
  CheckNotConnected();
  FLocalTableIndexExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalTableBlobExtension(std::u16string_view value) {
  if (value.empty() || FLocalTableBlobExtension == value) return;
  CheckNotConnected();
  FLocalTableBlobExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalTablePublishExtension(std::u16string_view value) {
  if (value.empty() || FLocalTablePublishExtension == value) return;
  CheckNotConnected();
  FLocalTablePublishExtension = WithLeadingDot(value);
}

void TCVNSession::SetLocalShowUserPasswords(bool value) {
  if (FLocalShowUserPasswords == value) return;
  CheckNotConnected();
  FLocalShowUserPasswords = value;
}

void TCVNSession::SetLocalShowDatabaseCatalogInfo(bool value) {
  if (FLocalShowDatabaseCatalogInfo == value) return;
  CheckNotConnected();
  FLocalShowDatabaseCatalogInfo = value;
}

void TCVNSession::SetLocalCacheModules(bool value) {
  if (FLocalCacheModules == value) return;
  CheckNotConnected();
  FLocalCacheModules = value;
}

void TCVNSession::SetLocalTempTablesPath(std::u16string_view value) {
  // Refused while connected because the path is handed over only when the manager is set up.
  if (FLocalTempTablesPath == value) return;
  CheckNotConnected();
  FLocalTempTablesPath = value;
}

void TCVNSession::SetRemoteCompression(int32_t value) {
  if (FRemoteCompression == value) return;
  // Kept between 0 and 9, so 12 becomes 9 and -1 becomes 0. A live remote session takes the new
  // level at once.
  FRemoteCompression = std::clamp(value, 0, 9);
  if (TCVNRemoteSessionManager* remote = RemoteManager()) remote->SetCompression(FRemoteCompression);
}

void TCVNSession::SetRemoteSignature(std::u16string_view value) {
  if (FRemoteSignature == value) return;
  // Signature, encryption, password and the server's location are fixed for a connection, so they
  // can change only between connections.
  CheckNotConnected();
  FRemoteSignature = value;
}

void TCVNSession::SetRemoteEncryption(bool value) {
  if (FRemoteEncryption == value) return;
  CheckNotConnected();
  FRemoteEncryption = value;
}

void TCVNSession::SetRemoteEncryptionPassword(std::u16string_view value) {
  if (FRemoteEncryptionPassword == value) return;
  CheckNotConnected();
  FRemoteEncryptionPassword = value;
}

void TCVNSession::SetRemoteHost(std::u16string_view value) {
  if (FRemoteHost == value) return;
  CheckNotConnected();
  FRemoteHost = value;
}

void TCVNSession::SetRemoteAddress(std::u16string_view value) {
  if (FRemoteAddress == value) return;
  CheckNotConnected();
  FRemoteAddress = value;
}

void TCVNSession::SetRemotePort(int32_t value) {
  if (FRemotePort == value) return;
  CheckNotConnected();
  FRemotePort = value;
}

void TCVNSession::SetRemoteService(std::u16string_view value) {
  if (FRemoteService == value) return;
  CheckNotConnected();
  FRemoteService = value;
}

void TCVNSession::SetRemoteTrace(bool value) {
  if (FRemoteTrace == value) return;
  FRemoteTrace = value;
  // Tracing can be switched during a remote session; for a local one the value is just kept.
  if (TCVNRemoteSessionManager* remote = RemoteManager()) remote->SetTracing(FRemoteTrace);
}

void TCVNSession::SetRemoteConnectionTimeout(int32_t value) {
  if (FRemoteConnectionTimeout == value) return;
  // At least 1: zero or a negative timeout is stored as 1.
  FRemoteConnectionTimeout = value <= 0 ? 1 : value;
  if (TCVNRemoteSessionManager* remote = RemoteManager())
    remote->SetConnectionTimeout(FRemoteConnectionTimeout);
}

void TCVNSession::SetRemotePing(bool value) {
  if (FRemotePing == value) return;
  FRemotePing = value;
  // Like the other live remote settings, this is stored in any case and passed on only when a
  // remote manager exists.
  if (TCVNRemoteSessionManager* remote = RemoteManager()) remote->SetPing(FRemotePing);
}

void TCVNSession::SetRemotePingInterval(int32_t value) {
  if (FRemotePingInterval == value) return;
  // Not below 10, so an interval of 3 becomes 10.
  FRemotePingInterval = std::max(value, 10);
  if (TCVNRemoteSessionManager* remote = RemoteManager()) remote->SetPingInterval(FRemotePingInterval);
}

void TCVNSession::SetRemoteTimeout(int32_t value) {
  if (FRemoteTimeout == value) return;
  // Not below 60, so a timeout of 5 becomes 60.
  FRemoteTimeout = std::max(value, 60);
  if (TCVNRemoteSessionManager* remote = RemoteManager()) remote->SetTimeout(FRemoteTimeout);
}

void TCVNSession::SetSQLStmtCacheSize(int32_t value) {
  if (FSQLStmtCacheSize == value) return;
  // The cache sizes are passed on once, when the manager is set up, so a change has to wait for
  // the next connect.
  CheckNotConnected();
  FSQLStmtCacheSize = value;
}

void TCVNSession::SetFuncProcCacheSize(int32_t value) {
  if (FFuncProcCacheSize == value) return;
  CheckNotConnected();
  FFuncProcCacheSize = value;
}

// ---- Databases ------------------------------------------------------------------------------------

TCVNDatabase& TCVNSession::OpenDatabase(std::u16string_view databaseName) {
  // Every successful call adds a user to the database and has to be matched by one CloseDatabase.
  SetConnected(true);
  // A database already in the session, the application's own or an earlier temporary one, is
  // shared and not opened a second time under the same name.
  TCVNDatabase* database = FindDatabase(databaseName);
  std::unique_ptr<TCVNDatabase> made;
  if (database == nullptr) {
    made = std::make_unique<TCVNDatabase>(this);
    made->SetTemporary(true);
    made->SetDatabaseName(databaseName);
    // The requested name serves both as the component's name in this session and as the database
    // to open.
    made->SetDatabase(databaseName);
    made->SetKeepConnection(FKeepConnections);
    database = made.get();
  }
  // Opened before it is counted and before ownership moves to the session. If opening fails, the
  // new component is destroyed on the way out and the count is unchanged.
  database->Open();
  database->SetRefCount(database->RefCount() + 1);
  if (made) {
    // The lock covers just the change of the list, not the opening before it.
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    FTemporaryDatabases.push_back(std::move(made));
  }
  return *database;
}

void TCVNSession::CloseDatabase(TCVNDatabase& database) {
  // The count stops at 0, so a surplus close does no harm to it. After two opens the first close
  // leaves 1 and the database open; the second reaches 0 and goes on.
  if (database.RefCount() > 0) database.SetRefCount(database.RefCount() - 1);
  // A kept connection stays open with no users, ready for the next OpenDatabase, until
  // DropConnections or a disconnect takes it.
  if (database.RefCount() != 0 || database.KeepConnection()) return;
  // A temporary database is destroyed here, so the caller's reference must not be used after this
  // call.
  if (database.Temporary())
    FreeTemporaryDatabase(database);
  else
    database.Close();
}

void TCVNSession::FreeTemporaryDatabase(TCVNDatabase& database) {
  std::unique_ptr<TCVNDatabase> freed;
  {
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    const auto found =
        std::find_if(FTemporaryDatabases.begin(), FTemporaryDatabases.end(),
                     [&](const std::unique_ptr<TCVNDatabase>& item) { return item.get() == &database; });
    // A database that is not in the owned list is left alone, so asking twice does nothing the
    // second time.
    if (found == FTemporaryDatabases.end()) return;
    // Ownership moves out before the entry is erased, so the destructor runs when the list is
    // already consistent and this method's own lock has been released.
    freed = std::move(*found);
    FTemporaryDatabases.erase(found);
  }
  freed.reset();
}

void TCVNSession::DropConnections() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Freeing changes FDatabases, so the walk uses a copy of the pointers.
  const std::vector<TCVNDatabase*> databases = FDatabases;
  for (size_t index = databases.size(); index > 0; --index) {
    TCVNDatabase& database = *databases[index - 1];
    // Databases still in use and those of the application are left as they are.
    if (database.Temporary() && database.RefCount() == 0) FreeTemporaryDatabase(database);
  }
}

TCVNDatabase* TCVNSession::FindDatabase(std::u16string_view databaseName) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Names are compared without regard to letter case and the first match wins; null means the
  // session has no such database.
  for (TCVNDatabase* database : FDatabases)
    if (SameTextIgnoreCase(database->DatabaseName(), databaseName)) return database;
  return nullptr;
}

int32_t TCVNSession::DatabaseCount() const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  return static_cast<int32_t>(FDatabases.size());
}

TCVNDatabase& TCVNSession::GetDatabase(int32_t index) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // A wrong index is a programming mistake. The count can change between DatabaseCount and this
  // call when another thread adds or removes databases.
  if (index < 0 || index >= static_cast<int32_t>(FDatabases.size()))
    throw std::logic_error("TCVNSession::GetDatabase: index out of range");
  return *FDatabases[static_cast<size_t>(index)];
}

void TCVNSession::GetDatabaseNames(std::vector<std::u16string>& list) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  list.clear();
  // Names as they are registered in this session, open or not. Unlike the catalogue lists below,
  // doubles are not removed.
  for (const TCVNDatabase* database : FDatabases) list.push_back(database->DatabaseName());
  std::sort(list.begin(), list.end(), [](const std::u16string& left, const std::u16string& right) {
    return CompareTextIgnoreCase(left, right) < 0;
  });
}

void TCVNSession::AddDatabase(TCVNDatabase& database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // The list only points at the database and does not own it; the database has to be removed
  // before it is destroyed.
  FDatabases.push_back(&database);
}

void TCVNSession::RemoveDatabase(TCVNDatabase& database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  const auto found = std::find(FDatabases.begin(), FDatabases.end(), &database);
  // An unknown database is ignored, so removing one twice is allowed.
  if (found != FDatabases.end()) FDatabases.erase(found);
}

// ---- Catalogue lists ---------------------------------------------------------------------------------

void TCVNSession::GetDatabases(std::vector<std::u16string>& list) {
  list.clear();
  // Collected apart from list, so a failure halfway leaves the caller with an empty list and not
  // with part of the names.
  std::vector<std::u16string> names;
  try {
    SetConnected(true);
    // Opened on the manager directly, so no database component appears in the session for it and
    // no user count is involved.
    TCVNDatabaseManager* database = FHandle->OpenDatabase(u"Configuration", ltShared);
    try {
      AddQueryNames(*database, u"SELECT * FROM Databases", names);
    } catch (...) {
      // The manager's database has to be closed on both ways out before the outer handler swallows
      // the error.
      FHandle->CloseDatabase(database);
      throw;
    }
    FHandle->CloseDatabase(database);
  } catch (...) {
    // A list that cannot be read is an empty list.
    return;
  }
  SortNames(names);
  list = std::move(names);
}

void TCVNSession::ListNames(std::u16string_view databaseName,
                            std::initializer_list<std::u16string_view> queries,
                            std::vector<std::u16string>& list) {
  list.clear();
  std::vector<std::u16string> names;
  try {
    // Goes through the counted open, so a database that is already open is reused and left open
    // for its other users.
    TCVNDatabase& database = OpenDatabase(databaseName);
    try {
      // All queries add to one collection, and sorting afterwards merges names that occur in more
      // than one of them.
      for (std::u16string_view query : queries) AddQueryNames(*database.Handle(), query, names);
    } catch (...) {
      CloseDatabase(database);
      throw;
    }
    CloseDatabase(database);
  } catch (...) {
    // A list that cannot be read is an empty list.
    return;
  }
  SortNames(names);
  list = std::move(names);
}

void TCVNSession::GetTableNames(std::u16string_view databaseName, std::vector<std::u16string>& list) {
  // Tables and views come back as one list, without telling which is which.
  ListNames(databaseName, {u"SELECT * FROM Information.Tables", u"SELECT * FROM Information.Views"}, list);
}

void TCVNSession::GetStoredProcNames(std::u16string_view databaseName, std::vector<std::u16string>& list) {
  // Procedures and functions are mixed in the same way.
  ListNames(databaseName, {u"SELECT * FROM Information.Procedures", u"SELECT * FROM Information.Functions"},
            list);
}

// ---- Caches and stores -------------------------------------------------------------------------------

void TCVNSession::FreeCachedSQLStmts(std::u16string_view databaseName) {
  // The handle is used directly below and not through Handle(), so a closed session is refused
  // here and not opened.
  CheckConnected();
  CallEngine([&] { FHandle->FreeCachedStatementManagers(databaseName); });
}

void TCVNSession::FreeCachedFuncProcs(std::u16string_view databaseName) {
  CheckConnected();
  CallEngine([&] { FHandle->FreeCachedProcedureManagers(databaseName); });
}

void TCVNSession::CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                TCVNStream& stream, bool toStream) {
  // Both directions of a store file copy share this body; toStream picks which engine call is
  // made.
  CheckConnected();
  TCVNSessionManager& manager = *FHandle;
  // The destructor takes the hooks off however the method ends. They capture this session and
  // would otherwise go on answering for later work on the manager.
  struct TClearHandlers {
    TCVNSessionManager& Manager;
    ~TClearHandlers() {
      Manager.SetOnProgress({});
      Manager.SetOnStatusMessage({});
    }
  } clear{manager};
  // The engine is asked for progress only when someone listens, and the hook is set under the same
  // condition.
  manager.SetWantProgress(static_cast<bool>(FOnProgress));
  if (FOnProgress)
    manager.SetOnProgress(
        [this](int32_t percentDone, bool& continueWork) { continueWork = DoProgress(percentDone); });
  manager.SetWantStatusMessages(static_cast<bool>(FOnStatusMessage));
  if (FOnStatusMessage)
    manager.SetOnStatusMessage(
        [this](const std::u16string& statusMessage) { DoStatusMessage(statusMessage); });
  // Log messages are turned off for the copy, so no log hook is set and none has to be cleared.
  manager.SetWantLogMessages(false);
  CallEngine([&] {
    if (toStream)
      manager.SaveStoreFileToStream(storeName, fileName, stream);
    else
      manager.SaveStreamToStoreFile(storeName, fileName, stream);
  });
}

void TCVNSession::SaveStoreFileToStream(std::u16string_view storeName, std::u16string_view fileName,
                                        TCVNStream& destStream) {
  CopyStoreFile(storeName, fileName, destStream, true);
}

void TCVNSession::SaveStreamToStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                        TCVNStream& sourceStream) {
  CopyStoreFile(storeName, fileName, sourceStream, false);
}

uint32_t TCVNSession::CalculateCRC32ForStream(TCVNStream& stream) {
  // The session is only a precondition here: the checksum is computed by the stream itself,
  // starting from 0.
  CheckConnected();
  return CallEngine([&] { return stream.CalculateCRC32(0); });
}

// ---- Remote sessions -----------------------------------------------------------------------------------

void TCVNSession::CallRemoteProcedure(std::u16string_view nameOfProcedure) {
  CheckConnected();
  TCVNRemoteSessionManager* remote = RemoteManager();
  // Other remote calls answer with an empty value on a local session; this one raises, because the
  // caller expects the procedure to have run.
  if (remote == nullptr) RaiseDatabaseError(u"This method requires a remote session");
  struct TClearHandlers {
    TCVNRemoteSessionManager& Manager;
    ~TClearHandlers() {
      Manager.SetOnProgress({});
      Manager.SetOnStatusMessage({});
      Manager.SetOnLogMessage({});
    }
  } clear{*remote};
  // Set without asking for handlers, because the Do methods test for them. Without a progress
  // handler DoProgress answers true and the call goes on.
  remote->SetOnProgress(
      [this](int32_t percentDone, bool& continueWork) { continueWork = DoProgress(percentDone); });
  remote->SetOnStatusMessage([this](const std::u16string& statusMessage) { DoStatusMessage(statusMessage); });
  remote->SetOnLogMessage([this](const std::u16string& logMessage) { DoLogMessage(logMessage); });
  // Built with the remote session's character set, so that strings are encoded as the server
  // expects them.
  TCVNParamValues values(remote->CharacterSet());
  CreateValuesFromParams(FRemoteParams, values);
  // The server procedure's request: the name and every parameter; the reply
  // holds the output side. A call may change data, so it is never sent twice.
  TCVNRemoteRequest request(*remote, CVN_FIRST_USER_FUNCTION_CODE, rkChangesData);
  // The name is written before the parameters, and this order is part of the request's layout.
  request.Body().WriteString(nameOfProcedure);
  values.Save(request.Body());
  values.LoadOutputParams(request.Send(u"Name: " + std::u16string(nameOfProcedure)));
  // Takes the reply's output values back into FRemoteParams, where the caller reads them. If
  // sending fails, the parameters keep the values they had.
  AssignValuesToParams(FRemoteParams, values);
}

std::u16string TCVNSession::GetRemoteServerVersion() {
  CheckConnected();
  const TCVNRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return {};
  // Gives the version with two decimals, then " Build " and the build number. For a local session
  // the answer is empty.
  return CurrencyToSQL(remote->ServerEngineVersion(), 2) + u" Build " +
         IntToStr16(remote->ServerEngineBuild());
}

namespace {

// A remote fact under the components' rule; the silent abort gives the empty answer.
template <typename T, typename F>
T RemoteFact(F&& request) {
  // The empty answer is T{}, an empty string or 0. Errors other than the silent abort still reach
  // the caller.
  try {
    return CallEngine(std::forward<F>(request));
  } catch (const ECVNSilentAbort&) {
    return T{};
  }
}

}  // namespace

std::u16string TCVNSession::GetRemoteServerName() {
  CheckConnected();
  TCVNRemoteSessionManager* remote = RemoteManager();
  // On a local session there is no server to ask, so the answer is empty and no request is made.
  if (remote == nullptr) return {};
  return RemoteFact<std::u16string>([&] { return remote->GetRemoteServerName(); });
}

std::u16string TCVNSession::GetRemoteServerDescription() {
  CheckConnected();
  TCVNRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return {};
  return RemoteFact<std::u16string>([&] { return remote->GetRemoteServerDescription(); });
}

double TCVNSession::GetRemoteDateTime() {
  CheckConnected();
  TCVNRemoteSessionManager* remote = RemoteManager();
  // 0 stands for a local session as well as for an aborted request, so callers cannot tell the two
  // apart by the value.
  if (remote == nullptr) return 0;
  return RemoteFact<double>([&] { return remote->GetRemoteDateTime(); });
}

double TCVNSession::GetRemoteUTCDateTime() {
  CheckConnected();
  TCVNRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return 0;
  return RemoteFact<double>([&] { return remote->GetRemoteUTCDateTime(); });
}

// ---- Event dispatch -------------------------------------------------------------------------------------

void TCVNSession::DoBeforeConnect() {
  if (FBeforeConnect) FBeforeConnect();
}
void TCVNSession::DoAfterConnect() {
  if (FAfterConnect) FAfterConnect();
}
void TCVNSession::DoBeforeDisconnect() {
  if (FBeforeDisconnect) FBeforeDisconnect();
}
void TCVNSession::DoAfterDisconnect() {
  if (FAfterDisconnect) FAfterDisconnect();
}

void TCVNSession::DoRemoteTimeout(bool& stayConnected) {
  // Without a handler nobody can decide to go on waiting, so the connection is given up.
  if (FOnRemoteTimeout)
    FOnRemoteTimeout(stayConnected);
  else
    stayConnected = false;
}

void TCVNSession::DoRemoteReconnect(bool& handled, bool& continueReconnect, bool& stopAsking) {
  // Tells the manager whether anyone was asked; with false the two other answers are left
  // untouched.
  handled = static_cast<bool>(FOnRemoteReconnect);
  if (handled) FOnRemoteReconnect(continueReconnect, stopAsking);
}

void TCVNSession::DoRemoteSendProgress(int64_t numBytes, int32_t percentDone) {
  if (FOnRemoteSendProgress) FOnRemoteSendProgress(numBytes, percentDone);
}

void TCVNSession::DoRemoteReceiveProgress(int64_t numBytes, int32_t percentDone) {
  if (FOnRemoteReceiveProgress) FOnRemoteReceiveProgress(numBytes, percentDone);
}

void TCVNSession::DoRemoteTrace(const TCVNRemoteTrace& trace) {
  if (!FOnRemoteTrace) return;
  // Kept in a member, so the record passed to the handler remains until the next trace entry
  // replaces it.
  FRemoteTraceRecord = trace;
  FOnRemoteTrace(FRemoteTraceRecord);
}

bool TCVNSession::DoProgress(int32_t percentDone) {
  // Work goes on unless a handler says otherwise.
  bool continueWork = true;
  if (FOnProgress) FOnProgress(percentDone, continueWork);
  return continueWork;
}

void TCVNSession::DoStatusMessage(const std::u16string& statusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(statusMessage);
}

void TCVNSession::DoLogMessage(const std::u16string& logMessage) {
  if (FOnLogMessage) FOnLogMessage(logMessage);
}

// ---- Statements ------------------------------------------------------------------------------------------

int32_t TCVNSession::Execute(std::u16string_view sql, TCVNParams* params, TCVNQuery* query) {
  // Connected first, so that the run finds an open session under this name. The statement runs on
  // the Configuration database, not on one of the application's.
  SetConnected(true);
  return ExecuteOnDatabase(FSessionName, u"Configuration", sql, params, query, FOnProgress, FOnStatusMessage,
                           FOnLogMessage);
}

// ---- Scripts -----------------------------------------------------------------------------------------

void TCVNSession::ExecuteScript(std::u16string_view sql, TCVNParams* params, TCVNScript* script) {
  // Works like Execute, for a script. The session's three events serve only when no script is
  // given; a script passed in uses its own handlers.
  SetConnected(true);
  ExecuteScriptOnDatabase(FSessionName, u"Configuration", sql, params, script, FOnProgress, FOnStatusMessage,
                          FOnLogMessage);
}

}  // namespace cvn
