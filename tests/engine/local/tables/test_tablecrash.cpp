#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "engine/catalog/tables/cvnconstraint.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// The crash test of a commit that spans two tables: each cycle changes an
// account (its balance and its BLOB note, under the primary key) and adds a
// ledger row (with its index key), and commits both tables together. A child
// process runs cycles and is killed at a random moment; after every kill the
// parent reopens both tables, which must hold the same whole number of
// cycles (the ones the child reported and at most the one it was writing)
// and verify clean.
constexpr int32_t AccountCount = 4;

TCVNBytes NoteOf(int32_t cycle) {
  TCVNBytes bytes(static_cast<size_t>(50 + cycle * 131 % 1700));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(cycle * 7 + i);
  return bytes;
}

int32_t AccountOf(int32_t cycle) { return cycle % AccountCount + 1; }

// The BLOB chain of a row as stored (under the row's version).
TCVNBytes StoredNote(TCVNTableManager& table, int32_t number, int32_t blockNumber) {
  TCVNRowsetRow* row = table.Rows().GetRow(number, false, 0, 0);
  const int32_t version = row->Version();
  table.Rows().PutRow(row);
  TCVNMemoryStream note(-1);
  table.ReadBlobStream(version, blockNumber, note, false);
  return TCVNBytes(note.Memory(), note.Memory() + note.Size());
}

struct TBank {
  explicit TBank(const std::u16string& folder) : Session(folder) {
    Accounts.AddColumn(u"Key", CVN_TYPE_INTEGER);
    Accounts.AddColumn(u"Balance", CVN_TYPE_INTEGER);
    Accounts.AddColumn(u"Note", CVN_TYPE_BLOB);
    Accounts.AddKey(u"PK_Accounts", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Key"});
    Accounts.Definition.BlobBufferSize = 4 * 512;
    Ledger.AddColumn(u"Account", CVN_TYPE_INTEGER);
    Ledger.AddColumn(u"Cycle", CVN_TYPE_INTEGER);
    Ledger.AddIndex(u"ByAccount", CVN_INDEX_PLAIN, {u"Account"});
    Ledger.Definition.IndexPageSize = 1024;
    AccountTable.Open();
    LedgerTable.Open();
  }

  void RunCycle(int32_t cycle) {
    AccountTable.StartTransaction();
    LedgerTable.StartTransaction();
    const int32_t account = AccountOf(cycle);
    Update(AccountTable, account, [&](TCVNRowValues& row) {
      SetInt(row, 2, cycle);
      row.Value(3).SetAsBytes(NoteOf(cycle));
      row.Value(3).SetModified(true);
    });
    Add(LedgerTable, [&](TCVNRowValues& row) {
      SetInt(row, 1, account);
      SetInt(row, 2, cycle);
    });
    TCVNTableManager::CommitTables({&AccountTable, &LedgerTable}, false);
  }

  TTestSession Session;
  TTestEvaluator Evaluator;
  TTableDef Accounts{u"Accounts"};
  TTableDef Ledger{u"Ledger"};
  TCVNTableManager AccountTable{Session, Evaluator, Accounts.Definition};
  TCVNTableManager LedgerTable{Session, Evaluator, Ledger.Definition};
};

class TableCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TBank bank(Folder.Path());
    for (int32_t key = 1; key <= AccountCount; ++key) {
      Add(bank.AccountTable, [&](TCVNRowValues& row) {
        SetInt(row, 1, key);
        SetInt(row, 2, 0);
        row.Value(3).SetAsBytes(NoteOf(0));
      });
    }
  }

  // Runs cycles from firstCycle in a child killed killAfterMicroseconds after
  // it reported killAfterCycles of them; answers the last cycle it reported.
  int32_t RunChild(int32_t firstCycle, int32_t killAfterCycles, int32_t killAfterMicroseconds) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipes[0]);
      try {
        TBank bank(Folder.Path());
        for (int32_t cycle = firstCycle;; ++cycle) {
          bank.RunCycle(cycle);
          if (write(pipes[1], &cycle, sizeof cycle) != sizeof cycle) _exit(3);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "child: %s\n", error.what());
      }
      _exit(4);
    }
    close(pipes[1]);
    int32_t reported = firstCycle - 1;
    int32_t value = 0;
    while (reported < firstCycle - 1 + killAfterCycles &&
           read(pipes[0], &value, sizeof value) == sizeof value)
      reported = value;
    usleep(static_cast<useconds_t>(killAfterMicroseconds));
    kill(child, SIGKILL);
    while (read(pipes[0], &value, sizeof value) == sizeof value) reported = value;
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reported;
  }

  // Answers the cycles both tables hold, after checking that they agree.
  int32_t CheckTables(int32_t reported) {
    TBank bank(Folder.Path());
    const int32_t held = bank.LedgerTable.RowCount();
    EXPECT_TRUE(held == reported || held == reported + 1) << "held " << held << ", reported " << reported;
    for (int32_t number = 1; number <= held; ++number)
      EXPECT_EQ(Stored(bank.LedgerTable, number)->Value(2).AsInteger(), number);
    for (int32_t key = 1; key <= AccountCount; ++key) {
      int32_t last = 0;
      for (int32_t cycle = 1; cycle <= held; ++cycle)
        if (AccountOf(cycle) == key) last = cycle;
      auto account = Stored(bank.AccountTable, key);
      EXPECT_EQ(account->Value(2).AsInteger(), last) << "account " << key;
      EXPECT_EQ(StoredNote(bank.AccountTable, key, account->Value(3).GetBlobBlockNumber()), NoteOf(last))
          << "account " << key;
    }
    EXPECT_EQ(bank.LedgerTable.IndexNavigator(0).GetRowCount(), held);
    for (TCVNTableManager* table : {&bank.AccountTable, &bank.LedgerTable}) {
      for (TCVNTableFileManager* file : table->Files()) {
        bool found = false;
        EXPECT_TRUE(file->Verify(found, false));
        EXPECT_FALSE(found) << Utf16ToUtf8(file->FullFileName());
      }
    }
    return held;
  }

  TTempFolder Folder;
};

TEST_F(TableCrashTest, AKillDuringATwoTableCommitLeavesBothWhollyChangedOrUnchanged) {
  std::mt19937 random(20261213);
  int32_t held = 0;
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int32_t reported =
        RunChild(held + 1, static_cast<int32_t>(random() % 3), 1 + static_cast<int32_t>(random() % 30000));
    held = CheckTables(reported);
    if (HasFailure()) break;
  }
  EXPECT_GE(held, 200);
}

}  // namespace
}  // namespace cvn::test
