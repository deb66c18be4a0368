// The connection thread over loopback, driven by the raw-frame client: the
// handshake of every client version the protocol gates on, reconnects with
// and without the session's unique ID, error replies before and after 1.09,
// the requests refused with 1103, 1104 and 1105, login and its callback,
// ping, logout, malformed bodies and frames, the pre-login cap, and a
// foreign exception in a handler.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn {
namespace {

using test::TBytes;
using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

// The text expected in 1103 error bodies here. It is compared as a whole body through
// test::ErrorBody, so a change of wording on the server breaks several tests at once.
constexpr std::u16string_view kInvalid = u"An invalid or unknown request was sent to the server";

// The session of a handle, locked by the test while it reads it.
template <typename TRead>
void WithSession(TCVNServerEngineManager& server, int32_t handle, TRead&& read) {
  TCVNServerUserSessionManager* session = server.AcquireServerSession(handle, true);
  ASSERT_NE(session, nullptr);
  read(*session);
  session->Unlock();
}

// Accepts the braced, upper-case form: 36 characters between two braces, 38 in all. The size is
// tested first because front() and back() are undefined on an empty string.
bool IsVersion4GUID(const std::u16string& text) {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  for (size_t index = 1; index < 37; ++index) {
    const char16_t unit = text[index];
    // Index 0 is the brace, so the groups of 8, 4, 4, 4 and 12 digits put their dashes at 9, 14,
    // 19 and 24. The third group then starts at 15 and the fourth at 20, the two positions checked
    // at the end.
    if (index == 9 || index == 14 || index == 19 || index == 24) {
      if (unit != u'-') return false;
    } else if (!((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F'))) {
      return false;
    }
  }
  // The version digit, and the variant's two high bits (10).
  return text[15] == u'4' && (text[20] == u'8' || text[20] == u'9' || text[20] == u'A' || text[20] == u'B');
}

// GoogleTest builds a new fixture for each test, so options, sessions and logs set up by one test
// do not reach the next. Tests that close and reopen the server to change an option take the port
// from Server.ListeningPort() for the clients they create afterwards.
class ServerThreadThreads : public ::testing::Test {
 protected:
  test::TLoopbackServer Loopback;
  // A shorthand for the server inside Loopback. It must stay declared after Loopback, because
  // members are initialised in declaration order.
  TCVNServerEngineManager& Server = Loopback.server;
};

// ---- Handshake ---------------------------------------------------------------------------------

TEST_F(ServerThreadThreads, HandshakeOfEveryGatedClientVersion) {
  // The versions sit on both sides of the gates: 2.00 sends no ODBCVersion and keeps the default
  // 3, while 2.02 sends 2. Likewise 2.15 gets no unique ID back and 2.16 does.
  struct TCase {
    int64_t version;
    int32_t odbcVersion;     // the session's after the handshake
    int32_t statementCache;  // idem
    bool uniqueID;           // the reply carries it
  };
  // The options travel up to ODBCVersion from 2.01, a flag from 2.03 and the
  // cache sizes from 2.28; the unique ID comes back from 2.16.
  const TCase cases[] = {
      {test::kV108, 3, 0, false}, {test::kV200, 3, 0, false}, {test::kV202, 2, 0, false},
      {test::kV215, 2, 0, false}, {test::kV216, 2, 0, true},  {test::kV227, 2, 0, true},
      {test::kV231, 2, 16, true},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.version);
    TWireClient client(Loopback.Port());
    TBytes body = test::HandshakeBody(each.version);
    // Versions are numbers such as 20100 for 2.01 and 22800 for 2.28. An older body has no
    // ODBCVersion field, so patching it would overwrite something else.
    if (each.version >= 20100) {
      // ODBCVersion 2, so that it tells from the default 3.
      const size_t at = body.size() - (each.version >= 22800 ? 13 : each.version >= 20300 ? 5 : 4);
      body[at] = 2;
    }
    const TWireReply reply = client.Exchange(fcConnectSession, body);
    // Stops here on a refusal, since an error body has a different layout and the reads below
    // would make no sense of it.
    ASSERT_EQ(reply.code, 0);
    TWireReader reader(reply.body);
    // The reader goes by position, so these reads must keep the order of the fields on the wire.
    // The first is the server's own version, 2.31, whatever version the client claimed.
    EXPECT_EQ(reader.Large(), 23100);
    EXPECT_EQ(reader.Int(), 12);
    EXPECT_EQ(reader.Str(), u"CVNVCLCS");
    const int32_t handle = reader.Int();
    EXPECT_GT(handle, 0);
    std::u16string uniqueID;
    if (each.uniqueID) uniqueID = reader.Str();
    // Proves the negative half of the gate: for a client before 2.16 nothing may follow the
    // handle, as such a client would not expect it.
    EXPECT_EQ(reader.Remaining(), 0u);
    if (each.uniqueID) {
      EXPECT_TRUE(IsVersion4GUID(uniqueID)) << Utf16ToUtf8(uniqueID);
    }
    WithSession(Server, handle, [&](TCVNServerUserSessionManager& session) {
      EXPECT_EQ(session.Version(), each.version);
      // The qualified name calls the base class's member even where the derived class declares one
      // of the same name. The values 7, 500 and Desk are the same for all the versions, so these
      // fields do not depend on a gate.
      EXPECT_EQ(session.TCVNSessionManager::RowLockRetries(), 7);
      EXPECT_EQ(session.ProgressInterval(), 500u);
      EXPECT_EQ(session.ODBCVersion(), each.odbcVersion);
      EXPECT_EQ(session.TCVNSessionManager::StatementCacheSize(), each.statementCache);
      EXPECT_EQ(session.Name(), u"Desk");
      if (each.uniqueID) {
        // The ID in the reply has to be the one the session keeps, because a later reconnect is
        // matched against it.
        EXPECT_EQ(session.UniqueID(), uniqueID);
      }
    });
    // The whole handshake was read: the next frame is a login.
    client.SetEncrypted(false);
    const TWireReply login =
        client.Exchange(fcLoginToSession, TWire().Str(u"Administrator").Str(u"KTWStandby").bytes);
    EXPECT_EQ(login.code, 0);
    EXPECT_TRUE(login.body.empty());
  }
}

// Asks the same question twice, once with the client deciphering and once without. The first
// answer shows the cipher works in both directions, the second that it was in use at all.
TEST_F(ServerThreadThreads, EncryptedConnectionEnciphersEveryFrameAfterTheHandshake) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, true);
  client.Login();
  const TWireReply name = client.Exchange(fcGetServerName);
  ASSERT_EQ(name.code, 0);
  EXPECT_EQ(TWireReader(name.body).Str(), u"CVNSrvr");
  // The reply's body went enciphered: read as plain it is not the name.
  client.SetEncrypted(false);
  // The code is expected to read as 0 even in plain mode, so it is the body that tells an
  // enciphered reply from a plain one.
  const TWireReply enciphered = client.Exchange(fcGetServerName);
  EXPECT_EQ(enciphered.code, 0);
  EXPECT_NE(enciphered.body, TWire().Str(u"CVNSrvr").bytes);
}

TEST_F(ServerThreadThreads, SecondHandshakeIsRefusedAndTheFirstSessionKept) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, false);
  // The second handshake is well formed and carries another name, so a server that applied it
  // before refusing would show Other in the checks below.
  const TWireReply second =
      client.Exchange(fcConnectSession, test::HandshakeBody(test::kV231, false, u"Other"));
  EXPECT_EQ(second.code, 1103);
  EXPECT_EQ(second.body, test::ErrorBody(test::kV231, kInvalid));
  client.Login();
  // One session means that the refused handshake neither added a second nor replaced the first.
  // The login above shows that the connection also stays usable.
  EXPECT_EQ(Server.SessionCount(), 1);
  WithSession(Server, client.Handle(), [](TCVNServerUserSessionManager& session) {
    EXPECT_EQ(session.Name(), u"Desk");
    EXPECT_TRUE(session.LoggedIn());
  });
}

TEST_F(ServerThreadThreads, RefusedHandshakesAnswer1104And1105AndClose) {
  Server.Close();
  // The option is changed while the server is closed, as are the other server options that these
  // tests set between Close and Open.
  Server.SetEncryptedOnly(true);
  Server.Open();
  {
    TWireClient plain(Server.ListeningPort());
    const TWireReply reply = plain.Exchange(fcConnectSession, test::HandshakeBody(test::kV231, false));
    EXPECT_EQ(reply.code, 1105);
    EXPECT_EQ(reply.body, test::ErrorBody(test::kV231, u"An encrypted connection is required"));
    EXPECT_TRUE(plain.WaitForClose());
  }
  {
    // The counterpart of the refusal above: with the same setting an encrypted client connects and
    // logs in, so 1105 came from the missing encryption.
    TWireClient enciphered(Server.ListeningPort());
    enciphered.Connect(test::kV231, true);
    enciphered.Login();
  }
  Server.Close();
  // Switched off again so that the refusals below can come from the blocked address alone and not
  // from 1105.
  Server.SetEncryptedOnly(false);
  Server.BlockedAddresses().Add(u"127.0.0.*");
  Server.Open();
  // Both ways into a session must check the address. The reconnect names handle 1 with an empty
  // unique ID and still gets 1104 rather than 1107, so the address is judged before the session is
  // looked up.
  for (const int32_t code : {int32_t(fcConnectSession), int32_t(fcReconnectSession)}) {
    TWireClient blocked(Server.ListeningPort());
    const TBytes body =
        code == fcConnectSession ? test::HandshakeBody(test::kV108) : test::ReconnectBody(test::kV108, 1, {});
    const TWireReply reply = blocked.Exchange(code, body);
    EXPECT_EQ(reply.code, 1104);
    EXPECT_EQ(reply.body, test::ErrorBody(test::kV108, u"The IP address 127.0.0.1 is blocked"));
    EXPECT_TRUE(blocked.WaitForClose());
  }
  test::WaitUntil([&] { return Server.SessionCount() == 0; });
  Server.Close();
  // Here and in the other tests that read the event log, it is read between Close and Open.
  const std::vector<TCVNLogEvent> log = test::ReadEventLog(Loopback.folder.Path("config"));
  const int32_t encrypted = test::FindEvent(log, fcConnectSession, lcError);
  // A negative index means that no such event was found. The assertion has to come before the cast
  // to size_t, which would turn it into a huge index.
  ASSERT_GE(encrypted, 0);
  EXPECT_EQ(log[size_t(encrypted)].ErrorCode, 1105);
  // Starts one past the 1105 event, since both refusals have the same function code and category
  // and a search from the start would find the first again. The reconnect below has its own code
  // and needs no offset.
  const int32_t blocked = test::FindEvent(log, fcConnectSession, lcError, size_t(encrypted) + 1);
  ASSERT_GE(blocked, 0);
  EXPECT_EQ(log[size_t(blocked)].ErrorCode, 1104);
  const int32_t blockedReconnect = test::FindEvent(log, fcReconnectSession, lcError);
  ASSERT_GE(blockedReconnect, 0);
  EXPECT_EQ(log[size_t(blockedReconnect)].ErrorCode, 1104);
  Server.Open();
}

// ---- Reconnect ---------------------------------------------------------------------------------

TEST_F(ServerThreadThreads, ReconnectTakesTheSessionBackOnlyForItsOwnClient) {
  struct TCase {
    const char* name;
    int64_t version;
    // A fourth value, 2, sends the session's own ID with its letters in lower case, which must
    // still match.
    int8_t uniqueID;  // 1 the session's, 0 empty, -1 another one
    int32_t threadID;
    int32_t expected;
    std::u16string_view processName = u"frontdesk";
  };
  const TCase cases[] = {
      {"own unique ID", test::kV231, 1, 42, 0},
      {"own unique ID, lower case", test::kV231, 2, 42, 0},
      {"another unique ID", test::kV231, -1, 42, 1107},
      {"no unique ID from a client that sends one", test::kV216, 0, 42, 1107},
      {"old client by names and thread", test::kV215, 0, 42, 0},
      {"old client of another thread", test::kV215, 0, 43, 1107},
      {"thread ID 0", test::kV231, 1, 0, 1107},
      {"no process name", test::kV231, 1, 42, 1107, u""},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.name);
    // The session is made by a client on the same side of the 2.16 gate as the one reconnecting.
    // The 2.16 case thus meets a session made by 2.31 that does have a unique ID, and its empty
    // one must not be let through.
    const int64_t firstVersion = each.version >= test::kV216 ? test::kV231 : test::kV215;
    int32_t handle = 0;
    std::u16string uniqueID;
    {
      TWireClient first(Loopback.Port());
      first.Connect(firstVersion, false);
      first.Login();
      // Copied out before the block ends, because the end of the block destroys the client and
      // with it the connection.
      handle = first.Handle();
      uniqueID = first.UniqueID();
    }
    // The connection is gone; the logged-in session stays, disconnected.
    ASSERT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
    // One, and not more, because each pass removes its session at the end. A session left over
    // would fail the next case here.
    ASSERT_EQ(Server.SessionCount(), 1);
    std::u16string sent;
    if (each.uniqueID == 1) sent = uniqueID;
    if (each.uniqueID == 2) {
      sent = uniqueID;
      for (char16_t& unit : sent)
        if (unit >= u'A' && unit <= u'F') unit = char16_t(unit - u'A' + u'a');
    }
    // Well formed, with 4 as the version digit and 8 as the variant, so it is refused for being
    // another ID and not for its shape.
    if (each.uniqueID == -1) sent = u"{00000000-0000-4000-8000-000000000000}";
    TWireClient again(Loopback.Port());
    const TWireReply reply = again.Exchange(
        fcReconnectSession,
        test::ReconnectBody(each.version, handle, sent, false, u"Desk", each.threadID, each.processName));
    EXPECT_EQ(reply.code, each.expected);
    if (each.expected == 0) {
      EXPECT_TRUE(reply.body.empty());
      // Logged in as before: the session's requests are served.
      const TWireReply name = again.Exchange(fcGetServerName);
      EXPECT_EQ(name.code, 0);
      EXPECT_EQ(Server.ConnectedSessionCount(), 1);
    } else {
      // All the refusals give the same message, whether the ID, the thread or the process name
      // failed to match, although the session does still exist. The body's layout follows the
      // version sent in the reconnect.
      EXPECT_EQ(reply.body, test::ErrorBody(each.version, u"The session ID " + IntToStr16(handle) +
                                                              u" is no longer present on the server"));
      EXPECT_TRUE(again.WaitForClose());
    }
    // True shows that the session was still there, so a refused reconnect does not destroy it for
    // its rightful client. It also clears the server for the next case.
    EXPECT_TRUE(Server.RemoveServerSession(handle));
  }
  Server.Close();
  // Every reconnect is in the event log: those taken back, and those refused
  // with what the client claimed.
  const std::vector<TCVNLogEvent> log = test::ReadEventLog(Loopback.folder.Path("config"));
  int32_t taken = 0;
  int32_t refused = 0;
  for (const TCVNLogEvent& event : log) {
    if (event.FunctionCode != fcReconnectSession) continue;
    if (event.Category == lcInformation) ++taken;
    if (event.Category == lcError && event.ErrorCode == 1107) {
      ++refused;
      EXPECT_NE(event.Description.find(u"(Session Data: Desk/"), std::u16string::npos);
    }
  }
  // Follows from the table: the cases expecting 0 are the own ID, the same in lower case and the
  // old client by names, 3 of 8. The other 5 expect 1107. A case added there changes one of these
  // counts.
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(refused, 5);
  Server.Open();
}

// ---- Error replies and refused requests ------------------------------------------------------------

TEST_F(ServerThreadThreads, ErrorRepliesCarryLineAndColumnFromVersion109) {
  // The two versions next to the gate. Everything else in the loop is equal, so a difference in
  // the body comes from the version.
  for (const int64_t version : {test::kV108, test::kV109}) {
    SCOPED_TRACE(version);
    TWireClient client(Loopback.Port());
    client.Connect(version, false);
    client.Login();
    const TWireReply unknown = client.Exchange(9);
    EXPECT_EQ(unknown.code, 1103);
    EXPECT_EQ(unknown.body, test::ErrorBody(version, kInvalid));
    // The exact code is left open, as this part is about the layout: a message, then line and
    // column.
    const TWireReply badLogin = client.Exchange(fcOpenDatabase, TWire().Str(u"Nowhere").Byte(1).bytes);
    EXPECT_NE(badLogin.code, 0);
    TWireReader reader(badLogin.body);
    EXPECT_FALSE(reader.Str().empty());
    // Line and column are four bytes each, so 8 bytes remain after the message from 1.09 on and
    // none before.
    EXPECT_EQ(reader.Remaining(), version >= test::kV109 ? 8u : 0u);
  }
}

TEST_F(ServerThreadThreads, RequestsWithoutTheirSessionOrHandlerOrObjectGet1103) {
  TWireClient client(Loopback.Port());
  // Before the handshake the connection has no session (and no version).
  const TWireReply early = client.Exchange(fcGetServerName);
  EXPECT_EQ(early.code, 1103);
  // With no handshake there is no version to go by, and 0 stands in for it. Being below 1.09, it
  // gives the body without line and column.
  EXPECT_EQ(early.body, test::ErrorBody(0, kInvalid));
  client.Connect(test::kV231, false);
  // Before login only the connection's own requests are served.
  for (const int32_t code : {int32_t(fcGetServerName), int32_t(fcOpenDatabase), 10000}) {
    const TWireReply reply = client.Exchange(code, TWire().Str(u"Front").Byte(1).bytes);
    EXPECT_EQ(reply.code, 1103) << code;
  }
  client.Login();
  // Codes without a handler: unknown ones, and the cursor and statement
  // requests this server does not serve yet.
  for (const int32_t code : {0, 9, 123, 250, 360, 799, 9998, 9999, -5}) {
    const TWireReply reply = client.Exchange(code, TWire().Int(1).bytes);
    EXPECT_EQ(reply.code, 1103) << code;
    EXPECT_EQ(reply.body, test::ErrorBody(test::kV231, kInvalid));
  }
  // Handles the session never gave out.
  for (const int32_t code :
       {fcCloseDatabase, fcCloseStore, fcRollbackTransaction, fcEndReadingFileFromStore}) {
    const TWireReply reply = client.Exchange(code, TWire().Int(77).bytes);
    EXPECT_EQ(reply.code, 1103) << code;
  }
  // The connection serves on.
  EXPECT_EQ(client.Exchange(fcGetServerName).code, 0);
}

// All cases run over one connection, so each also proves that the one before left the stream in
// step: a body read short or too far would spoil the next frame.
TEST_F(ServerThreadThreads, MalformedBodyAnswers1103AndChangesNothing) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, false);
  client.Login();
  struct TCase {
    const char* name;
    int32_t code;
    TBytes body;
  };
  // The counts and lengths promise more than follows, such as 1000 characters with none sent or 10
  // bytes with one sent, or are negative. They must be checked against the rest of the body before
  // they are used to read or to allocate.
  const TCase cases[] = {
      {"row locking cut short", fcSetSessionRowLockingParameters, TWire().Byte(0).Int(3).bytes},
      {"string longer than the body", fcOpenDatabase, TWire().Int(1000).bytes},
      {"negative string length", fcOpenStore, TWire().Int(-2).Byte(1).bytes},
      {"more table names than the body holds", fcStartTransaction, TWire().Int(1).Int(100000).Int(0).bytes},
      {"negative table count", fcStartTransaction, TWire().Int(1).Int(-1).Int(0).bytes},
      {"negative read count", fcReadFileFromStore, TWire().Int(1).Int(-1).bytes},
      {"write count past the body", fcWriteFileToStore, TWire().Int(1).Int(10).Byte(1).bytes},
      {"parameters that do not load", 10000, TWire().Str(u"Proc").Int(50).bytes},
      {"empty body", fcCommitTransaction, {}},
  };
  for (const TCase& each : cases) {
    const TWireReply reply = client.Exchange(each.code, each.body);
    EXPECT_EQ(reply.code, 1103) << each.name;
  }
  // The cut-short request carried protocol 0 and 3 retries. Finding 1 and 7 still in place shows
  // that a request is read to its end before any of it is applied.
  WithSession(Server, client.Handle(), [](TCVNServerUserSessionManager& session) {
    EXPECT_EQ(session.TCVNSessionManager::RowLockProtocol(), 1);
    EXPECT_EQ(session.TCVNSessionManager::RowLockRetries(), 7);
  });
}

TEST_F(ServerThreadThreads, MalformedFrameClosesTheConnection) {
  test::TFrameCodec codec;
  // The frame is built by hand because the client's own Send would produce a valid one. The
  // handshake inside is good, so just the damaged signature can be at fault.
  TBytes frame = codec.Write(fcConnectSession, test::HandshakeBody(test::kV231), 0);
  // XOR flips one bit, so the byte differs from the right one whatever its value is.
  frame[3] ^= 0x40;  // the signature
  TWireClient client(Loopback.Port());
  client.SendRaw(frame);
  EXPECT_TRUE(client.WaitForClose());
  // The handshake in the bad frame must not have been carried out.
  EXPECT_EQ(Server.SessionCount(), 0);
}

// Sends the same 8192-byte body before and after login, against a limit of 4096. The handshake and
// login bodies fall under the limit too and have to fit in it.
TEST_F(ServerThreadThreads, BodiesAreCappedUntilLogin) {
  Server.Close();
  Server.SetPreLoginBodyLimit(4096);
  Server.Open();
  const TBytes large(8192, 0);
  {
    TWireClient client(Server.ListeningPort());
    client.Connect(test::kV231, false);
    // Send and not Exchange, because the server closes the connection instead of replying. A
    // handshake alone does not lift the cap.
    client.Send(fcGetServerName, large);
    EXPECT_TRUE(client.WaitForClose());
  }
  TWireClient client(Server.ListeningPort());
  client.Connect(test::kV231, false);
  client.Login();
  const TWireReply reply = client.Exchange(fcGetServerName, large);
  // The request needs no body, and the 8192 surplus bytes do not make it fail. Success therefore
  // shows that the cap is gone.
  EXPECT_EQ(reply.code, 0);
}

// ---- Login, ping and logout ----------------------------------------------------------------------

TEST_F(ServerThreadThreads, LoginGoodBadAndTooLong) {
  // eventAsked tells whether the application's login event is reached. Names and passwords over 40
  // characters are turned away before it, while a wrong password still gets that far.
  struct TCase {
    std::u16string user;
    std::u16string password;
    int32_t code;
    std::u16string message;
    bool eventAsked;
  };
  // The two sides of the length limit: 40 characters pass and fail only as unknown credentials, 41
  // are refused with another message.
  const std::u16string name40(40, u'a');
  const std::u16string name41(41, u'a');
  const TCase cases[] = {
      {u"Administrator", u"KTWStandby", 0, {}, true},
      {u"Administrator", u"wrong", 501, u"Login failed (The user name or password is incorrect)", true},
      {name40, u"x", 501, u"Login failed (The user name or password is incorrect)", true},
      {name41, u"x", 501, u"Login failed (Login not allowed)", false},
      {u"Administrator", std::u16string(41, u'k'), 501, u"Login failed (Login not allowed)", false},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(Utf16ToUtf8(each.user));
    // The list of events grows over the whole test, so each case compares with the count taken
    // before its own login.
    const size_t asked = Loopback.LoginEvents().size();
    TWireClient client(Loopback.Port());
    client.Connect(test::kV231, true);
    const TWireReply reply =
        client.Exchange(fcLoginToSession, TWire().Str(each.user).Str(each.password).bytes);
    EXPECT_EQ(reply.code, each.code);
    if (each.code == 0) {
      EXPECT_TRUE(reply.body.empty());
    } else {
      EXPECT_EQ(reply.body, test::ErrorBody(test::kV231, each.message));
    }
    EXPECT_EQ(Loopback.LoginEvents().size(), asked + (each.eventAsked ? 1 : 0));
    // A refused login leaves the connection as it was.
    EXPECT_EQ(client.Exchange(fcGetServerName).code, each.code == 0 ? 0 : 1103);
  }
  // The application's login event refuses too.
  Loopback.SetAllowLogins(false);
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, true);
  const TWireReply reply =
      client.Exchange(fcLoginToSession, TWire().Str(u"Administrator").Str(u"KTWStandby").bytes);
  EXPECT_EQ(reply.code, 501);
  EXPECT_EQ(reply.body, test::ErrorBody(test::kV231, u"Login failed (Login not allowed)"));
}

TEST_F(ServerThreadThreads, LoginCallbackAsksTheClientAndServesItsRequestsMeanwhile) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, true);
  // The empty password is what brings on the callback. Send is used because the next frame from
  // the server is the callback's question and not the login's reply.
  client.Send(fcLoginToSession, TWire().Str(u"Administrator").Str(u"").bytes);
  const TWireReply callback = client.Receive();
  ASSERT_EQ(callback.code, 9000);
  TWireReader fields(callback.body);
  EXPECT_EQ(fields.Str(), u"Administrator");
  EXPECT_EQ(fields.Str(), u"");
  EXPECT_TRUE(fields.Bool());
  // A request while the callback waits: served at once (the server's name
  // needs a login, so the answer is 1103), a ping not answered at all.
  client.Send(fcPingServer);
  // The first frame to arrive is this 1103. A reply to the ping, or an early reply to the login,
  // would have come in its place.
  EXPECT_EQ(client.Exchange(fcGetServerName).code, 1103);
  // The answer to the callback, now with the password. It gets no reply of its own: the next frame
  // received is the result of the login request sent at the start.
  client.Send(9998, TWire().Bool(true).Str(u"Administrator").Str(u"KTWStandby").Bool(true).bytes);
  const TWireReply reply = client.Receive();
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(client.Exchange(fcGetServerName).code, 0);
}

// A stray reply would not show at the ping itself but would be taken for the answer to the next
// request. The pings are therefore placed before the handshake, before login and twice after it,
// each followed by an exchange that would go wrong.
TEST_F(ServerThreadThreads, PingIsNeverAnswered) {
  TWireClient client(Loopback.Port());
  client.Send(fcPingServer);
  client.Connect(test::kV231, false);
  client.Send(fcPingServer);
  client.Login();
  client.Send(fcPingServer);
  client.Send(fcPingServer);
  const TWireReply reply = client.Exchange(fcGetServerDescription);
  ASSERT_EQ(reply.code, 0);
  EXPECT_EQ(reply.body, TWire().Str(u"Corvane Server").bytes);
}

// Requests a client sent without waiting for their replies: answered in
// order, and a reply held back for the next one goes out when the next is
// a ping that has none.
TEST_F(ServerThreadThreads, RequestsSentTogetherAreAnsweredInOrderAndNoReplyWaitsBehindAPing) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, false);
  client.Login();
  // A codec apart from the client's own, which works because this connection is not encrypted and
  // the frames can be written plain.
  test::TFrameCodec codec;
  TBytes bytes;
  for (const int32_t code :
       {int32_t(fcGetServerDescription), int32_t(fcGetServerName), int32_t(fcPingServer)}) {
    const TBytes frame = codec.Write(code, {}, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  // One write for all three frames, so that the server can find the next request already there
  // when it finishes one.
  client.SendRaw(bytes);
  const TWireReply description = client.Receive();
  ASSERT_EQ(description.code, 0);
  EXPECT_EQ(description.body, TWire().Str(u"Corvane Server").bytes);
  // The ping is the last frame sent. If the name's reply were held until another reply went out,
  // this would wait in vain.
  const TWireReply name = client.Receive();
  EXPECT_EQ(name.code, 0);
  EXPECT_EQ(name.body, client.Exchange(fcGetServerName).body);
}

TEST_F(ServerThreadThreads, IdleConnectionIsClosedUnlessThePeerPings) {
  Server.Close();
  Server.SetTimeoutMs(1000);
  Server.Open();
  TWireClient client(Server.ListeningPort());
  client.Connect(test::kV231, false);
  client.Login();
  // Pings over more than the time-out keep the connection.
  for (int32_t ping = 0; ping < 8; ++ping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Send(fcPingServer);
  }
  EXPECT_EQ(client.Exchange(fcGetServerName).code, 0);
  // Silence past it closes the connection; the logged-in session stays.
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Server.SessionCount(), 1);
}

// The opposite of a dropped connection, which leaves a logged-in session behind for a reconnect:
// after a logout the count must fall to 0.
TEST_F(ServerThreadThreads, LogoutFreesTheSessionWithoutAReply) {
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, false);
  client.Login();
  ASSERT_EQ(Server.SessionCount(), 1);
  client.Send(fcLogoutFromSession);
  EXPECT_TRUE(client.WaitForClose());
  // Polled, because the server frees the session on its own thread and the client may see the
  // close first.
  EXPECT_TRUE(test::WaitUntil([&] { return Server.SessionCount() == 0; }));
}

// ---- Failures in handlers and what the log and trace keep --------------------------------------------

TEST_F(ServerThreadThreads, ForeignExceptionBecomes9999AndTheConnectionGoesOn) {
  // Throws a standard exception and not one of the engine's own, so it tests the handling of
  // errors that bring no code with them. Such an error is given 9999 and its what() text as the
  // message.
  Loopback.SetProcedure(
      [](TCVNServerEngineManagerProcedure&) { throw std::runtime_error("night audit not ready"); });
  TWireClient client(Loopback.Port());
  client.Connect(test::kV231, false);
  client.Login();
  // The body has to load for the procedure to run at all. With 50 in place of this 0, the
  // malformed-body test gets 1103.
  const TWireReply reply = client.Exchange(10000, TWire().Str(u"Audit").Int(0).bytes);
  EXPECT_EQ(reply.code, 9999);
  EXPECT_EQ(reply.body, test::ErrorBody(test::kV231, u"night audit not ready"));
  EXPECT_EQ(client.Exchange(fcGetServerName).code, 0);
}

TEST_F(ServerThreadThreads, NoPasswordReachesTheTraceOrTheEventLog) {
  Server.SetTracing(true);
  // A refused and an accepted password, since the two logins take different paths and either could
  // write its input out.
  for (const std::u16string_view password : {u"Wrong-Secret-1", u"KTWStandby"}) {
    TWireClient client(Loopback.Port());
    client.Connect(test::kV231, true);
    client.Exchange(fcLoginToSession, TWire().Str(u"Administrator").Str(password).bytes);
    client.Exchange(fcGetServerName);
  }
  Server.SetTracing(false);
  {
    const std::vector<std::u16string> traced = Loopback.Traces();
    // Keeps the loop below from passing on an empty or nearly empty trace.
    EXPECT_GE(traced.size(), 8u);
    for (const std::u16string& info : traced) {
      EXPECT_EQ(info.find(u"Wrong-Secret-1"), std::u16string::npos);
      EXPECT_EQ(info.find(u"KTWStandby"), std::u16string::npos);
    }
    // Shows that the login request's fields were traced and the password alone was left out,
    // rather than the whole request.
    EXPECT_NE(std::find(traced.begin(), traced.end(), u"User: Administrator"), traced.end());
  }
  Server.Close();
  for (const TCVNLogEvent& event : test::ReadEventLog(Loopback.folder.Path("config"))) {
    EXPECT_EQ(event.Description.find(u"Wrong-Secret-1"), std::u16string::npos);
    EXPECT_EQ(event.Description.find(u"KTWStandby"), std::u16string::npos);
  }
  Server.Open();
}

}  // namespace
}  // namespace cvn
