/*
 * Sets up what component tests run on and cleans up after them. The folder object gives each
 * engine a private place on disk, and the engine objects close their engine before that folder is
 * removed. The server object must be started before its port is asked for, and its start fills a
 * memory database through an in-process session. The remaining helpers run single statements, turn
 * exceptions into comparable values and open a table as a data set.
 */
#include "tests/engine/components/support_components.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengine.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn::test {

TComponentFolder::TComponentFolder() {
  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "cvncomps.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TComponentFolder::~TComponentFolder() {
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::u16string TComponentFolder::Path(const std::string& name) const {
  return Utf8ToUtf16(name.empty() ? FPath : FPath + "/" + name);
}

TProcessEngine::TProcessEngine() {
  TCVNEngine& engine = GetEngine();
  // The engine is shared by the whole process, so it is closed before its paths are changed.
  engine.Close();
  engine.SetConfigPath(FFolder.Path("config"));
  engine.SetTempTablesPath(FFolder.Path());
}

// This body runs before the member FFolder is destroyed, so the engine is closed and points
// elsewhere by the time the folder is deleted.
TProcessEngine::~TProcessEngine() {
  TCVNEngine& engine = GetEngine();
  engine.Close();
  engine.SetEngineType(TCVNEngineType::etClient);
  engine.SetConfigPath(u"");
  engine.SetConfigMemory(false);
  engine.SetTempTablesPath(TCVNEngine::GetTempTablesPath());
  engine.SetUseLocalSessionEngineSettings(false);
  engine.SetSignature(u"pqx_hallmarks");
  engine.SetEncryptionPassword(u"quintmarble");
  // Empty handlers replace those a test may have set, which could refer to locals that no longer
  // exist.
  engine.SetBeforeStart({});
  engine.SetAfterStart({});
  engine.SetBeforeStop({});
  engine.SetAfterStop({});
}

TComponentServer::TComponentServer() {
  FEngine.SetEngineType(TCVNEngineType::etServer);
  FEngine.SetConfigPath(FFolder.Path("server"));
  FEngine.SetTempTablesPath(FFolder.Path());
  FEngine.SetServerAddress(u"127.0.0.1");
  FEngine.SetServerPort(0);
  FEngine.SetServerRunJobs(false);
}

TComponentServer::~TComponentServer() { FEngine.Close(); }

void TComponentServer::Start() {
  FEngine.Open();
  // The cast relies on the server engine type set in the constructor, and the handle is taken only
  // after Open.
  auto& server = static_cast<TCVNServerEngineManager&>(FEngine.Handle());
  TCVNMixedSessionManager session(server, false, true, server.DatabaseDriver());
  session.Open(u"lodgewise", u"Setup", u"");
  session.Login(u"Administrator", u"KTWStandby");
  // Runs between login and logout, because it opens databases on this session.
  CreateLodge(session);
  session.Logout();
  session.Close();
}

// The configured port is 0, so the real number comes from the listening manager, once Start has
// opened the engine.
int32_t TComponentServer::Port() {
  return static_cast<TCVNServerEngineManager&>(FEngine.Handle()).ListeningPort();
}

void CreateLodge(TCVNSessionManager& session) {
  TCVNDatabaseManager* configuration = session.OpenDatabase(u"Configuration", ltShared);
  // The new database is created from within Configuration; only then can Lodge be opened by name.
  Execute(*configuration, u"CREATE DATABASE Lodge IN MEMORY");
  session.CloseDatabase(configuration);
  TCVNDatabaseManager* lodge = session.OpenDatabase(u"Lodge", ltShared);
  Execute(*lodge,
          u"CREATE TABLE Stays (ID INTEGER NOT NULL, Room INTEGER, Nights INTEGER, PRIMARY KEY (ID))");
  Execute(*lodge, u"CREATE TABLE Guest (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))");
  Execute(*lodge, u"CREATE VIEW Arrivals AS SELECT * FROM Stays");
  Execute(*lodge, u"INSERT INTO Stays VALUES (1, 101, 2)");
  Execute(*lodge, u"INSERT INTO Stays VALUES (2, 102, 3)");
  session.CloseDatabase(lodge);
}

int32_t Execute(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  try {
    statement->Execute();
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  // Read before the statement is freed, since the count belongs to it.
  const int32_t count = statement->AffectedRowCount();
  database.FreeStatementManager(statement);
  return count;
}

int32_t SelectInteger(TCVNDatabaseManager& database, std::u16string_view text) {
  TCVNStatementManager* statement = database.PrepareStatement(text);
  int32_t value = -1;
  try {
    TCVNCursor* cursor = statement->Execute();
    cursor->First();
    // The row is local to the try block, so it is gone before the statement is freed on either
    // path.
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, false);
    value = row->Values().Value(1).AsInteger();
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
  return value;
}

// Only ECVNDatabaseError is caught here; an exception of an unrelated type passes through to the
// test.
std::u16string MessageOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNDatabaseError& e) {
    return e.Message();
  }
  return u"(no error)";
}

int32_t CodeOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNError& e) {
    return e.ErrorCode();
  }
  return 0;
}

std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNError& error) {
    return std::to_string(error.ErrorCode());
  } catch (const ECVNDatabaseError& error) {
    return Utf16ToUtf8(error.Message());
  }
  return "no error";
}

TTableDataSet::TTableDataSet(TCVNDatabaseManager& database, std::u16string table, std::u16string index)
    : FDatabase(database), FTable(std::move(table)), FIndex(std::move(index)) {}

// Close is called here because, once the base destructor runs, a virtual call no longer reaches
// this class's DestroyHandle. Exceptions stop here, as they must not leave a destructor.
TTableDataSet::~TTableDataSet() {
  try {
    Close();
  } catch (...) {
  }
}

TCVNCursor* TTableDataSet::CreateHandle() {
  TCVNCursor* cursor = FDatabase.OpenTable({}, FTable, false, false);
  if (!FIndex.empty()) cursor->SetActiveIndexName(FIndex);
  return cursor;
}

void TTableDataSet::DestroyHandle() {
  // Kept in a local first, as the cursor must still be released after the data set has let go of
  // it.
  TCVNCursor* cursor = Handle();
  ClearHandle();
  if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(&FDatabase)) {
    remote->FreeCursor(cursor);
  } else {
    // A local cursor is taken off the database's list and then deleted here; a remote one is
    // handed to its manager instead.
    FDatabase.Cursors().RemoveObject(cursor, false);
    delete cursor;
  }
}

}  // namespace cvn::test
