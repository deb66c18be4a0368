// The seeds of the client-reply fuzz target (fuzz/corpus/clientreplies):
// replies of the loopback server recorded for a few walks through an open
// table and a statement's result, replayed by the scripted server with the
// same rows seen, then cut short and damaged, so that the client's readers
// meet hostile replies in the normal test run too. CVN_WRITE_CLIENT_SEEDS=1
// writes the seeds into the corpus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/client/support_fuzzclient.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

using TBytes = std::vector<uint8_t>;

// Operations of a step (see support_fuzzclient.h).
constexpr uint8_t kFirst = 0, kLast = 1, kNext = 2, kPrior = 3, kRead = 4, kRefresh = 5, kRowNumber = 6,
                  kIndex = 7;

// An input of these flags and operations, every reply empty.
TBytes Script(uint8_t flags, const std::vector<uint8_t>& operations) {
  TBytes input{flags, 0, 0};
  for (uint8_t operation : operations) input.insert(input.end(), {operation, 0, 0});
  return input;
}

// The walks the seeds record: flags (statement form, RowsToRead) and steps.
std::vector<TBytes> Scripts() {
  const uint8_t rows1 = 0 << 3, rows3 = 1 << 3, rows10 = 2 << 3, rows100 = 3 << 3;
  return {
      Script(rows3, {kFirst, kRead, kNext, kNext, kNext, kRead, kLast, kRead, kPrior, kPrior, kPrior, kRead,
                     kRefresh, kRead, uint8_t(kRowNumber | (2 << 3)), kRead, uint8_t(kIndex | (1 << 3)),
                     kFirst, kRead}),
      Script(kClientFuzzStatement | rows10, {kFirst, kRead, kNext, kRead, kLast, kRead, kPrior, kRead}),
      Script(rows1, {kFirst, kNext, kRead, kNext, kPrior, kRead, kLast, kRead}),
      Script(kClientFuzzStatement | rows100, {kLast, kRead, kFirst, kRead, kRefresh, kRead}),
  };
}

// Seeds recorded from the loopback server (rooms 1 to 12), with what the
// client saw while they were recorded.
struct TSeeds {
  std::vector<TBytes> inputs;
  std::vector<std::string> seen;
};

const TSeeds& Seeds() {
  static const TSeeds seeds = [] {
    TSeeds made;
    TLoopbackServer server;
    {
      std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(server.server);
      for (int32_t number = 1; number <= 12; ++number)
        Sql(*administrator, u"INSERT INTO Rooms VALUES (" + IntToStr16(number) + u", 2)", u"Front");
    }
    for (const TBytes& script : Scripts()) {
      std::string seen;
      made.inputs.push_back(ClientFuzzRecord(server.Port(), script, &seen));
      made.seen.push_back(seen);
    }
    return made;
  }();
  return seeds;
}

// The scripted server and the client session of the inputs run threads.
TEST(ClientFuzzCorpusThreads, RecordedRepliesReplayWithTheSameRows) {
  const TSeeds& seeds = Seeds();
  ASSERT_EQ(seeds.inputs.size(), Scripts().size());
  for (size_t i = 0; i < seeds.inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(seeds.seen[i].find("12|12|2|"), std::string::npos) << seeds.seen[i];
    std::string seen;
    EXPECT_EQ(ClientFuzzInput(seeds.inputs[i].data(), seeds.inputs[i].size(), &seen),
              int32_t(Scripts()[i].size() / 3 - 1));
    EXPECT_EQ(seen, seeds.seen[i]);
  }
}

TEST(ClientFuzzCorpusThreads, EverySeedAndItsCutAndDamagedVariantsAreHandled) {
  std::vector<TBytes> inputs = Seeds().inputs;
  // The same replies from servers of the other versions.
  for (size_t i = 0, count = inputs.size(); i < count; ++i)
    for (uint8_t version = 1; version < 4; ++version) {
      TBytes other = inputs[i];
      other[0] = uint8_t((other[0] & ~3) | version);
      inputs.push_back(other);
    }
  for (const TBytes& seed : inputs) {
    for (size_t length = 1; length < seed.size(); length += 61) ClientFuzzInput(seed.data(), length);
    TBytes damaged = seed;
    for (size_t at = 1; at < damaged.size(); at += 53) {
      for (uint8_t value : {uint8_t{0xFF}, uint8_t(damaged[at] ^ 0x40)}) {
        const uint8_t kept = damaged[at];
        damaged[at] = value;
        ClientFuzzInput(damaged.data(), damaged.size());
        damaged[at] = kept;
      }
    }
  }

  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "clientreplies";
  if (std::getenv("CVN_WRITE_CLIENT_SEEDS") != nullptr) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < inputs.size(); ++i)
      std::ofstream(folder / ("seed" + std::to_string(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(inputs[i].data()),
                 static_cast<std::streamsize>(inputs[i].size()));
  }
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const TBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GE(ClientFuzzInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, int32_t(inputs.size()));
}

}  // namespace
}  // namespace cvn::test
