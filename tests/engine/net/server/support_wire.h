#pragma once
// The raw-frame client of the connection tests: request bodies laid out byte
// by byte as the protocol fixes them (little-endian integers, currency as
// 64-bit × 10000, strings as a 32-bit unit count and UTF-16LE units), sent
// as frames made by the frame codec over a plain socket, and replies read
// back frame by frame. It knows nothing of the server's own classes, so a
// golden body written here pins the wire, not the server's writers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/net/frames/support_frames.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/support_net.h"

namespace cvn::test {

// Builds a body field by field; strings go as UTF-16 units, or as one
// byte a character (Latin-1 here) for a server whose character set is ANSI.
class TWire {
 public:
  TWire() = default;
  explicit TWire(bool ansiText) : ansi(ansiText) {}
  TWire& Int(int32_t value);
  TWire& Long(uint32_t value);
  TWire& Large(int64_t value);
  TWire& Currency(int64_t scaledValue) { return Large(scaledValue); }
  TWire& Double(double value);
  TWire& Bool(bool value);
  TWire& Byte(uint8_t value);
  TWire& Str(std::u16string_view value);
  TWire& Bytes(const TBytes& value);

  TBytes bytes;
  bool ansi = false;
};

// Reads a body field by field; a read past the end fails the test (and
// answers 0 or "").
class TWireReader {
 public:
  explicit TWireReader(TBytes body, bool ansiText = false) : FBody(std::move(body)), FAnsi(ansiText) {}
  int32_t Int();
  int64_t Large();
  double Double();
  bool Bool();
  std::u16string Str();
  TBytes Bytes(size_t count);
  size_t Remaining() const { return FBody.size() - FPosition; }

 private:
  bool Take(size_t count);

  TBytes FBody;
  bool FAnsi = false;
  size_t FPosition = 0;
};

// A reply: its code and body; code -1 when the connection closed instead.
struct TWireReply {
  int32_t code = -1;
  TBytes body;
};

// The client versions of the golden tables (currency).
inline constexpr int64_t kV108 = 10800;
inline constexpr int64_t kV109 = 10900;
inline constexpr int64_t kV200 = 20000;
inline constexpr int64_t kV202 = 20200;
inline constexpr int64_t kV215 = 21500;
inline constexpr int64_t kV216 = 21600;
inline constexpr int64_t kV227 = 22700;
inline constexpr int64_t kV231 = 23100;

// The handshake body of a client of Version with the options of
// WriteSessionOptions (support_server.h) as far as that version sends them.
TBytes HandshakeBody(int64_t version, bool encrypted = false, std::u16string_view name = u"Desk",
                     int32_t threadID = 42, bool ansi = false);
// The reconnect body; the unique ID travels from 2.16 on.
TBytes ReconnectBody(int64_t version, int32_t handle, std::u16string_view uniqueID, bool encrypted = false,
                     std::u16string_view name = u"Desk", int32_t threadID = 42,
                     std::u16string_view processName = u"frontdesk");
// The body of an error reply as a client of Version reads it.
TBytes ErrorBody(int64_t version, std::u16string_view message, int32_t line = 0, int32_t column = 0);

// One connection to the server on 127.0.0.1:Port.
class TWireClient {
 public:
  // Ansi: the server's character set is ANSI, so strings of the handshake
  // and login go one byte a character.
  explicit TWireClient(int32_t port, bool ansi = false);

  // Sends a frame; the first frame goes plain (the connection is being set
  // up); after the first reply the frames are enciphered when Encrypted.
  void Send(int32_t code, const TBytes& body = {});
  // Sends raw bytes (a frame the codec would never write).
  void SendRaw(const TBytes& bytes) { FSocket.Send(bytes); }
  // The next frame from the server, or code -1 when the connection closed.
  TWireReply Receive();
  TWireReply Exchange(int32_t code, const TBytes& body = {});
  // Whether the server closed the connection (what comes first is dropped).
  bool WaitForClose() { return FSocket.WaitForClose(); }

  // Handshake (2.31 unless told), then login as the administrator; the
  // session handle and unique ID of the handshake reply are kept.
  void Connect(int64_t version = kV231, bool encrypted = true);
  void Login(std::u16string_view user = u"Administrator", std::u16string_view password = u"KTWStandby");
  int32_t Handle() const { return FHandle; }
  const std::u16string& UniqueID() const { return FUniqueID; }
  // Frames from now on enciphered or not.
  void SetEncrypted(bool value) { FCodec.manager.SetEncrypted(value); }

 private:
  TRawClient FSocket;
  TFrameCodec FCodec;
  std::unique_ptr<TCVNCommsRequest> FReply;
  bool FFirst = true;
  bool FAnsi = false;
  bool FEncrypted = false;
  int32_t FHandle = 0;
  std::u16string FUniqueID;
};

// A server engine on loopback (see ConfigureTestServer) opened for the
// test, with the database "Front" (tables Rooms and Guests) and the store
// "Files" made by the administrator. Its events are set before it opens
// (so that no connection thread reads one while a test changes it) and go
// to what the test sets here: the login event records the user names it
// is asked about and allows what AllowLogins says, the server-procedure
// event runs the test's procedure, the trace event records the info texts.
class TLoopbackServer {
 public:
  explicit TLoopbackServer(int32_t characterSet = csUnicode);
  ~TLoopbackServer();

  int32_t Port() const { return FPort; }
  std::vector<std::u16string> LoginEvents();
  void SetAllowLogins(bool value);
  void SetProcedure(std::function<void(TCVNServerEngineManagerProcedure&)> procedure);
  std::vector<std::u16string> Traces();

  TServerFolder folder;
  TCVNServerEngineManager server;

 private:
  std::mutex FLock;
  std::vector<std::u16string> FLoginEvents;
  bool FAllowLogins = true;
  std::function<void(TCVNServerEngineManagerProcedure&)> FProcedure;
  std::vector<std::u16string> FTraces;
  int32_t FPort = 0;
};

}  // namespace cvn::test
