// The frame codec against frames built here from the protocol's layout with
// OpenSSL (MD5, Blowfish-CBC from a zero IV) and zlib as the oracles, never
// from the codec's own output: header fields, zero fill, the compression
// marker chosen by body size and configured level, which codes are
// enciphered and when nothing is, a known key byte for byte, the receiver's
// cut, inflation and adaptive level, the header checks, and the trace record.

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED  // the BF_* primitives are the oracle of the cipher
#endif
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "tests/engine/net/frames/support_frames.h"

namespace cvn::test {
namespace {

TBytes Utf16Le(std::u16string_view text) {
  TBytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

TBytes Md5(const TBytes& bytes) {
  TBytes digest(16);
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// Blowfish-CBC from a zero IV over whole 8-byte blocks.
TBytes Encipher(const TBytes& key, const TBytes& plain) {
  BF_KEY schedule;
  BF_set_key(&schedule, int(key.size()), key.data());
  unsigned char iv[8] = {};
  TBytes cipher(plain.size());
  BF_cbc_encrypt(plain.data(), cipher.data(), long(plain.size()), &schedule, iv, BF_ENCRYPT);
  return cipher;
}

TBytes Inflate(const TBytes& compressed, size_t expectedSize) {
  TBytes plain(expectedSize + 1);
  uLongf length = uLongf(plain.size());
  if (uncompress(plain.data(), &length, compressed.data(), uLong(compressed.size())) != Z_OK) return {};
  plain.resize(length);
  return plain;
}

void PutInteger(TBytes& bytes, int32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(uint32_t(value) >> shift));
}

int32_t GetInteger(const TBytes& bytes, size_t at) {
  return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                 uint32_t(bytes[at + 3]) << 24);
}

TBytes Header(const TBytes& signature, int32_t aligned, int32_t unaligned, int32_t marker, int32_t code) {
  TBytes header = signature;
  PutInteger(header, aligned);
  PutInteger(header, unaligned);
  PutInteger(header, marker);
  PutInteger(header, code);
  return header;
}

// Text that compresses: a guest list.
TBytes Body(size_t size) {
  const std::string line = "Room 101, Mrs Alder, 2 nights, breakfast included; ";
  TBytes body;
  while (body.size() < size) body.push_back(uint8_t(line[body.size() % line.size()]));
  return body;
}

TBytes SignatureDigest(const TCVNEngineManagerSettings& settings) {
  return Md5(Utf16Le(settings.Signature()));
}
TBytes CommsKey(const TCVNEngineManagerSettings& settings) {
  return Md5(Utf16Le(settings.CommsEncryptionPassword()));
}

struct TGoldenFrame {
  const char* name;
  int32_t code;
  size_t bodySize;
  int32_t configured;
  bool encrypted;     // the connection's flag
  bool initializing;  // the first exchange of a connection
  // What the frame must be.
  int32_t marker;
  int32_t compressedLevel;  // 0: the body travels as written
  bool enciphered;
};

const TGoldenFrame kGoldenFrames[] = {
    {"empty body", 300, 0, 0, false, false, 0, 0, false},
    {"empty body, level 6", 300, 0, 6, false, false, 60, 0, false},
    {"one byte", 300, 1, 0, false, false, 0, 0, false},
    {"10 bytes at level 6", 300, 10, 6, false, false, 60, 0, false},
    {"16 bytes at level 6", 300, 16, 6, false, false, 60, 0, false},
    {"17 bytes at level 6", 300, 17, 6, false, false, 61, 1, false},
    {"500 bytes at level 6", 300, 500, 6, false, false, 61, 1, false},
    {"1024 bytes at level 6", 300, 1024, 6, false, false, 61, 1, false},
    {"1025 bytes at level 6", 300, 1025, 6, false, false, 6, 6, false},
    {"5000 bytes at level 6", 300, 5000, 6, false, false, 6, 6, false},
    {"10 bytes at level 1", 300, 10, 1, false, false, 10, 0, false},
    {"500 bytes at level 1", 300, 500, 1, false, false, 1, 1, false},
    {"login on a plain connection", 3, 21, 0, false, false, 0, 0, true},
    {"login callback on a plain connection", 9000, 1, 0, false, false, 0, 0, true},
    {"login answer on a plain connection", 9998, 40, 0, false, false, 0, 0, true},
    {"login, compressed", 3, 600, 6, false, false, 61, 1, true},
    {"another request on a plain connection", 4, 21, 0, false, false, 0, 0, false},
    {"a request on an enciphered connection", 300, 13, 0, true, false, 0, 0, true},
    {"a reply of 5000 bytes on an enciphered connection", 0, 5000, 6, true, false, 6, 6, true},
    {"the handshake on an enciphered connection", 2, 30, 0, true, true, 0, 0, false},
    {"a login while the connection is set up", 3, 21, 0, false, true, 0, 0, false},
};

TEST(FrameCodec, FramesAreWhatTheLayoutSays) {
  for (const TGoldenFrame& golden : kGoldenFrames) {
    SCOPED_TRACE(golden.name);
    TFrameCodec codec;
    codec.manager.SetEncrypted(golden.encrypted);
    codec.manager.SetInitializingConnection(golden.initializing);
    const TBytes body = Body(golden.bodySize);
    const TBytes frame = codec.Write(golden.code, body, golden.configured);

    ASSERT_GE(frame.size(), 32u);
    const int32_t aligned = GetInteger(frame, 16);
    const int32_t unaligned = GetInteger(frame, 20);
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 16), SignatureDigest(codec.settings));
    EXPECT_EQ(aligned, int32_t(frame.size()));
    EXPECT_EQ(aligned % 8, 0);
    EXPECT_TRUE(unaligned <= aligned && aligned < unaligned + 8);
    EXPECT_EQ(GetInteger(frame, 24), golden.marker);
    EXPECT_EQ(GetInteger(frame, 28), golden.code);

    TBytes payload(frame.begin() + 32, frame.end());
    if (golden.enciphered) {
      // Deciphered by the oracle: the plain frame under the comms key.
      BF_KEY schedule;
      const TBytes key = CommsKey(codec.settings);
      BF_set_key(&schedule, int(key.size()), key.data());
      unsigned char iv[8] = {};
      TBytes plain(payload.size());
      BF_cbc_encrypt(payload.data(), plain.data(), long(payload.size()), &schedule, iv, BF_DECRYPT);
      EXPECT_EQ(Encipher(key, plain), payload);
      payload = plain;
    }
    // Fill bytes are zeros.
    for (size_t i = size_t(unaligned - 32); i < payload.size(); ++i) EXPECT_EQ(payload[i], 0) << i;
    const TBytes written(payload.begin(), payload.begin() + (unaligned - 32));
    if (golden.compressedLevel == 0) {
      EXPECT_EQ(unaligned, 32 + int32_t(body.size()));
      EXPECT_EQ(written, body);
      if (!golden.enciphered) {
        TBytes expected =
            Header(SignatureDigest(codec.settings), aligned, unaligned, golden.marker, golden.code);
        expected.insert(expected.end(), body.begin(), body.end());
        expected.resize(size_t(aligned), 0);
        EXPECT_EQ(frame, expected);
      }
    } else {
      // Any zlib stream of the body will do; its header tells the level
      // class: 0 for the fastest level, 2 for the default one (RFC 1950).
      EXPECT_EQ(Inflate(written, body.size()), body);
      ASSERT_GE(written.size(), 2u);
      EXPECT_EQ(written[1] >> 6, golden.compressedLevel == 1 ? 0 : 2);
    }

    // The receiver gets the body back, cut to its size.
    std::unique_ptr<TCVNCommsRequest> request;
    ASSERT_EQ(codec.Read(frame, request), u"");
    EXPECT_EQ(request->State(), cmReading);
    EXPECT_EQ(request->ReadStream().Position(), 32);
    EXPECT_EQ(StreamBytes(request->ReadStream(), 32), body);
    EXPECT_EQ(request->ReadStream().Code(), golden.code);
  }
}

// A one-byte body travels as 40 bytes and is cut back to 33.
TEST(FrameCodec, OneByteBodyIsSentAsFortyAndCutToThirtyThree) {
  TFrameCodec codec;
  const TBytes frame = codec.Write(300, {0x41}, 0);
  TBytes expected = Header(SignatureDigest(codec.settings), 40, 33, 0, 300);
  expected.push_back(0x41);
  expected.resize(40, 0);
  EXPECT_EQ(frame, expected);
  std::unique_ptr<TCVNCommsRequest> request;
  ASSERT_EQ(codec.Read(frame, request), u"");
  EXPECT_EQ(request->ReadStream().Size(), 33);
  EXPECT_EQ(request->ReadStream().ReadByte(), 0x41);
}

// Under a known frame password the login frame is, byte for byte, the plain
// frame with its body enciphered by Blowfish-CBC from a zero IV under the
// MD5 digest of the password's UTF-16LE bytes.
TEST(FrameCodec, AFrameEncipheredUnderAKnownKeyByteForByte) {
  TFrameCodec codec;
  codec.settings.SetCommsEncryptionPassword(u"Front desk 7");
  const TBytes body = TextBytes("LOGIN Clerk secret-password");
  const TBytes frame = codec.Write(3, body, 0);

  TBytes plainBody = body;
  plainBody.resize(32, 0);  // 27 bytes and 5 of fill: four blocks
  TBytes expected = Header(Md5(Utf16Le(codec.settings.Signature())), 64, 59, 0, 3);
  const TBytes cipher = Encipher(Md5(Utf16Le(u"Front desk 7")), plainBody);
  expected.insert(expected.end(), cipher.begin(), cipher.end());
  EXPECT_EQ(frame, expected);

  std::unique_ptr<TCVNCommsRequest> request;
  ASSERT_EQ(codec.Read(frame, request), u"");
  EXPECT_EQ(StreamBytes(request->ReadStream(), 32), body);
}

// The server's manager takes the level the peer is configured for from each
// request and answers at that level: a client at 6 gets its 10, 500 and
// 5000-byte answers marked 60, 61 and 6 from a server configured for none.
TEST(FrameCodec, AdaptiveCompressionAnswersAtThePeersLevel) {
  TFrameCodec client;
  TFrameCodec server;
  server.manager.SetAdaptiveCompression(true);
  const std::pair<size_t, int32_t> cases[] = {{10, 60}, {500, 61}, {5000, 6}};
  for (const auto& [size, marker] : cases) {
    const TBytes request = client.Write(250, Body(size), 6);
    EXPECT_EQ(GetInteger(request, 24), marker);
    std::unique_ptr<TCVNCommsRequest> exchange = server.manager.GetNewRequest();
    exchange->SetCompression(0);
    ASSERT_EQ(server.Read(request, exchange), u"");
    EXPECT_EQ(exchange->Compression(), 6);
    exchange->StartWriting(0);
    const TBytes reply = Body(size);
    exchange->WriteStream().Write(reply.data(), int32_t(reply.size()));
    exchange->FinishWriting();
    EXPECT_EQ(exchange->WriteStream().Compression(), marker) << size;
    // Without adaptive compression the request keeps its own level.
    TFrameCodec fixed;
    std::unique_ptr<TCVNCommsRequest> plain;
    ASSERT_EQ(fixed.Read(request, plain), u"");
    EXPECT_EQ(plain->Compression(), 0);
  }
}

TEST(FrameCodec, OnlyMarkersAWriterMakesAreValid) {
  std::vector<int32_t> valid;
  for (int32_t marker = -1; marker <= 200; ++marker)
    if (ValidCompressionMarker(marker)) valid.push_back(marker);
  // Every configured level with each level the writer picks.
  std::vector<int32_t> made;
  for (int32_t configured = 0; configured <= 9; ++configured)
    for (int32_t level : {0, configured == 0 ? 0 : 1, configured})
      made.push_back(CompressionMarker(configured, level));
  std::sort(made.begin(), made.end());
  made.erase(std::unique(made.begin(), made.end()), made.end());
  EXPECT_EQ(valid, made);
  EXPECT_EQ(valid, (std::vector<int32_t>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 20, 21, 30,
                                         31, 40, 41, 50, 51, 60, 61, 70, 71, 80, 81, 90, 91}));
}

// Headers the receiver refuses before it sizes anything by them.
TEST(FrameCodec, HeaderChecks) {
  TFrameCodec codec;
  codec.settings.SetSignature(u"Lodgewise site");
  const TBytes signature = Md5(Utf16Le(u"Lodgewise site"));
  struct TCase {
    const char* name;
    TBytes signature;
    int32_t aligned;
    int32_t unaligned;
    int32_t marker;
    int32_t maxBody;
    const char16_t* refusal;
  };
  const TBytes other = Md5(Utf16Le(u"Another engine"));
  const TCase cases[] = {
      {"sound", signature, 40, 33, 0, CVNMaxFrameBodySize, u""},
      {"the default signature", Md5(Utf16Le(DefaultEngineSecrets().DefaultSignature)), 32, 32, 0,
       CVNMaxFrameBodySize, u""},
      {"another signature", other, 32, 32, 0, CVNMaxFrameBodySize, CVNInvalidSignatureText},
      {"aligned 16", signature, 16, 16, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"aligned 0x7FFFFFE0", signature, 0x7FFFFFE0, 0x7FFFFFE0, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"largest aligned", signature, 0x7FFFFFD8, 0x7FFFFFD8, 0, CVNMaxFrameBodySize, u""},
      {"aligned not a multiple of 8", signature, 41, 41, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"unaligned above aligned", signature, 40, 41, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"unaligned 8 below aligned", signature, 48, 40, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"unaligned below the header", signature, 32, 31, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"negative sizes", signature, -8, -8, 0, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"body at the limit", signature, 32 + 1024, 32 + 1024, 0, 1024, u""},
      {"body past the limit", signature, 32 + 1032, 32 + 1025, 0, 1024, CVNInvalidSizeText},
      {"marker 11", signature, 40, 40, 11, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"marker 92", signature, 40, 40, 92, CVNMaxFrameBodySize, CVNInvalidSizeText},
      {"negative marker", signature, 40, 40, -1, CVNMaxFrameBodySize, CVNInvalidSizeText},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCVNCommsMemoryStream stream(&codec.manager, codec.settings);
    const TBytes header = Header(c.signature, c.aligned, c.unaligned, c.marker, 300);
    stream.Write(header.data(), 32);
    EXPECT_EQ(stream.ReadHeader(c.maxBody), c.refusal);
    EXPECT_EQ(stream.Size(), 32);  // nothing is sized by the header
    if (*c.refusal == 0) {
      EXPECT_EQ(stream.AlignedSize(), c.aligned);
      EXPECT_EQ(stream.UnalignedSize(), c.unaligned);
      EXPECT_EQ(stream.Code(), 300);
    } else {
      EXPECT_EQ(stream.AlignedSize(), 32);
    }
  }
}

// A compressed body may not inflate past the manager's limit: the reader
// refuses with 1201 before it takes more memory.
TEST(FrameCodec, InflationStopsAtTheLimit) {
  TFrameCodec writer;
  const TBytes zeros(4 * 1024 * 1024, 0);
  const TBytes frame = writer.Write(300, zeros, 6);
  ASSERT_LT(frame.size(), 8192u);
  TFrameCodec reader;
  reader.manager.SetMaxInflatedSize(CVNDefaultPreLoginBodyLimit);
  std::unique_ptr<TCVNCommsRequest> request;
  try {
    reader.Read(frame, request);
    ADD_FAILURE() << "inflated past the limit";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 1201);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred while uncompressing data (the uncompressed data is larger than the "
              u"expected 1048576 bytes)");
  }
  EXPECT_LT(request->ReadStream().Capacity(), 2 * 1024 * 1024);
  reader.manager.SetMaxInflatedSize(int32_t(zeros.size()));
  ASSERT_EQ(reader.Read(frame, request), u"");
  EXPECT_EQ(request->ReadStream().BodySize(), int32_t(zeros.size()));
}

// Bodies larger than the scratch room a request keeps, compressed and
// inflated, come through whole, and the request goes on with small ones.
TEST(FrameCodec, LargeBodiesComeThroughWhole) {
  TFrameCodec codec;
  codec.manager.SetEncrypted(true);
  TBytes noise(300 * 1024);
  uint32_t state = 12345;
  for (uint8_t& byte : noise) {
    state = state * 1103515245 + 12345;
    byte = uint8_t(state >> 24);
  }
  const TBytes text = Body(500 * 1024);
  std::unique_ptr<TCVNCommsRequest> request = codec.manager.GetNewRequest();
  for (const TBytes* body : std::vector<const TBytes*>{&noise, &text, &noise}) {
    for (int32_t level : {0, 6}) {
      SCOPED_TRACE(testing::Message() << body->size() << " bytes at level " << level);
      request->SetCompression(level);
      request->StartWriting(300);
      request->WriteStream().Write(body->data(), int32_t(body->size()));
      request->FinishWriting();
      const TBytes frame = StreamBytes(request->WriteStream());
      if (level == 6) {
        EXPECT_EQ(GetInteger(frame, 24), 6);
      }
      ASSERT_EQ(codec.Read(frame, request), u"");
      EXPECT_EQ(StreamBytes(request->ReadStream(), 32), *body);
      ASSERT_EQ(codec.Read(codec.Write(301, TextBytes("small"), 6), request), u"");
      EXPECT_EQ(StreamBytes(request->ReadStream(), 32), TextBytes("small"));
    }
  }
}

// A request keeps its configured level between uses; the frame buffer falls
// back to its first size when it is reset.
TEST(FrameCodec, PooledRequestsKeepTheirLevelAndGiveBackMemory) {
  TFrameCodec codec;
  std::unique_ptr<TCVNCommsRequest> request = codec.manager.GetNewRequest();
  EXPECT_EQ(request->Compression(), 0);
  request->SetCompression(6);
  request->StartWriting(300);
  const TBytes big = Body(100000);
  request->WriteStream().Write(big.data(), int32_t(big.size()));
  request->FinishWriting();
  TCVNCommsRequest* kept = request.get();
  codec.manager.PutRequest(std::move(request));
  EXPECT_EQ(codec.manager.PooledRequests(), 1);
  request = codec.manager.GetNewRequest();
  EXPECT_EQ(request.get(), kept);
  EXPECT_EQ(request->Compression(), 6);
  request->StartWriting(301);
  EXPECT_EQ(request->WriteStream().Capacity(), CVNFrameBufferSize);
  EXPECT_EQ(request->WriteStream().Size(), 32);
  EXPECT_EQ(request->WriteStream().Position(), 32);
  EXPECT_EQ(request->WriteStream().Code(), 301);
}

// The trace record's saved form, and what the manager fills in for a
// request received and its reply.
TEST(FrameCodec, TraceRecords) {
  TCVNCommsTrace trace;
  trace.Fill(0x0102030405060708, 7, 61, 250, -1, 9, 4096, u"SQL: x");
  TCVNMemoryStream stream(1);
  trace.Save(stream);
  TBytes expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  for (int32_t value : {7, 61, 250, -1, 9, 4096}) PutInteger(expected, value);
  PutInteger(expected, 6);
  const TBytes info = Utf16Le(u"SQL: x");
  expected.insert(expected.end(), info.begin(), info.end());
  EXPECT_EQ(StreamBytes(stream), expected);
  stream.SetPosition(0);
  TCVNCommsTrace loaded;
  loaded.Load(stream);
  EXPECT_TRUE(loaded.Compare(trace));
  EXPECT_EQ(loaded.Info(), u"SQL: x");
  EXPECT_EQ(loaded.FunctionName(), u"Prepare Statement");
  TCVNCommsTrace other;
  other.Assign(trace);
  other.Fill(trace.DateTime(), 7, 61, 250, -1, 9, 4096, u"other info");
  EXPECT_TRUE(other.Compare(trace));  // Info does not count

  TFrameCodec codec;
  const TCVNFixedClock fixed(1000, 5000);
  TCVNClockOverride clock(fixed);
  std::unique_ptr<TCVNCommsRequest> request;
  ASSERT_EQ(codec.Read(codec.Write(250, Body(10), 6), request), u"");
  request->SetElapsedTime(3);
  codec.manager.TraceRequest(*request, u"SQL: SELECT 1");
  request->StartWriting(0);
  request->FinishWriting();
  request->SetElapsedTime(2);
  codec.manager.TraceReply(*request, 11, u"reply");
  ASSERT_EQ(codec.manager.traces.size(), 2u);
  const TCVNCommsTrace& asked = codec.manager.traces[0];
  EXPECT_EQ(asked.DateTime(), 5000);  // local time
  EXPECT_EQ(asked.ElapsedTime(), 3u);
  EXPECT_EQ(asked.Compression(), 60);
  EXPECT_EQ(asked.FunctionCode(), 250);
  EXPECT_EQ(asked.ResultCode(), -1);
  EXPECT_EQ(asked.ResultElapsedTime(), 0u);
  EXPECT_EQ(asked.Size(), 48);
  EXPECT_EQ(asked.Info(), u"SQL: SELECT 1");
  const TCVNCommsTrace& answered = codec.manager.traces[1];
  EXPECT_EQ(answered.FunctionCode(), 250);  // the request's
  EXPECT_EQ(answered.ResultCode(), 0);
  EXPECT_EQ(answered.ResultElapsedTime(), 11u);
  EXPECT_EQ(answered.ElapsedTime(), 2u);
  EXPECT_EQ(answered.Compression(), 60);  // the pooled request kept level 6: an empty body
  EXPECT_EQ(answered.Size(), 32);
}

}  // namespace
}  // namespace cvn::test
