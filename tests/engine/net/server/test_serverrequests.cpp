// The session-level requests over loopback, driven by the raw-frame client:
// databases and stores opened and closed, transactions committed and rolled
// back (the client's flush and keep-locks wishes honoured), the server's
// facts and times, a server procedure that sets its outputs and calls back,
// and the files of a store: upload, download, list, copy, rename, delete,
// and the names and counts refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn {
namespace {

using test::TBytes;
using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

// Each test starts with a server of its own and a client already logged in. Loopback must stay
// declared before Client: the client's constructor needs the server's port, and in the reverse
// order of destruction the client goes before its server.
class ServerRequestsThreads : public ::testing::Test {
 protected:
  ServerRequestsThreads() : Client(Loopback.Port()) {
    Client.Connect(test::kV231, true);
    Client.Login();
  }

  // The handle a request that opens something replies with.
  int32_t Open(int32_t code, std::u16string_view name, uint8_t lockType = 1) {
    const TWireReply reply = Client.Exchange(code, TWire().Str(name).Byte(lockType).bytes);
    // EXPECT is used because a Google Test ASSERT can't return from a method that has a result.
    // After a failure the reader still runs on the error's body, so the handle is then
    // meaningless.
    EXPECT_EQ(reply.code, 0);
    TWireReader reader(reply.body);
    const int32_t handle = reader.Int();
    // The reply holds the handle and nothing after it.
    EXPECT_EQ(reader.Remaining(), 0u);
    return handle;
  }
  // The code of a request's reply, whose body must be empty when it is 0.
  int32_t Code(int32_t code, const TBytes& body) {
    // This suits requests that answer success with no data. The body of an error is not looked at,
    // and requests that return data have to use Exchange directly.
    const TWireReply reply = Client.Exchange(code, body);
    if (reply.code == 0) {
      EXPECT_TRUE(reply.body.empty()) << code;
    }
    return reply.code;
  }
  // Whether a transaction of the application's own session can lock the
  // table at once (it rolls back what it started).
  bool TableFree(std::u16string_view table) {
    // The probe is a separate session made directly on the server's engine, so it competes for the
    // lock with the wire client's session.
    std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Loopback.server);
    TCVNDatabaseManager* database = administrator->OpenDatabase(u"Front", 1);
    bool free = true;
    try {
      // With a time-out of 0 a held table fails at once instead of making the test wait. Any
      // engine error counts as not free, so the database and table named must exist.
      database->StartTransaction({std::u16string(table)}, 0);
      database->Rollback();
    } catch (const ECVNException&) {
      free = false;
    }
    administrator->CloseDatabase(database);
    return free;
  }
  std::filesystem::path StoreFile(const std::string& name) {
    // This is the file's real place on disk, which lets the tests check results without going
    // through the server's own requests.
    return std::filesystem::path(Utf16ToUtf8(Loopback.folder.Path("files"))) / name;
  }

  test::TLoopbackServer Loopback;
  TWireClient Client;
};

// ---- Databases, stores and row locking ---------------------------------------------------------

TEST_F(ServerRequestsThreads, DatabasesAndStoresOpenAndClose) {
  const int32_t database = Open(fcOpenDatabase, u"Front");
  EXPECT_GT(database, 0);
  const int32_t store = Open(fcOpenStore, u"Files", 0);
  EXPECT_GT(store, 0);
  EXPECT_EQ(Code(fcCloseDatabase, TWire().Int(database).bytes), 0);
  EXPECT_EQ(Code(fcCloseStore, TWire().Int(store).bytes), 0);
  // A database or store that does not exist: the open's own error.
  for (const int32_t code : {int32_t(fcOpenDatabase), int32_t(fcOpenStore)}) {
    const TWireReply reply = Client.Exchange(code, TWire().Str(u"Nowhere").Byte(1).bytes);
    EXPECT_NE(reply.code, 0);
    // 1103 is what these tests get for unknown handles and malformed bodies, so a missing name
    // must be reported differently.
    EXPECT_NE(reply.code, 1103);
  }
  // Handles the session never gave out.
  EXPECT_EQ(Code(fcCloseDatabase, TWire().Int(store + 100).bytes), 1103);
  EXPECT_EQ(Code(fcCloseStore, TWire().Int(database + 100).bytes), 1103);
}

TEST_F(ServerRequestsThreads, RowLockingSettingsReachTheSession) {
  // The fields are the protocol, the retries, the wait and whether row changes are detected. They
  // are read back below as pessimistic, 3, 40 and false.
  EXPECT_EQ(Code(fcSetSessionRowLockingParameters, TWire().Byte(0).Int(3).Int(40).Bool(false).bytes), 0);
  // The session is returned locked and must be unlocked at the end. The checks in between are
  // EXPECTs, so a failing one still reaches the Unlock.
  TCVNServerUserSessionManager* session = Loopback.server.AcquireServerSession(Client.Handle(), true);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->TCVNSessionManager::RowLockProtocol(), rpPessimistic);
  EXPECT_EQ(session->TCVNSessionManager::RowLockRetries(), 3);
  EXPECT_EQ(session->TCVNSessionManager::RowLockWait(), 40);
  EXPECT_FALSE(session->TCVNSessionManager::DetectRowChanges());
  session->Unlock();
}

TEST_F(ServerRequestsThreads, TracedRequestsCarryTheirNamesAndHandles) {
  // Tracing is switched on before the first request, so that the open with the name Front is among
  // the traces.
  Loopback.server.SetTracing(true);
  const int32_t database = Open(fcOpenDatabase, u"Front");
  EXPECT_EQ(Code(fcStartTransaction, TWire().Int(database).Int(1).Str(u"Rooms").Int(0).bytes), 0);
  EXPECT_EQ(Code(fcRollbackTransaction, TWire().Int(database).bytes), 0);
  EXPECT_EQ(Code(fcCloseDatabase, TWire().Int(database).bytes), 0);
  // A reply is traced once it has gone.
  const auto closeTraced = [&] {
    const std::vector<std::u16string> traced = Loopback.Traces();
    return std::any_of(traced.begin(), traced.end(), [](const std::u16string& info) {
      return info.rfind(u"Additional Trace Data: Database Objects", 0) == 0;
    });
  };
  // The client can have its reply before the server has traced it, so the test polls. The close is
  // the last request, which makes its trace the one to wait for.
  EXPECT_TRUE(test::WaitUntil(closeTraced));
  Loopback.server.SetTracing(false);
  const std::vector<std::u16string> traced = Loopback.Traces();
  const auto has = [&](std::u16string_view info) {
    // An entry must match as a whole. For handle 3 the lone "Handle: 3" has to be an entry of its
    // own, apart from the longer one that goes on with the time-out and the tables.
    return std::find(traced.begin(), traced.end(), info) != traced.end();
  };
  const std::u16string handle = u"Handle: " + IntToStr16(database);
  EXPECT_TRUE(has(u"Name: Front"));
  EXPECT_TRUE(has(handle));
  EXPECT_TRUE(has(handle + u"\r\nTimeout: 0\r\nTables: \r\nRooms"));
}

// ---- Transactions ------------------------------------------------------------------------------

TEST_F(ServerRequestsThreads, TransactionsCommitAndRollBack) {
  const int32_t database = Open(fcOpenDatabase, u"Front");
  auto start = [&](std::vector<std::u16string> tables) {
    TWire wire;
    // The body is the handle, the number of tables, their names and the time-out. For Rooms alone
    // that is handle, 1, "Rooms", 0; an empty list sends a count of 0 and no names.
    wire.Int(database).Int(int32_t(tables.size()));
    for (const std::u16string& table : tables) wire.Str(table);
    wire.Int(0);
    return Code(fcStartTransaction, wire.bytes);
  };
  // Rolled back: the table's transaction lock goes.
  ASSERT_EQ(start({u"Rooms"}), 0);
  EXPECT_FALSE(TableFree(u"Rooms"));
  // The lock covers only the table that was named.
  EXPECT_TRUE(TableFree(u"Guests"));
  EXPECT_EQ(Code(fcRollbackTransaction, TWire().Int(database).bytes), 0);
  EXPECT_TRUE(TableFree(u"Rooms"));
  // No table named: every table. Committed as an older client sends it.
  ASSERT_EQ(start({}), 0);
  EXPECT_FALSE(TableFree(u"Guests"));
  // The older form is the handle alone, without the two flags that follow it below. Sent like
  // this, the commit gives up its locks.
  EXPECT_EQ(Code(fcCommitTransaction, TWire().Int(database).bytes), 0);
  EXPECT_TRUE(TableFree(u"Guests"));
  EXPECT_NE(Code(fcRollbackTransaction, TWire().Int(database).bytes), 0);  // none left
  // Committed keeping its locks: the transaction goes on.
  ASSERT_EQ(start({u"Rooms"}), 0);
  // The second flag keeps the locks, so Rooms is still held after this commit. The next commit
  // sends it as false and frees the table.
  EXPECT_EQ(Code(fcCommitTransaction, TWire().Int(database).Bool(false).Bool(true).bytes), 0);
  EXPECT_FALSE(TableFree(u"Rooms"));
  EXPECT_EQ(Code(fcCommitTransaction, TWire().Int(database).Bool(true).Bool(false).bytes), 0);
  EXPECT_TRUE(TableFree(u"Rooms"));
  // A table held elsewhere past the time-out: the start's error, nothing held.
  std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Loopback.server);
  // The administrator holds Guests while the client asks for Rooms and Guests with a time-out of
  // 0, so the start has to fail.
  TCVNDatabaseManager* held = administrator->OpenDatabase(u"Front", 1);
  held->StartTransaction({u"Guests"}, 0);
  const int32_t refused = start({u"Rooms", u"Guests"});
  EXPECT_NE(refused, 0);
  EXPECT_NE(refused, 1103);
  held->Rollback();
  administrator->CloseDatabase(held);
  administrator.reset();
  // Rooms was free when the start was refused, so this shows that no lock on it was left behind by
  // the failed attempt.
  EXPECT_TRUE(TableFree(u"Rooms"));
}

TEST_F(ServerRequestsThreads, OlderClientsStartTransactionsWithoutATimeOut) {
  // This second client has a session of its own beside the fixture's. Its start request ends after
  // the table names, and the server must not expect a time-out there.
  TWireClient old(Loopback.Port());
  old.Connect(test::kV202, true);
  old.Login();
  const TWireReply opened = old.Exchange(fcOpenDatabase, TWire().Str(u"Front").Byte(1).bytes);
  ASSERT_EQ(opened.code, 0);
  const int32_t database = TWireReader(opened.body).Int();
  EXPECT_EQ(old.Exchange(fcStartTransaction, TWire().Int(database).Int(1).Str(u"Rooms").bytes).code, 0);
  EXPECT_FALSE(TableFree(u"Rooms"));
  EXPECT_EQ(old.Exchange(fcRollbackTransaction, TWire().Int(database).bytes).code, 0);
}

// ---- The server --------------------------------------------------------------------------------

TEST_F(ServerRequestsThreads, ServerFactsAndTimes) {
  EXPECT_EQ(Client.Exchange(fcGetServerName).body, TWire().Str(u"CVNSrvr").bytes);
  EXPECT_EQ(Client.Exchange(fcGetServerDescription).body, TWire().Str(u"Corvane Server").bytes);
  const TWireReply local = Client.Exchange(fcGetServerDateTime);
  const TWireReply utc = Client.Exchange(fcGetServerUTCDateTime);
  ASSERT_EQ(local.code, 0);
  ASSERT_EQ(utc.code, 0);
  const double localTime = TWireReader(local.body).Double();
  const double utcTime = TWireReader(utc.body).Double();
  // Days since 1899-12-30: today, apart by the time-zone offset.
  const double now = TimeStampToVCLDateTime(Clock().Now(true));
  // The unit is a day, so 1.0 / 24 allows one hour.
  EXPECT_NEAR(utcTime, now, 1.0 / 24);
  // The offset is local time minus UTC: at two hours ahead it is 2 / 24, about 0.083.
  const double offset = TimeStampToVCLDateTime(Clock().Now(false)) - now;
  // The two times come from separate requests, so their difference may be off by the time between
  // them; one minute is allowed.
  EXPECT_NEAR(localTime - utcTime, offset, 1.0 / 24 / 60);
}

TEST_F(ServerRequestsThreads, ServerProcedureSetsOutputsAndCallsBack) {
  // The handler runs on the server while the client waits for its reply. Its outcome depends on
  // the client's answer to the progress callback: with 7 nights, true gives 7 * 3 = 21 and false
  // gives -1.
  Loopback.SetProcedure([](TCVNServerEngineManagerProcedure& procedure) {
    ASSERT_EQ(procedure.Name(), u"CountGuests");
    const int32_t nights = procedure.ParamValues().FindByName(u"Nights").AsInteger();
    const bool goOn = procedure.DoProgress(50);
    procedure.DoStatusMessage(u"Counting");
    procedure.ParamValues().FindByName(u"Total").SetAsInteger(goOn ? nights * 3 : -1);
  });
  TCVNParamValues params(csUnicode);
  TCVNParamValue& nights = params.CreateNew();
  nights.SetName(u"Nights");
  nights.SetParamType(ptInput);
  nights.SetDataType(CVN_TYPE_INTEGER);
  nights.SetAsInteger(7);
  // The reference to Total is kept, as both runs load their result into this same parameter.
  TCVNParamValue& total = params.CreateNew();
  total.SetName(u"Total");
  total.SetParamType(ptOutput);
  total.SetDataType(CVN_TYPE_INTEGER);
  TCVNMemoryStream saved(csUnicode);
  params.Save(saved);
  TWire call;
  // The request's body is the procedure's name followed directly by the saved parameter list.
  call.Str(u"CountGuests");
  call.Bytes(TBytes(saved.Memory(), saved.Memory() + saved.Size()));

  // Send is used rather than Exchange, because callbacks arrive before the reply and the test has
  // to answer each of them.
  Client.Send(10000, call.bytes);
  const TWireReply progress = Client.Receive();
  ASSERT_EQ(progress.code, 9001);
  EXPECT_EQ(progress.body, TWire().Int(50).bytes);
  // The client may ask the server meanwhile; its answer comes first.
  EXPECT_EQ(Client.Exchange(fcGetServerName).body, TWire().Str(u"CVNSrvr").bytes);
  // 9999 answers the callback that is waiting, and its flag becomes the result of DoProgress in
  // the handler.
  Client.Send(9999, TWire().Bool(true).bytes);
  const TWireReply status = Client.Receive();
  ASSERT_EQ(status.code, 9002);
  EXPECT_EQ(status.body, TWire().Str(u"Counting").bytes);
  // The status message waits for an answer too, although the handler makes no use of it.
  Client.Send(9999, TWire().Bool(true).bytes);
  const TWireReply reply = Client.Receive();
  ASSERT_EQ(reply.code, 0);
  TCVNMemoryStream outputs(csUnicode);
  outputs.Write(reply.body.data(), int32_t(reply.body.size()));
  outputs.SetPosition(0);
  // Total is cleared first, so that the 21 below can only have come from the reply.
  total.SetNull(true);
  params.LoadOutputParams(outputs);
  EXPECT_EQ(total.AsInteger(), 21);
  // Reading the outputs must use up the whole body, with no bytes left over.
  EXPECT_EQ(outputs.Position(), outputs.Size());

  // A client that answers the progress with false stops the work.
  Client.Send(10000, call.bytes);
  ASSERT_EQ(Client.Receive().code, 9001);
  Client.Send(9999, TWire().Bool(false).bytes);
  // The handler sends its status message whatever the progress answer was, so this callback comes
  // in the second run as well.
  ASSERT_EQ(Client.Receive().code, 9002);
  Client.Send(9999, TWire().Bool(true).bytes);
  const TWireReply stopped = Client.Receive();
  // Stopping is the handler's own decision and no error: the code is still 0, and only the output
  // tells the difference.
  ASSERT_EQ(stopped.code, 0);
  // The stream is emptied before reuse, so that no bytes of the first reply remain behind the
  // second.
  outputs.SetSize(0);
  outputs.Write(stopped.body.data(), int32_t(stopped.body.size()));
  outputs.SetPosition(0);
  params.LoadOutputParams(outputs);
  EXPECT_EQ(total.AsInteger(), -1);
}

// ---- Store files -------------------------------------------------------------------------------

TEST_F(ServerRequestsThreads, StoreFilesGoUpAndDownAndAreCopiedRenamedAndDeleted) {
  const int32_t store = Open(fcOpenStore, u"Files", 0);
  // 65,636 bytes are 100 more than one read of 65,536, which makes the second read of the download
  // a short one.
  TBytes content(65636);
  // index * 7 alone would repeat every 256 bytes; index / 251 shifts the pattern along. Index 0
  // gives 0 and index 256 gives 1, so lost, repeated or swapped pieces show up in the comparison.
  for (size_t index = 0; index < content.size(); ++index) content[index] = uint8_t(index * 7 + index / 251);

  // Upload in two pieces.
  ASSERT_EQ(Code(fcBeginWritingFileToStore, TWire().Int(store).Str(u"guests.dat").bytes), 0);
  size_t sent = 0;
  // The pieces are 40,000 and 25,636 bytes. The requests carry no offset, so the second must be
  // written where the first ended.
  for (const size_t piece : {size_t(40000), content.size() - 40000}) {
    const TBytes part(content.begin() + long(sent), content.begin() + long(sent + piece));
    const TWireReply written =
        Client.Exchange(fcWriteFileToStore, TWire().Int(store).Int(int32_t(piece)).Bytes(part).bytes);
    ASSERT_EQ(written.code, 0);
    // The reply is the number of bytes written.
    EXPECT_EQ(written.body, TWire().Int(int32_t(piece)).bytes);
    sent += piece;
  }
  ASSERT_EQ(Code(fcEndWritingFileToStore, TWire().Int(store).bytes), 0);
  {
    // The block closes the file again before the requests that read, copy and delete it.
    std::ifstream file(StoreFile("guests.dat"), std::ios::binary);
    const TBytes onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, content);
  }

  // Download: 65,536 bytes asked 100 bytes before the end give 100.
  const TWireReply begun =
      Client.Exchange(fcBeginReadingFileFromStore, TWire().Int(store).Str(u"guests.dat").bytes);
  ASSERT_EQ(begun.code, 0);
  EXPECT_EQ(begun.body, TWire().Large(65636).bytes);
  // A read names only the store and a count. The server keeps the position, so the same request
  // sent twice gives 65,536 bytes and then the remaining 100.
  const TWireReply first = Client.Exchange(fcReadFileFromStore, TWire().Int(store).Int(65536).bytes);
  ASSERT_EQ(first.code, 0);
  TWireReader firstReader(first.body);
  // The count comes first and tells how many bytes follow; it can be smaller than the count asked
  // for.
  ASSERT_EQ(firstReader.Int(), 65536);
  TBytes received = firstReader.Bytes(65536);
  EXPECT_EQ(firstReader.Remaining(), 0u);
  const TWireReply last = Client.Exchange(fcReadFileFromStore, TWire().Int(store).Int(65536).bytes);
  ASSERT_EQ(last.code, 0);
  TWireReader lastReader(last.body);
  ASSERT_EQ(lastReader.Int(), 100);
  const TBytes tail = lastReader.Bytes(100);
  EXPECT_EQ(lastReader.Remaining(), 0u);
  received.insert(received.end(), tail.begin(), tail.end());
  EXPECT_EQ(received, content);
  // Past the end, and nothing asked: nothing read.
  EXPECT_EQ(Client.Exchange(fcReadFileFromStore, TWire().Int(store).Int(10).bytes).body,
            TWire().Int(0).bytes);
  EXPECT_EQ(Client.Exchange(fcReadFileFromStore, TWire().Int(store).Int(0).bytes).body, TWire().Int(0).bytes);
  ASSERT_EQ(Code(fcEndReadingFileFromStore, TWire().Int(store).bytes), 0);

  // Copy, rename, delete.
  ASSERT_EQ(Code(fcCopyFileInStore, TWire().Int(store).Str(u"guests.dat").Str(u"copy.dat").bytes), 0);
  ASSERT_EQ(Code(fcRenameFileInStore, TWire().Int(store).Str(u"copy.dat").Str(u"archive.dat").bytes), 0);
  // A rename leaves no file under the old name, and the size shows that the copied content came
  // along.
  EXPECT_FALSE(std::filesystem::exists(StoreFile("copy.dat")));
  EXPECT_EQ(std::filesystem::file_size(StoreFile("archive.dat")), content.size());
  ASSERT_EQ(Code(fcDeleteFileInStore, TWire().Int(store).Str(u"guests.dat").bytes), 0);
  EXPECT_FALSE(std::filesystem::exists(StoreFile("guests.dat")));

  // The listing: its layout, one file.
  const TWireReply listed = Client.Exchange(fcListStoreFiles, TWire().Int(store).Str(u"*.dat").bytes);
  ASSERT_EQ(listed.code, 0);
  TWireReader list(listed.body);
  // One file is left: guests.dat was deleted, and the copy now goes by the name archive.dat.
  ASSERT_EQ(list.Int(), 1);
  EXPECT_EQ(list.Int(), 0);  // a plain file
  EXPECT_EQ(list.Str(), u"archive.dat");
  // The Large values on either side of the size are read only to keep the reader in step; their
  // content is not checked.
  list.Large();
  EXPECT_EQ(list.Large(), int64_t(content.size()));
  list.Large();
  EXPECT_EQ(list.Remaining(), 0u);

  // A cancelled upload leaves no file.
  ASSERT_EQ(Code(fcBeginWritingFileToStore, TWire().Int(store).Str(u"partial.dat").bytes), 0);
  // Three bytes are really sent before the cancel, so the check covers an upload that already had
  // data.
  ASSERT_EQ(Client.Exchange(fcWriteFileToStore, TWire().Int(store).Int(3).Byte(1).Byte(2).Byte(3).bytes).code,
            0);
  ASSERT_EQ(Code(fcCancelWritingFileToStore, TWire().Int(store).bytes), 0);
  EXPECT_FALSE(std::filesystem::exists(StoreFile("partial.dat")));
}

TEST_F(ServerRequestsThreads, FileNamesThatAreNoPlainNamesAreRefused) {
  const int32_t store = Open(fcOpenStore, u"Files", 0);
  // ok.dat gives copy and rename a valid source, so that the bad name is the only reason left for
  // a refusal.
  ASSERT_EQ(Code(fcBeginWritingFileToStore, TWire().Int(store).Str(u"ok.dat").bytes), 0);
  ASSERT_EQ(Code(fcEndWritingFileToStore, TWire().Int(store).bytes), 0);
  // The names cover an empty one, the two dot names, a parent folder, an absolute path, subfolders
  // with either slash, a drive prefix and an embedded null. The last needs its length of 8 given:
  // built from the literal alone, the string would end at the null and be just "nul".
  const std::u16string names[] = {
      u"",
      u".",
      u"..",
      u"../escape.dat",
      u"/tmp/escape.dat",
      u"sub/escape.dat",
      u"sub\\x.dat",
      u"C:escape",
      std::u16string(u"nul\0.dat", 8),
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    // This array and the codes below are matched by index, so a new case needs an entry in both.
    // Copy appears twice, once with the bad name as the target and once as the source.
    const TWire requests[] = {
        TWire().Int(store).Str(name),
        TWire().Int(store).Str(name),
        TWire().Int(store).Str(u"ok.dat").Str(name),
        TWire().Int(store).Str(name).Str(u"ok2.dat"),
        TWire().Int(store).Str(u"ok.dat").Str(name),
        TWire().Int(store).Str(name),
    };
    const int32_t codes[] = {fcBeginReadingFileFromStore, fcBeginWritingFileToStore, fcCopyFileInStore,
                             fcCopyFileInStore,           fcRenameFileInStore,       fcDeleteFileInStore};
    for (size_t index = 0; index < std::size(codes); ++index) {
      const TWireReply reply = Client.Exchange(codes[index], requests[index].bytes);
      EXPECT_EQ(reply.code, 1306) << codes[index];
    }
  }
  // The refused requests must have left the valid file alone and created nothing.
  EXPECT_TRUE(std::filesystem::exists(StoreFile("ok.dat")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("ok2.dat")));
  // "../escape.dat" taken from the store's folder would land one level up, in the test folder
  // itself, so that is where the test looks.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(Loopback.folder.Path())) / "escape.dat"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape.dat"));
}

TEST_F(ServerRequestsThreads, ByteCountsAreCheckedBeforeAnythingIsRead) {
  const int32_t store = Open(fcOpenStore, u"Files", 0);
  ASSERT_EQ(Code(fcBeginWritingFileToStore, TWire().Int(store).Str(u"counts.dat").bytes), 0);
  EXPECT_EQ(Code(fcWriteFileToStore, TWire().Int(store).Int(-1).bytes), 1103);
  // Five bytes are announced but one is sent. The count has to be checked against what the body
  // really holds, not only for its sign.
  EXPECT_EQ(Code(fcWriteFileToStore, TWire().Int(store).Int(5).Byte(1).bytes), 1103);
  EXPECT_EQ(Code(fcWriteFileToStore, TWire().Int(store).Int(0x7FFFFFFF).Byte(1).bytes), 1103);
  ASSERT_EQ(Code(fcEndWritingFileToStore, TWire().Int(store).bytes), 0);
  // The refused writes left the upload open, as it could still be ended, and the size of 0 shows
  // that not even the one byte sent with them was written.
  EXPECT_EQ(std::filesystem::file_size(StoreFile("counts.dat")), 0u);
  ASSERT_EQ(Client.Exchange(fcBeginReadingFileFromStore, TWire().Int(store).Str(u"counts.dat").bytes).code,
            0);
  EXPECT_EQ(Code(fcReadFileFromStore, TWire().Int(store).Int(-65536).bytes), 1103);
  // This count is positive but larger than a reply can carry, so it is refused although the file
  // is empty.
  EXPECT_EQ(Code(fcReadFileFromStore, TWire().Int(store).Int(0x7FFFFFFF).bytes), 1103);
  // The largest count a reply can carry reads what the file has.
  const TWireReply largest =
      Client.Exchange(fcReadFileFromStore, TWire().Int(store).Int(CVNMaxFrameBodySize - 4).bytes);
  // Four bytes of the largest body go to the count itself, hence the - 4 above. The count is
  // accepted, and the empty file gives a 0 with no bytes after it.
  EXPECT_EQ(largest.code, 0);
  EXPECT_EQ(largest.body, TWire().Int(0).bytes);
}

}  // namespace
}  // namespace cvn
