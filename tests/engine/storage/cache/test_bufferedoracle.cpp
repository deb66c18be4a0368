#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {
namespace {

using TBytes = std::vector<uint8_t>;

// What a plain file does with the same calls.
class TPlainFile {
 public:
  const TBytes& Bytes() const { return FBytes; }
  void Write(int64_t offset, const TBytes& data) {
    if (FBytes.size() < offset + data.size()) FBytes.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), FBytes.begin() + offset);
  }
  TBytes Read(int64_t offset, int32_t count) const {
    if (offset >= static_cast<int64_t>(FBytes.size())) return {};
    const int64_t end = std::min<int64_t>(offset + count, FBytes.size());
    return TBytes(FBytes.begin() + offset, FBytes.begin() + end);
  }
  void SetSize(int64_t size) { FBytes.resize(static_cast<size_t>(size), 0); }

 private:
  TBytes FBytes;
};

// Random reads, writes, size changes, flushes and reopenings through a
// buffered file with a cache of a few small blocks, checked against a plain
// file after every step. With faults, physical reads and writes fail now and
// then: a step that fails must raise and leave the file as it was, and a step
// that succeeds must leave it as the plain file is.
void RunOracle(bool faults, uint32_t seed) {
  constexpr int32_t kBlock = 64;
  constexpr int32_t kSpan = 40 * kBlock;
  std::mt19937 random(seed);
  auto below = [&](int32_t limit) { return static_cast<int32_t>(random() % static_cast<uint32_t>(limit)); };

  TCVNFaultFileManager manager;
  manager.SetBuffered(true, kBlock, 2 * kBlock + below(2) * kBlock);  // 2 or 3 blocks
  manager.Initialize();
  auto stream = manager.CreateStream(u"oracle.dat", {});
  TPlainFile plain;
  int32_t failures = 0;

  for (int step = 0; step < 10000; ++step) {
    if (faults && below(3) == 0) {
      const TCVNFaultKind kind = below(2) == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount;
      if (below(2) == 0) {
        manager.FailRead(1 + below(3), kind);
      } else {
        manager.FailWrite(1 + below(3), kind);
      }
    }
    const int32_t action = below(20);
    const int64_t offset = below(kSpan);
    TPlainFile after = plain;
    TBytes readBack;
    TBytes expectedRead;
    bool failed = false;
    try {
      if (action < 8) {
        TBytes data(static_cast<size_t>(1 + below(3 * kBlock)));
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(1 + below(255));
        stream->SetPosition(offset);
        ASSERT_EQ(stream->Write(data.data(), static_cast<int32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        after.Write(offset, data);
      } else if (action < 15) {
        const int32_t count = 1 + below(3 * kBlock);
        readBack.assign(static_cast<size_t>(count), 0);
        stream->SetPosition(offset);
        const int32_t got = stream->Read(readBack.data(), count);
        ASSERT_GE(got, 0);
        readBack.resize(static_cast<size_t>(got));
        expectedRead = plain.Read(offset, count);
      } else if (action < 18) {
        stream->SetSize(offset);
        after.SetSize(offset);
      } else if (action < 19) {
        stream->Flush();
      } else {
        stream.reset();  // the last close writes what it can; what it cannot stays cached
        stream = manager.OpenStream(u"oracle.dat", {});
      }
    } catch (const ECVNException& error) {
      ASSERT_TRUE(faults) << "step " << step << ": " << error.what();
      ASSERT_EQ(error.ErrorCode(), 601) << error.what();
      failed = true;
      ++failures;
    }
    if (!failed) {
      plain = after;
      ASSERT_EQ(readBack, expectedRead) << "step " << step;
    }

    // The whole file, read with no fault armed, is the plain file's.
    manager.ClearFaults();
    ASSERT_EQ(stream->Size(), static_cast<int64_t>(plain.Bytes().size())) << "step " << step;
    TBytes whole(plain.Bytes().size());
    stream->SetPosition(0);
    ASSERT_EQ(stream->Read(whole.data(), static_cast<int32_t>(whole.size())),
              static_cast<int32_t>(whole.size()));
    ASSERT_EQ(whole, plain.Bytes()) << "step " << step;
  }

  // Everything reaches the back-end once a flush succeeds.
  stream->Flush();
  EXPECT_EQ(static_cast<TCVNMemoryFile&>(stream->FileObject()).Contents(), plain.Bytes());
  if (faults) {
    EXPECT_GT(failures, 100);
  }
}

TEST(BufferedFileOracle, MatchesAPlainFile) { RunOracle(false, 20240611); }

TEST(BufferedFileOracle, FailedStepsLeaveTheFileAsItWas) { RunOracle(true, 4242); }

}  // namespace
}  // namespace cvn
