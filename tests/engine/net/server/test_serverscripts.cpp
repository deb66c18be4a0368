// The procedure and script requests over loopback, driven by the raw-frame
// client: procedure calls in the form each client version reads, scripts
// run with their progress, status and log callbacks (and the client's
// requests inside a callback wait), and a script debugged step by step:
// paused at a breakpoint, its variables read from inside the notification
// and after it, stepped, resumed and stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn {
namespace {

using test::TBytes;
using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

constexpr int32_t kCallbackAnswer = 9999;

// One parameter of a prepare reply's list (integers only here).
struct TParam {
  int32_t paramType = 0;
  std::u16string name;
  int32_t dataType = 0;
  int32_t subType = 0;
  int32_t length = 0;
  int32_t scale = 0;
  int32_t collation = 0;
  std::optional<int32_t> value;
};

std::vector<TParam> ReadParams(TWireReader& reader) {
  std::vector<TParam> params(size_t(reader.Int()));
  for (TParam& param : params) {
    param.paramType = reader.Int();
    param.name = reader.Str();
    param.dataType = reader.Int();
    param.subType = reader.Int();
    param.length = reader.Int();
    param.scale = reader.Int();
    param.collation = reader.Int();
    if (!reader.Bool()) param.value = reader.Int();
  }
  return params;
}

// The list as a client saves it, with these values.
TBytes ParamsWire(const std::vector<TParam>& params, const std::vector<std::optional<int32_t>>& values) {
  TWire wire;
  wire.Int(int32_t(params.size()));
  for (size_t i = 0; i < params.size(); ++i) {
    const TParam& param = params[i];
    wire.Int(param.paramType).Str(param.name).Int(param.dataType).Int(param.subType).Int(param.length);
    wire.Int(param.scale).Int(param.collation);
    const bool hasValue = i < values.size() && values[i].has_value();
    wire.Bool(!hasValue);
    if (hasValue) wire.Int(values[i].value());
  }
  return wire.bytes;
}

// A callback the server sent while a request was handled.
struct TCallback {
  int32_t code = 0;
  TBytes body;
};

class ServerScriptsThreads : public ::testing::Test {
 protected:
  void Connect(int64_t version = test::kV231) {
    Client = std::make_unique<TWireClient>(Loopback.Port());
    Client->Connect(version, true);
    Client->Login();
    const TWireReply reply = Client->Exchange(fcOpenDatabase, TWire().Str(u"Front").Byte(1).bytes);
    ASSERT_EQ(reply.code, 0);
    Database = TWireReader(reply.body).Int();
  }
  // Sends a request and answers the callbacks that come before its reply:
  // OnCallback (when set) may send requests of its own first; every
  // callback is then answered with 9999 and Answer.
  TWireReply Exchange(int32_t code, const TBytes& body, bool answer = true) {
    Client->Send(code, body);
    for (;;) {
      TWireReply reply = Client->Receive();
      if (reply.code < 9000 || reply.code > 9005) return reply;
      Callbacks.push_back({reply.code, reply.body});
      if (OnCallback) OnCallback(Callbacks.back());
      Client->Send(kCallbackAnswer, TWire().Bool(answer).bytes);
    }
  }
  // Prepares with that request; the handle, and the parameters in Params.
  int32_t Prepare(int32_t code, std::u16string_view text) {
    const TWireReply reply = Exchange(code, TWire().Int(Database).Str(text).bytes);
    EXPECT_EQ(reply.code, 0) << Utf16ToUtf8(TWireReader(reply.body).Str());
    TWireReader reader(reply.body);
    const int32_t handle = reader.Int();
    Params = ReadParams(reader);
    EXPECT_EQ(reader.Remaining(), 0u);
    return handle;
  }
  void Sql(std::u16string_view text) {
    const int32_t statement = Prepare(fcPrepareStatement, text);
    const TWireReply reply = Exchange(fcExecuteStatement, TWire()
                                                              .Int(statement)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Int(0)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Int(0)
                                                              .bytes);
    ASSERT_EQ(reply.code, 0);
  }
  std::vector<int32_t> CallbackCodes() const {
    std::vector<int32_t> codes;
    for (const TCallback& callback : Callbacks) codes.push_back(callback.code);
    return codes;
  }

  test::TLoopbackServer Loopback;
  std::unique_ptr<TWireClient> Client;
  int32_t Database = 0;
  std::vector<TParam> Params;
  std::vector<TCallback> Callbacks;
  std::function<void(const TCallback&)> OnCallback;
};

// ---- Procedures --------------------------------------------------------------------------------

TEST_F(ServerScriptsThreads, ExecuteProcedureRepliesInTheFormOfTheClientsVersion) {
  for (const int64_t version : {int64_t(10100), int64_t(10200), test::kV231}) {
    Connect(version);
    if (version == 10100)
      Sql(u"CREATE PROCEDURE Bump (IN Step INTEGER, INOUT Total INTEGER) BEGIN SET Total = Total + Step; "
          u"END");
    const int32_t procedure = Prepare(fcPrepareProcedure, u"Bump");
    ASSERT_EQ(Params.size(), 2u);
    TWire request = TWire().Int(procedure);
    // From 1.02 on the three Want flags; a status message is asked for.
    if (version >= 10200) request.Bool(false).Bool(true).Bool(false);
    request.Bytes(ParamsWire(Params, {5, 10}));
    const TWireReply reply = Exchange(fcExecuteProcedure, request.bytes);
    ASSERT_EQ(reply.code, 0) << Utf16ToUtf8(TWireReader(reply.body).Str());
    // A 1.01 client asks for no callbacks; the others for status messages.
    if (version < 10200)
      EXPECT_EQ(CallbackCodes(), std::vector<int32_t>{});
    else
      EXPECT_EQ(CallbackCodes(), (std::vector<int32_t>{9002, 9002}));
    if (version < 10600) {
      // The output parameter (Total), no elapsed time, no result cursor.
      EXPECT_EQ(reply.body, TWire().Bool(false).Int(15).Int(0).bytes);
    } else {
      TWireReader reader(reply.body);
      EXPECT_FALSE(reader.Bool());
      EXPECT_EQ(reader.Int(), 15);
      EXPECT_GE(reader.Int(), 0);  // elapsed time
      EXPECT_EQ(reader.Int(), 0);
      EXPECT_EQ(reader.Remaining(), 0u);
    }
    Callbacks.clear();
    // Freed, the procedure goes back to the database's cache; emptied, the
    // cache frees it.
    EXPECT_EQ(Exchange(fcFreeProcedure, TWire().Int(procedure).bytes).code, 0);
    EXPECT_EQ(Exchange(fcFreeCachedProcedures, TWire().Str(u"Front").bytes).code, 0);
    EXPECT_EQ(Exchange(fcFreeProcedure, TWire().Int(procedure).bytes).code, 1103);
  }
}

TEST_F(ServerScriptsThreads, MalformedProcedureAndScriptRequestsAre1103) {
  Connect();
  Sql(u"CREATE PROCEDURE Tidy (IN Step INTEGER) BEGIN END");
  const int32_t procedure = Prepare(fcPrepareProcedure, u"Tidy");
  const std::vector<TParam> procedureParams = Params;
  const int32_t script = Prepare(fcPrepareScript, u"SCRIPT (IN a INTEGER)\nBEGIN\nEND");
  const TBytes wants = TWire().Bool(false).Bool(false).Bool(false).bytes;
  const struct {
    int32_t code;
    TBytes body;
  } cases[] = {
      {fcExecuteProcedure,
       TWire().Int(procedure + 100).Bytes(wants).Bytes(ParamsWire(procedureParams, {1})).bytes},
      // A parameter list of another length than the procedure's, or cut short.
      {fcExecuteProcedure, TWire().Int(procedure).Bytes(wants).Int(0).bytes},
      {fcExecuteProcedure, TWire().Int(procedure).Bytes(wants).Int(1).Int(1).bytes},
      {fcPrepareProcedure, TWire().Int(Database + 100).Str(u"Tidy").bytes},
      {fcPrepareScript, TWire().Int(Database).Int(-5).bytes},
      {fcExecuteScript, TWire().Int(script + 100).Bytes(wants).Bytes(ParamsWire(Params, {1})).bytes},
      {fcExecuteScript, TWire().Int(script).Bytes(wants).Int(3).bytes},
      {fcDebugScript, TWire().Int(script).Bytes(wants).Bool(true).bytes},
      {fcFreeScript, TWire().Int(script + 100).bytes},
      {fcGetScriptCursor, TWire().Int(script + 100).bytes},
      {fcSetScriptBreakpoint, TWire().Int(script).bytes},
      {fcStepOverScript, TWire().Int(script + 100).bytes},
      {fcGetScriptVariableData, TWire().Int(script).Int(9).bytes},
  };
  for (const auto& item : cases) EXPECT_EQ(Exchange(item.code, item.body).code, 1103) << item.code;
  // The objects are as they were: both still run.
  EXPECT_EQ(Exchange(fcExecuteProcedure,
                     TWire().Int(procedure).Bytes(wants).Bytes(ParamsWire(procedureParams, {1})).bytes)
                .code,
            0);
  EXPECT_EQ(
      Exchange(fcExecuteScript, TWire().Int(script).Bytes(wants).Bytes(ParamsWire(Params, {1})).bytes).code,
      0);
  // Steering a script that is not being debugged is the debugger's error.
  EXPECT_EQ(Exchange(fcStepOverScript, TWire().Int(script).bytes).code, CVN_ERROR_DEBUGGER);
}

// ---- Scripts -----------------------------------------------------------------------------------

TEST_F(ServerScriptsThreads, AScriptSendsItsProgressStatusAndLogCallbacks) {
  Connect();
  const int32_t script = Prepare(fcPrepareScript,
                                 u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET PROGRESS TO 50;\n"
                                 u"SET LOG MESSAGE TO 'halfway';\nSET b = a + 1;\nEND");
  ASSERT_EQ(Params.size(), 2u);
  // Inside the progress callback's wait the client may ask for the
  // server's name, but not prepare a statement.
  std::vector<int32_t> nested;
  OnCallback = [&](const TCallback& callback) {
    // The run reports 0 and 100 around the 50 the script sets.
    if (callback.code != 9001 || TWireReader(callback.body).Int() != 50) return;
    const TWireReply name = Client->Exchange(fcGetServerName);
    nested.push_back(name.code);
    nested.push_back(Client->Exchange(fcPrepareStatement, TWire().Int(Database).Str(u"SELECT 1").bytes).code);
  };
  const TWireReply reply =
      Exchange(fcExecuteScript,
               TWire().Int(script).Bool(true).Bool(true).Bool(true).Bytes(ParamsWire(Params, {41})).bytes);
  ASSERT_EQ(reply.code, 0) << Utf16ToUtf8(TWireReader(reply.body).Str());
  EXPECT_EQ(nested, (std::vector<int32_t>{0, 1103}));
  // Status "Executing the script...", progress, the log message, the
  // completion status.
  std::vector<int32_t> codes = CallbackCodes();
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.front(), 9002);
  EXPECT_EQ(codes.back(), 9002);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 9001), codes.end());
  bool logged = false;
  for (const TCallback& callback : Callbacks)
    if (callback.code == 9003) logged = TWireReader(callback.body).Str() == u"halfway";
  EXPECT_TRUE(logged);
  TWireReader reader(reply.body);
  EXPECT_FALSE(reader.Bool());
  EXPECT_EQ(reader.Int(), 42);
  EXPECT_GE(reader.Int(), 0);
  EXPECT_EQ(reader.Int(), 0);
  EXPECT_EQ(reader.Remaining(), 0u);

  EXPECT_EQ(Exchange(fcFreeScript, TWire().Int(script).bytes).code, 0);
}

// ---- The script debugger -----------------------------------------------------------------------

class ServerScriptDebugThreads : public ServerScriptsThreads {
 protected:
  void SetUp() override {
    Connect();
    Script = Prepare(fcPrepareScript,
                     u"SCRIPT (IN a INTEGER, OUT b INTEGER)\n"  // 1
                     u"BEGIN\n"                                 // 2
                     u"DECLARE x INTEGER DEFAULT 0;\n"          // 3
                     u"SET x = a;\n"                            // 4
                     u"SET x = x + 1;\n"                        // 5
                     u"SET b = x * 2;\n"                        // 6
                     u"END");
  }
  TWireReply Request(int32_t code, const TBytes& fields = {}) {
    return Exchange(code, TWire().Int(Script).Bytes(fields).bytes);
  }
  // Debug Script of a 2.31 client (break on exceptions off) with a = 20.
  TWireReply Debug(bool wantDebug) {
    return Request(fcDebugScript, TWire()
                                      .Bool(false)
                                      .Bool(false)
                                      .Bool(false)
                                      .Bool(wantDebug)
                                      .Bool(false)
                                      .Bytes(ParamsWire(Params, {20}))
                                      .bytes);
  }
  // The value of a variable as 374 tells it, on the client's connection.
  std::u16string Value(std::u16string_view name) {
    const TWireReply reply = Client->Exchange(fcGetScriptVariableData, TWire().Int(Script).Str(name).bytes);
    EXPECT_EQ(reply.code, 0);
    TWireReader reader(reply.body);
    EXPECT_EQ(reader.Str(), name);
    EXPECT_EQ(reader.Int(), 0);  // a variable
    reader.Int();
    reader.Int();
    EXPECT_EQ(reader.Str(), u"INTEGER");
    EXPECT_EQ(reader.Int(), 0);
    return reader.Str();
  }
  // The line of a 9004 without an error.
  static int32_t PauseLine(const TCallback& callback) {
    TWireReader reader(callback.body);
    const int32_t line = reader.Int();
    EXPECT_EQ(reader.Int(), 0);
    return line;
  }

  int32_t Script = 0;
};

TEST_F(ServerScriptDebugThreads, PausedAtABreakpointSteppedReadAndStopped) {
  const TWireReply set = Request(fcSetScriptBreakpoint, TWire().Int(5).bytes);
  ASSERT_EQ(set.code, 0);
  EXPECT_EQ(set.body, TWire().Bool(true).bytes);
  EXPECT_EQ(Request(fcScriptBreakpoint, TWire().Int(5).bytes).body, TWire().Bool(true).bytes);
  EXPECT_EQ(Request(fcScriptBreakpoint, TWire().Int(4).bytes).body, TWire().Bool(false).bytes);

  // The client reads x from inside the notification of the pause.
  std::vector<std::u16string> seen;
  OnCallback = [&](const TCallback& callback) {
    if (callback.code == 9004) seen.push_back(Value(u"x"));
  };
  ASSERT_EQ(Debug(true).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9004}));
  EXPECT_EQ(PauseLine(Callbacks[0]), 5);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"20"}));

  // Paused: the names, a value, and a pause that finds it paused already.
  const TWireReply names = Request(fcGetScriptVariableNames);
  EXPECT_EQ(names.body, TWire().Int(1).Str(u"x").bytes);
  EXPECT_EQ(Value(u"x"), u"20");
  EXPECT_EQ(Request(fcPauseScript).code, 0);
  // Other work of the session waits for the debug run.
  EXPECT_EQ(Exchange(fcPrepareStatement, TWire().Int(Database).Str(u"SELECT 1").bytes).code,
            CVN_ERROR_DEBUGGER);

  // A step over pauses at the next line; a step into as well.
  Callbacks.clear();
  ASSERT_EQ(Request(fcStepOverScript).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9004}));
  EXPECT_EQ(PauseLine(Callbacks[0]), 6);
  EXPECT_EQ(Value(u"x"), u"21");

  // Stopped: the completion tells so; the run hands back no cursor.
  Callbacks.clear();
  ASSERT_EQ(Request(fcStopScript).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9005}));
  EXPECT_EQ(Callbacks[0].body, TWire().Bool(true).bytes);
  const TWireReply result = Request(fcGetScriptCursor);
  ASSERT_EQ(result.code, 0);
  TWireReader reader(result.body);
  EXPECT_TRUE(reader.Bool());  // b NULL
  reader.Int();
  EXPECT_EQ(reader.Int(), 0);
  EXPECT_EQ(reader.Remaining(), 0u);
  // The run has ended: the session takes other work again.
  EXPECT_EQ(Exchange(fcPrepareStatement, TWire().Int(Database).Str(u"SELECT 1").bytes).code, 0);
  EXPECT_EQ(Request(fcStepOverScript).code, CVN_ERROR_DEBUGGER);
}

TEST_F(ServerScriptDebugThreads, ResumedOrSteppedFromInsideTheNotificationRunsToItsEnd) {
  ASSERT_EQ(Request(fcSetScriptBreakpoint, TWire().Int(4).bytes).code, 0);
  // Inside the first pause's notification the client steps into; the run
  // then pauses at line 5 before Debug Script is answered.
  int32_t pauses = 0;
  OnCallback = [&](const TCallback& callback) {
    if (callback.code == 9004 && ++pauses == 1) {
      EXPECT_EQ(Client->Exchange(fcStepIntoScript, TWire().Int(Script).bytes).code, 0);
    }
  };
  ASSERT_EQ(Debug(true).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9004, 9004}));
  EXPECT_EQ(PauseLine(Callbacks[0]), 4);
  EXPECT_EQ(PauseLine(Callbacks[1]), 5);
  EXPECT_EQ(Value(u"x"), u"20");

  Callbacks.clear();
  ASSERT_EQ(Request(fcStepIntoScript).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9004}));
  EXPECT_EQ(PauseLine(Callbacks[0]), 6);

  // Resumed, the run ends; its result comes with Get Script Cursor.
  Callbacks.clear();
  ASSERT_EQ(Request(fcResumeScript).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9005}));
  EXPECT_EQ(Callbacks[0].body, TWire().Bool(false).bytes);
  const TWireReply result = Request(fcGetScriptCursor);
  TWireReader reader(result.body);
  EXPECT_FALSE(reader.Bool());
  EXPECT_EQ(reader.Int(), 42);
}

TEST_F(ServerScriptDebugThreads, WithoutWantDebugTheScriptRunsToItsEndAtOnce) {
  ASSERT_EQ(Request(fcSetScriptBreakpoint, TWire().Int(5).bytes).code, 0);
  ASSERT_EQ(Debug(false).code, 0);
  EXPECT_TRUE(Callbacks.empty());
  const TWireReply result = Request(fcGetScriptCursor);
  ASSERT_EQ(result.code, 0);
  TWireReader reader(result.body);
  EXPECT_FALSE(reader.Bool());
  EXPECT_EQ(reader.Int(), 42);
}

TEST_F(ServerScriptDebugThreads, AClientThatGoesDuringAPauseLeavesNoRunBehind) {
  ASSERT_EQ(Request(fcSetScriptBreakpoint, TWire().Int(5).bytes).code, 0);
  ASSERT_EQ(Debug(true).code, 0);
  ASSERT_EQ(CallbackCodes(), (std::vector<int32_t>{9004}));
  const int32_t handle = Client->Handle();
  const std::u16string uniqueID = Client->UniqueID();
  Client.reset();
  // Taken back by a reconnect, the session is free for other work.
  for (int attempt = 0; attempt < 200; ++attempt) {
    Client = std::make_unique<TWireClient>(Loopback.Port());
    const TWireReply reply =
        Client->Exchange(fcReconnectSession, test::ReconnectBody(test::kV231, handle, uniqueID, true));
    if (reply.code == 0) break;
    Client.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(Client, nullptr);
  Client->SetEncrypted(true);
  EXPECT_EQ(Request(fcStepOverScript).code, CVN_ERROR_DEBUGGER);
  EXPECT_EQ(Exchange(fcPrepareStatement, TWire().Int(Database).Str(u"SELECT 1").bytes).code, 0);
}

}  // namespace
}  // namespace cvn

namespace cvn {
namespace {

// ---- Execute Statement by client version ---------------------------------------------------------

TEST_F(ServerScriptsThreads, ExecuteStatementRepliesInTheFormOfTheClientsVersion) {
  // 1.05: no output parameters; 2.07: the output parameters (none for an
  // UPDATE), no statement result; 2.31: both. An UPDATE has no result
  // cursor: its reply ends with Integer 0.
  for (const int64_t version : {int64_t(10500), int64_t(20700), test::kV231}) {
    Connect(version);
    if (version == 10500) Sql(u"INSERT INTO Rooms VALUES (1, 1), (2, 1), (3, 2)");
    const int32_t statement = Prepare(fcPrepareStatement, u"UPDATE Rooms SET Beds = Beds + 1 WHERE Beds = 1");
    const TWireReply reply = Exchange(fcExecuteStatement, TWire()
                                                              .Int(statement)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Int(0)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Bool(false)
                                                              .Int(0)
                                                              .bytes);
    ASSERT_EQ(reply.code, 0);
    // The elapsed time is the server's to measure: taken from its place.
    TWireReader reader(reply.body);
    reader.Bool();
    reader.Str();
    reader.Int();
    const int32_t elapsed = reader.Int();
    TWire expected = TWire().Bool(false).Str(u"").Int(version == 10500 ? 2 : 0).Int(elapsed);
    if (version >= 20800) expected.Bool(false);
    expected.Int(0);
    EXPECT_EQ(reply.body, expected.bytes) << version;
  }
}

// ---- Bookmarks ---------------------------------------------------------------------------------

TEST_F(ServerScriptsThreads, BookmarksOfCharacterKeysTakeTheCursorToTheirRow) {
  // A bookmark is the key values of the active index (each a null flag and
  // the value; a character value as a string: its length in UTF-16 units,
  // then the units, whether the column is of fixed or variable length),
  // then the row ID; the client's BOF and EOF follow.
  Connect();
  for (const std::u16string type : {u"VARCHAR(8)", u"CHAR(4)"}) {
    const std::u16string table = type == u"CHAR(4)" ? u"Fixed" : u"Varying";
    Sql(u"CREATE TABLE " + table + u" (Code " + type + u" NOT NULL PRIMARY KEY, Label INTEGER)");
    Sql(u"INSERT INTO " + table + u" VALUES ('A', 1), ('BB', 2), ('CCC', 3)");
    const TWireReply opened =
        Exchange(fcOpenTable, TWire().Int(Database).Str(u"").Str(table).Bool(false).Bool(false).bytes);
    ASSERT_EQ(opened.code, 0);
    const int32_t cursor = TWireReader(opened.body).Int();
    ASSERT_EQ(Exchange(fcFirstRow, TWire().Int(cursor).Int(1).bytes).code, 0);
    // Next from the client's row BB is CCC, the third row; Prior from it is A.
    const struct {
      int32_t code;
      std::u16string key;
      int32_t rowID;
      int32_t rowNumber;
    } moves[] = {{fcNextRow, u"A", 1, 2}, {fcNextRow, u"BB", 2, 3}, {fcPriorRow, u"BB", 2, 1}};
    for (const auto& move : moves) {
      const TWireReply reply = Exchange(move.code, TWire()
                                                       .Int(cursor)
                                                       .Int(1)
                                                       .Bool(false)
                                                       .Str(move.key)
                                                       .Int(move.rowID)
                                                       .Bool(false)
                                                       .Bool(false)
                                                       .Int(1)
                                                       .bytes);
      ASSERT_EQ(reply.code, 0) << Utf16ToUtf8(type);
      TWireReader reader(reply.body);
      reader.Bytes(4 + 1 + 8 + 1 + 4 + 4);  // the cursor state
      reader.Bool();
      reader.Bool();
      EXPECT_GT(reader.Int(), 0);
      EXPECT_EQ(reader.Int(), move.rowNumber) << Utf16ToUtf8(type) << " " << move.code;
    }
    // A bookmark whose text runs past the body is no bookmark.
    EXPECT_EQ(Exchange(fcNextRow, TWire().Int(cursor).Int(1).Bool(false).Int(50).bytes).code, 1103);
    EXPECT_EQ(Exchange(fcFreeCursor, TWire().Int(cursor).bytes).code, 0);
  }
}

TEST(ServerBookmarkThreads, CharacterKeysGoInTheServersCharacterSetWhateverTheirLength) {
  // The same bookmark, byte for byte, for an ANSI and a Unicode server: one
  // key value (null flag, then the text: its length in characters and one
  // byte a character under ANSI, UTF-16LE units under Unicode; no padding
  // for a fixed-length column), the row ID, then the client's BOF and EOF.
  // Next from the bookmark of the second row 'Café' (row ID 2) is the third.
  const TBytes ansiKey = {1, 0, 0, 0, 0, 4, 0, 0, 0, 'C', 'a', 'f', 0xE9, 2, 0, 0, 0, 0, 0};
  const TBytes unicodeKey = {1, 0, 0, 0, 0, 4, 0, 0, 0, 'C', 0, 'a', 0, 'f', 0, 0xE9, 0, 2, 0, 0, 0, 0, 0};
  for (const bool ansi : {true, false}) {
    test::TLoopbackServer server(ansi ? csAnsi : csUnicode);
    TWireClient client(server.Port(), ansi);
    client.Connect();
    client.Login();
    const TWireReply opened = client.Exchange(fcOpenDatabase, TWire(ansi).Str(u"Front").Byte(1).bytes);
    ASSERT_EQ(opened.code, 0);
    const int32_t database = TWireReader(opened.body).Int();
    for (const std::u16string type : {u"VARCHAR(8)", u"CHAR(4)"}) {
      const std::string label = std::string(ansi ? "ANSI " : "Unicode ") + Utf16ToUtf8(type);
      const std::u16string table = type == u"CHAR(4)" ? u"Fixed" : u"Varying";
      {
        std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(server.server);
        test::Sql(*administrator,
                  u"CREATE TABLE " + table + u" (Code " + type + u" NOT NULL PRIMARY KEY, Label INTEGER)",
                  u"Front");
        test::Sql(*administrator,
                  u"INSERT INTO " + table + u" VALUES ('Bar', 1), ('Caf\u00e9', 2), ('Deck', 3)", u"Front");
      }
      const TWireReply opening = client.Exchange(
          fcOpenTable, TWire(ansi).Int(database).Str(u"").Str(table).Bool(false).Bool(false).bytes);
      ASSERT_EQ(opening.code, 0) << label << " " << Utf16ToUtf8(TWireReader(opening.body, ansi).Str());
      const int32_t cursor = TWireReader(opening.body).Int();
      ASSERT_EQ(client.Exchange(fcFirstRow, TWire().Int(cursor).Int(1).bytes).code, 0) << label;
      const TWireReply next =
          client.Exchange(fcNextRow, TWire().Int(cursor).Bytes(ansi ? ansiKey : unicodeKey).Int(1).bytes);
      ASSERT_EQ(next.code, 0) << label << " " << Utf16ToUtf8(TWireReader(next.body, ansi).Str());
      TWireReader reader(next.body, ansi);
      reader.Bytes(4 + 1 + 8 + 1 + 4 + 4);  // the cursor state
      reader.Bool();
      reader.Bool();
      EXPECT_GT(reader.Int(), 0) << label;
      EXPECT_EQ(reader.Int(), 3) << label;
      EXPECT_EQ(client.Exchange(fcFreeCursor, TWire().Int(cursor).bytes).code, 0) << label;
    }
  }
}

// ---- Cursor descriptions ---------------------------------------------------------------------

// The description of Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds
// INTEGER; no rows) for a 2.31 client, in both forms. Open Table: cursor
// handle, ReadOnly, the columns (a count, then per column its ID, name,
// description, Hidden, ReadOnly, data type, sub-type, length, size, scale,
// collation, Required, error code and message, Generated, Identity,
// DefaultIdentity, seed, increment, Computed, Defaulted, BLOB compression,
// origin, OriginUnique, OriginKey), the cursor columns (ID, name,
// description, Hidden, ReadOnly, source column ID), the indexes (ID, name,
// description, Hidden, ReadOnly, type, the index columns, the owning
// constraint's ID) and the cursor state. The statement form of a SELECT's
// result: cursor handle, name, ReadOnly, Exclusive, then the same lists
// and the state.
TEST_F(ServerScriptsThreads, CursorDescriptionsInBothFormsAreByteExact) {
  Connect();
  const TWireReply opened =
      Exchange(fcOpenTable, TWire().Int(Database).Str(u"").Str(u"Rooms").Bool(false).Bool(false).bytes);
  ASSERT_EQ(opened.code, 0);
  const TBytes openForm = {
      1, 0,   0, 0,   0, 3,   0, 0,   0, 5,   0, 0,   0, 7,   0, 0,   0, 95,  0, 95,  0, 82, 0, 111, 0, 119,
      0, 73,  0, 68,  0, 0,   0, 0,   0, 1,   0, 6,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 4,   0, 0,
      0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 0,   0, 1,
      0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 6,   0, 0,   0, 6,   0, 0,  0, 78,  0, 117,
      0, 109, 0, 98,  0, 101, 0, 114, 0, 0,   0, 0,   0, 0,   0, 6,   0, 0,   0, 0,   0, 0,  0, 0,   0, 0,
      0, 4,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1,   0, 0,   0, 0,   0, 0,   0, 0,  0, 0,   0, 0,
      0, 0,   0, 1,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 11,  0, 0,  0, 4,   0, 0,
      0, 66,  0, 101, 0, 100, 0, 115, 0, 0,   0, 0,   0, 0,   0, 6,   0, 0,   0, 0,   0, 0,  0, 0,   0, 0,
      0, 4,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 0,   0, 0,
      0, 0,   0, 1,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 2,   0, 0,  0, 0,   0, 0,
      0, 6,   0, 0,   0, 78,  0, 117, 0, 109, 0, 98,  0, 101, 0, 114, 0, 0,   0, 0,   0, 0,  0, 6,   0, 0,
      0, 0,   0, 0,   0, 4,   0, 0,   0, 66,  0, 101, 0, 100, 0, 115, 0, 0,   0, 0,   0, 0,  0, 11,  0, 0,
      0, 1,   0, 0,   0, 10,  0, 0,   0, 10,  0, 0,   0, 80,  0, 114, 0, 105, 0, 109, 0, 97, 0, 114, 0, 121,
      0, 75,  0, 101, 0, 121, 0, 0,   0, 0,   0, 0,   0, 1,   0, 0,   0, 1,   0, 0,   0, 9,  0, 0,   0, 0,
      0, 6,   0, 0,   0, 0,   0, 0,   0, 1,   0, 8,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 0,   0, 0,
      0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
  };
  EXPECT_EQ(opened.body, openForm);

  const int32_t statement = Prepare(fcPrepareStatement, u"SELECT Number, Beds FROM Rooms");
  const TWireReply reply = Exchange(fcExecuteStatement, TWire()
                                                            .Int(statement)
                                                            .Bool(false)
                                                            .Bool(false)
                                                            .Bool(false)
                                                            .Int(0)
                                                            .Bool(false)
                                                            .Bool(false)
                                                            .Bool(false)
                                                            .Int(0)
                                                            .bytes);
  ASSERT_EQ(reply.code, 0);
  // LiveResult, ExecutionPlan, AffectedRowCount, ElapsedTime (the server's
  // to measure: taken from its place), StmtResult, then the description.
  TBytes statementForm = {
      0,   0, 0,   0, 0,   0, 0,   0, 0,   11, 0,   0, 0,  0, 2,   0, 0,   0, 5,   0, 0,   0, 81,  0, 117, 0,
      101, 0, 114, 0, 121, 0, 1,   0, 3,   0,  0,   0, 1,  0, 0,   0, 7,   0, 0,   0, 95,  0, 95,  0, 82,  0,
      111, 0, 119, 0, 73,  0, 68,  0, 0,   0,  0,   0, 1,  0, 6,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
      4,   0, 0,   0, 0,   0, 0,   0, 0,   0,  0,   0, 0,  0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
      0,   0, 1,   0, 0,   0, 0,   0, 0,   0,  0,   0, 0,  0, 0,   0, 0,   0, 2,   0, 0,   0, 6,   0, 0,   0,
      78,  0, 117, 0, 109, 0, 98,  0, 101, 0,  114, 0, 0,  0, 0,   0, 0,   0, 6,   0, 0,   0, 0,   0, 0,   0,
      0,   0, 0,   0, 4,   0, 0,   0, 0,   0,  0,   0, 0,  0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
      0,   0, 0,   0, 0,   0, 1,   0, 0,   0,  0,   0, 0,  0, 0,   0, 12,  0, 0,   0, 82,  0, 111, 0, 111, 0,
      109, 0, 115, 0, 46,  0, 78,  0, 117, 0,  109, 0, 98, 0, 101, 0, 114, 0, 0,   1, 3,   0, 0,   0, 4,   0,
      0,   0, 66,  0, 101, 0, 100, 0, 115, 0,  0,   0, 0,  0, 0,   0, 6,   0, 0,   0, 0,   0, 0,   0, 0,   0,
      0,   0, 4,   0, 0,   0, 0,   0, 0,   0,  0,   0, 0,  0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
      0,   0, 0,   0, 1,   0, 0,   0, 0,   0,  0,   0, 0,  0, 10,  0, 0,   0, 82,  0, 111, 0, 111, 0, 109, 0,
      115, 0, 46,  0, 66,  0, 101, 0, 100, 0,  115, 0, 0,  0, 2,   0, 0,   0, 0,   0, 0,   0, 6,   0, 0,   0,
      78,  0, 117, 0, 109, 0, 98,  0, 101, 0,  114, 0, 0,  0, 0,   0, 0,   0, 2,   0, 0,   0, 0,   0, 0,   0,
      4,   0, 0,   0, 66,  0, 101, 0, 100, 0,  115, 0, 0,  0, 0,   0, 0,   0, 3,   0, 0,   0, 1,   0, 0,   0,
      1,   0, 0,   0, 9,   0, 0,   0, 95,  0,  95,  0, 79, 0, 114, 0, 100, 0, 101, 0, 114, 0, 66,  0, 121, 0,
      0,   0, 0,   0, 1,   0, 0,   0, 0,   0,  1,   0, 0,  0, 1,   0, 0,   0, 0,   0, 2,   0, 0,   0, 0,   0,
      0,   0, 1,   0, 0,   0, 0,   0, 0,   0,  0,   0, 0,  0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0,
  };
  ASSERT_EQ(reply.body.size(), statementForm.size());
  std::copy(reply.body.begin() + 9, reply.body.begin() + 13, statementForm.begin() + 9);
  EXPECT_EQ(reply.body, statementForm);
}

// The Open Table description of the same Rooms for older clients, after the
// cursor handle: each reads the column and index records of its own catalog
// version, whatever the server's catalog holds. 2.02 reads the columns
// without error code and message and gets no cursor columns; 1.05 gets no
// ReadOnly either, nor the columns' OriginUnique and OriginKey.
TEST_F(ServerScriptsThreads, OpenTableFormsOfOlderClientsAreByteExact) {
  const TBytes form105 = {
      3,   0, 0,   0, 5,   0, 0,   0, 7,   0, 0,   0, 95,  0, 95,  0, 82,  0, 111, 0, 119, 0, 73, 0, 68,  0,
      0,   0, 0,   0, 1,   0, 6,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 4,   0, 0,   0, 0,  0, 0,   0,
      0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 0,   0,
      6,   0, 0,   0, 6,   0, 0,   0, 78,  0, 117, 0, 109, 0, 98,  0, 101, 0, 114, 0, 0,   0, 0,  0, 0,   0,
      6,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 4,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,  0, 1,   0,
      0,   0, 0,   0, 0,   0, 1,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 11,  0, 0,  0, 4,   0,
      0,   0, 66,  0, 101, 0, 100, 0, 115, 0, 0,   0, 0,   0, 0,   0, 6,   0, 0,   0, 0,   0, 0,  0, 0,   0,
      0,   0, 4,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1,  0, 0,   0,
      0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1,   0, 0,   0, 10,  0, 0,   0, 10,  0, 0,   0, 80, 0, 114, 0,
      105, 0, 109, 0, 97,  0, 114, 0, 121, 0, 75,  0, 101, 0, 121, 0, 0,   0, 0,   0, 0,   0, 1,  0, 0,   0,
      1,   0, 0,   0, 9,   0, 0,   0, 0,   0, 6,   0, 0,   0, 0,   0, 0,   0, 1,   0, 8,   0, 0,  0, 0,   0,
      0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0};
  const TBytes form202 = {
      0,  3,  0, 0,   0,  5,   0, 0, 0,  7, 0, 0, 0,  95, 0,   95,  0,   82,  0,   111, 0,  119, 0,   73, 0,
      68, 0,  0, 0,   0,  0,   1, 0, 6,  0, 0, 0, 0,  0,  0,   0,   0,   0,   0,   0,   4,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  0,   0, 0, 0,  0, 0, 0, 0,  0,  0,   1,   0,   0,   0,   0,   0,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  0,   6, 0, 0,  0, 6, 0, 0,  0,  78,  0,   117, 0,   109, 0,   98, 0,   101, 0,  114,
      0,  0,  0, 0,   0,  0,   0, 6, 0,  0, 0, 0, 0,  0,  0,   0,   0,   0,   0,   4,   0,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  0,   1, 0, 0,  0, 0, 0, 0,  0,  1,   0,   0,   0,   0,   0,   0,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  11,  0, 0, 0,  4, 0, 0, 0,  66, 0,   101, 0,   100, 0,   115, 0,  0,   0,   0,  0,
      0,  0,  6, 0,   0,  0,   0, 0, 0,  0, 0, 0, 0,  0,  4,   0,   0,   0,   0,   0,   0,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  0,   0, 0, 0,  1, 0, 0, 0,  0,  0,   0,   0,   0,   0,   0,   0,  0,   0,   0,  0,
      1,  0,  0, 0,   10, 0,   0, 0, 10, 0, 0, 0, 80, 0,  114, 0,   105, 0,   109, 0,   97, 0,   114, 0,  121,
      0,  75, 0, 101, 0,  121, 0, 0, 0,  0, 0, 0, 0,  1,  0,   0,   0,   1,   0,   0,   0,  9,   0,   0,  0,
      0,  0,  6, 0,   0,  0,   0, 0, 0,  0, 1, 0, 8,  0,  0,   0,   0,   0,   0,   0,   0,  0,   0,   0,  0,
      0,  0,  0, 0,   0,  0,   0, 0, 0,  0, 0, 0, 0};
  for (const auto& [version, form] :
       {std::pair{int64_t(10500), &form105}, std::pair{test::kV202, &form202}}) {
    Connect(version);
    const TWireReply opened =
        Exchange(fcOpenTable, TWire().Int(Database).Str(u"").Str(u"Rooms").Bool(false).Bool(false).bytes);
    ASSERT_EQ(opened.code, 0);
    ASSERT_GT(TWireReader(opened.body).Int(), 0);
    EXPECT_EQ(TBytes(opened.body.begin() + 4, opened.body.end()), *form) << version;
  }
}

}  // namespace
}  // namespace cvn
