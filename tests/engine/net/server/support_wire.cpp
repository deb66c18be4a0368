/*
 * Plays the client's side of the protocol against a real server on loopback. TWire lays out a
 * body, TWireClient has the codec frame it and sends it, and Receive turns the answering frame
 * back into a code and a body that TWireReader takes apart. Connect comes before Login, since the
 * handshake gives the session handle and settles whether later frames are enciphered.
 * TLoopbackServer is the other end: its event handlers and the test's own calls share the recorded
 * lists and settings under one mutex.
 */
#include "tests/engine/net/server/support_wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/net/frames/cvncommsrequest.h"
#include "tests/engine/local/session/support_session.h"

namespace cvn::test {

namespace {

// The argument's type alone decides how many bytes are written, so callers must pass the exact
// width: an int32_t of 12 becomes 0C 00 00 00.
template <typename T>
void Put(TBytes& bytes, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // every host the engine builds for is little-endian
  bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

}  // namespace

TWire& TWire::Int(int32_t value) {
  Put(bytes, value);
  return *this;
}

TWire& TWire::Long(uint32_t value) {
  Put(bytes, value);
  return *this;
}

TWire& TWire::Large(int64_t value) {
  Put(bytes, value);
  return *this;
}

TWire& TWire::Double(double value) {
  Put(bytes, value);
  return *this;
}

TWire& TWire::Bool(bool value) {
  bytes.push_back(value ? 1 : 0);
  return *this;
}

TWire& TWire::Byte(uint8_t value) {
  bytes.push_back(value);
  return *this;
}

// The count in front is in characters units, not bytes: "Desk" is 04 00 00 00 followed by eight
// bytes, or by four when ansi is set. In ansi mode a unit of 0x100 or more becomes "?", which
// keeps the count right.
TWire& TWire::Str(std::u16string_view value) {
  Int(int32_t(value.size()));
  for (char16_t unit : value) {
    if (!ansi)
      Put(bytes, uint16_t(unit));
    else
      bytes.push_back(unit < 0x100 ? uint8_t(unit) : uint8_t('?'));
  }
  return *this;
}

// No length goes in front; a field that needs one has it written by the caller first.
TWire& TWire::Bytes(const TBytes& value) {
  bytes.insert(bytes.end(), value.begin(), value.end());
  return *this;
}

// Checks that the bytes are there but does not move past them; on success the caller advances
// FPosition itself.
bool TWireReader::Take(size_t count) {
  if (Remaining() < count) {
    ADD_FAILURE() << "reply body ends early";
    // Jumping to the end makes later reads fail too, rather than decode fields from the wrong
    // offset.
    FPosition = FBody.size();
    return false;
  }
  return true;
}

int32_t TWireReader::Int() {
  int32_t value = 0;
  if (!Take(4)) return 0;
  // Fields follow each other without padding, so the position may be unaligned and the value is
  // copied out instead of read through a pointer.
  std::memcpy(&value, FBody.data() + FPosition, 4);
  FPosition += 4;
  return value;
}

int64_t TWireReader::Large() {
  int64_t value = 0;
  if (!Take(8)) return 0;
  std::memcpy(&value, FBody.data() + FPosition, 8);
  FPosition += 8;
  return value;
}

double TWireReader::Double() {
  double value = 0;
  if (!Take(8)) return 0;
  std::memcpy(&value, FBody.data() + FPosition, 8);
  FPosition += 8;
  return value;
}

bool TWireReader::Bool() {
  if (!Take(1)) return false;
  return FBody[FPosition++] != 0;
}

std::u16string TWireReader::Str() {
  const int32_t length = Int();
  const size_t unitSize = FAnsi ? 1 : 2;
  // The whole text is checked once here, which lets the loop below read without further checks.
  if (length < 0 || !Take(size_t(length) * unitSize)) return {};
  std::u16string text;
  for (int32_t index = 0; index < length; ++index) {
    if (FAnsi) {
      text.push_back(char16_t(FBody[FPosition++]));
      continue;
    }
    uint16_t unit = 0;
    std::memcpy(&unit, FBody.data() + FPosition, 2);
    FPosition += 2;
    text.push_back(char16_t(unit));
  }
  return text;
}

TBytes TWireReader::Bytes(size_t count) {
  if (!Take(count)) return {};
  TBytes bytes(FBody.begin() + long(FPosition), FBody.begin() + long(FPosition + count));
  FPosition += count;
  return bytes;
}

TBytes HandshakeBody(int64_t version, bool encrypted, std::u16string_view name, int32_t threadID, bool ansi) {
  TWire wire(ansi);
  wire.Currency(version)
      .Int(12)
      .Str(u"CVNVCLCS")
      .Bool(encrypted)
      .Str(u"frontdesk")
      .Str(name)
      .Str(u"Front desk");
  wire.Int(threadID);
  // The session options, as far as the version sends them.
  wire.Bool(false).Byte(1).Int(7).Int(250).Bool(true).Bool(false).Long(500);
  // Each later version only adds fields at the end: kV200 stops after the 500, kV227 also has the
  // 3 and the true, and kV231 has the two cache sizes as well.
  if (version >= 20100) wire.Int(3);
  if (version >= 20300) wire.Bool(true);
  if (version >= 22800) wire.Int(16).Int(8);
  return wire.bytes;
}

// Unlike the handshake, the process name is followed directly by the session name and the thread
// ID, and no session options come at the end.
TBytes ReconnectBody(int64_t version, int32_t handle, std::u16string_view uniqueID, bool encrypted,
                     std::u16string_view name, int32_t threadID, std::u16string_view processName) {
  TWire wire;
  wire.Currency(version).Int(12).Str(u"CVNVCLCS").Bool(encrypted).Str(processName).Str(name).Int(threadID);
  wire.Int(handle);
  // For an older client such as kV215 the body ends with the handle and uniqueID is ignored.
  if (version >= 21600) wire.Str(uniqueID);
  return wire.bytes;
}

TBytes ErrorBody(int64_t version, std::u16string_view message, int32_t line, int32_t column) {
  TWire wire;
  wire.Str(message);
  // A 1.08 client gets the message alone; line and column are dropped for it.
  if (version >= 10900) wire.Int(line).Int(column);
  return wire.bytes;
}

TWireClient::TWireClient(int32_t port, bool ansi) : FSocket(port), FAnsi(ansi) {
  // Marks the connection as being set up, so the first exchange is plain; Receive ends this state
  // after the first good reply.
  FCodec.manager.SetInitializingConnection(true);
  if (ansi) FCodec.settings.SetCharacterSet(csAnsi);
}

void TWireClient::Send(int32_t code, const TBytes& body) { FSocket.Send(FCodec.Write(code, body, 0)); }

TWireReply TWireClient::Receive() {
  TWireReply reply;
  TBytes frame = FSocket.Receive(CVNFrameHeaderSize);
  // A connection closed before a full header is an expected outcome, so it is told by code -1 and
  // does not fail the test.
  if (frame.size() < size_t(CVNFrameHeaderSize)) return reply;
  int32_t alignedSize = 0;
  // The size at offset 16 counts the header too, so what is left to read is that size less
  // CVNFrameHeaderSize.
  std::memcpy(&alignedSize, frame.data() + 16, 4);
  // A smaller size would make the subtraction below negative, and as a size_t that is a huge count
  // to wait for.
  if (alignedSize < CVNFrameHeaderSize) {
    ADD_FAILURE() << "a frame header with the size " << alignedSize;
    return reply;
  }
  const TBytes rest = FSocket.Receive(size_t(alignedSize - CVNFrameHeaderSize));
  frame.insert(frame.end(), rest.begin(), rest.end());
  if (frame.size() != size_t(alignedSize)) return reply;
  const std::u16string refused = FCodec.Read(frame, FReply);
  if (!refused.empty()) {
    ADD_FAILURE() << "the server's frame is refused";
    return reply;
  }
  reply.code = FReply->ReadStream().Code();
  reply.body = StreamBytes(FReply->ReadStream(), CVNFrameHeaderSize);
  if (FFirst) {
    // The first exchange of a connection travels plain; what follows as the
    // handshake asked.
    FFirst = false;
    FCodec.manager.SetInitializingConnection(false);
  }
  return reply;
}

// Gives the next frame, whatever it is: a request that calls back first answers with the
// callback's code, such as 9001, and its final reply needs another Receive.
TWireReply TWireClient::Exchange(int32_t code, const TBytes& body) {
  Send(code, body);
  return Receive();
}

void TWireClient::Connect(int64_t version, bool encrypted) {
  const TWireReply reply = Exchange(2, HandshakeBody(version, encrypted, u"Desk", 42, FAnsi));
  // A failed assertion leaves this method but not the calling test, and the handle then stays 0.
  ASSERT_EQ(reply.code, 0);
  TWireReader reader(reply.body, FAnsi);
  // The three fields before the handle are read just to move past them.
  reader.Large();
  reader.Int();
  reader.Str();
  FHandle = reader.Int();
  if (version >= 21600) FUniqueID = reader.Str();
  // Set after the reply has been read. A test that sends a reconnect itself does not pass here and
  // has to call SetEncrypted on its own.
  FCodec.manager.SetEncrypted(encrypted);
}

void TWireClient::Login(std::u16string_view user, std::u16string_view password) {
  const TWireReply reply = Exchange(3, TWire(FAnsi).Str(user).Str(password).bytes);
  ASSERT_EQ(reply.code, 0);
  ASSERT_TRUE(reply.body.empty());
}

}  // namespace cvn::test

namespace cvn::test {

TLoopbackServer::TLoopbackServer(int32_t characterSet) {
  ConfigureTestServer(server, folder);
  server.Settings().SetCharacterSet(characterSet);
  server.SetOnSessionManagerLoginEvent([this](const std::u16string& userName, const std::u16string&,
                                              const std::u16string&, int32_t, int64_t, int32_t,
                                              bool& allowLogin) {
    std::lock_guard<std::mutex> guard(FLock);
    FLoginEvents.push_back(userName);
    // The test can turn a login down, but cannot allow one that arrives here already refused.
    allowLogin = allowLogin && FAllowLogins;
  });
  server.SetOnServerEngineManagerProcedureEvent([this](TCVNServerEngineManagerProcedure& procedure) {
    std::function<void(TCVNServerEngineManagerProcedure&)> run;
    {
      std::lock_guard<std::mutex> guard(FLock);
      // The procedure is copied under the lock and run outside it, because it may wait long for a
      // client's answer; holding FLock meanwhile would block the other handlers and the test's own
      // calls.
      run = FProcedure;
    }
    if (run) run(procedure);
  });
  server.SetOnServerEngineManagerTraceEvent(
      [this](const TCVNServerClientDetails&, const TCVNCommsTrace& trace) {
        std::lock_guard<std::mutex> guard(FLock);
        FTraces.push_back(trace.Info());
      });
  server.Open();
  {
    // The block frees the administrator's session before the constructor ends, so tests that count
    // sessions find just their own.
    std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(server);
    Sql(*administrator, u"CREATE DATABASE Front PATH '" + folder.Path("front") + u"'");
    Sql(*administrator, u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)", u"Front");
    Sql(*administrator, u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))", u"Front");
    Sql(*administrator, u"CREATE STORE Files AS LOCAL PATH '" + folder.Path("files") + u"'");
  }
  // Kept from this first opening; a test that closes and reopens the server must ask
  // ListeningPort() again.
  FPort = server.ListeningPort();
}

// The server must stop before any member goes: FLock and the lists are declared after it and so
// are destroyed first, while its handlers still use them.
TLoopbackServer::~TLoopbackServer() { server.Close(); }

std::vector<std::u16string> TLoopbackServer::LoginEvents() {
  std::lock_guard<std::mutex> guard(FLock);
  return FLoginEvents;
}

void TLoopbackServer::SetAllowLogins(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FAllowLogins = value;
}

void TLoopbackServer::SetProcedure(std::function<void(TCVNServerEngineManagerProcedure&)> procedure) {
  // A call already running keeps the copy it took; the new procedure serves the calls after this.
  std::lock_guard<std::mutex> guard(FLock);
  FProcedure = std::move(procedure);
}

std::vector<std::u16string> TLoopbackServer::Traces() {
  std::lock_guard<std::mutex> guard(FLock);
  // Returns a copy made under the lock, so the test can walk it while connection threads add more.
  return FTraces;
}

}  // namespace cvn::test
