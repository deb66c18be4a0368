/*
 * Supplies the shared, engine-independent behaviour of the manager classes: default virtual
 * operations, open flags, event dispatch, progress and the release of owned objects. Client
 * handlers are reached through the Do... methods, while the progress and message calls go through
 * the session's FProgress. The session's cursor and prepared-manager tables point at objects that
 * the database managers own, so teardown must free the databases first and then empty those tables
 * without freeing. The longest path is the store copy, which ties together opening a store, moving
 * chunks, progress checks, status texts and cleanup on failure.
 */
#include "engine/exec/managers/cvnmanagers.h"

#include <vector>

#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

namespace {

// Takes every object out of a table that only looks objects up, so that the
// table's destructor frees nothing its owner still frees.
void ForgetObjects(TCVNHandleObjects& table) noexcept {
  // The objects are gathered first and removed afterwards, so the walk with NextObject never runs
  // over a table that is being changed.
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  std::vector<TCVNHandleObject*> objects;
  while (table.NextObject(handle, object)) objects.push_back(object);
  for (TCVNHandleObject* each : objects) {
    // The handle is read before the removal and put back after it, because the object keeps its
    // number in the table of its owner.
    const int32_t keep = each->Handle();
    table.RemoveObject(each, false);
    each->SetHandle(keep);
  }
}

}  // namespace

// ---- Session ---------------------------------------------------------------------------------------

TCVNSessionManager::TCVNSessionManager() : FUniqueID(NewGUIDString()) {}

// Left to the compiler, members would be destroyed in reverse order of declaration, the look-up
// tables before FDatabaseManagers, hence the explicit order here. Whatever is still listed in the
// look-up tables afterwards is only dropped from them.
TCVNSessionManager::~TCVNSessionManager() {
  // The databases' objects are numbered in the look-up tables: the
  // databases go while those tables are still there.
  FDatabaseManagers.FreeObjects();
  ForgetObjects(FCursors);
  ForgetObjects(FStatementManagers);
  ForgetObjects(FProcedureManagers);
  ForgetObjects(FScriptManagers);
}

// The new value is stored before RowLockSettingsChanged runs, so an override reads it through the
// getters. An unchanged value ends early and causes no notification.
void TCVNSessionManager::SetRowLockProtocol(int32_t value) {
  if (value == FRowLockProtocol) return;
  FRowLockProtocol = value;
  RowLockSettingsChanged();
}

// With the initial 15, setting 15 does nothing, while setting 20 stores it and calls
// RowLockSettingsChanged once.
void TCVNSessionManager::SetRowLockRetries(int32_t value) {
  if (value == FRowLockRetries) return;
  FRowLockRetries = value;
  RowLockSettingsChanged();
}

void TCVNSessionManager::SetRowLockWait(int32_t value) {
  if (value == FRowLockWait) return;
  FRowLockWait = value;
  RowLockSettingsChanged();
}

void TCVNSessionManager::SetDetectRowChanges(bool value) {
  if (value == FDetectRowChanges) return;
  FDetectRowChanges = value;
  RowLockSettingsChanged();
}

// Suspensions do not nest: a second call before ResumeEvents would move the cleared handlers over
// the saved ones.
void TCVNSessionManager::SuspendEvents() {
  FSavedOnLogin = std::move(FOnLogin);
  FSavedOnProgress = std::move(FOnProgress);
  FSavedOnStatusMessage = std::move(FOnStatusMessage);
  FSavedOnLogMessage = std::move(FOnLogMessage);
  FSavedOnDebugNotification = std::move(FOnDebugNotification);
  FSavedOnDebugCompletion = std::move(FOnDebugCompletion);
  // A moved-from std::function is left in an unspecified state, so each handler is cleared
  // explicitly; the Do... methods rely on an empty one testing false.
  FOnLogin = nullptr;
  FOnProgress = nullptr;
  FOnStatusMessage = nullptr;
  FOnLogMessage = nullptr;
  FOnDebugNotification = nullptr;
  FOnDebugCompletion = nullptr;
}

// Copies the saved handlers back and leaves the saved set filled. A handler assigned during the
// suspension is overwritten here.
void TCVNSessionManager::ResumeEvents() {
  FOnLogin = FSavedOnLogin;
  FOnProgress = FSavedOnProgress;
  FOnStatusMessage = FSavedOnStatusMessage;
  FOnLogMessage = FSavedOnLogMessage;
  FOnDebugNotification = FSavedOnDebugNotification;
  FOnDebugCompletion = FSavedOnDebugCompletion;
}

// Without a handler, the names and continueLogin stay as the caller passed them.
bool TCVNSessionManager::DoLogin(std::u16string& userName, std::u16string& password, bool& continueLogin) {
  bool handled = false;
  if (FOnLogin) FOnLogin(handled, userName, password, continueLogin);
  return handled;
}

// continueWork starts as true, so a handler that leaves it alone lets the work go on.
bool TCVNSessionManager::DoProgress(int32_t percentDone) {
  bool continueWork = true;
  if (FOnProgress) FOnProgress(percentDone, continueWork);
  return continueWork;
}

void TCVNSessionManager::DoStatusMessage(const std::u16string& statusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(statusMessage);
}

void TCVNSessionManager::DoLogMessage(const std::u16string& logMessage) {
  if (FOnLogMessage) FOnLogMessage(logMessage);
}

// The four file and stream errors below end here, with their formatted text as the message, so
// overriding this one method changes how all of them are raised.
void TCVNSessionManager::StoreError(std::u16string_view storeName, std::u16string_view message) {
  throw ECVNException(TCVNErrorTemplate::Store, {u"store", storeName, message});
}

void TCVNSessionManager::StoreFileReadError(std::u16string_view storeName, std::u16string_view fileName) {
  StoreError(storeName, FormatStr(u"Error reading from the file %s", {fileName}));
}

void TCVNSessionManager::StoreFileWriteError(std::u16string_view storeName, std::u16string_view fileName) {
  StoreError(storeName, FormatStr(u"Error writing to the file %s", {fileName}));
}

void TCVNSessionManager::InputStreamError(std::u16string_view storeName, std::u16string_view fileName) {
  StoreError(storeName, FormatStr(u"Error reading the file %s from the input stream", {fileName}));
}

void TCVNSessionManager::OutputStreamError(std::u16string_view storeName, std::u16string_view fileName) {
  StoreError(storeName, FormatStr(u"Error writing the file %s to the output stream", {fileName}));
}

void TCVNSessionManager::Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
                              std::u16string_view sessionDescription) {
  FProcessName = sessionProcessName;
  FName = sessionName;
  FDescription = sessionDescription;
  FOpened = true;
}

// Only the flag changes: the names, the unique ID and the managers in the tables stay.
void TCVNSessionManager::Close() { FOpened = false; }

// The caller's reference is cleared before Close runs, so it is null even when Close raises.
void TCVNSessionManager::CloseDatabase(TCVNDatabaseManager*& databaseManager) {
  if (databaseManager == nullptr) return;
  TCVNDatabaseManager* manager = databaseManager;
  databaseManager = nullptr;
  manager->Close(false);
}

void TCVNSessionManager::CloseStore(TCVNStoreManager*& storeManager) {
  if (storeManager == nullptr) return;
  TCVNStoreManager* manager = storeManager;
  storeManager = nullptr;
  manager->Close(false);
}

void TCVNSessionManager::StartProgress() { FProgress.Start(); }

// The percentage is stored first so that a report made by the interval check carries it; the
// overload without an argument keeps the last one stored.
bool TCVNSessionManager::CheckProgressInterval(int32_t percentDone) {
  FProgress.ProgressInfo().SetPercentDone(percentDone);
  return FProgress.CheckInterval();
}

bool TCVNSessionManager::CheckProgressInterval() { return FProgress.CheckInterval(); }

void RaiseExecutionAborted() { RaiseAbort(u"The execution was aborted"); }

bool TCVNSessionManager::SetProgress(int32_t percentDone) {
  FProgress.ProgressInfo().SetPercentDone(percentDone);
  return FProgress.UpdateProgress();
}

void TCVNSessionManager::EndProgress() { FProgress.Finish(); }

void TCVNSessionManager::StatusMessage(const std::u16string& msg, bool userStatus) {
  FProgress.Status(msg, userStatus);
}

void TCVNSessionManager::LogMessage(const std::u16string& msg) { FProgress.Log(msg); }

void TCVNSessionManager::DebugNotification(int32_t sourceLine, const std::exception* exception,
                                           bool pauseOnException) {
  SuspendEvents();
  const TCVNFinally resume([this] { ResumeEvents(); });
  // The saved copy is called because SuspendEvents has just cleared FOnDebugNotification.
  if (FSavedOnDebugNotification) FSavedOnDebugNotification(sourceLine, exception, pauseOnException);
}

void TCVNSessionManager::DebugCompletion(bool stopped) {
  if (FOnDebugCompletion) FOnDebugCompletion(stopped);
}

void TCVNSessionManager::SaveStoreFileToStream(std::u16string_view storeName, std::u16string_view fileName,
                                               TCVNStream& destStream) {
  CopyStoreFile(storeName, fileName, destStream, true);
}

void TCVNSessionManager::SaveStreamToStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                               TCVNStream& sourceStream) {
  CopyStoreFile(storeName, fileName, sourceStream, false);
}

// Serves both directions: reading copies store to stream, otherwise stream to store. Cleanup is
// layered: the inner handler cancels the file operation, the outer one ends the progress and
// reports the failure, and closeStore closes the store last, on every way out.
void TCVNSessionManager::CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                       TCVNStream& stream, bool reading) {
  TCVNStoreManager* store = OpenStore(storeName, 1 /* ltShared */, false);
  struct TCloseStore {
    TCVNSessionManager& Session;
    TCVNStoreManager*& Store;
    ~TCloseStore() {
      try {
        Session.CloseStore(Store);
      } catch (...) {  // a failing close must not hide the copy's own error
      }
    }
  } closeStore{*this, store};
  StatusMessage(FormatStr(u"%s the file %s in the %s %s...", {u"Copying", fileName, u"store", storeName}),
                false);
  bool completed = false;
  StartProgress();
  try {
    TCVNMemoryStream buffer(GetCharacterSet());
    buffer.SetSize(CVN_STORE_COPY_BUFFER_SIZE);
    int64_t size = 0;
    if (reading) {
      size = store->BeginReadFile(fileName);
    } else {
      // Only the rest of the stream counts: 1000 bytes at position 200 give a size of 800.
      size = stream.Size() - stream.Position();
      store->BeginWriteFile(fileName);
    }
    // This block starts after the Begin call has succeeded, so a Begin that raises is never
    // followed by a Cancel.
    try {
      int64_t copied = 0;
      bool goOn = true;
      // With a size of 0 the loop is skipped, which also avoids the division by size below, and
      // the copy counts as completed.
      while (copied < size && goOn) {
        int32_t count = 0;
        if (reading) {
          // ReadFile appends, so the buffer is emptied first and Memory() then starts with the new
          // chunk.
          buffer.SetSize(0);
          count = store->ReadFile(buffer, CVN_STORE_COPY_BUFFER_SIZE);
          // No data before the announced size is reached is an error; without this check copied
          // would stop growing and the loop would not end.
          if (count <= 0) InputStreamError(storeName, fileName);
          if (stream.Write(buffer.Memory(), count) != count) OutputStreamError(storeName, fileName);
        } else {
          // The last chunk is cut to what remains: 150000 bytes go as 65536, 65536 and 18928.
          const int32_t wanted =
              static_cast<int32_t>(std::min<int64_t>(size - copied, CVN_STORE_COPY_BUFFER_SIZE));
          buffer.SetSize(wanted);
          count = stream.Read(buffer.Memory(), wanted);
          if (count <= 0) InputStreamError(storeName, fileName);
          // A read may return less than wanted, so the buffer is cut to the bytes received and
          // rewound, as WriteFile takes them from the current position.
          buffer.SetSize(count);
          buffer.SetPosition(0);
          if (store->WriteFile(buffer, count) != count) OutputStreamError(storeName, fileName);
        }
        copied += count;
        // The product is computed in 64 bits and the division rounds down: 65536 of 150000 bytes
        // give 43 percent, 131072 give 87.
        goOn = CheckProgressInterval(static_cast<int32_t>(copied * 100 / size));
      }
      // Judged by bytes, not by goOn: a stop answered after the last chunk still counts as
      // completed.
      completed = copied >= size;
    } catch (...) {
      if (reading)
        store->CancelReadFile();
      else
        store->CancelWriteFile();
      throw;
    }
    // Reached after a full copy and after one stopped by the progress handler; only an exception
    // takes the Cancel path.
    if (reading)
      store->EndReadFile();
    else
      store->EndWriteFile();
  } catch (...) {
    EndProgress();
    StatusMessage(FormatStr(u"The %s of the file %s in the %s %s did not complete",
                            {u"copy", fileName, u"store", storeName}),
                  false);
    throw;
  }
  EndProgress();
  if (completed)
    StatusMessage(FormatStr(u"The file %s in the %s %s was %s successfully",
                            {fileName, u"store", storeName, u"copied"}),
                  false);
  else
    StatusMessage(FormatStr(u"The %s of the file %s in the %s %s did not complete",
                            {u"copy", fileName, u"store", storeName}),
                  false);
}

// ---- Database --------------------------------------------------------------------------------------

TCVNDatabaseManager::~TCVNDatabaseManager() { FreeTables(); }

// A cross-cast: the two interfaces are not related by inheritance, so the object's real class is
// examined at run time, and the result is null when it does not implement the other one.
TCVNExecutionDatabase* TCVNDatabaseManager::AsExecutionDatabase() {
  return dynamic_cast<TCVNExecutionDatabase*>(this);
}

// The tables keep pointers to the session's tables, which is why the session's destructor frees
// its databases before its look-up tables go.
void TCVNDatabaseManager::NumberHandlesIn(TCVNSessionManager& session) noexcept {
  FCursors.SetNumbering(&session.Cursors());
  FStatementManagers.SetNumbering(&session.StatementManagers());
  FProcedureManagers.SetNumbering(&session.ProcedureManagers());
  FScriptManagers.SetNumbering(&session.ScriptManagers());
}

// Called by both Close and the destructor, so a database that is closed and then destroyed passes
// through here twice.
void TCVNDatabaseManager::FreeTables() {
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

void TCVNDatabaseManager::Open(int32_t) { FOpened = true; }

// Forwards to the one-argument form, so an implementer that overrides only that one also serves
// texts with a position.
TCVNStatementManager* TCVNDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare, int32_t,
                                                            int32_t) {
  return PrepareStatement(statementToPrepare);
}

void TCVNDatabaseManager::Close(bool) {
  FOpened = false;
  FreeTables();
}

// ---- Prepared managers and stores ------------------------------------------------------------------

TCVNParamValues& TCVNPreparedManager::ParamValues() {
  // Created on first use rather than in the constructor, where a virtual call could not reach the
  // derived class. Later calls return the same object, which this manager owns.
  if (!FParamValues) FParamValues = CreateParamValues();
  return *FParamValues;
}

void TCVNStoreManager::Open(int32_t) { FOpened = true; }

void TCVNStoreManager::Close(bool) { FOpened = false; }

}  // namespace cvn
