#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "tests/engine/storage/rows/support_rowtable.h"
#include "tests/engine/storage/support_storage.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Contents;
using test::Pattern;

// The state a cycle number leaves in a table: the BLOB of each of three slots
// and one log record per cycle, all derived from the cycle number, so a
// reader can tell exactly which cycles a table holds.
constexpr int32_t kSlots = 3;

Bytes SlotValue(int32_t cycle, int32_t slot) {
  // Sizes move up and down across block boundaries.
  const int32_t size = cycle == 0 ? 0 : 200 + (cycle * 977 + slot * 331) % 2600;
  Bytes bytes(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(cycle * 31 + slot + i);
  return bytes;
}

Bytes Record(int32_t cycle) {
  Bytes bytes(static_cast<size_t>(40 + cycle % 700), static_cast<uint8_t>(cycle));
  std::memcpy(bytes.data(), &cycle, 4);
  return bytes;
}

void Store(TCVNMemoryStream& stream, const Bytes& value) {
  stream.SetSize(0);
  stream.Write(value.data(), static_cast<int32_t>(value.size()));
}

// One cycle: every slot rewritten and one record appended, written together.
void RunCycle(test::TTestTableManager& table, int32_t cycle, bool durable) {
  TCVNMemoryStream value(-1);
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    Store(value, SlotValue(cycle, slot));
    int32_t block = slot + 1;
    table.Blobs().WriteStream(1, block, value);
  }
  Store(value, Record(cycle));
  table.Updates().WriteStream(value);
  table.Write(durable);
}

// The slots made by cycle 0: one block each.
void CreateSlots(test::TTestTableManager& table) {
  TCVNMemoryStream empty(-1);
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    int32_t block = 0;
    table.Blobs().WriteStream(1, block, empty);
  }
  table.Write();
}

// Which cycle the table holds; fails the test when it holds part of one.
int32_t CycleHeld(test::TTestTableManager& table) {
  int32_t records = 0;
  int32_t block = 1;
  TCVNMemoryStream read(-1);
  while (block <= table.Updates().LastNumber()) {
    table.Updates().ReadStream(block, read);
    ++records;
    EXPECT_EQ(Bytes(read.Memory(), read.Memory() + read.Size()), Record(records)) << "record " << records;
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    table.Blobs().ReadStream(1, slot + 1, read);
    EXPECT_EQ(Bytes(read.Memory(), read.Memory() + read.Size()), SlotValue(records, slot))
        << "slot " << slot << " after " << records << " cycles";
  }
  bool found = true;
  EXPECT_TRUE(table.Verify(found, false));
  EXPECT_FALSE(found);
  return records;
}

TEST(JournalTest, AFailedWriteAnywhereLeavesTheTableAsItWas) {
  // Every physical write of a cycle (the journal's own included) fails in
  // turn; the cycle is rolled back in place each time.
  TCVNFaultFileManager files;
  files.Initialize();
  int32_t committed = 0;
  for (int32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    test::TTestTableManager table(files, u"", u"Guests", true, true);
    table.Open();
    if (nth == 1) CreateSlots(table);
    files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
    bool failed = false;
    try {
      RunCycle(table, committed + 1, false);
    } catch (const ECVNException& error) {
      failed = true;
      EXPECT_TRUE(error.ErrorCode() == CVN_ERROR_CORRUPT || error.ErrorCode() == CVN_ERROR_FILE_MANAGER)
          << error.what();
    }
    files.ClearFaults();
    if (!failed) ++committed;
    EXPECT_EQ(CycleHeld(table), committed);
    table.Close();
    test::TTestTableManager reopened(files, u"", u"Guests", true, true);
    reopened.Open();
    EXPECT_EQ(CycleHeld(reopened), committed);
    reopened.Close();
    if (!failed) break;  // the fault came after the cycle's last write
  }
  EXPECT_EQ(committed, 1);
}

// The scattered commits' values: one 512-byte block each, of a length that
// moves with the cycle.
int32_t ValueSize(int32_t cycle, int32_t slot) { return 100 + (cycle * 37 + slot * 11) % 300; }
uint8_t ValueSeed(int32_t cycle, int32_t slot) { return static_cast<uint8_t>(cycle * 7 + slot); }

// Opens the table, writes the values of the cycle into it and closes it;
// gives their blocks.
std::vector<int32_t> WriteValues(test::TTestTableManager& table, int32_t values, int32_t cycle) {
  std::vector<int32_t> blocks;
  table.Open();
  for (int32_t slot = 0; slot < values; ++slot) {
    test::TValue made(ValueSize(cycle, slot), ValueSeed(cycle, slot));
    int32_t block = 0;
    table.Blobs().WriteStream(1, block, made);
    blocks.push_back(block);
  }
  table.Write();
  table.Close();
  return blocks;
}

// The scattered commit's test below over a file of Values blocks, its
// cycles waiting for the disk (Durable) or not.
void ScatteredCommitFailingAnywhere(int32_t values, bool durable) {
  constexpr int32_t kCycles = 3;
  // Cycles 1 and 2 rewrite every third slot; cycle 3 the first 148 slots
  // (a run of 74 KiB) and every other one after the next.
  const auto rewrites = [](int32_t cycle, int32_t slot) {
    return cycle == 3 ? slot < 148 || (slot > 148 && slot % 2 == 1) : slot % 3 == cycle % 3;
  };
  const auto heldBy = [&](int32_t cycles, int32_t slot) {
    int32_t held = 0;
    for (int32_t cycle = 1; cycle <= cycles; ++cycle)
      if (rewrites(cycle, slot)) held = cycle;
    return held;
  };
  for (const auto& [reads, cacheBlocks] : {std::pair{false, 4}, {true, 4}, {false, 256}, {true, 256}}) {
    SCOPED_TRACE(reads ? "reads fail" : "writes fail");
    SCOPED_TRACE(cacheBlocks);
    TCVNFaultFileManager files;
    files.SetBuffered(true, 4096, int64_t{cacheBlocks} * 4096);
    files.Initialize();
    std::vector<int32_t> blocks;
    {
      test::TTestTableManager table(files, u"", u"Guests", true, true);
      blocks = WriteValues(table, values, 0);
    }
    const auto check = [&](test::TTestTableManager& table, int32_t cycles) {
      TCVNMemoryStream read(-1);
      for (int32_t slot = 0; slot < values; ++slot) {
        table.Blobs().ReadStream(1, blocks[static_cast<size_t>(slot)], read);
        const int32_t cycle = heldBy(cycles, slot);
        EXPECT_EQ(Contents(read), Pattern(ValueSize(cycle, slot), ValueSeed(cycle, slot)))
            << "slot " << slot << " after " << cycles << " cycles";
      }
    };
    // Another session's view, read from the file's cache (its own cache
    // dropped) before each cycle and after it.
    test::TTestTableManager reader(files, u"", u"Guests", true, true);
    reader.Open();
    const auto readerCheck = [&](int32_t cycles) {
      reader.Blobs().DiscardBuffers(false);
      reader.Blobs().CheckForChanges();
      check(reader, cycles);
    };
    int32_t committed = 0;
    for (int32_t nth = 1; committed < kCycles; ++nth) {
      SCOPED_TRACE(nth);
      readerCheck(committed);
      test::TTestTableManager table(files, u"", u"Guests", true, true);
      table.Open();
      const int32_t cycle = committed + 1;
      for (int32_t slot = 0; slot < values; ++slot) {
        if (!rewrites(cycle, slot)) continue;
        test::TValue changed(ValueSize(cycle, slot), ValueSeed(cycle, slot));
        int32_t block = blocks[static_cast<size_t>(slot)];
        table.Blobs().WriteStream(1, block, changed);
      }
      // The fault is in the write of the table, from its start on.
      if (reads)
        files.FailRead(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
      else
        files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
      bool failed = false;
      try {
        table.Write(durable);
      } catch (const ECVNException& error) {
        failed = true;
        EXPECT_TRUE(error.ErrorCode() == CVN_ERROR_CORRUPT || error.ErrorCode() == CVN_ERROR_FILE_MANAGER)
            << error.what();
      }
      files.ClearFaults();
      if (!failed) {
        ++committed;
        nth = 0;
      }
      check(table, committed);
      readerCheck(committed);
      table.Close();
      test::TTestTableManager reopened(files, u"", u"Guests", true, true);
      reopened.Open();
      check(reopened, committed);
      reopened.Close();
      ASSERT_LT(nth, 2000);
    }
    reader.Close();
  }
}

// A commit of blocks here and there, many to a block of the file's cache,
// writes stretches of the file around them (the bytes between them read from
// the file inside the cycle, and written past the file's cache, which keeps
// the blocks it holds up to date), and a long run of blocks the usual way, a
// block after it sharing the file cache's block where the run ends. Through a
// cache of a few blocks, and through one that holds the whole file, every
// physical read and write of the cycle fails in turn, the cycle rolled back
// in place each time: the table holds the values of the last cycle that went
// through, whole, before and after it is opened again, and so it does for
// another session, which reads every value through the file's cache before
// each cycle and after it. A cycle that waits for the disk journals every
// stretch before the first write (a file of 1,200 values has more stretches
// than it keeps from the journal's step to the write: those are read again
// inside the cycle); one that does not journals each stretch as it is
// written.
TEST(JournalTest, AScatteredCommitThroughASmallCacheFailingAnywhereLeavesTheTableAsItWas) {
  for (const bool durable : {false, true}) {
    for (const int32_t values : {300, 1200}) {
      SCOPED_TRACE(durable ? "waits for the disk" : "does not wait for the disk");
      SCOPED_TRACE(values);
      ScatteredCommitFailingAnywhere(values, durable);
    }
  }
}

// A commit that appends a long run of blocks (300 values of a 512-byte
// block each, 150 KiB) writes the run straight to the file, past the file's
// cache: first the cache's queued blocks, then the zeros between the file's
// end and the run (the first cycle's file holds only its header), then the
// run. Cycle 1 appends to the new file, cycle 2 appends after it and
// rewrites a value of cycle 1. Through a cache of a few blocks and through
// one that holds the whole file, waiting for the disk or not, each physical
// read and write of the cycle fails in turn, the cycle rolled back in place
// each time: the table holds the values of the cycles that went through,
// whole and no block more, before and after it is opened again, and so
// does another session reading through the file's cache.
TEST(JournalTest, ALongAppendPastTheFileCacheFailingAnywhereLeavesTheTableAsItWas) {
  constexpr int32_t kValues = 300;
  constexpr int32_t kCycles = 2;
  // The value in slot Slot (cycle 1's first, then cycle 2's) after Cycles cycles.
  const auto valueOf = [](int32_t cycles, int32_t slot) {
    return slot == 7 && cycles == 2
               ? std::pair{ValueSize(3, slot), ValueSeed(3, slot)}
               : std::pair{ValueSize(slot / kValues + 1, slot), ValueSeed(slot / kValues + 1, slot)};
  };
  for (const bool durable : {false, true}) {
    for (const auto& [reads, cacheBlocks] : {std::pair{false, 4}, {true, 4}, {false, 256}, {true, 256}}) {
      SCOPED_TRACE(durable ? "waits for the disk" : "does not wait for the disk");
      SCOPED_TRACE(reads ? "reads fail" : "writes fail");
      SCOPED_TRACE(cacheBlocks);
      TCVNFaultFileManager files;
      files.SetBuffered(true, 4096, int64_t{cacheBlocks} * 4096);
      files.Initialize();
      {
        test::TTestTableManager made(files, u"", u"Guests", true, true);
        made.Open();
        made.Close();
      }
      std::vector<int32_t> blocks;
      const auto check = [&](test::TTestTableManager& table, int32_t cycles) {
        const auto held = static_cast<size_t>(cycles * kValues);
        ASSERT_GE(blocks.size(), held);
        EXPECT_EQ(table.Blobs().LastNumber(), held == 0 ? 0 : blocks[held - 1]) << cycles << " cycles";
        TCVNMemoryStream read(-1);
        for (size_t slot = 0; slot < held; ++slot) {
          table.Blobs().ReadStream(1, blocks[slot], read);
          const auto [size, seed] = valueOf(cycles, static_cast<int32_t>(slot));
          EXPECT_EQ(Contents(read), Pattern(size, seed))
              << "slot " << slot << " after " << cycles << " cycles";
        }
      };
      test::TTestTableManager reader(files, u"", u"Guests", true, true);
      reader.Open();
      const auto readerCheck = [&](int32_t cycles) {
        reader.Blobs().DiscardBuffers(false);
        reader.Blobs().CheckForChanges();
        check(reader, cycles);
      };
      int32_t committed = 0;
      for (int32_t nth = 1; committed < kCycles; ++nth) {
        SCOPED_TRACE(nth);
        readerCheck(committed);
        test::TTestTableManager table(files, u"", u"Guests", true, true);
        table.Open();
        const int32_t cycle = committed + 1;
        std::vector<int32_t> added;
        for (int32_t value = 0; value < kValues; ++value) {
          const int32_t slot = committed * kValues + value;
          test::TValue made(ValueSize(cycle, slot), ValueSeed(cycle, slot));
          int32_t block = 0;
          table.Blobs().WriteStream(1, block, made);
          added.push_back(block);
        }
        if (cycle == 2) {
          test::TValue changed(ValueSize(3, 7), ValueSeed(3, 7));
          int32_t block = blocks[7];
          table.Blobs().WriteStream(1, block, changed);
        }
        if (reads)
          files.FailRead(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
        else
          files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
        bool failed = false;
        try {
          table.Write(durable);
        } catch (const ECVNException& error) {
          failed = true;
          EXPECT_TRUE(error.ErrorCode() == CVN_ERROR_CORRUPT || error.ErrorCode() == CVN_ERROR_FILE_MANAGER)
              << error.what();
        }
        files.ClearFaults();
        if (!failed) {
          blocks.insert(blocks.end(), added.begin(), added.end());
          ++committed;
          nth = 0;
        }
        check(table, committed);
        readerCheck(committed);
        table.Close();
        test::TTestTableManager reopened(files, u"", u"Guests", true, true);
        reopened.Open();
        check(reopened, committed);
        reopened.Close();
        ASSERT_LT(nth, 2000);
      }
      reader.Close();
    }
  }
}

// The cycle whose slot values the BLOB file holds, among candidates; -1 for none.
int32_t SlotsHeld(test::TTestTableManager& table, const std::vector<int32_t>& candidates) {
  TCVNMemoryStream read(-1);
  for (int32_t cycle : candidates) {
    bool all = true;
    for (int32_t slot = 0; slot < kSlots && all; ++slot) {
      table.Blobs().ReadStream(1, slot + 1, read);
      all = Bytes(read.Memory(), read.Memory() + read.Size()) == SlotValue(cycle, slot);
    }
    if (all) return cycle;
  }
  return -1;
}

TEST(JournalTest, RestoringABackupCopyIsOneCycleAndForgetsTheCache) {
  // The copy holds cycle 1; the file, and its cache, cycle 3. Every physical
  // write of the restore fails in turn: the file stays at cycle 3. Then the
  // restore that completes answers cycle 1 without a reload.
  TCVNFaultFileManager files;
  files.Initialize();
  test::TTestTableManager table(files, u"", u"Guests", true, true);
  table.Open();
  CreateSlots(table);
  RunCycle(table, 1, false);
  table.Blobs().CreateBackupCopy(false);
  RunCycle(table, 2, false);
  RunCycle(table, 3, false);
  const int32_t blocksAtCycle3 = table.Blobs().LastNumber();
  for (int32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 100);
    files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
    bool failed = false;
    try {
      table.Blobs().RestoreBackupCopy(false);
    } catch (const ECVNException& error) {
      failed = true;
      EXPECT_TRUE(error.ErrorCode() == CVN_ERROR_CORRUPT || error.ErrorCode() == CVN_ERROR_FILE_MANAGER)
          << error.what();
    }
    files.ClearFaults();
    if (!failed) break;
    EXPECT_EQ(table.Blobs().LastNumber(), blocksAtCycle3);
    EXPECT_EQ(SlotsHeld(table, {1, 3}), 3);
    bool found = true;
    EXPECT_TRUE(table.Blobs().Verify(found, false));
    EXPECT_FALSE(found);
  }
  EXPECT_EQ(SlotsHeld(table, {1, 3}), 1);
  bool found = true;
  EXPECT_TRUE(table.Blobs().Verify(found, false));
  EXPECT_FALSE(found);
  table.Close();
  test::TTestTableManager reopened(files, u"", u"Guests", true, true);
  reopened.Open();
  EXPECT_EQ(SlotsHeld(reopened, {1, 3}), 1);
}

TEST(JournalTest, AHotJournalIsReplayedWhenAFileOfTheDatabaseOpens) {
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  Bytes before;
  {
    test::TTestTableManager table(files, folder.Path());
    table.Open();
    CreateSlots(table);
    RunCycle(table, 1, false);
    table.Close();
  }
  const std::string blobFile = folder.NativePath("Guests.CVNBlb");
  const std::string content = test::ReadWholeFile(blobFile);
  before = Bytes(content.begin(), content.end());
  // A second cycle whose process stops after the first block run: its
  // journal is left behind, hot.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TCVNRollbackJournal::SetStepHook([](TCVNWriteStep step) {
      if (step == TCVNWriteStep::BlockRunWritten) raise(SIGKILL);
    });
    test::TSharedOSFileManager childFiles;
    childFiles.Initialize();
    test::TTestTableManager table(childFiles, folder.Path());
    table.Open();
    RunCycle(table, 2, false);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(test::ReadWholeFile(blobFile), std::string(before.begin(), before.end()));
  EXPECT_GT(test::ReadWholeFile(folder.NativePath("Rollback.CVNJnl")).size(), 24u);

  test::TTestTableManager table(files, folder.Path());
  table.Open();
  EXPECT_EQ(test::ReadWholeFile(blobFile), std::string(before.begin(), before.end()));
  // The journal keeps its length; its header's mark is spoiled.
  const std::string journal = test::ReadWholeFile(folder.NativePath("Rollback.CVNJnl"));
  ASSERT_GT(journal.size(), 24u);
  EXPECT_EQ(journal.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(CycleHeld(table), 1);
}

// A cycle that does not wait for the disk journals each stretch of a
// scattered commit as its write reads it: a process stopped after any of
// the stretches it wrote leaves a journal that puts every byte back.
TEST(JournalTest, AScatteredCommitStoppedAfterAnyStretchItWroteIsPutBackWhole) {
  constexpr int32_t kValues = 1200;
  // The second cycle rewrites every third value (stretches of 512 KiB).
  for (const int32_t stopAt : {1, 2}) {
    SCOPED_TRACE(stopAt);
    test::TTempFolder folder;
    test::TSharedOSFileManager files;
    files.Initialize();
    std::vector<int32_t> blocks;
    {
      test::TTestTableManager table(files, folder.Path());
      blocks = WriteValues(table, kValues, 1);
    }
    const std::string blobFile = folder.NativePath("Guests.CVNBlb");
    const std::string before = test::ReadWholeFile(blobFile);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto written = std::make_shared<int32_t>(0);
      TCVNRollbackJournal::SetStepHook([written, stopAt](TCVNWriteStep step) {
        if (step == TCVNWriteStep::BlockRunWritten && ++*written == stopAt) raise(SIGKILL);
      });
      test::TSharedOSFileManager childFiles;
      childFiles.Initialize();
      test::TTestTableManager table(childFiles, folder.Path());
      table.Open();
      for (int32_t slot = 0; slot < kValues; slot += 3) {
        test::TValue changed(ValueSize(2, slot), ValueSeed(2, slot));
        int32_t block = blocks[static_cast<size_t>(slot)];
        table.Blobs().WriteStream(1, block, changed);
      }
      table.Write(false);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(test::ReadWholeFile(blobFile), before);
    test::TTestTableManager table(files, folder.Path());
    table.Open();
    EXPECT_EQ(test::ReadWholeFile(blobFile), before);
    TCVNMemoryStream read(-1);
    for (int32_t slot = 0; slot < kValues; ++slot) {
      table.Blobs().ReadStream(1, blocks[static_cast<size_t>(slot)], read);
      EXPECT_EQ(Contents(read), Pattern(ValueSize(1, slot), ValueSeed(1, slot))) << "slot " << slot;
    }
  }
}

// The plain file of the cycles that are cut short: 64 KiB of a pattern.
constexpr int32_t kPlainSize = 65536;

Bytes PlainPattern(uint8_t seed) {
  Bytes bytes(kPlainSize);
  for (int32_t i = 0; i < kPlainSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Writes the first Count bytes of Bytes over Stream inside the open cycle.
// The first 100 bytes get a record of their own, so a cycle of 100 bytes ends
// exactly where a longer one's next record begins.
void WriteJournaled(TCVNFileStream& stream, TCVNRollbackJournal& journal, const Bytes& bytes, int32_t count) {
  journal.Protect(stream, 0, 100);
  journal.Protect(stream, 0, count);
  journal.Seal();
  stream.Seek(0, orBeginning);
  ASSERT_EQ(stream.Write(bytes.data(), count), count);
}

// Runs Body in a child process with files of its own; answers its status.
template <typename TBody>
int RunInChild(TBody body) {
  const pid_t child = fork();
  if (child == 0) {
    test::TSharedOSFileManager childFiles;
    childFiles.Initialize();
    body(childFiles);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

TEST(JournalTest, ACycleCutShortAfterALongerOneReplaysOnlyItsOwnImages) {
  // The journal is written over in place: the records a longer cycle left
  // past the end of the next one must not be replayed with it.
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  const std::u16string name = folder.Path("Plain.dat");
  {
    auto stream = files.CreateStream(name, {});
    const Bytes first = PlainPattern(1);
    ASSERT_EQ(stream->Write(first.data(), kPlainSize), kPlainSize);
    TCVNRollbackJournal journal(files, folder.Path());
    journal.Begin(false);
    WriteJournaled(*stream, journal, PlainPattern(2), kPlainSize);
    journal.Commit();
  }
  const std::string journalName = folder.NativePath("Rollback.CVNJnl");
  ASSERT_GT(test::ReadWholeFile(journalName).size(), size_t{kPlainSize});
  // A second cycle changes the first 100 bytes and its process dies.
  const int status = RunInChild([&](TCVNFileManager& childFiles) {
    auto stream = childFiles.OpenStream(name, {});
    TCVNRollbackJournal journal(childFiles, folder.Path());
    journal.Begin(false);
    WriteJournaled(*stream, journal, PlainPattern(3), 100);
    stream->Flush();
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  const Bytes second = PlainPattern(2);
  EXPECT_NE(test::ReadWholeFile(folder.NativePath("Plain.dat")).substr(0, 100),
            std::string(second.begin(), second.begin() + 100));
  TCVNRollbackJournal journal(files, folder.Path());
  EXPECT_TRUE(journal.Recover(true));
  EXPECT_EQ(test::ReadWholeFile(folder.NativePath("Plain.dat")), std::string(second.begin(), second.end()));
  // Nothing is left to replay.
  EXPECT_FALSE(journal.Recover(true));
}

TEST(JournalTest, CyclesOfOneJournalOverChangingFilesEachJournalTheirOwnBytes) {
  // One journal runs cycle after cycle, each over another set of files (a
  // cycle takes over what the last one kept of its list of files): each
  // must journal the bytes it overwrites and the cuts it asks for afresh,
  // under its own files' names, whatever the cycles before it journaled.
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  auto a = files.CreateStream(folder.Path("A.dat"), {});
  auto b = files.CreateStream(folder.Path("B.dat"), {});
  const auto contents = [](TCVNFileStream& stream) {
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.Seek(0, orBeginning);
    EXPECT_EQ(stream.Read(bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    return bytes;
  };
  for (TCVNFileStream* stream : {a.get(), b.get()}) {
    const Bytes start = PlainPattern(stream == a.get() ? 1 : 2);
    ASSERT_EQ(stream->Write(start.data(), kPlainSize), kPlainSize);
  }
  TCVNRollbackJournal journal(files, folder.Path());
  struct TCase {
    std::vector<TCVNFileStream*> Streams;  // in the order the cycle takes them in
    bool Cut;                              // the first file is cut to 1000 bytes
    bool Commit;
  };
  const std::vector<TCase> cases = {{{a.get(), b.get()}, false, true}, {{b.get()}, false, false},
                                    {{b.get(), a.get()}, true, false}, {{a.get()}, false, false},
                                    {{a.get(), b.get()}, true, true},  {{b.get(), a.get()}, false, false},
                                    {{b.get()}, true, true},           {{a.get(), b.get()}, false, false}};
  uint8_t seed = 10;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const TCase& cycle = cases[i];
    const std::string beforeA = contents(*a);
    const std::string beforeB = contents(*b);
    journal.Begin(false);
    for (TCVNFileStream* stream : cycle.Streams) {
      // The same ranges every cycle: an earlier cycle journaled them too.
      const Bytes bytes = PlainPattern(++seed);
      const int64_t size = stream->Size();
      journal.Protect(*stream, 0, 100);
      journal.Protect(*stream, 0, std::min<int64_t>(size, 5000));
      journal.Seal();
      stream->Seek(0, orBeginning);
      ASSERT_EQ(stream->Write(bytes.data(), 5000), 5000);
      if (cycle.Cut && stream == cycle.Streams.front()) journal.DeferCut(*stream, 1000);
    }
    if (cycle.Commit) {
      journal.Commit();
      for (TCVNFileStream* stream : cycle.Streams) {
        if (cycle.Cut && stream == cycle.Streams.front()) {
          EXPECT_EQ(stream->Size(), 1000);
        }
      }
    } else {
      journal.Rollback();
      EXPECT_EQ(contents(*a), beforeA);
      EXPECT_EQ(contents(*b), beforeB);
    }
  }
}

// The records of a journal file from its header on: kind and payload of
// each (the checks, keyed with the cycle's nonce, left out).
std::vector<std::pair<uint8_t, std::string>> JournalRecords(const std::string& bytes) {
  std::vector<std::pair<uint8_t, std::string>> records;
  size_t at = 24;
  while (at + 9 <= bytes.size() && bytes[at] != 0) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at + 1, 4);
    if (at + 9 + length > bytes.size()) break;
    records.emplace_back(static_cast<uint8_t>(bytes[at]), bytes.substr(at + 5, length));
    at += 9 + length;
  }
  return records;
}

TEST(JournalTest, RangesProtectedTogetherGetTheRecordsOfProtectsOneByOne) {
  // ProtectRanges reads neighbouring ranges at once and writes their records
  // together: the records, and what a rollback puts back, must be those of a
  // Protect of each range in turn. Bytes 1000 .. 2999 are journaled before.
  // Given stretches of the file's present bytes (as a commit reads them
  // around its blocks), it takes what they hold whole from them: the records
  // are the same again, for ranges inside them, across their ends and
  // outside them.
  using TRanges = std::vector<std::pair<int64_t, int64_t>>;
  TRanges rows;  // a block of 139 bytes in every ten, as scattered updated rows
  for (int64_t offset = 4096; offset + 139 <= kPlainSize; offset += 1390) rows.emplace_back(offset, 139);
  const std::vector<std::pair<const char*, TRanges>> cases = {
      {"scattered rows", rows},
      {"runs near and far, one past the old end",
       {{0, 54}, {4096, 8192}, {12300, 100}, {12500, 100}, {40000, 30000}}},
      {"ranges over the one journaled before", {{900, 200}, {1500, 10}, {2900, 300}}},
      {"the whole file", {{0, kPlainSize}}},
      {"out of order", {{5000, 10}, {100, 10}, {4000, 2000}}},
      {"none", {}},
  };
  for (const auto& [name, ranges] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::pair<uint8_t, std::string>> records[3];
    std::string rolledBack[3];
    for (int32_t together = 0; together < 3; ++together) {
      test::TTempFolder folder;
      test::TSharedOSFileManager files;
      files.Initialize();
      auto stream = files.CreateStream(folder.Path("Plain.dat"), {});
      const Bytes old = PlainPattern(1);
      ASSERT_EQ(stream->Write(old.data(), kPlainSize), kPlainSize);
      stream->Flush();
      TCVNRollbackJournal journal(files, folder.Path());
      journal.Begin(false);
      journal.Protect(*stream, 1000, 2000);
      if (together > 0) {
        std::vector<TCVNPresentBytes> present;
        if (together == 2) {
          for (const auto& [from, to] : {std::pair<int64_t, int64_t>{0, 2048}, {4096, 12400}, {16384, 45056}})
            present.push_back({from, to - from, old.data() + from});
        }
        journal.ProtectRanges(*stream, ranges, present);
        // A commit protects each block again as it writes it: what is
        // journaled already adds nothing, in order or not.
        for (const auto& [offset, count] : ranges) journal.Protect(*stream, offset, count);
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
          journal.Protect(*stream, range->first, range->second);
      } else {
        for (const auto& [offset, count] : ranges) journal.Protect(*stream, offset, count);
      }
      journal.Seal();
      records[together] = JournalRecords(test::ReadWholeFile(folder.NativePath("Rollback.CVNJnl")));
      // Every byte changes and a longer file is cut back: the rollback puts
      // back the journaled ranges alone.
      const Bytes changed = PlainPattern(2);
      stream->Seek(0, orBeginning);
      ASSERT_EQ(stream->Write(changed.data(), kPlainSize), kPlainSize);
      ASSERT_EQ(stream->Write(changed.data(), 100), 100);
      stream->Flush();
      journal.Rollback();
      rolledBack[together] = test::ReadWholeFile(folder.NativePath("Plain.dat"));
      std::string expected(changed.begin(), changed.end());
      const auto keep = [&](int64_t offset, int64_t count) {
        for (int64_t at = offset; at < std::min<int64_t>(offset + count, kPlainSize); ++at)
          expected[static_cast<size_t>(at)] = static_cast<char>(old[static_cast<size_t>(at)]);
      };
      keep(1000, 2000);
      for (const auto& [offset, count] : ranges) keep(offset, count);
      EXPECT_EQ(rolledBack[together], expected) << (together > 0 ? "together" : "one by one");
    }
    EXPECT_GT(records[0].size(), 1u);
    EXPECT_EQ(records[1], records[0]);
    EXPECT_EQ(records[2], records[0]) << "from the present bytes";
  }
}

TEST(JournalTest, WritesProtectedInBatchesGetTheRecordsOfOneCall) {
  // A commit hands the writes of its blocks (thousands of deleted rows'
  // blocks) to ProtectWrites a batch at a time: the records must be those
  // of one call with every write, and so must a rollback's bytes.
  constexpr int32_t kFile = 1 << 20;
  constexpr int64_t kBlock = 139;
  Bytes old(kFile);
  for (int32_t i = 0; i < kFile; ++i) old[static_cast<size_t>(i)] = static_cast<uint8_t>(3 + i * 7);
  Bytes now = old;
  std::vector<TCVNWriteBytes> writes{{0, 54, nullptr, 0}};
  for (int64_t n = 0; n < 5000; ++n) {
    const int64_t offset = 4096 + n * kBlock;
    // A deleted row's flag, now and then a byte further in, some unchanged.
    if (n % 7 != 3) now[static_cast<size_t>(offset + 2)] ^= 0x01;
    if (n % 5 == 0) now[static_cast<size_t>(offset + 100)] ^= 0x10;
    writes.push_back({offset, kBlock, now.data() + offset, n % 3 == 0 ? 11 : 0});
  }
  std::vector<std::pair<uint8_t, std::string>> records[3];
  const size_t batches[3] = {writes.size(), 1024, 7};
  for (size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(batches[b]);
    test::TTempFolder folder;
    test::TSharedOSFileManager files;
    files.Initialize();
    auto stream = files.CreateStream(folder.Path("Plain.dat"), {});
    ASSERT_EQ(stream->Write(old.data(), kFile), kFile);
    stream->Flush();
    TCVNRollbackJournal journal(files, folder.Path());
    journal.Begin(false);
    for (size_t first = 0; first < writes.size(); first += batches[b])
      journal.ProtectWrites(*stream,
                            std::span(writes).subspan(first, std::min(batches[b], writes.size() - first)));
    journal.Seal();
    records[b] = JournalRecords(test::ReadWholeFile(folder.NativePath("Rollback.CVNJnl")));
    stream->Seek(0, orBeginning);
    ASSERT_EQ(stream->Write(now.data(), kFile), kFile);
    stream->Flush();
    journal.Rollback();
    EXPECT_EQ(test::ReadWholeFile(folder.NativePath("Plain.dat")), std::string(old.begin(), old.end()));
  }
  EXPECT_GT(records[0].size(), 1000u);
  EXPECT_EQ(records[1], records[0]);
  EXPECT_EQ(records[2], records[0]);
}

TEST(JournalTest, LongRunsGetRecordsOfAMegabyteAtMostAndFailuresLeaveTheFileToTheRollback) {
  // A run of blocks changed from end to end (rows deleted in a row) is
  // journaled a part at a time without being held whole: the records must be
  // those of the whole run in chunks of a megabyte, each with its check (the
  // rollback, which skips a record whose check fails, puts every byte back),
  // through no cache, one of a few blocks holding some of them, and a large
  // one, over the bytes of a journal that kept its length; a read or write
  // failing at any point raises, and the rollback still puts back what was
  // journaled before it.
  constexpr int64_t kMiB = 1048576;
  constexpr int32_t kSize = static_cast<int32_t>(2 * kMiB + 700000);
  Bytes old(kSize);
  for (int32_t i = 0; i < kSize; ++i) old[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + i / 4099);
  const std::vector<std::pair<int64_t, int64_t>> ranges = {
      {0, 54}, {4096, kMiB + 70000}, {kMiB + 80000, 100}, {2 * kMiB, kSize}};
  // The records a Protect of each range writes: an image of each megabyte
  // of a range, after the file's record.
  std::vector<std::pair<uint8_t, std::string>> expected;
  for (const auto& [offset, count] : ranges) {
    const int64_t end = std::min<int64_t>(offset + count, kSize);
    for (int64_t from = offset; from < end; from += kMiB) {
      const int64_t length = std::min(kMiB, end - from);
      std::string payload(12, '\0');
      std::memcpy(payload.data() + 4, &from, 8);
      payload.append(reinterpret_cast<const char*>(old.data() + from), static_cast<size_t>(length));
      expected.emplace_back(2, std::move(payload));
    }
  }
  for (const auto& [reads, cacheBytes] : {std::pair{true, int64_t{0}},
                                          {true, int64_t{4} * 4096},
                                          {true, 4 * kMiB},
                                          {false, int64_t{4} * 4096},
                                          {false, 4 * kMiB}}) {
    SCOPED_TRACE(reads ? "reads fail" : "writes fail");
    SCOPED_TRACE(cacheBytes);
    for (int32_t nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      TCVNFaultFileManager files;
      files.SetBuffered(cacheBytes > 0, 4096, cacheBytes);
      files.Initialize();
      auto stream = files.CreateStream(u"/Plain.dat", {});
      ASSERT_EQ(stream->Write(old.data(), kSize), kSize);
      stream->Flush();
      // Some blocks cached: a block read, and the last 64 KiB.
      Bytes some(65536);
      stream->Seek(4096 * 40, orBeginning);
      ASSERT_EQ(stream->Read(some.data(), 100), 100);
      stream->Seek(kSize - 65536, orBeginning);
      ASSERT_EQ(stream->Read(some.data(), 65536), 65536);
      TCVNRollbackJournal journal(files, u"");
      // A cycle before, of a shorter run: the journal keeps its length, and
      // the records go over its bytes (some of them cached).
      journal.Begin(false);
      journal.ProtectRanges(*stream, std::span(ranges).subspan(1, 1));
      journal.Seal();
      journal.Commit();
      journal.Begin(false);
      if (reads)
        files.FailRead(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
      else
        files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
      bool failed = false;
      try {
        journal.ProtectRanges(*stream, ranges);
        journal.Seal();
      } catch (const ECVNException& error) {
        failed = true;
        EXPECT_TRUE(error.ErrorCode() == CVN_ERROR_CORRUPT || error.ErrorCode() == CVN_ERROR_FILE_MANAGER)
            << error.what();
      }
      const bool faulted = files.FaultCount() > 0;
      files.ClearFaults();
      EXPECT_EQ(failed, faulted);
      if (!failed) {
        auto journalFile = files.OpenStream(journal.FullFileName(), {});
        std::string bytes(static_cast<size_t>(journalFile->Size()), '\0');
        journalFile->Seek(0, orBeginning);
        ASSERT_EQ(journalFile->Read(bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        journalFile.reset();
        std::vector<std::pair<uint8_t, std::string>> records = JournalRecords(bytes);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().first, 1);
        records.erase(records.begin());
        EXPECT_TRUE(records == expected) << records.size() << " records, " << expected.size() << " expected";
      }
      // Every byte changes: the rollback puts back the journaled ranges (all
      // of them unless the protection failed part-way), only those.
      Bytes changed(old);
      for (uint8_t& byte : changed) byte = static_cast<uint8_t>(~byte);
      stream->Seek(0, orBeginning);
      ASSERT_EQ(stream->Write(changed.data(), kSize), kSize);
      stream->Flush();
      journal.Rollback();
      Bytes after(kSize);
      stream->Seek(0, orBeginning);
      ASSERT_EQ(stream->Read(after.data(), kSize), kSize);
      Bytes journaled(changed);
      for (const auto& [offset, count] : ranges)
        std::copy(old.begin() + offset, old.begin() + std::min<int64_t>(offset + count, kSize),
                  journaled.begin() + offset);
      if (!failed) {
        EXPECT_TRUE(after == journaled);
        break;
      }
      // Each byte is either put back or left as written, never torn otherwise.
      for (int32_t i = 0; i < kSize; ++i) {
        const auto at = static_cast<size_t>(i);
        if (after[at] != journaled[at] && after[at] != changed[at]) {
          ADD_FAILURE() << "byte " << i << " is neither";
          break;
        }
      }
      ASSERT_LT(nth, 400);
    }
  }
}

TEST(JournalTest, WritesJournalOnlyTheBytesTheyChangeAndARollbackPutsBackEveryOne) {
  // ProtectWrites journals the pieces of each write that differ from the
  // file (and its fixed bytes), not the whole write. Every case writes its
  // writes in one cycle, each after its Protect and a seal, as a commit
  // does; the rollback must give back the file byte for byte, and the
  // journal must hold fewer old bytes than the writes cover where they
  // leave most bytes as they were.
  struct TWrite {
    int64_t Offset;
    int64_t Count;
    std::vector<int64_t> Changed;  // the bytes the write changes
    int64_t Fixed;                 // ProtectWrites' fixed bytes
    bool Whole;                    // without its bytes: all count as changed
    bool Single;                   // through Protect with bytes, alone
  };
  struct TCase {
    const char* Name;
    std::vector<std::vector<TWrite>> Calls;  // the writes of each call, written after it
    int64_t MaxImageBytes;                   // -1: not checked
    int32_t FileSize = kPlainSize;
  };
  // Writes longer than the old bytes ProtectWrites compares at a time (256
  // KiB: a run of deleted rows' blocks) are compared a slice at a time.
  constexpr int32_t kLongFile = 1 << 20;
  constexpr int64_t kSlice = 262144;
  const std::vector<TCase> cases = {
      {"a byte in a block, fields at its start", {{{8192, 8192, {12000}, 11, false, false}}}, 200},
      {"nothing changes", {{{8192, 8192, {}, 0, false, false}}}, 0},
      {"bytes at both ends of a block and between",
       {{{8192, 8192, {8192, 8300, 12000, 16383}, 0, false, false}}},
       -1},
      {"the same block again, changing bytes the first write left",
       {{{8192, 8192, {8200}, 11, false, false}}, {{8192, 8192, {8200, 9000, 16000}, 0, false, true}}},
       -1},
      {"blocks in a row and apart, one past the old end",
       {{{0, 54, {}, 0, true, false},
         {8192, 8192, {9000}, 11, false, false},
         {16384, 8192, {16390, 20000}, 11, false, false},
         {40960, 8192, {41000}, 11, false, false},
         {61440, 8192, {62000, 66000}, 11, false, false}}},
       -1},
      {"out of order",
       {{{16384, 8192, {17000}, 0, false, false}, {8192, 8192, {9000}, 0, false, false}}},
       -1},
      {"a grain across the end of a journaled range",
       {{{4090, 20, {4095}, 0, false, true}}, {{4080, 100, {4081, 4100, 4170}, 0, false, true}}},
       -1},
      // The later checks take the old bytes the cycle read before (a
      // commit's blocks compared one by one, then written as one run).
      {"a run written whole after its blocks, with bytes changed since",
       {{{8192, 8192, {9000}, 11, false, false}, {16384, 8192, {17000}, 11, false, false}},
        {{8192, 16384, {12000, 16390, 24575}, 0, false, true}}},
       -1},
      {"writes over bytes read before and over more than the cycle keeps",
       {{{8192, 57344, {9000}, 0, false, false}},
        {{0, 8192, {100}, 0, false, true}},
        {{0, 16384, {200, 9100, 16000}, 0, false, true}},
        {{4096, 61440, {5000, 9000, 60000, 65535}, 0, false, true}}},
       -1},
      {"a long write changing bytes on both sides of a slice's end, and far apart",
       {{{4096, 700000, {4100, kSlice - 1, kSlice, kSlice + 40, 500000, 704095}, 11, false, false}}},
       -1,
       kLongFile},
      {"a long write across every slice of the file, unaligned, past its old end",
       {{{1000,
          kLongFile + 5000,
          {1000, kSlice - 3, 2 * kSlice + 7, 3 * kSlice - 1, kLongFile - 1, kLongFile + 10},
          300000,
          false,
          false}}},
       -1,
       kLongFile},
      {"blocks journaled, then their run written at once changing more (the write's check)",
       {{{8192, 8192, {8200}, 11, false, false}, {kSlice - 8192, 8192, {kSlice - 10}, 11, false, false}},
        {{8192, 600000, {8200, 9000, kSlice - 10, kSlice - 2, kSlice + 3, 600000}, 0, false, true}}},
       -1,
       kLongFile},
      {"a long write changing nothing", {{{0, 900000, {}, 11, false, false}}}, 64, kLongFile},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    test::TTempFolder folder;
    test::TSharedOSFileManager files;
    files.Initialize();
    auto stream = files.CreateStream(folder.Path("Plain.dat"), {});
    Bytes old = PlainPattern(1);
    for (int32_t i = kPlainSize; i < testCase.FileSize; ++i) old.push_back(static_cast<uint8_t>(1 + i * 7));
    ASSERT_EQ(stream->Write(old.data(), testCase.FileSize), testCase.FileSize);
    stream->Flush();
    Bytes now = old;
    now.resize(2 * static_cast<size_t>(testCase.FileSize));
    TCVNRollbackJournal journal(files, folder.Path());
    journal.Begin(false);
    for (const std::vector<TWrite>& call : testCase.Calls) {
      std::vector<TCVNWriteBytes> writes;
      for (const TWrite& write : call) {
        for (const int64_t at : write.Changed) now[static_cast<size_t>(at)] ^= 0x5A;
        writes.push_back(
            {write.Offset, write.Count, write.Whole ? nullptr : now.data() + write.Offset, write.Fixed});
      }
      if (call.size() == 1 && call.front().Single)
        journal.Protect(*stream, writes.front().Offset, writes.front().Count, writes.front().Bytes);
      else
        journal.ProtectWrites(*stream, writes);
      journal.Seal();
      for (const TWrite& write : call) {
        stream->Seek(write.Offset, orBeginning);
        ASSERT_EQ(stream->Write(now.data() + write.Offset, static_cast<int32_t>(write.Count)), write.Count);
      }
    }
    stream->Flush();
    if (testCase.MaxImageBytes >= 0) {
      int64_t imageBytes = 0;
      for (const auto& [kind, payload] :
           JournalRecords(test::ReadWholeFile(folder.NativePath("Rollback.CVNJnl"))))
        if (kind == 2) imageBytes += static_cast<int64_t>(payload.size()) - 12;
      EXPECT_LE(imageBytes, testCase.MaxImageBytes);
    }
    journal.Rollback();
    EXPECT_EQ(test::ReadWholeFile(folder.NativePath("Plain.dat")), std::string(old.begin(), old.end()));
  }
}

TEST(JournalTest, AnUnchangedWriteAfterACutIsKeptByTheCommit) {
  // A file cut by the cycle keeps the blocks written after the cut, even
  // when a write puts back bytes the file held (nothing of it journaled).
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  auto stream = files.CreateStream(folder.Path("Plain.dat"), {});
  const Bytes old = PlainPattern(1);
  ASSERT_EQ(stream->Write(old.data(), kPlainSize), kPlainSize);
  stream->Flush();
  TCVNRollbackJournal journal(files, folder.Path());
  journal.Begin(false);
  journal.DeferCut(*stream, 1000);
  journal.Protect(*stream, 4096, 4096, old.data() + 4096);
  journal.Seal();
  stream->Seek(4096, orBeginning);
  ASSERT_EQ(stream->Write(old.data() + 4096, 4096), 4096);
  journal.Commit();
  EXPECT_EQ(stream->Size(), 8192);
  EXPECT_EQ(test::ReadWholeFile(folder.NativePath("Plain.dat")),
            std::string(old.begin(), old.begin() + 8192));
}

TEST(JournalTest, ACycleCutShortInAForkedProcessReplaysNoCycleOfAnotherOne) {
  // Processes forked from one that has run a cycle each take nonces of
  // their own: the first cycle of one child, cut short, must not take the
  // records the longer first cycle of an earlier child left past its end for
  // its own.
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  const std::u16string name = folder.Path("Plain.dat");
  {
    auto stream = files.CreateStream(name, {});
    const Bytes first = PlainPattern(1);
    ASSERT_EQ(stream->Write(first.data(), kPlainSize), kPlainSize);
    TCVNRollbackJournal journal(files, folder.Path());
    journal.Begin(false);
    journal.Commit();
  }
  // The earlier child: a long cycle, then an empty one, which leaves the
  // long one's records in place behind its header.
  int status = RunInChild([&](TCVNFileManager& childFiles) {
    auto stream = childFiles.OpenStream(name, {});
    TCVNRollbackJournal journal(childFiles, folder.Path());
    journal.Begin(false);
    WriteJournaled(*stream, journal, PlainPattern(2), kPlainSize);
    journal.Commit();
    journal.Begin(false);
    journal.Commit();
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Bytes second = PlainPattern(2);
  ASSERT_TRUE(test::ReadWholeFile(folder.NativePath("Plain.dat")) ==
              std::string(second.begin(), second.end()));
  // The later child changes the first 100 bytes and dies.
  status = RunInChild([&](TCVNFileManager& childFiles) {
    auto stream = childFiles.OpenStream(name, {});
    TCVNRollbackJournal journal(childFiles, folder.Path());
    journal.Begin(false);
    WriteJournaled(*stream, journal, PlainPattern(3), 100);
    stream->Flush();
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  TCVNRollbackJournal journal(files, folder.Path());
  EXPECT_TRUE(journal.Recover(true));
  // Compared whole: a file that differs holds bytes from before the earlier child's cycle.
  EXPECT_TRUE(test::ReadWholeFile(folder.NativePath("Plain.dat")) ==
              std::string(second.begin(), second.end()));
}

TEST(JournalTest, AnEmptyingCycleCutShortAfterItsCommitIsFinishedByTheReplay) {
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  {
    test::TTestTableManager table(files, folder.Path());
    table.Open();
    CreateSlots(table);
    for (int32_t cycle = 1; cycle <= 5; ++cycle) RunCycle(table, cycle, false);
    table.Close();
  }
  // The log is emptied and one record written in one cycle; the process
  // stops after the commit record, before the file is cut.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TCVNRollbackJournal::SetStepHook([](TCVNWriteStep step) {
      if (step == TCVNWriteStep::CommitWritten) raise(SIGKILL);
    });
    test::TSharedOSFileManager childFiles;
    childFiles.Initialize();
    test::TTestTableManager table(childFiles, folder.Path());
    table.Open();
    table.Updates().Empty();
    TCVNMemoryStream record(-1);
    Store(record, Record(1));
    table.Updates().WriteStream(record);
    table.Write();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_GT(test::ReadWholeFile(folder.NativePath("Guests.CVNPbl")).size(), 16384u + 512);

  test::TTestTableManager table(files, folder.Path());
  table.Open();
  EXPECT_EQ(test::ReadWholeFile(folder.NativePath("Guests.CVNPbl")).size(), 16384u + 512);
  EXPECT_EQ(table.Updates().LastNumber(), 1);
  int32_t block = 1;
  TCVNMemoryStream read(-1);
  table.Updates().ReadStream(block, read);
  EXPECT_EQ(Bytes(read.Memory(), read.Memory() + read.Size()), Record(1));
  bool found = true;
  EXPECT_TRUE(table.Verify(found, false));
  EXPECT_FALSE(found);
}

// A swap of files in one cycle, as a table's rebuild does it: the live rows
// file becomes its backup copy and the rebuilt one takes its name, the live
// index file (which has no rebuilt file) becomes its copy, a catalog is
// rewritten whole by other means, and the header of the new rows file is
// written under its new name.
struct TSwapFolder {
  test::TTempFolder Folder;
  std::u16string Name(const char* file) const { return Folder.Path(file); }
  std::string Content(const char* file) const {
    const std::string path = Folder.NativePath(file);
    return access(path.c_str(), F_OK) == 0 ? test::ReadWholeFile(path) : std::string("(none)");
  }
  // The files as they stand, named and in a fixed order.
  std::string State() const {
    std::string state;
    for (const char* file : {"T.Rows", "T.Rows.Old", "T_New.Rows", "T.Keys", "T.Keys.Old", "Cat.dat"})
      state += std::string(file) + "=" + Content(file) + ";";
    return state;
  }
};

void RunSwap(TCVNFileManager& files, const TSwapFolder& folder) {
  TCVNRollbackJournal journal(files, folder.Folder.Path());
  journal.Begin(true);
  journal.RenameFiles({{folder.Name("T.Rows"), folder.Name("T.Rows.Old")},
                       {folder.Name("T_New.Rows"), folder.Name("T.Rows")},
                       {folder.Name("T.Keys"), folder.Name("T.Keys.Old")}});
  journal.ProtectFile(folder.Name("Cat.dat"));
  {
    auto catalog = files.OpenStream(folder.Name("Cat.dat"), {});
    catalog->SetSize(0);
    const std::string text = "the new catalog";
    ASSERT_EQ(catalog->Write(text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }
  auto rows = files.OpenStream(folder.Name("T.Rows"), {});
  journal.Protect(*rows, 0, 4);
  journal.Seal();
  rows->Seek(0, orBeginning);
  ASSERT_EQ(rows->Write("NEW!", 4), 4);
  journal.Commit();
}

TEST(JournalTest, ASwapOfFilesCutShortAtAnyStepIsUndoneWholeAndACommittedOneStands) {
  TSwapFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  const std::string before =
      "T.Rows=old rows;T.Rows.Old=(none);T_New.Rows=new rows;T.Keys=old keys;"
      "T.Keys.Old=(none);Cat.dat=" +
      std::string(5000, 'c') + "the old catalog;";
  const std::string after =
      "T.Rows=NEW!rows;T.Rows.Old=old rows;T_New.Rows=(none);T.Keys=(none);"
      "T.Keys.Old=old keys;Cat.dat=the new catalog;";
  int32_t undone = 0;
  for (int32_t killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    for (const char* file : {"T.Rows.Old", "T.Keys.Old"}) std::remove(folder.Folder.NativePath(file).c_str());
    test::WriteWholeFile(folder.Folder.NativePath("T.Rows"), "old rows");
    test::WriteWholeFile(folder.Folder.NativePath("T_New.Rows"), "new rows");
    test::WriteWholeFile(folder.Folder.NativePath("T.Keys"), "old keys");
    test::WriteWholeFile(folder.Folder.NativePath("Cat.dat"), std::string(5000, 'c') + "the old catalog");
    ASSERT_EQ(folder.State(), before);
    const int status = RunInChild([&](TCVNFileManager& childFiles) {
      static int32_t countdown;
      countdown = killAt;
      TCVNRollbackJournal::SetStepHook([](TCVNWriteStep) {
        if (--countdown == 0) raise(SIGKILL);
      });
      RunSwap(childFiles, folder);
    });
    TCVNRollbackJournal journal(files, folder.Folder.Path());
    journal.Recover(true);
    if (!WIFSIGNALED(status)) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(folder.State(), after);
      break;
    }
    // Every name, the catalog and the rows as they were, or (killed after
    // the commit) all of the swap.
    const std::string state = folder.State();
    ASSERT_TRUE(state == before || state == after) << state;
    if (state == before) ++undone;
  }
  // The seal of the renames, each rename, the seals of the catalog and the
  // header, and the files' flush each came before the commit.
  EXPECT_EQ(undone, 7);
}

TEST(JournalTest, ASwapThatFailsInTheProcessIsPutBackByTheRollback) {
  TSwapFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  test::WriteWholeFile(folder.Folder.NativePath("T.Rows"), "old rows");
  test::WriteWholeFile(folder.Folder.NativePath("T_New.Rows"), "new rows");
  test::WriteWholeFile(folder.Folder.NativePath("T.Keys"), "old keys");
  test::WriteWholeFile(folder.Folder.NativePath("Cat.dat"), "the old catalog");
  // The third rename finds its new name taken.
  test::WriteWholeFile(folder.Folder.NativePath("T.Keys.Old"), "in the way");
  const std::string before = folder.State();
  TCVNRollbackJournal journal(files, folder.Folder.Path());
  journal.Begin(false);
  EXPECT_THROW(journal.RenameFiles({{folder.Name("T.Rows"), folder.Name("T.Rows.Old")},
                                    {folder.Name("T_New.Rows"), folder.Name("T.Rows")},
                                    {folder.Name("T.Keys"), folder.Name("T.Keys.Old")}}),
               ECVNException);
  EXPECT_EQ(folder.Content("T_New.Rows"), "(none)");
  journal.Rollback();
  EXPECT_EQ(folder.State(), before);
  // The same after the whole file was journaled, rewritten, and its stream
  // given up for the rollback.
  journal.Begin(false);
  journal.RenameFiles({{folder.Name("T.Rows"), folder.Name("T.Rows.Old")}});
  journal.ProtectFile(folder.Name("Cat.dat"));
  test::WriteWholeFile(folder.Folder.NativePath("Cat.dat"), "torn");
  journal.ReleaseStreams();
  journal.Rollback();
  EXPECT_EQ(folder.State(), before);
}

TEST(JournalTest, AReaderWaitsForALiveWriterInsteadOfAskingForARepair) {
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  {
    test::TTestTableManager table(files, folder.Path());
    table.Open();
    CreateSlots(table);
    RunCycle(table, 1, false);
    table.Close();
  }
  // The writer stops for a while with its first header marked, then ends
  // its cycle normally.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipes[0]);
    static int signal;
    signal = pipes[1];
    TCVNRollbackJournal::SetStepHook([](TCVNWriteStep step) {
      if (step != TCVNWriteStep::HeaderMarked || signal < 0) return;
      const char ready = 1;
      if (write(signal, &ready, 1) != 1) _exit(3);
      signal = -1;
      usleep(300000);
    });
    test::TSharedOSFileManager childFiles;
    childFiles.Initialize();
    test::TTestTableManager table(childFiles, folder.Path());
    table.Open();
    RunCycle(table, 2, false);
    table.Close();
    _exit(0);
  }
  close(pipes[1]);
  char ready = 0;
  ASSERT_EQ(read(pipes[0], &ready, 1), 1);
  close(pipes[0]);
  // The BLOB file's header says a write is in progress while the writer
  // holds the journal: the reader waits for it and reads its cycle.
  test::TTestTableManager table(files, folder.Path());
  EXPECT_EQ(test::ErrorOf([&] { table.Open(); }), u"");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CycleHeld(table), 2);
}

// A commit hands every block to the system before it returns, buffered files
// included, so another reader of the disk sees the cycle. A durable cycle
// waits for the disk with the journal and every file whatever the files'
// flush-to-disk setting; any other waits only under that setting.
template <typename TFile>
void CheckCommitSyncs(bool flushDisk, bool durable) {
  SCOPED_TRACE(testing::Message() << (std::is_same_v<TFile, TCVNBufferedOSFile> ? "buffered" : "plain")
                                  << (flushDisk ? ", flush to disk" : "") << (durable ? ", durable" : ""));
  test::TTempFolder folder;
  test::TSyncCountingOSFileManager<TFile> files;
  files.FlushDisk = flushDisk;
  files.Initialize();
  test::TTestTableManager table(files, folder.Path());
  table.Open();
  CreateSlots(table);
  files.ClearSyncs();
  RunCycle(table, 1, durable);
  const bool waits = durable || flushDisk;
  EXPECT_EQ(files.Syncs(u"Rollback.CVNJnl") > 0, waits);
  // The journal waits twice however many files the cycle writes: for its
  // images before the first file is touched, and for its commit record.
  if (durable) {
    EXPECT_EQ(files.Syncs(u"Rollback.CVNJnl"), 2);
  }
  EXPECT_EQ(files.Syncs(u"Guests.CVNBlb") > 0, waits);
  EXPECT_EQ(files.Syncs(u"Guests.CVNPbl") > 0, waits);

  test::TSharedOSFileManager reader;
  reader.Initialize();
  test::TTestTableManager readerTable(reader, folder.Path());
  readerTable.Open();
  EXPECT_EQ(CycleHeld(readerTable), 1);
  readerTable.Close();
  table.Close();
}

// Two sessions of one process on one folder, on shared files and on files
// the process owns: while the first holds a cycle, the second's Begin ends in
// the journal's error after its time-out and leaves no cycle; once the
// second waits, the first's Commit hands it the journal.
TEST(JournalThreads, ASecondCycleWaitsForTheFirstOrTimesOut) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "files of the process" : "shared files");
    test::TTempFolder folder;
    test::TSharedOSFileManager shared;
    TCVNOSFileManager owned;
    TCVNFileManager& files = exclusive ? static_cast<TCVNFileManager&>(owned) : shared;
    files.Initialize();
    ASSERT_EQ(files.ExclusiveFileAccess(), exclusive);
    TCVNRollbackJournal first(files, folder.Path());
    TCVNRollbackJournal second(files, folder.Path());
    first.Begin(false);
    second.SetLockTimeout(30);
    int32_t code = 0;
    EXPECT_EQ(test::ErrorOf([&] { second.Begin(false); }, &code),
              u"File manager error (Cannot lock the rollback journal " + second.FullFileName() + u")");
    EXPECT_EQ(code, CVN_ERROR_FILE_MANAGER);
    EXPECT_FALSE(second.InCycle());

    second.SetLockTimeout(TCVNRollbackJournal::LockTimeout);
    std::u16string error = u"not run";
    std::thread waiter([&] {
      error = test::ErrorOf([&] {
        second.Begin(false);
        second.Commit();
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.Commit();
    waiter.join();
    EXPECT_EQ(error, u"");
    EXPECT_FALSE(first.InCycle());
  }
}

// A cycle of another process is honoured: Begin waits for it and ends in the
// journal's error after its time-out, and starts once the other cycle ended.
TEST(JournalTest, ACycleOfAnotherProcessKeepsBeginOutUntilItEnds) {
  test::TTempFolder folder;
  test::TSharedOSFileManager files;
  files.Initialize();
  int started[2], finish[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(finish), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(started[0]);
    close(finish[1]);
    test::TSharedOSFileManager childFiles;
    childFiles.Initialize();
    TCVNRollbackJournal journal(childFiles, folder.Path());
    journal.Begin(false);
    char byte = 1;
    if (write(started[1], &byte, 1) != 1 || read(finish[0], &byte, 1) != 1) _exit(3);
    journal.Commit();
    _exit(0);
  }
  close(started[1]);
  close(finish[0]);
  char byte = 0;
  ASSERT_EQ(read(started[0], &byte, 1), 1);
  TCVNRollbackJournal journal(files, folder.Path());
  journal.SetLockTimeout(50);
  int32_t code = 0;
  EXPECT_EQ(test::ErrorOf([&] { journal.Begin(false); }, &code),
            u"File manager error (Cannot lock the rollback journal " + journal.FullFileName() + u")");
  EXPECT_EQ(code, CVN_ERROR_FILE_MANAGER);
  EXPECT_FALSE(journal.InCycle());
  // The other process ends its cycle while this one waits.
  journal.SetLockTimeout(TCVNRollbackJournal::LockTimeout);
  ASSERT_EQ(write(finish[1], &byte, 1), 1);
  EXPECT_EQ(test::ErrorOf([&] { journal.Begin(false); }), u"");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(started[0]);
  close(finish[1]);
  if (journal.InCycle()) journal.Commit();
}

TEST(JournalTest, ADurableCommitWaitsForTheDiskWhateverTheFileSetting) {
  for (bool flushDisk : {false, true}) {
    for (bool durable : {false, true}) {
      CheckCommitSyncs<TCVNOSFile>(flushDisk, durable);
      CheckCommitSyncs<TCVNBufferedOSFile>(flushDisk, durable);
    }
  }
}

// Table and journal files hold guest data: only their owner may read them,
// and only the owner may enter a folder the engine makes. The folder of a
// new or renamed file reaches the disk with the next durable cycle in it, or
// at once for a rename under the flush-to-disk setting.
uint32_t ModeOf(const std::string& path) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0) return 0;
  return facts.st_mode & 07777;
}

TEST(JournalTest, NewFilesAreTheOwnersAndTheirFolderReachesTheDisk) {
  test::TTempFolder folder;
  test::TSyncCountingOSFileManager<TCVNOSFile> files;
  files.Initialize();
  ASSERT_TRUE(files.CreatePath(folder.Path("Hotel/Data")));
  EXPECT_EQ(ModeOf(folder.NativePath("Hotel")), 0700u);
  EXPECT_EQ(ModeOf(folder.NativePath("Hotel/Data")), 0700u);

  test::TTestTableManager table(files, folder.Path("Hotel/Data"));
  table.Open();  // each file is made and written in a durable cycle
  for (const char* name : {"Guests.CVNBlb", "Guests.CVNPbl", "Rollback.CVNJnl"})
    EXPECT_EQ(ModeOf(folder.NativePath("Hotel/Data/") + name), 0600u) << name;
  EXPECT_GT(files.FolderSyncs(u""), 0);
  files.ClearSyncs();
  CreateSlots(table);
  RunCycle(table, 1, true);
  EXPECT_EQ(files.FolderSyncs(u""), 0);  // nothing new in the folder

  // A rename outside the flush-to-disk setting waits for the next durable
  // cycle in the folder, whichever file it writes.
  const std::u16string copy = folder.Path("Hotel/Data/Guests.CVNBlb.Old");
  test::WriteWholeFile(folder.NativePath("Hotel/Data/Guests.CVNBlb.Old"), "old");
  files.RenameFile(copy, copy + u"2");
  EXPECT_EQ(files.FolderSyncs(u""), 0);
  RunCycle(table, 2, false);
  EXPECT_EQ(files.FolderSyncs(u""), 0);
  RunCycle(table, 3, true);
  EXPECT_EQ(files.FolderSyncs(u""), 1);
  table.Close();

  files.ClearSyncs();
  files.FlushDisk = true;
  files.RenameFile(copy + u"2", copy);
  EXPECT_EQ(files.FolderSyncs(u"Guests.CVNBlb.Old"), 1);
}

// The crash test: a child runs write cycles and is killed, either by the
// parent at a random moment or by itself at a chosen step of a chosen
// cycle. After every kill the parent opens the table, which must hold every
// cycle the child reported committed and at most the one it was writing,
// whole, and verify clean without a repair.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    test::TTestTableManager table(FFiles, FFolder.Path());
    table.Open();
    CreateSlots(table);
    table.Close();
  }

  // Runs the child; it reports each committed cycle on the pipe. With
  // killAt, the child kills itself at that occurrence of step. With
  // killAfterMicroseconds, the parent kills it that long after it reported
  // killAfterCycles cycles (counted from the child's progress, not from its
  // start, so that a slow machine still sees cycles cut at random points).
  // Answers the last cycle the child reported.
  int32_t RunChild(int32_t firstCycle, int32_t cycles, bool durable, TCVNWriteStep step, int32_t killAt,
                   int32_t killAfterCycles = 0, int32_t killAfterMicroseconds = 0) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipes[0]);
      static int32_t countdown;
      static TCVNWriteStep killStep;
      countdown = killAt;
      killStep = step;
      if (killAt > 0) {
        TCVNRollbackJournal::SetStepHook([](TCVNWriteStep value) {
          if (value == killStep && --countdown == 0) raise(SIGKILL);
        });
      }
      test::TSharedOSFileManager files;
      files.Initialize();
      test::TTestTableManager table(files, FFolder.Path());
      table.Open();
      for (int32_t cycle = firstCycle; cycle < firstCycle + cycles; ++cycle) {
        RunCycle(table, cycle, durable);
        if (write(pipes[1], &cycle, sizeof cycle) != sizeof cycle) _exit(3);
      }
      _exit(0);
    }
    close(pipes[1]);
    int32_t reported = firstCycle - 1;
    int32_t value = 0;
    if (killAfterMicroseconds > 0) {
      while (reported < firstCycle - 1 + killAfterCycles &&
             read(pipes[0], &value, sizeof value) == sizeof value)
        reported = value;
      usleep(static_cast<useconds_t>(killAfterMicroseconds));
      kill(child, SIGKILL);
    }
    while (read(pipes[0], &value, sizeof value) == sizeof value) reported = value;
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reported;
  }

  // The parent's check after a kill; answers the cycle the table holds.
  int32_t CheckTable(int32_t reported) {
    test::TTestTableManager table(FFiles, FFolder.Path());
    table.Open();
    const int32_t held = CycleHeld(table);
    EXPECT_TRUE(held == reported || held == reported + 1) << "held " << held << ", reported " << reported;
    table.Close();
    return held;
  }

  test::TTempFolder FFolder;
  test::TSharedOSFileManager FFiles;
};

TEST_F(CrashTest, AKillAtEachStepOfACycleLeavesAllOrNothing) {
  const std::vector<TCVNWriteStep> steps = {TCVNWriteStep::JournalSealed,   TCVNWriteStep::HeaderMarked,
                                            TCVNWriteStep::BlockRunWritten, TCVNWriteStep::HeaderWritten,
                                            TCVNWriteStep::FilesFlushed,    TCVNWriteStep::CommitWritten};
  int32_t held = 0;
  for (bool durable : {false, true}) {
    for (TCVNWriteStep step : steps) {
      for (int32_t occurrence : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << " #" << occurrence
                                        << (durable ? " durable" : ""));
        const int32_t reported = RunChild(held + 1, 3, durable, step, occurrence);
        held = CheckTable(reported);
      }
    }
  }
  EXPECT_GE(held, 6);
}

TEST_F(CrashTest, KillsAtRandomMomentsLeaveAllOrNothing) {
  std::mt19937 random(20240611);
  int32_t held = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int32_t reported =
        RunChild(held + 1, 400, round % 5 == 0, TCVNWriteStep::JournalSealed, 0,
                 1 + static_cast<int32_t>(random() % 3), 1 + static_cast<int32_t>(random() % 40000));
    held = CheckTable(reported);
  }
  EXPECT_GE(held, 20);
}

// The crash test of a whole table under an exclusive lock: rows with a
// BLOB each and their keys in an index, on buffered files, with caches small
// enough that a few rows fill them. The child inserts rows and writes the
// table whenever a cache wants it (and at its close); it is killed in the
// middle of such a cycle. The table must then hold a whole prefix of the
// rows, at least those the child reported written: every row with its BLOB
// and exactly one index entry, and nothing else.
std::u16string CodeOf(int32_t row) {
  std::u16string code = u"C" + IntToStr16(int64_t{row} * 7919 % 1000003);
  while (code.size() < 12) code.insert(1, 1, u'0');
  return code;
}

Bytes PhotoOf(int32_t row) {
  Bytes bytes(static_cast<size_t>(100 + row * 37 % 1500));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(row + i * 3);
  return bytes;
}

void DefineTable(test::TRowTable& table) {
  table.Definition.AddColumn(u"Code", CVN_TYPE_CHAR, 12);
  table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
  table.Definition.AddIndex(u"ByCode", 3, {u"Code"});
  table.WithIndexes = true;
  table.Published = false;
  table.RowBufferSize = 4096;
  table.IndexSizes = {1024, 8 * 1024};
  table.BlobSizes = {512, 8 * 512};
}

class TableCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    test::TRowTable table(FFiles, FFolder.Path());
    DefineTable(table);
    table.OpenRows();
    table.CloseRows();
  }

  // The child inserts rows from firstRow on and reports the last row of each
  // table write; it kills itself at that occurrence of step, or the parent
  // kills it killAfterMicroseconds after its first report. Answers the last
  // row reported.
  int32_t RunChild(int32_t firstRow, TCVNWriteStep step, int32_t killAt, int32_t killAfterMicroseconds = 0) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipes[0]);
      static int32_t countdown;
      static TCVNWriteStep killStep;
      countdown = killAt;
      killStep = step;
      if (killAt > 0) {
        TCVNRollbackJournal::SetStepHook([](TCVNWriteStep value) {
          if (value == killStep && --countdown == 0) raise(SIGKILL);
        });
      }
      test::TSyncCountingOSFileManager<TCVNBufferedOSFile> files;
      files.Initialize();
      test::TRowTable table(files, FFolder.Path());
      DefineTable(table);
      table.Exclusive = true;
      table.OpenRows();
      int32_t row = firstRow;
      for (; row < firstRow + 400; ++row) {
        table.InsertRow([&](TCVNRowValues& values) {
          values.Value(1).SetAsString(CodeOf(row));
          values.Value(2).SetAsBytes(PhotoOf(row));
        });
        if (table.WriteRowsWhenFull() && write(pipes[1], &row, sizeof row) != sizeof row) _exit(3);
      }
      table.CloseRows();
      --row;
      if (write(pipes[1], &row, sizeof row) != sizeof row) _exit(3);
      _exit(0);
    }
    close(pipes[1]);
    int32_t reported = firstRow - 1;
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
    return reported;
  }

  // Answers the rows the table holds after checking them.
  int32_t CheckTable(int32_t reported) {
    test::TRowTable table(FFiles, FFolder.Path());
    DefineTable(table);
    table.OpenRows();
    TCVNRowsetNavigator rows(table.Rows(), table.Engine.CharacterSet);
    const int32_t held = rows.GetRowCount();
    EXPECT_GE(held, reported);
    bool changes = false;
    for (int32_t row = 1; row <= held; ++row) {
      if (!rows.GotoNumber(row, CVN_DIRECTION_NONE, changes)) {
        ADD_FAILURE() << "row " << row << " missing";
        break;
      }
      TCVNRowValues& values = rows.RowValues();
      EXPECT_EQ(values.Value(0).AsInteger(), row);
      EXPECT_EQ(values.Value(1).AsString(), CodeOf(row)) << "row " << row;
      EXPECT_EQ(values.Value(2).AsBytes(), PhotoOf(row)) << "row " << row;
    }
    TCVNIndexNavigator& index = table.IndexNavigator(0);
    std::set<int32_t> indexed;
    std::u16string last;
    for (bool more = index.First(changes); more && !index.EoF(); more = index.Next(changes)) {
      const int32_t number = index.RowNumber();
      EXPECT_TRUE(indexed.insert(number).second) << "row " << number << " indexed twice";
      EXPECT_TRUE(number >= 1 && number <= held) << "index entry for row " << number << " of " << held;
      EXPECT_LT(last, CodeOf(number));
      last = CodeOf(number);
    }
    EXPECT_EQ(static_cast<int32_t>(indexed.size()), held);
    for (TCVNTableFileManager* file : table.TableFiles()) {
      bool found = true;
      EXPECT_TRUE(file->Verify(found, false));
      EXPECT_FALSE(found) << Utf16ToUtf8(file->FileName());
    }
    table.CloseRows();
    return held;
  }

  test::TTempFolder FFolder;
  test::TSharedOSFileManager FFiles;
};

TEST_F(TableCrashTest, AKillInTheMiddleOfATableWriteUnderAnExclusiveLockLeavesWholeRows) {
  struct TKill {
    TCVNWriteStep Step;
    int32_t Occurrence;
  };
  const std::vector<TKill> kills = {{TCVNWriteStep::BlockRunWritten, 1}, {TCVNWriteStep::BlockRunWritten, 2},
                                    {TCVNWriteStep::BlockRunWritten, 5}, {TCVNWriteStep::BlockRunWritten, 11},
                                    {TCVNWriteStep::HeaderMarked, 2},    {TCVNWriteStep::HeaderWritten, 4},
                                    {TCVNWriteStep::JournalSealed, 3},   {TCVNWriteStep::FilesFlushed, 2},
                                    {TCVNWriteStep::CommitWritten, 2}};
  int32_t held = 0;
  for (const TKill& k : kills) {
    SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(k.Step) << " #" << k.Occurrence);
    const int32_t reported = RunChild(held + 1, k.Step, k.Occurrence);
    held = CheckTable(reported);
  }
  std::mt19937 random(20261213);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int32_t reported =
        RunChild(held + 1, TCVNWriteStep::JournalSealed, 0, 1 + static_cast<int32_t>(random() % 20000));
    held = CheckTable(reported);
  }
  EXPECT_GE(held, 100);
}

}  // namespace
}  // namespace cvn
