#pragma once
// Helper of the hotel database tests: an engine in a private folder with one
// logged-in session and the database "LodgewiseDB" (empty, kept open), on
// which tests run scripts, statements and procedure calls and read what they
// answer as text.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

class THotelDatabase {
 public:
  THotelDatabase();
  ~THotelDatabase();
  THotelDatabase(const THotelDatabase&) = delete;
  THotelDatabase& operator=(const THotelDatabase&) = delete;

  // Runs the script text; answers the status messages of the run, in order
  // (the engine's own "Executing the script..." and its closing line included).
  // An error outside the script's blocks passes to the caller.
  std::vector<std::string> RunScript(std::u16string_view text);
  // Runs the embedded script of that resource name.
  std::vector<std::string> RunResource(std::u16string_view name);
  // Runs one statement; answers its result rows, each row its columns as text
  // joined by "|" (none for a statement without a result).
  std::vector<std::string> Query(std::u16string_view sql);
  // The first column of the first row of the query's result.
  std::string Value(std::u16string_view sql);
  // Calls the stored procedure with parameter values given as text (in the
  // order of its parameters); answers the rows of its result set, and in
  // paramsAfter (when given) every parameter's value as text after the call.
  std::vector<std::string> Call(std::u16string_view procedure, const std::vector<std::u16string>& params,
                                std::vector<std::string>* paramsAfter = nullptr);

  // The names of the database's tables and the row count of each, as
  // "name=count", by name.
  std::vector<std::string> TableCounts();

  TCVNLocalSessionManager& Session() { return *FSession; }
  TCVNDatabaseManager& Database() { return *FDatabase; }

 private:
  std::vector<std::string> Rows(TCVNCursor* cursor);

  TTempFolder FFolder;
  TCVNEngineManager FEngine;
  TCVNLocalDatabaseDriver FDriver;
  std::unique_ptr<TCVNLocalSessionManager> FSession;
  TCVNDatabaseManager* FDatabase = nullptr;
  std::vector<std::string> FStatuses;
};

// The status messages among these that tell of a failed step ("Failed to ..."
// and the two "failed to drop table ..." of the old tables).
std::vector<std::string> FailedSteps(const std::vector<std::string>& statuses);

}  // namespace cvn::test
