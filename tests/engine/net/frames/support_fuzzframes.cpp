/*
 * Feeds a byte string to the frame receiver through a socket pair and aborts the process when a
 * rule is broken. FrameFuzzInput takes the flags from the first byte, queues the rest, closes the
 * sending end and then receives until the stream ends or an engine error comes. CheckFrame tests
 * each frame and sends its body round again through the same manager, changing the limits for a
 * while and restoring them with Configure. FrameFuzzSeeds builds inputs of the same layout with
 * the same Settings and Configure, so their frames suit the receiver that replays them.
 */
#include "tests/engine/net/frames/support_fuzzframes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnsocketwrapper.h"

namespace cvn::test {

namespace {

// Serves as both the wire limit and the inflated limit before login.
constexpr int32_t kPreLoginLimit = 4096;
constexpr int32_t kInflateLimit = 16 * 1024 * 1024;

// Aborts instead of throwing, so the catch in FrameFuzzInput cannot swallow a broken rule; unlike
// assert, it also works in builds with NDEBUG.
[[noreturn]] void Fail(const char* rule) {
  std::fprintf(stderr, "frame fuzz: %s\n", rule);
  std::abort();
}

void Check(bool holds, const char* rule) {
  if (!holds) Fail(rule);
}

// The receiver's manager: the error hook raises 1102 as the server's does;
// a time-out lets the connection go.
class TFuzzCommsManager : public TCVNCommsManager {
 public:
  using TCVNCommsManager::TCVNCommsManager;
  void DoTimeout(bool& stayConnected) override { stayConnected = false; }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  void DoError(const std::u16string& msg) override {
    throw ECVNException(TCVNErrorTemplate::ClientConnectionLost, {msg});
  }
  void DoTrace(const TCVNCommsTrace&) override {}
};

// One settings object per character set, made once: their digests are
// the same for every input.
const TCVNEngineManagerSettings& Settings(bool ansi) {
  static const TCVNEngineManagerSettings unicode(nullptr);
  static TCVNEngineManagerSettings ansiSettings(nullptr);
  // The comma expression runs SetCharacterSet once, as part of initializing this static, and
  // yields true.
  static const bool ansiSet = (ansiSettings.SetCharacterSet(0), true);
  (void)ansiSet;
  return ansi ? ansiSettings : unicode;
}

// Sets every option from the flags alone, so a second call also undoes temporary changes. Flags 12
// (4 + 8), for example, give adaptive compression and 4096 for both limits.
void Configure(TCVNCommsManager& manager, uint8_t flags) {
  manager.SetEncrypted((flags & kFrameFuzzEncrypted) != 0);
  manager.SetInitializingConnection((flags & kFrameFuzzInitializing) != 0);
  manager.SetAdaptiveCompression((flags & kFrameFuzzAdaptive) != 0);
  const bool preLogin = (flags & kFrameFuzzPreLogin) != 0;
  manager.SetMaxBodySize(preLogin ? kPreLoginLimit : CVNMaxFrameBodySize);
  manager.SetMaxInflatedSize(preLogin ? kPreLoginLimit : kInflateLimit);
  manager.SetTimeoutMs(1000);
}

// The body of a frame read: its rules, then the reply written from it and
// read back.
void CheckFrame(TCVNCommsRequest& request, TFuzzCommsManager& manager, uint8_t flags) {
  TCVNCommsMemoryStream& frame = request.ReadStream();
  const int32_t aligned = frame.AlignedSize();
  const int32_t unaligned = frame.UnalignedSize();
  // The aligned size must be the unaligned one rounded up to a multiple of 8. A plain 21-byte body
  // gives 32 + 21 = 53 and 56, which passes; 64 would fail, as it is not below 53 + 8.
  Check(
      aligned % 8 == 0 && unaligned >= CVNFrameHeaderSize && unaligned <= aligned && aligned < unaligned + 8,
      "a frame read breaks the size rules");
  // This limit is on the padded body as sent; the inflated size has its own check below.
  Check(aligned - CVNFrameHeaderSize <= manager.MaxBodySize(), "a frame read is past the body limit");
  Check(ValidCompressionMarker(frame.Compression()), "a frame read has a marker no writer makes");
  Check(frame.Position() == CVNFrameHeaderSize, "a frame read is not positioned at its body");
  Check(frame.BodySize() <= manager.MaxInflatedSize(), "a body inflated past the limit");
  // Level 0 means nothing was inflated, so only the padding goes: the stream of the example ends
  // at 53, not 56.
  if (MarkerLevel(frame.Compression()) == 0)
    Check(frame.Size() == unaligned, "a plain body was not cut to its size");
  // A copy of its own, used both to write the reply and to compare what is read back.
  const std::vector<uint8_t> body(frame.Memory() + CVNFrameHeaderSize, frame.Memory() + frame.Size());

  // The reply: the same body under the request's code, written and read back
  // by a second request as its peer would.
  request.StartWriting(frame.Code());
  if (!body.empty()) request.WriteStream().Write(body.data(), int32_t(body.size()));
  request.FinishWriting();
  TCVNCommsMemoryStream& written = request.WriteStream();
  std::unique_ptr<TCVNCommsRequest> echo = manager.GetNewRequest();
  TCVNCommsMemoryStream& again = echo->ReadStream();
  again.Reset();
  again.SetSize(written.Size());
  std::memcpy(again.Memory(), written.Memory(), size_t(written.Size()));
  // The pre-login limits apply to what the peer sends, so the reply is read back under the wide
  // ones; Configure at the end restores them for the next Receive.
  manager.SetMaxBodySize(CVNMaxFrameBodySize);
  manager.SetMaxInflatedSize(kInflateLimit);
  Check(again.ReadHeader(manager.MaxBodySize()).empty(), "a reply written is refused");
  echo->StartReading();
  // Sizes are compared first, so memcmp stays within both buffers, and an empty body skips it.
  Check(again.BodySize() == int32_t(body.size()) &&
            (body.empty() || std::memcmp(again.Memory() + CVNFrameHeaderSize, body.data(), body.size()) == 0),
        "a reply written does not read back as its body");
  manager.PutRequest(std::move(echo));
  Configure(manager, flags);
}

}  // namespace

int32_t FrameFuzzInput(const uint8_t* data, size_t size) {
  // Without a flag byte there is no input to run.
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) Fail("no socket pair");
  // The peer's bytes wait in the socket; the peer has gone.
  const int buffer = int(size) * 2 + 65536;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  // Starts at 1 to leave out the flag byte. Everything is sent before anything is read, on one
  // thread, so the socket has to hold the whole input; hence the larger send buffer, 67536 for an
  // input of 1000 bytes.
  size_t sent = 1;
  while (sent < size) {
    const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) Fail("the input does not fit in the socket");
    sent += size_t(n);
  }
  ::close(ends[1]);

  // Declared before the manager and so destroyed after it, as is the compression manager; the
  // manager works with both.
  TCVNSocketWrapper socket(ends[0]);
  TCVNCompressionManager compression;
  TFuzzCommsManager manager(Settings((flags & kFrameFuzzAnsi) != 0), compression);
  Configure(manager, flags);
  manager.Open(socket);
  int32_t frames = 0;
  try {
    for (;;) {
      std::unique_ptr<TCVNCommsRequest> request;
      bool stayConnected = false;
      manager.Receive(request, stayConnected);
      if (!stayConnected) {
        // When the connection ends without a frame, Receive must have given back the request it
        // took.
        Check(request == nullptr, "a request was kept without a frame");
        break;
      }
      request->StartReading();
      CheckFrame(*request, manager, flags);
      manager.PutRequest(std::move(request));
      ++frames;
    }
  } catch (const ECVNException& e) {
    // Bad input may end only in these two errors. Another engine error aborts here, and an
    // exception of another type is not caught at all.
    Check(e.ErrorCode() == CVN_ERROR_CLIENT_CONNECTION_LOST || e.ErrorCode() == CVN_ERROR_UNCOMPRESS,
          "an error that is not the frame layer's");
  }
  // At most two requests are in use at once, the received one and CheckFrame's echo. Both go back
  // after a frame and are taken again for the next, so more than two in the pool means that
  // requests were made instead of reused.
  Check(manager.PooledRequests() <= 2, "requests were lost from the pool");
  return frames;
}

std::vector<std::vector<uint8_t>> FrameFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const std::string text = "SELECT * FROM reservation WHERE arrival = DATE'2024-05-01'; ";
  for (uint8_t flags :
       {uint8_t(0), uint8_t(kFrameFuzzEncrypted), uint8_t(kFrameFuzzAdaptive | kFrameFuzzPreLogin),
        uint8_t(kFrameFuzzInitializing | kFrameFuzzEncrypted), uint8_t(kFrameFuzzAnsi)}) {
    TCVNCompressionManager compression;
    TFuzzCommsManager writer(Settings((flags & kFrameFuzzAnsi) != 0), compression);
    Configure(writer, flags);
    // The flags come first, where FrameFuzzInput looks for them.
    std::vector<uint8_t> seed{flags};
    // Pairs of request code and body size. They cover an empty body, sizes that need padding when
    // plain, and 3000 bytes, which still fits the pre-login limit of 4096.
    const std::pair<int32_t, size_t> frames[] = {{2, 0}, {3, 21}, {250, 300}, {251, 3000}, {800, 1}};
    for (const auto& [code, bodySize] : frames) {
      std::unique_ptr<TCVNCommsRequest> request = writer.GetNewRequest();
      // Only the 3000-byte body gets level 6; the others are configured with 1.
      request->SetCompression(bodySize > 1000 ? 6 : 1);
      request->StartWriting(code);
      // The text repeats as often as needed: byte i is text[i % text.size()], so longer bodies
      // compress well.
      for (size_t i = 0; i < bodySize; ++i) request->WriteStream().WriteByte(uint8_t(text[i % text.size()]));
      request->FinishWriting();
      TCVNCommsMemoryStream& frame = request->WriteStream();
      // Frames follow one another without separators, as on a connection; each is copied before
      // its request returns to the pool.
      seed.insert(seed.end(), frame.Memory(), frame.Memory() + frame.Size());
      writer.PutRequest(std::move(request));
    }
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace cvn::test
