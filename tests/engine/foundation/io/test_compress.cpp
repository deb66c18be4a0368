/*
 * Runs a zlib-format compressor between memory streams and checks both the bytes and the stream
 * positions it leaves behind. Input is read from the source's current position and output goes to
 * the end of the destination, so the tests rewind a packed stream before unpacking it. Unpacking
 * takes an expected size that caps the output. Failures surface as engine errors, 1200 for
 * compressing and 1201 for uncompressing, and the tests require the destination to be as it was
 * before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole stream whatever its position, so a check does not disturb the position under
// test.
Bytes Contents(const TCVNMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Emptying the stream first keeps the tail of longer, older contents from surviving; the rewind
// lets the next reader start at the first byte.
void Fill(TCVNMemoryStream& s, const Bytes& bytes) {
  s.SetSize(0);
  s.Write(bytes.data(), int32_t(bytes.size()));
  s.SetPosition(0);
}

// Builds 35,500 bytes: 500 copies of a 65-byte line, which pack very well, then 3,000 bytes of a
// changing pattern that has no such plain repeats.
Bytes SampleData() {
  Bytes data;
  const std::string line = "Room 101, guest Smith, arrival 2024-05-01, departure 2024-05-04\r\n";
  for (int i = 0; i < 500; ++i) data.insert(data.end(), line.begin(), line.end());
  for (int i = 0; i < 3000; ++i) data.push_back(uint8_t(i * 31 + i / 7));
  return data;
}

// Runs F, which must raise an engine error; returns it.
template <typename F>
ECVNException Caught(F f) {
  // Only engine errors are caught; any other exception leaves the helper and fails the test by
  // itself.
  try {
    f();
  } catch (const ECVNException& e) {
    return e;
  }
  // FAIL() returns without a value and so cannot be used here. The failure is recorded, and a
  // dummy error with code 0 lets the caller go on.
  ADD_FAILURE() << "no engine error raised";
  return ECVNException(0, u"");
}

TEST(CompressionManagerTest, RoundTripAtEveryLevel) {
  const Bytes data = SampleData();
  TCVNCompressionManager manager;
  EXPECT_EQ(manager.CompressionLevel(), 6);
  for (int32_t level = 0; level <= 9; ++level) {
    manager.SetCompressionLevel(level);
    TCVNMemoryStream source(1);
    Fill(source, data);
    TCVNMemoryStream packed(1);
    manager.Compress(source, packed);
    EXPECT_EQ(source.Position(), source.Size());
    EXPECT_EQ(packed.Position(), packed.Size());
    EXPECT_EQ(packed.Memory()[0], 0x78) << level;  // zlib header
    // Level 0 stores the data without shrinking it, so the size check (under 17,750 bytes) starts
    // at level 1.
    if (level > 0) {
      EXPECT_LT(packed.Size(), int64_t(data.size()) / 2) << level;
    }
    packed.SetPosition(0);
    TCVNMemoryStream unpacked(1);
    manager.Decompress(packed, unpacked, int64_t(data.size()));
    EXPECT_EQ(Contents(unpacked), data) << level;
    EXPECT_EQ(packed.Position(), packed.Size());
  }
}

TEST(CompressionManagerTest, ZlibStreamFormat) {
  TCVNCompressionManager manager;
  TCVNMemoryStream source(0), dest(0);
  Fill(source, {'a', 'b', 'c'});
  manager.Compress(source, dest);
  EXPECT_EQ(Contents(dest), (Bytes{0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}));

  TCVNMemoryStream empty(0), packedEmpty(0);
  // Empty input still gives a complete 8-byte zlib stream, not an empty destination.
  manager.Compress(empty, packedEmpty);
  EXPECT_EQ(Contents(packedEmpty), (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(CompressionManagerTest, WorksFromThePositionAndAppends) {
  TCVNCompressionManager manager;
  TCVNMemoryStream source(1);
  Fill(source, {9, 9, 'x', 'y', 'z'});
  // The two 9s lie before the position and must not be compressed, which is why 3 is the full
  // expected size further down.
  source.SetPosition(2);
  TCVNMemoryStream packed(1);
  Fill(packed, {0xEE});
  packed.SetPosition(1);
  manager.Compress(source, packed);

  // Compressed data followed by other bytes: Decompress stops after the stream.
  packed.WriteByte(0x55);
  packed.SetPosition(1);
  TCVNMemoryStream out(1);
  Fill(out, {7});
  // Fill left out at position 0, yet the 7 survives: output is appended at the end, not written at
  // the position.
  manager.Decompress(packed, out, 3);
  EXPECT_EQ(Contents(out), (Bytes{7, 'x', 'y', 'z'}));
  EXPECT_EQ(out.Position(), 4);
  // The source must stop right behind the compressed data, however far the decompressor read
  // ahead, so that the next ReadByte finds 0x55.
  EXPECT_EQ(packed.Available(), 1);
  EXPECT_EQ(packed.ReadByte(), 0x55);

  TCVNMemoryStream nothing(1);
  manager.Decompress(nothing, out, 0);  // an empty source gives nothing
  EXPECT_EQ(out.Size(), 4);
}

// The expected size bounds the output: a small body that would expand past it
// stops there, with error 1201, without growing the destination to its size.
TEST(CompressionManagerTest, DecompressionStopsAtTheExpectedSize) {
  TCVNCompressionManager manager;
  TCVNMemoryStream source(1), packed(1);
  Fill(source, Bytes(4 << 20, 0));  // 4 MB of zeros compress to a few KB
  manager.Compress(source, packed);
  ASSERT_LT(packed.Size(), 8192);
  // The second limit is one byte short of the real size, so the overrun shows only at the very
  // last byte.
  for (const int64_t expected : {int64_t{65536}, int64_t{(4 << 20) - 1}}) {
    TCVNMemoryStream out(1);
    packed.SetPosition(0);
    const ECVNException e = Caught([&] { manager.Decompress(packed, out, expected); });
    EXPECT_EQ(e.ErrorCode(), 1201);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred while uncompressing data (the uncompressed data is larger than "
              u"the expected " +
                  IntToStr16(expected) + u" bytes)");
    // Output already produced when the limit is hit must be taken back. The capacity may exceed
    // the limit by 64 KB at most: for 65536 that is 131072, far below the full 4 MB.
    EXPECT_EQ(out.Size(), 0);
    EXPECT_LE(out.Capacity(), expected + 65536);
  }
  // Exactly the expected size is fine.
  TCVNMemoryStream out(1);
  packed.SetPosition(0);
  manager.Decompress(packed, out, 4 << 20);
  EXPECT_EQ(out.Size(), 4 << 20);
}

TEST(CompressionManagerTest, InvalidLevelIsRefused) {
  TCVNCompressionManager manager;
  for (int32_t level : {-1, 10}) {
    const ECVNException e = Caught([&] { manager.SetCompressionLevel(level); });
    EXPECT_EQ(e.ErrorCode(), 1200);
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred while compressing data (Invalid compression level)");
  }
  // A refused level leaves the earlier one in force.
  EXPECT_EQ(manager.CompressionLevel(), 6);
}

TEST(CompressionManagerTest, FailuresRaiseTheirErrorsAndLeaveDestAlone) {
  TCVNCompressionManager manager;
  TCVNMemoryStream source(1), packed(1);
  Fill(source, SampleData());
  manager.Compress(source, packed);
  const Bytes good = Contents(packed);

  struct Case {
    const char* name;
    Bytes input;
    std::u16string message;
  };
  Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  Bytes badCheck = good;
  // A zlib stream ends with its checksum, so flipping the last byte spoils only the check: all
  // data unpacks first, and the error comes at the very end.
  badCheck.back() ^= 0xFF;
  const Case cases[] = {
      {"not zlib",
       {'h', 'e', 'l', 'l', 'o'},
       u"An error occurred while uncompressing data (incorrect header check)"},
      {"truncated", truncated,
       u"An error occurred while uncompressing data (unexpected end of compressed data)"},
      {"bad checksum", badCheck, u"An error occurred while uncompressing data (incorrect data check)"},
  };
  for (const auto& c : cases) {
    TCVNMemoryStream in(1), out(1);
    Fill(in, c.input);
    Fill(out, {1, 2, 3});
    // A position that is neither the start nor the end shows whether a failed call really restores
    // it.
    out.SetPosition(1);
    // The true size is passed so that the size limit cannot be what fails.
    const ECVNException e = Caught([&] { manager.Decompress(in, out, int64_t(SampleData().size())); });
    EXPECT_EQ(e.ErrorCode(), 1201) << c.name;
    EXPECT_EQ(e.ErrorMsg(), c.message) << c.name;
    EXPECT_EQ(Contents(out), (Bytes{1, 2, 3})) << c.name;
    EXPECT_EQ(out.Position(), 1) << c.name;
  }

  // A destination that cannot grow: error 1200 with the stream's reason.
  uint8_t page[4] = {};
  TCVNMemoryStream fixed(1);
  fixed.SetMemory(page, 4);
  // The first Compress left source at its end; without the rewind there would be no data left to
  // compress.
  source.SetPosition(0);
  const ECVNException e = Caught([&] { manager.Compress(source, fixed); });
  EXPECT_EQ(e.ErrorCode(), 1200);
  EXPECT_EQ(
      e.ErrorMsg(),
      u"An error occurred while compressing data (Cannot reallocate memory stream when stream does not own "
      u"memory)");
  EXPECT_EQ(fixed.Size(), 4);
}

}  // namespace
}  // namespace cvn
