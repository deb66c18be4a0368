// The frame layer side by side with the libraries it stands on: writing a
// frame (compress by size, header, encipher) and reading one (decipher, cut,
// inflate) against zlib and Blowfish-CBC called directly on the same bytes,
// for bodies of 16 B, 1 KiB, 64 KiB and 1 MiB; and a loopback round trip of
// an empty request through a client's comms manager and a server connection
// thread against a plain send/recv echo of the same 32 bytes.

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED  // BF_cbc_encrypt is the cipher's peer
#endif
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/blowfish.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnsockets.h"

namespace {

using cvn::bench::AddPair;
using cvn::bench::AddStep;
using TBytes = std::vector<uint8_t>;

// Measures the cost of the frame layer over direct calls to zlib, Blowfish and sockets. In the
// codec pairs both sides build a frame from the same settings, and the checks demand equal bytes,
// which ties TPeerCodec to the frame format. In the round trip a client and a reply thread
// exchange empty frames over loopback, against a bare echo. The checks also prepare state that the
// timed runs read, so a pair's Check has to run before its timings. All pairs are registered
// during static initialization.
constexpr int32_t kConfiguredLevel = 6;
constexpr int32_t kCode = 250;

// A comms manager whose hooks do nothing but let a time-out end the wait and
// raise on a transport failure.
class TBenchCommsManager : public cvn::TCVNCommsManager {
 public:
  using cvn::TCVNCommsManager::TCVNCommsManager;
  void DoTimeout(bool& stayConnected) override { stayConnected = false; }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  // Throwing turns a transport failure into an exception that leaves Receive or Send; the reply
  // thread catches it to end its loop.
  void DoError(const std::u16string& msg) override {
    throw cvn::ECVNException(cvn::TCVNErrorTemplate::ClientConnectionLost, {msg});
  }
  void DoTrace(const cvn::TCVNCommsTrace&) override {}
};

// A body of reservation text that compresses as bodies of rows do.
TBytes Body(size_t size) {
  const std::string line = "4711|2024-05-01|2024-05-04|Alder, Margaret|DBL|Room 204|BB|189.50|confirmed\n";
  TBytes body(size);
  // Shifts the text by 0, 1 or 2 in stretches of 977 bytes, so long bodies don't just repeat one
  // line: bytes 0 to 976 are plain, 977 to 1953 are raised by one, and from 2931 on they are plain
  // again.
  for (size_t i = 0; i < size; ++i) body[i] = uint8_t(line[i % line.size()] + (i / 977) % 3);
  return body;
}

// Writes the lowest byte first, so 250 becomes FA 00 00 00. The cast to unsigned keeps the shifts
// well defined for negative values.
void PutInteger(uint8_t* at, int32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(uint32_t(value) >> (8 * i));
}

// The peer: the frame made by zlib and the cipher called directly, into a
// buffer kept between calls.
struct TPeerCodec {
  // Signature and key come from the settings of our own codec; with other settings the two frames
  // could not match. The key schedule is expanded once here and so stays out of the timings.
  explicit TPeerCodec(const cvn::TCVNEngineManagerSettings& settings) {
    settings.SignatureDigest().Write(signature);
    uint8_t key[16];
    settings.CommsEncryptionPasswordDigest().Write(key);
    BF_set_key(&schedule, 16, key);
  }
  // The level the frame layer picks for the body's size.
  static int32_t Level(size_t size) { return size <= 16 ? 0 : size <= 1024 ? 1 : kConfiguredLevel; }

  void Encode(const TBytes& body) {
    // Bodies up to 16 bytes are stored as they are, those up to 1,024 get level 1, and larger ones
    // the configured level 6.
    const int32_t level = Level(body.size());
    // Room for the worst case: the 32-byte header, zlib's upper bound for the body, and 8 bytes
    // for padding.
    frame.resize(32 + compressBound(uLong(body.size())) + 8);
    size_t unaligned = 32 + body.size();
    if (level == 0) {
      std::memcpy(frame.data() + 32, body.data(), body.size());
    } else {
      // Taking off header and padding leaves exactly compressBound. compress2 reads this as the
      // space available and replaces it with the length written.
      uLongf length = uLongf(frame.size() - 40);
      compress2(frame.data() + 32, &length, body.data(), uLong(body.size()), level);
      unaligned = 32 + length;
    }
    // The cipher works on blocks of 8 bytes, so the length is rounded up: 45 becomes 48, with
    // three zero bytes, while 48 stays. The header is 32 bytes, so the part after it is a multiple
    // of 8 too.
    const size_t aligned = (unaligned + 7) / 8 * 8;
    std::memset(frame.data() + unaligned, 0, aligned - unaligned);
    // Header layout: signature at 0, padded length at 16, length without padding at 20,
    // compression level at 24, code at 28. Both lengths include the header.
    std::memcpy(frame.data(), signature, 16);
    PutInteger(frame.data() + 16, int32_t(aligned));
    PutInteger(frame.data() + 20, int32_t(unaligned));
    // The configured level stands alone when it was used. Otherwise it is the tens digit and the
    // level used is the units digit: 60 for the 16-byte body, 61 for 1 KiB, 6 for the larger ones.
    PutInteger(frame.data() + 24, level == kConfiguredLevel ? level : kConfiguredLevel * 10 + level);
    PutInteger(frame.data() + 28, kCode);
    // Set up anew for each frame, because BF_cbc_encrypt overwrites it with the last cipher block.
    // Only the bytes after the header are enciphered.
    unsigned char iv[8] = {};
    BF_cbc_encrypt(frame.data() + 32, frame.data() + 32, long(aligned - 32), &schedule, iv, BF_ENCRYPT);
    frame.resize(aligned);
  }

  // Reads a frame received into Frame (copied there as a receive would).
  void Decode(const TBytes& received, size_t bodySize) {
    // Deciphering works in place, so it needs a copy; the received frame must stay enciphered for
    // the next iteration.
    frame.resize(received.size());
    std::memcpy(frame.data(), received.data(), received.size());
    unsigned char iv[8] = {};
    BF_cbc_encrypt(frame.data() + 32, frame.data() + 32, long(frame.size() - 32), &schedule, iv, BF_DECRYPT);
    int32_t unaligned = 0;
    std::memcpy(&unaligned, frame.data() + 20, 4);
    // The spare byte lets a body that inflates one byte too long come out at that length, so the
    // check sees the difference.
    body.resize(bodySize + 1);
    if (Level(bodySize) == 0) {
      // The length without padding marks where the data ends, so the zero bytes added by Encode
      // don't reach the body.
      std::memcpy(body.data(), frame.data() + 32, size_t(unaligned - 32));
      body.resize(size_t(unaligned - 32));
    } else {
      uLongf length = uLongf(body.size());
      uncompress(body.data(), &length, frame.data() + 32, uLong(unaligned - 32));
      body.resize(length);
    }
  }

  uint8_t signature[16];
  BF_KEY schedule;
  // Encode and Decode both work in this buffer, so each overwrites what the other left.
  TBytes frame;
  TBytes body;
};

// Ours: a manager on an enciphered connection and one request of it.
struct TOurCodec {
  TOurCodec() {
    manager.SetEncrypted(true);
    request = manager.GetNewRequest();
    request->SetCompression(kConfiguredLevel);
  }
  // The calls depend on this order: the code opens the frame, the body follows, and FinishWriting
  // completes it. Only after that does the write stream hold the frame that Frame copies out.
  void Encode(const TBytes& body) {
    request->StartWriting(kCode);
    request->WriteStream().Write(body.data(), int32_t(body.size()));
    request->FinishWriting();
  }
  TBytes Frame() {
    cvn::TCVNCommsMemoryStream& stream = request->WriteStream();
    return TBytes(stream.Memory(), stream.Memory() + stream.Size());
  }
  // Puts the bytes into the read stream by hand, in place of a socket. ReadHeader answers an empty
  // text when it accepts the header, and only then may StartReading turn the rest into the plain
  // body.
  void Decode(const TBytes& received) {
    cvn::TCVNCommsMemoryStream& stream = request->ReadStream();
    stream.Reset();
    stream.SetSize(int64_t(received.size()));
    std::memcpy(stream.Memory(), received.data(), received.size());
    if (!stream.ReadHeader(manager.MaxBodySize()).empty()) throw std::logic_error("frame refused");
    request->StartReading();
  }
  TBytes Body() {
    cvn::TCVNCommsMemoryStream& stream = request->ReadStream();
    // The header stays in front of the body after reading, so the copy starts 32 bytes in.
    return TBytes(stream.Memory() + 32, stream.Memory() + stream.Size());
  }

  // The manager is built from settings and compression and the request comes from the manager, so
  // this order creates each before its user and destroys it after.
  cvn::TCVNEngineManagerSettings settings{nullptr};
  cvn::TCVNCompressionManager compression;
  TBenchCommsManager manager{settings, compression};
  std::unique_ptr<cvn::TCVNCommsRequest> request;
};

void AddCodecPairs(const std::string& sizeName, size_t size) {
  // Held by shared pointers that the lambdas copy, since they run long after this function has
  // returned.
  auto body = std::make_shared<TBytes>(Body(size));
  auto ours = std::make_shared<TOurCodec>();
  auto peer = std::make_shared<TPeerCodec>(ours->settings);
  AddPair({"frame encode " + sizeName + " (compress, encipher)", "zlib + BF_cbc_encrypt", 1.1,
           [=] {
             ours->Encode(*body);
             peer->Encode(*body);
             return ours->Frame() == peer->frame ? std::string() : "the frames differ";
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               ours->Encode(*body);
               benchmark::DoNotOptimize(ours->request->WriteStream().Memory());
             }
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               peer->Encode(*body);
               benchmark::DoNotOptimize(peer->frame.data());
             }
           }});
  // Filled by the Check below and read by both timed runs, which would otherwise decode an empty
  // frame.
  auto received = std::make_shared<TBytes>();
  AddPair({"frame decode " + sizeName + " (decipher, inflate)", "BF_cbc_encrypt + zlib", 1.1,
           [=] {
             ours->Encode(*body);
             *received = ours->Frame();
             ours->Decode(*received);
             peer->Decode(*received, body->size());
             if (ours->Body() != *body) return std::string("ours reads another body");
             return peer->body == *body ? std::string() : "the peer reads another body";
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               ours->Decode(*received);
               benchmark::DoNotOptimize(ours->request->ReadStream().Memory());
             }
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               peer->Decode(*received, body->size());
               benchmark::DoNotOptimize(peer->body.data());
             }
           }});
}

// --- Loopback round trip -------------------------------------------------------------

// A server connection thread that answers every request with an empty reply.
class TReplyThread : public cvn::TCVNServerClientThread {
 public:
  TReplyThread(cvn::TCVNServerSocketWrapper* server, const cvn::TCVNEngineManagerSettings& settings)
      : cvn::TCVNServerClientThread(server), FSettings(settings) {}
  // Stops the thread here rather than leaving it to the base class: Serve uses FSettings, which is
  // gone once this destructor has finished.
  ~TReplyThread() override {
    if (Started() && !Finished()) {
      Terminate();
      WaitFor();
    }
  }

 protected:
  void Serve() override {
    cvn::TCVNCompressionManager compression;
    TBenchCommsManager manager(FSettings, compression);
    manager.SetAdaptiveCompression(true);
    manager.Open(*ClientSocketWrapper());
    std::unique_ptr<cvn::TCVNCommsRequest> request;
    try {
      while (!Terminated()) {
        // Receive reports through this whether the connection goes on; false ends the loop, as
        // DoTimeout arranges after a time-out.
        bool stayConnected = false;
        manager.Receive(request, stayConnected);
        if (!stayConnected) break;
        request->StartReading();
        // Code 0 marks the reply; the client's Check expects it back from Exchange.
        request->StartWriting(0);
        request->FinishWriting();
        manager.Send(*request);
      }
    } catch (const cvn::ECVNException&) {
    }
    manager.PutRequest(std::move(request));
    manager.Close();
  }

 private:
  const cvn::TCVNEngineManagerSettings& FSettings;
};

struct TOurRoundTrip {
  TOurRoundTrip() {
    server.SetAddress(u"127.0.0.1");
    server.SetOnGetThread([this](cvn::TCVNServerSocketWrapper& wrapper, cvn::TCVNServerClientSocketWrapper&) {
      return std::make_unique<TReplyThread>(&wrapper, settings);
    });
    server.Open(true);
    client.SetAddress(u"127.0.0.1");
    // No port is set for the server, so the client asks for the one it got, which is known only
    // once the server is open.
    client.SetPort(server.SocketWrapper().LocalPort());
    client.Open(true);
    manager.Open(client.SocketWrapper());
    request = manager.GetNewRequest();
  }
  ~TOurRoundTrip() {
    // The client goes first, which ends the connection the reply thread is waiting on before the
    // server closes.
    client.Close();
    server.Close();
  }
  // An empty request there, its empty reply back; the reply's code.
  int32_t Exchange() {
    request->StartWriting(kCode);
    request->FinishWriting();
    manager.Send(*request);
    bool stayConnected = false;
    // Receive takes the same request object that was sent, so the exchanges reuse one request.
    manager.Receive(request, stayConnected);
    request->StartReading();
    return request->ReadStream().Code();
  }

  cvn::TCVNEngineManagerSettings settings{nullptr};
  cvn::TCVNCompressionManager compression;
  TBenchCommsManager manager{settings, compression};
  cvn::TCVNServerSocket server;
  cvn::TCVNClientSocket client;
  std::unique_ptr<cvn::TCVNCommsRequest> request;
};

// The peer: 32 bytes sent and the same 32 echoed by a plain thread with
// blocking send and recv.
struct TPeerRoundTrip {
  TPeerRoundTrip() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it into addr for the
    // connect below. The socket already listens by then, so connecting works even before the
    // thread reaches accept.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    ::listen(listener, 1);
    echo = std::thread([this] {
      const int served = ::accept(listener, nullptr, nullptr);
      // Without TCP_NODELAY small frames could be held back, and the timing would measure that
      // delay.
      const int on = 1;
      ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      uint8_t frame[32];
      // MSG_WAITALL gathers all 32 bytes. A closed connection or an error gives another count and
      // ends the loop.
      while (Full(::recv(served, frame, sizeof(frame), MSG_WAITALL)))
        ::send(served, frame, sizeof(frame), MSG_NOSIGNAL);
      ::close(served);
    });
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  // The shutdown makes the thread's recv return 0, so join can finish. A thread still joinable at
  // its destruction would end the program.
  ~TPeerRoundTrip() {
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(listener);
  }
  static bool Full(ssize_t n) { return n == 32; }
  bool Exchange(uint8_t* frame) {
    ::send(client, frame, 32, MSG_NOSIGNAL);
    return Full(::recv(client, frame, 32, MSG_WAITALL));
  }

  int listener = -1;
  int client = -1;
  std::thread echo;
};

void AddRoundTripPair() {
  // The outer pointer is shared by all the lambdas, while the inner one stays empty until Check
  // fills it. No server or thread is thus started during static initialization, and the closing
  // step can empty it for everyone.
  auto ours = std::make_shared<std::unique_ptr<TOurRoundTrip>>();
  auto peer = std::make_shared<std::unique_ptr<TPeerRoundTrip>>();
  cvn::bench::TPairSpec spec;
  spec.Path = "frame round trip, empty request (loopback)";
  spec.PeerName = "send/recv echo of 32 bytes";
  spec.Goal = 1.2;
  // A round trip is mostly waiting for another thread, which this thread's CPU time would not
  // show.
  spec.WallTime = true;
  spec.Check = [=] {
    // Created once and kept for the timed runs, which use the pointers without testing them.
    if (!*ours) *ours = std::make_unique<TOurRoundTrip>();
    if (!*peer) *peer = std::make_unique<TPeerRoundTrip>();
    if ((*ours)->Exchange() != 0) return std::string("ours got another reply");
    uint8_t frame[32] = {1, 2, 3};
    return (*peer)->Exchange(frame) && frame[2] == 3 ? std::string() : "the echo failed";
  };
  spec.Ours = [=](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize((*ours)->Exchange());
  };
  spec.Peer = [=](benchmark::State& state) {
    uint8_t frame[32] = {};
    for (auto _ : state) benchmark::DoNotOptimize((*peer)->Exchange(frame));
  };
  AddPair(std::move(spec));
  // Both servers stop before the program ends, not among its static objects.
  AddStep({"round trip servers", nullptr, [=] {
             ours->reset();
             peer->reset();
           }});
}

// The sizes cover each compression choice: 16 bytes is the largest body stored as it is, 1,024 the
// largest at level 1, and the other two use level 6.
[[maybe_unused]] const bool kPairs = [] {
  AddCodecPairs("16 B", 16);
  AddCodecPairs("1 KiB", 1024);
  AddCodecPairs("64 KiB", 64 * 1024);
  AddCodecPairs("1 MiB", 1024 * 1024);
  AddRoundTripPair();
  return true;
}();

}  // namespace
