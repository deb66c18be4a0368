// The comms manager over loopback against an echo server whose connection
// threads drive their connections as the server engine's do: whole frames
// in chunks with progress, requests from the pool, and the transport faults,
// each of which ends that one connection with the frame layer's message
// while the server goes on serving other connections.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnsocketwrapper.h"
#include "tests/engine/net/frames/support_frames.h"
#include "tests/engine/net/support_net.h"

namespace cvn::test {
namespace {

void PutInteger(TBytes& bytes, int32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(uint32_t(value) >> shift));
}

TBytes RawHeader(const TBytes& signature, int32_t aligned, int32_t unaligned, int32_t marker, int32_t code) {
  TBytes header = signature;
  PutInteger(header, aligned);
  PutInteger(header, unaligned);
  PutInteger(header, marker);
  PutInteger(header, code);
  return header;
}

TBytes Signature(const TCVNEngineManagerSettings& settings) { return settings.SignatureDigest().AsBytes(); }

// A sound frame with a 5-byte body, written by the codec.
TBytes SoundFrame() {
  TFrameCodec codec;
  return codec.Write(300, TextBytes("hello"), 0);
}

// The server still answers a new connection.
void ExpectServing(TFrameServer& server) {
  TFrameClient client(server.Port());
  TCVNCommsRequest& reply = client.Exchange(301, TextBytes("still here"), 0);
  EXPECT_EQ(reply.ReadStream().Code(), 301);
  EXPECT_EQ(StreamBytes(reply.ReadStream(), 32), TextBytes("still here"));
}

TEST(CommsManagerThreads, FramesGoThereAndBackInChunksWithProgress) {
  TFrameServer server;
  TFrameClient client(server.Port());
  client.Manager().SetEncrypted(false);
  // A large body travels in many chunks, compressed and enciphered.
  TBytes big(3 * CVNFrameChunkSize + 1000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 7919) >> 5);
  TCVNCommsRequest& reply = client.Exchange(3, big, 6);
  EXPECT_EQ(StreamBytes(reply.ReadStream(), 32), big);
  EXPECT_EQ(reply.ReadStream().Compression(), 6);  // answered at the client's level
  TTestCommsManager& manager = client.Manager();
  ASSERT_GE(manager.sendProgress.size(), 2u);
  EXPECT_EQ(manager.sendProgress.front(), std::make_pair(int64_t(0), 0));
  EXPECT_EQ(manager.sendProgress.back().second, 100);
  EXPECT_EQ(manager.sendProgress.back().first, reply.WriteStream().Size());
  ASSERT_GE(manager.receiveProgress.size(), 2u);
  EXPECT_EQ(manager.receiveProgress.back(), std::make_pair(int64_t(reply.ReadStream().AlignedSize()), 100));

  // An empty request, then many small ones on the same connection.
  EXPECT_EQ(client.Exchange(800, {}, 0).ReadStream().BodySize(), 0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(client.Exchange(i, TextBytes("x"), 1).ReadStream().Code(), i);
  EXPECT_TRUE(manager.errors.empty());
}

// Receive without a request takes one from the pool, and gives it back when
// no frame came.
TEST(CommsManagerThreads, ReceiveTakesAndGivesBackPooledRequests) {
  TFrameServer server;
  TFrameClient client(server.Port());
  TTestCommsManager& manager = client.Manager();
  manager.SetTimeoutMs(50);
  manager.PutRequest(manager.GetNewRequest());
  ASSERT_EQ(manager.PooledRequests(), 1);
  std::unique_ptr<TCVNCommsRequest> request;
  bool stayConnected = true;
  manager.Receive(request, stayConnected);  // the server sends nothing: a time-out
  EXPECT_FALSE(stayConnected);
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(manager.PooledRequests(), 1);
  EXPECT_EQ(manager.timeouts, 1);

  // A closed manager does nothing.
  manager.Close();
  stayConnected = false;
  manager.Receive(request, stayConnected);
  EXPECT_EQ(request, nullptr);
  std::unique_ptr<TCVNCommsRequest> unsent = manager.GetNewRequest();
  unsent->StartWriting(300);
  unsent->FinishWriting();
  manager.Send(*unsent);
  EXPECT_TRUE(manager.sendProgress.empty());
}

// One row of the transport-fault table: what a client sends (then closes its
// sending side, or not) and how the server ends that connection.
struct TFault {
  const char* name;
  std::function<TBytes(const TCVNEngineManagerSettings&)> bytes;
  bool closeAfter;
  std::u16string end;
};

TEST(CommsManagerThreads, TransportFaultsEndTheirConnectionAndTheServerGoesOn) {
  const TBytes sound = SoundFrame();
  const int32_t cap = CVNDefaultPreLoginBodyLimit;
  const TFault faults[] = {
      {"a bad signature",
       [](const TCVNEngineManagerSettings&) {
         TCVNDigest other;
         other.SetAsString(u"Another engine");
         return RawHeader(other.AsBytes(), 32, 32, 0, 300);
       },
       false, CVNInvalidSignatureText},
      {"AlignedSize 16", [](const auto& s) { return RawHeader(Signature(s), 16, 16, 0, 300); }, false,
       CVNInvalidSizeText},
      {"AlignedSize 0x7FFFFFE0",
       [](const auto& s) { return RawHeader(Signature(s), 0x7FFFFFE0, 0x7FFFFFE0, 0, 300); }, false,
       CVNInvalidSizeText},
      {"AlignedSize not a multiple of 8",
       [](const auto& s) { return RawHeader(Signature(s), 44, 44, 0, 300); }, false, CVNInvalidSizeText},
      {"UnalignedSize above AlignedSize",
       [](const auto& s) { return RawHeader(Signature(s), 40, 45, 0, 300); }, false, CVNInvalidSizeText},
      {"a marker no writer makes", [](const auto& s) { return RawHeader(Signature(s), 40, 40, 11, 300); },
       false, CVNInvalidSizeText},
      {"an oversize frame before login",
       [cap](const auto& s) { return RawHeader(Signature(s), 32 + cap + 8, 32 + cap + 1, 0, 300); }, false,
       CVNInvalidSizeText},
      {"a header cut short, then closed",
       [&sound](const auto&) { return TBytes(sound.begin(), sound.begin() + 20); }, true,
       CVNSignatureNotReceivedText},
      {"a body cut short, then closed",
       [](const auto& s) {
         TBytes bytes = RawHeader(Signature(s), 64, 64, 0, 300);
         bytes.resize(bytes.size() + 10, 'x');
         return bytes;
       },
       true, CVNReceiveErrorText},
      {"a body that inflates far past what it may",
       [](const auto& s) {
         // 8 MiB of zeros as one zlib stream: a few kilobytes on the wire.
         TBytes zeros(8 * 1024 * 1024, 0);
         TBytes packed(compressBound(uLong(zeros.size())));
         uLongf length = uLongf(packed.size());
         compress2(packed.data(), &length, zeros.data(), uLong(zeros.size()), 6);
         const int32_t unaligned = 32 + int32_t(length);
         const int32_t aligned = (unaligned + 7) / 8 * 8;
         TBytes bytes = RawHeader(Signature(s), aligned, unaligned, 6, 300);
         bytes.insert(bytes.end(), packed.begin(), packed.begin() + length);
         bytes.resize(size_t(aligned), 0);
         return bytes;
       },
       false,
       u"An error occurred while uncompressing data (the uncompressed data is larger than the expected "
       u"1048576 "
       u"bytes)"},
      {"an idle connection", [](const auto&) { return TBytes{}; }, false, u"time-out"},
  };
  // The idle connection meets a server that waits 300 ms for a frame; the
  // others one that waits long enough for any slow machine.
  TFrameServer patient(20000, cap, cap);
  TFrameServer hasty(300, cap, cap);
  size_t ends = 0;
  for (const TFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TFrameServer& server = fault.end == u"time-out" ? hasty : patient;
    if (&server == &hasty) ends = 0;
    const TBytes bytes = fault.bytes(server.settings);
    TRawClient client(server.Port());
    client.Send(bytes);
    if (fault.closeAfter) client.ShutdownSend();
    ASSERT_TRUE(client.WaitForClose());
    const std::vector<std::u16string> seen = server.Ends();
    ASSERT_EQ(seen.size(), ++ends);
    EXPECT_EQ(seen.back(), fault.end);
    ExpectServing(server);
    ++ends;  // the healthy connection's end ("closed" or a signature not received) comes later
    ASSERT_TRUE(WaitUntil([&] { return server.Ends().size() == ends; }));
  }
}

// A peer that announces a frame of half a gigabyte and sends ten bytes of it
// makes the receiver take memory for what came, not for what was announced.
TEST(CommsManager, TheBufferGrowsWithWhatArrivesNotWithWhatIsAnnounced) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  TCVNSocketWrapper socket(ends[0]);
  TFrameCodec codec;
  codec.manager.Open(socket);
  TBytes bytes = RawHeader(Signature(codec.settings), 512 * 1024 * 1024, 512 * 1024 * 1024, 0, 300);
  bytes.resize(bytes.size() + 10, 'x');
  ASSERT_EQ(::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  ::close(ends[1]);
  std::unique_ptr<TCVNCommsRequest> request;
  bool stayConnected = true;
  EXPECT_THROW(codec.manager.Receive(request, stayConnected), ECVNException);
  ASSERT_EQ(codec.manager.errors, std::vector<std::u16string>{CVNReceiveErrorText});
  request = codec.manager.GetNewRequest();  // the one Receive took and gave back
  EXPECT_EQ(request->ReadStream().AlignedSize(), 512 * 1024 * 1024);
  EXPECT_LE(request->ReadStream().Capacity(), 2 * CVNFrameChunkSize);
}

// TCP may cut a header anywhere: one sent a byte at a time is read whole and
// the frame is served.
TEST(CommsManagerThreads, AHeaderSentAByteAtATimeIsServed) {
  TFrameServer server(20000);
  TRawClient client(server.Port());
  const TBytes frame = SoundFrame();
  for (uint8_t byte : frame) {
    client.Send({byte});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const TBytes reply = client.Receive(frame.size());
  ASSERT_EQ(reply.size(), frame.size());
  EXPECT_EQ(TBytes(reply.begin() + 32, reply.begin() + 37), TextBytes("hello"));
  EXPECT_EQ(server.Echoed(), 1);
}

// Bytes a peer sent in one go: read with one receive, frame after frame; a
// frame cut short waits for the rest.
TEST(CommsManager, FramesThatCameTogetherAreReadOneAfterAnother) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  TCVNSocketWrapper socket(ends[0]);
  TFrameCodec codec;
  codec.manager.Open(socket);
  const TBytes first = codec.Write(300, TextBytes("first"), 0);
  const TBytes second = codec.Write(301, TextBytes("second"), 0);
  const TBytes third = codec.Write(302, TextBytes("third"), 0);
  TBytes bytes = first;
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), third.begin(), third.begin() + 20);
  ASSERT_EQ(::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  auto receive = [&codec](int32_t code, const char* body) {
    std::unique_ptr<TCVNCommsRequest> request;
    bool stayConnected = false;
    codec.manager.Receive(request, stayConnected);
    ASSERT_TRUE(stayConnected);
    request->StartReading();
    EXPECT_EQ(request->ReadStream().Code(), code);
    EXPECT_EQ(StreamBytes(request->ReadStream(), 32), TextBytes(body));
    codec.manager.PutRequest(std::move(request));
  };
  receive(300, "first");
  EXPECT_EQ(codec.manager.ReadAhead(), int32_t(second.size() + 20));
  receive(301, "second");
  EXPECT_EQ(codec.manager.ReadAhead(), 20);
  ASSERT_EQ(::send(ends[1], third.data() + 20, third.size() - 20, MSG_NOSIGNAL), ssize_t(third.size() - 20));
  receive(302, "third");
  EXPECT_EQ(codec.manager.ReadAhead(), 0);
  // What was read ahead of a connection is dropped with it.
  ASSERT_EQ(::send(ends[1], first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  ASSERT_EQ(::send(ends[1], second.data(), 10, MSG_NOSIGNAL), 10);
  receive(300, "first");
  EXPECT_EQ(codec.manager.ReadAhead(), 10);
  codec.manager.Close();
  EXPECT_EQ(codec.manager.ReadAhead(), 0);
  EXPECT_TRUE(codec.manager.errors.empty());
  ::close(ends[1]);
}

// A reply that may wait while the peer's next request is already there is
// held back and goes out with the next reply, or before the manager waits
// for the peer: the bytes arrive as they were written, in order.
TEST(CommsManager, AHeldBackFrameGoesWithTheNextOrBeforeAnyWait) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  TCVNSocketWrapper socket(ends[0]);
  TFrameCodec codec;
  codec.manager.Open(socket);
  codec.manager.SetTimeoutMs(50);
  auto send = [&codec](int32_t code, const char* body, bool mayHold) {
    std::unique_ptr<TCVNCommsRequest> reply = codec.manager.GetNewRequest();
    reply->StartWriting(code);
    const TBytes bytes = TextBytes(body);
    reply->WriteStream().Write(bytes.data(), int32_t(bytes.size()));
    reply->FinishWriting();
    codec.manager.Send(*reply, mayHold);
    TBytes frame = StreamBytes(reply->WriteStream());
    codec.manager.PutRequest(std::move(reply));
    return frame;
  };
  auto receive = [&codec] {
    std::unique_ptr<TCVNCommsRequest> request;
    bool stayConnected = false;
    codec.manager.Receive(request, stayConnected);
    if (request) codec.manager.PutRequest(std::move(request));
    return stayConnected;
  };
  auto waiting = [&ends] {
    TBytes bytes(4096);
    const ssize_t got = ::recv(ends[1], bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(got > 0 ? size_t(got) : 0);
    return bytes;
  };
  TBytes requests;
  for (int32_t code : {300, 301, 302}) {
    const TBytes frame = codec.Write(code, TextBytes("request"), 0);
    requests.insert(requests.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(::send(ends[1], requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
  ASSERT_TRUE(receive());
  // The next requests are there: the reply waits.
  TBytes expected = send(0, "one", true);
  EXPECT_EQ(codec.manager.HeldBack(), int32_t(expected.size()));
  EXPECT_TRUE(waiting().empty());
  ASSERT_TRUE(receive());
  // Not a frame to hold: both go in one send.
  TBytes frame = send(0, "two", false);
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(codec.manager.HeldBack(), 0);
  EXPECT_EQ(waiting(), expected);
  ASSERT_TRUE(receive());
  // Nothing read ahead: nothing is held.
  frame = send(0, "three", true);
  EXPECT_EQ(waiting(), frame);
  // Held back, then the manager waits for the peer: it goes first.
  ASSERT_EQ(::send(ends[1], requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
  ASSERT_TRUE(receive());
  expected = send(0, "four", true);
  EXPECT_TRUE(waiting().empty());
  ASSERT_TRUE(receive());
  ASSERT_TRUE(receive());
  EXPECT_TRUE(waiting().empty());  // the last request was still read ahead
  EXPECT_FALSE(receive());         // waits, so the held reply went first
  EXPECT_EQ(waiting(), expected);
  EXPECT_EQ(codec.manager.timeouts, 1);
  ::close(ends[1]);
}

}  // namespace
}  // namespace cvn::test
