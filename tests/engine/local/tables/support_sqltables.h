/*
 * Runs SQL text against a database manager and hands tests an error code or a single integer. The
 * constructor wires parser, validater and builder into the session, adds the database and calls
 * Open, which makes the manager and the evaluator bound to it. Run and Number then each prepare a
 * statement on that manager, execute it, and give back first the cursor and then the statement. A
 * test may call Open again to go on with a new manager.
 */
#pragma once
// A fixture of the local table tests that work through SQL: the database
// "Hotel" in a temporary folder, opened by a session whose evaluator runs
// the statements prepared on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

// "Hotel" opened by a session whose evaluator runs the statements.
class TSqlTablesTest : public ::testing::Test {
 protected:
  TSqlTablesTest() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FDatabase = &FSession->AddDatabase(u"Hotel", u"Hotel");
    Open();
  }
  // The manager goes first, while the session, evaluator and services it worked with still exist.
  ~TSqlTablesTest() override { FManager.reset(); }

  void Open() {
    // Assignment alone would make the new manager while the old one is still open; the reset ends
    // the old one first.
    FManager.reset();
    FManager = FSession->Manager(*FDatabase);
    FManager->Open(ltShared);
    // Services and context hold plain pointers to the manager, so each Open must set them again
    // before it builds the evaluator.
    FServices.Database = FManager.get();
    FContext.SetDatabaseManagers(FManager.get());
    FEvaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, FServices, FContext);
    FSession->StatementEvaluator = FEvaluator.get();
    FSession->UseRealEvaluator = true;
  }
  // Runs one statement; the engine error's code, 0 when it ran.
  int32_t Run(std::u16string_view sql) {
    // Stays null when PrepareStatement itself throws, which tells the handler whether there is a
    // statement to free.
    TCVNStatementManager* statement = nullptr;
    try {
      statement = FManager->PrepareStatement(sql);
      TCVNCursor* cursor = statement->Execute();
      if (cursor != nullptr) {
        // The cursor leaves the manager's list before it is deleted, so the list keeps no pointer
        // to it.
        FManager->Cursors().RemoveObject(cursor, false);
        delete cursor;
      }
      FManager->FreeStatementManager(statement);
      return 0;
    } catch (const ECVNException& error) {
      FMessage = Utf16ToUtf8(error.ErrorMsg());
      if (statement != nullptr) FManager->FreeStatementManager(statement);
      return error.ErrorCode();
    }
  }
  // The one integer a query answers.
  int32_t Number(std::u16string_view sql) {
    TCVNStatementManager* statement = FManager->PrepareStatement(sql);
    TCVNCursor* cursor = statement->Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
    local.First();
    local.GetCurrentRow(*row, false);
    // The first visible column (a live result shows the table's own).
    int32_t position = 0;
    for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
      const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
      // A hidden column, such as a row ID, is passed over. The value is then fetched by the
      // column's own position in the row, which need not equal i.
      if (source->Hidden()) continue;
      position = source->Position();
      break;
    }
    const int32_t value = row->Values().Value(position).AsInteger();
    FManager->Cursors().RemoveObject(cursor, false);
    delete cursor;
    FManager->FreeStatementManager(statement);
    return value;
  }

  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  // Declared before the session, so it is destroyed later and the folder is removed only once the
  // session is gone.
  TTempFolder FRoot;
  std::unique_ptr<TTestDatabaseSession> FSession;
  TCVNDatabaseContainer* FDatabase = nullptr;
  TSqlServices FServices;
  TCVNEvaluatorContext FContext;
  std::unique_ptr<TCVNLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TCVNLocalDatabaseManager> FManager;
  // Text of the last engine error Run caught; a run that succeeds leaves it unchanged.
  std::string FMessage;
};

}  // namespace cvn::test
