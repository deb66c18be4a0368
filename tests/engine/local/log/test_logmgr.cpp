/*
 * Runs the event log manager on real files in a temporary folder and checks both the events it
 * reads back and the raw bytes on disk. A test builds one or more TLogSession objects over a file
 * manager, appends with LogEvent, then reads through BeginRead, First, Next and EndRead. The log
 * is a 4-byte number of the next record followed by fixed-size records, 1024 bytes with character
 * set 1 and 512 with 0, and it wraps to record 1 at its size limit. Sessions on one folder share
 * the lock and log files, so locking tests set sessions, threads or a child process against each
 * other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/log/cvnlogmgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The bytes are taken as unsigned char because a negative plain char would be sign-extended and 91
// would print as ffffff91. The four-character buffer holds exactly two digits, the space and the
// terminating zero.
std::string Hex(std::string_view bytes) {
  std::string text;
  char item[4];
  for (unsigned char byte : bytes) {
    std::snprintf(item, sizeof item, "%02x ", byte);
    text += item;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// One session of the configuration: its lock file and its event log.
struct TLogSession {
  // Members are built in declaration order and destroyed in reverse, so Config and Log must stay
  // declared before the two managers that refer to them, and LockManager before LogManager. The
  // lock manager is also opened first, because the log manager works through it.
  TLogSession(TTempFolder& folder, TCVNFileManager& files, int32_t characterSet)
      : LockManager(Config, files), LogManager(Log, LockManager, files, characterSet) {
    Log.SetName(u"Log");
    LockManager.SetFolder(folder.Path());
    LockManager.SetFileName(u"CVNConfig.CVNLck");
    LockManager.Open();
    LogManager.SetFolder(folder.Path());
    LogManager.SetFileName(u"CVNConfig.CVNLog");
    LogManager.Open();
  }

  TTestLockable Config{u"configuration", u"Configuration", ConfigLockSpace};
  TCVNLog Log{nullptr};
  TCVNConfigLockManager LockManager;
  TCVNLogManager LogManager;
};

// The number goes into SessionID as well as the text, so a test can identify an event without
// parsing its description. The eight-thread test relies on this to recover the writing thread.
TCVNLogEvent NumberedEvent(int32_t number) {
  TCVNLogEvent event;
  event.Description = u"Event " + IntToStr16(number);
  event.SessionID = number;
  return event;
}

class TLogFixture : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }
  // Goes straight to the disk, past the log manager, so a test can check the stored form while
  // sessions still have the log open.
  std::string LogBytes() const { return ReadWholeFile(FFolder.NativePath("CVNConfig.CVNLog")); }
  // The descriptions of every record, oldest first.
  static std::u16string ReadAll(TCVNLogManager& log) {
    std::u16string seen;
    TCVNLogEvent event;
    // BeginRead keeps writers out until EndRead, so First and Next walk a log that cannot wrap or
    // grow halfway through.
    log.BeginRead();
    for (bool more = log.First(event); more; more = log.Next(event)) seen += event.Description + u";";
    log.EndRead();
    return seen;
  }

  TTempFolder FFolder;
  TCVNEngineOSFileManager FFiles;
};

TEST_F(TLogFixture, FirstRecordIsGolden) {
  TLogSession session(FFolder, FFiles, 1);
  EXPECT_TRUE(LogBytes().empty());
  TCVNLogEvent event;
  event.Category = lcError;
  event.FunctionCode = fcOpenDatabase;
  event.ErrorCode = 401;
  event.Description = u"Db";
  // Eight different bytes, so that a wrong byte order or width shows up in the dump below.
  event.DateTime = 0x0102030405060708;
  event.ProductType = u"S";
  event.UserName = u"Al";
  event.ProcessName = u"lw";
  event.ThreadID = 7;
  event.SessionID = 3;
  event.SessionName = u"D";
  event.Address = u"1";
  event.Encrypted = true;
  session.LogManager.LogEvent(event);
  const std::string bytes = LogBytes();
  ASSERT_EQ(bytes.size(), 4u + 1024u);
  // Numbers are stored low byte first: 401 is 0x191 and appears as 91 01 00 00. A text is a 4-byte
  // count of characters, not bytes, followed here by two bytes per character, so "Db" takes 4 + 4
  // bytes. The version is 0x5a3c = 23100, which is 2.31 times 10000. The fields end after 91
  // bytes, the header included, which leaves five filler bytes in this window.
  EXPECT_EQ(Hex(bytes.substr(0, 96)),
            "02 00 00 00 "                                         // next record: 2
            "02 00 00 00 21 00 00 00 91 01 00 00 "                 // error, function 33, error 401
            "02 00 00 00 44 00 62 00 "                             // "Db"
            "08 07 06 05 04 03 02 01 "                             // date and time
            "3c 5a 00 00 00 00 00 00 0c 00 00 00 "                 // version 2.31, build 12
            "01 00 00 00 53 00 02 00 00 00 41 00 6c 00 "           // "S", "Al"
            "02 00 00 00 6c 00 77 00 07 00 00 00 03 00 00 00 "     // "lw", thread 7, session 3
            "01 00 00 00 44 00 00 00 00 00 01 00 00 00 31 00 01 "  // "D", "", "1", encrypted
            "00 00 00 00 00");                                     // filler
  // The unused rest of the record must be zeros up to its full 1024 bytes, so no stray memory
  // reaches the file.
  EXPECT_EQ(bytes.find_first_not_of('\0', 96), std::string::npos);
  EXPECT_EQ(session.LogManager.NextEventNumber(), 2);

  TCVNLogEvent back;
  session.LogManager.BeginRead();
  ASSERT_TRUE(session.LogManager.First(back));
  EXPECT_TRUE(back.Compare(event));
  EXPECT_EQ(back.CategoryName(), u"Error");
  EXPECT_EQ(back.FunctionName(), u"Open Database");
  EXPECT_FALSE(session.LogManager.Next(back));
  session.LogManager.EndRead();
}

// A record keeps whatever code it was written with: one this engine does not
// name reads back as itself and shows as "None"; a server procedure's code
// shows as a user function.
// Files that look missing to a name check, as the log does to a process that
// checks just before another process creates it.
class TLateFiles : public TCVNEngineOSFileManager {
 public:
  // Denies every name, so a log manager that trusted this answer alone would start a new log over
  // the existing one.
  bool FileExists(std::u16string_view /*value*/, TCVNFileOptions /*options*/) override { return false; }
};

// The first session is closed before the second opens with TLateFiles. The bytes are compared
// right after opening, before any write, because an open that emptied the file or rewrote its
// header would lose events 1 and 2.
TEST_F(TLogFixture, OpeningALogAnotherProcessJustMadeKeepsItsRecords) {
  {
    TLogSession first(FFolder, FFiles, 1);
    first.LogManager.LogEvent(NumberedEvent(1));
    first.LogManager.LogEvent(NumberedEvent(2));
  }
  const std::string before = LogBytes();
  TLateFiles late;
  late.Initialize();
  TLogSession second(FFolder, late, 1);
  EXPECT_EQ(LogBytes(), before);
  EXPECT_EQ(ReadAll(second.LogManager), u"Event 1;Event 2;");
  second.LogManager.LogEvent(NumberedEvent(3));
  EXPECT_EQ(ReadAll(second.LogManager), u"Event 1;Event 2;Event 3;");
}

TEST_F(TLogFixture, FunctionCodesRoundTripWithTheirNames) {
  TLogSession session(FFolder, FFiles, 1);
  // Two codes with names, one unnamed small code, one in the user function range and one negative.
  // The number itself must survive in each case, even where the name shown is "None".
  const struct {
    int32_t Code;
    const char16_t* Name;
  } cases[] = {{fcLoginToSession, u"Login to Session"},
               {fcCloseStore, u"Close Store"},
               {9, u"None"},
               {10001, u"User Function [10001]"},
               {-5, u"None"}};
  for (const auto& c : cases) {
    TCVNLogEvent event;
    event.FunctionCode = static_cast<TCVNFunctionCode>(c.Code);
    session.LogManager.LogEvent(event);
  }
  TCVNLogEvent back;
  session.LogManager.BeginRead();
  bool more = session.LogManager.First(back);
  // Walks the cases in step with the log, which works because records come back in the order they
  // were written.
  for (const auto& c : cases) {
    ASSERT_TRUE(more);
    EXPECT_EQ(back.FunctionCode, c.Code);
    EXPECT_EQ(back.FunctionName(), c.Name) << c.Code;
    more = session.LogManager.Next(back);
  }
  EXPECT_FALSE(more);
  session.LogManager.EndRead();
}

TEST_F(TLogFixture, WrapsAtTheLastWholeRecordAndReadsOldestFirst) {
  TLogSession session(FFolder, FFiles, 1);
  TCVNLogManager& log = session.LogManager;
  log.SetMaximumFileSize(CVN_MIN_LOG_FILE_SIZE);
  std::u16string expected;
  // 255 is the last count that fits: 4 + 255 * 1024 = 261124 bytes.
  for (int32_t number = 1; number <= 255; ++number) {
    log.LogEvent(NumberedEvent(number));
    expected += u"Event " + IntToStr16(number) + u";";
  }
  EXPECT_EQ(LogBytes().size(), 261124u);
  EXPECT_EQ(ReadAll(log), expected);  // unwrapped: record 1 to the end, chunk after chunk
  // Record 256 would end at 262148: it goes to record 1.
  log.LogEvent(NumberedEvent(256));
  log.LogEvent(NumberedEvent(257));
  const std::string bytes = LogBytes();
  ASSERT_EQ(bytes.size(), 261124u);
  // Events 256 and 257 took records 1 and 2, so the header names record 3. Once the log has
  // wrapped, that next record is also the oldest one, and reading starts there.
  EXPECT_EQ(Hex(bytes.substr(0, 4)), "03 00 00 00");
  // Offset 12 within a record, after the category, function and error numbers, holds the character
  // count of the description; "Event 256" has nine.
  EXPECT_EQ(Hex(bytes.substr(4 + 12, 4)), "09 00 00 00");  // "Event 256" in record 1
  expected.clear();
  // Events 1 and 2 were overwritten, so the expected text runs from 3, at record 3, through record
  // 255 and on to 257 in record 2.
  for (int32_t number = 3; number <= 257; ++number) expected += u"Event " + IntToStr16(number) + u";";
  EXPECT_EQ(ReadAll(log), expected);
}

TEST_F(TLogFixture, TextsAreCutToTheirMaximum) {
  TLogSession session(FFolder, FFiles, 1);
  TCVNLogEvent event;
  // Both texts are longer than their limits, 400 against 300 and 61 against 60. They are cut
  // silently: LogEvent raises no error and the rest of the record stays readable.
  event.Description = std::u16string(400, u'd');
  event.SessionDescription = std::u16string(61, u's');
  session.LogManager.LogEvent(event);
  TCVNLogEvent back;
  session.LogManager.BeginRead();
  ASSERT_TRUE(session.LogManager.First(back));
  session.LogManager.EndRead();
  EXPECT_EQ(back.Description, std::u16string(300, u'd'));
  EXPECT_EQ(back.SessionDescription, std::u16string(60, u's'));
}

// With character set 0 a character takes one byte and a record 512. All texts are filled to
// lengths that together overflow it: the fixed numbers and the Encrypted byte take 33 bytes, the
// seven length counts 28 and the characters 484 - 8 + 8, or 545 in total with the 8-byte date and
// version counted among the numbers.
TEST_F(TLogFixture, OverlongAnsiRecordIsShortenedToFit) {
  TLogSession session(FFolder, FFiles, 0);
  TCVNLogEvent full;
  full.Description = std::u16string(300, u'd');
  full.ProductType = std::u16string(10, u'p');
  full.UserName = std::u16string(30, u'u');
  full.ProcessName = std::u16string(30, u'r');
  full.SessionName = std::u16string(30, u'n');
  full.SessionDescription = std::u16string(60, u's');
  full.Address = std::u16string(16, u'a');
  full.Encrypted = true;
  session.LogManager.LogEvent(full);
  session.LogManager.LogEvent(NumberedEvent(2));
  const std::string bytes = LogBytes();
  ASSERT_EQ(bytes.size(), 4u + 2 * 512u);
  // 545 bytes would be needed: the description gives up 33 of its 300.
  EXPECT_EQ(Hex(bytes.substr(4 + 12, 4)), "0b 01 00 00");
  EXPECT_EQ(Hex(bytes.substr(4 + 511, 1)), "01");           // Encrypted, the record's last byte
  EXPECT_EQ(Hex(bytes.substr(4 + 512, 4)), "00 00 00 00");  // record 2 starts intact
  TCVNLogEvent back;
  session.LogManager.BeginRead();
  ASSERT_TRUE(session.LogManager.First(back));
  EXPECT_EQ(back.Description, std::u16string(267, u'd'));
  // Address and Encrypted lie behind the description, so they read back correctly only if the cut
  // was made in the description and not at the end of the record.
  EXPECT_EQ(back.Address, full.Address);
  EXPECT_TRUE(back.Encrypted);
  ASSERT_TRUE(session.LogManager.Next(back));
  EXPECT_EQ(back.Description, u"Event 2");
  session.LogManager.EndRead();
}

// Each session must take the next record number from the file and not from what it remembers: the
// first one's event 3 has to land after event 2, which the second session wrote in between.
TEST_F(TLogFixture, WritersOfTwoSessionsAppendInTurn) {
  TLogSession first(FFolder, FFiles, 1), second(FFolder, FFiles, 1);
  int32_t changes = 0;
  first.LogManager.SetOnLogEventsChanged([&](TCVNLockableConfigObject&) { ++changes; });
  first.LogManager.LogEvent(NumberedEvent(1));
  second.LogManager.LogEvent(NumberedEvent(2));
  first.LogManager.LogEvent(NumberedEvent(3));
  EXPECT_EQ(ReadAll(second.LogManager), u"Event 1;Event 2;Event 3;");
  second.LogManager.LogEvent(NumberedEvent(4));
  EXPECT_TRUE(first.LogManager.CheckForChanges());
  // The first call has already taken note of event 4, so a second call without a new write reports
  // nothing.
  EXPECT_FALSE(first.LogManager.CheckForChanges());
  EXPECT_EQ(changes, 3);  // two writes of its own and the other session's
  // LogEvent must leave no lock behind, or the other session could not append.
  EXPECT_TRUE(first.Log.LockState().Empty());
  EXPECT_EQ(first.Log.TransactionLockCount(), 0);
}

TEST_F(TLogFixture, ReadOnlyLogRefusesWritesAndStillReads) {
  {
    TLogSession writer(FFolder, FFiles, 1);
    writer.LogManager.LogEvent(NumberedEvent(1));
  }
  TLogSession session(FFolder, FFiles, 1);
  session.Log.SetReadOnly(true);
  try {
    session.LogManager.LogEvent(NumberedEvent(2));
    // Needed because a write that succeeds throws nothing, and the checks in the catch block would
    // then be skipped unnoticed.
    FAIL() << "a read-only log was written";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_UPDATE);
    EXPECT_TRUE(error.Message().ends_with(u"Log (The file is read-only)"));
  }
  // The refusal must leave the log as it was, with the earlier session's event still readable.
  EXPECT_EQ(ReadAll(session.LogManager), u"Event 1;");
}

TEST_F(TLogFixture, HeaderNamingNoRecordIsCorrupt) {
  {
    TLogSession writer(FFolder, FFiles, 1);
    writer.LogManager.LogEvent(NumberedEvent(1));
  }
  std::string bytes = LogBytes();
  // After one event the header holds 2. Changing the low byte is enough, since the number is
  // stored low byte first and its other bytes are zero.
  bytes[0] = 9;  // record 9 of a file of one record
  // The temporary stream is closed at the end of this statement, so the altered bytes are on disk
  // before the session opens the log.
  std::ofstream(FFolder.NativePath("CVNConfig.CVNLog"), std::ios::binary | std::ios::trunc) << bytes;
  TLogSession session(FFolder, FFiles, 1);
  try {
    session.LogManager.LogEvent(NumberedEvent(2));
    FAIL() << "a corrupt header was used";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_CORRUPT);
  }
  // The error arises in the middle of an append, so the locks must be released on the way out and
  // the file left untouched.
  EXPECT_TRUE(session.Log.LockState().Empty());
  EXPECT_EQ(LogBytes(), bytes);
}

// Returns 0 when the action succeeds. Exceptions other than ECVNException are not caught here and
// pass to the caller.
int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// A writer takes the log's transaction and write locks as one range: other
// sessions, whether they take the two one after the other or read, are kept
// out while it holds them, and it is kept out by any of theirs.
TEST_F(TLogFixture, UpdateLocksExcludeOtherWritersAndReaders) {
  TLogSession first(FFolder, FFiles, 1), second(FFolder, FFiles, 1);
  TCVNLockManager& locks = first.LockManager;
  TCVNLockManager& others = second.LockManager;
  // True means this call took the write lock as well as the transaction lock; the nested call
  // further down returns false.
  ASSERT_TRUE(locks.LockForUpdate(first.Log, 0));
  EXPECT_TRUE(first.Log.LockState().Contains(lsTransactionLocked));
  EXPECT_TRUE(first.Log.LockState().Contains(lsWriteLocked));
  for (TCVNLockType type : {ltTransaction, ltRead})
    EXPECT_EQ(ErrorCodeOf([&] { others.LockObject(second.Log, type, 0); }), CVN_ERROR_LOCK_OBJECT) << type;
  // A refused request must not be counted, or a later unlock would be out of step with the locks
  // really held.
  EXPECT_EQ(second.Log.TransactionLockCount(), 0);
  locks.UnlockForUpdate(first.Log);
  EXPECT_TRUE(first.Log.LockState().Empty());
  EXPECT_EQ(first.Log.TransactionLockCount(), 0);

  // The other session between the two steps of its update, then reading.
  ASSERT_TRUE(others.LockObject(second.Log, ltTransaction, 0));
  // The other session holds just the transaction lock here, and that alone must stop the update.
  EXPECT_EQ(ErrorCodeOf([&] { locks.LockForUpdate(first.Log, 0); }), CVN_ERROR_LOCK_OBJECT);
  // The failed attempt must not have kept a part of the range, or the other session could not go
  // on to its write lock.
  ASSERT_TRUE(others.LockObject(second.Log, ltWrite, 0));
  others.UnlockObject(second.Log, ltWrite);
  others.UnlockObject(second.Log, ltTransaction);
  second.LogManager.BeginRead();
  EXPECT_EQ(ErrorCodeOf([&] { locks.LockForUpdate(first.Log, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_TRUE(first.Log.LockState().Empty());
  EXPECT_EQ(first.Log.TransactionLockCount(), 0);
  second.LogManager.EndRead();

  // Inside a transaction of its own the update nests: the write lock is not
  // taken at level 2, and the outer transaction lock stays.
  ASSERT_TRUE(locks.LockObject(first.Log, ltTransaction, 0));
  EXPECT_FALSE(locks.LockForUpdate(first.Log, 0));
  EXPECT_EQ(first.Log.TransactionLockCount(), 2);
  // Drops one level, from 2 to 1. The lock in the file must remain, which the other session's
  // refused request then confirms.
  locks.UnlockForUpdate(first.Log);
  EXPECT_EQ(first.Log.TransactionLockCount(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { others.LockObject(second.Log, ltTransaction, 0); }), CVN_ERROR_LOCK_OBJECT);
  locks.UnlockObject(first.Log, ltTransaction);
  EXPECT_TRUE(others.LockObject(second.Log, ltTransaction, 0));
  others.UnlockObject(second.Log, ltTransaction);
}

// A writer of another process holding the log's transaction lock keeps an
// append waiting until it lets go; the append then lands after its record.
TEST_F(TLogFixture, AppendWaitsForAWriterOfAnotherProcess) {
  // The two processes advance by single characters: the child sends R once it holds the lock, the
  // parent answers G just before it appends, the child sends D after releasing and waits for Q
  // before it ends.
  TChildProcess child([&](TChildProcess& self) {
    TCVNEngineOSFileManager files;
    files.Initialize();
    TLogSession session(FFolder, files, 1);
    session.LockManager.LockObject(session.Log, ltTransaction, 0);
    self.Say('R');
    self.Hear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // An update nested in a transaction does not take the write lock itself, so the child takes it
    // before logging and releases the two in reverse order.
    session.LockManager.LockObject(session.Log, ltWrite, 0);
    session.LogManager.LogEvent(NumberedEvent(1));
    session.LockManager.UnlockObject(session.Log, ltWrite);
    session.LockManager.UnlockObject(session.Log, ltTransaction);
    self.Say('D');
    self.Hear();
  });
  ASSERT_EQ(child.Hear(), 'R');
  // Opening must not need the transaction lock: the child holds it until it has received G, which
  // is sent after this line.
  TLogSession session(FFolder, FFiles, 1);
  child.Say('G');
  const auto start = std::chrono::steady_clock::now();
  session.LogManager.LogEvent(NumberedEvent(2));
  // The child may start its 300 ms pause slightly before the clock is read here, so the bound is
  // 50 ms lower.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(child.Hear(), 'D');
  child.Say('Q');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadAll(session.LogManager), u"Event 1;Event 2;");
}

// ---- Exclusive file access: no other process can open the log -----------------------------

class TExclusiveFiles : public TCVNOSFileManager {};

// Writes the same two events through both kinds of file manager, in separate folders, and compares
// the files byte for byte. The log can then move between the modes, as the appends at the end
// check.
TEST_F(TLogFixture, ARecordWrittenWithExclusiveFilesIsTheSameAsInSharedMode) {
  const TCVNLogEvent event = NumberedEvent(7);
  {
    TLogSession shared(FFolder, FFiles, 1);
    shared.LogManager.LogEvent(event);
    shared.LogManager.LogEvent(NumberedEvent(8));
  }
  const std::string sharedBytes = LogBytes();
  TTempFolder other;
  std::string exclusiveBytes;
  {
    TExclusiveFiles files;
    files.Initialize();
    // Both sessions use one file manager, which lets them share a log that a second manager cannot
    // open.
    TLogSession first(other, files, 1), second(other, files, 1);
    first.LogManager.LogEvent(event);
    second.LogManager.LogEvent(NumberedEvent(8));  // after the first one's record
    EXPECT_EQ(first.Log.TransactionLockCount(), 0);
    EXPECT_TRUE(first.Log.LockState().Empty());
    // Read in this mode too.
    EXPECT_EQ(ReadAll(first.LogManager), u"Event 7;Event 8;");
    // No other process opens the log meanwhile.
    TExclusiveFiles otherProcess;
    otherProcess.Initialize();
    EXPECT_EQ(ErrorCodeOf([&] { otherProcess.OpenStream(other.Path("CVNConfig.CVNLog"), {foLockable}); }),
              CVN_ERROR_FILE_MANAGER);
  }
  // Read after the block has ended, when the sessions and their file manager are gone.
  exclusiveBytes = ReadWholeFile(other.NativePath("CVNConfig.CVNLog"));
  EXPECT_EQ(Hex(exclusiveBytes), Hex(sharedBytes));
  // Read back in shared mode, and appended to there.
  TLogSession later(other, FFiles, 1);
  TCVNLogEvent back;
  later.LogManager.BeginRead();
  ASSERT_TRUE(later.LogManager.First(back));
  EXPECT_TRUE(back.Compare(event));
  later.LogManager.EndRead();
  later.LogManager.LogEvent(NumberedEvent(9));
  EXPECT_EQ(ReadAll(later.LogManager), u"Event 7;Event 8;Event 9;");
}

TEST_F(TLogFixture, ExclusiveAppendsContinueAnExistingLogAndWrap) {
  {
    TLogSession shared(FFolder, FFiles, 1);
    for (int32_t i = 1; i <= 3; ++i) shared.LogManager.LogEvent(NumberedEvent(i));
  }
  TExclusiveFiles files;
  files.Initialize();
  TLogSession session(FFolder, files, 1);
  // Room for exactly five records. Three are already there, so events 4 and 5 fill it and event 6
  // starts again at record 1.
  session.LogManager.SetMaximumFileSize(4 + 5 * 1024);
  for (int32_t i = 4; i <= 7; ++i) session.LogManager.LogEvent(NumberedEvent(i));
  // Five records fit: events 6 and 7 went over the two oldest.
  EXPECT_EQ(ReadAll(session.LogManager), u"Event 3;Event 4;Event 5;Event 6;Event 7;");
  // Events 6 and 7 went into records 1 and 2, so record 3, which holds event 3, is both the next
  // to be written and the oldest.
  EXPECT_EQ(static_cast<uint8_t>(LogBytes()[0]), 3);
}

// Sessions of one process appending at once with exclusive file access: every
// record lands in a slot of its own and the header names the next one; a
// reader keeps the writers out while it reads.
class TExclusiveLogThreads : public TLogFixture {};

TEST_F(TExclusiveLogThreads, AppendsFromEightThreadsKeepEveryRecordAndTheHeader) {
  constexpr int32_t kThreads = 8;
  constexpr int32_t kEvents = 50;
  TExclusiveFiles files;
  files.Initialize();
  std::vector<std::unique_ptr<TLogSession>> sessions;
  // The sessions are opened one after another before any thread starts, so only the appends
  // compete.
  for (int32_t i = 0; i < kThreads; ++i) sessions.push_back(std::make_unique<TLogSession>(FFolder, files, 1));
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. Failures are
    // counted and checked after the join, since an exception leaving a thread would end the
    // program.
    threads.emplace_back([&, t] {
      for (int32_t e = 0; e < kEvents; ++e) {
        if (ErrorCodeOf([&] { sessions[t]->LogManager.LogEvent(NumberedEvent(t * 1000 + e)); }) != 0)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string bytes = ReadWholeFile(FFolder.NativePath("CVNConfig.CVNLog"));
  ASSERT_EQ(bytes.size(), 4u + kThreads * kEvents * 1024u);
  // Two bytes are enough: 8 * 50 + 1 = 401, which is 0x191.
  const uint32_t header = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8;
  EXPECT_EQ(header, static_cast<uint32_t>(kThreads * kEvents + 1));
  // Every event once, each thread's in the order it wrote them.
  std::vector<int32_t> nextOf(kThreads, 0);
  int32_t seen = 0;
  TCVNLogEvent event;
  TCVNLogManager& reader = sessions[0]->LogManager;
  reader.BeginRead();
  for (bool more = reader.First(event); more; more = reader.Next(event)) {
    const int32_t t = event.SessionID / 1000;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // SessionID is thread * 1000 + sequence, so 3007 is event 7 of thread 3. With each thread's
    // sequence unbroken from 0 and 400 events in total, none can be lost or doubled.
    EXPECT_EQ(event.SessionID % 1000, nextOf[t]++);
    ++seen;
  }
  reader.EndRead();
  EXPECT_EQ(seen, kThreads * kEvents);
}

TEST_F(TExclusiveLogThreads, AReaderKeepsWritersOutUntilItEnds) {
  TExclusiveFiles files;
  files.Initialize();
  TLogSession reading(FFolder, files, 1), writing(FFolder, files, 1);
  reading.LogManager.LogEvent(NumberedEvent(1));
  reading.LogManager.BeginRead();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    writing.LogManager.LogEvent(NumberedEvent(2));
    written = true;
  });
  // Gives the writer time to reach its append; had BeginRead not held it back, the flag would be
  // set by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(written.load());
  TCVNLogEvent event;
  ASSERT_TRUE(reading.LogManager.First(event));
  EXPECT_EQ(event.Description, u"Event 1");
  // The waiting event must not be visible to the read in progress.
  EXPECT_FALSE(reading.LogManager.Next(event));
  // Must come before the join, because the writer cannot finish while the read holds it out.
  reading.LogManager.EndRead();
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(ReadAll(reading.LogManager), u"Event 1;Event 2;");
}

}  // namespace
}  // namespace cvn::test
