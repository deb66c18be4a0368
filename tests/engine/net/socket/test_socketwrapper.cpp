// The socket wrapper and the client front end over loopback: opening and
// listening rules and their texts, connect failures (refused, and a time-out
// against a listener whose queue is full), transfers at the stream's
// position, waits, the end of a connection and addresses.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/net/socket/cvnsockets.h"
#include "engine/net/socket/cvnsocketwrapper.h"
#include "tests/engine/net/support_net.h"

namespace cvn {
namespace {

using test::TClosedPort;
using test::TFullListener;

std::u16string SocketErrorText(int32_t osError, std::u16string_view api) {
  return FormatStr(u"Socket error: %s (%s), on API '%s'",
                   {TCVNEnvironment::ErrorMessage(osError), IntToStr16(osError), api});
}

// Runs Body and answers the message and system error number of the socket
// error it raises.
template <typename Body>
std::pair<std::u16string, int32_t> SocketError(Body body) {
  try {
    body();
  } catch (const ECVNSocketException& e) {
    return {e.ErrorMsg(), e.OSError()};
  }
  return {u"no error", -1};
}

// A listener on 127.0.0.1 at a port the system chose, and one accepted
// connection to it from a client wrapper.
struct TLoopbackPair {
  TLoopbackPair() {
    listener.Listen(u"", u"127.0.0.1", true, 0, u"");
    client.Open(u"", u"127.0.0.1", true, 5000, listener.LocalPort(), u"");
    accepted = std::make_unique<TCVNSocketWrapper>(listener.Accept());
  }
  TCVNSocketWrapper listener;
  TCVNClientSocketWrapper client;
  std::unique_ptr<TCVNSocketWrapper> accepted;
};

TEST(SocketWrapper, OpenAndListenRefuseWhatTheyCannotDo) {
  TCVNClientSocketWrapper wrapper;
  EXPECT_EQ(SocketError([&] { wrapper.Open(u"", u"", true, 1000, 12010, u""); }).first,
            u"No socket address specified");
  EXPECT_FALSE(wrapper.Connected());
  EXPECT_EQ(wrapper.SocketHandle(), -1);

  TCVNSocketWrapper listener;
  listener.Listen(u"", u"", false, 0, u"");
  EXPECT_TRUE(listener.Connected());
  EXPECT_EQ(SocketError([&] { listener.Listen(u"", u"", false, 0, u""); }).first,
            u"Cannot listen on an open socket");
  EXPECT_EQ(SocketError([&] { listener.Open(u"", u"127.0.0.1", false, 1000, 1, u""); }).first,
            u"Socket already open");
  // Neither host nor address: every local address.
  EXPECT_EQ(listener.LocalAddress(), u"0.0.0.0");
  EXPECT_GT(listener.LocalPort(), 0);
  listener.Close();
  EXPECT_EQ(listener.LocalAddress(), u"");
  EXPECT_EQ(listener.LocalPort(), -1);

  // A second listener on a port in use fails on "bind" with the system's error.
  TCVNSocketWrapper first;
  first.Listen(u"", u"127.0.0.1", false, 0, u"");
  TCVNSocketWrapper second;
  EXPECT_EQ(SocketError([&] { second.Listen(u"", u"127.0.0.1", false, first.LocalPort(), u""); }),
            std::make_pair(SocketErrorText(EADDRINUSE, u"bind"), EADDRINUSE));
  EXPECT_FALSE(second.Connected());
}

TEST(SocketWrapper, ARefusedConnectNamesTheRefusalOnConnect) {
  TClosedPort closed;
  TCVNClientSocketWrapper wrapper;
  std::vector<TCVNSocketEventKind> events;
  wrapper.SetOnSocketEvent([&](TCVNSocketWrapper&, TCVNSocketEventKind kind) { events.push_back(kind); });
  EXPECT_EQ(SocketError([&] { wrapper.Open(u"", u"127.0.0.1", true, 5000, closed.Port(), u""); }),
            std::make_pair(SocketErrorText(ECONNREFUSED, u"connect"), ECONNREFUSED));
  EXPECT_FALSE(wrapper.Connected());
  EXPECT_EQ(wrapper.LastErrorCode(), ECONNREFUSED);
  EXPECT_EQ(events, (std::vector<TCVNSocketEventKind>{seConnecting, seDisconnected}));
}

// Nothing answers a connect while the listener's queue is full: it gives up
// after its time-out (a short one here) with the time-out error on "connect".
TEST(SocketWrapper, AConnectNothingAnswersTimesOutOnConnect) {
  TFullListener full;
  TCVNClientSocket socket;
  EXPECT_EQ(socket.ConnectTimeout(), 15000u);
  socket.SetAddress(u"127.0.0.1");
  socket.SetPort(full.Port());
  socket.SetConnectTimeout(300);
  EXPECT_EQ(SocketError([&] { socket.Open(true); }),
            std::make_pair(SocketErrorText(ETIMEDOUT, u"connect"), ETIMEDOUT));
  EXPECT_FALSE(socket.Opened());
  EXPECT_FALSE(socket.SocketWrapper().Connected());
}

TEST(SocketWrapper, TransfersMoveBytesAtTheStreamsPosition) {
  TLoopbackPair pair;
  ASSERT_TRUE(pair.client.Connected());
  ASSERT_TRUE(pair.accepted->Connected());

  TCVNMemoryStream out(-1);
  out.Write("..hello", 7);
  out.SetPosition(2);
  EXPECT_EQ(pair.client.SendStream(out, 100), 5);  // never past the stream's end
  EXPECT_EQ(out.Position(), 7);

  TCVNMemoryStream in(-1);
  in.SetSize(8);
  in.SetPosition(1);
  ASSERT_TRUE(pair.accepted->WaitForData(5000));
  int32_t received = 0;
  while (received < 5) received += pair.accepted->ReceiveStream(in, 100);  // never past the stream's size
  EXPECT_EQ(received, 5);
  EXPECT_EQ(in.Position(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Memory()) + 1, 5), "hello");

  // Nothing waits: the wait ends without data.
  EXPECT_FALSE(pair.accepted->WaitForData(10));

  // The peer closes: the wait ends at once, and a receive gives 0 and leaves
  // the position.
  pair.client.Close();
  EXPECT_TRUE(pair.accepted->WaitForData(5000));
  in.SetPosition(2);
  EXPECT_EQ(pair.accepted->ReceiveStream(in, 4), 0);
  EXPECT_EQ(in.Position(), 2);
  EXPECT_TRUE(pair.accepted->Connected());  // only a failed transfer closes the wrapper

  // Not connected: nothing moves.
  out.SetPosition(0);
  EXPECT_EQ(pair.client.SendStream(out, 7), 0);
  EXPECT_EQ(pair.client.ReceiveStream(in, 4), 0);
  EXPECT_FALSE(pair.client.WaitForData(10));
}

TEST(SocketWrapper, AFailedSendReportsClosesAndRaisesOnSend) {
  TLoopbackPair pair;
  pair.accepted->Close();
  std::vector<std::pair<TCVNSocketErrorKind, int32_t>> errors;
  std::vector<TCVNSocketEventKind> events;
  pair.client.SetOnErrorEvent([&](TCVNSocketWrapper&, TCVNSocketErrorKind kind, int32_t code) {
    errors.push_back({kind, code});
  });
  pair.client.SetOnSocketEvent([&](TCVNSocketWrapper&, TCVNSocketEventKind kind) { events.push_back(kind); });
  TCVNMemoryStream out(-1);
  out.SetSize(65536);
  // The peer's reset arrives after the first send; a later one fails.
  std::pair<std::u16string, int32_t> error{u"", 0};
  for (int i = 0; i < 100 && pair.client.Connected(); ++i) {
    out.SetPosition(0);
    error = SocketError([&] { pair.client.SendStream(out, 65536); });
    if (pair.client.Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(pair.client.Connected());
  ASSERT_TRUE(error.second == EPIPE || error.second == ECONNRESET) << error.second;
  EXPECT_EQ(error.first, SocketErrorText(error.second, u"send"));
  EXPECT_EQ(errors, (std::vector<std::pair<TCVNSocketErrorKind, int32_t>>{{eeSend, error.second}}));
  EXPECT_EQ(events, std::vector<TCVNSocketEventKind>{seDisconnected});
}

TEST(SocketWrapper, AddressesOfBothEnds) {
  TLoopbackPair pair;
  EXPECT_EQ(pair.client.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(pair.client.RemotePort(), pair.listener.LocalPort());
  EXPECT_EQ(pair.accepted->RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(pair.accepted->RemotePort(), pair.client.LocalPort());
  EXPECT_EQ(pair.accepted->LocalAddress(), u"127.0.0.1");
  EXPECT_FALSE(TCVNSocketWrapper::LocalHost().empty());
  EXPECT_EQ(TCVNSocketWrapper::LookupName(u"localhost"), htonl(INADDR_LOOPBACK));
  pair.client.Close();
  EXPECT_EQ(pair.client.RemoteAddress(), u"");
  EXPECT_EQ(pair.client.RemotePort(), 0);
}

TEST(SocketWrapperThreads, FrontEndSettingsChangeOnlyWhileClosed) {
  TCVNServerSocket server;
  EXPECT_EQ(server.ThreadCacheSize(), 10);
  EXPECT_EQ(server.MaxNumThreads(), 4096);
  server.SetAddress(u"127.0.0.1");
  std::vector<TCVNSocketEventKind> seen;
  server.SetOnListen([&](TCVNCustomSocket&, TCVNSocketWrapper&) { seen.push_back(seListening); });
  server.SetOnDisconnect([&](TCVNCustomSocket&, TCVNSocketWrapper&) { seen.push_back(seDisconnected); });
  server.SetOpened(true);
  EXPECT_TRUE(server.Opened());
  const int32_t port = server.SocketWrapper().LocalPort();
  server.SetPort(0);  // the value it has: no change
  EXPECT_EQ(SocketError([&] { server.SetPort(port); }).first,
            u"Cannot perform this operation when the socket is open");
  EXPECT_EQ(SocketError([&] { server.SetAddress(u"0.0.0.0"); }).first,
            u"Cannot perform this operation when the socket is open");
  EXPECT_EQ(SocketError([&] { server.SetMaxNumThreads(4096); }).first,
            u"Cannot perform this operation when the socket is open");
  server.SetThreadCacheSize(3);  // at any time
  EXPECT_EQ(server.ThreadCacheSize(), 3);
  server.Open(true);  // open already: nothing
  server.SetOpened(false);
  EXPECT_FALSE(server.Opened());
  server.Close();  // closed already: nothing
  server.SetPort(port);
  EXPECT_EQ(seen, (std::vector<TCVNSocketEventKind>{seListening, seDisconnected}));
}

// A receive that may wait only so long reports the time-out, takes data
// that is there, and leaves a plain receive waiting as long as it must.
TEST(SocketWrapperThreads, AReceiveWithinATimeOut) {
  TLoopbackPair pair;
  TCVNMemoryStream in(-1);
  in.SetSize(8);
  bool timedOut = false;
  EXPECT_EQ(pair.accepted->ReceiveStreamWithin(in, 8, 10, timedOut), 0);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(pair.accepted->ReceiveStreamWithin(in, 8, 0, timedOut), 0);  // no wait at all
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(pair.accepted->Connected());

  TCVNMemoryStream out(-1);
  out.Write("abc", 3);
  out.SetPosition(0);
  pair.client.SendStream(out, 3);
  ASSERT_TRUE(pair.accepted->WaitForData(5000));
  EXPECT_EQ(pair.accepted->ReceiveStreamWithin(in, 8, 10, timedOut), 3);
  EXPECT_FALSE(timedOut);

  // The receive time-out set above does not end a plain receive early.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TCVNMemoryStream late(-1);
    late.Write("de", 2);
    late.SetPosition(0);
    pair.client.SendStream(late, 2);
  });
  in.SetPosition(0);
  EXPECT_EQ(pair.accepted->ReceiveStream(in, 8), 2);
  sender.join();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Memory()), 2), "de");

  // The peer's close: 0 without a time-out.
  pair.client.Close();
  in.SetPosition(0);
  EXPECT_EQ(pair.accepted->ReceiveStreamWithin(in, 8, 5000, timedOut), 0);
  EXPECT_FALSE(timedOut);
}

// Another thread stops a connection whose owner waits on it: the wait ends,
// and the owner sees the end of the connection and closes it.
TEST(SocketWrapperThreads, ShutdownWakesTheOwnersWait) {
  TLoopbackPair pair;
  bool woke = false;
  int32_t received = -1;
  std::thread owner([&] {
    woke = pair.accepted->WaitForData(CVNInfinite);
    TCVNMemoryStream in(-1);
    in.SetSize(4);
    received = pair.accepted->ReceiveStream(in, 4);
    pair.accepted->Close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pair.accepted->Shutdown();
  owner.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(received, 0);
  EXPECT_FALSE(pair.accepted->Connected());
  pair.accepted->Shutdown();  // closed: nothing
}

}  // namespace
}  // namespace cvn
