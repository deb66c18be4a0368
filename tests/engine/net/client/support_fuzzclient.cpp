#include "tests/engine/net/client/support_fuzzclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "tests/engine/net/frames/support_frames.h"

namespace cvn::test {

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int64_t kVersions[4] = {23100, 20700, 20200, 10500};
constexpr int32_t kRowsToRead[4] = {1, 3, 10, 100};
// From these server versions on, error replies carry a line and column, and
// the handshake the session's unique ID.
constexpr int64_t kErrorPositionFrom = 10900;
constexpr int64_t kUniqueIDFrom = 21600;
// Steps of one input at most, so that every input stays quick.
constexpr int32_t kMaxSteps = 48;
// A safety net against a hang, never a timing check.
constexpr uint32_t kWaitMs = 20000;

[[noreturn]] void Fail(const char* rule) {
  std::fprintf(stderr, "client fuzz: %s\n", rule);
  std::abort();
}

// Reply bodies laid out field by field as the wire has them.
class TBody {
 public:
  template <typename T>
  TBody& Put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // every host the engine builds for is little-endian
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
    return *this;
  }
  TBody& Int(int32_t value) { return Put(value); }
  TBody& Large(int64_t value) { return Put(value); }
  TBody& Str(std::u16string_view value) {
    Int(int32_t(value.size()));
    for (char16_t unit : value) Put(uint16_t(unit));
    return *this;
  }

  TBytes bytes;
};

// The requests the scripted server answers itself; every other one gets
// the input's next reply.
bool AnsweredByTheServer(int32_t code) {
  switch (code) {
    case fcConnectSession:
    case fcLoginToSession:
    case fcLogoutFromSession:
    case fcReconnectSession:
    case fcOpenDatabase:
    case fcCloseDatabase:
    case fcFreeCursor:
    case fcPrepareStatement:
    case fcFreeStatement:
    case fcPingServer:
      return true;
    default:
      return false;
  }
}

// Waits for the descriptor in slices, so that Stop is noticed; false when
// it did not become readable.
bool WaitReadable(int descriptor, const std::atomic<bool>& stop) {
  for (uint32_t waited = 0; waited < kWaitMs && !stop; waited += 100) {
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, 100) == 1) return true;
  }
  return false;
}

TBytes ReceiveBytes(int descriptor, size_t count, const std::atomic<bool>& stop) {
  TBytes bytes(count);
  size_t done = 0;
  while (done < count && WaitReadable(descriptor, stop)) {
    const ssize_t received = ::recv(descriptor, bytes.data() + done, count - done, 0);
    if (received <= 0) break;
    done += size_t(received);
  }
  bytes.resize(done);
  return bytes;
}

// A whole frame; empty when the peer closed the connection first.
TBytes ReceiveFrame(int descriptor, const std::atomic<bool>& stop) {
  TBytes frame = ReceiveBytes(descriptor, CVNFrameHeaderSize, stop);
  if (frame.size() < size_t(CVNFrameHeaderSize)) return {};
  int32_t alignedSize = 0;
  std::memcpy(&alignedSize, frame.data() + 16, 4);
  if (alignedSize < CVNFrameHeaderSize || alignedSize > CVNFrameSizeLimit) return {};
  const TBytes rest = ReceiveBytes(descriptor, size_t(alignedSize - CVNFrameHeaderSize), stop);
  frame.insert(frame.end(), rest.begin(), rest.end());
  if (frame.size() != size_t(alignedSize)) return {};
  return frame;
}

void SendBytes(int descriptor, const TBytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += size_t(sent);
  }
}

int ConnectTo(int32_t port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    Fail("the recorded server cannot be reached");
  return descriptor;
}

// The scripted server (see the file comment of the header): one connection
// at a time, as the one client session makes them. Its thread and the
// fuzzing thread share the script under the lock; the client waits for each
// reply, so the two never work at once.
class THostileServer {
 public:
  THostileServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListener, 4) != 0)
      Fail("the scripted server cannot listen");
    socklen_t length = sizeof(address);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~THostileServer() {
    FStop = true;
    FThread.join();
    ::close(FListener);
  }

  int32_t Port() const { return FPort; }
  // A new input: the version of the handshakes, the server to forward to (0:
  // none), the body of a prepared statement's reply; no reply left.
  void Begin(int64_t version, int32_t upstreamPort, TBytes prepared) {
    std::lock_guard<std::mutex> guard(FLock);
    FVersion = version;
    FUpstreamPort = upstreamPort;
    FPrepared = std::move(prepared);
    FReplies.clear();
    FRecorded.clear();
  }
  void Push(TBytes reply) {
    std::lock_guard<std::mutex> guard(FLock);
    FReplies.push_back(std::move(reply));
  }
  // The bodies of the replies forwarded so far.
  size_t RecordedCount() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRecorded.size();
  }
  TBytes Recorded(size_t index) {
    std::lock_guard<std::mutex> guard(FLock);
    return index < FRecorded.size() ? FRecorded[index] : TBytes();
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd entry{FListener, POLLIN, 0};
      if (::poll(&entry, 1, 100) != 1) continue;
      const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      int32_t upstreamPort = 0;
      {
        std::lock_guard<std::mutex> guard(FLock);
        upstreamPort = FUpstreamPort;
      }
      const int upstream = upstreamPort != 0 ? ConnectTo(upstreamPort) : -1;
      Serve(connection, upstream);
      if (upstream >= 0) ::close(upstream);
      ::close(connection);
    }
  }

  void Serve(int connection, int upstream) {
    // Nothing is deciphered: only the codes of requests are read, and no
    // reply is of a code that is always enciphered.
    TFrameCodec codec;
    codec.manager.SetInitializingConnection(true);
    std::unique_ptr<TCVNCommsRequest> request;
    for (;;) {
      const TBytes frame = ReceiveFrame(connection, FStop);
      if (frame.empty() || !codec.Read(frame, request).empty()) return;
      const int32_t code = request->ReadStream().Code();
      if (upstream >= 0) {
        SendBytes(upstream, frame);
        if (code == fcLogoutFromSession || code == fcPingServer) continue;
        const TBytes reply = ReceiveFrame(upstream, FStop);
        if (reply.empty()) return;
        // Recorded before the client has the reply and goes on.
        if (!AnsweredByTheServer(code)) {
          TBytes body;
          std::unique_ptr<TCVNCommsRequest> decoded;
          if (codec.Read(reply, decoded).empty() && decoded->ReadStream().Code() == 0)
            body = StreamBytes(decoded->ReadStream(), CVNFrameHeaderSize);
          std::lock_guard<std::mutex> guard(FLock);
          FRecorded.push_back(std::move(body));
        }
        SendBytes(connection, reply);
        continue;
      }
      if (code == fcLogoutFromSession) return;
      if (code == fcPingServer) continue;
      SendBytes(connection, Answer(codec, code));
    }
  }

  TBytes Answer(TFrameCodec& codec, int32_t code) {
    std::lock_guard<std::mutex> guard(FLock);
    switch (code) {
      case fcConnectSession: {
        TBody reply;
        reply.Large(FVersion).Int(12).Str(u"HOSTILE").Int(7);
        if (FVersion >= kUniqueIDFrom) reply.Str(u"{00000000-0000-4000-8000-000000000007}");
        return codec.Write(0, reply.bytes, 0);
      }
      case fcOpenDatabase:
        return codec.Write(0, TBody().Int(1).bytes, 0);
      case fcPrepareStatement:
        return codec.Write(0, FPrepared, 0);
      default:
        break;
    }
    if (AnsweredByTheServer(code)) return codec.Write(0, {}, 0);
    if (FReplies.empty()) {
      TBody error;
      error.Str(u"An invalid or unknown request was sent to the server");
      if (FVersion >= kErrorPositionFrom) error.Int(0).Int(0);
      return codec.Write(CVN_ERROR_INVALID_REQUEST, error.bytes, 0);
    }
    TBytes reply = std::move(FReplies.front());
    FReplies.pop_front();
    return codec.Write(0, reply, 0);
  }

  int FListener = -1;
  int32_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  int64_t FVersion = 23100;
  int32_t FUpstreamPort = 0;
  TBytes FPrepared;
  std::deque<TBytes> FReplies;
  std::vector<TBytes> FRecorded;
  std::thread FThread;
};

// A failure the engine raised, or its silent abort, is what a hostile reply
// may cause; anything else breaks the rule.
template <typename TRun>
void Guard(TRun&& run) {
  try {
    run();
  } catch (const ECVNException&) {
  } catch (const ECVNAbortException&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "client fuzz: %s\n", error.what());
    Fail("a failure that is no engine error");
  } catch (...) {
    Fail("a failure that is no exception");
  }
}

// One step; the values of a row read go to Seen.
void Step(TCVNCursor& cursor, uint8_t operation, std::string* seen) {
  const int32_t argument = operation >> 3;
  switch (operation % kClientFuzzOperations) {
    case 0:
      cursor.First();
      break;
    case 1:
      cursor.Last();
      break;
    case 2:
      cursor.Next();
      break;
    case 3:
      cursor.Prior();
      break;
    case 4: {
      std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
      cursor.GetCurrentRow(*row, false);
      std::u16string values;
      // A row made without its computed values reads them as NULL.
      for (int32_t i = 0; i < row->Values().Count(); ++i)
        if (row->Values().Items(i) != nullptr) values += row->Values().Value(i).AsString() + u"|";
      if (seen != nullptr) *seen += Utf16ToUtf8(values) + "\n";
      break;
    }
    case 5:
      cursor.Refresh();
      break;
    case 6:
      cursor.SetRowNumber(argument);
      break;
    default:
      cursor.SetActiveIndex(argument - 1);
      break;
  }
}

// The input read chunk by chunk; a chunk cut short by the end is what is left.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  bool AtEnd() const { return FPosition >= FSize; }
  uint8_t Byte() { return AtEnd() ? 0 : FData[FPosition++]; }
  TBytes Chunk() {
    size_t length = Byte();
    length |= size_t(Byte()) << 8;
    if (length > FSize - FPosition) length = FSize - FPosition;
    TBytes bytes(FData + FPosition, FData + FPosition + length);
    FPosition += length;
    return bytes;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;
};

void PutChunk(TBytes& input, const TBytes& chunk) {
  const size_t length = chunk.size() < 0xFFFF ? chunk.size() : 0xFFFF;
  input.push_back(uint8_t(length & 0xFF));
  input.push_back(uint8_t(length >> 8));
  input.insert(input.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(length));
}

// The server, then one client session on it, for the whole run.
class TClientFuzz {
 public:
  TClientFuzz() : FSession(FEngine, false) {
    FSession.SetAddress(u"127.0.0.1");
    FSession.SetPort(FServer.Port());
    FSession.SetPing(false);
    FSession.SetTimeoutMs(kWaitMs);
    TCVNParamValues params(FSession.CharacterSet());
    TCVNMemoryStream stream(FSession.CharacterSet());
    stream.WriteInteger(5);
    params.Save(stream);
    FPrepared.assign(stream.Memory(), stream.Memory() + stream.Size());
  }
  ~TClientFuzz() {
    try {
      FSession.Close();
    } catch (...) {
    }
  }

  // With UpstreamPort, the replies are the upstream server's, and Recorded
  // receives the input that replays them.
  int32_t Run(const uint8_t* data, size_t size, int32_t upstreamPort, TBytes* recorded, std::string* seen) {
    if (size == 0) return 0;
    TInput input(data, size);
    const uint8_t flags = input.Byte();
    const int64_t version = kVersions[flags & 3];
    // Another server or version: a new handshake.
    if (upstreamPort != FUpstreamPort || version != FVersion) FSession.Close();
    FUpstreamPort = upstreamPort;
    FVersion = version;
    FServer.Begin(version, upstreamPort, FPrepared);
    if (!FSession.Opened()) {
      try {
        FSession.Open(u"fuzz", u"Hostile", u"");
        if (upstreamPort != 0) FSession.Login(u"Administrator", u"KTWStandby");
      } catch (const std::exception&) {
        Fail("the scripted server refused the handshake");
      }
    }
    if (recorded != nullptr) recorded->assign(1, flags);
    // What the server sent during a part of the run, as the chunk of it.
    size_t mark = FServer.RecordedCount();
    auto record = [&] {
      if (recorded == nullptr) return;
      PutChunk(*recorded, FServer.RecordedCount() > mark ? FServer.Recorded(mark) : TBytes());
      mark = FServer.RecordedCount();
    };

    TCVNDatabaseManager* database = nullptr;
    Guard([&] { database = FSession.OpenDatabase(u"Front", ltShared); });
    if (database == nullptr) return 0;
    mark = FServer.RecordedCount();
    const TBytes opening = input.Chunk();
    if (!opening.empty() && upstreamPort == 0) FServer.Push(opening);
    TCVNCursor* cursor = nullptr;
    Guard([&] {
      if ((flags & kClientFuzzStatement) != 0) {
        TCVNStatementManager* statement = database->PrepareStatement(u"SELECT * FROM Rooms");
        cursor = statement->Execute();
      } else {
        cursor = database->OpenTable({}, u"Rooms", true, false);
      }
      if (cursor != nullptr) cursor->SetRowsToRead(kRowsToRead[(flags >> 3) & 3]);
    });
    record();
    int32_t steps = 0;
    while (!input.AtEnd() && steps < kMaxSteps) {
      const uint8_t operation = input.Byte();
      const TBytes reply = input.Chunk();
      if (!reply.empty() && upstreamPort == 0) FServer.Push(reply);
      ++steps;
      if (recorded != nullptr) recorded->push_back(operation);
      if (cursor != nullptr) Guard([&] { Step(*cursor, operation, seen); });
      record();
    }
    // Frees the statement and the cursor as well.
    Guard([&] { FSession.CloseDatabase(database); });
    return steps;
  }

 private:
  THostileServer FServer;
  TCVNEngineManager FEngine;
  TCVNRemoteSessionManager FSession;
  TBytes FPrepared;
  int64_t FVersion = 0;
  int32_t FUpstreamPort = 0;
};

TClientFuzz& Fuzz() {
  static TClientFuzz fuzz;
  return fuzz;
}

}  // namespace

int32_t ClientFuzzInput(const uint8_t* data, size_t size, std::string* seen) {
  return Fuzz().Run(data, size, 0, nullptr, seen);
}

std::vector<uint8_t> ClientFuzzRecord(int32_t port, const std::vector<uint8_t>& input, std::string* seen) {
  TBytes recorded;
  Fuzz().Run(input.data(), input.size(), port, &recorded, seen);
  return recorded;
}

}  // namespace cvn::test
