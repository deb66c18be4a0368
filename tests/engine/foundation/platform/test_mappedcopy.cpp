#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/foundation/platform/cvnmappedcopy.h"

namespace cvn {
namespace {

// A file of Pages pages (page i holds 'a' + i), removed from its folder at
// once and mapped whole for reading; CutTo shortens it under the mapping, so
// that touching a page past the new end faults.
class TMappedFile {
 public:
  explicit TMappedFile(int32_t pages)
      : FLength(static_cast<size_t>(PageSize()) * static_cast<size_t>(pages)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnmappedcopy.XXXXXX").string();
    FHandle = mkstemp(pattern.data());
    if (FHandle < 0) throw std::runtime_error("mkstemp");
    unlink(pattern.c_str());
    for (int32_t page = 0; page < pages; ++page) {
      const std::string bytes(static_cast<size_t>(PageSize()), static_cast<char>('a' + page));
      if (pwrite(FHandle, bytes.data(), bytes.size(), static_cast<off_t>(page) * PageSize()) !=
          static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("pwrite");
    }
    void* mapped = mmap(nullptr, FLength, PROT_READ, MAP_SHARED, FHandle, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap");
    FMap = static_cast<const char*>(mapped);
  }
  ~TMappedFile() {
    munmap(const_cast<char*>(FMap), FLength);
    close(FHandle);
  }
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  static int64_t PageSize() { return sysconf(_SC_PAGESIZE); }
  const char* Page(int32_t page) const { return FMap + PageSize() * page; }
  void CutTo(int32_t pages) const {
    if (ftruncate(FHandle, static_cast<off_t>(pages) * PageSize()) != 0)
      throw std::runtime_error("ftruncate");
  }

 private:
  size_t FLength;
  int FHandle = -1;
  const char* FMap = nullptr;
};

// A fault under a copy answers false, as often as it comes (a fault leaves
// nothing blocked that would end the process at the next), and the pages
// that are still there copy as before.
TEST(MappedCopy, AFaultOfTheSourceAnswersFalseAndTheCopiesGoOn) {
  TMappedFile file(3);
  const auto page = static_cast<size_t>(TMappedFile::PageSize());
  std::string got(page, '\0');
  ASSERT_TRUE(CopyFromMapping(got.data(), file.Page(2), page));
  EXPECT_EQ(got, std::string(page, 'c'));
  file.CutTo(1);
  const struct {
    const char* name;
    const char* source;
    size_t count;
    bool copied;
  } copies[] = {
      {"a page that is still there", file.Page(0), page, true},
      {"a page past the end", file.Page(2), 100, false},
      {"across the end", file.Page(1) - 10, 20, false},
      {"past the end again", file.Page(1), page, false},
      {"the first page again", file.Page(0) + 5, 50, true},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    std::string bytes(copy.count, '\0');
    EXPECT_EQ(CopyFromMapping(bytes.data(), copy.source, copy.count), copy.copied);
    if (copy.copied) {
      EXPECT_EQ(bytes, std::string(copy.count, 'a'));
    }
  }
}

// One thread's fault is its own: another thread copying from a mapping of
// another file meanwhile gets every byte.
TEST(MappedCopyThreads, AFaultOnOneThreadLeavesAnotherThreadsCopies) {
  TMappedFile cut(4);
  TMappedFile whole(4);
  const auto page = static_cast<size_t>(TMappedFile::PageSize());
  cut.CutTo(1);
  std::atomic<bool> faulting{true};
  std::atomic<int64_t> wrong{0};
  std::atomic<int64_t> copied{0};
  std::thread other([&] {
    std::string got(page, '\0');
    for (int32_t round = 0; faulting.load() || round < 100; ++round) {
      const int32_t number = round % 4;
      if (!CopyFromMapping(got.data(), whole.Page(number), page) ||
          got != std::string(page, static_cast<char>('a' + number)))
        ++wrong;
      ++copied;
    }
  });
  std::string got(page, '\0');
  int32_t faults = 0;
  for (int32_t round = 0; round < 500; ++round)
    faults += CopyFromMapping(got.data(), cut.Page(1 + round % 3), page) ? 0 : 1;
  faulting = false;
  other.join();
  EXPECT_EQ(faults, 500);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(copied.load(), 100);
}

void ToPreviousHandler(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
  constexpr char kText[] = "the previous handler\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof(kText) - 1);
  _exit(3);
}

// Touches a page past the end of a cut mapping outside any copy, after a
// copy installed the handler over Previous.
void FaultOutsideACopy(void (*previous)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  if (previous != nullptr) {
    action.sa_sigaction = previous;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = SIG_DFL;
  }
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
  TMappedFile file(2);
  char byte = 0;
  if (!CopyFromMapping(&byte, file.Page(0), 1)) _exit(4);
  file.CutTo(1);
  byte = *static_cast<const volatile char*>(file.Page(1));
  _exit(byte == 0 ? 5 : 6);
}

// A SIGBUS of no copy (a fault elsewhere) goes where it went before the
// handler came: to the handler in place then, or the default action.
TEST(MappedCopyDeathTest, AFaultOutsideACopyReachesThePreviousHandler) {
  // A fresh process for each: the handler is installed once a process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultOutsideACopy(ToPreviousHandler), testing::ExitedWithCode(3), "the previous handler");
  EXPECT_EXIT(FaultOutsideACopy(nullptr), testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace cvn
