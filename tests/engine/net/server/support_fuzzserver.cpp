/*
 * Plays one fuzz input as the life of a single client connection against a server in the same
 * process, and aborts when the server breaks a rule about replies or sessions. The first byte
 * selects a family of request codes and sets flags; the rest is a run of records, each a code, a
 * two-byte length and a body. ServerFuzzInput cuts these records out and hands them to a
 * connection thread object without a socket, which frames each one in memory, has the engine
 * handle it and reports the reply's code. The server, its database and its store are built once
 * and shared by the inputs, while the thread object, sessions and new store files last for one
 * input. Seeds are written in the same byte layout, so the record format, the code tables and the
 * seed builder have to change together.
 */
#include "tests/engine/net/server/support_fuzzserver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_server.h"

namespace cvn::test {

namespace {

using TBytes = std::vector<uint8_t>;

// The two versions lie on either side of the thresholds in HandshakeBody: 23100 passes all three
// and gives the longest body, 10800 passes none and gives the shortest.
constexpr int64_t kNewClient = 23100;
constexpr int64_t kOldClient = 10800;
// Requests of one input at most, so that every input stays quick.
constexpr int32_t kMaxRequests = 64;

// Ends the process instead of throwing, so no catch block on the way up can swallow a broken rule
// and a fuzzing driver sees a crash. Destructors do not run after abort, so the shared server is
// not closed on this path.
[[noreturn]] void Fail(const char* rule) {
  std::fprintf(stderr, "server fuzz: %s\n", rule);
  std::abort();
}

void Check(bool holds, const char* rule) {
  if (!holds) Fail(rule);
}

// Request bodies laid out field by field as the wire has them.
class TBody {
 public:
  // Appends the object bytes of the value, so the width on the wire is the width of T. Callers
  // must therefore settle the type first, as Bool does with uint8_t. Int(12) appends 0C 00 00 00.
  template <typename T>
  TBody& Put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // every host the engine builds for is little-endian
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
    return *this;
  }
  TBody& Int(int32_t value) { return Put(value); }
  TBody& Large(int64_t value) { return Put(value); }
  TBody& Bool(bool value) { return Put(uint8_t(value ? 1 : 0)); }
  TBody& Byte(uint8_t value) { return Put(value); }
  // The count is in UTF-16 units, not bytes, and no terminator follows: u"Desk" becomes 04 00 00
  // 00 and then 8 bytes, 12 in all. An empty string is just four zero bytes.
  TBody& Str(std::u16string_view value) {
    Int(int32_t(value.size()));
    for (char16_t unit : value) Put(uint16_t(unit));
    return *this;
  }
  // Writes no length of its own; where the request wants one, the caller puts it first, as in
  // Int(5).Raw of five bytes.
  TBody& Raw(const TBytes& value) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }

  // The chained calls return a reference, so reading this at the end of a chain on a temporary
  // names a member that dies with the full expression. It must be copied into a value, never bound
  // to a reference.
  TBytes bytes;
};

// The optional fields are appended in ascending order of version, so an older client's body is a
// strict prefix of the newer layout apart from the version itself. With 23100 the three additions
// come to 4 + 1 + 8 = 13 bytes more than with 10800.
TBytes HandshakeBody(int64_t version) {
  TBody body;
  body.Large(version).Int(12).Str(u"CVNVCLCS").Bool(false).Str(u"frontdesk").Str(u"Desk").Str(u"Front desk");
  body.Int(42).Bool(false).Byte(1).Int(7).Int(250).Bool(true).Bool(false).Put(uint32_t(500));
  if (version >= 20100) body.Int(3);
  if (version >= 20300) body.Bool(true);
  if (version >= 22800) body.Int(16).Int(8);
  return body.bytes;
}

// The defaults are the account whose login ServerFuzzInput requires to succeed, so they must match
// what the test server accepts.
TBytes LoginBody(std::u16string_view user = u"Administrator", std::u16string_view password = u"KTWStandby") {
  return TBody().Str(user).Str(password).bytes;
}

// The codes of each family; a code byte indexes them (modulo their count).
const std::vector<int32_t>& FamilyCodes(int32_t family) {
  // The position of a code is part of the input format. Seeds name codes by index, for example
  // Add(9) in family 6 is fcPrepareScript, so inserting or reordering entries changes what seeds
  // and stored inputs mean. Appending keeps the indexes but still shifts bytes that wrapped around
  // the old count.
  static const std::vector<int32_t> codes[kServerFuzzFamilies] = {
      {fcConnectSession, fcReconnectSession, fcLoginToSession, fcLogoutFromSession, fcPingServer},
      {fcSetSessionRowLockingParameters, fcOpenDatabase, fcCloseDatabase, fcOpenStore, fcCloseStore},
      {fcOpenDatabase, fcStartTransaction, fcCommitTransaction, fcRollbackTransaction, fcCloseDatabase},
      {fcGetServerName, fcGetServerDescription, fcGetServerDateTime, fcGetServerUTCDateTime,
       CVN_FIRST_USER_FUNCTION_CODE},
      {fcOpenStore, fcListStoreFiles, fcBeginReadingFileFromStore, fcReadFileFromStore,
       fcCancelReadingFileFromStore, fcEndReadingFileFromStore, fcBeginWritingFileToStore, fcWriteFileToStore,
       fcCancelWritingFileToStore, fcEndWritingFileToStore, fcCopyFileInStore, fcRenameFileInStore,
       fcDeleteFileInStore, fcCloseStore},
      {},  // any code: the input holds the code
      {fcOpenDatabase,     fcPrepareStatement,       fcExecuteStatement,
       fcFreeStatement,    fcFreeCachedStatements,   fcPrepareProcedure,
       fcExecuteProcedure, fcFreeProcedure,          fcFreeCachedProcedures,
       fcPrepareScript,    fcExecuteScript,          fcFreeScript,
       fcDebugScript,      fcGetScriptCursor,        fcSetScriptBreakpoint,
       fcScriptBreakpoint, fcRemoveScriptBreakpoint, fcPauseScript,
       fcStepOverScript,   fcStepIntoScript,         fcResumeScript,
       fcStopScript,       fcGetScriptVariableNames, fcGetScriptVariableData,
       fcCloseDatabase},
      {fcOpenDatabase, fcOpenTable,      fcFirstRow,           fcNextRow,        fcInitializeRow,
       fcInsertRow,    fcGetCurrentRow,  fcUpdateRow,          fcDeleteRow,      fcCancelRow,
       fcLockRow,      fcUnlockRow,      fcUnlockAllRows,      fcReadBLOB,       fcSetToRowValues,
       fcLocateRow,    fcFindRowByKey,   fcCreateFilter,       fcActivateFilter, fcSetRange,
       fcSaveToStream, fcLoadFromStream, fcApplyCachedUpdates, fcExportToFile,   fcImportFromFile,
       fcFreeCursor},
  };
  // The any-code family has an empty list, and a modulo by its size would divide by zero, so the
  // caller has to branch off that family before it asks for a list.
  return codes[family];
}

// The engine all inputs share: its events are set before it opens; the
// server procedure calls back to its client (who never answers) and sets
// its integer outputs.
class TFuzzServer {
 public:
  // Settings and handlers come first, then Open, then the statements that create the database
  // Front with its table Rooms and the store Files, which need a running server.
  TFuzzServer() {
    ConfigureTestServer(server, folder);
    server.SetOnSessionManagerLoginEvent([](const std::u16string&, const std::u16string&,
                                            const std::u16string&, int32_t, int64_t, int32_t, bool&) {});
    server.SetOnServerEngineManagerProcedureEvent([](TCVNServerEngineManagerProcedure& procedure) {
      const bool goOn = procedure.DoProgress(50);
      procedure.DoStatusMessage(u"Counting");
      procedure.DoLogMessage(u"Counted");
      TCVNParamValues& params = procedure.ParamValues();
      for (int32_t index = 0; index < params.Count(); ++index) {
        TCVNParamValue& param = params.Params(index);
        // An output parameter receives its own position in the list, or -1 when DoProgress
        // returned false. Inputs and outputs of other types are left as they came.
        if (param.IsOutput() && param.DataType() == CVN_TYPE_INTEGER) param.SetAsInteger(goOn ? index : -1);
      }
    });
    server.SetOnServerEngineManagerTraceEvent([](const TCVNServerClientDetails&, const TCVNCommsTrace&) {});
    // A pre-login cap small enough for inputs to reach it.
    server.SetPreLoginBodyLimit(4096);
    // Keeps an input quick when requests wait for a locked session: even if all 64 requests waited
    // once, that would add up to 6.4 seconds.
    server.SetSessionLockTimeoutMs(100);
    // Failed logins are counted but never waited for.
    server.LoginThrottle().SetWait([](uint32_t) {});
    server.Open();
    {
      // The block ends the administrator's session manager before the first input runs. A session
      // left over here would break the check in ServerFuzzInput that the server holds none at the
      // end.
      std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(server);
      Sql(*administrator, u"CREATE DATABASE Front PATH '" + folder.Path("front") + u"'");
      Sql(*administrator, u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)",
          u"Front");
      Sql(*administrator, u"CREATE STORE Files AS LOCAL PATH '" + folder.Path("files") + u"'");
    }
    files = std::filesystem::path(Utf16ToUtf8(folder.Path("files")));
    // Iterating a folder that does not exist throws, so it is created here if CREATE STORE has not
    // done so.
    std::filesystem::create_directories(files);
    // Remembers what was in the store's folder before the first input, so that TidyStore removes
    // only what came later. Both loops start from the same path, so the entries are spelled alike
    // and can be compared directly.
    for (const auto& entry : std::filesystem::directory_iterator(files)) kept.insert(entry.path());
  }
  ~TFuzzServer() {
    // An exception leaving a destructor would terminate the process, and this one runs during
    // static destruction, where nobody could catch it.
    try {
      server.Close();
    } catch (...) {
    }
  }

  // Removes what an input left in the store's folder.
  void TidyStore() {
    // With an error code the iterator becomes an end iterator when the folder cannot be opened,
    // and the loop does nothing. Only top-level entries are compared; remove_all takes a new
    // subfolder with all it contains.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(files, ignored))
      if (kept.count(entry.path()) == 0) std::filesystem::remove_all(entry.path(), ignored);
  }

  // Declared before the server and so destroyed after it, since members go in reverse order: the
  // database and the store lie in this folder.
  TServerFolder folder;
  TCVNServerEngineManager server;
  std::filesystem::path files;
  std::set<std::filesystem::path> kept;
};

// Built on the first call and kept until the process ends. Rows that an input leaves in Rooms are
// still there for the next one, because only sessions and store files are cleared between inputs;
// how an input behaves can therefore depend on those run before it.
TFuzzServer& Server() {
  static TFuzzServer server;
  return server;
}

// A connection thread never started, on no socket: the test hands it its
// requests.
class TFuzzServerThread : public TCVNServerThread {
 public:
  explicit TFuzzServerThread(TCVNServerEngineManager& owner) : TCVNServerThread(owner, nullptr) {
    // What Setup does for a real connection.
    CommsManager().SetThread(*this);
    // Both caps start at the 4096 bytes set in TFuzzServer, one for the body as sent and one for
    // its inflated size. Request asks the manager for the body cap anew for each frame, so a
    // change made while one request is handled counts from the next.
    CommsManager().SetMaxBodySize(owner.PreLoginBodyLimit());
    CommsManager().SetMaxInflatedSize(owner.PreLoginBodyLimit());
    Client().Address = u"127.0.0.1";
  }

  // Passes the request through the frame layer as the client would send it
  // and handles it. Answers the reply's code; -1 without a reply, -2 for a
  // frame the frame layer refuses (the connection would end).
  int32_t Request(int32_t code, const uint8_t* body, size_t size, bool inCallback) {
    TCVNCommsManager& manager = CommsManager();
    std::unique_ptr<TCVNCommsRequest> request = manager.GetNewRequest();
    // Stays -2 on both ways out: when ReadHeader returns a text instead of an empty string, and
    // when an ECVNException is thrown anywhere in the block.
    int32_t replyCode = -2;
    try {
      request->StartWriting(code);
      // For an empty body the pointer may lead to no readable byte, such as the end of the input,
      // so it is not touched.
      if (size > 0) request->WriteStream().Write(body, int32_t(size));
      request->FinishWriting();
      TCVNCommsMemoryStream& written = request->WriteStream();
      TCVNCommsMemoryStream& frame = request->ReadStream();
      // Copying the written frame into the read stream takes the place of the socket. SetSize has
      // to come before the copy, as it makes the room that memcpy fills.
      frame.Reset();
      frame.SetSize(written.Size());
      std::memcpy(frame.Memory(), written.Memory(), size_t(written.Size()));
      if (frame.ReadHeader(manager.MaxBodySize()).empty()) {
        request->StartReading();
        replyCode = Handle(*request, inCallback);
      }
    } catch (const ECVNException&) {
      // The frame layer refused the frame.
    }
    // Comes after the reply code has been read out of the request and is also reached after a
    // caught ECVNException, so the request returns to the manager it was taken from.
    manager.PutRequest(std::move(request));
    return replyCode;
  }

 private:
  int32_t Handle(TCVNCommsRequest& request, bool inCallback) {
    // A request inside a callback runs under the lock the outer request holds.
    TCVNServerUserSessionManager* outer = nullptr;
    // A handle of 0 means the connection has no session yet, so there is nothing to lock.
    if (inCallback && SessionHandle() != 0) {
      try {
        outer = EngineManager().AcquireServerSession(SessionHandle(), true);
      } catch (const ECVNException&) {
        Fail("a session of the connection could not be locked");
      }
    }
    HandleReceive(request, inCallback);
    if (outer != nullptr) outer->Unlock();
    // The reply is written into the same request object, so its state tells whether there is one:
    // anything but cmWriting means the handler left the request unanswered.
    if (request.State() != cmWriting) return -1;
    return request.WriteStream().Code();
  }
};

}  // namespace

// Returns how many requests came from the input, not counting the automatic handshake and login.
// The bytes 03 00 00 00 01 00 00 give 2: family 3 without flags, then fcGetServerName and
// fcGetServerDescription, each with an empty body.
int32_t ServerFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFuzzServer& fuzz = Server();
  TCVNServerEngineManager& server = fuzz.server;
  const uint8_t flags = data[0];
  const int32_t family = (flags & 7) % kServerFuzzFamilies;
  const bool inCallback = (flags & kServerFuzzInCallback) != 0;
  // Tracing is a setting of the shared server, so it is set both on and off here; otherwise the
  // choice of one input would carry over to the next.
  server.SetTracing((flags & kServerFuzzTracing) != 0);

  TFuzzServerThread thread(server);
  // A connection can have more than one session over its life, through a second handshake or a
  // reconnect. The handle is noted after each request, and the set keeps those that a later one
  // replaces.
  std::set<int32_t> handles;
  const auto note = [&] {
    if (thread.SessionHandle() != 0) handles.insert(thread.SessionHandle());
  };
  // The login is nested inside, so the no-handshake flag also skips the login. Both requests run
  // outside a callback whatever the callback flag says, and both must be answered with 0, or the
  // rest of the input would not test what its flags promise.
  if ((flags & kServerFuzzNoHandshake) == 0) {
    const TBytes handshake = HandshakeBody((flags & kServerFuzzOldClient) != 0 ? kOldClient : kNewClient);
    Check(thread.Request(fcConnectSession, handshake.data(), handshake.size(), false) == 0,
          "the handshake failed");
    note();
    if ((flags & kServerFuzzNoLogin) == 0) {
      const TBytes login = LoginBody();
      Check(thread.Request(fcLoginToSession, login.data(), login.size(), false) == 0, "the login failed");
    }
  }

  int32_t requests = 0;
  size_t at = 1;
  while (requests < kMaxRequests && at < size) {
    int32_t code = 0;
    if (family == kServerFuzzAnyCode) {
      // Fewer than four bytes cannot hold a code, so the input ends here without another request.
      if (size - at < 4) break;
      // Copied rather than read through a pointer cast, because the position in the input need not
      // be aligned for an int32_t.
      std::memcpy(&code, data + at, 4);
      at += 4;
    } else {
      const std::vector<int32_t>& codes = FamilyCodes(family);
      // The modulo turns any byte into a valid code: in family 0 with its five codes, byte 7 gives
      // index 2, fcLoginToSession.
      code = codes[data[at] % codes.size()];
      at += 1;
    }
    size_t length = 0;
    if (size - at >= 2) {
      // The length is little-endian, low byte first: 05 01 means 261.
      length = size_t(data[at]) | size_t(data[at + 1]) << 8;
      at += 2;
    } else {
      // A single leftover byte is no length, so it is dropped; the request still goes out, with an
      // empty body, and the loop ends after it.
      at = size;
    }
    // A length beyond the end is cut to what is left, so a shortened or mutated input still yields
    // a request. Since at never passes size, the subtraction cannot wrap.
    if (length > size - at) length = size - at;
    // A logout is accepted with or without a reply, so it is left out of the check that a request
    // was answered.
    const bool logout = code == fcLogoutFromSession;
    const int32_t reply = thread.Request(code, data + at, length, inCallback);
    at += length;
    ++requests;
    // Comes before the break, so that a session gained by the last request is removed as well.
    note();
    if (reply == -2) break;  // the connection would end here
    if (code == fcPingServer)
      Check(reply == -1, "a ping was answered");
    else if (!logout)
      Check(reply != -1, "a request got no reply");
    Check(reply != CVN_ERROR_FOREIGN, "a request failed with an exception the engine did not raise");
    // The codes allowed are -1 for no reply and 0 up to just below CVN_ERROR_FOREIGN.
    Check(reply == -1 || (reply >= 0 && reply < CVN_ERROR_FOREIGN), "a reply code that is no engine code");
  }

  // The connection ends: its sessions go, whether logged in or not.
  for (int32_t handle : handles) server.RemoveServerSession(handle);
  // Counts the sessions of the whole shared server, so this holds only while inputs run one after
  // another.
  Check(server.SessionCount() == 0, "a session outlived its connection");
  // Runs after the sessions are removed, as they might still have store files open.
  fuzz.TidyStore();
  return requests;
}

// Each seed is a complete input for ServerFuzzInput. A seed should stay within kMaxRequests, as
// the loop there would ignore the requests after the 64th.
std::vector<std::vector<uint8_t>> ServerFuzzSeeds() {
  // One request: its code byte (the index in the family's table) or code,
  // then the body's length and the body.
  struct TSeed {
    TBytes bytes;
    TSeed& Add(uint8_t index, const TBytes& body = {}) {
      bytes.push_back(index);
      return Body(body);
    }
    // Writes the code as the four bytes that the any-code family reads. In another family those
    // bytes would be taken for an index and a length, so this belongs only in seeds of that
    // family.
    TSeed& Code(int32_t code, const TBytes& body = {}) {
      TBody raw;
      raw.Int(code);
      bytes.insert(bytes.end(), raw.bytes.begin(), raw.bytes.end());
      return Body(body);
    }
    TSeed& Body(const TBytes& body) {
      // Mirrors the reading side: the 15-byte body of Str(u"Front").Byte(1) is preceded by 0F 00.
      // Two bytes can hold lengths up to 65,535; the higher bits of a longer one would be lost.
      bytes.push_back(uint8_t(body.size() & 0xFF));
      bytes.push_back(uint8_t(body.size() >> 8));
      bytes.insert(bytes.end(), body.begin(), body.end());
      return *this;
    }
  };
  const auto seed = [](uint8_t flags) {
    TSeed each;
    each.bytes.push_back(flags);
    return each;
  };
  // The body of requests that take nothing but a handle. Seeds are fixed bytes and cannot read a
  // handle from a reply, so they count on the first database, store, statement or cursor opened
  // being number 1.
  const TBytes handle1 = TBody().Int(1).bytes;
  std::vector<TBytes> seeds;

  // The connection's own requests, from a connection without a session:
  // handshakes of a new and an old client, login good, bad and too long,
  // reconnects with and without the unique ID, ping, logout.
  seeds.push_back(seed(kServerFuzzNoHandshake)
                      .Add(0, HandshakeBody(kNewClient))
                      .Add(2, LoginBody(u"Administrator", u"wrong"))
                      .Add(2, LoginBody(std::u16string(41, u'A'), u"x"))
                      .Add(2, LoginBody())
                      .Add(4)
                      .Add(0, HandshakeBody(kNewClient))
                      .Add(3)
                      .bytes);
  seeds.push_back(seed(kServerFuzzNoHandshake)
                      .Add(4)
                      .Add(1, TBody()
                                  .Large(kOldClient)
                                  .Int(12)
                                  .Str(u"CVNVCLCS")
                                  .Bool(false)
                                  .Str(u"frontdesk")
                                  .Str(u"Desk")
                                  .Int(42)
                                  .Int(1)
                                  .bytes)
                      .Add(1, TBody()
                                  .Large(kNewClient)
                                  .Int(12)
                                  .Str(u"CVNVCLCS")
                                  .Bool(false)
                                  .Str(u"frontdesk")
                                  .Str(u"Desk")
                                  .Int(42)
                                  .Int(1)
                                  .Str(u"{00000000-0000-4000-8000-000000000000}")
                                  .bytes)
                      .Add(0, HandshakeBody(kOldClient))
                      .Add(2, LoginBody())
                      .bytes);
  // A second handshake and a reconnect on a logged-in connection, and what
  // a callback refuses.
  seeds.push_back(seed(0).Add(0, HandshakeBody(kNewClient)).Add(4).Add(2, LoginBody()).Add(3).bytes);
  // The automatic handshake and login have already run, so these requests meet an existing
  // session, whose lock Handle takes first.
  seeds.push_back(seed(kServerFuzzInCallback).Add(0, HandshakeBody(kNewClient)).Add(4).Add(3).bytes);

  // Row locking, databases and stores; handles never given out.
  const auto sessionSeed = [&](uint8_t flags) {
    // The family sits in the low three bits and the flags are or-ed in above it, so one list of
    // requests serves three runs: logged in, after the handshake only, and with tracing on.
    return seed(uint8_t(1 | flags))
        .Add(0, TBody().Byte(1).Int(7).Int(250).Bool(true).bytes)
        .Add(1, TBody().Str(u"Front").Byte(1).bytes)
        .Add(3, TBody().Str(u"Files").Byte(1).bytes)
        .Add(1, TBody().Str(u"Missing").Byte(1).bytes)
        .Add(2, TBody().Int(7).bytes)
        .Add(4, TBody().Int(7).bytes)
        .Add(2, handle1)
        .Add(4, handle1)
        .bytes;
  };
  seeds.push_back(sessionSeed(0));
  seeds.push_back(sessionSeed(kServerFuzzNoLogin));
  seeds.push_back(sessionSeed(kServerFuzzTracing));

  // Transactions: named tables with a time-out, every table, commit with
  // and without the client's flags, rollback; an older client's start.
  seeds.push_back(seed(2)
                      .Add(0, TBody().Str(u"Front").Byte(1).bytes)
                      .Add(1, TBody().Int(1).Int(1).Str(u"Rooms").Int(0).bytes)
                      .Add(2, TBody().Int(1).Bool(true).Bool(false).bytes)
                      .Add(1, TBody().Int(1).Int(0).Int(0).bytes)
                      .Add(2, TBody().Int(1).Bool(false).Bool(true).bytes)
                      .Add(2, handle1)
                      .Add(1, TBody().Int(1).Int(1).Str(u"Missing").Int(0).bytes)
                      .Add(3, handle1)
                      .Add(4, handle1)
                      .bytes);
  // The start request lacks the final integer that the newer client sends after the table names.
  seeds.push_back(seed(2 | kServerFuzzOldClient)
                      .Add(0, TBody().Str(u"Front").Byte(1).bytes)
                      .Add(1, TBody().Int(1).Int(1).Str(u"Rooms").bytes)
                      .Add(3, handle1)
                      .bytes);

  // The server's facts and a procedure with an input and an output.
  TCVNParamValues params(csUnicode);
  // Each parameter is filled in completely before the next CreateNew, so no reference has to
  // outlive a growing list.
  TCVNParamValue& nights = params.CreateNew();
  nights.SetName(u"Nights");
  nights.SetParamType(ptInput);
  nights.SetDataType(CVN_TYPE_INTEGER);
  nights.SetAsInteger(7);
  TCVNParamValue& total = params.CreateNew();
  total.SetName(u"Total");
  total.SetParamType(ptOutput);
  total.SetDataType(CVN_TYPE_INTEGER);
  TCVNMemoryStream saved(csUnicode);
  params.Save(saved);
  // The saved parameters follow the name directly, without a length in between. The second call in
  // the loop below, Empty, ends after its name and brings no parameter list at all.
  const TBytes call =
      TBody().Str(u"CountGuests").Raw(TBytes(saved.Memory(), saved.Memory() + saved.Size())).bytes;
  for (uint8_t flags : {uint8_t(3), uint8_t(3 | kServerFuzzInCallback), uint8_t(3 | kServerFuzzOldClient)})
    seeds.push_back(
        seed(flags).Add(0).Add(1).Add(2).Add(3).Add(4, call).Add(4, TBody().Str(u"Empty").bytes).bytes);

  // Store files: upload, list, download (65,536 asked), copy, rename,
  // delete, a cancelled upload and names that are no plain names.
  const auto name = [](std::u16string_view text) { return TBody().Int(1).Str(text).bytes; };
  const auto names = [](std::u16string_view from, std::u16string_view to) {
    return TBody().Int(1).Str(from).Str(to).bytes;
  };
  // The steps build on each other: the upload is ended before the file is listed and read, the
  // copy is the source of the rename, and the renamed file is the one deleted.
  seeds.push_back(seed(4)
                      .Add(0, TBody().Str(u"Files").Byte(1).bytes)
                      .Add(6, name(u"folio.txt"))
                      .Add(7, TBody().Int(1).Int(5).Raw({'h', 'e', 'l', 'l', 'o'}).bytes)
                      .Add(9, handle1)
                      .Add(1, TBody().Int(1).Str(u"*").bytes)
                      .Add(2, name(u"folio.txt"))
                      .Add(3, TBody().Int(1).Int(65536).bytes)
                      .Add(5, handle1)
                      .Add(10, names(u"folio.txt", u"copy.txt"))
                      .Add(11, names(u"copy.txt", u"moved.txt"))
                      .Add(12, name(u"moved.txt"))
                      .Add(6, name(u"draft.txt"))
                      .Add(8, handle1)
                      .Add(2, name(u"folio.txt"))
                      .Add(4, handle1)
                      .Add(13, handle1)
                      .bytes);
  // The explicit count of 8 keeps the zero unit inside the name; built from the pointer alone, the
  // string would stop after nul. The last three requests carry counts that do not fit: -1, -5, and
  // 1000 with only two bytes behind it.
  seeds.push_back(seed(4)
                      .Add(0, TBody().Str(u"Files").Byte(1).bytes)
                      .Add(6, name(u"../escape.txt"))
                      .Add(6, name(u"/etc/passwd"))
                      .Add(2, name(u"sub/inner.txt"))
                      .Add(10, names(u"a.txt", u".."))
                      .Add(11, names(std::u16string(u"nul\0.txt", 8), u"b.txt"))
                      .Add(3, TBody().Int(1).Int(-1).bytes)
                      .Add(7, TBody().Int(1).Int(-5).bytes)
                      .Add(7, TBody().Int(1).Int(1000).Raw({1, 2}).bytes)
                      .bytes);

  // Any code: the cursor and statement requests this server does not
  // serve, codes it never serves, a callback's answer out of turn.
  seeds.push_back(seed(5)
                      .Code(123, TBody().Int(1).Str(u"Rooms").bytes)
                      .Code(250, TBody().Int(1).Str(u"SELECT 1").bytes)
                      .Code(9999, TBody().Bool(true).bytes)
                      .Code(-1)
                      .Code(fcLoginToSession, LoginBody())
                      .Code(fcGetServerName)
                      .bytes);

  // Statements, procedures and scripts of the database Front: a statement
  // run, a procedure that does not exist, a script run and then debugged
  // (paused at its breakpoint; its callbacks get no answer here), stepped,
  // its variables read, stopped, its result fetched and freed; then handles
  // of nothing, parameter lists of another length and cut short.
  const TBytes noParams = TBody().Int(0).bytes;
  // The three flags stand between the handle and the parameter list when a procedure or script is
  // executed or debugged.
  const TBytes wants = TBody().Bool(true).Bool(true).Bool(true).bytes;
  // The breakpoint is set before the debug request that should pause at it. Near the end, one list
  // announces two parameters but holds a single integer, and handles 7 and 9 were not obtained by
  // this seed.
  seeds.push_back(seed(6)
                      .Add(0, TBody().Str(u"Front").Byte(1).bytes)
                      .Add(1, TBody().Int(1).Str(u"SELECT * FROM Rooms").bytes)
                      .Add(2, TBody()
                                  .Int(1)
                                  .Bool(true)
                                  .Bool(false)
                                  .Bool(true)
                                  .Int(0)
                                  .Bool(true)
                                  .Bool(true)
                                  .Bool(true)
                                  .Raw(noParams)
                                  .bytes)
                      .Add(3, handle1)
                      .Add(4, TBody().Str(u"Front").bytes)
                      .Add(5, TBody().Int(1).Str(u"Nothing").bytes)
                      .Add(9, TBody()
                                  .Int(1)
                                  .Str(u"SCRIPT\nBEGIN\nDECLARE x INTEGER DEFAULT 1;\nSET x = x + 1;\n"
                                       u"SET x = x * 2;\nEND")
                                  .bytes)
                      .Add(10, TBody().Int(1).Raw(wants).Raw(noParams).bytes)
                      .Add(14, TBody().Int(1).Int(4).bytes)
                      .Add(15, TBody().Int(1).Int(4).bytes)
                      .Add(12, TBody().Int(1).Raw(wants).Bool(true).Bool(true).Raw(noParams).bytes)
                      .Add(22, handle1)
                      .Add(23, TBody().Int(1).Str(u"x").bytes)
                      .Add(18, handle1)
                      .Add(17, handle1)
                      .Add(21, handle1)
                      .Add(13, handle1)
                      .Add(16, TBody().Int(1).Int(4).bytes)
                      .Add(12, TBody().Int(1).Raw(wants).Bool(false).Bool(false).Raw(noParams).bytes)
                      .Add(13, handle1)
                      .Add(10, TBody().Int(1).Raw(wants).Int(2).Int(1).bytes)
                      .Add(20, TBody().Int(7).bytes)
                      .Add(11, handle1)
                      .Add(6, TBody().Int(9).Raw(wants).Raw(noParams).bytes)
                      .Add(24, handle1)
                      .bytes);

  // A table's cursor (database 1, cursor 1): a row initialized, inserted,
  // read for an edit, updated, locked, cancelled and deleted; searches,
  // a filter and a range; the rows saved to a stream and loaded back;
  // exported and imported; cached updates that are no such thing; a BLOB
  // of a table that has none; rows cut short and BLOB entries that name
  // no BLOB column. A row of Rooms: the header, then __RowID, Number and
  // Beds, each a presence byte and 4 bytes.
  const auto area = [](int32_t number, int32_t beds) {
    // Makes 3 x 5 = 15 bytes. The presence byte of __RowID is 0, so its value is only a filler,
    // while Number and Beds are marked present.
    return TBody().Byte(0).Int(0).Byte(1).Int(number).Byte(1).Int(beds).bytes;
  };
  const auto row = [&](int32_t number, int32_t beds) {
    // The header takes 4 + 1 + 3 x 4 = 17 bytes, so a whole row is 32 bytes long.
    return TBody().Int(0).Byte(0).Int(0).Int(0).Int(0).Raw(area(number, beds)).bytes;
  };
  // Refers to a row by its value of Number, the table's primary key, in 15 bytes.
  const auto bookmark = [](int32_t number) {
    return TBody().Int(1).Bool(false).Int(number).Int(0).Bool(false).Bool(false).bytes;
  };
  // A single UTF-16 unit without the count that Str would put before it. It returns nothing, so
  // the callers interrupt their chain and work on a named body.
  const auto character = [](TBody& body, char16_t value) { body.Put(uint16_t(value)); };
  // Export and import share this body; the seeds send it under index 23 and then 24, so the import
  // finds the file the export was asked to write.
  const auto transfer = [&](std::u16string_view fileName) {
    TBody body;
    body.Int(1).Str(fileName).Str(u"Files").Int(1).Str(u"Number").Int(0).Int(-1);
    character(body, u',');
    character(body, u'"');
    body.Str(u"yyyy-mm-dd").Str(u"hh:mm:ss.zzz").Str(u"AM").Str(u"PM");
    character(body, u'.');
    body.Str(u"TRUE").Str(u"FALSE").Bool(true).Int(-1).Raw(bookmark(1)).Int(2);
    return body.bytes;
  };
  // Both client versions send the same bytes, so the older one also meets bodies laid out for the
  // newer.
  for (uint8_t flags : {uint8_t(7), uint8_t(7 | kServerFuzzOldClient)}) {
    // Row 70 is inserted early, changed from 2 beds to 4, used by the searches through its
    // bookmark and deleted near the end. Rooms outlives the input, so a row 70 left behind would
    // make the next run's insert a duplicate key. The last request asks for rows of the cursor
    // that the one before it has freed.
    seeds.push_back(
        seed(flags)
            .Add(0, TBody().Str(u"Front").Byte(1).bytes)
            .Add(1, TBody().Int(1).Str(u"").Str(u"Rooms").Bool(false).Bool(false).bytes)
            .Add(4, handle1)
            .Add(5, TBody().Int(1).Raw(row(70, 2)).Byte(0).Byte(1).Byte(1).Int(0).Int(3).bytes)
            .Add(2, TBody().Int(1).Int(3).bytes)
            .Add(6, TBody().Int(1).Raw(row(70, 2)).Int(0).Raw(bookmark(70)).Int(1).bytes)
            .Add(7,
                 TBody().Int(1).Raw(row(70, 4)).Byte(0).Byte(0).Byte(1).Int(0).Raw(bookmark(70)).Int(1).bytes)
            .Add(10, TBody().Int(1).Raw(row(70, 4)).Int(0).Int(2).Int(10).bytes)
            .Add(11, TBody().Int(1).Raw(row(70, 4)).Int(0).bytes)
            .Add(9, TBody().Int(1).Raw(row(70, 4)).Int(0).bytes)
            .Add(12, handle1)
            .Add(14, TBody().Int(1).Raw(area(70, 4)).Int(1).bytes)
            .Add(15, TBody()
                         .Int(1)
                         .Int(1)
                         .Int(1)
                         .Int(1)
                         .Bool(false)
                         .Int(4)
                         .Int(0)
                         .Bool(false)
                         .Raw(bookmark(70))
                         .Int(1)
                         .bytes)
            .Add(16, TBody()
                         .Int(1)
                         .Int(1)
                         .Bool(false)
                         .Int(70)
                         .Int(0)
                         .Bool(true)
                         .Bool(false)
                         .Raw(bookmark(70))
                         .Int(1)
                         .bytes)
            .Add(17, TBody().Int(1).Str(u"Beds > 1").Bool(false).Bool(false).Bool(false).bytes)
            .Add(18, TBody().Int(1).Int(1).Raw(bookmark(70)).Int(2).bytes)
            .Add(19, TBody()
                         .Int(1)
                         .Int(1)
                         .Bool(false)
                         .Int(1)
                         .Int(0)
                         .Int(1)
                         .Bool(false)
                         .Int(99)
                         .Int(0)
                         .Raw(bookmark(70))
                         .Int(2)
                         .bytes)
            .Add(20, TBody().Int(1).Raw(bookmark(70)).Int(0).bytes)
            .Add(21, TBody().Int(1).Int(4).Raw({1, 2, 3, 4}).Raw(bookmark(70)).Int(1).bytes)
            .Add(22, TBody()
                         .Int(1)
                         .Bool(true)
                         .Bool(false)
                         .Bool(true)
                         .Int(2)
                         .Raw({0, 0})
                         .Raw(bookmark(70))
                         .Int(1)
                         .bytes)
            .Add(23, transfer(u"rooms.csv"))
            .Add(24, transfer(u"rooms.csv"))
            .Add(23, transfer(u"../rooms.csv"))
            .Add(13, TBody().Int(1).Int(1).Int(0).Bool(true).bytes)
            .Add(5, TBody().Int(1).Raw(row(71, 1)).Byte(0).Byte(1).Byte(1).Int(1).Int(1).Int(0).Int(1).bytes)
            .Add(5, TBody().Int(1).Raw(row(72, 1)).bytes)
            .Add(8, TBody().Int(1).Raw(row(70, 4)).Int(0).Raw(bookmark(70)).Int(1).bytes)
            .Add(25, handle1)
            .Add(2, TBody().Int(1).Int(1).bytes)
            .bytes);
  }
  return seeds;
}

}  // namespace cvn::test
