#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The crash test of the database's transactions: a child process runs
// transactions over three tables, each writing a known set of rows to every
// table, and is killed at a random moment. After every kill the parent opens
// the database again (which puts back what a cut commit left): every
// transaction must be wholly present or wholly absent in all three tables,
// the present ones the ones the child reported and at most the one it was
// committing, and every table file must verify clean.
const std::u16string kTables[] = {u"Stays", u"Charges", u"Payments"};

// The rows transaction t writes to table k: keys t * 10 + 1 ... t * 10 + n.
int32_t RowsOf(int32_t transaction, int32_t table) { return 1 + (transaction + table) % 3; }

class DatabaseCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root.NativePath("tmp"));
    auto session = NewSession();
    auto manager = session->Manager(session->AddDatabase(u"Hotel", u"Hotel"));
    manager->Open(ltShared);
    CreateTable(*manager, kTables[0], {{u"Key", CVN_TYPE_INTEGER}, {u"Txn", CVN_TYPE_INTEGER}}, u"Key");
    CreateTable(*manager, kTables[1], {{u"Key", CVN_TYPE_INTEGER}, {u"Txn", CVN_TYPE_INTEGER}}, u"Key");
    // The third has no key of its own (the system key only).
    CreateTable(*manager, kTables[2], {{u"Key", CVN_TYPE_INTEGER}, {u"Txn", CVN_TYPE_INTEGER}});
    manager->Close(false);
  }

  std::unique_ptr<TTestDatabaseSession> NewSession() const {
    return std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
  }

  // Runs transactions from first on in a child, killed killAfterMicroseconds
  // after it reported killAfter of them; answers the last one it reported.
  int32_t RunChild(int32_t first, int32_t killAfter, int32_t killAfterMicroseconds) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipes[0]);
      try {
        auto session = NewSession();
        auto manager = session->Manager(session->AddDatabase(u"Hotel", u"Hotel"));
        manager->Open(ltShared);
        // The first table is open before each start; the others open inside
        // the transaction and join it.
        TCVNDatabaseTableManager& stays = manager->OpenVirtualTable({}, kTables[0], false);
        for (int32_t t = first;; ++t) {
          // Every table, by no names or by all three names.
          if (t % 2 == 0)
            manager->StartTransaction({}, -1);
          else
            manager->StartTransaction({kTables[2], kTables[0], kTables[1]}, -1);
          for (int32_t k = 0; k < 3; ++k) {
            TCVNDatabaseTableManager& table =
                k == 0 ? stays : manager->OpenVirtualTable({}, kTables[k], false);
            for (int32_t i = 1; i <= RowsOf(t, k); ++i) InsertInts(table, {t * 10 + i, t});
            if (k != 0) manager->CloseTableManager(table);
          }
          manager->Commit(false, false);
          if (write(pipes[1], &t, sizeof t) != sizeof t) _exit(3);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
      }
      _exit(4);
    }
    close(pipes[1]);
    int32_t reported = first - 1;
    int32_t value = 0;
    while (reported < first - 1 + killAfter && read(pipes[0], &value, sizeof value) == sizeof value)
      reported = value;
    usleep(static_cast<useconds_t>(killAfterMicroseconds));
    kill(child, SIGKILL);
    while (read(pipes[0], &value, sizeof value) == sizeof value) reported = value;
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    return reported;
  }

  // Answers the number of transactions the tables hold, after checking them.
  int32_t CheckTables(int32_t reported) {
    auto session = NewSession();
    auto manager = session->Manager(session->AddDatabase(u"Hotel", u"Hotel"));
    manager->Open(ltShared);
    std::map<int32_t, int32_t> rows[3];  // per table: transaction -> rows
    int32_t held = 0;
    for (int32_t k = 0; k < 3; ++k) {
      TCVNDatabaseTableManager& table = manager->OpenVirtualTable({}, kTables[k], false);
      for (int32_t txn : ReadInts(table, 2)) ++rows[k][txn];
      const int32_t count = static_cast<int32_t>(rows[k].size());
      if (k == 0) held = count;
      EXPECT_EQ(count, held) << Utf16ToUtf8(kTables[k]);
      for (TCVNTableFileManager* file : table.Files()) {
        bool found = false;
        EXPECT_TRUE(file->Verify(found, false));
        if (found) {
          // What the verification found, for the record of an intermittent failure.
          std::string findings;
          for (const std::u16string& message : session->Messages) findings += "\n" + Utf16ToUtf8(message);
          ADD_FAILURE() << Utf16ToUtf8(file->FullFileName()) << findings;
        }
      }
      if (k < 2) {
        EXPECT_EQ(table.IndexNavigator(0).GetRowCount(), table.RowCount());
      }
      manager->CloseTableManager(table);
    }
    EXPECT_TRUE(held == reported || held == reported + 1) << "held " << held << ", reported " << reported;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t t = 1; t <= held; ++t)
        EXPECT_EQ(rows[k][t], RowsOf(t, k)) << "table " << k << ", txn " << t;
    }
    manager->Close(false);
    EXPECT_TRUE(session->Errors.empty());
    return held;
  }

  TTempFolder Root;
};

TEST_F(DatabaseCrashTest, AKillDuringTransactionsLeavesEachWhollyPresentOrAbsent) {
  std::mt19937 random(20261213);
  int32_t held = 0;
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int32_t reported =
        RunChild(held + 1, static_cast<int32_t>(random() % 3), 1 + static_cast<int32_t>(random() % 20000));
    held = CheckTables(reported);
    if (HasFailure()) break;
  }
  EXPECT_GE(held, 200);
}

}  // namespace
}  // namespace cvn::test
