// The remote session against servers that behave in ways this system's
// server never does, or rarely: an old server without unique session IDs,
// keep-waiting frames, a reply that never comes, callbacks in the middle of
// a request, a refused handshake. Each case is a scripted server on a
// loopback port the system chooses, one connection at a time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// A scripted server: listens on 127.0.0.1 at a port the system chooses and
// runs the script on a thread of its own, which accepts connections and
// exchanges frames as it likes. Every wait is bounded (a safety net, never
// a timing check).
class TFakeServer {
 public:
  // Bind and listen are done before the thread starts, so a client may connect as soon as the
  // constructor returns. The system queues the connection until the script calls Accept.
  explicit TFakeServer(std::function<void(TFakeServer&)> script) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads the choice back, so tests
    // running side by side do not collide.
    address.sin_port = 0;
    EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(FListener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    // Started last, because the script uses the listener from its own thread through a reference
    // to this object. The object must therefore stay where it is until the destructor has joined
    // the thread.
    FThread = std::thread([this, script = std::move(script)] { script(*this); });
  }
  // The join comes first because the script still uses both sockets. A script that ends in
  // WaitForClose returns when the client has closed, so a test should let its session go before
  // its server; otherwise the join sits out the bounded waits.
  ~TFakeServer() {
    FThread.join();
    CloseConnection();
    ::close(FListener);
  }

  int32_t Port() const { return FPort; }

  // The next connection (the current one closed first).
  bool Accept() {
    CloseConnection();
    pollfd entry{FListener, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1) return false;
    FConnection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    // A fresh codec for each connection, so that nothing kept from the previous one reaches the
    // new handshake. Send and Decode of a real frame use it, so an Accept must have come first.
    FCodec = std::make_unique<TFrameCodec>();
    FCodec->manager.SetInitializingConnection(true);
    return FConnection >= 0;
  }
  void CloseConnection() {
    if (FConnection >= 0) ::close(FConnection);
    FConnection = -1;
  }
  // The next frame's bytes; empty when the client closed the connection.
  TBytes ReceiveFrame() {
    return ReadFrame([this](size_t count) { return ReceiveBytes(count); });
  }
  // Takes the byte source as a function, so that the same framing serves the accepted connection
  // and, in the corrupting proxy, the raw connection to the real server. A frame that stops short
  // comes back empty, like no frame at all.
  static TBytes ReadFrame(const std::function<TBytes(size_t)>& receive) {
    TBytes frame = receive(CVNFrameHeaderSize);
    if (frame.size() < size_t(CVNFrameHeaderSize)) return {};
    int32_t alignedSize = 0;
    // The header holds the frame's total size at byte 16, the header itself included. A size below
    // the header's is refused, because the subtraction that follows would go negative and turn
    // into a huge size_t.
    std::memcpy(&alignedSize, frame.data() + 16, 4);
    if (alignedSize < CVNFrameHeaderSize) return {};
    const TBytes rest = receive(size_t(alignedSize - CVNFrameHeaderSize));
    frame.insert(frame.end(), rest.begin(), rest.end());
    if (frame.size() != size_t(alignedSize)) return {};
    return frame;
  }
  // A frame's code and body (code -1 for no frame).
  TWireReply Decode(const TBytes& frame) {
    TWireReply reply;
    if (frame.empty()) return reply;
    std::unique_ptr<TCVNCommsRequest> request;
    // Read answers an empty result when it succeeds. A frame it cannot decode therefore leaves the
    // reply as it was made, the same as when no frame came.
    if (!FCodec->Read(frame, request).empty()) return reply;
    reply.code = request->ReadStream().Code();
    reply.body = StreamBytes(request->ReadStream(), CVNFrameHeaderSize);
    return reply;
  }
  // The next frame; code -1 when the client closed the connection.
  TWireReply Receive() { return Decode(ReceiveFrame()); }
  void Send(int32_t code, const TBytes& body = {}) { SendBytes(FCodec->Write(code, body, 0)); }
  void SendBytes(const TBytes& frame) {
    size_t done = 0;
    while (done < frame.size()) {
      // send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a connection the
      // client has closed into an error return; without it SIGPIPE could end the whole test
      // process.
      const ssize_t sent = ::send(FConnection, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return;
      done += size_t(sent);
    }
  }
  // Drops what comes until the client closes the connection.
  bool WaitForClose() {
    for (;;) {
      // An empty read means the client closed, the socket failed or nothing came for 20 seconds,
      // so a silent client cannot hold the script forever.
      TBytes bytes = ReceiveBytes(1);
      if (bytes.empty()) return true;
    }
  }
  // The handshake of a server of that version: the reply carries the unique
  // ID when the version hands them out. Answers the handshake's body.
  TBytes Handshake(int64_t version, int32_t handle = 7) {
    if (!Accept()) return {};
    TWireReply request = Receive();
    EXPECT_EQ(request.code, fcConnectSession);
    TWire reply;
    // The order is what the client reads: version, a number, server name, session handle. The
    // default handle 7 is what the reconnect case later expects to get back.
    reply.Currency(version).Int(3).Str(u"FAKE").Int(handle);
    // The ID is a matter of version alone: 21500 goes without it, 23100 gets it. The client must
    // not read past the handle for the older one.
    if (version >= 21600) reply.Str(u"{00000000-0000-4000-8000-000000000001}");
    Send(0, reply.bytes);
    return request.body;
  }

 private:
  // Collects exactly count bytes over as many recv calls as it takes. The 20-second limit starts
  // anew with each poll, and a close or time-out returns the shorter part received so far, which
  // callers recognise by its size.
  TBytes ReceiveBytes(size_t count) {
    TBytes bytes(count);
    size_t done = 0;
    while (done < count) {
      pollfd entry{FConnection, POLLIN, 0};
      if (::poll(&entry, 1, 20000) != 1) break;
      const ssize_t received = ::recv(FConnection, bytes.data() + done, count - done, 0);
      if (received <= 0) break;
      done += size_t(received);
    }
    bytes.resize(done);
    return bytes;
  }

  int FListener = -1;
  int FConnection = -1;
  int32_t FPort = 0;
  std::unique_ptr<TFrameCodec> FCodec;
  std::thread FThread;
};

// Looks for a first object from handle 0; finding none means the table holds nothing.
bool IsEmptyTable(const TCVNHandleObjects& objects) {
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  return !objects.NextObject(handle, object);
}

TBytes NameReply(std::u16string_view name) { return TWire().Str(name).bytes; }

// What a case saw on the client's side.
struct TClientView {
  std::vector<std::string> events;
  std::string result;
};

// The server half runs on the scripted server's thread and the client half on the test's, so the
// two must agree frame by frame. The expected text is the view's events joined with commas, a bar,
// then the result: no events and a result Patient give "|Patient".
struct TMisbehavingCase {
  const char* name;
  std::function<void(TFakeServer& server)> server;
  // Runs on the open session; the answer goes into the view's result.
  std::function<void(TCVNRemoteSessionManager& session, TClientView& view)> client;
  std::string expected;
};

// Turns the outcome into text that a case can compare whole. An engine error becomes "error", its
// code and its message, and an abort has a word of its own. Other exceptions pass through and fail
// the test.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ECVNException& error) {
    return "error " + std::to_string(error.ErrorCode()) + " " + Utf16ToUtf8(error.ErrorMsg());
  } catch (const ECVNAbortException&) {
    return "abort";
  }
  return "no error";
}

const std::vector<TMisbehavingCase>& MisbehavingCases() {
  // Built once and kept. The outer functions capture nothing, so they can outlive this call;
  // whatever a case needs comes in as arguments.
  static const std::vector<TMisbehavingCase> cases = {
      {"a 2.15 server hands out no unique ID and gets none back",
       [](TFakeServer& server) {
         server.Handshake(21500);
         // The connection breaks; the client comes back with a reconnect.
         server.CloseConnection();
         if (!server.Accept()) return;
         TWireReply reconnect = server.Receive();
         EXPECT_EQ(reconnect.code, fcReconnectSession);
         TWireReader reader(reconnect.body);
         EXPECT_EQ(reader.Large(), 23100);
         // These fields are read only to move the reader on to the handle. Their types and order
         // have to match what the client writes, or the handle check below would read the wrong
         // bytes.
         reader.Int();
         reader.Str();
         reader.Bool();
         reader.Str();
         reader.Str();
         reader.Int();
         EXPECT_EQ(reader.Int(), 7);         // the session's handle
         EXPECT_EQ(reader.Remaining(), 0u);  // and no unique ID
         // An empty success reply completes the reconnect. The interrupted name request then
         // arrives on the new connection, without the caller having seen an error.
         server.Send(0);
         EXPECT_EQ(server.Receive().code, fcGetServerName);
         server.Send(0, NameReply(u"Old"));
         server.WaitForClose();
       },
       [](TCVNRemoteSessionManager& session, TClientView& view) {
         view.events.push_back("id '" + Utf16ToUtf8(session.ServerUniqueID()) + "' version " +
                               std::to_string(session.ServerEngineVersion()));
         view.result = Utf16ToUtf8(session.GetRemoteServerName());
       },
       "id '' version 21500|Old"},
      {"keep-waiting frames before the reply",
       [](TFakeServer& server) {
         server.Handshake(23100);
         EXPECT_EQ(server.Receive().code, fcGetServerName);
         // None of these frames may count as the answer: the client has to go on reading until the
         // frame with code 0 brings the name.
         for (int32_t i = 0; i < 3; ++i) server.Send(CVNKeepWaitingCode);
         server.Send(0, NameReply(u"Patient"));
         server.WaitForClose();
       },
       [](TCVNRemoteSessionManager& session, TClientView& view) {
         view.result = Utf16ToUtf8(session.GetRemoteServerName());
       },
       "|Patient"},
      {"a reply that never comes: the hook extends the wait twice, then gives up",
       [](TFakeServer& server) {
         server.Handshake(23100);
         EXPECT_EQ(server.Receive().code, fcGetServerName);
         server.WaitForClose();
       },
       [](TCVNRemoteSessionManager& session, TClientView& view) {
         session.SetTimeoutMs(20);
         int32_t asked = 0;
         // The first and second time-outs ask to stay (1 and 2 are within the limit), the third
         // does not. Hence "asked 3", and no " connected" after it, since giving up drops the
         // connection.
         session.SetOnTimeout([&](bool& stayConnected) { stayConnected = ++asked <= 2; });
         view.result = ErrorOf([&] { session.GetRemoteServerName(); });
         view.events.push_back("asked " + std::to_string(asked) + (session.Connected() ? " connected" : ""));
       },
       "asked 3|error 1101 The connection to the server at '127.0.0.1' has been lost "
       "('Timed out while receiving stream')"},
      {"a reply that never comes, without a hook",
       [](TFakeServer& server) {
         server.Handshake(23100);
         EXPECT_EQ(server.Receive().code, fcGetServerName);
         server.WaitForClose();
       },
       [](TCVNRemoteSessionManager& session, TClientView& view) {
         // With no hook to extend the wait, the first 20 ms time-out already ends the connection
         // with the same error.
         session.SetTimeoutMs(20);
         view.result = ErrorOf([&] { session.GetRemoteServerName(); });
       },
       "|error 1101 The connection to the server at '127.0.0.1' has been lost "
       "('Timed out while receiving stream')"},
      {"callbacks in the middle of a request",
       [](TFakeServer& server) {
         server.Handshake(23100);
         EXPECT_EQ(server.Receive().code, fcGetServerName);
         // Each callback waits for the client's answer before the next frame goes out, as the
         // client answers in the middle of its own pending request. Sending two in a row would
         // break the order the Receive calls rely on.
         server.Send(9002, TWire().Str(u"Checking rooms").bytes);
         TWireReply answer = server.Receive();
         EXPECT_EQ(answer.code, CVNCallbackAnswerCode);
         EXPECT_TRUE(TWireReader(answer.body).Bool());
         server.Send(9003, TWire().Str(u"Logged").bytes);
         EXPECT_EQ(server.Receive().code, CVNCallbackAnswerCode);
         server.Send(9001, TWire().Int(40).bytes);
         answer = server.Receive();
         EXPECT_EQ(answer.code, CVNCallbackAnswerCode);
         EXPECT_FALSE(TWireReader(answer.body).Bool());  // the client said stop
         server.Send(9004, TWire().Int(12).Int(700).Str(u"Bad").Int(3).Int(4).bytes);
         EXPECT_EQ(server.Receive().code, CVNCallbackAnswerCode);
         server.Send(9005, TWire().Bool(true).bytes);
         EXPECT_EQ(server.Receive().code, CVNCallbackAnswerCode);
         // The request still ends with an ordinary reply, although the client answered the
         // progress callback with stop. That answer only tells the server; it does not make the
         // client give up its request.
         server.Send(0, NameReply(u"Chatty"));
         server.WaitForClose();
       },
       [](TCVNRemoteSessionManager& session, TClientView& view) {
         session.SetOnStatusMessage(
             [&](const std::u16string& text) { view.events.push_back("status " + Utf16ToUtf8(text)); });
         session.SetOnLogMessage(
             [&](const std::u16string& text) { view.events.push_back("log " + Utf16ToUtf8(text)); });
         session.SetOnProgress([&](int32_t percent, bool& continueWork) {
           view.events.push_back("progress " + std::to_string(percent));
           continueWork = false;
         });
         session.SetOnDebugNotification([&](int32_t line, const std::exception* error, bool) {
           // A null error gives a null pointer from the cast too, so a notification without an
           // error is reported as "none".
           const auto* engineError = dynamic_cast<const ECVNException*>(error);
           view.events.push_back("debug " + std::to_string(line) + " " +
                                 (engineError ? std::to_string(engineError->ErrorCode()) + "@" +
                                                    std::to_string(engineError->ErrorLine()) + ":" +
                                                    std::to_string(engineError->ErrorColumn())
                                              : std::string("none")));
         });
         session.SetOnDebugCompletion(
             [&](bool stopped) { view.events.push_back(stopped ? "stopped" : "ended"); });
         view.result = Utf16ToUtf8(session.GetRemoteServerName());
       },
       "status Checking rooms,log Logged,progress 40,debug 12 700@3:4,stopped|Chatty"},
  };
  return cases;
}

TEST(RemoteMisbehavingServerThreads, TableOfCases) {
  for (const TMisbehavingCase& item : MisbehavingCases()) {
    SCOPED_TRACE(item.name);
    TFakeServer server(item.server);
    TCVNEngineManager engine;
    TClientView view;
    {
      // The session lives in an inner block so that its connection is closed before the server's
      // destructor joins the script. The view stands outside, as it is read after the session is
      // gone.
      TCVNRemoteSessionManager session(engine, false);
      session.SetAddress(u"127.0.0.1");
      session.SetPort(server.Port());
      // A ping would be one more frame in the conversation, and the script expects exact codes in
      // an exact order.
      session.SetPing(false);
      session.Open(u"frontdesk", u"Desk", u"");
      item.client(session, view);
    }
    std::string seen;
    // The comma goes in front of every event but the first, so a case without events yields an
    // empty string before the bar.
    for (const std::string& event : view.events) seen += (seen.empty() ? "" : ",") + event;
    EXPECT_EQ(seen + "|" + view.result, item.expected);
  }
}

TEST(RemoteMisbehavingServerThreads, ARefusedHandshakeRaisesTheServersError) {
  TFakeServer server([](TFakeServer& fake) {
    if (!fake.Accept()) return;
    EXPECT_EQ(fake.Receive().code, fcConnectSession);
    // Any code other than 0 makes the reply an error, with the message and two numbers as its
    // body. Open must raise it as the server's own error 1105, not as a lost connection.
    fake.Send(CVN_ERROR_ENCRYPTION_REQUIRED,
              TWire().Str(u"An encrypted connection is required").Int(0).Int(0).bytes);
    fake.WaitForClose();
  });
  TCVNEngineManager engine;
  TCVNRemoteSessionManager session(engine, false);
  session.SetAddress(u"127.0.0.1");
  session.SetPort(server.Port());
  EXPECT_EQ(ErrorOf([&] { session.Open(u"frontdesk", u"Desk", u""); }),
            "error 1105 An encrypted connection is required");
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(session.Opened());
}

// Between a client and the loopback server: forwards every frame, and
// answers the replies to one request code with what Corrupt makes of their
// body (the cursor state and row batch of a move, here).
void RunCorruptingProxy(TFakeServer& proxy, int32_t serverPort, int32_t code,
                        const std::function<void(TBytes& body)>& corrupt) {
  if (!proxy.Accept()) return;
  TRawClient server(serverPort);
  for (;;) {
    const TBytes request = proxy.ReceiveFrame();
    if (request.empty()) return;
    // The request goes on byte for byte; it is decoded afterwards only to learn its code. What the
    // real server sees is thus exactly what the client sent.
    server.Send(request);
    const int32_t requestCode = proxy.Decode(request).code;
    // No reply is awaited for these two codes. Reading for one here would hold up the client's
    // next request.
    if (requestCode == fcLogoutFromSession || requestCode == fcPingServer) continue;
    const TBytes reply = TFakeServer::ReadFrame([&server](size_t count) { return server.Receive(count); });
    if (reply.empty()) return;
    TWireReply decoded = proxy.Decode(reply);
    // Error replies pass through untouched, since their body holds no row batch to change.
    if (requestCode == code && decoded.code == 0) {
      corrupt(decoded.body);
      // The changed body needs a new frame around it, while other replies keep their original
      // bytes. The damage thus sits inside a well-formed frame and reaches the client's batch
      // checks instead of failing at the frame.
      proxy.Send(0, decoded.body);
    } else {
      proxy.SendBytes(reply);
    }
  }
}

// Where a move's reply keeps the batch's block size: after the six state
// fields (22 bytes) and the BoF and EoF flags.
constexpr size_t kBlockSizeOffset = 24;

// Overwrites four bytes in place, in the machine's byte order. The body must hold at least offset
// + 4 bytes and its length does not change.
void PutInt(TBytes& body, size_t offset, int32_t value) { std::memcpy(body.data() + offset, &value, 4); }

TEST(RemoteMisbehavingServerThreads, AHostileRowBatchEndsTheConnectionWithoutReadingPastIt) {
  struct TBatchCase {
    const char* name;
    std::function<void(TBytes& body)> corrupt;
  };
  // Each change breaks one rule of the batch: the block must fit in the reply, not be negative and
  // hold whole rows, and the start must lie in the block on a row's edge. The start is the body's
  // last four bytes; the active index is its first field.
  const std::vector<TBatchCase> cases = {
      {"block larger than the reply", [](TBytes& body) { PutInt(body, kBlockSizeOffset, 0x7FFFFFF0); }},
      {"negative block", [](TBytes& body) { PutInt(body, kBlockSizeOffset, -8); }},
      {"block of a part of a row", [](TBytes& body) { PutInt(body, kBlockSizeOffset, 5); }},
      {"start past the block", [](TBytes& body) { PutInt(body, body.size() - 4, 1 << 20); }},
      {"start inside a row", [](TBytes& body) { PutInt(body, body.size() - 4, 3); }},
      {"active index that does not exist", [](TBytes& body) { PutInt(body, 0, 99); }},
  };
  TLoopbackServer server;
  {
    std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(server.server);
    // One row is enough to make the first move bring back a batch. The administrator's session
    // ends with this block, before the proxied clients come.
    Sql(*administrator, u"INSERT INTO Rooms VALUES (1, 2)", u"Front");
  }
  for (const TBatchCase& item : cases) {
    SCOPED_TRACE(item.name);
    // The script uses the case and the loopback server by reference. Both outlive the proxy, whose
    // destructor joins the thread at the end of each round.
    TFakeServer proxy(
        [&](TFakeServer& fake) { RunCorruptingProxy(fake, server.Port(), fcFirstRow, item.corrupt); });
    TCVNEngineManager engine;
    TCVNRemoteSessionManager session(engine, false);
    session.SetAddress(u"127.0.0.1");
    session.SetPort(proxy.Port());
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"");
    session.Login(u"Administrator", u"KTWStandby");
    TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
    TCVNCursor* cursor = database->OpenTable({}, u"Rooms", true, false);
    // Only the first-row reply is changed, so login, open database and open table work as usual.
    // All the cases must end in the same error, whichever check finds the damage.
    EXPECT_EQ(ErrorOf([&] { cursor->First(); }),
              "error 1101 The connection to the server at '127.0.0.1' has been lost ('The reply received is "
              "invalid')");
    EXPECT_FALSE(session.Connected());
    session.Close();
  }
}

// A cursor description the client refuses: the half-made proxy goes while
// the open's own request still holds the session's lock, and frees the
// server's cursor under that lock (after a reconnect) instead of waiting
// for it until LockWaitTimeout gives up.
TEST(RemoteMisbehavingServerThreads, ARefusedCursorDescriptionStillFreesTheServersCursor) {
  std::vector<int32_t> codes;
  int32_t freed = 0;
  TFakeServer server([&](TFakeServer& fake) {
    fake.Handshake(23100);
    EXPECT_EQ(fake.Receive().code, fcOpenDatabase);
    fake.Send(0, TWire().Int(3).bytes);
    EXPECT_EQ(fake.Receive().code, fcOpenTable);
    // Handle 41, read-only, then columns that do not load.
    fake.Send(0, TWire().Int(41).Bool(true).Int(-5).bytes);
    fake.WaitForClose();
    // The refused description makes the client drop the connection, which ends the wait above.
    // What it sends after reconnecting comes in here.
    if (!fake.Accept()) return;
    for (TWireReply request = fake.Receive(); request.code >= 0; request = fake.Receive()) {
      // Recorded before the answer goes out, so a client that has its answer can rely on the code
      // being in the list. Every request gets an empty success until the client closes and Receive
      // gives -1.
      codes.push_back(request.code);
      if (request.code == fcFreeCursor) freed = TWireReader(request.body).Int();
      fake.Send(0);
    }
  });
  TCVNEngineManager engine;
  {
    TCVNRemoteSessionManager session(engine, false);
    session.SetAddress(u"127.0.0.1");
    session.SetPort(server.Port());
    session.SetPing(false);
    // Without the fix the free waits for the lock until Timeout + 500 ms
    // and is dropped: no free reaches the server.
    session.SetTimeoutMs(5000);
    session.Open(u"frontdesk", u"Desk", u"");
    TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
    EXPECT_EQ(ErrorOf([&] { database->OpenTable({}, u"Rooms", true, false); }),
              "error 1101 The connection to the server at '127.0.0.1' has been lost ('The reply received is "
              "invalid')");
    // The refused cursor must not stay behind in the database's table either, or closing the
    // database would meet a half-made object.
    EXPECT_TRUE(IsEmptyTable(database->Cursors()));
    session.CloseDatabase(database);
  }
  // The order matters: the reconnect first, then the free of handle 41 during the failed open, and
  // the close only when the test asks for it.
  EXPECT_EQ(codes, (std::vector<int32_t>{fcReconnectSession, fcFreeCursor, fcCloseDatabase}));
  EXPECT_EQ(freed, 41);
}

}  // namespace
}  // namespace cvn::test

// ---- Statements, transactions, procedures and scripts on servers of older versions ---------

namespace cvn::test {
namespace {

// The parameters of a procedure Listing (IN Beds INTEGER, OUT Total
// INTEGER) as a prepare reply describes them and a client sends them back.
TBytes ListingParams(std::optional<int32_t> beds) {
  TWire wire;
  wire.Int(2);
  // After kind, name, type and four numbers comes the null flag, and a value follows only when the
  // flag is false. No beds writes true and stops there; beds of 2 writes false and then 2.
  wire.Int(ptInput).Str(u"Beds").Int(CVN_TYPE_INTEGER).Int(0).Int(0).Int(0).Int(0).Bool(!beds.has_value());
  if (beds) wire.Int(*beds);
  wire.Int(ptOutput).Str(u"Total").Int(CVN_TYPE_INTEGER).Int(0).Int(0).Int(0).Int(0).Bool(true);
  return wire.bytes;
}

TEST(RemoteMisbehavingServerThreads, DatabaseRequestsTakeTheFormOfTheServersVersion) {
  // The versions fall between the points where the format changes. 10100 is below all of them,
  // 10500 has the Want flags (10200), 20100 also the procedure's elapsed time (10600), and 23100
  // adds break-on-exceptions (20200), the lock time-out (20300) and the statement's result
  // (20800).
  for (const int64_t version : {int64_t(10100), int64_t(10500), int64_t(20100), int64_t(23100)}) {
    SCOPED_TRACE(version);
    // Filled on the script's thread and compared at the end of the round. They are declared before
    // the server so that they outlive its thread.
    TBytes execute;
    TBytes debug;
    std::vector<TBytes> transactions;
    TFakeServer server([&](TFakeServer& fake) {
      fake.Handshake(version);
      EXPECT_EQ(fake.Receive().code, fcLoginToSession);
      fake.Send(0);
      EXPECT_EQ(fake.Receive().code, fcOpenDatabase);
      fake.Send(0, TWire().Int(1).bytes);
      TWireReply request;
      // A statement's reply carries its result flag from 2.08 on.
      EXPECT_EQ(fake.Receive().code, fcPrepareStatement);
      // Statement handle 4 and a parameter count of zero, the same layout as the procedure's
      // prepare reply further down.
      fake.Send(0, TWire().Int(4).Int(0).bytes);
      EXPECT_EQ(fake.Receive().code, fcExecuteStatement);
      // The 3 comes back as the affected row count and the 7 as the elapsed time. The result flag,
      // where there is one, goes before the closing 0, which stands for no cursor and makes
      // Execute return null.
      TWire statementReply = TWire().Bool(false).Str(u"").Int(3).Int(7);
      if (version >= 20800) statementReply.Bool(true);
      fake.Send(0, statementReply.Int(0).bytes);
      EXPECT_EQ(fake.Receive().code, fcFreeStatement);
      fake.Send(0);
      // A transaction's start carries its lock time-out from 2.03 on.
      for (const int32_t code :
           {fcStartTransaction, fcCommitTransaction, fcStartTransaction, fcRollbackTransaction}) {
        request = fake.Receive();
        EXPECT_EQ(request.code, code);
        transactions.push_back(request.body);
        fake.Send(0);
      }
      EXPECT_EQ(fake.Receive().code, fcPrepareProcedure);
      fake.Send(0, TWire().Int(5).Bytes(ListingParams(std::nullopt)).bytes);
      request = fake.Receive();
      EXPECT_EQ(request.code, fcExecuteProcedure);
      execute = request.body;
      // Total = 15, the elapsed time from 1.06 on, no result cursor.
      TWire reply = TWire().Bool(false).Int(15);
      if (version >= 10600) reply.Int(9);
      fake.Send(0, reply.Int(0).bytes);
      EXPECT_EQ(fake.Receive().code, fcFreeProcedure);
      fake.Send(0);
      EXPECT_EQ(fake.Receive().code, fcPrepareScript);
      fake.Send(0, TWire().Int(6).Int(0).bytes);
      request = fake.Receive();
      EXPECT_EQ(request.code, fcDebugScript);
      debug = request.body;
      // The completion callback comes before the script's own reply, so the client's hook has run
      // by the time Debug returns.
      fake.Send(9005, TWire().Bool(false).bytes);
      EXPECT_EQ(fake.Receive().code, CVNCallbackAnswerCode);
      fake.Send(0);
      EXPECT_EQ(fake.Receive().code, fcGetScriptCursor);
      // The reply brings the elapsed time, 12, ahead of a cursor handle of 0. This is why the test
      // asks for the debug cursor before it checks ElapsedTime.
      fake.Send(0, TWire().Int(12).Int(0).bytes);
      EXPECT_EQ(fake.Receive().code, fcFreeScript);
      fake.Send(0);
      EXPECT_EQ(fake.Receive().code, fcCloseDatabase);
      fake.Send(0);
      fake.WaitForClose();
    });
    TCVNEngineManager engine;
    TCVNRemoteSessionManager session(engine, false);
    session.SetAddress(u"127.0.0.1");
    session.SetPort(server.Port());
    session.SetPing(false);
    session.Open(u"frontdesk", u"Desk", u"");
    session.Login(u"Administrator", u"KTWStandby");
    TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
    TCVNStatementManager* statement = database->PrepareStatement(u"UPDATE Rooms SET Beds = 2");
    EXPECT_EQ(statement->Execute(), nullptr);
    EXPECT_EQ(statement->AffectedRowCount(), 3);
    EXPECT_EQ(statement->ElapsedTime(), 7u);
    // An older server sends no flag, and the client must then report false instead of taking the
    // following cursor handle for it.
    EXPECT_EQ(statement->StmtResult(), version >= 20800);
    database->FreeStatementManager(statement);
    // The empty list and the two-table list below show both forms of the request: a count of 0
    // alone, and a count of 2 followed by the names.
    database->StartTransaction({}, 500);
    database->Commit(false, true);
    database->StartTransaction({u"Rooms", u"Guests"}, 500);
    database->Rollback();
    TCVNProcedureManager* procedure = database->PrepareProcedure(u"Listing");
    procedure->ParamValues().FindByName(u"Beds").SetAsInteger(2);
    procedure->SetWantStatusMessages(true);
    EXPECT_EQ(procedure->Execute(), nullptr);
    EXPECT_EQ(procedure->ParamValues().FindByName(u"Total").AsInteger(), 15);
    // Servers 10100 and 10500 send no elapsed time, so it stays 0; the other two send 9.
    EXPECT_EQ(procedure->ElapsedTime(), version >= 10600 ? 9u : 0u);
    database->FreeProcedureManager(procedure);
    TCVNScriptManager* script = database->PrepareScript(u"SCRIPT BEGIN END");
    script->SetWantDebug(true);
    script->SetWantDebugExceptions(true);
    bool ended = false;
    session.SetOnDebugCompletion([&](bool) { ended = true; });
    script->Debug();
    EXPECT_TRUE(ended);
    EXPECT_EQ(script->GetDebugCursor(), nullptr);
    EXPECT_EQ(script->ElapsedTime(), 12u);
    database->FreeScriptManager(script);
    session.CloseDatabase(database);
    session.Close();

    TWire emptyStart = TWire().Int(1).Int(0);
    TWire listStart = TWire().Int(1).Int(2).Str(u"Rooms").Str(u"Guests");
    if (version >= 20300) {
      emptyStart.Int(500);
      listStart.Int(500);
    }
    // Every body starts with database handle 1. The commit adds its two arguments as flags, false
    // and true, and the rollback sends nothing more than the handle.
    EXPECT_EQ(transactions,
              (std::vector<TBytes>{emptyStart.bytes, TWire().Int(1).Bool(false).Bool(true).bytes,
                                   listStart.bytes, TWire().Int(1).bytes}));
    // A 1.01 server reads no Want flags; a 2.01 one no break-on-exceptions flag.
    TWire expectedExecute = TWire().Int(5);
    if (version >= 10200) expectedExecute.Bool(false).Bool(true).Bool(false);
    // The client returns the whole parameter list in the form it was given, with Beds now 2 and
    // the output Total still null.
    EXPECT_EQ(execute, expectedExecute.Bytes(ListingParams(2)).bytes);
    TWire expectedDebug = TWire().Int(6).Bool(false).Bool(false).Bool(false).Bool(true);
    if (version >= 20200) expectedDebug.Bool(true);
    // The closing 0 is the script's parameter count, written after the flags whatever their
    // number.
    EXPECT_EQ(debug, expectedDebug.Int(0).bytes);
  }
}

}  // namespace
}  // namespace cvn::test
