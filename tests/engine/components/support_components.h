#pragma once
// Helpers of the component tests: a private folder, the process's engine
// put back to a stopped local engine after each test, an in-process server
// run by an engine instance of its own, and statements run on a session
// manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/cvndataset.h"
#include "engine/components/cvnengineinstance.h"

namespace cvn {
class TCVNCursor;
class TCVNDatabaseManager;
class TCVNSessionManager;
}  // namespace cvn

namespace cvn::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TComponentFolder {
 public:
  TComponentFolder();
  ~TComponentFolder();
  TComponentFolder(const TComponentFolder&) = delete;
  TComponentFolder& operator=(const TComponentFolder&) = delete;

  std::u16string Path(const std::string& name = "") const;

 private:
  std::string FPath;
};

// The process's engine for one test: its configuration in a private
// folder; at the end stopped, every session component disconnected and
// each setting a test may change put back to its default.
class TProcessEngine {
 public:
  TProcessEngine();
  ~TProcessEngine();
  const TComponentFolder& Folder() const noexcept { return FFolder; }

 private:
  TComponentFolder FFolder;
};

// A server engine of its own on 127.0.0.1 at a port the system chooses,
// its configuration in a private folder, with the memory database
// "Lodge" (tables Stays and Guest and the view Arrivals) made at start.
class TComponentServer {
 public:
  // Requires: handlers to set are given before Start.
  TComponentServer();
  ~TComponentServer();
  TCVNEngineInstance& Engine() noexcept { return FEngine; }
  void Start();
  int32_t Port();

 private:
  TComponentFolder FFolder;
  TCVNEngineInstance FEngine;
};

// Makes the memory database "Lodge" on the session (logged in as the
// administrator): tables Stays (ID, Room, Nights) and Guest (ID, Name),
// and the view Arrivals.
void CreateLodge(TCVNSessionManager& session);
// Runs a statement on the database and answers its affected row count.
int32_t Execute(TCVNDatabaseManager& database, std::u16string_view text);
// The first select item of the first row, as an integer.
int32_t SelectInteger(TCVNDatabaseManager& database, std::u16string_view text);
// The message of the component error the work raises; "(no error)" when none.
std::u16string MessageOf(const std::function<void()>& work);
// The code of the ECVNError the work raises; 0 when none.
int32_t CodeOf(const std::function<void()>& work);
// What the work raises: an ECVNError's code as text, another component
// error's message; "no error" when none.
std::string ErrorOf(const std::function<void()>& work);

// A data set over a table of a local or remote database, through the named
// index when one is given; it frees its cursor through the database.
class TTableDataSet : public TCVNDataSet {
 public:
  TTableDataSet(TCVNDatabaseManager& database, std::u16string table, std::u16string index = {});
  ~TTableDataSet() override;

 protected:
  TCVNCursor* CreateHandle() override;
  void DestroyHandle() override;

 private:
  TCVNDatabaseManager& FDatabase;
  std::u16string FTable;
  std::u16string FIndex;
};

}  // namespace cvn::test
