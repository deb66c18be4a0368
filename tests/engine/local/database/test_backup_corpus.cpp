// Replays the seed corpus of the backup fuzz target (fuzz/corpus/backup) and
// cut and changed copies of the generated seeds, so that the rules the
// target checks hold in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine/local/database/support_fuzzbackup.h"

namespace cvn::test {
namespace {

TEST(BackupCorpus, EverySeedAndItsCutAndChangedCopiesRestoreOrLeaveTheDatabase) {
  for (const std::vector<uint8_t>& seed : BackupFuzzSeeds()) {
    BackupFuzzInput(seed.data(), seed.size());
    for (size_t length = 1; length < seed.size(); length += 1 + length / 3)
      BackupFuzzInput(seed.data(), length);
    for (size_t at = 1; at < seed.size(); at += 1 + at / 2) {
      std::vector<uint8_t> changed = seed;
      changed[at] ^= 0x5A;
      BackupFuzzInput(changed.data(), changed.size());
    }
  }
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "backup";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    BackupFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace cvn::test
