// The crash test through SQL: a child process runs statements on a database
// through an engine and a local session of its own, and is killed, either by
// itself at a chosen point (a step of the engine's write cycles or a
// physical file operation: a write, a size change, a rename, a delete or a
// wait for the disk) or by the parent at a random moment. The
// parent then opens the database through a new engine: every table must be
// whole in one of the states the statements lead through (its definition,
// its rows and its other tables agreeing), read through SQL, and verified
// clean. Commits, ALTER TABLE (a rebuild), OPTIMIZE TABLE and RESTORE
// DATABASE (several tables and the catalog) are covered.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/tables/cvnjournal.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// An engine over the test's folder with the administrator logged in.
struct TSqlEngine {
  explicit TSqlEngine(const TTempFolder& folder) {
    Engine.Settings().SetConfigPath(folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(folder.Path());
    Engine.Open();
    Session = std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver);
    Session->Open(u"lodgewise", u"Desk", u"");
    Session->Login(u"Administrator", u"KTWStandby");
  }
  ~TSqlEngine() { Session.reset(); }
  TSqlEngine(const TSqlEngine&) = delete;
  TSqlEngine& operator=(const TSqlEngine&) = delete;

  void Run(std::u16string_view text, std::u16string_view database = u"Front") {
    Sql(*Session, text, database);
  }
  // The rows of the query, each its visible columns as text joined by "|".
  std::vector<std::string> Rows(std::u16string_view query) {
    TCVNDatabaseManager* manager = Session->OpenDatabase(u"Front", 1);
    TCVNStatementManager* statement = nullptr;
    std::vector<std::string> rows;
    try {
      statement = manager->PrepareStatement(query);
      if (TCVNCursor* cursor = statement->Execute()) {
        auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
        std::vector<int32_t> visible;
        for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
          const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
          if (!source->Hidden()) visible.push_back(source->Position());
        }
        std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
        for (local.First(); !local.IsEOF(); local.Next()) {
          local.GetCurrentRow(*row, false);
          std::string text;
          for (size_t i = 0; i < visible.size(); ++i) {
            const TCVNValue& value = row->Values().Value(visible[i]);
            text += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Utf16ToUtf8(value.AsString()));
          }
          rows.push_back(std::move(text));
        }
        manager->Cursors().RemoveObject(cursor, false);
        delete cursor;
      }
    } catch (...) {
      if (statement != nullptr) manager->FreeStatementManager(statement);
      Session->CloseDatabase(manager);
      throw;
    }
    manager->FreeStatementManager(statement);
    Session->CloseDatabase(manager);
    return rows;
  }
  // The table's column type as the catalog has it, after its files verified
  // clean.
  int32_t VerifiedColumnType(std::u16string_view tableName, std::u16string_view columnName) {
    TCVNDatabaseManager* opened = Session->OpenDatabase(u"Front", 1);
    auto& manager = dynamic_cast<TCVNLocalDatabaseManager&>(*opened);
    TCVNDatabaseTableManager& table = manager.OpenVirtualTable({}, tableName, false);
    const int32_t type =
        static_cast<TCVNColumn*>(table.Table().Columns().FindByName(columnName, true))->DataType();
    bool foundErrors = true;
    EXPECT_TRUE(table.Verify(foundErrors, false, false));
    EXPECT_FALSE(foundErrors) << Utf16ToUtf8(tableName);
    manager.CloseTableManager(table);
    Session->CloseDatabase(opened);
    return type;
  }

  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNLocalSessionManager> Session;
};

// The statements a child runs: report(n) tells the parent that the n-th
// statement completed. killArmed() is called right before the statements
// whose write steps count.
using TChildWork = std::function<void(TSqlEngine& engine, const std::function<void()>& killArmed,
                                      const std::function<void(int32_t)>& report)>;

// The steps of a journal cycle. The writes of files outside the journal
// (the new files of a rebuild, beside the live ones) come first and are
// many: the deterministic kills count the steps and file operations from
// the first journal step or the first rename on (where the live files start
// to change), and the random ones reach the rest.
bool JournalStep(TCVNWriteStep step) {
  return step == TCVNWriteStep::JournalSealed || step == TCVNWriteStep::FileRenamed ||
         step == TCVNWriteStep::FilesFlushed || step == TCVNWriteStep::CommitWritten ||
         step == TCVNWriteStep::CutsMade;
}

int32_t gPointsToKill = 0;
bool gCounting = false;

void KillPoint(bool start) {
  gCounting = gCounting || start;
  if (gCounting && --gPointsToKill == 0) raise(SIGKILL);
}

class SessionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSqlEngine engine(Folder);
    engine.Run(u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'", {});
    engine.Run(u"CREATE STORE Backups AS LOCAL PATH '" + Folder.Path("backups") + u"'", {});
    engine.Run(
        u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Rate INTEGER, Note VARCHAR(40), "
        u"PRIMARY KEY (Number))");
    engine.Run(u"CREATE TABLE Guests (ID INTEGER NOT NULL, Name VARCHAR(30), PRIMARY KEY (ID))");
    std::u16string rooms = u"INSERT INTO Rooms VALUES ";
    for (int32_t number = 1; number <= kRooms; ++number)
      rooms += (number > 1 ? u", (" : u"(") + IntToStr16(number) + u", " + IntToStr16(number * 3) +
               u", 'Room " + IntToStr16(number) + u"')";
    engine.Run(rooms);
    engine.Run(GuestsInsert(1, kGuests));
  }

  static std::u16string GuestsInsert(int32_t first, int32_t last) {
    std::u16string text = u"INSERT INTO Guests VALUES ";
    for (int32_t id = first; id <= last; ++id)
      text += (id > first ? u", (" : u"(") + IntToStr16(id) + u", 'Guest " + IntToStr16(id) + u"')";
    return text;
  }
  static std::vector<std::string> RoomRows(int32_t last) {
    std::vector<std::string> rows;
    for (int32_t number = 1; number <= last; ++number)
      rows.push_back(std::to_string(number) + "|" + std::to_string(number * 3) + "|Room " +
                     std::to_string(number));
    return rows;
  }
  static std::vector<std::string> GuestRows(int32_t last) {
    std::vector<std::string> rows;
    for (int32_t id = 1; id <= last; ++id)
      rows.push_back(std::to_string(id) + "|Guest " + std::to_string(id));
    return rows;
  }

  // Runs work in a child. With killAtStep above 0 the child kills itself at
  // that point counted from the first journal step or rename after
  // killArmed (the files a killed rebuild left beside the live ones are
  // deleted first, so that setting them aside counts for nothing); else,
  // with killAfterMicroseconds above 0, the parent kills it that long after
  // its first report. Answers the last statement the child reported;
  // Finished tells whether it ended by itself.
  int32_t RunChild(const TChildWork& work, int32_t killAtStep, int32_t killAfterMicroseconds,
                   bool& finished) {
    if (killAtStep > 0) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(Folder.NativePath("front"), ignored)) {
        const std::string name = entry.path().filename().string();
        for (const char* rebuilt : {"_Alter.", "_Optimize.", "_Restore."})
          if (name.find(rebuilt) != std::string::npos) std::filesystem::remove(entry.path(), ignored);
      }
    }
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipes[0]);
      try {
        TSqlEngine engine(Folder);
        auto killArmed = [killAtStep] {
          if (killAtStep <= 0) return;
          gPointsToKill = killAtStep;
          gCounting = false;
          TCVNRollbackJournal::SetStepHook([](TCVNWriteStep step) { KillPoint(JournalStep(step)); });
          TCVNOSFile::SetOperationHook([](TCVNFileOperation operation) {
            if (operation != TCVNFileOperation::Write) KillPoint(operation == TCVNFileOperation::Rename);
          });
        };
        auto report = [&](int32_t statement) {
          if (write(pipes[1], &statement, sizeof statement) != sizeof statement) _exit(3);
        };
        work(engine, killArmed, report);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        _exit(4);
      }
      _exit(0);
    }
    close(pipes[1]);
    int32_t reported = 0;
    int32_t value = 0;
    if (killAfterMicroseconds > 0) {
      if (read(pipes[0], &value, sizeof value) == sizeof value) reported = value;
      usleep(static_cast<useconds_t>(killAfterMicroseconds));
      kill(child, SIGKILL);
    }
    while (read(pipes[0], &value, sizeof value) == sizeof value) reported = value;
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the child failed (see its message)";
    finished = WIFEXITED(status);
    return reported;
  }

  static constexpr int32_t kRooms = 40;
  static constexpr int32_t kGuests = 20;
  TTempFolder Folder;
};

// The type the ALTER statements switch Rate between, and its text.
std::u16string RateType(int32_t dataType) {
  return dataType == CVN_TYPE_INTEGER ? u"INTEGER" : u"VARCHAR(12)";
}

TEST_F(SessionCrashTest, AnAlterationKilledAtAnyStepLeavesTheOldTableOrTheNew) {
  // Rate switches between INTEGER and VARCHAR(12): every row is copied into
  // new files, which are swapped in with the catalog. Killed at each step of
  // the swap in turn (then at random moments, the child switching again and
  // again), the table must come back with one type or the other, every row
  // read through SQL, and its files clean.
  auto alter = [](int32_t times) -> TChildWork {
    return [times](TSqlEngine& engine, const std::function<void()>& killArmed,
                   const std::function<void(int32_t)>& report) {
      int32_t type = engine.VerifiedColumnType(u"Rooms", u"Rate");
      killArmed();
      for (int32_t statement = 1; times == 0 || statement <= times; ++statement) {
        type = type == CVN_TYPE_INTEGER ? CVN_TYPE_CHAR : CVN_TYPE_INTEGER;
        engine.Run(u"ALTER TABLE Rooms ALTER COLUMN Rate AS " + RateType(type));
        report(statement);
      }
    };
  };
  int32_t type = CVN_TYPE_INTEGER;
  int32_t undone = 0;
  auto check = [&](bool finished) {
    TSqlEngine engine(Folder);
    const int32_t now = engine.VerifiedColumnType(u"Rooms", u"Rate");
    EXPECT_TRUE(now == CVN_TYPE_INTEGER || now == CVN_TYPE_CHAR) << now;
    if (finished) {
      EXPECT_NE(now, type);
    }
    if (now == type) ++undone;
    type = now;
    EXPECT_EQ(engine.Rows(u"SELECT Number, Rate, Note FROM Rooms ORDER BY Number"), RoomRows(kRooms));
    EXPECT_EQ(engine.Rows(u"SELECT ID, Name FROM Guests"), GuestRows(kGuests));
    // The altered table takes new rows.
    engine.Run(u"INSERT INTO Rooms (Number, Note) VALUES (999, 'Spare')");
    engine.Run(u"DELETE FROM Rooms WHERE Number = 999");
  };
  bool finished = false;
  for (int32_t step = 1; !finished && step < 300; ++step) {
    SCOPED_TRACE(step);
    RunChild(alter(1), step, 0, finished);
    check(finished);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  // Most of the kills came before the swap's commit.
  EXPECT_GT(undone, 5);
  std::mt19937 random(20261214);
  for (int32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    RunChild(alter(0), 0, 1 + static_cast<int32_t>(random() % 60000), finished);
    check(false);
    if (HasFailure()) return;
  }
}

TEST_F(SessionCrashTest, AnOptimizationKilledAtAnyStepLeavesTheTableWhole) {
  bool finished = false;
  int32_t step = 1;
  for (; !finished && step < 300; ++step) {
    SCOPED_TRACE(step);
    RunChild(
        [](TSqlEngine& engine, const std::function<void()>& killArmed, const std::function<void(int32_t)>&) {
          killArmed();
          engine.Run(u"OPTIMIZE TABLE Rooms");
        },
        step, 0, finished);
    TSqlEngine engine(Folder);
    EXPECT_EQ(engine.VerifiedColumnType(u"Rooms", u"Rate"), CVN_TYPE_INTEGER);
    EXPECT_EQ(engine.Rows(u"SELECT Number, Rate, Note FROM Rooms ORDER BY Number"), RoomRows(kRooms));
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(step, 5);
}

TEST_F(SessionCrashTest, ARestoreKilledAtAnyStepLeavesEveryTableAndTheCatalogOfOneBackup) {
  // Two backups with their catalogs: "Early" (Rate an integer, every room,
  // the first guests) and "Late" (Rate a text, half the rooms, more guests).
  // The child restores the one not in force; killed at each step of the
  // swap in turn and at random moments (restoring one and the other again
  // and again), the database must hold one backup whole: both tables and
  // the catalog from the same one.
  {
    TSqlEngine engine(Folder);
    engine.Run(u"BACKUP DATABASE Front AS \"Early\" TO STORE Backups INCLUDE CATALOG", {});
    engine.Run(u"ALTER TABLE Rooms ALTER COLUMN Rate AS VARCHAR(12)");
    engine.Run(u"DELETE FROM Rooms WHERE Number > " + IntToStr16(kRooms / 2));
    engine.Run(GuestsInsert(kGuests + 1, kGuests + 5));
    engine.Run(u"BACKUP DATABASE Front AS \"Late\" TO STORE Backups INCLUDE CATALOG", {});
  }
  // Restores alternately, starting with the early backup or the late one.
  auto restore = [](bool early, int32_t times) -> TChildWork {
    return [early, times](TSqlEngine& engine, const std::function<void()>& killArmed,
                          const std::function<void(int32_t)>& report) {
      killArmed();
      for (int32_t statement = 1; times == 0 || statement <= times; ++statement) {
        const bool restoring = early == (statement % 2 == 1);
        engine.Run(std::u16string(u"RESTORE DATABASE Front FROM \"") + (restoring ? u"Early" : u"Late") +
                       u"\" IN STORE Backups INCLUDE CATALOG",
                   {});
        report(statement);
      }
    };
  };
  // Answers whether the database holds the early backup.
  auto check = [&]() {
    TSqlEngine engine(Folder);
    const bool early = engine.VerifiedColumnType(u"Rooms", u"Rate") == CVN_TYPE_INTEGER;
    EXPECT_EQ(engine.VerifiedColumnType(u"Guests", u"Name"), CVN_TYPE_CHAR);
    EXPECT_EQ(engine.Rows(u"SELECT Number, Rate, Note FROM Rooms ORDER BY Number"),
              RoomRows(early ? kRooms : kRooms / 2));
    EXPECT_EQ(engine.Rows(u"SELECT ID, Name FROM Guests ORDER BY ID"),
              GuestRows(early ? kGuests : kGuests + 5));
    return early;
  };
  bool early = false;
  bool finished = false;
  int32_t undone = 0;
  for (int32_t step = 1; !finished && step < 300; ++step) {
    SCOPED_TRACE(step);
    RunChild(restore(!early, 1), step, 0, finished);
    const bool now = check();
    if (finished) {
      EXPECT_NE(now, early);
    }
    if (now == early) ++undone;
    early = now;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(undone, 5);
  std::mt19937 random(20261215);
  for (int32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    RunChild(restore(!early, 0), 0, 1 + static_cast<int32_t>(random() % 60000), finished);
    early = check();
    if (HasFailure()) return;
  }
}

TEST_F(SessionCrashTest, InsertsKilledAtAnyStepOrMomentCommitWholeStatements) {
  // Each statement inserts three stays of one number in one implicit
  // transaction: after a kill every number has all three or none, and the
  // numbers held are those reported and at most the one under way.
  {
    TSqlEngine engine(Folder);
    engine.Run(u"CREATE TABLE Stays (ID INTEGER NOT NULL, Txn INTEGER, PRIMARY KEY (ID))");
  }
  auto insert = [](int32_t first) -> TChildWork {
    return [first](TSqlEngine& engine, const std::function<void()>& killArmed,
                   const std::function<void(int32_t)>& report) {
      killArmed();
      for (int32_t t = first;; ++t) {
        std::u16string text = u"INSERT INTO Stays VALUES ";
        for (int32_t i = 1; i <= 3; ++i)
          text += (i > 1 ? u", (" : u"(") + IntToStr16(t * 10 + i) + u", " + IntToStr16(t) + u")";
        engine.Run(text);
        report(t);
      }
    };
  };
  int32_t held = 0;
  auto check = [&](int32_t reported) {
    TSqlEngine engine(Folder);
    std::vector<std::string> expected;
    const std::vector<std::string> rows = engine.Rows(u"SELECT ID, Txn FROM Stays ORDER BY ID");
    held = static_cast<int32_t>(rows.size() / 3);
    for (int32_t t = 1; t <= held; ++t)
      for (int32_t i = 1; i <= 3; ++i)
        expected.push_back(std::to_string(t * 10 + i) + "|" + std::to_string(t));
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(held == reported || held == reported + 1) << "held " << held << ", reported " << reported;
    engine.VerifiedColumnType(u"Stays", u"Txn");
  };
  bool finished = false;
  for (int32_t step = 1; step <= 12; ++step) {
    SCOPED_TRACE(step);
    const int32_t reported = std::max(RunChild(insert(held + 1), step, 0, finished), held);
    check(reported);
    if (HasFailure()) return;
  }
  std::mt19937 random(20261216);
  for (int32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const int32_t reported =
        std::max(RunChild(insert(held + 1), 0, 1 + static_cast<int32_t>(random() % 30000), finished), held);
    check(reported);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace cvn::test
